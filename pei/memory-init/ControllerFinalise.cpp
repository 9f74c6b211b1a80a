/** @file  The last rows of the step table: the final per-byte and per-channel settings of a
           trained controller, bringing a restored controller out of reset, the switch between
           the two passes of two-point training, and normal mode with the memory map locked.
           Every poll gives up after 10,000 ms of GetTimeStamp. **/
#include "MemoryInitInternal.h"

#include <DebugLog.h>

#define MC_IO_CONTROL            0x2008
#define MC_CHANNEL_HASH_SEED     0x2000
#define MC_CHANNEL_MISC          0x401C
#define MC_CHANNEL_ECC           0x5004
#define MC_CHANNEL_STRIDE        0x400
#define MC_RESUME_CONTROL        0x402C
#define MC_RESUME_BROADCAST      0x4C2C
#define MC_CHANNEL_QUEUE         0x4210
#define MC_DDRIO_CONTROL_A       0x48A8
#define MC_DDRIO_CONTROL_B       0x48B0
#define MC_SCHEDULER_CONTROL     0x5030
#define MC_COMMAND_STATUS        0x5074
#define MC_MAP_LOCK              0x50FC
#define MC_POWER_THERMAL         0x5880
#define MC_COMP_CONTROL          0x5F08
#define MC_NORMAL_MODE           0x5D10

#define SCHED_NORMAL_MODE_BITS   0x89       // bits 0, 3 and 7
#define SCHED_NORMAL_MODE_DONE   BIT5
#define SCHED_SELF_REFRESH_ENTER BIT11
#define SCHED_SELF_REFRESH_EXIT  BIT12
#define COMMAND_ENGINE_BUSY      BIT8

#define HB_GRAPHICS_CONTROL      0x50
#define HB_ME_MASK               0x78

#define MAILBOX_TYPE_PCODE       1
#define MAILBOX_SELF_REFRESH     0x122

CONST LPDDR3_VENDOR  mLpddr3Vendors[LPDDR3_VENDOR_COUNT] = {
  { 0x01, 0, 0xCE00, "Samsung" },
  { 0x03, 0, 0xFE02, "Elpida" },
  { 0x06, 0, 0xAD00, "Hynix" },
  { 0xFF, 0, 0x2C00, "Micron" },
};

// Polls until every bit of Mask reads 1. @retval 0 set; 1 the limit passed first.
STATIC UINT32
McPollSet (
  IN  MEMORY_INIT_CONTEXT  *Context,
  IN  UINT32               Offset,
  IN  UINT32               Mask,
  OUT UINT32               *Last
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;
  UINT64                      Start  = Table->GetTimeStamp (Context);

  for ( ; ; ) {
    *Last = McRead32 (Context, Offset);
    if ((*Last & Mask) == Mask) {
      return 0;
    }
    if (Table->GetTimeStamp (Context) - Start >= MEM_POLL_LIMIT_MS) {
      return 1;
    }
  }
}

STATIC VOID
McOr32 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Offset,
  IN UINT32               Bits
  )
{
  McWrite32 (Context, Offset, McRead32 (Context, Offset) | Bits);
}

/**
  Records the maker an LPDDR3 rank's MR5 names (fourth byte only) in the DIMM's SPD image, at the
  module and DRAM maker fields of its layout, so the identity CRC and the saved identity carry it.
**/
VOID
RecordLpddr3Vendor (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     UINT32               Channel,
  IN     UINT32               Dimm,
  IN     CONST UINT8          *Mr5
  )
{
  UINT8   *Spd = Context->Inputs.ChannelInputs[Channel].Dimms[Dimm].Spd;
  UINT32  Index;
  UINT16  Maker;

  if (IsTwoPointLowPass (Context)) {
    return;
  }
  for (Index = 0; Index < LPDDR3_VENDOR_COUNT; Index++) {
    if (mLpddr3Vendors[Index].Mr5Id != Mr5[3]) {
      continue;
    }
    Maker = mLpddr3Vendors[Index].MakerCode;
    if (Spd[2] == 0xF1) {
      CopyMem (&Spd[117], &Maker, sizeof (Maker));
      CopyMem (&Spd[148], &Maker, sizeof (Maker));
    } else {
      CopyMem (&Spd[320], &Maker, sizeof (Maker));
      CopyMem (&Spd[350], &Maker, sizeof (Maker));
    }
    return;
  }
}

