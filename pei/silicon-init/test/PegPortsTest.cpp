/** @file  The PEG ports on a desktop board with PEG cards, as the policy notify runs them: links
           trained and cards found by the display scan, ports without a link powered down (0:1:0
           kept visible while a later port stays), the Gen3 cap, presets clamped and placed by
           lane reversal, the previous boot's results handed in through the policy, the power
           timings by mask, and a mobile processor that touches no PEG register. **/
#include "PeiTestSupport.h"

#include <PciCard.h>

#include <SiliconPolicy.h>
#include <SystemAgentDataHob.h>

#include "SystemAgentLib.h"
#include "SystemAgentPeg.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

using SiliconInitTest::SiliconInitPeiTest;

// +28 enable settings (bits 11:10 per port) and +32 port flags of PCIE_PRE_MEM_CONFIG.
constexpr uint32_t EnablePort (uint32_t Function, uint32_t Setting) { return Setting << (10 + 2 * Function); }

// The second BAR is fixed at 32 MB and counts in the MMIO sizes the tests expect: Display (256)
// asks for 288 MB, Display (512) for 544 MB. The ids are left at the card model's defaults, which
// CardId relies on.
QzHost::PciCardDescription Display (uint32_t BarMb)
{
  QzHost::PciCardDescription  Card;
  Card.Name       = "peg vga";
  Card.MemoryBars = { BarMb << 20, 32u << 20 };
  return Card;
}

class PegPortsTest : public SiliconInitPeiTest {
 protected:
  // Both slots get a device description whatever the flags say; Card0 and Card1 decide whether it
  // is plugged in. The tests use Bifurcation 1 for one x16 port and 2 when port 1 exists as well.
  QzHost::BoardDescription Board (uint8_t Bifurcation, bool Card0, bool Card1)
  {
    QzHost::BoardDescription  B = QzHost::DefaultBoard ();
    B.Peg.Present     = true;
    B.Peg.Bifurcation = Bifurcation;
    B.Peg.Slots[0].Card   = Card0;
    B.Peg.Slots[0].Device = Display (256);
    B.Peg.Slots[1].Card   = Card1;
    B.Peg.Slots[1].Device = Display (128);
    return B;
  }
  // The policy values have to be in place before InstallPolicy, because that call sets off the
  // notify that runs the PEG code. A failed ASSERT in here ends Run but not the calling test,
  // whose own checks still follow.
  void Run (const QzHost::BoardDescription &B, uint32_t Flags28, uint32_t Flags32 = 0)
  {
    Start (B);
    Harness->Policy ().Set<uint32_t> (gPciePreMemConfigGuid, 28, Flags28);
    Harness->Policy ().Set<uint32_t> (gPciePreMemConfigGuid, 32, Flags32);
    // With +84 at 0 the MMIO size is worked out from the cards found; the tests read the result
    // back from the same field.
    Harness->Policy ().Set<uint16_t> (gSaPlatformPreMemConfigGuid, 84, 0);
    ASSERT_TRUE (RunEntry ());
    ASSERT_TRUE (Harness->InstallPolicy ());
  }
  QzHost::PegPortsModel &Peg () { return Harness->Board ().Peg (); }
  // DEVEN has one enable bit per PEG function, counting down: bit 3 is 0:1:0 and bit 2 is 0:1:1.
  // Hence the masks 0x8 and 0xC in the tests.
  uint32_t Deven () { return (uint32_t)Harness->Board ().SystemAgent ().HostBridge.Config.Get (0x54, 4); }
  uint32_t Mch (uint32_t Offset) { return (uint32_t)Harness->Board ().SystemAgent ().Mch ().Get (Offset, 4); }
  // Reads the model's configuration space directly, so a port that DEVEN has hidden from the CPU
  // can still be checked.
  uint64_t Port (uint32_t Function, uint32_t Offset, uint32_t Width)
  {
    return Peg ().Port (Function)->Config.Get (Offset, Width);
  }
  const uint8_t *EqHob () { return (const uint8_t *)Harness->Core ().FindGuidHob (gPegEqResultHobGuid, 0, nullptr); }
};

