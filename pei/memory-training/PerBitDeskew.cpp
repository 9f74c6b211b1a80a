/** @file  Timing centring over the voltage eye and per-bit deskew: a byte's timing centre taken from
           margins at up to seven Vref points (weighted by the timing and voltage eye widths), the
           per-bit walk of the 4-bit deskew codes, the voltage eye that places the points, and the
           wide-eye shift. Also the margin-limit lookup they and the optimiser share. **/
#include "MemoryTrainingInternal.h"

// Both channels have a copy of this register, 0x400 apart. It is written whole with one of the two
// values below, or only its byte at offset 2 when the read strobes are trained separately.
#define ERROR_CHECKING       0x4330
#define ERROR_CHECKING_STOP  0xFFFF3001u   // stop at the first failing sub-loop
#define ERROR_CHECKING_RUN   0xFFFF0001u
#define LANE_FLAGS_LOW       0x4340
#define LANE_FLAGS_HIGH      0x4344
#define LANE_FLAGS_NINTH     0x4348
#define PER_BIT_CENTRE       0x88888888u
#define PER_BIT_TOP          15
// Serves both as the cap on a half eye and as the divisor of the point offsets, so an offset of 24
// would reach the edge of the eye and the outermost points, at 18, stay at three quarters of it.
#define HALF_EYE_POINTS      24

// The order matters: CenterTimingOverVref takes the timing width from entry 0 and restarts its
// search at index 4, where the positive offsets begin. Over all seven entries each of the two
// weights adds up to 12, so timing width and voltage width count equally in the total.
CONST VREF_POINT  mVrefPoints[VREF_POINT_COUNT] = {
  { 0, 6, 0 }, { -6, 2, 1 }, { -12, 1, 2 }, { -18, 0, 3 }, { 6, 2, 1 }, { 12, 1, 2 }, { 18, 0, 3 },
};

CONST UINT8  mIdentityLaneMap[MEM_BYTE_LANES] = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };

STATIC BOOLEAN
Selected (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN UINT8                Channel
  )
{
  // A mask bit alone is not enough, so callers may pass a mask that also names an unpopulated
  // channel.
  return (BOOLEAN)((ChannelMask & (1u << Channel)) && IsChannelPresent (&Context->Outputs, Channel));
}

// Returns half the quotient, because the divisor handed on is twice Denominator: 40 over 10 is
// worked out as 40 / 20 = 2. Callers pass a difference of two edges and get the move to the
// midpoint without halving it themselves. Denominator must not be 0.
INT32
RoundedHalfAway (
  IN INT32  Numerator,
  IN INT32  Denominator
  )
{
  return RoundedDivide (Numerator, 2 * Denominator);
}

// Column 0 is the target, 1 the upper limit and any other value the minimum. The table entry is
// raised first by platform conditions and scaled last, so the scale covers the additions as well.
UINT16
GetMarginLimit (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN MARGIN_PARAM         Param,
  IN UINT8                Column
  )
{
  MEMORY_INIT_OUTPUTS       *Outputs = &Context->Outputs;
  // A table in the register cache replaces the defaults as a whole; the two are not merged row by
  // row.
  CONST MARGIN_LIMIT_ENTRY  *Table   = (Context->RegisterCache->MarginLimits != NULL) ? Context->RegisterCache->MarginLimits
                                                                                      : mMarginLimitDefaults;
  UINT32                    Value    = 0;
  BOOLEAN                   Found    = FALSE;

  for (UINT8 Row = 0; Row < MARGIN_LIMIT_ROWS; Row++) {
    if (Table[Row].MarginParam == Param) {
      Value = (Column == 0) ? Table[Row].TargetMargin : (Column == 1) ? Table[Row].UpperMargin : Table[Row].MinimumMargin;
      Found = TRUE;
      break;
    }
  }
  // Leaving here keeps the additions below from turning a missing row into a small but non-zero
  // limit.
  if (!Found) {
    return 0;
  }
  // The minimum column skips every addition and can only be scaled.
  if (Column <= 1) {
    if ((Param == MARGIN_WRITE_VREF) && (Outputs->DdrType == MEM_DDR3)) {
      // One matching DIMM on either channel raises the limit for the whole system, and the 100 is
      // added once however many match.
      BOOLEAN  RawCardF = FALSE;
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        for (UINT8 Dimm = 0; IsChannelPresent (Outputs, Channel) && (Dimm < MEM_SLOTS); Dimm++) {
          RawCardF = RawCardF || ((Outputs->Channels[Channel].Dimms[Dimm].Status == 2) && (Outputs->Channels[Channel].Dimms[Dimm].RawCard == 5));
        }
      }
      Value += RawCardF ? 100 : 0;
    }
    if ((Param == MARGIN_WRITE_VREF) && (Outputs->DataRate > 1867)) {
      Value += 160;
    }
    if ((Column == 1) && Context->Inputs.AlternateModeFlag) {
      Value += 120;
    }
  }
  if ((Param == MARGIN_WRITE_VREF) && (Outputs->DdrType == MEM_DDR4)) {
    // Multiplying before dividing keeps the precision of integer maths: an entry of 240 raised by
    // 160 gives 400 * 10 / 25 = 160.
    Value = Value * 10 / 25;
  }
  return (UINT16)Value;
}

