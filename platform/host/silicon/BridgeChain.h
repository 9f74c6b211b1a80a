/** @file  A chain of PCI-to-PCI bridges for bus-numbering tests: bridge 0 sits at a fixed
           location, and bridge k + 1 answers configuration cycles on bridge k's secondary bus
           only, so it appears, moves and disappears as software programs the bus numbers (a
           secondary bus of 0 routes nothing). Each bridge has the type-1 header's bus-number
           register 0x18 {primary, secondary, subordinate, latency}. **/
#pragma once
#include "HostMachine.h"

#include <vector>

namespace QzHost {

class BridgeChainModel {
 public:
  BridgeChainModel (uint8_t RootBus, uint8_t RootDevice, uint32_t Depth);
  uint32_t BusNumbers (uint32_t Index) const { return mBusNumbers[Index]; }
  // Where bridge Index answers (-1: it does not).
  int      VisibleBus (uint32_t Index) const { return mBus[Index]; }

 private:
  void Place (uint32_t Index, int Bus);
  void Refresh (uint32_t From);
  uint8_t                 mRootDevice;
  std::vector<uint32_t>   mBusNumbers;
  std::vector<int>        mBus;
};

}  // namespace QzHost