TEST_F (PegPortsTest, WholeModuleTrainsTheCardAndTheScanSelectsIt)
{
  // Setting 2 for port 0 is 2 << 10 = 0x800; for port 1 it would be 2 << 12 = 0x2000.
  Run (Board (1, true, false), EnablePort (0, 2));
  EXPECT_TRUE (Peg ().LinkUp (0));
  EXPECT_EQ (Peg ().Speed (0), 3);
  EXPECT_EQ (Peg ().Width (0), 16);
  EXPECT_EQ (Deven () & 0x8, 0x8u);
  EXPECT_EQ (Port (0, 0x3E, 2) & 0x18, 0x18u) << "the display behind PEG is the VGA path";
  // The mask covers the secondary and subordinate bus numbers. The scan needs them to reach the
  // card, and they must be 0 again once it is done.
  EXPECT_EQ (Port (0, 0x18, 4) & 0xFFFF00, 0u) << "scan bus numbers taken back";
  const uint8_t  *Eq = EqHob ();
  ASSERT_NE (Eq, nullptr);
  // A set bit means that the port has no link, and ports that do not exist count as down too. With
  // port 0 up, only bit 0 is clear: 0xFE.
  EXPECT_EQ (Eq[PEG_EQ_DOWN_MASK], 0xFE);
  // IGD absent, the card's 288 MB: more than 256 MB - 1 gives 1536 MB.
  VOID  *Sa = nullptr;
  ASSERT_EQ (FindConfigBlock ((CONFIG_BLOCK_TABLE *)Harness->PolicyTable (), &gSaPlatformPreMemConfigGuid, &Sa), EFI_SUCCESS);
  EXPECT_EQ (ConfigBlockRead16 (Sa, 84), 1536);
  EXPECT_EQ (Mch (0x7400), 0x08241251u) << "set B: port 2 is not powered down";
  EXPECT_EQ (Mch (0x746C), 0x48Au);
  EXPECT_EQ (QzHost::HostMachine ().Msr (0x791), (0x1Cull << 32) | (2u << 8) | 7u) << "the last PEG bundle";
}

TEST_F (PegPortsTest, EnabledPortWithoutACardIsPoweredDownAndLosesItsDevenBit)
{
  Run (Board (2, true, false), EnablePort (0, 2) | EnablePort (1, 2));
  EXPECT_TRUE (Peg ().LinkUp (0));
  // Port 0 keeps bit 3 and port 1 loses bit 2, so 0xC masked leaves 0x8.
  EXPECT_EQ (Deven () & 0xC, 0x8u);
  EXPECT_EQ (Port (1, 0xB0, 2) & 0x10, 0x10u) << "link disabled";
  EXPECT_EQ (Port (1, 0xD20, 4) & (1u << 30), 1u << 30);
  EXPECT_EQ (Port (1, 0xC20, 4) & 0x30, 0x30u);
  EXPECT_EQ (EqHob ()[PEG_EQ_DOWN_MASK], 0xFE);
}

TEST_F (PegPortsTest, LanesThatNeverPowerDownLeaveThePortAsItIs)
{
  QzHost::BoardDescription  B = Board (2, true, false);
  // The model never reports the lanes as powered down, so the code has to give up at its own time
  // limit. Port 1 must then stay visible, and the step that sets 0xC20 bits 5:4 must not be taken.
  B.Peg.PowerDownStuck = true;
  Run (B, EnablePort (0, 2) | EnablePort (1, 2));
  EXPECT_EQ (Deven () & 0xC, 0xCu) << "DEVEN kept after the 100 ms bound";
  EXPECT_EQ (Port (1, 0xC20, 4) & 0x30, 0u);
  EXPECT_TRUE (Peg ().LinkUp (0));
}

TEST_F (PegPortsTest, Port0DownWhilePort1StaysKeepsItsDevenBit)
{
  Run (Board (2, false, true), EnablePort (0, 2) | EnablePort (1, 2));
  EXPECT_TRUE (Peg ().LinkUp (1));
  EXPECT_EQ (Port (0, 0xB0, 2) & 0x10, 0x10u) << "0:1:0 gets link disable";
  // Function 0 has to answer for the other functions of a PCI device to be found. Clearing bit 3
  // here would take the working port 0:1:1 away with it, so only the link is disabled.
  EXPECT_EQ (Deven () & 0xC, 0xCu) << "0:1:0 stays visible for 0:1:1";
  EXPECT_EQ (EqHob ()[PEG_EQ_DOWN_MASK], 0xFD);
}

TEST_F (PegPortsTest, DisabledPortIsPoweredDownEvenWithACard)
{
  // Setting 0 adds no bits, so Flags28 is 0. The card is plugged in to show that the policy
  // decides, not card presence.
  Run (Board (1, true, false), EnablePort (0, 0));
  EXPECT_FALSE (Peg ().LinkUp (0));
  EXPECT_EQ (Port (0, 0xB0, 2) & 0x10, 0x10u);
  EXPECT_EQ (Port (0, 0x3E, 2) & 0x18, 0u) << "a card behind a disabled link is not reached";
}

