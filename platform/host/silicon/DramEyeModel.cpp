/** @file  The DRAM eye model (conventions in DramModelConventions.h). **/
#include "DramEyeModel.h"
#include "DramModelDraw.h"

#include "Board.h"
#include "DramCommandModel.h"
#include "DramModelCommand.h"
#include "DramModelCaFeedback.h"
#include "DramModelLeveling.h"
#include "DramModelPerBit.h"
#include "DramModelTurnaround.h"
#include "DramModelReceiveEnable.h"
#include "DramModelElectrical.h"
#include "HostMachine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace QzHost {

namespace {

// Decides whether simulated memory training passes, by comparing the controller's delay and Vref
// settings with a hidden eye drawn from a seed for each channel, rank and byte. Writes to the byte
// registers load timing words, and a write to 0x4800 runs the test engine, which turns each lane's
// distance outside its eyes into error counts, fail flags and a delayed done status. Attaching
// resets the state first, then sets the options for the memory type and installs the hooks. Some
// eye centres are fixed only on the first load or first engine run, because they are relative to
// the values initialisation leaves.
DramEyeModelState  mModel;
// Per-rank RX and TX words as the DDR-IO last loaded them: channel, byte, rank.
uint32_t           mLoadedRx[2][9][4];
uint32_t           mLoadedTx[2][9][4];

uint32_t           mBoardSeed = kDramEyeDefaultSeed;   // the seed boards attach with

constexpr uint32_t  kEngineDelayNs = 1000;
// The counters are 23 bits wide and saturate at 8388607 instead of wrapping.
constexpr uint32_t  kErrorCap      = (1u << 23) - 1;
// The RX strobe's nominal: a quarter clock after the DRAM's edge-aligned strobe.
constexpr int32_t   kNominalReadStrobe = 32;



// Declared early because a register write below needs the words as they stand after its own load.
uint32_t TxWord (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte);
uint32_t RxWord (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte);

// A write reaching one byte's register (directly or through a broadcast).
void
ByteWritten (RegisterFile &File, uint32_t Channel, uint32_t Byte, uint32_t Register, uint32_t Value)
{
  // A broadcast is stored in each byte's own register, so later reads of that register see it.
  File.Set (DramByteRegister (Channel, Byte, Register), 4, Value);
  // Other registers are only stored. Control register 0x80 is the one that acts: bit 20 loads the
  // RX word and bit 21 the TX word of the rank in bits 22-23.
  if (Register != 0x80) {
    return;
  }
  uint32_t  Rank = (Value >> 22) & 3;
  if (Value & (1u << 20)) {
    mLoadedRx[Channel][Byte][Rank] = (uint32_t)File.Get (DramByteRegister (Channel, Byte, 4 * Rank), 4);
    // Only a lane's first RX load sets the origin. Later loads come from training, and an eye that
    // followed them could never be missed.
    if (mModel.Ddr4ReadOrigin && !mModel.Ddr4ReadOriginTaken[Channel][Rank][Byte]) {
      // DDR4 (POD): the read eye's middle is the termination divider's mid-level, the read Vref the
      // DDR-IO initialisation computes and loads first.
      DramEye  &Read = mModel.Lanes[Channel][Rank][Byte].Read;
      mModel.Ddr4ReadOriginTaken[Channel][Rank][Byte] = true;
      // The loaded field counts double steps, and a third of the drawn offset is kept as spread: a
      // field of -5 with a drawn 6 centres the eye at -10 + 2 = -8.
      Read.CentreVref = 2 * DramSignedField (mLoadedRx[Channel][Byte][Rank], 26, 6) + Read.CentreVref / 3;
    }
  }
  DramPerBitLoad (File, Channel, Byte, Rank, (Value & (1u << 20)) != 0, (Value & (1u << 21)) != 0);
  if (Value & (1u << 21)) {
    mLoadedTx[Channel][Byte][Rank] = (uint32_t)File.Get (DramByteRegister (Channel, Byte, 0x20 + 4 * Rank), 4);
  }
  // The leveling and receiver models come after the loads, so a write that loads and samples at
  // once is judged with the new words.
  DramLevelingDataControl0 (File, Channel, Byte, Value, TxWord (File, Channel, Rank, Byte));
  DramReceiverSample (File, Channel, Byte, Value, RxWord (File, Channel, Rank, Byte));
}

uint32_t
RxWord (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte)
{
  // With StrictLoads a changed register has no effect until its load bit is written; otherwise the
  // register's current value counts at once.
  return mModel.StrictLoads ? mLoadedRx[Channel][Byte][Rank] : (uint32_t)File.Get (DramByteRegister (Channel, Byte, 4 * Rank), 4);
}

uint32_t
TxWord (RegisterFile &File, uint32_t Channel, uint32_t Rank, uint32_t Byte)
{
  return mModel.StrictLoads ? mLoadedTx[Channel][Byte][Rank] : (uint32_t)File.Get (DramByteRegister (Channel, Byte, 0x20 + 4 * Rank), 4);
}

// DDR4 VrefDQ offset of an MR6 value: range 1 (bit 6 clear) starts 13 steps below the reference.
int32_t
VrefDqOffset (uint16_t Mr6)
{
  int32_t  Value = Mr6 & 0x3F;
  // Both ranges map to one scale of steps around the reference: 0x14 gives 20 - 13 = 7, and 0x53
  // gives 19 - 36 = -17.
  return (Mr6 & 0x40) ? Value - 36 : Value - 13;
}

// Steps beyond the diamond's edge along the move (0 inside).
uint32_t
StepsOutside (const DramEye &Eye, int32_t Timing, int32_t Vref)
{
  int64_t  Dt = std::abs (Timing - Eye.CentreTiming);
  int64_t  Dv = std::abs (Vref - Eye.CentreVref);
  // Both distances are put over a common denominator so the diamond test needs no division; 64-bit
  // products leave ample room.
  int64_t  Inside = Dt * Eye.HalfVref + Dv * Eye.HalfTiming;       // <= Ht * Hv inside
  int64_t  Edge   = (int64_t)Eye.HalfTiming * Eye.HalfVref;
  if (Inside <= Edge) {
    return 0;
  }
  // The share of the move that lies beyond the edge, rounded up. With half-widths 10 (timing) and
  // 20 (Vref), a timing miss of 15 gives Inside 300 and Edge 200, so 100 * 15 / 300 = 5 steps, the
  // same as 15 - 10. Inside exceeds Edge here, so the divisor is not zero.
  int64_t  Steps = ((Inside - Edge) * (Dt + Dv) + Inside - 1) / Inside;
  return (uint32_t)std::max<int64_t> (Steps, 1);
}

uint32_t
ErrorsFor (uint32_t Steps)
{
  if (Steps == 0) {
    return 0;
  }
  // Errors grow fourfold per step: 1 step gives 4, 5 steps 1024, 11 steps 4194304. From 12 steps
  // on the cap applies, and testing for it first also keeps the shift below the width of the type.
  return (Steps >= 12) ? kErrorCap : std::min<uint32_t> (1u << (2 * Steps), kErrorCap);
}

// DDR3, LPDDR3: the read eyes' Vref centres around the read Vref the receiver-offset step left.
void
TakeMidLevelReadOrigin (SimBoard &Board)
{
  // Done once, at the first engine run. Repeating it would move the eyes along with the Vref that
  // training is changing.
  if (!mModel.MidLevelReadOrigin || mModel.MidLevelReadOriginTaken) {
    return;
  }
  mModel.MidLevelReadOriginTaken = true;
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t r = 0; r < 4; r++) {
      for (uint32_t b = 0; b < 9; b++) {
        DramEye  &Read = mModel.Lanes[c][r][b].Read;
        // A lane whose read Vref rests at 8 with a drawn offset of -6 gets its centre at 8 - 2 =
        // 6.
        Read.CentreVref = DramEyeKnobs (Board, c, r, b).ReadVref + Read.CentreVref / 3;
      }
    }
  }
}

