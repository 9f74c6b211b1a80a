/** @file  Timing calculation: the frequency table against its construction rule, the look-ups,
           the ceiling from the capability registers, CL and CWL against the JEDEC speed bins, the
           derived timings, XMP agreement and the supply voltages. **/
#include "SpdTestSupport.h"

#include <cmath>

using namespace MemoryInitTest;
using QzHost::SpdDramType;
using QzHost::SpdParameters;

namespace {

// Checks how SPD contents, capability registers and policy settings turn into a data rate, clock
// counts and supply voltages. Most tests fit modules and run the whole ProcessSpdStep, then read
// the results of channel 0 through Timing, where index 0 is the standard profile, 1 the custom one
// and 2 and 3 the XMP ones. The look-up, ceiling and write latency tests call a single function
// instead, and where it relies on decoded DIMM data they fill those output fields by hand. Periods
// are in femtoseconds and rates in MT/s. The emulated host bridge supplies the capability
// registers, so a ceiling has to be written there before the step runs.
class SpdTimingsTest : public SpdFixture {
 protected:
  // A DDR4 ceiling of 2133 MT/s: 133 MHz code 3 (ratio 8).
  void Ceiling2133 () { Board->SystemAgent ().HostBridge.Config.Set (0xEC, 4, 3u << 17); }
};

TEST (MemoryFrequencies, TableFollowsItsRule)
{
  // The first and last rows are sentinels and no real rates. The first pairs the largest period
  // with the largest rate, the last holds zero in both, and the rates between them rise without a
  // gap.
  EXPECT_EQ (Copy (mMemoryFrequencies[0].ClockPeriodFs), 0xFFFFFFFFu);
  EXPECT_EQ (Copy (mMemoryFrequencies[0].DataRate), 0x7FFFFFFFu);
  EXPECT_EQ (Copy (mMemoryFrequencies[MEMORY_FREQUENCY_COUNT - 1].DataRate), 0u);
  EXPECT_EQ (Copy (mMemoryFrequencies[MEMORY_FREQUENCY_COUNT - 1].ClockPeriodFs), 0u);
  // Every rate of the two grids, built here: 100 MT/s up to 6300 and 400/3 steps up to 8400.
  std::map<uint32_t, std::pair<double, uint8_t>>  Expected;
  // Even multiples of 100 MT/s carry flag 0x2, odd ones 0x8, the mark of a rate that needs the
  // doubled ratio on the 100 MHz clock.
  for (uint32_t Rate = 800; Rate <= 6300; Rate += 100) {
    Expected[Rate] = { (double)Rate, (uint8_t)(((Rate / 100) % 2 == 0) ? 0x2 : 0x8) };
  }
  for (uint32_t K = 6; K <= 63; K++) {
    double   Exact = K * 400.0 / 3.0;
    uint32_t Rate  = (uint32_t)std::lround (Exact);
    // Rates on both grids merge into one entry, so the flags are ORed. 1200 is 12 x 100 (0x2) and
    // 9 x 400/3 (0x4), giving 0x6. The exact value replaces the rounded one because the period is
    // derived from it.
    Expected[Rate].first   = Exact;
    Expected[Rate].second |= (K % 2 == 0) ? 0x1 : 0x4;
  }
  // The grids have 56 and 58 rates and share 14 of them, 800 to 6000 in steps of 400, which leaves
  // 100.
  ASSERT_EQ (Expected.size (), 100u);
  uint32_t  Row = 1;
  for (auto &[Rate, Entry] : Expected) {
    SCOPED_TRACE (Rate);
    ASSERT_LE (Row, (uint32_t)MEMORY_FREQUENCY_LAST);
    EXPECT_EQ (Copy (mMemoryFrequencies[Row].DataRate), Rate);
    EXPECT_EQ (Copy (mMemoryFrequencies[Row].Flags), Entry.second);
    // Two transfers a clock make the period 2e9 / rate. The unrounded rate matters: 1066.67 gives
    // 1875000, while 1067 would give 1874414. 2133 is the one exception, with 938000 in the table
    // where the formula gives 937500.
    uint32_t  Tck = (Rate == 2133) ? 938000 : (uint32_t)std::lround (2e9 / Entry.first);
    EXPECT_EQ (Copy (mMemoryFrequencies[Row].ClockPeriodFs), Tck);
    Row++;
  }
  // Literal values guard against a mistake shared by the table and the formula above.
  struct { uint32_t Rate, Tck; uint8_t Flags; } Telling[] = {
    { 800, 2500000, 0x3 }, { 1067, 1875000, 0x1 }, { 1200, 1666667, 0x6 }, { 1333, 1500000, 0x1 }, { 1600, 1250000, 0x3 },
    { 1867, 1071429, 0x1 }, { 2133, 938000, 0x1 }, { 2400, 833333, 0x3 }, { 2667, 750000, 0x1 }, { 3200, 625000, 0x3 },
    { 4133, 483871, 0x4 }, { 6400, 312500, 0x1 }, { 8400, 238095, 0x4 },
  };
  for (auto &T : Telling) {
    EXPECT_EQ (DataRateToClockPeriod (T.Rate), T.Tck) << T.Rate;
  }
  EXPECT_EQ (Copy (mMemoryFrequencies[MEMORY_FREQUENCY_LAST].DataRate), 8400u);
  // A rate without a row yields the period of 800 MT/s, the slowest clock, and not an error.
  EXPECT_EQ (DataRateToClockPeriod (2401), 2500000u);
  EXPECT_EQ (DataRateToClockPeriod (0), 2500000u);
}

TEST_F (SpdTimingsTest, SupportedRateForAClock)
{
  // Ref 0 is the 133 MHz clock, 1 the 100 MHz one. 900000 lies between 2267 (882353) and 2200
  // (909091); the slower row, 2200, belongs to the 100 MHz grid only, so the walk goes on to 2133.
  // At Ref 1 the row 1867 is passed over in the same way and 1800 is taken.
  struct { const char *Label; uint32_t Ref, Tck, Rate, RowTck; uint8_t Doubled; } Cases[] = {
    { "a table row", 0, 833333, 2400, 833333, 0 },
    { "between rows: the slower one, then down to a 133 MHz rate", 0, 900000, 2133, 938000, 0 },
    { "100 MHz walks down past 133 MHz rows", 1, 1071429, 1800, 1111111, 0 },
    { "half ratio reports the doubled flag", 0, 1666667, 1200, 1666667, 1 },
    { "the fastest row", 0, 238095, 8400, 238095, 1 },
    { "faster than the table", 0, 100000, 8400, 238095, 1 },
    { "slower than the slowest row", 0, 2600000, 0, 0, 0 },
  };
  for (auto &C : Cases) {
    SCOPED_TRACE (C.Label);
    // The preset values are no valid answers, so an output the function fails to write is noticed,
    // also where 0 is expected.
    UINT32  Index = 77, RowTck = 77;
    UINT8   Doubled = 7;
    EXPECT_EQ (ClockPeriodToSupportedRate (&Ctx (), C.Ref, C.Tck, &Index, &RowTck, &Doubled), C.Rate);
    EXPECT_EQ (RowTck, C.RowTck);
    EXPECT_EQ (Doubled, C.Doubled);
    // With no supported rate the index points at row 0, whose data rate is the sentinel and not
    // the 0 that is returned.
    EXPECT_EQ (Copy (mMemoryFrequencies[Index].DataRate), C.Rate == 0 ? 0x7FFFFFFFu : C.Rate);
  }
  // The doubled flag starts as the context's.
  Ctx ().Outputs.DoubledRatio = 1;
  // 2400 needs no doubled ratio and gave 0 above, so the 1 can only come from the context. The
  // call also shows that the index and period outputs may be NULL.
  UINT8  Doubled = 0;
  EXPECT_EQ (ClockPeriodToSupportedRate (&Ctx (), 0, 833333, NULL, NULL, &Doubled), 2400u);
  EXPECT_EQ (Doubled, 1);
}

TEST_F (SpdTimingsTest, CasLatencyFromJedecSpeedBins)
{
  struct { const char *Label; SpdParameters P; uint32_t Rate, Cl; } Bins[] = {
    { "DDR4-2400 16-16-16", Ddr4Bin (2400, 16), 2400, 16 },
    { "DDR4-2133 15-15-15", Ddr4Bin (2133, 15), 2133, 15 },
    { "DDR3-1600 11-11-11", Ddr3Bin (1600, 11), 1600, 11 },
  };
  for (auto &B : Bins) {
    SCOPED_TRACE (B.Label);
    SetUp ();
    Fit (0, 0, B.P);
    ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
    EXPECT_EQ (Copy (Ctx ().Outputs.DataRate), B.Rate);
    EXPECT_EQ (Copy (Timing ().CasLatency), B.Cl);
    EXPECT_EQ (Copy (Out (0, 0).Timing[0].CasLatency), B.Cl);
    // Channel 1 has no DIMM, yet it receives the common result as well.
    EXPECT_EQ (Copy (Ctx ().Outputs.Channels[1].Timing[0].CasLatency), B.Cl);
  }
  // A faster module under a 2133 ceiling runs at 2133 with the CL of its tAA there.
  SetUp ();
  Ceiling2133 ();
  // tAA is 22 x 0.625 ns = 13.75 ns. At 0.938 ns that is 14.66 clocks, so CL 15 is needed.
  Fit (0, 0, Ddr4Bin (3200, 22));
  ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Timing ().ClockPeriod), 938000u);
  EXPECT_EQ (Copy (Ctx ().Outputs.DataRate), 2133u);
  EXPECT_EQ (Copy (Ctx ().Outputs.ClockPeriodFs), 938000u);
  EXPECT_EQ (Copy (Timing ().CasLatency), 15);
}

