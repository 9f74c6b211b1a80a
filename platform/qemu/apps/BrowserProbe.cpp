/** @file  QzBrowserProbeApp: shows what the firmware's own form browser asks of a form set's
           owner, so the host's browser stand-in can send the same (tests/qemu/QemuBrowserTest).
           It publishes a form set over a 16-byte buffer store with a ConfigAccess of its own and
           calls SendForm; every ExtractConfig, RouteConfig and Callback shows as an @@PROBE
           Browser.* line (config strings from the first element after the header on).

           The user (the serial script) first presses Enter on the action question 0x500: its
           CHANGED callback reports what BrowserCallback, the HII library's browser-data helpers
           and the routing protocol's block conversions answer, and sets byte 1 in the browser's
           copy. Then the user picks "Choice C" in the one-of 0x501, whose CHANGED callback
           answers FORM_SUBMIT_EXIT, so the browser saves and SendForm returns.

           Store: 0 one-of (callback, options 1..3), 1 numeric (no callback), 4..7 ordered list
           of 4 UINT8 (callback), 8..15 string of 4 characters (callback). **/
#include <Uefi.h>
#include <BaseMemoryLib.h>
#include <HiiLib.h>
#include <HiiOpCodeLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <QemuMarker.h>
#include <StringLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>

// Builds a small form set in memory, hands it to the firmware's browser and prints a marker line
// for whatever the browser asks or answers. The entry point finds the protocols, publishes the
// packages and then waits inside SendForm, while the browser calls back into the three
// ConfigAccess functions. These share the byte store and the routing protocol pointer, which must
// be set before the form is shown. Saving brings the browser's values back into the store, and the
// entry point reports them before it takes everything down again.
#define PROBE_STORE_SIZE  16

STATIC CONST EFI_GUID  mProbeFormSet = { 0x4E1B7C30, 0x2F6A, 0x4D19, { 0xA1, 0x5C, 0x63, 0x0E, 0x92, 0x7B, 0x48, 0xD2 } };
STATIC CONST EFI_GUID  mProbeStore   = { 0x4E1B7C31, 0x2F6A, 0x4D19, { 0xA1, 0x5C, 0x63, 0x0E, 0x92, 0x7B, 0x48, 0xD2 } };

#pragma pack(1)
// Packed because the nodes of a device path follow each other byte by byte, with no padding
// between them.
typedef struct {
  VENDOR_DEVICE_PATH        Vendor;
  EFI_DEVICE_PATH_PROTOCOL  End;
} PROBE_DEVICE_PATH;
#pragma pack()

STATIC PROBE_DEVICE_PATH  mProbePath = {
  { { HARDWARE_DEVICE_PATH, HW_VENDOR_DP, { sizeof (VENDOR_DEVICE_PATH), 0 } },
    { 0x4E1B7C32, 0x2F6A, 0x4D19, { 0xA1, 0x5C, 0x63, 0x0E, 0x92, 0x7B, 0x48, 0xD2 } } },
  { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, { sizeof (EFI_DEVICE_PATH_PROTOCOL), 0 } }
};

// The starting values are option 2 of the one-of, 5 in the numeric, the list in the order 1, 2, 3,
// 4 and the string "abc" with its terminator. Bytes 2 and 3 belong to no question.
STATIC UINT8                            mStore[PROBE_STORE_SIZE] = { 2, 5, 0, 0, 1, 2, 3, 4, 'a', 0, 'b', 0, 'c', 0, 0, 0 };
// Filled in once the packages are added; ProbeCallback needs it to turn a string id into text.
STATIC EFI_HII_HANDLE                   mHii;
STATIC EFI_HII_CONFIG_ROUTING_PROTOCOL  *mRouting;

// What follows the <ConfigHdr> of a config string ("" for a bare header).
STATIC CONST CHAR16 *
AfterHeader (IN CONST CHAR16 *Text)
{
  // PATH is the last field of the header, so the next ampersand after it begins the elements. The
  // search starts at Path + 1 to step over PATH's own ampersand. "...&PATH=01&OFFSET=0" gives
  // "&OFFSET=0", and a text with no PATH gives "".
  CONST CHAR16  *Path = StrStr (Text, u"&PATH=");
  CONST CHAR16  *Next = (Path == NULL) ? NULL : StrStr (Path + 1, u"&");
  return (Next == NULL) ? u"" : Next;
}

