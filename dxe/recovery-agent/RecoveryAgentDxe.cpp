/** @file  Entry point of RecoveryAgentDxe. **/
#include <Uefi.h>
#include <ModuleGuids.h>

#include "RecoveryAgentInternal.h"

EFI_STATUS
EFIAPI
RecoveryAgentEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  // Without its strings the driver still runs: its dialogs draw empty lines.
  RegisterRecoveryStrings ();
  return EFI_SUCCESS;
}
