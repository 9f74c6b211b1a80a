// The shim's configuration parser: statements, points, parameters and every fault of a bad line.
#include "ShimConfig.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Value-initialises a configuration on the heap, runs the parser over exactly the bytes of Text,
// and hands the configuration back whatever the parser returned. Tests of bad input depend on
// this, because they look at the steps that were kept beside the errors. A caller that passes no
// Status has to judge the outcome by the counts in the configuration.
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

TEST (ShimConfigTest, StatementsInFileOrderWithPointsAndParameters)
{
  EFI_STATUS  Status;
  auto        Config = Parse (
    "# triggers for the boot-order test\r\n"
    "install BootModeQuery mode=1\r\n"
    "\r\n"
    "  at ready-to-boot marker 2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C0 label=SyncTrigger # late\r\n"
    "at entry marker 2303a642-7ccc-4ac4-ba62-855fd442fd39",
    &Status);
  ASSERT_EQ (Status, EFI_SUCCESS);
  // An ASSERT rather than an EXPECT, so that the test stops here instead of reading steps that
  // were never filled.
  ASSERT_EQ (Config->StepCount, 3U);

  EXPECT_EQ (Config->Steps[0].Action, ShimActionInstall);
  EXPECT_EQ (Config->Steps[0].Point, ShimPointEntry);
  EXPECT_STREQ (Config->Steps[0].Name, "BootModeQuery");
  EXPECT_EQ (Config->Steps[0].Line, 2U);
  ASSERT_NE (ShimStepParam (&Config->Steps[0], "mode"), nullptr);
  EXPECT_STREQ (ShimStepParam (&Config->Steps[0], "mode"), "1");
  // "mod" is a prefix of the stored key "mode", so the lookup has to compare whole keys.
  EXPECT_EQ (ShimStepParam (&Config->Steps[0], "mod"), nullptr);

  const SHIM_STEP  &Late = Config->Steps[1];
  EXPECT_EQ (Late.Action, ShimActionMarker);
  EXPECT_EQ (Late.Point, ShimPointReadyToBoot);
  EXPECT_STREQ (Late.Name, "SyncTrigger");
  EXPECT_EQ (Late.Line, 4U);
  EXPECT_EQ (Late.Guid.Data1, 0x2C9BCC51U);
  // The first three GUID groups are read as integers, while the last two are kept as eight bytes
  // in the order they are written: 9BC3-E5823DE6F6C0 becomes 9B C3 E5 82 3D E6 F6 C0.
  EXPECT_EQ (Late.Guid.Data2, 0x3E9D);
  EXPECT_EQ (Late.Guid.Data3, 0x4EFE);
  const UINT8  Data4[] = { 0x9B, 0xC3, 0xE5, 0x82, 0x3D, 0xE6, 0xF6, 0xC0 };
  EXPECT_EQ (std::memcmp (Late.Guid.Data4, Data4, 8), 0);

  // A marker without label= gets the name "Marker". This statement also shows that lower-case GUID
  // digits are read and that the final line needs no line end.
  EXPECT_STREQ (Config->Steps[2].Name, "Marker");
  EXPECT_EQ (Config->Steps[2].Point, ShimPointEntry);
  EXPECT_EQ (Config->Steps[2].Guid.Data1, 0x2303A642U);
}

// Label becomes part of the test's name, so it must be unique and made of letters and digits. Line
// is a std::string because some rows build their text from the size limits. Reason is compared
// word for word with the parser's message.
struct BAD_LINE_CASE {
  const char   *Label;
  std::string  Line;
  const char   *Reason;
};

// Each row may hold one fault, since the test expects exactly one error. Several rows sit just
// past a limit: a name of SHIM_CONFIG_NAME_SIZE characters is already too long, and a GUID is one
// digit short or long. The order of checks shows too: "install X" with nine parameters is 11 words
// and fails on the parameters, while "at entry" before it makes 13 words and fails on the words.
const BAD_LINE_CASE  mBadLines[] = {
  { "UnknownAction", "remove BootModeQuery", "unknown action (install, marker, pcd or pcd-ex)" },
  { "ActionWithoutArgument", "install", "statement needs an action and its argument" },
  { "AtWithoutPoint", "at", "'at' needs a point" },
  { "UnknownPoint", "at end-of-dxe install X", "unknown point (entry or ready-to-boot)" },
  { "PointWithoutAction", "at entry", "statement needs an action and its argument" },
  { "NameStartsWithDigit", "install 9Lives", "bad protocol name" },
  { "NameWithPunctuation", "install Boot-Mode", "bad protocol name" },
  { "NameTooLong", "install " + std::string (SHIM_CONFIG_NAME_SIZE, 'A'), "bad protocol name" },
  { "GuidShort", "marker 2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C", "bad GUID" },
  { "GuidLong", "marker 2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C00", "bad GUID" },
  { "GuidNotHex", "marker 2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6CG", "bad GUID" },
  { "GuidBraces", "marker {2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C0}", "bad GUID" },
  { "GuidMisplacedDash", "marker 2C9BCC513-E9D-4EFE-9BC3-E5823DE6F6C0", "bad GUID" },
  { "ParameterWithoutEquals", "install X mode", "parameter is not key=value" },
  { "ParameterBadKey", "install X =1", "bad parameter name" },
  { "ParameterKeyStartsWithDash", "install X -a=1", "bad parameter name" },
  { "ParameterValueTooLong", "install X mode=" + std::string (SHIM_CONFIG_VALUE_SIZE, '1'), "parameter too long" },
  { "TooManyParameters", "install X a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9", "too many parameters" },
  { "TooManyWords", "at entry install X a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9", "too many words" },
  { "BadLabel", "marker 2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C0 label=a.b", "bad marker label" },
  { "ControlCharacter", "install X\x01", "control or non-ASCII character" },
  { "NonAscii", "install Caf\xc3\xa9", "control or non-ASCII character" },
};

