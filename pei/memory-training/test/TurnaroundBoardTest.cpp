/** @file  Turnaround and round-trip reduction on whole POSTs: the DRAM model takes its turnaround
           needs from the controller's conservative programming at the turnaround step's
           checkpoint, and after the cold POST every field the step reduces sits at the model's
           minimum (within the step's range) plus the step's guard, the others are untouched, each
           rank's round trip sits one clock above the shortest its IO latency can follow with the
           receive enable in place, the rest of the POST still trains and tests the memory, and a
           fast boot restores them. **/
#include <PeiHarness.h>
#include <DramEyeModel.h>
#include <DramModelTurnaround.h>
#include <FakeMemoryPlatform.h>
#include <MemorySiliconDoubles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DramTestBoards.h"
#include "MemoryInitInternal.h"
#include "TrainedKnobChecker.h"

using namespace MemoryInitTest;
using namespace MemoryTrainingTest;

namespace {

constexpr uint16_t  kRoundTripCheckpoint  = 0xDD3F;
constexpr uint16_t  kTurnaroundCheckpoint = 0xDD40;
constexpr uint32_t  kRegister[4]          = { 0x400C, 0x4010, 0x4014, 0x4018 };   // read-read, read-write, write-read, write-write

using Turnarounds = std::array<std::array<uint32_t, 4>, 2>;   // channel, register

uint32_t
FieldOf (const Turnarounds &T, uint32_t Channel, uint32_t Index)
{
  uint32_t  Register = Index / 4, Slot = Index % 4;
  uint32_t  Mask     = ((Register == 2) && (Slot == 0)) ? 0x7F : 0x3F;
  return (T[Channel][Register] >> (8 * Slot)) & Mask;
}

const char *const  mFieldNames[16] = { "rd-rd same", "rd-rd short", "rd-rd rank", "rd-rd dimm", "rd-wr same", "rd-wr short",
                                       "rd-wr rank", "rd-wr dimm", "wr-rd same", "wr-rd short", "wr-rd rank", "wr-rd dimm",
                                       "wr-wr same", "wr-wr short", "wr-wr rank", "wr-wr dimm" };

// How the step treats each field of the turnaround copy: the population it needs, the low end of
// its range below the largest value over the channels (the high end is always that + 1), and,
// for the same-rank fields' short copies, whether DDR3 writes them with the same-rank field.
enum class Needs { Never, Always, Ddr4, TwoRanks, TwoDimms };
struct FieldRule {
  Needs    Population;
  int32_t  LowBelowMax;   // read-read different rank/DIMM: 0; write-read different rank/DIMM: 1, at least 4
  int32_t  FollowsOnDdr3; // the same-rank field a DDR3 short field is written with, or -1
};
const FieldRule  mRules[16] = {
  { Needs::Never, 0, -1 },    { Needs::Never, 0, -1 },    { Needs::TwoRanks, 0, -1 }, { Needs::TwoDimms, 0, -1 },   // read-read
  { Needs::Always, 1, -1 },   { Needs::Ddr4, 1, 4 },      { Needs::TwoRanks, 1, -1 }, { Needs::TwoDimms, 1, -1 },   // read-write
  { Needs::Always, 1, -1 },   { Needs::Ddr4, 1, 8 },      { Needs::TwoRanks, 1, -1 }, { Needs::TwoDimms, 1, -1 },   // write-read
  { Needs::Never, 0, -1 },    { Needs::Never, 0, -1 },    { Needs::TwoRanks, 1, -1 }, { Needs::TwoDimms, 1, -1 },   // write-write
};

// The per-byte receive windows the test gives the DRAM, from the values the step starts the
// byte with: FIFO offset at most start + K (0..4 steps up), extension at least start - J (0..3).
int32_t FifoRoom (uint32_t Channel, uint32_t Byte) { return (int32_t)((3 * Channel + Byte) % 5); }
int32_t ExtensionRoom (uint32_t Channel, uint32_t Byte) { return (int32_t)((Channel + 2 * Byte) % 4); }

int32_t
FifoOffset (uint32_t Word)
{
  int32_t  F = (int32_t)((Word >> 14) & 0xF);
  return (F & 8) ? F - 16 : F;
}

int32_t Extension (uint32_t Word) { return (int32_t)((Word >> 18) & 7); }

uint32_t DataControl1 (uint32_t Channel, uint32_t Byte) { return Byte * 0x200 + Channel * 0x100 + 0x6C; }

struct TurnaroundBoard {
  DramBoard  Board;         // Rate 0 and one DIMM of the default board's ranks: the default board
  uint32_t   Seed;
};

void PrintTo (const TurnaroundBoard &Board, std::ostream *Out) { *Out << Board.Board.Name; }

const TurnaroundBoard  mBoards[] = {
  { { "Ddr4Default", QzHost::SpdDramType::Ddr4, 0, 0, 0, 0, 0, nullptr, MEM_DDR4, 2, 1, 0, false }, QzHost::kDramEyeDefaultSeed },
  // With the default seed no field of this board stops at its need above the range's low end.
  { { "Ddr3OneChannelSingleRank", QzHost::SpdDramType::Ddr3, 4, 8, 1600, 11, 1u << 0, nullptr, MEM_DDR3, 1, 1, 1, false }, 0xC0FFEEu },
  { { "Ddr3TwoChannelsTwoDualRankEcc", QzHost::SpdDramType::Ddr3, 4, 8, 1600, 11, 1u << 0, nullptr, MEM_DDR3, 2, 2, 2, true },
    QzHost::kDramEyeDefaultSeed },
  { { "Ddr4TwoChannelsTwoDualRankEcc", QzHost::SpdDramType::Ddr4, 0, 0, 0, 0, 0, nullptr, MEM_DDR4, 2, 2, 2, true },
    QzHost::kDramEyeDefaultSeed },
};

class TurnaroundBoardTest : public ::testing::TestWithParam<TurnaroundBoard> {
 protected:
  void SetUp () override
  {
    const DramBoard  &B = GetParam ().Board;
    QzHost::DramEyeModelSetBoardSeed (GetParam ().Seed);
    Pei = std::make_unique<QzHost::PeiHarness> (MakeBoard (B));
    QzHost::FakeMemorySiliconReset ();
    // At the step's checkpoint the controller holds this POST's conservative turnarounds: the
    // DRAM's needs are taken from them.
    QzHost::FakeMemoryPlatform ().OnCheckpoint = [this] (uint16_t Code) {
      if (InStep) {
        After  = Read ();
        InStep = false;
      }
      if (Code == kRoundTripCheckpoint) {
        Latencies[0] = ReadLatencies ();
      }
      if (Code == kTurnaroundCheckpoint) {
        Latencies[1] = ReadLatencies ();
        Before       = Read ();
        QzHost::DramTurnaroundTakeNeeds (Mch ());
        Steps++;
        InStep = true;
      }
    };
    if (B.DimmsPerChannel == 2) {
      Pei->Policy ().Set<uint8_t> (QzHost::BoardGuids::SaPlatformPreMemConfig, SA_PLATFORM_BOARD_TYPE_OFFSET, 1);
    }
    if (B.Ecc) {
      Pei->Policy ().Set<uint32_t> (QzHost::BoardGuids::MemoryInitConfig, 64, MEM_CONFIG_FLAG_FAST_ALLOWED | BIT1);
    }
    Lanes = B.Ecc ? 9 : 8;
    // The step's first write of a byte's data control 1 is the receive timing it starts from:
    // the DRAM's windows for that byte are placed from it.
    for (uint32_t c = 0; c < 2; c++) {
      for (uint32_t b = 0; b < Lanes; b++) {
        Mch ().OnWrite (DataControl1 (c, b), 4, [this, c, b] (QzHost::RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
          if (InStep && !Started[c][b]) {
            Started[c][b] = true;
            Start[c][b]   = (uint32_t)Written;
            QzHost::DramTurnarounds ().FifoOffsetMax[c][b] = FifoOffset (Start[c][b]) + FifoRoom (c, b);
            QzHost::DramTurnarounds ().ExtensionMin[c][b]  = Extension (Start[c][b]) - ExtensionRoom (c, b);
          }
        });
      }
    }
  }
  void TearDown () override
  {
    QzHost::FakeMemoryPlatform ().OnCheckpoint = nullptr;
    QzHost::DramEyeModelSetBoardSeed (QzHost::kDramEyeDefaultSeed);
  }
  void RunPost () { RunModulePost (*Pei); }
  QzHost::RegisterFile &Mch () { return Pei->Board ().SystemAgent ().Mch (); }
  Turnarounds Read ()
  {
    Turnarounds  T;
    for (uint32_t c = 0; c < 2; c++) {
      for (uint32_t r = 0; r < 4; r++) {
        T[c][r] = (uint32_t)Mch ().Get (kRegister[r] + 0x400 * c, 4);
      }
    }
    return T;
  }
  // Per channel the round trips (0x4020, 7 bits per rank) and IO latencies (0x4024, 4 bits).
  std::array<std::array<uint32_t, 2>, 2> ReadLatencies ()
  {
    std::array<std::array<uint32_t, 2>, 2>  L;
    for (uint32_t c = 0; c < 2; c++) {
      L[c] = { (uint32_t)Mch ().Get (0x4020 + 0x400 * c, 4), (uint32_t)Mch ().Get (0x4024 + 0x400 * c, 4) };
    }
    return L;
  }
  std::string Codes () { return CheckpointCodes (); }

