/** @file  Load options: the byte image written for an option, reading images back with and without
           the trailer, the load-option check, option numbers from names, and the refusals. **/
#include "BootOptionsFixture.h"

using namespace BootOptionsTest;

namespace {

class LoadOptionTest : public ::testing::Test {
 protected:
  void SetUp () override { StartPost (); }
};

// Path () closes the list with a 4-byte end node, so this path takes 12 + 6 + 10 + 4 = 32 bytes,
// small enough for the one-byte cast of its size in the expected image.
const Bytes  kDiskPath = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (2) });

TEST_F (LoadOptionTest, WrittenImageIsByteExactAndReadsBack)
{
  OptionHolder  Option;
  OptionHolder  Read;
  // The parts do not overlap: 2 << 3 is 0x10, 0x1234 << 11 is 0x0091A000, and the managed and
  // disabled flags add 0x08000001, so the word is 0x0891A011. Bits 28..31 stay clear because the
  // writer zeroes them, and the comparison with Ext after reading back would then fail.
  const UINT32  Ext = EXT_ATTR_MANAGED | (2u << 3) | (0x1234u << 11) | EXT_ATTR_DISABLED;

  ASSERT_EQ (MakeOption (&Option.Record, 0x0A, u"Disk", kDiskPath, { 0xAA, 0xBB, 0xCC }, Ext), EFI_SUCCESS);
  ASSERT_EQ (LoadOptionToVariable (&Option.Record), EFI_SUCCESS);

  const auto  *Var = Store ().Find (u"Boot000A", gEfiGlobalVariableGuid);
  ASSERT_NE (Var, nullptr) << "the name uses upper-case hex digits";
  EXPECT_EQ (Var->Attributes, kNvBsRt);
  Bytes  Expected = {
    0x01, 0x00, 0x00, 0x00,                                   // Attributes: active
    (uint8_t)kDiskPath.size (), 0x00,                         // FilePathListLength
    'D', 0, 'i', 0, 's', 0, 'k', 0, 0, 0,                     // Description
  };
  Expected.insert (Expected.end (), kDiskPath.begin (), kDiskPath.end ());
  Expected.insert (Expected.end (), { 0xAA, 0xBB, 0xCC });    // OptionalData
  Expected.insert (Expected.end (), { 0x11, 0xA0, 0x91, 0x08 });  // ExtAttributes, little-endian
  Expected.insert (Expected.end (), { 'I', 'S', 'Z', 'Q' });  // the signature bytes
  EXPECT_EQ (Var->Data, Expected);
  // The fixed 16 bytes are 4 for Attributes, 2 for FilePathListLength, 2 for the description's
  // terminator and 8 for the trailer. Here that makes 8 + 32 + 3 + 16 = 59 bytes.
  EXPECT_EQ (Var->Data.size (), 2 * 4 + kDiskPath.size () + 3 + 16) << "2 x StrLen + path + data + 16";

  // The image holds neither the option number nor the type, so both must come back from the
  // variable name alone.
  ASSERT_EQ (VariableToLoadOption (u"Boot000A", &Read.Record, &gEfiGlobalVariableGuid), EFI_SUCCESS);
  EXPECT_EQ (Read->OptionNumber, 0x0Au);
  EXPECT_EQ (Read->OptionType, (UINT32)LOAD_OPTION_TYPE_BOOT);
  EXPECT_EQ (Read->Attributes, (UINT32)LOAD_OPTION_ACTIVE);
  EXPECT_EQ (std::u16string (Read->Description), u"Disk");
  EXPECT_EQ (QzHost::DevicePathCopy (Read->FilePath), kDiskPath);
  ASSERT_EQ (Read->OptionalDataSize, 3u);
  EXPECT_EQ (Bytes (Read->OptionalData, Read->OptionalData + 3), (Bytes { 0xAA, 0xBB, 0xCC }));
  EXPECT_EQ (Read->ExtAttributes, Ext);
  EXPECT_EQ (Read->Signature, LOAD_OPTION_TRAILER_SIGNATURE);
  EXPECT_FALSE (Read->BootNext);
}

