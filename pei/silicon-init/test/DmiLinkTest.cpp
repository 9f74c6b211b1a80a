/** @file  The DMI link on the simulated board's link model: virtual-channel maps on both sides,
           the target-speed choice, the Gen3 preset clamps and lane order, the coefficient
           arithmetic, and the bounded waits on a link that never settles. **/
#include "PchTestBoard.h"

#include <gtest/gtest.h>

#include <cstring>

#include "PchLib.h"
#include "SystemAgentLib.h"

namespace {

using PchTest::PchTestBoard;

constexpr uint64_t kDmiBar = 0xFED18000ull, kMchBar = 0xFED10000ull;

// Zero in both capability words means no fuse limits the speed; the speed test sets bit 22 of
// Capid0A for Gen1 and bit 15 of Capid0B for Gen2.
QzHost::BoardDescription Describe (const QzHost::DmiLinkConfig &Link, uint32_t Capid0A = 0, uint32_t Capid0B = 0)
{
  QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
  Board.Dmi                 = Link;
  Board.SystemAgent.Capid0A = Capid0A;
  Board.SystemAgent.Capid0B = Capid0B;
  return Board;
}

// Sa and Link refer to models inside Pch, so Pch must stay the first member: members are
// initialised in declaration order, whatever the initialiser list says.
struct DmiBoard {
  explicit DmiBoard (const QzHost::BoardDescription &Board) : Pch (Board), Sa (Pch.Sim->SystemAgent ()),
    Link (Pch.Sim->DmiLink ())
  {
    Pch.SetAcpiBase (0x1800);
    Pch.M.SetAccessLimit (20000000);
    // Bit 0 enables the range. Both bases must be in place before a test calls the DMI code, which
    // reaches its registers through them.
    PciWrite32 (PCI_LIB_ADDRESS (0, 0, 0, 0x48), (UINT32)kMchBar | 1);
    PciWrite32 (PCI_LIB_ADDRESS (0, 0, 0, 0x68), (UINT32)kDmiBar | 1);
    std::memset (Config, 0, sizeof (Config));
    Config[2] = (uint8_t)sizeof (Config);           // the block's length in its header
  }
  // Replaces the whole dword, so a test passes all its flags in one call. Bits 0 and 1 turn on VC1
  // and VCm, the speed limit starts at bit 2, the equalisation mode at bit 6, and bit 9 programs
  // the presets.
  void SetFlags (uint32_t Flags) { std::memcpy (&Config[28], &Flags, 4); }
  uint32_t Dmi (uint32_t Offset, uint32_t Width = 4) { return (uint32_t)Sa.Dmi ().Get (Offset, Width); }
  // The PCH's half of the link is read over the sideband at port 0xEF. Its offsets are mostly the
  // system agent's plus 0x2000, but VCm is at 0x2040 against 0x38.
  uint32_t PchDmi (uint16_t Offset, uint32_t Width = 4) { return Pch.Sideband.Get (0xEF, Offset, Width); }

