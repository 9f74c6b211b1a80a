/** @file  The DRAM eye model's per-bit view and MPR reads (conventions in DramModelConventions.h). **/
#include "DramModelPerBit.h"
#include "DramModelDraw.h"

#include "Board.h"
#include "DramCommandModel.h"

#include <algorithm>

namespace QzHost {

namespace {

// Splits each byte lane's eye into eight bit eyes and judges reads and writes against them. Draw
// fills the skews and tilts, Load copies deskew and Vref words from the registers into Loaded, and
// both the error count and the MPR run combine those words with the lane's knobs. Registers alone
// change nothing here: a written word counts once Load has taken it. Reset clears the drawn values
// and switches the view off, so a draw has to follow a reset, not precede it.
DramPerBitState  mPerBit;
// Kept outside mPerBit so that the reset, which replaces that whole state, does not lose it.
bool             mOpenEyes = false;

// Rank 0 offsets, with each further rank 4 bytes on, so read deskew spans 0x10 to 0x1C. The order
// matches the last index of Loaded.
constexpr uint32_t  kPerBitRegisters[3] = { 0x10, 0x30, 0x50 };   // read deskew, write deskew, read bit Vref
constexpr uint32_t  kPerBitReset        = 0x88888888;
constexpr uint64_t  kDdr4MprPattern     = 0x7654321076543240ull;


// Signed code of one bit's nibble, -8 to 7: nibble 0xA gives 2, and nibble 8 gives 0, which is why
// the reset word is all eights.
int32_t
Code (uint32_t Word, uint32_t Bit)
{
  return (int32_t)((Word >> (4 * Bit)) & 0xF) - 8;
}

// Leans the eye: its timing centre moves by Tilt ticks per 8 Vref steps off the Vref centre. The
// division truncates toward zero, so tilt 2 at 3 steps off moves nothing (6 / 8) and at 8 steps
// off moves 2.
DramEye
Tilted (DramEye Eye, int32_t Tilt, int32_t Vref)
{
  Eye.CentreTiming += Tilt * (Vref - Eye.CentreVref) / 8;
  return Eye;
}

}  // namespace

DramPerBitState &DramPerBit () { return mPerBit; }

void DramEyeModelOpenEyes (bool Open) { mOpenEyes = Open; }

void
DramPerBitReset ()
{
  for (auto &Channel : DramEyeModel ().Lanes) for (auto &Rank : Channel) for (DramLane &Lane : Rank) {
    if (mOpenEyes) {
      Lane.Read = Lane.Write = { 32, 0, 1000, 1000 };
    }
  }
  bool  Lpddr3 = mPerBit.Lpddr3;
  mPerBit        = DramPerBitState ();
  mPerBit.Lpddr3 = Lpddr3;
  // A zeroed word would mean code -8 on every bit, so the neutral word must be put back after the
  // state is cleared.
  for (auto &Channel : mPerBit.Loaded) for (auto &Byte : Channel) for (auto &Rank : Byte) for (uint32_t &Word : Rank) Word = kPerBitReset;
}

void
DramPerBitDraw ()
{
  // Values come off one sequential stream, so reordering the loops or the draws within them
  // changes every skew that follows for a given seed.
  DramDraw  D (DramEyeModel ().Seed, 0x9E3779B9u);   // the per-bit stream: the byte eyes keep theirs
  mPerBit.Enabled = true;
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t r = 0; r < 4; r++) {
      for (uint32_t b = 0; b < 9; b++) {
        for (uint32_t k = 0; k < 8; k++) {
          mPerBit.ReadSkew[c][r][b][k]     = (int8_t)D.Range (-2, 2);
          mPerBit.WriteSkew[c][r][b][k]    = (int8_t)D.Range (-2, 2);
          mPerBit.ReadVrefSkew[c][r][b][k] = (int8_t)D.Range (-2, 2);
        }
        mPerBit.ReadTilt[c][r][b]  = (int8_t)D.Range (-2, 2);
        mPerBit.WriteTilt[c][r][b] = (int8_t)D.Range (-2, 2);
      }
    }
  }
}

