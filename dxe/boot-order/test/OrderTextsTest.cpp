/** @file  The boot-order texts and disk maps (white-box): class-node names numbered by instance,
           the generic lines and their counters shared by both lists, "(Disabled)", numbering
           twice in one boot, the legacy class words, the disk map's joins and short-form
           expansion, and an emptied list whose saved forms go so that the next fast POST posts
           and sends nothing for it. **/
#include "BootSequenceFixture.h"
#include "BootDeviceDoubles.h"
#include <BootOptionSettings.h>
#include <DiskMapSmm.h>

using namespace BootSequenceTest;
using QzHost::HostDouble;

namespace {

// The two disks share a controller and differ only in the SATA port, so tests can tell apart
// options that otherwise give the same kind of line.
const Bytes  kSataDisk  = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
const Bytes  kSataDisk2 = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (1) });
const Bytes  kOptical   = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (2) });
const Bytes  kNetwork   = Path ({ PciRootNode (), PciNode (3, 0), MacNode (), Ipv4Node () });

void PutUefiOption (UINT16 Number, const Bytes &FilePath, const std::u16string &Description = u"Option")
{
  PutVar (BootName (Number), gEfiGlobalVariableGuid, Concat ({ LoadOptionImage (LOAD_OPTION_ACTIVE, Description, FilePath), Trailer (0) }));
}

// A legacy option: BBS node of DeviceType, then a device path; OptionalData the BBS index.
void PutLegacyOption (UINT16 Number, UINT16 DeviceType, const Bytes &OptionalData)
{
  // The BBS node comes first and the device path follows it, so the option's type can be read from
  // the first node.
  Bytes  FilePath = Path ({ BbsNode (DeviceType), PciRootNode (), PciNode (0x17, 0) });
  PutVar (BootName (Number), gEfiGlobalVariableGuid,
          Concat ({ LoadOptionImage (LOAD_OPTION_ACTIVE, u"Legacy", FilePath, OptionalData), Trailer (LOAD_OPTION_CLASS_FIXED << 3) }));
}

// Reads a saved text back without its terminator: u"A\n" is stored as 6 bytes, and 6 / 2 - 1 gives
// 2 characters. The variable must hold at least the NUL, or the length would wrap below zero.
std::u16string VarText (const std::u16string &Name)
{
  Bytes  Data = GetVar (Name, gQzVendorVariableGuid);
  return std::u16string ((const char16_t *)Data.data (), Data.size () / 2 - 1);
}

class OrderTexts : public ::testing::Test {
 protected:
  void SetUp () override
  {
    StartPublishingPost ();
    Bench ().Reset ();
    // The driver frees its text after the call: keep a copy as it arrives.
    HostDouble ("SETTING_TEXT_PROTOCOL").SetDefault ("SetSettingText", [this] (const std::vector<uint64_t> &Args) -> uint64_t {
      // Args[0] is the setting number and Args[1] the address of the text. Building the u16string
      // here copies the characters up to the NUL.
      mPosted.emplace_back ((UINT32)Args[0], (const char16_t *)(uintptr_t)Args[1]);
      return EFI_SUCCESS;
    });
  }
  void TearDown () override { ReleaseBootState (); }

  // Class entries of Kind from the given nodes, each bound to its option number.
  void SetClassEntries (UINTN Kind, const std::vector<std::pair<BOOT_CLASS_NODE *, UINT16>> &Entries)
  {
    CLASS_KIND_STATE  *State = &mClassState[Kind];
    // Drops the array of an earlier call, so a test may set the same kind again.
    FreePoolAndNull ((VOID **)&State->ClassEntries);
    // The extra zeroed element keeps the request above zero bytes for an empty list. ClassCount
    // leaves it out: three entries allocate four and count three.
    State->ClassEntries = (CLASS_ORDER_ENTRY *)AllocateZeroPool ((Entries.size () + 1) * sizeof (CLASS_ORDER_ENTRY));
    State->ClassCount   = Entries.size ();
    for (size_t Index = 0; Index < Entries.size (); Index++) {
      SetClassEntry (&State->ClassEntries[Index], Index, Entries[Index].second, Entries[Index].first, Entries[Index].first->Path);
    }
  }

