/** @file  PostAuthFlowApp: calls PostAuthDxe's power-on members inside stock OVMF, the shim's popup
           drawing the prompts on the serial console: the right power-on password, then the
           OS-requested password confirmed with F1 (NoticeUiDxe's notice), each one check of the
           in-firmware test kit; then a second power-on authentication that the host answers
           wrongly until the system locks (the run then ends by its time-out). **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <PostAuth.h>
#include <TestKit.h>

EFI_STATUS
EFIAPI
PostAuthFlowEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  POST_AUTH2_PROTOCOL  *Auth = NULL;

  TestKitBegin ("PostAuthFlow");
  if (!EFI_ERROR (TestKitLocate ("PostAuth2.Located", &gPostAuth2ProtocolGuid, FALSE, (VOID **)&Auth))) {
    TestKitLocate ("PostAuth.Located", &gPostAuthProtocolGuid, FALSE, (VOID **)&Auth);
    TestKitLocate ("PostAuth2.Again", &gPostAuth2ProtocolGuid, FALSE, (VOID **)&Auth);
    TestKitExpectStatus ("PowerOn.RightPassword", Auth->AuthenticateAtPowerOn (), EFI_SUCCESS);
    TestKitExpectStatus ("Pending.F1", Auth->ProcessPendingPowerOnPassword (), EFI_SUCCESS);
  }
  UINTN  Failed = TestKitEnd ();
  if ((Auth != NULL) && (Failed == 0)) {
    // Wrong, wrong, Esc, wrong: the lock screen, and no return.
    Auth->AuthenticateAtPowerOn ();
  }
  return (Failed == 0) ? EFI_SUCCESS : EFI_ABORTED;
}
