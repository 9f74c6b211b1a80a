/** @file  VARIABLE_LIST_PROTOCOL: names the two boot-order variables for a consumer outside this
           system, offered only while the platform has the feature and SMM is not locked yet.
           The installed list is boot-services pool that stays for the boot. **/
#include "BootSequenceInternal.h"
#include <PlatformFeature.h>
#include <Protocol/DxeSmmReadyToLock.h>

typedef struct {
  CONST EFI_GUID  *VendorGuid;
  CONST CHAR16    *Name;
} VARIABLE_LIST_TEMPLATE;

STATIC CONST VARIABLE_LIST_TEMPLATE  mVariableListTemplate[] = {
  { &gQzVendorVariableGuid, UEFI_BOOT_ORDER_VARIABLE },
  { &gQzVendorVariableGuid, LEGACY_BOOT_ORDER_VARIABLE },
};

// Frees a list built by BuildVariableList, whatever part of it exists.
STATIC VOID
FreeVariableList (
  IN VARIABLE_LIST  *List
  )
{
  UINTN  Index;

  if (List->Entries != NULL) {
    for (Index = 0; Index < List->Count; Index++) {
      FreePoolAndNull ((VOID **)&List->Entries[Index].VendorGuid);
      FreePoolAndNull ((VOID **)&List->Entries[Index].Name);
    }
    FreePool (List->Entries);
  }
  FreePool (List);
}

// The list from the template, every part a pool copy; NULL when any allocation failed.
STATIC VARIABLE_LIST *
BuildVariableList (
  VOID
  )
{
  VARIABLE_LIST  *List;
  UINTN          Index;
  BOOLEAN        Complete = TRUE;

  List = (VARIABLE_LIST *)AllocateZeroPool (sizeof (*List));
  if (List == NULL) {
    return NULL;
  }
  List->Count   = ARRAY_SIZE (mVariableListTemplate);
  List->Entries = (VARIABLE_LIST_ENTRY *)AllocateZeroPool (List->Count * sizeof (VARIABLE_LIST_ENTRY));
  if (List->Entries == NULL) {
    FreeVariableList (List);
    return NULL;
  }

  for (Index = 0; Index < List->Count; Index++) {
    List->Entries[Index].VendorGuid = (EFI_GUID *)AllocateCopyPool (sizeof (EFI_GUID), mVariableListTemplate[Index].VendorGuid);
    List->Entries[Index].Name       = (CHAR16 *)AllocateCopyPool (StrSize (mVariableListTemplate[Index].Name),
                                                                  mVariableListTemplate[Index].Name);
    Complete = Complete && (List->Entries[Index].VendorGuid != NULL) && (List->Entries[Index].Name != NULL);
  }

  if (!Complete) {
    FreeVariableList (List);
    return NULL;
  }
  return List;
}

/**
  Installs VARIABLE_LIST_PROTOCOL on a new handle when platform feature 2 is on and SMM is not
  locked yet.

  @retval EFI_SUCCESS           installed, or the feature is off (nothing installed).
  @retval EFI_ACCESS_DENIED     EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL is already installed.
  @retval EFI_OUT_OF_RESOURCES  a part of the list could not be allocated; nothing installed.
  @retval other                 InstallProtocolInterface's status (the list is freed).
**/
EFI_STATUS
InstallVariableListProtocol (
  VOID
  )
{
  VARIABLE_LIST  *List;
  VOID           *Lock;
  EFI_HANDLE     Handle = NULL;
  EFI_STATUS     Status;

  if ((mPlatformFeature == NULL) || (mPlatformFeature->IsFeatureEnabled == NULL) ||
      !mPlatformFeature->IsFeatureEnabled (PLATFORM_FEATURE_VARIABLE_LIST, 0, 0))
  {
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gEfiDxeSmmReadyToLockProtocolGuid, NULL, &Lock))) {
    return EFI_ACCESS_DENIED;
  }

  List = BuildVariableList ();
  if (List == NULL) {
    LOG_ERROR ("variable list: no pool, not installed\n");
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)&gVariableListProtocolGuid, EFI_NATIVE_INTERFACE, List);
  if (EFI_ERROR (Status)) {
    FreeVariableList (List);
  }
  return Status;
}
