/** @file  Whole POSTs of the default board: every driver starts and nothing faults, in the board's
           dispatch order and in reverse, and the NV store carries over between runs. **/
#include <gtest/gtest.h>

#include "PostSim.h"
#include <Guid/GlobalVariable.h>

#include <algorithm>
#include <cstdio>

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

}  // namespace
