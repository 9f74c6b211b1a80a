/** @file  Legacy (BBS) options: descriptions from real-mode strings, creation for AHCI, NVMe, USB,
           CD-ROM and network entries, the comparisons, the reconciliation of moved, managed and
           stale options, DeleteInvalidLegacyOptions, and the legacy refresh end to end.

           The board: a SATA controller (AHCI disk on port 2, CD on port 1), an NVMe controller
           behind a root port, the USB controller and an add-in NIC, each a PCI I/O double, and a
           legacy BIOS double whose 29-entry BBS table starts with every entry unused. **/
#include "RefreshFixture.h"

using namespace BootOptionsTest;

namespace {

// Device paths of the board. A disk's path begins with the nodes of its controller, which is how a
// BBS entry that names a PCI function can be matched to a device below it.
const Bytes  kSataController = Path ({ PciRootNode (), PciNode (0x17, 0) });
const Bytes  kAhciDisk       = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (2) });
const Bytes  kAhciCd         = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (1) });
const Bytes  kNvmeController = Path ({ PciRootNode (), PciNode (0x1D, 0), PciNode (0, 0) });
const Bytes  kNvmeNamespace  = Path ({ PciRootNode (), PciNode (0x1D, 0), PciNode (0, 0), NvmeNode (1) });
const Bytes  kUsbController  = Path ({ PciRootNode (), PciNode (0x14, 0) });
const Bytes  kNic            = Path ({ PciRootNode (), PciNode (0x1C, 0), PciNode (0, 0) });
const Bytes  kOtherNic       = Path ({ PciRootNode (), PciNode (0x1C, 1), PciNode (0, 0) });

// Real-mode strings of the entries.
constexpr UINT16  kStringSegment = 0x9000;
// Offsets into kStringSegment, 0x40 bytes apart. The longest of these strings has 22 characters,
// so none runs into the next one. In real-mode terms 0x9000:0x0040 is linear address 0x90040.
constexpr UINT16  kSeagate       = 0x0000;
constexpr UINT16  kSt1000        = 0x0040;
constexpr UINT16  kIba           = 0x0080;
constexpr UINT16  kCdModel       = 0x00C0;

// The path without its end node.
Bytes Nodes (const Bytes &Path) { return Bytes (Path.begin (), Path.end () - 4); }
// The device path expected for a network entry ends in this node, with all address fields zero
// since a BBS entry names a controller and no address.
Bytes Ipv4ZeroNode () { return Node (MESSAGING_DEVICE_PATH, MSG_IPv4_DP, Bytes (23, 0)); }
// Port and interface are both 0xFF instead of a real position, because the USB disk entry gives
// the controller and not the port.
Bytes AnyUsbNode () { return Node (MESSAGING_DEVICE_PATH, MSG_USB_DP, { 0xFF, 0xFF }); }

// Builds the board before each test. Tests then change mBios->Table or the real-mode strings
// directly, make options from it with Create, PutLegacy or FreshOptions, and compare what the
// library leaves in the variables. Options made before a table change keep the old values, and
// many tests rest on that order.
class LegacyTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    StartPost ([] { AddLowMemory (); });
    Bench ().Reset ();
    Bench ().InstallBootDeviceClass ();
    mBios = &Bench ().InstallLegacyBios ();
    // Indexes 0 to 28 exist and start unused, so FreshOptions sees just the five entries filled in
    // below: 3, 4, 5, 19 and 21.
    mBios->Table.assign (29, BbsEntry (0, 0, 0, 0, BBS_IGNORE_ENTRY));

    // The three numbers are bus, device and function. They have to agree with those of the BBS
    // entries below, since the lookups go by them and not by the path.
    mSata = &Bench ().AddPci (kSataController, 0, 0x17, 0);
    Bench ().AddDiskInfo (Bench ().AddHandle (kAhciDisk), gEfiDiskInfoAhciInterfaceGuid);
    Bench ().AddDiskInfo (Bench ().AddHandle (kAhciCd), gEfiDiskInfoAhciInterfaceGuid);
    mNvme = &Bench ().AddPci (kNvmeController, 2, 0, 0);
    Bench ().AddDiskInfo (Bench ().AddHandle (kNvmeNamespace), gEfiDiskInfoNvmeInterfaceGuid);
    mUsb = &Bench ().AddPci (kUsbController, 0, 0x14, 0);
    mNic = &Bench ().AddPci (kNic, 3, 0, 0);

    PutRealModeString (kStringSegment, kSeagate, "Seagate");
    PutRealModeString (kStringSegment, kSt1000, "ST1000DM003");
    PutRealModeString (kStringSegment, kIba, "IBA GE Slot 0300 v1585");
    PutRealModeString (kStringSegment, kCdModel, "HL-DT-ST DVDRAM");

    BBS_TABLE  &Disk = mBios->Table[3];
    Disk = BbsEntry (BBS_HARDDISK, 0, 0x17, 0);
    // The low bits hold the AHCI port, here 2 to match SataNode (2) in kAhciDisk, and the flag
    // says that the port is valid. IBV2 is the port multiplier, with 0xFFFF for a disk attached
    // directly.
    Disk.IBV1 = BBS_IBV1_AHCI_PORT_VALID | 2;
    Disk.IBV2 = 0xFFFF;
    Disk.MfgStringSegment  = kStringSegment, Disk.MfgStringOffset = kSeagate;
    Disk.DescStringSegment = kStringSegment, Disk.DescStringOffset = kSt1000;

    BBS_TABLE  &Nvme = mBios->Table[4];
    Nvme = BbsEntry (BBS_HARDDISK, 2, 0, 0);
    // PCI class 1, subclass 8 is non-volatile memory storage. For such an entry IBV2 is the
    // namespace, so 1 leads to kNvmeNamespace. No strings are set, so its description falls back
    // to "Harddisk".
    Nvme.Class = 1, Nvme.SubClass = 8, Nvme.IBV2 = 1;

    BBS_TABLE  &Cd = mBios->Table[5];
    Cd = BbsEntry (BBS_CDROM, 0, 0x17, 0);
    Cd.IBV1 = BBS_IBV1_AHCI_PORT_VALID | 1;
    Cd.IBV2 = 0xFFFF;
    Cd.DescStringSegment = kStringSegment, Cd.DescStringOffset = kCdModel;

    // The index is above 16, where no AHCI port is looked at, and the function is the USB
    // controller's.
    mBios->Table[19] = BbsEntry (BBS_HARDDISK, 0, 0x14, 0);

    BBS_TABLE  &Net = mBios->Table[21];
    Net = BbsEntry (BBS_EMBED_NETWORK, 3, 0, 0);
    // There is no manufacturer string, so the option's description starts with the separator: ":
    // IBA GE Slot 0300 v1585".
    Net.DescStringSegment = kStringSegment, Net.DescStringOffset = kIba;
  }

  // A fresh option for entry Index (the test owns it).
  LOAD_OPTION_RECORD Create (UINT16 Index)
  {
    // Filled in entirely by the call. The caller has to release it with FreeLoadOption.
    LOAD_OPTION_RECORD  Option;
    EXPECT_EQ (CreateLegacyBootOption (&Option, &mBios->Table[Index], Index), EFI_SUCCESS);
    return Option;
  }

  // The option for entry Index written as Boot#### Number (changed by Edit first).
  void PutLegacy (UINT16 Number, UINT16 Index, const std::function<void (LOAD_OPTION_RECORD &)> &Edit = {})
  {
    LOAD_OPTION_RECORD  Option = Create (Index);
    // A created option has no number yet, so it needs one before it can be stored. Edit runs after
    // that and sees the complete record.
    Option.OptionNumber = Number;
    if (Edit) {
      Edit (Option);
    }
    EXPECT_EQ (LoadOptionToVariable (&Option), EFI_SUCCESS);
    FreeLoadOption (&Option);
  }

  // Makes the list of current options that the reconcile and delete calls take. It is a snapshot
  // of the table, so a test has to change the table first and call this afterwards. The result
  // goes to Release.
  std::vector<LOAD_OPTION_RECORD> FreshOptions ()
  {
    std::vector<LOAD_OPTION_RECORD>  Fresh;
    for (UINT16 Index = 0; Index < mBios->Table.size (); Index++) {
      LOAD_OPTION_RECORD  Option;
      // Unused and disabled entries are passed over before an option is made. A usable entry
      // without a device fails in CreateLegacyBootOption and is left out too, so the position in
      // the list is not the BBS index.
      if (BBS_PRIORITY_USABLE (mBios->Table[Index].BootPriority) &&
          !EFI_ERROR (CreateLegacyBootOption (&Option, &mBios->Table[Index], Index))) {
        Fresh.push_back (Option);
      }
    }
    return Fresh;
  }
  // Frees what the records own but leaves them in the vector, so the vector must not be used
  // afterwards.
  static void Release (std::vector<LOAD_OPTION_RECORD> &Options)
  {
    for (auto &Option : Options) {
      FreeLoadOption (&Option);
    }
  }

  // These point at doubles handed out by Bench () in SetUp; the tests edit them in place and do
  // not free them.
  FakeLegacyBios  *mBios;
  FakePciDevice   *mSata, *mNvme, *mUsb, *mNic;
};

