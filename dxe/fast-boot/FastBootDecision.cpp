/** @file  The fast/full decision of one POST and what hangs on it: the eight tests, the full-boot
           marker, FAST_BOOT_PROTOCOL with the armed flag, the power-on password check, and the
           FastBootStatus publication when boot-order processing starts. Owns the protocol
           instance and the notify registrations. **/
#include "BriskBootInternal.h"
#include <HwAccess.h>
#include <ProtocolNotifyLib.h>
#include <Protocol/Variable.h>
#include <Guid/GlobalVariable.h>
#include <CmosBank2.h>
#include <FullBootRequired.h>
#include <BootOptionSettings.h>
#include <CredentialStore.h>
#include <BootOrderTriggers.h>
#include <InfoPublishTrigger.h>

// RTC CMOS: register 0x0E bit 1 is a platform flag that forces a full boot.
#define RTC_INDEX_PORT            0x70
#define RTC_DATA_PORT             0x71
#define RTC_FULL_BOOT_REGISTER    0x0E
#define RTC_FULL_BOOT_FLAG        BIT1

FAST_BOOT_PROTOCOL  mFastBootProtocol = { AttemptFastBoot, QueryFastBoot };

STATIC VOID  *mCredentialStoreRegistration;

// One byte of a variable read with GetVariableAlloc; *Byte is 0 past the data (the buffer holds
// at least 4 zero bytes after it). FALSE when the variable cannot be read.
STATIC
BOOLEAN
ReadVariableByte (
  IN  CONST CHAR16    *Name,
  IN  CONST EFI_GUID  *Guid,
  IN  UINTN           Offset,
  OUT UINT8           *Byte
  )
{
  UINT8  *Data;

  *Byte = 0;
  if (EFI_ERROR (GetVariableAlloc (Name, Guid, (VOID **)&Data))) {
    return FALSE;
  }

  if (Offset < 4) {
    *Byte = Data[Offset];
  }

  FreePool (Data);
  return TRUE;
}

STATIC
BOOLEAN
IsFastBootEnabled (
  VOID
  )
{
  UINT8  Value;

  return ReadVariableByte (BOOT_OPTION_SETTINGS_VARIABLE, &gQzVendorVariableGuid, OFFSET_OF (BOOT_OPTION_SETTINGS, FastBoot),
                           &Value) && (Value == 1);
}

STATIC
BOOLEAN
IsHotKeyRequestClear (
  VOID
  )
{
  UINT8  Scan;
  UINT8  Arg;

  // Both cells are read before either is judged.
  Scan = ReadCmosBank2 (CMOS_HOTKEY_REQUEST_SCAN);
  Arg  = ReadCmosBank2 (CMOS_HOTKEY_REQUEST_ARG);
  return (Scan == 0) && (Arg == 0);
}

STATIC
BOOLEAN
IsRtcFullBootFlagClear (
  VOID
  )
{
  IoWrite8 (RTC_INDEX_PORT, RTC_FULL_BOOT_REGISTER);
  return (IoRead8 (RTC_DATA_PORT) & RTC_FULL_BOOT_FLAG) == 0;
}

// An unreadable QZ_BootOptions passes this test (the first test has already judged it).
STATIC
BOOLEAN
IsStartupDelayNone (
  VOID
  )
{
  UINT8  Value;

  ReadVariableByte (BOOT_OPTION_SETTINGS_VARIABLE, &gQzVendorVariableGuid, OFFSET_OF (BOOT_OPTION_SETTINGS, StartupDelay),
                    &Value);
  return Value == 0;
}

STATIC
BOOLEAN
IsFirmwareUiNotRequested (
  VOID
  )
{
  UINT8  Value;

  ReadVariableByte (u"OsIndications", &gEfiGlobalVariableGuid, 0, &Value);
  return (Value & (UINT8)EFI_OS_INDICATIONS_BOOT_TO_FW_UI) == 0;
}

STATIC
BOOLEAN
IsFastBootArmed (
  VOID
  )
{
  return (ReadCmosBank2 (CMOS_FAST_BOOT_FLAGS) & FAST_BOOT_FLAG_ARMED) != 0;
}

// Read as exactly one byte: a variable of any other size counts as 0.
STATIC
BOOLEAN
IsMpmPresenceClear (
  VOID
  )
{
  UINT8  Value;
  UINTN  Size;

  Size  = sizeof (Value);
  Value = 0;
  if (EFI_ERROR (gRT->GetVariable ((CHAR16 *)MPM_RESET_PHYSICAL_PRESENCE_VARIABLE, (EFI_GUID *)&gMpmResetPhysicalPresenceGuid,
                                   NULL, &Size, &Value)))
  {
    return TRUE;
  }

  return Value == 0;
}