// Measures the voltage eye of each byte and turns it into a width for weighting and a half eye for
// placing the points. If the first call fails, Widths and Halves are left as the caller set them;
// if the search fails, they are still filled from the stored results and the status is returned at
// the end.
UINT32
GetPerBitStartPoints (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN     UINT8                ChannelMask,
  IN     UINT8                Rank,
  IN     MARGIN_PARAM         Voltage,
  IN     CONST UINT8          *LaneMap,
  OUT    UINT32               Widths[MEM_CHANNELS][MEM_BYTE_LANES],
  OUT    UINT32               Halves[MEM_CHANNELS][MEM_BYTE_LANES],
  IN OUT MARGIN_EDGE_STATS    *Stats OPTIONAL
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs  = &Context->Outputs;
  MARGIN_RESULTS       *Results  = &Outputs->MarginResults;
  // Write Vref on DDR4 is searched with a shorter limit, and the search then takes the rank as a
  // bit mask instead of a number.
  BOOLEAN              DramVref  = (Voltage == MARGIN_WRITE_VREF) && (Outputs->DdrType == MEM_DDR4);
  UINT8                Limit     = DramVref ? 36 : 63;
  UINT8                Slot      = GetMarginResultSlot (Voltage);
  UINT32               Status;

  // Keeps the rank within 0..3 before it is used as a shift count and an index.
  Rank &= 3;
  Status = GetByteMinMargins (Context, Results, Voltage, Rank, (UINT8)(1u << Rank));
  if (Status != MEM_STATUS_SUCCESS) {
    return Status;
  }
  Status = SearchByteMargins (Context, Results, ChannelMask, DramVref ? (UINT8)(1u << Rank) : Rank, (UINT8)(1u << Rank), Voltage, 0, LaneMap,
                              TRUE, Limit, 0, Stats);
  ScaleCompositeMargins (Context, Results, Voltage, Rank);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!Selected (Context, ChannelMask, Channel)) {
      continue;
    }
    UINT32  Smallest = HALF_EYE_POINTS;
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      UINT32  Sum = GetMarginResult (Results, Slot, Rank, Channel, Byte, 0) + GetMarginResult (Results, Slot, Rank, Channel, Byte, 1);
      Widths[Channel][Byte] = Sum / 10;
      // Margins are held in tenths of a step, so a tenth of the sum is the full width and a
      // twentieth is half of it. Edges of 180 and 200 give a width of 38 and a half eye of 19;
      // edges of 300 and 300 would give 30, which is capped at 24.
      Halves[Channel][Byte] = (Sum / 20 < HALF_EYE_POINTS) ? Sum / 20 : HALF_EYE_POINTS;
      Smallest              = (Halves[Channel][Byte] < Smallest) ? Halves[Channel][Byte] : Smallest;
    }
    // For writes all bytes take the narrowest half eye, so no byte is pushed further than the
    // weakest one allows. MoveToVrefPoint relies on this when it reads only byte 0 for a Vref
    // shared by the channel.
    for (UINT8 Byte = 0; (Voltage == MARGIN_WRITE_VREF) && (Byte < TrainingByteLanes (Context)); Byte++) {
      Halves[Channel][Byte] = Smallest;
    }
  }
  return Status;
}

/** Reads the eight lane flags of one byte after a test. **/
STATIC UINT8
BitFlags (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Byte
  )
{
  UINT32  Base = 0x400u * Channel;
  if (Byte == 8) {
    return (UINT8)McRead32 (Context, LANE_FLAGS_NINTH + Base);
  }
  // Four bytes share a register. Byte 6 comes from the high one, shifted down by 16. A set flag
  // means that the lane failed.
  return (UINT8)(McRead32 (Context, ((Byte < 4) ? LANE_FLAGS_LOW : LANE_FLAGS_HIGH) + Base) >> (8 * (Byte & 3)));
}

