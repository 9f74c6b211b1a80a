/** @file  JEDEC initialisation of DDR3 and DDR4: the reset-pin sequence, the mode registers in
           JEDEC order, ZQ calibration, and the controller's command sequencer that carries every
           mode-register write of the training. **/
#include "ModeRegisters.h"
#include "MemoryTrainingInternal.h"

namespace {

BOOLEAN
RankPresent (IN MEMORY_INIT_CONTEXT *Context, IN UINT8 Channel, IN UINT8 Rank)
{
  return (Context->Outputs.Channels[Channel].RankPresentMask & (1u << Rank)) != 0;
}

/** Polls until any bit of Mask is set, for at most LimitMs. @retval the bits seen, 0 on time-out. **/
UINT32
PollAnySet (IN MEMORY_INIT_CONTEXT *Context, IN UINT32 Offset, IN UINT32 Mask, IN UINT32 LimitMs)
{
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;
  UINT64                      Start  = Table->GetTimeStamp (Context);
  for ( ; ; ) {
    UINT32  Seen = McRead32 (Context, Offset) & Mask;
    if (Seen != 0) {
      return Seen;
    }
    if (Table->GetTimeStamp (Context) - Start >= LimitMs) {
      return 0;
    }
  }
}

}  // namespace

/**
  Sends one command to the selected present ranks of a channel through the sequencer.

  @retval 0                    done.
  @retval MEM_STATUS_FAILURE   no present rank selected, or the sequencer reported an error.
  @retval MEM_STATUS_TIMEOUT   the sequencer showed neither done nor error in 10,000 ms.
**/
UINT32
SendDramCommand (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                RankMask,
  IN UINT8                Type,
  IN UINT8                Bank,
  IN CONST UINT16         *Values,
  IN UINT8                Spacing
  )
{
  CHANNEL_OUTPUT_RECORD  *Record = &Context->Outputs.Channels[Channel];
  UINT32                 c       = 0x400 * Channel;
  UINT32                 Count   = 0;
  UINT32                 Saved;
  UINT32                 Seen;
  UINT32                 Status;

  McWrite32 (Context, 0x41C0 + c, 0x10);
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (((Record->RankPresentMask & RankMask) & (1u << Rank)) == 0) {
      continue;
    }
    UINT16  Value = Values[Rank / 2];
    UINT32  Word  = ((UINT32)(Bank & 0xF) << 24) | Value;
    if ((Rank & 1) && Record->Dimms[Rank / 2].AddressMirrored) {
      Word = MirrorRankAddress (Context, &Record->Dimms[Rank / 2], Bank, Value);
    }
    UINT32  High = ((UINT32)(Type & 0xF) << 8) | 0x0F000000 | (0xF & ~(1u << Rank));
    McWrite64 (Context, 0x41C8 + c, ((UINT64)High << 32) | Word);
    Count++;
  }
  if (Count == 0) {
    return MEM_STATUS_FAILURE;
  }
  McWrite32 (Context, 0x419C + c, ((Spacing != 0 ? Spacing : 3) & 7) | (((Count - 1) & 7) << 16) | 0x30000080);
  Saved = McRead32 (Context, 0x48A8 + 8 * Channel);
  McWrite32 (Context, 0x48A8 + 8 * Channel, (Saved & ~(BIT11 | BIT13)) | BIT12);
  McWrite32 (Context, 0x48B8 + 4 * Channel, 4);
  McWrite32 (Context, 0x48A8 + 8 * Channel, (Saved & ~(BIT11 | BIT12 | BIT13)) | BIT13);
  McWrite32 (Context, 0x41D0 + c, 1);
  McWrite32 (Context, 0x48B8 + 4 * Channel, 5);
  // A sequencer that never answers would hang the POST: bounded like every controller poll.
  Seen = PollAnySet (Context, 0x4804, (1u << (16 + Channel)) | (1u << Channel), MEM_POLL_LIMIT_MS);
  if (Seen == 0) {
    Status = MEM_STATUS_TIMEOUT;
  } else {
    Status = (Seen & (1u << Channel)) ? MEM_STATUS_FAILURE : MEM_STATUS_SUCCESS;
  }
  McWrite32 (Context, 0x48A8 + 8 * Channel, Saved);
  McWrite32 (Context, 0x48B8 + 4 * Channel, 4);
  return Status;
}

UINT32
ProgramModeRegisterPerRank (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                RankMask,
  IN UINT8                Mr,
  IN CONST UINT16         *Values
  )
{
  UINT8  Type = (Context->Outputs.DdrType == MEM_DDR4) ? DRAM_COMMAND_DDR4_MRS : DRAM_COMMAND_DDR3_MRS;
  return SendDramCommand (Context, Channel, RankMask, Type, Mr, Values, 0);
}

