/** @file  From an option's path to an image: the removable-media search (labels of the name
           filter, excluded volumes, the default boot file's machine and subsystem), the USB
           class and WWID short forms (matching, the devices under a parent, the host-controller
           connection), firmware-volume paths whose volume moved, hard-drive short forms, and the
           USB host-controller connection of a fast boot. **/
#include "BootExecutionFixture.h"
#include "TestDoubles.h"
#include <HostStorage.h>
#include <ExcludedVolume.h>

using namespace BootExecTest;

namespace {

const Bytes  kStickNodes = Concat ({ PciRootNode (), PciNode (0x14, 0), UsbNode (1) });
const Bytes  kStick      = Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (1) });
const Bytes  kSataDisk   = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
const std::u16string  kDefaultFile = u"\\EFI\\BOOT\\BOOTX64.EFI";

//
// A USB device whose descriptors a test sets.
//
struct FAKE_USB {
  // Must stay the first member: UsbOf casts the protocol pointer straight back to the FAKE_USB
  // that contains it.
  EFI_USB_IO_PROTOCOL        UsbIo;
  EFI_USB_DEVICE_DESCRIPTOR  Device;
  // The defaults describe a mass-storage interface. The class tests overwrite Class and the WWID
  // tests InterfaceNumber.
  UINT8                      InterfaceNumber = 0, Class = 8, SubClass = 6, Protocol = 0x50;
  // When empty, FakeGetString reports EFI_NOT_FOUND for every language.
  std::u16string             Serial;
  std::vector<UINT16>        Languages = { 0x0409 };
  UINT16                     SerialLanguage = 0x0409;   // the one language that has the serial
  // Backs the installed device path protocol, which points at these bytes. They must not be
  // changed or freed while the handle is in use.
  Bytes                      Path;
  EFI_HANDLE                 Handle = nullptr;
};
// Held by pointer, so a device keeps its address when the vector grows. Installed protocols and
// the references returned by MakeUsb rely on that.
std::vector<std::unique_ptr<FAKE_USB>>  mUsb;

FAKE_USB *UsbOf (EFI_USB_IO_PROTOCOL *This) { return (FAKE_USB *)This; }

EFI_STATUS EFIAPI
FakeGetDevice (EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor)
{
  *Descriptor = UsbOf (This)->Device;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FakeGetInterface (EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor)
{
  // The configuration matters only through the fields a test can set; the remaining values are
  // fixed and describe an interface with two endpoints.
  FAKE_USB  *Usb = UsbOf (This);
  *Descriptor = { 9, 4, Usb->InterfaceNumber, 0, 2, Usb->Class, Usb->SubClass, Usb->Protocol, 0 };
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FakeGetString (EFI_USB_IO_PROTOCOL *This, UINT16 Language, UINT8 Id, CHAR16 **String)
{
  // The string is a pool copy that includes its terminator, so a serial of 12 characters takes 26
  // bytes. Freeing it is up to the caller, as for the real protocol.
  FAKE_USB  *Usb = UsbOf (This);
  // 3 is the serial number's string index that MakeUsb writes into the device descriptor. If one
  // changes, the other must follow.
  if ((Id != 3) || Usb->Serial.empty () || (Language != Usb->SerialLanguage)) {
    return EFI_NOT_FOUND;
  }
  *String = (CHAR16 *)AllocateCopyPool ((Usb->Serial.size () + 1) * 2, Usb->Serial.c_str ());
  return EFI_SUCCESS;
}

// The table size is in bytes, not entries: two languages report 4. The table is lent from the
// vector, so the caller must not free it.
EFI_STATUS EFIAPI
FakeGetLanguages (EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *TableSize)
{
  *Table     = UsbOf (This)->Languages.data ();
  *TableSize = (UINT16)(UsbOf (This)->Languages.size () * 2);
  return EFI_SUCCESS;
}

// Creates a device that no handle carries yet. Tests that only call a matcher use it like this;
// those that search for devices pass it on to InstallUsb.
FAKE_USB &
MakeUsb (UINT16 Vendor, UINT16 Product, UINT8 DeviceClass = 0)
{
  mUsb.push_back (std::make_unique<FAKE_USB> ());
  FAKE_USB  &Usb = *mUsb.back ();
  // Members of the protocol that are not faked stay NULL, so a new call in the tested code crashes
  // here at once instead of going unnoticed.
  std::memset (&Usb.UsbIo, 0, sizeof (Usb.UsbIo));
  Usb.UsbIo.UsbGetDeviceDescriptor    = FakeGetDevice;
  Usb.UsbIo.UsbGetInterfaceDescriptor = FakeGetInterface;
  Usb.UsbIo.UsbGetStringDescriptor    = FakeGetString;
  Usb.UsbIo.UsbGetSupportedLanguages  = FakeGetLanguages;
  // The 3 near the end is the serial number's string index. The zeros before it mean that there is
  // no manufacturer or product string.
  Usb.Device = { 18, 1, 0x0200, DeviceClass, 0, 0, 64, Vendor, Product, 0x0100, 0, 0, 3, 1 };
  return Usb;
}

EFI_HANDLE
InstallUsb (FAKE_USB &Usb, const Bytes &DevicePath)
{
  // The path is copied into the device first, because the protocol is installed with a pointer to
  // the bytes and DevicePath may be a temporary.
  Usb.Path = DevicePath;
  // The handle is still NULL here, so this call creates it and the next one adds the USB protocol
  // to the same handle.
  EXPECT_EQ (Core ().InstallProtocol (&Usb.Handle, gEfiDevicePathProtocolGuid, Usb.Path.data ()), EFI_SUCCESS);
  EXPECT_EQ (Core ().InstallProtocol (&Usb.Handle, gEfiUsbIoProtocolGuid, &Usb.UsbIo), EFI_SUCCESS);
  return Usb.Handle;
}

class MediaTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    // mUsb is shared by the whole file, so devices of an earlier test are dropped here. The
    // parameterised tests that do not use this fixture clear it themselves.
    mUsb.clear ();
    StartPost ();
  }
};

