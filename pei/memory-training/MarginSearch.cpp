/** @file  Margin searches: walk one knob outward from its resting value in both directions with the
           test engine until each lane fails, and keep how far it could move (tenths of a step,
           optionally interpolated from the error counts) in MARGIN_RESULTS; the reductions,
           scalings and headroom limits around them. **/
#include "MemoryTrainingInternal.h"

// The per-byte registers of this group are reached by adding 0x400 per channel and 4 per byte, so
// channel 1, byte 3 is configured at 0x4360 + 0x400 + 12 = 0x476C.
#define COUNTER_CONFIG   0x4360
#define COUNTER_VALUE    0x4300
// One register per channel with one bit per byte lane. A set bit means the lane failed the last
// test, so a full pass reads as zero in the lane bits.
#define BYTE_FAIL_FLAGS  0x434C
#define COUNTER_RELEASE  0x4F60
// The upper nine bits of a counter word are not part of the count and must be masked off before it
// is compared with zero.
#define ERROR_COUNT_MASK 0x007FFFFF

// Starting value of LastPass, chosen far above the tested magnitudes. Current - 127 is therefore
// negative on the first test, and a first pass falls into the branch that simply records it.
#define LAST_PASS_NONE        127
#define SEARCH_CYCLE_LIMIT    1024
#define LAST_PASS_BELOW_ZERO  255

// Maps a parameter to its slot in MARGIN_RESULTS. Several codes share a slot, for example write
// Vref and both write diagonal codes in slot 2, so a later search overwrites the earlier one's
// figures. Codes without a case land in slot 0 and are not reported as errors.
UINT8
GetMarginResultSlot (
  IN MARGIN_PARAM  Param
  )
{
  switch (Param) {
    case MARGIN_READ_TIMING: return 1;
    case MARGIN_WRITE_VREF: case MARGIN_WRITE_DIAGONALS: case MARGIN_WRITE_VREF_AND_DIAGONALS: return 2;
    case MARGIN_WRITE_TIMING: return 3;
    case MARGIN_RECEIVE_ENABLE_OFFSET: case MARGIN_RECEIVE_ENABLE: return 4;
    case MARGIN_WRITE_DATA_AND_STROBE: return 5;
    case MARGIN_COMMAND_TIMING: return 6;
    case MARGIN_COMMAND_VREF: return 7;
    default: return 0;
  }
}

// Byte offset of a 32-bit entry in the flat result array, with Side varying fastest. The low and
// high margins of one byte are therefore 4 bytes apart, and the next byte lane starts 8 bytes on.
// Callers must reduce the indices to range first, as no check is made here.
STATIC UINT32
ResultOffset (
  IN UINT8  Slot,
  IN UINT8  Rank,
  IN UINT8  Channel,
  IN UINT8  Byte,
  IN UINT8  Side
  )
{
  return ((((((UINT32)Slot * MEM_RANKS + Rank) * MEM_CHANNELS + Channel) * MEM_BYTE_LANES + Byte) * 2) + Side) * 4;
}

// Reads one margin in tenths of a step. Out-of-range indices wrap instead of failing, so rank 5
// reads rank 1. The value is copied bytewise, which needs no alignment of the array.
UINT32
GetMarginResult (
  IN CONST MARGIN_RESULTS  *Results,
  IN UINT8                 Slot,
  IN UINT8                 Rank,
  IN UINT8                 Channel,
  IN UINT8                 Byte,
  IN UINT8                 Side
  )
{
  UINT32  Value;
  CopyMem (&Value, &Results->Bytes[ResultOffset (Slot & 7, Rank & 3, Channel & 1, Byte % MEM_BYTE_LANES, Side & 1)], 4);
  return Value;
}

// Counterpart of GetMarginResult with the same index wrapping, so a bad index overwrites some
// other valid entry and gives no sign of it.
VOID
SetMarginResult (
  IN OUT MARGIN_RESULTS  *Results,
  IN     UINT8           Slot,
  IN     UINT8           Rank,
  IN     UINT8           Channel,
  IN     UINT8           Byte,
  IN     UINT8           Side,
  IN     UINT32          Value
  )
{
  CopyMem (&Results->Bytes[ResultOffset (Slot & 7, Rank & 3, Channel & 1, Byte % MEM_BYTE_LANES, Side & 1)], &Value, 4);
}

// Turns the last passing magnitude and the error logs one step (Low) and two steps (High) beyond
// it into tenths of a step, by finding where a straight line through the logs crosses 7. Results
// lie between 10 * P and 10 * (P + 3), and Stats, when given, counts which shape was met.
UINT32
InterpolateMarginEdge (
  IN     UINT8              LastPass,
  IN     UINT8              Low,
  IN     UINT8              High,
  IN     UINT32             Ignored,
  IN OUT MARGIN_EDGE_STATS  *Stats OPTIONAL
  )
{
  UINT32  P = LastPass;
  UINT32  A = Low;
  UINT32  B = High;

  // Without a rising slope there is no crossing to compute, and B - A could not serve as a
  // divisor. The edge is put one full step past the last pass, so P = 5 gives 60.
  if (B <= A) {
    if (Stats != NULL) {
      Stats->FlatCount++;
    }
    return 10 * (P + 1);
  }
  if (Stats != NULL) {
    if (B < 7) {
      Stats->LowCount++;
    } else if (A <= 7) {
      Stats->CrossingCount++;
    } else {
      Stats->HighCount++;
    }
  }
  // Both logs lie under the threshold, so the line is extended past the second point by at most
  // one step. With P = 5, A = 2, B = 5 the fraction is 20 / 3 = 6 and the result 70 + 6 = 76.
  if (B < 7) {
    UINT32  Fraction = (70 - 10 * B) / (B - A);
    return 10 * (P + 2) + ((Fraction < 10) ? Fraction : 10);
  }
  // The threshold lies between the two failing points. With P = 5, A = 4, B = 10 the result is 60
  // + 30 / 6 = 65.
  if (A <= 7) {
    return 10 * (P + 1) + (70 - 10 * A) / (B - A);
  }
  // The first failure is already above the threshold, so the edge lies between the last pass and
  // that failure. The steeper of the two slopes is used: P = 5, A = 10, B = 20 gives 50 + 70 / 10
  // = 57, while B = 30 gives 50 + 70 / 20 = 53.
  UINT32  Divisor = (B - A > A) ? B - A : A;
  return (Divisor == 0) ? 0 : 10 * P + 70 / Divisor;
}

// Limits a search to the steps the hardware field can still move from its present setting, Side 0
// being downward and Side 1 upward. A Rank of MEM_RANKS or more takes the tightest of the present
// ranks. An invalid channel or byte, or a parameter without a case, gets Limit back unchanged.
UINT8
GetTimingHeadroom (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN MARGIN_PARAM         Param,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN UINT8                Byte,
  IN UINT8                Side,
  IN UINT8                Limit
  )
{
  UINT32  Headroom = Limit;

  if ((Channel >= MEM_CHANNELS) || (Byte >= MEM_BYTE_LANES)) {
    return Limit;
  }
  CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
  for (UINT8 R = 0; R < MEM_RANKS; R++) {
    if (!(Out->RankPresentMask & (1u << R)) || ((Rank < MEM_RANKS) && (R != Rank))) {
      continue;
    }
    switch (Param) {
      case MARGIN_READ_TIMING: {
        // Both strobe edges move together in a 0..63 field, so the nearer one to the end decides.
        // Edges at 20 and 24 leave 20 steps downward and 63 - 24 = 39 upward.
        UINT32  Strobes[2] = { Out->ReadStrobeP[R][Byte], Out->ReadStrobeN[R][Byte] };
        for (UINT32 Strobe : Strobes) {
          UINT32  Room = Side ? ((Strobe < 63) ? 63 - Strobe : 0) : Strobe;
          Headroom = (Room < Headroom) ? Room : Headroom;
        }
        break;
      }
      case MARGIN_RECEIVE_ENABLE: {
        UINT32  Delay = Out->RcvEnDelay[R][Byte];
        UINT32  Room  = Side ? ((Delay < 511) ? 511 - Delay : 0) : Delay;
        // One search step is four ticks of the 0..511 delay, so the comparison is made in ticks
        // and converted back, rounding down. A delay of 103 allows 103 / 4 = 25 steps downward.
        UINT32  Ticks = Headroom * 4;
        Headroom      = ((Room < Ticks) ? Room : Ticks) / 4;
        break;
      }
      case MARGIN_READ_VREF: {
        // The six-bit signed setting is shifted to 0..63 before measuring the room. One unit of it
        // equals two search steps: a stored 4 becomes 36, leaving 27 units upward, and with Limit
        // 60 the result is min (27, 30) * 2 = 54. An odd Limit comes back rounded down to even.
        UINT32  Value = (UINT32)((INT8)SignExtendBits ((UINT8)(Out->ReadVref[Byte] & 0x3F), 6, 8) + 32);
        UINT32  Room  = Side ? 63 - Value : Value;
        UINT32  Half  = Headroom / 2;
        // Read Vref is held per byte and not per rank, so the first matching rank already gives
        // the answer and the loop ends here.
        return (UINT8)(((Room < Half) ? Room : Half) * 2);
      }
      default:
        return Limit;
    }
  }
  return (UINT8)Headroom;
}

