/** @file  Host-side services of the base library: the access layer forwarding to the
           registered machine table, serial logging through it, ASSERT's hook and fallback, the
           image entry's pick-up of the table from the configuration table, configuration-table
           lookup and the pool wrappers. **/
#include <HwAccess.h>
#include <DebugLog.h>
#include <SerialPortLib.h>
#include <ConfigurationTableLib.h>
#include <MemoryAllocationLib.h>
#include <ImageEntry.h>
#include "FakeBootServices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One access as the machine saw it.
struct ACCESS {
  char    Kind;      // I/O, MMIO, PCI, MSR, Cpuid, Control register, Physical; upper case = write
  UINT64  Address;
  // Bytes for port, MMIO, PCI and physical accesses, 8 for MSRs and 4 for Cpuid. Control registers
  // record 0, and a 'T' entry keeps the descriptor limit here.
  UINT32  Width;
  // Reads record 0, since what they return is checked through the caller. Cpuid puts its sub-index
  // here, and a physical write the first byte of its buffer.
  UINT64  Value;
  bool operator== (const ACCESS &Other) const
  {
    return (Kind == Other.Kind) && (Address == Other.Address) && (Width == Other.Width) && (Value == Other.Value);
  }
};

// gtest finds this by argument-dependent lookup and prints a failed ACCESS comparison with it
// instead of dumping raw bytes.
std::ostream &operator<< (std::ostream &Stream, const ACCESS &Access)
{
  return Stream << Access.Kind << " 0x" << std::hex << Access.Address << " w" << std::dec << Access.Width << " 0x" << std::hex << Access.Value;
}

// A recording machine: reads return ReadValue, except the UART line status register.
struct FakeMachineState {
  std::vector<ACCESS>  Log;
  // Handed out at full 64 bits whatever the requested width, so narrowing is left to the access
  // functions under test.
  UINT64               ReadValue = 0;
  // The transmitter-ready bit is set by default, which lets serial output flow; a test clears it
  // to imitate a stuck UART.
  UINT8                LineStatus = SERIAL_LSR_THRE;
  UINTN                LineStatusReads = 0;
  std::string          Serial;
  std::vector<std::string>  Asserts;
} mMachine;

