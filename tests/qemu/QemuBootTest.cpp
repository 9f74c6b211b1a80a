// Boots of stock OVMF through tools/qemu-run: the shell runs startup.nsh and the run ends by
// itself; scripted keys reach the shell.
#include "QemuRun.h"

#include <gtest/gtest.h>

namespace {

TEST (QemuHarnessTest, ShellRunsStartupScriptAndTypedKeys)
{
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = "ShellRunsStartupScriptAndTypedKeys";
  // startup.nsh leaves the shell at its prompt; the typed lines finish the run.
  Options.Startup = ShellScript ({ "echo qz-startup-ran" });
  Options.Script  = "wait Press ESC in 5 seconds\n"
                    "send \\r\n"
                    "wait qz-startup-ran\n"
                    "wait Shell> \n"
                    "send echo qz-typed-line\\r\n"
                    "wait Shell> \n"
                    "send reset -s\\r\n";
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 1U) << Result.Describe ();
  const QEMU_LOG  &Log = Result.Boots[0];
  EXPECT_NE (Log.FindLine ("qz-startup-ran"), -1) << Result.Describe ();
  // The output line of the typed command, not its echo after the prompt.
  bool  Echoed = false;
  for (const std::string &Line : Log.Lines) {
    Echoed = Echoed || (Line == "qz-typed-line");
  }
  EXPECT_TRUE (Echoed) << Result.Describe ();
  EXPECT_EQ (Result.BootText[0].find ('\r'), std::string::npos);
  EXPECT_EQ (Result.BootText[0].find ('\x1b'), std::string::npos);
}

}  // namespace
