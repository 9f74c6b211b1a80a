/** @file  The whole module on the simulated PEI platform: the entry registers memory
           initialisation on the master boot-mode PPI, the notify runs it once, and over several
           POSTs on one platform store the saved training data of a cold boot brings the
           controller back on a fast boot after a power cycle and on an S3 resume. **/
#include <PeiHarness.h>
#include <DramModelReceiveEnable.h>
#include <FakeMemoryPlatform.h>
#include <MemorySiliconDoubles.h>

#include <Ppi/MasterBootMode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DramTestBoards.h"
#include "MemoryInitInternal.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

#include <DramModelPerBit.h>

// These tests are about the boot paths over several POSTs (what is saved, restored and handed on;
// several mark every register before the walk), not about what the rows train: the eye model
// passes every test at any knob. DrawnEyeBootTest trains the whole table on the drawn eyes.
static const bool  kDramEyesOpen = (QzHost::DramEyeModelOpenEyes (true), true);

namespace {

// Gives every plain MCHBAR register a value of its own (0xA5 in the top byte), as training would.
void
MarkDumpedRegisters (QzHost::RegisterFile &Mch)
{
  for (uint32_t Offset = 0; Offset < 0x6000; Offset += 4) {
    if ((Offset == 0x5F08) || (Offset == 0x5060) || (Offset == 0x5074) || (Offset == 0x4800) || (Offset == 0x4804) ||
        (Offset == 0x5DA0) || (Offset == 0x5D10) || (Offset == 0x5D14) || (Offset == 0x5030) || (Offset == 0x5E00) ||
        (Offset == 0x5E04) || (Offset == 0x84) || (Offset == 0x4214) || (Offset == 0x4614)) {
      continue;      // registers with behaviour keep their own values (0x4214: the mode-register port's busy bit)
    }
    // The offset sits above the low nibble, so a read-modify-write of low bits never turns one
    // register's mark into another's.
    Mch.Set (Offset, 4, 0xA5000000u | (Offset << 4));
  }
}

class MemoryInitModuleTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    Pei = std::make_unique<QzHost::PeiHarness> (QzHost::DefaultBoard ());
    QzHost::FakeMemorySiliconReset ();
  }
  // One POST up to the master boot-mode PPI; Before runs just before that PPI appears.
  void RunPost (const std::function<void ()> &Before = nullptr)
  {
    QzHost::FakeMemoryPlatform ().Checkpoints.clear ();
    EFI_STATUS  Status = EFI_NOT_STARTED;
    ASSERT_TRUE (Pei->RunEntry (_ModuleEntryPoint, &Status));
    ASSERT_TRUE (Pei->Dispatch ());
    ASSERT_TRUE (Pei->InstallPolicy ());
    if (Before) {
      Before ();
    }
    ASSERT_TRUE (Pei->InstallMasterBootMode ());
  }
  const std::vector<uint16_t> &Checkpoints () { return QzHost::FakeMemoryPlatform ().Checkpoints; }
  QzHost::RegisterFile &Mch () { return Pei->Board ().SystemAgent ().Mch (); }

  std::unique_ptr<QzHost::PeiHarness>  Pei;
};

