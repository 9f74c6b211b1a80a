/** @file  The DRAM eye model's per-bit view and its MPR reads (see DramEyeModel.h for the byte eyes).

           Conventions: DramModelConventions.h, "The per-bit view and MPR reads". **/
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