// Line status polls are counted instead of logged, so serial output leaves Log free for the
// accesses a test wants to compare.
UINT64 EFIAPI FakeIoRead (UINTN Port, UINT32 Width)
{
  if (Port == SERIAL_COM1_BASE + SERIAL_REGISTER_LSR) {
    mMachine.LineStatusReads++;
    return mMachine.LineStatus;
  }
  mMachine.Log.push_back ({ 'i', Port, Width, 0 });
  return mMachine.ReadValue;
}
VOID EFIAPI FakeIoWrite (UINTN Port, UINT32 Width, UINT64 Value)
{
  // Byte writes to the COM1 base are collected as transmitted text. A wider write there, or a
  // write to another UART register, would land in Log.
  if ((Port == SERIAL_COM1_BASE) && (Width == 1)) {
    mMachine.Serial.push_back ((char)Value);
    return;
  }
  mMachine.Log.push_back ({ 'I', Port, Width, Value });
}
UINT64 EFIAPI FakeMmioRead (UINT64 Address, UINT32 Width) { mMachine.Log.push_back ({ 'm', Address, Width, 0 }); return mMachine.ReadValue; }
VOID EFIAPI FakeMmioWrite (UINT64 Address, UINT32 Width, UINT64 Value) { mMachine.Log.push_back ({ 'M', Address, Width, Value }); }
UINT64 EFIAPI FakePciRead (UINTN Address, UINT32 Width) { mMachine.Log.push_back ({ 'p', Address, Width, 0 }); return mMachine.ReadValue; }
VOID EFIAPI FakePciWrite (UINTN Address, UINT32 Width, UINT64 Value) { mMachine.Log.push_back ({ 'P', Address, Width, Value }); }
UINT64 EFIAPI FakeReadMsr (UINT32 Index) { mMachine.Log.push_back ({ 'r', Index, 8, 0 }); return mMachine.ReadValue; }
VOID EFIAPI FakeWriteMsr (UINT32 Index, UINT64 Value) { mMachine.Log.push_back ({ 'R', Index, 8, Value }); }
VOID EFIAPI FakeCpuid (UINT32 Index, UINT32 SubIndex, UINT32 Registers[4])
{
  mMachine.Log.push_back ({ 'c', Index, 4, SubIndex });
  // Each register gets its own value, so swapped outputs show up: sub-index 2 gives 0x102, 0x202,
  // 0x302 and 0x402.
  for (UINT32 Register = 0; Register < 4; Register++) {
    Registers[Register] = 0x100 * (Register + 1) + SubIndex;
  }
}
UINT64 EFIAPI FakeReadControl (UINT32 Number) { mMachine.Log.push_back ({ 'x', Number, 0, 0 }); return mMachine.ReadValue; }
VOID EFIAPI FakeWriteControl (UINT32 Number, UINT64 Value) { mMachine.Log.push_back ({ 'X', Number, 0, Value }); }
UINT64 EFIAPI FakeReadTsc (VOID) { return 0x1234; }
// Leaves no entry in Log, so pausing inside a wait loop cannot upset a test that counts accesses.
VOID EFIAPI FakePause (VOID) {}
VOID EFIAPI FakeSetInterruptFlag (BOOLEAN Enable) { mMachine.Log.push_back ({ 'F', 0, 0, Enable }); }
BOOLEAN EFIAPI FakeGetInterruptFlag (VOID) { return TRUE; }
// Returns instead of spinning, so the DeadLoop case can go on to inspect the log.
VOID EFIAPI FakeDeadLoop (VOID) { mMachine.Log.push_back ({ 'D', 0, 0, 0 }); }
VOID EFIAPI FakeReadIdtr (IA32_DESCRIPTOR *Idtr) { Idtr->Limit = 0x7FF; Idtr->Base = 0x1000; }
VOID EFIAPI FakeWriteIdtr (CONST IA32_DESCRIPTOR *Idtr) { mMachine.Log.push_back ({ 'T', Idtr->Base, Idtr->Limit, 0 }); }
VOID EFIAPI FakePhysicalRead (UINT64 Address, VOID *Buffer, UINTN Size)
{
  mMachine.Log.push_back ({ 'y', Address, (UINT32)Size, 0 });
  std::memset (Buffer, 0x5A, Size);
}
VOID EFIAPI FakePhysicalWrite (UINT64 Address, CONST VOID *Buffer, UINTN Size)
{
  // Reads one byte from Buffer to record it, so Size must be at least 1 here.
  mMachine.Log.push_back ({ 'Y', Address, (UINT32)Size, *(const UINT8 *)Buffer });
}
// Returns to the caller, so under this hook execution continues after a failed ASSERT. The parts
// are joined as file:line:description, the form the tests compare with.
VOID EFIAPI FakeAssertFailed (CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description)
{
  mMachine.Asserts.push_back (std::string (FileName) + ":" + std::to_string (LineNumber) + ":" + Description);
}

// The initialisers are positional and must follow the member order of QZ_HOST_ACCESS_TABLE.
// Entries with equal signatures, such as FakeIoRead and FakePciRead, could be swapped without a
// compile error; the forwarding cases would then fail on Kind. The address of this object also
// matters, because EntrySeesMachine compares it.
const QZ_HOST_ACCESS_TABLE  mTable = {
  FakeIoRead, FakeIoWrite, FakeMmioRead, FakeMmioWrite, FakePciRead, FakePciWrite, FakeReadMsr, FakeWriteMsr,
  FakeCpuid, FakeReadControl, FakeWriteControl, FakeReadTsc, FakePause, FakeSetInterruptFlag, FakeGetInterruptFlag,
  FakeDeadLoop, FakeReadIdtr, FakeWriteIdtr, FakePhysicalRead, FakePhysicalWrite, FakeAssertFailed,
};

// The same machine without an ASSERT hook.
QZ_HOST_ACCESS_TABLE MachineWithoutHook ()
{
  // Works on a copy because mTable is const and shared. The caller owns the result and must keep
  // it alive while gQzHostAccess points to it.
  QZ_HOST_ACCESS_TABLE  Table = mTable;
  Table.AssertFailed = NULL;
  return Table;
}