void
RunEngine (SimBoard &Board, RegisterFile &File, uint32_t Control)
{
  // Bit 2 clears the counters, fail flags and error bits, and bit 0 starts a run. A write with
  // both clears first, so the run counts from zero.
  if (Control & 4) {
    File.Set (0x4804, 4, File.Get (0x4804, 4) & ~3ull);
    for (uint32_t c = 0; c < 2; c++) {
      uint32_t  Base = 0x400 * c;
      for (uint32_t k = 0; k < 9; k++) {
        File.Set (0x4300 + Base + 4 * k, 4, 0);
      }
      File.Set (0x4340 + Base, 4, 0);
      File.Set (0x4344 + Base, 4, 0);
      File.Set (0x4348 + Base, 4, 0);
      File.Set (0x434C + Base, 4, 0);
    }
  }
  // The CA model is asked only when the start bit is set; if it takes the run, the data-eye
  // evaluation is skipped.
  if (((Control & 1) == 0) || DramCaEngineStart (File)) {
    return;
  }
  mModel.Runs++;
  // Origins must be fixed before any lane is judged, since the errors below are measured from
  // them.
  DramEyeTakeNominals (Board);
  TakeMidLevelReadOrigin (Board);
  DramPerBitMprRun (Board, File);
  // Earlier error bits are carried over, so failures pile up across runs until a write with bit 2.
  uint32_t  Errors = File.Get (0x4804, 4) & 3;
  for (uint32_t c = 0; c < 2; c++) {
    // Bit 11 says whether the channel takes part; a channel without it keeps its counters and
    // flags.
    if ((File.Get (0x48A8 + 8 * c, 4) & (1u << 11)) == 0) {
      continue;
    }
    uint32_t  Base  = 0x400 * c;
    uint32_t  List  = (uint32_t)File.Get (0x4930 + 4 * c, 4);
    // The field holds the number of ranks minus one. The ranks come from the list four bits at a
    // time: list 0x20 with two ranks tests rank 0, then rank 2.
    uint32_t  Ranks = (uint32_t)((File.Get (0x48E8 + 8 * c, 8) >> 56) & 7) + 1;
    uint32_t  ByteErrors[9] = {};
    uint8_t   FailBits[9]   = {};
    uint32_t  Aliased = DramReceiveEnableEngineRun (Board, File, c, List & 3);
    for (uint32_t i = 0; i < Ranks; i++) {
      uint32_t  Rank = (List >> (4 * i)) & 3;
      for (uint32_t b = 0; b < std::min<uint32_t> (mModel.ByteLanes, 9); b++) {
        uint8_t  Bits = 0xFF;
        uint32_t Add  = DramEyeLaneErrors (Board, c, Rank, b, &Bits);
        // Fail bits are collected over the ranks, and only from lanes that had errors, because the
        // mask may be filled in for a passing lane too.
        FailBits[b]   = (uint8_t)(FailBits[b] | (Add ? Bits : 0));
        ByteErrors[b] = std::min<uint32_t> (ByteErrors[b] + Add, kErrorCap);
      }
    }
    for (uint32_t b = 0; b < std::min<uint32_t> (mModel.ByteLanes, 9); b++) {
      ByteErrors[b] = std::min<uint32_t> (ByteErrors[b] + DramTurnaroundErrors (File, c, b), kErrorCap);
    }
    uint32_t  Flags = (uint32_t)File.Get (0x434C + Base, 4);
    uint64_t  Lanes = File.Get (0x4340 + Base, 4) | File.Get (0x4344 + Base, 4) << 32;
    uint32_t  Ninth = (uint32_t)File.Get (0x4348 + Base, 4);
    uint32_t  Total = 0;
    for (uint32_t b = 0; b < 9; b++) {
      if (ByteErrors[b] == 0) {
        continue;
      }
      Flags |= 1u << b;
      if (b < 8) {
        // Eight fail bits per byte, bytes 0-7 spread over two registers; the ninth byte has a
        // register of its own.
        Lanes |= (uint64_t)FailBits[b] << (8 * b);
      } else {
        Ninth |= FailBits[b];
      }
      Total = std::min<uint32_t> (Total + ByteErrors[b], kErrorCap);
    }
    for (uint32_t k = 0; k < 9; k++) {
      uint32_t  Config = (uint32_t)File.Get (0x4360 + Base + 4 * k, 4);
      // With bit 8 set the counter follows the one byte named in bits 0-3, otherwise the channel
      // total. 0x103 counts byte 3; a byte number above 8 counts nothing.
      uint32_t  Add    = (Config & 0x100) ? ((Config & 0xF) < 9 ? ByteErrors[Config & 0xF] : 0) : Total;
      uint32_t  Count  = (uint32_t)File.Get (0x4300 + Base + 4 * k, 4) & kErrorCap;
      File.Set (0x4300 + Base + 4 * k, 4, std::min<uint32_t> (Count + Add, kErrorCap));
    }
    DramCommandMprRead (Board, File, c, List, Ranks, std::min<uint32_t> (mModel.ByteLanes, 9));
    // Added after the counters are updated, so these errors raise the channel's error bit without
    // showing in any counter.
    Total = std::min<uint32_t> (Total + Aliased, kErrorCap);
    File.Set (0x434C + Base, 4, Flags);
    File.Set (0x4340 + Base, 4, (uint32_t)Lanes);
    File.Set (0x4344 + Base, 4, (uint32_t)(Lanes >> 32));
    File.Set (0x4348 + Base, 4, Ninth);
    if (Total != 0) {
      Errors |= 1u << c;
    }
  }
  Errors |= mModel.ForcedErrors & 3;
  // The error bits appear at once, while the done bits are cleared until the event below.
  File.Set (0x4804, 4, Errors);
  HostMachine ().Schedule (HostMachine ().NowNs () + kEngineDelayNs, [&File, Errors] () {
    if (!File.Stuck () && !mModel.EngineStuck) {
      // Both done bits are raised together, including that of a channel that took no part.
      File.Set (0x4804, 4, (3u << 16) | Errors);
    }
  });
}

