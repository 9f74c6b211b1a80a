/** @file  The settings optimiser: the writer of every electrical setting, the sweep ranges, the grid
           walk that applies each point and measures its margins, the grid filters and the scorer
           that picks the best point, optionally preferring lower estimated I/O power. **/
#include "MemoryTrainingInternal.h"

#include <DebugLog.h>

// The broadcast offsets are used when a caller passes a channel number of MEM_CHANNELS or above:
// one write then takes the place of the address worked out from channel and byte.
#define DATA_OFFSET_COMP_BROADCAST  0x3668
#define DATA_CONTROL1_BROADCAST     0x366C
#define DATA_CONTROL2_BROADCAST     0x3670
#define DDR_IO_CONTROL              0x2008
#define RX_TUNING_MEAN_REGISTER     0x3A28
#define SLEW_OFF_BIT                BIT31

// Each row holds a setting id and three low/high pairs, and GetSweepRange picks the pair. Both
// ends are inclusive, so -13 to 2 is a sweep of 16 points.
CONST SWEEP_RANGE_ENTRY  mSweepRanges[SWEEP_RANGE_ROWS] = {
  { OPT_RX_ODT, -15, 15, -15, 15, -5, 10 },
  { OPT_RX_TUNING_A, 0, 10, 8, 15, 8, 15 },
  { OPT_RX_TUNING_B, 0, 3, 0, 3, 0, 3 },
  { OPT_RX_EQUALIZATION, 0, 8, 0, 8, 0, 8 },
  { OPT_TX_EQUALIZATION, 5, 10, 4, 8, 6, 15 },
  { OPT_TX_DRIVE, -13, 2, -11, 0, -9, 10 },
  { OPT_TX_DRIVE_FIELD_B_COARSE, -13, 2, -11, 0, -7, 7 },
  { OPT_TX_DRIVE_FIELD_A_COARSE, -13, 2, -11, 0, -7, 7 },
  { OPT_TX_SLEW, -15, 5, -15, 5, -15, 10 },
  { OPT_CMD_SLEW, 2, 8, 2, 8, 2, 8 },
  { OPT_CMD_DRIVE, -6, 7, -6, 7, -6, 7 },
  { OPT_CMD_MODE, 0, 1, 0, 1, 0, 1 },
};

// The codes are stored two bits to the right of their place in MR1. Shifted left by two, 1, 16 and
// 128 become 0x004, 0x040 and 0x200, which are the three scattered bits the write mask lets
// through.
STATIC CONST UINT8  mDdr3RttNomCodes[6] = { 0, 1, 16, 17, 128, 129 };
STATIC CONST UINT8  mLpddr3RonCodes[3]  = { 1, 2, 3 };

STATIC UINT32
PutField (
  IN UINT32  Image,
  IN UINT8   Shift,
  IN UINT8   Width,
  IN INT32   Value
  )
{
  // Width must stay below 32, because the mask is made by shifting a one by that amount.
  UINT32  Mask = ((1u << Width) - 1) << Shift;
  // Negative values go in as two's complement cut to the field width: -3 in a six-bit field is
  // stored as 0x3D. Callers clamp first, since a value too large for the field would lose its
  // upper bits without notice.
  return (Image & ~Mask) | (((UINT32)Value << Shift) & Mask);
}

STATIC BOOLEAN
IsWideDriveFamily (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  return (Context->Inputs.CpuFamily == 0x406E0) || (Context->Inputs.CpuFamily == 0x806E0);
}

// Takes memory from the PEI pool, which has no matching free call, so an area lives until the end
// of the phase. The contents are not cleared, and NULL means either no services table or a failed
// allocation.
VOID *
AllocateTrainingWorkArea (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINTN                Size
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices = Context->RegisterCache->PeiServices;
  VOID                    *Area         = NULL;

  if ((PeiServices == NULL) || EFI_ERROR ((*PeiServices)->AllocatePool (PeiServices, Size, &Area))) {
    return NULL;
  }
  return Area;
}

OPT_WORK_AREA *
GetOptimizerWorkArea (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_REGISTER_CACHE  *Cache = Context->RegisterCache;

  // The area is allocated on first use and kept in the register cache, so repeated optimiser runs
  // share one buffer. A failed allocation leaves the pointer NULL, and the next call tries again.
  if (Cache->OptimizerWorkArea == NULL) {
    Cache->OptimizerWorkArea = AllocateTrainingWorkArea (Context, sizeof (OPT_WORK_AREA));
  }
  return (OPT_WORK_AREA *)Cache->OptimizerWorkArea;
}

//
// The writer.
//

/** The data offset comp settings: the byte's image changes and the register follows. **/
STATIC UINT32
ApplyOffsetComp (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Byte,
  IN OPT_SETTING          Setting,
  IN INT16                Value,
  IN UINT8                Keep
  )
{
  // A broadcast has no record of its own, so channel 0's shadow supplies the image that is changed
  // and sent out.
  UINT8                   Record  = (Channel < MEM_CHANNELS) ? Channel : 0;
  CHANNEL_OUTPUT_RECORD   *Out    = &Context->Outputs.Channels[Record];
  CHANNEL_REGISTER_CACHE  *Images = &Context->RegisterCache->Channels[Record];
  UINT32                  Image   = Out->DataOffsetCompShadow[Byte];
  BOOLEAN                 Broadcast = (BOOLEAN)(Channel >= MEM_CHANNELS);
  INT32                   V       = Value;
  UINT32                  Status;

  switch (Setting) {
    case OPT_TX_DRIVE:
      V     = ClampValue (V, -32, 31);
      // Both six-bit drive fields get the same code. For example, -5 is 0x3B in six bits, which
      // gives 0xEFB across bits 0 to 11.
      Image = PutField (PutField (Image, 0, 6, V), 6, 6, V);
      break;
    case OPT_TX_SLEW:
      // OPT_SLEW_OFF is a marker at the bottom of the range and no real slew code. The slew field
      // then keeps its old value, and the off bit in data control 2 does the work further down.
      V = ClampValue (V, OPT_SLEW_OFF, 15);
      if (V != OPT_SLEW_OFF) {
        Image = PutField (Image, 27, 5, V);
      }
      break;
    case OPT_DATA_COMP_AUX:           Image = PutField (Image, 22, 5, ClampValue (V, -16, 15)); break;
    case OPT_RX_ODT:
      V     = ClampValue (V, -16, 15);
      Image = PutField (PutField (Image, 12, 5, V), 17, 5, V);
      break;
    case OPT_TX_DRIVE_FIELD_A:        Image = PutField (Image, 0, 6, ClampValue (V, -32, 31)); break;
    case OPT_TX_DRIVE_FIELD_B:        Image = PutField (Image, 6, 6, ClampValue (V, -32, 31)); break;
    // A coarse unit is four steps of the fine field. The clamp to -8..7 gives -32..28, which still
    // fits in six signed bits.
    case OPT_TX_DRIVE_FIELD_A_COARSE: Image = PutField (Image, 0, 6, ClampValue (V, -8, 7) * 4); break;
    case OPT_TX_DRIVE_FIELD_B_COARSE: Image = PutField (Image, 6, 6, ClampValue (V, -8, 7) * 4); break;
    case OPT_RX_ODT_FIELD_A:          Image = PutField (Image, 12, 5, ClampValue (V, -16, 15)); break;
    case OPT_RX_ODT_FIELD_B:          Image = PutField (Image, 17, 5, ClampValue (V, -16, 15)); break;
    default:                          break;   // the re-apply rewrites the image unchanged
  }
  Status = McWrite32 (Context, Broadcast ? DATA_OFFSET_COMP_BROADCAST : GetDataOffsetCompAddress (Channel, Byte), Image);
  // Without Keep this is a trial: the register changes but the shadow does not. The next trial
  // therefore starts from the last kept image and not from the previous trial, and a re-apply can
  // bring the kept image back.
  if (Keep) {
    Out->DataOffsetCompShadow[Byte] = Image;
  }
  // The off bit is written both ways, because a normal slew code has to clear the bit that an
  // earlier off trial may have set in the register.
  if (Setting == OPT_TX_SLEW) {
    UINT32  Control = (V == OPT_SLEW_OFF) ? (Images->DataControl2Image[Byte] | SLEW_OFF_BIT)
                                          : (Images->DataControl2Image[Byte] & ~SLEW_OFF_BIT);
    Status = McWrite32 (Context, Broadcast ? DATA_CONTROL2_BROADCAST : GetDataControl2Address (Channel, Byte), Control);
    if (Keep) {
      Images->DataControl2Image[Byte] = Control;
    }
  }
  // Each change of the offset settings ends with this write. The two extra bits are ORed in for
  // the write alone and are not stored in the cached image.
  return McWrite32 (Context, DDR_IO_CONTROL, Context->RegisterCache->IoControlImage | 0x800020) | (Status & 0);
}