class ShimConfigBadLineTest : public ::testing::TestWithParam<BAD_LINE_CASE> {};

TEST_P (ShimConfigBadLineTest, ReportsTheLineAndKeepsTheOthers)
{
  EFI_STATUS  Status;
  auto        Config = Parse ("install First\n" + GetParam ().Line + "\ninstall Last\n", &Status);
  EXPECT_EQ (Status, EFI_VOLUME_CORRUPTED);
  ASSERT_EQ (Config->ErrorCount, 1U);
  EXPECT_EQ (Config->Errors[0].Line, 2U);
  EXPECT_STREQ (Config->Errors[0].Reason, GetParam ().Reason);
  // The status is an error, yet the good statements are still in the configuration; a caller may
  // use them after EFI_VOLUME_CORRUPTED.
  ASSERT_EQ (Config->StepCount, 2U);
  EXPECT_STREQ (Config->Steps[0].Name, "First");
  EXPECT_STREQ (Config->Steps[1].Name, "Last");
  EXPECT_EQ (Config->Steps[1].Line, 3U);
}

// Names the instances after their Label instead of a running number, so a failure tells which row
// broke.
INSTANTIATE_TEST_SUITE_P (Lines, ShimConfigBadLineTest, ::testing::ValuesIn (mBadLines),
                          [](const auto &Info) { return std::string (Info.param.Label); });

TEST (ShimConfigTest, StatementsBeyondTheLimitAreErrors)
{
  std::string  Text;
  // Two statements more than fit, one to a line. The first SHIM_CONFIG_MAX_STEPS are stored and
  // each of the other two is an error, the first of them on the line right after the limit.
  for (int Index = 0; Index < SHIM_CONFIG_MAX_STEPS + 2; Index++) {
    Text += "install P" + std::to_string (Index) + "\n";
  }
  EFI_STATUS  Status;
  auto        Config = Parse (Text, &Status);
  EXPECT_EQ (Status, EFI_VOLUME_CORRUPTED);
  EXPECT_EQ (Config->StepCount, (UINTN)SHIM_CONFIG_MAX_STEPS);
  EXPECT_EQ (Config->ErrorCount, 2U);
  EXPECT_EQ (Config->Errors[0].Line, (UINTN)SHIM_CONFIG_MAX_STEPS + 1);
}

TEST (ShimConfigTest, ErrorsBeyondTheKeptOnesAreCounted)
{
  std::string  Text;
  for (int Index = 0; Index < SHIM_CONFIG_MAX_ERRORS + 3; Index++) {
    Text += "bogus\n";
  }
  auto  Config = Parse (Text);
  // ErrorCount goes on past the end of the Errors array, so code that walks the array must stop at
  // SHIM_CONFIG_MAX_ERRORS. The entries kept are the earliest: with one error to a line, the last
  // slot holds line SHIM_CONFIG_MAX_ERRORS.
  EXPECT_EQ (Config->ErrorCount, (UINTN)SHIM_CONFIG_MAX_ERRORS + 3);
  EXPECT_EQ (Config->Errors[SHIM_CONFIG_MAX_ERRORS - 1].Line, (UINTN)SHIM_CONFIG_MAX_ERRORS);
}

TEST (ShimConfigTest, OversizedTextIsRefusedWhole)
{
  std::string  Text (SHIM_CONFIG_MAX_SIZE + 1, ' ');
  // Replaces ten blanks with a ten-character statement, so the text stays one byte over the limit.
  // The valid first line would give a step if the parser began before checking the size.
  Text.replace (0, 10, "install X\n");
  EFI_STATUS  Status;
  auto        Config = Parse (Text, &Status);
  EXPECT_EQ (Status, EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ (Config->StepCount, 0U);
}

TEST (ShimConfigTest, LastLineWithoutLineEndAndEmptyText)
{
  auto  Config = Parse ("install X");
  ASSERT_EQ (Config->StepCount, 1U);
  EXPECT_EQ (Parse ("")->StepCount, 0U);
  // An empty text with a valid pointer is accepted above, but a null pointer is refused even with
  // size 0.
  EXPECT_EQ (ShimParseConfig (nullptr, 0, Config.get ()), EFI_INVALID_PARAMETER);
}

// The parser reads only the bytes it is given: a line cut at Size is not read past.
TEST (ShimConfigTest, ReadsNoFurtherThanSize)
{
  std::string  Text = "install Short" "Tail\n";
  auto         Config = std::make_unique<SHIM_CONFIG> ();
  // 13 is the length of "install Short"; one byte more would change the name to "ShortT".
  ASSERT_EQ (ShimParseConfig (Text.data (), 13, Config.get ()), EFI_SUCCESS);
  ASSERT_EQ (Config->StepCount, 1U);
  EXPECT_STREQ (Config->Steps[0].Name, "Short");
}

}  // namespace
