// The whole POST inside OVMF: the shim and the eight DXE drivers as Driver#### options over a disk
// laid out like the board's (GPT: an EFI system partition holding the project's OS loader at the
// Windows loader path, a basic-data partition, a FAT recovery partition), three boots on one vars
// file. Boot 1 (the shell) plays the factory (the manufacturing variables OemSmbiosDxe reads, the
// UUID still to be assigned), registers the drivers and the "Windows Boot Manager" option; boots 2
// and 3 are the two POSTs: every driver starts, the boot manager starts the loader from BootOrder
// and the loader prints BootCurrent and shuts down. The shim logs every SetVariable; the vars
// files after boots 2 and 3 show what the second POST stored.
//
// The ESP has no \EFI\BOOT\BOOTX64.EFI here (the simulated board has one): OVMF would boot that
// removable-media path on its first boot, before the shell could register the drivers.
#include "QemuRun.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char *const  mDrivers[] = {
  "OemSmbiosDxe", "NoticeUiDxe", "PostAuthDxe", "BriskBootDxe", "BootSequenceDxe",
  "SetupFormsDxe", "RecoveryBootDxe", "RecoveryAgentDxe",
};
const std::string  mVendorGuid = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351";

const std::string  mShimConfig =
  "# the platform services of the whole POST\n"
  "install VariableWriteLog\n"
  "install QuestionDispatch\n"
  "install BootDeviceClass\n"
  "install PlatformFeature on=2\n"
  "install SettingText\n"
  "install SetupExitAction\n"
  "install Popup\n"
  "install UiSession\n"
  "install AudioAlert\n"
  "install CryptoService\n"
  "install BiosInfo rom-size=0x1000000 family=Q77REF version=1.4.2 date=2026-06-01 build-number=117\n"
  "install CurrentLanguage index=0\n"
  "install SmmCommunication\n"
  "install SmmHandler guid=CA9F989D-EF13-41D6-A5C4-0F380C35DAE0 status=0\n"
  "pcd 274 u16 0x8A5F name=PcdBoardId\n"
  "pcd 315 bool 0 name=PcdFastBootUsbConnected\n"
  "pcd 316 bool 0 name=PcdFactoryModeEnable\n"
  "pcd 345 bool 0 name=PcdFingerprintCaptureActive\n"
  "pcd 346 u32 0 name=PcdFastBootSataPortMask\n"
  "pcd-ex BA97826D-C092-440B-B3CD-8848EF0BE47F 1 bool 0 name=PcdDialogActive\n"
  "marker 2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C0 label=BootOrderSync\n";

int
Run (const std::string &Command)
{
  return std::system ((Command + " >/dev/null 2>&1").c_str ());
}

// The board's disk: GPT with the ESP (the loader at \EFI\Microsoft\Boot\bootmgfw.efi), a
// basic-data partition and the recovery partition; "" when a tool failed.
std::string
BuildBoardDisk (const std::string &Dir)
{
  std::filesystem::create_directories (Dir);
  std::string  Disk = Dir + "/board.img", Esp = Dir + "/esp.img", Recovery = Dir + "/recovery.img";
  std::string  Loader = QemuBuildRoot () + "/uefi-x64/tools/os-loader/QzOsLoaderApp.efi";
  std::filesystem::remove (Disk);
  bool  Ok = std::filesystem::exists (Loader) &&
             Run ("truncate -s 96M " + Disk) == 0 &&
             Run ("sgdisk -o -n 1:2048:+32M -t 1:EF00 -c '1:EFI system partition' -n 2:0:+16M -t 2:0700 "
                  "-c '2:Basic data partition' -n 3:0:0 -t 3:0700 -c 3:QZ_RECOVERY " + Disk) == 0 &&
             Run ("rm -f " + Esp + " " + Recovery + " && truncate -s 32M " + Esp + " && mformat -i " + Esp + " -v SYSTEM ::") == 0 &&
             Run ("mmd -i " + Esp + " ::/EFI ::/EFI/Microsoft ::/EFI/Microsoft/Boot") == 0 &&
             Run ("mcopy -i " + Esp + " " + Loader + " ::/EFI/Microsoft/Boot/bootmgfw.efi") == 0 &&
             Run ("dd if=" + Esp + " of=" + Disk + " bs=512 seek=2048 conv=notrunc") == 0 &&
             Run ("truncate -s 46M " + Recovery + " && mformat -i " + Recovery + " -v QZ_RECOVERY ::") == 0 &&
             Run ("dd if=" + Recovery + " of=" + Disk + " bs=512 seek=100352 conv=notrunc") == 0 &&
             Run ("sgdisk -v " + Disk) == 0;
  return Ok ? Disk : std::string ();
}

// A variable record of the vars file: where it starts, its name and GUID (text), its state byte,
// attributes and data.
struct VAR_RECORD {
  size_t                Offset;
  std::string           Name;
  std::string           Guid;
  uint8_t               State;
  size_t                DataSize;
  uint32_t              Attributes = 0;
  std::vector<uint8_t>  Data;
};

