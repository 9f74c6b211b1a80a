// The shim configuration every OVMF run of RecoveryAgentDxe starts from: the popup and audio
// services, the crypto service, SMM communication with the OS-recovery handler, the session
// token's marker and the platform's PCDs. Host test code.
#pragma once
#include <string>

inline const std::string  kRecoveryShimConfig =
  "install Popup\n"
  "install AudioAlert\n"
  "install CryptoService\n"
  "install SmmCommunication\n"
  "marker 3B9D6E21-7A4C-4E85-9F12-D0C3B4A59687 label=RecoveryTokenReady\n"
  "pcd 21 bool 1 name=PcdUpdateMemoryTypeInfo\n"
  "pcd 315 bool 0 name=PcdFastBootUsbConnected\n"
  "pcd 316 bool 0 name=PcdFactoryModeEnable\n"
  "pcd-ex BA97826D-C092-440B-B3CD-8848EF0BE47F 1 bool 0 name=PcdDialogActive\n"
  "pcd-ex E7C4A2D9-1B63-4F0E-A5D8-92B7C6E1F034 1 bool 0 name=PcdOsRecoveryEnabled\n";