//
// BuildBbsDescription
//
struct DESCRIPTION_CASE {
  const char      *Label;
  UINT16          DeviceType;
  UINT16          MfgOffset, DescOffset;     // 0xFFFF: no string
  std::u16string  Expected;
};

// Stands for an absent string: the test then leaves the entry's string pointer as BbsEntry made
// it. The two long strings lie 0x100 bytes apart, which leaves room for 100 characters each.
constexpr UINT16  kNone   = 0xFFFF;
constexpr UINT16  kLong1  = 0x0100;
constexpr UINT16  kLong2  = 0x0200;

// The type's name is used when there is no string at all. Otherwise the text is the manufacturer,
// then ": " and the description, and the separator stays even when the manufacturer is missing. A
// string used for both appears once. The limit of 60 holds for one string and for the whole: 60 X
// fill the text, so neither the separator nor a Y of the second string gets in.
const DESCRIPTION_CASE  mDescriptionCases[] = {
  { "Floppy", BBS_FLOPPY, kNone, kNone, u"Floppy" },
  { "Harddisk", BBS_HARDDISK, kNone, kNone, u"Harddisk" },
  { "Cdrom", BBS_CDROM, kNone, kNone, u"CDROM" },
  { "Pcmcia", BBS_PCMCIA, kNone, kNone, u"PCMCIAe" },
  { "Usb", BBS_USB, kNone, kNone, u"USB" },
  { "Network", BBS_EMBED_NETWORK, kNone, kNone, u"Network" },
  { "Bev", BBS_BEV_DEVICE, kNone, kNone, u"BEVe" },
  { "OtherType", 7, kNone, kNone, u"Unknown" },
  { "ManufacturerAndDescription", BBS_HARDDISK, kSeagate, kSt1000, u"Seagate: ST1000DM003" },
  { "DescriptionOnly", BBS_HARDDISK, kNone, kSt1000, u": ST1000DM003" },
  { "ManufacturerOnly", BBS_HARDDISK, kSeagate, kNone, u"Seagate" },
  { "OneStringForBoth", BBS_HARDDISK, kSeagate, kSeagate, u"Seagate" },
  { "UnterminatedStringsStopAt60", BBS_HARDDISK, kLong1, kNone, std::u16string (60, u'X') },
  { "WholeTextCutAt60", BBS_HARDDISK, kLong1, kLong2, std::u16string (60, u'X') },
};

// LegacyTest already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class BbsDescriptionTest : public LegacyTest, public ::testing::WithParamInterface<DESCRIPTION_CASE> {};