// Describes one compensation type: where its target field sits and whether it is signed, and where
// the resulting code goes.
struct CompLayout {
  uint32_t  Target;           // 0x3A14 or 0x3A18
  unsigned  Shift, Width;
  bool      Signed;
  uint32_t  Code;
  unsigned  CodeShift, CodeWidth;
};
// The position in this table is the type number used for mModel.Comp. Types 0-4 follow a rising
// line, 5-8 the slew rule.
const CompLayout  kCompLayouts[9] = {
  { 0x3A14, 15, 5, true, 0x3A04, 0, 6 },   { 0x3A14, 11, 4, true, 0x3A00, 0, 6 },   { 0x3A14, 20, 4, false, 0x3A08, 12, 6 },
  { 0x3A14, 24, 4, false, 0x3A0C, 12, 6 }, { 0x3A14, 28, 4, false, 0x3A10, 11, 6 }, { 0x3A18, 0, 5, false, 0x3A00, 20, 5 },
  { 0x3A18, 5, 5, false, 0x3A08, 0, 6 },   { 0x3A18, 10, 5, false, 0x3A0C, 0, 6 },  { 0x3A18, 15, 5, false, 0x3A10, 0, 5 },
};

void
PutCode (RegisterFile &File, uint32_t Offset, unsigned Shift, unsigned Width, int32_t Code)
{
  uint64_t  Max   = (1ull << Width) - 1;
  // Out-of-range codes stick at the end of the field instead of wrapping into a plausible one: in
  // six bits, 70 becomes 63 and -3 becomes 0. Neighbouring fields are preserved.
  uint64_t  Value = (uint64_t)std::clamp<int64_t> (Code, 0, (int64_t)Max);
  File.Set (Offset, 4, (File.Get (Offset, 4) & ~(Max << Shift)) | Value << Shift);
}

