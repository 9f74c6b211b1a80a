/** @file  The memory platform functions on the simulated machine (see FakeMemoryPlatform.h). **/
#include "FakeMemoryPlatform.h"
#include "DramCommandModel.h"
#include "DramEyeModel.h"
#include "Board.h"
#include "PolicyBuilder.h"

#include <algorithm>
#include <cstring>

namespace QzHost {

namespace {

// Supplies the services the memory code calls through its platform table. Port, MMIO and MSR
// accesses go to the simulated machine, while SPD, mailbox, voltage and step queries are answered
// from the board and mState, which also records what was asked. The lower half defines the
// controller registers and puts the table into the policy. Attach a board before running the
// memory code, and set the switches after attaching but before building the policy, because
// attaching clears the state and the table is fixed when built.
FakeMemoryPlatformState  mState;

Machine &M () { return HostMachine (); }

// The port, MMIO and MSR wrappers add no behaviour of their own; the width handed to the machine
// is in bytes.
UINT8  EFIAPI ReadIo8 (UINT16 Port) { return (UINT8)M ().IoRead (Port, 1); }
UINT16 EFIAPI ReadIo16 (UINT16 Port) { return (UINT16)M ().IoRead (Port, 2); }
UINT32 EFIAPI ReadIo32 (UINT16 Port) { return (UINT32)M ().IoRead (Port, 4); }
VOID   EFIAPI WriteIo8 (UINT16 Port, UINT8 Value) { M ().IoWrite (Port, 1, Value); }
VOID   EFIAPI WriteIo16 (UINT16 Port, UINT16 Value) { M ().IoWrite (Port, 2, Value); }
VOID   EFIAPI WriteIo32 (UINT16 Port, UINT32 Value) { M ().IoWrite (Port, 4, Value); }
UINT8  EFIAPI ReadMmio8 (UINT32 Address) { return (UINT8)M ().MmioRead (Address, 1); }
UINT16 EFIAPI ReadMmio16 (UINT32 Address) { return (UINT16)M ().MmioRead (Address, 2); }
UINT32 EFIAPI ReadMmio32 (UINT32 Address) { return (UINT32)M ().MmioRead (Address, 4); }
UINT64 EFIAPI ReadMmio64 (UINT32 Address) { return M ().MmioRead (Address, 8); }
VOID   EFIAPI WriteMmio8 (UINT32 Address, UINT8 Value) { M ().MmioWrite (Address, 1, Value); }
VOID   EFIAPI WriteMmio16 (UINT32 Address, UINT16 Value) { M ().MmioWrite (Address, 2, Value); }
VOID   EFIAPI WriteMmio32 (UINT32 Address, UINT32 Value) { M ().MmioWrite (Address, 4, Value); }
VOID   EFIAPI WriteMmio64 (UINT32 Address, UINT64 Value) { M ().MmioWrite (Address, 8, Value); }
// Slots 14-17 (16-bit/8-bit PCI forms in the platform's table): the memory code never calls them.
VOID   EFIAPI Unused (VOID) { throw UnmodelledAccess ("memory platform: an unused call-table slot was called"); }

// Builds the dword-aligned address for port 0xCF8: bus 0, device 31, function 2, register 0x43
// gives 0x8000FA40. The low two register bits are dropped, so the caller has to pick the byte at
// the data port.
UINT32 EFIAPI GetPciCf8Address (UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register)
{
  return 0x80000000u | ((UINT32)Bus << 16) | ((UINT32)(Device & 0x1F) << 11) | ((UINT32)(Function & 7) << 8) | (Register & 0xFC);
}

// Gives an offset within the memory-mapped configuration space, without its base: bus 0, device
// 31, function 2, register 0x104 gives 0xFA104.
UINT32 EFIAPI GetPciExpressOffset (UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register)
{
  return ((UINT32)Bus << 20) | ((UINT32)(Device & 0x1F) << 15) | ((UINT32)(Function & 7) << 12) | (Register & 0xFFF);
}

VOID EFIAPI GetRtcTime (UINT8 *Second, UINT8 *Minute, UINT8 *Hour, UINT8 *Day, UINT8 *Month, UINT8 *Year)
{
  // One snapshot serves all six fields, so they cannot straddle a tick of the clock. The year is
  // counted from 2000, so 2024 is returned as 24.
  RtcTime  Now = M ().Cmos ().Time ();
  *Second = Now.Second;
  *Minute = Now.Minute;
  *Hour   = Now.Hour;
  *Day    = Now.Day;
  *Month  = Now.Month;
  *Year   = (UINT8)(Now.Year - 2000);
}

UINT64 EFIAPI GetTimeStamp (MEMORY_INIT_CONTEXT *Context)
{
  // Virtual milliseconds of their own: one per call.
  mState.Context = Context;
  // Time moves with the calls and not with the machine's nanoseconds, so a polling loop with a
  // timeout of 100 ms ends after about 100 calls even if the hardware never answers.
  return ++mState.NowMs;
}

// A memmove, so overlapping ranges are copied correctly.
VOID EFIAPI CopyMemory (VOID *Destination, CONST VOID *Source, UINT32 Length) { memmove (Destination, Source, Length); }
VOID EFIAPI SetMemory (VOID *Buffer, UINT32 Length, UINT8 Value) { memset (Buffer, Value, Length); }
// Count is in elements here and in SetMemory32, whereas SetMemory takes bytes.
VOID EFIAPI SetMemory16 (UINT16 *Buffer, UINT32 Count, UINT16 Value)
{
  for (UINT32 Index = 0; Index < Count; Index++) {
    // Storing through memcpy lets the buffer have any alignment.
    memcpy (Buffer + Index, &Value, 2);
  }
}
VOID EFIAPI SetMemory32 (UINT32 *Buffer, UINT32 Count, UINT32 Value)
{
  for (UINT32 Index = 0; Index < Count; Index++) {
    memcpy (Buffer + Index, &Value, 4);
  }
}
// C++ leaves a shift by 64 or more undefined, so both helpers return 0 for it.
UINT64 EFIAPI LeftShift64 (UINT64 Value, UINT32 Count) { return Count >= 64 ? 0 : Value << Count; }
UINT64 EFIAPI RightShift64 (UINT64 Value, UINT32 Count) { return Count >= 64 ? 0 : Value >> Count; }
UINT64 EFIAPI MultiplyU64 (UINT64 Multiplicand, UINT32 Multiplier) { return Multiplicand * Multiplier; }
UINT64 EFIAPI DivideU64 (UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder)
{
  // A zero divisor ends the run with a named error instead of a processor exception.
  if (Divisor == 0) {
    throw UnmodelledAccess ("memory platform: DivideU64 by zero");
  }
  // The remainder is optional; callers may pass null.
  if (Remainder != nullptr) {
    *Remainder = Dividend % Divisor;
  }
  return Dividend / Divisor;
}

// Copies the bytes of Spd that some row of the table lets Mode read.
void CopyAdmitted (const std::vector<uint8_t> &Spd, UINT8 *Buffer, MEMORY_INIT_MODE Mode, CONST SPD_READ_RANGE *Ranges,
                   UINT32 Size)
{
  // Rows may overlap; the flags make a byte admitted twice count once in SpdBytesCopied.
  bool  Copied[512] = {};
  // Size is in bytes, so it is divided into rows; a trailing partial row is ignored.
  for (UINT32 Row = 0; Row < Size / sizeof (SPD_READ_RANGE); Row++) {
    SPD_READ_RANGE  Range;
    memcpy (&Range, &Ranges[Row], sizeof (Range));
    // A mode of 32 or more has no bit in the mask and is refused before the shift, which would be
    // undefined.
    if ((Mode >= 32) || ((Range.ModeMask & (1u << Mode)) == 0)) {
      continue;
    }
    // LastByte is inclusive: a row from 0 to 2 copies three bytes. The walk also stops at 512
    // bytes and at the end of the SPD. Bytes that are not admitted keep whatever the buffer held.
    for (UINT32 Byte = Range.FirstByte; (Byte <= Range.LastByte) && (Byte < 512) && (Byte < Spd.size ()); Byte++) {
      Buffer[Byte] = Spd[Byte];
      Copied[Byte] = true;
    }
  }
  mState.SpdBytesCopied += (uint32_t)std::count (Copied, Copied + 512, true);
}

VOID EFIAPI ReadSpd (MEMORY_INIT_MODE Mode, UINT8 SmbusAddress, UINT8 *Buffer, CONST SPD_READ_RANGE *Ddr3Ranges, UINT32 Ddr3Size,
                     CONST SPD_READ_RANGE *Ddr4Ranges, UINT32 Ddr4Size, CONST SPD_READ_RANGE *Ddr4AltRanges, UINT32 Ddr4AltSize)
{
  // Counted before the lookup, so reads of an empty address show up too. Those leave the buffer
  // untouched, and that is how the caller sees an absent DIMM.
  mState.SpdReads++;
  if (mState.Board == nullptr) {
    return;
  }
  for (uint32_t Channel = 0; Channel < 2; Channel++) {
    for (uint32_t Slot = 0; Slot < 2; Slot++) {
      const DimmDescription  &Dimm = mState.Board->Description ().Dimms[Channel][Slot];
      // The comparison uses the 8-bit form of the SMBus address, so the caller must pass that
      // form.
      if (!Dimm.Present || (Dimm.SmbusAddress8 != SmbusAddress)) {
        continue;
      }
      const std::vector<uint8_t>  &Spd = mState.Board->Spd (Channel, Slot);
      // The DRAM type byte picks the table: 0x0C DDR4 and 0x0F LPDDR3 share the DDR4 layout,
      // anything else is read as the DDR3 layout.
      bool  Ddr4 = Spd.size () > 2 && (Spd[2] == 0x0C || Spd[2] == 0x0F);
      CopyAdmitted (Spd, Buffer, Mode, Ddr4 ? Ddr4Ranges : Ddr3Ranges, Ddr4 ? Ddr4Size : Ddr3Size);
      return;
    }
  }
}

VOID EFIAPI GetRandomNumber32 (UINT32 *Value)
{
  // A linear congruential generator modulo 2^32: the same RandomSeed gives the same sequence,
  // which keeps runs repeatable.
  mState.RandomSeed = mState.RandomSeed * 1103515245u + 12345u;
  *Value            = mState.RandomSeed;
}

VOID EFIAPI ReadMailbox (UINT32 Type, UINT32 Command, UINT32 *Data, UINT32 *Status)
{
  // Reads are logged with data 0. The answer comes from MailboxData, and a command without an
  // entry there reads as 0.
  mState.Mailbox.push_back ({ false, Type, Command, 0 });
  auto  Found = mState.MailboxData.find (Command);
  *Data       = Found == mState.MailboxData.end () ? 0 : Found->second;
  *Status     = mState.MailboxStatus;
}

VOID EFIAPI WriteMailbox (UINT32 Type, UINT32 Command, UINT32 Data, UINT32 *Status)
{
  // A write is logged but does not change MailboxData, so a later read of the same command does
  // not return it.
  mState.Mailbox.push_back ({ true, Type, Command, Data });
  *Status = mState.MailboxStatus;
}

UINT32 EFIAPI GetMemoryVoltage (MEMORY_INIT_CONTEXT *Context, UINT32 NominalMv) { return mState.VoltageMv; }
VOID EFIAPI SetMemoryVoltage (MEMORY_INIT_CONTEXT *Context, UINT32 NominalMv, UINT32 TargetMv)
{
  // The request takes effect at once: the next GetMemoryVoltage returns the target, whatever
  // nominal value it is asked about.
  mState.VoltageRequests.push_back (TargetMv);
  mState.VoltageMv = TargetMv;
}

// See DramPopulationStandIn.
void StandInDramPopulation (MEMORY_INIT_CONTEXT *Context)
{
  MEMORY_INIT_OUTPUTS  &Outputs = Context->Outputs;
  bool                 Any = false;
  for (uint32_t Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    for (uint32_t Slot = 0; Slot < MEM_SLOTS; Slot++) {
      // One DIMM with a size is enough to show that the outputs are already filled in, and then
      // the board's description is not applied over them.
      Any = Any || (Outputs.Channels[Channel].Dimms[Slot].SizeMb != 0);
    }
  }
  // Done before the early return, so a missing limit becomes 32768 MB even when the population is
  // already there.
  if (Outputs.ChannelSizeLimitMb == 0) {
    Outputs.ChannelSizeLimitMb = 32768;
  }
  if (Any || (mState.Board == nullptr)) {
    return;
  }
  const BoardDescription  &Board = mState.Board->Description ();
  for (uint32_t Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    CHANNEL_OUTPUT_RECORD  &Record = Outputs.Channels[Channel];
    for (uint32_t Slot = 0; Slot < MEM_SLOTS; Slot++) {
      if (Board.Dimms[Channel][Slot].Present) {
        Record.Dimms[Slot].Status = 2;
        Record.Dimms[Slot].SizeMb = SpdModuleSizeMb (Board.Dimms[Channel][Slot].Spd);
        Record.Status             = 2;
        Record.DimmCount          = Record.DimmCount + 1;
      }
    }
  }
  Outputs.ControllerStatus = 2;
}

UINT32 EFIAPI QueryStepVeto (MEMORY_INIT_CONTEXT *Context, MEMORY_INIT_STEP_ID StepId, UINT32 Reserved)
{
  // Queries are recorded in order, vetoed or not, so the list shows the sequence of steps asked
  // about.
  mState.VetoQueries.push_back (StepId);
  // The query about the memory-map step doubles as the moment to fill in the DIMM sizes, so they
  // are in the outputs when the answer goes back.
  if ((StepId == MEM_STEP_MEMORY_MAP) && mState.DramPopulationStandIn) {
    StandInDramPopulation (Context);
  }
  return mState.VetoedSteps.count (StepId) != 0 ? 1 : 0;
}

VOID EFIAPI ReportCheckpoint (MEMORY_INIT_CONTEXT *Context, UINT16 Code)
{
  // Recorded before the callback runs, so a callback that throws to stop the run still leaves its
  // code in the list.
  mState.Checkpoints.push_back (Code);
  M ().IoWrite (0x80, 2, Code);
  if (mState.OnCheckpoint) {
    mState.OnCheckpoint (Code);
  }
}

UINT64 EFIAPI ReadMsr (UINT32 Index) { return M ().ReadMsr (Index); }
VOID   EFIAPI WriteMsr (UINT32 Index, UINT64 Value) { M ().WriteMsr (Index, Value); }
VOID   EFIAPI SetDramResetPin (UINT32 PciExpressBase, UINT8 Level)
{
  // Levels and times are pushed together, so entries with the same index belong to one pin change.
  // The call does nothing else to the machine.
  mState.ResetPinLevels.push_back (Level);
  mState.ResetPinTimesNs.push_back (M ().NowNs ());
}

template <typename T> uint32_t Address32 (T *Function)
{
  return (uint32_t)(uintptr_t)Function;
}

}  // namespace

FakeMemoryPlatformState &
FakeMemoryPlatform ()
{
  return mState;
}

void
FakeMemoryPlatformReset ()
{
  // Replaces the whole state, the board pointer included, so a board has to be set again
  // afterwards.
  mState      = FakeMemoryPlatformState ();
  // The forced errors live in the eye model, outside mState, and would otherwise leak into the
  // next run.
  DramEyeModel ().ForcedErrors = 0;
}

void
FakeMemoryPlatformSetBoard (SimBoard *Board)
{
  mState.Board = Board;
}

MEMORY_PLATFORM_CALL_TABLE
FakeMemoryPlatformCallTable ()
{
  // Starts zeroed, so a slot that is not assigned below is null.
  MEMORY_PLATFORM_CALL_TABLE  Table = {};
  Table.ReadIo8             = ReadIo8;
  Table.ReadIo16            = ReadIo16;
  Table.ReadIo32            = ReadIo32;
  Table.WriteIo8            = WriteIo8;
  Table.WriteIo16           = WriteIo16;
  Table.WriteIo32           = WriteIo32;
  Table.ReadMmio8           = ReadMmio8;
  Table.ReadMmio16          = ReadMmio16;
  Table.ReadMmio32          = ReadMmio32;
  Table.ReadMmio64          = ReadMmio64;
  Table.WriteMmio8          = WriteMmio8;
  Table.WriteMmio16         = WriteMmio16;
  Table.WriteMmio32         = WriteMmio32;
  Table.WriteMmio64         = WriteMmio64;
  // These slots throw when called, which names the problem where a null pointer would just crash.
  Table.Slot14 = Table.Slot15 = Table.Slot16 = Table.Slot17 = Unused;
  Table.GetPciCf8Address    = GetPciCf8Address;
  Table.GetPciExpressOffset = GetPciExpressOffset;
  Table.GetRtcTime          = GetRtcTime;
  Table.GetTimeStamp        = GetTimeStamp;
  Table.CopyMemory          = CopyMemory;
  Table.SetMemory           = SetMemory;
  Table.SetMemory16         = SetMemory16;
  Table.SetMemory32         = SetMemory32;
  Table.LeftShift64         = LeftShift64;
  Table.RightShift64        = RightShift64;
  Table.MultiplyU64         = MultiplyU64;
  Table.DivideU64           = DivideU64;
  Table.ReadSpd             = ReadSpd;
  Table.GetRandomNumber32   = GetRandomNumber32;
  Table.ReadMailbox         = ReadMailbox;
  // A null entry stands for a platform without this service. The switch is read here, so changing
  // it later does not affect a table already handed out.
  Table.WriteMailbox        = mState.NoWriteMailbox ? nullptr : WriteMailbox;
  Table.GetMemoryVoltage    = GetMemoryVoltage;
  Table.SetMemoryVoltage    = SetMemoryVoltage;
  Table.QueryStepVeto       = QueryStepVeto;
  Table.ReportCheckpoint    = ReportCheckpoint;
  Table.Slot38 = Table.Slot39 = Table.Slot42 = Unused;
  Table.ReadMsr             = ReadMsr;
  Table.WriteMsr            = WriteMsr;
  Table.SetDramResetPin     = SetDramResetPin;
  return Table;
}

std::vector<uint32_t>
FakeMemoryPlatformSlots ()
{
  MEMORY_PLATFORM_CALL_TABLE  Table = FakeMemoryPlatformCallTable ();
  std::vector<uint32_t>       Slots (MEMORY_PLATFORM_SLOTS);
  // Copies the table as an array of 32-bit slots, which relies on function pointers being 4 bytes
  // and on the table holding at least MEMORY_PLATFORM_SLOTS of them.
  memcpy (Slots.data (), &Table, MEMORY_PLATFORM_SLOTS * sizeof (uint32_t));
  return Slots;
}

void
DefineMemoryControllerRegisters (SimBoard &Board)
{
  RegisterFile  &Mch = Board.SystemAgent ().Mch ();
  // Normal mode: set at the end of every successful run; like DRAM it survives a warm reset only
  // (the RTC well keeps it through every reset, the hook clears it on all the others).
  Mch.Define (0x5D10, 8, 0, 0, 0, Well::Rtc);
  M ().OnReset ([&Mch] (ResetKind Kind) {
    // S3 counts among the other kinds here, so the flag is gone on resume although memory kept its
    // content.
    if (Kind != ResetKind::Warm) {
      Mch.Set (0x5D10, 8, 0);
    }
  });
  Mch.Define (0x4340, 4, 0);                           // read for short delays
  // 0x5F08 (comp update) and 0x5060/0x5074 (command engine) are the system agent's busy bits.
  // Host bridge 0x88 bit 3: TSEG enable, a byte register.
  Board.SystemAgent ().HostBridge.Config.Define (0x88, 1, 0).Label (0x88, "TSEG enable");
  // PMC 0xA0: bit 21 (DRAM in self-refresh) follows the reset kind; bit 23 is software's.
  RegisterFile  &Pmc = Board.Pch ().Pmc.Config;
  // Configuration space takes byte accesses: the memory code writes byte 2 alone. Bit 21 is the
  // hardware's.
  Pmc.Define (0xA0, 4, 0, 1u << 21, 0, Well::Resume, RegisterFile::kWidth1 | RegisterFile::kWidth2 | RegisterFile::kWidth4)
     .Label (0xA0, "GEN_PMCON_A");
  M ().OnReset ([&Pmc] (ResetKind Kind) {
    uint64_t  Value = Pmc.Get (0xA0, 4);
    // Warm reset and S3 set bit 21, the other kinds clear it. The remaining bits are written back
    // as read, so bit 23 is not disturbed here.
    Pmc.Set (0xA0, 4, (Kind == ResetKind::Warm || Kind == ResetKind::S3) ? (Value | (1u << 21)) : (Value & ~(1ull << 21)));
  });
  // The ME (0:22.0, with its UMA register 0x44) is the board's FakeMe.
  // Test engine: the DRAM eye model's (0x4800 starts, 0x4804 reports done and errors).
  Mch.Define (0x4800, 4, 0);
  Mch.Define (0x4804, 4, 0, ~0ull);
  DefineDramCommandRegisters (Board);
  // The test engine's sequence control is 64 bits wide (32-bit halves too); byte 0x48B8 + 4c.
  for (uint32_t Channel = 0; Channel < 2; Channel++) {
    Mch.Define (0x48A8 + 8 * Channel, 8, 0, 0, 0, Well::Core, RegisterFile::kWidth4 | RegisterFile::kWidth8);
    Mch.Define (0x48B8 + 4 * Channel, 4, 0, 0, 0, Well::Core, RegisterFile::kWidth1 | RegisterFile::kWidth4);
  }
  // DDR-IO reset: 0x5030 bit 24 clears itself once the IO has reset.
  Mch.SelfClearing (0x5030, 4, 1ull << 24, 2000);
  AttachDramEyeModel (Board);
}

namespace {
// The board's DQ byte maps (12 bytes per channel), DQS maps (8 per channel) and Rcomp record
// (three resistors, five targets), as a board file would give them.
const uint8_t   mDqByteMaps[2][12] = { { 0x0F, 0xF0, 0x0F, 0xF0, 0x33, 0xCC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 },
                                      { 0x0F, 0xF0, 0x0F, 0xF0, 0x33, 0xCC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 } };
// Channel 0 maps straight through and channel 1 swaps neighbours, so code that ignored the map
// would go wrong on channel 1 alone.
const uint8_t   mDqsMaps[2][8]     = { { 0, 1, 2, 3, 4, 5, 6, 7 }, { 1, 0, 3, 2, 5, 4, 7, 6 } };
const uint16_t  mRcomp[8]          = { 121, 75, 100, 50, 26, 20, 20, 20 };
}  // namespace

void
BuildMemoryPlatformPolicy (const BoardDescription &Board, PolicyBuilder &Policy)
{
  const EFI_GUID         &Platform = BoardGuids::MemoryPlatformConfig;
  // The table is built at this point, with NoWriteMailbox as it stands now.
  std::vector<uint32_t>  Slots     = FakeMemoryPlatformSlots ();
  size_t                 Block     = Policy.Find (Platform);
  Policy.SetBytes (Block, MEM_PLATFORM_CALLS_OFFSET, Slots.data (), Slots.size () * sizeof (uint32_t));
  // The policy receives the addresses of the three maps, which works because they are static and
  // outlast it.
  Policy.SetPointer (Platform, MEM_PLATFORM_DQ_MAP_OFFSET, mDqByteMaps);
  Policy.SetPointer (Platform, MEM_PLATFORM_DQS_MAP_OFFSET, mDqsMaps);
  Policy.SetPointer (Platform, MEM_PLATFORM_RCOMP_OFFSET, mRcomp);
  Policy.Set<uint64_t> (Platform, MEM_PLATFORM_PEI_SIZE_OFFSET, 64ull << 20);
  const EFI_GUID  &Sa = BoardGuids::SaPlatformPreMemConfig;
  Policy.Set<uint64_t> (Sa, SA_PLATFORM_S3_BASE_OFFSET, 0x10000000ull);      // the S3 PEI area: 64 MB at 256 MB
  Policy.Set<uint32_t> (Sa, SA_PLATFORM_S3_LENGTH_OFFSET, 64u << 20);
  Policy.Set<uint32_t> (BoardGuids::MemoryInitConfig, 64, MEM_CONFIG_FLAG_FAST_ALLOWED);
  Policy.Set<uint32_t> (BoardGuids::MemoryInitConfig, 60, 0x7FFFFFFF);          // every optional step
}

void
FakeMemoryPlatformStandIns (SimBoard &Board)
{
  // Bit 0 enables the BAR, so the window at 0xFED10000 is decoded from here on.
  Board.SystemAgent ().HostBridge.Config.Write (0x48, 4, 0xFED10000u | 1);   // configuration cycles are 32-bit
  Board.SystemAgent ().HostBridge.Config.Write (0x40, 4, 0xFED19000u | 1);   // the auxiliary-region BAR
  // Bit 0 of the HPET's configuration register starts the main counter; without it the counter
  // would stand still.
  Board.Pch ().Hpet ().Write (0x10, 8, 1);
}

void
FakeMemoryPlatformAttach (SimBoard &Board)
{
  FakeMemoryPlatformReset ();
  FakeMemoryPlatformSetBoard (&Board);
  DefineMemoryControllerRegisters (Board);
  FakeMemoryPlatformStandIns (Board);
}

// The bits stay forced until another call changes them or the platform is reset; 0 turns them off.
void
FakeMemoryTestEngineFail (uint32_t ErrorBits)
{
  DramEyeModel ().ForcedErrors = ErrorBits;
}

void
FakeMemoryTestEngineStuck (bool Stuck)
{
  // Without an attached board there is no register file to act on, and the call does nothing.
  if (mState.Board != nullptr) {
    mState.Board->SystemAgent ().Mch ().SetStuck (Stuck);
  }
}

}  // namespace QzHost
