// BootSequenceDxe inside stock OVMF: the QEMU shim (question dispatcher, boot-device classes,
// platform feature 2 on, setting text, the sync trigger as a marker at ready-to-boot) and the
// driver as Driver0000 and Driver0001 on fresh variables, two boots: the first registers them,
// the second runs them and the test application.
//
// The repair in two boots on one vars file and disk: shell `load` in boot 1 (the shim installs the
// sync trigger at its entry, so the repair runs inside the driver's entry), then the driver as
// Driver#### in boot 2; the shim's class protocol has one "HDD:SATA" node on the test disk's
// AHCI controller. dmpstore shows what each boot left; the shim's SMM communication and its
// disk-map handler show what is sent to SMM.
#include "QemuRun.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

const std::string  mVendorGuid = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351";

// The bytes of variable Name as dmpstore showed them after line From; empty when not shown.
std::vector<uint8_t>
DumpedBytes (const QEMU_LOG &Log, const std::string &Name, size_t From = 0)
{
  std::vector<uint8_t>  Bytes;
  long                  Header = Log.FindLine (":" + Name + "' DataSize = 0x", From);
  if (Header < 0) {
    return Bytes;
  }
  size_t  Size = std::stoul (Log.Lines[(size_t)Header].substr (Log.Lines[(size_t)Header].rfind ("0x")), nullptr, 16);
  for (size_t Index = (size_t)Header + 1; (Index < Log.Lines.size ()) && (Bytes.size () < Size); Index++) {
    const std::string  &Line = Log.Lines[Index];
    size_t             Colon = Line.find (": ");
    if ((Colon == std::string::npos) || (Colon < 8)) {
      break;
    }
    std::string  Hex = Line.substr (Colon + 2, Line.find ('*') == std::string::npos ? std::string::npos : Line.find ('*') - Colon - 2);
    for (size_t At = 0; At + 1 < Hex.size () && Bytes.size () < Size; At++) {
      if (std::isxdigit ((unsigned char)Hex[At]) && std::isxdigit ((unsigned char)Hex[At + 1])) {
        Bytes.push_back ((uint8_t)std::stoul (Hex.substr (At, 2), nullptr, 16));
        At++;
      }
    }
  }
  return Bytes;
}

// A UCS-2 variable's text (without its NUL) from its dumped bytes.
std::string
DumpedText (const std::vector<uint8_t> &Bytes)
{
  std::string  Text;
  for (size_t At = 0; At + 1 < Bytes.size () && (Bytes[At] | Bytes[At + 1]) != 0; At += 2) {
    Text += (char)Bytes[At];
  }
  return Text;
}

std::vector<uint16_t>
Words (const std::vector<uint8_t> &Bytes, size_t Offset, size_t Count)
{
  std::vector<uint16_t>  Out;
  for (size_t Index = 0; Index < Count && Offset + 2 * Index + 1 < Bytes.size (); Index++) {
    Out.push_back ((uint16_t)(Bytes[Offset + 2 * Index] | (Bytes[Offset + 2 * Index + 1] << 8)));
  }
  return Out;
}

const std::string  mRepairShimConfig =
  "install QuestionDispatch\n"
  "install BootDeviceClass name=HDD:SATA path=PciRoot(0x0)/Pci(0x1F,0x2) instance=1 class=3 key=7 sort=1\n"
  "install PlatformFeature on=2\n"
  "install SettingText\n"
  "install SmmCommunication\n"
  "install SmmHandler guid=CA9F989D-EF13-41D6-A5C4-0F380C35DAE0 status=0\n"
  "marker 2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C0 label=BootOrderSync\n";

std::vector<std::string>
DumpCommands ()
{
  std::vector<std::string>  Out;
  for (const char *Name : { "QZ_UefiBootOrder", "QZ_LegacyBootOrder", "UEFI_STRING_MARSHAL", "QZ_Disk0MapForUefiBootOrder" }) {
    Out.push_back (std::string ("dmpstore ") + Name + " -guid " + mVendorGuid);
  }
  Out.push_back ("dmpstore BootOrder");
  return Out;
}

