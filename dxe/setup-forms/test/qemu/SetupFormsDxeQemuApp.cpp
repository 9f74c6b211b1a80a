/** @file  SetupFormsDxeQemuApp: checks inside stock OVMF what SetupFormsDxe, started as a driver
           option after the QEMU shim on the stores SetupFormsKitApp created, answers: the four
           package lists and the string-only list, the volatile flag variables, config access
           through OVMF's config routing (a store of the form set, a foreign name, the read-only
           factory flags, a header-only request), one selection of "Save Changes and Exit" through
           the browser's action sequence (the shim logs the exit action), and the System
           Information texts posted from OVMF's SMBIOS type 0 once the trigger is installed. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <BaseMemoryLib.h>
#include <GuidLib.h>
#include <HiiLib.h>
#include <MemoryAllocationLib.h>
#include <StringLib.h>
#include <TestKit.h>
#include <Guid/GlobalVariable.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <ModuleGuids.h>
#include <QzVariables.h>
#include <ManufacturingData.h>
#include <SetupFormSet.h>
#include <InfoPublishTrigger.h>
#include <SetupVariables.h>
#include <PrintLib.h>
#include <Protocol/FormBrowser2.h>

#define CONFIG_CHARS  512

STATIC EFI_HII_CONFIG_ROUTING_PROTOCOL  *mRouting;

STATIC VOID
AppendHex (IN OUT CHAR16 *Text, IN CONST UINT8 *Bytes, IN UINTN Count)
{
  STATIC CONST CHAR16  Digits[] = u"0123456789abcdef";
  UINTN                At       = StrLen (Text);
  for (UINTN I = 0; (I < Count) && (At + 2 < CONFIG_CHARS); I++) {
    Text[At++] = Digits[Bytes[I] >> 4];
    Text[At++] = Digits[Bytes[I] & 15];
  }
  Text[At] = 0;
}

// GUID=...&NAME=...&PATH=<the form set's vendor path>
STATIC VOID
Header (IN CONST EFI_GUID *FormSet, IN CONST EFI_GUID *Guid, IN CONST CHAR16 *Name, OUT CHAR16 *Text)
{
  UINT8  Path[24] = { HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0 };
  CopyMem (&Path[4], FormSet, sizeof (EFI_GUID));
  Path[20] = END_DEVICE_PATH_TYPE;
  Path[21] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Path[22] = 4;
  Text[0]  = 0;
  StrCatS (Text, CONFIG_CHARS, u"GUID=");
  AppendHex (Text, (CONST UINT8 *)Guid, sizeof (EFI_GUID));
  StrCatS (Text, CONFIG_CHARS, u"&NAME=");
  for (CONST CHAR16 *C = Name; *C != 0; C++) {
    UINT8  Be[2] = { (UINT8)(*C >> 8), (UINT8)*C };
    AppendHex (Text, Be, 2);
  }
  StrCatS (Text, CONFIG_CHARS, u"&PATH=");
  AppendHex (Text, Path, sizeof (Path));
}

STATIC EFI_STATUS
Extract (IN CONST CHAR16 *Request, OUT EFI_STRING *Results)
{
  EFI_STRING  Progress = NULL;
  *Results = NULL;
  return mRouting->ExtractConfig (mRouting, (EFI_STRING)Request, &Progress, Results);
}

STATIC EFI_STATUS
Route (IN CONST CHAR16 *Config)
{
  EFI_STRING  Progress = NULL;
  return mRouting->RouteConfig (mRouting, (EFI_STRING)Config, &Progress);
}

// The ConfigAccess on the driver handle of a form set's package list.
STATIC EFI_HII_CONFIG_ACCESS_PROTOCOL *
AccessOf (IN CONST EFI_GUID *FormSet)
{
  EFI_HII_DATABASE_PROTOCOL       *Database = NULL;
  EFI_HII_CONFIG_ACCESS_PROTOCOL  *Access   = NULL;
  EFI_HANDLE                      Driver    = NULL;
  EFI_HII_HANDLE                  *Handles  = HiiGetHiiHandles (FormSet);

  if ((Handles == NULL) || EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gEfiHiiDatabaseProtocolGuid, NULL, (VOID **)&Database)) ||
      EFI_ERROR (Database->GetPackageListHandle (Database, Handles[0], &Driver)) ||
      EFI_ERROR (gBS->HandleProtocol (Driver, (EFI_GUID *)&gEfiHiiConfigAccessProtocolGuid, (VOID **)&Access)))
  {
    Access = NULL;
  }
  if (Handles != NULL) {
    FreePool (Handles);
  }
  return Access;
}

STATIC VOID
CheckRegistration (VOID)
{
  SETUP_FORM_SET_PROTOCOL  *FormSet = NULL;
  CONST EFI_GUID           *Guids[] = { &gSetupUefiDriversFormSetGuid, &gSetupAdvancedFormSetGuid, &gSetupSecurityFormSetGuid,
                                        &gSetupMainFormSetGuid };
  EFI_HII_HANDLE           *Strings;

  if (EFI_ERROR (TestKitLocate ("Located.SetupFormSet", &gSetupFormSetProtocolGuid, FALSE, (VOID **)&FormSet))) {
    return;
  }
  for (UINTN I = 0; I < ARRAY_SIZE (Guids); I++) {
    EFI_HII_HANDLE  *Handles = HiiGetHiiHandles (Guids[I]);
    TestKitCheck ("Registered.FormSet", (Handles != NULL) && (FormSet->GetFormSetHiiHandle (Guids[I]) == Handles[0]),
                  "form set %g: list %p, service %p", Guids[I], (Handles != NULL) ? Handles[0] : NULL,
                  FormSet->GetFormSetHiiHandle (Guids[I]));
    FreePool (Handles);
  }
  Strings = HiiGetHiiHandles (&gSetupStringPackageGuid);
  TestKitCheck ("Registered.StringList", Strings != NULL, "no string-only list");
  FreePool (Strings);
}

STATIC VOID
CheckFlags (VOID)
{
  CONST CHAR16  *Names[] = { u"SetupMiscMemFlags", u"SetupMemFlags", u"SecurityMemFlags", u"PlatformSupport", u"PwDisplay" };
  for (UINTN I = 0; I < ARRAY_SIZE (Names); I++) {
    UINT8   Data[64];
    UINTN   Size       = sizeof (Data);
    UINT32  Attributes = 0;
    EFI_STATUS  Status = gRT->GetVariable ((CHAR16 *)Names[I], (EFI_GUID *)&gQzVendorVariableGuid, &Attributes, &Size, Data);
    TestKitCheck ("Flags.BsRt", !EFI_ERROR (Status) &&
                  (Attributes == (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)),
                  "%s: %r, attributes 0x%x", Names[I], Status, Attributes);
  }
}

STATIC VOID
CheckConfigAccess (VOID)
{
  CHAR16      *Text = (CHAR16 *)AllocateZeroPool (CONFIG_CHARS * sizeof (CHAR16));
  EFI_STRING  Results;
  UINT8       Before[6], After[6], Order[64], OrderAfter[64];
  UINTN       Size;
  UINT32      Attributes = 0;

  if ((Text == NULL) || EFI_ERROR (TestKitLocate ("Located.ConfigRouting", &gEfiHiiConfigRoutingProtocolGuid, FALSE,
                                                   (VOID **)&mRouting)))
  {
    return;
  }
  // A header alone, as the driver itself gets it (OVMF's routing expands one from the IFR before
  // it calls the driver): the whole store.
  Header (&gSetupAdvancedFormSetGuid, &gQzVendorVariableGuid, u"QZ_BootOptions", Text);
  EFI_STATUS  Status = EFI_NOT_FOUND;
  Results = NULL;
  EFI_HII_CONFIG_ACCESS_PROTOCOL  *Advanced = AccessOf (&gSetupAdvancedFormSetGuid);
  if (Advanced != NULL) {
    EFI_STRING  Progress = NULL;
    Status = Advanced->ExtractConfig (Advanced, Text, &Progress, &Results);
  }
  TestKitCheck ("Extract.HeaderOnly", !EFI_ERROR (Status) && (Results != NULL) && (StrStr (Results, u"WIDTH=0006") != NULL),
                "%r %s", Status, (Results != NULL) ? Results : u"(none)");
  if (Results != NULL) {
    FreePool (Results);
  }

  // One byte changed: written with the attributes it had.
  Size = sizeof (Before);
  gRT->GetVariable (u"QZ_BootOptions", (EFI_GUID *)&gQzVendorVariableGuid, NULL, &Size, Before);
  StrCatS (Text, CONFIG_CHARS, (Before[3] == 1) ? u"&OFFSET=3&WIDTH=1&VALUE=02" : u"&OFFSET=3&WIDTH=1&VALUE=01");
  TestKitExpectStatus ("Route.QZ_BootOptions", Route (Text), EFI_SUCCESS);
  Size = sizeof (After);
  Status = gRT->GetVariable (u"QZ_BootOptions", (EFI_GUID *)&gQzVendorVariableGuid, &Attributes, &Size, After);
  TestKitCheck ("Route.AttributesKept", !EFI_ERROR (Status) && (After[3] == ((Before[3] == 1) ? 2 : 1)) &&
                (Attributes == (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)),
                "%r byte 3 %u attributes 0x%x", Status, After[3], Attributes);

  // A foreign name through Main's path: refused, the variable unchanged.
  Size = sizeof (Order);
  if (!EFI_ERROR (gRT->GetVariable (u"BootOrder", (EFI_GUID *)&gEfiGlobalVariableGuid, NULL, &Size, Order))) {
    Header (&gSetupMainFormSetGuid, &gEfiGlobalVariableGuid, u"BootOrder", Text);
    StrCatS (Text, CONFIG_CHARS, u"&OFFSET=0&WIDTH=2&VALUE=0777");
    TestKitCheck ("Route.ForeignRefused", EFI_ERROR (Route (Text)), "BootOrder was taken");
    UINTN  SizeAfter = sizeof (OrderAfter);
    gRT->GetVariable (u"BootOrder", (EFI_GUID *)&gEfiGlobalVariableGuid, NULL, &SizeAfter, OrderAfter);
    TestKitCheck ("Route.ForeignUnchanged", (SizeAfter == Size) && (CompareMem (Order, OrderAfter, Size) == 0), "BootOrder changed");
  }

  // The factory flags: accepted, not written.
  UINT8  Flags[26], FlagsAfter[26];
  Size = sizeof (Flags);
  gRT->GetVariable (u"FactoryConfigFlags", (EFI_GUID *)&gFactoryDataVariableGuid, NULL, &Size, Flags);
  Header (&gSetupMainFormSetGuid, &gFactoryDataVariableGuid, u"FactoryConfigFlags", Text);
  StrCatS (Text, CONFIG_CHARS, (Flags[0] == 0x5A) ? u"&OFFSET=0&WIDTH=1&VALUE=a5" : u"&OFFSET=0&WIDTH=1&VALUE=5a");
  TestKitExpectStatus ("Route.FactoryConfigFlags", Route (Text), EFI_SUCCESS);
  Size = sizeof (FlagsAfter);
  gRT->GetVariable (u"FactoryConfigFlags", (EFI_GUID *)&gFactoryDataVariableGuid, NULL, &Size, FlagsAfter);
  TestKitCheck ("Route.FactoryConfigFlagsUnchanged", FlagsAfter[0] == Flags[0], "byte 0 %x -> %x", Flags[0], FlagsAfter[0]);

  // The Feature Byte: SMM writes it, so a changed text goes to the shim's handler (which logs it
  // and answers success) and the variable itself is not written here.
  CHAR16  Feature[4], FeatureAfter[4];
  Size = sizeof (Feature);
  ZeroMem (Feature, sizeof (Feature));
  gRT->GetVariable (u"FactoryConfig", (EFI_GUID *)&gFactoryDataVariableGuid, NULL, &Size, Feature);
  Header (&gSetupMainFormSetGuid, &gFactoryDataVariableGuid, u"FactoryConfig", Text);
  StrCatS (Text, CONFIG_CHARS, (Feature[0] == u'Q') ? u"&OFFSET=0&WIDTH=2&VALUE=0052" : u"&OFFSET=0&WIDTH=2&VALUE=0051");
  TestKitExpectStatus ("Route.FactoryConfig", Route (Text), EFI_SUCCESS);
  Size = sizeof (FeatureAfter);
  ZeroMem (FeatureAfter, sizeof (FeatureAfter));
  gRT->GetVariable (u"FactoryConfig", (EFI_GUID *)&gFactoryDataVariableGuid, NULL, &Size, FeatureAfter);
  TestKitCheck ("Route.FactoryConfigLeftToSmm", FeatureAfter[0] == Feature[0], "char 0 %x -> %x", Feature[0], FeatureAfter[0]);
  FreePool (Text);
}

// One selection of "Save Changes and Exit" as a browser sends it around opening the form.
STATIC VOID
CheckCallback (VOID)
{
  EFI_HII_CONFIG_ACCESS_PROTOCOL  *Access = AccessOf (&gSetupMainFormSetGuid);
  EFI_IFR_TYPE_VALUE              Value;
  EFI_BROWSER_ACTION_REQUEST      Request;

  if (Access == NULL) {
    TestKitCheck ("Callback.Access", FALSE, "no ConfigAccess on Main's driver handle");
    return;
  }
  EFI_BROWSER_ACTION  Actions[] = { EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE, EFI_BROWSER_ACTION_CHANGING,
                                    EFI_BROWSER_ACTION_CHANGED };
  for (UINTN I = 0; I < ARRAY_SIZE (Actions); I++) {
    ZeroMem (&Value, sizeof (Value));
    Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_STATUS  Status = Access->Callback (Access, Actions[I], 4103, EFI_IFR_TYPE_ACTION, &Value, &Request);
    TestKitCheck ("Callback.4103", Status == ((Actions[I] == EFI_BROWSER_ACTION_CHANGED) ? EFI_SUCCESS : EFI_UNSUPPORTED),
                  "action %u: %r", (UINT32)Actions[I], Status);
  }
}

/**
  Form Form (0: the first) of the driver's form set FormSet in OVMF's own browser (SendForm).
  "Browse.Open.<Tag>" comes first so the serial script knows what is drawn; the script types.
**/
STATIC VOID
Browse (IN CONST CHAR8 *Tag, IN CONST EFI_GUID *FormSet, IN EFI_FORM_ID Form)
{
  SETUP_FORM_SET_PROTOCOL     *Sets    = NULL;
  EFI_FORM_BROWSER2_PROTOCOL  *Browser = NULL;
  EFI_BROWSER_ACTION_REQUEST  Request  = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_HII_HANDLE              Handle   = NULL;
  CHAR8                       Name[48];
  EFI_STATUS                  Status;

  Status = gBS->LocateProtocol ((EFI_GUID *)&gSetupFormSetProtocolGuid, NULL, (VOID **)&Sets);
  if (!EFI_ERROR (Status)) {
    Handle = Sets->GetFormSetHiiHandle (FormSet);
    Status = gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Browser);
  }
  AsciiSPrint (Name, sizeof (Name), "Browse.Open.%a", Tag);
  TestKitCheck (Name, !EFI_ERROR (Status) && (Handle != NULL), "%r, handle %p", Status, Handle);
  if (!EFI_ERROR (Status) && (Handle != NULL)) {
    Status = Browser->SendForm (Browser, &Handle, 1, (EFI_GUID *)FormSet, Form, NULL, &Request);
  }
  AsciiSPrint (Name, sizeof (Name), "Browse.Closed.%a", Tag);
  TestKitCheck (Name, !EFI_ERROR (Status), "SendForm %r, request %u", Status, (UINT32)Request);
}

