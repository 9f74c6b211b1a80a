/** @file  SetupFormsDxe's host image started POST by POST (black-box): the registration of the
           form sets and its degraded states, the form-set and setting-string services, config
           access limited to each form set's stores, the question dispatch and the handlers. **/
#include "SetupFormsFixture.h"
#include <SetupCatalogue.h>
#include <CmosBank2.h>
#include <BootOptionSettings.h>
#include <Guid/GlobalVariable.h>

using namespace SetupFormsTest;

namespace {

// Without the non-volatile bit a variable is gone after a reset; kNvBsRt is for what has to
// outlast one. The tests compare attributes exactly, so an extra bit fails them too.
constexpr UINT32  kBsRt   = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32  kNvBsRt = EFI_VARIABLE_NON_VOLATILE | kBsRt;

// The order is the one in which the driver registers its form sets. The test with a failing form
// set relies on it: the rows before the failing one exist and the others do not.
const EFI_GUID  kFormSets[4] = { gSetupUefiDriversFormSetGuid, gSetupAdvancedFormSetGuid, gSetupSecurityFormSetGuid,
                                 gSetupMainFormSetGuid };

// Formats one byte as the VALUE of a block of WIDTH 1, always two digits: 5 becomes "05". The
// buffer has room for both digits and the NUL.
std::u16string
Hex2 (UINT8 Value)
{
  char  Text[4];
  snprintf (Text, sizeof (Text), "%02x", Value);
  return QzHost::Widen (Text);
}

// A package list of another driver: its header and the end package.
EFI_HII_HANDLE
AddForeignList (const EFI_GUID &Guid, const Bytes &Packages = {})
{
  // The 20 bytes are the list header, a GUID and a 32-bit length. The length is filled in last
  // because it counts the packages and the end package too; without packages it is 24.
  Bytes  List (20, 0);
  std::memcpy (List.data (), &Guid, 16);
  List.insert (List.end (), Packages.begin (), Packages.end ());
  List.insert (List.end (), { 4, 0, 0, EFI_HII_PACKAGE_END });
  UINT32  Length = (UINT32)List.size ();
  std::memcpy (&List[16], &Length, 4);
  EFI_HII_HANDLE  Handle = nullptr;
  auto            &Db    = QzHost::HostHii ().Database;
  EXPECT_EQ (Db.NewPackageList (&Db, (EFI_HII_PACKAGE_LIST_HEADER *)List.data (), nullptr, &Handle), EFI_SUCCESS);
  return Handle;
}

// Returns the first installed instance of a protocol. The cast is unchecked, so T has to be the
// structure that belongs to Guid, and callers test for null before they use the result.
template <class T>
T *
Service (const EFI_GUID &Guid)
{
  return (T *)Core ().FirstInterface (Guid);
}

TEST_F (SetupFormsRun, EntryRegistersTheFormSetsServicesAndFlags)
{
  PutSetupStores ({ { "HddOptions", { { 0, HDD_OPTIONS_RAID } } } });
  // Leaves the flags at 1 before the driver starts, so the zeros expected below can come only from
  // the driver writing the variable anew.
  Store ().Put (PW_DISPLAY_VARIABLE_NAME, gQzVendorVariableGuid, kBsRt, { 1, 1 });
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);

  for (const EFI_GUID &Guid : kFormSets) {
    EXPECT_NE (HiiHandleOf (Guid), nullptr) << QzHost::GuidText (Guid);
    EXPECT_NE (Access (Guid), nullptr);
  }
  EXPECT_NE (HiiHandleOf (gSetupStringPackageGuid), nullptr);
  // The string-only list has no driver handle and is no form set. That is why the form-set service
  // below answers null for its GUID, although the list itself is registered.
  EXPECT_EQ (QzHost::HostHii ().Find (HiiHandleOf (gSetupStringPackageGuid))->DriverHandle, nullptr);

  auto  *FormSet = Service<SETUP_FORM_SET_PROTOCOL> (gSetupFormSetProtocolGuid);
  ASSERT_NE (FormSet, nullptr);
  EXPECT_EQ (FormSet->GetFormSetHiiHandle (&gSetupAdvancedFormSetGuid), HiiHandleOf (gSetupAdvancedFormSetGuid));
  EXPECT_EQ (FormSet->GetFormSetHiiHandle (&gSetupStringPackageGuid), nullptr);
  EXPECT_EQ (FormSet->GetFormSetHiiHandle (nullptr), nullptr);
  EXPECT_EQ (std::vector<UINT16> ({ FormSet->BootOptionsEndLabel, FormSet->BootOptionsFormId, FormSet->LegacyBootOrderLabel,
                                    FormSet->LegacyBootOrderVarStoreId, FormSet->UefiBootOrderLabel,
                                    FormSet->UefiBootOrderVarStoreId }),
             std::vector<UINT16> ({ 0xFFFF, 2, 3, 8, 4, 9 }));

  // The flag variables, volatile, and the display flags zeroed whatever the last boot left.
  struct { const char16_t *Name; Bytes Data; } Flags[] = {
    { SETUP_MISC_MEM_FLAGS_VARIABLE_NAME, Bytes (6, 0) },
    { SETUP_MEM_FLAGS_VARIABLE_NAME, { 0, 0, 0, 1, 0 } },
    { SECURITY_MEM_FLAGS_VARIABLE_NAME, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 } },
    { PW_DISPLAY_VARIABLE_NAME, { 0, 0 } },
    { MUD_AND_SYS_IDS_DISPLAY_VARIABLE_NAME, { 0, 0 } },
    { RESTORE_APPLY_DISPLAY_VARIABLE_NAME, Bytes (4, 0) },
    { CORVELL_DISPLAY_VARIABLE_NAME, Bytes (3, 0) },
    { PLATFORM_SUPPORT_VARIABLE_NAME, Bytes (39, 0) },
  };
  for (const auto &Flag : Flags) {
    const auto  *Var = Store ().Find (Flag.Name, gQzVendorVariableGuid);
    ASSERT_NE (Var, nullptr) << QzHost::Narrow (Flag.Name);
    EXPECT_EQ (Var->Data, Flag.Data) << QzHost::Narrow (Flag.Name);
    EXPECT_EQ (Var->Attributes, kBsRt) << QzHost::Narrow (Flag.Name);
  }
  // One notification waits for the trigger that fills System Information. In the degraded start
  // this count is 0, which is how the tests tell an armed driver from one that is not.
  EXPECT_EQ (NotifiesOn (gInfoPublishTriggerProtocolGuid), 1u);
}

TEST_F (SetupFormsRun, PlatformSupportFollowsThePlatformDataMapAndTheJumper)
{
  for (size_t I = 0; I < 32; I++) {
    Platform ().PlatformData[I] = (UINT8)(0x40 + I);
  }
  Platform ().JumperPresent = 1;
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  Bytes  Support = GetVar (PLATFORM_SUPPORT_VARIABLE_NAME, gQzVendorVariableGuid);
  ASSERT_EQ (Support.size (), 39u);
  for (size_t I = 0; I < 39; I++) {
    UINT8  Source = gPlatformSupportSourceMap[I];
    // A map entry below 32 is an index into the platform data, the jumper marker takes the
    // jumper's state, and any other entry leaves the byte 0.
    UINT8  Want   = (Source < 32) ? (UINT8)(0x40 + Source) : (Source == PLATFORM_SUPPORT_FROM_JUMPER) ? 1 : 0;
    EXPECT_EQ (Support[I], Want) << "byte " << I;
  }
  // The jumper is asked once in the whole start, with this one command.
  EXPECT_EQ (Platform ().JumperCommands, std::vector<UINT8> ({ PASSWORD_JUMPER_PRESENT }));

  // At EndOfDxe bytes 32 and 37 follow the platform data as it then is.
  Platform ().PlatformData[24] = 0xA1;
  Platform ().PlatformData[30] = 0xA2;
  Core ().SignalEndOfDxe ();
  Support = GetVar (PLATFORM_SUPPORT_VARIABLE_NAME, gQzVendorVariableGuid);
  // Platform data byte 24 feeds byte 32 and byte 30 feeds byte 37. The values 0xA1 and 0xA2 lie
  // outside the 0x40 to 0x5F range filled in before, so they can come only from a second read at
  // EndOfDxe.
  EXPECT_EQ (Support[32], 0xA1);
  EXPECT_EQ (Support[37], 0xA2);
  EXPECT_EQ (Support[0], 0x46);
}

