/** @file  The memory clock: conversions between data rate, reference ratio and clock period, the
           read-back of the running frequency, and the frequency change. All 64-bit products and
           quotients go through the call table, as the 32-bit image has no helpers of its own. **/
#include "MemoryInitInternal.h"

#define MC_FREQUENCY_REQUEST   0x5E00
#define MC_FREQUENCY_STATUS    0x5E04
#define MC_PASS_CONTROL        0x501C
#define MC_SCHEDULER_CONTROL   0x5030
#define MC_CHANNEL_CONFIG      0x4028
#define MC_BROADCAST_CONFIG    0x4C28
#define MC_DDRIO_CONTROL_A     0x48A8
#define MC_DDRIO_CONTROL_B     0x48B0

#define FREQ_RATIO_LOW_MASK    0x0F
#define FREQ_RATIO_BIT4        BIT5
#define FREQ_REFERENCE_SELECT  BIT4
#define FREQ_DOUBLED           BIT8
#define FREQ_RUN_BUSY          BIT31

#define FREQ_MIN_RATIO           3
#define FREQ_MAX_RATIO           15
#define FREQ_MAX_EXTENDED_RATIO  31

#define DEFAULT_REFERENCE_HZ  100000000u

STATIC UINT64
Multiply (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT64               Value,
  IN UINT32               By
  )
{
  return Context->Inputs.CallTable->MultiplyU64 (Value, By);
}

STATIC UINT64
Divide (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT64               Value,
  IN UINT64               By
  )
{
  return Context->Inputs.CallTable->DivideU64 (Value, By, NULL);
}

STATIC UINT32
ReferenceHz (
  IN UINT32  RefClockHz
  )
{
  return (RefClockHz == 0) ? DEFAULT_REFERENCE_HZ : RefClockHz;
}

/**
  The doubled-ratio rule shared by both conversions from a ratio: with DoubledRatio set the ratio
  field counts half steps, 2 × ratio + 1 of them, each half the size.
**/
STATIC VOID
ApplyDoubledRatio (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN OUT UINT32               *Step,
  IN OUT UINT32               *Ratio
  )
{
  if ((Context->Outputs.DoubledRatio != 0) && (*Ratio != 0)) {
    *Step  = *Step / 2;
    *Ratio = 2 * *Ratio + 1;
  }
}

/**
  Ratio of the reference clock that gives DataRate, rounded to the nearest. A reference below
  100 kHz has no step and gives ratio 0 (which no frequency change accepts) instead of a division
  by zero.
**/
UINT32
DataRateToRatio (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               DataRate,
  IN UINT32               RefClockSelect,
  IN UINT32               RefClockHz
  )
{
  UINT32  Scale;
  UINT64  Unit;

  Scale = (RefClockHz == 0) ? 1000 : RefClockHz / 100000;
  Unit  = Multiply (Context, (RefClockSelect == 1) ? 200000 : 266667, Scale);
  if (Unit == 0) {
    return 0;
  }
  return (UINT32)Divide (Context, Divide (Context, Multiply (Context, DataRate, 1000000000u), Unit) + 500, 1000);
}

/** Data rate in MT/s of Ratio (0 for ratio 0). **/
UINT32
RatioToDataRate (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Ratio,
  IN UINT32               RefClockSelect,
  IN UINT32               RefClockHz
  )
{
  UINT32  Step  = (RefClockSelect == 1) ? 200000000u : 266666667u;
  UINT32  Steps = Ratio;
  UINT64  Product;

  ApplyDoubledRatio (Context, &Step, &Steps);
  Product = Multiply (Context, Multiply (Context, Step, Steps), ReferenceHz (RefClockHz));
  return (UINT32)Divide (Context, Product + 50000000000000ull, 100000000000000ull);
}

/** Clock period in femtoseconds of Ratio; 0 for ratio 0. **/
UINT32
RatioToClockPeriod (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Ratio,
  IN UINT32               RefClockSelect,
  IN UINT32               RefClockHz
  )
{
  UINT32  Step  = (RefClockSelect == 1) ? 1000000000u : 1333333333u;
  UINT32  Steps = Ratio;
  UINT64  Period;

  ApplyDoubledRatio (Context, &Step, &Steps);
  Period = Multiply (Context, Multiply (Context, ReferenceHz (RefClockHz) / 100000, Step), Steps);
  if (Period == 0) {
    return 0;
  }
  return (UINT32)Divide (Context, 10000000000000000000ull, Period);
}

