/** @file  The fast-boot attempt: which entries are launched, the boot-failure signal and its place
           before the legacy pass (one call log), the armed bit during the attempt and after it;
           and the attempt over several POSTs on one NV store. **/
#include "BriskBootFixture.h"
#include <HostStorage.h>
#include <LegacyBootOptions.h>
#include <BootFailureEvent.h>
#include <BootOrderTriggers.h>
#include <ImageEntry.h>

using namespace BriskTest;

namespace {

constexpr UINT32  kFixed = LOAD_OPTION_CLASS_FIXED << EXT_ATTR_CLASS_SHIFT;

std::vector<std::string>  mLog;

// Thrown by a boot target that "boots": the OS never returns to the attempt.
struct OS_TOOK_OVER {};

Bytes DiskPath (UINT16 Port) { return Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (Port) }); }
Bytes VolumeNodes (UINT16 Port) { return Concat ({ PciRootNode (), PciNode (0x17, 0), SataNode (Port), HdNode (1, (uint8_t)(0x10 * Port)) }); }
Bytes LoaderPath (UINT16 Port) { return Path ({ VolumeNodes (Port), FileNode (u"\\EFI\\OS\\loader.efi") }); }

// A GPT disk whose one partition the partition driver finds, for hard-drive short forms.
const EFI_GUID  kGptDiskGuid   = { 0x1D15C0DE, 0x0021, 0x4000, { 0x80, 1, 2, 3, 4, 5, 6, 7 } };
const EFI_GUID  kEspType       = { 0xC12A7328, 0xF81F, 0x11D2, { 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B } };
const EFI_GUID  kPartitionGuid = { 0x5A5A0021, 0x0002, 0x4003, { 0x84, 5, 6, 7, 8, 9, 10, 11 } };
constexpr UINT64  kPartitionStart = 0x800;
constexpr UINT64  kPartitionEnd   = 0x27FFF;

Bytes
GptShortForm ()
{
  const uint8_t  *Unique = (const uint8_t *)&kPartitionGuid;
  Bytes          Body = Concat ({ U32 (1), U32 ((UINT32)kPartitionStart), U32 (0), U32 ((UINT32)(kPartitionEnd - kPartitionStart + 1)),
                                  U32 (0), Bytes (Unique, Unique + 16), { MBR_TYPE_EFI_PARTITION_TABLE_HEADER, SIGNATURE_TYPE_GUID } });
  return Path ({ Node (MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Body), FileNode (u"\\EFI\\OS\\loader.efi") });
}

// A SATA disk on Port with a volume holding an image named Name that the boot target runs; the
// image returns Result, or never comes back (OS_TOOK_OVER) when Result is EFI_SUCCESS. A Gpt disk
// holds the volume on its partition, which only a short form's expansion names.
void
AddBootDisk (UINT16 Port, const std::string &Name, EFI_STATUS Result, bool Removable = false, bool Gpt = false)
{
  const Bytes  Image = PeImage (0x8664, 10, Name);
  QzHost::FakeDisk  &Disk = QzHost::HostStorage ().AddDisk (Name, DiskPath (Port), 512, 0x100000, Removable);
  if (Gpt) {
    QzHost::FakeStorage::WriteGpt (Disk, { { kEspType, kPartitionGuid, kPartitionStart, kPartitionEnd, u"EFI" } }, kGptDiskGuid);
    Disk.Volumes[1] = std::make_shared<QzHost::FakeVolume> ();
    Disk.Volumes[1]->AddFile (u"\\EFI\\OS\\loader.efi", Image);
  } else {
    QzHost::HostStorage ().AddVolume (Path ({ VolumeNodes (Port) }))->AddFile (u"\\EFI\\OS\\loader.efi", Image);
  }
  RegisterBootTarget (Image, Name, Result, EFI_SUCCESS, [Name, Result] {
    mLog.push_back ("uefi " + Name + (Armed () ? " armed" : " clear"));
    if (Result == EFI_SUCCESS) {
      throw OS_TOOK_OVER ();
    }
  });
}

