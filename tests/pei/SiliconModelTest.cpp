/** @file  The silicon models of the default board as SiliconInitPei reaches them through the
           access layer: MCHBAR busy bits and time-outs in virtual time, sideband messages, the
           SMBus controller with SPD EEPROMs, SPI hardware sequencing, HPET, the watchdog, sleep
           states and the decode registers that move or lock windows. **/
#include <gtest/gtest.h>

#include <Board.h>
#include <HwAccess.h>

#include <cstring>

using namespace QzHost;

namespace {

constexpr UINTN  kMchBar = 0xFED10000;

// Each test gets a fresh board, and the global access table that the firmware-style calls go
// through is set only while that board exists.
class SiliconModelTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    Board = std::make_unique<SimBoard> (DefaultBoard ());
    gQzHostAccess = Machine::AccessTable ();
  }
  void TearDown () override
  {
    Board.reset ();
    gQzHostAccess = nullptr;
  }
  std::unique_ptr<SimBoard>  Board;
};

// A bounded poll as firmware writes it: the time-out counts microseconds of the ACPI PM timer.
bool PollClear (UINTN Address, UINT32 Mask, UINT32 TimeoutMs)
{
  // Only 24 bits of the timer count, so each reading is masked before it is compared.
  UINT32  Last    = IoRead32 (0x1808) & 0xFFFFFF;
  UINT64  Elapsed = 0;
  // The timer runs at 3,579,545 Hz, so 10,000 ms is 35,795,450 ticks. That is more than the
  // 16,777,216 a 24-bit counter can hold, which is why the loop adds up small steps and does not
  // compare with one start value.
  UINT64  Limit   = (UINT64)TimeoutMs * 3579545 / 1000;
  while ((MmioRead32 (Address) & Mask) != 0) {
    UINT32  Now = IoRead32 (0x1808) & 0xFFFFFF;
    // The masked difference survives a wrap: from 0xFFFFF0 to 0x000010 it gives 0x20. It holds as
    // long as less than one full turn passes between two readings.
    Elapsed += (Now - Last) & 0xFFFFFF;
    Last     = Now;
    if (Elapsed >= Limit) {
      return false;
    }
  }
  return true;
}

TEST_F (SiliconModelTest, StuckMchBusyBitTripsTheTimeOutInVirtualTime)
{
  // Bit 0 enables the window and must go in with the base before the MCHBAR registers can be
  // reached.
  PciWrite32 (PCI_LIB_ADDRESS (0, 0, 0, 0x48), (UINT32)kMchBar | 1);
  PciWrite32 (PCI_LIB_ADDRESS (0, 0, 0, 0x4C), 0);
  Machine  &M = HostMachine ();

  // Normally the comp update finishes within microseconds.
  uint64_t  Start = M.NowNs ();
  MmioWrite32 (kMchBar + 0x5F08, 1u << 8);
  EXPECT_TRUE (PollClear (kMchBar + 0x5F08, 1u << 8, 10000));
  // The limit is 100 microseconds, far below the 10 seconds the poll would allow.
  EXPECT_LT (M.NowNs () - Start, 100000u);

  // Stuck, the same poll gives up after 10,000 ms of virtual time, well inside the guard.
  Board->SystemAgent ().SetStuck (true);
  Start = M.NowNs ();
  uint64_t  Accesses = M.AccessCount ();
  MmioWrite32 (kMchBar + 0x5F08, 1u << 8);
  EXPECT_FALSE (PollClear (kMchBar + 0x5F08, 1u << 8, 10000));
  uint64_t  Waited = M.NowNs () - Start;
  // The wait must reach the full 10 seconds and may overshoot by less than 1 ms. No real time is
  // slept: the register accesses themselves move the clock.
  EXPECT_GE (Waited, 10000000000ull);
  EXPECT_LT (Waited, 10001000000ull);
  EXPECT_LT (M.AccessCount () - Accesses, 100000000ull);
}

