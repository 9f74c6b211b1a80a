/** @file  Shared pieces of the description, refresh and legacy tests: options and backups in the
           variable store, read back as plain values, and the device paths of the test board. **/
#pragma once
#include "BootDeviceDoubles.h"
#include <UefiBootRefresh.h>
#include <LegacyBootOptions.h>
#include <DeviceDescription.h>
#include <BootManagerLib.h>

#include <optional>

namespace BootOptionsTest {

// A test that starts another POST drops the library's boot-list cache first, while the pool it
// lives in still exists (a real image starts afresh at every POST). The reload that drops it
// must find nothing; KeepRecords puts the records back into the store afterwards, for a next
// POST on the same NV store.
inline void ForgetBootListCache (bool KeepRecords = false)
{
  std::vector<QzHost::FakeVariableStore::Variable>  Kept;

  if (!QzHost::HostDxe ().HasCore () || (gBS != Core ().BootServices ())) {
    return;
  }
  for (const char16_t *Name : { u"QZ_LegacyBootOrder", u"QZ_UefiBootOrder", u"QZ_BootOptions" }) {
    const auto  *Var = Store ().Find (Name, gQzVendorVariableGuid);
    if (KeepRecords && (Var != nullptr)) {
      Kept.push_back (*Var);
    }
    Store ().Erase (Name, gQzVendorVariableGuid);
  }
  LoadBootListCache (TRUE);
  for (const auto &Var : Kept) {
    Store ().Put (Var.Name, Var.Guid, Var.Attributes, Var.Data);
  }
}

inline Bytes AutoData ()
{
  const uint8_t  *Raw = (const uint8_t *)&gAutoCreateBootOptionGuid;
  return Bytes (Raw, Raw + sizeof (EFI_GUID));
}

inline std::u16string BackupName (UINT16 Number)
{
  char  Text[16];
  std::snprintf (Text, sizeof (Text), "Boot%08X", Number);
  return QzHost::Widen (Text);
}

inline Bytes OptionImage (const std::u16string &Description, const Bytes &Path, const Bytes &Data, UINT32 Ext, UINT32 Attributes)
{
  return Concat ({ LoadOptionImage (Attributes, Description, Path, Data), Trailer (Ext) });
}

inline void PutOption (UINT16 Number, const std::u16string &Description, const Bytes &Path, const Bytes &Data = {},
                       UINT32 Ext = 0, UINT32 Attributes = LOAD_OPTION_ACTIVE)
{
  PutVar (BootName (Number), gEfiGlobalVariableGuid, OptionImage (Description, Path, Data, Ext, Attributes));
}

inline void PutBackup (UINT16 Number, const std::u16string &Description, const Bytes &Path, const Bytes &Data = {},
                       UINT32 Ext = 0, UINT32 Attributes = LOAD_OPTION_ACTIVE)
{
  PutVar (BackupName (Number), gQzVendorVariableGuid, OptionImage (Description, Path, Data, Ext, Attributes));
}

// An option as the store holds it.
struct STORED_OPTION {
  UINT32          Attributes = 0;
  std::u16string  Description;
  Bytes           FilePath;
  Bytes           OptionalData;
  UINT32          Ext = 0;
};

inline std::optional<STORED_OPTION> ReadStored (const std::u16string &Name, const EFI_GUID &Guid)
{
  OptionHolder   Option;
  STORED_OPTION  Out;
  if (EFI_ERROR (VariableToLoadOption (Name.c_str (), &Option.Record, &Guid))) {
    return std::nullopt;
  }
  Out.Attributes   = Option->Attributes;
  Out.Description  = Option->Description;
  Out.FilePath     = QzHost::DevicePathCopy (Option->FilePath);
  Out.OptionalData = Bytes (Option->OptionalData, Option->OptionalData + Option->OptionalDataSize);
  Out.Ext          = Option->ExtAttributes;
  return Out;
}

inline std::optional<STORED_OPTION> Stored (UINT16 Number) { return ReadStored (BootName (Number), gEfiGlobalVariableGuid); }
inline std::optional<STORED_OPTION> StoredBackup (UINT16 Number) { return ReadStored (BackupName (Number), gQzVendorVariableGuid); }

// The numbers of BootOrder whose option has this description.
inline std::vector<UINT16> NumbersNamed (const std::u16string &Description)
{
  std::vector<UINT16>  Out;
  for (UINT16 Number : GetOrder (u"BootOrder")) {
    auto  Option = Stored (Number);
    if (Option && (Option->Description == Description)) {
      Out.push_back (Number);
    }
  }
  return Out;
}

inline UINT32 ClassBits (UINT32 Class) { return Class << EXT_ATTR_CLASS_SHIFT; }
inline UINT32 KeyBits (UINT32 Key) { return Key << EXT_ATTR_CLASS_KEY_SHIFT; }

// A pool text returned by the library, as a string (NULL as nullopt); the text is freed.
inline std::optional<std::u16string> TakeText (CHAR16 *Text)
{
  if (Text == nullptr) {
    return std::nullopt;
  }
  std::u16string  Out (Text);
  FreePool (Text);
  return Out;
}

// Nodes of the board.
inline Bytes AtapiNode () { return Node (MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, { 0, 0, 0, 0 }); }
inline Bytes ScsiNode () { return Node (MESSAGING_DEVICE_PATH, MSG_SCSI_DP, { 0, 0, 0, 0 }); }
inline Bytes LunNode () { return Node (MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, { 0 }); }
inline Bytes UartNode () { return Node (MESSAGING_DEVICE_PATH, MSG_UART_DP, Bytes (15, 0)); }
inline Bytes VlanNode () { return Node (MESSAGING_DEVICE_PATH, MSG_VLAN_DP, { 5, 0 }); }
inline Bytes ControllerNode () { return Node (HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, { 0, 0, 0, 0 }); }
inline Bytes AcpiNode (UINT32 Hid) { return Node (ACPI_DEVICE_PATH, ACPI_DP, Concat ({ U32 (Hid), U32 (0) })); }
inline Bytes BbsNodeOf (UINT16 DeviceType, UINT16 StatusFlags, const std::string &Text)
{
  Bytes  Body = U16 ({ DeviceType, StatusFlags });
  Body.insert (Body.end (), Text.begin (), Text.end ());
  Body.push_back (0);
  return Node (BBS_DEVICE_PATH, BBS_BBS_DP, Body);
}


//
// The refresh board's SATA disk: GPT with one EFI system partition that holds the Windows and
// ubuntu loaders, named by its AHCI disk info ("Samsung SSD 860 EVO 500GB").
//
inline const EFI_GUID  kDiskGuid  = { 0x1D15C0DE, 0x0002, 0x4000, { 0x80, 1, 2, 3, 4, 5, 6, 7 } };
inline const EFI_GUID  kEspType   = { 0xC12A7328, 0xF81F, 0x11D2, { 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B } };
inline const EFI_GUID  kEspUnique = { 0x5A5A0002, 0x0002, 0x4003, { 0x84, 5, 6, 7, 8, 9, 10, 11 } };

inline const std::u16string  kDiskName   = u"Samsung SSD 860 EVO 500GB";
inline const std::u16string  kWindows    = u"Windows Boot Manager";
inline const std::u16string  kWindowsEfi = u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi";
inline const std::u16string  kUbuntuEfi  = u"\\EFI\\ubuntu\\shimx64.efi";
inline const Bytes           kWindowsData = { 'W', 'I', 'N', 'D', 'O', 'W', 'S', 0 };

inline Bytes SataPath (UINT16 Multiplier = 0xFFFF) { return Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0, Multiplier) }); }
inline const Bytes  kStickPath = Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (3) });

