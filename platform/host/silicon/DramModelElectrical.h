/** @file  The electrical settings' effect on the DRAM eye model. Each modelled setting has a drawn
           optimum per channel (and rank where the setting is per rank); an eye's half-widths grow
           by one step for each step the setting stands closer to its optimum than its reference
           does, and shrink by one for each step farther, so at the reference the eye is exactly
           the drawn one (never below one step).

           Conventions (values read from the registers as the DDR-IO holds them):
           - Drive, slew and termination act at the global comp code plus the byte's offset (the
             absolute code), so moving the code against the offsets (comp re-centring) changes no eye.
           - Write eye: TX drive = the drive code (0x3A00 bits 0-5) + data offset comp (0x68) bits
             0-5, signed; TX slew = the slew code (0x3A00 bits 20-24) + 0x68 bits 27-31, signed, and
             data control 2 (0x70) bit 31 (slew off) counts as offset 0; TX equalisation = loaded per-rank TX bits 20-23 when bits 24-25 are set (off:
             no effect), optimum drawn in 6..9, peak +2, one step less per code away, at most 3
             steps less (no reference: the initialisation's 15 is the strongest code, not a
             nominal; the sweeps search 5..10, where the floor never acts).
           - Read eye: RX ODT = the termination code (0x3A04 bits 0-5) + 0x68 bits 12-16, signed; RX equalisation = the loaded
             per-rank RX code (bits 15-19) as its value 0..16, reset 0; RX tuning A = data control 1
             (0x6C) bits 10-13, reset 0; RX tuning B = data control 2 (0x70) bits 26-28, reset 0.
           - DRAM side (DDR3/DDR4, from the mode registers the DRAM holds: the command model's pin
             values, un-mirrored on the odd rank of a mirrored DIMM): RTT_WR (MR2), RTT_NOM (MR1, DDR3
             codes as their table index 0..5) and RTT_PARK (MR5) act on the write eye, the output
             driver (MR1 bits 1-2 on DDR4, bits 1 and 5 on DDR3, as a field 0..3) on the read eye.
             LPDDR3: MR11 bits 0-1 (ODT, write eye) and MR3 bits 0-3 (driver, read eye).
             Their reference is the value the rank holds at the first engine test (0x4800 bit 0)
             or DramEyeTakeNominals after a mode-register write reached it (what the JEDEC
             initialisation programmed; before it they change nothing); the change is clamped to
             -3..+2 steps.
           - DDR-IO settings but TX equalisation: the reference is the value the lanes hold at
             the first engine test (0x4800 bit 0) after the model's reset, or at
             DramEyeTakeNominals: what the DDR-IO initialisation programmed, the board's nominal
             (0 on a register file nobody programmed); per rank for RX equalisation. The drawn
             optimum is an offset from it, made absolute (and clamped to the field) then, so
             Optimum reads absolute from then on.
           - Optima lie within 2 of their reference, so an eye never grows beyond the margin
             searches' limits. The draws use their own generator seeded
             from the model's seed: the drawn eyes are those of the seed as before. **/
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