// Cold boots on LPDDR3: every present rank's MR5.
VOID
ApplyLpddr3VendorSettings (
  IN OUT MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT8  Channel;
  UINT8  Rank;
  UINT8  Mr5[4];

  if ((Context->Inputs.Mode != MEM_MODE_COLD) || (Context->Outputs.DdrType != MEM_LPDDR3)) {
    return;
  }
  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    for (Rank = 0; Rank < MEM_RANKS; Rank++) {
      if ((Context->Outputs.Channels[Channel].RankPresentMask & (1u << Rank)) == 0) {
        continue;
      }
      if (ReadLpddr3ModeRegister (Context, Channel, Rank, 5, Mr5) == 0) {
        RecordLpddr3Vendor (Context, Channel, Rank / 2, Mr5);
      }
    }
  }
}

// With Config.Flags bit 10: the data-control option bits of every byte and their channel partners.
VOID
SetDataControlOptionBits (
  IN OUT MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_REGISTER_CACHE  *Cache = Context->RegisterCache;
  UINT8                       Channel;
  UINT32                      Byte;
  UINT32                      Base;

  if ((Context->Inputs.Config.Flags & BIT10) == 0) {
    return;
  }
  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    for (Byte = 0; Byte < Context->Outputs.ByteLanes && Byte < MEM_BYTE_LANES; Byte++) {
      Cache->Channels[Channel].DataControl1Image[Byte] |= BIT6;
      McWrite32 (Context, GetDataControl1Address (Channel, Byte), Cache->Channels[Channel].DataControl1Image[Byte]);
    }
    // The channel's data-register base is its broadcast block.
    Base = GetDataControl0Address (Channel, 0xFF) - 0x80;
    if (Context->Outputs.DdrType == MEM_LPDDR3) {
      McOr32 (Context, Base - 0x19FC, BIT28);
    }
    McOr32 (Context, Base, BIT28);
    McOr32 (Context, Base - 0x15F0, BIT28);
    McOr32 (Context, Base - 0x1FF0, BIT28);
  }
}

// Bits 17:13 of each byte's data-control-2: the read-enable window end (see the step's comment).
STATIC VOID
ProgramReadWindowEnds (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     UINT8                Channel
  )
{
  CHANNEL_OUTPUT_RECORD   *Record = &Context->Outputs.Channels[Channel];
  CHANNEL_REGISTER_CACHE  *Images = &Context->RegisterCache->Channels[Channel];
  UINT32                  Lanes   = (Context->Outputs.ByteLanes < MEM_BYTE_LANES) ? Context->Outputs.ByteLanes : MEM_BYTE_LANES;
  UINT32                  Largest = 0;
  UINT32                  Clocks  = 1;
  UINT32                  Limit;
  UINT32                  Rank;
  UINT32                  Byte;
  INT32                   Field;
  UINT32                  Current;
  UINT32                  Value;

  for (Rank = 0; Rank < MEM_RANKS; Rank++) {
    if ((Record->RankPresentMask & (1u << Rank)) == 0) {
      continue;
    }
    for (Byte = 0; Byte < Lanes; Byte++) {
      if ((UINT32)(Record->RcvEnDelay[Rank][Byte] >> 6) > Largest) {
        Largest = Record->RcvEnDelay[Rank][Byte] >> 6;
      }
    }
  }
  // A clock value of 0 (no timing yet) is taken as one clock instead of a division by zero.
  if ((Context->Outputs.DdrType == MEM_LPDDR3) && (Context->Outputs.ClockValue != 0)) {
    Clocks = (Context->Outputs.ClockValue + 63u) / Context->Outputs.ClockValue;
  }
  Limit = 2 * Clocks + Largest + 15 + (((Images->DataControl1Image[0] & BIT31) != 0) ? 1 : 0);
  if (Limit > 31) {
    Limit = 31;
  }
  for (Byte = 0; Byte < Lanes; Byte++) {
    Field = (INT32)(INT8)SignExtendBits ((UINT8)((Images->DataControl1Image[Byte] >> 14) & 0xF), 4, 8) + 14 +
            (INT32)((Images->DataControl1Image[Byte] >> 18) & 7);
    if (Field > 31) {
      Field = 31;
    }
    Current = (Images->DataControl2Image[Byte] >> 13) & 0x1F;
    if ((Images->DataControl0Image & BIT30) == 0) {
      Value = (Field > 17) ? (UINT32)Field : 17;
    } else {
      Value = (Limit > Current) ? Limit : Current;
    }
    Images->DataControl2Image[Byte] = (Images->DataControl2Image[Byte] & ~(0x1Fu << 13)) | (Value << 13);
    McWrite32 (Context, GetDataControl2Address (Channel, Byte), Images->DataControl2Image[Byte]);
  }
}

