/** @file  Training helpers: rounded arithmetic, the host-bridge configuration read, the DRAM supply
           change, the rank ODT matrix, the other-DIMM lookup, the power-down timer and the DIMM
           power weights from the built-in tables. **/
#include "MemoryTrainingInternal.h"

/** Dividend / Divisor rounded half away from zero; Divisor must be positive (0 gives 0). **/
INT32
RoundedDivide (
  IN INT32  Dividend,
  IN INT32  Divisor
  )
{
  if (Divisor <= 0) {
    return 0;
  }
  // C division truncates towards zero, so half the divisor is added with the dividend's sign: 7 /
  // 2 becomes (7 + 1) / 2 = 4 and -7 / 2 becomes (-7 - 1) / 2 = -4.
  if (Dividend > 0) {
    return (Dividend + Divisor / 2) / Divisor;
  }
  return (Dividend - Divisor / 2) / Divisor;
}

/** Value held to Low..High. **/
INT32
ClampValue (
  IN INT32  Value,
  IN INT32  Low,
  IN INT32  High
  )
{
  return (Value < Low) ? Low : (Value > High) ? High : Value;
}

/** The byte lanes training walks: the board's lanes, at most the nine the records hold. **/
UINT8
TrainingByteLanes (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  return (Context->Outputs.ByteLanes > MEM_BYTE_LANES) ? MEM_BYTE_LANES : Context->Outputs.ByteLanes;
}

/** Value / 2^Count rounded towards minus infinity, without relying on signed shifts. **/
INT32
SignedFloorShift (
  IN INT32  Value,
  IN UINT8  Count
  )
{
  UINT32  Magnitude;

  // Shifting a 32-bit value by 32 or more is undefined, so large counts are answered directly: the
  // floor is -1 for a negative value and 0 otherwise.
  if (Count > 30) {
    return (Value < 0) ? -1 : 0;
  }
  if (Value >= 0) {
    return Value >> Count;
  }
  // The magnitude is rounded up and then negated, which is the floor of a negative value: -5 with
  // Count 1 gives (5 + 1) >> 1 = 3, so -3.
  Magnitude = 0u - (UINT32)Value;
  return -(INT32)((Magnitude + (1u << Count) - 1) >> Count);
}

/** Two resistances in parallel, rounded; 0 when both are 0. **/
UINT32
ParallelOhms (
  IN UINT32  A,
  IN UINT32  B
  )
{
  if (A + B == 0) {
    return 0;
  }
  // The 64-bit product cannot wrap, and half the sum is added for rounding: 48 and 60 give (2880 +
  // 54) / 108 = 27.
  return (UINT32)(((UINT64)A * B + (A + B) / 2) / (A + B));
}

UINT32
ReadHostBridgeConfig32 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT16               Register
  )
{
  return PciConfigRead32 (Context, 0, 0, 0, Register);
}

/** Moves the DRAM supply to TargetMv when it is elsewhere; the settle time is always added to the
    caller's wait, since the regulator may still be moving from an earlier request. **/
BOOLEAN
SetDramVoltage (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN     UINT32               TargetMv,
  IN OUT UINT32               *WaitUs
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table   = Context->Inputs.CallTable;
  // The nominal level goes to the platform table with both calls; it depends on the DRAM type, not
  // on TargetMv.
  UINT32                      Nominal  = (Context->Outputs.DdrType == MEM_DDR3) ? 1350 : 1200;
  BOOLEAN                     Changed  = FALSE;

  if (Table->GetMemoryVoltage (Context, Nominal) != TargetMv) {
    Table->SetMemoryVoltage (Context, Nominal, TargetMv);
    Changed = TRUE;
  }
  *WaitUs                        += Context->Inputs.Config.VoltageSettleTime;
  // Set even when no change was requested, so only the return value tells whether the supply was
  // told to move.
  Context->Outputs.DramVoltageSet = 1;
  return Changed;
}

