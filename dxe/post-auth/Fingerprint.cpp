/** @file  Fingerprint login: the capture loop shared by identification, verification of one user
           and fingerprint-only verification, the reader's progress callbacks and the dialog that
           shows what the reader reports. The store decides every match. **/
#include "PostAuthInternal.h"

#include <BaseMemoryLib.h>
#include <DriverUtilities.h>
#include <MemoryAllocationLib.h>
#include <StringLib.h>
#include <PcdLib.h>
#include <PlatformPcds.h>
#include <ImageEntry.h>

// Three entry points fill the shared mFlow and pass RunCapture a progress callback. RunCapture
// hands it to the reader and also calls it directly with the store's verdict. The callback builds
// the option list if its flow has one, draws the dialog and leaves the dialog's result in mFlow. A
// captured sample goes to VerifyFingerprintSample, where the credential store accepts or rejects
// it, and the loop ends on a match, a choice, an abort or a device failure. Because the state is
// global, one flow runs at a time and must finish with EndFlow before the next begins.
#define FINGERPRINT_VERIFIED_STALL_US  800000
#define CREDENTIAL_ID_SIZE             16
#define FINGERPRINT_MAX_LINES          5

namespace {

// FlowIdentify gives the store no user handle, so the templates have to name the user. FlowVerify
// and FlowAdmin check against mFlow.User, and FlowAdmin also turns the dialog's options off.
enum FLOW_KIND { FlowIdentify, FlowVerify, FlowAdmin };

// The flow in progress.
struct FINGERPRINT_FLOW {
  CHAR16                  *Title;
  FINGERPRINT_OPTION      **Options;      // NULL-terminated
  // One block holding the entries that Options points into, so both arrays are allocated and freed
  // together.
  FINGERPRINT_OPTION      *OptionStore;
  UINT32                  *OptionKinds;   // verification: the kind of each option
  UINTN                   OptionCount;
  // Borrowed from the caller: the options get copies, and EndFlow drops this pointer without
  // freeing it.
  CHAR16                  **Names;        // identification: the listed users
  UINTN                   NameCount;
  CREDENTIAL_USER_RECORD  *User;
  UINT64                  OptionsUser;    // the user the options were built for
  // Tells whether OptionsUser is valid, so no handle value has to be reserved to mean "none".
  BOOLEAN                 HaveOptionsUser;
  // Index into the options, written when the dialog ends with success or abort.
  UINT64                  Chosen;
  UINT32                  ChosenKind;
  // The dialog's raw result. The reader gets only success or abort from the callback, so
  // RunCapture reads the exact status here.
  EFI_STATUS              DialogStatus;
  BOOLEAN                 ShowOptions;
  // Set only after the store accepted a sample. The "verified" text depends on it, so a verified
  // status coming from the reader alone does not show that text.
  BOOLEAN                 MatchRecorded;
  // The last text shown, repeated when the reader reports a status that brings no new message.
  EFI_STRING_ID           LastMessage;
};

FINGERPRINT_FLOW             mFlow = { NULL, NULL, NULL, NULL, 0, NULL, 0, NULL, 0, FALSE, 0, 0, EFI_NOT_READY, FALSE, FALSE,
                                       STR_FINGERPRINT_BLANK };
BIOMETRIC_SERVICE_PROTOCOL   *mBiometric;
FINGERPRINT_DIALOG_PROTOCOL  *mDialog;
// The highlighted dialog entry. It lives outside the calls so that redrawing on each progress
// report keeps the highlight, and it returns to 0 when the dialog ends.
UINT16                       mSelection;
// The pool copy of the picture the dialog shows and where it was copied from.
DIALOG_IMAGE_DESCRIPTOR      mDescriptor;
CONST VOID                   *mDescriptorSource;

// Forgetting the source address along with the image matters: with a stale address the next
// callback would take the picture as already copied and show none.
VOID
ClearDescriptor (VOID)
{
  FreePoolAndNull (&mDescriptor.Image);
  ZeroMem (&mDescriptor, sizeof (mDescriptor));
  mDescriptorSource = NULL;
}

// Frees the arrays but not the texts, so FreeOptionTexts has to run first while OptionStore and
// OptionCount still describe them. Clearing HaveOptionsUser makes the next verification callback
// build the list again.
VOID
FreeOptions (VOID)
{
  FreePoolAndNull ((VOID **)&mFlow.Options);
  FreePoolAndNull ((VOID **)&mFlow.OptionStore);
  FreePoolAndNull ((VOID **)&mFlow.OptionKinds);
  mFlow.OptionCount     = 0;
  mFlow.HaveOptionsUser = FALSE;
}

VOID
FreeOptionTexts (VOID)
{
  for (UINTN Index = 0; (mFlow.OptionStore != NULL) && (Index < mFlow.OptionCount); Index++) {
    FreePoolAndNull ((VOID **)&mFlow.OptionStore[Index].Text);
  }
}

// Options of Count entries; Texts are pool strings the options take over (identification
// passes copies of the names).
BOOLEAN
AllocateOptions (IN UINTN Count)
{
  // The old texts go first, because FreeOptions zeroes the count that finds them.
  FreeOptionTexts ();
  FreeOptions ();
  // The extra zeroed entry is the NULL terminator, and it also keeps the sizes above zero when
  // Count is 0.
  mFlow.Options     = (FINGERPRINT_OPTION **)AllocateZeroPool ((Count + 1) * sizeof (FINGERPRINT_OPTION *));
  mFlow.OptionStore = (FINGERPRINT_OPTION *)AllocateZeroPool ((Count + 1) * sizeof (FINGERPRINT_OPTION));
  mFlow.OptionKinds = (UINT32 *)AllocateZeroPool ((Count + 1) * sizeof (UINT32));
  // All three arrays or none: after a partial failure Options is NULL again, which the callbacks
  // pass on as "no options".
  if ((mFlow.Options == NULL) || (mFlow.OptionStore == NULL) || (mFlow.OptionKinds == NULL)) {
    FreeOptions ();
    return FALSE;
  }
  return TRUE;
}

// Call with Index rising from 0 without gaps and below the allocated Count, since OptionCount
// becomes Index + 1 and FreeOptionTexts releases just that many texts.
VOID
SetOption (IN UINTN Index, IN CHAR16 *Text)
{
  FINGERPRINT_OPTION  *Option = &mFlow.OptionStore[Index];
  Option->Text      = Text;
  Option->Value     = Index;
  Option->Reserved1 = 0xFF;
  Option->Reserved2 = 0xFF;
  mFlow.Options[Index] = Option;
  mFlow.OptionCount    = Index + 1;
}

// Run after each RunCapture, whatever its result. Chosen and ChosenKind are left as they are; the
// user record and the names stay the caller's.
VOID
EndFlow (VOID)
{
  FreeOptionTexts ();
  FreeOptions ();
  ClearDescriptor ();
  mFlow.Names = NULL;
  mFlow.User  = NULL;
}

// Zeroes and frees one capture's buffers.
VOID
FreeCapture (IN VOID *Sample, IN UINT32 SampleBytes, IN VOID *Templates, IN UINT16 TemplateCount, IN VOID *Extra)
{
  // Biometric data is wiped before the pool gets it back, as FreePool does not promise to clear
  // it. The sizes must be those the capture returned; Extra is wiped for one byte per template.
  if (Sample != NULL) {
    ZeroMem (Sample, SampleBytes);
    FreePool (Sample);
  }
  if (Templates != NULL) {
    ZeroMem (Templates, (UINTN)TemplateCount * FINGERPRINT_TEMPLATE_BYTES);
    FreePool (Templates);
  }
  if (Extra != NULL) {
    ZeroMem (Extra, TemplateCount);
    FreePool (Extra);
  }
}

/**
  The capture loop of every flow. *Matched is TRUE only when the store accepted a sample.
  On EFI_SUCCESS without a match mFlow.Chosen / ChosenKind hold the dialog's choice.
**/
EFI_STATUS
RunCapture (IN FLOW_KIND Kind, IN FINGERPRINT_PROGRESS Progress, OUT BOOLEAN *Matched)
{
  BIOMETRIC_SERVICE_PROTOCOL  *Reader = GetBiometricService ();

  *Matched = FALSE;
  if (Reader == NULL) {
    return EFI_DEVICE_ERROR;
  }
  // Start without a picture, match or message from an earlier flow, as these globals outlive a
  // call.
  ClearDescriptor ();
  mFlow.ShowOptions   = (Kind != FlowAdmin);
  mFlow.MatchRecorded = FALSE;
  mFlow.LastMessage   = STR_FINGERPRINT_BLANK;
  for (;;) {
    // Declared inside the loop so that each capture starts with null buffers and zero sizes;
    // FreeCapture then never sees a pointer from the previous round.
    UINT16      Status        = FINGERPRINT_CAPTURE_PRESET;
    VOID        *Sample       = NULL;
    UINT32      SampleBytes   = 0;
    UINT16      TemplateCount = 0;
    VOID        *Templates    = NULL;
    VOID        *Extra        = NULL;
    EFI_STATUS  Captured;

    // Reset before each capture, so a result seen below comes from this round. If no callback
    // changes it, none of the exits below applies and the loop captures again.
    mFlow.DialogStatus = EFI_NOT_READY;
    // The flag is raised only around the Capture call and lowered before any result is examined,
    // so no exit path leaves it set.
    LibPcdSetBoolS (PCD_TOKEN_FINGERPRINT_CAPTURE_ACTIVE, TRUE);
    Captured = Reader->Capture (0, 0, &Status, &Sample, &SampleBytes, &TemplateCount, &Templates, &Extra, Progress, 0, 0);
    LibPcdSetBoolS (PCD_TOKEN_FINGERPRINT_CAPTURE_ACTIVE, FALSE);

    if ((Captured == EFI_UNSUPPORTED) ||
        (!EFI_ERROR (Captured) && ((Status == 1) || (Status == 2) || (Status == 4) || (Status == 5)))) {
      FreeCapture (Sample, SampleBytes, Templates, TemplateCount, Extra);
      return EFI_DEVICE_ERROR;
    }
    if (!EFI_ERROR (Captured) && (Status == FINGERPRINT_STATUS_NOT_RECOGNISED)) {
      FreeCapture (Sample, SampleBytes, Templates, TemplateCount, Extra);
      return EFI_SUCCESS;   // the user chose an entry of the dialog
    }
    if (!EFI_ERROR (Captured) && (Status == FINGERPRINT_STATUS_SAMPLE)) {
      // Both start as a rejection, because VerifyFingerprintSample writes Match only on success.
      UINT8    Verdict = FINGERPRINT_STATUS_NOT_RECOGNISED;
      UINT64   Handle  = (mFlow.User != NULL) ? mFlow.User->Handle : 0;
      BOOLEAN  Match   = FALSE;
      // A null handle asks for identification among the enrolled users; otherwise the sample must
      // belong to this one user.
      VerifyFingerprintSample (Sample, SampleBytes, TemplateCount, Templates, (Kind != FlowIdentify) ? &Handle : NULL,
                               &Match, &Verdict);
      if ((Verdict == FINGERPRINT_STATUS_VERIFIED) || (Verdict == FINGERPRINT_STATUS_NOT_RECOGNISED)) {
        // The reader has returned by now, so the callback is called directly to show the verdict.
        // This can also replace DialogStatus, which is read below.
        Progress (Verdict, NULL);
      }
      *Matched = Match;
    }
    FreeCapture (Sample, SampleBytes, Templates, TemplateCount, Extra);
    // Tested before the dialog's result: an accepted sample ends the flow with success even if the
    // dialog showing the verdict was aborted.
    if (*Matched) {
      return EFI_SUCCESS;
    }
    // Success here means that an option was chosen, not that a finger matched; callers must look
    // at *Matched.
    if ((mFlow.DialogStatus == EFI_SUCCESS) || (mFlow.DialogStatus == EFI_ABORTED)) {
      return mFlow.DialogStatus;
    }
    if (mFlow.DialogStatus == EFI_NOT_STARTED) {
      // No dialog to show the reader's state: fingerprint login cannot work, the password can.
      return EFI_DEVICE_ERROR;
    }
  }
}

// Keeps the exact status for RunCapture and reduces it for the reader. EFI_NOT_READY, for example,
// reaches the reader as EFI_ABORTED but stays EFI_NOT_READY in mFlow.
EFI_STATUS
AfterDialog (IN EFI_STATUS Status)
{
  mFlow.DialogStatus = Status;
  return EFI_ERROR (Status) ? EFI_ABORTED : EFI_SUCCESS;
}

}  // namespace