TEST_F (SiliconModelTest, McWritesAreLoggedAndPcodeMailboxAnswers)
{
  PciWrite32 (PCI_LIB_ADDRESS (0, 0, 0, 0x48), (UINT32)kMchBar | 1);
  Board->SystemAgent ().EnableWriteLog (true);
  // The handler's return value shows up in the low byte of 0x5DA4 and Data in 0x5DA0. Command 0x0B
  // answers 1 with status 0, and other commands leave Data alone and return 0x1F.
  Board->SystemAgent ().SetPcodeMailbox ([] (uint32_t Command, uint32_t &Data) -> uint32_t {
    Data = (Command & 0xFF) == 0x0B ? 1 : Data;
    return (Command & 0xFF) == 0x0B ? 0 : 0x1F;
  });
  // The data goes in before the command, because the command write with bit 31 set starts the
  // mailbox.
  MmioWrite32 (kMchBar + 0x5DA0, 0);
  MmioWrite32 (kMchBar + 0x5DA4, 0x8000000Bu);
  EXPECT_TRUE (PollClear (kMchBar + 0x5DA4, 1u << 31, 1));
  EXPECT_EQ (MmioRead32 (kMchBar + 0x5DA0), 1u);
  EXPECT_EQ (MmioRead32 (kMchBar + 0x5DA4) & 0xFF, 0u);
  MmioWrite32 (kMchBar + 0x5DA4, 0x80000042u);
  EXPECT_TRUE (PollClear (kMchBar + 0x5DA4, 1u << 31, 1));
  EXPECT_EQ (MmioRead32 (kMchBar + 0x5DA4) & 0xFF, 0x1Fu);
  auto  &Log = Board->SystemAgent ().WriteLog ();
  // The three entries are the data write and the two command writes, so index 1 is the first
  // command. Reads made by the polls are not logged.
  ASSERT_EQ (Log.size (), 3u);
  EXPECT_EQ (Log[1].Offset, 0x5DA4u);
  EXPECT_EQ (Log[1].Value, 0x8000000Bu);
}

TEST_F (SiliconModelTest, LinkedBusyBitSetsItsDoneBitOnCompletion)
{
  PciWrite32 (PCI_LIB_ADDRESS (0, 0, 0, 0x48), (UINT32)kMchBar | 1);
  // Writing bit 0 of 0x4800 raises bit 0 of 0x4804. After 5000 ns that bit drops and bit 1 takes
  // its place, so the two low bits go 0, 1, 2.
  Board->SystemAgent ().AddBusy (0x4800, 0x1, 0x4804, 0x1, 5000, 0x2);
  EXPECT_EQ (MmioRead32 (kMchBar + 0x4804) & 3, 0u);   // nothing started yet
  MmioWrite32 (kMchBar + 0x4800, 1);
  EXPECT_EQ (MmioRead32 (kMchBar + 0x4804) & 3, 1u);
  HostMachine ().AdvanceNs (5000);
  EXPECT_EQ (MmioRead32 (kMchBar + 0x4804) & 3, 2u);
}

// The four processor families the firmware knows, as board descriptions give them.
struct CPU_CASE { const char *Label; uint32_t Signature; uint32_t Cores; uint32_t Threads; };
// Threads counts per core, so the last entry has 6 x 2 = 12 logical processors. Labels become part
// of the test names and may hold only letters, digits and underscores.
const CPU_CASE  mCpuCases[] = {
  { "MobileUY406E3",   0x406E3, 2, 2 },
  { "MobileUY806E9",   0x806E9, 4, 2 },
  { "Desktop506E3",    0x506E3, 4, 1 },
  { "Desktop906E9",    0x906E9, 6, 2 },
};

// The board is built in the test body and not in a SetUp, because its description depends on the
// parameter.
class ProcessorTest : public ::testing::TestWithParam<CPU_CASE> {
 protected:
  void TearDown () override { Board.reset (); gQzHostAccess = nullptr; }
  std::unique_ptr<SimBoard>  Board;
};