TEST_F (SpdTimingsTest, CasLatencyRulesAndFallback)
{
  // tAA of 19.16 ns at 2400 gives CL 23, which DDR4 runs as 24.
  SpdParameters  P = Ddr4Bin (2400, 23);
  // With the CasMask untouched, CL 24 is available and the rate can stay at 2400.
  Fit (0, 0, P);
  ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Timing ().CasLatency), 24);
  EXPECT_EQ (Copy (Ctx ().Outputs.DataRate), 2400u);
  // Without 24 in the mask the search passes the highest CL and drops to the next 133 MHz rate,
  // where the CL is recomputed with the 1 % guard band.
  SetUp ();
  // Mask bit n stands for CL n + 7, so bits 0 to 16 offer CL 7 to 23. CL 23 itself does not help
  // at 2400, since it has to run as 24.
  P.Timing.CasMask = 0x1FFFF & ~(1u << (24 - 7));
  Fit (0, 0, P);
  ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Ctx ().Outputs.DataRate), 2133u);
  EXPECT_EQ (Copy (Timing ().CasLatency), 21);          // 19.16 ns / 0.938 ns
  // After that fallback every DIMM's CL is recomputed: the other DIMM (examined last) alone
  // would give CL 15, short of the first DIMM's 19.16 ns.
  SetUp ();
  Fit (0, 0, P);
  SpdParameters  Fast = Ddr4Bin (2400, 16);
  // Bits 0 to 17 include CL 24, so this module has no reason of its own to leave 2400. Its tAA of
  // 13.33 ns needs only 15 clocks at 2133.
  Fast.Timing.CasMask = 0x3FFFF;
  Fit (1, 0, Fast);
  ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Ctx ().Outputs.DataRate), 2133u);
  EXPECT_EQ (Copy (Timing ().CasLatency), 21);
  // The chosen CL must cover the slowest module: 21 x 0.938 ns is 19.70 ns, enough for its 19.16
  // ns.
  EXPECT_GE (21u * 938000u, 19159000u);

  // CL x tCK may reach 20 ns but not pass it.
  struct { uint32_t TaaPs; uint32_t Status; uint32_t Cl; } Cap[] = { { 19500, 0, 16 }, { 20500, MEM_STATUS_FATAL, 0 } };
  for (auto &C : Cap) {
    SetUp ();
    SpdParameters  D = Ddr3Bin (1600, 11);
    // At 1.25 ns a tAA of 19.5 ns rounds up to 16 clocks, exactly 20 ns, and passes. 20.5 ns needs
    // 17 clocks or 21.25 ns, and a slower rate cannot help, as tAA itself is already over the
    // limit.
    D.Timing.tAA = C.TaaPs;
    D.Timing.CasMask = 0x7FFF;
    Fit (0, 0, D);
    EXPECT_EQ (ProcessSpdStep (&Ctx ()), C.Status) << C.TaaPs;
    if (C.Status == 0) {
      EXPECT_EQ (Copy (Timing ().CasLatency), C.Cl);
      EXPECT_EQ (Copy (Ctx ().Outputs.DataRate), 1600u);
    }
  }
}