  bool Present (uint32_t Channel) { return Channel < GetParam ().Board.Channels; }
  bool Takes (Needs N)
  {
    const DramBoard  &B = GetParam ().Board;
    switch (N) {
      case Needs::Always:   return true;
      case Needs::Ddr4:     return B.DdrType == MEM_DDR4;
      case Needs::TwoRanks: return B.Ranks == 2;
      case Needs::TwoDimms: return B.DimmsPerChannel == 2;
      default:              return false;
    }
  }
  // Where the cold boot's step leaves field Index of Channel: the model's need, but not below the
  // range's low end, with no guard; untouched where the step may not reduce it.
  uint32_t Expected (uint32_t Channel, uint32_t Index)
  {
    const FieldRule  &Rule = mRules[Index];
    if ((Rule.FollowsOnDdr3 >= 0) && (GetParam ().Board.DdrType != MEM_DDR4)) {
      return std::min<uint32_t> (Expected (Channel, (uint32_t)Rule.FollowsOnDdr3), 0x3F);
    }
    if (!Takes (Rule.Population)) {
      return FieldOf (Before, Channel, Index);
    }
    return std::max<uint32_t> (Low (Index), QzHost::DramTurnarounds ().Need[Channel][Index]);
  }
  // The low end of a reduced field's range: below the largest value over the channels.
  uint32_t Low (uint32_t Index)
  {
    int32_t  Max = 0;
    for (uint32_t c = 0; c < 2; c++) {
      Max = Present (c) ? std::max<int32_t> (Max, (int32_t)FieldOf (Before, c, Index)) : Max;
    }
    int32_t  Low = Max - mRules[Index].LowBelowMax;
    return (uint32_t)(((Index == 10) || (Index == 11)) ? std::max (4, Low) : Low);
  }

