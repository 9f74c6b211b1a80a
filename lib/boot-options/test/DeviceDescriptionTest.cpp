/** @file  Descriptions of bootable devices: USB strings, NVMe controller names, the disk-info model
           names, provided descriptions, the fixed texts by device path, the Load File controller
           name, the order of the handler table and TrimTrailingSpaces. **/
#include "RefreshFixture.h"

using namespace BootOptionsTest;

namespace {

// StartPost runs first and the bench is reset after it, and the other fixtures that build handles
// on the bench keep the same order. UsbStringsInAnotherLanguageOnly calls StartPost a second time,
// because its stick has to be added in the callback.
class DescriptionTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    StartPost ();
    Bench ().Reset ();
  }
};

//
// USB
//
struct USB_CASE {
  const char                     *Label;
  // An empty string takes part in the joining like any other, so the blanks around it show up in
  // the expected text.
  std::u16string                 Manufacturer, Product, Serial;
  std::optional<std::u16string>  Expected;
};

// The three strings are joined with one blank between them, leading blanks are dropped and runs
// are cut to one. "  ACME ", "Stick" and an empty serial give "ACME Stick ": the separator before
// the empty serial stays as one trailing blank. If nothing but blanks is left there is no
// description. A USB string descriptor holds at most 126 UTF-16 units, since its length byte stops
// at 255 and two bytes are header, so 200 characters arrive as 126.
const USB_CASE  mUsbCases[] = {
  { "JoinedLeadingBlanksDroppedRunsCut", u"  ACME ", u"Stick", u"", u"ACME Stick " },
  { "AllThree", u"SanDisk", u"Cruzer Blade", u"4C530001", u"SanDisk Cruzer Blade 4C530001" },
  { "SerialOnly", u"", u"", u"0123", u"0123" },
  { "NoStrings", u"", u"", u"", std::nullopt },
  { "BlanksOnlyNameNothing", u"   ", u" ", u"", std::nullopt },
  { "StringCutToDescriptorSize", std::u16string (200, u'M'), u"P", u"", std::u16string (126, u'M') + u" P " },
};

class UsbDescriptionTest : public ::testing::TestWithParam<USB_CASE> {};

TEST_P (UsbDescriptionTest, NamesTheStick)
{
  const USB_CASE  &Case = GetParam ();
  // The stick is added inside the StartPost callback and looked up afterwards by its name "stick",
  // so both spellings have to agree. The lambda may capture Case by reference because it runs
  // before the test body ends.
  StartPost ([&] {
    QzHost::FakeDisk &Stick = QzHost::HostStorage ().AddDisk ("stick", Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (3) }), 512, 0x10000, true);
    // The descriptors have to exist before the strings are assigned, as Usb is an owning pointer
    // filled here.
    Stick.Usb = std::make_unique<QzHost::UsbDescriptors> ();
    Stick.Usb->Manufacturer = Case.Manufacturer;
    Stick.Usb->Product      = Case.Product;
    Stick.Usb->SerialNumber = Case.Serial;
  });
  // std::nullopt in the table stands for a null description, which keeps "no name" apart from an
  // empty text.
  EXPECT_EQ (TakeText (GetUsbDescription (QzHost::HostDiskHandle ("stick"))), Case.Expected);
}

// GoogleTest takes the name suffix from CaseName and accepts only unique, non-empty names of
// letters, digits and underscores, so new labels should keep to that form.
INSTANTIATE_TEST_SUITE_P (Strings, UsbDescriptionTest, ::testing::ValuesIn (mUsbCases), CaseName<USB_CASE>);

TEST_F (DescriptionTest, UsbDescriptionNeedsAUsbDevice)
{
  EXPECT_EQ (GetUsbDescription (nullptr), nullptr);
  // A valid handle with a SATA path covers the case that a null check alone would not catch: a
  // device that offers no USB strings has to be left to the later handlers.
  EFI_HANDLE  Disk = Bench ().AddHandle (Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) }));
  EXPECT_EQ (GetUsbDescription (Disk), nullptr);
}