TEST_F (PegPortsTest, Gen3DisabledByTheHostBridgeCapsTheLinkAtGen2)
{
  QzHost::BoardDescription  B = Board (1, true, false);
  // The fuse bit must go into the description before Run, since Start builds the board from it.
  B.SystemAgent.Capid0B |= 1u << 20;
  Run (B, EnablePort (0, 2));
  EXPECT_TRUE (Peg ().LinkUp (0));
  EXPECT_EQ (Peg ().Speed (0), 2);
  EXPECT_EQ (Port (0, 0xAC, 4) & 0xF, 2u);
}

// Per-lane presets of the policy (+54 root, +70 endpoint, +86 hint), link lane 0 = 10/10/9.
TEST_F (PegPortsTest, PresetsAreClampedAndFollowLaneReversal)
{
  // Each pass starts a fresh board, so the second one sees no preset registers left over from the
  // first.
  for (bool Reversed : { false, true }) {
    QzHost::BoardDescription  B = Board (1, true, false);
    B.Peg.LaneReversal = Reversed;
    Start (B);
    Harness->Policy ().Set<uint32_t> (gPciePreMemConfigGuid, 28, EnablePort (0, 2));
    Harness->Policy ().Set<uint32_t> (gPciePreMemConfigGuid, 32, 1u << 27);
    // Three byte arrays of 16 lanes follow each other at +54, +70 and +86. Lane 0 gets values out
    // of range and the other lanes valid ones, so a clamped lane can be told from its neighbours
    // wherever it ends up.
    for (uint32_t Lane = 0; Lane < 16; Lane++) {
      Harness->Policy ().Set<uint8_t> (gPciePreMemConfigGuid, 54 + Lane, Lane == 0 ? 10 : 5);
      Harness->Policy ().Set<uint8_t> (gPciePreMemConfigGuid, 70 + Lane, Lane == 0 ? 10 : 6);
      Harness->Policy ().Set<uint8_t> (gPciePreMemConfigGuid, 86 + Lane, Lane == 0 ? 9 : 3);
    }
    ASSERT_TRUE (RunEntry ());
    ASSERT_TRUE (Harness->InstallPolicy ());
    // Each register holds two lanes, the lower one in bits 15:0. 0xDA0 has lanes 0 and 1; 0xDBC,
    // seven registers on, has lanes 14 and 15.
    uint32_t  First = (uint32_t)Port (0, 0xDA0, 4);
    uint32_t  Last  = (uint32_t)Port (0, 0xDBC, 4);
    // Root preset 10 becomes 8, endpoint preset 10 becomes 7 and hint 9 becomes 2, so Lane0 is
    // 0x2708. The others pass unchanged as 0x3605. Unreversed, First is 0x36052708; reversed, Last
    // is 0x27083605.
    const uint32_t  Lane0 = 8 | 7 << 8 | 2 << 12, Other = 5 | 6 << 8 | 3 << 12;
    if (!Reversed) {
      EXPECT_EQ (First, Lane0 | Other << 16);
      EXPECT_EQ (Last, Other | Other << 16);
    } else {
      EXPECT_EQ (First, Other | Other << 16);
      EXPECT_EQ (Last, Other | Lane0 << 16) << "link lane 0 is physical lane 15";
    }
  }
}

// +112 hands in the previous boot's 32 bytes; without a searching port a stored search result
// (presence byte 1) is dropped.
TEST_F (PegPortsTest, PreviousResultsAreCopiedAndDroppedWhenNoPortSearches)
{
  for (uint8_t Presence : { 0, 1 }) {
    // The policy field holds a 32-bit pointer, so this buffer must lie below 4 GB, which an
    // automatic variable on a 64-bit host's stack would not.
    static uint8_t  Saved[32];
    for (uint32_t Index = 0; Index < 32; Index++) {
      // Each byte differs from the next, so a copy from the wrong offset shows. Byte 30, for
      // example, must arrive as 0x5E.
      Saved[Index] = (uint8_t)(0x40 + Index);
    }
    Saved[PEG_EQ_PRESENCE]  = Presence;
    Saved[PEG_EQ_DOWN_MASK] = 0;
    Start (Board (1, true, false));
    Harness->Policy ().Set<uint32_t> (gPciePreMemConfigGuid, 28, EnablePort (0, 2));
    Harness->Policy ().Set<uint32_t> (gPciePreMemConfigGuid, 112, (uint32_t)(uintptr_t)Saved);
    ASSERT_TRUE (RunEntry ());
    ASSERT_TRUE (Harness->InstallPolicy ());
    const uint8_t  *Eq = EqHob ();
    ASSERT_NE (Eq, nullptr);
    // The presence byte ends as 0 either way: copied as 0, or cleared when the stored result is
    // dropped. The two outcomes are told apart by the bytes below: dropping sets the endpoint ids
    // to 0xFF and the lane presets to 0.
    EXPECT_EQ (Eq[PEG_EQ_PRESENCE], 0);
    EXPECT_EQ (Eq[30], 0x40 + 30) << "copied";
    EXPECT_EQ (Eq[0], Presence ? 0xFF : 0x40) << "presence " << (int)Presence;
    EXPECT_EQ (Eq[PEG_EQ_LANE_PRESETS], Presence ? 0 : 0x40 + PEG_EQ_LANE_PRESETS) << "presence " << (int)Presence;
  }
}