/** Row 55: the final per-byte and per-channel settings. Always 0. **/
UINT32
McConfigureStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS         *Outputs = &Context->Outputs;
  MEMORY_INIT_REGISTER_CACHE  *Cache   = Context->RegisterCache;
  UINT32                      Flags    = Context->Inputs.Config.Flags;
  UINT32                      Random;
  UINT32                      Misc;
  UINT8                       Channel;

  IsStepSkipped (Context, MEM_STEP_HOOK_MC_CONFIG);
  ApplyLpddr3VendorSettings (Context);
  SetDataControlOptionBits (Context);

  Cache->IoControlImage &= ~BIT23;
  McWrite32 (Context, MC_IO_CONTROL, Cache->IoControlImage);

  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    if ((Flags & BIT3) != 0) {
      Random = 0;
      Context->Inputs.CallTable->GetRandomNumber32 (&Random);
      McWrite32 (Context, MC_CHANNEL_HASH_SEED + 4 * Channel, ((Random & 0xFFFF) * 2) | 0x3E0001);
    }
    Misc = McRead32 (Context, MC_CHANNEL_MISC + MC_CHANNEL_STRIDE * Channel);
    if ((Flags & BIT11) == 0) {
      Misc &= ~BIT23;
    }
    McWrite32 (Context, MC_CHANNEL_MISC + MC_CHANNEL_STRIDE * Channel, Misc);
    if (Outputs->EccEnabled != 0) {
      McOr32 (Context, MC_CHANNEL_ECC + 4 * Channel, BIT12 | BIT13);
    }
  }

  McResumeStep (Context);

  if (((Context->Inputs.Config.TrainingEnables & BIT25) == 0) || (Outputs->DdrType == MEM_LPDDR3)) {
    UpdateByteReceiveTiming (Context);
    if (Outputs->DdrType == MEM_LPDDR3) {
      for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
        if (IsChannelPresent (Outputs, Channel)) {
          Cache->Channels[Channel].DataControl0Image |= BIT30;
          McWrite32 (Context, GetDataControl0Address (Channel, 0xFF), Cache->Channels[Channel].DataControl0Image);
        }
      }
    }
  }
  UpdateByteReadStrobeRange (Context);

  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (Outputs, Channel)) {
      ProgramReadWindowEnds (Context, Channel);
    }
  }

  ProgramByteLatencySums (Context);
  ResetMcCommandState (Context);
  IsStepSkipped (Context, MEM_STEP_HOOK_TURNAROUND_OVERRIDES);
  SaveTurnaroundValues (Context);
  if ((Flags & BIT20) == 0) {
    ProgramDimmPowerWeights (Context);
  }
  SelectRandomDramAddresses (Context);
  return 0;
}

