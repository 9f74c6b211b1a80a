// The shim's PCD statements and the parameters of its protocols' install statements.
#include "ShimSettings.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Parses exactly the bytes of Text and returns the configuration whatever the status, so tests can
// look at entries kept beside an error. Step passes no Status and relies on the error and step
// counts instead.
std::unique_ptr<SHIM_CONFIG>
Parse (const std::string &Text, EFI_STATUS *Status = nullptr)
{
  auto        Config = std::make_unique<SHIM_CONFIG> ();
  EFI_STATUS  Result = ShimParseConfig (Text.data (), Text.size (), Config.get ());
  if (Status != nullptr) {
    *Status = Result;
  }
  return Config;
}

// Copies just the Size bytes in use, so a comparison checks the length together with the content
// and leaves out the unused rest of the buffer.
std::vector<uint8_t>
Value (const SHIM_PCD &Pcd)
{
  return std::vector<uint8_t> (Pcd.Value, Pcd.Value + Pcd.Size);
}

TEST (ShimPcdConfigTest, NumbersAreStoredLittleEndianInTheirWidth)
{
  EFI_STATUS  Status;
  // Covers each number width, decimal and hex, and two spellings of a boolean. The install line at
  // the end shows that PCDs and steps are stored and counted apart: seven lines give six PCDs and
  // one step.
  auto        Config = Parse ("pcd 274 u16 0x8A5F name=PcdBoardId\n"
                              "pcd 347 u32 66051\n"
                              "pcd 9 u8 255\n"
                              "pcd 10 u64 0xFFFFFFFFFFFFFFFF\n"
                              "pcd 316 bool true\n"
                              "pcd 315 bool no\n"
                              "install BootModeQuery mode=1\n",
                              &Status);
  ASSERT_EQ (Status, EFI_SUCCESS);
  ASSERT_EQ (Config->PcdCount, 6U);
  EXPECT_EQ (Config->StepCount, 1U);

  const SHIM_PCD  &Board = Config->Pcds[0];
  EXPECT_FALSE (Board.Ex);
  EXPECT_EQ (Board.Token, 274U);
  EXPECT_EQ (Board.Kind, ShimPcdUint16);
  // The low byte comes first, so 0x8A5F is stored as 5F 8A. For a number the largest size is
  // simply its width.
  EXPECT_EQ (Value (Board), (std::vector<uint8_t>{ 0x5F, 0x8A }));
  EXPECT_EQ (Board.MaxSize, 2U);
  EXPECT_STREQ (Board.Name, "PcdBoardId");
  EXPECT_EQ (Board.Line, 1U);

  EXPECT_EQ (Config->Pcds[1].Kind, ShimPcdUint32);
  // 66051 is 0x00010203, so four different bytes show the order and the leading zero byte is still
  // stored.
  EXPECT_EQ (Value (Config->Pcds[1]), (std::vector<uint8_t>{ 0x03, 0x02, 0x01, 0x00 }));
  // Without name= the PCD is named "Pcd" followed by its token in decimal.
  EXPECT_STREQ (Config->Pcds[1].Name, "Pcd347");
  EXPECT_EQ (Value (Config->Pcds[2]), (std::vector<uint8_t>{ 0xFF }));
  EXPECT_EQ (Value (Config->Pcds[3]), std::vector<uint8_t> (8, 0xFF));
  EXPECT_EQ (Config->Pcds[4].Kind, ShimPcdBool);
  EXPECT_EQ (Value (Config->Pcds[4]), (std::vector<uint8_t>{ 1 }));
  EXPECT_EQ (Value (Config->Pcds[5]), (std::vector<uint8_t>{ 0 }));
}

