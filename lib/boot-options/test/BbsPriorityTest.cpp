/** @file  BBS priorities for a legacy boot: which entries may boot (USB storage and CD-ROM settings,
           bootable El Torito discs, the legacy boot-order list), the order of the BootOrder options
           with their classes, the El Torito reads on media of other block sizes, the USB peripheral
           type, and BootLegacyOption.

           The board: a USB CD-ROM (BBS index 18) and a SATA DVD drive (index 5, AHCI port 1) as
           simulated disks with ISO images, SATA disks at indexes 1..4, and a legacy BIOS double
           whose BBS table the code under test edits in place. **/
#include "RefreshFixture.h"

using namespace BootOptionsTest;

namespace {

// The PCI nodes tie the drives to their BBS entries: device 0x14 function 0 is the controller of
// entries 18 and 19, device 0x17 function 0 that of entries 1 to 5. Change a number here and the
// matching BbsEntry and AddPci calls in Start must change with it.
const Bytes  kUsbCd  = Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (2) });
const Bytes  kSataCd = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (1) });

// The defaults give 0x800 blocks of 2048 bytes, a 4 MiB disc. Catalog counts 2048-byte ISO blocks
// whatever BlockSize is, and 19 lies clear of the descriptors that WriteIsoImage puts in blocks 16
// and 17.
struct MEDIUM {
  UINT32  BlockSize = 2048;
  UINT64  Blocks    = 0x800;
  bool    ElTorito  = true;
  bool    Bootable  = true;
  UINT32  Catalog   = 19;
};

class BbsPriorityTest : public ::testing::Test {
 protected:
  void SetUp () override { Start (MEDIUM (), 5); }