// Voltage counterpart of GetTimingHeadroom. Note that it takes a mask of ranks where the timing
// version takes a rank index; the mask matters just for DDR4 write Vref.
UINT8
GetVrefHeadroom (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                RankMask,
  IN UINT32               Ignored,
  IN MARGIN_PARAM         Param,
  IN UINT8                Side,
  IN UINT8                Limit,
  IN UINT32               Ignored2
  )
{
  BOOLEAN  Ddr4 = (Context->Outputs.DdrType == MEM_DDR4);

  if (Channel >= MEM_CHANNELS) {
    return Limit;
  }
  if (Ddr4 && (Param == MARGIN_WRITE_VREF)) {
    INT32                  Headroom = Limit;
    CHANNEL_OUTPUT_RECORD  *Out     = &Context->Outputs.Channels[Channel];
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(RankMask & Out->RankPresentMask & (1u << Rank))) {
        continue;
      }
      INT32  Offset = DecodeVrefDqCode ((UINT8)(Out->Dimms[Rank / 2].RankModeRegisters[Rank & 1].Mr[6] & 0x7F));
      // The decoded rank offset may range over -36..36. An offset of 10 leaves 26 steps upward and
      // 46 downward, and the tightest of the masked, present ranks is kept because they are moved
      // by the same amount.
      INT32  Room   = Side ? 36 - Offset : Offset + 36;
      Headroom      = (Room < Headroom) ? Room : Headroom;
    }
    return (UINT8)((Headroom < 0) ? 0 : Headroom);
  }
  UINT8  Shift;
  // Three signed 7-bit fields are packed in the cached image. The field at bit 7 has two uses: the
  // command voltage of channel 1 with DDR4, and the data voltage of channel 1 otherwise.
  if (Param == MARGIN_COMMAND_VREF) {
    Shift = (Ddr4 && (Channel == 1)) ? 7 : 0;
  } else {
    Shift = (Channel == 0) ? 14 : 7;
  }
  INT32  H = (INT8)SignExtendBits ((UINT8)((Context->RegisterCache->VrefImage >> Shift) & 0x7F), 7, 8);
  // Keeps present setting plus offset within -63..63. With a setting of 10 and Limit 60, downward
  // reaches -50 and stays at 60, while upward would reach 70 and is cut to 53.
  if ((Side == 0) && (H - Limit < -63)) {
    return (UINT8)(H + 63);
  }
  if ((Side == 1) && (H + Limit >= 64)) {
    return (UINT8)(63 - H);
  }
  return Limit;
}

// Chooses the factor, in tenths, that a reduction applies, and says whether the parameter may be
// reduced in the requested way. Scale stays unset for codes without a case, so the caller has to
// test the return value before using it.
STATIC BOOLEAN
ReductionScale (
  IN  MARGIN_PARAM  Param,
  IN  BOOLEAN       ByteWise,
  OUT UINT32        *Scale
  )
{
  switch (Param) {
    case MARGIN_READ_DIAGONALS: case MARGIN_WRITE_DIAGONALS: case MARGIN_READ_VREF_AND_DIAGONALS:
    case MARGIN_WRITE_VREF_AND_DIAGONALS:
      *Scale = 7;
      return TRUE;
    case MARGIN_READ_TIMING: case MARGIN_WRITE_TIMING: case MARGIN_READ_VREF: case MARGIN_WRITE_VREF:
      *Scale = 10;
      return TRUE;
    case MARGIN_RECEIVE_ENABLE_OFFSET: case MARGIN_WRITE_DATA_AND_STROBE: case MARGIN_RECEIVE_ENABLE:
    case MARGIN_COMMAND_TIMING: case MARGIN_COMMAND_VREF:
      *Scale = 10;
      // These parameters are accepted for the per-byte reduction alone; a channel-wide request for
      // them is refused.
      return ByteWise;
    default:
      return FALSE;
  }
}

// Shared body of the two public reductions: takes the minimum over the masked, present ranks,
// scales it and stores it under TargetRank. In byte mode each byte keeps its own minimum,
// otherwise the channel minimum goes to byte 0. Results are overwritten in place, so repeating the
// call on a diagonal code scales its target again.
STATIC UINT32
ReduceMinMargins (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN OUT MARGIN_RESULTS       *Results,
  IN     MARGIN_PARAM         Param,
  IN     UINT8                TargetRank,
  IN     UINT8                RankMask,
  IN     BOOLEAN              ByteWise
  )
{
  UINT32  Scale;
  UINT8   Slot = GetMarginResultSlot (Param);

  if (!ReductionScale (Param, ByteWise, &Scale)) {
    return MEM_STATUS_INVALID_PARAMETER;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    UINT8  Present = Context->Outputs.Channels[Channel].RankPresentMask & RankMask;
    for (UINT8 Side = 0; Side < 2; Side++) {
      // The target entry itself seeds the minimum, even when its rank is not in RankMask. Whatever
      // TargetRank holds beforehand can therefore lower the result, and a caller reducing into a
      // rank that was not measured must put a suitable value there first.
      UINT32  ChannelMin = GetMarginResult (Results, Slot, TargetRank, Channel, 0, Side);
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        UINT32  Minimum = GetMarginResult (Results, Slot, TargetRank, Channel, ByteWise ? Byte : 0, Side);
        for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
          if (Present & (1u << Rank)) {
            UINT32  Value = GetMarginResult (Results, Slot, Rank, Channel, Byte, Side);
            Minimum = (Value < Minimum) ? Value : Minimum;
          }
        }
        if (ByteWise) {
          // For a diagonal code, rank margins of 120 and 100 with a target seed of 150 reduce to
          // 100 * 7 / 10 = 70.
          SetMarginResult (Results, Slot, TargetRank, Channel, Byte, Side, Minimum * Scale / 10);
        } else {
          ChannelMin = (Minimum < ChannelMin) ? Minimum : ChannelMin;
        }
      }
      if (!ByteWise) {
        SetMarginResult (Results, Slot, TargetRank, Channel, 0, Side, ChannelMin * Scale / 10);
      }
    }
  }
  return MEM_STATUS_SUCCESS;
}

// Takes RankMask before TargetRank, the reverse of GetByteMinMargins. Both are UINT8, so swapped
// arguments compile without complaint.
UINT32
GetChannelMinMargins (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN OUT MARGIN_RESULTS       *Results,
  IN     MARGIN_PARAM         Param,
  IN     UINT8                RankMask,
  IN     UINT8                TargetRank
  )
{
  return ReduceMinMargins (Context, Results, Param, TargetRank & 3, RankMask, FALSE);
}

UINT32
GetByteMinMargins (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN OUT MARGIN_RESULTS       *Results,
  IN     MARGIN_PARAM         Param,
  IN     UINT8                TargetRank,
  IN     UINT8                RankMask
  )
{
  return ReduceMinMargins (Context, Results, Param, TargetRank & 3, RankMask, TRUE);
}

// Scales one rank's composite margins by one and a half in place, so it must run once per
// measurement. The division truncates: 45 becomes 675 / 10 = 67.
UINT32
ScaleCompositeMargins (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN OUT MARGIN_RESULTS       *Results,
  IN     MARGIN_PARAM         Param,
  IN     UINT8                Rank
  )
{
  // This relies on the numeric order of the parameter codes: those below the first diagonal code
  // are left untouched and still count as success.
  if (Param < MARGIN_READ_DIAGONALS) {
    return MEM_STATUS_SUCCESS;
  }
  UINT8  Slot = GetMarginResultSlot (Param);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      for (UINT8 Side = 0; Side < 2; Side++) {
        SetMarginResult (Results, Slot, Rank & 3, Channel, Byte, Side, GetMarginResult (Results, Slot, Rank & 3, Channel, Byte, Side) * 15 / 10);
      }
    }
  }
  return MEM_STATUS_SUCCESS;
}

