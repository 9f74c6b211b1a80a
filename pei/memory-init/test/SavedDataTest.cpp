/** @file  Saved training data: the CRC, the stored layout read back byte by byte, the round trip of
           the register dump through the image and a power cycle, the compatibility rules, the
           DIMM identity check and the memory test run. **/
#include "MemoryInitTestSupport.h"

#include <cstring>
#include <vector>

using namespace MemoryInitTest;

namespace {

// The image is packed, so its fields fall on odd addresses such as 6163 and are put together from
// bytes. The cast on the top byte keeps a value of 0x80 or more from being shifted into the sign
// bit of an int.
uint32_t Le32 (const uint8_t *At) { return At[0] | (At[1] << 8) | (At[2] << 16) | ((uint32_t)At[3] << 24); }

// Every MCHBAR offset the common and per-pass dumps name, in dump order, built here from the
// tables as the layout states them.
std::vector<uint32_t>
DumpOffsets (bool Common)
{
  std::vector<uint32_t>  Offsets;
  // Both ends are inclusive and the step is one 32-bit register, so { 0x5000, 0x5010 } gives five
  // offsets and a pair of equal values gives one.
  auto  Range = [&] (uint32_t First, uint32_t Last) { for (uint32_t O = First; O <= Last; O += 4) Offsets.push_back (O); };
  if (Common) {
    // These ranges give 78 registers; the two loops below add 13 * 2 * 9 = 234 and 16 * 2 = 32,
    // which makes 344.
    for (auto R : std::vector<std::pair<uint32_t, uint32_t>> {
           { 0x1800, 0x1800 }, { 0x1820, 0x1820 }, { 0x1900, 0x1900 }, { 0x1920, 0x1920 }, { 0x2000, 0x2004 }, { 0x3A1C, 0x3A24 },
           { 0x4030, 0x4038 }, { 0x4040, 0x4044 }, { 0x4068, 0x406C }, { 0x4078, 0x4078 }, { 0x4210, 0x4210 }, { 0x4230, 0x4234 },
           { 0x4254, 0x4254 }, { 0x42B8, 0x42BC }, { 0x42C0, 0x42C0 }, { 0x43FC, 0x43FC }, { 0x4430, 0x4438 }, { 0x4440, 0x4444 },
           { 0x4468, 0x446C }, { 0x4478, 0x4478 }, { 0x4610, 0x4610 }, { 0x4630, 0x4634 }, { 0x4654, 0x4654 }, { 0x46B8, 0x46BC },
           { 0x46C0, 0x46C0 }, { 0x47FC, 0x47FC }, { 0x5000, 0x5010 }, { 0x501C, 0x501C }, { 0x5024, 0x5024 }, { 0x5030, 0x5034 },
           { 0x5060, 0x5060 }, { 0x5078, 0x5078 }, { 0x50B0, 0x50CC }, { 0x5138, 0x5144 }, { 0x5880, 0x5880 }, { 0x5884, 0x5888 },
           { 0x5890, 0x589C }, { 0x58A4, 0x58A4 }, { 0x58D0, 0x58E4 } }) {
      Range (R.first, R.second);
    }
    // Channels are 0x100 apart and byte lanes 0x200 apart, with the lane running fastest. Nine
    // lanes are taken, so the last offset is 0x8C + 0x100 + 0x200 * 8 = 0x118C.
    for (uint32_t O : { 0x08u, 0x0Cu, 0x18u, 0x1Cu, 0x28u, 0x2Cu, 0x38u, 0x3Cu, 0x58u, 0x5Cu, 0x74u, 0x78u, 0x8Cu })
      for (uint32_t C = 0; C < 2; C++)
        for (uint32_t B = 0; B < 9; B++) Offsets.push_back (O + 0x100 * C + 0x200 * B);
    // These are the same register offsets that the per-pass list takes for lanes 0 to 7. The base
    // 0x1000 equals 0x200 * 8, so this loop adds their ninth-lane copies, which belong to the
    // common dump.
    for (uint32_t O : { 0x00u, 0x04u, 0x10u, 0x14u, 0x20u, 0x24u, 0x30u, 0x34u, 0x48u, 0x50u, 0x54u, 0x68u, 0x6Cu, 0x70u, 0x7Cu, 0x80u })
      for (uint32_t C = 0; C < 2; C++) Offsets.push_back (0x1000 + O + 0x100 * C);
    return Offsets;
  }
  // The ranges give 126 registers and the lane loop below 16 * 2 * 8 = 256, together 382 for one
  // pass.
  for (auto R : std::vector<std::pair<uint32_t, uint32_t>> {
         { 0x84, 0x84 }, { 0x1204, 0x1208 }, { 0x1214, 0x1220 }, { 0x1304, 0x1308 }, { 0x1314, 0x1320 }, { 0x1404, 0x140C },
         { 0x1504, 0x150C }, { 0x1808, 0x1810 }, { 0x1908, 0x1910 }, { 0x1A04, 0x1A0C }, { 0x1B04, 0x1B0C }, { 0x1C14, 0x1C20 },
         { 0x1D14, 0x1D20 }, { 0x2008, 0x2008 }, { 0x3A14, 0x3A18 }, { 0x3A28, 0x3A28 }, { 0x4000, 0x402C }, { 0x403C, 0x403C },
         { 0x4070, 0x4070 }, { 0x4080, 0x4080 }, { 0x4238, 0x4250 }, { 0x4260, 0x4270 }, { 0x4278, 0x4278 }, { 0x43A0, 0x43CC },
         { 0x4400, 0x442C }, { 0x443C, 0x443C }, { 0x4470, 0x4470 }, { 0x4480, 0x4480 }, { 0x4638, 0x4650 }, { 0x4660, 0x4670 },
         { 0x4678, 0x4678 }, { 0x47A0, 0x47CC }, { 0x5130, 0x5134 }, { 0x59B8, 0x59B8 } }) {
    Range (R.first, R.second);
  }
  for (uint32_t O : { 0x00u, 0x04u, 0x10u, 0x14u, 0x20u, 0x24u, 0x30u, 0x34u, 0x48u, 0x50u, 0x54u, 0x68u, 0x6Cu, 0x70u, 0x7Cu, 0x80u })
    for (uint32_t C = 0; C < 2; C++)
      for (uint32_t B = 0; B < 8; B++) Offsets.push_back (O + 0x100 * C + 0x200 * B);
  return Offsets;
}

TEST (Crc32, CheckValue)
{
  // 0xCBF43926 is the well-known check value of the standard reflected CRC-32 for these nine
  // digits. For empty input the initial value and the final inversion cancel out, which leaves 0.
  EXPECT_EQ (Crc32 ("123456789", 9), 0xCBF43926u);
  EXPECT_EQ (Crc32 ("", 0), 0u);
}

class SavedDataTest : public MemoryInitFixture {
 protected:
  void SetUp () override
  {
    MemoryInitFixture::SetUp ();
    // A fixed fill gives the config CRC a known input. The buffer belongs to the fixture, so the
    // pointer in Inputs stays valid for the whole test and a test can change the policy by editing
    // one byte.
    memset (Config, 0x5C, sizeof (Config));
    Ctx ().Inputs.ConfigBlock     = Config;
    Ctx ().Inputs.ConfigBlockSize = MEMORY_INIT_CONFIG_SIZE;
    // The save stores these three values, and the compatibility test later changes the stepping
    // and the generation one at a time to provoke a mismatch.
    Ctx ().Inputs.CpuFamily       = 0x906E0;
    Ctx ().Inputs.SteppingCode    = 10;
    Ctx ().Inputs.Generation      = 1;
    Cache->Pass                   = 1;
  }
  // Gives every dumped register its own value.
  void FillRegisters (uint32_t Seed)
  {
    for (bool Common : { true, false }) {
      for (uint32_t Offset : DumpOffsets (Common)) {
        // The multiplier is odd, so different offsets give different 32-bit products even after
        // wrapping, and a swapped or shifted dump entry shows up. Another seed changes the whole
        // pattern, which lets a test tell two saves apart.
        Mch ().Set (Offset, 4, Offset * 2654435761u + Seed);
      }
    }
    // The scheduler's self-refresh requests clear themselves: a trained value never holds them.
    Mch ().Set (0x5030, 4, Mch ().Get (0x5030, 4) & ~0x1800ull);
  }
  uint8_t  Config[MEMORY_INIT_CONFIG_SIZE];
};

TEST_F (SavedDataTest, TheDumpTablesFillTheirAreasExactly)
{
  // The stored layout agrees with these counts: the common area runs from byte 16 to 1392, (1392 -
  // 16) / 4 = 344 words, and a pass area from 1392 to 2920, 382 words.
  EXPECT_EQ (DumpOffsets (true).size (), (size_t)SAVED_COMMON_REGISTERS);
  EXPECT_EQ (DumpOffsets (false).size (), (size_t)SAVED_PASS_REGISTERS);
}

// Reads the image through literal byte offsets instead of the structure's members, so that a field
// which moves or changes size fails here, even when save and restore still agree with each other.
TEST_F (SavedDataTest, SavedImageHasTheStoredLayout)
{
  FillRegisters (7);
  auto  &O = Ctx ().Outputs;
  O.ControllerStatus = 2;
  O.PopulatedChannelCount = 2;
  O.DataRate = 2400;
  O.ClockPeriodFs = 833333;
  O.Ratio = 18;
  O.RefClockSelect = 1;
  O.DoubledRatio = 1;
  O.ExtendedRatioAllowed = 1;
  O.Channels[1].Status = 2;
  O.Channels[1].DimmCount = 1;
  O.Channels[1].RankPresentMask = 3;
  O.Channels[1].Dimms[0].Status = 2;
  O.Channels[1].Dimms[0].IdentityCrc = 0xBEEF;
  uint8_t  *Spd = Ctx ().Inputs.ChannelInputs[1].Dimms[0].Spd;
  Spd[2] = 0x0C; Spd[3] = 0x02; Spd[13] = 0x03;
  // The 29 values all differ, from 0x40 to 0x5C, so checking the first and last stored byte
  // catches a copy that is shifted or too short.
  for (int I = 0; I < 29; I++) Spd[320 + I] = (uint8_t)(0x40 + I);

  ASSERT_EQ (SaveTrainingDataStep (&Ctx ()), 0u);
  const uint8_t  *Image = (const uint8_t *)&Ctx ().SaveData;
  EXPECT_EQ (Le32 (Image + 0), 6247u);
  // The CRC covers what follows the size and CRC words themselves: 6247 - 8 = 6239 bytes from byte
  // 8.
  EXPECT_EQ (Le32 (Image + 4), Crc32 (Image + 8, 6239));
  EXPECT_EQ (Le32 (Image + 8), Board->SystemAgent ().HostBridge.Config.Get (0xE4, 4));
  std::vector<uint32_t>  Common = DumpOffsets (true), Pass = DumpOffsets (false);
  for (size_t I = 0; I < Common.size (); I++) {
    ASSERT_EQ (Le32 (Image + 16 + 4 * I), (uint32_t)Mch ().Get (Common[I], 4)) << "common " << I;
  }
  for (size_t I = 0; I < Pass.size (); I++) {
    ASSERT_EQ (Le32 (Image + 1392 + 4 * I), (uint32_t)Mch ().Get (Pass[I], 4)) << "pass " << I;
  }
  // The second pass area starts at 1392 + 4 * 382 = 2920 and ends at 4448, where the gap word
  // lies.
  EXPECT_EQ (Le32 (Image + 2920), 0u);                       // no second pass
  EXPECT_EQ (Le32 (Image + 4448), 0u);                       // the gap
  EXPECT_EQ (Le32 (Image + 4452), 10u);
  EXPECT_EQ (Le32 (Image + 4456), 0x906E0u);
  EXPECT_EQ (Le32 (Image + 4460), 1u);
  EXPECT_EQ (std::vector<uint8_t> (Image + 4464, Image + 4468), (std::vector<uint8_t> { 3, 8, 8, 0 }));
  // Byte 100, which the compatibility test flips, lies within these 260 bytes, so that edit
  // changes the CRC.
  EXPECT_EQ (Le32 (Image + 4468), Crc32 (Config, 260));
  EXPECT_EQ (Le32 (Image + 4472), 2u);
  EXPECT_EQ (Image[4476], 2);
  // A channel record takes 843 bytes. The two records start at 4477 and 5320 and end at 4477 + 2 *
  // 843 = 6163, where the data rate follows.
  const uint8_t  *Channel1 = Image + 4477 + 843;
  EXPECT_EQ (Le32 (Channel1), 2u);
  EXPECT_EQ (Channel1[8], 3);
  EXPECT_EQ (Channel1[177 + 219] | (Channel1[177 + 220] << 8), 0xBEEF);
  EXPECT_EQ (Channel1[779], 0x0C);
  EXPECT_EQ (Channel1[781], 0x03);                           // DDR4 bus width from byte 13
  EXPECT_EQ (Channel1[782], 0x40);
  EXPECT_EQ (Channel1[782 + 28], 0x40 + 28);
  EXPECT_EQ (Le32 (Image + 6163), 2400u);
  EXPECT_EQ (Le32 (Image + 6167), 833333u);
  EXPECT_EQ (Image[6171], 0);
  EXPECT_EQ (Image[6172], 1);
  EXPECT_EQ (Le32 (Image + 6173), 1u);
  EXPECT_EQ (Image[6177], 18);
  EXPECT_EQ (Image[6246], 1);
  EXPECT_TRUE (IsSavedImageValid (&Ctx ().SaveData));
}

TEST_F (SavedDataTest, ImagesAreValidOnlyWithTheirSizeAndCrc)
{
  ASSERT_EQ (SaveTrainingDataStep (&Ctx ()), 0u);
  // The damage is done to a copy, so the image in the context stays intact and can serve again for
  // the second case.
  MEMORY_INIT_SAVE_DATA  Image = Ctx ().SaveData;
  EXPECT_TRUE (IsSavedImageValid (&Image));
  Image.Ratio ^= 1;
  EXPECT_FALSE (IsSavedImageValid (&Image));
  // A wrong Size with a CRC that matches the bytes it covers is still refused.
  Image = Ctx ().SaveData;
  // Size lies in front of the bytes under the CRC, so this edit leaves the stored CRC matching the
  // full 6239 bytes.
  Image.Size = 6000;
  EXPECT_FALSE (IsSavedImageValid (&Image));
}

TEST_F (SavedDataTest, RegistersSurviveAPowerCycleThroughTheImage)
{
  FillRegisters (0x1111);
  Ctx ().Outputs.DataRate = 2133;
  Ctx ().Outputs.Ratio    = 16;
  ASSERT_EQ (SaveTrainingDataStep (&Ctx ()), 0u);
  // Stands in for non-volatile storage: the image leaves the context before the power cycle and is
  // copied back after it.
  std::vector<uint8_t>  Stored ((uint8_t *)&Ctx ().SaveData, (uint8_t *)&Ctx ().SaveData + sizeof (MEMORY_INIT_SAVE_DATA));
  // Holds what the registers read back, not what was written to them, so a register that keeps
  // only part of its bits still compares correctly.
  std::vector<std::pair<uint32_t, uint32_t>> Before;
  for (bool Common : { true, false })
    for (uint32_t Offset : DumpOffsets (Common)) Before.push_back ({ Offset, (uint32_t)Mch ().Get (Offset, 4) });

  QzHost::HostMachine ().Reset (QzHost::ResetKind::PowerOff);
  QzHost::HostMachine ().PowerOn ();
  // The power cycle also clears the host bridge's setup, so the MCHBAR base and its enable bit 0
  // must be written again before code can reach the registers through that window.
  Board->SystemAgent ().HostBridge.Config.Write (0x48, 4, kMchBar | 1);   // configuration cycles are 32-bit
  // Bit 0 of the HPET general configuration register starts the main counter, which is stopped
  // after a reset; a wait timed by it would see no time pass.
  Board->Pch ().Hpet ().Write (0x10, 8, 1);
  // Zeroing the registers after the power cycle ensures that a later match comes from the restore
  // and not from a leftover value.
  for (auto &Entry : Before) Mch ().Set (Entry.first, 4, 0);
  // With the outputs cleared, the data rate 2133 and ratio 16 expected below can come only from
  // the image.
  memset (&Ctx ().Outputs, 0, sizeof (Ctx ().Outputs));
  memcpy (&Ctx ().SaveData, Stored.data (), Stored.size ());
  ASSERT_TRUE (IsSavedImageValid (&Ctx ().SaveData));

  EXPECT_EQ (RestoreTrainingDataStep (&Ctx ()), 0u);
  EXPECT_EQ (RestoreMcRegistersStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Ctx ().Outputs.DataRate), 2133u);
  EXPECT_EQ (Copy (Ctx ().Outputs.Ratio), 16);
  for (auto &Entry : Before) {
    if ((Entry.first == 0x5F08) || (Entry.first == 0x84)) continue;   // busy and done bits of their own
    ASSERT_EQ ((uint32_t)Mch ().Get (Entry.first, 4), Entry.second) << std::hex << Entry.first;
  }
  // The turnaround registers left their images in the register cache.
  EXPECT_EQ (Copy (Cache->Channels[1].TurnaroundWrWr), (uint32_t)Mch ().Get (0x4418, 4));
  // The channels' timing registers are 0x400 apart: 0x400C is channel 0's block at 0x4000 plus
  // 0xC, and 0x4418 above is channel 1's block at 0x4400 plus 0x18.
  EXPECT_EQ (Copy (Cache->Channels[0].TurnaroundRdRd), (uint32_t)Mch ().Get (0x400C, 4));
}

