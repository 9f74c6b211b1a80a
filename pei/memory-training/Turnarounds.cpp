/** @file  Turnaround reduction: the engine that tightens one timing field while traffic tests
           keep their margins (also used for the round-trip latency), its clock and command
           skews, the per-byte receive-timing helpers, the policy overrides and the copy of the
           final turnarounds into the channel records, and the step that runs them. **/
#include "MemoryTrainingInternal.h"
#include "MemoryTimings.h"

#define TRAINING_OPTION_TIED_CLOCKS  BIT9
#define ENGINE_SEQUENCE              0x48A8
#define ENGINE_WRAP                  0x48E8
#define ENGINE_RANK_LIST             0x4930
#define ENGINE_CHANNEL_ENABLE        BIT11
#define MC_ADDRESS_MAP               0x4980
#define MC_TURNAROUND_CONTROL        0x403C
#define LPDDR3_CKE_CONTROL           0x4190
#define RANK_CLOCK_DELAYS            0x180C
#define EYE_FLOOR                    20
#define EYE_REFERENCE_START          1280
#define REDUCE_MAX_OFFSETS           2
#define REDUCE_MAX_PARAMS            6

// Which channels take part in a field's reduction.
#define NEEDS_TWO_RANKS   1
#define NEEDS_TWO_DIMMS   2
#define NEEDS_EITHER      3
#define EVERY_CHANNEL     4
#define NEVER_REDUCED     5

// Channel sets of a measurement: their rank lists and what the offsets skew.
#define SET_SAME_RANK  0
#define SET_DIFF_RANK  1
#define SET_DIFF_DIMM  2

typedef struct {
  UINT8  Needs;
  UINT8  Kind;    // TEST_KIND of the measurement
  UINT8  Type;    // test type of SetupPatternTest
} TIMING_FIELD_TRAITS;

// The read-to-read and write-to-write fields (0-3) and the two fields no step sweeps (8, 9)
// have no named test type: a write pass and a read pass exercise both directions.
STATIC CONST TIMING_FIELD_TRAITS  mFieldTraits[18] = {
  { NEEDS_TWO_RANKS, 3, 0 },  { NEEDS_TWO_DIMMS, 3, 0 },  { NEEDS_TWO_RANKS, 3, 0 },  { NEEDS_TWO_DIMMS, 3, 0 },
  { NEEDS_TWO_RANKS, 5, 3 },  { NEEDS_TWO_DIMMS, 5, 3 },  { NEEDS_TWO_RANKS, 8, 4 },  { NEEDS_TWO_DIMMS, 8, 4 },
  { NEEDS_EITHER, 0, 0 },     { NEEDS_EITHER, 0, 0 },     { EVERY_CHANNEL, 11, 5 },   { EVERY_CHANNEL, 11, 5 },
  { EVERY_CHANNEL, 14, 0 },   { NEVER_REDUCED, 0, 0 },    { EVERY_CHANNEL, 9, 4 },    { EVERY_CHANNEL, 10, 4 },
  { EVERY_CHANNEL, 6, 3 },    { EVERY_CHANNEL, 7, 3 },
};

typedef struct {
  UINT8  Ranks;
  UINT8  DiffRank[8];
  UINT8  DiffRankCount;
  UINT8  DiffDimm[8];
  UINT8  DiffDimmCount;
} RANK_LIST_ROW;

// Rank orders that put every pair of ranks back to back (0: the set needs ranks on both DIMMs).
STATIC CONST RANK_LIST_ROW  mRankLists[] = {
  { 0xF, { 1, 0, 1, 0, 2, 3, 2, 3 }, 8, { 0, 2, 1, 3, 0, 3, 1, 2 }, 8 },
  { 0x7, { 0, 1, 0, 1, 0, 1, 0, 2 }, 8, { 0, 2, 1, 2 }, 4 },
  { 0xD, { 0, 2, 3, 2, 3, 2, 3, 2 }, 8, { 0, 2, 0, 3 }, 4 },
  { 0x5, { 0, 2 }, 2, { 0, 2 }, 2 },
  { 0x3, { 0, 1 }, 2, { 0 }, 0 },
  { 0xC, { 3, 2 }, 2, { 0 }, 0 },
};

STATIC BOOLEAN
HasTwoDimms (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel
  )
{
  return (BOOLEAN)(Context->Outputs.Channels[Channel].DimmCount >= 2);
}

STATIC BOOLEAN
HasTwoRankDimm (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel
  )
{
  UINT8  Ranks = Context->Outputs.Channels[Channel].RankPresentMask;
  return (BOOLEAN)(((Ranks & 0x3) == 0x3) || ((Ranks & 0xC) == 0xC));
}

/**
  Programs a channel's rank list: the ranks of RankMask present on it, in the order of the set.
**/
STATIC VOID
ProgramRankList (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Set,
  IN UINT8                RankMask
  )
{
  UINT8   Ranks = RankMask & Context->Outputs.Channels[Channel].RankPresentMask & 0xF;
  UINT8   Order[8];
  UINT8   Count = 0;
  UINT32  List  = 0;
  UINT8   Index;

  for (Index = 0; (Set != SET_SAME_RANK) && (Index < ARRAY_SIZE (mRankLists)); Index++) {
    CONST RANK_LIST_ROW  *Row = &mRankLists[Index];
    if (Row->Ranks != Ranks) {
      continue;
    }
    Count = (Set == SET_DIFF_RANK) ? Row->DiffRankCount : Row->DiffDimmCount;
    CopyMem (Order, (Set == SET_DIFF_RANK) ? Row->DiffRank : Row->DiffDimm, Count);
    break;
  }
  if (Count == 0) {
    for (Index = 0; Index < MEM_RANKS; Index++) {
      if (Ranks & (1u << Index)) {
        Order[Count++] = Index;
      }
    }
  }
  for (Index = 0; Index < Count; Index++) {
    List |= (UINT32)Order[Index] << (4 * Index);
  }
  McWrite32 (Context, ENGINE_RANK_LIST + 4u * Channel, List);
  if (Count != 0) {
    UINT64  Wrap = McRead64 (Context, ENGINE_WRAP + 8u * Channel);
    McWrite64 (Context, ENGINE_WRAP + 8u * Channel, (Wrap & ~(7ull << 56)) | (UINT64)(Count - 1) << 56);
  }
}