  // A memory test of every direction (read, write, write then read, read then write) over every
  // two of the channel's ranks back to back, scored by the DRAM's turnaround needs and receive
  // windows: the errors one byte would see. The engine registers it borrows are put back.
  uint32_t TrafficErrors (uint32_t Channel, uint32_t Byte)
  {
    const DramBoard  &B      = GetParam ().Board;
    uint32_t         Ranks   = 0, List = 0;      // ascending and wrapping: back-to-back ranks of one DIMM and of two
    for (uint32_t Rank = 0; Rank < 4; Rank++) {
      if ((Rank / 2 < B.DimmsPerChannel) && (Rank % 2 < std::max<uint32_t> (B.Ranks, 1))) {
        List |= Rank << (4 * Ranks++);
      }
    }
    uint32_t         Words[] = { 0x48A8 + 8 * Channel, 0x4808 + 40 * Channel, 0x480C + 40 * Channel, 0x4810 + 40 * Channel,
                                 0x4814 + 40 * Channel, 0x4930 + 4 * Channel };
    uint64_t         Saved[6], SavedRanks = Mch ().Get (0x48E8 + 8 * Channel, 8);
    for (int i = 0; i < 6; i++) {
      Saved[i] = Mch ().Get (Words[i], 4);
    }
    Mch ().Set (Words[0], 4, (Saved[0] & ~(7ull << 28)) | 3u << 28);
    for (uint32_t w = 0; w < 4; w++) {
      Mch ().Set (Words[1 + w], 4, w << 22);
    }
    Mch ().Set (Words[5], 4, List);
    Mch ().Set (0x48E8 + 8 * Channel, 8, (SavedRanks & ~(7ull << 56)) | (uint64_t)(Ranks - 1) << 56);
    uint32_t  Errors = QzHost::DramTurnaroundErrors (Mch (), Channel, Byte);
    for (int i = 0; i < 6; i++) {
      Mch ().Set (Words[i], 4, Saved[i]);
    }
    Mch ().Set (0x48E8 + 8 * Channel, 8, SavedRanks);
    return Errors;
  }
  void ExpectTheRoundTripsReduced ();
  void ExpectTheMemoryPasses ()
  {
    for (uint32_t c = 0; c < 2; c++) {
      for (uint32_t b = 0; Present (c) && (b < Lanes); b++) {
        EXPECT_EQ (TrafficErrors (c, b), 0u) << "c" << c << " b" << b;
      }
    }
  }

