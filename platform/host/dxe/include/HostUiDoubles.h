/** @file  Doubles of the platform's user-interface and credential services that the drivers'
           dialogs call: the popup (window, message box and code dialog, recording what each
           call shows), audio alerts, the credential store (FindUser and GetResponseChallenge)
           and an EFI_EDID_ACTIVE_PROTOCOL on the console's Graphics Output handle. Their members
           take no interface pointer, so each is one process-wide instance; ResetUiDoubles ()
           puts all back to their documented defaults and InstallUiDoubles () puts the ones
           marked installed into the current POST, each on a handle of its own (the EDID on the
           console's). Every call also reaches HostCallLog () under the protocol's name. **/
#pragma once
#include "HostDxe.h"

#include <map>
#include <string>
#include <vector>

#include <CredentialStore.h>
#include <Popup.h>

namespace QzHost {

// What one window or code-dialog call drew, read through the line records at the time.
struct DRAWN {
  std::string                Member;     // "ShowWindow" or "ShowCodeDialog"
  std::string                Title;      // texts as UTF-8
  bool                       HasFooter = false;
  std::string                Footer;
  std::vector<std::string>   Message;    // window: its lines; code dialog: the message lines
  std::vector<std::string>   Prompt;     // code dialog: the prompt lines
  UINTN                      TopLine   = 0;
  UINTN                      Visible   = 0;
  uint64_t                   TimeNs    = 0;
  bool                       DialogActive = false;   // PcdDialogActive while it was drawn
  EFI_TPL                    Tpl       = 0;          // the TPL it was drawn at
};

// What one message-box call (slot 10, or slot 9 with eleven arguments) showed.
struct SHOWN_BOX {
  std::string                                  Member = "ShowMessageBox";   // or "ShowButtonBox"
  std::string                                  Title;
  const DIALOG_IMAGE_DESCRIPTOR                *Image = nullptr;
  std::vector<std::string>                     Lines;
  std::vector<std::pair<std::string, UINT64>>  Buttons;    // text, value
  std::vector<uint64_t>                        Args;       // all argument words (twelve, slot 9 eleven)
};

// What one text-entry call (slot 4) showed.
struct TEXT_ENTRY_SHOWN {
  std::string                Title;
  std::vector<std::string>   Lines;
  std::vector<UINT8>         Attributes;
  UINTN                      MaxChars = 0;
};

// POPUP_PROTOCOL: installed by default. Draws succeed unless CodeDialogStatus says not, or, for
// the window, while WindowFailures draws are left to fail (EFI_DEVICE_ERROR, still recorded); a
// message box answers MessageBoxStatus and writes Selected.
struct FAKE_POPUP {
  bool                    Installed        = true;
  EFI_STATUS              CodeDialogStatus = EFI_SUCCESS;
  size_t                  WindowFailures   = 0;
  EFI_STATUS              MessageBoxStatus = EFI_SUCCESS;
  UINT64                  Selected         = 0;
  std::vector<DRAWN>      Drawn;
  std::vector<SHOWN_BOX>  Boxes;
  // Text entry answers TextEntryStatus; on success it hands out the next of TextAnswers (empty
  // when none is left) cut to the call's MaxChars, as a pool copy.
  EFI_STATUS                     TextEntryStatus = EFI_SUCCESS;
  std::vector<std::u16string>    TextAnswers;
  std::vector<TEXT_ENTRY_SHOWN>  TextEntries;
  // The draws of one member, in order.
  std::vector<DRAWN> Of (const std::string &Member) const;
};
FAKE_POPUP &HostPopup ();

// AUDIO_ALERT_PROTOCOL: installed by default.
struct STUB_AUDIO_ALERT {
  bool  Installed = true;
};
STUB_AUDIO_ALERT &HostAudioAlert ();
// The tones of this POST in order: "failure", "success", "attention".
std::vector<std::string> HostTones ();

// A user of the store's change members, by name and qualifier.
struct FAKE_CREDENTIAL_ACCOUNT {
  std::u16string  Name;
  std::u16string  Qualifier;
  UINT64          Handle = 0;
  std::u16string  Password;
};

// CREDENTIAL_STORE_PROTOCOL: not installed by default. FindUser answers Users (name with an
// empty qualifier -> how many such users; EFI_NOT_FOUND when absent or 0). The challenge probe
// answers ProbeStatus with *Flags ProbeFlags and *Size the challenge's size; the fetch copies
// the challenge and answers FetchStatus, claiming FetchSize when that is not 0.
struct FAKE_CREDENTIAL_STORE {
  bool                             Installed   = false;
  std::map<std::u16string, UINTN>  Users;
  std::vector<uint8_t>             Challenge;
  EFI_STATUS                       ProbeStatus = EFI_BUFFER_TOO_SMALL;
  UINT32                           ProbeFlags  = 0;
  EFI_STATUS                       FetchStatus = EFI_SUCCESS;
  UINTN                            FetchSize   = 0;
  std::vector<UINT32>              FlagsSeen;    // *Flags as each challenge call found it
  // The change members (HostCredentialDoubles.h) keep Accounts; FindUser counts them too.
  std::vector<FAKE_CREDENTIAL_ACCOUNT>  Accounts;
  std::map<std::u16string, EFI_STATUS>  FindErrors;   // FindUser of these names answers the status
  UINTN                            MinLength   = 1;       // shorter texts: EFI_SECURITY_VIOLATION
  bool                             OldCheckWaived = false;   // set by a successful ReverifyAdmin
  bool                             SessionOpen = false;
  std::vector<FAKE_CREDENTIAL_ACCOUNT>  SessionStart;     // Accounts when the session opened
  std::vector<bool>                Ended;                 // EndChange's Commit, call by call
};
FAKE_CREDENTIAL_STORE &HostCredentialStore ();

// EFI_EDID_ACTIVE_PROTOCOL on gST->ConsoleOutHandle: not installed by default. NullEdid
// installs it with SizeOfEdid = Edid.size () but a NULL Edid pointer.
struct STUB_EDID {
  bool                  Installed = false;
  bool                  NullEdid  = false;
  std::vector<uint8_t>  Edid;
};
STUB_EDID &HostEdid ();
// An EDID of Size bytes whose picture is Horizontal x Vertical cm (bytes 0x15, 0x16).
std::vector<uint8_t> EdidOf (UINT8 Horizontal, UINT8 Vertical, size_t Size = 128);

void ResetUiDoubles ();
// Installs the doubles marked installed; with Only, just the one of that protocol name
// ("POPUP_PROTOCOL", "AUDIO_ALERT_PROTOCOL", "CREDENTIAL_STORE_PROTOCOL", "EDID_ACTIVE").
void InstallUiDoubles (const char *Only = nullptr);

}  // namespace QzHost
