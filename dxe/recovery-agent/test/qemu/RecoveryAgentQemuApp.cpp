/** @file  RecoveryAgentQemuApp: a test application that calls RecoveryAgentDxe's StartRecovery
           inside stock OVMF, with QzQuib written before each call and the shim's popup, SMM
           handler and NoticeUiDxe's code dialog in place. Without arguments: a boot-failure
           request whose code the host types wrong, one with the feature off, then (after the
           suite's end) one whose code the host types right, which runs the recovery and resets.
           With "cancel": a user request whose source dialog the host leaves with Esc, which
           warm-resets. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <OsRecovery.h>
#include <QzVariables.h>
#include <SetupVariables.h>
#include <StringLib.h>
#include <TestKit.h>

STATIC EFI_STATUS
PutQuib (
  IN UINT8  Enabled
  )
{
  UINT8  Quib[OS_RECOVERY_SETTINGS_SIZE] = { Enabled, 1, 1, 1 };

  return gRT->SetVariable ((CHAR16 *)OS_RECOVERY_SETTINGS_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid,
                           SETUP_VARIABLE_ATTRIBUTES, sizeof (Quib), Quib);
}

/**
  Runs the requests of this boot.

  @retval EFI_SUCCESS  every check passed (the last request resets and does not return).
  @retval EFI_ABORTED  a check failed.
**/
EFI_STATUS
EFIAPI
RecoveryAgentQemuEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  OS_RECOVERY_PROTOCOL  *Recovery = NULL;
  CHAR16                Buffer[128];
  CHAR16                *Words[2];
  BOOLEAN               Cancel;
  UINTN                 Failed;

  Cancel = (TestKitArguments (Buffer, ARRAY_SIZE (Buffer), Words, 2) > 0) && (StrCmp (Words[0], u"cancel") == 0);
  TestKitBegin (Cancel ? "RecoveryAgentCancel" : "RecoveryAgent");
  if (EFI_ERROR (TestKitLocate ("Located.OsRecovery", &gOsRecoveryProtocolGuid, FALSE, (VOID **)&Recovery))) {
    TestKitEnd ();
    return EFI_ABORTED;
  }
  TestKitExpectStatus ("QzQuib.On", PutQuib (1), EFI_SUCCESS);
  if (!Cancel) {
    TestKitExpectStatus ("BootFailure.WrongCode", Recovery->StartRecovery (OS_RECOVERY_REQUEST_BOOT_FAILURE, NULL),
                         EFI_ABORTED);
    TestKitExpectStatus ("QzQuib.Off", PutQuib (0), EFI_SUCCESS);
    TestKitExpectStatus ("BootFailure.FeatureOff", Recovery->StartRecovery (OS_RECOVERY_REQUEST_BOOT_FAILURE, NULL),
                         EFI_SUCCESS);
    TestKitExpectStatus ("QzQuib.OnAgain", PutQuib (1), EFI_SUCCESS);
  }
  Failed = TestKitEnd ();
  if (Failed != 0) {
    return EFI_ABORTED;
  }
  // Either ends in a reset: the run after the right code, or the cancelled source choice.
  Recovery->StartRecovery (Cancel ? OS_RECOVERY_REQUEST_USER : OS_RECOVERY_REQUEST_BOOT_FAILURE, NULL);
  return EFI_ABORTED;
}