/** The RX equalisation code of a value: bit 0 on, then the step within and the group of four. **/
STATIC UINT8
RxEqualizationCode (
  IN INT32  Value
  )
{
  if (Value <= 0) {
    return 0;
  }
  // Values 1 to 16 become a zero-based number, split into a step of 0..3 and a group of 0..3.
  // Value 6 gives 5, so step 1 and group 1, and the code is 1 + 2 + 8 = 11. Value 16 gives 31.
  UINT32  H = (UINT32)((Value > 16) ? 16 : Value) - 1;
  return (UINT8)(1 | ((H % 4) << 1) | ((H / 4) << 3));
}

/** The per-rank equalisation settings (and their re-apply) on every present rank of the mask. **/
STATIC VOID
ApplyRankEqualization (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                RankMask,
  IN UINT8                Byte,
  IN OPT_SETTING          Setting,
  IN INT16                Value,
  IN UINT8                Keep
  )
{
  CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
  INT32                  X    = Value;

  // On these families the transmit value is stretched by about half before it is clamped: 5
  // becomes 7, 10 becomes 14, and 11 becomes 16, which the clamp cuts to 15. The receive value is
  // not stretched.
  if (IsWideDriveFamily (Context)) {
    X = Value + (Value - 1) / 2;
  }
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (((RankMask & Out->RankPresentMask) & (1u << Rank)) == 0) {
      continue;
    }
    if (Setting == OPT_TX_EQUALIZATION) {
      // The four low bits carry the level and 0x30 is always set with them. The shadow keeps this
      // finished field and not the setting's value.
      UINT8  Field = (UINT8)(0x30 | ClampValue (X, 0, 15));
      SetTxRankDelaysAndUpdate (Context, Channel, Rank, Byte, TX_FIELD_EQUALIZATION, Field);
      if (Keep) {
        Out->TxEqualization[Rank][Byte] = Field;
      }
    } else if (Setting == OPT_RX_EQUALIZATION) {
      UINT8  Code = RxEqualizationCode (ClampValue (Value, 0, 16));
      SetRxRankDelaysAndUpdate (Context, Channel, Rank, Byte, RX_FIELD_EQUALIZATION, Code);
      if (Keep) {
        Out->RxEqualization[Rank][Byte] = Code;
      }
    } else {
      // ApplySetting reaches this branch with OPT_REAPPLY_EQUALIZATION. No field is named, so the
      // setting's value is not used here.
      SetTxRankDelaysAndUpdate (Context, Channel, Rank, Byte, RANK_FIELD_NONE, 0);
      SetRxRankDelaysAndUpdate (Context, Channel, Rank, Byte, RANK_FIELD_NONE, 0);
    }
  }
}

/** The receive tuning fields of data control 1 and 2, from the register cache's images. **/
STATIC UINT32
ApplyRxTuning (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Byte,
  IN OPT_SETTING          Setting,
  IN INT16                Value,
  IN UINT8                Keep
  )
{
  UINT8                   Record    = (Channel < MEM_CHANNELS) ? Channel : 0;
  CHANNEL_REGISTER_CACHE  *Images   = &Context->RegisterCache->Channels[Record];
  BOOLEAN                 Broadcast = (BOOLEAN)(Channel >= MEM_CHANNELS);
  UINT32                  Status    = 0;

  // The re-apply passes through both blocks, data control 2 first and then data control 1, and
  // writes each cached image unchanged. A single tuning setting enters just its own block.
  if ((Setting == OPT_RX_TUNING_B) || (Setting == OPT_REAPPLY_EQUALIZATION)) {
    UINT32  Image = Images->DataControl2Image[Byte];
    if (Setting == OPT_RX_TUNING_B) {
      Image = PutField (Image, 26, 3, ClampValue (Value, 0, 7));
    }
    Status = McWrite32 (Context, Broadcast ? DATA_CONTROL2_BROADCAST : GetDataControl2Address (Channel, Byte), Image);
    if (Keep) {
      Images->DataControl2Image[Byte] = Image;
      // The channel's mean of the field follows the bytes.
      UINT32  Sum   = 0;
      UINT8   Bytes = Context->Outputs.ByteLanes;
      for (UINT8 b = 0; b < Bytes; b++) {
        Sum += (Images->DataControl2Image[b] >> 26) & 7;
      }
      // The mean is rounded down: fields 1, 1, 2 and 3 add up to 7 and give 1. It is worked out
      // again after each kept byte, so it matches the whole channel once the last byte has been
      // kept.
      UINT32  Mean = (Bytes != 0) ? Sum / Bytes : 0;
      Status = McWrite32 (Context, RX_TUNING_MEAN_REGISTER,
                          PutField (McRead32 (Context, RX_TUNING_MEAN_REGISTER), 17, 3, (INT32)Mean));
    }
  }
  // Tuning A sits in bits 10 to 13 of data control 1, so its full range of 0..15 fits.
  if ((Setting == OPT_RX_TUNING_A) || (Setting == OPT_REAPPLY_EQUALIZATION)) {
    UINT32  Image = Images->DataControl1Image[Byte];
    if (Setting == OPT_RX_TUNING_A) {
      Image = PutField (Image, 10, 4, ClampValue (Value, 0, 15));
    }
    Status = McWrite32 (Context, Broadcast ? DATA_CONTROL1_BROADCAST : GetDataControl1Address (Channel, Byte), Image);
    if (Keep) {
      Images->DataControl1Image[Byte] = Image;
    }
  }
  return Status;
}

/** One DRAM field on the selected present ranks: the shadow changes and the mode register follows. **/
STATIC UINT32
WriteRankModeField (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                RankMask,
  IN UINT8                Mr,
  IN UINT16               Mask,
  IN UINT16               Field,
  IN UINT8                Keep
  )
{
  CHANNEL_OUTPUT_RECORD  *Out    = &Context->Outputs.Channels[Channel];
  BOOLEAN                Lpddr3  = (BOOLEAN)(Context->Outputs.DdrType == MEM_LPDDR3);
  UINT32                 Status  = 0;

  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (((RankMask & Out->RankPresentMask) & (1u << Rank)) == 0) {
      continue;
    }
    // LPDDR3 keeps MR11 in the eighth shadow slot.
    UINT8                Slot   = (Mr == 11) ? 7 : Mr;
    RANK_MODE_REGISTERS  *Block = &Out->Dimms[Rank / 2].RankModeRegisters[Rank & 1];
    // Field must already be shifted to its place in the register, and Mask protects the other
    // bits. With mask 0xE00 and field 0x400, a shadow of 0x018 becomes 0x418.
    UINT16               Value  = (UINT16)((Block->Mr[Slot] & ~Mask) | (Field & Mask));
    // Ranks are written one at a time, even when they get the same field, because the remaining
    // bits come from each rank's own shadow and may differ.
    Status = Lpddr3 ? WriteLpddr3ModeRegister (Context, Channel, Rank, Mr, (UINT8)Value, 0, 0)
                    : ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), Mr, Value);
    if (Keep) {
      Block->Mr[Slot] = Value;
    }
  }
  return Status;
}

