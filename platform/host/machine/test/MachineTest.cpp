/** @file  The machine core as module code sees it through the access layer: PCI through every
           path, resets and their effect on memory and power wells, the virtual clock and the
           timers on it, the CMOS/RTC, and the failures for unmodelled accesses and runaway loops. **/
#include <gtest/gtest.h>

#include <HostMachine.h>
#include <HwAccess.h>

#include <string>

using namespace QzHost;

namespace {

// Drives the simulated machine through the library calls that module code makes, then checks the
// outcome by reading back and by looking at the machine's own objects. The fixture clears the
// shared machine and installs its access table before a test, then clears both afterwards, so no
// test depends on another. Tables of cases feed the parameterised suites for PCI paths, resets,
// survival and register access. Accesses cost virtual time and count towards the runaway guard, so
// some timing checks leave room for them. Resets, asserts and unmodelled accesses arrive as C++
// exceptions.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostMachine ().Clear ();
    gQzHostAccess = Machine::AccessTable ();
  }
  void TearDown () override
  {
    HostMachine ().Clear ();
    gQzHostAccess = nullptr;
  }
};

//
// PCI: one register, three ways in.
//
enum class PciPath { Table, Ecam, Cf8 };

// PCI_LIB_ADDRESS packs bus, device, function and register at bits 20, 15, 12 and 0, the layout
// that ECAM uses, so adding the base is enough: 0:31:2 register 0x40 is 0xFA040 and is read at
// 0xF00FA040.
uint32_t PathRead (PciPath Path, uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Register, uint32_t Width)
{
  UINTN  Address = PCI_LIB_ADDRESS (Bus, Device, Function, Register);
  switch (Path) {
    case PciPath::Table:
      return Width == 1 ? PciRead8 (Address) : (Width == 2 ? PciRead16 (Address) : PciRead32 (Address));
    case PciPath::Ecam:
      Address += 0xF0000000u;
      return Width == 1 ? MmioRead8 (Address) : (Width == 2 ? MmioRead16 (Address) : MmioRead32 (Address));
    case PciPath::Cf8:
      // Bit 31 enables the cycle, and the address names a dword; the data port chooses the byte
      // lane. Register 0x53 of 0:31:2 gives address 0x8000FA50 and is read at 0xCFC + 3. The mask
      // limits this path to registers below 0x100.
      IoWrite32 (0xCF8, 0x80000000u | Bus << 16 | Device << 11 | Function << 8 | (Register & 0xFC));
      return Width == 1 ? IoRead8 (0xCFC + (Register & 3)) : (Width == 2 ? IoRead16 (0xCFC + (Register & 2)) : IoRead32 (0xCFC));
  }
  // Reached only with a value outside the enum, as the switch covers its three members.
  return 0;
}

void PathWrite (PciPath Path, uint32_t Bus, uint32_t Device, uint32_t Function, uint32_t Register, uint32_t Width,
                uint32_t Value)
{
  UINTN  Address = PCI_LIB_ADDRESS (Bus, Device, Function, Register);
  switch (Path) {
    case PciPath::Table:
      // The write functions return values of different widths; the casts give the arms of the
      // conditional one type and drop the result.
      Width == 1 ? (void)PciWrite8 (Address, (UINT8)Value) : (Width == 2 ? (void)PciWrite16 (Address, (UINT16)Value)
                                                                            : (void)PciWrite32 (Address, Value));
      return;
    case PciPath::Ecam:
      Address += 0xF0000000u;
      Width == 1 ? (void)MmioWrite8 (Address, (UINT8)Value) : (Width == 2 ? (void)MmioWrite16 (Address, (UINT16)Value)
                                                                             : (void)MmioWrite32 (Address, Value));
      return;
    case PciPath::Cf8:
      // The address goes first, because the data port acts on whatever address was latched last.
      IoWrite32 (0xCF8, 0x80000000u | Bus << 16 | Device << 11 | Function << 8 | (Register & 0xFC));
      Width == 1 ? (void)IoWrite8 (0xCFC + (Register & 3), (UINT8)Value)
                 : (Width == 2 ? (void)IoWrite16 (0xCFC + (Register & 2), (UINT16)Value) : (void)IoWrite32 (0xCFC, Value));
      return;
  }
}

// Writer and Reader differ in each row, so a pass shows that two paths decode to one register.
struct PCI_PATH_CASE { const char *Label; PciPath Writer; PciPath Reader; uint32_t Register; uint32_t Width; };

// Offsets 0x53, 0x5E and 0x61 sit at byte lanes 3, 2 and 1, where a path that ignored the lane
// would hit a neighbour. The rows stay inside 0x40 to 0x7F, the range that the test makes into
// storage.
const PCI_PATH_CASE  mPciPathCases[] = {
  { "TableToEcam32", PciPath::Table, PciPath::Ecam, 0x40, 4 },
  { "EcamToCf832",   PciPath::Ecam,  PciPath::Cf8,  0x44, 4 },
  { "Cf8ToTable32",  PciPath::Cf8,   PciPath::Table, 0x48, 4 },
  { "Cf8ByteLane3",  PciPath::Cf8,   PciPath::Ecam, 0x53, 1 },
  { "EcamWordHigh",  PciPath::Ecam,  PciPath::Cf8,  0x5E, 2 },
  { "TableByteToCf8", PciPath::Table, PciPath::Cf8, 0x61, 1 },
};

class PciPathTest : public MachineTest, public ::testing::WithParamInterface<PCI_PATH_CASE> {};