// Parks each byte near one edge of its window, then walks the deskew code of every bit to the last
// one that passes, first for the low side and then for the high side. On entry Edges holds
// starting positions of the walk; on return it holds register codes. ByteMargins must be the
// margins at the voltage now applied, since they decide where the byte is parked.
VOID
MeasurePerBitMargins (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN     UINT8                ChannelMask,
  IN     UINT8                Rank,
  IN OUT UINT32               Edges[MEM_CHANNELS * MEM_BYTE_LANES][8][2],
  IN     CONST UINT32         ByteMargins[MEM_CHANNELS * MEM_BYTE_LANES][2],
  IN     MARGIN_PARAM         PerBit
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  MARGIN_PARAM         Base     = (PerBit == MARGIN_READ_BIT_DESKEW) ? MARGIN_READ_TIMING :
                                  (PerBit == MARGIN_WRITE_BIT_DESKEW) ? MARGIN_WRITE_TIMING : MARGIN_READ_VREF;
  // These values apply unless the test is of the margin kind; there a TestLoop of 1 gives 1, 1, 5,
  // 3.
  UINT8                LoopValues[4] = { 1, 1, 1, 1 };
  INT32                Position[MEM_CHANNELS][MEM_BYTE_LANES][8];
  INT32                Start[MEM_CHANNELS][MEM_BYTE_LANES][8];
  INT32                Edge[MEM_CHANNELS][MEM_BYTE_LANES][8];
  // One mask bit per lane in each array. A lane is finished when it is set in both, meaning that a
  // passing and a failing position are known or the scale has ended.
  UINT8                Passes[MEM_CHANNELS][MEM_BYTE_LANES];
  UINT8                Failed[MEM_CHANNELS][MEM_BYTE_LANES];

  if (Outputs->TestKind == TEST_KIND_MARGIN) {
    LoopValues[0] = LoopValues[1] = Outputs->TestLoop;
    LoopValues[2] = (UINT8)(Outputs->TestLoop + 4);
    LoopValues[3] = (UINT8)(Outputs->TestLoop + 2);
  }
  for (UINT8 Side = 0; Side < 2; Side++) {
    INT32  Direction = Side ? 1 : -1;
    // Which sides walk the code upwards: read deskew on the low side, the others on the high side.
    BOOLEAN  Upward  = (PerBit == MARGIN_READ_BIT_DESKEW) ? (Side == 0) : (Side == 1);

    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!Selected (Context, ChannelMask, Channel)) {
        continue;
      }
      BOOLEAN  Follows = (Channel == 0) && Selected (Context, ChannelMask, 1);
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        UINT32  Index = Channel * MEM_BYTE_LANES + Byte;
        // The window sum is in tenths, so dividing by 20 gives half the window in whole steps.
        // Margins of 300 and 260 give 28.
        INT32   Half  = (INT32)((ByteMargins[Index][0] + ByteMargins[Index][1]) / 20);
        // Timing is parked two steps inside the edge and Vref two steps outside it: a half window
        // of 28 becomes 26 or 30.
        INT32   Move  = (PerBit == MARGIN_READ_BIT_VREF) ? Half + 2 : Half - 2;
        Passes[Channel][Byte] = Failed[Channel][Byte] = 0;
        SetMarginOffset (Context, Base, Direction * Move, 0, FALSE, Channel, Rank, Byte, FALSE, Follows, RANK_UPDATE_ENGINE);
        for (UINT8 Bit = 0; Bit < 8; Bit++) {
          INT32  In = (INT32)((Edges[Index][Bit][Side] < PER_BIT_TOP) ? Edges[Index][Bit][Side] : PER_BIT_TOP);
          Position[Channel][Byte][Bit] = Start[Channel][Byte][Bit] = Edge[Channel][Byte][Bit] = In;
          Edges[Index][Bit][Side] = (UINT32)In;
        }
      }
    }

    // Ends by construction: an open bit walks up until it fails (15 fails) and then down until it
    // passes (0 passes), one step per round.
    for ( ; ; ) {
      BOOLEAN  Open = FALSE;
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        for (UINT8 Byte = 0; Selected (Context, ChannelMask, Channel) && (Byte < TrainingByteLanes (Context)); Byte++) {
          Open = Open || ((Passes[Channel][Byte] & Failed[Channel][Byte]) != 0xFF);
        }
      }
      if (!Open) {
        break;
      }
      McWrite32 (Context, 0x4800, 4);
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!Selected (Context, ChannelMask, Channel)) {
          continue;
        }
        for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          UINT32  Word = 0;
          for (UINT8 Bit = 0; Bit < 8; Bit++) {
            INT32  P = Position[Channel][Byte][Bit];
            // Positions count outward on both sides, so the walk below needs no direction. Only
            // here are they turned into codes: position 10 is code 10 when walking upward and code
            // 5 otherwise, placed in the lane's own nibble.
            Word |= (UINT32)(Upward ? P : PER_BIT_TOP - P) << (4 * Bit);
          }
          SetMarginOffset (Context, PerBit, (INT32)Word, 0, FALSE, Channel, Rank, Byte, FALSE, FALSE, RANK_UPDATE_ENGINE);
        }
      }
      // One test serves all lanes of all selected channels, so the number of rounds is set by the
      // slowest lane and not by the number of lanes.
      RunPatternTest (ChannelMask, Context, Outputs->TestKind, LoopValues, FALSE, 0);

      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!Selected (Context, ChannelMask, Channel)) {
          continue;
        }
        for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          UINT8  Flags = BitFlags (Context, Channel, Byte);
          for (UINT8 Bit = 0; Bit < 8; Bit++) {
            UINT8  Mask = (UINT8)(1u << Bit);
            INT32  *P   = &Position[Channel][Byte][Bit];
            INT32  *E   = &Edge[Channel][Byte][Bit];
            // A finished lane keeps its last code and is still tested with the others, but its
            // result must no longer move the edge.
            if ((Passes[Channel][Byte] & Failed[Channel][Byte]) & Mask) {
              continue;
            }
            if (!(Flags & Mask)) {
              Passes[Channel][Byte] |= Mask;
              *E = (*P > *E) ? *P : *E;
            } else {
              Failed[Channel][Byte] |= Mask;
              // A failure at or below the recorded edge disproves it. Starting at 8, a failure
              // sets the edge to 7 and the next round tests 7; a pass at 8 followed by a failure
              // at 9 leaves the edge at 8.
              if (*P <= *E) {
                *E = *P - 1;
                Passes[Channel][Byte] &= (UINT8)~Mask;
              }
            }
            // The top of the scale counts as a failure even if it passed, which closes the lane
            // with its edge at 15.
            if (*P >= PER_BIT_TOP) {
              Failed[Channel][Byte] |= Mask;
            }
            // Has to come after the pass bit is cleared above. Otherwise a lane failing at 0 would
            // stay open and be stepped below the scale.
            if (*P <= 0) {
              Passes[Channel][Byte] |= Mask;
            }
            // Step: outward until the first failure, then inward from the start until a pass.
            if (!(Failed[Channel][Byte] & Mask)) {
              *P = *P + 1;
            } else if (!(Passes[Channel][Byte] & Mask)) {
              Start[Channel][Byte][Bit]--;
              *P = Start[Channel][Byte][Bit];
            }
          }
        }
      }
    }

    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!Selected (Context, ChannelMask, Channel)) {
        continue;
      }
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        for (UINT8 Bit = 0; Bit < 8; Bit++) {
          INT32  E = Edge[Channel][Byte][Bit];
          // A lane that failed even at 0 arrives here with an edge of -1, which would not fit in a
          // nibble.
          E = (E < 0) ? 0 : (E > PER_BIT_TOP) ? PER_BIT_TOP : E;
          // Back to the register scale: the downward-walking side counts from the top.
          Edges[Channel * MEM_BYTE_LANES + Byte][Bit][Side] = (UINT32)(Upward ? E : PER_BIT_TOP - E);
        }
      }
    }
    // Takes the parking offset away before the other side is measured from the trained centre.
    SetMarginOffset (Context, Base, 0, 0, TRUE, 0, Rank, MARGIN_BYTE_FROM_ZERO, FALSE, FALSE, RANK_UPDATE_ENGINE_LAST);
  }
  SetMarginOffset (Context, PerBit, (INT32)PER_BIT_CENTRE, 0, TRUE, 0, Rank, MARGIN_ALL_BYTES, FALSE, FALSE, RANK_UPDATE_ENGINE_LAST);
}

