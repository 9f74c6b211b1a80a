/** @file  Status codes of the boot library, reported with the module identity GUID as caller id,
           and the factory-mode service getter. Owns the cached factory-mode pointer. **/
#include "BootExecutionInternal.h"
#include <Protocol/StatusCode.h>
#include <FactoryMode.h>

VOID  *mFactoryMode = NULL;

VOID
ReportBootStatus (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value
  )
{
  EFI_STATUS_CODE_PROTOCOL  *StatusCode;

  // Without the status-code service nobody listens: the code is dropped.
  if (EFI_ERROR (gBS->LocateProtocol (&gEfiStatusCodeRuntimeProtocolGuid, NULL, (VOID **)&StatusCode)) ||
      (StatusCode == NULL))
  {
    return;
  }

  StatusCode->ReportStatusCode (Type, Value, 0, gBootLibVariant.ModuleGuid, NULL);
}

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