TEST_P (BbsDescriptionTest, Describes)
{
  const DESCRIPTION_CASE  &Case = GetParam ();
  // The last argument leaves out the terminator, so the reader has to stop by its own limit.
  PutRealModeString (kStringSegment, kLong1, std::string (100, 'X'), false);
  PutRealModeString (kStringSegment, kLong2, std::string (100, 'Y'), false);
  BBS_TABLE  Entry = BbsEntry (Case.DeviceType, 0, 0, 0);
  if (Case.MfgOffset != kNone) {
    Entry.MfgStringSegment = kStringSegment, Entry.MfgStringOffset = Case.MfgOffset;
  }
  if (Case.DescOffset != kNone) {
    Entry.DescStringSegment = kStringSegment, Entry.DescStringOffset = Case.DescOffset;
  }
  // One element more than the size passed below, which covers the text and its terminator. The
  // extra one holds a guard value that must survive.
  CHAR16  Buffer[BBS_DESCRIPTION_MAX_CHARS + 2];
  Buffer[BBS_DESCRIPTION_MAX_CHARS + 1] = 0x5A5A;
  // The size is in bytes, not characters.
  BuildBbsDescription (&Entry, (BBS_DESCRIPTION_MAX_CHARS + 1) * sizeof (CHAR16), Buffer);
  EXPECT_EQ (std::u16string (Buffer), Case.Expected);
  EXPECT_EQ (Buffer[BBS_DESCRIPTION_MAX_CHARS + 1], 0x5A5A) << "nothing written past the buffer";
}

INSTANTIATE_TEST_SUITE_P (Entries, BbsDescriptionTest, ::testing::ValuesIn (mDescriptionCases), CaseName<DESCRIPTION_CASE>);

TEST_F (LegacyTest, BbsDescriptionFitsASmallBuffer)
{
  // The call is told of four characters, so "Seagate: ST1000DM003" is cut to "Sea" plus the
  // terminator, and the fifth element is the guard.
  CHAR16  Buffer[5] = { 1, 1, 1, 1, 0x5A5A };
  BuildBbsDescription (&mBios->Table[3], 4 * sizeof (CHAR16), Buffer);
  EXPECT_EQ (std::u16string (Buffer), u"Sea");
  EXPECT_EQ (Buffer[4], 0x5A5A);
  // Neither this call nor the next, whose one byte is less than one CHAR16, may touch the buffer.
  // The "Sea" of the first call therefore has to be still there at the end.
  BuildBbsDescription (nullptr, sizeof (Buffer), Buffer);
  BuildBbsDescription (&mBios->Table[3], 1, Buffer);
  EXPECT_EQ (std::u16string (Buffer), u"Sea") << "no room for even the terminator: untouched";
}

//
// CreateLegacyBootOption
//
struct CREATE_CASE {
  const char      *Label;
  UINT16          Index;
  UINT16          DeviceType;
  // Expected twice: as the option's wide description and as the narrow text inside the BBS node.
  std::string     NodeText;
  Bytes           DevicePath;      // nodes after the BBS node, end included
  // The class number before ClassBits shifts it into ExtAttributes. In the cases below the CD-ROM
  // has 1 and the disks and the network entry have 2.
  UINT32          Class;
};

// One entry for each way to a device path: by AHCI port, by NVMe namespace, by AHCI port for a CD,
// and by the PCI function alone. In the last group a USB controller gets the open USB node
// appended and a network controller the empty IPv4 node.
const CREATE_CASE  mCreateCases[] = {
  { "AhciDisk", 3, BBS_HARDDISK, "Seagate: ST1000DM003", kAhciDisk, 2 },
  { "NvmeDisk", 4, BBS_HARDDISK, "Harddisk", kNvmeNamespace, 2 },
  { "AhciCdrom", 5, BBS_CDROM, ": HL-DT-ST DVDRAM", kAhciCd, 1 },
  { "UsbDisk", 19, BBS_HARDDISK, "Harddisk", Path ({ PciRootNode (), PciNode (0x14, 0), AnyUsbNode () }), 2 },
  { "Network", 21, BBS_EMBED_NETWORK, ": IBA GE Slot 0300 v1585", Path ({ PciRootNode (), PciNode (0x1C, 0), PciNode (0, 0), Ipv4ZeroNode () }), 2 },
};

class CreateLegacyTest : public LegacyTest, public ::testing::WithParamInterface<CREATE_CASE> {};

TEST_P (CreateLegacyTest, BuildsTheOption)
{
  const CREATE_CASE   &Case  = GetParam ();
  LOAD_OPTION_RECORD  Option = Create (Case.Index);
  EXPECT_EQ (Option.OptionNumber, (UINTN)LOAD_OPTION_NUMBER_UNASSIGNED);
  EXPECT_EQ (Option.Attributes, (UINT32)LOAD_OPTION_ACTIVE);
  EXPECT_EQ (std::u16string (Option.Description), QzHost::Widen (Case.NodeText));
  // The BBS node comes first and the device's own path follows it, with a single end node after
  // both.
  EXPECT_EQ (QzHost::DevicePathCopy (Option.FilePath), Concat ({ BbsNodeOf (Case.DeviceType, 0, Case.NodeText), Case.DevicePath }));
  // The option data is the BBS index as two little-endian bytes, so entry 21 gives 0x15, 0x00.
  // This is how an option finds its table entry again.
  EXPECT_EQ (Bytes (Option.OptionalData, Option.OptionalData + Option.OptionalDataSize), U16 ({ Case.Index }));
  EXPECT_EQ (Option.ExtAttributes, ClassBits (Case.Class));
  EXPECT_EQ (Option.Signature, LOAD_OPTION_TRAILER_SIGNATURE);
  FreeLoadOption (&Option);
}

INSTANTIATE_TEST_SUITE_P (Entries, CreateLegacyTest, ::testing::ValuesIn (mCreateCases), CaseName<CREATE_CASE>);

