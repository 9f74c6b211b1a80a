/** @file  Boot-device classes and option placement (white-box): a class over several POSTs on one
           NV store (placeholder, move of the disk's option, stable number, restore when the disk
           is gone), a second member, a disabled class, a failing write in the move, class keys
           wider than 16 bits, and the BBS matching table. **/
#include "BootSequenceFixture.h"
#include "BootDeviceDoubles.h"
#include "BootSequenceStrings.h"

using namespace BootSequenceTest;

namespace {

// The class node's path. Both disks below extend it by one SATA node, port 0 or port 1, which
// makes them members of the same class.
const Bytes  kSataPrefix = Path ({ PciRootNode (), PciNode (0x17, 0) });
const Bytes  kDisk1      = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
const Bytes  kDisk2      = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (1) });
constexpr UINT16  kDiskOption1 = 0x0005, kDiskOption2 = 0x0006;

// The UEFI option of a disk: its own device path, active, unmanaged.
void
PutDiskOption (UINT16 Number, const Bytes &DiskPath, UINT32 ExtAttributes = 0)
{
  PutVar (BootName (Number), gEfiGlobalVariableGuid,
          Concat ({ LoadOptionImage (LOAD_OPTION_ACTIVE, u"SATA disk", DiskPath), Trailer (ExtAttributes) }));
}

// A copy of a stored option that stays valid after the module's record is released.
struct StoredOption {
  bool    Exists;
  UINT32  Attributes;
  UINT32  Ext;
  Bytes   FilePath;
};

StoredOption
ReadStored (UINT16 Number)
{
  // The holder releases the record when this function ends, which is why the file path is copied
  // out below. A missing option comes back with Exists false and all other fields zero or empty,
  // so an expected 0 proves nothing unless Exists is checked.
  OptionHolder  Option;
  StoredOption  Out = {};
  if (EFI_ERROR (ReadBootOption (Number, &Option.Record))) {
    return Out;
  }
  Out.Exists     = true;
  Out.Attributes = Option->Attributes;
  Out.Ext        = Option->ExtAttributes;
  Out.FilePath   = QzHost::DevicePathCopy (Option->FilePath);
  return Out;
}

// Plays several POSTs against one variable store. A test sets mDisks or mClassKey, calls NextPost
// to rebuild the volatile side from them, writes options and records, and then calls Merge or the
// placement function. Changes to these fields have no effect on the POST already running.
class ClassPlacement : public ::testing::Test {
 protected:
  void SetUp () override
  {
    StartPost ();
    BeginPost ();
  }

  // What every POST of the board has: the class protocol (its node kept over POSTs) and the disks.
  void BeginPost ()
  {
    // The module keeps its class state for one boot; a new POST starts without it.
    ZeroMem (mClassState, sizeof (mClassState));
    Bench ().Reset ();
    Bench ().InstallBootDeviceClass ();
    // The node is created anew in each POST from the current mClassKey and mEnabled, and mNode is
    // pointed at it again.
    mNode = &HostBootDeviceClass ().AddNode (false, mClassKey, kSataPrefix, LOAD_OPTION_CLASS_FIXED, true, mEnabled);
    mNode->SortKey = 10;
    // The class's description comes from the platform's HII strings; the driver's own package
    // stands in for them.
    EFI_HII_HANDLE  Strings = nullptr;
    // Without an HII database, or if the package can't be added, the node simply stays without a
    // description.
    if ((gHiiDatabase != nullptr) &&
        !EFI_ERROR (gHiiDatabase->NewPackageList (gHiiDatabase, (const EFI_HII_PACKAGE_LIST_HEADER *)gBootSequenceHiiPackageList,
                                                  nullptr, &Strings)))
    {
      mNode->DescriptionHandle = Strings;
      mNode->DescriptionId     = STR_UEFI_LIST_EMPTY;
    }
    // Every disk gets its own handle with block I/O; this is what makes it present in this POST.
    // An empty mDisks stands for a board without disks.
    for (const Bytes &Disk : mDisks) {
      Bench ().AddBlockIo (Bench ().AddHandle (Disk), false);
    }
  }

  void NextPost ()
  {
    // Variables survive this reset, while protocols and module state do not. The order matters:
    // the new POST has to be entered before BeginPost installs anything into it.
    QzHost::HostDxe ().ResetInto (EfiResetCold);
    EnterPost ({});
    BeginPost ();
  }