TEST_P (PciPathTest, EveryPathReachesTheSameRegister)
{
  const PCI_PATH_CASE  &Case = GetParam ();
  PciFunction          &Fn   = HostMachine ().AddPciFunction (0, 31, 2, 0x8086, 0xA2A1, 0x058000);
  // Storage leaves the bytes at their initial 0, which is what the neighbour check at the end
  // expects.
  Fn.Config.Storage (0x40, 0x40);
  // The bytes within 0xBEEF and within 0x12345678 differ, so swapped lanes would show.
  uint32_t             Value = Case.Width == 1 ? 0xA5 : (Case.Width == 2 ? 0xBEEF : 0x12345678);

  PathWrite (Case.Writer, 0, 31, 2, Case.Register, Case.Width, Value);
  EXPECT_EQ (PathRead (Case.Reader, 0, 31, 2, Case.Register, Case.Width), Value);
  // Looks at the store itself; a mistake shared by both paths would pass the check above.
  EXPECT_EQ (Fn.Config.Get (Case.Register, Case.Width), Value);
  // Neighbouring bytes are untouched.
  if (Case.Width < 4) {
    uint32_t  Dword = (uint32_t)Fn.Config.Get (Case.Register & ~3u, 4);
    // For the word at 0x5E the dword is the one at 0x5C, Shift is 16 and Mask is 0xFFFF0000, so
    // the low half must still be 0.
    uint32_t  Shift = 8 * (Case.Register & 3);
    uint32_t  Mask  = (Case.Width == 1 ? 0xFFu : 0xFFFFu) << Shift;
    EXPECT_EQ (Dword & ~Mask, 0u);
  }
}

// googletest builds test names from the labels, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P (Paths, PciPathTest, ::testing::ValuesIn (mPciPathCases),
                          [] (const ::testing::TestParamInfo<PCI_PATH_CASE> &Info) { return Info.param.Label; });

TEST_F (MachineTest, PciMasksApplyOnEveryPath)
{
  PciFunction  &Fn = HostMachine ().AddPciFunction (0, 0, 0, 0x8086, 0x591F, 0x060000);
  Fn.Config.Define (0x70, 4, 0x0000F00F, 0x0000000F, 0x0000F000);   // bits 3:0 read-only, 15:12 write-1-to-clear

  for (PciPath Path : { PciPath::Table, PciPath::Ecam, PciPath::Cf8 }) {
    // Set ignores the masks and restores the start value. Without it the register would already
    // hold 0xCFFF for the second path, which would then pass even if its write did nothing.
    Fn.Config.Set (0x70, 4, 0x0000F00F);
    PathWrite (Path, 0, 0, 0, 0x70, 4, 0x00003FF0);
    // Read-only nibble kept, W1C bits 13:12 cleared and 15:14 kept, plain bits 11:4 written.
    EXPECT_EQ (PathRead (Path, 0, 0, 0, 0x70, 4), 0x0000CFFFu) << (int)Path;
  }
  // The identity registers are read-only on every path too.
  PathWrite (PciPath::Cf8, 0, 0, 0, 0x00, 4, 0);
  // Device ID in the upper half and vendor ID in the lower, unchanged by the write of 0.
  EXPECT_EQ (PathRead (PciPath::Ecam, 0, 0, 0, 0x00, 4), 0x591F8086u);
}

TEST_F (MachineTest, AbsentAndHiddenFunctionsReadAllOnes)
{
  PciFunction  &Fn = HostMachine ().AddPciFunction (0, 31, 1, 0x8086, 0xA2A0, 0x058000);
  Fn.Config.Define (0xE1, 1, 0x01);
  Fn.Hidden = true;
  for (PciPath Path : { PciPath::Table, PciPath::Ecam, PciPath::Cf8 }) {
    // With no visible target a read gives all ones at the width of the access, so the word read of
    // the hidden function expects 0xFFFF.
    EXPECT_EQ (PathRead (Path, 0, 5, 0, 0x00, 4), 0xFFFFFFFFu);
    EXPECT_EQ (PathRead (Path, 0, 31, 1, 0x00, 2), 0xFFFFu);
  }
  // A hidden function still takes writes (that is how it is unhidden).
  PathWrite (PciPath::Ecam, 0, 31, 1, 0xE1, 1, 0x00);
  // Checked in the file itself, because a CPU read would still give all ones.
  EXPECT_EQ (Fn.Config.Get (0xE1, 1), 0u);
  // A write to a function that does not exist is a fault of the code under test.
  try {
    PciWrite32 (PCI_LIB_ADDRESS (0, 5, 0, 0x10), 1);
    ADD_FAILURE () << "write to an absent function passed";
  } catch (const UnmodelledAccess &Fault) {
    EXPECT_NE (std::string (Fault.what ()).find ("0:5:0"), std::string::npos) << Fault.what ();
  }
}

//
// Resets.
//
struct RESET_CASE { const char *Label; uint8_t Value; bool GlobalBit; bool Resets; ResetKind Kind; };

// Bit 2 of the value makes it a reset, bit 3 chooses cold over warm, and GlobalBit turns either
// into a global one. Kind is not checked in the rows that do not reset.
const RESET_CASE  mResetCases[] = {
  { "Warm06",            0x06, false, true,  ResetKind::Warm },
  { "WarmBit2Only",      0x04, false, true,  ResetKind::Warm },
  { "Cold0E",            0x0E, false, true,  ResetKind::Cold },
  { "GlobalOver0E",      0x0E, true,  true,  ResetKind::Global },
  { "GlobalOverWarm",    0x06, true,  true,  ResetKind::Global },
  { "NoBit2NoReset",     0x0A, false, false, ResetKind::Warm },
  { "NoBit2EvenGlobal",  0x02, true,  false, ResetKind::Warm },
};

