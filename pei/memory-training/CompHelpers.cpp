/** @file  Comp targets and codes: the target fields of 0x3A14/0x3A18 (through their cached images),
           the codes the comp engine reports in 0x3A00-0x3A10, and the ohm and slew conversions. **/
#include "MemoryTrainingInternal.h"

#define COMP_TARGET_0  0x3A14
#define COMP_TARGET_1  0x3A18
#define COMP_RANGE_BIT BIT3
#define DATA_CONTROL0_RANGE_BIT BIT26

typedef struct {
  UINT8   Image;       // 0: 0x3A14, 1: 0x3A18
  UINT8   Shift;
  UINT8   Width;
  UINT16  CodeRegister;
  UINT8   CodeShift;
  UINT8   CodeWidth;
} COMP_TYPE_LAYOUT;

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
    if (Keep) {
      Images->DataControl0Image = Value;
    }
  }
}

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
  UINT32                      Images[2] = { Cache->CompTargetImage0, Cache->CompTargetImage1 };
  UINT32                      Code;

  if (CompType > 9) {
    return 0;
  }
  if (CompType == 9) {
    Images[0] = (Value & 1) ? (Images[0] | COMP_RANGE_BIT) : (Images[0] & ~COMP_RANGE_BIT);
    WriteDataRangeBit (Context, (Value & 1) != 0, Keep != 0);
  } else {
    CONST COMP_TYPE_LAYOUT  *Layout = &mCompTypes[CompType];
    UINT32                  Mask    = ((1u << Layout->Width) - 1) << Layout->Shift;
    Images[Layout->Image] = (Images[Layout->Image] & ~Mask) | (((UINT32)(UINT8)Value << Layout->Shift) & Mask);
    if (CompType == 0) {
      Images[0] &= ~BIT10;
    }
  }
  McWrite32 (Context, COMP_TARGET_0, Images[0]);
  McWrite32 (Context, COMP_TARGET_1, Images[1]);
  if (Keep) {
    Cache->CompTargetImage0 = Images[0];
    Cache->CompTargetImage1 = Images[1];
  }
  ForceCompUpdate (Context);

  if ((CompType == 0) && RangeSwitch) {
    Code = Field (McRead32 (Context, 0x3A04), 0, 6);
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
  if (First > 32) {
    return (UINT8)MAX (First, Second);
  }
  return (UINT8)MIN (First, Second);
}

UINT32
SetCompTargetFromOhms (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                CompType,
  IN UINT16               Ohms
  )
{
  STATIC CONST UINT8  Resistor[5] = { 0, 1, 2, 2, 1 };
  STATIC CONST UINT8  Scale[5]    = { 96, 64, 64, 64, 64 };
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
  Value = RoundedDivide (Scale[CompType] * (Reference - Ohms), 2 * (Reference + Ohms));
  Limit = (CompType == 0) ? 16 : 8;
  Value = MAX (-Limit, MIN (Limit - 1, Value));
  SetCompTarget (Context, CompType, (INT8)Value, TRUE, TRUE);
  return 0;
}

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
  FullRate = (Steps <= 16) && (Slew >= MinimumSlew[CompType - 5]);
  if (!FullRate) {
    Steps /= 2;
  }
  Target = (UINT8)((FullRate ? 16 : 0) | (((Steps >= 1) && (Steps <= 15)) ? Steps - 1 : 14));
  SetCompTarget (Context, CompType, (INT8)Target, FALSE, TRUE);
  return 0;
}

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
  if ((Slew <= 16) && (Steps >= Slew)) {
    return (UINT8)(16 | (Slew - 1));
  }
  return (UINT8)((Slew + 1) / 2 - 1);
}