// Gives both walks a start in the middle of the scale and flattens the kept margins to one index
// per byte: with nine lanes per channel, index 12 is channel 1, byte 3. TestLoop is shared state
// and stays at 1 afterwards.
VOID
MeasurePerBitMarginsAtPoint (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN     UINT8                ChannelMask,
  IN     UINT8                Rank,
  IN     CONST UINT32         Kept[MEM_CHANNELS][MEM_BYTE_LANES][2],
  OUT    UINT32               Edges[MEM_CHANNELS * MEM_BYTE_LANES][8][2],
  IN     MARGIN_PARAM         PerBit
  )
{
  UINT32  ByteMargins[MEM_CHANNELS * MEM_BYTE_LANES][2];

  for (UINT32 Index = 0; Index < MEM_CHANNELS * MEM_BYTE_LANES; Index++) {
    ByteMargins[Index][0] = Kept[Index / MEM_BYTE_LANES][Index % MEM_BYTE_LANES][0];
    ByteMargins[Index][1] = Kept[Index / MEM_BYTE_LANES][Index % MEM_BYTE_LANES][1];
    for (UINT8 Bit = 0; Bit < 8; Bit++) {
      Edges[Index][Bit][0] = Edges[Index][Bit][1] = 8;
    }
  }
  Context->Outputs.TestLoop = 1;
  MeasurePerBitMargins (Context, ChannelMask, Rank, Edges, ByteMargins, PerBit);
}

