/** @file  The legacy (BBS) side of the boot library that the library constructors hook in. **/
#pragma once
#include <Uefi.h>
#include "LoadOption.h"

/**
  Boots a BBS option through the legacy BIOS; the status is also stored in Option->Status.
  @retval EFI_UNSUPPORTED  no legacy BIOS (or no legacy boot in this build).
  @retval other            the legacy boot's status.
**/
EFI_STATUS
BootLegacyOption (
  IN OUT LOAD_OPTION_RECORD  *Option
  );

/**
  Brings the legacy boot options in step with the BBS table.
  @retval EFI_SUCCESS  done, or nothing to do without a legacy BIOS.
**/
EFI_STATUS
RefreshLegacyBootOptions (
  VOID
  );