STATIC VOID
EmitConfig (IN CONST CHAR8 *Member, IN CONST CHAR16 *Text, IN EFI_STATUS Status)
{
  QZ_MARKER_LINE  Line;
  MarkerBegin (&Line, "PROBE", "Browser", Member);
  MarkerAddBool (&Line, "header", StrnCmp (Text, u"GUID=", 5) == 0);
  MarkerAddUnicode (&Line, "elements", AfterHeader (Text), 200);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
}

// Lets the routing protocol translate the store into a config string, after widening a bare header
// to an explicit request. A call with a missing pointer is refused before any marker line is
// printed.
STATIC EFI_STATUS EFIAPI
ProbeExtract (IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Request, OUT EFI_STRING *Progress,
              OUT EFI_STRING *Results)
{
  EFI_STATUS  Status;
  EFI_STRING  Whole = NULL;

  if ((Request == NULL) || (Progress == NULL) || (Results == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  if (AfterHeader (Request)[0] == 0) {
    // A bare header asks for the whole store.
    UINTN  Size = (StrLen (Request) + 32) * sizeof (CHAR16);
    // The 32 spare characters hold the 18 of the added element and the terminator.
    Whole = (EFI_STRING)AllocateZeroPool (Size);
    if (Whole == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    StrCpyS (Whole, Size / sizeof (CHAR16), Request);
    // Numbers in config strings are hexadecimal, so WIDTH=10 covers all 16 bytes of the store.
    StrCatS (Whole, Size / sizeof (CHAR16), u"&OFFSET=0&WIDTH=10");
  }
  Status = mRouting->BlockToConfig (mRouting, (Whole != NULL) ? Whole : Request, mStore, sizeof (mStore), Results,
                                    Progress);
  // BlockToConfig reported its progress inside the temporary string. The caller needs a pointer
  // into its own Request, so Progress is redirected before the copy is freed.
  if (Whole != NULL) {
    *Progress = Request + StrLen (Request);
    FreePool (Whole);
  }
  EmitConfig ("Extract", Request, Status);
  return Status;
}

STATIC EFI_STATUS EFIAPI
ProbeRoute (IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN CONST EFI_STRING Configuration, OUT EFI_STRING *Progress)
{
  // ConfigToBlock also writes to the size it is given, so it gets a fresh local each time.
  UINTN       Size = sizeof (mStore);
  EFI_STATUS  Status;

  if ((Configuration == NULL) || (Progress == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  Status = mRouting->ConfigToBlock (mRouting, Configuration, mStore, &Size, Progress);
  EmitConfig ("Route", Configuration, Status);
  return Status;
}

// Retrieves the browser's copy of the store the way the firmware's own HII library does: the
// size query carries a non-NULL buffer.
STATIC VOID
ProbeRetrieve (IN EFI_FORM_BROWSER2_PROTOCOL *Browser, IN CONST CHAR8 *Member)
{
  // Holds 400 characters, which is 800 bytes; the sizes passed to BrowserCallback count bytes.
  // Being static, it keeps text from an earlier call, so it is read only when Got reports success.
  STATIC CHAR16   Results[400];
  QZ_MARKER_LINE  Line;
  UINTN           Size  = 0;
  EFI_STATUS      Null  = Browser->BrowserCallback (Browser, &Size, NULL, TRUE, &mProbeStore, u"Config");
  // The first query may have stored the needed size here. Without going back to 0, the next call
  // would be a real read instead of a size query.
  Size = 0;
  EFI_STATUS      Query = Browser->BrowserCallback (Browser, &Size, Results, TRUE, &mProbeStore, u"Config");
  // Stays in the marker line when the third call is not made, either because the query did not
  // answer EFI_BUFFER_TOO_SMALL or because the result would not fit.
  EFI_STATUS      Got   = EFI_NOT_STARTED;
  if ((Query == EFI_BUFFER_TOO_SMALL) && (Size <= sizeof (Results))) {
    Got = Browser->BrowserCallback (Browser, &Size, Results, TRUE, &mProbeStore, u"Config");
  }
  MarkerBegin (&Line, "PROBE", "Browser", Member);
  MarkerAddStatus (&Line, "null-query", Null);
  MarkerAddStatus (&Line, "query", Query);
  MarkerAddStatus (&Line, "status", Got);
  MarkerAddBool (&Line, "header", !EFI_ERROR (Got) && (StrnCmp (Results, u"GUID=", 5) == 0));
  // AfterHeader returns "" for a text without a header, so such a result is printed whole.
  MarkerAddUnicode (&Line, "text", EFI_ERROR (Got) ? u"" : ((StrnCmp (Results, u"GUID=", 5) == 0) ? AfterHeader (Results) : Results), 160);
  MarkerEmit (&Line);
}

// Prints the arguments of each call first and then acts on CHANGED alone: question 0x500 runs the
// experiments and 0x501 ends the form. The first line has to be emitted before the experiments,
// because they reuse Line.
STATIC EFI_STATUS EFIAPI
ProbeCallback (IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, IN EFI_BROWSER_ACTION Action, IN EFI_QUESTION_ID QuestionId,
               IN UINT8 Type, IN EFI_IFR_TYPE_VALUE *Value, OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "PROBE", "Browser", "Callback");
  MarkerAddDecimal (&Line, "action", Action);
  MarkerAddHex (&Line, "question", QuestionId);
  MarkerAddDecimal (&Line, "type", Type);
  if ((Value != NULL) && (Type == EFI_IFR_TYPE_BUFFER)) {
    // The ordered list's bytes, where the value points.
    CONST UINT8  *Bytes = (CONST UINT8 *)Value;
    // Puts the first list entry in the low byte, so the order 1, 2, 3, 4 prints as 0x04030201.
    MarkerAddHex (&Line, "buffer", (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) |
                                   ((UINT32)Bytes[3] << 24));
    // True when the pointer is not the list's place in mStore, meaning that the browser handed
    // over bytes held elsewhere.
    MarkerAddBool (&Line, "buffer-is-store-copy", Bytes != &mStore[4]);
  } else if ((Value != NULL) && (Type == EFI_IFR_TYPE_STRING)) {
    // Id 0 stands for no string. HiiGetString allocates the text it returns, so it is freed once
    // it has been added to the line.
    EFI_STRING  Text = (Value->string != 0) ? HiiGetString (mHii, Value->string, NULL) : NULL;
    MarkerAddDecimal (&Line, "string-id", Value->string);
    MarkerAddUnicode (&Line, "string", (Text != NULL) ? Text : u"", 32);
    if (Text != NULL) {
      FreePool (Text);
    }
  } else if (Value != NULL) {
    // Reads all eight bytes of the union. For a one-byte question only the lowest byte is its
    // value.
    MarkerAddHex (&Line, "value", Value->u64);
  }
  MarkerAddBool (&Line, "request-pointer", ActionRequest != NULL);
  MarkerEmit (&Line);
  if ((Action == EFI_BROWSER_ACTION_CHANGED) && (QuestionId == 0x500) && (ActionRequest != NULL)) {
    // What BrowserCallback hands out and takes.
    EFI_FORM_BROWSER2_PROTOCOL  *Browser = NULL;
    gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Browser);
    if (Browser != NULL) {
      // Has neither a header nor a leading ampersand, to see whether the browser accepts the bare
      // form. It is a writable array because BrowserCallback takes a non-const buffer.
      STATIC CHAR16  Bare[] = u"OFFSET=1&WIDTH=1&VALUE=07";
      ProbeRetrieve (Browser, "RetrieveBefore");
      // Counts bytes with the terminator: 26 characters, so 52.
      UINTN       Size    = sizeof (Bare);
      EFI_STATUS  SetBare = Browser->BrowserCallback (Browser, &Size, Bare, FALSE, &mProbeStore, u"Config");
      MarkerBegin (&Line, "PROBE", "Browser", "SetBrowserData");
      MarkerAddStatus (&Line, "bare", SetBare);
      MarkerEmit (&Line);
      // Compared with RetrieveBefore, this shows whether the 07 reached byte 1 of the browser's
      // copy.
      ProbeRetrieve (Browser, "RetrieveAfter");
      // Scratch data for the conversions further down, so that they leave mStore alone. Byte 1
      // holds 0x11 as a value that is easy to recognise.
      UINT8  Block[PROBE_STORE_SIZE] = { 0, 0x11, 0x22 };
      // The HII library's helpers over the same browser.
      UINT8    Copy[PROBE_STORE_SIZE] = { 0 };
      BOOLEAN  Got = HiiGetBrowserData (&mProbeStore, u"Config", sizeof (Copy), Copy);
      // Kept aside because Copy[1] is overwritten before the line is printed.
      UINT8    Seen = Copy[1];
      Copy[1] = 0x08;
      // The request element limits the update to byte 1, so the other 15 bytes of Copy do not
      // reach the browser, even if the read failed and left them zero.
      BOOLEAN  Put = HiiSetBrowserData (&mProbeStore, u"Config", sizeof (Copy), Copy, u"&OFFSET=1&WIDTH=1");
      MarkerBegin (&Line, "PROBE", "Browser", "HiiLib");
      MarkerAddBool (&Line, "get", Got);
      MarkerAddHex (&Line, "byte1", Seen);
      MarkerAddBool (&Line, "set", Put);
      MarkerEmit (&Line);
      // The same element in three forms: bare, with a leading ampersand, and behind a header. The
      // results show which of them ConfigToBlock accepts.
      STATIC CONST CHAR16 *CONST  Resps[] = { u"OFFSET=1&WIDTH=1&VALUE=33", u"&OFFSET=1&WIDTH=1&VALUE=33",
                                              u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&OFFSET=1&WIDTH=1&VALUE=33" };
      for (CONST CHAR16 *Resp : Resps) {
        UINTN       BlockSize = sizeof (Block);
        EFI_STRING  Progress  = NULL;
        EFI_STATUS  Status    = mRouting->ConfigToBlock (mRouting, (EFI_STRING)Resp, Block, &BlockSize, &Progress);
        MarkerBegin (&Line, "PROBE", "Browser", "ConfigToBlock");
        MarkerAddBool (&Line, "header", StrnCmp (Resp, u"GUID=", 5) == 0);
        MarkerAddBool (&Line, "ampersand", Resp[0] == u'&');
        MarkerAddStatus (&Line, "status", Status);
        MarkerAddHex (&Line, "byte1", Block[1]);
        MarkerEmit (&Line);
        // Puts the marker value back, so the next round's byte1 tells its own story: 0x33 if the
        // text was applied, 0x11 if it was not.
        Block[1] = 0x11;
      }
      STATIC CONST CHAR16 *CONST  Requests[] = { u"OFFSET=1&WIDTH=1", u"&OFFSET=1&WIDTH=1",
                                                 u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&OFFSET=1&WIDTH=1" };
      for (CONST CHAR16 *Request : Requests) {
        EFI_STRING  Config = NULL, Progress = NULL;
        EFI_STATUS  Status = mRouting->BlockToConfig (mRouting, (EFI_STRING)Request, Block, sizeof (Block), &Config, &Progress);
        MarkerBegin (&Line, "PROBE", "Browser", "BlockToConfig");
        // Two of the requests have no header and AfterHeader gives "" for them, so those are
        // printed as they are.
        MarkerAddUnicode (&Line, "request", AfterHeader (Request)[0] != 0 ? AfterHeader (Request) : Request, 40);
        MarkerAddBool (&Line, "header", StrnCmp (Request, u"GUID=", 5) == 0);
        MarkerAddStatus (&Line, "status", Status);
        MarkerAddUnicode (&Line, "config", (Config != NULL) ? ((StrnCmp (Config, u"GUID=", 5) == 0) ? AfterHeader (Config) : Config) : u"", 80);
        MarkerAddBool (&Line, "config-header", (Config != NULL) && (StrnCmp (Config, u"GUID=", 5) == 0));
        MarkerEmit (&Line);
        // The routing protocol allocates the result and leaves it to the caller to free. Config is
        // cleared in each round, so a failed call does not lead to freeing an old pointer.
        if (Config != NULL) {
          FreePool (Config);
        }
      }
    }
  }
  if ((Action == EFI_BROWSER_ACTION_CHANGED) && (QuestionId == 0x501) && (ActionRequest != NULL)) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
  }
  return EFI_SUCCESS;
}

STATIC EFI_HII_CONFIG_ACCESS_PROTOCOL  mAccess = { ProbeExtract, ProbeRoute, ProbeCallback };

STATIC VOID
Put16 (IN OUT UINT8 **At, IN UINT16 Value)
{
  // Copied as bytes because the target address may be odd.
  CopyMem (*At, &Value, sizeof (Value));
  *At += sizeof (Value);
}

// A string package of Count UCS-2 strings (ids 1..Count), English.
STATIC UINT8 *
StringPackage (IN CONST CHAR16 *CONST *Texts, IN UINTN Count)
{
  // Room for the fixed header, the language name with its terminator and the one-byte end block.
  // The loop adds a type byte and the terminated text for each string, for instance 1 + 5 * 2 = 11
  // bytes for "Help".
  UINTN  Size = OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language) + sizeof ("en-US") + 1;
  for (UINTN Index = 0; Index < Count; Index++) {
    Size += 1 + (StrLen (Texts[Index]) + 1) * sizeof (CHAR16);
  }
  UINT8  *Package = (UINT8 *)AllocateZeroPool (Size);
  if (Package == NULL) {
    return NULL;
  }
  EFI_HII_STRING_PACKAGE_HDR  *Header = (EFI_HII_STRING_PACKAGE_HDR *)Package;
  // A package header is one 32-bit word, with the length in the low 24 bits and the type in the
  // top 8. PackageArray relies on this when it reads the length back.
  UINT32                      Length  = (UINT32)Size | ((UINT32)EFI_HII_PACKAGE_STRINGS << 24);
  // The string blocks start right after the language name, so the same number serves as header
  // size and as string offset.
  UINT32                      HdrSize = (UINT32)(OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language) + sizeof ("en-US"));
  CopyMem (Package, &Length, sizeof (Length));
  CopyMem (&Header->HdrSize, &HdrSize, sizeof (HdrSize));
  CopyMem (&Header->StringInfoOffset, &HdrSize, sizeof (HdrSize));
  CopyMem (Package + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language), "en-US", sizeof ("en-US"));
  UINT8  *At = Package + HdrSize;
  // No ids are stored. A string's id follows from its position, so the first text is id 1 and
  // changing the order of the texts renumbers them all.
  for (UINTN Index = 0; Index < Count; Index++) {
    *At++ = EFI_HII_SIBT_STRING_UCS2;
    // The end test comes after the write, so the terminator is copied too.
    for (CONST CHAR16 *Char = Texts[Index]; ; Char++) {
      Put16 (&At, *Char);
      if (*Char == 0) {
        break;
      }
    }
  }
  *At = EFI_HII_SIBT_END;
  return Package;
}

// The form package: header, the opcodes of the form set.
STATIC UINT8 *
FormPackage (VOID)
{
  VOID   *Ops = HiiAllocateOpCodeHandle (), *Options = HiiAllocateOpCodeHandle ();
  VOID   *List = HiiAllocateOpCodeHandle ();
  UINT8  Raw[64];
  UINT8  *At;
  UINT8  *Package = NULL;

  if ((Ops == NULL) || (Options == NULL) || (List == NULL)) {
    goto Done;
  }
  // FORM_SET: guid, title 1, help 2, one class guid.
  At = Raw;
  *At++ = EFI_IFR_FORM_SET_OP;
  *At++ = 0x80 | (2 + 16 + 2 + 2 + 1 + 16);
  CopyMem (At, &mProbeFormSet, 16), At += 16;
  Put16 (&At, 1);
  Put16 (&At, 2);
  *At++ = 1;
  CopyMem (At, &gEfiHiiPlatformSetupFormsetGuid, 16), At += 16;
  // VARSTORE: guid, id 1, size, "Config".
  *At++ = EFI_IFR_VARSTORE_OP;
  *At++ = 2 + 16 + 2 + 2 + 7;
  CopyMem (At, &mProbeStore, 16), At += 16;
  Put16 (&At, 1);
  Put16 (&At, PROBE_STORE_SIZE);
  CopyMem (At, "Config", 7), At += 7;
  // FORM 1, title 1.
  *At++ = EFI_IFR_FORM_OP;
  *At++ = 0x80 | 6;
  Put16 (&At, 1);
  Put16 (&At, 1);
  HiiCreateRawOpCodes (Ops, Raw, (UINTN)(At - Raw));
  // The prompt and help numbers here and below are string ids, that is, positions in the entry
  // point's Texts plus one: 3 is "Probe action" and 2 is "Help".
  HiiCreateActionOpCode (Ops, 0x500, 3, 2, EFI_IFR_FLAG_CALLBACK, 0);
  // Option values 1 to 3 take string ids 9 to 11, "Choice A" to "Choice C". Value 2 is the default
  // and matches the store's first byte. The list's options all share the text "Option", and its
  // fourth one is added after the loop.
  for (UINT8 Value = 1; Value <= 3; Value++) {
    HiiCreateOneOfOptionOpCode (Options, (UINT16)(8 + Value), (Value == 2) ? EFI_IFR_OPTION_DEFAULT : 0,
                                EFI_IFR_TYPE_NUM_SIZE_8, Value);
    HiiCreateOneOfOptionOpCode (List, 4, 0, EFI_IFR_TYPE_NUM_SIZE_8, Value);
  }
  HiiCreateOneOfOptionOpCode (List, 4, 0, EFI_IFR_TYPE_NUM_SIZE_8, 4);
  HiiCreateOneOfOpCode (Ops, 0x501, 1, 0, 5, 2, EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, Options, NULL);
  // The question flags are 0, so changing this question causes no callback. Its range of 0 to 9
  // takes in the 7 and 8 that ProbeCallback writes to the same byte.
  HiiCreateNumericOpCode (Ops, 0x502, 1, 1, 6, 2, 0, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1, NULL);
  HiiCreateOrderedListOpCode (Ops, 0x503, 1, 4, 7, 2, EFI_IFR_FLAG_CALLBACK, 0, EFI_IFR_TYPE_NUM_SIZE_8, 4, List, NULL);
  // At most 4 characters of two bytes each, which fills the store from byte 8 to its end.
  HiiCreateStringOpCode (Ops, 0x504, 1, 8, 8, 2, EFI_IFR_FLAG_CALLBACK, 0, 0, 4, NULL);
  HiiCreateEndOpCode (Ops);      // form
  HiiCreateEndOpCode (Ops);      // form set
  {
    // The braces keep these variables out of the scope of Done, since C++ does not let a goto jump
    // past an initialisation. Bytes belongs to Ops, so it has to be copied before the handle is
    // freed.
    UINTN  Size   = 0;
    UINT8  *Bytes = HiiOpCodeHandleBuffer (Ops, &Size);
    Package = (UINT8 *)AllocateZeroPool (Size + sizeof (EFI_HII_PACKAGE_HEADER));
    if (Package != NULL) {
      UINT32  Header = (UINT32)(Size + sizeof (EFI_HII_PACKAGE_HEADER)) | ((UINT32)EFI_HII_PACKAGE_FORMS << 24);
      CopyMem (Package, &Header, sizeof (Header));
      CopyMem (Package + sizeof (EFI_HII_PACKAGE_HEADER), Bytes, Size);
    }
  }
// Success and failure both end here, with Package still NULL if an allocation failed.
Done:
  if (Ops != NULL) {
    HiiFreeOpCodeHandle (Ops);
  }
  if (Options != NULL) {
    HiiFreeOpCodeHandle (Options);
  }
  if (List != NULL) {
    HiiFreeOpCodeHandle (List);
  }
  return Package;
}

// A package array as the build tools lay it out: its UINT32 length, then the packages.
STATIC UINT8 *
PackageArray (IN UINT8 *First, IN UINT8 *Second)
{
  UINT32  FirstSize = 0, SecondSize = 0;
  CopyMem (&FirstSize, First, sizeof (FirstSize));
  CopyMem (&SecondSize, Second, sizeof (SecondSize));
  // Drops the type byte and keeps the 24-bit length.
  FirstSize &= 0xFFFFFF, SecondSize &= 0xFFFFFF;
  // The total includes its own four bytes.
  UINT32  Total = sizeof (UINT32) + FirstSize + SecondSize;
  UINT8   *Array = (UINT8 *)AllocateZeroPool (Total);
  if (Array != NULL) {
    CopyMem (Array, &Total, sizeof (Total));
    CopyMem (Array + sizeof (UINT32), First, FirstSize);
    CopyMem (Array + sizeof (UINT32) + FirstSize, Second, SecondSize);
  }
  return Array;
}

EFI_STATUS EFIAPI
BrowserProbeEntry (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  STATIC CONST CHAR16 *CONST  Texts[] = { u"Qz Browser Probe", u"Help", u"Probe action", u"Option",
                                          u"Probe one-of", u"Probe numeric", u"Probe list", u"Probe string",
                                          u"Choice A", u"Choice B", u"Choice C" };
  EFI_FORM_BROWSER2_PROTOCOL  *Browser = NULL;
  // A NULL handle makes the install call create a new one, which then carries both the device path
  // and the ConfigAccess.
  EFI_HANDLE                  Driver   = NULL;
  QZ_MARKER_LINE              Line;
  EFI_STATUS                  Status;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiHiiConfigRoutingProtocolGuid, NULL, (VOID **)&mRouting)) ||
      EFI_ERROR (gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Browser))) {
    return EFI_NOT_FOUND;
  }
  Status = gBS->InstallMultipleProtocolInterfaces (&Driver, &gEfiDevicePathProtocolGuid, &mProbePath,
                                                   &gEfiHiiConfigAccessProtocolGuid, &mAccess, NULL);
  UINT8  *Forms   = FormPackage ();
  UINT8  *Strings = StringPackage (Texts, sizeof (Texts) / sizeof (Texts[0]));
  UINT8  *Array   = ((Forms != NULL) && (Strings != NULL)) ? PackageArray (Forms, Strings) : NULL;
  // Checks the earlier steps together: a failed install, package or array leaves mHii NULL, and
  // the Publish line is printed before giving up.
  mHii = (!EFI_ERROR (Status) && (Array != NULL)) ? HiiAddPackages (&mProbeFormSet, Driver, Array, NULL) : NULL;
  MarkerBegin (&Line, "PROBE", "Browser", "Publish");
  MarkerAddStatus (&Line, "install", Status);
  MarkerAddBool (&Line, "packages", mHii != NULL);
  MarkerEmit (&Line);
  if (mHii == NULL) {
    return EFI_ABORTED;
  }
  EFI_BROWSER_ACTION_REQUEST  Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // Returns only when the browser is done, so the Extract, Route and Callback lines appear between
  // Publish and SendForm.
  Status = Browser->SendForm (Browser, &mHii, 1, (EFI_GUID *)&mProbeFormSet, 0, NULL, &Request);
  MarkerBegin (&Line, "PROBE", "Browser", "SendForm");
  MarkerAddStatus (&Line, "status", Status);
  MarkerAddDecimal (&Line, "request", Request);
  // The store now shows what the browser saved through ProbeRoute: 3 in byte 0 if "Choice C" was
  // picked and saved. Byte 2 belongs to no question and began as 0.
  MarkerAddHex (&Line, "byte0", mStore[0]);
  MarkerAddHex (&Line, "byte1", mStore[1]);
  MarkerAddHex (&Line, "byte2", mStore[2]);
  MarkerEmit (&Line);
  // The form set goes first, while the handle it was registered with still carries its protocols.
  HiiRemovePackages (mHii);
  gBS->UninstallMultipleProtocolInterfaces (Driver, &gEfiDevicePathProtocolGuid, &mProbePath,
                                            &gEfiHiiConfigAccessProtocolGuid, &mAccess, NULL);
  return EFI_SUCCESS;
}
