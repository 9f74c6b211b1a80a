/** @file  The last two checks of a training pass: the margin floor, which raises the targets of a
           side whose final margins sit at the floor and asks for one rerun of the pass, and the
           refresh workaround for DDR4 modules of one maker built before a given week. **/
#include "MemoryTrainingInternal.h"
#include "MemoryTimings.h"

#define MARGIN_LIMIT_COLUMN_MINIMUM  2
#define MARGIN_RAISE                 80
#define WORKAROUND_MAKER_BANK        0x80
#define WORKAROUND_MAKER_ID          0xAD
#define WORKAROUND_BEFORE_DATE       0x1545    // BCD year 15, week 45
#define SPD_MODULE_MAKER             320
#define SPD_MODULE_DATE              323
#define SPD_DRAM_MAKER               350
#define MC_RESUME_CONTROL            0x402C
#define MC_RESUME_BROADCAST          0x4C2C
#define MC_CHANNEL_QUEUE             0x4210
#define MC_CHANNEL_REFRESH_MISC      0x43FC

STATIC VOID
RaiseMarginTargets (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN MARGIN_PARAM         Param
  )
{
  MARGIN_LIMIT_ENTRY  *Rows = Context->RegisterCache->MarginLimits;

  for (UINT8 Row = 0; (Rows != NULL) && (Row < MARGIN_LIMIT_ROWS); Row++) {
    if (Rows[Row].MarginParam != Param) {
      continue;
    }
    UINT16  Target = Rows[Row].TargetMargin;
    UINT16  Upper  = Rows[Row].UpperMargin;
    Rows[Row].TargetMargin = (Target >= 0xFFFF - MARGIN_RAISE) ? 0xFFFF : (UINT16)(Target + MARGIN_RAISE);
    Rows[Row].UpperMargin  = (Upper >= 0xFFFF - MARGIN_RAISE) ? 0xFFFF : (UINT16)(Upper + MARGIN_RAISE);
  }
}

/**
  Measures every rank's read and write margins; a side at or below the floor of the margin-limit
  table gets raised targets for the rest of the pass.

  @retval MEM_STATUS_RESTART  a side failed: the pass runs again with the raised targets.
  @return the last margin search's status otherwise.
**/
UINT32
CheckMarginFloor (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  STATIC CONST MARGIN_PARAM  Params[4] = { MARGIN_READ_TIMING, MARGIN_WRITE_TIMING, MARGIN_READ_VREF, MARGIN_WRITE_VREF };
  STATIC CONST BOOLEAN       WriteSide[4] = { FALSE, TRUE, FALSE, TRUE };
  MEMORY_INIT_OUTPUTS        *Outputs = &Context->Outputs;
  MARGIN_RESULTS             *Results = &Outputs->MarginResults;
  BOOLEAN                    Ddr4     = (BOOLEAN)(Outputs->DdrType == MEM_DDR4);
  BOOLEAN                    Failing[2] = { FALSE, FALSE };   // read side, write side
  UINT32                     Status;
  UINT32                     Floor[4];

  Status = SetupDataTest (Context, Outputs->TrainChannelMask, 17, 0);
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    UINT8  Channels = 0;
    UINT8  Bit      = (UINT8)(1u << Rank);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (SelectTestRanks (Context, Channel, Bit) != 0) {
        Channels |= (UINT8)(1u << Channel);
        ZeroMem (Outputs->Channels[Channel].DataOffsetShadow, sizeof (Outputs->Channels[Channel].DataOffsetShadow));
      }
    }
    if (Channels == 0) {
      continue;
    }
    Outputs->TestKind = 14;
    Status = SearchChannelMargins (Context, Results, Channels, 0xFF, Rank, MARGIN_READ_TIMING, 0, TRUE, 31, 0, NULL);
    Status = SearchChannelMargins (Context, Results, Channels, 0xFF, Rank, MARGIN_WRITE_TIMING, 0, TRUE, 31, 0, NULL);
    Outputs->TestKind = TEST_KIND_DATA;
    Status = SearchChannelMargins (Context, Results, Channels, 0xFF, Rank, MARGIN_READ_VREF, 0, TRUE, 63, 0, NULL);
    if (Ddr4) {
      Status = SearchChannelMargins (Context, Results, Channels, Bit, Bit, MARGIN_WRITE_VREF, 0, TRUE, 36, 0, NULL);
    } else {
      Status = SearchChannelMargins (Context, Results, Channels, 0xFF, Rank, MARGIN_WRITE_VREF, 0, TRUE, 63, 0, NULL);
    }
  }

  for (UINT8 P = 0; P < 4; P++) {
    Floor[P] = (GetMarginLimit (Context, Params[P], MARGIN_LIMIT_COLUMN_MINIMUM) + 5u) / 10u;
  }
  for (UINT8 Channel = 0; (Channel < MEM_CHANNELS) && !(Failing[0] && Failing[1]); Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
      if (!(Outputs->Channels[Channel].RankPresentMask & (1u << Rank))) {
        continue;
      }
      for (UINT8 P = 0; P < 4; P++) {
        for (UINT8 Side = 0; Side < 2; Side++) {
          if (GetMarginResult (Results, GetMarginResultSlot (Params[P]), Rank, Channel, 0, Side) / 10u <= Floor[P]) {
            Failing[WriteSide[P] ? 1 : 0] = TRUE;
          }
        }
      }
    }
  }
  if (!Failing[0] && !Failing[1]) {
    return Status;
  }
  for (UINT8 P = 0; P < 4; P++) {
    if (Failing[WriteSide[P] ? 1 : 0]) {
      RaiseMarginTargets (Context, Params[P]);
    }
  }
  return MEM_STATUS_RESTART;
}