TEST_F (SpdTimingsTest, CasWriteLatencyBoundariesAreInclusive)
{
  // The rows come in pairs around a limit: 833333 still gets CWL 16, one femtosecond more gets 14.
  // On DDR4 the CL matters too, since CWL must not exceed it: within one clock range CL 16 gives
  // 16 but CL 15 gives 14. A clock slower than the last range yields 0.
  struct { MEMORY_DDR_TYPE Type; uint8_t Byte2; uint32_t Tck; uint16_t Cl; uint16_t Cwl; } Cases[] = {
    { MEM_DDR4, 0x0C, 769231, 18, 18 }, { MEM_DDR4, 0x0C, 769232, 15, 14 }, { MEM_DDR4, 0x0C, 833333, 16, 16 },
    { MEM_DDR4, 0x0C, 833334, 16, 14 }, { MEM_DDR4, 0x0C, 938000, 15, 14 }, { MEM_DDR4, 0x0C, 938001, 15, 12 },
    { MEM_DDR4, 0x0C, 1071429, 13, 12 }, { MEM_DDR4, 0x0C, 1071430, 10, 9 }, { MEM_DDR4, 0x0C, 1250000, 11, 11 },
    { MEM_DDR4, 0x0C, 1250001, 11, 9 }, { MEM_DDR4, 0x0C, 1875000, 9, 9 }, { MEM_DDR4, 0x0C, 1875001, 9, 0 },
    { MEM_DDR3, 0x0B, 938000, 14, 10 }, { MEM_DDR3, 0x0B, 1071429, 13, 9 }, { MEM_DDR3, 0x0B, 1250000, 11, 8 },
    { MEM_DDR3, 0x0B, 1250001, 10, 7 }, { MEM_DDR3, 0x0B, 2500000, 6, 5 }, { MEM_DDR3, 0x0B, 2500001, 6, 0 },
    { MEM_LPDDR3, 0x0F, 1071429, 14, 9 }, { MEM_LPDDR3, 0x0F, 1500000, 12, 7 }, { MEM_LPDDR3, 0x0F, 1666667, 10, 6 },
    { MEM_LPDDR3, 0x0F, 1666668, 8, 7 },
  };
  for (auto &C : Cases) {
    SCOPED_TRACE (testing::Message () << "type " << C.Type << " tCK " << C.Tck);
    SetUp ();
    // No step runs here, so the fields that decoding and the CL calculation would leave behind are
    // set by hand, along with the SPD type byte.
    DIMM_OUTPUT_RECORD  &D = Out (0, 0);
    D.Status  = 2;
    D.DdrType = C.Type;
    Spd (0, 0)[2] = C.Byte2;
    D.Timing[0].ClockPeriod = C.Tck;
    D.Timing[0].CasLatency  = C.Cl;
    // The call succeeds even for the rows that expect a CWL of 0; a clock outside the ranges is
    // not reported as a failure.
    ASSERT_TRUE (GetCasWriteLatency (&Ctx ()));
    EXPECT_EQ (Copy (Timing ().CasWriteLatency), C.Cwl);
    // The slow LPDDR3 clock runs CL 10 with it.
    EXPECT_EQ (Copy (Timing ().CasLatency), (C.Type == MEM_LPDDR3 && C.Tck > 1666667) ? 10 : 0);
  }
}

