/** @file  Command training: where the command, control and clock delays sit relative to each
           other. The early clock sweep needs only MPR reads; the later steps park the command
           groups, sweep each rank's clock against them, centre every group by binary search of
           its edges, normalise a channel's delays downwards together and re-centre the command
           Vref. The command electrical optimisations run the settings optimiser on command
           margins. Every failing test point is followed by a JEDEC re-initialisation, so the
           DRAM is never left in an unknown command state. **/
#include "MemoryTrainingInternal.h"

// These two masks select bits of Config.TrainingOptions: one decides whether a narrow window ends
// the training, the other whether ranks 0 and 1 share one clock movement.
#define STOP_ON_FAILURE        BIT3
#define TIED_CLOCKS            BIT9

#define CLOCK_DELAYS           0x180C
#define CLOCK_BROADCAST        0x390C
#define ENGINE_LOOP_COUNT      0x49A0
#define ENGINE_MPR_CONTROL     0x4194
#define ENGINE_MPR_READ        BIT31
#define ENGINE_CONTROL         0x4800
#define RANK_CKE_CONTROL       0x4190
#define DATA_CONTROL0_CHANNEL  0x3080
#define BYTE_DATA_CONTROL2     0x70
#define BYTE_TRAINING_FEEDBACK 0x60
#define COMP_TARGET_1          0x3A18
#define COMP_TARGET_0          0x3A14

// MarginResults slots used here. MeasureCommandMargin leaves its clock window in slot 6, where
// SweepRankClock reads it back, and the Vref re-centring reads and rewrites slot 7. The stored
// numbers are tenths, so an edge at 24 is kept as 240.
#define COMMAND_TIMING_SLOT    6
#define COMMAND_VREF_SLOT      7

// Top of a 7-bit delay field, also used as a mask. A sweep that runs past 127 continues at 0,
// which is why the window tracking has to know about wrap-around.
#define CLOCK_FIELD_MAX        127
#define EARLY_CLOCK_STEP       2
// Read offsets move in steps of 8, so a growth of 8 or 16 between neighbouring clocks is accepted
// and 24 is the smallest one refused.
#define EARLY_O_GROWTH_LIMIT   17
// With clock steps of 2, window widths are even: 16 falls below this limit and 18 is the smallest
// width that is centred. Narrower windows get EARLY_DEFAULT_CLOCK instead.
#define EARLY_MIN_WINDOW       17
#define EARLY_DEFAULT_CLOCK    64
#define SCAN_VREF_PROBE        8
#define PARK_COMMAND_2N        85
#define PARK_COMMAND           64
#define PARK_CONTROL           64
// The three data-delay limits belong together: 436 is 511 - 75, the widest spread of delays that
// still fits between the floor and the maximum. Changing one of them means recomputing the span.
#define DATA_DELAY_MAX         511
#define DATA_DELAY_FLOOR       75
#define DATA_DELAY_SPAN_MAX    436

STATIC BOOLEAN
StopOnFailure (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  // With the bit clear, callers carry on after a failed window and use whatever delay was
  // programmed, so a status from an inner step may be dropped on purpose.
  return (Context->Inputs.Config.TrainingOptions & STOP_ON_FAILURE) != 0;
}

STATIC BOOLEAN
IsLpddr3 (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  return Context->Outputs.DdrType == MEM_LPDDR3;
}

STATIC UINT8
FirstRank (
  IN UINT8  Mask
  )
{
  // Scans from bit 0 upwards and returns MEM_RANKS for an empty mask, so a caller must test the
  // result before indexing with it. TrainCommandTiming also passes a channel mask here to find the
  // lowest present channel.
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (Mask & (1u << Rank)) {
      return Rank;
    }
  }
  return MEM_RANKS;
}

// The selected present ranks of a channel (0 when the channel is absent or not in the mask).
STATIC UINT8
SelectedRanks (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                ChannelMask,
  IN UINT8                RankMask
  )
{
  if (!(ChannelMask & (1u << Channel)) || !IsChannelPresent (&Context->Outputs, Channel)) {
    return 0;
  }
  return RankMask & Context->Outputs.Channels[Channel].RankPresentMask & 0xF;
}

STATIC UINT8
PresentChannels (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT8  Mask = 0;
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (&Context->Outputs, Channel)) {
      Mask |= (UINT8)(1u << Channel);
    }
  }
  return Mask;
}

//
// The longest run of passing points of a sweep, with the wrap-around of the 7-bit clock field: a
// run that passed at the first point joins the run that reaches the top of the field.
//
typedef struct {
  // Both bounds are passing points, so the width is Hi - Lo. A lone passing point has width 0, and
  // callers treat Hi == Lo as no window.
  INT32    Lo, Hi;            // longest run so far
  INT32    RunStart, Last;    // current run, last passing point
  // Extent of the run that began at the first point of the sweep. It is kept apart from the
  // longest run because its length is needed again if the sweep wraps around at the top.
  INT32    FirstStart, FirstEnd;
  // FirstOpen stays set while the first run is unbroken; FirstPassed remembers whether the first
  // point passed at all. A wrap needs the second without the first, because a run that never broke
  // already covers the whole sweep.
  BOOLEAN  Started, FirstOpen, FirstPassed;
} PASS_RUN;

// Feeds one sweep point into the run tracker. The structure must start zeroed, points must arrive
// in ascending order, and Step must stay the same through a sweep, because two points count as
// neighbours exactly when they differ by Step.
STATIC VOID
TrackPoint (
  IN OUT PASS_RUN  *Run,
  IN     INT32     Point,
  IN     INT32     Step,
  IN     BOOLEAN   Pass,
  IN     BOOLEAN   WrapsNext
  )
{
  if (!Run->Started) {
    // A failing first point seeds the run one step below itself. The next point is then two steps
    // away from Last, so it starts a run of its own instead of extending one through the failure.
    INT32  Initial = Pass ? Point : Point - Step;
    Run->Lo = Run->Hi = Run->RunStart = Run->Last = Initial;
    Run->FirstStart  = Run->FirstEnd = Initial;
    Run->Started     = TRUE;
    Run->FirstPassed = Pass;
    Run->FirstOpen   = Pass;
    return;
  }
  // A failure needs no change to the current run: Last stays behind, so the next passing point no
  // longer equals Last + Step and opens a new run.
  if (!Pass) {
    Run->FirstOpen = FALSE;
    return;
  }
  if (Point == Run->Last + Step) {
    Run->Last = Point;
  } else {
    Run->RunStart = Run->Last = Point;
  }
  if (Run->FirstOpen) {
    Run->FirstEnd = Point;
  }
  // Strictly longer is required, so of two runs with equal width the earlier one is kept.
  if (Run->Last - Run->RunStart > Run->Hi - Run->Lo) {
    Run->Lo = Run->RunStart;
    Run->Hi = Run->Last;
  }
  // The next point would wrap onto the first one: the two runs are one window.
  if (WrapsNext && Run->FirstPassed && !Run->FirstOpen) {
    // The joined window is expressed past the top of the field. With step 2, a first run 0..10 and
    // a last run 100..126, End is 2 + 126 + 10 = 138, giving a window 100..138 with centre 119. Hi
    // can therefore exceed 127, and a caller that writes the centre into a register field must
    // mask it.
    INT32  End = Step + Point + Run->FirstEnd - Run->FirstStart;
    if (End - Run->RunStart > Run->Hi - Run->Lo) {
      Run->Lo = Run->RunStart;
      Run->Hi = End;
    }
  }
}

STATIC VOID
SetCommandVrefs (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN INT32                Offset,
  IN BOOLEAN              Second
  )
{
  // Both offsets are passed with FALSE as third argument, as the temporary probes here do; the
  // re-centring step passes TRUE there for the value it settles on.
  SetVrefOffset (Context, VREF_COMMAND, FALSE, Offset, 0, 0, FALSE, FALSE);
  if (Second) {
    SetVrefOffset (Context, VREF_COMMAND_SECOND, FALSE, Offset, 0, 0, FALSE, FALSE);
  }
}

