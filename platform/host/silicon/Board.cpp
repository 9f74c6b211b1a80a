/** @file  Board descriptions, the simulated board and its policy (see Board.h). **/
#include "Board.h"

#include <stdexcept>
#if UINTPTR_MAX == 0xFFFFFFFFu
#include "FakeMemoryPlatform.h"
#endif

namespace QzHost {

namespace BoardGuids {
const EFI_GUID PreMemSiliconPolicyPpi = { 0xC133FE57, 0x17C7, 0x4B09, { 0x8B, 0x3C, 0x97, 0xC1, 0x89, 0xD0, 0xAB, 0x8D } };
const EFI_GUID SaPlatformPreMemConfig = { 0x4A525577, 0x3469, 0x4F11, { 0x99, 0xCF, 0xFB, 0xCD, 0x5E, 0xF1, 0x84, 0xE4 } };
const EFI_GUID SmbusPreMemConfig      = { 0x77A6E62C, 0x716B, 0x4386, { 0x9E, 0x9C, 0x23, 0xA0, 0x2E, 0x13, 0x7B, 0x3A } };
const EFI_GUID MemoryInitConfig       = { 0x26CF084C, 0xC9DB, 0x41BB, { 0x92, 0xC6, 0xD1, 0x97, 0xB8, 0xA1, 0xE4, 0xBF } };
const EFI_GUID PcieLanePreMemConfig   = { 0xE8FB0C12, 0x0DA1, 0x4A20, { 0xB3, 0x36, 0xFB, 0x75, 0x93, 0x8C, 0xE0, 0x14 } };
const EFI_GUID MemoryPlatformConfig   = { 0xC56C73D0, 0x1CDB, 0x4C0C, { 0xA9, 0x57, 0xEA, 0x62, 0xA9, 0xE6, 0xF5, 0x0C } };
}  // namespace BoardGuids

namespace {

// Every block of the policy with the size this board gives it (header included).
struct BlockRow { EFI_GUID Guid; uint16_t Size; };
const BlockRow  mPolicyBlocks[] = {
  { { 0xA6FBF224, 0x1BF6, 0x4B24, { 0x83, 0x79, 0xCC, 0x4E, 0x40, 0x6F, 0x22, 0x46 } }, 64 },    // CPU_PRE_MEM
  { { 0x371D96B3, 0x4B33, 0x4E6D, { 0xAC, 0x1E, 0xF2, 0xBF, 0x65, 0x84, 0xF1, 0xFE } }, 64 },    // CPU_SECURITY_PRE_MEM
  { { 0x4DEBE24D, 0x53C9, 0x4777, { 0xAF, 0x28, 0x0F, 0x21, 0xD9, 0x28, 0x35, 0xE5 } }, 96 },    // TXT_PRE_MEM
  { { 0x09ECC29D, 0xDBBE, 0x49FB, { 0xA6, 0x49, 0x4B, 0xF6, 0x40, 0xE2, 0xEB, 0xD6 } }, 64 },    // OVERCLOCKING_PRE_MEM
  { { 0x67ED113B, 0xD4AB, 0x43F5, { 0x9C, 0x3C, 0x35, 0x44, 0x15, 0xAA, 0x47, 0x5C } }, 64 },    // ME_PRE_MEM
  { { 0xC65F62FA, 0x52B9, 0x4837, { 0x86, 0xEB, 0x1A, 0xFB, 0xD4, 0xAD, 0xBB, 0x3E } }, 64 },    // PCH_GENERAL_PRE_MEM
  { { 0xC26AC3F6, 0xDAD0, 0x4E91, { 0xB6, 0xD6, 0xD8, 0x51, 0x6F, 0x8F, 0x9B, 0x7B } }, 64 },    // PCH_AUX_PRE_MEM
  { { 0xFBCE08CC, 0x60F2, 0x4BDF, { 0xB7, 0x88, 0x09, 0xBB, 0x81, 0x65, 0x52, 0x2B } }, 64 },    // WATCHDOG_PRE_MEM
  { { 0x8377AB38, 0xF8B0, 0x476A, { 0x9C, 0xA1, 0x68, 0xEA, 0x78, 0x57, 0xD8, 0x2A } }, 256 },   // PCIE_ROOT_PORT_PRE_MEM
  { { 0xBC9E5787, 0x3DDB, 0x4916, { 0x8C, 0xCC, 0x82, 0xB8, 0x09, 0x43, 0xE2, 0xF0 } }, 256 },   // HSIO_PRE_MEM
  { BoardGuids::PcieLanePreMemConfig, 224 },                                                      // PCIE_LANE_PRE_MEM
  { { 0x732260D0, 0xA5C1, 0x4119, { 0xAA, 0x0C, 0x93, 0xDC, 0xAC, 0x67, 0x0A, 0x31 } }, 128 },   // SATA_LANE_PRE_MEM
  { { 0xAB4AF366, 0x2250, 0x40C3, { 0x92, 0xDB, 0x36, 0x61, 0xC6, 0x71, 0x3C, 0x5A } }, 64 },    // PCH_DEBUG_PRE_MEM
  { { 0x7C75C0F1, 0xA20F, 0x42EB, { 0x83, 0xDE, 0xE8, 0x58, 0xAB, 0x81, 0xC5, 0xDC } }, 64 },    // HPET_PRE_MEM
  { { 0xA6E6032F, 0x1E58, 0x407E, { 0x9A, 0xB8, 0xC6, 0x30, 0xC6, 0xC4, 0x11, 0x8E } }, 64 },    // LPC_DECODE_PRE_MEM
  { BoardGuids::SmbusPreMemConfig, 168 },                                                         // SMBUS_PRE_MEM
  { BoardGuids::SaPlatformPreMemConfig, 128 },                                                    // SA_PLATFORM_PRE_MEM
  { { 0xC7956998, 0xC065, 0x46C4, { 0x8E, 0x2F, 0x58, 0x2B, 0x67, 0xEB, 0xBE, 0x2F } }, 64 },    // SA_AUX_PRE_MEM
  { { 0x81BAF3C9, 0xF295, 0x4572, { 0x8B, 0x21, 0x79, 0x3F, 0xA3, 0x1B, 0xA5, 0xDB } }, 256 },   // PCIE_PRE_MEM
  { { 0x0319C56B, 0xC43A, 0x42F1, { 0x80, 0xBE, 0xCA, 0x5B, 0xD1, 0xD5, 0xC9, 0x28 } }, 64 },    // GRAPHICS_PRE_MEM
  { BoardGuids::MemoryInitConfig, 260 },                                                          // MEMORY_INIT_CONFIG
  { BoardGuids::MemoryPlatformConfig, 288 },                                                      // MEMORY_PLATFORM_CONFIG
};

// PCR blocks that are plain storage on this board: their registers are not modelled one by one
// (yet). Everything else in the sideband window is strict.
struct PcrStorage { uint8_t Port; uint32_t Offset; uint32_t Size; uint32_t Widths; };
const PcrStorage  mPcrStorage[] = {
  { 0xA8, 0, 0x10000, RegisterFile::kWidth4 },       // HSIO PHY ports: lane register blocks
  { 0xA9, 0, 0x10000, RegisterFile::kWidth4 },
  { 0xB0, 0, 0x10000, RegisterFile::kWidth4 },
  { 0xE9, 0, 0x10000, RegisterFile::kWidth4 },
  { 0xEA, 0, 0x10000, RegisterFile::kWidth4 },
  { 0xAF, 0, 0x10000, RegisterFile::kWidth4 },       // GPIO community: pad ownership and PAD_CFG
  { 0xE0, 0, 0x10000, RegisterFile::kAnyWidth },     // PCIe controllers, until their root-port steps are modelled
  { 0xE1, 0, 0x10000, RegisterFile::kAnyWidth },
  { 0xE2, 0, 0x10000, RegisterFile::kAnyWidth },
  { 0xE3, 0, 0x10000, RegisterFile::kAnyWidth },
  { 0xE4, 0, 0x10000, RegisterFile::kAnyWidth },
  { 0xC9, 0, 0x10000, RegisterFile::kAnyWidth },
};

constexpr uint64_t kMchBar = 0xFED10000, kDmiBar = 0xFED18000, kPxpEpBar = 0xFED19000;

}  // namespace

BoardDescription
DefaultBoard ()
{
  BoardDescription  Board;
  for (uint32_t Channel = 0; Channel < 2; Channel++) {
    DimmDescription  &Dimm = Board.Dimms[Channel][0];
    Dimm.Present             = true;
    Dimm.SmbusAddress8       = (uint8_t)(0xA0 + 4 * Channel);
    Dimm.Spd.Type            = SpdDramType::Ddr4;
    Dimm.Spd.DensityGbit     = 8;
    Dimm.Spd.DeviceWidth     = 8;
    Dimm.Spd.Ranks           = 1;
    Dimm.Spd.Timing.DataRate = 2400;
    Dimm.Spd.Timing.Cl       = 17;
    Dimm.Spd.Xmp             = true;
    Dimm.Spd.XmpProfile1.DataRate  = 2666;
    Dimm.Spd.XmpProfile1.Cl        = 16;
    Dimm.Spd.XmpProfile1.VoltageMv = 1350;
    Dimm.Spd.SerialNumber    = 0x51A00000u + Channel;
    Dimm.Spd.PartNumber      = "QZ4U8G2400S8";
    Board.Dimms[Channel][1].SmbusAddress8 = (uint8_t)(0xA2 + 4 * Channel);
  }
  Board.SystemAgent.Capid0B |= (1u << 2) | (1u << 3);   // LPDDR3 and DDR4 allowed
  return Board;
}

SimBoard::SimBoard (const BoardDescription &Description)
  : mDescription (Description)
{
  Machine  &M = HostMachine ();
  M.Clear ();
  M.SetProcessor (Description.CpuSignature, Description.Cores, Description.Threads);
  M.SetTscFrequency (Description.TscHz);
  M.Cmos ().SetTime (Description.Time);
  DefineMsrs ();

  mSystemAgent = std::make_unique<SystemAgentModel> (Description.SystemAgent);
  mPch         = std::make_unique<PchModel> (Description.Pch);
  mSecurity    = std::make_unique<SecurityModel> (Description.Security);
  mDmiLink     = std::make_unique<DmiLinkModel> (*mSystemAgent, *mPch, Description.Dmi);
  mIgd         = std::make_unique<IgdModel> (Description.Igd);
  mPeg         = std::make_unique<PegPortsModel> (*mSystemAgent, Description.Peg);
  mMe          = std::make_unique<FakeMe> (Description.Me, (Description.Pch.LpcDeviceId & 0xFF00) == 0x9D00, *mPch);
  mCpu         = std::make_unique<CpuSilicon> (*mPch, *mSystemAgent);
  TxtLaunchConfig  TxtLaunch = Description.TxtLaunch;
  TxtLaunch.ApCount = Description.Cores * Description.Threads - 1;
  mTxtLaunch   = std::make_unique<TxtLaunchModel> (TxtLaunch, *mSecurity);
  for (const PcrStorage &Row : mPcrStorage) {
    mPch->Pcr (Row.Port).Storage (Row.Offset, Row.Size, Row.Widths);
  }
  // MCHBAR: the DDR-IO (0x0000-0x3FFF), channel (0x4000-0x4FFF) and controller (0x5000-0x5FFF)
  // blocks are storage until the memory steps model their registers; the registers the system
  // agent defines there (mailboxes, busy bits) take precedence. 0x6000-0x7FFF is strict.
  mSystemAgent->Mch ().Storage (0x0000, 0x6000, RegisterFile::kAnyWidth);

  for (uint32_t Channel = 0; Channel < 2; Channel++) {
    for (uint32_t Slot = 0; Slot < 2; Slot++) {
      const DimmDescription  &Dimm = Description.Dimms[Channel][Slot];
      if (Dimm.Present) {
        mSpd[Channel][Slot] = BuildSpdImage (Dimm.Spd);
        mPch->SmbusBus ().AddSpd (Dimm.SmbusAddress8 >> 1, mSpd[Channel][Slot]);
      }
    }
  }

  // DRAM: below 4 GB up to the MMIO hole, the rest above 4 GB.
  uint64_t  Total = MemoryMb () << 20;
  uint64_t  Low   = std::min<uint64_t> (Total, (4096ull - Description.MmioSizeMb) << 20);
  if (Low != 0) {
    M.AddRam (0, Low);
  }
  if (Total > Low) {
    M.AddRam (1ull << 32, Total - Low);
  }
  M.PowerOn ();
}

SimBoard::~SimBoard ()
{
  // The models' hooks and mappings point into this board; the machine lets go of them first.
  mPeg.reset ();                    // its cards take their functions down themselves
  HostMachine ().Clear ();
}

uint64_t
SimBoard::MemoryMb () const
{
  uint64_t  Total = 0;
  for (auto &Channel : mDescription.Dimms) {
    for (auto &Dimm : Channel) {
      Total += Dimm.Present ? SpdModuleSizeMb (Dimm.Spd) : 0;
    }
  }
  return Total;
}

// MSRs the pre-memory code reads, with values of a client processor as SEC leaves it.
void
SimBoard::DefineMsrs ()
{
  Machine  &M = HostMachine ();
  M.DefineMsr (0x17, 0x0004000000000000ull, ~0ull);            // platform id
  M.DefineMsr (0x1B, 0xFEE00900ull);                           // APIC base, BSP, enabled
  M.DefineMsr (0x35, ((uint64_t)mDescription.Cores << 16) | (mDescription.Cores * mDescription.Threads), ~0ull);
  M.DefineMsr (0x8B, 0x000000B400000000ull);                   // microcode revision
  M.DefineMsr (0xCE, 0x0000000840081000ull, ~0ull);            // platform info
  M.DefineMsr (0xFE, 0x0000000000001D0Aull, ~0ull);            // MTRR capabilities, PRMRR supported
  M.DefineMsr (0x194, 0);                                      // flex ratio
  M.DefineMsr (0x1A0, 0x0000000000850089ull);                  // misc enable
  M.DefineMsr (0x2FF, 0);                                      // MTRR default type
  M.DefineMsr (0x791, 0);                                      // link analog front end (DMI, PEG)
  for (uint32_t Index = 0x200; Index < 0x214; Index++) {
    M.DefineMsr (Index, 0);                                    // variable MTRRs
  }
  for (uint32_t Index : { 0x250u, 0x258u, 0x259u, 0x268u, 0x269u, 0x26Au, 0x26Bu, 0x26Cu, 0x26Du, 0x26Eu, 0x26Fu }) {
    M.DefineMsr (Index, 0);                                    // fixed MTRRs
  }
  // PRMRR, feature control and the two MSR mailboxes: CpuSilicon.cpp.
}

void
BuildBoardPolicy (const BoardDescription &Board, PolicyBuilder &Policy)
{
  for (auto &Row : mPolicyBlocks) {
    Policy.AddBlock (Row.Guid, Row.Size);
  }
  const EFI_GUID  &Sa = BoardGuids::SaPlatformPreMemConfig;
  for (uint32_t Channel = 0; Channel < 2; Channel++) {
    for (uint32_t Slot = 0; Slot < 2; Slot++) {
      const DimmDescription  &Dimm = Board.Dimms[Channel][Slot];
      Policy.Set<uint8_t> (Sa, 28 + Channel * 2 + Slot, Dimm.Present ? Dimm.SmbusAddress8 : 0);
    }
  }
  Policy.Set<uint32_t> (Sa, 36, (uint32_t)kMchBar);
  Policy.Set<uint32_t> (Sa, 40, (uint32_t)kDmiBar);             // the BARs the system-agent step programs
  Policy.Set<uint32_t> (Sa, 44, (uint32_t)kPxpEpBar);
  Policy.Set<uint32_t> (Sa, 52, (uint32_t)kPxpEpBar);
  Policy.Set<uint32_t> (Sa, 56, 0x800000);                     // TSEG 8 MB
  Policy.Set<uint16_t> (Sa, 84, (uint16_t)Board.MmioSizeMb);
  Policy.Set<uint16_t> (BoardGuids::SmbusPreMemConfig, 32, 0xEFA0);
  Policy.Set<uint8_t> (BoardGuids::PcieLanePreMemConfig, 220, 0xFF);     // no PCIe de-emphasis override
  // The processor as it is (hyper-threading on when there are two threads per core), so the
  // strap step finds nothing to change; the ME with time-outs, DRAM-init-done and its BARs.
  Policy.Set<uint32_t> (mPolicyBlocks[0].Guid, 28, Board.Threads > 1 ? 1 : 0);
  Policy.Set<uint32_t> (mPolicyBlocks[4].Guid, 28, (1u << 0) | (1u << 10));
  Policy.Set<uint32_t> (mPolicyBlocks[4].Guid, 32, 0xFED1A000u);
  Policy.Set<uint32_t> (mPolicyBlocks[4].Guid, 36, 0xFED1B000u);
  Policy.Set<uint32_t> (mPolicyBlocks[4].Guid, 40, 0xFED1C000u);
  const EFI_GUID  &Mem = BoardGuids::MemoryInitConfig;
  Policy.Set<uint8_t> (Mem, 28, 1);                            // log level
  Policy.Set<uint32_t> (Mem, 72, 100000000);                   // reference clock
  Policy.Set<uint16_t> (Mem, 176, 0xCF8);
  Policy.Set<uint16_t> (Mem, 178, 0xCFC);
#if UINTPTR_MAX == 0xFFFFFFFFu
  BuildMemoryPlatformPolicy (Board, Policy);     // the memory code's records are 32-bit
#endif
}

}  // namespace QzHost
