/** @file  The data-eye centring steps: read timing from the DRAM's MPR pattern, early read and write
           Vref sweeps, one-dimensional read/write timing and Vref centring, the two-dimensional
           timing-versus-Vref re-centring, per-bit deskew, and the final per-rank margins of the
           memory report. **/
#include "MemoryTrainingInternal.h"

// These are channel 0 addresses. TURNAROUND_RD_RD, MPR_READ_MODE, ERROR_CHECKING and
// PAGE_CLOSE_REGISTER repeat every 0x400 bytes per channel, MPR_PATTERN every 8 bytes, and
// MPR_PATTERN_CONTROL and ENGINE_CONTROL are used without a channel stride.
#define TURNAROUND_RD_RD       0x400C
#define MPR_READ_MODE          0x4194
#define MPR_PATTERN            0x4980
#define MPR_PATTERN_CONTROL    0x4C28
#define ENGINE_CONTROL         0x4800
#define ERROR_CHECKING         0x4330
#define ERROR_CHECKING_STOP    0xFFFF3001u
#define ERROR_CHECKING_RUN     0xFFFF0001u
#define DDR4_MPR_PATTERN_HIGH  0x76543210u
#define DDR4_MPR_PATTERN_LOW   0x76543240u
// The sweep is relative to a strobe delay of 32, so -31 to 31 covers absolute delays 1 to 63.
#define MPR_SWEEP_LOW          (-31)
#define MPR_SWEEP_HIGH         31
// Marks "no passing run". It must stay outside MPR_SWEEP_LOW..MPR_SWEEP_HIGH, or a real offset
// would be mistaken for the marker.
#define MPR_NO_RUN             (-33)
#define READ_VREF_LIMIT        31
#define DRAM_VREF_LIMIT        36
#define HALF_WIDTH_DEFAULT     12
#define TRAINING_OPTION_FRACTIONAL  BIT11
#define CONFIG_FLAG_KEEP_PAGE_CLOSE BIT11
#define PAGE_CLOSE_REGISTER    0x401C

STATIC INT32
Distance (
  IN INT32  A,
  IN INT32  B
  )
{
  return (A > B) ? A - B : B - A;
}

// Zeroes only the software record of the channel's offsets and writes no register. Callers use it
// when the trained delays themselves have changed or a new set of ranks is about to be tested, so
// that later offsets do not build on stale values.
STATIC VOID
ClearOffsetShadow (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel
  )
{
  SetMem (Context->Outputs.Channels[Channel].DataOffsetShadow, sizeof (Context->Outputs.Channels[Channel].DataOffsetShadow), 0);
}

STATIC UINT32
ReadTurnaround (
  IN UINT32  Image
  )
{
  // Bits 0-5 and 8-13 (the same-rank read-read fields) each + 8, modulo 64.
  UINT32  Low  = ((Image & 0x3F) + 8) & 0x3F;
  // Each field is masked after the addition, so a carry cannot spill into its neighbour. For
  // example, 0x0A0C has fields 0x0C and 0x0A, which become 0x14 and 0x12, giving 0x1214; the bits
  // outside both fields pass through unchanged.
  UINT32  High = (((Image >> 8) & 0x3F) + 8) & 0x3F;
  return (Image & ~0x3F3Fu) | Low | (High << 8);
}

// Writes the widened value to the controller but leaves the register cache alone. The cache
// therefore still holds the normal setting for RestoreReadTurnarounds, and calling this twice does
// not add 8 twice. Each use must be paired with the restore, or later steps run with the wider
// read spacing.
VOID
WidenReadTurnarounds (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (&Context->Outputs, Channel)) {
      McWrite32 (Context, TURNAROUND_RD_RD + 0x400u * Channel, ReadTurnaround (Context->RegisterCache->Channels[Channel].TurnaroundRdRd));
    }
  }
}

// Undoes WidenReadTurnarounds from the cached image rather than from a value saved at the time, so
// any change to TurnaroundRdRd in the cache between the two calls is what ends up in the register.
VOID
RestoreReadTurnarounds (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (&Context->Outputs, Channel)) {
      McWrite32 (Context, TURNAROUND_RD_RD + 0x400u * Channel, Context->RegisterCache->Channels[Channel].TurnaroundRdRd);
    }
  }
}

//
// Vref sweeps.
//

UINT32
TrainEarlyReadVref (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              Mobile   = (Context->Inputs.MobileCpu != 0);
  // A nonzero TimingProfile asks for single-step resolution, which over the non-mobile range costs
  // four times as many sweep steps as the default of 4.
  INT32                Step     = (Context->Inputs.Config.TimingProfile != 0) ? 1 : 4;

  return SweepVrefCenterTiming (Context, Outputs->TrainChannelMask, Outputs->TrainRankMask, MARGIN_READ_TIMING, MARGIN_READ_VREF,
                                Mobile ? -12 : -32, Mobile ? 12 : 24, Step, 0, 1, 0);
}

UINT32
TrainReadVref (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  // The wide, asymmetric range of -32 to 24 applies to DDR4 on a non-mobile processor; the other
  // combinations use -12 to 12. TrainEarlyReadVref chooses its range from the processor type
  // alone, so the two steps can cover different ranges on the same machine.
  BOOLEAN              Wide     = (Outputs->DdrType == MEM_DDR4) && (Context->Inputs.MobileCpu == 0);
  // The wide range gets the coarser step: 56 units in steps of 8 is 7 intervals, and the narrow 24
  // units in steps of 4 is 6, so both sweeps take a similar time. A nonzero TimingProfile
  // overrides either choice with 1.
  INT32                Step     = Wide ? 8 : 4;

  if (Context->Inputs.Config.TimingProfile != 0) {
    Step = 1;
  }
  return SweepVrefCenterTiming (Context, Outputs->TrainChannelMask, Outputs->TrainRankMask, MARGIN_READ_TIMING, MARGIN_READ_VREF,
                                Wide ? -32 : -12, Wide ? 24 : 12, Step, 0, 0, 0);
}

// Sweeps write Vref one DIMM slot at a time, on all trained channels together, with the read
// turnarounds widened for the whole loop. The loop has no early return, so the turnarounds are
// restored on every path. If each slot is skipped, the result is MEM_STATUS_SUCCESS.
UINT32
SweepWriteVrefPerDimm (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              Ddr4     = (Outputs->DdrType == MEM_DDR4);
  BOOLEAN              Fine     = (Context->Inputs.Config.TimingProfile != 0);
  UINT32               Status   = MEM_STATUS_SUCCESS;

  WidenReadTurnarounds (Context);
  for (UINT8 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
    // Each slot owns two neighbouring rank bits: slot 0 gives mask 0x3 and slot 1 gives 0xC, cut
    // down to the ranks being trained.
    UINT8    Ranks   = (UINT8)(Outputs->TrainRankMask & (3u << (2 * Dimm)));
    BOOLEAN  Present = FALSE;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      // One populated channel is enough to sweep the slot. A slot that is empty on both channels
      // is skipped, since there would be no rank to measure.
      Present = Present || (IsChannelPresent (Outputs, Channel) && (Outputs->Channels[Channel].RankPresentMask & Ranks));
    }
    if (!Present) {
      continue;
    }
    // The DDR4 range is half as wide as the other one and so are its steps, so both cases cover
    // the same number of intervals: 24/3 and 48/6 are 8 in the coarse mode, 24/1 and 48/2 are 24
    // in the fine mode.
    if (Ddr4) {
      Status = SweepVrefCenterTiming (Context, Outputs->TrainChannelMask, Ranks, MARGIN_WRITE_TIMING, MARGIN_WRITE_VREF, -12, 12,
                                      Fine ? 1 : 3, 0, 0, 0);
    } else {
      Status = SweepVrefCenterTiming (Context, Outputs->TrainChannelMask, Ranks, MARGIN_WRITE_TIMING, MARGIN_WRITE_VREF, -24, 24,
                                      Fine ? 2 : 6, 0, 0, 0);
    }
  }
  RestoreReadTurnarounds (Context);
  return Status;
}

