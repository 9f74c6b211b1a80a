/** @file  The UEFI boot-option refresh on the simulated board: candidates, the filter, options whose
           device went away, managed class members and their backups, hard-drive short forms
           folded into their disk's option or restored, descriptions, the HDDP cache lookup, and
           the fast-boot and legacy-hook ends.

           The board: a SATA disk (GPT, an EFI system partition holding the Windows and ubuntu
           loaders) named by its AHCI disk info, and on request a USB stick, a file system without
           Block I/O and a NIC with a Load File child. Successive boots are successive refresh
           calls in one POST: everything the refresh keeps lives in variables. **/
#include "RefreshFixture.h"

using namespace BootOptionsTest;

namespace {

// Start puts no device at this USB path, so an option that carries it counts as one whose device
// went away.
const Bytes  kGoneUsb   = Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (5) });
const Bytes  kNvmePath  = Path ({ PciRootNode (), PciNode (0x1D, 0), NvmeNode (1) });

// The defaults describe a full boot with the SATA disk alone, and a test names only what differs
// from that. Designated initializers must follow the order of declaration, so a new field has to
// go where the existing Start calls still list their fields in order.
struct BOARD {
  bool    Sata = true;
  Bytes   DiskPath = SataPath ();
  bool    Stick = false;
  bool    NonBlockVolume = false;
  bool    Nic = false;
  bool    FullBoot = true;
  // Goes into byte 0 of QZ_BootOptions. With 1 the NIC's Load File handle becomes a candidate;
  // with 0 or 2 it does not.
  UINT8   NetworkBoot = 0;
};

// A file-level counter, because the hook it serves is a plain function without a context argument.
// Start sets it back to zero, so it counts the calls since the last Start.
int  mLegacyRefreshCalls;

EFI_STATUS
CountLegacyRefresh (VOID)
{
  mLegacyRefreshCalls++;
  return EFI_SUCCESS;
}

class RefreshTest : public ::testing::Test {
 protected:
  void SetUp () override { Start (BOARD ()); }

  // Builds the whole board from nothing. SetUp has already run it once when a test calls it again
  // for another board, so the cached boot list and the bench's fakes are reset before anything is
  // added. Tests store their options after this call.
  void Start (const BOARD &Board)
  {
    mBoard = Board;
    ForgetBootListCache ();
    StartPost ([&] {
      if (Board.Sata) {
        AddEspDisk (Board.DiskPath);
      }
      if (Board.Stick) {
        AddStick (u"ACME", u"Stick");
      }
      if (Board.NonBlockVolume) {
        // A RAM disk node has a 34-byte body behind its 4-byte header; zeros do, since the tests
        // look only at the description and not at the node's content. The volume gets no Block
        // I/O, which leads to the generic non-block description.
        QzHost::HostStorage ().AddVolume (Path ({ PciRootNode (), PciNode (0x1E, 0), Node (MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, Bytes (34, 0)) }));
      }
    });
    Bench ().Reset ();
    Bench ().InstallBootDeviceClass ();
    if (Board.FullBoot) {
      // Without this marker the refresh writes no variable and does not reach the legacy hook;
      // FastBootChangesNothing depends on leaving it out.
      Bench ().InstallFullBootMarker ();
    }
    if (Board.Sata) {
      NameEspDisk ();
    }
    // Three handles form the NIC: the PCI function the driver manages, the MAC child and the IPv4
    // Load File handle opened as a child of the MAC. The driver knows its name only for the pair
    // of PCI function and MAC, so a description for the Load File handle has to be found through
    // its parents.
    if (Board.Nic) {
      FakePciDevice  &Pci    = Bench ().AddPci (Path ({ PciRootNode (), PciNode (0x1F, 6) }), 0, 0x1F, 6);
      FakeDriver     &Driver = Bench ().AddDriver ("en-US");
      EFI_HANDLE     Mac     = Bench ().AddHandle (Path ({ PciRootNode (), PciNode (0x1F, 6), MacNode () }));
      FakeLoadFile   &Pxe    = Bench ().AddLoadFile (Path ({ PciRootNode (), PciNode (0x1F, 6), MacNode (), Ipv4Node () }));
      Bench ().Manage (Driver, Pci.Handle);
      Bench ().OpenChild (Driver.Handle, Mac, gEfiDevicePathProtocolGuid, Pxe.Handle);
      Driver.Names[{ Pci.Handle, Mac }] = u"Intel(R) I219-LM";
    }
    PutVar (u"QZ_BootOptions", gQzVendorVariableGuid, { Board.NetworkBoot, 0, 0, 0, 1, 1 });
    mLegacyRefreshCalls = 0;
    // The counting hook replaces the real legacy refresh, so these tests see the UEFI part alone
    // and can still tell whether the end of the refresh was reached.
    mLegacyRefreshHook  = CountLegacyRefresh;
  }

  // The hook is a global that outlives the fixture. Left in place, the counter would stand in for
  // the legacy refresh in whichever test runs next.
  void TearDown () override { mLegacyRefreshHook = RefreshLegacyBootOptions; }

  BOARD  mBoard;
};

