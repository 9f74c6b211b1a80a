/** @file  ReportSecureBootViolation: the notice shown when the firmware refused an image that did
           not authenticate while Secure Boot is on. No state. **/
#include "BootExecutionInternal.h"
#include <Protocol/SimpleTextIn.h>
#include <NoticeDialog.h>

#define SECURE_BOOT_NOTICE_TITLE  u"Secure Boot"
#define SECURE_BOOT_NOTICE_LINE1  u"Selected boot image did not authenticate."
#define SECURE_BOOT_NOTICE_LINE2  u"Please press enter to attempt boot to next device."

// SecureBoot exists and its first byte is 1.
STATIC
BOOLEAN
IsSecureBootOn (
  VOID
  )
{
  UINT8    *Data;
  UINTN    Size;
  BOOLEAN  On;

  if (EFI_ERROR (GetVariableAlloc (SECURE_BOOT_VARIABLE, &gEfiGlobalVariableGuid, (VOID **)&Data, &Size))) {
    return FALSE;
  }

  On = (Size >= 1) && (Data[0] == 1);
  FreePool (Data);
  return On;
}

VOID
ReportSecureBootViolation (
  VOID
  )
{
  STATIC CONST CHAR16 *CONST  Lines[] = { SECURE_BOOT_NOTICE_LINE1, SECURE_BOOT_NOTICE_LINE2 };
  STATIC CONST EFI_INPUT_KEY  Enter   = { 0, CHAR_CARRIAGE_RETURN };
  NOTICE_DIALOG3_PROTOCOL     *Notice;
  UINTN                       KeyIndex;

  if (QueryPlatformMode () || !IsSecureBootOn ()) {
    return;
  }

  if (EFI_ERROR (gBS->LocateProtocol (&gNoticeDialog3ProtocolGuid, NULL, (VOID **)&Notice)) || (Notice == NULL) ||
      (Notice->ShowNotice == NULL))
  {
    return;
  }

  BeginUiSession ();
  // Whichever way the notice ends, the caller goes on to the next device.
  Notice->ShowNotice (SECURE_BOOT_NOTICE_TITLE, Lines, ARRAY_SIZE (Lines), &Enter, 1, FALSE, 0, &KeyIndex, TRUE);
  EndUiSession ();
}