  // Adds a node to the host's class protocol and returns it for the test to adjust. Name is
  // borrowed, not copied, so it must outlive the node; the tests pass literals or null. Tests also
  // hold several of these references at once and rely on earlier nodes staying in place when
  // another is added.
  BOOT_CLASS_NODE &NamedNode (const Bytes &Prefix, const char16_t *Name, UINT16 Instance)
  {
    BOOT_CLASS_NODE  &Node = HostBootDeviceClass ().AddNode (false, 1, Prefix, LOAD_OPTION_CLASS_FIXED);
    Node.Name     = (CHAR16 *)Name;
    Node.Instance = Instance;
    return Node;
  }

  // Setting number and text of each post, in order of arrival.
  std::vector<std::pair<UINT32, std::u16string>>  mPosted;
};

TEST_F (OrderTexts, ClassNamesNumberedByInstanceWhateverTheOrderAndTwiceAlike)
{
  // Instance 2 is added first and also stands first in the record. Numbering by order of
  // appearance would call it 1, so the expected ":2" on the first line can only come from the
  // node's Instance.
  BOOT_CLASS_NODE  &Second = NamedNode (kSataDisk2, u"HDD:SATA", 2);
  BOOT_CLASS_NODE  &First  = NamedNode (kSataDisk, u"HDD:SATA", 1);
  BOOT_CLASS_NODE  &Plain  = NamedNode (kOptical, nullptr, 1);
  PutUefiOption (1, kSataDisk2);
  PutUefiOption (2, kSataDisk);
  PutUefiOption (3, kOptical);
  // Gives the unnamed node's option a block device to be classified by; its line then becomes
  // CDROM:EXPANSION.
  Bench ().AddBlockIo (Bench ().AddHandle (kOptical), true);
  SetClassEntries (CLASS_KIND_UEFI, { { &Second, 1 }, { &First, 2 }, { &Plain, 3 } });
  // Copies the nodes' raw bytes, so a replaced Name pointer or a changed Instance would show. The
  // characters behind Name are not part of the comparison.
  auto  NodeBytes = [&] {
    Bytes  Out;
    for (const BOOT_CLASS_NODE *Node : { &Second, &First, &Plain }) {
      Out.insert (Out.end (), (const uint8_t *)Node, (const uint8_t *)(Node + 1));
    }
    return Out;
  };
  const Bytes  Before = NodeBytes ();

  BOOT_ORDER_RECORD  Record = MakeRecord ({ 1, 2, 3 });
  PublishUefiOrderText (&Record);
  PublishUefiOrderText (&Record);      // a second publication in the same boot

  ASSERT_EQ (mPosted.size (), 2u);
  // Lines follow the record { 1, 2, 3 }: option 1 is bound to instance 2, option 2 to instance 1,
  // and option 3 to the node without a name.
  const std::u16string  Expected = u"HDD:SATA:2\nHDD:SATA:1\nCDROM:EXPANSION\n";
  EXPECT_EQ (mPosted[0], std::make_pair ((UINT32)UEFI_BOOT_ORDER_SETTING_ID, Expected)) << "a node without a name takes the generic line";
  EXPECT_EQ (mPosted[1].second, Expected) << "the nodes were not renamed by the first numbering";
  EXPECT_EQ (VarText (u"UEFI_STRING_MARSHAL"), Expected);
  EXPECT_EQ (NodeBytes (), Before) << "the platform's nodes are untouched";
}

