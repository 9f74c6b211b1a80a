/** @file  Installation of memory on hand-built memory maps, per boot mode; the mended failures; the
           memory-type reserve; the memory-info HOB read back byte by byte for DDR4 and DDR3; the
           log HOB's sizes. **/
#include <PeiHarness.h>
#include <FakeMemoryPlatform.h>
#include <MemorySiliconDoubles.h>

#include <Guid/AcpiVariable.h>
#include <Guid/MemoryTypeInformation.h>
#include <Guid/SmramMemoryReserve.h>
#include <SystemAgentDataHob.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MemoryInitInternal.h"

namespace {

// Checks how finished memory maps become PEI memory and HOBs, on a simulated PEI core. Start runs
// the preparation that precedes installation, a test then fills in the map that training would
// have produced, and Install calls InstallSystemMemory; the results are read back from the core's
// HOB list, its record of installed memory, its status codes and physical memory. Some tests call
// the smaller HOB and log routines directly, and one runs InitializeMemory whole. Start has to
// come before anything that touches the context, the services or the policy blocks, because it
// recreates them.
constexpr uint64_t kMb = 1ull << 20;

// The fields of a resource HOB that matter here, copied out so that whole lists can be compared
// and printed through the operators below.
struct Resource { uint32_t Type; uint32_t Attributes; uint64_t Start; uint64_t Length; };

class MemoryInstallTest : public ::testing::Test {
 protected:
  // Prepares a context up to the point of installation, and may be called several times in one
  // test. The PEI memory request goes into the policy before the policy is installed, and the
  // blocks can be located only after that. A failed ASSERT leaves only this helper, not the
  // calling test.
  void Start (EFI_BOOT_MODE BootMode, uint64_t PeiRequest = 64 * kMb)
  {
    QzHost::PeiCore::Options  Options;
    Options.BootMode = BootMode;
    // The old harness is destroyed first, so two never exist at once. Pointers taken from it, such
    // as Services and Blocks, are stale until they are set again below.
    Pei.reset ();
    Pei = std::make_unique<QzHost::PeiHarness> (QzHost::DefaultBoard (), Options);
    Pei->Policy ().Set<uint64_t> (QzHost::BoardGuids::MemoryPlatformConfig, MEM_PLATFORM_PEI_SIZE_OFFSET, PeiRequest);
    ASSERT_TRUE (Pei->InstallPolicy ());
    Services = Pei->Core ().Services ();
    ASSERT_EQ (LocateBlocks (Services, &Blocks), EFI_SUCCESS);
    Context = std::make_unique<MEMORY_INIT_CONTEXT> ();
    Cache   = std::make_unique<MEMORY_INIT_REGISTER_CACHE> ();
    InitContext (Context.get (), Cache.get (), &Table, Services, &Argument);
    SetUpPlatformCallTable (Context.get (), Blocks.MemoryConfig, Blocks.PlatformConfig);
    SetCpuCodes (Context.get (), Context->Inputs.Cpuid, Context->Inputs.CpuStepping);
    Context->Inputs.Mode = ReadMemoryInputs (Context.get (), Blocks.SaPlatform, Blocks.Graphics, Blocks.MemoryConfig,
                                             Blocks.PlatformConfig, Blocks.Policy, BootMode, MEM_MODE_COLD);
    // The parameter hides the member of the same name; Install later passes the member on.
    this->BootMode = BootMode;
  }
  // Two 512 MB DIMMs: 1 GB of which the top 8 MB are TSEG.
  void OneGigabyteMap (uint64_t LowTopMb = 1016)
  {
    auto  &Map        = Context->Outputs.MemoryMap;
    Map.ChannelTotalMb = 1024;
    Map.TsegBase       = 1016;
    Map.LowTopBytes    = (UINT32)(LowTopMb * kMb);
    Context->Inputs.TsegSizeMb = 8;
  }
  EFI_STATUS Install ()
  {
    // Starting from an error keeps a step that never finishes from looking like success.
    EFI_STATUS  Status = EFI_ABORTED;
    EXPECT_TRUE (Pei->Step ([&] { Status = InstallSystemMemory (Context.get (), Services, BootMode, Blocks.SaPlatform); }));
    return Status;
  }
  std::vector<Resource> Resources ()
  {
    std::vector<Resource>  List;
    for (auto &Hob : Pei->Core ().Hobs (EFI_HOB_TYPE_RESOURCE_DESCRIPTOR)) {
      auto  *R = Hob.ResourceDescriptor;
      // Memory-mapped I/O descriptors are left out, so the expected lists hold only memory, in the
      // order in which the HOBs were created.
      if (R->ResourceType == EFI_RESOURCE_MEMORY_MAPPED_IO) {
        continue;
      }
      List.push_back ({ R->ResourceType, R->ResourceAttribute, R->PhysicalStart, R->ResourceLength });
    }
    return List;
  }
  // Takes megabytes and writes both limits as 64-bit byte values. It must run after Start, which
  // creates a new board.
  void SetHighMemory (uint64_t TouudMb, uint64_t TomMb)
  {
    auto  &Bridge = Pei->Board ().SystemAgent ().HostBridge.Config;
    Bridge.Set (0xA8, 8, TouudMb * kMb);
    Bridge.Set (0xA0, 8, TomMb * kMb);
  }

