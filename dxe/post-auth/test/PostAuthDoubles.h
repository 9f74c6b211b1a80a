/** @file  Doubles of the outside services PostAuthDxe calls, each one process-wide instance with
           its script and what it saw: a credential store that knows users, passwords and
           states and logs every call; a popup whose prompts (slots 11, 13, 14) replay scripted
           entries, Esc and hot keys; the keyboard-layout services, the user policy, the notice
           dialog with suppression, the platform mode, the boot-device classes (slot 39), a
           fingerprint reader that replays statuses through the progress callback, and the
           fingerprint dialog. Reset () restores the defaults; Install () installs the doubles
           marked installed into the current POST. Host test code. **/
#pragma once
#include <HostDxe.h>

#include <deque>
#include <string>
#include <vector>

#include <CredentialStore.h>
#include <Popup.h>
#include <PostAuthServices.h>

namespace PostAuthDoubles {

struct USER {
  std::u16string         Name;
  std::u16string         Qualifier;
  UINT64                 Handle   = 0;
  std::u16string         Password;
  std::vector<UINT32>    Kinds    = { 0 };   // credential kinds: 0 password, 1 fingerprint
  UINT32                 LayoutId = 0;
};

// CREDENTIAL_STORE_PROTOCOL: installed by default. A text verifies when its bytes are the
// user's Password with the NUL (for kind 8, or when Bytes is 2 x length + 2) or without it.
struct STORE {
  bool                     Installed   = true;
  std::vector<USER>        Users;
  EFI_STATUS               FindError   = EFI_SUCCESS;   // answered by every named FindUser
  size_t                   ClaimExtra  = 0;            // the list fetch claims this many more records
  // GetUserState: answers StateStatus with a record named StateName in State.
  EFI_STATUS               StateStatus = EFI_NOT_FOUND;
  std::u16string           StateName;
  UINT32                   State       = 0;
  std::deque<EFI_STATUS>   ResponseVerdicts;            // next answers of +0x98/+0xA0
  EFI_STATUS               ChangeStatus = EFI_SUCCESS;
  EFI_STATUS               BeginChangeStatus = EFI_SUCCESS;
  // Fingerprint: IdentifyTemplates answers IdentifyStatus with IdentifyHandle; a sample is
  // accepted when SampleAccepted.
  EFI_STATUS               IdentifyStatus = EFI_SUCCESS;
  UINT64                   IdentifyHandle = 0;
  bool                     SampleAccepted = false;
  std::vector<std::string> Log;                        // "Member handle kind bytes" per call
};
STORE &Store ();
USER &AddUser (const std::u16string &Name, UINT64 Handle, const std::u16string &Password = u"",
               const std::u16string &Qualifier = u"");

// One scripted answer of a prompt (slots 11, 13, 14): Status, and with EFI_SUCCESS either the
// entry Text or, when ScanCode is not 0, that hot key.
struct REPLY {
  EFI_STATUS      Status   = EFI_SUCCESS;
  std::u16string  Text;
  UINT16          ScanCode = 0;
};
inline REPLY Entry (const std::u16string &Text) { return { EFI_SUCCESS, Text, 0 }; }
inline REPLY Esc () { return { EFI_ABORTED, u"", 0 }; }
inline REPLY HotKey (UINT16 Scan) { return { EFI_SUCCESS, u"", Scan }; }
inline REPLY Fails (EFI_STATUS Status) { return { Status, u"", 0 }; }

struct PROMPT {
  std::string               Member;       // "PasswordDialog", "CredentialPrompt", "LayoutPrompt"
  std::string               Title;
  std::vector<std::string>  Lines;
  std::vector<UINT32>       HotKeys;
  UINTN                     MaxChars = 0;
  bool                      HasImage = false;
  bool                      HasMenu  = false;
  std::vector<std::string>  MenuNames;
  UINT16                    MenuSelected = 0;
  UINTN                     TimeOut  = 0;
  bool                      DialogActive = false;
};
struct BOX {
  std::string               Title;
  std::vector<std::string>  Lines;
  std::vector<std::string>  Buttons;
  UINT64                    ImageSize = 0;
  UINT32                    ImageKind = 0;
};
struct BOX_REPLY { EFI_STATUS Status; UINT64 Selected; };

// POPUP_PROTOCOL: installed by default. A prompt with no reply left fails the test (throws).
struct POPUP {
  bool                       Installed = true;
  std::deque<REPLY>          Replies;
  std::deque<BOX_REPLY>      BoxReplies;     // default: EFI_SUCCESS, 0
  int                        ChooseLayout = -1;   // a layout prompt calls its menu's callback with this entry
  std::vector<PROMPT>        Prompts;
  std::vector<BOX>           Boxes;
  std::vector<BOX>           Windows;
};
POPUP &Popup ();

struct LAYOUT {
  UINT8           Id;          // the id is 16 bytes of this value
  std::u16string  Name;
};
// KEYBOARD_LAYOUT_SELECT_PROTOCOL and KEYBOARD_LAYOUT_LIST_PROTOCOL: installed by default.
struct LAYOUTS {
  bool                      Installed      = true;
  std::vector<LAYOUT>       BuiltIn        = { { 1, u"English (US)" }, { 2, u"Deutsch" } };
  std::vector<LAYOUT>       Directory      = { { 3, u"Directory" } };
  size_t                    ClaimExtra     = 0;       // the fetch reports this many more records
  UINT8                     Current        = 2;
  EFI_STATUS                CurrentStatus  = EFI_SUCCESS;
  EFI_STATUS                PrepareStatus  = EFI_SUCCESS;
  EFI_STATUS                ApplyStatus    = EFI_SUCCESS;
  std::vector<std::string>  Log;                    // "Prepare", "Apply <id>", "Select <id>"
};
LAYOUTS &Layouts ();

// AUTH_USER_POLICY_PROTOCOL: not installed by default.
struct POLICY {
  bool        Installed = false;
  EFI_STATUS  Status    = EFI_SUCCESS;
  UINT8       Bytes[4]  = {};
};
POLICY &Policy ();

// NOTICE_DIALOG3_PROTOCOL: installed by default. Suppressed answers index 0 when Suppressible;
// else the key with scan code Press is found in the caller's list.
struct NOTICE {
  bool                      Installed  = true;
  bool                      Suppressed = false;
  UINT16                    Press      = 0;
  EFI_STATUS                Status     = EFI_SUCCESS;
  std::string               Title;
  std::vector<std::string>  Lines;
  std::vector<UINT16>       Keys;
  size_t                    Calls      = 0;
};
NOTICE &Notice ();

// PLATFORM_MODE_PROTOCOL: installed by default, answering Active.
struct PLATFORM_MODE { bool Installed = true; bool Active = false; };
PLATFORM_MODE &PlatformMode ();

// BOOT_DEVICE_CLASS_PROTOCOL: not installed by default; counts slot-39 calls.
struct DEVICE_CLASSES { bool Installed = false; std::vector<UINTN> SystemLockedArgs; };
DEVICE_CLASSES &DeviceClasses ();

// One capture of the reader: the statuses it reports through the progress callback (it stops
// at the first EFI_ABORTED), then Result with *Status; a sample when Status is 0.
struct CAPTURE {
  std::vector<UINT8>  Progress;
  EFI_STATUS          Result = EFI_SUCCESS;
  UINT16              Status = 0;
  int                 Accept = -1;   // 0 or 1: the store's SampleAccepted from this capture on
};
// BIOMETRIC_SERVICE_PROTOCOL: not installed by default. A capture with nothing scripted fails
// the test (throws). PcdDuring records PcdFingerprintCaptureActive inside each capture.
struct READER {
  bool                  Installed = false;
  std::deque<CAPTURE>   Captures;
  std::vector<int>      PcdDuring;
  size_t                Calls = 0;
  std::vector<uint8_t>  SamplePattern   = { 0x5A, 0xC3, 0x96, 0x0F, 0x77, 0x18, 0xE1, 0x42 };
  std::vector<uint8_t>  TemplatePattern = { 0x3C, 0x81, 0x7E, 0x24, 0xDB, 0x66, 0x99, 0x55 };
};
READER &Reader ();

struct FP_SHOWN {
  std::string               Title;
  std::vector<std::string>  Lines;
  std::vector<std::string>  Options;
  bool                      ShowOptions = false;
  UINT64                    ImageSize   = 0;
  uint64_t                  TimeNs      = 0;
};
// FINGERPRINT_DIALOG_PROTOCOL: not installed by default. Answers the next reply (status,
// chosen index), else Default.
struct FP_DIALOG {
  bool                   Installed = false;
  std::deque<BOX_REPLY>  Replies;
  BOX_REPLY              Default   = { EFI_SUCCESS, 0 };
  std::vector<FP_SHOWN>  Shown;
};
FP_DIALOG &FingerprintDialog ();

void Reset ();
void Install ();

}  // namespace PostAuthDoubles