void
RecomputeCompCodes (RegisterFile &File)
{
  for (uint32_t Type = 0; Type < 9; Type++) {
    const CompLayout  &L     = kCompLayouts[Type];
    uint64_t          Image  = File.Get (L.Target, 4);
    int32_t           Field  = L.Signed ? DramSignedField (Image, L.Shift, L.Width) : (int32_t)((Image >> L.Shift) & ((1u << L.Width) - 1));
    // With base 30 and slope 3, a signed target of -2 gives code 24.
    int32_t           Code   = mModel.Comp[Type].Base + mModel.Comp[Type].Slope * Field;
    if (Type >= 5) {
      // Slew: the target counts delay stages (bits 0-3; bit 4 picks the rate); more stages per
      // clock leave fewer cells to each, so the code falls as the target grows, mid-range at 8.
      Code = mModel.Comp[Type].Base - mModel.Comp[Type].Slope * ((Field & 15) - 8);
    }
    // Bit 3 of the target register lifts the type 0 code by 16 before it is clamped.
    if ((Type == 0) && (File.Get (0x3A14, 4) & 8)) {
      Code += 16;
    }
    PutCode (File, L.Code, L.CodeShift, L.CodeWidth, Code);
    if (Type == 0) {
      // Types 0 and 1 also drive a second field slightly above their own code. The code is clamped
      // before the addition, and PutCode clamps the sum again, so 63 stays 63.
      PutCode (File, 0x3A04, 26, 6, std::clamp (Code, 0, 63) + 2);
    } else if (Type == 1) {
      PutCode (File, 0x3A00, 9, 6, std::clamp (Code, 0, 63) + 1);
    }
  }
}

}  // namespace

