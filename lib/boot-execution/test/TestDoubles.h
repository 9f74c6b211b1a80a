/** @file  Doubles of the outside services a boot calls, for the boot-execution tests:
           - call-log doubles (platform/host's mechanism, HostDouble (Name)) of the notice,
             UI-session, platform-mode, popup, factory-mode, network-start and boot-logo
             protocols;
           - FakeNameFilter: the label list of NAME_FILTER_PROTOCOL;
           - FakeFirmwareVolume: firmware volumes holding files by GUID;
           - FakePciDevice with FakeUsbHostDriver: PCI functions with a class code, and a driver
             that takes USB host controllers (recording each start and what it was offered).
           ResetTestDoubles () (run by StartPost) clears their state; each Install... puts its
           protocol into the current POST. **/
#pragma once
#include "BootExecutionFixture.h"
#include <HostDoubles.h>
#include <Protocol/SimpleTextIn.h>

#include <map>

namespace BootExecTest {

void ResetTestDoubles ();

//
// NOTICE_DIALOG3_PROTOCOL ("NOTICE_DIALOG3_PROTOCOL": ShowNotice, ConfirmRandomCode, ConfirmCode).
// Every ShowNotice is also kept with its texts, read while the call runs.
//
struct NOTICE_SHOWN {
  std::u16string               Title;
  std::vector<std::u16string>  Lines;
  std::vector<EFI_INPUT_KEY>   Keys;
  bool                         ShowCountdown = false;
  UINTN                        Seconds       = 0;
  bool                         Suppressible  = false;
  bool                         InSession     = false;   // a UI session was open around it
};
void InstallNoticeDialog3 ();
std::vector<NOTICE_SHOWN> &NoticesShown ();

// UI_SESSION_PROTOCOL ("UI_SESSION_PROTOCOL": BeginSession, EndSession).
void InstallUiSession ();
// PLATFORM_MODE_PROTOCOL ("PLATFORM_MODE_PROTOCOL": IsPlatformModeActive) answering Active.
void InstallPlatformMode (bool Active);
// POPUP_PROTOCOL: a table nothing here calls; its address is what GetPopupProtocol hands out.
VOID *InstallPopup ();
// FACTORY_MODE_PROTOCOL ("FACTORY_MODE_PROTOCOL"): GetFactoryState answers State; every
// SetFactoryState value is kept in order.
void InstallFactoryMode (UINT32 State);
std::vector<UINT32> &FactoryStatesSet ();
// NETWORK_STACK_START_PROTOCOL ("NETWORK_STACK_START_PROTOCOL": StartNetworkStack).
void InstallNetworkStackStart ();
// EFI_BOOT_LOGO_PROTOCOL ("EFI_BOOT_LOGO_PROTOCOL": SetBootLogo), traced as "SetBootLogo".
void InstallBootLogo ();

//
// NAME_FILTER_PROTOCOL with a fixed list of labels.
//
void InstallNameFilter (const std::vector<std::u16string> &Names);
size_t NameFilterQueries ();

//
// Firmware volumes: a handle with Path and a Firmware Volume 2 protocol holding Files (their
// contents are the PE32 sections).
//
EFI_HANDLE AddFirmwareVolume (const Bytes &Path, const std::vector<std::pair<EFI_GUID, Bytes>> &Files);

//
// PCI functions and the USB host-controller driver.
//
EFI_HANDLE AddPciDevice (const Bytes &Path, UINT8 BaseClass, UINT8 SubClass, UINT8 Interface = 0x30);
struct USB_HOST_START {
  EFI_HANDLE  Controller;
  Bytes       Remaining;     // the remaining device path offered (empty for none)
};
// OnStart decides each start's result (EFI_SUCCESS when not given) and may add devices.
void InstallUsbHostDriver (std::function<EFI_STATUS (const USB_HOST_START &)> OnStart = {});
std::vector<USB_HOST_START> &UsbHostStarts ();

}  // namespace BootExecTest