// Bit 11 of the sequence register: the engine runs the channel.
STATIC VOID
EnableEngineChannels (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    UINT64  Sequence = McRead64 (Context, ENGINE_SEQUENCE + 8u * Channel);
    UINT64  Wanted   = (ChannelMask & (1u << Channel)) ? (Sequence | ENGINE_CHANNEL_ENABLE) : (Sequence & ~(UINT64)ENGINE_CHANNEL_ENABLE);
    if (Wanted != Sequence) {
      McWrite64 (Context, ENGINE_SEQUENCE + 8u * Channel, Wanted);
    }
  }
}

STATIC VOID
RewriteClocks (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                RankMask,
  IN INT8                 Offset
  )
{
  UINT8  Ranks = RankMask & Context->Outputs.Channels[Channel].RankPresentMask;
  if (Ranks != 0) {
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, Ranks, 0x3, Offset, 0);
  }
}

/**
  Rewrites the clocks of the selected present ranks with an offset from their shadows (0 undoes
  a skew), then re-initialises the DRAM.

  @return the status of RunJedecInit.
**/
UINT32
RecoverAfterTimingFailure (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN UINT8                RankMask,
  IN INT8                 ClockOffset
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if ((ChannelMask & (1u << Channel)) && IsChannelPresent (&Context->Outputs, Channel)) {
      RewriteClocks (Context, Channel, RankMask, ClockOffset);
    }
  }
  return RunJedecInit (Context);
}

/**
  Moves the whole command side of the selected ranks (clock, control and the three command
  groups) by each channel's offset from the shadows, which keep their values.

  @return the status of RunJedecInit (0 on LPDDR3).
**/
UINT32
ShiftRankCommandGroups (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                RankMask,
  IN CONST INT8           *Offset
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              Lpddr3   = (BOOLEAN)(Outputs->DdrType == MEM_LPDDR3);

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    CHANNEL_OUTPUT_RECORD  *Out   = &Outputs->Channels[Channel];
    UINT8                  Ranks  = RankMask & Out->RankPresentMask & 0xF;
    UINT8                  First  = 0;
    UINT32                 Cke    = LPDDR3_CKE_CONTROL + MC_CHANNEL_STRIDE * Channel;
    INT32                  Delta  = Offset[Channel];

    if (!IsChannelPresent (Outputs, Channel) || (Ranks == 0)) {
      continue;
    }
    while ((Ranks & (1u << First)) == 0) {
      First++;
    }
    if (Lpddr3) {
      McWrite32 (Context, Cke, 15);
    }
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, Ranks, 0x3, Delta, 0);
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CONTROL, Ranks, 0x3, Out->ControlDelay[First] + Delta, 0);
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, Ranks, Lpddr3 ? 0x1 : 0x3, (INT32)(Out->CmdDelay1A08[0] & 0x7F) + Delta, 0);
    if (Lpddr3) {
      SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, Ranks, 0x2, (INT32)(Out->CmdDelay1A08[1] & 0x7F) + Delta, 0);
    }
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_1, Ranks, 0x3, (INT32)(Out->CmdDelay1408[0] & 0x7F) + Delta, 0);
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_3, Ranks, 0x3, (INT32)(Out->CmdDelay1208[0] & 0x7F) + Delta, 0);
    if (Lpddr3) {
      // The CKE ranks come from the byte that follows the rank mask in the channel record.
      McWrite32 (Context, Cke, (UINT32)(&Out->RankPresentMask)[1] << 16 | 15);
    }
  }
  return Lpddr3 ? 0 : RunJedecInit (Context);
}

// The command side's delays of the ranks: what a shift must keep within 0..127.
STATIC VOID
CommandDelayRange (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                Channel,
  IN  UINT8                Ranks,
  OUT INT32                *Minimum,
  OUT INT32                *Maximum
  )
{
  CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
  INT32                  Values[3] = { (INT32)(Out->CmdDelay1208[0] & 0x7F), (INT32)(Out->CmdDelay1A08[0] & 0x7F),
                                       (INT32)(Out->CmdDelay1408[0] & 0x7F) };
  *Minimum = 127;
  *Maximum = 0;
  for (UINT8 Index = 0; Index < 3; Index++) {
    *Minimum = MIN (*Minimum, Values[Index]);
    *Maximum = MAX (*Maximum, Values[Index]);
  }
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (Ranks & (1u << Rank)) {
      *Minimum = MIN (*Minimum, MIN ((INT32)Out->ClockDelay[Rank], (INT32)Out->ControlDelay[Rank]));
      *Maximum = MAX (*Maximum, MAX ((INT32)Out->ClockDelay[Rank], (INT32)Out->ControlDelay[Rank]));
    }
  }
}

/**
  Skews the clocks of two rank groups against each other, the first by +Skew and the second by
  -Skew, in one write (each clock-group write composes the others from their shadows); the
  ranks' data delays follow. Shadows keep their values. LPDDR3 clocks follow bytes, not ranks:
  there the skew is not applied.
**/
STATIC VOID
SkewRankClocks (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                GroupA,
  IN UINT8                GroupB,
  IN INT8                 Skew
  )
{
  CHANNEL_OUTPUT_RECORD  *Out   = &Context->Outputs.Channels[Channel];
  UINT32                 Word   = 0;

  if (Context->Outputs.DdrType == MEM_LPDDR3) {
    return;
  }
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    INT32  Offset = (GroupA & (1u << Rank)) ? Skew : (GroupB & (1u << Rank)) ? -Skew : 0;
    if ((Out->RankPresentMask & (1u << Rank)) == 0) {
      Offset = 0;
    } else if (Offset != 0) {
      ShiftRankDataDelays (Context, Channel, Rank, MARGIN_ALL_BYTES, (INT8)Offset, 0);
    }
    Word |= ((UINT32)(Out->ClockDelay[Rank] + Offset) & 0x7F) << (7 * Rank);
  }
  McWrite32 (Context, RANK_CLOCK_DELAYS + 0x100u * Channel, Word);
}

