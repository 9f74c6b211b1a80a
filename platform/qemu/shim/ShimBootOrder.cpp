/** @file  The shim's stand-ins for the platform services the boot-order driver calls:
           SETUP_QUESTION_DISPATCH_PROTOCOL (install QuestionDispatch), which keeps the handlers
           registered per question and hands them out one by one, and BOOT_DEVICE_CLASS_PROTOCOL
           (install BootDeviceClass [name=<text> path=<device-path text> instance=<n> class=<1..3>
           key=<n> sort=<n>]) with no protected descriptions and, when a path is given, one
           managed, enabled UEFI class node (legacy list empty), whose slot 40 logs its call.
           Every call is logged. Owns the handler table, the class protocol and its node. **/
#include "ShimInternal.h"
#include "ShimSettings.h"
#include <ImageEntry.h>
#include <QemuMarker.h>
#include <SetupQuestionDispatch.h>
#include <BootDeviceClass.h>
#include <SetupServices.h>
#include <DevicePathTextLib.h>
#include <StringLib.h>
#include <BaseMemoryLib.h>

#define SHIM_QUESTION_HANDLERS_MAX  64

typedef struct {
  UINTN             QuestionId;
  QUESTION_HANDLER  Handler;
} SHIM_QUESTION_HANDLER;

STATIC SHIM_QUESTION_HANDLER  mHandlers[SHIM_QUESTION_HANDLERS_MAX];
STATIC UINTN                  mHandlerCount;
// GetNextQuestionHandler's position: the question it walks and the next table index.
STATIC UINTN                  mWalkQuestion = MAX_UINTN;
STATIC UINTN                  mWalkNext;

STATIC EFI_STATUS
LogDispatch (IN CONST CHAR8 *Member, IN UINTN QuestionId, IN EFI_STATUS Status)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "QuestionDispatch", Member);
  MarkerAddHex (&Line, "question", QuestionId);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

STATIC EFI_STATUS EFIAPI
DispatchRegister (IN UINTN QuestionId, IN QUESTION_HANDLER Handler)
{
  if (Handler == NULL) {
    return LogDispatch ("RegisterQuestionHandler", QuestionId, EFI_INVALID_PARAMETER);
  }
  if (mHandlerCount >= SHIM_QUESTION_HANDLERS_MAX) {
    return LogDispatch ("RegisterQuestionHandler", QuestionId, EFI_OUT_OF_RESOURCES);
  }
  mHandlers[mHandlerCount].QuestionId = QuestionId;
  mHandlers[mHandlerCount].Handler    = Handler;
  mHandlerCount++;
  return LogDispatch ("RegisterQuestionHandler", QuestionId, EFI_SUCCESS);
}

// The handlers of one question in registration order: EFI_VOLUME_FULL while more follow,
// EFI_SUCCESS for the last, EFI_NOT_FOUND when there is none (left); the walk then starts over.
STATIC EFI_STATUS EFIAPI
DispatchGetNext (IN UINTN QuestionId, OUT QUESTION_HANDLER *Handler)
{
  UINTN  Index;
  UINTN  Later;

  if (Handler == NULL) {
    return LogDispatch ("GetNextQuestionHandler", QuestionId, EFI_INVALID_PARAMETER);
  }
  if (QuestionId != mWalkQuestion) {
    mWalkQuestion = QuestionId;
    mWalkNext     = 0;
  }
  for (Index = mWalkNext; (Index < mHandlerCount) && (mHandlers[Index].QuestionId != QuestionId); Index++) {
  }
  if (Index >= mHandlerCount) {
    mWalkQuestion = MAX_UINTN;
    return LogDispatch ("GetNextQuestionHandler", QuestionId, EFI_NOT_FOUND);
  }
  *Handler = mHandlers[Index].Handler;
  for (Later = Index + 1; (Later < mHandlerCount) && (mHandlers[Later].QuestionId != QuestionId); Later++) {
  }
  mWalkNext = Index + 1;
  if (Later >= mHandlerCount) {
    mWalkQuestion = MAX_UINTN;
    return LogDispatch ("GetNextQuestionHandler", QuestionId, EFI_SUCCESS);
  }
  return LogDispatch ("GetNextQuestionHandler", QuestionId, EFI_VOLUME_FULL);
}

STATIC SETUP_QUESTION_DISPATCH_PROTOCOL  mDispatch = { DispatchRegister, NULL, DispatchGetNext };

EFI_STATUS
ShimInstallQuestionDispatch (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  EFI_HANDLE  Handle = NULL;

  if (Step->ParamCount != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mDispatch);
}

