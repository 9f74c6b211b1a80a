/** @file  The early PCH step on the simulated PCH: its POST codes and defaults, the sideband BAR,
           the RTC after a power failure, the SATA probe and the PSF disable of fused-off and
           swallowed functions; and the HSIO lane overrides with their relink wait. **/
#include "PchTestBoard.h"

#include <gtest/gtest.h>

#include <PolicyBuilder.h>
#include <SiliconPolicy.h>

#include "PchChosenTables.h"
#include "PchHsio.h"
#include "PchLib.h"
#include "PchPreMem.h"
#include "SiliconInitPeiInternal.h"

#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace {

using PchTest::PchTestBoard;

// Builds the default board with another PCH. The device id chooses series and generation, the
// revision the stepping, so a test should pass a pair that belongs together: here generation 2 of
// H goes with revision 0x00 in the tests of the early step.
QzHost::BoardDescription Describe (uint16_t DeviceId, uint8_t Revision = 0x10)
{
  QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
  Board.Pch.LpcDeviceId = DeviceId;
  Board.Pch.LpcRevision = Revision;
  return Board;
}

// First is the number of codes posted before the step; starting there keeps codes from setting up
// the board out of the result.
std::vector<uint16_t> PostCodesSince (size_t First)
{
  std::vector<uint16_t>  Codes;
  const auto             &Posted = QzHost::HostMachine ().PostCodes ();
  for (size_t Index = First; Index < Posted.size (); Index++) {
    Codes.push_back (Posted[Index].Code);
  }
  return Codes;
}

//
// InitPchEarly.
//
TEST (PchEarlyTest, ProgramsTheDefaultsBetweenItsPostCodes)
{
  PchTestBoard  Board (Describe (PchTest::kHGen2DeviceId, 0x00));
  // The seeds have neighbouring bits set, so that a clear of one bit differs from a plain
  // overwrite: 0x3 must become 0x2, 0xFF must become 0xDF, and 0x00100001 in the PMC must lose
  // only bit 20.
  Board.Sideband.Set (0xEF, 0x2748, 0x00000003);
  Board.Sideband.Set (0xBC, 0x4020, 0x000000FF);
  Board.Pmc->Config.Set (0xAC, 4, 0x00100001);
  // All eight dwords from 0x80 to 0x9C start as ones. The zeros expected in most of them can then
  // come only from writes of the step.
  for (uint32_t Offset = 0x80; Offset <= 0x9C; Offset += 4) {
    Board.P2sb->Config.Set (Offset, 4, 0xFFFFFFFF);
  }
  Board.Pch.Lpc.Config.Set (0x84, 4, 0);          // no POST-code decode until the step opens one
  size_t  First = Board.M.PostCodes ().size ();

  EXPECT_EQ (InitPchEarly (), EFI_SUCCESS);
  // 0x0B00 and 0x0B02 are lost: the POST-code decode opens between them and the last code.
  EXPECT_EQ (PostCodesSince (First), std::vector<uint16_t> ({ 0x0B7F }));
  // Two lost codes count as four writes, since each 16-bit code goes out in two.
  EXPECT_EQ (Board.Pch.UndecodedPostWrites (), 4u);
  EXPECT_TRUE (Board.Pch.LpcDecodes (0x80));

  EXPECT_EQ (Board.Sideband.Get (0xEF, 0x2234) & 0x00030000, 0x00030000u);
  EXPECT_EQ (Board.Sideband.Get (0xEF, 0x2748), 0x00000002u);
  EXPECT_EQ (Board.Sideband.Get (0xC4, 0x3334, 2), 1u);
  EXPECT_EQ (Board.Sideband.Get (0xBC, 0x4020), 0x000000DFu);
  for (uint32_t Offset = 0x80; Offset < 0x94; Offset += 4) {
    EXPECT_EQ (Board.P2sb->Config.Get (Offset, 4), 0u) << std::hex << Offset;
  }
  // The last three dwords don't follow the zero pattern of the first five: 0x94 and 0x98 get
  // values of their own and 0x9C is zero again.
  EXPECT_EQ (Board.P2sb->Config.Get (0x94, 4), 0xF000u);
  EXPECT_EQ (Board.P2sb->Config.Get (0x98, 4), 0x10u);
  EXPECT_EQ (Board.P2sb->Config.Get (0x9C, 4), 0u);
  EXPECT_EQ (Board.P2sb->Config.Get (0xF4, 1) & 1, 1u);
  EXPECT_EQ (Board.Pch.Pwrm ().Get (0x10, 4), 0x10u);
  EXPECT_EQ (Board.Pmc->Config.Get (0xAC, 4), 0x00000001u);
  // Root-port function numbers: port 0 is device 28 function 0 on H generation 2.
  EXPECT_EQ (Board.Sideband.Get (0xBA, 0x4274), 0x1C0u);
}

