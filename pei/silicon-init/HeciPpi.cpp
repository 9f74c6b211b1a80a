/** @file  HECI_ACCESS_PPI: its members with their retries, device initialisation, the ME status
           queries and firmware type, the message filter, and the one reader of ME_PRE_MEM_CONFIG.
           The PPI table and descriptor are constant; nothing here keeps state. **/
#include "CpuMe.h"
#include <BaseMemoryLib.h>
#include <DebugLog.h>

#define ME_CFG_FLAGS          28
#define ME_CFG_TEMP_BAR_HECI1 32

EFI_STATUS
ReadMePreMemSettings (
  OUT ME_PRE_MEM_SETTINGS  *Settings
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  CONFIG_BLOCK_TABLE      *Policy;
  VOID                    *Block;
  EFI_STATUS              Status;
  UINT32                  Index;

  SetMem (Settings, sizeof (*Settings), 0);
  PeiServices = GetPeiServicesTablePointer ();
  Policy      = NULL;
  Status = (*PeiServices)->LocatePpi (PeiServices, &gPreMemSiliconPolicyPpiGuid, 0, NULL, (VOID **)&Policy);
  if (EFI_ERROR (Status) || (Policy == NULL)) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }
  Block  = NULL;
  Status = FindConfigBlock (Policy, &gMePreMemConfigGuid, &Block);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Settings->Present = TRUE;
  Settings->Flags   = ConfigBlockRead32 (Block, ME_CFG_FLAGS);
  for (Index = 0; Index < 3; Index++) {
    Settings->TemporaryBar[Index] = ConfigBlockRead32 (Block, ME_CFG_TEMP_BAR_HECI1 + 4 * Index);
  }
  return EFI_SUCCESS;
}

/** 0 without an ME (HFSTS1 all ones), 2 in operation mode 0xF, else 1. **/
UINT8
GetMeFirmwareType (
  VOID
  )
{
  UINT32  Hfsts1;

  Hfsts1 = PciRead32 (HECI_PCI (HECI1_FUNCTION, HECI_REG_HFSTS1));
  if (Hfsts1 == 0xFFFFFFFF) {
    return 0;
  }
  return (HFSTS1_OPERATION_MODE (Hfsts1) == 0xF) ? 2 : 1;
}

STATIC
UINT32
RaisePolicy (
  IN UINT32  Policy,
  IN UINT32  Floor
  )
{
  return (Policy > Floor) ? Policy : Floor;
}

/** The message-filter policy word from HFSTS1 and HFSTS4 of HECI1. **/
UINT32
HeciGetMessagePolicy (
  VOID
  )
{
  UINT32  Hfsts1;
  UINT32  Hfsts4;
  UINT32  State;
  UINT32  Error;
  UINT32  Mode;
  UINT32  Policy;

  Hfsts1 = PciRead32 (HECI_PCI (HECI1_FUNCTION, HECI_REG_HFSTS1));
  Hfsts4 = PciRead32 (HECI_PCI (HECI1_FUNCTION, HECI_REG_HFSTS4));
  State  = HFSTS1_CURRENT_STATE (Hfsts1);
  Error  = HFSTS1_ERROR_CODE (Hfsts1);
  Mode   = HFSTS1_OPERATION_MODE (Hfsts1);

  Policy = 0x00008000;
  if (Error == 0) {
    if (Mode == 0xF) {
      Policy = (State < 3) ? 0x0A0C0061 : 0x0A0C8000;
    } else if ((State == 5) && ((Hfsts1 & BIT11) != 0)) {
      Policy = 0x01008000;
    }
  }
  if (Error == 3) {
    Policy = RaisePolicy (Policy, 0x040E0000);
  } else if (Error != 0) {
    Policy = RaisePolicy (Policy, 0x020A0001);
  }
  if ((Hfsts1 & HFSTS1_NOT_USABLE) != 0) {
    Policy = RaisePolicy (Policy, 0x020A0001);
  }
  if (State == 2) {
    Policy = RaisePolicy (Policy, 0x030A0001);
  }
  if ((Hfsts4 & BIT9) != 0) {
    Policy = RaisePolicy (Policy, 0x090F0000);
  }
  switch (Mode) {
    case 2: Policy = RaisePolicy (Policy, 0x080F0000); break;
    case 3: Policy = RaisePolicy (Policy, 0x060E0019); break;
    case 4: Policy = RaisePolicy (Policy, 0x070F0001); break;
    case 5: Policy = RaisePolicy (Policy, 0x050E0005); break;
    default: break;
  }
  return Policy;
}

