// A whole recovery inside stock OVMF: the shim provisions the public modulus of the test key,
// checks signatures and hashes with its own code, matches the manifest lines and hands out a
// blank 1 GiB scratch disk as the staging RAM disk. A "KD_OXW" volume holds a manifest signed
// by the build machine's signer, the test agent as efi/boot/bootx64.efi and a few files. The
// application asks for a recovery; the driver stages the files, publishes the hand-off
// variables and boots the agent, which reports both. Afterwards sgdisk, fsck.fat and mtools
// judge the staging disk and each staged file's SHA-256 is compared with the manifest.
#include "QemuRun.h"
#include "RecoveryQemuShim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string  kImageUrl = "https://images.example/os";

// The run's services on top of the common configuration.
std::string ShimConfig ()
{
  return kRecoveryShimConfig +
         "install RegularExpression\n"
         "install RecoveryProvisioning key-file=recovery.key config=0000000055667788 trigger=0000000011223344"
         " image-url=" + kImageUrl + " image-user=operator image-password=s3cret\n"
         "install RamDisk\n";
}

std::string ReadAll (const fs::path &Path)
{
  std::ifstream  File (Path, std::ios::binary);
  return std::string (std::istreambuf_iterator<char> (File), std::istreambuf_iterator<char> ());
}

void WriteAll (const fs::path &Path, const std::string &Data)
{
  fs::create_directories (Path.parent_path ());
  std::ofstream  File (Path, std::ios::binary | std::ios::trunc);
  File << Data;
}

// Runs a shell command; its standard output, and its exit status in *Status.
std::string Shell (const std::string &Command, int *Status = nullptr)
{
  std::string  Out;
  FILE         *Pipe = popen ((Command + " 2>&1").c_str (), "r");
  char         Buffer[4096];
  size_t       Read;
  while ((Pipe != nullptr) && ((Read = fread (Buffer, 1, sizeof (Buffer), Pipe)) > 0)) {
    Out.append (Buffer, Read);
  }
  int  Code = (Pipe == nullptr) ? -1 : pclose (Pipe);
  if (Status != nullptr) {
    *Status = Code;
  }
  return Out;
}

std::string Hex (const std::string &Data)
{
  std::string  Out;
  char         Pair[3];
  for (unsigned char C : Data) {
    std::snprintf (Pair, sizeof (Pair), "%02x", C);
    Out += Pair;
  }
  return Out;
}

std::string Sha256Of (const fs::path &File)
{
  return Shell ("sha256sum " + File.string ()).substr (0, 64);
}

fs::path BuiltImage (const std::string &Name)
{
  for (const auto &Entry : fs::recursive_directory_iterator (fs::path (QemuBuildRoot ()) / "uefi-x64")) {
    if ((Entry.path ().filename () == Name + ".efi") && (Entry.path ().string ().find ("CMakeFiles") == std::string::npos)) {
      return Entry.path ();
    }
  }
  return {};
}

struct MANIFEST_FILE {
  std::string  Sha256;
  size_t       Size;
};

// "\"-separated path -> hash and size, from the manifest text.
std::map<std::string, MANIFEST_FILE> ManifestFiles (const std::string &Text)
{
  std::map<std::string, MANIFEST_FILE>  Files;
  std::istringstream                    Lines (Text);
  std::string                           Hash, Path;
  size_t                                Size;
  std::string                           Head;
  std::getline (Lines, Head);
  while (Lines >> Hash >> Path >> Size) {
    for (auto &C : Path) {
      C = (C == '/') ? '\\' : C;
    }
    Files["\\" + Path] = { Hash, Size };
  }
  return Files;
}

// The staging disk's first partition copied out of WorkDir/scratch.img (sparse); "" when sgdisk
// shows none.
std::string ExtractPartition (const std::string &WorkDir)
{
  const std::string   Disk = WorkDir + "/scratch.img";
  unsigned long long  First = 0, Last = 0;
  std::istringstream  Table (Shell ("sgdisk -p " + Disk));
  for (std::string Line; std::getline (Table, Line);) {
    std::istringstream  Fields (Line);
    unsigned            Number;
    if ((Fields >> Number >> First >> Last) && (Number == 1)) {
      break;
    }
  }
  const std::string  Part = WorkDir + "/partition.img";
  int                Status = -1;
  if (Last > First) {
    Shell ("dd if=" + Disk + " of=" + Part + " bs=512 skip=" + std::to_string (First) + " count=" +
           std::to_string (Last - First + 1) + " conv=sparse status=none", &Status);
  }
  return (Status == 0) ? Part : "";
}

class RecoveryRunQemuTest : public ::testing::Test {
 protected:
  fs::path  Dir;
  fs::path  Volume;
  std::string  Manifest, Modulus;

