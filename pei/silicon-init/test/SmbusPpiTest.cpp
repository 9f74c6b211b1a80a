/** @file  EFI_PEI_SMBUS2_PPI on the simulated SMBus host controller and its devices: controller
           set-up, the operation table, errors and retries, the registers every exit leaves, I2C
           reads, host notify, address resolution with its map HOB, and the private record. **/
#include "PeiTestSupport.h"

#include <Ppi/Smbus2.h>
#include <PchHobs.h>
#include <SiliconPolicy.h>

#include "PchSmbus.h"

#include <functional>

namespace SiliconInitTest {
namespace {

using QzHost::SmbusArpDevices;

// The tests install the SMBus PPI on a simulated board and then call it as a PEI client would. The
// fixture starts the harness and sets the policy, attaches an echoing device at 0x30, installs the
// PPI and looks it up again. Calls then go through the PPI's own members, and the results are
// compared with three views of the same machine: the bus log, the controller's registers and the
// driver's private record. Policy changes have to come before the installation, which is when the
// driver takes them over. Tables of cases run through fixtures derived from the common one.
constexpr uint16_t kBase = 0xEFA0;

// A device that answers every protocol with values derived from what it was sent, and records
// the last write.
class EchoDevice : public QzHost::SmbusDevice {
 public:
  bool ReceiveByte (uint8_t &Value) override { Value = 0xA5; return true; }
  bool SendByte (uint8_t Value) override { Written = { Value }; return true; }
  // The complement depends on the command, so a read that sent the wrong command returns the wrong
  // value: command 0x11 gives 0xEE.
  bool ReadByte (uint8_t Command, uint8_t &Value) override { Value = (uint8_t)~Command; return true; }
  bool WriteByte (uint8_t Command, uint8_t Value) override { LastCommand = Command; Written = { Value }; return true; }
  // The command forms the low byte, so 0x11 gives 0x1211 and the caller's buffer has to hold 0x11
  // first and 0x12 second. A swapped byte order would show.
  bool ReadWord (uint8_t Command, uint16_t &Value) override { Value = (uint16_t)(0x1200 | Command); return true; }
  bool WriteWord (uint8_t Command, uint16_t Value) override
  {
    LastCommand = Command;
    // Stored low byte first, as SMBus sends a word, so 0x1234 becomes { 0x34, 0x12 } and can be
    // compared directly with the caller's buffer.
    Written     = { (uint8_t)Value, (uint8_t)(Value >> 8) };
    return true;
  }
  // The answer has its own length, whatever the caller asked for. Tests resize Block to make
  // answers that are too long or empty.
  bool BlockRead (uint8_t Command, std::vector<uint8_t> &Data) override { Data = Block; return true; }
  bool BlockWrite (uint8_t Command, const std::vector<uint8_t> &Data) override { LastCommand = Command; Written = Data; return true; }
  // Adding one carries between the bytes for 0x10FF, which gives 0x1100. Both bytes must therefore
  // travel each way in the right order for the case to pass.
  bool ProcessCall (uint8_t Command, uint16_t In, uint16_t &Out) override { Out = (uint16_t)(In + 1); return true; }
  bool BlockProcessCall (uint8_t Command, const std::vector<uint8_t> &In, std::vector<uint8_t> &Out) override
  {
    Written = In;
    Out     = Block;
    return true;
  }
  // Tests switch this on after the device is attached, to fail the checksum of a transfer that the
  // device otherwise answers.
  bool PecError () override { return FailPec; }

  uint8_t               LastCommand = 0;
  std::vector<uint8_t>  Written;
  std::vector<uint8_t>  Block = { 1, 2, 3 };
  bool                  FailPec = false;
};

// Common fixture for the plain and the parameterised tests. Ppi stays null until a test installs
// the driver, so Run and Private may be used only after that.
class SmbusPpiTest : public SiliconInitPeiTest {
 protected:
  // The harness with the board's policy; Flags goes to SMBUS_PRE_MEM_CONFIG +28.
  void Prepare (uint32_t Flags = 0x2, const std::function<void (QzHost::PolicyBuilder &)> &Change = nullptr)
  {
    // The harness has to exist before its policy or its bus can be reached, so this comes first.
    Start ();
    Harness->Policy ().Set<uint32_t> (gSmbusPreMemConfigGuid, 28, Flags);
    // Runs after Flags is stored, so a change can add to the flags or replace them, and before the
    // policy table is built from the settings.
    if (Change) {
      Change (Harness->Policy ());
    }
    Echo = std::make_shared<EchoDevice> ();
    Bus ().Attach (0x30, Echo);
  }
  // Prepare, installation and lookup in one step. Tests that must alter the machine or the PPI
  // database before the driver runs call Prepare and do the rest themselves.
  void Install (uint32_t Flags = 0x2, const std::function<void (QzHost::PolicyBuilder &)> &Change = nullptr)
  {
    Prepare (Flags, Change);
    ASSERT_EQ (InstallSmbusPpi ((CONFIG_BLOCK_TABLE *)Harness->Policy ().Build ()), EFI_SUCCESS);
    Ppi = (EFI_PEI_SMBUS2_PPI *)Harness->Core ().FindPpi (gEfiPeiSmbus2PpiGuid);
    ASSERT_NE (Ppi, nullptr);
  }
  QzHost::SmbusModel   &Bus () { return Harness->Board ().Pch ().SmbusBus (); }
  QzHost::RegisterFile &Regs () { return Bus ().Registers (); }
  QzHost::PciFunction  &Function () { return Harness->Board ().Pch ().Smbus; }
  // Steps back from the PPI pointer to the record that contains it, so the pointer must be the one
  // this driver published.
  SMBUS_CONTROLLER_PRIVATE *Private () { return SMBUS_PRIVATE_FROM_PPI (Ppi); }
  // Length is both input and output: it carries the caller's size in and the transferred or
  // required size out, so a test must set it again before a call that depends on it.
  EFI_STATUS Run (uint8_t Address, uint8_t Command, EFI_SMBUS_OPERATION Op, BOOLEAN Pec, UINTN *Length, void *Buffer)
  {
    EFI_SMBUS_DEVICE_ADDRESS  Slave = {};
    Slave.SmbusDeviceAddress = Address;
    return Ppi->Execute (Ppi, Slave, Command, Op, Pec, Length, Buffer);
  }
  // Status, auxiliary status and auxiliary control as every exit must leave them.
  void ExpectCleanEnd (const char *Where)
  {
    // The mask leaves out bit 6, the in-use semaphore, which is set by reading the status register
    // and released by writing 0x40. The other seven status bits must be zero.
    EXPECT_EQ (Regs ().Get (0x00, 1) & 0xBF, 0u) << Where;
    EXPECT_EQ (Regs ().Get (0x0C, 1), 0u) << Where;
    EXPECT_EQ (Regs ().Get (0x0D, 1), 0u) << Where;
  }
  // Asks for instance 0, 1, 2 and so on until none is found, so the result is the number of map
  // HOBs and a duplicate would be counted.
  size_t ArpMapHobs () { size_t N = 0; while (Harness->Core ().FindGuidHob (gSmbusArpMapHobGuid, N)) N++; return N; }