// A form set whose registration fails: the rest are not registered, the services and flags
// exist, nothing is armed, and the image stays resident with working interfaces.
TEST_F (SetupFormsRun, EntryWithAFailingFormSetStaysResidentDegraded)
{
  for (size_t Failing = 0; Failing < 4; Failing++) {
    SCOPED_TRACE ("form set row " + std::to_string (Failing));
    // Each pass needs a platform of its own, as the driver and the occupied device path of the
    // last pass would otherwise still be there.
    SetUp ();
    // Another handle already carries the form set's device path: the install is refused.
    QzHost::DevicePathBytes  Taken = QzHost::DevicePathAppend (QzHost::DevicePathEnd (),
                                                               QzHost::VendorNode (HARDWARE_DEVICE_PATH, kFormSets[Failing]));
    // A null handle makes the core create a new one. The core keeps the interface pointer and not
    // a copy of the path, so Taken has to live as long as the pass uses the core.
    EFI_HANDLE  Squatter = nullptr;
    ASSERT_EQ (Core ().BootServices ()->InstallProtocolInterface (&Squatter, (EFI_GUID *)&gEfiDevicePathProtocolGuid,
                                                                  EFI_NATIVE_INTERFACE, Taken.data ()), EFI_SUCCESS);
    // Success is returned even though a form set failed. An error would make the core unload the
    // image, while the services and form sets already installed still point into it.
    EXPECT_EQ (StartDriver (), EFI_SUCCESS);
    for (size_t Row = 0; Row < 4; Row++) {
      // With Failing at 2, rows 0 and 1 have a handle and rows 2 and 3 have none.
      EXPECT_EQ (HiiHandleOf (kFormSets[Row]) != nullptr, Row < Failing) << "row " << Row;
    }
    EXPECT_NE (HiiHandleOf (gSetupStringPackageGuid), nullptr);
    EXPECT_NE (Store ().Find (SECURITY_MEM_FLAGS_VARIABLE_NAME, gQzVendorVariableGuid), nullptr);
    EXPECT_EQ (NotifiesOn (gInfoPublishTriggerProtocolGuid), 0u);

    auto  *FormSet = Service<SETUP_FORM_SET_PROTOCOL> (gSetupFormSetProtocolGuid);
    auto  *Lookup  = Service<SETTING_STRING_LOOKUP_PROTOCOL> (gSettingStringLookupProtocolGuid);
    ASSERT_NE (FormSet, nullptr);
    ASSERT_NE (Lookup, nullptr);
    // In the first pass both sides are null, since row 0 is the one that failed; later both are
    // the registered handle.
    EXPECT_EQ (FormSet->GetFormSetHiiHandle (&kFormSets[0]), HiiHandleOf (kFormSets[0]));
    EFI_HII_HANDLE  Handle = nullptr;
    EFI_STRING_ID   Id     = 0;
    // Setting 23 belongs to the string-only list, which is registered whatever happens to the form
    // sets, so it resolves in every pass.
    EXPECT_EQ (Lookup->GetSettingStringId (23, &Handle, &Id), EFI_SUCCESS);
    EXPECT_EQ (Lookup->GetSettingStringId (40, &Handle, &Id), EFI_NOT_FOUND);   // Main is never reached
    // Row 0 exists only from the second pass on, and so does a callback that can be called.
    if (Failing > 0) {
      EXPECT_EQ (Call (kFormSets[0], EFI_BROWSER_ACTION_CHANGED, 4103), EFI_SUCCESS);
    }
    Core ().SignalEndOfDxe ();   // not armed: nothing may run
  }
}

TEST_F (SetupFormsRun, SettingStringLookup)
{
  // A foreign driver's list registered first: the row without a form set still resolves to this
  // driver's own string-only list.
  ASSERT_NE (AddForeignList ({ 0x1234, 0x5678, 0x9ABC, { 1, 2, 3, 4, 5, 6, 7, 8 } }), nullptr);
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  auto  *Lookup = Service<SETTING_STRING_LOOKUP_PROTOCOL> (gSettingStringLookupProtocolGuid);
  ASSERT_NE (Lookup, nullptr);

  // 121 still has a string, 122 and 128 lie inside the table but have none, and 129 is past its
  // end, which is an argument error and not a missing string.
  struct { UINT32 Id; EFI_STATUS Status; EFI_HII_HANDLE Handle; } Cases[] = {
    { 0,   EFI_SUCCESS,           HiiHandleOf (gSetupSecurityFormSetGuid) },
    { 23,  EFI_SUCCESS,           HiiHandleOf (gSetupStringPackageGuid) },
    { 40,  EFI_SUCCESS,           HiiHandleOf (gSetupMainFormSetGuid) },
    { 85,  EFI_SUCCESS,           HiiHandleOf (gSetupAdvancedFormSetGuid) },
    { 121, EFI_SUCCESS,           HiiHandleOf (gSetupMainFormSetGuid) },
    { 122, EFI_NOT_FOUND,         nullptr },
    { 128, EFI_NOT_FOUND,         nullptr },
    { 129, EFI_INVALID_PARAMETER, nullptr },
  };
  for (const auto &Case : Cases) {
    EFI_HII_HANDLE  Handle = nullptr;
    EFI_STRING_ID   Id     = 0;
    // The handle starts as null and is compared with null for the failing ids, so a failed lookup
    // must not leave a handle behind.
    EXPECT_EQ (Lookup->GetSettingStringId (Case.Id, &Handle, &Id), Case.Status) << "id " << Case.Id;
    EXPECT_EQ (Handle, Case.Handle) << "id " << Case.Id;
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ (Id, mSettingStringTable[Case.Id].StringId) << "id " << Case.Id;
    }
  }
  EFI_HII_HANDLE  Handle;
  EFI_STRING_ID   Id;
  EXPECT_EQ (Lookup->GetSettingStringId (1, nullptr, &Id), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Lookup->GetSettingStringId (1, &Handle, nullptr), EFI_INVALID_PARAMETER);
}

//
// Config access.
//

Bytes
StoreBytes (const std::u16string &Results)
{
  // The VALUE of a single OFFSET/WIDTH block, little-endian as config strings write it.
  size_t  At = Results.find (u"&VALUE=");
  Bytes   Out;
  if (At == std::u16string::npos) {
    return Out;
  }
  // The digits start 7 characters after the match, the length of "&VALUE=". If no '&' follows,
  // find returns npos and the length becomes huge, which substr cuts to the rest of the string.
  std::string  Hex = QzHost::Narrow (Results.substr (At + 7, Results.find (u'&', At + 7) - At - 7));
  // Takes the digit pairs from the end, because VALUE has the highest byte first: "0201" gives the
  // bytes 01 02.
  for (size_t I = Hex.size (); I >= 2; I -= 2) {
    Out.push_back ((UINT8)std::stoul (Hex.substr (I - 2, 2), nullptr, 16));
  }
  return Out;
}

TEST_F (SetupFormsRun, ExtractAnswersOnlyTheFormSetsOwnStores)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  std::u16string  Results;

  // A block of a store the form set declares.
  std::u16string  Options = Header (gSetupAdvancedFormSetGuid, gQzVendorVariableGuid, u"QZ_BootOptions");
  // Asks for the whole 6-byte store as an explicit block, so the answer can be compared with the
  // variable itself.
  ASSERT_EQ (Extract (gSetupAdvancedFormSetGuid, Options + u"&OFFSET=0&WIDTH=0006", &Results), EFI_SUCCESS);
  EXPECT_EQ (StoreBytes (Results), GetVar (u"QZ_BootOptions", gQzVendorVariableGuid));

  // The header alone: the whole store.
  Results.clear ();
  ASSERT_EQ (Extract (gSetupAdvancedFormSetGuid, Options, &Results), EFI_SUCCESS);
  // The request named no block, so the driver has to build one from the size of the store, here 6
  // bytes.
  EXPECT_NE (Results.find (u"&OFFSET=0&WIDTH=0006"), std::u16string::npos) << QzHost::Narrow (Results);
  EXPECT_EQ (StoreBytes (Results), GetVar (u"QZ_BootOptions", gQzVendorVariableGuid));

  // Stores of no form set, or of another one, are refused.
  Store ().Put (u"BootOrder", gEfiGlobalVariableGuid, kNvBsRt, { 1, 0 });
  // The variable exists, as it was put in the store just above, so the refusal rests on the form
  // set not declaring it and not on a failed read.
  EXPECT_EQ (Extract (gSetupMainFormSetGuid, Header (gSetupMainFormSetGuid, gEfiGlobalVariableGuid, u"BootOrder") +
                                               u"&OFFSET=0&WIDTH=0002"), EFI_NOT_FOUND);
  // The request is the one the Advanced form set answered above; only the access instance it goes
  // through differs.
  EXPECT_EQ (Extract (gSetupUefiDriversFormSetGuid, Options + u"&OFFSET=0&WIDTH=0006"), EFI_NOT_FOUND);
  EXPECT_EQ (Extract (gSetupAdvancedFormSetGuid, u"GUID=00&NAME=00"), EFI_INVALID_PARAMETER);
}

