/** @file  StartRecovery and the dialogs in front of a recovery run: the code confirmation of a
           boot-failure recovery, the source choice, the failed-recovery dialog and the managed
           recovery's retry dialog; the variable readers of the triggers. Owns mFullBootMarkerAbsent
           and mPendingTriggerType; the entry and the notifies are RecoveryAgentDxe.cpp's. **/
#include "RecoveryAgentInternal.h"
#include "RecoveryAgentStrings.h"

#include <BaseMemoryLib.h>
#include <ImageEntry.h>
#include <BootExecution.h>
#include <DebugLog.h>
#include <DriverUtilities.h>
#include <ManufacturingData.h>
#include <MemoryAllocationLib.h>
#include <QzVariables.h>
#include <RecoveryBoot.h>
#include <SetupVariables.h>

// SendOsRecoveryMessage copies this into each status message it builds.
BOOLEAN  mFullBootMarkerAbsent = FALSE;
UINT8    mPendingTriggerType   = 4;

// Byte Offset of a variable; 0 when it is missing, unreadable or too short.
STATIC
BOOLEAN
ReadVariableByte (
  IN  CONST CHAR16    *Name,
  IN  CONST EFI_GUID  *Guid,
  IN  UINTN           Offset,
  OUT UINT8           *Value
  )
{
  UINT8  *Data;
  UINTN  Size;

  *Value = 0;
  if (EFI_ERROR (GetVariableAlloc (Name, Guid, (VOID **)&Data, &Size))) {
    return FALSE;
  }
  // Guards against a variable shorter than the caller's structure; the byte then reads as 0.
  if (Offset < Size) {
    *Value = Data[Offset];
  }
  FreePool (Data);
  return TRUE;
}

// A missing variable counts as not needed, because ReadVariableByte has set Value to 0.
BOOLEAN
IsOsRecoveryNeeded (
  VOID
  )
{
  UINT8  Value;

  ReadVariableByte (OS_RECOVERY_NEEDED_VARIABLE, &gOsRecoveryVariableGuid, 0, &Value);
  return (Value != 0) ? TRUE : FALSE;
}

// *Type is written only when the result is TRUE, so a caller's preset value survives a missing or
// malformed variable.
BOOLEAN
GetPendingRecoveryTrigger (
  OUT UINT8  *Type
  )
{
  UINT8  *Data;
  UINTN  Size;
  BOOLEAN  Valid;

  if ((Type == NULL) ||
      EFI_ERROR (GetVariableAlloc (OS_RECOVERY_PENDING_TRIGGER_VARIABLE, &gOsRecoveryVariableGuid, (VOID **)&Data, &Size)))
  {
    return FALSE;
  }
  // The variable must be exactly one byte and hold a known request type; anything else is treated
  // as no trigger.
  Valid = ((Size == 1) && (Data[0] <= OS_RECOVERY_REQUEST_KAPLET)) ? TRUE : FALSE;
  if (Valid) {
    *Type = Data[0];
  }
  FreePool (Data);
  return Valid;
}

BOOLEAN
IsFactoryConfigByte24Set (
  VOID
  )
{
  UINT8  Value;

  ReadVariableByte (FACTORY_CONFIG_FLAGS_VARIABLE_NAME, &gFactoryDataVariableGuid,
                    OFFSET_OF (FACTORY_CONFIG_FLAGS, RecoveryAgentFlag), &Value);
  return (Value != 0) ? TRUE : FALSE;
}

BOOLEAN
IsOxwFactoryConfigured (
  VOID
  )
{
  UINT8  Value;

  ReadVariableByte (OXW_FACTORY_CONFIG_FLAGS_VARIABLE, &gOsRecoveryVariableGuid, 0, &Value);
  return (Value != 0) ? TRUE : FALSE;
}

