/** @file  The electrical settings' effect on the DRAM eyes (see DramModelElectrical.h). **/
#include "DramModelElectrical.h"

#include "Board.h"

#include <algorithm>
#include <cstdlib>

namespace QzHost {

namespace {

DramElectricalState  mElectrical;

int32_t
Signed (uint64_t Value, unsigned Shift, unsigned Width)
{
  int32_t  Field = (int32_t)((Value >> Shift) & ((1ull << Width) - 1));
  return (Field & (1 << (Width - 1))) ? Field - (1 << Width) : Field;
}

uint32_t
Reg (RegisterFile &File, uint32_t Channel, uint32_t Byte, uint32_t Offset)
{
  return (uint32_t)File.Get (Byte * 0x200 + Channel * 0x100 + Offset, 4);
}

bool
PerRank (DramElectricalId Id)
{
  return (Id == kElecTxEqualization) || (Id == kElecRxEqualization);
}

// Half-width steps a setting adds: its reset distance to the optimum less its current distance.
int32_t
Bonus (RegisterFile &File, DramElectricalId Id, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t LoadedRx, uint32_t LoadedTx)
{
  int32_t  Optimum = mElectrical.Optimum[Id][Channel][PerRank (Id) ? Rank : 0];
  if (Id == kElecTxEqualization) {
    if (((LoadedTx >> 24) & 3) == 0) {
      return 0;
    }
    return 2 - std::abs (DramElectricalValue (File, Id, Channel, Rank, Byte, LoadedRx, LoadedTx) - Optimum);
  }
  return std::abs (Optimum) - std::abs (DramElectricalValue (File, Id, Channel, Rank, Byte, LoadedRx, LoadedTx) - Optimum);
}

}  // namespace

DramElectricalState &DramElectrical () { return mElectrical; }

void
DramElectricalReset (uint32_t Seed)
{
  uint32_t  State = (Seed ^ 0xE1EC7A1Cu) ? (Seed ^ 0xE1EC7A1Cu) : 1;
  auto      Next  = [&State] () {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return State;
  };
  mElectrical = DramElectricalState ();
  for (uint32_t Id = 0; Id < kElecCount; Id++) {
    for (uint32_t c = 0; c < 2; c++) {
      for (uint32_t r = 0; r < 4; r++) {
        int32_t  Low  = (Id == kElecTxEqualization) ? 6 : ((Id == kElecRxEqualization) || (Id == kElecRxTuningA) ? 0 : -2);
        int32_t  High = (Id == kElecTxEqualization) ? 9 : 2;
        mElectrical.Optimum[Id][c][r] = Low + (int32_t)(Next () % (uint32_t)(High - Low + 1));
      }
    }
  }
}

int32_t
DramElectricalValue (RegisterFile &File, DramElectricalId Id, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t LoadedRx,
                     uint32_t LoadedTx)
{
  (void)Rank;
  switch (Id) {
    case kElecTxDrive:
      return Signed (Reg (File, Channel, Byte, 0x68), 0, 6);
    case kElecTxSlew:
      return (Reg (File, Channel, Byte, 0x70) & (1u << 31)) ? 0 : Signed (Reg (File, Channel, Byte, 0x68), 27, 5);
    case kElecTxEqualization:
      return (int32_t)((LoadedTx >> 20) & 0xF);
    case kElecRxOdt:
      return Signed (Reg (File, Channel, Byte, 0x68), 12, 5);
    case kElecRxEqualization: {
      uint32_t  Code = (LoadedRx >> 15) & 0x1F;
      return (Code & 1) ? (int32_t)(((Code >> 1) & 3) + ((Code >> 3) & 3) * 4 + 1) : 0;
    }
    case kElecRxTuningA:
      return (int32_t)((Reg (File, Channel, Byte, 0x6C) >> 10) & 0xF);
    default:
      return 0;
  }
}

void
DramElectricalAdjust (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t LoadedRx, uint32_t LoadedTx,
                      DramLane &Lane)
{
  int32_t  Write = Bonus (File, kElecTxDrive, Channel, Rank, Byte, LoadedRx, LoadedTx) +
                   Bonus (File, kElecTxSlew, Channel, Rank, Byte, LoadedRx, LoadedTx) +
                   Bonus (File, kElecTxEqualization, Channel, Rank, Byte, LoadedRx, LoadedTx);
  int32_t  Read  = Bonus (File, kElecRxOdt, Channel, Rank, Byte, LoadedRx, LoadedTx) +
                   Bonus (File, kElecRxEqualization, Channel, Rank, Byte, LoadedRx, LoadedTx) +
                   Bonus (File, kElecRxTuningA, Channel, Rank, Byte, LoadedRx, LoadedTx);
  Lane.Write.HalfTiming = std::max (1, Lane.Write.HalfTiming + Write);
  Lane.Write.HalfVref   = std::max (1, Lane.Write.HalfVref + Write);
  Lane.Read.HalfTiming  = std::max (1, Lane.Read.HalfTiming + Read);
  Lane.Read.HalfVref    = std::max (1, Lane.Read.HalfVref + Read);
}

}  // namespace QzHost
