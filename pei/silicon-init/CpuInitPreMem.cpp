/** @file  The processor step of the pre-memory sequence: its notifies (BIST HOB, TXT checks), the
           VR mailbox settings, the CPU soft straps with the reset that applies them, and the
           overclocking step the system-agent step calls. Owns no state; the notify descriptors
           are constant. **/
#include "CpuMe.h"
#include "PchLib.h"
#include <CpuMeHobs.h>
#include <DebugLog.h>
#include <Ppi/MasterBootMode.h>
#include <Ppi/SecPlatformInformation.h>
#include <SpiFlashAccessPpi.h>
#include <WatchdogControlPpi.h>

#define SPI_STRAP_LOCK      0xF0
#define SPI_STRAP_CONTROL   0xF4
#define SPI_STRAP_DATA      0xF8
#define PWRM_PM_CONFIG      0x0E
#define PWRM_CPU_STRAP      0xEC
#define MSR_FEATURE_CONTROL 0x3A
#define MSR_FLEX_RATIO      0x194
#define FLEX_RATIO_ENABLE   BIT16

#define BIST_STATUS_CODE_TYPE   0x80000002U
#define BIST_STATUS_CODE_VALUE  0x00011004U
#define BIST_REPORT_ACCEPTED    0xA0000002U

STATIC CONST EFI_PEI_NOTIFY_DESCRIPTOR  mBspBistNotify = {
  EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gEfiPeiMasterBootModePpiGuid,
  PublishBspBistHob
};

STATIC CONST EFI_PEI_NOTIFY_DESCRIPTOR  mTpmInitDoneNotify = {
  EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gPeiTpmInitializationDonePpiGuid,
  CheckTxtOnTpmInitDone
};

EFI_BOOT_MODE
CurrentBootMode (
  VOID
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  EFI_BOOT_MODE           BootMode;

  PeiServices = GetPeiServicesTablePointer ();
  BootMode    = BOOT_WITH_FULL_CONFIGURATION;
  (*PeiServices)->GetBootMode (PeiServices, &BootMode);
  return BootMode;
}

STATIC
WATCHDOG_CONTROL_PPI *
LocateWatchdog (
  VOID
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  WATCHDOG_CONTROL_PPI    *Watchdog;

  PeiServices = GetPeiServicesTablePointer ();
  Watchdog    = NULL;
  if (EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gWatchdogControlPpiGuid, 0, NULL, (VOID **)&Watchdog))) {
    return NULL;
  }
  return Watchdog;
}

/**
  The processor step: the BIST and TPM notifies, SSE, the VR mailbox settings and the CPU straps
  (which may reset the platform).

  @retval EFI_SUCCESS  always; the steps' failures are logged where they happen.
**/
EFI_STATUS
InitCpuPreMem (
  IN CONFIG_BLOCK_TABLE  *Policy
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  VOID                    *Cpu;
  UINT32                  Flags;
  UINT32                  Completion;

  PeiServices = GetPeiServicesTablePointer ();
  PostCode (0x0C20);
  Cpu   = FindStepConfigBlock (Policy, &gCpuPreMemConfigGuid, "CPU_PRE_MEM_CONFIG");
  Flags = ConfigBlockRead32 (Cpu, CPU_PRE_MEM_FLAGS);
  if (EFI_ERROR ((*PeiServices)->NotifyPpi (PeiServices, &mBspBistNotify))) {
    LOG_ERROR ("BIST HOB notify not registered\n");
  }
  PostCode (0x0C2F);
  EnableSseInstructions ();
  PostCode (0x0C3F);
  if (EFI_ERROR ((*PeiServices)->NotifyPpi (PeiServices, &mTpmInitDoneNotify))) {
    LOG_ERROR ("TPM-initialisation notify not registered\n");
  }
  PostCode (0x0C4F);
  // The VR settings are best effort: a busy mailbox leaves the VR as it is.
  if ((Flags & BIT12) != 0) {
    WriteCpuMailbox (CPU_MAILBOX_VR, 0x36, 0, &Completion);
  }
  if ((Flags & BIT13) != 0) {
    WriteCpuMailbox (CPU_MAILBOX_VR, 0x24, 1, &Completion);
  }
  PostCode (0x0C5F);
  ApplyCpuStrapSettings (Policy);
  PostCode (0x0C6F);
  PostCode (0x0C7F);
  return EFI_SUCCESS;
}

