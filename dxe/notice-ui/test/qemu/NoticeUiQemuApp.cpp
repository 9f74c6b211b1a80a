/** @file  NoticeUiQemuApp: a test application that calls NoticeUiDxe inside stock OVMF while the
           shim's popup draws on the serial console: a notice answered with Enter, a random code
           typed back, and a given code typed wrong. Each call is one check of the in-firmware
           test kit; the host side types the keys when the console shows the dialog. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <NoticeDialog.h>
#include <TestKit.h>

// The code the wrong-code dialog shows; the host types another.
#define QEMU_GIVEN_CODE      4711
#define QEMU_DIALOG_SECONDS  120

STATIC VOID
RunNotice (
  IN NOTICE_DIALOG3_PROTOCOL  *Dialog
  )
{
  STATIC CONST CHAR16         *Lines[] = { u"NoticeUi QEMU notice: press Enter to go on." };
  STATIC CONST EFI_INPUT_KEY  Keys[]   = { { SCAN_NULL, CHAR_CARRIAGE_RETURN }, { SCAN_ESC, CHAR_NULL } };
  UINTN                       KeyIndex = 99;
  EFI_STATUS                  Status;

  Status = Dialog->ShowNotice (u"Qz Notice", Lines, 1, Keys, 2, TRUE, QEMU_DIALOG_SECONDS, &KeyIndex, FALSE);
  TestKitCheck ("Notice.Enter", (Status == EFI_SUCCESS) && (KeyIndex == 0), "status %r, key index %u", Status,
                (UINT32)KeyIndex);
}

STATIC VOID
RunRandomCode (
  IN NOTICE_DIALOG3_PROTOCOL  *Dialog
  )
{
  STATIC CONST CHAR16  *Lines[] = { u"NoticeUi QEMU random code: type the code shown." };
  EFI_STATUS           Status;

  Status = Dialog->ConfirmRandomCode (u"Qz Random Code", Lines, 1, u"Code:", 4, TRUE, FALSE, QEMU_DIALOG_SECONDS,
                                      TRUE, FALSE);
  TestKitExpectStatus ("RandomCode.Typed", Status, EFI_SUCCESS);
}

STATIC VOID
RunWrongCode (
  IN NOTICE_DIALOG3_PROTOCOL  *Dialog
  )
{
  STATIC CONST CHAR16  *Lines[] = { u"NoticeUi QEMU given code: the host types a wrong one." };
  EFI_STATUS           Status;

  Status = Dialog->ConfirmCode (u"Qz Given Code", Lines, 1, u"Code:", QEMU_GIVEN_CODE, 4, TRUE, TRUE, FALSE,
                                QEMU_DIALOG_SECONDS, FALSE, FALSE);
  TestKitExpectStatus ("GivenCode.Wrong", Status, EFI_ABORTED);
}

/**
  Runs the three dialogs.

  @retval EFI_SUCCESS  every check passed.
  @retval EFI_ABORTED  at least one failed.
**/
EFI_STATUS
EFIAPI
NoticeUiQemuEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  NOTICE_DIALOG3_PROTOCOL  *Dialog = NULL;

  TestKitBegin ("NoticeUi");
  if (!EFI_ERROR (TestKitLocate ("Located.NoticeDialog3", &gNoticeDialog3ProtocolGuid, FALSE, (VOID **)&Dialog))) {
    RunNotice (Dialog);
    RunRandomCode (Dialog);
    RunWrongCode (Dialog);
  }

  return (TestKitEnd () == 0) ? EFI_SUCCESS : EFI_ABORTED;
}