// Turns a setting's value into the mode register field of the DRAM type in use and hands it to
// WriteRankModeField. Values are clamped to the codes that type has. A setting the type has no
// field for, such as the park termination on DDR3, does nothing and returns 0.
STATIC UINT32
ApplyDramSetting (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                RankMask,
  IN OPT_SETTING          Setting,
  IN INT16                Value,
  IN UINT8                Keep
  )
{
  MEMORY_DDR_TYPE  Type = Context->Outputs.DdrType;
  INT32            V    = Value;

  // DRAM settings have no broadcast form, since they need a real channel's rank mask and mode
  // register shadows.
  if (Channel >= MEM_CHANNELS) {
    return 0;
  }
  // The setting is moved to the other DIMM's pair of ranks and then handled as the plain setting.
  // A DIMM index of 1 turns the mask into 0xC, ranks 2 and 3. If that DIMM is empty, the present
  // mask later drops both ranks.
  if ((Setting == OPT_DRAM_RTT_NOM_OTHER_DIMM) || (Setting == OPT_DRAM_RTT_PARK_OTHER_DIMM)) {
    RankMask = (UINT8)(0x3u << (2 * GetOtherDimmRanks (Context, Channel, RankMask)));
    Setting  = (Setting == OPT_DRAM_RTT_NOM_OTHER_DIMM) ? OPT_DRAM_RTT_NOM : OPT_DRAM_RTT_PARK;
  }
  if (Type == MEM_LPDDR3) {
    if (Setting == OPT_DRAM_RTT_WR) {
      // The mask is cut to rank 0, so on LPDDR3 a second rank never gets a write termination from
      // here.
      return WriteRankModeField (Context, Channel, RankMask & 1, 11, 0x3, (UINT16)ClampValue (V, 0, 3), Keep);
    }
    if (Setting == OPT_DRAM_RON) {
      return WriteRankModeField (Context, Channel, RankMask, 3, 0xF, mLpddr3RonCodes[ClampValue (V, 0, 2)], Keep);
    }
    return 0;
  }
  BOOLEAN  Ddr4 = (BOOLEAN)(Type == MEM_DDR4);
  switch (Setting) {
    case OPT_DRAM_RTT_WR_AND_NOM:
      // One value carries both terminations, the write one in the upper nibble and the nominal one
      // in the lower: 0x23 sets write code 2 and nominal code 3. This lets a sweep treat the pair
      // as one setting.
      ApplyDramSetting (Context, Channel, RankMask, OPT_DRAM_RTT_WR, (INT16)((V >> 4) & 0xF), Keep);
      return ApplyDramSetting (Context, Channel, RankMask, OPT_DRAM_RTT_NOM, (INT16)(V & 0xF), Keep);
    case OPT_DRAM_RTT_WR:
      return Ddr4 ? WriteRankModeField (Context, Channel, RankMask, 2, 0x7 << 9, (UINT16)(ClampValue (V, 0, 4) << 9), Keep)
                  : WriteRankModeField (Context, Channel, RankMask, 2, 0x3 << 9, (UINT16)(ClampValue (V, 0, 2) << 9), Keep);
    case OPT_DRAM_RTT_NOM:
      // The DDR3 mask works out to 0x0244, the three separate bits of its nominal termination,
      // while DDR4 has three adjacent bits from bit 8. That is why DDR3 goes through the code
      // table and DDR4 uses the value as it is.
      return Ddr4 ? WriteRankModeField (Context, Channel, RankMask, 1, 0x7 << 8, (UINT16)(ClampValue (V, 0, 7) << 8), Keep)
                  : WriteRankModeField (Context, Channel, RankMask, 1, (UINT16)~0xFDBBu, (UINT16)(mDdr3RttNomCodes[ClampValue (V, 0, 5)] << 2),
                                        Keep);
    case OPT_DRAM_RTT_PARK:
      return Ddr4 ? WriteRankModeField (Context, Channel, RankMask, 5, 0x7 << 6, (UINT16)(ClampValue (V, 0, 7) << 6), Keep) : 0;
    case OPT_DRAM_RON:
      // Bits 1-2 on DDR4; bits 1 and 5 on DDR3, where field value 2 is bit 5.
      return Ddr4 ? WriteRankModeField (Context, Channel, RankMask, 1, 0x6, (V != 0) ? 0x4 : 0, Keep)
                  : WriteRankModeField (Context, Channel, RankMask, 1, 0x22, (V != 0) ? 0x20 : 0, Keep);
    default:
      return 0;
  }
}

// The single entry point through which every setting is written. The sweep calls it with
// KeepShadow 0 to try a value and once more with 1 for the chosen one, so that later writes build
// on the choice. Channel may be MEM_CHANNELS or above for the data settings that have broadcast
// registers. Byte picks the shadow image even then, so it must be a valid lane.
UINT32
ApplySetting (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                RankMask,
  IN UINT8                Byte,
  IN OPT_SETTING          Setting,
  IN INT16                Value,
  IN UINT8                KeepShadow
  )
{
  UINT32  Status = 0;

  if (Byte >= MEM_BYTE_LANES) {
    return 0;
  }
  switch (Setting) {
    case OPT_TX_DRIVE: case OPT_TX_SLEW: case OPT_DATA_COMP_AUX: case OPT_RX_ODT:
    case OPT_TX_DRIVE_FIELD_A: case OPT_TX_DRIVE_FIELD_B: case OPT_TX_DRIVE_FIELD_A_COARSE: case OPT_TX_DRIVE_FIELD_B_COARSE:
    case OPT_RX_ODT_FIELD_A: case OPT_RX_ODT_FIELD_B:
      return ApplyOffsetComp (Context, Channel, Byte, Setting, Value, KeepShadow);
    case OPT_REAPPLY_EQUALIZATION:
      // The shared write comes first, then the rank fields, then the tuning registers. A broadcast
      // leaves out the rank step, because ranks belong to one channel.
      Status = ApplyOffsetComp (Context, Channel, Byte, Setting, Value, KeepShadow);
      if (Channel < MEM_CHANNELS) {
        ApplyRankEqualization (Context, Channel, RankMask, Byte, Setting, Value, KeepShadow);
      }
      return ApplyRxTuning (Context, Channel, Byte, Setting, Value, KeepShadow) | (Status & 0);
    case OPT_TX_EQUALIZATION: case OPT_RX_EQUALIZATION:
      if (Channel < MEM_CHANNELS) {
        ApplyRankEqualization (Context, Channel, RankMask, Byte, Setting, Value, KeepShadow);
      }
      return 0;
    case OPT_RX_TUNING_A: case OPT_RX_TUNING_B:
      return ApplyRxTuning (Context, Channel, Byte, Setting, Value, KeepShadow);
    case OPT_CMD_SLEW:
      // The two command comp settings take neither channel nor byte: one target serves the whole
      // controller. Applying them for a second channel therefore replaces what the first one set.
      return SetCompTarget (Context, 6, (INT8)GetSlewCode (Context, (UINT8)Value), 0, KeepShadow);
    case OPT_CMD_DRIVE:
      // The value is a signed four-bit number, so -6 arrives as 0xFA, is cut to 0xA and is
      // extended back to -6.
      return SetCompTarget (Context, 2, (INT8)SignExtendBits ((UINT8)Value, 4, 8), 0, KeepShadow);
    case OPT_CMD_MODE:
      if (Channel < MEM_CHANNELS) {
        // Each channel has two registers for this field: channel 1 uses 0x150C and 0x1B0C. They
        // are read, changed and written back with no shadow, so KeepShadow makes no difference and
        // the last value applied stays.
        for (UINT32 Base = 0x140C; Base <= 0x1A0C; Base += 0x600) {
          UINT32  Offset = Base + 0x100u * Channel;
          Status = McWrite32 (Context, Offset, PutField (McRead32 (Context, Offset), 13, 2, Value & 3));
        }
      }
      return Status;
    default:
      return ApplyDramSetting (Context, Channel, RankMask, Setting, Value, KeepShadow);
  }
}

//
// Ranges and limits.
//

INT8
GetSweepRange (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN OPT_SETTING          Setting,
  IN UINT8                Side
  )
{
  for (UINT32 Row = 0; Row < SWEEP_RANGE_ROWS; Row++) {
    CONST SWEEP_RANGE_ENTRY  *E = &mSweepRanges[Row];
    if (E->SettingId != Setting) {
      continue;
    }
    // The rate test comes before the alternate mode test, so below 1600 the slow pair wins even
    // when the flag is set.
    if (Context->Outputs.DataRate < 1600) {
      return Side ? E->HighSlow : E->LowSlow;
    }
    if (Context->Inputs.AlternateModeFlag == 1) {
      return Side ? E->HighAlt : E->LowAlt;
    }
    INT8  Low  = E->Low;
    INT8  High = E->High;
    // Fast LPDDR3 on these families moves the whole drive range upwards. The low end rises by 4
    // and the high end by 7, so the sweep also grows by three points.
    if ((Setting == OPT_TX_DRIVE) && (Context->Outputs.DdrType == MEM_LPDDR3) && (Context->Outputs.DataRate >= 2133) &&
        IsWideDriveFamily (Context)) {
      Low  += 4;
      High += 7;
    }
    return Side ? High : Low;
  }
  // An id without a row sweeps only the setting's zero point.
  return 0;
}

//
// The grid.
//