UINT32
ProgramModeRegister (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                RankMask,
  IN UINT8                Mr,
  IN UINT16               Value
  )
{
  UINT8   Mask      = RankMask & Context->Outputs.Channels[Channel].RankPresentMask;
  UINT16  Values[2] = { 0, 0 };
  if (Mask & 0x3) {
    Values[0] = Value;
  }
  if (Mask & 0xC) {
    Values[1] = Value;
  }
  return ProgramModeRegisterPerRank (Context, Channel, RankMask, Mr, Values);
}

/**
  ZQ calibration of the present channels of ChannelMask.

  @retval MEM_STATUS_INVALID_PARAMETER  Kind is not init, long, short or reset.
  @return the last command's status.
**/
UINT32
IssueZqCalibration (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN UINT8                Kind
  )
{
  static CONST UINT16  A10[4]    = { 1, 1, 0, 0 };
  static CONST UINT8   Lpddr3[4] = { 0xFF, 0xAB, 0x56, 0xC3 };
  UINT32               Status    = MEM_STATUS_SUCCESS;
  BOOLEAN              Broadcast = FALSE;

  if (Kind > ZQ_RESET) {
    return MEM_STATUS_INVALID_PARAMETER;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (((ChannelMask & (1u << Channel)) == 0) || !IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    UINT8   Spacing   = ((Kind == ZQ_SHORT) && ((ChannelMask & (1u << (Channel + 1))) == 0)) ? 7 : 1;
    UINT16  Values[2] = { (UINT16)(A10[Kind] << 10), (UINT16)(A10[Kind] << 10) };
    if (Context->Outputs.DdrType == MEM_LPDDR3) {
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        if (RankPresent (Context, Channel, Rank)) {
          Status = WriteLpddr3ModeRegister (Context, Channel, Rank, 10, Lpddr3[Kind], 0, 0);
          McDelay (Context, (Kind == ZQ_INIT) ? 6 : (Kind == ZQ_SHORT) ? 2 : 0);
        }
      }
    } else if ((Context->Outputs.DdrType == MEM_DDR4) && (Context->Inputs.Config.TrainingOptions & BIT10)) {
      for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
        if (RankPresent (Context, Channel, Rank)) {
          Status = SendDramCommand (Context, Channel, (UINT8)(1u << Rank), DRAM_COMMAND_DDR4_ZQ, 0, Values, Spacing);
          McDelay (Context, (Kind == ZQ_INIT) ? 37 : (Kind == ZQ_SHORT) ? 5 : 0);
        }
      }
    } else {
      UINT8  Type = (Context->Outputs.DdrType == MEM_DDR4) ? DRAM_COMMAND_DDR4_ZQ : DRAM_COMMAND_DDR3_ZQ;
      Status    = SendDramCommand (Context, Channel, 0xF, Type, 0, Values, Spacing);
      Broadcast = TRUE;
    }
  }
  if (Broadcast) {
    McDelay (Context, (Kind == ZQ_INIT) ? 19 : (Kind == ZQ_SHORT) ? 2 : 0);
  }
  return Status;
}

/** Bits 16-19 of each present channel's 0x4190: the ranks that get CKE. **/
VOID
EnableChannelCke (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN BOOLEAN              FromCkeRankMask
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (&Context->Outputs, Channel)) {
      CHANNEL_OUTPUT_RECORD  *Record = &Context->Outputs.Channels[Channel];
      UINT32                 Offset  = 0x4190 + 0x400 * Channel;
      UINT32                 Ranks   = (FromCkeRankMask ? Record->CkeRankMask : Record->RankPresentMask) & 0xF;
      McWrite32 (Context, Offset, (McRead32 (Context, Offset) & ~(0xFu << 16)) | (Ranks << 16));
    }
  }
}

/** Reset-pin sequence of DDR3 and DDR4, then clocks on and the present ranks' CKE. **/
VOID
ResetDram (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table   = Context->Inputs.CallTable;
  UINT8                       Profile  = Context->Inputs.Config.TimingProfile;
  UINT32                      WaitUs   = 200;

  Table->SetDramResetPin (Context->Inputs.PciExpressBase, 1);
  McWrite32 (Context, 0x4D90, 0xF);
  Table->SetDramResetPin (Context->Inputs.PciExpressBase, 0);
  if ((Profile < MEM_PROFILES) && (Context->Outputs.SupplyVoltage[Profile] != 0) && !Context->Outputs.DramVoltageSet) {
    SetDramVoltage (Context, Context->Outputs.SupplyVoltage[Profile], &WaitUs);
  }
  if (Context->Outputs.JedecInitDone) {
    WaitUs = 1;
  }
  McDelay (Context, WaitUs * 24);
  Table->SetDramResetPin (Context->Inputs.PciExpressBase, 1);
  McDelay (Context, 12000);
  McWrite32 (Context, 0x5030, McRead32 (Context, 0x5030) | BIT22);
  McDelay (Context, 1);
  EnableChannelCke (Context, FALSE);
  McDelay (Context, 24);
}

