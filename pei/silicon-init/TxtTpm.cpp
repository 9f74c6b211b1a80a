/** @file  The TPM establishment check of the TXT step. Owns no state. **/
#include "TxtLaunch.h"
#include "PchLib.h"
#include <DebugLog.h>

BOOLEAN
IsTpmEstablished (
  VOID
  )
{
  UINT32  Polls;
  UINT8   Access;

  if ((MmioRead32 (TXT_PUBLIC_BASE + TXT_PTT_SELECT) & TXT_PTT_SELECTED) == TXT_PTT_SELECTED) {
    (VOID)MmioRead32 (TPM_LOCALITY0_ACCESS);
    return FALSE;
  }
  for (Polls = 0; Polls < TPM_VALID_POLLS; Polls++) {
    Access = MmioRead8 (TPM_LOCALITY0_ACCESS);
    if (Access == 0xFF) {
      return FALSE;                  // no TPM answers
    }
    if ((Access & TPM_ACCESS_VALID) != 0) {
      return (BOOLEAN)((Access & TPM_ACCESS_NOT_ESTABLISHED) == 0);
    }
    PchMicroSecondDelay (1000);
  }
  LOG_WARN ("TPM access register not valid within %u ms: taken as not established\n", TPM_VALID_POLLS);
  return FALSE;
}
