/** @file  SetupFormsKitApp: the generated Setup form sets inside stock OVMF. It creates every
           store's variable from the default images (a test's job: the driver creates only its
           flag variables), registers the four package lists as SetupFormsDxe does (a handle per
           form set with the vendor device path of the form-set GUID and a test-only ConfigAccess
           over those variables, the shared string package plus the form set's IFR), and checks
           that OVMF accepts and exports each list byte for byte, that pinned strings read back in
           en-US and de-DE, that ExtractConfig through config routing returns each store's bytes
           and the default (ALTCFG) sections OVMF derives from the IFR equal the default images,
           and that RouteConfig of one changed byte reaches the variable. Reports as suite
           "SetupForms". **/
#include <Uefi.h>
#include <BaseMemoryLib.h>
#include <DevicePathLib.h>
#include <GuidLib.h>
#include <HiiLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <PrintLib.h>
#include <StringLib.h>
#include <TestKit.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiDatabase.h>
#include <SetupCatalogue.h>
#include <SetupStrings.h>

#pragma pack(push, 1)
typedef struct {
  VENDOR_DEVICE_PATH        Vendor;
  EFI_DEVICE_PATH_PROTOCOL  End;
} SETUP_KIT_DEVICE_PATH;
#pragma pack(pop)

typedef struct {
  EFI_HII_CONFIG_ACCESS_PROTOCOL  Access;   // first: This of a call is the record
  SETUP_FORM_SET_INDEX            FormSet;
  SETUP_KIT_DEVICE_PATH           Path;
  EFI_HANDLE                      Handle;
  EFI_HII_HANDLE                  HiiHandle;
} SETUP_KIT_FORM_SET;

STATIC SETUP_KIT_FORM_SET               mFormSets[SetupFormSetCount];
STATIC EFI_HII_CONFIG_ROUTING_PROTOCOL  *mRouting;
STATIC CONST CHAR8                      *mNames[SetupFormSetCount] = { "Main", "Security", "Advanced", "UefiDrivers" };
// Registration order of SetupFormsDxe: UEFI Drivers, Advanced, Security, Main.
STATIC CONST SETUP_FORM_SET_INDEX       mOrder[] = { SetupFormSetUefiDrivers, SetupFormSetAdvanced, SetupFormSetSecurity, SetupFormSetMain };

#define CONFIG_CHARS  256

STATIC VOID
AppendHexBytes (IN OUT CHAR16 *Text, IN UINTN Max, IN CONST UINT8 *Bytes, IN UINTN Count)
{
  STATIC CONST CHAR16  Digits[] = u"0123456789abcdef";
  UINTN                At = StrLen (Text);
  for (UINTN I = 0; (I < Count) && (At + 2 < Max); I++) {
    Text[At++] = Digits[Bytes[I] >> 4];
    Text[At++] = Digits[Bytes[I] & 15];
  }
  Text[At] = 0;
}

// GUID=...&NAME=...&PATH=... of a store in a form set (config-string hex: bytes in memory order,
// the name's characters as four digits each).
STATIC VOID
ConfigHeader (IN CONST SETUP_KIT_FORM_SET *Set, IN CONST SETUP_STORE_ENTRY *Store, OUT CHAR16 *Text, IN UINTN Max)
{
  Text[0] = 0;
  StrCatS (Text, Max, u"GUID=");
  AppendHexBytes (Text, Max, (CONST UINT8 *)Store->Guid, sizeof (EFI_GUID));
  StrCatS (Text, Max, u"&NAME=");
  for (CONST CHAR16 *C = Store->Name; *C != 0; C++) {
    UINT8  Be[2] = { (UINT8)(*C >> 8), (UINT8)*C };
    AppendHexBytes (Text, Max, Be, 2);
  }
  StrCatS (Text, Max, u"&PATH=");
  AppendHexBytes (Text, Max, (CONST UINT8 *)&Set->Path, sizeof (Set->Path));
}

STATIC CHAR16
Lower (IN CHAR16 C)
{
  return ((C >= u'A') && (C <= u'Z')) ? (CHAR16)(C - u'A' + u'a') : C;
}

// Text starts with Prefix, letters compared without case (config hex may be either case).
STATIC BOOLEAN
StartsWith (IN CONST CHAR16 *Text, IN CONST CHAR16 *Prefix)
{
  for (; *Prefix != 0; Text++, Prefix++) {
    if (Lower (*Text) != Lower (*Prefix)) {
      return FALSE;
    }
  }
  return TRUE;
}

