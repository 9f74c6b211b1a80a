/** @file  PCR access, sideband messages through the P2SB, the HPET base, the ACPI and PWRM bases and
           the LPC generic I/O range of the POST-code ports. **/
#include "PchTestBoard.h"

#include <gtest/gtest.h>

#include "PchLib.h"

namespace {

using PchTest::PchTestBoard;

//
// PCR
//
struct PCR_MISALIGNED { const char *Label; uint16_t Offset; UINTN Size; };

// The first four cases break natural alignment: a word needs an even offset and a dword a multiple
// of four. The last three use the aligned offset 0x100, so only the size, which is not 1, 2 or 4,
// can cause the refusal.
const PCR_MISALIGNED  kMisaligned[] = {
  { "Word_Odd", 0x101, 2 }, { "Dword_Odd", 0x101, 4 }, { "Dword_Word", 0x102, 4 }, { "Dword_Three", 0x103, 4 },
  { "SizeThree", 0x100, 3 }, { "SizeZero", 0x100, 0 }, { "SizeEight", 0x100, 8 },
};

class PchPcrMisalignedTest : public ::testing::TestWithParam<PCR_MISALIGNED> {};

TEST_P (PchPcrMisalignedTest, IsRejectedAndTouchesNothing)
{
  PchTestBoard  Board;
  // The pattern makes a stray store visible: a rejected read must leave the caller's variable as
  // it was.
  UINT32        Data = 0x5A5A5A5A;

  EXPECT_EQ (PchPcrRead (0xBA, GetParam ().Offset, GetParam ().Size, &Data), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Data, 0x5A5A5A5Au);
  EXPECT_EQ (PchPcrWrite (0xBA, GetParam ().Offset, GetParam ().Size, 0x12345678), EFI_INVALID_PARAMETER);
  // The log records reads as well as writes, so an empty log also rules out the posting read that
  // follows an accepted write.
  EXPECT_TRUE (Board.Sideband.Log ().empty ());
}

INSTANTIATE_TEST_SUITE_P (Accesses, PchPcrMisalignedTest, ::testing::ValuesIn (kMisaligned),
                          [] (const ::testing::TestParamInfo<PCR_MISALIGNED> &Info) { return std::string (Info.param.Label); });

TEST (PchPcrTest, ReadsEachWidthAtPortIdShift16)
{
  PchTestBoard  Board;
  UINT32        Data;
  // The register is defined for all three widths so that the byte and word reads inside the dword
  // are legal accesses in the model.
  Board.DefinePcr (0xBA, 0x1200, QzHost::RegisterFile::kWidth1 | QzHost::RegisterFile::kWidth2 | QzHost::RegisterFile::kWidth4);
  Board.Sideband.Set (0xBA, 0x1200, 0x89ABCDEF);

  ASSERT_EQ (PchPcrRead (0xBA, 0x1200, 4, &Data), EFI_SUCCESS);
  EXPECT_EQ (Data, 0x89ABCDEFu);
  // Lanes are little-endian: in 0x89ABCDEF the word at +2 is 0x89AB, and the byte at +1 is 0xCD.
  ASSERT_EQ (PchPcrRead (0xBA, 0x1202, 2, &Data), EFI_SUCCESS);
  EXPECT_EQ (Data, 0x89ABu);
  ASSERT_EQ (PchPcrRead (0xBA, 0x1201, 1, &Data), EFI_SUCCESS);
  EXPECT_EQ (Data, 0xCDu);
}

TEST (PchPcrTest, EveryWriteIsFollowedByThePostingRead)
{
  PchTestBoard  Board;

  ASSERT_EQ (PchPcrWrite (0xEF, 0x2236, 1, 0x3), EFI_SUCCESS);
  const auto  &Log = Board.Sideband.Log ();
  // One call makes two accesses, in this order: the write itself with the caller's width, then a
  // dword read of port 0xC7, offset 0x3418, whatever the target was. Code that counts sideband
  // accesses must allow for the second one.
  ASSERT_EQ (Log.size (), 2u);
  EXPECT_TRUE (Log[0].Write);
  EXPECT_EQ (Log[0].Pid, 0xEF);
  EXPECT_EQ (Log[0].Offset, 0x2236);
  EXPECT_EQ (Log[0].Width, 1u);
  EXPECT_FALSE (Log[1].Write);
  EXPECT_EQ (Log[1].Pid, 0xC7);
  EXPECT_EQ (Log[1].Offset, 0x3418);
  EXPECT_EQ (Log[1].Width, 4u);
}

TEST (PchPcrTest, AndThenOrKeepsTheOtherBits)
{
  PchTestBoard  Board;
  Board.DefinePcr (0xBC, 0x0238);
  Board.Sideband.Set (0xBC, 0x0238, 0xF0F0F0F0);
  Board.Sideband.Set (0xEF, 0x2236, 0xA4, 1);

  // The mask is applied before the OR: 0xF0F0F0F0 & 0xFFFF00FF = 0xF0F000F0, and | 0x101 gives
  // 0xF0F001F1. The byte form keeps everything with 0xFF, so 0xA4 | 0x03 = 0xA7.
  EXPECT_EQ (PchPcrAndThenOr32 (0xBC, 0x0238, 0xFFFF00FF, 0x00000101), EFI_SUCCESS);
  EXPECT_EQ (Board.Sideband.Get (0xBC, 0x0238), 0xF0F001F1u);
  EXPECT_EQ (PchPcrAndThenOr8 (0xEF, 0x2236, 0xFF, 0x03), EFI_SUCCESS);
  EXPECT_EQ (Board.Sideband.Get (0xEF, 0x2236, 1), 0xA7u);
  // A dword at 0x0239 is misaligned, and the helper must pass on the refusal of the access beneath
  // it instead of reporting success.
  EXPECT_EQ (PchPcrAndThenOr32 (0xBC, 0x0239, 0, 1), EFI_INVALID_PARAMETER);
}

TEST (PchPcrTest, ItssMasterMessageIsA16BitOne)
{
  PchTestBoard  Board;

  EXPECT_EQ (EnableItssMasterMessage (), EFI_SUCCESS);
  // Writes () leaves out reads, so the posting read is not counted and a single entry is expected.
  auto  Writes = Board.Sideband.Writes ();
  ASSERT_EQ (Writes.size (), 1u);
  EXPECT_EQ (Writes[0].Pid, 0xC4);
  EXPECT_EQ (Writes[0].Offset, 0x3334);
  EXPECT_EQ (Writes[0].Width, 2u);
  EXPECT_EQ (Writes[0].Value, 1u);
}

//
// SBI
//
TEST (PchSbiTest, ReadSendsTheMessageAndReturnsTheData)
{
  PchTestBoard  Board;
  // The target is defined at the low 16 bits of the address only. The call below uses 0x000300FC,
  // so the upper half must travel in the message without changing which register is reached.
  Board.Sideband.Set (0xE2, 0x00FC, 0x0000C000);
  // Both outputs start with values that differ from the expected ones, so the checks prove that
  // the call stored them.
  UINT32        Data     = 0xDEADBEEF;
  UINT8         Response = 0xAA;

  ASSERT_EQ (PchSbiExecute (0xE2, 0x000300FC, PCH_SBI_PRIVATE_READ, (29 << 3) | 1, &Data, &Response), EFI_SUCCESS);
  EXPECT_EQ (Data, 0x0000C000u);
  EXPECT_EQ (Response, 0);
  ASSERT_EQ (Board.SbiMessages ().size (), 1u);
  const auto  &Message = Board.SbiMessages ()[0];
  EXPECT_EQ (Message.PortId, 0xE2);
  EXPECT_EQ (Message.Offset, 0x000300FCu) << "bits 31:16 go to the extended address";
  EXPECT_EQ (Message.Opcode, PCH_SBI_PRIVATE_READ);
  EXPECT_EQ (Message.Fid, (29 << 3) | 1);
  // The routing id register holds 0xF000 | Fid. With device 29 and function 1, Fid is 29 << 3 | 1
  // = 0xE9, so the register reads 0xF0E9.
  EXPECT_EQ (Board.P2sb->Config.Get (0xDA, 2), 0xF000u | (29 << 3) | 1) << "routing id";
  EXPECT_EQ (Board.P2sb->Config.Get (0xD8, 2) & 0x80, 0u) << "not posted";
}

TEST (PchSbiTest, WriteCarriesTheDataAndLeavesItAlone)
{
  PchTestBoard  Board;
  UINT32        Data = 0x00070000;
  UINT8         Response;
  Board.DefinePcr (0xCB, 0xA0);

  ASSERT_EQ (PchSbiExecute (0xCB, 0xA0, PCH_SBI_PRIVATE_WRITE, 0xCA, &Data, &Response), EFI_SUCCESS);
  // Data is an in/out parameter, and a write must not replace it with anything read back from the
  // data register.
  EXPECT_EQ (Data, 0x00070000u);
  ASSERT_EQ (Board.SbiMessages ().size (), 1u);
  EXPECT_EQ (Board.SbiMessages ()[0].Data, 0x00070000u);
  EXPECT_EQ (Board.Sideband.Get (0xCB, 0xA0), 0x00070000u);
}

TEST (PchSbiTest, ConfigurationReadReachesTheFunctionOfTheRoutingId)
{
  PchTestBoard  Board;
  // The function is placed at device 28, function 2, which is what Fid 28 << 3 | 2 = 0xE2 selects.
  // The port id 0xE0 alone does not name the function.
  Board.M.AddPciFunction (0, 28, 2, 0x8086, 0x9D12, 0x060400).Config.Define (0xFC, 4, 0x00004000);
  UINT32        Data = 0;
  UINT8         Response;

  ASSERT_EQ (PchSbiExecute (0xE0, 0xFC, PCH_SBI_PCI_CFG_READ, (28 << 3) | 2, &Data, &Response), EFI_SUCCESS);
  EXPECT_EQ (Data, 0x00004000u);
}

// Write says which way the data goes. Config says whether the target is a PCI function's
// configuration space, found through Fid, or a sideband register of the port. The GPIO lock opcode
// is expected to behave as a write to a sideband register.
struct SBI_OPCODE_CASE { const char *Label; UINT8 Opcode; bool Write; bool Config; };

const SBI_OPCODE_CASE  kSbiOpcodes[] = {
  { "MemRead", PCH_SBI_MEM_READ, false, false },          { "MemWrite", PCH_SBI_MEM_WRITE, true, false },
  { "CfgRead", PCH_SBI_PCI_CFG_READ, false, true },       { "CfgWrite", PCH_SBI_PCI_CFG_WRITE, true, true },
  { "PrivateRead", PCH_SBI_PRIVATE_READ, false, false },  { "PrivateWrite", PCH_SBI_PRIVATE_WRITE, true, false },
  { "GpioLock", PCH_SBI_GPIO_LOCK, true, false },
};

class PchSbiOpcodeTest : public ::testing::TestWithParam<SBI_OPCODE_CASE> {};

// Write opcodes carry *Data in the data register and leave it alone; read opcodes send 0 there
// and return what the target answered.
TEST_P (PchSbiOpcodeTest, CarriesOrReturnsTheData)
{
  const SBI_OPCODE_CASE  &Case = GetParam ();
  PchTestBoard           Board;
  QzHost::PciFunction    &Port = Board.M.AddPciFunction (0, 28, 2, 0x8086, 0x9D12, 0x060400);
  // The two possible targets hold different values, 0xC0DE and 0xBEEF, so a read that reached the
  // wrong space would return the wrong one.
  Port.Config.Define (0xFC, 4, 0x0000C0DE);
  Board.Sideband.Set (0xE0, 0x0100, 0x0000BEEF);
  // The data register is filled with a pattern before logging starts. The zero expected for read
  // opcodes can then only come from a write made by the call.
  Board.P2sb->Config.Set (0xD4, 4, 0x5A5A5A5A);
  Board.P2sb->Config.EnableWriteLog (true);
  UINT16  Offset   = Case.Config ? 0xFC : 0x0100;
  UINT32  Data     = 0x11223344;
  UINT8   Response = 0xAA;

  ASSERT_EQ (PchSbiExecute (0xE0, Offset, Case.Opcode, (28 << 3) | 2, &Data, &Response), EFI_SUCCESS);
  EXPECT_EQ (Response, 0);
  ASSERT_EQ (Board.SbiMessages ().size (), 1u);
  EXPECT_EQ (Board.SbiMessages ()[0].Opcode, Case.Opcode);
  // The checks inside the loop pass without effect if the register is never written, so this flag
  // makes the absence of a write fail as well.
  bool  DataWritten = false;
  for (const auto &Write : Board.P2sb->Config.WriteLog ()) {
    if (Write.Offset == 0xD4) {
      EXPECT_EQ (Write.Value, Case.Write ? 0x11223344u : 0u);
      DataWritten = true;
    }
  }
  EXPECT_TRUE (DataWritten) << "the data register is written for every message";
  if (Case.Write) {
    EXPECT_EQ (Data, 0x11223344u);
    // A write is confirmed at its destination: the function's register for configuration opcodes,
    // the sideband register for the others.
    EXPECT_EQ (Case.Config ? (uint32_t)Port.Config.Get (0xFC, 4) : Board.Sideband.Get (0xE0, 0x0100), 0x11223344u);
  } else {
    EXPECT_EQ (Data, Case.Config ? 0x0000C0DEu : 0x0000BEEFu);
  }
}

INSTANTIATE_TEST_SUITE_P (Opcodes, PchSbiOpcodeTest, ::testing::ValuesIn (kSbiOpcodes),
                          [] (const ::testing::TestParamInfo<SBI_OPCODE_CASE> &Info) { return std::string (Info.param.Label); });

class PchSbiResponseTest : public ::testing::TestWithParam<uint8_t> {};

TEST_P (PchSbiResponseTest, NonZeroStatusIsADeviceErrorWithTheStatus)
{
  PchTestBoard  Board;
  // The model is told to answer with a non-zero status. The message is still sent, but the caller
  // must see EFI_DEVICE_ERROR.
  Board.SetSbiResponse (GetParam ());
  Board.Sideband.Set (0xE0, 0xFC, 0x1234);
  UINT32        Data = 0x5A5A5A5A;
  UINT8         Response;

  EXPECT_EQ (PchSbiExecute (0xE0, 0xFC, PCH_SBI_PRIVATE_READ, 0xE0, &Data, &Response), EFI_DEVICE_ERROR);
  // Response is filled in on failure too, so a caller can tell the statuses apart although each
  // gives the same EFI_STATUS.
  EXPECT_EQ (Response, GetParam ());
  EXPECT_EQ (Data, 0x5A5A5A5Au) << "a failed read returns no data";
}

INSTANTIATE_TEST_SUITE_P (Statuses, PchSbiResponseTest, ::testing::Values (1, 2, 3));

TEST (PchSbiTest, UnsupportedOpcodesSendNothing)
{
  PchTestBoard  Board;
  UINT32        Data = 0;
  UINT8         Response;

  // These values lie between, just past and far beyond the accepted opcodes, so a simple upper
  // limit in the opcode check would not be enough.
  for (UINT8 Opcode : { 2, 3, 8, 0x12, 0x14, 0xFF }) {
    EXPECT_EQ (PchSbiExecute (0xE0, 0xFC, Opcode, 0, &Data, &Response), EFI_INVALID_PARAMETER) << (int)Opcode;
  }
  // This check covers the opcode loop only; the two NULL cases after it are judged by their return
  // status.
  EXPECT_TRUE (Board.SbiMessages ().empty ());
  EXPECT_EQ (PchSbiExecute (0xE0, 0xFC, 0, 0, NULL, &Response), EFI_INVALID_PARAMETER);
  EXPECT_EQ (PchSbiExecute (0xE0, 0xFC, 0, 0, &Data, NULL), EFI_INVALID_PARAMETER);
}

// Another agent's message is still running when the call starts: the call waits for it before it
// touches the SBI registers (the model fails any write to them while busy).
TEST (PchSbiTest, WaitsForAMessageInFlightBeforeSending)
{
  PchTestBoard  Board;
  Board.DefinePcr (0xCB, 0xA0);
  // The first message is started by hand through the P2SB registers, bypassing the library. The
  // address register takes port id << 24 | offset, so port 0xCB and offset 0xA0 give 0xCB0000A0.
  PciWrite32 (PCI_LIB_ADDRESS (0, 31, 1, 0xD0), 0xCB0000A0);
  // The opcode goes in the high byte, and bit 0 starts the message. The address must already be in
  // place, because this write sends it.
  PciWrite16 (PCI_LIB_ADDRESS (0, 31, 1, 0xD8), (UINT16)(PCH_SBI_PRIVATE_READ << 8 | 1));
  // Without this check the test could pass with nothing in flight, and the waiting would not be
  // exercised.
  ASSERT_TRUE (Board.P2sb->Config.Busy (0xD8));
  UINT32  Data = 0x00070000;
  UINT8   Response;

  ASSERT_EQ (PchSbiExecute (0xCB, 0xA0, PCH_SBI_PRIVATE_WRITE, 0, &Data, &Response), EFI_SUCCESS);
  // Entry 0 is the message started by hand and entry 1 is the call's own. Both must arrive, so the
  // call may neither drop nor overwrite the earlier one.
  ASSERT_EQ (Board.SbiMessages ().size (), 2u);
  EXPECT_EQ (Board.SbiMessages ()[1].Opcode, PCH_SBI_PRIVATE_WRITE);
  EXPECT_EQ (Board.Sideband.Get (0xCB, 0xA0), 0x00070000u);
}

// Messages back to back: each waits for its own completion, so the next one finds the interface
// idle and every read returns its own target's data.
TEST (PchSbiTest, BackToBackReadsEachReturnTheirOwnData)
{
  PchTestBoard  Board;
  Board.DefinePcr (0xCB, 0xA0);
  Board.DefinePcr (0xCB, 0xA4);
  // Different values at the two offsets expose a second read that returns what the first one left
  // in the data register.
  Board.Sideband.Set (0xCB, 0xA0, 0x11111111);
  Board.Sideband.Set (0xCB, 0xA4, 0x22222222);
  UINT32  First = 0, Second = 0;
  UINT8   Response;

  ASSERT_EQ (PchSbiExecute (0xCB, 0xA0, PCH_SBI_PRIVATE_READ, 0, &First, &Response), EFI_SUCCESS);
  ASSERT_EQ (PchSbiExecute (0xCB, 0xA4, PCH_SBI_PRIVATE_READ, 0, &Second, &Response), EFI_SUCCESS);
  EXPECT_EQ (First, 0x11111111u);
  EXPECT_EQ (Second, 0x22222222u);
}

// Response is the status the model answers with: 0 lets the call succeed and another value makes
// it fail. Crossing it with HiddenBefore covers the error path, where the hide bit could easily be
// left changed.
struct HIDE_CASE { const char *Label; bool HiddenBefore; int Response; };

class PchSbiHideTest : public ::testing::TestWithParam<HIDE_CASE> {};

// A hidden P2SB reads all ones, so a message sent without unhiding it never sees the interface
// go idle (and trips the machine's runaway guard).
TEST_P (PchSbiHideTest, UnhidesForTheMessageAndRestoresTheHideBit)
{
  PchTestBoard  Board;
  Board.HideP2sb (GetParam ().HiddenBefore);
  Board.SetSbiResponse (GetParam ().Response);
  UINT32        Data = 0;
  UINT8         Response;

  // The status is ignored on purpose, since it differs between the cases; only the message count
  // and the hide state are judged.
  PchSbiExecute (0xE0, 0xFC, PCH_SBI_PRIVATE_READ, 0xE0, &Data, &Response);
  ASSERT_EQ (Board.SbiMessages ().size (), 1u);
  EXPECT_EQ (Board.P2sb->Hidden, GetParam ().HiddenBefore);
  // The model's flag and bit 0 of the byte at 0xE1 must agree with the state before the call. A
  // device that was visible must not end up hidden either.
  EXPECT_EQ (Board.P2sb->Config.Get (0xE1, 1) & 1, GetParam ().HiddenBefore ? 1u : 0u);
}

const HIDE_CASE  kHideCases[] = {
  { "HiddenSuccess", true, 0 }, { "HiddenFailure", true, 1 }, { "VisibleSuccess", false, 0 }, { "VisibleFailure", false, 2 },
};
INSTANTIATE_TEST_SUITE_P (States, PchSbiHideTest, ::testing::ValuesIn (kHideCases),
                          [] (const ::testing::TestParamInfo<HIDE_CASE> &Info) { return std::string (Info.param.Label); });

TEST (PchP2sbTest, HpetBaseFollowsTheHiddenP2sbAndHidesItAgain)
{
  PchTestBoard  Board;
  // The low two bits select a 4 KB step above 0xFED00000, so 0x82 means 0xFED00000 + 2 * 0x1000 =
  // 0xFED02000. The value is set before the device is hidden, and GetHpetBase has to unhide it to
  // read it.
  Board.P2sb->Config.Set (0x60, 1, 0x82);
  Board.HideP2sb (true);
  UINT32        Base = 0;

  ASSERT_EQ (GetHpetBase (&Base), EFI_SUCCESS);
  EXPECT_EQ (Base, 0xFED02000u);
  EXPECT_TRUE (Board.P2sb->Hidden);
}

//
// ACPI and PWRM bases
//
TEST (PchAcpiBaseTest, GetMasksTheLowBitsAndNeedsThePmc)
{
  PchTestBoard  Board;
  UINT16        Base = 0;
  // The low bits are not part of the address: 0x1803 must be returned as 0x1800.
  Board.Pmc->Config.Set (0x40, 4, 0x1803);

  ASSERT_EQ (PchAcpiBaseGet (&Base), EFI_SUCCESS);
  EXPECT_EQ (Base, 0x1800);
  EXPECT_EQ (PchAcpiBaseGet (NULL), EFI_INVALID_PARAMETER);
  // Removal comes last, because the successful read above needs the PMC function. The pointer is
  // valid here, so the error is due to the missing device.
  Board.RemovePmc ();
  EXPECT_EQ (PchAcpiBaseGet (&Base), EFI_DEVICE_ERROR);
}

struct ACPI_SET_CASE { const char *Label; uint16_t Base; bool Locked; EFI_STATUS Expected; };

// A base must be non-zero with its low byte clear, so 0x1880 is refused and 0x1800 is not. The
// locked case uses the valid 0x1800, which leaves the lock as the only reason for its different
// status.
const ACPI_SET_CASE  kAcpiSetRejected[] = {
  { "LowByteSet", 0x1801, false, EFI_INVALID_PARAMETER }, { "NotPageAligned", 0x1880, false, EFI_INVALID_PARAMETER },
  { "Zero", 0x0000, false, EFI_INVALID_PARAMETER },        { "DecodingLocked", 0x1800, true, EFI_DEVICE_ERROR },
};

class PchAcpiBaseSetTest : public ::testing::TestWithParam<ACPI_SET_CASE> {};

TEST_P (PchAcpiBaseSetTest, RejectsAndWritesNothing)
{
  PchTestBoard  Board;
  // The old base and the decode enable start with known non-zero values, so a refusal that came
  // only after decoding was switched off or the base was cleared would be noticed.
  Board.Pmc->Config.Set (0x40, 4, 0x0501);
  Board.Pmc->Config.Set (0x44, 4, 0x80);
  if (GetParam ().Locked) {
    // Bit 31 of 0x2234 on port 0xEF is the lock that the base and range setters must honour before
    // writing anything.
    Board.Sideband.Set (0xEF, 0x2234, 0x80000000);
  }
  // Entries from the set-up are dropped, so the empty list expected below speaks for the call
  // alone.
  Board.Sideband.ClearLog ();

  EXPECT_EQ (PchAcpiBaseSet (GetParam ().Base), GetParam ().Expected);
  EXPECT_EQ (Board.Pmc->Config.Get (0x40, 4), 0x0501u);
  EXPECT_EQ (Board.Pmc->Config.Get (0x44, 4), 0x80u);
  EXPECT_TRUE (Board.Sideband.Writes ().empty ());
}

INSTANTIATE_TEST_SUITE_P (Requests, PchAcpiBaseSetTest, ::testing::ValuesIn (kAcpiSetRejected),
                          [] (const ::testing::TestParamInfo<ACPI_SET_CASE> &Info) { return std::string (Info.param.Label); });

TEST (PchAcpiBaseSetTest, MovesTheBaseWithDecodingOffAndSetsTheDmiDecode)
{
  // Both chip families run the same steps, but the DMI destination value differs between them, so
  // each needs a board of its own.
  for (uint16_t DeviceId : { PchTest::kLpDeviceId, PchTest::kHGen1DeviceId }) {
    PchTestBoard  Board (DeviceId);
    Board.Pmc->Config.Set (0x40, 4, 0x0501);
    Board.Pmc->Config.Set (0x44, 4, 0x80);
    Board.Pmc->Config.EnableWriteLog (true);

    ASSERT_EQ (PchAcpiBaseSet (0x1800), EFI_SUCCESS);
    EXPECT_EQ (Board.Pmc->Config.Get (0x40, 4), 0x1801u);
    EXPECT_EQ (Board.Pmc->Config.Get (0x44, 4) & 0x80, 0x80u);
    // The base register changes only while ACPI decoding (0x44 bit 7) is off.
    bool  DecodingOn = true;
    // The log is replayed in order, tracking the enable bit as the hardware would have seen it.
    // The final register values could be right even if the base had moved while decoding was on,
    // and only the order shows that.
    for (const auto &Write : Board.Pmc->Config.WriteLog ()) {
      if (Write.Offset == 0x44) {
        DecodingOn = (Write.Value & 0x80) != 0;
      } else if (Write.Offset == 0x40) {
        EXPECT_FALSE (DecodingOn);
      }
    }
    // The base is combined with 0xFC0001, so 0x1800 gives 0x00FC1801.
    EXPECT_EQ (Board.Sideband.Get (0xEF, 0x27B4), 0x1800u + 0xFC0001u);
    EXPECT_EQ (Board.Sideband.Get (0xEF, 0x27B8), (DeviceId == PchTest::kLpDeviceId) ? 0x23A0u : 0x23A8u);
  }
}

TEST (PchPwrmBaseTest, SetProgramsFe000000AndTheDmiDecode)
{
  for (uint16_t DeviceId : { PchTest::kLpDeviceId, PchTest::kHGen2DeviceId }) {
    PchTestBoard  Board (DeviceId);
    // The low half holds a pattern so that the test can see it survive: only bits 31:16 are
    // replaced, and 0x0000ABCD becomes 0xFE00ABCD.
    Board.Pmc->Config.Set (0x48, 4, 0x0000ABCD);
    UINT32        Base = 0;

    ASSERT_EQ (PchPwrmBaseSet (), EFI_SUCCESS);
    EXPECT_EQ (Board.Pmc->Config.Get (0x48, 4), 0xFE00ABCDu);
    EXPECT_EQ (Board.Pmc->Config.Get (0x44, 4) & 0x100, 0x100u);
    // The getter must strip that low half again, returning 0xFE000000 and not the raw register.
    ASSERT_EQ (PchPwrmBaseGet (&Base), EFI_SUCCESS);
    EXPECT_EQ (Base, 0xFE000000u);
    // The upper 16 bits of the base, 0xFE00, appear in both halves of the DMI register.
    EXPECT_EQ (Board.Sideband.Get (0xEF, 0x27AC), 0xFE00FE00u);
    EXPECT_EQ (Board.Sideband.Get (0xEF, 0x27B0), (DeviceId == PchTest::kLpDeviceId) ? 0x800023A0u : 0x800023A8u);
  }
}

TEST (PchPwrmBaseTest, SetRefusesLockedDecoding)
{
  PchTestBoard  Board;
  Board.Sideband.Set (0xEF, 0x2234, 0x80000000);
  // The old base differs from the one the setter programs, so an unchanged value proves that the
  // refusal came before the write.
  Board.Pmc->Config.Set (0x48, 4, 0x12340000);

  EXPECT_EQ (PchPwrmBaseSet (), EFI_DEVICE_ERROR);
  EXPECT_EQ (Board.Pmc->Config.Get (0x48, 4), 0x12340000u);
}

//
// LPC generic I/O range for the POST-code ports
//
constexpr uint32_t Range (uint32_t Base, uint32_t Length)
{
  // Encodes a range as its register holds it: the length mask without its low two bits goes to
  // bits 23:16, the base stays below, and bit 0 enables it. Range (0x80, 0x10) is 0x0C << 16 |
  // 0x80 | 1 = 0x000C0081. Lengths up to 4 give mask 0, so 4 bytes is the smallest block.
  return (((Length - 1) & 0xFC) << 16) | Base | 1;
}

// Before and After list the four range registers in slot order. Where the call fails, both are
// equal. A neighbour is widened only if its union with 0x80-0x8F is an aligned power of two:
// 0x90-0x9F gives 0x80-0x9F and qualifies, 0x70-0x7F gives 0x70-0x8F and is misaligned, and
// 0x78-0x87 gives 24 bytes. If widening is ruled out, the first disabled slot is used.
struct LPC_RANGE_CASE {
  const char  *Label;
  uint32_t    Before[4];
  bool        Locked;
  EFI_STATUS  Expected;
  uint32_t    After[4];
};

// A range decodes an aligned power-of-two block: Range (0x70, 0x20) decodes 0x60-0x7F, not
// 0x70-0x8F, so neither it nor a widening to it opens the POST-code ports.
const LPC_RANGE_CASE  kLpcRangeCases[] = {
  { "AlreadyDecoded",      { 0, Range (0x80, 0x10), 0, 0 },  false, EFI_SUCCESS, { 0, Range (0x80, 0x10), 0, 0 } },
  { "DecodedByMaskAcross0x80", { Range (0x88, 0x100), 0, 0, 0 }, false, EFI_SUCCESS, { Range (0x88, 0x100), 0, 0, 0 } },
  { "DisabledRangeIsNoDecode", { Range (0x80, 0x10) & ~1u, 0, 0, 0 }, false, EFI_SUCCESS,
    { Range (0x80, 0x10), 0, 0, 0 } },
  { "InsideWidenedInSlot", { Range (0x200, 0x10), 0, Range (0x84, 0x08), 0 }, false, EFI_SUCCESS,
    { Range (0x200, 0x10), 0, Range (0x80, 0x10), 0 } },
  { "StartsAt0x80TooShort", { Range (0x80, 0x08), 0, 0, 0 }, false, EFI_SUCCESS, { Range (0x80, 0x10), 0, 0, 0 } },
  { "StartsAt0x90WidenedToAligned0x20", { Range (0x90, 0x10), 0, 0, 0 }, false, EFI_SUCCESS,
    { Range (0x80, 0x20), 0, 0, 0 } },
  { "EndsAt0x80UnionMisalignedFreeSlot", { Range (0x70, 0x10), 0, 0, 0 }, false, EFI_SUCCESS,
    { Range (0x70, 0x10), Range (0x80, 0x10), 0, 0 } },
  { "Misaligned0x60Of0x40FreeSlot", { Range (0x60, 0x40), 0, 0, 0 }, false, EFI_SUCCESS,
    { Range (0x60, 0x40), Range (0x80, 0x10), 0, 0 } },
  { "Misaligned0x70Of0x20FreeSlot", { Range (0x70, 0x20), 0, 0, 0 }, false, EFI_SUCCESS,
    { Range (0x70, 0x20), Range (0x80, 0x10), 0, 0 } },
  { "UnionNotPowerOfTwoFreeSlot", { Range (0x78, 0x10), 0, 0, 0 }, false, EFI_SUCCESS,
    { Range (0x78, 0x10), Range (0x80, 0x10), 0, 0 } },
  { "OnlyFirstNeighbourConsidered", { Range (0x200, 0x10), 0, Range (0x90, 0x04), Range (0x84, 0x04) }, false,
    EFI_SUCCESS, { Range (0x200, 0x10), Range (0x80, 0x10), Range (0x90, 0x04), Range (0x84, 0x04) } },
  { "FirstFreeSlotTaken",  { Range (0x200, 0x10), 0, 0, 0 }, false, EFI_SUCCESS,
    { Range (0x200, 0x10), Range (0x80, 0x10), 0, 0 } },
  { "NoFreeSlot", { Range (0x200, 0x10), Range (0x300, 0x10), Range (0x400, 0x10), Range (0x500, 0x10) }, false,
    EFI_OUT_OF_RESOURCES, { Range (0x200, 0x10), Range (0x300, 0x10), Range (0x400, 0x10), Range (0x500, 0x10) } },
  { "NeighbourNotWidenableNoFreeSlot", { Range (0x70, 0x10), Range (0x300, 0x10), Range (0x400, 0x10), Range (0x500, 0x10) },
    false, EFI_OUT_OF_RESOURCES, { Range (0x70, 0x10), Range (0x300, 0x10), Range (0x400, 0x10), Range (0x500, 0x10) } },
  { "DecodingLocked",      { 0, 0, 0, 0 },                   true,  EFI_UNSUPPORTED, { 0, 0, 0, 0 } },
};

class LpcGenericIoRangeTest : public ::testing::TestWithParam<LPC_RANGE_CASE> {};

// What counts is what the LPC bridge decodes afterwards: a POST code reaches the latch behind
// LPC exactly when the call succeeded.
TEST_P (LpcGenericIoRangeTest, DecodesPort80)
{
  const LPC_RANGE_CASE  &Case = GetParam ();
  PchTestBoard          Board;
  for (uint32_t Index = 0; Index < 4; Index++) {
    // The registers are 4 bytes apart from 0x84, so slot 3 is at 0x90. They are filled through the
    // model and not the library, which leaves the DMI copies at zero.
    Board.Lpc->Config.Set (0x84 + 4 * Index, 4, Case.Before[Index]);
  }
  if (Case.Locked) {
    Board.Sideband.Set (0xEF, 0x2234, 0x80000000);
  }
  Board.Sideband.ClearLog ();

  EXPECT_EQ (LpcGenericIoRangeSet (), Case.Expected);
  for (uint32_t Index = 0; Index < 4; Index++) {
    EXPECT_EQ (Board.Lpc->Config.Get (0x84 + 4 * Index, 4), Case.After[Index]) << "range " << Index;
    // The DMI mirror gets exactly the ranges that changed.
    bool  Changed = Case.After[Index] != Case.Before[Index];
    // An unchanged slot must still read zero in the mirror at 0x2730 + 4 * Index, even if the
    // range itself is enabled. In the already decoded case, no copy is written at all.
    EXPECT_EQ (Board.Sideband.Get (0xEF, (uint16_t)(0x2730 + 4 * Index)), Changed ? Case.After[Index] : 0u) << "range " << Index;
  }
  if (Case.Expected != EFI_SUCCESS) {
    // A failing call must not touch the sideband, so it cannot leave the DMI side ahead of the LPC
    // registers.
    EXPECT_TRUE (Board.Sideband.Writes ().empty ());
  }

  Board.M.ClearPostCodes ();
  // The high byte goes to 0x81 first, since the write to 0x80 completes the code. The two writes
  // are latched as the single entry 0x0B7F.
  IoWrite8 (0x81, 0x0B);
  IoWrite8 (0x80, 0x7F);
  bool  Decoded = (Case.Expected == EFI_SUCCESS);
  ASSERT_EQ (Board.M.PostCodes ().size (), Decoded ? 1u : 0u);
  if (Decoded) {
    EXPECT_EQ (Board.M.PostCodes ()[0].Code, 0x0B7F);
    // The whole 16-byte block has to be decoded, not just the two ports used above. Widened ranges
    // and ranges in a free slot must both meet this.
    for (uint16_t Port = 0x80; Port < 0x90; Port++) {
      EXPECT_TRUE (Board.Pch.LpcDecodes (Port)) << Port;
    }
  }
}

INSTANTIATE_TEST_SUITE_P (Ranges, LpcGenericIoRangeTest, ::testing::ValuesIn (kLpcRangeCases),
                          [] (const ::testing::TestParamInfo<LPC_RANGE_CASE> &Info) { return std::string (Info.param.Label); });

}  // namespace