TEST_F (LoadOptionTest, DriverOptionAndEmptyDescription)
{
  OptionHolder  Option;
  OptionHolder  Read;

  ASSERT_EQ (MakeOption (&Option.Record, 3, u"x", kDiskPath), EFI_SUCCESS);
  Option->OptionType = LOAD_OPTION_TYPE_DRIVER;
  FreePoolAndNull ((VOID **)&Option->Description);      // written as an empty string
  ASSERT_EQ (LoadOptionToVariable (&Option.Record), EFI_SUCCESS);
  Bytes  Data = GetVar (u"Driver0003", gEfiGlobalVariableGuid);
  // With no description characters and no optional data, only the path and the fixed bytes remain:
  // 32 + 16 = 48. Offsets 6 and 7, right after the 6-byte header, hold the lone UTF-16 terminator,
  // which is written even though Description is null.
  ASSERT_EQ (Data.size (), kDiskPath.size () + 16);
  EXPECT_EQ (Data[6], 0);
  EXPECT_EQ (Data[7], 0);

  ASSERT_EQ (VariableToLoadOption (u"Driver0003", &Read.Record, &gEfiGlobalVariableGuid), EFI_SUCCESS);
  EXPECT_EQ (Read->OptionType, (UINT32)LOAD_OPTION_TYPE_DRIVER);
  EXPECT_EQ (Read->OptionNumber, 3u);
  EXPECT_EQ (std::u16string (Read->Description), u"");
  EXPECT_EQ (Read->OptionalData, nullptr);
  EXPECT_EQ (Read->OptionalDataSize, 0u);
}

struct REFUSE_CASE {
  const char  *Label;
  friend void PrintTo (const REFUSE_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  UINT32      OptionType;
  UINTN       Number;
  bool        NullPath;
  bool        LongPath;
};

class LoadOptionToVariableRefuses : public ::testing::TestWithParam<REFUSE_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (LoadOptionToVariableRefuses, WritesNothing)
{
  const REFUSE_CASE  &Case = GetParam ();
  OptionHolder       Option;
  // A path longer than FilePathListLength can say: 300 nodes of 256 bytes.
  Bytes              Long;

  // Each vendor node is a 4-byte header plus 252 data bytes, so the list reaches 300 * 256 = 76800
  // bytes, 76804 with the end node. Cut to 16 bits that would be 11268, a plausible but wrong
  // FilePathListLength, so the writer has to refuse and not truncate.
  for (int Index = 0; Index < 300; Index++) {
    Long = Concat ({ Long, Node (HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Bytes (252, 1)) });
  }
  // MakeOption must succeed, even with the long path; the bad type, number or null path is put
  // into the finished record afterwards. The refusal therefore comes from LoadOptionToVariable's
  // own checks.
  ASSERT_EQ (MakeOption (&Option.Record, 1, u"Refused", Case.LongPath ? Path ({ Long }) : kDiskPath), EFI_SUCCESS);
  Option->OptionType   = Case.OptionType;
  Option->OptionNumber = Case.Number;
  if (Case.NullPath) {
    FreePoolAndNull ((VOID **)&Option->FilePath);
  }
  // Drops earlier writes from the log, so that the emptiness check below speaks only for the
  // refused call.
  Store ().ClearWriteLog ();

