/** @file  The six records of one POST byte for byte, the type-0 record over the ROM sizes and
           the states of the BIOS information service, the PCDs and setting text the driver
           publishes, its string package list, a record the SMBIOS protocol refuses, the board
           id, the current language, and the marker that is installed whatever else happens. **/
#include "OemSmbiosFixture.h"

#include <HostHii.h>
#include <ModuleGuids.h>
#include <Protocol/Smbios.h>
#include <Protocol/HiiDatabase.h>

using namespace OemSmbiosTest;
using OemSmbiosDoubles::BiosInfo;
using OemSmbiosDoubles::CurrentLanguage;
using OemSmbiosDoubles::SettingText;

namespace {

const std::vector<std::string>  mLanguages = { "enUS", "deDE", "esES", "itIT", "frFR", "jaJP", "ptPT", "daDK",
                                               "svSE", "nlBE", "noNO", "fiFI", "zhCN", "zhTW", "ruRU" };

class OemSmbiosRecordsTest : public OemSmbiosFixture {
 protected:
  void SetUp () override
  {
    OemSmbiosFixture::SetUp ();
    DefineBoard ();
  }
  // The variables of the golden POST.
  static void PutGoldenVariables ()
  {
    PutMachineData (MachineData ());
    PutAssetTag (u"ASSET-77");
    PutFactoryText (FACTORY_CONFIG_VARIABLE_NAME, u"AB CD", FACTORY_CONFIG_SIZE);
    PutFactoryText (BUILD_ID_VARIABLE_NAME, u"BLD 1.0", BUILD_ID_SIZE);
  }
};

TEST_F (OemSmbiosRecordsTest, GoldenBytesOfAllSixRecords)
{
  PutGoldenVariables ();
  CurrentLanguage ().Installed = true;
  CurrentLanguage ().Index     = 2;

  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  std::vector<RECORD>  Added = Records ();
  ASSERT_EQ (Added.size (), 6U);

  // Type 0: 8 MiB ROM (0x7F, extended 8 MB), release 02.03 from the minor and build fields.
  Bytes  Type0 = WithStrings ({ 0x00, 0x1A, 0x00, 0x00, 0x01, 0x02, 0x00, 0xF0, 0x03, 0x7F, 0x80, 0x99, 0x09,
                                0x3C, 0x00, 0x00, 0x00, 0x00, 0x03, 0x0F, 0x02, 0x03, 0xFF, 0xFF, 0x08, 0x00 },
                              { "Qz", "QZBIOS Ver. 01.02.03", "07/04/2023" });
  Bytes  Type1 = { 0x01, 0x1B, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04 };
  Bytes  Uuid  = GuidBytes (kMachineUuid);
  Type1.insert (Type1.end (), Uuid.begin (), Uuid.end ());
  Type1.insert (Type1.end (), { 0x06, 0x05, 0x06 });
  Type1 = WithStrings (Type1, { "Qz", "Qz Book 14", "TWQRN", "SN12345", "SKU-9", "Qz Family" });
  Bytes  Type2 = WithStrings ({ 0x02, 0x11, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x01, 0x06, 0x00, 0x00,
                                0x0A, 0x00, 0x00, 0x00 },
                              { "Qz", "8a5f", " ", "CT0042", " ", " " });
  Bytes  Type3 = WithStrings ({ 0x03, 0x18, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x03, 0x03, 0x03, 0x03,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 },
                              { "Qz", " ", "SN12345", "ASSET-77" });
  Bytes  Type11 = WithStrings ({ 0x0B, 0x05, 0x00, 0x00, 0x04 },
                               { "FBYTE#AB CD;", "BUILDID#BLD 1.0;", "EDK2_1", "Buff=2" });
  Bytes  Type13 = { 0x0D, 0x16, 0x00, 0x00, 0x0F, 0x01 };
  Type13.insert (Type13.end (), 15, 0x00);
  Type13.push_back (0x03);   // index 2 + 1
  Type13 = WithStrings (Type13, mLanguages);

  const Bytes  *Expected[] = { &Type0, &Type1, &Type2, &Type3, &Type11, &Type13 };
  for (size_t Index = 0; Index < 6; Index++) {
    EXPECT_EQ (WithoutHandle (Added[Index].All), *Expected[Index]) << "record " << Index;
  }
  // The protocol chose the handles: six different ones.
  for (size_t A = 0; A < 6; A++) {
    for (size_t B = A + 1; B < 6; B++) {
      EXPECT_NE (Added[A].Handle, Added[B].Handle);
    }
  }
  EXPECT_EQ (DriverLeaks (), 0U);
  EXPECT_EQ (BiosInfo ().Calls, 1U);
  EXPECT_TRUE (BiosInfo ().RecordWasZeroed);
}

TEST_F (OemSmbiosRecordsTest, PublishesMakerNameVersionAndBuildText)
{
  BiosInfo ().Block.Major       = 7;
  BiosInfo ().Block.Minor       = 0x21;
  BiosInfo ().Block.Build       = 0x05;
  BiosInfo ().Block.BuildNumber = 9;
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);

