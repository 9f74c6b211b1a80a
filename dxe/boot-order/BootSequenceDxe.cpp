/** @file  Entry point of BootSequenceDxe: registers the boot-order questions, checks the boot lists,
           applies a pending re-ordering on a fast boot, arms ProcessBootOrders on the sync
           trigger and publishes the variable list and the name filter. **/
#include "BootSequenceInternal.h"

// Registers the two boot-order questions; only when both registrations succeeded does the
// boot-device class protocol get its entry call.
STATIC VOID
RegisterBootOrderQuestions (
  VOID
  )
{
  SETUP_QUESTION_DISPATCH_PROTOCOL  *Dispatch;
  BOOT_DEVICE_CLASS_PROTOCOL        *Classes;
  EFI_STATUS                        Status;

  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gSetupQuestionDispatchProtocolGuid, NULL, (VOID **)&Dispatch))) {
    return;
  }
  Status = Dispatch->RegisterQuestionHandler (LEGACY_BOOT_ORDER_QUESTION_ID, OnLegacyBootOrderQuestion);
  if (!EFI_ERROR (Status)) {
    Status = Dispatch->RegisterQuestionHandler (UEFI_BOOT_ORDER_QUESTION_ID, OnUefiBootOrderQuestion);
  }
  if (EFI_ERROR (Status)) {
    LOG_WARN ("boot-order questions not registered: %r\n", Status);
    return;
  }

  if (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gBootDeviceClassProtocolGuid, NULL, (VOID **)&Classes)) &&
      (Classes->Initialize != NULL))
  {
    // What the platform answers changes nothing here.
    Classes->Initialize (Classes);
  }
}

/**
  The module entry, run after RunLibraryConstructors. A fast boot with a pending UEFI re-ordering
  resets the system cold and does not return.

  @retval EFI_SUCCESS  always: no failure stops the driver.
**/
EFI_STATUS
EFIAPI
BootSequenceDxeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  VOID        *Trigger;
  EFI_STATUS  Status;

  RegisterBootOrderQuestions ();
  CheckBootListConsistency ();

  // On a fast boot nothing else would bring BootOrder into the new order.
  if (IsFastBoot () && ApplyPendingUefiReorder ()) {
    gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
  }

  if (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gBootOrderSyncTriggerProtocolGuid, NULL, &Trigger))) {
    ProcessBootOrders (NULL, NULL);
  } else {
    Status = AddProtocolNotify (&gBootOrderSyncTriggerProtocolGuid, TPL_CALLBACK, ProcessBootOrders, NULL, NULL);
    if (EFI_ERROR (Status)) {
      LOG_ERROR ("sync trigger not armed: %r\n", Status);
    }
  }

  Status = InstallVariableListProtocol ();
  if (EFI_ERROR (Status)) {
    LOG_INFO ("variable list not installed: %r\n", Status);
  }
  Status = InstallNameFilterProtocol ();
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("name filter not installed: %r\n", Status);
  }
  return EFI_SUCCESS;
}