TEST_P (ProcessorTest, CpuidAnswersForTheBoardsProcessor)
{
  const CPU_CASE    &Case = GetParam ();
  BoardDescription  Description = DefaultBoard ();
  Description.CpuSignature = Case.Signature;
  Description.Cores        = Case.Cores;
  Description.Threads      = Case.Threads;
  Board = std::make_unique<SimBoard> (Description);
  gQzHostAccess = Machine::AccessTable ();
  UINT32  Eax, Ebx, Ecx, Edx;
  AsmCpuid (1, &Eax, &Ebx, &Ecx, &Edx);
  EXPECT_EQ (Eax, Case.Signature);
  EXPECT_EQ (Eax & 0xF, Case.Signature & 0xF);        // stepping
  EXPECT_NE (Edx & (1u << 26), 0u);                   // SSE2
  // Leaf 0xB gives the threads of one core at level 0 and the logical processors of the package at
  // level 1: 2 and 8 for the 4-core entry.
  AsmCpuidEx (0xB, 0, nullptr, &Ebx, nullptr, nullptr);
  EXPECT_EQ (Ebx & 0xFFFF, Case.Threads);
  AsmCpuidEx (0xB, 1, nullptr, &Ebx, nullptr, nullptr);
  EXPECT_EQ (Ebx & 0xFFFF, Case.Cores * Case.Threads);
  AsmCpuid (0x80000000, &Eax, nullptr, nullptr, nullptr);
  EXPECT_GE (Eax, 0x80000008u);
}

INSTANTIATE_TEST_SUITE_P (Families, ProcessorTest, ::testing::ValuesIn (mCpuCases),
                          [] (const ::testing::TestParamInfo<CPU_CASE> &Info) { return Info.param.Label; });

TEST_F (SiliconModelTest, MemoryMapRegistersHonourTheirLockBits)
{
  UINTN  Tolud = PCI_LIB_ADDRESS (0, 0, 0, 0xBC);
  PciWrite32 (Tolud, 0x80000000);
  EXPECT_EQ (PciRead32 (Tolud), 0x80000000u);
  PciWrite32 (Tolud, 0x80000001);                    // set the lock
  // The write that set bit 0 still stored its value; this later one is dropped. A warm reset then
  // clears the value along with the lock.
  PciWrite32 (Tolud, 0x40000000);
  EXPECT_EQ (PciRead32 (Tolud), 0x80000001u);
  HostMachine ().Reset (ResetKind::Warm);
  EXPECT_EQ (PciRead32 (Tolud), 0u);
}

//
// Sideband.
//
uint16_t SbiRun (uint8_t Port, uint32_t Offset, uint8_t Opcode, uint8_t Fid, uint32_t *Data)
{
  // The address, opcode, function and data are loaded first, and bit 0 of 0xD8 is set last because
  // it starts the message. Data is written for reads too and is replaced by what comes back. The
  // caller finds the response code in bits 2:1 of the result.
  UINTN  P2sb = PCI_LIB_ADDRESS (0, 31, 1, 0);
  PciWrite32 (P2sb + 0xD0, (UINT32)Port << 24 | (Offset & 0xFFFF));
  PciWrite32 (P2sb + 0xDC, Offset >> 16);
  PciWrite16 (P2sb + 0xD8, (UINT16)(Opcode << 8));
  PciWrite16 (P2sb + 0xDA, (UINT16)(0xF000 | Fid));
  PciWrite32 (P2sb + 0xD4, *Data);
  PciWrite16 (P2sb + 0xD8, (UINT16)(PciRead16 (P2sb + 0xD8) | 1));
  UINT32  Polls = 0;
  // The poll count is bounded, so a message that stays busy returns with bit 0 still set and does
  // not hang the test.
  while ((PciRead16 (P2sb + 0xD8) & 1) && (++Polls < 100000)) {
  }
  *Data = PciRead32 (P2sb + 0xD4);
  return PciRead16 (P2sb + 0xD8);
}

