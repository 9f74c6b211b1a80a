/** @file  The controller timing registers from a channel's active timings, the turnarounds and
           their two-DIMM adjustments, refresh, the late command-rate update, and the single field
           writer over every field code with and without the kept image. **/
#include "SpdTestSupport.h"

using namespace MemoryInitTest;

namespace {

// Gives both channels the same DDR4-2400 timings with one rank each. The tests change single
// values, run one of the timing writers and compare register fields with hand-worked numbers, and
// often with the image kept in the register cache, which later field updates start from.
class McTimingsTest : public SpdFixture {
 protected:
  // Several tests call this again in the middle to get back to the base values, so it has to
  // assign each field it relies on instead of adjusting it.
  void SetUp () override
  {
    SpdFixture::SetUp ();
    Ctx ().Outputs.DdrType = MEM_DDR4;
    Ctx ().Outputs.DataRate = 2400;
    for (uint32_t C = 0; C < MEM_CHANNELS; C++) {
      Ctx ().Outputs.Channels[C].Status = 2;
      Ctx ().Outputs.Channels[C].RankPresentMask = 0x1;
      Ctx ().Outputs.Channels[C].DimmCount = 1;
      TIMING_PROFILE_RECORD  &T = Ctx ().Outputs.Channels[C].Timing[0];
      // In femtoseconds, one clock at 2400. The fields below it are in clocks, so a test that
      // changes DataRate alone leaves the clock-derived terms as they are.
      T.ClockPeriod = 833333;
      T.CommandRate = 1;
      T.CasLatency = 17;
      T.CasWriteLatency = 12;
      T.TrcdTrp = 17;
      T.Tras = 39;
      T.Tfaw = 26;
      T.Trefi = 9364;
      T.Trfc = 420;
      T.TrrdLong = 6;
      T.TrrdShort = 4;
      T.Trtp = 9;
      T.Twr = 18;
      T.TwtrLong = 9;
      T.TwtrShort = 3;
    }
  }
  TIMING_PROFILE_RECORD &T0 (uint32_t Channel = 0) { return Ctx ().Outputs.Channels[Channel].Timing[0]; }
  // The channels' register blocks are 0x400 apart: offset 0x4000 on channel 1 reads 0x4400.
  uint32_t Reg (uint32_t Offset, uint32_t Channel = 0) { return (uint32_t)Mch ().Get (Offset + 0x400 * Channel, 4); }
  // Takes Width bits starting at Low. Width must stay below 32, since shifting a 32-bit one by 32
  // is undefined.
  static uint32_t Bits (uint32_t Value, uint32_t Low, uint32_t Width) { return (Value >> Low) & ((1u << Width) - 1); }
  CHANNEL_REGISTER_CACHE &Cache (uint32_t Channel = 0) { return Ctx ().RegisterCache->Channels[Channel]; }
};

TEST_F (McTimingsTest, PrimaryTimingWordsClampMissingValues)
{
  // Two missing values and a tRCD below the field's minimum. The expected 28, 16 and 8 are lower
  // bounds, not values taken from the record.
  T0 ().Tras = 0;
  T0 ().Tfaw = 0;
  T0 ().TrcdTrp = 5;
  ProgramPrimaryTimings (&Ctx (), 0);
  uint32_t  Primary = Reg (0x4000), Activate = Reg (0x4004), Cas = Reg (0x4070);
  EXPECT_EQ (Bits (Primary, 0, 6), 8u);
  EXPECT_EQ (Bits (Primary, 8, 7), 28u);
  EXPECT_EQ (Bits (Primary, 16, 4), 9u);
  // CWL + tWR + 4 = 34 clocks, the same sum that reappears in the CKE word.
  EXPECT_EQ (Bits (Primary, 24, 7), 12u + 18 + 4);
  EXPECT_EQ (Bits (Primary, 6, 2), 0u);                // DDR4: no all-bank term
  EXPECT_EQ (Bits (Activate, 0, 6), 16u);
  EXPECT_EQ (Bits (Activate, 8, 4), 6u);
  EXPECT_EQ (Bits (Activate, 12, 4), 4u);
  EXPECT_EQ (Activate & BIT17, (uint32_t)BIT17);
  EXPECT_EQ (Bits (Cas, 4, 3), 5u);                    // CL - CWL
  EXPECT_EQ (Cas & BIT8, (uint32_t)BIT8);              // DDR4 on 0x906E0
  EXPECT_EQ (Bits (Cas, 16, 5), 17u);
  EXPECT_EQ (Bits (Cas, 21, 5), 11u);
  EXPECT_EQ (Bits (Cas, 26, 5), 11u);                  // 8.5 ns
  // The images must equal the registers bit for bit; a later change to one field starts from the
  // image and would bring back stale neighbours otherwise.
  EXPECT_EQ (Copy (Cache ().Timing4000), Primary);
  EXPECT_EQ (Copy (Cache ().Timing4004), Activate);
  EXPECT_EQ (Copy (Cache ().Timing4070), Cas);

  // LPDDR3 without an all-bank precharge time: the widest gap, 3; DDR3 uses tRRD for both.
  Ctx ().Outputs.DdrType = MEM_LPDDR3;
  T0 ().TrpAllBank = 0;
  T0 ().TrcdTrp = 15;
  ProgramPrimaryTimings (&Ctx (), 0);
  EXPECT_EQ (Bits (Reg (0x4000), 6, 2), 3u);
  // 16 - 15 leaves a gap of 1, whereas the zero before it lay below tRP and gave the full 3.
  T0 ().TrpAllBank = 16;
  ProgramPrimaryTimings (&Ctx (), 0);
  EXPECT_EQ (Bits (Reg (0x4000), 6, 2), 1u);
  Ctx ().Outputs.DdrType = MEM_DDR3;
  // 20 does not fit in four bits. Without the cap it would be stored as 4, a far shorter delay
  // than asked for.
  T0 ().Trrd = 20;
  ProgramPrimaryTimings (&Ctx (), 0);
  EXPECT_EQ (Bits (Reg (0x4004), 8, 4), 15u);
  EXPECT_EQ (Bits (Reg (0x4004), 12, 4), 15u);
  EXPECT_EQ (Reg (0x4070) & BIT8, 0u);
}

// Starts from the base timings, then varies the rate and the type, because the same-rank gaps
// depend on both.
TEST_F (McTimingsTest, TurnaroundsByTypeAndRate)
{
  ComputeTurnarounds (&Ctx (), 0);
  EXPECT_EQ (Bits (Reg (0x400C), 0, 6), 6u);           // DDR4-2400 tCCD_L
  EXPECT_EQ (Bits (Reg (0x400C), 8, 6), 4u);
  EXPECT_EQ (Bits (Reg (0x400C), 16, 6), 6u);
  EXPECT_EQ (Bits (Reg (0x400C), 24, 6), 7u);
  EXPECT_EQ (Bits (Reg (0x4014), 0, 7), 12u + 6 + 9);  // CWL + 6 + tWTR_L
  EXPECT_EQ (Bits (Reg (0x4014), 8, 6), 12u + 6 + 3);
  // 12 - 17 + 7 is 2, so the lower bound of 4 applies.
  EXPECT_EQ (Bits (Reg (0x4014), 16, 6), 4u);          // max (4, CWL - CL + 7)
  EXPECT_EQ (Copy (Cache ().TurnaroundRdRd), Reg (0x400C));
  EXPECT_EQ (Copy (Cache ().TurnaroundWrWr), Reg (0x4018));

  // The rates sit on both sides of the limits: 1867 still gives 5 and 1868 gives 6, 2400 gives 6
  // and 2401 gives 7. Reads and writes share the value.
  struct { uint32_t Rate; uint32_t Ccd; } Ccd[] = { { 1333, 4 }, { 1867, 5 }, { 1868, 6 }, { 2400, 6 }, { 2401, 7 } };
  for (auto &C : Ccd) {
    Ctx ().Outputs.DataRate = C.Rate;
    ComputeTurnarounds (&Ctx (), 0);
    EXPECT_EQ (Bits (Reg (0x400C), 0, 6), C.Ccd) << C.Rate;
    EXPECT_EQ (Bits (Reg (0x4018), 0, 6), C.Ccd) << C.Rate;
  }
  // DDR3 read to write: CL - CWL + 7 + 1 above 1067 + 1 above 1600; the other DIMM one more.
  Ctx ().Outputs.DdrType = MEM_DDR3;
  // At 1600 the sum is 11 - 8 + 7 + 1 = 11; at 1867 it is 13 - 9 + 7 + 1 + 1 = 13; at 1067 neither
  // rate term applies and 7 - 6 + 7 = 8 remains.
  struct { uint32_t Rate, Cl, Cwl, SameRank, OtherDimm; } RdWr[] = { { 1600, 11, 8, 11, 12 }, { 1867, 13, 9, 13, 14 }, { 1067, 7, 6, 8, 9 } };
  for (auto &C : RdWr) {
    Ctx ().Outputs.DataRate = C.Rate;
    T0 ().CasLatency = (UINT16)C.Cl;
    T0 ().CasWriteLatency = (UINT16)C.Cwl;
    ComputeTurnarounds (&Ctx (), 0);
    EXPECT_EQ (Bits (Reg (0x4010), 0, 6), C.SameRank) << C.Rate;
    EXPECT_EQ (Bits (Reg (0x4010), 8, 6), C.SameRank) << C.Rate;
    EXPECT_EQ (Bits (Reg (0x4010), 16, 6), C.SameRank) << C.Rate;
    EXPECT_EQ (Bits (Reg (0x4010), 24, 6), C.OtherDimm) << C.Rate;
    // On DDR3 the read-to-read gap stays at 4 at these rates, unlike the DDR4 steps above.
    EXPECT_EQ (Bits (Reg (0x400C), 0, 6), 4u);
  }
  // A CL more than 7 above CWL: the write-to-read difference wraps and is clamped to 54.
  T0 ().CasLatency = 20;
  // 9 - 20 + 7 is -4, which as an unsigned number is huge. It therefore passes the lower bound and
  // has to be caught by the upper one.
  T0 ().CasWriteLatency = 9;
  ComputeTurnarounds (&Ctx (), 0);
  EXPECT_EQ (Bits (Reg (0x4014), 16, 6), 54u);
  EXPECT_EQ (Bits (Reg (0x4014), 24, 6), 54u);
}

// LPDDR3 at 1867 with the high-rate option: the terms that depend on tCK in ps.
TEST_F (McTimingsTest, Lpddr3Terms)
{
  Ctx ().Outputs.DdrType = MEM_LPDDR3;
  Ctx ().Outputs.DataRate = 1867;
  Ctx ().Outputs.HighRateOption = 1;
  // One clock at 1867. In whole picoseconds it is 1071, the divisor in the expected values below.
  T0 ().ClockPeriod = 1071429;
  T0 ().CasLatency = 14;
  T0 ().CasWriteLatency = 9;
  T0 ().Trfc = 140;
  ProgramPrimaryTimings (&Ctx (), 0);
  ComputeTurnarounds (&Ctx (), 0);
  ProgramCkeTimings (&Ctx (), 0);
  // Runs after the per-channel writers and covers the refresh, self-refresh and ZQ words checked
  // at the end.
  ProgramMcMiscTimings (&Ctx ());
  uint32_t  Cas = Reg (0x4070);
  EXPECT_EQ (Bits (Cas, 8, 3), 3u);                    // ceil (1750 / 1071) + 1, d = 9 - 4 = 5
  EXPECT_EQ (Bits (Cas, 12, 3), 4u);                   // d - 1
  EXPECT_EQ (Cas & BIT31, (uint32_t)BIT31);
  EXPECT_EQ (Bits (Cas, 21, 5), 7u);                   // CWL - 2
  EXPECT_EQ (Bits (Reg (0x400C), 16, 6), 7u);
  EXPECT_EQ (Bits (Reg (0x400C), 24, 6), 8u);
  // 5500 / 1071 is 5.1 and rounds up to 6, so the sum is 17; the other DIMM gets one more.
  EXPECT_EQ (Bits (Reg (0x4010), 0, 6), 14u + 6 + 6 - 9);   // CL + 6 + ceil (5500 / 1071) - CWL
  EXPECT_EQ (Bits (Reg (0x4010), 24, 6), 18u);
  EXPECT_EQ (Bits (Reg (0x4014), 16, 6), 8u);
  EXPECT_EQ (Bits (Reg (0x4018), 16, 6), 9u);
  uint32_t  Cke = Reg (0x4008);
  EXPECT_EQ (Bits (Cke, 0, 4), 7u);                    // 7.5 ns
  EXPECT_EQ (Bits (Cke, 4, 4), 7u);
  // LPDDR3 adds 6 to CL here, where the DDR4 case adds 5.
  EXPECT_EQ (Bits (Cke, 16, 7), 14u + 6);
  EXPECT_EQ (Bits (Reg (0x4248), 10, 10), 84u);        // 90 ns
  EXPECT_EQ (Bits (Reg (0x4248), 0, 10), 256u);
  // 10 ns at 1.071 ns is 9.3 clocks, rounded up to 10 and added to tRFC.
  EXPECT_EQ (Bits (Reg (0x4240), 0, 12), 140u + 10);   // tRFC + 10 ns
  EXPECT_EQ (Bits (Reg (0x4240), 16, 10), 360000u / 1071);
  // Without the option the write-to-write turnaround stays 7 and the term is 0.
  Ctx ().Outputs.HighRateOption = 0;
  // The writers are run again because the option is read when the words are built; changing it
  // alone alters no register.
  ProgramPrimaryTimings (&Ctx (), 0);
  ComputeTurnarounds (&Ctx (), 0);
  EXPECT_EQ (Bits (Reg (0x4070), 8, 3), 0u);
  EXPECT_EQ (Reg (0x4070) & BIT31, 0u);
  EXPECT_EQ (Bits (Reg (0x4018), 16, 6), 7u);
}

TEST_F (McTimingsTest, CkeTimingsByRate)
{
  // The three columns step at different rates. From 2132 to 2133 only Gear moves, from 2133 to
  // 2400 only Class, and from 2400 to 2401 only Cke.
  struct { uint32_t Rate, Cke, Class, Gear; } Cases[] = {
    { 1600, 4, 5, 1 }, { 1601, 5, 6, 1 }, { 1867, 5, 6, 1 }, { 1868, 6, 7, 1 }, { 2132, 6, 7, 1 }, { 2133, 6, 7, 2 },
    { 2400, 6, 8, 2 }, { 2401, 7, 8, 2 }, { 2801, 8, 8, 2 },
  };
  for (auto &C : Cases) {
    Ctx ().Outputs.DataRate = C.Rate;
    ProgramCkeTimings (&Ctx (), 0);
    uint32_t  Word = Reg (0x4008);
    EXPECT_EQ (Bits (Word, 0, 4), C.Cke) << C.Rate;
    EXPECT_EQ (Bits (Word, 4, 4), C.Class) << C.Rate;
    EXPECT_EQ (Bits (Word, 14, 2), C.Gear) << C.Rate;
    // ClockPeriod, CL, CWL and tWR do not follow DataRate in this loop, so these three fields hold
    // still while the rate-driven ones move.
    EXPECT_EQ (Bits (Word, 8, 6), 29u);                // 24 ns at 0.833 ns
    EXPECT_EQ (Bits (Word, 16, 7), 17u + 5);
    EXPECT_EQ (Bits (Word, 24, 7), 12u + 18 + 4);
  }
  // Other types by rate and value: v + 4 up to 1600, 6 + (v > 2) up to 1867.
  EXPECT_EQ (GetTimingClass (MEM_DDR3, 1600, 1), 5u);
  EXPECT_EQ (GetTimingClass (MEM_DDR3, 1867, 2), 6u);
  EXPECT_EQ (GetTimingClass (MEM_DDR3, 1867, 3), 7u);
  EXPECT_EQ (GetTimingClass (MEM_DDR3, 2133, 1), 7u);
  EXPECT_EQ (GetTimingClass (MEM_DDR3, 2134, 1), 8u);
}

// Uses extreme inputs to reach the caps, then repeats the self-refresh word at other rates and
// finishes with the two rate tables.
TEST_F (McTimingsTest, RefreshSelfRefreshAndZq)
{
  // The two low digits end up packed into one byte as 0x98: the 9 of the low byte becomes the
  // upper nibble and the 8 of the high byte the lower.
  Ctx ().Inputs.Config.MemoryMapOptions = 0x0809;
  Ctx ().Inputs.Config.TwoPointMode = 3;
  T0 ().Trefi = 6240;
  T0 ().Trfc = 2000;
  // All ones beforehand, so that bits 16 to 24 can be shown to survive while the fields around
  // them are replaced.
  Mch ().Set (0x4238, 4, 0xFFFFFFFF);
  ProgramMcMiscTimings (&Ctx ());
  uint32_t  Control = Reg (0x4238);
  EXPECT_EQ (Bits (Reg (0x423C), 0, 16), 6065u);       // 2.8 % shorter in two-point mode 3
  // tRFC 2000 exceeds the ten-bit field and is held at 1023.
  EXPECT_EQ (Bits (Reg (0x423C), 16, 10), 1023u);
  EXPECT_EQ (Bits (Control, 8, 8), 0x98u);
  EXPECT_EQ (Bits (Control, 0, 8), 0x40u);
  EXPECT_EQ (Bits (Control, 16, 9), 0x1FFu);           // kept
  // 6065 x 89 / 10240 is 52.7, cut to 52. It starts from the shortened refresh interval, not from
  // 6240.
  EXPECT_EQ (Bits (Control, 25, 7), 6065u * 89 / 10240);
  EXPECT_EQ (Reg (0x4244), 0x4000u);
  EXPECT_EQ (Bits (Reg (0x4248), 10, 10), 128u);
  EXPECT_EQ (Bits (Reg (0x4248), 0, 10), 128u);
  uint32_t  Self = Reg (0x4240);
  EXPECT_EQ (Bits (Self, 0, 12), 768u);
  // In whole picoseconds 10000 / 833 is slightly over 12 and rounds up to 13; the field stores
  // that less 8.
  EXPECT_EQ (Bits (Self, 12, 4), 13u - 8);             // 10 ns at 0.833 ns
  EXPECT_EQ (Bits (Self, 16, 10), 512u);
  EXPECT_EQ (Bits (Self, 26, 5), 24u);
  Ctx ().Outputs.DataRate = 1867;
  ProgramSelfRefreshTimings (&Ctx (), 0);
  EXPECT_EQ (Bits (Reg (0x4240), 0, 12), 597u);
  Ctx ().Outputs.DataRate = 2401;
  ProgramSelfRefreshTimings (&Ctx (), 0);
  EXPECT_EQ (Bits (Reg (0x4240), 0, 12), 1024u);
  // A channel that is not present is left alone.
  EXPECT_EQ (Reg (0x4238, 1) & 0xFF, 0x40u);
  Ctx ().Outputs.Channels[1].Status = 0;
  // 0x4638 is channel 1's copy of 0x4238. It is cleared so that any write to the absent channel
  // would be seen.
  Mch ().Set (0x4638, 4, 0);
  ProgramMcMiscTimings (&Ctx ());
  EXPECT_EQ (Reg (0x4238, 1), 0u);

  Ctx ().Outputs.DdrType = MEM_DDR3;
  // The two tables have different steps: 2800 and 2933 share the ZQ value 470 but need delays of
  // 21 and 22. A rate on a limit belongs to the lower step, as 3000 and 3001 show for the delay.
  struct { uint32_t Rate, Zq, Mrd; } Tables[] = {
    { 1600, 256, 12 }, { 1867, 299, 14 }, { 2133, 342, 16 }, { 2400, 384, 18 }, { 2667, 427, 20 }, { 2800, 470, 21 },
    { 2933, 470, 22 }, { 3000, 512, 23 }, { 3001, 512, 24 },
  };
  for (auto &R : Tables) {
    EXPECT_EQ (GetZqLongDuration (&Ctx (), R.Rate), R.Zq) << R.Rate;
    EXPECT_EQ (GetModeRegisterDelay (R.Rate), R.Mrd) << R.Rate;
  }
}

// Compares channels with two DIMMs that differ in raw card, module type or processor. The
// adjustments come on top of what the one-DIMM writers work out.
TEST_F (McTimingsTest, TwoDimmChannelsAdjustTheMiscFieldAndReadTurnarounds)
{
  // Starts with SetUp so that no adjustment from an earlier call remains, then turns channel 1 off
  // and programs everything through ProgramMcTimings.
  auto  TwoDimms = [&] (uint8_t Card0, uint8_t Card1, uint32_t Module) {
    SetUp ();
    auto  &Ch = Ctx ().Outputs.Channels[0];
    Ch.DimmCount = 2;
    // Ranks 0 and 2, the first rank of each DIMM.
    Ch.RankPresentMask = 0x5;
    Ch.Dimms[0].ModuleType = Module;
    Ch.Dimms[1].ModuleType = Module;
    Ch.Dimms[0].RawCard = Card0;
    Ch.Dimms[1].RawCard = Card1;
    Ctx ().Outputs.Channels[1].Status = 0;
    ProgramMcTimings (&Ctx ());
  };
  TwoDimms (5, 1, 3);
  EXPECT_EQ (Bits (Reg (0x4070), 0, 3), 7u - 2);       // the field holds the value less two
  EXPECT_EQ (Bits (Reg (0x400C), 16, 6), 7u);          // +1 after reads
  EXPECT_EQ (Bits (Reg (0x400C), 24, 6), 8u);
  // 14 is the unadjusted DDR4 read-to-write gap. Differing cards add one clock to each such field,
  // and the other-DIMM field had one more to begin with, hence R + 2.
  uint32_t  R = 17 - 12 + 7 + 2;
  EXPECT_EQ (Bits (Reg (0x4010), 0, 6), R + 1);
  EXPECT_EQ (Bits (Reg (0x4010), 8, 6), R + 1);        // DDR4 short field too
  EXPECT_EQ (Bits (Reg (0x4010), 16, 6), R + 1);
  EXPECT_EQ (Bits (Reg (0x4010), 24, 6), R + 2);
  EXPECT_EQ (Bits (Reg (0x4018), 16, 6), 7u);          // writes untouched
  EXPECT_EQ (Copy (Cache ().TurnaroundRdRd), Reg (0x400C));
  EXPECT_EQ (Reg (0x4278), 0x800000AAu);               // CWL field 11

  TwoDimms (5, 5, 3);                                  // same cards: 6, then 8 on 0x906E0
  EXPECT_EQ (Bits (Reg (0x4070), 0, 3), 8u - 2);
  // Equal cards get no extra clock after reads, so this stays at the one-DIMM value.
  EXPECT_EQ (Bits (Reg (0x400C), 16, 6), 6u);
  TwoDimms (5, 1, 2);                                  // unbuffered: 6, then 8
  EXPECT_EQ (Bits (Reg (0x4070), 0, 3), 8u - 2);
  Ctx ().Inputs.CpuFamily = 0x806E0;
  auto  &Ch = Ctx ().Outputs.Channels[0];
  Ch.Dimms[0].ModuleType = 2;
  // Called directly: the processor changes after TwoDimms has laid out the unbuffered pair, and
  // the field drops from 8 to 6.
  ProgramMcTimings (&Ctx ());
  EXPECT_EQ (Bits (Reg (0x4070), 0, 3), 6u - 2);
}

TEST_F (McTimingsTest, LateUpdateSetsCommandRateAndMovesRoundTrips)
{
  // Bits23 and Bits46 are the expected fields of 0x401C, and Moved is the shift of the round
  // trips. The setting 5 reaches bits 4 to 6 at 1N only; the 2N row has it too and still shows 7.
  struct { const char *Label; uint16_t Rate; uint8_t Setting; uint32_t Bits23, Bits46, Class; int Moved; } Cases[] = {
    { "1N with a setting", 1, 5, 3, 5, 8, -4 },
    { "1N without", 1, 0, 0, 7, 8, -4 },
    { "2N", 2, 5, 1, 7, 8, -2 },
  };
  for (auto &C : Cases) {
    SCOPED_TRACE (C.Label);
    SetUp ();
    Ctx ().Outputs.Channels[0].RankPresentMask = 0x3;
    Ctx ().Outputs.Channels[1].Status = 0;
    T0 ().CommandRate = C.Rate;
    Ctx ().Inputs.Config.OneNModeSetting = C.Setting;
    // All ones here and a pattern in 0x4008 make a lost neighbouring bit visible.
    Mch ().Set (0x401C, 4, 0xFFFFFFFF);
    Mch ().Set (0x4008, 4, 0x12345600);
    for (int Rank = 0; Rank < 4; Rank++) {
      // Different start values per rank, so a latency written to the wrong rank cannot pass
      // unnoticed.
      Ctx ().Outputs.Channels[0].RoundTripLatency[Rank] = (UINT8)(40 + Rank);
    }
    EXPECT_EQ (LateTimingUpdateStep (&Ctx ()), 0u);
    uint32_t  Command = Reg (0x401C);
    EXPECT_EQ (Bits (Command, 2, 2), C.Bits23);
    EXPECT_EQ (Bits (Command, 4, 3), C.Bits46);
    // 0x7C covers bits 2 to 6, the two fields the step may change. Once they are set, the word has
    // to be all ones again.
    EXPECT_EQ (Command | 0x7C, 0xFFFFFFFFu);          // the other bits kept
    EXPECT_EQ (Reg (0x4008) & ~0xF0u, 0x12345600u);
    EXPECT_EQ (Bits (Reg (0x4008), 4, 4), C.Class);
    for (int Rank = 0; Rank < 4; Rank++) {
      // Ranks 0 and 1 are present and move: at 1N 40 becomes 36 and 41 becomes 37. Ranks 2 and 3
      // keep 42 and 43, yet their register fields are written as well.
      int  Expected = 40 + Rank + ((Rank < 2) ? C.Moved : 0);
      EXPECT_EQ (Ctx ().Outputs.Channels[0].RoundTripLatency[Rank], Expected) << Rank;
      EXPECT_EQ (Bits (Reg (0x4020), 8 * Rank, 7), (uint32_t)Expected) << Rank;
    }
    EXPECT_EQ (Reg (0x4420), 0u);                     // absent channel untouched
  }
}

// Drives each listed code on channel 1 twice, first without and then with the keep flag, and
// checks that nothing beside the field changes.
TEST_F (McTimingsTest, SetTimingFieldOverEveryCode)
{
  // Expected differs from Value where the writer limits or converts: 70 is held at 63, the low
  // misc field stores 6 less 2, and 12 is held at 7. Low2 gives a second copy of the field; 0
  // stands for none, so a copy at bit 0 could not be described.
  struct { TIMING_FIELD Field; int8_t Value; uint32_t Register; uint32_t Low, Width; uint32_t Expected; uint32_t Low2; } Cases[] = {
    { TIMING_RDRD_DIFF_RANK, 9, 0x400C, 16, 6, 9, 0 },   { TIMING_RDRD_DIFF_DIMM, 10, 0x400C, 24, 6, 10, 0 },
    { TIMING_WRWR_DIFF_RANK, 11, 0x4018, 16, 6, 11, 0 }, { TIMING_WRWR_DIFF_DIMM, 12, 0x4018, 24, 6, 12, 0 },
    { TIMING_RDWR_DIFF_RANK, 13, 0x4010, 16, 6, 13, 0 }, { TIMING_RDWR_DIFF_DIMM, 14, 0x4010, 24, 6, 14, 0 },
    { TIMING_WRRD_DIFF_RANK, 15, 0x4014, 16, 6, 15, 0 }, { TIMING_WRRD_DIFF_DIMM, 70, 0x4014, 24, 6, 63, 0 },
    { TIMING_MISC_FIELD_LOW, 6, 0x4070, 0, 3, 4, 0 },    { TIMING_MISC_FIELD_HIGH, 12, 0x4070, 8, 3, 7, 0 },
    { TIMING_RDRD_SAME_RANK, 5, 0x400C, 0, 6, 5, 8 },    { TIMING_WRRD_SAME_RANK, 80, 0x4014, 0, 7, 80, 0 },
    { TIMING_WRRD_SAME_RANK_SHORT, 21, 0x4014, 8, 6, 21, 0 }, { TIMING_RDWR_SAME_RANK, 16, 0x4010, 0, 6, 16, 0 },
    { TIMING_RDWR_SAME_RANK_SHORT, 17, 0x4010, 8, 6, 17, 0 },
  };
  for (auto &C : Cases) {
    SCOPED_TRACE ((int)C.Field);
    SetUp ();
    // Fills channel 1 with real timings first. On empty registers, wiping the neighbouring fields
    // would go unseen.
    ComputeTurnarounds (&Ctx (), 1);
    ProgramPrimaryTimings (&Ctx (), 1);
    // A copy by value; a reference would change along with the cache and the comparison below
    // would prove nothing.
    CHANNEL_REGISTER_CACHE  Before = Cache (1);
    uint32_t  Old = Reg (C.Register, 1);
    // Without the keep flag only the register changes.
    EXPECT_EQ (SetTimingField (&Ctx (), 1, 0, C.Field, C.Value, 0, 0x1), 0u);
    uint32_t  Mask = ((1u << C.Width) - 1) << C.Low;
    if (C.Low2) Mask |= ((1u << C.Width) - 1) << C.Low2;
    EXPECT_EQ (Bits (Reg (C.Register, 1), C.Low, C.Width), C.Expected);
    EXPECT_EQ (Reg (C.Register, 1) & ~Mask, Old & ~Mask);
    EXPECT_EQ (memcmp (&Before, &Cache (1), sizeof (Before)), 0);
    EXPECT_EQ (SetTimingField (&Ctx (), 1, 0, C.Field, C.Value, 1, 0x1), 0u);
    uint32_t  Images[] = { Copy (Cache (1).TurnaroundRdRd), Copy (Cache (1).TurnaroundRdWr), Copy (Cache (1).TurnaroundWrRd),
                           Copy (Cache (1).TurnaroundWrWr), Copy (Cache (1).Timing4070) };
    // Images follows the register order from 0x400C in steps of four, so 0x4014 picks entry 2.
    // 0x4070 lies outside that run and is chosen by hand.
    uint32_t  Image = (C.Register == 0x4070) ? Images[4] : Images[(C.Register - 0x400C) / 4];
    EXPECT_EQ (Image, Reg (C.Register, 1));
    EXPECT_EQ (Reg (C.Register), 0u);                  // channel 0 untouched
  }
  // On DDR3 the same-rank fields also set their bank-group copies.
  SetUp ();
  Ctx ().Outputs.DdrType = MEM_DDR3;
  SetTimingField (&Ctx (), 0, 0, TIMING_WRRD_SAME_RANK, 33, 1, 1);
  SetTimingField (&Ctx (), 0, 0, TIMING_RDWR_SAME_RANK, 22, 1, 1);
  EXPECT_EQ (Bits (Reg (0x4014), 8, 6), 33u);
  EXPECT_EQ (Bits (Reg (0x4010), 8, 6), 22u);
  // An unknown code writes nothing.
  SetUp ();
  Mch ().EnableWriteLog (true);
  // 18 and 0xFF are codes without a field. The call still returns 0, so a caller learns nothing
  // from the result; the empty log is the real check.
  EXPECT_EQ (SetTimingField (&Ctx (), 0, 0, 18, 5, 1, 1), 0u);
  EXPECT_EQ (SetTimingField (&Ctx (), 0, 0, 0xFF, 5, 1, 1), 0u);
  EXPECT_TRUE (Mch ().WriteLog ().empty ());
}

TEST_F (McTimingsTest, ByteReceiveFieldsAddToTheKeptImage)
{
  uint32_t  Address = GetDataControl1Address (0, 3);
  // Both fields exist twice in the word, the offset at bits 14 and 21 and the extension at bits 18
  // and 25. 0xE is -2 in four-bit two's complement.
  uint32_t  Start   = (0xEu << 14) | (0xEu << 21) | (2u << 18) | (2u << 25) | 0x5;   // FIFO offset -2, extension 2
  Cache ().DataControl1Image[3] = Start;
  // A sweep without the keep flag tries 0, 1, 2, 3 steps from the kept value, not a running sum.
  for (int Step = 0; Step <= 3; Step++) {
    SetTimingField (&Ctx (), 0, 3, TIMING_BYTE_RX_FIFO_OFFSET, (INT8)Step, 0, 1);
    uint32_t  Word = Reg (Address - 0);
    int  Field = (int)Bits (Word, 14, 4);
    // Values from 8 up are negative, so 14 reads as 14 - 16 = -2. The sweep passes through 0xE,
    // 0xF, 0 and 1.
    EXPECT_EQ (Field >= 8 ? Field - 16 : Field, -2 + Step) << Step;
    EXPECT_EQ (Bits (Word, 21, 4), Bits (Word, 14, 4));
    EXPECT_EQ (Bits (Word, 0, 14), 0x5u);
  }
  EXPECT_EQ (Copy (Cache ().DataControl1Image[3]), Start);
  // Kept: clamped to -4..6 and 0..7.
  SetTimingField (&Ctx (), 0, 3, TIMING_BYTE_RX_FIFO_OFFSET, 20, 1, 1);
  // 2 - 5 is -3 and stops at 0, while the offset before it, -2 + 20 = 18, stopped at 6.
  SetTimingField (&Ctx (), 0, 3, TIMING_BYTE_RX_ENABLE_EXTENSION, -5, 1, 1);
  EXPECT_EQ (Bits (Reg (Address), 14, 4), 6u);
  EXPECT_EQ (Bits (Reg (Address), 18, 3), 0u);
  EXPECT_EQ (Bits (Reg (Address), 25, 3), 0u);
  EXPECT_EQ (Copy (Cache ().DataControl1Image[3]), Reg (Address));
  // Starts from the kept 6, not from the original -2: 6 - 20 is -14 and stops at -4.
  SetTimingField (&Ctx (), 0, 3, TIMING_BYTE_RX_FIFO_OFFSET, -20, 1, 1);
  EXPECT_EQ (Bits (Reg (Address), 14, 4), 0xCu);       // -4
}

// Round trip and IO latency move together, so a new round trip is accepted for a rank only while
// its IO latency still fits in four bits.
TEST_F (McTimingsTest, RoundTripFieldKeepsIoLatencyInRange)
{
  auto  &Ch = Ctx ().Outputs.Channels[0];
  uint8_t  Io[4] = { 5, 5, 14, 5 }, Rt[4] = { 40, 40, 40, 40 };
  memcpy (Ch.IoLatency, Io, 4);
  memcpy (Ch.RoundTripLatency, Rt, 4);
  Ch.IoCompValue = 21;
  // Going from 40 to 42 adds the same 2 to the IO latency, 5 to 7. The mask 0x3 names ranks 0 and
  // 1, so rank 2 keeps its 14.
  EXPECT_EQ (SetTimingField (&Ctx (), 0, 0, TIMING_ROUND_TRIP, 42, 1, 0x3), 0u);
  EXPECT_EQ (Ch.RoundTripLatency[0], 42);
  EXPECT_EQ (Ch.IoLatency[0], 7);
  EXPECT_EQ (Ch.IoLatency[2], 14);
  EXPECT_EQ (Bits (Reg (0x4020), 0, 8), 42u);
  EXPECT_EQ (Bits (Reg (0x4024), 4, 4), 7u);
  EXPECT_EQ (Bits (Reg (0x4024), 16, 7), 21u);
  // Rank 2 would need IO latency 16: it keeps its values and the call says so.
  EXPECT_EQ (SetTimingField (&Ctx (), 0, 0, TIMING_ROUND_TRIP, 42, 1, 0x4), 1u);
  EXPECT_EQ (Ch.RoundTripLatency[2], 40);
  EXPECT_EQ (Ch.IoLatency[2], 14);
  EXPECT_EQ (Bits (Reg (0x4020), 16, 8), 40u);
  // Without the keep flag the records stay.
  EXPECT_EQ (SetTimingField (&Ctx (), 0, 0, TIMING_ROUND_TRIP, 38, 0, 0x1), 0u);
  // The register shows the trial value 38 while the record still says 42; a caller that tries
  // values must rewrite the register from the record afterwards.
  EXPECT_EQ (Ch.RoundTripLatency[0], 42);
  EXPECT_EQ (Bits (Reg (0x4020), 0, 8), 38u);
  // The writers cap each field.
  Ch.IoLatency[1] = 20;
  // 200 and the 20 before it are put directly into the records, past the range check in
  // SetTimingField, so the writers' own caps of 127 and 15 have to hold.
  Ch.RoundTripLatency[3] = 200;
  WriteIoLatency (&Ctx (), 0);
  WriteRoundTripLatency (&Ctx (), 0);
  EXPECT_EQ (Bits (Reg (0x4024), 4, 4), 15u);
  EXPECT_EQ (Bits (Reg (0x4024), 25, 3), 7u);
  EXPECT_EQ (Bits (Reg (0x4020), 24, 8), 127u);
}

// Bit 14 stands for DIMM 0 and bit 15 for DIMM 1; the low bits take the mode register value.
TEST_F (McTimingsTest, MrShadowFollowsTheDimmRefreshFlags)
{
  // Ones in the upper half must come through each update unchanged.
  Mch ().Set (0x424C, 4, 0xFFFF0000);
  Ctx ().Outputs.Channels[0].Dimms[1].DoubleRefresh = 1;
  UpdateMrShadowRegister (&Ctx (), 0, 1, 0x1A18);
  EXPECT_EQ (Reg (0x424C), 0xFFFF0000u | BIT15 | 0x1A18);
  Mch ().Set (0x424C, 4, 0xFFFFFFFF);
  // DIMM 0 has no flag, so its bit 14 is cleared, while bit 15 of the DIMM not addressed stays.
  // The result is 0xFFFF8018.
  UpdateMrShadowRegister (&Ctx (), 0, 0, 0x0018);
  EXPECT_EQ (Reg (0x424C), (0xFFFFC000u & ~(uint32_t)BIT14) | 0x18);
  Ctx ().Outputs.Channels[0].Dimms[1].AutoSelfRefresh = 1;
  // DoubleRefresh is still set on this DIMM, so the cleared bit shows that AutoSelfRefresh takes
  // precedence.
  UpdateMrShadowRegister (&Ctx (), 0, 1, 0x0018);
  EXPECT_EQ (Reg (0x424C) & BIT15, 0u);
}

}  // namespace