TEST_F (SetupFormsRun, ExtractArgumentChecks)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  // The interface is called directly here so that null can be passed for each argument in turn.
  auto        *Config = Access (gSetupMainFormSetGuid);
  EFI_STRING  Progress, Results;
  std::u16string  Request = Header (gSetupMainFormSetGuid, gQzVendorVariableGuid, u"QzCpuFlags");
  EXPECT_EQ (Config->ExtractConfig (Config, Request.data (), nullptr, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Config->ExtractConfig (Config, Request.data (), &Progress, nullptr), EFI_INVALID_PARAMETER);
  // A null request is answered with EFI_NOT_FOUND, unlike the null outputs above. For RouteConfig
  // a null configuration is an argument error.
  EXPECT_EQ (Config->ExtractConfig (Config, nullptr, &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ (Config->RouteConfig (Config, nullptr, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Config->RouteConfig (Config, Request.data (), nullptr), EFI_INVALID_PARAMETER);
}

TEST_F (SetupFormsRun, RouteWritesChangedStoresWithTheirAttributes)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  std::u16string  Options = Header (gSetupAdvancedFormSetGuid, gQzVendorVariableGuid, u"QZ_BootOptions");
  Bytes           Before  = GetVar (u"QZ_BootOptions", gQzVendorVariableGuid);
  // Starting the driver writes variables of its own; clearing the log makes the counts below speak
  // for the routed calls alone.
  Store ().ClearWriteLog ();

  // Unchanged: nothing written.
  EXPECT_EQ (Route (gSetupAdvancedFormSetGuid, Options + u"&OFFSET=2&WIDTH=0001&VALUE=" + Hex2 (Before[2])), EFI_SUCCESS);
  // The value sent equals the stored byte, so the driver must compare before it writes and spare
  // the variable store.
  EXPECT_EQ (Store ().SetCount (u"QZ_BootOptions"), 0u);

  // Changed: written with the attributes it had.
  Store ().Put (u"QZ_BootOptions", gQzVendorVariableGuid, kBsRt, Before);
  // Flipping bit 0 guarantees a difference from the stored byte whatever default it holds, so this
  // call cannot be taken for an unchanged one.
  UINT8  Flipped = (UINT8)(Before[2] ^ 1);
  EXPECT_EQ (Route (gSetupAdvancedFormSetGuid, Options + u"&OFFSET=2&WIDTH=0001&VALUE=" + Hex2 (Flipped)), EFI_SUCCESS);
  const auto  *Var = Store ().Find (u"QZ_BootOptions", gQzVendorVariableGuid);
  ASSERT_NE (Var, nullptr);
  ASSERT_EQ (Var->Data.size (), Before.size ());   // the size read, not ConfigToBlock's highest index
  EXPECT_EQ (Var->Data[2], Flipped);
  // The variable was put back without the non-volatile bit just before. A driver writing with
  // fixed attributes would fail here; it has to read them along with the data and pass them on.
  EXPECT_EQ (Var->Attributes, kBsRt);

  // A store the form set does not declare, or one that does not exist, is never written.
  Store ().Put (u"BootOrder", gEfiGlobalVariableGuid, kNvBsRt, { 1, 0 });
  EXPECT_EQ (Route (gSetupMainFormSetGuid, Header (gSetupMainFormSetGuid, gEfiGlobalVariableGuid, u"BootOrder") +
                                             u"&OFFSET=0&WIDTH=0002&VALUE=0002"), EFI_NOT_FOUND);
  EXPECT_EQ (GetVar (u"BootOrder", gEfiGlobalVariableGuid), Bytes ({ 1, 0 }));
  // With the variable gone, a declared store must not be created from the routed block: one byte
  // at offset 0 says nothing about the rest of it.
  Store ().Erase (u"QzCpuFlags", gQzVendorVariableGuid);
  EXPECT_EQ (Route (gSetupMainFormSetGuid, Header (gSetupMainFormSetGuid, gQzVendorVariableGuid, u"QzCpuFlags") +
                                             u"&OFFSET=0&WIDTH=0001&VALUE=01"), EFI_NOT_FOUND);
  EXPECT_EQ (Store ().Find (u"QzCpuFlags", gQzVendorVariableGuid), nullptr);

  // The factory flags are read-only: accepted, not written.
  Bytes  Flags = GetVar (u"FactoryConfigFlags", gFactoryDataVariableGuid);
  EXPECT_EQ (Route (gSetupMainFormSetGuid, Header (gSetupMainFormSetGuid, gFactoryDataVariableGuid, u"FactoryConfigFlags") +
                                             u"&OFFSET=0&WIDTH=0001&VALUE=5a"), EFI_SUCCESS);
  EXPECT_EQ (GetVar (u"FactoryConfigFlags", gFactoryDataVariableGuid), Flags);
  // The value alone would not show a write of the same bytes, so the count is checked too.
  EXPECT_EQ (Store ().SetCount (u"FactoryConfigFlags"), 0u);
}

}  // namespace

//
// Question dispatch and the handlers.
//
namespace {

// Both helpers go straight to the cells of CMOS bank 2 in the machine model, so they check what
// the driver left there without using any of its code.
UINT8 Cmos (UINT8 Index) { return QzHost::HostMachine ().Cmos ().Cell (2, Index); }
void SetCmos (UINT8 Index, UINT8 Value) { QzHost::HostMachine ().Cmos ().SetCell (2, Index, Value); }

size_t
RegisteredFor (UINTN Question)
{
  size_t  Count = 0;
  for (const auto &Entry : Dispatcher ().Registered) {
    Count += (Entry.first == Question) ? 1 : 0;
  }
  return Count;
}

TEST_F (SetupFormsRun, FirstCallbackRegistersTheTableOnce)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  // Starting the driver registers no question handler. That is put off until the first callback
  // arrives from any form set.
  EXPECT_TRUE (Dispatcher ().Registered.empty ());
  EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_FORM_OPEN, 1), EFI_SUCCESS);
  std::vector<UINTN>  Ids;
  for (const auto &Entry : Dispatcher ().Registered) {
    Ids.push_back (Entry.first);
  }
  // The comparison covers the order of registration as well as the ids, so moving a row of the
  // driver's table changes this result.
  EXPECT_EQ (Ids, std::vector<UINTN> ({ 4097, 4098, 4099, 4100, 4101, 8220, 8221, 4102, 4103, 8192, 8197, 8231, 8232,
                                        8213, 8212, 12289, 61441, 12290, 4104, 4105, 4106, 4107, 4108, 4109, 4110, 12333 }));
  // The second form set shares the table of the first: its callback adds nothing and the count
  // stays at 26. Registering again would make each action run twice.
  EXPECT_EQ (Call (gSetupAdvancedFormSetGuid, EFI_BROWSER_ACTION_FORM_OPEN, 1), EFI_SUCCESS);
  EXPECT_EQ (Dispatcher ().Registered.size (), 26u);
  // Each handler refuses a question that is not its own.
  QUESTION_CALLBACK_RECORD  Record = {};
  // The action is one that handlers accept, so the refusals below must come from the question id
  // alone.
  Record.Action     = EFI_BROWSER_ACTION_CHANGED;
  Record.QuestionId = 1;
  for (const auto &Entry : Dispatcher ().Registered) {
    EXPECT_EQ (Entry.second (&Record), EFI_INVALID_PARAMETER) << Entry.first;
    EXPECT_EQ (Entry.second (nullptr), EFI_INVALID_PARAMETER) << Entry.first;
  }
}

// The browser's real sequences: opening a form sends FORM_OPEN and RETRIEVE to every callback
// question, a selection CHANGING and CHANGED. Only CHANGED acts, once.
TEST_F (SetupFormsRun, BrowserSequencesRunEachActionOnce)
{
  // The service answers that no reset is wanted, so the call returns and the same boot can go on
  // to the later steps.
  Platform ().SaveAndExitAnswer = FALSE;
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  auto  &Browser = QzHost::HostFormBrowser ();
  ASSERT_EQ (Browser.Open (HiiHandleOf (gSetupMainFormSetGuid), gSetupMainFormSetGuid, 1), EFI_SUCCESS);
  // Opening the form has already sent callbacks for its questions by now. None of them may start
  // an action or put up a dialog.
  EXPECT_EQ (Platform ().SaveAndExitCalls, 0u);
  EXPECT_TRUE (QzHost::HostPopup ().TextEntries.empty ());
  size_t  ImagesBefore = Core ().Images ().size ();

  EXPECT_EQ (Browser.Edit (4103, 0), EFI_SUCCESS);
  // The edit sends CHANGING and then CHANGED, so a count of 2 would mean that the handler acts on
  // both.
  EXPECT_EQ (Platform ().SaveAndExitCalls, 1u);
  EXPECT_EQ (Core ().Images ().size (), ImagesBefore);   // no diagnostics application was started
  Browser.Close ();

  // "Save Custom Defaults": one capture, one save request.
  ASSERT_EQ (Browser.Open (HiiHandleOf (gSetupMainFormSetGuid), gSetupMainFormSetGuid, 11), EFI_SUCCESS);
  EXPECT_EQ (Browser.Edit (4099, 0), EFI_SUCCESS);
  EXPECT_EQ (Platform ().DefaultsCalls, std::vector<std::string> ({ "save" }));
  // The kind is recorded with each request to the defaults service, and the single entry again
  // shows one request for one selection.
  EXPECT_EQ (Platform ().DefaultsKinds, std::vector<UINT32> ({ DEFAULTS_SERVICE_KIND }));
  Browser.Close ();

  // Fast Boot: CMOS 0x6B bit 0 follows the new value at once, other bits kept.
  SetCmos (CMOS_FAST_BOOT_FLAGS, 0x80);
  ASSERT_EQ (Browser.Open (HiiHandleOf (gSetupAdvancedFormSetGuid), gSetupAdvancedFormSetGuid, 2), EFI_SUCCESS);
  EXPECT_EQ (Browser.Edit (12290, 1), EFI_SUCCESS);
  // 0x80 becomes 0x81 and then 0x80 again: bit 0 is set and cleared while bit 7 keeps its value,
  // so the handler has to read the cell before it writes.
  EXPECT_EQ (Cmos (CMOS_FAST_BOOT_FLAGS), 0x81);
  EXPECT_EQ (Browser.Edit (12290, 0), EFI_SUCCESS);
  EXPECT_EQ (Cmos (CMOS_FAST_BOOT_FLAGS), 0x80);
  Browser.Close ();

  // The option-ROM policy: the next POST is a full one.
  SetCmos (CMOS_FAST_BOOT_FLAGS, 0x81);
  ASSERT_EQ (Browser.Open (HiiHandleOf (gSetupAdvancedFormSetGuid), gSetupAdvancedFormSetGuid, 8), EFI_SUCCESS);
  EXPECT_EQ (Browser.Edit (12289, 1), EFI_SUCCESS);
  EXPECT_EQ (Cmos (CMOS_FAST_BOOT_FLAGS), 0x80);
}

