/** @file  HII helpers over the HII database, string, config-routing and form-browser protocols.
           Owns no state; every call locates the protocols it needs. **/
#include "HiiLib.h"
#include "ImageEntry.h"
#include "BaseMemoryLib.h"
#include "GuidLib.h"
#include "MemoryAllocationLib.h"
#include "StringLib.h"

#include <Guid/GlobalVariable.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

// Registers and removes HII package lists, finds their handles by GUID, reads and writes strings
// by language, and moves form data between the browser and a byte buffer. Public functions look up
// their protocols through LocateHii, whose NULL (no boot services table, or no such protocol)
// becomes a NULL, 0 or FALSE result, or no action in the case of removal. Results of unknown size
// are fetched in two calls: the first must answer EFI_BUFFER_TOO_SMALL and yields the size, the
// second fills a pool buffer. String reads and writes share the language list helpers, and both
// browser-data functions go through BehindBrowserDataHeader. Returned handle arrays and strings
// are pool memory that the caller frees.
STATIC
VOID *
LocateHii (
  IN CONST EFI_GUID  *Protocol
  )
{
  VOID  *Interface = NULL;

  if ((gBS == NULL) || EFI_ERROR (gBS->LocateProtocol (Protocol, NULL, &Interface))) {
    return NULL;
  }
  return Interface;
}

// The variable arguments are package arrays and must end with NULL, which is the only thing that
// stops the loops. Each array starts with a 32-bit length that counts itself, followed by the
// package bytes. The arguments are walked twice, once to size the list and once to fill it.
EFI_HII_HANDLE
EFIAPI
HiiAddPackages (
  IN CONST EFI_GUID  *PackageListGuid,
  IN EFI_HANDLE      DeviceHandle OPTIONAL,
  ...
  )
{
  EFI_HII_DATABASE_PROTOCOL    *Database;
  EFI_HII_PACKAGE_LIST_HEADER  *List;
  EFI_HII_HANDLE               Handle = NULL;
  VA_LIST                      Args;
  UINT8                        *Array;
  UINT32                       Length;
  UINT32                       Total;
  UINT8                        *Write;

  Database = (EFI_HII_DATABASE_PROTOCOL *)LocateHii (&gEfiHiiDatabaseProtocolGuid);
  if ((Database == NULL) || (PackageListGuid == NULL)) {
    return NULL;
  }
  // Starts with the list header and the end package, 20 + 4 bytes. An array whose prefix says 36
  // then adds 32, as the prefix itself is not copied, giving a Total of 56.
  Total = sizeof (EFI_HII_PACKAGE_LIST_HEADER) + sizeof (EFI_HII_PACKAGE_HEADER);
  VA_START (Args, DeviceHandle);
  while ((Array = VA_ARG (Args, UINT8 *)) != NULL) {
    // Copied out rather than read through a UINT32 pointer, because a byte array need not be
    // aligned.
    CopyMem (&Length, Array, sizeof (Length));
    // A length below 4 cannot even cover its own prefix, and the subtraction below would wrap.
    if (Length < sizeof (UINT32)) {
      VA_END (Args);
      return NULL;
    }
    Total += Length - (UINT32)sizeof (UINT32);
  }
  VA_END (Args);

  List = (EFI_HII_PACKAGE_LIST_HEADER *)AllocateZeroPool (Total);
  if (List == NULL) {
    return NULL;
  }
  CopyGuid (&List->PackageListGuid, PackageListGuid);
  List->PackageLength = Total;
  Write = (UINT8 *)(List + 1);
  // A finished argument list cannot be rewound, so the second pass starts it afresh. It has to
  // visit the same arrays as the first, since Total was sized from them.
  VA_START (Args, DeviceHandle);
  while ((Array = VA_ARG (Args, UINT8 *)) != NULL) {
    CopyMem (&Length, Array, sizeof (Length));
    CopyMem (Write, Array + sizeof (UINT32), Length - sizeof (UINT32));
    Write += Length - sizeof (UINT32);
  }
  VA_END (Args);
  // The end package.
  Length = sizeof (EFI_HII_PACKAGE_HEADER) | ((UINT32)EFI_HII_PACKAGE_END << 24);
  // A package header is one 32-bit value with the length in the low 24 bits and the type in the
  // top 8. This fills the last 4 bytes reserved in Total.
  CopyMem (Write, &Length, sizeof (Length));

  if (EFI_ERROR (Database->NewPackageList (Database, List, DeviceHandle, &Handle))) {
    Handle = NULL;
  }
  // Freed whether or not the registration succeeded; the caller only gets the handle.
  FreePool (List);
  return Handle;
}

