/** @file  The doubles of HostCredentialDoubles.h, on the house doubles mechanism. **/
#include "HostCredentialDoubles.h"

#include "HostDoubles.h"

#include <algorithm>
#include <cstring>

namespace QzHost {

namespace {

// Scripted replies and recorded calls of the three doubles. Tests reach them through the Host
// functions below, and ResetCredentialDoubles replaces them with fresh values.
FAKE_PASSWORD_DIALOG         mDialog;
FAKE_PASSWORD_CHANGE_NOTIFY  mNotify;
FAKE_POST_AUTH2              mPostAuth2;

// Copies up to the NUL or to MaxChars, whichever comes first, so an unterminated string can't run
// on without end. Null gives an empty string.
std::u16string Text16 (const CHAR16 *String, size_t MaxChars = 4096)
{
  std::u16string  Out;
  for (size_t I = 0; (String != nullptr) && (I < MaxChars) && (String[I] != 0); I++) {
    Out += (char16_t)String[I];
  }
  return Out;
}

// Text for the records. Null is written as a word of its own so that a test can tell it from an
// empty string.
std::string Text8 (const CHAR16 *String)
{
  return (String == nullptr) ? std::string ("<null>") : Narrow (Text16 (String));
}

// The result points into the store's account list, so use it before accounts are added, erased or
// rolled back.
FAKE_CREDENTIAL_ACCOUNT *AccountOf (UINT64 Handle)
{
  for (auto &Account : HostCredentialStore ().Accounts) {
    if (Account.Handle == Handle) {
      return &Account;
    }
  }
  return nullptr;
}

// Length is counted in UTF-16 units, without the NUL.
bool TooShort (const std::u16string &Text)
{
  return Text.size () < HostCredentialStore ().MinLength;
}

// +0x00 (Name, Text, UINT32 *Handle)
uint64_t CreateUser (const std::vector<uint64_t> &Args)
{
  auto            &Store = HostCredentialStore ();
  std::u16string  Name   = Text16 (DoubleArg<CHAR16> (Args, 0));
  std::u16string  Text   = Text16 (DoubleArg<CHAR16> (Args, 1));
  auto            *Handle = DoubleArg<UINT32> (Args, 2);
  // The order of the checks decides which status a call with several faults gets: the session
  // first, then the arguments, the name already in use, and last the length of the password.
  if (!Store.SessionOpen) {
    return EFI_NOT_READY;
  }
  // The handle is both input and output: the caller must preset it to 0xFFFFFFFF, and it is
  // overwritten only on success.
  if ((Handle == nullptr) || (*Handle != 0xFFFFFFFF) || Name.empty ()) {
    return EFI_INVALID_PARAMETER;
  }
  if (FindCredentialAccount (Name) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  if (TooShort (Text)) {
    return EFI_SECURITY_VIOLATION;
  }
  // Takes one more than the highest handle in use, but at least 0x100. With 0x100 and 0x205
  // present the new one is 0x206. Gaps are not filled, but the handle of a deleted last account
  // can come back.
  UINT64  Next = 0x100;
  for (const auto &Account : Store.Accounts) {
    Next = std::max (Next, Account.Handle + 1);
  }
  Store.Accounts.push_back ({ Name, u"", Next, Text });
  *Handle = (UINT32)Next;
  return EFI_SUCCESS;
}

// +0x08 (Handle, Mode, Old, New)
uint64_t ChangeCredential (const std::vector<uint64_t> &Args)
{
  auto  &Store   = HostCredentialStore ();
  auto  *Account = AccountOf (Args[0]);
  if (!Store.SessionOpen) {
    return EFI_NOT_READY;
  }
  if ((Account == nullptr) || (Args[1] != CREDENTIAL_KIND_PASSWORD)) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string  New = Text16 (DoubleArg<CHAR16> (Args, 3));
  // The old password need not match after ReverifyAdmin has succeeded. This check comes before the
  // length check, so a wrong old password is reported even when the new one is too short.
  if (!Store.OldCheckWaived && (Text16 (DoubleArg<CHAR16> (Args, 2)) != Account->Password)) {
    return EFI_ACCESS_DENIED;
  }
  if (TooShort (New)) {
    return EFI_SECURITY_VIOLATION;
  }
  Account->Password = New;
  return EFI_SUCCESS;
}

// +0x10 (Handle) -> BOOLEAN
uint64_t DeleteUser (const std::vector<uint64_t> &Args)
{
  auto  &Store = HostCredentialStore ();
  auto  At     = std::find_if (Store.Accounts.begin (), Store.Accounts.end (),
                               [&] (const FAKE_CREDENTIAL_ACCOUNT &A) { return A.Handle == Args[0]; });
  // The result is a BOOLEAN, not a status: FALSE is 0, which would read as EFI_SUCCESS. A missing
  // session and an unknown handle give the same answer.
  if (!Store.SessionOpen || (At == Store.Accounts.end ())) {
    return FALSE;
  }
  Store.Accounts.erase (At);
  return TRUE;
}

// +0x18 (Handle, Kind, Mode, Data, Bytes) -> BOOLEAN: the text with its NUL or without it.
uint64_t VerifyCredential (const std::vector<uint64_t> &Args)
{
  auto  *Account = AccountOf (Args[0]);
  auto  *Data    = DoubleArg<CHAR16> (Args, 3);
  UINT64  Bytes  = Args[4];
  if ((Account == nullptr) || (Data == nullptr) || (Args[1] != CREDENTIAL_KIND_PASSWORD)) {
    return FALSE;
  }
  size_t  Chars = Account->Password.size ();
  // Both lengths are in bytes. For a password of 6 characters, 12 is accepted without the NUL and
  // 14 with it; in the second case Data[6] must be 0. Checking the length first keeps the reads
  // below within the Bytes the caller stated.
  if ((Bytes != 2 * Chars) && (Bytes != 2 * Chars + 2)) {
    return FALSE;
  }
  if ((Bytes == 2 * Chars + 2) && (Data[Chars] != 0)) {
    return FALSE;
  }
  return std::memcmp (Data, Account->Password.data (), 2 * Chars) == 0;
}

uint64_t BeginChange (const std::vector<uint64_t> &)
{
  auto  &Store = HostCredentialStore ();
  if (Store.SessionOpen) {
    return EFI_ALREADY_STARTED;
  }
  Store.SessionOpen  = true;
  // A full copy of the accounts, from which EndChange can undo whatever the session did. Sessions
  // do not nest.
  Store.SessionStart = Store.Accounts;
  return EFI_SUCCESS;
}

uint64_t EndChange (const std::vector<uint64_t> &Args)
{
  auto  &Store = HostCredentialStore ();
  // The call is recorded before the session is checked, so a test also sees an end without a
  // beginning.
  Store.Ended.push_back (Args[0] != 0);
  if (!Store.SessionOpen) {
    return EFI_NOT_STARTED;
  }
  // An argument of 0 rolls back: created accounts vanish, deleted ones return and old passwords
  // are restored. Any other value keeps the changes.
  if (Args[0] == 0) {
    Store.Accounts = Store.SessionStart;
  }
  Store.SessionOpen = false;
  return EFI_SUCCESS;
}

// (Title, LineCount, Lines, Hidden, MaxChars, UINT16 *EnteredChars, CHAR16 **Entered)
uint64_t EntryDialog (const std::vector<uint64_t> &Args)
{
  PASSWORD_ENTRY_SHOWN  Shown;
  auto                  **Lines = DoubleArg<CHAR16 *> (Args, 2);
  Shown.Title    = Text8 (DoubleArg<CHAR16> (Args, 0));
  for (UINT64 I = 0; (Lines != nullptr) && (I < Args[1]); I++) {
    Shown.Lines.push_back (Text8 (Lines[I]));
  }
  Shown.Hidden   = (BOOLEAN)Args[3];
  Shown.MaxChars = (UINT16)Args[4];
  // Recorded before a reply is looked for, so the dialog shows up in the entries even when the
  // call throws.
  mDialog.Entries.push_back (Shown);
  if (mDialog.Replies.empty ()) {
    // A dialog the test did not expect stops the run here instead of being given an invented
    // answer. Each call uses up one reply, in the order they were scripted.
    throw std::runtime_error ("password dialog: no reply scripted for \"" + Shown.Title + "\"");
  }
  PASSWORD_REPLY  Reply = mDialog.Replies.front ();
  mDialog.Replies.pop_front ();
  *DoubleArg<UINT16> (Args, 5)   = 0;
  *DoubleArg<CHAR16 *> (Args, 6) = nullptr;
  // The outputs were cleared above, so a failed or empty reply returns its status with a count of
  // 0 and a null text.
  if (EFI_ERROR (Reply.Status) || Reply.Text.empty ()) {
    return Reply.Status;
  }
  // Cuts the reply to the limit the dialog was given: with MaxChars 8, a reply of 12 characters is
  // returned as its first 8.
  std::u16string  Cut  = Reply.Text.substr (0, Shown.MaxChars);
  VOID            *Copy = nullptr;
  // The text comes from boot services pool, so the caller can release it with FreePool. The size
  // includes the NUL: 5 characters take (5 + 1) * 2 = 12 bytes.
  if (EFI_ERROR (HostDxe ().Core ().BootServices ()->AllocatePool (EfiBootServicesData, (Cut.size () + 1) * 2, &Copy))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy (Copy, Cut.c_str (), (Cut.size () + 1) * 2);
  *DoubleArg<UINT16> (Args, 5)   = (UINT16)Cut.size ();
  *DoubleArg<CHAR16 *> (Args, 6) = (CHAR16 *)Copy;
  return EFI_SUCCESS;
}

// (Title, UINT8 LineCount, Lines, UINT8 ButtonCount, Buttons, 0, 0)
uint64_t MessageBox (const std::vector<uint64_t> &Args)
{
  PASSWORD_BOX_SHOWN  Shown;
  auto                **Lines   = DoubleArg<CHAR16 *> (Args, 2);
  auto                **Buttons = DoubleArg<CHAR16 *> (Args, 4);
  Shown.Title = Text8 (DoubleArg<CHAR16> (Args, 0));
  // The count is a UINT8 in an argument slot of 64 bits, and the cast keeps only its low byte:
  // 0x1203 counts as 3 lines. The button count below is treated the same way.
  for (UINT64 I = 0; (Lines != nullptr) && (I < (UINT8)Args[1]); I++) {
    Shown.Lines.push_back (Text8 (Lines[I]));
  }
  for (UINT64 I = 0; (Buttons != nullptr) && (I < (UINT8)Args[3]); I++) {
    Shown.Buttons.push_back (Text8 (Buttons[I]));
  }
  mDialog.Boxes.push_back (Shown);
  return EFI_SUCCESS;
}

uint64_t Notify (const std::vector<uint64_t> &Args)
{
  mNotify.Calls.emplace_back (Text16 (DoubleArg<CHAR16> (Args, 0)), (UINTN)Args[1]);
  return EFI_SUCCESS;
}

uint64_t ReverifyAdmin (const std::vector<uint64_t> &Args)
{
  mPostAuth2.AllowEscape.push_back ((BOOLEAN)Args[0]);
  // A successful scripted status also lifts the old password check, which is how this double
  // affects a later ChangeCredential.
  if (!EFI_ERROR (mPostAuth2.ReverifyStatus)) {
    HostCredentialStore ().OldCheckWaived = true;
  }
  return mPostAuth2.ReverifyStatus;
}

// In each tag, the position of a name in Members must match the index given to QZ_DOUBLE_MEMBER,
// and the same spelling is used for SetDefault. Reorder or rename them together.
struct StoreChangeTag {
  static constexpr const char  *Name      = "CREDENTIAL_STORE_PROTOCOL";
  static constexpr const char  *Members[] = { "CreateUser", "ChangeCredential", "DeleteUser", "VerifyCredential",
                                              "BeginChange", "EndChange" };
};
struct DialogTag {
  static constexpr const char  *Name      = "PASSWORD_DIALOG_PROTOCOL";
  static constexpr const char  *Members[] = { "EntryDialog", "MessageBox" };
};
struct NotifyTag {
  static constexpr const char  *Name      = "PASSWORD_CHANGE_NOTIFY_PROTOCOL";
  static constexpr const char  *Members[] = { "Notify" };
};
struct PostAuth2Tag {
  static constexpr const char  *Name      = "POST_AUTH2_PROTOCOL";
  static constexpr const char  *Members[] = { "ReverifyAdmin" };
};

// The core is given pointers to these tables, so they have static storage;
// InstallCredentialDoubles fills them before it installs them.
PASSWORD_DIALOG_PROTOCOL         mDialogProtocol;
PASSWORD_CHANGE_NOTIFY_PROTOCOL  mNotifyProtocol;
POST_AUTH2_PROTOCOL              mPostAuth2Protocol;

// Puts each protocol on a new handle of its own and throws on failure, so a test does not go on
// without a double it asked for.
void Install (const EFI_GUID &Guid, VOID *Interface)
{
  EFI_HANDLE  Handle = nullptr;
  if (EFI_ERROR (HostDxe ().Core ().InstallProtocol (&Handle, Guid, Interface))) {
    throw std::runtime_error ("installing a double of " + GuidText (Guid) + " failed");
  }
}

}  // namespace

FAKE_PASSWORD_DIALOG &HostPasswordDialog () { return mDialog; }
FAKE_PASSWORD_CHANGE_NOTIFY &HostPasswordChangeNotify () { return mNotify; }
FAKE_POST_AUTH2 &HostPostAuth2 () { return mPostAuth2; }

// Sets an account up directly: unlike CreateUser it needs no session, takes the handle as given
// and checks neither duplicates nor password length.
FAKE_CREDENTIAL_ACCOUNT &
AddCredentialAccount (const std::u16string &Name, UINT64 Handle, const std::u16string &Password, const std::u16string &Qualifier)
{
  auto  &Accounts = HostCredentialStore ().Accounts;
  Accounts.push_back ({ Name, Qualifier, Handle, Password });
  return Accounts.back ();
}

const FAKE_CREDENTIAL_ACCOUNT *
FindCredentialAccount (const std::u16string &Name)
{
  for (const auto &Account : HostCredentialStore ().Accounts) {
    // Accounts with a qualifier are skipped, so one of the same name does not keep CreateUser from
    // adding a plain account.
    if ((Account.Name == Name) && Account.Qualifier.empty ()) {
      return &Account;
    }
  }
  return nullptr;
}

// Fills only the six members that change or verify credentials and leaves the rest of the table to
// the caller. Each member gets an entry point, and the function behind it is registered as the
// default under the same name.
void
FillCredentialChangeMembers (CREDENTIAL_STORE_PROTOCOL &Protocol)
{
  Protocol.CreateUser       = QZ_DOUBLE_MEMBER (StoreChangeTag, 0, CREDENTIAL_STORE_PROTOCOL, CreateUser);
  Protocol.ChangeCredential = QZ_DOUBLE_MEMBER (StoreChangeTag, 1, CREDENTIAL_STORE_PROTOCOL, ChangeCredential);
  Protocol.DeleteUser       = QZ_DOUBLE_MEMBER (StoreChangeTag, 2, CREDENTIAL_STORE_PROTOCOL, DeleteUser);
  Protocol.VerifyCredential = QZ_DOUBLE_MEMBER (StoreChangeTag, 3, CREDENTIAL_STORE_PROTOCOL, VerifyCredential);
  Protocol.BeginChange      = QZ_DOUBLE_MEMBER (StoreChangeTag, 4, CREDENTIAL_STORE_PROTOCOL, BeginChange);
  Protocol.EndChange        = QZ_DOUBLE_MEMBER (StoreChangeTag, 5, CREDENTIAL_STORE_PROTOCOL, EndChange);
  auto  &Double = HostDouble (StoreChangeTag::Name);
  Double.SetDefault ("CreateUser", CreateUser);
  Double.SetDefault ("ChangeCredential", ChangeCredential);
  Double.SetDefault ("DeleteUser", DeleteUser);
  Double.SetDefault ("VerifyCredential", VerifyCredential);
  Double.SetDefault ("BeginChange", BeginChange);
  Double.SetDefault ("EndChange", EndChange);
}

// Leaves the accounts, the session and the waived check alone, as those belong to
// HostCredentialStore.
void
ResetCredentialDoubles ()
{
  mDialog    = FAKE_PASSWORD_DIALOG ();
  mNotify    = FAKE_PASSWORD_CHANGE_NOTIFY ();
  mPostAuth2 = FAKE_POST_AUTH2 ();
}

// Only names one protocol as its tag spells it; null means all three. The double's own Installed
// flag must also be set, so a test can leave a protocol out.
void
InstallCredentialDoubles (const char *Only)
{
  auto  Wanted = [Only] (const char *Name) { return (Only == nullptr) || (std::string (Only) == Name); };
  if (mDialog.Installed && Wanted (DialogTag::Name)) {
    mDialogProtocol.EntryDialog = QZ_DOUBLE_MEMBER (DialogTag, 0, PASSWORD_DIALOG_PROTOCOL, EntryDialog);
    mDialogProtocol.MessageBox  = QZ_DOUBLE_MEMBER (DialogTag, 1, PASSWORD_DIALOG_PROTOCOL, MessageBox);
    HostDouble (DialogTag::Name).SetDefault ("EntryDialog", EntryDialog);
    HostDouble (DialogTag::Name).SetDefault ("MessageBox", MessageBox);
    Install (gPasswordDialogProtocolGuid, &mDialogProtocol);
  }
  if (mNotify.Installed && Wanted (NotifyTag::Name)) {
    mNotifyProtocol.Reserved = nullptr;
    mNotifyProtocol.Notify   = QZ_DOUBLE_MEMBER (NotifyTag, 0, PASSWORD_CHANGE_NOTIFY_PROTOCOL, Notify);
    HostDouble (NotifyTag::Name).SetDefault ("Notify", Notify);
    Install (gPasswordChangeNotifyProtocolGuid, &mNotifyProtocol);
  }
  if (mPostAuth2.Installed && Wanted (PostAuth2Tag::Name)) {
    // Clears the other members, so that ReverifyAdmin is the one entry point in the table; it must
    // run before that member is set.
    std::memset (&mPostAuth2Protocol, 0, sizeof (mPostAuth2Protocol));
    mPostAuth2Protocol.ReverifyAdmin = QZ_DOUBLE_MEMBER (PostAuth2Tag, 0, POST_AUTH2_PROTOCOL, ReverifyAdmin);
    HostDouble (PostAuth2Tag::Name).SetDefault ("ReverifyAdmin", ReverifyAdmin);
    Install (gPostAuth2ProtocolGuid, &mPostAuth2Protocol);
  }
}

}  // namespace QzHost