BIOMETRIC_SERVICE_PROTOCOL *
GetBiometricService (VOID)
{
  // Located once and then cached. A failure leaves NULL, so a later call looks again.
  if (mBiometric == NULL) {
    if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gBiometricServiceProtocolGuid, NULL, (VOID **)&mBiometric))) {
      mBiometric = NULL;
    }
  }
  return mBiometric;
}

// Takes one credential id of the user, asks for the size of its kind list, then reads the list. On
// success the caller owns *Kinds and must free it; on failure the outputs are FALSE, 0 and NULL.
EFI_STATUS
GetUserCredentialKinds (IN UINT64 UserHandle, OUT BOOLEAN *HasFingerprint, OUT UINTN *Count, OUT UINT32 **Kinds)
{
  CREDENTIAL_STORE_PROTOCOL  *Store = NULL;
  UINT8                      Id[CREDENTIAL_ID_SIZE] = {};
  UINTN                      IdSize = sizeof (Id);
  UINTN                      One    = 1;
  UINTN                      Bytes  = 0;
  UINTN                      Found  = 0;
  EFI_STATUS                 Status;

  *HasFingerprint = FALSE;
  *Count          = 0;
  *Kinds          = NULL;
  Status = GetCredentialStore ((VOID **)&Store);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = Store->GetCredentialId (UserHandle, &IdSize, Id, &One);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = Store->GetCredentialKinds (UserHandle, Id, &Bytes, NULL, &Found);
  // With no buffer given, "too small" is the expected answer. Plain success means there was
  // nothing to return, so it becomes EFI_NOT_FOUND.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }
  if (Bytes < sizeof (UINT32)) {
    return EFI_NOT_FOUND;
  }
  // Kept apart because the second call receives Bytes by address and may change it, while the
  // bound below needs the size really allocated.
  UINTN   Allocated = Bytes;
  UINT32  *List     = (UINT32 *)AllocateZeroPool (Allocated);
  if (List == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Found  = 0;
  Status = Store->GetCredentialKinds (UserHandle, Id, &Bytes, List, &Found);
  if (EFI_ERROR (Status)) {
    FreePool (List);
    return Status;
  }
  // The store's count is not taken beyond the buffer: with 8 bytes allocated, at most 2 kinds are
  // read.
  if (Found > Allocated / sizeof (UINT32)) {
    Found = Allocated / sizeof (UINT32);
  }
  for (UINTN Index = 0; Index < Found; Index++) {
    *HasFingerprint = *HasFingerprint || (List[Index] == 1);
  }
  *Count = Found;
  *Kinds = List;
  return EFI_SUCCESS;
}

BOOLEAN
UserHasFingerprint (IN UINT64 UserHandle)
{
  VOID     *Store = NULL;
  BOOLEAN  HasFingerprint = FALSE;
  UINTN    Count = 0;
  UINT32   *Kinds = NULL;

  // Without a reader or a store an enrolled finger is of no use, so the answer is FALSE before the
  // kinds are read.
  if ((GetBiometricService () == NULL) || EFI_ERROR (GetCredentialStore (&Store))) {
    return FALSE;
  }
  if (EFI_ERROR (GetUserCredentialKinds (UserHandle, &HasFingerprint, &Count, &Kinds))) {
    return FALSE;
  }
  FreePoolAndNull ((VOID **)&Kinds);
  return HasFingerprint;
}

// For a known user the sample is verified directly. Otherwise the templates first yield a handle,
// and the sample must still verify against it, so identification alone is never a match. *Matched
// is left untouched on failure, so the caller presets it to FALSE.
BOOLEAN
VerifyFingerprintSample (IN VOID *Sample, IN UINT32 SampleBytes, IN UINT16 TemplateCount, IN VOID *Templates,
                         IN UINT64 *UserHandle, OUT BOOLEAN *Matched, OUT UINT8 *Status)
{
  CREDENTIAL_STORE_PROTOCOL  *Store = NULL;
  UINT64                     Handle = 0;

  *Status = FINGERPRINT_STATUS_NOT_RECOGNISED;
  if ((TemplateCount == 0) || (Templates == NULL) || EFI_ERROR (GetCredentialStore ((VOID **)&Store))) {
    return FALSE;
  }
  if (UserHandle != NULL) {
    Handle = *UserHandle;
  } else if (EFI_ERROR (Store->IdentifyTemplates (CREDENTIAL_KIND_DIRECTORY, 1, Templates,
                                                  (UINTN)TemplateCount * FINGERPRINT_TEMPLATE_BYTES, &Handle))) {
    return FALSE;
  }
  if (!Store->VerifyCredential (Handle, CREDENTIAL_KIND_DIRECTORY, 1, Sample, SampleBytes)) {
    return FALSE;
  }
  *Matched            = TRUE;
  *Status             = FINGERPRINT_STATUS_VERIFIED;
  mFlow.MatchRecorded = TRUE;
  return TRUE;
}

// Besides choosing the text, this refreshes the picture that ShowFingerprintDialog passes on, so
// it must run before Show.
EFI_STRING_ID
FingerprintStatusToStringId (IN VOID *Picture, IN UINT8 Status)
{
  EFI_STRING_ID  Id;

  // Copies only when the source address changes, which spares an allocation on each progress
  // report. If the copy fails the source is recorded as NULL, and the next call tries again.
  if ((Picture != NULL) && (Picture != mDescriptorSource)) {
    UINT32  Size = BmpFileSize (Picture);
    VOID    *Copy = AllocateCopyPool (Size, Picture);
    FreePoolAndNull (&mDescriptor.Image);
    mDescriptor.Reserved  = 0;
    mDescriptor.Kind      = DIALOG_IMAGE_KIND_PICTURE;
    mDescriptor.Image     = Copy;
    mDescriptor.ImageSize = (Copy != NULL) ? Size : 0;
    mDescriptorSource     = (Copy != NULL) ? Picture : NULL;
  }
  switch (Status) {
    case 0: case 1: case 2: case FINGERPRINT_STATUS_NO_CHANGE:
      // These statuses carry no news: the previous text stays while there is a picture, else the
      // line is blank.
      Id = (Picture != NULL) ? mFlow.LastMessage : STR_FINGERPRINT_BLANK;
      break;
    case FINGERPRINT_STATUS_NOTHING: case FINGERPRINT_STATUS_NOTHING2:
      Id = STR_EMPTY;
      break;
    case FINGERPRINT_STATUS_BAD_PLACEMENT: case FINGERPRINT_STATUS_BAD_PLACEMENT2: case FINGERPRINT_STATUS_BAD_PLACEMENT3:
      Id = STR_SWIPE_FIRST_JOINT;
      break;
    case FINGERPRINT_STATUS_TOO_FAST:
      Id = STR_SWIPE_SLOWER;
      break;
    case FINGERPRINT_STATUS_TOO_SLOW:
      Id = STR_SWIPE_FASTER;
      break;
    case FINGERPRINT_STATUS_VERIFIED:
      Id = mFlow.MatchRecorded ? STR_FINGERPRINT_VERIFIED : STR_FINGERPRINT_BLANK;
      break;
    default:
      Id = STR_FINGERPRINT_NOT_RECOGNISED;
      break;
  }
  mFlow.LastMessage = Id;
  return Id;
}

EFI_STATUS
ShowFingerprintDialog (IN UINT8 Status, IN VOID *Picture, IN CONST EFI_STRING_ID *ExtraLines, IN FINGERPRINT_OPTION **Options,
                       IN UINTN ExtraCount)
{
  // Zeroed and one longer than the limit, so the list stays NULL-terminated when full.
  // Verification can fill it: two extra lines, the swipe line, the message and "swipe again" make
  // 5.
  MESSAGE_LINE  *Lines[FINGERPRINT_MAX_LINES + 1] = {};
  UINTN         LineCount = 0;
  UINT64        Chosen    = 0;
  EFI_STATUS    Result;

  if ((mDialog == NULL) &&
      EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gFingerprintDialogProtocolGuid, NULL, (VOID **)&mDialog))) {
    mDialog = NULL;
    return EFI_NOT_STARTED;
  }
  for (UINTN Index = 0; (ExtraLines != NULL) && (Index < ExtraCount); Index++) {
    AppendMessageLine (Lines, &LineCount, ExtraLines[Index], FINGERPRINT_MAX_LINES);
  }
  AppendMessageLine (Lines, &LineCount, (Status == 0) ? STR_SWIPE_YOUR_FINGER : STR_EMPTY, FINGERPRINT_MAX_LINES);
  EFI_STRING_ID  Message = FingerprintStatusToStringId (Picture, Status);
  AppendMessageLine (Lines, &LineCount, Message, FINGERPRINT_MAX_LINES);
  if (Message == STR_FINGERPRINT_NOT_RECOGNISED) {
    AppendMessageLine (Lines, &LineCount, STR_PLEASE_SWIPE_AGAIN, FINGERPRINT_MAX_LINES);
  }
  Result = mDialog->Show (mFlow.Title, (mDescriptor.Image != NULL) ? &mDescriptor : NULL, 0, Options, Lines, &mSelection,
                          &Chosen, mFlow.ShowOptions);
  // Only a finished dialog delivers a choice; any other result leaves the earlier Chosen and the
  // highlight alone.
  if ((Result == EFI_SUCCESS) || (Result == EFI_ABORTED)) {
    mFlow.Chosen = Chosen;
    mSelection   = 0;
  }
  if (Status == FINGERPRINT_STATUS_VERIFIED) {
    gBS->Stall (FINGERPRINT_VERIFIED_STALL_US);   // keep "verified" on screen
  }
  FreeMessageLines (Lines, LineCount);
  return Result;
}