  // Builds the whole board, and a test may call it again to change a setting. The cached boot
  // lists are forgotten first, because the library would otherwise go on answering from the
  // previous board's QZ_LegacyBootOrder. mOrder is not touched, so a test that has already added
  // options must clear it itself.
  void Start (const MEDIUM &Medium, uint8_t UsbPeripheralType, UINT8 UsbStorageBoot = 1, UINT8 CdromBoot = 1)
  {
    ForgetBootListCache ();
    StartPost ([&] {
      QzHost::FakeDisk &UsbCd = QzHost::HostStorage ().AddDisk ("usbcd", kUsbCd, Medium.BlockSize, Medium.Blocks, true);
      UsbCd.Usb = std::make_unique<QzHost::UsbDescriptors> ();
      UsbCd.Usb->Product = u"DVD";
      WriteIsoImage (UsbCd, Medium.ElTorito, Medium.Bootable, Medium.Catalog);
      QzHost::FakeDisk &SataCd = QzHost::HostStorage ().AddDisk ("satacd", kSataCd, 2048, 0x800, true);
      WriteIsoImage (SataCd, true, true);
    });
    Bench ().Reset ();
    Bench ().InstallBootDeviceClass ();
    Bench ().AddDiskInfo (QzHost::HostDiskHandle ("usbcd"), gEfiDiskInfoUsbInterfaceGuid, {}, ScsiInquiry (UsbPeripheralType, "ACME", "DVD"));
    Bench ().AddPci (Path ({ PciRootNode (), PciNode (0x14, 0) }), 0, 0x14, 0);
    Bench ().AddPci (Path ({ PciRootNode (), PciNode (0x17, 0) }), 0, 0x17, 0);
    // Ports 2 to 5 belong to table indexes 1 to 4, as index + 1. These handles get disk info but
    // no block I/O, so an entry naming one of these ports leads to no readable medium.
    for (UINT16 Port = 2; Port < 6; Port++) {
      Bench ().AddDiskInfo (Bench ().AddHandle (Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (Port) })),
                            gEfiDiskInfoAhciInterfaceGuid);
    }
    Bench ().AddDiskInfo (QzHost::HostDiskHandle ("satacd"), gEfiDiskInfoAhciInterfaceGuid);
    mBios = &Bench ().InstallLegacyBios ();
    // Indexes 0 to 20 start out as ignored entries. Those not filled in below stay that way, which
    // lets a test check that unused entries keep their value.
    mBios->Table.assign (21, BbsEntry (0, 0, 0, 0, BBS_IGNORE_ENTRY));
    for (UINT16 Index = 1; Index <= 4; Index++) {
      mBios->Table[Index] = BbsEntry (BBS_HARDDISK, 0, 0x17, 0);
      // The flag says that the port number in the low bits counts: index 1 names port 2, index 4
      // names port 5.
      mBios->Table[Index].IBV1 = BBS_IBV1_AHCI_PORT_VALID | (Index + 1);
      mBios->Table[Index].IBV2 = 0xFFFF;
    }
    mBios->Table[5] = BbsEntry (BBS_CDROM, 0, 0x17, 0);
    mBios->Table[5].IBV1 = BBS_IBV1_AHCI_PORT_VALID | 1;
    mBios->Table[5].IBV2 = 0xFFFF;
    // Entries 18 and 19 share one USB controller, so their device type is what tells the CD-ROM
    // from the hard disk.
    mBios->Table[18] = BbsEntry (BBS_CDROM, 0, 0x14, 0);
    mBios->Table[19] = BbsEntry (BBS_HARDDISK, 0, 0x14, 0);
    // Byte 4 holds the CD-ROM boot setting and byte 5 the USB storage one; swapping them would
    // make the tests switch off the wrong kind of drive.
    PutVar (u"QZ_BootOptions", gQzVendorVariableGuid, { 0, 0, 0, 0, CdromBoot, UsbStorageBoot });
    PutRecord (u"QZ_UefiBootOrder", MakeRecord ({}));
    PutRecord (u"QZ_LegacyBootOrder", MakeRecord ({}));
  }

  // Boot#### Number for BBS entry Index (ExtAttributes Ext), listed in BootOrder in call order.
  void AddLegacy (UINT16 Number, UINT16 Index, UINT32 Ext = 0)
  {
    // An ASSERT here ends this helper but not the calling test, which then goes on with a shorter
    // BootOrder. Ext 0 keeps the attributes that CreateLegacyBootOption chose.
    LOAD_OPTION_RECORD  Option;
    ASSERT_EQ (CreateLegacyBootOption (&Option, &mBios->Table[Index], Index), EFI_SUCCESS);
    Option.OptionNumber  = Number;
    Option.ExtAttributes = (Ext == 0) ? Option.ExtAttributes : Ext;
    ASSERT_EQ (LoadOptionToVariable (&Option), EFI_SUCCESS);
    FreeLoadOption (&Option);
    mOrder.push_back (Number);
    // BootOrder is written anew from mOrder at each call, so a number that a test pushed into
    // mOrder by hand reaches the variable with the next AddLegacy.
    PutVar (u"BootOrder", gEfiGlobalVariableGuid, U16Vector (mOrder));
  }
  // Low byte first, as UEFI stores a UINT16 array: 0x0102 becomes 02 01.
  static Bytes U16Vector (const std::vector<UINT16> &Values)
  {
    Bytes  Out;
    for (UINT16 Value : Values) {
      Out.push_back ((uint8_t)Value);
      Out.push_back ((uint8_t)(Value >> 8));
    }
    return Out;
  }
  // Sets the priorities without booting. The option is read back from its variable, so the test
  // covers what was stored and not the record AddLegacy built. EXPECT is used because ASSERT needs
  // a function that returns void.
  EFI_STATUS Boot (UINT16 Number)
  {
    OptionHolder  Option;
    EXPECT_EQ (ReadBootOption (Number, &Option.Record), EFI_SUCCESS);
    return SetBbsPriorities (&Option.Record);
  }
  UINT16 Priority (UINT16 Index) const { return mBios->Priorities ().at (Index); }

  // Owned by the bench and replaced by every Start, so a pointer or reference into the old table
  // must not be kept across a restart.
  FakeLegacyBios       *mBios;
  std::vector<UINT16>  mOrder;
};

//
// Which entries may boot.
//
struct USB_CD_CASE {
  const char  *Label;
  MEDIUM      Medium;
  uint8_t     PeripheralType;
  UINT8       UsbStorageBoot;
  // True when entry 18 must get a priority, false when it must end as BBS_DO_NOT_BOOT_FROM.
  bool        Allowed;
};