BOOLEAN
HeciIsMessageAllowed (
  IN UINT32        HeciFunction,
  IN UINT8         HostAddress,
  IN UINT8         MeAddress,
  IN CONST UINT32  *Message
  )
{
  UINT32  Policy;
  UINT32  Group;
  UINT32  Command;

  if (HeciGetMbar (HECI1_FUNCTION) == 0) {
    return FALSE;
  }
  if (HeciFunction != HECI1_FUNCTION) {
    return TRUE;
  }
  Policy = HeciGetMessagePolicy ();
  if (((Policy & BIT15) != 0) || ((Policy >> 24) == 0x0A)) {
    return TRUE;
  }
  Group   = Message[0] & 0xFF;
  Command = (Message[0] >> 8) & 0x7F;
  return (BOOLEAN)(((Group == 0xFF) && (Command == 12)) ||
                   (((Policy & BIT0) != 0) && (Group == 0xF0) && (Command == 1)) ||
                   (((Policy & BIT2) != 0) && (Group == 0xF0) && (Command == 4)) ||
                   (((Policy & BIT3) != 0) && (Group == 0xF0) && (Command == 3)) ||
                   (((Policy & BIT4) != 0) && (Group == 0) && (Command == 11)) ||
                   (((Policy & BIT5) != 0) && (Group == 5)) ||
                   (((Policy & BIT6) != 0) && (Group == 0xFF)) ||
                   (((Policy & BIT7) != 0) && (HostAddress == 0) && (MeAddress == 0)) ||
                   (((Policy & BIT8) != 0) && (HostAddress == 1) && (MeAddress >= 32)));
}

/**
  Brings a HECI function up: clears its interrupt delivery mode, waits for the ME and sets host
  ready.

  @retval EFI_SUCCESS       host side ready (at once when it already was).
  @retval EFI_DEVICE_ERROR  no BAR, no ME, or the ME reports itself unusable for HECI.
  @retval EFI_UNSUPPORTED   the ME runs in operation mode 2.
  @retval other             the wait for the ME.
**/
EFI_STATUS
EFIAPI
HeciInitializeDevice (
  IN UINT32  HeciFunction
  )
{
  UINT32      Bar;
  UINT32      Hfsts1;
  EFI_STATUS  Status;

  Bar = HeciGetMbar (HeciFunction);
  if (Bar == 0) {
    return EFI_DEVICE_ERROR;
  }
  if ((MmioRead32 (Bar + HECI_H_CSR) & HECI_CSR_RDY) != 0) {
    return EFI_SUCCESS;
  }
  Hfsts1 = PciRead32 (HECI_PCI (HeciFunction, HECI_REG_HFSTS1));
  if ((Hfsts1 == 0) || (Hfsts1 == 0xFFFFFFFF) || ((Hfsts1 & HFSTS1_NOT_USABLE) != 0)) {
    return EFI_DEVICE_ERROR;
  }
  if (HFSTS1_OPERATION_MODE (Hfsts1) == 2) {
    return EFI_UNSUPPORTED;
  }
  PciWrite8 (HECI_PCI (HeciFunction, HECI_REG_INT_DELIVERY),
             (UINT8)(PciRead8 (HECI_PCI (HeciFunction, HECI_REG_INT_DELIVERY)) & ~0x3));
  Status = HeciWaitForMeReady (HeciFunction);
  if (!EFI_ERROR (Status)) {
    UINT32  HCsr = MmioRead32 (Bar + HECI_H_CSR);
    if ((HCsr & HECI_CSR_RDY) == 0) {
      MmioWrite32 (Bar + HECI_H_CSR, (HCsr & ~(HECI_CSR_RST | HECI_CSR_IS)) | HECI_CSR_RDY | HECI_CSR_IG);
    }
  }
  return Status;
}

STATIC
UINT32
HeciAttempts (
  VOID
  )
{
  ME_PRE_MEM_SETTINGS  Settings;

  ReadMePreMemSettings (&Settings);
  return (!Settings.Present || ((Settings.Flags & ME_FLAG_NO_HECI_RETRIES) != 0)) ? 1 : 3;
}