TEST (ShimPcdConfigTest, TextIsNulTerminatedUcs2WithItsLargestSize)
{
  EFI_STATUS  Status;
  // A pair of quotes stands for an empty text, which could not be written as a word otherwise.
  // max= counts bytes, not characters.
  auto        Config = Parse ("pcd 306 text QzMaker max=64\n"
                              "pcd 305 text \"\" max=10\n"
                              "pcd 307 text " + std::string (31, 'x') + "\n",
                              &Status);
  ASSERT_EQ (Status, EFI_SUCCESS);
  ASSERT_EQ (Config->PcdCount, 3U);
  const SHIM_PCD  &Maker = Config->Pcds[0];
  EXPECT_EQ (Maker.Kind, ShimPcdText);
  // Seven characters and the NUL are eight units of two bytes, hence 16. Size is what the text
  // uses now; MaxSize is how far it may grow.
  EXPECT_EQ (Maker.Size, 16U);
  EXPECT_EQ (Maker.MaxSize, 64U);
  EXPECT_EQ (Value (Maker), (std::vector<uint8_t>{ 'Q', 0, 'z', 0, 'M', 0, 'a', 0, 'k', 0, 'e', 0, 'r', 0, 0, 0 }));
  // An empty text still holds its NUL, so its size is 2 and not 0.
  EXPECT_EQ (Config->Pcds[1].Size, 2U);
  EXPECT_EQ (Value (Config->Pcds[1]), (std::vector<uint8_t>{ 0, 0 }));
  EXPECT_EQ (Config->Pcds[1].MaxSize, 10U);
  // 31 characters and the NUL fill the 64 bytes; the size is also the largest.
  EXPECT_EQ (Config->Pcds[2].Size, 64U);
  EXPECT_EQ (Config->Pcds[2].MaxSize, 64U);
}

TEST (ShimPcdConfigTest, DynamicExTokensAreKeptPerTokenSpace)
{
  EFI_STATUS  Status;
  // All three lines use token 1 and none is a duplicate: two differ in their token space GUID, and
  // the plain pcd line belongs to no such space.
  auto        Config = Parse ("pcd-ex BA97826D-C092-440B-B3CD-8848EF0BE47F 1 bool 0 name=PcdDialogActive\n"
                              "pcd-ex 2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C0 1 u8 7\n"
                              "pcd 1 u8 9\n",
                              &Status);
  ASSERT_EQ (Status, EFI_SUCCESS);
  ASSERT_EQ (Config->PcdCount, 3U);
  const SHIM_PCD  &Dialog = Config->Pcds[0];
  EXPECT_TRUE (Dialog.Ex);
  EXPECT_EQ (Dialog.Guid.Data1, 0xBA97826DU);
  // The last byte of the GUID's text form is the last byte of Data4.
  EXPECT_EQ (Dialog.Guid.Data4[7], 0x7F);
  EXPECT_EQ (Dialog.Token, 1U);
  EXPECT_STREQ (Dialog.Name, "PcdDialogActive");
  EXPECT_TRUE (Config->Pcds[1].Ex);
  EXPECT_EQ (Config->Pcds[1].Guid.Data1, 0x2C9BCC51U);
  EXPECT_FALSE (Config->Pcds[2].Ex);
}

// Label names the test instance and must be unique letters and digits, Line is the faulty
// statement, and Reason is the exact message expected for it.
struct BAD_PCD_CASE {
  const char   *Label;
  std::string  Line;
  const char   *Reason;
};

