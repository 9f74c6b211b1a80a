/** @file  A legacy BIOS (EFI_LEGACY_BIOS_PROTOCOL) for boards with a compatibility module: GetBbsInfo
           hands out the BBS table in place (callers edit its priorities), CheckPciRom accepts the
           handles in RomHandles, and LegacyBoot records the option and the priorities it found,
           then answers BootStatus (a legacy boot returns only when it fails). The other members
           are NULL. **/
#pragma once
#include "HostDxe.h"
#include <Protocol/LegacyBios.h>

#include <set>
#include <vector>

namespace QzHost {

struct FakeLegacyBios {
  EFI_LEGACY_BIOS_PROTOCOL  Protocol;  // first: the interface is the record
  std::vector<BBS_TABLE>    Table;
  EFI_STATUS                GetBbsInfoStatus = EFI_SUCCESS;
  std::set<EFI_HANDLE>      RomHandles;
  std::vector<EFI_HANDLE>   RomChecks;
  struct Boot {
    DevicePathBytes      BbsNode;
    DevicePathBytes      OptionalData;
    std::vector<UINT16>  Priorities;
  };
  std::vector<Boot>         Boots;
  EFI_STATUS                BootStatus = EFI_DEVICE_ERROR;

  FakeLegacyBios ();
  std::vector<UINT16> Priorities () const;
};

// A BBS entry of a device at Bus/Device/Function.
BBS_TABLE BbsEntry (UINT16 DeviceType, UINT32 Bus, UINT32 Device, UINT32 Function, UINT16 Priority = BBS_UNPRIORITIZED_ENTRY);

}  // namespace QzHost