//
// Engines.
//

UINT32
MeasureCommandMargin (
  IN UINT8                Selector,
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN UINT8                RankMask,
  IN UINT8                SubGroupMask,
  IN INT8                 *Start,
  IN INT8                 *End,
  IN UINT8                Step,
  IN INT8                 *VrefList OPTIONAL,
  IN UINT8                MarginFlag,
  IN UINT8                PerRank
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT8                Ranks[MEM_CHANNELS];
  PASS_RUN             Runs[MEM_CHANNELS];
  UINT8                Selected = 0;
  UINT32               Status   = MEM_STATUS_SUCCESS;
  BOOLEAN              Second   = (Outputs->DdrType == MEM_DDR4) && (Context->Inputs.Config.SplitCommandVref != 0);

  // Selector 0 is the sole accepted mode. Start and End must hold an entry for both channels even
  // when one is not selected, since the sweep range is taken over both.
  if ((Selector != 0) || (Start == NULL) || (End == NULL)) {
    return MEM_STATUS_INVALID_PARAMETER;
  }
  // LPDDR3 ignores the caller's step and uses 2; elsewhere a step of 0 becomes 1, because a zero
  // step would keep the loop from advancing.
  Step = IsLpddr3 (Context) ? 2 : ((Step == 0) ? 1 : Step);
  ZeroMem (Runs, sizeof (Runs));
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Ranks[Channel] = SelectedRanks (Context, Channel, ChannelMask, RankMask);
    if (Ranks[Channel] != 0) {
      Selected |= (UINT8)(1u << Channel);
    }
  }
  if (Selected == 0) {
    return RunJedecInit (Context);
  }

  // One loop serves both channels on a common grid that starts at the lower Start. With starts 10
  // and 13 and step 4, the second channel is first measured at 14, not 13.
  INT32  First = MIN (Start[0], Start[1]);
  INT32  Last  = MAX (End[0], End[1]);
  for (INT32 t = First; t <= Last; t += Step) {
    UINT8  Active = 0;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if ((Selected & (1u << Channel)) && (t >= Start[Channel]) && (t <= End[Channel])) {
        Active |= (UINT8)(1u << Channel);
        // Trial points are written with FALSE as last argument and the chosen centre with TRUE.
        // Keep that difference when adding writes.
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, Ranks[Channel], SubGroupMask, t, FALSE);
      }
    }
    if (Active == 0) {
      continue;
    }
    // Moving the clock can make the DRAM misread commands, so it is initialised again at the new
    // point before the pattern test judges that point.
    RunJedecInit (Context);
    UINT8  Failing = 0;
    if (MarginFlag) {
      // With MarginFlag set a point is judged by one test and the command Vref is left alone;
      // otherwise it must pass at both entries of VrefList, or twice at offset 0 when no list is
      // given.
      Failing = RunPatternTest (Active, Context, Outputs->TestKind, NULL, TRUE, 0);
    } else {
      for (UINT8 v = 0; v < 2; v++) {
        SetCommandVrefs (Context, (VrefList != NULL) ? VrefList[v] : 0, Second);
        Failing |= RunPatternTest (Active, Context, Outputs->TestKind, NULL, TRUE, 0);
        // The second Vref is skipped once the active channels have all failed, since failures are
        // ORed and a further test cannot turn one into a pass.
        if ((Failing & Active) == Active) {
          break;
        }
      }
    }
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Active & (1u << Channel)) {
        // The wrap counts only if the wrapped point lies inside the channel's range. With step 4
        // and t = 124 the next point is 128, which is 0 in the field: a Start of 0 allows the
        // join, a Start of 10 does not, because points 0 to 9 were not measured.
        BOOLEAN  WrapsNext = (t + Step > CLOCK_FIELD_MAX) && (t + Step - (CLOCK_FIELD_MAX + 1) >= Start[Channel]);
        TrackPoint (&Runs[Channel], t, Step, !(Failing & (1u << Channel)), WrapsNext);
      }
    }
  }

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!(Selected & (1u << Channel))) {
      continue;
    }
    PASS_RUN  *Run = &Runs[Channel];
    // A channel without a real window reports 0..0. That gives a centre of 0, so the relative move
    // below leaves the clocks where they are.
    if (!Run->Started || (Run->Hi == Run->Lo)) {
      Run->Lo = Run->Hi = 0;
    }
    INT32  Centre = (Run->Lo + Run->Hi) / 2;
    // The window must span three steps, for example 12 at step 4. The error is recorded without
    // leaving the loop, so the remaining channels are still centred and the Vref and DRAM are
    // still restored.
    if ((Run->Hi - Run->Lo < 3 * Step) && StopOnFailure (Context)) {
      Status = MEM_STATUS_COMMAND_TRAINING_ERROR;
    }
    if (PerRank) {
      // The window is in offsets from the ranks' clocks: the centre moves every selected rank
      // by the same amount, keeping their differences.
      SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, Ranks[Channel], SubGroupMask, Centre, TRUE);
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (Ranks[Channel] & (1u << Rank)) {
        // Magnitudes are stored, so the sign of an edge is lost. A caller that computes a width as
        // high minus low, as SweepRankClock does, must sweep a range that does not go below 0. The
        // same pair is written for the channel's selected ranks because they were moved and tested
        // together.
        SetMarginResult (&Outputs->MarginResults, COMMAND_TIMING_SLOT, Rank, Channel, 0, 0, (UINT32)((Run->Lo < 0) ? -Run->Lo : Run->Lo) * 10);
        SetMarginResult (&Outputs->MarginResults, COMMAND_TIMING_SLOT, Rank, Channel, 0, 1, (UINT32)((Run->Hi < 0) ? -Run->Hi : Run->Hi) * 10);
      }
    }
  }
  if (!MarginFlag) {
    SetCommandVrefs (Context, 0, Second);
  }
  // The DRAM is initialised once more at the final setting. A window error takes precedence over
  // the status of that initialisation.
  UINT32  Jedec = RunJedecInit (Context);
  return (Status != MEM_STATUS_SUCCESS) ? Status : Jedec;
}

