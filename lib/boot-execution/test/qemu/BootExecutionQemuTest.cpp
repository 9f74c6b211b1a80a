// BootLoadOption inside stock OVMF: QzBootLauncherApp, built with RecoveryAgentDxe's build of the
// boot-execution library, boots three load options from the shell; the disk's
// \EFI\BOOT\BOOTX64.EFI is QzBootTargetApp, which reports what it received.
#include "QemuRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string
ReadBinary (const std::string &Path)
{
  std::ifstream       In (Path, std::ios::binary);
  std::ostringstream  Out;
  Out << In.rdbuf ();
  return Out.str ();
}

// The launcher's session token, bytes 0xA0.. 0xBF, in the target's hex form.
std::string
TokenHex ()
{
  std::string  Hex;
  char         Byte[4];
  for (int Index = 0; Index < 32; Index++) {
    std::snprintf (Byte, sizeof (Byte), "%02X", 0xA0 + Index);
    Hex += Byte;
  }
  return Hex;
}

TEST (BootExecutionQemu, BootLoadOptionStartsTheBootFileWithWhatItWasGiven)
{
  const std::string  Target = ReadBinary (QZ_BOOT_TARGET_EFI);
  ASSERT_GT (Target.size (), 512U) << "QzBootTargetApp.efi not built: " << QZ_BOOT_TARGET_EFI;

  QEMU_RUN_OPTIONS  Options;
  Options.Name    = "BootExecution";
  Options.Images  = { "QzBootLauncherApp" };
  Options.Files   = { { Target, "EFI/BOOT/BOOTX64.EFI" } };
  Options.Startup = ShellScript ({ "fs0:\\QzBootLauncherApp.efi", "reset -s" });
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 1U);
  const QEMU_LOG  &Log = Result.Boots[0];
  EXPECT_EQ (KitVerdict (Log, "BootExecution"), "") << Result.Describe ();

  // The firmware's own boot of the disk at POST starts the target first, without load options.
  const KIT_SUITE  *Suite = Log.Suite ("BootExecution");
  ASSERT_NE (Suite, nullptr) << Result.Describe ();
  auto  Boots = Log.Find ("PROBE", "Launcher.Boot");
  std::vector<const LOG_EVENT *>  Entries;
  for (const LOG_EVENT *Entry : Log.Find ("PROBE", "BootTarget.Entry")) {
    if (Entry->Line > Suite->BeginLine) {
      Entries.push_back (Entry);
    }
  }
  ASSERT_EQ (Boots.size (), 3U) << Result.Describe ();
  ASSERT_EQ (Entries.size (), 2U) << "the missing file starts nothing\n" << Result.Describe ();
  EXPECT_EQ (Boots[0]->Get ("case"), "Removable");
  EXPECT_EQ (Boots[1]->Get ("case"), "FullPath");

  // 1: found by the removable-media search, not at a path the option names: the tag 0x0F11
  // arrives alone, the session token stays with the firmware.
  EXPECT_LT (Boots[0]->Line, Entries[0]->Line);
  EXPECT_LT (Entries[0]->Line, Boots[1]->Line);
  EXPECT_EQ (Entries[0]->Get ("options"), "110F");
  EXPECT_EQ (Entries[0]->Get ("size"), "2");
  EXPECT_EQ (Entries[0]->Get ("boot-current"), Boots[0]->Get ("number"));
  EXPECT_EQ (Entries[0]->Get ("parent"), "null");

  // 2: the file at the option's own whole path; the tag 0x0F11 brings the session token.
  EXPECT_LT (Boots[1]->Line, Entries[1]->Line);
  EXPECT_LT (Entries[1]->Line, Boots[2]->Line);
  EXPECT_EQ (Entries[1]->Get ("options"), "110F" + TokenHex ());
  EXPECT_EQ (Entries[1]->Get ("size"), "34");
  EXPECT_EQ (Entries[1]->Get ("boot-current"), Boots[1]->Get ("number"));
}

}  // namespace
