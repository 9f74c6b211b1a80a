/** @file  Bus numbering of the display scan on a chain of bridges that route by bus: a short
           chain gets consecutive numbers and subordinates; a chain longer than the buses left
           stops at the scan's last bus, with the bridge that met no number left unconfigured
           and nothing below it reachable. **/
#include "PchTestBoard.h"

#include <BridgeChain.h>
#include <gtest/gtest.h>

#include "SystemAgentLib.h"

namespace {

using PchTest::PchTestBoard;

constexpr uint8_t  kRootBus = 0x10;

TEST (BusNumberTest, ShortChainGetsConsecutiveBuses)
{
  PchTestBoard              Board;
  QzHost::BridgeChainModel  Chain (kRootBus, 0, 3);
  UINT8                     Next = kRootBus + 1;
  EXPECT_EQ (AssignBridgeBusNumbers (kRootBus, &Next), 0x13);
  EXPECT_EQ (Next, 0x14);
  for (uint32_t Index = 0; Index < 3; Index++) {
    EXPECT_EQ (Chain.BusNumbers (Index) & 0xFFFFFF, 0x130000u | ((kRootBus + 1 + Index) << 8) | (kRootBus + Index))
      << "bridge " << Index;
    EXPECT_EQ (Chain.VisibleBus (Index), (int)(kRootBus + Index));
  }
}

TEST (BusNumberTest, ChainLongerThanTheWindowStopsAtTheLastBus)
{
  PchTestBoard              Board;
  const uint32_t            Depth = 250;
  QzHost::BridgeChainModel  Chain (kRootBus, 0, Depth);
  UINT8                     Next = kRootBus + 1;
  EXPECT_EQ (AssignBridgeBusNumbers (kRootBus, &Next), SA_SCAN_LAST_BUS);
  // Bridges at buses 0x10..0xCE get secondaries 0x11..0xCF; the one at 0xCF finds none left.
  const uint32_t  Configured = SA_SCAN_LAST_BUS - kRootBus;
  for (uint32_t Index = 0; Index < Configured; Index++) {
    ASSERT_EQ ((Chain.BusNumbers (Index) >> 8) & 0xFF, kRootBus + 1 + Index) << "bridge " << Index;
    ASSERT_EQ ((Chain.BusNumbers (Index) >> 16) & 0xFF, (uint32_t)SA_SCAN_LAST_BUS) << "bridge " << Index;
  }
  EXPECT_EQ (Chain.VisibleBus (Configured), SA_SCAN_LAST_BUS);
  EXPECT_EQ (Chain.BusNumbers (Configured), 0u) << "the bridge with no number left is not configured";
  EXPECT_EQ (Chain.VisibleBus (Configured + 1), -1);
  for (uint32_t Index = Configured + 1; Index < Depth; Index++) {
    ASSERT_EQ (Chain.VisibleBus (Index), -1);
  }
}

}  // namespace