// The disk "disk" at DiskPath, added before the POST's core exists.
inline void AddEspDisk (const Bytes &DiskPath)
{
  QzHost::FakeDisk &Disk = QzHost::HostStorage ().AddDisk ("disk", DiskPath, 512, 0x40000);
  QzHost::FakeStorage::WriteGpt (Disk, { { kEspType, kEspUnique, 0x800, 0x27FFF, u"EFI" } }, kDiskGuid);
  Disk.Volumes[1] = std::make_shared<QzHost::FakeVolume> ();
  Disk.Volumes[1]->AddFile (kWindowsEfi, Bytes (64, 0x4D));
  Disk.Volumes[1]->AddFile (kUbuntuEfi, Bytes (64, 0x55));
}

// A USB stick at kStickPath named by its string descriptors, added before the core exists.
inline void AddStick (const std::u16string &Manufacturer, const std::u16string &Product)
{
  QzHost::FakeDisk &Stick = QzHost::HostStorage ().AddDisk ("stick", kStickPath, 512, 0x10000, true);
  Stick.Usb = std::make_unique<QzHost::UsbDescriptors> ();
  Stick.Usb->Manufacturer = Manufacturer;
  Stick.Usb->Product      = Product;
}

// The disk's AHCI disk info, once the POST's core exists.
inline void NameEspDisk () { Bench ().AddDiskInfo (QzHost::HostDiskHandle ("disk"), gEfiDiskInfoAhciInterfaceGuid, AtaIdentify ("Samsung SSD 860 EVO 500GB")); }

// The hard-drive node of the disk's EFI system partition (what the partition driver makes), and a
// short form: that node alone with a file after it. Built from the GPT, so it is known while the
// disk is away too.
inline Bytes EspHdNode ()
{
  const uint8_t  *Unique = (const uint8_t *)&kEspUnique;
  Bytes          Body = Concat ({ U32 (1), U32 (0x800), U32 (0), U32 (0x27FFF - 0x800 + 1), U32 (0), Bytes (Unique, Unique + 16),
                                  { MBR_TYPE_EFI_PARTITION_TABLE_HEADER, SIGNATURE_TYPE_GUID } });
  return Node (MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Body);
}
inline Bytes ShortForm (const std::u16string &File) { return Path ({ EspHdNode (), FileNode (File) }); }

}  // namespace BootOptionsTest
