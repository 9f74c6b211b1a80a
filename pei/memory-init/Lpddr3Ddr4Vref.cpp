/** @file  The mode-register port of the controller (LPDDR3 MRW/MRR and the DDR4 per-device MR6),
           the LPDDR3 reset and mode-register list, and the DDR4 VrefDQ codes with the choice of
           the VrefDQ range after training. **/
#include "ModeRegisters.h"
#include "MemoryTimings.h"
#include "MemoryTrainingInternal.h"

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
  LPDDR3 mode-register read (MRR). Each result byte is put back into DRAM bit order through the
  board's DQS and DQ maps; an x32 device answers bytes 1 and 3 as copies of bytes 0 and 2.

  @retval 0 read; MEM_STATUS_TIMEOUT the port stayed busy for 10,000 ms.
**/
UINT32
ReadLpddr3ModeRegister (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                Channel,
  IN  UINT8                Rank,
  IN  UINT8                Mr,
  OUT UINT8                *Result
  )
{
  CONST CHANNEL_INPUT_RECORD  *Input = &Context->Inputs.ChannelInputs[Channel];
  UINT32                      Port   = PortOffset (Channel);
  UINT8                       Lanes  = MIN (Context->Outputs.ByteLanes, (UINT8)8);   // the maps have 8 lanes
  UINT8                       Lane   = 0;
  UINT32                      Data;

  SetMem (Result, 4, 0);
  if (McPollClear (Context, Port, BIT31, MEM_POLL_LIMIT_MS) != 0) {
    return MEM_STATUS_TIMEOUT;
  }
  McWrite32 (Context, Port, (McRead32 (Context, Port) & 0xFFF00100) | 0x80000100 | ((UINT32)(Rank & 3) << 16) | Mr);
  if (McPollClear (Context, Port, BIT31, MEM_POLL_LIMIT_MS) != 0) {
    return MEM_STATUS_TIMEOUT;
  }
  Data = McRead32 (Context, Port + 4);
  for (UINT8 i = 0; i < 4; i++) {
    if ((Context->Outputs.Channels[Channel].Dimms[0].DeviceWidth == 32) && (i & 1)) {
      Result[i] = Result[i - 1];
      continue;
    }
    for (UINT8 k = 0; k < Lanes; k++) {
      if (Input->DqsByteMap[k] == 2 * i) {
        Lane = k;
      }
    }
    UINT8  Byte = (UINT8)(Data >> (8 * i));
    for (UINT8 b = 0; b < 8; b++) {
      UINT32  Shift = (UINT32)(Input->DqBitMap[8 * Lane + b] - 16 * i) & 31;
      if ((Shift < 8) && (Byte & (1u << b))) {
        Result[i] |= (UINT8)(1u << Shift);
      }
    }
  }
  return MEM_STATUS_SUCCESS;
}

/**
  DDR4 per-device MR6: the VrefDQ value (13 bits) to the devices of DeviceMask only.

  @retval 0 sent; MEM_STATUS_TIMEOUT the port stayed busy for 10,000 ms.
**/
UINT32
SendDdr4PerDeviceMrCommand (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN UINT16               Value,
  IN UINT16               DeviceMask
  )
{
  UINT32  Port = PortOffset (Channel);

  if (McPollClear (Context, Port, BIT31, MEM_POLL_LIMIT_MS) != 0) {
    return MEM_STATUS_TIMEOUT;
  }
  McWrite32 (Context, Port, 0x80080006 | ((UINT32)(Rank & 3) << 16) | ((UINT32)(Value & 0xFF) << 8) |
                            ((UINT32)((Value >> 8) & 0x1F) << 3) | ((UINT32)(~DeviceMask & 0x1FF) << 20));
  if (McPollClear (Context, Port, BIT31, MEM_POLL_LIMIT_MS) != 0) {
    return MEM_STATUS_TIMEOUT;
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
  clips its codes least, and every device's VrefDQ is sent again coded in it.
**/
UINT32
SelectVrefDqRangeStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT8                Lanes    = Outputs->ByteLanes;
  BOOLEAN              AnyMixed = FALSE;
  UINT32               Status   = MEM_STATUS_SUCCESS;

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
    AnyMixed = TRUE;
  }
  if (!AnyMixed) {
    return MEM_STATUS_SUCCESS;
  }
  // Every device's VrefDQ again, now coded in its channel's range.
  Status = SetMarginOffset (Context, MARGIN_WRITE_VREF, 0, 0, 1, 0, 0xF, 0, 0, 0, 0);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if ((Outputs->Channels[Channel].RankPresentMask & (1u << Rank)) == 0) {
        continue;
      }
      for (UINT8 Byte = 0; Byte < Lanes; Byte++) {
        Status = SetMarginOffset (Context, MARGIN_WRITE_VREF, 0, 0, 0, Channel, (UINT8)(1u << Rank), (UINT16)(1u << Byte), 0, 1, 0);
      }
    }
  }
  return Status;
}