UINT8
DecodeGridPoint (
  OUT INT8            *Values,
  IN  UINT8           SettingCount,
  IN  OPT_SWEEP_MODE  Mode,
  IN  UINT8           Point,
  IN  CONST INT8      *Lows,
  IN  CONST UINT8     *Widths
  )
{
  // With two settings the point number counts through the first setting fastest. At width 4, point
  // 6 is step 2 of the first and step 1 of the second. A nonzero return tells the caller to skip
  // the point, but the values are filled in all the same, and OptimizeSettings relies on that when
  // it decodes without checking the return.
  if (SettingCount >= 2) {
    UINT8  Width = (Widths[0] != 0) ? Widths[0] : 1;
    UINT8  I     = Point % Width;
    UINT8  J     = Point / Width;
    Values[0] = (INT8)(Lows[0] + I);
    Values[1] = (INT8)(Lows[1] + J);
    // The two checker modes split the grid like the colours of a chessboard. Point 6 above has
    // step sum 3, so the odd mode measures it and the even mode skips it.
    if (Mode == OPT_SWEEP_CHECKER_ODD) {
      return (UINT8)(((I + J) & 1) == 0);
    }
    if (Mode == OPT_SWEEP_CHECKER_EVEN) {
      return (UINT8)(((I + J) & 1) != 0);
    }
    return 0;
  }
  switch (Mode) {
    case OPT_SWEEP_EVEN_POINTS:
      Values[0] = (INT8)(Lows[0] + Point);
      return (UINT8)((Point & 1) != 0);
    case OPT_SWEEP_SLEW_OFF:
      // Point 0 stands for slew off and takes the place of the low end. With a low of -15, point 1
      // is already -14.
      Values[0] = (Point == 0) ? (INT8)OPT_SLEW_OFF : (INT8)(Lows[0] + Point);
      return 0;
    case OPT_SWEEP_DESCENDING:
      // The sweep runs from the high end down: low 0 and width 5 give 4 for point 0 and 0 for
      // point 4. The direction matters because SelectBestSetting keeps the lower point number when
      // scores are equal.
      Values[0] = (INT8)(Lows[0] + Widths[0] - 1 - Point);
      return 0;
    default:
      Values[0] = (INT8)(Lows[0] + Point);
      return 0;
  }
}

// Works in two passes on one margin's row of the work grid. Zero entries are first replaced by the
// mean of their direct neighbours, then every point is lowered to the smallest value in its cross
// of five. A point next to a weak one thus looks weak too, which steers the choice away from
// cliffs.
VOID
FillMarginGridHoles (
  IN OUT UINT16  *Grid,
  IN     UINT8   Row,
  IN     UINT8   Count,
  IN     UINT8   Width
  )
{
  UINT16  *Entries = Grid + (UINT32)Row * OPT_GRID_POINTS;
  UINT16  Filled[OPT_GRID_POINTS];
  INT32   Last;

  if ((Count == 0) || (Width == 0)) {
    return;
  }
  Last = (Count - 1) / Width;
  for (INT32 p = 0; p < Count; p++) {
    if (Entries[p] != 0) {
      continue;
    }
    INT32  Column = p % Width;
    UINT32 Sum    = 0;
    UINT32 Have   = 0;
    // Neighbours left and right must be on the same grid row, hence the column tests, while those
    // above and below just have to lie inside Count. Neighbours of 10, 20 and 30 fill a hole with
    // 20.
    if (Column > 0) { Sum += Entries[p - 1]; Have++; }
    if ((Column < Width - 1) && (p + 1 < Count)) { Sum += Entries[p + 1]; Have++; }
    if (p - Width >= 0) { Sum += Entries[p - Width]; Have++; }
    if (p + Width < Count) { Sum += Entries[p + Width]; Have++; }
    // A hole with no neighbour at all (a one-point grid) stays 0.
    Entries[p] = (UINT16)((Have != 0) ? Sum / Have : 0);
  }
  for (INT32 p = 0; p < Count; p++) {
    INT32   Column = p % Width;
    INT32   RowOf  = p / Width;
    UINT16  Min    = Entries[p];
    CONST INT32 Moves[4][2] = { { -1, 0 }, { 1, 0 }, { 0, -1 }, { 0, 1 } };
    for (UINT32 m = 0; m < 4; m++) {
      // A move over the edge is clamped back onto the point itself, so border points are compared
      // with fewer neighbours and not with values from another row.
      INT32  C = ClampValue (Column + Moves[m][0], 0, Width - 1);
      INT32  R = ClampValue (RowOf + Moves[m][1], 0, Last);
      INT32  Index = R * Width + C;
      // The last row may be shorter than Width. With 7 points at width 3, the move down from point
      // 5 gives index 8, which is stepped back to 5.
      if (Index >= Count) {
        Index -= Width;
      }
      if ((Index >= 0) && (Entries[Index] < Min)) {
        Min = Entries[Index];
      }
    }
    // The result goes to a second buffer, because lowering points in place would let one weak
    // value spread across the whole grid.
    Filled[p] = Min;
  }
  for (INT32 p = 0; p < Count; p++) {
    Entries[p] = Filled[p];
  }
}

// Replaces each point by a weighted mean of its 3 by 3 block. The centre counts CentreWeight times
// and each of the eight neighbours once. Cells beyond the border repeat the nearest border cell,
// so a flat grid keeps its value: 100 at weight 1 gives 900 / 9 = 100.
VOID
SmoothMarginGrid (
  IN OUT UINT16  *Row,
  IN     UINT8   Count,
  IN     UINT8   Width,
  IN     UINT8   CentreWeight
  )
{
  UINT16  Smoothed[OPT_GRID_POINTS];
  INT32   Last;

  if ((Count <= 1) || (Width == 0)) {
    return;
  }
  Last = (Count - 1) / Width;
  for (INT32 p = 0; p < Count; p++) {
    INT32   Column = p % Width;
    INT32   RowOf  = p / Width;
    // (W - 1) x g is signed: a centre weight of 0 leaves the mean of the eight neighbours.
    UINT16  Acc    = (UINT16)(((INT32)CentreWeight - 1) * Row[p]);
    // The loops add the centre once as well, which completes its weight and matches the divisor of
    // CentreWeight + 8. The sum is held in 16 bits, so the weighted total has to stay below 65536.
    for (INT32 dr = -1; dr <= 1; dr++) {
      for (INT32 dc = -1; dc <= 1; dc++) {
        INT32  Index = ClampValue (RowOf + dr, 0, Last) * Width + ClampValue (Column + dc, 0, Width - 1);
        if (Index >= Count) {
          Index -= Width;
        }
        Acc = (UINT16)(Acc + Row[Index]);
      }
    }
    Smoothed[p] = (UINT16)(Acc / (CentreWeight + 8));
  }
  for (INT32 p = 0; p < Count; p++) {
    Row[p] = Smoothed[p];
  }
}

// Turns the power row, which sits right after the margin rows, into a score on the same scale as
// the margins, where a higher number means less power. The grid must therefore have MarginCount +
// 1 rows, with the power estimates already filled in.
VOID
NormalizeMarginGrid (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN OUT UINT16               *Grid,
  IN     UINT8                Points,
  IN     UINT8                MarginCount
  )
{
  UINT16  *Power = Grid + (UINT32)MarginCount * OPT_GRID_POINTS;
  UINT32  Ref    = 0;
  UINT8   Rows   = (MarginCount < 4) ? MarginCount : 4;
  UINT16  C      = 0;
  UINT16  D      = 0xFFFF;

  if (Points == 0) {
    return;
  }
  for (UINT8 m = 0; m < Rows; m++) {
    UINT16  Max = 0;
    for (UINT8 p = 0; p < Points; p++) {
      Max = (Grid[(UINT32)m * OPT_GRID_POINTS + p] > Max) ? Grid[(UINT32)m * OPT_GRID_POINTS + p] : Max;
    }
    // The reference is the mean of the best values of the margin rows, so the power score can
    // weigh about as much as a margin.
    Ref += Max;
  }
  Ref = (Rows != 0) ? Ref / Rows : 0;
  for (UINT8 p = 0; p < Points; p++) {
    C = (Power[p] > C) ? Power[p] : C;
    D = (Power[p] < D) ? Power[p] : D;
  }
  for (UINT8 p = 0; p < Points; p++) {
    // Equal power at every point says nothing about which is better, so the row becomes zero. This
    // also keeps the division below from meeting a maximum of 0.
    if (C == D) {
      Power[p] = 0;
    } else {
      // The lowest power gets the full reference and others lose by their excess relative to the
      // highest. With powers from 50 to 100 and a reference of 200, a power of 50 scores 200, 80
      // scores 140 and 100 scores 100.
      INT32  Scaled = (((INT32)D - Power[p]) * 100 / C + 100) * (INT32)Ref / 100;
      Power[p] = (UINT16)((Scaled < 0) ? 0 : Scaled);
    }
  }
}