EFI_STATUS
EFIAPI
OnFingerprintIdentifyProgress (IN UINT8 Status, IN VOID *Picture)
{
  static CONST EFI_STRING_ID  Extra[] = { STR_SELECT_A_USER };
  (VOID)Picture;
  // Built on the first report and reused until EndFlow.
  if ((mFlow.Options == NULL) && (mFlow.Names != NULL) && AllocateOptions (mFlow.NameCount)) {
    for (UINTN Index = 0; Index < mFlow.NameCount; Index++) {
      // Counts the terminator: a name of 5 characters copies 12 bytes.
      UINTN  Bytes = (StrnLenS (mFlow.Names[Index], POST_AUTH_DISPLAY_NAME_CHARS + 1) + 1) * sizeof (CHAR16);
      SetOption (Index, (CHAR16 *)AllocateCopyPool (Bytes, mFlow.Names[Index]));
    }
  }
  DIALOG_IMAGE_DESCRIPTOR  *Selection = GetSelectionPicture ();
  return AfterDialog (ShowFingerprintDialog (Status, (Selection != NULL) ? Selection->Image : NULL, Extra, mFlow.Options, 1));
}

EFI_STATUS
EFIAPI
OnFingerprintVerifyProgress (IN UINT8 Status, IN VOID *Picture)
{
  static CONST EFI_STRING_ID  Extra[] = { STR_ENTER_PASSWORD_OR, STR_SWIPE_TO_AUTHENTICATE };
  (VOID)Picture;
  // Reads the store only when the options are missing or belong to another user, not on every
  // report. After a failure HaveOptionsUser stays FALSE, so the next report tries again.
  if ((mFlow.User != NULL) && (!mFlow.HaveOptionsUser || (mFlow.OptionsUser != mFlow.User->Handle))) {
    BOOLEAN  HasFingerprint = FALSE;
    UINTN    Count = 0;
    UINT32   *Kinds = NULL;
    if (!EFI_ERROR (GetUserCredentialKinds (mFlow.User->Handle, &HasFingerprint, &Count, &Kinds)) && AllocateOptions (Count)) {
      UINTN  Built = 0;
      for (UINTN Index = 0; Index < Count; Index++) {
        // Kinds without a text are skipped, so Built can lag behind Index. Kinds {1, 2, 0} give
        // option 0 fingerprint and option 1 password with OptionKinds {1, 0}; choosing option 1
        // then yields kind 0.
        if ((Kinds[Index] == 0) || (Kinds[Index] == 1)) {
          mFlow.OptionKinds[Built] = Kinds[Index];
          SetOption (Built, GetAuthString (0, (Kinds[Index] == 0) ? STR_OPTION_PASSWORD : STR_OPTION_FINGERPRINT));
          Built++;
        }
      }
      mFlow.OptionsUser     = mFlow.User->Handle;
      mFlow.HaveOptionsUser = TRUE;
    }
    FreePoolAndNull ((VOID **)&Kinds);
  }
  EFI_STATUS  Shown = ShowFingerprintDialog (Status, GetVerifyPictureBmp (), Extra, mFlow.Options, 2);
  // The range check also covers an empty list, where no index is valid and ChosenKind keeps its
  // preset.
  if ((Shown == EFI_SUCCESS) && (mFlow.Chosen < mFlow.OptionCount)) {
    mFlow.ChosenKind = mFlow.OptionKinds[mFlow.Chosen];
  }
  return AfterDialog (Shown);
}