//
// The removable-media search.
//
struct MEDIA_CASE {
  const char                   *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (MEDIA_CASE)
  bool                         Usb;          // the volume is on a USB stick (else on a SATA disk)
  std::u16string               VolumeLabel;
  std::vector<std::u16string>  Filtered;     // labels the name filter lists (none: no filter)
  bool                         Excluded;     // EXCLUDED_VOLUME_PROTOCOL on the volume
  Bytes                        BootFile;     // contents of \EFI\BOOT\BOOTX64.EFI (empty: none)
  // Expected from both searches: the direct one for the handle and the one behind a load option.
  bool                         Found;
};

class RemovableMediaTest : public ::testing::TestWithParam<MEDIA_CASE> {};

// The volume of partition 1 of the disk the case names.
EFI_HANDLE
CaseVolume ()
{
  // Returns the first file system handle. That is enough because a case sets up one disk with a
  // single volume.
  for (EFI_HANDLE Handle : Core ().HandlesWith (gEfiSimpleFileSystemProtocolGuid)) {
    return Handle;
  }
  return nullptr;
}

TEST_P (RemovableMediaTest, SearchesTheDefaultBootFile)
{
  const MEDIA_CASE  &Case = GetParam ();
  mUsb.clear ();
  StartPost ([&] {
    auto  &Disk = QzHost::HostStorage ().AddDisk ("media", Case.Usb ? kStick : kSataDisk, 512, 65536, Case.Usb);
    if (Case.Usb) {
      Disk.Usb = std::make_unique<QzHost::UsbDescriptors> ();
      Disk.Usb->VendorId = 0x0781;
      Disk.Usb->Class    = 8;
    }
    QzHost::FakeStorage::WriteMbr (Disk, { { 0x0C, 64, 60000 } });
    auto  Volume = std::make_shared<QzHost::FakeVolume> ();
    Volume->Label = Case.VolumeLabel;
    if (!Case.BootFile.empty ()) {
      Volume->AddFile (kDefaultFile, Case.BootFile);
    }
    // The key is the partition number, counted from 1, and matches the single entry written to the
    // MBR.
    Disk.Volumes[1] = Volume;
  });
  // An empty list installs no filter at all, which is a different situation from a filter that
  // lists nothing.
  if (!Case.Filtered.empty ()) {
    InstallNameFilter (Case.Filtered);
  }
  EFI_HANDLE  Volume = CaseVolume ();
  ASSERT_NE (Volume, nullptr);
  if (Case.Excluded) {
    // The protocol has no interface, so its mere presence on the handle marks the volume.
    ASSERT_EQ (Core ().InstallProtocol (&Volume, gExcludedVolumeProtocolGuid, nullptr), EFI_SUCCESS);
  }

  const Bytes  &Device = Case.Usb ? kStick : kSataDisk;
  EXPECT_EQ (FindBootableMediaHandle (Dp (Device)), Case.Found ? Volume : nullptr);
  if (!Case.Filtered.empty ()) {
    // Proves that the filter was asked. Otherwise LabelCaseMatters would also pass if the search
    // ignored the filter.
    EXPECT_GE (NameFilterQueries (), 1U);
  }

  // The same search behind a load option that only names the device.
  RegisterBootTarget (Case.BootFile, "default");
  // Full goes in as the bare device path and comes back as the path of the file that was loaded,
  // or as NULL on failure. It has to be pool memory because the call replaces it.
  EFI_DEVICE_PATH_PROTOCOL  *Full = PoolPath (Device);
  UINTN                     Size  = 0;
  VOID                      *Image = GetLoadOptionImage (&Full, &Size);
  if (!Case.Found) {
    EXPECT_EQ (Image, nullptr);
    EXPECT_EQ (Full, nullptr);
    EXPECT_EQ (Size, 0U);
    return;
  }
  ASSERT_NE (Image, nullptr);
  EXPECT_EQ (Bytes ((uint8_t *)Image, (uint8_t *)Image + Size), Case.BootFile);
  Bytes  VolumeNodes = PathBytes (DevicePathFromHandle (Volume));
  // Cuts off the 4-byte end node so that the file node can follow the volume's own nodes.
  VolumeNodes.resize (VolumeNodes.size () - 4);
  EXPECT_EQ (PathBytes (Full), Path ({ VolumeNodes, FileNode (kDefaultFile) }));
  FreePool (Image);
  FreePool (Full);
}

