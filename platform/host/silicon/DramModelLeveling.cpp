/** @file  Write leveling in the DRAM eye model (conventions in DramModelConventions.h). **/
#include "DramModelLeveling.h"
#include "DramModelCommand.h"
#include "DramModelDraw.h"

#include "DramCommandModel.h"
#include "DramEyeModel.h"
#include "HostMachine.h"

#include <algorithm>

namespace QzHost {

namespace {

DramLevelingState  mLeveling;

constexpr uint32_t  kClockDelays   = 0x180C;
constexpr uint32_t  kWriteCycles   = 0x4278;
constexpr int32_t   kStrobeMissing = 32;       // ticks off the target that still write
constexpr int32_t   kFailing       = 1 << 12;  // a knob no eye reaches
constexpr int32_t   kEarliestEdge  = 8;        // ticks after field 0's zero (see the conventions)


bool
InLevelingMode (uint32_t Channel, uint32_t Rank)
{
  const DramCommandState  &Dram = DramCommands ();
  return (Dram.Mr[Channel][Rank][1] & 0x80) || (Dram.Lpddr3Mr[Channel][Rank][2] & 0x80);
}

int32_t
EffectiveStrobe (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t TxWord)
{
  return (int32_t)((TxWord >> 9) & 0x1FF) + 128 * (int32_t)DramLevelingCycleField (File, Channel, Rank);
}

int32_t
ClockTicks (RegisterFile &File, uint32_t Channel, uint32_t Rank)
{
  if (!mLeveling.ClockPerRank) {
    return 0;
  }
  int32_t  Field = (int32_t)((File.Get (kClockDelays + 0x100 * Channel, 4) >> (7 * Rank)) & 0x7F);
  if (DramCommandModel ().ClockSeen[Channel & 1]) {
    return DramCommandClockShift (File, Channel, Rank);   // the capture edge from the board's nominal clock
  }
  return (Field >= 64) ? Field - 128 : Field;
}

}  // namespace

DramLevelingState &DramLeveling () { return mLeveling; }

void
DramLevelingReset (uint32_t Seed)
{
  bool  ClockPerRank = mLeveling.ClockPerRank;
  mLeveling = DramLevelingState ();
  mLeveling.ClockPerRank = ClockPerRank;
  DramDraw  D (Seed, 0x1E7E1000u);
  auto      Next  = [&D] () { return D.Next (); };
  // A rank's bytes lie within one clock of each other (board flight times): the DIMM draws its
  // whole clocks 0..2 (its place on the channel), each byte adds 0 or 1. The two ranks of a DIMM
  // share its fly-by clock route, so the odd rank keeps the even rank's clocks (its draw unused).
  for (auto &Channel : mLeveling.Lanes) {
    int32_t  DimmCycles = 0;
    for (uint32_t r = 0; r < 4; r++) {
      auto     &Rank      = Channel[r];
      int32_t  Drawn      = (int32_t)(Next () % 3);
      DimmCycles          = ((r & 1) == 0) ? Drawn : DimmCycles;
      int32_t  RankCycles = DimmCycles;
      for (DramLevelingLane &Lane : Rank) {
        Lane.Phase     = (int32_t)(Next () % 128);
        Lane.Cycles    = RankCycles + (int32_t)(Next () % 2);
        Lane.HighTicks = 64;
        // The platform's write latency keeps the earliest edge clear of the launch's zero by more
        // than command training moves a clock before leveling (a few ticks): an edge below zero
        // is one no whole-clock search reaches (its strobe would sit below the lowest delay).
        if (Lane.Cycles == 0) {
          Lane.Phase = std::max (Lane.Phase, kEarliestEdge);
        }
      }
    }
  }
}

uint32_t
DramLevelingCycleField (RegisterFile &File, uint32_t Channel, uint32_t Rank)
{
  return (uint32_t)(File.Get (kWriteCycles + 0x400 * Channel, 4) >> (2 * Rank)) & 3;
}

int32_t
DramLevelingTarget (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte)
{
  const DramLevelingLane  &Lane = mLeveling.Lanes[Channel & 1][Rank & 3][Byte % 9];
  return 128 * Lane.Cycles + Lane.Phase + 64 + ClockTicks (File, Channel, Rank);
}

void
DramLevelingDataControl0 (RegisterFile &File, uint32_t Channel, uint32_t Byte, uint32_t Value, uint32_t TxWord)
{
  uint32_t  Rank = (Value >> 22) & 3;
  if (!mLeveling.Enabled || !(Value & (1u << 21)) || !InLevelingMode (Channel, Rank)) {
    return;
  }
  if ((File.Get (DramByteRegister (Channel, Byte, 0x70), 4) & (1u << 5)) == 0) {
    return;
  }
  const DramLevelingLane  &Lane   = mLeveling.Lanes[Channel][Rank][Byte];
  int32_t                 Strobe  = (int32_t)((TxWord >> 9) & 0x1FF);
  int32_t                 Phase   = ((Strobe - Lane.Phase - ClockTicks (File, Channel, Rank)) % 128 + 128) % 128;
  File.Set (DramByteRegister (Channel, Byte, 0x60), 4, (Phase < Lane.HighTicks) ? 0x1FF : 0);
}

int32_t
DramLevelingWriteTiming (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t TxWord, int32_t WriteTiming)
{
  if (!mLeveling.Enabled) {
    return WriteTiming;
  }
  int32_t  Target = DramLevelingTarget (File, Channel, Rank, Byte);
  int32_t  Miss   = EffectiveStrobe (File, Channel, Rank, TxWord) - Target;
  if ((Miss > kStrobeMissing) || (Miss < -kStrobeMissing)) {
    return kFailing;
  }
  return WriteTiming + 128 * (int32_t)DramLevelingCycleField (File, Channel, Rank) - (Target + 32);
}

}  // namespace QzHost
