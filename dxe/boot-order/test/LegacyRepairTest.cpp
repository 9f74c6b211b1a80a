/** @file  The legacy boot-order repair (white-box) over successive POSTs on one NV store: the default
           build with network last, a settled POST that writes and rebuilds nothing, a gone device,
           a disabled plain option, a Setup re-order, a damaged record, and an emptied list whose
           text and disk map are gone at the next fast POST; one ready signal per run with and
           without the legacy BIOS and the class protocol; the network partition. **/
#include "BootSequenceFixture.h"
#include "BootDeviceDoubles.h"
#include <BootOptionSettings.h>
#include <DiskMapSmm.h>

using namespace BootSequenceTest;
using QzHost::HostDouble;

namespace {

constexpr UINT16  kDisk = 0x10, kNet = 0x11, kCdrom = 0x12, kDisk2 = 0x13, kUefi = 0x01;

// A legacy option of BBS entry Index: BBS node of DeviceType, the device's path, the index.
void PutLegacyOption (UINT16 Number, UINT16 DeviceType, UINT16 Index, UINT32 ExtAttributes = 0)
{
  Bytes  FilePath = Path ({ BbsNode (DeviceType), PciRootNode (), PciNode (0x17, 0), SataNode (Index) });
  PutVar (BootName (Number), gEfiGlobalVariableGuid,
          Concat ({ LoadOptionImage (LOAD_OPTION_ACTIVE, u"Legacy " + QzHost::Widen (std::to_string (Number)), FilePath, U16 ({ Index })),
                    Trailer (ExtAttributes | (LOAD_OPTION_CLASS_FIXED << EXT_ATTR_CLASS_SHIFT)) }));
}

void DeleteOption (UINT16 Number)
{
  Store ().Erase (BootName (Number), gEfiGlobalVariableGuid);
}

class LegacyRepair : public ::testing::Test {
 protected:
  void SetUp () override
  {
    StartPublishingPost ();
    BeginPost ();
  }
  void TearDown () override { ReleaseBootState (); }

  // What every POST of this board has: the class protocol (no legacy classes) and the CSM.
  void BeginPost (bool Csm = true, bool Classes = true)
  {
    ReleaseBootState ();
    Bench ().Reset ();
    if (Classes) {
      Bench ().InstallBootDeviceClass ();
    }
    if (Csm) {
      FakeLegacyBios  &Bios = Bench ().InstallLegacyBios ();
      Bios.Table.assign (24, BbsEntry (0, 0, 0, 0));
      Bios.Table[1]  = BbsEntry (BBS_TYPE_HARDDRIVE, 0, 0x17, 0);
      Bios.Table[2]  = BbsEntry (BBS_TYPE_HARDDRIVE, 0, 0x17, 0);
      Bios.Table[18] = BbsEntry (BBS_TYPE_CDROM, 0, 0x14, 0);
      Bios.Table[21] = BbsEntry (BBS_TYPE_EMBEDDED_NETWORK, 1, 0, 0);
      mBios = &Bios;
    }
  }

  void NextPost (bool Csm = true, bool Classes = true)
  {
    ReleaseBootState ();
    mBios = nullptr;
    ResetIntoNextPost ();
    BeginPost (Csm, Classes);
  }

  // One legacy repair; TRUE when the record's bytes changed (or it appeared).
  bool Run (size_t *Signals = nullptr)
  {
    bool    Had    = HasVar (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid);
    Bytes   Before = Had ? GetVar (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid) : Bytes ();
    size_t  From   = Core ().InstallLog ().size ();
    UpdateLegacyBootOrder ();
    if (Signals != nullptr) {
      *Signals = SignalsSince (gLegacyBootOrderReadySignalGuid, From);
    }
    return HasVar (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid) &&
           (!Had || (GetVar (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid) != Before));
  }