// Binary search for one edge of a group's passing window, on both channels in parallel. Value
// enters as a point assumed to pass, which is not tested here, and leaves as the furthest passing
// point towards Limit. Direction is 0 to search downwards and 1 upwards. The method relies on
// passing points being contiguous between Value and the edge. The registers are left at the last
// probe, so the caller must program the final delay.
UINT32
ScanCommandGroupWindow (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN     COMMAND_GROUP        Group,
  IN     UINT8                ChannelMask,
  IN     UINT8                RankMask,
  IN     UINT8                SubGroupMask,
  IN     CONST UINT8          *Limit,
  IN OUT UINT8                *Value,
  IN     UINT8                Direction
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              Second   = (Context->Inputs.Config.SplitCommandVref == 2);
  INT32                Pass[MEM_CHANNELS];
  INT32                Bound[MEM_CHANNELS];
  UINT8                Ranks[MEM_CHANNELS];

  // Pass holds the best known passing point and Bound the furthest candidate still possible; a
  // channel is finished when the two meet. A channel with no selected ranks is neither probed nor
  // has its Value changed.
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Ranks[Channel] = SelectedRanks (Context, Channel, ChannelMask, RankMask);
    Pass[Channel]  = Value[Channel];
    Bound[Channel] = Limit[Channel];
  }
  for (;;) {
    UINT8  Open = 0;
    INT32  Mid[MEM_CHANNELS] = { 0, 0 };
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      BOOLEAN  Searching = Direction ? (Bound[Channel] > Pass[Channel]) : (Pass[Channel] > Bound[Channel]);
      if ((Ranks[Channel] == 0) || !Searching) {
        continue;
      }
      Open |= (UINT8)(1u << Channel);
      // Adding Direction rounds the midpoint away from Pass, so the probe is a new point and the
      // search shrinks every round. Upwards from 126 with bound 127 this gives (127 + 126 + 1) / 2
      // = 127; without the 1 it would probe 126 again and never end.
      Mid[Channel] = (Bound[Channel] + Pass[Channel] + Direction) / 2;
      SetCommandGroupTiming (Context, Channel, Group, Ranks[Channel], SubGroupMask, Mid[Channel], FALSE);
    }
    if (Open == 0) {
      break;
    }
    // A point passes only with the command Vref pulled both ways.
    SetCommandVrefs (Context, -SCAN_VREF_PROBE, Second);
    UINT8  Failing = RunPatternTest (Open, Context, Outputs->TestKind, NULL, TRUE, 0) & Open;
    // The opposite Vref is worth testing only while some open channel has survived the first one.
    if (Failing != Open) {
      SetCommandVrefs (Context, SCAN_VREF_PROBE, Second);
      Failing |= RunPatternTest (Open, Context, Outputs->TestKind, NULL, TRUE, 0) & Open;
    }
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Open & (1u << Channel))) {
        continue;
      }
      if (Failing & (1u << Channel)) {
        // The failed point itself is excluded. Searching up from 64 with bound 127, a failure at
        // 96 makes the bound 95 and the next probe 80; searching down from 64 with bound 0, a
        // failure at 32 makes it 33 and the next probe 48.
        Bound[Channel] = Direction ? Mid[Channel] - 1 : Mid[Channel] + 1;
      } else {
        Pass[Channel] = Mid[Channel];
      }
    }
    // After a failure the DRAM may have taken a wrong command, so it is initialised before the
    // next probe. Rounds in which the open channels pass skip this and save the time.
    if (Failing != 0) {
      RunJedecInit (Context);
    }
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (Ranks[Channel] != 0) {
      Value[Channel] = (UINT8)Pass[Channel];
    }
  }
  // Both command Vrefs go back to 0 here, whether or not the second one was probed.
  SetVrefOffset (Context, VREF_COMMAND, FALSE, 0, 0, 0, FALSE, FALSE);
  SetVrefOffset (Context, VREF_COMMAND_SECOND, FALSE, 0, 0, 0, FALSE, FALSE);
  return RunJedecInit (Context);
}

// One group centred between its two edges on the channels of the mask.
STATIC UINT32
SweepCommandGroupOn (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN COMMAND_GROUP        Group,
  IN UINT8                RankMask,
  IN UINT8                SubGroupMask,
  IN CONST UINT8          *Start OPTIONAL,
  IN UINT8                KeepShadow
  )
{
  // For LPDDR3 command and control groups the search stays within 32 of the start and a width of
  // 12 is enough; otherwise the whole field is searched and 18 is required.
  BOOLEAN  NarrowLimits = IsLpddr3 (Context) && (Group >= COMMAND_GROUP_1) && (Group <= COMMAND_GROUP_CONTROL);
  UINT8    MinWidth     = NarrowLimits ? 12 : 18;
  UINT8    LowLimit[MEM_CHANNELS]  = { 0, 0 };
  UINT8    HighLimit[MEM_CHANNELS] = { CLOCK_FIELD_MAX, CLOCK_FIELD_MAX };
  UINT8    Lo[MEM_CHANNELS];
  UINT8    Hi[MEM_CHANNELS];
  UINT8    Selected = 0;
  UINT32   Status   = MEM_STATUS_SUCCESS;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if ((ChannelMask & (1u << Channel)) && IsChannelPresent (&Context->Outputs, Channel)) {
      // The return value of SelectTestRanks is used as a channel mask, so a channel that yields 0
      // drops out of the sweep.
      Selected |= (UINT8)SelectTestRanks (Context, Channel, RankMask);
    }
  }
  // Without a start there is no passing point to scan from.
  if (Start == NULL) {
    return MEM_STATUS_INVALID_PARAMETER;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    // Both searches start from the same point, which must be a passing one. If it fails, the
    // searches still move away from it and the width found means nothing.
    Lo[Channel] = Hi[Channel] = Start[Channel] & CLOCK_FIELD_MAX;
    if (NarrowLimits) {
      // The window is clipped to the field: a start of 20 gives limits 0 and 52, a start of 110
      // gives 78 and 127.
      LowLimit[Channel]  = (UINT8)MAX (0, (INT32)Lo[Channel] - 32);
      HighLimit[Channel] = (UINT8)MIN (CLOCK_FIELD_MAX, (INT32)Lo[Channel] + 32);
    }
  }
  // The low edge is searched first, then the high edge. The status of either search is not used;
  // the result is judged by the width alone.
  ScanCommandGroupWindow (Context, Group, Selected, RankMask, SubGroupMask, LowLimit, Lo, 0);
  ScanCommandGroupWindow (Context, Group, Selected, RankMask, SubGroupMask, HighLimit, Hi, 1);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!(Selected & (1u << Channel))) {
      continue;
    }
    UINT32  Delay = Start[Channel] & CLOCK_FIELD_MAX;
    // When the group passes over the entire field no edge was seen, so a midpoint would carry no
    // information and the start is kept. Otherwise the rounded midpoint is used, for example edges
    // 20 and 101 give 61.
    if ((Hi[Channel] != CLOCK_FIELD_MAX) || (Lo[Channel] != 0)) {
      Delay = (Lo[Channel] + Hi[Channel] + 1) / 2;
      if (Hi[Channel] - Lo[Channel] < MinWidth) {
        Status = MEM_STATUS_COMMAND_TRAINING_ERROR;
      }
    }
    // The delay is programmed even when the window is too narrow, so a caller that ignores the
    // error continues from the midpoint and not from the last search probe.
    SetCommandGroupTiming (Context, Channel, Group, RankMask & Context->Outputs.Channels[Channel].RankPresentMask, SubGroupMask,
                           (INT32)Delay, KeepShadow);
  }
  return Status;
}

// Runs the sweep with channel mask 0x3; absent channels are dropped inside.
UINT32
SweepCommandGroup (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN COMMAND_GROUP        Group,
  IN UINT8                RankMask,
  IN UINT8                SubGroupMask,
  IN CONST UINT8          *Start OPTIONAL,
  IN UINT8                KeepShadow
  )
{
  return SweepCommandGroupOn (Context, 0x3, Group, RankMask, SubGroupMask, Start, KeepShadow);
}