class ResetTest : public MachineTest, public ::testing::WithParamInterface<RESET_CASE> {};

TEST_P (ResetTest, Cf9WriteEscapesWithItsKind)
{
  const RESET_CASE  &Case = GetParam ();
  PciFunction       &Pmc  = HostMachine ().AddPciFunction (0, 31, 2, 0x8086, 0xA2A1, 0x058000);
  Pmc.Config.Define (0xAC, 4, 0, 0, 0, Well::Resume);
  if (Case.GlobalBit) {
    // Bit 20 of this register is what makes the 0xCF9 write below ask for a global reset.
    PciWrite32 (PCI_LIB_ADDRESS (0, 31, 2, 0xAC), 1u << 20);
  }
  try {
    // A write that resets throws instead of returning, so the next line is reached only by the
    // others. The exception just carries the request out: the port still shows the written bits
    // afterwards.
    IoWrite8 (0xCF9, Case.Value);
    EXPECT_FALSE (Case.Resets) << "0xCF9 write did not reset";
  } catch (const ResetEscape &Reset) {
    EXPECT_TRUE (Case.Resets);
    EXPECT_EQ (Reset.Kind, Case.Kind);
    EXPECT_NE (Reset.Cause.find ("0xCF9"), std::string::npos);
  }
  // Bits 3 and 1 stay as written; bit 2 reads back as 0.
  EXPECT_EQ (IoRead8 (0xCF9), Case.Value & 0x0A);
}

INSTANTIATE_TEST_SUITE_P (Kinds, ResetTest, ::testing::ValuesIn (mResetCases),
                          [] (const ::testing::TestParamInfo<RESET_CASE> &Info) { return Info.param.Label; });

// States what a reset of this kind leaves behind in DRAM and in the resume well. The core and RTC
// wells behave alike for the listed kinds and need no column.
struct SURVIVAL_CASE { const char *Label; ResetKind Kind; bool MemoryKept; bool ResumeKept; };

const SURVIVAL_CASE  mSurvivalCases[] = {
  { "Warm",     ResetKind::Warm,     true,  true },
  { "S3",       ResetKind::S3,       true,  true },
  { "Cold",     ResetKind::Cold,     false, true },
  { "PowerOff", ResetKind::PowerOff, false, true },
  { "Global",   ResetKind::Global,   false, false },
};

class SurvivalTest : public MachineTest, public ::testing::WithParamInterface<SURVIVAL_CASE> {};

TEST_P (SurvivalTest, ResetKeepsWhatItsKindKeeps)
{
  const SURVIVAL_CASE  &Case = GetParam ();
  Machine              &M    = HostMachine ();
  M.AddRam (0, 1ull << 30);
  PciFunction  &Fn = M.AddPciFunction (0, 31, 2, 0x8086, 0xA2A1, 0x058000);
  // One register for each well, with reset values that differ from what is written next, so a kept
  // value cannot be mistaken for a restored one.
  Fn.Config.Define (0x40, 4, 0x1801);                                   // core well
  Fn.Config.Define (0xAC, 4, 0, 0, 0, Well::Resume);
  Fn.Config.Define (0xA4, 4, 0, 0, 0, Well::Rtc);
  PciWrite32 (PCI_LIB_ADDRESS (0, 31, 2, 0x40), 0x0501);
  PciWrite32 (PCI_LIB_ADDRESS (0, 31, 2, 0xAC), 0x00100000);
  PciWrite32 (PCI_LIB_ADDRESS (0, 31, 2, 0xA4), 0x00000077);
  const char  Pattern[] = "kept in DRAM";
  PhysicalMemoryWrite (0x12345678, Pattern, sizeof (Pattern));
  // Ports 0x70 and 0x71 are index and data of CMOS bank 1, which the check on Cell (1, 0x40) reads
  // back directly.
  IoWrite8 (0x70, 0x40);
  IoWrite8 (0x71, 0x5A);

  // Carries the reset out on the machine, where a 0xCF9 write would only ask for it by exception.
  M.Reset (Case.Kind);

  char  Back[sizeof (Pattern)];
  PhysicalMemoryRead (0x12345678, Back, sizeof (Back));
  // Compares the equality with the expected outcome, so memory that wrongly survives a cold reset
  // fails as well.
  EXPECT_EQ (std::string (Back, sizeof (Back)) == std::string (Pattern, sizeof (Pattern)), Case.MemoryKept);
  EXPECT_EQ (PciRead32 (PCI_LIB_ADDRESS (0, 31, 2, 0x40)), 0x1801u);
  EXPECT_EQ (PciRead32 (PCI_LIB_ADDRESS (0, 31, 2, 0xAC)), Case.ResumeKept ? 0x00100000u : 0u);
  // Survives even the global reset, because RegisterFile::Reset restores only the core and resume
  // wells.
  EXPECT_EQ (PciRead32 (PCI_LIB_ADDRESS (0, 31, 2, 0xA4)), 0x77u);
  EXPECT_EQ (M.Cmos ().Cell (1, 0x40), 0x5A);
  EXPECT_EQ (M.ResetHistory ().back (), Case.Kind);
}

INSTANTIATE_TEST_SUITE_P (Kinds, SurvivalTest, ::testing::ValuesIn (mSurvivalCases),
                          [] (const ::testing::TestParamInfo<SURVIVAL_CASE> &Info) { return Info.param.Label; });