TEST_F (PegPortsTest, PowerTimingsByMask)
{
  Run (Board (1, true, false), EnablePort (0, 2));
  struct CASE { uint8_t Flags; uint32_t At7400; };
  // Flags 2 gives the same values as 0, while 4 selects the other set, which differs at 0x7400 in
  // bit 9. With both bits set nothing is written.
  const CASE  Cases[] = { { 0, 0x08241251 }, { 2, 0x08241251 }, { 4, 0x08241051 }, { 6, 0 } };
  for (const CASE &Case : Cases) {
    for (uint32_t Offset = 0x7400; Offset <= 0x746C; Offset += 4) {
      // Run has already programmed these registers. Without clearing them, the untouched case 6
      // would show the old values, and a case that wrote nothing could pass.
      Harness->Board ().SystemAgent ().Mch ().Set (Offset, 4, 0);
    }
    PEG_CONTROLLER_OPS  Ctl = {};
    Ctl.MchBar = GetMchBar ();
    ProgramPowerTimings (&Ctl, Case.Flags);
    EXPECT_EQ (Mch (0x7400), Case.At7400) << (int)Case.Flags;
    EXPECT_EQ (Mch (0x7458), Case.Flags == 6 ? 0u : Case.Flags == 4 ? 0x0400E388u : 0x041C7388u) << (int)Case.Flags;
    EXPECT_EQ (Mch (0x7460), Case.Flags == 6 ? 0u : 0x4100u) << (int)Case.Flags;
  }
}

TEST_F (PegPortsTest, MobileProcessorTouchesNoPegRegister)
{
  QzHost::BoardDescription  B = Board (1, true, false);
  // The first pass runs as a desktop processor, so that the policy blocks exist and the port is
  // set up. The id is changed only afterwards, and InitPegPorts is then called directly.
  Run (B, EnablePort (0, 2));
  // The same ports, seen from a mobile host bridge: the driver returns before any PEG access.
  Harness->Board ().SystemAgent ().HostBridge.Config.Set (0x02, 2, 0x5904);
  for (uint32_t Function = 0; Function < 1; Function++) {
    Peg ().Port (Function)->Config.EnableAccessLog (true);
    // The log is cleared after it is enabled and before the call, so an entry found at the end can
    // only come from what follows.
    Peg ().Port (Function)->Config.ClearAccessLog ();
  }
  VOID  *Pcie = nullptr;
  ASSERT_EQ (FindConfigBlock ((CONFIG_BLOCK_TABLE *)Harness->PolicyTable (), &gPciePreMemConfigGuid, &Pcie), EFI_SUCCESS);
  VOID  *Sa = nullptr;
  ASSERT_EQ (FindConfigBlock ((CONFIG_BLOCK_TABLE *)Harness->PolicyTable (), &gSaPlatformPreMemConfigGuid, &Sa), EFI_SUCCESS);
  EXPECT_EQ (InitPegPorts (Sa, Pcie), EFI_SUCCESS);
  EXPECT_TRUE (Peg ().Port (0)->Config.AccessLog ().empty ());
}

