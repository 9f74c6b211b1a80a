/** @file  Doubles of what RecoveryAgentDxe meets outside the system, for its white-box tests:
           - the OS-recovery SMM handler on HostSmm: each message is checked for the 24-byte body
             and a data block inside the communication regions, kept in OsRecoveryMessages (), and
             answered as OsRecoveryHandler () says (status, byte 37, a changed size, a token, or
             no answer at all, leaving the preset status);
           - call-log doubles (HostDouble (Name)) of RECOVERY_BOOT_PROTOCOL ("BootLocalRecovery"),
             POST_AUTH_PROTOCOL slot 5 ("VerifyAdmin") and EMBEDDED_RECOVERY_DEVICE_PROTOCOL
             ("GetDeviceLocation", answering the location Location ()). **/
#pragma once
#include "BootExecutionFixture.h"

#include <HostDoubles.h>
#include <OsRecovery.h>

namespace RecoveryTest {

using BootExecTest::Bytes;

struct OS_RECOVERY_MESSAGE {
  UINT32       Command = 0;
  UINT32       DataSize = 0;
  Bytes        Data;              // the data block as it arrived (DataSize bytes)
  UINT64       DataAddress = 0;   // where the region copy lay
  std::string  LayoutFault;       // "" for a well-formed message
};

struct OS_RECOVERY_HANDLER {
  EFI_STATUS  Status         = EFI_SUCCESS;
  UINT8       ResetRequested = 0;
  INT32       SizeChange     = 0;       // added to DataSize in the reply
  bool        Silent         = false;   // leaves the message as it came
  Bytes       Token          = Bytes (32, 0);   // the token command 4 returns
};

void RegisterOsRecoverySmmHandler ();
OS_RECOVERY_HANDLER &OsRecoveryHandler ();
std::vector<OS_RECOVERY_MESSAGE> &OsRecoveryMessages ();
// The commands of the messages, in order.
std::vector<UINT32> OsRecoveryCommands ();

void InstallRecoveryBoot ();                        // BootLocalRecovery answers 0 unless scripted
void InstallPostAuth ();                            // VerifyAdmin answers 0 unless scripted
void InstallEmbeddedDevice (UINT8 Device, UINT8 Function);

}  // namespace RecoveryTest