// The declared store of the form set whose GUID and NAME begin Request.
STATIC CONST SETUP_STORE_ENTRY *
StoreOfRequest (IN CONST SETUP_KIT_FORM_SET *Set, IN CONST CHAR16 *Request)
{
  CHAR16  Header[CONFIG_CHARS];
  for (UINTN I = 0; I < gSetupFormSetStores[Set->FormSet].Count; I++) {
    CONST SETUP_STORE_ENTRY  *Store = &gSetupStoreCatalogue[gSetupFormSetStores[Set->FormSet].StoreIndex[I]];
    ConfigHeader (Set, Store, Header, CONFIG_CHARS);
    CHAR16  *Path = StrStr (Header, u"&PATH=");
    *Path = 0;
    if (StartsWith (Request, Header)) {
      return Store;
    }
  }
  return NULL;
}

STATIC UINT8 *
ReadStore (IN CONST SETUP_STORE_ENTRY *Store)
{
  UINTN  Size  = Store->Size;
  UINT8  *Data = (UINT8 *)AllocateZeroPool (Size);
  if ((Data != NULL) && (EFI_ERROR (gRT->GetVariable ((CHAR16 *)Store->Name, (EFI_GUID *)Store->Guid, NULL, &Size, Data)) ||
                         (Size != Store->Size))) {
    FreePool (Data);
    Data = NULL;
  }
  return Data;
}