// Centres the command groups one after another, each starting from its present shadow value. Those
// shadows must already hold passing delays, which the earlier parking or training has to provide.
UINT32
CenterCommandTiming (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN UINT8                LoopExponent,
  IN UINT8                SetUp,
  IN UINT8                KeepShadow
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  // Register picks the shadow array (0 for CmdDelay1208, 1 for CmdDelay1A08, 2 for CmdDelay1408)
  // and Half the element in it. They must match Group and SubGroup, or a search would start from
  // another group's delay.
  STATIC CONST struct { COMMAND_GROUP Group; UINT8 SubGroup; UINT8 Register; UINT8 Half; } Ddr[] = {
    { COMMAND_GROUP_2, 1, 1, 0 }, { COMMAND_GROUP_1, 1, 2, 0 },
  }, Lpddr3[] = {
    { COMMAND_GROUP_3, 1, 0, 0 }, { COMMAND_GROUP_2, 1, 1, 0 }, { COMMAND_GROUP_2, 2, 1, 1 }, { COMMAND_GROUP_1, 2, 2, 1 },
  };
  BOOLEAN  Lp      = IsLpddr3 (Context);
  UINT8    Count   = Lp ? ARRAY_SIZE (Lpddr3) : ARRAY_SIZE (Ddr);
  UINT32   Status  = MEM_STATUS_SUCCESS;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if ((ChannelMask & (1u << Channel)) && IsChannelPresent (Outputs, Channel)) {
      SelectTestRanks (Context, Channel, Outputs->TrainRankMask);
    }
  }
  // With SetUp 0 the caller has prepared the command test and also ends the pattern mode itself,
  // as TrainCommandTiming does because its control sweeps still need that mode afterwards.
  if (SetUp) {
    SetupCommandTest (Context, ChannelMask, LoopExponent, 1);
  }
  for (UINT8 i = 0; i < Count; i++) {
    UINT8  Register = Lp ? Lpddr3[i].Register : Ddr[i].Register;
    UINT8  Half     = Lp ? Lpddr3[i].Half : Ddr[i].Half;
    UINT8  Start[MEM_CHANNELS];
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      // The record is packed: its fields are read by value.
      CHANNEL_OUTPUT_RECORD  *Out   = &Outputs->Channels[Channel];
      UINT32                 Shadow = (Register == 0) ? Out->CmdDelay1208[Half] : (Register == 1) ? Out->CmdDelay1A08[Half] : Out->CmdDelay1408[Half];
      Start[Channel] = (UINT8)(Shadow & CLOCK_FIELD_MAX);
    }
    UINT32  Result = SweepCommandGroupOn (Context, ChannelMask, Lp ? Lpddr3[i].Group : Ddr[i].Group, Outputs->TrainRankMask,
                                          Lp ? Lpddr3[i].SubGroup : Ddr[i].SubGroup, Start, KeepShadow);
    // A failed group stops the table only under the stop-on-failure option, and by break, so the
    // pattern mode and the DRAM are still put in order below. Without the option the failure is
    // not reported.
    if ((Result != MEM_STATUS_SUCCESS) && StopOnFailure (Context)) {
      Status = Result;
      break;
    }
  }
  if (SetUp) {
    DisableCommandPatternMode (Context);
  }
  UINT32  Jedec = RunJedecInit (Context);
  return (Status != MEM_STATUS_SUCCESS) ? Status : Jedec;
}

// Moves a channel's command-side delays by one signed offset. The clock group takes the offset
// itself, while the other groups take an absolute value, so those writes add the offset to the
// shadow first. Passing an absolute value for the clock, or a bare offset for the others, would
// misplace them. The caller must pick an offset that keeps the results inside the delay fields.
VOID
ShiftChannelCommandTiming (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN INT8                 Offset
  )
{
  if ((Channel >= MEM_CHANNELS) || !IsChannelPresent (&Context->Outputs, Channel)) {
    return;
  }
  CHANNEL_OUTPUT_RECORD  *Out     = &Context->Outputs.Channels[Channel];
  BOOLEAN                Tied     = (Context->Inputs.Config.TrainingOptions & TIED_CLOCKS) != 0;
  UINT8                  Present  = Out->RankPresentMask & 0xF;

  if (!IsLpddr3 (Context)) {
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(Present & (1u << Rank))) {
        continue;
      }
      // With tied clocks, rank 0's turn moves the present ranks out of 0 and 1 in one write and
      // rank 1's turn is skipped. Since the move is relative, a second write would shift rank 1
      // twice. The control delay below is still handled per rank.
      if (!(Tied && (Rank == 1))) {
        UINT8  Clocks = (Tied && (Rank == 0)) ? (UINT8)(Present & (BIT0 | BIT1)) : (UINT8)(1u << Rank);
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, Clocks, 3, Offset, TRUE);
      }
      SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CONTROL, (UINT8)(1u << Rank), 1, Out->ControlDelay[Rank] + Offset, TRUE);
    }
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, Present, 1, (INT32)Out->CmdDelay1A08[0] + Offset, TRUE);
    SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_1, Present, 1, (INT32)Out->CmdDelay1408[0] + Offset, TRUE);
    return;
  }
  UINT32  CkeControl = RANK_CKE_CONTROL + 0x400u * Channel;
  // The LPDDR3 clock moves are bracketed by two writes to this register: 15 before them, and 15
  // with the present ranks in bits 16 to 19 after them. The command groups are moved after the
  // second write.
  McWrite32 (Context, CkeControl, 15);
  for (UINT8 Clock = 0; Clock < 2; Clock++) {
    // A clock whose byte map is 0 is left alone.
    if (Context->Inputs.ChannelInputs[Channel].DqByteMap[Clock] != 0) {
      SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, Present, (UINT8)(1u << Clock), Offset, TRUE);
    }
  }
  McWrite32 (Context, CkeControl, (UINT32)(Present & 0xF) << 16 | 15);
  SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_3, Present, 1, (INT32)Out->CmdDelay1208[0] + Offset, TRUE);
  SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, Present, 2, (INT32)Out->CmdDelay1A08[1] + Offset, TRUE);
  SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_1, Present, 2, (INT32)Out->CmdDelay1408[1] + Offset, TRUE);
}

