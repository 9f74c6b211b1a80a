/** @file  Host bridge and memory controller (see SystemAgent.h). **/
#include "SystemAgent.h"

#include <set>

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

  AddBusy (kPcodeInterface, 1ull << 31, kPcodeInterface, 1ull << 31, 2000);   // pcode mailbox run/busy
  AddBusy (0x5F08, 1ull << 8, 0x5F08, 1ull << 8, 10000);                       // comp update
  AddBusy (0x5060, 0x200, 0x5074, 1ull << 8, 2000);                            // command engine idle

  HostMachine ().OnReset ([this] (ResetKind) {
    for (auto &Entry : mBusy) {
      Entry.Until = 0;
    }
    MapBars ();
  });
  MapBars ();
}

SystemAgentModel::~SystemAgentModel () = default;

void
SystemAgentModel::DefineHostBridge ()
{
  RegisterFile  &C = HostBridge.Config;
  C.Define (0x40, 8, mConfig.PxpEpBar, 0xFFFFFF8000000FFEull);
  C.Define (0x48, 8, mConfig.MchBar, 0xFFFFFF8000007FFEull);
  C.Define (0x50, 2, 0x0000);                          // GGC, bit 0 locks
  C.Define (0x54, 4, mConfig.Deven);
  C.Define (0x5C, 4, 0);                               // DPR, bit 0 locks
  C.Define (0x60, 8, 0xF0000001ull);                   // PCIEXBAR: the fixed window at 0xF0000000
  C.Define (0x68, 8, mConfig.DmiBar, 0xFFFFFF8000000FFEull);
  C.Define (0xA0, 8, 0);                               // TOM
  C.Define (0xA8, 8, 0);                               // TOUUD
  C.Define (0xB0, 4, 0);                               // BDSM
  C.Define (0xB4, 4, 0);                               // BGSM
  C.Define (0xB8, 4, 0);                               // TSEGMB
  C.Define (0xBC, 4, 0);                               // TOLUD
  C.Define (0xE4, 4, mConfig.Capid0A, 0xFFFFFFFF);
  C.Define (0xE8, 4, mConfig.Capid0B, 0xFFFFFFFF);
  C.Define (0xEC, 4, mConfig.Capid0C, 0xFFFFFFFF);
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
  bool  NewTrigger = true, NewStatus = true;
  for (auto &Entry : mBusy) {
    NewTrigger = NewTrigger && (Entry.TriggerOffset != TriggerOffset);
    NewStatus  = NewStatus && (Entry.StatusOffset != StatusOffset);
  }
  mBusy.push_back ({ TriggerOffset, TriggerMask, StatusOffset, BusyMask, DelayNs, DoneMask, 0 });
  if (NewTrigger) {
    mMch.OnWrite (TriggerOffset, 4, [this] (RegisterFile &, uint32_t At, uint64_t, uint64_t) { OnMchWrite (At); });
  }
  if (NewStatus) {
    mMch.OnRead (StatusOffset, 4, [this] (RegisterFile &File, uint32_t At) {
      uint64_t  Now   = HostMachine ().NowNs ();
      uint64_t  Value = File.Get (At, 4);
      for (auto &Entry : mBusy) {
        if (Entry.StatusOffset != At) {
          continue;
        }
        if (Entry.Until == 0) {
          continue;                                   // never started: the register is as stored
        }
        bool  Busy = mStuck || Now < Entry.Until;
        Value      = Busy ? ((Value | Entry.BusyMask) & ~Entry.DoneMask) : ((Value & ~Entry.BusyMask) | Entry.DoneMask);
      }
      File.Set (At, 4, Value);
    });
  }
}

void
SystemAgentModel::OnMchWrite (uint32_t Offset)
{
  uint64_t  Written = mMch.Get (Offset, 4);
  uint64_t  Now     = HostMachine ().NowNs ();
  if ((Offset == kPcodeInterface) && (Written & (1ull << 31))) {
    uint32_t  Data       = (uint32_t)mMch.Get (kPcodeData, 4);
    uint32_t  Completion = mPcode ? mPcode ((uint32_t)Written & 0x7FFFFFFF, Data) : 0;
    mMch.Set (kPcodeData, 4, Data);
    mMch.Set (kPcodeInterface, 4, (Written & ~0xFFull) | (Completion & 0xFF));
  }
  for (auto &Entry : mBusy) {
    if ((Entry.TriggerOffset == Offset) && (Written & Entry.TriggerMask)) {
      Entry.Until = Now + Entry.DelayNs;
      if (Entry.Until == 0) {
        Entry.Until = 1;
      }
    }
  }
}

}  // namespace QzHost
