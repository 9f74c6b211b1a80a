/** @file  Write leveling in the DRAM eye model: where each rank's and byte's write strobe meets the
           DRAM's clock, the samples the DRAM returns in its write-leveling mode, and the write
           eye seen relative to that alignment.

           Conventions: DramModelConventions.h, "Write leveling". **/
#pragma once
#include <cstdint>

namespace QzHost {

class RegisterFile;

constexpr int32_t  kDramLeveledWriteOrigin = 16;

struct DramLevelingLane {
  int32_t  Phase;
  int32_t  Cycles;
  int32_t  HighTicks;
};

struct DramLevelingState {
  bool              Enabled = false;
  bool              ClockPerRank = true;   // DDR3/DDR4: the rank's clock delay moves its target
  DramLevelingLane  Lanes[2][4][9] {};   // channel, rank, byte
};

DramLevelingState &DramLeveling ();
// Draws every lane from the seed (a stream of its own, so the eyes keep their draws).
void DramLevelingReset (uint32_t Seed);
// The aligned strobe of a lane now (with the rank's clock delay).
int32_t DramLevelingTarget (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte);
// The rank's write-cycle field.
uint32_t DramLevelingCycleField (RegisterFile &File, uint32_t Channel, uint32_t Rank);

// Hooks of DramEyeModel.cpp: a data control 0 write that reached a byte (TxWord = the word loaded
// for the rank of its bits 22-23), and the write eye's timing knob of a lane.
void DramLevelingDataControl0 (RegisterFile &File, uint32_t Channel, uint32_t Byte, uint32_t Value, uint32_t TxWord);
int32_t DramLevelingWriteTiming (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t TxWord,
                                 int32_t WriteTiming);

}  // namespace QzHost
