/** @file  The platform call table and what sits right on it: its set-up from MEMORY_PLATFORM_CONFIG,
           the functions handed back to the platform, the controller register accessors with their
           counters, the controller delay and poll helpers, channel and DIMM presence, and the
           addresses of the DDR-IO data registers. Owns nothing: the table lives in the context's
           caller, the counters in the outputs. **/
#include "MemoryInitInternal.h"
#include "SiliconInitPeiInternal.h"
#include "MemoryTrainingInternal.h"

#define MC_DUMMY_READ_REGISTER  0x4340
#define MC_COMP_CONTROL         0x5F08
#define MC_COMMAND_CONTROL      0x5060
#define MC_COMMAND_STATUS       0x5074
#define HPET_MAIN_COUNTER       0xF0

STATIC VOID EFIAPI
ProgramPrmrrSlot (
  IN UINT32  Base,
  IN UINT32  Size
  )
{
  ProgramPrmrr (Base, Size);
}

/**
  Fills the call table (slots 0-43 from the platform block, copied with the block's own CopyMemory
  slot; 44 and 45 ours), publishes MEMORY_PLATFORM_EXPORTS at the block's +204, copies the PCI
  configuration port words into Inputs.Config and reads the processor id and stepping.
**/
VOID
SetUpPlatformCallTable (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     CONST VOID           *MemoryConfig,
  IN     VOID                 *PlatformConfig
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;
  MEMORY_PLATFORM_EXPORTS     Exports;
  MEM_COPY_MEMORY             PlatformCopy;
  UINT32                      Slot;

  Exports.SystemToDimmAddress   = SystemToDimmAddress;
  Exports.DimmToSystemAddress   = DimmToSystemAddress;
  Exports.IsChannelPresent      = IsChannelPresent;
  Exports.ReturnZeroHook        = ReturnZeroHook;
  Exports.SetMarginOffset       = (VOID *)SetMarginOffset;
  Exports.SignExtendBits        = SignExtendBits;
  Exports.SetCommandGroupTiming = (VOID *)SetCommandGroupTiming;
  Exports.SetVrefOffset         = (VOID *)SetVrefOffset;
  Exports.ProgramMcPowerThermal = (VOID *)ProgramMcPowerThermal;
  CopyMem ((UINT8 *)PlatformConfig + MEM_PLATFORM_EXPORTS_OFFSET, &Exports, sizeof (Exports));

  Context->Inputs.Config.PciConfigAddressPort = ConfigBlockRead16 (MemoryConfig, 176);
  Context->Inputs.Config.PciConfigDataPort    = ConfigBlockRead16 (MemoryConfig, 178);
  Context->Inputs.Cpuid                       = GetCpuFamilyModel ();
  Context->Inputs.CpuStepping                 = GetCpuStepping ();

  Slot = ConfigBlockRead32 (PlatformConfig, MEM_PLATFORM_CALLS_OFFSET + OFFSET_OF (MEMORY_PLATFORM_CALL_TABLE, CopyMemory));
  PlatformCopy = (MEM_COPY_MEMORY)(UINTN)Slot;
  PlatformCopy (Table, (CONST UINT8 *)PlatformConfig + MEM_PLATFORM_CALLS_OFFSET, MEMORY_PLATFORM_SLOTS * sizeof (UINT32));
  Table->ProgramPrmrrSlot  = ProgramPrmrrSlot;
  Table->TxtMemoryInitHook = CallTxtMemoryInitHook;
}

/** Call-table slot 45: the BIOS ACM's launch after memory initialisation, nothing else. **/
VOID EFIAPI
CallTxtMemoryInitHook (
  VOID
  )
{
  LaunchBiosAcmAfterMemoryInit ();
}

/** Step MEM_STEP_TXT_HOOK. @retval 0 always. **/
UINT32
RunTxtHookStep (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  Context->Inputs.CallTable->TxtMemoryInitHook ();
  return 0;
}

/** A published hook that does nothing. @retval 0 **/
UINT32
ReturnZeroHook (
  VOID
  )
{
  return 0;
}

UINT32
McRead32 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Offset
  )
{
  Context->Outputs.RegisterReadCount++;
  return Context->Inputs.CallTable->ReadMmio32 (Context->Inputs.MchBar + Offset);
}

UINT64
McRead64 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Offset
  )
{
  Context->Outputs.RegisterReadCount++;
  return Context->Inputs.CallTable->ReadMmio64 (Context->Inputs.MchBar + Offset);
}

/** @retval the value written. **/
UINT32
McWrite32 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Offset,
  IN UINT32               Value
  )
{
  Context->Outputs.RegisterWriteCount++;
  Context->Inputs.CallTable->WriteMmio32 (Context->Inputs.MchBar + Offset, Value);
  return Value;
}

VOID
McWrite64 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Offset,
  IN UINT64               Value
  )
{
  Context->Outputs.RegisterWriteCount++;
  Context->Inputs.CallTable->WriteMmio64 (Context->Inputs.MchBar + Offset, Value);
}

VOID
McWrite8 (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Offset,
  IN UINT8                Value
  )
{
  Context->Outputs.RegisterWriteCount++;
  Context->Inputs.CallTable->WriteMmio8 (Context->Inputs.MchBar + Offset, Value);
}

