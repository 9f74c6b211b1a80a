/** @file  The electrical settings' effect on the DRAM eye model. Each modelled setting has a drawn
           optimum per channel (and rank where the setting is per rank); an eye's half-widths grow
           by one step for each step the setting stands closer to its optimum than its reset value
           does, and shrink by one for each step farther, so at the reset value the eye is exactly
           the drawn one (never below one step).

           Conventions (values read from the registers as the DDR-IO holds them):
           - Write eye: TX drive = data offset comp (0x68) bits 0-5, signed, reset 0; TX slew = 0x68
             bits 27-31, signed, reset 0, and data control 2 (0x70) bit 31 (slew off) counts as the
             reset; TX equalisation = loaded per-rank TX bits 20-23 when bits 24-25 are set (off:
             no effect), optimum drawn in 6..9, peak +2.
           - Read eye: RX ODT = 0x68 bits 12-16, signed, reset 0; RX equalisation = the loaded
             per-rank RX code (bits 15-19) as its value 0..16, reset 0; RX tuning A = data control 1
             (0x6C) bits 10-13, reset 0.
           - Optima of the reset-based settings lie within 2 of the reset value, so an eye never
             grows beyond the margin searches' limits. The draws use their own generator seeded
             from the model's seed: the drawn eyes are those of the seed as before. **/
#pragma once
#include <cstdint>

#include "DramEyeModel.h"

namespace QzHost {

class RegisterFile;

enum DramElectricalId : uint32_t {
  kElecTxDrive, kElecTxSlew, kElecTxEqualization, kElecRxOdt, kElecRxEqualization, kElecRxTuningA, kElecCount
};

struct DramElectricalState {
  int32_t  Optimum[kElecCount][2][4] {};   // setting, channel, rank (per-channel settings use rank 0)
};

DramElectricalState &DramElectrical ();
void DramElectricalReset (uint32_t Seed);
// The setting's current value on a lane (as the model reads it from the registers).
int32_t DramElectricalValue (RegisterFile &File, DramElectricalId Id, uint32_t Channel, uint32_t Rank, uint32_t Byte,
                             uint32_t LoadedRx, uint32_t LoadedTx);
// Steps the settings add to (or take from) the lane's read and write half-widths now.
void DramElectricalAdjust (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t LoadedRx, uint32_t LoadedTx,
                           DramLane &Lane);

}  // namespace QzHost