/**
  Row 60 (and from McConfigureStep): brings the controller out of its reset state; on warm and S3
  boots of two-point training the queues are drained with the resume and queue registers held.

  @retval 0  the command engine went idle.
  @retval 1  it stayed busy for 10,000 ms.
**/
UINT32
McResumeStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  BOOLEAN  Hold;
  UINT32   Resume = 0;
  UINT32   Queue[MEM_CHANNELS];
  UINT32   Channel;

  Hold = (BOOLEAN)((Context->Inputs.Config.TwoPointMode == 3) &&
                   ((Context->Inputs.Mode == MEM_MODE_WARM) || (Context->Inputs.Mode == MEM_MODE_S3)));
  if (Hold) {
    Resume = McRead32 (Context, MC_RESUME_CONTROL);
    McWrite32 (Context, MC_RESUME_BROADCAST, Resume | 0x81);
    for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      Queue[Channel] = McRead32 (Context, MC_CHANNEL_QUEUE + MC_CHANNEL_STRIDE * Channel);
      McWrite32 (Context, MC_CHANNEL_QUEUE + MC_CHANNEL_STRIDE * Channel, Queue[Channel] & ~0x01FFFF00u);
    }
  }
  McWrite32 (Context, MC_DDRIO_CONTROL_A, 0x3000);
  McWrite32 (Context, MC_DDRIO_CONTROL_B, 0x3000);
  if (McPollClear (Context, MC_COMMAND_STATUS, COMMAND_ENGINE_BUSY, MEM_POLL_LIMIT_MS) != 0) {
    return 1;
  }
  if (Hold) {
    WaitForMcQueuesIdle (Context);
    McWrite32 (Context, MC_RESUME_BROADCAST, Resume);
    for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      McWrite32 (Context, MC_CHANNEL_QUEUE + MC_CHANNEL_STRIDE * Channel, Queue[Channel]);
    }
  }
  ProgramPowerDownTimer (Context);
  return 0;
}

/**
  Self-refresh entry then exit, then tells the processor (when the platform gives the mailbox
  write; without it the cycle still counts as done).

  @retval 0                   done.
  @retval MEM_STATUS_TIMEOUT  an entry or exit request did not clear in 10,000 ms.
**/
UINT32
McSelfRefreshCycle (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;
  UINT32                      Status;

  McOr32 (Context, MC_SCHEDULER_CONTROL, SCHED_SELF_REFRESH_ENTER);
  if (McPollClear (Context, MC_SCHEDULER_CONTROL, SCHED_SELF_REFRESH_ENTER, MEM_POLL_LIMIT_MS) != 0) {
    return MEM_STATUS_TIMEOUT;
  }
  McOr32 (Context, MC_SCHEDULER_CONTROL, SCHED_SELF_REFRESH_EXIT);
  if (McPollClear (Context, MC_SCHEDULER_CONTROL, SCHED_SELF_REFRESH_EXIT, MEM_POLL_LIMIT_MS) != 0) {
    return MEM_STATUS_TIMEOUT;
  }
  if (Table->WriteMailbox != NULL) {
    Status = 0;
    Table->WriteMailbox (MAILBOX_TYPE_PCODE, MAILBOX_SELF_REFRESH, 0, &Status);
  }
  return 0;
}

/**
  Row 64 (two-point mode 3): pass 0 puts the DRAM into self-refresh for the clock change and waits
  until the command engine shows it; pass 1 brings it out.

  @retval 0                   switched.
  @retval MEM_STATUS_TIMEOUT  the request did not clear, or the engine never showed self-refresh,
                              in 10,000 ms.
**/
UINT32
McPassSwitchStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_CONFIG_IMAGE  *Config = &Context->Inputs.Config;
  UINT32                    Value   = McRead32 (Context, MC_SCHEDULER_CONTROL);
  UINT32                    Last;
  UINT8                     PowerDown;

  if (Context->RegisterCache->Pass == 0) {
    PowerDown             = Config->PowerDownMode;
    Config->PowerDownMode = 0;
    ProgramPowerDownTimer (Context);
    Config->PowerDownMode = PowerDown;
    McWrite32 (Context, MC_SCHEDULER_CONTROL, Value | 0x808);
    if (McPollClear (Context, MC_SCHEDULER_CONTROL, SCHED_SELF_REFRESH_ENTER, MEM_POLL_LIMIT_MS) != 0) {
      return MEM_STATUS_TIMEOUT;
    }
    if (McPollSet (Context, MC_COMMAND_STATUS, COMMAND_ENGINE_BUSY, &Last) != 0) {
      LOG_ERROR ("McPassSwitchStep: self-refresh not reached, 0x%x = 0x%x\n", MC_COMMAND_STATUS, Last);
      return MEM_STATUS_TIMEOUT;
    }
    return 0;
  }
  McWrite32 (Context, MC_SCHEDULER_CONTROL, Value | SCHED_SELF_REFRESH_EXIT);
  if (McPollClear (Context, MC_SCHEDULER_CONTROL, SCHED_SELF_REFRESH_EXIT, MEM_POLL_LIMIT_MS) != 0) {
    return MEM_STATUS_TIMEOUT;
  }
  return 0;
}

