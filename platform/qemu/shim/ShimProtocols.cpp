/** @file  The steps of the configuration and the table of protocols the shim installs by name.
           Markers get a handle of their own each, so a module's protocol notify sees exactly
           one new handle per marker. **/
#include "ShimInternal.h"
#include <ImageEntry.h>
#include <QemuMarker.h>
#include <AudioAlert.h>
#include <BiosInfo.h>
#include <BootModeQuery.h>
#include <CredentialStore.h>
#include <CryptoService.h>
#include <CurrentLanguage.h>
#include <DialogSuppression.h>
#include <FactoryMode.h>
#include <PlatformFeature.h>
#include <Protocol/EdidActive.h>
#include <PlatformMode.h>
#include <Popup.h>
#include <SettingText.h>
#include <UiSession.h>
#include <SetupQuestionDispatch.h>
#include <SetupServices.h>
#include <BootDeviceClass.h>
#include <PostAuthServices.h>
#include <Protocol/SmmCommunication.h>
#include <PasswordDialog.h>
#include <OsRecovery.h>
#include <RamDiskCreate.h>
#include <Protocol/RegularExpression.h>
#include <PostAuth.h>

// Maps the protocol names used in the configuration to a GUID and an installer, and runs the
// configured steps against that map. ShimRunSteps picks the steps of one point in configuration
// order, RunStep either installs a bare marker or looks the name up here, and the outcome goes to
// the log. Installers receive their own table entry and take the GUID from it. A new service needs
// one row before the NULL terminator; names must be unique because the first match wins, whereas
// GUIDs may repeat, as with SmmCommunication and SmmHandler.
CONST SHIM_PROTOCOL_ENTRY  gShimProtocols[] = {
  { "BootModeQuery", &gBootModeQueryProtocolGuid, ShimInstallBootModeQuery },
  { "BiosInfo", &gBiosInfoProtocolGuid, ShimInstallBiosInfo },
  { "CurrentLanguage", &gCurrentLanguageProtocolGuid, ShimInstallCurrentLanguage },
  { "CryptoService", &gCryptoServiceProtocolGuid, ShimInstallCryptoService },
  { "SettingText", &gSettingTextProtocolGuid, ShimInstallSettingText },
  { "Popup", &gPopupProtocolGuid, ShimInstallPopup },
  { "UiSession", &gUiSessionProtocolGuid, ShimInstallUiSession },
  { "DialogSuppression", &gDialogSuppressionProtocolGuid, ShimInstallDialogSuppression },
  { "AudioAlert", &gAudioAlertProtocolGuid, ShimInstallAudioAlert },
  { "FactoryMode", &gFactoryModeProtocolGuid, ShimInstallFactoryMode },
  { "PlatformMode", &gPlatformModeProtocolGuid, ShimInstallPlatformMode },
  { "PlatformFeature", &gPlatformFeatureProtocolGuid, ShimInstallPlatformFeature },
  { "QuestionDispatch", &gSetupQuestionDispatchProtocolGuid, ShimInstallQuestionDispatch },
  { "BootDeviceClass", &gBootDeviceClassProtocolGuid, ShimInstallBootDeviceClass },
  { "SetupExitAction", &gSetupExitActionProtocolGuid, ShimInstallSetupExitAction },
  { "CredentialStore", &gCredentialStoreProtocolGuid, ShimInstallCredentialStore },
  { "EdidActive", &gEfiEdidActiveProtocolGuid, ShimInstallEdidActive },
  { "KeyboardLayoutList", &gKeyboardLayoutListProtocolGuid, ShimInstallKeyboardLayoutList },
  { "KeyboardLayoutSelect", &gKeyboardLayoutSelectProtocolGuid, ShimInstallKeyboardLayoutSelect },
  { "SmmCommunication", &gEfiSmmCommunicationProtocolGuid, ShimInstallSmmCommunication },
  { "SmmHandler", &gEfiSmmCommunicationProtocolGuid, ShimInstallSmmHandler },
  { "PasswordDialog", &gPasswordDialogProtocolGuid, ShimInstallPasswordDialog },
  { "PasswordChangeNotify", &gPasswordChangeNotifyProtocolGuid, ShimInstallPasswordChangeNotify },
  { "PostAuth2", &gPostAuth2ProtocolGuid, ShimInstallPostAuth2 },
  { "DefaultsService", &gDefaultsServiceProtocolGuid, ShimInstallDefaultsService },
  { "VariableWriteLog", &gShimVariableWriteLogGuid, ShimInstallVariableWriteLog },
  { "RegularExpression", &gEfiRegularExpressionProtocolGuid, ShimInstallRegularExpression },
  { "RecoveryProvisioning", &gRecoveryProvisioningProtocolGuid, ShimInstallRecoveryProvisioning },
  { "RamDisk", &gRamDiskCreateProtocolGuid, ShimInstallRamDisk },
  { NULL, NULL, NULL }  // end
};
// Leaves out the terminating row, so loops by count never touch its NULL name.
CONST UINTN  gShimProtocolCount = ARRAY_SIZE (gShimProtocols) - 1;

