/** @file  The electrical settings' effect on the DRAM eyes (see DramModelElectrical.h). **/
#include "DramModelElectrical.h"
#include "DramModelDraw.h"

#include "Board.h"
#include "DramCommandModel.h"

#include <algorithm>
#include <cstdlib>

namespace QzHost {

namespace {

// Turns electrical settings into wider or narrower DRAM eyes: each setting has a drawn optimum,
// and moving towards it from the value held at reference time adds steps to the eye's half widths.
// Reset draws the optima, the two TakeNominals methods latch the references, and the two Adjust
// methods then apply the gains to a lane in place. DDR-IO settings are read from the register file
// and the loaded RX and TX words, DRAM settings from the mode registers logged by the command
// model. Both halves share this one state, so a reset must come before the references are taken.
DramElectricalState  mElectrical;

// Values with the field's top bit set are negative: 6 bits of 0x3F give -1 and 0x20 gives -32.
int32_t
Signed (uint64_t Value, unsigned Shift, unsigned Width)
{
  int32_t  Field = (int32_t)((Value >> Shift) & ((1ull << Width) - 1));
  return (Field & (1 << (Width - 1))) ? Field - (1 << Width) : Field;
}

// Byte 2 of channel 1 at offset 0x68 is read at 0x400 + 0x100 + 0x68 = 0x568.
uint32_t
Reg (RegisterFile &File, uint32_t Channel, uint32_t Byte, uint32_t Offset)
{
  return (uint32_t)File.Get (Byte * 0x200 + Channel * 0x100 + Offset, 4);
}

// These two settings come from words loaded per rank. The other DDR-IO settings keep their optimum
// and reference in slot 0, whatever the rank.
bool
PerRank (DramElectricalId Id)
{
  return (Id == kElecTxEqualization) || (Id == kElecRxEqualization);
}

// Half-width steps a setting adds: its reset distance to the optimum less its current distance.
int32_t
Bonus (RegisterFile &File, DramElectricalId Id, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t LoadedRx, uint32_t LoadedTx)
{
  uint32_t  Slot = PerRank (Id) ? Rank : 0;
  int32_t  Optimum = mElectrical.Optimum[Id][Channel][Slot];
  if (Id == kElecTxEqualization) {
    if (((LoadedTx >> 24) & 3) == 0) {
      return 0;
    }
    // Over-equalisation closes the eye by at most 3 steps, as the DRAM side's settings do.
    return std::max (2 - std::abs (DramElectricalValue (File, Id, Channel, Rank, Byte, LoadedRx, LoadedTx) - Optimum), -3);
  }
  // With reference 20 and optimum 22, a value of 20 gives 0, 22 gives +2 and 25 gives 2 - 3 = -1.
  // The gain therefore cannot exceed the distance from reference to optimum.
  return std::abs (mElectrical.IoReference[Id][Channel][Slot] - Optimum) -
         std::abs (DramElectricalValue (File, Id, Channel, Rank, Byte, LoadedRx, LoadedTx) - Optimum);
}

}  // namespace

DramElectricalState &DramElectrical () { return mElectrical; }

// Latches each DDR-IO setting once per channel, and per rank for RX equalisation. The reference
// has no byte index, so the first byte passed in supplies the nominal for the whole channel or
// rank.
void
DramElectricalTakeNominals (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t LoadedRx, uint32_t LoadedTx)
{
  // Drive, slew and termination read absolute: the global code (0..63, slew 0..31) plus the offset.
  static const int32_t  Lowest[kElecCount]  = { -32, -16, 0, -16, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
  // Both tables are indexed by DramElectricalId and must follow its order. The limits are the sums
  // of the field ranges: drive reaches 63 + 31 = 94 and slew 31 + 15 = 46.
  static const int32_t  Highest[kElecCount] = { 94, 46, 15, 78, 16, 15, 0, 0, 0, 0, 0, 0, 7 };
  // TX equalisation keeps its absolute optimum: the DDR-IO initialisation's code (15) is the
  // strongest setting, not a board's nominal, and the sweeps search 5..10.
  static const DramElectricalId  Io[] = { kElecTxDrive, kElecTxSlew, kElecRxOdt, kElecRxEqualization, kElecRxTuningA, kElecRxTuningB };
  for (DramElectricalId Id : Io) {
    uint32_t  Slot = PerRank (Id) ? Rank : 0;
    // The optimum changes here from a drawn offset to an absolute value, so a second pass would
    // add the nominal twice.
    if (mElectrical.IoReferenced[Id][Channel][Slot]) {
      continue;
    }
    int32_t  Nominal = DramElectricalValue (File, Id, Channel, Rank, Byte, LoadedRx, LoadedTx);
    int32_t  &Optimum = mElectrical.Optimum[Id][Channel][Slot];
    // At the end of a field the clamp can remove the gain: RX equalisation at 16 with a drawn +2
    // stays at optimum 16.
    Optimum = std::clamp (Nominal + Optimum, Lowest[Id], Highest[Id]);
    mElectrical.IoReference[Id][Channel][Slot]   = Nominal;
    mElectrical.IoReferenced[Id][Channel][Slot] = true;
  }
}

void
DramElectricalReset (uint32_t Seed)
{
  // Each slot takes exactly one draw, used or not. Changing the loop order or the number of
  // identifiers moves the later optima for the same seed, while changing a range does not move the
  // generator.
  DramDraw  D (Seed, 0xE1EC7A1Cu);
  mElectrical = DramElectricalState ();
  for (uint32_t Id = 0; Id < kElecCount; Id++) {
    for (uint32_t c = 0; c < 2; c++) {
      for (uint32_t r = 0; r < 4; r++) {
        int32_t  Low  = (Id == kElecTxEqualization) ? 6 : ((Id == kElecRxEqualization) || (Id == kElecRxTuningA) || (Id == kElecRxTuningB) ? 0 : -2);
        int32_t  High = (Id == kElecTxEqualization) ? 9 : 2;
        // The range test needs the DRAM-side identifiers to be contiguous in the enum, as do the
        // loops over them below. Their optima are drawn as absolute field values, not as offsets
        // from a reference.
        if ((Id >= kElecRttWr) && (Id <= kElecLpddrRon)) {
          Low  = (Id == kElecLpddrRon) ? 1 : 0;
          High = (Id == kElecRon) ? 1 : ((Id == kElecRttWr) ? 2 : ((Id == kElecLpddrOdt) || (Id == kElecLpddrRon) ? 3 : 5));
        }
        mElectrical.Optimum[Id][c][r] = D.Range (Low, High);
      }
    }
  }
}

// Rank is not used: the caller selects it by passing that rank's loaded words. DRAM-side
// identifiers return 0 here; DramElectricalDramValue reads those.
int32_t
DramElectricalValue (RegisterFile &File, DramElectricalId Id, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t LoadedRx,
                     uint32_t LoadedTx)
{
  (void)Rank;
  switch (Id) {
    // The lane drives and terminates at the comp code plus its offset: moving the global code
    // with the opposite offsets (comp re-centring) leaves the lane as it was.
    case kElecTxDrive:
      return (int32_t)(File.Get (0x3A00, 4) & 0x3F) + Signed (Reg (File, Channel, Byte, 0x68), 0, 6);
    case kElecTxSlew:
      return (int32_t)((File.Get (0x3A00, 4) >> 20) & 0x1F) +
             ((Reg (File, Channel, Byte, 0x70) & (1u << 31)) ? 0 : Signed (Reg (File, Channel, Byte, 0x68), 27, 5));
    case kElecTxEqualization:
      return (int32_t)((LoadedTx >> 20) & 0xF);
    case kElecRxOdt:
      return (int32_t)(File.Get (0x3A04, 4) & 0x3F) + Signed (Reg (File, Channel, Byte, 0x68), 12, 5);
    case kElecRxEqualization: {
      uint32_t  Code = (LoadedRx >> 15) & 0x1F;
      // Bit 0 switches the equaliser on, and an even code counts as 0. Code 0x0B gives 1 + 1 x 4 +
      // 1 = 6 and 0x1F gives 3 + 12 + 1 = 16.
      return (Code & 1) ? (int32_t)(((Code >> 1) & 3) + ((Code >> 3) & 3) * 4 + 1) : 0;
    }
    case kElecRxTuningA:
      return (int32_t)((Reg (File, Channel, Byte, 0x6C) >> 10) & 0xF);
    case kElecRxTuningB:
      return (int32_t)((Reg (File, Channel, Byte, 0x70) >> 26) & 0x7);
    default:
      return 0;
  }
}

// Adds to the lane in place, so a second call on the same lane counts the gains twice.
void
DramElectricalAdjust (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t LoadedRx, uint32_t LoadedTx,
                      DramLane &Lane)
{
  int32_t  Write = Bonus (File, kElecTxDrive, Channel, Rank, Byte, LoadedRx, LoadedTx) +
                   Bonus (File, kElecTxSlew, Channel, Rank, Byte, LoadedRx, LoadedTx) +
                   Bonus (File, kElecTxEqualization, Channel, Rank, Byte, LoadedRx, LoadedTx);
  int32_t  Read  = Bonus (File, kElecRxOdt, Channel, Rank, Byte, LoadedRx, LoadedTx) +
                   Bonus (File, kElecRxEqualization, Channel, Rank, Byte, LoadedRx, LoadedTx) +
                   Bonus (File, kElecRxTuningA, Channel, Rank, Byte, LoadedRx, LoadedTx) +
                   Bonus (File, kElecRxTuningB, Channel, Rank, Byte, LoadedRx, LoadedTx);
  // The half widths divide in the eye's diamond, so they must stay at 1 or more.
  Lane.Write.HalfTiming = std::max (1, Lane.Write.HalfTiming + Write);
  Lane.Write.HalfVref   = std::max (1, Lane.Write.HalfVref + Write);
  Lane.Read.HalfTiming  = std::max (1, Lane.Read.HalfTiming + Read);
  Lane.Read.HalfVref    = std::max (1, Lane.Read.HalfVref + Read);
}

}  // namespace QzHost

namespace QzHost {

namespace {

uint32_t
SwapBits (uint32_t V, unsigned i, unsigned j)
{
  uint32_t  Bi = (V >> i) & 1, Bj = (V >> j) & 1;
  return (V & ~((1u << i) | (1u << j))) | (Bi << j) | (Bj << i);
}

// What the DRAM holds in MRn: the pins carry a mirrored rank's commands with bank and address
// bits swapped, which the module's routing undoes.
uint16_t
DramMr (uint32_t Channel, uint32_t Rank, uint32_t Mr, bool Ddr4, bool Mirrored)
{
  if (!Mirrored) {
    return DramCommands ().Mr[Channel][Rank][Mr];
  }
  // A mirrored rank's MR1 was logged in slot 2, because the pins carried bank bits 0 and 1
  // exchanged. Its address bits are then swapped back in pairs.
  uint32_t  Bank = SwapBits (Mr, 0, 1);
  uint32_t  A    = DramCommands ().Mr[Channel][Rank][Bank & 0xF];
  A = SwapBits (SwapBits (SwapBits (A, 3, 4), 5, 6), 7, 8);
  if (Ddr4) {
    A = SwapBits (A, 11, 13);
  }
  return (uint16_t)A;
}

}  // namespace

int32_t
DramElectricalDramValue (DramElectricalId Id, uint32_t Channel, uint32_t Rank, bool Ddr4, bool Mirrored)
{
  static const uint16_t  Ddr3Nom[6] = { 0, 1, 16, 17, 128, 129 };
  uint16_t               Mr1 = DramMr (Channel, Rank, 1, Ddr4, Mirrored);
  switch (Id) {
    case kElecRttWr:
      return (DramMr (Channel, Rank, 2, Ddr4, Mirrored) >> 9) & (Ddr4 ? 7 : 3);
    case kElecRttNom:
      if (Ddr4) {
        return (Mr1 >> 8) & 7;
      }
      // Mask 0x244 keeps MR1 bits 2, 6 and 9, which the shift moves to bits 0, 4 and 7. MR1 = 0x44
      // gives 17, index 3; a combination absent from the table counts as index 0.
      for (int32_t i = 0; i < 6; i++) {
        if (((Mr1 & 0x244) >> 2) == Ddr3Nom[i]) {
          return i;
        }
      }
      return 0;
    case kElecRttPark:
      return Ddr4 ? (DramMr (Channel, Rank, 5, Ddr4, Mirrored) >> 6) & 7 : 0;
    case kElecRon:
      // On DDR3 the driver field is split: MR1 bit 1 becomes bit 0 and bit 5 becomes bit 1, so
      // 0x22 gives 3.
      return Ddr4 ? (Mr1 >> 1) & 3 : (int32_t)(((Mr1 >> 1) & 1) | (((Mr1 >> 5) & 1) << 1));
    case kElecLpddrOdt:
      return DramCommands ().Lpddr3Mr[Channel][Rank][11] & 3;
    case kElecLpddrRon:
      return DramCommands ().Lpddr3Mr[Channel][Rank][3] & 0xF;
    default:
      return 0;
  }
}

// Mirrored must match what was used when the reference was taken, or an unchanged setting would
// appear to have moved.
int32_t
DramElectricalDramBonus (uint32_t Channel, uint32_t Rank, bool Ddr4, bool Mirrored, bool Read)
{
  if (!mElectrical.Referenced[Channel][Rank]) {
    return 0;      // the rank's reference comes with the first engine test: until then it is what the rank holds
  }
  int32_t  Sum = 0;
  for (uint32_t Id = kElecRttWr; Id <= kElecLpddrRon; Id++) {
    // Drivers count for the read eye and terminations for the write eye. DDR and LPDDR3 settings
    // are summed without a type test, since a value still at its reference contributes 0.
    if (((Id == kElecRon) || (Id == kElecLpddrRon)) != Read) {
      continue;
    }
    int32_t  Optimum = mElectrical.Optimum[Id][Channel][Rank];
    Sum += std::abs (mElectrical.Reference[Id][Channel][Rank] - Optimum) -
           std::abs (DramElectricalDramValue ((DramElectricalId)Id, Channel, Rank, Ddr4, Mirrored) - Optimum);
  }
  return std::clamp (Sum, -3, 2);
}

void
DramElectricalTakeDramNominals (SimBoard &Board, uint32_t Channel, uint32_t Rank, bool Ddr4)
{
  // Latching before a mode-register write would make the initialisation's own programming look
  // like a change.
  if (mElectrical.Referenced[Channel][Rank] || !DramCommands ().MrWritten[Channel][Rank]) {
    return;      // taken, or the rank's DRAM not programmed yet
  }
  bool  Mirrored = (Rank & 1) && Board.Description ().Dimms[Channel][Rank / 2].Spd.AddressMirror;
  for (uint32_t Id = kElecRttWr; Id <= kElecLpddrRon; Id++) {
    mElectrical.Reference[Id][Channel][Rank] = DramElectricalDramValue ((DramElectricalId)Id, Channel, Rank, Ddr4, Mirrored);
  }
  mElectrical.Referenced[Channel][Rank] = true;
}

// Uses the same mirroring rule as the reference: only the odd rank of a DIMM whose SPD reports
// address mirroring. The gain is 0 until that reference exists.
void
DramElectricalDramAdjust (SimBoard &Board, uint32_t Channel, uint32_t Rank, bool Ddr4, DramLane &Lane)
{
  bool     Mirrored = (Rank & 1) && Board.Description ().Dimms[Channel][Rank / 2].Spd.AddressMirror;
  int32_t  Write    = DramElectricalDramBonus (Channel, Rank, Ddr4, Mirrored, false);
  int32_t  Read     = DramElectricalDramBonus (Channel, Rank, Ddr4, Mirrored, true);
  Lane.Write.HalfTiming = std::max (1, Lane.Write.HalfTiming + Write);
  Lane.Write.HalfVref   = std::max (1, Lane.Write.HalfVref + Write);
  Lane.Read.HalfTiming  = std::max (1, Lane.Read.HalfTiming + Read);
  Lane.Read.HalfVref    = std::max (1, Lane.Read.HalfVref + Read);
}

}  // namespace QzHost