UINT32
TrainEarlyWriteVref (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  return SweepWriteVrefPerDimm (Context);
}

//
// One-dimensional centring.
//

UINT32
CenterReadTiming (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT32  Status = CenterParameter1D (Context, Context->Outputs.TrainChannelMask, MARGIN_READ_TIMING, TRUE, 10, 0, FALSE);
  // The I/O reset follows the centring so that the interface starts clean with the new read
  // delays. Its own status is dropped; the caller sees the result of the centring.
  ResetDdrIo (Context);
  return Status;
}

UINT32
CenterWriteTiming (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  WidenReadTurnarounds (Context);
  UINT32  Status = CenterParameter1D (Context, Context->Outputs.TrainChannelMask, MARGIN_WRITE_TIMING, TRUE, 10, 0, FALSE);
  RestoreReadTurnarounds (Context);
  return Status;
}

// Centres write Vref for DDR4 and LPDDR3; other types are refused before any register is touched.
// DDR4 is finished after the one-dimensional centring. LPDDR3 shares one Vref across the channel,
// so the per-byte windows are then merged into a single extra move.
UINT32
CenterWriteVref (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT8                Slot     = GetMarginResultSlot (MARGIN_WRITE_VREF);

  if ((Outputs->DdrType != MEM_DDR4) && (Outputs->DdrType != MEM_LPDDR3)) {
    return MEM_STATUS_UNSUPPORTED;
  }
  WidenReadTurnarounds (Context);
  UINT32  Status = CenterParameter1D (Context, Outputs->TrainChannelMask, MARGIN_WRITE_VREF, FALSE, 10, 0, FALSE);
  RestoreReadTurnarounds (Context);
  if (Outputs->DdrType != MEM_LPDDR3) {
    return Status;
  }

  // One processor Vref per channel: move it to the middle of the windows the centring saw.
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out    = &Outputs->Channels[Channel];
    BOOLEAN                Above   = FALSE;
    BOOLEAN                Below   = FALSE;
    // The minimums start at the largest value so that the first lane replaces them, and the
    // maximums at 0 for the same reason. The minimums cover every present rank and byte, while the
    // maximums take in just the lanes flagged in WriteVrefWindowSide.
    UINT32                 MinLow  = 0xFFFFFFFF, MinHigh = 0xFFFFFFFF;
    UINT32                 MaxLow  = 0, MaxHigh = 0;
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(Out->RankPresentMask & (1u << Rank))) {
        continue;
      }
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        UINT32  Low  = GetMarginResult (&Outputs->MarginResults, Slot, Rank, Channel, Byte, 0);
        UINT32  High = GetMarginResult (&Outputs->MarginResults, Slot, Rank, Channel, Byte, 1);
        MinLow  = (Low < MinLow) ? Low : MinLow;
        MinHigh = (High < MinHigh) ? High : MinHigh;
        if (Outputs->WriteVrefWindowSide[Rank][Channel][Byte][0]) {
          Above  = TRUE;
          MaxLow = (Low > MaxLow) ? Low : MaxLow;
        }
        if (Outputs->WriteVrefWindowSide[Rank][Channel][Byte][1]) {
          Below   = TRUE;
          MaxHigh = (High > MaxHigh) ? High : MaxHigh;
        }
      }
    }
    // No present rank supplied a margin, so there is no window to centre on and the channel keeps
    // its Vref.
    if (MinLow == 0xFFFFFFFF) {
      continue;
    }
    INT32  L = (INT32)(Above ? MaxLow : MinLow);
    INT32  H = (INT32)(Below ? MaxHigh : MinHigh);
    // Margins are distances from the current Vref in tenths of a step. Normally the window runs
    // from -L to +H, so L = 80 and H = 120 give G = 20, a move of 2 steps. With Above set the low
    // edge counts as +L: 40 and 160 give 100, or 10 steps up. With Below set the high edge counts
    // as -H, so 160 and 40 give 10 steps down. Above wins when both are set.
    INT32  G = Above ? (H + L) / 2 : Below ? -((H + L) / 2) : (H - L) / 2;
    SetVrefOffset (Context, Channel, TRUE, G / 10, 0, 0, FALSE, FALSE);
  }
  return Status;
}

//
// Read timing from the MPR pattern.
//

STATIC VOID
SetMprMode (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN BOOLEAN              Enable
  )
{
  // Switches one rank in or out of its multi-purpose register (MPR) mode, first in the DRAM and
  // then in the controller. Rank 3, for example, is found in Dimms[1], entry 1. The stored MR3
  // image is not modified, so disabling on DDR4 simply writes it back.
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  RANK_MODE_REGISTERS  *Mr      = &Outputs->Channels[Channel].Dimms[Rank / 2].RankModeRegisters[Rank & 1];

  if (Outputs->DdrType == MEM_DDR4) {
    // Bit 2 of MR3 is the MPR enable. DDR4 keeps the other MR3 settings from the stored image,
    // while DDR3 writes the whole register as just that bit or zero. Other memory types get no
    // mode register write here and only have bit 31 of the controller register changed.
    ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), 3, (UINT16)(Enable ? (Mr->Mr[3] | BIT2) : Mr->Mr[3]));
  } else if (Outputs->DdrType == MEM_DDR3) {
    ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), 3, (UINT16)(Enable ? BIT2 : 0));
  }
  UINT32  Mode = McRead32 (Context, MPR_READ_MODE + 0x400u * Channel);
  McWrite32 (Context, MPR_READ_MODE + 0x400u * Channel, Enable ? (Mode | BIT31) : (Mode & ~BIT31));
}