// A missing or short variable gives 0, which selects the first wording in
// ConfirmBootFailureRecovery.
UINT8
ReadSecurityOptionsByte7 (
  VOID
  )
{
  UINT8  Value;

  ReadVariableByte (SECURITY_OPTIONS_VARIABLE_NAME, &gQzVendorVariableGuid,
                    OFFSET_OF (SECURITY_OPTIONS, BootOrderEditable), &Value);
  return Value;
}

// Fills the four setting bytes. A missing variable is returned as an error, which makes
// StartRecovery stop, while a short one succeeds with its absent bytes at 0.
EFI_STATUS
ReadOsRecoverySettings (
  OUT UINT8  Settings[4]
  )
{
  UINT8       *Data;
  UINTN       Size;
  EFI_STATUS  Status;

  // Settings is a pointer here despite its array form, so sizeof would give the pointer's size;
  // hence the constant.
  ZeroMem (Settings, OS_RECOVERY_SETTINGS_SIZE);
  Status = GetVariableAlloc (OS_RECOVERY_SETTINGS_VARIABLE_NAME, &gQzVendorVariableGuid, (VOID **)&Data, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  CopyMem (Settings, Data, MIN (Size, (UINTN)OS_RECOVERY_SETTINGS_SIZE));
  FreePool (Data);
  return EFI_SUCCESS;
}

// The result is inverted: TRUE means the user declined and the recovery must not start.
BOOLEAN
ConfirmBootFailureRecovery (
  VOID
  )
{
  BOOLEAN  Confirmed;

  if (ReadSecurityOptionsByte7 () == 0) {
    // The 4 is the number of string identifiers that follow it; both calls must keep it in step
    // with their list.
    Confirmed = AskRandomCodeConfirmation (FALSE, 0, STR_RECOVERY_TITLE, STR_CONFIRM_PROMPT, 0, TRUE, FALSE, 4,
                                           STR_CONFIRM_NO_OS, STR_BLANK_LINE, STR_CONFIRM_WARNING, STR_BLANK_LINE);
  } else {
    Confirmed = AskRandomCodeConfirmation (FALSE, 0, STR_RECOVERY_TITLE, STR_CONFIRM_PROMPT, 0, TRUE, FALSE, 4,
                                           STR_CONFIRM_NO_UEFI_OS, STR_CONFIRM_LEGACY_ESC, STR_BLANK_LINE,
                                           STR_CONFIRM_WARNING_REINSTALL);
  }
  return Confirmed ? FALSE : TRUE;
}

// Asks for the source and answers with the button positions of the three-button dialog, even when
// the network button is left out.
UINTN
ChooseRecoverySource (
  IN BOOLEAN  NetworkAllowed
  )
{
  // Preset so that a dialog that fails without choosing counts as a cancel.
  UINTN       Selected = RECOVERY_SOURCE_ANSWER_CANCEL;
  EFI_STATUS  Status;

  BeginUiSession ();
  if (NetworkAllowed) {
    Status = ShowDialogEx (STR_SOURCE_TITLE, 2, 3, 2, &Selected, FALSE, 0, 0, STR_SOURCE_LINE_1, STR_SOURCE_LINE_2,
                           STR_BUTTON_FROM_NETWORK, STR_BUTTON_FROM_LOCAL, STR_BUTTON_SOURCE_CANCEL);
  } else {
    Status = ShowDialogEx (STR_SOURCE_TITLE, 2, 2, 2, &Selected, FALSE, 0, 0, STR_SOURCE_LINE_1, STR_SOURCE_LINE_2,
                           STR_BUTTON_FROM_LOCAL, STR_BUTTON_SOURCE_CANCEL);
    // Button 0 (local) becomes 1 and button 1 (cancel) becomes 2. A failed dialog is not shifted,
    // or the preset cancel would move to an undefined answer.
    if (Status == EFI_SUCCESS) {
      Selected++;   // the answers keep the three-button meaning
    }
  }
  EndUiSession ();
  return (Status == EFI_ABORTED) ? RECOVERY_SOURCE_ANSWER_CANCEL : Selected;
}

// Offers to continue the boot or shut down; returning means the boot goes on. The title is looked
// up by request type, so the order of Titles must follow the request numbers.
VOID
ShowRecoveryFailedDialog (
  IN UINTN  RequestType
  )
{
  STATIC CONST EFI_STRING_ID  Titles[] = { STR_FAILED_USER, STR_FAILED_BOOT_FAILURE, STR_FAILED_APPLICATION,
                                           STR_FAILED_KAPLET };
  // Matches no button, so a dialog that sets no selection does not shut the machine down.
  UINTN                       Selected = MAX_UINTN;
  EFI_STATUS                  Status;

  Status = ShowDialog ((RequestType < ARRAY_SIZE (Titles)) ? Titles[RequestType] : STR_FAILED_OTHER, 2, 2, 1,
                       &Selected, TRUE, RECOVERY_FAILED_DIALOG_SECONDS, STR_FAILED_LINE, STR_BLANK_LINE_2,
                       STR_BUTTON_CONTINUE_BOOT, STR_BUTTON_SHUTDOWN);
  // A timeout is acted on like a key press, using whichever button the dialog reports.
  if (((Status == EFI_SUCCESS) || (Status == EFI_TIMEOUT)) && (Selected == 1)) {
    gRT->ResetSystem (EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  }
}

// Gives 0 for retry and 1 for cancel. *Choice is left alone when the dialog fails with another
// error.
EFI_STATUS
ShowManagedRecoveryRetryDialog (
  OUT UINTN  *Choice
  )
{
  BOOLEAN     TimeoutActive = TRUE;
  UINT8       Seconds       = RECOVERY_RETRY_DIALOG_SECONDS;
  UINTN       Selected;
  EFI_STATUS  Status;

  if (Choice == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BeginUiSession ();
  do {
    // Set again for every showing, because the aborted one may have changed it.
    Selected = 0;
    Status   = ShowDialogEx (STR_RECOVERY_FAILED_TITLE, 7, 2, 0, &Selected, TimeoutActive, Seconds, 0,
                             STR_RETRY_REASON, STR_BLANK_LINE_3, STR_RETRY_UNKNOWN_ERROR, STR_RETRY_ERROR_TEXT,
                             STR_BLANK_LINE_3, STR_RETRY_AUTOMATIC, STR_BLANK_LINE_3,
                             STR_BUTTON_RETRY_RECOVERY, STR_BUTTON_CANCEL_RECOVERY);
    // Only the first showing counts down to the automatic retry.
    TimeoutActive = FALSE;
    // Leaving the first dialog with EFI_ABORTED therefore ends the countdown: the next showing
    // waits for a real choice.
    Seconds       = 0;
  } while (Status == EFI_ABORTED);
  EndUiSession ();

  // An expired countdown is reported as success with the retry button chosen, so the caller need
  // not treat it separately.
  if (Status == EFI_TIMEOUT) {
    *Choice = 0;
    return EFI_SUCCESS;
  }
  if (Status == EFI_SUCCESS) {
    *Choice = Selected;
  }
  return Status;
}

// The route taken when the factory flag is set: local recovery through another driver's protocol,
// for user requests alone.
STATIC
EFI_STATUS
ForwardToRecoveryBoot (
  IN UINTN        RequestType,
  IN CONST UINT8  *Token OPTIONAL
  )
{
  RECOVERY_BOOT_PROTOCOL  *RecoveryBoot;
  EFI_STATUS              Status;

  if (RequestType != OS_RECOVERY_REQUEST_USER) {
    return EFI_INVALID_PARAMETER;
  }
  Status = gBS->LocateProtocol (&gRecoveryBootProtocolGuid, NULL, (VOID **)&RecoveryBoot);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return RecoveryBoot->BootLocalRecovery (0, (VOID *)Token);
}

// The SMM handler's consent (message 5), after the code for a boot-failure request.
STATIC
EFI_STATUS
AnnounceRecovery (
  IN UINTN        RequestType,
  IN CONST UINT8  *Token OPTIONAL,
  IN CONST UINT8  Settings[4],
  OUT BOOLEAN     *Declined
  )
{
  UINT8  Pending;

  *Declined = FALSE;
  if (RequestType == OS_RECOVERY_REQUEST_BOOT_FAILURE) {
    // Only the presence of a valid pending trigger matters here, not its type. The code is asked
    // for when there is none and setting bytes 2 and 3 are both nonzero.
    if (!GetPendingRecoveryTrigger (&Pending) && (Settings[2] != 0) && (Settings[3] != 0)) {
      *Declined = ConfirmBootFailureRecovery ();
      if (*Declined) {
        return EFI_ABORTED;
      }
    }
  }
  // An error from the handler stops the recovery, and an answer that requests a reset restarts the
  // machine inside this call.
  return SendRecoverySmmMessage (OS_RECOVERY_SMM_STARTED, Token, (UINT8)RequestType);
}

// Checks whether a recovery may run, gets consent, settles the source and calls RunRecovery. The
// factory flag is tested before the settings are read, so that route does not depend on them.
EFI_STATUS
EFIAPI
StartRecovery (
  IN UINTN        RequestType,
  IN CONST UINT8  *Token OPTIONAL
  )
{
  UINT8       Settings[OS_RECOVERY_SETTINGS_SIZE];
  UINT8       Choice;
  BOOLEAN     Declined;
  EFI_TPL     CallerTpl;
  EFI_STATUS  Status;

  if (QueryPlatformMode ()) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsFactoryConfigByte24Set ()) {
    return ForwardToRecoveryBoot (RequestType, Token);
  }
  Status = ReadOsRecoverySettings (Settings);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Recovery is switched off: the caller gets EFI_SUCCESS although nothing was run.
  if (Settings[0] == 0) {
    return EFI_SUCCESS;
  }
  // An unknown type is refused before the handler hears of it.
  if (RequestType > OS_RECOVERY_REQUEST_KAPLET) {
    return EFI_ABORTED;
  }
  Status = AnnounceRecovery (RequestType, Token, Settings, &Declined);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Stays in force for requests other than the user's, which are not asked for a source.
  Choice = RECOVERY_CHOICE_ANY;
  if (RequestType == OS_RECOVERY_REQUEST_USER) {
    switch (ChooseRecoverySource (Settings[1] != 0)) {
      case RECOVERY_SOURCE_ANSWER_NETWORK: Choice = RECOVERY_CHOICE_NETWORK; break;
      case RECOVERY_SOURCE_ANSWER_LOCAL:   Choice = RECOVERY_CHOICE_LOCAL;   break;
      default:
        // The handler has already been told that the recovery started, so cancelling leaves
        // through a warm reset instead of continuing the boot.
        gRT->ResetSystem (EfiResetWarm, EFI_SUCCESS, 0, NULL);
        return EFI_ABORTED;
    }
  }

  // The run needs timers, keyboard and network: it runs at TPL_APPLICATION.
  CallerTpl = gBS->RaiseTPL (TPL_HIGH_LEVEL);
  // Raising the TPL was the way to learn the caller's level; the run then goes below it if the
  // caller was higher.
  gBS->RestoreTPL (TPL_APPLICATION);
  Status = RunRecovery (RequestType, Choice, Token);
  // RestoreTPL can only lower the level, so it is raised to the top before dropping to the
  // caller's.
  gBS->RaiseTPL (TPL_HIGH_LEVEL);
  gBS->RestoreTPL (CallerTpl);

  // An application request gets its error only as the return value; for the other types the dialog
  // may shut the machine down.
  if (EFI_ERROR (Status) && (RequestType != OS_RECOVERY_REQUEST_APPLICATION)) {
    ShowRecoveryFailedDialog (RequestType);
  }
  return Status;
}