EFI_STATUS
RecordLegacyBoot (LOAD_OPTION_RECORD *Option)
{
  UINT16  Index = 0;
  if (Option->OptionalDataSize >= 2) {
    std::memcpy (&Index, Option->OptionalData, 2);
  }
  mLog.push_back ("legacy " + std::to_string (Index) + (Armed () ? " armed" : " clear"));
  Option->Status = EFI_NOT_FOUND;
  return EFI_NOT_FOUND;
}

VOID EFIAPI
RecordBootFailure (EFI_EVENT Event, VOID *Context)
{
  mLog.push_back (std::string ("signal") + (Armed () ? " armed" : " clear"));
}

struct STORED { UINT16 Number; Bytes FilePath; Bytes OptionalData = {}; UINT32 ExtAttributes = kFixed; };

void
PutOption (const STORED &Option)
{
  PutVar (BootName (Option.Number), gEfiGlobalVariableGuid,
          OptionVariable (LOAD_OPTION_ACTIVE, u"option", Option.FilePath, Option.OptionalData, true, Option.ExtAttributes));
}

Bytes LegacyPath (UINT16 DeviceType) { return Path ({ BbsNode (DeviceType), PciRootNode (), PciNode (0x17, 0) }); }

struct DISK { UINT16 Port; const char *Name; EFI_STATUS Result; bool Removable = false; bool Gpt = false; };

struct ATTEMPT_CASE {
  const char                *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (ATTEMPT_CASE)
  std::vector<DISK>         Disks;
  std::vector<STORED>       Options;
  std::vector<UINT16>       Uefi;
  std::vector<UINT16>       Legacy;
  std::vector<std::string>  Log;
  bool                      Returns = true;
  bool                      BreakCache = false;
};

const ATTEMPT_CASE  mAttemptCases[] = {
  { "BothListsEmpty", {}, {}, {}, {}, {} },
  { "OnlyUsbEntry", {}, { { 1, Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (1), FileNode (u"\\a.efi") }) } }, { 1 }, {}, {} },
  { "FixedDiskMissing", {}, { { 1, LoaderPath (0) } }, { 1 }, {}, { "signal armed" } },
  { "FixedDiskWithIpv4", {}, { { 1, Path ({ PciRootNode (), PciNode (0x1F, 6), Ipv4Node () }) } }, { 1 }, {}, {} },
  { "RemovableFixedClass", { { 0, "stick", EFI_LOAD_ERROR, true } }, { { 1, LoaderPath (0) } }, { 1 }, {}, { "signal armed" } },
  { "RemovableClassNotEligible", {}, { { 1, LoaderPath (0), {}, LOAD_OPTION_CLASS_REMOVABLE << EXT_ATTR_CLASS_SHIFT } },
    { 1 }, {}, {} },
  { "FailingFirstThenSecondBoots", { { 0, "first", EFI_LOAD_ERROR }, { 1, "second", EFI_SUCCESS } },
    { { 1, LoaderPath (0) }, { 2, LoaderPath (1) } }, { 1, 2 }, {}, { "uefi first armed", "uefi second armed" }, false },
  { "FailingOnlyEntrySignals", { { 0, "first", EFI_LOAD_ERROR } }, { { 1, LoaderPath (0) } }, { 1 }, {},
    { "uefi first armed", "signal armed" } },
  { "ShortFormExpanded", { { 0, "gpt", EFI_LOAD_ERROR, false, true } }, { { 1, GptShortForm () } }, { 1 }, {},
    { "uefi gpt armed", "signal armed" } },
  { "SignalBeforeLegacyDisk", {}, { { 1, LoaderPath (0) }, { 5, LegacyPath (2), U16 ({ 3 }) } }, { 1 }, { 5 },
    { "signal armed", "legacy 3 armed" } },
  { "LegacyAddInNetworkSkipped", {}, { { 5, LegacyPath (6), U16 ({ 22 }) }, { 6, LegacyPath (0x80), U16 ({ 23 }) } }, {},
    { 5, 6 }, { "legacy 23 armed" } },
  { "LegacyDiskOfOtherType", {}, { { 5, LegacyPath (3), U16 ({ 3 }) }, { 6, LegacyPath (2), U16 ({ 9 }) } }, {}, { 5, 6 }, {} },
  { "LegacyIndexNeedsTwoBytes", {}, { { 5, LegacyPath (2), { 3 } } }, {}, { 5 }, {} },
  { "UnloadableCache", {}, { { 1, LoaderPath (0) }, { 5, LegacyPath (2), U16 ({ 3 }) } }, { 1 }, { 5 }, {}, true, true },
};