VOID
EFIAPI
HiiRemovePackages (
  IN EFI_HII_HANDLE  HiiHandle
  )
{
  EFI_HII_DATABASE_PROTOCOL  *Database;

  Database = (EFI_HII_DATABASE_PROTOCOL *)LocateHii (&gEfiHiiDatabaseProtocolGuid);
  // A NULL handle or an absent database is silently ignored, so cleanup code may call this without
  // checking first.
  if ((Database != NULL) && (HiiHandle != NULL)) {
    Database->RemovePackageList (Database, HiiHandle);
  }
}

// TRUE when the list behind Handle has the GUID.
STATIC
BOOLEAN
ListHasGuid (
  IN EFI_HII_DATABASE_PROTOCOL  *Database,
  IN EFI_HII_HANDLE             Handle,
  IN CONST EFI_GUID             *Guid
  )
{
  UINTN                        Size = 0;
  EFI_HII_PACKAGE_LIST_HEADER  *List;
  BOOLEAN                      Match;

  // Any other status, such as one for a stale handle, counts as no match. The whole list is
  // exported although just its header is compared.
  if (Database->ExportPackageLists (Database, Handle, &Size, NULL) != EFI_BUFFER_TOO_SMALL) {
    return FALSE;
  }
  List = (EFI_HII_PACKAGE_LIST_HEADER *)AllocatePool (Size);
  if (List == NULL) {
    return FALSE;
  }
  // The GUID is compared only after a successful export, because AllocatePool leaves the buffer
  // uninitialised.
  Match = !EFI_ERROR (Database->ExportPackageLists (Database, Handle, &Size, List)) &&
          CompareGuid (&List->PackageListGuid, Guid);
  FreePool (List);
  return Match;
}

EFI_HII_HANDLE *
EFIAPI
HiiGetHiiHandles (
  IN CONST EFI_GUID  *PackageListGuid OPTIONAL
  )
{
  EFI_HII_DATABASE_PROTOCOL  *Database;
  EFI_HII_HANDLE             *All;
  EFI_HII_HANDLE             *Out;
  UINTN                      Size = 0;
  UINTN                      Count;
  UINTN                      Index;
  UINTN                      Kept = 0;

  Database = (EFI_HII_DATABASE_PROTOCOL *)LocateHii (&gEfiHiiDatabaseProtocolGuid);
  // With no package lists registered there is no size to report, so the result is NULL rather than
  // an empty array.
  if ((Database == NULL) ||
      (Database->ListPackageLists (Database, EFI_HII_PACKAGE_TYPE_ALL, NULL, &Size, NULL) != EFI_BUFFER_TOO_SMALL)) {
    return NULL;
  }
  // The extra zeroed entry is the NULL terminator of the returned array.
  All = (EFI_HII_HANDLE *)AllocateZeroPool (Size + sizeof (EFI_HII_HANDLE));
  if (All == NULL) {
    return NULL;
  }
  if (EFI_ERROR (Database->ListPackageLists (Database, EFI_HII_PACKAGE_TYPE_ALL, NULL, &Size, All))) {
    FreePool (All);
    return NULL;
  }
  if (PackageListGuid == NULL) {
    return All;
  }
  Count = Size / sizeof (EFI_HII_HANDLE);
  // Filters in place: Kept never passes Index, so no unread handle is overwritten. If the second
  // and third of three handles match, they move to slots 0 and 1, and slot 2 becomes the
  // terminator.
  Out   = All;
  for (Index = 0; Index < Count; Index++) {
    if (ListHasGuid (Database, All[Index], PackageListGuid)) {
      Out[Kept++] = All[Index];
    }
  }
  // No match gives NULL, the same result as a failure, so callers need just one test.
  if (Kept == 0) {
    FreePool (All);
    return NULL;
  }
  Out[Kept] = NULL;
  return Out;
}

