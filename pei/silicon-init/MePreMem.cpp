/** @file  The ME before memory: the ME devices from the policy, the DRAM-init-done message with its
           PTT step, the ICC overclocking and HSIO version queries, the global-reset request, the
           resets the ME asks for and the processor-replaced status. Owns no state; the signal PPI
           descriptor is constant. **/
#include "CpuMe.h"
#include "PchLib.h"
#include <BaseMemoryLib.h>
#include <CpuMeHobs.h>
#include <DebugLog.h>
#include <MeDramInitDoneSentPpi.h>
#include <WatchdogControlPpi.h>

#define ME_MSG_DRAM_INIT_DONE   0x000001F0U
#define ME_MSG_ICC_OVERCLOCKING 0x000001F1U
#define ME_MSG_HSIO_VERSION     0x000001F2U
#define ME_MSG_GLOBAL_RESET     0x00000B00U
#define ME_REPLY_FAILED(Dword)  (((Dword) & 0xFF000000U) != 0)

#define HOST_BRIDGE_ME_BASE_LOW   PCI_LIB_ADDRESS (0, 0, 0, 0x70)
#define HOST_BRIDGE_ME_BASE_HIGH  PCI_LIB_ADDRESS (0, 0, 0, 0x74)
#define PMC_ETR3                  PCH_PMC_REG (0xAC)
#define PMC_ETR3_CF9_LOCK         BIT18
#define PMC_ETR3_CF9_GLOBAL_RESET BIT20
#define PMC_GEN_PMCON_A_BYTE2     PCH_PMC_REG (0xA2)
#define RESET_CONTROL_PORT        0xCF9

#define TXT_PTT_SELECT      0xFED30800U
#define CRB_LOC_STATE       0xFED40000U
#define CRB_LOC_CTRL        0xFED40008U
#define CRB_CTRL_REQ        0xFED40040U
#define CRB_CTRL_STS        0xFED40044U
#define CRB_CTRL_START      0xFED4004CU
#define CRB_DATA_BUFFER     0xFED40080U
#define PTT_POLL_US         140U

#define ME_ACTION_WARM_RESET    1
#define ME_ACTION_COLD_RESET    2
#define ME_ACTION_GLOBAL_RESET  6

STATIC CONST EFI_PEI_PPI_DESCRIPTOR  mMeDramInitDoneSentPpi = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gMeDramInitDoneSentPpiGuid,
  NULL
};

STATIC
HECI_ACCESS_PPI *
LocateHeciAccessPpi (
  VOID
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  HECI_ACCESS_PPI         *Heci;

  PeiServices = GetPeiServicesTablePointer ();
  Heci        = NULL;
  if (EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gHeciAccessPpiGuid, 0, NULL, (VOID **)&Heci))) {
    return NULL;
  }
  return Heci;
}

/**
  Sets up the ME devices from ME_PRE_MEM_CONFIG: temporary BARs, then HECI1 on, HECI2 by the
  policy, HECI3 on, 0:22.3 and 0:22.2 by the policy. Without the block no BAR is set and every
  optional device is disabled.

  @retval EFI_SUCCESS    the block was found (the HECI PPI may be installed).
  @retval EFI_NOT_FOUND  no ME block, or the policy's lookup failure.
**/
EFI_STATUS
ConfigureMeDevices (
  VOID
  )
{
  ME_PRE_MEM_SETTINGS  Settings;
  EFI_STATUS           Status;

  Status = ReadMePreMemSettings (&Settings);
  if (Settings.Present) {
    SetHeciTemporaryBar (HECI1_FUNCTION, Settings.TemporaryBar[0]);
    SetHeciTemporaryBar (HECI2_FUNCTION, Settings.TemporaryBar[1]);
    SetHeciTemporaryBar (HECI3_FUNCTION, Settings.TemporaryBar[2]);
  }
  SetMeDeviceEnable (0, 1);
  SetMeDeviceEnable (1, ((Settings.Flags & ME_FLAG_HECI2_ENABLE) != 0) ? 1 : 0);
  SetMeDeviceEnable (4, 1);
  SetMeDeviceEnable (3, ((Settings.Flags & ME_FLAG_DEVICE3_ENABLE) != 0) ? 1 : 0);
  SetMeDeviceEnable (2, ((Settings.Flags & ME_FLAG_DEVICE2_ENABLE) != 0) ? 1 : 0);
  return Status;
}