// Finds where the clocks sit best against the command and control groups. It parks those groups at
// five positions, keeps the position with the widest clock window, then sweeps again there and
// moves the clocks to the centre. Finally it shifts the channel up if a data delay has become too
// small.
UINT32
SweepRankClock (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  // Unselected channels keep Start 127 and End 0. MeasureCommandMargin takes the minimum of the
  // starts and the maximum of the ends, so these values do not widen the range of the other
  // channel.
  INT8                 Start[MEM_CHANNELS] = { CLOCK_FIELD_MAX, CLOCK_FIELD_MAX };
  INT8                 End[MEM_CHANNELS]   = { 0, 0 };
  UINT8                FirstBest[MEM_CHANNELS] = { 0, 0 };
  UINT8                LastBest[MEM_CHANNELS]  = { 0, 0 };
  // Starting at -1 lets a width of 0 count as a first best, so FirstBest and LastBest hold a
  // tested position even if no window was found.
  INT32                BestWidth[MEM_CHANNELS] = { -1, -1 };
  UINT8                Leading[MEM_CHANNELS]   = { 0, 0 };
  UINT8                Selected = 0;
  UINT32               Status;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    CHANNEL_OUTPUT_RECORD  *Out   = &Outputs->Channels[Channel];
    UINT8                  Ranks = SelectedRanks (Context, Channel, 0x3, Outputs->TrainRankMask);
    if (Ranks == 0) {
      continue;
    }
    UINT16  Largest;
    Leading[Channel] = FirstRank (Ranks);
    SelectTestRanks (Context, Channel, Outputs->TrainRankMask);
    GetRankDataDelayRange (Context, Channel, Ranks, NULL, &Largest);
    // The sweep may go up only as far as the largest data delay has room below 511. A largest
    // delay of 300 leaves the full 127, while 450 leaves 61. The inner MIN keeps the unsigned
    // subtraction from going below 0.
    UINT32  Headroom = (Largest + CLOCK_FIELD_MAX >= DATA_DELAY_MAX) ? DATA_DELAY_MAX - MIN (Largest, DATA_DELAY_MAX) : CLOCK_FIELD_MAX;
    // The absolute range starts at the latest clock of the selected ranks, and the leading rank's
    // clock is then subtracted. With clocks 10 and 20, rank 0 leading and full headroom, the range
    // is 20..127 and the offsets run 10..117. Start is thus never negative, which the width
    // calculation below depends on.
    UINT32  First    = 0;
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (Ranks & (1u << Rank)) {
        First = MAX (First, (UINT32)Out->ClockDelay[Rank]);
      }
    }
    UINT32  Last = MIN (First + Headroom, (UINT32)CLOCK_FIELD_MAX);
    // The engine sweeps offsets from the ranks' clocks: the absolute range relative to the
    // leading rank's clock (the same when the clocks are 0).
    Start[Channel] = (INT8)(First - Out->ClockDelay[Leading[Channel]]);
    End[Channel]   = (INT8)(Last - Out->ClockDelay[Leading[Channel]]);
    Selected |= (UINT8)(1u << Channel);
  }

  // Five positions, 32 to 96 in steps of 16, are tried with the coarse clock step 6. PerRank is 0
  // here, so the sweep measures without moving the clocks to a centre, and its status is dropped
  // because a poor position is an expected result.
  for (UINT8 e = 32; e <= 96; e += 16) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Selected & (1u << Channel)) {
        UINT8  Present = Outputs->Channels[Channel].RankPresentMask;
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CONTROL, Present, 3, e, TRUE);
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_1, Present, 3, e, TRUE);
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, Present, 3, e, TRUE);
      }
    }
    MeasureCommandMargin (0, Context, Selected, Outputs->TrainRankMask, 3, Start, End, 6, NULL, 1, 0);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Selected & (1u << Channel))) {
        continue;
      }
      // The leading rank stands for the channel, since MeasureCommandMargin stores the same window
      // for the channel's selected ranks.
      INT32  Width = (INT32)(GetMarginResult (&Outputs->MarginResults, COMMAND_TIMING_SLOT, Leading[Channel], Channel, 0, 1) / 10) -
                     (INT32)(GetMarginResult (&Outputs->MarginResults, COMMAND_TIMING_SLOT, Leading[Channel], Channel, 0, 0) / 10);
      // Equal widths stretch a plateau and the middle of it is used. If 48, 64 and 80 tie for the
      // best width, the result is (48 + 80) / 2 = 64. A strictly wider position resets both ends
      // of the plateau.
      if (Width > BestWidth[Channel]) {
        BestWidth[Channel] = Width;
        FirstBest[Channel] = LastBest[Channel] = e;
      } else if (Width == BestWidth[Channel]) {
        LastBest[Channel] = e;
      }
    }
  }

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (Selected & (1u << Channel)) {
      UINT8  Present = Outputs->Channels[Channel].RankPresentMask;
      UINT8  Best    = (UINT8)((FirstBest[Channel] + LastBest[Channel]) / 2);
      SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CONTROL, Present, 3, Best, TRUE);
      SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_1, Present, 3, Best, TRUE);
      SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, Present, 3, Best, TRUE);
    }
  }
  // The final sweep uses the finer step 4 and PerRank 1, which applies the centre to the clocks.
  // Its status is the one this method returns.
  Status = MeasureCommandMargin (0, Context, Selected, Outputs->TrainRankMask, 3, Start, End, 4, NULL, 1, 1);

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!(Selected & (1u << Channel))) {
      continue;
    }
    UINT16  Smallest;
    UINT16  Largest;
    GetRankDataDelayRange (Context, Channel, Outputs->Channels[Channel].RankPresentMask, &Smallest, &Largest);
    if (Smallest < DATA_DELAY_FLOOR) {
      // Normally the shift lifts the smallest delay to 75: with 60 and 400 it is +15. If the
      // spread exceeds 436 that would push the largest over 511, so the shift stops at the top:
      // with 10 and 480 it is 511 - 480 = +31. Either way it lies between 0 and 75 for delays up
      // to 511 and fits the INT8.
      INT32  Shift = (Largest - Smallest > DATA_DELAY_SPAN_MAX) ? DATA_DELAY_MAX - (INT32)Largest : DATA_DELAY_FLOOR - (INT32)Smallest;
      ShiftChannelCommandTiming (Context, Channel, (INT8)Shift);
    }
  }
  return Status;
}

//
// Steps.
//

