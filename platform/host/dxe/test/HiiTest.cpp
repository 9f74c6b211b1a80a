/** @file  HII of the simulated platform and the module-side helpers: string languages and the
           helper's fallback, config routing and block conversion, and the browser's callback
           sequence with its edit buffer. **/
#include <gtest/gtest.h>

#include "HostHii.h"
#include <Guid/GlobalVariable.h>
#include <HiiLib.h>
#include <ImageEntry.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace QzHost;

namespace {

// Three GUIDs that differ in one digit: the package list, the form set and the variable store.
// mListGuid also serves as the vendor GUID in the drivers' device paths.
constexpr EFI_GUID  mListGuid  = { 0x7A3C1D20, 0x5E61, 0x4B8F, { 0x90, 0x11, 0x2C, 0x47, 0xD8, 0x3E, 0x61, 0xA5 } };
constexpr EFI_GUID  mFormSet   = { 0x7A3C1D21, 0x5E61, 0x4B8F, { 0x90, 0x11, 0x2C, 0x47, 0xD8, 0x3E, 0x61, 0xA5 } };
constexpr EFI_GUID  mStoreGuid = { 0x7A3C1D22, 0x5E61, 0x4B8F, { 0x90, 0x11, 0x2C, 0x47, 0xD8, 0x3E, 0x61, 0xA5 } };

// Low byte first, the order the UEFI formats use. Writing bytes avoids alignment trouble, as
// fields in packages and opcodes are packed: 0x0100 becomes 00 01.
void
Put16 (std::vector<uint8_t> &Out, uint16_t Value)
{
  Out.push_back ((uint8_t)Value);
  Out.push_back ((uint8_t)(Value >> 8));
}

void
Put32 (std::vector<uint8_t> &Out, uint32_t Value)
{
  Put16 (Out, (uint16_t)Value);
  Put16 (Out, (uint16_t)(Value >> 16));
}

// A string package: ids 1.. in order; an empty text leaves a gap (SKIP1).
std::vector<uint8_t>
StringPackage (const char *Language, const std::vector<std::u16string> &Texts)
{
  // The first four bytes are held back for the package header, which needs the final length and is
  // filled in last.
  std::vector<uint8_t>  Out (4);
  // The fixed part up to Language plus the language code with its terminator. The same number is
  // written twice, as header size and as offset of the string blocks, since the blocks follow the
  // header directly.
  size_t  HdrSize = OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language) + std::strlen (Language) + 1;
  Put32 (Out, (uint32_t)HdrSize);
  Put32 (Out, (uint32_t)HdrSize);
  // Fills the header fields between the two offsets and the language code with zeros.
  Out.resize (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language), 0);
  Out.insert (Out.end (), Language, Language + std::strlen (Language) + 1);
  for (auto &Text : Texts) {
    if (Text.empty ()) {
      // A skip block of count 1 moves the id on without defining a string, so { Hello, empty,
      // Third } defines ids 1 and 3 and leaves 2 unused.
      Out.push_back (EFI_HII_SIBT_SKIP1);
      Out.push_back (1);
      continue;
    }
    Out.push_back (EFI_HII_SIBT_STRING_UCS2);
    for (char16_t C : Text) {
      Put16 (Out, C);
    }
    Put16 (Out, 0);
  }
  Out.push_back (EFI_HII_SIBT_END);
  // A package header packs a 24-bit length, which counts the header itself, with the package type
  // in the top byte.
  uint32_t  Header = (uint32_t)Out.size () | (EFI_HII_PACKAGE_STRINGS << 24);
  std::memcpy (Out.data (), &Header, 4);
  return Out;
}

// One opcode: code, scope flag, body.
void
Op (std::vector<uint8_t> &Out, uint8_t Code, bool Scope, const std::vector<uint8_t> &Body)
{
  Out.push_back (Code);
  // The length counts the two header bytes and has seven bits, so a body may hold at most 125
  // bytes. The top bit opens a scope, which a later EFI_IFR_END_OP has to close.
  Out.push_back ((uint8_t)((Body.size () + 2) | (Scope ? 0x80 : 0)));
  Out.insert (Out.end (), Body.begin (), Body.end ());
}

// Form set mFormSet with a 4-byte buffer store "Config" (id 1) and form 1 holding a callback
// one-of question 0x100 at offset 2 (1 byte) and a plain checkbox 0x101 at offset 0.
std::vector<uint8_t>
FormPackage ()
{
  std::vector<uint8_t>  Ops, Body;
  auto  Guid = [] (std::vector<uint8_t> &B, const EFI_GUID &G) {
    B.insert (B.end (), (const uint8_t *)&G, (const uint8_t *)&G + 16);
  };
  // The numbers 1 and 2 are the string ids of title and help, so the string package published with
  // this form set has to define them.
  Body.clear (); Guid (Body, mFormSet); Put16 (Body, 1); Put16 (Body, 2); Body.push_back (0); Guid (Body, mFormSet);
  Op (Ops, EFI_IFR_FORM_SET_OP, true, Body);
  // A buffer store in wire order: GUID, store id 1, size 4, then the name in single-byte
  // characters with a terminator.
  Body.clear (); Guid (Body, mStoreGuid); Put16 (Body, 1); Put16 (Body, 4);
  for (char C : std::string ("Config")) Body.push_back ((uint8_t)C);
  Body.push_back (0);
  Op (Ops, EFI_IFR_VARSTORE_OP, false, Body);
  Body.clear (); Put16 (Body, 1); Put16 (Body, 3);
  Op (Ops, EFI_IFR_FORM_OP, true, Body);
  // Question header: prompt, help, id, store, offset, flags; then one-of flags and min/max/step.
  Body.clear (); Put16 (Body, 1); Put16 (Body, 2); Put16 (Body, 0x100); Put16 (Body, 1); Put16 (Body, 2);
  // 0x04 is the callback flag. The zero after it selects one-byte values, followed by minimum 0,
  // maximum 9 and step 1.
  Body.push_back (0x04); Body.push_back (0x00); Body.push_back (0); Body.push_back (9); Body.push_back (1);
  Op (Ops, EFI_IFR_ONE_OF_OP, true, Body);
  // Closes the one-of, which has no options here. Including the two below, there is one end opcode
  // for each scope opened.
  Op (Ops, EFI_IFR_END_OP, false, {});
  // Offset 0, no callback flag and no scope. The driver's callback changes this byte through the
  // browser to show that one question may alter another.
  Body.clear (); Put16 (Body, 1); Put16 (Body, 2); Put16 (Body, 0x101); Put16 (Body, 1); Put16 (Body, 0);
  Body.push_back (0x00); Body.push_back (0);
  Op (Ops, EFI_IFR_CHECKBOX_OP, false, Body);
  Op (Ops, EFI_IFR_END_OP, false, {});   // form
  Op (Ops, EFI_IFR_END_OP, false, {});   // form set
  std::vector<uint8_t>  Out (4);
  Out.insert (Out.end (), Ops.begin (), Ops.end ());
  uint32_t  Header = (uint32_t)Out.size () | (EFI_HII_PACKAGE_FORMS << 24);
  std::memcpy (Out.data (), &Header, 4);
  return Out;
}

// A package array as the build tools emit it: UINT32 length (itself included), then packages.
std::vector<uint8_t>
PackageArray (const std::vector<std::vector<uint8_t>> &Packages)
{
  // Room for the length, which counts its own four bytes and is known only after the packages are
  // in.
  std::vector<uint8_t>  Out (4);
  for (auto &P : Packages) {
    Out.insert (Out.end (), P.begin (), P.end ());
  }
  uint32_t  Length = (uint32_t)Out.size ();
  std::memcpy (Out.data (), &Length, 4);
  return Out;
}

