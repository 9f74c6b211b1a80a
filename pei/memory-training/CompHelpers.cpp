/** @file  Comp targets and codes: the target fields of 0x3A14/0x3A18 (through their cached images),
           the codes the comp engine reports in 0x3A00-0x3A10, and the ohm and slew conversions. **/
#include "MemoryTrainingInternal.h"

#define COMP_TARGET_0  0x3A14
#define COMP_TARGET_1  0x3A18
#define COMP_RANGE_BIT BIT3
#define DATA_CONTROL0_RANGE_BIT BIT26

// One row of the comp type table: where a type's target sits in the two cached images, and in
// which register field the resulting code can be read back.
typedef struct {
  UINT8   Image;       // 0: 0x3A14, 1: 0x3A18
  UINT8   Shift;
  UINT8   Width;
  UINT16  CodeRegister;
  UINT8   CodeShift;
  UINT8   CodeWidth;
} COMP_TYPE_LAYOUT;

// Indexed directly by comp type 0 to 8, so the row order matters; type 9 is the range bit and has
// no row. Row 2, for instance, puts a 4-bit target at bits 20-23 of 0x3A14 and reads its 6-bit
// code from bits 12-17 of 0x3A08.
STATIC CONST COMP_TYPE_LAYOUT  mCompTypes[9] = {
  { 0, 15, 5, 0x3A04, 0, 6 },  { 0, 11, 4, 0x3A00, 0, 6 },  { 0, 20, 4, 0x3A08, 12, 6 },
  { 0, 24, 4, 0x3A0C, 12, 6 }, { 0, 28, 4, 0x3A10, 11, 6 }, { 1, 0, 5, 0x3A00, 20, 5 },
  { 1, 5, 5, 0x3A08, 0, 6 },   { 1, 10, 5, 0x3A0C, 0, 6 },  { 1, 15, 5, 0x3A10, 0, 5 },
};

STATIC
UINT32
Field (
  IN UINT32  Value,
  IN UINT8   Shift,
  IN UINT8   Width
  )
{
  return (Value >> Shift) & ((1u << Width) - 1);
}

/** Sets or clears the range bit of the data receivers on every present channel's broadcast. **/
STATIC
VOID
WriteDataRangeBit (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN BOOLEAN              Set,
  IN BOOLEAN              Keep
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    // The cache is packed: its fields are read and written by value, never through a pointer.
    CHANNEL_REGISTER_CACHE  *Images = &Context->RegisterCache->Channels[Channel];
    UINT32                  Value   = Set ? (Images->DataControl0Image | DATA_CONTROL0_RANGE_BIT)
                                          : (Images->DataControl0Image & ~DATA_CONTROL0_RANGE_BIT);
    McWrite32 (Context, GetDataControl0Address (Channel, MEM_BYTE_LANES), Value);
    // Without Keep only the hardware changes, so the next write built from the cached image drops
    // the trial value.
    if (Keep) {
      Images->DataControl0Image = Value;
    }
  }
}