/**
  Form Form of FormSet in OVMF's browser for a selection that resets the machine, after the suite
  has ended: "Browse.<Tag>: opening" tells the script it is drawn; a line after SendForm shows
  that it returned, which a reset never lets it do.
**/
STATIC VOID
BrowseToReset (IN CONST CHAR8 *Tag, IN CONST EFI_GUID *FormSet, IN EFI_FORM_ID Form)
{
  SETUP_FORM_SET_PROTOCOL     *Sets    = NULL;
  EFI_FORM_BROWSER2_PROTOCOL  *Browser = NULL;
  EFI_HII_HANDLE              Handle   = NULL;
  CHAR16                      Line[48];

  if (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gSetupFormSetProtocolGuid, NULL, (VOID **)&Sets)) &&
      ((Handle = Sets->GetFormSetHiiHandle (FormSet)) != NULL) &&
      !EFI_ERROR (gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Browser)))
  {
    UnicodeSPrint (Line, sizeof (Line), u"Browse.%a: opening\r\n", Tag);
    gST->ConOut->OutputString (gST->ConOut, Line);
    Browser->SendForm (Browser, &Handle, 1, (EFI_GUID *)FormSet, Form, NULL, NULL);
    UnicodeSPrint (Line, sizeof (Line), u"Browse.%a: SendForm returned\r\n", Tag);
    gST->ConOut->OutputString (gST->ConOut, Line);
  }
}

