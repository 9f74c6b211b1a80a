// BootSequenceDxe inside stock OVMF: the QEMU shim (question dispatcher, boot-device classes,
// platform feature 2 on, setting text, the sync trigger as a marker at ready-to-boot) and the
// driver as Driver0000 and Driver0001 on fresh variables, two boots: the first registers them,
// the second runs them and the test application.
#include "QemuRun.h"

#include <gtest/gtest.h>
#include <string>

namespace {

const std::string  mShimConfig =
  "# the platform services BootSequenceDxe calls\n"
  "install QuestionDispatch\n"
  "install BootDeviceClass\n"
  "install PlatformFeature on=2\n"
  "install SettingText\n"
  "at ready-to-boot marker 2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C0 label=BootOrderSync\n";

// Line index of the first event Name (optionally with Key=Value), or -1.
long
EventLine (const QEMU_LOG &Log, const std::string &Name, const std::string &Key = "", const std::string &Value = "")
{
  for (const LOG_EVENT &Event : Log.Events) {
    if ((Event.Name () == Name) && (Key.empty () || (Event.Get (Key) == Value))) {
      return (long)Event.Line;
    }
  }
  return -1;
}

TEST (BootSequenceQemuTest, DriverOptionOnFreshVariables)
{
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = "BootSequence";
  Options.Images  = { "QzShimDxe", "BootSequenceDxe", "BootSequenceQemuApp" };
  Options.Files   = { { mShimConfig, "QzShim.cfg" } };
  Options.Startup = ShellScript ({ "bcfg driver add 0 fs0:\\QzShimDxe.efi \"Qz shim\"",
                                   "bcfg driver add 1 fs0:\\BootSequenceDxe.efi \"BootSequenceDxe\"", "reset -s" });
  Options.SecondStartup = ShellScript ({ "fs0:\\BootSequenceQemuApp.efi", "reset -s" });
  Options.Script        = "wait Press ESC in 5 seconds\nsend \\r\n";
  Options.SecondScript  = "wait Press ESC in 5 seconds\nsend \\r\n";
  Options.TimeoutSeconds = 120;
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 2U) << Result.Describe ();
  const QEMU_LOG  &Log = Result.Boots[1];

  // Both questions registered, in order, then the class protocol's entry call.
  auto  Registered = Log.Find ("SHIM", "QuestionDispatch.RegisterQuestionHandler");
  ASSERT_EQ (Registered.size (), 2U) << Result.Describe ();
  EXPECT_EQ (Registered[0]->Get ("question"), "0x3106");
  EXPECT_EQ (Registered[1]->Get ("question"), "0x3107");
  EXPECT_EQ (Registered[1]->Get ("status"), "Success");
  auto  Initialize = Log.Find ("SHIM", "BootDeviceClass.Initialize");
  ASSERT_EQ (Initialize.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Initialize[0]->Get ("this"), "yes");
  EXPECT_LT (EventLine (Log, "QuestionDispatch.RegisterQuestionHandler"), EventLine (Log, "BootDeviceClass.Initialize"));

  // Feature 2 asked and on; the variable list is still refused (SMM is locked before Driver####).
  auto  Feature = Log.Find ("SHIM", "PlatformFeature.IsFeatureEnabled");
  ASSERT_EQ (Feature.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Feature[0]->Get ("feature"), "2");
  EXPECT_EQ (Feature[0]->Get ("enabled"), "yes");

  // The sync trigger comes at ready-to-boot, after the entry.
  long  Trigger = EventLine (Log, "Shim.Install", "name", "BootOrderSync");
  ASSERT_NE (Trigger, -1) << Result.Describe ();
  EXPECT_EQ (EventLine (Log, "Shim.Install", "point", "ready-to-boot"), Trigger);
  EXPECT_LT (EventLine (Log, "PlatformFeature.IsFeatureEnabled"), Trigger) << Result.Describe ();
  EXPECT_EQ (KitVerdict (Log, "BootSequence"), "") << Result.Describe ();
}

}  // namespace
