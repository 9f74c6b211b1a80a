/** @file  Bus numbering of the display scan. The devices are the platform's cards (outside
           input): a bridge chain of any depth gets numbers only up to the scan's last bus, so
           the counter neither wraps nor reaches past the configuration window. Owns no state. **/
#include "SystemAgentLib.h"
#include <DebugLog.h>

#define PCI_CLASS_BRIDGE_P2P  0x0604

UINT8
AssignBridgeBusNumbers (
  IN     UINT8  Bus,
  IN OUT UINT8  *NextBus
  )
{
  UINT8   Device;
  UINT8   Secondary;
  UINT8   Below;
  UINT8   Highest;
  UINTN   Address;
  UINT16  Vendor;

  Highest = Bus;
  for (Device = 0; Device < 32; Device++) {
    Address = PCI_LIB_ADDRESS (Bus, Device, 0, 0);
    if ((PciRead16 (Address) == 0xFFFF) || (PciRead16 (Address + 0x0A) != PCI_CLASS_BRIDGE_P2P)) {
      continue;
    }
    if ((*NextBus > SA_SCAN_LAST_BUS) || (*NextBus <= Bus)) {
      LOG_WARN ("display scan: no bus number left for the bridge at %u:%u.0\n", Bus, Device);
      continue;
    }
    Secondary = (*NextBus)++;
    PciWrite32 (Address + 0x18, (PciRead32 (Address + 0x18) & 0xFF000000U) | 0x00FF0000U | ((UINT32)Secondary << 8) | Bus);
    // A configuration write lets the device below capture its bus number.
    Vendor = PciRead16 (PCI_LIB_ADDRESS (Secondary, 0, 0, 0));
    if (Vendor != 0xFFFF) {
      PciWrite16 (PCI_LIB_ADDRESS (Secondary, 0, 0, 0), Vendor);
    }
    Below = AssignBridgeBusNumbers (Secondary, NextBus);
    PciWrite8 (Address + 0x1A, Below);
    if (Below > Highest) {
      Highest = Below;
    }
  }
  return Highest;
}