/**
  Reports a failed BIST as an error status code.

  @retval EFI_SUCCESS  reported (a result of 0xA0000002 counts as reported).
  @retval other        ReportStatusCode's failure.
**/
EFI_STATUS
ReportBistFailure (
  VOID
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  EFI_STATUS              Status;

  PeiServices = GetPeiServicesTablePointer ();
  Status = (*PeiServices)->ReportStatusCode (PeiServices, BIST_STATUS_CODE_TYPE, BIST_STATUS_CODE_VALUE, 0,
                                             &gCpuBistStatusCallerGuid, NULL);
  return (Status == BIST_REPORT_ACCEPTED) ? EFI_SUCCESS : Status;
}

/**
  Notify on the master boot-mode PPI: publishes the boot processor's APIC id and BIST result.

  @retval EFI_SUCCESS           published, or nothing to publish (S3 resume, no SEC PPI).
  @retval EFI_OUT_OF_RESOURCES  no pool.
  @retval other                 the SEC PPI's or LocatePpi's failure.
**/
EFI_STATUS
EFIAPI
PublishBspBistHob (
  IN EFI_PEI_SERVICES           **PeiServices,
  IN EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyDescriptor,
  IN VOID                       *Ppi
  )
{
  CONST EFI_PEI_SERVICES            **Services;
  EFI_SEC_PLATFORM_INFORMATION_PPI  *Sec;
  BSP_BIST_HOB                      *Record;
  UINT64                            Size;
  EFI_BOOT_MODE                     BootMode;
  EFI_STATUS                        Status;

  Services = (CONST EFI_PEI_SERVICES **)PeiServices;
  BootMode = BOOT_WITH_FULL_CONFIGURATION;
  (*Services)->GetBootMode (Services, &BootMode);
  if (BootMode == BOOT_ON_S3_RESUME) {
    return EFI_SUCCESS;
  }
  Sec    = NULL;
  Status = (*Services)->LocatePpi (Services, &gEfiSecPlatformInformationPpiGuid, 0, NULL, (VOID **)&Sec);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Record = NULL;
  if (EFI_ERROR ((*Services)->AllocatePool (Services, sizeof (BSP_BIST_HOB), (VOID **)&Record)) || (Record == NULL)) {
    return EFI_OUT_OF_RESOURCES;
  }
  Size   = sizeof (Record->Bist);
  Status = Sec->PlatformInformation (Services, &Size, (EFI_SEC_PLATFORM_INFORMATION_RECORD *)&Record->Bist);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Record->Bist != 0) {
    LOG_ERROR ("boot processor BIST 0x%08x\n", Record->Bist);
    ReportBistFailure ();
  }
  Record->ApicId = GetInitialApicId ();
  return (BuildGuidDataHob (Services, &gBspBistHobGuid, Record, sizeof (*Record)) != NULL) ? EFI_SUCCESS
                                                                                           : EFI_OUT_OF_RESOURCES;
}

STATIC
UINTN
SpiBar (
  VOID
  )
{
  return PciRead32 (PCH_PCI (PCH_SPI_FUNCTION, 0x10)) & ~0xFFFU;
}