TEST_F (SiliconModelTest, SidebandMessagesReachThePortRegistersTheWindowShows)
{
  uint32_t  Data = 0x00C0FFEE;
  EXPECT_EQ ((SbiRun (0xCF, 0x254, 0x07, 0, &Data) >> 1) & 3, 0);    // private-control write
  // The window gives each port 64 KB, so port 0xCF, offset 0x254 is at 0xFDCF0254. The next check
  // goes the other way, writing through the window and reading by message.
  EXPECT_EQ (MmioRead32 (0xFD000000u + (0xCFu << 16) + 0x254), 0x00C0FFEEu);
  MmioWrite32 (0xFD000000u + (0xEFu << 16) + 0x2234, 0x80000000u);
  Data = 0;
  EXPECT_EQ ((SbiRun (0xEF, 0x2234, 0x06, 0, &Data) >> 1) & 3, 0);   // private-control read
  EXPECT_EQ (Data, 0x80000000u);
  // A configuration read for a function that is not there gets no response.
  EXPECT_EQ ((SbiRun (0xE0, 0xFC, 0x04, 28 << 3, &Data) >> 1) & 3, 1);
  Board->Pch ().SetSbiResponse (2);
  EXPECT_EQ ((SbiRun (0xCF, 0x254, 0x06, 0, &Data) >> 1) & 3, 2);
  // The log counts messages that were refused or given a forced response as well as the two that
  // succeeded.
  EXPECT_EQ (Board->Pch ().SbiLog ().size (), 4u);

  // Hidden, the P2SB answers no configuration read but still takes the unhide write.
  PciWrite8 (PCI_LIB_ADDRESS (0, 31, 1, 0xE1), 1);
  EXPECT_EQ (PciRead16 (PCI_LIB_ADDRESS (0, 31, 1, 0)), 0xFFFF);
  PciWrite8 (PCI_LIB_ADDRESS (0, 31, 1, 0xE1), 0);
  EXPECT_EQ (PciRead16 (PCI_LIB_ADDRESS (0, 31, 1, 0)), 0x8086);
}

TEST_F (SiliconModelTest, StuckSbiBusyNeverClears)
{
  Board->Pch ().SetSbiStuckBusy (true);
  uint32_t  Data = 0;
  EXPECT_EQ (SbiRun (0xC4, 0, 0x06, 0, &Data) & 1, 1);
}

//
// SMBus and SPD.
//
constexpr UINT16  kSmbus = 0xEFA0;

void EnableSmbus ()
{
  // The base is set before bit 0 of the command register turns on I/O decoding.
  PciWrite32 (PCI_LIB_ADDRESS (0, 31, 4, 0x20), kSmbus);
  PciWrite16 (PCI_LIB_ADDRESS (0, 31, 4, 0x04), 1);
}

// One byte-data or send-byte transaction; returns the host status at completion.
UINT8 SmbusRun (UINT8 Address8, UINT8 Command, UINT8 Protocol, UINT8 *Data)
{
  // Writing ones clears the status flags of the previous transaction. Left set, they would end the
  // wait below before the new transaction had finished.
  IoWrite8 (kSmbus + 0x00, 0xFF);
  IoWrite8 (kSmbus + 0x04, Address8);
  IoWrite8 (kSmbus + 0x03, Command);
  IoWrite8 (kSmbus + 0x05, *Data);
  // Bit 6 starts the transaction, so this write comes after the address, command and data.
  IoWrite8 (kSmbus + 0x02, (UINT8)(0x40 | Protocol));
  UINT8  Status;
  // Any of three flags ends the wait: 0x02 for success, 0x04 for a device error, 0x08 for a bus
  // error. Callers mask the returned status to tell them apart.
  do {
    Status = IoRead8 (kSmbus + 0x00);
  } while ((Status & 0x0E) == 0);
  *Data = IoRead8 (kSmbus + 0x05);
  return Status;
}

