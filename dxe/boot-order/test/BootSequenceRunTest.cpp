/** @file  BootSequenceDxe's host image started POST by POST (black-box): the entry's question
           registrations and class call, the sync trigger before and after the entry, the variable
           list, the name filter through its protocol, and ProcessBootOrders' fast path with its
           texts, disk maps and signals. **/
#include "BootOptionsFixture.h"
#include <HostHii.h>
#include <HostServices.h>
#include <HostStandardDoubles.h>
#include <CmosBank2.h>
#include <DiskMapSmm.h>
#include <ModuleGuids.h>
#include <FullBootRequired.h>
#include <BootOrderTriggers.h>
#include <NameFilter.h>
#include <VariableList.h>
#include <Protocol/DxeSmmReadyToLock.h>

using namespace BootOptionsTest;
using QzHost::HostDouble;

namespace {

// Boot option numbers shared by the tests: kA goes into the legacy record, kB and kC into the UEFI
// record, and the boot order lists all three.
constexpr UINT16  kA = 1, kB = 2, kC = 3;

// Every test follows the same path: SetUp registers the driver image with a reset host, the test
// installs services and writes variables, and StartDriver runs the entry through the boot
// services. Results are read from outside only, through installed protocols, registered notifies,
// HII strings and the calls the doubles recorded. What a test wants the entry to find has to be in
// place before StartDriver.
class BootSequenceRun : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    QzHost::HostImageFile  File;
    File.Name         = "BootSequenceDxe";
    File.SharedObject = QZ_BOOT_SEQUENCE_SO;
    // RegisterFile and LoadImage have to see the same path, so it is built once here and kept in
    // mPath for StartDriver.
    mPath             = QzHost::DevicePathAppend (QzHost::DevicePathEnd (), QzHost::FilePathNode (u"\\BootSequenceDxe.efi"));
    QzHost::HostDxe ().RegisterFile (mPath, File);
    QzHost::RegisterDiskMapSmmHandler ();
  }

  // The platform's services of every POST: dispatcher, class protocol, setting text, feature.
  static void InstallPlatform (bool Dispatcher = true, bool Feature = true)
  {
    // The dispatcher and the feature service can be left out to show that the entry copes without
    // them; the class and setting text services are installed in every case.
    if (Dispatcher) {
      QzHost::InstallDoubleEachPost (gSetupQuestionDispatchProtocolGuid, &QzHost::SetupQuestionDispatchDouble ());
    }
    QzHost::InstallDoubleEachPost (gBootDeviceClassProtocolGuid, &QzHost::BootDeviceClassDouble ());
    QzHost::InstallDoubleEachPost (gSettingTextProtocolGuid, &QzHost::SettingTextDouble ());
    if (Feature) {
      QzHost::InstallDoubleEachPost (gPlatformFeatureProtocolGuid, &QzHost::PlatformFeatureDouble ());
    }
  }

  // Loads and starts the registered image and returns the status of its entry point. A failed load
  // is recorded as a test failure and returned at once, so that StartImage is not called on a null
  // handle.
  EFI_STATUS StartDriver ()
  {
    EFI_BOOT_SERVICES  *Bs = Core ().BootServices ();
    EFI_HANDLE         Image = nullptr;
    EFI_STATUS         Status = Bs->LoadImage (FALSE, Core ().CoreImageHandle (), (EFI_DEVICE_PATH_PROTOCOL *)mPath.data (),
                                               nullptr, 0, &Image);
    EXPECT_EQ (Status, EFI_SUCCESS);
    return EFI_ERROR (Status) ? Status : Bs->StartImage (Image, nullptr, nullptr);
  }

  // Puts Guid on a new handle with a null interface, which is enough for protocols that serve as
  // pure signals. The ASSERT leaves only this helper, so the calling test goes on after a failure
  // here.
  static void InstallOn (const EFI_GUID &Guid)
  {
    EFI_HANDLE  Handle = nullptr;
    ASSERT_EQ (Core ().InstallProtocol (&Handle, Guid, nullptr), EFI_SUCCESS);
  }

  // Protocol notifies registered on Guid in this POST.
  static size_t NotifiesOn (const EFI_GUID &Guid)
  {
    // The tests use this count to tell which path ran: two notifies on the page build trigger mean
    // that the full path has run, none that it has not.
    size_t  Count = 0;
    for (const auto &Entry : Core ().mNotifies) {
      Count += QzHost::GuidEqual (Entry.second->Guid, Guid) ? 1 : 0;
    }
    return Count;
  }

  // Boot lists in step, so that the start-up check asks for no full boot.
  static void PutSettledLists ()
  {
    // Each number of the boot order stands in exactly one of the two records, and in the same
    // sequence: kA from the legacy record, then kB and kC from the UEFI one.
    PutRecord (LEGACY_BOOT_ORDER_VARIABLE, MakeRecord ({ kA }));
    PutRecord (UEFI_BOOT_ORDER_VARIABLE, MakeRecord ({ kB, kC }));
    PutOrder (BOOT_ORDER_VARIABLE, { kA, kB, kC });
    PutVar (u"QZ_SecurityOptions", gQzVendorVariableGuid, Bytes (16, 1));
  }

  // Arming the flag does not make a fast boot by itself: the tests also use it with missing
  // records and with a pending reorder, and expect a full boot in both.
  static void ArmFastBoot () { QzHost::HostMachine ().Cmos ().SetCell (2, CMOS_FAST_BOOT_FLAGS, FAST_BOOT_FLAG_ARMED); }

  QzHost::DevicePathBytes  mPath;
};