// Each refused case departs from the bootable disc in one respect. 0x2000 blocks of 512 bytes and
// 0x400 of 4096 are both 4 MiB, so there the block size alone decides. A catalog at block 0x40
// starts at 128 KiB, past a disc of 0x20 * 2048 = 64 KiB. 68 blocks of 512 bytes are 34816 bytes,
// exactly 17 * 2048, so that disc ends where the boot record in ISO block 17 would begin.
const USB_CD_CASE  mUsbCdCases[] = {
  { "BootableDisc", {}, 5, 1, true },
  { "OpticalMemoryDevice", {}, 7, 1, true },
  { "UsbStorageBootOff", {}, 5, 0, false },
  { "DiscWithoutElTorito", { .ElTorito = false }, 5, 1, false },
  { "CatalogWithoutBootableEntry", { .Bootable = false }, 5, 1, false },
  { "NotAnOpticalDevice", {}, 0, 1, false },
  { "IsoOn512ByteBlocks", { .BlockSize = 512, .Blocks = 0x2000 }, 5, 1, true },
  { "BlocksLargerThanIsoBlocks", { .BlockSize = 4096, .Blocks = 0x400 }, 5, 1, false },
  { "CatalogBeyondTheMedium", { .Blocks = 0x20, .Catalog = 0x40 }, 5, 1, false },
  { "MediumTooSmallForTheDescriptor", { .BlockSize = 512, .Blocks = 68 }, 5, 1, false },
};

class UsbCdromPriorityTest : public BbsPriorityTest, public ::testing::WithParamInterface<USB_CD_CASE> {
 protected:
  void SetUp () override
  {
    const USB_CD_CASE  &Case = GetParam ();
    // Both sides are in bytes, since Catalog counts ISO blocks and Blocks the medium's own. For
    // the catalog at 0x40 this compares 131072 with 65536.
    if ((Case.Medium.Catalog * 2048ull) >= Case.Medium.Blocks * Case.Medium.BlockSize) {
      // The image's catalog lies past the disk's end: write it elsewhere, point past the end.
      MEDIUM  Medium = Case.Medium;
      Start ({ Medium.BlockSize, Medium.Blocks, Medium.ElTorito, Medium.Bootable, 19 }, Case.PeripheralType, Case.UsbStorageBoot);
      UINT32  Beyond = Case.Medium.Catalog;
      // Offset 71 of the boot record in ISO block 17 is the catalog's block number, the same field
      // that WriteIsoImage fills.
      QzHost::HostStorage ().Disk ("usbcd")->Write (17 * 2048 + 71, &Beyond, 4);
    } else if (Case.Medium.Blocks * Case.Medium.BlockSize < 18 * 2048) {
      Start ({ Case.Medium.BlockSize, 0x2000, true, true, 19 }, Case.PeripheralType, Case.UsbStorageBoot);
      QzHost::HostStorage ().Disk ("usbcd")->BlockCount = Case.Medium.Blocks;
    } else {
      Start (Case.Medium, Case.PeripheralType, Case.UsbStorageBoot);
    }
  }
};

// The booted hard disk takes 0, so an allowed CD-ROM gets the next number, 1.
TEST_P (UsbCdromPriorityTest, OnlyABootableDiscWithUsbStorageBootOn)
{
  AddLegacy (1, 1);
  AddLegacy (2, 18);
  ASSERT_EQ (Boot (1), EFI_SUCCESS);
  EXPECT_EQ (Priority (1), 0);
  EXPECT_EQ (Priority (18), GetParam ().Allowed ? 1 : BBS_DO_NOT_BOOT_FROM);
}

INSTANTIATE_TEST_SUITE_P (Media, UsbCdromPriorityTest, ::testing::ValuesIn (mUsbCdCases), CaseName<USB_CD_CASE>);

TEST_F (BbsPriorityTest, SataCdromNeedsCdromBoot)
{
  AddLegacy (1, 1);
  AddLegacy (2, 5);
  ASSERT_EQ (Boot (1), EFI_SUCCESS);
  EXPECT_EQ (Priority (5), 1);

  Start (MEDIUM (), 5, 1, 0);
  // Start leaves mOrder alone; without this the next AddLegacy would write a BootOrder of 1, 2, 1.
  mOrder.clear ();
  AddLegacy (1, 1);
  AddLegacy (2, 5);
  ASSERT_EQ (Boot (1), EFI_SUCCESS);
  EXPECT_EQ (Priority (5), BBS_DO_NOT_BOOT_FROM);
}

TEST_F (BbsPriorityTest, UsbStorageOffDisablesEveryUsbEntryButTheFirstRange)
{
  Start (MEDIUM (), 5, 0);
  // Index 17 sits on the same USB controller as 18 and 19, so the test shows that the index, not
  // the controller, decides what the USB storage setting covers. The refused entry 19 uses up no
  // number, which is why 17 gets 1.
  mBios->Table[17] = BbsEntry (BBS_HARDDISK, 0, 0x14, 0);
  AddLegacy (1, 1);
  AddLegacy (2, 19);
  AddLegacy (3, 17);
  ASSERT_EQ (Boot (1), EFI_SUCCESS);
  EXPECT_EQ (Priority (19), BBS_DO_NOT_BOOT_FROM);
  EXPECT_EQ (Priority (17), 1) << "index 17 is not one of the USB storage entries";
}