UINT32
TrainEarlyCommand (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT8                Present  = PresentChannels (Context);
  UINT8                Lanes    = TrainingByteLanes (Context);
  PASS_RUN             Runs[MEM_CHANNELS][MEM_RANKS];
  INT8                 Recorded[MEM_CHANNELS][MEM_RANKS];
  BOOLEAN              HadPass[MEM_CHANNELS][MEM_RANKS];
  UINT32               Status = MEM_STATUS_SUCCESS;

  // LPDDR3 takes its own command-address training and returns before any state below is touched.
  if (IsLpddr3 (Context)) {
    return TrainLpddrCommandAddress (Context);
  }
  ZeroMem (Runs, sizeof (Runs));
  ZeroMem (HadPass, sizeof (HadPass));
  ZeroMem (Recorded, sizeof (Recorded));
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (Present & (1u << Channel)) {
      // The offset shadows are cleared before the sweep and again after it, so read offsets from
      // the probing do not remain in them.
      ZeroMem (Outputs->Channels[Channel].DataOffsetShadow, sizeof (Outputs->Channels[Channel].DataOffsetShadow));
    }
  }
  SetupReadOnlyTest (Context, Present);
  McWrite32 (Context, ENGINE_LOOP_COUNT, 0);
  McWrite32 (Context, ENGINE_LOOP_COUNT + 4, 0);

  // Sweeps the clock over 0, 2, ... 126. At each clock the ranks are read one at a time through
  // the MPR, with the read timing moved until the expected feedback appears, and the result goes
  // into one tracker per channel and rank.
  for (UINT32 Clock = 0; Clock < CLOCK_FIELD_MAX; Clock += EARLY_CLOCK_STEP) {
    // The same delay goes into the four 7-bit rank fields through the broadcast register, so both
    // channels and their ranks are swept together. The DRAM is initialised after each change
    // because it may have misread commands at the previous clock.
    McWrite32 (Context, CLOCK_BROADCAST, Clock | Clock << 7 | Clock << 14 | Clock << 21);
    RunJedecInit (Context);
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(Outputs->TrainRankMask & (1u << Rank))) {
        continue;
      }
      UINT8  Selected = 0;
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!(Present & (1u << Channel)) || !SelectTestRanks (Context, Channel, (UINT8)(1u << Rank))) {
          continue;
        }
        Selected |= (UINT8)(1u << Channel);
        // Bit 2 of MR3 switches the DRAM to MPR reads. On DDR4 it is added to the saved MR3 value
        // so the other settings survive; on DDR3 the value is 4 alone.
        UINT16  Mr3 = (Outputs->DdrType == MEM_DDR4)
                      ? (UINT16)(Outputs->Channels[Channel].Dimms[Rank / 2].RankModeRegisters[Rank & 1].Mr[3] | 4) : 4;
        ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), 3, Mr3);
        McWrite32 (Context, ENGINE_MPR_CONTROL + 0x400u * Channel, McRead32 (Context, ENGINE_MPR_CONTROL + 0x400u * Channel) | ENGINE_MPR_READ);
      }
      UINT8  Passed = 0;
      INT8   FirstPass[MEM_CHANNELS] = { 0, 0 };
      // Read offsets rise from -32 to 24 in steps of 8 and stop once the selected channels have
      // passed. FirstPass is therefore the earliest passing offset, which the eye comparison below
      // relies on.
      for (INT32 o = -32; (o <= 24) && (Passed != Selected); o += 8) {
        SetMarginOffset (Context, MARGIN_READ_TIMING, o, 0, TRUE, 0, 0, MARGIN_ALL_BYTES, FALSE, FALSE, RANK_UPDATE_GIVEN);
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          if (Selected & (1u << Channel)) {
            CHANNEL_REGISTER_CACHE  *Images = &Context->RegisterCache->Channels[Channel];
            for (UINT8 Byte = 0; Byte < Lanes; Byte++) {
              // The training bits are ORed into the cached images, and those images are written
              // back after the read. Nothing is read back from the registers, so the cache must be
              // current when this step runs.
              McWrite32 (Context, Byte * 0x200u + Channel * 0x100u + BYTE_DATA_CONTROL2, Images->DataControl2Image[Byte] | 0x60);
            }
            McWrite32 (Context, DATA_CONTROL0_CHANNEL + 0x100u * Channel, Images->DataControl0Image | 0x1000001);
          }
        }
        ResetDdrIo (Context);
        McWrite32 (Context, ENGINE_CONTROL, 5);
        McDelay (Context, 2);
        ResetDdrIo (Context);
        McDelay (Context, 2);
        McWrite32 (Context, ENGINE_CONTROL, 2);
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          if (!(Selected & (1u << Channel)) || (Passed & (1u << Channel))) {
            continue;
          }
          BOOLEAN  All = TRUE;
          for (UINT8 Byte = 0; Byte < Lanes; Byte++) {
            // A channel passes only if every trained byte lane reports exactly 1 in its low nine
            // feedback bits; one bad lane fails the offset.
            All = All && ((McRead32 (Context, Byte * 0x200u + Channel * 0x100u + BYTE_TRAINING_FEEDBACK) & 0x1FF) == 1);
          }
          if (All) {
            Passed |= (UINT8)(1u << Channel);
            FirstPass[Channel] = (INT8)o;
          }
        }
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          if (Selected & (1u << Channel)) {
            CHANNEL_REGISTER_CACHE  *Images = &Context->RegisterCache->Channels[Channel];
            for (UINT8 Byte = 0; Byte < Lanes; Byte++) {
              McWrite32 (Context, Byte * 0x200u + Channel * 0x100u + BYTE_DATA_CONTROL2, Images->DataControl2Image[Byte]);
            }
            McWrite32 (Context, DATA_CONTROL0_CHANNEL + 0x100u * Channel, Images->DataControl0Image);
          }
        }
        ResetDdrIo (Context);
      }
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!(Selected & (1u << Channel))) {
          continue;
        }
        // A read that passes only much later than at the previous clock is a different eye.
        BOOLEAN  Pass = (Passed & (1u << Channel)) != 0;
        // With a previous first pass at -16, one at 0 grows by 16 and is accepted, while one at 8
        // grows by 24 and is refused. The refused point breaks the run in the tracker.
        if (Pass && (Clock > 0) && HadPass[Channel][Rank] && (FirstPass[Channel] - Recorded[Channel][Rank] >= EARLY_O_GROWTH_LIMIT)) {
          Pass = FALSE;
        }
        // The offset is recorded even for a refused point, so the next clock is compared with the
        // new eye. A stable new eye thus begins a run of its own instead of being refused over and
        // over.
        if (Passed & (1u << Channel)) {
          Recorded[Channel][Rank] = FirstPass[Channel];
        }
        HadPass[Channel][Rank] = (Passed & (1u << Channel)) != 0;
        TrackPoint (&Runs[Channel][Rank], (INT32)Clock, EARLY_CLOCK_STEP, Pass, Clock + EARLY_CLOCK_STEP > CLOCK_FIELD_MAX);
        // The MPR read bit is cleared before the next rank, whose turn sets it again for the
        // channels it selects.
        McWrite32 (Context, ENGINE_MPR_CONTROL + 0x400u * Channel,
                   McRead32 (Context, ENGINE_MPR_CONTROL + 0x400u * Channel) & ~(UINT32)ENGINE_MPR_READ);
      }
    }
  }

  // The loop ends at the first channel with a failed rank; the break inside leaves only the rank
  // loop, and the status then stops the channel loop. The clock register of the failed channel is
  // not written.
  for (UINT8 Channel = 0; (Channel < MEM_CHANNELS) && (Status == MEM_STATUS_SUCCESS); Channel++) {
    if (!(Present & (1u << Channel))) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out    = &Outputs->Channels[Channel];
    UINT32                 Fields  = 0;
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      UINT32  Clock = 0;
      if ((Out->RankPresentMask & Outputs->TrainRankMask & (1u << Rank))) {
        PASS_RUN  *Run = &Runs[Channel][Rank];
        if (Run->Hi == Run->Lo) {
          Status = MEM_STATUS_EARLY_COMMAND_ERROR;
          break;
        }
        // The mask folds a window that ran past the top back into the field: 120..150 has centre
        // 135, which becomes 7. A window narrower than 17 is not trusted for centring and uses 64,
        // while a width of 0 was already an error above.
        Clock = (Run->Hi - Run->Lo >= EARLY_MIN_WINDOW) ? (UINT32)(Run->Lo + (Run->Hi - Run->Lo) / 2) & CLOCK_FIELD_MAX : EARLY_DEFAULT_CLOCK;
      }
      // Ranks that are absent or not trained contribute a 0 to their 7-bit field.
      Fields |= Clock << (7 * Rank);
      // Later command-group writes compose the clock register from these shadows.
      Out->ClockDelay[Rank] = (UINT8)Clock;
    }
    if (Status == MEM_STATUS_SUCCESS) {
      McWrite32 (Context, CLOCK_DELAYS + 0x100u * Channel, Fields);
    }
    ZeroMem (Out->DataOffsetShadow, sizeof (Out->DataOffsetShadow));
  }
  SetMarginOffset (Context, MARGIN_READ_TIMING, 0, 0, TRUE, 0, 0, MARGIN_ALL_BYTES, FALSE, FALSE, RANK_UPDATE_GIVEN);
  UINT32  Jedec = RunJedecInit (Context);
  return (Status != MEM_STATUS_SUCCESS) ? Status : Jedec;
}

