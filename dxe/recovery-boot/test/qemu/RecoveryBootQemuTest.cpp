// BootLocalRecovery inside stock OVMF: QzRecoveryBootListsDxe (the boot lists) and RecoveryBootDxe
// are loaded from the shell and QzRecoveryBootProbeApp calls it. A GPT disk on the q35 AHCI
// controller holds EFI\Microsoft\Boot\bootmgfw.efi (QzBootTargetApp, which reports its load
// options); a USB stick holds EFI\QZ\SystemRecovery\bootmgfw.efi, which must not start; the
// harness disk holds neither.
#include "QemuRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A GPT disk with one FAT partition at 1 MiB holding Loader at Path (directories made on the way).
std::string
MakeLoaderDisk (const fs::path &Image, const std::string &Dirs, const std::string &Path)
{
  fs::create_directories (Image.parent_path ());
  const std::string  Img = Image.string ();
  std::string  Command = "rm -f '" + Img + "' && truncate -s 16M '" + Img + "' && "
                         "sgdisk -o -n 1:2048:+12M -t 1:0700 -c 1:QZDATA '" + Img + "' >/dev/null && "
                         "mformat -i '" + Img + "'@@1M -T 24576 -h 64 -s 32 -v QZDATA :: >/dev/null";
  std::string  Made;
  for (size_t At = 0; At != std::string::npos;) {
    size_t  Next = Dirs.find ('/', At + 1);
    Made = Dirs.substr (0, Next);
    Command += " && mmd -i '" + Img + "'@@1M ::/" + Made;
    At = Next;
  }
  Command += " && mcopy -i '" + Img + "'@@1M '" + QZ_BOOT_TARGET_EFI + "' ::/" + Path;
  return (std::system (Command.c_str ()) == 0) ? Img : "";
}

TEST (RecoveryBootQemu, BootsTheInternalDisksLoaderWithRecoveryBcdAndNotTheSticks)
{
  ASSERT_TRUE (fs::exists (QZ_BOOT_TARGET_EFI)) << "QzBootTargetApp.efi not built: " << QZ_BOOT_TARGET_EFI;
  const fs::path     Disks = fs::path (QemuWorkRoot ()) / "disks";
  const std::string  Sata  = MakeLoaderDisk (Disks / "recovery-gpt.img", "EFI/Microsoft/Boot", "EFI/Microsoft/Boot/bootmgfw.efi");
  const std::string  Stick = MakeLoaderDisk (Disks / "recovery-stick.img", "EFI/QZ/SystemRecovery",
                                             "EFI/QZ/SystemRecovery/bootmgfw.efi");
  ASSERT_FALSE (Sata.empty () || Stick.empty ()) << "sgdisk, mformat or mcopy failed";

  QEMU_RUN_OPTIONS  Options;
  Options.Name        = "RecoveryBoot";
  Options.Images      = { "QzRecoveryBootListsDxe", "RecoveryBootDxe", "QzRecoveryBootProbeApp" };
  Options.SharedDisks = { Sata };
  Options.UsbDisks    = { Stick };
  // The stick's controller enumerates first and may take fs0: run from the harness disk.
  Options.Startup     = ShellScript ({ "for %a in fs0 fs1 fs2 fs3", "  if exist %a:\\QzRecoveryBootProbeApp.efi then",
                                       "    %a:", "  endif", "endfor", "load QzRecoveryBootListsDxe.efi", "load RecoveryBootDxe.efi",
                                       "QzRecoveryBootProbeApp.efi",
                                       "reset -s" });
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 1U);
  const QEMU_LOG  &Log = Result.Boots[0];

  auto  Lists    = Log.Find ("PROBE", "RecoveryBootLists.Written");
  ASSERT_EQ (Lists.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Lists[0]->Get ("status"), "Success");
  auto  Located  = Log.Find ("PROBE", "RecoveryBoot.Located");
  auto  Returned = Log.Find ("PROBE", "RecoveryBoot.Returned");
  ASSERT_EQ (Located.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Located[0]->Get ("status"), "Success");
  ASSERT_EQ (Returned.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Returned[0]->Get ("status"), "Load Error");

  // One loader started between the call and its return: the disk's, with " /RecoveryBCD".
  std::vector<const LOG_EVENT *>  Started;
  for (const LOG_EVENT *Entry : Log.Find ("PROBE", "BootTarget.Entry")) {
    if ((Entry->Line > Located[0]->Line) && (Entry->Line < Returned[0]->Line)) {
      Started.push_back (Entry);
    }
  }
  ASSERT_EQ (Started.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Started[0]->Get ("options"), "20002F005200650063006F0076006500720079004200430044000000");
  EXPECT_EQ (Started[0]->Get ("size"), "28");
}

}  // namespace