TEST_F (DescriptionTest, UsbStringsInAnotherLanguageOnly)
{
  StartPost ([] {
    QzHost::FakeDisk &Stick = QzHost::HostStorage ().AddDisk ("stick", Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (3) }), 512, 0x10000, true);
    Stick.Usb = std::make_unique<QzHost::UsbDescriptors> ();
    Stick.Usb->Product   = u"Stick";
    // The product string is present, so the null result comes from the language list alone.
    Stick.Usb->Languages = { 0x0407 };
  });
  EXPECT_EQ (GetUsbDescription (QzHost::HostDiskHandle ("stick")), nullptr) << "only US-English strings are read";
}

//
// NVMe
//
struct NVME_CASE {
  const char                     *Label;
  std::u16string                 Name;
  std::optional<std::u16string>  Expected;
};

// The text after the first dash goes in front, cut to 39 characters, then a dash, then the first
// 19 characters of the whole name, not of the part before the dash. "A-B-C" therefore gives "B-C"
// + "-" + "A-B-C", and "M-" with fifty 7s gives 39 of them, a dash, and "M-" with seventeen 7s,
// which is 19 characters. Trailing blanks are trimmed from each part on its own. Without a dash
// there is no description.
const NVME_CASE  mNvmeCases[] = {
  { "TailDashHead", u"ABCD NVME SSD 512GB-FW001", u"FW001-ABCD NVME SSD 512GB" },
  { "HeadCutAt19", u"Samsung SSD 970 EVO Plus 1TB-2B2QEXM7", u"2B2QEXM7-Samsung SSD 970 EVO" },
  { "TailCutAt39", u"M-" + std::u16string (50, u'7'), std::u16string (39, u'7') + u"-M-" + std::u16string (17, u'7') },
  { "TrailingBlanksOfBothParts", u"MODEL              -FW1   ", u"FW1-MODEL" },
  { "FirstDashSplits", u"A-B-C", u"B-C-A-B-C" },
  { "NoDash", u"ABCD NVME SSD 512GB", std::nullopt },
};

class NvmeDescriptionTest : public ::testing::TestWithParam<NVME_CASE> {
 protected:
  void SetUp () override
  {
    StartPost ();
    Bench ().Reset ();
  }
};

// An NVMe namespace handle behind a PCI controller whose driver names it Name.
struct NVME {
  EFI_HANDLE  Namespace;
  FakeDriver  *Driver;
};

// Builds what the lookup needs: a PCI controller, a driver managing it, and a namespace handle
// whose path extends the controller's by one NVMe node. The Interface parameter lets a test attach
// disk info of another kind while all the rest stays valid.
NVME
AddNvme (const std::u16string &Name, const std::string &Languages = "en-US", const EFI_GUID &Interface = gEfiDiskInfoNvmeInterfaceGuid)
{
  FakePciDevice  &Pci       = Bench ().AddPci (Path ({ PciRootNode (), PciNode (0x1D, 0) }), 2, 0, 0);
  FakeDriver     &Driver    = Bench ().AddDriver (Languages);
  EFI_HANDLE     Namespace  = Bench ().AddHandle (Path ({ PciRootNode (), PciNode (0x1D, 0), NvmeNode (1) }));
  Bench ().AddDiskInfo (Namespace, Interface);
  Bench ().Manage (Driver, Pci.Handle);
  // The name is filed under the pair of controller and child, as the Component Name protocols ask
  // for a child's name with both handles. A name filed under the controller alone would not
  // describe the namespace.
  Driver.Names[{ Pci.Handle, Namespace }] = Name;
  return { Namespace, &Driver };
}

TEST_P (NvmeDescriptionTest, RearrangesTheControllerName)
{
  // GetNvmeDescription is called directly, so a null result stays visible here and is not covered
  // by the fall-back text.
  EXPECT_EQ (TakeText (GetNvmeDescription (AddNvme (GetParam ().Name).Namespace)), GetParam ().Expected);
}

INSTANTIATE_TEST_SUITE_P (Names, NvmeDescriptionTest, ::testing::ValuesIn (mNvmeCases), CaseName<NVME_CASE>);

TEST_F (DescriptionTest, NvmeNameWithoutDashFallsToTheNextHandler)
{
  // GetNvmeDescription returns null for this name. The disk info on the handle is of the NVMe kind
  // and carries no identify or inquiry data, so the search runs on to the text by device path.
  EXPECT_EQ (TakeText (GetDeviceDescription (AddNvme (u"ABCD NVME SSD 512GB").Namespace)), std::optional<std::u16string> (u"Misc Device"))
    << "the device-path fall-back names an NVMe namespace";
}