// Puts a target into its field, forces a comp update and returns the code that the engine then
// reports. With Keep zero the cached images stay as they were, which lets a caller try targets and
// have the next call start again from the kept ones. RangeSwitch matters for type 0 only.
UINT8
SetCompTarget (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                CompType,
  IN INT8                 Value,
  IN UINT8                RangeSwitch,
  IN UINT8                Keep
  )
{
  MEMORY_INIT_REGISTER_CACHE  *Cache = Context->RegisterCache;
  // Local copies, so that a trial never touches the cache.
  UINT32                      Images[2] = { Cache->CompTargetImage0, Cache->CompTargetImage1 };
  UINT32                      Code;

  if (CompType > 9) {
    return 0;
  }
  // Type 9 takes only bit 0 of Value. The comp range bit and the data receivers' range bit are
  // changed together, so both sides use the same range.
  if (CompType == 9) {
    Images[0] = (Value & 1) ? (Images[0] | COMP_RANGE_BIT) : (Images[0] & ~COMP_RANGE_BIT);
    WriteDataRangeBit (Context, (Value & 1) != 0, Keep != 0);
  } else {
    CONST COMP_TYPE_LAYOUT  *Layout = &mCompTypes[CompType];
    UINT32                  Mask    = ((1u << Layout->Width) - 1) << Layout->Shift;
    // The UINT8 cast and the mask cut a signed target down to two's complement of the field's
    // width: -3 in a 5-bit field becomes 0xFD & 0x1F = 29.
    Images[Layout->Image] = (Images[Layout->Image] & ~Mask) | (((UINT32)(UINT8)Value << Layout->Shift) & Mask);
    // BIT10 stays off during this update; it is set again below, together with the difference
    // computed from the new codes.
    if (CompType == 0) {
      Images[0] &= ~BIT10;
    }
  }
  // Both registers are rewritten even if one field changed, which also removes a trial value left
  // in the other one.
  McWrite32 (Context, COMP_TARGET_0, Images[0]);
  McWrite32 (Context, COMP_TARGET_1, Images[1]);
  if (Keep) {
    Cache->CompTargetImage0 = Images[0];
    Cache->CompTargetImage1 = Images[1];
  }
  // Has to follow both target writes and precede the reads below, since those expect codes that
  // belong to the new target.
  ForceCompUpdate (Context);

  if ((CompType == 0) && RangeSwitch) {
    Code = Field (McRead32 (Context, 0x3A04), 0, 6);
    // Below 16 the range bit is set, above 48 it is cleared, and codes 16 to 48 leave it alone.
    // The switch is made once, without checking the new code against the limits again.
    if ((Code < 16) || (Code > 48)) {
      // The termination code ran out of range: the other receiver range brings it back.
      Images[0] = (Code < 16) ? (Images[0] | COMP_RANGE_BIT) : (Images[0] & ~COMP_RANGE_BIT);
      McWrite32 (Context, COMP_TARGET_0, Images[0]);
      Cache->CompTargetImage0 = Images[0];
      WriteDataRangeBit (Context, Code < 16, TRUE);
      ForceCompUpdate (Context);
    }
  }
  if ((CompType == 0) || (CompType == 9)) {
    UINT32  Codes = McRead32 (Context, 0x3A04);
    // Bits 4-9 take the code at bits 26-31 minus the code at bits 0-5, modulo 64: 30 and 33 give
    // -3, stored as 61. Codes is read afresh because the range switch may have moved both.
    Images[0]     = (Images[0] & ~(0x3Fu << 4)) | (((Field (Codes, 26, 6) - Field (Codes, 0, 6)) & 0x3F) << 4) | BIT10;
    McWrite32 (Context, COMP_TARGET_0, Images[0]);
    if (Keep) {
      Cache->CompTargetImage0 = Images[0];
    }
    return (UINT8)Field (Codes, 0, 6);
  }
  return (UINT8)Field (McRead32 (Context, mCompTypes[CompType].CodeRegister), mCompTypes[CompType].CodeShift,
                       mCompTypes[CompType].CodeWidth);
}

// Reads the codes behind a setting without changing a target. Settings with one code fill First
// and Second alike, so Selector makes no difference for them; an unlisted setting returns 0.
UINT8
GetCompCode (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN OPT_SETTING          Setting,
  IN UINT8                Selector
  )
{
  UINT32  Value;
  UINT32  First;
  UINT32  Second;

  switch (Setting) {
    case OPT_TX_DRIVE:
    case OPT_TX_EQUALIZATION:
      Value = McRead32 (Context, 0x3A00);
      First = Field (Value, 0, 6);
      Second = Field (Value, 9, 6);
      break;
    case OPT_TX_SLEW:  First = Second = Field (McRead32 (Context, 0x3A00), 20, 5); break;
    case OPT_DATA_COMP_AUX:  First = Second = Field (McRead32 (Context, 0x3A00), 26, 6); break;
    case OPT_RX_ODT:
      Value  = McRead32 (Context, 0x3A04);
      First  = Field (Value, 0, 6);
      Second = Context->Inputs.MobileCpu ? First : Field (Value, 26, 6);
      break;
    // The coarse settings return the upper four bits of the 6-bit drive codes: a first code of 37
    // reads as 9.
    case OPT_TX_DRIVE_FIELD_A_COARSE: First = Second = Field (McRead32 (Context, 0x3A00), 2, 4); break;
    case OPT_TX_DRIVE_FIELD_B_COARSE: First = Second = Field (McRead32 (Context, 0x3A00), 11, 4); break;
    case 24:      // control drive codes
      Value  = McRead32 (Context, 0x3A0C);
      First  = Field (Value, 12, 6);
      Second = Field (Value, 18, 6);
      break;
    case 25:      // clock drive codes
      Value  = McRead32 (Context, 0x3A10);
      First  = Field (Value, 11, 6);
      Second = Field (Value, 17, 6);
      break;
    case OPT_CMD_SLEW: First = Second = Field (McRead32 (Context, 0x3A08), 0, 6); break;
    case OPT_CMD_DRIVE:
      Value  = McRead32 (Context, 0x3A08);
      First  = Field (Value, 12, 6);
      Second = Field (Value, 18, 6);
      break;
    default:
      return 0;
  }
  if (Selector == COMP_CODE_FIRST) {
    return (UINT8)First;
  }
  if (Selector == COMP_CODE_SECOND) {
    return (UINT8)Second;
  }
  // With any other selector the result is the code nearer the end of its range: 40 and 44 give 44,
  // while 20 and 17 give 17.
  if (First > 32) {
    return (UINT8)MAX (First, Second);
  }
  return (UINT8)MIN (First, Second);
}

