/** @file  Receive-enable training and the read latencies: where each byte's read-strobe receiver
           opens, as a per-rank round trip and IO latency in clocks plus a per-byte delay in
           ticks (64 per clock). The position seen by the strobe is the round trip less the IO
           latency plus the delay, so the latency moves below keep every sampling point where
           the algorithm means it to be. **/
#include "MemoryTrainingInternal.h"
#include "MemoryTimings.h"

#include <DebugLog.h>

#define DDR4_ADDRESS_MAPPING     0x4980
#define DDR4_MPR_READ_MODE       0x4194
#define READ_TEST_IDLE_CONTROL   0x403C
#define TRAINING_OPTION_STOP     BIT3
#define STROBE_HIGH_THRESHOLD    32
#define LATENCY_WALK_ROUNDS      128
#define FINE_WALK_TESTS          64
#define RCVEN_DELAY_MAX          511
#define RCVEN_IO_COMP            21
#define DDR4_TRAINING_MAPPING    0x7654321076543240ull

CONST TEST_ADDRESS_SETUP  mReceiveEnableTestAddress = {
  { 0, 0, 0, 0 }, { 0, 1, 0, 1023 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 1, 0, 1 }
};
CONST TEST_CONTROL_SETUP  mReceiveEnableTestControl = { 32, 0, 9, 0 };

STATIC BOOLEAN
HasRank (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Rank
  )
{
  return IsChannelPresent (&Context->Outputs, Channel) && ((Context->Outputs.Channels[Channel].RankPresentMask & (1u << Rank)) != 0);
}

// The latency margin the walk keeps: LPDDR3 needs one clock of the round trip, the others four.
STATIC INT32
LatencyGap (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Rank
  )
{
  CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
  UINT8                  K    = (Context->Outputs.DdrType == MEM_LPDDR3) ? 1 : 4;
  return (INT32)(UINT8)(Out->RoundTripLatency[Rank] - K) - (INT32)Out->IoCompValue - (INT32)Out->IoLatency[Rank];
}

// Writes every byte's receive-enable delay of the rank from the shadows and loads the rank.
STATIC VOID
LoadReceiveEnable (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Rank
  )
{
  CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
  for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
    SetRxRankDelays (Context, Channel, Rank, Byte, RX_FIELD_RECEIVE_ENABLE, Out->RcvEnDelay[Rank][Byte]);
  }
  UpdateRankDelays (Context, Channel, TRUE, Rank, RANK_UPDATE_GIVEN, 0, TRUE, FALSE);
}

STATIC UINT16
StrobeHighMask (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel
  )
{
  UINT16  Mask = 0;
  for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
    if ((McRead32 (Context, GetDataTrainFeedbackAddress (Channel, Byte)) & 0x1FF) >= STROBE_HIGH_THRESHOLD) {
      Mask |= (UINT16)(1u << Byte);
    }
  }
  return Mask;
}

STATIC UINT8
RunReceiveEnableTest (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask
  )
{
  Context->Outputs.TestKind = TEST_KIND_DATA;
  return RunPatternTest (ChannelMask, Context, TEST_KIND_DATA, NULL, TRUE, 16);
}

// A byte's delay moved down by Step; a delay short of it by no more than 28 ticks stops at 0
// (*Reachable FALSE when it is shorter still; it then stays).
STATIC UINT16
LowerDelay (
  IN  UINT16   Delay,
  IN  UINT32   Step,
  OUT BOOLEAN  *Reachable
  )
{
  *Reachable = TRUE;
  if (Delay >= Step) {
    return (UINT16)(Delay - Step);
  }
  if ((UINT32)Delay + 28 >= Step) {
    return 0;
  }
  *Reachable = FALSE;
  return Delay;
}

