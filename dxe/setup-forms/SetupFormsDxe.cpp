/** @file  Entry point of SetupFormsDxe: registers the four form sets over one string package,
           publishes the form-set and setting-string services, builds `PlatformSupport` and the
           volatile flag variables, and arms the System Information fill and the EndOfDxe refresh. **/
#include "SetupFormsInternal.h"
#include <ImageEntry.h>
#include <BootExecution.h>
#include <Guid/EventGroup.h>
#include <InfoPublishTrigger.h>
#include <SetupStrings.h>

// Entry fills four zeroed records, one per form set, then installs protocol interfaces whose
// addresses lie inside them, so the records, their device paths and this image must stay in memory
// after entry returns. The lookups serve other code from that state: a ConfigAccess pointer or a
// GUID is matched against the records, while a setting id goes through the string table. Platform
// data reaches the PlatformSupport variable in two passes, a full build during entry and a
// two-byte refresh at EndOfDxe that only updates a variable the first pass has left behind.
SETUP_FORMS_PRIVATE_DATA          *mSetupPrivate;
// Stays NULL until entry adds the string-only list, and after a failed add; GetSettingStringId
// then answers EFI_NOT_FOUND for the rows that need it.
EFI_HII_HANDLE                    mSetupStringHandle;
// Filled by the first successful lookup in ReadPlatformData and reused by later calls.
PLATFORM_DATA_PROTOCOL            *mPlatformData;

// Registration order.
CONST SETUP_FORM_SET_ROW  mSetupFormSets[SETUP_FORM_SET_ROWS] = {
  { &gSetupUefiDriversFormSetGuid, SetupFormSetUefiDrivers },
  { &gSetupAdvancedFormSetGuid,    SetupFormSetAdvanced },
  { &gSetupSecurityFormSetGuid,    SetupFormSetSecurity },
  { &gSetupMainFormSetGuid,        SetupFormSetMain }
};

// Installed by address, as is the lookup table below, so both constants must remain valid for as
// long as the service handle exists.
CONST SETUP_FORM_SET_PROTOCOL  mSetupFormSetProtocol = {
  GetFormSetHiiHandle,
  0xFFFF,   // end label of the Boot Options form
  2,        // Boot Options form
  3, 8,     // legacy list: start label, QZ_LegacyBootOrder var store
  4, 9      // UEFI list: start label, QZ_UefiBootOrder var store
};

CONST SETTING_STRING_LOOKUP_PROTOCOL  mSettingStringLookup = { GetSettingStringId };

// Node lengths are little-endian byte pairs: the vendor node is 20 bytes (4 of header, 16 of GUID)
// and the end node 4, which gives the 24 bytes the header asserts. The zero GUID is a placeholder
// that RegisterFormSet overwrites in each copy, since two handles may not carry the same device
// path.
STATIC CONST SETUP_VENDOR_DEVICE_PATH  mSetupDevicePathTemplate = {
  { { HARDWARE_DEVICE_PATH, HW_VENDOR_DP, { (UINT8)sizeof (VENDOR_DEVICE_PATH), 0 } }, { 0 } },
  { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, { 4, 0 } }
};

// The device paths live as long as their handles; one per record.
SETUP_VENDOR_DEVICE_PATH  *mSetupDevicePaths;

// The result is a position in gSetupFormSetGuids, not a row of mSetupFormSets: the registration
// order is separate, and each row there carries its own catalogue index. Compare the result with
// SetupFormSetCount before indexing with it; a NULL GUID gives that value too.
SETUP_FORM_SET_INDEX
SetupFormSetIndexOf (
  IN CONST EFI_GUID  *FormSetGuid
  )
{
  UINTN  Index;

  if (FormSetGuid != NULL) {
    for (Index = 0; Index < SetupFormSetCount; Index++) {
      if (CompareGuid (FormSetGuid, &gSetupFormSetGuids[Index])) {
        return (SETUP_FORM_SET_INDEX)Index;
      }
    }
  }
  return SetupFormSetCount;
}

SETUP_FORMS_PRIVATE_DATA *
SetupPrivateFromAccess (
  IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This
  )
{
  UINTN  Index;

  if ((This == NULL) || (mSetupPrivate == NULL)) {
    return NULL;
  }
  // Only the four records' own interfaces: This is never dereferenced before it is known.
  for (Index = 0; Index < SETUP_FORM_SET_ROWS; Index++) {
    // The address test comes first and short-circuits, so the signature is read only from our own
    // block. A record that registration never reached still has a zero signature and does not
    // match.
    if ((This == &mSetupPrivate[Index].ConfigAccess) &&
        (mSetupPrivate[Index].Signature == SETUP_FORMS_PRIVATE_SIGNATURE))
    {
      return &mSetupPrivate[Index];
    }
  }
  return NULL;
}