TEST_F (SiliconModelTest, SpdBytesComeOverSmbusWithDdr4PageSelect)
{
  EnableSmbus ();
  const auto  &Spd   = Board->Spd (0, 0);
  uint64_t    Start  = HostMachine ().NowNs ();
  UINT8       Value  = 0;
  // Bit 0 of the address selects a read, so 0xA1 reads the DIMM at 0xA0. Byte 2 of an SPD is the
  // memory type, and 0x0C is DDR4.
  EXPECT_EQ (SmbusRun (0xA1, 2, 0x08, &Value) & 0x06, 0x02);       // byte data, read
  EXPECT_EQ (Value, 0x0C);
  // A byte takes nine bits with its acknowledge, which is 90 microseconds at 100 kHz.
  EXPECT_GE (HostMachine ().NowNs () - Start, 3 * 90000u);         // three bytes on the wire
  UINT8  Dummy = 0;
  EXPECT_EQ (SmbusRun (0x6E, 0, 0x08, &Dummy) & 0x06, 0x02);       // page 1
  // A command byte reaches only 256 bytes, so with page 1 selected 0x40 means SPD byte 256 + 64 =
  // 320. The select is not tied to one DIMM, so page 0 must be restored before the first DIMM's
  // low half is read again.
  EXPECT_EQ (SmbusRun (0xA5, 0x40, 0x08, &Value) & 0x06, 0x02);    // the other DIMM shares the page
  EXPECT_EQ (Value, Board->Spd (1, 0)[256 + 0x40]);
  EXPECT_EQ (SmbusRun (0x6C, 0, 0x08, &Dummy) & 0x06, 0x02);       // page 0
  EXPECT_EQ (SmbusRun (0xA1, 0x7E, 0x08, &Value) & 0x06, 0x02);
  EXPECT_EQ (Value, Spd[0x7E]);
  // Nothing answers at the empty slot.
  EXPECT_EQ (SmbusRun (0xA3, 0, 0x08, &Value) & 0x06, 0x04);
  // SPD contents cannot be written.
  EXPECT_EQ (SmbusRun (0xA0, 0, 0x08, &Value) & 0x06, 0x04);
}

// The data register takes the byte read only when the transaction completes, and the
// transaction's registers are not to be written while the host is busy.
TEST_F (SiliconModelTest, SmbusDataAppearsOnlyWhenTheHostIsDone)
{
  EnableSmbus ();
  // The registers are driven by hand because SmbusRun returns only after completion, and this test
  // looks at the state in between.
  IoWrite8 (kSmbus + 0x00, 0xFF);
  IoWrite8 (kSmbus + 0x04, 0xA1);
  IoWrite8 (kSmbus + 0x03, 2);
  IoWrite8 (kSmbus + 0x05, 0x5A);
  IoWrite8 (kSmbus + 0x02, 0x48);                     // byte data, start
  EXPECT_EQ (IoRead8 (kSmbus + 0x00) & 0x01, 0x01);
  EXPECT_EQ (IoRead8 (kSmbus + 0x05), 0x5A) << "no data while busy";
  try {
    IoWrite8 (kSmbus + 0x05, 0);
    // Reached only if the write did not throw, so a missing exception fails the test too.
    ADD_FAILURE () << "a write while busy passed";
  } catch (const UnmodelledAccess &Fault) {
    EXPECT_NE (std::string (Fault.what ()).find ("HST_D0 (0x5) while a transaction is busy"), std::string::npos)
      << Fault.what ();
  }
  EXPECT_THROW (IoWrite8 (kSmbus + 0x02, 0x48), UnmodelledAccess);
  // 300 microseconds is more than the 270 that the three bytes need.
  HostMachine ().AdvanceUs (300);
  EXPECT_EQ (IoRead8 (kSmbus + 0x00) & 0x03, 0x02);
  EXPECT_EQ (IoRead8 (kSmbus + 0x05), 0x0C);
}

TEST_F (SiliconModelTest, SmbusInUseIsASemaphoreAndBusErrorsCanBeInjected)
{
  EnableSmbus ();
  EXPECT_EQ (IoRead8 (kSmbus) & 0x40, 0);
  // Reading returns the old state of bit 6 and sets it, so a caller that sees 0 owns the
  // controller. Writing a 1 to the bit gives it back.
  EXPECT_EQ (IoRead8 (kSmbus) & 0x40, 0x40);          // the first read took it
  IoWrite8 (kSmbus, 0x40);
  EXPECT_EQ (IoRead8 (kSmbus) & 0x40, 0);
  // One injected error spoils only the next transaction; the one after it succeeds with no other
  // recovery.
  Board->Pch ().SmbusBus ().InjectBusErrors (1);
  UINT8  Value = 0;
  EXPECT_EQ (SmbusRun (0xA1, 2, 0x08, &Value) & 0x08, 0x08);
  EXPECT_EQ (SmbusRun (0xA1, 2, 0x08, &Value) & 0x0E, 0x02);
}

//
// SPI flash.
//
constexpr UINTN  kSpiBar = 0xFE010000;