/** HFSTS4 through 0xCF8/0xCFC with interrupts off; the previous address and interrupt flag come back. **/
UINT32
ReadHfsts4 (
  VOID
  )
{
  BOOLEAN  Interrupts;
  UINT32   Address;
  UINT32   Value;

  Interrupts = GetInterruptState ();
  DisableInterrupts ();
  Address = IoRead32 (0xCF8);
  IoWrite32 (0xCF8, 0x8000B064U);
  Value = IoRead32 (0xCFC);
  IoWrite32 (0xCF8, Address);
  if (Interrupts) {
    EnableInterrupts ();
  }
  return Value;
}

// Polls Address every 140 us until (value & Mask) == Want, at most Limit microseconds.
STATIC
BOOLEAN
PttPoll (
  IN UINT32  Address,
  IN UINT32  Mask,
  IN UINT32  Want,
  IN UINT32  LimitUs
  )
{
  UINT32  Waited;

  for (Waited = 0; (MmioRead32 (Address) & Mask) != Want; Waited += PTT_POLL_US) {
    if (Waited >= LimitUs) {
      LOG_ERROR ("PTT: 0x%08x reads 0x%08x after %u us\n", Address, MmioRead32 (Address), Waited);
      return FALSE;
    }
    PchMicroSecondDelay (PTT_POLL_US);
  }
  return TRUE;
}

STATIC
BOOLEAN
Hfsts4PttReady (
  IN UINT32  Value
  )
{
  return (BOOLEAN)((Value != 0xFFFFFFFF) && ((Value & BIT19) != 0));
}

// The PTT hand-over before the DRAM-init-done message. Any wait that runs out ends it quietly.
STATIC
VOID
RunPttStep (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN UINT32                  Value,
  IN EFI_BOOT_MODE           BootMode
  )
{
  PTT_INIT_STATE_HOB  Record;
  PTT_INIT_STATE_HOB  *Hob;
  UINT32              Waited;
  UINT32              Locality;

  SetMem (&Record, sizeof (Record), 0);
  BuildGuidDataHob (PeiServices, &gPttInitStateHobGuid, &Record, sizeof (Record));
  Hob = (PTT_INIT_STATE_HOB *)FindGuidHobData (PeiServices, &gPttInitStateHobGuid, sizeof (Record));
  if (Hob == NULL) {
    return;
  }
  Hob->Value     = Value;
  Hob->Reserved4 = 0;

  for (Waited = 0; !Hfsts4PttReady (ReadHfsts4 ()); Waited += PTT_POLL_US) {
    if (Waited >= 90000) {
      LOG_ERROR ("PTT: HFSTS4 bit 19 not set\n");
      return;
    }
    PchMicroSecondDelay (PTT_POLL_US);
  }

  Locality           = MmioRead32 (CRB_LOC_STATE);
  Hob->LocalityState = Locality;
  if (((Locality & 0x1C) != 0) || ((Locality & BIT1) == 0)) {
    MmioWrite32 (CRB_LOC_CTRL, 1);
    if (!PttPoll (CRB_LOC_STATE, BIT7 | BIT1 | 0x1C, BIT7 | BIT1, 750000)) {
      return;
    }
  }

  if ((MmioRead32 (CRB_CTRL_STS) & BIT0) != 0) {
    return;
  }
  if ((MmioRead32 (CRB_CTRL_STS) & BIT1) != 0) {
    MmioWrite32 (CRB_CTRL_REQ, 1);
    if (!PttPoll (CRB_CTRL_REQ, BIT0, 0, 200000)) {
      return;
    }
  }
  MmioWrite32 (CRB_DATA_BUFFER, Value);
  MmioWrite32 (CRB_CTRL_START, 3);
  if (PttPoll (CRB_CTRL_START, BIT0, 0, 200000) && (BootMode == BOOT_ON_S3_RESUME)) {
    MmioWrite32 (CRB_CTRL_REQ, 2);
  }
}