// Gives each test a fresh recording and mTable as the registered machine. Clearing the pointer
// afterwards keeps a later test from inheriting a machine it did not register.
class HostServicesTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    mMachine      = FakeMachineState ();
    gQzHostAccess = &mTable;
  }
  void TearDown () override { gQzHostAccess = NULL; }
};

struct FORWARD_CASE {
  const char             *Label;
  // Results of different widths are widened to one type so that a single table can hold them;
  // functions without a result are wrapped to return 0.
  std::function<unsigned long long ()> Call;   // what the access function returned
  ACCESS                 Expected;     // what the machine must have seen
  // For reads this is the machine's answer cut to the access width, for writes the value written,
  // which the access function hands back.
  UINT64                 Returned;
};

// Its eight bytes all differ, so a wrong width is visible: 8 bits keep 0x88, 16 bits 0x7788 and 32
// bits 0x55667788.
constexpr UINT64  kRead = 0x1122334455667788ULL;   // the machine's answer to every read

// Two PCI cases spell out the encoded address to pin the layout of PCI_LIB_ADDRESS: bus 1, device
// 2, function 3, register 4 is 0x100000 + 0x10000 + 0x3000 + 4 = 0x113004. The control register
// reads expect kRead cast to UINTN, because their result is as wide as the host's native word.
const std::vector<FORWARD_CASE>  mForwardCases = {
  { "IoRead8",     [] { return (UINT64)IoRead8 (0x71); },            { 'i', 0x71, 1, 0 },        0x88 },
  { "IoRead16",    [] { return (UINT64)IoRead16 (0x1800); },         { 'i', 0x1800, 2, 0 },      0x7788 },
  { "IoRead32",    [] { return (UINT64)IoRead32 (0xCFC); },          { 'i', 0xCFC, 4, 0 },       0x55667788 },
  { "IoWrite8",    [] { return (UINT64)IoWrite8 (0x80, 0x5A); },     { 'I', 0x80, 1, 0x5A },     0x5A },
  { "IoWrite16",   [] { return (UINT64)IoWrite16 (0x80, 0xBEEF); },  { 'I', 0x80, 2, 0xBEEF },   0xBEEF },
  { "IoWrite32",   [] { return (UINT64)IoWrite32 (0xCF8, 0x8000F8F0); }, { 'I', 0xCF8, 4, 0x8000F8F0 }, 0x8000F8F0 },
  { "MmioRead8",   [] { return (UINT64)MmioRead8 (0xFED00000); },    { 'm', 0xFED00000, 1, 0 },  0x88 },
  { "MmioRead32",  [] { return (UINT64)MmioRead32 (0xFED00004); },   { 'm', 0xFED00004, 4, 0 },  0x55667788 },
  { "MmioRead64",  [] { return MmioRead64 (0xFED00008); },           { 'm', 0xFED00008, 8, 0 },  kRead },
  { "MmioWrite16", [] { return (UINT64)MmioWrite16 (0xFE000000, 0x1234); }, { 'M', 0xFE000000, 2, 0x1234 }, 0x1234 },
  { "MmioWrite64", [] { return MmioWrite64 (0xFE000010, 0xA5A5A5A5A5A5A5A5ULL); }, { 'M', 0xFE000010, 8, 0xA5A5A5A5A5A5A5A5ULL }, 0xA5A5A5A5A5A5A5A5ULL },
  { "PciRead16",   [] { return (UINT64)PciRead16 (PCI_LIB_ADDRESS (0, 31, 0, 0x40)); }, { 'p', PCI_LIB_ADDRESS (0, 31, 0, 0x40), 2, 0 }, 0x7788 },
  { "PciWrite32",  [] { return (UINT64)PciWrite32 (PCI_LIB_ADDRESS (255, 0, 7, 0xFFC), 7); }, { 'P', 0x0FF07FFC, 4, 7 }, 7 },
  { "PciWrite8",   [] { return (UINT64)PciWrite8 (PCI_LIB_ADDRESS (1, 2, 3, 4), 0xEE); }, { 'P', 0x00113004, 1, 0xEE }, 0xEE },
  { "ReadMsr",     [] { return AsmReadMsr64 (0x1B); },               { 'r', 0x1B, 8, 0 },        kRead },
  { "WriteMsr",    [] { return AsmWriteMsr64 (0x2FF, 0xC06); },      { 'R', 0x2FF, 8, 0xC06 },   0xC06 },
  { "ReadCr0",     [] { return (UINT64)AsmReadCr0 (); },             { 'x', 0, 0, 0 },           (UINTN)kRead },
  { "WriteCr4",    [] { return (UINT64)AsmWriteCr4 (0x600); },       { 'X', 4, 0, 0x600 },       0x600 },
  { "ReadCr3",     [] { return (UINT64)AsmReadCr3 (); },             { 'x', 3, 0, 0 },           (UINTN)kRead },
  { "DisableInterrupts", [] { DisableInterrupts (); return (UINT64)0; }, { 'F', 0, 0, 0 },       0 },
  { "EnableInterrupts",  [] { EnableInterrupts (); return (UINT64)0; },  { 'F', 0, 0, 1 },       0 },
  { "DeadLoop",    [] { CpuDeadLoop (); return (UINT64)0; },         { 'D', 0, 0, 0 },           0 },
  { "PhysicalWrite", [] { UINT8 B = 0x3C; PhysicalMemoryWrite (0x100000000ULL, &B, 1); return (UINT64)0; }, { 'Y', 0x100000000ULL, 1, 0x3C }, 0 },
};