/**
  The CPU soft strap: Op 0 reads it (a pending override, else the flash's strap area), Op 1 sets
  an override and locks, Op 2 locks; any other Op does nothing.

  @retval EFI_SUCCESS       done (*Strap read for Op 0).
  @retval EFI_DEVICE_ERROR  Op 0 without the SPI PPI, or its read failed.
**/
EFI_STATUS
AccessCpuStrap (
  IN     UINT32  Op,
  IN OUT UINT16  *Strap
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  SPI_FLASH_ACCESS_PPI    *Spi;
  UINT8                   Buffer[2];
  UINTN                   Bar;

  Bar = SpiBar ();
  switch (Op) {
    case CPU_STRAP_GET:
      if ((MmioRead8 (Bar + SPI_STRAP_CONTROL) & BIT0) != 0) {
        *Strap = MmioRead16 (Bar + SPI_STRAP_DATA);
        return EFI_SUCCESS;
      }
      PeiServices = GetPeiServicesTablePointer ();
      Spi         = NULL;
      if (EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gSpiFlashAccessPpiGuid, 0, NULL, (VOID **)&Spi)) ||
          (Spi == NULL) || EFI_ERROR (Spi->ReadCpuSoftStrap (Spi, 0, sizeof (Buffer), Buffer))) {
        return EFI_DEVICE_ERROR;
      }
      *Strap = (UINT16)(Buffer[0] | (Buffer[1] << 8));
      return EFI_SUCCESS;
    case CPU_STRAP_SET:
      MmioWrite16 (Bar + SPI_STRAP_DATA, *Strap);
      MmioWrite8 (Bar + SPI_STRAP_CONTROL, (UINT8)(MmioRead8 (Bar + SPI_STRAP_CONTROL) | BIT0));
      MmioWrite8 (Bar + SPI_STRAP_LOCK, (UINT8)(MmioRead8 (Bar + SPI_STRAP_LOCK) | BIT0));
      return EFI_SUCCESS;
    case CPU_STRAP_LOCK:
      MmioWrite8 (Bar + SPI_STRAP_LOCK, (UINT8)(MmioRead8 (Bar + SPI_STRAP_LOCK) | BIT0));
      return EFI_SUCCESS;
    default:
      return EFI_SUCCESS;
  }
}

/**
  The PMC CPU strap field (PWRM + 0xEC bits 1:0): Op 0 reads, Op 1 writes; other Ops do nothing.

  @retval EFI_SUCCESS       done.
  @retval EFI_DEVICE_ERROR  no PWRM base, or the register reads all ones.
**/
EFI_STATUS
AccessPmcCpuStrapField (
  IN     UINT32  Op,
  IN OUT UINT32  *Value
  )
{
  UINT32  Pwrm;
  UINT32  Register;

  if (EFI_ERROR (PchPwrmBaseGet (&Pwrm)) || (Pwrm == 0)) {
    return EFI_DEVICE_ERROR;
  }
  if (Op == CPU_STRAP_GET) {
    Register = MmioRead32 (Pwrm + PWRM_CPU_STRAP);
    if (Register == 0xFFFFFFFF) {
      return EFI_DEVICE_ERROR;
    }
    *Value = Register & 0x3;
  } else if (Op == CPU_STRAP_SET) {
    MmioWrite32 (Pwrm + PWRM_CPU_STRAP, (MmioRead32 (Pwrm + PWRM_CPU_STRAP) & ~0x3U) | (*Value & 0x3));
  }
  return EFI_SUCCESS;
}

// Copies Value into Strap bits [Shift, Shift + Width); TRUE when that changed them.
STATIC
BOOLEAN
SetStrapField (
  IN OUT UINT16  *Strap,
  IN     UINT32  Shift,
  IN     UINT32  Width,
  IN     UINT32  Value
  )
{
  UINT16  Mask;
  UINT16  New;

  Mask = (UINT16)(((1U << Width) - 1) << Shift);
  New  = (UINT16)((*Strap & ~Mask) | ((Value << Shift) & Mask));
  if (New == *Strap) {
    return FALSE;
  }
  *Strap = New;
  return TRUE;
}