STATIC UINT32
HighestBitIndex (
  IN UINT64  Value
  )
{
  // The result is the number of bits needed to hold the value, one more than the zero-based
  // position of its top bit: 8 gives 4, 1 gives 1 and 0 gives 0.
  UINT32  Index = 0;
  while (Value != 0) {
    Index++;
    Value >>= 1;
  }
  return Index;
}

// The utility of a margin at x per mille of its target: steepest between 75 % and 125 %.
STATIC INT64
MarginUtility (
  IN UINT64  X
  )
{
  // Six straight pieces whose offsets make them meet at the limits. At 750 both neighbouring
  // pieces give 275, and at 1250 both give 1275. Changing a slope means changing the offsets as
  // well, or the curve will jump.
  STATIC CONST UINT32  Limits[5] = { 250, 750, 1250, 2000, 4000 };
  STATIC CONST INT32   A[6]      = { 0, -100, -1225, 650, 1450, 1810 };
  STATIC CONST INT32   B[6]      = { 10, 50, 200, 50, 10, 1 };
  UINT32               k         = 0;
  while ((k < 5) && (X > Limits[k])) {
    k++;
  }
  // A margin right at its target, X = 1000, falls in the third piece and gives -1225 + 2000 = 775.
  return A[k] + (INT64)X * B[k] / 100;
}

// Scores every point over the weighted rows and picks one. Rows with weight 0 take no part.
// ChosenPoint is the pick before any shift; ShiftOffset is reported separately and the caller adds
// the two. Average holds the window means for each weighted row, so the caller can report the
// margin that was really judged.
VOID
SelectBestSetting (
  IN  MEMORY_INIT_CONTEXT  *Context,
  OUT OPT_SELECTION        *Selection,
  IN  CONST UINT16         *Grid,
  IN  UINT8                RowStride,
  IN  UINT8                Points,
  IN  CONST UINT8          *Weights,
  IN  CONST UINT8          *Caps OPTIONAL,
  IN  UINT8                Window,
  IN  UINT8                KeepAll,
  IN  CONST UINT16         *Targets,
  IN  UINT8                PowerIndex,
  IN  INT8                 Shift,
  IN  UINT8                ScoringMode
  )
{
  UINT64   Max[OPT_GRID_ROWS];
  UINT64   Target[OPT_GRID_ROWS];
  UINT8    Active = 0;
  UINT32   Bits   = 0;
  INT32    Best   = 0;
  INT32    Passing = -1;
  UINT64   PassingPower = 0;
  INT32    Chosen;
  BOOLEAN  Utility;

  ZeroMem (Selection, sizeof (*Selection));
  if (Points == 0) {
    return;
  }
  Window = (Window == 0) ? 1 : Window;
  // The window sums are taken twice (for the maxima, then per point) so no second buffer is needed.
  for (UINT8 i = 0; i < OPT_GRID_ROWS; i++) {
    // An unused row gets a maximum of 1, so it stays neutral in the bit count.
    Max[i]    = 1;
    Target[i] = 0;
    if (Weights[i] == 0) {
      continue;
    }
    Active++;
    Target[i] = (UINT16)(Weights[i] * Targets[i] * Window);
    Max[i]    = 0;
    for (INT32 j = 0; j < Points; j++) {
      UINT32  Sum = 0;
      for (INT32 k = 0; k < Window; k++) {
        // The window is centred on the point, and an even width reaches one further to the left:
        // width 4 covers j-2 to j+1. At the ends the outermost point is counted again, so each sum
        // has the same number of terms.
        Sum += Grid[(UINT32)i * RowStride + ClampValue (j + k - Window / 2, 0, Points - 1)];
      }
      Selection->Average[i][j] = (UINT16)(Sum / Window);
      UINT64  S = (UINT64)Weights[i] * Sum;
      Max[i] = (S > Max[i]) ? S : Max[i];
    }
  }
  for (UINT8 i = 0; i < OPT_GRID_ROWS; i++) {
    Bits += HighestBitIndex (Max[i]);
  }
  UINT32  Down  = 0;
  UINT64  Round = 0;
  // A score multiplies one factor per active row, so the bit lengths of the maxima add up. The
  // eleven spare bits leave room for adding the products and for the later multiplication by 100.
  if ((Active != 0) && (Bits + 11 > 64)) {
    // The excess is shared among the active rows and rounded up. With 60 bits and four active
    // rows, 7 bits have to go, so each row is shifted down by 2. Targets are shifted alike, which
    // keeps the comparisons with them valid.
    Down  = (Bits + 11 - 64 + Active - 1) / Active;
    Round = 1ull << (Down - 1);
    for (UINT8 i = 0; i < OPT_GRID_ROWS; i++) {
      if (Weights[i] != 0) {
        Max[i]    = (Max[i] + Round) >> Down;
        Target[i] = (Target[i] + Round) >> Down;
      }
    }
  }
  // The utility curve needs all three conditions, among them a PowerIndex of 100, meaning that no
  // power row takes part. Otherwise the product score below is used, as it is for
  // OptimizeSettings, which passes scoring mode 0.
  Utility = (BOOLEAN)((ScoringMode == 1) && (Context->Outputs.DdrType == MEM_DDR4) && (PowerIndex == 100));
  for (INT32 j = 0; j < Points; j++) {
    UINT64   S[OPT_GRID_ROWS];
    BOOLEAN  Pass = TRUE;
    UINT64   Min  = ~0ull;
    for (UINT8 i = 0; i < OPT_GRID_ROWS; i++) {
      S[i] = 1;
      if (Weights[i] == 0) {
        continue;
      }
      UINT32  Sum = 0;
      for (INT32 k = 0; k < Window; k++) {
        Sum += Grid[(UINT32)i * RowStride + ClampValue (j + k - Window / 2, 0, Points - 1)];
      }
      S[i] = (UINT64)Weights[i] * Sum;
      if (Down != 0) {
        S[i] = (S[i] + Round) >> Down;
      }
      // A capped margin earns nothing beyond its target, which leaves the other rows to decide
      // between points that are all good enough here. The reported average is cut to the same
      // level.
      if ((Caps != NULL) && (i < OPT_MAX_MARGINS) && (Caps[i] != 0) && (S[i] > Target[i])) {
        S[i] = Target[i];
        Selection->Average[i][j] = (UINT16)(Target[i] / Window / Weights[i]);
      }
      Pass = (BOOLEAN)(Pass && (S[i] >= Target[i]));
      Min  = (S[i] < Min) ? S[i] : Min;
    }
    UINT64  Score = 0;
    if (Utility) {
      INT64  Total = 0;
      for (UINT8 i = 0; i < OPT_GRID_ROWS; i++) {
        if (Weights[i] != 0) {
          // A row without a target is given 4001, just past the last limit, so it adds the same
          // amount at every point and cannot influence the choice.
          Total += MarginUtility ((Target[i] != 0) ? S[i] * 1000 / Target[i] : 4001);
        }
      }
      Score = (Total > 0) ? (UINT64)Total : 0;
    } else if (Active != 0) {
      UINT64  Bonus = 1;
      for (UINT8 i = 0; i < OPT_GRID_ROWS; i++) {
        if (Weights[i] == 0) {
          continue;
        }
        // Multiplying by the other rows' maxima is the sum of S / Max over a common denominator,
        // without fractions. With maxima 100 and 50, a point with 80 and 25 gets 80 x 50 + 25 x
        // 100 = 6500.
        UINT64  Product = S[i];
        for (UINT8 k = 0; k < OPT_GRID_ROWS; k++) {
          if ((k != i) && (Weights[k] != 0)) {
            Product *= Max[k];
          }
        }
        Score += Product;
        Bonus *= Min;
      }
      // The bonus is the smallest row value raised to the number of active rows, which favours
      // balanced points. In the example above it is 25 x 25 = 625, for a total of 7125.
      Score += Bonus;
    }
    Selection->Score[j] = Score;
    if (Score > Selection->Score[Best]) {
      Best = j;
    }
    if (Pass) {
      // Passing normally stays at the first point that meets all targets. With a power row in 1..4
      // it moves on to the passing point with the highest value in that row, which after
      // NormalizeMarginGrid is the one with the lowest power.
      if ((Passing < 0) || ((PowerIndex >= 1) && (PowerIndex <= 4) && (S[PowerIndex] > PassingPower))) {
        Passing      = j;
        PassingPower = (PowerIndex < OPT_GRID_ROWS) ? S[PowerIndex] : 0;
      }
    }
  }
  Selection->BestScore = Selection->Score[Best];
  // If no point meets its targets, the best score wins whatever PowerIndex says. Up to 4 it names
  // the power row and the passing point is taken, and from 100 power is ignored. Values between
  // are a percentage: at 95 and a best score of 2000, the first point from Passing on with at
  // least 1900 is chosen.
  if (Passing < 0) {
    Chosen = Best;
  } else if (PowerIndex <= 4) {
    Chosen = Passing;
  } else if (PowerIndex >= 100) {
    Chosen = Best;
  } else {
    Chosen = Best;
    for (INT32 j = Passing; j < Points; j++) {
      if ((Selection->BestScore != 0) && (Selection->Score[j] * 100 / Selection->BestScore >= PowerIndex)) {
        Chosen = j;
        break;
      }
    }
  }
  Selection->ChosenPoint = (UINT16)Chosen;
  if (Shift != 0) {
    // The search starts at the far end of the wanted shift and walks back, so the largest move
    // that keeps more than 90 % of the chosen score wins. For point 5 and shift -3 it tries 2, 3
    // and 4. If none qualifies, the offset stays 0.
    INT32  Far = ClampValue (Chosen + Shift, 0, Points - 1);
    INT32  Step = (Far > Chosen) ? -1 : 1;
    for (INT32 p = Far; p != Chosen; p += Step) {
      if (Selection->Score[p] > Selection->Score[Chosen] * 90 / 100) {
        Selection->ShiftOffset = (INT8)(p - Chosen);
        break;
      }
    }
  }
  (VOID)KeepAll;
}