DramEyeModelState &DramEyeModel () { return mModel; }

// Takes effect at the next AttachDramEyeModel; a model already attached keeps its eyes.
void DramEyeModelSetBoardSeed (uint32_t Seed) { mBoardSeed = Seed; }

uint32_t DramEyeStepsOutside (const DramEye &Eye, int32_t Timing, int32_t Vref) { return StepsOutside (Eye, Timing, Vref); }
uint32_t DramEyeErrorCount (uint32_t Steps) { return ErrorsFor (Steps); }

// The same seed gives the same board. Values are drawn in a fixed order, lanes first and then
// compensation lines, and braced lists are evaluated left to right, so adding or moving a draw
// changes every later value for all seeds.
void
DramEyeModelReset (uint32_t Seed)
{
  // This also puts the option flags back to their defaults, so options have to be set after the
  // reset.
  mModel      = DramEyeModelState ();
  mModel.Seed = Seed;
  DramDraw  D (Seed);
  for (auto &Channel : mModel.Lanes) {
    for (auto &Rank : Channel) {
      for (DramLane &Lane : Rank) {
        // Centres within reach of the knobs' resting ranges; half-widths wide enough that every
        // centring step finds a window, narrow enough that margins stay inside the offset clamps.
        Lane.Read  = { D.Range (24, 40), D.Range (-6, 6), D.Range (9, 14), D.Range (14, 22) };
        Lane.Write = { D.Range (8, 24), D.Range (-6, 6), D.Range (10, 15), D.Range (12, 20) };
        // The DRAM's DQ-to-strobe skew is bounded, so the nominal strobe reads every byte at its
        // Vref origin (the drawn Vref / 3, as both origins place it): the reads before any read
        // training rely on it. A narrow eye drawn far out moves in until it holds the nominal.
        DramEye  &Read  = Lane.Read;
        // Reach is the timing half-width left at the eye's Vref offset, with the loss rounded up.
        // For half-widths 9 and 14 and a drawn Vref of 6, the loss is (2 * 9 + 13) / 14 = 2 and
        // Reach is 7, so the centre is held within 25 to 39.
        int32_t  Reach = Read.HalfTiming - (std::abs (Read.CentreVref / 3) * Read.HalfTiming + Read.HalfVref - 1) / Read.HalfVref;
        Read.CentreTiming = std::clamp (Read.CentreTiming, kNominalReadStrobe - Reach, kNominalReadStrobe + Reach);
      }
    }
  }
  // Codes mid-range at a zero target, two to four codes per target step.
  for (DramCompLine &Line : mModel.Comp) {
    Line = { D.Range (26, 38), D.Range (2, 4) };
  }
  for (uint32_t Type : { 5u, 8u }) {
    mModel.Comp[Type].Base /= 2;      // five-bit codes: mid-range too
  }
  DramCommandModelReset (Seed);
  DramLevelingReset (Seed);
  DramCaModelReset (Seed);
  DramElectricalReset (Seed);
  for (auto &Channel : mLoadedRx) for (auto &Byte : Channel) for (uint32_t &Word : Byte) Word = 0;
  for (auto &Channel : mLoadedTx) for (auto &Byte : Channel) for (uint32_t &Word : Byte) Word = 0;
  DramTurnaroundReset (Seed);
  DramReceiveEnableReset (Seed);
  DramPerBitReset ();
}

