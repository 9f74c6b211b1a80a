/** @file  The device and protocol doubles of BootDeviceDoubles.h. **/
#include "BootDeviceDoubles.h"
#include <FullBootRequired.h>
#include <DeviceDescription.h>
#include <HostStandardDoubles.h>

#include <algorithm>

namespace BootOptionsTest {

namespace {

// One bench for the whole test program. Protocol callbacks such as RecordingSupported get no
// context argument of their own and reach their state through it.
DeviceBench          mBench;
FakeBootDeviceClass  mBootDeviceClass;
// Installed with a null interface on each fake driver, so that a driver without any language list
// still gets a handle.
const EFI_GUID       kDriverMarkerGuid = { 0x5D0B7E11, 0x77A1, 0x4C2E, { 0x9F, 0x31, 0x0A, 0x44, 0x12, 0x6B, 0xE3, 0x08 } };

template <class T>
T *FromInterface (std::deque<std::unique_ptr<T>> &Records, const void *Interface)
{
  for (auto &Record : Records) {
    if ((const void *)Record.get () == Interface) {
      return Record.get ();
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI
PciGetLocation (EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function)
{
  // The cast holds only while PciIo is the first member of FakePciDevice.
  auto  *Pci = (FakePciDevice *)This;
  *Segment  = 0;
  *Bus      = Pci->Bus;
  *Device   = Pci->Device;
  *Function = Pci->Function;
  return EFI_SUCCESS;
}

// Handles both language formats. ISO 639 lists are three-letter codes run together, as in
// "engfra"; the others are separated by semicolons, as in "en-US;fr". Whole codes are compared, so
// "en" does not match "en-US".
bool
ListsLanguage (const std::string &List, const std::string &Language, bool Iso639)
{
  if (Iso639) {
    // Steps by whole codes: "engfra" is tried at 0 and 3, so "ngf" is not found across the
    // boundary. One or two letters left at the end are ignored.
    for (size_t At = 0; At + 3 <= List.size (); At += 3) {
      if (List.compare (At, 3, Language) == 0) {
        return true;
      }
    }
    return false;
  }
  size_t  Start = 0;
  while (Start <= List.size ()) {
    size_t  End = List.find (';', Start);
    // The last code has no semicolon after it and runs to the end of the list. For "en-US;fr"
    // Start goes 0, 6, 9, and 9 is past the length of 8, which ends the loop.
    End = (End == std::string::npos) ? List.size () : End;
    if (List.substr (Start, End - Start) == Language) {
      return true;
    }
    Start = End + 1;
  }
  return false;
}

// Shared by both component-name protocols, which differ here just in the language list they check.
// The name is looked up by controller and child together, so a child's name is never returned for
// its parent.
EFI_STATUS
ControllerName (FakeDriver *Driver, bool Iso639, EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language,
                CHAR16 **Name)
{
  // Recorded before any check, so that refused languages show up too; a null language is kept as
  // an empty string.
  Driver->LanguagesAsked.push_back ((Language == nullptr) ? "" : (const char *)Language);
  if ((Language == nullptr) || !ListsLanguage (Iso639 ? Driver->Languages1 : Driver->Languages2, (const char *)Language, Iso639)) {
    return EFI_UNSUPPORTED;
  }
  auto  It = Driver->Names.find ({ Controller, Child });
  if (It == Driver->Names.end ()) {
    return EFI_UNSUPPORTED;
  }
  *Name = (CHAR16 *)It->second.c_str ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
Name2GetDriverName (EFI_COMPONENT_NAME2_PROTOCOL *, const CHAR8 *, CHAR16 **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI
Name1GetDriverName (EFI_COMPONENT_NAME_PROTOCOL *, const CHAR8 *, CHAR16 **) { return EFI_UNSUPPORTED; }

// The cast needs Name2 to be the first member of FakeDriver. Name1 lies behind it and therefore
// goes through DriverOfName1.
EFI_STATUS EFIAPI
Name2GetControllerName (EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language,
                        CHAR16 **Name)
{
  return ControllerName ((FakeDriver *)This, false, Controller, Child, Language, Name);
}

FakeDriver *
DriverOfName1 (EFI_COMPONENT_NAME_PROTOCOL *This);

EFI_STATUS EFIAPI
Name1GetControllerName (EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language,
                        CHAR16 **Name)
{
  return ControllerName (DriverOfName1 (This), true, Controller, Child, Language, Name);
}

// Follows the usual size protocol. An empty record means the device has no such data. For 36 bytes
// of inquiry data, a Size of 20 copies nothing and comes back as 36 with EFI_BUFFER_TOO_SMALL,
// while a Size of 512 succeeds and is cut to 36.
EFI_STATUS
DiskInfoData (const Bytes &Data, VOID *Buffer, UINT32 *Size)
{
  if (Data.empty ()) {
    return EFI_NOT_FOUND;
  }
  if (*Size < Data.size ()) {
    *Size = (UINT32)Data.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (Buffer, Data.data (), Data.size ());
  *Size = (UINT32)Data.size ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
DiskInfoInquiry (EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size)
{
  return DiskInfoData (((FakeDiskInfo *)This)->Inquiry, Data, Size);
}

EFI_STATUS EFIAPI
DiskInfoIdentify (EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size)
{
  return DiskInfoData (((FakeDiskInfo *)This)->Identify, Data, Size);
}

EFI_STATUS EFIAPI
DiskInfoSense (EFI_DISK_INFO_PROTOCOL *, VOID *, UINT32 *, UINT8 *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI
DiskInfoWhichIde (EFI_DISK_INFO_PROTOCOL *, UINT32 *, UINT32 *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI
LoadFileUnsupported (EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, UINTN *, VOID *)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
BlockReadFails (EFI_BLOCK_IO_PROTOCOL *, UINT32, EFI_LBA, UINTN, VOID *)
{
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI
FilterDouble (EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN *Keep)
{
  // The callback receives no This pointer, so the stub is looked up by its GUID. InstallFilter
  // registers the stub object itself, which makes this cast valid.
  StubBootCandidateFilter  *Filter = (StubBootCandidateFilter *)QzHost::HostDxe ().Core ().FirstInterface (gBootCandidateFilterProtocolGuid);
  Bytes                    Asked   = QzHost::DevicePathCopy (Path);
  Filter->Asked.push_back (Asked);
  if (std::find (Filter->Rejected.begin (), Filter->Rejected.end (), Asked) != Filter->Rejected.end ()) {
    *Keep                = FALSE;
    Filter->RejectedOnce = true;
    return EFI_SUCCESS;
  }
  // Keep is deliberately not written here: the caller gets success and whatever value it had in
  // the variable, such as the FALSE left by the earlier rejection.
  if (Filter->SilentAfterReject && Filter->RejectedOnce) {
    return EFI_SUCCESS;
  }
  *Keep = TRUE;
  return EFI_SUCCESS;
}

// Notes each controller offered to it and always declines, so connecting controllers leaves a list
// in mOffered and starts nothing.
EFI_STATUS EFIAPI
RecordingSupported (EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  mBench.mOffered.push_back (Controller);
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI
RecordingStart (EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI
RecordingStop (EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) { return EFI_SUCCESS; }

}  // namespace

//
// Boot-device classes.
//
FakeBootDeviceClass &
HostBootDeviceClass ()
{
  return mBootDeviceClass;
}

void
FakeBootDeviceClass::Reset ()
{
  std::memset (&Protocol, 0, sizeof (Protocol));
  Nodes.clear ();
  Paths.clear ();
  ProtectedNames.clear ();
  ProtectedStorage.clear ();
  // The list links live inside the nodes that were just destroyed, so both heads must be made
  // empty again before anyone walks them.
  InitializeListHead (&Legacy);
  InitializeListHead (&Uefi);
  Protected                  = { nullptr, 0 };
  // Slot 40 is the standard double's, so that one table serves the library and the driver tests.
  Protocol.Initialize        = QzHost::BootDeviceClassDouble ().Initialize;
  // The protocol points at this object's own list heads, so the object must not be copied or moved
  // while in use.
  Protocol.LegacyClassList   = &Legacy;
  Protocol.UefiClassList     = &Uefi;
  Protocol.ProtectedDescriptions = &Protected;
}

// The list holds the address of the node's Link, so Nodes needs a container that does not move its
// elements as it grows. Tail insertion keeps each list in the order of the calls.
BOOT_CLASS_NODE &
FakeBootDeviceClass::AddNode (bool LegacyKind, UINT64 ClassKey, const Bytes &Path, UINT8 Class, bool Managed, bool Enabled)
{
  Paths.push_back (Path);
  Nodes.emplace_back ();
  BOOT_CLASS_NODE  &Node = Nodes.back ();
  std::memset (&Node, 0, sizeof (Node));
  Node.ClassKey = ClassKey;
  // Points into the copy kept in Paths, so the caller's bytes may go away after the call.
  Node.Path     = (EFI_DEVICE_PATH_PROTOCOL *)Paths.back ().data ();
  Node.Class    = Class;
  Node.Managed  = Managed;
  Node.Enabled  = Enabled;
  InsertTailList (LegacyKind ? &Legacy : &Uefi, &Node.Link);
  return Node;
}

void
FakeBootDeviceClass::Protect (const std::u16string &Description)
{
  ProtectedStorage.push_back (Description);
  ProtectedNames.push_back ((CHAR16 *)ProtectedStorage.back ().c_str ());
  // Adding a name can move the pointer array, so its address and count are published again after
  // every addition.
  Protected = { ProtectedNames.data (), ProtectedNames.size () };
}

//
// The bench.
//
DeviceBench &
Bench ()
{
  return mBench;
}

namespace {

FakeDriver *
DriverOfName1 (EFI_COMPONENT_NAME_PROTOCOL *This)
{
  // Name1 directly follows Name2 at the start of FakeDriver, so stepping back by the size of Name2
  // gives the driver. With 8-byte pointers that is 24 bytes.
  return (FakeDriver *)((uint8_t *)This - sizeof (EFI_COMPONENT_NAME2_PROTOCOL));
}

}  // namespace

static_assert (sizeof (EFI_COMPONENT_NAME2_PROTOCOL) == 3 * sizeof (VOID *), "Name1 follows Name2 at once");

// Frees the records but uninstalls nothing from the core. Handles, references and protocol
// pointers obtained earlier must not be used afterwards.
void
DeviceBench::Reset ()
{
  mPci.clear ();
  mDrivers.clear ();
  mDiskInfo.clear ();
  mLoadFiles.clear ();
  mBlockIo.clear ();
  mTexts.clear ();
  mPaths.clear ();
  mLegacyBios.reset ();
  mFilter.reset ();
  mOffered.clear ();
  mRootBridge = 0;
  HostBootDeviceClass ().Reset ();
}

EFI_HANDLE
DeviceBench::AddHandle (const Bytes &Path)
{
  // The core is given a pointer to the path bytes and not a copy, so the bench keeps its own until
  // Reset.
  mPaths.push_back (Path);
  EFI_HANDLE  Handle = nullptr;
  EXPECT_EQ (Core ().InstallProtocol (&Handle, gEfiDevicePathProtocolGuid, mPaths.back ().data ()), EFI_SUCCESS);
  return Handle;
}

// The record is held by a unique pointer, so the returned reference and the installed interfaces
// stay valid when more devices are added. GetLocation is the one PciIo function filled in; the
// others are null and must not be called.
FakePciDevice &
DeviceBench::AddPci (const Bytes &Path, UINTN Bus, UINTN Device, UINTN Function)
{
  mPci.push_back (std::make_unique<FakePciDevice> ());
  FakePciDevice  &Pci = *mPci.back ();
  std::memset (&Pci.PciIo, 0, sizeof (Pci.PciIo));
  Pci.PciIo.GetLocation = PciGetLocation;
  Pci.Bus       = Bus;
  Pci.Device    = Device;
  Pci.Function  = Function;
  Pci.PathBytes = Path;
  EXPECT_EQ (Core ().InstallProtocol (&Pci.Handle, gEfiDevicePathProtocolGuid, Pci.PathBytes.data ()), EFI_SUCCESS);
  // The install above created the handle; this one adds PciIo to the same handle, so that a path
  // lookup and a PCI lookup meet.
  EXPECT_EQ (Core ().InstallProtocol (&Pci.Handle, gEfiPciIoProtocolGuid, &Pci.PciIo), EFI_SUCCESS);
  return Pci;
}

EFI_HANDLE
DeviceBench::AddRootBridge (const Bytes &Path)
{
  EFI_HANDLE  Handle = AddHandle (Path);
  // The interface is just the address of a placeholder and has no functions to call.
  EXPECT_EQ (Core ().InstallProtocol (&Handle, gEfiPciRootBridgeIoProtocolGuid, &mRootBridge), EFI_SUCCESS);
  return Handle;
}

FakeDriver &
DeviceBench::AddDriver (const std::string &Languages2, const std::string &Languages1)
{
  mDrivers.push_back (std::make_unique<FakeDriver> ());
  FakeDriver  &Driver = *mDrivers.back ();
  Driver.Languages2 = Languages2;
  Driver.Languages1 = Languages1;
  // The protocols point at the driver's own copies of the language lists, so those must be
  // assigned first and left unchanged afterwards.
  Driver.Name2      = { Name2GetDriverName, Name2GetControllerName, (CHAR8 *)Driver.Languages2.c_str () };
  Driver.Name1      = { Name1GetDriverName, Name1GetControllerName, (CHAR8 *)Driver.Languages1.c_str () };
  EXPECT_EQ (Core ().InstallProtocol (&Driver.Handle, kDriverMarkerGuid, nullptr), EFI_SUCCESS);
  // An empty list leaves the protocol out altogether, which gives a driver with only one of the
  // two name protocols, or neither.
  if (!Languages2.empty ()) {
    EXPECT_EQ (Core ().InstallProtocol (&Driver.Handle, gEfiComponentName2ProtocolGuid, &Driver.Name2), EFI_SUCCESS);
  }
  if (!Languages1.empty ()) {
    EXPECT_EQ (Core ().InstallProtocol (&Driver.Handle, gEfiComponentNameProtocolGuid, &Driver.Name1), EFI_SUCCESS);
  }
  return Driver;
}

// Records the driver as the one managing the controller, in the way UEFI tracks it: an open of a
// bus protocol BY_DRIVER. The controller must already carry PciIo, as one from AddPci does.
void
DeviceBench::Manage (FakeDriver &Driver, EFI_HANDLE Controller)
{
  VOID  *Interface;
  EXPECT_EQ (gBS->OpenProtocol (Controller, &gEfiPciIoProtocolGuid, &Interface, Driver.Handle, Controller,
                                EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
}

// An open BY_CHILD_CONTROLLER is how UEFI links a child to its parent. Protocol has to be
// installed on Parent beforehand.
void
DeviceBench::OpenChild (EFI_HANDLE Agent, EFI_HANDLE Parent, const EFI_GUID &Protocol, EFI_HANDLE Child)
{
  VOID  *Interface;
  EXPECT_EQ (gBS->OpenProtocol (Parent, &Protocol, &Interface, Agent, Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
             EFI_SUCCESS);
}

// Identify comes before Inquiry in the parameters, but the protocol lists the inquiry function
// first. Data left empty is answered with EFI_NOT_FOUND.
FakeDiskInfo &
DeviceBench::AddDiskInfo (EFI_HANDLE Handle, const EFI_GUID &Interface, Bytes Identify, Bytes Inquiry)
{
  mDiskInfo.push_back (std::make_unique<FakeDiskInfo> ());
  FakeDiskInfo  &Info = *mDiskInfo.back ();
  Info.Protocol = { Interface, DiskInfoInquiry, DiskInfoIdentify, DiskInfoSense, DiskInfoWhichIde };
  Info.Identify = std::move (Identify);
  Info.Inquiry  = std::move (Inquiry);
  EXPECT_EQ (Core ().InstallProtocol (&Handle, gEfiDiskInfoProtocolGuid, &Info.Protocol), EFI_SUCCESS);
  return Info;
}

// The device can be found by its protocols and path, but every load from it is refused.
FakeLoadFile &
DeviceBench::AddLoadFile (const Bytes &Path)
{
  mLoadFiles.push_back (std::make_unique<FakeLoadFile> ());
  FakeLoadFile  &Device = *mLoadFiles.back ();
  Device.Protocol.LoadFile = LoadFileUnsupported;
  Device.PathBytes         = Path;
  EXPECT_EQ (Core ().InstallProtocol (&Device.Handle, gEfiDevicePathProtocolGuid, Device.PathBytes.data ()), EFI_SUCCESS);
  EXPECT_EQ (Core ().InstallProtocol (&Device.Handle, gEfiLoadFileProtocolGuid, &Device.Protocol), EFI_SUCCESS);
  return Device;
}

FakeBlockIo &
DeviceBench::AddBlockIo (EFI_HANDLE Handle, bool Removable, bool LogicalPartition)
{
  mBlockIo.push_back (std::make_unique<FakeBlockIo> ());
  FakeBlockIo  &Device = *mBlockIo.back ();
  std::memset (&Device, 0, sizeof (Device));
  Device.Media.MediaId          = 1;
  Device.Media.RemovableMedia   = Removable;
  Device.Media.MediaPresent     = TRUE;
  Device.Media.LogicalPartition = LogicalPartition;
  Device.Media.BlockSize        = 512;
  // 0x10000 blocks of 512 bytes make a medium of 32 MiB. It can be inspected but not read, because
  // ReadBlocks always fails.
  Device.Media.LastBlock        = 0xFFFF;
  Device.Protocol.Revision      = EFI_BLOCK_IO_PROTOCOL_REVISION;
  Device.Protocol.Media         = &Device.Media;
  Device.Protocol.ReadBlocks    = BlockReadFails;
  EXPECT_EQ (Core ().InstallProtocol (&Handle, gEfiBlockIoProtocolGuid, &Device.Protocol), EFI_SUCCESS);
  return Device;
}

void
DeviceBench::AddProvidedDescription (EFI_HANDLE Handle, const std::u16string &Text)
{
  // The installed interface is the text itself. A short string is stored inside its object, so
  // mTexts must not move its elements as it grows.
  mTexts.push_back (Text);
  EXPECT_EQ (Core ().InstallProtocol (&Handle, gDeviceDescriptionProtocolGuid, (VOID *)mTexts.back ().c_str ()), EFI_SUCCESS);
}

FakeLegacyBios &
DeviceBench::InstallLegacyBios ()
{
  // A second call destroys the first double, and references to it end there.
  mLegacyBios = std::make_unique<FakeLegacyBios> ();
  EFI_HANDLE  Handle = nullptr;
  EXPECT_EQ (Core ().InstallProtocol (&Handle, gEfiLegacyBiosProtocolGuid, &mLegacyBios->Protocol), EFI_SUCCESS);
  return *mLegacyBios;
}

StubBootCandidateFilter &
DeviceBench::InstallFilter ()
{
  mFilter = std::make_unique<StubBootCandidateFilter> ();
  mFilter->Protocol.FilterBootCandidate = FilterDouble;
  EFI_HANDLE  Handle = nullptr;
  // Installs the whole stub and not just its protocol, as FilterDouble casts the interface back;
  // Protocol must therefore be the stub's first member.
  EXPECT_EQ (Core ().InstallProtocol (&Handle, gBootCandidateFilterProtocolGuid, mFilter.get ()), EFI_SUCCESS);
  return *mFilter;
}

void
DeviceBench::InstallBootDeviceClass ()
{
  EFI_HANDLE  Handle = nullptr;
  // Reset has to run before this, since it is what fills the shared protocol with its lists.
  EXPECT_EQ (Core ().InstallProtocol (&Handle, gBootDeviceClassProtocolGuid, &HostBootDeviceClass ().Protocol), EFI_SUCCESS);
}

void
DeviceBench::InstallFullBootMarker ()
{
  EFI_HANDLE  Handle = nullptr;
  // The interface is null: the presence of the GUID is the whole signal.
  EXPECT_EQ (Core ().InstallProtocol (&Handle, gFullBootRequiredProtocolGuid, nullptr), EFI_SUCCESS);
}

void
DeviceBench::InstallRecordingDriver ()
{
  mBinding = { RecordingSupported, RecordingStart, RecordingStop, 0x20, Core ().CoreImageHandle (), nullptr };
  EFI_HANDLE  Handle = nullptr;
  EXPECT_EQ (Core ().InstallProtocol (&Handle, gEfiDriverBindingProtocolGuid, &mBinding), EFI_SUCCESS);
  // The handle exists only after the install, so the binding is completed here. The core holds a
  // pointer to mBinding and sees the change.
  mBinding.DriverBindingHandle = Handle;
}

//
// Data builders.
//
Bytes
AtaIdentify (const std::string &Model)
{
  // An ATA model name fills bytes 54 to 93, with the two characters of every 16-bit word swapped:
  // "AB" is stored as 'B' at 54 and 'A' at 55.
  Bytes        Data (512, 0);
  std::string  Padded = Model;
  // Pads with spaces or cuts, so the loop always has 40 characters to read.
  Padded.resize (40, ' ');
  for (size_t Index = 0; Index < 40; Index += 2) {
    Data[54 + Index]     = (uint8_t)Padded[Index + 1];
    Data[54 + Index + 1] = (uint8_t)Padded[Index];
  }
  return Data;
}

Bytes
ScsiInquiry (uint8_t PeripheralType, const std::string &Vendor, const std::string &Product)
{
  // The 36 bytes of standard inquiry data: type in byte 0, vendor in 8 to 15, product in 16 to 31.
  // Both names are padded or cut to their field, and the revision stays zero.
  Bytes        Data (36, 0);
  std::string  V = Vendor, P = Product;
  V.resize (8, ' ');
  P.resize (16, ' ');
  Data[0] = PeripheralType;
  std::memcpy (&Data[8], V.data (), 8);
  std::memcpy (&Data[16], P.data (), 16);
  return Data;
}

void
WriteIsoImage (QzHost::FakeDisk &Disk, bool ElTorito, bool Bootable, UINT32 CatalogBlock)
{
  // ISO 9660 places its descriptors from block 16 on, in 2048-byte blocks. The offsets are in
  // bytes, so the image is the same on a disk with another block size.
  Bytes  Primary (2048, 0);
  Primary[0] = 1;
  std::memcpy (&Primary[1], "CD001", 5);
  Primary[6] = 1;
  Disk.Write (16 * 2048, Primary.data (), Primary.size ());

  Bytes  Record (2048, 0);
  Record[0] = ElTorito ? 0 : 0xFF;      // without El Torito: the set terminator
  std::memcpy (&Record[1], "CD001", 5);
  Record[6] = 1;
  if (ElTorito) {
    std::memcpy (&Record[7], "EL TORITO SPECIFICATION", 23);
    // Copied in the host's byte order, which gives the little-endian field the format asks for on
    // a little-endian host.
    std::memcpy (&Record[71], &CatalogBlock, 4);
  }
  Disk.Write (17 * 2048, Record.data (), Record.size ());

  Bytes  Catalog (2048, 0);
  Catalog[0]    = 1;                     // validation entry
  Catalog[0x1E] = 0x55;
  Catalog[0x1F] = 0xAA;
  // The first boot entry follows the 32-byte validation entry; 0x88 marks it bootable and 0 not
  // bootable. The catalog is written even without El Torito, so such a disc differs by its missing
  // boot record.
  Catalog[0x20] = Bootable ? 0x88 : 0x00;
  // Widened before the multiplication: block 0x200000 times 2048 is 4 GiB, which would wrap to 0
  // in 32 bits.
  Disk.Write ((UINT64)CatalogBlock * 2048, Catalog.data (), Catalog.size ());
}

void
AddLowMemory ()
{
  // 0xA0000 bytes are the 640 KiB of conventional memory below the video area.
  QzHost::HostMachine ().AddRam (0, 0xA0000);
}

void
PutRealModeString (UINT16 Segment, UINT16 Offset, const std::string &Text, bool Terminated)
{
  Bytes  Data (Text.begin (), Text.end ());
  if (Terminated) {
    Data.push_back (0);
  }
  // Real-mode addressing: 0x9000:0x0010 is 0x90000 + 0x10 = 0x90010. Without Terminated the byte
  // after the text keeps whatever the memory held.
  QzHost::HostMachine ().WritePhysical (((UINT64)Segment << 4) + Offset, Data.data (), Data.size ());
}

}  // namespace BootOptionsTest
