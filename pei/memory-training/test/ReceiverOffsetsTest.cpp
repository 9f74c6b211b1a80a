/** @file  Receiver offset training against the model's comparator switching codes. **/
#include "TrainingTestSupport.h"

#include <DramCommandModel.h>
#include <DramModelReceiveEnable.h>

#include <algorithm>

namespace {

using MemoryTrainingTest::TrainingFixture;

// Holds the step to answers worked out from the model alone. PlateauCentre gives the Vref the
// sweep should settle on, Expected gives each comparator's code at that Vref, and ExpectTrained
// compares both with the output records, the registers and their cached images.
class ReceiverOffsetsTest : public TrainingFixture {
 protected:
  QzHost::DramReceiveEnableState &Model () { return QzHost::DramReceiveEnableModel (); }

  // The code the step must find: the switching code at the trained Vref, within 0..15.
  static uint32_t Expected (int c, int b, int k, int32_t Vref)
  {
    // The code has a four-bit field, so a comparator that would switch outside it gets the nearest
    // end: -3 becomes 0 and 22 becomes 15.
    int32_t  Code = QzHost::DramReceiverSwitchCode (c, b, k, Vref);
    return (Code <= 0) ? 0 : (Code >= 15) ? 15 : (uint32_t)Code;
  }
  // The sweep's plateau: Vrefs at which the most data comparators switch between codes 1 and 15.
  static int32_t PlateauCentre (int c, int b)
  {
    // Best starts below any possible score, so the first Vref always sets First and Last, even if
    // no comparator switches there.
    int32_t  Best = -1, First = 0, Last = 0;
    for (int32_t v = -31; v <= 31; v++) {
      int32_t  Score = 0;
      for (int k = 0; k < 8; k++) {
        int32_t  Code = QzHost::DramReceiverSwitchCode (c, b, k, v);
        // Adds 1 for a code from 1 to 14 and 0 otherwise: code 0 gives 0 - 0, code 15 gives 1 - 1.
        // A comparator pinned at either end therefore doesn't count.
        Score += (Code >= 1) - (Code >= 15);
      }
      if (Score > Best) {
        Best = Score, First = Last = v;
      } else if (Score == Best) {
        Last = v;
      }
    }
    // The midpoint of the first and last best Vref, taken from First so that an odd width rounds
    // towards First on both sides of zero: -3 to 8 gives -3 + 5 = 2.
    return First + (Last - First) / 2;
  }
  // Lpddr3 selects the raised code expected for the ninth comparator. The Vref is asserted first
  // because every code below is worked out from it; a mismatch leaves this helper at once.
  void ExpectTrained (bool Lpddr3 = false)
  {
    for (int c = 0; c < 2; c++) {
      for (int b = 0; b < 8; b++) {
        int32_t  M    = PlateauCentre (c, b);
        // The record holds the Vref in units of two sweep steps, with odd centres rounded away
        // from zero: 5 gives 3, -5 gives -3 and 4 gives 2.
        int32_t  Half = (M >= 0) ? (M + 1) / 2 : (M - 1) / 2;
        ASSERT_EQ (Copy (Out (c).ReadVref[b]), Half) << "c" << c << " b" << b;
        uint32_t Word = Reg (0x50 + 0x100 * c + 0x200 * b);
        for (int k = 0; k < 8; k++) {
          // The codes belong to the Vref that was really stored, not to the plateau centre: with a
          // centre of 5 they are taken at 6.
          uint32_t  Code = Expected (c, b, k, 2 * Half);
          EXPECT_EQ ((Word >> (4 * k)) & 0xF, Code) << "c" << c << " b" << b << " k" << k;
          EXPECT_EQ (Copy (Out (c).ReadBitVref[3][b][3 * k + 1]), Code);
        }
        EXPECT_EQ (Reg (0x5C + 0x100 * c + 0x200 * b), Word) << "all four ranks";
        // The ninth comparator's code sits in bits 9 to 12 of the data control 2 image. The LPDDR3
        // addition saturates, so a code of 9 gives 15, not 17, and can't spill into bit 13.
        uint32_t  Ninth = std::min<uint32_t> (Expected (c, b, 8, 2 * Half) + (Lpddr3 ? 8 : 0), 15);
        EXPECT_EQ ((Copy (Ctx ().RegisterCache->Channels[c].DataControl2Image[b]) >> 9) & 0xF, Ninth);
        // The image already carries the new ninth code, so equality shows both that the step's
        // temporary settings are gone and that the trained code reached the register.
        EXPECT_EQ (Reg (0x70 + 0x100 * c + 0x200 * b), Copy (Ctx ().RegisterCache->Channels[c].DataControl2Image[b])) << "restored";
        EXPECT_EQ (Reg (0x6C + 0x100 * c + 0x200 * b), Copy (Ctx ().RegisterCache->Channels[c].DataControl1Image[b]));
      }
      EXPECT_EQ (Reg (0x3080 + 0x100 * c), Copy (Ctx ().RegisterCache->Channels[c].DataControl0Image));
    }
  }
};

TEST_F (ReceiverOffsetsTest, EveryComparatorGetsItsSwitchingCode)
{
  for (uint32_t Seed : { QzHost::kDramEyeDefaultSeed, 0x51u }) {
    SCOPED_TRACE (Seed);
    QzHost::DramEyeModelReset (Seed);
    for (int c = 0; c < 2; c++) {
      // The sweep starts from a zero RX Vref, as the earlier steps leave it on DDR3.
      SetMem (Out (c).ReadVref, sizeof (Out (c).ReadVref), 0);
      // Clearing the records alone leaves the old Vref in the registers. Passing no field override
      // makes the call write the delays from the records, so the second seed doesn't start from
      // the first one's result.
      for (int r = 0; r < 2; r++) {
        for (int b = 0; b < 8; b++) {
          SetRxRankDelaysAndUpdate (&Ctx (), c, r, b, RANK_FIELD_NONE, 0);
        }
      }
      for (int b = 0; b < 8; b++) {
        // Bits 9 to 12 are zero in this value, which removes the ninth code left by the previous
        // seed.
        Ctx ().RegisterCache->Channels[c].DataControl2Image[b] = 0x00600000u;
      }
    }
    ASSERT_EQ (TrainReceiverOffsets (&Ctx ()), 0u);
    ExpectTrained ();
  }
}

TEST_F (ReceiverOffsetsTest, ComparatorsThatNeverSwitchGetTheEndCodes)
{
  Model ().Switch[0][1][2] = 40;     // always reads 1
  Model ().Switch[0][1][4] = -40;    // always reads 0
  // A negative centre takes the other rounding branch in ExpectTrained; the check that the record
  // is below zero proves that this case was reached.
  Model ().ReceiverVref[1][3] = -19; // a plateau centred below zero
  ASSERT_EQ (TrainReceiverOffsets (&Ctx ()), 0u);
  EXPECT_EQ ((Reg (0x250) >> 8) & 0xF, 15u);
  EXPECT_EQ ((Reg (0x250) >> 16) & 0xF, 0u);
  EXPECT_LT (Copy (Out (1).ReadVref[3]), 0);
  ExpectTrained ();
}

TEST_F (ReceiverOffsetsTest, Lpddr3StoresTheStrobeComparatorEightUp)
{
  Populate (MEM_LPDDR3);
  for (int c = 0; c < 2; c++) {
    for (int b = 0; b < 8; b++) {
      // Image and register start out equal and non-zero, so the closing comparison in
      // ExpectTrained notices a register left changed or cleared.
      Ctx ().RegisterCache->Channels[c].DataControl1Image[b] = 0x70000123u;
      Mch ().Set (0x6C + 0x100 * c + 0x200 * b, 4, 0x70000123u);
    }
  }
  ASSERT_EQ (TrainReceiverOffsets (&Ctx ()), 0u);
  ExpectTrained (true);
}

TEST_F (ReceiverOffsetsTest, Ddr4TurnsRttParkOffAndRestoresMr5)
{
  Populate (MEM_DDR4);
  for (int c = 0; c < 2; c++) {
    // Bits 6 to 8 of DDR4 MR5 select RTT_PARK. Setting all three makes a write that turns it off
    // easy to tell from the one that restores it.
    Out (c).Dimms[0].RankModeRegisters[0].Mr[5] = Out (c).Dimms[0].RankModeRegisters[1].Mr[5] = 0x01C0;
  }
  Board->SystemAgent ().EnableWriteLog (true);
  ASSERT_EQ (TrainReceiverOffsets (&Ctx ()), 0u);
  EXPECT_EQ (QzHost::DramCommands ().Mr[1][1][5], 0x01C0) << "MR5 back from its shadow";
  bool  Parked = false;
  for (const QzHost::DramCommand &Command : QzHost::DramCommands ().Log[1][1]) {
    // The restoring write has these bits set and so can't satisfy the test; only an MR5 write with
    // all three clear does.
    Parked = Parked || ((Command.Bank == 5) && ((Command.Address & 0x1C0) == 0));
  }
  EXPECT_TRUE (Parked) << "RTT_PARK off while the receivers sample";
}

TEST_F (ReceiverOffsetsTest, AResetTimeOutIsTheStatus)
{
  // The DDR-IO reset hangs from the comp register's restore on, which only the closing reset follows.
  Populate (MEM_DDR4);
  // The value serves as a marker: the hook below hangs the registers only when exactly this image
  // is written back.
  Ctx ().RegisterCache->CompControlImage = 0x1234;
  Mch ().OnWrite (0x3A28, 4, [] (QzHost::RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
    if (Written == 0x1234) {
      File.SetStuck (true);
    }
  });
  EXPECT_EQ (TrainReceiverOffsets (&Ctx ()), (UINT32)MEM_STATUS_TIMEOUT);
}

}  // namespace

