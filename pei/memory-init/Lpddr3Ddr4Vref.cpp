/** @file  The mode-register port of the controller (LPDDR3 MRW/MRR and the DDR4 per-device MR6),
           the LPDDR3 reset and mode-register list, and the DDR4 VrefDQ codes with the choice of
           the VrefDQ range after training. **/
#include "ModeRegisters.h"

namespace {
UINT32 PortOffset (UINT8 Channel) { return 0x4214 + 0x400 * Channel; }
}  // namespace

/** @retval 0 written; MEM_STATUS_TIMEOUT the port stayed busy for 10,000 ms. **/
UINT32
WriteLpddr3ModeRegister (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN UINT8                Mr,
  IN UINT8                Value,
  IN UINT8                Special,
  IN UINT8                Cke
  )
{
  UINT32  Port = PortOffset (Channel);
  UINT32  Cmd  = 0x401C + 0x400 * Channel;

  if (McPollClear (Context, Port, BIT31, MEM_POLL_LIMIT_MS) != 0) {
    return MEM_STATUS_TIMEOUT;
  }
  if (Cke) {
    McWrite32 (Context, Cmd, McRead32 (Context, Cmd) | BIT15);
  }
  McWrite32 (Context, Port, (McRead32 (Context, Port) & 0xFFF00000) | BIT31 | ((Special ? 3u : 1u) << 18) |
                            ((UINT32)(Rank & 3) << 16) | ((UINT32)Value << 8) | Mr);
  if (McPollClear (Context, Port, BIT31, MEM_POLL_LIMIT_MS) != 0) {
    return MEM_STATUS_TIMEOUT;
  }
  if (Cke) {
    McWrite32 (Context, Cmd, McRead32 (Context, Cmd) & ~BIT15);
  }
  return MEM_STATUS_SUCCESS;
}

/**
  LPDDR3 reset: clocks on, CKE of the present ranks, then the RESET command (MR63) to every rank.
**/
UINT32
ResetLpddr3 (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT8   Cke = (Context->Inputs.Mode != MEM_MODE_FAST) ? 1 : 0;
  UINT32  Status;

  McWrite32 (Context, 0x4D90, 0xF);
  McWrite32 (Context, 0x5030, (McRead32 (Context, 0x5030) & ~BIT3) | BIT22);
  McDelay (Context, 1);
  EnableChannelCke (Context, TRUE);
  McDelay (Context, 4800);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if ((Context->Outputs.Channels[Channel].RankPresentMask & (1u << Rank)) == 0) {
        continue;
      }
      Status = WriteLpddr3ModeRegister (Context, Channel, Rank, 63, 0xFC, 1, Cke);
      if (Status != MEM_STATUS_SUCCESS) {
        return Status;
      }
    }
  }
  McDelay (Context, 240);
  return MEM_STATUS_SUCCESS;
}

/** LPDDR3 ZQ calibration and mode registers MR2, MR1, MR3, MR11 of every present rank. **/
UINT32
Lpddr3ModeRegisterStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT32               Rate     = Outputs->DataRate;
  UINT8                Mr2;
  UINT32               Status;

  Status = IssueZqCalibration (Context, 0x3, ZQ_INIT);
  if (Status != MEM_STATUS_SUCCESS) {
    return Status;
  }
  if (Rate < 1334) {
    Mr2 = 0x18;
  } else if (Rate <= 1600) {
    Mr2 = 0x1A;
  } else if (Rate < 1868) {
    Mr2 = 0x1C;
  } else if (Rate <= 2133) {
    Mr2 = 0x1E;
  } else {
    return MEM_STATUS_FREQUENCY_ERROR;
  }
  if (Outputs->Lpddr3WriteLatencySetB) {
    Mr2 |= 0x40;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Record = &Outputs->Channels[Channel];
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if ((Record->RankPresentMask & (1u << Rank)) == 0) {
        continue;
      }
      UINT8  Mr11 = 0;
      if ((Rank == 0) && Outputs->HighRateOption && (Record->RankPresentMask & BIT1)) {
        Mr11 = 4;
      }
      CONST UINT8  List[4][2] = { { 2, Mr2 }, { 1, 0x43 }, { 3, 0x01 }, { 11, Mr11 } };
      RANK_MODE_REGISTERS  *Block = &Record->Dimms[0].RankModeRegisters[Rank & 1];
      for (UINT32 i = 0; i < 4; i++) {
        UINT8  Slot  = (List[i][0] == 11) ? 7 : List[i][0];
        UINT8  Value = List[i][1];
        if (!Outputs->SavedDimmsVerified) {
          Block->Mr[Slot] = Value;
        } else {
          Value = (UINT8)Block->Mr[Slot];
        }
        Status = WriteLpddr3ModeRegister (Context, Channel, Rank, List[i][0], Value, 0, 0);
        if (Status != MEM_STATUS_SUCCESS) {
          return Status;
        }
      }
    }
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel) && !Outputs->JedecInitDone) {
      UINT32  Offset = 0x1C20 + 0x100 * Channel;
      UINT32  Value  = McRead32 (Context, Offset);
      Value = Outputs->HighRateOption ? ((Value & ~BIT4) | BIT5) : (Value | BIT4 | BIT5);
      McWrite32 (Context, Offset, Value);
    }
  }
  Outputs->JedecInitDone      = 1;
  Outputs->SavedDimmsVerified = 1;
  return MEM_STATUS_SUCCESS;
}

