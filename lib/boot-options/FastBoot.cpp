/** @file  IsFastBoot: the full/fast test every boot driver applies. No state. **/
#include "BootOptionsInternal.h"
#include <HwAccess.h>
#include <CmosBank2.h>
#include <FullBootRequired.h>
#include <BootModeQuery.h>

BOOLEAN
IsFastBoot (
  VOID
  )
{
  VOID                      *Marker;
  BOOT_MODE_QUERY_PROTOCOL  *Query;
  UINT32                    Mode;

  if (!EFI_ERROR (gBS->LocateProtocol (&gFullBootRequiredProtocolGuid, NULL, &Marker))) {
    return FALSE;
  }

  IoWrite8 (CMOS_BANK2_INDEX_PORT, CMOS_FAST_BOOT_FLAGS);
  if ((IoRead8 (CMOS_BANK2_DATA_PORT) & FAST_BOOT_FLAG_ARMED) == 0) {
    return FALSE;
  }

  // Without a usable query the platform has no objection.
  if (EFI_ERROR (gBS->LocateProtocol (&gBootModeQueryProtocolGuid, NULL, (VOID **)&Query)) ||
      (Query == NULL) || (Query->QueryBootMode == NULL))
  {
    return TRUE;
  }

  Mode = 5;
  if (EFI_ERROR (Query->QueryBootMode (&Mode))) {
    return TRUE;
  }

  return (Mode == BOOT_MODE_QUERY_FAST) ? TRUE : FALSE;
}