//
// The engine.
//

STATIC BOOLEAN
IsListed (
  IN OPT_SETTING        Setting,
  IN CONST OPT_SETTING  *List,
  IN UINT8              Count
  )
{
  for (UINT8 i = 0; i < Count; i++) {
    if (List[i] == Setting) {
      return TRUE;
    }
  }
  return FALSE;
}

STATIC UINT8
SearchLimit (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN MARGIN_PARAM         Param,
  IN UINT16               Upper
  )
{
  UINT8  Limit = 31;
  switch (Param) {
    case MARGIN_WRITE_VREF: case MARGIN_WRITE_DIAGONALS: case MARGIN_WRITE_VREF_AND_DIAGONALS:
      Limit = (Context->Outputs.DdrType == MEM_DDR4) ? 36 : 63;
      break;
    case MARGIN_READ_VREF: case MARGIN_COMMAND_VREF: case MARGIN_READ_DIAGONALS: case MARGIN_READ_VREF_AND_DIAGONALS:
      Limit = 63;
      break;
    default:
      break;
  }
  // The upper margin limit is turned into search steps at 20 units each and then capped by kind. A
  // limit of 900 gives 45 steps, which is cut to 36 for the DDR4 write Vref and to 31 for a timing
  // margin.
  return (UINT8)((Upper / 20 < Limit) ? Upper / 20 : Limit);
}

