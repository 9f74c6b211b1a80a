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

// A test that starts a second POST drops the library's boot-list cache first, while the pool it
// lives in still exists (a real image starts afresh at every POST).
inline void ForgetBootListCache ()
{
  if (!QzHost::HostDxe ().HasCore () || (gBS != Core ().BootServices ())) {
    return;
  }
  Store ().Erase (u"QZ_LegacyBootOrder", gQzVendorVariableGuid);
  Store ().Erase (u"QZ_UefiBootOrder", gQzVendorVariableGuid);
  Store ().Erase (u"QZ_BootOptions", gQzVendorVariableGuid);
  LoadBootListCache (TRUE);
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

}  // namespace BootOptionsTest