class AccessForwardTest : public HostServicesTest, public ::testing::WithParamInterface<FORWARD_CASE> {};

// Exactly one log entry is required, so an access that is split, repeated or dropped fails even if
// its return value is right.
TEST_P (AccessForwardTest, ReachesTheMachineOnce)
{
  mMachine.ReadValue = kRead;
  EXPECT_EQ (GetParam ().Call (), GetParam ().Returned);
  // Has to be the fatal ASSERT form: with an empty log the next line would index past the end.
  ASSERT_EQ (mMachine.Log.size (), 1u);
  EXPECT_EQ (mMachine.Log[0], GetParam ().Expected);
}

// The label becomes part of the test name, so labels must be unique and limited to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P (Functions, AccessForwardTest, ::testing::ValuesIn (mForwardCases),
                          [](const ::testing::TestParamInfo<FORWARD_CASE> &Info) { return std::string (Info.param.Label); });

// Covers the functions that deliver results through pointers, which the forwarding table cannot
// express, and shows that unwanted Cpuid outputs may be NULL.
TEST_F (HostServicesTest, CpuidAndDescriptorsCopyResults)
{
  UINT32           Eax = 0;
  UINT32           Edx = 0;
  IA32_DESCRIPTOR  Idtr = {};
  UINT8            Buffer[3] = {};

  // Sub-index 2 makes FakeCpuid answer 0x100 + 2 in the first register and 0x400 + 2 in the
  // fourth.
  AsmCpuidEx (7, 2, &Eax, NULL, NULL, &Edx);
  EXPECT_EQ (Eax, 0x102u);
  EXPECT_EQ (Edx, 0x402u);
  AsmCpuid (1, NULL, &Eax, NULL, NULL);
  ASSERT_EQ (mMachine.Log.size (), 2u);
  // The form without a sub-index must still pass a defined one, 0, to the machine.
  EXPECT_EQ (mMachine.Log[1], (ACCESS { 'c', 1, 4, 0 }));
  AsmReadIdtr (&Idtr);
  UINT16  Limit = Idtr.Limit;   // packed fields: copy before gtest binds references
  UINTN   Base  = Idtr.Base;
  EXPECT_EQ (Limit, 0x7FF);
  EXPECT_EQ (Base, 0x1000u);
  EXPECT_TRUE (GetInterruptState ());
  EXPECT_EQ (AsmReadTsc (), 0x1234u);
  PhysicalMemoryRead (0xF0000, Buffer, sizeof (Buffer));
  // Checking the last byte shows that the full length was requested; the buffer started out as
  // zeros.
  EXPECT_EQ (Buffer[2], 0x5A);
}

