/** @file  Entry point of BriskBootDxe: the decision waits for variable services. The library
           constructors (service tables, legacy hooks) have run before this entry. **/
#include "BriskBootInternal.h"
#include <ProtocolNotifyLib.h>
#include <Protocol/Variable.h>

STATIC VOID  *mVariableArchRegistration;

EFI_STATUS
EFIAPI
BriskBootDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  // Signalled once at creation: variable services that are already up decide at once.
  EfiCreateProtocolNotifyEvent (&gEfiVariableArchProtocolGuid, TPL_CALLBACK, DecideFastBoot, NULL,
                                &mVariableArchRegistration);
  return EFI_SUCCESS;
}