TEST_F (MemoryInitModuleTest, ColdPostRunsOnceFromTheMasterBootModeNotify)
{
  RunPost ();
  auto  &Notifies = Pei->Core ().Notifies ();
  ASSERT_FALSE (Notifies.empty ());
  EXPECT_EQ (memcmp (&Notifies.back ().Guid, &gEfiPeiMasterBootModePpiGuid, sizeof (EFI_GUID)), 0);
  EXPECT_FALSE (Notifies.back ().Dispatch);
  EXPECT_NE (QzHost::HostMachine ().SerialOutput ().find ("RegisterMemoryInitNotify: Success"), std::string::npos);
  ASSERT_FALSE (Checkpoints ().empty ());
  EXPECT_EQ (Checkpoints ().front (), 0xDD00);
  EXPECT_EQ (Checkpoints ().back (), 0x0055);
  EXPECT_NE (std::find (Checkpoints ().begin (), Checkpoints ().end (), 0xDD20), Checkpoints ().end ());   // cold: SPD step
  // The default board's two 8 GB DIMMs with 1 GB kept for MMIO: TOLUD at 3 GB, TOUUD at 16 GB in
  // the host bridge; PEI memory sits in the low DRAM, and system memory is described below TOLUD
  // and from 4 GB to TOUUD.
  auto  &HostBridge = Pei->Board ().SystemAgent ().HostBridge.Config;
  EXPECT_EQ (HostBridge.Get (0xBC, 4), 3072ull << 20);
  EXPECT_EQ (HostBridge.Get (0xA8, 8), 16384ull << 20);
  ASSERT_EQ (Pei->Core ().InstalledMemoryCalls ().size (), 1u);
  auto  Installed = Pei->Core ().InstalledMemoryCalls ()[0];
  EXPECT_GE (Installed.Base, 1ull << 20);
  EXPECT_LE (Installed.Base + Installed.Length, 3072ull << 20);
  bool  Low = false, High = false;
  for (auto &Hob : Pei->Core ().Hobs (EFI_HOB_TYPE_RESOURCE_DESCRIPTOR)) {
    auto  *R = Hob.ResourceDescriptor;
    if (R->ResourceType != EFI_RESOURCE_SYSTEM_MEMORY) {
      continue;
    }
    EXPECT_TRUE ((R->PhysicalStart + R->ResourceLength <= (3072ull << 20)) ||
                 ((R->PhysicalStart >= (4096ull << 20)) && (R->PhysicalStart + R->ResourceLength <= (16384ull << 20))))
      << std::hex << R->PhysicalStart;
    Low  = Low || (R->PhysicalStart < (3072ull << 20));
    High = High || (R->PhysicalStart >= (4096ull << 20));
  }
  EXPECT_TRUE (Low && High);
  for (auto &Code : Pei->Core ().StatusCodes ()) {
    EXPECT_NE (Code.Type, (EFI_STATUS_CODE_TYPE)EFI_ERROR_CODE);
  }
  // Normal mode was reached and marked; the memory map is locked only when the policy asks.
  EXPECT_EQ (Mch ().Get (0x5D10, 8), 1u);
  EXPECT_EQ (Mch ().Get (0x5F08, 4), 0x14u);
  EXPECT_EQ (Mch ().Get (0x50FC, 4), 0x8Fu);
  EXPECT_NE (Pei->Core ().FindGuidHob (gMemoryInitLogHobGuid), nullptr);
  EXPECT_NE (Pei->Core ().FindGuidHob (gMemoryInfoHobGuid), nullptr);
  EXPECT_EQ (QzHost::FakeMemorySilicon ().DramInitDoneCalls.size (), 1u);
  // The PPI again (another instance): the record's Done byte keeps it from running twice.
  size_t  Runs = std::count (Checkpoints ().begin (), Checkpoints ().end (), 0xDD00);
  EXPECT_TRUE (Pei->InstallMasterBootMode ());
  EXPECT_EQ (std::count (Checkpoints ().begin (), Checkpoints ().end (), 0xDD00), (long)Runs);
}

