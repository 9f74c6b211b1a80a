/** @file  The credential side of the UI doubles (HostUiDoubles.h): the change members of the
           credential store double (CreateUser, ChangeCredential, DeleteUser, VerifyCredential,
           BeginChange, EndChange) over its Accounts, the password dialog, the password-change
           notify and POST_AUTH2_PROTOCOL's ReverifyAdmin. Every call reaches HostCallLog ()
           under the protocol's name, and each member can be scripted there (HostDoubles.h):
             "CREDENTIAL_STORE_PROTOCOL"        "CreateUser", "ChangeCredential", "DeleteUser",
                                                "VerifyCredential", "BeginChange", "EndChange"
             "PASSWORD_DIALOG_PROTOCOL"         "EntryDialog", "MessageBox"
             "PASSWORD_CHANGE_NOTIFY_PROTOCOL"  "Notify"
             "POST_AUTH2_PROTOCOL"              "ReverifyAdmin"
           The store's change members work only inside a change session (EFI_NOT_READY
           otherwise); EndChange (FALSE) puts Accounts back as the session found them. **/
#pragma once
#include "HostUiDoubles.h"

#include <deque>

#include <PasswordDialog.h>
#include <PostAuth.h>

namespace QzHost {

// One scripted answer of the password entry dialog: Status and, with EFI_SUCCESS, the text
// typed (empty: nothing typed, the entry is NULL).
struct PASSWORD_REPLY {
  EFI_STATUS      Status = EFI_SUCCESS;
  std::u16string  Text;
};
inline PASSWORD_REPLY Typed (const std::u16string &Text) { return { EFI_SUCCESS, Text }; }
inline PASSWORD_REPLY EscPressed () { return { EFI_ABORTED, u"" }; }

struct PASSWORD_ENTRY_SHOWN {
  std::string               Title;
  std::vector<std::string>  Lines;
  BOOLEAN                   Hidden   = FALSE;
  UINT16                    MaxChars = 0;
};
struct PASSWORD_BOX_SHOWN {
  std::string               Title;
  std::vector<std::string>  Lines;
  std::vector<std::string>  Buttons;
};

// PASSWORD_DIALOG_PROTOCOL: not installed by default. An entry with no reply left throws.
struct FAKE_PASSWORD_DIALOG {
  bool                               Installed = false;
  std::deque<PASSWORD_REPLY>         Replies;
  std::vector<PASSWORD_ENTRY_SHOWN>  Entries;
  std::vector<PASSWORD_BOX_SHOWN>    Boxes;
};
FAKE_PASSWORD_DIALOG &HostPasswordDialog ();

// PASSWORD_CHANGE_NOTIFY_PROTOCOL: not installed by default; records (user, event).
struct FAKE_PASSWORD_CHANGE_NOTIFY {
  bool                                         Installed = false;
  std::vector<std::pair<std::u16string, UINTN>>  Calls;
};
FAKE_PASSWORD_CHANGE_NOTIFY &HostPasswordChangeNotify ();

// POST_AUTH2_PROTOCOL: not installed by default; ReverifyAdmin answers ReverifyStatus and, on
// success, waives the store's check of the old text (the administrator proved itself).
struct FAKE_POST_AUTH2 {
  bool                  Installed      = false;
  EFI_STATUS            ReverifyStatus = EFI_SUCCESS;
  std::vector<BOOLEAN>  AllowEscape;     // per call
};
FAKE_POST_AUTH2 &HostPostAuth2 ();

// Adds a user to the store's Accounts (handles are the caller's).
FAKE_CREDENTIAL_ACCOUNT &AddCredentialAccount (const std::u16string &Name, UINT64 Handle, const std::u16string &Password,
                                               const std::u16string &Qualifier = u"");
const FAKE_CREDENTIAL_ACCOUNT *FindCredentialAccount (const std::u16string &Name);

// Used by UiDoubles.cpp.
void FillCredentialChangeMembers (CREDENTIAL_STORE_PROTOCOL &Protocol);
void ResetCredentialDoubles ();
void InstallCredentialDoubles (const char *Only);

}  // namespace QzHost