TEST_F (MachineTest, PowerOnLosesMemoryButNotCmos)
{
  Machine  &M = HostMachine ();
  M.AddRam (0, 1ull << 20);
  // Sets the byte that unwritten DRAM reads as. Four of them make 0xEEEEEEEE, which cannot be
  // taken for the old word or for zeroed memory.
  M.SetUnwrittenFill (0xEE);
  UINT32  Word = 0xCAFEF00D;
  PhysicalMemoryWrite (0x1000, &Word, 4);
  M.Cmos ().SetCell (2, 0x6B, 0x01);
  M.PowerOn ();
  PhysicalMemoryRead (0x1000, &Word, 4);
  EXPECT_EQ (Word, 0xEEEEEEEEu);
  EXPECT_EQ (M.Cmos ().Cell (2, 0x6B), 0x01);
  // Power-on dropped the written page, and the read at 0x1000 allocated no new one.
  EXPECT_EQ (M.PageCount (), 0u);
}

//
// Clock, timers, guard.
//
TEST_F (MachineTest, PmTimerRunsAt3579545HzOnTheVirtualClock)
{
  uint32_t  Start = IoRead32 (0x1808) & 0xFFFFFF;
  HostMachine ().AdvanceNs (1000000000ull);
  uint32_t  End   = IoRead32 (0x1808) & 0xFFFFFF;
  // Masking the difference to 24 bits keeps it right across a wrap: from 0xFFFFF0 to 0x000010 is
  // 0x20. One second is 3579545 ticks, less than the 16777216 of a full turn, so the result is
  // unambiguous.
  uint32_t  Ticks = (End - Start) & 0xFFFFFF;
  // One second plus the cost of the second read (1 us = about 3.6 ticks).
  EXPECT_GE (Ticks, 3579545u);
  EXPECT_LE (Ticks, 3579545u + 4);
}

TEST_F (MachineTest, ScheduledEventsFireWhenTimePassesThem)
{
  int  Fired = 0;
  HostMachine ().Schedule (5000, [&] { Fired++; });
  // Adds 100, so a cancelled event that fired anyway would stand out in the count.
  uint64_t  Cancelled = HostMachine ().Schedule (6000, [&] { Fired += 100; });
  HostMachine ().Cancel (Cancelled);
  // One nanosecond short of the first event; the next step ends at 6999, past both times.
  HostMachine ().AdvanceNs (4999);
  EXPECT_EQ (Fired, 0);
  HostMachine ().AdvanceNs (2000);
  EXPECT_EQ (Fired, 1);
}

TEST_F (MachineTest, UnmodelledAccessNamesTheAddress)
{
  // One access of each kind: port, MMIO, MSR and CPUID leaf. Expect is the address as it must
  // appear in the message.
  struct { const char *Expect; std::function<void ()> Access; } Cases[] = {
    { "0x1234",     [] { IoRead8 (0x1234); } },
    { "0xFEDC0000", [] { MmioWrite32 (0xFEDC0000u, 1); } },
    { "0x3A0",      [] { AsmReadMsr64 (0x3A0); } },
    { "0x1F",       [] { UINT32 A; AsmCpuid (0x1F, &A, nullptr, nullptr, nullptr); } },
  };
  for (auto &Case : Cases) {
    try {
      Case.Access ();
      ADD_FAILURE () << "no fault for " << Case.Expect;
    } catch (const UnmodelledAccess &Fault) {
      EXPECT_NE (std::string (Fault.what ()).find (Case.Expect), std::string::npos) << Fault.what ();
    }
  }
}

TEST_F (MachineTest, RunawayLoopIsCaughtByTheGuard)
{
  HostMachine ().SetAccessLimit (10000);
  // This port reads 1 on every access, so the loop below can end only by an exception.
  HostMachine ().MapPorts (0x400, 1, "stuck status", [] (uint16_t, uint32_t) -> uint64_t { return 1; },
                           [] (uint16_t, uint32_t, uint64_t) {});
  uint64_t  Polls = 0;
  EXPECT_THROW ({
    while (IoRead8 (0x400) & 1) {
      Polls++;
    }
  }, RunawayLoop);
  // The access over the limit throws inside the loop condition, before the increment, so Polls
  // counts just those that went through.
  EXPECT_EQ (Polls, 10000u);                          // the limit is the number of accesses allowed
}

TEST_F (MachineTest, DeadLoopRunsTheClockToTheNextEvent)
{
  // The event throws out of the clock, which is how a watchdog gets control away from a loop that
  // does not return. CpuDeadLoop moves the clock to this event instead of spinning in real time.
  HostMachine ().Schedule (3000000000ull, [] { throw ResetEscape (ResetKind::Cold, "test watchdog"); });
  EXPECT_THROW (CpuDeadLoop (), ResetEscape);
  EXPECT_GE (HostMachine ().NowNs (), 3000000000ull);
  // With nothing left that could end it, the dead loop is a runaway.
  EXPECT_THROW (CpuDeadLoop (), RunawayLoop);
}

TEST_F (MachineTest, SelfClearingBitCompletesAfterItsDelayUnlessStuck)
{
  RegisterFile  File ("engine", 0x10);
  File.Define (0x0, 4, 0);
  // Bit 0 starts the engine and reads as busy for 50 us; bit 1 then reports done.
  File.SelfClearing (0x0, 4, 0x1, 50000, 0x2);
  // The window works on this same object, which the SetStuck call below depends on, so File must
  // outlive the accesses.
  HostMachine ().MapMmio (0xFED20000, File);

  MmioWrite32 (0xFED20000, 1);
  EXPECT_EQ (MmioRead32 (0xFED20000) & 3, 1u);
  HostMachine ().AdvanceNs (50000);
  EXPECT_EQ (MmioRead32 (0xFED20000) & 3, 2u);      // busy gone, done set

  File.SetStuck (true);
  // This write replaces the done bit left by the first run, so after ten seconds the reading is 1:
  // still busy and not done.
  MmioWrite32 (0xFED20000, 1);
  HostMachine ().AdvanceNs (10000000000ull);
  EXPECT_EQ (MmioRead32 (0xFED20000) & 3, 1u);
}

