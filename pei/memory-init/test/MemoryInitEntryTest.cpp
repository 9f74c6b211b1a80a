/** @file  InitializeMemory on the simulated PEI platform: the boot-path choice as one table, the
           ME wait, the statuses of the step table through a scripted veto-free run, and the
           whole path over several POSTs with the platform keeping the saved data. **/
#include <PeiHarness.h>
#include <FakeMemoryPlatform.h>
#include <MemorySiliconDoubles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "MemoryInitInternal.h"

// Runs memory initialization inside a host harness and judges it by what it leaves behind:
// checkpoints, SPD byte counts, HOBs, ME messages, resets and the returned status. A test begins
// with Start, which builds a fresh board, then sets policy and registers, adds a saved image if it
// needs one, and only then runs. That order matters because the image carries a CRC of the policy
// block. A second fixture goes around InitializeMemory and gives RunStepsWithReruns a table of one
// scripted step, so the rerun decisions can be checked status by status. The script is a global
// that RunScript clears before each run.
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

namespace {

using QzHost::BoardGuids::MemoryInitConfig;
using QzHost::BoardGuids::MemoryPlatformConfig;

// The saved image a case starts from. BadCrc and BadSize damage a finished image, while
// Incompatible and OtherConfig are sealed with a matching image CRC and differ only in the
// stepping or in the CRC of the policy.
enum class Image { None, BadCrc, BadSize, Good, Incompatible, OtherConfig };
// The order is tied to the Names array in PathName, which is indexed by the enum value.
enum class Path { Cold, Warm, S3, Fast, None };

// The path a run took, told by the rows it reported.
Path
PathTaken ()
{
  auto  &C   = QzHost::FakeMemoryPlatform ().Checkpoints;
  auto  Has  = [&] (uint16_t Code) { return std::find (C.begin (), C.end (), Code) != C.end (); };
  // The cold row is tested first, so a run that reported it counts as cold whatever other rows it
  // also reported.
  if (Has (0xDD20)) {
    return Path::Cold;
  }
  if (Has (0xDD1B)) {
    return Path::Fast;
  }
  if (Has (0xDD70)) {
    // Warm and S3 both report 0xDD70, so 0xDD60 is what tells them apart. A run with none of these
    // rows, such as an S3 resume refused for want of an image, ends as Path::None.
    return Has (0xDD60) ? Path::Warm : Path::S3;
  }
  return Path::None;
}

const char *PathName (Path P)
{
  static const char *Names[] = { "cold", "warm", "S3", "fast", "none" };
  return Names[(int)P];
}

class MemoryInitEntryTest : public ::testing::Test {
 protected:
  void Start (EFI_BOOT_MODE BootMode)
  {
    QzHost::PeiCore::Options  Options;
    Options.BootMode = BootMode;
    // The old harness is destroyed before the new one is built. Assignment alone would construct
    // the new one first, and two harnesses would exist for a moment.
    Pei.reset ();
    Pei = std::make_unique<QzHost::PeiHarness> (QzHost::DefaultBoard (), Options);
    QzHost::FakeMemorySiliconReset ();
  }
  // An image that fits the default board's processor and the policy as it stands now.
  std::vector<uint8_t> MakeImage (Image Kind)
  {
    // The block must be built before its address is taken, because the CRC below is computed over
    // its bytes. Policy changes made after this call no longer match the image and turn a Good
    // image into one for another configuration.
    Pei->Policy ().Build ();
    uint8_t  *Config = Pei->Policy ().BlockAddress (Pei->Policy ().Find (MemoryInitConfig));
    MEMORY_INIT_SAVE_DATA  Save;
    // Clears the fields not set below as well as any padding, so the CRC and the later byte
    // comparison work on defined bytes.
    memset (&Save, 0, sizeof (Save));
    Save.Size         = MEMORY_INIT_SAVE_DATA_SIZE;
    Save.CpuFamily    = 0x906E0;
    // The good image holds stepping 9. A 10 here is enough to make the image unfit for this
    // processor, while its own CRC stays right.
    Save.SteppingCode = (Kind == Image::Incompatible) ? 10 : 9;
    Save.Generation   = 1;
    Save.Capid0A      = (uint32_t)Pei->Board ().SystemAgent ().HostBridge.Config.Get (0xE4, 4);
    Save.Capid0B      = (uint32_t)Pei->Board ().SystemAgent ().HostBridge.Config.Get (0xE8, 4);
    uint8_t  Version[4] = { 3, 8, 8, 0 };
    memcpy (Save.MemoryCodeVersion, Version, 4);
    // Flipping one bit gives a CRC that cannot match the current policy. It happens before the
    // image CRC is taken, so only the configuration check can object.
    Save.ConfigCrc = Crc32 (Config, MEMORY_INIT_CONFIG_SIZE) ^ ((Kind == Image::OtherConfig) ? 1 : 0);
    Save.DataRate  = 2400;
    Save.Ratio     = 9;       // 2400 MT/s on the 133 MHz reference: the fast path sets it again
    // The module identity CRCs of the fitted DIMMs, as the cold POST that made the image saved them.
    for (uint32_t Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      for (uint32_t Slot = 0; Slot < MEM_SLOTS; Slot++) {
        const std::vector<uint8_t>  &Spd = Pei->Board ().Spd (Channel, Slot);
        // Byte 328 is the last of the nine identity bytes starting at 320, hence the size test. An
        // empty slot or a module that is not DDR4 (type byte 0x0C) keeps a zero CRC and no rank
        // bit.
        if ((Spd.size () > 328) && (Spd[2] == 0x0C)) {
          Save.Channels[Channel].Dimms[Slot].IdentityCrc = QzHost::SpdCrc16 (Spd.data () + 320, 9);
          // Each slot owns two bits of the mask: slot 0 sets bit 0 and slot 1 sets bit 2, so a
          // channel with both fitted gets 0x05.
          Save.Channels[Channel].RankPresentMask |= (uint8_t)(1u << (2 * Slot));   // single-rank DIMMs
        }
      }
    }
    // The CRC covers everything after the first 8 bytes and has to be computed last, once all the
    // fields it protects are filled in.
    Save.Crc32     = Crc32 ((uint8_t *)&Save + 8, MEMORY_INIT_SAVE_DATA_SIZE - 8);
    if (Kind == Image::BadCrc) {
      Save.Crc32 ^= 0x100;
    }
    if (Kind == Image::BadSize) {
      Save.Size = 6246;
    }
    return std::vector<uint8_t> ((uint8_t *)&Save, (uint8_t *)&Save + sizeof (Save));
  }
  EFI_STATUS Run ()
  {
    // EFI_ABORTED stands if the step ends before InitializeMemory returns, so an unexpected reset
    // cannot pass for success.
    EFI_STATUS  Status = EFI_ABORTED;
    EXPECT_TRUE (Pei->InstallPolicy ());
    EXPECT_TRUE (Pei->Step ([&] { Status = InitializeMemory (0, Pei->Core ().Services ()); }));
    return Status;
  }
  // Looked up on every call because Start replaces the board; a reference kept across Start would
  // dangle.
  QzHost::RegisterFile &Mch () { return Pei->Board ().SystemAgent ().Mch (); }

