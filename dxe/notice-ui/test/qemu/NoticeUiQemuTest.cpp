// NoticeUiDxe inside stock OVMF: the shell loads the shim (popup, audio alert and the platform's
// PCDs) and the driver, then runs NoticeUiQemuApp, whose dialogs the shim's popup draws on the
// serial console; the serial script answers the notice with Enter, types back the random code
// it reads off the console, and types a wrong code for the given one.
#include "QemuRun.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace {

const std::string  mShimConfig =
  "# the services NoticeUiDxe calls, and the platform's PCDs it reads and writes\n"
  "install Popup\n"
  "install AudioAlert\n"
  "install CryptoService\n"
  "pcd 315 bool 0 name=PcdFastBootUsbConnected\n"
  "pcd 316 bool 0 name=PcdFactoryModeEnable\n"
  "pcd-ex BA97826D-C092-440B-B3CD-8848EF0BE47F 1 bool 0 name=PcdDialogActive\n";

// The code a drawn code dialog shows: the prompt's fourth line ("| 1234").
const std::string  mCodeLine = "^\\| ([0-9]{4})$";

TEST (NoticeUiQemuTest, NoticeAndCodesTypedOnTheSerialConsole)
{
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = "NoticeUiDialogs";
  Options.Images  = { "QzShimDxe", "NoticeUiDxe", "NoticeUiQemuApp" };
  Options.Files   = { { mShimConfig, "QzShim.cfg" } };
  Options.Startup = ShellScript ({ "load fs0:\\QzShimDxe.efi", "load fs0:\\NoticeUiDxe.efi",
                                   "fs0:\\NoticeUiQemuApp.efi", "reset -s" });
  Options.Script  = "wait Press ESC in 5 seconds\n"
                    "send \\r\n"
                    "wait NoticeUi QEMU notice: press Enter to go on.\n"
                    "wait Seconds Remaining:\n"
                    "send \\r\n"
                    "wait NoticeUi QEMU random code: type the code shown.\n"
                    "match " + mCodeLine + "\n"
                    "send $1\\r\n"
                    "wait NoticeUi QEMU given code: the host types a wrong one.\n"
                    "wait | 4711\n"
                    "send 4712\\r\n";
  Options.TimeoutSeconds = 120;
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 1U);
  const QEMU_LOG  &Log = Result.Boots[0];
  EXPECT_EQ (KitVerdict (Log, "NoticeUi"), "") << Result.Describe ();

  // The notice counted down in its window: "Seconds Remaining:  120" first.
  auto  Windows = Log.Find ("SHIM", "Popup.ShowWindow");
  ASSERT_GE (Windows.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Windows[0]->Get ("title"), "Qz Notice");
  EXPECT_EQ (Windows[0]->Get ("lines"), "3");
  EXPECT_NE (Log.FindLine ("| Seconds Remaining:  120"), -1) << Result.Describe ();

  // Both code dialogs were drawn with the code and the typed text in their prompt area.
  auto  Dialogs = Log.Find ("SHIM", "Popup.ShowCodeDialog");
  ASSERT_GE (Dialogs.size (), 2U) << Result.Describe ();
  EXPECT_EQ (Dialogs[0]->Get ("title"), "Qz Random Code");
  EXPECT_EQ (Dialogs[0]->Get ("prompt-lines"), "8");
  EXPECT_EQ (Dialogs[0]->Get ("visible"), "14");
  EXPECT_EQ (Dialogs.back ()->Get ("title"), "Qz Given Code");
  // The random code's bytes were drawn without a context of the driver's.
  auto  Draws = Log.Find ("SHIM", "CryptoService.GetRandomBytes");
  ASSERT_EQ (Draws.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Draws[0]->Get ("context"), "null");

  // The dialog flag went up and down around each dialog, through the PI PCD protocol.
  size_t  Up = 0, Down = 0;
  for (const auto *Set : Log.Find ("SHIM", "PiPcd.SetBool")) {
    EXPECT_EQ (Set->Get ("route"), "store");
    (Set->Get ("value") == "0x1" ? Up : Down)++;
  }
  EXPECT_EQ (Up, 3U) << Result.Describe ();
  EXPECT_EQ (Down, 3U) << Result.Describe ();
}

}  // namespace