// An operation's results are there only once its busy time has passed, and its registers are
// its own while it runs.
TEST_F (MachineTest, BusyOperationShowsResultsOnlyWhenBusyClearsAndOwnsItsRegisters)
{
  RegisterFile  File ("mailbox", 0x10);
  File.Define (0x0, 4, 0).Label (0x0, "MBX_CMD");
  File.Define (0x4, 4, 0).Label (0x4, "MBX_DATA");
  File.Define (0x8, 4, 0).Label (0x8, "MBX_OTHER");
  RegisterFile::BusyOperation  Op;
  Op.Name          = "test mailbox";
  Op.TriggerOffset = 0x0;
  // Trigger and busy are both bit 31 of the command register, so the bit that starts the command
  // also reports that it is running.
  Op.TriggerMask   = 1u << 31;
  Op.StatusOffset  = 0x0;
  Op.BusyMask      = 1u << 31;
  Op.DelayNs       = 50000;
  // Adds the data register to those the operation owns; the one at 0x8 stays free.
  Op.Guarded       = { 0x4 };
  // Adding 1 makes completions countable: 41 before, 42 after one run, 43 after two.
  Op.Complete      = [] (RegisterFile &F) { F.Set (0x4, 4, F.Get (0x4, 4) + 1); };
  File.AddBusy (std::move (Op));
  HostMachine ().MapMmio (0xFED20000, File);

  // Accepted because nothing is pending yet; after the next write the same register is refused.
  MmioWrite32 (0xFED20004, 41);
  MmioWrite32 (0xFED20000, 1u << 31);
  EXPECT_TRUE (File.Busy (0x0));
  EXPECT_EQ (MmioRead32 (0xFED20004), 41u) << "no result while busy";
  // The first address is owned as trigger and status, the second through Guarded. A refused write
  // stores nothing, so 41 is still there to become 42.
  for (UINTN Guarded : { 0xFED20000u, 0xFED20004u }) {
    try {
      MmioWrite32 (Guarded, 0);
      ADD_FAILURE () << "a write while busy passed";
    } catch (const UnmodelledAccess &Fault) {
      std::string  What = Fault.what ();
      EXPECT_NE (What.find (Guarded == 0xFED20000u ? "MBX_CMD (0x0)" : "MBX_DATA (0x4)"), std::string::npos) << What;
      EXPECT_NE (What.find ("test mailbox is busy"), std::string::npos) << What;
    }
  }
  MmioWrite32 (0xFED20008, 7);                       // a register it does not own
  HostMachine ().AdvanceNs (50000);
  // The due time has passed, and this read finishes the operation before it fetches the value.
  EXPECT_EQ (MmioRead32 (0xFED20000) >> 31, 0u);
  EXPECT_EQ (MmioRead32 (0xFED20004), 42u);

  // Stuck, it never answers, however long the wait.
  File.SetStuck (true);
  // The first run is over, so the write is accepted; being stuck holds back only the completion.
  MmioWrite32 (0xFED20000, 1u << 31);
  HostMachine ().AdvanceNs (10000000000ull);
  EXPECT_EQ (MmioRead32 (0xFED20000) >> 31, 1u);
  EXPECT_EQ (MmioRead32 (0xFED20004), 42u);
  // A reset stops it.
  File.Reset (ResetKind::Warm);
  // Reset drops the pending operation, which ends Busy although the file is still stuck.
  EXPECT_FALSE (File.Busy (0x0));
}

// Widths, alignment and undefined offsets, as a CPU access through the MMIO window meets them.
struct ACCESS_CASE { const char *Label; uint32_t Offset; uint32_t Width; bool Write; const char *Fault; };

// Fault is text that the exception must contain, or null where the access must pass. Alignment is
// checked before widths, so the dword at 0x12 is refused as misaligned and not for touching CTL.
// The dword at 0x20 is refused by the register there before the hole at 0x22 is reached, and with
// no label that register appears as a bare offset.
const ACCESS_CASE  mAccessCases[] = {
  { "DwordRegister",        0x10, 4, false, nullptr },
  { "ByteOfDwordRegister",  0x11, 1, false, "touches CTL (0x10), which takes 32-bit accesses only" },
  { "WordOfDwordRegister",  0x12, 2, true,  "takes 32-bit accesses only" },
  { "MisalignedDword",      0x12, 4, false, "misaligned" },
  { "ByteOfWordRegister",   0x21, 1, true,  nullptr },
  { "WordRegister",         0x20, 2, false, nullptr },
  { "DwordOverWordAndHole", 0x20, 4, false, "touches 0x20, which takes 8/16-bit accesses only" },
  { "UndefinedOffset",      0x30, 4, true,  "reaches undefined offset 0x30" },
  { "StorageDword",         0x84, 4, true,  nullptr },
  { "StorageWord",          0x86, 2, false, "storage range that takes 32-bit accesses only" },
};

class RegisterFileAccessTest : public MachineTest, public ::testing::WithParamInterface<ACCESS_CASE> {};

