// The firmware's own form browser as a form set's owner sees it (QzBrowserProbeApp): what it
// extracts and routes, the order of the callbacks and their values, what BrowserCallback and the
// block conversions take. The host's browser stand-in (platform/host/dxe/HiiConfig.cpp) sends
// the same; this run is where that behaviour was seen.
#include "QemuRun.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Callback actions as the log writes them (EFI_BROWSER_ACTION values).
std::string
Step (const LOG_EVENT &Event)
{
  static const char *const  Actions[] = { "changing", "changed", "retrieve", "form-open", "form-close", "submitted" };
  if (Event.Member == "Callback") {
    size_t  Action = std::stoul (Event.Get ("action"));
    return std::string (Action < 6 ? Actions[Action] : "other") + " " + Event.Get ("question");
  }
  if ((Event.Member == "Extract") || (Event.Member == "Route")) {
    return Event.Member + " " + Event.Get ("elements");
  }
  return Event.Member;
}

TEST (QemuBrowserTest, BrowserExtractsRoutesAndCallsBackAsTheHostModelDoes)
{
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = "BrowserProbe";
  Options.Images  = { "QzBrowserProbeApp" };
  Options.Startup = ShellScript ({ "fs0:\\QzBrowserProbeApp.efi", "reset -s" });
  // Enter on the action question, then the one-of's popup: down to "Choice C", Enter.
  Options.Script = "wait Press ESC in 5 seconds\nsend \\r\nwait Probe action\nsend \\r\n"
                   "wait Browser.HiiLib\nsend \\e[B\nsend \\r\nwait Choice C\nsend \\e[B\nsend \\r\n";
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 1U) << Result.Describe ();
  const QEMU_LOG  &Log = Result.Boots[0];

  std::vector<std::string>  Steps;
  for (const LOG_EVENT &Event : Log.Events) {
    if ((Event.Tag == "PROBE") && (Event.Source == "Browser") && (Event.Member == "Extract" || Event.Member == "Route" ||
                                                                   Event.Member == "Callback")) {
      Steps.push_back (Step (Event));
    }
  }
  const std::string  Route = "Route &OFFSET=0000&WIDTH=0001&VALUE=03&OFFSET=0001&WIDTH=0001&VALUE=08"
                             "&OFFSET=0004&WIDTH=0004&VALUE=04030201&OFFSET=0008&WIDTH=0008&VALUE=0000006300620061";
  EXPECT_EQ (Steps, (std::vector<std::string> {
    // A callback question without storage is retrieved before the store is read; the store is
    // read once, as one block over its whole size.
    "retrieve 0x500", "Extract &OFFSET=0&WIDTH=0010",
    "form-open 0x500", "form-open 0x501", "form-open 0x503", "form-open 0x504",
    "retrieve 0x500", "retrieve 0x501", "retrieve 0x503", "retrieve 0x504",
    "changing 0x500", "changed 0x500",
    // The one-of's CHANGED answers FORM_SUBMIT_EXIT: one block per question, SUBMITTED to the
    // questions with storage, then FORM_CLOSE to all.
    "changing 0x501", "changed 0x501", Route,
    "submitted 0x501", "submitted 0x503", "submitted 0x504",
    "form-close 0x500", "form-close 0x501", "form-close 0x503", "form-close 0x504" })) << Result.Describe ();

  // FORM_OPEN carries no value yet; RETRIEVE the current ones: the ordered list as a buffer, the
  // string as the id of a string holding its text.
  auto  Callbacks = Log.Find ("PROBE", "Browser.Callback");
  ASSERT_GE (Callbacks.size (), 10U);
  EXPECT_EQ (Callbacks[2]->Get ("value"), "0x0");
  EXPECT_EQ (Callbacks[3]->Get ("buffer"), "0x0");
  EXPECT_EQ (Callbacks[4]->Get ("string"), "");
  EXPECT_EQ (Callbacks[6]->Get ("value"), "0x2");
  EXPECT_EQ (Callbacks[7]->Get ("type"), "11");
  EXPECT_EQ (Callbacks[7]->Get ("buffer"), "0x4030201");
  EXPECT_EQ (Callbacks[8]->Get ("type"), "7");
  EXPECT_EQ (Callbacks[8]->Get ("string"), "abc");

  // BrowserCallback: a NULL buffer is refused even for the size query; the copy comes as bare
  // per-question elements; a bare element list is taken.
  auto  Before = Log.Find ("PROBE", "Browser.RetrieveBefore");
  ASSERT_EQ (Before.size (), 1U);
  EXPECT_EQ (Before[0]->Get ("null-query"), "Invalid Parameter");
  EXPECT_EQ (Before[0]->Get ("query"), "Buffer Too Small");
  EXPECT_EQ (Before[0]->Get ("header"), "no");
  EXPECT_EQ (Before[0]->Get ("text"), "OFFSET=0000&WIDTH=0001&VALUE=02&OFFSET=0001&WIDTH=0001&VALUE=05"
                                      "&OFFSET=0004&WIDTH=0004&VALUE=04030201&OFFSET=0008&WIDTH=0008&VALUE=0000006300620061");
  auto  Set = Log.Find ("PROBE", "Browser.SetBrowserData");
  ASSERT_EQ (Set.size (), 1U);
  EXPECT_EQ (Set[0]->Get ("bare"), "Success");
  auto  After = Log.Find ("PROBE", "Browser.RetrieveAfter");
  ASSERT_EQ (After.size (), 1U);
  EXPECT_NE (After[0]->Get ("text").find ("OFFSET=0001&WIDTH=0001&VALUE=07"), std::string::npos);

  // The block conversions want a <ConfigHdr>.
  for (const char *Name : { "Browser.BlockToConfig", "Browser.ConfigToBlock" }) {
    auto  Conversions = Log.Find ("PROBE", Name);
    ASSERT_EQ (Conversions.size (), 3U) << Name;
    EXPECT_EQ (Conversions[0]->Get ("status"), "Invalid Parameter") << Name;
    EXPECT_EQ (Conversions[1]->Get ("status"), "Invalid Parameter") << Name;
    EXPECT_EQ (Conversions[2]->Get ("status"), "Success") << Name;
  }
  // The HII library's helpers work over it, and SendForm reports no request.
  auto  Lib = Log.Find ("PROBE", "Browser.HiiLib");
  ASSERT_EQ (Lib.size (), 1U);
  EXPECT_EQ (Lib[0]->Get ("get"), "yes");
  EXPECT_EQ (Lib[0]->Get ("byte1"), "0x7");
  EXPECT_EQ (Lib[0]->Get ("set"), "yes");
  auto  Sent = Log.Find ("PROBE", "Browser.SendForm");
  ASSERT_EQ (Sent.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Sent[0]->Get ("status"), "Success");
  EXPECT_EQ (Sent[0]->Get ("request"), "0");
  EXPECT_EQ (Sent[0]->Get ("byte0"), "0x3");
  EXPECT_EQ (Sent[0]->Get ("byte1"), "0x8");
}

}  // namespace