// Full command timing: park the groups, find the clocks, centre the command groups, then the
// control group. The order matters because the later searches need a passing start, which the
// clock sweep against the parked groups provides.
UINT32
TrainCommandTiming (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT8                Present  = PresentChannels (Context);
  UINT32               Status;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (Present & (1u << Channel)) {
      SelectTestRanks (Context, Channel, Outputs->TrainRankMask);
    }
  }
  // The command test is set up once for the whole step, which is why CenterCommandTiming is later
  // called with SetUp 0 and the pattern mode is ended at the bottom.
  SetupCommandTest (Context, Present, 14, 1);

  if (!IsLpddr3 (Context)) {
    UINT8  FirstChannel = FirstRank (Present);
    UINT8  p            = Context->Inputs.Config.TimingProfile & (MEM_PROFILES - 1);
    // The park position depends on the command rate of the lowest present channel and is used for
    // both channels. The range check covers the case where no channel is present.
    UINT8  Park         = ((FirstChannel < MEM_CHANNELS) && (Outputs->Channels[FirstChannel].Timing[p].CommandRate == 2)) ? PARK_COMMAND_2N
                                                                                                                        : PARK_COMMAND;
    BOOLEAN  Tied = (Context->Inputs.Config.TrainingOptions & TIED_CLOCKS) != 0;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Present & (1u << Channel))) {
        continue;
      }
      CHANNEL_OUTPUT_RECORD  *Out     = &Outputs->Channels[Channel];
      BOOLEAN                Seen     = FALSE;
      INT32                  Largest  = 0;
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        if (!(Out->RankPresentMask & (1u << Rank))) {
          continue;
        }
        UINT16  Smallest;
        GetRankDataDelayRange (Context, Channel, (UINT8)(1u << Rank), &Smallest, NULL);
        // The clock moves down by the smaller of its own delay and the rank's smallest data delay,
        // so neither would go below 0. Clock 64 with a smallest delay of 90 gives -64; with a
        // smallest delay of 40 it gives -40.
        INT32  Offset = -(INT32)MIN ((UINT32)Smallest, (UINT32)Out->ClockDelay[Rank]);
        if (!Tied) {
          SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, (UINT8)(1u << Rank), 3, Offset, TRUE);
          continue;
        }
        // Tied clocks move together: by the least negative offset of the ranks so far.
        Largest = Seen ? MAX (Largest, Offset) : Offset;
        if (Seen) {
          SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, (UINT8)(1u << Rank), 3, Largest, TRUE);
        }
        Seen = TRUE;
      }
      // The groups are parked with TRUE as last argument, since the following steps take the
      // delays from the shadows.
      SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_2, Out->RankPresentMask, 3, Park, TRUE);
      SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_1, Out->RankPresentMask, 3, Park, TRUE);
      SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CONTROL, Out->RankPresentMask, 3, PARK_CONTROL, TRUE);
    }
    Status = SweepRankClock (Context);
    if ((Status != MEM_STATUS_SUCCESS) && StopOnFailure (Context)) {
      return Status;
    }
  }

  Status = CenterCommandTiming (Context, 0x3, 14, 0, 1);
  if ((Status != MEM_STATUS_SUCCESS) && StopOnFailure (Context)) {
    return Status;
  }

  if (!IsLpddr3 (Context)) {
    // Ranks 0 and 1 are centred separately and ranks 2 and 3 as one set. The searches start from
    // ControlDelay[0], which is read again on every turn.
    STATIC CONST UINT8  RankSets[3] = { BIT0, BIT1, BIT2 | BIT3 };
    for (UINT8 i = 0; i < ARRAY_SIZE (RankSets); i++) {
      UINT8  Ranks = RankSets[i] & Outputs->TrainRankMask;
      UINT8  Start[MEM_CHANNELS] = { Outputs->Channels[0].ControlDelay[0], Outputs->Channels[1].ControlDelay[0] };
      if (Ranks == 0) {
        continue;
      }
      Status = SweepCommandGroup (Context, COMMAND_GROUP_CONTROL, Ranks, 1, Start, 1);
      if ((Status != MEM_STATUS_SUCCESS) && StopOnFailure (Context)) {
        return Status;
      }
    }
  } else {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Present & (1u << Channel))) {
        continue;
      }
      McWrite32 (Context, 0x4908 + 4u * Channel, 0);
      McWrite64 (Context, 0x4910, (UINT64)0x80080020u << 32 | 0x80008);
      McWrite32 (Context, 0x4198 + 0x400u * Channel, 0x2C08);
      McWrite8 (Context, 0x4958 + 4u * Channel, 0xFF);
      McWrite64 (Context, 0x48D8 + 8u * Channel, 0);
      McWrite64 (Context, 0x48E8 + 8u * Channel, 0x3F8);
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(Outputs->TrainRankMask & (1u << Rank))) {
        continue;
      }
      UINT8  Start[MEM_CHANNELS];
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
        // The 0 for a channel without this rank is a filler: the window search leaves out channels
        // that have no selected rank.
        Start[Channel] = (Out->RankPresentMask & (1u << Rank)) ? Out->ControlDelay[Rank] : 0;
      }
      Status = SweepCommandGroup (Context, COMMAND_GROUP_CONTROL, (UINT8)(1u << Rank), (UINT8)(1u << Rank), Start, 1);
      if ((Status != MEM_STATUS_SUCCESS) && StopOnFailure (Context)) {
        return Status;
      }
    }
  }
  DisableCommandPatternMode (Context);
  return RunJedecInit (Context);
}

// Lowers the delays of a channel as far as the smallest one allows, while keeping the smallest
// transmit data delay at 128 or more.
UINT32
NormalizeCommandTiming (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              Lp       = IsLpddr3 (Context);
  UINT8                Lanes    = TrainingByteLanes (Context);

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
    // m collects the smallest delay among those examined, which limits the move so none of them
    // goes below 0. v collects the smallest transmit data delay, starting from the maximum.
    UINT32                 m    = MIN (Out->CmdDelay1208[0], MIN (Out->CmdDelay1A08[0], Out->CmdDelay1408[0]));
    UINT32                 v    = DATA_DELAY_MAX;
    if (Lp) {
      m = MIN (m, MIN (Out->CmdDelay1A08[1], Out->CmdDelay1408[1]));
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(Out->RankPresentMask & (1u << Rank))) {
        continue;
      }
      m = MIN (m, MIN ((UINT32)Out->ControlDelay[Rank], (UINT32)Out->ControlDelayCopy[Rank]));
      for (UINT8 Byte = 0; Byte < Lanes; Byte++) {
        m = MIN (m, MIN ((UINT32)Out->TxStrobeDelay[Rank][Byte], MIN ((UINT32)Out->TxDataDelay[Rank][Byte], (UINT32)Out->RcvEnDelay[Rank][Byte])));
        v = MIN (v, (UINT32)Out->TxDataDelay[Rank][Byte]);
      }
    }
    // With m = 20, v = 140 gives a shift of -12 and v = 200 gives -20. Below 128 the channel is
    // left alone, which also keeps the unsigned subtraction from wrapping.
    if (v >= 128) {
      // m is at most 127 (a command-group half), so the move fits the INT8 offset.
      ShiftChannelCommandTiming (Context, Channel, (INT8)-(INT32)MIN (m, v - 128));
    }
  }
  RunJedecInit (Context);
  return MEM_STATUS_SUCCESS;
}

// Measures the command Vref margins, moves the Vref to the middle of the worst-case window, checks
// that window against a limit and rewrites the stored margins to match the new centre.
UINT32
RecenterCommandTimingVref (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              Split    = (Outputs->DdrType == MEM_DDR4) && (Context->Inputs.Config.SplitCommandVref != 0);
  BOOLEAN              Lp       = IsLpddr3 (Context);
  UINT8                Present  = PresentChannels (Context);
  UINT32               Status;
  INT32                Low[MEM_CHANNELS]  = { 0, 0 };
  INT32                High[MEM_CHANNELS] = { 0, 0 };

  if (Lp) {
    SetupCommandTest (Context, Present, 10, 1);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Present & (1u << Channel)) {
        SelectTestRanks (Context, Channel, Outputs->TrainRankMask);
        ZeroMem (Outputs->Channels[Channel].DataOffsetShadow, sizeof (Outputs->Channels[Channel].DataOffsetShadow));
      }
    }
    // LPDDR3 measures through the channel search, so it needs its own test setup and clean offset
    // shadows first. The other types use the general one-dimensional centring.
    Status = SearchChannelMargins (Context, &Outputs->MarginResults, Present, 0xFF, FirstRank (Outputs->TrainRankMask), MARGIN_COMMAND_VREF,
                                   0, FALSE, 63, 0, NULL);
    RunJedecInit (Context);
  } else {
    Status = CenterParameter1D (Context, Present, MARGIN_COMMAND_VREF, FALSE, 10, 0, FALSE);
  }

  // Command results live at byte 0 of each channel.
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
    BOOLEAN                Seen = FALSE;
    if (!(Present & (1u << Channel))) {
      continue;
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      // On LPDDR3 the first present rank supplies the channel's result and the others are skipped.
      // Elsewhere the ranks share one Vref, so the smallest margin on each side is the one that
      // counts.
      if (!(Out->RankPresentMask & (1u << Rank)) || (Lp && Seen)) {
        continue;
      }
      INT32  L = (INT32)GetMarginResult (&Outputs->MarginResults, COMMAND_VREF_SLOT, Rank, Channel, 0, 0);
      INT32  H = (INT32)GetMarginResult (&Outputs->MarginResults, COMMAND_VREF_SLOT, Rank, Channel, 0, 1);
      Low[Channel]  = Seen ? MIN (Low[Channel], L) : L;
      High[Channel] = Seen ? MIN (High[Channel], H) : H;
      Seen = TRUE;
    }
  }
  INT32  SharedLow  = 0;
  INT32  SharedHigh = 0;
  BOOLEAN  Any      = FALSE;
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (Present & (1u << Channel)) {
      SharedLow  = Any ? MIN (SharedLow, Low[Channel]) : Low[Channel];
      SharedHigh = Any ? MIN (SharedHigh, High[Channel]) : High[Channel];
      Any        = TRUE;
    }
  }
  if (!Split) {
    // One value for both channels; a DDR4 channel 1 drives it from its own field.
    SetVrefOffset (Context, VREF_COMMAND, TRUE, (SharedHigh - SharedLow) / 20, 0, 0, FALSE, FALSE);
    if (Outputs->DdrType == MEM_DDR4) {
      SetVrefOffset (Context, VREF_COMMAND_SECOND, TRUE, (SharedHigh - SharedLow) / 20, 0, 0, FALSE, FALSE);
    }
    // The shared pair is put at index 0, so the check and the result loop below can use index 0
    // even when channel 0 is absent.
    Low[0]  = SharedLow;
    High[0] = SharedHigh;
  } else {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Present & (1u << Channel)) {
        SetVrefOffset (Context, (Channel == 0) ? VREF_COMMAND : VREF_COMMAND_SECOND, TRUE, (High[Channel] - Low[Channel]) / 20, 0, 0, FALSE,
                       FALSE);
      }
    }
  }
  RunJedecInit (Context);

  // Low plus High is the full width of the window. It does not change with the centring, so it can
  // be judged from the margins taken before the move.
  UINT32  Threshold = GetMarginLimit (Context, MARGIN_WRITE_VREF, 0) / 2;
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!(Present & (1u << Channel))) {
      continue;
    }
    UINT8  Index = Split ? Channel : 0;
    if (((UINT32)(Low[Index] + High[Index]) < Threshold) && StopOnFailure (Context)) {
      DisableCommandPatternMode (Context);
      return MEM_STATUS_COMMAND_TRAINING_ERROR;
    }
    // Without split Vrefs both channels share one pair, so a single check is enough.
    if (!Split) {
      break;
    }
  }

  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (!(Outputs->TrainRankMask & (1u << Rank))) {
      continue;
    }
    for (UINT8 Channel = 0; Channel < (Split ? MEM_CHANNELS : 1); Channel++) {
      // The stored margins are corrected by calculation, not measured again: 200 and 260 become
      // 230 and 230. Without split Vrefs the pair is written for channel 0 alone.
      INT32  Shift = (High[Channel] - Low[Channel]) / 2;
      SetMarginResult (&Outputs->MarginResults, COMMAND_VREF_SLOT, Rank, Channel, 0, 0, (UINT32)(Low[Channel] + Shift));
      SetMarginResult (&Outputs->MarginResults, COMMAND_VREF_SLOT, Rank, Channel, 0, 1, (UINT32)(High[Channel] - Shift));
    }
  }
  DisableCommandPatternMode (Context);
  return Status;
}