TEST_P (RegisterFileAccessTest, RefusesWhatSiliconRefuses)
{
  const ACCESS_CASE  &Case = GetParam ();
  RegisterFile       File ("test block", 0x100);
  File.Define (0x10, 4, 0x11223344).Label (0x10, "CTL");
  // The widths are listed because this word register must take single bytes too.
  File.Define (0x20, 2, 0x5566, 0, 0, Well::Core, RegisterFile::kWidth1 | RegisterFile::kWidth2);
  // Covers 0x80 to 0xBF for dwords only, so the word at 0x86 is refused although it is aligned.
  File.Storage (0x80, 0x40, RegisterFile::kWidth4);
  HostMachine ().MapMmio (0xFED20000, File);

  // Held in a lambda because the undefined-offset case runs it a second time.
  auto  Access = [&] {
    UINTN  Address = 0xFED20000u + Case.Offset;
    if (Case.Write) {
      Case.Width == 1 ? (void)MmioWrite8 (Address, 0) : (Case.Width == 2 ? (void)MmioWrite16 (Address, 0) : (void)MmioWrite32 (Address, 0));
    } else {
      Case.Width == 1 ? (void)MmioRead8 (Address) : (Case.Width == 2 ? (void)MmioRead16 (Address) : (void)MmioRead32 (Address));
    }
  };
  if (Case.Fault == nullptr) {
    EXPECT_NO_THROW (Access ());
    return;
  }
  try {
    Access ();
    ADD_FAILURE () << "the access passed";
  } catch (const UnmodelledAccess &Fault) {
    std::string  What = Fault.what ();
    // rfind with position 0 can match only at the very beginning, so this checks that the message
    // opens with the file's name.
    EXPECT_EQ (What.rfind ("test block: ", 0), 0u) << What;
    EXPECT_NE (What.find (Case.Fault), std::string::npos) << What;
  }
  // The same access is plain storage in a file that is not strict, unless a register refuses it.
  if (std::string (Case.Label) == "UndefinedOffset") {
    // Lifts only the check for undefined offsets; the width rules of registers and storage still
    // hold.
    File.SetStrict (false);
    EXPECT_NO_THROW (Access ());
  }
}

INSTANTIATE_TEST_SUITE_P (Accesses, RegisterFileAccessTest, ::testing::ValuesIn (mAccessCases),
                          [] (const ::testing::TestParamInfo<ACCESS_CASE> &Info) { return Info.param.Label; });

TEST_F (MachineTest, PciConfigurationSpaceIsStrictBeyondTheHeader)
{
  PciFunction  &Fn = HostMachine ().AddPciFunction (0, 31, 2, 0x8086, 0xA2A1, 0x058000);
  Fn.Config.Define (0x40, 4, 0x1801);
  EXPECT_EQ (PciRead32 (PCI_LIB_ADDRESS (0, 31, 2, 0x00)), 0xA2A18086u) << "the header takes any width";
  // Byte 3 is the top byte of 0xA2A18086.
  EXPECT_EQ (PciRead8 (PCI_LIB_ADDRESS (0, 31, 2, 0x03)), 0xA2u);
  // The register at 0x40 takes dwords only, so a byte of it and the word in its upper half are
  // both refused. At 0x44 nothing is defined.
  EXPECT_THROW (PciWrite8 (PCI_LIB_ADDRESS (0, 31, 2, 0x40), 1), UnmodelledAccess);
  EXPECT_THROW (PciRead16 (PCI_LIB_ADDRESS (0, 31, 2, 0x42)), UnmodelledAccess);
  EXPECT_THROW (PciRead32 (PCI_LIB_ADDRESS (0, 31, 2, 0x44)), UnmodelledAccess);
  // The refused byte write left the value alone.
  EXPECT_EQ (PciRead32 (PCI_LIB_ADDRESS (0, 31, 2, 0x40)), 0x1801u);
}

//
// CPU state.
//
TEST_F (MachineTest, IdtrControlRegistersAndInterruptFlagGoThroughTheTable)
{
  IA32_DESCRIPTOR  Idtr = { 0x7FF, 0x12340 };
  AsmWriteIdtr (&Idtr);
  IA32_DESCRIPTOR  Back = {};
  AsmReadIdtr (&Back);
  UINT16  Limit = Back.Limit;
  EXPECT_EQ (Limit, 0x7FF);
  UINTN  Base = Back.Base;                             // packed: copy before binding a reference
  EXPECT_EQ (Base, (UINTN)0x12340);

  EXPECT_EQ (AsmReadCr0 () & 1, 1u);                 // protected mode as SEC leaves it
  // Sets bits 9 and 10 by read-modify-write; the exact 0x600 expected below also shows that CR4
  // started from 0.
  AsmWriteCr4 (AsmReadCr4 () | 0x600);
  EXPECT_EQ (HostMachine ().ControlRegister (4), 0x600u);

  EXPECT_FALSE (GetInterruptState ());
  EnableInterrupts ();
  EXPECT_TRUE (GetInterruptState ());
  // A warm reset puts the interrupt flag and CR4 back to the state they had at the start of the
  // test.
  HostMachine ().Reset (ResetKind::Warm);
  EXPECT_FALSE (GetInterruptState ());
  EXPECT_EQ (HostMachine ().ControlRegister (4), 0u);
}

