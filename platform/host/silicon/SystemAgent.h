/** @file  The system agent of the simulated board: the host bridge 0:0:0 (capability registers,
           DEVEN, the BARs, the memory-map registers with their lock bits) and the memory
           controller behind MCHBAR, plus DMIBAR. MCHBAR registers are plain storage by default;
           registers with busy bits complete after a virtual delay (AddBusy), all of them can be
           made to stick for time-out tests, and every MCHBAR write can be logged. The pcode
           mailbox (MCHBAR 0x5DA0/0x5DA4) answers through a handler the test may replace. **/
#pragma once
#include "HostMachine.h"

#include <functional>

namespace QzHost {

struct SystemAgentConfig {
  uint16_t DeviceId  = 0x591F;       // desktop host bridge
  uint8_t  Revision  = 0x05;
  uint32_t Capid0A   = 0x00000000;
  uint32_t Capid0B   = 0x00000000;
  uint32_t Capid0C   = 0x00000000;
  uint32_t Deven     = 0x000000BF;
  // BARs as SEC leaves them (0 = not programmed); the policy gives SiliconInitPei the values.
  uint64_t MchBar    = 0;
  uint64_t DmiBar    = 0;
  uint64_t PxpEpBar  = 0;
};

class SystemAgentModel {
 public:
  explicit SystemAgentModel (const SystemAgentConfig &Config);
  ~SystemAgentModel ();

  PciFunction  &HostBridge;
  RegisterFile &Mch () { return mMch; }          // 32 KB behind MCHBAR
  RegisterFile &Dmi () { return mDmi; }          // 4 KB behind DMIBAR
  RegisterFile &PxpEp () { return mPxpEp; }
  uint64_t     MchBarBase () const { return mMchMapped; }

  // A write to TriggerOffset that sets a bit of TriggerMask makes BusyMask at StatusOffset read
  // as set for DelayNs of virtual time, and DoneMask as clear until then and set after. With
  // TriggerOffset == StatusOffset and TriggerMask == BusyMask this is a self-clearing bit.
  // Both are 32-bit registers (defined here when they are not yet); a write to either while the
  // operation runs fails the test. Mch ().AddBusy takes results, guarded registers and widths.
  void AddBusy (uint32_t TriggerOffset, uint64_t TriggerMask, uint32_t StatusOffset, uint64_t BusyMask,
                uint64_t DelayNs, uint64_t DoneMask = 0);
  // Every busy bit stays set (time-out tests).
  void SetStuck (bool Stuck) { mMch.SetStuck (Stuck); }
  void EnableWriteLog (bool Enable) { mMch.EnableWriteLog (Enable); }
  const std::vector<RegisterFile::LoggedWrite> &WriteLog () const { return mMch.WriteLog (); }

  // Pcode mailbox: Command (interface bits 7:0 and 28:8 as written), Data in/out; returns the
  // completion code (0 = success). Default: every command succeeds and leaves Data unchanged.
  using MailboxHandler = std::function<uint32_t (uint32_t Command, uint32_t &Data)>;
  void SetPcodeMailbox (MailboxHandler Handler) { mPcode = std::move (Handler); }

  // Memory clock: a request written to 0x5E00 with run/busy (bit 31) completes after a virtual
  // delay, and 0x5E04 (read-only) then shows the ratio bits (3:0, 5) and the doubled flag (8).
  // Switches: the request never completes; the clock settles LowerBy ratio steps below the request.
  void SetFrequencyNeverCompletes (bool Never) { mFrequencyNever = Never; }
  void SetFrequencySettlesLowerBy (uint32_t Steps) { mFrequencyLowerBy = Steps; }
  // Scheduler control 0x5030: the self-refresh entry (bit 11) and exit (bit 12) requests clear
  // themselves after a virtual delay, and while the DRAM is in self-refresh the command engine
  // reads busy (0x5074 bit 8); normal mode (bits 0, 3 and 7 set) is reported in bit 5.
  bool InSelfRefresh () const { return mSelfRefresh; }

 private:
  void DefineHostBridge ();
  void DefineMemoryClock ();
  void DefineScheduler ();
  void MapBars ();
  void MapOne (uint64_t &Mapped, uint64_t Want, uint64_t Size, RegisterFile &File);

  SystemAgentConfig   mConfig;
  RegisterFile        mMch, mDmi, mPxpEp;
  uint64_t            mMchMapped = 0, mDmiMapped = 0, mPxpEpMapped = 0;
  MailboxHandler      mPcode;
  bool                mFrequencyNever   = false;
  uint32_t            mFrequencyLowerBy = 0;
  bool                mSelfRefresh      = false;
};

}  // namespace QzHost
