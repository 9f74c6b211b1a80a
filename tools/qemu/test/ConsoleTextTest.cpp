// The console cleaner: escapes and CR go, screen positioning starts a line, split input works.
#include "ConsoleText.h"

#include <gtest/gtest.h>

namespace {

// Checks CleanConsoleText on whole inputs and CONSOLE_CLEANER on the same kind of input cut in
// two. The table rows pair raw console bytes with the text expected from them and run through one
// parameterised test. The split test feeds both parts of a cut to one cleaner and joins the two
// results, so an escape sequence cut in the middle has to be remembered between the calls. A new
// cleaner is made per cut, because the cleaner's state must not leak into the next one.
struct CLEAN_CASE {
  const char   *Label;
  std::string  Raw;
  std::string  Clean;
};

// Some literals are split, as in "\x1b" "cA", because a hex escape takes in as many hex digits as
// follow and would swallow the c. In RowFollowsLineEnds the line end moves the cursor from row 5
// to row 6, so the later move to row 6 is no row change and c joins b.
const CLEAN_CASE  mCleanCases[] = {
  { "PlainText", "Shell> ver\r\n", "Shell> ver\n" },
  { "ColourCodesInsideAWord", "Press \x1b[1m\x1b[37m\x1b[40mESC\x1b[0m\x1b[37m\x1b[40m in 5 seconds",
    "Press ESC in 5 seconds" },
  { "RedrawOfTheSameRowStartsALine", "\x1b[10;01HPress ESC in 5\x1b[10;01HPress ESC in 4",
    "Press ESC in 5\nPress ESC in 4" },
  { "MoveToAnotherRowStartsALine", "\x1b[3;01Habc\x1b[4;04Hdef", "abc\ndef" },
  { "MoveToTheNextColumnJoins", "\x1b[13;01HShell> \x1b[13;08He\x1b[13;09H\x1b[13;09Hc\x1b[13;10H\r\nok",
    "Shell> ec\nok" },
  { "MoveForwardOnTheRowLeavesASpace", "\x1b[5;01HCode:\x1b[5;20H1234", "Code: 1234" },
  { "RowFollowsLineEnds", "\x1b[5;01Ha\r\nb\x1b[6;02Hc", "a\nbc" },
  { "ClearStartsALineButNoBlankOne", "a\r\n\x1b[2J\x1b[01;01Hb", "a\nb" },
  { "DefaultPositionIsTopLeft", "\x1b[1;01Hx\x1b[Hy", "x\ny" },
  { "PrivateModeSequence", "\x1b[=3hText", "Text" },
  { "OscTitleToBel", "\x1b]0;title\x07ok", "ok" },
  { "OscTitleToStringTerminator", "\x1b]0;title\x1b\\ok", "ok" },
  { "TwoCharacterEscape", "\x1b" "cA\x1b(BB", "AB" },
  { "ControlCharactersDropped", "a\x08\x07\x7f" "b\tc", "ab\tc" },
  { "EightBitTextKept", "caf\xc3\xa9", "caf\xc3\xa9" },
};

class CleanConsoleTextTest : public ::testing::TestWithParam<CLEAN_CASE> {};

TEST_P (CleanConsoleTextTest, Cleans)
{
  EXPECT_EQ (CleanConsoleText (GetParam ().Raw), GetParam ().Clean);
}

INSTANTIATE_TEST_SUITE_P (Captures, CleanConsoleTextTest, ::testing::ValuesIn (mCleanCases),
                          [](const auto &Info) { return std::string (Info.param.Label); });

// Every split of an input into two chunks gives the same text as the whole input at once.
TEST (ConsoleCleanerTest, SplitAnywhereGivesTheSameText)
{
  const std::string  Raw = "\x1b[1m\x1b[33m\x1b[40mShell> \x1b[0mecho\r\n\x1b]0;t\x1b\\x\x1b[10;01Hy\x1b(Bz";
  const std::string  Whole = CleanConsoleText (Raw);
  // Pins the uncut result first, so the second loop compares against known text.
  ASSERT_EQ (Whole, "Shell> echo\nx\nyz");
  // and one with the shell's line editor in it
  const std::string  Typed = "\x1b[13;01HShell> \x1b[13;08Hr\x1b[13;09H\x1b[13;09He\x1b[13;10H\r\n";
  // Both ends are included: at 0 the first chunk is empty, at Typed.size () the second one is.
  for (size_t Split = 0; Split <= Typed.size (); Split++) {
    CONSOLE_CLEANER  Cleaner;
    std::string      Text = Cleaner.Feed (Typed.substr (0, Split));
    Text += Cleaner.Feed (Typed.substr (Split));
    EXPECT_EQ (Text, "Shell> re\n") << "split at " << Split;
  }
  for (size_t Split = 0; Split <= Raw.size (); Split++) {
    CONSOLE_CLEANER  Cleaner;
    std::string      Text = Cleaner.Feed (Raw.substr (0, Split));
    Text += Cleaner.Feed (Raw.substr (Split));
    EXPECT_EQ (Text, Whole) << "split at " << Split;
  }
}

}  // namespace
