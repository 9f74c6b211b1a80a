/** @file  Host bridge and memory controller (see SystemAgent.h). **/
#include "SystemAgent.h"


namespace QzHost {

namespace {

constexpr uint32_t kPcodeData = 0x5DA0, kPcodeInterface = 0x5DA4;

// Registers whose bit 0 locks them: once it is set, writes are dropped.
void LockedByBit0 (RegisterFile &File, uint32_t Offset, uint32_t Width)
{
  File.OnWrite (Offset, Width, [Width] (RegisterFile &F, uint32_t At, uint64_t Old, uint64_t) {
    if (Old & 1) {
      F.Set (At, Width, Old);
    }
  });
}

}  // namespace

SystemAgentModel::SystemAgentModel (const SystemAgentConfig &Config)
  : HostBridge (HostMachine ().AddPciFunction (0, 0, 0, 0x8086, Config.DeviceId, 0x060000, Config.Revision, 0,
                                               "host bridge")),
    mConfig (Config), mMch ("MCHBAR", 0x8000), mDmi ("DMIBAR", 0x1000), mPxpEp ("PXPEPBAR", 0x1000)
{
  DefineHostBridge ();
  HostMachine ().AddResettable (&mMch);
  HostMachine ().AddResettable (&mDmi);
  HostMachine ().AddResettable (&mPxpEp);

  // Pcode mailbox: the handler answers when run/busy clears, not before.
  mMch.Define (kPcodeData, 4, 0).Label (kPcodeData, "PCODE_MAILBOX_DATA");
  mMch.Define (kPcodeInterface, 4, 0).Label (kPcodeInterface, "PCODE_MAILBOX_INTERFACE");
  RegisterFile::BusyOperation  Pcode;
  Pcode.Name          = "pcode mailbox";
  Pcode.TriggerOffset = kPcodeInterface;
  Pcode.TriggerMask   = 1ull << 31;
  Pcode.StatusOffset  = kPcodeInterface;
  Pcode.BusyMask      = 1ull << 31;
  Pcode.DelayNs       = 2000;
  Pcode.Guarded       = { kPcodeData };
  Pcode.Complete      = [this] (RegisterFile &File) {
    uint32_t  Command    = (uint32_t)File.Get (kPcodeInterface, 4);
    uint32_t  Data       = (uint32_t)File.Get (kPcodeData, 4);
    uint32_t  Completion = mPcode ? mPcode (Command & 0x7FFFFFFF, Data) : 0;
    File.Set (kPcodeData, 4, Data);
    File.Set (kPcodeInterface, 4, (Command & ~0xFFull) | (Completion & 0xFF));
  };
  mMch.AddBusy (std::move (Pcode));
  // Controller power and arbitration controls the system-agent step sets before memory.
  mMch.Define (0x6008, 4, 0).Label (0x6008, "MCHBAR 0x6008");
  mMch.Define (0x701C, 4, 0).Label (0x701C, "MCHBAR 0x701C");
  AddBusy (0x5F08, 1ull << 8, 0x5F08, 1ull << 8, 10000);                       // comp update
  AddBusy (0x5060, 0x200, 0x5074, 1ull << 8, 2000);                            // command engine idle

  HostMachine ().OnReset ([this] (ResetKind) { MapBars (); });
  MapBars ();
}

SystemAgentModel::~SystemAgentModel () = default;

void
SystemAgentModel::DefineHostBridge ()
{
  RegisterFile  &C = HostBridge.Config;
  // 64-bit registers are reached as two dwords (configuration cycles are at most 32 bits).
  const uint32_t  Dwords = RegisterFile::kWidth4;
  C.Define (0x40, 8, mConfig.PxpEpBar, 0xFFFFFF8000000FFEull, 0, Well::Core, Dwords).Label (0x40, "PXPEPBAR");
  C.Define (0x48, 8, mConfig.MchBar, 0xFFFFFF8000007FFEull, 0, Well::Core, Dwords).Label (0x48, "MCHBAR");
  C.Define (0x50, 2, 0x0000).Label (0x50, "GGC");                  // bit 0 locks
  C.Define (0x54, 4, mConfig.Deven).Label (0x54, "DEVEN");
  C.Define (0x5C, 4, 0).Label (0x5C, "DPR");                       // bit 0 locks
  C.Define (0x60, 8, 0xF0000001ull, 0, 0, Well::Core, Dwords).Label (0x60, "PCIEXBAR");   // the fixed window at 0xF0000000
  C.Define (0x68, 8, mConfig.DmiBar, 0xFFFFFF8000000FFEull, 0, Well::Core, Dwords).Label (0x68, "DMIBAR");
  C.Define (0xA0, 8, 0, 0, 0, Well::Core, Dwords).Label (0xA0, "TOM");
  C.Define (0xA8, 8, 0, 0, 0, Well::Core, Dwords).Label (0xA8, "TOUUD");
  C.Define (0xB0, 4, 0).Label (0xB0, "BDSM");
  C.Define (0xB4, 4, 0).Label (0xB4, "BGSM");
  C.Define (0xB8, 4, 0).Label (0xB8, "TSEGMB");
  C.Define (0xBC, 4, 0).Label (0xBC, "TOLUD");
  C.Define (0xE4, 4, mConfig.Capid0A, 0xFFFFFFFF).Label (0xE4, "CAPID0_A");
  C.Define (0xE8, 4, mConfig.Capid0B, 0xFFFFFFFF).Label (0xE8, "CAPID0_B");
  C.Define (0xEC, 4, mConfig.Capid0C, 0xFFFFFFFF).Label (0xEC, "CAPID0_C");
  LockedByBit0 (C, 0x50, 2);
  LockedByBit0 (C, 0x5C, 4);
  LockedByBit0 (C, 0xA0, 8);
  LockedByBit0 (C, 0xA8, 8);
  LockedByBit0 (C, 0xB0, 4);
  LockedByBit0 (C, 0xB4, 4);
  LockedByBit0 (C, 0xB8, 4);
  LockedByBit0 (C, 0xBC, 4);
  auto  Remap = [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { MapBars (); };
  C.OnWrite (0x40, 8, Remap);
  C.OnWrite (0x48, 8, Remap);
  C.OnWrite (0x68, 8, Remap);
}

void
SystemAgentModel::MapOne (uint64_t &Mapped, uint64_t Want, uint64_t Size, RegisterFile &File)
{
  if (Want == Mapped) {
    return;
  }
  if (Mapped != 0) {
    HostMachine ().UnmapMmio (Mapped);
  }
  Mapped = Want;
  if (Want != 0) {
    RegisterFile  *Target = &File;
    HostMachine ().MapMmio (Want, Size, File.Name (),
      [Target] (uint64_t Offset, uint32_t Width) { return Target->Read ((uint32_t)Offset, Width); },
      [Target] (uint64_t Offset, uint32_t Width, uint64_t Value) { Target->Write ((uint32_t)Offset, Width, Value); });
  }
}

void
SystemAgentModel::MapBars ()
{
  RegisterFile  &C   = HostBridge.Config;
  uint64_t      Mch  = C.Get (0x48, 8);
  uint64_t      Dmi  = C.Get (0x68, 8);
  uint64_t      PxpEp = C.Get (0x40, 8);
  MapOne (mMchMapped, (Mch & 1) ? (Mch & 0x7FFFFF8000ull) : 0, 0x8000, mMch);
  MapOne (mDmiMapped, (Dmi & 1) ? (Dmi & 0x7FFFFFF000ull) : 0, 0x1000, mDmi);
  MapOne (mPxpEpMapped, (PxpEp & 1) ? (PxpEp & 0x7FFFFFF000ull) : 0, 0x1000, mPxpEp);
}

void
SystemAgentModel::AddBusy (uint32_t TriggerOffset, uint64_t TriggerMask, uint32_t StatusOffset, uint64_t BusyMask,
                           uint64_t DelayNs, uint64_t DoneMask)
{
  RegisterFile::BusyOperation  Operation;
  Operation.TriggerOffset = TriggerOffset;
  Operation.TriggerMask   = TriggerMask;
  Operation.StatusOffset  = StatusOffset;
  Operation.BusyMask      = BusyMask;
  Operation.DoneMask      = DoneMask;
  Operation.DelayNs       = DelayNs;
  mMch.AddBusy (std::move (Operation));
}

}  // namespace QzHost