TEST_F (SavedDataTest, TwoPointModeThreeKeepsPassZeroAndUsesTheSecondArea)
{
  Ctx ().Inputs.Config.TwoPointMode = 3;
  Cache->Pass = 0;
  FillRegisters (1);
  Ctx ().Outputs.DoubledRatio = 1;
  ASSERT_EQ (SaveTrainingDataStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Ctx ().SaveData.CommonRegisters[0]), 0u);        // pass 0 saves no common dump
  // Entry 5 of the pass list is register 0x121C. Its value is taken before the refill with seed 2,
  // so an overwrite of the first area by the second save would show.
  uint32_t  Low = Ctx ().SaveData.PassRegisters[0][5];
  Cache->Pass = 1;
  FillRegisters (2);
  Ctx ().Outputs.DoubledRatio = 0;
  ASSERT_EQ (SaveTrainingDataStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Ctx ().SaveData.PassRegisters[0][5]), Low);
  EXPECT_EQ (Copy (Ctx ().SaveData.PassRegisters[1][5]), (uint32_t)Mch ().Get (DumpOffsets (false)[5], 4));
  EXPECT_NE (Copy (Ctx ().SaveData.CommonRegisters[0]), 0u);
  // The ratio flag is kept per pass: the 1 set during pass 0 goes to the low field and the 0 set
  // during pass 1 to the high field.
  EXPECT_EQ (Copy (Ctx ().SaveData.DoubledRatioLow), 1);
  EXPECT_EQ (Copy (Ctx ().SaveData.DoubledRatioHigh), 0);
}

