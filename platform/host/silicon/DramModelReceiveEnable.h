/** @file  The DRAM eye model's read-strobe arrival and the DDR-IO receivers' offsets.

           Conventions: DramModelConventions.h, "Receive enable and the receivers". **/
#pragma once
#include <cstdint>

namespace QzHost {

class SimBoard;
class RegisterFile;

struct DramStrobeLane {
  int32_t  Offset;       // ticks past 64 x (31 + 2 CL)
  int32_t  HighWidth;    // ticks high per clock
  int32_t  GateHalf;     // ticks around the preamble's middle that read cleanly
};

struct DramReceiveEnableState {
  DramStrobeLane  Strobe[2][4][9] {};
  bool            StuckHigh[2][9] {};
  int32_t         ReceiverVref[2][9] {};     // Vc of each byte's comparators
  int32_t         Switch[2][9][9] {};        // channel, byte, comparator: last code reading 1 at Vc
  uint32_t        RealRows[2][2] {};         // channel, DIMM: rows the devices really have (0: as many as tested)
};

DramReceiveEnableState &DramReceiveEnableModel ();
void    DramReceiveEnableReset (uint32_t Seed);
// The tick at which a lane's strobe first rises, with the channel's CL as now programmed.
int32_t DramStrobeArrival (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte);
// The lane's receive-enable position now.
int32_t DramReceiveEnablePosition (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte);
// The code comparator k of a byte switches at (last code reading 1) for an effective Vref V.
int32_t DramReceiverSwitchCode (uint32_t Channel, uint32_t Byte, uint32_t Comparator, int32_t Vref);

// Hooks of the eye model.
// Writes the strobe feedback; returns the errors of a read-back walk past a DIMM's real rows.
uint32_t DramReceiveEnableEngineRun (SimBoard &Board, RegisterFile &File, uint32_t Channel, uint32_t Rank);
uint32_t DramReceiveEnableErrors (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte);
void     DramReceiverSample (RegisterFile &File, uint32_t Channel, uint32_t Byte, uint32_t DataControl0, uint32_t LoadedRx);

}  // namespace QzHost