  // Runs the merge over the UEFI class nodes only, with the module's own list for that kind as its
  // second input.
  void Merge () { MergeClassNodes (&HostBootDeviceClass ().Uefi, &mClassState[CLASS_KIND_UEFI].ModuleList, CLASS_KIND_UEFI, nullptr); }

  // The record a repair would write: the given numbers, settled.
  static void PutUefiRecord (std::initializer_list<UINT16> Numbers) { PutRecord (UEFI_BOOT_ORDER_VARIABLE, MakeRecord (Numbers)); }

  // The class entries of this POST, as the repairs build them.
  std::vector<UINT16> ClassEntryNumbers ()
  {
    CLASS_ORDER_ENTRY   *Plain = nullptr;
    UINTN               PlainCount = 0, Count = 0;
    CLASS_ORDER_ENTRY   Entries[CLASS_ENTRY_INITIAL_CAPACITY];
    std::vector<UINT16> Out;

    // The plain options are collected first, because BuildClassEntries takes them as input to find
    // the members of each class.
    CollectPlainOptions (&HostBootDeviceClass ().Protocol, CLASS_KIND_UEFI, &Plain, &PlainCount);
    BuildClassEntries (&HostBootDeviceClass ().Protocol, CLASS_KIND_UEFI, Entries, &Count, CLASS_ENTRY_INITIAL_CAPACITY, Plain,
                       PlainCount, nullptr);
    FreePlainEntries (Plain, PlainCount);
    // Only the option numbers are copied out, as plain values, so it does no harm that the plain
    // entries have been released by now.
    for (UINTN Index = 0; Index < Count; Index++) {
      Out.push_back (Entries[Index].OptionNumber);
    }
    return Out;
  }

  // A POST with two SATA disks of the class, each with its own listed option.
  void PostWithTwoDisks ()
  {
    // Set before NextPost, which creates the disk handles from it. The options, the order and the
    // record follow in the new POST, so that the next merge finds two listed disks and an existing
    // record.
    mDisks = { kDisk1, kDisk2 };
    NextPost ();
    PutDiskOption (kDiskOption1, kDisk1);
    PutDiskOption (kDiskOption2, kDisk2);
    PutOrder (BOOT_ORDER_VARIABLE, { kDiskOption1, kDiskOption2 });
    PutUefiRecord ({ kDiskOption1, kDiskOption2 });
  }

  // kClassFields repeats this key; a change here has to be made there too, or the attribute checks
  // fail.
  UINT64               mClassKey = 0x0003;
  bool                 mEnabled  = true;
  std::vector<Bytes>   mDisks;
  BOOT_CLASS_NODE      *mNode    = nullptr;
};

// The class part of the extended attributes that placeholder and members have in common. The tests
// add EXT_ATTR_MANAGED, EXT_ATTR_CLASS_OPTION or EXT_ATTR_DISABLED to it to tell the states apart.
constexpr UINT32  kClassFields = (0x0003u << EXT_ATTR_CLASS_KEY_SHIFT) | (LOAD_OPTION_CLASS_FIXED << EXT_ATTR_CLASS_SHIFT);