// The rows sit close to the limits. 32 characters and a NUL need 66 bytes, more than the 64 a text
// may have; "abc" needs 8, so max=6 is too small; each number that is too large is one above what
// its kind holds. The two duplicate rows are faults only because the test puts the same tokens in
// front of them.
const BAD_PCD_CASE  mBadPcds[] = {
  { "NoValue", "pcd 274 u16", "pcd needs a token, a kind and a value" },
  { "ExNoValue", "pcd-ex BA97826D-C092-440B-B3CD-8848EF0BE47F 1 bool", "pcd-ex needs a GUID, a token, a kind and a value" },
  { "ExBadGuid", "pcd-ex BA97826D-C092-440B-B3CD-8848EF0BE47 1 bool 0", "bad GUID" },
  { "TokenZero", "pcd 0 u8 1", "bad PCD token (1 to 0xFFFFFFFF)" },
  { "TokenNotNumber", "pcd board u8 1", "bad PCD token (1 to 0xFFFFFFFF)" },
  { "TokenTooLarge", "pcd 0x100000000 u8 1", "bad PCD token (1 to 0xFFFFFFFF)" },
  { "UnknownKind", "pcd 274 int 1", "unknown PCD kind (bool, u8, u16, u32, u64 or text)" },
  { "U8TooLarge", "pcd 274 u8 256", "bad PCD number or too large for its kind" },
  { "U16TooLarge", "pcd 274 u16 0x10000", "bad PCD number or too large for its kind" },
  { "U32TooLarge", "pcd 274 u32 4294967296", "bad PCD number or too large for its kind" },
  { "U64TooLarge", "pcd 274 u64 18446744073709551616", "bad PCD number or too large for its kind" },
  { "Negative", "pcd 274 u16 -1", "bad PCD number or too large for its kind" },
  { "HexWithoutDigits", "pcd 274 u16 0x", "bad PCD number or too large for its kind" },
  { "BoolTwo", "pcd 316 bool 2", "bad PCD boolean (0, 1, true, false, yes or no)" },
  { "TextTooLong", "pcd 306 text " + std::string (32, 'x'), "PCD text too long" },
  { "MaxBelowSize", "pcd 306 text abc max=6", "bad max= (at least the text's size, at most 64)" },
  { "MaxAbove64", "pcd 306 text abc max=65", "bad max= (at least the text's size, at most 64)" },
  { "MaxOnNumber", "pcd 274 u16 1 max=4", "max= is for text PCDs" },
  { "UnknownParameter", "pcd 274 u16 1 kind=u16", "unknown PCD parameter (name or max)" },
  { "BadName", "pcd 274 u16 1 name=9x", "bad PCD name" },
  { "NotKeyValue", "pcd 274 u16 1 extra", "parameter is not key=value" },
  { "WithPoint", "at ready-to-boot pcd 274 u16 1", "PCD lines take no point" },
  { "Duplicate", "pcd 100 u8 1", "PCD token given twice" },
  { "DuplicateEx", "pcd-ex BA97826D-C092-440B-B3CD-8848EF0BE47F 1 u8 2", "PCD token given twice" },
};

class ShimPcdBadLineTest : public ::testing::TestWithParam<BAD_PCD_CASE> {};

TEST_P (ShimPcdBadLineTest, ReportsTheLineAndKeepsTheOthers)
{
  EFI_STATUS  Status;
  // The first two lines give the duplicate rows something to clash with. Their GUID is in lower
  // case and the row's in upper case, and the kinds differ too, so a duplicate is decided by the
  // GUID's value and the token, not by spelling or kind.
  auto        Config = Parse ("pcd 100 u8 1\npcd-ex ba97826d-c092-440b-b3cd-8848ef0be47f 1 bool 1\n" + GetParam ().Line +
                              "\npcd 101 u8 2\n",
                              &Status);
  EXPECT_EQ (Status, EFI_VOLUME_CORRUPTED);
  ASSERT_EQ (Config->ErrorCount, 1U);
  EXPECT_EQ (Config->Errors[0].Line, 3U);
  EXPECT_STREQ (Config->Errors[0].Reason, GetParam ().Reason);
  // Two PCDs from before the bad line and one from after it; the refused line takes up no entry.
  ASSERT_EQ (Config->PcdCount, 3U);
  EXPECT_EQ (Config->Pcds[2].Token, 101U);
  EXPECT_EQ (Config->Pcds[2].Line, 4U);
}

// Instances carry the row's Label, so a failing case can be found in the table by its name.
INSTANTIATE_TEST_SUITE_P (Lines, ShimPcdBadLineTest, ::testing::ValuesIn (mBadPcds),
                          [](const auto &Info) { return std::string (Info.param.Label); });

TEST (ShimPcdConfigTest, PcdsBeyondTheLimitAreErrors)
{
  std::string  Text;
  // Starts at 1 because token 0 is refused, and gives each line its own token, so that the one
  // surplus line fails on the count and not as a duplicate.
  for (int Index = 1; Index <= SHIM_CONFIG_MAX_PCDS + 1; Index++) {
    Text += "pcd " + std::to_string (Index) + " u8 1\n";
  }
  EFI_STATUS  Status;
  auto        Config = Parse (Text, &Status);
  EXPECT_EQ (Status, EFI_VOLUME_CORRUPTED);
  // The PCDs up to the limit stay usable although the status is an error.
  EXPECT_EQ (Config->PcdCount, (UINTN)SHIM_CONFIG_MAX_PCDS);
  ASSERT_EQ (Config->ErrorCount, 1U);
  EXPECT_STREQ (Config->Errors[0].Reason, "too many PCDs");
}

