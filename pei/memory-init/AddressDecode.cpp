/** @file  How the memory controller is populated: the scheduler and each channel's DDR type,
           mirroring and device-width register, the split of the address space over the two
           channels, and the two DIMMs of each channel. **/
#include "ModeRegisters.h"

#define MEM_CONFIG_CHANNEL_HASH_LSB   83
#define MEM_CONFIG_CHANNEL_HASH_MASK  84

namespace {

// Gives the low byte of the channel register. The caller ORs mirroring, width and rate bits in
// from bit 8 upward, so a code must stay below 0x100. A type that is neither DDR4 nor DDR3 takes
// 0x3E.
UINT8
ChannelTypeCode (IN MEMORY_DDR_TYPE Type)
{
  return (Type == MEM_DDR4) ? 0x38 : (Type == MEM_DDR3) ? 0x39 : 0x3E;
}

BOOLEAN
DimmUsed (IN CONST DIMM_OUTPUT_RECORD *Dimm)
{
  return Dimm->Status == 2;
}

// Packs one DIMM into the 16-bit half that the address decode register holds for it: size in GB in
// bits 0 to 5, width code in bits 8 and 9, two ranks in bit 10, the density flag in bit 11. A
// 16384 MB x8 DIMM with two ranks gives 16 | 0x400 = 0x410.
UINT32
DimmField (IN MEMORY_INIT_CONTEXT *Context, IN CONST DIMM_OUTPUT_RECORD *Dimm)
{
  UINT32  Field;
  if ((Dimm->RankCount == 0) || !DimmUsed (Dimm)) {
    return 0;
  }
  // The size has six bits, so a larger value is capped at 63 instead of spilling into the width
  // code. The shift drops any part of a GB.
  Field = MIN (Dimm->SizeMb >> 10, 63u);
  if (Dimm->RankCount != 1) {
    Field |= 0x400;
  }
  // A width of 8 keeps code 0. Widths 32 and 64 share code 2.
  if (Dimm->DeviceWidth == 16) {
    Field |= 0x100;
  } else if ((Dimm->DeviceWidth == 32) || (Dimm->DeviceWidth == 64)) {
    Field |= 0x200;
  }
  if ((Context->Outputs.DdrType == MEM_DDR3) && (Dimm->DensityCode == 5)) {
    Field |= 0x800;
  }
  return Field;
}

// Joins two bytes, low byte first, so the offset needs no particular alignment.
UINT16
ConfigWord (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Offset)
{
  CONST UINT8  *Bytes = (CONST UINT8 *)&Context->Inputs.Config;
  return (UINT16)(Bytes[Offset] | (Bytes[Offset + 1] << 8));
}

}  // namespace

VOID
ProgramSchedulerConfig (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  MEMORY_INIT_INPUTS   *Inputs  = &Context->Inputs;
  UINT32               x;
  UINT32               y        = 0;
  UINT32               Banks    = 16;

  McWrite32 (Context, 0x501C, McRead32 (Context, 0x501C) & ~(BIT4 | BIT5));
  McWrite32 (Context, 0x5018, (McRead32 (Context, 0x5018) & ~0x1Fu) | 0x13);
  McWrite32 (Context, 0x5138, McRead32 (Context, 0x5138) | 0x2400);
  x = ((Inputs->CpuFamily == 0x406E0) && (Inputs->SteppingCode < 2)) ? 0x10 : 0;
  if (Outputs->DdrType == MEM_DDR4) {
    y = (Inputs->Config.TrainingOptions & BIT10) ? 0x400000 : 0;
  } else if (Outputs->DdrType == MEM_LPDDR3) {
    y = 0x400000 | (Outputs->HighRateOption ? 0 : 0x1000);
  }
  McWrite32 (Context, 0x4C28, x | y);
  McWrite64 (Context, 0x4C68, ((UINT64)0x00401010 << 32) | 0x383F2838);
  McWrite64 (Context, 0x5130, ((UINT64)0x000F0B05 << 32) | 0xA0B401C2);
  McWrite32 (Context, 0x4C2C, 4);
  McWrite32 (Context, 0x4C3C, 0x600040);

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Record = &Outputs->Channels[Channel];
    UINT32                 m       = ChannelTypeCode (Outputs->DdrType);
    UINT32                 k;
    for (UINT32 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      // The mask has two bits for each DIMM, and the first rank's bit (bit 0 or bit 2) decides
      // whether the DIMM is populated.
      if ((Record->RankPresentMask & (1u << (2 * Dimm))) == 0) {
        continue;
      }
      CONST DIMM_OUTPUT_RECORD  *D = &Record->Dimms[Dimm];
      if (D->AddressMirrored) {
        m |= 1u << (8 + Dimm);
      }
      if (D->DeviceWidth == 8) {
        m |= 1u << (10 + Dimm);
      }
      // Four banks in four groups give 16, four banks in two groups give 8. The minimum lets the
      // DIMM with the fewest banks decide.
      Banks = MIN (Banks, (UINT32)D->BankCount * D->BankGroupCount);
    }
    if (Outputs->DdrType == MEM_DDR4) {
      k = 4;
    } else if (Outputs->DdrType == MEM_LPDDR3) {
      k = 2;
    } else {
      k = (Outputs->DataRate < 1867) ? 1 : 2;
    }
    m |= (k << 12) | 0x04800000;
    if ((Inputs->Config.TwoPointMode == 3) && (Context->RegisterCache->Pass == 0)) {
      m |= 0x10000000;
    }
    McWrite32 (Context, 0x401C + 0x400 * Channel, m);
    if (Outputs->DdrType == MEM_DDR4) {
      // The smallest bank count so far: a later channel with fewer banks does not revise an earlier one.
      McWrite64 (Context, 0x4980 + 8 * Channel, ((UINT64)((Banks == 16) ? 0xFEDCBA98u : 0x76543210u) << 32) | 0x76543210u);
    }
  }
}