// Writes each present channel's matrix to 0x4080 and then sets bit 27 of 0x401C by
// read-modify-write, leaving that register's other bits alone. The channels' registers lie 0x400
// apart.
VOID
ProgramOdtRankMatrix (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT32               Channel;
  UINT32               Matrix;

  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, (UINT8)Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Record = &Outputs->Channels[Channel];
    // Two DIMMs take one fixed matrix whatever their rank counts. Otherwise a slot adds its bits
    // only when its DIMM has more than one rank, so a lone single-rank DIMM gives 0.
    if (Record->DimmCount == 2) {
      Matrix = 0x11441144;
    } else {
      Matrix = 0;
      if (Record->Dimms[0].RankCount > 1) {
        Matrix |= 0x00210000;
      }
      if (Record->Dimms[1].RankCount > 1) {
        Matrix |= 0x84000000;
      }
    }
    McWrite32 (Context, 0x4080 + 0x400 * Channel, Matrix);
    McWrite32 (Context, 0x401C + 0x400 * Channel, McRead32 (Context, 0x401C + 0x400 * Channel) | BIT27);
  }
}

// Returns a slot index, not a rank mask: the populated slot that RankMask does not select, or the
// mask's own slot when there is none. With RankMask 0x1, RankPresentMask 0xD gives 1 and 0x3 gives
// 0.
UINT8
GetOtherDimmRanks (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel,
  IN UINT8                RankMask
  )
{
  // Either of ranks 0 and 1 selects slot 0, so a mask spanning both DIMMs counts as slot 0 and an
  // empty mask as slot 1.
  UINT8  Own = ((RankMask & 0x3) != 0) ? 0 : 1;
  UINT8  Present;
  UINT8  Dimm;

  if (Channel >= MEM_CHANNELS) {
    return Own;
  }
  Present = Context->Outputs.Channels[Channel].RankPresentMask;
  for (Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
    if ((Dimm != Own) && (((Present >> (2 * Dimm)) & 0x3) != 0)) {
      return Dimm;
    }
  }
  return Own;
}

// Compares the whole value, and decides both the default idle count and the mode chosen for
// setting 255 in ProgramPowerDownTimer.
STATIC
BOOLEAN
IsIdleTunedFamily (
  IN UINT32  CpuFamily
  )
{
  return (CpuFamily == 0x406E0) || (CpuFamily == 0x806E0);
}

VOID
ProgramPowerDownTimer (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_INPUTS  *Inputs = &Context->Inputs;
  UINT32              Idle    = IsIdleTunedFamily (Inputs->CpuFamily) ? 64 : 128;
  UINT32              Mode;

  // A configured count of 0 keeps the family default of 64 or 128.
  if (Inputs->Config.PowerDownIdle != 0) {
    Idle = Inputs->Config.PowerDownIdle;
  }
  switch (Inputs->Config.PowerDownMode) {
    case 1:
      Mode = 0x1000;
      break;
    case 6:
      Mode = 0x6000;
      break;
    case 255:
      Mode = ((Context->Outputs.DdrType != MEM_LPDDR3) && IsIdleTunedFamily (Inputs->CpuFamily)) ? 0x6000 : 0x2000;
      break;
    default:
      Mode = 0;
      break;
  }
  // The mask keeps the count out of the mode bits from bit 12 up, so only its low 12 bits count. A
  // tuned family on DDR4 with mode 255 and no configured idle writes 0x40 | 0x6000 = 0x6040.
  McWrite32 (Context, 0x4C40, (Idle & 0xFFF) | Mode);
}

// The code fills bits 17-20 of the DIMM key. ProgramDimmPowerWeights also tests for 0 to skip the
// tables that are keyed by data rate.
STATIC
UINT32
DataRateCode (
  IN UINT32  DataRate
  )
{
  switch (DataRate) {
    case 1067: return 3;
    case 1333: return 5;
    case 1600: return 7;
    case 1867: return 9;
    case 2133: return 11;
    default:   return 0;
  }
}

STATIC
UINT32
VoltageCode (
  IN UINT32  Millivolts
  )
{
  switch (Millivolts) {
    case 1200: return 1;
    case 1350: return 2;
    case 1500: return 3;
    default:   return 4;
  }
}

// An out-of-range profile gives 0, which is none of the known supplies, so ProgramDimmPowerWeights
// then uses the default rows.
UINT32
ActiveSupplyVoltage (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT8  Profile = Context->Inputs.Config.TimingProfile;

  return (Profile < MEM_PROFILES) ? Context->Outputs.SupplyVoltage[Profile] : 0;
}