/** Moves the voltage of every selected channel to point i (VH x offset / 24 per byte). **/
STATIC VOID
MoveToVrefPoint (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN UINT8                Rank,
  IN MARGIN_PARAM         Voltage,
  IN CONST UINT32         Halves[MEM_CHANNELS][MEM_BYTE_LANES],
  IN INT32                Offset
  )
{
  BOOLEAN  Ddr4 = (Context->Outputs.DdrType == MEM_DDR4);

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!Selected (Context, ChannelMask, Channel)) {
      continue;
    }
    BOOLEAN  Follows = (Channel == 0) && Selected (Context, ChannelMask, 1);
    // One write serves the channel, so the value comes from byte 0, which holds the common half
    // eye.
    if ((Voltage == MARGIN_WRITE_VREF) && !Ddr4) {
      // One processor Vref per channel.
      SetMarginOffset (Context, Voltage, (INT32)Halves[Channel][0] * Offset / HALF_EYE_POINTS, 0, FALSE, Channel, (UINT8)(1u << Rank), 0,
                       FALSE, Follows, RANK_UPDATE_GIVEN);
      continue;
    }
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      // The cast keeps the product signed; an unsigned half eye times a negative offset would
      // wrap. A half eye of 20 at offset -18 gives -360 / 24 = -15, and fractions are cut towards
      // zero on both sides of the centre.
      INT32  Value = (INT32)Halves[Channel][Byte] * Offset / HALF_EYE_POINTS;
      // Rank and byte go in as bit masks here, while the read branch passes them as plain numbers.
      if (Voltage == MARGIN_WRITE_VREF) {
        // Each DRAM device has its own VrefDQ.
        SetMarginOffset (Context, Voltage, Value, 0, FALSE, Channel, (UINT8)(1u << Rank), (UINT16)(1u << Byte), FALSE,
                         (UINT8)(Follows || (Byte + 1 < TrainingByteLanes (Context))), RANK_UPDATE_GIVEN);
      } else {
        SetMarginOffset (Context, Voltage, Value, 0, FALSE, Channel, Rank, Byte, FALSE, Follows, RANK_UPDATE_GIVEN);
      }
    }
  }
}