//
// Logging.
//
TEST_F (HostServicesTest, LogWritesPrefixedTextToCom1)
{
  LOG_ERROR ("record %u truncated: %a\n", 3, "12 bytes left");
  // Has no newline on purpose: the next message then continues the same line, which shows that the
  // logger adds none itself.
  LOG_WARN ("w%d", -1);
  LOG_INFO ("plain\n");
  EXPECT_EQ (mMachine.Serial, "ERROR: record 3 truncated: 12 bytes left\nWARN: w-1plain\n");
  // Every byte waited for the transmitter.
  EXPECT_GE (mMachine.LineStatusReads, mMachine.Serial.size ());
  // Serial traffic consisted of status polls and data bytes alone; a write to another UART
  // register would have been logged.
  EXPECT_TRUE (mMachine.Log.empty ());
}

TEST_F (HostServicesTest, LogCutsLongTextAtTheBuffer)
{
  // Must stay longer than QZ_LOG_BUFFER_SIZE - 1, or nothing would be cut and the test would lose
  // its point. The one character missing from the expected text is the terminator's place.
  std::string  Long (400, 'x');

  LOG_INFO ("%a", Long.c_str ());
  EXPECT_EQ (mMachine.Serial, std::string (QZ_LOG_BUFFER_SIZE - 1, 'x'));
}

// The poll count equals one limit for three characters, so the logger has to give up on the whole
// message after the first timeout. Waiting again for each byte would cost three times the limit.
TEST_F (HostServicesTest, StuckUartIsAbandonedAfterBoundedWait)
{
  mMachine.LineStatus = 0;
  LOG_INFO ("abc");
  EXPECT_EQ (mMachine.Serial, "");
  EXPECT_EQ (mMachine.LineStatusReads, (UINTN)SERIAL_TRANSMIT_POLL_LIMIT);
  // The return value counts the bytes actually sent, so a timeout on the first byte reports 0.
  EXPECT_EQ (SerialPortWrite ((const UINT8 *)"z", 1), 0u);
}

// Uses plain TEST because the fixture would register a machine. An ASSERT raised here would reach
// QzHostAssertDefault, whose exception would fail the test.
TEST (SerialPort, NothingWrittenWithoutMachine)
{
  gQzHostAccess = NULL;
  EXPECT_EQ (SerialPortWrite ((const UINT8 *)"abc", 3), 0u);
  LOG_ERROR ("no machine: %d\n", 1);   // must neither crash nor ASSERT
}

//
// ASSERT.
//
TEST_F (HostServicesTest, AssertCallsTheMachineHookAndLogs)
{
  // The ASSERT has to stay on the line directly below, since its own line number is part of both
  // expected strings.
  UINTN  Line = __LINE__ + 1;
  ASSERT (sizeof (UINT8) == 2);
  ASSERT_EQ (mMachine.Asserts.size (), 1u);
  // The expected name carries no directory, so the result does not depend on the path the file was
  // compiled from.
  EXPECT_EQ (mMachine.Asserts[0], "HostServicesTest.cpp:" + std::to_string (Line) + ":sizeof (UINT8) == 2");
  EXPECT_EQ (mMachine.Serial, "ERROR: ASSERT HostServicesTest.cpp(" + std::to_string (Line) + "): sizeof (UINT8) == 2\n");
  // A condition that holds must not reach the hook, so the count stays at 1.
  ASSERT (sizeof (UINT8) == 1);
  EXPECT_EQ (mMachine.Asserts.size (), 1u);
}

}  // namespace

// Without a machine hook a failed ASSERT reaches QzHostAssertDefault; this test program
// replaces the library's weak default so the failure can be observed.
struct HostAssertFired : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Stands outside the unnamed namespace because it needs external linkage to take the place of the
// library's weak symbol; inside, it would be a separate local function.
extern "C" VOID QzHostAssertDefault (IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description)
{
  // Throwing leaves the failed ASSERT without returning to it, so the code after it does not run
  // and the test can catch the message.
  throw HostAssertFired (std::string (FileName) + ":" + std::to_string (LineNumber) + ":" + Description);
}