// Setup as the platform leaves it for a session: editable (SetupMiscMemFlags[0]), so the
// password items are not grayed.
STATIC VOID
MarkEditable (VOID)
{
  UINT8       Misc[SETUP_MISC_MEM_FLAGS_SIZE];
  UINTN       Size = sizeof (Misc);
  EFI_STATUS  Status;

  ZeroMem (Misc, sizeof (Misc));
  Status = gRT->GetVariable ((CHAR16 *)SETUP_MISC_MEM_FLAGS_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid, NULL, &Size, Misc);
  Misc[0] = 1;
  if (!EFI_ERROR (Status)) {
    Status = gRT->SetVariable ((CHAR16 *)SETUP_MISC_MEM_FLAGS_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid,
                               EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Size, Misc);
  }
  TestKitExpectStatus ("Browse.Editable", Status, EFI_SUCCESS);
}

// Store[Byte] := Value in the stored variable, its attributes kept; or, with Check, whether the
// byte still holds Value.
STATIC BOOLEAN
StoreByte (IN CONST CHAR16 *Store, IN UINTN Byte, IN UINT8 Value, IN BOOLEAN Check)
{
  UINT8       Data[64];
  UINTN       Size       = sizeof (Data);
  UINT32      Attributes = 0;
  EFI_STATUS  Status     = gRT->GetVariable ((CHAR16 *)Store, (EFI_GUID *)&gQzVendorVariableGuid, &Attributes, &Size, Data);

  if (EFI_ERROR (Status) || (Byte >= Size)) {
    return FALSE;
  }
  if (Check) {
    return (BOOLEAN)(Data[Byte] == Value);
  }
  Data[Byte] = Value;
  return (BOOLEAN)!EFI_ERROR (gRT->SetVariable ((CHAR16 *)Store, (EFI_GUID *)&gQzVendorVariableGuid, Attributes, Size, Data));
}