// Packs the voltage code from bit 0, ECC at 4, module type at 5, device width at 9, ranks at 12,
// DIMM count at 15, data rate at 17 and density at 21. The table keys use this layout, so a change
// here must be made there too. At 1350 mV, type 3 without ECC starts as 2 | 3 << 5 = 0x62.
DIMM_POWER_KEY
BuildDimmPowerKey (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel,
  IN UINT32               Dimm
  )
{
  CHANNEL_OUTPUT_RECORD  *Record = &Context->Outputs.Channels[Channel];
  DIMM_OUTPUT_RECORD     *Module = &Record->Dimms[Dimm];
  UINT32                 Type    = Module->ModuleType & 15;

  // Types 8 and 9 share the rows of type 3.
  if ((Type == 8) || (Type == 9)) {
    Type = 3;
  }
  return VoltageCode (ActiveSupplyVoltage (Context)) | (UINT32)(Module->EccSupported & 1) << 4 | Type << 5 |
         (UINT32)(Module->DeviceWidthCode & 7) << 9 | (UINT32)(Module->RankCount & 7) << 12 |
         (Record->DimmCount & 3) << 15 | DataRateCode (Context->Outputs.DataRate) << 17 |
         (UINT32)(Module->DensityCode & 7) << 21;
}

// A writable copy of one DIMM's table row, since the weights are rescaled later. Scale is the
// power of two the weights are multiplied by; Used marks entries that hold a fitted DIMM.
typedef struct {
  UINT8   Scale;
  UINT8   Weights[5];
  UINT8   ChannelValue;
  BOOLEAN Used;
} DIMM_POWER_WORK;

// Linear search in which the first match wins. A miss leaves Work untouched, so the caller can try
// the next level.
STATIC
BOOLEAN
FindDdrRow (
  IN  CONST DDR_DIMM_POWER_WEIGHT_ROW  *Rows,
  IN  UINT32                           Count,
  IN  DIMM_POWER_KEY                   Key,
  OUT DIMM_POWER_WORK                  *Work
  )
{
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (Rows[Index].Key == Key) {
      Work->Scale        = Rows[Index].Scale;
      Work->ChannelValue = Rows[Index].ChannelValue;
      CopyMem (Work->Weights, Rows[Index].Weights, sizeof (Work->Weights));
      return TRUE;
    }
  }
  return FALSE;
}

// Works as FindDdrRow does, but each row has two channel values: the first for a single populated
// channel, the second otherwise.
STATIC
BOOLEAN
FindLpddr3Row (
  IN  CONST LPDDR3_DIMM_POWER_WEIGHT_ROW  *Rows,
  IN  UINT32                              Count,
  IN  DIMM_POWER_KEY                      Key,
  IN  BOOLEAN                             OneChannel,
  OUT DIMM_POWER_WORK                     *Work
  )
{
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (Rows[Index].Key == Key) {
      Work->Scale        = Rows[Index].Scale;
      Work->ChannelValue = Rows[Index].ChannelValue[OneChannel ? 0 : 1];
      CopyMem (Work->Weights, Rows[Index].Weights, sizeof (Work->Weights));
      return TRUE;
    }
  }
  return FALSE;
}