/**
  Folds whole clocks of a channel's receive-enable delays into its IO latencies so that the
  delays sit mid-range; every sampling point stays where it was.

  @retval 0                             done.
  @retval MEM_STATUS_INVALID_PARAMETER  the channel is absent.
**/
UINT32
FoldReceiveEnableLatency (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel
  )
{
  if ((Channel >= MEM_CHANNELS) || !IsChannelPresent (&Context->Outputs, Channel)) {
    return MEM_STATUS_INVALID_PARAMETER;
  }
  CHANNEL_OUTPUT_RECORD  *Out = &Context->Outputs.Channels[Channel];
  INT32                  K    = (Context->Outputs.DdrType == MEM_LPDDR3) ? 1 : 4;

  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (!(Out->RankPresentMask & (1u << Rank))) {
      continue;
    }
    INT32  Min = 0x7FFFFFFF;
    INT32  Max = -0x7FFFFFFF;
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      INT32  E = (INT32)Out->RcvEnDelay[Rank][Byte] - 64 * (INT32)Out->IoLatency[Rank];
      Min = (E < Min) ? E : Min;
      Max = (E > Max) ? E : Max;
    }
    INT32  L    = RoundedDivide (320 - (Min + Max) / 2, 64);
    INT32  Over = (INT32)Out->IoCompValue - ((INT32)(UINT8)(Out->RoundTripLatency[Rank] - K)) + 4 + L;
    if (Over > 0) {
      L -= Over;
    }
    if (64 * L + Min < 64) {
      L += (127 - (64 * L + Min)) / 64;
    }
    if (64 * L + Max > 447) {
      L -= (64 * L + Max - 384) / 64;
    }
    // The IO latency field holds 0..15; beyond it the delays would no longer describe the rank.
    L = (L < 0) ? 0 : (L > 15) ? 15 : L;
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      INT32  Delay = (INT32)Out->RcvEnDelay[Rank][Byte] + 64 * (L - (INT32)Out->IoLatency[Rank]);
      Out->RcvEnDelay[Rank][Byte] = (UINT16)((Delay < 0) ? 0 : (Delay > RCVEN_DELAY_MAX) ? RCVEN_DELAY_MAX : Delay);
    }
    LoadReceiveEnable (Context, Channel, Rank);
    Out->IoLatency[Rank] = (UINT8)L;
  }
  WriteIoLatency (Context, Channel);
  Context->RegisterCache->Channels[Channel].IoLatencyImage = McRead32 (Context, MC_IO_LATENCY + MC_CHANNEL_STRIDE * Channel);
  return MEM_STATUS_SUCCESS;
}

/** The strobe-high run of one byte over the coarse sweep. **/
typedef struct {
  INT32    Start, End;        // longest run so far
  INT32    RunStart;          // the current run, or -1
  BOOLEAN  Found;
} STROBE_RUN;

STATIC VOID
TrackStrobeRun (
  IN OUT STROBE_RUN  *Run,
  IN     INT32       Delay,
  IN     INT32       Step,
  IN     BOOLEAN     High
  )
{
  if (!High) {
    Run->RunStart = -1;
    return;
  }
  if (Run->RunStart < 0) {
    Run->RunStart = Delay;
  }
  if (!Run->Found || (Delay - Run->RunStart > Run->End - Run->Start)) {
    Run->Start = Run->RunStart;
    Run->End   = Delay;
    Run->Found = TRUE;
  }
}

