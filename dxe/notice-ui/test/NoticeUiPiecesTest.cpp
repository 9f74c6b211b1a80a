/** @file  The pure pieces of the dialogs, as tables: the elapsed-time rule over month and year
           ends, leap years and borrows in every field; the code text of FormatConfirmationCode;
           the text cursor that counts line feeds; the paging steps. White-box: the driver's
           objects are linked into this test. **/
#include <gtest/gtest.h>
#include <HostDxe.h>
#include <ImageEntry.h>

#include <string>

#include "NoticeUiInternal.h"
#include "NoticeUiStrings.h"

namespace {

// An entry that does nothing and succeeds. WithCore hands it to RunDxeImageEntry in place of the
// driver's own entry, so these tests call the pieces directly, with no driver started.
EFI_STATUS EFIAPI NoEntry (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

// The pieces that take pool run on a fresh simulated POST.
class WithCore : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    // Taken after the reset, so the image entry runs against the core of the new POST.
    QzHost::DxeCore  &Core = QzHost::HostDxe ().Core ();
    RunDxeImageEntry (Core.CoreImageHandle (), Core.SystemTable (), NULL, NoEntry);
  }
};

// Fields not named here, such as nanoseconds, time zone and daylight, stay zero, so two times
// differ only in the six values given.
EFI_TIME
Time (UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour, UINT8 Minute, UINT8 Second)
{
  EFI_TIME  T = {};
  T.Year   = Year;
  T.Month  = Month;
  T.Day    = Day;
  T.Hour   = Hour;
  T.Minute = Minute;
  T.Second = Second;
  return T;
}

// Label becomes part of the test's name in all the tables here, so it must be unique within its
// table and hold only letters, digits or underscores.
struct ELAPSED_CASE {
  const char  *Label;
  EFI_TIME    Start;
  EFI_TIME    Now;
  UINTN       Expected;
};

// Expected is in seconds. BorrowDay runs from 23:30 to 00:15, which is 45 minutes or 2700. When
// the day number falls, the length of the start month decides: from 28 February 23:00 to 1 March
// 01:00 is 2 hours in 2026 and in 2100, a century year that is not leap, while 2000 is leap.
// MonthsNotCompared pins a limit of the rule: 5 March to 6 April counts as one day, 86400, not 32.
// A new year, a clock set back over the month or a field out of range gives ELAPSED_EXPIRED.
const ELAPSED_CASE  mElapsedCases[] = {
  { "SameInstant",            Time (2026, 5, 10, 12, 0, 0),   Time (2026, 5, 10, 12, 0, 0),   0 },
  { "SecondsOnly",            Time (2026, 5, 10, 12, 0, 5),   Time (2026, 5, 10, 12, 0, 42),  37 },
  { "BorrowMinute",           Time (2026, 5, 10, 12, 0, 58),  Time (2026, 5, 10, 12, 1, 3),   5 },
  { "BorrowHour",             Time (2026, 5, 10, 12, 59, 30), Time (2026, 5, 10, 13, 0, 30),  60 },
  { "BorrowDay",              Time (2026, 5, 10, 23, 30, 0),  Time (2026, 5, 11, 0, 15, 0),   2700 },
  { "BorrowEveryField",       Time (2026, 5, 10, 23, 59, 59), Time (2026, 5, 11, 0, 0, 0),    1 },
  { "DaysAndHours",           Time (2026, 5, 10, 10, 0, 0),   Time (2026, 5, 12, 11, 2, 3),   2 * 86400 + 3600 + 123 },
  { "JanuaryIntoFebruary",    Time (2026, 1, 31, 23, 59, 58), Time (2026, 2, 1, 0, 0, 8),     10 },
  { "NovemberIntoDecember",   Time (2026, 11, 30, 23, 59, 50), Time (2026, 12, 1, 0, 0, 5),   15 },
  { "AprilHasThirtyDays",     Time (2026, 4, 30, 22, 0, 0),   Time (2026, 5, 1, 1, 0, 0),     3 * 3600 },
  { "February2024Leap",       Time (2024, 2, 29, 23, 0, 0),   Time (2024, 3, 1, 1, 0, 0),     2 * 3600 },
  { "February2000Leap",       Time (2000, 2, 29, 23, 0, 0),   Time (2000, 3, 1, 1, 0, 0),     2 * 3600 },
  { "February2100NotLeap",    Time (2100, 2, 28, 23, 0, 0),   Time (2100, 3, 1, 1, 0, 0),     2 * 3600 },
  { "February2026NotLeap",    Time (2026, 2, 28, 23, 0, 0),   Time (2026, 3, 1, 1, 0, 0),     2 * 3600 },
  { "YearRolloverExpires",    Time (2026, 12, 31, 23, 59, 59), Time (2027, 1, 1, 0, 0, 0),    ELAPSED_EXPIRED },
  { "MonthsNotCompared",      Time (2026, 3, 5, 8, 0, 0),     Time (2026, 4, 6, 8, 0, 0),     86400 },
  { "ClockSetBackOverMonth",  Time (2026, 3, 31, 12, 0, 0),   Time (2026, 3, 1, 12, 0, 0),    ELAPSED_EXPIRED },
  { "MonthOutOfRange",        Time (2026, 3, 20, 12, 0, 0),   Time (2026, 13, 1, 12, 0, 0),   ELAPSED_EXPIRED },
  { "SecondOutOfRange",       Time (2026, 3, 20, 12, 0, 0),   Time (2026, 3, 20, 12, 0, 99),  ELAPSED_EXPIRED },
};

