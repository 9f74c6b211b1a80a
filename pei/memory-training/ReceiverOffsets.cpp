/** @file  Receiver offset training: the DDR-IO's sense amplifiers sample their own idle inputs
           while the byte's read Vref and then the per-bit offset codes are swept; each
           comparator's switching code becomes its offset. No DRAM traffic. **/
#include "MemoryTrainingInternal.h"

#define COMP_CONTROL_REGISTER  0x3A28
// The coarse sweep covers both ends, so it takes 63 steps from -31 to 31. The centre it finds is
// halved before it is stored, which keeps the final ReadVref within -16 to 16.
#define READ_VREF_SWEEP        31
#define SAMPLE_SETTLE_TICKS    24
// All three bits are raised for a sample, but only BIT3 and BIT20 drop at its end. BIT24 stays as
// written until the cached image is put back.
#define SAMPLE_BITS            (BIT3 | BIT20 | BIT24)

// Gates both the DataControl2 setup and the closing restore, so the two loops cover the same
// channels. A mobile CPU includes absent channels; the sweeps themselves still use
// IsChannelPresent.
STATIC BOOLEAN
RestoresEveryChannel (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel
  )
{
  return (Context->Inputs.MobileCpu != 0) || IsChannelPresent (&Context->Outputs, Channel);
}

// Rewrites and loads every present rank's RX words from the shadows (the read Vref among them).
STATIC VOID
RewriteRxRanks (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel
  )
{
  CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (!(Out->RankPresentMask & (1u << Rank))) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      SetRxRankDelays (Context, Channel, Rank, Byte, RANK_FIELD_NONE, 0);
    }
    UpdateRankDelays (Context, Channel, TRUE, Rank, RANK_UPDATE_GIVEN, 0, TRUE, FALSE);
  }
}

// Word packs one 4-bit code per data bit, with bit K's code at bits 4K to 4K+3.
STATIC VOID
WriteAllPerBitVref (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Word
  )
{
  WriteDataRegisterAll (Context, 0xFF, Word);
}

// One sample of every comparator: a pulse of the sampling bits on each present channel.
STATIC VOID
SampleComparators (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN CONST UINT8          *LowestRank
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    UINT32  Image = Context->RegisterCache->Channels[Channel].DataControl0Image;
    // Built from the cached image, which is left unchanged for the restore. Bits 21 to 23 are
    // cleared and the rank goes in at bit 22, so rank 2 sets BIT23 and bit 21 is always 0.
    UINT32  Value = (Image & ~(7u << 21)) | ((UINT32)LowestRank[Channel] << 22) | SAMPLE_BITS;
    McWrite32 (Context, GetDataControl0Address (Channel, MEM_BYTE_LANES), Value);
    McDelay (Context, SAMPLE_SETTLE_TICKS);
    // The settle delay must pass before the pulse ends; callers read the feedback only after this.
    McWrite32 (Context, GetDataControl0Address (Channel, MEM_BYTE_LANES), Value & ~(BIT3 | BIT20));
  }
}

// Bits 0 to 7 report the data comparators and bit 8 a ninth one, whose code lives in DataControl2.
// The coarse sweep masks bit 8 off; the fine sweep uses all nine.
STATIC UINT32
Feedback (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Byte
  )
{
  return McRead32 (Context, GetDataTrainFeedbackAddress (Channel, Byte));
}

// Disable sends MR5 with the RttPark field encoded for 0 and leaves the stored mode register
// alone, so a later call with FALSE restores it simply by sending the stored value.
STATIC VOID
SetDdr4RttPark (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN BOOLEAN              Disable
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (Out->RankPresentMask & (1u << Rank)) {
        // Each DIMM entry holds two ranks: rank 3 is Dimms[1], RankModeRegisters[1].
        UINT16  Mr5 = Out->Dimms[Rank / 2].RankModeRegisters[Rank & 1].Mr[5];
        ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), 5, Disable ? EncodeDdr4RttPark (0, Mr5) : Mr5);
      }
    }
  }
}

