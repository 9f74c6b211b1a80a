/** @file  Whole POSTs of the default board: every driver starts and nothing faults, in the board's
           dispatch order and in reverse, and the NV store carries over between runs; two boots
           over PEI's hand-off, each reaching the OS loader, the second writing nothing unchanged. **/
#include <gtest/gtest.h>

#include "PostSim.h"
#include <Guid/GlobalVariable.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace QzPost;

namespace {

std::vector<std::string>
InstalledProtocols (const PostResult &Post)
{
  std::vector<std::string>  Out;
  for (auto &Install : Post.Installs) {
    Out.push_back (QzHost::GuidText (Install.Protocol) + (Install.Caller.empty () ? "" : "@" + Install.Caller));
  }
  std::sort (Out.begin (), Out.end ());
  return Out;
}

std::vector<std::string>
WrittenVariables (const PostResult &Post)
{
  std::vector<std::string>  Out;
  for (auto &Write : Post.Writes) {
    Out.push_back (QzHost::Narrow (Write.Name) + ":" + QzHost::StatusText (Write.Status));
  }
  std::sort (Out.begin (), Out.end ());
  return Out;
}

// The unchanged NV writes of Post, by name and writer.
void
VariableImageCheck (const PostResult &Post, std::vector<std::string> &Unchanged)
{
  // UnchangedNames follow the writes in order; match them to their writers.
  std::vector<std::string>  Writers;
  for (auto &W : Post.Writes) {
    for (auto &Name : Post.UnchangedNames) {
      if (Name.rfind (QzHost::Narrow (W.Name), 0) == 0) {
        Writers.push_back (Name + " by " + W.Caller);
      }
    }
  }
  std::sort (Writers.begin (), Writers.end ());
  Writers.erase (std::unique (Writers.begin (), Writers.end ()), Writers.end ());
  Unchanged = Writers;
}

class PostRunTest : public ::testing::Test {
 protected:
  Board  DefaultBoardOfTree = DefaultBoard (QZ_POST_SIM_IMAGE_LIST);
};

TEST_F (PostRunTest, DefaultBoardRunsInDispatchOrderAndInReverse)
{
  ASSERT_EQ (DefaultBoardOfTree.Dispatch.size (), 8u);
  Options    Forward, Backward;
  Backward.Reverse = true;
  RunResult  A = RunBoard (DefaultBoardOfTree, Forward);
  std::string  ReportA = FormatReport (DefaultBoardOfTree, Forward, A);
  RunResult  B = RunBoard (DefaultBoardOfTree, Backward);
  std::string  ReportB = FormatReport (DefaultBoardOfTree, Backward, B);

  for (const RunResult *Run : { &A, &B }) {
    ASSERT_FALSE (Run->Posts.empty ());
    const PostResult  &Post = Run->Posts.back ();
    EXPECT_TRUE (Post.Faults.empty ()) << ReportA << ReportB;
    ASSERT_EQ (Post.Images.size (), 8u);
    for (auto &Image : Post.Images) {
      EXPECT_EQ (Image.Status, EFI_SUCCESS) << Image.Name;
    }
    EXPECT_EQ (Post.Steps.front (), "dispatch the drivers");
  }
  EXPECT_EQ (A.Posts.front ().Images.front ().Name, B.Posts.front ().Images.back ().Name);
  // The drivers meet through notifies and signals, so the order changes nothing they leave behind.
  EXPECT_EQ (InstalledProtocols (A.Posts.back ()), InstalledProtocols (B.Posts.back ()));
  EXPECT_EQ (WrittenVariables (A.Posts.back ()), WrittenVariables (B.Posts.back ()));
  EXPECT_NE (ReportA.find ("NV store at start: board defaults"), std::string::npos) << ReportA;
}

TEST_F (PostRunTest, NvStoreCarriesOverBetweenRunsUnlessFresh)
{
  Options  Run;
  Run.NvFile = testing::TempDir () + "/post-run-nv.bin";
  std::remove (Run.NvFile.c_str ());
  RunResult  First = RunBoard (DefaultBoardOfTree, Run);
  EXPECT_NE (First.NvSource.find ("no NV store"), std::string::npos);
  RunResult  Second = RunBoard (DefaultBoardOfTree, Run);
  EXPECT_EQ (Second.NvSource, "NV store loaded from " + Run.NvFile);
  EXPECT_NE (QzHost::HostDxe ().Variables ().Find (u"BootOrder", gEfiGlobalVariableGuid), nullptr);
  Run.Fresh = true;
  RunResult  Fresh = RunBoard (DefaultBoardOfTree, Run);
  EXPECT_EQ (Fresh.NvSource, "board defaults (FRESH=1)");
  std::remove (Run.NvFile.c_str ());
}

// A hand-off as pei-sim writes it: two boots, the second after a power cycle in its own boot mode,
// each with the memory PEI installed and a system-memory resource.
std::string
WriteTwoBootHandoff ()
{
  std::string    Path = testing::TempDir () + "/post-run-handoff.txt";
  std::ofstream  Out (Path);
  Out << "# test hand-off\nboard default\n";
  for (int Boot = 1; Boot <= 2; Boot++) {
    Out << "boot " << Boot << (Boot == 1 ? " cold" : " fast boot after a power cycle") << "\nposts 1\n"
        << "boot-mode " << (Boot == 1 ? "0x00" : "0x02") << "\nlast-reset none\n"
        << "memory-installed 0xBB800000 0x4000000\n"
        << "resource 0 0x3C07 0x0 0xA0000\nresource 0 0x3C07 0x100000 0xBF700000\nresource 5 0x3C07 0xBF800000 0x800000\n"
        << "allocation 6 0xBF000000 0x100000\n"
        << "figure memory-init-ns " << (Boot == 1 ? 900000 : 700000) << "\nfigure accesses 1000\n";
  }
  Out << "power-up-floor-ns 700000\nhost-cpu-ns 1\n";
  return Path;
}

TEST_F (PostRunTest, HandoffRejectsMalformedLines)
{
  struct Case { const char *Text; const char *Error; } Cases[] = {
    { "board x\n", "no boot" },
    { "posts 1\n", ":1: cannot read" },                       // a fact before any boot
    { "boot 2 cold\n", ":1: cannot read" },                   // boots are numbered from 1
    { "boot 1 cold\nboot-mode zz\n", ":2: cannot read" },
    { "boot 1 cold\nresource 0 0x1 0x0\n", ":2: cannot read" },
    { "boot 1 cold\nwhatever 1\n", ":2: cannot read" },
  };
  for (auto &C : Cases) {
    std::string  Path = testing::TempDir () + "/bad-handoff.txt";
    std::ofstream (Path) << C.Text;
    PeiHandoff   Handoff;
    std::string  Error;
    EXPECT_FALSE (ReadHandoff (Path, Handoff, Error)) << C.Text;
    EXPECT_NE (Error.find (C.Error), std::string::npos) << C.Text << " gave " << Error;
  }
}

class TwoBootTest : public PostRunTest {
 protected:
  void SetUp () override
  {
    std::string  Error;
    ASSERT_TRUE (ReadHandoff (WriteTwoBootHandoff (), Run.Pei, Error)) << Error;
    Run.Boots  = 2;
    Result     = RunBoard (DefaultBoardOfTree, Run);
    Report     = FormatReport (DefaultBoardOfTree, Run, Result) + FormatFigures (Run, Result);
  }
  const PostResult *LastOfBoot (unsigned Boot) const
  {
    const PostResult  *Last = nullptr;
    for (auto &Post : Result.Posts) {
      Last = (Post.Boot == Boot) ? &Post : Last;
    }
    return Last;
  }
  Options      Run;
  RunResult    Result;
  std::string  Report;
};

TEST_F (TwoBootTest, BothBootsStartEveryImageAndReachTheLoaderOverPeisMemoryMap)
{
  for (unsigned Boot = 1; Boot <= 2; Boot++) {
    const PostResult  *Post = LastOfBoot (Boot);
    ASSERT_NE (Post, nullptr) << Report;
    EXPECT_TRUE (Post->Faults.empty ()) << Report;
    ASSERT_EQ (Post->Images.size (), 8u);
    for (auto &Image : Post->Images) {
      EXPECT_EQ (Image.Status, EFI_SUCCESS) << Image.Name;
    }
    // The DXE core's HOB list is PEI's: its boot mode and memory map, not a default.
    EXPECT_EQ (Post->BootMode, Boot == 1 ? BOOT_WITH_FULL_CONFIGURATION : BOOT_ASSUMING_NO_CONFIGURATION_CHANGES);
    EXPECT_EQ (Post->ResourceHobs, 3u);
    EXPECT_EQ (Post->AllocationHobs, 1u);
    EXPECT_EQ (Post->SystemMemoryBytes, 0xA0000ull + 0xBF700000ull);
    // The loader on the system partition ran with BootCurrent set and shut the machine down.
    ASSERT_EQ (Post->Loader.size (), 4u) << Report;
    EXPECT_EQ (Post->Loader[0], "QzOsLoader: started as \\EFI\\Microsoft\\Boot\\bootmgfw.efi");
    EXPECT_EQ (Post->Loader[1], "QzOsLoader: BootCurrent Boot0000");
    EXPECT_TRUE (Post->Reset);
    EXPECT_EQ (Post->ResetRequest.Type, EfiResetShutdown);
  }
  EXPECT_EQ (QzHost::HostDxe ().Variables ().Find (u"BootCurrent", gEfiGlobalVariableGuid), nullptr)
    << "BootCurrent is volatile: the shutdown dropped it";
  EXPECT_NE (Report.find ("== figures"), std::string::npos);
  EXPECT_NE (Report.find ("PEI: memory init / floor           | 1.29"), std::string::npos) << Report;
}

// The passwords board: the power-on user is chosen, a wrong password is refused and the right one
// lets the boot go on; with wrong ones only the machine stays at the prompt, and three wrong
// entries lock it (a dead loop), never booting.
TEST_F (PostRunTest, PasswordsBoardBootsOnlyAfterTheRightPowerOnPassword)
{
  Board  Passwords = DefaultBoard (QZ_POST_SIM_IMAGE_LIST, "passwords");
  ASSERT_TRUE (Passwords.Apply != nullptr);
  EXPECT_TRUE (DefaultBoard (QZ_POST_SIM_IMAGE_LIST, "no-such-board").Apply == nullptr);
  struct Case { std::vector<std::u16string> Typed; bool Boots; size_t Prompts; const char *Fault; } Cases[] = {
    { { u"letmein", u"P0wer-On" }, true, 2, "" },
    { { u"P0wer-On" }, true, 1, "" },
    { { u"letmein", u"Adm1n-Pw" }, false, 3, "waits for a key" },   // the administrator's password is not the power-on user's
    { { u"guess-1", u"guess-2", u"guess-3" }, false, 3, "CpuDeadLoop" },
  };
  for (auto &C : Cases) {
    Passwords.Typed = C.Typed;
    Options    Run;
    RunResult  Result = RunBoard (Passwords, Run);
    std::string  Report = FormatReport (Passwords, Run, Result);
    ASSERT_EQ (Result.Posts.size (), 1u) << Report;
    const PostResult  &Post = Result.Posts[0];
    size_t  Prompts = 0, LastPrompt = 0, LoaderAt = 0;
    for (size_t Index = 0; Index < Post.Screen.size (); Index++) {
      if (Post.Screen[Index].rfind ("[POST Power-On Password]", 0) == 0) {
        Prompts++, LastPrompt = Index;
      }
      LoaderAt = (Post.Screen[Index].rfind ("QzOsLoader: BootCurrent", 0) == 0) ? Index : LoaderAt;
    }
    EXPECT_EQ (Prompts, C.Prompts) << Report;
    if (C.Boots) {
      EXPECT_EQ (Post.PowerOnAuth, "Success") << Report;
      ASSERT_FALSE (Post.Loader.empty ()) << Report;
      EXPECT_GT (LoaderAt, LastPrompt) << "the loader starts after the last prompt";
      EXPECT_EQ (Post.Screen[LastPrompt], "[POST Power-On Password] ********") << "the right one, masked";
    } else {
      EXPECT_TRUE (Post.Loader.empty ()) << Report;
      ASSERT_FALSE (Post.Faults.empty ()) << Report;
      EXPECT_NE (Post.Faults.back ().find (C.Fault), std::string::npos) << Post.Faults.back ();
    }
  }
}

// What an unchanged second boot writes: nothing that leaves a variable as it was.
TEST_F (TwoBootTest, SecondBootWritesNoUnchangedVariable)
{
  const PostResult  *First = LastOfBoot (1), *Second = LastOfBoot (2);
  ASSERT_NE (Second, nullptr) << Report;
  EXPECT_GT (First->NvWrites, 0u) << "the first boot settles the boot lists";
  std::vector<std::string>  Unchanged;
  VariableImageCheck (*Second, Unchanged);
  EXPECT_TRUE (Unchanged.empty ()) << Report;
}

// The board's legacy BIOS lets the first boot build both boot-order records, so the second boot
// finds the lists in step: no full boot is required and the fast-boot attempt boots the first
// entry of the UEFI list.
TEST_F (TwoBootTest, SecondBootTakesTheFastPathAndWritesNothingUnchanged)
{
  const PostResult  *Second = LastOfBoot (2);
  ASSERT_NE (Second, nullptr);
  EXPECT_EQ (Second->UnchangedNvWrites, 0u) << Report;
  EXPECT_NE (std::find (Second->Steps.begin (), Second->Steps.end (), "  no full boot required"), Second->Steps.end ()) << Report;
  EXPECT_NE (std::find (Second->Steps.begin (), Second->Steps.end (), "  fast-boot attempt"), Second->Steps.end ()) << Report;
  // The attempt itself started the loader: the boot manager never ran.
  EXPECT_EQ (std::find (Second->Steps.begin (), Second->Steps.end (), "  boot manager: BootOrder"), Second->Steps.end ()) << Report;
  ASSERT_EQ (Second->Loader.size (), 4u) << Report;
  EXPECT_EQ (Second->Loader[1], "QzOsLoader: BootCurrent Boot0000");
}

// The real chain: pei-sim (the 32-bit tree's PEI runner, cold then after a power cycle) writes
// the hand-off, and both boots are played over it on one NV store, as `make run` does.
TEST (PeiDxeChainTest, PeisHandoffCarriesBothBootsToTheLoaderAndTheSecondIsFast)
{
  std::string  Handoff = testing::TempDir () + "/chain-handoff.txt", Log = testing::TempDir () + "/chain-pei-sim.txt";
  std::remove (Handoff.c_str ());
  int  Exit = std::system ((std::string ("'") + QZ_PEI_SIM + "' --handoff '" + Handoff + "' >'" + Log + "' 2>&1").c_str ());
  std::ifstream      In (Log);
  const std::string  PeiReport ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  ASSERT_EQ (Exit, 0) << QZ_PEI_SIM << " (built by the host32 tree: make host32) failed:\n" << PeiReport;

  PeiHandoff   Pei;
  std::string  Error;
  ASSERT_TRUE (ReadHandoff (Handoff, Pei, Error)) << Error;
  ASSERT_EQ (Pei.Boots.size (), 2u) << PeiReport;
  EXPECT_EQ (Pei.Boots[0].Label, "cold");
  EXPECT_EQ (Pei.Boots[1].Label, "fast boot after a power cycle");
  for (const PeiBoot &Boot : Pei.Boots) {
    EXPECT_GT (Boot.InstalledBytes, 0u) << Boot.Label << ": PEI installed no memory\n" << PeiReport;
    EXPECT_FALSE (Boot.Hobs.empty ()) << Boot.Label;
    ASSERT_EQ (Boot.Figures.count ("peak-stack"), 1u) << Boot.Label;
    EXPECT_LE (Boot.Figures.at ("peak-stack"), 64u * 1024u) << Boot.Label << ": over the PEI stack budget";
  }

  Options  Run;
  Run.Pei   = Pei;
  Run.Boots = 2;
  Board      Default = DefaultBoard (QZ_POST_SIM_IMAGE_LIST);
  RunResult  Result  = RunBoard (Default, Run);
  std::string  Report = FormatReport (Default, Run, Result) + FormatFigures (Run, Result);
  const PostResult  *Last[3] = {};
  for (auto &Post : Result.Posts) {
    ASSERT_TRUE ((Post.Boot == 1) || (Post.Boot == 2)) << Report;
    Last[Post.Boot] = &Post;
  }
  for (unsigned Boot = 1; Boot <= 2; Boot++) {
    const PostResult  *Post = Last[Boot];
    ASSERT_NE (Post, nullptr) << "boot " << Boot << " missing\n" << Report;
    EXPECT_TRUE (Post->Faults.empty ()) << Report;
    EXPECT_EQ (Post->BootMode, Pei.Boots[Boot - 1].BootMode) << "the DXE boot mode is PEI's";
    EXPECT_GT (Post->SystemMemoryBytes, 0u) << "the DXE memory map is PEI's";
    ASSERT_EQ (Post->Loader.size (), 4u) << Report;
    EXPECT_EQ (Post->Loader[1].rfind ("QzOsLoader: BootCurrent Boot", 0), 0u) << Post->Loader[1];
    EXPECT_EQ (Post->ResetRequest.Type, EfiResetShutdown);
  }
  const PostResult  &Second = *Last[2];
  EXPECT_NE (std::find (Second.Steps.begin (), Second.Steps.end (), "  no full boot required"), Second.Steps.end ()) << Report;
  EXPECT_NE (std::find (Second.Steps.begin (), Second.Steps.end (), "  fast-boot attempt"), Second.Steps.end ()) << Report;
  EXPECT_EQ (Second.UnchangedNvWrites, 0u) << ::testing::PrintToString (Second.UnchangedNames) << "\n" << Report;
}

}  // namespace