  EXPECT_EQ (PcdText ("PcdManufacturerText"), u"Qz");
  EXPECT_EQ (QzHost::HostPcdNumber ("PcdBiosMajorVersion"), 7U);
  EXPECT_EQ (QzHost::HostPcdNumber ("PcdBiosMinorVersion"), 0x21U);
  EXPECT_EQ (QzHost::HostPcdNumber ("PcdBiosVersion"), 0x072105U);
  EXPECT_EQ (PcdText ("PcdBiosBuildText"), u"0009");
  ASSERT_EQ (SettingText ().Texts.count (SETTING_TEXT_ID_BIOS_BUILD), 1U);
  EXPECT_EQ (SettingText ().Texts[SETTING_TEXT_ID_BIOS_BUILD], u"0009");
  EXPECT_EQ (SettingText ().Calls, 1U);

  RECORD  Bios = RecordOfType (0);
  EXPECT_EQ (Bios.StringAt (5), "QZBIOS Ver. 07.33.05");
  EXPECT_EQ (Bios.Formatted[20], 0x21);
  EXPECT_EQ (Bios.Formatted[21], 0x05);
}

TEST_F (OemSmbiosRecordsTest, BuildTextKeepsFourDigitsAndNeedsTheSettingTextService)
{
  BiosInfo ().Block.BuildNumber = 12345;    // the 10-byte text holds four digits
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  EXPECT_EQ (PcdText ("PcdBiosBuildText"), u"1234");
  EXPECT_EQ (SettingText ().Texts[SETTING_TEXT_ID_BIOS_BUILD], u"1234");

  NextPost ();
  OemSmbiosDoubles::Reset ();
  SettingText ().Installed = false;
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  EXPECT_FALSE (PcdWasSet ("PcdBiosBuildText"));
  EXPECT_TRUE (PcdWasSet ("PcdBiosVersion"));
  EXPECT_EQ (RecordOfType (0).StringAt (5), "QZBIOS Ver. 01.02.03");
}

// The last value the driver set in a PCD, as the PCD protocol received it (size included).
Bytes LastSet (const std::string &Name)
{
  Bytes  Value;
  bool   Found = false;
  for (const auto &Set : QzHost::HostPcdSets ()) {
    if (Set.Name == Name) {
      Value = Set.Value;
      Found = true;
    }
  }
  EXPECT_TRUE (Found) << Name << " never set";
  return Value;
}

TEST_F (OemSmbiosRecordsTest, PointerPcdsCarryTheirTextsWithTheirSizes)
{
  BiosInfo ().Block.BuildNumber = 7;
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  // "%04d" in UCS-2: four digits and the NUL, 10 bytes.
  EXPECT_EQ (LastSet ("PcdBiosBuildText"), Ucs2Bytes (u"0007", PCD_BIOS_BUILD_TEXT_SIZE));
  // The maker's name with its NUL.
  EXPECT_EQ (LastSet ("PcdManufacturerText"), Ucs2Bytes (u"Qz", 6));
}