TEST_F (LegacyTest, CreateNeedsADevicePath)
{
  LOAD_OPTION_RECORD  Option;
  BBS_TABLE           Entry = mBios->Table[3];
  Entry.IBV1 = BBS_IBV1_AHCI_PORT_VALID | 5;                       // no disk on port 5
  EXPECT_EQ (CreateLegacyBootOption (&Option, &Entry, 3), EFI_INVALID_PARAMETER);
  Entry = BbsEntry (BBS_HARDDISK, 9, 0, 0);                          // no PCI device there
  // Index 22 is beyond the AHCI range, so this fails in the lookup by PCI function and not by
  // port.
  EXPECT_EQ (CreateLegacyBootOption (&Option, &Entry, 22), EFI_INVALID_PARAMETER);
  EXPECT_EQ (CreateLegacyBootOption (nullptr, &Entry, 22), EFI_INVALID_PARAMETER);
  EXPECT_EQ (CreateLegacyBootOption (&Option, nullptr, 22), EFI_INVALID_PARAMETER);

  // Above index 16 the AHCI port is not looked at: the controller's path stands for the device.
  Entry = mBios->Table[3];
  // The entry still says port 2, where a disk exists, yet the expected path ends at the
  // controller. Compared with entry 19, no USB node is added, as this is not a USB controller.
  ASSERT_EQ (CreateLegacyBootOption (&Option, &Entry, 24), EFI_SUCCESS);
  EXPECT_EQ (QzHost::DevicePathCopy (Option.FilePath), Concat ({ BbsNodeOf (BBS_HARDDISK, 0, "Seagate: ST1000DM003"), kSataController }));
  FreeLoadOption (&Option);
}

TEST_F (LegacyTest, DevicePathLookups)
{
  // 0xFFFF matches the disk without a port multiplier, while 0 names a particular multiplier port
  // and finds nothing.
  EXPECT_EQ (QzHost::DevicePathCopy (FindAhciDevicePath (0, 0x17, 0, 2, 0xFFFF)), kAhciDisk);
  EXPECT_EQ (FindAhciDevicePath (0, 0x17, 0, 2, 0), nullptr) << "another port multiplier";
  EXPECT_EQ (FindAhciDevicePath (0, 0x17, 1, 2, 0xFFFF), nullptr) << "another function";
  EXPECT_EQ (QzHost::DevicePathCopy (FindNvmeDevicePath (2, 0, 0, 1)), kNvmeNamespace);
  EXPECT_EQ (FindNvmeDevicePath (2, 0, 0, 2), nullptr);
  // The SATA controller does exist at this function; it has no NVMe namespace below it, so the
  // result is still null.
  EXPECT_EQ (FindNvmeDevicePath (0, 0x17, 0, 1), nullptr);
  EXPECT_EQ (QzHost::DevicePathCopy (FindPciDevicePath (3, 0, 0)), kNic);
  EXPECT_EQ (FindPciDevicePath (4, 0, 0), nullptr);
  // True because the disk's path continues that of the controller. It is no test for equal paths.
  EXPECT_TRUE (IsDevicePathOfPciIo (Dp (kAhciDisk), &mSata->PciIo));
  EXPECT_FALSE (IsDevicePathOfPciIo (Dp (kAhciDisk), &mNic->PciIo));
  EXPECT_FALSE (IsDevicePathOfPciIo (Dp (kAhciDisk), nullptr));
}

//
// Comparisons
//
TEST_F (LegacyTest, CompareLegacyOptionsModes)
{
  LOAD_OPTION_RECORD  A = Create (3);
  // Made from the same entry as A but with its own buffers, so the comparison has to look at the
  // contents.
  LOAD_OPTION_RECORD  B = Create (3);
  EXPECT_TRUE (CompareLegacyOptions (&A, &B, LEGACY_COMPARE_EXACT));
  // This mode asks for options that are alike except for the index, which must differ. That is how
  // a moved entry is told from an unchanged one: indexes 3 and 3 fail, 3 and 7 succeed.
  EXPECT_FALSE (CompareLegacyOptions (&A, &B, LEGACY_COMPARE_EXCEPT_INDEX)) << "the same index";
  // Changes the low byte of the index, so B now says 7.
  B.OptionalData[0] = 7;
  EXPECT_FALSE (CompareLegacyOptions (&A, &B, LEGACY_COMPARE_EXACT));
  EXPECT_TRUE (CompareLegacyOptions (&A, &B, LEGACY_COMPARE_EXCEPT_INDEX));

  // A path that is the start of a longer one is not equal to it, whichever comes first.
  LOAD_OPTION_RECORD  Longer;
  Bytes               LongPath = Concat ({ Nodes (QzHost::DevicePathCopy (A.FilePath)), HdNode (1, 0x10), QzHost::DevicePathEnd () });
  // Description and index equal those of A, so nothing but the additional node can make the two
  // differ.
  ASSERT_EQ (MakeOption (&Longer, 1, A.Description, LongPath, U16 ({ 3 })), EFI_SUCCESS);
  EXPECT_FALSE (CompareLegacyOptions (&A, &Longer, LEGACY_COMPARE_EXACT));
  EXPECT_FALSE (CompareLegacyOptions (&Longer, &A, LEGACY_COMPARE_EXACT));
  EXPECT_FALSE (CompareLegacyOptions (&A, nullptr, LEGACY_COMPARE_EXACT));
  FreeLoadOption (&Longer);
  FreeLoadOption (&A);
  FreeLoadOption (&B);
}

TEST_F (LegacyTest, FindLegacyOptionIndexTakesNewStatusFlags)
{
  PutLegacy (7, 3);
  PutOrder (u"BootOrder", { 7 });
  // Set after option 7 was stored and before the fresh one is made, so the two differ in the
  // status flags of their BBS nodes and in nothing else.
  mBios->Table[3].StatusFlags.MediaPresent = BBS_MEDIA_PRESENT;
  LOAD_OPTION_RECORD  Fresh   = Create (3);
  UINTN               Count;
  LOAD_OPTION_RECORD  *Options = GetBootOrderOptions (&Count);
  // In a BBS node the device type is at offset 4, after the four-byte header, and the status flags
  // follow at offset 6.
  UINT16              Flags   = ((const UINT16 *)((const uint8_t *)Fresh.FilePath + 6))[0];

  // The result is a position in Options, not a boot number: option 7 is at 0. A match also
  // rewrites the stored variable when the flags differ.
  EXPECT_EQ (FindLegacyOptionIndex (&Fresh, Options, Count), 0);
  EXPECT_EQ (Stored (7)->FilePath, QzHost::DevicePathCopy (Fresh.FilePath)) << "the option takes the new flags";
  EXPECT_EQ (((const UINT16 *)((const uint8_t *)Fresh.FilePath + 6))[0], Flags) << "the fresh option keeps its own";

  LOAD_OPTION_RECORD  Other = Create (21);
  // Finding nothing gives -1, so the result has to stay signed.
  EXPECT_EQ (FindLegacyOptionIndex (&Other, Options, Count), -1);
  FreeLoadOption (&Other);
  FreeLoadOption (&Fresh);
  FreeLoadOptions (Options, Count);
}