// Safe to repeat: every engine run calls it, and a VrefDQ origin once taken is not replaced.
void
DramEyeTakeNominals (SimBoard &Board)
{
  RegisterFile  &File = Board.SystemAgent ().Mch ();
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t r = 0; r < 4; r++) {
      DramElectricalTakeDramNominals (Board, c, r, mModel.DramVrefDq);
      for (uint32_t b = 0; b < 9; b++) {
        DramElectricalTakeNominals (File, c, r, b, RxWord (File, c, r, b), TxWord (File, c, r, b));
        // The origin waits for a rank-wide MR6, since before that the device value is only the
        // cleared state and not what initialisation chose.
        if (mModel.DramVrefDq && DramCommands ().Mr6Initialised[c][r] && !mModel.VrefDqOriginTaken[c][r][b]) {
          mModel.VrefDqOrigin[c][r][b]      = VrefDqOffset (DramCommands ().Mr6PerDevice[c][r][b]);   // the init's nominal
          mModel.VrefDqOriginTaken[c][r][b] = true;
        }
      }
    }
  }
}

uint32_t
DramEyeLoadedRx (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte)
{
  // Indexes are wrapped into the tables here; DramEyeKnobs expects them to be in range already.
  return RxWord (Board.SystemAgent ().Mch (), Channel & 1, Rank & 3, Byte % 9);
}

uint32_t
DramEyeLoadedTx (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte)
{
  return TxWord (Board.SystemAgent ().Mch (), Channel & 1, Rank & 3, Byte % 9);
}

// Adds up the settings that act on one lane, in the units of its eye. Each base value comes from
// the loaded rank word, and the signed offsets come from the byte's register 0x7C, which is shared
// by its ranks.
DramLaneKnobs
DramEyeKnobs (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte)
{
  RegisterFile  &File = Board.SystemAgent ().Mch ();
  uint32_t      Rx    = RxWord (File, Channel, Rank, Byte);
  uint32_t      Tx    = TxWord (File, Channel, Rank, Byte);
  uint64_t      Dc3   = File.Get (DramByteRegister (Channel, Byte, 0x7C), 4);
  DramLaneKnobs Knobs;
  // A base of 30 with an offset of -4 places the strobe at 26.
  Knobs.ReadTiming  = (int32_t)((Rx >> 9) & 0x3F) + DramSignedField (Dc3, 6, 6);
  // The RX field has half the offset's resolution: one field step is two offset steps.
  Knobs.ReadVref    = 2 * DramSignedField (Rx, 26, 6) + DramSignedField (Dc3, 24, 7);
  Knobs.WriteTiming = (int32_t)(Tx & 0x1FF) + DramSignedField (Dc3, 12, 6);
  // The leveling model sees the plain sum and may replace it, so the offset has to be added first.
  Knobs.WriteTiming = DramLevelingWriteTiming (File, Channel, Rank, Byte, Tx, Knobs.WriteTiming);
  if (!DramLeveling ().Enabled) {
    Knobs.WriteTiming -= DramCommandClockShift (Board, Channel, Rank);   // leveling counts the clock itself
  }
  if (mModel.DramVrefDq) {
    Knobs.WriteVref = VrefDqOffset (DramCommands ().Mr6PerDevice[Channel][Rank][Byte]);
    // Write Vref is relative to the initialisation value: with origin 7, an MR6 of 0x18 is step 11
    // and counts as 4.
    Knobs.WriteVref -= mModel.VrefDqOrigin[Channel][Rank][Byte];
  } else {
    // Memory types other than DDR4 use the latched generator value, a signed seven-bit field per
    // channel: bits 14-20 for channel 0 and 7-13 for channel 1.
    Knobs.WriteVref = DramSignedField (mModel.LatchedVref, (Channel == 0) ? 14 : 7, 7);
  }
  DramPerBitAdjustKnobs (File, Channel, Byte, Knobs);
  return Knobs;
}