  std::unique_ptr<QzHost::PeiHarness>  Pei;
  Turnarounds                          Before {}, After {};   // at the step's checkpoint and the next
  std::array<std::array<uint32_t, 2>, 2>  Latencies[2] {};     // at the round-trip step's checkpoint and the next
  bool                                 InStep = false;
  uint32_t                             Steps  = 0;
  uint32_t                             Lanes  = 8;
  bool                                 Started[2][9] {};     // the step wrote the byte's data control 1
  uint32_t                             Start[2][9] {};
  int32_t                              Shortened[2][4] {};    // round trip after the reduction, 0: no rank
  int32_t                              Position[2][4] {};     // round trip less IO latency
};

// The round-trip reduction (the row before): per rank the round trip drops to the shortest value
// its IO latency can follow (IO latency 0) and keeps one clock of guard, round trip less IO
// latency (the receive-enable position) stays, and a rank more than 2 x (the smaller
// different-rank/DIMM read-to-read gap - 4) below the channel's longest is brought up to it.
void
TurnaroundBoardTest::ExpectTheRoundTripsReduced ()
{
  const DramBoard  &B = GetParam ().Board;
  for (uint32_t r = 0; r < 4; r++) {
    if ((r / 2 >= B.DimmsPerChannel) || (r % 2 >= std::max<uint32_t> (B.Ranks, 1))) {
      continue;
    }
    int32_t  Largest = 0, Smallest = 15;
    for (uint32_t c = 0; Present (c) && (c < 2); c++) {
      Largest  = std::max<int32_t> (Largest, (Latencies[0][c][0] >> (8 * r)) & 0x7F);
      Smallest = std::min<int32_t> (Smallest, (Latencies[0][c][1] >> (4 * r)) & 0xF);
    }
    for (uint32_t c = 0; Present (c) && (c < 2); c++) {
      int32_t  RoundTrip = (Latencies[0][c][0] >> (8 * r)) & 0x7F, Io = (Latencies[0][c][1] >> (4 * r)) & 0xF;
      Shortened[c][r]    = std::max (Largest - Smallest, RoundTrip - Io) + 1;
      Position[c][r]     = RoundTrip - Io;
    }
  }
  for (uint32_t c = 0; Present (c) && (c < 2); c++) {
    uint32_t  ReadRead = std::min (FieldOf (Before, c, 2), FieldOf (Before, c, 3));   // read-read different rank, DIMM
    int32_t   Cover    = std::max<int32_t> (0, 2 * ((int32_t)ReadRead - 4));
    int32_t   Longest  = 0;
    for (uint32_t r = 0; r < 4; r++) {
      Longest = std::max (Longest, Shortened[c][r]);
    }
    for (uint32_t r = 0; r < 4; r++) {
      if (Shortened[c][r] == 0) {
        continue;
      }
      int32_t  Expected = std::max (Shortened[c][r], Longest - Cover);
      EXPECT_EQ ((int32_t)((Latencies[1][c][0] >> (8 * r)) & 0x7F), Expected) << "c" << c << " r" << r;
      EXPECT_EQ ((int32_t)((Latencies[1][c][0] >> (8 * r)) & 0x7F) - (int32_t)((Latencies[1][c][1] >> (4 * r)) & 0xF), Position[c][r])
        << "c" << c << " r" << r << ": the receive enable moved";
    }
  }
  for (uint32_t c = 0; Present (c) && (c < 2); c++) {
    EXPECT_EQ (ReadLatencies ()[c], Latencies[1][c]) << "nothing after the step moves them";
  }
}

TEST_P (TurnaroundBoardTest, EachReductionEndsAtTheModelMinimumAndAFastBootRestoresIt)
{
  RunPost ();
  ASSERT_EQ (QzHost::FakeMemoryPlatform ().Checkpoints.back (), 0x0055) << Codes ();
  for (uint16_t Code : QzHost::FakeMemoryPlatform ().Checkpoints) {
    EXPECT_FALSE ((Code & 0xFF80) == 0xDD80) << "a step failed: " << std::hex << Code;
  }
  ASSERT_GE (Steps, 1u) << "the turnaround step ran";
  ExpectTheRoundTripsReduced ();
  auto         ColdLatencies = ReadLatencies ();
  Turnarounds  Cold          = Read ();
  EXPECT_EQ (Cold, After) << "nothing after the step moves them";
  uint32_t  Tighter = 0, HeldByTheDram = 0;
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t i = 0; Present (c) && (i < 16); i++) {
      EXPECT_EQ (FieldOf (Cold, c, i), Expected (c, i))
        << "c" << c << " " << mFieldNames[i] << ": was " << FieldOf (Before, c, i) << ", the DRAM needs " << (int)QzHost::DramTurnarounds ().Need[c][i];
      Tighter       += (FieldOf (Cold, c, i) < FieldOf (Before, c, i)) ? 1 : 0;
      HeldByTheDram += (Takes (mRules[i].Population) && (FieldOf (Cold, c, i) == QzHost::DramTurnarounds ().Need[c][i]) &&
                        (FieldOf (Cold, c, i) > Low (i))) ? 1 : 0;
    }
  }
  EXPECT_GT (Tighter, 0u) << "some field got tighter";
  EXPECT_GT (HeldByTheDram, 0u) << "some field stopped at its need, above the range's low end";
  // The per-byte receive fields: FIFO offset swept up 0..3 from its start, extension down 0..-2,
  // each ending one step inside the byte's window (the guard), at most at the sweep's far end.
  std::vector<uint32_t>  ColdBytes;
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t b = 0; Present (c) && (b < Lanes); b++) {
      ASSERT_TRUE (Started[c][b]) << "c" << c << " b" << b;
      uint32_t  Word = (uint32_t)Mch ().Get (DataControl1 (c, b), 4);
      ColdBytes.push_back (Word);
      EXPECT_EQ (FifoOffset (Word), std::clamp (FifoOffset (Start[c][b]) + std::min (FifoRoom (c, b), 3) - 1, -4, 6)) << "c" << c << " b" << b;
      EXPECT_EQ (Extension (Word), std::clamp (Extension (Start[c][b]) - std::min (ExtensionRoom (c, b), 2) + 1, 0, 7)) << "c" << c << " b" << b;
      EXPECT_EQ ((Word >> 21) & 0xF, (Word >> 14) & 0xF) << "both FIFO copies";
      EXPECT_EQ ((Word >> 25) & 7, (Word >> 18) & 7) << "both extension copies";
    }
  }
  // The memory on the tightened turnarounds: the rest of the table trained and tested it (above),
  // every knob sits on the model's truth, and traffic of every kind passes.
  std::vector<std::string>  Lines = CheckTrainedKnobs (Pei->Board (), KnobLayoutOfBoard (Pei->Board ()), kCheckEverything & ~kCheckMargins);
  EXPECT_TRUE (Lines.empty ()) << KnobReport (Lines);
  ExpectTheMemoryPasses ();

  Pei->KeepSavedTrainingData ();
  Pei->RestartAfter (QzHost::ResetKind::PowerOff, "power cycle");
  RunPost ();
  ASSERT_EQ (QzHost::FakeMemoryPlatform ().Checkpoints.back (), 0x0055) << Codes ();
  ASSERT_EQ (QzHost::FakeMemoryPlatform ().Checkpoints[1], 0xDD1B) << "a fast boot";
  EXPECT_EQ (Read (), Cold);
  EXPECT_EQ (ReadLatencies (), ColdLatencies) << "round trips and IO latencies";
  std::vector<uint32_t>  FastBytes;
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t b = 0; Present (c) && (b < Lanes); b++) {
      FastBytes.push_back ((uint32_t)Mch ().Get (DataControl1 (c, b), 4));
    }
  }
  EXPECT_EQ (FastBytes, ColdBytes);
  ExpectTheMemoryPasses ();
}

INSTANTIATE_TEST_SUITE_P (Boards, TurnaroundBoardTest, ::testing::ValuesIn (mBoards),
                          [] (const ::testing::TestParamInfo<TurnaroundBoard> &Info) { return std::string (Info.param.Board.Name); });

}  // namespace