/** @retval 0 the controller finished its initialisation; MEM_STATUS_TIMEOUT it did not in 10,000 ms. **/
UINT32
WaitInitComplete (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  return (PollAnySet (Context, 0x5084, BIT16, MEM_POLL_LIMIT_MS) != 0) ? MEM_STATUS_SUCCESS : MEM_STATUS_TIMEOUT;
}

/**
  Waits until the mode-register port and the controller queues are idle, drains them and resets
  the command state.

  @retval 1                   the command engine did not go idle.
  @retval MEM_STATUS_TIMEOUT  a port or queue stayed busy for 10,000 ms.
**/
UINT32
WaitForMcQueuesIdle (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT32  Status = WaitForMcCommandIdle (Context);
  if (Status != 0) {
    return Status;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (&Context->Outputs, Channel) &&
        ((McPollClear (Context, 0x4214 + 0x400 * Channel, BIT31, MEM_POLL_LIMIT_MS) != 0) ||
         (McPollClear (Context, 0x43D0 + 0x400 * Channel, BIT0, MEM_POLL_LIMIT_MS) != 0))) {
      return MEM_STATUS_TIMEOUT;
    }
  }
  McWrite32 (Context, 0x4FD0, 1);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (&Context->Outputs, Channel) &&
        (McPollClear (Context, 0x43D0 + 0x400 * Channel, BIT0, MEM_POLL_LIMIT_MS) != 0)) {
      return MEM_STATUS_TIMEOUT;
    }
  }
  ResetMcCommandState (Context);
  return MEM_STATUS_SUCCESS;
}

/** JEDEC initialisation (DDR3, DDR4; LPDDR3 through its own reset and mode-register list). **/
UINT32
RunJedecInit (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT32               Status;

  ResetDdrIo (Context);
  Status = WaitInitComplete (Context);
  if (Status == MEM_STATUS_SUCCESS) {
    McWrite32 (Context, 0x4D94, 0xF);
    if (Outputs->DdrType == MEM_LPDDR3) {
      Status = ResetLpddr3 (Context);
      if ((Status == MEM_STATUS_SUCCESS) && Outputs->CaTrainingFlag) {
        Status = Lpddr3ModeRegisterStep (Context);
      }
      McWrite32 (Context, 0x4D94, 0);
      return Status;
    }
    ResetDram (Context);
    UINT32  Rate = Outputs->DataRate;
    if (Outputs->DdrType == MEM_DDR4) {
      UINT8  Wcl  = (Rate <= 1600) ? 0 : (Rate <= 2400) ? 1 : 2;
      UINT8  Tccd = (Rate <= 1333) ? 4 : (Rate <= 1867) ? 5 : (Rate <= 2400) ? 6 : 7;
      Status = ProgramDdr4Mr3 (Context, Wcl);
      if (Status == 0) Status = ProgramDdr4Mr6 (Context, (UINT8)(Tccd - 4), Outputs->JedecInitDone);
      if (Status == 0) Status = ProgramDdr4Mr5 (Context);
      if (Status == 0) Status = ProgramDdr4Mr4 (Context);
      if (Status == 0) Status = ProgramDdr4Mr2 (Context);
      if (Status == 0) Status = ProgramDdr4Mr1 (Context, 0);
      if (Status == 0) Status = ProgramDdr4Mr0 (Context);
      if (Status == 0) Status = IssueZqCalibration (Context, 0x3, ZQ_INIT);
      if ((Status == 0) && !Outputs->SavedDimmsVerified) {
        Status = InitDramWriteVref (Context);
      } else if (Status == 0) {
        // The stored VrefDQ values again: the channel's, then every device's.
        Status = SetMarginOffset (Context, MARGIN_WRITE_VREF, 0, 0, 1, 0, 0xF, 0, 0, 0, 2);
        if (Status == 0) {
          Status = SetMarginOffset (Context, MARGIN_WRITE_VREF, 0, 0, 1, 0, 0xF, 0x1FF, 0, 0, 2);
        }
      }
    } else {
      Status = ProgramDdr3Mr2 (Context);
      if (Status == 0) Status = ProgramDdr3Mr3 (Context);
      if (Status == 0) Status = ProgramDdr3Mr1 (Context, 0);
      if (Status == 0) Status = ProgramDdr3Mr0 (Context);
      if (Status == 0) Status = IssueZqCalibration (Context, 0x3, ZQ_INIT);
    }
    McWrite32 (Context, 0x4D94, 0);
    if (!Outputs->JedecInitDone) {
      for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (IsChannelPresent (Outputs, Channel)) {
          UINT32  Offset = 0x1C20 + 0x100 * Channel;
          McWrite32 (Context, Offset, McRead32 (Context, Offset));
        }
      }
      Outputs->JedecInitDone = 1;
    }
  }
  Outputs->SavedDimmsVerified = 1;
  return Status;
}