// Converts margins measured by moving a whole rank's write voltage into margins around each
// device's own setting. It changes Results in place, so a second call would shift them again.
UINT32
AdjustDeviceVrefMargins (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN OUT MARGIN_RESULTS       *Results,
  IN     MARGIN_PARAM         Param,
  IN     UINT8                RankMask
  )
{
  if ((Param != MARGIN_WRITE_VREF) && (Param != MARGIN_WRITE_DIAGONALS) && (Param != MARGIN_WRITE_VREF_AND_DIAGONALS)) {
    return MEM_STATUS_INVALID_PARAMETER;
  }
  UINT8  Slot = GetMarginResultSlot (Param);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    // The correction differs per rank, so it is applied to each masked, present rank separately,
    // using that rank's own mode register copy.
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(RankMask & Context->Outputs.Channels[Channel].RankPresentMask & (1u << Rank))) {
        continue;
      }
      RANK_MODE_REGISTERS  *Mr       = &Context->Outputs.Channels[Channel].Dimms[Rank / 2].RankModeRegisters[Rank & 1];
      INT32                RankVref  = DecodeVrefDqCode ((UINT8)(Mr->Mr[6] & 0x7F));
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        // A device sitting above the rank's value has that much less room upward.
        INT32  Shift = 10 * (DecodeVrefDqCode (Mr->VrefDqCode[Byte]) - RankVref);
        // With a device three steps above the rank value, Shift is 30 and margins of 100 / 100
        // become 130 / 70, leaving the total width unchanged. The sums are kept signed so that a
        // negative one can be cut to zero before it is stored as unsigned.
        INT32  Low   = (INT32)GetMarginResult (Results, Slot, Rank, Channel, Byte, 0) + Shift;
        INT32  High  = (INT32)GetMarginResult (Results, Slot, Rank, Channel, Byte, 1) - Shift;
        SetMarginResult (Results, Slot, Rank, Channel, Byte, 0, (UINT32)((Low < 0) ? 0 : Low));
        SetMarginResult (Results, Slot, Rank, Channel, Byte, 1, (UINT32)((High < 0) ? 0 : High));
      }
    }
  }
  return MEM_STATUS_SUCCESS;
}

// Smallest distance between the two ends of a passing window, in sweep steps, that
// CenterParameter1D accepts. The Fine case is tested first and so overrides the data rate.
UINT8
GetMinimumEyeWidth (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN BOOLEAN              Fine
  )
{
  if (Fine && (Context->Inputs.Config.TimingProfile != 0)) {
    return 1;
  }
  if ((Context->Outputs.DdrType == MEM_DDR4) && (Context->Outputs.DataRate >= 2400)) {
    return 4;
  }
  return 8;
}

//
// The byte search.
//

typedef struct {
  // The magnitudes here carry no sign; the caller applies the direction of the side being
  // searched. Current is the point under test and equals Outer or Inner, the farthest points
  // reached outward and inward from the start.
  UINT8    Current;
  // Largest magnitude accepted as passing so far. It may briefly be a guess one below a failure,
  // until a test at that point confirms or lowers it.
  UINT8    LastPass;
  UINT8    Outer;
  UINT8    Inner;
  UINT32   Errors;     // e0..e3, e2/e3 the logs one and two steps beyond LastPass
  BOOLEAN  Failed;     // the last test of the lane failed
} LANE_SEARCH_STATE;

// Replaces one of the four logs packed in Errors and leaves the others alone. Index must be 0..3,
// since a larger one would shift past the 32-bit word.
STATIC VOID
SetLog (
  IN OUT UINT32  *Errors,
  IN     UINT8   Index,
  IN     UINT8   Value
  )
{
  *Errors = (*Errors & ~(0xFFu << (8 * Index))) | (UINT32)Value << (8 * Index);
}

// Picks the headroom rule for a parameter. It needs both rank forms because the timing rule takes
// an index and the voltage rule a mask.
STATIC UINT8
HeadroomOf (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN MARGIN_PARAM         Param,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN UINT8                HeadroomRanks,
  IN UINT8                Byte,
  IN UINT8                Side,
  IN UINT8                Limit
  )
{
  switch (Param) {
    case MARGIN_READ_TIMING: case MARGIN_READ_VREF: case MARGIN_RECEIVE_ENABLE:
      return GetTimingHeadroom (Context, Param, Channel, Rank, Byte, Side, Limit);
    case MARGIN_COMMAND_VREF: case MARGIN_WRITE_VREF: case MARGIN_WRITE_DIAGONALS: case MARGIN_WRITE_VREF_AND_DIAGONALS:
      return GetVrefHeadroom (Context, Channel, HeadroomRanks, 0, Param, Side, Limit, 0);
    default:
      return Limit;
  }
}

/**
  One lane's verdict on its last test (N errors) at the frontier it stood on: updates LastPass,
  the error logs and the two edge flags. The headroom Room ends the walk outward.

  @retval FALSE  The lane holds this cycle (a pass at the inner frontier after its pass edge).
**/
STATIC BOOLEAN
EvaluateLane (
  IN OUT LANE_SEARCH_STATE  *S,
  IN     UINT32             N,
  IN     UINT8              Room,
  IN OUT BOOLEAN            *PassEdge,
  IN OUT BOOLEAN            *FailEdge
  )
{
  // Signed distance of the tested point from the last pass. The log of that point belongs at index
  // D + 1, so one step beyond is index 2 and two steps beyond is index 3.
  INT8     D          = (INT8)(S->Current - S->LastPass);
  BOOLEAN  Impossible = FALSE;

  S->Failed = (N != 0);
  // On the first cycle Current equals both frontiers, so the outer case has to be tested before
  // the inner one for the starting point to be handled as an outward test.
  if ((N == 0) && (S->Current == S->Outer)) {
    if (D < 0) {
      S->LastPass = S->Current;
    } else if (D == 1) {
      // The last pass moves out by one, so each log moves down one index, and index 1 is cleared
      // because the new last pass had no errors. Two neighbouring passes are what establishes the
      // pass edge.
      S->Errors   = (S->Errors >> 8) & ~0xFF00u;
      *PassEdge   = TRUE;
      S->LastPass = S->Current;
    } else if (D == 2) {
      // A pass two steps out, beyond a failure, does not extend the margin. If 10 fails, 9 passes
      // and 11 passes, LastPass stays 9 and the search records 11 as the second point beyond the
      // edge.
      SetLog (&S->Errors, 3, ApproxLog (0));
      *FailEdge = TRUE;
    } else {
      Impossible = TRUE;
    }
  } else if ((N == 0) && (S->Current == S->Inner)) {
    // Reached when bytes share one knob: another byte still needs the inward walk, while this one
    // already has its pass edge and learns nothing from a further inner pass.
    if (*PassEdge) {
      return FALSE;
    }
    // A pass directly below the last one confirms it. Any other distance just makes this point the
    // new last pass, and one more inner pass is needed for confirmation.
    if (D == -1) {
      SetLog (&S->Errors, 0, 0);
      *PassEdge = TRUE;
    } else {
      S->LastPass = S->Current;
      *PassEdge   = FALSE;
    }
  } else if (S->Current == S->Outer) {
    // First failure beyond the last pass, or a failing start. The point after it has not been
    // measured yet, so the fail edge stays open and the lane may have to go one step further.
    if (D < 2) {
      SetLog (&S->Errors, 2, ApproxLog (N));
      *FailEdge = FALSE;
    } else if (D == 2) {
      SetLog (&S->Errors, 3, ApproxLog (N));
      *FailEdge = TRUE;
    } else {
      Impossible = TRUE;
    }
  } else if (S->Current == S->Inner) {
    if ((S->LastPass == LAST_PASS_BELOW_ZERO) || (D > 0)) {
      SetLog (&S->Errors, 2, ApproxLog (N));
      SetLog (&S->Errors, 3, 0);
    } else {
      // No pass below the failure yet: the counts move up as the frontier steps in.
      if ((D + 1 >= 0) && (D + 1 <= 3)) {
        // Whatever D is, index D + 1 moved up by 1 - D ends at index 2, one step beyond the new
        // LastPass. For example, after a failure at 8 with LastPass assumed to be 7, a failure at
        // 7 has D = 0: its log goes to index 1 and moves to 2, the log of 8 moves from 2 to 3, and
        // LastPass becomes 6.
        SetLog (&S->Errors, (UINT8)(D + 1), ApproxLog (N));
      }
      S->Errors   = ShiftBySigned (S->Errors, (INT8)((8 * (1 - D) > 31) ? 32 : 8 * (1 - D)));
      S->LastPass = (UINT8)(S->Current - 1);
    }
    // Once the inner frontier has left the starting point, at least two points beyond the assumed
    // pass have been tested, so nothing more is needed on the outer side.
    if (S->Inner < S->Outer) {
      *FailEdge = TRUE;
    }
    if (D <= 0) {
      *PassEdge = FALSE;
    }
  } else {
    Impossible = TRUE;
  }
  if (Impossible) {
    // A state the search never reaches: the lane ends at its last passing magnitude.
    *PassEdge = *FailEdge = TRUE;
    return TRUE;
  }
  // The knob cannot go farther out, so the fail edge is declared without a failure. The logs 0xFE
  // and 0xFF make the interpolation add 70 / 254 = 0, which gives exactly 10 * Room and claims
  // nothing beyond the limit.
  if (S->Current == Room) {
    *FailEdge = TRUE;
    if ((N == 0) && (S->LastPass == Room) && *PassEdge) {
      SetLog (&S->Errors, 2, 0xFE);
      SetLog (&S->Errors, 3, 0xFF);
    }
  }
  // No smaller magnitude exists, so the walk inward must stop here; otherwise StepLane would wrap
  // Inner from 0 to 255. A failure at zero closes both edges with a last pass of 0.
  if (S->Current == 0) {
    *PassEdge = TRUE;
    if (N != 0) {
      *FailEdge   = TRUE;
      S->LastPass = 0;
      SetLog (&S->Errors, 2, 7);
      SetLog (&S->Errors, 3, 7);
    }
  }
  return TRUE;
}

