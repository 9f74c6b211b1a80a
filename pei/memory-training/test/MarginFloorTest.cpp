/** @file  The margin floor on the eye model (a side at the floor raises its targets and asks for
           the rerun; wide eyes pass and change nothing) and the refresh workaround's module
           match by maker and date. **/
#include "TrainingTestSupport.h"

#include <SpdImage.h>

#include <vector>

using namespace MemoryInitTest;
using QzHost::DramEyeModel;

namespace {

// Resting delays that double as the eye centres seeded below, so each lane starts in the middle of
// its eye and the half-widths alone decide its margins.
constexpr int kStrobe = 32;
constexpr int kTxData = 64;

class MarginFloorTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  void SetUp () override
  {
    TrainingFixture::SetUp ();
    MEMORY_INIT_OUTPUTS  &O = Ctx ().Outputs;
    O.TrainChannelMask = 0x3;
    // The check reads and raises the limits through RegisterCache. Pointing it at a copy lets a
    // test see what changed and leaves mMarginLimitDefaults intact as the reference to compare
    // with.
    memcpy (Limits, mMarginLimitDefaults, sizeof (Limits));
    Ctx ().RegisterCache->MarginLimits = Limits;
    for (uint8_t c = 0; c < 2; c++) {
      for (uint8_t r = 0; r < 2; r++) {
        for (uint8_t b = 0; b < 8; b++) {
          O.Channels[c].ReadStrobeP[r][b] = O.Channels[c].ReadStrobeN[r][b] = kStrobe;
          O.Channels[c].TxDataDelay[r][b]   = kTxData;
          O.Channels[c].TxStrobeDelay[r][b] = kTxData + 32;
          // A non-zero pattern makes the clearing visible: the wide-eye test expects 0 here
          // afterwards, which a zero start could not tell from an untouched field.
          O.Channels[c].DataOffsetShadow[b] = 0x1234;
          SetRxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
          SetTxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
          // The fields are timing centre, Vref centre, timing half-width, Vref half-width. Reads
          // pass within 32 +/- 14 and writes within 64 +/- 16, both clear of the half-width 9 that
          // fails.
          DramEyeModel ().Lanes[c][r][b] = { { kStrobe, 0, 14, 24 }, { kTxData, 0, 16, 24 } };
        }
      }
    }
  }
  // Linear search by parameter code. A code without a row returns the first row, so callers must
  // pass codes the table holds.
  const MARGIN_LIMIT_ENTRY &Row (MARGIN_PARAM Param)
  {
    for (const MARGIN_LIMIT_ENTRY &Entry : Limits) {
      if (Entry.MarginParam == Param) {
        return Entry;
      }
    }
    return Limits[0];
  }
  MARGIN_LIMIT_ENTRY  Limits[MARGIN_LIMIT_ROWS];
};

TEST_F (MarginFloorTest, WideEyesPassAndLeaveTheTable)
{
  EXPECT_EQ (CheckMarginFloor (&Ctx ()), 0u);
  EXPECT_EQ (memcmp (Limits, mMarginLimitDefaults, sizeof (Limits)), 0);
  EXPECT_EQ (Copy (Out (1).DataOffsetShadow[3]), 0u) << "the selected channels' offset shadows start from 0";
}

