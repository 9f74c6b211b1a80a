/** @file  JEDEC initialisation and the mode registers, read back from what the simulated DRAM saw:
           the command order and values per type, the reset-pin timing, the encodings and
           termination rows, address mirroring, and the command sequencer's failures. **/
#include "MemoryInitTestSupport.h"

#include <algorithm>

#include <DramCommandModel.h>
#include <HostMachine.h>

#include "ModeRegisters.h"

using namespace MemoryInitTest;
using QzHost::DramCommands;
using QzHost::FakeMemoryPlatform;

namespace {

class JedecFixture : public MemoryInitFixture {
 protected:
  // Two channels, one DIMM each (dual rank, ranks 0 and 1), DDR4-2400 CL17 CWL 12 tWR 18 tRTP 9.
  void Populate (MEMORY_DDR_TYPE Type, uint32_t Rate = 2400)
  {
    MEMORY_INIT_OUTPUTS  &O = Ctx ().Outputs;
    O.DdrType               = Type;
    O.DataRate              = Rate;
    O.ByteLanes             = 8;
    Ctx ().Inputs.BoardType = 0;
    for (int c = 0; c < 2; c++) {
      O.Channels[c].Status          = 2;
      O.Channels[c].DimmCount       = 1;
      O.Channels[c].RankPresentMask = 0x3;
      O.Channels[c].Dimms[0].RankCount   = 2;
      O.Channels[c].Dimms[0].DeviceWidth = 8;
      TIMING_PROFILE_RECORD &T = O.Channels[c].Timing[0];
      T.CasLatency      = (Type == MEM_DDR4) ? 17 : 11;
      T.CasWriteLatency = (Type == MEM_DDR4) ? 12 : 8;
      T.Twr             = (Type == MEM_DDR4) ? 18 : 12;
      T.Trtp            = (Type == MEM_DDR4) ? 9 : 6;
    }
  }
  std::vector<QzHost::DramCommand> &Log (int Channel, int Rank) { return DramCommands ().Log[Channel][Rank]; }
  // The MR numbers (bank) of the mode-register writes a rank received, and a ZQ as 100.
  std::vector<int> Sequence (int Channel, int Rank)
  {
    std::vector<int>  Order;
    for (auto &C : Log (Channel, Rank)) {
      Order.push_back ((C.Type == 6 || C.Type == 14) ? 100 : C.Bank);
    }
    return Order;
  }
  uint16_t Dimm0Mr (int Channel, int Mr) { return Ctx ().Outputs.Channels[Channel].Dimms[0].RankModeRegisters[0].Mr[Mr]; }
};

TEST_F (JedecFixture, Ddr4SequenceValuesAndResetTiming)
{
  Populate (MEM_DDR4);
  ASSERT_EQ (0u, RunJedecInit (&Ctx ()));
  for (int c = 0; c < 2; c++) {
    for (int r = 0; r < 2; r++) {
      // The first JEDEC start ends with the analytic VrefDQ: two MR6 writes in training mode, one out.
      EXPECT_EQ ((std::vector<int> { 3, 6, 5, 4, 2, 1, 0, 100, 6, 6, 6 }), Sequence (c, r)) << c << r;
    }
  }
  auto &R0 = Log (0, 0);
  EXPECT_EQ (1u << 9, R0[0].Address);                 // MR3: write-command latency 1 at 2400
  EXPECT_EQ (2u << 10, R0[1].Address);                // MR6: tCCD_L 6 → code 2
  EXPECT_EQ (8u, R0[3].Address);                      // MR4: temperature-controlled refresh
  EXPECT_EQ (0x964u, R0[6].Address);                  // MR0: CL17 index 13, WR 18 → 4, DLL reset
  EXPECT_EQ (1u << 10, R0[7].Address);                // ZQCL: A10
  EXPECT_EQ (R0[8].Address & 0x80, 0x80u);
  EXPECT_EQ (R0[10].Address & 0x80, 0u);
  EXPECT_EQ (R0[10].Address & 0xFF7F, R0[8].Address & 0xFF7F);
  EXPECT_EQ (8u, R0[6].Type);
  // Board 0, one dual-rank DIMM: RTT_WR 120 (MR2 bits 9-11 = 1), CWL 12 → 3, ASR bits 6-7.
  EXPECT_EQ ((uint32_t)((1u << 9) | (3u << 3) | (3u << 6)), R0[4].Address);
  EXPECT_EQ (0x964u, Dimm0Mr (1, 0));
  EXPECT_EQ (1, Copy (Ctx ().Outputs.JedecInitDone));
  EXPECT_EQ (1, Copy (Ctx ().Outputs.SavedDimmsVerified));

  auto &F = FakeMemoryPlatform ();
  ASSERT_EQ ((std::vector<uint8_t> { 1, 0, 1 }), F.ResetPinLevels);
  EXPECT_GE (F.ResetPinTimesNs[2] - F.ResetPinTimesNs[1], 200000u);
  EXPECT_LT (F.ResetPinTimesNs[2] - F.ResetPinTimesNs[1], 250000u);
  EXPECT_NE (0u, Mch ().Get (0x5030, 4) & (1u << 22));
  EXPECT_EQ (0x3u << 16, Mch ().Get (0x4190, 4) & (0xFu << 16));

  // A second run resends the stored values and holds reset for about 1 us only.
  Ctx ().Outputs.Channels[0].Dimms[0].RankModeRegisters[0].Mr[1] |= 1u << 12;    // as write leveling leaves it
  DramCommands ().Log[0][0].clear ();
  F.ResetPinLevels.clear ();
  F.ResetPinTimesNs.clear ();
  Ctx ().Outputs.Channels[0].Timing[0].CasLatency = 99;                            // not composed again
  for (int d = 0; d < 8; d++) {
    Ctx ().Outputs.Channels[0].Dimms[0].RankModeRegisters[0].VrefDqCode[d] = (uint8_t)(13 + d);   // trained offsets 0..7
  }
  ASSERT_EQ (0u, RunJedecInit (&Ctx ()));
  EXPECT_EQ (0x964u, Log (0, 0)[6].Address);
  EXPECT_NE (0u, Log (0, 0)[5].Address & (1u << 12));
  // After the ZQ the stored VrefDQ goes out again: MR6 to the rank, then to every device.
  ASSERT_GT (Log (0, 0).size (), 8u);
  EXPECT_EQ (6, Log (0, 0)[8].Bank);
  EXPECT_GE (std::count_if (Log (0, 0).begin () + 8, Log (0, 0).end (), [] (auto &C) { return C.Type == 0xFE; }), 8);
  for (int d = 0; d < 8; d++) {
    EXPECT_EQ (13 + d, DramCommands ().Mr6PerDevice[0][0][d] & 0x7F) << d;
  }
  ASSERT_EQ (3u, F.ResetPinLevels.size ());
  EXPECT_LT (F.ResetPinTimesNs[2] - F.ResetPinTimesNs[1], 20000u);
}

TEST_F (JedecFixture, Ddr3Sequence)
{
  Populate (MEM_DDR3, 1600);
  ASSERT_EQ (0u, RunJedecInit (&Ctx ()));
  EXPECT_EQ ((std::vector<int> { 2, 3, 1, 0, 100 }), Sequence (0, 0));
  EXPECT_EQ (0u, Log (0, 0)[0].Type);
  EXPECT_EQ (6u, Log (0, 0)[4].Type);
  // CL 11 → bits 4-6 = 7; tWR 12 → 6; DLL reset; fast-exit power-down (mode 0).
  EXPECT_EQ ((uint32_t)(BIT8 | (7u << 4) | (6u << 9) | BIT12), Log (0, 0)[3].Address);
}

TEST_F (JedecFixture, ModeRegisterEncodings)
{
  struct Case { MEMORY_DDR_TYPE Type; uint16_t Cl, Twr, Trtp; uint32_t Status; uint16_t Mr0; };
  const Case  Cases[] = {
    { MEM_DDR4, 17, 18, 9, 0, 0x964 },
    { MEM_DDR4, 16, 16, 7, MEM_STATUS_WR_RTP_MISMATCH, 0 },
    { MEM_DDR4, 23, 16, 8, MEM_STATUS_UNSUPPORTED_CL, 0 },
    { MEM_DDR4, 24, 24, 12, 0, (uint16_t)(BIT8 | (1u << 2) | (5u << 4) | (6u << 9)) },
    { MEM_DDR4, 16, 22, 11, MEM_STATUS_UNSUPPORTED_WR, 0 },
    { MEM_DDR3, 11, 12, 6, 0, (uint16_t)(BIT8 | (7u << 4) | (6u << 9) | BIT12) },
    { MEM_DDR3, 13, 16, 8, 0, (uint16_t)(BIT8 | (1u << 4) | BIT2 | BIT12) },
    { MEM_DDR3, 11, 9, 5, MEM_STATUS_UNSUPPORTED_WR, 0 },
  };
  for (const Case &C : Cases) {
    Build (QzHost::DefaultBoard ());
    Populate (C.Type);
    for (int c = 0; c < 2; c++) {
      TIMING_PROFILE_RECORD &T = Ctx ().Outputs.Channels[c].Timing[0];
      T.CasLatency = C.Cl; T.Twr = C.Twr; T.Trtp = C.Trtp;
    }
    uint32_t  Status = (C.Type == MEM_DDR4) ? ProgramDdr4Mr0 (&Ctx ()) : ProgramDdr3Mr0 (&Ctx ());
    EXPECT_EQ (C.Status, Status) << C.Cl << " " << C.Twr;
    if (C.Status == 0) {
      EXPECT_EQ (C.Mr0, Log (1, 1).back ().Address) << C.Cl << " " << C.Twr;
    }
  }
  // DDR3 power-down fast exit: mode 2 on processor 0x406E0 leaves it off.
  Build (QzHost::DefaultBoard ());
  Populate (MEM_DDR3);
  Ctx ().Inputs.Config.PowerDownMode = 2;
  Ctx ().Inputs.CpuFamily            = 0x406E0;
  ASSERT_EQ (0u, ProgramDdr3Mr0 (&Ctx ()));
  EXPECT_EQ (0u, Log (0, 0).back ().Address & BIT12);
}

TEST_F (JedecFixture, OddRankOfMirroredX8Ddr4DimmSwapsBankAndAddressBits)
{
  Populate (MEM_DDR4);
  Ctx ().Outputs.Channels[0].Dimms[0].AddressMirrored = 1;
  ASSERT_EQ (0u, ProgramDdr4Mr6 (&Ctx (), 2, 0));
  EXPECT_EQ (6u, Log (0, 0).back ().Bank);
  EXPECT_EQ (9u, Log (0, 1).back ().Bank);                         // BA0↔BA1, BG0↔BG1
  EXPECT_EQ (6u, Log (1, 1).back ().Bank);                         // channel 1 is not mirrored
  // Address: A3↔A4, A5↔A6, A7↔A8, A11↔A13 (DDR4); the rest kept.
  DIMM_OUTPUT_RECORD  Dimm {};
  Dimm.DeviceWidth = 16;
  EXPECT_EQ ((1u << 24) | (1u << 4) | (1u << 13) | 0x7, MirrorRankAddress (&Ctx (), &Dimm, 2, (1u << 3) | (1u << 11) | 0x7));
  Ctx ().Outputs.DdrType = MEM_DDR3;
  EXPECT_EQ ((5u << 24) | (1u << 11) | (1u << 6), MirrorRankAddress (&Ctx (), &Dimm, 6, (1u << 11) | (1u << 5)));
}

TEST_F (JedecFixture, TerminationRowsByBoardAndPopulation)
{
  Populate (MEM_DDR4);
  for (int c = 0; c < 2; c++) {
    Ctx ().Outputs.Channels[c].DimmCount       = 2;
    Ctx ().Outputs.Channels[c].RankPresentMask = 0x5;
    Ctx ().Outputs.Channels[c].Dimms[0].RankCount = 1;
    Ctx ().Outputs.Channels[c].Dimms[1].RankCount = 1;
  }
  EXPECT_EQ (nullptr, GetDimmOdtValues (&Ctx (), 0, 0));
  EXPECT_EQ (MEM_STATUS_FAILURE, ProgramDdr4Mr1 (&Ctx (), 0));     // board 0 has no two-DIMM row
  Ctx ().Inputs.BoardType = 1;
  const UINT8  *Row = GetDimmOdtValues (&Ctx (), 0, 1);
  ASSERT_NE (nullptr, Row);
  EXPECT_EQ (240, Row[0]); EXPECT_EQ (48, Row[1]); EXPECT_EQ (0, Row[2]);
  Ctx ().Outputs.DataRate = 2933;
  Row = GetDimmOdtValues (&Ctx (), 0, 1);
  EXPECT_EQ (80, Row[0]); EXPECT_EQ (40, Row[1]); EXPECT_EQ (40, Row[2]);
  // Codes 3 and 4 differ by slot.
  EXPECT_EQ (40, GetDdr4OdtValues (&Ctx (), 0, 3)[1]);
  EXPECT_EQ (48, GetDdr4OdtValues (&Ctx (), 1, 3)[1]);
  EXPECT_EQ (nullptr, GetDdr4OdtValues (&Ctx (), 0, 6));
  Ctx ().Outputs.DdrType = MEM_DDR3;
  Ctx ().Inputs.BoardType = 3;
  EXPECT_EQ (40, GetDimmOdtValues (&Ctx (), 0, 1)[1]);
  Ctx ().Inputs.BoardType = 4;
  EXPECT_EQ (nullptr, GetDimmOdtValues (&Ctx (), 0, 0));
}

TEST (TerminationEncoders, CodesAndOtherBitsKept)
{
  struct Case { UINT32 Ohms; UINT16 Nom4, Wr4, Ddr3; };
  const Case  Cases[] = {
    { 0, 0, 0, 0 }, { 60, 1, 0, BIT2 }, { 120, 2, 1, BIT6 }, { 40, 3, 0, BIT6 | BIT2 }, { 240, 4, 2, BIT9 | BIT6 | BIT2 },
    { 48, 5, 0, BIT9 | BIT6 | BIT2 }, { 80, 6, 4, BIT9 | BIT6 | BIT2 }, { 34, 7, 0, BIT9 | BIT6 | BIT2 },
    { 255, 0, 3, BIT9 | BIT6 | BIT2 }, { 20, 0, 0, BIT9 }, { 30, 0, 0, BIT9 | BIT2 },
  };
  for (const Case &C : Cases) {
    EXPECT_EQ ((UINT16)(0x8001 | (C.Nom4 << 8)), EncodeDdr4RttNom (C.Ohms, 0x8701)) << C.Ohms;
    EXPECT_EQ ((UINT16)(0x8001 | (C.Nom4 << 6)), EncodeDdr4RttPark (C.Ohms, 0x81C1)) << C.Ohms;
    EXPECT_EQ ((UINT16)(0x8001 | (C.Wr4 << 9)), EncodeDdr4RttWr (C.Ohms, 0x8E01)) << C.Ohms;
    EXPECT_EQ ((UINT16)(0x1001 | C.Ddr3), EncodeDdr3RttNom (C.Ohms, 0x1245)) << C.Ohms;
  }
}

TEST_F (JedecFixture, ZqCalibrationKinds)
{
  Populate (MEM_DDR4);
  EXPECT_EQ (MEM_STATUS_INVALID_PARAMETER, IssueZqCalibration (&Ctx (), 3, 4));
  EXPECT_TRUE (Log (0, 0).empty ());
  ASSERT_EQ (0u, IssueZqCalibration (&Ctx (), 1, ZQ_SHORT));
  EXPECT_EQ (0u, Log (0, 0).back ().Address);                       // short: A10 = 0
  EXPECT_TRUE (Log (1, 0).empty ());
  EXPECT_EQ (7u, Mch ().Get (0x419C, 4) & 7);                       // the next channel is not in the mask
  ASSERT_EQ (0u, IssueZqCalibration (&Ctx (), 3, ZQ_SHORT));
  EXPECT_EQ (1u, Mch ().Get (0x419C, 4) & 7);
  // Per-rank ZQ on DDR4 with bit 10 of the training options.
  Ctx ().Inputs.Config.TrainingOptions = BIT10;
  ASSERT_EQ (0u, IssueZqCalibration (&Ctx (), 1, ZQ_LONG));
  EXPECT_EQ (0u, (Mch ().Get (0x419C, 4) >> 16) & 7);              // one command per start
  EXPECT_EQ (1u << 10, Log (0, 1).back ().Address);
}

TEST_F (JedecFixture, SendDramCommandFailures)
{
  Populate (MEM_DDR4);
  const UINT16  Values[2] = { 0x123, 0x456 };
  EXPECT_EQ (MEM_STATUS_FAILURE, SendDramCommand (&Ctx (), 0, 0xC, 8, 1, Values, 2));     // ranks 2/3 absent
  Mch ().Set (0x48A8, 4, 0x2A00);
  DramCommands ().ErrorNext[0] = true;
  EXPECT_EQ (MEM_STATUS_FAILURE, SendDramCommand (&Ctx (), 0, 0xF, 8, 1, Values, 0));
  EXPECT_EQ (0x2A00u, Mch ().Get (0x48A8, 4));
  EXPECT_EQ (4u, Mch ().Get (0x48B8, 4));
  EXPECT_EQ (0x30010083u, Mch ().Get (0x419C, 4));                // spacing 0 → 3, two commands
  EXPECT_EQ (0x123u, Log (0, 1).back ().Address);                   // rank 1 takes DIMM 0's value
  Board->SystemAgent ().Mch ().SetStuck (true);
  uint64_t  Before = FakeMemoryPlatform ().NowMs;
  EXPECT_EQ (MEM_STATUS_TIMEOUT, SendDramCommand (&Ctx (), 0, 0xF, 8, 1, Values, 1));
  EXPECT_GE (FakeMemoryPlatform ().NowMs - Before, 10000u);
  EXPECT_EQ (0x2A00u, Mch ().Get (0x48A8, 4));
  Board->SystemAgent ().Mch ().SetStuck (false);
}

TEST_F (JedecFixture, WaitForMcQueuesIdleBounds)
{
  Populate (MEM_DDR4);
  EXPECT_EQ (0u, WaitForMcQueuesIdle (&Ctx ()));
  DramCommands ().DrainStuck = true;
  EXPECT_EQ (MEM_STATUS_TIMEOUT, WaitForMcQueuesIdle (&Ctx ()));
  DramCommands ().DrainStuck = false;
}

TEST_F (JedecFixture, InitIncompleteSkipsTheSequenceButMarksValuesStored)
{
  Populate (MEM_DDR4);
  Board->SystemAgent ().Mch ().SetStuck (true);
  EXPECT_EQ (MEM_STATUS_TIMEOUT, RunJedecInit (&Ctx ()));
  Board->SystemAgent ().Mch ().SetStuck (false);
  EXPECT_TRUE (Log (0, 0).empty ());
  EXPECT_TRUE (FakeMemoryPlatform ().ResetPinLevels.empty ());
  EXPECT_EQ (1, Copy (Ctx ().Outputs.SavedDimmsVerified));
  EXPECT_EQ (0, Copy (Ctx ().Outputs.JedecInitDone));
}

}  // namespace