  PchTestBoard              Pch;
  QzHost::SystemAgentModel  &Sa;
  QzHost::DmiLinkModel      &Link;
  uint8_t                   Config[224];
};

TEST (DmiVirtualChannelTest, TrafficClassMapsOnBothSides)
{
  // In these registers bit 31 enables the channel, bits 24-26 hold its ID and the low byte maps
  // one traffic class per bit. 0x83 is TC0, TC1 and TC7; with all channels on it splits into 0x01,
  // 0x02 and 0x80, so no class is mapped twice.
  struct CASE { uint32_t Flags; uint32_t Vc0, Vc1, Vcm; };
  const CASE  Cases[] = {
    // VC1 and VCm off: TC1 and TC7 ride on VC0, and only VC0 is written.
    { 0, 0x80000083u, 0, 0 },
    { 3, 0x80000001u, 0x81000002u, 0x87000080u },
  };
  for (const CASE &Case : Cases) {
    DmiBoard  Board (Describe ({}));
    Board.SetFlags (Case.Flags);
    EXPECT_EQ (ConfigureDmiVirtualChannels (Board.Config), EFI_SUCCESS);
    EXPECT_EQ (Board.Dmi (0x14), Case.Vc0) << Case.Flags;
    EXPECT_EQ (Board.Dmi (0x20), Case.Vc1) << Case.Flags;
    EXPECT_EQ (Board.Dmi (0x38), Case.Vcm) << Case.Flags;
    EXPECT_EQ (Board.PchDmi (0x2014), Case.Vc0) << Case.Flags;
    EXPECT_EQ (Board.PchDmi (0x2020), Case.Vc1) << Case.Flags;
    EXPECT_EQ (Board.PchDmi (0x2040), Case.Vcm) << Case.Flags;
  }
}

TEST (DmiVirtualChannelTest, StuckNegotiationEndsAtTheBudget)
{
  DmiBoard  Board (Describe ({}));
  Board.SetFlags (0);
  Board.Link.SetVcStuck (true);
  // This is the simulated clock, so the waits are measured without the test itself taking that
  // long.
  uint64_t  Start = Board.Pch.M.NowNs ();
  EXPECT_EQ (ConfigureDmiVirtualChannels (Board.Config), EFI_TIMEOUT);
  uint64_t  Spent = Board.Pch.M.NowNs () - Start;
  // Two waits (the PCH's and the system agent's VC0), each 100 ms.
  EXPECT_GE (Spent, 200000000ull);
  // The lower bound shows that the second wait still ran after the first expired; the upper one
  // leaves 50 ms for everything else.
  EXPECT_LT (Spent, 250000000ull);
}

TEST (DmiRetrainTest, StuckTrainingEndsAtTheBudgetAndTheNextStepRuns)
{
  DmiBoard  Board (Describe ({}));
  Board.Link.SetRetrainStuck (true);
  uint64_t  Start = Board.Pch.M.NowNs ();
  // A single wait here: FALSE after about 100 ms, not a hang.
  EXPECT_FALSE (RetrainDmiLink ((UINTN)kDmiBar));
  uint64_t  Spent = Board.Pch.M.NowNs () - Start;
  EXPECT_GE (Spent, 100000000ull);
  EXPECT_LT (Spent, 120000000ull);
  // The whole link step comes back too, with the speed-dependent register still written.
  Board.SetFlags (0);
  // A link that never finishes training does not fail the step, which is why success is expected
  // while the model is still stuck.
  EXPECT_EQ (InitDmiLink (Board.Config), EFI_SUCCESS);
  EXPECT_NE (Board.Dmi (0xC28) & 0xFC000000u, 0u);
  Board.Link.SetRetrainStuck (false);
  EXPECT_TRUE (RetrainDmiLink ((UINTN)kDmiBar));
}

TEST (DmiSpeedTest, TargetSpeedFromBothEndsAndThePolicyLimit)
{
  // The expected speed is the lowest of the PCH's maximum, the system agent's fuses and the policy
  // limit, where limit 0 means none. Limit 3 on a Gen1-only PCH therefore still gives 1.
  struct CASE { const char *Label; uint8_t PchMax; uint32_t Capid0A, Capid0B; uint32_t Flags; uint8_t Speed; };
  const CASE  Cases[] = {
    { "Gen3 pair", 3, 0, 0, 0, 3 },
    { "Gen1-only PCH", 1, 0, 0, 0, 1 },
    { "Gen1-only PCH, limit 3", 1, 0, 0, 3u << 2, 1 },
    { "Gen2 PCH", 2, 0, 0, 0, 2 },
    { "system agent fused to Gen1", 3, 1u << 22, 0, 0, 1 },
    { "system agent fused to Gen2", 3, 0, 1u << 15, 0, 2 },
    { "limit 2", 3, 0, 0, 2u << 2, 2 },
    { "limit 1 (HSIO mismatch)", 3, 0, 0, 1u << 2, 1 },
  };
  for (const CASE &Case : Cases) {
    QzHost::DmiLinkConfig  Link;
    Link.PchMaxSpeed = Case.PchMax;
    DmiBoard  Board (Describe (Link, Case.Capid0A, Case.Capid0B));
    Board.SetFlags (Case.Flags | (2u << 6) | (1u << 9));     // software equalisation, program presets
    // Four root presets, four PCH presets and four hints. They are ones because zeros would pack
    // to 0 in 0xDA0 and look like a register never written; ones give 0x11011101.
    std::memset (&Board.Config[40], 1, 12);
    EXPECT_EQ (InitDmiLink (Board.Config), EFI_SUCCESS) << Case.Label;
    EXPECT_EQ (Board.Link.CurrentSpeed (), Case.Speed) << Case.Label;
    bool  Gen3 = Case.Speed == 3;
    // Gen3 steps: lane presets, software equalisation (four lanes overridden), PCH Gen3 bits.
    EXPECT_EQ (Board.Dmi (0xDA0) != 0, Gen3) << Case.Label;
    EXPECT_EQ (Board.Link.Coefficients ().size (), Gen3 ? 4u : 0u) << Case.Label;
    EXPECT_EQ ((Board.PchDmi (0x2450) & (1u << 16)) != 0, Gen3) << Case.Label;
    // At Gen1 the target-speed field keeps its reset value of 0, since there is no higher speed to
    // retrain to.
    EXPECT_EQ (Board.Dmi (0x98, 2) & 0xF, Case.Speed > 1 ? Case.Speed : 0u) << Case.Label;
    // One bit per speed, from bit 28 for Gen1 to bit 30 for Gen3. Comparing all six top bits also
    // catches a second speed bit left set.
    uint32_t  SpeedBit = Case.Speed == 3 ? (1u << 30) : Case.Speed == 2 ? (1u << 29) : (1u << 28);
    EXPECT_EQ (Board.Dmi (0xC28) & 0xFC000000u, SpeedBit) << Case.Label;
    EXPECT_EQ ((Board.PchDmi (0x2338) & (1u << 9)) != 0, Case.Speed > 1) << Case.Label;
  }
}

TEST (DmiSpeedTest, PresetClampsAndLaneReversal)
{
  for (bool Reversed : { false, true }) {
    QzHost::DmiLinkConfig  Link;
    Link.LaneReversed = Reversed;
    Link.FullSwing    = 24;
    DmiBoard  Board (Describe (Link));
    Board.SetFlags ((2u << 6) | (1u << 9));
    // Each lane takes 16 bits of 0xDA0 or 0xDA4: root preset from bit 0, PCH preset from bit 8,
    // hint from bit 12. Lane 0 is 4, 0 and 2 after the clamps, hence 0x2004.
    const uint8_t  Root[4] = { 12, 1, 2, 3 }, PchPresets[4] = { 0, 5, 8, 30 }, Hints[4] = { 9, 1, 6, 7 };
    std::memcpy (&Board.Config[40], Root, 4);
    std::memcpy (&Board.Config[44], PchPresets, 4);
    std::memcpy (&Board.Config[48], Hints, 4);
    ASSERT_EQ (InitDmiLink (Board.Config), EFI_SUCCESS);
    // Root 12 as 4, hint 9 as 2, PCH preset 30 as 7, hint 7 as 2.
    EXPECT_EQ (Board.Dmi (0xDA0), 0x10012004u | (5u << 24) | (1u << 28));
    // Lane 2 is 0x6802, where hint 6 passes unclamped, and lane 3 is 0x2703. The same values are
    // expected in both lane orders, as reversal affects only the coefficients.
    EXPECT_EQ (Board.Dmi (0xDA4), 0x27036802u) << "lanes 2-3";
    // FS 24: P0 0/18/6, P5 2/22/0, P8 3/18/3, P7 2/17/5; reversal takes them lane 3 first.
    struct COEFF { uint8_t Pre, Cursor, Post; };
    const COEFF  ByPreset[4] = { { 0, 18, 6 }, { 2, 22, 0 }, { 3, 18, 3 }, { 2, 17, 5 } };
    ASSERT_EQ (Board.Link.Coefficients ().size (), 4u);
    for (uint8_t Lane = 0; Lane < 4; Lane++) {
      const auto  &Got  = Board.Link.Coefficients ()[Lane];
      // The coefficients come from the PCH presets. Reversed, lane 0 takes the entry of lane 3, P7
      // with 2/17/5, while the records themselves still run from lane 0 up.
      const COEFF &Want = ByPreset[Reversed ? 3 - Lane : Lane];
      EXPECT_EQ (Got.Lane, Lane);
      EXPECT_EQ (Got.Pre, Want.Pre) << "lane " << (int)Lane << (Reversed ? " reversed" : "");
      EXPECT_EQ (Got.Cursor, Want.Cursor) << "lane " << (int)Lane << (Reversed ? " reversed" : "");
      EXPECT_EQ (Got.Post, Want.Post) << "lane " << (int)Lane << (Reversed ? " reversed" : "");
    }
  }
}

TEST (DmiPresetTest, CoefficientsOfEveryPresetAtTwoFullSwings)
{
  struct ROW { uint8_t Preset; uint8_t Fs; uint8_t Pre, Cursor, Post; };
  // Pre and Post are rounded fractions of the full swing and Cursor is the rest, so a row sums to
  // Fs. P7 at 48: 4.8 gives 5, 9.6 gives 10, leaving 33; at 24: 2.4 gives 2, 4.8 gives 5, leaving
  // 17.
  const ROW  Rows[] = {
    { 0, 48, 0, 36, 12 }, { 1, 48, 0, 40, 8 }, { 2, 48, 0, 38, 10 }, { 3, 48, 0, 42, 6 }, { 4, 48, 0, 48, 0 },
    { 5, 48, 5, 43, 0 }, { 6, 48, 6, 42, 0 }, { 7, 48, 5, 33, 10 }, { 8, 48, 6, 36, 6 }, { 9, 48, 8, 40, 0 },
    { 10, 48, 5, 33, 10 },
    { 0, 24, 0, 18, 6 }, { 1, 24, 0, 20, 4 }, { 2, 24, 0, 19, 5 }, { 3, 24, 0, 21, 3 }, { 4, 24, 0, 24, 0 },
    { 5, 24, 2, 22, 0 }, { 6, 24, 3, 21, 0 }, { 7, 24, 2, 17, 5 }, { 8, 24, 3, 18, 3 }, { 9, 24, 4, 20, 0 },
    { 10, 24, 2, 17, 5 },
    { 3, 4, 0, 3, 1 },                     // 0.5 rounds up
  };
  for (const ROW &Row : Rows) {
    // 0xEE matches no expected value, so an output left unwritten fails even where the row expects
    // 0.
    UINT8  Pre = 0xEE, Cursor = 0xEE, Post = 0xEE;
    PresetToCoefficients (Row.Preset, Row.Fs, &Pre, &Cursor, &Post);
    EXPECT_EQ (Pre, Row.Pre) << "P" << (int)Row.Preset << " FS " << (int)Row.Fs;
    EXPECT_EQ (Cursor, Row.Cursor) << "P" << (int)Row.Preset << " FS " << (int)Row.Fs;
    EXPECT_EQ (Post, Row.Post) << "P" << (int)Row.Preset << " FS " << (int)Row.Fs;
  }
}

}  // namespace