TEST_F (DescriptionTest, NvmeControllerNameIsAskedInTheDriversFirstLanguage)
{
  // The whole list is no language: a driver asked in "en-US;fr-FR" would know no name.
  NVME    Nvme = AddNvme (u"X-Y", "en-US;fr-FR");
  // A Component Name string belongs to the driver that returned it, so the test reads it in place
  // and must not free it.
  CHAR16  *Name = GetNvmeControllerName (Nvme.Namespace);
  ASSERT_NE (Name, nullptr);
  EXPECT_EQ (std::u16string (Name), u"X-Y") << "the driver's own string";
  // The exact list also proves that the driver was asked only once.
  EXPECT_EQ (Nvme.Driver->LanguagesAsked, std::vector<std::string> ({ "en-US" }));
}

TEST_F (DescriptionTest, NvmeControllerNameNeedsNvmeDiskInfoAndAManagingDriver)
{
  EXPECT_EQ (GetNvmeControllerName (nullptr), nullptr);
  // The name "A-B" could be rearranged and the driver is in place; only the AHCI interface GUID
  // makes the lookup refuse the handle.
  EXPECT_EQ (GetNvmeControllerName (AddNvme (u"A-B", "en-US", gEfiDiskInfoAhciInterfaceGuid).Namespace), nullptr);

  // A controller nobody drives.
  Bench ().AddPci (Path ({ PciRootNode (), PciNode (0x1B, 0) }), 3, 0, 0);
  // This handle has NVMe disk info and a PCI controller above it, but there is no Manage call for
  // that controller, so the missing driver is the single reason for the null results.
  EFI_HANDLE  Orphan = Bench ().AddHandle (Path ({ PciRootNode (), PciNode (0x1B, 0), NvmeNode (1) }));
  Bench ().AddDiskInfo (Orphan, gEfiDiskInfoNvmeInterfaceGuid);
  EXPECT_EQ (GetNvmeControllerName (Orphan), nullptr);
  EXPECT_EQ (GetNvmeDescription (Orphan), nullptr);
}

//
// The firmware core's disk-info description.
//
struct DISK_INFO_CASE {
  const char                     *Label;
  const EFI_GUID                 *Interface;
  // Identify serves the ATA rows and Inquiry the SCSI and USB rows; the one a row does not use
  // stays empty.
  Bytes                          Identify, Inquiry;
  std::optional<std::u16string>  Expected;
};

// Here blanks are trimmed at both ends and runs are cut to one, so "  WDC  WD10EZEX   " becomes
// "WDC WD10EZEX", whereas the USB text may keep a trailing blank. ATA identify data is 512 bytes
// with the model name in bytes 54 to 93, so the 60-byte buffer ends inside the name, and no
// partial name is made from it. The USB row has usable inquiry data and is refused for its
// interface GUID.
const DISK_INFO_CASE  mDiskInfoCases[] = {
  { "AhciModelName", &gEfiDiskInfoAhciInterfaceGuid, AtaIdentify ("Samsung SSD 860 EVO 500GB"), {}, u"Samsung SSD 860 EVO 500GB" },
  { "IdeBlanksTrimmedAndCut", &gEfiDiskInfoIdeInterfaceGuid, AtaIdentify ("  WDC  WD10EZEX   "), {}, u"WDC WD10EZEX" },
  { "ScsiVendorAndProduct", &gEfiDiskInfoScsiInterfaceGuid, {}, ScsiInquiry (0, "ATA", "ST1000DM003-1CH1"), u"ATA ST1000DM003-1CH1" },
  { "EmptyModelNamesNothing", &gEfiDiskInfoAhciInterfaceGuid, AtaIdentify (""), {}, std::nullopt },
  { "ShortIdentifyIgnored", &gEfiDiskInfoAhciInterfaceGuid, Bytes (60, 'A'), {}, std::nullopt },
  { "UsbDiskInfoNotNamedHere", &gEfiDiskInfoUsbInterfaceGuid, {}, ScsiInquiry (5, "ACME", "CD"), std::nullopt },
};

class DiskInfoDescriptionTest : public ::testing::TestWithParam<DISK_INFO_CASE> {
 protected:
  void SetUp () override
  {
    StartPost ();
    Bench ().Reset ();
  }
};