  // The local source: the files, signed, on a FAT volume labelled KD_OXW. Tamper (a path)
  // gets other content after signing.
  void BuildVolume (const std::string &Name, const std::string &Tamper = "")
  {
    Dir = fs::path (QemuWorkRoot ()) / (Name + "-source");
    fs::remove_all (Dir);
    fs::path  Root = Dir / "root";
    fs::path  Agent = BuiltImage ("RecoveryTestAgentApp");
    ASSERT_FALSE (Agent.empty ()) << "RecoveryTestAgentApp.efi not built";
    WriteAll (Root / "efi/boot/bootx64.efi", ReadAll (Agent));
    WriteAll (Root / "readme.txt", "recovery image of the OVMF run\n");
    WriteAll (Root / "empty.txt", "");
    std::string  Blob;
    for (unsigned I = 0; I < 70000; I++) {
      Blob += (char)((I * 2654435761u) >> 24);
    }
    WriteAll (Root / "data/blob.bin", Blob);
    const std::vector<std::string>  Files = { "efi/boot/bootx64.efi", "readme.txt", "empty.txt", "data/blob.bin" };
    std::string  Command = std::string (RECOVERY_MANIFEST_SIGN) + " " RECOVERY_TEST_KEY " 3 " + Root.string () + " " + Dir.string ();
    for (const auto &F : Files) {
      Command += " " + F;
    }
    int  Status = 0;
    std::string  Out = Shell (Command, &Status);
    ASSERT_EQ (Status, 0) << Out;
    Manifest = ReadAll (Dir / "recovery.mft");
    Modulus  = ReadAll (Dir / "recovery.key");
    ASSERT_EQ (Modulus.size (), 256U);
    if (!Tamper.empty ()) {
      WriteAll (Root / Tamper, "not what the manifest lists\n");
    }

    Volume = Dir / "kd_oxw.img";
    std::string  Img = Volume.string ();
    Out = Shell ("mformat -i " + Img + " -C -t 32 -h 64 -s 32 -v KD_OXW :: && mmd -i " + Img + " ::/efi ::/efi/boot ::/data"
                 " && mcopy -i " + Img + " " + (Dir / "recovery.mft").string () + " " + (Dir / "recovery.sig").string () + " ::/",
                 &Status);
    ASSERT_EQ (Status, 0) << Out;
    for (const auto &F : Files) {
      Out = Shell ("mcopy -i " + Img + " " + (Root / F).string () + " ::/" + F, &Status);
      ASSERT_EQ (Status, 0) << Out;
    }
  }

  QEMU_RUN_RESULT Run (const std::string &Name, bool Fails)
  {
    QEMU_RUN_OPTIONS  Options;
    Options.Name        = Name;
    Options.Images      = { "QzShimDxe", "NoticeUiDxe", "RecoveryAgentDxe", "RecoveryAgentQemuApp" };
    Options.Files       = { { ShimConfig (), "QzShim.cfg" }, { Modulus, "recovery.key" } };
    Options.SharedDisks = { Volume.string () };
    Options.ScratchDisk = "1G";
    Options.Startup     = ShellScript ({ "load fs0:\\QzShimDxe.efi", "load fs0:\\NoticeUiDxe.efi",
                                         "load fs0:\\RecoveryAgentDxe.efi", "fs0:\\RecoveryAgentQemuApp.efi run", "reset -s" });
    Options.Script      = "wait Press ESC in 5 seconds\nsend \\r\n";
    if (Fails) {
      // The failure screen waits for a key; the next boot reads what was stored.
      Options.Script       += "wait Execution Status:\nsend \\r\n";
      Options.SecondStartup = ShellScript ({ "fs0:\\RecoveryAgentQemuApp.efi status", "reset -s" });
      Options.SecondScript  = "wait Press ESC in 5 seconds\nsend \\r\n";
    }
    Options.TimeoutSeconds = 180;
    return RunQemu (Options);
  }
};

// name -> concatenated value hex, and the attributes seen.
std::map<std::string, std::pair<std::string, std::string>> AgentVariables (const QEMU_LOG &Log)
{
  std::map<std::string, std::pair<std::string, std::string>>  Out;
  for (const auto *Line : Log.Find ("PROBE", "Variable.Read")) {
    auto  &Entry = Out[Line->Get ("name")];
    if (Line->Get ("status") != "Success") {
      Entry = { "absent", "" };
      continue;
    }
    Entry.first  += Line->Get ("value");
    Entry.second  = Line->Get ("attributes");
  }
  return Out;
}