TEST (BootSequenceQemuTest, TwoBootsRepairTheUefiList)
{
  QEMU_RUN_OPTIONS  Options;
  Options.Name   = "BootSequenceRepair";
  Options.Images = { "QzShimDxe", "BootSequenceDxe" };
  Options.Files  = { { mRepairShimConfig, "QzShim.cfg" } };
  std::vector<std::string>  First = { "load fs0:\\QzShimDxe.efi", "load fs0:\\BootSequenceDxe.efi" };
  for (const std::string &Line : DumpCommands ()) {
    First.push_back (Line);
  }
  First.push_back ("bcfg driver add 0 fs0:\\QzShimDxe.efi \"Qz shim\"");
  First.push_back ("bcfg driver add 1 fs0:\\BootSequenceDxe.efi \"BootSequenceDxe\"");
  First.push_back ("reset -s");
  std::vector<std::string>  Second = DumpCommands ();
  Second.push_back ("dmpstore -guid " + mVendorGuid);
  Second.push_back ("reset -s");
  Options.Startup        = ShellScript (First);
  Options.SecondStartup  = ShellScript (Second);
  Options.Script         = "wait Press ESC in 5 seconds\nsend \\r\n";
  Options.SecondScript   = "wait Press ESC in 5 seconds\nsend \\r\n";
  Options.TimeoutSeconds = 180;
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 2U) << Result.Describe ();

  // Boot 1: the record built from OVMF's own options (104 bytes, settled), BootOrder in its
  // order, setting 125 posted with the text that is saved, the disk map saved; no legacy record.
  const QEMU_LOG        &Boot1  = Result.Boots[0];
  std::vector<uint8_t>  Record = DumpedBytes (Boot1, "QZ_UefiBootOrder");
  ASSERT_EQ (Record.size (), 104U) << Result.Describe ();
  uint16_t  Count = Words (Record, 0, 1)[0];
  ASSERT_GE (Count, 1U) << Result.Describe ();
  ASSERT_LE (Count, 25U);
  std::vector<uint16_t>  Numbers = Words (Record, 27, Count);
  std::vector<uint16_t>  Order   = Words (DumpedBytes (Boot1, "BootOrder"), 0, 64);
  ASSERT_GE (Order.size (), Numbers.size ()) << Result.Describe ();
  EXPECT_EQ (std::vector<uint16_t> (Order.begin (), Order.begin () + (long)Numbers.size ()), Numbers)
    << "BootOrder starts with the record's entries, in its order";
  for (size_t Index = 0; Index < Count; Index++) {
    EXPECT_EQ (Record[2 + Index], Index + 1);
  }
  EXPECT_EQ (Record[78], 0) << "UserOrdered of a default record";
  std::string  Text = DumpedText (DumpedBytes (Boot1, "UEFI_STRING_MARSHAL"));
  EXPECT_NE (Text.find ("HDD:SATA:1\n"), std::string::npos) << "the disk's entry takes the class's numbered name: " << Text;
  auto  Posted = Boot1.Find ("SHIM", "SettingText.SetSettingText");
  ASSERT_EQ (Posted.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Posted[0]->Get ("id"), "125");
  std::string  Map = DumpedText (DumpedBytes (Boot1, "QZ_Disk0MapForUefiBootOrder"));
  EXPECT_NE (Map.find ("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"), std::string::npos) << Map;
  EXPECT_EQ (Boot1.FindLine (":QZ_LegacyBootOrder' DataSize"), -1) << "no CSM: no legacy record";
  // The saved map also went to SMM, whole and NUL-ended in a communication region.
  auto  Sent = Boot1.Find ("SHIM", "SmmHandler.DiskMap");
  ASSERT_GE (Sent.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Sent[0]->Get ("kind"), "0") << "the UEFI list's map";
  EXPECT_EQ (Sent[0]->Get ("layout"), "ok");
  EXPECT_EQ (Sent[0]->Get ("nul"), "yes");
  EXPECT_EQ (Sent[0]->Get ("size"), std::to_string (2 * (Map.size () + 1))) << "the saved text with its NUL";
  std::string  FirstPath = Map.substr (0, Map.find_first_of ("\r\n"));   // the marker shows control characters as '?'
  EXPECT_EQ (Sent[0]->Get ("text").substr (0, FirstPath.size () + 1), FirstPath + "?") << Sent[0]->Get ("text");
  EXPECT_EQ (Boot1.FindLine ("not taken by SMM"), -1) << Result.Describe ();

  // Boot 2 (Driver####): the class placeholder took the disk's place, with its backup.
  const QEMU_LOG        &Boot2   = Result.Boots[1];
  std::vector<uint8_t>  Record2  = DumpedBytes (Boot2, "QZ_UefiBootOrder");
  ASSERT_EQ (Record2.size (), 104U) << Result.Describe ();
  std::vector<uint16_t>  Numbers2 = Words (Record2, 27, Words (Record2, 0, 1)[0]);
  bool  Backup = false;
  for (uint16_t Number : Numbers2) {
    char  Name[16];
    std::snprintf (Name, sizeof (Name), "Boot%08X", Number);
    Backup = Backup || (Boot2.FindLine (std::string (":") + Name + "' DataSize") != -1);
  }
  EXPECT_TRUE (Backup) << "a placeholder listed in the record has its Boot%08x backup\n" << Result.Describe ();
  std::string  Text2 = DumpedText (DumpedBytes (Boot2, "UEFI_STRING_MARSHAL"));
  EXPECT_EQ ((size_t)std::count (Text2.begin (), Text2.end (), '\n'), Numbers2.size ()) << "one line per entry: " << Text2;
  EXPECT_EQ (Boot2.FindLine (":QZ_LegacyBootOrder' DataSize"), -1);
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