TEST_F (BbsPriorityTest, EntryDisabledInTheLegacyListNeverGetsAPriority)
{
  AddLegacy (1, 1);
  AddLegacy (2, 2);
  AddLegacy (3, 3);
  // The last list holds the enable flags in the order of the first, so the 0 switches off index 2.
  // Index 3 then follows the booted entry directly, with 1 and not 2.
  PutRecord (u"QZ_LegacyBootOrder", MakeRecord ({ 1, 2, 3 }, {}, { 1, 0, 1 }));
  ASSERT_EQ (Boot (1), EFI_SUCCESS);
  EXPECT_EQ (Priority (2), BBS_DO_NOT_BOOT_FROM);
  EXPECT_EQ (Priority (3), 1);
  EXPECT_EQ (Boot (2), EFI_NOT_FOUND) << "a disabled entry cannot be booted";
}

TEST_F (BbsPriorityTest, LegacyListIsReadOnceUntilAReload)
{
  AddLegacy (1, 1);
  AddLegacy (2, 2);
  PutRecord (u"QZ_LegacyBootOrder", MakeRecord ({ 1, 2 }, {}, { 1, 0 }));
  // The first query loads the record. The rewrite further down stays unseen until
  // LoadBootListCache (TRUE), which is also why Start has to forget the cache.
  EXPECT_EQ (GetLegacyEntryEnabled (2), 0);
  EXPECT_EQ (GetLegacyEntryEnabled (7), 1) << "an index no entry lists";
  PutRecord (u"QZ_LegacyBootOrder", MakeRecord ({ 1, 2 }));
  EXPECT_EQ (GetLegacyEntryEnabled (2), 0) << "the record is kept";
  LoadBootListCache (TRUE);
  EXPECT_EQ (GetLegacyEntryEnabled (2), 1);
  Store ().Erase (u"QZ_LegacyBootOrder", gQzVendorVariableGuid);
  LoadBootListCache (TRUE);
  EXPECT_EQ (GetLegacyEntryEnabled (2), 1) << "no record: enabled";
}

//
// The order of the priorities.
//
TEST_F (BbsPriorityTest, BootOrderThenClassMembersRightAfterTheirClass)
{
  // BootOrder becomes 9, 1, 2, 3, 4, 5. Booting option 3 gives index 3 priority 0; option 9 is a
  // UEFI option and uses no number; index 1 gets 1 and index 2 gets 2. Index 4 shares class 4 with
  // index 2 and is pulled forward to 3, so index 19 ends with 4.
  const UINT32  Class4 = EXT_ATTR_MANAGED | ClassBits (2) | KeyBits (4);
  PutOption (9, u"UEFI", kSataCd);
  mOrder.push_back (9);
  AddLegacy (1, 1);
  AddLegacy (2, 2, Class4);
  AddLegacy (3, 3);
  AddLegacy (4, 4, Class4);
  AddLegacy (5, 19);
  ASSERT_EQ (Boot (3), EFI_SUCCESS);
  std::vector<UINT16>  Priorities = mBios->Priorities ();
  // The slice covers table indexes 1 to 4.
  EXPECT_EQ (std::vector<UINT16> (Priorities.begin () + 1, Priorities.begin () + 5), std::vector<UINT16> ({ 1, 2, 0, 3 }))
    << "the booted entry first, then BootOrder, class 4's other member right after its first";
  EXPECT_EQ (Priorities[19], 4);
  EXPECT_EQ (Priorities[5], BBS_UNPRIORITIZED_ENTRY) << "allowed, but no option lists it";
  EXPECT_EQ (Priorities[0], BBS_IGNORE_ENTRY) << "unused entries are left alone";
}

// Options 2 and 3 both name index 2. Option 2 is met again in BootOrder after the booted option 3
// has given the index 0, and must neither overwrite that nor use up a number.
TEST_F (BbsPriorityTest, DuplicateOptionDoesNotTakeTheBootedEntrysPriority)
{
  AddLegacy (1, 1);
  AddLegacy (2, 2);
  AddLegacy (3, 2);
  ASSERT_EQ (Boot (3), EFI_SUCCESS);
  EXPECT_EQ (Priority (2), 0);
  EXPECT_EQ (Priority (1), 1);
}

