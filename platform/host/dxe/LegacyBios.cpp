/** @file  The legacy BIOS of HostLegacyBios.h. **/
#include "HostLegacyBios.h"

#include <cstring>

namespace QzHost {

namespace {

// Stands in for a legacy BIOS by pointing the protocol's functions at state held in a
// FakeLegacyBios. Each function casts This back to that object, so Protocol must stay its first
// member. Callers get the live Table by address, so the priorities they write there are what
// Priorities () reads when a boot is recorded.
EFI_STATUS EFIAPI
LegacyGetBbsInfo (EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo, UINT16 *BbsCount, BBS_TABLE **BbsTable)
{
  auto  *Bios = (FakeLegacyBios *)This;
  if (EFI_ERROR (Bios->GetBbsInfoStatus)) {
    return Bios->GetBbsInfoStatus;
  }
  *HddCount = 0;
  *HddInfo  = nullptr;
  *BbsCount = (UINT16)Bios->Table.size ();
  *BbsTable = Bios->Table.data ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
LegacyCheckPciRom (EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **, UINTN *, UINTN *Flags)
{
  auto  *Bios = (FakeLegacyBios *)This;
  // Logged before the lookup, so checks of handles without a ROM are recorded too.
  Bios->RomChecks.push_back (PciHandle);
  if (Bios->RomHandles.count (PciHandle) == 0) {
    *Flags = NO_ROM;
    return EFI_UNSUPPORTED;
  }
  *Flags = ROM_FOUND | VALID_LEGACY_ROM;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
LegacyBootDouble (EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *BootOption, UINT32 Size, VOID *Data)
{
  auto                  *Bios = (FakeLegacyBios *)This;
  FakeLegacyBios::Boot  Boot;
  const uint8_t         *Node = (const uint8_t *)BootOption;
  // Bytes 2 and 3 of a device path node hold its length, low byte first: 0x1E, 0x00 copies 30
  // bytes, header included.
  Boot.BbsNode      = DevicePathBytes (Node, Node + (Node[2] | (Node[3] << 8)));
  Boot.OptionalData = DevicePathBytes ((const uint8_t *)Data, (const uint8_t *)Data + Size);
  Boot.Priorities   = Bios->Priorities ();
  Bios->Boots.push_back (Boot);
  return Bios->BootStatus;
}

}  // namespace

FakeLegacyBios::FakeLegacyBios ()
{
  std::memset (&Protocol, 0, sizeof (Protocol));
  Protocol.GetBbsInfo  = LegacyGetBbsInfo;
  Protocol.CheckPciRom = LegacyCheckPciRom;
  Protocol.LegacyBoot  = LegacyBootDouble;
}

std::vector<UINT16>
FakeLegacyBios::Priorities () const
{
  std::vector<UINT16>  Out;
  for (const BBS_TABLE &Entry : Table) {
    UINT16  Priority;
    // Copied bytewise because BBS_TABLE is packed and the field need not be aligned.
    std::memcpy (&Priority, (const uint8_t *)&Entry + OFFSET_OF (BBS_TABLE, BootPriority), sizeof (Priority));
    Out.push_back (Priority);
  }
  return Out;
}

BBS_TABLE
BbsEntry (UINT16 DeviceType, UINT32 Bus, UINT32 Device, UINT32 Function, UINT16 Priority)
{
  BBS_TABLE  Entry;
  std::memset (&Entry, 0, sizeof (Entry));
  Entry.BootPriority = Priority;
  Entry.Bus          = Bus;
  Entry.Device       = Device;
  Entry.Function     = Function;
  Entry.DeviceType   = DeviceType;
  return Entry;
}

}  // namespace QzHost
