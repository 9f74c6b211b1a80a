/** @file  Image entry wrapper and the global service-table pointers every DXE image uses. **/
#pragma once
#include <Uefi.h>
#include <PiPei.h>

extern EFI_HANDLE            gImageHandle;
extern EFI_SYSTEM_TABLE      *gST;
extern EFI_BOOT_SERVICES     *gBS;
extern EFI_RUNTIME_SERVICES  *gRT;

typedef EFI_STATUS (EFIAPI *IMAGE_ENTRY_HOOK) (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

/**
  Sets gImageHandle, gST, gBS and gRT (and, on the host, the machine access table the simulated
  core publishes), runs the module's constructor hook, then the module entry.

  @retval  the constructor's error status if it failed (the entry is not run), else the entry's status.
**/
EFI_STATUS
RunDxeImageEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable,
  IN IMAGE_ENTRY_HOOK  Constructor OPTIONAL,
  IN IMAGE_ENTRY_HOOK  Entry
  );