// The list's ";"-separated languages as pool, or NULL.
STATIC
CHAR8 *
GetLanguages (
  IN EFI_HII_STRING_PROTOCOL  *Strings,
  IN EFI_HII_HANDLE           HiiHandle
  )
{
  UINTN  Size = 0;
  CHAR8  *Languages;

  if (Strings->GetLanguages (Strings, HiiHandle, NULL, &Size) != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  Languages = (CHAR8 *)AllocateZeroPool (Size);
  if ((Languages != NULL) && EFI_ERROR (Strings->GetLanguages (Strings, HiiHandle, Languages, &Size))) {
    FreePool (Languages);
    Languages = NULL;
  }
  return Languages;
}

// Length of the language at Text, up to ';' or the end.
STATIC
UINTN
LanguageLength (
  IN CONST CHAR8  *Text
  )
{
  // For "en-US;fr" this gives 5. The result is 0 at a separator or at the end of the text.
  UINTN  Length = 0;
  while ((Text[Length] != '\0') && (Text[Length] != ';')) {
    Length++;
  }
  return Length;
}

STATIC
CHAR8
LowerAscii (
  IN CHAR8  C
  )
{
  return ((C >= 'A') && (C <= 'Z')) ? (CHAR8)(C - 'A' + 'a') : C;
}

// Compares Length characters, ignoring case.
STATIC
BOOLEAN
SameText (
  IN CONST CHAR8  *A,
  IN CONST CHAR8  *B,
  IN UINTN        Length
  )
{
  // There is no check for a terminator, so both texts must hold at least Length characters.
  // BestLanguage compares the lengths before it calls.
  UINTN  Index;
  for (Index = 0; Index < Length; Index++) {
    if (LowerAscii (A[Index]) != LowerAscii (B[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

/**
  Picks from Supported the language matching Wanted: the exact code first, then the first one
  with the same primary tag ("en" for "en-GB"). Copies it to Out (at least 64 bytes).

  @retval  TRUE when one matched.
**/
STATIC
BOOLEAN
BestLanguage (
  IN CONST CHAR8  *Supported,
  IN CONST CHAR8  *Wanted,
  OUT CHAR8       *Out
  )
{
  UINTN        WantedLength = AsciiStrLen (Wanted);
  UINTN        Primary      = 0;
  UINTN        Pass;
  CONST CHAR8  *Item;
  UINTN        Length;

  // Primary ends at the first '-', or at the full length when there is none: 2 for both "en-GB"
  // and "en". Wanted is taken as a single code and is not split at ';'.
  while ((Primary < WantedLength) && (Wanted[Primary] != '-')) {
    Primary++;
  }
  // Two full passes let an exact match late in the list win over an earlier match on the primary
  // tag. For "en-GB" against "en-US;en-GB", pass 0 picks the second entry; against "fr;en-US",
  // pass 0 finds nothing and pass 1 picks "en-US".
  for (Pass = 0; Pass < 2; Pass++) {
    for (Item = Supported; *Item != '\0'; Item += (Item[Length] == ';') ? Length + 1 : Length) {
      Length = LanguageLength (Item);
      // In pass 1 the entry must end or have a '-' right after the primary tag, otherwise "en"
      // would also match a longer tag such as "enm".
      BOOLEAN  Match = (Pass == 0)
                         ? ((Length == WantedLength) && SameText (Item, Wanted, Length))
                         : ((Length >= Primary) && SameText (Item, Wanted, Primary) &&
                            ((Length == Primary) || (Item[Primary] == '-')));
      // Leaves room for the terminator in a 64-byte Out. A longer entry is skipped, not cut short,
      // and the search goes on.
      if (Match && (Length < 64)) {
        CopyMem (Out, Item, Length);
        Out[Length] = '\0';
        return TRUE;
      }
    }
  }
  return FALSE;
}

EFI_STRING
EFIAPI
HiiGetString (
  IN EFI_HII_HANDLE  HiiHandle,
  IN EFI_STRING_ID   StringId,
  IN CONST CHAR8     *Language OPTIONAL
  )
{
  EFI_HII_STRING_PROTOCOL  *Strings;
  CHAR8                    *Supported;
  CHAR8                    Chosen[64];
  CHAR8                    Platform[64];
  UINTN                    Size;
  // Stays NULL until the text is allocated, so each early jump to Exit returns NULL.
  EFI_STRING               Text = NULL;
  BOOLEAN                  Found = FALSE;

  Strings = (EFI_HII_STRING_PROTOCOL *)LocateHii (&gEfiHiiStringProtocolGuid);
  if ((Strings == NULL) || (HiiHandle == NULL) || (StringId == 0)) {
    return NULL;
  }
  Supported = GetLanguages (Strings, HiiHandle);
  if ((Supported == NULL) || (Supported[0] == '\0')) {
    goto Exit;
  }
  // The language is chosen in order: the caller's, then the PlatformLang variable, then the first
  // one the list supports. A requested language without a match therefore still yields text in
  // another one.
  if (Language != NULL) {
    Found = BestLanguage (Supported, Language, Chosen);
  }
  if (!Found && (gRT != NULL)) {
    // One byte is held back and the buffer zeroed, so the value is terminated even if the variable
    // was stored without a NUL. A value over 63 bytes makes GetVariable fail, and the first
    // supported language is used.
    Size = sizeof (Platform) - 1;
    ZeroMem (Platform, sizeof (Platform));
    if (!EFI_ERROR (gRT->GetVariable (u"PlatformLang", &gEfiGlobalVariableGuid, NULL, &Size, Platform))) {
      Found = BestLanguage (Supported, Platform, Chosen);
    }
  }
  if (!Found) {
    Size = LanguageLength (Supported);
    if (Size >= sizeof (Chosen)) {
      goto Exit;
    }
    CopyMem (Chosen, Supported, Size);
    Chosen[Size] = '\0';
  }
  Size = 0;
  if (Strings->GetString (Strings, Chosen, HiiHandle, StringId, NULL, &Size, NULL) != EFI_BUFFER_TOO_SMALL) {
    goto Exit;
  }
  // Size is in bytes and includes the terminator, so it is not multiplied by the character size.
  Text = (EFI_STRING)AllocateZeroPool (Size);
  if ((Text != NULL) && EFI_ERROR (Strings->GetString (Strings, Chosen, HiiHandle, StringId, Text, &Size, NULL))) {
    FreePool (Text);
    Text = NULL;
  }

Exit:
  if (Supported != NULL) {
    FreePool (Supported);
  }
  return Text;
}

EFI_STRING_ID
EFIAPI
HiiSetString (
  IN EFI_HII_HANDLE  HiiHandle,
  IN EFI_STRING_ID   StringId,
  IN CONST EFI_STRING String,
  IN CONST CHAR8     *SupportedLanguages OPTIONAL
  )
{
  EFI_HII_STRING_PROTOCOL  *Strings;
  CHAR8                    *Languages;
  CONST CHAR8              *Item;
  CHAR8                    One[64];
  UINTN                    Length;
  BOOLEAN                  Any = FALSE;

  Strings = (EFI_HII_STRING_PROTOCOL *)LocateHii (&gEfiHiiStringProtocolGuid);
  if ((Strings == NULL) || (HiiHandle == NULL) || (String == NULL)) {
    return 0;
  }
  Languages = GetLanguages (Strings, HiiHandle);
  if (Languages == NULL) {
    return 0;
  }
  // The caller's list replaces the package list's own languages. Those are still fetched first, so
  // a handle whose languages cannot be read returns 0 either way.
  Item = (SupportedLanguages != NULL) ? SupportedLanguages : Languages;
  while (*Item != '\0') {
    Length = LanguageLength (Item);
    if ((Length > 0) && (Length < sizeof (One))) {
      CopyMem (One, Item, Length);
      One[Length] = '\0';
      // NewString stores the new ID in StringId, which sends later languages to SetString. With ID
      // 0 and "en-US;fr-FR", the string is created for en-US and then set for fr-FR under the same
      // ID.
      if (StringId == 0) {
        // A new string exists in every language; the others are set below.
        if (EFI_ERROR (Strings->NewString (Strings, HiiHandle, &StringId, One, NULL, String, NULL))) {
          StringId = 0;
          break;
        }
        Any = TRUE;
      } else if (!EFI_ERROR (Strings->SetString (Strings, HiiHandle, StringId, One, String, NULL))) {
        Any = TRUE;
      }
    }
    // An empty entry has Length 0 and still advances past its ';', so the loop makes progress.
    Item += (Item[Length] == ';') ? Length + 1 : Length;
  }
  FreePool (Languages);
  // A failed SetString does not stop the loop, so a nonzero result means that at least one
  // language was stored, not that all were.
  return Any ? StringId : 0;
}

// The routing protocol's block conversions take a <ConfigRequest>/<ConfigResp> with its
// <ConfigHdr> and refuse bare elements, while the browser's BrowserCallback hands out and takes
// bare elements: the browser-data helpers put this header, which names no store, in front for
// the conversion and strip it again.
STATIC CONST CHAR16  mBrowserDataHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

// mBrowserDataHeader + "&" + Elements (a leading '&' of Elements is not doubled), in pool.
STATIC EFI_STRING
BehindBrowserDataHeader (IN CONST CHAR16 *Elements)
{
  if (Elements[0] == u'&') {
    Elements++;
  }
  // ARRAY_SIZE already counts the header's terminator, so the 1 is for the joining '&'.
  UINTN       Chars = ARRAY_SIZE (mBrowserDataHeader) + 1 + StrLen (Elements);
  EFI_STRING  Out   = (EFI_STRING)AllocateZeroPool (Chars * sizeof (CHAR16));
  if ((Out != NULL) &&
      (EFI_ERROR (StrCpyS (Out, Chars, mBrowserDataHeader)) || EFI_ERROR (StrCatS (Out, Chars, u"&")) ||
       EFI_ERROR (StrCatS (Out, Chars, Elements)))) {
    FreePool (Out);
    Out = NULL;
  }
  return Out;
}

BOOLEAN
EFIAPI
HiiGetBrowserData (
  IN CONST EFI_GUID  *VariableGuid OPTIONAL,
  IN CONST CHAR16    *VariableName OPTIONAL,
  IN UINTN           BufferSize,
  OUT UINT8          *Buffer
  )
{
  EFI_FORM_BROWSER2_PROTOCOL       *Browser;
  EFI_HII_CONFIG_ROUTING_PROTOCOL  *Routing;
  UINTN                            Size  = 0;
  CHAR16                           Probe = 0;
  EFI_STRING                       Results;
  EFI_STRING                       Resp;
  EFI_STRING                       Progress;
  // A separate copy, because ConfigToBlock takes the size by pointer and updates it.
  UINTN                            BlockSize = BufferSize;
  BOOLEAN                          Done;

  Browser = (EFI_FORM_BROWSER2_PROTOCOL *)LocateHii (&gEfiFormBrowser2ProtocolGuid);
  Routing = (EFI_HII_CONFIG_ROUTING_PROTOCOL *)LocateHii (&gEfiHiiConfigRoutingProtocolGuid);
  // The size query too needs a buffer: the firmware's browser refuses a NULL one.
  if ((Browser == NULL) || (Routing == NULL) || (Buffer == NULL) ||
      (Browser->BrowserCallback (Browser, &Size, &Probe, TRUE, VariableGuid, VariableName) != EFI_BUFFER_TOO_SMALL)) {
    return FALSE;
  }
  Results = (EFI_STRING)AllocateZeroPool (Size);
  if (Results == NULL) {
    return FALSE;
  }
  Done = FALSE;
  // TRUE asks the browser to hand out its data; HiiSetBrowserData passes FALSE to store it. Size
  // still holds the byte count from the probe.
  if (!EFI_ERROR (Browser->BrowserCallback (Browser, &Size, Results, TRUE, VariableGuid, VariableName))) {
    Resp = BehindBrowserDataHeader (Results);
    Done = (Resp != NULL) && !EFI_ERROR (Routing->ConfigToBlock (Routing, Resp, Buffer, &BlockSize, &Progress));
    if (Resp != NULL) {
      FreePool (Resp);
    }
  }
  FreePool (Results);
  return Done;
}

BOOLEAN
EFIAPI
HiiSetBrowserData (
  IN CONST EFI_GUID  *VariableGuid OPTIONAL,
  IN CONST CHAR16    *VariableName OPTIONAL,
  IN UINTN           BufferSize,
  IN CONST UINT8     *Buffer,
  IN CONST CHAR16    *RequestElement OPTIONAL
  )
{
  EFI_FORM_BROWSER2_PROTOCOL       *Browser;
  EFI_HII_CONFIG_ROUTING_PROTOCOL  *Routing;
  // The fixed text takes 15 characters and a 64-bit width at most 16 digits, so with the
  // terminator 32 of the 40 are used.
  CHAR16                           Whole[40];
  EFI_STRING                       Request;
  EFI_STRING                       Config = NULL;
  EFI_STRING                       Progress;
  EFI_STRING                       Elements;
  UINTN                            Size;
  BOOLEAN                          Done;

  Browser = (EFI_FORM_BROWSER2_PROTOCOL *)LocateHii (&gEfiFormBrowser2ProtocolGuid);
  Routing = (EFI_HII_CONFIG_ROUTING_PROTOCOL *)LocateHii (&gEfiHiiConfigRoutingProtocolGuid);
  if ((Browser == NULL) || (Routing == NULL) || (Buffer == NULL) || (BufferSize == 0)) {
    return FALSE;
  }
  // Without a request the whole buffer is sent as one block at offset 0.
  if (RequestElement == NULL) {
    UINTN   Value = BufferSize;
    CHAR16  Digits[17];
    UINTN   Count = 0;
    // Digits come out lowest first and are written back in reverse. A BufferSize of 420 (0x1A4)
    // yields '4', 'a', '1' and ends as "OFFSET=0&WIDTH=1a4".
    do {
      Digits[Count++] = u"0123456789abcdef"[Value & 0xF];
      Value >>= 4;
    } while ((Value != 0) && (Count < 16));
    StrCpyS (Whole, ARRAY_SIZE (Whole), u"OFFSET=0&WIDTH=");
    Size = StrLen (Whole);
    while (Count > 0) {
      Whole[Size++] = Digits[--Count];
    }
    // The first digit overwrote the terminator left by StrCpyS, so a new one is needed.
    Whole[Size] = 0;
    RequestElement = Whole;
  }
  Request = BehindBrowserDataHeader (RequestElement);
  if (Request == NULL) {
    return FALSE;
  }
  Done = FALSE;
  if (!EFI_ERROR (Routing->BlockToConfig (Routing, Request, Buffer, BufferSize, &Config, &Progress)) && (Config != NULL)) {
    // The browser takes the elements alone.
    Elements = StrStr (Config, u"&OFFSET=");
    // Without any offset element there is nothing to hand over, and the result stays FALSE.
    if (Elements != NULL) {
      // Drops the '&' so that the text starts with "OFFSET=". Elements points into Config, which
      // must therefore be freed only after the browser call.
      Elements++;
      Size = StrSize (Elements);
      Done = !EFI_ERROR (Browser->BrowserCallback (Browser, &Size, Elements, FALSE, VariableGuid, VariableName));
    }
    FreePool (Config);
  }
  FreePool (Request);
  return Done;
}