TEST (PchEarlyTest, AnLpPchClearsItsPsfBitOnPsf1)
{
  PchTestBoard  Board (Describe (PchTest::kLpDeviceId));
  // Both series' registers are seeded. On LP bit 5 must go from the one on port 0xBA, and the one
  // that H clears on port 0xBC must keep its 0xFF.
  Board.Sideband.Set (0xBA, 0x403C, 0x000000FF);
  Board.Sideband.Set (0xBC, 0x4020, 0x000000FF);
  EXPECT_EQ (InitPchEarly (), EFI_SUCCESS);
  EXPECT_EQ (Board.Sideband.Get (0xBA, 0x403C), 0x000000DFu);
  EXPECT_EQ (Board.Sideband.Get (0xBC, 0x4020), 0x000000FFu);
  EXPECT_EQ (Board.Pch.Pwrm ().Get (0x624, 4), 0u) << "the serial functions are parked on H only";
}

// The BAR reads back as the window base 0xFD000000 with 4 in its low bits, the PCI mark of a
// 64-bit memory BAR. In the command register the step adds memory decode, value 2, and must keep
// what was there: bus master alone, 4, becomes 6.
struct BAR_CASE { const char *Label; uint32_t SbregBar; uint16_t Command; uint32_t BarAfter; uint16_t CommandAfter; };
const BAR_CASE  kBars[] = {
  { "Unprogrammed", 0x00000000, 0x0000, 0xFD000004, 0x0002 },
  { "UnprogrammedBusMasterOn", 0x00000000, 0x0004, 0xFD000004, 0x0006 },
  { "AlreadyAtTheWindow", 0xFD000000, 0x0006, 0xFD000004, 0x0006 },
};

class PchEarlyBarTest : public ::testing::TestWithParam<BAR_CASE> {};

TEST_P (PchEarlyBarTest, SetsAnUnprogrammedSidebandBar)
{
  const BAR_CASE            &C    = GetParam ();
  QzHost::BoardDescription  Board = Describe (PchTest::kHGen2DeviceId, 0x00);
  Board.Pch.SbregBar = C.SbregBar;
  // The plain board: its sideband window follows the BAR as the silicon's does.
  QzHost::SimBoard      Sim (Board);
  // This test builds a SimBoard without PchTestBoard, so it routes the module's register access to
  // the simulated machine itself, before anything is called.
  gQzHostAccess = QzHost::Machine::AccessTable ();
  QzHost::PciFunction   &P2sb = Sim.Pch ().P2sb;
  // Written before the log is switched on, so the log shows only what the step does.
  P2sb.Config.Write (0x04, 2, C.Command);
  P2sb.Config.EnableWriteLog (true);

  InitPchEarly ();
  EXPECT_EQ (P2sb.Config.Get (0x10, 4), C.BarAfter);
  EXPECT_EQ (P2sb.Config.Get (0x04, 2), C.CommandAfter);
  bool  BarWritten = false;
  for (const auto &W : P2sb.Config.WriteLog ()) {
    BarWritten = BarWritten || (W.Offset == 0x10);
  }
  // The log is needed because the BAR ends at the same value in all three cases. A base below
  // 0x01000000 counts as unprogrammed and must be written; the BAR already at the window must not
  // be.
  EXPECT_EQ (BarWritten, C.SbregBar < 0x01000000);
  // The step reached the ports through the window it set.
  EXPECT_EQ (Sim.Pch ().Pcr (0xEF).Get (0x2234, 4) & 0x00030000, 0x00030000u);
}

INSTANTIATE_TEST_SUITE_P (Bars, PchEarlyBarTest, ::testing::ValuesIn (kBars),
                          [] (const ::testing::TestParamInfo<BAR_CASE> &Info) { return std::string (Info.param.Label); });

TEST (PchEarlyTest, WithoutThePmcNoPwrmRegisterIsWritten)
{
  PchTestBoard  Board (Describe (PchTest::kHGen2DeviceId, 0x00));
  Board.RemovePmc ();
  Board.Pch.Pwrm ().EnableWriteLog (true);
  size_t  First = Board.M.PostCodes ().size ();

  // The missing PMC is reported, but the step still goes on to its last POST code.
  EXPECT_EQ (InitPchEarly (), EFI_DEVICE_ERROR);
  EXPECT_TRUE (Board.Pch.Pwrm ().WriteLog ().empty ());
  // All three codes are seen here because this test doesn't close the POST decode beforehand, as
  // the defaults test does.
  EXPECT_EQ (PostCodesSince (First), std::vector<uint16_t> ({ 0x0B00, 0x0B02, 0x0B7F }));
}