// Applies each grid point as a trial, measures the requested margins there, then filters and
// scores the results per channel and byte and keeps the best point. Weights must hold MarginCount
// + 1 entries, the last one for power. Lows and Highs are the caller's arrays and may come back
// narrowed. With MeasureOnly nothing is applied, and the current settings are measured once.
VOID
OptimizeSettings (
  IN     MEMORY_INIT_CONTEXT  *Context,
  OUT    OPT_RESULT           *Result,
  IN     UINT8                ChannelMask,
  IN     UINT8                RankMask,
  IN     CONST OPT_SETTING    *Settings,
  IN     UINT8                SettingCount,
  IN     OPT_SWEEP_MODE       Mode,
  IN     CONST MARGIN_PARAM   *Margins,
  IN     UINT8                MarginCount,
  IN     CONST UINT8          *Weights,
  IN     CONST UINT8          *Caps OPTIONAL,
  IN OUT INT8                 *Lows,
  IN OUT INT8                 *Highs,
  IN     UINT8                LoopExponent,
  IN     UINT8                MeasureOnly,
  IN     TEST_KIND            Override,
  IN     INT8                 Shift
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  MARGIN_RESULTS       *Results = &Outputs->MarginResults;
  OPT_WORK_AREA        *Work;
  STATIC CONST UINT8   LaneMap[MEM_BYTE_LANES] = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
  // These settings act on a whole channel, so a single byte slot is enough for them. If any swept
  // setting is missing from this list, the sweep runs over all byte lanes.
  STATIC CONST OPT_SETTING ChannelScoped[6] = { OPT_DRAM_RTT_WR_AND_NOM, OPT_DRAM_RTT_WR, OPT_DRAM_RON, OPT_CMD_SLEW, OPT_CMD_DRIVE,
                                                OPT_CMD_MODE };
  UINT8    ChannelRanks[MEM_CHANNELS] = { 0, 0 };
  UINT8    FirstRank[MEM_CHANNELS]    = { 0, 0 };
  BOOLEAN  AnyChannel = FALSE;
  BOOLEAN  CompTouched = FALSE;
  UINT8    MeasureRank = 0;
  UINT8    Bytes;
  UINT8    Widths[OPT_MAX_SETTINGS]   = { 1, 1 };
  UINT8    Points;
  UINT8    PowerIndex;
  UINT8    Slots[OPT_MAX_MARGINS];
  UINT16   Targets[OPT_GRID_ROWS] = { 0, 0, 0, 0, 0 };
  UINT8    Limits[OPT_MAX_MARGINS];
  INT8     CmdStart[MEM_CHANNELS];
  INT8     CmdEnd[MEM_CHANNELS];
  INT32    CmdValue[MEM_CHANNELS] = { 0, 0 };
  UINT8    CmdCode[MEM_CHANNELS]  = { 0, 0 };
  INT8     Values[OPT_MAX_SETTINGS];
  UINT8    Window;
  UINT16   Kept[MEM_CHANNELS][MEM_BYTE_LANES][OPT_MAX_MARGINS];   // window-averaged margins at the choice

  // An early return leaves the result filled with 0xFF, and so do the entries of channels that
  // take no part.
  SetMem (Result, sizeof (*Result), 0xFF);
  SettingCount = (SettingCount > OPT_MAX_SETTINGS) ? OPT_MAX_SETTINGS : SettingCount;
  MarginCount  = (MarginCount > OPT_MAX_MARGINS) ? OPT_MAX_MARGINS : MarginCount;
  RankMask    &= Outputs->TrainRankMask;
  ChannelMask &= Outputs->TrainChannelMask;
  // The two special test kinds run with a shorter loop. The exponent has to be lowered before
  // SetupDataTest receives it.
  if (Override == 14) {
    LoopExponent = (UINT8)(LoopExponent - 1);
  } else if (Override == 15) {
    LoopExponent = (UINT8)(LoopExponent - 3);
  }
  Work = GetOptimizerWorkArea (Context);
  if (Work == NULL) {
    return;
  }
  SetupDataTest (Context, ChannelMask, LoopExponent, 0);
  if (Override != 0) {
    Outputs->TestKind = Override;
  }

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!(ChannelMask & (1u << Channel)) || !IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    ChannelRanks[Channel] = RankMask & Outputs->Channels[Channel].RankPresentMask;
    SelectTestRanks (Context, Channel, ChannelRanks[Channel]);
    for (UINT8 b = 0; b < MEM_BYTE_LANES; b++) {
      Outputs->Channels[Channel].DataOffsetShadow[b] = 0;
    }
    // Counting down lets the last hit win, which is the lowest selected rank. The command timing
    // results are later read at this rank.
    for (UINT8 Rank = MEM_RANKS; Rank > 0; Rank--) {
      if (ChannelRanks[Channel] & (1u << (Rank - 1))) {
        FirstRank[Channel] = (UINT8)(Rank - 1);
      }
    }
    AnyChannel = (BOOLEAN)(AnyChannel || (ChannelRanks[Channel] != 0));
  }
  if (!AnyChannel) {
    return;
  }
  // One rank number serves all channels here: the lowest in the mask, under which the searches
  // store their margins and the grid reads them back.
  for (UINT8 Rank = MEM_RANKS; Rank > 0; Rank--) {
    if (RankMask & (1u << (Rank - 1))) {
      MeasureRank = (UINT8)(Rank - 1);
    }
  }
  Bytes = 1;
  for (UINT8 s = 0; s < SettingCount; s++) {
    if (!IsListed (Settings[s], ChannelScoped, ARRAY_SIZE (ChannelScoped))) {
      Bytes = Outputs->ByteLanes;
    }
  }

  // Keep the sweep inside what the comp code leaves of each offset field, with a guard.
  INT32  Guard = 3;
  for (UINT8 s = 0; s < SettingCount; s++) {
    OPT_SETTING  S = Settings[s];
    if ((S == OPT_TX_DRIVE) || (S == OPT_TX_SLEW) || (S == OPT_DATA_COMP_AUX) || (S == OPT_RX_ODT) ||
        (S == OPT_TX_DRIVE_FIELD_A_COARSE) || (S == OPT_TX_DRIVE_FIELD_B_COARSE)) {
      INT32  L = (S == OPT_TX_SLEW) ? 31 : 63;
      INT32  C = GetCompCode (Context, S, COMP_CODE_FARTHER);
      INT32  G = Guard;
      if ((S == OPT_TX_DRIVE_FIELD_A_COARSE) || (S == OPT_TX_DRIVE_FIELD_B_COARSE)) {
        L     = L / 4;
        Guard = RoundedDivide (Guard, 4);
        G     = Guard;
      }
      // The comp code plus the swept offset must stay at least the guard away from both ends of
      // the field. With code 10 and guard 3, a low of -13 would reach -3, so it is raised to -7.
      // With code 55 and a 63 limit, a high of 10 is cut to 5.
      if (Lows[s] + C - G < 0) {
        Lows[s] = (INT8)(G - C);
      }
      if (L - Highs[s] - G - C < 0) {
        Highs[s] = (INT8)(L - G - C);
      }
      // When the two corrections cross, the sweep shrinks to the single point at the low end, so
      // the width never drops below one.
      if (Highs[s] < Lows[s]) {
        Highs[s] = Lows[s];
      }
    }
    if ((S == OPT_TX_DRIVE) || (S == OPT_TX_SLEW) || (S == OPT_DATA_COMP_AUX) || (S == OPT_RX_ODT) ||
        (S == OPT_TX_DRIVE_FIELD_A_COARSE) || (S == OPT_TX_DRIVE_FIELD_B_COARSE) || (S == OPT_CMD_SLEW) ||
        (S == OPT_CMD_DRIVE) || (S == OPT_CMD_MODE)) {
      CompTouched = TRUE;
    }
  }
  // A weight of 0 in the power slot turns the power preference off, and the scorer then picks by
  // score alone. Otherwise the index names the row right behind the margins.
  PowerIndex = (Weights[MarginCount] != 0) ? MarginCount : 100;
  // The scorer reads five rows of weights and four caps: the caller's lists are shorter.
  UINT8  RowWeights[OPT_GRID_ROWS] = { 0, 0, 0, 0, 0 };
  UINT8  RowCaps[OPT_MAX_MARGINS]  = { 0, 0, 0, 0 };
  for (UINT8 m = 0; m <= MarginCount; m++) {
    RowWeights[m] = Weights[m];
    if ((Caps != NULL) && (m < MarginCount)) {
      RowCaps[m] = Caps[m];
    }
  }

  Points = 1;
  for (UINT8 s = 0; s < SettingCount; s++) {
    Widths[s] = (UINT8)(Highs[s] - Lows[s] + 1);
    Points    = (UINT8)(Points * Widths[s]);
    Result->Low[s]   = Lows[s];
    Result->Width[s] = Widths[s];
  }
  // Callers keep their grids at 255 points or fewer.
  ASSERT ((SettingCount < 2) || ((UINT32)Widths[0] * Widths[1] <= OPT_GRID_POINTS));
  Result->SettingCount = SettingCount;
  Result->SweepMode    = Mode;
  if (MeasureOnly) {
    Mode   = OPT_SWEEP_ALL;
    Points = 1;
    Result->SweepMode = OPT_SWEEP_ALL;
  }
  // The drive is the second setting here, so one step of it is a whole row of points. A shift of
  // -1 at a first width of 16 becomes -16.
  if ((Shift != 0) && (SettingCount == 2) && (Settings[1] == OPT_TX_DRIVE)) {
    Shift = (INT8)(Shift * Widths[0]);
  }
  if (Points == 0) {
    return;
  }

  for (UINT8 m = 0; m < MarginCount; m++) {
    UINT16  Upper = GetMarginLimit (Context, Margins[m], 1);
    Targets[m] = GetMarginLimit (Context, Margins[m], 0);
    Slots[m]   = GetMarginResultSlot (Margins[m]);
    if ((Margins[m] == MARGIN_COMMAND_TIMING) || (Margins[m] == MARGIN_COMMAND_VREF)) {
      SetupCommandTest (Context, ChannelMask, LoopExponent, 0);
    }
    GetByteMinMargins (Context, Results, Margins[m], MeasureRank, RankMask);
    Limits[m] = SearchLimit (Context, Margins[m], Upper);
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    UINT16  Min = 0;
    UINT16  Max = 0;
    // A start above the end is an empty range, so a channel without selected ranks is never swept
    // for command timing.
    CmdStart[Channel] = 127;
    CmdEnd[Channel]   = 0;
    if (ChannelRanks[Channel] != 0) {
      GetRankDataDelayRange (Context, Channel, ChannelRanks[Channel], &Min, &Max);
      // The shift may go 64 steps either way, but not so far that a data delay would leave 0..511.
      // With delays between 40 and 480 the range is -40 to 31.
      CmdStart[Channel] = (INT8)-((Min < 64) ? Min : 64);
      CmdEnd[Channel]   = (INT8)((511 - Max < 64) ? 511 - Max : 64);
    }
  }

  BOOLEAN  CommandMargin = FALSE;
  for (UINT16 p = 0; p < Points; p++) {
    if (DecodeGridPoint (Values, SettingCount, Mode, (UINT8)p, Lows, Widths)) {
      continue;
    }
    if (!MeasureOnly) {
      for (UINT8 s = 0; s < SettingCount; s++) {
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          if (ChannelRanks[Channel] == 0) {
            continue;
          }
          for (UINT8 b = 0; b < Bytes; b++) {
            // Trials do not touch the shadows. The chosen point is written with the keep flag once
            // all measuring is done.
            ApplySetting (Context, Channel, ChannelRanks[Channel], b, Settings[s], Values[s], 0);
          }
        }
      }
      // Settings tied to the comp codes need the forced update before measuring. It comes once per
      // point, after all settings are in place.
      if (CompTouched) {
        ForceCompUpdate (Context);
      }
    }
    for (UINT8 m = 0; m < MarginCount; m++) {
      MARGIN_PARAM  Param = Margins[m];
      // The command timing is centred again at each point, so the margin is measured around the
      // centre that belongs to the values on trial and not around the previous one.
      if (Param == MARGIN_COMMAND_TIMING || Param == MARGIN_COMMAND_VREF) {
        CommandMargin = TRUE;
        CenterCommandTiming (Context, ChannelMask, LoopExponent, 0, 0);
      }
      if (Param == MARGIN_COMMAND_TIMING) {
        if (Outputs->DdrType == MEM_LPDDR3) {
          MeasureLpddrCommandMargin (Context, ChannelMask, 0x0F);
        } else {
          MeasureCommandMargin (0, Context, ChannelMask, 0x0F, 3, CmdStart, CmdEnd, 1, NULL, 1, 0);
        }
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          for (UINT8 Rank = 0; (ChannelRanks[Channel] != 0) && (Rank < MEM_RANKS); Rank++) {
            if (Outputs->Channels[Channel].RankPresentMask & (1u << Rank)) {
              SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, (UINT8)(1u << Rank), 3, 0, 0);
            }
          }
        }
        // Measuring a command margin drives the command signals to failure, so the DRAMs may have
        // taken in garbled commands. The JEDEC init puts them back into a known state before the
        // next measurement.
        RunJedecInit (Context);
      } else if (Param == MARGIN_COMMAND_VREF) {
        SearchChannelMargins (Context, Results, ChannelMask, 0xFF, MeasureRank, Param, 0, FALSE, Limits[m], 0, NULL);
        RunJedecInit (Context);
      } else {
        // The DDR4 write Vref lives inside the DRAMs, so the search covers all selected ranks.
        // Other margins are searched on the one measuring rank.
        BOOLEAN  DramVref = (BOOLEAN)((Param == MARGIN_WRITE_VREF) && (Outputs->DdrType == MEM_DDR4));
        SearchByteMargins (Context, Results, ChannelMask, DramVref ? RankMask : MeasureRank,
                           DramVref ? RankMask : (UINT8)(1u << MeasureRank), Param, 0, LaneMap, TRUE, Limits[m], 0, NULL);
      }
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (ChannelRanks[Channel] == 0) {
          continue;
        }
        UINT16  Smallest = 0xFFFF;
        for (UINT8 b = 0; b < Outputs->ByteLanes; b++) {
          UINT32  V;
          if (Param == MARGIN_COMMAND_TIMING) {
            UINT32  Lo = GetMarginResult (Results, Slots[m], FirstRank[Channel], Channel, 0, 0);
            UINT32  Hi = GetMarginResult (Results, Slots[m], FirstRank[Channel], Channel, 0, 1);
            // Twice the weaker edge keeps the value on the scale of the other margins, which add
            // two edges, while a lopsided result is still punished: edges of 30 and 22 count as
            // 44.
            V = 2 * ((Lo < Hi) ? Lo : Hi);
          } else {
            V = GetMarginResult (Results, Slots[m], MeasureRank, Channel, b, 0) +
                GetMarginResult (Results, Slots[m], MeasureRank, Channel, b, 1);
          }
          V = (V > 0xFFFF) ? 0xFFFF : V;
          Work->Grid[Channel][b][m][p] = (UINT16)V;
          Smallest = ((UINT16)V < Smallest) ? (UINT16)V : Smallest;
          // Command margins belong to the channel, so one value in byte slot 0 is enough.
          if ((Param == MARGIN_COMMAND_TIMING) || (Param == MARGIN_COMMAND_VREF)) {
            break;
          }
        }
        // A channel-wide setting has to suit its worst byte, so slot 0 is replaced by the smallest
        // value. This must wait until the byte loop has finished with that slot.
        if ((Bytes == 1) && (Param != MARGIN_COMMAND_TIMING) && (Param != MARGIN_COMMAND_VREF)) {
          Work->Grid[Channel][0][m][p] = Smallest;
        }
      }
    }
  }
  if (CommandMargin) {
    DisableCommandPatternMode (Context);
  }

  // Filters, power and the choice, per channel and swept byte.
  Window = 1;
  // Grids of two settings are smoothed in two dimensions below and keep a window of 1. Settings
  // whose neighbouring codes are judged separately also use 1, and other single sweeps average up
  // to seven points, for example four when there are five.
  if (SettingCount == 1) {
    OPT_SETTING  S = Settings[0];
    if ((S == OPT_DRAM_RTT_WR_AND_NOM) || (S == OPT_DRAM_RTT_WR) || (S == OPT_DRAM_RON) || (S == OPT_CMD_SLEW) ||
        (S == OPT_RX_EQUALIZATION)) {
      Window = 1;
    } else if (S == OPT_RX_TUNING_A) {
      Window = 3;
    } else {
      Window = (Points < 7) ? (UINT8)((Points > 1) ? Points - 1 : 1) : 7;
    }
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (ChannelRanks[Channel] == 0) {
      continue;
    }
    for (UINT8 b = 0; b < Bytes; b++) {
      // The filters work on a copy. The raw measurements stay in Grid, where the final results are
      // read from.
      CopyMem (Work->Rows, Work->Grid[Channel][b], sizeof (Work->Rows));
      for (UINT8 m = 0; m < MarginCount; m++) {
        if (SettingCount == 1) {
          if ((Settings[0] == OPT_RX_EQUALIZATION) && (Points > 1)) {
            // Point 0 is left out, because a sweep starting at 0 has equalisation off there. The
            // rest is treated as rows of four, which matches the step and group layout of the
            // equalisation code.
            SmoothMarginGrid (&Work->Rows[m][1], (UINT8)(Points - 1), 4, m);
          }
        } else {
          if (Mode < OPT_SWEEP_ALL) {
            FillMarginGridHoles (&Work->Rows[0][0], m, Points, Widths[0]);
          }
          SmoothMarginGrid (Work->Rows[m], Points, Widths[0], 1);
        }
      }
      for (UINT16 p = 0; p < Points; p++) {
        UINT16  Power[3] = { 0, 0, 0 };
        INT16   Point[OPT_MAX_SETTINGS];
        BOOLEAN Read = FALSE;
        DecodeGridPoint (Values, SettingCount, Mode, (UINT8)p, Lows, Widths);
        for (UINT8 s = 0; s < SettingCount; s++) {
          Point[s] = Values[s];
          // One setting on the receive side is enough to judge the point by its read power.
          // Otherwise the write power is used.
          Read     = (BOOLEAN)(Read || ((Settings[s] >= OPT_RX_ODT) && (Settings[s] <= OPT_RX_TUNING_B)) || (Settings[s] == OPT_DRAM_RON));
        }
        if (MeasureOnly || (Points == 1)) {
          Work->Rows[MarginCount][p] = 0;
          continue;
        }
        EstimateIoPower (Context, Channel, MeasureRank, b, Settings, Point, SettingCount, Power);
        Work->Rows[MarginCount][p] = Read ? Power[0] : Power[1];
      }
      NormalizeMarginGrid (Context, &Work->Rows[0][0], Points, MarginCount);
      SelectBestSetting (Context, &Work->Selection, &Work->Rows[0][0], OPT_GRID_POINTS, Points, RowWeights, RowCaps, Window, 1, Targets,
                         PowerIndex, Shift, 0);
      // The scorer keeps the shift apart from its choice, so the point actually applied is the sum
      // of the two.
      UINT8  Chosen = (UINT8)(Work->Selection.ChosenPoint + Work->Selection.ShiftOffset);
      for (UINT8 m = 0; m < MarginCount; m++) {
        Kept[Channel][b][m] = Work->Selection.Average[m][Chosen];
      }
      DecodeGridPoint (Values, SettingCount, Mode, Chosen, Lows, Widths);
      if (!MeasureOnly) {
        for (UINT8 s = 0; s < SettingCount; s++) {
          // This write replaces the last trial left in the registers and moves the shadows to the
          // chosen value.
          ApplySetting (Context, Channel, ChannelRanks[Channel], b, Settings[s], Values[s], 1);
          if (Settings[s] == OPT_CMD_SLEW) {
            CmdValue[Channel] = Values[s];
            CmdCode[Channel]  = (UINT8)(McRead32 (Context, 0x3A08) & 0x3F);
          } else if (Settings[s] == OPT_CMD_DRIVE) {
            CmdValue[Channel] = (INT8)SignExtendBits ((UINT8)((McRead32 (Context, 0x3A14) >> 20) & 0xF), 4, 8);
            CmdCode[Channel]  = (UINT8)((McRead32 (Context, 0x3A08) >> 12) & 0x3F);
          }
        }
      }
      Result->BestPoint[Channel][b] = Chosen;
    }
  }
  // The command comp targets are shared, so after the loop they hold what the last channel chose.
  // The values and codes collected per channel are now handed over together to settle one common
  // setting.
  for (UINT8 s = 0; s < SettingCount; s++) {
    if ((Settings[s] == OPT_CMD_SLEW) || (Settings[s] == OPT_CMD_DRIVE)) {
      ApplyCommandCompMean (Context, ChannelMask, CmdValue, CmdCode, Settings[s]);
    }
  }

  for (UINT8 m = 0; m < MarginCount; m++) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      UINT16  Smallest = 0xFFFF;
      Result->MarginParam[m][Channel] = Margins[m];
      if (ChannelRanks[Channel] == 0) {
        continue;
      }
      for (UINT8 b = 0; b < Bytes; b++) {
        // The raw margin at the chosen point is split evenly between the two edges: 45 is stored
        // as 22 and 22. BestMargin below uses the window average of the weakest byte, so the two
        // can differ.
        UINT16  Chosen = Work->Grid[Channel][b][m][Result->BestPoint[Channel][b]];
        SetMarginResult (Results, Slots[m], 0, Channel, b, 0, Chosen / 2u);
        SetMarginResult (Results, Slots[m], 0, Channel, b, 1, Chosen / 2u);
        Smallest = (Kept[Channel][b][m] < Smallest) ? Kept[Channel][b][m] : Smallest;
      }
      Result->BestMargin[m * MEM_CHANNELS + Channel] = Smallest;
    }
    ScaleCompositeMargins (Context, Results, Margins[m], 0);
  }
  Result->MarginCount = MarginCount;
  // The kept values need a forced comp update of their own, since the last one was made for a
  // trial point.
  if (CompTouched) {
    ForceCompUpdate (Context);
  }
}