TEST_F (ClassPlacement, OverSeveralPosts)
{
  // POST 1, no record yet: no pass, no placeholder; the present disk is the class entry.
  mDisks = { kDisk1 };
  NextPost ();
  PutDiskOption (kDiskOption1, kDisk1);
  PutOrder (BOOT_ORDER_VARIABLE, { kDiskOption1 });
  // With no UEFI record in the store this merge leaves the boot order as it is, even though the
  // class has a disk present.
  Merge ();
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16> { kDiskOption1 }));
  EXPECT_EQ (ClassEntryNumbers (), (std::vector<UINT16> { kDiskOption1 }));

  // POST 2 with the record: a placeholder takes a free number, the disk's option moves into it,
  // the placeholder is kept as its backup and the disk's old number disappears.
  PutUefiRecord ({ kDiskOption1 });
  NextPost ();
  Merge ();
  std::vector<UINT16>  Order = GetOrder (BOOT_ORDER_VARIABLE);
  ASSERT_EQ (Order.size (), 1u);
  // The test takes the number from the order, since the placeholder may use whichever one is free;
  // only the disk's old number is ruled out.
  UINT16  ClassNumber = Order[0];
  EXPECT_NE (ClassNumber, kDiskOption1);
  EXPECT_FALSE (ReadStored (kDiskOption1).Exists);
  StoredOption  Member = ReadStored (ClassNumber);
  EXPECT_EQ (Member.FilePath, kDisk1);
  EXPECT_EQ (Member.Attributes & LOAD_OPTION_ACTIVE, LOAD_OPTION_ACTIVE);
  // Managed, but without EXT_ATTR_CLASS_OPTION: the class number now holds a real disk and no
  // longer a placeholder.
  EXPECT_EQ (Member.Ext, kClassFields | EXT_ATTR_MANAGED);
  {
    char  BackupName[16];
    // Eight hex digits keep the backup's name apart from the four-digit boot option: number 0x0007
    // would give Boot00000007 next to Boot0007. It is also stored under the vendor GUID.
    std::snprintf (BackupName, sizeof (BackupName), "Boot%08X", ClassNumber);
    OptionHolder  Backup;     // released in this POST
    ASSERT_EQ (VariableToLoadOption ((const CHAR16 *)QzHost::Widen (BackupName).c_str (), &Backup.Record, &gQzVendorVariableGuid),
               EFI_SUCCESS) << "the placeholder is saved as Boot%08x";
    EXPECT_EQ (std::u16string (Backup->Description), u"No UEFI boot options") << "described from the class";
    EXPECT_EQ (Backup->Attributes & LOAD_OPTION_ACTIVE, 0u) << "a placeholder is inactive";
    EXPECT_EQ (Backup->ExtAttributes, kClassFields | EXT_ATTR_MANAGED | EXT_ATTR_CLASS_OPTION);
  }
  EXPECT_EQ (ClassEntryNumbers (), (std::vector<UINT16> { ClassNumber }));
  // Stands in for the repair that would follow the merge: the record now names the class number
  // and not the disk's old one.
  PutUefiRecord ({ ClassNumber });

  // POST 3, nothing changed: the same number, nothing written to it.
  NextPost ();
  // Cleared after the POST has been set up, so the count below covers the writes of the merge
  // alone.
  Store ().ClearWriteLog ();
  Merge ();
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16> { ClassNumber }));
  EXPECT_EQ (Store ().SetCount (BootName (ClassNumber)), 0u);
  EXPECT_EQ (ReadStored (ClassNumber).FilePath, kDisk1);

  // POST 4, the disk is gone: its option under the class number is the placeholder again.
  mDisks = {};
  NextPost ();
  Merge ();
  StoredOption  Restored = ReadStored (ClassNumber);
  ASSERT_TRUE (Restored.Exists);
  // EXT_ATTR_CLASS_OPTION is back, and the file path is the class prefix without a SATA node: the
  // content is that of the placeholder, not of the missing disk. The number stays, so the class
  // keeps its place in the boot order.
  EXPECT_EQ (Restored.Ext, kClassFields | EXT_ATTR_MANAGED | EXT_ATTR_CLASS_OPTION);
  EXPECT_EQ (Restored.Attributes & LOAD_OPTION_ACTIVE, 0u) << "a placeholder is not active";
  EXPECT_EQ (Restored.FilePath, kSataPrefix);
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16> { ClassNumber }));
  EXPECT_EQ (ClassEntryNumbers (), (std::vector<UINT16> { ClassNumber })) << "the placeholder stands for the class";
}

TEST_F (ClassPlacement, SecondDiskBecomesAnInactiveMember)
{
  PostWithTwoDisks ();
  Merge ();

  // The first disk moved into the class number; the second keeps its own number but loses the
  // active bit and becomes managed by the class.
  StoredOption  Second = ReadStored (kDiskOption2);
  ASSERT_TRUE (Second.Exists);
  EXPECT_EQ (Second.Attributes & LOAD_OPTION_ACTIVE, 0u);
  EXPECT_EQ (Second.Ext, kClassFields | EXT_ATTR_MANAGED);
  std::vector<UINT16>  Entries = ClassEntryNumbers ();
  ASSERT_EQ (Entries.size (), 1u) << "the inactive member stays out of the class entries";
  EXPECT_NE (Entries[0], kDiskOption2);
}