// In RTC register A, bits 6:4 are the divider and bits 3:0 the rate; in register B, bit 7 halts
// updates. After a power failure the divider becomes 010b and the halt is lifted: A goes from 0x7A
// to 0x2A, keeping rate 0xA, and B from 0x82 to 0x02.
struct RTC_CASE { const char *Label; bool PowerFailure; uint8_t A, B, AAfter, BAfter; bool Runs; };
const RTC_CASE  kRtc[] = {
  { "PowerFailureRestartsTheDivider", true, 0x06, 0x82, 0x26, 0x02, true },
  { "PowerFailureKeepsTheRateBits", true, 0x7A, 0x06, 0x2A, 0x06, true },
  { "NoPowerFailureLeavesTheRtc", false, 0x06, 0x82, 0x06, 0x82, false },
};

class PchEarlyRtcTest : public ::testing::TestWithParam<RTC_CASE> {};

TEST_P (PchEarlyRtcTest, RestartsTheRtcAfterAPowerFailure)
{
  const RTC_CASE            &C    = GetParam ();
  QzHost::BoardDescription  Board = Describe (PchTest::kHGen2DeviceId, 0x00);
  Board.Pch.RtcPowerFailure = C.PowerFailure;
  PchTestBoard      Test (Board);
  QzHost::CmosRtc   &Cmos = Test.M.Cmos ();
  Cmos.SetCell (1, 0x0A, C.A);
  Cmos.SetCell (1, 0x0B, C.B);
  // Read after the registers are seeded, so the time is compared from the state in which the step
  // finds the clock.
  QzHost::RtcTime   Before = Cmos.Time ();

  InitPchEarly ();
  // Bit 7 of register A is the update-in-progress flag, which the clock itself changes, so it is
  // masked out.
  EXPECT_EQ (Cmos.Cell (1, 0x0A) & 0x7F, C.AAfter);
  EXPECT_EQ (Cmos.Cell (1, 0x0B), C.BAfter);
  // Two simulated seconds, enough for a running clock to tick at least once. In the case without a
  // power failure the halt bit in B stays set and the time must stand still.
  Test.M.AdvanceNs (2000000000ull);
  EXPECT_EQ (!(Cmos.Time () == Before), C.Runs);
}

INSTANTIATE_TEST_SUITE_P (Cases, PchEarlyRtcTest, ::testing::ValuesIn (kRtc),
                          [] (const ::testing::TestParamInfo<RTC_CASE> &Info) { return std::string (Info.param.Label); });

// Units is a bit mask of the units that answer: 0x5 stands for units 0 and 2.
struct SATA_CASE { const char *Label; bool Present; uint8_t Units; };
const SATA_CASE  kSata[] = {
  { "AllUnits", true, 0x7 }, { "UnitsZeroAndTwo", true, 0x5 }, { "NoUnit", true, 0x0 }, { "NoSata", false, 0x0 },
};

class SataProbeTest : public ::testing::TestWithParam<SATA_CASE> {};

TEST_P (SataProbeTest, RecordsTheUnitsThatAnswer)
{
  const SATA_CASE           &C    = GetParam ();
  QzHost::BoardDescription  Board = Describe (PchTest::kHGen2DeviceId, 0x00);
  Board.Pch.Sata      = C.Present;
  Board.Pch.SataUnits = C.Units;
  PchTestBoard  Test (Board);

  ProbeSataIndexedRegisters ();
  // Without a SATA function there is nothing to read back; the probe only has to return.
  if (!C.Present) {
    EXPECT_EQ (Test.Pch.Sata (), nullptr);
    return;
  }
  QzHost::RegisterFile  &Sata = Test.Pch.Sata ()->Config;
  // The mask of answering units is recorded in bits 18:16, while the low byte of the same register
  // is the unit index. With units 0 and 2 the field reads 5.
  EXPECT_EQ ((Sata.Get (0xFC0, 4) >> 16) & 7, C.Units);
  // The index ends at 2 even when unit 2 doesn't answer, so the probe must go through all three
  // units whatever they reply.
  EXPECT_EQ (Sata.Get (0xFC0, 1), 2u) << "the last unit probed stays selected";
  EXPECT_EQ (Sata.Get (0x300, 4) & 1, 0u);
  EXPECT_EQ (Sata.Get (0x304, 4) & 0x80000000u, 0u);
}