// The cold walk decodes the board's SPDs: MEMORY_INFO_HOB describes the two DDR4-2400 DIMMs as
// the generator's parameters made them, with the timings of the JEDEC bin.
TEST_F (MemoryInitModuleTest, ColdPostReportsTheDimmsAsTheirSpdsDescribeThem)
{
  RunPost ();
  size_t  Size = 0;
  auto    *Info = (const MEMORY_INFO_HOB *)Pei->Core ().FindGuidHob (gMemoryInfoHobGuid, 0, &Size);
  ASSERT_NE (Info, nullptr);
  ASSERT_GE (Size, sizeof (MEMORY_INFO_HOB));
  auto  Copy = [] (auto Value) { return Value; };     // packed fields by value
  const QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
  EXPECT_EQ (Info->DdrType, MEM_DDR4);
  EXPECT_EQ (Copy (Info->DataRate), 2400);
  EXPECT_EQ (Info->PopulatedChannelCount, 2);
  EXPECT_EQ (Info->ControllerStatus, 2);
  EXPECT_EQ (Info->XmpProfileMask, 1);                  // both DIMMs carry the same XMP profile 1
  for (uint32_t Channel = 0; Channel < 2; Channel++) {
    const MEMORY_INFO_CHANNEL_ENTRY  &C = Info->Channels[Channel];
    const QzHost::SpdParameters      &P = Board.Dimms[Channel][0].Spd;
    EXPECT_EQ (C.Status, 2) << Channel;
    EXPECT_EQ (C.Dimms[0].Status, 2) << Channel;
    EXPECT_EQ (Copy (C.Dimms[0].SizeMb), QzHost::SpdModuleSizeMb (P)) << Channel;
    EXPECT_EQ (C.Dimms[0].RankCount, P.Ranks) << Channel;
    EXPECT_EQ (Copy (C.Dimms[0].MakerId), P.ModuleManufacturer) << Channel;
    EXPECT_NE (C.Dimms[1].Status, 2) << Channel;
    TIMING_PROFILE_RECORD  T;
    memcpy (&T, C.Profiles[0], sizeof (T));
    EXPECT_EQ (Copy (T.ClockPeriod), 833333u);
    EXPECT_EQ (Copy (T.CasLatency), P.Timing.Cl);
    EXPECT_EQ (Copy (T.CasWriteLatency), 16);          // CL 16 or more at 2400
  }
}

