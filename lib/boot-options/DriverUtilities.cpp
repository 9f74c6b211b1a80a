/** @file  The library constructors and the module globals they set, the platform-feature retry
           notify, protocol notifies and signals, and HII strings with the English fallback.
           Owns the globals declared in DriverUtilities.h; the legacy code behind the hooks is
           LegacyBootOptions.cpp's. **/
#include "BootOptionsInternal.h"
#include <ConfigurationTableLib.h>
#include <HiiLib.h>
#include <Guid/HobList.h>
#include <LegacyBootOptions.h>
#include <PlatformFeature.h>

// Looks up the firmware services the module uses, keeps them in globals, and wraps protocol
// notifies, protocol signals and HII string lookup. RunLibraryConstructors has to run first,
// because the other functions call through the gBS it sets. A service that is absent leaves its
// global NULL, and only mPlatformFeature is looked up again later, from RetryLocateServiceNotify.
EFI_HII_STRING_PROTOCOL          *gHiiString        = NULL;
EFI_HII_DATABASE_PROTOCOL        *gHiiDatabase      = NULL;
EFI_HII_CONFIG_ROUTING_PROTOCOL  *gHiiConfigRouting = NULL;
EFI_HII_FONT_PROTOCOL            *gHiiFont          = NULL;
EFI_HII_IMAGE_PROTOCOL           *gHiiImage         = NULL;
EFI_SMBIOS_PROTOCOL              *gSmbios           = NULL;
EFI_DXE_SERVICES                 *gDS               = NULL;
VOID                             *gHobList          = NULL;
// May be NULL at start-up and filled in later from a notify, so users need to test it at the time
// of use.
PLATFORM_FEATURE_PROTOCOL        *mPlatformFeature  = NULL;
// Both hooks stay NULL unless the variant sets LegacyHooks, so callers must check before calling.
LEGACY_BOOT_HOOK                 mLegacyBootHook    = NULL;
LEGACY_REFRESH_HOOK              mLegacyRefreshHook = NULL;

// LocateProtocol into Slot, leaving it NULL when the protocol is absent.
STATIC
VOID
LocateInto (
  IN  CONST EFI_GUID  *Protocol,
  OUT VOID            **Slot
  )
{
  if (EFI_ERROR (gBS->LocateProtocol (Protocol, NULL, Slot))) {
    *Slot = NULL;
  }
}

EFI_STATUS
EFIAPI
RunLibraryConstructors (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  // These four come first because LocateInto already calls through gBS.
  gImageHandle = ImageHandle;
  gST          = SystemTable;
  gBS          = SystemTable->BootServices;
  gRT          = SystemTable->RuntimeServices;

  LocateInto (&gEfiHiiStringProtocolGuid, (VOID **)&gHiiString);
  LocateInto (&gEfiHiiDatabaseProtocolGuid, (VOID **)&gHiiDatabase);
  LocateInto (&gEfiHiiConfigRoutingProtocolGuid, (VOID **)&gHiiConfigRouting);
  LocateInto (&gEfiHiiFontProtocolGuid, (VOID **)&gHiiFont);
  LocateInto (&gEfiHiiImageProtocolGuid, (VOID **)&gHiiImage);

  LocateInto (&gPlatformFeatureProtocolGuid, (VOID **)&mPlatformFeature);
  if (mPlatformFeature == NULL) {
    // Nothing to do when the notify cannot be armed: the driver runs without the service.
    AddProtocolNotify (&gPlatformFeatureProtocolGuid, TPL_CALLBACK, RetryLocateServiceNotify,
                       (VOID *)gBootLibVariant.BaseName, NULL);
  }

  LocateInto (&gEfiSmbiosProtocolGuid, (VOID **)&gSmbios);
  // DXE services and the HOB list are published as system configuration tables, not protocols, so
  // LocateInto cannot find them.
  if (EFI_ERROR (EfiGetSystemConfigurationTable (&gEfiDxeServicesTableGuid, (VOID **)&gDS))) {
    gDS = NULL;
  }

  if (EFI_ERROR (EfiGetSystemConfigurationTable (&gEfiHobListGuid, &gHobList))) {
    gHobList = NULL;
  }

  if (gBootLibVariant.LegacyHooks) {
    mLegacyBootHook    = BootLegacyOption;
    mLegacyRefreshHook = RefreshLegacyBootOptions;
  }

  return EFI_SUCCESS;
}

// Context is not used for the lookup; it is only passed on if the notify is registered again.
VOID
EFIAPI
RetryLocateServiceNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  LocateInto (&gPlatformFeatureProtocolGuid, (VOID **)&mPlatformFeature);
  if (mPlatformFeature == NULL) {
    AddProtocolNotify (&gPlatformFeatureProtocolGuid, TPL_CALLBACK, RetryLocateServiceNotify, Context, NULL);
  }
}

// The notify reports installs made after registration, so a caller that also wants an existing
// instance locates it first, as RunLibraryConstructors does. The event is not returned to the
// caller; the callback receives it as its Event argument.
EFI_STATUS
AddProtocolNotify (
  IN  CONST EFI_GUID    *Protocol,
  IN  EFI_TPL           Tpl,
  IN  EFI_EVENT_NOTIFY  Notify,
  IN  VOID              *Context OPTIONAL,
  OUT VOID              **Registration OPTIONAL
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;
  VOID        *LocalRegistration;

  if ((Protocol == NULL) || (Notify == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  // Tpl counts only when the variant sets NotifyHonoursTpl: otherwise a request for TPL_NOTIFY
  // still runs at TPL_CALLBACK.
  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, gBootLibVariant.NotifyHonoursTpl ? Tpl : TPL_CALLBACK, Notify,
                             Context, &Event);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("notify on %g: CreateEvent failed: %r\n", Protocol, Status);
    return Status;
  }

  // The boot service requires somewhere to store the registration, so a local takes it when the
  // caller passes none.
  Status = gBS->RegisterProtocolNotify (Protocol, Event, (Registration != NULL) ? Registration : &LocalRegistration);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("notify on %g: RegisterProtocolNotify failed: %r\n", Protocol, Status);
    // Without a registration nothing would ever signal this event, so it is released here and the
    // registration error is returned.
    gBS->CloseEvent (Event);
  }

  return Status;
}

VOID
SignalProtocolGuid (
  IN CONST EFI_GUID  *Guid
  )
{
  EFI_HANDLE  Handle;

  // A NULL handle makes the install create a new one, which disappears again once its only
  // protocol is uninstalled.
  Handle = NULL;
  if (!EFI_ERROR (gBS->InstallProtocolInterface (&Handle, Guid, EFI_NATIVE_INTERFACE, NULL))) {
    // The listeners ran inside the install; what remains is to take the signal down again.
    gBS->UninstallProtocolInterface (Handle, Guid, NULL);
  }
}

CHAR16 *
HiiGetStringWithFallback (
  IN EFI_HII_HANDLE  Handle,
  IN EFI_STRING_ID   Id
  )
{
  CHAR16  *String;

  // A NULL language lets HiiGetString choose by the platform's language settings. The string is
  // allocated, so the caller frees it, and it is NULL if the English lookup fails too.
  String = HiiGetString (Handle, Id, NULL);
  if (String == NULL) {
    String = HiiGetString (Handle, Id, "en-US");
  }

  return String;
}