TEST_F (ClassPlacement, DisabledClassDisablesItsPlaceholderAndEveryMember)
{
  PostWithTwoDisks ();

  // The merge skips disabled nodes; the repairs place a disabled class's copy directly.
  BOOT_CLASS_NODE  Disabled = *mNode;
  Disabled.Enabled = FALSE;
  UINT16  Number = 0;
  // Number receives the option number used for the class. It need not be one of the disks'
  // numbers, so the checks below read the option through it.
  ASSERT_EQ (EnsureClassOption (&Disabled, &Number, CLASS_KIND_UEFI, nullptr, TRUE), EFI_SUCCESS);
  EnsureClassOption (nullptr, nullptr, CLASS_KIND_UEFI, nullptr, FALSE);

  // The first disk's option was moved to this number, so the flag has to be found there and not
  // under the disk's old number.
  EXPECT_NE (ReadStored (Number).Ext & EXT_ATTR_DISABLED, 0u) << "the class number (its first member)";
  StoredOption  Second = ReadStored (kDiskOption2);
  EXPECT_EQ (Second.Ext, kClassFields | EXT_ATTR_MANAGED | EXT_ATTR_DISABLED) << "the second member stays disabled";
  EXPECT_FALSE (ReadStored (kDiskOption1).Exists) << "the first member moved into the class number";
}

TEST_F (ClassPlacement, FailingWriteInTheMoveKeepsTheDisksOption)
{
  mDisks = {};
  NextPost ();
  PutUefiRecord ({});
  PutOrder (BOOT_ORDER_VARIABLE, {});
  // Merging with an empty record and no disk leaves just a placeholder, whose number the rest of
  // the test uses as the target of the move.
  Merge ();                                           // the placeholder, without a disk
  std::vector<UINT16>  Order = GetOrder (BOOT_ORDER_VARIABLE);
  ASSERT_EQ (Order.size (), 1u);
  UINT16  ClassNumber = Order[0];
  PutUefiRecord ({ ClassNumber });

  mDisks = { kDisk1 };
  NextPost ();
  PutDiskOption (kDiskOption1, kDisk1);
  // The placeholder comes first and the disk's option, still unmanaged, after it; the merge is due
  // to move the second into the first.
  PutOrder (BOOT_ORDER_VARIABLE, { ClassNumber, kDiskOption1 });
  // The raw bytes are saved so that the comparison after the failure would catch a partial change
  // in any field.
  Bytes  Placeholder = GetVar (BootName (ClassNumber), gEfiGlobalVariableGuid);
  // Armed after the test's own writes, which would otherwise use up the fault. It is tied to the
  // class number, the target of the move, so the first write there fails.
  Store ().FailNextSet (EFI_DEVICE_ERROR, BootName (ClassNumber));
  Merge ();

  EXPECT_TRUE (ReadStored (kDiskOption1).Exists) << "the user's option is not lost";
  EXPECT_EQ (ReadStored (kDiskOption1).FilePath, kDisk1);
  EXPECT_EQ (GetVar (BootName (ClassNumber), gEfiGlobalVariableGuid), Placeholder);
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16> { ClassNumber, kDiskOption1 }));

  // The next POST, with a working store, moves it.
  NextPost ();
  Merge ();
  EXPECT_FALSE (ReadStored (kDiskOption1).Exists);
  EXPECT_EQ (ReadStored (ClassNumber).FilePath, kDisk1);
}

struct KEY_CASE {
  const char  *Label;
  friend void PrintTo (const KEY_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  UINT64      ClassKey;
};

class ClassKeys : public ClassPlacement, public ::testing::WithParamInterface<KEY_CASE> {};

TEST_P (ClassKeys, StayInTheirSixteenBits)
{
  // SetUp has already built a node with the default key, so it takes another POST for this key to
  // reach the node.
  mClassKey = GetParam ().ClassKey;
  NextPost ();
  PutUefiRecord ({});
  PutOrder (BOOT_ORDER_VARIABLE, {});
  Merge ();
  std::vector<UINT16>  Order = GetOrder (BOOT_ORDER_VARIABLE);
  ASSERT_EQ (Order.size (), 1u);
  StoredOption  Placeholder = ReadStored (Order[0]);
  EXPECT_EQ (Placeholder.Ext & 0xF8000000u, 0u) << "bits 27-31 stay clear";
  // The stored field keeps the low 16 bits: key 0x10001 is expected back as 0x0001, and its bit 16
  // must not spill into the bits checked above.
  EXPECT_EQ (EXT_ATTR_CLASS_KEY (Placeholder.Ext), (UINT16)GetParam ().ClassKey);
  EXPECT_EQ (EXT_ATTR_CLASS (Placeholder.Ext), LOAD_OPTION_CLASS_FIXED);
  PutUefiRecord ({ Order[0] });

  // The node still has the full key while the store has the shortened one. If the two were
  // compared at full width, 0x10001 would not find its placeholder and a second one would show up
  // in the order.
  NextPost ();
  Merge ();
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), Order) << "the same number next POST, no second placeholder";
}