/**
  Sends a message, resetting the interface and trying again (3 attempts unless the policy says 1)
  on failures other than EFI_UNSUPPORTED and EFI_DEVICE_ERROR.

  @retval as HeciSendMessageOnce, for the last attempt; a failing reset ends the attempts with
          the send's failure.
**/
EFI_STATUS
EFIAPI
HeciSendMessage (
  IN UINT32  HeciFunction,
  IN UINT32  *Message,
  IN UINT32  Length,
  IN UINT8   HostAddress,
  IN UINT8   MeAddress
  )
{
  UINT32      Attempts;
  UINT32      Attempt;
  EFI_STATUS  Status;

  Attempts = HeciAttempts ();
  Status   = EFI_DEVICE_ERROR;
  for (Attempt = 0; Attempt < Attempts; Attempt++) {
    Status = HeciSendMessageOnce (HeciFunction, Message, Length, HostAddress, MeAddress);
    if ((Status == EFI_SUCCESS) || (Status == EFI_UNSUPPORTED) || (Status == EFI_DEVICE_ERROR)) {
      break;
    }
    if ((Attempt + 1 < Attempts) && EFI_ERROR (HeciResetInterface (HeciFunction))) {
      break;
    }
  }
  return Status;
}

/**
  Reads one message; a blocking read is tried again after an interface reset as HeciSendMessage
  is, a non-blocking one once. EFI_BUFFER_TOO_SMALL is never retried.

  @retval as HeciReadMessage, for the last attempt.
**/
EFI_STATUS
EFIAPI
HeciReceiveMessage (
  IN     UINT32  HeciFunction,
  IN     UINT32  Blocking,
  OUT    UINT32  *Buffer,
  IN OUT UINT32  *Length
  )
{
  UINT32      Attempts;
  UINT32      Attempt;
  UINT32      Size;
  EFI_STATUS  Status;

  Attempts = Blocking ? HeciAttempts () : 1;
  Size     = *Length;
  Status   = EFI_DEVICE_ERROR;
  for (Attempt = 0; Attempt < Attempts; Attempt++) {
    *Length = Size;
    Status  = HeciReadMessage (HeciFunction, Blocking, Buffer, Length);
    if ((Status == EFI_SUCCESS) || (Status == EFI_UNSUPPORTED) || (Status == EFI_BUFFER_TOO_SMALL) ||
        (Status == EFI_DEVICE_ERROR)) {
      break;
    }
    if ((Attempt + 1 < Attempts) && EFI_ERROR (HeciResetInterface (HeciFunction))) {
      break;
    }
  }
  return Status;
}

/**
  Sends Message and reads the reply into the same buffer. Every attempt sends the original
  message (kept in a stack copy; a message longer than the copy gets one attempt) and reads with
  the original buffer size.

  @retval EFI_SUCCESS       *ReplyLength is the reply length.
  @retval other             the last attempt's send or read failure; *ReplyLength is 0.
**/
EFI_STATUS
EFIAPI
HeciSendAndReceive (
  IN     UINT32  HeciFunction,
  IN OUT UINT32  *Message,
  IN     UINT32  Length,
  IN OUT UINT32  *ReplyLength,
  IN     UINT8   HostAddress,
  IN     UINT8   MeAddress
  )
{
  UINT32      Copy[HECI_RETRY_COPY_SIZE / 4];
  UINT32      Attempts;
  UINT32      Attempt;
  UINT32      ReplySize;
  EFI_STATUS  Status;

  Attempts  = HeciAttempts ();
  ReplySize = *ReplyLength;
  if (Length <= sizeof (Copy)) {
    CopyMem (Copy, Message, Length);
  } else {
    Attempts = 1;
  }
  Status = EFI_DEVICE_ERROR;
  for (Attempt = 0; Attempt < Attempts; Attempt++) {
    if (Attempt != 0) {
      CopyMem (Message, Copy, Length);
    }
    *ReplyLength = ReplySize;
    Status = HeciSendMessageOnce (HeciFunction, Message, Length, HostAddress, MeAddress);
    if (!EFI_ERROR (Status)) {
      Status = HeciReadMessage (HeciFunction, TRUE, Message, ReplyLength);
    }
    if (!EFI_ERROR (Status) || (Status == EFI_DEVICE_ERROR) || (Status == EFI_UNSUPPORTED)) {
      break;
    }
    if ((Attempt + 1 < Attempts) && EFI_ERROR (HeciResetInterface (HeciFunction))) {
      break;
    }
  }
  if (EFI_ERROR (Status)) {
    *ReplyLength = 0;
  }
  return Status;
}