// Finds the read strobe position for each rank and byte by sweeping all offsets while the DRAM
// returns its MPR pattern, then takes the middle of the longest passing run. It works on one rank
// at a time, on all channels in parallel. The results go straight into the strobe records and are
// pushed to the hardware at the end, once every lane has found a window.
UINT32
CenterReadTimingMpr (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS         *Outputs = &Context->Outputs;
  MEMORY_INIT_REGISTER_CACHE  *Cache   = Context->RegisterCache;
  BOOLEAN                     Ddr4     = (Outputs->DdrType == MEM_DDR4);
  BOOLEAN                     Lpddr3   = (Outputs->DdrType == MEM_LPDDR3);
  UINT8                       Slot     = GetMarginResultSlot (MARGIN_READ_TIMING);
  // Filled and read back only for DDR4 on present channels, since only that case replaces the
  // controller's expected pattern.
  UINT64                      SavedPattern[MEM_CHANNELS] = { 0, 0 };
  BOOLEAN                     Failed   = FALSE;
  UINT32                      Status;

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (Outputs->Channels[Channel].RankPresentMask & (1u << Rank)) {
        for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          // Both strobes start from 32 so that a swept offset plus 32 is the absolute delay
          // recorded later. Another starting value here would make the stored centres wrong.
          SetRxRankDelaysAndUpdate (Context, Channel, Rank, Byte, RX_FIELD_BOTH_STROBES, 32);
        }
      }
    }
    ClearOffsetShadow (Context, Channel);
    if (Ddr4) {
      SavedPattern[Channel] = McRead64 (Context, MPR_PATTERN + 8u * Channel);
      McWrite64 (Context, MPR_PATTERN + 8u * Channel, (UINT64)DDR4_MPR_PATTERN_HIGH << 32 | DDR4_MPR_PATTERN_LOW);
    }
  }
  if (Ddr4) {
    McWrite32 (Context, MPR_PATTERN_CONTROL, McRead32 (Context, MPR_PATTERN_CONTROL) | BIT6);
  }
  SetupReadOnlyTest (Context, Outputs->TrainChannelMask);
  McWrite32 (Context, 0x49A0, 0);
  McWrite32 (Context, 0x49A4, 0);

  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (!(Outputs->TrainRankMask & (1u << Rank))) {
      continue;
    }
    // Bit N is set when channel N has this rank selected for the test. The later loops use it to
    // leave out channels that have nothing to read.
    UINT8  Have = 0;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!IsChannelPresent (Outputs, Channel)) {
        continue;
      }
      Have |= (UINT8)SelectTestRanks (Context, Channel, (UINT8)(1u << Rank));
      if (Outputs->Channels[Channel].RankPresentMask & (1u << Rank)) {
        SetMprMode (Context, Channel, Rank, TRUE);
      }
    }
    if (Have == 0) {
      continue;
    }

    // These arrays are not initialised here. The first offset of the sweep sets every lane that is
    // used, so the loop must begin at MPR_SWEEP_LOW.
    INT32  RunStart[MEM_CHANNELS][MEM_BYTE_LANES];
    INT32  BestLow[MEM_CHANNELS][MEM_BYTE_LANES];
    INT32  BestHigh[MEM_CHANNELS][MEM_BYTE_LANES];
    for (INT32 Offset = MPR_SWEEP_LOW; Offset <= MPR_SWEEP_HIGH; Offset++) {
      SetMarginOffset (Context, MARGIN_READ_TIMING, Offset, 0, TRUE, 0, Rank, MARGIN_BYTE_FROM_ZERO, FALSE, FALSE, RANK_UPDATE_GIVEN);
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!(Have & (1u << Channel))) {
          continue;
        }
        for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          // Clears bits 7 and 8 and sets bits 5 and 6 for the duration of one read. The cached
          // image stays untouched, which is what lets the end of the iteration put the normal
          // value back.
          McWrite32 (Context, GetDataControl2Address (Channel, Byte), (Cache->Channels[Channel].DataControl2Image[Byte] & ~0x180u) | 0x60);
        }
        UINT32  Dc0 = Cache->Channels[Channel].DataControl0Image;
        // The sensing bit differs by memory type: bit 30 for LPDDR3, bit 24 otherwise. Bit 0 is
        // set and bit 29 cleared in both cases, and again the cache keeps the normal value.
        McWrite32 (Context, GetDataControl0Address (Channel, MEM_BYTE_LANES), ((Dc0 | (Lpddr3 ? BIT30 : BIT24) | BIT0) & ~BIT29));
      }
      // The order matters: the changed control values must be in place before the reset, and the
      // engine is started with a second reset and two delays before it is stopped with the value
      // 2. Only then is the feedback read, so that it belongs to this offset and not to the
      // previous one.
      ResetDdrIo (Context);
      McWrite32 (Context, ENGINE_CONTROL, 1);
      McDelay (Context, 2);
      ResetDdrIo (Context);
      McDelay (Context, 2);
      McWrite32 (Context, ENGINE_CONTROL, 2);
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!(Have & (1u << Channel))) {
          continue;
        }
        for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          // A lane passes only if the low nine feedback bits are exactly 1; zero or any further
          // bit set counts as a failure.
          BOOLEAN  Pass = (McRead32 (Context, GetDataTrainFeedbackAddress (Channel, Byte)) & 0x1FF) == 1;
          if (Offset == MPR_SWEEP_LOW) {
            // The first offset seeds the lane's state. A pass opens a run at -31 that is also the
            // best run so far, and a failure leaves all three values at the marker.
            RunStart[Channel][Byte] = Pass ? MPR_SWEEP_LOW : MPR_NO_RUN;
            BestLow[Channel][Byte]  = BestHigh[Channel][Byte] = Pass ? MPR_SWEEP_LOW : MPR_NO_RUN;
            continue;
          }
          if (Pass) {
            if (RunStart[Channel][Byte] == MPR_NO_RUN) {
              RunStart[Channel][Byte] = Offset;
            }
            // The longest run of passing offsets; a tie keeps the earlier run.
            if ((BestLow[Channel][Byte] == MPR_NO_RUN) || (Offset - RunStart[Channel][Byte] > BestHigh[Channel][Byte] - BestLow[Channel][Byte])) {
              // The separate test for MPR_NO_RUN is needed because a first run of one offset has
              // length 0, which is not greater than the 0 of the empty best run. Runs are compared
              // by High - Low, and the best run grows along with the current one while that is the
              // longest.
              BestLow[Channel][Byte]  = RunStart[Channel][Byte];
              BestHigh[Channel][Byte] = Offset;
            }
          } else {
            // A failure ends the current run but leaves the best one alone, so a gap in the eye
            // splits it into separate candidates.
            RunStart[Channel][Byte] = MPR_NO_RUN;
          }
        }
      }
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!(Have & (1u << Channel))) {
          continue;
        }
        for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          // The normal control values go back after each offset, followed by a reset, so that the
          // next SetMarginOffset and the code after the sweep meet the interface in its usual
          // state.
          McWrite32 (Context, GetDataControl2Address (Channel, Byte), Cache->Channels[Channel].DataControl2Image[Byte]);
        }
        McWrite32 (Context, GetDataControl0Address (Channel, MEM_BYTE_LANES), Cache->Channels[Channel].DataControl0Image);
      }
      ResetDdrIo (Context);
    }

    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Have & (1u << Channel))) {
        continue;
      }
      CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
      // The rank must leave MPR mode before the next rank is tested and before normal data
      // traffic, because in that mode reads return the pattern instead of memory contents.
      SetMprMode (Context, Channel, Rank, FALSE);
      ClearOffsetShadow (Context, Channel);
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        INT32  Low    = BestLow[Channel][Byte];
        INT32  High   = BestHigh[Channel][Byte];
        // Takes the middle, rounded towards the low edge. If offsets -10 to 5 and 8 to 12 pass,
        // the first run wins with length 15 against 4. The centre is -10 + 7 = -3, the strobe is
        // stored as 29, and the margins are 70 and 80 tenths.
        INT32  Centre = Low + (High - Low) / 2;
        if (High == Low) {
          // One passing offset (or none) is no window, and no margin: a sweep over Vref must not
          // take the distance to the empty run's marker for a wide eye.
          Centre = Low = High = 0;
          // Only remembered here. The remaining lanes and ranks still run, and the function
          // returns the error after the pattern registers have been put back.
          Failed = TRUE;
        }
        Out->ReadStrobeP[Rank][Byte] = Out->ReadStrobeN[Rank][Byte] = (UINT8)(Centre + 32);
        SetMarginResult (&Outputs->MarginResults, Slot, Rank, Channel, Byte, 0, (UINT32)(Distance (Low, Centre) * 10));
        SetMarginResult (&Outputs->MarginResults, Slot, Rank, Channel, Byte, 1, (UINT32)(Distance (High, Centre) * 10));
      }
    }
  }
  SetMarginOffset (Context, MARGIN_READ_TIMING, 0, 0, TRUE, 0, 0, MARGIN_BYTE_FROM_ZERO, FALSE, FALSE, RANK_UPDATE_GIVEN);

  if (Ddr4) {
    // The pattern control bit is switched off before the saved patterns return, the reverse of the
    // setup order, so the temporary pattern stays in place as long as the bit is set.
    McWrite32 (Context, MPR_PATTERN_CONTROL, McRead32 (Context, MPR_PATTERN_CONTROL) & ~BIT6);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (IsChannelPresent (Outputs, Channel)) {
        McWrite64 (Context, MPR_PATTERN + 8u * Channel, SavedPattern[Channel]);
      }
    }
  }
  // Checked after the clean-up, so a failure leaves neither the DDR4 pattern nor the control bit
  // changed. The strobe records already hold the new values at this point, with 32 for the lanes
  // that failed, but the update below is not run.
  if (Failed) {
    return MEM_STATUS_EARLY_COMMAND_ERROR;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    // The strobe records were written directly, without an update call, so the delays are pushed
    // here with no field to change. Putting the channel and rank tests in the loop conditions
    // makes an absent channel or rank end its loop at once.
    for (UINT8 Rank = 0; IsChannelPresent (Outputs, Channel) && (Rank < MEM_RANKS); Rank++) {
      for (UINT8 Byte = 0; (Outputs->Channels[Channel].RankPresentMask & (1u << Rank)) && (Byte < TrainingByteLanes (Context)); Byte++) {
        SetRxRankDelaysAndUpdate (Context, Channel, Rank, Byte, RANK_FIELD_NONE, 0);
      }
    }
  }
  SetMarginOffset (Context, MARGIN_READ_TIMING, 0, 0, TRUE, 0, 0, MARGIN_BYTE_FROM_ZERO, FALSE, FALSE, RANK_UPDATE_GIVEN);
  Status = ResetDdrIo (Context);
  return Status;
}