TEST_F (SetupFormsRun, ExitActionsResetWhenAskedTo)
{
  Platform ().SaveAndExitAnswer = TRUE;
  Platform ().OptionRomAnswer   = TRUE;
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  // The reset ends the boot, so the call does not return in the usual way. RunPost runs it and
  // reports whether a reset was requested and of which type.
  auto  Outcome = QzHost::HostDxe ().RunPost ([&] { Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 4103); });
  EXPECT_TRUE (Outcome.Reset);
  EXPECT_EQ (Outcome.Request.Type, EfiResetCold);

  SetCmos (CMOS_HOTKEY_REQUEST_AUX, 0x55);
  SetCmos (CMOS_HOTKEY_REQUEST_ARG, 0x66);
  // The reset ended the previous boot, and the driver has to be started again before its callbacks
  // can be used.
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  // Question 61441 acts on CHANGING, where the save-and-exit question above acts on CHANGED.
  Outcome = QzHost::HostDxe ().RunPost ([&] { Call (gSetupUefiDriversFormSetGuid, EFI_BROWSER_ACTION_CHANGING, 61441); });
  EXPECT_TRUE (Outcome.Reset);
  EXPECT_EQ (Cmos (CMOS_HOTKEY_REQUEST_SCAN), 0x0D);
  // These two cells held 0x55 and 0x66 before the call, so the zeros show that the handler clears
  // them and does not merely leave them unset.
  EXPECT_EQ (Cmos (CMOS_HOTKEY_REQUEST_AUX), 0);
  EXPECT_EQ (Cmos (CMOS_HOTKEY_REQUEST_ARG), 0);

  // Without the protocol nothing happens; the defaults items reset even without their service.
  Platform ().ExitActions = false;
  Platform ().Defaults    = false;
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  // No reset is expected here, so the calls are made without RunPost and have to return with
  // success.
  EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 4103), EFI_SUCCESS);
  EXPECT_EQ (Call (gSetupUefiDriversFormSetGuid, EFI_BROWSER_ACTION_CHANGING, 61441), EFI_SUCCESS);
  // Each question ends its boot with a reset even though nobody could carry out the request, and
  // the driver is started again for the next one.
  for (UINT16 Question : { 4100, 4101, 4102 }) {
    Outcome = QzHost::HostDxe ().RunPost ([&] { Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, Question); });
    EXPECT_TRUE (Outcome.Reset) << Question;
    ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  }
  EXPECT_TRUE (Platform ().DefaultsCalls.empty ());
}

TEST_F (SetupFormsRun, DefaultsItemsAskTheServiceThenReset)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  auto  Outcome = QzHost::HostDxe ().RunPost ([&] { Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 4100); });
  EXPECT_TRUE (Outcome.Reset);
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  Outcome = QzHost::HostDxe ().RunPost ([&] { Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 4101); });
  EXPECT_TRUE (Outcome.Reset);
  // Question 4100 asks for the custom defaults and 4101 for the factory ones. The record spans
  // both boots, so it also shows that each request was made once and before its reset.
  EXPECT_EQ (Platform ().DefaultsCalls, std::vector<std::string> ({ "custom", "factory" }));
}

// Handlers other drivers registered for the same question run in turn; the last one's status
// is the answer.
EFI_STATUS EFIAPI ForeignAccepts (QUESTION_CALLBACK_RECORD *) { return EFI_SUCCESS; }
// The answer depends on the action so that the test can tell a CHANGED record from any other: only
// that one yields EFI_ACCESS_DENIED.
EFI_STATUS EFIAPI ForeignRefuses (QUESTION_CALLBACK_RECORD *Record) { return (Record->Action == EFI_BROWSER_ACTION_CHANGED) ? EFI_ACCESS_DENIED : EFI_UNSUPPORTED; }

TEST_F (SetupFormsRun, CallbackRunsTheWholeChain)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_FORM_OPEN, 1), EFI_SUCCESS);   // registers
  // The first callback has already put the driver's own handlers in the table, so these two come
  // after them in the chain: the driver's own, then the accepting one, then the refusing one.
  Dispatcher ().Registered.emplace_back (4103, ForeignAccepts);
  Dispatcher ().Registered.emplace_back (4103, ForeignRefuses);
  // The refusal of the last handler is the answer although the two before it succeeded. The count
  // below shows that the driver's own handler ran as well.
  EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 4103), EFI_ACCESS_DENIED);
  EXPECT_EQ (Platform ().SaveAndExitCalls, 1u);
  EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 4103), EFI_ACCESS_DENIED);
  EXPECT_EQ (Platform ().SaveAndExitCalls, 2u);
  EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 7), EFI_SUCCESS);   // nobody's question

  // Text mode: every callback is refused and nothing runs.
  Store ().Put (TEXT_MODE_UEFI_DRIVER_VARIABLE_NAME, gQzVendorVariableGuid, kBsRt, { 1 });
  // The variable is read at the time of the callback, after the driver started, and takes effect
  // at once. The count stays at 2, so the refusal comes before any handler runs.
  EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 4103), EFI_UNSUPPORTED);
  EXPECT_EQ (Platform ().SaveAndExitCalls, 2u);
}

TEST_F (SetupFormsRun, WithoutTheDispatcherNothingRuns)
{
  Platform ().Dispatcher = false;
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  // A missing dispatcher is an error, unlike a question without a handler, which is answered with
  // success.
  EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 4103), EFI_NOT_FOUND);
  EXPECT_EQ (Platform ().SaveAndExitCalls, 0u);
}

}  // namespace

//
// Factory data through SMM, and the editors of the browser's copies.
//
namespace {

// A config block of the whole store: VALUE is the bytes as one little-endian number.
std::u16string
WholeStoreConfig (const std::u16string &Header, const Bytes &Data)
{
  // WIDTH is the size in bytes as four hex digits: 500 gives 01f4 and 112 gives 0070.
  char            Width[8];
  std::string     Hex;
  snprintf (Width, sizeof (Width), "%04zx", Data.size ());
  for (size_t I = Data.size (); I > 0; I--) {
    char  Byte[4];
    snprintf (Byte, sizeof (Byte), "%02x", Data[I - 1]);
    Hex += Byte;
  }
  return Header + u"&OFFSET=0&WIDTH=" + QzHost::Widen (Width) + u"&VALUE=" + QzHost::Widen (Hex);
}

TEST_F (SetupFormsRun, FactoryTextsGoToSmmNulEndedInsideTheRegion)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  Store ().ClearWriteLog ();
  // A Feature Byte that fills all 500 bytes: the handler gets its 250 characters and a NUL.
  std::u16string  Feature (250, u'F');
  // 250 characters of two bytes fill the 500-byte store to its end, so the text has no NUL of its
  // own and the driver must add one in the message.
  EXPECT_EQ (Route (gSetupMainFormSetGuid, WholeStoreConfig (Header (gSetupMainFormSetGuid, gFactoryDataVariableGuid,
                                                                     u"FactoryConfig"), Ucs2 (Feature, 500))), EFI_SUCCESS);
  std::u16string  Build = u"BLD-42";
  EXPECT_EQ (Route (gSetupMainFormSetGuid, WholeStoreConfig (Header (gSetupMainFormSetGuid, gFactoryDataVariableGuid, u"BuildId"),
                                                             Ucs2 (Build, 112))), EFI_SUCCESS);
  ASSERT_EQ (Platform ().FactoryMessages.size (), 2u);
  EXPECT_EQ (Platform ().FactoryMessages[0].Function, (UINT64)FACTORY_DATA_WRITE_FACTORY_CONFIG);
  // The text has to lie in the communication region together with the request, since an SMM
  // handler is meant to read nothing outside it.
  EXPECT_TRUE (Platform ().FactoryMessages[0].TextInRegion);
  EXPECT_EQ (Platform ().FactoryMessages[0].Text, Feature);
  // The request goes out with an error already in its status field. If no handler fills in an
  // answer, the caller reads a failure and not a success.
  EXPECT_EQ (Platform ().FactoryMessages[0].StatusSent, (UINT64)EFI_INVALID_PARAMETER);
  EXPECT_EQ (Platform ().FactoryMessages[0].Length, sizeof (FACTORY_DATA_SMM_REQUEST));
  EXPECT_EQ (Platform ().FactoryMessages[1].Function, (UINT64)FACTORY_DATA_WRITE_BUILD_ID);
  EXPECT_EQ (Platform ().FactoryMessages[1].Text, Build);
  // The handler writes them, not the driver.
  EXPECT_EQ (Store ().SetCount (u"FactoryConfig"), 0u);
  EXPECT_EQ (Store ().SetCount (u"BuildId"), 0u);
  // Checks every message sent through SMM in this test, not only the two looked at above.
  for (const auto &Message : QzHost::HostSmmMessages ()) {
    EXPECT_TRUE (Message.InRegion);
  }