class ElapsedSecondsTest : public ::testing::TestWithParam<ELAPSED_CASE> {};

TEST_P (ElapsedSecondsTest, FollowsTheBorrowRule)
{
  const ELAPSED_CASE  &Case = GetParam ();
  EXPECT_EQ (ElapsedSeconds (&Case.Start, &Case.Now), Case.Expected);
}

INSTANTIATE_TEST_SUITE_P (Cases, ElapsedSecondsTest, ::testing::ValuesIn (mElapsedCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

// A leap year seen once must not lengthen a later non-leap February.
TEST (ElapsedSecondsOrderTest, LeapFebruaryIsNotCarriedIntoLaterCalls)
{
  // The order matters: the leap year must come first. If its 29 days stuck, the second call would
  // see one day too many and return 26 hours, 93600, instead of 7200.
  EFI_TIME  LeapStart = Time (2024, 2, 29, 23, 0, 0);
  EFI_TIME  LeapNow   = Time (2024, 3, 1, 1, 0, 0);
  EFI_TIME  Start     = Time (2026, 2, 28, 23, 0, 0);
  EFI_TIME  Now       = Time (2026, 3, 1, 1, 0, 0);
  ASSERT_EQ (ElapsedSeconds (&LeapStart, &LeapNow), 2U * 3600);
  EXPECT_EQ (ElapsedSeconds (&Start, &Now), 2U * 3600);
}

// BufferChars counts the terminator, so four digits need 5. An unpadded code needs room for the
// longest 32-bit number: 11 in decimal and 9 in hex.
struct FORMAT_CASE {
  const char      *Label;
  UINTN           Digits;
  BOOLEAN         Hex;
  UINTN           Value;
  UINTN           BufferChars;
  std::u16string  Expected;
};

// A number too long for its width keeps its leading digits: 123456 in four digits prints 1234.
// Values are first reduced to their low 32 bits, so 0x100000005 prints as 5 with padding and
// 0x123456789 as 23456789.
const FORMAT_CASE  mFormatCases[] = {
  { "ZeroPadded",          4,                     FALSE, 42,                 5,  u"0042" },
  { "ExactWidth",          4,                     FALSE, 9876,               5,  u"9876" },
  { "LongerNumberIsCut",   4,                     FALSE, 123456,             5,  u"1234" },
  { "HexUpperCase",        4,                     TRUE,  0xbeef,             5,  u"BEEF" },
  { "HexPadded",           6,                     TRUE,  0xabc,              7,  u"000ABC" },
  { "SixteenDigits",       16,                    FALSE, 7,                  17, u"0000000000000007" },
  { "LowThirtyTwoBits",    10,                    FALSE, 0x100000005ULL,     11, u"0000000005" },
  { "UnpaddedDecimal",     CONFIRM_CODE_UNPADDED, FALSE, 42,                 11, u"42" },
  { "UnpaddedDecimalMax",  CONFIRM_CODE_UNPADDED, FALSE, 0xFFFFFFFF,         11, u"4294967295" },
  { "UnpaddedHex",         CONFIRM_CODE_UNPADDED, TRUE,  0xDEADBEEF,         9,  u"DEADBEEF" },
  { "UnpaddedHexLowBits",  CONFIRM_CODE_UNPADDED, TRUE,  0x123456789ULL,     9,  u"23456789" },
};

class FormatConfirmationCodeTest : public ::testing::TestWithParam<FORMAT_CASE> {};

TEST_P (FormatConfirmationCodeTest, PrintsTheCode)
{
  const FORMAT_CASE  &Case = GetParam ();
  // The function is told of BufferChars elements, in bytes, while the buffer has one more. The
  // filler also exposes a missing terminator, since the text read back would then run on into 0x7F
  // characters.
  std::u16string     Buffer (Case.BufferChars + 1, u'\x7F');   // the last element is a sentinel

  FormatConfirmationCode (Case.Digits, Case.Hex, Buffer.data (), Case.BufferChars * sizeof (CHAR16), Case.Value);
  EXPECT_EQ (QzHost::Narrow (Buffer.c_str ()), QzHost::Narrow (Case.Expected));
  EXPECT_EQ (Buffer[Case.BufferChars], u'\x7F');
}

INSTANTIATE_TEST_SUITE_P (Cases, FormatConfirmationCodeTest, ::testing::ValuesIn (mFormatCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

// A given width passes through unchanged. The unpadded width becomes the digits of the largest
// 32-bit value: 10 for 4294967295 and 8 for FFFFFFFF.
TEST (CodeDigitCountTest, CapsTheUnpaddedCodeToAThirtyTwoBitNumber)
{
  EXPECT_EQ (CodeDigitCount (6, FALSE), 6U);
  EXPECT_EQ (CodeDigitCount (CONFIRM_CODE_UNPADDED, FALSE), 10U);
  EXPECT_EQ (CodeDigitCount (CONFIRM_CODE_UNPADDED, TRUE), 8U);
}

struct COUNT_CASE {
  const char      *Label;
  std::u16string  Text;
  std::u16string  Pattern;
  UINTN           Expected;
};

// NoOverlap shows that the search goes on behind a match: "aaaa" holds "aa" twice, not three
// times.
const COUNT_CASE  mCountCases[] = {
  { "NoLineFeed",       u"one line",            u"\n", 0 },
  { "TwoLineFeeds",     u"a\nb\nc",             u"\n", 2 },
  { "TrailingLineFeed", u"a\n",                 u"\n", 1 },
  { "OnlyLineFeeds",    u"\n\n\n",              u"\n", 3 },
  { "EmptyText",        u"",                    u"\n", 0 },
  { "NoOverlap",        u"aaaa",                u"aa", 2 },
  { "PatternTooLong",   u"ab",                  u"abc", 0 },
};

// WithCore already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class CountTextOccurrencesTest : public WithCore, public ::testing::WithParamInterface<COUNT_CASE> {};

TEST_P (CountTextOccurrencesTest, Counts)
{
  const COUNT_CASE  &Case  = GetParam ();
  TEXT_RECORD       *Text  = NewTextRecord (Case.Text.c_str ());
  ASSERT_NE (Text, nullptr);
  // Remembered before the count, to compare with the record afterwards.
  CONST CHAR16      *Start = Text->String;
  UINTN             Size   = Text->Size;

  EXPECT_EQ (CountTextOccurrences (Text, Case.Pattern.c_str ()), Case.Expected);
  // Counting works on a copy: the record itself does not move.
  EXPECT_EQ (Text->String, Start);
  EXPECT_EQ (Text->Size, Size);
  FreeTextRecord (Text);
}

INSTANTIATE_TEST_SUITE_P (Cases, CountTextOccurrencesTest, ::testing::ValuesIn (mCountCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST (FindTextInRecordTest, MovesToTheMatchAndRefusesAnUnterminatedText)
{
  const std::u16string  Text = u"line one\nline two";
  // Size is in bytes and includes the terminator: 18 characters here, so 36 bytes.
  TEXT_RECORD           Cursor = { Text.c_str (), (Text.size () + 1) * sizeof (CHAR16) };

  ASSERT_TRUE (FindTextInRecord (&Cursor, u"\n"));
  // The cursor stops on the line feed itself, at index 8, not behind it, and Size shrinks by the 8
  // characters passed, leaving 10. A caller looking for the next match has to step over this one
  // first.
  EXPECT_EQ (Cursor.String, Text.c_str () + 8);
  EXPECT_EQ (Cursor.Size, (Text.size () + 1 - 8) * sizeof (CHAR16));

  // A size that ends before the terminator: no search, the cursor stays.
  TEXT_RECORD  Short = { Text.c_str (), 4 * sizeof (CHAR16) };
  // The text does begin with "l", so the refusal comes from the missing terminator within the four
  // characters and not from a failed search.
  EXPECT_FALSE (FindTextInRecord (&Short, u"l"));
  EXPECT_EQ (Short.String, Text.c_str ());
  EXPECT_EQ (Short.Size, 4 * sizeof (CHAR16));
}

using CountDisplayLinesTest = WithCore;

TEST_F (CountDisplayLinesTest, CountsLineFeedsAndStopsAtNullOrTheCount)
{
  // The first text takes two display lines and the second one, which makes 3. The null pointer
  // ends the list even when the count says 4; the entry behind it would have added two more.
  const CHAR16  *Lines[] = { u"a\nb", u"c", nullptr, u"never\ncounted" };
  EXPECT_EQ (CountDisplayLines (Lines, 2), 3U);
  EXPECT_EQ (CountDisplayLines (Lines, 4), 3U);
  EXPECT_EQ (CountDisplayLines (Lines, 1), 2U);
}

// Paging over 20 display lines: six presses reach the end, a seventh changes nothing; back up
// the same way.
TEST (PageCodeDialogTest, TwentyLinesScrollToTheEndAndBack)
{
  UINTN          Top    = 0;
  EFI_STRING_ID  Footer = STR_MORE_INFO_PAGE_DOWN;
  for (UINTN Press = 1; Press <= 6; Press++) {
    EXPECT_TRUE (PageCodeDialog (20, TRUE, &Top, &Footer)) << "press " << Press;
    EXPECT_EQ (Top, Press);
    // Between the ends both directions are offered; the sixth press reaches the end and leaves
    // only page up.
    EXPECT_EQ (Footer, (Press < 6) ? STR_MORE_INFO_PAGE_UP_OR_DOWN : STR_MORE_INFO_PAGE_UP);
  }
  EXPECT_FALSE (PageCodeDialog (20, TRUE, &Top, &Footer));
  EXPECT_EQ (Top, 6U);
  for (UINTN Press = 1; Press <= 6; Press++) {
    EXPECT_TRUE (PageCodeDialog (20, FALSE, &Top, &Footer));
    EXPECT_EQ (Top, 6 - Press);
    EXPECT_EQ (Footer, (Press < 6) ? STR_MORE_INFO_PAGE_UP_OR_DOWN : STR_MORE_INFO_PAGE_DOWN);
  }
  // Top is unsigned, so a step up from 0 must be refused or it would wrap to a huge line number.
  EXPECT_FALSE (PageCodeDialog (20, FALSE, &Top, &Footer));
}

TEST (PageCodeDialogTest, FourteenLinesDoNotScroll)
{
  UINTN          Top    = 0;
  // Zero marks the footer as untouched, so the last check proves that a refused press does not
  // write it.
  EFI_STRING_ID  Footer = 0;
  EXPECT_FALSE (PageCodeDialog (14, TRUE, &Top, &Footer));
  EXPECT_FALSE (PageCodeDialog (14, FALSE, &Top, &Footer));
  EXPECT_EQ (Top, 0U);
  EXPECT_EQ (Footer, 0);
}

}  // namespace