UINT32
TrainReadTimingMpr (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  return CenterReadTimingMpr (Context);
}

//
// Two-dimensional re-centring.
//

// Read Vref from up to three read-timing points: the centre, then 8/12 of the half eye either side.
STATIC CONST INT8  mReadTimingFactors[3] = { 0, -8, 8 };
// Write Vref per channel (DDR3/LPDDR3) from three write-timing points.
STATIC CONST INT8  mWriteTimingFactorsChannel[3] = { -4, 4, 0 };
// DRAM VrefDQ per device (DDR4) from three write-timing points.
STATIC CONST INT8  mWriteTimingFactorsDevice[3] = { 0, -8, 8 };

// Turns two margins in tenths of a step into half the eye in whole steps: their sum divided by 10
// is the full width, and by 20 half of it. Margins of 90 and 110 give 10, while 150 and 150 would
// give 15 and are held to 12.
STATIC UINT32
HalfWidth (
  IN UINT32  Low,
  IN UINT32  High
  )
{
  // No earlier margins (0) or an eye wider than the points need: 12.
  UINT32  Half = (Low + High) / 20;
  return ((Half == 0) || (Half > HALF_WIDTH_DEFAULT)) ? HALF_WIDTH_DEFAULT : Half;
}

// Moves read Vref to the middle of its window, measured at one or three read-timing points. With
// PerRank it makes a pass for each trained rank; otherwise one pass covers all ranks together. The
// byte-wide move comes first, and the per-bit correction, which needs both PerRank and PerBit,
// then starts from the margins around the new byte centre.
UINT32
CenterReadTimingVref (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN MARGIN_RESULTS       *Results,
  IN UINT8                ChannelMask,
  IN UINT8                PerRank,
  IN UINT8                PerBit,
  IN UINT8                LoopExponent,
  IN UINT8                ThreePoint
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs  = &Context->Outputs;
  UINT8                Points    = ThreePoint ? 3 : 1;
  // The number of points is also the divisor that turns a sum over the points into an average.
  INT32                W         = Points;
  UINT8                TimeSlot  = GetMarginResultSlot (MARGIN_READ_TIMING);
  UINT8                VrefSlot  = GetMarginResultSlot (MARGIN_READ_VREF);
  UINT32               Half[MEM_CHANNELS][MEM_BYTE_LANES];
  UINT32               Kept[3][MEM_CHANNELS][MEM_BYTE_LANES][2];
  INT32                Sum[MEM_CHANNELS][MEM_BYTE_LANES];

  SetupDataTest (Context, ChannelMask, LoopExponent, 2);
  for (UINT8 Pass = 0; Pass < (PerRank ? MEM_RANKS : 1); Pass++) {
    UINT8  RankMask = PerRank ? (UINT8)(1u << Pass) : 0x0F;
    UINT8  Rank     = PerRank ? Pass : 0;
    if (PerRank && !(Outputs->TrainRankMask & RankMask)) {
      continue;
    }
    if (PerBit) {
      // Each hexadecimal digit is one bit's Vref level, and 8 is the middle of 0 to 15. Starting
      // the bits at the same level keeps old per-bit corrections out of the byte-wide measurement.
      SetMarginOffset (Context, MARGIN_READ_BIT_VREF, (INT32)0x88888888u, 0, TRUE, 0, Rank, MARGIN_ALL_BYTES, TRUE, FALSE, RANK_UPDATE_GIVEN);
    }
    UINT8  Have = 0;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if ((ChannelMask & (1u << Channel)) && IsChannelPresent (Outputs, Channel)) {
        UINT8  Got = (UINT8)SelectTestRanks (Context, Channel, RankMask);
        if (Got) {
          ClearOffsetShadow (Context, Channel);
        }
        Have |= Got;
      }
    }
    if (Have == 0) {
      continue;
    }

    GetByteMinMargins (Context, Results, MARGIN_READ_TIMING, 0, 0x0F);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
        // The timing half-width sets how far out the side points lie. With a single point the
        // factor is 0, so the placeholder 1 has no effect on the offset.
        Half[Channel][Byte] = ThreePoint ? HalfWidth (GetMarginResult (Results, TimeSlot, 0, Channel, Byte, 0),
                                                      GetMarginResult (Results, TimeSlot, 0, Channel, Byte, 1))
                                         : 1;
        Sum[Channel][Byte] = 0;
      }
    }
    GetByteMinMargins (Context, Results, MARGIN_READ_VREF, 0, 0x0F);

    for (UINT8 G = 0; G < Points; G++) {
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        for (UINT8 Byte = 0; (Have & (1u << Channel)) && (Byte < TrainingByteLanes (Context)); Byte++) {
          // Scales the point to the lane's own eye. A half-width of 12 gives offsets 0, -8 and 8;
          // a half-width of 10 gives 0, -6 and 6, because the division drops the fraction. Each
          // byte gets its own offset, since the eyes differ in width.
          SetMarginOffset (Context, MARGIN_READ_TIMING, mReadTimingFactors[G] * (INT32)Half[Channel][Byte] / 12, 0, FALSE, Channel, Rank, Byte,
                           TRUE, FALSE, RANK_UPDATE_GIVEN);
        }
      }
      SearchByteMargins (Context, Results, Have, 0x0F, 0x0F, MARGIN_READ_VREF, 0, mIdentityLaneMap, TRUE, 63, 0, NULL);
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        for (UINT8 Byte = 0; (Have & (1u << Channel)) && (Byte < TrainingByteLanes (Context)); Byte++) {
          UINT32  Low  = GetMarginResult (Results, VrefSlot, 0, Channel, Byte, 0);
          UINT32  High = GetMarginResult (Results, VrefSlot, 0, Channel, Byte, 1);
          // A positive sum means there is more room above the present Vref than below it. The
          // margins of each point are kept as well, because the next search overwrites them in
          // Results.
          Sum[Channel][Byte]        += (INT32)High - (INT32)Low;
          Kept[G][Channel][Byte][0] = Low;
          Kept[G][Channel][Byte][1] = High;
        }
      }
    }

    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Have & (1u << Channel))) {
        continue;
      }
      CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        // The divisor takes out both the tenths of a step and the number of points, so K is a
        // whole number of margin steps.
        INT32  K = RoundedHalfAway (Sum[Channel][Byte], 10 * W);
        // One unit of ReadVref counts as two margin steps, hence K / 2. The limit of 31 either way
        // keeps the sum within the INT8 that stores it.
        Out->ReadVref[Byte] = (INT8)ClampValue (Out->ReadVref[Byte] + K / 2, -READ_VREF_LIMIT, READ_VREF_LIMIT);
        for (UINT8 G = 0; G < Points; G++) {
          // Re-expresses the margins around the new centre without another measurement: K = 2 adds
          // 20 tenths below and takes 20 off above, leaving the total width as it was. The lower
          // bound of 0 matters because a negative value would turn into a huge unsigned margin.
          Kept[G][Channel][Byte][0] = (UINT32)ClampValue ((INT32)Kept[G][Channel][Byte][0] + 10 * K, 0, 0x7FFFFFFF);
          Kept[G][Channel][Byte][1] = (UINT32)ClampValue ((INT32)Kept[G][Channel][Byte][1] - 10 * K, 0, 0x7FFFFFFF);
        }
        // Point 0 is the one with timing factor 0, so the stored result describes the eye at its
        // timing centre. Reordering mReadTimingFactors would store the margins of a side point
        // instead.
        SetMarginResult (Results, VrefSlot, 0, Channel, Byte, 0, Kept[0][Channel][Byte][0]);
        SetMarginResult (Results, VrefSlot, 0, Channel, Byte, 1, Kept[0][Channel][Byte][1]);
        // ReadVref is kept per byte, not per rank, so each present rank of the channel must be
        // updated, even when this pass measured just one of them.
        for (UINT8 R = 0; R < MEM_RANKS; R++) {
          if (Out->RankPresentMask & (1u << R)) {
            SetRxRankDelaysAndUpdate (Context, Channel, R, Byte, RANK_FIELD_NONE, 0);
          }
        }
      }
      ClearOffsetShadow (Context, Channel);
      UpdateRankDelays (Context, Channel, TRUE, Rank, RANK_UPDATE_GIVEN, MEM_BYTE_LANES, TRUE, FALSE);
    }

    if (PerRank && PerBit) {
      UINT32  Edges[MEM_CHANNELS * MEM_BYTE_LANES][8][2];
      INT32   BitSum[MEM_CHANNELS][MEM_BYTE_LANES][8];

      // The corrections add up over the points, so they must start at zero for every rank.
      SetMem (BitSum, sizeof (BitSum), 0);
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (Have & (1u << Channel)) {
          McWrite32 (Context, ERROR_CHECKING + 0x400u * Channel, ERROR_CHECKING_STOP);
        }
      }
      for (UINT8 G = 0; G < Points; G++) {
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          for (UINT8 Byte = 0; (Have & (1u << Channel)) && (Byte < TrainingByteLanes (Context)); Byte++) {
            SetMarginOffset (Context, MARGIN_READ_TIMING, mReadTimingFactors[G] * (INT32)Half[Channel][Byte] / 12, 0, FALSE, Channel, Rank,
                             Byte, TRUE, FALSE, RANK_UPDATE_GIVEN);
          }
        }
        // Kept[G] holds the byte margins at this same timing point, already shifted to the new
        // centre, and so gives the per-bit search its starting place. That is why the timing
        // offsets above must repeat those of the byte-wide loop.
        MeasurePerBitMarginsAtPoint (Context, Have, Rank, Kept[G], Edges, MARGIN_READ_BIT_VREF);
        for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
          for (UINT8 Byte = 0; (Have & (1u << Channel)) && (Byte < TrainingByteLanes (Context)); Byte++) {
            for (UINT8 Bit = 0; Bit < 8; Bit++) {
              UINT32  *E = Edges[Channel * MEM_BYTE_LANES + Byte][Bit];
              // Two edges placed evenly around level 8 add up to 16 and contribute nothing. Edges
              // at 4 and 14 contribute +2, which moves the bit upwards.
              BitSum[Channel][Byte][Bit] += (INT32)E[0] + (INT32)E[1] - 16;
            }
          }
        }
      }
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (!(Have & (1u << Channel))) {
          continue;
        }
        CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
        for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          UINT32  Word = 0;
          for (UINT8 Bit = 0; Bit < 8; Bit++) {
            // Each bit has three entries, and the middle one, 3 * Bit + 1, is its current level;
            // for bit 2 that is entry 7. The limit of 0 to 15 keeps the value inside the four bits
            // it is packed into, so it cannot disturb its neighbour in Word.
            INT32  Value = ClampValue (Out->ReadBitVref[Rank][Byte][3 * Bit + 1] + RoundedHalfAway (BitSum[Channel][Byte][Bit], W), 0, 15);
            Word |= (UINT32)Value << (4 * Bit);
          }
          SetMarginOffset (Context, MARGIN_READ_BIT_VREF, (INT32)Word, 0, FALSE, Channel, Rank, Byte, TRUE, FALSE, RANK_UPDATE_GIVEN);
        }
        ClearOffsetShadow (Context, Channel);
      }
    }
  }
  // Takes the last test point's timing offset off again. Without this the memory would keep
  // running at a side point of the eye.
  return SetMarginOffset (Context, MARGIN_READ_TIMING, 0, 0, TRUE, 0, 0, MARGIN_BYTE_FROM_ZERO, FALSE, FALSE, RANK_UPDATE_GIVEN);
}