// The default boot file counts only if its machine is x64 or EBC and its subsystem is 10, an EFI
// application. These images have to be defined before the case table, which copies them during
// static initialisation.
const Bytes  kX64  = PeImage (0x8664, 10, "x64");
const Bytes  kEbc  = PeImage (0x0EBC, 10, "ebc");
const Bytes  kIa32 = PeImage (0x014C, 10, "ia32");
// The machine is right and only subsystem 11, a boot service driver, differs, so a refusal can
// come from nothing but the subsystem check.
const Bytes  kDriver = PeImage (0x8664, 11, "driver");

// NotAnImage is 600 times the letter M, so it is long enough to look at but lacks the Z of the DOS
// signature. The two excluded cases show that the exclusion protocol counts for the SATA volume
// and is ignored for the USB one.
const MEDIA_CASE  mMediaCases[] = {
  { "UsbStick", true, u"STICK", {}, false, kX64, true },
  { "EbcImage", true, u"STICK", {}, false, kEbc, true },
  { "Ia32ImageSkipped", true, u"STICK", {}, false, kIa32, false },
  { "DriverImageSkipped", true, u"STICK", {}, false, kDriver, false },
  { "NotAnImage", true, u"STICK", {}, false, Bytes (600, 0x4D), false },
  { "NoBootFile", true, u"STICK", {}, false, {}, false },
  { "RecoveryLabelFiltered", true, u"QZ_OXW", { u"QZ_OXW", u"KD_OXW" }, false, kX64, false },
  { "SecondRecoveryLabelFiltered", true, u"KD_OXW", { u"QZ_OXW", u"KD_OXW" }, false, kX64, false },
  { "LabelCaseMatters", true, u"qz_oxw", { u"QZ_OXW" }, false, kX64, true },
  { "RecoveryLabelWithoutFilter", true, u"QZ_OXW", {}, false, kX64, true },
  { "UsbVolumeNeverExcluded", true, u"STICK", {}, true, kX64, true },
  { "ExcludedSataVolume", false, u"DATA", {}, true, kX64, false },
  { "SataVolume", false, u"DATA", {}, false, kX64, true },
};
INSTANTIATE_TEST_SUITE_P (Media, RemovableMediaTest, ::testing::ValuesIn (mMediaCases), CaseName<MEDIA_CASE>);

TEST_F (MediaTest, OnlyVolumesBelowThePathAreSearched)
{
  // SetUp has already started a POST without storage; this second call starts again with the disk
  // in place.
  StartPost ([] {
    auto  &Disk = QzHost::HostStorage ().AddDisk ("media", kSataDisk, 512, 65536);
    QzHost::FakeStorage::WriteMbr (Disk, { { 0x0C, 64, 60000 } });
    auto  Volume = std::make_shared<QzHost::FakeVolume> ();
    Volume->AddFile (kDefaultFile, kX64);
    Disk.Volumes[1] = Volume;
  });
  // The search compares path prefixes. The stick's path is no prefix of the SATA volume's path,
  // while the PCI function alone, without the SATA node, is one and finds the volume.
  EXPECT_EQ (FindBootableMediaHandle (Dp (kStick)), nullptr);
  EXPECT_EQ (FindBootableMediaHandle (nullptr), nullptr);
  EXPECT_NE (FindBootableMediaHandle (Dp (Path ({ PciRootNode (), PciNode (0x17, 0) }))), nullptr);
}

//
// USB class and WWID nodes.
//
struct CLASS_CASE {
  const char  *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (CLASS_CASE)
  Bytes       NodeBytes;
  // 0 leaves the class to the interface. Any other value is compared in place of InterfaceClass.
  UINT8       DeviceClass;
  UINT8       InterfaceClass;
  bool        Match;
};

class UsbClassNodeTest : public ::testing::TestWithParam<CLASS_CASE> {};