// Searches the records, not the HII database, so only this driver's own lists are found. NULL also
// comes back for a form set whose package list was not added.
EFI_HII_HANDLE
EFIAPI
GetFormSetHiiHandle (
  IN CONST EFI_GUID  *FormSetGuid
  )
{
  UINTN  Index;

  if ((FormSetGuid == NULL) || (mSetupPrivate == NULL)) {
    return NULL;
  }
  for (Index = 0; Index < SETUP_FORM_SET_ROWS; Index++) {
    if (CompareGuid (&mSetupPrivate[Index].FormSetGuid, FormSetGuid)) {
      return mSetupPrivate[Index].HiiHandle;
    }
  }
  return NULL;
}

// Translates a setting id into a string id plus the package list to read it from. Both outputs are
// written only on EFI_SUCCESS. Ids above 128 are EFI_INVALID_PARAMETER, while an id within range
// that has no table row is EFI_NOT_FOUND.
EFI_STATUS
EFIAPI
GetSettingStringId (
  IN  UINT32         SettingId,
  OUT EFI_HII_HANDLE *HiiHandle,
  OUT EFI_STRING_ID  *StringId
  )
{
  EFI_HII_HANDLE  *Handles;
  UINTN           Row;

  if ((SettingId > SETTING_ID_HIGHEST) || (HiiHandle == NULL) || (StringId == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  for (Row = 0; Row < SETTING_STRING_COUNT; Row++) {
    if (mSettingStringTable[Row].SettingId == SettingId) {
      break;
    }
  }
  if (Row == SETTING_STRING_COUNT) {
    return EFI_NOT_FOUND;
  }

  // A row without a form set is this driver's string-only list: asking the database for "any
  // list" would hand back whichever driver registered first, and the text would land in its
  // strings.
  if (mSettingStringTable[Row].FormSetGuid == NULL) {
    if (mSetupStringHandle == NULL) {
      return EFI_NOT_FOUND;
    }
    *HiiHandle = mSetupStringHandle;
    *StringId  = mSettingStringTable[Row].StringId;
    return EFI_SUCCESS;
  }

  // Here the list is looked up in the HII database by GUID, so the answer depends on what is
  // registered at the time of the call. The returned array is a pool allocation that ends with a
  // NULL handle; the first entry is taken and the array freed.
  Handles = HiiGetHiiHandles (mSettingStringTable[Row].FormSetGuid);
  if ((Handles == NULL) || (Handles[0] == NULL)) {
    FreePool (Handles);
    return EFI_NOT_FOUND;
  }
  *HiiHandle = Handles[0];
  *StringId  = mSettingStringTable[Row].StringId;
  FreePool (Handles);
  return EFI_SUCCESS;
}

// Buffer is scratch space owned by the caller and must hold at least Size bytes; its previous
// content is lost when the variable is rewritten.
VOID
ResetVolatileSetupVariable (
  IN CONST CHAR16  *Name,
  IN VOID          *Buffer,
  IN UINTN         Size
  )
{
  UINTN       DataSize = 0;
  EFI_STATUS  Status;

  // The zero DataSize makes this a probe: an existing variable with data yields
  // EFI_BUFFER_TOO_SMALL and an absent one EFI_NOT_FOUND. Neither is EFI_SUCCESS, so both cases go
  // on to write Size zero bytes.
  Status = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)&gQzVendorVariableGuid, NULL, &DataSize, Buffer);
  if (Status != EFI_SUCCESS) {
    ZeroMem (Buffer, Size);
    Status = gRT->SetVariable ((CHAR16 *)Name, (EFI_GUID *)&gQzVendorVariableGuid, SETUP_FLAG_VARIABLE_ATTRIBUTES,
                               Size, Buffer);
    if (EFI_ERROR (Status)) {
      LOG_WARN ("%s not reset: %r\n", Name, Status);
    }
  }
}

