/** @file  Status codes of the boot library, reported with the module identity GUID as caller id.
           No state. **/
#include "BootExecutionInternal.h"
#include <Protocol/StatusCode.h>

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