INSTANTIATE_TEST_SUITE_P (Keys, ClassKeys, ::testing::Values (
  KEY_CASE { "Key0001", 0x0001 }, KEY_CASE { "KeyFFFF", 0xFFFF }, KEY_CASE { "Key10001", 0x10001 }), CaseName<KEY_CASE>);

//
// BBS entries and legacy options.
//
BBS_TABLE
Entry (UINT16 DeviceType, UINT32 Ibv1 = 0, UINT8 PciClass = 1, UINT8 PciSubClass = 6)
{
  // Ibv1 carries the AHCI port in these tests: 0x12 matches SATA port 2 and 0x13 does not. PCI
  // class 1 with subclass 6 is a SATA controller, with subclass 8 an NVMe one.
  BBS_TABLE  Out = BbsEntry (DeviceType, 0, 0x17, 0);
  Out.IBV1     = Ibv1;
  Out.Class    = PciClass;
  Out.SubClass = PciSubClass;
  return Out;
}

// Class is the result expected on a match and is not compared otherwise. Rows that leave out Count
// get 0 by aggregate initialization and so use the whole table.
struct BBS_CASE {
  const char  *Label;
  friend void PrintTo (const BBS_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  UINT16      Index;
  BBS_TABLE   Bbs;
  UINT8       NodeClass;
  Bytes       NodePath;
  BOOLEAN     Match;
  UINT8       Class;
  UINT16      Count;       // entries GetBbsInfo reported; 0: the whole table
};

const Bytes  kSataPort2 = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (2) });
const Bytes  kNvmePath  = Path ({ PciRootNode (), PciNode (0x1D, 0), NvmeNode () });
const Bytes  kAtapiPath = Path ({ PciRootNode (), PciNode (0x1F, 1), Node (MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, { 0, 0, 0, 0 }) });

class BbsMatching : public ::testing::TestWithParam<BBS_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (BbsMatching, IsBbsEntryOfNode)
{
  const BBS_CASE   &Case = GetParam ();
  BBS_TABLE        Table[40];
  BOOT_CLASS_NODE  NodeRecord = {};
  // Starts as 3, a value none of the matching rows expects, so a match that forgets to set the
  // class is noticed.
  UINT8            Class = 3;

  // The entries left at zero have device type 0, which must not match, as the row "TypeZero"
  // shows.
  std::memset (Table, 0, sizeof (Table));
  // Index 0xFFFF can't be stored in a table of 40, but it is still passed to the function, which
  // has to reject it by the count.
  if (Case.Index < 40) {
    Table[Case.Index] = Case.Bbs;     // beyond Count too: the entry must not be read
  }
  // The count is an exclusive limit: entry 19 is out of reach with a count of 19 and matches with
  // 20, though it is filled in both times.
  BBS_TABLE_VIEW  View = { Table, (Case.Count != 0) ? Case.Count : (UINT16)40 };
  NodeRecord.Class = Case.NodeClass;
  NodeRecord.Path  = (EFI_DEVICE_PATH_PROTOCOL *)Case.NodePath.data ();

  EXPECT_EQ (IsBbsEntryOfNode (&View, Case.Index, &NodeRecord, &Class), Case.Match);
  if (Case.Match) {
    EXPECT_EQ (Class, Case.Class);
  }
}

