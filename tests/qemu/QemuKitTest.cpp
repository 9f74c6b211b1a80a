// The in-firmware test kit against stock OVMF: QzStandardGuidsApp finds every standard GUID of
// platform/uefi where OVMF installs it and calls members of what it finds. A host check keeps
// the application's table complete: each GUID defined in platform/uefi has a row.
#include "QemuRun.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char  *const  mStandardGuidsSource = "/platform/qemu/apps/StandardGuids.cpp";

// A second disk: GPT with one EFI system partition (type EF00) at LBA 2048, FAT inside.
std::string
MakeGptDisk (const fs::path &Image)
{
  fs::create_directories (Image.parent_path ());
  const std::string  Path    = Image.string ();
  const std::string  Command = "rm -f '" + Path + "' && truncate -s 8M '" + Path + "' && "
                               "sgdisk -o -n 1:2048:+6M -t 1:EF00 -c 1:QZESP '" + Path + "' >/dev/null && "
                               "mformat -i '" + Path + "'@@1M -T 12288 -h 64 -s 32 -v QZESP ::";
  return (std::system (Command.c_str ()) == 0) ? Path : "";
}

TEST (QemuKitTest, StandardGuidsAreFoundInOvmf)
{
  const std::string  GptDisk = MakeGptDisk (fs::path (QemuWorkRoot ()) / "disks" / "gpt-esp.img");
  ASSERT_FALSE (GptDisk.empty ()) << "sgdisk or mformat failed";
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = "StandardGuids";
  Options.SharedDisks = { GptDisk };
  Options.Images  = { "QzStandardGuidsApp" };
  Options.Vga     = true;
  Options.Devices = { "qemu-xhci", "usb-kbd" };
  Options.Startup = ShellScript ({ "fs0:\\QzStandardGuidsApp.efi vga usb esp", "reset -s" });
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 1U);
  EXPECT_EQ (KitVerdict (Result.Boots[0], "StandardGuids"), "") << Result.Describe ();
  // The rows that need a display and USB were checked, not skipped.
  const KIT_SUITE  *Suite = Result.Boots[0].Suite ("StandardGuids");
  ASSERT_NE (Suite, nullptr);
  std::set<std::string>  Names;
  for (const KIT_TEST &Test : Suite->Tests) {
    Names.insert (Test.Name);
  }
  for (const char *Name : { "Found.GraphicsOutput", "GraphicsOutput.CurrentMode", "Found.UsbIo", "UsbIo.DeviceDescriptor",
                            "Found.PartTypeSystemPart", "PartTypeSystemPart.GptPartition", "BlockIo.ReadBlocks",
                            "HobList.Handoff", "GlobalVariable.BootOrder" }) {
    EXPECT_EQ (Names.count (Name), 1U) << Name;
  }
}

std::string
ReadText (const fs::path &Path)
{
  std::ifstream      File (Path);
  std::stringstream  Text;
  Text << File.rdbuf ();
  return Text.str ();
}

TEST (QemuKitTest, EveryGuidOfPlatformUefiHasARow)
{
  const fs::path  Root     = QemuSourceRoot ();
  const std::string  Table = ReadText (Root.string () + mStandardGuidsSource);
  ASSERT_FALSE (Table.empty ());
  const std::regex  Definition (R"(inline\s+constexpr\s+EFI_GUID\s+(g\w+)\s*=)");
  std::set<std::string>  Defined;
  for (const fs::directory_entry &Entry : fs::recursive_directory_iterator (Root / "platform" / "uefi")) {
    if (!Entry.is_regular_file () || (Entry.path ().extension () != ".h")) {
      continue;
    }
    const std::string  Text = ReadText (Entry.path ());
    for (std::sregex_iterator It (Text.begin (), Text.end (), Definition), End; It != End; ++It) {
      Defined.insert ((*It)[1].str ());
    }
  }
  ASSERT_GT (Defined.size (), 20U);
  for (const std::string &Name : Defined) {
    EXPECT_NE (Table.find ("&" + Name + ","), std::string::npos)
      << Name << " is defined in platform/uefi but has no row in " << mStandardGuidsSource
      << ": add one saying where OVMF installs it (or why it does not)";
  }
}

}  // namespace