  // The handler's refusal is the answer.
  Platform ().FactoryAnswer = EFI_WRITE_PROTECTED;
  EXPECT_EQ (Route (gSetupMainFormSetGuid, WholeStoreConfig (Header (gSetupMainFormSetGuid, gFactoryDataVariableGuid, u"BuildId"),
                                                             Ucs2 (u"OTHER", 112))), EFI_WRITE_PROTECTED);
}

// The handler may change TpmOptions and QzQuib with the Feature Byte: the browser is shown what
// they now hold, whatever it answered.
TEST_F (SetupFormsRun, FactoryConfigWriteRefreshesTheBrowsersCopies)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  // The Security form set is opened so that the browser holds a copy of TpmOptions; without an
  // open copy there would be nothing to refresh.
  ASSERT_EQ (QzHost::HostFormBrowser ().Open (HiiHandleOf (gSetupSecurityFormSetGuid), gSetupSecurityFormSetGuid, 1), EFI_SUCCESS);
  Bytes  Tpm = { 0, 0, 1, 0 };
  Platform ().FactoryAnswer = EFI_DEVICE_ERROR;
  // Plays the part of a handler that changes another variable while it serves the request. Tpm is
  // captured by reference and has to outlive the calls, which it does as a local of the test.
  Platform ().OnFactory     = [&] (UINT64 Function) {
    if (Function == FACTORY_DATA_WRITE_FACTORY_CONFIG) {
      Store ().Put (u"TpmOptions", gQzVendorVariableGuid, kNvBsRt, Tpm);
    }
  };
  // The handler reports a device error, yet TpmOptions has changed by then. The refresh must
  // therefore not depend on the status, which is still passed on.
  EXPECT_EQ (Route (gSetupMainFormSetGuid, WholeStoreConfig (Header (gSetupMainFormSetGuid, gFactoryDataVariableGuid,
                                                                     u"FactoryConfig"), Ucs2 (u"NEW", 500))), EFI_DEVICE_ERROR);
  auto  *Copy = QzHost::HostFormBrowser ().FindStore (gQzVendorVariableGuid, u"TpmOptions");
  ASSERT_NE (Copy, nullptr);
  EXPECT_EQ (Copy->Edit, Tpm);
}

class SetupFormsEditors : public SetupFormsRun {
 protected:
  // Starts the driver and opens Main on the given form. Stores with chosen contents have to be put
  // in place before this call, because the browser takes its copies when it opens. A failed ASSERT
  // here leaves only this helper, not the calling test.
  void OpenMain (EFI_FORM_ID Form)
  {
    ASSERT_EQ (StartDriver (), EFI_SUCCESS);
    ASSERT_EQ (QzHost::HostFormBrowser ().Open (HiiHandleOf (gSetupMainFormSetGuid), gSetupMainFormSetGuid, Form), EFI_SUCCESS);
  }
  // Returns the bytes the browser currently holds for editing, not the variable. An empty result
  // means that the browser has no such store, which the tests rule out before they compare.
  static Bytes Copy (const EFI_GUID &Guid, const std::u16string &Name)
  {
    auto  *S = QzHost::HostFormBrowser ().FindStore (Guid, Name);
    return (S == nullptr) ? Bytes () : S->Edit;
  }
  // Queues the reply to one later text dialog. Replies are used in the order they were added, so a
  // test can prepare several before it calls.
  static void Answer (const std::u16string &Text) { QzHost::HostPopup ().TextAnswers.push_back (Text); }
};

TEST_F (SetupFormsEditors, EachFieldTakesItsEntryWithinItsOwnCharacters)
{
  // Offsets are in bytes: the asset tag starts at 0 and the ownership tag at 162, after 81
  // characters of two bytes.
  PutSetupStores ({ { "QZ_TAGS", { { 0, 'A' }, { 162, 'O' } } } });
  // At and MaxChars count characters, and MaxChars includes the NUL. The fields of QZ_MUD follow
  // one another without gaps: 33 characters, then 49 from 33, 49 from 82, 15 from 131 and 41 from
  // 146.
  struct {
    UINT16           Question;
    const char16_t   *Store;
    const EFI_GUID   *Guid;
    size_t           At, MaxChars;
    std::u16string   Entry, Stored;
  } Cases[] = {
    { 8192, u"QZ_TAGS", &gQzVendorVariableGuid, 0, 81, u"TAG-1", u"TAG-1" },
    { 8197, u"QZ_TAGS", &gQzVendorVariableGuid, 81, 81, std::u16string (81, u'x'), std::u16string (80, u'x') },
    { 4105, u"BuildId", &gFactoryDataVariableGuid, 0, 55, u" ", u"" },
    { 4106, u"QZ_MUD", &gFactoryDataVariableGuid, 0, 33, u"SN-77", u"SN-77" },
    { 4107, u"QZ_MUD", &gFactoryDataVariableGuid, 33, 49, u"SKU", u"SKU" },
    { 4108, u"QZ_MUD", &gFactoryDataVariableGuid, 82, 49, u"Family", u"Family" },
    { 4109, u"QZ_MUD", &gFactoryDataVariableGuid, 131, 15, std::u16string (20, u'c'), std::u16string (14, u'c') },
    { 4110, u"QZ_MUD", &gFactoryDataVariableGuid, 146, 41, u"Name", u"Name" },
  };
  OpenMain (7);
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Question);
    Bytes  Before = Copy (*Case.Guid, Case.Store);
    ASSERT_FALSE (Before.empty ());
    Answer (Case.Entry);
    EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, Case.Question), EFI_SUCCESS);
    // The dialog is told the field's size less one for the NUL. That is why 81 characters typed
    // into the ownership tag are stored as 80, and 20 typed into the 15-character field as 14.
    EXPECT_EQ (QzHost::HostPopup ().TextEntries.back ().MaxChars, Case.MaxChars - 1);
    Bytes  After = Copy (*Case.Guid, Case.Store);
    // A single space is the request to clear, so the BuildId case expects an empty text and not a
    // blank.
    EXPECT_EQ (TextOf (After, Case.At, Case.MaxChars), Case.Stored);
    // Only the field's own characters changed.
    for (size_t I = 0; I < After.size (); I++) {
      // The bounds are in bytes, twice the character positions: for the field at 33 with 49
      // characters, bytes 66 to 163 may change and all others must not. A copy that ran over would
      // damage the next field.
      if ((I < 2 * Case.At) || (I >= 2 * (Case.At + Case.MaxChars))) {
        ASSERT_EQ (After[I], Before[I]) << "byte " << I;
      }
    }
    EXPECT_EQ (GetVar (Case.Store, *Case.Guid).size (), Before.size ());   // never written here
  }
  // The editors change the browser's copy alone; the variable is written when the user saves. A
  // write here would make the change permanent even if the user then discarded it.
  EXPECT_EQ (Store ().SetCount (u"QZ_TAGS") + Store ().SetCount (u"QZ_MUD") + Store ().SetCount (u"BuildId"), 0u);
}

TEST_F (SetupFormsEditors, EmptyOrCancelledEntryChangesNothing)
{
  PutSetupStores ({ { "QZ_TAGS", { { 0, 'A' } } } });
  OpenMain (8);
  Bytes  Before = Copy (gQzVendorVariableGuid, u"QZ_TAGS");
  // An empty entry means keep the current value, while a single space means clear it. The first is
  // a success that leaves the copy as it was.
  Answer (u"");
  EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 8192), EFI_SUCCESS);
  EXPECT_EQ (Copy (gQzVendorVariableGuid, u"QZ_TAGS"), Before);
  // The dialog itself now fails, and the handler passes that status on instead of treating it as
  // an empty entry.
  QzHost::HostPopup ().TextEntryStatus = EFI_ABORTED;
  EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 8192), EFI_ABORTED);
  EXPECT_EQ (Copy (gQzVendorVariableGuid, u"QZ_TAGS"), Before);
  // The dialog: heading, blank, help with the current value, blank, the clear hint (attribute 1).
  const auto  &Shown = QzHost::HostPopup ().TextEntries.back ();
  // The current value is read from the browser's copy, here the single letter A put in before the
  // form was opened.
  EXPECT_EQ (Shown.Lines, std::vector<std::string> ({ "Asset Tracking Number", "", "Current Setting:A", "",
                                                      "Press the space key followed by the enter key to clear current setting" }));
  EXPECT_EQ (Shown.Attributes, std::vector<UINT8> ({ 0, 0, 0, 0, 1 }));
  // Opening and retrieving never edit anything.
  EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGING, 8192), EFI_UNSUPPORTED);
  EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_RETRIEVE, 8192), EFI_UNSUPPORTED);
  // The two dialogs are those of the empty and the aborted entry; the refused actions after them
  // opened none.
  EXPECT_EQ (QzHost::HostPopup ().TextEntries.size (), 2u);
}

