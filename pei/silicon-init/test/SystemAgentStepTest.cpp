/** @file  The system-agent step as the policy notify runs it on the simulated board: its POST
           codes in order, the three HOBs with the carve-out sizes, the MMIO size written back to
           the policy, the IGD given up when it is absent, and the DMI link trained. **/
#include "PeiTestSupport.h"

#include <SiliconPolicy.h>
#include <SystemAgentDataHob.h>

#include <algorithm>

#include "SystemAgentLib.h"

namespace {

using SiliconInitTest::SiliconInitPeiTest;

// The tests set policy values, call Run, and then read results through Block (the policy as the
// step left it) and Hob (what it built). Values have to be set before Run, because installing the
// policy is what triggers the step.
class SystemAgentStepTest : public SiliconInitPeiTest {
 protected:
  void Run ()
  {
    // A test that sets policy values has already called Start, and that harness must be kept or
    // its values would be lost. Only a test without settings gets its harness here.
    if (!Harness) {
      Start ();
    }
    ASSERT_TRUE (RunEntry ());
    ASSERT_TRUE (Harness->InstallPolicy ());
  }
  VOID *Block (const EFI_GUID &Guid)
  {
    VOID  *Found = nullptr;
    EXPECT_EQ (FindConfigBlock ((CONFIG_BLOCK_TABLE *)Harness->PolicyTable (), &Guid, &Found), EFI_SUCCESS);
    return Found;
  }
  // The pointer is to the data after the 24-byte GUID HOB header, so HOB offset N is index N - 24.
  // It is null when the HOB is missing, hence the ASSERT_NE before callers index it.
  const uint8_t *Hob (const EFI_GUID &Guid, size_t *Size = nullptr)
  {
    return (const uint8_t *)Harness->Core ().FindGuidHob (Guid, 0, Size);
  }
};

TEST_F (SystemAgentStepTest, RunsInOrderAndBuildsTheHobs)
{
  Start ();
  // Four different bytes, so a swapped or shifted copy would show when the value is read back from
  // the start of the info HOB.
  Harness->Policy ().Set<uint32_t> (gSaPlatformPreMemConfigGuid, 64, 0xA5C30F12);
  Harness->Policy ().Set<uint8_t> (gLpcDecodePreMemConfigGuid, 28, 1);     // keep the POST-code decode
  Run ();
  std::vector<uint16_t>  Codes;
  for (const auto &Code : QzHost::HostMachine ().PostCodes ()) {
    // Codes from other steps share the log. The mask keeps 0x0A00 to 0x0AFF, and comparing whole
    // vectors then also catches a repeated or extra code in that range.
    if ((Code.Code & 0xFF00) == 0x0A00) {
      Codes.push_back (Code.Code);
    }
  }
  // A desktop processor with PEG: the DMI link step runs; the mobile-only code does not.
  const std::vector<uint16_t>  Want = { 0x0A00, 0x0A06, 0x0A08, 0x0A0A, 0x0A10, 0x0A1F, 0x0A20, 0x0A30, 0x0A40, 0x0A42, 0x0A44, 0x0A50,
                                        0x0A52, 0x0A7F };
  EXPECT_EQ (Codes, Want);
  size_t  Size = 0;
  const uint8_t  *Info = Hob (gSaInitInfoHobGuid, &Size);
  ASSERT_NE (Info, nullptr);
  EXPECT_GE (Size, 8u);
  // The bytes are joined little-endian: 0x12, 0x0F, 0xC3, 0xA5 gives 0xA5C30F12. The top byte is
  // cast first because 0xA5 shifted by 24 does not fit a signed int.
  EXPECT_EQ (Info[0] | Info[1] << 8 | Info[2] << 16 | (uint32_t)Info[3] << 24, 0xA5C30F12u);
  EXPECT_EQ (Info[29 - 24], 0) << "no display scan: no legacy ROM";
  const uint8_t  *Eq = Hob (gPegEqResultHobGuid, &Size);
  ASSERT_NE (Eq, nullptr);
  EXPECT_TRUE (std::all_of (Eq, Eq + 32, [] (uint8_t B) { return B == 0; }));
  ASSERT_NE (Hob (gSystemAgentDataHobGuid, &Size), nullptr);
  EXPECT_GE (Size, (size_t)SYSTEM_AGENT_DATA_HOB_SIZE);
  // The BARs of the policy are decoded, and the DMI link trained to Gen3.
  EXPECT_EQ (PciRead32 (PCI_LIB_ADDRESS (0, 0, 0, 0x68)), 0xFED18001u);
  EXPECT_EQ (Harness->Board ().DmiLink ().CurrentSpeed (), 3);
  EXPECT_EQ (Harness->Board ().SystemAgent ().Mch ().Get (0x6008, 4), 0x800000F8u);
}

TEST_F (SystemAgentStepTest, CarveOutSizes)
{
  struct CASE { uint32_t SecurityFlags; uint16_t S; uint32_t DprBytes; uint8_t Entry0, Entry1; };
  // Bit 2 of the flags gives entry 0 the DPR size in MB, and bit 0 gives entry 1 a size derived
  // from S. Bit 3 cancels entry 1 even with bit 0 set: 0x5 with S 1536 yields 5 and 4, 0xD yields
  // 5 and 0.
  const CASE  Cases[] = {
    { 0x4, 0, 3u << 20, 3, 0 },
    { 0x1, 2048, 3u << 20, 0, 4 },
    { 0x5, 1536, 5u << 20, 5, 4 },
    { 0xD, 1536, 5u << 20, 5, 0 },
  };
  for (const CASE &Case : Cases) {
    Start ();
    Harness->Policy ().Set<uint32_t> (gCpuSecurityPreMemConfigGuid, 36, Case.SecurityFlags);
    Harness->Policy ().Set<uint16_t> (gCpuSecurityPreMemConfigGuid, 32, Case.S);
    Harness->Policy ().Set<uint32_t> (gTxtPreMemConfigGuid, 36, Case.DprBytes);
    Run ();
    const uint8_t  *Data = Hob (gSystemAgentDataHobGuid);
    ASSERT_NE (Data, nullptr);
    // Entries at HOB offsets +24 and +32 (data 0 and 8): {type, size MB, base, 2 bytes}.
    EXPECT_EQ (Data[0], 1);
    EXPECT_EQ (Data[1], Case.Entry0) << Case.SecurityFlags;
    // The type bytes are expected in every case, so an entry of size 0 still keeps its type and
    // place.
    EXPECT_EQ (Data[8], 2);
    EXPECT_EQ (Data[9], Case.Entry1) << Case.SecurityFlags;
  }
}

TEST_F (SystemAgentStepTest, MmioSizeIsChosenOnlyWhenThePolicyLeavesItZero)
{
  struct CASE { uint16_t Size, Increment, Result; };
  // With no size set the base here is 1280 MB: adding 256 gives 1536, while adding 3000 gives
  // 4280, which is too large and falls back to 1024. A size of 2048 is kept and the increment
  // ignored.
  const CASE  Cases[] = { { 0, 0, 1280 }, { 0, 256, 1536 }, { 0, 3000, 1024 }, { 2048, 3000, 2048 } };
  for (const CASE &Case : Cases) {
    Start ();
    Harness->Policy ().Set<uint16_t> (gSaPlatformPreMemConfigGuid, 84, Case.Size);
    Harness->Policy ().Set<uint16_t> (gSaPlatformPreMemConfigGuid, 86, Case.Increment);
    Run ();
    EXPECT_EQ (ConfigBlockRead16 (Block (gSaPlatformPreMemConfigGuid), 84), Case.Result) << Case.Size << " " << Case.Increment;
  }
}

TEST_F (SystemAgentStepTest, AbsentIgdGivesUpItsStolenMemoryAndDevenBit)
{
  Start ();
  // The enable bit must be set beforehand, otherwise finding it clear after Run would prove
  // nothing.
  ASSERT_EQ (Harness->Board ().SystemAgent ().HostBridge.Config.Get (0x54, 4) & 0x10, 0x10u);
  // The stolen-memory code in bits 5 to 12 is all ones, with set bits on both sides. 0x3FE7 must
  // become 0x2007, which shows that the clearing does not spill into its neighbours.
  Harness->Policy ().Set<uint32_t> (gGraphicsPreMemConfigGuid, 28, (0xFFu << 5) | 0x7 | (1u << 13));
  Harness->Policy ().Set<uint16_t> (gGraphicsPreMemConfigGuid, 36, 3);
  Run ();
  VOID  *Graphics = Block (gGraphicsPreMemConfigGuid);
  EXPECT_EQ (ConfigBlockRead32 (Graphics, 28), 0x7u | (1u << 13));
  EXPECT_EQ (ConfigBlockRead16 (Graphics, 36), 0u);
  EXPECT_EQ (Harness->Board ().SystemAgent ().HostBridge.Config.Get (0x54, 4) & 0x10, 0u);
  EXPECT_EQ (Harness->Board ().SystemAgent ().HostBridge.Config.Get (0x50, 2), 2u);
}

}  // namespace