// Direction 1 trains reads and 2 trains writes. For each rank the timing edges are searched at
// every voltage point, the weighted average of their midpoints moves the delay, and the kept edges
// are adjusted to the new centre before the optional per-bit step uses them. Later stages depend
// on that order. The result is the status of the final voltage reset unless a check ended the run
// earlier.
UINT32
CenterTimingOverVref (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN MARGIN_RESULTS       *Results,
  IN UINT8                ChannelMask,
  IN UINT8                Direction,
  IN UINT8                PerBitFlag,
  IN UINT8                StrobeSplit,
  IN UINT8                ResetPerBit,
  IN UINT8                LoopExponent,
  IN UINT8                SevenPoint
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              Read;
  MARGIN_PARAM         Timing, Voltage, PerBit;
  UINT8                Slot;
  UINT8                Points   = SevenPoint ? VREF_POINT_COUNT : 1;
  INT32                SumWV    = 0;
  INT32                SumWT    = 0;
  UINT32               Widths[MEM_CHANNELS][MEM_BYTE_LANES];
  UINT32               Halves[MEM_CHANNELS][MEM_BYTE_LANES];
  UINT32               Kept[VREF_POINT_COUNT][MEM_CHANNELS][MEM_BYTE_LANES][2];
  INT32                Sum[MEM_CHANNELS][MEM_BYTE_LANES];
  INT32                Tw[MEM_CHANNELS][MEM_BYTE_LANES];
  UINT32               Status;

  if ((Direction != 1) && (Direction != 2)) {
    return MEM_STATUS_INVALID_PARAMETER;
  }
  Read    = (Direction == 1);
  Timing  = Read ? MARGIN_READ_TIMING : MARGIN_WRITE_TIMING;
  Voltage = Read ? MARGIN_READ_VREF : MARGIN_WRITE_VREF;
  PerBit  = Read ? MARGIN_READ_BIT_DESKEW : MARGIN_WRITE_BIT_DESKEW;
  Slot    = GetMarginResultSlot (Timing);
  // Only reads have two strobe delays to train apart, so the request is dropped for writes.
  StrobeSplit = (UINT8)(StrobeSplit && Read);

  // LoopExponent must be at least 1, as 0 would wrap to 255 in the cast.
  SetupDataTest (Context, ChannelMask, (UINT8)(LoopExponent - 1), 0);
  Outputs->TestKind = 14;
  for (UINT8 i = 0; i < Points; i++) {
    SumWV += mVrefPoints[i].WeightV;
    SumWT += mVrefPoints[i].WeightT;
  }

  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    UINT8  Have = 0;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!Selected (Context, ChannelMask, Channel)) {
        continue;
      }
      Have |= (UINT8)SelectTestRanks (Context, Channel, (UINT8)(1u << Rank));
      if (Outputs->Channels[Channel].RankPresentMask & (1u << Rank)) {
        SetMem (Outputs->Channels[Channel].DataOffsetShadow, sizeof (Outputs->Channels[Channel].DataOffsetShadow), 0);
      }
    }
    // No channel takes part in the test for this rank, so there is nothing to measure.
    if (Have == 0) {
      continue;
    }
    UINT8  RankChannels = Have;
    // Done before any search, so that the byte centre is measured with all bits at the middle
    // code.
    if (ResetPerBit) {
      SetMarginOffset (Context, PerBit, (INT32)PER_BIT_CENTRE, 0, TRUE, 0, Rank, MARGIN_ALL_BYTES, TRUE, FALSE, RANK_UPDATE_GIVEN);
    }
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
        // These values remain when a single point is used: its offset is 0, so the half eye has no
        // effect, and the width of 1 is only a neutral weight.
        Widths[Channel][Byte] = Halves[Channel][Byte] = 1;
      }
    }
    // A failed voltage search does not stop the training. The points then use the full half eye of
    // 24, which makes the applied offsets equal to the table's, from -18 to 18.
    if (SevenPoint && (GetPerBitStartPoints (Context, RankChannels, Rank, Voltage, mIdentityLaneMap, Widths, Halves, NULL) != 0)) {
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
          Halves[Channel][Byte] = HALF_EYE_POINTS;
        }
      }
    }
    GetByteMinMargins (Context, Results, Timing, Rank, (UINT8)(1u << Rank));

    // With the strobes split, each pass tests under a complementary bit pattern and moves only one
    // of them: 0x55 for ReadStrobeP, then 0xAA for ReadStrobeN. Tw and Kept are overwritten by the
    // second pass.
    for (UINT8 Pass = 0; Pass < (StrobeSplit ? 2 : 1); Pass++) {
      for (UINT8 Channel = 0; StrobeSplit && (Channel < MEM_CHANNELS); Channel++) {
        if (RankChannels & (1u << Channel)) {
          McWrite8 (Context, ERROR_CHECKING + 2 + 0x400u * Channel, (Pass == 0) ? 0x55 : 0xAA);
        }
      }
      for (UINT8 i = 0; i < Points; i++) {
        if (i == 4) {
          // The positive points search outward from point 0's margins, not the last negative one's.
          for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
            for (UINT8 Byte = 0; (RankChannels & (1u << Channel)) && (Byte < TrainingByteLanes (Context)); Byte++) {
              SetMarginResult (Results, Slot, Rank, Channel, Byte, 0, Kept[0][Channel][Byte][0]);
              SetMarginResult (Results, Slot, Rank, Channel, Byte, 1, Kept[0][Channel][Byte][1]);
            }
          }
        }
        MoveToVrefPoint (Context, RankChannels, Rank, Voltage, Halves, mVrefPoints[i].Offset);
        SearchByteMargins (Context, Results, RankChannels, Rank, (UINT8)(1u << Rank), Timing, 0, mIdentityLaneMap, TRUE, 31, 0, NULL);
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          for (UINT8 Byte = 0; (RankChannels & (1u << Channel)) && (Byte < TrainingByteLanes (Context)); Byte++) {
            INT32  Low  = (INT32)GetMarginResult (Results, Slot, Rank, Channel, Byte, 0);
            INT32  High = (INT32)GetMarginResult (Results, Slot, Rank, Channel, Byte, 1);
            if (i == 0) {
              Sum[Channel][Byte] = 0;
              // The timing width comes from the nominal voltage alone and weights all later
              // points, which is why point 0 has to be measured first.
              Tw[Channel][Byte]  = (Low + High) / 10;
            }
            // Adds the point's weight times its imbalance. With both widths at 40 and weights of 2
            // and 1 the factor is 120; edges of 180 and 220 then add 120 * 40 = 4800.
            Sum[Channel][Byte] += (Tw[Channel][Byte] * mVrefPoints[i].WeightT + (INT32)Widths[Channel][Byte] * mVrefPoints[i].WeightV) * (High - Low);
            Kept[i][Channel][Byte][0] = (UINT32)Low;
            Kept[i][Channel][Byte][1] = (UINT32)High;
          }
        }
      }

      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!(RankChannels & (1u << Channel))) {
          continue;
        }
        CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
        for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          INT32  D = Tw[Channel][Byte] * SumWT + (INT32)Widths[Channel][Byte] * SumWV;
          // A total weight of zero would be the divisor below, so the whole step ends here.
          if (D == 0) {
            return MEM_STATUS_FAILURE;
          }
          // The factor 10 turns tenths into steps, and the helper halves. If all seven points show
          // 180 and 220 with both widths at 40, Sum is 38400 and D is 960, so the shift is 38400 /
          // 19200 = 2.
          INT32  Shift = RoundedHalfAway (Sum[Channel][Byte], 10 * D);
          if (Read) {
            if ((Pass == 0) || !StrobeSplit) {
              Out->ReadStrobeP[Rank][Byte] = (UINT8)ClampValue (Out->ReadStrobeP[Rank][Byte] + Shift, 0, 63);
            }
            if ((Pass == 1) || !StrobeSplit) {
              Out->ReadStrobeN[Rank][Byte] = (UINT8)ClampValue (Out->ReadStrobeN[Rank][Byte] + Shift, 0, 63);
            }
            SetRxRankDelaysAndUpdate (Context, Channel, Rank, Byte, RANK_FIELD_NONE, 0);
          } else {
            Out->TxDataDelay[Rank][Byte] = (UINT16)ClampValue (Out->TxDataDelay[Rank][Byte] + Shift, 0, 511);
            SetTxRankDelaysAndUpdate (Context, Channel, Rank, Byte, RANK_FIELD_NONE, 0);
          }
          // The centre moved up by Shift: that much more room below, less above.
          for (UINT8 i = 0; i < Points; i++) {
            // A shift of 2 turns 180 and 220 into 200 and 200. The lower bound of 0 matters
            // because the edges are stored unsigned, where a negative value would become a huge
            // margin.
            Kept[i][Channel][Byte][0] = (UINT32)ClampValue ((INT32)Kept[i][Channel][Byte][0] + 10 * Shift, 0, 0x7FFFFFFF);
            Kept[i][Channel][Byte][1] = (UINT32)ClampValue ((INT32)Kept[i][Channel][Byte][1] - 10 * Shift, 0, 0x7FFFFFFF);
          }
          // The stored result has to describe the moved centre, since later searches and
          // ApplyWideEyeShift read it.
          SetMarginResult (Results, Slot, Rank, Channel, Byte, 0, Kept[0][Channel][Byte][0]);
          SetMarginResult (Results, Slot, Rank, Channel, Byte, 1, Kept[0][Channel][Byte][1]);
        }
        SetMem (Out->DataOffsetShadow, sizeof (Out->DataOffsetShadow), 0);
      }
    }

    if (PerBitFlag) {
      UINT32  Edges[MEM_CHANNELS * MEM_BYTE_LANES][8][2];
      INT32   BitSum[MEM_CHANNELS][MEM_BYTE_LANES][8];

      SetMem (BitSum, sizeof (BitSum), 0);
      // The timing has just moved, so the voltage eye is measured again before the points are
      // placed for the bits.
      if (SevenPoint && (GetPerBitStartPoints (Context, RankChannels, Rank, Voltage, mIdentityLaneMap, Widths, Halves, NULL) != 0)) {
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
            Halves[Channel][Byte] = HALF_EYE_POINTS;
          }
        }
      }
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (RankChannels & (1u << Channel)) {
          // The full write also sets the byte at offset 2 back to 0xFF after a split read pass, as
          // the bit walk needs the flags of all eight lanes.
          McWrite32 (Context, ERROR_CHECKING + 0x400u * Channel, ERROR_CHECKING_STOP);
        }
      }
      for (UINT8 i = 0; i < Points; i++) {
        MoveToVrefPoint (Context, RankChannels, Rank, Voltage, Halves, mVrefPoints[i].Offset);
        MeasurePerBitMarginsAtPoint (Context, RankChannels, Rank, Kept[i], Edges, PerBit);
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          for (UINT8 Byte = 0; (RankChannels & (1u << Channel)) && (Byte < TrainingByteLanes (Context)); Byte++) {
            INT32  Weight = Tw[Channel][Byte] * mVrefPoints[i].WeightT + (INT32)Widths[Channel][Byte] * mVrefPoints[i].WeightV;
            for (UINT8 Bit = 0; Bit < 8; Bit++) {
              UINT32  *E = Edges[Channel * MEM_BYTE_LANES + Byte][Bit];
              // The sum of the two edges less 16 is twice the distance of their midpoint from code
              // 8. Edges of 12 and 6 give 2, which the halving below turns into a move of one
              // code.
              BitSum[Channel][Byte][Bit] += Weight * ((INT32)E[0] + (INT32)E[1] - 16);
            }
          }
        }
      }
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!(RankChannels & (1u << Channel))) {
          continue;
        }
        CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
        McWrite32 (Context, ERROR_CHECKING + 0x400u * Channel, ERROR_CHECKING_RUN);
        for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          INT32  D     = Tw[Channel][Byte] * SumWT + (INT32)Widths[Channel][Byte] * SumWV;
          UINT8  *Bits = Read ? Out->ReadBitDeskew[Rank][Byte] : Out->WriteBitDeskew[Rank][Byte];
          UINT32 Word  = 0;
          // Here a zero weight gives a harmless divisor instead of an error.
          D = (D == 0) ? 1 : D;
          for (UINT8 Bit = 0; Bit < 8; Bit++) {
            // Each bit has three stored values and the middle one is corrected, so bit 2 uses
            // index 7. The clamp also keeps a code from spilling into its neighbour's nibble.
            INT32  Value = ClampValue (Bits[3 * Bit + 1] + RoundedHalfAway (BitSum[Channel][Byte][Bit], D), 0, PER_BIT_TOP);
            Word |= (UINT32)Value << (4 * Bit);
          }
          SetMarginOffset (Context, PerBit, (INT32)Word, 0, FALSE, Channel, Rank, Byte, TRUE, FALSE, RANK_UPDATE_GIVEN);
        }
        SetMem (Out->DataOffsetShadow, sizeof (Out->DataOffsetShadow), 0);
        McWrite32 (Context, ERROR_CHECKING + 0x400u * Channel, ERROR_CHECKING_STOP);
        // The register is left on the run value, so later tests are not cut short by a failure.
        McWrite32 (Context, ERROR_CHECKING + 0x400u * Channel, ERROR_CHECKING_RUN);
      }
    }
  }

  if (Read) {
    ResetDdrIo (Context);
  }
  // Brings the voltage back from the last point to its centre on all ranks and bytes.
  Status = SetMarginOffset (Context, Voltage, 0, 0, TRUE, 0, (Voltage == MARGIN_WRITE_VREF) ? 0xF : 0, MARGIN_ALL_BYTES, FALSE, FALSE,
                            RANK_UPDATE_ENGINE_LAST);
  return Status;
}

