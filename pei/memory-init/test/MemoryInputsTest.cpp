/** @file  The inputs: processor codes over every family and stepping, the derived Config values,
           graphics sizes, population codes and SPD reads, the TXT lock release by TPM state, and
           the first-page checks of each path. **/
#include "MemoryInitTestSupport.h"

#include <PolicyBuilder.h>
#include <SiliconPolicy.h>

#include <cstring>

using namespace MemoryInitTest;

namespace {

// Checks how the inputs of memory initialisation are derived, by seeding a policy, a CPU identity
// or the simulated hardware and comparing the context afterwards. The processor-code test needs
// only a zeroed context; the others use a fixture that adds a board policy to the simulated board.
// Several of them change policy bytes, call Read to build the policy and run ReadMemoryInputs,
// then look at the context's inputs. The TXT and first-page tests drive machine registers and
// physical memory directly. A policy change has no effect on the context until the next Read.
TEST (SetCpuCodes, EveryFamilyAndStepping)
{
  struct Family { UINT32 Id; UINT32 (*Generation) (UINT32 S); UINT32 (*Code) (UINT32 S); };
  // Each row gives the expected generation and code as functions of the stepping. For 0x406E0,
  // stepping 3 gives generation 0 and code 3, while stepping 4 gives generation 1 and code 12;
  // steppings 0 and 3 share code 3.
  Family  Families[] = {
    { 0x406E0, [] (UINT32 S) { return S < 4 ? 0u : 1u; },
      [] (UINT32 S) { return S == 1 ? 1u : S == 2 ? 2u : S < 4 ? 3u : S == 8 ? 8u : 12u; } },
    { 0x506E0, [] (UINT32 S) { return S <= 3 ? 0u : 1u; }, [] (UINT32 S) { return S <= 3 ? S : S == 8 ? 8u : 13u; } },
    { 0x806E0, [] (UINT32) { return 1u; }, [] (UINT32 S) { return (S >= 9 && S <= 11) ? S : 12u; } },
    { 0x906E0, [] (UINT32) { return 1u; }, [] (UINT32 S) { return (S >= 9 && S <= 12) ? S : 13u; } },
  };
  auto  Context = std::make_unique<MEMORY_INIT_CONTEXT> ();
  for (auto &F : Families) {
    for (UINT8 S = 0; S <= 12; S++) {
      // Zeroing on every pass keeps a result of the previous stepping from satisfying the checks.
      memset (Context.get (), 0, sizeof (*Context));
      EXPECT_EQ (SetCpuCodes (Context.get (), F.Id, S), 0u);
      EXPECT_EQ (Copy (Context->Inputs.CpuFamily), F.Id);
      EXPECT_EQ (Copy (Context->Inputs.Generation), F.Generation (S)) << std::hex << F.Id << " stepping " << (int)S;
      EXPECT_EQ (Copy (Context->Inputs.SteppingCode), F.Code (S)) << std::hex << F.Id << " stepping " << (int)S;
    }
  }
  memset (Context.get (), 0, sizeof (*Context));
  // A valid family is planted first, so the zero expected below proves that an unknown processor
  // overwrites it. The call also returns 1 and sets generation 2, which no known family gives.
  Context->Inputs.CpuFamily = 0x906E0;
  EXPECT_EQ (SetCpuCodes (Context.get (), 0x306C0, 3), 1u);
  EXPECT_EQ (Copy (Context->Inputs.CpuFamily), 0u);
  EXPECT_EQ (Copy (Context->Inputs.Generation), 2u);
}

class MemoryInputsTest : public MemoryInitFixture {
 protected:
  void SetUp () override
  {
    MemoryInitFixture::SetUp ();
    QzHost::BuildBoardPolicy (Board->Description (), Policy);
  }
  // Runs one complete read of the inputs. The policy is built and its block addresses looked up
  // again on each call, so Set calls must come before it. The whole call table is replaced too,
  // including the two entries the base fixture overrode, and the SPD byte counter restarts so that
  // it covers this read alone.
  MEMORY_INIT_MODE Read (EFI_BOOT_MODE BootMode, MEMORY_INIT_MODE Mode)
  {
    Table = QzHost::FakeMemoryPlatformCallTable ();
    auto  *Tbl = (CONFIG_BLOCK_TABLE *)Policy.Build ();
    Memory   = Policy.BlockAddress (Policy.Find (QzHost::BoardGuids::MemoryInitConfig));
    VOID  *Sa = Policy.BlockAddress (Policy.Find (QzHost::BoardGuids::SaPlatformPreMemConfig));
    VOID  *Platform = Policy.BlockAddress (Policy.Find (QzHost::BoardGuids::MemoryPlatformConfig));
    VOID  *Graphics = Policy.BlockAddress (Policy.Find (gGraphicsPreMemConfigGuid));
    QzHost::FakeMemoryPlatform ().SpdBytesCopied = 0;
    return ReadMemoryInputs (&Ctx (), Sa, Graphics, Memory, Platform, Tbl, BootMode, Mode);
  }
  QzHost::PolicyBuilder  Policy;
  // Points into the policy built by the latest Read, and is null before the first one.
  uint8_t                *Memory = nullptr;
};

TEST_F (MemoryInputsTest, DerivedConfigValues)
{
  // Clocks are expected in whole megahertz, rounded down: 133333333 becomes 133000000. The
  // 89999999 case falls back to 100 MHz, while exactly 90000000 is kept, which pins the threshold.
  struct { const char *Label; UINT32 Family; UINT32 BlockHz; UINT32 Hz; UINT32 Bit13; UINT8 TwoPoint; } Cases[] = {
    { "DesktopRoundsDown", 0x906E0, 100999999, 100000000, BIT13, 0 },
    { "DesktopLowClock", 0x906E0, 89999999, 100000000, BIT13, 0 },
    { "MobileAtThreshold", 0x406E0, 90000000, 90000000, 0, 3 },
    { "MobileOtherFamily", 0x806E0, 133333333, 133000000, 0, 3 },
  };
  for (auto &Case : Cases) {
    Ctx ().Inputs.CpuFamily = Case.Family;
    Policy.Set<uint32_t> (QzHost::BoardGuids::MemoryInitConfig, 72, Case.BlockHz);
    // With all bits set on input, the check below shows which ones are cleared: BIT31 for each
    // case, and BIT13 for all but family 0x906E0.
    Policy.Set<uint32_t> (QzHost::BoardGuids::MemoryInitConfig, 60, 0xFFFFFFFF);
    Policy.Set<uint8_t> (QzHost::BoardGuids::MemoryInitConfig, 197, 3);
    EXPECT_EQ (Read (0, MEM_MODE_COLD), (MEMORY_INIT_MODE)MEM_MODE_COLD);
    EXPECT_EQ (Copy (Ctx ().Inputs.Config.RefClockHz), Case.Hz) << Case.Label;
    EXPECT_EQ (Copy (Ctx ().Inputs.Config.TrainingEnables) & (BIT31 | BIT13), Case.Bit13) << Case.Label;
    EXPECT_EQ (Ctx ().Inputs.Config.TwoPointMode, Case.TwoPoint) << Case.Label;
    EXPECT_EQ (Copy (Ctx ().Inputs.Config.TrainingOptions) & BIT2, BIT2);
    EXPECT_EQ (Copy (Ctx ().Inputs.Config.MemoryMapOptions), 0x0102);
  }
  // Boot mode 4 drops the custom profile in the inputs (the block itself is left alone).
  Policy.Set<uint8_t> (QzHost::BoardGuids::MemoryInitConfig, 29, 1);
  Policy.Set<uint16_t> (QzHost::BoardGuids::MemoryInitConfig, 52, 1350);
  // One 16-bit write seeds two neighbouring bytes, 0x01 at offset 78 and 0x14 at 79.
  Policy.Set<uint16_t> (QzHost::BoardGuids::MemoryInitConfig, 78, 0x1401);
  Policy.Set<uint8_t> (QzHost::BoardGuids::MemoryInitConfig, 258, 1);
  Read (BOOT_WITH_DEFAULT_SETTINGS, MEM_MODE_WARM);
  EXPECT_EQ (Ctx ().Inputs.Config.TimingProfile, 0);
  EXPECT_EQ (Copy (Ctx ().Inputs.Config.CustomOverrideA), 0);
  // The OR is zero only when both fields are zero.
  EXPECT_EQ (Ctx ().Inputs.Config.RefClockSetting | Ctx ().Inputs.Config.CustomRatio, 0);
  EXPECT_EQ (Copy (Ctx ().Inputs.Config.MemoryMapOptions), 0x0809);
  EXPECT_EQ (Memory[29], 1);
}

TEST_F (MemoryInputsTest, GraphicsStolenSizes)
{
  // Codes up to 0xEF count in units of 32 MB, so 0xEF means 7648 MB. From 0xF0 the unit is 4 MB
  // and the count restarts at one: 0xF0 is 4 MB and 0xF1 is 8 MB.
  struct { UINT32 Code; UINT32 Mb; } Cases[] = { { 0x01, 32 }, { 0xEF, 0xEF * 32 }, { 0xF0, 4 }, { 0xF1, 8 } };
  for (auto &Case : Cases) {
    Policy.Set<uint32_t> (gGraphicsPreMemConfigGuid, 28, Case.Code << 5);
    // 35 is 0x23, whose low five bits are 3, and 1 << 3 gives the 8 MB expected below.
    Policy.Set<uint8_t> (gGraphicsPreMemConfigGuid, 36, 35);      // only the low five bits count
    Read (0, MEM_MODE_COLD);
    EXPECT_EQ (Copy (Ctx ().Inputs.GraphicsStolenMb), Case.Mb) << Case.Code;
    EXPECT_EQ (Copy (Ctx ().Inputs.GttStolenMb), 8u);
  }
}

TEST_F (MemoryInputsTest, PopulationCodesAndSpdReads)
{
  // Bit 0 of the code disables slot 0 and bit 1 disables slot 1, a disabled slot having status 1.
  // Code 3 therefore disables the channel itself. Code 7 is expected to act like 0, so an
  // out-of-range code must not be masked to two bits, which would make it 3.
  struct { UINT8 Code; UINT32 Channel; UINT32 Slots; UINT32 Slot0; UINT32 Slot1; } Cases[] = {
    { 0, 2, 2, 0, 0 }, { 1, 2, 1, 1, 0 }, { 2, 2, 1, 0, 1 }, { 3, 1, 0, 1, 1 }, { 7, 2, 2, 0, 0 },
  };
  for (auto &Case : Cases) {
    // Channel 0 stays fully enabled, so the channel count depends on channel 1 alone: 1 for code
    // 3, otherwise 2.
    Policy.Set<uint8_t> (QzHost::BoardGuids::MemoryInitConfig, 86, 0);
    Policy.Set<uint8_t> (QzHost::BoardGuids::MemoryInitConfig, 87, Case.Code);
    memset (&Ctx ().Inputs.ChannelInputs, 0, sizeof (Ctx ().Inputs.ChannelInputs));
    Read (0, MEM_MODE_COLD);
    auto  &Channel = Ctx ().Inputs.ChannelInputs[1];
    EXPECT_EQ (Copy (Channel.Status), Case.Channel) << (int)Case.Code;
    EXPECT_EQ (Copy (Channel.EnabledSlotCount), Case.Slots) << (int)Case.Code;
    EXPECT_EQ (Copy (Channel.Dimms[0].Status), Case.Slot0) << (int)Case.Code;
    EXPECT_EQ (Copy (Channel.Dimms[1].Status), Case.Slot1) << (int)Case.Code;
    EXPECT_EQ (Ctx ().Inputs.CountedChannels, Case.Code == 3 ? 1 : 2);
  }
  // Slot 0 of channel 1 has its SPD at 0xA4; it is read in cold and fast mode, not warm.
  auto  &Dimm = Ctx ().Inputs.ChannelInputs[1].Dimms[0];
  EXPECT_EQ (Dimm.SmbusAddress, 0xA4);
  EXPECT_EQ (Dimm.SlotId, (UINT8)(0x10 | 0x80));
  EXPECT_EQ (memcmp (Dimm.Tag, "SPD", 3), 0);
  EXPECT_EQ (Dimm.Spd[2], 0x0C);
  Read (0, MEM_MODE_FAST);
  EXPECT_EQ (QzHost::FakeMemoryPlatform ().SpdBytesCopied, 2u * 10);
  Read (0, MEM_MODE_WARM);
  EXPECT_EQ (QzHost::FakeMemoryPlatform ().SpdBytesCopied, 0u);
  // Nothing in the test clears the SPD buffer after the earlier reads, so this zero shows that the
  // warm read itself drops the old bytes.
  EXPECT_EQ (Ctx ().Inputs.ChannelInputs[1].Dimms[0].Spd[2], 0);
  // The board's DQ maps and Rcomp record come along.
  EXPECT_EQ (Ctx ().Inputs.ChannelInputs[1].DqsByteMap[0], 1);
  EXPECT_EQ (Copy (Ctx ().Inputs.CompResistors[0]), 121);
  EXPECT_EQ (Copy (Ctx ().Inputs.CompTargets[4]), 20);
}

TEST_F (MemoryInputsTest, CustomTimingsReachEveryDimm)
{
  // The overrides are not one contiguous run in the block: offsets 30 and 50 are entries 0 and 10,
  // two bytes apiece, but entry 14 comes from offset 254 and not from 58.
  Policy.Set<uint8_t> (QzHost::BoardGuids::MemoryInitConfig, 29, 1);
  Policy.Set<uint16_t> (QzHost::BoardGuids::MemoryInitConfig, 30, 17);
  Policy.Set<uint16_t> (QzHost::BoardGuids::MemoryInitConfig, 50, 31);
  Policy.Set<uint16_t> (QzHost::BoardGuids::MemoryInitConfig, 254, 99);
  Read (0, MEM_MODE_COLD);
  for (auto &Channel : Ctx ().Inputs.ChannelInputs) {
    for (auto &Dimm : Channel.Dimms) {
      EXPECT_EQ (Copy (Dimm.TimingOverrides[0]), 17);
      EXPECT_EQ (Copy (Dimm.TimingOverrides[10]), 31);
      EXPECT_EQ (Copy (Dimm.TimingOverrides[14]), 99);
      EXPECT_EQ (Copy (Dimm.TimingOverrides[15]), 0);
    }
  }
}

TEST_F (MemoryInputsTest, TxtLockIsReleasedOnlyWithoutEstablishedSecrets)
{
  auto  &M = QzHost::HostMachine ();
  // Release needs SMX, a GETSEC capability, a suitable status and no established secrets. Bit 7 of
  // the TPM access byte marks it valid and bit 0 set means no establishment, so 0x80 keeps the
  // lock while 0x81 releases it. An absent TPM (0xFF) and one that never becomes valid (0x01) also
  // lead to release.
  struct { const char *Label; bool Smx; UINT32 Getsec; UINT64 Status; int Access; bool Released; } Cases[] = {
    { "NoSmx", false, 1, 6, 0x81, false },
    { "NoGetsec", true, 0, 6, 0x81, false },
    { "NotLocked", true, 1, 0, 0x81, false },
    { "EstablishedSecrets", true, 1, 2, 0x80, false },
    { "NoEstablishment", true, 1, 4, 0x81, true },
    { "NoTpm", true, 1, 4, 0xFF, true },
    { "TpmNeverValid", true, 1, 4, 0x01, true },
  };
  for (auto &Case : Cases) {
    UINT32  Regs[4];
    M.Cpuid (1, 0, Regs);
    // SMX is bit 6 of ECX in CPUID leaf 1; the other feature bits are written back unchanged.
    M.SetCpuid (1, 0, Regs[0], Regs[1], Case.Smx ? (Regs[2] | BIT6) : (Regs[2] & ~BIT6), Regs[3]);
    QzHost::FakeMemorySilicon ().GetsecCapabilities = Case.Getsec;
    M.DefineMsr (0x2E7, Case.Status);
    // A non-zero seed makes the release visible, since releasing writes zero here.
    M.DefineMsr (0x2E6, 0x55);
    Board->Security ().Tpm ().Set (0, 1, (uint64_t)Case.Access);
    uint64_t  Before = QzHost::FakeMemoryPlatform ().NowMs;
    EXPECT_EQ (ClearTxtMemoryLock (&Ctx ()), Case.Smx ? 0u : 1u) << Case.Label;
    EXPECT_EQ (M.Msr (0x2E6) == 0, Case.Released) << Case.Label;
    (void)Before;
  }
  // The poll reads the TPM 750 times when it never answers.
  uint32_t  Reads = 0;
  // The callback captures a local variable, so it may serve only reads made before this body
  // returns.
  Board->Security ().Tpm ().OnRead (0, 1, [&] (QzHost::RegisterFile &, uint32_t) { Reads++; });
  Board->Security ().Tpm ().Set (0, 1, 0x01);
  EXPECT_EQ (CheckTpmEstablishment (&Ctx ()), 0u);
  EXPECT_EQ (Reads, 750u);
}

TEST_F (MemoryInputsTest, WarmFirstPageCheckKeepsTheContent)
{
  uint8_t  Page[0x1000];
  // The factor 7 is odd, so any 256 consecutive bytes all differ, and a byte restored to a
  // neighbouring address would be noticed.
  for (uint32_t I = 0; I < sizeof (Page); I++) {
    Page[I] = (uint8_t)(I * 7 + 3);
  }
  QzHost::HostMachine ().WritePhysical (0, Page, sizeof (Page));
  EXPECT_EQ (TestFirstPage (), 0u);
  uint8_t  After[0x1000];
  QzHost::HostMachine ().ReadPhysical (0, After, sizeof (After));
  EXPECT_EQ (memcmp (Page, After, sizeof (Page)), 0);
  // These 16 bytes read as zero and ignore writes, so a pattern written there cannot be read back
  // and the page check must return 1.
  QzHost::HostMachine ().MapMmio (0x800, 0x10, "stuck bits", [] (uint64_t, uint32_t) { return (uint64_t)0; },
                                  [] (uint64_t, uint32_t, uint64_t) {});
  EXPECT_EQ (TestFirstPage (), 1u);
  QzHost::HostMachine ().UnmapMmio (0x800);
}

}  // namespace