// In these rows the node's class acts as a bit mask: 1 admits removable devices such as the
// CD-ROM, 2 admits fixed disks and 3 both. The index matters as well: the same disk entry matches
// the ATAPI node at index 7 but not at index 8.
INSTANTIATE_TEST_SUITE_P (Table, BbsMatching, ::testing::Values (
  BBS_CASE { "DiskOnAhciPort", 3, Entry (BBS_TYPE_HARDDRIVE, 0x12), 2, kSataPort2, TRUE, 2 },
  BBS_CASE { "DiskOnOtherAhciPort", 3, Entry (BBS_TYPE_HARDDRIVE, 0x13), 2, kSataPort2, FALSE, 2 },
  BBS_CASE { "AhciPortNodeWithoutSata", 3, Entry (BBS_TYPE_HARDDRIVE, 0x12), 2, kNvmePath, FALSE, 2 },
  BBS_CASE { "NvmeDisk", 1, Entry (BBS_TYPE_HARDDRIVE, 0, 1, 8), 2, kNvmePath, TRUE, 2 },
  BBS_CASE { "NvmeDiskNodeWithoutNvme", 1, Entry (BBS_TYPE_HARDDRIVE, 0, 1, 8), 2, kSataPort2, FALSE, 2 },
  BBS_CASE { "IdeDisk", 7, Entry (BBS_TYPE_HARDDRIVE), 3, kAtapiPath, TRUE, 2 },
  BBS_CASE { "DiskIndex8", 8, Entry (BBS_TYPE_HARDDRIVE), 3, kAtapiPath, FALSE, 2 },
  BBS_CASE { "DiskNeedsFixedClass", 3, Entry (BBS_TYPE_HARDDRIVE, 0x12), 1, kSataPort2, FALSE, 2 },
  BBS_CASE { "CdromNeedsRemovableClass", 19, Entry (BBS_TYPE_CDROM), 2, kSataPort2, FALSE, 1 },
  BBS_CASE { "CdromUsb", 19, Entry (BBS_TYPE_CDROM), 1, kSataPort2, TRUE, 1 },
  BBS_CASE { "UsbDiskNeedsFixedBit", 19, Entry (BBS_TYPE_HARDDRIVE), 1, kSataPort2, FALSE, 2 },
  BBS_CASE { "UsbDiskFixedClass", 19, Entry (BBS_TYPE_HARDDRIVE), 2, kSataPort2, TRUE, 2 },
  BBS_CASE { "NetworkAddIn", 24, Entry (BBS_TYPE_EMBEDDED_NETWORK), 3, kSataPort2, TRUE, 1 },
  BBS_CASE { "UnusedEntry", 19, Entry (BBS_TYPE_UNKNOWN), 3, kSataPort2, FALSE, 3 },
  BBS_CASE { "TypeZero", 19, Entry (0), 3, kSataPort2, FALSE, 3 },
  BBS_CASE { "IndexAtTheCount", 19, Entry (BBS_TYPE_CDROM), 1, kSataPort2, FALSE, 1, 19 },
  BBS_CASE { "IndexBelowTheCount", 19, Entry (BBS_TYPE_CDROM), 1, kSataPort2, TRUE, 1, 20 },
  BBS_CASE { "IndexFarBeyond", 0xFFFF, Entry (BBS_TYPE_HARDDRIVE), 3, kSataPort2, FALSE, 3 }), CaseName<BBS_CASE>);

TEST (LegacyOptionMatch, OptionalDataOfFewerThanTwoBytesMatchesNothing)
{
  StartPost ();
  BBS_TABLE  Table[4];
  std::memset (Table, 0, sizeof (Table));
  // Entry 3 is the disk on SATA port 2, the same port as in the node's path, so an option that
  // refers to index 3 has something to match.
  Table[3] = Entry (BBS_TYPE_HARDDRIVE, 0x12);
  BBS_TABLE_VIEW   View = { Table, 4 };
  BOOT_CLASS_NODE  NodeRecord = {};
  NodeRecord.Class = 2;
  NodeRecord.Path  = (EFI_DEVICE_PATH_PROTOCOL *)kSataPort2.data ();
  const Bytes  LegacyPath = Path ({ BbsNode (BBS_TYPE_HARDDRIVE), PciRootNode (), PciNode (0x17, 0), SataNode (2) });
  UINT8  Class;

  // The optional data is read as a 16-bit table index. A single byte 3 has the right value but is
  // too short, and 200 has the right size but lies beyond the four entries.
  for (const Bytes &Data : { Bytes {}, Bytes { 3 }, U16 ({ 3 }), U16 ({ 200 }) }) {
    PutVar (BootName (9), gEfiGlobalVariableGuid,
            Concat ({ LoadOptionImage (LOAD_OPTION_ACTIVE, u"Harddisk", LegacyPath, Data), Trailer (LOAD_OPTION_CLASS_FIXED << 3) }));
    // Only the two-byte 3 may match. The comparison also looks at the length, so the one-byte 3
    // counts as different and is expected to fail.
    EXPECT_EQ (MatchLegacyOptionToNode (&View, 9, &NodeRecord, &Class, FALSE), Data == U16 ({ 3 })) << Data.size () << " bytes";
  }
}

}  // namespace