/**
  Tells the ME that DRAM is ready (MemoryStatus 0) or has failed (1), after the PTT hand-over,
  performs the reset the ME answers with, and installs the signal PPI.

  @retval EFI_SUCCESS  the message was sent or not wanted (failures of the message itself show
                       as POST 0x0EA1).
  @retval other        the policy could not be located.
**/
EFI_STATUS
SendDramInitDoneToMe (
  IN UINT8   MemoryStatus,
  IN UINT32  Value
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  ME_PRE_MEM_SETTINGS     Settings;
  CONFIG_BLOCK_TABLE      *Policy;
  EFI_BOOT_MODE           BootMode;
  UINT32                  Hfsts1;
  UINT32                  Override;
  UINT32                  StatusByte;
  UINT32                  MeBaseMb;
  UINT32                  Data;
  UINT8                   Action;
  EFI_STATUS              Status;

  PostCode (0x0E01);
  PeiServices = GetPeiServicesTablePointer ();
  BootMode    = BOOT_WITH_FULL_CONFIGURATION;
  (*PeiServices)->GetBootMode (PeiServices, &BootMode);
  Policy = NULL;
  Status = (*PeiServices)->LocatePpi (PeiServices, &gPreMemSiliconPolicyPpiGuid, 0, NULL, (VOID **)&Policy);
  if (EFI_ERROR (Status)) {
    PostCode (0x0E81);
    return Status;
  }
  ReadMePreMemSettings (&Settings);
  Hfsts1 = PciRead32 (HECI_PCI (HECI1_FUNCTION, HECI_REG_HFSTS1));
  if (((Settings.Flags & ME_FLAG_SEND_DRAM_INIT_DONE) == 0) || (HFSTS1_OPERATION_MODE (Hfsts1) == 2)) {
    PostCode (0x0E21);
    return EFI_SUCCESS;
  }

  if ((GetMeFirmwareType () != 2) && (HFSTS1_ERROR_CODE (Hfsts1) == 0) &&
      (((MmioRead32 (TXT_PTT_SELECT) >> 16) & 0x7) == 0x7) && (MemoryStatus != 1)) {
    RunPttStep (PeiServices, Value, BootMode);
  }

  Override   = (Settings.Flags & ME_FLAG_STATUS_OVERRIDE) >> 1;
  StatusByte = (Override != 0) ? (Override - 1) : (MemoryStatus & 0x7FU);
  // Bits 35:20 of the 64-bit ME memory base, the base in MB.
  MeBaseMb   = (PciRead32 (HOST_BRIDGE_ME_BASE_LOW) >> 20) | ((PciRead32 (HOST_BRIDGE_ME_BASE_HIGH) & 0xF) << 12);
  Data       = (MeBaseMb & 0xFFFF) | BIT28 | ((StatusByte & 0xFF) << 24);
  Action     = 0;
  Status     = SendDramInitDoneMessage (Data, &Action);
  PciRead32 (HECI_PCI (HECI1_FUNCTION, HECI_REG_HFSTS2));

  if ((Action == ME_ACTION_WARM_RESET) || (Action == ME_ACTION_COLD_RESET) || (Action == ME_ACTION_GLOBAL_RESET)) {
    PerformMeRequestedReset (Action);
  }
  (*PeiServices)->InstallPpi (PeiServices, &mMeDramInitDoneSentPpi);
  PostCode (EFI_ERROR (Status) ? 0x0EA1 : 0x0E21);
  return EFI_SUCCESS;
}