// Edits the strap copy S after the policy; returns the reset it needs (0, 1 warm, 3 cold).
STATIC
UINT32
EditCpuStrap (
  IN OUT UINT16  *S,
  IN     VOID    *Cpu
  )
{
  UINT32  Flags;
  UINT32  Ebx;
  UINT32  Reset;
  UINT64  Flex;
  UINT32  Ratio;

  Flags = ConfigBlockRead32 (Cpu, CPU_PRE_MEM_FLAGS);
  Reset = 0;
  AsmCpuidEx (0xB, 0, NULL, &Ebx, NULL, NULL);
  if ((Ebx & 0xFFFF) < 2) {
    // One thread per core: hyper-threading stays off and the policy is told so.
    *S |= BIT0;
    ConfigBlockWrite32 (Cpu, CPU_PRE_MEM_FLAGS, Flags & ~BIT0);
  } else if ((*S & BIT0) == (Flags & BIT0)) {
    *S ^= BIT0;
    Reset |= CONFIG_CHANGE_RESET_WARM;
  }
  if (SetStrapField (S, 1, 3, (Flags >> 4) & 0x7)) {
    Reset |= CONFIG_CHANGE_RESET_COLD;
  }
  if (SetStrapField (S, 5, 1, (Flags >> 10) & 1)) {
    Reset |= CONFIG_CHANGE_RESET_WARM;
  }
  if (SetStrapField (S, 15, 1, (Flags >> 14) & 1)) {
    Reset |= CONFIG_CHANGE_RESET_COLD;
  }
  Flex = AsmReadMsr64 (MSR_FLEX_RATIO);
  if ((Flex & FLEX_RATIO_ENABLE) != 0) {
    Ratio = ((Flags & BIT1) != 0) ? ConfigBlockRead8 (Cpu, CPU_PRE_MEM_FLEX_RATIO) : 0;
    if (Ratio != ((*S >> 6) & 0x3FU)) {
      AsmWriteMsr64 (MSR_FLEX_RATIO, (Flex & ~(UINT64)0xFF00) | ((UINT64)Ratio << 8) | FLEX_RATIO_ENABLE);
      SetStrapField (S, 6, 6, Ratio);
      Reset |= CONFIG_CHANGE_RESET_WARM;
    }
  }
  if (SetStrapField (S, 12, 1, ((Flags & (BIT2 | BIT3)) != 0) ? 1 : 0) | SetStrapField (S, 13, 1, (Flags >> 9) & 1)) {
    Reset |= CONFIG_CHANGE_RESET_WARM;
  }
  return Reset;
}

/**
  Brings the CPU soft straps, the PMC CPU field and the VMX lock in line with the policy and resets
  the platform when one of them changed (POST 0x0C13); otherwise locks the straps (POST 0x0C14).
  On an S3 resume only the lock is set.

  @retval EFI_SUCCESS  nothing to change, or the reset did not happen.
**/
EFI_STATUS
ApplyCpuStrapSettings (
  IN CONFIG_BLOCK_TABLE  *Policy
  )
{
  VOID    *Cpu;
  UINT16  Strap;
  UINT16  S;
  UINT32  Reset;
  UINT32  Flags;
  UINT32  Wanted;
  UINT32  Current;
  UINT8   Sku;
  UINT32  Ecx;
  UINT64  Feature;

  PostCode (0x0C0A);
  if (CurrentBootMode () == BOOT_ON_S3_RESUME) {
    AccessCpuStrap (CPU_STRAP_LOCK, &Strap);
    return EFI_SUCCESS;
  }
  Cpu   = FindStepConfigBlock (Policy, &gCpuPreMemConfigGuid, "CPU_PRE_MEM_CONFIG (straps)");
  Reset = 0;
  if (AccessCpuStrap (CPU_STRAP_GET, &Strap) == EFI_SUCCESS) {
    S     = Strap;
    Reset = EditCpuStrap (&S, Cpu);
    if ((Reset != 0) && EFI_ERROR (AccessCpuStrap (CPU_STRAP_SET, &S))) {
      Reset = 0;
    }
  } else {
    LOG_ERROR ("CPU strap unreadable; straps left as they are\n");
  }
  Flags  = ConfigBlockRead32 (Cpu, CPU_PRE_MEM_FLAGS);
  Wanted = (Flags >> 7) & 0x3;
  Sku    = GetCpuSku ();
  if (!(((Sku == CPU_SKU_MOBILE) || (Sku == CPU_SKU_ULT_MOBILE)) && (Wanted == 1))) {
    if ((AccessPmcCpuStrapField (CPU_STRAP_GET, &Current) == EFI_SUCCESS) && (Current != Wanted) &&
        (AccessPmcCpuStrapField (CPU_STRAP_SET, &Wanted) == EFI_SUCCESS)) {
      Reset = CONFIG_CHANGE_RESET_COLD;
    }
  }
  AsmCpuid (1, NULL, NULL, &Ecx, NULL);
  if ((Ecx & BIT5) != 0) {
    Feature = AsmReadMsr64 (MSR_FEATURE_CONTROL);
    if (((Feature & BIT0) != 0) && ((UINT32)((Feature >> 2) & 1) != ((Flags >> 11) & 1))) {
      Reset |= CONFIG_CHANGE_RESET_COLD;
    }
  }
  if (Reset != 0) {
    PostCode (0x0C13);
    ResetForConfigChange (Reset);
  }
  AccessCpuStrap (CPU_STRAP_LOCK, &Strap);
  PostCode (0x0C14);
  return EFI_SUCCESS;
}