/**
  Calibrates the read Vref of every byte and the offset code of every receiver comparator.

  @return the status of the closing DDR-IO reset (0 or MEM_STATUS_TIMEOUT).
**/
UINT32
TrainReceiverOffsets (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS         *Outputs = &Context->Outputs;
  MEMORY_INIT_REGISTER_CACHE  *Cache   = Context->RegisterCache;
  BOOLEAN                     Ddr4     = (Outputs->DdrType == MEM_DDR4);
  BOOLEAN                     Lpddr3   = (Outputs->DdrType == MEM_LPDDR3);
  BOOLEAN                     Mobile   = (Context->Inputs.MobileCpu != 0);
  UINT8                       LowestRank[MEM_CHANNELS] = { 0, 0 };
  INT32                       Best[MEM_CHANNELS][MEM_BYTE_LANES];
  INT32                       FirstVref[MEM_CHANNELS][MEM_BYTE_LANES];
  INT32                       LastVref[MEM_CHANNELS][MEM_BYTE_LANES];
  UINT8                       FirstLow[MEM_CHANNELS][MEM_BYTE_LANES][9];
  UINT8                       LastHigh[MEM_CHANNELS][MEM_BYTE_LANES][9];

  // Codes start at 1, so 0 in either table means that the state was never seen.
  SetMem (FirstLow, sizeof (FirstLow), 0);
  SetMem (LastHigh, sizeof (LastHigh), 0);
  if (Ddr4) {
    SetDdr4RttPark (Context, TRUE);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (IsChannelPresent (Outputs, Channel)) {
        SetMem (Outputs->Channels[Channel].ReadVref, sizeof (Outputs->Channels[Channel].ReadVref), 0);
        RewriteRxRanks (Context, Channel);
      }
    }
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    UINT8  Mask = Outputs->Channels[Channel].RankPresentMask;
    // Counting down lets the lowest present rank be assigned last: mask 0b1100 stores 3, then 2.
    // Rank runs one above the real index so that the unsigned counter can stop at 0 without
    // wrapping.
    for (UINT8 Rank = MEM_RANKS; Rank > 0; Rank--) {
      if (Mask & (1u << (Rank - 1))) {
        LowestRank[Channel] = Rank - 1;
      }
    }
    for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
      // Scores lie between -8 and 8, so the first Vref always beats this and sets both ends of the
      // range.
      Best[Channel][Byte]      = -0x7FFF;
      FirstVref[Channel][Byte] = LastVref[Channel][Byte] = 0;
    }
    if (!RestoresEveryChannel (Context, Channel)) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      UINT32  Image = Cache->Channels[Channel].DataControl2Image[Byte];
      // Changes the register only; the cached image keeps the original bits for the restore.
      McWrite32 (Context, GetDataControl2Address (Channel, Byte), (Image & ~(BIT21 | BIT22 | BIT25)) | BIT5 | BIT6);
    }
  }
  if (Ddr4 || Mobile) {
    McWrite32 (Context, COMP_CONTROL_REGISTER, Cache->CompControlImage & ~0x3u);
    // A mobile CPU samples with twice the configured ohm target; the plain target is set again at
    // the end.
    SetCompTargetFromOhms (Context, 0, (UINT16)(Context->Inputs.CompTargets[0] * (Mobile ? 2 : 1)));
  }

  // Coarse: the read Vref at which most data comparators switch between codes 1 and 15.
  for (INT32 Vref = -READ_VREF_SWEEP; Vref <= READ_VREF_SWEEP; Vref++) {
    SetMarginOffset (Context, MARGIN_READ_VREF, Vref, 0, TRUE, 0, 0, 0, FALSE, FALSE, RANK_UPDATE_GIVEN);
    UINT32  High15[MEM_CHANNELS][MEM_BYTE_LANES];
    // Code 15 is counted and saved before code 1 is loaded, because both samples are read from the
    // same feedback register.
    WriteAllPerBitVref (Context, 0xFFFFFFFF);
    SampleComparators (Context, LowestRank);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        High15[Channel][Byte] = IsChannelPresent (Outputs, Channel) ? CountSetBits (Feedback (Context, Channel, Byte) & 0xFF) : 0;
      }
    }
    WriteAllPerBitVref (Context, 0x11111111);
    SampleComparators (Context, LowestRank);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!IsChannelPresent (Outputs, Channel)) {
        continue;
      }
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        // Seven comparators high at code 1 and one still high at code 15 score 6. The maximum of 8
        // means that all eight switch somewhere between the two codes.
        INT32  Score = (INT32)CountSetBits (Feedback (Context, Channel, Byte) & 0xFF) - (INT32)High15[Channel][Byte];
        if (Score > Best[Channel][Byte]) {
          Best[Channel][Byte]      = Score;
          FirstVref[Channel][Byte] = LastVref[Channel][Byte] = Vref;
          Outputs->Channels[Channel].ReadVref[Byte] = (INT8)Vref;
        } else if (Score == Best[Channel][Byte]) {
          // A tie moves the end of the range even if lower scores lie between: best scores at -4
          // to 6 and again at 10 give a range of -4 to 10.
          LastVref[Channel][Byte] = Vref;
        }
      }
    }
  }
  // Takes the sweep's margin back to 0, so the result is carried by ReadVref alone.
  SetMarginOffset (Context, MARGIN_READ_VREF, 0, 0, TRUE, 0, 0, 0, FALSE, FALSE, RANK_UPDATE_GIVEN);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      // Midpoint of the best range. A range of 3 to 10 gives 6, stored as 3; a range of -8 to 3
      // gives -3, stored as -2.
      INT32  M = FirstVref[Channel][Byte] + (LastVref[Channel][Byte] - FirstVref[Channel][Byte]) / 2;
      // The RX field has half the resolution of the sweep: halved, rounded away from zero.
      Outputs->Channels[Channel].ReadVref[Byte] = (INT8)((M >= 0) ? (M + 1) / 2 : (M - 1) / 2);
    }
    // The new Vref must be loaded before the fine sweep, since the offset codes are measured
    // against it.
    RewriteRxRanks (Context, Channel);
  }

  // Fine: each comparator's offset code at that Vref.
  for (UINT8 Code = 1; Code <= 15; Code++) {
    // The multiplication copies the code into all eight nibbles, so 10 gives 0xAAAAAAAA; 15 is the
    // largest code that does not carry.
    WriteAllPerBitVref (Context, 0x11111111u * Code);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!IsChannelPresent (Outputs, Channel)) {
        continue;
      }
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        UINT32  Image = Cache->Channels[Channel].DataControl2Image[Byte];
        // The ninth comparator gets the same code as the data bits, in bits 9 to 12. Bits 7 and 8
        // are held at 0 during the sweep only.
        McWrite32 (Context, GetDataControl2Address (Channel, Byte),
                   (Image & ~(0x3Fu << 7) & ~(BIT21 | BIT22 | BIT25)) | ((UINT32)Code << 9) | BIT5 | BIT6);
        if (Lpddr3) {
          McWrite32 (Context, GetDataControl1Address (Channel, Byte), Cache->Channels[Channel].DataControl1Image[Byte] & ~(7u << 28));
        }
      }
    }
    SampleComparators (Context, LowestRank);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!IsChannelPresent (Outputs, Channel)) {
        continue;
      }
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        UINT32  Bits = Feedback (Context, Channel, Byte);
        for (UINT8 K = 0; K < 9; K++) {
          // Keeps the highest code that read high and the lowest that read low. With noise the two
          // may overlap, for example first low at 6 and last high at 9, which averages to 7.
          if (Bits & (1u << K)) {
            LastHigh[Channel][Byte][K] = Code;
          } else if (FirstLow[Channel][Byte][K] == 0) {
            FirstLow[Channel][Byte][K] = Code;
          }
        }
      }
    }
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      UINT32  Word = 0;
      for (UINT8 K = 0; K < 9; K++) {
        UINT32  Code = (FirstLow[Channel][Byte][K] + LastHigh[Channel][Byte][K]) / 2;
        // A comparator that never read low takes 15, and one that never read high takes 0. Both
        // cannot apply at once, because every code records one state or the other.
        Code = (FirstLow[Channel][Byte][K] == 0) ? 15 : Code;
        Code = (LastHigh[Channel][Byte][K] == 0) ? 0 : Code;
        if (K < 8) {
          Word |= Code << (4 * K);
          // The comparators were sampled once per byte, so every rank gets the same code, present
          // or not.
          for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
            Out->ReadBitVref[Rank][Byte][3 * K + 1] = (UINT8)Code;
          }
          continue;
        }
        // For LPDDR3 a code of 5 becomes 13, while 10 is capped at 15. The cap keeps the value
        // inside its four bits.
        Code += Lpddr3 ? 8 : 0;
        Code  = (Code > 15) ? 15 : Code;
        UINT32  Image = Cache->Channels[Channel].DataControl2Image[Byte];
        // Only the cache is updated here; the restore loop below writes it to the register, so it
        // has to run after this.
        Cache->Channels[Channel].DataControl2Image[Byte] = (Image & ~(0xFu << 9)) | (Code << 9);
      }
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        WriteDataRegisterByte (Context, Channel, Rank, Byte, Word);
      }
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (Out->RankPresentMask & (1u << Rank)) {
        UpdateRankDelays (Context, Channel, TRUE, Rank, RANK_UPDATE_GIVEN, 0, TRUE, FALSE);
      }
    }
  }

  // Restore what the sampling changed.
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!RestoresEveryChannel (Context, Channel)) {
      continue;
    }
    McWrite32 (Context, GetDataControl0Address (Channel, MEM_BYTE_LANES), Cache->Channels[Channel].DataControl0Image);
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      McWrite32 (Context, GetDataControl2Address (Channel, Byte), Cache->Channels[Channel].DataControl2Image[Byte]);
      if (Lpddr3) {
        McWrite32 (Context, GetDataControl1Address (Channel, Byte), Cache->Channels[Channel].DataControl1Image[Byte]);
      }
    }
    if (Mobile) {
      // The measured Vref has served its purpose once the per-bit codes are found; a mobile CPU
      // keeps the codes and returns ReadVref to 0.
      SetMem (Outputs->Channels[Channel].ReadVref, sizeof (Outputs->Channels[Channel].ReadVref), 0);
      RewriteRxRanks (Context, Channel);
    }
  }
  if (Ddr4 || Mobile) {
    McWrite32 (Context, COMP_CONTROL_REGISTER, Cache->CompControlImage);
    SetCompTargetFromOhms (Context, 0, Context->Inputs.CompTargets[0]);
  }
  if (Ddr4) {
    SetDdr4RttPark (Context, FALSE);
    InitReadVref (Context, TRUE);
  }
  // This is the only status reported: a comparator that never switched has its limit code and
  // raises no error.
  return ResetDdrIo (Context);
}
