/** @file  Doubles of the outside services the POST-authentication helpers call: the popup's
           message box (slot 10, recording what each call shows), audio alerts, the credential
           store's FindUser and GetResponseChallenge, and an EFI_EDID_ACTIVE_PROTOCOL on the
           console's Graphics Output handle. Their members take no interface pointer, so each is
           one process-wide instance; Reset () puts all back to their documented defaults and
           Install () puts the ones marked installed into the current POST. Every call also
           reaches HostCallLog () under the protocol's name. Host test code. **/
#pragma once
#include <HostDxe.h>

#include <map>
#include <string>
#include <vector>

#include <CredentialStore.h>
#include <Popup.h>

namespace PostAuthDoubles {

// What one message-box call showed, read through its records at the time of the call.
struct SHOWN_BOX {
  std::string                                  Title;      // UTF-8
  const DIALOG_IMAGE_DESCRIPTOR                *Image = nullptr;
  std::vector<std::string>                     Lines;
  std::vector<std::pair<std::string, UINT64>>  Buttons;    // text, value
  std::vector<uint64_t>                        Args;       // all twelve argument words
};

// POPUP_PROTOCOL slot 10: installed by default; answers Status and writes Selected.
struct FAKE_MESSAGE_BOX {
  bool                    Installed = true;
  EFI_STATUS              Status    = EFI_SUCCESS;
  UINT64                  Selected  = 0;
  std::vector<SHOWN_BOX>  Shown;
};
FAKE_MESSAGE_BOX &MessageBox ();

// AUDIO_ALERT_PROTOCOL: installed by default.
struct STUB_AUDIO_ALERT {
  bool  Installed = true;
};
STUB_AUDIO_ALERT &AudioAlert ();
// The tones played in this POST, in order: "failure", "success", "attention".
std::vector<std::string> Tones ();

// CREDENTIAL_STORE_PROTOCOL: not installed by default. FindUser answers Users (name with an
// empty qualifier -> how many such users; EFI_NOT_FOUND when absent or 0). The challenge probe
// answers ProbeStatus with *Flags ProbeFlags and *Size = the challenge's size plus ProbeExtra;
// the fetch copies the challenge and answers FetchStatus, claiming FetchSize when it is set.
struct FAKE_CREDENTIAL_STORE {
  bool                        Installed   = false;
  std::map<std::u16string, UINTN>  Users;
  std::vector<uint8_t>        Challenge;
  EFI_STATUS                  ProbeStatus = EFI_BUFFER_TOO_SMALL;
  UINT32                      ProbeFlags  = 0;
  EFI_STATUS                  FetchStatus = EFI_SUCCESS;
  UINTN                       FetchSize   = 0;
  std::vector<UINT32>         FlagsSeen;    // *Flags as each challenge call found it
};
FAKE_CREDENTIAL_STORE &CredentialStore ();

// EFI_EDID_ACTIVE_PROTOCOL on gST->ConsoleOutHandle: not installed by default. NullEdid
// installs it with SizeOfEdid = Edid.size () but a NULL Edid pointer.
struct STUB_EDID {
  bool                  Installed = false;
  bool                  NullEdid  = false;
  std::vector<uint8_t>  Edid;
};
STUB_EDID &Edid ();
// An EDID of Size bytes whose picture is Horizontal x Vertical cm (bytes 0x15, 0x16).
std::vector<uint8_t> EdidOf (UINT8 Horizontal, UINT8 Vertical, size_t Size = 128);

void Reset ();
void Install ();

}  // namespace PostAuthDoubles