// The disk's option moves into the class placeholder in POST 2; that POST's pass unbinds the
// placed class until the next merge, so its line is the generic one there and the class's again
// from POST 3 on.
TEST_F (OrderTexts, ClassLineOverThePostsOfAPlaceholder)
{
  // The class node covers the controller, a prefix of the disk's path, while the block device and
  // option 3 carry the full path down to the SATA node.
  const Bytes  Controller = Path ({ PciRootNode (), PciNode (0x17, 0) });
  // Rebuilds the bench and its class node for each POST. The options and the boot order are stored
  // once, below, and carry over, so every later POST works on what the one before left in the
  // variables.
  auto  BeginPost = [&] {
    Bench ().Reset ();
    Bench ().InstallBootDeviceClass ();
    BOOT_CLASS_NODE  &Node = NamedNode (Controller, u"HDD:SATA", 1);
    Node.Class   = 3;
    Node.SortKey = 1;
    Bench ().AddBlockIo (Bench ().AddHandle (kSataDisk), false);
  };
  BeginPost ();
  PutUefiOption (3, kSataDisk, u"UEFI QEMU HARDDISK");
  PutUefiOption (2, Path ({ FileNode (u"\\Shell.efi") }), u"Shell");
  PutOrder (BOOT_ORDER_VARIABLE, { 2, 3 });
  // Indexed by Post - 1. Shell matches no device class, so its line is UNKNOWN:EXPANSION without a
  // number. The disk's line leads in POST 1 and follows Shell's from POST 2 on. POST 4 repeats
  // POST 3 to show that the result has settled.
  const std::u16string  Expected[] = { u"HDD:SATA:1\nUNKNOWN:EXPANSION\n", u"UNKNOWN:EXPANSION\nHDD:EXPANSION:1\n",
                                        u"UNKNOWN:EXPANSION\nHDD:SATA:1\n", u"UNKNOWN:EXPANSION\nHDD:SATA:1\n" };
  for (int Post = 1; Post <= 4; Post++) {
    // The install log grows over the whole test; counting from its present length limits the check
    // to this POST's signals.
    size_t  From = Core ().InstallLog ().size ();
    UpdateUefiBootOrder ();
    EXPECT_EQ (SignalsSince (gUefiBootOrderReadySignalGuid, From), 1u) << "with the class protocol, POST " << Post;
    BOOT_ORDER_RECORD  Record = GetRecord (UEFI_BOOT_ORDER_VARIABLE);
    EXPECT_EQ (VarText (u"UEFI_STRING_MARSHAL"), Expected[Post - 1]) << "POST " << Post << ", record "
                                                                    << ::testing::PrintToString (RecordNumbers (Record));
    // This POST's state is released before the reset, and the bench is rebuilt only after it, so
    // that the next repair starts from the stored variables and fresh devices.
    ReleaseBootState ();
    ResetIntoNextPost ();
    BeginPost ();
  }
}

