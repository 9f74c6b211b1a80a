/** @file  SetupFormsDxe's parsers linked straight into the test (white-box): the config-string
           header and the hex helpers, the bounded text copy, the IFR walk of custom defaults over
           other drivers' package lists, and the size texts of System Information. **/
#include <gtest/gtest.h>
#include <HostDxe.h>

#include <cstring>
#include <string>
#include <vector>

#include "SetupFormsInternal.h"
#include <ImageEntry.h>
#include <UefiIfr.h>

using Bytes = std::vector<uint8_t>;

// CacheSize is the 16-bit SMBIOS cache size: the low 15 bits count units of 1 KB, or of 64 KB when
// bit 15 is set, so a value with that bit arrives as a negative INT16. Out needs room for 12
// CHAR16, which the compiler does not check.
VOID FormatSizeWithUnit (OUT CHAR16 Out[12], IN INT16 CacheSize);
EFI_STATUS GetSmbiosString (IN CONST UINT8 *StringArea, IN UINT8 Number, OUT CHAR16 **Out);

namespace {

class SetupFormsPieces : public ::testing::Test {
 protected:
  void SetUp () override
  {
    // The reset comes first so that the core fetched next belongs to the fresh platform. The three
    // globals are then pointed at it by hand, because these tests call the functions directly and
    // start no driver.
    HostPlatformReset ();
    QzHost::DxeCore  &Core = QzHost::HostDxe ().Core ();
    gST = Core.SystemTable ();
    gBS = Core.BootServices ();
    gRT = Core.RuntimeServices ();
  }
};

// The bytes all differ, so a swapped field shows. In memory the first three fields lie low byte
// first, 67 45 23 01 AB 89 EF CD, which is the digit order GoodHeader writes.
const EFI_GUID  kGuid = { 0x01234567, 0x89AB, 0xCDEF, { 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE } };

std::u16string
GoodHeader (const std::u16string &NameDigits = u"0041004200430044")
{
  return u"GUID=67452301ab89efcd1032547698badcfe&NAME=" + NameDigits + u"&PATH=0104";
}

TEST_F (SetupFormsPieces, DecodesTheHeaderAndRefusesEveryMalformedOne)
{
  EFI_GUID  Guid;
  CHAR16    *Name = nullptr;
  ASSERT_EQ (DecodeConfigHeader (GoodHeader ().c_str (), &Guid, &Name), EFI_SUCCESS);
  EXPECT_EQ (std::memcmp (&Guid, &kGuid, sizeof (Guid)), 0);
  ASSERT_NE (Name, nullptr);
  EXPECT_EQ (std::u16string (Name), u"ABCD");
  FreePool (Name);

  // The '&' after the GUID belongs at index 37, after 5 characters of "GUID=" and 32 digits.
  // Erasing one digit pulls it to 36, and the 0 put in at 40 restores the length; an extra digit
  // pushes it to 38.
  std::u16string  AmpAt36 = GoodHeader ();
  AmpAt36.erase (36, 1);
  AmpAt36.insert (40, u"0");
  std::u16string  AmpAt38 = GoodHeader ();
  AmpAt38.insert (36, u"0");
  std::u16string  Cases[] = {
    AmpAt36, AmpAt38,
    GoodHeader ().substr (0, 43),                                 // 43 characters
    u"GUID=67452301ab89efcd1032547698badcfe&NAME=0",             // 44, no '&' after the name
    u"GUID=67452301ab89efcd1032547698badcfg&NAME=0041&PATH=00",  // a bad GUID digit
    GoodHeader (u"00410042004"),                                  // 11 digits
    GoodHeader (u"004100x2"),                                     // a bad name digit
    GoodHeader (u"00410000"),                                     // a NUL inside the name
    GoodHeader (u""),                                             // no name
    u"XUID=67452301ab89efcd1032547698badcfe&NAME=0041&PATH=00",
  };
  for (const auto &Case : Cases) {
    // The non-null value is a marker that is not to be freed: finding NULL afterwards proves that
    // a refusal clears the output instead of leaving it alone.
    Name = (CHAR16 *)1;
    EXPECT_EQ (DecodeConfigHeader (Case.c_str (), &Guid, &Name), EFI_INVALID_PARAMETER) << QzHost::Narrow (Case);
    EXPECT_EQ (Name, nullptr);
  }
  EXPECT_EQ (DecodeConfigHeader (nullptr, &Guid, &Name), EFI_INVALID_PARAMETER);
}

TEST_F (SetupFormsPieces, HexHelpers)
{
  UINT8  Out[4] = { 0xEE, 0xEE, 0xEE, 0xEE };
  UINTN  Size   = sizeof (Out);
  UINTN  Digits = 0;
  // Leading digits only; an odd count leaves the last low nibble 0.
  ASSERT_EQ (HexTextToBytes (Out, &Size, u"aB3&12", &Digits), EFI_SUCCESS);
  EXPECT_EQ (Digits, 3u);
  EXPECT_EQ (Size, 2u);
  EXPECT_EQ (Out[0], 0xAB);
  EXPECT_EQ (Out[1], 0x30);
  EXPECT_EQ (Out[2], 0xEE);
  // Five digits need three bytes, the odd one counting as a byte of its own, and the refusal
  // reports that size.
  Size = 1;
  EXPECT_EQ (HexTextToBytes (Out, &Size, u"12345", &Digits), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Size, 3u);
  Size = 0;
  EXPECT_EQ (HexTextToBytes (nullptr, &Size, u"", &Digits), EFI_SUCCESS);
  EXPECT_EQ (Digits, 0u);

  CHAR16  Text[8];
  // The count includes the NUL: three bytes make six digits and need 7 characters. With 6 the call
  // is refused and hands back 7.
  UINTN   Chars = 7;
  UINT8   In[3] = { 0x0F, 0xA0, 0x5C };
  EXPECT_EQ (BytesToHexText (Text, &Chars, In, 3), EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Text), u"0FA05C");
  Chars = 6;
  EXPECT_EQ (BytesToHexText (Text, &Chars, In, 3), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Chars, 7u);
}