TEST_P (UsbClassNodeTest, MatchesIdsAndClassesWithWildcards)
{
  const CLASS_CASE  &Case = GetParam ();
  mUsb.clear ();
  FAKE_USB  &Usb = MakeUsb (0x0781, 0x5567, Case.DeviceClass);
  Usb.Class = Case.InterfaceClass;
  // The device gets the same subclass and protocol as the interface defaults, so a case's result
  // does not depend on which descriptor supplies those two.
  Usb.Device.DeviceSubClass = 6;
  Usb.Device.DeviceProtocol = 0x50;
  // NodeBytes holds the node alone with no end node after it, so the matcher must not read beyond
  // the length the node declares.
  EXPECT_EQ (MatchUsbClassNode (&Usb.UsbIo, (const USB_CLASS_DEVICE_PATH *)Case.NodeBytes.data ()), Case.Match ? TRUE : FALSE);
}

// 0xFFFF for an id and 0xFF for a class field match anything. In DeviceClassHidesInterface the
// interface has the wanted class 8, but the device itself says 9 and that decides. ShortNode is 7
// bytes long where a class node needs 11, so it is refused before its fields are read.
const CLASS_CASE  mClassCases[] = {
  { "AnyMassStorage", UsbClassNode (0xFFFF, 0xFFFF, 8, 0xFF, 0xFF), 0, 8, true },
  { "AnyMassStorageNotAKeyboard", UsbClassNode (0xFFFF, 0xFFFF, 8, 0xFF, 0xFF), 0, 3, false },
  { "ExactIdsAndClass", UsbClassNode (0x0781, 0x5567, 8, 6, 0x50), 0, 8, true },
  { "OtherVendor", UsbClassNode (0x1234, 0xFFFF, 0xFF, 0xFF, 0xFF), 0, 8, false },
  { "OtherProduct", UsbClassNode (0xFFFF, 0x0001, 0xFF, 0xFF, 0xFF), 0, 8, false },
  { "OtherProtocol", UsbClassNode (0xFFFF, 0xFFFF, 8, 6, 0x62), 0, 8, false },
  { "DeviceClassWins", UsbClassNode (0xFFFF, 0xFFFF, 9, 0xFF, 0xFF), 9, 8, true },
  { "DeviceClassHidesInterface", UsbClassNode (0xFFFF, 0xFFFF, 8, 0xFF, 0xFF), 9, 8, false },
  { "ShortNode", Node (MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, { 0xFF, 0xFF, 0xFF }), 0, 8, false },
  { "WwidNode", UsbWwidNode (0, 0x0781, 0x5567, u"1"), 0, 8, false },
};
INSTANTIATE_TEST_SUITE_P (Nodes, UsbClassNodeTest, ::testing::ValuesIn (mClassCases), CaseName<CLASS_CASE>);

struct WWID_CASE {
  const char      *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (WWID_CASE)
  Bytes           NodeBytes;
  std::u16string  DeviceSerial;
  // The one language in which the device returns its serial number.
  UINT16          SerialLanguage;
  bool            Match;
};

class UsbWwidNodeTest : public ::testing::TestWithParam<WWID_CASE> {};

TEST_P (UsbWwidNodeTest, MatchesTheEndOfTheSerialNumber)
{
  const WWID_CASE  &Case = GetParam ();
  mUsb.clear ();
  FAKE_USB  &Usb = MakeUsb (0x0781, 0x5567);
  // Not the default 0, so that a node naming interface 0 is a real mismatch.
  Usb.InterfaceNumber = 1;
  Usb.Serial          = Case.DeviceSerial;
  // With the serial under 0x0409 the first table entry yields nothing, and the matcher has to go
  // on to the next one instead of giving up. Under 0x0407 the first entry already answers.
  Usb.Languages       = { 0x0407, 0x0409 };
  Usb.SerialLanguage  = Case.SerialLanguage;
  // Index 0 is how a USB device says that it has no such string.
  if (Case.DeviceSerial.empty ()) {
    Usb.Device.StrSerialNumber = 0;
  }
  EXPECT_EQ (MatchUsbWwidNode (&Usb.UsbIo, (const USB_WWID_DEVICE_PATH *)Case.NodeBytes.data ()), Case.Match ? TRUE : FALSE);
}