// Runs from fine to shared detail: first a single-point pass per rank with per-bit correction,
// then three-point passes over all ranks together for the byte-wide Vref. DDR4 with two DIMMs on a
// channel gets an additional three-point pass with the smaller loop exponent of 10 before the
// final one at 15. A failing pass ends the sequence.
UINT32
TrainReadTimingVref2D (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              TwoDimms = FALSE;
  UINT32               Status;

  Status = CenterReadTimingVref (Context, &Outputs->MarginResults, Outputs->TrainChannelMask, 1, 1, 15, 0);
  if (Status != MEM_STATUS_SUCCESS) {
    return Status;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    TwoDimms = TwoDimms || (IsChannelPresent (Outputs, Channel) && (Outputs->Channels[Channel].DimmCount == 2));
  }
  if ((Outputs->DdrType == MEM_DDR4) && TwoDimms) {
    Status = CenterReadTimingVref (Context, &Outputs->MarginResults, Outputs->TrainChannelMask, 0, 0, 10, 1);
    if (Status != MEM_STATUS_SUCCESS) {
      return Status;
    }
  }
  return CenterReadTimingVref (Context, &Outputs->MarginResults, Outputs->TrainChannelMask, 0, 0, 15, 1);
}

// Re-centres the DRAM's own VrefDQ for each byte from three write-timing points, treating the
// ranks in RankMask as one group. The new codes are stored for each rank, then a value for the
// whole rank is programmed, and the per-device values follow only if the eye was wide enough on
// that channel.
UINT32
CenterWriteTimingVref (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN MARGIN_RESULTS       *Results,
  IN UINT8                ChannelMask,
  IN UINT8                RankMask
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs  = &Context->Outputs;
  UINT8                TimeSlot  = GetMarginResultSlot (MARGIN_WRITE_TIMING);
  UINT8                VrefSlot  = GetMarginResultSlot (MARGIN_WRITE_VREF);
  UINT8                MinWidth  = GetMinimumEyeWidth (Context, FALSE);
  UINT8                First     = 0;
  UINT8                Have      = 0;
  BOOLEAN              Narrow[MEM_CHANNELS] = { FALSE, FALSE };
  UINT32               Half[MEM_CHANNELS][MEM_BYTE_LANES];
  UINT32               Kept[3][MEM_CHANNELS][MEM_BYTE_LANES][2];
  INT32                Sum[MEM_CHANNELS][MEM_BYTE_LANES];

  if (MinWidth == 0) {
    Outputs->CentringDoneFlag = 1;
  }
  // The empty mask must be rejected before the search for the lowest rank, because that loop ends
  // only when it meets a set bit. For mask 0xC, First becomes 2.
  RankMask &= Outputs->TrainRankMask;
  if (RankMask == 0) {
    return MEM_STATUS_SUCCESS;
  }
  while (!(RankMask & (1u << First))) {
    First++;
  }
  SetupDataTest (Context, ChannelMask, 15, 2);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if ((ChannelMask & (1u << Channel)) && IsChannelPresent (Outputs, Channel)) {
      Have |= (UINT8)SelectTestRanks (Context, Channel, RankMask);
      ClearOffsetShadow (Context, Channel);
    }
  }
  if (Have == 0) {
    return MEM_STATUS_SUCCESS;
  }
  GetByteMinMargins (Context, Results, MARGIN_WRITE_TIMING, First, RankMask);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
      // The group's combined margins are read at the index of its lowest rank, First, here and for
      // Vref below, so that the ranks in the mask share one set of test points.
      Half[Channel][Byte] = HalfWidth (GetMarginResult (Results, TimeSlot, First, Channel, Byte, 0),
                                       GetMarginResult (Results, TimeSlot, First, Channel, Byte, 1));
      Sum[Channel][Byte]  = 0;
    }
  }
  GetByteMinMargins (Context, Results, MARGIN_WRITE_VREF, First, RankMask);

  for (UINT8 G = 0; G < 3; G++) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (UINT8 Byte = 0; (Have & (1u << Channel)) && (Byte < TrainingByteLanes (Context)); Byte++) {
        SetMarginOffset (Context, MARGIN_WRITE_TIMING, mWriteTimingFactorsDevice[G] * (INT32)Half[Channel][Byte] / 12, 0, FALSE, Channel,
                         First, Byte, TRUE, FALSE, RANK_UPDATE_GIVEN);
      }
    }
    SearchByteMargins (Context, Results, Have, RankMask, RankMask, MARGIN_WRITE_VREF, 0, mIdentityLaneMap, TRUE, DRAM_VREF_LIMIT, 0, NULL);
    // The search leaves margins for the separate ranks, so they are reduced to the group's minimum
    // again after every point, before they are read at First.
    GetByteMinMargins (Context, Results, MARGIN_WRITE_VREF, First, RankMask);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (UINT8 Byte = 0; (Have & (1u << Channel)) && (Byte < TrainingByteLanes (Context)); Byte++) {
        UINT32  Low  = GetMarginResult (Results, VrefSlot, First, Channel, Byte, 0);
        UINT32  High = GetMarginResult (Results, VrefSlot, First, Channel, Byte, 1);
        Sum[Channel][Byte]        += (INT32)High - (INT32)Low;
        Kept[G][Channel][Byte][0] = Low;
        Kept[G][Channel][Byte][1] = High;
        // Compares the window in tenths with the required width in steps: for a MinWidth of 20,
        // margins of 90 and 100 make 190, which is under 200. A single byte at a single point
        // marks the whole channel. A MinWidth of 0 can mark none, as the sum is unsigned.
        if (Low + High < 10u * MinWidth) {
          Narrow[Channel] = TRUE;
        }
      }
    }
  }

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!(Have & (1u << Channel))) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      // 30 stands for three points times ten tenths per step.
      INT32  K = RoundedHalfAway (Sum[Channel][Byte], 30);
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        if (RankMask & Out->RankPresentMask & (1u << Rank)) {
          RANK_MODE_REGISTERS  *Mr = &Out->Dimms[Rank / 2].RankModeRegisters[Rank & 1];
          // The stored code is not linear, so it is decoded to a signed step count, moved by K,
          // limited to 36 either way and encoded again. The mask keeps seven bits, which in DDR4's
          // MR6 are the six value bits and the range bit.
          Mr->VrefDqCode[Byte] = (UINT8)(EncodeVrefDqCode (Context, ClampValue (DecodeVrefDqCode (Mr->VrefDqCode[Byte]) + K, -DRAM_VREF_LIMIT,
                                                                                DRAM_VREF_LIMIT), Channel) & 0x7F);
        }
      }
      // As in the read case, the kept margins of point 0 are those at the timing centre, so
      // mWriteTimingFactorsDevice must also begin with its 0 entry.
      SetMarginResult (Results, VrefSlot, First, Channel, Byte, 0, (UINT32)ClampValue ((INT32)Kept[0][Channel][Byte][0] + 10 * K, 0, 0x7FFFFFFF));
      SetMarginResult (Results, VrefSlot, First, Channel, Byte, 1, (UINT32)ClampValue ((INT32)Kept[0][Channel][Byte][1] - 10 * K, 0, 0x7FFFFFFF));
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(RankMask & Out->RankPresentMask & (1u << Rank))) {
        continue;
      }
      RANK_MODE_REGISTERS  *Mr = &Out->Dimms[Rank / 2].RankModeRegisters[Rank & 1];
      // Has to run after the per-byte codes have been updated and before MR6 is read for the
      // rank-wide setting on the next line.
      AverageDeviceVrefDq (Context, (UINT8)(1u << Rank));
      SetRankVrefDq (Context, Channel, Rank, DecodeVrefDqCode ((UINT8)(Mr->Mr[6] & 0x7F)), TRUE);
      if (!Narrow[Channel]) {
        // On a channel with a narrow window this is skipped and the devices stay at the common
        // rank value. The mask has one bit per byte lane, so 8 lanes give 0xFF.
        SetVrefOffset (Context, Channel, TRUE, 0, (UINT8)(1u << Rank), (UINT16)((1u << TrainingByteLanes (Context)) - 1), TRUE, FALSE);
      }
    }
    ClearOffsetShadow (Context, Channel);
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (RankMask & Out->RankPresentMask & (1u << Rank)) {
        // Each rank of the group needs its own update, because the write-timing test offsets were
        // applied to the group as a whole.
        UpdateRankDelays (Context, Channel, TRUE, Rank, RANK_UPDATE_GIVEN, MEM_BYTE_LANES, FALSE, TRUE);
      }
    }
  }
  return SetMarginOffset (Context, MARGIN_WRITE_TIMING, 0, 0, TRUE, 0, First, MARGIN_BYTE_FROM_ZERO, FALSE, FALSE, RANK_UPDATE_GIVEN);
}

