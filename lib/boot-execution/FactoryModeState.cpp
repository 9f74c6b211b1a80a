/** @file  Factory mode: whether the system is in it (FactoryConfigFlags byte 19 with
           PcdFactoryModeEnable) and the factory-mode service getter. One rule for every driver
           that links the library: BootLoadOption, the notice dialogs and the POST prompts ask
           the same question. Owns the cached factory-mode pointer. **/
#include "BootExecutionInternal.h"
#include <PcdLib.h>
#include <FactoryMode.h>
#include <ManufacturingData.h>
#include <PlatformPcds.h>

VOID  *mFactoryMode = NULL;

EFI_STATUS
GetFactoryModeProtocol (
  OUT VOID  **Interface
  )
{
  EFI_STATUS  Status;
  VOID        *FactoryMode;

  if (Interface == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  if (mFactoryMode == NULL) {
    Status = gBS->LocateProtocol (&gFactoryModeProtocolGuid, NULL, &FactoryMode);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    mFactoryMode = FactoryMode;
  }

  *Interface = mFactoryMode;
  return EFI_SUCCESS;
}

EFI_STATUS
GetFactoryConfigFlags (
  OUT VOID   **Flags,
  OUT UINTN  *Size
  )
{
  return GetVariableAlloc (FACTORY_CONFIG_FLAGS_VARIABLE_NAME, &gFactoryDataVariableGuid, Flags, Size);
}

BOOLEAN
IsFactoryModeActive (
  VOID
  )
{
  UINT8    *Flags;
  UINTN    Size;
  BOOLEAN  Active;

  if (EFI_ERROR (GetFactoryConfigFlags ((VOID **)&Flags, &Size))) {
    return FALSE;
  }

  // A variable too short to hold byte 19 counts as 0 there.
  Active = (Size > OFFSET_OF (FACTORY_CONFIG_FLAGS, FactoryMode)) &&
           (Flags[OFFSET_OF (FACTORY_CONFIG_FLAGS, FactoryMode)] != 0);
  FreePool (Flags);
  return Active && LibPcdGetBool (PCD_TOKEN_FACTORY_MODE_ENABLE);
}