/**
  Waits Ticks HPET ticks. Short delays are dummy controller reads (two ticks each); longer ones
  watch the HPET main counter, across its 32-bit wrap.
**/
VOID
McDelay (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Ticks
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;
  UINT32                      Start;
  UINT32                      Target;
  UINT32                      Now;
  UINT32                      Index;

  if (Ticks < 120) {
    for (Index = 0; Index < (Ticks + 1) / 2; Index++) {
      McRead32 (Context, MC_DUMMY_READ_REGISTER);
    }
    return;
  }
  Start  = Table->ReadMmio32 (Context->Inputs.HpetBase + HPET_MAIN_COUNTER);
  Target = Start + Ticks;
  do {
    Now = Table->ReadMmio32 (Context->Inputs.HpetBase + HPET_MAIN_COUNTER);
  } while ((Target > Start) ? (Now < Target) : ((Now >= Start) || (Now < Target)));
}

/**
  Polls a controller register until every bit of Mask reads 0, for at most LimitMs of GetTimeStamp.

  @retval 0  the bits cleared.
  @retval 1  the limit passed with a bit still set.
**/
UINT32
McPollClear (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Offset,
  IN UINT32               Mask,
  IN UINT32               LimitMs
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;
  UINT64                      Start;

  Start = Table->GetTimeStamp (Context);
  for ( ; ; ) {
    if ((McRead32 (Context, Offset) & Mask) == 0) {
      return 0;
    }
    if (Table->GetTimeStamp (Context) - Start >= LimitMs) {
      return 1;
    }
  }
}

/** Forces a comp update. @retval 0 done; 1 the update bit did not clear in 10,000 ms. **/
UINT32
ForceCompUpdate (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  McWrite32 (Context, MC_COMP_CONTROL, McRead32 (Context, MC_COMP_CONTROL) | BIT8);
  if (McPollClear (Context, MC_COMP_CONTROL, BIT8, MEM_POLL_LIMIT_MS) != 0) {
    return 1;
  }
  McDelay (Context, 240);
  return 0;
}

VOID
ResetMcCommandState (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  McWrite32 (Context, MC_COMMAND_CONTROL, 0x10200);
  McDelay (Context, 24);
}

/** @retval 0 the command engine went idle; 1 it stayed busy for 10,000 ms. **/
UINT32
WaitForMcCommandIdle (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  McWrite32 (Context, MC_COMMAND_CONTROL, 0x200);
  return McPollClear (Context, MC_COMMAND_STATUS, BIT8, MEM_POLL_LIMIT_MS);
}

/**
  @retval 0                                  the DIMM is present.
  @retval MEM_STATUS_CONTROLLER_UNAVAILABLE  the controller is not.
  @retval MEM_STATUS_CHANNEL_UNAVAILABLE     the channel is out of range or not populated.
  @retval MEM_STATUS_DIMM_UNAVAILABLE        the DIMM is out of range or not used.
**/
UINT32
GetDimmPresence (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel,
  IN UINT32               Dimm
  )
{
  if (Context->Outputs.ControllerStatus != 2) {
    return MEM_STATUS_CONTROLLER_UNAVAILABLE;
  }
  if ((Channel >= MEM_CHANNELS) || (Context->Outputs.Channels[Channel].Status != 2)) {
    return MEM_STATUS_CHANNEL_UNAVAILABLE;
  }
  if ((Dimm >= MEM_SLOTS) || (Context->Outputs.Channels[Channel].Dimms[Dimm].Status != 2)) {
    return MEM_STATUS_DIMM_UNAVAILABLE;
  }
  return 0;
}

/** TRUE when the channel (0 or 1) is populated; any other channel number is FALSE. **/
BOOLEAN
IsChannelPresent (
  IN MEMORY_INIT_OUTPUTS  *Outputs,
  IN UINT8                Channel
  )
{
  if (Channel >= MEM_CHANNELS) {
    return FALSE;
  }
  return (BOOLEAN)(Outputs->Channels[Channel].Status == 2);
}

STATIC UINT32
DataRegisterAddress (
  IN UINT32  Channel,
  IN UINT32  Byte,
  IN UINT32  Register
  )
{
  if (Byte > 8) {
    return 0x3000 + Channel * 0x100 + Register;
  }
  return Byte * 0x200 + Channel * 0x100 + Register;
}

UINT32 GetDataTrainFeedbackAddress (IN UINT32 Channel, IN UINT32 Byte) { return DataRegisterAddress (Channel, Byte, 0x60); }
UINT32 GetDataOffsetCompAddress (IN UINT32 Channel, IN UINT32 Byte)    { return DataRegisterAddress (Channel, Byte, 0x68); }
UINT32 GetDataControl1Address (IN UINT32 Channel, IN UINT32 Byte)      { return DataRegisterAddress (Channel, Byte, 0x6C); }
UINT32 GetDataControl2Address (IN UINT32 Channel, IN UINT32 Byte)      { return DataRegisterAddress (Channel, Byte, 0x70); }
UINT32 GetDataControl3Address (IN UINT32 Channel, IN UINT32 Byte)      { return DataRegisterAddress (Channel, Byte, 0x7C); }
UINT32 GetDataControl0Address (IN UINT32 Channel, IN UINT32 Byte)      { return DataRegisterAddress (Channel, Byte, 0x80); }

/** Writes the per-rank read per-bit Vref register of one byte lane. **/
VOID
WriteDataRegisterByte (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel,
  IN UINT32               Rank,
  IN UINT32               Byte,
  IN UINT32               Value
  )
{
  McWrite32 (Context, Byte * 0x200 + Channel * 0x100 + Rank * 4 + 0x50, Value);
}

/** Writes the broadcast per-bit Vref register of one rank, or of all four for Rank 0xFF. **/
VOID
WriteDataRegisterAll (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Rank,
  IN UINT32               Value
  )
{
  UINT32  Index;

  if (Rank != 0xFF) {
    McWrite32 (Context, 0x3650 + Rank * 4, Value);
    return;
  }
  for (Index = 0; Index < MEM_RANKS; Index++) {
    McWrite32 (Context, 0x3650 + Index * 4, Value);
  }
}