// The node may carry just the end of the serial: 12345678 is the last 8 of the 12 characters and
// matches, while 1234 occurs inside but not at the end. A terminator stored in the node does not
// take part in the comparison. LongerThanSerial has 13 characters against 12, so the lengths must
// be compared before one is subtracted from the other.
const WWID_CASE  mWwidCases[] = {
  { "WholeSerial", UsbWwidNode (1, 0x0781, 0x5567, u"AA0012345678"), u"AA0012345678", 0x0409, true },
  { "Suffix", UsbWwidNode (1, 0x0781, 0x5567, u"12345678"), u"AA0012345678", 0x0409, true },
  { "SuffixWithNul", UsbWwidNode (1, 0x0781, 0x5567, u"5678", true), u"AA0012345678", 0x0409, true },
  { "SecondLanguage", UsbWwidNode (1, 0x0781, 0x5567, u"5678"), u"AA0012345678", 0x0407, true },
  { "NotAnEnding", UsbWwidNode (1, 0x0781, 0x5567, u"1234"), u"AA0012345678", 0x0409, false },
  { "LongerThanSerial", UsbWwidNode (1, 0x0781, 0x5567, u"XAA0012345678"), u"AA0012345678", 0x0409, false },
  { "OtherInterface", UsbWwidNode (0, 0x0781, 0x5567, u"5678"), u"AA0012345678", 0x0409, false },
  { "OtherVendor", UsbWwidNode (1, 0x0001, 0x5567, u"5678"), u"AA0012345678", 0x0409, false },
  { "NoSerialString", UsbWwidNode (1, 0x0781, 0x5567, u"5678"), u"", 0x0409, false },
  { "ClassNode", UsbClassNode (0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF), u"AA0012345678", 0x0409, false },
};
INSTANTIATE_TEST_SUITE_P (Nodes, UsbWwidNodeTest, ::testing::ValuesIn (mWwidCases), CaseName<WWID_CASE>);

TEST_F (MediaTest, UsbDevicesUnderTheParentOnly)
{
  // First and Second have the same ids but sit below different PCI functions. The third device
  // shares the parent of First but has another vendor, so parent and ids must both be checked.
  EFI_HANDLE  First  = InstallUsb (MakeUsb (0x0781, 0x5567), Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (1) }));
  EFI_HANDLE  Second = InstallUsb (MakeUsb (0x0781, 0x5567), Path ({ PciRootNode (), PciNode (0x14, 1), UsbNode (2) }));
  InstallUsb (MakeUsb (0x046D, 0xC31C), Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (3) }));
  Bytes  Parent = Concat ({ PciRootNode (), PciNode (0x14, 0) });
  Bytes  Short  = Path ({ Parent, UsbClassNode (0x0781, 0xFFFF, 0xFF, 0xFF, 0xFF) });

  UINTN       Count   = 0;
  // The second argument is the offset of the USB node within the path, which equals the number of
  // parent bytes before it. Only devices whose path begins with those bytes qualify.
  EFI_HANDLE  *Found  = FindUsbDevices (Dp (Short), Parent.size (), &Count);
  ASSERT_NE (Found, nullptr);
  EXPECT_EQ (std::vector<EFI_HANDLE> (Found, Found + Count), std::vector<EFI_HANDLE>{ First });
  FreePool (Found);

  Bytes  Anywhere = Path ({ UsbClassNode (0x0781, 0xFFFF, 0xFF, 0xFF, 0xFF) });
  // With offset 0 there is no parent to compare, so both devices with the vendor id are returned.
  // The array is pool memory that the caller frees.
  Found = FindUsbDevices (Dp (Anywhere), 0, &Count);
  ASSERT_NE (Found, nullptr);
  EXPECT_EQ (std::vector<EFI_HANDLE> (Found, Found + Count), (std::vector<EFI_HANDLE>{ First, Second }));
  FreePool (Found);

  // No match gives NULL and also resets the count, which still held 2 from the call before.
  EXPECT_EQ (FindUsbDevices (Dp (Path ({ UsbClassNode (0x9999, 0xFFFF, 0xFF, 0xFF, 0xFF) })), 0, &Count), nullptr);
  EXPECT_EQ (Count, 0U);
}

// A short form whose device appears only once a host controller was offered the path: the
// volume exists from the start, its USB device comes with the controller's start.
TEST_F (MediaTest, UsbShortFormConnectsTheHostControllersOnce)
{
  const Bytes  Device = Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (4) });
  const Bytes  App    = PeImage (0x8664, 10, "usb-app");
  // The volume is there from the start, but the short form cannot lead to it until a handle with
  // the USB protocol and this path exists.
  StartPost ([&] { QzHost::HostStorage ().AddVolume (Device)->AddFile (u"\\tools\\app.efi", App); });
  AddPciDevice (Path ({ PciRootNode (), PciNode (0x14, 0) }), 0x0C, 0x03);
  // A SATA controller as a decoy: if it were offered the path as well, the number of starts below
  // would show it.
  AddPciDevice (Path ({ PciRootNode (), PciNode (0x17, 0) }), 0x01, 0x06);
  InstallUsbHostDriver ([&Device] (const USB_HOST_START &) {
    // The guard keeps a repeated start from installing a second device, so such a fault shows up
    // in the start count and not as a duplicate match.
    if (mUsb.empty ()) {
      InstallUsb (MakeUsb (0x0781, 0x5567), Device);
    }
    return EFI_SUCCESS;
  });

  const Bytes  Short = Path ({ UsbClassNode (0xFFFF, 0xFFFF, 8, 0xFF, 0xFF), FileNode (u"\\tools\\app.efi") });
  EFI_DEVICE_PATH_PROTOCOL  *Full = PoolPath (Short);
  UINTN                     Size  = 0;
  VOID                      *Image = GetLoadOptionImage (&Full, &Size);
  ASSERT_NE (Image, nullptr);
  EXPECT_EQ (Bytes ((uint8_t *)Image, (uint8_t *)Image + Size), App);
  // The class node is replaced by the full path of the device found, and the file node is carried
  // over unchanged.
  EXPECT_EQ (PathBytes (Full), Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (4), FileNode (u"\\tools\\app.efi") }));
  ASSERT_EQ (UsbHostStarts ().size (), 1U) << "only the USB host controller, once";
  // The controller is offered the whole short form as remaining path, so a bus driver can limit
  // itself to the child that matches.
  EXPECT_EQ (UsbHostStarts ()[0].Remaining, Short);
  FreePool (Image);
  FreePool (Full);
}

