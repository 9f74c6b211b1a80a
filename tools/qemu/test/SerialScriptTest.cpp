// Serial input scripts: parsing, escapes, and the order in which keys become due.
#include "SerialScript.h"

#include <gtest/gtest.h>

namespace {

// Tests serial scripts in three layers: decoding escapes, parsing a source into steps, and running
// the steps against arriving text. The first two are driven by tables of accepted and rejected
// input. The runner tests build their steps from source text through MakeRunner, so they depend on
// the parser as well. A runner keeps its text, position and captures between calls, which makes
// the order of the Feed and Idle calls in a test part of what is checked.
struct ESCAPE_CASE {
  const char   *Label;
  std::string  In;
  bool         Ok;
  std::string  Out;
};

// The C++ literals double the backslashes. BackslashAndDollar is \\\$1 in a script: the first pair
// gives a backslash, \$ gives a dollar sign, and the 1 stays, so the result is \$1.
const ESCAPE_CASE  mEscapeCases[] = {
  { "Plain", "abc", true, "abc" },
  { "ControlKeys", "\\r\\n\\t\\e", true, "\r\n\t\x1b" },
  { "Hex", "\\x41\\x7f", true, "A\x7f" },
  { "BackslashAndDollar", "\\\\\\$1", true, "\\$1" },
  { "HexNeedsTwoDigits", "\\x4", false, "" },
  { "HexRejectsNonDigit", "\\x4g", false, "" },
  { "UnknownEscape", "\\q", false, "" },
  { "TrailingBackslash", "ab\\", false, "" },
};

class ScriptEscapeTest : public ::testing::TestWithParam<ESCAPE_CASE> {};

TEST_P (ScriptEscapeTest, Decodes)
{
  std::string  Out;
  std::string  Error;
  // Null captures leave '$' an ordinary character; replacing groups is covered by the runner
  // tests.
  bool         Ok = DecodeScriptEscapes (GetParam ().In, nullptr, Out, Error);
  EXPECT_EQ (Ok, GetParam ().Ok) << Error;
  // Out is compared only after success; a rejected input just has to set Error.
  if (GetParam ().Ok) {
    EXPECT_EQ (Out, GetParam ().Out);
  } else {
    EXPECT_FALSE (Error.empty ());
  }
}

INSTANTIATE_TEST_SUITE_P (Escapes, ScriptEscapeTest, ::testing::ValuesIn (mEscapeCases),
                          [](const auto &Info) { return std::string (Info.param.Label); });

struct PARSE_CASE {
  const char   *Label;
  std::string  Source;
  bool         Ok;
  size_t       Steps;
};

// The first source has four lines but two steps, as the comment and the blank line add none. It
// also shows that leading spaces and a CR before the line end are accepted.
const PARSE_CASE  mParseCases[] = {
  { "CommentsAndBlankLines", "# skip the countdown\n\n  wait Press ESC\r\nsend \\r\n", true, 2 },
  { "Match", "match code ([0-9]+)\nsend $1\\r\n", true, 2 },
  { "UnknownKeyword", "type abc\n", false, 0 },
  { "MissingArgument", "wait\n", false, 0 },
  { "BadRegex", "match ([0-9]\n", false, 0 },
  { "BadEscapeInSend", "send \\q\n", false, 0 },
};

class ScriptParseTest : public ::testing::TestWithParam<PARSE_CASE> {};

TEST_P (ScriptParseTest, ParsesOrRejects)
{
  std::vector<SCRIPT_STEP>  Steps;
  std::string               Error;
  // For BadRegex the parser has to turn the regex library's exception into a false return; one
  // that escaped would fail the test.
  EXPECT_EQ (ParseSerialScript (GetParam ().Source, Steps, Error), GetParam ().Ok) << Error;
  if (GetParam ().Ok) {
    EXPECT_EQ (Steps.size (), GetParam ().Steps);
  } else {
    EXPECT_NE (Error.find ("line "), std::string::npos) << Error;
  }
}

INSTANTIATE_TEST_SUITE_P (Scripts, ScriptParseTest, ::testing::ValuesIn (mParseCases),
                          [](const auto &Info) { return std::string (Info.param.Label); });

SCRIPT_RUNNER
MakeRunner (const std::string &Source)
{
  std::vector<SCRIPT_STEP>  Steps;
  std::string               Error;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a runner.
  EXPECT_TRUE (ParseSerialScript (Source, Steps, Error)) << Error;
  return SCRIPT_RUNNER (std::move (Steps));
}

TEST (ScriptRunnerTest, SendsOnlyAfterTheWaitedTextArrives)
{
  SCRIPT_RUNNER  Runner = MakeRunner ("wait Press ESC in 5 seconds\nsend \\r\n");
  EXPECT_EQ (Runner.Feed ("Mapping table\nPress ESC in 5 sec"), "");
  EXPECT_FALSE (Runner.Done ());
  // The awaited text is spread over two feeds, so the runner must keep the earlier part. A wait
  // needs no line end, so the key is due at once.
  EXPECT_EQ (Runner.Feed ("onds to skip"), "\r");
  EXPECT_TRUE (Runner.Done ());
  // No step is left, so a repeat of the text sends nothing.
  EXPECT_EQ (Runner.Feed ("Press ESC in 5 seconds"), "");
}

TEST (ScriptRunnerTest, SecondWaitNeedsANewOccurrence)
{
  SCRIPT_RUNNER  Runner = MakeRunner ("wait Shell>\nsend a\nwait Shell>\nsend b\n");
  // One feed runs the first wait and its send, then stops at the second wait: the "Shell>" already
  // matched lies behind the cursor and cannot serve twice.
  EXPECT_EQ (Runner.Feed ("Shell> "), "a");
  EXPECT_EQ (Runner.Feed ("echo\n"), "");
  EXPECT_EQ (Runner.Feed ("Shell> "), "b");
}

TEST (ScriptRunnerTest, MatchTypesTheCapturedCodeOnlyFromACompleteLine)
{
  SCRIPT_RUNNER  Runner = MakeRunner ("match Code: ([0-9A-F]+)\nsend $1\\r\n");
  // The code is still arriving: a match now would type half of it.
  EXPECT_EQ (Runner.Feed ("Type the confirmation Code: 4F"), "");
  // The line end completes the line, so the group holds 4FA7 and not just 4F.
  EXPECT_EQ (Runner.Feed ("A7\n"), "4FA7\r");
}

TEST (ScriptRunnerTest, IdleLetsAMatchSeeAPromptWithoutLineEnd)
{
  SCRIPT_RUNNER  Runner = MakeRunner ("match Code: ([0-9]+) >\nsend $1\n");
  EXPECT_EQ (Runner.Feed ("Code: 1234 >"), "");
  // Feed held the match back because the line had no end; Idle lets the unfinished line count.
  EXPECT_EQ (Runner.Idle (), "1234");
}

TEST (ScriptRunnerTest, EscapedDollarIsSentLiterally)
{
  // The script reads \$1$1: the escaped dollar and the 1 after it are sent as they are, then $1
  // becomes the captured x.
  SCRIPT_RUNNER  Runner = MakeRunner ("match (x)\nsend \\$1$1\n");
  EXPECT_EQ (Runner.Feed ("x\n"), "$1x");
}

TEST (ScriptRunnerTest, PendingNamesTheStepNotYetSeen)
{
  SCRIPT_RUNNER  Runner = MakeRunner ("wait one\nwait two\n");
  Runner.Feed ("one\n");
  // Pending is null once the steps have all run, so this guards the dereference below.
  ASSERT_NE (Runner.Pending (), nullptr);
  EXPECT_EQ (DescribeStep (*Runner.Pending ()), "wait \"two\" (line 2)");
  EXPECT_EQ (Runner.StepsRun (), 1U);
}

}  // namespace
