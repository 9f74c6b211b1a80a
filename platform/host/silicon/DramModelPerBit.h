/** @file  The DRAM eye model's per-bit view and its MPR reads (see DramEyeModel.h for the byte eyes).

           Conventions of this part:
           - Off by default (DramPerBit ().Enabled false): the byte eyes, the engine's counts and its
             all-eight-lanes flags stay exactly as DramEyeModel.h says, whatever the per-bit registers
             hold. DramPerBitDraw () switches it on and draws, from the model's seed, per lane and
             bit a read timing skew, a write timing skew and a read Vref skew (each -2..2 steps), and
             per lane a read and a write tilt (-2..2): the eye's timing centre moves by
             tilt x (Vref - CentreVref) / 8 steps. On, each bit has its own diamond (the byte's half
             widths, centres moved by the skews and the tilt), the byte's count is the sum of its
             bits' counts and a lane flag is set for each failing bit only.
           - Per-bit registers (per rank: read deskew +0x10, write deskew +0x30, read bit Vref +0x50,
             eight 4-bit codes, bit k in nibble k) act once loaded with the rank's RX (read codes) or
             TX (write codes) delays, 8 = no move; their reset value is 0x88888888. A bit's read
             timing = byte read timing - (code - 8), its write timing = byte write timing + (code - 8)
             and its read Vref = byte read Vref + (code - 8).
           - Wide-eye shift: data control 2 bit 30 adds 8 to the byte's read timing (so lowering the
             strobes by 8 with the bit set leaves the eye where it was), per-bit view on or off. The
             write form (bit 29) is not modelled: that bit also marks rates below 1600 MT/s, and a
             write shift is simply 8 steps more TX delay that the centring after it takes back.
           - MPR reads: a test start (0x4800 bit 0) on a channel whose 0x4194 bit 31 is set writes
             each byte's training feedback (0x60) = 1 when the DRAM returns its pattern and the byte's
             read eye passes at the current knobs (every bit with the per-bit view on), else 0. The
             DRAM returns its pattern when the DDR-IO is in read-training mode (data control 0 bits 0
             and 24, or 30 on LPDDR3, data control 2 bits 5-6) and, on DDR3/DDR4, the first rank of
             the engine's rank list has MR3 bit 2 (MPR) set; DDR4 also needs 0x4C28 bit 6 and the
             pattern register 0x4980 + 8 x channel = 0x7654321076543240. A write that the read path
             would need never happens, so the write eye plays no part. **/
#pragma once
#include <cstdint>

#include "DramEyeModel.h"

namespace QzHost {

class RegisterFile;

struct DramPerBitState {
  bool     Enabled = false;
  int8_t   ReadSkew[2][4][9][8] {};        // channel, rank, byte, bit
  int8_t   WriteSkew[2][4][9][8] {};
  int8_t   ReadVrefSkew[2][4][9][8] {};
  int8_t   ReadTilt[2][4][9] {};
  int8_t   WriteTilt[2][4][9] {};
  uint32_t Loaded[2][9][4][3] {};          // channel, byte, rank: read deskew, write deskew, read bit Vref
  bool     Lpddr3 = false;
};

DramPerBitState &DramPerBit ();
// Switches the per-bit view on and draws its skews and tilts from the model's seed.
void DramPerBitDraw ();

// Wide-open eyes on every lane from the next reset on (sticky): for whole-table runs on boards
// whose knobs no earlier step has placed, where every test must pass at any knob.
void DramEyeModelOpenEyes (bool Open);

// Hooks of DramEyeModel.cpp.
void     DramPerBitReset ();
void     DramPerBitAttach (RegisterFile &Mch, bool Lpddr3);
void     DramPerBitLoad (RegisterFile &File, uint32_t Channel, uint32_t Byte, uint32_t Rank, bool Rx, bool Tx);
void     DramPerBitAdjustKnobs (RegisterFile &File, uint32_t Channel, uint32_t Byte, DramLaneKnobs &Knobs);
// Errors of a lane with the per-bit view on; FailBits (optional) gets the failing bits.
uint32_t DramPerBitErrors (const DramLane &Lane, const DramLaneKnobs &Knobs, uint32_t Channel, uint32_t Rank, uint32_t Byte,
                           uint8_t *FailBits);
void     DramPerBitMprRun (SimBoard &Board, RegisterFile &File);
// The bit's read eye as the per-bit view places it at read Vref V (tests compare trained values with it).
DramEye  DramPerBitReadEye (uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t Bit, int32_t Vref);
DramEye  DramPerBitWriteEye (uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t Bit, int32_t Vref);

}  // namespace QzHost
