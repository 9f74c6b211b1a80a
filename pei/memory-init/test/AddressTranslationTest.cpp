/** @file  Address translation on registers programmed directly: for generated populations every
           sampled DRAM address decodes and encodes back to itself, and the fixed cases of the
           window, the channel split, the reverse-path limits and the column's low bits. **/
#include "MemoryInitTestSupport.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace MemoryInitTest;

namespace {

// Tests the translation between system addresses and DRAM locations in both directions. Program
// writes the decode registers and the host bridge map for one Population and keeps the resulting
// limits in the fixture, where SampleAddress and the tests read them; it must therefore run first.
// PopulationTest repeats two round trips for each table entry, one starting from addresses and one
// from locations. The remaining tests pin down single cases with known answers, such as the remap
// window, refused locations and rows of the selection tables.
constexpr uint64_t kGb = 1ull << 30, kMb = 1ull << 20;

// An empty initializer leaves Gb at 0, which marks an empty slot. TwoRank and Flag8Gb must be 0 or
// 1, because they are shifted straight into single register bits.
struct DimmSpec { uint32_t Gb, WidthCode, TwoRank, Flag8Gb; };   // width code 0 x8, 1 x16, 2 x32

// Dimms lists the larger DIMM of a channel first. Members left out at the end of an initializer
// are zero or false, so an entry that stops after Hash has no mask, no stacking and full density.
struct Population {
  const char *Label;
  uint32_t    DdrType;
  DimmSpec    Dimms[2][2];          // [channel][L, S]
  bool        RankInterleave, Enhanced, Hash;
  uint32_t    HashMask, HashBit;
  bool        Stacked;
  uint32_t    StackedExponent, StackedInvert;
  bool        ThreeQuarter;
};

// Tests pick entries 0 and 3 by index and rely on their sizes, so new entries belong at the end.
// Each entry needs memory in both channels, since the sampling test expects to reach both. Labels
// become test names and must be unique and made of letters, digits or underscores.
const Population  mPopulations[] = {
  { "Ddr4X8OneRank", MEM_DDR4, { { { 8, 0, 0, 0 }, {} }, { { 8, 0, 0, 0 }, {} } }, true, false, false },
  { "Ddr4X8TwoRankTwoDimmsHashEnhanced", MEM_DDR4, { { { 16, 0, 1, 0 }, { 16, 0, 1, 0 } }, { { 16, 0, 1, 0 }, { 16, 0, 1, 0 } } },
    true, true, true, 0x2A5C, 1 },
  { "Ddr4X16TwoRank", MEM_DDR4, { { { 8, 1, 1, 0 }, {} }, { { 8, 1, 1, 0 }, {} } }, true, false, true, 0x0F0F, 0 },
  { "Ddr4MixedWidthsUnequalChannels", MEM_DDR4, { { { 16, 0, 1, 0 }, { 4, 1, 0, 0 } }, { { 8, 1, 0, 0 }, {} } },
    true, true, false },
  { "Ddr4NoRankInterleave", MEM_DDR4, { { { 8, 1, 1, 0 }, { 4, 1, 0, 0 } }, { { 8, 1, 1, 0 }, { 4, 1, 0, 0 } } },
    false, false, false },
  { "Ddr3EightGbit", MEM_DDR3, { { { 8, 0, 0, 1 }, {} }, { { 8, 0, 0, 1 }, {} } }, true, true, false },
  { "Ddr3MixedEightGbit", MEM_DDR3, { { { 8, 0, 0, 1 }, { 4, 0, 1, 0 } }, { { 8, 0, 0, 1 }, { 4, 0, 1, 0 } } },
    true, true, true, 0x1111, 2 },
  { "Ddr3NoRankInterleave", MEM_DDR3, { { { 8, 0, 1, 0 }, {} }, { { 4, 0, 0, 0 }, {} } }, false, false, false },
  { "Lpddr3ThreeQuarter", MEM_LPDDR3, { { { 2, 2, 0, 0 }, {} }, { { 2, 2, 0, 0 }, {} } }, true, false, false, 0, 0, false,
    0, 0, true },
  { "Ddr4Stacked", MEM_DDR4, { { { 4, 0, 0, 0 }, {} }, { { 4, 0, 0, 0 }, {} } }, true, false, false, 0, 0, true, 2, 1 },
};

class AddressTranslationTest : public MemoryInitFixture {
 protected:
  QzHost::RegisterFile &HostBridge () { return Board->SystemAgent ().HostBridge.Config; }