//
// Candidates
//
TEST_F (RefreshTest, CandidatesInOrderWithNamesClassesAndTheAutoCreateData)
{
  Start ({ .Stick = true, .NonBlockVolume = true, .Nic = true, .NetworkBoot = 1 });
  UINTN               Count;
  LOAD_OPTION_RECORD  *Candidates = EnumerateBootCandidates (&Count);
  ASSERT_EQ (Count, 4u);
  // The order is part of the check: stick, disk, non-block volume, then network. The stick's name
  // is vendor and product with a space after each, so "ACME" and "Stick" give "ACME Stick " with a
  // trailing space, which lookups by name must repeat.
  struct { std::u16string Description; UINT32 Ext; } Expected[] = {
    { u"ACME Stick ", ClassBits (1) }, { kDiskName, ClassBits (2) }, { u"UEFI Non-Block Boot Device", 0 },
    { u"IPV4 Network - Intel(R) I219-LM", 0 },
  };
  for (UINTN Index = 0; Index < Count; Index++) {
    SCOPED_TRACE (Index);
    EXPECT_EQ (std::u16string (Candidates[Index].Description), Expected[Index].Description);
    EXPECT_EQ (Candidates[Index].ExtAttributes, Expected[Index].Ext);
    EXPECT_EQ (Candidates[Index].OptionNumber, (UINTN)LOAD_OPTION_NUMBER_UNASSIGNED);
    EXPECT_EQ (Candidates[Index].Attributes, (UINT32)LOAD_OPTION_ACTIVE);
    // This optional data marks an option as made by the library. Later refreshes use it to tell
    // their own options, which they may delete, from those an operating system stored.
    EXPECT_EQ (Bytes (Candidates[Index].OptionalData, Candidates[Index].OptionalData + Candidates[Index].OptionalDataSize), AutoData ());
  }
  EXPECT_EQ (QzHost::DevicePathCopy (Candidates[0].FilePath), kStickPath);
  FreeLoadOptions (Candidates, Count);
}

TEST_F (RefreshTest, NetworkBootOffMeansNoLoadFileCandidates)
{
  // The value 2 is here to show that the byte is not taken as on merely for being non-zero. In
  // both rounds the NIC is on the board and only the disk is listed.
  for (UINT8 Setting : { 0, 2 }) {
    Start ({ .Nic = true, .NetworkBoot = Setting });
    UINTN               Count;
    LOAD_OPTION_RECORD  *Candidates = EnumerateBootCandidates (&Count);
    ASSERT_EQ (Count, 1u) << "QZ_BootOptions byte 0 = " << (int)Setting;
    EXPECT_EQ (std::u16string (Candidates[0].Description), kDiskName);
    FreeLoadOptions (Candidates, Count);
  }
}

// The single candidate must have the disk's bare SATA path, with no hard-drive node behind it.
TEST_F (RefreshTest, PartitionsAreNoCandidates)
{
  UINTN               Count;
  LOAD_OPTION_RECORD  *Candidates = EnumerateBootCandidates (&Count);
  ASSERT_EQ (Count, 1u) << "the disk, not its EFI system partition";
  EXPECT_EQ (QzHost::DevicePathCopy (Candidates[0].FilePath), SataPath ());
  FreeLoadOptions (Candidates, Count);
}

TEST_F (RefreshTest, FilterRejectsADeviceForGood)
{
  Start ({ .Stick = true });
  StubBootCandidateFilter  &Filter = Bench ().InstallFilter ();
  Filter.Rejected = { kStickPath };
  RefreshUefiBootOptions ();
  // The second refresh shows that the rejection holds without being remembered: the stick is
  // enumerated again, the filter is asked again, and there is still no option. Two entries in
  // Asked mean one question per refresh.
  RefreshUefiBootOptions ();
  EXPECT_TRUE (NumbersNamed (u"ACME Stick ").empty ());
  EXPECT_EQ (NumbersNamed (kDiskName).size (), 1u);
  EXPECT_EQ (std::count (Filter.Asked.begin (), Filter.Asked.end (), kStickPath), 2) << "asked at every refresh";
}

TEST_F (RefreshTest, FilterThatAnswersWithoutWritingKeepsTheDevice)
{
  // The stick is asked first and rejected; the disk's answer leaves Keep as it found it.
  Start ({ .Stick = true });
  StubBootCandidateFilter  &Filter = Bench ().InstallFilter ();
  Filter.Rejected          = { kStickPath };
  // For the disk the filter returns without touching Keep. If the caller set Keep once before its
  // loop, the stick's rejection would carry over and the count would be 0 instead of 1; the value
  // has to be set anew for each device.
  Filter.SilentAfterReject = true;
  UINTN               Count;
  LOAD_OPTION_RECORD  *Candidates = EnumerateBootCandidates (&Count);
  ASSERT_EQ (Count, 1u);
  EXPECT_EQ (QzHost::DevicePathCopy (Candidates[0].FilePath), SataPath ());
  FreeLoadOptions (Candidates, Count);
}