void EnableSpi ()
{
  // As with the SMBus, the base goes in before decoding is enabled, here with bit 1 of the command
  // register for memory space.
  PciWrite32 (PCI_LIB_ADDRESS (0, 31, 5, 0x10), (UINT32)kSpiBar);
  PciWrite16 (PCI_LIB_ADDRESS (0, 31, 5, 0x04), 2);
}

UINT32 SpiCycle (UINT32 Code, UINT32 Address, UINT32 Bytes)
{
  MmioWrite32 (kSpiBar + 0x08, Address);
  // The upper half is dropped so that an earlier cycle's size and code do not mix with the new
  // ones.
  UINT32  Control = MmioRead32 (kSpiBar + 0x04) & 0x0000FFFF;
  // The size field holds the byte count less one, so Bytes must be at least 1. A 4-byte read gives
  // 3 << 24 | 0 << 17 | 1 << 16 = 0x03010000 on top of the kept bits.
  MmioWrite32 (kSpiBar + 0x04, Control | (Bytes - 1) << 24 | Code << 17 | 1u << 16);
  UINT32  Status;
  do {
    Status = MmioRead32 (kSpiBar + 0x04);
  } while (Status & (1u << 5));
  // Ones clear the done and error flags for the next cycle. Status was taken before this, so the
  // caller still sees them.
  MmioWrite32 (kSpiBar + 0x04, 3);
  return Status;
}

TEST_F (SiliconModelTest, SpiHardwareSequencingReadsTheDescriptor)
{
  EnableSpi ();
  // Register 0xB4 selects a descriptor section from bit 12 up and a dword within it from bit 2 up;
  // 0xB8 then shows that dword.
  MmioWrite32 (kSpiBar + 0xB4, 0 << 12 | 0 << 2);
  EXPECT_EQ (MmioRead32 (kSpiBar + 0xB8), 0x0FF0A55Au);
  MmioWrite32 (kSpiBar + 0xB4, 1 << 12 | 0 << 2);     // component section: 16 MB
  EXPECT_EQ (MmioRead32 (kSpiBar + 0xB8) & 0xF, 5u);
  // Base and limit are in 4 KB units: 0x800 and 0xFFF cover 0x800000 to 0xFFFFFF, so the writes
  // below hit the first byte of the region.
  EXPECT_EQ (MmioRead32 (kSpiBar + 0x58), 0x0FFF0800u);  // BIOS region register

  EXPECT_EQ (SpiCycle (0, 0x10, 4) & 3, 1u);          // done, no error
  EXPECT_EQ (MmioRead32 (kSpiBar + 0x10), 0x0FF0A55Au);
  EXPECT_EQ (SpiCycle (6, 0, 3) & 3, 1u);             // JEDEC id
  EXPECT_EQ (MmioRead32 (kSpiBar + 0x10) & 0xFFFFFF, 0x1840EFu);

  // Writes into the BIOS region need BIOS control's write-protect disable.
  MmioWrite32 (kSpiBar + 0x10, 0x12345678);
  EXPECT_EQ (SpiCycle (2, 0x800000, 4) & 3, 3u);      // done with error
  PciWrite8 (PCI_LIB_ADDRESS (0, 31, 5, 0xDC), 1);
  MmioWrite32 (kSpiBar + 0x10, 0x12345678);
  EXPECT_EQ (SpiCycle (2, 0x800000, 4) & 3, 1u);
  // The data register goes out low byte first, so 0x12345678 puts 0x78 at the lowest address.
  EXPECT_EQ (Board->Pch ().Flash ().Image ()[0x800000], 0x78);
  uint64_t  Start = HostMachine ().NowNs ();
  EXPECT_EQ (SpiCycle (3, 0x800000, 1) & 3, 1u);      // 4 KB erase takes milliseconds
  EXPECT_GE (HostMachine ().NowNs () - Start, 30000000u);
  EXPECT_EQ (Board->Pch ().Flash ().Image ()[0x800000], 0xFF);
  // The five are the read, the id, the refused write, the accepted write and the erase. Descriptor
  // reads through 0xB4 and 0xB8 are not cycles.
  EXPECT_EQ (Board->Pch ().Flash ().CycleLog ().size (), 5u);
}