/**
  Overclocking before memory: the pcode setting of command 0x0A when overclocking is enabled, then
  the ICC overclocking reset check.

  @retval as CheckIccOverclockingReset.
**/
EFI_STATUS
InitOverclockingPreMem (
  IN VOID  *Block
  )
{
  UINT32  Flags;
  UINT32  Data;
  UINT32  Completion;
  UINT32  Wanted;

  Flags = ConfigBlockRead32 (Block, OC_PRE_MEM_FLAGS);
  if ((Flags & BIT0) != 0) {
    Wanted = (Flags >> 3) & 1;
    if ((ReadPcodeMailbox (0x0B, &Data, &Completion) == EFI_SUCCESS) && (Data != Wanted)) {
      WriteCpuMailbox (CPU_MAILBOX_PCODE, 0x0A, Wanted, &Completion);
    }
  }
  return CheckIccOverclockingReset ();
}

/**
  Resets the platform (warm, under a 60-second watchdog) when the ME asks for it to apply an ICC
  overclocking change; U/Y processors and a recorded watchdog time-out skip the question.

  @retval EFI_SUCCESS  no reset wanted.
  @retval other        the ME query's failure, or no watchdog PPI (EFI_NOT_FOUND).
**/
EFI_STATUS
CheckIccOverclockingReset (
  VOID
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  WATCHDOG_CONTROL_PPI    *Watchdog;
  UINT32                  Signature;
  UINT32                  Pwrm;
  UINT8                   Request;
  EFI_STATUS              Status;

  Signature = GetCpuFamilyModel ();
  if ((Signature == CPU_SIGNATURE_MOBILE_B) || (Signature == CPU_SIGNATURE_MOBILE_A)) {
    return EFI_SUCCESS;
  }
  Watchdog = LocateWatchdog ();
  if (Watchdog == NULL) {
    return EFI_NOT_FOUND;
  }
  if (Watchdog->GetTimeoutStatus ()) {
    return EFI_SUCCESS;
  }
  Request = 0;
  Status  = GetIccOverclockingRequest (&Request);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Request != 1) {
    return EFI_SUCCESS;
  }
  if ((CurrentBootMode () == BOOT_ON_S3_RESUME) && !EFI_ERROR (PchPwrmBaseGet (&Pwrm)) && (Pwrm != 0)) {
    MmioWrite16 (Pwrm + PWRM_PM_CONFIG, (UINT16)(MmioRead16 (Pwrm + PWRM_PM_CONFIG) | BIT8));
  }
  Watchdog->ReloadAndStart (60);
  Watchdog->AllowKnownReset ();
  PeiServices = GetPeiServicesTablePointer ();
  (*PeiServices)->ResetSystem2 (EfiResetWarm, EFI_SUCCESS, 0, NULL);
  CpuDeadLoop ();
  return EFI_SUCCESS;
}
