// The marker-line parser: events with their arguments, suites and the problems it reports.
#include "QemuLog.h"

#include <gtest/gtest.h>

namespace {

// Passes console text to ParseQemuLog and checks the QEMU_LOG that comes back. Well-formed input
// must leave Problems empty and show up as events or as suites with their checks, while a table of
// malformed marker lines must produce at least one problem. Sizes and pointers are mostly tested
// with ASSERT before an element is used, so a wrong parse ends the test there.
TEST (QemuLogTest, ParsesShimAndProbeEventsWithQuotedValues)
{
  QEMU_LOG  Log = ParseQemuLog (
    "BdsDxe: loading\n"
    "@@SHIM Shim.Start image=\"\\\\QzShimDxe.efi\" config=found smm-ready-to-lock=yes\n"
    "Shell> @@PROBE VarWriter.SetVariable name=QzQemuProbe status=Success text=\"a \\\"b\\\"\" empty=\"\"\n");
  // The streamed Problems[0] is evaluated only when the assertion fails, which is when that
  // element exists.
  ASSERT_TRUE (Log.Problems.empty ()) << Log.Problems[0];
  ASSERT_EQ (Log.Events.size (), 2U);
  EXPECT_EQ (Log.Events[0].Tag, "SHIM");
  EXPECT_EQ (Log.Events[0].Name (), "Shim.Start");
  // The log itself holds two backslashes inside the quotes (four in the C++ literal); the parser
  // decodes them to one.
  EXPECT_EQ (Log.Events[0].Get ("image"), "\\QzShimDxe.efi");
  EXPECT_EQ (Log.Events[0].Get ("smm-ready-to-lock"), "yes");
  // Lines count from 1 and ordinary text counts too: the BdsDxe line is 1, so this event is on 2.
  EXPECT_EQ (Log.Events[0].Line, 2U);
  EXPECT_EQ (Log.Events[1].Tag, "PROBE");
  EXPECT_EQ (Log.Events[1].Get ("text"), "a \"b\"");
  // Has tells a key with an empty value from an absent key.
  EXPECT_TRUE (Log.Events[1].Has ("empty"));
  EXPECT_EQ (Log.Events[1].Get ("empty"), "");
  EXPECT_FALSE (Log.Events[1].Has ("missing"));
  EXPECT_EQ (Log.Find ("SHIM", "Shim.Start").size (), 1U);
  // Find needs tag and name to agree; this name exists in the log, but under PROBE.
  EXPECT_TRUE (Log.Find ("SHIM", "VarWriter.SetVariable").empty ());
}

struct BAD_LINE_CASE {
  const char   *Label;
  std::string  Text;
};

// Cases that need context carry several lines. EndCountsDisagree, for example, has one PASS and
// one FAIL, but its end line claims pass=2 fail=0.
const BAD_LINE_CASE  mBadLineCases[] = {
  { "EventWithoutMember", "@@SHIM Shim key=1\n" },
  { "EventBadKey", "@@SHIM Shim.Start 1key=2\n" },
  { "EventKeyStartsWithDash", "@@SHIM Shim.Start -key=2\n" },
  { "EventUnclosedQuote", "@@SHIM Shim.Start a=\"open\n" },
  { "EventTextAfterQuote", "@@SHIM Shim.Start a=\"x\"y\n" },
  { "EventBareQuote", "@@SHIM Shim.Start a=x\"y\n" },
  { "EventBadQuoteEscape", "@@SHIM Shim.Start a=\"\\n\"\n" },
  { "TestOutsideSuite", "@@TEST Found PASS\n" },
  { "TestBadVerdict", "@@BEGIN S\n@@TEST Found OK\n@@END S pass=0 fail=0\n" },
  { "EndWithoutBegin", "@@END S pass=0 fail=0\n" },
  { "EndOfOtherSuite", "@@BEGIN S\n@@END T pass=0 fail=0\n" },
  { "EndCountsDisagree", "@@BEGIN S\n@@TEST A PASS\n@@TEST B FAIL x\n@@END S pass=2 fail=0\n" },
  { "EndWithoutCounts", "@@BEGIN S\n@@TEST A PASS\n@@END S\n" },
  { "SuiteNeverEnds", "@@BEGIN S\n@@TEST A PASS\n" },
  { "BeginInsideSuite", "@@BEGIN S\n@@BEGIN T\n@@END T pass=0 fail=0\n" },
};

class QemuLogProblemTest : public ::testing::TestWithParam<BAD_LINE_CASE> {};

TEST_P (QemuLogProblemTest, ReportsTheLine)
{
  QEMU_LOG  Log = ParseQemuLog (GetParam ().Text);
  ASSERT_FALSE (Log.Problems.empty ());
  // rfind with position 0 can match only at the start, so this is a prefix test. Just the first
  // problem is checked; one bad line may lead to more.
  EXPECT_EQ (Log.Problems[0].rfind ("line ", 0), 0U) << Log.Problems[0];
}

INSTANTIATE_TEST_SUITE_P (Lines, QemuLogProblemTest, ::testing::ValuesIn (mBadLineCases),
                          [](const auto &Info) { return std::string (Info.param.Label); });

TEST (QemuLogTest, GroupsChecksIntoSuites)
{
  QEMU_LOG  Log = ParseQemuLog (
    "@@BEGIN StandardGuids\n"
    "@@TEST LoadedImage PASS handles=12\n"
    "noise\n"
    "@@TEST BlockIo FAIL LocateHandleBuffer: Not Found\n"
    "@@END StandardGuids pass=1 fail=1\n"
    "@@BEGIN Images\n"
    "@@END Images pass=0 fail=0\n");
  ASSERT_TRUE (Log.Problems.empty ()) << Log.Problems[0];
  ASSERT_EQ (Log.Suites.size (), 2U);
  const KIT_SUITE  *Suite = Log.Suite ("StandardGuids");
  ASSERT_NE (Suite, nullptr);
  EXPECT_TRUE (Suite->Ended);
  ASSERT_EQ (Suite->Tests.size (), 2U);
  EXPECT_TRUE (Suite->Tests[0].Passed);
  EXPECT_EQ (Suite->Tests[0].Detail, "handles=12");
  EXPECT_FALSE (Suite->Tests[1].Passed);
  EXPECT_EQ (Suite->Tests[1].Detail, "LocateHandleBuffer: Not Found");
  EXPECT_EQ (Log.Suite ("Images")->Tests.size (), 0U);
  EXPECT_EQ (Log.Suite ("Other"), nullptr);
  // FindLine gives an index from 0, unlike the event's Line: "noise" is the third line, so 2. A
  // search from index 3 begins after it and gives -1.
  EXPECT_EQ (Log.FindLine ("noise"), 2);
  EXPECT_EQ (Log.FindLine ("noise", 3), -1);
}

TEST (QemuLogTest, IgnoresTextThatOnlyLooksLikeAMarker)
{
  // Three near misses: @@ inside a word, a longer word that begins like the SHIM tag, and @@ with
  // no tag. They must be passed over without being reported as problems either.
  QEMU_LOG  Log = ParseQemuLog ("email@@example\n@@SHIMMY x\n@@ @@\n");
  EXPECT_TRUE (Log.Problems.empty ());
  EXPECT_TRUE (Log.Events.empty ());
}

}  // namespace
