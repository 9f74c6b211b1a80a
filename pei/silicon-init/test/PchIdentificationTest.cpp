/** @file  PCH identification over every supported LPC device id, the stepping codes, unknown
           identities and the counts derived from them. **/
#include "PchTestBoard.h"

#include <gtest/gtest.h>

#include "PchLib.h"

namespace {

using PchTest::PchTestBoard;

// Both ends are inclusive, so a lone id is written with First equal to Last. Ids missing between
// rows, such as 0xA14C, are unsupported on purpose and must not be merged into a wider range.
struct ID_RANGE { uint16_t First; uint16_t Last; uint8_t Series; uint8_t Generation; };

// The supported ids as the hardware documentation lists them.
const ID_RANGE  kSupported[] = {
  { 0xA141, 0xA148, 1, 1 }, { 0xA149, 0xA149, 1, 1 }, { 0xA14A, 0xA14A, 1, 1 }, { 0xA14B, 0xA14B, 1, 1 },
  { 0xA14D, 0xA14D, 1, 1 }, { 0xA14E, 0xA14E, 1, 1 }, { 0xA150, 0xA154, 1, 1 }, { 0xA156, 0xA156, 1, 1 },
  { 0xA2C0, 0xA2C0, 1, 1 }, { 0xA2D0, 0xA2D0, 1, 1 },
  { 0xA2C1, 0xA2C1, 1, 2 }, { 0xA2C3, 0xA2CA, 1, 2 }, { 0xA2CC, 0xA2CC, 1, 2 }, { 0xA2CE, 0xA2CE, 1, 2 },
  { 0xA2CF, 0xA2CF, 1, 2 }, { 0xA2D1, 0xA2D4, 1, 2 },
  { 0x9D41, 0x9D41, 2, 1 }, { 0x9D42, 0x9D42, 2, 1 }, { 0x9D43, 0x9D43, 2, 1 }, { 0x9D46, 0x9D46, 2, 1 },
  { 0x9D48, 0x9D48, 2, 1 }, { 0x9D4B, 0x9D4B, 2, 1 }, { 0x9D4E, 0x9D4E, 2, 1 }, { 0x9D50, 0x9D53, 2, 1 },
  { 0x9D56, 0x9D56, 2, 1 }, { 0x9D58, 0x9D58, 2, 1 },
};

struct EXPECTED_ID { uint16_t DeviceId; uint8_t Series; uint8_t Generation; };

// Flattens the ranges into one entry per id, each carrying the series and generation of its row.
// The parameterized suite and the sweep below both draw on this list, so an edit to kSupported
// reaches them together.
std::vector<EXPECTED_ID> SupportedIds ()
{
  std::vector<EXPECTED_ID>  Ids;
  for (const ID_RANGE &Range : kSupported) {
    // The counter is wider than the 16-bit ids, so the inclusive comparison still ends for a range
    // whose Last is 0xFFFF, where a 16-bit counter would wrap to 0.
    for (uint32_t Id = Range.First; Id <= Range.Last; Id++) {
      Ids.push_back ({ (uint16_t)Id, Range.Series, Range.Generation });
    }
  }
  return Ids;
}

TEST (PchIdentificationTest, TheTableHasFiftyIds)
{
  // Series 1 generation 1 gives 21 ids, series 1 generation 2 gives 16 and series 2 gives 13. A
  // new row changes this total and the one at the end of the sweep.
  EXPECT_EQ (SupportedIds ().size (), 50u);
}

class PchDeviceIdTest : public ::testing::TestWithParam<EXPECTED_ID> {};

TEST_P (PchDeviceIdTest, GivesSeriesGenerationAndCounts)
{
  const EXPECTED_ID  &Id = GetParam ();
  // The library calls take no board argument and answer for the device this object presents, so it
  // has to exist before the first of them.
  PchTestBoard       Board (Id.DeviceId);

  EXPECT_EQ (GetPchSeries (), Id.Series);
  EXPECT_EQ (GetPchGeneration (), Id.Generation);
  EXPECT_TRUE (IsPchSupported ());
  // Series 2 has 12 root ports, series 1 has 20 in generation 1 and 24 in generation 2. At four
  // ports per controller that makes 3, 5 and 6 controllers.
  uint8_t  Ports       = (Id.Series == 2) ? 12 : ((Id.Generation == 1) ? 20 : 24);
  EXPECT_EQ (GetPchMaxPciePortNum (), Ports);
  EXPECT_EQ (GetPchPcieControllerCount (), Ports / 4);
  EXPECT_EQ (GetPchMaxSataPortNum (), (Id.Series == 2) ? 3 : 8);
}

INSTANTIATE_TEST_SUITE_P (EveryRow, PchDeviceIdTest, ::testing::ValuesIn (SupportedIds ()),
                          [] (const ::testing::TestParamInfo<EXPECTED_ID> &Info) {
                            // Test names must be unique and alphanumeric. Four hex digits keep
                            // them so, for example Id9D41, and a duplicate id in the table would
                            // give a duplicate name.
                            char  Name[16];
                            snprintf (Name, sizeof (Name), "Id%04X", Info.param.DeviceId);
                            return std::string (Name);
                          });

// Every id of the two device-id blocks the table draws from, on one board: supported exactly
// when listed, with the listed series and generation (catches a range end that is off by one).
TEST (PchIdentificationTest, SweepOfTheDeviceIdBlocksMatchesTheList)
{
  PchTestBoard  Board;
  const std::vector<EXPECTED_ID>  Ids = SupportedIds ();
  size_t        Supported = 0;

  for (uint32_t Id = 0x9D00; Id <= 0xA2FF; Id++) {
    // Skips 0x9E00 to 0xA0FF, which holds no listed id, leaving 256 + 512 ids to check.
    if ((Id > 0x9DFF) && (Id < 0xA100)) {
      continue;
    }
    // Rewrites the 16-bit device id at config offset 0x02 of the same board, which works because
    // the library reads the id again at each call.
    Board.Lpc->Config.Set (0x02, 2, Id);
    const EXPECTED_ID  *Listed = nullptr;
    for (const EXPECTED_ID &Entry : Ids) {
      if (Entry.DeviceId == Id) {
        Listed = &Entry;
      }
    }
    ASSERT_EQ (IsPchSupported (), Listed != nullptr) << std::hex << Id;
    EXPECT_EQ (GetPchSeries (), Listed ? Listed->Series : PCH_SERIES_UNKNOWN) << std::hex << Id;
    EXPECT_EQ (GetPchGeneration (), Listed ? Listed->Generation : PCH_GENERATION_UNKNOWN) << std::hex << Id;
    Supported += (Listed != nullptr) ? 1 : 0;
  }
  // Each id is visited once, so 50 hits mean 50 distinct listed ids, all inside the swept blocks.
  // Together with the size check above, this rules out duplicates in the table.
  EXPECT_EQ (Supported, 50u);
}

struct STEPPING_CASE { const char *Label; uint16_t DeviceId; uint8_t Revision; uint8_t Stepping; };

// A revision has meaning only together with series and generation: 0x10 is stepping 1 on H
// generation 1, 35 on LP and 65 on H generation 2. The value 65 is expected wherever a combination
// is not recognized, including the unlisted id 0x9D44.
const STEPPING_CASE  kSteppings[] = {
  { "HGen1Rev10", 0xA145, 0x10, 1 },  { "HGen1Rev20", 0xA2C0, 0x20, 2 },  { "HGen1Rev30", 0xA156, 0x30, 3 },
  { "HGen1Rev31", 0xA14E, 0x31, 4 },  { "HGen1Rev00", 0xA145, 0x00, 65 }, { "HGen1Rev21", 0xA145, 0x21, 65 },
  { "HGen2Rev00", 0xA2C5, 0x00, 64 }, { "HGen2Rev10", 0xA2C5, 0x10, 65 },
  { "LpRev10", 0x9D48, 0x10, 35 },    { "LpRev11", 0x9D58, 0x11, 36 },    { "LpRev20", 0x9D41, 0x20, 37 },
  { "LpRev21", 0x9D50, 0x21, 38 },    { "LpRev30", 0x9D48, 0x30, 65 },
  { "UnknownId", 0x9D44, 0x10, 65 },
};

class PchSteppingTest : public ::testing::TestWithParam<STEPPING_CASE> {};

TEST_P (PchSteppingTest, MapsTheRevisionId)
{
  PchTestBoard  Board (GetParam ().DeviceId, GetParam ().Revision);

  EXPECT_EQ (GetPchStepping (), GetParam ().Stepping);
}

INSTANTIATE_TEST_SUITE_P (Revisions, PchSteppingTest, ::testing::ValuesIn (kSteppings),
                          [] (const ::testing::TestParamInfo<STEPPING_CASE> &Info) { return std::string (Info.param.Label); });

struct UNKNOWN_CASE { const char *Label; uint16_t VendorId; uint16_t DeviceId; };

// The gap rows sit between listed neighbours, as 0xA14C does between 0xA14B and 0xA14D.
// OtherVendor keeps the supported device id 0x9D48, so the vendor id alone must cause the
// rejection.
const UNKNOWN_CASE  kUnknown[] = {
  { "GapInHRange", 0x8086, 0xA14C },  { "GapInHGen2Range", 0x8086, 0xA2C2 }, { "GapInLpRange", 0x8086, 0x9D44 },
  { "OtherPch", 0x8086, 0x1234 },     { "OtherVendor", 0x1022, 0x9D48 },
};

class PchUnknownTest : public ::testing::TestWithParam<UNKNOWN_CASE> {};

TEST_P (PchUnknownTest, IsUnknownWithNoPorts)
{
  PchTestBoard  Board;
  // Vendor and device id are both replaced before the first library call, so the identity the
  // board started with plays no part.
  Board.Lpc->Config.Set (0x00, 2, GetParam ().VendorId);
  Board.Lpc->Config.Set (0x02, 2, GetParam ().DeviceId);

  EXPECT_EQ (GetPchSeries (), PCH_SERIES_UNKNOWN);
  EXPECT_EQ (GetPchGeneration (), PCH_GENERATION_UNKNOWN);
  EXPECT_EQ (GetPchStepping (), PCH_STEPPING_UNKNOWN);
  EXPECT_FALSE (IsPchSupported ());
  EXPECT_EQ (GetPchMaxPciePortNum (), 0);
  EXPECT_EQ (GetPchMaxSataPortNum (), 0);
  EXPECT_EQ (GetPchPcieControllerCount (), 0);
  EXPECT_EQ (GetPchMaxHsioLane (), 0);
}

INSTANTIATE_TEST_SUITE_P (Identities, PchUnknownTest, ::testing::ValuesIn (kUnknown),
                          [] (const ::testing::TestParamInfo<UNKNOWN_CASE> &Info) { return std::string (Info.param.Label); });

TEST (PchIdentificationTest, FollowsTheHardwareAtEveryCall)
{
  // Nothing is cached: a later call sees what the LPC device says then.
  PchTestBoard  Board (PchTest::kLpDeviceId, 0x10);
  EXPECT_EQ (GetPchSeries (), PCH_SERIES_LP);
  EXPECT_EQ (GetPchStepping (), 35);

  Board.Lpc->Config.Set (0x02, 2, PchTest::kHGen2DeviceId);
  // The revision has to change along with the device id: 0x00 is stepping 64 on H generation 2,
  // while the old 0x10 would read as 65 there.
  Board.Lpc->Config.Set (0x08, 1, 0x00);
  EXPECT_EQ (GetPchSeries (), PCH_SERIES_H);
  EXPECT_EQ (GetPchGeneration (), PCH_GENERATION_2);
  EXPECT_EQ (GetPchStepping (), 64);
}

}  // namespace