TEST_P (DiskInfoDescriptionTest, NamesTheDisk)
{
  const DISK_INFO_CASE  &Case = GetParam ();
  EFI_HANDLE            Disk  = Bench ().AddHandle (Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (1) }));
  Bench ().AddDiskInfo (Disk, *Case.Interface, Case.Identify, Case.Inquiry);
  EXPECT_EQ (TakeText (GetDiskInfoDescription (Disk)), Case.Expected);
}

INSTANTIATE_TEST_SUITE_P (Kinds, DiskInfoDescriptionTest, ::testing::ValuesIn (mDiskInfoCases), CaseName<DISK_INFO_CASE>);

//
// Fixed texts by device path.
//
enum class MEDIUM { None, Fixed, Removable };

struct MISC_CASE {
  const char      *Label;
  Bytes           Path;
  // None leaves the handle without Block I/O, which is a different case from fixed media: a
  // controller node needs Block I/O to be named at all.
  MEDIUM          Medium;
  std::u16string  Expected;
};

// Has to stay above mMiscCases, which copies it while the namespace-scope objects are initialised
// from top to bottom.
const Bytes  kPci = PciNode (0x1C, 0);

// A messaging node decides only when it is the last node, logical units after it being skipped:
// USB followed by a partition node gives "Misc Device". For IP paths the last node gives the text
// and a Wi-Fi node further up adds the prefix; a URI node after IPv4 gives "Http". SATA counts as
// a hard drive unless Block I/O reports removable media. A controller node ends the search even
// without Block I/O, so the SATA node behind it is not used.
const MISC_CASE  mMiscCases[] = {
  { "SataDisk", Path ({ PciRootNode (), kPci, SataNode (0) }), MEDIUM::Fixed, u"Hard Drive" },
  { "SataOpticalDrive", Path ({ PciRootNode (), kPci, SataNode (0) }), MEDIUM::Removable, u"DVD/CDROM" },
  { "AtapiOpticalDrive", Path ({ PciRootNode (), kPci, AtapiNode () }), MEDIUM::Removable, u"DVD/CDROM" },
  { "SataWithoutBlockIo", Path ({ PciRootNode (), kPci, SataNode (0) }), MEDIUM::None, u"Hard Drive" },
  { "LogicalUnitsSkipped", Path ({ PciRootNode (), kPci, SataNode (0), LunNode (), LunNode () }), MEDIUM::Fixed, u"Hard Drive" },
  { "Scsi", Path ({ PciRootNode (), kPci, ScsiNode () }), MEDIUM::Fixed, u"SCSI Device" },
  { "Usb", Path ({ PciRootNode (), kPci, UsbNode () }), MEDIUM::Removable, u"USB Device" },
  { "Nvme", Path ({ PciRootNode (), kPci, NvmeNode () }), MEDIUM::Fixed, u"Misc Device" },
  { "Mac", Path ({ PciRootNode (), kPci, MacNode () }), MEDIUM::None, u"Misc Device" },
  { "Vlan", Path ({ PciRootNode (), kPci, MacNode (), VlanNode () }), MEDIUM::None, u"Misc Device" },
  { "Ipv4", Path ({ PciRootNode (), kPci, MacNode (), Ipv4Node () }), MEDIUM::None, u"IPV4 Network" },
  { "WifiIpv4", Path ({ PciRootNode (), kPci, WifiNode (), MacNode (), Ipv4Node () }), MEDIUM::None, u"Wi-Fi IPV4 Network" },
  { "Ipv6", Path ({ PciRootNode (), kPci, MacNode (), Ipv6Node () }), MEDIUM::None, u"IPV6 Network" },
  { "WifiIpv6", Path ({ PciRootNode (), kPci, WifiNode (), MacNode (), Ipv6Node () }), MEDIUM::None, u"Wi-Fi IPV6 Network" },
  { "Http", Path ({ PciRootNode (), kPci, MacNode (), Ipv4Node (), UriNode () }), MEDIUM::None, u"Http" },
  { "Floppy", Path ({ PciRootNode (), PciNode (0x1F, 0), AcpiNode (0x060441D0) }), MEDIUM::Removable, u"Floppy" },
  { "OtherAcpiDoesNotDecide", Path ({ PciRootNode (), PciNode (0x1F, 0), AcpiNode (0x050141D0) }), MEDIUM::Removable, u"Misc Device" },
  { "ControllerRemovable", Path ({ PciRootNode (), kPci, ControllerNode () }), MEDIUM::Removable, u"Removable Disk" },
  { "ControllerFixed", Path ({ PciRootNode (), kPci, ControllerNode () }), MEDIUM::Fixed, u"Hard Drive" },
  { "ControllerWithoutBlockIo", Path ({ PciRootNode (), kPci, ControllerNode (), SataNode (0) }), MEDIUM::None, u"Misc Device" },
  { "MessagingNodeNotLast", Path ({ PciRootNode (), kPci, UsbNode (), HdNode (1, 0x10) }), MEDIUM::Fixed, u"Misc Device" },
  { "UndecidingLastNode", Path ({ PciRootNode (), kPci, UartNode () }), MEDIUM::None, u"Misc Device" },
};