/**
  What one set's skew of the two rank groups may be: a shift up stays within 511 - the group's
  largest data delay, a shift down within its smallest, over the set's channels.
**/
STATIC INT8
LimitGroupSkew (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN UINT8                GroupA,
  IN UINT8                GroupB,
  IN INT8                 Offset
  )
{
  INT32  Skew = Offset;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    UINT16  MinA, MaxA, MinB, MaxB;
    if ((ChannelMask & (1u << Channel)) == 0) {
      continue;
    }
    GetRankDataDelayRange (Context, Channel, GroupA, &MinA, &MaxA);
    GetRankDataDelayRange (Context, Channel, GroupB, &MinB, &MaxB);
    if (Skew > 0) {
      Skew = MIN (Skew, MIN (511 - (INT32)MaxA, (INT32)MinB));
    } else {
      Skew = MAX (Skew, MAX (-(INT32)MinA, (INT32)MaxB - 511));
    }
  }
  return (INT8)ClampValue (Skew, -128, 127);
}

typedef struct {
  UINT8   Field;
  CONST MARGIN_PARAM *Margins;
  UINT8   MarginCount;
  CONST INT8 *Offsets;
  UINT8   OffsetCount;
  UINT8   ResultRank;
  UINT8   RankMask;
  UINT8   SetChannels[3];                 // by SET_*
  MARGIN_RESULTS *Results;
  // Per set, offset, margin, channel and byte: the reference eye.
  UINT16  Reference[3][REDUCE_MAX_OFFSETS][REDUCE_MAX_PARAMS][MEM_CHANNELS][MEM_BYTE_LANES];
} REDUCE_STATE;

/**
  Measures every set's margins at the value now written. At the reference point the eyes become
  the references; otherwise Failed marks each byte whose eye fell below 90 % of its reference.

  @retval 0  measured.
  @retval 1  a reference eye is only the floor.
  @return    a margin search's status.
**/
STATIC UINT32
MeasureAtValue (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN OUT REDUCE_STATE         *State,
  IN     BOOLEAN              IsReference,
  IN     UINT8                SkipChannels,
  OUT    BOOLEAN              Failed[MEM_CHANNELS][MEM_BYTE_LANES]
  )
{
  STATIC CONST UINT8  LaneMap[9] = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
  MEMORY_INIT_OUTPUTS *Outputs   = &Context->Outputs;
  BOOLEAN             Ddr4       = (BOOLEAN)(Outputs->DdrType == MEM_DDR4);
  BOOLEAN             Tied       = (BOOLEAN)((Context->Inputs.Config.TrainingOptions & TRAINING_OPTION_TIED_CLOCKS) != 0);
  UINT8               Bytes      = TrainingByteLanes (Context);
  UINT32              Status     = 0;

  ZeroMem (Failed, sizeof (BOOLEAN) * MEM_CHANNELS * MEM_BYTE_LANES);
  for (UINT8 Set = 0; Set < 3; Set++) {
    UINT8  Channels = State->SetChannels[Set] & ~SkipChannels;
    if (Channels == 0) {
      continue;
    }
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Channels & (1u << Channel)) {
        ProgramRankList (Context, Channel, Set, State->RankMask);
      }
    }
    EnableEngineChannels (Context, Channels);

    for (UINT8 O = 0; O < State->OffsetCount; O++) {
      INT8     Skew  = 0;
      INT8     Shift[MEM_CHANNELS] = { 0, 0 };
      BOOLEAN  Moved = FALSE;
      UINT8    GroupA = (Set == SET_DIFF_DIMM) ? 0x3 : 0x5;
      UINT8    GroupB = (Set == SET_DIFF_DIMM) ? 0xC : 0xA;

      if (State->Offsets[O] != 0) {
        if (Set == SET_SAME_RANK) {
          for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
            UINT16  DataMin, DataMax;
            INT32   CmdMin, CmdMax;
            INT32   Delta = State->Offsets[O];
            UINT8   Ranks = State->RankMask & Outputs->Channels[Channel].RankPresentMask;
            if (!(Channels & (1u << Channel)) || (Ranks == 0)) {
              continue;
            }
            GetRankDataDelayRange (Context, Channel, Ranks, &DataMin, &DataMax);
            CommandDelayRange (Context, Channel, Ranks, &CmdMin, &CmdMax);
            Delta = (Delta > 0) ? MIN (Delta, MIN (511 - (INT32)DataMax, 127 - CmdMax)) : MAX (Delta, MAX (-(INT32)DataMin, -CmdMin));
            Shift[Channel] = (INT8)Delta;
            Moved |= (BOOLEAN)(Delta != 0);
          }
          if (Moved) {
            ShiftRankCommandGroups (Context, State->RankMask, Shift);
          }
        } else if (!((Set == SET_DIFF_RANK) && Tied)) {
          Skew = LimitGroupSkew (Context, Channels, GroupA & State->RankMask, GroupB & State->RankMask, State->Offsets[O]);
          if (Skew != 0) {
            for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
              if (Channels & (1u << Channel)) {
                SkewRankClocks (Context, Channel, GroupA & State->RankMask, GroupB & State->RankMask, Skew);
              }
            }
            RunJedecInit (Context);
            Moved = TRUE;
          }
        }
      }

      for (UINT8 M = 0; (M < State->MarginCount) && (Status == 0); M++) {
        MARGIN_PARAM  Param    = State->Margins[M];
        BOOLEAN       DramVref = Ddr4 && ((Param == MARGIN_WRITE_VREF) || (Param == MARGIN_WRITE_DIAGONALS) ||
                                          (Param == MARGIN_WRITE_VREF_AND_DIAGONALS));
        BOOLEAN       Voltage  = (Param == MARGIN_READ_VREF) || (Param == MARGIN_WRITE_VREF) || (Param == MARGIN_COMMAND_VREF) ||
                                 (Param == MARGIN_READ_DIAGONALS) || (Param == MARGIN_WRITE_DIAGONALS) ||
                                 (Param == MARGIN_READ_VREF_AND_DIAGONALS) || (Param == MARGIN_WRITE_VREF_AND_DIAGONALS);
        UINT8         Limit    = DramVref ? 36 : Voltage ? 63 : 31;
        UINT8         Slot     = GetMarginResultSlot (Param);
        UINT8         RankArg  = State->ResultRank;
        UINT8         Headroom = 0xFF;
        UINT8         ReadRank = (State->ResultRank >= MEM_RANKS) ? 0 : State->ResultRank;
        BOOLEAN       AnyFail  = FALSE;

        if (DramVref) {
          RankArg = Headroom = Outputs->TrainRankMask & State->RankMask;
          for (ReadRank = 0; (ReadRank < MEM_RANKS - 1) && !(RankArg & (1u << ReadRank)); ReadRank++) {
          }
        }
        Status = SearchByteMargins (Context, State->Results, Channels, RankArg, Headroom, Param, 0, LaneMap, FALSE, Limit, 0, NULL);
        if (Status != 0) {
          break;
        }
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          if (!(Channels & (1u << Channel))) {
            continue;
          }
          for (UINT8 Byte = 0; Byte < Bytes; Byte++) {
            INT32   Low  = (INT32)GetMarginResult (State->Results, Slot, ReadRank, Channel, Byte, 0);
            INT32   High = (INT32)GetMarginResult (State->Results, Slot, ReadRank, Channel, Byte, 1);
            INT32   Eye  = MAX (Low + High - ((High > Low) ? High - Low : Low - High) / 2, EYE_FLOOR);
            UINT16  *Ref = &State->Reference[Set][O][M][Channel][Byte];
            if (IsReference) {
              if (Eye == EYE_FLOOR) {
                Status = 1;
              }
              *Ref = (UINT16)MIN ((INT32)*Ref, Eye);
            } else if (Eye < (INT32)*Ref * 90 / 100) {
              Failed[Channel][Byte] = TRUE;
              AnyFail               = TRUE;
            }
          }
        }
        if (!AnyFail && (Status == 0)) {
          ScaleCompositeMargins (Context, State->Results, Param, ReadRank);
        }
      }

      if (Moved) {
        if (Set == SET_SAME_RANK) {
          Shift[0] = Shift[1] = 0;
          ShiftRankCommandGroups (Context, State->RankMask, Shift);
        } else {
          RecoverAfterTimingFailure (Context, Channels, State->RankMask, 0);
        }
      }
      if (Status != 0) {
        return Status;
      }
    }
  }
  return 0;
}