namespace {

TEST_F (ReceiverOffsetsTest, MobileCpuLeavesTheReadVrefAtZeroAndTheCompTargetBack)
{
  // ExpectTrained doesn't fit here, since it wants the Vref at the plateau centre while this
  // processor keeps it at zero.
  Ctx ().Inputs.MobileCpu     = 1;
  Ctx ().Inputs.CompTargets[0] = 50;
  Ctx ().Inputs.CompResistors[0] = 100;
  Ctx ().RegisterCache->CompControlImage = 0x2003;
  ASSERT_EQ (TrainReceiverOffsets (&Ctx ()), 0u);
  for (int c = 0; c < 2; c++) {
    for (int b = 0; b < 8; b++) {
      EXPECT_EQ (Copy (Out (c).ReadVref[b]), 0);
      EXPECT_EQ ((Reg (0x100 * c + 0x200 * b) >> 26) & 0x3F, 0u) << "rank 0's RX word rewritten";
    }
  }
  EXPECT_EQ (Reg (0x3A28), 0x2003u);
  // Read before the calls below, which overwrite the register. The 100 ohm call first shows that
  // the register follows the target, without which the match at 50 would prove nothing.
  uint32_t  Restored = Reg (0x3A14);
  SetCompTargetFromOhms (&Ctx (), 0, 100);
  EXPECT_NE (Reg (0x3A14), Restored) << "doubled is another target";
  SetCompTargetFromOhms (&Ctx (), 0, 50);
  EXPECT_EQ (Reg (0x3A14), Restored) << "the comp target back at CompTargets[0], not doubled";
}

}  // namespace