TEST_F (MarginFloorTest, ASideAtTheFloorRaisesItsParametersOnly)
{
  struct Case { bool Read, Write; int Half; } Cases[] = {
    { true, false, 9 },   // read timing half-width 9: 90 / 10 at the floor (90 + 5) / 10 = 9 fails
    { false, true, 9 },
    { true, true, 8 },
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE (C.Half);
    // A raise stays in the table after the check, so without a fresh copy the next case would
    // compare against limits the previous one had already lifted.
    memcpy (Limits, mMarginLimitDefaults, sizeof (Limits));
    for (uint8_t b = 0; b < 8; b++) {
      // One narrow lane among wide ones, on a different channel and rank for each side, so the
      // check has to find the worst lane. The wide branch also resets the lane an earlier case
      // narrowed.
      DramEyeModel ().Lanes[1][1][b].Read.HalfTiming  = (C.Read && b == 6) ? C.Half : 14;
      DramEyeModel ().Lanes[0][0][b].Write.HalfTiming = (C.Write && b == 2) ? C.Half : 16;
    }
    EXPECT_EQ (CheckMarginFloor (&Ctx ()), (UINT32)MEM_STATUS_RESTART);
    for (MARGIN_PARAM P : { MARGIN_READ_TIMING, MARGIN_READ_VREF, MARGIN_WRITE_TIMING, MARGIN_WRITE_VREF }) {
      bool                      Write  = (P == MARGIN_WRITE_TIMING) || (P == MARGIN_WRITE_VREF);
      // Timing and Vref rows of a failing side rise together, although just the timing width was
      // narrowed. In the first case both read rows gain 80 and both write rows keep their
      // defaults.
      uint16_t                  Raise  = ((Write ? C.Write : C.Read)) ? 80 : 0;
      const MARGIN_LIMIT_ENTRY  *Def   = nullptr;
      for (const MARGIN_LIMIT_ENTRY &E : mMarginLimitDefaults) {
        Def = (E.MarginParam == P) ? &E : Def;
      }
      EXPECT_EQ (Copy (Row (P).TargetMargin), (uint16_t)(Def->TargetMargin + Raise)) << (int)P;
      EXPECT_EQ (Copy (Row (P).UpperMargin), (uint16_t)(Def->UpperMargin + Raise)) << (int)P;
      EXPECT_EQ (Copy (Row (P).MinimumMargin), Copy (Def->MinimumMargin)) << "the floor itself stays";
    }
  }
  // Just above the floor passes.
  memcpy (Limits, mMarginLimitDefaults, sizeof (Limits));
  for (uint8_t b = 0; b < 8; b++) {
    // Half-width 10 gives 100 / 10 = 10, one above the floor of 9. The write lanes go back to 16
    // because the last case left byte 2 at 8.
    DramEyeModel ().Lanes[1][1][b].Read.HalfTiming  = 10;
    DramEyeModel ().Lanes[0][0][b].Write.HalfTiming = 16;
  }
  EXPECT_EQ (CheckMarginFloor (&Ctx ()), 0u);
}

TEST_F (MarginFloorTest, RaisedTargetsSaturate)
{
  for (MARGIN_LIMIT_ENTRY &E : Limits) {
    if (E.MarginParam == MARGIN_READ_TIMING) {
      // 65500 + 80 = 65580 does not fit 16 bits and would wrap to 44, so it is held at 65535.
      // 65454 + 80 = 65534 still fits and must come out exact.
      E.TargetMargin = 65500;
      E.UpperMargin  = 65454;
    }
  }
  DramEyeModel ().Lanes[0][1][0].Read.HalfTiming = 5;
  EXPECT_EQ (CheckMarginFloor (&Ctx ()), (UINT32)MEM_STATUS_RESTART);
  EXPECT_EQ (Copy (Row (MARGIN_READ_TIMING).TargetMargin), 0xFFFFu);
  EXPECT_EQ (Copy (Row (MARGIN_READ_TIMING).UpperMargin), 65534u);
}

// Kept outside the fixture because a step function receives nothing but the context. Clear it
// before each run whose entries are compared.
std::vector<uint16_t>  mReadTargets;

UINT32
RecordReadTarget (MEMORY_INIT_CONTEXT *Context)
{
  mReadTargets.push_back (GetMarginLimit (Context, MARGIN_READ_TIMING, 0));
  return 0;
}