// The command re-centring that closes both command optimisations.
STATIC UINT32
RecenterAfterCommandOptimisation (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  // Timing is centred before the Vref, because the Vref margins are measured at the timing in
  // force. A timing error skips the Vref step.
  UINT32  Status = CenterCommandTiming (Context, 0x3, 10, 1, 1);
  return (Status != MEM_STATUS_SUCCESS) ? Status : RecenterCommandTimingVref (Context);
}

// Picks the command slew by first cutting the range down to values the compensation can reach,
// then letting the optimiser weigh command Vref and timing margins, and finally re-centring timing
// and Vref for the new slew.
UINT32
OptimizeCommandSlew (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS          *Outputs = &Context->Outputs;
  MEMORY_INIT_REGISTER_CACHE   *Cache   = Context->RegisterCache;
  STATIC CONST OPT_SETTING     Settings[1] = { OPT_CMD_SLEW };
  STATIC CONST MARGIN_PARAM    Margins[2]  = { MARGIN_COMMAND_VREF, MARGIN_COMMAND_TIMING };
  UINT8                        Weights[3]  = { 1, 2, 0 };
  INT32                        Low         = GetSweepRange (Context, OPT_CMD_SLEW, 0);
  INT32                        HighEnd     = GetSweepRange (Context, OPT_CMD_SLEW, 1);
  OPT_RESULT                   Result;

  if (IsLpddr3 (Context)) {
    // On LPDDR3 the range follows the current target instead of the table. g is doubled when bit 9
    // is clear, and adding 35 before dividing by 70 rounds to nearest. With g = 4 and ClockValue
    // 1000 the limit is min(5, 14), so the range is 4..10.
    UINT32  g = (Cache->CompTargetImage1 >> 5) & 0xF;
    g = (Cache->CompTargetImage1 & BIT9) ? g : 2 * g;
    Low     = (INT32)MIN (g + 1, ((UINT32)Outputs->ClockValue + 35) / 70) - 1;
    HighEnd = (INT32)g + 6;
  }
  // A slew whose comp code saturates high cannot be compensated: start above those.
  while ((Low < HighEnd) && (SetCompTarget (Context, 6, (INT8)GetSlewCode (Context, (UINT8)Low), 0, FALSE) > 61)) {
    Low++;
  }
  INT32  High = Low;
  // The high end rises from Low until a slew's code drops to 2 or less, or until HighEnd. Both
  // loops test the bound first, so no probe is made beyond it.
  while ((High < HighEnd) && (SetCompTarget (Context, 6, (INT8)GetSlewCode (Context, (UINT8)High), 0, FALSE) > 2)) {
    High++;
  }
  // The probes above went through the comp target, so the cached image is written back and a
  // compensation update forced before the optimiser starts from it.
  McWrite32 (Context, COMP_TARGET_1, Cache->CompTargetImage1);
  ForceCompUpdate (Context);

  INT8  Lows[2]  = { (INT8)Low, 0 };
  INT8  Highs[2] = { (INT8)High, 0 };
  OptimizeSettings (Context, &Result, 0x3, 0x0F, Settings, 1, 2, Margins, 2, Weights, NULL, Lows, Highs, 14, 0, 0, 0);
  return RecenterAfterCommandOptimisation (Context);
}

// The same scheme for the drive strength, optimised together with OPT_CMD_MODE, whose range is
// taken as it stands.
UINT32
OptimizeCommandDrive (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_REGISTER_CACHE   *Cache = Context->RegisterCache;
  STATIC CONST OPT_SETTING     Settings[2] = { OPT_CMD_DRIVE, OPT_CMD_MODE };
  STATIC CONST MARGIN_PARAM    Margins[2]  = { MARGIN_COMMAND_VREF, MARGIN_COMMAND_TIMING };
  UINT8                        Weights[3]  = { 1, 2, 0 };
  INT32                        TableLow    = GetSweepRange (Context, OPT_CMD_DRIVE, 0);
  INT32                        TableHigh   = GetSweepRange (Context, OPT_CMD_DRIVE, 1);
  // The search begins one value outside the table on both sides, so a usable drive just beyond it
  // can still be chosen. A table of 0..10 is probed from -1 upwards and from 11 downwards.
  INT32                        Low         = TableLow - 1;
  INT32                        High        = TableHigh + 1;
  OPT_RESULT                   Result;

  // Drive values whose comp code stays inside the compensable range 3..60.
  for (; Low <= TableHigh + 1; Low++) {
    UINT8  Code = SetCompTarget (Context, 2, (INT8)Low, 0, FALSE);
    if ((Code >= 3) && (Code <= 60)) {
      break;
    }
  }
  // Both walks stop at the first usable value, so only the ends of the range are checked; values
  // between them are taken to be usable as well.
  for (; High >= Low; High--) {
    UINT8  Code = SetCompTarget (Context, 2, (INT8)High, 0, FALSE);
    if ((Code >= 3) && (Code <= 60)) {
      break;
    }
  }
  // The drive probes went through the comp target too, so its cached image is restored before the
  // optimiser runs.
  McWrite32 (Context, COMP_TARGET_0, Cache->CompTargetImage0);

  INT8  Lows[2]  = { (INT8)Low, GetSweepRange (Context, OPT_CMD_MODE, 0) };
  INT8  Highs[2] = { (INT8)High, GetSweepRange (Context, OPT_CMD_MODE, 1) };
  OptimizeSettings (Context, &Result, 0x3, 0x0F, Settings, 2, 0, Margins, 2, Weights, NULL, Lows, Highs, 12, 0, 0, 0);
  return RecenterAfterCommandOptimisation (Context);
}