TEST_F (SpdTimingsTest, DerivedTimings)
{
  // tRP above tRCD: the shared field carries tRP.
  SpdParameters  P = Ddr4Bin (2400, 16);
  // tRCD alone would be 15 clocks, so the 18 expected below can only come from the longer tRP.
  P.Timing.tRCD = 12500;
  P.Timing.tRP  = 15000;
  Fit (0, 0, P);
  ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Timing ().TrcdTrp), 18);                // 15 ns at 0.833 ns
  EXPECT_EQ (Copy (Timing ().Trefi), 9364);                // 7.8 us / 833 ps, rounded up
  EXPECT_EQ (Copy (Timing ().Trfc), 420);                  // 350 ns for 8 Gb
  // At 0.833 ns the long and short write-to-read delays are 7.5 ns and 2.5 ns, tWR is 15 ns and
  // tRTP 7.5 ns, which gives 9, 3, 18 and 9 clocks.
  EXPECT_EQ (Copy (Timing ().TwtrLong), 9);
  EXPECT_EQ (Copy (Timing ().TwtrShort), 3);
  EXPECT_EQ (Copy (Timing ().Twr), 18);
  EXPECT_EQ (Copy (Timing ().Trtp), 9);
  EXPECT_EQ (Copy (Timing ().CommandRate), 1);

  // tWR is 15 ns rounded up to a count that the DDR4 mode register can express, and tRTP is half
  // of it. 15 / 0.682 gives 22, which has no encoding, so 24 is used. At 2.5 ns the 6 and 3 clocks
  // are raised to the minimum of 10 and 5.
  EXPECT_EQ (GetDdr4Twr (750000), 20);
  EXPECT_EQ (GetDdr4Twr (682000), 24);                     // 22 becomes 24
  EXPECT_EQ (GetDdr4Twr (1250000), 12);
  EXPECT_EQ (GetDdr4Twr (2500000), 10);
  EXPECT_EQ (GetDdr4Trtp (682000), 12);                    // 11 becomes 12
  EXPECT_EQ (GetDdr4Trtp (2500000), 5);

  // LPDDR3: an all-bank precharge of tRPpb + 4 clocks is not believed; + 2 is.
  for (uint32_t Extra : { 4u, 2u }) {
    SetUp ();
    SpdParameters  L = Ddr4Bin (1600, 12, 8, 32);
    L.Type = SpdDramType::Lpddr3;
    L.Timing.tRCD  = 18000;
    L.Timing.tRP   = 18000;
    // At 1.25 ns the per-bank 18 ns takes 15 clocks. Four clocks more make 23 ns or 19 clocks,
    // which is dropped to 0; two more make 20.5 ns or 17 clocks, which is kept.
    L.Timing.tRPab = 18000 + Extra * 1250;
    Fit (0, 0, L);
    // LPDDR3 needs valid board maps or the step returns an invalid parameter before the timings
    // can be read. The string holds a zero byte, so it is copied by length.
    memcpy (Ctx ().Inputs.ChannelInputs[0].DqsByteMap, "\0\1\2\3\4\5\6\7", 8);
    const uint8_t  Dq[12] = { 0xFF, 0, 0, 0, 0xFF, 0, 0xFF };
    memcpy (Ctx ().Inputs.ChannelInputs[0].DqByteMap, Dq, 12);
    ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
    EXPECT_EQ (Copy (Timing ().TrcdTrp), 15);
    EXPECT_EQ (Copy (Timing ().TrpAllBank), Extra == 4 ? 0 : 17) << Extra;
  }
}