VOID
ProgramChannelAddressDecode (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  MEMORY_INIT_INPUTS   *Inputs  = &Context->Inputs;
  UINT32               Size[MEM_CHANNELS];
  UINT32               Small;
  UINT32               h = 0;
  UINT32               a;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    CHANNEL_OUTPUT_RECORD  *Record = &Outputs->Channels[Channel];
    Size[Channel] = 0;
    // A channel in any other state counts as size 0. Small then becomes 0 and the translation
    // finds no interleaved range, so the populated channel takes the whole address space.
    if (Record->Status == 2) {
      for (UINT32 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
        if (DimmUsed (&Record->Dimms[Dimm])) {
          Size[Channel] += Record->Dimms[Dimm].SizeMb;
        }
      }
    }
  }
  a = Outputs->DdrType & 3;
  // On a tie channel 0 counts as the larger one. With 8 GB on channel 0 and 16 GB on channel 1,
  // BIT4 names channel 1 as the larger and Small is 8192, which lands in the size field as 8.
  if (Size[0] < Size[1]) {
    Outputs->Channels[0].SmallChannel = 1;
    Outputs->Channels[1].SmallChannel = 0;
    a    |= BIT4;
    Small = Size[0];
  } else {
    Outputs->Channels[0].SmallChannel = 0;
    Outputs->Channels[1].SmallChannel = 1;
    Small = Size[1];
  }
  // Bits 24 to 26 take the hash bit number, bits 6 to 19 the 14-bit mask, and bit 28 switches
  // hashing on. Both values are clamped so that neither can run into its neighbour.
  if (Inputs->Config.Flags & BIT13) {
    h = (MIN ((UINT32)((CONST UINT8 *)&Inputs->Config)[MEM_CONFIG_CHANNEL_HASH_LSB], 7u) << 24) | 0x10000000 |
        (MIN ((UINT32)ConfigWord (Context, MEM_CONFIG_CHANNEL_HASH_MASK), 0x3FFFu) << 6);
  }
  a |= ((Small >> 10) & 0x7F) << 12;
  if (Inputs->Config.Flags & BIT12) {
    if (Size[0] == Size[1]) {
      h |= 0x10000000;
      a |= (((HighestSetBit (Small) - 3) & 7) << 24) | 0x100;
    } else {
      // Equal-size interleave cannot apply: later steps see the option off.
      Inputs->Config.Flags &= ~BIT12;
    }
  }
  McWrite32 (Context, 0x5024, h);
  McWrite32 (Context, 0x5000, a);
}

VOID
ProgramDimmAddressDecode (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel
  )
{
  MEMORY_INIT_OUTPUTS       *Outputs = &Context->Outputs;
  CHANNEL_OUTPUT_RECORD     *Record  = &Outputs->Channels[Channel];
  UINT32                    s0       = DimmUsed (&Record->Dimms[0]) ? Record->Dimms[0].SizeMb : 0;
  UINT32                    s1       = DimmUsed (&Record->Dimms[1]) ? Record->Dimms[1].SizeMb : 0;
  UINT32                    Large    = (s0 < s1) ? 1 : 0;
  UINT32                    Fields[2];
  UINT32                    u;

  Fields[0] = DimmField (Context, &Record->Dimms[0]);
  Fields[1] = DimmField (Context, &Record->Dimms[1]);
  u = Large | (((Context->Inputs.Config.Flags >> 8) & 1) << 4) | (((Context->Inputs.Config.Flags >> 9) & 1) << 8);
  if (Outputs->EccEnabled) {
    McDelay (Context, 96);
    u |= 0x1000;
  }
  // The larger DIMM goes in the low half, whichever slot it is in, and bit 0 of the second
  // register records that slot. With 4 GB in slot 0 and 8 GB in slot 1, Large is 1 and Fields[0]
  // moves to the high half. The translation relies on this order.
  McWrite32 (Context, 0x500C + 4 * Channel, Fields[Large] | (Fields[1 - Large] << 16));
  McWrite32 (Context, 0x5004 + 4 * Channel, u);
  if (Outputs->DdrType != MEM_DDR3) {
    UINT32  v = (Outputs->DdrType == MEM_DDR4) ? 0x1200D00 : 0x200D00;
    for (UINT32 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      // Multiplying by 5 copies the two-bit width code into both halves of a nibble: code 2
      // becomes binary 1010. The nibbles follow the slot number here, not the size order used
      // above.
      v |= (((Fields[Dimm] >> 8) & 3) * 5) << (4 * Dimm);
    }
    McWrite32 (Context, 0x4210 + 0x400 * Channel, v);
  }
}
