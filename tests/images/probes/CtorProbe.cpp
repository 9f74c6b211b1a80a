/** @file  Probe of the image check: a module global with a dynamic initialiser. Nothing runs
           constructors in an image, so the check must reject this one. **/
#include <Uefi.h>

UINTN  CtorProbeValue (VOID);

// Defined in another file, so the compiler cannot turn the initialiser into a constant.
STATIC UINTN  mProbeValue = CtorProbeValue ();

EFI_STATUS
EFIAPI
CtorProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return (mProbeValue == 0) ? EFI_SUCCESS : EFI_NOT_READY;
}