TEST_F (MediaTest, UsbShortFormWithoutDeviceOrControllerYieldsNothing)
{
  const Bytes  Short = Path ({ UsbClassNode (0xFFFF, 0xFFFF, 8, 0xFF, 0xFF) });
  // Without a controller nothing can be connected; with one, the connection fails for lack of a
  // driver. Callers see the same result in both situations.
  for (bool Controller : { false, true }) {
    StartPost ();
    if (Controller) {
      // A host controller that no driver takes.
      AddPciDevice (Path ({ PciRootNode (), PciNode (0x14, 0) }), 0x0C, 0x03);
    }
    EFI_DEVICE_PATH_PROTOCOL  *Full = PoolPath (Short);
    UINTN                     Size  = 7;
    EXPECT_EQ (GetLoadOptionImage (&Full, &Size), nullptr) << Controller;
    EXPECT_EQ (Full, nullptr);
    EXPECT_EQ (Size, 0U);
    EXPECT_EQ (ConnectUsbShortFormPath (Dp (Short)), EFI_NOT_FOUND) << Controller;
  }
  // A path that does not begin with a USB short-form node is a wrong argument, as opposed to a
  // device that cannot be found.
  EXPECT_EQ (ConnectUsbShortFormPath (Dp (kStick)), EFI_INVALID_PARAMETER);

  // A short form after a parent is not offered to the host controllers.
  StartPost ();
  AddPciDevice (Path ({ PciRootNode (), PciNode (0x14, 0) }), 0x0C, 0x03);
  InstallUsbHostDriver ();
  // The class node comes after the PCI root here. A working driver is installed, so an empty start
  // list means that no connection was tried.
  EFI_DEVICE_PATH_PROTOCOL  *Full = PoolPath (Path ({ PciRootNode (), UsbClassNode (0xFFFF, 0xFFFF, 8, 0xFF, 0xFF) }));
  UINTN                     Size  = 0;
  EXPECT_EQ (GetLoadOptionImage (&Full, &Size), nullptr);
  EXPECT_TRUE (UsbHostStarts ().empty ());
}

TEST_F (MediaTest, UsbHostControllersOfAFastBoot)
{
  EXPECT_EQ (ConnectUsbHostControllers (), EFI_NOT_FOUND) << "no PCI I/O handle";

  // The last value, the programming interface, differs between the two USB controllers, and both
  // must be connected. The SATA function between them must be passed over without ending the loop.
  EFI_HANDLE  Usb1 = AddPciDevice (Path ({ PciRootNode (), PciNode (0x14, 0) }), 0x0C, 0x03, 0x30);
  AddPciDevice (Path ({ PciRootNode (), PciNode (0x17, 0) }), 0x01, 0x06);
  EFI_HANDLE  Usb2 = AddPciDevice (Path ({ PciRootNode (), PciNode (0x1A, 0) }), 0x0C, 0x03, 0x20);
  InstallUsbHostDriver ();
  EXPECT_EQ (ConnectUsbHostControllers (), EFI_SUCCESS);
  ASSERT_EQ (UsbHostStarts ().size (), 2U);
  EXPECT_EQ (UsbHostStarts ()[0].Controller, Usb1);
  EXPECT_EQ (UsbHostStarts ()[1].Controller, Usb2);
  // No remaining path is passed, so the driver is free to start all of its children rather than a
  // single one.
  EXPECT_TRUE (UsbHostStarts ()[0].Remaining.empty ());

  // The result is what happened on the last handle: the SATA function is last here.
  StartPost ();
  AddPciDevice (Path ({ PciRootNode (), PciNode (0x14, 0) }), 0x0C, 0x03);
  AddPciDevice (Path ({ PciRootNode (), PciNode (0x17, 0) }), 0x01, 0x06);
  // The USB controller's start fails, yet the SATA handle after it leaves EFI_SUCCESS. Callers
  // therefore cannot take success as proof that a controller is running.
  InstallUsbHostDriver ([] (const USB_HOST_START &) { return EFI_DEVICE_ERROR; });
  EXPECT_EQ (ConnectUsbHostControllers (), EFI_SUCCESS);
  StartPost ();
  AddPciDevice (Path ({ PciRootNode (), PciNode (0x14, 0) }), 0x0C, 0x03);
  EXPECT_EQ (ConnectUsbHostControllers (), EFI_NOT_FOUND) << "no driver takes the controller";
}

