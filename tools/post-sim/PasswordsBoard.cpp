/** @file  The passwords preset's platform services: a credential store holding the administrator
           and the power-on password, and a popup whose password prompts read what is typed at the
           console (Enter ends an entry, Esc cancels; a prompt with no key left stops the POST
           where a machine would wait for ever), so the report shows the
           authentication answered from the board's scripted keys. Every prompt is drawn on the
           console as "[<title>] " and one '*' per character typed. **/
#include "PostSim.h"

#include <CredentialStore.h>
#include <HostConsole.h>
#include <HostDoubles.h>
#include <Popup.h>
#include <PostAuthServices.h>

#include <cstring>

namespace QzPost {

using namespace QzHost;

namespace {

// Stands in for the firmware's credential store, popup and keyboard layout services, so that
// password prompts can be answered from scripted keys. ApplyPasswordsBoard fills the protocol
// tables and registers them for each POST; TypePasswords resets the authentication state and
// queues the keys. The three prompt functions share ReadEntry, which turns queued keys into a text
// buffer for the caller. Text handed to the store is compared with mUsers, and a successful
// StoreAuthenticate leaves the handle in mAuthenticated, where StoreGetUserState finds it.
struct BOARD_USER {
  const char16_t  *Name;
  UINT64          Handle;
  const char16_t  *Password;
};

// The preset's settings (a test board's, never a product's).
const BOARD_USER  mUsers[] = {
  { CREDENTIAL_USER_ADMIN, 0x11, u"Adm1n-Pw" },
  { CREDENTIAL_USER_POWER_ON, 0x22, u"P0wer-On" },
};

// 0 can mean none because no entry of mUsers has that handle; a new user must not use it.
UINT32  mAuthenticated = 0;   // handle the store marked authenticated this POST (0: none)

// Null for an unknown handle, 0 included. The result points into the constant table, so nobody
// frees it.
const BOARD_USER *
UserByHandle (UINT64 Handle)
{
  for (auto &User : mUsers) {
    if (User.Handle == Handle) {
      return &User;
    }
  }
  return nullptr;
}

// Copies the name without its NUL; the memset supplies it, so a name must be shorter than the
// record's field. State also stays zero unless the caller sets it afterwards.
void
FillRecord (CREDENTIAL_USER_RECORD *Record, const BOARD_USER &User)
{
  std::memset (Record, 0, sizeof (*Record));
  Record->Handle = User.Handle;
  std::memcpy (Record->Name, User.Name, std::char_traits<char16_t>::length (User.Name) * 2);
}

// A text matches with or without its NUL in Bytes.
bool
TextMatches (const BOARD_USER &User, const VOID *Data, UINTN Bytes)
{
  // Length is in bytes: a 5-character password gives 10, so Bytes may be 10 or 12. The size is
  // tested before memcmp, which keeps the comparison from reading past shorter data.
  size_t  Length = std::char_traits<char16_t>::length (User.Password) * 2;
  return (Data != nullptr) && ((Bytes == Length) || (Bytes == Length + 2)) && (std::memcmp (Data, User.Password, Length) == 0);
}

// Only checks and changes no state; Mode is ignored. An unknown handle, another kind and a wrong
// text all give the same FALSE.
BOOLEAN EFIAPI
StoreVerify (UINT64 Handle, UINTN Kind, UINTN Mode, CONST VOID *Data, UINTN Bytes)
{
  const BOARD_USER  *User = UserByHandle (Handle);
  return (BOOLEAN)((User != nullptr) && (Kind == CREDENTIAL_KIND_PASSWORD) && TextMatches (*User, Data, Bytes));
}

// A failed attempt leaves mAuthenticated as it was, and a later success for another user replaces
// it.
BOOLEAN EFIAPI
StoreAuthenticate (UINT64 Handle, UINTN Kind, UINTN Mode, CONST VOID *Data, UINTN Bytes)
{
  if (!StoreVerify (Handle, Kind, Mode, Data, Bytes)) {
    return FALSE;
  }
  mAuthenticated = (UINT32)Handle;
  return TRUE;
}

// Nothing to prepare; in particular it does not clear mAuthenticated, which TypePasswords does.
EFI_STATUS EFIAPI
StoreBeginAuthentication ()
{
  return EFI_SUCCESS;
}

// Meant to be called twice: with Records null it returns EFI_BUFFER_TOO_SMALL and the needed size,
// then it fills the buffer. "*" matches both users whatever the qualifier, while a name must match
// exactly and come with an empty or null qualifier. Count is written only on success.
EFI_STATUS EFIAPI
StoreFindUser (CONST CHAR16 *Name, CONST CHAR16 *Qualifier, UINTN *Size, CREDENTIAL_USER_RECORD *Records, UINTN *Count)
{
  if ((Name == nullptr) || (Size == nullptr) || (Count == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string  Wanted (Name), Qual ((Qualifier == nullptr) ? u"" : Qualifier);
  UINTN           Found = 0;
  for (auto &User : mUsers) {
    if ((Wanted == u"*") || ((Wanted == User.Name) && Qual.empty ())) {
      Found++;
    }
  }
  if (Found == 0) {
    return EFI_NOT_FOUND;
  }
  if ((Records == nullptr) || (*Size < Found * sizeof (CREDENTIAL_USER_RECORD))) {
    *Size = Found * sizeof (CREDENTIAL_USER_RECORD);
    return EFI_BUFFER_TOO_SMALL;
  }
  UINTN  Index = 0;
  for (auto &User : mUsers) {
    // Must stay the same test as in the counting loop above, since the buffer was checked against
    // that count.
    if ((Wanted == u"*") || ((Wanted == User.Name) && Qual.empty ())) {
      FillRecord (&Records[Index++], User);
    }
  }
  *Size  = Found * sizeof (CREDENTIAL_USER_RECORD);
  *Count = Found;
  return EFI_SUCCESS;
}

// Reports the user of the last successful StoreAuthenticate. A buffer that is too small is an
// invalid parameter here, not a size query as in StoreFindUser.
EFI_STATUS EFIAPI
StoreGetUserState (UINTN *Size, CREDENTIAL_USER_RECORD *Record)
{
  const BOARD_USER  *User = UserByHandle (mAuthenticated);
  if ((Size == nullptr) || (Record == nullptr) || (*Size < sizeof (*Record))) {
    return EFI_INVALID_PARAMETER;
  }
  if (User == nullptr) {
    return EFI_NOT_FOUND;
  }
  FillRecord (Record, *User);
  // Set after FillRecord, which zeroes the whole record.
  Record->State = CREDENTIAL_STATE_AUTHENTICATED;
  return EFI_SUCCESS;
}

// Every known user has exactly one kind. Bytes must not be null, nor Count once the buffer is
// large enough.
EFI_STATUS EFIAPI
StoreGetKinds (UINT64 Handle, CONST VOID *Id, UINTN *Bytes, UINT32 *Kinds, UINTN *Count)
{
  if (UserByHandle (Handle) == nullptr) {
    return EFI_NOT_FOUND;
  }
  if ((Kinds == nullptr) || (*Bytes < sizeof (UINT32))) {
    *Bytes = sizeof (UINT32);
    return EFI_BUFFER_TOO_SMALL;
  }
  *Kinds = 0;   // a password
  *Count = 1;
  return EFI_SUCCESS;
}

CREDENTIAL_STORE_PROTOCOL  mStore;

// Looks up ConOut at each call instead of keeping a pointer from an earlier POST. The cast is
// needed because OutputString takes a non-const string.
void
Print (const std::u16string &Text)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Out = HostDxe ().Core ().SystemTable ()->ConOut;
  Out->OutputString (Out, (CHAR16 *)Text.c_str ());
}

// Reads one entry from the console: Enter ends it, Esc or no key left is EFI_ABORTED.
EFI_STATUS
ReadEntry (CONST CHAR16 *Title, EFI_INPUT_KEY *Key, UINTN MaxChars, UINTN *Chars, CHAR16 **Text)
{
  EFI_SYSTEM_TABLE  *St = HostDxe ().Core ().SystemTable ();
  std::u16string    Entry;
  Print (u"[" + std::u16string ((Title != nullptr) ? Title : u"") + u"] ");
  for (;;) {
    EFI_INPUT_KEY  Typed = {};
    // ReadKeyStroke does not block but returns an error when no key is waiting. All keys are
    // queued beforehand, so trying again would loop for ever; the exception ends the POST and
    // names the prompt.
    if (EFI_ERROR (St->ConIn->ReadKeyStroke (St->ConIn, &Typed))) {
      // A machine would wait here for ever: the script typed nothing more.
      throw CoreFault ("the prompt \"" + Narrow ((Title != nullptr) ? Title : u"") + "\" waits for a key the board never types");
    }
    if (Typed.ScanCode == SCAN_ESC) {
      Print (u"(Esc)\r\n");
      return EFI_ABORTED;
    }
    // The newline TypePasswords puts after each entry has to arrive here as a carriage return to
    // end it.
    if (Typed.UnicodeChar == u'\r') {
      break;
    }
    // Further characters are dropped without a '*', and reading goes on until Enter: with MaxChars
    // 4, six typed characters leave four.
    if (Entry.size () < MaxChars) {
      Entry += Typed.UnicodeChar;
      Print (u"*");
    }
  }
  Print (u"\r\n");
  VOID  *Buffer = nullptr;
  // One extra character for the NUL, two bytes each: 8 characters take 18 bytes. The pool buffer
  // passes to the caller, as no pointer to it is kept here.
  if (EFI_ERROR (St->BootServices->AllocatePool (EfiBootServicesData, (Entry.size () + 1) * 2, &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy (Buffer, Entry.c_str (), (Entry.size () + 1) * 2);
  // Overwrites the characters but keeps the length, so Entry.size () is still right for Chars
  // below; it has to follow the copy.
  std::fill (Entry.begin (), Entry.end (), u'\0');
  if (Key != nullptr) {
    Key->ScanCode    = 0;
    Key->UnicodeChar = u'\r';
  }
  *Chars = Entry.size ();
  *Text  = (CHAR16 *)Buffer;
  return EFI_SUCCESS;
}

// Masked is ignored, as in the two prompts below: typed characters show as '*' in any case.
EFI_STATUS EFIAPI
PopupPassword (CONST CHAR16 *Title, VOID *Reserved, MESSAGE_LINE **Lines, LIST_ENTRY *HotKeys, EFI_INPUT_KEY *Key,
               BOOLEAN Masked, UINTN MaxChars, UINTN *Chars, CHAR16 **Text)
{
  return ReadEntry (Title, Key, MaxChars, Chars, Text);
}

// TimeOut has no effect; a prompt that runs out of keys throws in ReadEntry instead of timing out.
EFI_STATUS EFIAPI
PopupCredential (CONST CHAR16 *Title, DIALOG_IMAGE_DESCRIPTOR *Image, MESSAGE_LINE **Lines, LIST_ENTRY *HotKeys,
                 EFI_INPUT_KEY *Key, BOOLEAN Masked, UINTN MaxChars, UINTN *Chars, CHAR16 **Text, UINTN TimeOut)
{
  return ReadEntry (Title, Key, MaxChars, Chars, Text);
}

EFI_STATUS EFIAPI
PopupLayout (CONST CHAR16 *Title, DIALOG_IMAGE_DESCRIPTOR *Image, MESSAGE_LINE **Lines, LIST_ENTRY *HotKeys,
             EFI_INPUT_KEY *Key, BOOLEAN Masked, UINTN MaxChars, KEYBOARD_LAYOUT_MENU *Menu, UINTN *Chars,
             CHAR16 **Text, UINTN TimeOut)
{
  return ReadEntry (Title, Key, MaxChars, Chars, Text);
}

// Windows and message boxes: drawn as their title and lines. A box answers the button naming the
// power-on password when it has one (the user picks the power-on user), else its first button.
EFI_STATUS EFIAPI
PopupWindow (CONST CHAR16 *Title, CONST CHAR16 *Subtitle, MESSAGE_LINE **Lines, VOID *Progress)
{
  Print (u"[" + std::u16string ((Title != nullptr) ? Title : u"") + u"]");
  // Lines ends with a null pointer and may itself be null; a line without text still prints its
  // leading space.
  for (size_t Index = 0; (Lines != nullptr) && (Lines[Index] != nullptr); Index++) {
    CHAR16  *Line = MessageLineText (Lines[Index]);
    Print (u" " + std::u16string ((Line != nullptr) ? Line : u""));
  }
  Print (u"\r\n");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
PopupBox (CONST CHAR16 *Title, DIALOG_IMAGE_DESCRIPTOR *Image, MESSAGE_LINE **Lines, MESSAGE_BUTTON **Buttons,
          UINTN Reserved, BOOLEAN Option1, BOOLEAN Option2, UINT16 DefaultButton, UINT64 *Selected, BOOLEAN TimeoutActive,
          UINT8 Seconds, UINT8 Option)
{
  PopupWindow (Title, nullptr, Lines, nullptr);
  // Without a button or a place for the answer the box is only drawn, and Selected is left alone.
  if ((Selected == nullptr) || (Buttons == nullptr) || (Buttons[0] == nullptr)) {
    return EFI_SUCCESS;
  }
  size_t  Chosen = 0;
  for (size_t Index = 0; Buttons[Index] != nullptr; Index++) {
    std::u16string  Text ((Buttons[Index]->Text != nullptr) ? Buttons[Index]->Text : u"");
    // The search is case-sensitive and the last match wins; with no match Chosen stays 0, the
    // first button.
    Chosen = (Text.find (u"Power-On") != std::u16string::npos) ? Index : Chosen;
  }
  Print (u"  -> " + std::u16string ((Buttons[Chosen]->Text != nullptr) ? Buttons[Chosen]->Text : u"") + u"\r\n");
  *Selected = Buttons[Chosen]->Value;
  return EFI_SUCCESS;
}

POPUP_PROTOCOL  mPopup;

// One keyboard layout, US, already the current one.
CHAR16  mUsName[] = u"US";

EFI_STATUS EFIAPI
LayoutCurrent (CHAR16 Current[8])
{
  // Five characters are the four digits and the NUL; the rest of Current is not touched.
  std::memcpy (Current, u"0409", 5 * sizeof (CHAR16));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
LayoutSelect (CONST VOID *Id)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
LayoutApply (UINT32 Id)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
LayoutPrepare ()
{
  return EFI_SUCCESS;
}

// Serves as both the directory and the built-in list, each holding this one layout. A null or
// short buffer returns the size of one record.
EFI_STATUS EFIAPI
LayoutList (UINTN *Size, KEYBOARD_LAYOUT_RECORD *Buffer)
{
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Buffer == nullptr) || (*Size < sizeof (KEYBOARD_LAYOUT_RECORD))) {
    *Size = sizeof (KEYBOARD_LAYOUT_RECORD);
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memset (Buffer, 0, sizeof (*Buffer));
  Buffer->Id[0] = 0x09, Buffer->Id[1] = 0x04;
  // Points at static storage, so the caller must not free the name.
  Buffer->Name  = mUsName;
  *Size         = sizeof (KEYBOARD_LAYOUT_RECORD);
  return EFI_SUCCESS;
}

KEYBOARD_LAYOUT_SELECT_PROTOCOL  mLayoutSelect = { LayoutCurrent, LayoutSelect, LayoutApply, LayoutPrepare };
KEYBOARD_LAYOUT_LIST_PROTOCOL    mLayoutList;

}  // namespace

// The tables are zeroed first, so members without a function here stay null; a driver that needs
// another one requires a new assignment. They are static because their addresses are registered
// for use in each POST.
void
ApplyPasswordsBoard ()
{
  std::memset (&mStore, 0, sizeof (mStore));
  mStore.VerifyCredential     = StoreVerify;
  mStore.AuthenticateCredential = StoreAuthenticate;
  mStore.BeginAuthentication  = StoreBeginAuthentication;
  mStore.FindUser             = StoreFindUser;
  mStore.GetUserState         = StoreGetUserState;
  mStore.GetCredentialKinds   = StoreGetKinds;
  std::memset (&mPopup, 0, sizeof (mPopup));
  mPopup.ShowWindow       = PopupWindow;
  mPopup.ShowMessageBox   = PopupBox;
  mPopup.PasswordDialog   = PopupPassword;
  mPopup.CredentialPrompt = PopupCredential;
  mPopup.LayoutPrompt     = PopupLayout;
  InstallDoubleEachPost (gCredentialStoreProtocolGuid, &mStore);
  InstallDoubleEachPost (gPopupProtocolGuid, &mPopup);
  std::memset (&mLayoutList, 0, sizeof (mLayoutList));
  mLayoutList.GetDirectoryLayouts = LayoutList;
  mLayoutList.GetBuiltInLayouts   = LayoutList;
  InstallDoubleEachPost (gKeyboardLayoutSelectProtocolGuid, &mLayoutSelect);
  InstallDoubleEachPost (gKeyboardLayoutListProtocolGuid, &mLayoutList);
}

// Belongs before a POST's prompts. Clearing comes first, otherwise keys left from an earlier POST
// would answer the first prompt. With two entries, the first prompt reads one and the second
// prompt the other.
void
TypePasswords (const std::vector<std::u16string> &Entries)
{
  mAuthenticated = 0;
  HostConsole ().Keys ().clear ();
  for (auto &Entry : Entries) {
    HostConsole ().Type (Entry + u"\n");
  }
}

}  // namespace QzPost