TEST_F (BbsPriorityTest, BootedEntryMustBeUsableAndOfItsType)
{
  AddLegacy (1, 1);
  AddLegacy (2, 2);
  // Editing the table directly plays a BIOS whose devices changed after the option was stored.
  mBios->Table[2].BootPriority = BBS_IGNORE_ENTRY;
  EXPECT_EQ (Boot (2), EFI_NOT_FOUND);
  mBios->Table[2] = BbsEntry (BBS_EMBED_NETWORK, 0, 0x17, 0);
  EXPECT_EQ (Boot (2), EFI_NOT_FOUND) << "another device type now";
  EXPECT_EQ (SetBbsPriorities (nullptr), EFI_INVALID_PARAMETER);

  Store ().Erase (u"BootOrder", gEfiGlobalVariableGuid);
  EXPECT_EQ (Boot (1), EFI_NOT_FOUND) << "no BootOrder";
  // BootOrder is still missing here, so the test also fixes that the BIOS error is reported ahead
  // of the missing list.
  mBios->GetBbsInfoStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ (Boot (1), EFI_DEVICE_ERROR);
}

//
// BootLegacyOption
//
TEST_F (BbsPriorityTest, BootLegacyOptionBootsThroughTheLegacyBios)
{
  AddLegacy (1, 1);
  AddLegacy (2, 3);
  OptionHolder  Option;
  ASSERT_EQ (ReadBootOption (2, &Option.Record), EFI_SUCCESS);
  // A failing boot status shows that the BIOS result reaches both the return value and the
  // option's Status.
  mBios->BootStatus = EFI_NOT_FOUND;
  EXPECT_EQ (BootLegacyOption (&Option.Record), EFI_NOT_FOUND);
  EXPECT_EQ (Option->Status, EFI_NOT_FOUND);
  ASSERT_EQ (mBios->Boots.size (), 1u);
  Bytes  FilePath = QzHost::DevicePathCopy (Option->FilePath);
  // A BBS node is a 4-byte header, a 2-byte type, 2 bytes of flags, and the text with its zero: 9
  // + 8 = 17 bytes for "Harddisk".
  EXPECT_EQ (mBios->Boots[0].BbsNode, Bytes (FilePath.begin (), FilePath.begin () + 9 + std::strlen ("Harddisk")));
  EXPECT_EQ (mBios->Boots[0].OptionalData, U16 ({ 3 }));
  EXPECT_EQ (mBios->Boots[0].Priorities[3], 0) << "priorities are set before the boot";
  EXPECT_EQ (mBios->Boots[0].Priorities[1], 1);

  mBios->Table[3].BootPriority = BBS_IGNORE_ENTRY;
  EXPECT_EQ (BootLegacyOption (&Option.Record), EFI_NOT_FOUND);
  EXPECT_EQ (mBios->Boots.size (), 1u) << "no boot when the priorities cannot be set";
  EXPECT_EQ (BootLegacyOption (nullptr), EFI_INVALID_PARAMETER);
}

// No legacy BIOS double is installed here. Status starts as success so that the later check proves
// it was overwritten.
TEST (BootLegacyOptionWithoutCsm, IsUnsupported)
{
  StartPost ();
  Bench ().Reset ();
  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, 1, u"Harddisk", Path ({ BbsNode (BBS_TYPE_HARDDRIVE) }), U16 ({ 1 })), EFI_SUCCESS);
  Option->Status = EFI_SUCCESS;
  EXPECT_EQ (BootLegacyOption (&Option.Record), EFI_UNSUPPORTED);
  EXPECT_EQ (Option->Status, EFI_UNSUPPORTED);
}

//
// USB peripheral type and El Torito reads.
//
TEST_F (BbsPriorityTest, UsbPeripheralType)
{
  // 5 is the SCSI type of a CD/DVD device. 0 is the type of a disk and also the answer when no
  // type can be had, so callers cannot tell the two apart.
  EXPECT_EQ (GetUsbPeripheralType (QzHost::HostDiskHandle ("usbcd")), 5);
  EXPECT_EQ (GetUsbPeripheralType (QzHost::HostDiskHandle ("satacd")), 0) << "AHCI disk info";
  EXPECT_EQ (GetUsbPeripheralType (Bench ().AddHandle (Path ({ PciRootNode () }))), 0) << "no disk info";
  EXPECT_EQ (GetUsbPeripheralType (nullptr), 0);
}

