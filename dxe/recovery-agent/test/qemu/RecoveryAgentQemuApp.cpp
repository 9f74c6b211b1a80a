/** @file  RecoveryAgentQemuApp: a test application that calls RecoveryAgentDxe's StartRecovery
           inside stock OVMF, with QzQuib written before each call and the shim's popup, SMM
           handler and NoticeUiDxe's code dialog in place. Without arguments: a boot-failure
           request whose code the host types wrong, one with the feature off, then (after the
           suite's end) one whose code the host types right, which runs the recovery and resets.
           With "cancel": a user request whose source dialog the host leaves with Esc, which
           warm-resets. With "run": the whole recovery from the "KD_OXW" volume (the factory
           flag set, the network off), which boots the staged agent and resets. With "status":
           reports the stored OsRecoveryStatus. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <OsRecovery.h>
#include <QzVariables.h>
#include <SetupVariables.h>
#include <StringLib.h>
#include <TestKit.h>
#include <BaseMemoryLib.h>
#include <BootOptionSettings.h>
#include <BootOrderRecord.h>
#include <QemuMarker.h>

STATIC EFI_STATUS
PutQuib (
  IN UINT8  Enabled,
  IN UINT8  Network = 1
  )
{
  UINT8  Quib[OS_RECOVERY_SETTINGS_SIZE] = { Enabled, Network, 1, 1 };

  return gRT->SetVariable ((CHAR16 *)OS_RECOVERY_SETTINGS_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid,
                           SETUP_VARIABLE_ATTRIBUTES, sizeof (Quib), Quib);
}

// The board's boot lists as BootSequenceDxe keeps them, the UEFI list enabled: the boot policy
// lets nothing boot without them.
STATIC EFI_STATUS
PutBootLists (
  VOID
  )
{
  BOOT_ORDER_RECORD     Uefi;
  BOOT_ORDER_RECORD     Legacy;
  BOOT_OPTION_SETTINGS  Settings;
  CONST UINT32          Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  EFI_STATUS            Status;

  ZeroMem (&Uefi, sizeof (Uefi));
  ZeroMem (&Legacy, sizeof (Legacy));
  ZeroMem (&Settings, sizeof (Settings));
  Uefi.ListEnabled = 1;
  Status = gRT->SetVariable ((CHAR16 *)UEFI_BOOT_ORDER_VARIABLE, (EFI_GUID *)&gQzVendorVariableGuid, Attributes, sizeof (Uefi), &Uefi);
  if (!EFI_ERROR (Status)) {
    Status = gRT->SetVariable ((CHAR16 *)LEGACY_BOOT_ORDER_VARIABLE, (EFI_GUID *)&gQzVendorVariableGuid, Attributes,
                              sizeof (Legacy), &Legacy);
  }
  if (!EFI_ERROR (Status)) {
    Status = gRT->SetVariable ((CHAR16 *)BOOT_OPTION_SETTINGS_VARIABLE, (EFI_GUID *)&gQzVendorVariableGuid, Attributes,
                              sizeof (Settings), &Settings);
  }
  return Status;
}

// The application's request of a recovery from the local "KD_OXW" volume; it resets.
STATIC EFI_STATUS
RunWholeRecovery (
  VOID
  )
{
  OS_RECOVERY_PROTOCOL  *Recovery = NULL;
  UINT8                 Oxw       = 1;

  TestKitBegin ("RecoveryRun");
  TestKitLocate ("Located.OsRecovery", &gOsRecoveryProtocolGuid, FALSE, (VOID **)&Recovery);
  TestKitExpectStatus ("QzQuib.LocalOnly", PutQuib (1, 0), EFI_SUCCESS);
  TestKitExpectStatus ("BootLists.Put", PutBootLists (), EFI_SUCCESS);
  TestKitExpectStatus ("OxwFactory.On",
                       gRT->SetVariable ((CHAR16 *)OXW_FACTORY_CONFIG_FLAGS_VARIABLE, (EFI_GUID *)&gOsRecoveryVariableGuid,
                                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                         sizeof (Oxw), &Oxw),
                       EFI_SUCCESS);
  if ((TestKitEnd () != 0) || (Recovery == NULL)) {
    return EFI_ABORTED;
  }
  Recovery->StartRecovery (OS_RECOVERY_REQUEST_APPLICATION, NULL);
  return EFI_ABORTED;
}

STATIC EFI_STATUS
ReportRecoveryStatus (
  VOID
  )
{
  UINT32          Value = 0;
  UINTN           Size  = sizeof (Value);
  EFI_STATUS      Status;
  QZ_MARKER_LINE  Line;

  Status = gRT->GetVariable ((CHAR16 *)OS_RECOVERY_STATUS_VARIABLE, (EFI_GUID *)&gOsRecoveryVariableGuid, NULL, &Size, &Value);
  MarkerBegin (&Line, "PROBE", "RecoveryStatus", "Read");
  MarkerAddStatus (&Line, "status", Status);
  MarkerAddDecimal (&Line, "size", Size);
  MarkerAddHex (&Line, "value", Value);
  MarkerEmit (&Line);
  return EFI_SUCCESS;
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

  UINTN  Count = TestKitArguments (Buffer, ARRAY_SIZE (Buffer), Words, 2);
  if ((Count > 0) && (StrCmp (Words[0], u"run") == 0)) {
    return RunWholeRecovery ();
  }
  if ((Count > 0) && (StrCmp (Words[0], u"status") == 0)) {
    return ReportRecoveryStatus ();
  }
  Cancel = (Count > 0) && (StrCmp (Words[0], u"cancel") == 0);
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
