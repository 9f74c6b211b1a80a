/** @file  The local APIC, the APs and the MSRs of the BIOS ACM launch (see TxtLaunchModel.h). **/
#include "TxtLaunchModel.h"

namespace QzHost {

namespace {
constexpr uint64_t kApicBase = 0xFEE00000ull;
bool X2Apic () { return (HostMachine ().Msr (0x1B) & 0xC00) == 0xC00; }
}

TxtLaunchModel::TxtLaunchModel (const TxtLaunchConfig &Config, SecurityModel &Security)
  : mConfig (Config), mSecurity (Security), mApic ("local APIC", 0x1000)
{
  Machine  &M = HostMachine ();
  mApic.Define (0x020, 4, 0, ~0ull).Label (0x020, "APIC ID");
  mApic.Define (0x030, 4, 0x00060015, ~0ull).Label (0x030, "APIC version");
  mApic.Define (0x0F0, 4, 0x000000FF, 0xFFFFFC00ull).Label (0x0F0, "SVR");
  mApic.Define (0x300, 4, Config.IcrStuck ? (1u << 12) : 0, 1ull << 12).Label (0x300, "ICR low");
  mApic.Define (0x310, 4, 0, 0x00FFFFFFull).Label (0x310, "ICR high");
  mApic.OnRead (0x300, 4, [this] (RegisterFile &File, uint32_t) {
    if (!mPolling && (File.Get (0x300, 4) & (1u << 12))) {
      mPolling        = true;
      mPollingSinceNs = HostMachine ().NowNs ();
    }
  });
  mApic.OnWrite (0x300, 4, [this] (RegisterFile &File, uint32_t, uint64_t Old, uint64_t Written) {
    bool  Waited = mPolling && (HostMachine ().NowNs () - mPollingSinceNs >= mConfig.IcrPatienceNs);
    mPolling = false;
    if ((Old & (1u << 12)) && !(mConfig.IcrStuck && Waited)) {
      throw UnmodelledAccess ("local APIC ICR written while the previous IPI is still being delivered");
    }
    if (mConfig.IcrStuck) {
      mIpis.push_back ({ (uint32_t)Written & ~(1u << 12), HostMachine ().NowNs (), true });
      return;
    }
    IcrWrite ((uint32_t)File.Get (0x300, 4));
  });
  M.AddResettable (&mApic);
  // The xAPIC window answers only in xAPIC mode.
  M.MapMmio (kApicBase, 0x1000, "local APIC",
    [this] (uint64_t Offset, uint32_t Width) {
      if (X2Apic ()) {
        throw UnmodelledAccess ("local APIC MMIO read in x2APIC mode");
      }
      return mApic.Read ((uint32_t)Offset, Width);
    },
    [this] (uint64_t Offset, uint32_t Width, uint64_t Value) {
      if (X2Apic ()) {
        throw UnmodelledAccess ("local APIC MMIO write in x2APIC mode");
      }
      mApic.Write ((uint32_t)Offset, Width, Value);
    });
  M.DefineMsr (0x80F, 0xFF, 0, Well::Core,
    [] (uint32_t, uint64_t Stored) {
      if (!X2Apic ()) {
        throw UnmodelledAccess ("MSR 0x80F read outside x2APIC mode (#GP)");
      }
      return Stored;
    },
    [] (uint32_t, uint64_t, uint64_t) {
      if (!X2Apic ()) {
        throw UnmodelledAccess ("MSR 0x80F written outside x2APIC mode (#GP)");
      }
    });
  // The x2APIC ICR: no delivery bit, the IPI goes out as it is written.
  M.DefineMsr (0x830, 0, 0, Well::Core,
    [] (uint32_t, uint64_t Stored) {
      if (!X2Apic ()) {
        throw UnmodelledAccess ("MSR 0x830 read outside x2APIC mode (#GP)");
      }
      return Stored;
    },
    [this] (uint32_t, uint64_t, uint64_t Written) {
      if (!X2Apic ()) {
        throw UnmodelledAccess ("MSR 0x830 written outside x2APIC mode (#GP)");
      }
      Deliver ((uint32_t)Written);
    });
  // No-eviction mode: run (bit 1) must be left before set-up (bit 0).
  M.DefineMsr (0x2E0, Config.NoEvictMode, ~3ull, Well::Core, nullptr, [] (uint32_t, uint64_t Old, uint64_t Written) {
    if ((Written & 2) && !(Old & 2)) {
      throw UnmodelledAccess ("MSR 0x2E0: no-eviction run mode entered by this code");
    }
    if ((Old & 2) && (Written & 2) == 2 && (Old & 1) && !(Written & 1)) {
      throw UnmodelledAccess ("MSR 0x2E0: set-up bit cleared while no-eviction run mode is on (#GP)");
    }
  });
  M.DefineMsr (0x1F5, 0);                        // PRMRR mask (lock bit 10 clear)
  M.DefineMsr (0x2E6, 0);                        // TXT memory lock: written 0 to release it
  M.OnReset ([this] (ResetKind) { mAps = ApState::Running; mSipis = 0; mPolling = false; });
  M.SetEnteraccsHook ([this] (uint32_t Function) {
    if ((mConfig.ApCount != 0) && (mAps != ApState::WaitForSipi)) {
      throw UnmodelledAccess ("GETSEC[ENTERACCS] raises #GP: the other processors are not in wait-for-SIPI");
    }
    // The ACM's clean-up after a wake error (function 0) leaves the wake-error status clear.
    if (Function == 0) {
      mSecurity.Txt ().Set (0x008, 8, mSecurity.Txt ().Get (0x008, 8) & ~(1ull << 6));
    }
  });
}

TxtLaunchModel::~TxtLaunchModel () = default;

void
TxtLaunchModel::IcrWrite (uint32_t Value)
{
  Machine  &M = HostMachine ();
  mApic.Set (0x300, 4, Value | (1u << 12));
  M.Schedule (M.NowNs () + mConfig.IcrDeliveryNs, [this] () { mApic.Set (0x300, 4, mApic.Get (0x300, 4) & ~(1u << 12)); });
  Deliver (Value);
}

void
TxtLaunchModel::Deliver (uint32_t Value)
{
  Machine  &M = HostMachine ();
  mIpis.push_back ({ Value, M.NowNs () });
  uint32_t  Mode      = (Value >> 8) & 7;
  uint32_t  Shorthand = (Value >> 18) & 3;
  if (Shorthand != 3) {
    return;                                      // only "all excluding self" reaches the APs here
  }
  if (Mode == 5) {
    mAps   = ApState::WaitForSipi;
    mSipis = 0;
  } else if (Mode == 6 && mAps == ApState::WaitForSipi) {
    // The first SIPI starts them; a second one finds them running and is ignored.
    mAps = ApState::Started;
    if (mConfig.ApsArrive) {
      M.Schedule (M.NowNs () + mConfig.ApArrivalNs, [this] () {
        RegisterFile  &Txt = mSecurity.Txt ();
        Txt.Set (0x294, 4, Txt.Get (0x294, 4) + mConfig.ApCount);
      });
    }
  }
}

}  // namespace QzHost
