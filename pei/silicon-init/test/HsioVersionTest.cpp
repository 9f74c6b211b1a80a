/** @file  The HSIO table-version check on the simulated PEI platform: boot mode, the policy's
           check flag, the version HOB against the table of the PCH stepping, and the mark it
           leaves in PCIE_PRE_MEM_CONFIG when the versions differ. **/
#include "PeiTestSupport.h"

#include <PchHobs.h>
#include <SiliconPolicy.h>

#include "PchHsio.h"

namespace SiliconInitTest {
namespace {

class HsioVersionTest : public SiliconInitPeiTest {
 protected:
  // The default board (generation 2, table version 0x2D00) with its policy installed.
  void Boot (uint8_t CheckFlag, const QzHost::BoardDescription &Board = QzHost::DefaultBoard ())
  {
    Start (Board);
    Harness->Policy ().Set<uint8_t> (gHsioPreMemConfigGuid, 28, CheckFlag);
    Harness->Policy ().Set<uint8_t> (gPciePreMemConfigGuid, 28, 0x08);
    ASSERT_TRUE (Harness->InstallPolicy ());
  }
  void AddVersionHob (uint16_t MeVersion)
  {
    HSIO_VERSION_HOB  Record = { 1, { 0, 0, 0 }, MeVersion, 0x2D00 };
    ASSERT_NE (BuildGuidDataHob (Harness->Core ().Services (), &gHsioVersionHobGuid, &Record, sizeof (Record)), nullptr);
  }
  uint8_t PcieFlags ()
  {
    VOID  *Block = NULL;
    EXPECT_EQ (FindConfigBlock ((CONFIG_BLOCK_TABLE *)Harness->PolicyTable (), &gPciePreMemConfigGuid, &Block), EFI_SUCCESS);
    return ConfigBlockRead8 (Block, 28);
  }
  size_t VersionHobs () { size_t N = 0; while (Harness->Core ().FindGuidHob (gHsioVersionHobGuid, N)) N++; return N; }
};

TEST_F (HsioVersionTest, AMismatchingMeVersionSkipsTheLanesAndMarksThePcieBlock)
{
  Boot (1);
  AddVersionHob (0x1234);
  EXPECT_EQ (CheckHsioTableVersion (), EFI_UNSUPPORTED);
  EXPECT_EQ (PcieFlags () & 0x0C, 0x04);
}

TEST_F (HsioVersionTest, AMatchingVersionOrNoCheckPrograms)
{
  Boot (1);
  AddVersionHob (0x2D00);
  EXPECT_EQ (CheckHsioTableVersion (), EFI_SUCCESS);
  EXPECT_EQ (PcieFlags (), 0x08);

  Boot (0);
  AddVersionHob (0x1234);
  EXPECT_EQ (CheckHsioTableVersion (), EFI_SUCCESS);
  EXPECT_EQ (PcieFlags (), 0x08);
}

TEST_F (HsioVersionTest, S3ResumeSkipsTheCheck)
{
  Boot (1);
  AddVersionHob (0x1234);
  ASSERT_EQ ((*Harness->Core ().Services ())->SetBootMode (Harness->Core ().Services (), BOOT_ON_S3_RESUME), EFI_SUCCESS);
  EXPECT_EQ (CheckHsioTableVersion (), EFI_SUCCESS);
  EXPECT_EQ (PcieFlags (), 0x08);
}

TEST_F (HsioVersionTest, WithoutAHobAndWithoutAnMeAnswerTheTableIsProgrammed)
{
  Boot (1);
  EXPECT_EQ (CheckHsioTableVersion (), EFI_SUCCESS);
  EXPECT_EQ (VersionHobs (), 0u);
  EXPECT_EQ (PcieFlags (), 0x08);
}

TEST_F (HsioVersionTest, AnUnknownSteppingOrNoPolicyIsUnsupported)
{
  QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
  Board.Pch.LpcRevision = 0x7E;
  Boot (1, Board);
  EXPECT_EQ (CheckHsioTableVersion (), EFI_UNSUPPORTED);

  Start ();
  EXPECT_EQ (CheckHsioTableVersion (), EFI_UNSUPPORTED);
}

}  // namespace
}  // namespace SiliconInitTest