// Sends an ME message of this module (HECI1, host address 0, ME address 7) and checks the reply:
// its first dword must report success and it must hold at least ReplyNeeded bytes.
STATIC
EFI_STATUS
SendMeMessage (
  IN OUT UINT32  *Buffer,
  IN     UINT32  Length,
  IN     UINT32  ReplySize,
  IN     UINT32  ReplyNeeded
  )
{
  HECI_ACCESS_PPI  *Heci;
  UINT32           ReplyLength;
  EFI_STATUS       Status;

  Heci = LocateHeciAccessPpi ();
  if (Heci == NULL) {
    return EFI_NOT_FOUND;
  }
  ReplyLength = ReplySize;
  Status = Heci->SendAndReceive (HECI1_FUNCTION, Buffer, Length, &ReplyLength, ME_HOST_ADDRESS, ME_CLIENT_ADDRESS);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (ReplyLength < ReplyNeeded) {
    LOG_ERROR ("ME reply to 0x%08x: %u bytes, %u needed\n", Buffer[0], ReplyLength, ReplyNeeded);
    return EFI_PROTOCOL_ERROR;
  }
  return ME_REPLY_FAILED (Buffer[0]) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

/**
  @retval EFI_SUCCESS         *Action is the ME's reset action.
  @retval EFI_NOT_FOUND       no HECI PPI.
  @retval EFI_DEVICE_ERROR    the ME reported a failure.
  @retval EFI_PROTOCOL_ERROR  the reply was too short to hold the action.
  @retval other               the transport's failure.
**/
EFI_STATUS
SendDramInitDoneMessage (
  IN  UINT32  Data,
  OUT UINT8   *Action
  )
{
  UINT32      Buffer[2];
  EFI_STATUS  Status;

  Buffer[0] = ME_MSG_DRAM_INIT_DONE;
  Buffer[1] = Data;
  Status    = SendMeMessage (Buffer, 8, 8, 5);
  if (!EFI_ERROR (Status)) {
    *Action = (UINT8)Buffer[1];
  }
  return Status;
}

/**
  Asks the ME whether ICC overclocking needs a reset; *Request becomes 1 when the reply says so
  (even in a reply that reports a failure), else stays as it was.

  @retval as SendDramInitDoneMessage.
**/
EFI_STATUS
GetIccOverclockingRequest (
  OUT UINT8  *Request
  )
{
  UINT32      Buffer[2];
  EFI_STATUS  Status;

  Buffer[0] = ME_MSG_ICC_OVERCLOCKING;
  Buffer[1] = 0;
  Status    = SendMeMessage (Buffer, 8, 8, 5);
  if (((Status == EFI_SUCCESS) || (Status == EFI_DEVICE_ERROR)) && ((Buffer[1] & BIT0) != 0)) {
    *Request = 1;
  }
  return Status;
}

/**
  The HSIO table version the ME expects.

  @retval as SendDramInitDoneMessage; *Version is set on EFI_SUCCESS only.
**/
EFI_STATUS
GetHsioVersionFromMe (
  OUT UINT16  *Version
  )
{
  UINT32      Buffer[2];
  EFI_STATUS  Status;

  Buffer[0] = ME_MSG_HSIO_VERSION;
  Buffer[1] = 0;
  Status    = SendMeMessage (Buffer, 4, 8, 6);
  if (!EFI_ERROR (Status)) {
    *Version = (UINT16)Buffer[1];
  }
  return Status;
}

/**
  Asks the ME for a global reset (the PCH global reset follows in PerformGlobalReset).

  @retval EFI_SUCCESS       the ME accepted.
  @retval EFI_NOT_FOUND     no HECI PPI.
  @retval EFI_UNSUPPORTED   the ME is not in operation mode 0.
  @retval EFI_DEVICE_ERROR  the ME reported a failure.
  @retval other             the transport's failure.
**/
EFI_STATUS
SendMeGlobalResetRequest (
  VOID
  )
{
  HECI_ACCESS_PPI  *Heci;
  UINT32           Buffer[2];
  UINT32           Mode;
  EFI_STATUS       Status;

  PostCode (0x0E06);
  Heci = LocateHeciAccessPpi ();
  if (Heci == NULL) {
    PostCode (0x0EA6);
    return EFI_NOT_FOUND;
  }
  if ((Heci->GetMeOperationMode (&Mode) != EFI_SUCCESS) || (Mode != 0)) {
    PostCode (0x0E86);
    return EFI_UNSUPPORTED;
  }
  Buffer[0] = ME_MSG_GLOBAL_RESET;
  Buffer[1] = 0x0102;
  Status    = SendMeMessage (Buffer, 6, 4, 4);
  if (Status == EFI_DEVICE_ERROR) {
    PostCode (0x0EE6);
    return Status;
  }
  if (EFI_ERROR (Status)) {
    PostCode (0x0EC6);
    return Status;
  }
  PostCode (0x0E26);
  return EFI_SUCCESS;
}

/**
  Performs the reset an ME reply asked for: 1 warm, 2 cold under a 2-second watchdog, 6 global;
  any other action writes 0xCF9 without a reset bit.

  @retval EFI_SUCCESS  no reset happened.
**/
EFI_STATUS
PerformMeRequestedReset (
  IN UINT8  Action
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  WATCHDOG_CONTROL_PPI    *Watchdog;
  UINT8                   Value;

  PeiServices = GetPeiServicesTablePointer ();
  Watchdog    = NULL;
  if (EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gWatchdogControlPpiGuid, 0, NULL, (VOID **)&Watchdog))) {
    Watchdog = NULL;
  }
  PciWrite32 (PMC_ETR3, PciRead32 (PMC_ETR3) & ~(PMC_ETR3_CF9_LOCK | PMC_ETR3_CF9_GLOBAL_RESET));
  Value = (UINT8)(IoRead8 (RESET_CONTROL_PORT) & ~0x0E);
  switch (Action) {
    case ME_ACTION_WARM_RESET:
      Value |= 0x06;
      break;
    case ME_ACTION_COLD_RESET:
      if (Watchdog != NULL) {
        Watchdog->ReloadAndStart (2);
      }
      Value |= 0x0E;
      break;
    case ME_ACTION_GLOBAL_RESET:
      PciWrite32 (PMC_ETR3, PciRead32 (PMC_ETR3) | PMC_ETR3_CF9_GLOBAL_RESET);
      Value |= 0x0E;
      break;
    default:
      break;
  }
  if (Watchdog != NULL) {
    Watchdog->AllowKnownReset ();
  }
  IoWrite8 (RESET_CONTROL_PORT, Value);
  return EFI_SUCCESS;
}