TEST_F (MemoryInitModuleTest, SavedDataBringsTheControllerBackOverPowerCyclesAndS3)
{
  // POST 1, cold: the trained controller state is whatever the registers hold at the save step.
  RunPost ([&] { MarkDumpedRegisters (Mch ()); });
  std::vector<uint32_t>  Trained (0x1800);
  for (uint32_t Index = 0; Index < Trained.size (); Index++) {
    Trained[Index] = (uint32_t)Mch ().Get (Index * 4, 4);
  }
  Pei->KeepSavedTrainingData ();
  std::vector<uint8_t>  Image = Pei->SavedTrainingData ();
  ASSERT_EQ (Image.size () >= MEMORY_INIT_SAVE_DATA_SIZE, true);
  ASSERT_TRUE (IsSavedImageValid ((MEMORY_INIT_SAVE_DATA *)Image.data ()));

  // POST 2 after a power cycle: registers are back at reset values; the fast path restores them.
  Pei->RestartAfter (QzHost::ResetKind::PowerOff, "power cycle");
  EXPECT_EQ (Mch ().Get (0x1800, 4), 0u);
  RunPost ();
  EXPECT_EQ (Checkpoints ()[1], 0xDD1B);                               // fast: the saved DIMMs are checked first
  EXPECT_EQ (std::count (Checkpoints ().begin (), Checkpoints ().end (), 0xDD20), 0);
  const MEMORY_INIT_SAVE_DATA  *Save = (const MEMORY_INIT_SAVE_DATA *)Image.data ();
  uint32_t  Restored = 0;
  for (uint32_t Index = 0; Index < SAVED_COMMON_REGISTERS; Index++) {
    Restored += (Save->CommonRegisters[Index] & 0xFF000000u) == 0xA5000000u;
  }
  for (uint32_t Index = 0; Index < SAVED_PASS_REGISTERS; Index++) {
    Restored += (Save->PassRegisters[0][Index] & 0xFF000000u) == 0xA5000000u;
  }
  // 0x5060 and 0x5030 have behaviour, so they were not marked; before the save the final
  // configuration rewrote 0x2008 from its image and the power measurement wrote 0x59B8, and the
  // late timing step rewrote the round-trip registers 0x4020 and 0x4420 of the two channels; the
  // JEDEC initialisation of the second pass rewrote the 16 command-path registers it drives
  // (sequencer queue, count and start, CKE ranks, the 0x48A8/0x48B8 handshake, the MR shadow);
  // the DIMM power weights rewrote their five registers per channel, 0x5884 and 0x5888; the CPU
  // Vref generator 0x84 has behaviour (its request and done bits), so it was not marked; the
  // controller configuration set 80 from the population (rank enables, command and clock, comp
  // and Vref, the lane registers 0x74 and 0x8C, timings, scheduler and address decode); the MR
  // shadows step wrote six per channel (0x43A0-0x43AC and rank 0's VrefDQ codes at 0x43B8); the
  // pre-training TX-equalisation preset (MR2 enables RTT_WR) loaded rank 0 in each of 9 bytes;
  // and the configuration's DDR-IO broadcasts (0x3600 + register), which the DDR-IO passes on to
  // the registers of every byte of both channels, rewrote 234 more; receive-enable training
  // rewrote the IO-latency registers 0x4024 and 0x4424; the data-centring steps trained the
  // per-bit read and write deskew codes of every byte and rank and their channels' data-control-3
  // offsets, 108 more (with those steps vetoed the count is 108 higher); command training placed
  // the command groups 1 and 2 and the control delays of both channels (six).
  EXPECT_EQ (Restored, 726u - 4 - 2 - 16 - 12 - 1 - 80 - 12 - 18 - 234 - 2 - 108 - 6);
  EXPECT_EQ (Mch ().Get (0x2008, 4) & 0xFF000000u, 0u);
  for (uint32_t Index = 0; Index < Trained.size (); Index++) {
    // A mark that a read-modify-write turned into another register's (0x5138 | 0x2400 is the
    // mark of 0x5378) cannot tell which of the two the dump holds.
    if (((Trained[Index] & 0xFF000000u) != 0xA5000000u) || (std::count (Trained.begin (), Trained.end (), Trained[Index]) > 1)) {
      continue;
    }
    uint32_t  Now = (uint32_t)Mch ().Get (Index * 4, 4);
    bool      InDump = false;
    for (uint32_t Value : Save->CommonRegisters) InDump = InDump || (Value == Trained[Index]);
    for (uint32_t Value : Save->PassRegisters[0]) InDump = InDump || (Value == Trained[Index]);
    ASSERT_EQ (Now == Trained[Index], InDump) << std::hex << "MCHBAR 0x" << Index * 4;
  }
  // The image the platform handed back is what this POST hands on.
  size_t  Size = 0;
  auto    *Hob = (uint8_t *)Pei->Core ().FindGuidHob (gMemoryInitSaveDataHobGuid, 0, &Size);
  ASSERT_NE (Hob, nullptr);
  EXPECT_EQ (memcmp (Hob, Image.data (), MEMORY_INIT_SAVE_DATA_SIZE), 0);

  // POST 3, an S3 resume on the same store: restored, memory at the platform's S3 area.
  Pei->RestartAfter (QzHost::ResetKind::S3, "S3 suspend");
  RunPost ();
  EXPECT_EQ (Pei->Core ().BootMode (), (EFI_BOOT_MODE)BOOT_ON_S3_RESUME);
  EXPECT_NE (std::find (Checkpoints ().begin (), Checkpoints ().end (), 0xDD70), Checkpoints ().end ());
  ASSERT_EQ (Pei->Core ().InstalledMemoryCalls ().size (), 1u);
  EXPECT_EQ (Pei->Core ().InstalledMemoryCalls ()[0].Base, 0x10000000u);
  EXPECT_TRUE (Pei->Core ().StatusCodes ().empty ());
  EXPECT_EQ (Pei->Core ().FindGuidHob (gMemoryInitSaveDataHobGuid), nullptr);
  EXPECT_NE (Pei->Board ().Pch ().Pmc.Config.Get (0xA0, 4) & BIT23, 0u);              // DRAM kept for the next reset

  // A fourth POST after a power cycle once more: the store still holds the first boot's image.
  Pei->RestartAfter (QzHost::ResetKind::PowerOff, "power cycle");
  RunPost ();
  EXPECT_EQ (Checkpoints ()[1], 0xDD1B);
  EXPECT_EQ (memcmp (Pei->SavedTrainingData ().data (), Image.data (), MEMORY_INIT_SAVE_DATA_SIZE), 0);
}

