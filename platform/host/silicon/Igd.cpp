/** @file  The integrated graphics device (see Igd.h). **/
#include "Igd.h"

namespace QzHost {

namespace {
constexpr uint64_t kGttWindow = 0x200000;    // the part of GTTMMADR that is modelled
}

IgdModel::IgdModel (const IgdConfig &Config) : mGtt ("GTTMMADR", (uint32_t)kGttWindow)
{
  // Without an IGD, mFunction stays null, which is what Present () tests. No config hooks are
  // installed either, so Remap is not reached with a null function.
  if (!Config.Present) {
    return;
  }
  mFunction = &HostMachine ().AddPciFunction (0, 2, 0, 0x8086, Config.DeviceId, 0x030000, 0, 0, "IGD");
  mFunction->Bar (0, 16ull << 20, false, true);
  mFunction->Bar (2, 256ull << 20, false, true, true);
  mFunction->Bar (4, 64, true);                                      // IOBAR
  mFunction->Config.Define (0x24, 4, 0, 0xFFFFFFFF);                // no BAR 5: hard-wired 0
  mFunction->Config.Define (0x62, 1, 0).Label (0x62, "IGD 0x62");
  // Decode enable and both halves of the 64-bit BAR0 can each change the mapping, so all three
  // writes lead to the same check.
  auto  Remap = [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { this->Remap (); };
  mFunction->Config.OnWrite (0x04, 2, Remap);
  mFunction->Config.OnWrite (0x10, 4, Remap);
  mFunction->Config.OnWrite (0x14, 4, Remap);
  // Software cannot change this status; the value comes from the board's configuration. The four
  // registers below start at 0 and accept writes.
  mGtt.Define (0xC7200, 4, Config.C7200, 0xFFFFFFFF);
  mGtt.Define (0xC7204, 4, 0);
  mGtt.Define (0x12482C, 4, 0);
  mGtt.Define (0x1300B4, 4, 0);
  mGtt.Define (0x4F074, 4, 0);
  HostMachine ().AddResettable (&mGtt);
}

IgdModel::~IgdModel () = default;

void
IgdModel::Remap ()
{
  // Zero stands for unmapped, whether decode is off or BAR0 is unset.
  uint64_t  Want = (mFunction->MemoryEnabled () ? mFunction->BarAddress (0) : 0);
  if (Want == mMapped) {
    return;
  }
  if (mMapped != 0) {
    HostMachine ().UnmapMmio (mMapped);
  }
  mMapped = Want;
  if (Want != 0) {
    RegisterFile  *Gtt = &mGtt;
    // Only the first 2 MB of the 16 MB BAR is mapped, enough for the highest defined register,
    // 0x1300B4.
    HostMachine ().MapMmio (Want, kGttWindow, "GTTMMADR",
      [Gtt] (uint64_t Offset, uint32_t Width) { return Gtt->Read ((uint32_t)Offset, Width); },
      [Gtt] (uint64_t Offset, uint32_t Width, uint64_t Value) { Gtt->Write ((uint32_t)Offset, Width, Value); });
  }
}

}  // namespace QzHost