// DDR4 keeps its write Vref in the DRAM, so each trained rank is handled separately by
// CenterWriteTimingVref. Other types have one Vref per channel, and the code below finds the value
// that suits the present ranks together, using the same three-point method with margins per
// channel instead of per byte.
UINT32
TrainWriteTimingVref2D (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs  = &Context->Outputs;
  MARGIN_RESULTS       *Results  = &Outputs->MarginResults;
  UINT8                Mask     = Outputs->TrainChannelMask;
  UINT8                TimeSlot = GetMarginResultSlot (MARGIN_WRITE_TIMING);
  UINT8                VrefSlot = GetMarginResultSlot (MARGIN_WRITE_VREF);
  UINT32               Status   = MEM_STATUS_SUCCESS;
  UINT32               Half[MEM_CHANNELS] = { HALF_WIDTH_DEFAULT, HALF_WIDTH_DEFAULT };
  INT32                Sum[MEM_CHANNELS]  = { 0, 0 };
  UINT8                Have     = 0;

  if (Outputs->DdrType == MEM_DDR4) {
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (Outputs->TrainRankMask & (1u << Rank)) {
        Status = CenterWriteTimingVref (Context, Results, Mask, (UINT8)(1u << Rank));
      }
    }
    return Status;
  }

  SetupDataTest (Context, Mask, 17, 0);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if ((Mask & (1u << Channel)) && IsChannelPresent (Outputs, Channel)) {
      Have |= (UINT8)SelectTestRanks (Context, Channel, Outputs->Channels[Channel].RankPresentMask);
      ClearOffsetShadow (Context, Channel);
    }
  }
  GetChannelMinMargins (Context, Results, MARGIN_WRITE_TIMING, 0x0F, 0);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    // Channel-wide margins are held at rank 0, byte 0, which is why the byte index is fixed in
    // this function.
    Half[Channel] = HalfWidth (GetMarginResult (Results, TimeSlot, 0, Channel, 0, 0), GetMarginResult (Results, TimeSlot, 0, Channel, 0, 1));
  }
  GetChannelMinMargins (Context, Results, MARGIN_WRITE_VREF, 0x0F, 0);
  // The points are -4, 4 and 0 twelfths of the half eye, so a half-width of 10 gives offsets of
  // -3, 3 and 0. The centre comes last on purpose of the code below: no copies are kept per point,
  // so Results must end up holding the margins measured at the timing centre.
  for (UINT8 G = 0; G < 3; G++) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Have & (1u << Channel)) {
        SetMarginOffset (Context, MARGIN_WRITE_TIMING, mWriteTimingFactorsChannel[G] * (INT32)Half[Channel] / 12, 0, FALSE, Channel, 0,
                         MARGIN_BYTE_FROM_ZERO, TRUE, FALSE, RANK_UPDATE_GIVEN);
      }
    }
    SearchChannelMargins (Context, Results, Have, 0xFF, 0xFF, MARGIN_WRITE_VREF, 0, TRUE, 63, 0, NULL);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Have & (1u << Channel)) {
        Sum[Channel] += (INT32)GetMarginResult (Results, VrefSlot, 0, Channel, 0, 1) - (INT32)GetMarginResult (Results, VrefSlot, 0, Channel, 0, 0);
      }
    }
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!(Have & (1u << Channel))) {
      continue;
    }
    INT32  K    = RoundedHalfAway (Sum[Channel], 30);
    // True for the last channel that gets a new Vref: channel 1, or channel 0 when channel 1 is
    // not under test. Its inverse tells the call below whether another channel's change is still
    // to come.
    BOOLEAN Last = (Channel == 1) || !(Have & BIT1);
    SetMarginOffset (Context, MARGIN_WRITE_VREF, K, 0, FALSE, Channel, 0x0F, 0, TRUE, (UINT8)!Last, RANK_UPDATE_GIVEN);
    for (UINT8 Side = 0; Side < 2; Side++) {
      // Moving Vref up by K steps widens the low side by 10 * K tenths and narrows the high side
      // by as much. With K = -2 the signs swap, and the limit below stops either side from going
      // negative.
      INT32  Value = (INT32)GetMarginResult (Results, VrefSlot, 0, Channel, 0, Side) + (Side ? -10 * K : 10 * K);
      SetMarginResult (Results, VrefSlot, 0, Channel, 0, Side, (UINT32)ClampValue (Value, 0, 0x7FFFFFFF));
    }
    ClearOffsetShadow (Context, Channel);
  }
  return SetMarginOffset (Context, MARGIN_WRITE_TIMING, 0, 0, TRUE, 0, 0, MARGIN_BYTE_FROM_ZERO, FALSE, FALSE, RANK_UPDATE_GIVEN);
}