// Traces one HDD counter through both lists: UEFI options 1 and 2 take 1 and 2, and legacy option
// 6 goes on with 3. A disabled entry still uses up its number, so option 2 reads
// HDD:EXPANSION:2(Disabled).
TEST_F (OrderTexts, GenericLinesCountAcrossBothListsAndMarkDisabled)
{
  PutUefiOption (1, kSataDisk);
  PutUefiOption (2, kSataDisk2);
  PutUefiOption (3, kOptical);
  PutUefiOption (4, kNetwork);
  PutUefiOption (5, Path ({ FileNode (u"\\nowhere.efi") }));
  // A second option for the same optical drive: CD-ROM lines carry no counter, so both read alike.
  PutUefiOption (9, kOptical);
  PutLegacyOption (6, BBS_TYPE_HARDDRIVE, U16 ({ 3 }));
  PutLegacyOption (7, BBS_TYPE_CDROM, {});                  // no BBS index: the device type decides
  PutLegacyOption (8, BBS_TYPE_FLOPPY, U16 ({ 40 }));       // no class word: no line
  Bench ().AddBlockIo (Bench ().AddHandle (kSataDisk), false);
  Bench ().AddBlockIo (Bench ().AddHandle (kSataDisk2), false);
  Bench ().AddBlockIo (Bench ().AddHandle (kOptical), true);
  // The cached records say which entries the user disabled: option 2, and legacy option 7.
  BOOT_ORDER_RECORD  Uefi   = MakeRecord ({ 1, 2, 3, 9, 4, 5 }, {}, { 1, 0, 1, 1, 1, 1 });
  // Flags go by position, not by option number: the 0 in second place belongs to option 7 here,
  // and to option 2 in the UEFI record.
  BOOT_ORDER_RECORD  Legacy = MakeRecord ({ 6, 7, 8 }, {}, { 1, 0, 1 });
  PutRecord (UEFI_BOOT_ORDER_VARIABLE, Uefi);
  PutRecord (LEGACY_BOOT_ORDER_VARIABLE, Legacy);
  PutVar (BOOT_OPTION_SETTINGS_VARIABLE, gQzVendorVariableGuid, Bytes (8, 1));

  // The UEFI list has to be published first, because the legacy list continues its counters. The
  // other way round, the legacy disk would be number 1.
  PublishUefiOrderText (&Uefi);
  PublishLegacyOrderText (&Legacy);

  ASSERT_EQ (mPosted.size (), 2u);
  EXPECT_EQ (mPosted[0].second, u"HDD:EXPANSION:1\nHDD:EXPANSION:2(Disabled)\nCDROM:EXPANSION\nCDROM:EXPANSION\n"
                                u"NETWORK IPV4:EXPANSION:1\nUNKNOWN:EXPANSION\n");
  // Three legacy entries give two lines, since option 8 has no class word and is left out without
  // an empty line. The disabled mark still lands on option 7.
  EXPECT_EQ (mPosted[1], std::make_pair ((UINT32)LEGACY_BOOT_ORDER_SETTING_ID,
                                         std::u16string (u"HDD:EXPANSION:3\nCDROM:EXPANSION(Disabled)\n")));
  EXPECT_EQ (VarText (u"LEGACY_STRING_MARSHAL"), mPosted[1].second);
}