TEST_F (SpdTimingsTest, XmpProfilesMustAgree)
{
  // Builds modules whose two XMP profiles differ in nothing but CL, so a lost profile is due to
  // that one value.
  auto  Module = [] (uint32_t Cl1, uint32_t Cl2) {
    SpdParameters  P = Ddr4Bin (2400, 17);
    P.Xmp = true;
    P.XmpProfile1.DataRate = 2400;
    P.XmpProfile1.Cl = Cl1;
    P.XmpProfile1.tRCD = P.XmpProfile1.tRP = 13750;
    P.XmpProfile2Enabled = true;
    P.XmpProfile2.DataRate = 2400;
    P.XmpProfile2.Cl = Cl2;
    P.XmpProfile2.tRCD = P.XmpProfile2.tRP = 13750;
    return P;
  };
  // Each profile is judged alone: if only the CL of profile 1 differs, bit 0 goes and mask 2
  // remains. If both differ, nothing is left.
  struct { uint32_t A1, A2, B1, B2; uint8_t Mask; } Cases[] = { { 15, 16, 15, 16, 3 }, { 15, 16, 16, 16, 2 }, { 15, 16, 16, 17, 0 } };
  for (auto &C : Cases) {
    SetUp ();
    Fit (0, 0, Module (C.A1, C.A2));
    Fit (1, 0, Module (C.B1, C.B2));
    ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
    EXPECT_EQ (Ctx ().Outputs.XmpProfileMask, C.Mask) << C.A1 << C.B1;
  }
  // The XMP clock of the first DIMM is kept.
  EXPECT_EQ (Copy (Ctx ().Outputs.XmpClockPeriod[0]), 833000u);
  // tRRD is the one timing the DIMMs' XMP profiles need not agree on; it is still stored.
  SetUp ();
  Fit (0, 0, Module (15, 16));
  Fit (1, 0, Module (15, 16));
  // The byte counts in units of 0.125 ns, so 40 is 5 ns and 56 is 7 ns.
  Spd (0, 0)[202] = 40;                          // 5 ns
  Spd (1, 0)[202] = 56;                          // 7 ns
  ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  EXPECT_EQ (Ctx ().Outputs.XmpProfileMask, 3);
  // The slower DIMM decides: 7 / 0.833 is 8.4 and so 9 clocks, while the 5 ns of the first DIMM
  // would be too short for the second.
  EXPECT_EQ (Copy (Timing (2).Trrd), 9);           // 7 ns at 0.833 ns, rounded up
}