/** Searches level by level (full key, type key, default) from the first level the inputs allow. **/
STATIC
VOID
LookUpDimmPowerWeights (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  DIMM_POWER_KEY       Key,
  IN  UINT32               StartLevel,
  OUT DIMM_POWER_WORK      *Work
  )
{
  MEMORY_DDR_TYPE  DdrType    = Context->Outputs.DdrType;
  BOOLEAN          OneChannel = Context->Outputs.PopulatedChannelCount == 1;

  for (UINT32 Level = StartLevel; Level <= 2; Level++) {
    if (Level == 0) {
      if ((DdrType == MEM_DDR3) && FindDdrRow (mDdr3DimmPowerWeights, DDR3_DIMM_POWER_ROWS, Key, Work)) {
        return;
      }
    } else if (Level == 1) {
      // Fields a table does not distinguish are cleared from the key, as the comparison is exact
      // and the rows hold zeros there.
      DIMM_POWER_KEY  TypeKey = Key & ~DIMM_POWER_KEY_DIMM_COUNT_MASK;
      if (DdrType == MEM_DDR3) {
        if (FindDdrRow (mDdr3DimmPowerWeightsByType, DDR3_DIMM_POWER_TYPES, TypeKey & ~DIMM_POWER_KEY_DDR3_TYPE_MASK, Work)) {
          return;
        }
      } else if (DdrType == MEM_LPDDR3) {
        if (FindLpddr3Row (mLpddr3DimmPowerWeights, LPDDR3_DIMM_POWER_ROWS, TypeKey & ~DIMM_POWER_KEY_LPDDR3_TYPE_MASK,
                           OneChannel, Work)) {
          return;
        }
      }
    } else if (DdrType == MEM_DDR3) {
      // The default rows have key 0 and are searched for key 0, so this level finds a row for
      // every DRAM type.
      FindDdrRow (mDdr3DimmPowerWeightsDefault, 1, 0, Work);
    } else if (DdrType == MEM_LPDDR3) {
      FindLpddr3Row (mLpddr3DimmPowerWeightsDefault, 1, 0, OneChannel, Work);
    } else {
      FindDdrRow (mDdr4DimmPowerWeightsDefault, 1, 0, Work);
    }
  }
}

/** The channel's share of 0x5888: the larger DIMM value on one DIMM, else the rounded-up mean of
    two different values in multiples of 8 (at most 248). **/
UINT8
CombineChannelValues (
  IN UINT32  DimmCount,
  IN UINT8   First,
  IN UINT8   Second
  )
{
  UINT32  Average;

  if (DimmCount <= 1) {
    return (First > Second) ? First : Second;
  }
  if (First == Second) {
    return First;
  }
  Average = ((UINT32)First + Second + 1) / 2;
  // 248 is the largest multiple of 8 a byte holds; rounding up 249 or more would give 256 and wrap
  // to 0.
  if (Average >= 248) {
    return 248;
  }
  // For example, 34 and 32 average to 33 and become 40.
  return (UINT8)((Average + 7) & ~7u);
}

// Works in two passes: the first looks up every DIMM's row and finds the smallest scale, the
// second brings all weights to that scale and writes them. The passes cannot be merged, because
// 0x5884 holds one scale for all channels.
UINT32
ProgramDimmPowerWeights (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  // Listed in the order of a row's Weights, which is not address order.
  STATIC CONST UINT16  WeightRegisters[5] = { 0x426C, 0x4270, 0x4268, 0x4264, 0x4260 };
  MEMORY_INIT_OUTPUTS  *Outputs           = &Context->Outputs;
  DIMM_POWER_WORK      Work[MEM_CHANNELS][MEM_SLOTS];
  UINT8                ChannelValue[MEM_CHANNELS] = { 0 };
  UINT32               StartLevel;
  UINT32               Voltage;
  UINT8                Minimum = 255;
  UINT32               Channel;
  UINT32               Dimm;

  if (Context->Inputs.Config.TimingProfile == 1) {
    return 0;      // custom timings: the weights stay as configured
  }
  StartLevel = (Outputs->DdrType == MEM_DDR3) ? 0 : (Outputs->DdrType == MEM_LPDDR3) ? 1 : 2;
  Voltage    = ActiveSupplyVoltage (Context);
  if ((Voltage != 1200) && (Voltage != 1350) && (Voltage != 1500)) {
    StartLevel = 2;
  }
  // The DDR3 by-type rows hold no data rate, so they still serve an unlisted rate; the LPDDR3 rows
  // do hold one, so LPDDR3 drops to its default.
  if ((DataRateCode (Outputs->DataRate) == 0) && (StartLevel < 2)) {
    StartLevel = (Outputs->DdrType == MEM_DDR3) ? MAX (StartLevel, 1u) : 2;
  }

  // Zeroing makes empty slots contribute zero weights and a zero channel value.
  SetMem (Work, sizeof (Work), 0);
  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    for (Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      Work[Channel][Dimm].Scale = 255;
      if (!IsChannelPresent (Outputs, (UINT8)Channel) || (Outputs->Channels[Channel].Dimms[Dimm].Status != 2)) {
        continue;
      }
      Work[Channel][Dimm].Used = TRUE;
      LookUpDimmPowerWeights (Context, BuildDimmPowerKey (Context, Channel, Dimm), StartLevel, &Work[Channel][Dimm]);
      Minimum = MIN (Minimum, Work[Channel][Dimm].Scale);
    }
  }

  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, (UINT8)Channel)) {
      continue;
    }
    for (Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      DIMM_POWER_WORK  *Entry = &Work[Channel][Dimm];
      // Empty slots keep a shift of 0, as their scale of 255 is only a placeholder.
      UINT32           Shift  = Entry->Used ? (UINT32)(Entry->Scale - Minimum) : 0;
      if (Shift == 0) {
        continue;
      }
      for (UINT32 Index = 0; Index < 5; Index++) {
        // A weight of 135 at scale 3 becomes (135 + 1) >> 1 = 68 when the minimum is 2. At the cap
        // of 9 even 255 + 1 shifts to 0.
        Entry->Weights[Index] = (UINT8)(((UINT32)Entry->Weights[Index] + 1) >> MIN (Shift, 9u));
      }
    }
    ChannelValue[Channel] = CombineChannelValues (Outputs->Channels[Channel].DimmCount, Work[Channel][0].ChannelValue,
                                                  Work[Channel][1].ChannelValue);
    for (UINT32 Index = 0; Index < 5; Index++) {
      McWrite32 (Context, WeightRegisters[Index] + 0x400 * Channel,
                 Work[Channel][0].Weights[Index] | (UINT32)Work[Channel][1].Weights[Index] << 8);
    }
  }
  McWrite32 (Context, 0x5888, ChannelValue[0] | (UINT32)ChannelValue[1] << 8);
  // Stays 255 when no DIMM was looked up.
  McWrite32 (Context, 0x5884, Minimum);
  return 0;
}