// The value a channel's register field holds in its cached image.
STATIC INT8
CachedFieldValue (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN TIMING_FIELD         Field
  )
{
  CHANNEL_REGISTER_CACHE  *Cache = &Context->RegisterCache->Channels[Channel];
  UINT32                  Word;
  UINT32                  Shift = (Field & 1) ? 24 : 16;

  switch (Field) {
    case TIMING_RDRD_DIFF_RANK: case TIMING_RDRD_DIFF_DIMM: Word = Cache->TurnaroundRdRd; break;
    case TIMING_WRWR_DIFF_RANK: case TIMING_WRWR_DIFF_DIMM: Word = Cache->TurnaroundWrWr; break;
    case TIMING_RDWR_DIFF_RANK: case TIMING_RDWR_DIFF_DIMM: Word = Cache->TurnaroundRdWr; break;
    case TIMING_WRRD_DIFF_RANK: case TIMING_WRRD_DIFF_DIMM: Word = Cache->TurnaroundWrRd; break;
    case TIMING_MISC_FIELD_LOW:   return (INT8)((Cache->Timing4070 & 7) + 2);
    case TIMING_MISC_FIELD_HIGH:  return (INT8)(((Cache->Timing4070 >> 8) & 7) + 2);
    case TIMING_WRRD_SAME_RANK:   return (INT8)(Cache->TurnaroundWrRd & 0x7F);
    case TIMING_WRRD_SAME_RANK_SHORT: return (INT8)((Cache->TurnaroundWrRd >> 8) & 0x3F);
    case TIMING_RDWR_SAME_RANK:   return (INT8)(Cache->TurnaroundRdWr & 0x3F);
    case TIMING_RDWR_SAME_RANK_SHORT: return (INT8)((Cache->TurnaroundRdWr >> 8) & 0x3F);
    default: return 0;
  }
  return (INT8)((Word >> Shift) & 0x3F);
}

STATIC VOID
WriteField (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN TIMING_FIELD         Field,
  IN INT8                 Value,
  IN UINT8                Keep,
  IN UINT8                RankMask
  )
{
  if ((Field == TIMING_BYTE_RX_FIFO_OFFSET) || (Field == TIMING_BYTE_RX_ENABLE_EXTENSION)) {
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      SetTimingField (Context, Channel, Byte, Field, Value, Keep, RankMask);
    }
  } else {
    SetTimingField (Context, Channel, 0, Field, Value, Keep, RankMask);
  }
}