TEST_F (MarginFloorTest, TheRerunSeesTheRaisedTableTheNextPassTheDefaults)
{
  // The recorders bracket the check: 240 is logged, the check adds 80 and restarts the table, then
  // 320 is logged on both sides of the skipped check. The eye stays narrow, so a second check
  // would ask for another rerun.
  CONST MEMORY_INIT_STEP  Rows[] = {
    { RecordReadTarget, 0xDD01, 80, 1, 0x31, 255 },
    { CheckMarginFloor, 0xDD58, MEM_STEP_MARGIN_FLOOR, 1, 0x31, 1 },
    { RecordReadTarget, 0xDD02, 80, 1, 0x31, 255 },
  };
  Ctx ().Inputs.Mode                   = MEM_MODE_COLD;
  Ctx ().Inputs.Config.TrainingEnables = BIT30;
  Ctx ().Inputs.NotMobileCpu           = 0;
  DramEyeModel ().Lanes[0][1][3].Read.HalfTiming = 6;
  mReadTargets.clear ();
  EXPECT_EQ (RunMemoryInitStepTable (&Ctx (), Rows, 3), 0u);
  // The floor asked for the rerun once; the rerun saw the raised target and did not check again.
  EXPECT_EQ (mReadTargets, (std::vector<uint16_t> { 240, 320, 320 }));
  EXPECT_EQ (Copy (Ctx ().Inputs.RestartCount), 1);
  mReadTargets.clear ();
  RunMemoryInitStepTable (&Ctx (), Rows, 3);
  // The narrow eye is still in place, so this run can restart as well; the first entry is the one
  // that shows the limits it started from.
  EXPECT_EQ (mReadTargets.front (), 240u) << "the next pass starts from the defaults";
}

class RefreshWorkaroundTest : public MemoryTrainingTest::TrainingFixture {
 protected:
  void SetUp () override
  {
    TrainingFixture::SetUp ();
    Populate (MEM_DDR4);
    Ctx ().Outputs.TrainChannelMask = 0x3;
    for (int c = 0; c < 2; c++) {
      Out (c).DimmCount = 2;
      // All ones here makes cleared bits show, and zero in 0x43FC makes set bits show.
      Mch ().Set (0x4210 + 0x400 * c, 4, 0xFFFFFFFF);
      Mch ().Set (0x43FC + 0x400 * c, 4, 0);
    }
    Mch ().Set (0x402C, 4, 0x40);
    // BIT15, BIT20 and BIT5 are bits the workaround can clear; BIT3 and BIT9 are bystanders that
    // must survive it.
    Ctx ().Inputs.Config.Flags           = BIT15 | BIT20 | BIT3;
    Ctx ().Inputs.Config.TrainingOptions = BIT5 | BIT9;
  }
  // Codes are stored high byte first, so 0x80AD puts 0x80 at 320 and 0xAD at 321. Year and week
  // are BCD: 0x15, 0x44 is week 44 of 2015.
  void Module (int Channel, int Dimm, uint16_t Dram, uint16_t Maker, uint8_t Year, uint8_t Week)
  {
    UINT8  *Spd = Ctx ().Inputs.ChannelInputs[Channel].Dimms[Dimm].Spd;
    Spd[320] = (UINT8)(Maker >> 8);
    Spd[321] = (UINT8)Maker;
    Spd[323] = Year;
    Spd[324] = Week;
    Spd[350] = (UINT8)(Dram >> 8);
    Spd[351] = (UINT8)Dram;
  }
  bool Applied () { return (Reg (0x4210) & 0x01FFFF00u) == 0; }
};

TEST_F (RefreshWorkaroundTest, ModulesOfTheMakerBeforeTheWeekMatch)
{
  // The year is decisive before the week: 0x16, 0x01 must not match even though week 0x01 is below
  // 0x44.
  struct { uint16_t Dram, Maker; uint8_t Year, Week; bool Match; } Cases[] = {
    { 0x80AD, 0x0000, 0x15, 0x44, true },    // DRAM maker, 2015 week 44
    { 0x0000, 0x80AD, 0x14, 0x52, true },    // module maker
    { 0x80AD, 0x80AD, 0x15, 0x45, false },   // week 45 is the first left alone
    { 0x80AD, 0x0000, 0x16, 0x01, false },
    { 0x80CE, 0x802C, 0x13, 0x01, false },   // other makers
    { 0xAD80, 0x0000, 0x13, 0x01, false },   // bank and id swapped
  };
  for (const auto &C : Cases) {
    // Fills the registers with ones again; after a matching case they would still be cleared and
    // the next case would look applied.
    SetUp ();
    // The module sits on channel 1 while Applied reads channel 0, so one matching module has to
    // change both channels.
    Module (1, 1, C.Dram, C.Maker, C.Year, C.Week);
    EXPECT_EQ (ApplyRefreshWorkaroundByDramDate (&Ctx ()), 0u);
    EXPECT_EQ (Applied (), C.Match) << std::hex << C.Dram << " " << C.Maker << " " << (int)C.Year << " " << (int)C.Week;
  }
}