  FakeLegacyBios  *mBios = nullptr;
};

TEST_F (LegacyRepair, OverSeveralPosts)
{
  size_t  Signals = 0;

  // POST 1: no record: the BBS options in BootOrder order, the network one last; BootOrder
  // rebuilt from the record; the text and the disk map published.
  PutLegacyOption (kNet, BBS_TYPE_EMBEDDED_NETWORK, 21);
  PutLegacyOption (kDisk, BBS_TYPE_HARDDRIVE, 1);
  PutLegacyOption (kCdrom, BBS_TYPE_CDROM, 18);
  PutOrder (BOOT_ORDER_VARIABLE, { kNet, kDisk, kCdrom });
  EXPECT_TRUE (Run (&Signals));
  EXPECT_EQ (Signals, 1u);
  EXPECT_TRUE (mLegacyBbsInfoAvailable);
  BOOT_ORDER_RECORD  Record = GetRecord (LEGACY_BOOT_ORDER_VARIABLE);
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16>{ kDisk, kCdrom, kNet }));
  EXPECT_EQ (Record.UserOrdered, 0);
  EXPECT_TRUE (IsBootOrderRecordValid (&Record, sizeof (Record)));
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16>{ kDisk, kCdrom, kNet }));
  Bytes  Text = GetVar (u"LEGACY_STRING_MARSHAL", gQzVendorVariableGuid);
  EXPECT_EQ (std::u16string ((const char16_t *)Text.data (), Text.size () / 2 - 1), u"HDD:EXPANSION:1\nCDROM:EXPANSION\nNETWORK:EXPANSION:1\n");
  ASSERT_EQ (QzHost::DiskMapMessages ().size (), 1u);
  EXPECT_EQ (QzHost::DiskMapMessages ()[0].Kind, (UINT64)DISK_MAP_KIND_LEGACY);
  EXPECT_EQ (QzHost::DiskMapMessages ()[0].Text.size () * 2 + 2,
             GetVar (u"QZ_Disk0MapForLegacyBootOrder", gQzVendorVariableGuid).size ());

  // POST 2: in step: nothing written, BootOrder left as it stands (no rebuild); the user's
  // disabled entry keeps its flag.
  Record.EntryEnabled[1] = 0;
  PutRecord (LEGACY_BOOT_ORDER_VARIABLE, Record);
  PutOrder (BOOT_ORDER_VARIABLE, { kCdrom, kNet, kDisk });
  NextPost ();
  EXPECT_FALSE (Run (&Signals));
  EXPECT_EQ (Signals, 1u);
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16>{ kCdrom, kNet, kDisk }));

  // POST 3: the CD-ROM is gone: its entry goes, the rest keeps its flags, BootOrder rebuilt.
  DeleteOption (kCdrom);
  PutOrder (BOOT_ORDER_VARIABLE, { kNet, kDisk });
  NextPost ();
  EXPECT_TRUE (Run ());
  Record = GetRecord (LEGACY_BOOT_ORDER_VARIABLE);
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16>{ kDisk, kNet }));
  EXPECT_EQ (std::vector<UINT8> (Record.EntryEnabled, Record.EntryEnabled + 3), (std::vector<UINT8>{ 1, 1, 0 }))
    << "bytes beyond Count cleared";
  EXPECT_TRUE (IsBootOrderRecordValid (&Record, sizeof (Record)));
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16>{ kDisk, kNet }));

  // POST 4: a new disk whose option the user disabled through its class is not appended; one
  // without the mark is.
  PutLegacyOption (kDisk2, BBS_TYPE_HARDDRIVE, 2, EXT_ATTR_DISABLED);
  PutOrder (BOOT_ORDER_VARIABLE, { kDisk, kNet, kDisk2 });
  NextPost ();
  EXPECT_FALSE (Run ());
  EXPECT_EQ (RecordNumbers (GetRecord (LEGACY_BOOT_ORDER_VARIABLE)), (std::vector<UINT16>{ kDisk, kNet }));
  PutLegacyOption (kDisk2, BBS_TYPE_HARDDRIVE, 2);
  NextPost ();
  EXPECT_TRUE (Run ());
  EXPECT_EQ (RecordNumbers (GetRecord (LEGACY_BOOT_ORDER_VARIABLE)), (std::vector<UINT16>{ kDisk, kDisk2, kNet }));

  // POST 5: a Setup re-order puts the network entry first: applied, marked, kept there.
  Record = GetRecord (LEGACY_BOOT_ORDER_VARIABLE);
  Record.Order[0] = 3; Record.Order[1] = 1; Record.Order[2] = 2;
  PutRecord (LEGACY_BOOT_ORDER_VARIABLE, Record);
  NextPost ();
  EXPECT_TRUE (Run ());
  Record = GetRecord (LEGACY_BOOT_ORDER_VARIABLE);
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16>{ kNet, kDisk, kDisk2 }));
  EXPECT_EQ (Record.UserOrdered, 1);
  EXPECT_EQ (Record.Order[0], 1);
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16>{ kNet, kDisk, kDisk2 }));
}