//
// New and vanished devices
//
TEST_F (RefreshTest, NewUsbStickIsNamedClassedAndAppended)
{
  Start ({ .Stick = true });
  // Gives the disk an option that already matches its candidate, so whatever the refresh adds can
  // only belong to the stick.
  PutOption (0, kDiskName, SataPath (), AutoData (), ClassBits (2));
  PutOrder (u"BootOrder", { 0 });
  RefreshUefiBootOptions ();

  std::vector<UINT16>  Order = GetOrder (u"BootOrder");
  ASSERT_EQ (Order.size (), 2u) << "the disk has its option; the stick gets one";
  EXPECT_EQ (Order[0], 0);
  // The stick's number is read from the end of BootOrder instead of being assumed; what matters is
  // that the new option goes behind the existing one.
  auto  Stick = Stored (Order.back ());
  ASSERT_TRUE (Stick.has_value ());
  EXPECT_EQ (Stick->Description, u"ACME Stick ");
  EXPECT_EQ (Stick->FilePath, kStickPath);
  EXPECT_EQ (Stick->OptionalData, AutoData ());
  EXPECT_EQ (Stick->Ext, ClassBits (1));
  EXPECT_EQ (Stick->Attributes, (UINT32)LOAD_OPTION_ACTIVE);
  EXPECT_EQ (mLegacyRefreshCalls, 1) << "the legacy refresh runs at the end";
}

TEST_F (RefreshTest, VanishedOptionsLeaveBootOrderButKeepTheirVariables)
{
  // The lowest numbers leave BootOrder in the same refresh that adds the disk's option.
  const std::u16string  Names[] = { u"Old stick", u"OS loader on a USB disk", u"Gone disk" };
  PutOption (0, Names[0], kGoneUsb, AutoData (), ClassBits (1));
  // Stored without AutoData (), so this is an operating system's option. It leaves all the same,
  // because its path runs over USB.
  PutOption (1, Names[1], Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (5), HdNode (1, 0x40), FileNode (u"\\a.efi") }));
  PutOption (2, Names[2], Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (3) }), AutoData (), ClassBits (2));
  // Names the same missing SATA port as Boot0002, but has a partition and file behind it and no
  // AutoData (). That difference alone keeps it in BootOrder.
  PutOption (5, u"OS loader on a full path", Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (3), HdNode (1, 0x40), FileNode (u"\\b.efi") }));
  PutOrder (u"BootOrder", { 0, 1, 2, 5 });
  RefreshUefiBootOptions ();

  // Numbers 0, 1 and 2 are out of BootOrder, yet their variables still exist, so the first free
  // number is 3. Choosing by BootOrder alone would pick 0 and overwrite the old stick's variable.
  EXPECT_EQ (GetOrder (u"BootOrder"), std::vector<UINT16> ({ 5, 3 }))
    << "USB options and this library's options without their device leave; a full-path OS option stays; "
       "the disk's new option takes a number no variable holds";
  for (UINT16 Number : { 0, 1, 2 }) {
    ASSERT_TRUE (Stored (Number).has_value ()) << "Boot000" << Number << " keeps its variable";
    EXPECT_EQ (Stored (Number)->Description, Names[Number]);
  }
}

TEST_F (RefreshTest, ProtectedDescriptionsAreLeftAlone)
{
  // Both options share the protected name and each would be touched without it: Boot0001 has lost
  // its device and would leave BootOrder, while Boot0002 is a managed member whose disk reports
  // another name and would be renamed.
  HostBootDeviceClass ().Protect (u"ubuntu");
  PutOption (1, u"ubuntu", kGoneUsb, AutoData (), ClassBits (1));
  PutOption (2, u"ubuntu", SataPath (), AutoData (), EXT_ATTR_MANAGED | ClassBits (2) | KeyBits (7));
  HostBootDeviceClass ().AddNode (false, 7, Path ({ PciRootNode (), PciNode (0x17, 0) }), 2);
  PutOrder (u"BootOrder", { 1, 2 });
  // The test's own writes would be counted otherwise; from here on the log holds those of the
  // refresh.
  Store ().ClearWriteLog ();
  RefreshUefiBootOptions ();

  std::vector<UINT16>  Order = GetOrder (u"BootOrder");
  ASSERT_GE (Order.size (), 2u);
  // Only the first two entries are compared, since the refresh may add options behind them.
  EXPECT_EQ (std::vector<UINT16> (Order.begin (), Order.begin () + 2), std::vector<UINT16> ({ 1, 2 }))
    << "a protected option without its device stays listed";
  EXPECT_EQ (Stored (2)->Description, u"ubuntu") << "a managed option with a protected name is not renamed";
  EXPECT_EQ (Store ().SetCount (u"Boot0001") + Store ().SetCount (u"Boot0002"), 0u);
}

TEST_F (RefreshTest, FastBootChangesNothing)
{
  // The board offers work in both directions, a stick without an option and an option without a
  // device, so an added or a removed entry would show up as a write.
  Start ({ .Stick = true, .FullBoot = false });
  PutOption (1, u"Old stick", kGoneUsb, AutoData (), ClassBits (1));
  PutOrder (u"BootOrder", { 1 });
  Store ().ClearWriteLog ();
  RefreshUefiBootOptions ();
  EXPECT_TRUE (Store ().Writes ().empty ());
  EXPECT_EQ (mLegacyRefreshCalls, 0);
}

//
// Hard-drive short forms
//
struct FOLD_CASE {
  const char  *Label;
  Bytes       DiskPath;
};

// The SATA cases differ in the port multiplier field alone, 0xFFFF and 0. The short form names
// just a partition and a file, so the disk's path has to come from the device found, whatever form
// that path takes.
const FOLD_CASE  mFoldCases[] = {
  { "SataDirect", SataPath (0xFFFF) },
  { "SataPortMultiplierZero", SataPath (0) },
  { "Nvme", kNvmePath },
};