/**
  The frequency the controller runs at, from its request and status registers. Every out
  pointer may be NULL.

  @return  the data rate in MT/s; 0 when nothing runs.
**/
UINT32
GetCurrentFrequency (
  IN  MEMORY_INIT_CONTEXT  *Context,
  OUT UINT32               *ClockPeriodFs   OPTIONAL,
  OUT UINT8                *Ratio           OPTIONAL,
  OUT UINT32               *RefClockSelect  OPTIONAL,
  OUT UINT8                *Doubled         OPTIONAL
  )
{
  UINT32  Request = McRead32 (Context, MC_FREQUENCY_REQUEST);
  UINT32  Status  = McRead32 (Context, MC_FREQUENCY_STATUS);
  UINT8   Running = (UINT8)(Status & FREQ_RATIO_LOW_MASK);
  UINT32  Select  = ((Request & FREQ_REFERENCE_SELECT) != 0) ? 1 : 0;
  UINT32  RefHz   = Context->Inputs.Config.RefClockHz;

  if ((Context->Outputs.ExtendedRatioAllowed != 0) && ((Status & FREQ_RATIO_BIT4) != 0)) {
    Running += 16;
  }
  if (Ratio != NULL) {
    *Ratio = Running;
  }
  if (RefClockSelect != NULL) {
    *RefClockSelect = Select;
  }
  if (Doubled != NULL) {
    *Doubled = ((Status & FREQ_DOUBLED) != 0) ? 1 : 0;
  }
  if (ClockPeriodFs != NULL) {
    *ClockPeriodFs = RatioToClockPeriod (Context, Running, Select, RefHz);
  }
  return RatioToDataRate (Context, Running, Select, RefHz);
}

/**
  Sets the memory clock to Outputs.Ratio (taken from the data rate or the custom ratio on a cold
  boot) unless the controller already runs one, and in pass 1 of two-point training brings the
  controller and the DDR IO back to a known state at the new clock.

  @retval 0                           running at the requested ratio (or already running).
  @retval MEM_STATUS_FREQUENCY_ERROR  the ratio is out of range, the request never completed or the
                                      controller settled at another ratio.
  @return the status of waiting for the controller's initialisation or its command engine.
**/
UINT32
ChangeMemoryFrequency (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs   = &Context->Outputs;
  CONST MEMORY_INIT_CONFIG_IMAGE *Config = &Context->Inputs.Config;
  BOOLEAN              HighPass   = IsTwoPointHighPass (Context);
  UINT32               Period;
  UINT32               Select;
  UINT32               Rate;
  UINT32               Wanted;
  UINT32               PassControl = 0;
  UINT32               Broadcast;
  UINT32               Status;
  UINT8                Running;

  Rate = GetCurrentFrequency (Context, &Period, &Running, &Select, NULL);
  if ((Rate != 0) && !HighPass) {
    Outputs->DataRate       = Rate;
    Outputs->ClockPeriodFs  = Period;
    Outputs->RefClockSelect = Select;
    Outputs->Ratio          = Running;
    return 0;
  }

  Wanted = Outputs->Ratio;
  if (Context->Inputs.Mode == MEM_MODE_COLD) {
    if ((Config->TimingProfile == 1) && (Config->CustomRatio != 0)) {
      Wanted = Config->CustomRatio;
    } else {
      Wanted = DataRateToRatio (Context, Outputs->DataRate, Outputs->RefClockSelect, Config->RefClockHz);
    }
  }
  // Range-checked before it is narrowed to the byte field.
  if ((Wanted < FREQ_MIN_RATIO) ||
      (Wanted > ((Outputs->ExtendedRatioAllowed != 0) ? FREQ_MAX_EXTENDED_RATIO : FREQ_MAX_RATIO))) {
    return MEM_STATUS_FREQUENCY_ERROR;
  }
  Outputs->Ratio = (UINT8)Wanted;

  if (HighPass) {
    PassControl = McRead32 (Context, MC_PASS_CONTROL);
    McWrite32 (Context, MC_PASS_CONTROL, PassControl | BIT30);
  }

  McWrite32 (Context, MC_FREQUENCY_REQUEST,
             FREQ_RUN_BUSY | ((UINT32)(Outputs->DoubledRatio & 1) << 8) |
             ((Outputs->RefClockSelect != 0) ? FREQ_REFERENCE_SELECT : 0) | (Wanted & FREQ_RATIO_LOW_MASK) |
             (((Outputs->ExtendedRatioAllowed != 0) && ((Wanted & BIT4) != 0)) ? FREQ_RATIO_BIT4 : 0));
  if (McPollClear (Context, MC_FREQUENCY_REQUEST, FREQ_RUN_BUSY, MEM_POLL_LIMIT_MS) != 0) {
    return MEM_STATUS_FREQUENCY_ERROR;
  }

  Outputs->DataRate = GetCurrentFrequency (Context, NULL, &Running, NULL, NULL);
  if (Running != Outputs->Ratio) {
    return MEM_STATUS_FREQUENCY_ERROR;
  }

  Status = WaitInitComplete (Context);
  if (Status != 0) {
    return Status;
  }
  McDelay (Context, 240);

  if (HighPass) {
    McWrite32 (Context, MC_PASS_CONTROL, PassControl & ~BIT30);
    Broadcast = McRead32 (Context, MC_CHANNEL_CONFIG) | BIT31;
    McWrite32 (Context, MC_BROADCAST_CONFIG, Broadcast);
    McWrite32 (Context, MC_SCHEDULER_CONTROL, McRead32 (Context, MC_SCHEDULER_CONTROL) & ~BIT3);
    Status = WaitForMcCommandIdle (Context);
    if (Status != 0) {
      return Status;
    }
    McWrite32 (Context, MC_BROADCAST_CONFIG, Broadcast & ~BIT31);
    McWrite32 (Context, MC_DDRIO_CONTROL_A, 0x1000);
    McWrite32 (Context, MC_DDRIO_CONTROL_B, 0x1000);
    ResetDdrIo (Context);
  }
  return 0;
}