class MiscDescriptionTest : public ::testing::TestWithParam<MISC_CASE> {
 protected:
  void SetUp () override
  {
    StartPost ();
    Bench ().Reset ();
  }
};

TEST_P (MiscDescriptionTest, NamesByDevicePath)
{
  const MISC_CASE  &Case  = GetParam ();
  EFI_HANDLE       Handle = Bench ().AddHandle (Case.Path);
  // The Block I/O is added only when the row asks for one, with the removable flag as the sole
  // difference between the other two values.
  if (Case.Medium != MEDIUM::None) {
    Bench ().AddBlockIo (Handle, Case.Medium == MEDIUM::Removable);
  }
  EXPECT_EQ (TakeText (GetMiscDescription (Handle)), std::optional<std::u16string> (Case.Expected));
}

INSTANTIATE_TEST_SUITE_P (Paths, MiscDescriptionTest, ::testing::ValuesIn (mMiscCases), CaseName<MISC_CASE>);

TEST_F (DescriptionTest, MiscDescriptionWithoutAPath)
{
  // A null handle still gets the fall-back text, unlike the other description functions tested
  // here, which return null for it.
  EXPECT_EQ (TakeText (GetMiscDescription (nullptr)), std::optional<std::u16string> (u"Misc Device"));
}

//
// Provided descriptions and the order of the table.
//
TEST_F (DescriptionTest, ProvidedDescriptionIsCopiedAndBounded)
{
  EFI_HANDLE  Disk = Bench ().AddHandle (Path ({ PciRootNode (), kPci, SataNode (0) }));
  // Without a provided description the result is null and not a fall-back text, which lets the
  // next handler in the table have its turn.
  EXPECT_EQ (GetProvidedDescription (Disk), nullptr);
  Bench ().AddProvidedDescription (Disk, u"Vendor RAID Volume 0");
  EXPECT_EQ (TakeText (GetProvidedDescription (Disk)), std::optional<std::u16string> (u"Vendor RAID Volume 0"));

  EFI_HANDLE  Long = Bench ().AddHandle (Path ({ PciRootNode (), kPci, SataNode (1) }));
  // The 300 characters have to exceed DEVICE_DESCRIPTION_MAX_CHARS, or the cut would not be
  // exercised.
  Bench ().AddProvidedDescription (Long, std::u16string (300, u'L'));
  EXPECT_EQ (TakeText (GetProvidedDescription (Long)), std::optional<std::u16string> (std::u16string (DEVICE_DESCRIPTION_MAX_CHARS, u'L')));
}

TEST_F (DescriptionTest, HandlersAreAskedInOrder)
{
  // Disk info beats a provided description, which beats the device-path text.
  EFI_HANDLE  Disk = Bench ().AddHandle (Path ({ PciRootNode (), kPci, SataNode (0) }));
  // The sources are added to one handle from the weakest to the strongest, so each call shows the
  // new one displacing the last. In the opposite order the weaker ones would never become visible.
  Bench ().AddBlockIo (Disk, false);
  EXPECT_EQ (TakeText (GetDeviceDescription (Disk)), std::optional<std::u16string> (u"Hard Drive"));
  Bench ().AddProvidedDescription (Disk, u"Provided");
  EXPECT_EQ (TakeText (GetDeviceDescription (Disk)), std::optional<std::u16string> (u"Provided"));
  Bench ().AddDiskInfo (Disk, gEfiDiskInfoAhciInterfaceGuid, AtaIdentify ("Model"));
  EXPECT_EQ (TakeText (GetDeviceDescription (Disk)), std::optional<std::u16string> (u"Model"));
}