TEST_F (SpdTimingsTest, CeilingFromTheCapabilities)
{
  // A, B and C are the registers at 0xE4, 0xE8 and 0xEC. A speed code of 1 means 2667 and each
  // further code takes off one 266 MT/s step, so 4 is 1867 and 7 is 1067; code 0 sets no lower
  // limit than 2667. For XMP a 100 MHz rate wins only if it beats the 133 MHz one: 2200 over 2133
  // selects Ref 1.
  struct { const char *Label; MEMORY_DDR_TYPE Type; uint32_t A, B, C; uint8_t Profile; uint32_t Limit; uint32_t Rate, Ref; } Cases[] = {
    { "DDR4 code 0", MEM_DDR4, 0, 0, 0, 0, 0, 2667, 0 },
    { "DDR4 code 1", MEM_DDR4, 0, 0, 1u << 17, 0, 0, 2667, 0 },
    { "DDR4 code 2", MEM_DDR4, 0, 0, 2u << 17, 0, 0, 2400, 0 },
    { "DDR4 code 4", MEM_DDR4, 0, 0, 4u << 17, 0, 0, 1867, 0 },
    { "DDR4 code 7", MEM_DDR4, 0, 0, 7u << 17, 0, 0, 1067, 0 },
    { "LPDDR3 code 3", MEM_LPDDR3, 0, 0, 3u << 14, 0, 0, 2133, 0 },
    { "DDR3 code 4", MEM_DDR3, 0, 4u << 4, 0, 0, 0, 1867, 0 },
    { "DDR4 code in the DDR3 field is ignored", MEM_DDR4, 0, 4u << 4, 0, 0, 0, 2667, 0 },
    { "unlocked", MEM_DDR4, BIT3, 0, 4u << 17, 0, 0, 4133, 0 },
    { "a policy limit", MEM_DDR4, 0, 0, 0, 0, 1600, 1600, 0 },
    { "XMP: 100 MHz faster", MEM_DDR4, 0, 5u << 21, 3u << 17, 2, 0, 2200, 1 },
    { "XMP: 133 MHz faster", MEM_DDR4, 0, 1u << 21, 3u << 17, 2, 0, 2133, 0 },
    { "standard ignores 100 MHz", MEM_DDR4, 0, 5u << 21, 3u << 17, 0, 0, 2133, 0 },
  };
  for (auto &C : Cases) {
    SCOPED_TRACE (C.Label);
    SetUp ();
    Board->SystemAgent ().HostBridge.Config.Set (0xE4, 4, C.A);
    Board->SystemAgent ().HostBridge.Config.Set (0xE8, 4, C.B);
    Board->SystemAgent ().HostBridge.Config.Set (0xEC, 4, C.C);
    // The ceiling is read from a different field for each DRAM type, and as no DIMM is decoded
    // here the type has to be given.
    Ctx ().Outputs.DdrType = C.Type;
    Ctx ().Inputs.Config.TimingProfile = C.Profile;
    Ctx ().Inputs.ExtraConfigWord = C.Limit;
    EXPECT_EQ (GetMaxMemoryFrequency (&Ctx ()), 0u);
    EXPECT_EQ (Copy (Ctx ().Outputs.MaxDataRate), C.Rate);
    EXPECT_EQ (Copy (Ctx ().Outputs.RefClockSelect), C.Ref);
    EXPECT_EQ (Copy (Ctx ().Outputs.MinClockPeriod), DataRateToClockPeriod (C.Rate));
  }
  // Two-point mode 1 trains at the low point.
  SetUp ();
  Ctx ().Outputs.DdrType = MEM_DDR4;
  Ctx ().Inputs.Config.TwoPointMode = 1;
  GetMaxMemoryFrequency (&Ctx ());
  EXPECT_EQ (Copy (Ctx ().Outputs.MaxDataRate), 1333u);
  // The second call runs in the same context, so it must replace the 1333 already stored. A rate
  // given here takes precedence over the built-in low point.
  Ctx ().Inputs.Config.LowPointRate = 1600;
  GetMaxMemoryFrequency (&Ctx ());
  EXPECT_EQ (Copy (Ctx ().Outputs.MaxDataRate), 1600u);
}

