/** @file  Resets of the platform and the PPIs that offer them: EFI_PEI_RESET2_PPI and
           CHIPSET_RESET_PPI (descriptors and interfaces in PEI pool), the reset-notify callbacks
           run before every reset, power-off through the ACPI PM1 registers, the global reset
           through the PMC, and the reset that applies changed processor straps. Owns no state. **/
#include "SiliconInitPeiInternal.h"
#include "AcpiRegisters.h"
#include <BaseMemoryLib.h>
#include <DebugLog.h>
#include <GuidLib.h>
#include <MeDramInitDoneSentPpi.h>
#include <Ppi/Reset2.h>
#include <ResetPpis.h>

#define RESET_CONTROL_PORT        0xCF9
#define RESET_CONTROL_COLD        0x0E   // full reset, power cycle
#define RESET_CONTROL_WARM        0x06   // CPU and PCH reset, power kept
#define PMC_REG_ETR3              0xAC
#define PMC_ETR3_CF9_GLOBAL_RESET BIT20

STATIC VOID EFIAPI ResetSystem (IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus, IN UINTN DataSize,
                                IN VOID *ResetData OPTIONAL);
STATIC EFI_STATUS EFIAPI ChipsetResetByType (IN CONST CHIPSET_RESET_PPI *This, IN UINT32 ResetType);

/**
  Calls every installed RESET_NOTIFY_PPI instance once, in installation order, with ResetType.

  @retval EFI_SUCCESS  always (the callbacks' results are not read).
**/
EFI_STATUS
NotifyResetCallbacks (
  IN UINT32  ResetType
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  RESET_NOTIFY_PPI        *Notify;

  PeiServices = GetPeiServicesTablePointer ();
  for (UINTN Instance = 0;
       (*PeiServices)->LocatePpi (PeiServices, &gResetNotifyPpiGuid, Instance, NULL, (VOID **)&Notify) == EFI_SUCCESS;
       Instance++) {
    if ((Notify != NULL) && (Notify->ResetNotify != NULL)) {
      Notify->ResetNotify (ResetType);
    }
  }
  return EFI_SUCCESS;
}

STATIC
VOID
ResetThroughCf9 (
  IN UINT32  ResetType,
  IN UINT8   Value
  )
{
  NotifyResetCallbacks (ResetType);
  IoWrite8 (RESET_CONTROL_PORT, Value);
}

/**
  Enters S5: runs the reset callbacks, disables the top GPE0 enables, clears the power-button
  status, then sets the S5 sleep type and sleep enable in PM1_CNT.

  @retval EFI_SUCCESS    the sleep request was written (the platform powers off).
  @retval EFI_NOT_READY  no ACPI I/O base; nothing was done, no callback ran.
**/
EFI_STATUS
PowerOffSystem (
  VOID
  )
{
  UINT16                AcpiBase;
  PM1_CONTROL_REGISTER  Control;
  PM1_CONTROL_REGISTER  Sleep;

  if (!GetAcpiIoBase (&AcpiBase)) {
    return EFI_NOT_READY;
  }
  NotifyResetCallbacks (CHIPSET_RESET_POWER_OFF);
  IoWrite32 (AcpiBase + R_ACPI_IO_GPE0_EN_127_96, 0);
  IoWrite16 (AcpiBase + R_ACPI_IO_PM1_STS, 0x0100);

  Control.Raw              = IoRead32 (AcpiBase + R_ACPI_IO_PM1_CNT);
  Sleep.Raw                = Control.Raw;
  Sleep.Bits.SleepEnable   = 0;
  Sleep.Bits.SleepType     = PM1_SLEEP_TYPE_S5;
  IoWrite32 (AcpiBase + R_ACPI_IO_PM1_CNT, Sleep.Raw);
  Control.Bits.SleepType   = PM1_SLEEP_TYPE_S5;
  Control.Bits.SleepEnable = 1;
  IoWrite32 (AcpiBase + R_ACPI_IO_PM1_CNT, Control.Raw);
  return EFI_SUCCESS;
}

