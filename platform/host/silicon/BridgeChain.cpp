/** @file  A chain of PCI-to-PCI bridges (see BridgeChain.h). **/
#include "BridgeChain.h"

namespace QzHost {

// Simulates bridges in series, each visible only while the one above is visible and has a nonzero
// secondary bus number. Writing a bridge's bus numbers stores them and re-places those below; mBus
// holds each current bus, or -1 while hidden.
BridgeChainModel::BridgeChainModel (uint8_t RootBus, uint8_t RootDevice, uint32_t Depth)
  : mRootDevice (RootDevice), mBusNumbers (Depth, 0), mBus (Depth, -1)
{
  if (Depth != 0) {
    Place (0, RootBus);
  }
}

void
BridgeChainModel::Place (uint32_t Index, int Bus)
{
  if (mBus[Index] == Bus) {
    return;
  }
  uint8_t  Device = (Index == 0) ? mRootDevice : 0;
  if (mBus[Index] >= 0) {
    HostMachine ().RemovePciFunction ((uint8_t)mBus[Index], Device, 0);
  }
  mBus[Index] = Bus;
  if (Bus < 0) {
    return;
  }
  PciFunction  &Fn = HostMachine ().AddPciFunction ((uint8_t)Bus, Device, 0, 0x8086, 0x1A00, 0x060400, 0, 0x01,
                                                     "bridge " + std::to_string (Index));
  // Starts from the stored numbers, so a bridge that moves keeps them.
  Fn.Config.Define (0x18, 4, mBusNumbers[Index], 0xFF000000u, 0, Well::Core, RegisterFile::kWidth1 |
                    RegisterFile::kWidth2 | RegisterFile::kWidth4).Label (0x18, "bus numbers");
  Fn.Config.OnWrite (0x18, 4, [this, Index] (RegisterFile &File, uint32_t At, uint64_t, uint64_t) {
    mBusNumbers[Index] = (uint32_t)File.Get (At, 4);
    Refresh (Index + 1);            // only bridges below this one move
  });
}

void
BridgeChainModel::Refresh (uint32_t From)
{
  // Runs top down, as each placement depends on the one above. Writing 0x00020100 to bridge 0
  // gives secondary 1, so bridge 1 appears on bus 1.
  for (uint32_t Index = From; Index < mBusNumbers.size (); Index++) {
    int  Above     = mBus[Index - 1];
    int  Secondary = (int)((mBusNumbers[Index - 1] >> 8) & 0xFF);
    Place (Index, (Above >= 0 && Secondary != 0) ? Secondary : -1);
  }
}

}  // namespace QzHost
