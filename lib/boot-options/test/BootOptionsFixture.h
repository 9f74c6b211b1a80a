/** @file  Shared fixture of the boot-option library tests: a fresh simulated POST with the library
           constructors run, variable and device-path builders, and the record builders. The
           library is linked straight into the test binary (white-box). **/
#pragma once
#include <gtest/gtest.h>
#include <HostDxe.h>
#include <HostMachine.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <Guid/GlobalVariable.h>
#include <DriverUtilities.h>
#include <LoadOption.h>
#include <BootOrderRecord.h>
#include <BootOptionSettings.h>
#include <BootOptionPredicates.h>

namespace BootOptionsTest {

using Bytes = std::vector<uint8_t>;

inline constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

inline QzHost::DxeCore &Core () { return QzHost::HostDxe ().Core (); }
inline QzHost::FakeVariableStore &Store () { return QzHost::HostDxe ().Variables (); }

inline EFI_STATUS EFIAPI NoModuleEntry (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

// What the library logged on COM1 since the POST began.
inline std::string SerialLog () { return QzHost::HostMachine ().SerialOutput (); }

// The POST's image entry with the library constructors, as the driver image itself starts.
// BeforeCore configures the platform before the POST's core exists.
inline void EnterPost (const std::function<void ()> &BeforeCore)
{
  if (BeforeCore) {
    BeforeCore ();
  }
  QzHost::HostMachine ().ClearSerialOutput ();
  RunDxeImageEntry (Core ().CoreImageHandle (), Core ().SystemTable (), RunLibraryConstructors, NoModuleEntry);
}

// A new POST on a fresh platform.
inline void StartPost (const std::function<void ()> &BeforeCore = {})
{
  HostPlatformReset ();
  EnterPost (BeforeCore);
}

// The next POST on the same NV store, CMOS and machine, after a cold reset. The caller first
// releases what the library keeps in this POST's pool.
inline void ResetIntoNextPost (const std::function<void ()> &BeforeCore = {})
{
  QzHost::HostDxe ().ResetInto (EfiResetCold);
  EnterPost (BeforeCore);
}

// The library's boot-list cache outlives a test in this one process (a real image starts fresh
// at every POST): at the end of each test, while its core still owns the pool, the cache is
// dropped by a reload that finds nothing.
class DropBootListCache : public ::testing::EmptyTestEventListener {
  void OnTestEnd (const ::testing::TestInfo &) override
  {
    if (!QzHost::HostDxe ().HasCore () || (gBS != Core ().BootServices ())) {
      return;
    }
    Store ().Erase (u"QZ_LegacyBootOrder", gQzVendorVariableGuid);
    Store ().Erase (u"QZ_UefiBootOrder", gQzVendorVariableGuid);
    Store ().Erase (u"QZ_BootOptions", gQzVendorVariableGuid);
    LoadBootListCache (TRUE);
  }
};

inline const bool  kDropBootListCacheRegistered = [] {
  ::testing::UnitTest::GetInstance ()->listeners ().Append (new DropBootListCache);
  return true;
} ();

//
// Variables.
//
inline void PutVar (const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data, UINT32 Attributes = kNvBsRt)
{
  Store ().Put (Name, Guid, Attributes, Data);
}

inline bool HasVar (const std::u16string &Name, const EFI_GUID &Guid) { return Store ().Find (Name, Guid) != nullptr; }

inline Bytes GetVar (const std::u16string &Name, const EFI_GUID &Guid)
{
  const auto  *Var = Store ().Find (Name, Guid);
  return (Var == nullptr) ? Bytes () : Var->Data;
}

inline Bytes U16 (std::initializer_list<UINT16> Values)
{
  Bytes  Out;
  for (UINT16 Value : Values) {
    Out.push_back ((uint8_t)Value);
    Out.push_back ((uint8_t)(Value >> 8));
  }
  return Out;
}

inline std::vector<UINT16> ReadU16 (const Bytes &Data)
{
  std::vector<UINT16>  Out;
  for (size_t Index = 0; Index + 1 < Data.size (); Index += 2) {
    Out.push_back ((UINT16)(Data[Index] | (Data[Index + 1] << 8)));
  }
  return Out;
}

inline void PutOrder (const std::u16string &Name, std::initializer_list<UINT16> Numbers)
{
  PutVar (Name, gEfiGlobalVariableGuid, U16 (Numbers));
}

inline std::vector<UINT16> GetOrder (const std::u16string &Name) { return ReadU16 (GetVar (Name, gEfiGlobalVariableGuid)); }

inline Bytes Concat (std::initializer_list<Bytes> Parts)
{
  Bytes  Out;
  for (const Bytes &Part : Parts) {
    Out.insert (Out.end (), Part.begin (), Part.end ());
  }
  return Out;
}

//
// Device paths: nodes without the end node; Path () closes them.
//
inline Bytes Node (uint8_t Type, uint8_t SubType, const Bytes &Body = {})
{
  return QzHost::DevicePathNode (Type, SubType, Body.data (), Body.size ());
}
inline Bytes PciRootNode () { return Node (ACPI_DEVICE_PATH, ACPI_DP, { 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0 }); }
inline Bytes PciNode (uint8_t Device, uint8_t Function) { return Node (HARDWARE_DEVICE_PATH, HW_PCI_DP, { Function, Device }); }
inline Bytes SataNode (UINT16 Port, UINT16 Multiplier = 0xFFFF, UINT16 Lun = 0)
{
  return Node (MESSAGING_DEVICE_PATH, MSG_SATA_DP, U16 ({ Port, Multiplier, Lun }));
}
inline Bytes UsbNode (uint8_t Port = 1, uint8_t Interface = 0) { return Node (MESSAGING_DEVICE_PATH, MSG_USB_DP, { Port, Interface }); }
inline Bytes UsbClassNode () { return Node (MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, { 0xFF, 0xFF, 0xFF, 0xFF, 8, 0xFF, 0xFF }); }
inline Bytes Ipv4Node () { return Node (MESSAGING_DEVICE_PATH, MSG_IPv4_DP, Bytes (23, 0)); }
inline Bytes Ipv6Node () { return Node (MESSAGING_DEVICE_PATH, MSG_IPv6_DP, Bytes (56, 0)); }
inline Bytes MacNode () { return Node (MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Bytes (33, 0)); }
inline Bytes UriNode () { return Node (MESSAGING_DEVICE_PATH, MSG_URI_DP, {}); }
inline Bytes WifiNode () { return Node (MESSAGING_DEVICE_PATH, MSG_WIFI_DP, Bytes (32, 0)); }
inline Bytes NvmeNode (UINT32 Namespace = 1) { return Node (MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, Concat ({ U16 ({ (UINT16)Namespace, (UINT16)(Namespace >> 16) }), Bytes (8, 0) })); }
inline Bytes FileNode (const std::u16string &Name) { return QzHost::FilePathNode (Name); }
// A GPT partition node: number, start, size, then the 16-byte partition GUID given by its first byte.
inline Bytes HdNode (UINT32 Partition, uint8_t GuidByte, uint8_t SignatureType = SIGNATURE_TYPE_GUID)
{
  Bytes  Body (38, 0);
  Body[0] = (uint8_t)Partition;
  Body[4] = 0x00; Body[5] = 0x08;                  // start 0x800
  Body[12] = 0x00; Body[13] = 0x00; Body[14] = 0x10; // size 0x100000
  for (int Index = 0; Index < 16; Index++) {
    Body[20 + Index] = (uint8_t)(GuidByte + Index);
  }
  Body[36] = (SignatureType == SIGNATURE_TYPE_GUID) ? MBR_TYPE_EFI_PARTITION_TABLE_HEADER : MBR_TYPE_PCAT;
  Body[37] = SignatureType;
  return Node (MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Body);
}
// A BBS node with device type and an empty description.
inline Bytes BbsNode (UINT16 DeviceType) { return Node (BBS_DEVICE_PATH, BBS_BBS_DP, Concat ({ U16 ({ DeviceType, 0 }), Bytes (1, 0) })); }

inline Bytes Path (std::initializer_list<Bytes> Nodes)
{
  Bytes  Out = Concat (Nodes);
  Bytes  End = QzHost::DevicePathEnd ();
  Out.insert (Out.end (), End.begin (), End.end ());
  return Out;
}

inline const EFI_DEVICE_PATH_PROTOCOL *Dp (const Bytes &Path) { return (const EFI_DEVICE_PATH_PROTOCOL *)Path.data (); }

//
// Load options.
//
inline Bytes Utf16z (const std::u16string &Text)
{
  Bytes  Out;
  for (char16_t Char : Text) {
    Out.push_back ((uint8_t)Char);
    Out.push_back ((uint8_t)(Char >> 8));
  }
  Out.push_back (0);
  Out.push_back (0);
  return Out;
}

inline Bytes U32 (UINT32 Value) { return { (uint8_t)Value, (uint8_t)(Value >> 8), (uint8_t)(Value >> 16), (uint8_t)(Value >> 24) }; }

// The EFI_LOAD_OPTION image: attributes, path length, description, path, optional data.
inline Bytes LoadOptionImage (UINT32 Attributes, const std::u16string &Description, const Bytes &FilePath,
                              const Bytes &OptionalData = {})
{
  return Concat ({ U32 (Attributes), U16 ({ (UINT16)FilePath.size () }), Utf16z (Description), FilePath, OptionalData });
}

inline Bytes Trailer (UINT32 ExtAttributes) { return Concat ({ U32 (ExtAttributes), U32 (LOAD_OPTION_TRAILER_SIGNATURE) }); }

inline std::u16string BootName (UINT16 Number)
{
  char  Text[16];
  std::snprintf (Text, sizeof (Text), "Boot%04X", Number);
  return QzHost::Widen (Text);
}

// A record in memory whose pool copies belong to the test (released with FreeLoadOption).
struct OptionHolder {
  LOAD_OPTION_RECORD  Record;
  OptionHolder () { std::memset (&Record, 0, sizeof (Record)); }
  ~OptionHolder () { FreeLoadOption (&Record); }
  LOAD_OPTION_RECORD *operator-> () { return &Record; }
};

inline EFI_STATUS MakeOption (LOAD_OPTION_RECORD *Option, UINTN Number, const std::u16string &Description,
                              const Bytes &FilePath, const Bytes &OptionalData = {}, UINT32 ExtAttributes = 0)
{
  LOAD_OPTION_TRAILER  TrailerWords = { ExtAttributes, LOAD_OPTION_TRAILER_SIGNATURE };
  return InitializeLoadOption (Option, Number, LOAD_OPTION_TYPE_BOOT, LOAD_OPTION_ACTIVE, Description.c_str (), Dp (FilePath),
                               OptionalData.empty () ? nullptr : OptionalData.data (), (UINT32)OptionalData.size (),
                               &TrailerWords);
}

//
// Boot-order records.
//
inline BOOT_ORDER_RECORD MakeRecord (std::initializer_list<UINT16> Numbers, std::initializer_list<UINT8> Order = {},
                                     std::initializer_list<UINT8> Enabled = {})
{
  BOOT_ORDER_RECORD  Record;
  size_t             Index;

  std::memset (&Record, 0, sizeof (Record));
  Record.Count       = (UINT16)Numbers.size ();
  Record.ListEnabled = 1;
  Index = 0;
  for (UINT16 Number : Numbers) {
    SetBootOrderRecordNumber (&Record, Index, Number);
    Record.Order[Index]        = (UINT8)(Index + 1);
    Record.EntryEnabled[Index] = 1;
    Index++;
  }
  Index = 0;
  for (UINT8 Value : Order) {
    Record.Order[Index++] = Value;
  }
  Index = 0;
  for (UINT8 Value : Enabled) {
    Record.EntryEnabled[Index++] = Value;
  }
  return Record;
}

inline Bytes RecordBytes (const BOOT_ORDER_RECORD &Record)
{
  const auto  *Raw = (const uint8_t *)&Record;
  return Bytes (Raw, Raw + sizeof (Record));
}

inline void PutRecord (const std::u16string &Name, const BOOT_ORDER_RECORD &Record)
{
  PutVar (Name, gQzVendorVariableGuid, RecordBytes (Record));
}

inline BOOT_ORDER_RECORD GetRecord (const std::u16string &Name)
{
  BOOT_ORDER_RECORD  Record;
  Bytes              Data = GetVar (Name, gQzVendorVariableGuid);

  std::memset (&Record, 0, sizeof (Record));
  std::memcpy (&Record, Data.data (), std::min (Data.size (), sizeof (Record)));
  return Record;
}

inline std::vector<UINT16> RecordNumbers (const BOOT_ORDER_RECORD &Record)
{
  std::vector<UINT16>  Out;
  for (size_t Index = 0; Index < Record.Count && Index < BOOT_ORDER_MAX_ENTRIES; Index++) {
    Out.push_back (BootOrderRecordNumber (&Record, Index));
  }
  return Out;
}

// gtest names from labels.
template <typename T>
std::string CaseName (const ::testing::TestParamInfo<T> &Info) { return Info.param.Label; }

}  // namespace BootOptionsTest