//
// DeleteInvalidLegacyOptions
//
struct INVALID_CASE {
  const char                                *Label;
  UINT16                                    Index;
  // Applied to the option before it is stored, to make it out of date.
  std::function<void (LOAD_OPTION_RECORD &)> Edit;
  // Applied to the BIOS after the option is stored and before the fresh list is made, so that list
  // shows the change.
  std::function<void (FakeLegacyBios &)>     Change;
  bool                                      ExpectKept;
  const char16_t                            *ExpectDescription = nullptr;   // of the kept option, when it changes
};

// The index is the whole of the option data of a legacy option. It is copied as bytes because the
// buffer need not be aligned.
void SetIndex (LOAD_OPTION_RECORD &Option, UINT16 Index) { std::memcpy (Option.OptionalData, &Index, 2); }
// Offset 4 is the device type in the leading BBS node; SetFlags below changes the two bytes after
// it.
void SetDeviceType (LOAD_OPTION_RECORD &Option, UINT16 Type) { std::memcpy ((uint8_t *)Option.FilePath + 4, &Type, 2); }
void SetFlags (LOAD_OPTION_RECORD &Option, UINT16 Flags) { std::memcpy ((uint8_t *)Option.FilePath + 6, &Flags, 2); }
void SetDescription (LOAD_OPTION_RECORD &Option, const std::u16string &Text)
{
  FreePool (Option.Description);
  // The text must come from the pool, since FreeLoadOption releases it later like the one it
  // replaces. The size counts the terminator and is in bytes.
  Option.Description = (CHAR16 *)AllocateCopyPool ((Text.size () + 1) * 2, Text.c_str ());
}

// An option stays when its index is in the table, the entry is usable and of the same type, and a
// device is still there. If just a disk's description differs, it is replaced in place; if the
// path differs, the option goes, with or without a new description. Port 1 is used for the moved
// disk because it holds a device, so a fresh option does exist, on another path. Network
// descriptions and status flags may differ freely.
const INVALID_CASE  mInvalidCases[] = {
  { "CurrentOptionKept", 3, {}, {}, true },
  { "IndexBeyondTheTable", 3, [] (LOAD_OPTION_RECORD &O) { SetIndex (O, 40); }, {}, false },
  { "EntryUnused", 3, {}, [] (FakeLegacyBios &B) { B.Table[3].BootPriority = BBS_IGNORE_ENTRY; }, false },
  { "EntryDisabled", 3, {}, [] (FakeLegacyBios &B) { B.Table[3].BootPriority = BBS_DO_NOT_BOOT_FROM; }, false },
  { "PrioritisedEntryKept", 3, {}, [] (FakeLegacyBios &B) { B.Table[3].BootPriority = 4; }, true },
  { "DeviceTypeChanged", 3, [] (LOAD_OPTION_RECORD &O) { SetDeviceType (O, BBS_CDROM); }, {}, false },
  { "DiskDescriptionChangedUpdatedInPlace", 3, [] (LOAD_OPTION_RECORD &O) { SetDescription (O, u"SEAGATE: ST1000DM003"); }, {},
    true, u"Seagate: ST1000DM003" },
  { "UsbDiskDescriptionChangedUpdatedInPlace", 19, [] (LOAD_OPTION_RECORD &O) { SetDescription (O, u"USB disk"); }, {}, true,
    u"Harddisk" },
  { "DescriptionChangedOnAnotherPortDeleted", 3, [] (LOAD_OPTION_RECORD &O) { SetDescription (O, u"Old disk"); },
    [] (FakeLegacyBios &B) { B.Table[3].IBV1 = BBS_IBV1_AHCI_PORT_VALID | 1; }, false },
  { "NetworkDescriptionMayDiffer", 21, [] (LOAD_OPTION_RECORD &O) { SetDescription (O, u"PXE old"); }, {}, true },
  { "DiskMovedToAnotherPort", 3, {}, [] (FakeLegacyBios &B) { B.Table[3].IBV1 = BBS_IBV1_AHCI_PORT_VALID | 1; }, false },
  { "NetworkOnAnotherController", 21, {}, [] (FakeLegacyBios &B) { B.Table[21].Bus = 0, B.Table[21].Device = 0x17; }, false },
  { "StatusFlagsChangedKept", 3, [] (LOAD_OPTION_RECORD &O) { SetFlags (O, 0x0800); }, {}, true },
  { "NoDeviceForTheEntry", 3, {}, [] (FakeLegacyBios &B) { B.Table[3].Device = 0x11; }, false },
};

class DeleteInvalidTest : public LegacyTest, public ::testing::WithParamInterface<INVALID_CASE> {};