/**
  Global reset (PCH and ME): runs the reset callbacks, arms the CF9 global reset in the PMC,
  asks the ME first when the DRAM-init-done message has been sent to it, then resets.

  @retval EFI_SUCCESS  the reset was written.
**/
EFI_STATUS
PerformGlobalReset (
  VOID
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  VOID                    *Signal;

  NotifyResetCallbacks (CHIPSET_RESET_GLOBAL);
  PciWrite32 (PCI_LIB_ADDRESS (0, 31, 2, PMC_REG_ETR3),
              PciRead32 (PCI_LIB_ADDRESS (0, 31, 2, PMC_REG_ETR3)) | PMC_ETR3_CF9_GLOBAL_RESET);

  PeiServices = GetPeiServicesTablePointer ();
  if ((*PeiServices)->LocatePpi (PeiServices, &gMeDramInitDoneSentPpiGuid, 0, NULL, &Signal) == EFI_SUCCESS) {
    // The reset goes ahead whatever the ME answers.
    SendMeGlobalResetRequest ();
  }
  IoWrite8 (RESET_CONTROL_PORT, RESET_CONTROL_COLD);
  return EFI_SUCCESS;
}

/** TRUE when reset data ends in the global-reset GUID (the data before it is not checked). **/
STATIC
BOOLEAN
IsGlobalResetData (
  IN UINTN       DataSize,
  IN CONST VOID  *ResetData
  )
{
  if ((ResetData == NULL) || (DataSize < sizeof (EFI_GUID))) {
    return FALSE;
  }
  return (BOOLEAN)(CompareMem ((CONST UINT8 *)ResetData + DataSize - sizeof (EFI_GUID), &gChipsetGlobalResetGuid,
                               sizeof (EFI_GUID)) == 0);
}

/**
  EFI_PEI_RESET2_PPI member. Cold and warm reset through 0xCF9, shutdown through PowerOffSystem,
  platform-specific only as a global reset (reset data ending in gChipsetGlobalResetGuid). Any
  other request returns without a reset.
**/
STATIC
VOID
EFIAPI
ResetSystem (
  IN EFI_RESET_TYPE  ResetType,
  IN EFI_STATUS      ResetStatus,
  IN UINTN           DataSize,
  IN VOID            *ResetData OPTIONAL
  )
{
  switch (ResetType) {
    case EfiResetCold:
      ResetThroughCf9 (CHIPSET_RESET_COLD, RESET_CONTROL_COLD);
      break;
    case EfiResetWarm:
      ResetThroughCf9 (CHIPSET_RESET_WARM, RESET_CONTROL_WARM);
      break;
    case EfiResetShutdown:
      PowerOffSystem ();
      break;
    case EfiResetPlatformSpecific:
      if (IsGlobalResetData (DataSize, ResetData)) {
        PerformGlobalReset ();
      }
      break;
    default:
      break;
  }
}