  // L fills the low 16 bits and S the high 16, with the same layout in each. An 8 GB x16 two-rank
  // DIMM as L gives 8 | 0x100 | 0x400 = 0x508.
  static uint32_t Decode (const DimmSpec &L, const DimmSpec &S)
  {
    return L.Gb | (L.WidthCode << 8) | (L.TwoRank << 10) | (L.Flag8Gb << 11) | (S.Gb << 16) | (S.WidthCode << 24) |
           (S.TwoRank << 26) | (S.Flag8Gb << 27);
  }
  // Programs the controller's decode and the host bridge's map for P; remap over a 1 GB hole.
  void Program (const Population &P)
  {
    uint32_t  Total[2];
    for (uint32_t C = 0; C < 2; C++) {
      Mch ().Set (0x500C + 4 * C, 4, Decode (P.Dimms[C][0], P.Dimms[C][1]));
      // Bit 0 stays clear, so L is DIMM 0 and S is DIMM 1 in both channels. The location test
      // depends on this when it indexes Dimms with the DIMM number.
      Mch ().Set (0x5004 + 4 * C, 4, (P.RankInterleave ? BIT4 : 0) | (P.Enhanced ? BIT8 : 0));
      Total[C] = P.Dimms[C][0].Gb + P.Dimms[C][1].Gb;
    }
    // Equal totals make channel 0 the large one, the same tie rule that
    // ProgramChannelAddressDecode is tested for.
    uint32_t  Large = (Total[1] > Total[0]) ? 1 : 0;
    Mch ().Set (0x5000, 4, P.DdrType | (Large << 4) | (P.Stacked ? BIT8 : 0) | (P.StackedInvert << 9) |
                           ((Total[1 - Large] & 0x7F) << 12) | (P.StackedExponent << 24));
    Mch ().Set (0x5024, 4, (P.Hash ? BIT28 : 0) | (P.HashMask << 6) | (P.HashBit << 24));
    Tom   = (uint64_t)(Total[0] + Total[1]) * kGb;
    // Only the top of memory shrinks; the DIMM sizes in the decode registers stay whole, so some
    // valid-looking locations lie above TOM.
    if (P.ThreeQuarter) {
      Tom = Tom * 3 / 4;
    }
    // Memory below 4 GB ends at 3 GB at the latest, which leaves the 1 GB hole that the window
    // makes up for.
    Tolud = (Tom < 3 * kGb) ? Tom : 3 * kGb;
    HostBridge ().Set (0xA0, 8, Tom);
    HostBridge ().Set (0xBC, 4, Tolud);
    // For 16 GB, TOLUD is 3 GB, the window starts at 16 GB and TOUUD is 16 + 4 - 3 = 17 GB. The
    // three-quarter entry has 3 of its 4 GB, so TOM equals TOLUD and no window is needed.
    if (Tom > Tolud) {
      RemapBase = (Tom > 4 * kGb) ? Tom : 4 * kGb;
      Touud     = RemapBase + ((Tom < 4 * kGb) ? Tom : 4 * kGb) - Tolud;
      HostBridge ().Set (0x90, 8, RemapBase);
      // The limit register names the last 1 MB block inside the window, whereas Touud is the first
      // address after it.
      HostBridge ().Set (0x98, 8, Touud - kMb);
    } else {
      RemapBase = 0;
      Touud     = Tom;
      HostBridge ().Set (0x90, 8, 0x7FFFF00000ull);      // base above limit: no window
      HostBridge ().Set (0x98, 8, 0);
    }
  }
  // A DRAM address: below TOLUD or, with the window, from 4 GB to TOUUD.
  uint64_t SampleAddress (std::mt19937_64 &Random)
  {
    // For 16 GB this is 3 GB below the hole plus 13 GB from 4 GB up, which is again 16 GB. An
    // offset of exactly 3 GB skips the hole and becomes address 4 GB. Without a prior Program call
    // the size is 0 and the modulo below is undefined.
    uint64_t  Usable = Tolud + ((Touud > 4 * kGb) ? Touud - 4 * kGb : 0);
    // Multiples of 8 only: a location has no place for address bits 2 to 0, so any other address
    // could not come back unchanged.
    uint64_t  Offset = (Random () % (Usable >> 3)) << 3;
    return (Offset < Tolud) ? Offset : Offset - Tolud + 4 * kGb;
  }