TEST_F (LegacyRepair, DamagedRecordRebuiltWithDefaults)
{
  PutLegacyOption (kDisk, BBS_TYPE_HARDDRIVE, 1);
  PutOrder (BOOT_ORDER_VARIABLE, { kDisk });
  BOOT_ORDER_RECORD  Damaged = MakeRecord ({ 9 }, { 0 });
  Damaged.Count = 200;
  PutRecord (LEGACY_BOOT_ORDER_VARIABLE, Damaged);
  EXPECT_TRUE (Run ());
  BOOT_ORDER_RECORD  Record = GetRecord (LEGACY_BOOT_ORDER_VARIABLE);
  EXPECT_TRUE (IsBootOrderRecordValid (&Record, sizeof (Record)));
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16>{ kDisk }));
}

struct PLATFORM_CASE {
  const char  *Label;
  friend void PrintTo (const PLATFORM_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  bool        Csm, Classes;
  EFI_STATUS  BbsStatus;
  bool        Repaired;
};

class LegacyPlatforms : public LegacyRepair, public ::testing::WithParamInterface<PLATFORM_CASE> {};

TEST_P (LegacyPlatforms, ReadySignalOnceAndRepairOnlyWithBoth)
{
  const PLATFORM_CASE  &Case = GetParam ();
  size_t               Signals = 0;

  NextPost (Case.Csm, Case.Classes);
  if (mBios != nullptr) {
    mBios->GetBbsInfoStatus = Case.BbsStatus;
  }
  PutLegacyOption (kDisk, BBS_TYPE_HARDDRIVE, 1);
  PutOrder (BOOT_ORDER_VARIABLE, { kDisk });
  EXPECT_EQ (Run (&Signals), Case.Repaired);
  EXPECT_EQ (Signals, 1u);
  EXPECT_EQ (mLegacyBbsInfoAvailable != FALSE, Case.Repaired);
  EXPECT_EQ (HasVar (u"LEGACY_STRING_MARSHAL", gQzVendorVariableGuid), Case.Repaired);
  EXPECT_EQ (QzHost::DiskMapMessages ().size (), Case.Repaired ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P (Platforms, LegacyPlatforms, ::testing::Values (
  PLATFORM_CASE { "CsmAndClasses", true, true, EFI_SUCCESS, true },
  PLATFORM_CASE { "NoCsm", false, true, EFI_SUCCESS, false },
  PLATFORM_CASE { "NoClassProtocol", true, false, EFI_SUCCESS, false },
  PLATFORM_CASE { "GetBbsInfoFails", true, true, EFI_DEVICE_ERROR, false }), CaseName<PLATFORM_CASE>);

// Every allocation of a full POST's two repairs fails in turn (and all from there on): each ready
// signal still goes out once, and a record left behind is a valid one.
TEST_F (LegacyRepair, ReadySignalsOnceWhateverAllocationFails)
{
  for (uint64_t Nth = 1; Nth <= 400; Nth++) {
    for (bool FromThereOn : { false, true }) {
      NextPost ();
      PutLegacyOption (kDisk, BBS_TYPE_HARDDRIVE, 1);
      PutLegacyOption (kNet, BBS_TYPE_EMBEDDED_NETWORK, 21);
      PutVar (BootName (kUefi), gEfiGlobalVariableGuid,
              Concat ({ LoadOptionImage (LOAD_OPTION_ACTIVE, u"Shell", Path ({ FileNode (u"\\Shell.efi") })), Trailer (0) }));
      PutOrder (BOOT_ORDER_VARIABLE, { kNet, kUefi, kDisk });
      Store ().Erase (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid);
      Store ().Erase (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid);
      size_t  From = Core ().InstallLog ().size ();
      if (FromThereOn) {
        Core ().FailAllocationsFrom (Nth);
      } else {
        Core ().FailAllocation (Nth);
      }
      UpdateUefiBootOrder ();
      UpdateLegacyBootOrder ();
      Core ().ClearAllocationFaults ();
      EXPECT_EQ (SignalsSince (gUefiBootOrderReadySignalGuid, From), 1u) << Nth << (FromThereOn ? "+" : "");
      EXPECT_EQ (SignalsSince (gLegacyBootOrderReadySignalGuid, From), 1u) << Nth << (FromThereOn ? "+" : "");
      for (const char16_t *Name : { UEFI_BOOT_ORDER_VARIABLE, LEGACY_BOOT_ORDER_VARIABLE }) {
        if (HasVar (Name, gQzVendorVariableGuid)) {
          Bytes  Stored = GetVar (Name, gQzVendorVariableGuid);
          EXPECT_TRUE (IsBootOrderRecordValid (Stored.data (), Stored.size ())) << Nth;
        }
      }
    }
  }
}

TEST_F (LegacyRepair, NetworkEntriesLast)
{
  PutLegacyOption (kNet, BBS_TYPE_EMBEDDED_NETWORK, 21);
  PutLegacyOption (kDisk, BBS_TYPE_HARDDRIVE, 1);
  // An IPv4 UEFI option is not a BBS network entry.
  PutVar (BootName (kUefi), gEfiGlobalVariableGuid,
          Concat ({ LoadOptionImage (LOAD_OPTION_ACTIVE, u"PXE", Path ({ PciRootNode (), MacNode (), Ipv4Node () })), Trailer (0) }));
  BOOT_ORDER_RECORD  Record = MakeRecord ({ kNet, kUefi, 0x77, kDisk }, {}, { 0, 1, 1, 1 });
  EXPECT_TRUE (MoveLegacyNetworkEntriesLast (&Record));
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16>{ kUefi, 0x77, kDisk, kNet })) << "unreadable 0x77 is not network";
  EXPECT_EQ (Record.EntryEnabled[3], 0) << "the flag moves with its entry";
  Record = MakeRecord ({ kNet, kDisk });
  Record.UserOrdered = 1;
  EXPECT_FALSE (MoveLegacyNetworkEntriesLast (&Record));
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16>{ kNet, kDisk }));
}

