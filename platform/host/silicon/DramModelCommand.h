/** @file  The command/address eye of the DRAM eye model: per channel and rank, where the DRAM
           samples the command groups and the control signals relative to its clock, and how far
           the command Vref may move. A rank whose commands fall outside the eye misses them:
           every byte of the rank fails engine tests and its MPR reads return nothing.

           Conventions: DramModelConventions.h, "The command eye". **/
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
  int32_t         EdgeReference[2][4] {};  // the capture edges then
  DramCommandEye  Eyes[2][4] {};           // channel, rank
};

DramCommandModelState &DramCommandModel ();
// Draws the command eyes from the model's seed (called by DramEyeModelReset).
void DramCommandModelReset (uint32_t Seed);
// The hooks of the command fabric (called by AttachDramEyeModel).
void AttachDramCommandModel (SimBoard &Board);
// Clock delay of a rank as the DDR-IO drives it now (0 on LPDDR3).
int32_t DramCommandClock (SimBoard &Board, uint32_t Channel, uint32_t Rank);
// How far the rank's capture edge stands from its reference (0 before the first clock write):
// the steps its data move.
int32_t DramCommandClockShift (SimBoard &Board, uint32_t Channel, uint32_t Rank);
int32_t DramCommandClockShift (RegisterFile &Mch, uint32_t Channel, uint32_t Rank);
// The clock edge that captures the rank's commands, in clock steps: the one nearest its chip
// select (control) delay, not wrapped into the 7-bit field.
int32_t DramCommandCaptureEdge (RegisterFile &Mch, uint32_t Channel, uint32_t Rank);
// Phase of a group (0-2 command groups 1-3, 3 control) against the rank's clock, -64..63.
int32_t DramCommandPhase (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Group);
// Command Vref the channel's DRAMs see.
int32_t DramCommandVref (SimBoard &Board, uint32_t Channel);
// Steps beyond the command eye of the rank (0: its commands reach it).
uint32_t DramCommandStepsOutside (SimBoard &Board, uint32_t Channel, uint32_t Rank);
// MPR read feedback of a channel's engine run over the ranks of its list.
void DramCommandMprRead (SimBoard &Board, RegisterFile &File, uint32_t Channel, uint32_t List, uint32_t Ranks, uint32_t Bytes);

}  // namespace QzHost
