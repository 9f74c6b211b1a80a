/** @file  Doubles of the devices and outside protocols that the refresh and the legacy code meet,
           beyond what the DXE simulation models: PCI I/O handles, drivers with component names and
           their opens, disk-info data, Load File devices, the platform's candidate filter, the
           boot-device classes and a legacy BIOS with a BBS table, plus El Torito images and
           real-mode strings in simulated low memory.

           A DeviceBench owns every record it installs; Reset () (after the POST started) drops
           the records of the last test. The boot-device class double is one static instance,
           because the library keeps the protocol pointer once it has found it. **/
#pragma once
#include "BootOptionsFixture.h"
#include <HostStorage.h>
#include <HostDriverBinding.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/LoadFile.h>
#include <HostLegacyBios.h>
#include <BootDeviceClass.h>
#include <BootCandidateFilter.h>

#include <deque>
#include <map>
#include <memory>
#include <set>

namespace BootOptionsTest {

// A handle with a device path and a PCI I/O whose GetLocation reports its bus/device/function.
struct FakePciDevice {
  EFI_PCI_IO_PROTOCOL  PciIo;          // first: the interface is the record
  UINTN                Bus = 0, Device = 0, Function = 0;
  Bytes                PathBytes;
  EFI_HANDLE           Handle = nullptr;
};

// A driver image with component-name protocols; it answers GetControllerName from Names, only
// for the languages it lists, and records the languages it was asked in.
struct FakeDriver {
  EFI_COMPONENT_NAME2_PROTOCOL  Name2;
  EFI_COMPONENT_NAME_PROTOCOL   Name1;
  std::string                   Languages2, Languages1;
  std::map<std::pair<EFI_HANDLE, EFI_HANDLE>, std::u16string>  Names;   // (controller, child) -> name
  std::vector<std::string>      LanguagesAsked;
  EFI_HANDLE                    Handle = nullptr;
};

// Disk information of one device: IDENTIFY and INQUIRY data as given.
struct FakeDiskInfo {
  EFI_DISK_INFO_PROTOCOL  Protocol;    // first
  Bytes                   Identify, Inquiry;
};

// A Block I/O device that holds no data (reads fail), for naming and enumeration.
struct FakeBlockIo {
  EFI_BLOCK_IO_PROTOCOL  Protocol;
  EFI_BLOCK_IO_MEDIA     Media;
};

struct FakeLoadFile {
  EFI_LOAD_FILE_PROTOCOL  Protocol;
  Bytes                   PathBytes;
  EFI_HANDLE              Handle = nullptr;
};

using QzHost::FakeLegacyBios;   // the board's legacy BIOS (HostLegacyBios.h)
using QzHost::BbsEntry;

// The platform's filter: rejects the paths in Rejected; with SilentAfterReject it succeeds
// without writing Keep for every device after the first rejection.
struct StubBootCandidateFilter {
  BOOT_CANDIDATE_FILTER_PROTOCOL  Protocol;
  std::vector<Bytes>              Rejected;
  bool                            SilentAfterReject = false;
  bool                            RejectedOnce = false;
  std::vector<Bytes>              Asked;
};

// BOOT_DEVICE_CLASS_PROTOCOL with its two class lists and protected descriptions.
struct FakeBootDeviceClass {
  BOOT_DEVICE_CLASS_PROTOCOL  Protocol;
  LIST_ENTRY                  Legacy, Uefi;
  std::deque<BOOT_CLASS_NODE> Nodes;
  std::deque<Bytes>           Paths;
  std::vector<CHAR16 *>       ProtectedNames;
  std::deque<std::u16string>  ProtectedStorage;
  PROTECTED_DESCRIPTION_LIST  Protected;
  void Reset ();
  BOOT_CLASS_NODE &AddNode (bool LegacyKind, UINT64 ClassKey, const Bytes &Path, UINT8 Class, bool Managed = true,
                            bool Enabled = true);
  void Protect (const std::u16string &Description);
};
FakeBootDeviceClass &HostBootDeviceClass ();

class DeviceBench {
 public:
  void Reset ();
  EFI_HANDLE     AddHandle (const Bytes &Path);
  FakePciDevice &AddPci (const Bytes &Path, UINTN Bus, UINTN Device, UINTN Function);
  EFI_HANDLE     AddRootBridge (const Bytes &Path);
  FakeDriver    &AddDriver (const std::string &Languages2, const std::string &Languages1 = "");
  // The driver takes the controller's PCI I/O BY_DRIVER, or a parent's protocol for a child.
  void           Manage (FakeDriver &Driver, EFI_HANDLE Controller);
  void           OpenChild (EFI_HANDLE Agent, EFI_HANDLE Parent, const EFI_GUID &Protocol, EFI_HANDLE Child);
  FakeDiskInfo  &AddDiskInfo (EFI_HANDLE Handle, const EFI_GUID &Interface, Bytes Identify = {}, Bytes Inquiry = {});
  FakeLoadFile  &AddLoadFile (const Bytes &Path);
  FakeBlockIo   &AddBlockIo (EFI_HANDLE Handle, bool Removable, bool LogicalPartition = false);
  // DEVICE_DESCRIPTION_PROTOCOL on the handle: its interface is the text itself.
  void           AddProvidedDescription (EFI_HANDLE Handle, const std::u16string &Text);
  FakeLegacyBios &InstallLegacyBios ();
  StubBootCandidateFilter &InstallFilter ();
  void           InstallBootDeviceClass ();
  void           InstallFullBootMarker ();
  // A recording driver binding: the controllers ConnectController offered it.
  const std::vector<EFI_HANDLE> &Offered () const { return mOffered; }
  void           InstallRecordingDriver ();

  std::vector<EFI_HANDLE>  mOffered;
 private:
  std::deque<std::unique_ptr<FakePciDevice>>   mPci;
  std::deque<std::unique_ptr<FakeDriver>>      mDrivers;
  std::deque<std::unique_ptr<FakeDiskInfo>>    mDiskInfo;
  std::deque<std::unique_ptr<FakeLoadFile>>    mLoadFiles;
  std::deque<std::unique_ptr<FakeBlockIo>>     mBlockIo;
  std::deque<std::u16string>                   mTexts;
  std::deque<Bytes>                            mPaths;
  std::unique_ptr<FakeLegacyBios>              mLegacyBios;
  std::unique_ptr<StubBootCandidateFilter>     mFilter;
  EFI_DRIVER_BINDING_PROTOCOL                  mBinding;
  int                                          mRootBridge = 0;
};
DeviceBench &Bench ();

// ATA IDENTIFY data whose model name (words 27..46) reads Model; SCSI INQUIRY data with a
// peripheral type, vendor and product.
Bytes AtaIdentify (const std::string &Model);
Bytes ScsiInquiry (uint8_t PeripheralType, const std::string &Vendor, const std::string &Product);

// An ISO 9660 image written into a disk: the primary volume descriptor at ISO block 16 and, with
// ElTorito, the boot-record descriptor at block 17 pointing to a boot catalog at block
// CatalogBlock whose default entry is Bootable (0x88) or not.
void WriteIsoImage (QzHost::FakeDisk &Disk, bool ElTorito, bool Bootable = true, UINT32 CatalogBlock = 19);

// Low memory (0..0xA0000) as RAM, and an ASCII string at a real-mode address.
void AddLowMemory ();
void PutRealModeString (UINT16 Segment, UINT16 Offset, const std::string &Text, bool Terminated = true);

}  // namespace BootOptionsTest