TEST_P (DeleteInvalidTest, KeepsOrDeletes)
{
  const INVALID_CASE  &Case = GetParam ();
  PutLegacy (5, Case.Index, Case.Edit);
  // Number 9 stands for an entry that is not concerned. It has to remain in the record whether 5
  // is deleted or not.
  PutRecord (u"QZ_LegacyBootOrder", MakeRecord ({ 9, 5 }));
  PutOrder (u"BootOrder", { 5 });
  if (Case.Change) {
    Case.Change (*mBios);
  }
  // Has to come after Change, or the list would still describe the old table.
  auto  Fresh = FreshOptions ();
  EXPECT_EQ (DeleteInvalidLegacyOptions (Fresh.data (), Fresh.size ()), EFI_SUCCESS);
  Release (Fresh);

  EXPECT_EQ (GetOrder (u"BootOrder") == std::vector<UINT16> ({ 5 }), Case.ExpectKept);
  EXPECT_EQ (Stored (5).has_value (), Case.ExpectKept);
  if (Case.ExpectKept && (Case.ExpectDescription != nullptr)) {
    EXPECT_EQ (Stored (5)->Description, Case.ExpectDescription);
    // The BBS node holds the description as well, so an update has to replace the path together
    // with the text. A newly made option gives the expected bytes.
    LOAD_OPTION_RECORD  Made = Create (Case.Index);
    EXPECT_EQ (Stored (5)->FilePath, QzHost::DevicePathCopy (Made.FilePath)) << "and the fresh path";
    FreeLoadOption (&Made);
  }
  EXPECT_EQ (RecordNumbers (GetRecord (u"QZ_LegacyBootOrder")),
             Case.ExpectKept ? std::vector<UINT16> ({ 9, 5 }) : std::vector<UINT16> ({ 9 }));
}

INSTANTIATE_TEST_SUITE_P (Cases, DeleteInvalidTest, ::testing::ValuesIn (mInvalidCases), CaseName<INVALID_CASE>);

TEST_F (LegacyTest, DeleteInvalidKeepsUefiManagedAndUnreadableData)
{
  PutOption (1, u"UEFI disk", kAhciDisk, AutoData (), ClassBits (2));
  // Index 40 is beyond the 29 entries, which would delete an unmanaged option. The managed bit
  // alone keeps this one.
  PutLegacy (2, 3, [] (LOAD_OPTION_RECORD &O) { SetIndex (O, 40); O.ExtAttributes = EXT_ATTR_MANAGED | ClassBits (2) | KeyBits (1); });
  // The path length field says 0xFFFF while seven bytes are stored in all, so the option cannot be
  // parsed.
  PutVar (u"Boot0003", gEfiGlobalVariableGuid, { 1, 0, 0, 0, 0xFF, 0xFF, 'x' });      // not a load option
  PutOrder (u"BootOrder", { 1, 2, 3, 4 });                                              // Boot0004 does not exist
  // An empty list of fresh options is valid input.
  EXPECT_EQ (DeleteInvalidLegacyOptions (nullptr, 0), EFI_SUCCESS);

  EXPECT_EQ (GetOrder (u"BootOrder"), std::vector<UINT16> ({ 1, 2 }));
  EXPECT_TRUE (Stored (2).has_value ()) << "a managed BBS option is the boot-order code's";
  EXPECT_TRUE (HasVar (u"Boot0003", gEfiGlobalVariableGuid)) << "an unreadable option leaves BootOrder; its bytes stay";
}