INSTANTIATE_TEST_SUITE_P (Cases, SataProbeTest, ::testing::ValuesIn (kSata),
                          [] (const ::testing::TestParamInfo<SATA_CASE> &Info) { return std::string (Info.param.Label); });

//
// DisableFusedOffDevices.
//
using PsfBits = std::set<std::tuple<uint8_t, uint16_t, uint32_t>>;

// Every non-zero PSF register (all are 0 at reset).
PsfBits PsfSnapshot (PchTestBoard &Board)
{
  PsfBits  Bits;
  // Each of the three ports is scanned as 0x5000 / 4 = 1280 dwords. Comparing the whole set
  // catches a stray disable as well as a missing one.
  for (uint8_t Pid : { 0xBA, 0xBB, 0xBC }) {
    for (uint32_t Offset = 0; Offset < 0x5000; Offset += 4) {
      uint32_t  Value = Board.Sideband.Get (Pid, (uint16_t)Offset);
      if (Value != 0) {
        Bits.insert ({ Pid, (uint16_t)Offset, Value });
      }
    }
  }
  return Bits;
}

PsfBits Disables (uint8_t Pid, std::initializer_list<uint16_t> Offsets)
{
  PsfBits  Bits;
  for (uint16_t Offset : Offsets) {
    // Bit 8 is the function-disable bit, and the registers start at zero, so a disabled function
    // reads exactly 0x100.
    Bits.insert ({ Pid, Offset, 0x100u });
  }
  return Bits;
}

// A union of expected sets; A is taken by value, so shared operands such as kAlways stay
// unchanged.
PsfBits operator+ (PsfBits A, const PsfBits &B)
{
  A.insert (B.begin (), B.end ());
  return A;
}

// The offsets come from the module's own table, with 0x1C added for the disable register. The
// tests therefore fix which entries are disabled, not where the table puts them. An index past the
// table adds nothing.
PsfBits LpSecondary (std::initializer_list<uint8_t> Indices)
{
  UINTN         Count   = 0;
  CONST UINT16  *Offsets = GetPsfSecondaryDeviceOffsets (PCH_SERIES_LP, &Count);
  PsfBits       Bits;
  for (uint8_t Index : Indices) {
    if ((Offsets != NULL) && (Index < Count)) {
      Bits.insert ({ 0xBB, (uint16_t)(Offsets[Index] + 0x1C), 0x100u });
    }
  }
  return Bits;
}

// Expected in each fuse case, even with no fuse set. It must stay defined above FuseCases, whose
// table copies it.
const PsfBits  kAlways = { { 0xBC, 0x238, 0x1u } };

struct FUSE_CASE { const char *Label; uint16_t DeviceId; uint32_t Fuses; PsfBits Expected; };
const std::vector<FUSE_CASE> &FuseCases ()
{
  // The value 0x000F8057 sets ten fuse bits: 0, 1, 2, 4, 6 and 15 to 19. On LP, secondary entry 3
  // is disabled with no fuse at all and bit 4 adds entries 0 to 2; on H, bit 0 alone gives the
  // disable at 0x171C.
  static const std::vector<FUSE_CASE>  Cases = {
    { "HNone", PchTest::kHGen2DeviceId, 0, kAlways },
    { "HAll", PchTest::kHGen2DeviceId, 0x000F8057,
      kAlways + Disables (0xBB, { 0x21C }) + Disables (0xBA, { 0xC1C }) +
      Disables (0xBC, { 0x111C, 0x101C, 0x0F1C, 0x0E1C, 0x0A1C, 0x091C, 0x0C1C, 0x0B1C, 0x0D1C, 0x81C, 0x171C }) },
    { "HBit0Only", PchTest::kHGen1DeviceId, 0x1, kAlways + Disables (0xBC, { 0x171C }) },
    { "LpNone", PchTest::kLpDeviceId, 0, kAlways + LpSecondary ({ 3 }) },
    { "LpAll", PchTest::kLpDeviceId, 0x000F8057,
      kAlways + Disables (0xBB, { 0x61C }) + Disables (0xBA, { 0x101C, 0x31C, 0x21C }) +
      Disables (0xBC, { 0x131C, 0x121C, 0x111C, 0x101C, 0x091C, 0x0E1C, 0x0B1C, 0x0A1C, 0x0D1C, 0x0C1C, 0x0F1C, 0x81C }) +
      LpSecondary ({ 0, 1, 2, 3 }) },
    { "LpBit4Only", PchTest::kLpDeviceId, 0x10, kAlways + LpSecondary ({ 0, 1, 2, 3 }) },
  };
  return Cases;
}

class FusedOffTest : public ::testing::TestWithParam<FUSE_CASE> {};