// Flag bytes the Advanced form set exposes through hidden numerics, set non-zero before the
// browser loads its defaults and saves.
STATIC CONST struct {
  CONST CHAR16  *Store;
  UINTN         Byte;
  UINT8         Value;
} mExposedBytes[] = {
  { SECURITY_OPTIONS_VARIABLE_NAME, 7, 1 }, { u"ExUsbPortImplementation", 0, 3 }, { u"ExUsbPortImplementation", 22, 1 },
  { u"PlatformSupport", 37, 1 },
};

EFI_STATUS
EFIAPI
SetupFormsDxeQemuEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HANDLE  Trigger = NULL;
  UINTN       Failed;

  CHAR16      Buffer[64];
  CHAR16      *Words[4];

  if ((TestKitArguments (Buffer, 64, Words, 4) > 0) && (StrCmp (Words[0], u"browse") == 0)) {
    // Advanced (its first form and Boot Options), Main, UefiDrivers and Security in OVMF's
    // browser, one at a time, then a Security session the script plays. Advanced comes first:
    // opened after Main and UefiDrivers, OVMF's SendForm hangs before it calls the driver at all
    // (no ExtractConfig, no Callback); open.
    TestKitBegin ("SetupFormsBrowse");
    MarkEditable ();
    Browse ("Advanced", &gSetupAdvancedFormSetGuid, 0);
    // Boot Options: the script loads the defaults (F9) and saves (F10); the exposed bytes keep
    // their values.
    BOOLEAN  Set = TRUE;
    for (UINTN I = 0; I < ARRAY_SIZE (mExposedBytes); I++) {
      Set = (BOOLEAN)(StoreByte (mExposedBytes[I].Store, mExposedBytes[I].Byte, mExposedBytes[I].Value, FALSE) && Set);
    }
    // "CD-ROM Boot" (QZ_BootOptions[4], default 1) off: the save shows the defaults were loaded.
    Set = (BOOLEAN)(StoreByte (u"QZ_BootOptions", 4, 0, FALSE) && Set);
    TestKitCheck ("Defaults.ExposedSet", Set, "exposed bytes and CD-ROM Boot set before the browser opens");
    Browse ("AdvancedBoot", &gSetupAdvancedFormSetGuid, 2);
    TestKitCheck ("Defaults.Saved", StoreByte (u"QZ_BootOptions", 4, 1, TRUE), "CD-ROM Boot back to its default 1");
    for (UINTN I = 0; I < ARRAY_SIZE (mExposedBytes); I++) {
      TestKitCheck ("Defaults.ExposedKept", StoreByte (mExposedBytes[I].Store, mExposedBytes[I].Byte, mExposedBytes[I].Value, TRUE),
                    "%s[%u] after F9 and F10", mExposedBytes[I].Store, (UINT32)mExposedBytes[I].Byte);
    }
    Browse ("Main", &gSetupMainFormSetGuid, 0);
    // "Save Custom Defaults", "Yes" (4099): the browser's copy of each store it holds is kept as
    // <store>_CUSTOM_BS; QzNetUpdateBiosViaNetwork (1 byte, a Main question) as stored.
    Browse ("MainDefaults", &gSetupMainFormSetGuid, 0);
    {
      UINT8       Stored = 0xA5, Custom = 0x5A;
      UINTN       Size   = sizeof (Stored);
      UINT32      Attributes = 0;
      EFI_STATUS  Status = gRT->GetVariable ((CHAR16 *)u"QzNetUpdateBiosViaNetwork", (EFI_GUID *)&gQzVendorVariableGuid, NULL,
                                             &Size, &Stored);
      Size = sizeof (Custom);
      if (!EFI_ERROR (Status)) {
        Status = gRT->GetVariable ((CHAR16 *)u"QzNetUpdateBiosViaNetwork" SETUP_CUSTOM_DEFAULTS_SUFFIX,
                                   (EFI_GUID *)&gQzVendorVariableGuid, &Attributes, &Size, &Custom);
      }
      TestKitCheck ("CustomDefaults.Copy", !EFI_ERROR (Status) && (Size == 1) && (Custom == Stored) &&
                    (Attributes == SETUP_CUSTOM_DEFAULTS_ATTRIBUTES),
                    "%r, %u byte(s), copy %u of %u, attributes 0x%x", Status, (UINT32)Size, Custom, Stored, Attributes);
    }
    Browse ("UefiDrivers", &gSetupUefiDriversFormSetGuid, 0);
    Browse ("Security", &gSetupSecurityFormSetGuid, 0);
    Browse ("SecurityAgain", &gSetupSecurityFormSetGuid, 0);
    Failed = TestKitEnd ();
    // Last, as it ends the boot: "Apply Custom Defaults and Exit", "Yes" (4100).
    BrowseToReset ("Apply", &gSetupMainFormSetGuid, 6);
    return (Failed == 0) ? EFI_SUCCESS : EFI_ABORTED;
  }
  if ((TestKitArguments (Buffer, 64, Words, 4) > 0) && (StrCmp (Words[0], u"restore") == 0)) {
    // "Restore Security Settings to Factory Defaults", "Yes" (8221): the script answers the
    // administrator prompt; the restore resets the machine.
    TestKitBegin ("SetupFormsRestore");
    MarkEditable ();
    Failed = TestKitEnd ();
    BrowseToReset ("Restore", &gSetupSecurityFormSetGuid, 7);
    return (Failed == 0) ? EFI_SUCCESS : EFI_ABORTED;
  }
  TestKitBegin ("SetupFormsDxe");
  CheckRegistration ();
  CheckFlags ();
  CheckConfigAccess ();
  CheckCallback ();
  Failed = TestKitEnd ();
  // The trigger: the driver posts System Information through the shim's setting text.
  gBS->InstallProtocolInterface (&Trigger, (EFI_GUID *)&gInfoPublishTriggerProtocolGuid, EFI_NATIVE_INTERFACE, NULL);
  return (Failed == 0) ? EFI_SUCCESS : EFI_ABORTED;
}