// The driver's string package list: its GUID, the 15 languages, string 1 each language's own
// name, string 2 the maker's name in every language.
TEST_F (OemSmbiosRecordsTest, StringPackageListOfFifteenLanguages)
{
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  auto  &Hii   = QzHost::HostHii ();
  auto  Handle = Hii.FindByGuid (gOemSmbiosPackageListGuid);
  ASSERT_NE (Handle, nullptr);
  auto  *List = Hii.Find (Handle);
  ASSERT_NE (List, nullptr);
  EXPECT_EQ (List->DriverHandle, mImage);
  ASSERT_EQ (List->StringPackages.size (), 15U);
  std::map<std::string, std::u16string>  Names;
  for (const auto &Package : List->StringPackages) {
    ASSERT_EQ (Package.Strings.count (2), 1U) << Package.Language;
    EXPECT_EQ (Package.Strings.at (2), u"Qz") << Package.Language;
    ASSERT_EQ (Package.Strings.count (1), 1U) << Package.Language;
    EXPECT_FALSE (Package.Strings.at (1).empty ()) << Package.Language;
    Names[Package.Language] = Package.Strings.at (1);
  }
  EXPECT_EQ (Names["en-US"], u"English");
  EXPECT_EQ (Names["da-DA"], u"Dansk");
}

// Add's status is not examined: a record the protocol refuses leaves the others and the marker.
EFI_SMBIOS_ADD  mRealAdd = nullptr;
UINT8           mRefusedType = 0;

EFI_STATUS EFIAPI
RefusingAdd (IN CONST EFI_SMBIOS_PROTOCOL *This, IN EFI_HANDLE Producer, IN OUT EFI_SMBIOS_HANDLE *Handle,
             IN EFI_SMBIOS_TABLE_HEADER *Record)
{
  if (Record->Type == mRefusedType) {
    return EFI_OUT_OF_RESOURCES;
  }
  return mRealAdd (This, Producer, Handle, Record);
}

TEST_F (OemSmbiosRecordsTest, RefusedRecordLeavesTheOthers)
{
  auto  &Smbios = QzHost::HostSmbios ();
  mRealAdd             = Smbios.Protocol.Add;
  mRefusedType         = 1;
  Smbios.Protocol.Add  = RefusingAdd;
  PutGoldenVariables ();
  EFI_STATUS  Status   = RunDriver ();
  Smbios.Protocol.Add  = mRealAdd;
  ASSERT_EQ (Status, EFI_SUCCESS);

  std::vector<UINT8>  Types;
  for (const RECORD &R : Records ()) {
    Types.push_back (R.Type ());
  }
  EXPECT_EQ (Types, std::vector<UINT8> ({ 0, 2, 3, 11, 13 }));
  EXPECT_EQ (Core ().HandlesWith (gOemSmbiosReadyProtocolGuid).size (), 1U);
  EXPECT_EQ (DriverLeaks (), 0U);
}

//
// Type 0 over ROM sizes.
//
struct ROM_CASE {
  const char  *Label;
  UINT64      RomSize;
  UINT8       SizeByte;
  UINT16      ExtendedMb;
};
void PrintTo (const ROM_CASE &Case, std::ostream *Out) { *Out << Case.Label; }


class RomSizeTest : public OemSmbiosFixture, public ::testing::WithParamInterface<ROM_CASE> {
 protected:
  void SetUp () override
  {
    OemSmbiosFixture::SetUp ();
    DefineBoard ();
  }
};

TEST_P (RomSizeTest, SizeByteAndExtendedSize)
{
  BiosInfo ().RomSize = GetParam ().RomSize;
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  RECORD  Bios = RecordOfType (0);
  EXPECT_EQ (Bios.Formatted[9], GetParam ().SizeByte);
  EXPECT_EQ (Bios.Formatted[24] | (Bios.Formatted[25] << 8), GetParam ().ExtendedMb);
  EXPECT_EQ (Bios.Strings.size (), 3U);
}