/** Moves a lane's frontier: outward after a pass (until its fail edge) or a failure past its pass edge, else inward. **/
STATIC VOID
StepLane (
  IN OUT LANE_SEARCH_STATE  *S,
  IN     BOOLEAN            PassEdge,
  IN     BOOLEAN            FailEdge
  )
{
  // With both edges known the lane is finished and its frontiers must stay where they are.
  if (PassEdge && FailEdge) {
    return;
  }
  // Starting at 5 with passes at 5, 6 and 7 and failures at 8 and 9, the lane steps outward each
  // time and ends with LastPass 7. If 5 itself fails there is no pass edge, so it steps inward to
  // 4 instead.
  if (S->Failed ? PassEdge : !FailEdge) {
    S->Outer++;
    S->Current = S->Outer;
  } else {
    S->Inner--;
    S->Current = S->Inner;
  }
}

STATIC UINT32
LaneResult (
  IN     CONST LANE_SEARCH_STATE  *S,
  IN     BOOLEAN                  Fractional,
  IN OUT MARGIN_EDGE_STATS        *Stats OPTIONAL
  )
{
  // Both marker values mean that no passing magnitude was found and count as zero. Without
  // interpolation the result is whole steps, so a last pass of 12 gives 120.
  UINT8  P = ((S->LastPass == LAST_PASS_NONE) || (S->LastPass == LAST_PASS_BELOW_ZERO)) ? 0 : S->LastPass;
  return Fractional ? InterpolateMarginEdge (P, (UINT8)(S->Errors >> 16), (UINT8)(S->Errors >> 24), 0, Stats) : 10u * P;
}

/**
  Measures each byte's margins of Param on the rank, both directions, into Results.

  @return the status of the final restore (MEM_STATUS_INVALID_PARAMETER for a code that
          SetMarginOffset does not move).
**/
UINT32
SearchByteMargins (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN OUT MARGIN_RESULTS       *Results,
  IN     UINT8                ChannelMask,
  IN     UINT8                Rank,
  IN     UINT8                HeadroomRanks,
  IN     MARGIN_PARAM         Param,
  IN     UINT32               Ignored,
  IN     CONST UINT8          *LaneMap,
  IN     BOOLEAN              Fractional,
  IN     UINT8                Limit,
  IN     UINT32               Ignored2,
  IN OUT MARGIN_EDGE_STATS    *Stats OPTIONAL
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs  = &Context->Outputs;
  UINT8                Slot      = GetMarginResultSlot (Param);
  // For these codes one setting serves the whole channel, so the bytes are tested at the same
  // offset although each keeps its own edges and logs.
  BOOLEAN              Shared    = (Param == MARGIN_WRITE_VREF) || (Param == MARGIN_WRITE_DIAGONALS) || (Param == MARGIN_WRITE_VREF_AND_DIAGONALS);
  BOOLEAN              DramVref  = (Param == MARGIN_WRITE_VREF) && (Outputs->DdrType == MEM_DDR4);
  // The upper four bits of the parameter code give the number of additional sub-directions: a code
  // below 0x10 is tested once per cycle, one in 0x10..0x1F twice.
  UINT8                SubDirections = (UINT8)((Param >> 4) + 1);
  UINT8                LoopValues[4] = { 1, 1, 1, 1 };
  UINT8                ResultRank;
  UINT8                Byte;
  LANE_SEARCH_STATE    State[MEM_CHANNELS][MEM_BYTE_LANES];
  UINT16               PassEdge[MEM_CHANNELS];
  UINT16               FailEdge[MEM_CHANNELS];
  UINT32               Status;

  if (Outputs->TestKind == TEST_KIND_MARGIN) {
    UINT8  L = Outputs->TestLoop;
    LoopValues[0] = LoopValues[1] = L;
    LoopValues[2] = (UINT8)(L + 4);
    LoopValues[3] = (UINT8)(L + 2);
  }
  // For DDR4 write Vref the Rank argument is a mask, not an index. The loop runs downward so that
  // the lowest trained rank wins: mask 0xC with both ranks trained stores under rank 2. An empty
  // selection falls back to rank 0.
  if (DramVref) {
    UINT8  Ranks = Rank & Outputs->TrainRankMask & 0xF;
    ResultRank   = 0;
    for (UINT8 R = MEM_RANKS; R > 0; R--) {
      if (Ranks & (1u << (R - 1))) {
        ResultRank = (UINT8)(R - 1);
      }
    }
  } else {
    ResultRank = (Rank >= MEM_RANKS) ? 0 : Rank;
  }
  UINT16  AllBytes = (UINT16)((1u << TrainingByteLanes (Context)) - 1);
  BOOLEAN Selected[MEM_CHANNELS];
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Selected[Channel] = (ChannelMask & (1u << Channel)) && IsChannelPresent (Outputs, Channel);
  }

  for (UINT8 Side = 0; Side < 2; Side++) {
    INT32  Direction = Side ? 1 : -1;

    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      // Channels that are not searched begin with their edges complete, so the end test needs no
      // special case for them.
      PassEdge[Channel] = FailEdge[Channel] = Selected[Channel] ? 0 : AllBytes;
      if (!Selected[Channel]) {
        continue;
      }
      UINT8  SharedStart = 0xFF;
      for (Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        LANE_SEARCH_STATE  *S    = &State[Channel][Byte];
        UINT8              Room  = HeadroomOf (Context, Param, Channel, Rank, HeadroomRanks, Byte, Side, Limit);
        // The walk starts from the previous margin in the same entry it later overwrites, so the
        // caller has to seed Results. A stored 185 starts at 18, cut to the headroom if that is
        // less; a good seed shortens the search.
        UINT32             Start = GetMarginResult (Results, Slot, ResultRank, Channel, Byte, Side) / 10;
        Start       = (Start < Room) ? Start : Room;
        S->Errors   = 0;
        S->LastPass = LAST_PASS_NONE;
        S->Current  = S->Outer = S->Inner = (UINT8)Start;
        S->Failed   = FALSE;
        SharedStart = (S->Current < SharedStart) ? S->Current : SharedStart;
        // Binds this byte's counter to the lane given by LaneMap, which must hold an entry for
        // each trained byte. This has to happen before the first test, since the counters decide
        // the search.
        McWrite32 (Context, COUNTER_CONFIG + 0x400u * Channel + 4u * Byte, (UINT32)(LaneMap[Byte] & 0xF) | 0x100);
      }
      // A shared knob needs one common start. The smallest of the byte starts is taken, being the
      // one most likely to pass on every byte.
      for (Byte = 0; Shared && (Byte < TrainingByteLanes (Context)); Byte++) {
        State[Channel][Byte].Current = State[Channel][Byte].Outer = State[Channel][Byte].Inner = SharedStart;
      }
    }

    for (UINT32 Cycle = 0; ; Cycle++) {
      BOOLEAN  Done = TRUE;
      if (Cycle > SEARCH_CYCLE_LIMIT) {
        // Every frontier moves by one per cycle within 0..limit, so this is never reached; a
        // lane held in a state the search does not foresee must not stall the boot.
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          PassEdge[Channel] = FailEdge[Channel] = AllBytes;
        }
      }
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        Done = Done && (PassEdge[Channel] == AllBytes) && (FailEdge[Channel] == AllBytes);
      }
      if (Done) {
        break;
      }
      McWrite32 (Context, 0x4800, 4);

      // One test cycle: every sub-direction of a composite code.
      for (UINT8 Sub = 0; Sub < SubDirections; Sub++) {
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          if (!Selected[Channel]) {
            continue;
          }
          BOOLEAN  Follows = (Channel == 0) && Selected[1];
          // A shared knob is written once through byte 0. Otherwise each byte gets its own offset,
          // so the lanes search independently within one test run.
          for (Byte = 0; Byte < (Shared ? 1 : TrainingByteLanes (Context)); Byte++) {
            SetMarginOffset (Context, Param, Direction * (INT32)State[Channel][Byte].Current, Sub, FALSE, Channel, Rank,
                             Shared ? 0 : Byte, FALSE, Follows, RANK_UPDATE_ENGINE);
          }
        }
        RunPatternTest (ChannelMask, Context, Outputs->TestKind, LoopValues, (UINT8)(Sub == 0), 0);
        // Without interpolation it matters only whether a lane failed, so the remaining
        // sub-directions are skipped once the selected channels show failures on all bytes. With
        // interpolation the full error count is needed, and the cycle runs to its end.
        if (!Fractional && (Sub + 1 < SubDirections)) {
          BOOLEAN  AllFailed = TRUE;
          for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
            if (Selected[Channel]) {
              AllFailed = AllFailed && ((McRead32 (Context, BYTE_FAIL_FLAGS + 0x400u * Channel) & AllBytes) == AllBytes);
            }
          }
          if (AllFailed) {
            break;
          }
        }
      }

      // Evaluate and step each lane.
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!Selected[Channel]) {
          continue;
        }
        BOOLEAN  AllPassEdge = TRUE;
        for (Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          LANE_SEARCH_STATE  *S   = &State[Channel][Byte];
          UINT16             Bit  = (UINT16)(1u << Byte);
          // A finished lane is no longer evaluated, so its last pass and logs stay frozen even
          // while a shared knob keeps moving for the other bytes.
          if ((PassEdge[Channel] & Bit) && (FailEdge[Channel] & Bit)) {
            continue;
          }
          UINT32   N     = McRead32 (Context, COUNTER_VALUE + 0x400u * Channel + 4u * Byte) & ERROR_COUNT_MASK;
          UINT8    Room  = HeadroomOf (Context, Param, Channel, Rank, HeadroomRanks, Byte, Side, Limit);
          BOOLEAN  Pass  = (PassEdge[Channel] & Bit) != 0;
          BOOLEAN  Fail  = (FailEdge[Channel] & Bit) != 0;
          BOOLEAN  Hold  = !EvaluateLane (S, N, Room, &Pass, &Fail);
          // The flags are written back in both directions, because EvaluateLane can withdraw an
          // edge as well as set one.
          PassEdge[Channel] = (UINT16)(Pass ? (PassEdge[Channel] | Bit) : (PassEdge[Channel] & ~Bit));
          FailEdge[Channel] = (UINT16)(Fail ? (FailEdge[Channel] | Bit) : (FailEdge[Channel] & ~Bit));
          AllPassEdge = AllPassEdge && ((PassEdge[Channel] & Bit) != 0);
          if (Shared || Hold || ((PassEdge[Channel] & Bit) && (FailEdge[Channel] & Bit))) {
            continue;
          }
          StepLane (S, (PassEdge[Channel] & Bit) != 0, (FailEdge[Channel] & Bit) != 0);
        }
        if (Shared && ((PassEdge[Channel] != AllBytes) || (FailEdge[Channel] != AllBytes))) {
          // All bytes of the channel move as one knob.
          UINT8  Value;
          // One byte without a pass edge pulls the whole channel inward; the channel goes outward
          // only when each byte has one. The frontiers are equal across the bytes, so byte 0
          // supplies the next value.
          if (AllPassEdge) {
            Value = (UINT8)(State[Channel][0].Outer + 1);
          } else {
            Value = (UINT8)(State[Channel][0].Inner - 1);
          }
          for (Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
            LANE_SEARCH_STATE  *S = &State[Channel][Byte];
            if (AllPassEdge) {
              S->Outer = Value;
            } else {
              S->Inner = Value;
            }
            S->Current = Value;
          }
        }
      }
    }

    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!Selected[Channel]) {
        continue;
      }
      for (Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        SetMarginResult (Results, Slot, ResultRank, Channel, Byte, Side, LaneResult (&State[Channel][Byte], Fractional, Stats));
      }
    }
  }

  // Returns the knob to its resting position before anything else uses the bus. This status is the
  // one returned, except for DDR4 write Vref, where later calls replace it.
  Status = SetMarginOffset (Context, Param, 0, 0, TRUE, 0, Rank, MARGIN_BYTE_FROM_ZERO, FALSE, FALSE, RANK_UPDATE_ENGINE_LAST);
  if (DramVref) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!Selected[Channel]) {
        continue;
      }
      for (Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        // A device is written individually only if it has at least four whole steps on both sides.
        // The test must come before AdjustDeviceVrefMargins, which rewrites these same entries.
        if ((GetMarginResult (Results, Slot, ResultRank, Channel, Byte, 0) >= 40) &&
            (GetMarginResult (Results, Slot, ResultRank, Channel, Byte, 1) >= 40)) {
          Status = SetMarginOffset (Context, Param, 0, 0, FALSE, Channel, Rank, (UINT16)(1u << Byte), FALSE, FALSE,
                                    RANK_UPDATE_ENGINE_LAST);
        }
      }
    }
    Status = AdjustDeviceVrefMargins (Context, Results, Param, (UINT8)(Outputs->TrainRankMask & Rank));
  }
  // Released for the full number of lanes, including those this configuration does not train.
  for (Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
    McWrite32 (Context, COUNTER_RELEASE + 4u * Byte, 0);
  }
  return Status;
}