// Base fixture. The Hii... helpers act as a driver module would, through the global table
// pointers, while Strings and Routing reach the protocols directly.
class HiiTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    DxeCore  &Core = HostDxe ().Core ();
    // The module-side helpers work through these globals, so they must be set before the first
    // helper is called, and again after any further platform reset.
    gBS = Core.BootServices ();
    gRT = Core.RuntimeServices ();
    gST = Core.SystemTable ();
    Strings = (EFI_HII_STRING_PROTOCOL *)Core.FirstInterface (gEfiHiiStringProtocolGuid);
    Routing = (EFI_HII_CONFIG_ROUTING_PROTOCOL *)Core.FirstInterface (gEfiHiiConfigRoutingProtocolGuid);
  }
  void TearDown () override
  {
    // The tables belong to this test's core, so the pointers are not left behind for whatever runs
    // next.
    gBS = nullptr, gRT = nullptr, gST = nullptr;
  }
  // Publishes the same ids in two languages: 1 and 3 have text and 2 is a gap. A second call with
  // the same Driver gives null, as list GUID and driver handle together have to be unique.
  EFI_HII_HANDLE AddStrings (EFI_HANDLE Driver = nullptr)
  {
    auto  Array = PackageArray ({ StringPackage ("en-US", { u"Hello", u"", u"Third" }),
                                  StringPackage ("fr-FR", { u"Bonjour", u"", u"Troisieme" }) });
    return HiiAddPackages (&mListGuid, Driver, Array.data (), nullptr);
  }
  EFI_HII_STRING_PROTOCOL          *Strings = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL  *Routing = nullptr;
};

struct GET_STRING_CASE { const char *Label; const char *Language; EFI_STRING_ID Id; EFI_STATUS Expected; const char16_t *Text; };

class HiiGetStringTest : public HiiTest, public ::testing::WithParamInterface<GET_STRING_CASE> {};

// Tests the protocol itself, which does no language matching beyond ignoring case. Falling back to
// another language is the work of HiiGetString, tested further down.
TEST_P (HiiGetStringTest, TakesTheLanguageAsGiven)
{
  auto            &Case  = GetParam ();
  EFI_HII_HANDLE  Handle = AddStrings ();
  ASSERT_NE (Handle, nullptr);
  CHAR16  Buffer[32];
  UINTN   Size = sizeof (Buffer);
  EXPECT_EQ (Strings->GetString (Strings, Case.Language, Handle, Case.Id, Buffer, &Size, nullptr), Case.Expected);
  // Failing cases carry no text, and their buffer is left alone since nothing is promised about
  // it.
  if (Case.Text != nullptr) {
    EXPECT_EQ (std::u16string (Buffer), Case.Text);
  }
}