class ShortFormFoldTest : public RefreshTest, public ::testing::WithParamInterface<FOLD_CASE> {
 protected:
  // Replaces the base SetUp instead of adding to it, so the board is built once, with the case's
  // disk path.
  void SetUp () override { Start ({ .DiskPath = GetParam ().DiskPath }); }
};

TEST_P (ShortFormFoldTest, DiskOptionIsFoldedIntoTheOsOptionAndNotMadeAgain)
{
  PutOption (4, kWindows, ShortForm (kWindowsEfi), kWindowsData);
  PutOrder (u"BootOrder", { 4 });

  // When the short form is handled here, the disk has no option to fold yet. The disk is therefore
  // still a new device and gets its own option later in the same refresh.
  RefreshUefiBootOptions ();
  std::vector<UINT16>  Order = GetOrder (u"BootOrder");
  ASSERT_EQ (Order.size (), 2u) << "the first boot sees the OS option beside a new disk option";
  UINT16  Disk = Order[1];
  EXPECT_EQ (Stored (Disk)->FilePath, GetParam ().DiskPath);

  // Now the disk's option exists: its content moves to the backup of Boot0004, its variable is
  // deleted and its number leaves BootOrder. Boot0004 keeps its name and data and gains only the
  // short-form mark.
  RefreshUefiBootOptions ();
  EXPECT_EQ (GetOrder (u"BootOrder"), std::vector<UINT16> ({ 4 }));
  EXPECT_FALSE (Stored (Disk).has_value ()) << "the disk option is deleted";
  ASSERT_TRUE (StoredBackup (4).has_value ());
  EXPECT_EQ (StoredBackup (4)->FilePath, GetParam ().DiskPath) << "and kept as the OS option's backup";
  EXPECT_EQ (Stored (4)->Ext, (UINT32)EXT_ATTR_SHORT_FORM);
  EXPECT_EQ (Stored (4)->Description, kWindows);
  EXPECT_EQ (Stored (4)->OptionalData, kWindowsData);

  // The disk is enumerated on each boot and has no Boot#### variable of its own any more. It must
  // be recognised as covered by Boot0004, or the option would be made and folded again in turns.
  for (int Boot = 0; Boot < 2; Boot++) {
    RefreshUefiBootOptions ();
    EXPECT_EQ (GetOrder (u"BootOrder"), std::vector<UINT16> ({ 4 })) << "no disk option comes back";
  }
}

INSTANTIATE_TEST_SUITE_P (Disks, ShortFormFoldTest, ::testing::ValuesIn (mFoldCases), CaseName<FOLD_CASE>);

TEST_F (RefreshTest, TwoOsOptionsOnOneDiskBothStay)
{
  PutOption (4, kWindows, ShortForm (kWindowsEfi), kWindowsData);
  PutOption (6, u"ubuntu", ShortForm (kUbuntuEfi));
  PutOrder (u"BootOrder", { 4, 6 });
  // Three refreshes are needed to reach the interesting state: the first creates the disk's
  // option, the second folds it into Boot0004, and in the third Boot0006 finds a disk whose option
  // is already taken.
  for (int Boot = 0; Boot < 3; Boot++) {
    RefreshUefiBootOptions ();
  }
  EXPECT_EQ (GetOrder (u"BootOrder"), std::vector<UINT16> ({ 4, 6 }))
    << "the second OS option loses nothing once the first took the disk's option";
}

TEST_F (RefreshTest, ShortFormTakesOverAManagedDiskMember)
{
  // The key 3 in these bits ties the option to the class node added next. That tie belongs to the
  // number Boot0003, which is why the fold runs the other way round here: the OS option's content
  // moves to 3, and 4 is deleted.
  const UINT32  MemberExt = EXT_ATTR_MANAGED | ClassBits (2) | KeyBits (3);
  HostBootDeviceClass ().AddNode (false, 3, Path ({ PciRootNode (), PciNode (0x17, 0) }), 2);
  PutOption (3, kDiskName, SataPath (), AutoData (), MemberExt);
  PutOption (4, kWindows, ShortForm (kWindowsEfi), kWindowsData);
  PutOrder (u"BootOrder", { 3, 4 });
  RefreshUefiBootOptions ();

  EXPECT_EQ (GetOrder (u"BootOrder"), std::vector<UINT16> ({ 3 }));
  EXPECT_FALSE (Stored (4).has_value ());
  EXPECT_EQ (Stored (3)->Description, kWindows) << "the class keeps its number and takes the OS option";
  // The managed, class and key bits must survive the exchange; without them the option would no
  // longer be found as the class's member.
  EXPECT_EQ (Stored (3)->Ext, MemberExt | EXT_ATTR_SHORT_FORM);
  EXPECT_EQ (StoredBackup (3)->Description, kDiskName) << "the member's own content is its backup";
}