//
// One-dimensional centring.
//

#define TRAINING_OPTION_STOP_ON_FAILURE  BIT3

STATIC UINT32
Magnitude (
  IN INT32  Value
  )
{
  return (Value < 0) ? (UINT32)-Value : (UINT32)Value;
}

// Tracks the widest passing run of one byte while the sweep goes upward. Left and Right hold the
// best run so far, RunStart the beginning of the current one, and Passed tells whether the
// previous point continued it.
typedef struct {
  INT32    Left;
  INT32    Right;
  INT32    RunStart;
  BOOLEAN  Passed;
} PASS_WINDOW;

/** Moves the knob of a CenterParameter1D sweep to V on every selected channel. **/
STATIC VOID
MoveCentringKnob (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN MARGIN_PARAM         Param,
  IN UINT8                Rank,
  IN INT32                Value,
  IN UINT8                UpdateMode
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              Ddr4     = (Outputs->DdrType == MEM_DDR4);

  if (Param == MARGIN_COMMAND_VREF) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      // Without DDR4 both channels hang on one command voltage generator, so the write is made for
      // channel 0 alone; writing it for channel 1 as well would be redundant.
      if ((ChannelMask & (1u << Channel)) && IsChannelPresent (Outputs, Channel) && (Ddr4 || (Channel == 0))) {
        SetVrefOffset (Context, (Ddr4 && (Channel == 1)) ? VREF_COMMAND_SECOND : VREF_COMMAND, FALSE, Value, 0, 0, FALSE, FALSE);
      }
    }
    // The command voltage affects how the memory receives commands, so the devices are initialised
    // again after the move and before the next test.
    RunJedecInit (Context);
    return;
  }
  if ((Param == MARGIN_WRITE_VREF) && Ddr4) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if ((ChannelMask & (1u << Channel)) && IsChannelPresent (Outputs, Channel)) {
        SetVrefOffset (Context, Channel, FALSE, Value, (UINT8)(1u << Rank), 0, FALSE, FALSE);
      }
    }
    return;
  }
  // On this path ChannelMask is not used and the offset is sent by a single call. UpdateMode has
  // an effect only here; the two voltage paths above ignore it.
  SetMarginOffset (Context, Param, Value, 0, TRUE, 0, Rank, MARGIN_BYTE_FROM_ZERO, FALSE, FALSE, UpdateMode);
}

// Writes the delays held in the channel record to the hardware for one rank. Callers change the
// record first and then call this, so that record and registers agree.
STATIC VOID
RewriteRankDelays (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN BOOLEAN              Rx,
  IN BOOLEAN              Tx
  )
{
  for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
    if (Rx) {
      SetRxRankDelaysAndUpdate (Context, Channel, Rank, Byte, RANK_FIELD_NONE, 0);
    }
    if (Tx) {
      SetTxRankDelaysAndUpdate (Context, Channel, Rank, Byte, RANK_FIELD_NONE, 0);
    }
  }
}

