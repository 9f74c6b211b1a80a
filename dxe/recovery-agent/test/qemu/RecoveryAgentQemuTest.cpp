// RecoveryAgentDxe inside stock OVMF: the shell loads the shim (popup, random bytes, SMM
// communication with the OS-recovery handler, the token-ready marker and the platform's PCDs),
// NoticeUiDxe and the driver, then runs RecoveryAgentQemuApp. Boot 1: a boot-failure request
// whose code the host types wrong, one with the feature off, and one whose code it reads off the
// console and types back, which runs the recovery: without provisioning it fails, shows the
// failure screen (the host presses Enter) and cold-resets. Boot 2: a user request
// whose source dialog the host leaves with Esc, which warm-resets.
#include "QemuRun.h"
#include "RecoveryQemuShim.h"

#include <gtest/gtest.h>
#include <string>

namespace {

const std::string  &mShimConfig = kRecoveryShimConfig;

const std::string  mCodeLine = "^\\| ([0-9]{4})$";

std::vector<std::string> Commands (const QEMU_LOG &Log)
{
  std::vector<std::string>  Out;
  for (const auto *Line : Log.Find ("SHIM", "SmmHandler.OsRecovery")) {
    Out.push_back (Line->Get ("command") + "/" + Line->Get ("value") + "/" + Line->Get ("status"));
  }
  return Out;
}

TEST (RecoveryAgentQemuTest, StartRecoveryGatedByTheCodeAndTheHandler)
{
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = "RecoveryAgentStart";
  Options.Images  = { "QzShimDxe", "NoticeUiDxe", "RecoveryAgentDxe", "RecoveryAgentQemuApp" };
  Options.Files   = { { mShimConfig, "QzShim.cfg" } };
  Options.Startup = ShellScript ({ "load fs0:\\QzShimDxe.efi", "load fs0:\\NoticeUiDxe.efi",
                                   "load fs0:\\RecoveryAgentDxe.efi", "fs0:\\RecoveryAgentQemuApp.efi", "reset -s" });
  Options.SecondStartup = ShellScript ({ "load fs0:\\QzShimDxe.efi", "load fs0:\\NoticeUiDxe.efi",
                                         "load fs0:\\RecoveryAgentDxe.efi", "fs0:\\RecoveryAgentQemuApp.efi cancel",
                                         "reset -s" });
  Options.Script  = "wait Press ESC in 5 seconds\n"
                    "send \\r\n"
                    "wait To reinstall the operating system, enter the 4-digit code\n"
                    "match " + mCodeLine + "\n"
                    "send 0000\\r\n"
                    "wait BootFailure.FeatureOff\n"
                    "wait To reinstall the operating system, enter the 4-digit code\n"
                    "match " + mCodeLine + "\n"
                    "send $1\\r\n"
                    "wait Execution Status:\n"
                    "send \\r\n";
  Options.SecondScript = "wait Press ESC in 5 seconds\n"
                         "send \\r\n"
                         "wait Please make a selection:\n"
                         "send \\e\n";
  Options.TimeoutSeconds = 120;
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 2U) << Result.Describe ();

  const QEMU_LOG  &First = Result.Boots[0];
  EXPECT_EQ (KitVerdict (First, "RecoveryAgent"), "") << Result.Describe ();
  // The token at entry, then only the right code's start message: the wrong code and the
  // feature switched off sent nothing.
  EXPECT_EQ (Commands (First), (std::vector<std::string>{ "4/0/Success", "5/1/Success", "6/1/Success", "8/1/Success" }))
    << Result.Describe ();
  auto  Tokens = First.Find ("SHIM", "SmmHandler.OsRecovery");
  ASSERT_EQ (Tokens.size (), 4U);
  EXPECT_EQ (Tokens[0]->Get ("token0"), "0xA0");   // the token the handler issued
  for (size_t Index = 1; Index < Tokens.size (); Index++) {
    EXPECT_EQ (Tokens[Index]->Get ("token0"), "0x0");    // the application gave none
  }
  EXPECT_NE (First.FindLine ("RunRecovery: type 1, source 4"), -1) << Result.Describe ();
  EXPECT_NE (First.FindLine ("Execution Status:"), -1) << Result.Describe ();

  const QEMU_LOG  &Second = Result.Boots[1];
  EXPECT_EQ (KitVerdict (Second, "RecoveryAgentCancel"), "") << Result.Describe ();
  EXPECT_EQ (Commands (Second), (std::vector<std::string>{ "4/0/Success", "5/0/Success" })) << Result.Describe ();
  auto  Boxes = Second.Find ("SHIM", "Popup.ShowMessageBox");
  ASSERT_EQ (Boxes.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Boxes[0]->Get ("buttons"), "3");
  EXPECT_EQ (Second.FindLine ("RunRecovery:"), -1) << Result.Describe ();
}

}  // namespace