TEST_F (RefreshTest, ShortFormReconcileNeedsItsVariableAndArguments)
{
  UINTN               Count;
  LOAD_OPTION_RECORD  *Candidates = EnumerateBootCandidates (&Count);
  OptionHolder        Option;
  // Builds the record in memory only. The first call below is thus refused for want of a stored
  // Boot0004, although the record itself is complete.
  ASSERT_EQ (MakeOption (&Option.Record, 4, kWindows, ShortForm (kWindowsEfi), kWindowsData), EFI_SUCCESS);

  EXPECT_FALSE (ReconcileShortFormOption (&Option.Record, 1, 0, Candidates, &Count)) << "Boot0004 does not exist";
  PutOption (4, kWindows, ShortForm (kWindowsEfi), kWindowsData);
  EXPECT_FALSE (ReconcileShortFormOption (&Option.Record, 1, 1, Candidates, &Count)) << "index beyond the options";
  EXPECT_FALSE (ReconcileShortFormOption (&Option.Record, 1, 0, Candidates, nullptr));
  EXPECT_FALSE (ReconcileShortFormOption (nullptr, 1, 0, Candidates, &Count));
  // None of the refused calls may have changed the candidate count, which is passed by pointer and
  // also used to free the list.
  EXPECT_EQ (Count, 1u);
  // TRUE reports that the short form's disk was found, not that something was folded: the list
  // passed in holds only the OS option, so there is no disk option to take over.
  EXPECT_TRUE (ReconcileShortFormOption (&Option.Record, 1, 0, Candidates, &Count)) << "its disk is a candidate";
  EXPECT_EQ (Count, 1u) << "no option of the disk yet: the candidate stays";
  FreeLoadOptions (Candidates, Count);
}

// A short form marked by an earlier boot that no longer resolves. The board's SATA disk is there
// in each case; what varies is whether the option or its backup refers to it.
struct LOST_CASE {
  const char  *Label;
  // GoogleTest finds this by argument-dependent lookup and prints the label for a failed case
  // instead of the bytes of the struct.
  friend void PrintTo (const LOST_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  // Picks the short form, either the real partition with a missing file or a partition that is not
  // there, and for an unmanaged backup also whether its path is the board's disk. The managed
  // backups choose their path by their own enumerator.
  bool        DiskPresent;
  bool        AutoCreated;
  enum { NoBackup, UnmanagedBackup, Placeholder, MemberOfTheDisk, MemberOfAnAbsentDisk } Backup;
  bool        ExpectRestored;
  bool        ExpectKept;
};

// The order of the rules shows in neighbouring cases. A backup whose device is present is
// restored. Failing that, an OS option stays, and the library's own option is deleted unless its
// backup is managed: with a backup of an absent disk, the managed bits alone decide between kept
// and deleted.
const LOST_CASE  mLostCases[] = {
  { "OsOptionDiskAbsentKept", false, false, LOST_CASE::NoBackup, false, true },
  { "OsOptionFileMissingKept", true, false, LOST_CASE::NoBackup, false, true },
  { "OsOptionBackupOfAbsentDiskKept", false, false, LOST_CASE::UnmanagedBackup, false, true },
  { "OsOptionBackupOfPresentDiskRestored", true, false, LOST_CASE::UnmanagedBackup, true, true },
  { "PlaceholderBackupNamesNoDeviceKept", false, false, LOST_CASE::Placeholder, false, true },
  { "ManagedBackupOfAPresentDiskRestored", false, false, LOST_CASE::MemberOfTheDisk, true, true },
  { "ManagedBackupOfAnAbsentDiskKept", false, false, LOST_CASE::MemberOfAnAbsentDisk, false, true },
  { "OwnOptionWithManagedBackupOfAnAbsentDiskKept", false, true, LOST_CASE::MemberOfAnAbsentDisk, false, true },
  { "OwnOptionDeleted", false, true, LOST_CASE::NoBackup, false, false },
  { "OwnOptionWithBackupOfAbsentDiskDeleted", false, true, LOST_CASE::UnmanagedBackup, false, false },
};

class LostShortFormTest : public RefreshTest, public ::testing::WithParamInterface<LOST_CASE> {
 protected:
  void SetUp () override { Start ({ .Sata = true }); }
};

TEST_P (LostShortFormTest, RestoredKeptOrDeleted)
{
  const LOST_CASE  &Case = GetParam ();
  // A partition that is not there (another GUID), or the right partition with a missing file.
  Bytes  Short = Case.DiskPresent ? ShortForm (u"\\EFI\\Microsoft\\Boot\\gone.efi")
                                  : Path ({ HdNode (1, 0x70), FileNode (kWindowsEfi) });
  PutOption (4, kWindows, Short, Case.AutoCreated ? AutoData () : kWindowsData, EXT_ATTR_SHORT_FORM);
  if (Case.Backup == LOST_CASE::UnmanagedBackup) {
    PutBackup (4, kDiskName, Case.DiskPresent ? SataPath () : SataPath (0x7), AutoData (), ClassBits (2));
  } else if (Case.Backup == LOST_CASE::Placeholder) {
    // The path ends at the controller. The disk sits below it, but no candidate has exactly this
    // path, so a match by prefix would wrongly restore the placeholder.
    PutBackup (4, u"HDD:SATA", Path ({ PciRootNode (), PciNode (0x17, 0) }), AutoData (),
               EXT_ATTR_MANAGED | EXT_ATTR_CLASS_OPTION | ClassBits (2) | KeyBits (3), 0);
  } else if (Case.Backup != LOST_CASE::NoBackup) {
    PutBackup (4, kDiskName, (Case.Backup == LOST_CASE::MemberOfTheDisk) ? SataPath () : SataPath (0x7), AutoData (),
               EXT_ATTR_MANAGED | ClassBits (2) | KeyBits (3));
  }
  PutOrder (u"BootOrder", { 4 });
  RefreshUefiBootOptions ();

  std::vector<UINT16>  Order = GetOrder (u"BootOrder");
  // Looks for the number instead of comparing the whole list, because the board's disk may get an
  // option of its own in the same refresh.
  EXPECT_EQ (std::find (Order.begin (), Order.end (), 4) != Order.end (), Case.ExpectKept);
  auto  Option = Stored (4);
  if (Case.ExpectRestored) {
    ASSERT_TRUE (Option.has_value ());
    EXPECT_NE (Option->Description, kWindows) << "the backup came back under the number";
    EXPECT_FALSE (StoredBackup (4).has_value ()) << "and the backup is gone";
  } else if (Case.ExpectKept) {
    ASSERT_TRUE (Option.has_value ());
    EXPECT_EQ (Option->FilePath, Short) << "left as it is";
    EXPECT_EQ (StoredBackup (4).has_value (), Case.Backup != LOST_CASE::NoBackup) << "with its backup";
  } else {
    EXPECT_FALSE (Option.has_value ());
    EXPECT_FALSE (StoredBackup (4).has_value ());
  }
  if (Case.ExpectRestored) {
    // Exactly one option may carry the disk's name. A second would mean that the disk was still
    // treated as new after its option had come back from the backup.
    EXPECT_EQ (NumbersNamed (kDiskName), std::vector<UINT16> ({ 4 })) << "the restored disk option stands for the candidate";
  }
}

INSTANTIATE_TEST_SUITE_P (Cases, LostShortFormTest, ::testing::ValuesIn (mLostCases), CaseName<LOST_CASE>);

//
// Managed class members and placeholders
//
const Bytes  kClassPrefix = Path ({ PciRootNode (), PciNode (0x17, 0) });
// Another port of the same controller: the path lies under the class prefix, but no disk answers
// there.
const Bytes  kGoneSata    = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (4) });