// Turns an impedance into a signed target for types 0 to 4 and keeps it. The target is positive
// when Ohms is below the reference, negative when above. Returns 1, with nothing written, if the
// request can't be converted.
UINT32
SetCompTargetFromOhms (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                CompType,
  IN UINT16               Ohms
  )
{
  STATIC CONST UINT8  Resistor[5] = { 0, 1, 2, 2, 1 };
  STATIC CONST UINT8  Scale[5]    = { 96, 64, 64, 64, 64 };
  // Not constant like the other two tables, because the CPU checks below replace entries.
  UINT8               Divisors[5] = { 2, 2, 5, 5, 3 };
  INT32               Reference;
  INT32               Value;
  INT32               Limit;

  if (CompType > 4) {
    return 1;
  }
  if (Context->Inputs.MobileCpu) {
    Divisors[0] = 1;
  }
  if ((Context->Inputs.CpuFamily == 0x506E0) || (Context->Inputs.CpuFamily == 0x906E0)) {
    Divisors[1] = 3;
  }
  Reference = RoundedDivide (Context->Inputs.CompResistors[Resistor[CompType]], Divisors[CompType]);
  if (Reference + Ohms == 0) {
    return 1;      // no reference and no target: nothing to aim at
  }
  // For type 1 with a 200 ohm resistor and divisor 2 the reference is 100; a request for 60 gives
  // 64 * 40 / (2 * 160) = 8, which the clamp lowers to 7.
  Value = RoundedDivide (Scale[CompType] * (Reference - Ohms), 2 * (Reference + Ohms));
  // Follows the field widths in mCompTypes: five signed bits hold -16 to 15, four hold -8 to 7. A
  // larger value would be cut by the mask and could change sign.
  Limit = (CompType == 0) ? 16 : 8;
  Value = MAX (-Limit, MIN (Limit - 1, Value));
  SetCompTarget (Context, CompType, (INT8)Value, TRUE, TRUE);
  return 0;
}

// Handles types 5 to 8 only. The target holds the step count minus one in its low four bits, and
// bit 4 marks full rate.
UINT32
SetSlewCompTarget (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                CompType,
  IN UINT8                Slew
  )
{
  STATIC CONST UINT8  MinimumSlew[4] = { 46, 70, 70, 46 };
  INT32               Steps;
  BOOLEAN             FullRate;
  UINT8               Target;

  if ((CompType < 5) || (CompType > 8) || (Slew == 0)) {
    return 1;
  }
  Steps    = RoundedDivide (Context->Outputs.ClockValue, Slew);
  // With a clock value of 800, slew 80 gives 10 steps at full rate and target 16 | 9 = 25. Slew 40
  // gives 20 steps, too many, so they are halved to 10 and the target is 9.
  FullRate = (Steps <= 16) && (Slew >= MinimumSlew[CompType - 5]);
  if (!FullRate) {
    Steps /= 2;
  }
  // Step counts outside 1 to 15 take 14 in the low bits.
  Target = (UINT8)((FullRate ? 16 : 0) | (((Steps >= 1) && (Steps <= 15)) ? Steps - 1 : 14));
  SetCompTarget (Context, CompType, (INT8)Target, FALSE, TRUE);
  return 0;
}

// Here Slew is already a step count, encoded the same way as in SetSlewCompTarget. 255 marks a
// count of zero, which has no code.
UINT8
GetSlewCode (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Slew
  )
{
  UINT32  ClockValue = Context->Outputs.ClockValue;
  INT32   Steps      = (ClockValue == 0) ? 0 : RoundedDivide ((INT32)ClockValue, 70);

  if (Slew == 0) {
    return 255;
  }
  // With a clock value of 800 the limit is 11 steps: a count of 9 gives 16 | 8 = 24, while 12
  // exceeds it and is halved, rounding up, to 6 steps, code 5.
  if ((Slew <= 16) && (Steps >= Slew)) {
    return (UINT8)(16 | (Slew - 1));
  }
  return (UINT8)((Slew + 1) / 2 - 1);
}