TEST_F (RefreshWorkaroundTest, TheModeChoosesWhatChanges)
{
  for (UINT8 Mode : { 0, 1 }) {
    SCOPED_TRACE ((int)Mode);
    SetUp ();
    Ctx ().Inputs.Config.DramWorkaroundMode = Mode;
    Module (0, 0, 0x80AD, 0, 0x15, 0x10);
    ApplyRefreshWorkaroundByDramDate (&Ctx ());
    // Mode 0 swaps BIT15 and BIT20 for BIT16 and stores setting 2; mode 1 leaves both fields alone
    // and sets 0x100 in 0x43FC instead.
    EXPECT_EQ (Copy (Ctx ().Inputs.Config.Flags), Mode == 0 ? (BIT16 | BIT3) : (BIT15 | BIT20 | BIT3));
    EXPECT_EQ (Copy (Ctx ().Inputs.Config.DramWorkaroundSetting), Mode == 0 ? 2 : 0);
    EXPECT_EQ (Copy (Ctx ().Inputs.Config.TrainingOptions), (UINT32)BIT9);
    EXPECT_EQ (Reg (0x4C2C), 0x41u);
    for (int c = 0; c < 2; c++) {
      EXPECT_EQ (Reg (0x4210 + 0x400 * c), 0xFE0000FFu) << "bits 8-24 cleared on both channels";
      EXPECT_EQ (Reg (0x43FC + 0x400 * c), Mode == 1 ? 0x100u : 0u);
    }
  }
}

TEST_F (RefreshWorkaroundTest, OneDimmChannelsAndOtherTypesAreLeftAlone)
{
  // This module matches by maker and date, so each step below blocks the workaround through one
  // other condition, which is put back before the next is tried.
  Module (0, 0, 0x80AD, 0x80AD, 0x12, 0x01);
  Out (0).DimmCount = 1;
  EXPECT_EQ (ApplyRefreshWorkaroundByDramDate (&Ctx ()), 0u);
  EXPECT_FALSE (Applied ());
  Out (0).DimmCount = 2;
  Ctx ().Outputs.TrainChannelMask = 0x2;
  ApplyRefreshWorkaroundByDramDate (&Ctx ());
  EXPECT_FALSE (Applied ()) << "a channel outside the mask";
  Ctx ().Outputs.TrainChannelMask = 0x3;
  Ctx ().Outputs.DdrType = MEM_DDR3;
  ApplyRefreshWorkaroundByDramDate (&Ctx ());
  EXPECT_FALSE (Applied ()) << "DDR3 SPDs have no such fields";
  EXPECT_EQ (Copy (Ctx ().Inputs.Config.Flags), (UINT32)(BIT15 | BIT20 | BIT3));
}

TEST_F (RefreshWorkaroundTest, TheDateComesFromTheModulesSpd)
{
  // Modules as the board's SPD generator lays them out: the maker code little-endian, BCD dates.
  for (uint8_t Week : { 0x44, 0x45 }) {
    SetUp ();
    QzHost::SpdParameters  P;
    P.Type               = QzHost::SpdDramType::Ddr4;
    P.Timing.DataRate    = 2133;
    // Odd parity supplies bit 7: 0x2D has four one bits and becomes 0xAD, and bank 1 means zero
    // continuation codes, stored as 0x80.
    P.DramManufacturer   = QzHost::Jep106Code (1, 0x2D);   // bank 1, id 0x2D: the bytes 0x80, 0xAD
    P.ManufacturingYear  = 0x15;
    P.ManufacturingWeek  = Week;
    std::vector<uint8_t>  Image = QzHost::BuildSpdImage (P);
    // Byte 351 is the last one the match needs, hence at least 352 bytes.
    ASSERT_GE (Image.size (), 352u);
    memcpy (Ctx ().Inputs.ChannelInputs[1].Dimms[0].Spd, Image.data (), std::min<size_t> (Image.size (), SPD_IMAGE_SIZE));
    ApplyRefreshWorkaroundByDramDate (&Ctx ());
    EXPECT_EQ (Applied (), Week == 0x44) << std::hex << (int)Week;
  }
}

}  // namespace