struct WORD_CASE {
  const char  *Label;
  friend void PrintTo (const WORD_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  // 0xFFFF serves in the cases as an index that selects nothing, which leaves the device type to
  // decide.
  UINT16          BbsIndex;
  UINT16          DeviceType;       // 0: a path without BBS node
  const char16_t  *Word;            // nullptr: none
};

class LegacyClassWord : public ::testing::TestWithParam<WORD_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (LegacyClassWord, ByIndexAndDeviceType)
{
  const WORD_CASE     &Case = GetParam ();
  LOAD_OPTION_RECORD  Option = {};
  // FilePath owns the bytes that Option.FilePath points to, so it must stay alive until the call
  // has returned.
  Bytes               FilePath = (Case.DeviceType == 0) ? Path ({ PciRootNode () }) : Path ({ BbsNode (Case.DeviceType), PciRootNode () });
  Option.FilePath = (EFI_DEVICE_PATH_PROTOCOL *)FilePath.data ();
  CHAR16  *Word = GetLegacyClassWord (&Option, Case.BbsIndex, Option.FilePath);
  if (Case.Word == nullptr) {
    EXPECT_EQ (Word, nullptr);
  } else {
    ASSERT_NE (Word, nullptr);
    EXPECT_EQ (std::u16string ((const char16_t *)Word), Case.Word);
  }
  // The word is pool memory owned by the caller. This also runs for the cases that expect null,
  // and when ASSERT_NE ends the test early there is no word to free.
  FreePoolAndNull ((VOID **)&Word);
}

// The rows sit at the edges of the rules. Index 18 gives CDROM even for a hard-drive type, and a
// CD-ROM type gives it even with index 0xFFFF. Indexes 19 and 20 give HDD without a hard-drive
// type, whereas the onboard index 8 has that type and index 1 with a floppy type gives nothing.
// Index 9 is no disk in spite of its type. Add-in entries are tried at 21 and 28, where a network
// type gives NETWORK and another type HDD; 29 is already outside.
INSTANTIATE_TEST_SUITE_P (Words, LegacyClassWord, ::testing::Values (
  WORD_CASE { "UsbCdromIndex", 18, BBS_TYPE_HARDDRIVE, u"CDROM" },
  WORD_CASE { "CdromTypeAnyIndex", 0xFFFF, BBS_TYPE_CDROM, u"CDROM" },
  WORD_CASE { "UsbDiskIndexes", 19, 0, u"HDD" },
  WORD_CASE { "UsbDiskIndex20", 20, BBS_TYPE_FLOPPY, u"HDD" },
  WORD_CASE { "OnboardDisk", 8, BBS_TYPE_HARDDRIVE, u"HDD" },
  WORD_CASE { "OnboardIndexNotADisk", 1, BBS_TYPE_FLOPPY, nullptr },
  WORD_CASE { "DiskIndex9", 9, BBS_TYPE_HARDDRIVE, nullptr },
  WORD_CASE { "AddInNetwork", 21, BBS_TYPE_EMBEDDED_NETWORK, u"NETWORK" },
  WORD_CASE { "AddInOther", 28, BBS_TYPE_BEV, u"HDD" },
  WORD_CASE { "PastAddIn", 29, BBS_TYPE_EMBEDDED_NETWORK, nullptr },
  WORD_CASE { "NoIndexNoBbsNode", 0xFFFF, 0, nullptr }), CaseName<WORD_CASE>);

TEST_F (OrderTexts, CounterStopsAt255)
{
  CHAR16  *Text = nullptr;
  for (int Round = 0; Round < 256; Round++) {
    // A fresh pool copy for each round, sized for exactly the text and its NUL. A counter cannot
    // fit in place, which is why AppendClassCounter takes the pointer's address and Text is read
    // and freed through the updated pointer.
    Text = (CHAR16 *)AllocateCopyPool (sizeof (u"HDD:USB"), u"HDD:USB");
    AppendClassCounter (&Text);
    // Round counts from zero, so round 254 is the 255th call and gets the last number, and round
    // 255 is the first call past the limit.
    if (Round == 254) {
      EXPECT_EQ (std::u16string ((const char16_t *)Text), u"HDD:USB:255");
    }
    if (Round == 255) {
      EXPECT_EQ (std::u16string ((const char16_t *)Text), u"HDD:USB") << "nothing appended past 255";
    }
    FreePool (Text);
  }
}

TEST_F (OrderTexts, DiskMapJoinsExpandsAndSendsTheNul)
{
  const Bytes  Partition = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0), HdNode (1, 0x40) });
  Bench ().AddBlockIo (Bench ().AddHandle (Partition), false, true);
  // Only the HD node and the file are stored; the root, PCI and SATA parts expected at the start
  // of the map must come from the partition handle above.
  PutUefiOption (1, Path ({ HdNode (1, 0x40), FileNode (u"\\EFI\\BOOT\\BOOTX64.EFI") }));
  PutUefiOption (2, kNetwork);
  BOOT_ORDER_RECORD  Record = MakeRecord ({ 1, 9, 2 });       // 9 is unreadable: no text

  PublishUefiDiskMap (&Record);

  const std::u16string  Map = VarText (u"QZ_Disk0MapForUefiBootOrder");
  // Position 0 matters: the expanded path opens the map, with no join or short form ahead of it.
  EXPECT_EQ (Map.find (u"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xffff,0x0)/HD(1,GPT,"), 0u) << "expanded: " << QzHost::Narrow (Map);
  EXPECT_NE (Map.find (u"\\EFI\\BOOT\\BOOTX64.EFI\r\n\tPciRoot(0x0)/Pci(0x3,0x0)/MAC("), std::u16string::npos) << QzHost::Narrow (Map);
  // The first and the last join are the same one, so the unreadable entry 9 leaves no empty slot
  // and nothing trails the last text. The check before this one has already shown that a join
  // exists, so the two searches cannot agree by both finding nothing.
  EXPECT_EQ (Map.rfind (u"\r\n\t"), Map.find (u"\r\n\t")) << "one join for two texts";
  ASSERT_EQ (QzHost::DiskMapMessages ().size (), 1u);
  const auto  &Seen = QzHost::DiskMapMessages ()[0];
  EXPECT_EQ (Seen.LayoutFault, "");
  EXPECT_EQ (Seen.Kind, (UINT64)DISK_MAP_KIND_UEFI);
  EXPECT_EQ (Seen.DataSize, (Map.size () + 1) * 2) << "the size includes the NUL";
  EXPECT_EQ (Seen.Text, Map);
}

