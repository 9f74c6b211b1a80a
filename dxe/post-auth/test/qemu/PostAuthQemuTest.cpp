// PostAuthDxe's helpers inside stock OVMF: the shell loads the shim (popup and a credential
// store with a challenge) and runs PostAuthQemuApp with graphics output, whose EDID (if OVMF
// offers one) decides the pixel aspect; the serial script answers its message box with Enter.
// The bitmaps it wrote to the test disk are copied out with mcopy and decoded with zbarimg.
#include "QemuRun.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <memory>
#include <string>

namespace {

const std::string  mStoreChallenge = "QZ-STORE-CHALLENGE-31337";
const std::string  mShimConfig =
  "# the services PostAuthDxe's helpers call\n"
  "install Popup\n"
  "install CredentialStore challenge=" + mStoreChallenge + "\n";

// Runs Command and returns its standard output (standard error is dropped).
std::string Output (const std::string &Command)
{
  std::string  Out;
  std::unique_ptr<FILE, int (*) (FILE *)>  Pipe (::popen ((Command + " 2>/dev/null").c_str (), "r"), ::pclose);
  char  Chunk[4096];
  for (size_t Got; Pipe && ((Got = std::fread (Chunk, 1, sizeof (Chunk), Pipe.get ())) > 0);) {
    Out.append (Chunk, Got);
  }
  if (!Out.empty () && (Out.back () == '\n')) {
    Out.pop_back ();
  }
  return Out;
}

// The file Name of the run's disk, decoded.
std::string DecodeFromDisk (const QEMU_RUN_RESULT &Result, const std::string &Name)
{
  std::string  Local = Result.WorkDir + "/" + Name;
  std::remove (Local.c_str ());
  Output ("mcopy -n -i '" + Result.WorkDir + "/disk.img' ::/" + Name + " '" + Local + "'");
  return Output ("zbarimg --raw -q '" + Local + "'");
}

TEST (PostAuthQemuTest, ChallengesRenderAndTheMessageBoxIsAnswered)
{
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = "PostAuthHelpers";
  Options.Images  = { "QzShimDxe", "PostAuthQemuApp" };
  Options.Files   = { { mShimConfig, "QzShim.cfg" } };
  Options.Vga     = true;
  Options.Startup = ShellScript ({ "load fs0:\\QzShimDxe.efi", "fs0:\\PostAuthQemuApp.efi", "reset -s" });
  Options.Script  = "wait Press ESC in 5 seconds\n"
                    "send \\r\n"
                    "wait PostAuth QEMU message: press Enter to go on.\n"
                    "send \\r\n";
  Options.TimeoutSeconds = 180;
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 1U);
  const QEMU_LOG  &Log = Result.Boots[0];
  EXPECT_EQ (KitVerdict (Log, "PostAuth"), "") << Result.Describe ();

  // The box as the shim's popup drew it, with the fixed arguments of the helpers.
  auto  Boxes = Log.Find ("SHIM", "Popup.ShowMessageBox");
  ASSERT_EQ (Boxes.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Boxes[0]->Get ("title"), "Qz PostAuth Message");
  EXPECT_EQ (Boxes[0]->Get ("lines"), "2");
  EXPECT_EQ (Boxes[0]->Get ("button"), "OK");
  EXPECT_EQ (Boxes[0]->Get ("option"), "1");
  auto  Answers = Log.Find ("SHIM", "Popup.MessageBoxAnswer");
  ASSERT_EQ (Answers.size (), 1U);
  EXPECT_EQ (Answers[0]->Get ("status"), "Success");

  // The store was asked for the size first, then for the challenge, with Flags preset to 1.
  auto  Challenges = Log.Find ("SHIM", "CredentialStore.GetResponseChallenge");
  ASSERT_EQ (Challenges.size (), 2U) << Result.Describe ();
  EXPECT_EQ (Challenges[0]->Get ("probe"), "yes");
  EXPECT_EQ (Challenges[0]->Get ("flags-in"), "1");
  EXPECT_EQ (Challenges[1]->Get ("probe"), "no");
  EXPECT_EQ (Challenges[1]->Get ("flags-in"), "1");
  EXPECT_EQ (Challenges[1]->Get ("kind"), "2");
  EXPECT_EQ (Challenges[1]->Get ("format"), "8");

  EXPECT_EQ (DecodeFromDisk (Result, "qr-alnum.bmp"), "QZ-7Q2X 9K$LM:0042/ZZ");
  EXPECT_EQ (DecodeFromDisk (Result, "qr-bytes.bmp"), "challenge{n=0x5f3a, user=admin}");
  EXPECT_EQ (DecodeFromDisk (Result, "qr-v40.bmp"), std::string (2900, 'q') + "end");
  EXPECT_EQ (DecodeFromDisk (Result, "qr-store.bmp"), mStoreChallenge);
}

}  // namespace
