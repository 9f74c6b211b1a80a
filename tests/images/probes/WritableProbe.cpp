/** @file  Probe of the image check: a PEI module with a zero-initialised (bss) global it writes.
           A module that executes in place from flash cannot have one, so the check must reject it. **/
#include <PiPei.h>

STATIC UINT32  mEntryCount;

EFI_STATUS
EFIAPI
WritableProbeEntry (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  mEntryCount++;
  return (mEntryCount > 1) ? EFI_ALREADY_STARTED : EFI_SUCCESS;
}
