/** @file  Several POSTs on one NV store: between POSTs disks and sticks come and go, the user and
           the OS change options, and each POST runs the full-boot refresh (UEFI, then legacy).
           After every POST each entry the user or the OS made must still stand under its
           number, with its content and its place in BootOrder; and BootOrder lists no device
           twice.

           The board: the refresh board's SATA disk (GPT, EFI system partition with the Windows
           loader), a USB port that holds one of two sticks or none, and on request a legacy BIOS
           whose BBS table has the disk at index 3, its name read from real-mode strings. **/
#include "RefreshFixture.h"

using namespace BootOptionsTest;

namespace {

const Bytes           kClassPrefix = Path ({ PciRootNode (), PciNode (0x17, 0) });
const UINT32          kMemberExt   = EXT_ATTR_MANAGED | ClassBits (2) | KeyBits (3);
const UINT32          kClassExt    = EXT_ATTR_MANAGED | EXT_ATTR_CLASS_OPTION | ClassBits (2) | KeyBits (3);
const std::u16string  kAcme        = u"ACME Stick ";
const std::u16string  kKingston    = u"Kingston DataTraveler ";

// Real-mode strings of the BBS disk entry.
constexpr UINT16  kStringSegment = 0x9000;
constexpr UINT16  kVendorOffset  = 0x0000;
constexpr UINT16  kModelOffset   = 0x0040;
constexpr UINT16  kBbsDiskIndex  = 3;

// What is plugged in at one POST.
struct DEVICES {
  bool        Disk = true;
  bool        Acme = false;            // the port holds the ACME stick ...
  bool        Kingston = false;        // ... or the Kingston stick
  const char  *LegacyVendor = nullptr; // a legacy BIOS; the disk's BBS manufacturer string
};

// An entry that must stand after a POST.
struct KEPT {
  UINT16          Number;
  std::u16string  Description;
  bool            Listed = true;
  UINT32          Attributes = LOAD_OPTION_ACTIVE;
};

using ACTION = void (*) ();

struct POST_STEP {
  DEVICES            Devices;
  ACTION             Before = nullptr;     // what the user or the OS did since the last POST
  std::vector<KEPT>  Expect;               // the listed ones in this relative BootOrder order
  ACTION             Check = nullptr;      // what else must hold afterwards
};

struct SCENARIO {
  const char              *Label;
  friend void PrintTo (const SCENARIO &Scenario, std::ostream *Out) { *Out << Scenario.Label; }
  bool                    DiskClass;       // the platform keeps a managed UEFI class (key 3) on the SATA controller
  std::vector<POST_STEP>  Posts;
};

//
// What the user and the OS do.
//
// The boot-order code made the disk a class member; the OS then wrote its loader as a short form.
void OsWritesShortFormBesideAMember ()
{
  PutOption (3, kDiskName, SataPath (), AutoData (), kMemberExt);
  PutOption (4, kWindows, ShortForm (kWindowsEfi), kWindowsData);
  PutOrder (u"BootOrder", { 3, 4 });
}

// An OS short form already matched to its disk once, whose backup is the class placeholder.
void OsShortFormWithManagedBackup ()
{
  PutOption (4, kWindows, ShortForm (kWindowsEfi), kWindowsData, EXT_ATTR_SHORT_FORM);
  PutBackup (4, u"HDD:SATA", kClassPrefix, AutoData (), kClassExt, 0);
  PutOrder (u"BootOrder", { 4 });
}

// An OS wrote Boot0000 and left it out of BootOrder.
void OsEntryOutsideBootOrder ()
{
  PutOption (0, u"ubuntu", ShortForm (kUbuntuEfi));
}

// The user made Boot0000 inactive.
void UserDeactivatesBoot0000 ()
{
  Bytes  Image = GetVar (BootName (0), gEfiGlobalVariableGuid);
  ASSERT_GE (Image.size (), 4u);
  std::fill (Image.begin (), Image.begin () + 4, 0);
  PutVar (BootName (0), gEfiGlobalVariableGuid, Image);
}

// The user moved the legacy disk (Boot0001) first and disabled it in the legacy list.
void UserDisablesTheLegacyDiskFirst ()
{
  PutOrder (u"BootOrder", { 1, 0 });
  PutRecord (u"QZ_LegacyBootOrder", MakeRecord ({ 1 }, {}, { 0 }));
}

//
// What else must hold.
//
void MemberKeptAsBackup ()
{
  auto  Backup = StoredBackup (3);
  ASSERT_TRUE (Backup.has_value ()) << "the member's own content waits as its backup";
  EXPECT_EQ (Backup->Description, kDiskName);
  EXPECT_EQ (Backup->Ext, kMemberExt);
}

void PlaceholderKeptAsBackup ()
{
  auto  Backup = StoredBackup (4);
  ASSERT_TRUE (Backup.has_value ());
  EXPECT_EQ (Backup->Description, u"HDD:SATA");
}

void LegacyDiskStaysDisabled ()
{
  BOOT_ORDER_RECORD  Record = GetRecord (u"QZ_LegacyBootOrder");
  ASSERT_EQ (RecordNumbers (Record), std::vector<UINT16> ({ 1 })) << "the record keeps its entry";
  EXPECT_EQ (Record.EntryEnabled[0], 0) << "and the user's disabled flag";
}

const SCENARIO  mScenarios[] = {
  { "ShortFormFoldedIntoAManagedMember", true, {
    { { .Disk = true }, OsWritesShortFormBesideAMember, { { 3, kWindows } }, MemberKeptAsBackup },
    { { .Disk = true }, nullptr, { { 3, kWindows } }, MemberKeptAsBackup },
    { { .Disk = false }, nullptr, { { 3, kWindows } }, MemberKeptAsBackup },
    { { .Disk = true }, nullptr, { { 3, kWindows } }, MemberKeptAsBackup },
  } },
  { "LateDiskWithAManagedBackup", false, {
    { { .Disk = false }, OsShortFormWithManagedBackup, { { 4, kWindows } }, PlaceholderKeptAsBackup },
    { { .Disk = false }, nullptr, { { 4, kWindows } }, PlaceholderKeptAsBackup },
    { { .Disk = true }, nullptr, { { 4, kWindows } } },
  } },
  { "StickReplacedWhileTheOldVariableIsKept", false, {
    { { .Acme = true }, nullptr, { { 0, kAcme }, { 1, kDiskName } } },
    { { .Kingston = true }, nullptr, { { 1, kDiskName }, { 2, kKingston }, { 0, kAcme, false } } },
    { { .Acme = true }, nullptr, { { 1, kDiskName }, { 3, kAcme }, { 0, kAcme, false }, { 2, kKingston, false } } },
  } },
  { "OsBoot0000OutsideBootOrder", false, {
    { { .Disk = true }, OsEntryOutsideBootOrder, { { 1, kDiskName }, { 0, u"ubuntu", false } } },
    { { .Acme = true }, nullptr, { { 1, kDiskName }, { 2, kAcme }, { 0, u"ubuntu", false } } },
  } },
  { "AutoCreatedOptionDeactivatedByTheUser", false, {
    { { .Disk = true }, nullptr, { { 0, kDiskName } } },
    { { .Disk = true }, UserDeactivatesBoot0000, { { 0, kDiskName, true, 0 } } },
    { { .Disk = true }, nullptr, { { 0, kDiskName, true, 0 } } },
  } },
  { "LegacyDriveNameChangesCase", false, {
    { { .LegacyVendor = "SAMSUNG" }, nullptr, { { 0, kDiskName }, { 1, u"SAMSUNG: MZ7LN512" } } },
    { { .LegacyVendor = "Samsung" }, UserDisablesTheLegacyDiskFirst, { { 1, u"Samsung: MZ7LN512" }, { 0, kDiskName } },
      LegacyDiskStaysDisabled },
    { { .LegacyVendor = "Samsung" }, nullptr, { { 1, u"Samsung: MZ7LN512" }, { 0, kDiskName } }, LegacyDiskStaysDisabled },
  } },
};

class MultiPostTest : public ::testing::TestWithParam<SCENARIO> {
 protected:
  // One POST: the devices of the step, the platform's services, the user's or the OS's changes,
  // then the refresh (the legacy one runs at its end).
  void Post (const POST_STEP &Step, bool First)
  {
    const DEVICES  &Devices = Step.Devices;
    auto           Plug = [&] {
      QzHost::HostStorage ().Reset ();
      if (Devices.Disk) {
        AddEspDisk (SataPath ());
      }
      if (Devices.Acme || Devices.Kingston) {
        AddStick (Devices.Acme ? u"ACME" : u"Kingston", Devices.Acme ? u"Stick" : u"DataTraveler");
      }
    };
    if (First) {
      ForgetBootListCache ();
      StartPost ([&] { AddLowMemory (); Plug (); });
      PutVar (u"QZ_BootOptions", gQzVendorVariableGuid, { 0, 0, 0, 0, 1, 1 });
    } else {
      ForgetBootListCache (true);
      ResetIntoNextPost (Plug);
    }
    Bench ().Reset ();
    Bench ().InstallBootDeviceClass ();
    Bench ().InstallFullBootMarker ();
    if (GetParam ().DiskClass) {
      HostBootDeviceClass ().AddNode (false, 3, kClassPrefix, 2);
    }
    if (Devices.Disk) {
      NameEspDisk ();
    }
    if (Devices.LegacyVendor != nullptr) {
      InstallLegacyDisk (Devices.LegacyVendor);
    }
    if (Step.Before != nullptr) {
      Step.Before ();
    }
    RefreshUefiBootOptions ();
  }