std::string
GuidText (const uint8_t *G)
{
  char  Text[40];
  std::snprintf (Text, sizeof (Text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", G[3], G[2], G[1],
                 G[0], G[5], G[4], G[7], G[6], G[8], G[9], G[10], G[11], G[12], G[13], G[14], G[15]);
  return Text;
}

// The records of the authenticated variable store of an OVMF vars file: a 60-byte header (start
// id 0x55AA, state, attributes, count, time, key index, name size, data size, GUID), the name,
// the data, each record 4-byte aligned; the store ends at the first record without the start id.
std::vector<VAR_RECORD>
ReadVarRecords (const std::string &Path)
{
  std::ifstream         In (Path, std::ios::binary);
  std::vector<uint8_t>  File ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  std::vector<VAR_RECORD>  Out;
  if (File.size () < 0x100) {
    return Out;
  }
  uint16_t  FvHeader;
  std::memcpy (&FvHeader, File.data () + 0x30, 2);
  size_t    At = (size_t)FvHeader + 28;   // the variable store header follows the volume header
  while (At + 60 <= File.size ()) {
    uint16_t  Start;
    uint32_t  NameSize, DataSize;
    std::memcpy (&Start, File.data () + At, 2);
    if (Start != 0x55AA) {
      break;
    }
    std::memcpy (&NameSize, File.data () + At + 36, 4);
    std::memcpy (&DataSize, File.data () + At + 40, 4);
    if ((NameSize > 0x1000) || (DataSize > 0x10000) || (At + 60 + NameSize + DataSize > File.size ())) {
      break;
    }
    VAR_RECORD  Record { At, "", GuidText (File.data () + At + 44), File[At + 2], DataSize };
    for (size_t C = 0; C + 1 < NameSize && File[At + 60 + C] != 0; C += 2) {
      Record.Name += (char)File[At + 60 + C];
    }
    std::memcpy (&Record.Attributes, File.data () + At + 4, 4);
    Record.Data.assign (File.begin () + (ptrdiff_t)(At + 60 + NameSize), File.begin () + (ptrdiff_t)(At + 60 + NameSize + DataSize));
    Out.push_back (Record);
    At += (60 + NameSize + DataSize + 3) & ~(size_t)3;
  }
  return Out;
}

// What each variable of a vars file holds ("Name GUID" -> attributes and data): its live record,
// added (0x3F) or in transition to deletion (0x3E) while no added one follows.
std::map<std::string, std::vector<uint8_t>>
LiveVariables (const std::vector<VAR_RECORD> &Records)
{
  std::map<std::string, std::vector<uint8_t>>  Live;
  std::set<std::string>                        Added;
  for (const VAR_RECORD &Record : Records) {
    std::string  Key = Record.Name + " " + Record.Guid;
    if ((Record.State == 0x3F) || ((Record.State == 0x3E) && (Added.count (Key) == 0))) {
      std::vector<uint8_t>  Content (4);
      std::memcpy (Content.data (), &Record.Attributes, 4);
      Content.insert (Content.end (), Record.Data.begin (), Record.Data.end ());
      Live[Key] = Content;
      if (Record.State == 0x3F) {
        Added.insert (Key);
      }
    }
  }
  return Live;
}

TEST (QemuWholePostTest, TwoPostsThroughDriverOptionsReachTheLoaderAndTheSecondStoresNothingNew)
{
  std::string  Disk = BuildBoardDisk (QemuWorkRoot () + "/WholePostDisk");
  ASSERT_FALSE (Disk.empty ()) << "the board disk could not be built (sgdisk, mtools, the loader image)";

  QEMU_RUN_OPTIONS  Options;
  Options.Name   = "WholePost";
  Options.Images = { "QzShimDxe", "OemSmbiosFactoryVarsDxe" };
  std::vector<std::string>  First = { "load fs0:\\OemSmbiosFactoryVarsDxe.efi", "bcfg driver add 0 fs0:\\QzShimDxe.efi \"Qz shim\"" };
  for (size_t Index = 0; Index < sizeof (mDrivers) / sizeof (mDrivers[0]); Index++) {
    Options.Images.push_back (mDrivers[Index]);
    First.push_back ("bcfg driver add " + std::to_string (Index + 1) + " fs0:\\" + mDrivers[Index] + ".efi \"" + mDrivers[Index] + "\"");
  }
  First.push_back ("bcfg boot add 0 fs1:\\EFI\\Microsoft\\Boot\\bootmgfw.efi \"Windows Boot Manager\"");
  First.push_back ("reset -s");
  Options.Files         = { { mShimConfig, "QzShim.cfg" } };
  Options.SharedDisks   = { Disk };
  Options.Startup       = ShellScript (First);
  Options.SecondStartup = ShellScript ({ "echo qz-shell-reached", "reset -s" });
  Options.SecondScript  = "wait QzOsLoader: shutting down\n";
  Options.Boots         = 3;
  Options.TimeoutSeconds = 150;
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 3U) << Result.Describe ();
  EXPECT_NE (Result.Boots[0].FindLine ("bcfg: Add Driver0008 as 8"), -1) << Result.Describe ();
  auto  Factory = Result.Boots[0].Find ("PROBE", "OemFactory.SetVariable");
  EXPECT_EQ (Factory.size (), 4U) << Result.Describe ();
  for (const LOG_EVENT *Write : Factory) {
    EXPECT_EQ (Write->Get ("status"), "Success") << Write->Get ("name");
  }

  for (size_t Boot = 1; Boot <= 2; Boot++) {
    const QEMU_LOG  &Log = Result.Boots[Boot];
    // Every driver was started by the boot manager from its Driver#### option, after the shim.
    std::set<std::string>  Loaded;
    for (const LOG_EVENT *Event : Log.Find ("SHIM", "Event.ImageLoaded")) {
      Loaded.insert (Event->Get ("path"));
    }
    for (const char *Driver : mDrivers) {
      EXPECT_EQ (Loaded.count (std::string ("\\") + Driver + ".efi"), 1U) << Driver << " in boot " << Boot + 1 << "\n" << Result.Describe ();
    }
    // The loader, from the maintained BootOrder, with BootCurrent set.
    long  Started = Log.FindLine ("QzOsLoader: started as ");
    ASSERT_NE (Started, -1) << Result.Describe ();
    EXPECT_NE (Log.Lines[(size_t)Started].find ("\\EFI\\Microsoft\\Boot\\bootmgfw.efi"), std::string::npos) << Log.Lines[(size_t)Started];
    long  Current = Log.FindLine ("QzOsLoader: BootCurrent Boot");
    ASSERT_NE (Current, -1) << Result.Describe ();
    EXPECT_EQ (Log.FindLine ("qz-shell-reached"), -1) << "the loader came before the shell";
    EXPECT_EQ (Log.FindLine ("ERROR: OemSmbios"), -1) << Result.Describe ();
  }
  // The factory left the UUID to the first POST: drawn there once, kept by the second.
  EXPECT_EQ (Result.Boots[1].Find ("SHIM", "CryptoService.GetRandomBytes").size (), 1U) << Result.Describe ();
  EXPECT_TRUE (Result.Boots[2].Find ("SHIM", "CryptoService.GetRandomBytes").empty ()) << Result.Describe ();

  // The writers: the shim names the image whose code called SetVariable (empty for OVMF's own
  // images, which come from its volume). Ours are the eight drivers.
  std::set<std::string>  OurPaths;
  for (const char *Driver : mDrivers) {
    OurPaths.insert (std::string ("\\") + Driver + ".efi");
  }
  std::set<std::string>     OursWritten;                     // "Name GUID" written by our drivers in either POST
  std::vector<std::string>  OursUnchanged, FirmwareUnchanged;
  for (size_t Boot = 1; Boot <= 2; Boot++) {
    for (const LOG_EVENT *Write : Result.Boots[Boot].Find ("SHIM", "Variable.SetVariable")) {
      std::string  Key = Write->Get ("name") + " " + Write->Get ("guid"), Caller = Write->Get ("caller");
      bool         Ours = OurPaths.count (Caller) != 0;
      if (Ours) {
        OursWritten.insert (Key);
      }
      if ((Boot == 2) && (Write->Get ("unchanged") == "yes")) {
        (Ours ? OursUnchanged : FirmwareUnchanged).push_back (Key + " by " + (Ours ? Caller : "OVMF"));
      }
    }
  }
  EXPECT_TRUE (OursWritten.count ("BootOrder 8BE4DF61-93CA-11D2-AA0D-00E098032B8C")) << "the writers were not told apart\n"
                                                                                     << ::testing::PrintToString (OursWritten);
  // The second POST: no write of ours, of any GUID, that leaves a variable as it was (the shim
  // compared each write with the store).
  EXPECT_TRUE (OursUnchanged.empty ()) << ::testing::PrintToString (OursUnchanged)
                                       << "\nOVMF's own unchanged writes: " << ::testing::PrintToString (FirmwareUnchanged);
  // And in the vars files: every variable our drivers write holds after the second POST what it
  // held after the first.
  ASSERT_EQ (Result.VarsFiles.size (), 3U);
  std::vector<VAR_RECORD>  After2 = ReadVarRecords (Result.VarsFiles[1]), After3 = ReadVarRecords (Result.VarsFiles[2]);
  ASSERT_FALSE (After2.empty ()) << "no variable records read from " << Result.VarsFiles[1];
  auto                      Live2 = LiveVariables (After2), Live3 = LiveVariables (After3);
  std::vector<std::string>  Changed;
  for (const std::string &Key : OursWritten) {
    if (Live2[Key] != Live3[Key]) {
      Changed.push_back (Key);
    }
  }
  EXPECT_TRUE (Changed.empty ()) << "variables the second POST changed: " << ::testing::PrintToString (Changed);
}

}  // namespace