/**
  Sweeps Param over its whole range per rank, takes each byte's widest passing window and moves
  the byte to its centre.

  @retval 0                           Centred.
  @retval MEM_STATUS_INVALID_PARAMETER  Param is not 1, 2, 4, 5, 11 or 13.
  @retval MEM_STATUS_NARROW_WINDOW    A window was narrower than the minimum eye width and the
                                      stop-on-failure option is set.
**/
UINT32
CenterParameter1D (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN MARGIN_PARAM         Param,
  IN BOOLEAN              ResetPerBit,
  IN UINT8                LoopExponent,
  IN UINT32               Ignored,
  IN BOOLEAN              Fine
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              Ddr4     = (Outputs->DdrType == MEM_DDR4);
  // These two parameters are swept once with the ranks together: read Vref is stored per byte, and
  // the receive enable delays of the present ranks are all moved by the same amount.
  BOOLEAN              AllRanks = (Param == MARGIN_READ_VREF) || (Param == MARGIN_RECEIVE_ENABLE);
  INT32                N;
  INT32                Step = 1;
  UINT32               Status = MEM_STATUS_SUCCESS;

  // N is half the sweep range. A step of 2 for the command voltage visits -63, -61 and so on up to
  // 63, halving the number of tests.
  switch (Param) {
    case MARGIN_READ_TIMING: case MARGIN_WRITE_TIMING: N = 31; break;
    case MARGIN_RECEIVE_ENABLE: N = 28; break;
    case MARGIN_READ_VREF: N = 63; break;
    case MARGIN_COMMAND_VREF: N = 63; Step = (Context->Inputs.Config.TimingProfile == 0) ? 2 : 1; break;
    case MARGIN_WRITE_VREF: N = Ddr4 ? 36 : 63; break;
    default: return MEM_STATUS_INVALID_PARAMETER;
  }
  if (Param == MARGIN_RECEIVE_ENABLE) {
    // Receive enable runs with a shorter loop, three less in the exponent and at least 1: 10
    // becomes 7, and 4 becomes 1. The test kind is set after the setup call so that the sweep
    // below uses it.
    SetupDataTest (Context, ChannelMask, (UINT8)((LoopExponent > 4) ? LoopExponent - 3 : 1), 0);
    Outputs->TestKind = 15;
  } else if (Param == MARGIN_COMMAND_VREF) {
    SetupCommandTest (Context, ChannelMask, LoopExponent, 0);
  } else {
    SetupDataTest (Context, ChannelMask, LoopExponent, 0);
  }
  if (ResetPerBit) {
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      SetMarginOffset (Context, (Param == MARGIN_READ_TIMING) ? MARGIN_READ_BIT_DESKEW : MARGIN_WRITE_BIT_DESKEW, (INT32)0x88888888u, 0,
                       TRUE, 0, Rank, 0, TRUE, FALSE, RANK_UPDATE_GIVEN);
    }
  }

  for (UINT8 Rank = 0; Rank < (AllRanks ? 1 : MEM_RANKS); Rank++) {
    UINT8  Active = 0;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(ChannelMask & (1u << Channel)) || !IsChannelPresent (Outputs, Channel)) {
        continue;
      }
      CHANNEL_OUTPUT_RECORD  *Out   = &Outputs->Channels[Channel];
      // Receive enable is centred only on channels where rank 0 is present. A channel for which no
      // rank can be selected stays out of Active and is neither swept nor changed.
      UINT8                  Ranks = (Param == MARGIN_READ_VREF) ? 0xF :
                                     (Param == MARGIN_RECEIVE_ENABLE) ? ((Out->RankPresentMask & 1) ? 0xF : 0) : (UINT8)(1u << Rank);
      if (SelectTestRanks (Context, Channel, Ranks) == 0) {
        continue;
      }
      Active |= (UINT8)(1u << Channel);
      switch (Param) {
        case MARGIN_READ_TIMING:
          for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
            // Starting from 32 keeps the whole sweep inside the 0..63 field, since 32 - 31 = 1 and
            // 32 + 31 = 63.
            Out->ReadStrobeP[Rank][Byte] = Out->ReadStrobeN[Rank][Byte] = 32;
          }
          RewriteRankDelays (Context, Channel, Rank, TRUE, FALSE);
          break;
        case MARGIN_WRITE_TIMING:
          for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
            UINT32  Delay = Out->TxStrobeDelay[Rank][Byte] + 32u;
            // The cap leaves room for the upward half of the sweep: 480 + 31 = 511.
            Out->TxDataDelay[Rank][Byte] = (UINT16)((Delay > 480) ? 480 : Delay);
          }
          RewriteRankDelays (Context, Channel, Rank, FALSE, TRUE);
          break;
        case MARGIN_READ_VREF:
          for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
            Out->ReadVref[Byte] = 0;
          }
          for (UINT8 R = 0; R < MEM_RANKS; R++) {
            if (Out->RankPresentMask & (1u << R)) {
              RewriteRankDelays (Context, Channel, R, TRUE, FALSE);
            }
          }
          break;
        case MARGIN_WRITE_VREF:
          if (Ddr4) {
            SetRankVrefDq (Context, Channel, Rank, 0, TRUE);
          } else {
            // Cancels the present data voltage so the sweep is centred on zero. A cached setting
            // of 12 is met with an offset of -12.
            INT32  Cached = (INT8)SignExtendBits ((UINT8)((Context->RegisterCache->VrefImage >> ((Channel == 0) ? 14 : 7)) & 0x7F), 7, 8);
            SetVrefOffset (Context, Channel, TRUE, -Cached, 0, 0, FALSE, FALSE);
          }
          break;
        default:
          break;
      }
      // Offsets left over from earlier margining would shift the sweep, so the shadow and the
      // channel's offset register are cleared before it starts.
      for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
        Out->DataOffsetShadow[Byte] = 0;
      }
      McWrite32 (Context, GetDataControl3Address (Channel, MEM_BYTE_LANES), 0);
      McWrite32 (Context, COUNTER_CONFIG + 0x400u * Channel, 0);
    }
    if (Active == 0) {
      continue;
    }

    PASS_WINDOW  Windows[MEM_CHANNELS][MEM_BYTE_LANES];
    for (INT32 Value = -N; Value <= N; Value += Step) {
      MoveCentringKnob (Context, Active, Param, Rank, Value, RANK_UPDATE_ENGINE);
      RunPatternTest (Active, Context, Outputs->TestKind, NULL, TRUE, 0);
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!(Active & (1u << Channel))) {
          continue;
        }
        UINT32  Failed = McRead32 (Context, BYTE_FAIL_FLAGS + 0x400u * Channel);
        for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          PASS_WINDOW  *W    = &Windows[Channel][Byte];
          BOOLEAN      Pass  = (Failed & (1u << Byte)) == 0;
          // The first point initialises the window, which holds no defined values before. A
          // failure puts all three positions at -N - 2, outside the sweep, so the window has zero
          // width and cannot be taken for a passing point.
          if (Value == -N) {
            W->Left = W->Right = W->RunStart = Pass ? -N : -N - 2;
          } else if (Pass) {
            if (!W->Passed) {
              W->RunStart = Value;
            }
            // The strict comparison keeps the earlier of two equally wide runs. It also means that
            // a run of one point after the start has width 0 and is not recorded.
            if (Value - W->RunStart > W->Right - W->Left) {
              W->Left  = W->RunStart;
              W->Right = Value;
            }
          }
          W->Passed = Pass;
        }
      }
    }
    MoveCentringKnob (Context, Active, Param, Rank, 0, RANK_UPDATE_ENGINE_LAST);

    UINT8  Slot = GetMarginResultSlot (Param);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Active & (1u << Channel))) {
        continue;
      }
      CHANNEL_OUTPUT_RECORD  *Out    = &Outputs->Channels[Channel];
      BOOLEAN                Narrow  = FALSE;
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        PASS_WINDOW  *W = &Windows[Channel][Byte];
        // Zero width means no usable window; zeroing both ends makes the centre 0, so the byte is
        // not moved by a meaningless value.
        if (W->Left == W->Right) {
          W->Left = W->Right = 0;
        }
        // Half the width is rounded down, so an odd width leans toward Left: -10..7 gives -10 + 8
        // = -2.
        INT32  C = W->Left + (W->Right - W->Left) / 2;
        if (W->Right - W->Left < GetMinimumEyeWidth (Context, Fine)) {
          Narrow = TRUE;
          // The narrow window is reported in the status, but the loop carries on and still applies
          // the centre to this byte and the remaining ones.
          if (Context->Inputs.Config.TrainingOptions & TRAINING_OPTION_STOP_ON_FAILURE) {
            Status = MEM_STATUS_NARROW_WINDOW;
          }
        }
        // For these two voltages the setting is not moved to the centre here, so margins are kept
        // relative to zero. For a window of -10..6 that gives 100 and 60, while a parameter moved
        // to its centre of -2 gets 80 and 80.
        BOOLEAN  Absolute = (Param == MARGIN_COMMAND_VREF) || ((Param == MARGIN_WRITE_VREF) && !Ddr4);
        UINT32   Low      = 10u * Magnitude (Absolute ? W->Left : W->Left - C);
        UINT32   High     = 10u * Magnitude (Absolute ? W->Right : W->Right - C);
        for (UINT8 R = 0; R < MEM_RANKS; R++) {
          BOOLEAN  Here = AllRanks ? ((Out->RankPresentMask & (1u << R)) != 0 || (Param == MARGIN_READ_VREF)) : (R == Rank);
          if (Here) {
            SetMarginResult (&Outputs->MarginResults, Slot, R, Channel, Byte, 0, Low);
            SetMarginResult (&Outputs->MarginResults, Slot, R, Channel, Byte, 1, High);
          }
        }
        switch (Param) {
          case MARGIN_READ_TIMING:
            Out->ReadStrobeP[Rank][Byte] = (UINT8)(Out->ReadStrobeP[Rank][Byte] + C);
            Out->ReadStrobeN[Rank][Byte] = (UINT8)(Out->ReadStrobeN[Rank][Byte] + C);
            SetRxRankDelaysAndUpdate (Context, Channel, Rank, Byte, RANK_FIELD_NONE, 0);
            break;
          case MARGIN_WRITE_TIMING:
            Out->TxDataDelay[Rank][Byte] = (UINT16)(Out->TxDataDelay[Rank][Byte] + C);
            SetTxRankDelaysAndUpdate (Context, Channel, Rank, Byte, RANK_FIELD_NONE, 0);
            break;
          case MARGIN_RECEIVE_ENABLE:
            for (UINT8 R = 0; R < MEM_RANKS; R++) {
              if (Out->RankPresentMask & (1u << R)) {
                // A sweep step is four delay ticks, as in GetTimingHeadroom. The sum is kept
                // signed and clamped, so a delay of 500 with a centre of 5 ends at 511 and not at
                // 520.
                INT32  Delay = Out->RcvEnDelay[R][Byte] + 4 * C;
                Out->RcvEnDelay[R][Byte] = (UINT16)((Delay < 0) ? 0 : (Delay > 511) ? 511 : Delay);
                SetRxRankDelaysAndUpdate (Context, Channel, R, Byte, RANK_FIELD_NONE, 0);
              }
            }
            break;
          case MARGIN_READ_VREF:
            // One stored unit equals two sweep steps. The division truncates toward zero, so a
            // centre of -5 moves the setting by -2.
            Out->ReadVref[Byte] = (INT8)(Out->ReadVref[Byte] + C / 2);
            for (UINT8 R = 0; R < MEM_RANKS; R++) {
              if (Out->RankPresentMask & (1u << R)) {
                SetRxRankDelaysAndUpdate (Context, Channel, R, Byte, RANK_FIELD_NONE, 0);
              }
            }
            break;
          case MARGIN_WRITE_VREF:
            if (Ddr4) {
              RANK_MODE_REGISTERS  *Mr = &Out->Dimms[Rank / 2].RankModeRegisters[Rank & 1];
              Mr->VrefDqCode[Byte] = (UINT8)(EncodeVrefDqCode (Context, DecodeVrefDqCode (Mr->VrefDqCode[Byte]) + C, Channel) & 0x7F);
            } else {
              // Records whether zero lies outside the window, and on which side. A window of 4..30
              // sets the first flag, and one of -30..-4 sets the second.
              Outputs->WriteVrefWindowSide[Rank][Channel][Byte][0] = (UINT8)(W->Left > 0);
              Outputs->WriteVrefWindowSide[Rank][Channel][Byte][1] = (UINT8)(W->Right < 0);
            }
            break;
          default:
            break;
        }
      }
      if ((Param == MARGIN_WRITE_VREF) && Ddr4) {
        RANK_MODE_REGISTERS  *Mr = &Out->Dimms[Rank / 2].RankModeRegisters[Rank & 1];
        // This must follow the byte loop, because the average needs the new code of each byte. The
        // rank register is decoded after the averaging call and then written to the devices.
        AverageDeviceVrefDq (Context, (UINT8)(1u << Rank));
        SetRankVrefDq (Context, Channel, Rank, DecodeVrefDqCode ((UINT8)(Mr->Mr[6] & 0x7F)), TRUE);
        // The individual device values are applied only if no byte of the channel had a narrow
        // window; otherwise the devices stay at the common rank value.
        if (!Narrow) {
          SetVrefOffset (Context, Channel, TRUE, 0, (UINT8)(1u << Rank), (UINT16)((1u << TrainingByteLanes (Context)) - 1), TRUE, FALSE);
        }
      }
    }
  }
  if ((Param == MARGIN_WRITE_VREF) && Ddr4) {
    Outputs->CentringDoneFlag = 1;
  }
  if (Param == MARGIN_RECEIVE_ENABLE) {
    ResetDdrIo (Context);
  }
  return Status;
}

