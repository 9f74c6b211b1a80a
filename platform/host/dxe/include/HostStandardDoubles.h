/** @file  Doubles of the platform's protocols that the boot-option library meets, built on the
           doubles mechanism (HostDoubles.h). Each table lives for the process; install it for
           every POST with InstallDoubleEachPost and script it through HostDouble (name):
             "BOOT_MODE_QUERY_PROTOCOL"    member "QueryBootMode"
             "BOOT_DEVICE_CLASS_PROTOCOL"  member "Initialize"; the class lists and protected
                                           descriptions (slots 43-45) are data the test fills.
             "SETUP_QUESTION_DISPATCH_PROTOCOL"  "RegisterQuestionHandler", "GetNextQuestionHandler"
             "SETTING_TEXT_PROTOCOL"       member "SetSettingText"
             "PLATFORM_FEATURE_PROTOCOL"   member "IsFeatureEnabled"
           and the SMM handler of the disk-map message (RegisterDiskMapSmmHandler), a double
           "DISK_MAP_SMM_HANDLER" whose member "Receive" (Kind, DataSize, Data) answers the status. **/
#pragma once
#include "HostDoubles.h"

#include <BootDeviceClass.h>
#include <BootModeQuery.h>
#include <SetupQuestionDispatch.h>
#include <SettingText.h>
#include <PlatformFeature.h>

namespace QzHost {

BOOT_MODE_QUERY_PROTOCOL    &BootModeQueryDouble ();
BOOT_DEVICE_CLASS_PROTOCOL  &BootDeviceClassDouble ();   // slots 0-39, 41, 42 and the data slots NULL
SETUP_QUESTION_DISPATCH_PROTOCOL  &SetupQuestionDispatchDouble ();   // slot 1 NULL
SETTING_TEXT_PROTOCOL             &SettingTextDouble ();
PLATFORM_FEATURE_PROTOCOL         &PlatformFeatureDouble ();

// The disk-map message as the SMM handler saw it. LayoutFault names what did not hold ("" when
// the message was well formed): the length, a kind above 1 or with its upper half set, a data
// size that is odd or 0, a text not terminated at DataSize, a text outside the communication
// regions. A malformed message is answered EFI_INVALID_PARAMETER without asking the double.
struct DiskMapMessageSeen {
  UINT64          Kind;
  UINT64          DataSize;
  std::u16string  Text;          // without its NUL
  std::string     LayoutFault;
};
// True when [Address, Address + Size) lies in one communication region of the current POST.
bool HostInCommunicationRegion (UINT64 Address, UINT64 Size);
// Registers the disk-map handler with HostSmm (again after HostPlatformReset).
void RegisterDiskMapSmmHandler ();
const std::vector<DiskMapMessageSeen> &DiskMapMessages ();

}  // namespace QzHost