// Sets the engine and the address map up for the field's traffic; returns the channels whose
// address map was changed (their old maps in Saved).
STATIC UINT8
SetupFieldTest (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  TIMING_FIELD         Field,
  IN  UINT8                Channels,
  IN  UINT8                LoopExponent,
  OUT UINT64               *Saved
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  TEST_CONTROL_SETUP   Control  = { 4, 0, 7, 0 };
  BOOLEAN              RdWr     = (Field == TIMING_RDWR_DIFF_RANK) || (Field == TIMING_RDWR_DIFF_DIMM) ||
                                  (Field == TIMING_RDWR_SAME_RANK) || (Field == TIMING_RDWR_SAME_RANK_SHORT);
  UINT32               Lines    = (Field == TIMING_ROUND_TRIP) ? 4 : RdWr ? 512 : 128;
  INT32                Loop     = (INT32)LoopExponent - (INT32)(HighestSetBit (Lines - 1) + 1);
  UINT8                Remapped = 0;

  if (Outputs->DdrType == MEM_DDR4) {
    BOOLEAN  Wide  = (Field == TIMING_ROUND_TRIP) || (Field == TIMING_WRRD_SAME_RANK_SHORT) || (Field == TIMING_RDWR_SAME_RANK_SHORT) ||
                     (Field == TIMING_BYTE_RX_FIFO_OFFSET) || (Field == TIMING_BYTE_RX_ENABLE_EXTENSION);
    BOOLEAN  Group = (Field == TIMING_WRRD_SAME_RANK) || (Field == TIMING_RDWR_SAME_RANK);
    for (UINT8 Channel = 0; (Wide || Group) && (Channel < MEM_CHANNELS); Channel++) {
      CHANNEL_OUTPUT_RECORD  *Out      = &Outputs->Channels[Channel];
      UINT32                 Smallest  = 0xFFFFFFFF;
      UINT64                 Map;
      if (!(Channels & (1u << Channel))) {
        continue;
      }
      for (UINT8 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
        UINT32  Product = (UINT32)Out->Dimms[Dimm].DeviceWidth * Out->Dimms[Dimm].RankCount;
        if ((Out->Dimms[Dimm].RankCount != 0) && (Product < Smallest)) {
          Smallest = Product;
        }
      }
      if (Group) {
        Map = 0x332ull << 32 | 0x21103210u;
      } else {
        Map = (Smallest == 16) ? (0xCC8ull << 32 | 0x8440C840u) : (0x440ull << 32 | 0x04404040u);
      }
      Saved[Channel] = McRead64 (Context, MC_ADDRESS_MAP + 8u * Channel);
      McWrite64 (Context, MC_ADDRESS_MAP + 8u * Channel, Map);
      Remapped |= (UINT8)(1u << Channel);
    }
  }
  Outputs->TestKind = mFieldTraits[Field].Kind;
  SetupPatternTest (Channels, Context, mFieldTraits[Field].Type, Lines, LoopExponent, &mDataTestAddress, 0, &Control, 0, 0, 0);
  // A u8 holds the loop count: at most 2^7.
  Outputs->TestLoop = (UINT8)((Loop <= 0) ? 1 : (1u << MIN (Loop, 7)));
  return Remapped;
}