STATIC VOID
HostBridgeOr32 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT16               Register,
  IN UINT32               Bits
  )
{
  UINT32  Base = Context->Inputs.PciExpressBase;

  HostBridgeWrite32 (Context, Base, Register, HostBridgeRead32 (Context, Base, Register) | Bits);
}

/**
  Locks the map into the controller and PRMRR into the processor and, with the lock option, locks
  the host bridge's memory-map registers (a locked register ignores every later write).
**/
VOID
LockMemoryMapRegisters (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  STATIC CONST UINT16  Locked[] = { 0xA0, 0xBC, 0xA8, 0x90, 0x98, 0x5C, 0xB0, 0xB4 };
  MEMORY_INIT_INPUTS   *Inputs  = &Context->Inputs;
  UINT32               Base     = Inputs->PciExpressBase;
  UINT32               Index;
  UINT32               Value;

  McWrite32 (Context, MC_MAP_LOCK, 0x8F);
  Inputs->CallTable->ProgramPrmrrSlot ((UINT32)Inputs->CallTable->LeftShift64 (Context->Outputs.MemoryMap.PrmrrBase, 20),
                                       (UINT32)Inputs->CallTable->LeftShift64 (Inputs->PrmrrMb, 20));
  if (Inputs->Config.LockMemoryMap == 0) {
    return;
  }
  for (Index = 0; Index < ARRAY_SIZE (Locked); Index++) {
    HostBridgeOr32 (Context, Locked[Index], BIT0);
  }
  HostBridgeOr32 (Context, HB_ME_MASK, BIT10);
  HostBridgeWrite16 (Context, Base, HB_GRAPHICS_CONTROL, (UINT16)(HostBridgeRead16 (Context, Base, HB_GRAPHICS_CONTROL) | BIT0));
  Value = McRead32 (Context, MC_POWER_THERMAL) & ~BIT5;
  if ((Inputs->Config.Flags & BIT19) != 0) {
    Value |= BIT5;
  }
  McWrite32 (Context, MC_POWER_THERMAL, Value);
}

/**
  Row 66: normal mode. Nothing in pass 0 of two-point training.

  @retval 0  in normal mode; the marker the next warm boot reads is set.
  @retval 1  the controller did not report normal mode in 10,000 ms.
**/
UINT32
McNormalModeStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT32  Last;

  if (IsTwoPointLowPass (Context)) {
    return 0;
  }
  if (Context->Inputs.Config.TwoPointMode == 1) {
    McSelfRefreshCycle (Context);
  }
  ProgramAddressRangeRegisters (Context);
  McOr32 (Context, MC_SCHEDULER_CONTROL, SCHED_NORMAL_MODE_BITS);
  LockMemoryMapRegisters (Context);
  if (McPollSet (Context, MC_SCHEDULER_CONTROL, SCHED_NORMAL_MODE_DONE, &Last) != 0) {
    return 1;
  }
  McWrite32 (Context, MC_COMP_CONTROL, 0x14);
  McWrite64 (Context, MC_NORMAL_MODE, 1);
  return 0;
}
