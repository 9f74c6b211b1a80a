/** @file  Doubles of the outside services NoticeUiDxe calls: the popup (window and code-dialog
           slots, recording what each call draws) and audio alerts of the host's UI doubles,
           and dialog suppression, the factory
           mode and the crypto service's random bytes, plus a PCI I/O controller with a driver
           that binds to it (the USB host controller of a fast boot). Their members take no
           interface pointer, so each is one process-wide instance; Reset () puts all back to
           their documented defaults and Install () puts the ones marked installed into the
           current POST. Every call also reaches HostCallLog () under the protocol's name.
           Host test code. **/
#pragma once
#include <HostDxe.h>
#include <HostUiDoubles.h>

#include <string>
#include <vector>

namespace NoticeUiDoubles {

// The popup and the audio alerts are the host's UI doubles (HostUiDoubles.h), which the
// other drivers' suites share; Reset () and Install () cover them too.
using DRAWN            = QzHost::DRAWN;
using FAKE_POPUP       = QzHost::FAKE_POPUP;
using STUB_AUDIO_ALERT = QzHost::STUB_AUDIO_ALERT;
inline FAKE_POPUP &Popup () { return QzHost::HostPopup (); }
inline STUB_AUDIO_ALERT &AudioAlert () { return QzHost::HostAudioAlert (); }
// The tones of this POST in order: "failure", "success", "attention".
inline std::vector<std::string> Tones () { return QzHost::HostTones (); }

// DIALOG_SUPPRESSION_PROTOCOL: not installed by default; when installed it answers Suppressed.
struct STUB_DIALOG_SUPPRESSION {
  bool        Installed  = false;
  EFI_STATUS  Status     = EFI_SUCCESS;
  bool        Suppressed = true;
};
STUB_DIALOG_SUPPRESSION &Suppression ();

// FACTORY_MODE_PROTOCOL: not installed by default; records every state set.
struct FAKE_FACTORY_MODE {
  bool                   Installed = false;
  std::vector<UINT32>    States;
};
FAKE_FACTORY_MODE &FactoryMode ();

// CRYPTO_SERVICE_PROTOCOL: installed by default; GetRandomBytes fills the buffer with Pattern
// repeated (a failing call writes 0xEE first, so a caller that keeps it is caught).
struct STUB_CRYPTO_SERVICE {
  bool                  Installed  = true;
  bool                  NullMember = false;
  EFI_STATUS            Status     = EFI_SUCCESS;
  std::vector<uint8_t>  Pattern    = { 0x2A, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44 };
  std::vector<size_t>   CallSizes;
  std::vector<const void *>  CallContexts;   // the Context of every call
};
STUB_CRYPTO_SERVICE &CryptoService ();

// A PCI function with the class code Class behind EFI_PCI_IO_PROTOCOL (configuration reads
// only), and a driver binding that starts on it; not installed by default.
struct FAKE_PCI_CONTROLLER {
  bool        Installed = false;
  UINT32      Class     = 0x0C0320;   // USB host controller (EHCI)
  unsigned    Starts    = 0;          // driver starts on the controller
};
FAKE_PCI_CONTROLLER &PciController ();

void Reset ();
// Installs the doubles marked installed into the current POST, each on a handle of its own; with
// Only, just that one (a service that appears after the driver started).
void Install (const char *Only = nullptr);

}  // namespace NoticeUiDoubles