//
// Entry: registrations and the class protocol's slot 40.
//
struct REGISTRATION_CASE {
  // First and Second are the statuses the dispatcher gives to the two registrations. Registrations
  // counts calls made, not calls that succeeded: "SecondFails" expects 2, "FirstFails" expects 1
  // because the second call is not tried.
  const char  *Label;
  // GoogleTest finds this friend by argument-dependent lookup and prints the label; without it a
  // failing case would show up as a dump of raw bytes.
  friend void PrintTo (const REGISTRATION_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  bool        Dispatcher;
  EFI_STATUS  First, Second;
  size_t      Registrations;
  bool        ClassCalled;
};

class EntryRegistrations : public BootSequenceRun, public ::testing::WithParamInterface<REGISTRATION_CASE> {};

TEST_P (EntryRegistrations, ClassCallOnlyAfterBoth)
{
  const REGISTRATION_CASE  &Case = GetParam ();

  InstallPlatform (Case.Dispatcher);
  // The two scripted answers are used in the order they are queued, one per call. When the first
  // registration fails, the second answer stays unused.
  HostDouble ("SETUP_QUESTION_DISPATCH_PROTOCOL").Script ("RegisterQuestionHandler", (uint64_t)Case.First);
  HostDouble ("SETUP_QUESTION_DISPATCH_PROTOCOL").Script ("RegisterQuestionHandler", (uint64_t)Case.Second);

  EXPECT_EQ (StartDriver (), EFI_SUCCESS);

  auto  Calls = HostDouble ("SETUP_QUESTION_DISPATCH_PROTOCOL").Calls ("RegisterQuestionHandler");
  // An ASSERT, because the checks below index into Calls; the size tests then keep the rows with
  // no or one registration from reading past the end.
  ASSERT_EQ (Calls.size (), Case.Registrations);
  if (Calls.size () >= 1) {
    EXPECT_EQ (Calls[0].Args[0], 0x3106u) << "the legacy list first";
    EXPECT_NE (Calls[0].Args[1], 0u);
  }
  if (Calls.size () >= 2) {
    EXPECT_EQ (Calls[1].Args[0], 0x3107u);
    EXPECT_NE (Calls[1].Args[1], Calls[0].Args[1]) << "each list has its own handler";
  }
  // The class protocol is to be initialized once when both registrations succeeded, and not at all
  // when either failed or there was no dispatcher to register with.
  auto  Initialize = HostDouble ("BOOT_DEVICE_CLASS_PROTOCOL").Calls ("Initialize");
  ASSERT_EQ (Initialize.size (), Case.ClassCalled ? 1u : 0u);
  if (Case.ClassCalled) {
    EXPECT_EQ (Initialize[0].Args[0], (uint64_t)(uintptr_t)&QzHost::BootDeviceClassDouble ()) << "with the interface pointer";
  }
  // The name filter serves as the sign that the entry ran past the registrations, in the failing
  // rows as well.
  EXPECT_NE (Core ().FirstInterface (gNameFilterProtocolGuid), nullptr) << "the entry goes on";
}

INSTANTIATE_TEST_SUITE_P (Entry, EntryRegistrations, ::testing::Values (
  REGISTRATION_CASE { "BothSucceed", true, EFI_SUCCESS, EFI_SUCCESS, 2, true },
  REGISTRATION_CASE { "FirstFails", true, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, 1, false },
  REGISTRATION_CASE { "SecondFails", true, EFI_SUCCESS, EFI_ALREADY_STARTED, 2, false },
  REGISTRATION_CASE { "NoDispatcher", false, EFI_SUCCESS, EFI_SUCCESS, 0, false }), CaseName<REGISTRATION_CASE>);

TEST_F (BootSequenceRun, FreshStoreIsAFullBootAndTheHandlersAnswerTheirOwnQuestionsOnly)
{
  InstallPlatform ();
  // With the fast boot armed, the marker expected below can't be put down to a missing flag; it
  // has to come from the empty store.
  ArmFastBoot ();
  EXPECT_EQ (StartDriver (), EFI_SUCCESS);
  EXPECT_EQ (Core ().HandlesWith (gFullBootRequiredProtocolGuid).size (), 1u) << "no records yet: one marker";

  auto  Calls = HostDouble ("SETUP_QUESTION_DISPATCH_PROTOCOL").Calls ("RegisterQuestionHandler");
  ASSERT_EQ (Calls.size (), 2u);
  for (const auto &Call : Calls) {
    // Zeroed, so Action starts as EFI_BROWSER_ACTION_CHANGING, which is 0. The first call below
    // therefore carries the right question but the wrong action.
    QUESTION_CALLBACK_RECORD  Record = {};
    Record.QuestionId = (EFI_QUESTION_ID)Call.Args[0];
    EXPECT_EQ (((QUESTION_HANDLER)(uintptr_t)Call.Args[1]) (&Record), EFI_UNSUPPORTED) << "CHANGING is left alone";
    Record.Action     = EFI_BROWSER_ACTION_CHANGED;
    // Flipping the lowest bit swaps the two question numbers: 0x3106 becomes 0x3107 and 0x3107
    // becomes 0x3106. Each handler is so called with the question that belongs to the other one.
    Record.QuestionId = (EFI_QUESTION_ID)(Call.Args[0] ^ 1);
    EXPECT_EQ (((QUESTION_HANDLER)(uintptr_t)Call.Args[1]) (&Record), EFI_INVALID_PARAMETER) << "the other list's question";
  }
}

//
// The sync trigger.
//
TEST_F (BootSequenceRun, TriggerBeforeTheEntryRunsAtOnceAfterItOnInstallation)
{
  InstallPlatform ();
  // The trigger is there before the driver starts, so the entry has to find it by itself; no later
  // installation would wake it.
  InstallOn (gBootOrderSyncTriggerProtocolGuid);
  EXPECT_EQ (StartDriver (), EFI_SUCCESS);
  EXPECT_EQ (NotifiesOn (gBootOrderPageBuildTriggerProtocolGuid), 2u) << "the full path ran inside the entry";
  EXPECT_NE (QzHost::HostHii ().FindByGuid (gBootSequenceHiiPackageListGuid), nullptr);
  EXPECT_EQ (NotifiesOn (gBootOrderSyncTriggerProtocolGuid), 0u) << "no notify when the trigger was there";

  // The second half needs a new POST, because the notifies and the HII package list of the first
  // half would satisfy its checks. The services are installed again for it.
  QzHost::HostDxe ().ResetInto (EfiResetCold);
  InstallPlatform ();
  EXPECT_EQ (StartDriver (), EFI_SUCCESS);
  EXPECT_EQ (NotifiesOn (gBootOrderPageBuildTriggerProtocolGuid), 0u) << "waits for the trigger";
  EXPECT_EQ (QzHost::HostHii ().FindByGuid (gBootSequenceHiiPackageListGuid), nullptr);
  // The installation itself runs the waiting callback: nothing else is called between this line
  // and the checks that expect the pages to be prepared.
  InstallOn (gBootOrderSyncTriggerProtocolGuid);
  EXPECT_EQ (NotifiesOn (gBootOrderPageBuildTriggerProtocolGuid), 2u);
  EXPECT_EQ (NotifiesOn (gBootOrderPageRefreshTriggerProtocolGuid), 2u);
  EFI_HII_HANDLE  Strings = QzHost::HostHii ().FindByGuid (gBootSequenceHiiPackageListGuid);
  ASSERT_NE (Strings, nullptr);
  // Even when asked for in German, this string is expected in English. The leading spaces are part
  // of the compared text, here and in the next string.
  EXPECT_EQ (QzHost::HostHii ().String (Strings, 2, "de-DE"),
             u"         Enable legacy boot, save settings & exit, then return to setup.");
  EXPECT_EQ (QzHost::HostHii ().String (Strings, 6, "en-US"), u"  (Disabled)");
}

//
// VARIABLE_LIST_PROTOCOL.
//
enum class FEATURE { Absent, Off, On, OnAfterLock };

// Feature selects both whether the feature service exists and what it answers; Installed tells
// whether the entry is expected to publish the variable list.
struct VARLIST_CASE {
  const char  *Label;
  friend void PrintTo (const VARLIST_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  FEATURE     Feature;
  bool        Installed;
};

class VariableListRows : public BootSequenceRun, public ::testing::WithParamInterface<VARLIST_CASE> {};

TEST_P (VariableListRows, InstalledOnlyBeforeTheLock)
{
  const VARLIST_CASE  &Case = GetParam ();

  InstallPlatform (true, Case.Feature != FEATURE::Absent);
  // Only Off answers 0. OnAfterLock gets the same 1 as On, so the lock protocol is the only
  // difference between those two rows; for Absent the answer is never asked for.
  HostDouble ("PLATFORM_FEATURE_PROTOCOL").SetDefault ("IsFeatureEnabled", Case.Feature == FEATURE::Off ? 0 : 1);
  if (Case.Feature == FEATURE::OnAfterLock) {
    InstallOn (gEfiDxeSmmReadyToLockProtocolGuid);
  }
  EXPECT_EQ (StartDriver (), EFI_SUCCESS);

  auto  *List = (VARIABLE_LIST *)Core ().FirstInterface (gVariableListProtocolGuid);
  // Where the service exists it is asked exactly once, about feature 2. This holds after the lock
  // too, so the row "AfterSmmReadyToLock" can't pass merely because the question was skipped.
  if (Case.Feature != FEATURE::Absent) {
    auto  Asked = HostDouble ("PLATFORM_FEATURE_PROTOCOL").Calls ("IsFeatureEnabled");
    ASSERT_EQ (Asked.size (), 1u);
    EXPECT_EQ (Asked[0].Args, (std::vector<uint64_t> { 2, 0, 0 }));
  }
  // Compares presence with the expectation first; the entries are looked at only in the row where
  // a list was published.
  ASSERT_EQ (List != nullptr, Case.Installed);
  if (List != nullptr) {
    ASSERT_EQ (List->Count, 2u);
    EXPECT_EQ (std::u16string (List->Entries[0].Name), u"QZ_UefiBootOrder");
    EXPECT_EQ (std::u16string (List->Entries[1].Name), u"QZ_LegacyBootOrder");
    EXPECT_TRUE (QzHost::GuidEqual (*List->Entries[0].VendorGuid, gQzVendorVariableGuid));
    EXPECT_TRUE (QzHost::GuidEqual (*List->Entries[1].VendorGuid, gQzVendorVariableGuid));
  }
}

INSTANTIATE_TEST_SUITE_P (Feature, VariableListRows, ::testing::Values (
  VARLIST_CASE { "NoFeatureService", FEATURE::Absent, false },
  VARLIST_CASE { "Feature2Off", FEATURE::Off, false },
  VARLIST_CASE { "Feature2On", FEATURE::On, true },
  VARLIST_CASE { "AfterSmmReadyToLock", FEATURE::OnAfterLock, false }), CaseName<VARLIST_CASE>);

TEST_F (BootSequenceRun, VariableListAllocationFailureInstallsNothingAndKeepsNothing)
{
  // The list takes six allocations: the list, the entries, and a GUID and a name per entry.
  for (uint64_t Nth = 1; Nth <= 6; Nth++) {
    // GoogleTest has called SetUp once for the whole test, so each round resets the host and
    // registers the image again by hand.
    HostPlatformReset ();
    SetUp ();
    InstallPlatform ();
    // The fault is armed from inside the feature service's answer, because the list is built right
    // after it. Nth so counts from the list's own first allocation and not from those the entry
    // made earlier.
    HostDouble ("PLATFORM_FEATURE_PROTOCOL").SetDefault ("IsFeatureEnabled", [Nth] (const std::vector<uint64_t> &) -> uint64_t {
      Core ().FailAllocation (Nth);
      return 1;
    });
    EXPECT_EQ (StartDriver (), EFI_SUCCESS) << Nth;
    // Disarmed before anything else allocates, so that a fault that was not used up can't hit a
    // later step.
    Core ().ClearAllocationFaults ();
    EXPECT_EQ (Core ().FirstInterface (gVariableListProtocolGuid), nullptr) << Nth;
    EXPECT_NE (Core ().FirstInterface (gNameFilterProtocolGuid), nullptr) << Nth;
    // Taken while the driver of the failed round is still loaded; it is the baseline for the
    // working run that follows.
    size_t  Live = Core ().LiveAllocations ().size ();
    QzHost::HostDxe ().ResetInto (EfiResetCold);
    HostPlatformReset ();
    SetUp ();
    InstallPlatform ();
    HostDouble ("PLATFORM_FEATURE_PROTOCOL").SetDefault ("IsFeatureEnabled", 1);
    StartDriver ();
    // A working run holds exactly the six parts more than a failed one. If Nth = 4 left its three
    // earlier parts behind, Live would be 3 too high and the sum would miss the working run's
    // count by 3.
    EXPECT_EQ (Core ().LiveAllocations ().size (), Live + 6) << Nth << ": the failed list left no part behind";
  }
}

//
// NAME_FILTER_PROTOCOL.
//
TEST_F (BootSequenceRun, NameFilter)
{
  InstallPlatform ();
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  auto  *Filter = (NAME_FILTER_PROTOCOL *)Core ().FirstInterface (gNameFilterProtocolGuid);
  ASSERT_NE (Filter, nullptr);

  EXPECT_FALSE (Filter->IsNameListed (u"QZ_OXW")) << "empty list";
  EXPECT_FALSE (Filter->IsNameListed (u""));
  // A null name and a zero length are both refused as parameters, and the refused call must not
  // leave an entry that a null lookup could match.
  EXPECT_EQ (Filter->AddName (nullptr, 7), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Filter->AddName (u"QZ_OXW", 0), EFI_INVALID_PARAMETER);
  EXPECT_FALSE (Filter->IsNameListed (nullptr));

  // The length counts the terminator: six characters and the null make 7.
  EXPECT_EQ (Filter->AddName (u"QZ_OXW", 7), EFI_SUCCESS);
  EXPECT_TRUE (Filter->IsNameListed (u"QZ_OXW"));
  EXPECT_FALSE (Filter->IsNameListed (u"qz_oxw")) << "case-sensitive";
  EXPECT_FALSE (Filter->IsNameListed (u"QZ_OX")) << "whole string";

  // Seven characters need a length of 8, so within 7 there is no terminator. The checks after it
  // make sure that the refused name was stored neither as an empty string nor cut to "ABCDEF".
  EXPECT_EQ (Filter->AddName (u"ABCDEFG", 7), EFI_BUFFER_TOO_SMALL) << "an over-long name is refused";
  EXPECT_FALSE (Filter->IsNameListed (u"")) << "and never becomes the empty name";
  EXPECT_FALSE (Filter->IsNameListed (u"ABCDEF"));

  EXPECT_EQ (Filter->AddName (u"ABCDEFG", 8), EFI_SUCCESS) << "length + 1, as the recovery agent calls it";
  EXPECT_TRUE (Filter->IsNameListed (u"ABCDEFG"));
  EXPECT_TRUE (Filter->IsNameListed (u"QZ_OXW")) << "earlier names stay";

  // Fails the first allocation that AddName makes. The length 8 is more than the 6 that "LATER"
  // needs, and the status shows the allocation failure, not a length error. Names added before it
  // must survive.
  Core ().FailAllocation (1);
  EXPECT_EQ (Filter->AddName (u"LATER", 8), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE (Filter->IsNameListed (u"LATER"));
  EXPECT_TRUE (Filter->IsNameListed (u"ABCDEFG"));
}

//
// The fast path.
//
struct FAST_CASE {
  // LegacyMarker decides whether the saved legacy text is posted; it has no effect on the maps or
  // the signals. KindsSent lists the expected disk map messages in order, 1 for the legacy map and
  // 0 for the UEFI map.
  const char  *Label;
  friend void PrintTo (const FAST_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  bool        LegacyMarker;
  Bytes       LegacyMap, UefiMap;     // empty: absent
  std::vector<UINT64> KindsSent;
};

const Bytes  kLegacyMap = Utf16z (u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
const Bytes  kUefiMap   = Utf16z (u"HD(1,GPT,...)\r\n\tPciRoot(0x0)/Pci(0x1D,0x0)");

// Takes the data by value, so the shared map constants stay whole. Dropping 1 byte leaves an odd
// size, dropping 2 removes the terminating CHAR16. Drop must not exceed the size.
Bytes Without (Bytes Data, size_t Drop) { Data.resize (Data.size () - Drop); return Data; }

class FastPathRows : public BootSequenceRun, public ::testing::WithParamInterface<FAST_CASE> {};

TEST_P (FastPathRows, RepostsAndResends)
{
  const FAST_CASE  &Case = GetParam ();

  InstallPlatform ();
  // Settled lists and the armed flag are both needed for the fast path; the maps and texts below
  // are what it reads back from the store.
  PutSettledLists ();
  ArmFastBoot ();
  PutVar (u"UEFI_STRING_MARSHAL", gQzVendorVariableGuid, Utf16z (u"HDD:SATA:1\n"));
  PutVar (u"LEGACY_STRING_MARSHAL", gQzVendorVariableGuid, Utf16z (u"CDROM:EXPANSION\n"));
  if (!Case.LegacyMap.empty ()) {
    PutVar (u"QZ_Disk0MapForLegacyBootOrder", gQzVendorVariableGuid, Case.LegacyMap);
  }
  if (!Case.UefiMap.empty ()) {
    PutVar (u"QZ_Disk0MapForUefiBootOrder", gQzVendorVariableGuid, Case.UefiMap);
  }
  if (Case.LegacyMarker) {
    InstallOn (gLegacySupportMarkerProtocolGuid);
  }
  // The driver frees the text after the call: keep a copy as it arrives.
  std::vector<std::u16string>  Texts;
  HostDouble ("SETTING_TEXT_PROTOCOL").SetDefault ("SetSettingText", [&] (const std::vector<uint64_t> &Args) -> uint64_t {
    // Argument 1 is the address of the text. One string is pushed per call, so Texts and the
    // recorded calls can be indexed alike.
    Texts.push_back ((const char16_t *)(uintptr_t)Args[1]);
    return EFI_SUCCESS;
  });
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  ASSERT_EQ (Core ().HandlesWith (gFullBootRequiredProtocolGuid).size (), 0u) << "lists in step: a fast boot";
  // The entry has already added its own installations to the log. Starting from here limits the
  // signal check to what the trigger causes.
  size_t  LogStart = Core ().InstallLog ().size ();
  InstallOn (gBootOrderSyncTriggerProtocolGuid);

  auto  Posted = HostDouble ("SETTING_TEXT_PROTOCOL").Calls ("SetSettingText");
  // The UEFI text is posted under 125 in every row; the legacy text follows under 124 only with
  // the legacy marker installed.
  ASSERT_EQ (Posted.size (), Case.LegacyMarker ? 2u : 1u);
  EXPECT_EQ (Posted[0].Args[0], 125u);
  EXPECT_EQ (Texts[0], u"HDD:SATA:1\n");
  if (Case.LegacyMarker) {
    EXPECT_EQ (Posted[1].Args[0], 124u);
    EXPECT_EQ (Texts[1], u"CDROM:EXPANSION\n");
  }

  std::vector<UINT64>  Kinds;
  for (const auto &Message : QzHost::DiskMapMessages ()) {
    EXPECT_EQ (Message.LayoutFault, "");
    Kinds.push_back (Message.Kind);
  }
  // Comparing whole vectors checks the order and the number of messages together. A bad map drops
  // only its own message: "OddSizedLegacyMap" still sends the UEFI map.
  EXPECT_EQ (Kinds, Case.KindsSent) << "legacy map first; malformed maps are not sent";

  std::vector<std::string>  Signals;
  for (size_t Index = LogStart; Index < Core ().InstallLog ().size (); Index++) {
    const auto  &Entry = Core ().InstallLog ()[Index];
    // Other kinds of log entry for these GUIDs are ignored, so a signal counts only when it is
    // installed.
    if (Entry.What == QzHost::DxeCore::Install::Kind::Install) {
      if (QzHost::GuidEqual (Entry.Protocol, gUefiBootOrderReadySignalGuid)) {
        Signals.push_back ("uefi");
      } else if (QzHost::GuidEqual (Entry.Protocol, gLegacyBootOrderReadySignalGuid)) {
        Signals.push_back ("legacy");
      }
    }
  }
  // Both signals are expected once each in every row, also without the legacy marker and without
  // maps.
  EXPECT_EQ (Signals, (std::vector<std::string> { "uefi", "legacy" }));
  EXPECT_EQ (NotifiesOn (gBootOrderPageBuildTriggerProtocolGuid), 0u) << "no pages on the fast path";
  EXPECT_EQ (QzHost::HostHii ().FindByGuid (gBootSequenceHiiPackageListGuid), nullptr);
}

INSTANTIATE_TEST_SUITE_P (Fast, FastPathRows, ::testing::Values (
  FAST_CASE { "BothMapsWithLegacyMarker", true, kLegacyMap, kUefiMap, { 1, 0 } },
  FAST_CASE { "NoLegacyMarker", false, kLegacyMap, kUefiMap, { 1, 0 } },
  FAST_CASE { "NoMaps", true, {}, {}, {} },
  FAST_CASE { "OddSizedLegacyMap", true, Without (kLegacyMap, 1), kUefiMap, { 0 } },
  FAST_CASE { "UnterminatedUefiMap", true, kLegacyMap, Without (kUefiMap, 2), { 1 } },
  FAST_CASE { "OneByteMaps", true, Bytes (1, 0), Bytes (1, 0), {} }), CaseName<FAST_CASE>);

TEST_F (BootSequenceRun, PendingReorderOnAFastBootTakesTheFullPathWithoutReset)
{
  InstallPlatform ();
  PutSettledLists ();
  // Replaces the settled UEFI record with one that holds the same numbers but asks for a different
  // order, while the boot order variable still has the old one.
  PutRecord (UEFI_BOOT_ORDER_VARIABLE, MakeRecord ({ kB, kC }, { 2, 1 }));
  ArmFastBoot ();
  // Installed before the start, so that the whole processing happens inside the entry and RunPost
  // can observe a reset requested from it.
  InstallOn (gBootOrderSyncTriggerProtocolGuid);

  QzHost::PostOutcome  Outcome = QzHost::HostDxe ().RunPost ([&] { EXPECT_EQ (StartDriver (), EFI_SUCCESS); });

  EXPECT_FALSE (Outcome.Reset) << "rule 7 marks the POST full before the fast-boot test";
  EXPECT_EQ (Outcome.Fault, "");
  EXPECT_EQ (Core ().HandlesWith (gFullBootRequiredProtocolGuid).size (), 1u);
  EXPECT_EQ (NotifiesOn (gBootOrderPageBuildTriggerProtocolGuid), 2u) << "the full path";
  EXPECT_EQ (HostDouble ("SETTING_TEXT_PROTOCOL").CallCount ("SetSettingText"), 0u) << "no saved text re-posted";
}

}  // namespace