/**
  Row 16 (once per boot): devices that all report write-latency set B in MR0 move to it when the
  configuration allows; the new CWL takes the timings and a JEDEC initialisation again.
**/
UINT32
Lpddr3LatencyStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT8                p        = Context->Inputs.Config.TimingProfile & (MEM_PROFILES - 1);
  UINT8                Saved    = Outputs->SavedDimmsVerified;
  UINT8                All      = 0x40;
  UINT32               Status;

  if (Outputs->Lpddr3LatencyDone) {
    return MEM_STATUS_SUCCESS;
  }
  Outputs->SavedDimmsVerified = 0;
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if ((Outputs->Channels[Channel].RankPresentMask & (1u << Rank)) == 0) {
        continue;
      }
      UINT8  Mr0[4];
      Status = ReadLpddr3ModeRegister (Context, Channel, Rank, 0, Mr0);
      if (Status != MEM_STATUS_SUCCESS) {
        return Status;
      }
      All &= Mr0[0] & Mr0[1] & Mr0[2] & Mr0[3];
    }
  }
  Outputs->Lpddr3WriteLatencySetB = ((Context->Inputs.Config.TrainingOptions & BIT6) && All) ? 1 : 0;
  if (Outputs->Lpddr3WriteLatencySetB) {
    UINT32   Rate    = Outputs->DataRate;
    UINT16   Wl      = (Rate < 1334) ? 9 : (Rate <= 1600) ? 10 : (Rate <= 1867) ? 12 : 14;
    BOOLEAN  Changed = FALSE;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      TIMING_PROFILE_RECORD  *Timing = &Outputs->Channels[Channel].Timing[p];
      if (IsChannelPresent (Outputs, Channel) && (Timing->CasWriteLatency != Wl)) {
        Timing->CasWriteLatency = Wl;
        Changed = TRUE;
      }
    }
    if (Changed) {
      ProgramMcTimings (Context);
      Status = RunJedecInit (Context);
      if (Status != MEM_STATUS_SUCCESS) {
        return Status;
      }
    }
  }
  Outputs->Lpddr3LatencyDone  = 1;
  Outputs->SavedDimmsVerified = Saved;
  return MEM_STATUS_SUCCESS;
}