/**
  Tightens one timing field on the channels it concerns: from the relaxed end towards the tight
  one, each value is kept while every byte's eye in every measurement stays at 90 % of its
  reference or more. The round trip instead searches upwards for the first passing value.

  @retval 0  the kept values are written with their shadows.
  @retval 1  no channel takes part, the range is empty, or a reference eye is only the floor.
  @retval 2  more offsets or margins than one call measures.
  @return    a margin search's status.
**/
UINT32
ReduceTimingField (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN     TIMING_FIELD         Field,
  IN     MARGIN_PARAM         *Margins,
  IN     UINT8                MarginCount,
  IN     INT8                 Low,
  IN     INT8                 High,
  IN     UINT8                LoopExponent,
  IN OUT MARGIN_RESULTS       *Results,
  IN     INT8                 *Offsets,
  IN     UINT8                OffsetCount,
  IN     UINT8                ResultRank,
  IN     UINT8                RankMask,
  IN     UINT8                GuardFlag
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  REDUCE_STATE         StateBuffer;
  REDUCE_STATE         *State   = &StateBuffer;
  BOOLEAN              Failed[MEM_CHANNELS][MEM_BYTE_LANES];
  BOOLEAN              Done[MEM_CHANNELS][MEM_BYTE_LANES];
  INT8                 Kept[MEM_CHANNELS][MEM_BYTE_LANES];
  UINT64               SavedMaps[MEM_CHANNELS] = { 0, 0 };
  UINT8                Channels = 0;
  UINT8                Bytes    = TrainingByteLanes (Context);
  UINT8                Remapped;
  UINT8                SavedKind;
  UINT32               Status   = 0;
  INT32                Step;
  INT32                Guard    = GuardFlag ? 1 : 0;
  BOOLEAN              PerByte;

  if ((Field > TIMING_RDWR_SAME_RANK_SHORT) || (mFieldTraits[Field].Needs == NEVER_REDUCED) || (High <= Low)) {
    return MEM_STATUS_FAILURE;
  }
  if ((OffsetCount == 0) || (OffsetCount > REDUCE_MAX_OFFSETS) || (MarginCount == 0) || (MarginCount > REDUCE_MAX_PARAMS)) {
    return MEM_STATUS_INVALID_PARAMETER;
  }
  ZeroMem (State, sizeof (*State));
  State->Field = Field; State->Margins = Margins; State->MarginCount = MarginCount; State->Offsets = Offsets;
  State->OffsetCount = OffsetCount; State->ResultRank = ResultRank; State->RankMask = RankMask; State->Results = Results;
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    BOOLEAN  TwoRanks = HasTwoRankDimm (Context, Channel);
    BOOLEAN  TwoDimms = HasTwoDimms (Context, Channel);
    UINT8    Bit      = (UINT8)(1u << Channel);
    if (!IsChannelPresent (Outputs, Channel) || ((RankMask & Outputs->Channels[Channel].RankPresentMask) == 0)) {
      continue;
    }
    switch (mFieldTraits[Field].Needs) {
      case NEEDS_TWO_RANKS: State->SetChannels[SET_DIFF_RANK] |= TwoRanks ? Bit : 0; break;
      case NEEDS_TWO_DIMMS: State->SetChannels[SET_DIFF_DIMM] |= TwoDimms ? Bit : 0; break;
      case NEEDS_EITHER:
        State->SetChannels[SET_DIFF_RANK] |= TwoRanks ? Bit : 0;
        State->SetChannels[SET_DIFF_DIMM] |= TwoDimms ? Bit : 0;
        break;
      default:
        if ((Field == TIMING_BYTE_RX_FIFO_OFFSET) || (Field == TIMING_BYTE_RX_ENABLE_EXTENSION)) {
          State->SetChannels[SET_DIFF_RANK] |= Bit;
          State->SetChannels[SET_DIFF_DIMM] |= TwoDimms ? Bit : 0;
        } else {
          State->SetChannels[SET_SAME_RANK] |= Bit;
        }
        break;
    }
  }
  Channels = State->SetChannels[0] | State->SetChannels[1] | State->SetChannels[2];
  if (Channels == 0) {
    return MEM_STATUS_FAILURE;
  }
  for (UINT32 Index = 0; Index < sizeof (State->Reference) / sizeof (UINT16); Index++) {
    (&State->Reference[0][0][0][0][0])[Index] = EYE_REFERENCE_START;
  }
  SavedKind = Outputs->TestKind;
  Remapped  = SetupFieldTest (Context, Field, Channels, LoopExponent, SavedMaps);
  PerByte   = (BOOLEAN)((Field == TIMING_BYTE_RX_FIFO_OFFSET) || (Field == TIMING_BYTE_RX_ENABLE_EXTENSION));
  Step      = (Field == TIMING_BYTE_RX_FIFO_OFFSET) ? 1 : -1;
  ZeroMem (Done, sizeof (Done));

  if (Field == TIMING_ROUND_TRIP) {
    // References at the relaxed end (five measurements, the smallest kept), then upwards.
    for (UINT8 Repeat = 0; (Repeat < 5) && (Status == 0); Repeat++) {
      Status = MeasureAtValue (Context, State, TRUE, 0, Failed);
    }
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
        Kept[Channel][Byte] = (INT8)(High + Guard);
      }
    }
    for (INT32 Value = Low; (Status == 0) && (Value < High); Value++) {
      UINT8    Skip = 0;
      BOOLEAN  AllPassed = TRUE;
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if ((Channels & (1u << Channel)) &&
            (SetTimingField (Context, Channel, 0, Field, (INT8)Value, 0, RankMask & Outputs->Channels[Channel].RankPresentMask) != 0)) {
          Skip |= (UINT8)(1u << Channel);   // an IO latency would leave 0..15: this value cannot be had
        }
      }
      Status = MeasureAtValue (Context, State, FALSE, Skip, Failed);
      for (UINT8 Channel = 0; (Status == 0) && (Channel < MEM_CHANNELS); Channel++) {
        if (!(Channels & (1u << Channel))) {
          continue;
        }
        for (UINT8 Byte = 0; Byte < Bytes; Byte++) {
          if (!Done[Channel][Byte] && !(Skip & (1u << Channel)) && !Failed[Channel][Byte]) {
            Done[Channel][Byte] = TRUE;
            Kept[Channel][Byte] = (INT8)(Value + Guard);
          }
          AllPassed &= Done[Channel][Byte];
        }
      }
      if (AllPassed) {
        break;
      }
    }
  } else {
    INT32  Start = (Step > 0) ? Low : High;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
        Kept[Channel][Byte] = (INT8)(Start - Step * Guard);
      }
    }
    for (INT32 Value = Start; (Value >= Low) && (Value <= High); Value += Step) {
      BOOLEAN  Reference = (BOOLEAN)(Value == Start);
      BOOLEAN  AllEnded  = TRUE;
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (Channels & (1u << Channel)) {
          WriteField (Context, Channel, Field, (INT8)Value, 0, RankMask);
        }
      }
      Status = MeasureAtValue (Context, State, Reference, 0, Failed);
      if (Status != 0) {
        break;
      }
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        BOOLEAN  ChannelFailed = FALSE;
        BOOLEAN  AllFailed     = TRUE;
        if (!(Channels & (1u << Channel))) {
          continue;
        }
        for (UINT8 Byte = 0; Byte < Bytes; Byte++) {
          if (!Reference && !Done[Channel][Byte]) {
            if (Failed[Channel][Byte]) {
              Done[Channel][Byte] = TRUE;
              Kept[Channel][Byte] = (INT8)(Value - Step - Step * Guard);
            } else {
              Kept[Channel][Byte] = (INT8)(Value - Step * Guard);
            }
          }
          ChannelFailed |= Done[Channel][Byte];
          AllFailed     &= Done[Channel][Byte];
        }
        AllEnded &= PerByte ? AllFailed : ChannelFailed;
      }
      if (AllEnded && !Reference) {
        break;
      }
    }
  }

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    UINT8  Ranks = RankMask & Outputs->Channels[Channel].RankPresentMask;
    if (!(Channels & (1u << Channel))) {
      continue;
    }
    if (Status != 0) {
      // Nothing is kept: the hardware goes back to the cached values.
      if (PerByte) {
        WriteField (Context, Channel, Field, 0, 0, RankMask);
      } else if (Field != TIMING_ROUND_TRIP) {
        SetTimingField (Context, Channel, 0, Field, CachedFieldValue (Context, Channel, Field), 0, RankMask);
      } else if (Ranks != 0) {
        UINT8  First = 0;
        while (!(Ranks & (1u << First))) {
          First++;
        }
        SetTimingField (Context, Channel, 0, Field, (INT8)Outputs->Channels[Channel].RoundTripLatency[First], 0, Ranks);
      }
      continue;
    }
    if (PerByte) {
      for (UINT8 Byte = 0; Byte < Bytes; Byte++) {
        SetTimingField (Context, Channel, Byte, Field, Kept[Channel][Byte], 1, RankMask);
      }
    } else {
      INT32  Value = Low;
      for (UINT8 Byte = 0; Byte < Bytes; Byte++) {
        Value = MAX (Value, (INT32)Kept[Channel][Byte]);
      }
      SetTimingField (Context, Channel, 0, Field, (INT8)Value, 1, Ranks);
    }
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (Remapped & (1u << Channel)) {
      McWrite64 (Context, MC_ADDRESS_MAP + 8u * Channel, SavedMaps[Channel]);
    }
  }
  Outputs->TestKind = SavedKind;
  return Status;
}