//
// Per-bit deskew.
//

UINT32
TrainReadPerBitDeskew (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT32               Status;

  // Deskews the individual bits first, then lets ApplyWideEyeShift act on those results, and
  // finally repeats the centring with the per-bit arguments off, because moving single bits also
  // changes the eye of the whole byte. The shift relies on fresh margins, so a failed first pass
  // returns before it.
  Status = CenterTimingOverVref (Context, &Outputs->MarginResults, Outputs->TrainChannelMask, 1, 1, 0, 1, 15, 0);
  if (Status != MEM_STATUS_SUCCESS) {
    return Status;
  }
  ApplyWideEyeShift (Context, &Outputs->MarginResults, 1);
  return CenterTimingOverVref (Context, &Outputs->MarginResults, Outputs->TrainChannelMask, 1, 0, 0, 0, 15, 1);
}

UINT32
TrainWritePerBitDeskew (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT32               Status;

  // Same sequence as the read side, with 2 instead of 1 selecting write timing in each call. The
  // wide-eye shift is limited to DDR3 here, whereas the read side applies it for every memory
  // type.
  Status = CenterTimingOverVref (Context, &Outputs->MarginResults, Outputs->TrainChannelMask, 2, 1, 0, 1, 15, 0);
  if (Status != MEM_STATUS_SUCCESS) {
    return Status;
  }
  if (Outputs->DdrType == MEM_DDR3) {
    ApplyWideEyeShift (Context, &Outputs->MarginResults, 2);
  }
  return CenterTimingOverVref (Context, &Outputs->MarginResults, Outputs->TrainChannelMask, 2, 0, 0, 0, 15, 1);
}

//
// Final per-rank margins.
//

STATIC UINT8
Steps (
  IN UINT32  Tenths
  )
{
  // Drops the fraction and saturates, so 187 tenths become 18, and 2560 tenths become 255 instead
  // of wrapping round to 0 in the UINT8.
  return (UINT8)((Tenths / 10 > 255) ? 255 : Tenths / 10);
}