struct MANAGED_CASE {
  const char      *Label;
  UINT32          Ext;
  UINT32          Attributes;
  Bytes           FilePath;
  bool            ClassKnown;
  bool            HasBackup;
  bool            ExpectListed;
  std::u16string  ExpectDescription;
  bool            ExpectBackup;
};

const UINT32  kMember      = EXT_ATTR_MANAGED | ClassBits (2) | KeyBits (9);
// Differs from a member by the class-option bit. It stands for the class itself, with the class
// prefix as its path, and shares key 9 with the members.
const UINT32  kPlaceholder = EXT_ATTR_MANAGED | EXT_ATTR_CLASS_OPTION | ClassBits (2) | KeyBits (9);

// For an active member without its device, the class and the backup decide: both present bring the
// placeholder back and use up the backup, an unknown class takes the number out of BootOrder and
// drops the backup, and no backup leaves everything alone. An inactive member leaves but keeps its
// backup. The Samsung name repeats kDiskName and must change with it.
const MANAGED_CASE  mManagedCases[] = {
  { "ActiveMemberGoneRestoresPlaceholder", kMember, 1, kGoneSata, true, true, true, u"HDD:SATA", false },
  { "ActiveMemberGoneUnknownClassLeaves", kMember, 1, kGoneSata, false, true, false, u"Gone", false },
  { "ActiveMemberGoneNoBackupStays", kMember, 1, kGoneSata, true, false, true, u"Gone", false },
  { "InactiveMemberGoneLeaves", kMember, 0, kGoneSata, true, true, false, u"Gone", true },
  { "MemberPresentUntouched", kMember, 1, SataPath (), false, true, true, u"Samsung SSD 860 EVO 500GB", true },
  { "PlaceholderOfKnownClassStays", kPlaceholder, 0, kClassPrefix, true, false, true, u"Gone", false },
  { "PlaceholderOfUnknownClassLeaves", kPlaceholder, 0, kClassPrefix, false, false, false, u"Gone", false },
};

class ManagedOptionTest : public RefreshTest, public ::testing::WithParamInterface<MANAGED_CASE> {};

TEST_P (ManagedOptionTest, FollowsItsDevice)
{
  const MANAGED_CASE  &Case = GetParam ();
  if (Case.ClassKnown) {
    // The node's key has more than 16 bits; the option carries the low 16.
    HostBootDeviceClass ().AddNode (false, 0x10009, kClassPrefix, 2);
  }
  // Present in all cases with the exact key 9. If the lookup ignored the managed flag, the cases
  // with an unknown class would find this node and fail.
  HostBootDeviceClass ().AddNode (false, 9, kClassPrefix, 2, false);    // unmanaged: never the class
  std::u16string  Description = (Case.FilePath == SataPath ()) ? kDiskName : u"Gone";
  PutOption (2, Description, Case.FilePath, AutoData (), Case.Ext, Case.Attributes);
  if (Case.HasBackup) {
    PutBackup (2, u"HDD:SATA", kClassPrefix, AutoData (), kPlaceholder, 0);
  }
  PutOrder (u"BootOrder", { 2 });

  UINTN               Count;
  LOAD_OPTION_RECORD  *Candidates = EnumerateBootCandidates (&Count);
  // Calls this one step instead of the whole refresh, so BootOrder shows its effect alone and no
  // new disk option is mixed in. The candidates remain the caller's to free.
  ReconcileManagedUefiOptions (Candidates, Count);
  FreeLoadOptions (Candidates, Count);
  std::vector<UINT16>  Order = GetOrder (u"BootOrder");
  EXPECT_EQ (std::find (Order.begin (), Order.end (), 2) != Order.end (), Case.ExpectListed);
  ASSERT_TRUE (Stored (2).has_value ()) << "the variable stays in every case";
  EXPECT_EQ (Stored (2)->Description, Case.ExpectDescription);
  EXPECT_EQ (StoredBackup (2).has_value (), Case.ExpectBackup);
}