class AttemptTable : public ::testing::TestWithParam<ATTEMPT_CASE> {};

TEST_P (AttemptTable, LaunchesSignalsAndClearsTheFlag)
{
  const ATTEMPT_CASE  &Case = GetParam ();

  mLog.clear ();
  StartPost ([&Case] {
    DefineBootPcds ({});
    for (const auto &Disk : Case.Disks) {
      AddBootDisk (Disk.Port, Disk.Name, Disk.Result, Disk.Removable, Disk.Gpt);
    }
  });
  ApplyDecisionState ({});
  for (const auto &Option : Case.Options) {
    PutOption (Option);
  }
  BOOT_ORDER_RECORD  Uefi   = MakeRecord ({});
  BOOT_ORDER_RECORD  Legacy = MakeRecord ({});
  for (UINT16 Number : Case.Uefi) {
    SetBootOrderRecordNumber (&Uefi, Uefi.Count, Number);
    Uefi.Order[Uefi.Count] = (UINT8)(Uefi.Count + 1);
    Uefi.EntryEnabled[Uefi.Count++] = 1;
  }
  for (UINT16 Number : Case.Legacy) {
    SetBootOrderRecordNumber (&Legacy, Legacy.Count, Number);
    Legacy.Order[Legacy.Count] = (UINT8)(Legacy.Count + 1);
    Legacy.EntryEnabled[Legacy.Count++] = 1;
  }
  if (Case.BreakCache) {
    Uefi.Count = 200;     // a damaged record: the cache cannot be loaded
  }
  PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Bytes ((uint8_t *)&Uefi, (uint8_t *)&Uefi + sizeof (Uefi)));
  PutVar (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Bytes ((uint8_t *)&Legacy, (uint8_t *)&Legacy + sizeof (Legacy)));

  StartDriver ();
  InstallVariableServices ();
  ASSERT_TRUE (HasFastBootProtocol ());
  mLegacyBootHook = RecordLegacyBoot;
  EFI_EVENT  Listener;
  ASSERT_EQ (Core ().BootServices ()->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordBootFailure, nullptr,
                                                     &gBootFailureEventGroupGuid, &Listener),
             EFI_SUCCESS);
  QzHost::HostMachine ().Cmos ().SetCell (2, CMOS_FAST_BOOT_FLAGS, 0x80);   // the attempt arms it itself
  const size_t  OpenBefore = Core ().OpenEventCount ();

  bool  Returned = false;
  try {
    FastBootProtocol ()->AttemptFastBoot ();
    Returned = true;
  } catch (const OS_TOOK_OVER &) {
  }
  EXPECT_EQ (mLog, Case.Log);
  EXPECT_EQ (Returned, Case.Returns);
  // A boot that never came back leaves the flag armed; a return clears bit 0 alone.
  EXPECT_EQ (QzHost::HostMachine ().Cmos ().Cell (2, CMOS_FAST_BOOT_FLAGS), Case.Returns ? 0x80 : 0x81);
  if (Case.Returns) {
    EXPECT_EQ (Core ().OpenEventCount (), OpenBefore) << "the signal's event is closed";
  }
}

INSTANTIATE_TEST_SUITE_P (Records, AttemptTable, ::testing::ValuesIn (mAttemptCases), CaseName<ATTEMPT_CASE>);