namespace {

// With no table registered the access functions must stop at their ASSERT. The exception unwinds
// out of them before they can go on without a machine.
TEST (HostAssert, NoTableMeansAccessAsserts)
{
  gQzHostAccess = NULL;
  EXPECT_THROW (IoRead8 (0x80), HostAssertFired);
  EXPECT_THROW (PciWrite32 (0, 1), HostAssertFired);
}

TEST (HostAssert, TableWithoutHookUsesDefault)
{
  QZ_HOST_ACCESS_TABLE  Table = MachineWithoutHook ();

  // This test runs outside the fixture, so it has to reset the recording itself before looking at
  // Serial.
  mMachine      = FakeMachineState ();
  // Points at a local table, so the pointer must be cleared before the function ends.
  gQzHostAccess = &Table;
  try {
    ASSERT (1 + 1 == 3);
    // Reached only if the failed ASSERT comes back instead of throwing.
    ADD_FAILURE () << "ASSERT returned";
  } catch (const HostAssertFired &Fired) {
    EXPECT_NE (std::string (Fired.what ()).find ("1 + 1 == 3"), std::string::npos);
  }
  // The message still goes out through the table's port functions, although its hook is missing.
  EXPECT_NE (mMachine.Serial.find ("ASSERT HostServicesTest.cpp("), std::string::npos);
  gQzHostAccess = NULL;
}

//
// Image entry, configuration table, pool.
//
class SystemTableTest : public ::testing::Test {
 protected:
  // Starts without a machine, so a table found later must have come from the image entry or from
  // the test itself. Each test fills ConfigurationTable as needed and then calls Install.
  void SetUp () override { gQzHostAccess = NULL; }
  void TearDown () override
  {
    // Must come before Remove, which frees and forgets the blocks still alive and would hide a
    // leak.
    EXPECT_EQ (QzBaseTest::FakeSystem::LeakedBlocks (), 0u);
    mSystem.Remove ();
    gQzHostAccess = NULL;
  }
  QzBaseTest::FakeSystem  mSystem;
};

const EFI_GUID  mTableGuidA = { 0xA1A1A1A1, 0x1111, 0x2222, { 1, 2, 3, 4, 5, 6, 7, 8 } };
// Differs from mTableGuidA in the first field alone, so a lookup that skipped that field would
// return the wrong table.
const EFI_GUID  mTableGuidB = { 0xB2B2B2B2, 0x1111, 0x2222, { 1, 2, 3, 4, 5, 6, 7, 8 } };
// Only the addresses of these two objects are used, as distinguishable table pointers.
int             mTableA;
int             mTableB;

// Runs as the image's entry point and checks that the globals were set before it was called.
// EFI_WARN_STALE_DATA is an unusual result, so seeing it in the test proves that the entry's own
// status was passed on.
EFI_STATUS EFIAPI EntrySeesMachine (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  return ((gQzHostAccess == &mTable) && (gST == SystemTable) && (gImageHandle == ImageHandle)) ? EFI_WARN_STALE_DATA : EFI_ABORTED;
}

EFI_STATUS EFIAPI FailingConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  return EFI_NOT_READY;
}

TEST_F (SystemTableTest, ImageEntryTakesMachineFromConfigurationTable)
{
  int  Handle;

  // The machine's table comes second, so the search has to step past a foreign entry. It is set
  // before Install, which publishes the array's address and size.
  mSystem.ConfigurationTable = { { mTableGuidA, &mTableA }, { gQzHostAccessTableGuid, (VOID *)&mTable } };
  mSystem.Install ();
  EXPECT_EQ (RunDxeImageEntry (&Handle, &mSystem.SystemTable, NULL, EntrySeesMachine), EFI_WARN_STALE_DATA);
  EXPECT_EQ (gQzHostAccess, &mTable);
  // The constructor's error must come back in place of the entry's status.
  EXPECT_EQ (RunDxeImageEntry (&Handle, &mSystem.SystemTable, FailingConstructor, EntrySeesMachine), EFI_NOT_READY);
}

TEST_F (SystemTableTest, ImageEntryKeepsDirectlyRegisteredMachine)
{
  int                   Handle;
  // Same contents as mTable but another address. EntrySeesMachine therefore answers EFI_ABORTED,
  // which here is the expected sign that it ran with the registered table.
  QZ_HOST_ACCESS_TABLE  Other = mTable;

  mSystem.Install ();
  gQzHostAccess = &Other;
  EXPECT_EQ (RunDxeImageEntry (&Handle, &mSystem.SystemTable, NULL, EntrySeesMachine), EFI_ABORTED);
  EXPECT_EQ (gQzHostAccess, &Other);
}