/**
  The ME state: 0 when normal without an error, else the current state (1, 2, 6, 7, or 15 for any
  other), plus 0x200 for HFSTS1 bit 11, 0x80 for bit 9 and 0x100 for bit 24.

  @retval EFI_SUCCESS            *MeStatus holds it.
  @retval EFI_INVALID_PARAMETER  MeStatus is NULL.
  @retval EFI_DEVICE_ERROR       HECI1 has no BAR.
**/
EFI_STATUS
EFIAPI
HeciGetMeState (
  OUT UINT32  *MeStatus
  )
{
  UINT32  Hfsts1;
  UINT32  State;

  if (MeStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (HeciGetMbar (HECI1_FUNCTION) == 0) {
    return EFI_DEVICE_ERROR;
  }
  Hfsts1 = PciRead32 (HECI_PCI (HECI1_FUNCTION, HECI_REG_HFSTS1));
  State  = HFSTS1_CURRENT_STATE (Hfsts1);
  if ((State == 5) && (HFSTS1_ERROR_CODE (Hfsts1) == 0)) {
    *MeStatus = 0;
  } else if ((State == 1) || (State == 2) || (State == 6) || (State == 7)) {
    *MeStatus = State;
  } else {
    *MeStatus = 15;
  }
  *MeStatus += ((Hfsts1 & BIT11) ? 0x200 : 0) + ((Hfsts1 & BIT9) ? 0x80 : 0) + ((Hfsts1 & BIT24) ? 0x100 : 0);
  return EFI_SUCCESS;
}

/**
  The ME operation mode: 0, 2, 3 as they are, 4 or 5 as 4, 15 as 5, any other as 6.

  @retval EFI_SUCCESS            *MeMode holds it.
  @retval EFI_INVALID_PARAMETER  MeMode is NULL.
  @retval EFI_DEVICE_ERROR       HECI1 has no BAR.
**/
EFI_STATUS
EFIAPI
HeciGetMeOperationMode (
  OUT UINT32  *MeMode
  )
{
  UINT32  Mode;

  if (MeMode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (HeciGetMbar (HECI1_FUNCTION) == 0) {
    return EFI_DEVICE_ERROR;
  }
  Mode = HFSTS1_OPERATION_MODE (PciRead32 (HECI_PCI (HECI1_FUNCTION, HECI_REG_HFSTS1)));
  switch (Mode) {
    case 0: case 2: case 3: *MeMode = Mode; break;
    case 4: case 5:         *MeMode = 4; break;
    case 15:                *MeMode = 5; break;
    default:                *MeMode = 6; break;
  }
  return EFI_SUCCESS;
}

STATIC CONST HECI_ACCESS_PPI  mHeciAccessPpi = {
  HeciSendAndReceive,
  HeciReceiveMessage,
  HeciSendMessage,
  HeciInitializeDevice,
  HeciGetMeState,
  HeciGetMeOperationMode
};

STATIC CONST EFI_PEI_PPI_DESCRIPTOR  mHeciAccessPpiDescriptor = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gHeciAccessPpiGuid,
  (VOID *)&mHeciAccessPpi
};

/**
  Installs HECI_ACCESS_PPI once HECI1 exists and can talk.

  @retval EFI_SUCCESS       installed.
  @retval EFI_DEVICE_ERROR  HECI1 is absent, or unusable for HECI outside firmware type 2.
  @retval other             InstallPpi's failure.
**/
EFI_STATUS
InstallHeciAccessPpi (
  VOID
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  UINT32                  Id;
  UINT32                  Hfsts1;
  EFI_STATUS              Status;

  PostCode (0x0E03);
  Id     = PciRead32 (HECI_PCI (HECI1_FUNCTION, 0));
  Hfsts1 = PciRead32 (HECI_PCI (HECI1_FUNCTION, HECI_REG_HFSTS1));
  if ((Id == 0) || (Id == 0xFFFFFFFF) || (((Hfsts1 & HFSTS1_NOT_USABLE) != 0) && (GetMeFirmwareType () != 2))) {
    PostCode (0x0E83);
    return EFI_DEVICE_ERROR;
  }
  // The PPI is useful even when the ME is slow to come up: a member initialises it again.
  HeciInitializeDevice (HECI1_FUNCTION);
  PeiServices = GetPeiServicesTablePointer ();
  Status = (*PeiServices)->InstallPpi (PeiServices, &mHeciAccessPpiDescriptor);
  PostCode (EFI_ERROR (Status) ? 0x0EA3 : 0x0E23);
  return Status;
}