TEST_F (MachineTest, ProcessorSignatureAndMsrMasks)
{
  HostMachine ().SetProcessor (0x806EA, 2, 2, 0);
  UINT32  Eax, Ebx;
  AsmCpuid (1, &Eax, &Ebx, nullptr, nullptr);
  // The mask drops the stepping in bits 3:0 and the bits outside family and model, so 0x806EA
  // becomes 0x806E0.
  EXPECT_EQ (Eax & 0x0FFF0FF0, 0x806E0u);
  // Sub-leaf 0 describes the thread level, and the low 16 bits of EBX count its logical
  // processors.
  AsmCpuidEx (0xB, 0, nullptr, &Ebx, nullptr, nullptr);
  EXPECT_EQ (Ebx & 0xFFFF, 2u);

  HostMachine ().DefineMsr (0x2F5, 0x400, 0x400);   // lock bit read-only
  // Bit 10 is 0 in this value, but the read-only mask keeps it at 1, so 0xFFFFF000 reads back as
  // 0xFFFFF400.
  AsmWriteMsr64 (0x2F5, 0xFFFFF000ull);
  EXPECT_EQ (AsmReadMsr64 (0x2F5), 0xFFFFF400ull);
}

//
// Physical memory.
//
TEST_F (MachineTest, PhysicalMemoryIsSparseAndBoundedByRam)
{
  Machine  &M = HostMachine ();
  M.AddRam (0, 0x80000000ull);
  // Continues RAM at 4 GB, which leaves 0x80000000 to 0xFFFFFFFF as a hole.
  M.AddRam (0x100000000ull, 0x40000000ull);
  uint8_t  Buffer[8192];
  memset (Buffer, 0x3C, sizeof (Buffer));
  // A write across a page boundary touches two pages only.
  PhysicalMemoryWrite (0x7FFFE800ull, Buffer, 0x1000);
  // 0x7FFFE800 to 0x7FFFF7FF lies half in page 0x7FFFE and half in page 0x7FFFF.
  EXPECT_EQ (M.PageCount (), 2u);
  PhysicalMemoryWrite (0x100000000ull, Buffer, 16);
  uint8_t  Back = 0;
  PhysicalMemoryRead (0x10000000Full, &Back, 1);
  EXPECT_EQ (Back, 0x3C);
  // The hole between the ranges is not memory.
  EXPECT_THROW (PhysicalMemoryRead (0xC0000000ull, Buffer, 4), UnmodelledAccess);
  // Two of the four bytes lie below 0x80000000 and two in the hole, which is enough to refuse the
  // write.
  EXPECT_THROW (PhysicalMemoryWrite (0x7FFFFFFEull, Buffer, 4), UnmodelledAccess);
  // DRAM is also reachable as MMIO where nothing else decodes.
  EXPECT_EQ (MmioRead32 (0x7FFFF7FCu), 0x3C3C3C3Cu);
}

//
// CMOS and RTC.
//
TEST_F (MachineTest, RtcCountsOnTheVirtualClockInTheSelectedFormat)
{
  Machine  &M = HostMachine ();
  RtcTime  Start;
  Start.Year = 2024; Start.Month = 2; Start.Day = 28; Start.Hour = 23; Start.Minute = 59; Start.Second = 58;
  M.Cmos ().SetTime (Start);
  // Three seconds take 23:59:58 to 00:00:01 on 29 February.
  M.AdvanceNs (3000000000ull);                         // across midnight into the leap day

  auto  Cell = [] (uint8_t Index) { IoWrite8 (0x70, Index); return IoRead8 (0x71); };
  EXPECT_EQ (Cell (0x00), 0x01);                       // BCD seconds
  EXPECT_EQ (Cell (0x04), 0x00);
  EXPECT_EQ (Cell (0x07), 0x29);
  EXPECT_EQ (Cell (0x08), 0x02);
  EXPECT_EQ (Cell (0x09), 0x24);

  IoWrite8 (0x70, 0x0B);
  // In register B, bit 2 selects binary and bit 1 the 24-hour format. The day that read 0x29 in
  // BCD now reads 29, which is 0x1D.
  IoWrite8 (0x71, 0x06);                               // binary, 24 hours
  EXPECT_EQ (Cell (0x07), 29);
  IoWrite8 (0x70, 0x0B);
  IoWrite8 (0x71, 0x04);                               // binary, 12 hours
  IoWrite8 (0x70, 0x04);
  // In 12-hour mode bit 7 of the hour means PM, so the byte 0x8B stands for hour 23.
  IoWrite8 (0x71, 0x80 | 11);                          // 11 PM
  EXPECT_EQ (M.Cmos ().Time ().Hour, 23);

  // SET halts the clock.
  IoWrite8 (0x70, 0x0B);
  // Bit 7 is SET; bits 2 and 1 choose binary and 24 hours again.
  IoWrite8 (0x71, 0x86);
  RtcTime  Held = M.Cmos ().Time ();
  M.AdvanceNs (5000000000ull);
  EXPECT_EQ (M.Cmos ().Time (), Held);
}

TEST_F (MachineTest, UpdateInProgressSurroundsEachSecondBoundary)
{
  Machine  &M = HostMachine ();
  M.Cmos ().SetTime (RtcTime ());
  auto  Uip = [] { IoWrite8 (0x70, 0x0A); return (IoRead8 (0x71) & 0x80) != 0; };
  // Half a second in, well away from the update at either end.
  M.AdvanceNs (500000000ull);
  EXPECT_FALSE (Uip ());
  M.AdvanceNs (499800000ull);                          // 200 us before the boundary
  EXPECT_TRUE (Uip ());
  // Lands about 2.3 ms beyond the boundary, while an update cycle takes about 2 ms.
  M.AdvanceNs (2500000ull);                            // past the update cycle
  EXPECT_FALSE (Uip ());
}