TEST (LegacyNetworkOption, OnlyABbsNodeOfTypeSix)
{
  StartPost ();
  OptionHolder  Network, Disk, Uefi;
  ASSERT_EQ (MakeOption (&Network.Record, 1, u"n", LegacyPath (6), U16 ({ 22 })), EFI_SUCCESS);
  ASSERT_EQ (MakeOption (&Disk.Record, 2, u"d", LegacyPath (2), U16 ({ 22 })), EFI_SUCCESS);
  ASSERT_EQ (MakeOption (&Uefi.Record, 3, u"u", Path ({ PciRootNode (), PciNode (0x1F, 6), Ipv4Node () })), EFI_SUCCESS);
  EXPECT_TRUE (IsLegacyNetworkOption (&Network.Record));
  EXPECT_FALSE (IsLegacyNetworkOption (&Disk.Record));
  EXPECT_FALSE (IsLegacyNetworkOption (&Uefi.Record));
  EXPECT_FALSE (IsLegacyNetworkOption (nullptr));
}

}  // namespace

namespace {

EFI_STATUS EFIAPI NoEntry (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

// A cold reset into the next POST on the same NV store and CMOS, with the library constructors
// run again. The library's pool caches go first, while their POST still owns the pool (a real
// image is loaded afresh at every POST).
void
ColdResetIntoNextPost ()
{
  Store ().FailNextGet (EFI_NOT_FOUND, LEGACY_BOOT_ORDER_VARIABLE);
  LoadBootListCache (TRUE);
  mUiSession   = NULL;
  mPopup       = NULL;
  mFactoryMode = NULL;
  QzHost::HostDxe ().ResetInto (EfiResetCold);
  RunDxeImageEntry (Core ().CoreImageHandle (), Core ().SystemTable (), RunLibraryConstructors, NoEntry);
}

// One POST up to boot-order processing: the decision, then the sync trigger.
void
RunPostToBootOrders ()
{
  StartDriver ();
  InstallVariableServices ();
  InstallSyncTrigger ();
}

TEST (AttemptAcrossPosts, FailedAttemptGivesOneFullPostAndABootKeepsThemFast)
{
  mLog.clear ();
  StartPost ([] {
    DefineBootPcds ({});
    AddBootDisk (1, "os", EFI_SUCCESS);
  });
  ApplyDecisionState ({});
  PutOption ({ 1, LoaderPath (0) });     // a fixed disk that is not there
  PutOption ({ 2, LoaderPath (1) });
  BOOT_ORDER_RECORD  Uefi   = MakeRecord ({ 1 });
  BOOT_ORDER_RECORD  Legacy = MakeRecord ({});
  PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Bytes ((uint8_t *)&Uefi, (uint8_t *)&Uefi + sizeof (Uefi)));
  PutVar (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Bytes ((uint8_t *)&Legacy, (uint8_t *)&Legacy + sizeof (Legacy)));

  // POST 1: fast; the attempt finds nothing and returns.
  RunPostToBootOrders ();
  ASSERT_TRUE (HasFastBootProtocol ());
  EXPECT_EQ (FastBootStatus (), 1);
  FastBootProtocol ()->AttemptFastBoot ();
  EXPECT_FALSE (Armed ());

  // POST 2: full, and boot-order processing arms the next one. The user fixes the list.
  ColdResetIntoNextPost ();
  RunPostToBootOrders ();
  EXPECT_TRUE (HasMarker ());
  EXPECT_FALSE (HasFastBootProtocol ());
  EXPECT_EQ (FastBootStatus (), 0);
  EXPECT_TRUE (Armed ());
  Uefi = MakeRecord ({ 2 });
  PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Bytes ((uint8_t *)&Uefi, (uint8_t *)&Uefi + sizeof (Uefi)));

  // POST 3: fast again; the attempt boots the OS, which never returns.
  ColdResetIntoNextPost ();
  RunPostToBootOrders ();
  ASSERT_TRUE (HasFastBootProtocol ());
  EXPECT_THROW (FastBootProtocol ()->AttemptFastBoot (), OS_TOOK_OVER);
  EXPECT_EQ (mLog, std::vector<std::string> ({ "uefi os armed" }));

  // POST 4: the OS restarted the machine; the successful boot keeps it fast.
  ColdResetIntoNextPost ();
  RunPostToBootOrders ();
  EXPECT_TRUE (HasFastBootProtocol ());
  EXPECT_FALSE (HasMarker ());
  EXPECT_EQ (FastBootStatus (), 1);
}

}  // namespace