//
// Firmware-volume paths.
//
const EFI_GUID  kFvApp = { 0x2A3B4C5D, 0x6E7F, 0x4081, { 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09 } };
const Bytes     kFvImage = PeImage (0x8664, 10, "fv");
// The volume named by the option. Some cases install it, others leave it out to act as a volume
// that has moved.
const Bytes     kGoneVolume = Path ({ MemMapNode (0xFFA00000) });
const Bytes     kOwnVolume  = Path ({ MemMapNode (0xFFB00000) });
const Bytes     kOtherVolume = Path ({ MemMapNode (0xFFC00000) });

struct FV_CASE {
  const char  *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (FV_CASE)
  Bytes       OptionVolume;
  bool        OptionVolumeHoldsFile;   // when OptionVolume is installed
  bool        OptionVolumeExists;
  // The own volume is the one the running image was loaded from.
  bool        OwnHolds;
  bool        OtherHolds;
  Bytes       Resolved;                // empty: NULL
};

class ResolveFvFilePathTest : public ::testing::TestWithParam<FV_CASE> {};

TEST_P (ResolveFvFilePathTest, FollowsTheFileToItsVolume)
{
  const FV_CASE  &Case = GetParam ();
  StartPost ();
  std::vector<std::pair<EFI_GUID, Bytes>>  WithFile = { { kFvApp, kFvImage } };
  std::vector<std::pair<EFI_GUID, Bytes>>  Empty;
  if (Case.OptionVolumeExists) {
    AddFirmwareVolume (Case.OptionVolume, Case.OptionVolumeHoldsFile ? WithFile : Empty);
  }
  // The other volume is installed before the own one, so a preference for the own volume cannot
  // come from handle order.
  AddFirmwareVolume (kOtherVolume, Case.OtherHolds ? WithFile : Empty);
  EFI_HANDLE  Own = AddFirmwareVolume (kOwnVolume, Case.OwnHolds ? WithFile : Empty);
  EFI_LOADED_IMAGE_PROTOCOL  *Loaded = nullptr;
  ASSERT_EQ (gBS->HandleProtocol (gImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded), EFI_SUCCESS);
  // Points the running image at the own volume, which is where the resolver can learn which volume
  // that is.
  Loaded->DeviceHandle = Own;

  Bytes                     OptionNodes = Case.OptionVolume;
  OptionNodes.resize (OptionNodes.size () - 4);
  // The local variable hides the function Path, hence the qualified name.
  EFI_DEVICE_PATH_PROTOCOL  *Path = PoolPath (BootExecTest::Path ({ OptionNodes, FvFileNode (kFvApp) }));
  // Replaces the path in place. When the file cannot be found the pointer becomes NULL, which
  // compares equal to an empty Resolved.
  ResolveFvFilePath (&Path);
  EXPECT_EQ (PathBytes (Path), Case.Resolved);
  FreePool (Path);

  // GetLoadOptionImage reads the file from wherever the path resolved to.
  Path = PoolPath (BootExecTest::Path ({ OptionNodes, FvFileNode (kFvApp) }));
  UINTN  Size  = 0;
  VOID   *Image = GetLoadOptionImage (&Path, &Size);
  EXPECT_EQ (Image != nullptr, !Case.Resolved.empty ());
  if (Image != nullptr) {
    EXPECT_EQ (Bytes ((uint8_t *)Image, (uint8_t *)Image + Size), kFvImage);
    EXPECT_EQ (PathBytes (Path), Case.Resolved);
  }
  FreePool (Image);
  FreePool (Path);
}

// Replaces the end node of a volume path with the file node of kFvApp and ends the path again.
Bytes
FilePathOn (const Bytes &Volume)
{
  Bytes  Nodes = Volume;
  Nodes.resize (Nodes.size () - 4);
  return Path ({ Nodes, FvFileNode (kFvApp) });
}

// A volume that exists but lacks the file ends the search: VolumeLacksFile resolves to nothing
// although both other volumes hold it. Only when the named volume is missing are others tried, the
// own one first. The table calls FilePathOn during static initialisation, so the constants it uses
// must be defined above it.
const FV_CASE  mFvCases[] = {
  { "VolumeHoldsFile", kGoneVolume, true, true, false, false, FilePathOn (kGoneVolume) },
  { "VolumeLacksFile", kGoneVolume, false, true, true, true, {} },
  { "MovedToOwnVolume", kGoneVolume, false, false, true, true, FilePathOn (kOwnVolume) },
  { "MovedToOtherVolume", kGoneVolume, false, false, false, true, FilePathOn (kOtherVolume) },
  { "Nowhere", kGoneVolume, false, false, false, false, {} },
};
INSTANTIATE_TEST_SUITE_P (Volumes, ResolveFvFilePathTest, ::testing::ValuesIn (mFvCases), CaseName<FV_CASE>);

