/** @file  Write leveling in the DRAM eye model: where each rank's and byte's write strobe meets the
           DRAM's clock, the samples the DRAM returns in its write-leveling mode, and the write
           eye seen relative to that alignment.

           Conventions (off by default: the switch Enabled; off, the write eye reads the TX data
           delay as DramEyeModel.h says and nothing here acts):
           - Per lane a drawn Phase (0..127: the clock's rising edge in strobe ticks within one
             clock), Cycles (whole clocks 0..3: the
             DIMM's 0..2, shared by its two ranks as DDR3 fly-by routes one clock past both, plus
             0 or 1 per byte) and HighTicks (64: the clock's high time). The
             aligned strobe is Target = 128 Cycles + Phase + 64, plus the rank's clock delay on
             DDR3/DDR4 (0x180C + 0x100 c, 7 bits per rank, taken from the command model's clock
             reference, the first fields written through the register, i.e. the DDR-IO
             initialisation's nominal; before any such write read as -64..63 so that a small move
             below 0 stays small; switch ClockPerRank), since the data move with the clock. The
             samples see the clock delay too.
           - The effective strobe is the loaded TX strobe (bits 9-17) + 128 x the rank's write-
             cycle field (0x4278 + 0x400 c, bits 2r..2r+1).
           - Leveling mode: a rank is in it while its MR1 bit 7 is set (DDR3/DDR4, as the DRAM saw
             it) or its MR2 bit 7 (LPDDR3). A data control 0 write that loads the TX words of such
             a rank (bit 21, rank bits 22-23), on a byte whose data control 2 has bit 5 set (the
             feedback path), sets the byte's feedback 0x60 to 0x1FF when the loaded strobe samples
             the clock high ((strobe - Phase) mod 128 < HighTicks), else to 0.
           - Writes: with Enabled the write eye's timing knob is TX data + 128 x field - (Target +
             32) + data control 3 bits 12-17, so trained delays put the knob at the data control
             3 offset; an effective strobe more than 32 ticks from Target fails every write.
           - The write eye sits where the leveled data land, give or take the board's skew: with
             Enabled the lane's write eye (DramEyeLane) is centred at the drawn centre less
             kDramLeveledWriteOrigin (16, the middle of the drawn 8..24), -8..8 steps from the data
             that leveling aligned. **/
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