// Looks the protocol up on demand, so a call made before the protocol is installed fails without
// preventing a later one from succeeding. Both callers pass a buffer of PLATFORM_DATA_BUFFER_SIZE
// bytes.
EFI_STATUS
ReadPlatformData (
  OUT VOID  *Buffer
  )
{
  if (mPlatformData == NULL) {
    if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gPlatformDataProtocolGuid, NULL, (VOID **)&mPlatformData)) ||
        (mPlatformData == NULL) || (mPlatformData->ReadPlatformData == NULL))
    {
      // An instance without the read function must not stay cached, or the next call would skip
      // the lookup and jump through a NULL pointer.
      mPlatformData = NULL;
      return EFI_NOT_FOUND;
    }
  }
  return mPlatformData->ReadPlatformData (Buffer);
}

// Each output byte has an entry in gPlatformSupportSourceMap: a value below
// PLATFORM_DATA_BUFFER_SIZE is an offset into the platform data, the jumper marker asks for the
// live jumper state, and anything else leaves the byte 0. If the platform data cannot be read, all
// bytes stay 0, the jumper byte included.
VOID
BuildPlatformSupportVariable (
  VOID
  )
{
  UINT8       Data[PLATFORM_DATA_BUFFER_SIZE];
  UINT8       Support[PLATFORM_SUPPORT_SIZE];
  UINT8       Jumper[2];
  UINTN       Index;
  EFI_STATUS  Status;

  ZeroMem (Support, sizeof (Support));
  ZeroMem (Data, sizeof (Data));
  if (!EFI_ERROR (ReadPlatformData (Data))) {
    for (Index = 0; Index < PLATFORM_SUPPORT_SIZE; Index++) {
      if (gPlatformSupportSourceMap[Index] < PLATFORM_DATA_BUFFER_SIZE) {
        Support[Index] = Data[gPlatformSupportSourceMap[Index]];
      } else if (gPlatformSupportSourceMap[Index] == PLATFORM_SUPPORT_FROM_JUMPER) {
        // Byte 0 carries the request and byte 1 the answer; clearing byte 1 first means an
        // unanswered query reads as 0.
        Jumper[0] = PASSWORD_JUMPER_PRESENT;
        Jumper[1] = 0;
        QueryPasswordJumper (Jumper);
        Support[Index] = Jumper[1];
      }
    }
  }
  // Written even when everything is zero, because the EndOfDxe refresh needs an existing variable
  // of exactly this size.
  Status = gRT->SetVariable ((CHAR16 *)PLATFORM_SUPPORT_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid,
                             SETUP_FLAG_VARIABLE_ATTRIBUTES, sizeof (Support), Support);
  if (EFI_ERROR (Status)) {
    LOG_WARN ("PlatformSupport not written: %r\n", Status);
  }
}

// Re-reads the platform data and replaces just the USB storage and CD-ROM bytes; the rest, such as
// the jumper byte, keeps the value from entry. Nothing is written if the variable is missing, has
// another size, or the platform data cannot be read.
VOID
EFIAPI
OnEndOfDxeRefreshPlatformSupport (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  UINT8   *Support = NULL;
  UINTN   Size     = 0;
  UINT8   Data[PLATFORM_DATA_BUFFER_SIZE];

  if (!EFI_ERROR (GetVariableAlloc (PLATFORM_SUPPORT_VARIABLE_NAME, &gQzVendorVariableGuid, (VOID **)&Support, &Size)) &&
      (Size == PLATFORM_SUPPORT_SIZE) && !EFI_ERROR (ReadPlatformData (Data)))
  {
    Support[PLATFORM_SUPPORT_HIDE_USB_STORAGE] = Data[gPlatformSupportSourceMap[PLATFORM_SUPPORT_HIDE_USB_STORAGE]];
    Support[PLATFORM_SUPPORT_CDROM_BOOT]       = Data[gPlatformSupportSourceMap[PLATFORM_SUPPORT_CDROM_BOOT]];
    gRT->SetVariable ((CHAR16 *)PLATFORM_SUPPORT_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid,
                      SETUP_FLAG_VARIABLE_ATTRIBUTES, PLATFORM_SUPPORT_SIZE, Support);
  }
  FreePool (Support);
  // Makes the refresh one-shot. Entry keeps no copy of the event, so it is closed here through the
  // handler's own argument.
  gBS->CloseEvent (Event);
}