STATIC BOOLEAN
IsAffectedModule (
  IN CONST UINT8  *Spd
  )
{
  BOOLEAN  Maker = ((Spd[SPD_DRAM_MAKER] == WORKAROUND_MAKER_BANK) && (Spd[SPD_DRAM_MAKER + 1] == WORKAROUND_MAKER_ID)) ||
                   ((Spd[SPD_MODULE_MAKER] == WORKAROUND_MAKER_BANK) && (Spd[SPD_MODULE_MAKER + 1] == WORKAROUND_MAKER_ID));
  UINT16   Date  = (UINT16)((UINT16)Spd[SPD_MODULE_DATE] << 8 | Spd[SPD_MODULE_DATE + 1]);
  return (BOOLEAN)(Maker && (Date < WORKAROUND_BEFORE_DATE));
}

/**
  On two-DIMM DDR4 channels holding a module of the affected maker built before the cut-off
  week: the refresh and power-down choices of the rest of the run change, and the controller's
  queue and resume settings with them.

  @retval 0  always.
**/
UINT32
ApplyRefreshWorkaroundByDramDate (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS       *Outputs = &Context->Outputs;
  MEMORY_INIT_CONFIG_IMAGE  *Config  = &Context->Inputs.Config;
  BOOLEAN                   Match    = FALSE;

  // The dates and maker codes live where the DDR4 layout puts them; other types have none there.
  if (Outputs->DdrType != MEM_DDR4) {
    return 0;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!(Outputs->TrainChannelMask & (1u << Channel)) || (Outputs->Channels[Channel].DimmCount != 2)) {
      continue;
    }
    for (UINT8 Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      Match |= IsAffectedModule (Context->Inputs.ChannelInputs[Channel].Dimms[Dimm].Spd);
    }
  }
  if (!Match) {
    return 0;
  }
  if (Config->DramWorkaroundMode == 0) {
    Config->Flags = (Config->Flags & ~(BIT15 | BIT20)) | BIT16;
    Config->DramWorkaroundSetting = 2;
  }
  Config->TrainingOptions &= ~BIT5;
  McWrite32 (Context, MC_RESUME_BROADCAST, McRead32 (Context, MC_RESUME_CONTROL) | 1);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    UINT32  Queue = MC_CHANNEL_QUEUE + MC_CHANNEL_STRIDE * Channel;
    McWrite32 (Context, Queue, McRead32 (Context, Queue) & ~0x01FFFF00u);
    if (Config->DramWorkaroundMode == 1) {
      UINT32  Misc = MC_CHANNEL_REFRESH_MISC + MC_CHANNEL_STRIDE * Channel;
      McWrite32 (Context, Misc, McRead32 (Context, Misc) | BIT8);
    }
  }
  return 0;
}
