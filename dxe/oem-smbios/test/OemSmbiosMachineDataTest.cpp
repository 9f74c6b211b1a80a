/** @file  The manufacturing variables as outside input: texts that fill their whole field (no
           NUL of their own), `QZ_MUD` absent or of the wrong size, variables too large for
           their buffers, and characters outside ASCII. **/
#include "OemSmbiosFixture.h"

using namespace OemSmbiosTest;
using OemSmbiosDoubles::BiosInfo;

namespace {

class MachineDataTest : public OemSmbiosFixture {
 protected:
  void SetUp () override
  {
    OemSmbiosFixture::SetUp ();
    DefineBoard ();
  }
};

// Field Chars characters of Letter, the last one Last, so a read past the field shows.
std::u16string Full (size_t Chars, char16_t Letter, char16_t Last)
{
  std::u16string  Text (Chars - 1, Letter);
  return Text + Last;
}
std::string Narrow (const std::u16string &Text) { return QzHost::Narrow (Text); }

TEST_F (MachineDataTest, FieldsOfExactlyTheirMaximumLength)
{
  MACHINE_DATA_TEXTS  Texts;
  Texts.Serial  = Full (MUD_SERIAL_NUMBER_CHARS, u'S', u's');
  Texts.Sku     = Full (MUD_SKU_NUMBER_CHARS, u'K', u'k');
  Texts.Family  = Full (MUD_PRODUCT_FAMILY_CHARS, u'F', u'f');
  Texts.BoardCt = Full (MUD_SYSTEM_BOARD_CT_NUMBER_CHARS, u'C', u'c');
  Texts.Product = Full (MUD_PRODUCT_NAME_CHARS, u'P', u'p');
  // The UUID right behind the product name has no zero byte either.
  PutMachineData (MachineData (Texts, Bytes (16, 0x41)));
  std::u16string  Asset = Full (ASSET_TAG_TEXT_CHARS, u'A', u'a');
  PutAssetTag (Asset, u"OWNERSHIP");
  std::u16string  Feature = Full (FACTORY_CONFIG_SIZE / 2, u'B', u'b');
  std::u16string  Build   = Full (BUILD_ID_SIZE / 2, u'D', u'd');
  PutFactoryText (FACTORY_CONFIG_VARIABLE_NAME, Feature, FACTORY_CONFIG_SIZE);
  PutFactoryText (BUILD_ID_VARIABLE_NAME, Build, BUILD_ID_SIZE);
  // A family name of 16 bytes, followed by a year with no zero byte.
  std::memcpy (BiosInfo ().Block.FamilyName, "ABCDEFGHIJKLMNOP", BIOS_FAMILY_NAME_SIZE);
  BiosInfo ().Block.Year = 0x31313131;

  ASSERT_EQ (RunDriver (), EFI_SUCCESS);

  RECORD  System = RecordOfType (1);
  EXPECT_EQ (System.StringAt (5), Narrow (Texts.Product));
  EXPECT_EQ (System.StringAt (7), Narrow (Texts.Serial));
  EXPECT_EQ (System.StringAt (25), Narrow (Texts.Sku));
  EXPECT_EQ (System.StringAt (26), Narrow (Texts.Family));
  EXPECT_EQ (RecordOfType (2).StringAt (7), Narrow (Texts.BoardCt));
  RECORD  Enclosure = RecordOfType (3);
  EXPECT_EQ (Enclosure.StringAt (7), Narrow (Texts.Serial));
  EXPECT_EQ (Enclosure.StringAt (8), Narrow (Asset));
  RECORD  Oem = RecordOfType (11);
  ASSERT_EQ (Oem.Strings.size (), 4U);
  EXPECT_EQ (Oem.Strings[0], "FBYTE#" + Narrow (Feature) + ";");
  EXPECT_EQ (Oem.Strings[1], "BUILDID#" + Narrow (Build) + ";");
  EXPECT_EQ (RecordOfType (0).StringAt (5), "ABCDEFGHIJKLMNOP Ver. 01.02.03");
  EXPECT_EQ (DriverLeaks (), 0U);
}

struct MISSING_CASE {
  const char  *Label;
  size_t      Size;    // 0: no QZ_MUD at all
};
void PrintTo (const MISSING_CASE &Case, std::ostream *Out) { *Out << Case.Label; }


class MissingMachineDataTest : public MachineDataTest, public ::testing::WithParamInterface<MISSING_CASE> {};

TEST_P (MissingMachineDataTest, BlankFieldsAndNothingWritten)
{
  Bytes  Stored;
  if (GetParam ().Size != 0) {
    // Real texts and an unassigned UUID: nothing of it may be used or rewritten.
    Stored = MachineData ({}, kUnassignedUuid);
    Stored.resize (GetParam ().Size, 0x55);
    PutMachineData (Stored);
  }
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);