// The three flag variables the IFR conditions read; rebuilt at every boot.
STATIC VOID
WriteFlagVariables (
  VOID
  )
{
  UINT8   Misc[SETUP_MISC_MEM_FLAGS_SIZE];
  UINT8   Mem[SETUP_MEM_FLAGS_SIZE];
  UINT8   Security[SECURITY_MEM_FLAGS_SIZE];
  UINT8   *Hdd = NULL;
  UINTN   Size = 0;

  ZeroMem (Misc, sizeof (Misc));
  ZeroMem (Mem, sizeof (Mem));
  ZeroMem (Security, sizeof (Security));
  // Only byte 0 of HddOptions counts, whatever its size.
  if (!EFI_ERROR (GetVariableAlloc (HDD_OPTIONS_VARIABLE_NAME, &gQzVendorVariableGuid, (VOID **)&Hdd, &Size)) && (Size > 0)) {
    // The flag arrays are plain bytes addressed by structure offset. The comparison stores 1 for
    // RAID and 0 for any other mode; a missing or empty HddOptions leaves the 0 from ZeroMem.
    Mem[OFFSET_OF (SETUP_MEM_FLAGS, ConfigureRaid)] = (UINT8)(Hdd[0] == HDD_OPTIONS_RAID);
  }
  FreePool (Hdd);
  Security[OFFSET_OF (SECURITY_MEM_FLAGS, PlatformMode)]           = (UINT8)QueryPlatformMode ();
  Security[OFFSET_OF (SECURITY_MEM_FLAGS, SecureBootKeysEditable)] = 1;

  gRT->SetVariable ((CHAR16 *)SETUP_MISC_MEM_FLAGS_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid,
                    SETUP_FLAG_VARIABLE_ATTRIBUTES, sizeof (Misc), Misc);
  gRT->SetVariable ((CHAR16 *)SETUP_MEM_FLAGS_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid,
                    SETUP_FLAG_VARIABLE_ATTRIBUTES, sizeof (Mem), Mem);
  gRT->SetVariable ((CHAR16 *)SECURITY_MEM_FLAGS_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid,
                    SETUP_FLAG_VARIABLE_ATTRIBUTES, sizeof (Security), Security);
}

