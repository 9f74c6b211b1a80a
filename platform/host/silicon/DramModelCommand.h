/** @file  The command/address eye of the DRAM eye model: per channel and rank, where the DRAM
           samples the command groups and the control signals relative to its clock, and how far
           the command Vref may move. A rank whose commands fall outside the eye misses them:
           every byte of the rank fails engine tests and its MPR reads return nothing.

           Conventions (DDR3/DDR4; LPDDR3 command/address timing belongs to the CA-training model, so
           the command eye is off on LPDDR3 boards and while that model is enabled):
           - Clock of rank r: bits 7r..7r+6 of 0x180C + 0x100c (0x390C writes both channels).
             Groups: 1 = 0x1408, 2 = 0x1A08, 3 = 0x1208 (bits 0-6 each), control of rank r = 0x1C18
             bits 7r..7r+6 (+0x100c). A group register not written since the model's reset is
             aligned with the clock (its reset alignment), so boards that never train commands see
             no command failure.
           - Phase of a group = (group delay - clock) mod 128, taken in -64..63. Command Vref =
             the CPU Vref generator's command field (0x84 bits 0-6; on DDR4 channel 1 bits 7-13).
             Each group passes inside the diamond |phase - Centre| / HalfTiming + |Vref -
             CentreVref| / HalfVref <= 1; the rank's commands reach it when every group passes.
             Outside, the steps beyond the farthest edge give the errors as the data eyes do.
           - The DRAM's data follow its clock: once the clock register of a channel has been
             written, its first written fields are the reference, and a rank's clock delay above
             its reference moves the rank's write eye and its read strobe's arrival by as many
             steps (read eyes are relative to receive enable and do not move).
           - MPR reads (0x4194 + 0x400c bit 31 while the engine runs, bytes in read-training
             mode: data control 0 bit 0, data control 2 bits 5-6): the per-bit model answers; a
             rank whose commands miss returns nothing, so the feedback (0x60) reads 0. MprLateClock
             (off by default) makes the reads of clocks from that value on arrive later: they fail
             while the byte's read-timing offset (data control 3 bits 6-11) is below 0. **/
#pragma once
#include <cstdint>

namespace QzHost {

class SimBoard;
class RegisterFile;

struct DramCommandEye {
  int32_t  Centre[4];     // phase of groups 1, 2, 3 and control
  int32_t  CentreVref;
  int32_t  HalfTiming;
  int32_t  HalfVref;
};

struct DramCommandModelState {
  bool            Lpddr3 = false;          // no command eye (CA training models it)
  uint32_t        Written[2] {};           // group registers written since reset: bit 0-3 = groups 1, 2, 3, control
  int32_t         MprLateClock = -1;       // from this clock on, MPR reads need a read offset of 0 or more (-1: off)
  bool            ClockSeen[2] {};         // the clock register was written since reset
  int32_t         ClockReference[2][4] {}; // its first written fields
  DramCommandEye  Eyes[2][4] {};           // channel, rank
};

DramCommandModelState &DramCommandModel ();
// Draws the command eyes from the model's seed (called by DramEyeModelReset).
void DramCommandModelReset (uint32_t Seed);
// The hooks of the command fabric (called by AttachDramEyeModel).
void AttachDramCommandModel (SimBoard &Board);
// Clock delay of a rank as the DDR-IO drives it now (0 on LPDDR3).
int32_t DramCommandClock (SimBoard &Board, uint32_t Channel, uint32_t Rank);
// How far the rank's clock stands from its reference (0 before the first clock write).
int32_t DramCommandClockShift (SimBoard &Board, uint32_t Channel, uint32_t Rank);
// Phase of a group (0-2 command groups 1-3, 3 control) against the rank's clock, -64..63.
int32_t DramCommandPhase (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Group);
// Command Vref the channel's DRAMs see.
int32_t DramCommandVref (SimBoard &Board, uint32_t Channel);
// Steps beyond the command eye of the rank (0: its commands reach it).
uint32_t DramCommandStepsOutside (SimBoard &Board, uint32_t Channel, uint32_t Rank);
// MPR read feedback of a channel's engine run over the ranks of its list.
void DramCommandMprRead (SimBoard &Board, RegisterFile &File, uint32_t Channel, uint32_t List, uint32_t Ranks, uint32_t Bytes);

}  // namespace QzHost
