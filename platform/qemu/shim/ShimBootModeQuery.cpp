/** @file  The shim's BOOT_MODE_QUERY_PROTOCOL: answers the mode its configuration gives.
             install BootModeQuery mode=<decimal>
           Owns the configured mode and the interface. **/
#include "ShimInternal.h"
#include <BootModeQuery.h>
#include <ImageEntry.h>
#include <QemuMarker.h>

STATIC UINT32  mBootMode;

STATIC EFI_STATUS
EFIAPI
ShimQueryBootMode (OUT UINT32 *Mode)
{
  EFI_STATUS      Status = EFI_SUCCESS;
  QZ_MARKER_LINE  Line;

  if (Mode == NULL) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    *Mode = mBootMode;
  }
  MarkerBegin (&Line, "SHIM", "BootModeQuery", "QueryBootMode");
  MarkerAddDecimal (&Line, "mode", mBootMode);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

STATIC BOOLEAN
ParseDecimal32 (IN CONST CHAR8 *Text, OUT UINT32 *Value)
{
  UINT64  Sum = 0;

  if ((Text == NULL) || (*Text == '\0')) {
    return FALSE;
  }
  for (; *Text != '\0'; Text++) {
    if ((*Text < '0') || (*Text > '9')) {
      return FALSE;
    }
    Sum = Sum * 10 + (UINT64)(*Text - '0');
    if (Sum > 0xFFFFFFFFULL) {
      return FALSE;
    }
  }
  *Value = (UINT32)Sum;
  return TRUE;
}

STATIC BOOT_MODE_QUERY_PROTOCOL  mBootModeQuery = { ShimQueryBootMode };

/**
  Installs the query with the step's mode.

  @retval EFI_SUCCESS            installed on a new handle.
  @retval EFI_INVALID_PARAMETER  mode is missing or not a 32-bit decimal number.
  @retval other                  InstallProtocolInterface's status.
**/
EFI_STATUS
ShimInstallBootModeQuery (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  EFI_HANDLE  Handle = NULL;

  if (!ParseDecimal32 (ShimStepParam (Step, "mode"), &mBootMode)) {
    return EFI_INVALID_PARAMETER;
  }
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mBootModeQuery);
}