/**
  Per byte the receive FIFO offset and the receive-enable extension from the spread of the
  ranks' receive enables.
**/
VOID
UpdateByteReceiveTiming (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  INT32                T        = (Outputs->ClockValue == 0) ? 128 : MAX (80000 / (INT32)Outputs->ClockValue, 128);

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      INT32   Lo = 511, Hi = 0;
      VOID    *Image = &Context->RegisterCache->Channels[Channel].DataControl1Image[Byte];   // packed: copied
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        if (Out->RankPresentMask & (1u << Rank)) {
          Lo = MIN (Lo, (INT32)Out->RcvEnDelay[Rank][Byte]);
          Hi = MAX (Hi, (INT32)Out->RcvEnDelay[Rank][Byte]);
        }
      }
      if (Lo > Hi) {
        Lo = Hi = 0;
      }
      INT32   F     = ClampValue (((Lo - T) >> 6) - 1, -4, 6);
      INT32   E     = ClampValue (Hi / 64 + 1 - F, 0, 7);
      UINT32  Word;
      UINT32  FBits = (UINT32)F & 0xF;
      CopyMem (&Word, Image, sizeof (Word));
      Word  = (Word & ~(0xFu << 14 | 0xFu << 21 | 7u << 18 | 7u << 25)) | FBits << 14 | FBits << 21 | (UINT32)E << 18 | (UINT32)E << 25;
      CopyMem (Image, &Word, sizeof (Word));
      McWrite32 (Context, GetDataControl1Address (Channel, Byte), Word);
    }
  }
}

/** Per byte the read-strobe range code of data control 1 from the largest read strobe. **/
VOID
UpdateByteReadStrobeRange (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      UINT32  M     = 0;
      VOID    *Image = &Context->RegisterCache->Channels[Channel].DataControl1Image[Byte];   // packed: copied
      UINT32  Word;
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        if (Out->RankPresentMask & (1u << Rank)) {
          M = MAX (M, (UINT32)MAX (Out->ReadStrobeP[Rank][Byte], Out->ReadStrobeN[Rank][Byte]));
        }
      }
      UINT32  Code = (M >= 48) ? 0 : 3 - M / 16;
      CopyMem (&Word, Image, sizeof (Word));
      Word = (Word & ~(BIT7 | 3u << 8)) | Code << 8;
      CopyMem (Image, &Word, sizeof (Word));
      McWrite32 (Context, GetDataControl1Address (Channel, Byte), Word);
    }
  }
}

/** Copies the 16 turnaround fields of each present channel's cached images into its record. **/
VOID
SaveTurnaroundValues (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    CHANNEL_REGISTER_CACHE  *Cache = &Context->RegisterCache->Channels[Channel];
    UINT32                  Words[4] = { Cache->TurnaroundRdRd, Cache->TurnaroundRdWr, Cache->TurnaroundWrRd, Cache->TurnaroundWrWr };
    UINT8                   *Values  = Context->Outputs.Channels[Channel].TurnaroundValues;
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    for (UINT8 Register = 0; Register < 4; Register++) {
      Values[4 * Register + 0] = (UINT8)(Words[Register] & ((Register == 2) ? 0x7F : 0x3F));
      Values[4 * Register + 1] = (UINT8)((Words[Register] >> 8) & 0x3F);
      Values[4 * Register + 2] = (UINT8)((Words[Register] >> 16) & 0x3F);
      Values[4 * Register + 3] = (UINT8)((Words[Register] >> 24) & 0x3F);
    }
  }
}

/**
  The policy's turnaround overrides replace the computed fields (0 leaves one alone), capped at
  what the fields hold sensibly; the registers and the channel records follow.
**/
VOID
ApplyTurnaroundOverrides (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  CONST UINT8  *Overrides = Context->Inputs.Config.TurnaroundOverrides;
  BOOLEAN      Ddr4       = (BOOLEAN)(Context->Outputs.DdrType == MEM_DDR4);

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    CHANNEL_REGISTER_CACHE  *Cache = &Context->RegisterCache->Channels[Channel];
    UINT32                  Words[4] = { Cache->TurnaroundRdRd, Cache->TurnaroundRdWr, Cache->TurnaroundWrRd, Cache->TurnaroundWrWr };
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    for (UINT8 Register = 0; Register < 4; Register++) {
      UINT8  Fields[4];
      CopyMem (Fields, &Overrides[4 * Register], 4);
      if (!Ddr4) {
        // DDR3 and LPDDR3 have no separate short fields: the same-rank value serves both.
        Fields[1] = Fields[0];
      }
      for (UINT8 Index = 0; Index < 4; Index++) {
        BOOLEAN  Wide  = (Register == 2) && (Index == 0);
        UINT32   Shift = 8u * Index;
        UINT32   Mask  = (Wide ? 0x7Fu : 0x3Fu) << Shift;
        if (Fields[Index] == 0) {
          continue;
        }
        Words[Register] = (Words[Register] & ~Mask) | ((UINT32)MIN (Fields[Index], Wide ? 86 : 54) << Shift);
      }
    }
    Cache->TurnaroundRdRd = Words[0];
    Cache->TurnaroundRdWr = Words[1];
    Cache->TurnaroundWrRd = Words[2];
    Cache->TurnaroundWrWr = Words[3];
    WriteTurnaroundRegisters (Context, Channel);
  }
  SaveTurnaroundValues (Context);
}