TEST_F (SetupFormsEditors, HelpTextWrapsAtNinetyCharacters)
{
  // "Current Setting:" is 16 characters: values of 74, 75 and 165 make help texts of 90, 91, 181.
  struct { size_t Value; std::vector<size_t> Lines; } Cases[] = {
    { 74, { 90 } }, { 75, { 47, 46 } }, { 165, { 62, 61, 61 } },
  };
  OpenMain (7);
  // A text over 90 characters is cut into nearly equal parts, the first ones taking the remainder,
  // and each part gets a leading blank. 91 characters split into 46 and 45 and show as 47 and 46;
  // 181 split into 61, 60 and 60 and show as 62, 61 and 61.
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Value);
    auto  *S = QzHost::HostFormBrowser ().FindStore (gFactoryDataVariableGuid, u"FactoryConfig");
    ASSERT_NE (S, nullptr);
    // The value is written straight into the browser's copy. Clearing it first removes the longer
    // or shorter value of the last case and leaves a NUL after the new one; each character then
    // takes the low byte of its pair.
    std::fill (S->Edit.begin (), S->Edit.end (), 0);
    for (size_t I = 0; I < Case.Value; I++) {
      S->Edit[2 * I] = 'v';
    }
    Answer (u"");
    Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 4104);
    const auto  &Shown = QzHost::HostPopup ().TextEntries.back ();
    ASSERT_EQ (Shown.Lines.size (), 4 + Case.Lines.size ());
    for (size_t L = 0; L < Case.Lines.size (); L++) {
      EXPECT_EQ (Shown.Lines[2 + L].size (), Case.Lines[L]) << "line " << L;   // with the leading blank when split
    }
    EXPECT_EQ (Shown.Lines.back (), "");   // the Feature Byte offers no clear hint
  }
}

TEST_F (SetupFormsEditors, FeatureByteIsValidatedBeforeTheBrowserTakesIt)
{
  OpenMain (7);
  Bytes  Before = Copy (gFactoryDataVariableGuid, u"FactoryConfig");
  Platform ().FactoryAnswer = EFI_CRC_ERROR;
  Answer (u"BADFEATURE");
  // The handler's status is the answer of the callback. The user is told in a message box, and the
  // browser's copy must stay as it was, or a later save would send the refused text.
  EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 4104), EFI_CRC_ERROR);
  EXPECT_EQ (Copy (gFactoryDataVariableGuid, u"FactoryConfig"), Before);
  ASSERT_EQ (QzHost::HostPopup ().Boxes.size (), 1u);
  EXPECT_EQ (QzHost::HostPopup ().Boxes[0].Title, "Feature Byte");
  EXPECT_EQ (QzHost::HostPopup ().Boxes[0].Lines, std::vector<std::string> ({ "Invalid Feature Byte - CRC failed" }));
  ASSERT_EQ (Platform ().FactoryMessages.size (), 1u);
  // The entry is sent to be validated and not to be written. Writing is left to the route that
  // follows a save.
  EXPECT_EQ (Platform ().FactoryMessages[0].Function, (UINT64)FACTORY_DATA_VALIDATE_FEATURE_BYTE);
  EXPECT_EQ (Platform ().FactoryMessages[0].Text, u"BADFEATURE");

  Platform ().FactoryAnswer = EFI_SUCCESS;
  Answer (u"GOODFEATURE");
  EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 4104), EFI_SUCCESS);
  EXPECT_EQ (TextOf (Copy (gFactoryDataVariableGuid, u"FactoryConfig")), u"GOODFEATURE");
}

TEST_F (SetupFormsEditors, SmbiosUuidOverride)
{
  // Sixteen bytes of 0xFF are the value that stands for no override, and the driver has to find it
  // in the store before the form is opened.
  std::vector<std::pair<unsigned, UINT8>>  NoOverride;
  for (unsigned I = 0; I < 16; I++) {
    NoOverride.emplace_back (I, 0xFF);
  }
  PutSetupStores ({ { "E83D2AA9", NoOverride } });
  OpenMain (7);
  auto  Uuid = [&] { return Copy (gFactoryDataVariableGuid, u"E83D2AA9"); };
  Bytes  Unassigned (16, 0xFF);
  ASSERT_EQ (Uuid (), Unassigned);
  // The digits are stored in the order typed, without swapping the first fields as a GUID would:
  // "00112233" gives 00 11 22 33. All zeros and all F are refused because neither identifies a
  // system. An empty Stored means that the copy must not change.
  struct { std::u16string Entry; EFI_STATUS Status; Bytes Stored; } Cases[] = {
    { u"00112233445566778899aabbccddeeff", EFI_SUCCESS,
      { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF } },
    { u"00112233445566778899AABBCCDDEEF", EFI_INVALID_PARAMETER, {} },    // 31 digits
    { std::u16string (32, u'0'), EFI_INVALID_PARAMETER, {} },
    { std::u16string (32, u'F'), EFI_INVALID_PARAMETER, {} },
    { u"0011223344556677889XAABBCCDDEEFF", EFI_INVALID_PARAMETER, {} },
    { u" ", EFI_SUCCESS, Unassigned },                                    // cleared: no override
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (QzHost::Narrow (Case.Entry));
    Bytes  Before = Uuid ();
    Answer (Case.Entry);
    EXPECT_EQ (Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 12333), Case.Status);
    EXPECT_EQ (Uuid (), Case.Stored.empty () ? Before : Case.Stored);
  }
  // The dialog shows no override as nothing, an override in upper case, and offers to clear it.
  EXPECT_EQ (QzHost::HostPopup ().TextEntries[0].Lines[2], "Current Setting:");
  // The first call stores the override and the second shows it, so the last dialog is the one to
  // look at. Its empty reply leaves the value alone.
  Answer (u"00112233445566778899aabbccddeeff");
  Answer (u"");
  Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 12333);
  Call (gSetupMainFormSetGuid, EFI_BROWSER_ACTION_CHANGED, 12333);
  EXPECT_EQ (QzHost::HostPopup ().TextEntries.back ().Lines[2], "Current Setting:00112233445566778899AABBCCDDEEFF");
  // The limit is exactly the 32 digits, two for each of the 16 bytes.
  EXPECT_EQ (QzHost::HostPopup ().TextEntries.back ().MaxChars, 32u);
}

}  // namespace

//
// System Information and custom defaults.
//
namespace {

// An SMBIOS structure: formatted area of Length bytes with the given fields, then its strings.
struct SmbiosRecord {
  UINT8                                     Type;
  UINT8                                     Length;
  // Offsets count from the start of the structure, its header included, and a field has to end
  // within Length. Bytes not listed are 0, which for a string number means no string.
  std::vector<std::pair<size_t, Bytes>>     Fields;
  std::vector<std::string>                  Strings;
  // 0 lets the protocol choose a handle. Set one only when other records must refer to this one by
  // a known number.
  UINT16                                    Handle = 0;
};

UINT16
AddRecord (const SmbiosRecord &R)
{
  Bytes  B (R.Length, 0);
  B[0] = R.Type;
  B[1] = R.Length;
  for (const auto &Field : R.Fields) {
    std::copy (Field.second.begin (), Field.second.end (), B.begin () + Field.first);
  }
  for (const auto &S : R.Strings) {
    B.insert (B.end (), S.begin (), S.end ());
    B.push_back (0);
  }
  // One more NUL ends the string set after the last string. A structure without strings still
  // needs two NULs after its formatted area, so the second is added below.
  B.push_back (0);
  if (R.Strings.empty ()) {
    B.push_back (0);
  }
  // The reserved value asks Add for a free handle, which it writes back; the result is returned so
  // that memory devices can name their array.
  EFI_SMBIOS_HANDLE  Handle = (R.Handle != 0) ? R.Handle : SMBIOS_HANDLE_PI_RESERVED;
  auto               &P     = QzHost::HostSmbios ().Protocol;
  EXPECT_EQ (P.Add (&P, nullptr, &Handle, (EFI_SMBIOS_TABLE_HEADER *)B.data ()), EFI_SUCCESS);
  return Handle;
}

// W and D give a number as 2 or 4 bytes, low byte first, as SMBIOS fields hold it: W (2400) is 60
// 09.
Bytes W (UINT16 V) { return { (UINT8)V, (UINT8)(V >> 8) }; }
Bytes D (UINT32 V) { return { (UINT8)V, (UINT8)(V >> 8), (UINT8)(V >> 16), (UINT8)(V >> 24) }; }

// Installing the protocol fires the notification the driver armed when it started, and the fill of
// System Information runs from it. Records and variables therefore have to be in place before this
// call.
void
Trigger ()
{
  EFI_HANDLE  Handle = nullptr;
  ASSERT_EQ (Core ().InstallProtocol (&Handle, gInfoPublishTriggerProtocolGuid, nullptr), EFI_SUCCESS);
}

// Reads a setting from the HII strings, finding list and string id through the driver's own table;
// a row without a form set uses the string-only list. PostedText, by contrast, shows what went to
// the setting text service.
std::u16string
HiiSetting (UINT32 Id)
{
  const EFI_GUID  *FormSet = mSettingStringTable[Id].FormSetGuid;
  EFI_HII_HANDLE  Handle   = QzHost::HostHii ().FindByGuid ((FormSet != nullptr) ? *FormSet : gSetupStringPackageGuid);
  return QzHost::HostHii ().String (Handle, mSettingStringTable[Id].StringId, "en-US");
}

TEST_F (SetupFormsRun, SystemInformationFromSmbiosAndVariables)
{
  // The asset tracking number fills its 81 characters; the ownership tag follows at once.
  Bytes  Tags = Ucs2 (std::u16string (81, u'T') + u"OWNER", 324);
  // 324 bytes are two fields of 81 characters. The first is full, so no NUL separates it from
  // OWNER and a copy without a bound would run on into it.
  Store ().Put (u"QZ_TAGS", gQzVendorVariableGuid, kNvBsRt, Tags);
  Store ().Put (u"FactoryConfig", gFactoryDataVariableGuid, kNvBsRt, Ucs2 (std::u16string (120, u'f'), 500));
  Store ().Put (BORN_ON_DATE_VARIABLE_NAME, gBornOnDateVariableGuid, kNvBsRt, { '2', '0', '2', '4', '0', '3', '1', '5' });
  QzHost::HostMachine ().DefineMsr (0x8B, 0x0000001200000000ull);
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);

