/** @file  What the BIOS ACM launch touches besides the TXT registers: the local APIC (xAPIC MMIO at
           the APIC base: ID, version, spurious vector and the ICR with its delivery bit; x2APIC's
           spurious MSR 0x80F and ICR MSR 0x830 only in x2APIC mode), the application processors as INIT and SIPI
           move them (each one arriving at the start-up code bumps TXT 0x294), the no-eviction mode
           MSR 0x2E0, the PRMRR mask MSR 0x1F5 and the TXT memory-lock MSR 0x2E6 (ports 0x82/0x83
           are the PCH's LPC model). GETSEC[ENTERACCS] faults unless every AP waits for SIPI; function 0 (the clean-up after a
           wake error) clears the wake-error status. **/
#pragma once
#include "HostMachine.h"
#include "Security.h"

#include <vector>

namespace QzHost {

struct TxtLaunchConfig {
  uint32_t ApCount        = 7;        // application processors (the board's logical ones less one)
  bool     ApsArrive      = true;     // the start-up code runs and counts itself in TXT 0x294
  uint64_t IcrDeliveryNs  = 2000;     // ICR delivery-status busy time
  // A delivery that never ends (xAPIC only: x2APIC's ICR has no delivery bit): the ICR's delivery
  // bit reads set from reset on and every IPI is lost. A write while it is set is then taken (and
  // lost) only from a writer that has polled the bit for at least IcrPatienceNs since its last
  // write; any other write faults as usual.
  bool     IcrStuck       = false;
  uint64_t IcrPatienceNs  = 200000;
  uint64_t ApArrivalNs    = 50000;    // SIPI to arrival in TXT 0x294
  uint64_t NoEvictMode    = 3;        // MSR 0x2E0 as SEC leaves it (set-up and run: cache as RAM)
};

class TxtLaunchModel {
 public:
  TxtLaunchModel (const TxtLaunchConfig &Config, SecurityModel &Security);
  ~TxtLaunchModel ();

  RegisterFile &Apic () { return mApic; }
  enum class ApState : uint8_t { Running, WaitForSipi, Started };
  ApState Aps () const { return mAps; }
  struct Ipi { uint32_t Icr; uint64_t TimeNs; bool Lost = false; };
  const std::vector<Ipi> &Ipis () const { return mIpis; }

 private:
  void IcrWrite (uint32_t Value);
  void Deliver (uint32_t Value);
  TxtLaunchConfig       mConfig;
  SecurityModel         &mSecurity;
  RegisterFile          mApic;
  ApState               mAps = ApState::Running;
  uint32_t              mSipis = 0;
  std::vector<Ipi>      mIpis;
  uint64_t              mPollingSinceNs = 0;     // the first read seeing the stuck bit since the last write
  bool                  mPolling = false;
};

}  // namespace QzHost