//
// Timers, watchdog and sleep states.
//
TEST_F (SiliconModelTest, HpetCounts24TicksPerMicrosecondAndWraps)
{
  const UINTN  Hpet = 0xFED00000;
  EXPECT_EQ (MmioRead32 (Hpet + 4), 0x027BC86Bu);     // 41.666667 ns period
  MmioWrite32 (Hpet + 0x10, 1);
  // The counter starts 256 ticks below 2^32, so the 2400 ticks of the next 100 microseconds carry
  // it past the wrap.
  Board->Pch ().SetHpetCounter (0xFFFFFF00ull);
  uint32_t  Before = MmioRead32 (Hpet + 0xF0);
  HostMachine ().AdvanceUs (100);
  uint32_t  After  = MmioRead32 (Hpet + 0xF0);
  EXPECT_LT (After, Before);                          // wrapped through 2^32
  // Unsigned subtraction gives the true distance across the wrap. The extra 24 ticks allowed below
  // are one microsecond for the accesses themselves.
  EXPECT_GE ((uint32_t)(After - Before), 2400u);
  EXPECT_LE ((uint32_t)(After - Before), 2400u + 24);
  MmioWrite32 (Hpet + 0x10, 0);
  uint32_t  Halted = MmioRead32 (Hpet + 0xF0);
  HostMachine ().AdvanceUs (100);
  EXPECT_EQ (MmioRead32 (Hpet + 0xF0), Halted);
}

TEST_F (SiliconModelTest, WatchdogExpiryResetsThroughADeadLoopAndKeepsItsStatus)
{
  const UINT16  Wdt = 0x1800 + 0x54;
  IoWrite32 (Wdt, (1u << 13) | (1u << 14) | (1u << 15) | (1u << 22));   // 1 s
  // Bit 31 is added to what the register already holds, so the settings just written stay in
  // place.
  IoWrite32 (Wdt, IoRead32 (Wdt) | (1u << 31));
  uint64_t  Started = HostMachine ().NowNs ();
  try {
    // The loop can be left only by the exception that the expiring watchdog throws, so virtual
    // time has to move while it spins.
    CpuDeadLoop ();
    ADD_FAILURE () << "the dead loop returned";
  } catch (const ResetEscape &Reset) {
    EXPECT_EQ (Reset.Kind, ResetKind::Cold);
    // The exception only names the kind of reset. The test applies it to the machine before it
    // reads any registers again.
    HostMachine ().Reset (Reset.Kind);
  }
  EXPECT_GE (HostMachine ().NowNs () - Started, 1000000000ull);
  UINT32  After = IoRead32 (Wdt);
  EXPECT_EQ (After & (3u << 24), 3u << 24);
  EXPECT_EQ (After & (1u << 22), 1u << 22);
  IoWrite32 (Wdt, After);                             // write-1-to-clear the timeout bits
  EXPECT_EQ (IoRead32 (Wdt) & (3u << 24), 0u);
}

struct SLEEP_CASE { const char *Label; UINT32 SleepType; ResetKind Kind; };
// S4 and S5 leave in the same way, so only the sleep type read back after the wake tells them
// apart.
const SLEEP_CASE  mSleepCases[] = {
  { "S3", 5, ResetKind::S3 },
  { "S4", 6, ResetKind::PowerOff },
  { "S5", 7, ResetKind::PowerOff },
};

// The board comes from the shared fixture and the parameter from the interface class, so SetUp and
// TearDown need no repeating.
class SleepTest : public SiliconModelTest, public ::testing::WithParamInterface<SLEEP_CASE> {};