  // The values at 5 and 8 are string numbers: the BIOS version is string 1 and the release date
  // string 2.
  AddRecord ({ 0, 0x18, { { 5, { 1 } }, { 8, { 2 } } }, { "V1.2", "01/02/2025" } });
  // Byte 0x1A names string 0, the case of a field without a string, and must come out as an empty
  // text.
  AddRecord ({ 1, 0x1B, { { 5, { 1 } }, { 7, { 2 } }, { 0x19, { 3 } }, { 0x1A, { 0 } } }, { "Model", "SER1", "SKU9" } });
  AddRecord ({ 3, 0x15, { { 8, { 1 } } }, { std::string (51, 'a') } });
  // One processor more than the two that setup shows, so that the third has to be ignored without
  // disturbing the others.
  for (int Cpu = 0; Cpu < 3; Cpu++) {
    AddRecord ({ 4, 0x2A, { { 8, { 0x5A } }, { 0x10, { 1 } }, { 0x16, W (2400) }, { 0x23, { 6 } } },
                 { "Cpu" + std::to_string (Cpu) } });
  }
  // The end address is the last KB of the range and not the one after it: 16 x 1024 x 1024 - 1
  // counts as 16 GB, shown as 16384 MB.
  AddRecord ({ 19, 0x1F, { { 4, D (0) }, { 8, D (16 * 1024 * 1024 - 1) } }, {} });
  // The date is packed into 16 bits: years since 1980 from bit 9, the month from bit 5, the day
  // below it. 41, 7 and 9 give 2021/07/09.
  AddRecord ({ 22, 0x1A, { { 0x10, W (42) }, { 0x12, W ((UINT16)(((2021 - 1980) << 9) | (7 << 5) | 9)) } }, {} });
  Trigger ();

  EXPECT_EQ (PostedText (40), u"V1.2");
  EXPECT_EQ (PostedText (41), u"01/02/2025");
  EXPECT_EQ (PostedText (1), u"V1.2  01/02/2025");
  EXPECT_EQ (PostedText (3), u"Model");
  EXPECT_EQ (PostedText (6), u"SKU9");
  EXPECT_EQ (PostedText (21), u"");                           // string number 0
  EXPECT_EQ (PostedText (12), std::u16string (81, u'T'));     // bounded by its field
  EXPECT_EQ (PostedText (14), u"16384 MB");
  EXPECT_EQ (PostedText (28), u"00042 2021/07/09");
  EXPECT_EQ (PostedText (44), u"Cpu0");
  EXPECT_EQ (PostedText (45), u"Cpu1");
  // The stepping is the low four bits of the processor id, so 0x5A shows as 0A.
  EXPECT_EQ (PostedText (48), u"0A");
  EXPECT_EQ (PostedText (46), u"2400 MHz");
  // The core count is padded to two places, hence the blank before the 6.
  EXPECT_EQ (PostedText (117), u" 6");
  EXPECT_EQ (PostedText (50), u"0000001200000000");            // PlatformSupport byte 7 clear: the whole MSR
  // The stored date has the year first, 20240315, and is shown with the month first.
  EXPECT_EQ (PostedText (38), u"03/15/2024");
  EXPECT_EQ (PostedText (15), std::u16string (120, u'f'));
  Bytes  CpuFlags = GetVar (QZ_CPU_FLAGS_VARIABLE_NAME, gQzVendorVariableGuid);
  ASSERT_EQ (CpuFlags.size (), 6u);
  EXPECT_EQ (CpuFlags[0], 1);
  EXPECT_EQ (CpuFlags[1], 1);                                  // a third processor is ignored

  // The 51-character asset tag: two lines of 26 and 25; the Feature Byte: three of 40.
  Bytes  MemFlags = GetVar (SETUP_MEM_FLAGS_VARIABLE_NAME, gQzVendorVariableGuid);
  ASSERT_EQ (MemFlags.size (), 5u);
  EXPECT_EQ (MemFlags[0], 1);
  EXPECT_EQ (MemFlags[1], 3);
  // Texts longer than one line are spread evenly over the HII strings, the earlier ones taking the
  // remainder: 51 gives 26 and 25, and 120 gives three times 40.
  EXPECT_EQ (HiiSetting (10), std::u16string (26, u'a'));
  EXPECT_EQ (HiiSetting (11), std::u16string (25, u'a'));
  for (UINT32 Id : { 15, 16, 17 }) {
    EXPECT_EQ (HiiSetting (Id), std::u16string (40, u'f')) << Id;
  }
  // The install date is stored once and shown from then on.
  const auto  *Installed = Store ().Find (BIOS_INSTALL_DATE_VARIABLE_NAME, gQzVendorVariableGuid);
  ASSERT_NE (Installed, nullptr);
  EXPECT_EQ (Installed->Attributes, kNvBsRt);
  std::u16string  Shown = PostedText (39);
  // Ten characters are the length of a date such as 03/15/2024.
  EXPECT_EQ (Shown.size (), 10u);
}

// MSR 0x8B as the processor keeps it: it reads as written (Stale from reset) until a CPUID 1
// executed after a write of 0 loads Revision into its high half.
void
ModelMicrocodeSignature (UINT32 Revision, UINT64 Stale)
{
  auto  &M     = QzHost::HostMachine ();
  // The write hook and the CPUID hook share this flag and both outlive this function, so it is
  // held by a shared pointer and not as a local.
  auto  Armed  = std::make_shared<bool> (false);
  // Writing 0 arms the load and writing anything else disarms it, so code that skips the write
  // keeps reading Stale.
  M.DefineMsr (0x8B, Stale, 0, QzHost::Well::Core, nullptr,
               [Armed] (uint32_t, uint64_t, uint64_t Written) { *Armed = (Written == 0); });
  M.OnCpuid ([Armed, Revision] (uint32_t Leaf, uint32_t) {
    if ((Leaf == 1) && *Armed) {
      // The revision lands in the high 32 bits: 0xF4 makes the register 0x000000F400000000.
      // Disarming afterwards means that another CPUID alone loads nothing.
      QzHost::HostMachine ().SetMsr (0x8B, (UINT64)Revision << 32);
      *Armed = false;
    }
  });
  M.SetCpuid (1, QzHost::Machine::kAnySubleaf, 0x000906EA, 0, 0, 0);
}

// With ME firmware (PlatformSupport byte 7) the revision shown is the register's high half as
// CPUID 1 loads it; without, the register as it stands.
TEST_F (SetupFormsRun, MicrocodeRevisionFollowsTheMeFirmwareByte)
{
  for (UINT8 Me : { 1, 0 }) {
    SetUp ();
    // Uses the map backwards: it finds the platform data byte that feeds support byte 7 and sets
    // that one, so the driver derives the flag in its usual way.
    Platform ().PlatformData[gPlatformSupportSourceMap[PLATFORM_SUPPORT_ME_FIRMWARE]] = Me;
    // The stale value differs from the revision in the half that is shown, so reading the register
    // without the write and CPUID sequence would give 77 and not F4.
    ModelMicrocodeSignature (0x000000F4, 0x0000007700000000ull);
    ASSERT_EQ (StartDriver (), EFI_SUCCESS);
    EXPECT_EQ (GetVar (PLATFORM_SUPPORT_VARIABLE_NAME, gQzVendorVariableGuid).at (PLATFORM_SUPPORT_ME_FIRMWARE), Me);
    AddRecord ({ 4, 0x2A, { { 8, { 0x5A } }, { 0x10, { 1 } }, { 0x16, W (2400) }, { 0x23, { 6 } } }, { "Cpu0" } });
    Trigger ();
    // With the flag the text is the high half in 8 digits; without it, all 16 digits of the stale
    // register.
    EXPECT_EQ (PostedText (50), Me ? u"000000F4" : u"0000007700000000") << (int)Me;
  }
}