TEST_F (SavedDataTest, CompatibilityRules)
{
  ASSERT_EQ (SaveTrainingDataStep (&Ctx ()), 0u);
  // The result is 0 when no relevant change is found and 1 when the saved data must not be used.
  EXPECT_EQ (IsSavedDataCompatible (&Ctx (), Config, MEM_MODE_COLD), 0);
  Config[100] ^= 1;                                           // the policy changed
  EXPECT_EQ (IsSavedDataCompatible (&Ctx (), Config, MEM_MODE_WARM), 1);
  // An S3 resume accepts the changed policy that a warm boot refuses. The policy stays changed for
  // the checks below, so their result of 1 comes from the stepping or the generation alone.
  EXPECT_EQ (IsSavedDataCompatible (&Ctx (), Config, MEM_MODE_S3), 0);
  Ctx ().Inputs.SteppingCode = 11;
  EXPECT_EQ (IsSavedDataCompatible (&Ctx (), Config, MEM_MODE_S3), 1);
  // Puts back the saved stepping, so that the generation is the only remaining reason for a
  // refusal.
  Ctx ().Inputs.SteppingCode = 10;
  Ctx ().Inputs.Generation = 0;                               // another memory-code version
  EXPECT_EQ (IsSavedDataCompatible (&Ctx (), Config, MEM_MODE_S3), 1);
}