  RECORD  System = RecordOfType (1);
  EXPECT_EQ (System.Strings, std::vector<std::string> ({ "Qz", " ", "TWQRN", " ", " ", " " }));
  EXPECT_EQ (Bytes (System.Formatted.begin () + 8, System.Formatted.begin () + 24), Bytes (16, 0));
  EXPECT_EQ (RecordOfType (2).StringAt (7), " ");
  EXPECT_EQ (RecordOfType (3).StringAt (7), " ");
  EXPECT_EQ (MachineDataWrites (), 0U);
  EXPECT_EQ (StoredMachineData (), Stored);
  EXPECT_TRUE (OemSmbiosDoubles::CryptoService ().CallSizes.empty ());
  EXPECT_EQ (Records ().size (), 6U);
}

const MISSING_CASE  mMissingCases[] = {
  { "Absent", 0 },
  { "OneByteShort", MACHINE_UNIQUE_DATA_SIZE - 1 },
  { "OneByteLong", MACHINE_UNIQUE_DATA_SIZE + 1 },
  { "Tiny", 2 },
  { "Double", 2 * MACHINE_UNIQUE_DATA_SIZE },
};
INSTANTIATE_TEST_SUITE_P (Sizes, MissingMachineDataTest, ::testing::ValuesIn (mMissingCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (MachineDataTest, OversizedAndMissingTextVariablesGiveTheirFallbacks)
{
  PutMachineData (MachineData ());
  // One character more than the fields hold: not read at all.
  PutFactoryText (FACTORY_CONFIG_VARIABLE_NAME, u"TOO LONG", FACTORY_CONFIG_SIZE + 2);
  PutVar (ASSET_TAG_DATA_VARIABLE_NAME, gQzVendorVariableGuid, Ucs2Bytes (u"BIG TAG", ASSET_TAG_DATA_SIZE + 2));
  // BuildId absent.
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);

  RECORD  Oem = RecordOfType (11);
  EXPECT_EQ (Oem.Strings, std::vector<std::string> ({ "FBYTE#;", "BUILDID#;", "EDK2_1", "Buff=2" }));
  EXPECT_EQ (RecordOfType (3).StringAt (8), " ");
}

TEST_F (MachineDataTest, ShortTextVariablesAreReadAsFarAsTheyGo)
{
  PutMachineData (MachineData ());
  PutVar (ASSET_TAG_DATA_VARIABLE_NAME, gQzVendorVariableGuid, Ucs2Bytes (u"TAG-5", 10));   // no NUL
  PutVar (BUILD_ID_VARIABLE_NAME, gFactoryDataVariableGuid, Ucs2Bytes (u"B7", 4));
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  EXPECT_EQ (RecordOfType (3).StringAt (8), "TAG-5");
  EXPECT_EQ (RecordOfType (11).Strings[1], "BUILDID#B7;");
}

TEST_F (MachineDataTest, CharactersOutsideAsciiCannotSplitTheStringSet)
{
  MACHINE_DATA_TEXTS  Texts;
  // U+0100 narrowed to a byte would be a NUL inside the record's string set.
  Texts.Product = u"Pro\u0100duct \u00E9";
  Texts.Serial  = u"\u4E2D-1";
  PutMachineData (MachineData (Texts));
  PutFactoryText (FACTORY_CONFIG_VARIABLE_NAME, u"\u0100\u0200", FACTORY_CONFIG_SIZE);
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);

  RECORD  System = RecordOfType (1);
  EXPECT_EQ (System.Strings.size (), 6U);
  EXPECT_EQ (System.StringAt (5), "Pro?duct ?");
  EXPECT_EQ (System.StringAt (7), "?-1");
  EXPECT_EQ (RecordOfType (11).Strings[0], "FBYTE#??;");
}

}  // namespace