/**
  Trains one rank on the channels of Mask. A failed check is *Failed = TRUE; with the stop
  option it returns at once.
**/
STATIC VOID
TrainRankReceiveEnable (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT8                Rank,
  IN  UINT8                Mask,
  IN  BOOLEAN              Stop,
  OUT BOOLEAN              *Failed
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  BOOLEAN              Ddr4     = (Outputs->DdrType == MEM_DDR4);
  INT32                First    = (Ddr4 && (Outputs->DataRate > 1866)) ? 0 : 128;
  STROBE_RUN           Runs[MEM_CHANNELS][MEM_BYTE_LANES];

#define FAIL()          do { *Failed = TRUE; if (Stop) { return; } } while (0)

  SetMem (Runs, sizeof (Runs), 0);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    for (UINT8 Byte = 0; Byte < MEM_BYTE_LANES; Byte++) {
      Runs[Channel][Byte].RunStart = -1;
      Runs[Channel][Byte].Start    = Runs[Channel][Byte].End = -8;
    }
  }
  // Coarse: the longest strobe-high run of each byte.
  for (INT32 Delay = First; Delay <= First + 184; Delay += 8) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Mask & (1u << Channel)) {
        for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          Outputs->Channels[Channel].RcvEnDelay[Rank][Byte] = (UINT16)Delay;
        }
        LoadReceiveEnable (Context, Channel, Rank);
      }
    }
    RunReceiveEnableTest (Context, Mask);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Mask & (1u << Channel)) {
        UINT16  High = StrobeHighMask (Context, Channel);
        for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          TrackStrobeRun (&Runs[Channel][Byte], Delay, 8, (High & (1u << Byte)) != 0);
        }
      }
    }
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!(Mask & (1u << Channel))) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      STROBE_RUN  *Run   = &Runs[Channel][Byte];
      INT32       Width  = Run->End - Run->Start;
      INT32       Centre = (Run->Start + Run->End) / 2;
      if ((Width < 32) || (Width > 96)) {
        FAIL ();
      }
      Outputs->Channels[Channel].RcvEnDelay[Rank][Byte] = (UINT16)((Centre < 0) ? 0 : Centre);
    }
    LoadReceiveEnable (Context, Channel, Rank);
  }

  // Latency walk: whole clocks back until every byte samples the low before the strobe. A byte
  // stuck high, or a latency at the end of its field, ends the walk as a failed check.
  UINT32  Round;
  BOOLEAN Ended = FALSE;
  UINT16  LastHigh[MEM_CHANNELS] = { 0, 0 };
  for (Round = 0; (Round < LATENCY_WALK_ROUNDS) && !Ended; Round++) {
    RunReceiveEnableTest (Context, Mask);
    UINT16  High[MEM_CHANNELS] = { 0, 0 };
    BOOLEAN Any = FALSE;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Mask & (1u << Channel)) {
        High[Channel]     = StrobeHighMask (Context, Channel);
        LastHigh[Channel] = High[Channel];
        Any              |= (High[Channel] != 0);
      }
    }
    if (!Any) {
      break;
    }
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Mask & (1u << Channel)) || (High[Channel] == 0)) {
        continue;
      }
      CHANNEL_OUTPUT_RECORD  *Out  = &Outputs->Channels[Channel];
      UINT16                 All  = (UINT16)((1u << TrainingByteLanes (Context)) - 1);
      INT32                  D    = LatencyGap (Context, Channel, Rank);
      BOOLEAN                Near = (D >= 2) && (D <= 5);
      UINT32                 Step = (D <= 4) ? 128 : 64;
      if ((High[Channel] == All) && !Near) {
        if (Out->RoundTripLatency[Rank] < 2) {
          Ended = TRUE;
          break;
        }
        Out->RoundTripLatency[Rank] -= 2;
        WriteRoundTripLatency (Context, Channel);
        continue;
      }
      if ((High[Channel] != All) && !Near) {
        if (Out->IoLatency[Rank] + 2 > 15) {
          Ended = TRUE;
          break;
        }
        Out->IoLatency[Rank] += 2;
        WriteIoLatency (Context, Channel);
        for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
          if (!(High[Channel] & (1u << Byte))) {
            Out->RcvEnDelay[Rank][Byte] += 128;
            if (Out->RcvEnDelay[Rank][Byte] >= 384) {
              FAIL ();
              Out->RcvEnDelay[Rank][Byte] = RCVEN_DELAY_MAX;
            }
          }
        }
        LoadReceiveEnable (Context, Channel, Rank);
        continue;
      }
      // Close to the shortest latency: the delays take the clocks.
      if (D == 5) {
        if (High[Channel] == All) {
          // D = 5 holds the round trip above IoCompValue: one clock less stays in the field.
          Out->RoundTripLatency[Rank] -= 1;
          WriteRoundTripLatency (Context, Channel);
        } else {
          if (Out->IoLatency[Rank] + 1 > 15) {
            Ended = TRUE;
            break;
          }
          Out->IoLatency[Rank] += 1;
          WriteIoLatency (Context, Channel);
          for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
            if (!(High[Channel] & (1u << Byte))) {
              Out->RcvEnDelay[Rank][Byte] += 64;
              if (Out->RcvEnDelay[Rank][Byte] >= 448) {
                FAIL ();
                Out->RcvEnDelay[Rank][Byte] = RCVEN_DELAY_MAX;
              }
            }
          }
        }
      }
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        if (High[Channel] & (1u << Byte)) {
          BOOLEAN  Reachable;
          Out->RcvEnDelay[Rank][Byte] = LowerDelay (Out->RcvEnDelay[Rank][Byte], Step, &Reachable);
          if (!Reachable) {
            FAIL ();
          }
        }
      }
      LoadReceiveEnable (Context, Channel, Rank);
    }
  }
  if (Ended || (Round == LATENCY_WALK_ROUNDS)) {
    LOG_WARN ("receive enable: rank %u latency walk ended after %u rounds, bytes sampling high 0x%x 0x%x\n",
              Rank, Round, LastHigh[0], LastHigh[1]);
    FAIL ();
  }

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!(Mask & (1u << Channel))) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD  *Out = &Outputs->Channels[Channel];
    UINT8                  C    = (UINT8)((16 - Out->IoLatency[Rank] < 5) ? 16 - Out->IoLatency[Rank] : 5);
    Out->RoundTripLatency[Rank] += C;
    Out->IoLatency[Rank]        += C;
    WriteRoundTripLatency (Context, Channel);
    WriteIoLatency (Context, Channel);
    // One clock later; room above the delays comes from the IO latency.
    Out->IoLatency[Rank] -= 1;
    WriteIoLatency (Context, Channel);
    BOOLEAN  Room = TRUE;
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      Room = Room && (Out->RcvEnDelay[Rank][Byte] + 64 <= RCVEN_DELAY_MAX);
    }
    if (!Room) {
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        if (Out->RcvEnDelay[Rank][Byte] < 64) {
          FAIL ();
          Out->RcvEnDelay[Rank][Byte] = 64;
        }
        Out->RcvEnDelay[Rank][Byte] -= 64;
      }
      LoadReceiveEnable (Context, Channel, Rank);
      Out->IoLatency[Rank] -= 1;
      WriteIoLatency (Context, Channel);
    }
  }

  // Fine: each byte up to the strobe's first rising edge.
  UINT16  Done[MEM_CHANNELS] = { 0, 0 };
  UINT16  All                = (UINT16)((1u << TrainingByteLanes (Context)) - 1);
  BOOLEAN Finished           = FALSE;
  for (UINT32 Test = 0; (Test < FINE_WALK_TESTS) && !Finished; Test++) {
    RunReceiveEnableTest (Context, Mask);
    Finished = TRUE;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Mask & (1u << Channel))) {
        continue;
      }
      CHANNEL_OUTPUT_RECORD  *Out  = &Outputs->Channels[Channel];
      UINT16                 High = StrobeHighMask (Context, Channel);
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        if (Done[Channel] & (1u << Byte)) {
          continue;
        }
        if (High & (1u << Byte)) {
          Done[Channel] |= (UINT16)(1u << Byte);
        } else if (Out->RcvEnDelay[Rank][Byte] < RCVEN_DELAY_MAX) {
          Out->RcvEnDelay[Rank][Byte]++;
        }
      }
      LoadReceiveEnable (Context, Channel, Rank);
      Finished = Finished && (Done[Channel] == All);
    }
  }
  if (!Finished) {
    FAIL ();
  }
  // Back one clock: the middle of the preamble.
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (Mask & (1u << Channel)) {
      for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
        UINT16  Delay = Outputs->Channels[Channel].RcvEnDelay[Rank][Byte];
        Outputs->Channels[Channel].RcvEnDelay[Rank][Byte] = (UINT16)((Delay < 64) ? 0 : Delay - 64);
      }
      LoadReceiveEnable (Context, Channel, Rank);
    }
  }