const ROM_CASE  mRomCases[] = {
  { "Rom32MiB", 32ULL << 20, 0xFF, 32 },
  { "Rom16MiBPlusOne", (16ULL << 20) + 1, 0xFF, 16 },
  { "Rom16MiB", 16ULL << 20, 0xFF, 16 },
  { "Rom16MiBLess64KiB", (16ULL << 20) - 0x10000, 0xFE, 15 },
  { "Rom8MiB", 8ULL << 20, 0x7F, 8 },
  { "Rom1MiB", 1ULL << 20, 0x0F, 1 },
  { "Rom64KiB", 0x10000, 0x00, 0 },
  // Below one unit the byte would wrap to 0xFF with no extended size: the template stays.
  { "RomBelow64KiB", 0x8000, 0x00, 0 },
  { "RomZero", 0, 0x00, 0 },
};
INSTANTIATE_TEST_SUITE_P (Sizes, RomSizeTest, ::testing::ValuesIn (mRomCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

//
// Type 0 when the BIOS information service is missing, fails or has no version block.
//
struct SERVICE_CASE {
  const char  *Label;
  void        (*Arrange) ();
  bool        RomSizeApplied;
};
void PrintTo (const SERVICE_CASE &Case, std::ostream *Out) { *Out << Case.Label; }


class BiosInfoServiceTest : public OemSmbiosFixture, public ::testing::WithParamInterface<SERVICE_CASE> {
 protected:
  void SetUp () override
  {
    OemSmbiosFixture::SetUp ();
    DefineBoard ();
  }
};

TEST_P (BiosInfoServiceTest, VersionStringsAbsentAndNotNamed)
{
  BiosInfo ().RomSize = 32ULL << 20;
  GetParam ().Arrange ();
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);

  RECORD  Bios = RecordOfType (0);
  EXPECT_EQ (Bios.Strings, std::vector<std::string> ({ "Qz" }));
  EXPECT_EQ (Bios.Formatted[4], 1);       // vendor
  EXPECT_EQ (Bios.Formatted[5], 0);       // no version string
  EXPECT_EQ (Bios.Formatted[8], 0);       // no release date string
  EXPECT_EQ (Bios.Formatted[20], 0xFF);   // release bytes of the template
  EXPECT_EQ (Bios.Formatted[21], 0xFF);
  EXPECT_EQ (Bios.Formatted[9], GetParam ().RomSizeApplied ? 0xFF : 0x00);
  EXPECT_EQ (Bios.Formatted[24], GetParam ().RomSizeApplied ? 32 : 0);
  EXPECT_FALSE (PcdWasSet ("PcdBiosVersion"));
  EXPECT_FALSE (PcdWasSet ("PcdBiosBuildText"));
  EXPECT_TRUE (SettingText ().Texts.empty ());
  EXPECT_EQ (PcdText ("PcdManufacturerText"), u"Qz");
  // The other records do not depend on the service.
  EXPECT_EQ (Records ().size (), 6U);
}

const SERVICE_CASE  mServiceCases[] = {
  { "ServiceAbsent", [] { BiosInfo ().Installed = false; }, false },
  { "MemberNull", [] { BiosInfo ().NullMember = true; }, false },
  { "CallFails", [] { BiosInfo ().Status = EFI_DEVICE_ERROR; }, false },
  { "NoVersionBlock", [] { BiosInfo ().HasVersionBlock = false; }, true },
};
INSTANTIATE_TEST_SUITE_P (States, BiosInfoServiceTest, ::testing::ValuesIn (mServiceCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

//
// Board id (PCD 274) in the baseboard product text.
//
struct BOARD_CASE {
  const char  *Label;
  UINT16      BoardId;
  const char  *Product;
};
void PrintTo (const BOARD_CASE &Case, std::ostream *Out) { *Out << Case.Label; }


class BoardIdTest : public OemSmbiosFixture, public ::testing::WithParamInterface<BOARD_CASE> {};

TEST_P (BoardIdTest, ProductTextIsLowerCaseHex)
{
  DefineBoard ({ GetParam ().BoardId, true });
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  EXPECT_EQ (RecordOfType (2).StringAt (5), GetParam ().Product);
}

const BOARD_CASE  mBoardCases[] = {
  { "Id8A5F", 0x8A5F, "8a5f" },
  { "IdZeroIsBlank", 0, " " },
  { "IdFourDigits", 0x000A, "000a" },
  { "IdAllF", 0xFFFF, "ffff" },
};
INSTANTIATE_TEST_SUITE_P (Ids, BoardIdTest, ::testing::ValuesIn (mBoardCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

//
// Current language of the type-13 record.
//
struct LANGUAGE_CASE {
  const char  *Label;
  bool        Installed;
  EFI_STATUS  Status;
  UINT8       Index;
  UINT8       Current;
};
void PrintTo (const LANGUAGE_CASE &Case, std::ostream *Out) { *Out << Case.Label; }


class LanguageTest : public OemSmbiosFixture, public ::testing::WithParamInterface<LANGUAGE_CASE> {
 protected:
  void SetUp () override
  {
    OemSmbiosFixture::SetUp ();
    DefineBoard ();
  }
};

TEST_P (LanguageTest, CurrentLanguageByte)
{
  CurrentLanguage ().Installed = GetParam ().Installed;
  CurrentLanguage ().Status    = GetParam ().Status;
  CurrentLanguage ().Index     = GetParam ().Index;
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  RECORD  Language = RecordOfType (13);
  EXPECT_EQ (Language.Formatted[21], GetParam ().Current);
  EXPECT_EQ (Language.Strings, mLanguages);
}

const LANGUAGE_CASE  mLanguageCases[] = {
  { "ServiceAbsent", false, EFI_SUCCESS, 0, 1 },
  { "First", true, EFI_SUCCESS, 0, 1 },
  { "Japanese", true, EFI_SUCCESS, 5, 6 },
  { "Last", true, EFI_SUCCESS, 14, 15 },
  // An index past the 15 languages would name a string the record does not have.
  { "PastTheList", true, EFI_SUCCESS, 15, 1 },
  { "Wraps", true, EFI_SUCCESS, 255, 1 },
  { "CallFails", true, EFI_NOT_READY, 0, 1 },
};
INSTANTIATE_TEST_SUITE_P (Indexes, LanguageTest, ::testing::ValuesIn (mLanguageCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

//
// The marker.
//
class MarkerTest : public OemSmbiosFixture {
 protected:
  void ExpectMarker ()
  {
    auto  Handles = Core ().HandlesWith (gOemSmbiosReadyProtocolGuid);
    ASSERT_EQ (Handles.size (), 1U);
    EXPECT_EQ (Core ().Interface (Handles[0], gOemSmbiosReadyProtocolGuid), nullptr);
    // A handle of its own.
    EXPECT_EQ (Core ().ProtocolsOn (Handles[0]).size (), 1U);
    EXPECT_EQ (DriverLeaks (), 0U);
  }
};

TEST_F (MarkerTest, InstalledAfterTheRecords)
{
  DefineBoard ();
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  ExpectMarker ();
  EXPECT_EQ (Records ().size (), 6U);
}

TEST_F (MarkerTest, InstalledWithoutSmbiosProtocol)
{
  DefineBoard ();
  auto  &Smbios = QzHost::HostSmbios ();
  ASSERT_EQ (Core ().UninstallProtocol (Smbios.ProtocolHandle, gEfiSmbiosProtocolGuid, &Smbios.Protocol), EFI_SUCCESS);
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  ExpectMarker ();
  EXPECT_TRUE (Smbios.Records ().empty ());
}

TEST_F (MarkerTest, InstalledWithNothingOfThePlatform)
{
  // No PCDs on the board would be a core fault on first access; a bare board defines them but
  // has none of the outside services, no variables and no HII database.
  DefineBoard ();
  BiosInfo ().Installed       = false;
  SettingText ().Installed    = false;
  OemSmbiosDoubles::CryptoService ().Installed = false;
  auto  &Hii = Core ();
  auto  Handles = Hii.HandlesWith (gEfiHiiDatabaseProtocolGuid);
  ASSERT_EQ (Handles.size (), 1U);
  ASSERT_EQ (Hii.UninstallProtocol (Handles[0], gEfiHiiDatabaseProtocolGuid,
                                    Hii.Interface (Handles[0], gEfiHiiDatabaseProtocolGuid)),
             EFI_SUCCESS);
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  ExpectMarker ();

  // Without the maker's name every record still carries one string per reference.
  std::vector<RECORD>  Added = Records ();
  ASSERT_EQ (Added.size (), 6U);
  EXPECT_EQ (Added[0].Strings, std::vector<std::string> ({ " " }));
  EXPECT_EQ (Added[1].Strings, std::vector<std::string> ({ " ", " ", "TWQRN", " ", " ", " " }));
  EXPECT_FALSE (PcdWasSet ("PcdManufacturerText"));
}

}  // namespace
