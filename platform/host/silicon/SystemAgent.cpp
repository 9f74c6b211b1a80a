/** @file  Host bridge and memory controller (see SystemAgent.h). **/
#include "SystemAgent.h"


namespace QzHost {

namespace {

// Registers the simulated host bridge with the machine and builds the three register windows its
// BARs point to. The constructor defines the registers with their reset values and read-only bits,
// then attaches behaviour: write hooks restore locked values and move the windows, and busy
// operations change results after a virtual delay. Software reaches the windows through the
// lambdas that MapOne installs, at addresses MapBars works out from the BARs. A few flags shared
// with the test switches and read inside those hooks decide how the clock and self-refresh
// respond.
constexpr uint32_t kPcodeData = 0x5DA0, kPcodeInterface = 0x5DA4;

// Registers that one of their bits locks: once it is set, writes are dropped.
void LockedByBit (RegisterFile &File, uint32_t Offset, uint32_t Width, uint64_t LockBit)
{
  // The hook puts the old value back, so the lock is judged by what the register held before the
  // write. The write that sets the lock bit is therefore kept: with TOLUD at 0, writing 0x80000001
  // sticks, and a later write of 0 is turned back into 0x80000001.
  File.OnWrite (Offset, Width, [Width, LockBit] (RegisterFile &F, uint32_t At, uint64_t Old, uint64_t) {
    if (Old & LockBit) {
      F.Set (At, Width, Old);
    }
  });
}
void LockedByBit0 (RegisterFile &File, uint32_t Offset, uint32_t Width) { LockedByBit (File, Offset, Width, 1); }

}  // namespace

// The hooks and windows registered here keep pointers to this object, so it must stay at one
// address and outlive their use.
SystemAgentModel::SystemAgentModel (const SystemAgentConfig &Config)
  : HostBridge (HostMachine ().AddPciFunction (0, 0, 0, 0x8086, Config.DeviceId, 0x060000, Config.Revision, 0,
                                               "host bridge")),
    mConfig (Config), mMch ("MCHBAR", 0x8000), mDmi ("DMIBAR", 0x1000), mPxpEp ("PXPEPBAR", 0x1000)
{
  // Comes before MapBars at the end of the constructor, which reads the BAR registers defined
  // here.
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
    // The handler sees the command without its run bit, and its completion code then replaces the
    // low byte. An interface value of 0x80000105 reaches the handler as 0x105, and success leaves
    // 0x100 in bits 30:0.
    uint32_t  Command    = (uint32_t)File.Get (kPcodeInterface, 4);
    uint32_t  Data       = (uint32_t)File.Get (kPcodeData, 4);
    // mPcode is looked up when the operation completes, so a handler installed while a command is
    // pending still answers it. With no handler the code is 0 and Data goes back unchanged.
    uint32_t  Completion = mPcode ? mPcode (Command & 0x7FFFFFFF, Data) : 0;
    File.Set (kPcodeData, 4, Data);
    File.Set (kPcodeInterface, 4, (Command & ~0xFFull) | (Completion & 0xFF));
  };
  mMch.AddBusy (std::move (Pcode));
  // Controller power and arbitration controls the system-agent step sets before memory.
  mMch.Define (0x6008, 4, 0).Label (0x6008, "MCHBAR 0x6008");
  mMch.Define (0x701C, 4, 0).Label (0x701C, "MCHBAR 0x701C");
  AddBusy (0x5F08, 1ull << 8, 0x5F08, 1ull << 8, 10000);                       // comp update
  // Setting bit 9 of 0x5060 makes another register, 0x5074, read busy in bit 8 for 2 us. AddBusy
  // also defines 0x5074, which DefineScheduler uses without defining it, so this call stays ahead
  // of that one.
  AddBusy (0x5060, 0x200, 0x5074, 1ull << 8, 2000);                            // command engine idle
  DefineMemoryClock ();
  DefineScheduler ();
  // The auxiliary-region BAR (the policy's BAR at +52): two region windows.
  for (uint32_t Offset : { 0x10u, 0x14u, 0x18u, 0x20u, 0x24u, 0x28u }) {
    mPxpEp.Define (Offset, 4, 0);
  }