//
// Hard-drive short forms and plain file paths.
//
TEST_F (MediaTest, HardDriveShortFormIsExpandedThenRead)
{
  const Bytes  Loader = PeImage (0x8664, 10, "hd");
  // The partition's unique GUID, which the hard-drive node carries as its signature.
  const EFI_GUID  Unique = { 0x10111213, 0x1415, 0x1617, { 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F } };
  StartPost ([&] {
    auto  &Disk = QzHost::HostStorage ().AddDisk ("gpt", kSataDisk, 512, 65536);
    QzHost::FakeStorage::WriteGpt (Disk, { { { 0xC12A7328, 0xF81F, 0x11D2, { 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B } },
                                             Unique, 2048, 4095, u"EFI" } },
                                   { 0xAABBCCDD, 0x1, 0x2, { 3, 4, 5, 6, 7, 8, 9, 10 } });
    auto  Volume = std::make_shared<QzHost::FakeVolume> ();
    Volume->AddFile (u"\\EFI\\OS\\boot.efi", Loader);
    Disk.Volumes[1] = Volume;
  });
  EFI_HANDLE  Partition = QzHost::HostPartitionHandles (QzHost::HostDiskHandle ("gpt"))[0];
  Bytes       Full      = PathBytes (DevicePathFromHandle (Partition));
  // A hard-drive node is 42 bytes long and is the last one before the 4-byte end node, so it is
  // cut out from the back. The type check that follows confirms the offsets.
  Bytes       HdNodeBytes (Full.end () - 4 - 42, Full.end () - 4);
  ASSERT_EQ (HdNodeBytes[0], MEDIA_DEVICE_PATH);

  // The short form begins directly with the hard-drive node. The disk in front of it has to be
  // found by looking for the partition.
  EFI_DEVICE_PATH_PROTOCOL  *Path = PoolPath (BootExecTest::Path ({ HdNodeBytes, FileNode (u"\\EFI\\OS\\boot.efi") }));
  UINTN                     Size  = 0;
  VOID                      *Image = GetLoadOptionImage (&Path, &Size);
  ASSERT_NE (Image, nullptr);
  EXPECT_EQ (Bytes ((uint8_t *)Image, (uint8_t *)Image + Size), Loader);
  Bytes  Nodes = Full;
  Nodes.resize (Nodes.size () - 4);
  EXPECT_EQ (PathBytes (Path), BootExecTest::Path ({ Nodes, FileNode (u"\\EFI\\OS\\boot.efi") }));
  FreePool (Image);
  FreePool (Path);

  // A partition that is not there expands to nothing.
  Bytes  Other = HdNodeBytes;
  // Byte 24 is the first byte of the signature, after the header (4), partition number (4), start
  // (8) and size (8). Flipping it leaves a well-formed node for a partition that does not exist.
  Other[24] ^= 0xFF;
  Path = PoolPath (BootExecTest::Path ({ Other, FileNode (u"\\EFI\\OS\\boot.efi") }));
  EXPECT_EQ (GetLoadOptionImage (&Path, &Size), nullptr);
  EXPECT_EQ (Path, nullptr);
  // Size still held the loader's length from the call above, so 0 shows that a failure resets it.
  EXPECT_EQ (Size, 0U);
}

TEST_F (MediaTest, MalformedPathsAreRefused)
{
  Bytes  Broken = Path ({ PciRootNode () });
  // Offset 2 is the low byte of the node's length. With a length of 2 a walk would step into the
  // middle of the header, so paths must be checked before they are followed.
  Broken[2] = 2;     // a node shorter than its header
  EFI_DEVICE_PATH_PROTOCOL  *Path = PoolPath (Broken);
  UINTN                     Size  = 3;
  EXPECT_EQ (GetLoadOptionImage (&Path, &Size), nullptr);
  EXPECT_EQ (Path, nullptr);
  // A NULL pointer to the path is refused as well, not just a malformed path behind a valid
  // pointer.
  EXPECT_EQ (GetLoadOptionImage (nullptr, &Size), nullptr);
  EXPECT_EQ (FindBootableMediaHandle (Dp (Broken)), nullptr);
  UINTN  Count = 5;
  // The offset 0 is valid by itself, so the refusal comes from the path, and the count is reset
  // even on this early exit.
  EXPECT_EQ (FindUsbDevices (Dp (Broken), 0, &Count), nullptr);
  EXPECT_EQ (Count, 0U);
}

}  // namespace