TEST_F (RecoveryRunQemuTest, ALocalVolumeIsStagedVerifiedAndBooted)
{
  ASSERT_NO_FATAL_FAILURE (BuildVolume ("RecoveryRunLocal"));
  QEMU_RUN_RESULT  Result = Run ("RecoveryRunLocal", false);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 1U) << Result.Describe ();
  const QEMU_LOG  &Log = Result.Boots[0];
  EXPECT_EQ (KitVerdict (Log, "RecoveryRun"), "") << Result.Describe ();
  ASSERT_EQ (Log.Find ("PROBE", "Agent.End").size (), 1U) << Result.Describe ();

  // The manifest's signature was checked by the shim's RSA code, and passed.
  auto  Checks = Log.Find ("SHIM", "CryptoService.VerifySignature");
  ASSERT_FALSE (Checks.empty ()) << Result.Describe ();
  EXPECT_EQ (Checks.back ()->Get ("status"), "Success");
  EXPECT_EQ (Log.Find ("SHIM", "RamDisk.CreateRamDisk").at (0)->Get ("status"), "Success");

  // Hand-off: every variable BS|RT, the kind-2 strings with their NUL, the key as provisioned.
  auto  Vars = AgentVariables (Log);
  const std::string  Nul = "00";
  EXPECT_EQ (Vars["OsRecoveryOSImageSrc"].first, Hex (kImageUrl) + Nul);
  EXPECT_EQ (Vars["OsRecoveryUsername"].first, Hex ("operator") + Nul);
  EXPECT_EQ (Vars["OsRecoveryPassword"].first, Hex ("s3cret") + Nul);
  EXPECT_EQ (Vars["OsRecoveryImageSign"].first, Hex (Modulus));
  EXPECT_EQ (Vars["OsRecoveryTriggerFlags"].first, "11223344");   // an application request: always
  EXPECT_EQ (Vars["OsRecoveryConfigFlags"].first, "55667788");
  EXPECT_EQ (Vars["OsRecoveryManaged"].first.size (), 2U);
  for (const auto &[Name, Value] : Vars) {
    EXPECT_EQ (Value.second, "0x6") << Name;
  }

  // The agent's volume holds exactly the manifest's files, each with its hash, and the manifest
  // with its signature.
  std::map<std::string, MANIFEST_FILE>  Expected = ManifestFiles (Manifest), Seen;
  ASSERT_EQ (Expected.size (), 4U) << Manifest;
  Expected["\\recovery.mft"] = { Sha256Of (Dir / "recovery.mft"), Manifest.size () };
  Expected["\\recovery.sig"] = { Sha256Of (Dir / "recovery.sig"), 256 };
  for (const auto *Line : Log.Find ("PROBE", "File.Seen")) {
    Seen[Line->Get ("path")] = { Line->Get ("sha256"), (size_t)std::stoul (Line->Get ("size")) };
  }
  EXPECT_EQ (Seen.size (), Expected.size ()) << Result.Describe ();
  for (const auto &[Path, File] : Expected) {
    ASSERT_EQ (Seen.count (Path), 1U) << Path << "\n" << Result.Describe ();
    EXPECT_EQ (Seen[Path].Sha256, File.Sha256) << Path;
    EXPECT_EQ (Seen[Path].Size, File.Size) << Path;
  }

  // The staging disk as the tools see it, and the staged files read back by mtools.
  const std::string  Disk = Result.WorkDir + "/scratch.img";
  int          Status = 0;
  std::string  Out = Shell ("sgdisk -v " + Disk, &Status);
  EXPECT_EQ (Status, 0) << Out;
  EXPECT_NE (Out.find ("No problems found"), std::string::npos) << Out;
  const std::string  Part = ExtractPartition (Result.WorkDir);
  ASSERT_FALSE (Part.empty ());
  Out = Shell ("fsck.fat -n " + Part, &Status);
  EXPECT_EQ (Status, 0) << Out;
  for (const auto &[Path, File] : Expected) {
    std::string  Unix = Path.substr (1);
    for (auto &C : Unix) {
      C = (C == '\\') ? '/' : C;
    }
    Out = Shell ("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + Part + " ::/" + Unix + " - | sha256sum", &Status);
    EXPECT_EQ (Out.substr (0, 64), File.Sha256) << Path << ": " << Out;
  }
}

TEST_F (RecoveryRunQemuTest, AFileThatDiffersFromTheManifestBootsNothing)
{
  ASSERT_NO_FATAL_FAILURE (BuildVolume ("RecoveryRunBadHash", "readme.txt"));
  QEMU_RUN_RESULT  Result = Run ("RecoveryRunBadHash", true);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 2U) << Result.Describe ();
  EXPECT_EQ (Result.Boots[0].Find ("PROBE", "Agent.Start").size (), 0U) << Result.Describe ();
  EXPECT_NE (Result.Boots[0].FindLine ("Execution Status:"), -1) << Result.Describe ();
  auto  Stored = Result.Boots[1].Find ("PROBE", "RecoveryStatus.Read");
  ASSERT_EQ (Stored.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Stored[0]->Get ("status"), "Success");
  EXPECT_EQ (Stored[0]->Get ("value"), "0x8");   // the bad-hash code's low half, as stored

  // What the failed candidate staged is gone: the staging volume is sound and empty again.
  const std::string  Part = ExtractPartition (Result.WorkDir);
  ASSERT_FALSE (Part.empty ());
  int          Status = 0;
  std::string  Out = Shell ("fsck.fat -n " + Part, &Status);
  EXPECT_EQ (Status, 0) << Out;
  EXPECT_NE (Out.find (" 0 files"), std::string::npos) << Out;
}

}  // namespace
