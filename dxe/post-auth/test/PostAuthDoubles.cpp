/** @file  The doubles of PostAuthDoubles.h. Host test code. **/
#include "PostAuthDoubles.h"

#include <HostMachine.h>
#include <HostServices.h>

#include <BootDeviceClass.h>
#include <NoticeDialog.h>
#include <PlatformMode.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace PostAuthDoubles {

namespace {

// Backs each protocol double with one file-wide state object: a case scripts it, the protocol
// functions act on it, and the case reads the recorded calls afterwards. The order is Reset (),
// then the settings, then Install (), which publishes the doubles whose Installed flag is set.
// Scripted replies are taken from the front of their queues; prompts and captures throw when
// theirs is empty, while boxes and fingerprint dialogs fall back to a default. Some state crosses
// doubles: a capture can set the verdict of a later credential check, and a successful
// authentication changes what StoreGetUserState reports.
STORE           mStore;
POPUP           mPopup;
LAYOUTS         mLayouts;
POLICY          mPolicy;
NOTICE          mNotice;
PLATFORM_MODE   mPlatformMode;
DEVICE_CLASSES  mClasses;
READER          mReader;
FP_DIALOG       mFpDialog;

// A null pointer becomes "<null>", so a recording can tell a missing text from an empty one.
std::string Narrow (const CHAR16 *Text)
{
  return (Text == nullptr) ? std::string ("<null>") : QzHost::Narrow (std::u16string (Text));
}

// The list ends at its first NULL entry, and a null list yields no lines. The texts are copied, so
// they stay readable after the caller frees its lines.
std::vector<std::string> LineTexts (MESSAGE_LINE **Lines)
{
  std::vector<std::string>  Out;
  for (size_t Index = 0; (Lines != nullptr) && (Lines[Index] != nullptr); Index++) {
    Out.push_back (Narrow (MessageLineText (Lines[Index])));
  }
  return Out;
}

// Allocates from the boot services pool and not from the C++ heap, because the consumer releases
// these buffers with FreePool.
VOID *Pool (size_t Size)
{
  VOID  *Buffer = nullptr;
  if (EFI_ERROR (QzHost::HostDxe ().Core ().BootServices ()->AllocatePool (EfiBootServicesData, Size, &Buffer))) {
    throw std::runtime_error ("double: no pool");
  }
  return Buffer;
}

// An undefined or empty PCD counts as off; otherwise the first byte decides.
bool PcdOn (const char *Name)
{
  const auto  *Pcd = QzHost::HostPcd (Name);
  return (Pcd != nullptr) && !Pcd->Value.empty () && (Pcd->Value[0] != 0);
}

// The pointer leads into the user vector, so adding or deleting a user can invalidate it.
USER *UserByHandle (UINT64 Handle)
{
  for (auto &User : mStore.Users) {
    if (User.Handle == Handle) {
      return &User;
    }
  }
  return nullptr;
}

void FillRecord (CREDENTIAL_USER_RECORD *Record, const USER &User)
{
  // Clearing first supplies the terminators of both strings and a zero State for callers that set
  // none.
  std::memset (Record, 0, sizeof (*Record));
  Record->Handle = User.Handle;
  // Cut to one character less than the field so that the terminator survives; the factor 2 turns
  // characters into bytes.
  std::memcpy (Record->Name, User.Name.data (), std::min (User.Name.size (), (size_t)CREDENTIAL_USER_NAME_CHARS - 1) * 2);
  std::memcpy (Record->Qualifier, User.Qualifier.data (),
               std::min (User.Qualifier.size (), (size_t)CREDENTIAL_USER_QUALIFIER_CHARS - 1) * 2);
  Record->LayoutId = User.LayoutId;
}

// Numbers are written in decimal after the member name, for example "VerifyCredential 3 1 8" for
// handle 3, kind 1 and 8 bytes. Cases compare these strings, so a change of format breaks them.
void Log (const std::string &Member, UINT64 Handle, UINTN Kind, UINTN Bytes)
{
  mStore.Log.push_back (Member + " " + std::to_string (Handle) + " " + std::to_string (Kind) + " " + std::to_string (Bytes));
}

bool TextMatches (const USER &User, const VOID *Data, UINTN Bytes)
{
  // The length in bytes without a terminator.
  const UINTN  Plain = User.Password.size () * 2;
  if ((Data == nullptr) && (Bytes != 0)) {
    return false;
  }
  // The text may come with or without its terminator: a four-character password matches with 8 or
  // 10 bytes. The comparison below covers the first 8 in both cases.
  if ((Bytes != Plain) && (Bytes != Plain + 2)) {
    return false;
  }
  return std::memcmp (Data, User.Password.data (), Plain) == 0;
}

// --- the store
EFI_STATUS EFIAPI StoreChange (UINT64 Handle, UINTN Mode, CONST CHAR16 *Old, CONST CHAR16 *New)
{
  // The mode is logged in the place of the kind.
  Log ("ChangeCredential", Handle, Mode, 0);
  USER  *User = UserByHandle (Handle);
  // The stored password changes only when the scripted status is EFI_SUCCESS, so after a scripted
  // failure the old one still verifies. The scripted status is returned either way.
  if ((User != nullptr) && (mStore.ChangeStatus == EFI_SUCCESS)) {
    User->Password = New;
  }
  return mStore.ChangeStatus;
}
BOOLEAN EFIAPI StoreDelete (UINT64 Handle)
{
  Log ("DeleteUser", Handle, 0, 0);
  auto  It = std::find_if (mStore.Users.begin (), mStore.Users.end (), [&] (const USER &U) { return U.Handle == Handle; });
  if (It == mStore.Users.end ()) {
    return FALSE;
  }
  // Erasing moves the later users down, so references obtained from AddUser no longer hold.
  mStore.Users.erase (It);
  return TRUE;
}
BOOLEAN EFIAPI StoreVerify (UINT64 Handle, UINTN Kind, UINTN Mode, CONST VOID *Data, UINTN Bytes)
{
  Log ("VerifyCredential", Handle, Kind, Bytes);
  USER  *User = UserByHandle (Handle);
  if (User == nullptr) {
    return FALSE;
  }
  // For this kind and mode the data is not compared. The verdict is SampleAccepted, which a
  // scripted capture may have set just before.
  if ((Kind == CREDENTIAL_KIND_DIRECTORY) && (Mode == 1)) {
    return mStore.SampleAccepted;
  }
  return TextMatches (*User, Data, Bytes);
}
// Compares the text as StoreVerify does by default, but a match also makes this user the one
// StoreGetUserState reports. A failed attempt leaves the earlier state as it was.
BOOLEAN EFIAPI StoreAuthenticate (UINT64 Handle, UINTN Kind, UINTN Mode, CONST VOID *Data, UINTN Bytes)
{
  Log ("AuthenticateCredential", Handle, Kind, Bytes);
  USER  *User = UserByHandle (Handle);
  if ((User == nullptr) || !TextMatches (*User, Data, Bytes)) {
    return FALSE;
  }
  mStore.StateStatus = EFI_SUCCESS;
  mStore.StateName   = User->Name;
  mStore.State       = CREDENTIAL_STATE_AUTHENTICATED;
  return TRUE;
}
EFI_STATUS EFIAPI StoreBeginAuthentication () { Log ("BeginAuthentication", 0, 0, 0); return EFI_SUCCESS; }
// Serves two kinds of lookup. The name "*" lists users, and any other name looks for one exact
// pair of name and qualifier. Both follow the size convention: a missing or short buffer gets the
// needed size and EFI_BUFFER_TOO_SMALL.
EFI_STATUS EFIAPI StoreFindUser (CONST CHAR16 *Name, CONST CHAR16 *Qualifier, UINTN *Size, CREDENTIAL_USER_RECORD *Records,
                                 UINTN *Count)
{
  std::u16string  Wanted (Name);
  std::u16string  Qual (Qualifier);
  mStore.Log.push_back ("FindUser " + QzHost::Narrow (Wanted) + " " + QzHost::Narrow (Qual));
  if (Wanted == u"*") {
    std::vector<const USER *>  Listed;
    for (const auto &User : mStore.Users) {
      // A qualifier of "*" lists all users; with any other qualifier just the users without one
      // are listed.
      if ((Qual == u"*") || User.Qualifier.empty ()) {
        Listed.push_back (&User);
      }
    }
    UINTN  Needed = Listed.size () * sizeof (CREDENTIAL_USER_RECORD);
    if (Listed.empty ()) {
      return EFI_NOT_FOUND;
    }
    if ((Records == nullptr) || (*Size < Needed)) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    // The count set after this loop can be scripted too high: with two users and a ClaimExtra of 1
    // it says 3, while the size still covers two records. A consumer has to bound its walk by the
    // size.
    for (size_t Index = 0; Index < Listed.size (); Index++) {
      FillRecord (&Records[Index], *Listed[Index]);
    }
    *Size  = Needed;
    *Count = Listed.size () + mStore.ClaimExtra;
    return EFI_SUCCESS;
  }
  // FindError affects lookups by name alone, since the listing has returned by now.
  if (EFI_ERROR (mStore.FindError)) {
    return mStore.FindError;
  }
  for (const auto &User : mStore.Users) {
    // The first match ends the search, so duplicates of a pair are never reported here.
    if ((User.Name == Wanted) && (User.Qualifier == Qual)) {
      if ((Records == nullptr) || (*Size < sizeof (CREDENTIAL_USER_RECORD))) {
        *Size = sizeof (CREDENTIAL_USER_RECORD);
        return EFI_BUFFER_TOO_SMALL;
      }
      FillRecord (Records, User);
      *Count = 1;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI StoreGetUserState (UINTN *Size, CREDENTIAL_USER_RECORD *Record)
{
  mStore.Log.push_back ("GetUserState");
  // With an error scripted, the record is left untouched and just the status comes back.
  if (!EFI_ERROR (mStore.StateStatus)) {
    // Starts from a user that has nothing but the name, so a state name that is not in the store
    // still yields a record.
    USER  Named;
    Named.Name = mStore.StateName;
    for (const auto &User : mStore.Users) {
      if (User.Name == mStore.StateName) {
        Named = User;
      }
    }
    FillRecord (Record, Named);
    // Has to follow FillRecord, which clears the whole record.
    Record->State = mStore.State;
  }
  return mStore.StateStatus;
}
EFI_STATUS EFIAPI StoreGetId (UINT64 Handle, UINTN *Size, VOID *Buffer, UINTN *One)
{
  // Holds the caller to exactly one id of 16 bytes and a known user.
  if ((*Size != 16) || (*One != 1) || (UserByHandle (Handle) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // The id is the low byte of the handle repeated: handle 3 gives sixteen bytes of 0x03.
  std::memset (Buffer, (int)Handle, 16);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StoreGetKinds (UINT64 Handle, CONST VOID *Id, UINTN *Bytes, UINT32 *Kinds, UINTN *Count)
{
  USER  *User = UserByHandle (Handle);
  if (User == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The size is in bytes and the count in elements: two kinds need 8 bytes and report a count of
  // 2.
  UINTN  Needed = User->Kinds.size () * sizeof (UINT32);
  if ((Kinds == nullptr) || (*Bytes < Needed)) {
    *Bytes = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (Kinds, User->Kinds.data (), Needed);
  *Count = User->Kinds.size ();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StoreCommit (UINT64 Handle, CONST CHAR16 *Name)
{
  // The name becomes part of the logged member text, before the numbers. Nothing in the store
  // changes.
  Log ("CommitPendingUser " + Narrow (Name), Handle, 0, 0);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StoreBeginChange () { Log ("BeginChange", 0, 0, 0); return mStore.BeginChangeStatus; }
// The commit flag is logged in the place of the kind: 1 for a commit, 0 for a rollback.
EFI_STATUS EFIAPI StoreEndChange (BOOLEAN Commit) { Log ("EndChange", 0, Commit, 0); return EFI_SUCCESS; }
// The handle is written before the status is returned, even when a failure is scripted.
EFI_STATUS EFIAPI StoreIdentify (UINTN Kind, UINTN Mode, CONST VOID *Templates, UINTN Bytes, UINT64 *Handle)
{
  Log ("IdentifyTemplates", 0, Kind, Bytes);
  *Handle = mStore.IdentifyHandle;
  return mStore.IdentifyStatus;
}
EFI_STATUS EFIAPI StoreGetChallenge (UINT64 Handle, UINTN Kind, UINTN Format, CONST CREDENTIAL_USER_RECORD *User, UINT32 *Flags,
                                     VOID *Buffer, UINTN *Size)
{
  // Fourteen characters and the terminator, so the reported size is 15.
  static const char  Challenge[] = "CHALLENGE-1234";
  // A null buffer is the size query, and the flags are set on this path alone.
  if (Buffer == nullptr) {
    *Flags = 0;
    *Size  = sizeof (Challenge);
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (Buffer, Challenge, std::min<size_t> (*Size, sizeof (Challenge)));
  *Size = sizeof (Challenge);
  return EFI_SUCCESS;
}
// Shared by the verifying and the authenticating entry. Scripted verdicts are used up first; once
// they run out, the text is compared with the password of the user.
EFI_STATUS Response (const char *Member, UINT64 Handle, UINTN Kind, CONST VOID *Text, UINTN Bytes, bool Authenticate)
{
  Log (Member, Handle, Kind, Bytes);
  EFI_STATUS  Verdict;
  if (!mStore.ResponseVerdicts.empty ()) {
    Verdict = mStore.ResponseVerdicts.front ();
    mStore.ResponseVerdicts.pop_front ();
  } else {
    USER  *User = UserByHandle (Handle);
    Verdict = ((User != nullptr) && TextMatches (*User, Text, Bytes)) ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
  }
  // Success is recorded under a fixed local account name, not under the name that belongs to
  // Handle.
  if (Authenticate && (Verdict == EFI_SUCCESS)) {
    mStore.StateStatus = EFI_SUCCESS;
    mStore.StateName   = CREDENTIAL_USER_LOCAL_TOLVAR;
    mStore.State       = CREDENTIAL_STATE_AUTHENTICATED;
  }
  return Verdict;
}
// The last argument is the whole difference between these two entries: verifying never touches the
// user state.
EFI_STATUS EFIAPI StoreVerifyResponse (UINT64 H, UINTN K, UINTN M, CONST VOID *T, UINTN B) { return Response ("VerifyResponseCode", H, K, T, B, false); }
EFI_STATUS EFIAPI StoreAuthResponse (UINT64 H, UINTN K, UINTN M, CONST VOID *T, UINTN B) { return Response ("AuthenticateResponseCode", H, K, T, B, true); }

// Filled by position, so the order must follow the protocol structure. The nullptr members have no
// double, and calling one would jump to address zero.
CREDENTIAL_STORE_PROTOCOL  mStoreTable = {
  nullptr, StoreChange, StoreDelete, StoreVerify, StoreAuthenticate, StoreBeginAuthentication, nullptr, StoreFindUser,
  nullptr, StoreGetUserState, StoreGetId, StoreGetKinds, StoreCommit, StoreBeginChange, StoreEndChange, StoreIdentify,
  { nullptr, nullptr }, StoreGetChallenge, StoreVerifyResponse, StoreAuthResponse
};

// --- the popup
EFI_STATUS Answer (PROMPT Seen, EFI_INPUT_KEY *Key, UINTN *Chars, CHAR16 **Text)
{
  // Sampled while the prompt is open, so a case can check that the PCD was raised before the call.
  Seen.DialogActive = PcdOn ("PcdDialogActive");
  mPopup.Prompts.push_back (Seen);
  // An unexpected prompt ends the case with its title instead of getting an invented answer; it
  // has already been recorded at this point.
  if (mPopup.Replies.empty ()) {
    throw std::runtime_error ("popup: no reply scripted for prompt \"" + Seen.Title + "\"");
  }
  REPLY  Reply = mPopup.Replies.front ();
  mPopup.Replies.pop_front ();
  *Chars = 0;
  *Text  = nullptr;
  // A scripted scan code stands for a special key and leaves UnicodeChar at 0; without one the key
  // is Enter.
  if (Key != nullptr) {
    Key->ScanCode    = Reply.ScanCode;
    Key->UnicodeChar = (Reply.ScanCode != 0) ? 0 : u'\r';
  }
  // Text is handed over just for a successful reply ended with Enter; otherwise the outputs stay
  // NULL and 0. The buffer includes a terminator that Chars leaves out: "ab" takes 6 bytes and
  // reports 2. The consumer has to free it.
  if ((Reply.Status == EFI_SUCCESS) && (Reply.ScanCode == 0)) {
    auto  *Buffer = (CHAR16 *)Pool ((Reply.Text.size () + 1) * sizeof (CHAR16));
    std::memcpy (Buffer, Reply.Text.c_str (), (Reply.Text.size () + 1) * sizeof (CHAR16));
    *Text  = Buffer;
    *Chars = Reply.Text.size ();
  }
  return Reply.Status;
}
// Copies what the caller passed into a recording, since those lists may be gone when the case
// looks at them.
PROMPT Seen (const char *Member, CONST CHAR16 *Title, DIALOG_IMAGE_DESCRIPTOR *Image, MESSAGE_LINE **Lines, LIST_ENTRY *HotKeys,
             UINTN MaxChars, UINTN TimeOut)
{
  PROMPT  P;
  P.Member   = Member;
  P.Title    = Narrow (Title);
  P.Lines    = LineTexts (Lines);
  P.MaxChars = MaxChars;
  P.HasImage = (Image != nullptr);
  P.TimeOut  = TimeOut;
  // The hot keys form a ring, so the walk ends on returning to the head; a null link ends it as
  // well.
  for (LIST_ENTRY *Link = (HotKeys != nullptr) ? HotKeys->ForwardLink : nullptr; (Link != nullptr) && (Link != HotKeys);
       Link = Link->ForwardLink) {
    // The cast needs the link to be the first member of POPUP_HOT_KEY.
    P.HotKeys.push_back (((POPUP_HOT_KEY *)Link)->ScanCode);
  }
  return P;
}
EFI_STATUS EFIAPI PopupPassword (CONST CHAR16 *Title, VOID *Reserved, MESSAGE_LINE **Lines, LIST_ENTRY *HotKeys,
                                 EFI_INPUT_KEY *Key, BOOLEAN Masked, UINTN MaxChars, UINTN *Chars, CHAR16 **Text)
{
  return Answer (Seen ("PasswordDialog", Title, nullptr, Lines, HotKeys, MaxChars, 0), Key, Chars, Text);
}
EFI_STATUS EFIAPI PopupCredential (CONST CHAR16 *Title, DIALOG_IMAGE_DESCRIPTOR *Image, MESSAGE_LINE **Lines, LIST_ENTRY *HotKeys,
                                   EFI_INPUT_KEY *Key, BOOLEAN Masked, UINTN MaxChars, UINTN *Chars, CHAR16 **Text,
                                   UINTN TimeOut)
{
  return Answer (Seen ("CredentialPrompt", Title, Image, Lines, HotKeys, MaxChars, TimeOut), Key, Chars, Text);
}
EFI_STATUS EFIAPI PopupLayout (CONST CHAR16 *Title, DIALOG_IMAGE_DESCRIPTOR *Image, MESSAGE_LINE **Lines, LIST_ENTRY *HotKeys,
                               EFI_INPUT_KEY *Key, BOOLEAN Masked, UINTN MaxChars, KEYBOARD_LAYOUT_MENU *Menu, UINTN *Chars,
                               CHAR16 **Text, UINTN TimeOut)
{
  // Records the prompt, then the menu, and calls Answer last, so that a layout is chosen before
  // the password reply is given, as a user would do it.
  PROMPT  P = Seen ("LayoutPrompt", Title, Image, Lines, HotKeys, MaxChars, TimeOut);
  P.HasMenu = (Menu != nullptr);
  if (Menu != nullptr) {
    KEYBOARD_LAYOUT_MENU_ENTRY  **Entries;
    // The menu fields are copied out by offset, which works whatever their alignment is.
    std::memcpy (&Entries, (UINT8 *)Menu + OFFSET_OF (KEYBOARD_LAYOUT_MENU, Entries), sizeof (Entries));
    for (size_t Index = 0; Entries[Index] != nullptr; Index++) {
      P.MenuNames.push_back (Narrow (Entries[Index]->Name));
    }
    std::memcpy (&P.MenuSelected, (UINT8 *)Menu + OFFSET_OF (KEYBOARD_LAYOUT_MENU, SelectedIndex), 2);
    KEYBOARD_LAYOUT_SELECTED  Selected;
    std::memcpy (&Selected, (UINT8 *)Menu + OFFSET_OF (KEYBOARD_LAYOUT_MENU, OnSelected), sizeof (Selected));
    // A negative ChooseLayout picks nothing, and an index past the menu is ignored.
    if ((mPopup.ChooseLayout >= 0) && ((size_t)mPopup.ChooseLayout < P.MenuNames.size ())) {
      // Runs the callback of the consumer from inside the prompt: a choice of 1 passes the layout
      // id of the second entry.
      Selected (Entries[mPopup.ChooseLayout]->LayoutId);
    }
  }
  return Answer (P, Key, Chars, Text);
}
EFI_STATUS EFIAPI PopupWindow (CONST CHAR16 *Title, CONST CHAR16 *Subtitle, MESSAGE_LINE **Lines, VOID *Progress)
{
  // Progress windows share the recording type of the boxes, with no buttons and no image.
  mPopup.Windows.push_back ({ Narrow (Title), LineTexts (Lines), {}, 0, 0 });
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PopupBox (CONST CHAR16 *Title, DIALOG_IMAGE_DESCRIPTOR *Image, MESSAGE_LINE **Lines, MESSAGE_BUTTON **Buttons,
                            UINTN Reserved, BOOLEAN O1, BOOLEAN O2, UINT16 Default, UINT64 *Selected, BOOLEAN T, UINT8 S, UINT8 O)
{
  BOX  Box;
  Box.Title = Narrow (Title);
  Box.Lines = LineTexts (Lines);
  // The button list must end with NULL, as the popup gets no count.
  for (size_t Index = 0; (Buttons != nullptr) && (Buttons[Index] != nullptr); Index++) {
    Box.Buttons.push_back (Narrow (Buttons[Index]->Text));
  }
  if (Image != nullptr) {
    Box.ImageSize = Image->ImageSize;
    Box.ImageKind = Image->Kind;
  }
  mPopup.Boxes.push_back (Box);
  // Without a scripted reply a box succeeds with choice 0, so cases that do not care about boxes
  // need no script.
  BOX_REPLY  Reply = { EFI_SUCCESS, 0 };
  if (!mPopup.BoxReplies.empty ()) {
    Reply = mPopup.BoxReplies.front ();
    mPopup.BoxReplies.pop_front ();
  }
  *Selected = Reply.Selected;
  return Reply.Status;
}

// Filled by Install () and kept at file scope, because the installed protocol points to it for as
// long as consumers use it.
POPUP_PROTOCOL  mPopupTable;

// --- keyboard layouts
std::string IdText (CONST VOID *Id) { return std::to_string (((const UINT8 *)Id)[0]); }
EFI_STATUS EFIAPI LayoutCurrent (CHAR16 Current[8])
{
  // Sets 16 bytes, the whole of the eight characters, to one value. ListOf builds its ids the same
  // way, so equal numbers compare as equal ids.
  std::memset (Current, mLayouts.Current, 16);
  return mLayouts.CurrentStatus;
}
EFI_STATUS EFIAPI LayoutSelect (CONST VOID *Id) { mLayouts.Log.push_back ("Select " + IdText (Id)); return EFI_SUCCESS; }
EFI_STATUS EFIAPI LayoutApply (UINT32 Id) { mLayouts.Log.push_back ("Apply " + std::to_string (Id)); return mLayouts.ApplyStatus; }
EFI_STATUS EFIAPI LayoutPrepare () { mLayouts.Log.push_back ("Prepare"); return mLayouts.PrepareStatus; }
// Both layout lists come through here. The size convention is in bytes: three layouts need three
// times the record size.
EFI_STATUS ListOf (const std::vector<LAYOUT> &List, UINTN *Size, KEYBOARD_LAYOUT_RECORD *Buffer)
{
  // The returned records point into these strings, so they must outlive the call. They last until
  // the next listing that fills a buffer, whichever of the two lists it is for.
  static std::vector<std::u16string>  Names;
  UINTN  Needed = List.size () * sizeof (KEYBOARD_LAYOUT_RECORD);
  if ((Buffer == nullptr) || (*Size < Needed)) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  Names.clear ();
  // The names are all added before a pointer to one is taken, since growth of the vector can move
  // the characters of short strings.
  for (const auto &Layout : List) {
    Names.push_back (Layout.Name);
  }
  for (size_t Index = 0; Index < List.size (); Index++) {
    std::memset (Buffer[Index].Id, List[Index].Id, 16);
    Buffer[Index].Name = (CHAR16 *)Names[Index].c_str ();
  }
  *Size = Needed + mLayouts.ClaimExtra * sizeof (KEYBOARD_LAYOUT_RECORD);
  // The size reported may exceed what was written: two layouts with a ClaimExtra of 1 claim three
  // records while two were filled.
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI LayoutListDirectory (UINTN *Size, KEYBOARD_LAYOUT_RECORD *Buffer) { return ListOf (mLayouts.Directory, Size, Buffer); }
EFI_STATUS EFIAPI LayoutListBuiltIn (UINTN *Size, KEYBOARD_LAYOUT_RECORD *Buffer) { return ListOf (mLayouts.BuiltIn, Size, Buffer); }

KEYBOARD_LAYOUT_SELECT_PROTOCOL  mSelectTable = { LayoutCurrent, LayoutSelect, LayoutApply, LayoutPrepare };
KEYBOARD_LAYOUT_LIST_PROTOCOL    mListTable   = { {}, LayoutListDirectory, LayoutListBuiltIn };

// --- policy, notice, platform mode, device classes
EFI_STATUS EFIAPI PolicyGet (UINT8 Policy[4])
{
  // The bytes are copied whatever the status, so a consumer that ignores an error sees them.
  std::memcpy (Policy, mPolicy.Bytes, 4);
  return mPolicy.Status;
}
AUTH_USER_POLICY_PROTOCOL  mPolicyTable = { PolicyGet };

EFI_STATUS EFIAPI NoticeShow (CONST CHAR16 *Title, CONST CHAR16 *CONST *Lines, UINTN LineCount, CONST EFI_INPUT_KEY *Keys,
                              UINTN KeyCount, BOOLEAN Countdown, UINTN Seconds, UINTN *Index, BOOLEAN Suppressible)
{
  // Counts each call, while the title, lines and keys kept are those of the latest one.
  mNotice.Calls++;
  mNotice.Title = Narrow (Title);
  mNotice.Lines.clear ();
  mNotice.Keys.clear ();
  for (UINTN Line = 0; Line < LineCount; Line++) {
    mNotice.Lines.push_back (Narrow (Lines[Line]));
  }
  for (UINTN K = 0; K < KeyCount; K++) {
    mNotice.Keys.push_back (Keys[K].ScanCode);
  }
  // A suppressed notice answers as if the first key had been pressed, but only if the caller
  // allowed suppression. It is still counted and recorded.
  if (Suppressible && mNotice.Suppressed) {
    *Index = 0;
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (mNotice.Status)) {
    return mNotice.Status;
  }
  for (UINTN K = 0; K < KeyCount; K++) {
    // Press holds a scan code; the index of the first key that has it is returned, for example 1
    // for the second key.
    if (Keys[K].ScanCode == mNotice.Press) {
      *Index = K;
      return EFI_SUCCESS;
    }
  }
  *Index = KeyCount;
  // With no matching key the notice times out, and the index equals KeyCount, which is no valid
  // key.
  return EFI_TIMEOUT;
}
NOTICE_DIALOG3_PROTOCOL  mNoticeTable = { NoticeShow, nullptr, nullptr };

BOOLEAN EFIAPI PlatformModeActive () { return mPlatformMode.Active; }
PLATFORM_MODE_PROTOCOL  mPlatformModeTable = { PlatformModeActive };

// Keeps each argument, so a case can check both how often the member was called and with what.
EFI_STATUS EFIAPI ClassesLocked (UINTN Reserved) { mClasses.SystemLockedArgs.push_back (Reserved); return EFI_SUCCESS; }
BOOT_DEVICE_CLASS_PROTOCOL  mClassesTable;

// --- fingerprint
EFI_STATUS EFIAPI ReaderCapture (UINTN R1, UINTN R2, UINT16 *Status, VOID **Sample, UINT32 *SampleBytes, UINT16 *TemplateCount,
                                 VOID **Templates, VOID **Extra, FINGERPRINT_PROGRESS Progress, UINTN R3, UINTN R4)
{
  mReader.Calls++;
  // Sampled during the capture, so a case can check that the PCD was on for just that time.
  mReader.PcdDuring.push_back (PcdOn ("PcdFingerprintCaptureActive") ? 1 : 0);
  if (mReader.Captures.empty ()) {
    throw std::runtime_error ("reader: no capture scripted");
  }
  // The caller has to put the preset value into *Status before each capture; a forgotten one stops
  // the case here.
  if (*Status != FINGERPRINT_CAPTURE_PRESET) {
    throw std::runtime_error ("reader: *Status not preset");
  }
  CAPTURE  Capture = mReader.Captures.front ();
  mReader.Captures.pop_front ();
  // A negative Accept leaves the verdict of the previous capture in force.
  if (Capture.Accept >= 0) {
    mStore.SampleAccepted = (Capture.Accept != 0);
  }
  // Plays the scripted steps into the callback of the consumer. EFI_ABORTED ends the steps early,
  // but the scripted status and result are still returned.
  for (UINT8 Step : Capture.Progress) {
    if (Progress (Step, nullptr) == EFI_ABORTED) {
      break;
    }
  }
  *Status = Capture.Status;
  // Buffers are handed out only when both the result and the capture status report success; in the
  // other cases the pointers of the caller keep their values.
  if ((Capture.Result == EFI_SUCCESS) && (Capture.Status == 0)) {
    const size_t  SampleSize = 64;
    // Three separate pool buffers, so a consumer has three to release.
    auto          *S = (UINT8 *)Pool (SampleSize);
    auto          *T = (UINT8 *)Pool (2 * FINGERPRINT_TEMPLATE_BYTES);
    auto          *E = (UINT8 *)Pool (2);
    for (size_t I = 0; I < SampleSize; I++) {
      // The pattern repeats to fill the buffer, so 4 bytes appear 16 times in the 64. It must not
      // be empty, as its size is the divisor.
      S[I] = mReader.SamplePattern[I % mReader.SamplePattern.size ()];
    }
    // Two templates lie back to back in one buffer, and the pattern runs on from the first into
    // the second.
    for (size_t I = 0; I < 2 * FINGERPRINT_TEMPLATE_BYTES; I++) {
      T[I] = mReader.TemplatePattern[I % mReader.TemplatePattern.size ()];
    }
    E[0] = 0xA5;
    E[1] = 0x5A;
    *Sample        = S;
    *SampleBytes   = SampleSize;
    *Templates     = T;
    *TemplateCount = 2;
    *Extra         = E;
  }
  return Capture.Result;
}
BIOMETRIC_SERVICE_PROTOCOL  mReaderTable = { ReaderCapture };

EFI_STATUS EFIAPI DialogShow (CONST CHAR16 *Title, DIALOG_IMAGE_DESCRIPTOR *Image, UINTN Reserved, FINGERPRINT_OPTION **Options,
                              MESSAGE_LINE **Lines, UINT16 *Selection, UINT64 *Chosen, BOOLEAN ShowOptions)
{
  FP_SHOWN  Shown;
  Shown.Title       = Narrow (Title);
  Shown.Lines       = LineTexts (Lines);
  Shown.ShowOptions = ShowOptions;
  Shown.ImageSize   = (Image != nullptr) ? Image->ImageSize : 0;
  // The host clock at the time of showing lets a case measure the delay between two dialogs.
  Shown.TimeNs      = QzHost::HostMachine ().NowNs ();
  for (size_t Index = 0; (Options != nullptr) && (Options[Index] != nullptr); Index++) {
    Shown.Options.push_back (Narrow (Options[Index]->Text));
  }
  mFpDialog.Shown.push_back (Shown);
  // Queued replies come first; afterwards each further dialog gets the configurable default.
  BOX_REPLY  Reply = mFpDialog.Default;
  if (!mFpDialog.Replies.empty ()) {
    Reply = mFpDialog.Replies.front ();
    mFpDialog.Replies.pop_front ();
  }
  *Chosen = Reply.Selected;
  return Reply.Status;
}
FINGERPRINT_DIALOG_PROTOCOL  mDialogTable = { DialogShow };

void InstallOn (const EFI_GUID &Guid, VOID *Table)
{
  // A null handle asks for a new one, so each double sits on a handle of its own.
  EFI_HANDLE  Handle = nullptr;
  if (EFI_ERROR (QzHost::HostDxe ().Core ().InstallProtocol (&Handle, Guid, Table))) {
    throw std::runtime_error ("installing a double failed");
  }
}

}  // namespace

// These references stay good across Reset (), which assigns into the same objects; references to
// elements inside them do not.
STORE &Store () { return mStore; }
POPUP &Popup () { return mPopup; }
LAYOUTS &Layouts () { return mLayouts; }
POLICY &Policy () { return mPolicy; }
NOTICE &Notice () { return mNotice; }
PLATFORM_MODE &PlatformMode () { return mPlatformMode; }
DEVICE_CLASSES &DeviceClasses () { return mClasses; }
READER &Reader () { return mReader; }
FP_DIALOG &FingerprintDialog () { return mFpDialog; }

// The reference returned lets a case fill in the remaining fields, such as the kinds. It holds
// until the next user is added or one is deleted.
USER &
AddUser (const std::u16string &Name, UINT64 Handle, const std::u16string &Password, const std::u16string &Qualifier)
{
  USER  User;
  User.Name      = Name;
  User.Handle    = Handle;
  User.Password  = Password;
  User.Qualifier = Qualifier;
  mStore.Users.push_back (User);
  return mStore.Users.back ();
}

void
Reset ()
{
  // Assigning fresh values drops queues and recordings and returns each Installed flag to its
  // default. Protocols already installed are not removed by this.
  mStore        = STORE ();
  mPopup        = POPUP ();
  mLayouts      = LAYOUTS ();
  mPolicy       = POLICY ();
  mNotice       = NOTICE ();
  mPlatformMode = PLATFORM_MODE ();
  mClasses      = DEVICE_CLASSES ();
  mReader       = READER ();
  mFpDialog     = FP_DIALOG ();
}

// Reads the Installed flags once, so a flag changed afterwards has no effect until the next call.
// Replies and statuses can still be scripted later, because the functions read them when called.
void
Install ()
{
  if (mStore.Installed) {
    InstallOn (gCredentialStoreProtocolGuid, &mStoreTable);
  }
  if (mPopup.Installed) {
    // Cleared first, so members without a double are NULL and just the five named below can be
    // called.
    std::memset (&mPopupTable, 0, sizeof (mPopupTable));
    mPopupTable.ShowWindow       = PopupWindow;
    mPopupTable.ShowMessageBox   = PopupBox;
    mPopupTable.PasswordDialog   = PopupPassword;
    mPopupTable.CredentialPrompt = PopupCredential;
    mPopupTable.LayoutPrompt     = PopupLayout;
    InstallOn (gPopupProtocolGuid, &mPopupTable);
  }
  // One flag covers both layout protocols, so they are present or absent together.
  if (mLayouts.Installed) {
    InstallOn (gKeyboardLayoutSelectProtocolGuid, &mSelectTable);
    InstallOn (gKeyboardLayoutListProtocolGuid, &mListTable);
  }
  if (mPolicy.Installed) {
    InstallOn (gAuthUserPolicyProtocolGuid, &mPolicyTable);
  }
  if (mNotice.Installed) {
    InstallOn (gNoticeDialog3ProtocolGuid, &mNoticeTable);
  }
  if (mPlatformMode.Installed) {
    InstallOn (gPlatformModeProtocolGuid, &mPlatformModeTable);
  }
  if (mClasses.Installed) {
    // As with the popup, the members that have no double stay NULL.
    std::memset (&mClassesTable, 0, sizeof (mClassesTable));
    mClassesTable.SystemLocked = ClassesLocked;
    InstallOn (gBootDeviceClassProtocolGuid, &mClassesTable);
  }
  if (mReader.Installed) {
    InstallOn (gBiometricServiceProtocolGuid, &mReaderTable);
  }
  if (mFpDialog.Installed) {
    InstallOn (gFingerprintDialogProtocolGuid, &mDialogTable);
  }
}

}  // namespace PostAuthDoubles
