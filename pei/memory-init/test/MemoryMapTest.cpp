/** @file  The memory map: the layout as one case table, the host-bridge write order from the
           write log, the auxiliary-region BAR and the DRAM test of an address. **/
#include "MemoryInitTestSupport.h"

#include <utility>
#include <vector>

using namespace MemoryInitTest;

namespace {

struct MapCase {
  const char *Label;
  uint32_t    ChannelMb[2];
  uint32_t    Flags, MmioMb, TsegMb, PrmrrMb, GraphicsMb, GttMb, CarveOutMb, MeUmaMb;
  uint32_t    Status;
  // expected (when Status is 0)
  uint32_t    Tolud, TsegBase, GttBase, PrmrrBase, LowTopMb, Touud, RemapLimit;
  uint8_t     Remap;
  uint32_t    GraphicsControl;
};

constexpr uint32_t kRemap = BIT2, kSplit = BIT12;

const MapCase  mMapCases[] = {
  // 2 GB with the split flag: the hole grows to 3 GB, so TOLUD is 1 GB.
  { "TwoGigabytesSplit", { 1024, 1024 }, kSplit, 1024, 8, 0, 0, 0, 0, 0, 0, 1024, 1016, 1024, 0, 1016, 2048, 0, 0, 0 },
  { "RemapOn", { 4096, 4096 }, kRemap, 1024, 8, 0, 0, 0, 0, 0, 0, 3072, 3064, 3072, 0, 3064, 9216, 9215, 1, 0 },
  { "RemapOff", { 4096, 4096 }, 0, 1024, 8, 0, 0, 0, 0, 0, 0, 3072, 3064, 3072, 0, 3064, 8192, 0, 0, 0 },
  { "PrmrrSixteenRefused", { 4096, 4096 }, 0, 1024, 8, 16, 0, 0, 0, 0, MEM_STATUS_FAILURE },
  // 3064 - 128 = 2936 aligns down to 2816: TSEG and everything above it move down by 120.
  { "Prmrr128Aligned", { 4096, 4096 }, 0, 1024, 8, 128, 0, 0, 0, 0, 0, 2952, 2944, 2952, 2816, 2816, 8192, 0, 0, 0 },
  // No TSEG: nothing aligns, and a 1 MB PRMRR sits right under the carve-out.
  { "NoTsegPrmrrOne", { 4096, 4096 }, 0, 1024, 0, 1, 0, 0, 3, 0, 0, 3072, 3072, 3072, 3068, 3068, 8192, 0, 0, 0 },
  // Graphics 64 MB and GTT 8 MB under TOLUD; the carve-out under TSEG; the ME at the top.
  { "GraphicsCarveOutMe", { 4096, 4096 }, kRemap, 1024, 8, 0, 64, 8, 3, 32, 0, 3072, 2992, 3000, 0, 2989, 9184, 9183, 1,
    (2u << 8) | (3u << 6) },
  // The regions cannot fit under TOLUD (no DRAM): refused instead of wrapping.
  { "NoDram", { 0, 0 }, 0, 1024, 8, 0, 0, 0, 0, 0, MEM_STATUS_FAILURE },
};

class MemoryMapTest : public MemoryInitFixture, public ::testing::WithParamInterface<MapCase> {
 protected:
  QzHost::RegisterFile &HostBridge () { return Board->SystemAgent ().HostBridge.Config; }
  void Populate (const uint32_t ChannelMb[2])
  {
    auto  &O = Ctx ().Outputs;
    O.ControllerStatus   = 2;
    O.ChannelSizeLimitMb = 32768;
    for (uint32_t Channel = 0; Channel < 2; Channel++) {
      if (ChannelMb[Channel] != 0) {
        O.Channels[Channel].Status          = 2;
        O.Channels[Channel].Dimms[0].Status = 2;
        O.Channels[Channel].Dimms[0].SizeMb = ChannelMb[Channel];
      }
    }
  }
  void Apply (const MapCase &C)
  {
    Populate (C.ChannelMb);
    Ctx ().Inputs.Config.Flags          = C.Flags;
    Ctx ().Inputs.MmioSizeMb            = C.MmioMb;
    Ctx ().Inputs.TsegSizeMb            = C.TsegMb;
    Ctx ().Inputs.PrmrrMb               = C.PrmrrMb;
    Ctx ().Inputs.CarveOutMb            = C.CarveOutMb;
    Ctx ().Inputs.MeUmaMb               = C.MeUmaMb;
    Ctx ().Outputs.MemoryMap.GraphicsMb = C.GraphicsMb;
    Ctx ().Outputs.MemoryMap.GttMb      = C.GttMb;
  }
};

TEST_P (MemoryMapTest, LaysOutTheMap)
{
  const MapCase  &C = GetParam ();
  Apply (C);
  HostBridge ().EnableWriteLog (true);
  ASSERT_EQ (MemoryMapStep (&Ctx ()), C.Status);
  if (C.Status != 0) {
    EXPECT_TRUE (HostBridge ().WriteLog ().empty ());      // a refused map programs nothing
    return;
  }
  const MEMORY_MAP_RECORD  M = Ctx ().Outputs.MemoryMap;
  EXPECT_EQ (Copy (M.ChannelTotalMb), C.ChannelMb[0] + C.ChannelMb[1]);
  EXPECT_EQ (Copy (M.TopOfMemory), C.ChannelMb[0] + C.ChannelMb[1] - C.MeUmaMb);
  EXPECT_EQ (Copy (M.Tolud), C.Tolud);
  EXPECT_EQ (Copy (M.TsegBase), C.TsegBase);
  EXPECT_EQ (Copy (M.GttBase), C.GttBase);
  EXPECT_EQ (Copy (M.GraphicsBase), C.GttBase + C.GttMb);
  if (C.PrmrrMb != 0) {
    EXPECT_EQ (Copy (M.PrmrrBase), C.PrmrrBase);
  }
  EXPECT_EQ (Copy (M.LowTopBytes), C.LowTopMb << 20);
  EXPECT_EQ (Copy (M.RemapEnabled), C.Remap);
  EXPECT_EQ (Copy (M.Touud), C.Touud);
  if (C.Remap != 0) {
    EXPECT_EQ (Copy (M.RemapBase), Copy (M.TopOfMemory) > 4096 ? Copy (M.TopOfMemory) : 4096u);
    EXPECT_EQ (Copy (M.RemapLimit), C.RemapLimit);
  }
  EXPECT_EQ (Copy (M.GraphicsControl), C.GraphicsControl);
  // What the host bridge holds, as 64-bit byte addresses.
  EXPECT_EQ (HostBridge ().Get (0xA0, 8), (uint64_t)Copy (M.TopOfMemory) << 20);
  EXPECT_EQ (HostBridge ().Get (0xA8, 8), (uint64_t)Copy (M.Touud) << 20);
  EXPECT_EQ (HostBridge ().Get (0xBC, 4), (uint64_t)Copy (M.Tolud) << 20);
  EXPECT_EQ (HostBridge ().Get (0xB8, 4), (uint64_t)Copy (M.TsegBase) << 20);
  EXPECT_EQ (HostBridge ().Get (0x90, 8), C.Remap ? (uint64_t)Copy (M.RemapBase) << 20 : 0);
  EXPECT_EQ (HostBridge ().Get (0x98, 8), C.Remap ? (uint64_t)Copy (M.RemapLimit) << 20 : 0);
}

INSTANTIATE_TEST_SUITE_P (Layouts, MemoryMapTest, ::testing::ValuesIn (mMapCases),
                          [] (const ::testing::TestParamInfo<MapCase> &Info) { return std::string (Info.param.Label); });

using MemoryMapProgramTest = MemoryMapTest;

TEST_F (MemoryMapProgramTest, GraphicsSizeCodes)
{
  const std::pair<uint32_t, uint32_t>  Codes[] = { { 0, 0 }, { 32, 1 }, { 64, 2 }, { 4, 0xF0 }, { 48, 0xFB }, { 8, 0xF1 },
                                                   { 1024, 32 } };
  const uint32_t  Sizes[2] = { 4096, 4096 };
  for (auto [Mb, Code] : Codes) {
    Build (QzHost::DefaultBoard ());
    Populate (Sizes);
    Ctx ().Inputs.MmioSizeMb            = 1024;
    Ctx ().Outputs.MemoryMap.GraphicsMb = Mb;
    ASSERT_EQ (MemoryMapStep (&Ctx ()), 0u);
    EXPECT_EQ (Copy (Ctx ().Outputs.MemoryMap.GraphicsControl) >> 8, Code) << Mb << " MB";
    EXPECT_EQ (HostBridge ().Get (0x50, 2) >> 8, Code) << Mb << " MB";
  }
}

TEST_F (MemoryMapProgramTest, HostBridgeIsWrittenInOrderWithLowHalvesFirst)
{
  const MapCase  C = { "", { 8192, 8192 }, kRemap, 1024, 8, 0, 64, 8, 3, 32 };
  Apply (C);
  HostBridge ().Set (0x5C, 4, 0xFFFF0000u);
  HostBridge ().EnableWriteLog (true);
  ASSERT_EQ (MemoryMapStep (&Ctx ()), 0u);
  std::vector<uint32_t>  Order;
  for (const auto &W : HostBridge ().WriteLog ()) {
    Order.push_back (W.Offset);
  }
  const std::vector<uint32_t>  Expected = { 0xA0, 0xA4, 0xBC, 0xA8, 0xAC, 0x90, 0x94, 0x98, 0x9C, 0xB8,
                                            0x5C, 0xB0, 0xB4, 0x78, 0x7C, 0x70, 0x74, 0x50 };
  EXPECT_EQ (Order, Expected);
  // TOM 16352 MB, beyond 32 bits as bytes; the ME mask covers 32 MB at TOM.
  EXPECT_EQ (HostBridge ().Get (0xA0, 8), 16352ull << 20);
  EXPECT_EQ (HostBridge ().Get (0x70, 8), 16352ull << 20);
  EXPECT_EQ (HostBridge ().Get (0x78, 8), (0x7FFE0ull << 20) | 0x800);
  EXPECT_EQ (HostBridge ().Get (0x5C, 4), 0xFFFF0034u);            // 3 MB, enabled, the rest kept
  // Without aux regions the BAR only gets its disable.
  EXPECT_EQ (Board->SystemAgent ().PxpEp ().Get (0x24, 4), 4u);
}

TEST_F (MemoryMapProgramTest, AuxiliaryRegionsBelowTheReservedBase)
{
  const MapCase  C = { "", { 4096, 4096 }, 0, 1024, 8, 0 };
  Apply (C);
  Ctx ().Outputs.AuxRegionsEnabled = 1;
  Ctx ().Outputs.AuxRegion1Units   = 4;     // 32 MB
  Ctx ().Outputs.AuxRegion2Units   = 2;     // 16 MB
  ASSERT_EQ (MemoryMapStep (&Ctx ()), 0u);
  const MEMORY_MAP_RECORD  M = Ctx ().Outputs.MemoryMap;
  // r = 3064: region 1 at (3064 - 32) & ~63 = 3008, region 2 64 MB and its size below it.
  EXPECT_EQ (Copy (M.AuxRegion1Base), 3008u);
  EXPECT_EQ (Copy (M.AuxRegion2Base), 3008u - 16 - 64);
  EXPECT_EQ (Copy (M.LowTopBytes), (3008u - 16 - 64) << 20);
  auto  &Aux = Board->SystemAgent ().PxpEp ();
  EXPECT_EQ (Aux.Get (0x18, 4), (((32u + 3008) & 0x7FFF8) << 13) | (3008u >> 3));
  EXPECT_EQ (Aux.Get (0x10, 4), 3008u << 14);
  EXPECT_EQ (Aux.Get (0x20, 4), 2928u << 14);
  EXPECT_EQ (Aux.Get (0x24, 4), 0x100000u >> 18);
}

TEST_F (MemoryMapProgramTest, AddressesOutsideDram)
{
  const MapCase  C = { "", { 4096, 4096 }, kRemap, 1024, 8 };
  Apply (C);
  ASSERT_EQ (MemoryMapStep (&Ctx ()), 0u);      // TOLUD 3 GB, TOUUD 9 GB
  const std::pair<uint64_t, uint32_t>  Cases[] = {
    { 0, 0 }, { (3072ull << 20) - 1, 0 }, { 3072ull << 20, 1 }, { (4096ull << 20) - 1, 1 }, { 4096ull << 20, 0 },
    { (9216ull << 20) - 1, 0 }, { 9216ull << 20, 1 }, { 1ull << 52, 1 }, { ~0ull, 1 },
  };
  for (auto [Address, Outside] : Cases) {
    EXPECT_EQ (IsAddressOutsideDram (&Ctx (), Address), Outside) << std::hex << Address;
  }
}

TEST_F (MemoryMapProgramTest, ChannelSizesFollowTheUsedDimmsTheDensityAndTheLimit)
{
  auto  &O = Ctx ().Outputs;
  const uint32_t  Sizes[2] = { 8192, 0 };
  Populate (Sizes);
  O.Channels[0].Dimms[1].Status = 1;             // present but unused: not counted
  O.Channels[0].Dimms[1].SizeMb = 4096;
  O.Channels[1].Dimms[0].SizeMb = 2048;          // channel absent
  O.ChannelSizeLimitMb          = 4096;
  ComputeChannelSizes (&Ctx ());
  EXPECT_EQ (Copy (O.Channels[0].SizeMb), 4096u);
  EXPECT_EQ (Copy (O.Channels[1].SizeMb), 0u);
  O.ChannelSizeLimitMb = 32768;
  O.Lpddr3DensityFlag  = 1;
  ComputeChannelSizes (&Ctx ());
  EXPECT_EQ (Copy (O.Channels[0].SizeMb), 6144u);
  EXPECT_EQ (Copy (O.MemoryMap.ChannelTotalMb), 6144u);
}

}  // namespace
