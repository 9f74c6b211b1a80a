/** @file  The doubles of HostUiDoubles.h: one configuration each, and protocol tables made with
           the house doubles mechanism (HostDoubles.h), so every call is in the shared call log;
           the members' defaults answer from the configurations. **/
#include "HostUiDoubles.h"

#include "HostDoubles.h"
#include "HostMachine.h"
#include "HostServices.h"
#include "HostCredentialDoubles.h"

#include <AudioAlert.h>
#include <Protocol/EdidActive.h>

#include <algorithm>
#include <cstring>

namespace QzHost {

namespace {

// These four objects live as long as the process. ResetUiDoubles assigns over them rather than
// replacing them, so a reference taken from HostPopup () or its siblings stays valid across
// resets.
FAKE_POPUP             mPopup;
STUB_AUDIO_ALERT       mAudio;
FAKE_CREDENTIAL_STORE  mStore;
STUB_EDID              mEdid;


// A null string becomes "<null>", so a record can tell a missing title from an empty one.
std::string Text (const CHAR16 *String)
{
  return (String == nullptr) ? std::string ("<null>") : Narrow (std::u16string (String));
}

// A PCD that is absent or has no value counts as inactive; otherwise its first element decides.
bool DialogActive ()
{
  const auto  *Pcd = HostPcd ("PcdDialogActive");
  return (Pcd != nullptr) && !Pcd->Value.empty () && (Pcd->Value[0] != 0);
}

// The array has no count: a null pointer ends it, and a null array gives an empty list.
std::vector<std::string> LineTexts (MESSAGE_LINE **Lines)
{
  std::vector<std::string>  Texts;
  for (size_t Index = 0; (Lines != nullptr) && (Lines[Index] != nullptr); Index++) {
    Texts.push_back (Text (MessageLineText (Lines[Index])));
  }
  return Texts;
}

// Fills the fields that both drawing members share. Time, TPL and dialog state are sampled here,
// so this must run during the call itself; argument 0 must be the title.
DRAWN Drawn (const char *Member, const std::vector<uint64_t> &Args)
{
  DRAWN  D;
  D.Member       = Member;
  D.Title        = Text (DoubleArg<CHAR16> (Args, 0));
  D.TimeNs       = HostMachine ().NowNs ();
  D.DialogActive = DialogActive ();
  D.Tpl          = HostDxe ().Core ().CurrentTpl ();
  return D;
}

uint64_t ShowWindow (const std::vector<uint64_t> &Args)
{
  DRAWN  D   = Drawn ("ShowWindow", Args);
  D.Message  = LineTexts (DoubleArg<MESSAGE_LINE *> (Args, 2));
  // Recorded before the failure check, so a window that fails still appears in Drawn. With
  // WindowFailures at 2, the first two calls return EFI_DEVICE_ERROR and the third succeeds.
  mPopup.Drawn.push_back (D);
  if (mPopup.WindowFailures > 0) {
    mPopup.WindowFailures--;
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

uint64_t ShowCodeDialog (const std::vector<uint64_t> &Args)
{
  DRAWN  D    = Drawn ("ShowCodeDialog", Args);
  // HasFooter keeps a null footer apart from an empty one, since both leave Footer as "".
  D.HasFooter = (DoubleArg<CHAR16> (Args, 1) != nullptr);
  D.Footer    = D.HasFooter ? Text (DoubleArg<CHAR16> (Args, 1)) : "";
  D.Message   = LineTexts (DoubleArg<MESSAGE_LINE *> (Args, 3));
  D.Prompt    = LineTexts (DoubleArg<MESSAGE_LINE *> (Args, 4));
  D.TopLine   = (UINTN)Args[6];
  D.Visible   = (UINTN)Args[7];
  mPopup.Drawn.push_back (D);
  return mPopup.CodeDialogStatus;
}

// Default handler of both ShowMessageBox and ShowButtonBox, which works because the arguments read
// here sit at the same indexes for both.
uint64_t ShowMessageBox (const std::vector<uint64_t> &Args)
{
  SHOWN_BOX  Box;
  // The thunk passes one word per parameter, so the argument count tells which member was called:
  // 11 words mean ShowButtonBox.
  Box.Member = (Args.size () == 11) ? "ShowButtonBox" : "ShowMessageBox";
  Box.Title = Text (DoubleArg<CHAR16> (Args, 0));
  Box.Image = DoubleArg<DIALOG_IMAGE_DESCRIPTOR> (Args, 1);
  Box.Lines = LineTexts (DoubleArg<MESSAGE_LINE *> (Args, 2));
  for (auto **Buttons = DoubleArg<MESSAGE_BUTTON *> (Args, 3); (Buttons != nullptr) && (*Buttons != nullptr); Buttons++) {
    Box.Buttons.emplace_back (Text ((*Buttons)->Text), (*Buttons)->Value);
  }
  Box.Args = Args;
  mPopup.Boxes.push_back (Box);
  // The selection is written whenever the caller gave a pointer, even if MessageBoxStatus is an
  // error.
  if (DoubleArg<UINT64> (Args, 8) != nullptr) {
    *DoubleArg<UINT64> (Args, 8) = mPopup.Selected;
  }
  return mPopup.MessageBoxStatus;
}

uint64_t ShowTextEntry (const std::vector<uint64_t> &Args)
{
  TEXT_ENTRY_SHOWN  Shown;
  auto              **Lines = DoubleArg<MESSAGE_LINE *> (Args, 2);
  Shown.Title    = Text (DoubleArg<CHAR16> (Args, 0));
  Shown.Lines    = LineTexts (Lines);
  Shown.MaxChars = (UINTN)Args[4];
  for (size_t Index = 0; (Lines != nullptr) && (Lines[Index] != nullptr); Index++) {
    Shown.Attributes.push_back (Lines[Index]->Attribute);
  }
  mPopup.TextEntries.push_back (Shown);
  // Any scripted status but EFI_SUCCESS leaves both OUT parameters untouched. The dialog is
  // already recorded, so it still uses up its place in TextAnswers.
  if (mPopup.TextEntryStatus != EFI_SUCCESS) {
    return mPopup.TextEntryStatus;
  }
  std::u16string  Answer;
  // This dialog was just pushed, so size () - 1 is its own index: the third dialog takes
  // TextAnswers[2]. With only two answers, 3 <= 2 fails and the answer stays empty. An answer
  // longer than the limit is cut: "abcdef" with MaxChars 4 becomes "abcd".
  if (mPopup.TextEntries.size () <= mPopup.TextAnswers.size ()) {
    Answer = mPopup.TextAnswers[mPopup.TextEntries.size () - 1].substr (0, Shown.MaxChars);
  }
  VOID  *Copy = nullptr;
  // The text comes from the simulated core's pool so that the caller can release it with FreePool,
  // and so that injected allocation faults reach this path. Four characters take (4 + 1) * 2 = 10
  // bytes; the length reported leaves out the terminator.
  if (EFI_ERROR (HostDxe ().Core ().BootServices ()->AllocatePool (EfiBootServicesData, (Answer.size () + 1) * 2, &Copy))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy (Copy, Answer.c_str (), (Answer.size () + 1) * 2);
  *DoubleArg<UINTN> (Args, 5)   = Answer.size ();
  *DoubleArg<CHAR16 *> (Args, 6) = (CHAR16 *)Copy;
  return EFI_SUCCESS;
}

// Name and Qualifier must not be null, because the strings are built from them directly.
uint64_t FindUser (const std::vector<uint64_t> &Args)
{
  std::u16string  Name (DoubleArg<CHAR16> (Args, 0));
  std::u16string  Qualifier (DoubleArg<CHAR16> (Args, 1));
  auto            *Size    = DoubleArg<UINTN> (Args, 2);
  auto            *Records = DoubleArg<CREDENTIAL_USER_RECORD> (Args, 3);
  auto            *Count   = DoubleArg<UINTN> (Args, 4);
  auto            Found    = mStore.Users.find (Name);
  // An error set for a name outranks any matching account, and it stays set, so every later lookup
  // of that name fails too.
  if (mStore.FindErrors.count (Name) != 0) {
    return mStore.FindErrors[Name];
  }
  // Users holds plain match counts and applies only to an empty qualifier; matching Accounts are
  // added to it. A count of 1 in Users plus one matching account lists 2.
  UINTN           Listed   = (!Qualifier.empty () || (Found == mStore.Users.end ())) ? 0 : Found->second;
  const FAKE_CREDENTIAL_ACCOUNT  *First = nullptr;
  for (const auto &Account : mStore.Accounts) {
    if ((Account.Name == Name) && (Account.Qualifier == Qualifier)) {
      First = (First == nullptr) ? &Account : First;
      Listed++;
    }
  }
  if (Listed == 0) {
    return EFI_NOT_FOUND;
  }
  // A size below one record is the caller's probe: it gets the bytes needed for all matches. From
  // one record up, a single record is filled in, while Count still reports every match.
  if (*Size < sizeof (CREDENTIAL_USER_RECORD)) {
    *Size = Listed * sizeof (CREDENTIAL_USER_RECORD);
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memset (Records, 0, sizeof (*Records));
  // At most CHARS - 1 characters are copied into the zeroed record, so a long name is cut but
  // stays terminated. The factor 2 turns characters into bytes.
  std::memcpy (Records->Name, Name.c_str (), std::min (Name.size (), (size_t)CREDENTIAL_USER_NAME_CHARS - 1) * 2);
  std::memcpy (Records->Qualifier, Qualifier.c_str (), std::min (Qualifier.size (), (size_t)CREDENTIAL_USER_QUALIFIER_CHARS - 1) * 2);
  // The first matching account supplies the handle; a user known only through Users gets this
  // fixed one.
  Records->Handle = (First != nullptr) ? First->Handle : 0x51;
  *Count          = Listed;
  return EFI_SUCCESS;
}

uint64_t GetResponseChallenge (const std::vector<uint64_t> &Args)
{
  auto  *Flags  = DoubleArg<UINT32> (Args, 4);
  auto  *Buffer = DoubleArg<uint8_t> (Args, 5);
  auto  *Size   = DoubleArg<UINTN> (Args, 6);
  // Saved before the probe branch overwrites *Flags, so FlagsSeen holds what the caller passed in,
  // for probes and fetches alike.
  mStore.FlagsSeen.push_back (*Flags);
  if (Buffer == nullptr) {
    *Flags = mStore.ProbeFlags;
    *Size  = mStore.Challenge.size ();
    return mStore.ProbeStatus;
  }
  // A short buffer gets the required size and no data, and FetchStatus is not consulted.
  if (*Size < mStore.Challenge.size ()) {
    *Size = mStore.Challenge.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (Buffer, mStore.Challenge.data (), mStore.Challenge.size ());
  *Size = (mStore.FetchSize != 0) ? mStore.FetchSize : mStore.Challenge.size ();
  // The challenge has been copied whole by now, even when this status is an error. A non-zero
  // FetchSize changes only the size reported, not the bytes written.
  return mStore.FetchStatus;
}

// The index given to each thunk picks the name in Members that is logged and matched against
// SetDefault, so reordering this list means changing the indexes in InstallPopup as well.
struct PopupTag {
  static constexpr const char  *Name      = "POPUP_PROTOCOL";
  static constexpr const char  *Members[] = { "ShowWindow", "ShowMessageBox", "ShowCodeDialog", "ShowTextEntry",
                                              "ShowButtonBox" };
};
struct AudioTag {
  static constexpr const char  *Name      = "AUDIO_ALERT_PROTOCOL";
  static constexpr const char  *Members[] = { "PlayFailureTone", "PlaySuccessTone", "PlayAttentionTone" };
};
struct StoreTag {
  static constexpr const char  *Name      = "CREDENTIAL_STORE_PROTOCOL";
  static constexpr const char  *Members[] = { "FindUser", "GetResponseChallenge" };
};

// The core is handed pointers to these tables, so they need static storage to outlast each POST.
POPUP_PROTOCOL             mPopupProtocol;
AUDIO_ALERT_PROTOCOL       mAudioProtocol;
CREDENTIAL_STORE_PROTOCOL  mStoreProtocol;
EFI_EDID_ACTIVE_PROTOCOL   mEdidProtocol;

// Handle is a local copy: null asks for a new handle, which the caller does not get back. Throwing
// stops a test whose setup failed.
void InstallOn (EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface)
{
  if (EFI_ERROR (HostDxe ().Core ().InstallProtocol (&Handle, Guid, Interface))) {
    throw std::runtime_error ("installing a double of " + GuidText (Guid) + " failed");
  }
}

void InstallPopup ()
{
  std::memset (&mPopupProtocol, 0, sizeof (mPopupProtocol));
  mPopupProtocol.ShowWindow     = QZ_DOUBLE_MEMBER (PopupTag, 0, POPUP_PROTOCOL, ShowWindow);
  mPopupProtocol.ShowMessageBox = QZ_DOUBLE_MEMBER (PopupTag, 1, POPUP_PROTOCOL, ShowMessageBox);
  mPopupProtocol.ShowCodeDialog = QZ_DOUBLE_MEMBER (PopupTag, 2, POPUP_PROTOCOL, ShowCodeDialog);
  mPopupProtocol.ShowButtonBox  = QZ_DOUBLE_MEMBER (PopupTag, 4, POPUP_PROTOCOL, ShowButtonBox);
  HostDouble (PopupTag::Name).SetDefault ("ShowWindow", ShowWindow);
  HostDouble (PopupTag::Name).SetDefault ("ShowMessageBox", ShowMessageBox);
  HostDouble (PopupTag::Name).SetDefault ("ShowCodeDialog", ShowCodeDialog);
  HostDouble (PopupTag::Name).SetDefault ("ShowButtonBox", ShowMessageBox);
  // The text entry dialog has no named member. Slots count from 1, hence the - 1, and the null
  // pointer only supplies the signature from which the thunk is built.
  mPopupProtocol.Slots1To8[POPUP_SLOT_TEXT_ENTRY - 1] =
    (VOID *)QzHost::MakeDoubleThunk<PopupTag, 3> ((POPUP_TEXT_ENTRY_DIALOG)nullptr);
  HostDouble (PopupTag::Name).SetDefault ("ShowTextEntry", ShowTextEntry);
  InstallOn (nullptr, gPopupProtocolGuid, &mPopupProtocol);
}

// No defaults are set, so an unscripted tone is just logged and returns 0; HostTones reads that
// log.
void InstallAudioAlert ()
{
  mAudioProtocol.PlayFailureTone   = QZ_DOUBLE_MEMBER (AudioTag, 0, AUDIO_ALERT_PROTOCOL, PlayFailureTone);
  mAudioProtocol.PlaySuccessTone   = QZ_DOUBLE_MEMBER (AudioTag, 1, AUDIO_ALERT_PROTOCOL, PlaySuccessTone);
  mAudioProtocol.PlayAttentionTone = QZ_DOUBLE_MEMBER (AudioTag, 2, AUDIO_ALERT_PROTOCOL, PlayAttentionTone);
  InstallOn (nullptr, gAudioAlertProtocolGuid, &mAudioProtocol);
}

void InstallCredentialStore ()
{
  // Must come before the members are filled in, here and by FillCredentialChangeMembers, or it
  // would wipe them.
  std::memset (&mStoreProtocol, 0, sizeof (mStoreProtocol));
  mStoreProtocol.FindUser             = QZ_DOUBLE_MEMBER (StoreTag, 0, CREDENTIAL_STORE_PROTOCOL, FindUser);
  mStoreProtocol.GetResponseChallenge = QZ_DOUBLE_MEMBER (StoreTag, 1, CREDENTIAL_STORE_PROTOCOL, GetResponseChallenge);
  HostDouble (StoreTag::Name).SetDefault ("FindUser", FindUser);
  HostDouble (StoreTag::Name).SetDefault ("GetResponseChallenge", GetResponseChallenge);
  FillCredentialChangeMembers (mStoreProtocol);
  InstallOn (nullptr, gCredentialStoreProtocolGuid, &mStoreProtocol);
}

void InstallEdid ()
{
  // The table points straight into mEdid.Edid, so changing that vector after installation can
  // leave the pointer stale. NullEdid nulls only the pointer; the size still follows the vector.
  mEdidProtocol.SizeOfEdid = (UINT32)mEdid.Edid.size ();
  mEdidProtocol.Edid       = mEdid.NullEdid ? nullptr : mEdid.Edid.data ();
  // Goes on the existing console output handle, which must therefore be set in the system table
  // before this runs.
  InstallOn (HostDxe ().Core ().SystemTable ()->ConsoleOutHandle, gEfiEdidActiveProtocolGuid, &mEdidProtocol);
}

}  // namespace

std::vector<DRAWN>
FAKE_POPUP::Of (const std::string &Member) const
{
  std::vector<DRAWN>  Out;
  std::copy_if (Drawn.begin (), Drawn.end (), std::back_inserter (Out), [&] (const DRAWN &D) { return D.Member == Member; });
  return Out;
}

FAKE_POPUP &HostPopup () { return mPopup; }
STUB_AUDIO_ALERT &HostAudioAlert () { return mAudio; }
FAKE_CREDENTIAL_STORE &HostCredentialStore () { return mStore; }
STUB_EDID &HostEdid () { return mEdid; }

// Built from the call log rather than from mAudio, so tones with scripted results are listed too,
// in call order.
std::vector<std::string>
HostTones ()
{
  std::vector<std::string>  Out;
  for (const auto &Call : HostDouble (AudioTag::Name).Calls ()) {
    Out.push_back (Call.Member == "PlayFailureTone" ? "failure" : (Call.Member == "PlaySuccessTone" ? "success" : "attention"));
  }
  return Out;
}

std::vector<uint8_t>
EdidOf (UINT8 Horizontal, UINT8 Vertical, size_t Size)
{
  std::vector<uint8_t>  Bytes (Size, 0);
  // Both bytes must fit: a Size of 0x16 (22) gives only zeros, while 23 is the smallest that holds
  // the two values. No other byte is set.
  if (Size > 0x16) {
    Bytes[0x15] = Horizontal;
    Bytes[0x16] = Vertical;
  }
  return Bytes;
}

// Resets configurations and records only. Tables already installed, scripts and the call log are
// not touched here.
void
ResetUiDoubles ()
{
  mPopup = FAKE_POPUP ();
  mAudio = STUB_AUDIO_ALERT ();
  mStore = FAKE_CREDENTIAL_STORE ();
  mEdid  = STUB_EDID ();
  ResetCredentialDoubles ();
}

void
InstallUiDoubles (const char *Only)
{
  // A null Only selects every double, but the Installed flag still has to be set: naming a double
  // does not force it in.
  auto  Wanted = [Only] (const char *Name) { return (Only == nullptr) || (std::string (Only) == Name); };
  if (mPopup.Installed && Wanted (PopupTag::Name)) {
    InstallPopup ();
  }
  if (mAudio.Installed && Wanted (AudioTag::Name)) {
    InstallAudioAlert ();
  }
  if (mStore.Installed && Wanted (StoreTag::Name)) {
    InstallCredentialStore ();
  }
  // The EDID table has no tag or call log, so its filter name is spelled out here.
  if (mEdid.Installed && Wanted ("EDID_ACTIVE")) {
    InstallEdid ();
  }
  InstallCredentialDoubles (Only);
}

}  // namespace QzHost