TEST_F (SetupFormsPieces, BoundedTextCopyEndsInsideTheStore)
{
  // A store filled to its end without a NUL: the copy stops at the store's end and ends in one.
  std::u16string  Full (250, u'F');
  CHAR16          *Copy = BoundedTextCopy (Full.data (), 500);
  ASSERT_NE (Copy, nullptr);
  EXPECT_EQ (std::u16string (Copy).size (), 250u);
  FreePool (Copy);
  // The explicit length of 5 keeps the embedded NUL and the characters behind it, so the copy has
  // to stop at the NUL and not at the 10 bytes it is given.
  std::u16string  Short = std::u16string (u"AB\0CD", 5);
  Copy = BoundedTextCopy (Short.data (), 10);
  EXPECT_EQ (std::u16string (Copy), u"AB");
  FreePool (Copy);
}

TEST_F (SetupFormsPieces, CacheSizeTexts)
{
  // The largest unit that divides the size evenly is used: 1536 KB is no whole number of MB and
  // stays in KB. With bit 15 set, 16384 units of 64 KB are 1048576 KB, or 1 GB, and 128 units are
  // 8 MB.
  struct { UINT16 Size; const char16_t *Text; } Cases[] = {
    { 0, u"0" }, { 1024, u"1 MB" }, { 1536, u"1536 KB" }, { 0x8000 | 16384, u"1 GB" }, { 0x8000 | 128, u"8 MB" },
    { 48, u"48 KB" },
  };
  for (const auto &Case : Cases) {
    CHAR16  Out[12];
    FormatSizeWithUnit (Out, (INT16)Case.Size);
    EXPECT_EQ (std::u16string (Out), Case.Text) << Case.Size;
  }
}