TEST_F (MemoryInitModuleTest, ChangedCapabilitiesTurnTheFastBootCold)
{
  RunPost ();
  Pei->KeepSavedTrainingData ();
  Pei->RestartAfter (QzHost::ResetKind::PowerOff, "power cycle");
  RunPost ([&] { Pei->Board ().SystemAgent ().HostBridge.Config.Set (0xE4, 4, 0x1000); });
  // Row 0 asks for a cold boot, the rerun trains.
  EXPECT_EQ (Checkpoints ()[1], 0xDD1B);
  EXPECT_NE (std::find (Checkpoints ().begin (), Checkpoints ().end (), 0xDD20), Checkpoints ().end ());
}

}  // namespace

namespace {

TEST_F (MemoryInitModuleTest, NormalModeOfAColdPostMakesTheNextWarmResetAWarmBoot)
{
  RunPost ();
  ASSERT_EQ (Mch ().Get (0x5D10, 8), 1u);
  Pei->KeepSavedTrainingData ();
  // Later in the boot the DRAM-initialised flag (PMC 0xA0 bit 23) is set, as the path tests do.
  auto  &Pmc = Pei->Board ().Pch ().Pmc.Config;
  Pmc.Set (0xA0, 4, Pmc.Get (0xA0, 4) | BIT23);
  Pei->RestartAfter (QzHost::ResetKind::Warm, "warm reset");
  EXPECT_EQ (Mch ().Get (0x5D10, 8), 1u);                              // the marker outlives the reset
  RunPost ();
  auto  Has = [&] (uint16_t Code) { return std::find (Checkpoints ().begin (), Checkpoints ().end (), Code) != Checkpoints ().end (); };
  EXPECT_FALSE (Has (0xDD20));                                         // not cold
  EXPECT_FALSE (Has (0xDD1B));                                         // not fast
  EXPECT_TRUE (Has (0xDD70) && Has (0xDD60));                          // warm: ranks enabled, TXT hook row
  EXPECT_TRUE (Has (0xDD5D));                                          // and normal mode again
  EXPECT_EQ (Mch ().Get (0x5D10, 8), 1u);
}

}  // namespace

using namespace MemoryInitTest;

