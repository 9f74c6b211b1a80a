/** @file  HSIO programming on the simulated PCH: the lane-owner test of a table row, the table by
           stepping with per-lane rows gated by lane owners, the lane fix-ups on each PCH kind and
           the PCIe de-emphasis. **/
#include "PchTestBoard.h"

#include <gtest/gtest.h>

#include <PolicyBuilder.h>
#include <SiliconPolicy.h>

#include "PchHsio.h"
#include "PchLib.h"

#include <set>

namespace {

using PchTest::PchTestBoard;

// Los1 to Los4 hold one owner code per nibble, lowest lane first and eight lanes to a word. Lane
// 13 is thus nibble 5 of Los2. Pid and Code are the port and the owner that a table row asks for.
struct OWNER_CASE {
  const char *Label;
  uint8_t     Pid, Code, Series;
  uint32_t    Los1, Los2, Los3, Los4;
  bool        Passes;
};

// The cases sit on the borders of each port's lanes. On H, port 0xA9 accepts an owner in lanes 14
// and 21 but not in 13, and port 0xA8 accepts lane 29 but not 21 or 30. Port 0xB0 ignores the
// lanes altogether: code 2 fails there even with a 2 in each nibble.
const OWNER_CASE  kOwners[] = {
  { "A8_Lp_Always", 0xA8, 2, PCH_SERIES_LP, 0, 0, 0, 0, true },
  { "A8_H_Los3Nibble7", 0xA8, 2, PCH_SERIES_H, 0, 0, 0x20000000, 0, true },
  { "A8_H_Los4Nibble5", 0xA8, 2, PCH_SERIES_H, 0, 0, 0, 0x00200000, true },
  { "A8_H_Los4Nibble6", 0xA8, 2, PCH_SERIES_H, 0, 0, 0, 0x02000000, false },
  { "A8_H_Los3Nibble5", 0xA8, 2, PCH_SERIES_H, 0, 0, 0x00200000, 0, false },
  { "A9_Lp_Los2Nibble2", 0xA9, 2, PCH_SERIES_LP, 0, 0x00000200, 0, 0, true },
  { "A9_Lp_Los2Nibble1", 0xA9, 2, PCH_SERIES_LP, 0, 0x00000020, 0, 0, false },
  { "A9_H_Los2Nibble6", 0xA9, 2, PCH_SERIES_H, 0, 0x02000000, 0, 0, true },
  { "A9_H_Los3Nibble5", 0xA9, 2, PCH_SERIES_H, 0, 0, 0x00200000, 0, true },
  { "A9_H_Los2Nibble5", 0xA9, 2, PCH_SERIES_H, 0, 0x00200000, 0, 0, false },
  { "B0_Code0", 0xB0, 0, PCH_SERIES_H, 0x22222222, 0x22222222, 0x22222222, 0x22222222, true },
  { "B0_Code2", 0xB0, 2, PCH_SERIES_H, 0x22222222, 0x22222222, 0x22222222, 0x22222222, false },
  { "E9_Lp_Los2Nibble1", 0xE9, 2, PCH_SERIES_LP, 0, 0x00000020, 0, 0, true },
  { "E9_Lp_Los2Nibble2", 0xE9, 2, PCH_SERIES_LP, 0, 0x00000200, 0, 0, false },
  { "E9_H_Los2Nibble5", 0xE9, 2, PCH_SERIES_H, 0, 0x00200000, 0, 0, true },
  { "E9_H_Los1Nibble6", 0xE9, 2, PCH_SERIES_H, 0x02000000, 0, 0, 0, true },
  { "EA_Los1Nibble5", 0xEA, 2, PCH_SERIES_LP, 0x00200000, 0, 0, 0, true },
  { "EA_Los1Nibble6", 0xEA, 2, PCH_SERIES_H, 0x02000000, 0, 0, 0, false },
  { "Other_Always", 0xBA, 7, PCH_SERIES_UNKNOWN, 0, 0, 0, 0, true },
  { "Unknown_A8", 0xA8, 0, PCH_SERIES_UNKNOWN, 0, 0, 0, 0, false },
  { "Unknown_A9", 0xA9, 0, PCH_SERIES_UNKNOWN, 0, 0, 0, 0, false },
  { "Unknown_E9", 0xE9, 0, PCH_SERIES_UNKNOWN, 0, 0, 0, 0, false },
  { "Unknown_EA", 0xEA, 0, PCH_SERIES_UNKNOWN, 0, 0, 0, 0, false },
  { "Unknown_B0", 0xB0, 0, PCH_SERIES_UNKNOWN, 0, 0, 0, 0, true },
};

class HsioOwnerTest : public ::testing::TestWithParam<OWNER_CASE> {};

TEST_P (HsioOwnerTest, Passes)
{
  const OWNER_CASE  &C = GetParam ();
  EXPECT_EQ (CheckHsioLaneOwner (C.Pid, C.Code, C.Series, C.Los1, C.Los2, C.Los3, C.Los4), (BOOLEAN)C.Passes);
}

INSTANTIATE_TEST_SUITE_P (Ports, HsioOwnerTest, ::testing::ValuesIn (kOwners),
                          [] (const ::testing::TestParamInfo<OWNER_CASE> &Info) { return std::string (Info.param.Label); });

bool IsPhyPort (uint8_t Pid) { return (Pid == 0xA8) || (Pid == 0xA9) || (Pid == 0xB0) || (Pid == 0xE9) || (Pid == 0xEA); }
// A per-lane row has 2 in the top two offset bits and a non-zero field in bits 9 to 13. Offset
// 0x8400 gives 2 and 2, so it counts; 0x8000 gives 2 and 0, so it does not.
bool IsLaneRow (const HSIO_TABLE_ROW &Row) { return ((Row.Offset >> 14) == 2) && (((Row.Offset >> 9) & 0x1F) != 0); }

struct TABLE_CASE { const char *Label; uint16_t DeviceId; uint8_t Revision; uint16_t Rows; uint16_t Version; };
// Device ID and revision together select the table: the same H device has 136 rows at revision
// 0x10 and 157 at 0x31.
const TABLE_CASE  kTables[] = {
  { "HGen1Stepping1", PchTest::kHGen1DeviceId, 0x10, 136, 0xEFD0 },
  { "HGen1Stepping4", PchTest::kHGen1DeviceId, 0x31, 157, 0xC602 },
  { "LpStepping35", PchTest::kLpDeviceId, 0x10, 109, 0x954D },
  { "LpStepping38", PchTest::kLpDeviceId, 0x21, 120, 0x1AEC },
  { "HGen2", PchTest::kHGen2DeviceId, 0x00, 182, 0x2D00 },
};

class HsioTableTest : public ::testing::TestWithParam<TABLE_CASE> {};

TEST_P (HsioTableTest, RowsGatedByLaneOwnersAreWrittenInOrder)
{
  PchTestBoard  Board (GetParam ().DeviceId, GetParam ().Revision);
  HSIO_TABLE    Table;
  ASSERT_TRUE (GetHsioTable (&Table));
  EXPECT_EQ (Table.RowCount, GetParam ().Rows);
  EXPECT_EQ (Table.Version, GetParam ().Version);

  // Every lane a PCIe lane: SATA-only per-lane rows are skipped, the others written in order.
  Board.Sideband.ClearLog ();
  ProgramHsioTable ();
  std::vector<PchTest::SidebandWindow::Access>  Writes;
  for (const auto &W : Board.Sideband.Writes ()) {
    // A write to a port outside the five PHY ports stops the test, since the programming has no
    // business elsewhere on the sideband.
    ASSERT_TRUE (IsPhyPort (W.Pid));
    Writes.push_back (W);
  }
  size_t  Expected = 0;
  for (uint16_t Index = 0; Index < Table.RowCount; Index++) {
    const HSIO_TABLE_ROW  &Row = Table.Rows[Index];
    // This repeats the skip the code under test has to make. Expected advances just for rows that
    // should be written, so a dropped, added or swapped write shows up as a mismatch at its row.
    if (IsLaneRow (Row) && (Row.LaneOwner != 0)) {
      continue;
    }
    // Stops before an index past the end if the code wrote fewer rows than the table calls for.
    ASSERT_LT (Expected, Writes.size ());
    EXPECT_EQ (Writes[Expected].Pid, Row.PhyPort) << Index;
    EXPECT_EQ (Writes[Expected].Offset, Row.Offset) << Index;
    EXPECT_EQ (Writes[Expected].Value, Row.Value) << Index;
    EXPECT_EQ (Writes[Expected].Width, 4u);
    Expected++;
  }
  // After the table: the generation-2 common control and the lane fix-ups only.
  for (size_t Index = Expected; Index < Writes.size (); Index++) {
    // The low nine bits are the register within a lane's 0x200-byte block, which lets one compare
    // cover a fix-up on whichever lane it falls. Offset 0x8238 is a single fixed place and is
    // matched whole.
    uint16_t  Register = Writes[Index].Offset & 0x1FF;
    EXPECT_TRUE ((Writes[Index].Offset == 0x8238) || (Register == 0x004) || (Register == 0x0DC) || (Register == 0x13C))
      << std::hex << Writes[Index].Offset;
  }
}

INSTANTIATE_TEST_SUITE_P (Steppings, HsioTableTest, ::testing::ValuesIn (kTables),
                          [] (const ::testing::TestParamInfo<TABLE_CASE> &Info) { return std::string (Info.param.Label); });

TEST (HsioTest, TheFirstRowOfTheFirstTable)
{
  EXPECT_EQ (mHsioTableHGen1A[0].PhyPort, 0xA8);
  EXPECT_EQ (mHsioTableHGen1A[0].Value, 0x0013003Eu);
  EXPECT_EQ (mHsioTableHGen1A[0].Offset, 0x8000);
  // The owner code is not zero, but offset 0x8000 has an empty lane field, so IsLaneRow rejects
  // the row and its owner does not gate it.
  EXPECT_EQ (mHsioTableHGen1A[0].LaneOwner, 0x10);
}

TEST (HsioTest, PerLaneRowsOfPortEaFollowTheOwnersOfLanes0To5)
{
  PchTestBoard  Board (PchTest::kHGen2DeviceId, 0x00);
  HSIO_TABLE    Table;
  ASSERT_TRUE (GetHsioTable (&Table));
  // A set, so an offset that appears in several rows is counted once.
  std::set<uint16_t>  SataRows;
  for (uint16_t Index = 0; Index < Table.RowCount; Index++) {
    if ((Table.Rows[Index].PhyPort == 0xEA) && IsLaneRow (Table.Rows[Index]) && (Table.Rows[Index].LaneOwner == 2)) {
      SataRows.insert (Table.Rows[Index].Offset);
    }
  }
  // Without SATA rows in the table the zero count below would pass without proving anything.
  ASSERT_FALSE (SataRows.empty ());
  auto  Written = [&] () {
    size_t  Count = 0;
    for (const auto &W : Board.Sideband.WritesTo (0xEA)) {
      Count += SataRows.count (W.Offset);
    }
    return Count;
  };

  Board.SetLaneOwner (6, 2);                 // a SATA lane of another port does not count
  ProgramHsioTable ();
  EXPECT_EQ (Written (), 0u);
  // Lane 5 is the last lane of port 0xEA; lane 6 above already belongs to the next port. One SATA
  // lane is enough to let the port's SATA rows through.
  Board.SetLaneOwner (5, 2);
  // Cleared so the second count holds nothing from the first run.
  Board.Sideband.ClearLog ();
  ProgramHsioTable ();
  // At least, not exactly: the set dropped repeated offsets, while the log counts each write.
  EXPECT_GE (Written (), SataRows.size ());
}

TEST (HsioTest, UnknownSteppingProgramsNothing)
{
  // No table exists for this revision. The run must then write nothing, including the common
  // control and the fix-ups that normally follow the table.
  PchTestBoard  Board (PchTest::kHGen2DeviceId, 0x7E);
  HSIO_TABLE    Table;
  EXPECT_FALSE (GetHsioTable (&Table));
  Board.Sideband.ClearLog ();
  ProgramHsioTable ();
  EXPECT_TRUE (Board.Sideband.Writes ().empty ());
}

TEST (HsioTest, GenerationTwoCommonControlAfterTheTable)
{
  PchTestBoard  Board (PchTest::kHGen2DeviceId, 0x00);
  Board.Sideband.ClearLog ();
  ProgramHsioTable ();
  // Read after the complete run, so a table row that overwrote the control later would be noticed.
  EXPECT_EQ (Board.Sideband.Get (0xA8, 0x8238), 0x7Au);
}

// PcieLanes is how many lanes get the PCIe fix-up while all of them belong to PCIe, and 0 where
// the device ID gets none. HLaneFixup tells whether the separate fix-up of lanes 14 to 17 applies;
// it does not depend on that list.
struct FIXUP_CASE { const char *Label; uint16_t DeviceId; uint8_t Revision; size_t PcieLanes; bool HLaneFixup; };
const FIXUP_CASE  kFixups[] = {
  { "LpListed", 0x9D4E, 0x10, 16, false },
  { "LpNotListed", PchTest::kLpDeviceId, 0x10, 0, false },
  { "HGen1Listed", 0xA152, 0x10, 30, true },
  { "HGen1NotListed", PchTest::kHGen1DeviceId, 0x10, 0, true },
  { "HGen2", PchTest::kHGen2DeviceId, 0x00, 34, true },
};

class HsioFixupTest : public ::testing::TestWithParam<FIXUP_CASE> {};

TEST_P (HsioFixupTest, TouchOnlyLanesThePchHas)
{
  const FIXUP_CASE  &C = GetParam ();
  PchTestBoard      Board (C.DeviceId, C.Revision);
  Board.SetLaneOwner (2, 2);                 // one SATA lane: no PCIe fix-up there
  Board.Sideband.Set (0xA9, 0x0000, 0x80000000);   // lane 14 on H: bit 31 set

  Board.Sideband.ClearLog ();
  ProgramPcieLaneFixups ();
  ProgramHsioLaneFixups ();
  // Each entry is a port and the start of a lane's block, so several writes to one lane count as
  // one.
  std::set<std::pair<uint8_t, uint16_t>>  Lanes;
  for (const auto &W : Board.Sideband.Writes ()) {
    ASSERT_TRUE (IsPhyPort (W.Pid)) << std::hex << (int)W.Pid;
    if ((W.Offset & 0x1FF) == 0xDC) {
      EXPECT_NE (Board.Sideband.Get (W.Pid, W.Offset) & (1u << 25), 0u);
      // Subtracting 0xD8 from +0xDC leads to +0x04 of the same lane, for example from 0x4DC to
      // 0x404. Both registers have to be changed together.
      EXPECT_EQ (Board.Sideband.Get (W.Pid, (uint16_t)(W.Offset - 0xD8)) & 0xC000, 0xC000u);
      Lanes.insert ({ W.Pid, (uint16_t)(W.Offset & ~0x1FF) });
    }
  }
  // One lane fewer than listed, because lane 2 was handed to SATA: 16 becomes 15. The test for
  // zero keeps the unsigned subtraction from wrapping.
  EXPECT_EQ (Lanes.size (), C.PcieLanes ? C.PcieLanes - 1 : 0);
  // Lane blocks are 0x200 bytes long, so 0x400 is where lane 2 begins on this port.
  EXPECT_EQ (Lanes.count ({ 0xEA, 0x400 }), 0u);            // lane 2 is SATA
  if (C.HLaneFixup) {
    // Lanes 14-17: bit 29 of +0x13C is the inverse of bit 31 of +0.
    EXPECT_EQ (Board.Sideband.Get (0xA9, 0x013C) & (1u << 29), 0u);
    // 0x033C is the same register one lane further on. Bit 31 was not set for that lane, so its
    // bit 29 must be set, which covers both directions of the inversion.
    EXPECT_NE (Board.Sideband.Get (0xA9, 0x033C) & (1u << 29), 0u);
  } else {
    EXPECT_EQ (Board.Sideband.Get (0xA9, 0x013C), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P (Pchs, HsioFixupTest, ::testing::ValuesIn (kFixups),
                          [] (const ::testing::TestParamInfo<FIXUP_CASE> &Info) { return std::string (Info.param.Label); });

struct DEEMPHASIS_CASE { const char *Label; uint8_t Index; int Value; };
// Indices 20 and 25 both expect 0x85, so a larger index does not read past the table. For 0xFF the
// value -1 stands for no write at all.
const DEEMPHASIS_CASE  kDeEmphasis[] = { { "Index0", 0, 0x00 }, { "Index3", 3, 0x14 }, { "Index20", 20, 0x85 },
                                         { "Index25", 25, 0x85 }, { "None", 0xFF, -1 } };

class HsioDeEmphasisTest : public ::testing::TestWithParam<DEEMPHASIS_CASE> {};

TEST_P (HsioDeEmphasisTest, ProgramsTheTableEntry)
{
  PchTestBoard           Board (PchTest::kHGen2DeviceId, 0x00);
  QzHost::PolicyBuilder  Policy;
  Policy.AddBlock (gPcieLanePreMemConfigGuid, 228);
  // The index is a single byte at offset 220 of the 228-byte block.
  Policy.Set<uint8_t> (gPcieLanePreMemConfigGuid, 220, GetParam ().Index);
  // The value field, bits 16 to 23, starts at zero and the other bits at one. Bit 10 is therefore
  // set beforehand, and clearing it is a visible change.
  Board.Sideband.Set (0xE9, 0x8108, 0xFF00FFFF);
  Board.Sideband.ClearLog ();

  ProgramPcieDeEmphasis ((CONFIG_BLOCK_TABLE *)Policy.Build ());
  if (GetParam ().Value < 0) {
    EXPECT_TRUE (Board.Sideband.Writes ().empty ());
    return;
  }
  uint32_t  Control = Board.Sideband.Get (0xE9, 0x8108);
  EXPECT_EQ ((Control >> 16) & 0xFF, (uint32_t)GetParam ().Value);
  EXPECT_NE (Control & (1u << 10), 0u);
  EXPECT_EQ (Board.Sideband.Get (0xE9, 0x810C) & 1, 1u);
  // Bit 10 is cleared while the value changes and set again last.
  auto  Writes = Board.Sideband.WritesTo (0xE9);
  ASSERT_GE (Writes.size (), 4u);
  EXPECT_EQ (Writes.front ().Value & (1u << 10), 0u);
  EXPECT_EQ (Writes.back ().Offset, 0x8108);
  EXPECT_NE (Writes.back ().Value & (1u << 10), 0u);
  // The log holds reads as well as writes. Its last entry must be a read, which follows the final
  // write and makes sure it has arrived.
  EXPECT_EQ (Board.Sideband.Log ().back ().Write, false);
}

INSTANTIATE_TEST_SUITE_P (Indices, HsioDeEmphasisTest, ::testing::ValuesIn (kDeEmphasis),
                          [] (const ::testing::TestParamInfo<DEEMPHASIS_CASE> &Info) { return std::string (Info.param.Label); });

}  // namespace