// Case-sensitive comparison. The loop stops at the first difference or at the end of A, and the
// final test then tells the cases apart: "RamDisk" against "RamDisk2" stops at the terminator
// against '2' and is unequal, while equal strings stop with both at their terminators.
STATIC BOOLEAN
SameName (IN CONST CHAR8 *A, IN CONST CHAR8 *B)
{
  while ((*A != '\0') && (*A == *B)) {
    A++;
    B++;
  }
  return *A == *B;
}

// Returns a pointer into the constant table, or NULL for an unknown name, which RunStep turns into
// EFI_NOT_FOUND.
STATIC CONST SHIM_PROTOCOL_ENTRY *
FindProtocol (IN CONST CHAR8 *Name)
{
  for (UINTN Index = 0; Index < gShimProtocolCount; Index++) {
    if (SameName (gShimProtocols[Index].Name, Name)) {
      return &gShimProtocols[Index];
    }
  }
  return NULL;
}

STATIC EFI_STATUS
InstallMarker (IN CONST SHIM_STEP *Step)
{
  EFI_HANDLE  Handle = NULL;

  // A NULL handle makes the boot services create a new one. The interface is NULL as well, since a
  // marker only signals by its presence and has nothing to call.
  return gBS->InstallProtocolInterface (&Handle, &Step->Guid, EFI_NATIVE_INTERFACE, NULL);
}

// Performs one step and logs the result. The status is not returned, so a failing step shows up in
// the log but does not keep later steps from running.
STATIC VOID
RunStep (IN CONST SHIM_STEP *Step)
{
  // Stays NULL for markers and unknown names; the logging below depends on that to decide whether
  // there is a table GUID to print.
  CONST SHIM_PROTOCOL_ENTRY  *Entry = NULL;
  EFI_STATUS                 Status;
  QZ_MARKER_LINE             Line;

  if (Step->Action == ShimActionMarker) {
    Status = InstallMarker (Step);
  } else {
    Entry  = FindProtocol (Step->Name);
    // The entry is passed along so that an installer shared between rows could still publish under
    // the right GUID.
    Status = (Entry == NULL) ? EFI_NOT_FOUND : Entry->Install (Step, Entry);
  }
  // Logged after the install, so markers written by notifies that the install triggers appear
  // before this one.
  MarkerBegin (&Line, "SHIM", "Shim", "Install");
  MarkerAddAscii (&Line, "name", Step->Name);
  if (Step->Action == ShimActionMarker) {
    MarkerAddGuid (&Line, "guid", &Step->Guid);
  } else if (Entry != NULL) {
    MarkerAddGuid (&Line, "guid", Entry->Guid);
  }
  MarkerAddAscii (&Line, "point", (Step->Point == ShimPointEntry) ? "entry" : "ready-to-boot");
  // The step's line lets a failed install be traced back to its statement in the configuration.
  MarkerAddDecimal (&Line, "line", Step->Line);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
}

// Runs every step that belongs to Point, in the order of the configuration, so a step may rely on
// earlier ones of the same point. Nothing records that a step has run: calling this twice with one
// point installs its protocols twice.
VOID
ShimRunSteps (IN CONST SHIM_CONFIG *Config, IN SHIM_POINT Point)
{
  for (UINTN Index = 0; Index < Config->StepCount; Index++) {
    if (Config->Steps[Index].Point == Point) {
      RunStep (&Config->Steps[Index]);
    }
  }
}