  uint64_t  Tom = 0, Tolud = 0, RemapBase = 0, Touud = 0;
};

class PopulationTest : public AddressTranslationTest, public ::testing::WithParamInterface<Population> {};

TEST_P (PopulationTest, EverySampledAddressDecodesAndEncodesBack)
{
  const Population  &P = GetParam ();
  Program (P);
  // A fixed seed makes each run draw the same addresses, so a failure can be repeated.
  std::mt19937_64  Random (0xC0FFEE);
  uint32_t         Channels[2] = {}, Ranks[2] = {};
  for (int Sample = 0; Sample < 3000; Sample++) {
    uint64_t      Address = SampleAddress (Random);
    DIMM_ADDRESS  Location;
    ASSERT_EQ (SystemToDimmAddress (Address, &Location), EFI_SUCCESS) << std::hex << Address;
    EXPECT_EQ (Location.Controller, 0);
    // These two checks must stop the test, since the values index two-element arrays just below.
    ASSERT_LE (Location.Channel, 1);
    ASSERT_LE (Location.Rank, 1);
    Channels[Location.Channel]++;
    Ranks[Location.Rank]++;
    uint64_t  Back = 0;
    ASSERT_EQ (DimmToSystemAddress (&Location, &Back), EFI_SUCCESS)
      << std::hex << Address << " ch " << (int)Location.Channel << " dimm " << (int)Location.Dimm << " rank "
      << (int)Location.Rank << " bg " << (int)Location.BankGroup << " ba " << (int)Location.Bank << " row " << Location.Row
      << " col " << Location.Column;
    ASSERT_EQ (Back, Address);
  }
  // Both channels hold memory in every population, so both are reached.
  EXPECT_GT (Channels[0], 0u);
  EXPECT_GT (Channels[1], 0u);
  bool  TwoRank = P.Dimms[0][0].TwoRank || P.Dimms[0][1].TwoRank || P.Dimms[1][0].TwoRank || P.Dimms[1][1].TwoRank;
  // Works both ways: rank 1 must be reached when some DIMM has two ranks, and must never appear
  // when none has.
  EXPECT_EQ (Ranks[1] > 0, TwoRank);
}

TEST_P (PopulationTest, EveryLocationOfTheDimmsEncodesAndDecodesBack)
{
  const Population  &P = GetParam ();
  Program (P);
  std::mt19937_64  Random (0xBEEF);
  int              Encoded = 0;
  // Locations drawn from the bits the DIMMs have; those that lie above TOM (three-quarter
  // density) are the only ones the reverse path may refuse.
  for (int Sample = 0; Sample < 3000; Sample++) {
    // Starts from zero because the final comparison covers the whole structure, including fields
    // that are not drawn, such as Controller. A field added to DIMM_ADDRESS must be set on both
    // sides.
    DIMM_ADDRESS  In = {};
    In.Channel = (uint8_t)(Random () & 1);
    In.Dimm    = (uint8_t)((Random () >> 1) & 1);
    const DimmSpec  &D = P.Dimms[In.Channel][In.Dimm];
    if (D.Gb == 0) {
      continue;
    }
    uint32_t  Width   = (D.WidthCode == 0) ? 8 : (D.WidthCode == 1) ? 16 : 32;
    // The DIMM is placed in both halves of the decode word, so the answer does not depend on which
    // half is looked at.
    uint32_t  Columns = GetColumnBits (P.DdrType, Decode (D, D), TRUE);
    // Marks the DIMMs whose bank and column address together take one bit more, which leaves one
    // row bit less for the same size.
    bool      Eleven  = (P.DdrType == MEM_DDR4 && Width == 8) || (P.DdrType == MEM_DDR3 && Width == 8 && D.Flag8Gb) ||
                        (P.DdrType == MEM_LPDDR3 && Width == 16);
    // Each doubling of the size adds a row bit, and a second rank takes one away because the rows
    // are shared out between the ranks.
    uint32_t  RowBits = 24 + HighestSetBit (D.Gb) - 1 - (Eleven ? 11 : 10) - D.TwoRank;
    In.Rank      = (uint8_t)(D.TwoRank ? (Random () >> 2) & 1 : 0);
    // Other than on x8 DDR4, one group bit and the two bank bits together cover eight banks. This
    // is how DDR3 and LPDDR3 locations are drawn too.
    In.BankGroup = (uint8_t)((Random () >> 3) & ((P.DdrType == MEM_DDR4 && Width == 8) ? 3 : 1));
    In.Bank      = (uint8_t)((Random () >> 5) & 3);
    In.Row       = (uint32_t)((Random () >> 7) & ((1u << RowBits) - 1));
    In.Column    = (uint16_t)((Random () >> 40) & ((1u << Columns) - 1) & ~0u);
    uint64_t  Address = 0;
    EFI_STATUS  Status = DimmToSystemAddress (&In, &Address);
    if (Status != EFI_SUCCESS) {
      continue;
    }
    // Counted so that a reverse path refusing everything cannot pass. With one DIMM per channel
    // about 1500 of the 3000 draws hit a filled slot; if a quarter of these lie above TOM, about
    // 1125 remain, still over the limit of 1000.
    Encoded++;
    DIMM_ADDRESS  Back;
    ASSERT_EQ (SystemToDimmAddress (Address, &Back), EFI_SUCCESS);
    EXPECT_EQ (memcmp (&Back, &In, sizeof (In)), 0) << std::hex << Address;
  }
  // Nearly every drawn location is in the DRAM (the rest lie in bits a configuration leaves out).
  EXPECT_GT (Encoded, 1000);
}

INSTANTIATE_TEST_SUITE_P (Populations, PopulationTest, ::testing::ValuesIn (mPopulations),
                          [] (const ::testing::TestParamInfo<Population> &Info) { return std::string (Info.param.Label); });

TEST_F (AddressTranslationTest, DisabledMchBarLeavesTheOutputsUntouched)
{
  Program (mPopulations[0]);
  HostBridge ().Write (0x48, 4, kMchBar);                 // enable bit clear
  DIMM_ADDRESS  Out;
  // Filled with a pattern instead of zeros, so that even a zero written to a single field would be
  // noticed.
  memset (&Out, 0xAB, sizeof (Out));
  EXPECT_EQ (SystemToDimmAddress (0x1000, &Out), EFI_UNSUPPORTED);
  for (size_t Index = 0; Index < sizeof (Out); Index++) {
    EXPECT_EQ (((uint8_t *)&Out)[Index], 0xAB);
  }
  DIMM_ADDRESS  In = {};
  uint64_t      Address = 0x5555;
  EXPECT_EQ (DimmToSystemAddress (&In, &Address), EFI_UNSUPPORTED);
  EXPECT_EQ (Address, 0x5555u);
}

TEST_F (AddressTranslationTest, RemapWindowShowsTheDramUnderTheHole)
{
  Program (mPopulations[0]);                              // 16 GB: window from 16 GB over 1 GB
  DIMM_ADDRESS  Out;
  // The first two lines, the middle and the last line of the 1 GB hole.
  for (uint64_t Offset : { 0ull, 0x40ull, 512 * kMb, kGb - 64 }) {
    // The same DRAM has one valid address only: 3 GB + 0x40 is refused, while 16 GB + 0x40 reaches
    // the DRAM that lies at 3 GB + 0x40.
    EXPECT_EQ (SystemToDimmAddress (Tolud + Offset, &Out), EFI_UNSUPPORTED) << std::hex << Offset;
    DIMM_ADDRESS  Window, Dram;
    ASSERT_EQ (SystemToDimmAddress (RemapBase + Offset, &Window), EFI_SUCCESS);
    // Filled by hand to call DecodeSystemAddress directly. Passing TRUE has the address taken as a
    // DRAM address, so the hole does not refuse it and the result can serve as the reference.
    ADDRESS_DECODE_REGISTERS  R = {};
    // The same location as the DRAM address under the hole, decoded as DRAM.
    R.Tolud = Tolud; R.RemapBase = RemapBase; R.RemapLimit = Touud - kMb; R.Tom = Tom;
    R.ChannelDecode = (uint32_t)Mch ().Get (0x5000, 4);
    R.Interleave[0] = (uint32_t)Mch ().Get (0x5004, 4); R.Interleave[1] = (uint32_t)Mch ().Get (0x5008, 4);
    R.DimmDecode[0] = (uint32_t)Mch ().Get (0x500C, 4); R.DimmDecode[1] = (uint32_t)Mch ().Get (0x5010, 4);
    ADDRESS_TRANSLATION_OPS  Ops;
  FillAddressTranslationOps (&Ops);
    ASSERT_TRUE (DecodeSystemAddress (&Ops, &R, Tolud + Offset, TRUE, &Dram));
    EXPECT_EQ (memcmp (&Window, &Dram, sizeof (Dram)), 0);
  }
  EXPECT_EQ (SystemToDimmAddress (Touud, &Out), EFI_UNSUPPORTED);        // TOUUD is outside
  // The last line before TOUUD lies above the limit register's value but within its final 1 MB
  // block, so it has to be accepted.
  EXPECT_EQ (SystemToDimmAddress (Touud - 64, &Out), EFI_SUCCESS);
}

TEST_F (AddressTranslationTest, EqualChannelsAlternateEveryLine)
{
  Program (mPopulations[0]);
  for (uint32_t Line = 0; Line < 64; Line++) {
    DIMM_ADDRESS  Out;
    ASSERT_EQ (SystemToDimmAddress (Line * 64ull, &Out), EFI_SUCCESS);
    EXPECT_EQ (Out.Channel, Line & 1) << Line;
  }
  // Channel L in channel 1 flips the choice.
  Mch ().Set (0x5000, 4, Mch ().Get (0x5000, 4) | BIT4);
  DIMM_ADDRESS  Out;
  ASSERT_EQ (SystemToDimmAddress (0, &Out), EFI_SUCCESS);
  EXPECT_EQ (Out.Channel, 1);
}

TEST_F (AddressTranslationTest, AboveTwiceTheSmallChannelEverythingIsChannelL)
{
  Program (mPopulations[3]);                              // channel 0: 20 GB, channel 1: 8 GB
  std::mt19937_64  Random (7);
  for (int Sample = 0; Sample < 200; Sample++) {
    // Interleaving ends at 2 * 8 = 16 GB, so 20 GB is well past it. The range stops at 28 GB,
    // where the remap window begins; addresses in the window lead back to DRAM at 3 to 4 GB, which
    // is interleaved.
    uint64_t      Address = 20 * kGb + ((Random () % (8 * kGb)) & ~63ull);   // beyond twice the 8 GB channel
    DIMM_ADDRESS  Out;
    ASSERT_EQ (SystemToDimmAddress (Address, &Out), EFI_SUCCESS);
    EXPECT_EQ (Out.Channel, 0) << std::hex << Address;
  }
  DIMM_ADDRESS  Out;
  EXPECT_EQ (SystemToDimmAddress (Touud, &Out), EFI_UNSUPPORTED);
}

TEST_F (AddressTranslationTest, ReversePathRefusesLocationsOutsideTheDimms)
{
  Program (mPopulations[3]);                              // ch1: one x16 one-rank 8 GB DIMM
  // The highest column together with the top bank and group that an x16 DIMM has, to show that the
  // limits themselves are accepted. The initializers are positional, with column before row, so
  // reordering DIMM_ADDRESS would change their meaning without an error.
  DIMM_ADDRESS  Good = { 0, 1, 0, 0, 1, 3, 0x3FF, 0xFFFF };
  uint64_t      Address;
  ASSERT_EQ (DimmToSystemAddress (&Good, &Address), EFI_SUCCESS);
  // Each entry breaks a single limit and leaves the rest at zero. Row 0x20000 is the first one too
  // many: 8 bytes by 1024 columns by 8 banks make 64 KB per row, and 8 GB divided by 64 KB is
  // 0x20000 rows.
  struct { const char *What; DIMM_ADDRESS In; } Bad[] = {
    { "channel 2", { 0, 2, 0, 0, 0, 0, 0, 0 } },
    { "slot 2", { 0, 1, 2, 0, 0, 0, 0, 0 } },
    { "empty slot", { 0, 1, 1, 0, 0, 0, 0, 0 } },
    { "rank 1 of a one-rank DIMM", { 0, 1, 0, 1, 0, 0, 0, 0 } },
    { "bank group 2 on x16", { 0, 1, 0, 0, 2, 0, 0, 0 } },
    { "bank 8", { 0, 1, 0, 0, 0, 8, 0, 0 } },
    { "row past the DIMM", { 0, 1, 0, 0, 0, 0, 0, 0x20000 } },
    { "column past the DIMM", { 0, 1, 0, 0, 0, 0, 0x400, 0 } },
  };
  for (auto &B : Bad) {
    // Set again for each entry, so the check below proves that a refused call leaves the output
    // alone.
    Address = 0x1234;
    EXPECT_EQ (DimmToSystemAddress (&B.In, &Address), EFI_UNSUPPORTED) << B.What;
    EXPECT_EQ (Address, 0x1234u) << B.What;
  }
}

TEST_F (AddressTranslationTest, ColumnBitsTwoToZeroAreAddressBitsFiveToThree)
{
  // Run for all populations, because these three bits must not depend on size, type, interleave or
  // hash. The base address is below each TOLUD and has its low bits clear: Low = 5 gives
  // 0x12340028 and column bits 101.
  for (const Population &P : mPopulations) {
    Program (P);
    for (uint64_t Low = 0; Low < 8; Low++) {
      DIMM_ADDRESS  Out;
      ASSERT_EQ (SystemToDimmAddress (0x12340000ull | (Low << 3), &Out), EFI_SUCCESS) << P.Label;
      EXPECT_EQ (Out.Column & 7, Low) << P.Label;
    }
  }
}

TEST_F (AddressTranslationTest, ConfigurationSelectionAndRefinement)
{
  // A few rows of the selection table, both halves of the interleaved DDR4 two-DIMM case.
  EXPECT_EQ (SelectAddressMapConfig (MEM_DDR4, 2, 3, TRUE, 0, FALSE, 8, TRUE, TRUE, TRUE), 24);
  EXPECT_EQ (SelectAddressMapConfig (MEM_DDR4, 2, 3, TRUE, 0, FALSE, 8, TRUE, TRUE, FALSE), 22);
  EXPECT_EQ (SelectAddressMapConfig (MEM_DDR4, 2, 3, FALSE, 0, FALSE, 16, FALSE, TRUE, TRUE), 36);
  EXPECT_EQ (SelectAddressMapConfig (MEM_DDR3, 2, 3, FALSE, 1, TRUE, 8, TRUE, TRUE, TRUE), 16);
  EXPECT_EQ (SelectAddressMapConfig (MEM_DDR3, 2, 3, TRUE, 1, FALSE, 8, TRUE, TRUE, FALSE), 2);
  EXPECT_EQ (SelectAddressMapConfig (MEM_DDR3, 1, 2, TRUE, 1, TRUE, 8, TRUE, TRUE, TRUE), 8);
  EXPECT_EQ (SelectAddressMapConfig (MEM_LPDDR3, 1, 2, TRUE, 0, FALSE, 32, TRUE, TRUE, TRUE), 45);
  EXPECT_EQ (SelectAddressMapConfig (MEM_LPDDR3, 1, 2, TRUE, 0, FALSE, 32, TRUE, FALSE, TRUE), 48);
  EXPECT_EQ (SelectAddressMapConfig (MEM_DDR4, 1, 3, TRUE, 0, FALSE, 8, TRUE, TRUE, TRUE), 0);   // no such row
  ADDRESS_TRANSLATION_OPS  Ops;
  // The table lookups below go through Ops, so it has to be filled first.
  FillAddressTranslationOps (&Ops);
  ADDRESS_MAP_CONFIG       Map;
  ADDRESS_XOR_CONFIG       Xor;
  ASSERT_TRUE (FindAddressMapConfig (&Ops, &Map, 33));
  // The entry begins with its own configuration number, so the comparison also confirms that the
  // right row was found.
  const uint8_t  Row33[35] = { 33, 17, 0, 0, 6, 15, 14, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 16,
                               0, 13, 12, 11, 10, 9, 8, 7, 5, 4, 3 };
  EXPECT_EQ (memcmp (Map.Bytes, Row33, sizeof (Row33)), 0);
  ASSERT_TRUE (FindAddressXorConfig (&Ops, &Xor, 36));
  const uint8_t  Xor36[8] = { 36, 21, 20, 19, 13, 22, 0, 0 };
  EXPECT_EQ (memcmp (Xor.Bytes, Xor36, sizeof (Xor36)), 0);
  // A number without a row must be reported as FALSE rather than matched to a neighbouring entry.
  EXPECT_FALSE (FindAddressMapConfig (&Ops, &Map, 50));
  EXPECT_EQ (GetDimmWidth (0), 8);
  EXPECT_EQ (GetDimmWidth (1), 16);
  EXPECT_EQ (GetDimmWidth (2), 32);
}

}  // namespace