/**
  The VrefDQ code of a signed offset in the channel's range (offset 0: value 13 of range 1, value
  36 of range 2); before a range is chosen the offset picks it.
**/
UINT8
EncodeVrefDqCode (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN INT32                Offset,
  IN UINT8                Channel
  )
{
  UINT8  Range = Context->RegisterCache->Channels[Channel].VrefDqRange;
  if (Range == 0) {
    Offset = (Offset < -36) ? -36 : (Offset > 36) ? 36 : Offset;
    Range  = (Offset + 13 >= 0) ? 1 : 2;
  }
  if (Range == 1) {
    Offset = (Offset < -13) ? -13 : (Offset > 36) ? 36 : Offset;
    return (UINT8)(Offset + 13);
  }
  Offset = (Offset < -36) ? -36 : (Offset > 14) ? 14 : Offset;
  return (UINT8)((Offset - 28) & 0x7F);
}

INT32
DecodeVrefDqCode (
  IN UINT8  Code
  )
{
  INT32  Value = (Code & 0x40) ? (INT32)(Code & 0x7F) - 128 : (INT32)(Code & 0x7F);
  if (Value < 0) {
    Value += 41;
  }
  Value = (Value < -23) ? -23 : (Value > 50) ? 50 : Value;
  return Value - 13;
}

/**
  After write-Vref training: a channel whose devices ended in both ranges gets the range that
  clips its codes least.
**/
UINT32
SelectVrefDqRangeStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT8                Lanes    = Outputs->ByteLanes;

  if (Lanes > MEM_BYTE_LANES) {
    Lanes = MEM_BYTE_LANES;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Record = &Outputs->Channels[Channel];
    INT32                  Lo      = 36;
    INT32                  Hi      = -36;
    UINT32                 Count   = 0;
    BOOLEAN                Mixed   = FALSE;
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if ((Record->RankPresentMask & (1u << Rank)) == 0) {
        continue;
      }
      CONST RANK_MODE_REGISTERS  *Block = &Record->Dimms[Rank / 2].RankModeRegisters[Rank & 1];
      for (UINT8 Byte = 0; Byte < Lanes; Byte++) {
        Count += (Block->VrefDqCode[Byte] >> 6) & 1;
        INT32  o = DecodeVrefDqCode (Block->VrefDqCode[Byte]);
        Lo = (o < Lo) ? o : Lo;
        Hi = (o > Hi) ? o : Hi;
      }
      // The count runs on over the ranks of the channel.
      Mixed = Mixed || ((Count != 0) && (Count != Lanes));
    }
    if (!Mixed) {
      continue;
    }
    UINT8  Range;
    if ((Hi < 15) && (Lo <= -14)) {
      Range = 2;
    } else if ((Hi >= 15) && (Lo >= -13)) {
      Range = 1;
    } else {
      // Range 2 when it clips fewer steps at the top than range 1 clips at the bottom.
      Range = ((Hi - 14) < (-14 - Lo)) ? 2 : 1;
    }
    Context->RegisterCache->Channels[Channel].VrefDqRange = Range;
  }
  return MEM_STATUS_SUCCESS;
}