/**
  SearchByteMargins with one lane per channel (counter 0 counts the whole channel); results in
  byte 0. Without DDR4 a command-Vref search of both channels moves their one shared generator.
**/
UINT32
SearchChannelMargins (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN OUT MARGIN_RESULTS       *Results,
  IN     UINT8                ChannelMask,
  IN     UINT8                HeadroomRanks,
  IN     UINT8                Rank,
  IN     MARGIN_PARAM         Param,
  IN     UINT32               Ignored,
  IN     BOOLEAN              Fractional,
  IN     UINT8                Limit,
  IN     UINT32               Ignored2,
  IN OUT MARGIN_EDGE_STATS    *Stats OPTIONAL
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              Ddr4     = (Outputs->DdrType == MEM_DDR4);
  UINT8                Slot     = GetMarginResultSlot (Param);
  UINT8                SubDirections = (UINT8)((Param >> 4) + 1);
  UINT8                LoopValues[4] = { 1, 1, 1, 1 };
  BOOLEAN              Selected[MEM_CHANNELS];
  LANE_SEARCH_STATE    State[MEM_CHANNELS];
  BOOLEAN              PassEdge[MEM_CHANNELS];
  BOOLEAN              FailEdge[MEM_CHANNELS];
  UINT8                ResultRank = (Rank >= MEM_RANKS) ? 0 : Rank;
  UINT32               Status;

  if (Outputs->TestKind == TEST_KIND_MARGIN) {
    LoopValues[0] = LoopValues[1] = Outputs->TestLoop;
    LoopValues[2] = (UINT8)(Outputs->TestLoop + 4);
    LoopValues[3] = (UINT8)(Outputs->TestLoop + 2);
  }
  // As in SearchByteMargins, Rank is a mask here and the lowest trained rank names the result
  // entry.
  if ((Param == MARGIN_WRITE_VREF) && Ddr4) {
    UINT8  Ranks = Rank & Outputs->TrainRankMask & 0xF;
    ResultRank   = 0;
    for (UINT8 R = MEM_RANKS; R > 0; R--) {
      if (Ranks & (1u << (R - 1))) {
        ResultRank = (UINT8)(R - 1);
      }
    }
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Selected[Channel] = (ChannelMask & (1u << Channel)) && IsChannelPresent (Outputs, Channel);
  }
  // When this holds, channel 0 carries the search for both channels, and channel 1 is skipped in
  // the loops and receives copies of its state.
  BOOLEAN  OneGenerator = (Param == MARGIN_COMMAND_VREF) && !Ddr4 && Selected[0] && Selected[1];

  for (UINT8 Side = 0; Side < 2; Side++) {
    INT32  Direction = Side ? 1 : -1;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      PassEdge[Channel] = FailEdge[Channel] = !Selected[Channel];
      if (!Selected[Channel]) {
        continue;
      }
      UINT32  Start = GetMarginResult (Results, Slot, ResultRank, Channel, 0, Side) / 10;
      UINT32  Room  = Limit;
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        UINT8  ByteRoom = Room;
        if ((Param == MARGIN_READ_TIMING) || (Param == MARGIN_READ_VREF)) {
          ByteRoom = GetTimingHeadroom (Context, Param, Channel, Rank, Byte, Side, Limit);
        } else if ((Param == MARGIN_COMMAND_VREF) || (Param == MARGIN_WRITE_VREF) || (Param == MARGIN_WRITE_DIAGONALS) ||
                   (Param == MARGIN_WRITE_VREF_AND_DIAGONALS)) {
          ByteRoom = GetVrefHeadroom (Context, Channel, HeadroomRanks, 0, Param, Side, Limit, 0);
        }
        // The channel moves as a whole, so the byte with the least headroom limits the start:
        // rooms of 20, 35 and 28 allow no start above 20.
        Room = (ByteRoom < Room) ? ByteRoom : Room;
      }
      Start = (Start < Room) ? Start : Room;
      State[Channel].Errors   = 0;
      State[Channel].LastPass = LAST_PASS_NONE;
      State[Channel].Current  = State[Channel].Outer = State[Channel].Inner = (UINT8)Start;
      State[Channel].Failed   = FALSE;
      McWrite32 (Context, COUNTER_CONFIG + 0x400u * Channel, 0);
    }
    if (OneGenerator) {
      // The smaller of the two starts is used so that neither channel begins beyond its own
      // previous margin.
      UINT8  Start = (State[0].Current < State[1].Current) ? State[0].Current : State[1].Current;
      State[0].Current = State[0].Outer = State[0].Inner = Start;
      State[1] = State[0];
    }

    for (UINT32 Cycle = 0; !(PassEdge[0] && FailEdge[0] && PassEdge[1] && FailEdge[1]); Cycle++) {
      if (Cycle > SEARCH_CYCLE_LIMIT) {
        break;
      }
      McWrite32 (Context, 0x4800, 4);
      UINT8  Failing = 0;
      for (UINT8 Sub = 0; Sub < SubDirections; Sub++) {
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          if (!Selected[Channel] || (OneGenerator && (Channel == 1))) {
            continue;
          }
          INT32  Value = Direction * (INT32)State[Channel].Current;
          if (Param == MARGIN_COMMAND_VREF) {
            SetVrefOffset (Context, (Ddr4 && (Channel == 1)) ? VREF_COMMAND_SECOND : VREF_COMMAND, FALSE, Value, 0, 0, FALSE, FALSE);
          } else {
            // The channel broadcast moves every byte (DDR4 write Vref: the rank value, no device).
            SetMarginOffset (Context, Param, Value, Sub, FALSE, Channel, Rank, (Param == MARGIN_WRITE_VREF) ? 0 : MARGIN_BYTE_FROM_ZERO,
                             FALSE, (UINT8)((Channel == 0) && Selected[1]), RANK_UPDATE_ENGINE);
          }
        }
        if (Param == MARGIN_COMMAND_VREF) {
          RunJedecInit (Context);
        }
        Failing |= RunPatternTest (ChannelMask, Context, Outputs->TestKind, LoopValues, (UINT8)(Sub == 0), 0);
        BOOLEAN  AllFailed = TRUE;
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          // Failures are collected over the sub-directions of the cycle. A channel that is not
          // selected counts as failed, so it cannot prevent the early exit.
          AllFailed = AllFailed && (!Selected[Channel] || (Failing & (1u << Channel)));
        }
        if (!Fractional && (Sub + 1 < SubDirections) && AllFailed) {
          break;
        }
      }
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!Selected[Channel] || (PassEdge[Channel] && FailEdge[Channel]) || (OneGenerator && (Channel == 1))) {
          continue;
        }
        UINT32  N = McRead32 (Context, COUNTER_VALUE + 0x400u * Channel) & ERROR_COUNT_MASK;
        if (OneGenerator) {
          // Errors of both channels are added, so the shared voltage passes only where both
          // channels pass.
          N += McRead32 (Context, COUNTER_VALUE + 0x400u) & ERROR_COUNT_MASK;
        }
        UINT8  Room = (Param == MARGIN_COMMAND_VREF) ? GetVrefHeadroom (Context, Channel, HeadroomRanks, 0, Param, Side, Limit, 0) : Limit;
        if (EvaluateLane (&State[Channel], N, Room, &PassEdge[Channel], &FailEdge[Channel])) {
          StepLane (&State[Channel], PassEdge[Channel], FailEdge[Channel]);
        }
      }
      // Copying state and edges ends the loop for both channels at once and lets the result loop
      // below store the same margin for each.
      if (OneGenerator) {
        State[1]    = State[0];
        PassEdge[1] = PassEdge[0];
        FailEdge[1] = FailEdge[0];
      }
    }
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Selected[Channel]) {
        SetMarginResult (Results, Slot, ResultRank, Channel, 0, Side, LaneResult (&State[Channel], Fractional, Stats));
      }
    }
  }

  // The command voltage has its own restore call, and with DDR4 a second one for channel 1, whose
  // status is then the one returned.
  if (Param == MARGIN_COMMAND_VREF) {
    Status = SetVrefOffset (Context, VREF_COMMAND, FALSE, 0, 0, 0, FALSE, FALSE);
    if (Ddr4) {
      Status = SetVrefOffset (Context, VREF_COMMAND_SECOND, FALSE, 0, 0, 0, FALSE, FALSE);
    }
  } else {
    Status = SetMarginOffset (Context, Param, 0, 0, TRUE, 0, Rank, MARGIN_BYTE_FROM_ZERO, FALSE, FALSE, RANK_UPDATE_ENGINE_LAST);
  }
  McWrite32 (Context, COUNTER_RELEASE, 0);
  return Status;
}