// The display scan as the step runs it: a VGA card with a legacy-only ROM behind PCH root port 0
// sets SA_INIT_INFO +29 and counts in the MMIO size; with SA +76 bit 0 nothing is scanned.
TEST_F (PegPortsTest, ScanOfPchRootPortsAndScanOff)
{
  for (bool ScanOff : { false, true }) {
    QzHost::BoardDescription  B = QzHost::DefaultBoard ();
    B.Pch.RootPorts.resize (4);
    Start (B);
    Harness->Board ().Pch ().Pcr (0xE0).Set (0, 4, 0x3210);
    // The smallest image the scan accepts as a legacy ROM: signature 55 AA, a pointer at 0x18 to
    // the PCIR structure at 0x1C, length 1 (512 bytes), code type 0, and 0x80 for the last image.
    // The 512 bytes are zeroed first so that the fields not set here read 0 and not 0xFF.
    std::vector<uint8_t>  Rom (4096, 0xFF);
    std::memset (Rom.data (), 0, 512);
    Rom[0] = 0x55, Rom[1] = 0xAA, Rom[0x18] = 0x1C;
    std::memcpy (&Rom[0x1C], "PCIR", 4);
    Rom[0x1C + 16] = 1, Rom[0x1C + 20] = 0, Rom[0x1C + 21] = 0x80;       // one legacy image, the last
    QzHost::PciCardDescription  Card = Display (512);
    Card.OptionRom = Rom;
    QzHost::PciCardModel  Cards (*Harness->Board ().Pch ().RootPort (0), { Card });
    Harness->Policy ().Set<uint32_t> (gPcieRootPortPreMemConfigGuid, 28, 0x1);     // root port 0 in use
    Harness->Policy ().Set<uint32_t> (gSaPlatformPreMemConfigGuid, 76, (ScanOff ? 1u : 0u) | (1u << 3));
    Harness->Policy ().Set<uint32_t> (gSaPlatformPreMemConfigGuid, 108, 0xC0000000u);
    Harness->Policy ().Set<uint32_t> (gSaPlatformPreMemConfigGuid, 112, 0xC0FFFFFFu);
    Harness->Policy ().Set<uint16_t> (gSaPlatformPreMemConfigGuid, 84, 0);
    // Logging starts before the module runs: the scan takes its bus numbers back, so the final
    // register value would not show that it had been there.
    Harness->Board ().Pch ().RootPort (0)->Config.EnableWriteLog (true);
    ASSERT_TRUE (RunEntry ());
    ASSERT_TRUE (Harness->InstallPolicy ());
    const uint8_t  *Info = (const uint8_t *)Harness->Core ().FindGuidHob (gSaInitInfoHobGuid, 0, nullptr);
    ASSERT_NE (Info, nullptr);
    VOID  *Sa = nullptr;
    ASSERT_EQ (FindConfigBlock ((CONFIG_BLOCK_TABLE *)Harness->PolicyTable (), &gSaPlatformPreMemConfigGuid, &Sa), EFI_SUCCESS);
    bool  BusWrites = false;
    for (const auto &Write : Harness->Board ().Pch ().RootPort (0)->Config.WriteLog ()) {
      // Bytes 0x18 to 0x1B of a bridge hold its bus numbers, so a write in this range means that
      // the scan tried to look behind the port.
      BusWrites = BusWrites || (Write.Offset >= 0x18 && Write.Offset < 0x1C);
    }
    // SA_INIT_INFO offsets count from the start of the HOB, but FindGuidHob returns the data
    // behind the 24-byte header. +29 is therefore byte 5.
    EXPECT_EQ (Info[29 - 24], ScanOff ? 0 : 1) << "scan off " << ScanOff;
    EXPECT_EQ (BusWrites, !ScanOff) << "scan off " << ScanOff;
    EXPECT_EQ (ConfigBlockRead16 (Sa, 84), ScanOff ? 1280 : 1792) << "544 MB of BARs; scan off: none";
    EXPECT_EQ (Cards.RomBytesRead () != 0, !ScanOff);
    EXPECT_FALSE (Cards.RomMapped ());
    Harness.reset ();
  }
}

