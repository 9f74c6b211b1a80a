/** @file  A test-only DXE driver: its entry does what the "TestDriverMode" variable asks, so the
           core's tests can load a real host image and watch globals, resets, exits and leaks. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include "TestDriverProtocol.h"

STATIC UINTN                    mEntryCount = 0;
STATIC VOID                     *mKept      = NULL;

STATIC
UINTN
EFIAPI
TestDriverEntryCount (
  VOID
  )
{
  return mEntryCount;
}

STATIC QZ_TEST_DRIVER_PROTOCOL  mProtocol = { SIGNATURE_32 ('Q', 'T', 'D', 'P'), TestDriverEntryCount, &mEntryCount };

EFI_STATUS
EFIAPI
TestDriverEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UINT8       Mode     = TEST_DRIVER_MODE_INSTALL;
  UINTN       Size     = sizeof (Mode);
  EFI_HANDLE  Handle   = NULL;
  EFI_STATUS  Status;

  mEntryCount++;
  gRT->GetVariable (u"TestDriverMode", &gQzTestDriverVariableGuid, NULL, &Size, &Mode);
  switch (Mode) {
    case TEST_DRIVER_MODE_RESET:
      gRT->ResetSystem (EfiResetWarm, EFI_SUCCESS, 0, NULL);
      return EFI_DEVICE_ERROR;
    case TEST_DRIVER_MODE_LEAK:
      return gBS->AllocatePool (EfiBootServicesData, 48, &mKept);
    case TEST_DRIVER_MODE_EXIT:
      gBS->Exit (ImageHandle, EFI_NOT_READY, 0, NULL);
      return EFI_SUCCESS;
    default:
      break;
  }
  Status = gBS->InstallProtocolInterface (&Handle, &gQzTestDriverProtocolGuid, EFI_NATIVE_INTERFACE, &mProtocol);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return (Mode == TEST_DRIVER_MODE_FAIL) ? EFI_ABORTED : EFI_SUCCESS;
}