// Moves the delays of bytes that have margin to spare and sets a control bit for them. Needs the
// stored timing margins to be current for every present rank. Returns whether any byte was moved;
// an unknown Direction changes nothing.
BOOLEAN
ApplyWideEyeShift (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN MARGIN_RESULTS       *Results,
  IN UINT8                Direction
  )
{
  MEMORY_INIT_OUTPUTS         *Outputs = &Context->Outputs;
  MEMORY_INIT_REGISTER_CACHE  *Cache   = Context->RegisterCache;
  BOOLEAN                     Shifted  = FALSE;

  if ((Direction != 1) && (Direction != 2)) {
    return FALSE;
  }
  BOOLEAN       Read      = (Direction == 1);
  MARGIN_PARAM  Timing    = Read ? MARGIN_READ_TIMING : MARGIN_WRITE_TIMING;
  UINT8         Slot      = GetMarginResultSlot (Timing);
  // Halfway between target and upper limit: 200 and 260 give 230, so a window of 231 qualifies and
  // one of 230 does not.
  UINT32        Threshold = ((UINT32)GetMarginLimit (Context, Timing, 1) + GetMarginLimit (Context, Timing, 0)) / 2;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      // The narrowest rank decides, because the control bit set below is kept per byte and not per
      // rank. The start value survives only if no rank is present, and the byte is then skipped.
      UINT32  Smallest = 0xFFFFFFFF;
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        if (Out->RankPresentMask & (1u << Rank)) {
          UINT32  Window = GetMarginResult (Results, Slot, Rank, Channel, Byte, 0) + GetMarginResult (Results, Slot, Rank, Channel, Byte, 1);
          Smallest = (Window < Smallest) ? Window : Smallest;
        }
      }
      if ((Smallest == 0xFFFFFFFF) || (Smallest <= Threshold)) {
        continue;
      }
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        if (!(Out->RankPresentMask & (1u << Rank))) {
          continue;
        }
        // A word of 0 puts all eight bits of the byte at the bottom of the deskew scale, which
        // goes together with the delay move that follows.
        SetMarginOffset (Context, Read ? MARGIN_READ_BIT_DESKEW : MARGIN_WRITE_BIT_DESKEW, 0, 0, FALSE, Channel, Rank, Byte, TRUE, FALSE,
                         RANK_UPDATE_GIVEN);
        if (Read) {
          // Reads move 8 ticks earlier and stop at 0, so 12 becomes 4 and 5 becomes 0 without
          // wrapping the unsigned field. Writes move 8 later and stop at 511.
          Out->ReadStrobeP[Rank][Byte] = (UINT8)((Out->ReadStrobeP[Rank][Byte] <= 8) ? 0 : Out->ReadStrobeP[Rank][Byte] - 8);
          Out->ReadStrobeN[Rank][Byte] = (UINT8)((Out->ReadStrobeN[Rank][Byte] <= 8) ? 0 : Out->ReadStrobeN[Rank][Byte] - 8);
          SetRxRankDelaysAndUpdate (Context, Channel, Rank, Byte, RANK_FIELD_NONE, 0);
        } else {
          Out->TxDataDelay[Rank][Byte] = (UINT16)((Out->TxDataDelay[Rank][Byte] + 8 > 511) ? 511 : Out->TxDataDelay[Rank][Byte] + 8);
          SetTxRankDelaysAndUpdate (Context, Channel, Rank, Byte, RANK_FIELD_NONE, 0);
        }
      }
      Cache->Channels[Channel].DataControl2Image[Byte] |= Read ? BIT30 : BIT29;
      Shifted = TRUE;
    }
  }
  // The images are written only after all delays are in place. Bytes that did not move get their
  // unchanged image again.
  if (Shifted) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (UINT8 Byte = 0; IsChannelPresent (Outputs, Channel) && (Byte < TrainingByteLanes (Context)); Byte++) {
        McWrite32 (Context, GetDataControl2Address (Channel, Byte), Cache->Channels[Channel].DataControl2Image[Byte]);
      }
    }
  }
  return Shifted;
}