TEST_F (LegacyRepair, EmptiedListHasNoSavedFormsAtTheNextFastPost)
{
  // POST 1, full: both lists built and published.
  PutLegacyOption (kDisk, BBS_TYPE_HARDDRIVE, 1);
  PutVar (BootName (kUefi), gEfiGlobalVariableGuid,
          Concat ({ LoadOptionImage (LOAD_OPTION_ACTIVE, u"Shell", Path ({ FileNode (u"\\Shell.efi") })), Trailer (0) }));
  PutOrder (BOOT_ORDER_VARIABLE, { kUefi, kDisk });
  UpdateUefiBootOrder ();
  Run ();
  ASSERT_TRUE (HasVar (u"LEGACY_STRING_MARSHAL", gQzVendorVariableGuid));
  ASSERT_TRUE (HasVar (u"QZ_Disk0MapForLegacyBootOrder", gQzVendorVariableGuid));

  // POST 2, full: the legacy disk is gone, the UEFI option stays.
  DeleteOption (kDisk);
  PutOrder (BOOT_ORDER_VARIABLE, { kUefi });
  NextPost ();
  UpdateUefiBootOrder ();
  Run ();
  EXPECT_EQ (GetRecord (LEGACY_BOOT_ORDER_VARIABLE).Count, 0);
  EXPECT_FALSE (HasVar (u"LEGACY_STRING_MARSHAL", gQzVendorVariableGuid));
  EXPECT_FALSE (HasVar (u"QZ_Disk0MapForLegacyBootOrder", gQzVendorVariableGuid));
  EXPECT_TRUE (HasVar (u"UEFI_STRING_MARSHAL", gQzVendorVariableGuid));

  // POST 3, fast (an empty legacy list is allowed while the order is not editable): only the
  // UEFI list is posted and sent.
  PutSecurityOptions (0);
  NextPost ();
  ArmFastBoot ();
  EFI_HANDLE  Marker = nullptr;
  ASSERT_EQ (Core ().InstallProtocol (&Marker, gLegacySupportMarkerProtocolGuid, nullptr), EFI_SUCCESS);
  CheckBootListConsistency ();
  ASSERT_EQ (FullBootMarkers (), 0u);
  size_t  Sent   = QzHost::DiskMapMessages ().size ();
  size_t  Before = HostDouble ("SETTING_TEXT_PROTOCOL").CallCount ("SetSettingText");
  ProcessBootOrders (nullptr, nullptr);
  auto  Posted = HostDouble ("SETTING_TEXT_PROTOCOL").Calls ("SetSettingText");
  ASSERT_EQ (Posted.size (), Before + 1);
  EXPECT_EQ (Posted.back ().Args[0], (uint64_t)UEFI_BOOT_ORDER_SETTING_ID);
  ASSERT_EQ (QzHost::DiskMapMessages ().size (), Sent + 1);
  EXPECT_EQ (QzHost::DiskMapMessages ().back ().Kind, (UINT64)DISK_MAP_KIND_UEFI);
}

}  // namespace