TEST_F (SetupFormsPieces, SmbiosStrings)
{
  // Two strings, then the empty one that ends the set. Strings are numbered from 1; number 0 means
  // no string and yields an allocated empty text, while 3 runs into the end of the set.
  const UINT8  Set[] = { 'A', 'b', 0, 'C', 0, 0 };
  CHAR16       *Out  = nullptr;
  ASSERT_EQ (GetSmbiosString (Set, 2, &Out), EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Out), u"C");
  FreePool (Out);
  ASSERT_EQ (GetSmbiosString (Set, 0, &Out), EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Out), u"");
  FreePool (Out);
  EXPECT_EQ (GetSmbiosString (Set, 3, &Out), EFI_NOT_FOUND);
  EXPECT_EQ (Out, nullptr);
}

//
// The IFR walk of custom defaults.
//
Bytes
VarStore (const EFI_GUID &Guid, UINT16 Id, UINT16 Size, const std::string &Name)
{
  // The fixed part is 22 bytes: opcode, length, GUID at 2, store id at 18, size at 20. The length
  // byte is written last because it covers the name and its NUL, so "Alpha" gives 28.
  Bytes  Op (22, 0);
  Op[0] = EFI_IFR_VARSTORE_OP;
  std::memcpy (&Op[2], &Guid, 16);
  std::memcpy (&Op[18], &Id, 2);
  std::memcpy (&Op[20], &Size, 2);
  Op.insert (Op.end (), Name.begin (), Name.end ());
  Op.push_back (0);
  Op[1] = (UINT8)Op.size ();
  return Op;
}

// Bit 7 of the length byte opens a scope, which EndOp closes, so a walk must mask it off to get
// the 24.
Bytes FormSetOp () { Bytes Op (24, 0); Op[0] = EFI_IFR_FORM_SET_OP; Op[1] = 24 | 0x80; return Op; }
Bytes EndOp () { return { EFI_IFR_END_OP, 2 }; }

Bytes
Package (UINT8 Type, const std::vector<Bytes> &Ops)
{
  Bytes  Out (4, 0);
  for (const auto &Op : Ops) {
    Out.insert (Out.end (), Op.begin (), Op.end ());
  }
  UINT32  Length = (UINT32)Out.size ();
  Out[0] = (UINT8)Length;
  Out[1] = (UINT8)(Length >> 8);
  Out[2] = (UINT8)(Length >> 16);
  Out[3] = Type;
  return Out;
}

Bytes
PackageList (const std::vector<Bytes> &Packages)
{
  Bytes  Out (20, 0);
  for (const auto &P : Packages) {
    Out.insert (Out.end (), P.begin (), P.end ());
  }
  Out.insert (Out.end (), { 4, 0, 0, EFI_HII_PACKAGE_END });
  UINT32  Length = (UINT32)Out.size ();
  std::memcpy (&Out[16], &Length, 4);
  return Out;
}

std::vector<std::pair<std::u16string, UINT16>>
Collected (LIST_ENTRY *List)
{
  std::vector<std::pair<std::u16string, UINT16>>  Out;
  for (LIST_ENTRY *Node = GetFirstNode (List); !IsNull (List, Node); Node = GetNextNode (List, Node)) {
    auto  *Record = (SETUP_VAR_STORE_RECORD *)Node;
    Out.emplace_back (Record->Name, Record->Size);
  }
  return Out;
}