INSTANTIATE_TEST_SUITE_P (Cases, ManagedOptionTest, ::testing::ValuesIn (mManagedCases), CaseName<MANAGED_CASE>);

TEST_F (RefreshTest, ManagedMemberTakesTheDevicesName)
{
  // Active and hidden; with no backup to fall back on, the member stays and is renamed.
  const UINT32  Ext        = EXT_ATTR_MANAGED | ClassBits (2) | KeyBits (9);
  // The hidden bit is there to be lost: a rename that rebuilt the option from the candidate, whose
  // attributes are just active, would drop it.
  const UINT32  Attributes = LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN;
  HostBootDeviceClass ().AddNode (false, 9, kClassPrefix, 2);
  PutOption (2, u"Old name", SataPath (), AutoData (), Ext, Attributes);
  PutOrder (u"BootOrder", { 2 });
  RefreshUefiBootOptions ();

  EXPECT_EQ (GetOrder (u"BootOrder"), std::vector<UINT16> ({ 2 })) << "the member stands for the disk: no new option";
  EXPECT_EQ (Stored (2)->Description, kDiskName);
  EXPECT_EQ (Stored (2)->Attributes, Attributes) << "only the description changes";
  EXPECT_EQ (Stored (2)->Ext, Ext);
}

TEST_F (RefreshTest, InactiveMemberWithTheDevicesNameStandsForIt)
{
  const UINT32  Ext = EXT_ATTR_MANAGED | ClassBits (2) | KeyBits (9);
  HostBootDeviceClass ().AddNode (false, 9, kClassPrefix, 2);
  // Attributes are 0 while the candidate is active. Were the two compared as they stand, the disk
  // would look unlisted and get a second option; nor may the refresh switch this one on.
  PutOption (2, kDiskName, SataPath (), AutoData (), Ext, 0);
  PutOrder (u"BootOrder", { 2 });
  RefreshUefiBootOptions ();
  EXPECT_EQ (GetOrder (u"BootOrder"), std::vector<UINT16> ({ 2 })) << "a managed option counts as active: no second option";
  EXPECT_EQ (Stored (2)->Attributes, 0u);
}

TEST_F (RefreshTest, ClassNodeLookupUsesTheLow16BitsOfTheKey)
{
  // 0x30005 has the low half 5 and is found as 5. 0x20006 gives 6 but sits among the legacy nodes,
  // and 8 matches a node that is not managed. Key 3 belongs to no node.
  HostBootDeviceClass ().AddNode (false, 0x30005, kClassPrefix, 2);
  HostBootDeviceClass ().AddNode (true, 0x20006, kClassPrefix, 2);
  HostBootDeviceClass ().AddNode (false, 8, kClassPrefix, 2, false);
  EXPECT_TRUE (FindUefiClassNode (5));
  EXPECT_FALSE (FindUefiClassNode (6)) << "a legacy node";
  EXPECT_TRUE (FindLegacyClassNode (6));
  EXPECT_FALSE (FindUefiClassNode (8)) << "not managed";
  EXPECT_FALSE (FindUefiClassNode (3));
}

TEST_F (RefreshTest, LoopingClassListEndsTheWalk)
{
  BOOT_CLASS_NODE  &Node = HostBootDeviceClass ().AddNode (false, 1, kClassPrefix, 2, false);
  // The walk normally stops when it is back at the list head. Here it stays on this node, whose
  // key 1 does not match, so the lookup for 2 needs a limit of its own; without one the test would
  // hang instead of failing.
  Node.Link.ForwardLink  = &Node.Link;     // a list that never returns to its head
  EXPECT_FALSE (FindUefiClassNode (2));
}

//
// Backups
//
TEST_F (RefreshTest, BackupOptionAsCopiesTheBytes)
{
  PutOption (0x1A, u"Disk", SataPath (), AutoData (), ClassBits (2));
  // The source number comes first, then the backup's. Numbers are written in hexadecimal, four
  // digits for the option and eight for the backup, and the backup lies under the vendor GUID, so
  // the two names cannot collide.
  ASSERT_EQ (BackupOptionAs (0x1A, 0x2B), EFI_SUCCESS);
  const auto  *Backup = Store ().Find (u"Boot0000002B", gQzVendorVariableGuid);
  ASSERT_NE (Backup, nullptr);
  EXPECT_EQ (Backup->Data, GetVar (u"Boot001A", gEfiGlobalVariableGuid));
  EXPECT_EQ (Backup->Attributes, kNvBsRt);
  EXPECT_EQ (BackupOptionAs (0x1B, 0x2B), EFI_NOT_FOUND);
}