// SETUP_EXIT_ACTION_PROTOCOL (install SetupExitAction): both members log their call and answer
// FALSE, so no reset follows.
STATIC BOOLEAN
LogExitAction (IN CONST CHAR8 *Member)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "SetupExitAction", Member);
  MarkerAddBool (&Line, "reset", FALSE);
  MarkerEmit (&Line);
  return FALSE;
}

STATIC BOOLEAN EFIAPI ExitSaveChanges (VOID) { return LogExitAction ("SaveChangesAndExit"); }
STATIC BOOLEAN EFIAPI ExitOptionRoms (VOID) { return LogExitAction ("ThirdPartyOptionRomManagement"); }
STATIC SETUP_EXIT_ACTION_PROTOCOL  mExitActions = { ExitSaveChanges, ExitOptionRoms };

EFI_STATUS
ShimInstallSetupExitAction (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  EFI_HANDLE  Handle = NULL;

  if (Step->ParamCount != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mExitActions);
}

STATIC BOOT_DEVICE_CLASS_PROTOCOL  mClasses;
STATIC LIST_ENTRY                  mLegacyClasses;
STATIC LIST_ENTRY                  mUefiClasses;
STATIC PROTECTED_DESCRIPTION_LIST  mProtected;
STATIC BOOT_CLASS_NODE             mUefiNode;
STATIC CHAR16                      mUefiNodeName[SHIM_CONFIG_VALUE_SIZE];

STATIC EFI_STATUS EFIAPI
ClassesInitialize (IN BOOT_DEVICE_CLASS_PROTOCOL *This)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "BootDeviceClass", "Initialize");
  MarkerAddBool (&Line, "this", This == &mClasses);
  MarkerAddStatus (&Line, "status", EFI_SUCCESS);
  MarkerEmit (&Line);
  return EFI_SUCCESS;
}

// The value of Key in Step, NULL when absent.
STATIC CONST CHAR8 *
StepText (IN CONST SHIM_STEP *Step, IN CONST CHAR8 *Key)
{
  for (UINTN Index = 0; Index < Step->ParamCount; Index++) {
    if (AsciiStrCmp (Step->Params[Index].Key, Key) == 0) {
      return Step->Params[Index].Value;
    }
  }
  return NULL;
}

// The statement's UEFI class node: its path is required, the rest defaults to instance 1, class 3
// (either medium), class key 1 and sort key 1.
STATIC EFI_STATUS
BuildUefiNode (IN CONST SHIM_STEP *Step)
{
  STATIC CONST CHAR8 *CONST  Keys[] = { "name", "path", "instance", "class", "key", "sort" };
  CONST CHAR8                *PathText = StepText (Step, "path");
  CONST CHAR8                *Name     = StepText (Step, "name");
  CHAR16                     Wide[SHIM_CONFIG_VALUE_SIZE];
  UINT64                     Instance, Class, Key, Sort;

  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys)) || (PathText == NULL) ||
      !ShimNumberParam (Step, "instance", 255, 1, &Instance) || !ShimNumberParam (Step, "class", 3, 3, &Class) || (Class == 0) ||
      !ShimNumberParam (Step, "key", 0xFFFF, 1, &Key) || !ShimNumberParam (Step, "sort", 0xFFFFFFFF, 1, &Sort) ||
      EFI_ERROR (AsciiStrToUnicodeStrS (PathText, Wide, ARRAY_SIZE (Wide))) ||
      ((Name != NULL) && EFI_ERROR (AsciiStrToUnicodeStrS (Name, mUefiNodeName, ARRAY_SIZE (mUefiNodeName)))))
  {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem (&mUefiNode, sizeof (mUefiNode));
  mUefiNode.Path = ConvertTextToDevicePath (Wide);
  if (mUefiNode.Path == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  mUefiNode.ClassKey = Key;
  mUefiNode.SortKey  = Sort;
  mUefiNode.Class    = (UINT8)Class;
  mUefiNode.Enabled  = TRUE;
  mUefiNode.Managed  = TRUE;
  mUefiNode.Name     = (Name != NULL) ? mUefiNodeName : NULL;
  mUefiNode.Instance = (UINT16)Instance;
  InsertTailList (&mUefiClasses, &mUefiNode.Link);
  return EFI_SUCCESS;
}

EFI_STATUS
ShimInstallBootDeviceClass (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  EFI_HANDLE  Handle = NULL;
  EFI_STATUS  Status;

  InitializeListHead (&mLegacyClasses);
  InitializeListHead (&mUefiClasses);
  if (Step->ParamCount != 0) {
    Status = BuildUefiNode (Step);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  mClasses.Initialize            = ClassesInitialize;
  mClasses.LegacyClassList       = &mLegacyClasses;
  mClasses.UefiClassList         = &mUefiClasses;
  mClasses.ProtectedDescriptions = &mProtected;
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mClasses);
}