STATIC
BOOLEAN
IsSmcPresenceClear (
  VOID
  )
{
  UINT8  Value;

  ReadVariableByte (SMC_PHYSICAL_PRESENCE_VARIABLE, &gQzVendorVariableGuid, 0, &Value);
  return Value == 0;
}

typedef BOOLEAN (*FAST_BOOT_TEST) (VOID);

// In this order; the first that fails makes the POST a full boot.
STATIC CONST FAST_BOOT_TEST  mFastBootTests[] = {
  IsFastBootEnabled,
  IsHotKeyRequestClear,
  IsRtcFullBootFlagClear,
  IsStartupDelayNone,
  IsFirmwareUiNotRequested,
  IsFastBootArmed,
  IsMpmPresenceClear,
  IsSmcPresenceClear,
};

STATIC
BOOLEAN
PassesFastBootTests (
  VOID
  )
{
  UINTN  Index;

  for (Index = 0; Index < ARRAY_SIZE (mFastBootTests); Index++) {
    if (!mFastBootTests[Index] ()) {
      return FALSE;
    }
  }

  return TRUE;
}

VOID
SetFastBootArmed (
  IN BOOLEAN  Armed
  )
{
  UINT8  Flags;

  Flags = ReadCmosBank2 (CMOS_FAST_BOOT_FLAGS);
  Flags = Armed ? (UINT8)(Flags | FAST_BOOT_FLAG_ARMED) : (UINT8)(Flags & ~FAST_BOOT_FLAG_ARMED);
  WriteCmosBank2 (CMOS_FAST_BOOT_FLAGS, &Flags, CMOS_FAST_BOOT_FLAGS);
}

VOID
RequireFullBoot (
  VOID
  )
{
  EFI_HANDLE  Handle;

  Handle = NULL;
  gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)&gFullBootRequiredProtocolGuid, EFI_NATIVE_INTERFACE, NULL);
}

// Step 4: only a POST that is still fast offers the attempt.
STATIC
VOID
OfferFastBoot (
  VOID
  )
{
  EFI_HANDLE  Handle;

  EfiCreateProtocolNotifyEvent (&gCredentialStoreProtocolGuid, TPL_CALLBACK, RequireFullBootIfPowerOnPassword, NULL,
                                &mCredentialStoreRegistration);
  Handle = NULL;
  if (EFI_ERROR (gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)&gFastBootProtocolGuid, EFI_NATIVE_INTERFACE,
                                                &mFastBootProtocol)))
  {
    return;
  }

  AddProtocolNotify (&gInfoPublishTriggerProtocolGuid, TPL_CALLBACK, PublishFastBootSataPort, NULL, NULL);
  SetFastBootArmed (TRUE);
}

VOID
EFIAPI
DecideFastBoot (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  VOID  *Interface;

  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gEfiVariableArchProtocolGuid, NULL, &Interface))) {
    return;
  }

  if (Event != NULL) {
    gBS->CloseEvent (Event);
  }

  if (!PassesFastBootTests ()) {
    RequireFullBoot ();
  }

  if (IsFastBoot ()) {
    OfferFastBoot ();
  }

  if (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gBootOrderSyncTriggerProtocolGuid, NULL, &Interface))) {
    PublishFastBootStatus (NULL, NULL);
  } else {
    AddProtocolNotify (&gBootOrderSyncTriggerProtocolGuid, TPL_CALLBACK, PublishFastBootStatus, NULL, NULL);
  }
}

VOID
EFIAPI
PublishFastBootStatus (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  UINT8  Fast;

  Fast = IsFastBoot () ? 1 : 0;
  if (Event != NULL) {
    gBS->CloseEvent (Event);
  }

  gRT->SetVariable ((CHAR16 *)FAST_BOOT_STATUS_VARIABLE, (EFI_GUID *)&gFastBootStatusGuid,
                    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof (Fast), &Fast);
  // Every POST that reaches boot-order processing arms the next one.
  SetFastBootArmed (TRUE);
}

VOID
EFIAPI
RequireFullBootIfPowerOnPassword (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  CREDENTIAL_STORE_PROTOCOL  *Store;
  CREDENTIAL_USER_RECORD     Record;
  UINTN                      Size;
  UINTN                      Found;
  EFI_STATUS                 Status;

  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gCredentialStoreProtocolGuid, NULL, (VOID **)&Store))) {
    return;
  }

  if (Event != NULL) {
    gBS->CloseEvent (Event);
  }

  if ((Store == NULL) || (Store->FindUser == NULL)) {
    return;
  }

  ZeroMem (&Record, sizeof (Record));
  Size   = sizeof (Record);
  Found  = 0;
  Status = Store->FindUser (CREDENTIAL_USER_POWER_ON, u"", &Size, &Record, &Found);
  if (!EFI_ERROR (Status) && (Found == 1)) {
    RequireFullBoot ();
  }
}

BOOLEAN
EFIAPI
QueryFastBoot (
  VOID
  )
{
  return IsFastBoot ();
}