TEST_F (SavedDataTest, ChangedCapabilitiesOrDimmsNeedAColdBoot)
{
  ASSERT_EQ (SaveTrainingDataStep (&Ctx ()), 0u);
  EXPECT_EQ (CheckSavedDimmsStep (&Ctx ()), 0u);
  EXPECT_EQ (Copy (Ctx ().Outputs.SavedDimmsVerified), 1);
  // A disabled slot compares as CRC 0: a saved non-zero identity there is a change.
  Ctx ().SaveData.Channels[0].Dimms[1].IdentityCrc = 0x1234;
  Ctx ().Inputs.ChannelInputs[0].Dimms[1].Status = 1;
  EXPECT_EQ (CheckSavedDimmsStep (&Ctx ()), (UINT32)MEM_STATUS_COLD_BOOT_REQUIRED);
  // Removes the identity mismatch first, so that the next refusal can come only from the changed
  // host-bridge word at 0xE8.
  Ctx ().SaveData.Channels[0].Dimms[1].IdentityCrc = 0;
  Board->SystemAgent ().HostBridge.Config.Set (0xE8, 4, 0x40);
  EXPECT_EQ (CheckSavedDimmsStep (&Ctx ()), (UINT32)MEM_STATUS_COLD_BOOT_REQUIRED);
}

TEST_F (SavedDataTest, MemoryTestRunPassesFailsOrTimesOut)
{
  // The second argument is a channel mask: 3 tests both channels and 1 only channel 0. The mask
  // given to the fake engine works the same way, so 2 makes channel 1 fail.
  EXPECT_EQ (RunMemoryTest (&Ctx (), 3), 0u);
  QzHost::FakeMemoryTestEngineFail (2);
  EXPECT_EQ (RunMemoryTest (&Ctx (), 1), 0u);                 // the error is on channel 1 only
  EXPECT_EQ (RunMemoryTest (&Ctx (), 3), (UINT32)MEM_STATUS_MEMORY_TEST_ERROR);
  QzHost::FakeMemoryTestEngineStuck (true);
  // The wait is measured on the fake platform's clock, which must advance by at least 20000 ms
  // before the run gives up on a stuck engine.
  uint64_t  Before = QzHost::FakeMemoryPlatform ().NowMs;
  EXPECT_EQ (RunMemoryTest (&Ctx (), 3), (UINT32)MEM_STATUS_TIMEOUT);
  EXPECT_GE (QzHost::FakeMemoryPlatform ().NowMs - Before, 20000u);
}

}  // namespace
