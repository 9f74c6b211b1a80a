/** @file  Fuzz target: BootSequenceDxe's Setup lists over OS-writable input, against the fake
           Advanced form set. The UEFI page is built from a fuzzed stored record and fuzzed
           Boot#### options: the build keeps one string id per entry of a valid record and none of
           a damaged one, and every text it sets fits 80 columns. A question (either list) over a
           fuzzed browser copy of its record and a fuzzed value changes at most the chosen entry's
           flag, and nothing when it refuses; a refresh over the copy refuses a count unlike the
           build's. **/
#include <FuzzDxePlatform.h>

#include "BootSequenceInternal.h"
#include "BootSequenceFuzzState.h"
#include "BootSequenceStrings.h"
#include <HostHii.h>
#include <BootOptionSettings.h>
#include <PrintLib.h>

#include <cstring>

using namespace QzFuzz;

EFI_STATUS EFIAPI FakeSetupFormsEntry (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

namespace {

constexpr size_t  kRecordSize = sizeof (BOOT_ORDER_RECORD);

EFI_HII_HANDLE
AdvancedHandle ()
{
  SETUP_FORM_SET_PROTOCOL  *FormSet = nullptr;
  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gSetupFormSetProtocolGuid, nullptr, (VOID **)&FormSet))) {
    return nullptr;
  }
  return FormSet->GetFormSetHiiHandle (&gSetupAdvancedFormSetGuid);
}

void
CheckBuild (const Bytes &Stored)
{
  UINTN                Count = 0;
  const EFI_STRING_ID  *Ids;
  bool                 Valid = IsBootOrderRecordValid (Stored.data (), Stored.size ());

  BuildUefiBootOrderPage (nullptr, nullptr);
  Ids = BootOrderPageStringIds (CLASS_KIND_UEFI, &Count);
  UINT16  StoredCount = Valid ? (UINT16)(Stored[0] | (Stored[1] << 8)) : 0;
  FUZZ_CHECK (Count == StoredCount, "the build kept another count than the valid record's");
  for (UINTN Index = 0; (Ids != nullptr) && (Index < Count); Index++) {
    if (Ids[Index] != 0) {
      FUZZ_CHECK (QzHost::HostHii ().String (AdvancedHandle (), Ids[Index], "en-US").size () <= 80, "an option text is wider than 80");
    }
  }
}

void
CheckQuestion (UINTN Kind, const Bytes &Copy, UINT16 Chosen, bool NoValue)
{
  auto  *Store = QzHost::HostFormBrowser ().FindStore (gQzVendorVariableGuid, (Kind == CLASS_KIND_UEFI) ? u"QZ_UefiBootOrder"
                                                                                                     : u"QZ_LegacyBootOrder");
  FUZZ_CHECK (Store != nullptr, "the browser has no copy of the record");
  std::memset (Store->Edit.data (), 0, kRecordSize);
  if (!Copy.empty ()) {
    std::memcpy (Store->Edit.data (), Copy.data (), std::min (Copy.size (), kRecordSize));
  }
  Bytes  Before = Store->Edit;

  EFI_IFR_TYPE_VALUE        Value = {};
  QUESTION_CALLBACK_RECORD  Record = {};
  Value.u16         = Chosen;
  Record.Action     = EFI_BROWSER_ACTION_CHANGED;
  Record.QuestionId = (Kind == CLASS_KIND_UEFI) ? UEFI_BOOT_ORDER_QUESTION_ID : LEGACY_BOOT_ORDER_QUESTION_ID;
  SetQuestionRecordValue (&Record, NoValue ? nullptr : &Value);
  EFI_STATUS  Status = (Kind == CLASS_KIND_UEFI) ? OnUefiBootOrderQuestion (&Record) : OnLegacyBootOrderQuestion (&Record);

  UINT16  Count = (UINT16)(Before[0] | (Before[1] << 8));
  if (Status != EFI_SUCCESS) {
    FUZZ_CHECK (Store->Edit == Before, "a refused toggle changed the browser's copy");
  } else {
    FUZZ_CHECK (!NoValue && (Chosen >= 1) && (Chosen <= Count) && (Count <= BOOT_ORDER_MAX_ENTRIES), "a toggle outside the entries");
    for (size_t At = 0; At < kRecordSize; At++) {
      bool  Flag = (At == OFFSET_OF (BOOT_ORDER_RECORD, EntryEnabled) + Chosen - 1u);
      FUZZ_CHECK (Flag ? (Store->Edit[At] == ((Before[At] == 0) ? 1 : 0)) : (Store->Edit[At] == Before[At]),
                  "a toggle changed another byte than the entry's flag");
    }
  }

  if (Kind == CLASS_KIND_UEFI) {
    UINTN  Built = 0;
    BootOrderPageStringIds (CLASS_KIND_UEFI, &Built);
    EFI_STATUS  Refreshed = RefreshUefiBootOrderPage (nullptr, nullptr);
    UINT16      Now       = (UINT16)(Store->Edit[0] | (Store->Edit[1] << 8));
    FUZZ_CHECK ((Now == Built) || (Refreshed == EFI_INVALID_PARAMETER), "a refresh took a copy of another count");
  }
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  uint8_t    Flags    = In.U8 ();
  Bytes      Stored   = In.Field (128);
  Bytes      Copy     = In.Field (kRecordSize);
  UINT16     Chosen   = In.U16 ();
  Bytes      Settings = In.Field (sizeof (BOOT_OPTION_SETTINGS));

  StartDxePost (RunLibraryConstructors);
  ZeroMem (mClassState, sizeof (mClassState));
  if (EFI_ERROR (gHiiDatabase->NewPackageList (gHiiDatabase, (CONST EFI_HII_PACKAGE_LIST_HEADER *)gBootSequenceHiiPackageList,
                                               nullptr, &mBootSequenceHiiHandle)) ||
      EFI_ERROR (FakeSetupFormsEntry (gImageHandle, gST)))
  {
    FUZZ_CHECK (false, "the platform of the lists did not start");
  }
  for (unsigned Index = 0; Index < 3 && !In.Empty (); Index++) {
    CHAR16  Name[16];
    UnicodeSPrint (Name, sizeof (Name), u"Boot%04x", (UINTN)(In.U8 () & 3));
    SetVariable ((const char16_t *)Name, gEfiGlobalVariableGuid, kNvBsRt, In.Field (256));
  }
  SetVariable (BOOT_OPTION_SETTINGS_VARIABLE, gQzVendorVariableGuid, kNvBsRt, Settings);
  SetVariable (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, kNvBsRt, Stored);
  SetVariable (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, kNvBsRt, Stored);
  // The plain entries of the options, as the repair leaves them; then the stored record again.
  PrepareKindEntries (CLASS_KIND_UEFI, nullptr, nullptr);
  SetVariable (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, kNvBsRt, Stored);

  CheckBuild (Stored);
  if (!EFI_ERROR (QzHost::HostFormBrowser ().Open (AdvancedHandle (), gSetupAdvancedFormSetGuid, 2))) {
    CheckQuestion ((Flags & 1) ? CLASS_KIND_LEGACY : CLASS_KIND_UEFI, Copy, Chosen, (Flags & 2) != 0);
    QzHost::HostFormBrowser ().Close ();
  } else {
    FUZZ_CHECK (false, "the fake form could not be opened");
  }

  ReleaseBootOrderPageState ();
  ReleaseBootSequenceState ();
  mBootSequenceHiiHandle = nullptr;
  return 0;
}
