/** @file  The DRAM's turnaround needs (conventions in DramModelConventions.h). **/
#include "DramModelTurnaround.h"
#include "DramModelDraw.h"

#include "HostMachine.h"

#include <algorithm>

namespace QzHost {

namespace {

// Judges whether the turnaround gaps and receive-FIFO settings programmed in the controller are
// long enough, and turns each shortfall into an error count. A register's needs come from its
// first write while the model is armed, or from all standing values through
// DramTurnaroundTakeNeeds, less a drawn slack. A later test run compares the registers with those
// needs. Reset the model first, then arm it, since a reset drops both the arming and the latched
// needs. A register without latched needs adds no errors.
DramTurnaroundState  mTurnarounds;

constexpr uint32_t  kErrorCap   = (1u << 23) - 1;
constexpr uint32_t  kRegister[4] = { 0x400C, 0x4010, 0x4014, 0x4018 };   // read-read, read-write, write-read, write-write

// Fields sit one per byte and are six bits wide, except the first field of register 2, which has
// seven.
uint32_t
FieldValue (uint32_t Word, uint32_t Register, uint32_t Index)
{
  uint32_t  Mask = ((Register == 2) && (Index == 0)) ? 0x7F : 0x3F;
  return (Word >> (8 * Index)) & Mask;
}

// Errors grow fourfold per missing step: 1 step gives 4, 3 give 64, 11 give 4194304. From 12 steps
// the cap applies, which also keeps the shift below 32.
uint32_t
ErrorsFor (uint32_t Steps)
{
  return (Steps == 0) ? 0 : (Steps >= 12) ? kErrorCap : std::min<uint32_t> (1u << (2 * Steps), kErrorCap);
}

// A register's needs from one value of it, latched.
void
TakeNeeds (uint32_t Channel, uint32_t Register, uint32_t Word)
{
  mTurnarounds.Latched[Channel][Register] = true;
  for (uint32_t i = 0; i < 4; i++) {
    uint32_t  Value = FieldValue (Word, Register, i);
    uint32_t  Slack = mTurnarounds.Slack[Channel][4 * Register + i];
    // A value of 10 with slack 2 needs 8; a value of 1 with slack 2 needs 0 instead of wrapping.
    mTurnarounds.Need[Channel][4 * Register + i] = (uint8_t)((Value > Slack) ? Value - Slack : 0);
  }
}

}  // namespace

DramTurnaroundState &DramTurnarounds () { return mTurnarounds; }

void
DramTurnaroundReset (uint32_t Seed)
{
  bool  Ddr4 = mTurnarounds.Ddr4;
  mTurnarounds      = DramTurnaroundState ();
  mTurnarounds.Ddr4 = Ddr4;
  // A stream of its own, so the eye lanes drawn from the same seed stay as they were.
  DramDraw  D (Seed, 0x7A12A0D5u);
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t f = 0; f < 16; f++) {
      mTurnarounds.Slack[c][f] = (uint8_t)(D.Next () % 3);
    }
    for (uint32_t b = 0; b < 9; b++) {
      mTurnarounds.FifoOffsetMax[c][b] = 7;    // the field's top: no limit
      mTurnarounds.ExtensionMin[c][b]  = 0;
    }
  }
}

void
AttachDramTurnaroundModel (RegisterFile &Mch)
{
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t r = 0; r < 4; r++) {
      Mch.OnWrite (kRegister[r] + 0x400 * c, 4, [c, r] (RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
        // Later writes are the values under test, so they must not move the needs.
        if (!mTurnarounds.Armed || mTurnarounds.Latched[c][r]) {
          return;
        }
        TakeNeeds (c, r, (uint32_t)Written);
      });
    }
  }
}

void
DramTurnaroundTakeNeeds (RegisterFile &Mch)
{
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t r = 0; r < 4; r++) {
      TakeNeeds (c, r, (uint32_t)Mch.Get (kRegister[r] + 0x400 * c, 4));
    }
  }
}

uint32_t
DramTurnaroundErrors (RegisterFile &Mch, uint32_t Channel, uint32_t Byte)
{
  const DramTurnaroundState  &T = mTurnarounds;
  uint32_t  Words  = (uint32_t)((Mch.Get (0x48A8 + 8 * Channel, 4) >> 28) & 7) + 1;
  bool      Cross[4] = {};     // by register: the traffic has this direction change
  for (uint32_t w = 0; w < Words; w++) {
    // The codes do not follow the register order, hence the explicit mapping.
    switch ((Mch.Get (0x4808 + 40 * Channel + 4 * w, 4) >> 22) & 3) {
      case 0:  Cross[0] = true; break;
      case 1:  Cross[3] = true; break;
      case 2:  Cross[2] = true; break;
      default: Cross[1] = true; break;
    }
  }
  uint32_t  List  = (uint32_t)Mch.Get (0x4930 + 4 * Channel, 4);
  uint32_t  Ranks = (uint32_t)((Mch.Get (0x48E8 + 8 * Channel, 8) >> 56) & 7) + 1;
  bool      Scope[4] = { true, T.Ddr4, false, false };   // same rank, short, different rank, different DIMM
  // The rank list is a ring: the list 0, 2 is compared as 0 to 2 and 2 to 0, both a change of DIMM
  // because bit 1 differs.
  for (uint32_t i = 0; (Ranks > 1) && (i < Ranks); i++) {
    uint32_t  A = (List >> (4 * i)) & 3;
    uint32_t  B = (List >> (4 * ((i + 1) % Ranks))) & 3;
    if (A != B) {
      Scope[((A >> 1) == (B >> 1)) ? 2 : 3] = true;
    }
  }
  uint64_t  Errors = 0;
  for (uint32_t r = 0; r < 4; r++) {
    if (!Cross[r] || !T.Latched[Channel][r]) {
      continue;
    }
    uint32_t  Word = (uint32_t)Mch.Get (kRegister[r] + 0x400 * Channel, 4);
    for (uint32_t i = 0; i < 4; i++) {
      uint32_t  Value = FieldValue (Word, r, i);
      if (Scope[i] && (Value < T.Need[Channel][4 * r + i])) {
        Errors += ErrorsFor (T.Need[Channel][4 * r + i] - Value);
      }
    }
  }
  // Traffic of writes followed by writes alone skips the FIFO checks.
  if (Cross[0] || Cross[1] || Cross[2]) {
    uint32_t  Dc1  = (uint32_t)Mch.Get ((Byte % 9) * 0x200 + Channel * 0x100 + 0x6C, 4);
    int32_t   Fifo = (int32_t)((Dc1 >> 14) & 0xF);
    int32_t   Ext  = (int32_t)((Dc1 >> 18) & 7);
    // Sign-extends four bits: 0xF becomes -1 and 8 becomes -8.
    Fifo = (Fifo & 8) ? Fifo - 16 : Fifo;
    if (Fifo > T.FifoOffsetMax[Channel][Byte % 9]) {
      Errors += ErrorsFor ((uint32_t)(Fifo - T.FifoOffsetMax[Channel][Byte % 9]));
    }
    if (Ext < T.ExtensionMin[Channel][Byte % 9]) {
      Errors += ErrorsFor ((uint32_t)(T.ExtensionMin[Channel][Byte % 9] - Ext));
    }
  }
  return (uint32_t)std::min<uint64_t> (Errors, kErrorCap);
}

}  // namespace QzHost
