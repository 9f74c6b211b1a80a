/** @file  The SetupFormsDxe host-image fixture: the platform doubles and the calls into the
           driver's interfaces. Host test code. **/
#include "SetupFormsFixture.h"
#include <SettingText.h>
#include <PlatformMode.h>

namespace SetupFormsTest {

namespace {

// Supplies the services the driver looks for and calls the driver the way a forms browser would.
// Two shared objects, mDispatcher and mPlatform, hold both the answers a test chooses and the
// calls the doubles record. SetUp resets them, the test then adjusts switches and answers, and
// StartDriver installs the enabled protocols before it loads the image. After that, Extract, Route
// and Call reach the driver's config access interface through the form set's HII handle. Answers
// are read at call time, so a test can change them between calls.
FakeDispatcher   mDispatcher;
PlatformDoubles  mPlatform;

// Keeps every registration in order, so one question can have several handlers.
EFI_STATUS EFIAPI
DispatcherRegister (IN UINTN QuestionId, IN QUESTION_HANDLER Handler)
{
  mDispatcher.Registered.emplace_back (QuestionId, Handler);
  return EFI_SUCCESS;
}

// Walks one question's handlers, one per call. EFI_VOLUME_FULL means more follow and EFI_SUCCESS
// marks the last. With two handlers the calls return EFI_VOLUME_FULL, then EFI_SUCCESS, and the
// third starts again at the first.
EFI_STATUS EFIAPI
DispatcherGetNext (IN UINTN QuestionId, OUT QUESTION_HANDLER *Handler)
{
  std::vector<QUESTION_HANDLER>  Of;
  for (const auto &Entry : mDispatcher.Registered) {
    if (Entry.first == QuestionId) {
      Of.push_back (Entry.second);
    }
  }
  // A reference, so the position outlasts the call; a question asked for the first time starts at
  // 0.
  size_t  &At = mDispatcher.Cursor[QuestionId];
  if (At >= Of.size ()) {
    At = 0;
    return EFI_NOT_FOUND;
  }
  *Handler = Of[At++];
  if (At == Of.size ()) {
    At = 0;
    return EFI_SUCCESS;
  }
  return EFI_VOLUME_FULL;
}

BOOLEAN EFIAPI SaveAndExit () { mPlatform.SaveAndExitCalls++; return mPlatform.SaveAndExitAnswer; }
BOOLEAN EFIAPI OptionRomExit () { mPlatform.OptionRomCalls++; return mPlatform.OptionRomAnswer; }
SETUP_EXIT_ACTION_PROTOCOL  mExitActions = { SaveAndExit, OptionRomExit };

EFI_STATUS EFIAPI
ReadPlatformDataDouble (OUT VOID *Buffer)
{
  // Always copies 32 bytes, so both PlatformData and the caller's buffer must be at least that
  // long.
  std::memcpy (Buffer, mPlatform.PlatformData.data (), 32);
  return EFI_SUCCESS;
}
PLATFORM_DATA_PROTOCOL  mPlatformDataProtocol = { ReadPlatformDataDouble };

// All four services end here. Each call adds one entry to each of the three lists, so the same
// index describes the same call in all of them.
EFI_STATUS
Defaults (const char *What, DEFAULTS_SERVICE_REQUEST *Request)
{
  mPlatform.DefaultsCalls.push_back (What);
  // 0xFFFFFFFF records a request that is null, has a count other than 1 or carries no argument.
  mPlatform.DefaultsKinds.push_back (((Request != nullptr) && (Request->Count == 1) && (Request->Argument != nullptr))
                                       ? Request->Argument->Kind : 0xFFFFFFFF);
  // The service reads the data over the size the PCD gives.
  Bytes  Data;
  if ((Request != nullptr) && (Request->Argument != nullptr) && (Request->Argument->Data != nullptr)) {
    const uint8_t  *At = (const uint8_t *)Request->Argument->Data;
    // Copied during the call, so the record does not depend on how long the caller keeps its
    // buffer.
    Data.assign (At, At + QzHost::HostPcdNumber ("PcdDefaultsRequestDataSize"));
  }
  mPlatform.DefaultsData.push_back (Data);
  return (std::string (What) == "security") ? mPlatform.SecurityAnswer : EFI_SUCCESS;
}
EFI_STATUS EFIAPI ApplyFactory (DEFAULTS_SERVICE_REQUEST *R) { return Defaults ("factory", R); }
EFI_STATUS EFIAPI ApplyCustom (DEFAULTS_SERVICE_REQUEST *R) { return Defaults ("custom", R); }
EFI_STATUS EFIAPI SaveCustom (DEFAULTS_SERVICE_REQUEST *R) { return Defaults ("save", R); }
EFI_STATUS EFIAPI RestoreSecurity (DEFAULTS_SERVICE_REQUEST *R) { return Defaults ("security", R); }
DEFAULTS_SERVICE_PROTOCOL  mDefaults = { ApplyFactory, ApplyCustom, SaveCustom, RestoreSecurity };

BOOLEAN EFIAPI PlatformModeActive () { return mPlatform.PlatformModeActive; }
PLATFORM_MODE_PROTOCOL  mPlatformMode = { PlatformModeActive };

EFI_STATUS EFIAPI
SetSettingTextDouble (IN UINT32 SettingId, IN CHAR16 *Text)
{
  mPlatform.Texts.emplace_back (SettingId, std::u16string (Text));
  return EFI_SUCCESS;
}
SETTING_TEXT_PROTOCOL  mSettingText = { SetSettingTextDouble };

// A null handle asks for a new one, so each protocol gets its own. A failed ASSERT_EQ ends only
// this helper; the caller goes on.
void
Install (const EFI_GUID &Guid, VOID *Interface)
{
  EFI_HANDLE  Handle = nullptr;
  ASSERT_EQ (Core ().InstallProtocol (&Handle, Guid, Interface), EFI_SUCCESS);
}

// The NUL-ended UCS-2 text at Address, when it ends inside one communication region.
bool
RegionText (UINT64 Address, std::u16string *Text)
{
  // The range grows by one character and is checked before that character is read. For "ab" the
  // NUL is found at Chars 3, after 6 bytes were checked, and the text is 2 long.
  for (UINT64 Chars = 1; QzHost::HostInCommunicationRegion (Address, Chars * 2); Chars++) {
    const char16_t  *At = (const char16_t *)(uintptr_t)Address;
    if (At[Chars - 1] == 0) {
      Text->assign (At, Chars - 1);
      return true;
    }
  }
  return false;
}

void
RegisterSmmHandlers ()
{
  QzHost::HostSmm ().RegisterHandler (gFactoryDataSmmGuid, [] (uint8_t *Data, UINTN *Length, UINTN) -> EFI_STATUS {
    FactoryMessage  Seen = {};
    UINT64          Text = 0;
    Seen.Length = *Length;
    // A message of the wrong length is still recorded, with only its length, so a test can see
    // that it was sent.
    if (*Length != sizeof (FACTORY_DATA_SMM_REQUEST)) {
      mPlatform.FactoryMessages.push_back (Seen);
      return EFI_INVALID_PARAMETER;
    }
    // The message is three 8-byte fields: function at 0, text address at 8 and status at 16.
    std::memcpy (&Seen.Function, Data, 8);
    std::memcpy (&Text, Data + 8, 8);
    std::memcpy (&Seen.StatusSent, Data + 16, 8);
    Seen.TextInRegion = (Text != 0) && RegionText (Text, &Seen.Text);
    mPlatform.FactoryMessages.push_back (Seen);
    // Runs after the message is recorded and before the answer is chosen, so the hook can still
    // change FactoryAnswer.
    if (mPlatform.OnFactory) {
      mPlatform.OnFactory (Seen.Function);
    }
    // The verdict goes back in the message's status field. The handler itself returns success, so
    // the caller has to read that field to learn of a refusal.
    UINT64  Answer = (Seen.TextInRegion && (Seen.Function <= 2)) ? mPlatform.FactoryAnswer : EFI_INVALID_PARAMETER;
    std::memcpy (Data + 16, &Answer, 8);
    return EFI_SUCCESS;
  });
  QzHost::HostSmm ().RegisterHandler (gPasswordJumperSmmGuid, [] (uint8_t *Data, UINTN *Length, UINTN) -> EFI_STATUS {
    if (*Length != sizeof (PASSWORD_JUMPER_SMM_REQUEST)) {
      return EFI_INVALID_PARAMETER;
    }
    mPlatform.JumperCommands.push_back (Data[0]);
    // Byte 0 is the command and byte 1 the reply; any other command is answered with 0.
    Data[1] = (Data[0] == PASSWORD_JUMPER_PRESENT) ? mPlatform.JumperPresent :
              ((Data[0] == PASSWORD_JUMPER_REMOVED) ? mPlatform.JumperRemoved : 0);
    return EFI_SUCCESS;
  });
}

}  // namespace

FakeDispatcher &Dispatcher () { return mDispatcher; }
PlatformDoubles &Platform () { return mPlatform; }

std::u16string
PostedText (UINT32 SettingId)
{
  std::u16string  Last = u"<none>";
  for (const auto &Text : mPlatform.Texts) {
    if (Text.first == SettingId) {
      Last = Text.second;
    }
  }
  return Last;
}

void
SetupFormsRun::SetUp ()
{
  HostPlatformReset ();
  QzHost::ResetUiDoubles ();
  mDispatcher = FakeDispatcher ();
  mPlatform   = PlatformDoubles ();
  RegisterSmmHandlers ();
  PutSetupStores ();
  // The size starts at 0, so Defaults records no data bytes until a test sets a larger one.
  QzHost::HostPcdDefaults ().DefineNumber (gDefaultsRequestPcdTokenSpaceGuid, PCD_DEFAULTS_REQUEST_DATA_SIZE_TOKEN,
                                           "PcdDefaultsRequestDataSize", QzHost::FakePcdStore::Kind::Uint32, 0);
  QzHost::HostCredentialStore ().Installed      = true;
  QzHost::HostPasswordDialog ().Installed       = true;
  QzHost::HostPasswordChangeNotify ().Installed = true;
  QzHost::HostPostAuth2 ().Installed            = true;
}

void
SetupFormsRun::TearDown ()
{
}

EFI_STATUS
SetupFormsRun::StartDriver ()
{
  // Drops the handlers of an earlier start, which matters when a test starts the driver again
  // after NextPost. The records in mPlatform are kept.
  mDispatcher.Registered.clear ();
  mDispatcher.Cursor.clear ();
  // The middle member stays null, as this double has no function for it.
  mDispatcher.Protocol = { DispatcherRegister, nullptr, DispatcherGetNext };
  if (mPlatform.Dispatcher) {
    Install (gSetupQuestionDispatchProtocolGuid, &mDispatcher.Protocol);
  }
  if (mPlatform.ExitActions) {
    Install (gSetupExitActionProtocolGuid, &mExitActions);
  }
  if (mPlatform.PlatformDataInstalled) {
    Install (gPlatformDataProtocolGuid, &mPlatformDataProtocol);
  }
  if (mPlatform.Defaults) {
    Install (gDefaultsServiceProtocolGuid, &mDefaults);
  }
  if (mPlatform.SettingText) {
    Install (gSettingTextProtocolGuid, &mSettingText);
  }
  if (mPlatform.PlatformModeInstalled) {
    Install (gPlatformModeProtocolGuid, &mPlatformMode);
  }
  QzHost::InstallUiDoubles ();
  // The protocols go in first, so the driver's entry point can already find them.
  EFI_HANDLE  Image = nullptr;
  return QzHost::HostDxe ().LoadAndStartFile ("SetupFormsDxe", QZ_SETUP_FORMS_SO, &Image);
}

// Only resets the host. The driver has to be started again with StartDriver, and mPlatform keeps
// its answers and records.
void
SetupFormsRun::NextPost ()
{
  QzHost::HostDxe ().ResetInto (EfiResetCold);
}

// Goes from the form set's HII handle to its package list, and from there to the driver handle
// that carries the interface. Returns nullptr when there is no such list.
EFI_HII_CONFIG_ACCESS_PROTOCOL *
SetupFormsRun::Access (const EFI_GUID &FormSet)
{
  EFI_HII_HANDLE  Handle = HiiHandleOf (FormSet);
  auto            *List  = QzHost::HostHii ().Find (Handle);
  if (List == nullptr) {
    return nullptr;
  }
  return (EFI_HII_CONFIG_ACCESS_PROTOCOL *)Core ().Interface (List->DriverHandle, gEfiHiiConfigAccessProtocolGuid);
}

// The device path is a hardware vendor node holding the form set's GUID, followed by an end node.
std::u16string
SetupFormsRun::Header (const EFI_GUID &FormSet, const EFI_GUID &Guid, const std::u16string &Name)
{
  QzHost::DevicePathBytes  Path = QzHost::DevicePathAppend (QzHost::DevicePathEnd (), QzHost::VendorNode (HARDWARE_DEVICE_PATH, FormSet));
  return QzHost::ConfigHeader (Guid, Name, Path);
}

EFI_STATUS
SetupFormsRun::Extract (const EFI_GUID &FormSet, const std::u16string &Request, std::u16string *Results)
{
  EFI_HII_CONFIG_ACCESS_PROTOCOL  *Config = Access (FormSet);
  // The interface takes a writable string and points Progress into it, so the call works on a
  // copy.
  std::u16string                  Copy    = Request;
  EFI_STRING                      Progress = nullptr, Out = nullptr;
  if (Config == nullptr) {
    return EFI_NOT_STARTED;
  }
  EFI_STATUS  Status = Config->ExtractConfig (Config, Copy.data (), &Progress, &Out);
  // Checked on failure too. Progress may equal the end of the text, where the terminator stands; a
  // null pointer fails.
  EXPECT_TRUE ((Progress >= Copy.data ()) && (Progress <= Copy.data () + Copy.size ())) << "Progress outside the request";
  if (Out != nullptr) {
    if (Results != nullptr) {
      *Results = Out;
    }
    // The caller owns the returned string, so it is freed even when the test did not ask for the
    // results.
    Core ().BootServices ()->FreePool (Out);
  }
  return Status;
}

EFI_STATUS
SetupFormsRun::Route (const EFI_GUID &FormSet, const std::u16string &Config)
{
  EFI_HII_CONFIG_ACCESS_PROTOCOL  *Access_ = Access (FormSet);
  std::u16string                  Copy     = Config;
  EFI_STRING                      Progress = nullptr;
  if (Access_ == nullptr) {
    return EFI_NOT_STARTED;
  }
  EFI_STATUS  Status = Access_->RouteConfig (Access_, Copy.data (), &Progress);
  EXPECT_TRUE ((Progress >= Copy.data ()) && (Progress <= Copy.data () + Copy.size ())) << "Progress outside the config";
  return Status;
}

// Every value is passed with the type EFI_IFR_TYPE_NUM_SIZE_8, and the action the driver requests
// in return is not handed to the test.
EFI_STATUS
SetupFormsRun::Call (const EFI_GUID &FormSet, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, UINT64 Value)
{
  EFI_HII_CONFIG_ACCESS_PROTOCOL  *Config = Access (FormSet);
  EFI_IFR_TYPE_VALUE              Ifr;
  EFI_BROWSER_ACTION_REQUEST      Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  std::memset (&Ifr, 0, sizeof (Ifr));
  // Fills the whole union, so a narrower read gets the low bytes: 0x0102 reads as 0x02 through an
  // 8-bit member.
  Ifr.u64 = Value;
  return (Config == nullptr) ? EFI_NOT_STARTED : Config->Callback (Config, Action, Question, EFI_IFR_TYPE_NUM_SIZE_8, &Ifr, &Request);
}

// Counts the notifications registered with the core for this GUID, so a test can tell whether the
// driver is still waiting for a protocol.
size_t
SetupFormsRun::NotifiesOn (const EFI_GUID &Guid)
{
  size_t  Count = 0;
  for (const auto &Entry : Core ().mNotifies) {
    Count += QzHost::GuidEqual (Entry.second->Guid, Guid) ? 1 : 0;
  }
  return Count;
}

}  // namespace SetupFormsTest