// Two failures are kept apart. Id 1 exists but not in de-DE, which is an invalid language; id 2
// falls in the gap and id 9 lies past the end, so these are not found although en-US is there.
const GET_STRING_CASE  mGetStringCases[] = {
  { "ExactLanguage",       "en-US", 1, EFI_SUCCESS, u"Hello" },
  { "CaseOfCodeIgnored",   "FR-fr", 3, EFI_SUCCESS, u"Troisieme" },
  { "OnlyInOtherLanguages", "de-DE", 1, EFI_INVALID_LANGUAGE, nullptr },
  { "PrimaryTagIsNotEnough", "en", 1, EFI_INVALID_LANGUAGE, nullptr },
  { "SkippedId",           "en-US", 2, EFI_NOT_FOUND, nullptr },
  { "IdBeyondTheEnd",      "en-US", 9, EFI_NOT_FOUND, nullptr },
  { "NullLanguage",        nullptr, 1, EFI_INVALID_PARAMETER, nullptr },
  { "IdZero",              "en-US", 0, EFI_INVALID_PARAMETER, nullptr },
};
INSTANTIATE_TEST_SUITE_P (Languages, HiiGetStringTest, ::testing::ValuesIn (mGetStringCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (HiiTest, GetStringSizesAndSetStringPerLanguage)
{
  EFI_HII_HANDLE  Handle = AddStrings ();
  CHAR16          Buffer[32] = { 0x5A5A };
  // In bytes, so there is room for two characters. Hello needs 12 with its terminator; that number
  // comes back in Size and the marker in Buffer[0] has to survive.
  UINTN           Size       = 4;
  EXPECT_EQ (Strings->GetString (Strings, "en-US", Handle, 1, Buffer, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Size, sizeof (u"Hello"));
  EXPECT_EQ (Buffer[0], 0x5A5A);
  // SetString changes languages the list already has and does not add one, so German is not found.
  // The French change below leaves the English text as it was.
  EXPECT_EQ (Strings->SetString (Strings, Handle, 1, "de-DE", u"Hallo", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ (Strings->SetString (Strings, Handle, 1, "fr-FR", u"Salut", nullptr), EFI_SUCCESS);
  EXPECT_EQ (HostHii ().String (Handle, 1, "fr-FR"), u"Salut");
  EXPECT_EQ (HostHii ().String (Handle, 1, "en-US"), u"Hello");
  char   Languages[32];
  UINTN  LanguagesSize = sizeof (Languages);
  ASSERT_EQ (Strings->GetLanguages (Strings, Handle, Languages, &LanguagesSize), EFI_SUCCESS);
  // The codes are joined with semicolons in the order in which the packages were added.
  EXPECT_STREQ (Languages, "en-US;fr-FR");
}

struct FALLBACK_CASE { const char *Label; const char *PlatformLang; const char *Asked; const char16_t *Expected; };

class HiiHelperFallbackTest : public HiiTest, public ::testing::WithParamInterface<FALLBACK_CASE> {};

// HiiGetString tries the language asked for, then PlatformLang, then the list's first language. It
// hands out pool memory, which the caller frees.
TEST_P (HiiHelperFallbackTest, HelperPicksPlatformLanguageBestMatchThenFirst)
{
  auto  &Case = GetParam ();
  // Without this variable the helper has no platform language, which is what the
  // NoPlatformLanguage case needs.
  if (Case.PlatformLang != nullptr) {
    std::string  Lang = Case.PlatformLang;
    HostDxe ().Variables ().Put (u"PlatformLang", gEfiGlobalVariableGuid,
                                 EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                 std::vector<uint8_t> (Lang.begin (), Lang.end () + 1));
  }
  EFI_HII_HANDLE  Handle = AddStrings ();
  EFI_STRING      Text   = HiiGetString (Handle, 1, Case.Asked);
  ASSERT_NE (Text, nullptr);
  EXPECT_EQ (std::u16string (Text), Case.Expected);
  gBS->FreePool (Text);
}

// For fr-CA there is no exact match, so the shared primary tag fr leads to fr-FR. Nothing matches
// de-DE, so the first language, en-US, is used. A language passed by the caller beats the
// platform's.
const FALLBACK_CASE  mFallbackCases[] = {
  { "PlatformLanguage",       "fr-FR", nullptr, u"Bonjour" },
  { "PrimaryTagMatch",        "fr", nullptr, u"Bonjour" },
  { "RegionVariantMatch",     "fr-CA", nullptr, u"Bonjour" },
  { "UnknownFallsToFirst",    "de-DE", nullptr, u"Hello" },
  { "NoPlatformLanguage",     nullptr, nullptr, u"Hello" },
  { "AskedLanguageWins",      "fr-FR", "en-US", u"Hello" },
};
INSTANTIATE_TEST_SUITE_P (Languages, HiiHelperFallbackTest, ::testing::ValuesIn (mFallbackCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (HiiTest, HelpersFindListsByGuidAndSetStrings)
{
  EFI_HII_HANDLE  Handle = AddStrings ();
  EXPECT_EQ (AddStrings (), nullptr);          // the same GUID and driver handle again
  // The result is an array in pool memory that ends with a null handle. When no list matches, the
  // helper returns null and not an empty array.
  EFI_HII_HANDLE  *Found = HiiGetHiiHandles (&mListGuid);
  ASSERT_NE (Found, nullptr);
  EXPECT_EQ (Found[0], Handle);
  EXPECT_EQ (Found[1], nullptr);
  gBS->FreePool (Found);
  EXPECT_EQ (HiiGetHiiHandles (&mFormSet), nullptr);

  // Id 0 asks for a new string. The list's highest id is 3, so the new one is 4, and with no
  // language given the text goes into each of them, hence the French lookup below.
  EFI_STRING_ID  Id = HiiSetString (Handle, 0, (EFI_STRING)u"New", nullptr);
  EXPECT_EQ (Id, 4);
  EXPECT_EQ (HostHii ().String (Handle, Id, "fr-FR"), u"New");
  // With an id and a language only that one text is replaced; the English string keeps its value.
  EXPECT_EQ (HiiSetString (Handle, 3, (EFI_STRING)u"Trois", "fr-FR"), 3);
  EXPECT_EQ (HostHii ().String (Handle, 3, "fr-FR"), u"Trois");
  EXPECT_EQ (HostHii ().String (Handle, 3, "en-US"), u"Third");
}

TEST_F (HiiTest, ExportedListsReimportIdentically)
{
  EFI_HII_HANDLE             Handle   = AddStrings ();
  auto                       *Database = (EFI_HII_DATABASE_PROTOCOL *)HostDxe ().Core ().FirstInterface (gEfiHiiDatabaseProtocolGuid);
  UINTN                      Size     = 0;
  // The usual two-step call: size 0 with no buffer yields the needed size, and the second call
  // fills a buffer of that size.
  ASSERT_EQ (Database->ExportPackageLists (Database, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t>       Exported (Size);
  ASSERT_EQ (Database->ExportPackageLists (Database, Handle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)Exported.data ()), EFI_SUCCESS);
  // The original has to go before the re-import, as its GUID and null driver handle would collide
  // with the copy's. The second removal shows that the old handle is no longer known.
  ASSERT_EQ (Database->RemovePackageList (Database, Handle), EFI_SUCCESS);
  EXPECT_EQ (Database->RemovePackageList (Database, Handle), EFI_NOT_FOUND);
  EFI_HII_HANDLE  Again = nullptr;
  ASSERT_EQ (Database->NewPackageList (Database, (EFI_HII_PACKAGE_LIST_HEADER *)Exported.data (), nullptr, &Again), EFI_SUCCESS);
  EXPECT_EQ (HostHii ().String (Again, 3, "fr-FR"), u"Troisieme");
  // A package that claims more bytes than the list holds is refused.
  Exported[sizeof (EFI_HII_PACKAGE_LIST_HEADER)] = 0xFF;
  // The two bytes are the low end of the first package's 24-bit length, so it now claims at least
  // 0xFFFF bytes, far more than this small list holds.
  Exported[sizeof (EFI_HII_PACKAGE_LIST_HEADER) + 1] = 0xFF;
  EFI_HII_HANDLE  Bad = nullptr;
  // Gives the damaged list another GUID. The list imported above is still there, and with the same
  // GUID the refusal could come from the duplicate instead of the length.
  std::memcpy (Exported.data (), &mFormSet, sizeof (EFI_GUID));
  EXPECT_EQ (Database->NewPackageList (Database, (EFI_HII_PACKAGE_LIST_HEADER *)Exported.data (), nullptr, &Bad),
             EFI_INVALID_PARAMETER);
}

TEST_F (HiiTest, BlockAndConfigConversionsRoundTrip)
{
  const UINT8  Block[4] = { 0x11, 0x22, 0x33, 0x44 };
  EFI_STRING   Config = nullptr, Progress = nullptr;
  // The value is written as a number, highest digit first, while the block holds its low byte
  // first: bytes 0x22 and 0x33 at offset 1 become 3322. ConfigToBlock turns it round again.
  ASSERT_EQ (Routing->BlockToConfig (Routing, (EFI_STRING)u"GUID=00&NAME=00&PATH=00&OFFSET=1&WIDTH=2", Block, 4,
                                     &Config, &Progress), EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Config), u"GUID=00&NAME=00&PATH=00&OFFSET=1&WIDTH=2&VALUE=3322");
  UINT8  Back[4] = {};
  UINTN  Size    = sizeof (Back);
  // Size goes in as the capacity of the block and comes out as the index of the last byte written,
  // 2 for offset 1 and width 2.
  ASSERT_EQ (Routing->ConfigToBlock (Routing, Config, Back, &Size, &Progress), EFI_SUCCESS);
  EXPECT_EQ (Size, 2u);   // the largest index written
  EXPECT_EQ (Back[1], 0x22);
  EXPECT_EQ (Back[2], 0x33);
  gBS->FreePool (Config);

  // Offset 3 plus width 2 ends at 5, past the four bytes of the block.
  EFI_STRING  Request = (EFI_STRING)u"GUID=00&NAME=00&PATH=00&OFFSET=3&WIDTH=2";
  EXPECT_EQ (Routing->BlockToConfig (Routing, Request, Block, 4, &Config, &Progress), EFI_DEVICE_ERROR);
  Size = 2;
  EXPECT_EQ (Routing->ConfigToBlock (Routing, (EFI_STRING)u"GUID=00&NAME=00&PATH=00&OFFSET=2&WIDTH=2&VALUE=abcd", Back,
                                     &Size, &Progress), EFI_BUFFER_TOO_SMALL);
  // On failure Size is a byte count and no longer an index: offset 2 plus width 2 needs 4.
  EXPECT_EQ (Size, 4u);
  EFI_STRING  Bad = (EFI_STRING)u"GUID=00&NAME=00&PATH=00&OFFSET=0&WIDTH=1&VALUE=zz";
  EXPECT_EQ (Routing->ConfigToBlock (Routing, Bad, Back, &Size, &Progress), EFI_INVALID_PARAMETER);
  // Progress points at the start of the element that failed. The three header parts and their
  // separators take 24 characters, so that is the O of OFFSET.
  EXPECT_EQ (Progress, Bad + 24);

  // Elements without a <ConfigHdr> are refused, with or without a leading '&' (as OVMF does).
  for (const char16_t *Bare : { u"OFFSET=1&WIDTH=2", u"&OFFSET=1&WIDTH=2" }) {
    EXPECT_EQ (Routing->BlockToConfig (Routing, (EFI_STRING)Bare, Block, 4, &Config, &Progress), EFI_INVALID_PARAMETER);
  }
  for (const char16_t *Bare : { u"OFFSET=1&WIDTH=1&VALUE=33", u"&OFFSET=1&WIDTH=1&VALUE=33" }) {
    // Set again in each round because the conversion writes to it.
    Size = sizeof (Back);
    EXPECT_EQ (Routing->ConfigToBlock (Routing, (EFI_STRING)Bare, Back, &Size, &Progress), EFI_INVALID_PARAMETER);
  }
}

//
// A driver's ConfigAccess behind the browser: a 4-byte store, refusing the value 7 at CHANGING.
//
struct DRIVER {
  // The protocol is handed to the firmware by the address of this member. The functions behind it
  // do not use This but find their data through mDriver.
  EFI_HII_CONFIG_ACCESS_PROTOCOL  Access;
  UINT8                           Store[4];
  std::vector<std::string>        Log;
  // Byte 2 as the browser reported it during CHANGED, to be compared with Store[2], which does not
  // change before the save.
  UINT8                           SeenInCallback;
};
// Points at a driver object on the test's stack, so the test has to set it before the form opens
// and clear it before returning.
DRIVER  *mDriver = nullptr;

EFI_STATUS EFIAPI
DriverExtract (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request, EFI_STRING *Progress, EFI_STRING *Results)
{
  EFI_STRING  Body = nullptr;
  *Progress = Request;
  // A bare header asks for the whole store.
  std::u16string  Text (Request);
  // BlockToConfig converts just the blocks a request names, so a bare header is extended to cover
  // all four bytes.
  if (Text.find (u"&OFFSET=") == std::u16string::npos) {
    Text += u"&OFFSET=0&WIDTH=4";
  }
  // Progress first receives a position in the local Text, which ends with this function. The
  // assignment after the call replaces it with the end of the caller's own Request.
  EFI_STATUS  Status = HostHii ().Routing.BlockToConfig (&HostHii ().Routing, (EFI_STRING)Text.c_str (), mDriver->Store, 4,
                                                        &Body, Progress);
  *Progress = Request + std::u16string (Request).size ();
  *Results = Body;
  return Status;
}

EFI_STATUS EFIAPI
DriverRoute (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration, EFI_STRING *Progress)
{
  UINTN  Size = 4;
  // Logged before the conversion, so the log shows that routing was attempted whatever its result.
  mDriver->Log.push_back ("route");
  return HostHii ().Routing.ConfigToBlock (&HostHii ().Routing, Configuration, mDriver->Store, &Size, Progress);
}

EFI_STATUS EFIAPI
DriverCallback (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question,
                UINT8 Type, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *Request)
{
  // Indexed by the action value: the UEFI browser actions 0 to 5 come in this order. Larger values
  // are the default requests.
  static const char  *Names[] = { "changing", "changed", "retrieve", "form-open", "form-close", "submitted" };
  mDriver->Log.push_back (Action < 6 ? Names[Action] : (Action == EFI_BROWSER_ACTION_DEFAULT_STANDARD ? "default-standard" : "other"));
  // Refusing at CHANGING ends the edit: the browser returns this status, keeps the old value and
  // sends no CHANGED.
  if ((Action == EFI_BROWSER_ACTION_CHANGING) && (Value->u8 == 7)) {
    return EFI_ACCESS_DENIED;
  }
  if (Action == EFI_BROWSER_ACTION_CHANGED) {
    UINT8  Copy[4] = {};
    // Reads the browser's edit buffer, where question 0x100 has its value at offset 2. With no
    // form open the helper returns false and nothing is recorded.
    if (HiiGetBrowserData (&mStoreGuid, u"Config", sizeof (Copy), Copy)) {
      mDriver->SeenInCallback = Copy[2];
    }
    Copy[0] = 1;      // a callback may change another question's value in the browser
    // The request string limits the change to byte 0, so the value just edited at offset 2 is not
    // written back.
    HiiSetBrowserData (&mStoreGuid, u"Config", 1, Copy, u"&OFFSET=0&WIDTH=1");
  }
  if (Action == EFI_BROWSER_ACTION_DEFAULT_STANDARD) {
    // Answers a request for the default by filling in Value; the browser puts it into its edit
    // buffer.
    Value->u8 = 5;
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

TEST_F (HiiTest, BrowserDrivesTheCallbackSequenceAndKeepsAnEditBuffer)
{
  // The initial 3 at offset 2 is the value of question 0x100, so the old value, the refused 7, the
  // accepted 4 and the default 5 can be told apart.
  DRIVER  Driver = { { DriverExtract, DriverRoute, DriverCallback }, { 0, 0, 3, 0 }, {}, 0 };
  mDriver = &Driver;
  DevicePathBytes  Path = DevicePathAppend (DevicePathEnd (), VendorNode (HARDWARE_DEVICE_PATH, mListGuid));
  EFI_HANDLE       DriverHandle = nullptr;
  // Both protocols go on one handle. The browser reaches ConfigAccess through the driver handle
  // given with the package list, the routing protocol through the device path.
  ASSERT_EQ (gBS->InstallMultipleProtocolInterfaces (&DriverHandle, &gEfiDevicePathProtocolGuid, Path.data (),
                                                     &gEfiHiiConfigAccessProtocolGuid, &Driver.Access, nullptr), EFI_SUCCESS);
  auto            Array  = PackageArray ({ FormPackage (), StringPackage ("en-US", { u"Title", u"Help", u"Form" }) });
  EFI_HII_HANDLE  Handle = HiiAddPackages (&mListGuid, DriverHandle, Array.data (), nullptr);
  ASSERT_NE (Handle, nullptr);

  FormBrowser  &Browser = HostFormBrowser ();
  ASSERT_EQ (Browser.Open (Handle, mFormSet, 1), EFI_SUCCESS);
  EXPECT_EQ (Browser.Stores ()[0].Edit, (std::vector<uint8_t> { 0, 0, 3, 0 }));
  // Logs one "changing" and nothing more; the log compared below therefore has two of them before
  // the first "changed".
  EXPECT_EQ (Browser.Edit (0x100, 7), EFI_ACCESS_DENIED);
  EXPECT_EQ (Browser.Edit (0x100, 4), EFI_SUCCESS);
  EXPECT_EQ (Driver.SeenInCallback, 4);                       // the browser's copy, not the store
  // The edit lives in the browser alone until Save routes it.
  EXPECT_EQ (Driver.Store[2], 3);
  ASSERT_EQ (Browser.Save (), EFI_SUCCESS);
  EXPECT_EQ (Driver.Store[2], 4);
  EXPECT_EQ (Driver.Store[0], 1);                             // set through HiiSetBrowserData
  Browser.LoadDefaults (EFI_HII_DEFAULT_CLASS_STANDARD);
  // Defaults also go to the edit buffer only. The form is closed without a save, so the driver's
  // store keeps its 4, as the extraction at the end shows.
  EXPECT_EQ (Browser.Stores ()[0].Edit[2], 5);
  Browser.Close ();
  EXPECT_EQ (Driver.Log, (std::vector<std::string> { "form-open", "retrieve", "changing", "changing", "changed",
                                                     "route", "submitted", "default-standard", "form-close" }));
  EXPECT_EQ (Browser.Edit (0x100, 1), EFI_NOT_FOUND);         // closed
  UINT8  Copy[4];
  EXPECT_FALSE (HiiGetBrowserData (&mStoreGuid, u"Config", sizeof (Copy), Copy));

  // The routing protocol reaches the same driver by its device path.
  std::u16string  Request = ConfigHeader (mStoreGuid, u"Config", Path);
  EFI_STRING      Progress = nullptr, Results = nullptr;
  ASSERT_EQ (Routing->ExtractConfig (Routing, (EFI_STRING)Request.c_str (), &Progress, &Results), EFI_SUCCESS);
  // The store is now { 1, 0, 4, 0 }. Read as one four-byte number with the low byte first, that is
  // 00040001.
  EXPECT_NE (std::u16string (Results).find (u"VALUE=00040001"), std::u16string::npos);
  gBS->FreePool (Results);
  // The same store GUID and name with a device path that no driver published: the path decides who
  // is asked.
  std::u16string  Elsewhere = ConfigHeader (mStoreGuid, u"Config", DevicePathEnd ());
  EXPECT_EQ (Routing->ExtractConfig (Routing, (EFI_STRING)Elsewhere.c_str (), &Progress, &Results), EFI_NOT_FOUND);
  // Driver goes out of scope here, so the global must not keep its address.
  mDriver = nullptr;
}

}  // namespace

//
// The IFR encoder and HiiUpdateForm between labels.
//
#include <HiiOpCodeLib.h>

namespace {

// Declared early because LabelledFormPackage uses it before its definition. The default for
// EfiStore can be given only once, and it stands here.
std::vector<uint8_t> BrowserFormPackage (UINT16 StoreSize, const std::function<void (VOID *)> &Questions,
                                         bool EfiStore = false);

// Form set mFormSet with the 4-byte store "Config" and form 1 holding labels 0x1000 and 0x1001.
std::vector<uint8_t>
LabelledFormPackage ()
{
  // Labels mark places in a form for HiiUpdateForm. They are not questions and take no part in the
  // store.
  return BrowserFormPackage (4, [] (VOID *Ops) {
    HiiCreateLabelOpCode (Ops, 0x1000);
    HiiCreateLabelOpCode (Ops, 0x1001);
  });
}

// Reduces parsed opcodes to their codes, so that a form's structure can be compared without its
// operands.
std::vector<UINT8>
OpCodesOf (const std::vector<IfrOpcode> &Ops)
{
  std::vector<UINT8>  Out;
  for (auto &Op : Ops) {
    Out.push_back (Op.OpCode);
  }
  return Out;
}

TEST_F (HiiTest, UpdateFormReplacesWhatLiesBetweenTheLabels)
{
  auto            Array  = PackageArray ({ LabelledFormPackage (), StringPackage ("en-US", { u"Title", u"Help", u"Form" }) });
  EFI_HII_HANDLE  Handle = HiiAddPackages (&mListGuid, nullptr, Array.data (), nullptr);
  ASSERT_NE (Handle, nullptr);

  VOID  *Start = HiiAllocateOpCodeHandle (), *End = HiiAllocateOpCodeHandle ();
  VOID  *Options = HiiAllocateOpCodeHandle ();
  // HiiUpdateForm finds its place by the first opcode in each handle, so the label has to be
  // created before any content is added.
  HiiCreateLabelOpCode (Start, 0x1000);
  HiiCreateLabelOpCode (End, 0x1001);
  HiiCreateCheckBoxOpCode (Start, 0x200, 1, 1, 1, 2, EFI_IFR_FLAG_CALLBACK, 0, nullptr);
  // The options are built in a handle of their own, which the one-of below takes in.
  HiiCreateOneOfOptionOpCode (Options, 1, 0, EFI_IFR_TYPE_NUM_SIZE_16, 7);
  HiiCreateOneOfOpCode (Start, 0x201, 1, 2, 1, 2, 0, EFI_IFR_NUMERIC_SIZE_2, Options, nullptr);
  ASSERT_EQ (HiiUpdateForm (Handle, &mFormSet, 1, Start, End), EFI_SUCCESS);
  auto  Inside = FormOpcodes (Handle, mFormSet, 1);
  // Both labels stay and show as GUID opcodes, so the same range can be updated again. The one-of
  // brings its option and the end opcode that closes its scope.
  EXPECT_EQ (OpCodesOf (Inside), (std::vector<UINT8> { EFI_IFR_GUID_OP, EFI_IFR_CHECKBOX_OP, EFI_IFR_ONE_OF_OP,
                                                       EFI_IFR_ONE_OF_OPTION_OP, EFI_IFR_END_OP, EFI_IFR_GUID_OP }));
  // Two bytes of opcode header, two of text id, one of flags, one of type and two for the 16-bit
  // value.
  EXPECT_EQ (Inside[3].Bytes.size (), 8u);             // a 16-bit option value

  // The browser sees the new questions with their widths.
  ASSERT_EQ (HostFormBrowser ().Open (Handle, mFormSet, 1), EFI_SUCCESS);
  // Two, because labels, options and end opcodes are not counted as questions.
  ASSERT_EQ (HostFormBrowser ().Questions ().size (), 2u);
  EXPECT_EQ (HostFormBrowser ().Questions ()[1].Width, 2);
  HostFormBrowser ().Close ();

  // A second update replaces the first; without an end label the opcodes are inserted only.
  VOID  *Again = HiiAllocateOpCodeHandle ();
  HiiCreateLabelOpCode (Again, 0x1000);
  HiiCreateTextOpCode (Again, 1, 2, 3);
  // The checkbox and the one-of disappear, since everything between the two labels is replaced.
  // End is used unchanged from the first update.
  ASSERT_EQ (HiiUpdateForm (Handle, &mFormSet, 1, Again, End), EFI_SUCCESS);
  EXPECT_EQ (OpCodesOf (FormOpcodes (Handle, mFormSet, 1)),
             (std::vector<UINT8> { EFI_IFR_GUID_OP, EFI_IFR_TEXT_OP, EFI_IFR_GUID_OP }));
  // A null end label turns the replacement into an insertion right after the start label, so the
  // earlier text stays. With no form set GUID given, the form is found by its id alone.
  ASSERT_EQ (HiiUpdateForm (Handle, nullptr, 1, Again, nullptr), EFI_SUCCESS);
  EXPECT_EQ (OpCodesOf (FormOpcodes (Handle, mFormSet, 1)),
             (std::vector<UINT8> { EFI_IFR_GUID_OP, EFI_IFR_TEXT_OP, EFI_IFR_TEXT_OP, EFI_IFR_GUID_OP }));

  VOID  *Missing = HiiAllocateOpCodeHandle ();
  HiiCreateLabelOpCode (Missing, 0x2000);
  // A missing start label and, below, a missing form are reported as not found; the update needs
  // both before it can place anything.
  EXPECT_EQ (HiiUpdateForm (Handle, &mFormSet, 1, Missing, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ (HiiUpdateForm (Handle, &mFormSet, 9, Again, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ (HostHii ().String (Handle, 1, "en-US"), u"Title");     // the strings are untouched
  for (VOID *H : { Start, End, Options, Again, Missing }) {
    HiiFreeOpCodeHandle (H);
  }
}

//
// The browser as a real browser drives a form set.
//
// Form set mFormSet with a buffer store "Config" (id 1) of StoreSize bytes (or an EFI variable
// store of that name, NV+BS) and form 1 holding what Questions adds.
std::vector<uint8_t>
BrowserFormPackage (UINT16 StoreSize, const std::function<void (VOID *)> &Questions, bool EfiStore)
{
  VOID  *Ops = HiiAllocateOpCodeHandle ();
  // Form set, store and form are encoded by hand into Raw and then handed over as raw bytes. The
  // questions that follow use the library's own encoders, so both end up in one opcode buffer.
  std::vector<uint8_t>  Raw;
  auto  Guid = [] (std::vector<uint8_t> &B, const EFI_GUID &G) { B.insert (B.end (), (const uint8_t *)&G, (const uint8_t *)&G + 16); };
  std::vector<uint8_t>  Body;
  Guid (Body, mFormSet); Put16 (Body, 1); Put16 (Body, 2); Body.push_back (0); Guid (Body, mFormSet);
  Op (Raw, EFI_IFR_FORM_SET_OP, true, Body);
  Body.clear ();
  // The two store opcodes order their fields differently: the EFI variable store has its id first
  // and carries attributes, the buffer store begins with the GUID. Size and name follow in both.
  if (EfiStore) {
    Put16 (Body, 1); Guid (Body, mStoreGuid); Put32 (Body, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  } else {
    Guid (Body, mStoreGuid); Put16 (Body, 1);
  }
  Put16 (Body, StoreSize);
  for (char C : std::string ("Config")) Body.push_back ((uint8_t)C);
  Body.push_back (0);
  Op (Raw, EfiStore ? EFI_IFR_VARSTORE_EFI_OP : EFI_IFR_VARSTORE_OP, false, Body);
  // Form id 1 with title string 3, as little-endian pairs. It opens the scope that the first of
  // the two end opcodes closes.
  Op (Raw, EFI_IFR_FORM_OP, true, { 1, 0, 3, 0 });
  HiiCreateRawOpCodes (Ops, Raw.data (), Raw.size ());
  // Runs while the form's scope is open. Whatever it adds has to close its own scopes, or the end
  // opcodes below would close the wrong ones.
  Questions (Ops);
  HiiCreateEndOpCode (Ops);      // form
  HiiCreateEndOpCode (Ops);      // form set
  UINTN  Size    = 0;
  // Buffer belongs to the opcode handle, so its bytes are copied before the handle is freed.
  UINT8  *Buffer = HiiOpCodeHandleBuffer (Ops, &Size);
  std::vector<uint8_t>  Out (4);
  Out.insert (Out.end (), Buffer, Buffer + Size);
  uint32_t  Header = (uint32_t)Out.size () | (EFI_HII_PACKAGE_FORMS << 24);
  std::memcpy (Out.data (), &Header, 4);
  HiiFreeOpCodeHandle (Ops);
  return Out;
}

// A ConfigAccess behind the browser over a store of Size bytes, recording what it is asked.
struct ACCESS {
  EFI_HII_CONFIG_ACCESS_PROTOCOL  Access;
  std::vector<uint8_t>            Store;
  // The strings exactly as the browser passed them, for checking how it words its requests.
  std::vector<std::u16string>     Extracts, Routes;
  // The kinds of callback plus "route", without question or value. Steps keeps those details and
  // the extractions as well.
  std::vector<std::string>        Log;
  bool                            HeaderOnly = false;     // a double that parses a bare header only
  // An error here makes AccessRoute fail before it touches Store, which stands for a driver that
  // cannot save.
  EFI_STATUS                      RouteStatus = EFI_SUCCESS;
  // The request the callback hands back on CHANGED. Tests set it after the form is open and before
  // the edit that should trigger it.
  EFI_BROWSER_ACTION_REQUEST      OnChanged = EFI_BROWSER_ACTION_REQUEST_NONE;
  std::vector<uint8_t>            SeenBuffer;
  std::u16string                  SeenString;
  std::vector<std::string>        Steps;        // "extract", "route", "<action> <question>=<value>"
};
// Set by Publish and cleared in TearDown; the protocol functions find their ACCESS object through
// it and not through This.
ACCESS  *mAccess = nullptr;

EFI_STATUS EFIAPI
AccessExtract (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request, EFI_STRING *Progress, EFI_STRING *Results)
{
  std::u16string  Text (Request);
  // Recorded before anything can fail, so refused requests are listed too.
  mAccess->Extracts.push_back (Text);
  mAccess->Steps.push_back ("extract");
  *Progress = Request;
  // Refuses a request that names blocks. Progress stays at the start of the request, which marks
  // all of it as not processed.
  if (mAccess->HeaderOnly && (Text.find (u"&OFFSET=") != std::u16string::npos)) {
    return EFI_INVALID_PARAMETER;
  }
  return HostHii ().Routing.BlockToConfig (&HostHii ().Routing, Request, mAccess->Store.data (), mAccess->Store.size (),
                                           Results, Progress);
}

EFI_STATUS EFIAPI
AccessRoute (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration, EFI_STRING *Progress)
{
  mAccess->Routes.push_back (Configuration);
  mAccess->Log.push_back ("route");
  mAccess->Steps.push_back ("route");
  // Leaves Store unchanged. The attempt is already in Routes, Log and Steps by now.
  if (EFI_ERROR (mAccess->RouteStatus)) {
    *Progress = Configuration;
    return mAccess->RouteStatus;
  }
  UINTN  Size = mAccess->Store.size ();
  return HostHii ().Routing.ConfigToBlock (&HostHii ().Routing, Configuration, mAccess->Store.data (), &Size, Progress);
}

EFI_STATUS EFIAPI
AccessCallback (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question,
                UINT8 Type, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *Request)
{
  static const char  *Names[] = { "changing", "changed", "retrieve", "form-open", "form-close", "submitted" };
  mAccess->Log.push_back (Action < 6 ? Names[Action] : "default");
  char  Step[48];
  // Question and value are in hexadecimal, for example "changing 301=7". Just the low byte of the
  // value is shown, and strings and wider types give 0.
  std::snprintf (Step, sizeof (Step), "%s %x=%x", Action < 6 ? Names[Action] : "default", Question,
                 (Type < EFI_IFR_TYPE_STRING) ? (unsigned)Value->u8 : 0u);
  mAccess->Steps.push_back (Step);
  if (Type == EFI_IFR_TYPE_BUFFER) {
    // For a buffer question Value is itself the start of the data, not a holder of a pointer. 64
    // bytes are read, so a buffer question used with this callback must be at least that wide.
    mAccess->SeenBuffer.assign ((const uint8_t *)Value, (const uint8_t *)Value + 64);
  } else if (Type == EFI_IFR_TYPE_STRING) {
    // A string arrives as an id and not as text. It is looked up in the list registered last, so
    // the form set under test has to be the newest one.
    mAccess->SeenString = HostHii ().String (HostHii ().Handles ().back (), Value->string, "en-US");
  }
  if (Action == EFI_BROWSER_ACTION_CHANGED) {
    *Request = mAccess->OnChanged;
  }
  // Refusing the default actions makes the browser fall back to the defaults in the form's
  // opcodes.
  return (Action >= EFI_BROWSER_ACTION_DEFAULT_STANDARD) ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// Fixture for driving a form as a user would. A test fills an ACCESS, publishes a form over it,
// opens it in the browser and then compares what the driver was asked with what its store holds.
class HiiBrowserTest : public HiiTest {
 protected:
  // Installs Access on a driver handle and the form set Form over it.
  EFI_HII_HANDLE Publish (ACCESS &Access, const std::vector<uint8_t> &Form)
  {
    Access.Access = { AccessExtract, AccessRoute, AccessCallback };
    mAccess       = &Access;
    // Kept as a member because the installed protocol points at these bytes and the tests build
    // config headers from them, so it must outlive this call.
    Path          = DevicePathAppend (DevicePathEnd (), VendorNode (HARDWARE_DEVICE_PATH, mListGuid));
    EFI_HANDLE  Driver = nullptr;
    EXPECT_EQ (gBS->InstallMultipleProtocolInterfaces (&Driver, &gEfiDevicePathProtocolGuid, Path.data (),
                                                       &gEfiHiiConfigAccessProtocolGuid, &Access.Access, nullptr), EFI_SUCCESS);
    auto  Array = PackageArray ({ Form, StringPackage ("en-US", { u"Title", u"Help", u"Form", u"Default text" }) });
    return HiiAddPackages (&mListGuid, Driver, Array.data (), nullptr);
  }
  void TearDown () override
  {
    // The ACCESS object was a local of the test and is already gone when this runs.
    mAccess = nullptr;
    HiiTest::TearDown ();
  }
  // Two one-byte callback questions: one-of 0x300 at offset 1, numeric 0x301 at offset 3.
  static std::vector<uint8_t> TwoQuestions ()
  {
    return BrowserFormPackage (4, [] (VOID *Ops) {
      VOID  *Options = HiiAllocateOpCodeHandle ();
      // The one option has value 4, the value tests give to question 0x300, while the stores used
      // with this form begin with 2 there.
      HiiCreateOneOfOptionOpCode (Options, 1, 0, EFI_IFR_TYPE_NUM_SIZE_8, 4);
      HiiCreateOneOfOpCode (Ops, 0x300, 1, 1, 1, 2, EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, Options, nullptr);
      // Bytes 0 and 2 of the store belong to no question, which makes visible whether the browser
      // routes whole stores or single questions.
      HiiCreateNumericOpCode (Ops, 0x301, 1, 3, 1, 2, EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1, nullptr);
      HiiFreeOpCodeHandle (Options);
    });
  }
  // Access over the store { 0, 2, 0, 5 } behind TwoQuestions, its form opened.
  FormBrowser &OpenTwoQuestions (ACCESS &Access)
  {
    Access.Store = { 0, 2, 0, 5 };
    EFI_HII_HANDLE  Handle = Publish (Access, TwoQuestions ());
    // A failure here does not stop the test by itself, so the callers check IsOpen before they go
    // on. Access has to live as long as the form is used.
    EXPECT_EQ (HostFormBrowser ().Open (Handle, mFormSet, 1), EFI_SUCCESS);
    return HostFormBrowser ();
  }
  DevicePathBytes  Path;
};

TEST_F (HiiBrowserTest, OpenReadsTheWholeStoreOnceSaveRoutesPerQuestionBlocks)
{
  ACCESS          Access;
  FormBrowser     &Browser = OpenTwoQuestions (Access);
  ASSERT_TRUE (Browser.IsOpen ());
  std::u16string  Header = ConfigHeader (mStoreGuid, u"Config", Path);
  // One request for the whole store, although the form has two questions.
  EXPECT_EQ (Access.Extracts, (std::vector<std::u16string> { Header + u"&OFFSET=0&WIDTH=0004" }));
  EXPECT_EQ (Browser.Stores ()[0].Edit, (std::vector<uint8_t> { 0, 2, 0, 5 }));

  ASSERT_EQ (Browser.Edit (0x301, 7), EFI_SUCCESS);
  ASSERT_EQ (Browser.Save (), EFI_SUCCESS);
  // Both questions are routed although just 0x301 was edited, each as a block of its own. Bytes 0
  // and 2 are left out.
  EXPECT_EQ (Access.Routes, (std::vector<std::u16string> {
    Header + u"&OFFSET=0001&WIDTH=0001&VALUE=02&OFFSET=0003&WIDTH=0001&VALUE=07" }));
  EXPECT_EQ (Access.Store, (std::vector<uint8_t> { 0, 2, 0, 7 }));

  // A double that understands only a bare header cannot have its form opened.
  HostPlatformReset ();
  // The reset made the global tables and protocol pointers stale; SetUp resets once more and
  // fetches them anew.
  SetUp ();
  ACCESS  Bare;
  Bare.Store      = { 0, 0, 0, 0 };
  Bare.HeaderOnly = true;
  EFI_HII_HANDLE  Handle = Publish (Bare, TwoQuestions ());
  // The browser's request names OFFSET and WIDTH, which this driver refuses, and Open returns the
  // driver's status.
  EXPECT_EQ (HostFormBrowser ().Open (Handle, mFormSet, 1), EFI_INVALID_PARAMETER);
  EXPECT_FALSE (HostFormBrowser ().IsOpen ());
  EXPECT_TRUE (Bare.Log.empty ());      // no FORM_OPEN for a form that did not open
}

// One answer to CHANGED and its effects: whether the driver's store was written, whether the form
// is still open, and what the edit buffer holds at offset 3, where the old value was 5 and the
// edit is 8.
struct REQUEST_CASE { const char *Label; EFI_BROWSER_ACTION_REQUEST Request; bool Written; bool Open; UINT8 Edit; };

class HiiBrowserRequestTest : public HiiBrowserTest, public ::testing::WithParamInterface<REQUEST_CASE> {};

TEST_P (HiiBrowserRequestTest, ChangedCallbackRequestIsActedOn)
{
  auto         &Case = GetParam ();
  ACCESS       Access;
  FormBrowser  &Browser = OpenTwoQuestions (Access);
  ASSERT_TRUE (Browser.IsOpen ());
  // Only CHANGED looks at this value, so the edit below acts on it without a separate Save.
  Access.OnChanged = Case.Request;
  ASSERT_EQ (Browser.Edit (0x301, 8), EFI_SUCCESS);
  EXPECT_EQ (Access.Store[3], Case.Written ? 8 : 5);
  EXPECT_EQ (Browser.IsOpen (), Case.Open);
  // The stores can still be read after a request has closed the form, and the exit cases depend on
  // that.
  EXPECT_EQ (Browser.Stores ()[0].Edit[3], Case.Edit);
  // SUBMITTED has to go together with a write: requests that discard or simply exit must not
  // report it.
  bool  Submitted = std::find (Access.Log.begin (), Access.Log.end (), "submitted") != Access.Log.end ();
  EXPECT_EQ (Submitted, Case.Written);
}

// A plain EXIT discards the edit just as FORM_DISCARD_EXIT does, so both end with 5 in the edit
// buffer. FORM_DISCARD does the same but keeps the form open.
const REQUEST_CASE  mRequestCases[] = {
  { "None",              EFI_BROWSER_ACTION_REQUEST_NONE,              false, true,  8 },
  { "Submit",            EFI_BROWSER_ACTION_REQUEST_SUBMIT,            true,  true,  8 },
  { "Exit",              EFI_BROWSER_ACTION_REQUEST_EXIT,              false, false, 5 },
  { "FormSubmitExit",    EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT,  true,  false, 8 },
  { "FormDiscardExit",   EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT, false, false, 5 },
  { "FormApply",         EFI_BROWSER_ACTION_REQUEST_FORM_APPLY,        true,  true,  8 },
  { "FormDiscard",       EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD,      false, true,  5 },
  { "QuestionApply",     EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY,    true,  true,  8 },
};
INSTANTIATE_TEST_SUITE_P (Requests, HiiBrowserRequestTest, ::testing::ValuesIn (mRequestCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

// The order OVMF's browser was seen to use (tests/qemu/QemuBrowserTest.cpp).
TEST_F (HiiBrowserTest, CallbacksComeInTheReferenceBrowsersOrder)
{
  ACCESS  Access;
  Access.Store = { 0, 2, 0, 5 };
  EFI_HII_HANDLE  Handle = Publish (Access, BrowserFormPackage (4, [] (VOID *Ops) {
    // An action question has no storage. It shows which callbacks are sent for questions without a
    // value; its value appears as 0.
    HiiCreateActionOpCode (Ops, 0x30F, 1, 2, EFI_IFR_FLAG_CALLBACK, 0);
    VOID  *Options = HiiAllocateOpCodeHandle ();
    HiiCreateOneOfOptionOpCode (Options, 1, 0, EFI_IFR_TYPE_NUM_SIZE_8, 4);
    HiiCreateOneOfOpCode (Ops, 0x300, 1, 1, 1, 2, EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, Options, nullptr);
    HiiFreeOpCodeHandle (Options);
  }));
  FormBrowser  &Browser = HostFormBrowser ();
  ASSERT_EQ (Browser.Open (Handle, mFormSet, 1), EFI_SUCCESS);
  ASSERT_EQ (Browser.Save (), EFI_SUCCESS);            // nothing changed: nothing routed or submitted
  ASSERT_EQ (Browser.Edit (0x300, 4), EFI_SUCCESS);
  ASSERT_EQ (Browser.Save (), EFI_SUCCESS);
  Browser.Close ();
  // The action question is retrieved once before the store is read and again after FORM_OPEN.
  // Question 0x300 first shows the stored 2 and, after the edit, 4, also at FORM_CLOSE. The first
  // Save adds no step, and the action question gets no "submitted".
  EXPECT_EQ (Access.Steps, (std::vector<std::string> {
    "retrieve 30f=0", "extract", "form-open 30f=0", "form-open 300=0", "retrieve 30f=0", "retrieve 300=2",
    "changing 300=4", "changed 300=4", "route", "submitted 300=4", "form-close 30f=0", "form-close 300=4" }));
}

// BrowserCallback as the reference browser answers it; what it takes waits for the user's change.
TEST_F (HiiBrowserTest, BrowserCallbackTakesAndGivesBareElements)
{
  ACCESS       Access;
  FormBrowser  &Browser = OpenTwoQuestions (Access);
  ASSERT_TRUE (Browser.IsOpen ());
  auto    *Form2 = &HostHii ().Browser;
  UINTN   Size   = 0;
  EXPECT_EQ (Form2->BrowserCallback (Form2, &Size, nullptr, TRUE, &mStoreGuid, u"Config"), EFI_INVALID_PARAMETER);
  // A null buffer is refused even with size 0, so asking for the size takes a real address. Size
  // counts bytes, hence the division below.
  CHAR16  Probe = 0;
  ASSERT_EQ (Form2->BrowserCallback (Form2, &Size, &Probe, TRUE, &mStoreGuid, u"Config"), EFI_BUFFER_TOO_SMALL);
  std::vector<CHAR16>  Results (Size / sizeof (CHAR16));
  ASSERT_EQ (Form2->BrowserCallback (Form2, &Size, Results.data (), TRUE, &mStoreGuid, u"Config"), EFI_SUCCESS);
  // The elements come without a config header and without a leading separator, one block for each
  // question.
  EXPECT_EQ (std::u16string (Results.data ()), u"OFFSET=0001&WIDTH=0001&VALUE=02&OFFSET=0003&WIDTH=0001&VALUE=05");

  std::u16string  Headed = ConfigHeader (mStoreGuid, u"Config", Path) + u"&OFFSET=0003&WIDTH=0001&VALUE=09";
  Size = (Headed.size () + 1) * sizeof (CHAR16);
  // The same element with its header in front is refused, so callers have to cut the header off
  // first.
  EXPECT_EQ (Form2->BrowserCallback (Form2, &Size, (EFI_STRING)Headed.c_str (), FALSE, &mStoreGuid, u"Config"),
             EFI_INVALID_PARAMETER);
  CHAR16  Bare[] = u"OFFSET=0003&WIDTH=0001&VALUE=09";
  Size = sizeof (Bare);
  ASSERT_EQ (Form2->BrowserCallback (Form2, &Size, Bare, FALSE, &mStoreGuid, u"Config"), EFI_SUCCESS);
  EXPECT_EQ (Browser.Stores ()[0].Edit[3], 9);
  // The 9 is in the edit buffer, but data set through BrowserCallback does not make the store due
  // for saving.
  ASSERT_EQ (Browser.Save (), EFI_SUCCESS);
  EXPECT_TRUE (Access.Routes.empty ());              // not a change of the user's
  ASSERT_EQ (Browser.Edit (0x300, 4), EFI_SUCCESS);
  ASSERT_EQ (Browser.Save (), EFI_SUCCESS);
  // The user's edit of 0x300 makes the store due, and the save then carries the waiting 9 along
  // with the 4.
  EXPECT_EQ (Access.Store, (std::vector<uint8_t> { 0, 4, 0, 9 }));

  // The HII library's helpers over it.
  UINT8  Copy[4] = {};
  ASSERT_TRUE (HiiGetBrowserData (&mStoreGuid, u"Config", sizeof (Copy), Copy));
  EXPECT_EQ (Copy[3], 9);
  Copy[1] = 3;
  // All of Copy is passed, but the request string restricts the change to the byte at offset 1.
  ASSERT_TRUE (HiiSetBrowserData (&mStoreGuid, u"Config", sizeof (Copy), Copy, u"&OFFSET=1&WIDTH=1"));
  EXPECT_EQ (Browser.Stores ()[0].Edit[1], 3);
}

TEST_F (HiiBrowserTest, ChangedCallbackAnsweringSubmitLeavesTheVariableWritten)
{
  // Put in place before the form opens, because for an EFI variable store the browser reads the
  // variable and not the driver.
  HostDxe ().Variables ().Put (u"Config", mStoreGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                               { 0, 2, 0, 5 });
  ACCESS  Access;
  EFI_HII_HANDLE  Handle = Publish (Access, BrowserFormPackage (4, [] (VOID *Ops) {
    HiiCreateNumericOpCode (Ops, 0x301, 1, 3, 1, 2, EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1, nullptr);
  }, true));
  FormBrowser  &Browser = HostFormBrowser ();
  ASSERT_EQ (Browser.Open (Handle, mFormSet, 1), EFI_SUCCESS);
  EXPECT_TRUE (Access.Extracts.empty ());           // the browser reads an EFI store itself
  Access.OnChanged = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
  ASSERT_EQ (Browser.Edit (0x301, 8), EFI_SUCCESS);
  // No Save was called: the SUBMIT answer alone has the browser write the variable. Byte 1 keeps
  // its 2, so the rest of the store is preserved.
  EXPECT_EQ (HostDxe ().Variables ().Find (u"Config", mStoreGuid)->Data, (std::vector<uint8_t> { 0, 2, 0, 8 }));
  EXPECT_EQ (std::count (Access.Log.begin (), Access.Log.end (), "submitted"), 1);
}

TEST_F (HiiBrowserTest, SubmittedFollowsOnlyASuccessfulSave)
{
  ACCESS       Access;
  FormBrowser  &Browser = OpenTwoQuestions (Access);
  ASSERT_TRUE (Browser.IsOpen ());
  Access.RouteStatus = EFI_DEVICE_ERROR;
  ASSERT_EQ (Browser.Edit (0x300, 4), EFI_SUCCESS);
  // Save returns the driver's own error, and the edit stays in the browser so that the second Save
  // can succeed without a new edit.
  EXPECT_EQ (Browser.Save (), EFI_DEVICE_ERROR);
  EXPECT_EQ (std::count (Access.Log.begin (), Access.Log.end (), "submitted"), 0);
  EXPECT_TRUE (Browser.Stores ()[0].Dirty);         // still to be saved
  Access.RouteStatus = EFI_SUCCESS;
  EXPECT_EQ (Browser.Save (), EFI_SUCCESS);
  // One for each callback question on the form, although only 0x300 was changed.
  EXPECT_EQ (std::count (Access.Log.begin (), Access.Log.end (), "submitted"), 2);
}

TEST_F (HiiBrowserTest, OrderedListAndStringReachTheCallbackAtTheirFullWidth)
{
  ACCESS  Access;
  // Eight unused bytes, 64 one-byte list entries from offset 8 and a string of 16 characters from
  // offset 72. The unused start shows that offsets are respected.
  Access.Store.assign (8 + 64 + 32, 0);
  for (size_t Index = 0; Index < 64; Index++) {
    Access.Store[8 + Index] = (uint8_t)(Index + 1);
  }
  const char16_t  Text[] = u"Fifteen letters";
  // Copies the 15 letters without their terminator, which the zero-filled store already provides;
  // together they fill the 32 bytes exactly.
  std::memcpy (&Access.Store[72], Text, sizeof (Text) - 2);
  EFI_HII_HANDLE  Handle = Publish (Access, BrowserFormPackage ((UINT16)Access.Store.size (), [] (VOID *Ops) {
    VOID  *Options = HiiAllocateOpCodeHandle ();
    for (UINT8 Value = 1; Value <= 64; Value++) {
      HiiCreateOneOfOptionOpCode (Options, 1, 0, EFI_IFR_TYPE_NUM_SIZE_8, Value);
    }
    // 64 entries of one byte give the width of 64 that AccessCallback reads. The string below
    // allows 16 characters, so it is 32 bytes wide.
    HiiCreateOrderedListOpCode (Ops, 0x310, 1, 8, 1, 2, EFI_IFR_FLAG_CALLBACK, 0, EFI_IFR_TYPE_NUM_SIZE_8, 64, Options, nullptr);
    HiiCreateStringOpCode (Ops, 0x311, 1, 72, 1, 2, EFI_IFR_FLAG_CALLBACK, 0, 0, 16, nullptr);
    HiiFreeOpCodeHandle (Options);
  }));
  FormBrowser  &Browser = HostFormBrowser ();
  ASSERT_EQ (Browser.Open (Handle, mFormSet, 1), EFI_SUCCESS);
  EXPECT_EQ (Browser.Questions ()[0].Width, 64);
  EXPECT_EQ (Browser.Questions ()[1].Width, 32);
  // Counted from the end of the store: the first 32 bytes are the string and the next 64 the list,
  // so this is the list from 64 down to 1.
  std::vector<uint8_t>  Reversed (Access.Store.rbegin () + 32, Access.Store.rbegin () + 96);
  ASSERT_EQ (Browser.EditBytes (0x310, Reversed), EFI_SUCCESS);
  // The callback must see the edited order in full and not only as many bytes as an
  // EFI_IFR_TYPE_VALUE has.
  EXPECT_EQ (Access.SeenBuffer, Reversed);
  EXPECT_EQ (Access.SeenString, u"Fifteen letters");   // RETRIEVE at open carried the string's id
  ASSERT_EQ (Browser.Save (), EFI_SUCCESS);
  EXPECT_EQ (std::vector<uint8_t> (Access.Store.begin () + 8, Access.Store.begin () + 72), Reversed);
}

TEST_F (HiiBrowserTest, DefaultsComeFromTheIfrWhereNoCallbackAnswers)
{
  ACCESS  Access;
  // 9 is none of the defaults below, so a byte that was not replaced would show.
  Access.Store = { 9, 9, 9, 9 };
  EFI_HII_HANDLE  Handle = Publish (Access, BrowserFormPackage (4, [] (VOID *Ops) {
    VOID  *Options = HiiAllocateOpCodeHandle (), *Defaults = HiiAllocateOpCodeHandle ();
    HiiCreateOneOfOptionOpCode (Options, 1, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1);
    // For a one-of the default is a flag on an option: 2 is the standard and 3 the manufacturing
    // default, while the first option, 1, is neither.
    HiiCreateOneOfOptionOpCode (Options, 1, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 2);
    HiiCreateOneOfOptionOpCode (Options, 1, EFI_IFR_OPTION_DEFAULT_MFG, EFI_IFR_TYPE_NUM_SIZE_8, 3);
    HiiCreateOneOfOpCode (Ops, 0x320, 1, 0, 1, 2, 0, EFI_IFR_NUMERIC_SIZE_1, Options, nullptr);
    // A numeric has no options to flag, so its defaults are opcodes of their own, one for each
    // default class.
    HiiCreateDefaultOpCode (Defaults, EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_NUM_SIZE_8, 7);
    HiiCreateDefaultOpCode (Defaults, EFI_HII_DEFAULT_CLASS_MANUFACTURING, EFI_IFR_TYPE_NUM_SIZE_8, 6);
    // The one question here with a callback. AccessCallback does not support default actions, so
    // its value comes from these opcodes after all.
    HiiCreateNumericOpCode (Ops, 0x321, 1, 1, 1, 2, EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1, Defaults);
    HiiCreateCheckBoxOpCode (Ops, 0x322, 1, 2, 1, 2, 0, EFI_IFR_CHECKBOX_DEFAULT, nullptr);
    HiiCreateCheckBoxOpCode (Ops, 0x323, 1, 3, 1, 2, 0, EFI_IFR_CHECKBOX_DEFAULT_MFG, nullptr);
    HiiFreeOpCodeHandle (Options);
    HiiFreeOpCodeHandle (Defaults);
  }));
  FormBrowser  &Browser = HostFormBrowser ();
  ASSERT_EQ (Browser.Open (Handle, mFormSet, 1), EFI_SUCCESS);
  ASSERT_EQ (Browser.LoadDefaults (EFI_HII_DEFAULT_CLASS_STANDARD), EFI_SUCCESS);
  // 0x323 has just a manufacturing default, and for the standard class it becomes 0 instead of
  // keeping its 9. In the manufacturing run 0x322 is the one cleared.
  EXPECT_EQ (Browser.Stores ()[0].Edit, (std::vector<uint8_t> { 2, 7, 1, 0 }));
  EXPECT_EQ (std::count (Access.Log.begin (), Access.Log.end (), "default"), 1);   // the callback was asked first
  ASSERT_EQ (Browser.LoadDefaults (EFI_HII_DEFAULT_CLASS_MANUFACTURING), EFI_SUCCESS);
  EXPECT_EQ (Browser.Stores ()[0].Edit, (std::vector<uint8_t> { 3, 6, 0, 1 }));
}

}  // namespace