CONST DDR_DIMM_POWER_WEIGHT_ROW  mDdr3DimmPowerWeightsDefault[1] = { { 0, 2, { 152, 163, 115, 5, 9 }, 52 } };

CONST DDR_DIMM_POWER_WEIGHT_ROW  mDdr3DimmPowerWeightsByType[DDR3_DIMM_POWER_TYPES] = {
  { 0x00000062, 3, { 135, 171, 68, 5, 8 }, 34 },    // 1350 mV SO-DIMM
  { 0x00000042, 3, { 159, 193, 68, 5, 8 }, 32 },    // 1350 mV UDIMM
  { 0x00000052, 3, { 218, 242, 77, 5, 9 }, 30 },    // 1350 mV UDIMM with ECC
};

// The channel value is 0, so DDR4, which uses only this row, adds nothing to 0x5888.
CONST DDR_DIMM_POWER_WEIGHT_ROW  mDdr4DimmPowerWeightsDefault[1] = { { 0, 5, { 200, 150, 143, 7, 11 }, 0 } };

CONST LPDDR3_DIMM_POWER_WEIGHT_ROW  mLpddr3DimmPowerWeightsDefault[1] = { { 0, 4, { 107, 86, 224, 2, 3 }, { 10, 6 } } };

// The type and DIMM count bits are zero in these keys: 0x008A2601 is voltage code 1, width code 3,
// two ranks, rate code 5 and density code 4.
CONST LPDDR3_DIMM_POWER_WEIGHT_ROW  mLpddr3DimmPowerWeights[LPDDR3_DIMM_POWER_ROWS] = {
  { 0x008A2601, 5, { 169, 132, 238, 2, 4 }, { 6, 3 } },
  { 0x008A1601, 5, { 145, 76, 238, 2, 4 }, { 5, 3 } },
  { 0x008E2601, 5, { 163, 121, 233, 2, 3 }, { 7, 4 } },
  { 0x008E1601, 5, { 139, 74, 233, 2, 3 }, { 6, 3 } },
  { 0x008A2401, 4, { 107, 86, 224, 2, 3 }, { 9, 5 } },
  { 0x008A1401, 4, { 95, 61, 224, 2, 3 }, { 8, 4 } },
  { 0x008E2401, 4, { 103, 79, 219, 2, 3 }, { 10, 6 } },
  { 0x008E1401, 4, { 91, 56, 219, 2, 3 }, { 9, 5 } },
};