// Uses no fixture because the stick must be added in the StartPost callback. The bench is reset
// before the disk info is attached, and the stick's handle can still be found afterwards.
TEST (UsbBeforeDiskInfo, UsbStringsWin)
{
  StartPost ([] {
    QzHost::FakeDisk &Stick = QzHost::HostStorage ().AddDisk ("stick", Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (3) }), 512, 0x10000, true);
    Stick.Usb = std::make_unique<QzHost::UsbDescriptors> ();
    Stick.Usb->Product = u"Stick";
  });
  Bench ().Reset ();
  Bench ().AddDiskInfo (QzHost::HostDiskHandle ("stick"), gEfiDiskInfoScsiInterfaceGuid, {}, ScsiInquiry (0, "Generic", "Flash"));
  // The trailing blank comes from joining the product with an empty serial number; the disk info
  // would have given "Generic Flash".
  EXPECT_EQ (TakeText (GetDeviceDescription (QzHost::HostDiskHandle ("stick"))), std::optional<std::u16string> (u"Stick "));
}

//
// Load File controller names.
//
struct NIC {
  FakePciDevice  *Pci;
  FakeDriver     *Driver;
  EFI_HANDLE     Mac;
  FakeLoadFile   *LoadFile;
};

// Wires three levels: the driver manages the PCI controller, holds it open for the MAC child, and
// holds the MAC handle open for the Load File child. The name is filed for the MAC child of the
// PCI controller, so a lookup from the Load File handle has to climb through its parent.
// Languages2 feeds Component Name 2 and Languages1 the older Component Name; an empty string
// stands for the one a test goes without.
NIC
AddNic (const std::string &Languages2, const std::string &Languages1, bool Wifi)
{
  Bytes  PciPath = Path ({ PciRootNode (), PciNode (0x1F, 6) });
  // The Wi-Fi node goes into both paths at the same place, so that the Load File path remains the
  // MAC path plus one IPv4 node.
  Bytes  MacPath = Wifi ? Path ({ PciRootNode (), PciNode (0x1F, 6), WifiNode (), MacNode () })
                        : Path ({ PciRootNode (), PciNode (0x1F, 6), MacNode () });
  Bytes  Ipv4    = Wifi ? Path ({ PciRootNode (), PciNode (0x1F, 6), WifiNode (), MacNode (), Ipv4Node () })
                        : Path ({ PciRootNode (), PciNode (0x1F, 6), MacNode (), Ipv4Node () });
  NIC  Nic;
  Nic.Pci      = &Bench ().AddPci (PciPath, 0, 0x1F, 6);
  Nic.Driver   = &Bench ().AddDriver (Languages2, Languages1);
  Nic.Mac      = Bench ().AddHandle (MacPath);
  Nic.LoadFile = &Bench ().AddLoadFile (Ipv4);
  Bench ().Manage (*Nic.Driver, Nic.Pci->Handle);
  Bench ().OpenChild (Nic.Driver->Handle, Nic.Pci->Handle, gEfiPciIoProtocolGuid, Nic.Mac);
  // This open by child is the only link from the Load File handle to its parent;
  // LoadFileControllerNameNeedsParentAndDriver shows that without it no name is found.
  Bench ().OpenChild (Nic.Driver->Handle, Nic.Mac, gEfiDevicePathProtocolGuid, Nic.LoadFile->Handle);
  Nic.Driver->Names[{ Nic.Pci->Handle, Nic.Mac }] = u"Intel(R) Ethernet Connection I219-LM";
  return Nic;
}

TEST_F (DescriptionTest, LoadFileControllerNameNamesTheParent)
{
  NIC  Nic = AddNic ("en-US", "", false);
  CHAR16  *Name = GetLoadFileControllerName (Nic.LoadFile->Handle);
  ASSERT_NE (Name, nullptr);
  EXPECT_EQ (std::u16string (Name), u"Intel(R) Ethernet Connection I219-LM");
}