//
// HDDP cache
//
struct HDDP_CASE {
  const char  *Label;
  Bytes       Cache;          // empty: no variable
  Bytes       ShortForm;
  Bytes       Expected;       // empty: NULL
};

const Bytes  kCachedA = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0), HdNode (1, 0x10) });
const Bytes  kCachedB = Path ({ PciRootNode (), PciNode (0x1D, 0), NvmeNode (), HdNode (2, 0x30) });
Bytes MultiInstance (const Bytes &A, const Bytes &B)
{
  Bytes  Out = A;
  // A device path ends in a 4-byte node of type, subtype and two length bytes, so the subtype is
  // the third byte from the end. Changing it makes A's end node a separator; a reader would
  // otherwise stop there and never reach B.
  Out[Out.size () - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  Out.insert (Out.end (), B.begin (), B.end ());
  return Out;
}
Bytes MbrNode (UINT32 Partition, uint8_t Signature)
{
  Bytes  Node = HdNode (Partition, Signature, SIGNATURE_TYPE_MBR);
  return Node;
}
// Signature 0x30 is that of the second cached path, whose partition number is 2, not 7.
Bytes WithDifferentPartitionNumber ()
{
  Bytes  Short = Path ({ HdNode (7, 0x30), FileNode (u"\\x.efi") });
  return Short;
}

// A match yields the cached instance followed by whatever stood behind the short form's hard-drive
// node. The hard-drive node itself comes from the cache, so a short form with partition 7 returns
// with partition 2. The broken cache lacks its last 4 bytes, the end node, and gives the same
// result as no cache.
const HDDP_CASE  mHddpCases[] = {
  { "SecondInstanceMatches", MultiInstance (kCachedA, kCachedB), Path ({ HdNode (2, 0x30), FileNode (u"\\x.efi") }),
    Path ({ PciRootNode (), PciNode (0x1D, 0), NvmeNode (), HdNode (2, 0x30), FileNode (u"\\x.efi") }) },
  { "SignatureDecidesNotThePartitionNumber", MultiInstance (kCachedA, kCachedB), WithDifferentPartitionNumber (),
    Path ({ PciRootNode (), PciNode (0x1D, 0), NvmeNode (), HdNode (2, 0x30), FileNode (u"\\x.efi") }) },
  { "NoMatch", MultiInstance (kCachedA, kCachedB), Path ({ HdNode (1, 0x70) }), {} },
  { "NoCache", {}, Path ({ HdNode (1, 0x10) }), {} },
  { "MbrSignatureOfFourBytes", Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (1), MbrNode (1, 0x10) }),
    Path ({ MbrNode (1, 0x10) }), Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (1), MbrNode (1, 0x10) }) },
  { "BrokenCacheIgnored", Bytes (kCachedA.begin (), kCachedA.end () - 4), Path ({ HdNode (1, 0x10) }), {} },
  { "NotAShortForm", kCachedA, Path ({ PciRootNode () }), {} },
};

class HddpTest : public RefreshTest, public ::testing::WithParamInterface<HDDP_CASE> {};

TEST_P (HddpTest, FindsTheCachedFullPath)
{
  const HDDP_CASE  &Case = GetParam ();
  if (!Case.Cache.empty ()) {
    PutVar (HDDP_VARIABLE_NAME, gHdBootDevicePathVariableGuid, Case.Cache, HDDP_VARIABLE_ATTRIBUTES);
  }
  // The lookup replaces the pointer it is given, by the full path or by NULL. The input therefore
  // has to be pool memory, and the test frees only what the pointer holds afterwards.
  EFI_DEVICE_PATH_PROTOCOL  *Path = (EFI_DEVICE_PATH_PROTOCOL *)AllocateCopyPool (Case.ShortForm.size (), Case.ShortForm.data ());
  LookupHddpCache (&Path);
  EXPECT_EQ ((Path == nullptr) ? Bytes () : QzHost::DevicePathCopy (Path), Case.Expected);
  FreePool (Path);
}

INSTANTIATE_TEST_SUITE_P (Cases, HddpTest, ::testing::ValuesIn (mHddpCases), CaseName<HDDP_CASE>);

TEST_F (RefreshTest, HddpMbrSignatureComparesFourBytesOnly)
{
  Bytes  Cached = MbrNode (1, 0x10);
  // The node has a 4-byte header, then 20 bytes for partition number, start and size, so the
  // signature begins at offset 24. Offset 32 is the ninth of its 16 bytes.
  Cached[4 + 20 + 8] ^= 0xFF;                    // beyond the 4 MBR signature bytes
  PutVar (HDDP_VARIABLE_NAME, gHdBootDevicePathVariableGuid, Path ({ PciRootNode (), Cached }), HDDP_VARIABLE_ATTRIBUTES);
  Bytes                     Short = Path ({ MbrNode (1, 0x10) });
  EFI_DEVICE_PATH_PROTOCOL  *Full = (EFI_DEVICE_PATH_PROTOCOL *)AllocateCopyPool (Short.size (), Short.data ());
  LookupHddpCache (&Full);
  ASSERT_NE (Full, nullptr);
  // The flipped byte must appear in the result, which shows that the node was taken from the cache
  // and not from the short form.
  EXPECT_EQ (QzHost::DevicePathCopy (Full), Path ({ PciRootNode (), Cached }));
  FreePool (Full);
}

}  // namespace
