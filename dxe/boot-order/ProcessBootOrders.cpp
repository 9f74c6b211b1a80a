/** @file  ProcessBootOrders, the worker the sync trigger starts: on a fast boot it re-posts the saved
           boot-order texts and disk maps; on a full boot it adds the driver's strings, repairs both
           lists and arms the Setup page triggers. Owns mBootSequenceHiiHandle. **/
#include "BootSequenceInternal.h"
#include <SettingText.h>
#include <DiskMapSmm.h>
#include "BootSequenceStrings.h"

EFI_HII_HANDLE  mBootSequenceHiiHandle;

// Posts the saved text of Name as SettingId when it exists.
STATIC VOID
RepostSavedText (
  IN CONST CHAR16  *Name,
  IN UINT32        SettingId
  )
{
  VOID  *Text = NULL;

  // GetVariableAlloc leaves 4 zero bytes after the data, so the text is always terminated.
  if (!EFI_ERROR (GetVariableAlloc (Name, &gQzVendorVariableGuid, &Text, NULL))) {
    PublishSettingText (SettingId, (CHAR16 *)Text);
  }
  FreePoolAndNull (&Text);
}

// Sends the saved disk map Name to SMM as Kind; a stored map that is not a terminated UCS-2 text
// (the variable is OS-writable) is not sent.
STATIC VOID
ResendSavedDiskMap (
  IN CONST CHAR16  *Name,
  IN UINTN         Kind
  )
{
  VOID   *Map = NULL;
  UINTN  Size = 0;

  if (EFI_ERROR (GetVariableAlloc (Name, &gQzVendorVariableGuid, &Map, &Size))) {
    return;
  }
  if (IsTerminatedText (Map, Size)) {
    SendDiskMapToSmm ((CONST CHAR16 *)Map, Size, Kind);
  } else {
    LOG_WARN ("%s is not a terminated text (%u bytes): not sent\n", Name, (UINT32)Size);
  }
  FreePoolAndNull (&Map);
}

STATIC VOID
RunFastPath (
  VOID
  )
{
  VOID  *Marker;

  RepostSavedText (UEFI_STRING_MARSHAL_VARIABLE, UEFI_BOOT_ORDER_SETTING_ID);
  if (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gLegacySupportMarkerProtocolGuid, NULL, &Marker))) {
    RepostSavedText (LEGACY_STRING_MARSHAL_VARIABLE, LEGACY_BOOT_ORDER_SETTING_ID);
  }
  ResendSavedDiskMap (LEGACY_DISK_MAP_VARIABLE, DISK_MAP_KIND_LEGACY);
  ResendSavedDiskMap (UEFI_DISK_MAP_VARIABLE, DISK_MAP_KIND_UEFI);
  SignalProtocolGuid (&gUefiBootOrderReadySignalGuid);
  SignalProtocolGuid (&gLegacyBootOrderReadySignalGuid);
}

// The page triggers of one list: Build and Refresh run when the platform installs them.
STATIC VOID
ArmPageTriggers (
  IN EFI_EVENT_NOTIFY  Build,
  IN EFI_EVENT_NOTIFY  Refresh
  )
{
  EFI_STATUS  Status;

  Status = AddProtocolNotify (&gBootOrderPageBuildTriggerProtocolGuid, TPL_CALLBACK, Build, NULL, NULL);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("page-build trigger not armed: %r\n", Status);
  }
  Status = AddProtocolNotify (&gBootOrderPageRefreshTriggerProtocolGuid, TPL_CALLBACK, Refresh, NULL, NULL);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("page-refresh trigger not armed: %r\n", Status);
  }
}

STATIC VOID
RunFullPath (
  VOID
  )
{
  EFI_STATUS  Status;

  if ((mBootSequenceHiiHandle == NULL) && (gHiiDatabase != NULL)) {
    Status = gHiiDatabase->NewPackageList (gHiiDatabase, (CONST EFI_HII_PACKAGE_LIST_HEADER *)gBootSequenceHiiPackageList,
                                           NULL, &mBootSequenceHiiHandle);
    if (EFI_ERROR (Status)) {
      LOG_ERROR ("string package not added: %r\n", Status);
      mBootSequenceHiiHandle = NULL;
    }
  }

  UpdateUefiBootOrder ();
  ArmPageTriggers (BuildUefiBootOrderPage, RefreshUefiBootOrderPageNotify);
  UpdateLegacyBootOrder ();
  ArmPageTriggers (BuildLegacyBootOrderPage, RefreshLegacyBootOrderPageNotify);
}

/**
  Protocol notify of the sync trigger, also called directly (neither argument is used): the fast
  path when IsFastBoot holds, else the full path.
**/
VOID
EFIAPI
ProcessBootOrders (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  if (IsFastBoot ()) {
    RunFastPath ();
  } else {
    RunFullPath ();
  }
}