/**
  After the command optimisations: both channels take the mean target, and each channel's own
  optimum stays as a code offset in its command comp offset registers.

  @return the mean with fewer than two channels; else the new comp code.
**/
UINT8
ApplyCommandCompMean (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN CONST INT32          *Values,
  IN CONST UINT8          *Codes,
  IN OPT_SETTING          Setting
  )
{
  INT32  Sum   = 0;
  INT32  Count = 0;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if ((ChannelMask & (1u << Channel)) && IsChannelPresent (&Context->Outputs, Channel)) {
      Sum += Values[Channel];
      Count++;
    }
  }
  INT32  Mean = (Count == 0) ? 0 : RoundedDivide (Sum, Count);
  if (Count < 2) {
    return (UINT8)Mean;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!(ChannelMask & (1u << Channel)) || !IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    // Each pass sets the same mean target; the call is repeated for the code it returns, from
    // which this channel's offset is measured.
    UINT8  Code = (Setting == OPT_CMD_SLEW) ? SetCompTarget (Context, 6, (INT8)GetSlewCode (Context, (UINT8)(Mean & 15)), FALSE, TRUE)
                                            : SetCompTarget (Context, 2, (INT8)(Mean & 15), FALSE, TRUE);
    INT32  D    = (INT32)Codes[Channel] - Code;
    STATIC CONST UINT32  Registers[2] = { 0x1404, 0x1A04 };
    for (UINT32 Register : Registers) {
      UINT32  Offset = Register + 0x100u * Channel;
      UINT32  Value  = McRead32 (Context, Offset);
      if (Setting == OPT_CMD_SLEW) {
        // The slew offset is a signed 5-bit field: an optimum of 20 against a new code of 24 gives
        // -4, stored as 0x1C.
        D     = (D < -16) ? -16 : (D > 15) ? 15 : D;
        Value = (Value & ~0x1Fu) | ((UINT32)D & 0x1F);
      } else {
        // The drive offset has four signed bits and is written twice, to bits 9-12 and 13-16.
        D     = (D < -8) ? -8 : (D > 7) ? 7 : D;
        Value = (Value & ~(0xFFu << 9)) | ((UINT32)D & 0xF) << 9 | ((UINT32)D & 0xF) << 13;
      }
      McWrite32 (Context, Offset, Value);
    }
  }
  ForceCompUpdate (Context);
  return GetCompCode (Context, Setting, COMP_CODE_FIRST);
}

// Ties a setting's global code and its per-byte offset field to the comp type that moves them. Low
// and High are inclusive limits for the targets tried.
typedef struct {
  OPT_SETTING  Setting;
  UINT16       CodeRegister;
  UINT8        CodeShift[2];      // second 0xFF: one code
  UINT8        OffsetShift[2];
  UINT8        OffsetWidth;
  UINT8        CompType;
  INT8         Low;
  INT8         High;
} COMP_RECENTRE_ROW;

STATIC CONST COMP_RECENTRE_ROW  mRecentreRows[3] = {
  { OPT_TX_DRIVE, 0x3A00, { 0, 9 },     { 0, 6 },     6, 1, -8, 7 },
  { OPT_RX_ODT,   0x3A04, { 0, 26 },    { 12, 17 },   5, 0, -16, 15 },
  { OPT_TX_SLEW,  0x3A00, { 20, 0xFF }, { 27, 0xFF }, 5, 5, 4, 15 },
};

STATIC INT32
SignedBits (
  IN UINT32  Value,
  IN UINT8   Shift,
  IN UINT8   Width
  )
{
  INT32  Field = (INT32)((Value >> Shift) & ((1u << Width) - 1));
  // A set top bit means negative: 61 in six bits becomes 61 - 64 = -3.
  return (Field & (1 << (Width - 1))) ? Field - (1 << Width) : Field;
}