TEST_F (SpdTimingsTest, CeilingOnTheLaterProcessor)
{
  // Fits two modules in channel 0 and marks them as decoded. GetMaxMemoryFrequency is called
  // alone, so the status, type and DIMM count it would otherwise find from the SPD decoding are
  // set here.
  auto  Two = [&] (const char *PartA, const char *PartB) {
    for (uint32_t Slot = 0; Slot < 2; Slot++) {
      SpdParameters  P = Ddr4Bin (2400, 17);
      P.PartNumber = Slot ? PartB : PartA;
      Fit (0, Slot, P);
      Out (0, Slot).Status = 2;
      Out (0, Slot).DdrType = MEM_DDR4;
      Out (0, Slot).ModuleType = 2;
    }
    Ctx ().Outputs.Channels[0].DimmCount = 2;
  };
  // Code 1 in C allows 2667. Two DIMMs in a channel lower that to 2400 on stepping 9; on stepping
  // 10 this takes both different part numbers and BIT12 of the training options. The mixed flag is
  // reported with or without that option, and ExtendedRatioAllowed is set on an unlocked part even
  // when overclocking is off.
  struct { const char *Label; uint32_t Stepping, A, C, Options, TrainingOptions; bool Mixed; uint32_t Rate; uint8_t Extended, MixedFlag; } Cases[] = {
    { "unlocked with overclocking: the wide limit", 10, BIT3, 0, BIT1, 0, false, 8400, 1, 0 },
    { "unlocked without overclocking", 10, BIT3, 0, 0, 0, false, 2667, 1, 0 },
    { "older stepping, two DIMMs a channel", 9, 0, 1u << 17, 0, 0, false, 2400, 0, 0 },
    { "mixed part numbers with the option", 10, 0, 1u << 17, 0, BIT12, true, 2400, 0, 1 },
    { "mixed part numbers without it", 10, 0, 1u << 17, 0, 0, true, 2667, 0, 1 },
    { "same part numbers", 10, 0, 1u << 17, 0, BIT12, false, 2667, 0, 0 },
  };
  for (auto &C : Cases) {
    SCOPED_TRACE (C.Label);
    SetUp ();
    // SetUp has chosen stepping 9, so the row's value must be written after it.
    Ctx ().Inputs.SteppingCode = C.Stepping;
    Ctx ().Inputs.Options = C.Options;
    Ctx ().Inputs.Config.TrainingOptions = C.TrainingOptions;
    Board->SystemAgent ().HostBridge.Config.Set (0xE4, 4, C.A);
    Board->SystemAgent ().HostBridge.Config.Set (0xEC, 4, C.C);
    Ctx ().Outputs.DdrType = MEM_DDR4;
    Two ("QZ4U8G2400S8", C.Mixed ? "QZ4U8G2400S9" : "QZ4U8G2400S8");
    GetMaxMemoryFrequency (&Ctx ());
    EXPECT_EQ (Copy (Ctx ().Outputs.MaxDataRate), C.Rate);
    EXPECT_EQ (Ctx ().Outputs.ExtendedRatioAllowed, C.Extended);
    EXPECT_EQ (Ctx ().Outputs.MixedPartNumbers, C.MixedFlag);
  }
}