// The link wait: on a boot that is not an S3 resume, with PMC 0xA0 bit 21 set, the previous boot's
// +29 mask names the ports not waited for. Port 0's link comes up 60 ms after power-on: waited for,
// it is up before the recovery pass; not waited for, the recovery pass toggles its link disable.
TEST_F (PegPortsTest, LinkWaitSkipsThePortsThePreviousBootSawDown)
{
  struct {
    bool         Pmc21;
    uint8_t      SavedDown;
    bool         S3;
    bool         Recovered;
    const char  *What;
  } const  kCases[] = {
    { true, 0xFF, false, true, "port 0 down last time: not waited for" },
    { false, 0xFF, false, false, "PMC bit 21 clear: the mask is not used" },
    { true, 0x00, false, false, "an empty mask: the enabled ports are watched" },
    { true, 0xFE, false, false, "only other ports were down: port 0 is watched" },
    { true, 0xFF, true, false, "an S3 resume: the mask is not used, port 0 is watched" },
  };
  for (const auto &Case : kCases) {
    static uint8_t  Saved[32];
    // Presence is set to 0 because these cases are about the down mask only; a stored search
    // result would bring in the dropping of old results as well.
    std::memset (Saved, 0xFF, sizeof (Saved));
    Saved[PEG_EQ_PRESENCE]  = 0;
    Saved[PEG_EQ_DOWN_MASK] = Case.SavedDown;
    QzHost::BoardDescription  B = Board (1, true, false);
    B.Peg.LinkUpNs = 60000000;
    Start (B);
    if (Case.S3) {
      auto  Services = Harness->Core ().Services ();
      // The boot mode needs the services that Start creates, and it must be set before the module
      // runs and reads it.
      ASSERT_EQ ((*Services)->SetBootMode (Services, BOOT_ON_S3_RESUME), EFI_SUCCESS);
    }
    Harness->Board ().Pch ().Pmc.Config.Set (0xA0, 4, Case.Pmc21 ? (1u << 21) : 0);
    Harness->Policy ().Set<uint32_t> (gPciePreMemConfigGuid, 28, EnablePort (0, 2));
    Harness->Policy ().Set<uint32_t> (gPciePreMemConfigGuid, 112, (uint32_t)(uintptr_t)Saved);
    Peg ().Port (0)->Config.EnableWriteLog (true);
    ASSERT_TRUE (RunEntry ());
    ASSERT_TRUE (Harness->InstallPolicy ());
    bool  Disabled = false;
    for (const auto &Write : Peg ().Port (0)->Config.WriteLog ()) {
      // The recovery pass sets link disable and releases it again, so the register ends up the
      // same in all cases. Only the write log shows whether bit 4 was ever set.
      Disabled = Disabled || ((Write.Offset == 0xB0) && ((Write.Value & 0x10) != 0));
    }
    EXPECT_EQ (Disabled, Case.Recovered) << Case.What;
    EXPECT_TRUE (Peg ().LinkUp (0)) << Case.What;
    // The new mask reports this boot: port 0 is up at the end in all five cases, whatever
    // SavedDown said.
    EXPECT_EQ (EqHob ()[PEG_EQ_DOWN_MASK], 0xFE) << Case.What;
  }
}

// The Gen3 software preset search on port 0 (x16): each lane's margin under a preset comes from
// the board's error model; the search keeps the best preset per lane and remembers the card.
class Gen3SearchTest : public PegPortsTest {
 protected:
  static constexpr uint32_t kMethodSearch = 2u << 18;
  // Starts a fresh board on each call, so one test can compare several searches. Margin gives a
  // lane's timing margin under a preset. Saved null puts 0 in +112, which stands for a first boot,
  // and WidthLostAtStep 0 keeps the link width throughout.
  void Search (std::function<uint8_t (uint32_t, uint8_t)> Margin, uint32_t Flags32 = 0, const uint8_t *Saved = nullptr,
               uint8_t WidthLostAtStep = 0, std::function<uint16_t (uint32_t, uint8_t)> OffsetMargin = nullptr,
               uint32_t Flags36 = 0)
  {
    QzHost::BoardDescription  B = Board (1, true, false);
    B.Peg.LaneMargin       = std::move (Margin);
    B.Peg.WidthLostAtStep  = WidthLostAtStep;
    B.Peg.LaneOffsetMargin = std::move (OffsetMargin);
    // Taken from the fixture and not from a parameter: a test has to set the member before it
    // calls Search, and the value stays for later calls.
    B.Peg.LaneOffsetMarginBelow = OffsetMarginBelow;
    Start (B);
    Harness->Policy ().Set<uint32_t> (gPciePreMemConfigGuid, 28, EnablePort (0, 2));
    Harness->Policy ().Set<uint32_t> (gPciePreMemConfigGuid, 32, kMethodSearch | (1u << 12) | Flags32);
    Harness->Policy ().Set<uint16_t> (gPciePreMemConfigGuid, 110, 100);      // dwell µs
    Harness->Policy ().Set<uint16_t> (gPciePreMemConfigGuid, 116, 50);       // error threshold
    Harness->Policy ().Set<uint32_t> (gPciePreMemConfigGuid, 112, (uint32_t)(uintptr_t)Saved);
    Harness->Policy ().Set<uint32_t> (gPciePreMemConfigGuid, 36, Flags36);
    Harness->Policy ().Set<uint16_t> (gPciePreMemConfigGuid, 118, 100);      // offset-check dwell µs
    Harness->Policy ().Set<uint16_t> (gPciePreMemConfigGuid, 120, 50);       // offset-check threshold
    ASSERT_TRUE (RunEntry ());
    ASSERT_TRUE (Harness->InstallPolicy ());
  }
  std::vector<uint8_t> HobPresets ()
  {
    const uint8_t  *Eq = EqHob ();
    return std::vector<uint8_t> (Eq + PEG_EQ_LANE_PRESETS, Eq + PEG_EQ_LANE_PRESETS + 16);
  }
  std::function<uint16_t (uint32_t, uint8_t)>  OffsetMarginBelow;     // none: both sides alike
  // Byte 4 behind the HOB header is SA_INIT_INFO +28. It is 1 when this boot ran a search and kept
  // its result.
  uint8_t SearchFlag () { return ((const uint8_t *)Harness->Core ().FindGuidHob (gSaInitInfoHobGuid, 0, nullptr))[4]; }
  // The dword at configuration offset 0 of the card: device id in the upper half, vendor id in the
  // lower.
  uint32_t CardId () { return 0x1C8210DEu; }
};