#undef FAIL
}

STATIC VOID
SetMprReadMode (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Rank,
  IN BOOLEAN              On
  )
{
  RANK_MODE_REGISTERS  *Mr   = &Context->Outputs.Channels[Channel].Dimms[Rank / 2].RankModeRegisters[Rank & 1];
  UINT32               Mode  = McRead32 (Context, DDR4_MPR_READ_MODE + MC_CHANNEL_STRIDE * Channel);
  if (On) {
    ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), 3, (UINT16)(Mr->Mr[3] | 0x4));
    ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), 4, (UINT16)(Mr->Mr[4] | 0x400));
    McWrite32 (Context, DDR4_MPR_READ_MODE + MC_CHANNEL_STRIDE * Channel, Mode | BIT31);
  } else {
    McWrite32 (Context, DDR4_MPR_READ_MODE + MC_CHANNEL_STRIDE * Channel, Mode & ~BIT31);
    ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), 4, Mr->Mr[4]);
    ProgramModeRegister (Context, Channel, (UINT8)(1u << Rank), 3, Mr->Mr[3]);
  }
}

/**
  Receive-enable training of every rank of TrainRankMask.

  @retval 0                                the step ran (failed checks without the stop option).
  @retval MEM_STATUS_RECEIVE_ENABLE_ERROR  a check failed and the stop option is set.
  @return the first non-zero status of the DDR-IO reset and the latency folds.
**/
UINT32
TrainReceiveEnable (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS      *Outputs = &Context->Outputs;
  MEMORY_INIT_REGISTER_CACHE *Cache = Context->RegisterCache;
  BOOLEAN                  Ddr4     = (Outputs->DdrType == MEM_DDR4);
  BOOLEAN                  Stop     = (Context->Inputs.Config.TrainingOptions & TRAINING_OPTION_STOP) != 0;
  UINT8                    Base     = (Outputs->DataRate <= 1067) ? 3 : 4;
  UINT64                   SavedMapping[MEM_CHANNELS] = { 0, 0 };
  TEST_CONTROL_SETUP       Control  = mReceiveEnableTestControl;
  BOOLEAN                  Failed   = FALSE;
  UINT32                   Status   = MEM_STATUS_SUCCESS;

  SetupPatternTest (Outputs->TrainChannelMask, Context, 2, 8, 9, &mReceiveEnableTestAddress, 0, &Control, FALSE, 0, 4);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    CHANNEL_OUTPUT_RECORD   *Out = &Outputs->Channels[Channel];
    CHANNEL_REGISTER_CACHE  *C   = &Cache->Channels[Channel];
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      McWrite32 (Context, GetDataControl2Address (Channel, Byte), C->DataControl2Image[Byte] | BIT6);
    }
    McWrite32 (Context, GetDataControl0Address (Channel, MEM_BYTE_LANES), C->DataControl0Image | 0x01000004);
    Out->IoCompValue = RCVEN_IO_COMP;
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      Out->IoLatency[Rank]        = Base;
      Out->RoundTripLatency[Rank] = (UINT8)(Base + 31 + 2 * ActiveTiming (Context, Channel)->CasLatency);
    }
    WriteIoLatency (Context, Channel);
    WriteRoundTripLatency (Context, Channel);
    if (Ddr4) {
      SavedMapping[Channel] = McRead64 (Context, DDR4_ADDRESS_MAPPING + 8u * Channel);
      McWrite64 (Context, DDR4_ADDRESS_MAPPING + 8u * Channel, DDR4_TRAINING_MAPPING);
    }
  }

  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (!(Outputs->TrainRankMask & (1u << Rank))) {
      continue;
    }
    UINT8  Mask = 0;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      Mask |= (UINT8)SelectTestRanks (Context, Channel, (UINT8)(1u << Rank));
    }
    Mask &= Outputs->TrainChannelMask;
    if (Mask == 0) {
      continue;
    }
    if (Ddr4) {
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (Mask & (1u << Channel)) {
          SetMprReadMode (Context, Channel, Rank, TRUE);
        }
      }
    }
    TrainRankReceiveEnable (Context, Rank, Mask, Stop, &Failed);
    if (Failed && Stop) {
      return MEM_STATUS_RECEIVE_ENABLE_ERROR;
    }
    if (Ddr4) {
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (Mask & (1u << Channel)) {
          SetMprReadMode (Context, Channel, Rank, FALSE);
        }
      }
    }
  }

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    CHANNEL_REGISTER_CACHE  *C = &Cache->Channels[Channel];
    McWrite32 (Context, GetDataControl0Address (Channel, MEM_BYTE_LANES), C->DataControl0Image);
    for (UINT8 Byte = 0; Byte < TrainingByteLanes (Context); Byte++) {
      McWrite32 (Context, GetDataControl2Address (Channel, Byte), C->DataControl2Image[Byte]);
    }
    if (Ddr4) {
      McWrite64 (Context, DDR4_ADDRESS_MAPPING + 8u * Channel, SavedMapping[Channel]);
    }
  }
  // Every status counts: a reset time-out is not hidden by the folds that follow it.
  Status = ResetDdrIoWithMode (Context, 16);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      UINT32  Fold = FoldReceiveEnableLatency (Context, Channel);
      Status = (Status != 0) ? Status : Fold;
    }
  }
  return Status;
}