  // The SATA controller as a PCI device and a legacy BIOS whose BBS table holds the disk on
  // AHCI port 0.
  static void InstallLegacyDisk (const char *Vendor)
  {
    Bench ().AddPci (kClassPrefix, 0, 0x17, 0);
    FakeLegacyBios  &Bios = Bench ().InstallLegacyBios ();
    Bios.Table.assign (29, BbsEntry (0, 0, 0, 0, BBS_IGNORE_ENTRY));
    BBS_TABLE  &Disk = Bios.Table[kBbsDiskIndex];
    Disk = BbsEntry (BBS_HARDDISK, 0, 0x17, 0);
    Disk.IBV1 = BBS_IBV1_AHCI_PORT_VALID | 0;
    Disk.IBV2 = 0xFFFF;
    Disk.MfgStringSegment  = kStringSegment, Disk.MfgStringOffset = kVendorOffset;
    Disk.DescStringSegment = kStringSegment, Disk.DescStringOffset = kModelOffset;
    PutRealModeString (kStringSegment, kVendorOffset, Vendor);
    PutRealModeString (kStringSegment, kModelOffset, "MZ7LN512");
  }

  // No entry lost or renumbered, none moved out of its place, no device listed twice.
  static void ExpectKept (const std::vector<KEPT> &Expect)
  {
    std::vector<UINT16>  Order = GetOrder (u"BootOrder");
    std::vector<UINT16>  Listed;
    for (const KEPT &Entry : Expect) {
      SCOPED_TRACE (testing::Message () << "Boot" << std::hex << Entry.Number);
      auto  Option = Stored (Entry.Number);
      ASSERT_TRUE (Option.has_value ()) << "the entry is gone";
      EXPECT_EQ (Option->Description, Entry.Description);
      EXPECT_EQ (Option->Attributes, Entry.Attributes);
      EXPECT_EQ (std::count (Order.begin (), Order.end (), Entry.Number), Entry.Listed ? 1 : 0);
      if (Entry.Listed) {
        Listed.push_back (Entry.Number);
      }
    }
    std::vector<UINT16>  Places;
    for (UINT16 Number : Order) {
      if (std::find (Listed.begin (), Listed.end (), Number) != Listed.end ()) {
        Places.push_back (Number);
      }
    }
    EXPECT_EQ (Places, Listed) << "the entries keep their places in BootOrder";

    for (size_t First = 0; First < Order.size (); First++) {
      for (size_t Second = First + 1; Second < Order.size (); Second++) {
        auto  A = Stored (Order[First]);
        auto  B = Stored (Order[Second]);
        EXPECT_FALSE (A && B && (A->Description == B->Description) && (A->FilePath == B->FilePath) &&
                      (A->OptionalData == B->OptionalData))
          << "Boot" << std::hex << Order[First] << " and Boot" << Order[Second] << " are one device";
      }
    }
  }
};

TEST_P (MultiPostTest, NoEntryIsLost)
{
  const SCENARIO  &Scenario = GetParam ();
  for (size_t Index = 0; Index < Scenario.Posts.size (); Index++) {
    SCOPED_TRACE (testing::Message () << "POST " << Index + 1);
    Post (Scenario.Posts[Index], Index == 0);
    ExpectKept (Scenario.Posts[Index].Expect);
    if (Scenario.Posts[Index].Check != nullptr) {
      Scenario.Posts[Index].Check ();
    }
    if (HasFailure ()) {
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P (Scenarios, MultiPostTest, ::testing::ValuesIn (mScenarios), CaseName<SCENARIO>);

}  // namespace