TEST_F (Gen3SearchTest, BestPresetPerLaneIsKeptWithTheCard)
{
  // Lanes 0-7 hold best under preset 8, lanes 8-15 under preset 3.
  Search ([] (uint32_t Lane, uint8_t Preset) -> uint8_t {
    // The two halves of the link have different winners, so a search that picked one preset for
    // the whole port would fail here.
    return (Lane < 8) ? (Preset == 8 ? 16 : 12) : (Preset == 3 ? 15 : 11);
  });
  std::vector<uint8_t>  Want (16, 3);
  std::fill (Want.begin (), Want.begin () + 8, 8);
  EXPECT_EQ (HobPresets (), Want);
  EXPECT_EQ (SearchFlag (), 1);
  uint32_t  Id;
  std::memcpy (&Id, EqHob () + PEG_EQ_ENDPOINT_IDS, 4);
  EXPECT_EQ (Id, CardId ());
  std::memcpy (&Id, EqHob () + PEG_EQ_ENDPOINT_IDS + 4, 4);
  EXPECT_EQ (Id, 0u) << "ports that do not exist keep their bytes";
  EXPECT_TRUE (Peg ().LinkUp (0));
  EXPECT_EQ (Peg ().Speed (0), 3);
  EXPECT_FALSE (Peg ().ErrorCountersDecoded ()) << "the counters are closed again";
  EXPECT_EQ (Deven () & (1u << 14), 0u);
}

TEST_F (Gen3SearchTest, FourCandidatesOrNineAndATieKeepsTheFirst)
{
  // Preset 9 is best of all, but it is not among the four default candidates. There 5 wins with 14
  // against 12; with bit 29 set, 9 is tried and wins with 18.
  auto  BestAtNine = [] (uint32_t, uint8_t Preset) -> uint8_t { return Preset == 9 ? 18 : Preset == 5 ? 14 : 12; };
  Search (BestAtNine);
  EXPECT_EQ (HobPresets (), std::vector<uint8_t> (16, 5)) << "7, 8, 3, 5 only";
  Search (BestAtNine, 1u << 29);
  EXPECT_EQ (HobPresets (), std::vector<uint8_t> (16, 9)) << "all nine";
  // No lane ever errs: every candidate scores 2500, the first (7) stays.
  Search ([] (uint32_t, uint8_t) -> uint8_t { return 30; });
  EXPECT_EQ (HobPresets (), std::vector<uint8_t> (16, 7));
}

