/** @file  Legacy (BBS) boot and refresh behind mLegacyBootHook and mLegacyRefreshHook.
           Placeholders: the legacy option code has not been written yet, so a BBS option is not
           booted and the refresh changes nothing. **/
#include "BootOptionsInternal.h"
#include <LegacyBootOptions.h>

EFI_STATUS
BootLegacyOption (
  IN OUT LOAD_OPTION_RECORD  *Option
  )
{
  if (Option != NULL) {
    Option->Status = EFI_UNSUPPORTED;
  }

  return EFI_UNSUPPORTED;
}

EFI_STATUS
RefreshLegacyBootOptions (
  VOID
  )
{
  return EFI_SUCCESS;
}