  // Null until Start has run, so every test has to call Start before it touches the policy, the
  // board or the registers.
  std::unique_ptr<QzHost::PeiHarness>  Pei;
};

// One row of the path table: the inputs that steer the choice, then the path, status and SPD
// traffic they must lead to. The SPD count is a second witness to the path, since a warm boot or
// S3 resume reads no SPD at all.
struct BootPathCase {
  const char     *Label;
  EFI_BOOT_MODE  BootMode;
  bool           Retained;      // PMC 0xA0 bits 21 and 23
  Image          Saved;
  bool           FastAllowed;
  bool           ControllerKept; // 0x5D10 non-zero
  bool           WarmToFast;    // MEMORY_PLATFORM_CONFIG +280 bit 0
  bool           CpuReplaced;
  Path           Expected;
  EFI_STATUS     Status;
  uint32_t       SpdBytes;      // bytes ReadSpd copied
};

// Every path that runs draws the memory map and installs PEI memory in it (an S3 resume at the
// platform's S3 area).
const EFI_STATUS  kMapped = EFI_SUCCESS;
// The four ranges hold 256 + 70 + 39 + 39 = 404 bytes, so two modules make 808.
const uint32_t    kCold  = 2 * 404;   // DDR4 bytes the cold ranges admit (0-255, 320-389, 393-431, 440-478), two DIMMs
// One type byte plus nine identity bytes per module, 20 in all: enough to notice a swapped DIMM
// without reading the full SPD.
const uint32_t    kFast  = 2 * 10;    // the type byte and the module identity bytes 320-328

// Rows mostly change one condition against a neighbour. A cold boot with a good image goes fast,
// and losing any one of permission, idle controller, matching CPU or matching policy sends it back
// to cold. A warm boot whose controller lost its state goes fast if allowed and cold if not,
// except during a flash update (boot mode 18), which stays warm. S3 (17) tolerates another
// configuration but has no cold fallback: without a usable image it fails with EFI_NOT_FOUND.
const BootPathCase  mBootPaths[] = {
  { "ColdWithoutImage",        0,  false, Image::None,         true,  false, false, false, Path::Cold, kMapped, kCold },
  { "ColdBadCrc",              0,  false, Image::BadCrc,       true,  false, false, false, Path::Cold, kMapped, kCold },
  { "ColdBadSize",             0,  false, Image::BadSize,      true,  false, false, false, Path::Cold, kMapped, kCold },
  { "ColdGoodImageGoesFast",   0,  false, Image::Good,         true,  false, false, false, Path::Fast, kMapped, kFast },
  { "ColdFastNotAllowed",      0,  false, Image::Good,         false, false, false, false, Path::Cold, kMapped, kCold },
  { "ColdControllerNotIdle",   0,  false, Image::Good,         true,  true,  false, false, Path::Cold, kMapped, kCold },
  { "ColdIncompatible",        0,  false, Image::Incompatible, true,  false, false, false, Path::Cold, kMapped, kCold },
  { "ColdOtherConfig",         0,  false, Image::OtherConfig,  true,  false, false, false, Path::Cold, kMapped, kCold },
  { "ColdCpuReplaced",         0,  false, Image::Good,         true,  false, false, true,  Path::Cold, kMapped, kCold },
  { "DefaultSettingsIgnore",   4,  false, Image::Good,         true,  false, false, false, Path::Cold, kMapped, kCold },
  { "WarmControllerKept",      0,  true,  Image::Good,         false, true,  false, false, Path::Warm, kMapped, 0 },
  { "WarmIdleFastNotAllowed",  0,  true,  Image::Good,         false, false, false, false, Path::Cold, kMapped, kCold },
  { "WarmIdleFastAllowed",     0,  true,  Image::Good,         true,  false, false, false, Path::Fast, kMapped, kFast },
  { "WarmStraightToFast",      0,  true,  Image::Good,         false, true,  true,  false, Path::Fast, kMapped, kFast },
  { "WarmFlashUpdateStays",    18, true,  Image::Good,         true,  false, false, false, Path::Warm, kMapped, 0 },
  { "WarmWithoutImage",        0,  true,  Image::None,         true,  true,  false, false, Path::Cold, kMapped, kCold },
  { "WarmOtherConfig",         0,  true,  Image::OtherConfig,  true,  true,  false, false, Path::Cold, kMapped, kCold },
  { "S3Resumes",               17, true,  Image::Good,         true,  true,  false, false, Path::S3,   EFI_SUCCESS, 0 },
  { "S3AcceptsOtherConfig",    17, true,  Image::OtherConfig,  true,  true,  false, false, Path::S3,   EFI_SUCCESS, 0 },
  { "S3WithoutImage",          17, true,  Image::None,         true,  true,  false, false, Path::None, EFI_NOT_FOUND, 0 },
  { "S3BadCrc",                17, true,  Image::BadCrc,       true,  true,  false, false, Path::None, EFI_NOT_FOUND, 0 },
  { "S3Incompatible",          17, true,  Image::Incompatible, true,  true,  false, false, Path::None, EFI_NOT_FOUND, 0 },
};

class BootPathTest : public MemoryInitEntryTest, public ::testing::WithParamInterface<BootPathCase> {};

TEST_P (BootPathTest, ChoosesThePath)
{
  const BootPathCase  &Case = GetParam ();
  Start (Case.BootMode);
  // Written before MakeImage because this word lies inside the block whose CRC the image stores.
  // Set afterwards, it would make every Good row look like OtherConfig.
  Pei->Policy ().Set<uint32_t> (MemoryInitConfig, 64, Case.FastAllowed ? MEM_CONFIG_FLAG_FAST_ALLOWED : 0);
  Pei->Policy ().Set<uint8_t> (MemoryPlatformConfig, MEM_PLATFORM_OPTIONS_OFFSET, Case.WarmToFast ? 1 : 0);
  if (Case.Saved != Image::None) {
    Pei->SetSavedTrainingData (MakeImage (Case.Saved));
  }
  // Both bits are set or cleared together; no row covers a state with just one of them.
  Pei->Board ().Pch ().Pmc.Config.Set (0xA0, 4, Case.Retained ? (BIT21 | BIT23) : 0);
  Mch ().Set (0x5D10, 8, Case.ControllerKept ? 1 : 0);
  QzHost::FakeMemorySilicon ().CpuReplaced = Case.CpuReplaced ? 1 : 0;

  EXPECT_EQ (Run (), Case.Status);
  EXPECT_EQ (PathTaken (), Case.Expected) << PathName (PathTaken ());
  EXPECT_EQ (QzHost::FakeMemoryPlatform ().SpdBytesCopied, Case.SpdBytes);
  // A path that ran leaves a save-data HOB, except an S3 resume, which hands the OS its memory.
  bool  HasHob = Pei->Core ().FindGuidHob (gMemoryInitSaveDataHobGuid) != nullptr;
  EXPECT_EQ (HasHob, (Case.Expected != Path::S3) && (Case.Expected != Path::None));
  if ((Case.Expected == Path::Fast) || (Case.Expected == Path::Warm)) {
    // The image handed back is what the HOB carries on: nothing retrained it.
    size_t  Size = 0;
    auto    *Data = (uint8_t *)Pei->Core ().FindGuidHob (gMemoryInitSaveDataHobGuid, 0, &Size);
    ASSERT_NE (Data, nullptr);
    EXPECT_EQ (memcmp (Data, Pei->SavedTrainingData ().data (), MEMORY_INIT_SAVE_DATA_SIZE), 0);
  }
}

// The label becomes part of the test name, so it must be unique and made only of characters that
// GoogleTest accepts in names, without spaces or dashes.
INSTANTIATE_TEST_SUITE_P (Paths, BootPathTest, ::testing::ValuesIn (mBootPaths),
                          [] (const ::testing::TestParamInfo<BootPathCase> &Info) { return std::string (Info.param.Label); });

TEST_F (MemoryInitEntryTest, MissingBlocksAreInvalid)
{
  Start (0);
  Pei->Policy ().OverrideBlockLength (Pei->Policy ().Find (QzHost::BoardGuids::MemoryPlatformConfig), 100);
  // Starts as success so that the expected error can only come from the call itself.
  EFI_STATUS  Status = EFI_SUCCESS;
  // A shortened block ends the walk of the table at it: the blocks after it are missing too.
  EXPECT_TRUE (Pei->InstallPolicy ());
  EXPECT_TRUE (Pei->Step ([&] { Status = InitializeMemory (0, Pei->Core ().Services ()); }));
  EXPECT_EQ (Status, EFI_INVALID_PARAMETER);
  // The refusal comes before any step has run, so not even a first checkpoint is reported.
  EXPECT_TRUE (QzHost::FakeMemoryPlatform ().Checkpoints.empty ());
}

// The ME wait: bit 16 of 0:22:0 0x44 counts only up to the 4,999th re-read.
TEST_F (MemoryInitEntryTest, MeWaitAndDramInitDone)
{
  // ValidAfter is the number of reads that still lack bit 16. With 4999 the 5,000th read, which is
  // the 4,999th re-read, carries it and the 65 MB answer counts. With 5000 the reads run out
  // first, the size is disregarded and the message goes out.
  struct { const char *Label; uint32_t ValidAfter; uint32_t Uma; uint32_t OpMode; uint32_t Bar; size_t Messages; } Cases[] = {
    { "AtOnce", 0, 16, 0, 0xFED1A004, 1 },
    // 65 MB is more than the message allows: a counted answer suppresses it, a late one does not.
    { "LastCountedReread", 4999, 65, 0, 0xFED1A004, 0 },
    { "TooLate", 5000, 65, 0, 0xFED1A004, 1 },
    { "OverSixtyFourMb", 0, 65, 0, 0xFED1A004, 0 },
    { "SkippedInOpModeTwo", 100000, 127, 2, 0xFED1A004, 1 },
    { "NoMeBehindTheBar", 0, 0, 0, 0xFFFFFFFF, 0 },
  };
  for (auto &Case : Cases) {
    Start (0);
    auto  *Me = QzHost::HostMachine ().FindPciFunction (0, 22, 0);
    ASSERT_NE (Me, nullptr);
    // The operation mode sits from bit 16 upward in register 0x40, so mode 2 is written as
    // 0x20000.
    Me->Config.Set (0x40, 4, Case.OpMode << 16);
    Me->Config.Set (0x10, 4, Case.Bar);
    uint32_t  Reads = 0;
    // The handler refreshes the register before the value is returned, so the very first read
    // already has the valid bit when ValidAfter is 0. The size is present in every answer, which
    // shows that it is the valid bit that makes it count.
    Me->Config.OnRead (0x44, 4, [&, Case] (QzHost::RegisterFile &File, uint32_t) {
      File.Set (0x44, 4, (Reads++ >= Case.ValidAfter) ? (BIT16 | Case.Uma) : Case.Uma);
    });
    // The returned status is left aside here; the rows are judged by the messages sent and the
    // number of reads.
    Run ();
    auto  &Calls = QzHost::FakeMemorySilicon ().DramInitDoneCalls;
    EXPECT_EQ (Calls.size (), Case.Messages) << Case.Label;
    if (!Calls.empty ()) {
      EXPECT_EQ (Calls[0].Status, 0) << Case.Label;
    }
    // This mode is tested first because its ValidAfter of 100000 would otherwise fall into the
    // time-out branch, although no read is expected at all.
    if (Case.OpMode == 2) {
      EXPECT_EQ (Reads, 0u) << Case.Label;
    } else if (Case.ValidAfter >= 5000) {
      // One first read plus 4,999 re-reads.
      EXPECT_EQ (Reads, 5000u) << Case.Label;
    }
  }
}

// The first page after the steps: cold and fast write a pattern 20 times, a warm boot keeps the
// content; a failing page fails the boot, or resets a fast boot when the policy asks.
TEST_F (MemoryInitEntryTest, FirstPageChecksByPath)
{
  // The cold and warm rows also have the reset option set, which shows that it acts on the fast
  // path alone. The fast row without it gets an error instead of a reset.
  struct { const char *Label; bool Retained; Image Saved; bool Controller; UINT8 ResetOption; bool Reset; EFI_STATUS Status; } Cases[] = {
    { "Cold", false, Image::None, false, 1, false, EFI_DEVICE_ERROR },
    { "FastFails", false, Image::Good, false, 0, false, EFI_DEVICE_ERROR },
    { "FastResets", false, Image::Good, false, 1, true, EFI_DEVICE_ERROR },
    { "Warm", true, Image::Good, true, 1, false, EFI_DEVICE_ERROR },
  };
  for (auto &Case : Cases) {
    Start (0);
    Pei->Policy ().Set<uint8_t> (MemoryInitConfig, 210, Case.ResetOption);
    if (Case.Saved != Image::None) {
      Pei->SetSavedTrainingData (MakeImage (Case.Saved));
    }
    Pei->Board ().Pch ().Pmc.Config.Set (0xA0, 4, Case.Retained ? (BIT21 | BIT23) : 0);
    Mch ().Set (0x5D10, 8, Case.Controller ? 1 : 0);
    // A byte of the first page that never holds what is written.
    QzHost::HostMachine ().MapMmio (0x400, 0x4, "dead byte", [] (uint64_t, uint32_t W) { return W == 8 ? ~0ull : ((1ull << (8 * W)) - 1); },
                                    [] (uint64_t, uint32_t, uint64_t) {});
    EFI_STATUS  Status = EFI_ABORTED;
    EXPECT_TRUE (Pei->RunEntry (_ModuleEntryPoint));     // the reset PPIs
    EXPECT_TRUE (Pei->InstallPolicy ());
    // Step returns false when a reset cut the call short, and then Status keeps its starting
    // value.
    bool  Returned = Pei->Step ([&] { Status = InitializeMemory (0, Pei->Core ().Services ()); });
    // Unmapped before the checks, because a failing ASSERT leaves the test at once and would skip
    // any clean-up placed after it.
    QzHost::HostMachine ().UnmapMmio (0x400);
    EXPECT_EQ (!Returned, Case.Reset) << Case.Label;
    if (Case.Reset) {
      ASSERT_TRUE (Pei->LastReset ().has_value ());
      EXPECT_EQ (Pei->LastReset ()->Kind, QzHost::ResetKind::Cold) << Case.Label;
      continue;
    }
    EXPECT_EQ (Status, Case.Status) << Case.Label;
    auto  &C = QzHost::FakeMemoryPlatform ().Checkpoints;
    EXPECT_EQ (C.back (), 0x00D5) << Case.Label;
  }
}

TEST_F (MemoryInitEntryTest, FlashUpdateBecomesFullConfiguration)
{
  Start (BOOT_ON_FLASH_UPDATE);
  // No image and no retained memory here, so this is a full cold run that also has to rewrite the
  // boot mode held by the PEI core.
  EXPECT_EQ (Run (), EFI_SUCCESS);
  EXPECT_EQ (Pei->Core ().BootMode (), (EFI_BOOT_MODE)BOOT_WITH_FULL_CONFIGURATION);
}

// Step statuses through RunStepsWithReruns on a one-row fake table.
struct StatusScript {
  // Answers are used up from the front, one per call. Once the list is empty the step succeeds, so
  // a script with one error describes a failure that a single rerun cures.
  std::vector<UINT32>  Statuses;
  uint32_t             Calls = 0;
  UINT8                Ratio = 0;
};
// Global because the step table holds a plain function pointer, which cannot carry the script with
// it.
StatusScript  mStatusScript;

UINT32
ScriptedStatusStep (MEMORY_INIT_CONTEXT *Context)
{
  mStatusScript.Calls++;
  Context->Outputs.PopulatedChannelCount++;          // counted again only without a wipe
  // Written on every call, since a rerun wipes the outputs and would lose a value set only once.
  Context->Outputs.Ratio = mStatusScript.Ratio;
  if (mStatusScript.Statuses.empty ()) {
    return 0;
  }
  UINT32  Status = mStatusScript.Statuses.front ();
  mStatusScript.Statuses.erase (mStatusScript.Statuses.begin ());
  return Status;
}

// With a single row, each pass through the table is exactly one call, so Calls equals one plus the
// number of reruns.
CONST MEMORY_INIT_STEP  mOneRow[] = { { ScriptedStatusStep, 0xDD01, 80, 1, 0x3F, 255 } };

class StepStatusTest : public MemoryInitEntryTest {
 protected:
  struct Outcome { EFI_STATUS Status; MEMORY_INIT_MODE Mode; MEMORY_INIT_MODE Candidate; };
  // Builds the context by hand, runs the one-row table from the given mode and returns the status
  // with both modes. Populated and Config are overwritten by every call, so a test must check them
  // before running the next script.
  Outcome RunScript (EFI_BOOT_MODE BootMode, MEMORY_INIT_MODE Mode, std::vector<UINT32> Statuses, UINT8 Ratio = 0,
                     UINT8 TimingProfile = 0)
  {
    Start (BootMode);
    Pei->Policy ().Set<uint8_t> (MemoryInitConfig, 29, TimingProfile);
    Pei->Policy ().Set<uint16_t> (MemoryInitConfig, 52, 1350);
    // Both bytes are non-zero (0x01 at 78, 0x14 at 79), so a test can tell whether the whole field
    // was cleared or just half of it.
    Pei->Policy ().Set<uint16_t> (MemoryInitConfig, 78, 0x1401);
    Pei->Policy ().Set<uint32_t> (MemoryInitConfig, 64, MEM_CONFIG_FLAG_FAST_ALLOWED | MEM_CONFIG_FLAG_DOUBLED_RATIO);
    EXPECT_TRUE (Pei->InstallPolicy ());
    mStatusScript          = StatusScript ();
    mStatusScript.Statuses = Statuses;
    mStatusScript.Ratio    = Ratio;
    Outcome  Result {};
    EXPECT_TRUE (Pei->Step ([&] {
      auto  Context = std::make_unique<MEMORY_INIT_CONTEXT> ();
      auto  Cache   = std::make_unique<MEMORY_INIT_REGISTER_CACHE> ();
      MEMORY_PLATFORM_CALL_TABLE  Table;
      UINT32                      Argument = 0;
      MEMORY_INIT_BLOCKS          Blocks;
      CONST EFI_PEI_SERVICES      **Services = Pei->Core ().Services ();
      ASSERT_EQ (LocateBlocks (Services, &Blocks), EFI_SUCCESS);
      // InitContext has to come first, since the calls after it work on the same context and
      // SetCpuCodes already takes the CPUID from it.
      InitContext (Context.get (), Cache.get (), &Table, Services, &Argument);
      SetUpPlatformCallTable (Context.get (), Blocks.MemoryConfig, Blocks.PlatformConfig);
      SetCpuCodes (Context.get (), Context->Inputs.Cpuid, Context->Inputs.CpuStepping);
      Context->Inputs.Mode = ReadMemoryInputs (Context.get (), Blocks.SaPlatform, Blocks.Graphics, Blocks.MemoryConfig,
                                               Blocks.PlatformConfig, Blocks.Policy, BootMode, Mode);
      // Seeded with the starting mode and passed by pointer, so a difference afterwards means the
      // rerun logic changed it. The mode in the context is tracked apart, because a rerun can turn
      // that one cold and leave the candidate alone.
      Result.Candidate = Mode;
      Result.Status    = RunStepsWithReruns (Context.get (), Services, &Blocks, BootMode, mOneRow, 1, &Result.Candidate);
      Result.Mode      = Context->Inputs.Mode;
      // Copied out while the context still exists; it is freed when this lambda returns.
      Populated        = Context->Outputs.PopulatedChannelCount;
      memcpy (Config, Blocks.MemoryConfig, sizeof (Config));
    }));
    return Result;
  }
  // Only the last POST code is looked at, and a run that wrote none gives false.
  bool PortBit7 ()
  {
    auto  &Codes = QzHost::HostMachine ().PostCodes ();
    return !Codes.empty () && (Codes.back ().Code & 0x80) != 0;
  }
  UINT8    Populated = 0;
  uint8_t  Config[MEMORY_INIT_CONFIG_SIZE];
};

TEST_F (StepStatusTest, FrequencyErrorRerunsColdOnlyBelowTheAskedRatio)
{
  // Nothing is running (ratio 0): below an asked ratio of 20 the controller came up slower.
  Outcome  Rerun = RunScript (0, MEM_MODE_WARM, { MEM_STATUS_FREQUENCY_ERROR }, 20);
  EXPECT_EQ (Rerun.Status, EFI_SUCCESS);
  EXPECT_EQ (Rerun.Mode, (MEMORY_INIT_MODE)MEM_MODE_COLD);
  EXPECT_EQ (Rerun.Candidate, (MEMORY_INIT_MODE)MEM_MODE_WARM);
  EXPECT_EQ (mStatusScript.Calls, 2u);
  Outcome  AtRatio = RunScript (0, MEM_MODE_WARM, { MEM_STATUS_FREQUENCY_ERROR }, 0);
  // A running ratio of 0 is not below the asked 0, so there is no rerun. Had there been one, the
  // exhausted script would have returned success.
  EXPECT_EQ (AtRatio.Status, EFI_DEVICE_ERROR);
  EXPECT_TRUE (PortBit7 ());
}

TEST_F (StepStatusTest, FatalTellsTheMeAndFails)
{
  Outcome  Fatal = RunScript (0, MEM_MODE_COLD, { MEM_STATUS_FATAL });
  EXPECT_EQ (Fatal.Status, EFI_DEVICE_ERROR);
  auto  &Calls = QzHost::FakeMemorySilicon ().DramInitDoneCalls;
  ASSERT_EQ (Calls.size (), 1u);
  // The ME is told status 1 here, against the 0 it gets after memory came up.
  EXPECT_EQ (Calls[0].Status, 1);
  EXPECT_EQ (Calls[0].Value, 0u);
  auto  &Checkpoints = QzHost::FakeMemoryPlatform ().Checkpoints;
  EXPECT_NE (std::find (Checkpoints.begin (), Checkpoints.end (), 0xDDFE), Checkpoints.end ());
  auto  &Codes = Pei->Core ().StatusCodes ();
  ASSERT_FALSE (Codes.empty ());
  EXPECT_EQ (Codes.back ().Value, (EFI_STATUS_CODE_VALUE)MEM_STATUS_CODE_NONE_DETECTED);
  EXPECT_TRUE (PortBit7 ());
}

TEST_F (StepStatusTest, ColdBootRequiredFromFastDropsTheCustomProfile)
{
  Outcome  Fast = RunScript (0, MEM_MODE_FAST, { MEM_STATUS_COLD_BOOT_REQUIRED }, 0, 1);
  EXPECT_EQ (Fast.Status, EFI_SUCCESS);
  EXPECT_EQ (Fast.Mode, (MEMORY_INIT_MODE)MEM_MODE_COLD);
  EXPECT_EQ (Fast.Candidate, (MEMORY_INIT_MODE)MEM_MODE_COLD);
  // The range takes in the profile byte at 29 and the 1350 at 52, both non-zero before the run.
  for (uint32_t Offset = 29; Offset <= 54; Offset++) {
    EXPECT_EQ (Config[Offset], 0) << Offset;
  }
  EXPECT_EQ (Config[78] | Config[79], 0);
  // The doubled-ratio flag goes with the profile, while the permission for fast boot in the same
  // word must survive.
  EXPECT_EQ (ConfigBlockRead32 (Config, 64), (UINT32)MEM_CONFIG_FLAG_FAST_ALLOWED);
  // Without a custom profile, and from any other path, the policy is left alone.
  RunScript (0, MEM_MODE_FAST, { MEM_STATUS_COLD_BOOT_REQUIRED }, 0, 0);
  // With the profile byte at 0 there is nothing custom to drop, so the value set by RunScript is
  // still there.
  EXPECT_EQ (ConfigBlockRead16 (Config, 52), 1350);
  Outcome  Warm = RunScript (0, MEM_MODE_WARM, { MEM_STATUS_COLD_BOOT_REQUIRED }, 0, 1);
  EXPECT_EQ (Warm.Mode, (MEMORY_INIT_MODE)MEM_MODE_COLD);
  // The context went cold for the rerun, but the candidate changes only when the boot started on
  // the fast path.
  EXPECT_EQ (Warm.Candidate, (MEMORY_INIT_MODE)MEM_MODE_WARM);
  EXPECT_EQ (Config[29], 1);
}

TEST_F (StepStatusTest, RerunsStartCleanAndStopAfterTwo)
{
  RunScript (0, MEM_MODE_WARM, { MEM_STATUS_COLD_BOOT_REQUIRED, MEM_STATUS_COLD_BOOT_REQUIRED });
  // Two failures use up both reruns, and the third pass finds the script empty and succeeds.
  EXPECT_EQ (mStatusScript.Calls, 3u);
  // The step adds one per call, so without the wipe this would read 3.
  EXPECT_EQ (Populated, 1);                          // each rerun began from wiped outputs
  Outcome  Third = RunScript (0, MEM_MODE_WARM, { 24, 24, 24 });
  EXPECT_EQ (Third.Status, EFI_DEVICE_ERROR);
  // The third failure is final: the count stays at three and no fourth pass is made.
  EXPECT_EQ (mStatusScript.Calls, 3u);
  // An S3 resume never retrains.
  Outcome  Resume = RunScript (17, MEM_MODE_S3, { MEM_STATUS_COLD_BOOT_REQUIRED });
  EXPECT_EQ (Resume.Status, EFI_DEVICE_ERROR);
  EXPECT_EQ (mStatusScript.Calls, 1u);
  Outcome  Other = RunScript (0, MEM_MODE_COLD, { MEM_STATUS_NARROW_WINDOW });
  // A rerun would have found the script empty and succeeded, so the error itself shows that this
  // status causes none.
  EXPECT_EQ (Other.Status, EFI_DEVICE_ERROR);
  EXPECT_TRUE (PortBit7 ());
}

}  // namespace