TEST_P (FusedOffTest, DisablesWhatTheFusesSay)
{
  const FUSE_CASE           &C    = GetParam ();
  QzHost::BoardDescription  Board = Describe (C.DeviceId, 0x10);
  Board.Pch.FuseDisable = C.Fuses;
  PchTestBoard  Test (Board);

  DisableFusedOffDevices (0xFE000000);
  EXPECT_EQ (PsfSnapshot (Test), C.Expected);
  // The serial functions are parked on both H generations, so the test only separates LP from the
  // rest.
  bool  H = C.DeviceId != PchTest::kLpDeviceId;
  EXPECT_EQ (Test.Pch.Pwrm ().Get (0x624, 4), H ? 0x30u : 0u);
  // On H the two serial functions are put into D3 through the sideband.
  for (uint32_t Function : { 1u, 2u }) {
    EXPECT_EQ (Test.Pch.SerialIo (Function)->Config.Get (0x84, 4), H ? 3u : 0u);
    EXPECT_EQ (Test.Pch.SerialIo (Function)->Config.Get (0xA0, 4), H ? 0x70000u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P (Fuses, FusedOffTest, ::testing::ValuesIn (FuseCases ()),
                          [] (const ::testing::TestParamInfo<FUSE_CASE> &Info) { return std::string (Info.param.Label); });

TEST (FusedOffTest, DevicesGoInTheirOrder)
{
  QzHost::BoardDescription  Board = Describe (PchTest::kLpDeviceId);
  Board.Pch.FuseDisable = 0x40;
  PchTestBoard  Test (Board);
  // Cleared after the board is built, so that the order below starts with the first write of the
  // function under test.
  Test.Sideband.ClearLog ();

  DisableFusedOffDevices (0xFE000000);
  std::vector<uint16_t>  Order;
  // Only port 0xBC is compared. With fuse bit 6 alone, eleven device registers are written there
  // after 0x238.
  for (const auto &W : Test.Sideband.WritesTo (0xBC)) {
    Order.push_back (W.Offset);
  }
  // Devices 7, 6, 10, 9, 8, 5, 4, 3, 2, 1, 0 after the always-written 0x238.
  EXPECT_EQ (Order, std::vector<uint16_t> ({ 0x238, 0x0A1C, 0x0B1C, 0x0F1C, 0x0C1C, 0x0D1C, 0x0E1C, 0x091C, 0x101C,
                                              0x111C, 0x121C, 0x131C }));
}

struct PORT_CASE { const char *Label; uint8_t LaneConfig[6]; std::vector<uint32_t> Fused; std::set<uint32_t> Gone; };
const std::vector<PORT_CASE> &PortCases ()
{
  // Each controller owns four ports, numbered from 4 times its index. Configuration 1 swallows the
  // second port, 2 the second and fourth, 3 all but the first: controller 3 with value 3 loses
  // ports 13, 14 and 15. In the last case port 0 is fused off and ports 1 and 3 are swallowed all
  // the same, leaving port 2.
  static const std::vector<PORT_CASE>  Cases = {
    { "FourX1", { 0, 0, 0, 0, 0, 0 }, {}, {} },
    { "LaneConfigsOneToThree", { 0, 1, 2, 3, 0, 0 }, {}, { 5, 9, 11, 13, 14, 15 } },
    { "LastControllerOneX4", { 0, 0, 0, 0, 0, 3 }, {}, { 21, 22, 23 } },
    { "FusedOff", { 0, 0, 0, 0, 0, 0 }, { 2, 20 }, { 2, 20 } },
    { "FusedOffAndSwallowed", { 2, 0, 0, 0, 0, 0 }, { 0 }, { 0, 1, 3 } },
  };
  return Cases;
}

class RootPortDisableTest : public ::testing::TestWithParam<PORT_CASE> {};

TEST_P (RootPortDisableTest, FusedAndSwallowedPortsLeaveConfigurationSpace)
{
  const PORT_CASE           &C    = GetParam ();
  QzHost::BoardDescription  Board = Describe (PchTest::kHGen2DeviceId, 0x00);
  // Sized before any port is marked, since the fused ports are indexed up to 20, and before the
  // board is built from the description.
  Board.Pch.RootPorts.resize (24);
  for (uint32_t Controller = 0; Controller < 6; Controller++) {
    Board.Pch.PcieLaneConfig[Controller] = C.LaneConfig[Controller];
  }
  for (uint32_t Port : C.Fused) {
    Board.Pch.RootPorts[Port].FusedOff = true;
  }
  PchTestBoard  Test (Board);

  DisableFusedOffDevices (0xFE000000);
  for (uint32_t Port = 0; Port < 24; Port++) {
    // The registers run downwards by 0x100 per port, from 0x373C for port 0 to 0x203C for port 23.
    bool  Disabled = (Test.Sideband.Get (0xBA, (uint16_t)(0x373C - 0x100 * Port)) & 0x100) != 0;
    EXPECT_EQ (Disabled, C.Gone.count (Port) != 0) << "port " << Port;
    // The set bit must also have its effect: the simulated port leaves configuration space exactly
    // when it is expected to be gone.
    EXPECT_EQ (Test.Pch.RootPort (Port)->Hidden, C.Gone.count (Port) != 0) << "port " << Port;
  }
}

INSTANTIATE_TEST_SUITE_P (Ports, RootPortDisableTest, ::testing::ValuesIn (PortCases ()),
                          [] (const ::testing::TestParamInfo<PORT_CASE> &Info) { return std::string (Info.param.Label); });

//
// ProgramHsioLaneOverrides.
//
// One override: bit Enable of dword Dword of the port's policy dwords puts the 6 bits above it
// into bits Shift+5:Shift of the lane register.
struct OVERRIDE_CASE { const char *Label; bool Sata; uint8_t Dword, Enable; uint16_t Register; uint8_t Shift; };
// The enables are seven bits apart, one enable bit and six value bits each, so a dword has room
// for four fields. One field is enabled per case, which lets a wrong register or shift show by
// itself.
const OVERRIDE_CASE  kOverrides[] = {
  { "SataD0Bit0", true, 0, 0, 0x154, 8 },   { "SataD0Bit7", true, 0, 7, 0x154, 0 },
  { "SataD0Bit14", true, 0, 14, 0x150, 24 }, { "SataD0Bit21", true, 0, 21, 0x0A0, 8 },
  { "SataD1Bit0", true, 1, 0, 0x0A0, 16 },  { "SataD1Bit7", true, 1, 7, 0x0A0, 24 },
  { "SataD1Bit14", true, 1, 14, 0x098, 0 }, { "SataD1Bit21", true, 1, 21, 0x098, 8 },
  { "SataD2Bit0", true, 2, 0, 0x098, 16 },
  { "PcieRBit0", false, 0, 0, 0x164, 16 },  { "PcieRBit7", false, 0, 7, 0x0A0, 8 },
  { "PcieRBit14", false, 0, 14, 0x0A0, 16 }, { "PcieRBit21", false, 0, 21, 0x0A0, 24 },
  { "PcieSBit0", false, 1, 0, 0x094, 8 },   { "PcieSBit7", false, 1, 7, 0x094, 16 },
  { "PcieSBit14", false, 1, 14, 0x098, 8 },
};

class LaneOverrideTest : public ::testing::TestWithParam<OVERRIDE_CASE> {};

TEST_P (LaneOverrideTest, PutsThePolicyFieldIntoTheLaneRegister)
{
  const OVERRIDE_CASE    &C = GetParam ();
  PchTestBoard           Board (PchTest::kHGen2DeviceId, 0x00);
  QzHost::PolicyBuilder  Policy;
  // The sizes leave room for all ports after the 28-byte header: 8 SATA ports of 12 bytes end at
  // 124, and 24 root ports of 8 bytes end at 220.
  Policy.AddBlock (gSataLanePreMemConfigGuid, 128);
  Policy.AddBlock (gPcieLanePreMemConfigGuid, 224);
  // SATA port 1 on lane 23 (PHY 0xA8, block 0x200); root port 3 on lane 9 (PHY 0xE9, block 0x600).
  uint8_t   Pid  = C.Sata ? 0xA8 : 0xE9;
  uint16_t  Base = C.Sata ? 0x200 : 0x600;
  if (C.Sata) {
    // Owner 2 gives the lane to SATA. Without it the SATA override would be skipped, as the
    // ownership test below shows; the PCIe cases need no such step.
    Board.SetLaneOwner (23, 2);
  }
  // For Enable 7 this gives 0x80002B80. The mixed pattern 101011b shows a shift that is off by
  // one, and bit 31 must have no effect.
  uint32_t  Dword = (1u << C.Enable) | (0x2Bu << (C.Enable + 1)) | 0x80000000u;   // 101011b; bit 31 no enable
  if (C.Sata) {
    Policy.Set<uint32_t> (gSataLanePreMemConfigGuid, 28 + 12 * 1 + 4 * C.Dword, Dword);
  } else {
    Policy.Set<uint32_t> (gPcieLanePreMemConfigGuid, 28 + 8 * 3 + 4 * C.Dword, Dword);
  }
  // Starting from all ones shows both that zeros of the field arrive and that the bits around it
  // are kept.
  Board.Sideband.Set (Pid, (uint16_t)(Base + C.Register), 0xFFFFFFFF);
  Board.Sideband.ClearLog ();

  ProgramHsioLaneOverrides ((CONFIG_BLOCK_TABLE *)Policy.Build ());
  // For Shift 8 the field is first cleared to 0xFFFFC0FF and then filled with 0x2B00, giving
  // 0xFFFFEBFF.
  uint32_t  Expected = (0xFFFFFFFFu & ~(0x3Fu << C.Shift)) | (0x2Bu << C.Shift);
  EXPECT_EQ (Board.Sideband.Get (Pid, (uint16_t)(Base + C.Register)), Expected);
  std::set<std::pair<uint8_t, uint16_t>>  Written;
  for (const auto &W : Board.Sideband.Writes ()) {
    // Accesses on port 0xC7 are not lane writes and are left out of the comparison.
    if (W.Pid != 0xC7) {
      Written.insert ({ W.Pid, W.Offset });
    }
  }
  std::set<std::pair<uint8_t, uint16_t>>  Want = { { Pid, (uint16_t)(Base + C.Register) } };
  // This one SATA field needs a second write: bit 16 at offset 0x168 of the same lane block. In
  // the other cases the lane register must be the only one written.
  if (C.Sata && (C.Enable == 14) && (C.Dword == 0)) {
    Want.insert ({ Pid, (uint16_t)(Base + 0x168) });
    EXPECT_EQ (Board.Sideband.Get (Pid, (uint16_t)(Base + 0x168)), 0x10000u);
  }
  EXPECT_EQ (Written, Want);
  // Each lane write is read back before anything else reaches a PHY port.
  const auto  &Log = Board.Sideband.Log ();
  for (size_t Index = 0; Index < Log.size (); Index++) {
    if (!Log[Index].Write || (Log[Index].Pid != Pid)) {
      continue;
    }
    size_t  Next = Index + 1;
    // Entries for port 0xC7 may come between a lane write and its read-back, so they are stepped
    // over.
    while ((Next < Log.size ()) && (Log[Next].Pid == 0xC7)) {
      Next++;
    }
    // Fatal on purpose: a write with nothing after it has no read-back, and the checks below would
    // index past the log.
    ASSERT_LT (Next, Log.size ());
    EXPECT_FALSE (Log[Next].Write);
    EXPECT_EQ (Log[Next].Pid, Pid);
    EXPECT_EQ (Log[Next].Offset, Log[Index].Offset);
  }
}

INSTANTIATE_TEST_SUITE_P (Fields, LaneOverrideTest, ::testing::ValuesIn (kOverrides),
                          [] (const ::testing::TestParamInfo<OVERRIDE_CASE> &Info) { return std::string (Info.param.Label); });

TEST (LaneOverrideTest, LanesOwnedByTheOtherFunctionAreLeftAlone)
{
  PchTestBoard           Board (PchTest::kHGen2DeviceId, 0x00);
  QzHost::PolicyBuilder  Policy;
  Policy.AddBlock (gSataLanePreMemConfigGuid, 128);
  Policy.AddBlock (gPcieLanePreMemConfigGuid, 224);
  for (uint32_t Port = 0; Port < 8; Port++) {
    // Every SATA field is enabled, so a single missed ownership check would show up as a write.
    Policy.Set<uint32_t> (gSataLanePreMemConfigGuid, 28 + 12 * Port, 0xFFFFFFFF);
  }
  for (uint32_t Port = 0; Port < 24; Port++) {
    // Only the first field is enabled, with value 0, so each root port that is served writes one
    // register and the count below is simply the number of ports.
    Policy.Set<uint32_t> (gPcieLanePreMemConfigGuid, 28 + 8 * Port, 0x00000001);
  }
  // No lane is SATA: no SATA override; lane 6 (root port 0) is SATA: no PCIe override there.
  Board.SetLaneOwner (6, 2);
  Board.Sideband.ClearLog ();

  ProgramHsioLaneOverrides ((CONFIG_BLOCK_TABLE *)Policy.Build ());
  std::set<std::pair<uint8_t, uint16_t>>  Written;
  for (const auto &W : Board.Sideband.Writes ()) {
    if (W.Pid != 0xC7) {
      Written.insert ({ W.Pid, W.Offset });
    }
  }
  // Root ports 1-23 on their PCIe lanes: 0x164 of each (ports 20-23 on lanes 30-33).
  EXPECT_EQ (Written.size (), 23u);
  // Lane blocks are 0x200 apart: 0x0164 would be root port 0 on lane 6, and 0x0364 is root port 1
  // on the next lane.
  EXPECT_EQ (Written.count ({ 0xE9, 0x0164 }), 0u);
  EXPECT_EQ (Written.count ({ 0xE9, 0x0364 }), 1u);
  // Block 0x600 is the fourth lane on this port, which by the same spacing is root port 23 on lane
  // 33.
  EXPECT_EQ (Written.count ({ 0xB0, 0x0764 }), 1u);
}

struct RELINK_CASE { const char *Label; uint64_t Port0RelinkNs; uint64_t MinNs, MaxNs; bool Port0Up; };
const RELINK_CASE  kRelinks[] = {
  // A port that trains again in 3 ms is waited for.
  { "Relinks", 3000000, 3000000, 6500000, true },
  // One that never trains again costs the bound: 100 polls of 1 ms.
  { "NeverRelinks", 3600000000000ull, 100000000, 110000000, false },
};

class RelinkWaitTest : public ::testing::TestWithParam<RELINK_CASE> {};

TEST_P (RelinkWaitTest, WaitsForTheLinksThatWereUp)
{
  const RELINK_CASE         &C    = GetParam ();
  QzHost::BoardDescription  Board = Describe (PchTest::kHGen2DeviceId, 0x00);
  Board.Pch.RootPorts.resize (24);
  Board.Pch.RootPorts[0].Device   = true;
  // The time the simulated link takes to train again. In the second case it is an hour, far past
  // the bound of 100 ms.
  Board.Pch.RootPorts[0].RelinkNs = C.Port0RelinkNs;
  Board.Pch.RootPorts[1].Device   = true;
  Board.Pch.RootPorts[1].RelinkNs = 1000000;
  Board.Pch.RootPorts[3].FusedOff = true;       // not there: neither remembered nor touched
  PchTestBoard           Test (Board);
  QzHost::PolicyBuilder  Policy;
  Policy.AddBlock (gPcieLanePreMemConfigGuid, 224);
  // Ports 0 and 1 use different policy dwords, so an override in either one must lead to the wait.
  // Port 2 has an override but no device, and so no link to wait for.
  Policy.Set<uint32_t> (gPcieLanePreMemConfigGuid, 28 + 8 * 0, 1u << 7);          // R bit 7
  Policy.Set<uint32_t> (gPcieLanePreMemConfigGuid, 28 + 8 * 1 + 4, 1u << 0);      // S bit 0
  Policy.Set<uint32_t> (gPcieLanePreMemConfigGuid, 28 + 8 * 2, 1u << 7);          // no device
  Policy.Set<uint32_t> (gPcieLanePreMemConfigGuid, 28 + 8 * 3, 1u << 7);
  // The fused-off port has an override too; its log shows whether the function touched it in spite
  // of that.
  Test.Pch.RootPort (3)->Config.EnableWriteLog (true);
  for (uint32_t Port : { 0u, 1u }) {
    // Bit 13 of the link status at 0x52 says that the link is active. Both links must be up
    // beforehand, because only links that were up are waited for.
    ASSERT_NE (Test.Pch.RootPort (Port)->Config.Get (0x52, 2) & 0x2000, 0u);
  }

  uint64_t  Start = Test.M.NowNs ();
  ProgramHsioLaneOverrides ((CONFIG_BLOCK_TABLE *)Policy.Build ());
  uint64_t  Elapsed = Test.M.NowNs () - Start;
  // The lower limit is port 0's training time or the full bound. The upper limits leave room for
  // other steps but not for a second full wait.
  EXPECT_GE (Elapsed, C.MinNs);
  EXPECT_LE (Elapsed, C.MaxNs);
  EXPECT_EQ ((Test.Pch.RootPort (0)->Config.Get (0x52, 2) & 0x2000) != 0, C.Port0Up);
  // Port 1 needs only 1 ms and must be up again in both cases, even when port 0 uses up the whole
  // bound.
  EXPECT_NE (Test.Pch.RootPort (1)->Config.Get (0x52, 2) & 0x2000, 0u);
  for (uint32_t Port : { 0u, 1u, 2u, 3u }) {
    EXPECT_EQ (Test.Pch.RootPort (Port)->Config.Get (0x50, 2) & 0x10, 0u) << "link disable cleared again";
  }
  EXPECT_TRUE (Test.Pch.RootPort (3)->Config.WriteLog ().empty ());
}

INSTANTIATE_TEST_SUITE_P (Cases, RelinkWaitTest, ::testing::ValuesIn (kRelinks),
                          [] (const ::testing::TestParamInfo<RELINK_CASE> &Info) { return std::string (Info.param.Label); });

}  // namespace
