// The firmware's marker writer and the host's parser of its lines agree: what a value holds
// (spaces, quotes, backslashes, nothing, control characters) comes back as written.
#include <QemuMarker.h>
#include "QemuLog.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The line as MarkerEmit would write it, without the line end.
std::string
Text (const QZ_MARKER_LINE &Line)
{
  // Takes the size from Length, so it does not depend on a terminator in Text.
  return std::string (Line.Text, Line.Length);
}

struct VALUE_CASE {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char   *Label;
  std::string  Value;
  std::string  Parsed;  // what the parser gives back
  // Whether the raw line must carry quotes. This needs its own check because the parsed value no
  // longer shows them.
  bool         Quoted;
};

// The last two rows do not come back unchanged: each control or non-ASCII byte turns into one '?',
// so the two-byte character in "caf\xc3\xa9" gives two. Both are quoted although what remains has
// no space, quote or backslash.
const VALUE_CASE  mValues[] = {
  { "Bare", "Success", "Success", false },
  { "Space", "Not Found", "Not Found", true },
  { "Empty", "", "", true },
  { "Backslash", "\\QzShimDxe.efi", "\\QzShimDxe.efi", true },
  { "Quote", "say \"hi\"", "say \"hi\"", true },
  { "ControlCharacter", "a\tb\x01", "a?b?", true },
  { "NonAscii", "caf\xc3\xa9", "caf??", true },
};

class MarkerValueTest : public ::testing::TestWithParam<VALUE_CASE> {};

TEST_P (MarkerValueTest, RoundTripsThroughTheParser)
{
  QZ_MARKER_LINE  Line;
  MarkerBegin (&Line, "SHIM", "Shim", "Start");
  MarkerAddAscii (&Line, "value", GetParam ().Value.c_str ());
  // A second argument behind the value shows that the parser finds where the value ends. A lost
  // closing quote or a wrong escape would swallow it.
  MarkerAddDecimal (&Line, "after", 7);
  QEMU_LOG  Log = ParseQemuLog (Text (Line) + "\n");
  // The message is evaluated only on failure, when Problems has a first entry to print.
  ASSERT_TRUE (Log.Problems.empty ()) << Log.Problems[0] << " in " << Text (Line);
  ASSERT_EQ (Log.Events.size (), 1U);
  EXPECT_EQ (Log.Events[0].Get ("value"), GetParam ().Parsed);
  EXPECT_EQ (Log.Events[0].Get ("after"), "7");
  EXPECT_EQ (Text (Line).find ("value=\"") != std::string::npos, GetParam ().Quoted) << Text (Line);
}

INSTANTIATE_TEST_SUITE_P (Values, MarkerValueTest, ::testing::ValuesIn (mValues),
                          [](const auto &Info) { return std::string (Info.param.Label); });

TEST (MarkerLineTest, NumbersStatusGuidAndUnicode)
{
  QZ_MARKER_LINE  Line;
  const EFI_GUID  Guid = { 0x5119F973, 0xD761, 0x42BB, { 0x86, 0x79, 0x17, 0xBD, 0x5F, 0x29, 0x05, 0x87 } };
  MarkerBegin (&Line, "PROBE", "VarWriter", "SetVariable");
  MarkerAddHex (&Line, "base", 0xDE4A000ULL);
  // The largest 64-bit value, 20 digits long.
  MarkerAddDecimal (&Line, "size", 18446744073709551615ULL);
  MarkerAddStatus (&Line, "status", EFI_NOT_FOUND);
  MarkerAddGuid (&Line, "guid", &Guid);
  MarkerAddUnicode (&Line, "path", u"\\BootSequenceDxe.efi", 260);
  // The limit of 3 is below the string's length, so "abc" is written. Such a cut does not mark the
  // line as truncated.
  MarkerAddUnicode (&Line, "cut", u"abcdef", 3);
  MarkerAddBool (&Line, "ok", TRUE);
  // Hex digits are upper case without padding. The path's one backslash is doubled inside the
  // quotes, and the parser turns it back into one below.
  EXPECT_EQ (Text (Line), "@@PROBE VarWriter.SetVariable base=0xDE4A000 size=18446744073709551615 status=\"Not Found\" "
                          "guid=5119F973-D761-42BB-8679-17BD5F290587 path=\"\\\\BootSequenceDxe.efi\" cut=abc ok=yes");
  // No line end is added here, so the parser must also accept a last line without one.
  QEMU_LOG  Log = ParseQemuLog (Text (Line));
  ASSERT_EQ (Log.Events.size (), 1U);
  EXPECT_EQ (Log.Events[0].Get ("path"), "\\BootSequenceDxe.efi");
}