//
// Timing centring over a voltage sweep.
//

/** Writes voltage Value of a SweepVrefCenterTiming point on one channel. **/
STATIC VOID
SetSweepVoltage (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                RankMask,
  IN MARGIN_PARAM         Voltage,
  IN INT32                Value,
  IN UINT8                KeepShadow
  )
{
  CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];

  if (Voltage == MARGIN_READ_VREF) {
    // Read Vref is absolute: every byte of the selected ranks takes the value.
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      Out->ReadVref[Byte] = (INT8)Value;
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (RankMask & Out->RankPresentMask & (1u << Rank)) {
        RewriteRankDelays (Context, Channel, Rank, TRUE, FALSE);
      }
    }
    return;
  }
  // DDR4 write voltage lives in the memory devices and needs the rank mask. Other voltages pass
  // 255 in its place, as they are not tied to particular ranks.
  BOOLEAN  DramVref = (Voltage == MARGIN_WRITE_VREF) && (Context->Outputs.DdrType == MEM_DDR4);
  SetMarginOffset (Context, Voltage, Value, 0, FALSE, Channel, DramVref ? RankMask : 255, 0, KeepShadow, FALSE, RANK_UPDATE_ENGINE_LAST);
}

/**
  Repeats a timing centring at voltage offsets Start..End (by Step) and keeps, per channel, the
  voltage whose worst window is widest (ties stay with the earlier).

  @retval MEM_STATUS_FAILURE  A byte never showed a window (the last voltage stays applied).
  @return the status of the final centring otherwise.
**/
UINT32
SweepVrefCenterTiming (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN UINT8                RankMask,
  IN MARGIN_PARAM         Timing,
  IN MARGIN_PARAM         Voltage,
  IN INT32                Start,
  IN INT32                End,
  IN INT32                Step,
  IN UINT32               Ignored,
  IN UINT8                InnerMode,
  IN UINT32               Ignored2
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT8                Slot     = GetMarginResultSlot (Timing);
  // Starting from 0 means that a voltage must show a non-zero worst window to be chosen. If none
  // does, BestV remains at Start.
  UINT32               Best[MEM_CHANNELS]  = { 0, 0 };
  INT32                BestV[MEM_CHANNELS] = { Start, Start };
  UINT16               Seen[MEM_CHANNELS]  = { 0, 0 };
  BOOLEAN              Selected[MEM_CHANNELS];
  UINT32               Status;

  if ((Start >= End) || (Step <= 0)) {
    return MEM_STATUS_INVALID_PARAMETER;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Selected[Channel] = (ChannelMask & (1u << Channel)) && IsChannelPresent (Outputs, Channel);
  }
  GetByteMinMargins (Context, &Outputs->MarginResults, Timing, 0, RankMask);
  // End is tested only when the range is a multiple of Step: -6..6 by 4 visits -6, -2, 2 and 6,
  // while -6..7 visits the same four points.
  INT32  Points = (End - Start) / Step + 1;
  for (INT32 Point = 0; Point < Points; Point++) {
    INT32  Value = Start + Point * Step;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Selected[Channel]) {
        SetSweepVoltage (Context, Channel, RankMask, Voltage, Value, FALSE);
      }
    }
    // The inner centring at each voltage refreshes the margins that the loop below reads. It
    // covers the trained channel mask, not just ChannelMask, and its status is dropped because a
    // poor window at one voltage is an expected part of the sweep.
    if (InnerMode == 0) {
      CenterParameter1D (Context, Outputs->TrainChannelMask, Timing, FALSE, 10, 0, TRUE);
    } else if (InnerMode == 1) {
      CenterReadTimingMpr (Context);
    }
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!Selected[Channel]) {
        continue;
      }
      UINT32  Worst = 0xFFFFFFFF;
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        if (!(RankMask & Outputs->TrainRankMask & Outputs->Channels[Channel].RankPresentMask & (1u << Rank))) {
          continue;
        }
        for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          // Low and high margins together give the window width in tenths, so 80 and 80 count as
          // 160. The narrowest byte over the selected ranks then stands for the whole channel.
          UINT32  Window = GetMarginResult (&Outputs->MarginResults, Slot, Rank, Channel, Byte, 0) +
                           GetMarginResult (&Outputs->MarginResults, Slot, Rank, Channel, Byte, 1);
          Worst = (Window < Worst) ? Window : Worst;
          // Collects, over the whole sweep, which bytes had a window at any voltage. A byte still
          // missing at the end makes the result unusable, which is checked before a voltage is
          // applied.
          if (Window != 0) {
            Seen[Channel] |= (UINT16)(1u << Byte);
          }
        }
      }
      if ((Worst != 0xFFFFFFFF) && (Worst > Best[Channel])) {
        Best[Channel]  = Worst;
        BestV[Channel] = Value;
      }
    }
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (Selected[Channel] && (Seen[Channel] != (UINT16)((1u << TrainingByteLanes (Context)) - 1))) {
      return MEM_STATUS_FAILURE;
    }
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!Selected[Channel]) {
      continue;
    }
    // Back to rest first, so the kept voltage is applied from the resting value.
    SetSweepVoltage (Context, Channel, RankMask, Voltage, (Voltage == MARGIN_READ_VREF) ? BestV[Channel] : 0, FALSE);
    if (Voltage != MARGIN_READ_VREF) {
      SetSweepVoltage (Context, Channel, RankMask, Voltage, BestV[Channel], TRUE);
    }
    for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
      Outputs->Channels[Channel].DataOffsetShadow[Byte] = 0;
    }
  }
  // The timing still belongs to the last voltage tried, so it has to be centred once more at the
  // chosen one. Unlike in the sweep, the status now reaches the caller.
  if (InnerMode == 1) {
    return CenterReadTimingMpr (Context);
  }
  Status = MEM_STATUS_SUCCESS;
  if (InnerMode == 0) {
    Status = CenterParameter1D (Context, Outputs->TrainChannelMask, Timing, FALSE, 10, 0, TRUE);
    ResetDdrIo (Context);
  }
  return Status;
}