DramLane
DramEyeLane (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte)
{
  // A copy: the adjustments below depend on the current settings and must not build up in the
  // stored eye.
  DramLane        Lane = mModel.Lanes[Channel & 1][Rank & 3][Byte % 9];
  RegisterFile    &File = Board.SystemAgent ().Mch ();
  DramElectricalAdjust (File, Channel & 1, Rank & 3, Byte % 9, RxWord (File, Channel & 1, Rank & 3, Byte % 9),
                        TxWord (File, Channel & 1, Rank & 3, Byte % 9), Lane);
  DramElectricalDramAdjust (Board, Channel & 1, Rank & 3, mModel.DramVrefDq, Lane);
  if (DramLeveling ().Enabled) {
    // With leveling on, the write timing knob is counted from a different origin, so the centre
    // moves by the same amount.
    Lane.Write.CentreTiming -= kDramLeveledWriteOrigin;
  }
  return Lane;
}

uint32_t
DramEyeLaneErrors (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte, uint8_t *FailBits)
{
  // If the command/address path fails, no data can be right, so the lane reports the cap and every
  // bit as failing.
  if (DramCaLaneFails (Board.SystemAgent ().Mch (), Channel, Rank, Byte)) {
    if (FailBits != nullptr) {
      *FailBits = 0xFF;
    }
    return kErrorCap;
  }
  DramLane        Lane = DramEyeLane (Board, Channel, Rank, Byte);
  DramLaneKnobs   K     = DramEyeKnobs (Board, Channel, Rank, Byte);
  // Errors that belong to no single data bit: receive enable and command timing.
  uint64_t        Other = DramReceiveEnableErrors (Board, Channel, Rank, Byte) +
                          ErrorsFor (DramCommandStepsOutside (Board, Channel, Rank));
  uint8_t         Bits  = 0xFF;
  uint64_t        Sum;
  if (DramPerBit ().Enabled) {
    Sum = DramPerBitErrors (Lane, K, Channel & 1, Rank & 3, Byte % 9, &Bits) + Other;
    // A shared error hits the whole byte, so it overrides the per-bit mask.
    Bits = Other ? 0xFF : Bits;
  } else {
    // Read and write misses add up. The sum is 64 bits wide and is capped only at the return.
    Sum = (uint64_t)ErrorsFor (StepsOutside (Lane.Read, K.ReadTiming, K.ReadVref)) +
          ErrorsFor (StepsOutside (Lane.Write, K.WriteTiming, K.WriteVref)) + Other;
  }
  if (FailBits != nullptr) {
    *FailBits = Bits;
  }
  return (uint32_t)std::min<uint64_t> (Sum, kErrorCap);
}

uint32_t
DramEyeErrors (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte)
{
  return DramEyeLaneErrors (Board, Channel, Rank, Byte, nullptr);
}

// Prints the stored eyes, so after the first loads or engine run the read Vref centres include the
// origin shift and differ from the bare draw for the seed.
std::string
DramEyeDump ()
{
  std::string  Text = "seed " + std::to_string (mModel.Seed) + "\n";
  char         Line[160];
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t r = 0; r < 4; r++) {
      for (uint32_t b = 0; b < 9; b++) {
        const DramLane  &L = mModel.Lanes[c][r][b];
        snprintf (Line, sizeof (Line), "c%u r%u b%u read t%d v%d ht%d hv%d write t%d v%d ht%d hv%d\n", c, r, b, L.Read.CentreTiming,
                  L.Read.CentreVref, L.Read.HalfTiming, L.Read.HalfVref, L.Write.CentreTiming, L.Write.CentreVref, L.Write.HalfTiming,
                  L.Write.HalfVref);
        Text += Line;
      }
    }
  }
  return Text;
}