// Preset 8 has the wider timing margin, but its offset codes give way within the swing of 170 units
// (offset margin 100, on both sides or only below the reset code); preset 7 holds every offset
// (margin 400).
TEST_F (Gen3SearchTest, OffsetCheckIsASecondScoreForLanesWithMargin)
{
  // A timing margin scores 100 per step, and a lane that reaches 400 can earn 3000 more from the
  // offset check. In the second case 7 gets 1000 + 3000 = 4000 and beats 1200. In the last, 7 has
  // 200 and no check, while 8 has 500, fails the check and still wins.
  struct {
    uint8_t      Margin7;
    uint8_t      Margin8;
    uint32_t     Flags36;
    bool         OnlyBelow;
    uint8_t      Want;
    const char  *What;
  } const  kCases[] = {
    { 10, 12, 0, false, 8, "no offset check: the timing margin alone" },
    { 10, 12, 1, false, 7, "bit 0: 7 passes the offsets (1000 + 3000) over 8 (1200)" },
    { 10, 12, 2, false, 7, "bit 1 as well" },
    { 10, 12, 1, true, 7, "8 holds +170 but gives way at -170: it fails the check" },
    { 2, 5, 3, false, 8, "7 scores below 400 and gets no second score" },
  };
  for (const auto &Case : kCases) {
    // OnlyBelow gives preset 8 the full 400 above the reset code, so its failure can come only
    // from the side below, which OffsetMarginBelow holds at 100.
    auto  Offsets = [&Case] (uint32_t, uint8_t Preset) -> uint16_t { return (Preset == 8 && !Case.OnlyBelow) ? 100 : 400; };
    OffsetMarginBelow = [] (uint32_t, uint8_t Preset) -> uint16_t { return Preset == 8 ? 100 : 400; };
    Search ([&Case] (uint32_t, uint8_t Preset) -> uint8_t {
      // The remaining presets score 100 at most from timing, which keeps the choice between 7 and
      // 8.
      return Preset == 7 ? Case.Margin7 : Preset == 8 ? Case.Margin8 : 1;
    }, 0, nullptr, 0, Offsets, Case.Flags36);
    EXPECT_EQ (HobPresets (), std::vector<uint8_t> (16, Case.Want)) << Case.What;
    EXPECT_EQ (SearchFlag (), 1) << Case.What;
    for (uint32_t Bundle = 0; Bundle < 8; Bundle++) {
      // The check moves these codes while it runs. They must be back at their reset value
      // afterwards, or the link would go on working with a shifted offset.
      EXPECT_EQ (Peg ().OffsetCode (Bundle, 49), 0x0A3u)
          << Case.What << ": bundle " << Bundle << " keeps its offset codes";
      EXPECT_EQ (Peg ().OffsetCode (Bundle, 50), 0x0A3u) << Case.What << ": bundle " << Bundle;
    }
  }
}

TEST_F (Gen3SearchTest, SameCardAndProcessorReuseTheSavedPresets)
{
  static uint8_t  Saved[32];
  std::memset (Saved, 0xFF, sizeof (Saved));
  uint32_t  Id = CardId ();
  std::memcpy (Saved, &Id, 4);
  std::memset (Saved + PEG_EQ_LANE_PRESETS, 5, 16);
  // Presence 1 marks the stored presets as a search result. Together with the matching card id in
  // the first four bytes, it lets the module skip the search.
  Saved[PEG_EQ_PRESENCE]  = 1;
  Saved[PEG_EQ_DOWN_MASK] = 0;
  Search ([] (uint32_t, uint8_t Preset) -> uint8_t { return Preset == 8 ? 20 : 10; }, 0, Saved);
  EXPECT_EQ (SearchFlag (), 0) << "no search";
  EXPECT_EQ (HobPresets (), std::vector<uint8_t> (16, 5));
  // The saved preset 5 (pre-cursor 100/1000 of FS 48, no post-cursor) programmed on all 16 lanes.
  const auto  &Log = Peg ().Coefficients ();
  ASSERT_GE (Log.size (), 16u);
  // Only the last 16 entries count, one per lane, since earlier training may have logged others.
  // For preset 5, 48 * 0.1 = 4.8 rounds to 5, and the cursor takes the rest: 48 - 5 - 0 = 43.
  for (size_t Index = Log.size () - 16; Index < Log.size (); Index++) {
    EXPECT_EQ (Log[Index].Pre, 5);
    EXPECT_EQ (Log[Index].Post, 0);
    EXPECT_EQ (Log[Index].Cursor, 43);
  }
  // Forced by +32 bit 28, the same card is searched again.
  Search ([] (uint32_t, uint8_t Preset) -> uint8_t { return Preset == 8 ? 20 : 10; }, 1u << 28, Saved);
  EXPECT_EQ (SearchFlag (), 1);
  EXPECT_EQ (HobPresets (), std::vector<uint8_t> (16, 8));
}

TEST_F (Gen3SearchTest, LostWidthEndsTheSearchWithNoResultKept)
{
  // The margins are all alike, so the link narrowing at step 5 is the one event that can end the
  // sweep early.
  Search ([] (uint32_t, uint8_t) -> uint8_t { return 12; }, 0, nullptr, 5);
  EXPECT_EQ (SearchFlag (), 0);
  EXPECT_EQ (HobPresets (), std::vector<uint8_t> (16, 0)) << "the saved (first-boot) presets stay";
  EXPECT_EQ (Peg ().Width (0), 8) << "the sweep reached the step that narrowed the link";
  // The error counters have to be closed on this early exit too, not just after a completed
  // search.
  EXPECT_FALSE (Peg ().ErrorCountersDecoded ());
}

}  // namespace
