/** @file  The processor-side silicon that SiliconInitPei's processor step touches beyond plain MSRs:
           the overclocking mailbox (MSR 0x150) and the VR mailbox (MSRs 0x607/0x608) with their
           run/busy time, completion codes, a stuck switch and an unstable read-back; PRMRR and
           feature control that refuse writes once locked (#GP); the SPI controller's CPU strap
           message registers (+0xF0 lock, +0xF4 control, +0xF8 strap; the override survives
           resets, the lock does not); PWRM 0x0E, 0xEC (CPU strap field) and 0x620; and byte access
           to PMC 0xA0; the host bridge's ME memory base (0x70/0x74). **/
#pragma once
#include "HostMachine.h"

#include <map>
#include <vector>

namespace QzHost {

class PchModel;
class SystemAgentModel;

class CpuSilicon {
 public:
  CpuSilicon (PchModel &Pch, SystemAgentModel &SystemAgent);

  // Mailbox behaviour (both MSR mailboxes).
  uint64_t  MailboxBusyNs = 2000;   // run/busy stays set this long after a command
  bool      MailboxStuck  = false;  // run/busy never clears
  bool      Unstable      = false;  // every read after completion shows other interface and data
  uint8_t   OcCompletion  = 0;      // completion codes the next commands report
  uint8_t   VrCompletion  = 0;
  struct MsrWrite { uint32_t Index; uint64_t Value; };
  const std::vector<MsrWrite> &MailboxWrites () const { return mWrites; }
  void ClearMailboxWrites () { mWrites.clear (); }
  // CPU reads of a mailbox MSR (0x150, 0x607, 0x608) so far.
  uint32_t Reads (uint32_t Index) const { auto It = mReads.find (Index); return It == mReads.end () ? 0 : It->second; }

 private:
  void DefineMailboxes ();
  void DefineLocks ();
  void DefineStraps (PchModel &Pch);
  uint64_t MailboxRead (uint32_t Index, uint64_t Stored, uint64_t BusyBit);
  void     MailboxWrite (uint32_t Index, uint64_t Written, uint64_t BusyBit);

  uint64_t               mBusyUntil[2] = { 0, 0 };   // 0x150, 0x607
  uint32_t               mUnstableCount = 0;
  uint64_t               mStrapOverride[2] = { 0, 0 };   // SSMC, SSMD as last written (resume well)
  std::vector<MsrWrite>  mWrites;
  std::map<uint32_t, uint32_t> mReads;
};

}  // namespace QzHost
