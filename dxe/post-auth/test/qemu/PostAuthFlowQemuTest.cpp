// PostAuthDxe's power-on members inside stock OVMF: the shell loads the shim (popup, layouts and
// a credential store with a power-on user and a pending one), NoticeUiDxe and PostAuthDxe, then
// runs PostAuthFlowApp. The serial script picks the user in the selection box, types the right
// password, accepts the pending password with F1, and then answers wrong, wrong, Esc, wrong: the
// system locks and the run ends by its time-out.
#include "QemuRun.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The test's own power-on password; the shim never logs it, nor does the driver.
const std::string  mPassword = "Qz7PowerOn";
const std::string  mShimConfig =
  "# the services PostAuthDxe and NoticeUiDxe call, and the platform's PCDs\n"
  "install Popup\n"
  "install UiSession\n"
  "install AudioAlert\n"
  "install CryptoService\n"
  "install KeyboardLayoutList\n"
  "install KeyboardLayoutSelect\n"
  "install CredentialStore user=PowerOnPW:" + mPassword + " user=PendingPowerOnPW:\n"
  "pcd 315 bool 0 name=PcdFastBootUsbConnected\n"
  "pcd 316 bool 0 name=PcdFactoryModeEnable\n"
  "pcd 345 bool 0 name=PcdFingerprintCaptureActive\n"
  "pcd-ex BA97826D-C092-440B-B3CD-8848EF0BE47F 1 bool 0 name=PcdDialogActive\n";

TEST (PostAuthFlowQemuTest, RightPasswordPendingF1AndTheLockAfterThreeWrongEntries)
{
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = "PostAuthFlow";
  Options.Images  = { "QzShimDxe", "NoticeUiDxe", "PostAuthDxe", "PostAuthFlowApp" };
  Options.Files   = { { mShimConfig, "QzShim.cfg" } };
  Options.Startup = ShellScript ({ "load fs0:\\QzShimDxe.efi", "load fs0:\\NoticeUiDxe.efi", "load fs0:\\PostAuthDxe.efi",
                                   "fs0:\\PostAuthFlowApp.efi", "reset -s" });
  Options.Script  = "wait Press ESC in 5 seconds\n"
                    "send \\r\n"
                    // The first authentication: the box lists both users; Enter takes PowerOnPW.
                    "wait | Select a user\n"
                    "send \\r\n"
                    "wait += POST Power-On Password\n"
                    "send " + mPassword + "\\r\n"
                    "wait Press F1 = Accept\n"
                    "send \\e[M\n"
                    "wait @@END PostAuthFlow\n"
                    // The second: two wrong entries, Esc back to the list, one more wrong entry.
                    "wait | Select a user\n"
                    "send \\r\n"
                    "wait += POST Power-On Password\n"
                    "send wrong1\\r\n"
                    "wait += POST Power-On Password\n"
                    "send wrong2\\r\n"
                    "wait += POST Power-On Password\n"
                    "send \\e\n"
                    "wait | Select a user\n"
                    "send \\r\n"
                    "wait += POST Power-On Password\n"
                    "send wrong3\\r\n"
                    "wait | System Locked\n";
  Options.TimeoutSeconds = 45;
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  // The locked system never returns to the shell: the run ends by its time-out.
  ASSERT_EQ (Result.Status, 124) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 1U);
  const QEMU_LOG  &Log = Result.Boots[0];
  EXPECT_EQ (KitVerdict (Log, "PostAuthFlow"), "") << Result.Describe ();

  auto  Commits = Log.Find ("SHIM", "CredentialStore.CommitPendingUser");
  ASSERT_EQ (Commits.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Commits[0]->Get ("name"), "PowerOnPW");
  EXPECT_EQ (Commits[0]->Get ("status"), "Success");
  EXPECT_TRUE (Log.Find ("SHIM", "CredentialStore.DeleteUser").empty ());

  // One accepted entry, then three rejected ones (Esc does not reach the store).
  auto  Verified = Log.Find ("SHIM", "CredentialStore.VerifyCredential");
  ASSERT_EQ (Verified.size (), 4U) << Result.Describe ();
  EXPECT_EQ (Verified[0]->Get ("accepted"), "yes");
  EXPECT_EQ (Verified[0]->Get ("bytes"), std::to_string (2 * mPassword.size ()));
  for (size_t Index = 1; Index < Verified.size (); Index++) {
    EXPECT_EQ (Verified[Index]->Get ("accepted"), "no");
  }
  long  Locked = Log.FindLine ("+= Authentication Failed");
  ASSERT_NE (Locked, -1) << Result.Describe ();
  EXPECT_NE (Log.FindLine ("| Press the power button to restart the system", (size_t)Locked), -1);
  // The typed texts never reach the console or the log.
  EXPECT_EQ (Log.FindLine (mPassword), -1);
  for (const char *Wrong : { "wrong1", "wrong2", "wrong3" }) {
    EXPECT_EQ (Log.FindLine (Wrong), -1) << Wrong;
  }
}

}  // namespace
