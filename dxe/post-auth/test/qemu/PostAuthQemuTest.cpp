// PostAuthDxe's helpers inside stock OVMF: the shell loads the shim (popup and a credential
// store with a challenge) and runs PostAuthQemuApp with graphics output; the serial script
// answers its message box with Enter. OVMF's video driver offers no EDID, so the pixels are
// square; a second run has the shim give the display a 32 x 25 cm EDID, which makes them 3:4.
// The bitmaps the application wrote to the test disk are copied out with mcopy and decoded with
// zbarimg.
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
// 10 x (32 x V) / (25 x H) is 8 at OVMF's 1280 x 800 and 9 at its 4:3 modes: 3:4 at either.
const std::string  mWideDisplay = "install EdidActive horizontal-cm=32 vertical-cm=25\n";

struct DISPLAY_CASE {
  const char   *Label;
  std::string  Config;
  std::string  Aspect;   // the application's Aspect check detail
};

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

class PostAuthQemuTest : public ::testing::TestWithParam<DISPLAY_CASE> {};

TEST_P (PostAuthQemuTest, ChallengesRenderAndTheMessageBoxIsAnswered)
{
  const auto        &Case = GetParam ();
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = std::string ("PostAuthHelpers") + Case.Label;
  Options.Images  = { "QzShimDxe", "PostAuthQemuApp" };
  Options.Files   = { { mShimConfig + Case.Config, "QzShim.cfg" } };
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
  EXPECT_NE (Log.FindLine ("@@TEST Aspect PASS Success, " + Case.Aspect), -1) << Result.Describe ();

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

const DISPLAY_CASE  mDisplays[] = {
  { "SquarePixels", "",           "x=1 y=1, EDID handles 0" },
  { "WidePixels",   mWideDisplay, "x=3 y=4, EDID handles " },
};

INSTANTIATE_TEST_SUITE_P (Displays, PostAuthQemuTest, ::testing::ValuesIn (mDisplays),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

}  // namespace