TEST_F (SetupFormsRun, BornOnDateMustBeEightDigits)
{
  Store ().Put (BORN_ON_DATE_VARIABLE_NAME, gBornOnDateVariableGuid, kNvBsRt, { '2', '0', '2', '4', '0', '3', '1', 'x' });
  Store ().Put (u"E83D2AA9", gFactoryDataVariableGuid, kNvBsRt, Bytes (16, 0xFF));
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  Trigger ();
  // One character that is not a digit rejects the whole date, so no half-valid date is shown.
  EXPECT_EQ (PostedText (38), u"00/00/0000");
  EXPECT_EQ (PostedText (121), u"<none>");   // no override
  EXPECT_EQ (GetVar (SETUP_MEM_FLAGS_VARIABLE_NAME, gQzVendorVariableGuid)[4], 0);
}

TEST_F (SetupFormsRun, MemorySlotsCountWithinEachArray)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  // The value at offset 13 is the number of slots of the array. The handles are fixed so that the
  // devices below can refer to them.
  UINT16  First  = AddRecord ({ 16, 0x17, { { 13, W (4) } }, {}, 0x100 });
  UINT16  Second = AddRecord ({ 16, 0x17, { { 13, W (4) } }, {}, 0x200 });
  // Sizes are in MB. 0xFFFF is an unknown size, 0x7FFF sends the reader to the extended size,
  // where 65536 MB are 64 GB, and bit 15 switches the unit to KB.
  struct { UINT16 Array; UINT16 Size; UINT32 Extended; const char *Maker; } Devices[] = {
    { First, 8192, 0, "Acme" }, { First, 0xFFFF, 0, "Acme" }, { First, 0x7FFF, 65536, "0000" }, { First, 0x8000 | 512, 0, "Acme" },
    { Second, 16384, 0, "Bolt" }, { Second, 0, 0, "Bolt" }, { Second, 4096, 0, "Bolt" }, { Second, 2048, 0, "Bolt" },
  };
  int  N = 0;
  for (const auto &Dev : Devices) {
    AddRecord ({ 17, 0x28, { { 4, W (Dev.Array) }, { 0x0C, W (Dev.Size) }, { 0x10, { 1 } }, { 0x17, { 2 } }, { 0x1C, D (Dev.Extended) } },
                 { "DIMM" + std::to_string (N++), Dev.Maker } });
  }
  Trigger ();
  // Names of the first array start at 53 and of the second at 61, sizes at 69 and 77. The slot is
  // added to the start, so DIMM7, slot 3 of the second array, has its size at 80.
  EXPECT_EQ (PostedText (53), u"DIMM0");
  EXPECT_EQ (PostedText (69), u"8 GB Acme");
  EXPECT_EQ (PostedText (70), u"Empty");
  EXPECT_EQ (PostedText (71), u"64 GB");          // extended size; maker "0000" not shown
  EXPECT_EQ (PostedText (72), u"Empty");          // a size in KB counts as 0
  EXPECT_EQ (PostedText (61), u"DIMM4");          // the second array starts at its own slot 0
  EXPECT_EQ (PostedText (77), u"16 GB Bolt");
  EXPECT_EQ (PostedText (80), u"2 GB Bolt");
  // 57 would be slot 4 of the first array, one past its four devices. It stays without a name and
  // is not taken by the second array.
  EXPECT_EQ (PostedText (57), u"<none>");
  Bytes  CpuFlags = GetVar (QZ_CPU_FLAGS_VARIABLE_NAME, gQzVendorVariableGuid);
  EXPECT_EQ (Bytes (CpuFlags.begin () + 2, CpuFlags.end ()), Bytes ({ 4, 0, 4, 0 }));
}

TEST_F (SetupFormsRun, NoSettingTextServiceNoFill)
{
  Platform ().SettingText = false;
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  Trigger ();
  // The install date is stored during the fill, so its absence shows that the fill stopped before
  // it changed anything.
  EXPECT_EQ (Store ().Find (BIOS_INSTALL_DATE_VARIABLE_NAME, gQzVendorVariableGuid), nullptr);
}

TEST_F (SetupFormsRun, SaveCustomDefaultsCopiesWhatTheBrowserHolds)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  // Another driver's form set with a store, and one whose forms hold a zero-length opcode.
  auto  &Browser = QzHost::HostFormBrowser ();
  ASSERT_EQ (Browser.Open (HiiHandleOf (gSetupMainFormSetGuid), gSetupMainFormSetGuid, 11), EFI_SUCCESS);
  auto  *Tags = Browser.FindStore (gQzVendorVariableGuid, u"QZ_TAGS");
  ASSERT_NE (Tags, nullptr);
  // Changes the browser's copy and not the variable, so the saved defaults can hold the Z only if
  // they were taken from the browser.
  Tags->Edit[0] = 'Z';
  EXPECT_EQ (Browser.Edit (4099, 0), EFI_SUCCESS);
  const auto  *Copy = Store ().Find (u"QZ_TAGS_CUSTOM_BS", gQzVendorVariableGuid);
  ASSERT_NE (Copy, nullptr);
  // Boot-service access alone: the copy is volatile and hidden from the operating system, and
  // serves just to hand the values over within this boot.
  EXPECT_EQ (Copy->Attributes, (UINT32)EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ (Copy->Data, Tags->Edit);
  // Every store Main declares was copied, once each.
  for (size_t I = 0; I < gSetupFormSetStores[SetupFormSetMain].Count; I++) {
    const auto  &Entry = gSetupStoreCatalogue[gSetupFormSetStores[SetupFormSetMain].StoreIndex[I]];
    EXPECT_EQ (Store ().SetCount (std::u16string (Entry.Name) + u"_CUSTOM_BS"), 1u) << QzHost::Narrow (Entry.Name);
  }
  EXPECT_EQ (Platform ().DefaultsCalls, std::vector<std::string> ({ "save" }));
  // Gone after a reset.
  NextPost ();
  EXPECT_EQ (Store ().Find (u"QZ_TAGS_CUSTOM_BS", gQzVendorVariableGuid), nullptr);
}

// What the user set survives every POST; the flag variables are rebuilt each time.
TEST_F (SetupFormsRun, SettingsSurviveSeveralPosts)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  std::u16string  Options = Header (gSetupAdvancedFormSetGuid, gQzVendorVariableGuid, u"QZ_BootOptions");
  ASSERT_EQ (Route (gSetupAdvancedFormSetGuid, Options + u"&OFFSET=3&WIDTH=0001&VALUE=02"), EFI_SUCCESS);
  Trigger ();
  // Taken after the first trigger, which stores the date; every later boot is compared with these
  // bytes.
  Bytes  InstallDate = GetVar (BIOS_INSTALL_DATE_VARIABLE_NAME, gQzVendorVariableGuid);
  ASSERT_EQ (InstallDate.size (), 16u);
  for (int Post = 0; Post < 3; Post++) {
    SCOPED_TRACE (Post);
    // Each round is a full reset and a new start of the driver, so volatile variables are gone and
    // only the non-volatile ones carry over.
    NextPost ();
    Store ().Put (PW_DISPLAY_VARIABLE_NAME, gQzVendorVariableGuid, kBsRt, { 1, 1 });   // left by the platform
    ASSERT_EQ (StartDriver (), EFI_SUCCESS);
    EXPECT_EQ (GetVar (u"QZ_BootOptions", gQzVendorVariableGuid)[3], 2);
    EXPECT_EQ (GetVar (PW_DISPLAY_VARIABLE_NAME, gQzVendorVariableGuid), Bytes ({ 0, 0 }));
    EXPECT_EQ (GetVar (SECURITY_MEM_FLAGS_VARIABLE_NAME, gQzVendorVariableGuid).size (), 10u);
    QzHost::HostDxe ().RunPost ([] {});
    Trigger ();
    // The trigger ran again in this boot, but a date already stored must not be replaced by the
    // current one.
    EXPECT_EQ (GetVar (BIOS_INSTALL_DATE_VARIABLE_NAME, gQzVendorVariableGuid), InstallDate);
    // Sends the value that is already stored, which has to succeed in every boot and leave the
    // setting at 2 for the next round.
    ASSERT_EQ (Route (gSetupAdvancedFormSetGuid, Options + u"&OFFSET=3&WIDTH=0001&VALUE=02"), EFI_SUCCESS);
  }
}

}  // namespace