namespace {

// The multi-boot walk over boards of each DRAM type: the default DDR4 board and the same board
// with its two DIMMs made DDR3 or LPDDR3.
const DramBoard  mDramBoards[] = {
  { "Ddr4", QzHost::SpdDramType::Ddr4, 0, 0, 0, 0, 0, nullptr, MEM_DDR4 },
  { "Ddr3", QzHost::SpdDramType::Ddr3, 4, 8, 1600, 11, 1u << 0, nullptr, MEM_DDR3 },
  { "Lpddr3", QzHost::SpdDramType::Lpddr3, 8, 32, 1600, 12, 0, kLpddr3DqByteMaps, MEM_LPDDR3 },
};

class DramBoardWalkTest : public MemoryInitModuleTest, public ::testing::WithParamInterface<DramBoard> {
 protected:
  void SetUp () override { PowerOnWith (MakeBoard (GetParam ())); }
  // A board powered on afresh (a changed part), its platform store still holding Store.
  void PowerOnWith (const QzHost::BoardDescription &Board, const std::vector<uint8_t> &Store = {})
  {
    Pei.reset ();
    Pei = std::make_unique<QzHost::PeiHarness> (Board);
    if (GetParam ().DqByteMaps != nullptr) {
      Pei->Policy ().SetPointer (QzHost::BoardGuids::MemoryPlatformConfig, MEM_PLATFORM_DQ_MAP_OFFSET, GetParam ().DqByteMaps);
    }
    Pei->SetSavedTrainingData (Store);
    QzHost::FakeMemorySiliconReset ();
  }
  bool Has (uint16_t Code) { return std::find (Checkpoints ().begin (), Checkpoints ().end (), Code) != Checkpoints ().end (); }
  // What every POST that brings memory up shows: one run of the table from its first
  // checkpoint to the hand-off, one InstallPeiMemory in the low DRAM, the memory HOBs, no error.
  // An S3 resume installs at the platform's S3 area (Base) and describes no memory below 4 GB
  // again: the OS owns it.
  void ExpectMemoryUp (const char *Boot, uint64_t Base = 0)
  {
    bool  S3 = Base != 0;
    SCOPED_TRACE (Boot);
    ASSERT_FALSE (Checkpoints ().empty ());
    EXPECT_EQ (Checkpoints ().front (), 0xDD00);
    EXPECT_EQ (Checkpoints ().back (), 0x0055);
    EXPECT_EQ (std::count (Checkpoints ().begin (), Checkpoints ().end (), 0xDD00), 1);
    ASSERT_EQ (Pei->Core ().InstalledMemoryCalls ().size (), 1u);
    auto      Installed = Pei->Core ().InstalledMemoryCalls ()[0];
    uint64_t  Tolud     = Pei->Board ().SystemAgent ().HostBridge.Config.Get (0xBC, 4);
    if (Base != 0) {
      EXPECT_EQ (Installed.Base, Base);
    } else {
      EXPECT_GE (Installed.Base, 1ull << 20);
    }
    EXPECT_GT (Installed.Length, 0u);
    EXPECT_LE (Installed.Base + Installed.Length, Tolud);
    uint64_t  Described = 0, Low = 0;
    for (auto &Hob : Pei->Core ().Hobs (EFI_HOB_TYPE_RESOURCE_DESCRIPTOR)) {
      auto  *R = Hob.ResourceDescriptor;
      if (R->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY) {
        Described += R->ResourceLength;
        Low       += (R->PhysicalStart < (4096ull << 20)) ? R->ResourceLength : 0;
      }
    }
    EXPECT_LE (Described, Pei->Board ().MemoryMb () << 20);
    for (auto &Code : Pei->Core ().StatusCodes ()) {
      EXPECT_NE (Code.Type, (EFI_STATUS_CODE_TYPE)EFI_ERROR_CODE);
    }
    if (S3) {
      EXPECT_EQ (Low, 0u);
      return;
    }
    EXPECT_GT (Low, 0u);
    auto  *Info = (const MEMORY_INFO_HOB *)Pei->Core ().FindGuidHob (gMemoryInfoHobGuid);
    ASSERT_NE (Info, nullptr);
    EXPECT_EQ (Info->DdrType, GetParam ().DdrType);
    uint16_t  Rate = Info->DataRate;
    EXPECT_EQ (Rate, GetParam ().Rate ? GetParam ().Rate : 2400u);
    EXPECT_EQ (Info->PopulatedChannelCount, 2);
  }
  const void *SaveHob () { return Pei->Core ().FindGuidHob (gMemoryInitSaveDataHobGuid); }
};

TEST_P (DramBoardWalkTest, ColdFastWarmS3SwappedDimmAndChangedStepping)
{
  // Cold: the SPDs are read and the table walks to the hand-off; the trained state is saved.
  RunPost ();
  ExpectMemoryUp ("cold");
  EXPECT_TRUE (Has (0xDD20));
  // Receive enable trained on the eye model: every lane opens in its strobe's preamble, also
  // after the late timing step dropped the command hold and the round trips with it.
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t b = 0; b < 8; b++) {
      EXPECT_NEAR (QzHost::DramReceiveEnablePosition (Pei->Board (), c, 0, b), QzHost::DramStrobeArrival (Pei->Board (), c, 0, b) - 64, 1)
        << "c" << c << " b" << b;
      EXPECT_EQ (QzHost::DramReceiveEnableErrors (Pei->Board (), c, 0, b), 0u) << "reads pass the receive enable";
    }
  }
  ASSERT_NE (SaveHob (), nullptr);
  Pei->KeepSavedTrainingData ();
  const std::vector<uint8_t>  Store = Pei->SavedTrainingData ();
  ASSERT_GE (Store.size (), (size_t)MEMORY_INIT_SAVE_DATA_SIZE);
  ASSERT_TRUE (IsSavedImageValid ((MEMORY_INIT_SAVE_DATA *)Store.data ()));

  // Fast after a power cycle: the saved DIMMs are checked, no SPD step, the saved data handed on.
  Pei->RestartAfter (QzHost::ResetKind::PowerOff, "power cycle");
  RunPost ();
  ExpectMemoryUp ("fast");
  EXPECT_EQ (Checkpoints ()[1], 0xDD1B);
  EXPECT_FALSE (Has (0xDD20));
  ASSERT_NE (SaveHob (), nullptr);
  EXPECT_EQ (memcmp (SaveHob (), Store.data (), MEMORY_INIT_SAVE_DATA_SIZE), 0);

  // Warm: DRAM kept alive over the reset (PMC 0xA0 bit 23, set later in the boot).
  auto  &Pmc = Pei->Board ().Pch ().Pmc.Config;
  Pmc.Set (0xA0, 4, Pmc.Get (0xA0, 4) | BIT23);
  Pei->RestartAfter (QzHost::ResetKind::Warm, "warm reset");
  RunPost ();
  ExpectMemoryUp ("warm");
  EXPECT_FALSE (Has (0xDD20) || Has (0xDD1B));
  EXPECT_TRUE (Has (0xDD70) && Has (0xDD60) && Has (0xDD5D));

  // S3: restored into the platform's S3 area, no save HOB, the store untouched.
  Pei->RestartAfter (QzHost::ResetKind::S3, "S3 suspend");
  RunPost ();
  ExpectMemoryUp ("S3", 0x10000000u);
  EXPECT_EQ (Pei->Core ().BootMode (), (EFI_BOOT_MODE)BOOT_ON_S3_RESUME);
  EXPECT_FALSE (Has (0xDD20));
  EXPECT_EQ (SaveHob (), nullptr);
  EXPECT_EQ (memcmp (Pei->SavedTrainingData ().data (), Store.data (), MEMORY_INIT_SAVE_DATA_SIZE), 0);

  // A DIMM swapped while the power was off: the fast check finds another serial number, asks
  // for a cold boot (24) and the rerun trains and saves afresh.
  QzHost::BoardDescription  Swapped = MakeBoard (GetParam ());
  Swapped.Dimms[1][0].Spd.SerialNumber ^= 0x00FF0000u;
  PowerOnWith (Swapped, Store);
  RunPost ();
  ExpectMemoryUp ("swapped DIMM");
  EXPECT_EQ (Checkpoints ()[1], 0xDD1B);
  EXPECT_TRUE (Has (0xDD20));
  ASSERT_NE (SaveHob (), nullptr);
  EXPECT_NE (memcmp (SaveHob (), Store.data (), MEMORY_INIT_SAVE_DATA_SIZE), 0);

  // A processor of another stepping: the saved data does not fit it, so the POST is cold.
  QzHost::BoardDescription  Stepped = MakeBoard (GetParam ());
  Stepped.CpuSignature = (Stepped.CpuSignature & ~0xFu) | 0xA;
  PowerOnWith (Stepped, Store);
  RunPost ();
  ExpectMemoryUp ("changed stepping");
  EXPECT_TRUE (Has (0xDD20));
  EXPECT_FALSE (Has (0xDD1B));
  ASSERT_NE (SaveHob (), nullptr);
}

INSTANTIATE_TEST_SUITE_P (Boards, DramBoardWalkTest, ::testing::ValuesIn (mDramBoards),
                          [] (const auto &Info) { return std::string (Info.param.Name); });

}  // namespace
