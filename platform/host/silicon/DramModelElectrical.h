/** @file  The electrical settings' effect on the DRAM eye model. Each modelled setting has a drawn
           optimum per channel (and rank where the setting is per rank); an eye's half-widths grow
           by one step for each step the setting stands closer to its optimum than its reference
           does, and shrink by one for each step farther, so at the reference the eye is exactly
           the drawn one (never below one step).

           Conventions: DramModelConventions.h, "The electrical settings". **/
#pragma once
#include <cstdint>

#include "DramEyeModel.h"

namespace QzHost {

class RegisterFile;
class SimBoard;

enum DramElectricalId : uint32_t {
  kElecTxDrive, kElecTxSlew, kElecTxEqualization, kElecRxOdt, kElecRxEqualization, kElecRxTuningA,
  kElecRttWr, kElecRttNom, kElecRttPark, kElecRon, kElecLpddrOdt, kElecLpddrRon, kElecRxTuningB, kElecCount
};

struct DramElectricalState {
  int32_t  Optimum[kElecCount][2][4] {};   // setting, channel, rank (per-channel settings use rank 0)
  bool     Referenced[2][4] {};            // DRAM-side references taken (channel, rank)
  int32_t  Reference[kElecCount][2][4] {};
  bool     IoReferenced[kElecCount][2][4] {};   // DDR-IO nominals taken (setting, channel, rank)
  int32_t  IoReference[kElecCount][2][4] {};
};

DramElectricalState &DramElectrical ();
void DramElectricalReset (uint32_t Seed);
// The setting's current value on a lane (as the model reads it from the registers).
int32_t DramElectricalValue (RegisterFile &File, DramElectricalId Id, uint32_t Channel, uint32_t Rank, uint32_t Byte,
                             uint32_t LoadedRx, uint32_t LoadedTx);
// Takes the lane's DDR-IO nominals not taken yet (see the conventions; DramEyeTakeNominals).
void DramElectricalTakeNominals (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t LoadedRx,
                                 uint32_t LoadedTx);
// Steps the settings add to (or take from) the lane's read and write half-widths now.
void DramElectricalAdjust (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t LoadedRx, uint32_t LoadedTx,
                           DramLane &Lane);
// The DRAM-side settings' index on a rank now (mirrored DIMMs given, DDR4 or DDR3 layout).
int32_t DramElectricalDramValue (DramElectricalId Id, uint32_t Channel, uint32_t Rank, bool Ddr4, bool Mirrored);
// The DRAM side's change of the rank's read (Read true) or write half-widths.
int32_t DramElectricalDramBonus (uint32_t Channel, uint32_t Rank, bool Ddr4, bool Mirrored, bool Read);
// Takes the rank's DRAM-side references if not taken yet (DramEyeTakeNominals).
void DramElectricalTakeDramNominals (SimBoard &Board, uint32_t Channel, uint32_t Rank, bool Ddr4);
// Applies the DRAM side to a lane of the board (mirroring from the DIMM's description).
void DramElectricalDramAdjust (SimBoard &Board, uint32_t Channel, uint32_t Rank, bool Ddr4, DramLane &Lane);

}  // namespace QzHost