/**
  CHIPSET_RESET_PPI member.

  @retval EFI_SUCCESS            the reset was written (0 cold, 1 warm, 2 power off, 4 global).
  @retval EFI_NOT_READY          power off without an ACPI I/O base; nothing was done.
  @retval EFI_INVALID_PARAMETER  any other type (3 included: it needs reset data); no callback ran.
**/
STATIC
EFI_STATUS
EFIAPI
ChipsetResetByType (
  IN CONST CHIPSET_RESET_PPI  *This,
  IN UINT32                   ResetType
  )
{
  GLOBAL_RESET_DATA  Data;

  switch (ResetType) {
    case CHIPSET_RESET_COLD:
      ResetThroughCf9 (CHIPSET_RESET_COLD, RESET_CONTROL_COLD);
      return EFI_SUCCESS;
    case CHIPSET_RESET_WARM:
      ResetThroughCf9 (CHIPSET_RESET_WARM, RESET_CONTROL_WARM);
      return EFI_SUCCESS;
    case CHIPSET_RESET_POWER_OFF:
      return PowerOffSystem ();
    case CHIPSET_RESET_GLOBAL:
      SetMem (&Data, sizeof (Data), 0);
      CopyMem (Data.Description, u"PCH_RESET", sizeof (u"PCH_RESET"));
      CopyGuid (&Data.Guid, &gChipsetGlobalResetGuid);
      return IsGlobalResetData (sizeof (Data), &Data) ? PerformGlobalReset () : EFI_DEVICE_ERROR;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

/**
  Resets to apply changed processor straps through the PEI service ResetSystem2: type 1 warm,
  type 3 cold.

  @retval EFI_UNSUPPORTED   any other type.
  @retval EFI_DEVICE_ERROR  the reset service returned (no reset PPI could perform it).
**/
EFI_STATUS
ResetForConfigChange (
  IN UINT32  Type
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;

  PeiServices = GetPeiServicesTablePointer ();
  switch (Type) {
    case CONFIG_CHANGE_RESET_WARM:
      (*PeiServices)->ResetSystem2 (EfiResetWarm, EFI_SUCCESS, 0, NULL);
      return EFI_DEVICE_ERROR;
    case CONFIG_CHANGE_RESET_COLD:
      (*PeiServices)->ResetSystem2 (EfiResetCold, EFI_SUCCESS, 0, NULL);
      return EFI_DEVICE_ERROR;
    default:
      return EFI_UNSUPPORTED;
  }
}

/** Allocates a PPI descriptor and an interface of InterfaceSize bytes from pool. **/
STATIC
EFI_STATUS
AllocatePooledPpi (
  IN  CONST EFI_PEI_SERVICES  **PeiServices,
  IN  CONST EFI_GUID          *Guid,
  IN  UINTN                   InterfaceSize,
  OUT EFI_PEI_PPI_DESCRIPTOR  **Descriptor,
  OUT VOID                    **Interface
  )
{
  if (EFI_ERROR ((*PeiServices)->AllocatePool (PeiServices, sizeof (EFI_PEI_PPI_DESCRIPTOR), (VOID **)Descriptor)) ||
      EFI_ERROR ((*PeiServices)->AllocatePool (PeiServices, InterfaceSize, Interface))) {
    return EFI_OUT_OF_RESOURCES;
  }
  (*Descriptor)->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  (*Descriptor)->Guid  = Guid;
  (*Descriptor)->Ppi   = *Interface;
  return EFI_SUCCESS;
}

/**
  Installs CHIPSET_RESET_PPI, then EFI_PEI_RESET2_PPI, each with a descriptor and interface in pool.

  @retval EFI_OUT_OF_RESOURCES  an allocation failed; when it was CHIPSET_RESET_PPI's,
                                EFI_PEI_RESET2_PPI is not installed either.
  @retval other                 the InstallPpi status of EFI_PEI_RESET2_PPI.
**/
EFI_STATUS
InstallResetPpis (
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_PEI_PPI_DESCRIPTOR  *Descriptor;
  CHIPSET_RESET_PPI       *ChipsetReset;
  EFI_PEI_RESET2_PPI      *Reset2;
  EFI_STATUS              Status;

  if (EFI_ERROR (AllocatePooledPpi (PeiServices, &gChipsetResetPpiGuid, sizeof (CHIPSET_RESET_PPI), &Descriptor,
                                    (VOID **)&ChipsetReset))) {
    return EFI_OUT_OF_RESOURCES;
  }
  ChipsetReset->ChipsetResetByType = ChipsetResetByType;
  Status = (*PeiServices)->InstallPpi (PeiServices, Descriptor);
  if (EFI_ERROR (Status)) {
    // EFI_PEI_RESET2_PPI does not depend on it; install it all the same.
    LOG_ERROR ("CHIPSET_RESET_PPI not installed: %r\n", Status);
  }

  if (EFI_ERROR (AllocatePooledPpi (PeiServices, &gEfiPeiReset2PpiGuid, sizeof (EFI_PEI_RESET2_PPI), &Descriptor,
                                    (VOID **)&Reset2))) {
    return EFI_OUT_OF_RESOURCES;
  }
  Reset2->ResetSystem = ResetSystem;
  return (*PeiServices)->InstallPpi (PeiServices, Descriptor);
}