EFI_STATUS
EFIAPI
OnFingerprintAdminProgress (IN UINT8 Status, IN VOID *Picture)
{
  (VOID)Picture;
  return AfterDialog (ShowFingerprintDialog (Status, GetVerifyPictureBmp (), NULL, NULL, 0));
}

// Without a match *Index is the entry chosen in the dialog, so the caller checks *Matched first.
// Names must stay valid until this returns.
EFI_STATUS
FingerprintIdentifyUser (IN UINTN Ignored, IN UINTN Count, IN CHAR16 *Title, IN CHAR16 *Blank, IN CHAR16 **Names,
                         OUT UINTN *Index, OUT BOOLEAN *Matched)
{
  (VOID)Ignored;
  (VOID)Blank;
  if ((Names == NULL) || (Index == NULL) || (Matched == NULL) || (Count == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  mFlow.Title     = Title;
  mFlow.Names     = Names;
  mFlow.NameCount = Count;
  mFlow.User      = NULL;
  mFlow.Chosen    = 0;
  EFI_STATUS  Status = RunCapture (FlowIdentify, OnFingerprintIdentifyProgress, Matched);
  *Index = *Matched ? 0 : (UINTN)mFlow.Chosen;
  EndFlow ();
  return Status;
}

// *Choice is a credential kind, not an option index. It is 0, the password kind, unless another
// option was picked, so it says nothing about a match.
EFI_STATUS
FingerprintVerifyUser (IN CREDENTIAL_USER_RECORD *User, IN CHAR16 *Title, IN VOID *Options, OUT UINT32 *Choice,
                       OUT BOOLEAN *Matched)
{
  (VOID)Options;
  if ((User == NULL) || (Choice == NULL) || (Matched == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  mFlow.Title      = Title;
  mFlow.User       = User;
  mFlow.Chosen     = 0;
  mFlow.ChosenKind = 0;
  EFI_STATUS  Status = RunCapture (FlowVerify, OnFingerprintVerifyProgress, Matched);
  *Choice = mFlow.ChosenKind;
  EndFlow ();
  return Status;
}

// Has no output for a match, so the status alone carries the verdict.
EFI_STATUS
FingerprintVerifyAdmin (IN CREDENTIAL_USER_RECORD *User)
{
  BOOLEAN  Matched = FALSE;
  if (User == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  mFlow.Title = NULL;
  mFlow.User  = User;
  EFI_STATUS  Status = RunCapture (FlowAdmin, OnFingerprintAdminProgress, &Matched);
  EndFlow ();
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Only a match verifies; a dialog that merely succeeded does not.
  return Matched ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}
