/** @file  Entry point of NoticeUiDxe and its three protocol tables, installed together on one new
           handle. The driver does nothing else until a member is called. **/
#include "NoticeUiInternal.h"
#include <ImageEntry.h>

STATIC CONST NOTICE_DIALOG_PROTOCOL  mNoticeDialog = {
  ShowNotice,
  ConfirmRandomCodeV1,
  ConfirmCodeV1
};

STATIC CONST NOTICE_DIALOG2_PROTOCOL  mNoticeDialog2 = {
  ShowNotice,
  ConfirmRandomCode,
  ConfirmCode
};

STATIC CONST NOTICE_DIALOG3_PROTOCOL  mNoticeDialog3 = {
  ShowNoticeV3,
  ConfirmRandomCodeV3,
  ConfirmCodeV3
};

/**
  Installs NOTICE_DIALOG_PROTOCOL, NOTICE_DIALOG2_PROTOCOL and NOTICE_DIALOG3_PROTOCOL on a new
  handle in one call.

  @retval EFI_SUCCESS  the three protocols are installed.
  @retval other        InstallMultipleProtocolInterfaces's status; none is installed.
**/
EFI_STATUS
EFIAPI
NoticeUiDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HANDLE  Handle = NULL;

  return gBS->InstallMultipleProtocolInterfaces (&Handle,
                                                 &gNoticeDialogProtocolGuid, (VOID *)&mNoticeDialog,
                                                 &gNoticeDialog2ProtocolGuid, (VOID *)&mNoticeDialog2,
                                                 &gNoticeDialog3ProtocolGuid, (VOID *)&mNoticeDialog3,
                                                 NULL);
}
