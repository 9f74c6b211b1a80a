/** @file  Root-port and lane mapping, the PSF root-port and device functions, and GPIO pads. **/
#include "PchTestBoard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "PchLib.h"
#include "PchChosenTables.h"

namespace {

using PchTest::PchTestBoard;
using PchTest::kHGen1DeviceId;
using PchTest::kHGen2DeviceId;
using PchTest::kLpDeviceId;

//
// Lanes of root ports and SATA ports
//
struct ROOT_PORT_LANE_CASE {
  const char  *Label;
  uint16_t    DeviceId;
  uint8_t     Port;
  int         NonPcieLane;   // a lane whose owner is set to SATA first, or -1
  // EFI_INVALID_PARAMETER stands for a port the SKU does not have, EFI_UNSUPPORTED for an existing
  // port whose lane belongs to something other than PCIe.
  EFI_STATUS  Expected;
  // Compared on success alone; failing rows carry 0 as filler.
  uint8_t     Lane;
};

// On LP the lane is port + 4, so port 11 gives 15. On H it is port + 6 for ports 0 to 7 and port +
// 10 from port 8 on, so port 7 gives 13 but port 8 gives 18. HPort8OtherSata shows that a
// neighbouring lane's owner does not matter.
const ROOT_PORT_LANE_CASE  kRootPortLanes[] = {
  { "LpPort0",         kLpDeviceId,    0,  -1, EFI_SUCCESS, 4 },
  { "LpPort11",        kLpDeviceId,    11, -1, EFI_SUCCESS, 15 },
  { "LpPort12Absent",  kLpDeviceId,    12, -1, EFI_INVALID_PARAMETER, 0 },
  { "HPort0",          kHGen1DeviceId, 0,  -1, EFI_SUCCESS, 6 },
  { "HPort7",          kHGen1DeviceId, 7,  -1, EFI_SUCCESS, 13 },
  { "HPort8",          kHGen1DeviceId, 8,  -1, EFI_SUCCESS, 18 },
  { "HPort8SataOwned", kHGen1DeviceId, 8,  18, EFI_UNSUPPORTED, 0 },
  { "HPort8OtherSata", kHGen1DeviceId, 8,  19, EFI_SUCCESS, 18 },
  { "HPort19",         kHGen1DeviceId, 19, -1, EFI_SUCCESS, 29 },
  { "HGen1Port20",     kHGen1DeviceId, 20, -1, EFI_INVALID_PARAMETER, 0 },
  { "HGen2Port20",     kHGen2DeviceId, 20, -1, EFI_SUCCESS, 30 },
  { "HGen2Port23",     kHGen2DeviceId, 23, -1, EFI_SUCCESS, 33 },
};

class RootPortLaneTest : public ::testing::TestWithParam<ROOT_PORT_LANE_CASE> {};

TEST_P (RootPortLaneTest, MapsThePortToItsPcieLane)
{
  const ROOT_PORT_LANE_CASE  &Case = GetParam ();
  PchTestBoard               Board (Case.DeviceId);
  // Ownership is set before the lookup because the result depends on it. Rows with -1 keep the
  // board's initial owners, under which the ports count as PCIe.
  if (Case.NonPcieLane >= 0) {
    Board.SetLaneOwner ((uint8_t)Case.NonPcieLane, 2);
  }
  // No row expects lane 0xEE, so finding it afterwards proves that a failing call left the output
  // alone.
  UINT8                      Lane = 0xEE;

  EXPECT_EQ (GetPcieRootPortLane (Case.Port, &Lane), Case.Expected);
  EXPECT_EQ (Lane, (Case.Expected == EFI_SUCCESS) ? Case.Lane : 0xEE);
}

INSTANTIATE_TEST_SUITE_P (Ports, RootPortLaneTest, ::testing::ValuesIn (kRootPortLanes),
                          [] (const ::testing::TestParamInfo<ROOT_PORT_LANE_CASE> &Info) { return std::string (Info.param.Label); });

struct SATA_LANE_CASE {
  const char  *Label;
  uint16_t    DeviceId;
  uint8_t     Port;
  // The list states which lanes the board hands to SATA, not which lanes the port may use.
  // HPort7NotSata gives away lane 28, which is not port 7's lane, and still expects a failure.
  uint8_t     SataLanes[2];   // lanes given owner code 2 (0 = none)
  EFI_STATUS  Expected;
  uint8_t     Lane;
};

// Some ports can come out on two lanes: LP port 1 on 11 or 14, H port 0 on 18 or 22.
// LpPort1FirstLane has both owned by SATA and expects 11, which fixes the search order; the
// SecondLane rows show the fallback.
const SATA_LANE_CASE  kSataLanes[] = {
  { "LpPort0",           kLpDeviceId,    0, { 10, 0 },  EFI_SUCCESS, 10 },
  { "LpPort0NotSata",    kLpDeviceId,    0, { 0, 0 },   EFI_UNSUPPORTED, 0 },
  { "LpPort1FirstLane",  kLpDeviceId,    1, { 11, 14 }, EFI_SUCCESS, 11 },
  { "LpPort1SecondLane", kLpDeviceId,    1, { 14, 0 },  EFI_SUCCESS, 14 },
  { "LpPort2",           kLpDeviceId,    2, { 15, 0 },  EFI_SUCCESS, 15 },
  { "LpPort3Absent",     kLpDeviceId,    3, { 0, 0 },   EFI_INVALID_PARAMETER, 0 },
  { "HPort0FirstLane",   kHGen1DeviceId, 0, { 18, 0 },  EFI_SUCCESS, 18 },
  { "HPort0SecondLane",  kHGen1DeviceId, 0, { 22, 0 },  EFI_SUCCESS, 22 },
  { "HPort1SecondLane",  kHGen1DeviceId, 1, { 23, 0 },  EFI_SUCCESS, 23 },
  { "HPort2",            kHGen1DeviceId, 2, { 24, 0 },  EFI_SUCCESS, 24 },
  { "HPort7",            kHGen1DeviceId, 7, { 29, 0 },  EFI_SUCCESS, 29 },
  { "HPort7NotSata",     kHGen1DeviceId, 7, { 28, 0 },  EFI_UNSUPPORTED, 0 },
  { "HPort8Absent",      kHGen1DeviceId, 8, { 0, 0 },   EFI_INVALID_PARAMETER, 0 },
};

class SataPortLaneTest : public ::testing::TestWithParam<SATA_LANE_CASE> {};

TEST_P (SataPortLaneTest, TakesTheFirstSataOwnedLane)
{
  const SATA_LANE_CASE  &Case = GetParam ();
  PchTestBoard          Board (Case.DeviceId);
  for (uint8_t Lane : Case.SataLanes) {
    // Zero marks an empty slot, so it must be skipped or lane 0 would be handed to SATA.
    if (Lane != 0) {
      Board.SetLaneOwner (Lane, 2);
    }
  }
  UINT8                 Lane = 0xEE;

  // An existing port with no SATA-owned lane gives EFI_UNSUPPORTED, whereas a port number past the
  // SKU's last gives EFI_INVALID_PARAMETER.
  EXPECT_EQ (GetSataPortLane (Case.Port, &Lane), Case.Expected);
  EXPECT_EQ (Lane, (Case.Expected == EFI_SUCCESS) ? Case.Lane : 0xEE);
}

INSTANTIATE_TEST_SUITE_P (Ports, SataPortLaneTest, ::testing::ValuesIn (kSataLanes),
                          [] (const ::testing::TestParamInfo<SATA_LANE_CASE> &Info) { return std::string (Info.param.Label); });

struct LANE_PHY_CASE {
  const char  *Label;
  uint16_t    DeviceId;
  uint8_t     Lane;
  EFI_STATUS  Expected;
  uint8_t     PhyPort;
  uint16_t    RegisterBase;
};

// Lanes are grouped under a PHY port and each takes 0x200 bytes of registers, counted from the
// group's first lane. LP lane 5 is therefore at 5 * 0x200 = 0xA00, and lane 15, in the group that
// starts at lane 10, has the same base under another port. The rows around 15, 29 and 33 mark the
// end of each SKU's lane range.
const LANE_PHY_CASE  kLanePhys[] = {
  { "LpLane0",       kLpDeviceId,    0,  EFI_SUCCESS, 0xEA, 0x000 },
  { "LpLane5",       kLpDeviceId,    5,  EFI_SUCCESS, 0xEA, 0xA00 },
  { "LpLane7",       kLpDeviceId,    7,  EFI_SUCCESS, 0xE9, 0x200 },
  { "LpLane10",      kLpDeviceId,    10, EFI_SUCCESS, 0xA9, 0x000 },
  { "LpLane15",      kLpDeviceId,    15, EFI_SUCCESS, 0xA9, 0xA00 },
  { "LpLane16",      kLpDeviceId,    16, EFI_INVALID_PARAMETER, 0, 0 },
  { "HLane13",       kHGen1DeviceId, 13, EFI_SUCCESS, 0xE9, 0xE00 },
  { "HLane14",       kHGen1DeviceId, 14, EFI_SUCCESS, 0xA9, 0x000 },
  { "HLane29",       kHGen1DeviceId, 29, EFI_SUCCESS, 0xA8, 0xE00 },
  { "HGen1Lane30",   kHGen1DeviceId, 30, EFI_INVALID_PARAMETER, 0, 0 },
  { "HGen2Lane31",   kHGen2DeviceId, 31, EFI_SUCCESS, 0xB0, 0x200 },
  { "HGen2Lane34",   kHGen2DeviceId, 34, EFI_INVALID_PARAMETER, 0, 0 },
};

class LanePhyPortTest : public ::testing::TestWithParam<LANE_PHY_CASE> {};

TEST_P (LanePhyPortTest, GivesThePhyPortAndRegisterBlock)
{
  const LANE_PHY_CASE  &Case = GetParam ();
  PchTestBoard         Board (Case.DeviceId);
  // Starts at zero because the failing rows expect zero in both fields.
  HSIO_LANE_INFO       Info = { 0, 0 };

  EXPECT_EQ (GetLanePhyPort (Case.Lane, &Info), Case.Expected);
  EXPECT_EQ (Info.PhyPort, Case.PhyPort);
  EXPECT_EQ (Info.RegisterBase, Case.RegisterBase);
}

INSTANTIATE_TEST_SUITE_P (Lanes, LanePhyPortTest, ::testing::ValuesIn (kLanePhys),
                          [] (const ::testing::TestParamInfo<LANE_PHY_CASE> &Info) { return std::string (Info.param.Label); });

TEST (LaneOwnerTest, ReadsTheLanesNibbleAndTreatsLanes30To33AsPcie)
{
  PchTestBoard  Board (kHGen2DeviceId);
  // Eight lanes share a register, four bits each, so lane 13 is nibble 13 - 8 = 5, bits 23:20.
  Board.Sideband.Set (0xCF, 0x254, 0x0020F000);   // lanes 8-15: lane 11 = 0xF, lane 13 = 2
  // Filled with ones so that the expected owner 0 for lane 30 cannot have come from this register:
  // the answer for that lane has to be fixed by its number.
  Board.Sideband.Set (0xCF, 0x25C, 0xFF000000);   // lanes 30 and 31 would read 0xF
  UINT8         PhyPort = 0;
  UINT8         Owner   = 0xEE;

  ASSERT_EQ (GetLaneOwner (13, &PhyPort, &Owner), EFI_SUCCESS);
  EXPECT_EQ (Owner, 2);
  EXPECT_EQ (PhyPort, 0xE9);
  ASSERT_EQ (GetLaneOwner (11, &PhyPort, &Owner), EFI_SUCCESS);
  EXPECT_EQ (Owner, 0xF);
  ASSERT_EQ (GetLaneOwner (30, &PhyPort, &Owner), EFI_SUCCESS);
  EXPECT_EQ (Owner, 0);
  EXPECT_EQ (PhyPort, 0xB0);
  // Lane 34 is the first one past the generation 2 range.
  EXPECT_EQ (GetLaneOwner (34, &PhyPort, &Owner), EFI_INVALID_PARAMETER);
}

//
// Root ports
//
TEST (RootPortDevFnTest, TakesTheFunctionFromTheControllerAndTheDeviceFromTheTable)
{
  PchTestBoard  Board (kHGen2DeviceId);
  // Each port has one nibble, lowest port first. Port 5 is the second port of controller 1, so its
  // function is nibble 1 of 0x3012, which is 1 and happens to differ from neither the port's
  // position nor its low bits.
  Board.Sideband.Set (0xE1, 0x0000, 0x00003012);  // controller 1: ports 4-7 on functions 2, 1, 0, 3
  // Port 23 is the fourth port of controller 5 and takes nibble 3, function 7.
  Board.Sideband.Set (0xC9, 0x0000, 0x00007654);  // controller 5: ports 20-23
  UINT8         Device   = 0;
  UINT8         Function = 0;

  ASSERT_EQ (GetPcieRootPortDevFn (5, &Device, &Function), EFI_SUCCESS);
  EXPECT_EQ (Device, 28);
  EXPECT_EQ (Function, 1);
  ASSERT_EQ (GetPcieRootPortDevFn (23, &Device, &Function), EFI_SUCCESS);
  EXPECT_EQ (Device, 27);
  EXPECT_EQ (Function, 7);
  // Config space gives a device 0x8000 bytes and a function 0x1000, so device 27 function 7 lies
  // at 0xF0000000 + 0xD8000 + 0x7000 = 0xF00DF000.
  EXPECT_EQ (GetPcieRootPortConfigAddress (23), 0xF0000000u + 27 * 0x8000 + 7 * 0x1000);
  EXPECT_EQ (GetPcieRootPortDevFn (24, &Device, &Function), EFI_INVALID_PARAMETER);
  // Stops the test here on null, because the next two lines dereference the result.
  ASSERT_NE (GetPcieControllerInfo (5), nullptr);
  EXPECT_EQ (GetPcieControllerInfo (5)->Pid, 0xC9);
  EXPECT_EQ (GetPcieControllerInfo (5)->FirstPort, 20);
  EXPECT_EQ (GetPcieControllerInfo (6), nullptr);
  // A port without a device and function has no address, and 0 reports that; callers must check
  // for it before they access the register.
  EXPECT_EQ (GetPcieRootPortConfigAddress (24), 0u);
}

TEST (RootPortLaneConfigTest, ReadsBits15To14OfTheFirstPortOverSideband)
{
  PchTestBoard  Board (kLpDeviceId);
  // Controller 2 starts at root port 8, which is device 29 function 0. The value 0xC000 has bits
  // 15:14 set to 3, the one-x4 setting expected below.
  Board.M.AddPciFunction (0, 29, 0, 0x8086, 0x9D18, 0x060400).Config.Define (0xFC, 4, 0x0000C000);   // root port 8

  EXPECT_EQ (GetPcieControllerLaneConfig (2), PCIE_LANES_ONE_X4);
  // Exactly one message shows that the value came over sideband in a single read. The count is
  // taken before the later calls, which could add messages of their own.
  ASSERT_EQ (Board.SbiMessages ().size (), 1u);
  EXPECT_EQ (Board.SbiMessages ()[0].PortId, 0xE2);
  EXPECT_EQ (Board.SbiMessages ()[0].Opcode, PCH_SBI_PCI_CFG_READ);
  EXPECT_EQ (Board.SbiMessages ()[0].Offset, 0xFCu);
  // Device and function are packed as in a PCI devfn byte: 29 * 8 + 0 = 232.
  EXPECT_EQ (Board.SbiMessages ()[0].Fid, (29 << 3) | 0);
  EXPECT_EQ (GetPcieControllerLaneConfig (3), PCIE_LANES_FOUR_X1) << "LP has three controllers";
  // From here on the sideband answers with a failure status. The same controller that just read as
  // one x4 must now fall back to four x1, the setting that keeps all its ports.
  Board.SetSbiResponse (1);
  EXPECT_EQ (GetPcieControllerLaneConfig (2), PCIE_LANES_FOUR_X1) << "an unreadable register disables nothing";
}

//
// PSF
//
TEST (PsfRootPortTest, DisableUsesTheSeriesBaseMinus0x100PerPort)
{
  // The register falls by 0x100 for each port and ends at 0x203C for the last port of each SKU. On
  // LP, port 11 is 0x2B3C - 0xB00 = 0x203C; on H generation 2, port 1 at 0x363C puts port 0 at
  // 0x373C.
  struct { uint16_t DeviceId; uint8_t Port; uint16_t Register; } Cases[] = {
    { kLpDeviceId, 0, 0x2B3C }, { kLpDeviceId, 11, 0x203C }, { kHGen1DeviceId, 0, 0x333C },
    { kHGen1DeviceId, 19, 0x203C }, { kHGen2DeviceId, 1, 0x363C }, { kHGen2DeviceId, 23, 0x203C },
  };
  for (const auto &Case : Cases) {
    PchTestBoard  Board (Case.DeviceId);
    // Bits 0 and 4 are preset so that the result 0x111 proves a read-modify-write that adds bit 8
    // and keeps the rest.
    Board.Sideband.Set (0xBA, Case.Register, 0x00000011);
    ASSERT_EQ (PsfDisableRootPort (Case.Port), EFI_SUCCESS);
    EXPECT_EQ (Board.Sideband.Get (0xBA, Case.Register), 0x00000111u) << std::hex << Case.Register;
  }
  PchTestBoard  Board (kLpDeviceId);
  EXPECT_EQ (PsfDisableRootPort (12), EFI_INVALID_PARAMETER);
  // The port number has to be rejected before anything is written, as a register computed for port
  // 12 would lie below the root-port range.
  EXPECT_TRUE (Board.Sideband.Writes ().empty ());
}

TEST (PsfRootPortTest, FunctionNumbersGiveDevice28_29_27AndPortAnd7)
{
  PchTestBoard  Board (kHGen2DeviceId);

  ASSERT_EQ (PsfSetRootPortFunctionNumbers (), EFI_SUCCESS);
  auto  Writes = Board.Sideband.WritesTo (0xBA);
  // The loop indexes the writes by port, so a wrong count must end the test first.
  ASSERT_EQ (Writes.size (), 24u);
  for (uint32_t Port = 0; Port < 24; Port++) {
    // Eight ports share a device, one per function: ports 0 to 7 on device 28, 8 to 15 on 29 and
    // 16 to 23 on 27.
    uint32_t  Device = (Port < 8) ? 28 : ((Port < 16) ? 29 : 27);
    EXPECT_EQ (Writes[Port].Offset, 0x4274 + 4 * Port);
    // The device starts at bit 4 and the function at bit 1. Port 9 is device 29 function 1, giving
    // 0x1D0 + 0x2 = 0x1D2.
    EXPECT_EQ (Writes[Port].Value, (Device << 4) | ((Port & 7) << 1)) << "port " << Port;
  }
}

TEST (PsfGrantCountTest, WritesTheCountsOfTheLaneConfigurationIntoBits4To0)
{
  PchTestBoard  Board (kLpDeviceId);

  ASSERT_EQ (PsfSetRootPortGrantCounts (1, PCIE_LANES_X2_X1_X1), EFI_SUCCESS);
  auto  Writes = Board.Sideband.WritesTo (0xBA);
  // Four ports with three registers each.
  ASSERT_EQ (Writes.size (), 12u);
  // One count per port of the controller; dividing the write index by three picks the port, so
  // writes 3 to 5 must carry 4.
  const uint32_t  Expected[4] = { 2, 4, 1, 1 };
  for (uint32_t Index = 0; Index < 12; Index++) {
    EXPECT_EQ (Writes[Index].Value & 0x1F, Expected[Index / 3]) << "write " << Index;
    bool  InBankA = (Writes[Index].Offset >= 0x41CC) && (Writes[Index].Offset < 0x45D0);
    EXPECT_EQ (InBankA, (Index % 3) != 2) << "two bank-A writes, then one bank-B write per port";
  }
  // Lane configurations run from 0 to 3, so 4 is the first invalid one.
  EXPECT_EQ (PsfSetRootPortGrantCounts (1, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ (PsfSetRootPortGrantCounts (3, PCIE_LANES_FOUR_X1), EFI_INVALID_PARAMETER) << "LP has three controllers";
}

TEST (PsfDeviceTest, DisablesBit8AtOffsetPlus0x1CAndRefusesMissingDevices)
{
  PchTestBoard  Lp (kLpDeviceId);
  ASSERT_EQ (PsfDisableDevice (4), EFI_SUCCESS);
  EXPECT_EQ (Lp.Sideband.Get (0xBC, 0x091C), 0x100u);
  EXPECT_EQ (PsfDisableHeciFunction (2), EFI_SUCCESS);
  EXPECT_EQ (Lp.Sideband.Get (0xBA, 0x081C), 0x100u);
  // Enabling undoes the disable by clearing bit 8 again, which brings the register back to 0.
  EXPECT_EQ (PsfEnableHeciFunction (2), EFI_SUCCESS);
  EXPECT_EQ (Lp.Sideband.Get (0xBA, 0x081C), 0u);
  // HECI functions are numbered from 1 to 3, unlike the device indices, which start at 0.
  EXPECT_EQ (PsfDisableHeciFunction (0), EFI_INVALID_PARAMETER);
  EXPECT_EQ (PsfDisableHeciFunction (4), EFI_INVALID_PARAMETER);
  EXPECT_EQ (PsfDisableDevice (11), EFI_INVALID_PARAMETER);

  // Once this second board exists the library calls act on it, so the LP expectations have to be
  // finished before it is constructed.
  PchTestBoard  H (kHGen1DeviceId);
  EXPECT_EQ (PsfDisableDevice (4), EFI_UNSUPPORTED) << "H has no device 4";
  EXPECT_EQ (PsfDisableDevice (5), EFI_UNSUPPORTED) << "H has no device 5";
  EXPECT_EQ (PsfDisableSecondaryDevice (0), EFI_UNSUPPORTED);
  // Checked before the successful calls below, while all calls on this board so far were refusals.
  EXPECT_TRUE (H.Sideband.Writes ().empty ());
  ASSERT_EQ (PsfDisableDevice (0), EFI_SUCCESS);
  EXPECT_EQ (H.Sideband.Get (0xBC, 0x111C), 0x100u);
  ASSERT_EQ (PsfDisableBaDevice (), EFI_SUCCESS);
  EXPECT_EQ (H.Sideband.Get (0xBA, 0x0C1C), 0x100u);
}

struct PSF_DEVICE_CASE { const char *Label; uint16_t DeviceId; uint8_t Index; EFI_STATUS Expected; uint16_t Register; };

// Indices 0 to 10 are valid numbers on both series, but H has no device behind 4 and 5, hence
// EFI_UNSUPPORTED there and EFI_INVALID_PARAMETER for 11. An unknown PCH reports EFI_UNSUPPORTED
// even for index 0. Apart from the refused rows, each register is the device's block offset plus
// 0x1C.
const PSF_DEVICE_CASE  kPsfDevices[] = {
  { "Lp0", kLpDeviceId, 0, EFI_SUCCESS, 0x131C },  { "Lp1", kLpDeviceId, 1, EFI_SUCCESS, 0x121C },
  { "Lp2", kLpDeviceId, 2, EFI_SUCCESS, 0x111C },  { "Lp3", kLpDeviceId, 3, EFI_SUCCESS, 0x101C },
  { "Lp4", kLpDeviceId, 4, EFI_SUCCESS, 0x091C },  { "Lp5", kLpDeviceId, 5, EFI_SUCCESS, 0x0E1C },
  { "Lp6", kLpDeviceId, 6, EFI_SUCCESS, 0x0B1C },  { "Lp7", kLpDeviceId, 7, EFI_SUCCESS, 0x0A1C },
  { "Lp8", kLpDeviceId, 8, EFI_SUCCESS, 0x0D1C },  { "Lp9", kLpDeviceId, 9, EFI_SUCCESS, 0x0C1C },
  { "Lp10", kLpDeviceId, 10, EFI_SUCCESS, 0x0F1C }, { "Lp11", kLpDeviceId, 11, EFI_INVALID_PARAMETER, 0 },
  { "H0", kHGen1DeviceId, 0, EFI_SUCCESS, 0x111C }, { "H1", kHGen1DeviceId, 1, EFI_SUCCESS, 0x101C },
  { "H2", kHGen1DeviceId, 2, EFI_SUCCESS, 0x0F1C }, { "H3", kHGen1DeviceId, 3, EFI_SUCCESS, 0x0E1C },
  { "H4", kHGen1DeviceId, 4, EFI_UNSUPPORTED, 0 },  { "H5", kHGen1DeviceId, 5, EFI_UNSUPPORTED, 0 },
  { "H6", kHGen1DeviceId, 6, EFI_SUCCESS, 0x0A1C }, { "H7", kHGen1DeviceId, 7, EFI_SUCCESS, 0x091C },
  { "H8", kHGen2DeviceId, 8, EFI_SUCCESS, 0x0C1C }, { "H9", kHGen2DeviceId, 9, EFI_SUCCESS, 0x0B1C },
  { "H10", kHGen2DeviceId, 10, EFI_SUCCESS, 0x0D1C }, { "Unknown0", 0x1234, 0, EFI_UNSUPPORTED, 0 },
};

class PsfDeviceTableTest : public ::testing::TestWithParam<PSF_DEVICE_CASE> {};

TEST_P (PsfDeviceTableTest, SetsBit8OfTheSeriesRegisterOnly)
{
  const PSF_DEVICE_CASE  &Case = GetParam ();
  PchTestBoard           Board (Case.DeviceId);
  if (Case.Register != 0) {
    // Bits outside bit 8 are preset, so 0x00010021 must become 0x00010121 and a plain overwrite
    // would show.
    Board.Sideband.Set (0xBC, Case.Register, 0x00010021);
  }
  // Starts the log afresh so that the counts below cover the call under test alone.
  Board.Sideband.ClearLog ();

  EXPECT_EQ (PsfDisableDevice (Case.Index), Case.Expected);
  auto  Writes = Board.Sideband.WritesTo (0xBC);
  if (Case.Expected != EFI_SUCCESS) {
    // A refusal must leave all sideband ports untouched, not just 0xBC, and there is no write to
    // inspect afterwards, hence the early return.
    EXPECT_TRUE (Board.Sideband.Writes ().empty ());
    return;
  }
  ASSERT_EQ (Writes.size (), 1u);
  EXPECT_EQ (Writes[0].Offset, Case.Register);
  EXPECT_EQ (Board.Sideband.Get (0xBC, Case.Register), 0x00010121u);
}

INSTANTIATE_TEST_SUITE_P (Indices, PsfDeviceTableTest, ::testing::ValuesIn (kPsfDevices),
                          [] (const ::testing::TestParamInfo<PSF_DEVICE_CASE> &Info) { return std::string (Info.param.Label); });

struct PSF_HECI_CASE { const char *Label; uint16_t DeviceId; uint8_t Index; uint16_t Register; };

// The offsets are not evenly spaced, so they cannot be computed from the index: LP goes from
// 0x0A1C to 0x081C and then 0x071C.
const PSF_HECI_CASE  kPsfHeci[] = {
  { "Lp1", kLpDeviceId, 1, 0x0A1C },    { "Lp2", kLpDeviceId, 2, 0x081C },    { "Lp3", kLpDeviceId, 3, 0x071C },
  { "H1", kHGen1DeviceId, 1, 0x061C }, { "H2", kHGen1DeviceId, 2, 0x041C }, { "H3", kHGen2DeviceId, 3, 0x031C },
};

class PsfHeciTest : public ::testing::TestWithParam<PSF_HECI_CASE> {};

TEST_P (PsfHeciTest, DisableSetsAndEnableClearsBit8)
{
  const PSF_HECI_CASE  &Case = GetParam ();
  PchTestBoard         Board (Case.DeviceId);
  // Bits at both ends of the register are set so that the disable and enable pair must carry them
  // through: 0x80000003 becomes 0x80000103 and then returns to its first value.
  Board.Sideband.Set (0xBA, Case.Register, 0x80000003);

  ASSERT_EQ (PsfDisableHeciFunction (Case.Index), EFI_SUCCESS);
  EXPECT_EQ (Board.Sideband.Get (0xBA, Case.Register), 0x80000103u);
  ASSERT_EQ (PsfEnableHeciFunction (Case.Index), EFI_SUCCESS);
  EXPECT_EQ (Board.Sideband.Get (0xBA, Case.Register), 0x80000003u);
  auto  Writes = Board.Sideband.Writes ();
  // One write per call, both to the same register, so neither direction touches a neighbouring
  // function.
  ASSERT_EQ (Writes.size (), 2u);
  EXPECT_EQ (Writes[0].Offset, Case.Register);
  EXPECT_EQ (Writes[1].Offset, Case.Register);
}

INSTANTIATE_TEST_SUITE_P (Functions, PsfHeciTest, ::testing::ValuesIn (kPsfHeci),
                          [] (const ::testing::TestParamInfo<PSF_HECI_CASE> &Info) { return std::string (Info.param.Label); });

TEST (PsfRootPortTest, FunctionNumbersUseTheBaseAndPortCountOfEachSku)
{
  // Base is the register of port 0 and each further port adds 4, so the last LP port, 11, is at
  // 0x4198 + 0x2C = 0x41C4.
  struct { uint16_t DeviceId; uint16_t Base; uint32_t Ports; } Cases[] = {
    { kLpDeviceId, 0x4198, 12 }, { kHGen1DeviceId, 0x41C0, 20 }, { kHGen2DeviceId, 0x4274, 24 },
  };
  for (const auto &Case : Cases) {
    PchTestBoard  Board (Case.DeviceId);
    ASSERT_EQ (PsfSetRootPortFunctionNumbers (), EFI_SUCCESS);
    auto  Writes = Board.Sideband.WritesTo (0xBA);
    ASSERT_EQ (Writes.size (), Case.Ports) << std::hex << Case.DeviceId;
    for (uint32_t Port = 0; Port < Case.Ports; Port++) {
      uint32_t  Device = (Port < 8) ? 28 : ((Port < 16) ? 29 : 27);
      EXPECT_EQ (Writes[Port].Offset, Case.Base + 4 * Port);
      EXPECT_EQ (Writes[Port].Value, (Device << 4) | ((Port & 7) << 1));
    }
  }
  // With an unknown id there is no base to write to, so the call must refuse instead of using
  // another SKU's registers.
  PchTestBoard  Unknown (0x1234);
  EXPECT_EQ (PsfSetRootPortFunctionNumbers (), EFI_UNSUPPORTED);
  EXPECT_TRUE (Unknown.Sideband.Writes ().empty ());
}

struct GRANT_SKU { const char *Label; uint16_t DeviceId; uint16_t BankA; uint16_t BankB; uint8_t Controllers; };

// BankA and BankB are the lowest addresses allowed for each bank, and bank A must end before BankB
// begins. The controller count sets how many ports are walked: 12, 20 and 24.
const GRANT_SKU  kGrantSkus[] = {
  { "Lp", kLpDeviceId, 0x41CC, 0x45D0, 3 }, { "HGen1", kHGen1DeviceId, 0x4214, 0x46DC, 5 },
  { "HGen2", kHGen2DeviceId, 0x42D8, 0x4834, 6 },
};

class PsfGrantCountSkuTest : public ::testing::TestWithParam<GRANT_SKU> {};

// The grant-count channels are this module's choice, so they are judged by what must hold of
// any choice, seen in the writes: each port gets three registers with its count in bits 4:0 and
// its other bits kept, two in bank A and one in bank B, inside PSF1's channel area, on no
// function-number register and on no register of another port of the SKU.
TEST_P (PsfGrantCountSkuTest, EveryPortGetsItsOwnThreeRegistersWithItsCount)
{
  const GRANT_SKU  &Sku = GetParam ();
  // The row is the lane configuration and the column the port's place within its controller. In
  // configuration 1, for example, the second port gets 4 and the last two get 1.
  const uint32_t   Counts[4][4] = { { 1, 1, 1, 1 }, { 2, 4, 1, 1 }, { 2, 4, 2, 4 }, { 4, 4, 4, 4 } };
  const uint32_t   Ports        = 4u * Sku.Controllers;
  const uint32_t   FnBase       = (Sku.DeviceId == kLpDeviceId) ? 0x4198 : ((Sku.DeviceId == kHGen1DeviceId) ? 0x41C0 : 0x4274);

  for (uint8_t Config = 0; Config < 4; Config++) {
    // Board and register list are renewed for each configuration. All configurations write the
    // same registers, so a list kept across them would report false duplicates.
    PchTestBoard           Board (Sku.DeviceId);
    std::vector<uint16_t>  Registers;
    for (uint32_t Offset = 0x4000; Offset < 0x5000; Offset += 4) {
      // The low five bits start as ones, so a count must replace them and not be ORed in: count 2
      // gives 0xA5A5A5E2. Bits 7:5 are ones as well and must survive, which catches a mask that is
      // too wide.
      Board.Sideband.Set (0xBA, (uint16_t)Offset, 0xA5A5A5FF);
    }
    for (uint8_t Controller = 0; Controller < Sku.Controllers; Controller++) {
      // Each controller's writes are examined alone, which keeps the index-to-port arithmetic
      // below starting at 0.
      Board.Sideband.ClearLog ();
      ASSERT_EQ (PsfSetRootPortGrantCounts (Controller, Config), EFI_SUCCESS);
      auto  Writes = Board.Sideband.WritesTo (0xBA);
      ASSERT_EQ (Writes.size (), 12u);
      for (uint32_t Index = 0; Index < 12; Index++) {
        uint32_t  Port = Index / 3;
        uint16_t  At   = Writes[Index].Offset;
        EXPECT_EQ (Writes[Index].Value, 0xA5A5A5E0u | Counts[Config][Port]) << "controller " << (int)Controller;
        bool  BankB = (Index % 3) == 2;
        EXPECT_GE (At, BankB ? Sku.BankB : Sku.BankA);
        EXPECT_LT (At, BankB ? 0x5000u : Sku.BankB) << "bank A stays below bank B";
        EXPECT_EQ (At % 4, 0u);
        // The function-number registers take four bytes per port from FnBase. A grant count
        // written there would overwrite a port's device and function.
        EXPECT_FALSE ((At >= FnBase) && (At < FnBase + 4 * Ports)) << "a function-number register";
        Registers.push_back (At);
      }
    }
    // Sorting brings equal addresses together, so comparing neighbours is enough to find a
    // register shared by two ports, even of different controllers.
    std::sort (Registers.begin (), Registers.end ());
    EXPECT_EQ (std::adjacent_find (Registers.begin (), Registers.end ()), Registers.end ()) << Sku.Label;
    EXPECT_EQ (Registers.size (), 3u * Ports);
  }
  // A new board has an empty write log, so the refused calls can be checked for writes.
  PchTestBoard  Board (Sku.DeviceId);
  EXPECT_EQ (PsfSetRootPortGrantCounts (Sku.Controllers, PCIE_LANES_FOUR_X1), EFI_INVALID_PARAMETER);
  EXPECT_EQ (PsfSetRootPortGrantCounts (0, 4), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Board.Sideband.Writes ().empty ());
}

INSTANTIATE_TEST_SUITE_P (Skus, PsfGrantCountSkuTest, ::testing::ValuesIn (kGrantSkus),
                          [] (const ::testing::TestParamInfo<GRANT_SKU> &Info) { return std::string (Info.param.Label); });

// The chosen secondary-segment devices: each a 256-byte PSF2 device block of its own, none the
// block the fuse-disable step writes directly (0x600).
TEST (PsfDeviceTest, SecondaryDeviceOffsetsAreDistinctDeviceBlocks)
{
  UINTN         Count   = 0;
  CONST UINT16  *Offsets = GetPsfSecondaryDeviceOffsets (PCH_SERIES_LP, &Count);
  ASSERT_NE (Offsets, nullptr);
  // Copied because the table is constant and the duplicate check has to sort.
  std::vector<uint16_t>  Seen (Offsets, Offsets + Count);
  for (uint16_t Offset : Seen) {
    EXPECT_EQ (Offset % 0x100, 0u);
    EXPECT_NE (Offset, 0x600);
    // The register written for a device is at its offset plus 0x1C, so that address has to stay
    // below 0x4000 and not just the block's start.
    EXPECT_LT (Offset + 0x1Cu, 0x4000u);
  }
  std::sort (Seen.begin (), Seen.end ());
  EXPECT_EQ (std::adjacent_find (Seen.begin (), Seen.end ()), Seen.end ());
  EXPECT_EQ (GetPsfSecondaryDeviceOffsets (PCH_SERIES_H, &Count), nullptr);
  // Count still held the LP number before the H call, so 0 proves that the call sets it even when
  // it returns null.
  EXPECT_EQ (Count, 0u);
}

// The chosen GPIO group rows: every register of every group inside the community's 64 KB, the
// groups' register spans pairwise disjoint, the given first LP row as given.
TEST (GpioGroupRowsTest, GroupsOwnDisjointRegistersInsideTheCommunity)
{
  for (UINT8 Series : { (UINT8)PCH_SERIES_LP, (UINT8)PCH_SERIES_H }) {
    UINTN                  Count = 0;
    CONST GPIO_GROUP_INFO  *Rows = GetGpioGroupRows (Series, &Count);
    ASSERT_NE (Rows, nullptr);
    ASSERT_EQ (Count, Series == PCH_SERIES_LP ? 8u : 10u);
    std::vector<std::pair<uint32_t, uint32_t>>  Spans;   // [start, end) of each register block
    for (UINTN Index = 0; Index < Count; Index++) {
      const GPIO_GROUP_INFO  &G     = Rows[Index];
      // Pad ownership takes four bits per pad, eight pads to a 32-bit register, rounded up: 24
      // pads need 3 registers and 12 pads need 2.
      uint32_t               Dwords = (G.PadCount + 7) / 8;
      EXPECT_EQ (G.Community, (UINT32)PID_GPIO);
      // A group without pads would yield empty spans, which pass the overlap check without proving
      // anything.
      EXPECT_GT (G.PadCount, 0u);
      for (uint32_t Offset : { G.HostOwnOffset, G.GpiIsOffset, G.GpiIeOffset, G.GpiGpeStsOffset, G.GpiGpeEnOffset,
                               G.SmiStsOffset, G.SmiEnOffset, G.NmiStsOffset, G.NmiEnOffset, G.PadCfgLockOffset,
                               G.PadCfgLockTxOffset }) {
        Spans.push_back ({ Offset, Offset + 4 });
      }
      Spans.push_back ({ G.PadOwnOffset, G.PadOwnOffset + 4 * Dwords });
      // Each pad has eight bytes of configuration, so a 24-pad group at 0x400 ends at 0x4C0.
      Spans.push_back ({ G.PadCfgOffset, G.PadCfgOffset + 8 * G.PadCount });
    }
    // Ordered by start address, the spans are all disjoint if each one ends no later than the next
    // begins, so neighbours are the only pairs to compare.
    std::sort (Spans.begin (), Spans.end ());
    for (size_t Index = 0; Index < Spans.size (); Index++) {
      EXPECT_EQ (Spans[Index].first % 4, 0u);
      // The end is exclusive, so a block may finish exactly at 0x10000.
      EXPECT_LE (Spans[Index].second, 0x10000u);
      if (Index > 0) {
        EXPECT_LE (Spans[Index - 1].second, Spans[Index].first) << "series " << (int)Series << " at " << std::hex
                                                                 << Spans[Index].first;
      }
    }
  }
  UINTN                  Count;
  CONST GPIO_GROUP_INFO  *Lp = GetGpioGroupRows (PCH_SERIES_LP, &Count);
  // The values are positional and follow the field order of GPIO_GROUP_INFO; reordering that
  // structure silently changes what this row means.
  const GPIO_GROUP_INFO  Given = { 0xAF, 0x20, 0xD0, 0x100, 0x120, 0x140, 0x160, 0x180, 0x1A0, 0x1C0, 0x1E0, 0xA0, 0xA4,
                                   0x400, 0, 24 };
  EXPECT_EQ (memcmp (&Lp[0], &Given, sizeof (Given)), 0);
}

// Root ports and lanes: with every lane owned by PCIe, the ports of a SKU map one to one onto
// distinct lanes inside the SKU's lane range.
TEST (RootPortLaneTest, PortsMapOneToOneOntoLanes)
{
  // MaxLane is the highest lane number of the SKU. There are more lanes than ports, so the mapping
  // must be free of duplicates but need not fill the range.
  struct { uint16_t DeviceId; uint8_t Ports; uint8_t MaxLane; } Skus[] = {
    { kLpDeviceId, 12, 15 }, { kHGen1DeviceId, 20, 29 }, { kHGen2DeviceId, 24, 33 },
  };
  for (const auto &Sku : Skus) {
    PchTestBoard          Board (Sku.DeviceId);
    std::vector<uint8_t>  Lanes;
    for (uint8_t Port = 0; Port < Sku.Ports; Port++) {
      // Above every MaxLane, so a call that succeeds without storing a lane fails the range check.
      UINT8  Lane = 0xFF;
      ASSERT_EQ (GetPcieRootPortLane (Port, &Lane), EFI_SUCCESS) << (int)Port;
      EXPECT_LE (Lane, Sku.MaxLane);
      Lanes.push_back (Lane);
    }
    std::sort (Lanes.begin (), Lanes.end ());
    EXPECT_EQ (std::adjacent_find (Lanes.begin (), Lanes.end ()), Lanes.end ()) << std::hex << Sku.DeviceId;
  }
}

TEST (PsfDeviceTest, SecondaryDevicesAndTheBaDeviceOnLp)
{
  PchTestBoard  Board (kLpDeviceId);
  UINTN         Count   = 0;
  CONST UINT16  *Offsets = GetPsfSecondaryDeviceOffsets (PCH_SERIES_LP, &Count);
  ASSERT_NE (Offsets, nullptr);
  ASSERT_EQ (Count, 4u) << "the PCH step disables secondary devices 0 to 3";

  for (UINT8 Index = 0; Index < Count; Index++) {
    Board.Sideband.ClearLog ();
    ASSERT_EQ (PsfDisableSecondaryDevice (Index), EFI_SUCCESS);
    auto  Writes = Board.Sideband.Writes ();
    ASSERT_EQ (Writes.size (), 1u);
    EXPECT_EQ (Writes[0].Pid, 0xBB);
    EXPECT_EQ (Writes[0].Offset, Offsets[Index] + 0x1C);
    // Nothing was preset in the register, so setting bit 8 leaves exactly 0x100.
    EXPECT_EQ (Writes[0].Value, 0x100u);
    EXPECT_NE (Writes[0].Offset, 0x61C) << "that register belongs to the fuse-disable step";
  }
  Board.Sideband.ClearLog ();
  // The table length is the first index out of range. LP has secondary devices, so this is an
  // invalid parameter, while H refuses even index 0 as unsupported.
  EXPECT_EQ (PsfDisableSecondaryDevice ((UINT8)Count), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Board.Sideband.Writes ().empty ());
  ASSERT_EQ (PsfDisableBaDevice (), EFI_SUCCESS);
  EXPECT_EQ (Board.Sideband.Get (0xBA, 0x101C), 0x100u);
}

TEST (PsfDeviceTest, UnknownPchWritesNothing)
{
  PchTestBoard  Board (0x1234);

  EXPECT_EQ (PsfDisableHeciFunction (1), EFI_UNSUPPORTED);
  EXPECT_EQ (PsfEnableHeciFunction (1), EFI_UNSUPPORTED);
  EXPECT_EQ (PsfDisableSecondaryDevice (0), EFI_UNSUPPORTED);
  EXPECT_EQ (PsfDisableBaDevice (), EFI_UNSUPPORTED);
  // An unknown PCH has no root ports or controllers, so number 0 is already out of range. That is
  // why these two calls report an invalid parameter where the ones above report an unsupported
  // device.
  EXPECT_EQ (PsfDisableRootPort (0), EFI_INVALID_PARAMETER);
  EXPECT_EQ (PsfSetRootPortGrantCounts (0, PCIE_LANES_FOUR_X1), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Board.Sideband.Writes ().empty ());
}

//
// GPIO
//
struct PAD_CASE { const char *Label; uint16_t DeviceId; uint8_t Chipset; uint8_t Group; uint16_t Pad; bool Valid; };

// Pads carry their chipset, 2 for LP and 1 for H, so a pad defined for one series is refused on
// the other even when group and number exist there. The remaining rows test both sides of the
// limits: LP group 0 ends at pad 23, its group 7 at pad 11, and group numbers end at 7 on LP and 9
// on H.
const PAD_CASE  kPads[] = {
  { "LpFirstPad",        kLpDeviceId,    2, 0, 0,  true },  { "LpLastPadOfGroup0", kLpDeviceId, 2, 0, 23, true },
  { "LpPadBeyondGroup0", kLpDeviceId,    2, 0, 24, false }, { "LpGpdLastPad",      kLpDeviceId, 2, 7, 11, true },
  { "LpGpdBeyond",       kLpDeviceId,    2, 7, 12, false }, { "LpGroup8",          kLpDeviceId, 2, 8, 0,  false },
  { "HPadOnLp",          kLpDeviceId,    1, 0, 0,  false }, { "HGroup9",           kHGen1DeviceId, 1, 9, 11, true },
  { "HGroup10",          kHGen1DeviceId, 1, 10, 0, false }, { "HGppEBeyond",       kHGen1DeviceId, 1, 4, 13, false },
  { "LpPadOnH",          kHGen1DeviceId, 2, 0, 0,  false },
};

class GpioPadTest : public ::testing::TestWithParam<PAD_CASE> {};

TEST_P (GpioPadTest, IsValidOnlyForItsSeriesGroupAndPadCount)
{
  PchTestBoard  Board (GetParam ().DeviceId);
  UINT8         Own;

  UINT32  Pad = GPIO_PAD (GetParam ().Chipset, GetParam ().Group, GetParam ().Pad);
  EXPECT_EQ (GpioIsPadValid (Pad), GetParam ().Valid);
  if (!GetParam ().Valid) {
    EXPECT_EQ (GpioGetPadOwnership (Pad, &Own), EFI_INVALID_PARAMETER);
    EXPECT_EQ (GpioSetOutputValue (Pad, 1), EFI_INVALID_PARAMETER);
    // The whole log must be empty, not just the writes: an invalid pad is turned away before its
    // registers are accessed at all.
    EXPECT_TRUE (Board.Sideband.Log ().empty ());
  }
}

INSTANTIATE_TEST_SUITE_P (Pads, GpioPadTest, ::testing::ValuesIn (kPads),
                          [] (const ::testing::TestParamInfo<PAD_CASE> &Info) { return std::string (Info.param.Label); });

TEST (GpioOutputTest, DrivesOnlyHostOwnedPads)
{
  PchTestBoard  Board (kLpDeviceId);
  // Group 0: pad 9 owned by the host, pad 10 by another agent (PADOWN 0x24, nibbles 1 and 2).
  Board.Sideband.Set (0xAF, 0x0024, 0x00000100);
  // Pad configuration starts at 0x400 with eight bytes per pad, which puts pad 9 at 0x448 and pad
  // 10 at 0x450. Both start with the same value, so ownership is the one difference between them.
  Board.Sideband.Set (0xAF, 0x0400 + 8 * 9, 0x44000200);
  Board.Sideband.Set (0xAF, 0x0400 + 8 * 10, 0x44000200);
  UINT8         Own = 0xEE;

  ASSERT_EQ (GpioGetPadOwnership (GPIO_PAD (2, 0, 10), &Own), EFI_SUCCESS);
  EXPECT_EQ (Own, 1);
  // A nonzero owner blocks the write, and the unchanged register on the next line confirms it.
  EXPECT_EQ (GpioSetOutputValue (GPIO_PAD (2, 0, 10), 1), EFI_UNSUPPORTED);
  EXPECT_EQ (Board.Sideband.Get (0xAF, 0x0400 + 8 * 10), 0x44000200u);

  EXPECT_EQ (GpioSetOutputValue (GPIO_PAD (2, 0, 9), 1), EFI_SUCCESS);
  // The output level is bit 0; the other configuration bits have to stay as they were in both
  // directions.
  EXPECT_EQ (Board.Sideband.Get (0xAF, 0x0400 + 8 * 9), 0x44000201u);
  EXPECT_EQ (GpioSetOutputValue (GPIO_PAD (2, 0, 9), 0), EFI_SUCCESS);
  EXPECT_EQ (Board.Sideband.Get (0xAF, 0x0400 + 8 * 9), 0x44000200u);
  // The level must be 0 or 1; any larger value is not reduced to its low bit.
  EXPECT_EQ (GpioSetOutputValue (GPIO_PAD (2, 0, 9), 2), EFI_INVALID_PARAMETER);
}

TEST (GpioOutputTest, GroupsAfterTheFirstUseTheirOwnRegisters)
{
  PchTestBoard  Board (kHGen1DeviceId);

  // No ownership is set up here, so the pad's owner reads as 0, the host, and the write is
  // allowed.
  EXPECT_EQ (GpioSetOutputValue (GPIO_PAD (1, 3, 5), 1), EFI_SUCCESS);
  auto  Writes = Board.Sideband.WritesTo (0xAF);
  ASSERT_EQ (Writes.size (), 1u);
  // Group 3 has its pad configuration at 0x3400, and pad 5 adds 0x28, giving 0x3428. Using the
  // first group's base would hit 0x428 instead.
  EXPECT_EQ (Writes[0].Offset, 0x3000 + 0x400 + 8 * 5);
}

}  // namespace