namespace {

// The IGD decision on a board with an IGD: it stays in mode 1 always, in other non-zero modes
// unless the policy selects a discrete display that the scan found; staying adds its BARs.
class IgdDecisionTest : public SystemAgentStepTest {
 protected:
  // The policy is not installed here, so the step does not run by itself; the tests call
  // InitIgdPreMem directly on a block from Graphics.
  void SetUpBoard ()
  {
    QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
    Board.Igd.Present = true;
    Start (Board);
    ASSERT_TRUE (RunEntry ());
  }
  VOID *Graphics (uint32_t Flags, uint32_t Gtt)
  {
    Harness->Policy ().Set<uint32_t> (gGraphicsPreMemConfigGuid, 28, Flags);
    Harness->Policy ().Set<uint32_t> (gGraphicsPreMemConfigGuid, 32, Gtt);
    Harness->Policy ().Set<uint16_t> (gGraphicsPreMemConfigGuid, 36, 2);
    Harness->Policy ().Set<uint32_t> (gGraphicsPreMemConfigGuid, 40, 0xC0000000);
    VOID  *Found = nullptr;
    // Build comes after the Set calls so that the block returned carries this case's values.
    FindConfigBlock ((CONFIG_BLOCK_TABLE *)Harness->Policy ().Build (), &gGraphicsPreMemConfigGuid, &Found);
    return Found;
  }
  uint32_t HostBridge (uint32_t Offset, uint32_t Width) { return (uint32_t)Harness->Board ().SystemAgent ().HostBridge.Config.Get (Offset, Width); }
};

TEST_F (IgdDecisionTest, StaysOrGoesByFoundSelectionAndMode)
{
  struct CASE { uint8_t Found; uint32_t Selection, Mode; bool Stays; };
  // Mode 0 always goes and mode 1 always stays. For modes 2 and 3 both a found display and a
  // selection are needed to remove the IGD: found 1 with selection 0 stays, found 1 with selection
  // 3 goes.
  const CASE  Cases[] = {
    { 0, 0, 0, false }, { 0, 0, 1, true }, { 0, 0, 2, true }, { 0, 3, 3, true },
    { 1, 0, 2, true },  { 1, 3, 1, true }, { 1, 3, 2, false }, { 2, 3, 3, false }, { 2, 3, 0, false },
  };
  for (const CASE &Case : Cases) {
    SetUpBoard ();
    // Selection starts at bit 0, mode at bit 3, the stolen-memory code at bit 5, and 0x2A at bit
    // 14 is expected later in config byte 0x62. Selection 3 with mode 1 makes 0xA80AB.
    uint32_t  Flags    = Case.Selection | (Case.Mode << 3) | (0x05u << 5) | (0x2Au << 14);
    VOID      *Block   = Graphics (Flags, 0xE0000000);
    // A non-zero start value shows that the function writes 0 itself when the IGD goes.
    UINT64    Mmio     = 0xDEAD;
    InitIgdPreMem (Block, Case.Found, &Mmio);
    std::string  Label = "found " + std::to_string (Case.Found) + " selection " + std::to_string (Case.Selection) +
                         " mode " + std::to_string (Case.Mode);
    EXPECT_EQ ((HostBridge (0x54, 4) & 0x10) != 0, Case.Stays) << Label;
    // An IGD that stays asks for 16 MB plus 256 MB, 272 MB in all, for its BARs.
    EXPECT_EQ (Mmio, Case.Stays ? (16ull << 20) + (256ull << 20) : 0ull) << Label;
    auto  &Igd = Harness->Board ().Igd ().Function ();
    EXPECT_EQ (Igd.BarAddress (0), 0u) << Label << ": temporary BAR0 removed";
    EXPECT_EQ (Igd.BarAddress (2), 0u) << Label;
    // Bits 1 and 2 of the PCI command register are memory decode and bus mastering; both must be
    // off again once the temporary BARs are gone, whatever the decision.
    EXPECT_EQ (Igd.Config.Get (0x04, 2) & 6, 0u) << Label;
    EXPECT_EQ (Igd.Config.Get (0x62, 1), 0x2Au) << Label;
    if (Case.Stays) {
      // Stolen-memory code and GTT size in GGC; bit 1 only with a selected, found display.
      uint32_t  Ggc = HostBridge (0x50, 2);
      // The code moves from bits 5 to 12 of the policy flags to bits 8 to 15 of GGC, and the GTT
      // size 2 set by Graphics lands in bits 6 and 7, together 0x0580.
      EXPECT_EQ (Ggc >> 8, 0x05u) << Label;
      EXPECT_EQ ((Ggc >> 6) & 3, 2u) << Label;
      EXPECT_EQ ((Ggc & 2) != 0, Case.Found != 0 && Case.Selection != 0) << Label;
      EXPECT_EQ (Harness->Board ().Igd ().Gtt ().Get (0x12482C, 4), 0xB40100u) << Label;
      EXPECT_EQ (Harness->Board ().Igd ().Gtt ().Get (0x1300B4, 4), 0xB40001u) << Label;
    } else {
      EXPECT_EQ (ConfigBlockRead32 (Block, 28) & (0xFFu << 5), 0u) << Label;
      EXPECT_EQ (HostBridge (0x50, 2), 2u) << Label;
    }
    EXPECT_FALSE (Harness->Board ().Igd ().GttMapped ()) << Label;
  }
}

TEST_F (IgdDecisionTest, NoTemporaryGttBaseLeavesTheIgdAlone)
{
  SetUpBoard ();
  // Mode 1 would keep the IGD and program GGC, so the untouched registers below come from the base
  // alone, which is one below 16 MB.
  VOID    *Block = Graphics ((1u << 3) | (0x05u << 5), 0x00FFFFFF);
  UINT64  Mmio   = 7;
  InitIgdPreMem (Block, 0, &Mmio);
  EXPECT_EQ (Mmio, 0u);
  EXPECT_EQ (HostBridge (0x54, 4) & 0x10, 0x10u);
  // GGC stays 0 here, whereas giving the IGD up writes 2: this path neither configures nor
  // disables it, yet still reports an MMIO need of 0.
  EXPECT_EQ (HostBridge (0x50, 2), 0u);
}

}  // namespace