void
AttachDramEyeModel (SimBoard &Board)
{
  RegisterFile  &Mch = Board.SystemAgent ().Mch ();
  DramEyeModelReset (mBoardSeed);
  // One DIMM decides the memory type and byte count for the whole board: the first slot of channel
  // 0 if it is fitted, otherwise that of channel 1.
  const DimmDescription  &Dimm = Board.Description ().Dimms[0][0].Present ? Board.Description ().Dimms[0][0]
                                                                           : Board.Description ().Dimms[1][0];
  mModel.DramVrefDq = (Dimm.Spd.Type == SpdDramType::Ddr4);
  mModel.ByteLanes  = Dimm.Spd.Ecc ? 9 : 8;
  mModel.CompEngine = true;   // the board's comp engine: an update sets the codes from the targets
  mModel.MidLevelReadOrigin = (Dimm.Spd.Type != SpdDramType::Ddr4);
  mModel.Ddr4ReadOrigin     = (Dimm.Spd.Type == SpdDramType::Ddr4);
  DramCommandModel ().Lpddr3 = (Dimm.Spd.Type == SpdDramType::Lpddr3);
  AttachDramCommandModel (Board);
  DramLeveling ().Enabled      = true;
  DramLeveling ().ClockPerRank = (Dimm.Spd.Type != SpdDramType::Lpddr3);
  DramCaModel ().Enabled = (Dimm.Spd.Type == SpdDramType::Lpddr3);
  DramPerBitAttach (Mch, Dimm.Spd.Type == SpdDramType::Lpddr3);
  DramTurnarounds ().Ddr4 = (Dimm.Spd.Type == SpdDramType::Ddr4);
  AttachDramTurnaroundModel (Mch);

  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t b = 0; b < 9; b++) {
      uint32_t  Offset = DramByteRegister (c, b, 0x80);
      // Only the control register needs a hook of its own; a direct write to another byte register
      // is picked up when its value is next read.
      Mch.OnWrite (Offset, 4, [c, b] (RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
        ByteWritten (File, c, b, 0x80, (uint32_t)Written);
      });
    }
    for (uint32_t Register = 0; Register < 0x100; Register += 4) {
      // A write in this block goes to the same register of all nine bytes of the channel, so a
      // control write here loads all nine.
      Mch.OnWrite (0x3000 + 0x100 * c + Register, 4, [c, Register] (RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
        for (uint32_t b = 0; b < 9; b++) {
          ByteWritten (File, c, b, Register, (uint32_t)Written);
        }
      });
    }
  }
  for (uint32_t Register = 0; Register < 0x100; Register += 4) {
    // The same broadcast, over both channels.
    Mch.OnWrite (0x3600 + Register, 4, [Register] (RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
      for (uint32_t c = 0; c < 2; c++) {
        for (uint32_t b = 0; b < 9; b++) {
          ByteWritten (File, c, b, Register, (uint32_t)Written);
        }
      }
    });
  }
  // CPU Vref generator: a request latches its field and reports done; request bits read 0.
  Mch.OnWrite (0x84, 4, [] (RegisterFile &File, uint32_t, uint64_t Old, uint64_t Written) {
    static const struct { uint32_t Request, Done, Shift; } Fields[3] = { { 21, 29, 0 }, { 22, 31, 7 }, { 23, 30, 14 } };
    uint32_t  Value = (uint32_t)Written & 0x1FFFFF;
    // Done bits from earlier requests are kept, so asking for one field does not hide that another
    // has finished.
    uint32_t  Done  = (uint32_t)Old & 0xE0000000u;
    for (const auto &F : Fields) {
      if (Written & (1u << F.Request)) {
        // Only the requested field is latched. A write of all three fields with just bit 22 set
        // changes bits 7-13 and leaves the other two at their old effective value.
        mModel.LatchedVref = (mModel.LatchedVref & ~(0x7Fu << F.Shift)) | (Value & (0x7Fu << F.Shift));
        Done |= 1u << F.Done;
      }
    }
    File.Set (0x84, 4, Value | Done);
  });
  Mch.OnWrite (0x5F08, 4, [] (RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
    // Changing a target does nothing by itself; the codes follow when bit 8 is written here.
    if (mModel.CompEngine && (Written & (1u << 8))) {
      RecomputeCompCodes (File);
    }
  });
  // The hook holds a reference to the board, which must live as long as its register file is in
  // use.
  Mch.OnWrite (0x4800, 4, [&Board] (RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
    RunEngine (Board, File, (uint32_t)Written);
  });
}

}  // namespace QzHost