/**
  Whether the ME saw the processor replaced, which forces a full training (*ForceCold = 1); a
  replacement the ME wants settled by a reset gets a warm reset.

  @retval EFI_SUCCESS    firmware type 2, no ME status (all ones), or checked with the ME block.
  @retval EFI_NOT_FOUND  no ME block: the status was waited for up to 50 ms and checked all the same.
  @retval other          the policy lookup failure, or the reset's status if it returned.
**/
EFI_STATUS
CheckCpuReplacedWithMe (
  OUT UINT8  *ForceCold
  )
{
  ME_PRE_MEM_SETTINGS  Settings;
  UINT32               Hfsts2;
  UINT32               Reread;
  EFI_STATUS           Status;

  if (GetMeFirmwareType () == 2) {
    *ForceCold = 1;
    return EFI_SUCCESS;
  }
  Hfsts2 = PciRead32 (HECI_PCI (HECI1_FUNCTION, HECI_REG_HFSTS2));
  if (Hfsts2 == 0xFFFFFFFF) {
    return EFI_SUCCESS;
  }
  Status = ReadMePreMemSettings (&Settings);
  for (Reread = 0; (Hfsts2 & BIT8) == 0; Reread++) {
    if (((Settings.Flags & ME_FLAG_NO_CPU_REPLACED_WAIT) != 0) || (Reread == 50)) {
      *ForceCold = 1;
      return Status;
    }
    PchMicroSecondDelay (1000);
    Hfsts2 = PciRead32 (HECI_PCI (HECI1_FUNCTION, HECI_REG_HFSTS2));
  }
  if ((Hfsts2 & BIT7) != 0) {
    PciWrite8 (PMC_GEN_PMCON_A_BYTE2, 0);
    return PerformMeRequestedReset (ME_ACTION_WARM_RESET);
  }
  if ((Hfsts2 & BIT4) != 0) {
    *ForceCold = 1;
  }
  return Status;
}