TEST (ShimSettingsTest, NumbersInDecimalAndHexWithinTheirBound)
{
  UINT64  Value = 7;
  // The bound is inclusive: 0 is accepted with a bound of 0, and 255 with a bound of 255 further
  // down.
  EXPECT_TRUE (ShimParseNumber ("0", 0, &Value));
  EXPECT_EQ (Value, 0U);
  EXPECT_TRUE (ShimParseNumber ("0x2000000", ~0ULL, &Value));
  EXPECT_EQ (Value, 0x2000000U);
  EXPECT_TRUE (ShimParseNumber ("0XfF", 255, &Value));
  EXPECT_EQ (Value, 255U);
  EXPECT_TRUE (ShimParseNumber ("18446744073709551615", ~0ULL, &Value));
  EXPECT_EQ (Value, ~0ULL);
  // Sets a known value, so the check at the end can show that none of the refused calls wrote to
  // it.
  Value = 7;
  EXPECT_FALSE (ShimParseNumber ("256", 255, &Value));
  // This is 2 to the power of 64, and so is the hex number on the next line. Arithmetic that
  // wrapped would turn both into 0, which is within the bound, so overflow must be noticed while
  // the digits are read.
  EXPECT_FALSE (ShimParseNumber ("18446744073709551616", ~0ULL, &Value));
  EXPECT_FALSE (ShimParseNumber ("0x10000000000000000", ~0ULL, &Value));
  EXPECT_FALSE (ShimParseNumber ("", 10, &Value));
  EXPECT_FALSE (ShimParseNumber ("12a", 1000, &Value));
  // Hex digits count only after the 0x prefix; "1F" is not taken as 31.
  EXPECT_FALSE (ShimParseNumber ("1F", 1000, &Value));
  EXPECT_FALSE (ShimParseNumber (nullptr, 10, &Value));
  EXPECT_EQ (Value, 7U);
}

// A step as the parser makes it from one install line.
SHIM_STEP
Step (const std::string &Line)
{
  // Checks that the line gets through the parser without an error. A test that then expects a
  // refusal therefore knows that it comes from the settings function and not from the syntax.
  auto  Config = Parse (Line);
  EXPECT_EQ (Config->ErrorCount, 0U) << Line;
  EXPECT_EQ (Config->StepCount, 1U) << Line;
  // Returned by value because the configuration is freed at the end of this function.
  return Config->Steps[0];
}

TEST (ShimSettingsTest, BiosInfoDefaults)
{
  SHIM_BIOS_INFO_SETTINGS  Settings;
  SHIM_STEP                Plain = Step ("install BiosInfo");
  // With no parameters the call succeeds and has to fill each field itself, since Settings was not
  // initialised.
  ASSERT_EQ (ShimBiosInfoSettings (&Plain, &Settings), EFI_SUCCESS);
  EXPECT_EQ (Settings.RomSize, 16ULL << 20);
  EXPECT_TRUE (Settings.HasVersionBlock);
  // Compares the whole 16-byte field: six characters and ten NULs. The length is given explicitly
  // because a plain C string comparison would stop at the first NUL and miss leftover bytes.
  EXPECT_EQ (std::string (Settings.Family, SHIM_BIOS_FAMILY_SIZE), std::string ("QZBIOS") + std::string (10, '\0'));
  EXPECT_EQ (Settings.Year, 2024U);
  EXPECT_EQ (Settings.Month, 1);
  EXPECT_EQ (Settings.Day, 1);
  EXPECT_EQ (Settings.Major, 1);
  EXPECT_EQ (Settings.Minor, 0);
  EXPECT_EQ (Settings.Build, 0);
  EXPECT_EQ (Settings.BuildNumber, 0);
}