/** Row 53: the mode-register values of every rank into the controller's shadow registers. **/
UINT32
ProgramMrShadowsStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT32               F        = 0x100000;
  UINT32               Period   = (Outputs->ClockPeriodFs == 0) ? 1 : Outputs->ClockPeriodFs;
  BOOLEAN              Ddr4     = Outputs->DdrType == MEM_DDR4;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Record = &Outputs->Channels[Channel];
    UINT32                 c       = 0x400 * Channel;
    if (Outputs->DdrType == MEM_LPDDR3) {
      for (UINT8 Rank = 0; Rank < 2; Rank++) {
        UINT16  Mr[8];                // the records are packed: copies, not pointers
        CopyMem (Mr, Record->Dimms[0].RankModeRegisters[Rank].Mr, sizeof (Mr));
        McWrite32 (Context, GetDataTrainFeedbackAddress (Channel, Rank), Mr[1] | ((UINT32)Mr[2] << 16));
        McWrite32 (Context, GetDataTrainFeedbackAddress (Channel, Rank + 2), Mr[3] | ((UINT32)Mr[7] << 16));
        if (Rank == 0) {
          McWrite32 (Context, 0x43A0 + c + 0x28, ((UINT32)(Mr[7] & 0xFF) << 24) | ((UINT32)(Mr[3] & 0xFF) << 16) |
                                                 ((UINT32)(Mr[2] & 0xFF) << 8) | (Mr[1] & 0xFF));
          F |= 0xF0000;
        }
      }
    } else {
      BOOLEAN  First = TRUE;
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        CONST RANK_MODE_REGISTERS  *Block = &Record->Dimms[Rank / 2].RankModeRegisters[Rank & 1];
        UINT16                     Mr[8];
        CopyMem (Mr, Block->Mr, sizeof (Mr));
        McWrite32 (Context, GetDataTrainFeedbackAddress (Channel, Rank), Mr[0] | ((UINT32)Mr[1] << 16));
        if (Rank & 1) {
          UINT16  Even[8];
          CopyMem (Even, Record->Dimms[Rank / 2].RankModeRegisters[0].Mr, sizeof (Even));
          McWrite32 (Context, GetDataTrainFeedbackAddress (Channel, Rank / 2 + 4), Even[2] | ((UINT32)Mr[2] << 16));
          if (Ddr4) {
            McWrite32 (Context, GetDataTrainFeedbackAddress (Channel, Rank / 2 + 6), Even[5] | ((UINT32)Mr[5] << 16));
          }
        }
        if ((Record->RankPresentMask & (1u << Rank)) == 0) {
          continue;
        }
        if (Ddr4) {
          UINT64  Codes = 0;
          for (UINT8 Byte = 0; Byte < 8; Byte++) {
            Codes |= (UINT64)(Block->VrefDqCode[Byte] & 0x7F) << (8 * Byte);
          }
          // In 32-bit halves: rank 3's register shares its offset with the queue-drain status
          // 0x43D0, which takes 32-bit accesses only.
          McWrite32 (Context, 0x43B8 + c + 8 * Rank, (UINT32)Codes);
          McWrite32 (Context, 0x43BC + c + 8 * Rank, (UINT32)(Codes >> 32));
        }
        if (First) {
          First = FALSE;
          McWrite32 (Context, 0x43A0 + c, ((UINT32)(Mr[1] & 0x3FFF) << 16) | (Mr[0] & 0x3FFF));
          McWrite32 (Context, 0x43A4 + c, ((UINT32)(Mr[3] & 0x3FFF) << 16) | (Mr[2] & 0x3FFF));
          F = (F & ~0xF0u) | 0xF;
          if (Ddr4) {
            McWrite32 (Context, 0x43A8 + c, ((UINT32)(Mr[5] & 0x3FFF) << 16) | (Mr[4] & 0x3FFF));
            McWrite32 (Context, 0x43AC + c, Mr[6] & 0x3FFF);
            F = (F & 0xBFFB00) | 0x40047F | (((150000000 + Period - 1) / Period) << 24);
          }
        }
      }
    }
    if (Context->Inputs.Config.TwoPointMode == 3) {
      McWrite32 (Context, 0x43CC + c, F);
    }
  }
  return MEM_STATUS_SUCCESS;
}

/** Row 59 (warm and S3 boots): reloads the RX rank delays and re-enables the ranks' ODT and CKE. **/
UINT32
EnableRanksStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    UINT32  c       = 0x400 * Channel;
    UINT32  Control = GetDataControl0Address (Channel, MEM_BYTE_LANES);
    UINT32  Value   = McRead32 (Context, Control) | BIT20;
    UINT32  Bits    = 0;
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if ((Outputs->Channels[Channel].RankPresentMask & (1u << Rank)) == 0) {
        continue;
      }
      McWrite32 (Context, Control, (Value & ~(3u << 22)) | ((UINT32)Rank << 22));
      Bits |= ((Outputs->DdrType == MEM_LPDDR3) ? 6u : 2u) << (8 * Rank);
    }
    McWrite32 (Context, 0x4254 + c, McRead32 (Context, 0x4254 + c) | BIT4);
    if (Outputs->DdrType == MEM_LPDDR3) {
      McWrite32 (Context, 0x4224 + c, Bits);
    } else if (Outputs->DdrType == MEM_DDR4) {
      McWrite32 (Context, 0x4228 + c, Bits);
    }
  }
  return MEM_STATUS_SUCCESS;
}