// The Setup lists in OVMF's HII database: the shim (dispatcher, setting text, the sync trigger at
// its entry so that the records are built inside BootSequenceDxe's entry, the page-build trigger at
// ready-to-boot), the fake Advanced form set and the driver as Driver0000-0002; the application
// reads the built form back at the shell of the second boot.
TEST (BootSequenceQemuTest, ListsBuiltIntoTheAdvancedFormSet)
{
  const std::string  ShimConfig =
    "install QuestionDispatch\n"
    "install SettingText\n"
    "marker 2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C0 label=BootOrderSync\n"
    "at ready-to-boot marker 8199DE6A-AB2B-4F6A-AFC0-A1974F8A51CB label=BootOrderPageBuild\n";
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = "BootSequenceLists";
  Options.Images  = { "QzShimDxe", "FakeSetupFormsDxe", "BootSequenceDxe", "BootSequenceListsQemuApp" };
  Options.Files   = { { ShimConfig, "QzShim.cfg" } };
  Options.Startup = ShellScript ({ "bcfg driver add 0 fs0:\\QzShimDxe.efi \"Qz shim\"",
                                   "bcfg driver add 1 fs0:\\FakeSetupFormsDxe.efi \"Fake Setup forms\"",
                                   "bcfg driver add 2 fs0:\\BootSequenceDxe.efi \"BootSequenceDxe\"", "reset -s" });
  Options.SecondStartup = ShellScript ({ "fs0:\\BootSequenceListsQemuApp.efi",
                                         "dmpstore QZ_UefiBootOrder -guid " + mVendorGuid, "reset -s" });
  Options.Script         = "wait Press ESC in 5 seconds\nsend \\r\n";
  Options.SecondScript   = "wait Press ESC in 5 seconds\nsend \\r\n";
  Options.TimeoutSeconds = 120;
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 2U) << Result.Describe ();
  const QEMU_LOG  &Log = Result.Boots[1];

  // The page was built after the records: the build trigger comes at ready-to-boot.
  long  Sync  = EventLine (Log, "Shim.Install", "name", "BootOrderSync");
  long  Build = EventLine (Log, "Shim.Install", "name", "BootOrderPageBuild");
  ASSERT_NE (Sync, -1) << Result.Describe ();
  ASSERT_NE (Build, -1) << Result.Describe ();
  EXPECT_LT (Sync, Build);
  EXPECT_EQ (EventLine (Log, "Shim.Install", "point", "ready-to-boot"), Build);
  std::vector<uint8_t>  Record = DumpedBytes (Log, "QZ_UefiBootOrder");
  ASSERT_EQ (Record.size (), 104U) << Result.Describe ();
  EXPECT_GE (Words (Record, 0, 1)[0], 2U) << "OVMF's own options fill the list";
  EXPECT_EQ (KitVerdict (Log, "BootSequenceLists"), "") << Result.Describe ();
}

}  // namespace