STATIC EFI_STATUS EFIAPI
KitExtractConfig (IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Request, OUT EFI_STRING *Progress,
                  OUT EFI_STRING *Results)
{
  CONST SETUP_KIT_FORM_SET  *Set = (CONST SETUP_KIT_FORM_SET *)This;
  if ((Progress == NULL) || (Results == NULL) || (Request == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  CONST SETUP_STORE_ENTRY  *Store = StoreOfRequest (Set, Request);
  UINT8                    *Data  = (Store == NULL) ? NULL : ReadStore (Store);
  if (Data == NULL) {
    return EFI_NOT_FOUND;
  }
  // A bare header asks for the whole store.
  UINTN    Chars = StrLen (Request) + 64;
  CHAR16   *Full = (CHAR16 *)AllocateZeroPool (Chars * sizeof (CHAR16));
  if (Full == NULL) {
    FreePool (Data);
    return EFI_OUT_OF_RESOURCES;
  }
  StrCpyS (Full, Chars, Request);
  if (StrStr (Request, u"&OFFSET=") == NULL) {
    CHAR16  Tail[40];
    UnicodeSPrint (Tail, sizeof (Tail), u"&OFFSET=0&WIDTH=%x", (UINT32)Store->Size);
    StrCatS (Full, Chars, Tail);
  }
  EFI_STRING  Inner;
  EFI_STATUS  Status = mRouting->BlockToConfig (mRouting, Full, Data, Store->Size, Results, &Inner);
  FreePool (Full);
  FreePool (Data);
  return Status;
}

STATIC EFI_STATUS EFIAPI
KitRouteConfig (IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Configuration, OUT EFI_STRING *Progress)
{
  CONST SETUP_KIT_FORM_SET  *Set = (CONST SETUP_KIT_FORM_SET *)This;
  if ((Configuration == NULL) || (Progress == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  CONST SETUP_STORE_ENTRY  *Store = StoreOfRequest (Set, Configuration);
  UINT8                    *Data  = (Store == NULL) ? NULL : ReadStore (Store);
  if (Data == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN       Size   = Store->Size;
  EFI_STATUS  Status = mRouting->ConfigToBlock (mRouting, Configuration, Data, &Size, Progress);
  if (!EFI_ERROR (Status)) {
    Status = gRT->SetVariable ((CHAR16 *)Store->Name, (EFI_GUID *)Store->Guid, Store->Attributes, Store->Size, Data);
  }
  FreePool (Data);
  return Status;
}

STATIC EFI_STATUS EFIAPI
KitCallback (IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN EFI_BROWSER_ACTION Action, IN EFI_QUESTION_ID QuestionId,
             IN UINT8 Type, IN OUT EFI_IFR_TYPE_VALUE *Value, OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  return EFI_UNSUPPORTED;
}

STATIC VOID
CreateVariables (VOID)
{
  UINTN       Failed = 0;
  EFI_STATUS  First  = EFI_SUCCESS;
  for (UINTN I = 0; I < SETUP_STORE_COUNT; I++) {
    CONST SETUP_STORE_ENTRY  &S = gSetupStoreCatalogue[I];
    EFI_STATUS  Status = gRT->SetVariable ((CHAR16 *)S.Name, (EFI_GUID *)S.Guid, S.Attributes, S.Size,
                                           (VOID *)gSetupDefaultImages[I]);
    if (EFI_ERROR (Status)) {
      First = (Failed++ == 0) ? Status : First;
    }
  }
  TestKitCheck ("Variables.Create", Failed == 0, "%u stores, %u failed (first %r)", (UINT32)SETUP_STORE_COUNT,
                (UINT32)Failed, First);
}

STATIC VOID
Register (IN SETUP_FORM_SET_INDEX Index)
{
  SETUP_KIT_FORM_SET  *Set = &mFormSets[Index];
  CHAR8               Name[48];

  Set->Access.ExtractConfig = KitExtractConfig;
  Set->Access.RouteConfig   = KitRouteConfig;
  Set->Access.Callback      = KitCallback;
  Set->FormSet              = Index;
  Set->Path.Vendor.Header.Type    = HARDWARE_DEVICE_PATH;
  Set->Path.Vendor.Header.SubType = HW_VENDOR_DP;
  SetDevicePathNodeLength (&Set->Path.Vendor, sizeof (VENDOR_DEVICE_PATH));
  CopyGuid (&Set->Path.Vendor.Guid, &gSetupFormSetGuids[Index]);
  SetDevicePathEndNode (&Set->Path.End);
  EFI_STATUS  Status = gBS->InstallMultipleProtocolInterfaces (&Set->Handle, &gEfiDevicePathProtocolGuid, &Set->Path,
                                                               &gEfiHiiConfigAccessProtocolGuid, &Set->Access, NULL);
  Set->HiiHandle = EFI_ERROR (Status) ? NULL :
                   (gSetupFormSetIfr[Index] != NULL) ?
                   HiiAddPackages (&gSetupFormSetGuids[Index], Set->Handle, gSetupStringsHiiPackages, gSetupFormSetIfr[Index], NULL) :
                   HiiAddPackages (&gSetupFormSetGuids[Index], Set->Handle, gSetupStringsHiiPackages, NULL);
  AsciiSPrint (Name, sizeof (Name), "Register.%a", mNames[Index]);
  TestKitCheck (Name, Set->HiiHandle != NULL, "install %r, HII handle %p", Status, Set->HiiHandle);
}

// The exported list holds the string packages and the forms package byte for byte.
STATIC VOID
CheckExport (IN SETUP_FORM_SET_INDEX Index, IN EFI_HII_DATABASE_PROTOCOL *Database)
{
  SETUP_KIT_FORM_SET           *Set  = &mFormSets[Index];
  UINTN                        Size  = 0;
  EFI_HII_PACKAGE_LIST_HEADER  *List = NULL;
  CHAR8                        Name[48];
  BOOLEAN                      Same  = FALSE;

  AsciiSPrint (Name, sizeof (Name), "Export.%a", mNames[Index]);
  if (Set->HiiHandle == NULL) {
    TestKitCheck (Name, FALSE, "not registered");
    return;
  }
  EFI_STATUS  Status = Database->ExportPackageLists (Database, Set->HiiHandle, &Size, NULL);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    List   = (EFI_HII_PACKAGE_LIST_HEADER *)AllocateZeroPool (Size);
    Status = (List == NULL) ? EFI_OUT_OF_RESOURCES : Database->ExportPackageLists (Database, Set->HiiHandle, &Size, List);
  }
  // Walk the exported packages: the forms package and the string packages as given, in order,
  // beside the device-path package OVMF adds for the driver handle.
  UINT32   Strings = 0, Forms = 0;
  UINTN    StringsAt = 4, FormsSeen = 0, PathsSeen = 0, Other = 0;
  CopyMem (&Strings, gSetupStringsHiiPackages, 4);
  if (gSetupFormSetIfr[Index] != NULL) {
    CopyMem (&Forms, gSetupFormSetIfr[Index], 4);
  }
  Same = !EFI_ERROR (Status) && (List != NULL) && CompareGuid (&List->PackageListGuid, &gSetupFormSetGuids[Index]) &&
         (List->PackageLength == Size);
  for (UINTN At = sizeof (EFI_HII_PACKAGE_LIST_HEADER); Same && (At + 4 <= Size);) {
    CONST UINT8  *P      = (CONST UINT8 *)List + At;
    UINT32       Header;
    CopyMem (&Header, P, 4);
    UINT32       Length = Header & 0xFFFFFF;
    UINT8        Type   = (UINT8)(Header >> 24);
    if ((Length < 4) || (At + Length > Size)) {
      Same = FALSE;
      break;
    }
    if (Type == EFI_HII_PACKAGE_END) {
      Same = (At + Length == Size);
      break;
    }
    if (Type == EFI_HII_PACKAGE_FORMS) {
      Same = (FormsSeen++ == 0) && (Forms == Length + 4) && (CompareMem (P, gSetupFormSetIfr[Index] + 4, Length) == 0);
    } else if (Type == EFI_HII_PACKAGE_STRINGS) {
      Same = (StringsAt + Length <= Strings) && (CompareMem (P, gSetupStringsHiiPackages + StringsAt, Length) == 0);
      StringsAt += Length;
    } else if (Type == EFI_HII_PACKAGE_DEVICE_PATH) {
      Same = (PathsSeen++ == 0) && (Length == 4 + sizeof (Set->Path)) && (CompareMem (P + 4, &Set->Path, sizeof (Set->Path)) == 0);
    } else {
      Other++;
    }
    At += Length;
  }
  Same = Same && (StringsAt == Strings) && (FormsSeen == ((Forms == 0) ? 0u : 1u)) && (Other == 0);
  TestKitCheck (Name, Same, "export %r, %u bytes: forms %u, string bytes %u of %u, device paths %u, other %u", Status,
                (UINT32)Size, (UINT32)FormsSeen, (UINT32)StringsAt, Strings, (UINT32)PathsSeen, (UINT32)Other);
  if (List != NULL) {
    FreePool (List);
  }
}

STATIC VOID
CheckString (IN CONST CHAR8 *Name, IN EFI_STRING_ID Id, IN CONST CHAR8 *Language, IN CONST CHAR16 *Want)
{
  EFI_STRING  Text = HiiGetString (mFormSets[SetupFormSetMain].HiiHandle, Id, Language);
  TestKitCheck (Name, (Text != NULL) && (StrCmp (Text, Want) == 0), "string %u in %a: \"%s\"", (UINT32)Id, Language,
                (Text == NULL) ? u"(none)" : Text);
  if (Text != NULL) {
    FreePool (Text);
  }
}

STATIC UINTN
HexValue (IN CONST CHAR16 *Text, IN UINTN Digits)
{
  UINTN  V = 0;
  for (UINTN I = 0; I < Digits; I++) {
    CHAR16  C = Lower (Text[I]);
    V = (V << 4) | (UINTN)(((C >= u'0') && (C <= u'9')) ? (C - u'0') : (C - u'a' + 10));
  }
  return V;
}

STATIC UINTN
Digits (IN CONST CHAR16 *Text)
{
  UINTN  N = 0;
  while ((Text[N] != 0) && (Text[N] != u'&')) {
    N++;
  }
  return N;
}

/**
  Compares the OFFSET/WIDTH/VALUE elements from At up to the next section's header with Want:
  counts the bytes they cover and those that differ, and the first differing offset.
**/
STATIC VOID
CompareElements (IN CONST CHAR16 *At, IN CONST UINT8 *Want, IN UINTN Size, OUT UINTN *Covered, OUT UINTN *Differ,
                 OUT UINTN *FirstDiffer)
{
  CONST CHAR16  *SectionEnd = StrStr (At, u"&GUID=");   // the next section's header, if any
  *Covered = *Differ = *FirstDiffer = 0;
  while (((At = StrStr (At, u"&OFFSET=")) != NULL) && ((SectionEnd == NULL) || (At < SectionEnd))) {
    CONST CHAR16  *Width = StrStr (At, u"&WIDTH=");
    CONST CHAR16  *Value = StrStr (At, u"&VALUE=");
    if ((Width == NULL) || (Value == NULL) || ((SectionEnd != NULL) && (Value > SectionEnd))) {
      break;
    }
    UINTN  Offset = HexValue (At + 8, Digits (At + 8));
    UINTN  Bytes  = HexValue (Width + 7, Digits (Width + 7));
    UINTN  Hex    = Digits (Value + 7);
    // VALUE is the number the bytes make: its last two digits are the byte at OFFSET.
    for (UINTN B = 0; (B < Bytes) && (2 * B + 2 <= Hex); B++) {
      UINT8  Byte = (UINT8)HexValue (Value + 7 + Hex - 2 * B - 2, 2);
      (*Covered)++;
      if ((Offset + B >= Size) || (Byte != Want[Offset + B])) {
        *FirstDiffer = (*Differ == 0) ? Offset + B : *FirstDiffer;
        (*Differ)++;
      }
    }
    At = Value + 7;
  }
}

STATIC VOID
CheckExtract (IN SETUP_FORM_SET_INDEX Index)
{
  SETUP_KIT_FORM_SET  *Set = &mFormSets[Index];
  UINTN               Wrong = 0, HeaderOnly = 0, NoAlt = 0, NoAltNonZero = 0, AltBytes = 0, AltWrong = 0, DifferAt = 0;
  CONST CHAR8         *FirstWrong = NULL, *FirstDiffer = NULL;
  EFI_STATUS          WrongStatus = EFI_SUCCESS;
  UINTN               WrongCovered = 0;
  CHAR16              Header[CONFIG_CHARS + 40];
  CHAR8               Name[48];

  for (UINTN I = 0; I < gSetupFormSetStores[Index].Count; I++) {
    UINTN                    Row   = gSetupFormSetStores[Index].StoreIndex[I];
    CONST SETUP_STORE_ENTRY  *Store = &gSetupStoreCatalogue[Row];
    EFI_STRING               Progress, Results = NULL;
    ConfigHeader (Set, Store, Header, CONFIG_CHARS);
    EFI_STATUS  Status = mRouting->ExtractConfig (mRouting, Header, &Progress, &Results);
    // OVMF answers a bare header with the bytes the form set's questions hold; for a store no
    // question of this form set uses, with the header alone. Ask for the whole store then.
    BOOLEAN     Bare   = !EFI_ERROR (Status) && (Results != NULL) && (StrStr (Results, u"&OFFSET=") == NULL);
    if (Bare) {
      CHAR16  Tail[40];
      FreePool (Results);
      Results = NULL;
      HeaderOnly++;
      UnicodeSPrint (Tail, sizeof (Tail), u"&OFFSET=0&WIDTH=%x", (UINT32)Store->Size);
      StrCatS (Header, CONFIG_CHARS + 40, Tail);
      Status = mRouting->ExtractConfig (mRouting, Header, &Progress, &Results);
    }
    // The store's own response: its elements up to the first default section.
    UINTN  Covered = 0, Differ = 0, At = 0;
    if (!EFI_ERROR (Status) && (Results != NULL)) {
      CompareElements (Results, gSetupDefaultImages[Row], Store->Size, &Covered, &Differ, &At);
    }
    if (EFI_ERROR (Status) || (Results == NULL) || (Covered == 0) || (Differ != 0) || (Bare && (Covered != Store->Size))) {
      if (Wrong++ == 0) {
        FirstWrong = Store->AsciiName;
        WrongStatus = Status;
        WrongCovered = Covered;
      }
    }
    CONST CHAR16  *Alt = (Results == NULL) ? NULL : StrStr (Results, u"&ALTCFG=0000");
    if (Alt == NULL) {
      // A store whose questions carry no default (or that has none here) gets no section.
      BOOLEAN  Zero = TRUE;
      for (UINTN B = 0; B < Store->Size; B++) {
        Zero = Zero && (gSetupDefaultImages[Row][B] == 0);
      }
      NoAlt++;
      NoAltNonZero += (Zero || Bare) ? 0 : 1;
    } else {
      CompareElements (Alt, gSetupDefaultImages[Row], Store->Size, &Covered, &Differ, &At);
      AltBytes += Covered;
      AltWrong += Differ;
      if ((Differ != 0) && (FirstDiffer == NULL)) {
        FirstDiffer = Store->AsciiName;
        DifferAt    = At;
      }
    }
    if (Results != NULL) {
      FreePool (Results);
    }
  }
  AsciiSPrint (Name, sizeof (Name), "Extract.%a", mNames[Index]);
  TestKitCheck (Name, Wrong == 0,
                "%u stores (%u without a question here, asked for whole), %u not returned as their bytes (first %a: %r, %u bytes)",
                (UINT32)gSetupFormSetStores[Index].Count, (UINT32)HeaderOnly, (UINT32)Wrong,
                (FirstWrong == NULL) ? "none" : FirstWrong, WrongStatus, (UINT32)WrongCovered);
  AsciiSPrint (Name, sizeof (Name), "AltCfg.%a", mNames[Index]);
  TestKitCheck (Name, (NoAltNonZero == 0) && (AltWrong == 0) && (AltBytes != 0),
                "%u stores without ALTCFG 0000 (%u with a non-zero image), %u default bytes, %u differ (first %a byte %u)",
                (UINT32)NoAlt, (UINT32)NoAltNonZero, (UINT32)AltBytes, (UINT32)AltWrong,
                (FirstDiffer == NULL) ? "none" : FirstDiffer, (UINT32)DifferAt);
}

// RouteConfig of QZ_BootOptions byte 2 (Fast Boot) through routing reaches the variable alone.
STATIC VOID
CheckRoute (VOID)
{
  CONST SETUP_STORE_ENTRY  *Store = &gSetupStoreCatalogue[0];
  CHAR16                   Config[CONFIG_CHARS + 40];
  EFI_STRING               Progress;

  ConfigHeader (&mFormSets[SetupFormSetAdvanced], Store, Config, CONFIG_CHARS);
  StrCatS (Config, CONFIG_CHARS + 40, u"&OFFSET=2&WIDTH=1&VALUE=01");
  EFI_STATUS  Status = mRouting->RouteConfig (mRouting, Config, &Progress);
  UINT8       *Data  = ReadStore (Store);
  UINT8       Want[6];
  CopyMem (Want, gSetupDefaultImages[0], sizeof (Want));
  Want[2] = 1;
  TestKitCheck ("Route.QZ_BootOptions", !EFI_ERROR (Status) && (Data != NULL) && (Store->Size == sizeof (Want)) &&
                (CompareMem (Data, Want, sizeof (Want)) == 0), "route %r, byte 2 now %u", Status,
                (Data == NULL) ? 0xFFu : (UINT32)Data[2]);
  if (Data != NULL) {
    FreePool (Data);
  }
}

// Sets Store[Byte] := Value in the variable.
STATIC EFI_STATUS
SetStoreByte (IN CONST CHAR8 *Name, IN UINTN Byte, IN UINT8 Value)
{
  for (UINTN I = 0; I < SETUP_STORE_COUNT; I++) {
    CONST SETUP_STORE_ENTRY  *Store = &gSetupStoreCatalogue[I];
    if (AsciiStrCmp (Store->AsciiName, Name) != 0) {
      continue;
    }
    UINT8  *Data = ReadStore (Store);
    if ((Data == NULL) || (Byte >= Store->Size)) {
      return EFI_NOT_FOUND;
    }
    Data[Byte] = Value;
    EFI_STATUS  Status = gRT->SetVariable ((CHAR16 *)Store->Name, (EFI_GUID *)Store->Guid, Store->Attributes, Store->Size, Data);
    FreePool (Data);
    return Status;
  }
  return EFI_NOT_FOUND;
}

/**
  Opens a form in OVMF's browser with Store[Byte] = Value. The @@TEST line "Browse.Open.<Tag>"
  comes first, so the serial script knows the form that follows; the script leaves it with ESC.
**/
STATIC VOID
Browse (IN CONST CHAR8 *Tag, IN SETUP_FORM_SET_INDEX Index, IN EFI_FORM_ID Form, IN CONST CHAR8 *Store, IN UINTN Byte,
        IN UINT8 Value)
{
  EFI_FORM_BROWSER2_PROTOCOL  *Browser = NULL;
  EFI_BROWSER_ACTION_REQUEST  Request  = EFI_BROWSER_ACTION_REQUEST_NONE;
  CHAR8                       Name[48];
  EFI_STATUS                  Status   = SetStoreByte (Store, Byte, Value);

  AsciiSPrint (Name, sizeof (Name), "Browse.Open.%a", Tag);
  TestKitCheck (Name, !EFI_ERROR (Status), "%a[%u] := %u: %r; form %u of %a", Store, (UINT32)Byte, (UINT32)Value, Status,
                (UINT32)Form, mNames[Index]);
  Status = gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Browser);
  if (!EFI_ERROR (Status)) {
    Status = Browser->SendForm (Browser, &mFormSets[Index].HiiHandle, 1, (EFI_GUID *)&gSetupFormSetGuids[Index], Form,
                                NULL, &Request);
  }
  AsciiSPrint (Name, sizeof (Name), "Browse.Closed.%a", Tag);
  TestKitCheck (Name, !EFI_ERROR (Status), "SendForm %r", Status);
}

EFI_STATUS
EFIAPI
SetupFormsKitEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HII_DATABASE_PROTOCOL  *Database = NULL;

  CHAR16  Argument[64];
  CHAR16  *Words[4];
  if ((TestKitArguments (Argument, 64, Words, 4) > 0) && (StrCmp (Words[0], u"volatile") == 0)) {
    // A later boot: the platform's volatile stores are gone with the reset; put back the ones
    // no driver made again, so a browser finds every store of a form.
    TestKitBegin ("SetupFormsVolatile");
    UINTN  Made = 0, Failed = 0;
    for (UINTN I = 0; I < SETUP_STORE_COUNT; I++) {
      CONST SETUP_STORE_ENTRY  &S = gSetupStoreCatalogue[I];
      UINTN                    Size = 0;
      if (((S.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) &&
          (gRT->GetVariable ((CHAR16 *)S.Name, (EFI_GUID *)S.Guid, NULL, &Size, NULL) == EFI_NOT_FOUND)) {
        Made++;
        Failed += EFI_ERROR (gRT->SetVariable ((CHAR16 *)S.Name, (EFI_GUID *)S.Guid, S.Attributes, S.Size,
                                               (VOID *)gSetupDefaultImages[I])) ? 1 : 0;
      }
    }
    TestKitCheck ("Variables.Volatile", Failed == 0, "%u made again, %u failed", (UINT32)Made, (UINT32)Failed);
    return (TestKitEnd () == 0) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  TestKitBegin ("SetupForms");
  TestKitLocate ("Found.HiiDatabase", &gEfiHiiDatabaseProtocolGuid, FALSE, (VOID **)&Database);
  if (!EFI_ERROR (TestKitLocate ("Found.HiiConfigRouting", &gEfiHiiConfigRoutingProtocolGuid, FALSE, (VOID **)&mRouting)) &&
      (Database != NULL)) {
    CreateVariables ();
    for (SETUP_FORM_SET_INDEX Index : mOrder) {
      Register (Index);
    }
    for (SETUP_FORM_SET_INDEX Index : mOrder) {
      CheckExport (Index, Database);
    }
    CheckString ("Strings.PinnedEnUs", 1164, "en-US", u"BIOS Administrator Password");
    CheckString ("Strings.PinnedDeDe", 1164, "de-DE", u"BIOS Administrator Password");
    CheckString ("Strings.SettingInitial", mSettingStringTable[2].StringId, "en-US", u"Never Checked");
    CheckString ("Strings.RussianName", 1, "ru-RU", u"русский");
    for (SETUP_FORM_SET_INDEX Index : mOrder) {
      if (Index != SetupFormSetUefiDrivers) {
        CheckExtract (Index);
      }
    }
    CheckRoute ();
    CHAR16  Buffer[64];
    CHAR16  *Words[4];
    UINTN   Count = TestKitArguments (Buffer, 64, Words, 4);
    if ((Count > 0) && (StrCmp (Words[0], u"browse") == 0)) {
      // A hidden numeric of form 1 (SecurityMemFlags[7]); a question of form 10 tested from form
      // 32785 (QzNetUpdateBiosViaNetwork[0]); hidden numerics of the first form tested in form 2
      // (Advanced PlatformSupport[37], Main QzCpuFlags[0]).
      Browse ("Mud0", SetupFormSetMain, 1, "SecurityMemFlags", 7, 0);
      Browse ("Mud1", SetupFormSetMain, 1, "SecurityMemFlags", 7, 1);
      Browse ("Net0", SetupFormSetMain, 32785, "QzNetUpdateBiosViaNetwork", 0, 0);
      Browse ("Net1", SetupFormSetMain, 32785, "QzNetUpdateBiosViaNetwork", 0, 1);
      Browse ("CdRom0", SetupFormSetAdvanced, 2, "PlatformSupport", 37, 0);
      Browse ("CdRom1", SetupFormSetAdvanced, 2, "PlatformSupport", 37, 1);
      Browse ("Cpu0", SetupFormSetMain, 2, "QzCpuFlags", 0, 0);
      Browse ("Cpu1", SetupFormSetMain, 2, "QzCpuFlags", 0, 1);
    }
  }
  return (TestKitEnd () == 0) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