  std::unique_ptr<QzHost::PeiHarness>          Pei;
  // Owned by the PEI core inside the harness, so valid only until the next Start.
  CONST EFI_PEI_SERVICES                       **Services = nullptr;
  MEMORY_INIT_BLOCKS                           Blocks {};
  std::unique_ptr<MEMORY_INIT_CONTEXT>         Context;
  std::unique_ptr<MEMORY_INIT_REGISTER_CACHE>  Cache;
  MEMORY_PLATFORM_CALL_TABLE                   Table {};
  UINT32                                       Argument = 0;
  EFI_BOOT_MODE                                BootMode = 0;
};

bool operator== (const Resource &A, const Resource &B)
{
  return A.Type == B.Type && A.Attributes == B.Attributes && A.Start == B.Start && A.Length == B.Length;
}
std::ostream &operator<< (std::ostream &Out, const Resource &R)
{
  // The type prints in decimal and the rest in hexadecimal; std::dec then restores the stream for
  // whatever follows.
  return Out << "{type " << R.Type << " attr 0x" << std::hex << R.Attributes << " 0x" << R.Start << " +0x" << R.Length << std::dec << "}";
}

TEST_F (MemoryInstallTest, FullBootDescribesTestsAndInstalls)
{
  Start (BOOT_WITH_FULL_CONFIGURATION);
  OneGigabyteMap ();
  // Memory the level-1 test writes (every 256 KB) and memory it skips.
  QzHost::HostMachine ().WritePhysical (0x100000 + 4, "\x11\x22\x33\x44", 4);
  ASSERT_EQ (Install (), EFI_SUCCESS);
  // 0x3C07 differs from the 0x3C03 used elsewhere only in bit 2, the tested attribute.
  const uint32_t  Tested = 0x3C07, Plain = 0;
  // The 64 MB PEI area is cut from the top of low memory: 1016 - 64 = 952 MB. The range that
  // starts at 1 MB therefore keeps 951 MB. The PEI area is described first, ahead of the ranges in
  // address order, so the order of this list matters.
  std::vector<Resource>  Expected = {
    { EFI_RESOURCE_SYSTEM_MEMORY, Tested, 952 * kMb, 64 * kMb },            // the PEI area
    { EFI_RESOURCE_SYSTEM_MEMORY, Tested, 0, 0xA0000 },
    { EFI_RESOURCE_MEMORY_RESERVED, Plain, 0xA0000, 0x60000 },
    { EFI_RESOURCE_SYSTEM_MEMORY, Tested, kMb, 951 * kMb },                 // shortened by the PEI area
    { EFI_RESOURCE_MEMORY_RESERVED, Plain, 1016 * kMb, 8 * kMb },           // TSEG
  };
  EXPECT_EQ (Resources (), Expected);
  auto  &Installed = Pei->Core ().InstalledMemoryCalls ();
  ASSERT_EQ (Installed.size (), 1u);
  EXPECT_EQ (Installed[0].Base, 952 * kMb);
  EXPECT_EQ (Installed[0].Length, 64 * kMb);
  uint32_t  Word = 0;
  QzHost::HostMachine ().ReadPhysical (0x100000, &Word, 4);
  // The test pattern stays in memory at each address tested. The next dword lies between two steps
  // of 256 KB, so it keeps its bytes and reads as 0x44332211 in little-endian order.
  EXPECT_EQ (Word, 0x5A5A5A5Au);
  QzHost::HostMachine ().ReadPhysical (0x100004, &Word, 4);
  EXPECT_EQ (Word, 0x44332211u);
  ASSERT_FALSE (Pei->Core ().StatusCodes ().empty ());
  EXPECT_EQ (Pei->Core ().StatusCodes ().back ().Value, (EFI_STATUS_CODE_VALUE)MEM_STATUS_CODE_MEMORY_TEST);
  EXPECT_NE (Pei->Board ().SystemAgent ().HostBridge.Config.Get (0x88, 1) & BIT3, 0u);

  // TSEG is SMRAM; the split leaves its first 4 KB allocated and in the ACPI variable HOB.
  size_t  Size = 0;
  auto  *Block = (EFI_SMRAM_HOB_DESCRIPTOR_BLOCK *)Pei->Core ().FindGuidHob (gEfiSmmPeiSmramMemoryReserveGuid, 0, &Size);
  ASSERT_NE (Block, nullptr);
  ASSERT_EQ (Block->NumberOfSmmReservedRegions, 2u);
  EXPECT_EQ (Block->Descriptor[0].PhysicalStart, 1016 * kMb);
  EXPECT_EQ (Block->Descriptor[0].PhysicalSize, 0x1000u);
  // 0x1A combines allocated (0x10), cacheable (0x08) and closed (0x02).
  EXPECT_EQ (Block->Descriptor[0].RegionState, 0x1Au);
  EXPECT_EQ (Block->Descriptor[1].PhysicalStart, 1016 * kMb + 0x1000);
  EXPECT_EQ (Block->Descriptor[1].PhysicalSize, 8 * kMb - 0x1000);
  EXPECT_EQ (Pei->Core ().FindGuidHob (gEfiSmmPeiSmramMemoryReserveGuid, 1), nullptr);   // the old one is gone
  auto  *Acpi = (EFI_SMRAM_DESCRIPTOR *)Pei->Core ().FindGuidHob (gEfiAcpiVariableGuid, 0, &Size);
  ASSERT_NE (Acpi, nullptr);
  EXPECT_EQ (Acpi->PhysicalStart, 1016 * kMb);
  EXPECT_EQ (Acpi->PhysicalSize, 0x1000u);
}

TEST_F (MemoryInstallTest, S3InstallsThePlatformsAreaAndDescribesNothingBelowFourGb)
{
  Start (BOOT_ON_S3_RESUME);
  OneGigabyteMap ();
  // Counted before installation, because the preparation may already have reported codes of its
  // own.
  size_t  Codes = Pei->Core ().StatusCodes ().size ();
  ASSERT_EQ (Install (), EFI_SUCCESS);
  EXPECT_TRUE (Resources ().empty ());
  auto  &Installed = Pei->Core ().InstalledMemoryCalls ();
  ASSERT_EQ (Installed.size (), 1u);
  // This base does not follow from the map, which would put the area at 952 MB (0x3B800000); on S3
  // resume it comes from the platform.
  EXPECT_EQ (Installed[0].Base, 0x10000000u);
  EXPECT_EQ (Installed[0].Length, 64 * kMb);
  EXPECT_EQ (Pei->Core ().StatusCodes ().size (), Codes);                   // no memory-test progress code
}

TEST_F (MemoryInstallTest, RetainedDramIsNotTestedUnlessThePlatformAsks)
{
  for (bool Asks : { false, true }) {
    Start (BOOT_WITH_FULL_CONFIGURATION);
    OneGigabyteMap ();
    Pei->Board ().Pch ().Pmc.Config.Set (0xA0, 4, BIT21 | BIT23);
    ConfigBlockWrite8 (Blocks.PlatformConfig, MEM_PLATFORM_OPTIONS_OFFSET, Asks ? BIT1 : 0);
    // Unlike in the full boot test, the bytes sit exactly on a tested address, so their survival
    // means that the test was skipped and not merely that it stepped over them.
    QzHost::HostMachine ().WritePhysical (0x100000, "\x11\x22\x33\x44", 4);
    ASSERT_EQ (Install (), EFI_SUCCESS);
    uint32_t  Word = 0;
    QzHost::HostMachine ().ReadPhysical (0x100000, &Word, 4);
    EXPECT_EQ (Word, Asks ? 0x5A5A5A5Au : 0x44332211u) << Asks;
  }
}

TEST_F (MemoryInstallTest, BootModeThreeTestsEveryDword)
{
  Start (BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS, kMb);
  // With 3 MB of low memory and a request of 1 MB, the PEI area takes the top megabyte. Address
  // 0x100004 then lies in the range below it, at a dword that the 256 KB steps would miss.
  OneGigabyteMap (3);
  QzHost::HostMachine ().WritePhysical (0x100004, "\x11\x22\x33\x44", 4);
  ASSERT_EQ (Install (), EFI_SUCCESS);
  uint32_t  Word = 0;
  QzHost::HostMachine ().ReadPhysical (0x100004, &Word, 4);
  EXPECT_EQ (Word, 0x5A5A5A5Au);
}

TEST_F (MemoryInstallTest, HighMemoryComesInFourGigabyteChunks)
{
  for (bool Split : { false, true }) {
    Start (BOOT_WITH_FULL_CONFIGURATION);
    OneGigabyteMap ();
    // High memory runs from 4 GB to 13 GB and so splits into 4 + 4 + 1 GB. With 20 GB in total the
    // halfway mark is 10 GB: the first chunk ends at 8 GB and stays system memory, while the next
    // two end at 12 and 13 GB and become reserved when the split flag is set.
    SetHighMemory (13 * 1024, 20 * 1024);
    Context->Inputs.Config.Flags = Split ? MEM_CONFIG_FLAG_SPLIT_HIGH : 0;
    ASSERT_EQ (Install (), EFI_SUCCESS);
    std::vector<Resource>  High;
    for (auto &R : Resources ()) {
      if (R.Start >= (4ull << 30)) {
        High.push_back (R);
      }
    }
    const uint32_t  Sys = EFI_RESOURCE_SYSTEM_MEMORY, Res = EFI_RESOURCE_MEMORY_RESERVED;
    std::vector<Resource>  Expected = {
      { Sys, 0x3C03, 4ull << 30, 4ull << 30 },
      { Split ? Res : Sys, Split ? 0u : 0x3C03u, 8ull << 30, 4ull << 30 },   // ends above TOM / 2 = 10 GB
      { Split ? Res : Sys, Split ? 0u : 0x3C03u, 12ull << 30, 1ull << 30 },  // the rest
    };
    EXPECT_EQ (High, Expected) << "split " << Split;
  }
}

TEST_F (MemoryInstallTest, FailuresAreNeverSuccess)
{
  // No range below 4 GB holds 2 GB of PEI memory.
  Start (BOOT_WITH_FULL_CONFIGURATION, 2048 * kMb);
  OneGigabyteMap ();
  EXPECT_EQ (Install (), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE (Pei->Core ().InstalledMemoryCalls ().empty ());

  // The request does not exceed what the memory-type information asks DXE to keep.
  Start (BOOT_WITH_FULL_CONFIGURATION, 64 * kMb);
  OneGigabyteMap ();
  EFI_HOB_GUID_TYPE  *Hob = nullptr;
  ASSERT_EQ ((*Services)->CreateHob (Services, EFI_HOB_TYPE_GUID_EXTENSION, sizeof (EFI_HOB_GUID_TYPE) + 16, (VOID **)&Hob),
             EFI_SUCCESS);
  // CreateHob sets only the general header, so the GUID and the data have to be filled in by the
  // caller.
  Hob->Name = gEfiMemoryTypeInformationGuid;
  // 16368 pages plus the fixed 16 make 16384 pages of 4 KB, exactly 64 MB. The request is also 64
  // MB, so this pins the boundary: an equal request is refused, and only a larger one can succeed.
  // Type 15 ends the list.
  EFI_MEMORY_TYPE_INFORMATION  Entries[2] = { { 4, 16384 - 16 }, { 15, 0 } };
  memcpy (Hob + 1, Entries, sizeof (Entries));
  UINT32  Reserve = 0;
  GetMemoryTypeInformationSize (Services, &Reserve);
  EXPECT_EQ (Reserve, 64 * kMb);
  EXPECT_EQ (Install (), EFI_OUT_OF_RESOURCES);

  // The PEI area does not hold the pattern: no memory is installed.
  Start (BOOT_WITH_FULL_CONFIGURATION, 64 * kMb);
  OneGigabyteMap ();
  // The first page of the PEI area reads as zero and drops writes, so the pattern cannot be read
  // back there.
  QzHost::HostMachine ().MapMmio (952 * kMb, 0x1000, "dead DRAM", [] (uint64_t, uint32_t) { return (uint64_t)0; },
                                  [] (uint64_t, uint32_t, uint64_t) {});
  EXPECT_EQ (Install (), EFI_DEVICE_ERROR);
  EXPECT_TRUE (Pei->Core ().InstalledMemoryCalls ().empty ());
  QzHost::HostMachine ().UnmapMmio (952 * kMb);

  // Another range that fails is described untested, and memory is still installed.
  Start (BOOT_WITH_FULL_CONFIGURATION, 64 * kMb);
  OneGigabyteMap ();
  // 0x40000 is 256 KB, one of the addresses the stepped test visits in the range below 0xA0000.
  QzHost::HostMachine ().MapMmio (0x40000, 0x1000, "dead DRAM", [] (uint64_t, uint32_t) { return (uint64_t)0; },
                                  [] (uint64_t, uint32_t, uint64_t) {});
  EXPECT_EQ (Install (), EFI_SUCCESS);
  // Entry 0 is the PEI area, so the range from address 0 comes second; 0x3C03 lacks the tested
  // bit.
  EXPECT_EQ (Resources ()[1], (Resource { EFI_RESOURCE_SYSTEM_MEMORY, 0x3C03, 0, 0xA0000 }));
  QzHost::HostMachine ().UnmapMmio (0x40000);

  // The foundation refuses the memory: its status comes back.
  Start (BOOT_WITH_FULL_CONFIGURATION, 64 * kMb);
  OneGigabyteMap ();
  // Set after Start, since a new harness brings a new core that knows nothing of an earlier
  // setting.
  Pei->Core ().FailInstallPeiMemory (EFI_INVALID_PARAMETER);
  EXPECT_EQ (Install (), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Pei->Core ().InstalledMemoryCalls ().empty ());

  MEMORY_RANGE  Ranges[MEMORY_RANGE_CAPACITY];
  // The count goes in as the room in the array. One entry less than MEMORY_RANGE_CAPACITY is
  // already refused.
  UINT8         Count = MEMORY_RANGE_CAPACITY - 1;
  EXPECT_EQ (BuildMemoryRanges (Context.get (), Ranges, &Count), EFI_BUFFER_TOO_SMALL);
}

TEST_F (MemoryInstallTest, MemoryTypeReserveCountsUpToTypeFifteen)
{
  Start (BOOT_WITH_FULL_CONFIGURATION);
  // The non-zero start shows that the function writes zero when there is no such HOB, instead of
  // leaving the value alone.
  UINT32  Reserve = 1;
  GetMemoryTypeInformationSize (Services, &Reserve);
  EXPECT_EQ (Reserve, 0u);
  EFI_HOB_GUID_TYPE  *Hob = nullptr;
  ASSERT_EQ ((*Services)->CreateHob (Services, EFI_HOB_TYPE_GUID_EXTENSION, sizeof (EFI_HOB_GUID_TYPE) + 32, (VOID **)&Hob),
             EFI_SUCCESS);
  Hob->Name = gEfiMemoryTypeInformationGuid;
  // Counting stops at type 15: 10 + 20 pages are added up, while the 99 and the entry after it are
  // ignored. With the fixed 16 pages the reserve is 46 * 4096 = 188416 bytes.
  EFI_MEMORY_TYPE_INFORMATION  Entries[4] = { { 1, 10 }, { 2, 20 }, { 15, 99 }, { 3, 7 } };
  memcpy (Hob + 1, Entries, sizeof (Entries));
  GetMemoryTypeInformationSize (Services, &Reserve);
  EXPECT_EQ (Reserve, (30u + 16) * 4096);
}

// MEMORY_INFO_HOB as a later phase reads it, offset by offset.
uint32_t Le (const uint8_t *At, int Bytes)
{
  uint32_t  Value = 0;
  // Starts with the highest byte, so 0x80 0xCE gives 0xCE80. Going byte by byte also avoids
  // unaligned reads in the packed record. Bytes must not exceed 4, or the upper ones are shifted
  // out.
  for (int I = Bytes - 1; I >= 0; I--) {
    Value = (Value << 8) | At[I];
  }
  return Value;
}

TEST_F (MemoryInstallTest, MemoryInfoHobForDdr4AndDdr3)
{
  for (MEMORY_DDR_TYPE Ddr : { (MEMORY_DDR_TYPE)MEM_DDR4, (MEMORY_DDR_TYPE)MEM_DDR3 }) {
    Start (BOOT_WITH_FULL_CONFIGURATION);
    auto  &O = Context->Outputs;
    auto  &S = Context->SaveData;
    O.DdrType = Ddr;
    O.MaxDataRate = 2666;
    O.DataRate = 2400;
    O.EccEnabled = 1;
    O.MemoryCodeVersion[0] = 3;
    O.MemoryMap.ChannelTotalMb = 16384;
    O.ControllerField16 = 0xBEEF;
    O.ControllerField8 = 0x5A;
    S.XmpProfileMask = 3;
    S.Ratio = 18;
    S.RefClockSelect = 1;
    S.ControllerStatus = 2;
    S.PopulatedChannelCount = 2;
    // Using channel 1 and leaving channel 0 empty also checks the distance between the channel
    // records.
    O.Channels[1].Status = 2;
    O.Channels[1].DimmCount = 1;
    O.Channels[1].TurnaroundValues[15] = 0x77;
    S.Channels[1].Profiles[0].ClockPeriod = 833333;
    auto  &D = O.Channels[1].Dimms[0];
    D.Status = 2;
    D.SizeMb = 8192;
    D.RankCount = 2;
    auto  &Id = S.Channels[1].Identity[0];
    Id.SpdDramType = (Ddr == MEM_DDR4) ? 0x0C : 0x0B;
    Id.SpdModuleType = 2;
    Id.SpdBusWidth = 3;
    Id.ModuleIdentity[0] = 0x80;
    Id.ModuleIdentity[1] = 0xCE;
    uint8_t  *Spd = Context->Inputs.ChannelInputs[1].Dimms[0].Spd;
    // Both part-number areas are filled with different letters, so the text in the HOB shows which
    // one was read: 18 bytes at 128 for DDR3, or 20 bytes at 329 for DDR4.
    memset (Spd + 128, 'D', 18);
    memset (Spd + 329, 'Q', 20);
    Context->Inputs.Config.TimingProfile = 2;
    BuildMemoryInfoHob (Context.get ());
    size_t  Size = 0;
    auto    *H = (const uint8_t *)Pei->Core ().FindGuidHob (gMemoryInfoHobGuid, 0, &Size);
    ASSERT_NE (H, nullptr);
    ASSERT_GE (Size, 685u);
    EXPECT_EQ (H[0], 1);
    EXPECT_EQ (Le (H + 1, 2), 64u);
    EXPECT_EQ (H[3], Ddr);
    EXPECT_EQ (Le (H + 4, 2), 2666u);
    EXPECT_EQ (Le (H + 6, 2), 2400u);
    EXPECT_EQ (H[8], 5);
    EXPECT_EQ (H[9], 3);
    EXPECT_EQ (H[13], 1);
    EXPECT_EQ (H[14], 2);
    EXPECT_EQ (Le (H + 15, 4), 16384u);
    EXPECT_EQ (H[27], 3);
    EXPECT_EQ (H[28], 18);
    EXPECT_EQ (H[29], 1);
    EXPECT_EQ (H[46], 2);
    EXPECT_EQ (Le (H + 47, 2), 0xBEEFu);
    EXPECT_EQ (H[49], 0x5A);
    EXPECT_EQ (H[50], 2);
    // The channel records start at offset 51 and take 309 bytes each, so channel 1 begins at 360,
    // and the two together end at 669.
    const uint8_t  *Channel = H + 51 + 309;
    EXPECT_EQ (Channel[0], 2);
    EXPECT_EQ (Channel[1], 1);
    EXPECT_EQ (Channel[2], 1);
    EXPECT_EQ (Le (Channel + 3, 4), 833333u);
    // The slot records begin 171 bytes into the channel and take 61 bytes each.
    const uint8_t  *Dimm = Channel + 3 + 168;
    EXPECT_EQ (Dimm[0], 2);
    EXPECT_EQ (Dimm[1], 0);
    EXPECT_EQ (Le (Dimm + 2, 4), 8192u);
    EXPECT_EQ (Le (Dimm + 6, 2), 0xCE80u);
    if (Ddr == MEM_DDR4) {
      EXPECT_EQ (std::string ((const char *)Dimm + 8, 20), std::string (20, 'Q'));
    } else {
      // The DDR3 text has only 18 characters, so the last two bytes of the 20-byte field must be
      // zero.
      EXPECT_EQ (std::string ((const char *)Dimm + 8, 20), std::string (18, 'D') + std::string (2, '\0'));
    }
    EXPECT_EQ (Dimm[28], 2);
    EXPECT_EQ (Dimm[29], Id.SpdDramType);
    EXPECT_EQ (Dimm[31], 3);
    EXPECT_EQ (Dimm[32], 0x80);
    // The final byte of the channel record holds the last turnaround value, so a size error in any
    // field before it would move it.
    EXPECT_EQ (Channel[309 - 1], 0x77);
    EXPECT_EQ (Le (H + 669, 4) | Le (H + 681, 4), 0u);
    // An unused slot carries only its status and index.
    const uint8_t  *Empty = Channel + 3 + 168 + 61;
    EXPECT_EQ (Empty[0], 0);
    EXPECT_EQ (Empty[1], 1);
  }
}

TEST_F (MemoryInstallTest, LogHobLengthFollowsTheLogLevel)
{
  // Levels outside 1 to 3, here 0 and 9, get the same length as level 1.
  struct { uint8_t Level; uint32_t Length; } Cases[] = { { 1, 65 }, { 2, 1088 }, { 3, 64512 }, { 0, 65 }, { 9, 65 } };
  for (auto &Case : Cases) {
    QzHost::PeiCore::Options  Options;
    Pei.reset ();
    Pei = std::make_unique<QzHost::PeiHarness> (QzHost::DefaultBoard (), Options);
    Pei->Policy ().Set<uint8_t> (QzHost::BoardGuids::MemoryInitConfig, 28, Case.Level);
    ASSERT_TRUE (Pei->InstallPolicy ());
    EFI_STATUS  Status;
    ASSERT_TRUE (Pei->Step ([&] { Status = InitializeMemory (0, Pei->Core ().Services ()); }));
    size_t  Size = 0;
    auto    *Data = (const uint8_t *)Pei->Core ().FindGuidHob (gMemoryInitLogHobGuid, 0, &Size);
    ASSERT_NE (Data, nullptr) << (int)Case.Level;
    // HOB lengths are rounded up to a multiple of 8: 65 becomes 72, while 1088 and 64512 are
    // multiples already.
    EXPECT_EQ (Size + sizeof (EFI_HOB_GUID_TYPE), (Case.Length + 7) & ~7u) << (int)Case.Level;
    EXPECT_EQ (Data[0], 2);                               // the summary written before installation
    EXPECT_EQ (Le (Data + 4, 4), (uint32_t)MEM_MODE_COLD);
    EXPECT_EQ (Le (Data + 8, 4), 8u);                     // TSEG MB
    EXPECT_EQ (Le (Data + 32, 4), 0xF0000000u);
  }
}

TEST_F (MemoryInstallTest, LogBufferFormat)
{
  Start (BOOT_WITH_FULL_CONFIGURATION);
  // The 0xEE filling makes bytes that the function should have written, but did not, show up in
  // the checks.
  std::vector<uint8_t>  Buffer (1064, 0xEE);
  ASSERT_EQ (InitMemoryInitLog (Context.get (), Buffer.data (), 1064), 0u);
  // The stored addresses have four bytes, so the host's pointer is compared by its low 32 bits.
  // Twelve bytes at the front and twelve at the end frame the log, which leaves 1064 - 24 = 1040
  // for text.
  EXPECT_EQ (Le (&Buffer[0], 4), (uint32_t)(uintptr_t)(Buffer.data () + 12));
  EXPECT_EQ (Le (&Buffer[4], 4), 1040u);
  EXPECT_EQ (Le (&Buffer[1064 - 12], 4), (uint32_t)(uintptr_t)(Buffer.data () + 1064));
  EXPECT_EQ (Buffer[1064 - 4], BIT1);
  EXPECT_EQ (InitMemoryInitLog (Context.get (), nullptr, 1064), 1u);
  EXPECT_EQ (InitMemoryInitLog (Context.get (), Buffer.data (), 0), 1u);
}

}  // namespace

namespace {

TEST_F (MemoryInstallTest, CarveOutBasesGoIntoTheSystemAgentHob)
{
  Start (BOOT_WITH_FULL_CONFIGURATION);
  UpdateCarveOutBases (Services, 3, 0x7F000000);             // no HOB yet: nothing to fill, nothing fails
  EFI_HOB_GUID_TYPE  *Hob = nullptr;
  ASSERT_EQ ((*Services)->CreateHob (Services, EFI_HOB_TYPE_GUID_EXTENSION,
                                     (UINT16)(sizeof (EFI_HOB_GUID_TYPE) + SYSTEM_AGENT_DATA_HOB_SIZE), (VOID **)&Hob),
             EFI_SUCCESS);
  Hob->Name = gSystemAgentDataHobGuid;
  uint8_t  *Data = (uint8_t *)Hob;           // the record's offsets count from the HOB's start
  memset (Data + sizeof (EFI_HOB_GUID_TYPE), 0xEE, SYSTEM_AGENT_DATA_HOB_SIZE);
  // Byte 1 is the size in megabytes, bytes 2 to 5 take the base, and the last two are markers that
  // must survive. For a 3 MB carve-out at 0x7F000000, the 2 MB entry ends at the top and so starts
  // 1 MB up, at 0x7F100000.
  const uint8_t  Top[8] = { 1, 2, 0, 0, 0, 0, 0xAA, 0xBB }, Bottom[8] = { 2, 1, 0, 0, 0, 0, 0xCC, 0xDD };
  memcpy (Data + SYSTEM_AGENT_DATA_CARVE_OUT0, Top, 8);
  memcpy (Data + SYSTEM_AGENT_DATA_CARVE_OUT1, Bottom, 8);
  UpdateCarveOutBases (Services, 3, 0x7F000000);
  uint32_t  Base0, Base1;
  memcpy (&Base0, Data + SYSTEM_AGENT_DATA_CARVE_OUT0 + 2, 4);
  memcpy (&Base1, Data + SYSTEM_AGENT_DATA_CARVE_OUT1 + 2, 4);
  EXPECT_EQ (Base0, 0x7F100000u);            // the 2 MB entry at the top of the 3 MB carve-out
  EXPECT_EQ (Base1, 0x7F000000u);            // the other at its base
  EXPECT_EQ (Data[SYSTEM_AGENT_DATA_CARVE_OUT0 + 6], 0xAA);   // the rest of the entries kept
  EXPECT_EQ (Data[SYSTEM_AGENT_DATA_CARVE_OUT1 + 7], 0xDD);
  // The first byte after the second entry still holds the filling, so the update did not run past
  // its end.
  EXPECT_EQ (Data[SYSTEM_AGENT_DATA_CARVE_OUT1 + 8], 0xEE);
  EXPECT_EQ (memcmp (&Hob->Name, &gSystemAgentDataHobGuid, sizeof (EFI_GUID)), 0);   // the header is not written
}

}  // namespace