TEST_F (LegacyTest, DeleteInvalidNeedsTheBbsTable)
{
  // This option would be deleted if the table could be read. The failure has to be returned before
  // anything is changed.
  PutLegacy (5, 3, [] (LOAD_OPTION_RECORD &O) { SetIndex (O, 40); });
  PutOrder (u"BootOrder", { 5 });
  mBios->GetBbsInfoStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ (DeleteInvalidLegacyOptions (nullptr, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ (GetOrder (u"BootOrder"), std::vector<UINT16> ({ 5 }));
}

TEST_F (LegacyTest, BbsCountBeyondTheLimitIsCut)
{
  mBios->Table.resize (BBS_TABLE_MAX_ENTRIES + 10, BbsEntry (0, 0, 0, 0, BBS_IGNORE_ENTRY));
  // A copy of a good disk entry past the limit: if the count were not cut, the option would point
  // at a usable entry of the right type.
  mBios->Table[BBS_TABLE_MAX_ENTRIES + 5] = mBios->Table[3];
  PutLegacy (5, 3, [] (LOAD_OPTION_RECORD &O) { SetIndex (O, BBS_TABLE_MAX_ENTRIES + 5); });
  PutOrder (u"BootOrder", { 5 });
  EXPECT_EQ (DeleteInvalidLegacyOptions (nullptr, 0), EFI_SUCCESS);
  EXPECT_TRUE (GetOrder (u"BootOrder").empty ()) << "an index past the entries used is no entry";
}

//
// Moved BBS indexes and managed options
//
TEST_F (LegacyTest, UnmanagedOptionsFollowAMovedBbsIndex)
{
  PutLegacy (1, 3);                                          // disk, now at index 6
  PutLegacy (2, 21);                                         // network, now at index 23
  PutLegacy (3, 3, [] (LOAD_OPTION_RECORD &O) { SetIndex (O, 7); SetDescription (O, u"Old disk"); });   // no such disk any more
  PutOrder (u"BootOrder", { 1, 2, 3 });
  // The copies are made before the old entries are marked unused, since otherwise the new ones
  // would be unusable too.
  mBios->Table[6]  = mBios->Table[3];
  mBios->Table[23] = mBios->Table[21];
  // Options 1 and 2 were stored with indexes 3 and 21 and now point at unused entries, though
  // their devices are still there under 6 and 23.
  mBios->Table[3].BootPriority = mBios->Table[21].BootPriority = BBS_IGNORE_ENTRY;

  // The created options carry the old indexes; the fresh ones the new.
  auto  Fresh = FreshOptions ();
  ReconcileManagedLegacyOptions (Fresh.data (), Fresh.size ());
  // Checked between the two calls because the network option must have its new index already after
  // reconciling. The disk option is checked after both calls.
  EXPECT_EQ (Stored (2)->OptionalData, U16 ({ 23 })) << "add-in options take the new index";
  EXPECT_EQ (DeleteInvalidLegacyOptions (Fresh.data (), Fresh.size ()), EFI_SUCCESS);
  Release (Fresh);

  EXPECT_EQ (Stored (1)->OptionalData, U16 ({ 6 })) << "disk options take the new index";
  EXPECT_EQ (GetOrder (u"BootOrder"), std::vector<UINT16> ({ 1, 2 })) << "the option without a device is deleted";
  EXPECT_FALSE (Stored (3).has_value ());
}

// What happens to a managed option depends on three inputs: whether it is active, whether its
// device is there and whether its class is known. The last three fields are the outcome for the
// option, its contents and its backup.
struct MANAGED_LEGACY_CASE {
  const char  *Label;
  UINT32      Attributes;
  bool        DevicePresent;
  bool        ClassKnown;
  bool        ExpectKept;
  bool        ExpectRestored;
  bool        ExpectBackup;
};

// A known class is needed to stay at all. With the device gone an active option takes the contents
// of its backup, while an inactive one is deleted and its backup kept. The backup is used up or
// dropped in the last two rows, where the option is active and the device gone.
const MANAGED_LEGACY_CASE  mManagedLegacyCases[] = {
  { "PresentKnownClassKept", 1, true, true, true, false, true },
  { "PresentUnknownClassDeleted", 1, true, false, false, false, true },
  { "GoneInactiveDeleted", 0, false, true, false, false, true },
  { "GoneActiveRestoredFromBackup", 1, false, true, true, true, false },
  { "GoneActiveUnknownClassDeleted", 1, false, false, false, false, false },
};

class ManagedLegacyTest : public LegacyTest, public ::testing::WithParamInterface<MANAGED_LEGACY_CASE> {};

TEST_P (ManagedLegacyTest, FollowsItsDeviceAndClass)
{
  const MANAGED_LEGACY_CASE  &Case = GetParam ();
  const UINT32               Ext   = EXT_ATTR_MANAGED | ClassBits (2) | KeyBits (0x21);
  if (Case.ClassKnown) {
    // Without this call no class node exists for the option, which is the unknown-class case.
    HostBootDeviceClass ().AddNode (true, 0x50021, kSataController, 2);
  }
  PutLegacy (4, 3, [&] (LOAD_OPTION_RECORD &O) { O.ExtAttributes = Ext, O.Attributes = Case.Attributes; });
  // The backup is a placeholder for the class and no real device: 0xFFFF as device type and as
  // index matches no entry of the table.
  PutBackup (4, u"HDD:SATA", Concat ({ BbsNodeOf (0xFFFF, 0, ""), kSataController }), U16 ({ 0xFFFF }),
             Ext | EXT_ATTR_CLASS_OPTION, 0);
  PutOrder (u"BootOrder", { 4 });
  if (!Case.DevicePresent) {
    // An unused entry is missing from FreshOptions, and that is how the device counts as gone.
    mBios->Table[3].BootPriority = BBS_IGNORE_ENTRY;
  }
  auto  Fresh = FreshOptions ();
  ReconcileManagedLegacyOptions (Fresh.data (), Fresh.size ());
  Release (Fresh);

  EXPECT_EQ (GetOrder (u"BootOrder") == std::vector<UINT16> ({ 4 }), Case.ExpectKept);
  EXPECT_EQ (Stored (4).has_value (), Case.ExpectKept);
  if (Case.ExpectRestored) {
    // The option was stored as "Seagate: ST1000DM003", so this text can only have come from the
    // backup.
    EXPECT_EQ (Stored (4)->Description, u"HDD:SATA");
  }
  EXPECT_EQ (StoredBackup (4).has_value (), Case.ExpectBackup)
    << "the backup of an active member goes once it was used or its class is gone";
}

INSTANTIATE_TEST_SUITE_P (Cases, ManagedLegacyTest, ::testing::ValuesIn (mManagedLegacyCases), CaseName<MANAGED_LEGACY_CASE>);

TEST_F (LegacyTest, DeleteLegacyBootOptionRenumbersTheRecord)
{
  PutLegacy (5, 3);
  // The three lists are numbers, order values and enabled flags. Deleting 5, which has order value
  // 2, closes the gap: 9 goes from 3 to 2, and 6 keeps 1. The enabled flag of 6 moves along with
  // it to position 1.
  PutRecord (u"QZ_LegacyBootOrder", MakeRecord ({ 9, 5, 6 }, { 3, 2, 1 }, { 1, 0, 1 }));
  UINT16  Order[] = { 9, 5, 6 };
  // The size is in bytes and is updated by the call: three numbers are 6 bytes, two are 4.
  UINTN   Size    = sizeof (Order);
  EXPECT_EQ (DeleteLegacyBootOption (5, Order, &Size), EFI_SUCCESS);
  EXPECT_EQ (Size, 4u);
  EXPECT_EQ (Order[1], 6);
  EXPECT_FALSE (Stored (5).has_value ());
  BOOT_ORDER_RECORD  Record = GetRecord (u"QZ_LegacyBootOrder");
  EXPECT_EQ (RecordNumbers (Record), std::vector<UINT16> ({ 9, 6 }));
  EXPECT_EQ (Record.Order[0], 2);
  EXPECT_EQ (Record.Order[1], 1);
  EXPECT_EQ (Record.EntryEnabled[1], 1);
  // The number is no longer in the array, so the second call fails and leaves the size alone.
  EXPECT_EQ (DeleteLegacyBootOption (5, Order, &Size), EFI_NOT_FOUND);
  EXPECT_EQ (Size, 4u);
}

TEST_F (LegacyTest, RemoveLoadOptionAtShiftsAndCounts)
{
  // FreeLoadOptions gets this array at the end, so it comes from the pool and not from the stack.
  LOAD_OPTION_RECORD  *Options = (LOAD_OPTION_RECORD *)AllocateZeroPool (3 * sizeof (LOAD_OPTION_RECORD));
  // The records are copied with their pointers, so the array now owns their buffers and nothing
  // else may free them.
  Options[0] = Create (3), Options[1] = Create (4), Options[2] = Create (21);
  UINTN  Count = 3;
  EXPECT_EQ (RemoveLoadOptionAt (Options, &Count, 1), EFI_SUCCESS);
  EXPECT_EQ (Count, 2u);
  // Entry 21 has moved from position 2 to 1, in place of the removed entry 4.
  EXPECT_EQ (Options[1].OptionalData[0], 21);
  // Position 2 was valid before the removal. With two options left it equals the count and is
  // refused.
  EXPECT_EQ (RemoveLoadOptionAt (Options, &Count, 2), EFI_INVALID_PARAMETER);
  FreeLoadOptions (Options, Count);
}

//
// The legacy refresh end to end.
//
TEST_F (LegacyTest, RefreshAddsOneOptionPerUsableEntryOnce)
{
  Bench ().InstallRecordingDriver ();
  EFI_HANDLE  Root = Bench ().AddRootBridge (Path ({ PciRootNode () }));
  // Of the four PCI doubles just the NIC has a legacy ROM, so it alone among them should be
  // offered to the driver.
  mBios->RomHandles = { mNic->Handle };
  // No option can be made for this entry. The refresh has to pass over it and still succeed, and
  // index 9 must not show up below.
  mBios->Table[9] = BbsEntry (BBS_HARDDISK, 7, 7, 7);          // usable, but no such device
  // This option is on the same disk as entry 3. It must not count as that entry's option, nor be
  // changed.
  PutOption (1, u"UEFI disk", kAhciDisk, AutoData (), ClassBits (2));
  PutOrder (u"BootOrder", { 1 });

  EXPECT_EQ (RefreshLegacyBootOptions (), EFI_SUCCESS);
  std::vector<UINT16>  Order = GetOrder (u"BootOrder");
  std::vector<Bytes>   Indexes;
  for (UINT16 Number : Order) {
    Indexes.push_back (Stored (Number)->OptionalData);
  }
  EXPECT_EQ (Indexes, std::vector<Bytes> ({ AutoData (), U16 ({ 3 }), U16 ({ 4 }), U16 ({ 5 }), U16 ({ 19 }), U16 ({ 21 }) }))
    << "appended in BBS order after the UEFI option";
  EXPECT_EQ (mBios->RomChecks.size (), 4u) << "every PCI device is asked about its ROM";
  EXPECT_EQ (std::count (Bench ().Offered ().begin (), Bench ().Offered ().end (), Root), 1);
  EXPECT_EQ (std::count (Bench ().Offered ().begin (), Bench ().Offered ().end (), mNic->Handle), 1);
  EXPECT_EQ (std::count (Bench ().Offered ().begin (), Bench ().Offered ().end (), mSata->Handle), 0) << "no legacy ROM";

  EXPECT_EQ (RefreshLegacyBootOptions (), EFI_SUCCESS);
  EXPECT_EQ (GetOrder (u"BootOrder"), Order) << "nothing is added twice";

  // The text is read again at each refresh, so changing it in low memory is enough. The network
  // option is the last in the order, because 21 is the highest index.
  PutRealModeString (kStringSegment, kIba, "IBA GE Slot 0300 v1600");
  EXPECT_EQ (RefreshLegacyBootOptions (), EFI_SUCCESS);
  EXPECT_EQ (GetOrder (u"BootOrder"), Order) << "a new description keeps the number";
  EXPECT_EQ (Stored (Order.back ())->Description, u": IBA GE Slot 0300 v1600");

  // A disc goes into the DVD drive: the entry's status flags change, the option stays.
  mBios->Table[5].StatusFlags.MediaPresent = BBS_MEDIA_PRESENT;
  EXPECT_EQ (RefreshLegacyBootOptions (), EFI_SUCCESS);
  EXPECT_EQ (GetOrder (u"BootOrder"), Order);
  LOAD_OPTION_RECORD  Cd = Create (5);
  // Position 0 is the UEFI option, followed by entries 3, 4 and 5, so Order[3] is the DVD drive's
  // option.
  EXPECT_EQ (Stored (Order[3])->FilePath, QzHost::DevicePathCopy (Cd.FilePath)) << "and takes the new flags";
  FreeLoadOption (&Cd);
}

TEST_F (LegacyTest, ManagedMemberWithNewStatusFlagsIsNoGoneDevice)
{
  const UINT32  Ext = EXT_ATTR_MANAGED | ClassBits (1) | KeyBits (0x22);
  HostBootDeviceClass ().AddNode (true, 0x22, kSataController, 1);
  // Stored while the drive is empty, so its BBS node has the old flags once the table changes
  // below.
  PutLegacy (4, 5, [&] (LOAD_OPTION_RECORD &O) { O.ExtAttributes = Ext; });
  PutBackup (4, u"ODD:SATA", Concat ({ BbsNodeOf (0xFFFF, 0, ""), kSataController }), U16 ({ 0xFFFF }), Ext | EXT_ATTR_CLASS_OPTION, 0);
  PutOrder (u"BootOrder", { 4 });
  // The fresh option now differs from the stored one in the status flags. If that counted as a
  // missing device, the active option would be overwritten with the backup's "ODD:SATA", as in the
  // restored case above.
  mBios->Table[5].StatusFlags.MediaPresent = BBS_MEDIA_PRESENT;
  auto  Fresh = FreshOptions ();
  ReconcileManagedLegacyOptions (Fresh.data (), Fresh.size ());
  Release (Fresh);
  EXPECT_EQ (Stored (4)->Description, u": HL-DT-ST DVDRAM") << "not replaced by its placeholder";
  EXPECT_TRUE (StoredBackup (4).has_value ());
}

TEST_F (LegacyTest, RefreshWithoutLegacyBiosOrTable)
{
  mBios->GetBbsInfoStatus = EFI_NOT_READY;
  EXPECT_EQ (RefreshLegacyBootOptions (), EFI_NOT_READY);
  // The error has to be returned before BootOrder is created.
  EXPECT_FALSE (HasVar (u"BootOrder", gEfiGlobalVariableGuid));

  // Starts over without InstallLegacyBios, so there is no legacy BIOS to be found. The pointers
  // from SetUp belong to the earlier bench and are not used from here on.
  StartPost ();
  Bench ().Reset ();
  EXPECT_EQ (RefreshLegacyBootOptions (), EFI_UNSUPPORTED);
  // Checks the list of writes and not single variables, so a write of any name would fail the
  // test.
  EXPECT_TRUE (Store ().Writes ().empty ());
}

}  // namespace