TEST_F (SpdTimingsTest, SupplyVoltages)
{
  // Mv is indexed by profile: standard, custom, XMP 1 and XMP 2. The custom entry repeats the
  // standard voltage while the policy gives none, and an XMP profile the module lacks stays 0.
  // DDR3 that allows 1.25 V is expected at 1200 mV.
  struct { const char *Label; SpdParameters P; void (*Edit) (uint8_t *); uint32_t Mv[4]; } Cases[] = {
    { "DDR4", Ddr4Bin (2400, 17), nullptr, { 1200, 1200, 0, 0 } },
    { "DDR3L", Ddr3Bin (1600, 11), nullptr, { 1350, 1350, 0, 0 } },
    { "DDR3 1.25 V", Ddr3Bin (1600, 11), [] (uint8_t *S) { S[6] |= BIT2; }, { 1200, 1200, 0, 0 } },
    { "LPDDR3", [] { SpdParameters L = Ddr4Bin (1600, 12, 8, 32); L.Type = SpdDramType::Lpddr3; return L; } (),
      nullptr, { 1200, 1200, 0, 0 } },
    { "LPDDR3 1.5 V", [] { SpdParameters L = Ddr4Bin (1600, 12, 8, 32); L.Type = SpdDramType::Lpddr3; return L; } (),
      [] (uint8_t *S) { S[11] = 0; }, { 1500, 1500, 0, 0 } },
    { "DDR4 XMP 1.35 V", [] { SpdParameters X = Ddr4Bin (2400, 17); X.Xmp = true; X.XmpProfile1.DataRate = 2400;
                              X.XmpProfile1.VoltageMv = 1350; return X; } (), nullptr, { 1200, 1200, 1350, 0 } },
    { "DDR3 XMP 1.65 V", [] { SpdParameters X = Ddr3Bin (1600, 11); X.Xmp = true; X.XmpProfile1.DataRate = 1600;
                              X.XmpProfile1.VoltageMv = 1650; return X; } (), nullptr, { 1350, 1350, 1650, 0 } },
  };
  for (auto &C : Cases) {
    SCOPED_TRACE (C.Label);
    SetUp ();
    Fit (0, 0, C.P);
    if (C.Edit) {
      C.Edit (Spd (0, 0));
    }
    // Only the LPDDR3 rows depend on these maps. DDR3 and DDR4 rows ignore them, so they are
    // written without asking for the type.
    memcpy (Ctx ().Inputs.ChannelInputs[0].DqsByteMap, "\0\1\2\3\4\5\6\7", 8);
    const uint8_t  Dq[12] = { 0xFF, 0, 0, 0, 0xFF, 0, 0xFF };
    memcpy (Ctx ().Inputs.ChannelInputs[0].DqByteMap, Dq, 12);
    ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
    for (int Profile = 0; Profile < 4; Profile++) {
      EXPECT_EQ (Copy (Ctx ().Outputs.SupplyVoltage[Profile]), C.Mv[Profile]) << Profile;
      // The voltage is common to the controller, so the empty channel 1 carries it too.
      EXPECT_EQ (Copy (Ctx ().Outputs.Channels[1].SupplyVoltage[Profile]), C.Mv[Profile]) << Profile;
    }
  }
  // The custom profile's voltage comes from the policy.
  SetUp ();
  Fit (0, 0, Ddr4Bin (2400, 17));
  // In millivolts. Without it the custom profile would show the 1200 of the DDR4 row above.
  Ctx ().Inputs.Config.CustomOverrideA = 1250;
  ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Ctx ().Outputs.SupplyVoltage[1]), 1250u);
}

TEST_F (SpdTimingsTest, CustomProfileTakesItsCountsAndFallsBackToTheSpd)
{
  Fit (0, 0, Ddr4Bin (2400, 17));
  auto  &In = Ctx ().Inputs.ChannelInputs[0].Dimms[0];
  // Custom timings are 16-bit clock counts, placed in the override array by their index. Both
  // differ from what the module would get by itself, for instance CL 17 from its speed bin.
  uint16_t  Cl = 18, Tras = 40;
  memcpy (&In.TimingOverrides[CUSTOM_CL], &Cl, 2);
  memcpy (&In.TimingOverrides[CUSTOM_TRAS], &Tras, 2);
  // Selects the custom profile, the one that reads the overrides.
  Ctx ().Inputs.Config.TimingProfile = 1;
  ASSERT_EQ (ProcessSpdStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Timing (1).CasLatency), 18);
  EXPECT_EQ (Copy (Timing (1).Tras), 40);
  EXPECT_EQ (Copy (Timing (1).TrcdTrp), Copy (Timing (0).TrcdTrp));     // no count: the SPD's
  // Overriding counts does not touch the clock: the rate is still the one the module's SPD allows.
  EXPECT_EQ (Copy (Ctx ().Outputs.DataRate), 2400u);
}

}  // namespace