TEST_F (MachineTest, RtcRollsOverBetweenTwoReadsOnRequest)
{
  Machine  &M = HostMachine ();
  RtcTime  Start;
  Start.Minute = 4; Start.Second = 59;
  M.Cmos ().SetTime (Start);
  M.AdvanceNs (500000000ull);                          // mid-second: no update due
  auto  Cell = [] (uint8_t Index) { IoWrite8 (0x70, Index); return IoRead8 (0x71); };

  // The clock ticks after one time read, so second 59 from before meets minute 5 from after. A
  // reader who trusted the pair would see 05:59 instead of 04:59 or 05:00.
  M.Cmos ().RollOverAfterReads (1);
  EXPECT_EQ (Cell (0x00), 0x59);
  EXPECT_EQ (Cell (0x02), 0x05) << "the minute after the roll-over";
  EXPECT_TRUE ((Cell (0x0A) & 0x80) != 0) << "inside the update cycle that rolled it";
  EXPECT_EQ (Cell (0x00), 0x00);
  EXPECT_EQ (Cell (0x00), 0x00) << "once only";

  // With true the roll-over repeats after every second time read: 00 twice, then 01 twice with the
  // read of register B between them not counted, then 02.
  M.Cmos ().RollOverAfterReads (2, true);
  EXPECT_EQ (Cell (0x00), 0x00);
  EXPECT_EQ (Cell (0x00), 0x00);
  EXPECT_EQ (Cell (0x00), 0x01);
  EXPECT_EQ (Cell (0x0B), 0x02) << "other registers do not count";
  EXPECT_EQ (Cell (0x00), 0x01);
  EXPECT_EQ (Cell (0x00), 0x02);
  M.Cmos ().RemoveBattery ();
  EXPECT_EQ (Cell (0x00), Cell (0x00)) << "off after a battery removal";
}

TEST_F (MachineTest, CmosBanksAreSeparateAndSurviveResets)
{
  IoWrite8 (0x70, 0x30);
  IoWrite8 (0x71, 0x11);
  // Ports 0x72 and 0x73 reach bank 2, where the same index 0x30 is a different cell.
  IoWrite8 (0x72, 0x30);
  IoWrite8 (0x73, 0x22);
  IoWrite8 (0x72, 0xB0);                               // bank 2 takes the index modulo 128
  EXPECT_EQ (IoRead8 (0x73), 0x22);
  HostMachine ().Reset (ResetKind::Global);
  HostMachine ().PowerOn ();
  EXPECT_EQ (HostMachine ().Cmos ().Cell (1, 0x30), 0x11);
  EXPECT_EQ (HostMachine ().Cmos ().Cell (2, 0x30), 0x22);
  // Neither the reset nor the power-on cleared the cells; losing the battery does.
  HostMachine ().Cmos ().RemoveBattery ();
  EXPECT_EQ (HostMachine ().Cmos ().Cell (2, 0x30), 0x00);
}

TEST_F (MachineTest, PostCodesAreSixteenBitsFromTheHighThenLowByte)
{
  // The high byte waits until a write to port 0x80 supplies the low byte and completes the code,
  // here 0x0B02.
  IoWrite8 (0x81, 0x0B);
  IoWrite8 (0x80, 0x02);
  // A word write delivers both halves at once and is recorded as one code.
  IoWrite16 (0x80, 0x0C7F);
  IoWrite8 (0x81, 0x0E);                               // high byte alone is no code yet
  auto  &Codes = HostMachine ().PostCodes ();
  // ASSERT ends the test on a mismatch, so the indexing below stays inside the list.
  ASSERT_EQ (Codes.size (), 2u);
  EXPECT_EQ (Codes[0].Code, 0x0B02);
  EXPECT_EQ (Codes[1].Code, 0x0C7F);
}

TEST_F (MachineTest, ModuleAssertUnwindsWithFileAndLine)
{
  try {
    // Goes through the access table as a failing assert in module code would, and has to leave by
    // exception.
    gQzHostAccess->AssertFailed ("Step.cpp", 42, "Count < 8");
    ADD_FAILURE () << "AssertFailed returned";
  } catch (const ModuleAssert &Assert) {
    EXPECT_STREQ (Assert.what (), "ASSERT Step.cpp(42): Count < 8");
  }
}

TEST_F (MachineTest, GetsecNeedsSmxEnabled)
{
  HostMachine ().SetGetsecCapabilities (0x7F);
  // Bit 14 of CR4, SMXE, is still clear, so the query throws although the capabilities have been
  // set.
  EXPECT_THROW (HostMachine ().GetsecCapabilities (), UnmodelledAccess);
  AsmWriteCr4 (AsmReadCr4 () | (1u << 14));
  EXPECT_EQ (HostMachine ().GetsecCapabilities (), 0x7Fu);
}

TEST_F (MachineTest, Com1CapturesWhatIsTransmitted)
{
  // While bit 7 of the line control register is set, port 0x3F8 holds the divisor, so the 0x01
  // written next is not a character. The write of 0x03 turns the port back into the transmit
  // register.
  IoWrite8 (0x3FB, 0x83);                              // divisor latch access
  IoWrite8 (0x3F8, 0x01);
  IoWrite8 (0x3FB, 0x03);                              // 8N1
  EXPECT_EQ (IoRead8 (0x3FD) & 0x20, 0x20);            // ready to transmit
  for (char C : std::string ("PEI\n")) {
    IoWrite8 (0x3F8, (UINT8)C);
  }
  EXPECT_EQ (HostMachine ().SerialOutput (), "PEI\n");   // the divisor byte is not output
}

}  // namespace