// Measures every margin type for one rank at a time and copies the results into the per-rank
// records. Data margins come first and command margins last, since the command tests can upset the
// DRAM and need it to be initialised again. There is no early return, so the register changes made
// at the start are always followed by the writes at the end.
UINT32
MeasureRankMargins (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs    = &Context->Outputs;
  MARGIN_RESULTS       *Results    = &Outputs->MarginResults;
  BOOLEAN              Fast        = (Context->Inputs.Mode == MEM_MODE_FAST);
  BOOLEAN              KeepPage    = (Context->Inputs.Config.Flags & CONFIG_FLAG_KEEP_PAGE_CLOSE) != 0;
  BOOLEAN              Ddr4        = (Outputs->DdrType == MEM_DDR4);
  BOOLEAN              Fractional  = (Context->Inputs.Config.TrainingOptions & TRAINING_OPTION_FRACTIONAL) != 0;
  UINT8                Mask        = Outputs->TrainChannelMask;
  UINT16               Power[MEM_CHANNELS][MEM_RANKS][3];
  UINT32               Status      = MEM_STATUS_SUCCESS;

  if (Fast) {
    McWrite32 (Context, 0x48A8, 0x1000);
    McWrite32 (Context, 0x48B0, 0x1000);
  }
  // Bit 23 is cleared for the measurement unless the configuration flag forbids it. The end of the
  // function sets the bit on each present channel, whatever the flag says.
  for (UINT8 Channel = 0; !KeepPage && (Channel < MEM_CHANNELS); Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      McWrite32 (Context, PAGE_CLOSE_REGISTER + 0x400u * Channel, McRead32 (Context, PAGE_CLOSE_REGISTER + 0x400u * Channel) & ~BIT23);
    }
  }
  SetMem (Power, sizeof (Power), 0);
  EstimateAverageIoPower (Context, Power);

  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    UINT8  Have = 0;
    UINT8  Bit  = (UINT8)(1u << Rank);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if ((Mask & (1u << Channel)) && IsChannelPresent (Outputs, Channel)) {
        Have |= (UINT8)SelectTestRanks (Context, Channel, Bit);
        ClearOffsetShadow (Context, Channel);
      }
    }
    if (Have == 0) {
      continue;
    }
    // Repeated for every rank because the command test set up further down replaces the data test
    // of the previous round.
    SetupDataTest (Context, Have, 17, 0);
    SearchChannelMargins (Context, Results, Have, Bit, Rank, MARGIN_RECEIVE_ENABLE_OFFSET, 0, Fractional, 31, 0, NULL);
    // The different test kind applies to read and write timing only. It must be set back before
    // the Vref searches, which use the normal data test.
    Outputs->TestKind = 14;
    SearchChannelMargins (Context, Results, Have, Bit, Rank, MARGIN_READ_TIMING, 0, Fractional, 31, 0, NULL);
    SearchChannelMargins (Context, Results, Have, Bit, Rank, MARGIN_WRITE_TIMING, 0, Fractional, 31, 0, NULL);
    Outputs->TestKind = TEST_KIND_DATA;
    SearchChannelMargins (Context, Results, Have, Bit, Rank, MARGIN_READ_VREF, 0, Fractional, 63, 0, NULL);
    if (Ddr4) {
      SearchByteMargins (Context, Results, Have, Bit, Bit, MARGIN_WRITE_VREF, 0, mIdentityLaneMap, Fractional, DRAM_VREF_LIMIT, 0, NULL);
      // The DDR4 search yields margins per byte, while the report below reads one value per rank
      // at byte 0. This reduces them to the worst byte, so that both memory types can be read in
      // the same way.
      GetChannelMinMargins (Context, Results, MARGIN_WRITE_VREF, Bit, Rank);
    } else {
      SearchChannelMargins (Context, Results, Have, Bit, Rank, MARGIN_WRITE_VREF, 0, Fractional, 63, 0, NULL);
    }
    SearchChannelMargins (Context, Results, Have, Bit, Rank, MARGIN_WRITE_DATA_AND_STROBE, 0, Fractional, 31, 0, NULL);

    SetupCommandTest (Context, Have, 17, 0);
    if (Outputs->DdrType == MEM_LPDDR3) {
      MeasureLpddrCommandMargin (Context, Have, Bit);
    } else {
      INT8  Start[MEM_CHANNELS] = { -64, -64 };
      INT8  End[MEM_CHANNELS]   = { 64, 64 };
      MeasureCommandMargin (0, Context, Have, Bit, 3, Start, End, 1, NULL, 1, 0);
    }
    // The command margin search moves the clock group, so its timing goes back to offset 0 before
    // the DRAM is initialised again; otherwise the initialisation commands could be sent at a
    // failing position.
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if ((Have & (1u << Channel)) && (Outputs->Channels[Channel].RankPresentMask & Bit)) {
        SetCommandGroupTiming (Context, Channel, COMMAND_GROUP_CLOCK, Bit, 3, 0, FALSE);
      }
    }
    // A command sent at a failing timing may have been misread by the DRAM, so it is initialised
    // before the command Vref search and once more after it, for the same reason.
    RunJedecInit (Context);
    SearchChannelMargins (Context, Results, Have, 0xFF, Rank, MARGIN_COMMAND_VREF, 0, Fractional, 63, 0, NULL);
    Status = RunJedecInit (Context);

    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
      if (!(Have & (1u << Channel)) || !(Out->RankPresentMask & Bit)) {
        continue;
      }
      UINT8  CmdTiming = GetMarginResultSlot (MARGIN_COMMAND_TIMING);
      UINT8  CmdVref   = GetMarginResultSlot (MARGIN_COMMAND_VREF);
      Out->RankCommandMargins[Rank][0] = Steps (GetMarginResult (Results, CmdTiming, Rank, Channel, 0, 0));
      Out->RankCommandMargins[Rank][1] = Steps (GetMarginResult (Results, CmdTiming, Rank, Channel, 0, 1));
      // The Vref pairs are stored with the high side first, the reverse of the timing pairs above.
      // The same order is used for the Vref entries in the per-bit tables below.
      Out->RankCommandMargins[Rank][2] = Steps (GetMarginResult (Results, CmdVref, Rank, Channel, 0, 1));
      Out->RankCommandMargins[Rank][3] = Steps (GetMarginResult (Results, CmdVref, Rank, Channel, 0, 0));
      for (UINT8 Side = 0; Side < 2; Side++) {
        Out->RankRcvEnMargins[Rank][Side] = Steps (GetMarginResult (Results, GetMarginResultSlot (MARGIN_RECEIVE_ENABLE_OFFSET), Rank, Channel, 0, Side));
        Out->RankWriteMargins[Rank][Side] = Steps (GetMarginResult (Results, GetMarginResultSlot (MARGIN_WRITE_DATA_AND_STROBE), Rank, Channel, 0, Side));
      }
      UINT8  ReadLow   = Steps (GetMarginResult (Results, GetMarginResultSlot (MARGIN_READ_TIMING), Rank, Channel, 0, 0));
      UINT8  ReadHigh  = Steps (GetMarginResult (Results, GetMarginResultSlot (MARGIN_READ_TIMING), Rank, Channel, 0, 1));
      UINT8  WriteLow  = Steps (GetMarginResult (Results, GetMarginResultSlot (MARGIN_WRITE_TIMING), Rank, Channel, 0, 0));
      UINT8  WriteHigh = Steps (GetMarginResult (Results, GetMarginResultSlot (MARGIN_WRITE_TIMING), Rank, Channel, 0, 1));
      UINT8  RvLow     = Steps (GetMarginResult (Results, GetMarginResultSlot (MARGIN_READ_VREF), Rank, Channel, 0, 0));
      UINT8  RvHigh    = Steps (GetMarginResult (Results, GetMarginResultSlot (MARGIN_READ_VREF), Rank, Channel, 0, 1));
      UINT8  WvLow     = Steps (GetMarginResult (Results, GetMarginResultSlot (MARGIN_WRITE_VREF), Rank, Channel, 0, 0));
      UINT8  WvHigh    = Steps (GetMarginResult (Results, GetMarginResultSlot (MARGIN_WRITE_VREF), Rank, Channel, 0, 1));
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        for (UINT8 Lane = 0; Lane < 8; Lane++) {
          // Each bit has three entries: one margin, the centre, and the other margin. The
          // channel-wide margins are copied to every bit of every byte, and entry First + 1 is
          // left alone because it holds the trained setting, which CenterReadTimingVref reads as
          // its starting level.
          UINT8  First = (UINT8)(3 * Lane);
          Out->ReadBitDeskew[Rank][Byte][First]           = ReadLow;
          Out->ReadBitDeskew[Rank][Byte][First + 2]       = ReadHigh;
          Out->WriteBitDeskew[Rank][Byte][First]          = WriteLow;
          Out->WriteBitDeskew[Rank][Byte][First + 2]      = WriteHigh;
          Out->ReadBitVref[Rank][Byte][First]             = RvHigh;
          Out->ReadBitVref[Rank][Byte][First + 2]         = RvLow;
          Out->WriteVrefBitMargins[Rank][Byte][First]     = WvHigh;
          Out->WriteVrefBitMargins[Rank][Byte][First + 2] = WvLow;
        }
      }
    }
  }

  // Needed once, after the last rank, because the command tests are what use the pattern mode; the
  // next data test would otherwise inherit it.
  DisableCommandPatternMode (Context);
  if (Fast) {
    McWrite32 (Context, 0x48A8, 0x3000);
    McWrite32 (Context, 0x48B0, 0x3000);
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      McWrite32 (Context, PAGE_CLOSE_REGISTER + 0x400u * Channel, McRead32 (Context, PAGE_CLOSE_REGISTER + 0x400u * Channel) | BIT23);
    }
  }
  return Status;
}