TEST_F (SetupFormsPieces, VarStoreWalkTakesWellFormedListsAndSkipsMalformedOnes)
{
  // The list head is taken from the pool and handed to FreeSetupVarStores at the end; the test
  // does not free it itself.
  LIST_ENTRY  *List = (LIST_ENTRY *)AllocateZeroPool (sizeof (LIST_ENTRY));
  InitializeListHead (List);
  Bytes  Strings = Package (4, { Bytes (8, 0x41) });   // a string package ahead of the forms
  Bytes  Good    = PackageList ({ Strings, Package (EFI_HII_PACKAGE_FORMS, { FormSetOp (), VarStore (kGuid, 1, 6, "Alpha"),
                                                                            VarStore (kGuid, 2, 9, "Beta"), EndOp () }) });
  ASSERT_EQ (CollectVarStoresOfList (Good.data (), Good.size (), List), EFI_SUCCESS);
  // The same store in a second form set is taken once, with its first size.
  Bytes  Again = PackageList ({ Package (EFI_HII_PACKAGE_FORMS, { FormSetOp (), VarStore (kGuid, 7, 99, "Alpha"), EndOp () }) });
  ASSERT_EQ (CollectVarStoresOfList (Again.data (), Again.size (), List), EFI_SUCCESS);

  // An opcode of length 0 would keep a walk on the same spot for good. Gamma stands before it and
  // is well formed, yet must not appear in the result: a list is taken whole or not at all.
  Bytes  ZeroLengthOp = PackageList ({ Package (EFI_HII_PACKAGE_FORMS, { FormSetOp (), VarStore (kGuid, 3, 4, "Gamma"),
                                                                         Bytes { EFI_IFR_END_OP, 0 }, EndOp () }) });
  Bytes  Delta     = VarStore (kGuid, 4, 4, "Delta");
  Bytes  Truncated = PackageList ({ Package (EFI_HII_PACKAGE_FORMS, { FormSetOp (), VarStore (kGuid, 3, 4, "Gamma"),
                                                                      Bytes (Delta.begin (), Delta.begin () + 22) }) });
  // The index is the length byte of the cut opcode, after the list header, package header, form
  // set and Gamma. Setting it to 22 makes the opcode fit its package exactly, so the missing name
  // is the one thing wrong with it.
  Truncated[20 + 4 + 24 + VarStore (kGuid, 3, 4, "Gamma").size () + 1] = 22;
  Bytes  NoNul = VarStore (kGuid, 5, 4, "Eps");
  NoNul.pop_back ();
  // The length is lowered with the NUL removed, so the opcode still ends with the package and the
  // unterminated name is what must be noticed.
  NoNul[1] = (UINT8)NoNul.size ();
  Bytes  Unterminated = PackageList ({ Package (EFI_HII_PACKAGE_FORMS, { FormSetOp (), NoNul }) });
  Bytes  PastEnd = Good;
  PastEnd[20 + Strings.size ()] = 0xFF;                     // forms package longer than the list
  Bytes  TinyPackage = Good;
  std::memset (&TinyPackage[20], 0, 3);                     // package length 0
  Bytes  OpPastPackage = PackageList ({ Package (EFI_HII_PACKAGE_FORMS, { FormSetOp (), VarStore (kGuid, 6, 4, "Zeta") }) });
  // A length of 127 with the scope bit clear, in a package of 55 bytes.
  OpPastPackage[20 + 4 + 24 + 1] = 0x7F;
  for (const Bytes *Bad : { &ZeroLengthOp, &Truncated, &Unterminated, &PastEnd, &TinyPackage, &OpPastPackage }) {
    EXPECT_EQ (CollectVarStoresOfList (Bad->data (), Bad->size (), List), EFI_VOLUME_CORRUPTED) << (Bad - &ZeroLengthOp);
  }
  // A list cut short of its header, and one without forms.
  EXPECT_EQ (CollectVarStoresOfList (Good.data (), 19, List), EFI_VOLUME_CORRUPTED);
  Bytes  NoForms = PackageList ({ Strings });
  EXPECT_EQ (CollectVarStoresOfList (NoForms.data (), NoForms.size (), List), EFI_NOT_FOUND);

  // Alpha keeps 6 and not the 99 of the second list, and nothing from the malformed lists was
  // added to the shared list.
  EXPECT_EQ (Collected (List), (std::vector<std::pair<std::u16string, UINT16>> ({ { u"Alpha", 6 }, { u"Beta", 9 } })));
  FreeSetupVarStores (List);
}

TEST_F (SetupFormsPieces, CustomDefaultsName)
{
  CHAR16  *Name = BuildCustomDefaultsName (u"QZ_BootOptions");
  ASSERT_NE (Name, nullptr);
  EXPECT_EQ (std::u16string (Name), u"QZ_BootOptions_CUSTOM_BS");
  FreePool (Name);
  EXPECT_EQ (BuildCustomDefaultsName (nullptr), nullptr);
}

}  // namespace