TEST (MarkerLineTest, KitLinesParseIntoASuite)
{
  QZ_MARKER_LINE  Begin, Test, End;
  CHAR8           Name[] = "Found.Disk Io/x";
  // Works in place, hence the writable array. Left as it was, the space would end the name early
  // and put "Io/x" where the verdict belongs.
  MarkerSanitizeName (Name);
  EXPECT_STREQ (Name, "Found.Disk_Io_x");
  MarkerBeginTag (&Begin, "BEGIN");
  MarkerAddText (&Begin, "Suite");
  MarkerBeginTag (&Test, "TEST");
  MarkerAddText (&Test, Name);
  MarkerAddText (&Test, "FAIL");
  // Spaces stay unquoted in free text, so the parser must take everything after the verdict as the
  // detail. CR and LF become one '?' each.
  MarkerAddText (&Test, "status Not Found\r\nsecond line");
  MarkerBeginTag (&End, "END");
  MarkerAddText (&End, "Suite");
  MarkerAddDecimal (&End, "pass", 0);
  MarkerAddDecimal (&End, "fail", 1);
  QEMU_LOG  Log = ParseQemuLog (Text (Begin) + "\n" + Text (Test) + "\n" + Text (End) + "\n");
  ASSERT_TRUE (Log.Problems.empty ()) << Log.Problems[0];
  ASSERT_EQ (Log.Suites.size (), 1U);
  ASSERT_EQ (Log.Suites[0].Tests.size (), 1U);
  EXPECT_EQ (Log.Suites[0].Tests[0].Name, "Found.Disk_Io_x");
  EXPECT_FALSE (Log.Suites[0].Tests[0].Passed);
  // A detail cannot break the line: its line end became '?'.
  EXPECT_EQ (Log.Suites[0].Tests[0].Detail, "status Not Found??second line");
}

// Arguments that do not fit are dropped whole; the line stays parseable and says so.
TEST (MarkerLineTest, OverlongLineIsCutAtAnArgumentAndMarked)
{
  QZ_MARKER_LINE  Line;
  std::string     Long (200, 'x');
  MarkerBegin (&Line, "SHIM", "Shim", "Start");
  // The start of the line takes 17 characters and each argument 208: a space, "k0=", two quotes
  // and 202 of value. Two arguments reach 433. A third would need 641, more than the 512 the line
  // has, so k2 and k3 are dropped.
  for (int Index = 0; Index < 4; Index++) {
    MarkerAddAscii (&Line, ("k" + std::to_string (Index)).c_str (), (Long + " y").c_str ());
  }
  // Takes 8 more characters, giving 441. A dropped argument does not close the line to shorter
  // ones.
  MarkerAddAscii (&Line, "small", "1");   // fits again after the dropped ones
  Line.Text[Line.Length] = '\0';
  ASSERT_TRUE (Line.Truncated);
  // Emit adds the mark; do what it does without the port.
  std::string  Emitted = Text (Line) + " truncated=yes";
  // The 2 stands for the CR LF that follows the mark: 441 + 14 + 2 = 457.
  EXPECT_LE (Emitted.size () + 2, (size_t)QZ_MARKER_LINE_SIZE);
  QEMU_LOG  Log = ParseQemuLog (Emitted);
  ASSERT_TRUE (Log.Problems.empty ()) << Log.Problems[0];
  const LOG_EVENT  &Event = Log.Events.at (0);
  EXPECT_TRUE (Event.Has ("k0"));
  EXPECT_TRUE (Event.Has ("k1"));
  // The key must be missing altogether, since a shortened value could pass for a real one.
  EXPECT_FALSE (Event.Has ("k2"));
  EXPECT_EQ (Event.Get ("small"), "1");
  EXPECT_EQ (Event.Get ("k0"), Long + " y");
}

}  // namespace