TEST_F (DescriptionTest, LoadFileControllerNameFallsBackToComponentName)
{
  NIC  Nic = AddNic ("", "engfra", true);
  CHAR16  *Name = GetLoadFileControllerName (Nic.LoadFile->Handle);
  ASSERT_NE (Name, nullptr);
  EXPECT_EQ (std::u16string (Name), u"Intel(R) Ethernet Connection I219-LM");
  // Component Name lists three-letter language codes with no separator, so the first language of
  // "engfra" is its first three characters, not the text up to a semicolon.
  EXPECT_EQ (Nic.Driver->LanguagesAsked, std::vector<std::string> ({ "eng" }));
  EXPECT_EQ (TakeText (GetMiscDescription (Nic.LoadFile->Handle)), std::optional<std::u16string> (u"Wi-Fi IPV4 Network"));
}

TEST_F (DescriptionTest, LoadFileControllerNameNeedsParentAndDriver)
{
  // No parent: the Load File handle holds no child open anywhere.
  FakePciDevice  &Pci    = Bench ().AddPci (Path ({ PciRootNode (), PciNode (0x1C, 4) }), 4, 0, 0);
  FakeDriver     &Driver = Bench ().AddDriver ("en-US");
  FakeLoadFile   &Lone   = Bench ().AddLoadFile (Path ({ PciRootNode (), PciNode (0x1C, 4), MacNode (), Ipv4Node () }));
  // The controller has a managing driver, yet that does not help: with no OpenChild call for the
  // Load File handle there is no parent to start from.
  Bench ().Manage (Driver, Pci.Handle);
  EXPECT_EQ (GetLoadFileControllerName (Lone.Handle), nullptr);

  // No driver on the PCI controller.
  Bench ().AddPci (Path ({ PciRootNode (), PciNode (0x1C, 5) }), 5, 0, 0);
  EFI_HANDLE    Mac  = Bench ().AddHandle (Path ({ PciRootNode (), PciNode (0x1C, 5), MacNode () }));
  FakeLoadFile  &Pxe = Bench ().AddLoadFile (Path ({ PciRootNode (), PciNode (0x1C, 5), MacNode (), Ipv6Node () }));
  // Now the parent link exists and the driver is missing. Driver appears here only as the agent
  // that opened the MAC handle; it does not manage this PCI controller.
  Bench ().OpenChild (Driver.Handle, Mac, gEfiDevicePathProtocolGuid, Pxe.Handle);
  EXPECT_EQ (GetLoadFileControllerName (Pxe.Handle), nullptr);
  EXPECT_EQ (GetLoadFileControllerName (nullptr), nullptr);
}

//
// TrimTrailingSpaces
//
struct TRIM_CASE {
  const char      *Label;
  std::u16string  Text;
  UINTN           MaxChars;
  std::u16string  Expected;
};

// MaxChars limits where the search for the end of the text may begin. With "abc  d" and 4, only
// "abc " is considered, so the blank at index 3 becomes the terminator and the "d" is cut off with
// it. Zero must return before any index is derived from it, as MaxChars - 1 would wrap around.
const TRIM_CASE  mTrimCases[] = {
  { "TrailingBlanks", u"ab  ", 10, u"ab" },
  { "AllBlanks", u"   ", 10, u"" },
  { "NothingToTrim", u"ab", 10, u"ab" },
  { "MaxCharsZeroTouchesNothing", u"ab  ", 0, u"ab  " },
  { "OnlyWithinMaxChars", u"abc  d", 4, u"abc" },
  { "InnerBlanksKept", u"a b ", 10, u"a b" },
};

class TrimTest : public ::testing::TestWithParam<TRIM_CASE> {};

TEST_P (TrimTest, Trims)
{
  // The function writes into the text, so it gets a copy and the table stays constant.
  std::u16string  Text = GetParam ().Text;
  TrimTrailingSpaces (Text.data (), GetParam ().MaxChars);
  // Trimming does not change the size that std::u16string keeps, so the comparison goes through
  // c_str to stop at the terminator just written.
  EXPECT_EQ (std::u16string (Text.c_str ()), GetParam ().Expected);
}

INSTANTIATE_TEST_SUITE_P (Texts, TrimTest, ::testing::ValuesIn (mTrimCases), CaseName<TRIM_CASE>);

}  // namespace
