/** @file  Entry point of RecoveryBootDxe: installs RECOVERY_BOOT_PROTOCOL on the driver's own image
           handle (the library constructors have run before). **/
#include "RecoveryBootInternal.h"

EFI_HANDLE  mRecoveryFsHandle    = NULL;
EFI_HANDLE  mRecoveryBlockHandle = NULL;

STATIC RECOVERY_BOOT_PROTOCOL  mRecoveryBootProtocol = { BootLocalRecovery };

/**
  @return  the status of installing RECOVERY_BOOT_PROTOCOL on ImageHandle.
**/
EFI_STATUS
EFIAPI
RecoveryBootDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HANDLE  Handle = ImageHandle;
  return gBS->InstallProtocolInterface (&Handle, &gRecoveryBootProtocolGuid, EFI_NATIVE_INTERFACE,
                                        &mRecoveryBootProtocol);
}