TEST_F (OrderTexts, UnchangedTextsAreNotWrittenAgain)
{
  const Bytes  Partition = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0), HdNode (1, 0x40) });
  Bench ().AddBlockIo (Bench ().AddHandle (Partition), false, true);
  PutUefiOption (1, Path ({ HdNode (1, 0x40), FileNode (u"\\EFI\\BOOT\\BOOTX64.EFI") }));
  BOOT_ORDER_RECORD  Record = MakeRecord ({ 1 });
  BOOT_ORDER_RECORD  Empty  = MakeRecord ({});

  // Both rounds run in one boot on the same store; what they compare is the text just built with
  // the one already saved.
  for (int Post = 1; Post <= 2; Post++) {
    PublishUefiOrderText (&Record);
    PublishUefiDiskMap (&Record);
  }
  EXPECT_EQ (Store ().SetCount (u"UEFI_STRING_MARSHAL"), 1u) << "the second POST finds the same text";
  EXPECT_EQ (Store ().SetCount (u"QZ_Disk0MapForUefiBootOrder"), 1u);
  EXPECT_EQ (QzHost::DiskMapMessages ().size (), 2u) << "SMM still hears the map each time";

  // Rewrites option 1 with another file name under the same number, so the record stays equal and
  // only the path text differs.
  PutUefiOption (1, Path ({ HdNode (1, 0x40), FileNode (u"\\EFI\\OTHER.EFI") }));
  PublishUefiDiskMap (&Record);
  EXPECT_EQ (Store ().SetCount (u"QZ_Disk0MapForUefiBootOrder"), 2u) << "a changed map is written";

  // A deletion counts as a set: one write from the loop plus the first empty publication makes 2,
  // and the second finds no variable and leaves the count there.
  PublishUefiOrderText (&Empty);
  PublishUefiOrderText (&Empty);
  EXPECT_FALSE (HasVar (u"UEFI_STRING_MARSHAL", gQzVendorVariableGuid));
  EXPECT_EQ (Store ().SetCount (u"UEFI_STRING_MARSHAL"), 2u) << "one deletion; deleting nothing writes nothing";
}

TEST_F (OrderTexts, EmptyListDeletesItsSavedFormsAndSendsNothing)
{
  // Seeds saved forms as an earlier POST would have left them. The same line serves for both
  // variables, since the test looks only at whether they still exist.
  for (const char16_t *Name : { u"UEFI_STRING_MARSHAL", u"QZ_Disk0MapForUefiBootOrder" }) {
    PutVar (Name, gQzVendorVariableGuid, Utf16z (u"HDD:SATA:1\n"));
  }
  PutVar (u"LEGACY_STRING_MARSHAL", gQzVendorVariableGuid, Utf16z (u"CDROM:EXPANSION\n"));
  BOOT_ORDER_RECORD  Empty   = MakeRecord ({});
  // Option 7 is never stored, so this record has a count of one but yields no text. It must end
  // like the empty record, with the saved map deleted and no message sent.
  BOOT_ORDER_RECORD  Missing = MakeRecord ({ 7 });           // no readable entry

  PublishUefiOrderText (&Empty);
  PublishUefiDiskMap (&Missing);
  EXPECT_FALSE (HasVar (u"UEFI_STRING_MARSHAL", gQzVendorVariableGuid));
  EXPECT_FALSE (HasVar (u"QZ_Disk0MapForUefiBootOrder", gQzVendorVariableGuid));
  EXPECT_TRUE (HasVar (u"LEGACY_STRING_MARSHAL", gQzVendorVariableGuid)) << "the other list's forms stay";
  EXPECT_TRUE (mPosted.empty ());
  EXPECT_TRUE (QzHost::DiskMapMessages ().empty ());
}

}  // namespace