/**
  Tightens the turnarounds: the same-rank fields, then the different-DIMM and different-rank
  fields where the population has them, then the per-byte receive fields.

  @retval 0                             done (fields without usable reference margins keep theirs).
  @retval MEM_STATUS_TURNAROUND_ERROR   a margin search failed; the fields before it keep their values.
**/
UINT32
OptimizeTurnarounds (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MARGIN_PARAM               M6[6]    = { MARGIN_READ_VREF, MARGIN_READ_TIMING, MARGIN_WRITE_VREF, MARGIN_WRITE_TIMING,
                                          MARGIN_RECEIVE_ENABLE, MARGIN_WRITE_DATA_AND_STROBE };
  MARGIN_PARAM               Reads[3] = { MARGIN_READ_VREF, MARGIN_READ_TIMING, MARGIN_RECEIVE_ENABLE };
  MARGIN_PARAM               Writes[2] = { MARGIN_WRITE_VREF, MARGIN_WRITE_TIMING };
  INT8                       None[1]  = { 0 };
  INT8                       Skews[2] = { -7, 7 };
  MEMORY_INIT_OUTPUTS        *Outputs = &Context->Outputs;
  MARGIN_RESULTS             *Results = &Outputs->MarginResults;
  UINT8                      Max[18];
  UINT32                     Saved403C[MEM_CHANNELS] = { 0, 0 };
  BOOLEAN                    AnyTwoDimms = FALSE;
  BOOLEAN                    AnyTwoRanks = FALSE;
  UINT32                     Status      = 0;

  ZeroMem (Max, sizeof (Max));
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    AnyTwoDimms |= HasTwoDimms (Context, Channel);
    AnyTwoRanks |= HasTwoRankDimm (Context, Channel);
    for (TIMING_FIELD Field = 0; Field <= TIMING_RDWR_SAME_RANK_SHORT; Field++) {
      if ((Field < TIMING_MISC_FIELD_LOW) || (Field >= TIMING_WRRD_SAME_RANK)) {
        Max[Field] = (UINT8)MAX (Max[Field], (UINT8)CachedFieldValue (Context, Channel, Field));
      }
    }
    Saved403C[Channel] = McRead32 (Context, MC_TURNAROUND_CONTROL + MC_CHANNEL_STRIDE * Channel);
    McWrite32 (Context, MC_TURNAROUND_CONTROL + MC_CHANNEL_STRIDE * Channel, Saved403C[Channel] | 0xFF);
  }

  // Poor margins are no error of an optimisation step: a field whose reference eyes are only the
  // floor, or whose range is empty, keeps its value (status 1) and the step goes on.
#define REDUCE(F, List, Lo, Hi, Off, Guard)                                                                        \
  if (Status == 0) {                                                                                               \
    Status = ReduceTimingField (Context, F, List, (UINT8)ARRAY_SIZE (List), (INT8)(Lo), (INT8)(Hi), 12, Results, \
                                Off, (UINT8)ARRAY_SIZE (Off), 0, 0x0F, Guard);                                    \
    Status = (Status == MEM_STATUS_FAILURE) ? 0 : Status;                                                          \
  }
  // The same-rank fields end on their tightest passing value; the rank and DIMM fields are
  // measured under clock skews; only the per-byte receive fields keep a step of guard.
  REDUCE (TIMING_WRRD_SAME_RANK, M6, Max[14] - 1, Max[14] + 1, None, 0);
  REDUCE (TIMING_RDWR_SAME_RANK, M6, Max[16] - 1, Max[16] + 1, None, 0);
  if (Outputs->DdrType == MEM_DDR4) {
    REDUCE (TIMING_WRRD_SAME_RANK_SHORT, M6, Max[15] - 1, Max[15] + 1, None, 0);
    REDUCE (TIMING_RDWR_SAME_RANK_SHORT, M6, Max[17] - 1, Max[17] + 1, None, 0);
  }
  for (UINT8 Pass = 0; Pass < 2; Pass++) {
    BOOLEAN       Dimm = (Pass == 0);
    TIMING_FIELD  Base = Dimm ? 1 : 0;
    if (Dimm ? !AnyTwoDimms : !AnyTwoRanks) {
      continue;
    }
    REDUCE (Base + 0, Reads, Max[Base + 0], Max[Base + 0] + 1, Skews, 0);                        // read to read
    REDUCE (Base + 2, Writes, Max[Base + 2] - 1, Max[Base + 2] + 1, Skews, 0);                   // write to write
    REDUCE (Base + 6, M6, MAX (4, Max[Base + 6] - 1), Max[Base + 6] + 1, Skews, 0);              // write to read
    REDUCE (Base + 4, M6, Max[Base + 4] - 1, Max[Base + 4] + 1, Skews, 0);                       // read to write
  }
  if (Status == 0) {
    UpdateByteReceiveTiming (Context);
  }
  REDUCE (TIMING_BYTE_RX_FIFO_OFFSET, Reads, 0, 3, Skews, 1);
  REDUCE (TIMING_BYTE_RX_ENABLE_EXTENSION, Reads, -2, 0, Skews, 1);
#undef REDUCE

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      McWrite32 (Context, MC_TURNAROUND_CONTROL + MC_CHANNEL_STRIDE * Channel, Saved403C[Channel]);
    }
  }
  return (Status == 0) ? 0 : MEM_STATUS_TURNAROUND_ERROR;
}