/**
  Moves a global comp target so the per-byte offsets the optimiser left around it become centred
  on zero, keeping every byte's absolute code. Type 0 (drive), 4 (termination) or 1 (slew).

  @return the new comp code.
**/
UINT8
RecenterCompTarget (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Type
  )
{
  CONST COMP_RECENTRE_ROW     *Row;
  MEMORY_INIT_REGISTER_CACHE  *Cache = Context->RegisterCache;
  UINT8                       Lanes  = TrainingByteLanes (Context);
  INT32                       Absolute[MEM_CHANNELS][MEM_BYTE_LANES];
  INT32                       Sum   = 0;
  INT32                       Count = 0;

  // Type is this function's own numbering, not a comp type: 0 moves comp type 1, 4 moves comp type
  // 0 and 1 moves comp type 5.
  switch (Type) {
    case 0:  Row = &mRecentreRows[0]; break;
    case 4:  Row = &mRecentreRows[1]; break;
    case 1:  Row = &mRecentreRows[2]; break;
    default: return 0;
  }
  UINT8   CodeWidth = (Type == 1) ? 5 : 6;
  UINT32  Codes     = McRead32 (Context, Row->CodeRegister);
  INT32   Code0     = (INT32)Field (Codes, Row->CodeShift[0], CodeWidth);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < Lanes; Byte++) {
      INT32  Offset = SignedBits (Context->Outputs.Channels[Channel].DataOffsetCompShadow[Byte], Row->OffsetShift[0], Row->OffsetWidth);
      // Recorded before the target moves, because the new offsets are worked out from these sums
      // at the end.
      Absolute[Channel][Byte] = Code0 + Offset;
      Sum += Offset;
      Count++;
    }
  }
  INT32  Mean = (Count == 0) ? 0 : RoundedDivide (Sum, Count);
  if (Mean == 0) {
    return (UINT8)Code0;
  }

  CONST COMP_TYPE_LAYOUT  *Layout   = &mCompTypes[Row->CompType];
  UINT32                  Image     = Layout->Image ? Cache->CompTargetImage1 : Cache->CompTargetImage0;
  INT32                   T0        = (Type == 1) ? (INT32)Field (Image, Layout->Shift, 4) : SignedBits (Image, Layout->Shift, Layout->Width);
  // The slew rate bit is held apart, so that stepping the 4-bit count can't carry into it; it is
  // merged back into every value written.
  UINT8                   FullRate  = (Type == 1) ? (UINT8)(Field (Image, Layout->Shift, 5) & 16) : 0;
  // The walk expects the code to rise with the target, except for slew, where it expects the
  // reverse.
  INT32                   Direction = ((Mean > 0) ? 1 : -1) * ((Type == 1) ? -1 : 1);
  INT32                   Best      = T0;
  INT32                   BestDistance = (Mean < 0) ? -Mean : Mean;

  for (INT32 Candidate = T0 + Direction; (Candidate >= Row->Low) && (Candidate <= Row->High); Candidate += Direction) {
    INT8   Value = (INT8)((Type == 1) ? (Candidate | FullRate) : Candidate);
    // Trials are not kept, so each starts from the cached images.
    SetCompTarget (Context, Row->CompType, Value, FALSE, FALSE);
    UINT32  Now    = McRead32 (Context, Row->CodeRegister);
    INT32   G      = (INT32)Field (Now, Row->CodeShift[0], CodeWidth);
    INT32   Second = (Row->CodeShift[1] == 0xFF) ? G : (INT32)Field (Now, Row->CodeShift[1], CodeWidth);
    // Codes this close to the ends of the 6-bit range end the search, and the candidate is not
    // considered.
    if ((G < 3) || (G > 60) || (Second < 3) || (Second > 60)) {
      break;
    }
    // The wanted code is Code0 + Mean. From 30 with a mean of 3 that is 33: a candidate at 32 is 1
    // away and becomes the best, one at 36 is 3 away, no better than not moving, and stops the
    // walk.
    INT32  Distance = Code0 + Mean - G;
    Distance = (Distance < 0) ? -Distance : Distance;
    if (Distance >= ((Mean < 0) ? -Mean : Mean)) {
      break;
    }
    if (Distance < BestDistance) {
      BestDistance = Distance;
      Best         = Candidate;
    }
    if (Distance == 0) {
      break;
    }
  }
  // Needed even if no candidate was better: Best is then still T0, and this write takes the last
  // trial out of the hardware.
  UINT8  NewCode = SetCompTarget (Context, Row->CompType, (INT8)((Type == 1) ? (Best | FullRate) : Best), FALSE, TRUE);
  INT32  G       = (INT32)Field (McRead32 (Context, Row->CodeRegister), Row->CodeShift[0], CodeWidth);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < Lanes; Byte++) {
      // The offset absorbs the shift of the global code: a byte at 30 + 4 = 34 gets offset 1 once
      // the code is 33.
      ApplySetting (Context, Channel, Context->Outputs.Channels[Channel].RankPresentMask, Byte, Row->Setting,
                    (INT16)(Absolute[Channel][Byte] - G), TRUE);
    }
  }
  return (Type == 1) ? (UINT8)G : NewCode;
}

// Runs drive, termination and slew in turn, each starting from the target images the one before
// has kept. The returned codes are ignored and the result is always 0.
UINT32
RecenterCompTargets (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  RecenterCompTarget (Context, 0);
  RecenterCompTarget (Context, 4);
  RecenterCompTarget (Context, 1);
  return 0;
}