TEST_P (SleepTest, SleepEnableEntersTheStateAndWakeSetsWakStatus)
{
  const SLEEP_CASE  &Case = GetParam ();
  IoWrite32 (0x1804, Case.SleepType << 10);           // sleep type alone does nothing
  EXPECT_EQ (IoRead32 (0x1804), Case.SleepType << 10);
  try {
    // The shift binds tighter than the OR: for S3 this is 0x1400 | 0x2000 = 0x3400.
    IoWrite32 (0x1804, Case.SleepType << 10 | 1u << 13);
    ADD_FAILURE () << "SLP_EN did not leave";
  } catch (const ResetEscape &Reset) {
    EXPECT_EQ (Reset.Kind, Case.Kind);
    HostMachine ().Reset (Reset.Kind);
  }
  EXPECT_EQ (IoRead16 (0x1800) & 0x8000, 0x8000);     // WAK_STS
  // The sleep type outlives the wake so firmware can see which state it came from, while the
  // enable bit reads back as 0. The global reset below clears both the type and the wake status.
  EXPECT_EQ ((IoRead32 (0x1804) >> 10) & 7, Case.SleepType);
  EXPECT_EQ (IoRead32 (0x1804) & (1u << 13), 0u);
  HostMachine ().Reset (ResetKind::Global);
  EXPECT_EQ (IoRead16 (0x1800), 0);
  EXPECT_EQ (IoRead32 (0x1804), 0u);
}

INSTANTIATE_TEST_SUITE_P (States, SleepTest, ::testing::ValuesIn (mSleepCases),
                          [] (const ::testing::TestParamInfo<SLEEP_CASE> &Info) { return Info.param.Label; });

TEST_F (SiliconModelTest, AcpiBaseMovesTheDecodeAndTheTimer)
{
  EXPECT_TRUE (HostMachine ().PortMapped (0x1808));
  UINTN  Acntl = PCI_LIB_ADDRESS (0, 31, 2, 0x44);
  // Bit 7 is the decode enable. While it is clear the old ports belong to nobody, and an access to
  // them throws.
  PciWrite32 (Acntl, PciRead32 (Acntl) & ~0x80u);     // decode off while the base moves
  EXPECT_THROW (IoRead16 (0x1800), UnmodelledAccess);
  PciWrite32 (PCI_LIB_ADDRESS (0, 31, 2, 0x40), 0x1C00);
  PciWrite32 (Acntl, PciRead32 (Acntl) | 0x80u);
  EXPECT_FALSE (HostMachine ().PortMapped (0x1808));
  UINT32  First = IoRead32 (0x1C08);
  HostMachine ().AdvanceUs (1000);
  // 1000 microseconds are about 3579 timer ticks, and the mask covers a wrap between the two
  // readings.
  EXPECT_GT ((IoRead32 (0x1C08) - First) & 0xFFFFFF, 3500u);
  EXPECT_EQ (Board->Pch ().AcpiBase (), 0x1C00);
}

TEST_F (SiliconModelTest, PicMasksTakeEffectAfterTheInitialisationWords)
{
  IoWrite8 (0x21, 0xFF);
  IoWrite8 (0xA1, 0xFF);
  EXPECT_EQ (Board->Pch ().PicMask (false), 0xFF);
  EXPECT_EQ (Board->Pch ().PicMask (true), 0xFF);
  // After this word the next three writes to 0x21 count as initialisation words, not as masks.
  // Only the fourth, 0xFB, reaches the mask again, and it leaves just input 2 open.
  IoWrite8 (0x20, 0x11);                               // ICW1 with ICW4
  IoWrite8 (0x21, 0x08);
  IoWrite8 (0x21, 0x04);
  IoWrite8 (0x21, 0x01);
  EXPECT_EQ (IoRead8 (0x21), 0xFF);                    // the ICWs did not touch the mask
  IoWrite8 (0x21, 0xFB);
  EXPECT_EQ (IoRead8 (0x21), 0xFB);
}

TEST_F (SiliconModelTest, TpmAndTxtIdentityRegistersAnswer)
{
  EXPECT_EQ (MmioRead32 (0xFED40F00u), 0x001B15D1u);
  EXPECT_EQ (MmioRead32 (0xFED30110u), 0x00B08086u);
  BoardDescription  NoTpm = DefaultBoard ();
  NoTpm.Security.TpmPresent = false;
  // The first board is destroyed before the second is made. The assignment alone would construct
  // the new one while the old one still existed.
  Board.reset ();
  Board = std::make_unique<SimBoard> (NoTpm);
  // With no TPM on the board, the read returns all ones and does not throw.
  EXPECT_EQ (MmioRead32 (0xFED40F00u), 0xFFFFFFFFu);
}

}  // namespace