// A medium that reports a media change at its first read, as a drive does after a new disc.
struct CHANGING_MEDIUM {
  EFI_BLOCK_IO_PROTOCOL  Protocol;
  EFI_BLOCK_IO_MEDIA     Media;
  QzHost::FakeDisk       *Disk;
  int                    Reads = 0;
};
CHANGING_MEDIUM  mChanging;

// The first read raises MediaId and fails whatever ID it was given. Later reads must carry the new
// ID, so a caller that retries with the one it saved fails again and has to fetch it from Media.
EFI_STATUS EFIAPI
ChangingRead (EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer)
{
  if (mChanging.Reads++ == 0) {
    mChanging.Media.MediaId++;
    return EFI_MEDIA_CHANGED;
  }
  if (MediaId != mChanging.Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  mChanging.Disk->Read (Lba * 2048, Buffer, Size);
  return EFI_SUCCESS;
}

TEST_F (BbsPriorityTest, ElToritoCatalogIsReadAgainAfterAMediaChange)
{
  // ChangingRead works on this one global object and not on This, so its read count has to be
  // cleared before use.
  mChanging = {};
  mChanging.Disk            = QzHost::HostStorage ().Disk ("usbcd");
  mChanging.Media.BlockSize = 2048;
  mChanging.Media.LastBlock = 0x7FF;
  mChanging.Media.MediaPresent = TRUE;
  mChanging.Protocol.Media      = &mChanging.Media;
  mChanging.Protocol.ReadBlocks = ChangingRead;
  UINT32  Catalog = 0;
  EXPECT_TRUE (GetElToritoCatalog (&mChanging.Protocol, &Catalog));
  EXPECT_EQ (Catalog, 19u);
  // One refused read and one good one; the retry succeeds at once with the new media ID.
  EXPECT_EQ (mChanging.Reads, 2);
  EXPECT_FALSE (GetElToritoCatalog (nullptr, &Catalog));
}

//
// The entry's device: the AHCI port comes from IBV1, never from InitPerReserved (offset 0x20).
//
TEST_F (BbsPriorityTest, SataEntryFindsItsDeviceByIbv1)
{
  // The drive is on port 1. Port 3 has a handle with disk info but no block I/O, so the second
  // case finds nothing, although InitPerReserved names the right port.
  struct { UINT32 Ibv1; UINT32 InitPerReserved; bool Found; } const  Cases[] = {
    { BBS_IBV1_AHCI_PORT_VALID | 1, BBS_IBV1_AHCI_PORT_VALID | 3, true },
    { BBS_IBV1_AHCI_PORT_VALID | 3, BBS_IBV1_AHCI_PORT_VALID | 1, false },
    { 0,                            BBS_IBV1_AHCI_PORT_VALID | 3, true },    // no port named: the controller's
  };
  for (const auto &Case : Cases) {
    // A copy, so that the cases leave the BIOS table as it was.
    BBS_TABLE  Entry = mBios->Table[5];
    Entry.IBV1            = Case.Ibv1;
    Entry.InitPerReserved = Case.InitPerReserved;
    EFI_BLOCK_IO_PROTOCOL  *Found = FindBbsEntryBlockIo (&Entry, FALSE);
    EXPECT_EQ (Found != nullptr, Case.Found) << std::hex << Case.Ibv1;
    if (Found != nullptr) {
      EXPECT_TRUE (Found->Media->RemovableMedia);
      EXPECT_EQ (Found->Media->BlockSize, 2048u);
    }
  }
}

TEST_F (BbsPriorityTest, UsbEntryNeedsAnOpticalDevice)
{
  for (uint8_t Type : { 5, 7, 0 }) {
    // The peripheral type is fixed when Start adds the inquiry data, hence a new board for each
    // type. With TRUE the lookup takes types 5 and 7 only; with FALSE the removable medium is
    // enough, even for type 0.
    Start (MEDIUM (), Type);
    EXPECT_EQ (FindBbsEntryBlockIo (&mBios->Table[18], TRUE) != nullptr, Type != 0) << (int)Type;
    EXPECT_EQ (FindBbsEntryBlockIo (&mBios->Table[18], FALSE) != nullptr, true) << "a removable medium without USB";
  }
}

}  // namespace