/**
  Shortens each rank's round trip as far as the read margins allow, then evens the ranks of a
  channel within what the read-to-read turnarounds cover.

  A rank whose reduction has nothing to work from (no IO latency to give up, or a byte whose read
  eye at the trained round trip is only the floor) keeps its round trip: an optimisation step
  does not fail on poor margins.

  @retval 0   done (or no reduction ran).
  @return the first non-zero status of a margin search in the reductions.
**/
UINT32
OptimizeRoundTripLatency (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  STATIC CONST MARGIN_PARAM  Margins[2] = { MARGIN_READ_TIMING, MARGIN_RECEIVE_ENABLE };
  STATIC CONST INT8          Offsets[1] = { 0 };
  MEMORY_INIT_OUTPUTS        *Outputs   = &Context->Outputs;
  BOOLEAN                    WasNotMobile = (Context->Inputs.NotMobileCpu == 1);
  UINT32                     SavedIdle[MEM_CHANNELS] = { 0, 0 };
  UINT8                      RoundTrip[MEM_CHANNELS][MEM_RANKS];
  UINT8                      IoLatency[MEM_CHANNELS][MEM_RANKS];
  UINT32                     Status = MEM_STATUS_SUCCESS;

  if (WasNotMobile) {
    Context->Inputs.NotMobileCpu = 0;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    CopyMem (RoundTrip[Channel], Outputs->Channels[Channel].RoundTripLatency, MEM_RANKS);
    CopyMem (IoLatency[Channel], Outputs->Channels[Channel].IoLatency, MEM_RANKS);
    if (IsChannelPresent (Outputs, Channel)) {
      SavedIdle[Channel] = McRead32 (Context, READ_TEST_IDLE_CONTROL + MC_CHANNEL_STRIDE * Channel);
      McWrite32 (Context, READ_TEST_IDLE_CONTROL + MC_CHANNEL_STRIDE * Channel, SavedIdle[Channel] | 0xFF);
    }
  }

  for (UINT8 Rank = 0; (Rank < MEM_RANKS) && (Status == MEM_STATUS_SUCCESS); Rank++) {
    if (!(Outputs->TrainRankMask & (1u << Rank))) {
      continue;
    }
    INT32    Largest = -1;
    INT32    Smallest = 0x7FFFFFFF;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (HasRank (Context, Channel, Rank)) {
        Largest  = (RoundTrip[Channel][Rank] > Largest) ? RoundTrip[Channel][Rank] : Largest;
        Smallest = (IoLatency[Channel][Rank] < Smallest) ? IoLatency[Channel][Rank] : Smallest;
      }
    }
    if (Largest < 0) {
      continue;
    }
    INT32  Low = (Largest - Smallest > 0) ? Largest - Smallest : 0;
    // The round trip's guard (25, more on LPDDR3) is never 0: the reduction keeps one clock
    // above the shortest passing round trip.
    UINT32  Reduced = ReduceTimingField (Context, TIMING_ROUND_TRIP, (MARGIN_PARAM *)Margins, 2, (INT8)Low, (INT8)Largest, 12,
                                         &Outputs->MarginResults, (INT8 *)Offsets, 1, Rank, (UINT8)(1u << Rank), 1);
    // 1: nothing to work from, the rank keeps its round trip; a search error ends the reductions.
    Status = (Reduced == MEM_STATUS_FAILURE) ? MEM_STATUS_SUCCESS : Reduced;
  }

  if (Status == MEM_STATUS_SUCCESS) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!IsChannelPresent (Outputs, Channel)) {
        continue;
      }
      CHANNEL_OUTPUT_RECORD  *Out  = &Outputs->Channels[Channel];
      UINT32                 Rdrd = Context->RegisterCache->Channels[Channel].TurnaroundRdRd;
      INT32                  Dr   = (INT32)((Rdrd >> 16) & 0x3F);
      INT32                  Dd   = (INT32)((Rdrd >> 24) & 0x3F);
      INT32                  A    = 2 * (((Dr < Dd) ? Dr : Dd) - 4);
      INT32                  M    = 0;
      A = (A < 0) ? 0 : A;
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        if ((Out->RankPresentMask & (1u << Rank)) && (Out->RoundTripLatency[Rank] > M)) {
          M = Out->RoundTripLatency[Rank];
        }
      }
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        if (!(Out->RankPresentMask & (1u << Rank)) || (M - (INT32)Out->RoundTripLatency[Rank] <= A)) {
          continue;
        }
        if (SetTimingField (Context, Channel, 0, TIMING_ROUND_TRIP, (INT8)(M - A), TRUE, (UINT8)(1u << Rank)) == 1) {
          CopyMem (Out->RoundTripLatency, RoundTrip[Channel], MEM_RANKS);
          CopyMem (Out->IoLatency, IoLatency[Channel], MEM_RANKS);
          WriteRoundTripLatency (Context, Channel);
          WriteIoLatency (Context, Channel);
          break;
        }
      }
    }
  }

  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      McWrite32 (Context, READ_TEST_IDLE_CONTROL + MC_CHANNEL_STRIDE * Channel, SavedIdle[Channel]);
    }
  }
  if (WasNotMobile) {
    Context->Inputs.NotMobileCpu = 1;
  }
  return Status;
}

UINT32
CenterReceiveEnable (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  return CenterParameter1D (Context, Context->Outputs.TrainChannelMask, MARGIN_RECEIVE_ENABLE, FALSE, 17, 0, FALSE);
}