TEST (ShimSettingsTest, BiosInfoFromEveryKey)
{
  SHIM_BIOS_INFO_SETTINGS  Settings;
  // Gives each parameter a value other than its default, so a key that was ignored would show. The
  // version's parts differ from each other, which catches swapped fields.
  SHIM_STEP                Full = Step ("install BiosInfo rom-size=0x2000000 family=ABCDEFGHIJKLMNOP version=1.2.3 "
                                        "date=2023-07-04 build-number=42");
  ASSERT_EQ (ShimBiosInfoSettings (&Full, &Settings), EFI_SUCCESS);
  EXPECT_EQ (Settings.RomSize, 0x2000000U);
  // Sixteen characters fill the field without a NUL.
  EXPECT_EQ (std::string (Settings.Family, SHIM_BIOS_FAMILY_SIZE), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ (Settings.Year, 2023U);
  EXPECT_EQ (Settings.Month, 7);
  EXPECT_EQ (Settings.Day, 4);
  EXPECT_EQ (Settings.Major, 1);
  EXPECT_EQ (Settings.Minor, 2);
  EXPECT_EQ (Settings.Build, 3);
  EXPECT_EQ (Settings.BuildNumber, 42);

  // version=none leaves out the version block. Settings still holds the values of the full
  // statement, so the call must clear HasVersionBlock rather than leave it as it was. The ROM size
  // is also given in decimal here.
  SHIM_STEP  None = Step ("install BiosInfo rom-size=65536 version=none");
  ASSERT_EQ (ShimBiosInfoSettings (&None, &Settings), EFI_SUCCESS);
  EXPECT_FALSE (Settings.HasVersionBlock);
  EXPECT_EQ (Settings.RomSize, 65536U);
}

TEST (ShimSettingsTest, BiosInfoRefusesBadValuesAndUnknownKeys)
{
  SHIM_BIOS_INFO_SETTINGS  Settings;
  // Each line is good syntax with a bad meaning: a mistyped key, 17 characters for a field of 16,
  // a version with two or four parts or an empty one, a month or day out of range, or a number
  // above 65535. The last line contradicts itself, since a date has no place without the version
  // block.
  for (const char *Line : { "install BiosInfo romsize=1", "install BiosInfo family=ABCDEFGHIJKLMNOPQ",
                            "install BiosInfo family=", "install BiosInfo version=1.2", "install BiosInfo version=1.2.3.4",
                            "install BiosInfo version=1.65536.0", "install BiosInfo version=1..3",
                            "install BiosInfo date=2023-13-01", "install BiosInfo date=2023-00-01",
                            "install BiosInfo date=2023-07-32", "install BiosInfo date=2023-07",
                            "install BiosInfo build-number=65536", "install BiosInfo rom-size=big",
                            "install BiosInfo version=none date=2023-07-04" }) {
    SHIM_STEP  Bad = Step (Line);
    EXPECT_EQ (ShimBiosInfoSettings (&Bad, &Settings), EFI_INVALID_PARAMETER) << Line;
  }
}

TEST (ShimSettingsTest, SmmHandlerGuidStatusAndAnswerBytes)
{
  SHIM_SMM_HANDLER_SETTINGS  Handler;
  SHIM_STEP                  Plain = Step ("install SmmHandler guid=CA9F989D-EF13-41D6-A5C4-0F380C35DAE0");
  // The GUID is the one parameter that must be given. The status defaults to success and the
  // answer to no bytes.
  ASSERT_EQ (ShimSmmHandlerSettings (&Plain, &Handler), EFI_SUCCESS);
  EXPECT_EQ (Handler.Guid.Data1, 0xCA9F989DU);
  EXPECT_EQ (Handler.Guid.Data4[7], 0xE0);
  EXPECT_EQ (Handler.Status, EFI_SUCCESS);
  EXPECT_EQ (Handler.AnswerSize, 0U);

  // UEFI error codes have the top bit set, so the decimal number written here needs the full width
  // of UINTN to come back unchanged.
  SHIM_STEP  Full = Step ("install SmmHandler guid=3B46CDA7-0BD6-4323-A03B-BDF94A023F0A status=" + std::to_string ((UINTN)EFI_CRC_ERROR) +
                          " answer=01fF00");
  ASSERT_EQ (ShimSmmHandlerSettings (&Full, &Handler), EFI_SUCCESS);
  EXPECT_EQ (Handler.Status, EFI_CRC_ERROR);
  // Two hex digits of either case make one byte, in the order written. The last byte is 00, so the
  // answer's end is known from AnswerSize and not from a terminator.
  EXPECT_EQ (std::vector<uint8_t> (Handler.Answer, Handler.Answer + Handler.AnswerSize), (std::vector<uint8_t>{ 0x01, 0xFF, 0x00 }));

  // The longest answer a parameter value holds fills the settings exactly.
  SHIM_STEP  Longest = Step ("install SmmHandler guid=3B46CDA7-0BD6-4323-A03B-BDF94A023F0A answer=" + std::string (2 * SHIM_SMM_ANSWER_MAX, 'a'));
  // Two digits to a byte give twice SHIM_SMM_ANSWER_MAX characters. The parser must take a value
  // this long for the settings to see it whole, so the two limits depend on each other; the last
  // byte is checked to show that nothing was cut.
  ASSERT_EQ (ShimSmmHandlerSettings (&Longest, &Handler), EFI_SUCCESS);
  EXPECT_EQ (Handler.AnswerSize, (UINTN)SHIM_SMM_ANSWER_MAX);
  EXPECT_EQ (Handler.Answer[SHIM_SMM_ANSWER_MAX - 1], 0xAA);

  // A missing or short GUID, a status that is no number, an answer that is empty, has an odd digit
  // count or holds a non-hex digit, and an unknown key. An empty answer= is refused rather than
  // read as "no answer", which is said by leaving the key out.
  for (const char *Line : { "install SmmHandler", "install SmmHandler status=0", "install SmmHandler guid=CA9F989D-EF13",
                            "install SmmHandler guid=CA9F989D-EF13-41D6-A5C4-0F380C35DAE0 status=bad",
                            "install SmmHandler guid=CA9F989D-EF13-41D6-A5C4-0F380C35DAE0 answer=",
                            "install SmmHandler guid=CA9F989D-EF13-41D6-A5C4-0F380C35DAE0 answer=012",
                            "install SmmHandler guid=CA9F989D-EF13-41D6-A5C4-0F380C35DAE0 answer=0g",
                            "install SmmHandler guid=CA9F989D-EF13-41D6-A5C4-0F380C35DAE0 reply=00" }) {
    SHIM_STEP  Bad = Step (Line);
    EXPECT_EQ (ShimSmmHandlerSettings (&Bad, &Handler), EFI_INVALID_PARAMETER) << Line;
  }
}

TEST (ShimSettingsTest, RandomSourceAndYesNoParameters)
{
  // Starts with a value other than the default, so the first check proves that the call stored
  // ShimRandomAuto.
  SHIM_RANDOM_SOURCE  Source = ShimRandomRdrand;
  SHIM_STEP           Plain  = Step ("install CryptoService");
  ASSERT_EQ (ShimRandomSettings (&Plain, &Source), EFI_SUCCESS);
  EXPECT_EQ (Source, ShimRandomAuto);
  SHIM_STEP  Counter = Step ("install CryptoService source=counter");
  ASSERT_EQ (ShimRandomSettings (&Counter, &Source), EFI_SUCCESS);
  EXPECT_EQ (Source, ShimRandomCounter);
  SHIM_STEP  Rdrand = Step ("install CryptoService source=rdrand");
  ASSERT_EQ (ShimRandomSettings (&Rdrand, &Source), EFI_SUCCESS);
  EXPECT_EQ (Source, ShimRandomRdrand);
  SHIM_STEP  Bad = Step ("install CryptoService source=dice");
  EXPECT_EQ (ShimRandomSettings (&Bad, &Source), EFI_INVALID_PARAMETER);
  SHIM_STEP  Unknown = Step ("install CryptoService seed=1");
  EXPECT_EQ (ShimRandomSettings (&Unknown, &Source), EFI_INVALID_PARAMETER);

  BOOLEAN    Flag = FALSE;
  SHIM_STEP  Yes  = Step ("install DialogSuppression suppressed=yes");
  // The result tells whether the parameter could be used, and Flag receives its value. The default
  // passed is the opposite of what the statement says, so a lookup that missed the key would be
  // seen.
  EXPECT_TRUE (ShimYesNoParam (&Yes, "suppressed", FALSE, &Flag));
  EXPECT_TRUE (Flag);
  SHIM_STEP  No = Step ("install PlatformMode active=false");
  EXPECT_TRUE (ShimYesNoParam (&No, "active", TRUE, &Flag));
  EXPECT_FALSE (Flag);
  // An absent key is no failure: the call succeeds and stores the default, TRUE, over the FALSE
  // from before.
  EXPECT_TRUE (ShimYesNoParam (&No, "absent", TRUE, &Flag));
  EXPECT_TRUE (Flag);
  SHIM_STEP  Maybe = Step ("install PlatformMode active=maybe");
  // A value that is present but not a yes or no word fails the call instead of falling back on the
  // default.
  EXPECT_FALSE (ShimYesNoParam (&Maybe, "active", FALSE, &Flag));

  static const CHAR8 *const  Keys[] = { "state" };
  SHIM_STEP                  Known  = Step ("install FactoryMode state=2");
  // The key list comes with its length, here 1, because the array has no end mark.
  EXPECT_TRUE (ShimStepKeysKnown (&Known, Keys, 1));
  UINT64  State = 0;
  // The arguments after the key are the largest value allowed and the default for a missing key.
  EXPECT_TRUE (ShimNumberParam (&Known, "state", 0xFFFFFFFFULL, 1, &State));
  EXPECT_EQ (State, 2U);
  SHIM_STEP  Typo = Step ("install FactoryMode stat=2");
  EXPECT_FALSE (ShimStepKeysKnown (&Typo, Keys, 1));
  // With the key mistyped as "stat", reading "state" still succeeds and gives the default 1 in
  // place of the 2 from before. The number lookup cannot notice the typo, so a handler has to call
  // ShimStepKeysKnown as well.
  EXPECT_TRUE (ShimNumberParam (&Typo, "state", 0xFFFFFFFFULL, 1, &State));
  EXPECT_EQ (State, 1U);
}

TEST (ShimSettingsTest, RecoveryProvisioningRecordsAndStrings)
{
  SHIM_PROVISIONING_SETTINGS  Settings;
  SHIM_STEP                   Plain = Step ("install RecoveryProvisioning key-file=recovery.key");
  // key-file is required; without config= the record is eight zero bytes, and without the image
  // parameters the strings are empty.
  ASSERT_EQ (ShimProvisioningSettings (&Plain, &Settings), EFI_SUCCESS);
  EXPECT_STREQ (Settings.KeyFile, "recovery.key");
  EXPECT_EQ (std::vector<UINT8> (Settings.Config, Settings.Config + 8), std::vector<UINT8> (8, 0));
  EXPECT_STREQ (Settings.Url, "");
  EXPECT_STREQ (Settings.Password, "");

  // Each record is 16 hex digits for eight bytes, kept in written order, unlike PCD numbers, which
  // are stored low byte first. The URL shows that a parameter value may contain colons and
  // slashes.
  SHIM_STEP  Full = Step ("install RecoveryProvisioning key-file=k config=0011223344556677 trigger=FFfe000000000001 "
                          "image-url=https://h/x image-user=u image-password=p");
  ASSERT_EQ (ShimProvisioningSettings (&Full, &Settings), EFI_SUCCESS);
  EXPECT_EQ (std::vector<UINT8> (Settings.Config, Settings.Config + 8),
             (std::vector<UINT8>{ 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77 }));
  EXPECT_EQ (std::vector<UINT8> (Settings.Trigger, Settings.Trigger + 8),
             (std::vector<UINT8>{ 0xFF, 0xFE, 0, 0, 0, 0, 0, 1 }));
  // Three different strings, so that a value stored in the wrong field would be noticed.
  EXPECT_STREQ (Settings.Url, "https://h/x");
  EXPECT_STREQ (Settings.User, "u");
  EXPECT_STREQ (Settings.Password, "p");

  // A record of another length, no key, a mistyped key: refused, not a default.
  for (const char *Bad : { "install RecoveryProvisioning config=0011223344556677",
                           "install RecoveryProvisioning key-file=k config=00112233445566",
                           "install RecoveryProvisioning key-file=k trigger=001122334455667788",
                           "install RecoveryProvisioning key-file=k config=0011223344556g77",
                           "install RecoveryProvisioning key-file=k image-pass=p" }) {
    // The short record has 14 digits, or seven bytes, and the long one 18, or nine. The record
    // with a "g" has the right length, so it is refused for the digit alone.
    SHIM_STEP  S = Step (Bad);
    EXPECT_EQ (ShimProvisioningSettings (&S, &Settings), EFI_INVALID_PARAMETER) << Bad;
  }
}

}  // namespace