TEST_F (SystemTableTest, ConfigurationTableLookup)
{
  // Starts out non-null and different from the expected result, so both the success and the later
  // reset to null are seen to be written.
  VOID  *Table = (VOID *)&mTableB;

  mSystem.ConfigurationTable = { { mTableGuidA, &mTableA } };
  mSystem.Install ();
  EXPECT_EQ (EfiGetSystemConfigurationTable (&mTableGuidA, &Table), EFI_SUCCESS);
  EXPECT_EQ (Table, &mTableA);
  EXPECT_EQ (EfiGetSystemConfigurationTable (&mTableGuidB, &Table), EFI_NOT_FOUND);
  EXPECT_EQ (Table, nullptr);
  EXPECT_EQ (EfiGetSystemConfigurationTable (NULL, &Table), EFI_INVALID_PARAMETER);
  EXPECT_EQ (EfiGetSystemConfigurationTable (&mTableGuidA, NULL), EFI_INVALID_PARAMETER);
  mSystem.ConfigurationTable.clear ();
  // The system table holds a copy of the count and data pointer, so a change to the vector takes
  // effect only after publishing again.
  mSystem.PublishConfigurationTable ();
  EXPECT_EQ (EfiGetSystemConfigurationTable (&mTableGuidA, &Table), EFI_NOT_FOUND);
}

TEST_F (SystemTableTest, PoolWrappers)
{
  const UINT8  Source[6] = { 1, 2, 3, 4, 5, 6 };
  UINT8        *Zero;
  UINT8        *Copy;
  UINT8        *Grown;
  UINT8        *Shrunk;

  mSystem.Install ();
  Zero = (UINT8 *)AllocateZeroPool (16);
  ASSERT_NE (Zero, nullptr);
  EXPECT_EQ (QzBaseTest::FakeBootServices ().LastPoolType, EfiBootServicesData);
  // FakeAllocatePool fills new blocks with 0xCC, so zeros here must come from the wrapper.
  EXPECT_EQ (std::vector<UINT8> (Zero, Zero + 16), std::vector<UINT8> (16, 0));
  Copy = (UINT8 *)AllocateCopyPool (sizeof (Source), Source);
  ASSERT_NE (Copy, nullptr);
  EXPECT_EQ (std::memcmp (Copy, Source, sizeof (Source)), 0);

  Grown = (UINT8 *)ReallocatePool (sizeof (Source), 10, Copy);   // frees Copy
  ASSERT_NE (Grown, nullptr);
  // Growing from 6 to 10 bytes keeps the 6 old ones and must zero the 4 new ones, which the pool
  // delivers as 0xCC.
  EXPECT_EQ (std::vector<UINT8> (Grown, Grown + 10), (std::vector<UINT8> { 1, 2, 3, 4, 5, 6, 0, 0, 0, 0 }));
  Shrunk = (UINT8 *)ReallocatePool (10, 2, Grown);                // frees Grown
  ASSERT_NE (Shrunk, nullptr);
  EXPECT_EQ (std::vector<UINT8> (Shrunk, Shrunk + 2), (std::vector<UINT8> { 1, 2 }));

  // The flag clears itself after one failed allocation, so it is set again before the next check.
  QzBaseTest::FakeBootServices ().FailNextAllocation = true;
  EXPECT_EQ (ReallocatePool (2, 100, Shrunk), nullptr);
  EXPECT_EQ (QzBaseTest::FakeBootServices ().Blocks.count (Shrunk), 1u) << "old buffer kept on failure";
  QzBaseTest::FakeBootServices ().FailNextAllocation = true;
  EXPECT_EQ (AllocatePool (8), nullptr);

  // Taken as a baseline because the reallocations above have already freed blocks.
  UINTN  Frees = QzBaseTest::FakeBootServices ().Frees;
  FreePool (NULL);
  EXPECT_EQ (QzBaseTest::FakeBootServices ().Frees, Frees);
  // These last two blocks have to go as well, or the leak check in TearDown fails.
  FreePool (Shrunk);
  FreePool (Zero);
  EXPECT_EQ (QzBaseTest::FakeBootServices ().Frees, Frees + 2);
}

}  // namespace