  // The test shares ownership with the bus, so it can change the device's answers and read what
  // was written while the device is attached.
  std::shared_ptr<EchoDevice>  Echo;
  EFI_PEI_SMBUS2_PPI           *Ppi = nullptr;
};

//
// Controller set-up and the private record.
//
TEST_F (SmbusPpiTest, InstallProgramsTheControllerAndThePpi)
{
  // Both flags are set here. The next test uses none, and the host configuration byte differs
  // between them in bit 4: 0x19 here and 0x09 there.
  Install (0x2 | 0x8);

  EXPECT_EQ (Function ().Config.Get (0x64, 4), 0x0A0A0000u);
  // The mask drops the low five bits, among them bit 0, which PCI uses to mark an I/O base address
  // register. The full register reads 0xEFA1.
  EXPECT_EQ (Function ().Config.Get (0x20, 4) & 0xFFE0, kBase);
  EXPECT_TRUE (Function ().IoEnabled ());
  EXPECT_EQ (Bus ().IoBase (), kBase);
  EXPECT_EQ (Function ().Config.Get (0x40, 1), 0x19u);
  // The PPI lies 20 bytes into the record: 4 for the signature, 4 for the I/O base and 12 for the
  // descriptor. Fixed offsets are used instead of the structure's members, so that a changed
  // layout fails here instead of moving along with the test.
  const UINT8  *Record = (const UINT8 *)Ppi - 20;
  EXPECT_EQ (*(const UINT32 *)Record, 0x626D7370u);
  EXPECT_EQ (*(const UINT32 *)(Record + 4), (UINT32)kBase);
  const auto  *Descriptor = (const EFI_PEI_PPI_DESCRIPTOR *)(Record + 8);
  // The sum of the PPI flag 0x10 and the end-of-list flag 0x80000000. Without the second, the PEI
  // core would read on past this single descriptor.
  EXPECT_EQ (Descriptor->Flags, 0x80000010u);
  EXPECT_EQ (Descriptor->Ppi, (VOID *)Ppi);
  EXPECT_EQ (Record[345], 1);
  EXPECT_EQ (Ppi->Execute, Execute);
  EXPECT_EQ (Ppi->Notify, Notify);
}

// With all flags clear, bit 4 of the host configuration stays clear and address resolution is off.
TEST_F (SmbusPpiTest, HostConfigurationWithoutTheSpdWriteDisableFlag)
{
  Install (0x0);
  EXPECT_EQ (Function ().Config.Get (0x40, 1), 0x09u);
  EXPECT_EQ (Private ()->ArpEnabled, 0);
}

struct BASE_CASE { const char *Label; uint32_t Before; };
// Register values before installation, each with the I/O marker in bit 0. The last one catches a
// base that is merged in instead of replaced: 0x1200 combined with 0xEFA0 would give 0xFFA0.
const BASE_CASE  kBases[] = { { "Zero", 0x00000001 }, { "SameBase", 0x0000EFA1 }, { "OtherBase", 0x00001201 } };

class SmbusIoBaseReplaceTest : public SmbusPpiTest, public ::testing::WithParamInterface<BASE_CASE> {};

TEST_P (SmbusIoBaseReplaceTest, TheBaseReplacesWhateverWasThere)
{
  // The register must be filled between starting the machine and installing the driver, which
  // Install would not allow.
  Prepare ();
  Function ().Config.Set (0x20, 4, GetParam ().Before);
  ASSERT_EQ (InstallSmbusPpi ((CONFIG_BLOCK_TABLE *)Harness->Policy ().Build ()), EFI_SUCCESS);
  EXPECT_EQ (Function ().Config.Get (0x20, 4), 0x0000EFA1u);
  EXPECT_EQ (Bus ().IoBase (), kBase);
}

INSTANTIATE_TEST_SUITE_P (Before, SmbusIoBaseReplaceTest, ::testing::ValuesIn (kBases),
                          [] (const ::testing::TestParamInfo<BASE_CASE> &Info) { return std::string (Info.param.Label); });

// The policy table is valid but holds only another component's block. The driver has to report
// that its own is absent and leave no half-prepared PPI in the database.
TEST_F (SmbusPpiTest, WithoutTheConfigBlockNothingIsInstalled)
{
  Start ();
  QzHost::PolicyBuilder  Empty;
  Empty.AddBlock (gPchGeneralPreMemConfigGuid, 40);
  EXPECT_EQ (InstallSmbusPpi ((CONFIG_BLOCK_TABLE *)Empty.Build ()), EFI_NOT_FOUND);
  EXPECT_EQ (Harness->Core ().PpiCount (gEfiPeiSmbus2PpiGuid), 0u);
}

TEST_F (SmbusPpiTest, AReservedCountBeyondTheListLeavesLaterFieldsIntact)
{
  Install (0x2, [] (QzHost::PolicyBuilder &P) {
    // Byte 35 of the block is the reserved-address count and the list starts at byte 36. A count
    // of 200 exceeds the 128 entries by 72, so copying by the count alone would overwrite what
    // follows the list in the private record.
    P.Set<uint8_t> (gSmbusPreMemConfigGuid, 35, 200);
    for (uint32_t Index = 0; Index < 128; Index++) {
      P.Set<uint8_t> (gSmbusPreMemConfigGuid, 36 + Index, (uint8_t)(0x20 + 2 * (Index % 40)));
    }
  });
  EXPECT_EQ (Private ()->ReservedCount, 128);
  // The last entry shows that the whole list was copied: 127 % 40 is 7, so the value is 0x20 + 14
  // = 0x2E.
  EXPECT_EQ (Private ()->ReservedAddress[127], (uint8_t)(0x20 + 2 * (127 % 40)));
  EXPECT_EQ (Private ()->ArpEnabled, 1);
  EXPECT_EQ (Private ()->NotifyCount, 0);
}

//
// Operations.
//
struct OP_CASE {
  const char            *Label;
  EFI_SMBUS_OPERATION   Op;
  // For a fixed-size operation a larger length is accepted and reduced to what was used: SendByte
  // goes in with 4 and comes back with 1.
  UINTN                 Length;         // *Length in
  std::vector<uint8_t>  In;             // buffer in
  EFI_STATUS            Status;
  UINTN                 LengthOut;
  // The 7-bit address shifted left with the read bit below it, so device 0x30 appears as 0x60 or
  // 0x61. A process call goes out as 0x61, but a block process call as 0x60.
  uint8_t               Address8;       // on the bus
  // Normally the caller's command 0x11. SendByte has no command on the bus, so its data byte 0x77
  // travels in this register instead.
  uint8_t               BusCommand;     // host command register
  uint8_t               Protocol;       // host control bits 4:2
  std::vector<uint8_t>  Out;            // buffer out (first bytes)
  std::vector<uint8_t>  DeviceGot;      // what a write delivered
};

// The data follow from EchoDevice. ReadBlock offers 32 bytes and gets the device's three, so the
// length drops to 3; BlockProcessCall sends four and gets three back in the same buffer.
const OP_CASE  kOps[] = {
  { "QuickWrite", EfiSmbusQuickWrite, 0, {}, EFI_SUCCESS, 0, 0x60, 0x11, 0, {}, {} },
  { "ReceiveByte", EfiSmbusReceiveByte, 1, { 0 }, EFI_SUCCESS, 1, 0x61, 0x11, 1, { 0xA5 }, {} },
  { "SendByte", EfiSmbusSendByte, 4, { 0x77 }, EFI_SUCCESS, 1, 0x60, 0x77, 1, {}, { 0x77 } },
  { "ReadByte", EfiSmbusReadByte, 1, { 0 }, EFI_SUCCESS, 1, 0x61, 0x11, 2, { 0xEE }, {} },
  { "WriteByte", EfiSmbusWriteByte, 3, { 0x5C }, EFI_SUCCESS, 1, 0x60, 0x11, 2, {}, { 0x5C } },
  { "ReadWord", EfiSmbusReadWord, 2, { 0, 0 }, EFI_SUCCESS, 2, 0x61, 0x11, 3, { 0x11, 0x12 }, {} },
  { "WriteWord", EfiSmbusWriteWord, 2, { 0x34, 0x12 }, EFI_SUCCESS, 2, 0x60, 0x11, 3, {}, { 0x34, 0x12 } },
  { "ReadBlock", EfiSmbusReadBlock, 32, {}, EFI_SUCCESS, 3, 0x61, 0x11, 5, { 1, 2, 3 }, {} },
  { "WriteBlock", EfiSmbusWriteBlock, 4, { 9, 8, 7, 6 }, EFI_SUCCESS, 4, 0x60, 0x11, 5, {}, { 9, 8, 7, 6 } },
  { "ProcessCall", EfiSmbusProcessCall, 2, { 0xFF, 0x10 }, EFI_SUCCESS, 2, 0x61, 0x11, 4, { 0x00, 0x11 }, {} },
  { "BlockProcessCall", EfiSmbusBWBRProcessCall, 4, { 4, 5, 6, 7 }, EFI_SUCCESS, 3, 0x60, 0x11, 7, { 1, 2, 3 }, { 4, 5, 6, 7 } },
};

class SmbusOperationTest : public SmbusPpiTest, public ::testing::WithParamInterface<OP_CASE> {};

TEST_P (SmbusOperationTest, PutsTheOperationOnTheBus)
{
  const OP_CASE  &Case = GetParam ();
  Install ();
  // Forty bytes leave room beyond the 32-byte block limit, and the zero fill makes bytes that were
  // never stored visible.
  std::vector<uint8_t>  Buffer (40, 0);
  std::copy (Case.In.begin (), Case.In.end (), Buffer.begin ());
  UINTN  Length = Case.Length;

  ASSERT_EQ (Run (0x30, 0x11, Case.Op, FALSE, &Length, Buffer.data ()), Case.Status);
  EXPECT_EQ (Length, Case.LengthOut);
  // Exactly one transaction: a retry or an extra probe of the device would add an entry.
  ASSERT_EQ (Bus ().Log ().size (), 1u);
  EXPECT_EQ (Bus ().Log ()[0].Address8, Case.Address8);
  EXPECT_EQ (Bus ().Log ()[0].Command, Case.BusCommand);
  EXPECT_EQ (Bus ().Log ()[0].Protocol, Case.Protocol);
  EXPECT_TRUE (Bus ().Log ()[0].Acked);
  EXPECT_FALSE (Bus ().Log ()[0].Pec);
  // Compares just the bytes listed in the case, so an operation that returns no data passes with
  // an empty list.
  EXPECT_TRUE (std::equal (Case.Out.begin (), Case.Out.end (), Buffer.begin ()));
  if (!Case.DeviceGot.empty ()) {
    EXPECT_EQ (Echo->Written, Case.DeviceGot);
  }
  ExpectCleanEnd (Case.Label);
}

INSTANTIATE_TEST_SUITE_P (Table, SmbusOperationTest, ::testing::ValuesIn (kOps),
                          [] (const ::testing::TestParamInfo<OP_CASE> &Info) { return std::string (Info.param.Label); });

struct REFUSED_CASE {
  const char           *Label;
  EFI_SMBUS_OPERATION  Op;
  BOOLEAN              Pec;
  UINTN                Length;
  EFI_STATUS           Status;
  // Equal to the input length in the table except for ReadWordIntoOne, where the caller gets back
  // the 2 bytes a word needs.
  UINTN                LengthOut;
};

// The lengths lie just outside the limits: 257 for a byte read and 33 for a block. A byte read of
// more than one byte runs as an I2C read, which cannot carry a packet error code, so length 8 with
// PEC is unsupported. Operation 12 is the first value after the twelve that the PI specification
// defines.
const REFUSED_CASE  kRefused[] = {
  { "QuickReadWithPec", EfiSmbusQuickRead, TRUE, 0, EFI_UNSUPPORTED, 0 },
  { "I2cReadWithPec", EfiSmbusReadByte, TRUE, 8, EFI_UNSUPPORTED, 8 },
  { "ReadByteOfZero", EfiSmbusReadByte, FALSE, 0, EFI_BUFFER_TOO_SMALL, 0 },
  { "ReadByteOf257", EfiSmbusReadByte, FALSE, 257, EFI_INVALID_PARAMETER, 257 },
  { "ReadWordIntoOne", EfiSmbusReadWord, FALSE, 1, EFI_BUFFER_TOO_SMALL, 2 },
  { "WriteBlockOfZero", EfiSmbusWriteBlock, FALSE, 0, EFI_INVALID_PARAMETER, 0 },
  { "WriteBlockOf33", EfiSmbusWriteBlock, FALSE, 33, EFI_INVALID_PARAMETER, 33 },
  { "ReadBlockOf33", EfiSmbusReadBlock, FALSE, 33, EFI_INVALID_PARAMETER, 33 },
  { "UnknownOperation", (EFI_SMBUS_OPERATION)12, FALSE, 1, EFI_INVALID_PARAMETER, 1 },
};

class SmbusRefusedTest : public SmbusPpiTest, public ::testing::WithParamInterface<REFUSED_CASE> {};

TEST_P (SmbusRefusedTest, IsRefusedWithoutTouchingARegister)
{
  Install ();
  // Switched on after installation, so the set-up accesses are not counted.
  Regs ().EnableAccessLog (true);
  uint8_t  Buffer[300] = {};
  UINTN    Length      = GetParam ().Length;

  EXPECT_EQ (Run (0x30, 0x11, GetParam ().Op, GetParam ().Pec, &Length, Buffer), GetParam ().Status);
  EXPECT_EQ (Length, GetParam ().LengthOut);
  // Even a read of the status register would count here, and that read takes the in-use semaphore.
  // Arguments therefore have to be checked before the host is claimed.
  EXPECT_TRUE (Regs ().AccessLog ().empty ());
  EXPECT_TRUE (Bus ().Log ().empty ());
}

INSTANTIATE_TEST_SUITE_P (Table, SmbusRefusedTest, ::testing::ValuesIn (kRefused),
                          [] (const ::testing::TestParamInfo<REFUSED_CASE> &Info) { return std::string (Info.param.Label); });

TEST_F (SmbusPpiTest, BlockAnswersLargerThanTheBufferAreNotCopied)
{
  Install ();
  // The device answers with 40 bytes while the caller has offered 32. Length must report the 40,
  // and the buffer must stay as it was.
  Echo->Block.assign (40, 0x3C);
  std::vector<uint8_t>  Buffer (48, 0);
  UINTN                 Length = 32;

  EXPECT_EQ (Run (0x30, 0x11, EfiSmbusReadBlock, FALSE, &Length, Buffer.data ()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Length, 40u);
  EXPECT_EQ (Buffer[0], 0);
  ExpectCleanEnd ("read block");

  // A block process call's answer lands in the caller's buffer of *Length bytes.
  Echo->Block.assign (10, 0x5A);
  // Four bytes are sent and ten come back, more than the four the caller has room for. Byte 4 is
  // the first one beyond that room and must stay zero.
  Length = 4;
  EXPECT_EQ (Run (0x30, 0x11, EfiSmbusBWBRProcessCall, FALSE, &Length, Buffer.data ()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Length, 10u);
  EXPECT_EQ (Buffer[4], 0);
  Echo->Block.assign (30, 0x5A);
  // The call before left 10 in Length, so it is set back to send four bytes again.
  Length = 4;
  // Four bytes out and thirty back make 34, above the 32 that SMBus allows for both halves of a
  // block process call together. The expected result is a device error, not a request for a larger
  // buffer.
  EXPECT_EQ (Run (0x30, 0x11, EfiSmbusBWBRProcessCall, FALSE, &Length, Buffer.data ()), EFI_DEVICE_ERROR);
  Echo->Block.clear ();
  Length = 4;
  EXPECT_EQ (Run (0x30, 0x11, EfiSmbusBWBRProcessCall, FALSE, &Length, Buffer.data ()), EFI_BUFFER_TOO_SMALL);
  ExpectCleanEnd ("block process call");
}

TEST_F (SmbusPpiTest, BusErrorsAreRetriedTwice)
{
  Install ();
  uint8_t  Value = 0;
  UINTN    Length = 1;

  // Two failures and the success make three log entries, so the bound is three attempts in total.
  Bus ().InjectBusErrors (2);
  EXPECT_EQ (Run (0x30, 0x11, EfiSmbusReadByte, FALSE, &Length, &Value), EFI_SUCCESS);
  EXPECT_EQ (Value, 0xEE);
  EXPECT_EQ (Bus ().Log ().size (), 3u);
  ExpectCleanEnd ("after two bus errors");

  // The counter starts again from zero; otherwise the three earlier entries would be included.
  // With three errors the last attempt fails too, and no fourth one may follow.
  Bus ().ClearLog ();
  Bus ().InjectBusErrors (3);
  EXPECT_EQ (Run (0x30, 0x11, EfiSmbusReadByte, FALSE, &Length, &Value), EFI_DEVICE_ERROR);
  EXPECT_EQ (Bus ().Log ().size (), 3u);
  ExpectCleanEnd ("after three bus errors");
}

TEST_F (SmbusPpiTest, DeviceErrorsWithAndWithoutCrc)
{
  Install ();
  uint8_t  Value = 0;
  UINTN    Length = 1;

  // Nothing is attached at 0x31, so the address is not acknowledged. That gives a plain device
  // error, while a checksum failure has a status of its own.
  EXPECT_EQ (Run (0x31, 0x11, EfiSmbusReadByte, FALSE, &Length, &Value), EFI_DEVICE_ERROR);
  ExpectCleanEnd ("no device");
  Echo->FailPec = true;
  EXPECT_EQ (Run (0x30, 0x11, EfiSmbusReadByte, TRUE, &Length, &Value), EFI_CRC_ERROR);
  EXPECT_TRUE (Bus ().Log ().back ().Pec);
  ExpectCleanEnd ("PEC error");
  Echo->FailPec = false;
  // The same transfer succeeds once the device stops failing, which shows that the CRC error left
  // nothing behind in the controller.
  EXPECT_EQ (Run (0x30, 0x11, EfiSmbusReadByte, TRUE, &Length, &Value), EFI_SUCCESS);
}

TEST_F (SmbusPpiTest, HostThatNeverFinishesTimesOutAndIsKilled)
{
  Install ();
  // Waiting for a simulated second takes a great many polls, so the machine's limit on register
  // accesses is raised first.
  QzHost::HostMachine ().SetAccessLimit (40000000);
  uint8_t   Value = 0;
  UINTN     Length = 1;
  uint64_t  Start = QzHost::HostMachine ().NowNs ();

  Bus ().SetStuckBusy (true);
  EXPECT_EQ (Run (0x30, 0x11, EfiSmbusReadByte, FALSE, &Length, &Value), EFI_TIMEOUT);
  // Measured on the simulated clock: the driver must wait for at least one full second before it
  // gives up.
  EXPECT_GE (QzHost::HostMachine ().NowNs () - Start, 1000000000ull);
  ExpectCleanEnd ("time-out");
  Bus ().SetStuckBusy (false);
  // A normal read after the time-out shows that the host was brought back to a usable state.
  EXPECT_EQ (Run (0x30, 0x11, EfiSmbusReadByte, FALSE, &Length, &Value), EFI_SUCCESS);
}

TEST_F (SmbusPpiTest, InUseOrBusyHostIsNotTaken)
{
  Install ();
  uint8_t  Value = 0;
  UINTN    Length = 1;

  // Busy: the status is cleared and the host left alone.
  Regs ().Set (0x00, 1, 0x01);
  EXPECT_EQ (Run (0x30, 0x11, EfiSmbusReadByte, FALSE, &Length, &Value), EFI_TIMEOUT);
  EXPECT_TRUE (Bus ().Log ().empty ());
  Regs ().Set (0x00, 1, 0x00);
  // In use: another agent read the semaphore first.
  (void)IoRead8 (kBase);
  // The read above returned the free semaphore and took it, so the driver now finds it taken and
  // must not start a transaction.
  EXPECT_EQ (Run (0x30, 0x11, EfiSmbusReadByte, FALSE, &Length, &Value), EFI_TIMEOUT);
  EXPECT_TRUE (Bus ().Log ().empty ());
  // Writing a one to bit 6 releases the semaphore, after which the driver can claim the host
  // again.
  IoWrite8 (kBase, 0x40);
  EXPECT_EQ (Run (0x30, 0x11, EfiSmbusReadByte, FALSE, &Length, &Value), EFI_SUCCESS);
}

TEST_F (SmbusPpiTest, I2cReadFlagsTheLastByteAndLeavesTheHostFree)
{
  Install ();
  const auto  &Spd = Harness->Board ().Spd (0, 0);
  // Two is the shortest length that runs as an I2C read, so there the last-byte flag is needed
  // almost at once. Three and sixteen add bytes in the middle.
  for (UINTN Count : { (UINTN)2, (UINTN)3, (UINTN)16 }) {
    std::vector<uint8_t>  Buffer (Count, 0);
    UINTN                 Length = Count;
    ASSERT_EQ (Run (0x50, 0x10, EfiSmbusReadByte, FALSE, &Length, Buffer.data ()), EFI_SUCCESS) << Count;
    // The operation is the same ReadByte as in the table above, where length 1 goes out as
    // protocol 2; the length alone turns it into protocol 6.
    EXPECT_EQ (Bus ().Log ().back ().Protocol, 6);
    EXPECT_EQ (Buffer, std::vector<uint8_t> (Spd.begin () + 0x10, Spd.begin () + 0x10 + Count)) << Count;
    ExpectCleanEnd ("I2C read");
    // Without the last-byte flag the host would still be busy clocking bytes.
    uint8_t  Value = 0;
    Length         = 1;
    EXPECT_EQ (Run (0x50, 0x02, EfiSmbusReadByte, FALSE, &Length, &Value), EFI_SUCCESS) << Count;
    EXPECT_EQ (Value, Spd[2]);
  }
}

//
// Host notify.
//
EFI_SMBUS_DEVICE_ADDRESS MakeAddress (UINTN Address) { EFI_SMBUS_DEVICE_ADDRESS A = {}; A.SmbusDeviceAddress = Address; return A; }

// One list for the whole process, because the callback is a plain function with no place for test
// state. Tests that count entries must clear it first.
std::vector<std::pair<UINTN, UINTN>> &NotifySeen () { static std::vector<std::pair<UINTN, UINTN>> Seen; return Seen; }

EFI_STATUS EFIAPI
RecordHostNotify (CONST EFI_PEI_SMBUS2_PPI *, EFI_SMBUS_DEVICE_ADDRESS Address, UINTN Data)
{
  NotifySeen ().push_back ({ (UINTN)Address.SmbusDeviceAddress, Data });
  return EFI_SUCCESS;
}

TEST_F (SmbusPpiTest, HostNotifyCallsTheMatchingRegistrations)
{
  Install ();
  NotifySeen ().clear ();
  // Bit 7 falls away in the address field, so this registers 0x20. The next two differ from it in
  // address or in data alone, which shows that both have to match.
  ASSERT_EQ (Ppi->Notify (Ppi, MakeAddress (0x20 | 0x80), 0x1234, RecordHostNotify), EFI_SUCCESS);
  ASSERT_EQ (Ppi->Notify (Ppi, MakeAddress (0x21), 0x1234, RecordHostNotify), EFI_SUCCESS);
  ASSERT_EQ (Ppi->Notify (Ppi, MakeAddress (0x20), 0x0034, RecordHostNotify), EFI_SUCCESS);
  EXPECT_TRUE (NotifySeen ().empty ());

  // The notification only becomes pending here. The driver has no interrupt to react to, so the
  // callback runs during the next call into the PPI.
  Bus ().RaiseHostNotify (0x20, 0x1234);
  uint8_t  Value;
  UINTN    Length = 1;
  ASSERT_EQ (Run (0x30, 0x11, EfiSmbusReadByte, FALSE, &Length, &Value), EFI_SUCCESS);
  ASSERT_EQ (NotifySeen ().size (), 1u);
  EXPECT_EQ (NotifySeen ()[0], (std::pair<UINTN, UINTN>{ 0x20, 0x1234 }));
  // The pending bit must be cleared after dispatch, or the following call would deliver the same
  // notification again.
  EXPECT_EQ (Regs ().Get (0x10, 1) & 1, 0u);

  // A failed Execute still dispatches; a Notify call dispatches too.
  Bus ().RaiseHostNotify (0x20, 0x0034);
  EXPECT_EQ (Run (0x31, 0x11, EfiSmbusReadByte, FALSE, &Length, &Value), EFI_DEVICE_ERROR);
  EXPECT_EQ (NotifySeen ().size (), 2u);
  Bus ().RaiseHostNotify (0x21, 0x1234);
  // This adds a registration for 0x22 and also delivers the pending notification to the one for
  // 0x21, which brings the list to three.
  ASSERT_EQ (Ppi->Notify (Ppi, MakeAddress (0x22), 1, RecordHostNotify), EFI_SUCCESS);
  EXPECT_EQ (NotifySeen ().size (), 3u);
}

TEST_F (SmbusPpiTest, NotifyRegistrationsAreBounded)
{
  Install ();
  // Refused without using a slot: eight registrations still fit afterwards.
  EXPECT_EQ (Ppi->Notify (Ppi, MakeAddress (0x20), 1, nullptr), EFI_INVALID_PARAMETER);
  for (UINTN Index = 0; Index < 8; Index++) {
    ASSERT_EQ (Ppi->Notify (Ppi, MakeAddress (0x20), Index, RecordHostNotify), EFI_SUCCESS);
  }
  EXPECT_EQ (Ppi->Notify (Ppi, MakeAddress (0x20), 8, RecordHostNotify), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Private ()->NotifyCount, 8);
}

TEST_F (SmbusPpiTest, WithoutArpTheArpMembersAreUnsupported)
{
  Install (0x0);
  UINTN                 Length = 0;
  EFI_SMBUS_DEVICE_MAP  *Map   = nullptr;
  // Host notify depends on the same policy flag as address resolution, so it is refused too, even
  // with valid arguments.
  EXPECT_EQ (Ppi->Notify (Ppi, MakeAddress (0x20), 1, RecordHostNotify), EFI_UNSUPPORTED);
  EXPECT_EQ (Ppi->GetArpMap (Ppi, &Length, &Map), EFI_UNSUPPORTED);
  EXPECT_EQ (Ppi->ArpDevice (Ppi, TRUE, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_TRUE (Bus ().Log ().empty ());
}

//
// Address resolution.
//
SmbusArpDevices::Device
MakeArpDevice (uint8_t Tag, uint8_t Capabilities, uint8_t Address7, int FailAssign = 0)
{
  SmbusArpDevices::Device  D;
  // The sixteen bytes of the UDID with the high byte of each field first. Tag appears in the
  // device, subsystem device and vendor-specific IDs, so a larger Tag gives a higher UDID when the
  // capabilities are equal, and thus a later turn in arbitration.
  D.Udid       = { Capabilities, 0x08, 0x80, 0x86, 0x12, Tag, 0, 1, 0x10, 0x28, 0x00, Tag, 0, 0, 0, Tag };
  // An address of 0x7F stands for a device that has none yet. FailAssign is the number of
  // assignments the device refuses, and -1 makes it refuse without end.
  D.Address7   = Address7;
  D.FailAssign = FailAssign;
  return D;
}

TEST_F (SmbusPpiTest, ArpAssignsFreeAddressesAndBuildsTheMapHobOnce)
{
  // 0x10 (0x20 in 8-bit form) is reserved by the policy.
  Install (0x2, [] (QzHost::PolicyBuilder &P) {
    P.Set<uint8_t> (gSmbusPreMemConfigGuid, 35, 1);
    P.Set<uint8_t> (gSmbusPreMemConfigGuid, 36, 0x20);
  });
  auto  &Arp = Bus ().ArpDevices ();
  // Each device takes another path: no address yet, an own address that is free, an own address
  // that may not be used, and a fixed one. The devices answer in UDID order, so the fixed one gets
  // its turn first although it is last in this list.
  Arp.Devices = { MakeArpDevice (1, 0xC0, 0x7F), MakeArpDevice (2, 0xC0, 0x3A), MakeArpDevice (3, 0xC0, 0x28), MakeArpDevice (4, 0x00, 0x44) };

  ASSERT_EQ (Ppi->ArpDevice (Ppi, TRUE, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Arp.Prepares, 1u);
  EXPECT_EQ (Arp.Devices[0].Address7, 0x11);     // unassigned: the first free address after 0x10
  EXPECT_EQ (Arp.Devices[1].Address7, 0x3A);     // its own address is free
  EXPECT_EQ (Arp.Devices[2].Address7, 0x12);     // 0x28 (SPD) is never handed out
  EXPECT_EQ (Arp.Devices[3].Address7, 0x44);     // fixed address type keeps its address
  for (const auto &D : Arp.Devices) {
    EXPECT_TRUE (D.Resolved);
  }
  for (const auto &T : Bus ().Log ()) {
    EXPECT_TRUE (T.Pec);
    // Address 0x61 is the SMBus default address for address resolution. Devices without an address
    // can be reached only there, and the protocol requires PEC on its commands.
    EXPECT_EQ (T.Address8 >> 1, 0x61);
  }

  UINTN                 Length = 0;
  EFI_SMBUS_DEVICE_MAP  *Map   = nullptr;
  ASSERT_EQ (Ppi->GetArpMap (Ppi, &Length, &Map), EFI_SUCCESS);
  // The length is in bytes, not in entries.
  ASSERT_EQ (Length, 4 * sizeof (EFI_SMBUS_DEVICE_MAP));
  // In arbitration order: the lowest UDID (the fixed-address device's) first.
  EXPECT_EQ (Map[0].SmbusDeviceAddress.SmbusDeviceAddress, 0x44u);
  EXPECT_EQ (Map[0].SmbusDeviceUdid.DeviceCapabilities, 0x00);
  EXPECT_EQ (Map[1].SmbusDeviceAddress.SmbusDeviceAddress, 0x11u);
  // The bytes 0x80 and 0x86 arrive high byte first and have to be converted to the processor's
  // order: 0x8086, not 0x8680.
  EXPECT_EQ (Map[1].SmbusDeviceUdid.VendorId, 0x8086);
  EXPECT_EQ (Map[1].SmbusDeviceUdid.DeviceId, 0x1201);
  EXPECT_EQ (Map[1].SmbusDeviceUdid.Interface, 0x0001);
  EXPECT_EQ (Map[1].SmbusDeviceUdid.SubsystemVendorId, 0x1028);
  EXPECT_EQ (Map[1].SmbusDeviceUdid.SubsystemDeviceId, 0x0001);
  EXPECT_EQ (Map[1].SmbusDeviceUdid.VendorSpecificId, 1u);
  EXPECT_EQ (Map[1].SmbusDeviceUdid.VendorRevision, 0x08);
  EXPECT_EQ (Map[3].SmbusDeviceAddress.SmbusDeviceAddress, 0x12u);
  EXPECT_EQ (ArpMapHobs (), 1u);
  size_t  Size = 0;
  void   *Hob  = Harness->Core ().FindGuidHob (gSmbusArpMapHobGuid, 0, &Size);
  // HOB sizes are rounded up to a multiple of eight bytes, so the data may be longer than the map
  // but not shorter.
  ASSERT_GE (Size, Length);
  EXPECT_EQ (memcmp (Hob, Map, Length), 0);

  // A second walk finds the same devices resolved again; no further HOB.
  Arp.Devices.push_back (MakeArpDevice (5, 0xC0, 0x7F));
  ASSERT_EQ (Ppi->ArpDevice (Ppi, TRUE, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (ArpMapHobs (), 1u);
}

TEST_F (SmbusPpiTest, ArpWithoutDevicesIsNoFailureAndBuildsNoHob)
{
  Install ();
  // Silence on the bus is a normal result, so the walk succeeds with an empty map.
  EXPECT_EQ (Ppi->ArpDevice (Ppi, TRUE, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Private ()->DeviceCount, 0);
  EXPECT_EQ (ArpMapHobs (), 0u);
}

struct FAILING_CASE { const char *Label; int FailAssign; uint8_t Mapped; };
// With -1 neither device is mapped, because the failing one keeps the other from its turn. After
// two refusals the first device accepts, and both are mapped.
const FAILING_CASE  kFailing[] = { { "AlwaysFails", -1, 0 }, { "FailsTwiceThenTakes", 2, 2 } };

class SmbusArpFailingTest : public SmbusPpiTest, public ::testing::WithParamInterface<FAILING_CASE> {};

TEST_P (SmbusArpFailingTest, AnAssignmentThatKeepsFailingEndsTheWalk)
{
  Install ();
  auto  &Arp = Bus ().ArpDevices ();
  // The failing device has the lowest UDID, so it wins every Get UDID.
  Arp.Devices = { MakeArpDevice (1, 0xC0, 0x7F, GetParam ().FailAssign), MakeArpDevice (2, 0xC0, 0x7F) };

  ASSERT_EQ (Ppi->ArpDevice (Ppi, TRUE, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Private ()->DeviceCount, GetParam ().Mapped);
  EXPECT_EQ (ArpMapHobs (), GetParam ().Mapped ? 1u : 0u);
  // Eleven transactions at most. A device that refuses its address stays unresolved and wins the
  // next round again, so without a limit the walk would not end.
  EXPECT_LE (Bus ().Log ().size (), 1u + 2u * 5u);
}

INSTANTIATE_TEST_SUITE_P (Devices, SmbusArpFailingTest, ::testing::ValuesIn (kFailing),
                          [] (const ::testing::TestParamInfo<FAILING_CASE> &Info) { return std::string (Info.param.Label); });

TEST_F (SmbusPpiTest, ArpOfOneDeviceAndTheEightDeviceLimit)
{
  Install ();
  auto  &Arp = Bus ().ArpDevices ();
  EFI_SMBUS_UDID            Udid = {};
  EFI_SMBUS_DEVICE_ADDRESS  Address = {};
  // For a single device both the UDID and the place for its address are needed. For a full walk
  // both may be null.
  EXPECT_EQ (Ppi->ArpDevice (Ppi, FALSE, nullptr, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Ppi->ArpDevice (Ppi, FALSE, &Udid, nullptr), EFI_INVALID_PARAMETER);

  for (uint8_t Tag = 1; Tag <= 8; Tag++) {
    Arp.Devices.push_back (MakeArpDevice (Tag, 0xC0, 0x7F));
  }
  Udid.DeviceCapabilities = 0xC0;
  Udid.VendorRevision     = 0x08;
  Udid.VendorId           = 0x8086;
  // Describes the device with tag 3, which is Devices[2] in the list: 0x1203 is 0x12 followed by
  // the tag.
  Udid.DeviceId           = 0x1203;
  Udid.Interface          = 0x0001;
  Udid.SubsystemVendorId  = 0x1028;
  Udid.SubsystemDeviceId  = 0x0003;
  Udid.VendorSpecificId   = 3;
  ASSERT_EQ (Ppi->ArpDevice (Ppi, FALSE, &Udid, &Address), EFI_SUCCESS);
  // Nothing is reserved in this policy, so the first candidate, 0x10, is given out.
  EXPECT_EQ (Address.SmbusDeviceAddress, 0x10u);
  EXPECT_EQ (Arp.Devices[2].Address7, 0x10);
  EXPECT_EQ (ArpMapHobs (), 1u);

  // Seven more fill the map; the walk stops at eight devices.
  ASSERT_EQ (Ppi->ArpDevice (Ppi, TRUE, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Private ()->DeviceCount, 8);
  EXPECT_EQ (Ppi->ArpDevice (Ppi, FALSE, &Udid, &Address), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (ArpMapHobs (), 1u);
}

TEST_F (SmbusPpiTest, TheMapHobComesFromThisControllerNotTheFirstSmbusPpi)
{
  Prepare ();
  // Another SMBus2 PPI installed first, with a map of its own at different offsets.
  static UINT8  Foreign[512];
  memset (Foreign, 0xAB, sizeof (Foreign));
  static EFI_PEI_PPI_DESCRIPTOR  ForeignDescriptor = { EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                       &gEfiPeiSmbus2PpiGuid, Foreign };
  ASSERT_EQ ((*Harness->Core ().Services ())->InstallPpi (Harness->Core ().Services (), &ForeignDescriptor), EFI_SUCCESS);
  ASSERT_EQ (InstallSmbusPpi ((CONFIG_BLOCK_TABLE *)Harness->Policy ().Build ()), EFI_SUCCESS);
  // Index 1 is the second instance, the one installed here. Index 0 would return the foreign
  // block, whose bytes are not function pointers.
  Ppi = (EFI_PEI_SMBUS2_PPI *)Harness->Core ().FindPpi (gEfiPeiSmbus2PpiGuid, 1);
  ASSERT_NE (Ppi, nullptr);
  Bus ().ArpDevices ().Devices = { MakeArpDevice (1, 0xC0, 0x7F) };

  ASSERT_EQ (Ppi->ArpDevice (Ppi, TRUE, nullptr, nullptr), EFI_SUCCESS);
  size_t  Size = 0;
  auto   *Hob  = (const EFI_SMBUS_DEVICE_MAP *)Harness->Core ().FindGuidHob (gSmbusArpMapHobGuid, 0, &Size);
  ASSERT_NE (Hob, nullptr);
  ASSERT_GE (Size, sizeof (EFI_SMBUS_DEVICE_MAP));
  EXPECT_EQ (Hob[0].SmbusDeviceAddress.SmbusDeviceAddress, 0x10u);
  // The HOB must equal this controller's own map. One built through the first PPI in the database
  // would hold bytes from the 0xAB fill.
  EXPECT_EQ (memcmp (&Hob[0], &Private ()->DeviceMap[0], sizeof (EFI_SMBUS_DEVICE_MAP)), 0);
}

TEST_F (SmbusPpiTest, FreeAddressesSkipTheMapTheReservedListAndTheFixedAddresses)
{
  Install (0x2, [] (QzHost::PolicyBuilder &P) {
    P.Set<uint8_t> (gSmbusPreMemConfigGuid, 35, 2);
    P.Set<uint8_t> (gSmbusPreMemConfigGuid, 36, 0x20);
    P.Set<uint8_t> (gSmbusPreMemConfigGuid, 37, 0x23);          // odd: the read form of 0x11
  });
  // Reserved entries are in 8-bit form, so the comparison has to drop bit 0: 0x20 gives 0x10 and
  // 0x23 gives 0x11.
  EXPECT_FALSE (SmbusIsAddressFree (Private (), 0x10));
  EXPECT_FALSE (SmbusIsAddressFree (Private (), 0x11));
  EXPECT_FALSE (SmbusIsAddressFree (Private (), 0x28));
  EXPECT_FALSE (SmbusIsAddressFree (Private (), 0x61));
  EXPECT_FALSE (SmbusIsAddressFree (Private (), 0x03));
  EXPECT_TRUE (SmbusIsAddressFree (Private (), 0x12));
  Private ()->DeviceMap[0].SmbusDeviceAddress.SmbusDeviceAddress = 0x12;
  // An entry counts only once DeviceCount includes it, so both have to be set for 0x12 to be
  // taken.
  Private ()->DeviceCount = 1;
  EXPECT_FALSE (SmbusIsAddressFree (Private (), 0x12));
  EFI_SMBUS_DEVICE_MAP  Entry = {};
  ASSERT_EQ (SmbusFindFreeAddress (Private (), &Entry), EFI_SUCCESS);
  // 0x10 and 0x11 are reserved and 0x12 is in the map, which leaves 0x13 as the first free one.
  EXPECT_EQ (Entry.SmbusDeviceAddress.SmbusDeviceAddress, 0x13u);
  // Every candidate taken: none left.
  Private ()->ReservedCount = 128;
  for (UINTN Index = 0; Index < 128; Index++) {
    // Covers each 7-bit address from 0 to 127 in 8-bit form; the largest, 0xFE, still fits in a
    // byte.
    Private ()->ReservedAddress[Index] = (UINT8)(Index << 1);
  }
  EXPECT_EQ (SmbusFindFreeAddress (Private (), &Entry), EFI_OUT_OF_RESOURCES);
}

}  // namespace
}  // namespace SiliconInitTest