  EXPECT_EQ (LoadOptionToVariable (&Option.Record), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Store ().Writes ().empty ());
}

// Each row departs from a valid option in one respect. 0x10000 is the first number that four hex
// digits cannot name; with 0x12345, dropping the upper bits would store the option as Driver2345.
INSTANTIATE_TEST_SUITE_P (Cases, LoadOptionToVariableRefuses, ::testing::Values (
  REFUSE_CASE { "OptionType2",        2, 1,       false, false },
  REFUSE_CASE { "Unassigned",         0, 0x10000, false, false },
  REFUSE_CASE { "NumberAbove16Bits",  1, 0x12345, false, false },
  REFUSE_CASE { "NullFilePath",       0, 1,       true,  false },
  REFUSE_CASE { "PathOver64K",        0, 1,       false, true }), CaseName<REFUSE_CASE>);

TEST_F (LoadOptionTest, LoadOptionToVariableReturnsTheWriteStatus)
{
  OptionHolder  Option;

  ASSERT_EQ (MakeOption (&Option.Record, 4, u"Full", kDiskPath), EFI_SUCCESS);
  Store ().FailNextSet (EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (LoadOptionToVariable (&Option.Record), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE (HasVar (u"Boot0004", gEfiGlobalVariableGuid));
}

//
// Reading images
//
struct READ_CASE {
  const char  *Label;
  friend void PrintTo (const READ_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  Bytes       Image;
  EFI_STATUS  Status;
  Bytes       OptionalData;
  UINT32      ExtAttributes;
};

// Must stay below kDiskPath, because objects initialized at run time are built in their order
// within the file. The image has no optional data and no trailer, and since it carries no option
// number it can be stored under different names.
const Bytes  kBase = LoadOptionImage (1, u"Opt", kDiskPath);
const Bytes  kSig  = { 'I', 'S', 'Z', 'Q' };

class VariableToLoadOptionCases : public ::testing::TestWithParam<READ_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (VariableToLoadOptionCases, ParsesOrRefuses)
{
  const READ_CASE  &Case = GetParam ();
  OptionHolder     Read;

  PutVar (u"Boot0001", gEfiGlobalVariableGuid, Case.Image);
  ASSERT_EQ (VariableToLoadOption (u"Boot0001", &Read.Record, &gEfiGlobalVariableGuid), Case.Status);
  if (Case.Status != EFI_SUCCESS) {
    return;
  }
  EXPECT_EQ (std::u16string (Read->Description), u"Opt");
  EXPECT_EQ (QzHost::DevicePathCopy (Read->FilePath), kDiskPath);
  EXPECT_EQ (Read->OptionalDataSize, Case.OptionalData.size ());
  EXPECT_EQ ((Read->OptionalData == nullptr), Case.OptionalData.empty ());
  if (Read->OptionalData != nullptr) {
    EXPECT_EQ (Bytes (Read->OptionalData, Read->OptionalData + Read->OptionalDataSize), Case.OptionalData);
  }
  // The reader hands over the trailer word unmasked, so 0xEFBEADDE keeps its top bits, and an
  // image without a trailer yields 0. Signature is set in both cases.
  EXPECT_EQ (Read->ExtAttributes, Case.ExtAttributes);
  EXPECT_EQ (Read->Signature, LOAD_OPTION_TRAILER_SIGNATURE);

  // Written back, the option carries the trailer, with bits 28..31 of ExtAttributes cleared.
  ASSERT_EQ (LoadOptionToVariable (&Read.Record), EFI_SUCCESS);
  // The record still has the number and type taken from the name, so this replaces the same
  // variable. A trailer word of 0xEFBEADDE is stored as 0x0FBEADDE, and an image that came without
  // a trailer grows by 8 bytes.
  EXPECT_EQ (GetVar (u"Boot0001", gEfiGlobalVariableGuid),
             Concat ({ kBase, Case.OptionalData, Trailer (Case.ExtAttributes & ~EXT_ATTR_RESERVED_MASK) }));
}

// A path list whose only node has a zero length, and one whose node runs past the list.
Bytes BadPathImage (const Bytes &PathBytes) { return Concat ({ U32 (1), U16 ({ (UINT16)PathBytes.size () }), Utf16z (u"Opt"), PathBytes }); }

// The last 8 bytes after the path are a trailer only if there are that many and they end in the
// signature. Ten bytes ending in it therefore leave { 9, 9 }, while 4 or 7 such bytes stay
// optional data as a whole. The refused images include a path length of 200 where 32 bytes remain,
// a node length of 0 on which a walk would never advance, and a node of 0x40 bytes in an 8-byte
// list.
INSTANTIATE_TEST_SUITE_P (Images, VariableToLoadOptionCases, ::testing::Values (
  READ_CASE { "TrailerTaken",          Concat ({ kBase, { 1, 2 }, Trailer (0x10) }), EFI_SUCCESS, { 1, 2 }, 0x10 },
  READ_CASE { "TrailerOnly",           Concat ({ kBase, Trailer (0x7FF) }),          EFI_SUCCESS, {}, 0x7FF },
  READ_CASE { "NoOptionalData",        kBase,                                         EFI_SUCCESS, {}, 0 },
  READ_CASE { "ForeignNoTrailer",      Concat ({ kBase, { 1, 2, 3, 4, 5, 6, 7, 8, 9 } }), EFI_SUCCESS, { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 0 },
  READ_CASE { "DataEndingInSignature", Concat ({ kBase, { 9, 9 }, { 0xDE, 0xAD, 0xBE, 0xEF }, kSig }), EFI_SUCCESS, { 9, 9 }, 0xEFBEADDE },
  READ_CASE { "FourBytesOfSignature",  Concat ({ kBase, kSig }),                      EFI_SUCCESS, kSig, 0 },
  READ_CASE { "SevenBytesEndInSignature", Concat ({ kBase, { 1, 2, 3 }, kSig }),      EFI_SUCCESS, { 1, 2, 3, 'I', 'S', 'Z', 'Q' }, 0 },
  READ_CASE { "SixBytes",              { 1, 0, 0, 0, 4, 0 },                          EFI_INVALID_PARAMETER, {}, 0 },
  READ_CASE { "UnterminatedDescription", Concat ({ U32 (1), U16 ({ 4 }), { 'A', 0, 'B', 0 } }), EFI_INVALID_PARAMETER, {}, 0 },
  READ_CASE { "ZeroPathLength",        Concat ({ U32 (1), U16 ({ 0 }), Utf16z (u"Opt"), kDiskPath }), EFI_INVALID_PARAMETER, {}, 0 },
  READ_CASE { "PathLengthBeyondImage", Concat ({ U32 (1), U16 ({ 200 }), Utf16z (u"Opt"), kDiskPath }), EFI_INVALID_PARAMETER, {}, 0 },
  READ_CASE { "ZeroLengthNode",        BadPathImage ({ 0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00 }), EFI_INVALID_PARAMETER, {}, 0 },
  READ_CASE { "NodePastPathList",      BadPathImage ({ 0x01, 0x01, 0x40, 0x00, 0x7F, 0xFF, 0x04, 0x00 }), EFI_INVALID_PARAMETER, {}, 0 },
  READ_CASE { "NoEndNode",             BadPathImage (PciNode (1, 0)),                 EFI_INVALID_PARAMETER, {}, 0 }),
  CaseName<READ_CASE>);

TEST_F (LoadOptionTest, ReservedExtAttributeBitsAreWrittenAsZero)
{
  static const UINT32  kCases[][2] = {
    // record's ExtAttributes, trailer word written
    { 0xF0000000u, 0x00000000u },
    { 0x80000001u, 0x00000001u },
    { 0x1FFFFFFFu, 0x0FFFFFFFu },
    { 0x0FFFFFFFu, 0x0FFFFFFFu },
  };

  for (const auto &Case : kCases) {
    OptionHolder  Option;
    ASSERT_EQ (MakeOption (&Option.Record, 2, u"Opt", kDiskPath, {}, Case[0]), EFI_SUCCESS);
    ASSERT_EQ (LoadOptionToVariable (&Option.Record), EFI_SUCCESS);
    EXPECT_EQ (GetVar (u"Boot0002", gEfiGlobalVariableGuid), Concat ({ kBase, Trailer (Case[1]) })) << std::hex << Case[0];
    // The mask is applied to the caller's record as well as to the image: 0x1FFFFFFF, with bit 28
    // set, reads 0x0FFFFFFF after the call. Code that goes on using the record must expect this
    // change.
    EXPECT_EQ (Option->ExtAttributes, Case[1]) << "the record matches what was stored";
  }
}

TEST_F (LoadOptionTest, MissingAndArguments)
{
  OptionHolder  Read;

  EXPECT_EQ (VariableToLoadOption (u"Boot0009", &Read.Record, &gEfiGlobalVariableGuid), EFI_NOT_FOUND);
  // From here on the variable exists, so the two refusals below are due to the null arguments and
  // not to a missing variable.
  PutVar (u"Boot0009", gEfiGlobalVariableGuid, kBase);
  EXPECT_EQ (VariableToLoadOption (u"Boot0009", &Read.Record, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (VariableToLoadOption (u"Boot0009", nullptr, &gEfiGlobalVariableGuid), EFI_INVALID_PARAMETER);
  EXPECT_EQ (VariableToLoadOption (u"Boot0009", &Read.Record, &gQzVendorVariableGuid), EFI_NOT_FOUND)
    << "the vendor GUID is the caller's";
}

struct NAME_CASE {
  const char      *Label;
  friend void PrintTo (const NAME_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  std::u16string  Name;
  UINTN           Number;
  UINT32          Type;
};

class OptionNumberFromName : public ::testing::TestWithParam<NAME_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (OptionNumberFromName, ReadsFourHexDigits)
{
  const NAME_CASE  &Case = GetParam ();
  OptionHolder     Read;

  // The names share one image, so differences in number and type can come only from the name.
  PutVar (Case.Name, gEfiGlobalVariableGuid, kBase);
  ASSERT_EQ (VariableToLoadOption (Case.Name.c_str (), &Read.Record, &gEfiGlobalVariableGuid), EFI_SUCCESS);
  EXPECT_EQ (Read->OptionNumber, Case.Number);
  EXPECT_EQ (Read->OptionType, Case.Type);
}

// Each of the four positions after "Boot" or "Driver" is one hex digit, and a character that is
// not 0-9 or A-F counts as 0 without ending the scan, so 1x2y gives 0x1020. A short name is filled
// with zeros on the right: Boot12 is 0x1200, not 0x0012. Boot00ab reads as 0, the same number as
// Boot0000.
INSTANTIATE_TEST_SUITE_P (Names, OptionNumberFromName, ::testing::Values (
  NAME_CASE { "Boot000A",        u"Boot000A",   0x000A, 0 },
  NAME_CASE { "BootFFFF",        u"BootFFFF",   0xFFFF, 0 },
  NAME_CASE { "Driver00FF",      u"Driver00FF", 0x00FF, 1 },
  NAME_CASE { "LowerCaseIsZero", u"Boot00ab",   0x0000, 0 },
  NAME_CASE { "OtherCharIsZero", u"Boot1x2y",   0x1020, 0 },
  NAME_CASE { "ShortName",       u"Boot12",     0x1200, 0 }), CaseName<NAME_CASE>);

TEST_F (LoadOptionTest, InitializeLoadOptionArguments)
{
  OptionHolder   Option;
  const uint8_t  Data[2] = { 5, 6 };

  EXPECT_EQ (InitializeLoadOption (&Option.Record, 1, 0, 1, nullptr, Dp (kDiskPath), nullptr, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (InitializeLoadOption (&Option.Record, 1, 0, 1, u"d", nullptr, nullptr, 0, nullptr), EFI_INVALID_PARAMETER);
  // Pointer and size have to agree: data with size 0 is refused, just like a null pointer with
  // size 2.
  EXPECT_EQ (InitializeLoadOption (&Option.Record, 1, 0, 1, u"d", Dp (kDiskPath), Data, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (InitializeLoadOption (&Option.Record, 1, 0, 1, u"d", Dp (kDiskPath), nullptr, 2, nullptr), EFI_INVALID_PARAMETER);

  // A leftover value, so that the 0 checked below shows the call really cleared the field.
  Option->ExtAttributes = 0x55;
  ASSERT_EQ (InitializeLoadOption (&Option.Record, 7, 0, 1, u"d", Dp (kDiskPath), Data, 2, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Option->ExtAttributes, 0u) << "no trailer: the record is zeroed";
  EXPECT_EQ (Option->Signature, LOAD_OPTION_TRAILER_SIGNATURE);
  EXPECT_EQ (Option->OptionNumber, 7u);
  EXPECT_NE ((const void *)Option->OptionalData, (const void *)Data) << "a pool copy";
  EXPECT_EQ (Option->OptionalData[1], 6);

  // The pool copies go first, because the next call zeroes the record and would lose the pointers
  // to them.
  FreeLoadOption (&Option.Record);
  // The signature word is 0 here, and the record must still get the proper one: only the attribute
  // word is taken from the caller.
  LOAD_OPTION_TRAILER  Words = { 0x1F, 0 };
  ASSERT_EQ (InitializeLoadOption (&Option.Record, 7, 0, 1, u"d", Dp (kDiskPath), nullptr, 0, &Words), EFI_SUCCESS);
  EXPECT_EQ (Option->ExtAttributes, 0x1Fu);
  EXPECT_EQ (Option->Signature, LOAD_OPTION_TRAILER_SIGNATURE) << "the signature is set whatever the trailer held";
}

TEST_F (LoadOptionTest, ReadBootOptionZeroesFirst)
{
  OptionHolder  Read;

  PutVar (u"Boot0005", gEfiGlobalVariableGuid, Concat ({ kBase, Trailer (0) }));
  Read->Status = EFI_LOAD_ERROR;
  ASSERT_EQ (ReadBootOption (5, &Read.Record), EFI_SUCCESS);
  EXPECT_EQ (Read->Status, EFI_SUCCESS);
  EXPECT_EQ (Read->OptionNumber, 5u);
  // Frees the strings and paths of option 5 before the next read zeroes the record that points to
  // them.
  FreeLoadOption (&Read.Record);
  // A missing option never reaches InitializeLoadOption: only ReadBootOption's own zeroing clears
  // what the last boot attempt left in the record.
  Read->OptionNumber  = 0x1234;
  Read->Status        = EFI_LOAD_ERROR;
  Read->ExtAttributes = EXT_ATTR_MANAGED | EXT_ATTR_DISABLED;
  Read->Signature     = LOAD_OPTION_TRAILER_SIGNATURE;
  Read->BootNext      = TRUE;
  Read->ExitDataSize  = 6;
  EXPECT_EQ (ReadBootOption (6, &Read.Record), EFI_NOT_FOUND);
  EXPECT_EQ (Read->Status, EFI_SUCCESS);
  EXPECT_EQ (Read->ExtAttributes, 0u);
  EXPECT_FALSE (Read->BootNext);
  // Comparing raw bytes also covers the pointers and any padding, so fields that are not named
  // above are checked too.
  EXPECT_EQ (Bytes ((const uint8_t *)&Read.Record, (const uint8_t *)&Read.Record + sizeof (Read.Record)),
             Bytes (sizeof (LOAD_OPTION_RECORD), 0)) << "all 80 bytes are zero";
  EXPECT_EQ (FreeLoadOption (nullptr), EFI_NOT_FOUND);
  EXPECT_EQ (FreeLoadOptions (nullptr, 3), EFI_NOT_FOUND);
}

}  // namespace
