/** @file  Processor mailboxes, locked MSRs and the CPU strap registers (see CpuSilicon.h). **/
#include "CpuSilicon.h"
#include "Pch.h"
#include "SystemAgent.h"

#include <stdexcept>

namespace QzHost {

namespace {
constexpr uint64_t kOcBusy = 1ull << 63, kVrBusy = 1ull << 31;
size_t Slot (uint32_t Index) { return Index == 0x150 ? 0 : 1; }
}  // namespace

CpuSilicon::CpuSilicon (PchModel &Pch, SystemAgentModel &SystemAgent)
{
  // The ME memory base as the memory step leaves it (0 before memory), reached as two dwords.
  SystemAgent.HostBridge.Config.Define (0x70, 8, 0, 0, 0, Well::Core, RegisterFile::kWidth4).Label (0x70, "MESEG_BASE");
  DefineMailboxes ();
  DefineLocks ();
  DefineStraps (Pch);
  HostMachine ().OnReset ([this] (ResetKind) { mBusyUntil[0] = mBusyUntil[1] = 0; });
}

uint64_t
CpuSilicon::MailboxRead (uint32_t Index, uint64_t Stored, uint64_t BusyBit)
{
  Machine   &M    = HostMachine ();
  uint32_t  Iface = (Index == 0x608) ? 0x607 : Index;
  mReads[Index]++;
  if ((M.Msr (Iface) & BusyBit) && !MailboxStuck && (M.NowNs () >= mBusyUntil[Slot (Iface)])) {
    // The command completes: run/busy clears and the completion code appears.
    uint64_t  Value = M.Msr (Iface) & ~BusyBit;
    if (Iface == 0x150) {
      Value = (Value & ~(0xFFull << 32)) | ((uint64_t)OcCompletion << 32);
    } else {
      Value = (Value & ~0xFFull) | VrCompletion;
    }
    M.SetMsr (Iface, Value);
  }
  uint64_t  Now = M.Msr (Index);
  if (Unstable && !(M.Msr (Iface) & BusyBit)) {
    // Another agent keeps using the mailbox: interface and data differ at every read.
    mUnstableCount++;
    Now ^= (Index == 0x150) ? ((uint64_t)mUnstableCount << 40 | mUnstableCount) : ((uint64_t)mUnstableCount << 8);
  }
  return Now;
}

void
CpuSilicon::MailboxWrite (uint32_t Index, uint64_t Written, uint64_t BusyBit)
{
  Machine   &M    = HostMachine ();
  uint32_t  Iface = (Index == 0x608) ? 0x607 : Index;
  mWrites.push_back ({ Index, Written });
  if ((Index == Iface) && (Written & BusyBit)) {
    mBusyUntil[Slot (Iface)] = M.NowNs () + MailboxBusyNs;
  }
}

void
CpuSilicon::DefineMailboxes ()
{
  Machine  &M = HostMachine ();
  // A write while run/busy is set fails: the mailbox drops it on silicon.
  auto  Guard = [this] (uint32_t Index, uint64_t BusyBit) {
    uint32_t  Iface = (Index == 0x608) ? 0x607 : Index;
    return [this, Index, Iface, BusyBit] (uint32_t, uint64_t Old, uint64_t Written) {
      Machine   &Mach        = HostMachine ();
      uint64_t  IfaceBefore = (Index == Iface) ? Old : Mach.Msr (Iface);
      if ((IfaceBefore & BusyBit) && (MailboxStuck || Mach.NowNs () < mBusyUntil[Slot (Iface)])) {
        throw std::runtime_error ("MSR " + std::to_string (Index) + " written while its mailbox is busy");
      }
      MailboxWrite (Index, Written, BusyBit);
    };
  };
  M.DefineMsr (0x150, 0, 0, Well::Core,
               [this] (uint32_t Index, uint64_t Stored) { return MailboxRead (Index, Stored, kOcBusy); }, Guard (0x150, kOcBusy));
  M.DefineMsr (0x607, 0, 0, Well::Core,
               [this] (uint32_t Index, uint64_t Stored) { return MailboxRead (Index, Stored, kVrBusy); }, Guard (0x607, kVrBusy));
  M.DefineMsr (0x608, 0, 0, Well::Core,
               [this] (uint32_t Index, uint64_t Stored) { return MailboxRead (Index, Stored, kVrBusy); }, Guard (0x608, kVrBusy));
}

void
CpuSilicon::DefineLocks ()
{
  Machine  &M = HostMachine ();
  // PRMRR mask: once bit 10 (lock) is set, any write is a #GP. Feature control likewise with bit 0.
  auto  Locked = [] (uint32_t Index, uint64_t LockBit) {
    return [Index, LockBit] (uint32_t, uint64_t Old, uint64_t) {
      if (Old & LockBit) {
        throw std::runtime_error ("MSR " + std::to_string (Index) + " written while locked (#GP)");
      }
    };
  };
  M.DefineMsr (0x2F5, 0, 0, Well::Core, nullptr, Locked (0x2F5, 1ull << 10));
  M.DefineMsr (0x2F4, 0, 0, Well::Core, nullptr, [] (uint32_t, uint64_t, uint64_t) {
    if (HostMachine ().Msr (0x2F5) & (1ull << 10)) {
      throw std::runtime_error ("PRMRR base written while the range is locked (#GP)");
    }
  });
  M.DefineMsr (0x3A, 0, 0, Well::Core, nullptr, Locked (0x3A, 1));
}

void
CpuSilicon::DefineStraps (PchModel &Pch)
{
  RegisterFile    &Spi   = Pch.Flash ().Registers ();
  const uint32_t  Bytes  = RegisterFile::kWidth1 | RegisterFile::kWidth4;
  // Lock (core well: every reset clears it), then control and strap (resume well: a pending
  // override survives the reset that applies it). Locked, the other two refuse writes.
  Spi.Define (0xF0, 4, 0, 0xFFFFFFFE, 0, Well::Core, Bytes).Label (0xF0, "SSML");
  Spi.Define (0xF4, 4, 0, 0xFFFFFFFE, 0, Well::Resume, Bytes).Label (0xF4, "SSMC");
  Spi.Define (0xF8, 4, 0, 0xFFFF0000, 0, Well::Resume, RegisterFile::kWidth2 | RegisterFile::kWidth4).Label (0xF8, "SSMD");
  Spi.OnWrite (0xF0, 4, [] (RegisterFile &File, uint32_t, uint64_t Old, uint64_t) {
    if (Old & 1) {
      File.Set (0xF0, 4, Old);        // the lock holds until the next reset
    }
  });
  for (uint32_t Offset : { 0xF4u, 0xF8u }) {
    Spi.OnWrite (Offset, 4, [this, Offset] (RegisterFile &File, uint32_t, uint64_t Old, uint64_t) {
      if (File.Get (0xF0, 4) & 1) {
        throw std::runtime_error ("SPI strap register " + File.RegisterName (Offset) + " written while locked");
      }
      mStrapOverride[Offset == 0xF8u] = File.Get (Offset, 4);
    });
  }
  // The SPI controller's own reset puts its whole file back; the override is resume-well state
  // and comes back after every reset that keeps that well.
  HostMachine ().OnReset ([this, &Spi] (ResetKind Kind) {
    if (Kind == ResetKind::Global) {
      mStrapOverride[0] = mStrapOverride[1] = 0;
    }
    Spi.Set (0xF4, 4, mStrapOverride[0]);
    Spi.Set (0xF8, 4, mStrapOverride[1]);
  });
  RegisterFile  &Pwrm = Pch.Pwrm ();
  Pwrm.Define (0x0C, 4, 0, 0, 0, Well::Resume, RegisterFile::kWidth2 | RegisterFile::kWidth4).Label (0x0C, "PWRM 0x0C");
  Pwrm.Define (0xEC, 4, 0, 0, 0, Well::Resume).Label (0xEC, "PWRM CPU strap");
  Pwrm.Define (0x620, 4, 0x80000000u, 0, 0, Well::Resume).Label (0x620, "PWRM ME enable");
  // PCI configuration space takes byte accesses.
  Pch.Pmc.Config.Define (0xA0, 4, 0, 0, 0, Well::Resume, RegisterFile::kWidth1 | RegisterFile::kWidth2 | RegisterFile::kWidth4)
    .Label (0xA0, "GEN_PMCON_A");
}

}  // namespace QzHost