void
DramPerBitAttach (RegisterFile &Mch, bool Lpddr3)
{
  mPerBit.Lpddr3 = Lpddr3;
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t b = 0; b < 9; b++) {
      for (uint32_t Register : kPerBitRegisters) {
        for (uint32_t r = 0; r < 4; r++) {
          Mch.Set (DramByteRegister (c, b, Register + 4 * r), 4, kPerBitReset);
        }
      }
    }
  }
}

void
DramPerBitLoad (RegisterFile &File, uint32_t Channel, uint32_t Byte, uint32_t Rank, bool Rx, bool Tx)
{
  // Loaded is indexed byte before rank, unlike the skew tables. The indices are not masked here,
  // so callers must pass them in range.
  uint32_t  *Loaded = mPerBit.Loaded[Channel][Byte][Rank];
  if (Rx) {
    Loaded[0] = (uint32_t)File.Get (DramByteRegister (Channel, Byte, kPerBitRegisters[0] + 4 * Rank), 4);
    Loaded[2] = (uint32_t)File.Get (DramByteRegister (Channel, Byte, kPerBitRegisters[2] + 4 * Rank), 4);
  }
  if (Tx) {
    Loaded[1] = (uint32_t)File.Get (DramByteRegister (Channel, Byte, kPerBitRegisters[1] + 4 * Rank), 4);
  }
}

void
DramPerBitAdjustKnobs (RegisterFile &File, uint32_t Channel, uint32_t Byte, DramLaneKnobs &Knobs)
{
  if (File.Get (DramByteRegister (Channel, Byte, 0x70), 4) & (1u << 30)) {
    // Moves all eight bits together, the same as lowering each read deskew code by 8.
    Knobs.ReadTiming += 8;
  }
}

static DramEye
BitReadEye (const DramLane &Lane, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t Bit, int32_t Vref)
{
  DramEye  Eye = Lane.Read;
  Eye.CentreTiming += mPerBit.ReadSkew[Channel & 1][Rank & 3][Byte % 9][Bit & 7];
  // Must precede the tilt, which pivots on the bit's own Vref centre: with byte centre 0, skew 2
  // and tilt 2, Vref 10 moves timing by 2 * (10 - 2) / 8 = 2.
  Eye.CentreVref   += mPerBit.ReadVrefSkew[Channel & 1][Rank & 3][Byte % 9][Bit & 7];
  return Tilted (Eye, mPerBit.ReadTilt[Channel & 1][Rank & 3][Byte % 9], Vref);
}

static DramEye
BitWriteEye (const DramLane &Lane, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t Bit, int32_t Vref)
{
  // Writes have no per-bit Vref skew, so all bits of the byte tilt about the same Vref centre.
  DramEye  Eye = Lane.Write;
  Eye.CentreTiming += mPerBit.WriteSkew[Channel & 1][Rank & 3][Byte % 9][Bit & 7];
  return Tilted (Eye, mPerBit.WriteTilt[Channel & 1][Rank & 3][Byte % 9], Vref);
}

DramEye
DramPerBitReadEye (uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t Bit, int32_t Vref)
{
  return BitReadEye (DramEyeModel ().Lanes[Channel & 1][Rank & 3][Byte % 9], Channel, Rank, Byte, Bit, Vref);
}

DramEye
DramPerBitWriteEye (uint32_t Channel, uint32_t Rank, uint32_t Byte, uint32_t Bit, int32_t Vref)
{
  return BitWriteEye (DramEyeModel ().Lanes[Channel & 1][Rank & 3][Byte % 9], Channel, Rank, Byte, Bit, Vref);
}