  // A reset may change the BAR registers without a configuration write, so the windows are worked
  // out again after any kind of reset. The direct call that follows makes the first mapping from
  // the configured values.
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
  // The fourth argument marks read-only bits. Here it leaves bits 38:12 (the base) and bit 0 (the
  // enable) writable, which matches the mask MapBars applies.
  C.Define (0x40, 8, mConfig.PxpEpBar, 0xFFFFFF8000000FFEull, 0, Well::Core, Dwords).Label (0x40, "PXPEPBAR");
  // The window is 32 KB, so bits 14:12 are read-only as well and the base starts at bit 15.
  C.Define (0x48, 8, mConfig.MchBar, 0xFFFFFF8000007FFEull, 0, Well::Core, Dwords).Label (0x48, "MCHBAR");
  C.Define (0x50, 2, 0x0000).Label (0x50, "GGC");                  // bit 0 locks
  C.Define (0x54, 4, mConfig.Deven).Label (0x54, "DEVEN");
  C.Define (0x5C, 4, 0).Label (0x5C, "DPR");                       // bit 0 locks
  C.Define (0x60, 8, 0xF0000001ull, 0, 0, Well::Core, Dwords).Label (0x60, "PCIEXBAR");   // the fixed window at 0xF0000000
  C.Define (0x68, 8, mConfig.DmiBar, 0xFFFFFF8000000FFEull, 0, Well::Core, Dwords).Label (0x68, "DMIBAR");
  C.Define (0x70, 8, 0, 0, 0, Well::Core, Dwords).Label (0x70, "MESEG_BASE");
  C.Define (0x78, 8, 0, 0, 0, Well::Core, Dwords).Label (0x78, "MESEG_MASK");     // bit 10 locks
  C.Define (0x90, 8, 0, 0, 0, Well::Core, Dwords).Label (0x90, "REMAPBASE");
  C.Define (0x98, 8, 0, 0, 0, Well::Core, Dwords).Label (0x98, "REMAPLIMIT");
  C.Define (0xA0, 8, 0, 0, 0, Well::Core, Dwords).Label (0xA0, "TOM");
  C.Define (0xA8, 8, 0, 0, 0, Well::Core, Dwords).Label (0xA8, "TOUUD");
  C.Define (0xB0, 4, 0).Label (0xB0, "BDSM");
  C.Define (0xB4, 4, 0).Label (0xB4, "BGSM");
  C.Define (0xB8, 4, 0).Label (0xB8, "TSEGMB");
  C.Define (0xBC, 4, 0).Label (0xBC, "TOLUD");
  // Every bit of the capability registers is read-only, so software sees exactly what the
  // configuration gave.
  C.Define (0xE4, 4, mConfig.Capid0A, 0xFFFFFFFF).Label (0xE4, "CAPID0_A");
  C.Define (0xE8, 4, mConfig.Capid0B, 0xFFFFFFFF).Label (0xE8, "CAPID0_B");
  C.Define (0xEC, 4, mConfig.Capid0C, 0xFFFFFFFF).Label (0xEC, "CAPID0_C");
  LockedByBit0 (C, 0x50, 2);
  LockedByBit0 (C, 0x5C, 4);
  LockedByBit (C, 0x78, 8, 1ull << 10);
  LockedByBit0 (C, 0x90, 8);
  LockedByBit0 (C, 0x98, 8);
  LockedByBit0 (C, 0xA0, 8);
  LockedByBit0 (C, 0xA8, 8);
  LockedByBit0 (C, 0xB0, 4);
  LockedByBit0 (C, 0xB4, 4);
  LockedByBit0 (C, 0xB8, 4);
  LockedByBit0 (C, 0xBC, 4);
  // One hook serves all three BARs: MapBars reads each of them again, and MapOne leaves a window
  // alone when its base has not moved.
  auto  Remap = [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { MapBars (); };
  C.OnWrite (0x40, 8, Remap);
  C.OnWrite (0x48, 8, Remap);
  C.OnWrite (0x68, 8, Remap);
}

void
SystemAgentModel::DefineMemoryClock ()
{
  constexpr uint32_t  kRequest = 0x5E00, kStatus = 0x5E04;
  constexpr uint64_t  kRatioBits = 0x12F;     // ratio 3:0, ratio bit 4 (bit 5), doubled (bit 8)
  // The clock keeps running through the resets that keep DRAM (warm, S3), and stops on the others.
  mMch.Define (kRequest, 4, 0, 0, 0, Well::Rtc).Label (kRequest, "MC_FREQUENCY_REQUEST");
  mMch.Define (kStatus, 4, 0, ~0ull, 0, Well::Rtc).Label (kStatus, "MC_FREQUENCY_STATUS");
  HostMachine ().OnReset ([this] (ResetKind Kind) {
    // Both registers sit in the well that keeps its contents over resets, so the kinds that stop
    // the clock have to clear them by hand.
    if ((Kind != ResetKind::Warm) && (Kind != ResetKind::S3)) {
      mMch.Set (kRequest, 4, 0);
      mMch.Set (kStatus, 4, 0);
    }
  });
  RegisterFile::BusyOperation  Clock;
  Clock.Name          = "memory clock change";
  Clock.TriggerOffset = kRequest;
  Clock.TriggerMask   = 1ull << 31;
  Clock.StatusOffset  = kRequest;
  Clock.BusyMask      = 1ull << 31;
  Clock.DelayNs       = 50000;
  Clock.Guarded       = { kStatus };
  // A request that never completes stays busy for longer than any poll can wait.
  Clock.Start = [this] (RegisterFile &) -> uint64_t { return mFrequencyNever ? (1ull << 60) : 0; };
  Clock.Complete = [this] (RegisterFile &File) {
    uint64_t  Request = File.Get (kRequest, 4);
    // The ratio is split in the register: bits 3:0 hold its low part and bit 5 its bit 4. A
    // request of 0x80000121 gives 1 + 16 = 17, with the doubled flag in bit 8.
    uint32_t  Ratio   = (uint32_t)((Request & 0xF) | ((Request >> 1) & 0x10));
    // Stops at 0, because the unsigned subtraction would otherwise wrap to a huge ratio.
    Ratio = (Ratio > mFrequencyLowerBy) ? (Ratio - mFrequencyLowerBy) : 0;
    // Splits the ratio again the way the request had it. If 17 settles two steps lower, 15 is
    // stored as 0xF with bit 5 clear, and the kept doubled flag makes the status 0x10F.
    File.Set (kStatus, 4, ((Ratio & 0xF) | ((uint64_t)(Ratio & 0x10) << 1) | (Request & (1ull << 8))) & kRatioBits);
  };
  mMch.AddBusy (std::move (Clock));
}

void
SystemAgentModel::DefineScheduler ()
{
  constexpr uint32_t  kScheduler = 0x5030, kCommandStatus = 0x5074;
  constexpr uint64_t  kEngineBusy = 1ull << 8;
  mMch.Define (kScheduler, 4, 0).Label (kScheduler, "MC_SCHEDULER_CONTROL");
  RegisterFile::BusyOperation  Enter;
  Enter.Name          = "self-refresh entry";
  Enter.TriggerOffset = Enter.StatusOffset = kScheduler;
  Enter.TriggerMask   = Enter.BusyMask = 1ull << 11;
  Enter.DelayNs       = 5000;
  Enter.Complete      = [this] (RegisterFile &) { mSelfRefresh = true; };
  mMch.AddBusy (Enter);
  // Starts as a copy of the entry operation, so it shares the register and the 5 us delay. That is
  // why Enter was passed on without std::move.
  RegisterFile::BusyOperation  Exit = Enter;
  Exit.Name        = "self-refresh exit";
  Exit.TriggerMask = Exit.BusyMask = 1ull << 12;
  Exit.Complete    = [this] (RegisterFile &File) {
    mSelfRefresh = false;
    // The read hook below stores the busy bit in the register itself, so leaving self-refresh has
    // to clear it. Otherwise the command engine would go on reading busy.
    File.Set (kCommandStatus, 4, File.Get (kCommandStatus, 4) & ~kEngineBusy);
  };
  mMch.AddBusy (Exit);
  RegisterFile::BusyOperation  Normal;
  Normal.Name          = "normal mode";
  Normal.TriggerOffset = Normal.StatusOffset = kScheduler;
  Normal.TriggerMask   = 1ull << 7;
  Normal.DelayNs       = 2000;
  Normal.Complete      = [] (RegisterFile &File) {
    uint64_t  Value = File.Get (kScheduler, 4);
    // Looks at the register as it stands when the delay ends, and reports only if bits 0, 3 and 7
    // are all set: 0x89 becomes 0xA9, while 0x80 stays as it is.
    if ((Value & 0x89) == 0x89) {
      File.Set (kScheduler, 4, Value | (1ull << 5));
    }
  };
  mMch.AddBusy (Normal);
  // The busy state is added when the register is read, so it shows whatever was stored there since
  // self-refresh began.
  mMch.OnRead (kCommandStatus, 4, [this] (RegisterFile &File, uint32_t) {
    if (mSelfRefresh) {
      File.Set (kCommandStatus, 4, File.Get (kCommandStatus, 4) | kEngineBusy);
    }
  });
  // mSelfRefresh is a plain member and no register, so resetting the register file does not touch
  // it.
  HostMachine ().OnReset ([this] (ResetKind) { mSelfRefresh = false; });
}

// Moves one window. Mapped holds the base in use, with 0 for none, and must change together with
// the machine's map, since it is the only record of what to unmap.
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
    // The lambdas live on after this call, so File has to be a register file that lasts as long as
    // the mapping; MapBars passes members.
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
  // Bit 0 enables a BAR, and a disabled one asks for base 0, which makes MapOne remove the window.
  // An MCHBAR of 0xFED10001 maps 32 KB at 0xFED10000.
  MapOne (mMchMapped, (Mch & 1) ? (Mch & 0x7FFFFF8000ull) : 0, 0x8000, mMch);
  MapOne (mDmiMapped, (Dmi & 1) ? (Dmi & 0x7FFFFFF000ull) : 0, 0x1000, mDmi);
  MapOne (mPxpEpMapped, (PxpEp & 1) ? (PxpEp & 0x7FFFFFF000ull) : 0, 0x1000, mPxpEp);
}

// Fills in the timing part of a busy operation only. Operations that compute a result or guard
// further registers go to mMch.AddBusy directly, as the pcode mailbox does.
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