// Installs one form set and adds its package list; the record keeps what succeeded.
STATIC EFI_STATUS
RegisterFormSet (
  IN UINTN  Row
  )
{
  SETUP_FORMS_PRIVATE_DATA  *Private = &mSetupPrivate[Row];
  SETUP_VENDOR_DEVICE_PATH  *Path    = &mSetupDevicePaths[Row];
  CONST UINT8               *Ifr     = gSetupFormSetIfr[mSetupFormSets[Row].Index];
  EFI_STATUS                Status;

  CopyMem (Path, &mSetupDevicePathTemplate, sizeof (*Path));
  CopyGuid (&Path->Vendor.Guid, mSetupFormSets[Row].FormSetGuid);
  // The record is completed before the install below, since the interface can be found and called
  // as soon as it is on a handle.
  Private->Signature                  = SETUP_FORMS_PRIVATE_SIGNATURE;
  Private->ConfigAccess.ExtractConfig = ExtractConfig;
  Private->ConfigAccess.RouteConfig   = RouteConfig;
  Private->ConfigAccess.Callback      = Callback;
  CopyGuid (&Private->FormSetGuid, mSetupFormSets[Row].FormSetGuid);

  // DriverHandle is still NULL from the zeroed allocation, so the call creates a fresh handle for
  // each form set.
  Status = gBS->InstallMultipleProtocolInterfaces (&Private->DriverHandle, &gEfiDevicePathProtocolGuid, Path,
                                                   &gEfiHiiConfigAccessProtocolGuid, &Private->ConfigAccess, NULL);
  if (EFI_ERROR (Status)) {
    // Entry reads a non-NULL DriverHandle as "something is installed", so a failed install has to
    // leave it NULL. If only the package list fails, the handle stays set and the interfaces
    // remain installed.
    Private->DriverHandle = NULL;
    return Status;
  }
  Private->HiiHandle = (Ifr != NULL) ?
    HiiAddPackages (mSetupFormSets[Row].FormSetGuid, Private->DriverHandle, gSetupStringsHiiPackages, Ifr, NULL) :
    HiiAddPackages (mSetupFormSets[Row].FormSetGuid, Private->DriverHandle, gSetupStringsHiiPackages, NULL);
  return (Private->HiiHandle == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

/**
  The module entry.

  A driver whose entry fails is unloaded, and everything it installed would point into freed
  memory; so once anything is installed the entry reports EFI_SUCCESS and stays resident in a
  reduced state (the failed step is logged). Only a failure before the first install is returned.
**/
EFI_STATUS
EFIAPI
SetupFormsDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HANDLE  ServiceHandle = NULL;
  EFI_EVENT   EndOfDxe;
  EFI_STATUS  Status;
  EFI_STATUS  FormSetStatus = EFI_SUCCESS;
  BOOLEAN     Installed     = FALSE;
  UINTN       Row;
  UINT8       Scratch[4];

  mSetupPrivate     = (SETUP_FORMS_PRIVATE_DATA *)AllocateZeroPool (SETUP_FORM_SET_ROWS * sizeof (SETUP_FORMS_PRIVATE_DATA));
  mSetupDevicePaths = (SETUP_VENDOR_DEVICE_PATH *)AllocateZeroPool (SETUP_FORM_SET_ROWS * sizeof (SETUP_VENDOR_DEVICE_PATH));
  if ((mSetupPrivate == NULL) || (mSetupDevicePaths == NULL)) {
    FreePoolAndNull ((VOID **)&mSetupPrivate);
    FreePoolAndNull ((VOID **)&mSetupDevicePaths);
    return EFI_OUT_OF_RESOURCES;
  }

  for (Row = 0; Row < SETUP_FORM_SET_ROWS; Row++) {
    FormSetStatus = RegisterFormSet (Row);
    // Evaluated before the error check so that a half-registered row counts. If row 2 installs its
    // protocols but gets no package list, rows 0 and 1 keep working, row 3 is never tried, and
    // entry still returns EFI_SUCCESS.
    Installed     = (BOOLEAN)(Installed || (mSetupPrivate[Row].DriverHandle != NULL));
    if (EFI_ERROR (FormSetStatus)) {
      LOG_ERROR ("form set %g not registered: %r\n", mSetupFormSets[Row].FormSetGuid, FormSetStatus);
      break;
    }
  }

  // Added without a driver handle, as no form or ConfigAccess belongs to it. Its own GUID keeps it
  // apart from the form sets' lists, which carry the same strings.
  mSetupStringHandle = HiiAddPackages (&gSetupStringPackageGuid, NULL, gSetupStringsHiiPackages, NULL);
  if (mSetupStringHandle == NULL) {
    LOG_ERROR ("string-only package list not added\n");
  }

  Status = gBS->InstallMultipleProtocolInterfaces (&ServiceHandle, &gSetupFormSetProtocolGuid, (VOID *)&mSetupFormSetProtocol,
                                                   &gSettingStringLookupProtocolGuid, (VOID *)&mSettingStringLookup, NULL);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("form-set services not installed: %r\n", Status);
  } else {
    Installed = TRUE;
  }

  // Runs even after a failed form set, and before the refresh is armed, which relies on the
  // variable built here.
  BuildPlatformSupportVariable ();
  WriteFlagVariables ();
  ResetVolatileSetupVariable (MUD_AND_SYS_IDS_DISPLAY_VARIABLE_NAME, Scratch, MUD_AND_SYS_IDS_DISPLAY_SIZE);
  ResetVolatileSetupVariable (RESTORE_APPLY_DISPLAY_VARIABLE_NAME, Scratch, RESTORE_APPLY_DISPLAY_SIZE);
  ResetVolatileSetupVariable (PW_DISPLAY_VARIABLE_NAME, Scratch, PW_DISPLAY_SIZE);
  ResetVolatileSetupVariable (CORVELL_DISPLAY_VARIABLE_NAME, Scratch, CORVELL_DISPLAY_SIZE);

  if (EFI_ERROR (FormSetStatus)) {
    // System Information and the EndOfDxe refresh are not armed without all four form sets.
    return Installed ? EFI_SUCCESS : FormSetStatus;
  }

  // The record block is passed as the notification context, another reason it is not freed once
  // all form sets are registered.
  Status = AddProtocolNotify (&gInfoPublishTriggerProtocolGuid, TPL_CALLBACK, FillSystemInformation, mSetupPrivate, NULL);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("System Information fill not armed: %r\n", Status);
  }
  Status = gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEndOfDxeRefreshPlatformSupport, NULL,
                               &gEfiEndOfDxeEventGroupGuid, &EndOfDxe);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("EndOfDxe refresh not armed: %r\n", Status);
  }
  return EFI_SUCCESS;
}