uint32_t
DramPerBitErrors (const DramLane &Lane, const DramLaneKnobs &K, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint8_t *FailBits)
{
  const uint32_t   *Words = mPerBit.Loaded[Channel & 1][Byte % 9][Rank & 3];
  uint64_t         Sum    = 0;
  uint8_t          Fails  = 0;

  for (uint32_t Bit = 0; Bit < 8; Bit++) {
    // Read deskew counts against the timing knob while write deskew adds to it: at knob 40, code 2
    // gives 38 for a read and 42 for a write.
    int32_t   ReadTiming  = K.ReadTiming - Code (Words[0], Bit);
    int32_t   WriteTiming = K.WriteTiming + Code (Words[1], Bit);
    int32_t   ReadVref    = K.ReadVref + Code (Words[2], Bit);
    uint32_t  Errors = DramEyeErrorCount (DramEyeStepsOutside (BitReadEye (Lane, Channel, Rank, Byte, Bit, ReadVref), ReadTiming, ReadVref)) +
                       DramEyeErrorCount (DramEyeStepsOutside (BitWriteEye (Lane, Channel, Rank, Byte, Bit, K.WriteVref), WriteTiming,
                                                               K.WriteVref));
    if (Errors != 0) {
      Fails |= (uint8_t)(1u << Bit);
    }
    Sum += Errors;
  }
  if (FailBits != nullptr) {
    *FailBits = Fails;
  }
  // The sum is held in 64 bits so that eight bits' errors cannot wrap before the cap of 8388607 is
  // applied.
  return (uint32_t)std::min<uint64_t> (Sum, (1u << 23) - 1);
}

void
DramPerBitMprRun (SimBoard &Board, RegisterFile &File)
{
  for (uint32_t c = 0; c < 2; c++) {
    if ((File.Get (0x4194 + 0x400 * c, 4) & (1u << 31)) == 0) {
      continue;
    }
    uint32_t  Rank     = (uint32_t)File.Get (0x4930 + 4 * c, 4) & 3;
    bool      Ddr4     = DramEyeModel ().DramVrefDq;
    // Without pattern mode in the DRAM (MR3 bit 2, not asked of LPDDR3) the bytes in MPR mode
    // report failure whatever their eyes are.
    bool      Patterned = mPerBit.Lpddr3 || ((DramCommands ().Mr[c][Rank][3] & 4) != 0);
    if (Ddr4) {
      Patterned = Patterned && (File.Get (0x4C28, 4) & (1u << 6)) && (File.Get (0x4980 + 8 * c, 8) == kDdr4MprPattern);
    }
    for (uint32_t b = 0; b < 9; b++) {
      uint32_t  Dc0  = (uint32_t)File.Get (DramByteRegister (c, b, 0x80), 4);
      uint32_t  Dc2  = (uint32_t)File.Get (DramByteRegister (c, b, 0x70), 4);
      bool      Mode = (Dc0 & 1) && (Dc0 & (1u << (mPerBit.Lpddr3 ? 30 : 24))) && ((Dc2 & 0x60) == 0x60);
      if (!Mode) {
        continue;   // feedback of other training modes is not the MPR path's
      }
      bool      Pass = Patterned;
      // Only the read eye is tested, and one bit outside it fails the whole byte. With the per-bit
      // view off, the byte eye decides alone.
      if (Pass) {
        DramLaneKnobs  K    = DramEyeKnobs (Board, c, Rank, b);
        DramLane       Lane = DramEyeLane (Board, c, Rank, b);
        if (mPerBit.Enabled) {
          const uint32_t  *Words = mPerBit.Loaded[c][b][Rank];
          for (uint32_t Bit = 0; Bit < 8; Bit++) {
            int32_t  Vref = K.ReadVref + Code (Words[2], Bit);
            Pass = Pass && (DramEyeStepsOutside (BitReadEye (Lane, c, Rank, b, Bit, Vref), K.ReadTiming - Code (Words[0], Bit), Vref) == 0);
          }
        } else {
          Pass = DramEyeStepsOutside (Lane.Read, K.ReadTiming, K.ReadVref) == 0;
        }
      }
      File.Set (DramByteRegister (c, b, 0x60), 4, Pass ? 1 : 0);
    }
  }
}

}  // namespace QzHost
