/** @file  The handlers of the Setup questions that need code: actions, the exit and defaults
           items, the CMOS mirrors and the text editors of the manufacturing data. The dispatcher
           hands every browser action to every handler; each acts on CHANGED only, the one action
           a selection or an edit sends once, after the new value is in the browser's copy. **/
#include "SetupFormsInternal.h"
#include <ImageEntry.h>
#include <BootExecution.h>
#include <AuthUiHelpers.h>
#include <CmosBank2.h>
#include <CredentialStore.h>
#include <Popup.h>
#include <BootOptionSettings.h>
#include <Protocol/PiPcd.h>
#include <Protocol/SimpleTextOut.h>

// Binds question IDs to the code that runs when a question is used. Each handler passes its record
// through CheckRecord or CheckRefRecord first and returns any status but EFI_SUCCESS without side
// effects. Text editors read a whole store from the browser, let TextEntryDialog change one field
// in place, check it where needed and write the store back. The defaults items build their request
// around the single mDefaultsArgument, so only one request is valid at a time. Items that end
// Setup finish their work before they call ResetSystem, and the fast-boot items change flags in
// CMOS directly.
#define HELP_LINE_CHARS  90

// One argument for the whole module, as the defaults service expects.
STATIC DEFAULTS_SERVICE_ARGUMENT  mDefaultsArgument;

// Fills Request and the shared argument it points to. A later call rewrites that argument, so an
// earlier request then describes the later data. Data is borrowed, and the caller keeps it alive
// until the service has finished.
VOID
SetDefaultsRequestData (
  OUT DEFAULTS_SERVICE_REQUEST  *Request,
  IN  VOID                      *Data OPTIONAL,
  IN  UINTN                     Size
  )
{
  EFI_PCD_PROTOCOL  *Pcd = NULL;

  ZeroMem (Request, sizeof (*Request));
  ZeroMem (&mDefaultsArgument, sizeof (mDefaultsArgument));
  mDefaultsArgument.Kind = DEFAULTS_SERVICE_KIND;
  mDefaultsArgument.Data = Data;
  // The argument carries no size, so the length travels in a PCD and is published only along with
  // data. An eight-character password, for instance, is announced as 16 bytes.
  if ((Data != NULL) && (Size != 0) &&
      !EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gEfiPcdProtocolGuid, NULL, (VOID **)&Pcd)))
  {
    Pcd->Set32 (&gDefaultsRequestPcdTokenSpaceGuid, PCD_DEFAULTS_REQUEST_DATA_SIZE_TOKEN, (UINT32)Size);
  }
  Request->Count    = 1;
  Request->Argument = &mDefaultsArgument;
}

// Calls the defaults service member at Slot with a request carrying no data.
STATIC EFI_STATUS
CallDefaultsService (
  IN UINTN  Slot
  )
{
  // One request per slot, kept in static storage so that it still exists after the call. Slot
  // indexes this array without a check and must stay below 4.
  STATIC DEFAULTS_SERVICE_REQUEST  Requests[4];
  DEFAULTS_SERVICE_PROTOCOL        *Service = NULL;
  DEFAULTS_SERVICE_CALL            Member;

  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gDefaultsServiceProtocolGuid, NULL, (VOID **)&Service)) ||
      (Service == NULL))
  {
    return EFI_NOT_FOUND;
  }
  // Reads the protocol as a plain array of function pointers, so the slot constants below have to
  // match the order of its members.
  Member = ((DEFAULTS_SERVICE_CALL *)Service)[Slot];
  SetDefaultsRequestData (&Requests[Slot], NULL, 0);
  // An empty slot is reported as EFI_UNSUPPORTED, distinct from the EFI_NOT_FOUND of a missing
  // service.
  return (Member != NULL) ? Member (&Requests[Slot]) : EFI_UNSUPPORTED;
}

// Positions of function pointers in the defaults service, not request codes. They also pick the
// static request in CallDefaultsService.
#define DEFAULTS_APPLY_FACTORY   0
#define DEFAULTS_APPLY_CUSTOM    1
#define DEFAULTS_SAVE_CUSTOM     2

// Returns NULL when the protocol is not installed. Callers then skip the action and also the reset
// that would have followed it.
STATIC SETUP_EXIT_ACTION_PROTOCOL *
ExitActions (
  VOID
  )
{
  SETUP_EXIT_ACTION_PROTOCOL  *Actions = NULL;

  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gSetupExitActionProtocolGuid, NULL, (VOID **)&Actions))) {
    return NULL;
  }
  return Actions;
}

// EFI_SUCCESS when the handler is to act: the record is one of its questions, and CHANGED.
STATIC EFI_STATUS
CheckRecord (
  IN CONST QUESTION_CALLBACK_RECORD  *Record,
  IN UINT16                          First,
  IN UINT16                          Last
  )
{
  // Both bounds are inclusive: with 4106 and 4110, question 4108 passes and 4111 does not. A NULL
  // record is refused first, so handlers may use Record freely after a success.
  if ((Record == NULL) || (Record->QuestionId < First) || (Record->QuestionId > Last)) {
    return EFI_INVALID_PARAMETER;
  }
  // Tested after the ID, so EFI_UNSUPPORTED means "my question, but not this action" and
  // EFI_INVALID_PARAMETER means "not my question".
  return (Record->Action == EFI_BROWSER_ACTION_CHANGED) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// A ref question: a UEFI browser sends it CHANGING when it is selected and then goes to its
// target without a CHANGED, so its handler acts on CHANGING (once per selection all the same).
STATIC EFI_STATUS
CheckRefRecord (
  IN CONST QUESTION_CALLBACK_RECORD  *Record,
  IN UINT16                          Id
  )
{
  if ((Record == NULL) || (Record->QuestionId != Id)) {
    return EFI_INVALID_PARAMETER;
  }
  // The reverse of CheckRecord: here CHANGED is the action that is turned away.
  return (Record->Action == EFI_BROWSER_ACTION_CHANGING) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

//
// Text entry.
//

STATIC MESSAGE_LINE *
NewLine (
  IN CONST CHAR16  *Text,
  IN UINT8         Attribute
  )
{
  MESSAGE_LINE  *Line = (MESSAGE_LINE *)AllocateZeroPool (sizeof (MESSAGE_LINE));
  // The line gets its own copy of the text, so callers can free or reuse their buffer at once.
  // TextEntryDialog relies on this when it fills one Piece buffer again and again.
  CHAR16        *Copy = (CHAR16 *)AllocateCopyPool (StrSize (Text), Text);

  // Either allocation may have failed alone, so both are released. The caller gets a complete line
  // or NULL, never a line without text.
  if ((Line == NULL) || (Copy == NULL)) {
    FreePool (Line);
    FreePool (Copy);
    return NULL;
  }
  Line->Attribute = Attribute;
  SetMessageLineText (Line, Copy);
  return Line;
}

STATIC VOID
FreeLines (
  IN MESSAGE_LINE  **Lines,
  IN UINTN         Count
  )
{
  UINTN  Index;

  for (Index = 0; Index < Count; Index++) {
    // Empty slots are allowed, since a NewLine that failed leaves NULL among good lines. The text
    // goes first because its pointer is read from the line.
    if (Lines[Index] != NULL) {
      FreePool (MessageLineText (Lines[Index]));
      FreePool (Lines[Index]);
    }
  }
}

// Edits Buffer in place, which holds MaxChars characters including the NUL. EFI_SUCCESS does not
// imply a change: if nothing was typed, Buffer keeps its old value and the caller simply writes
// the same text back.
EFI_STATUS
TextEntryDialog (
  IN OUT CHAR16        *Buffer,
  IN     UINT16        MaxChars,
  IN     CONST CHAR16  *Heading,
  IN     BOOLEAN       AllowClear
  )
{
  POPUP_PROTOCOL           *Popup = NULL;
  POPUP_TEXT_ENTRY_DIALOG  Entry;
  // Has to hold four fixed lines (heading, two blanks, the hint or a third blank), the pieces of
  // the current value and the closing NULL. The value limit and the piece width both enter the
  // size, so a change to either carries over.
  MESSAGE_LINE             *Lines[4 + (SETUP_TEXT_MAX_CHARS + 16) / HELP_LINE_CHARS + 4];
  CHAR16                   *Prefix;
  CHAR16                   *Help = NULL;
  CHAR16                   *Piece = NULL;
  CHAR16                   *Entered = NULL;
  UINTN                    EnteredChars = 0;
  UINTN                    Count = 0;
  UINTN                    Length;
  UINTN                    ValueChars;
  UINTN                    PrefixChars;
  UINTN                    Pieces;
  UINTN                    At;
  UINTN                    Take;
  UINTN                    Index;
  EFI_STATUS               Status;

  // A missing heading has its own status and is tested first. Callers pass the result of
  // GetModuleString straight in, so a string that failed to load ends here.
  if (Heading == NULL) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if ((Buffer == NULL) || (MaxChars == 0) || (MaxChars > SETUP_TEXT_MAX_CHARS)) {
    return EFI_INVALID_PARAMETER;
  }
  Status = GetPopupProtocol ((VOID **)&Popup);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Slots are numbered from 1 while the array starts at 0, hence the subtraction.
  Entry = (POPUP_TEXT_ENTRY_DIALOG)Popup->Slots1To8[POPUP_SLOT_TEXT_ENTRY - 1];
  if (Entry == NULL) {
    return EFI_UNSUPPORTED;
  }

  // "Current Setting:" and the value as it stands (a field need not be NUL-ended).
  Prefix      = GetModuleString (0, SETUP_STR_CURRENT_SETTING);
  PrefixChars = (Prefix != NULL) ? StrLen (Prefix) : 0;
  ValueChars  = StrnLenS (Buffer, MaxChars);
  // Counts leading blanks only to recognise a value that is nothing but blanks. Three blanks give
  // Index 3 and ValueChars 3 and show as empty, while a blank followed by text is shown in full.
  for (Index = 0; (Index < ValueChars) && (Buffer[Index] == u' '); Index++) {
  }
  if (Index == ValueChars) {
    ValueChars = 0;
  }
  // The extra character stays zero from the allocation and ends the text, since the copies below
  // bring no NUL with them.
  Help = (CHAR16 *)AllocateZeroPool ((PrefixChars + ValueChars + 1) * sizeof (CHAR16));
  Piece = (CHAR16 *)AllocateZeroPool ((HELP_LINE_CHARS + 3) * sizeof (CHAR16));
  if ((Help == NULL) || (Piece == NULL)) {
    Status = EFI_OUT_OF_RESOURCES;
    // Count is still 0 here, so the cleanup does not touch Lines, which has not been zeroed yet.
    goto Done;
  }
  CopyMem (Help, Prefix, PrefixChars * sizeof (CHAR16));
  CopyMem (&Help[PrefixChars], Buffer, ValueChars * sizeof (CHAR16));
  Length = PrefixChars + ValueChars;

  ZeroMem (Lines, sizeof (Lines));
  Lines[Count++] = NewLine (Heading, 0);
  Lines[Count++] = NewLine (u"", 0);
  // Exactly 90 characters still fit on one line. Only longer text is split, and only split lines
  // get the leading blank.
  if (Length <= HELP_LINE_CHARS) {
    Lines[Count++] = NewLine (Help, 0);
  } else {
    // Near-equal lines: the first (length mod n) one character longer.
    Pieces = (Length + HELP_LINE_CHARS - 1) / HELP_LINE_CHARS;
    for (Index = 0, At = 0; Index < Pieces; Index++, At += Take) {
      // With Length 200, Pieces is 289 / 90 = 3 and 200 mod 3 is 2, so the lines take 67, 67 and
      // 66 characters. Rounding Pieces up keeps Take at 90 or less, which fits Piece with its
      // blank and NUL.
      Take     = Length / Pieces + ((Index < Length % Pieces) ? 1 : 0);
      Piece[0] = u' ';
      CopyMem (&Piece[1], &Help[At], Take * sizeof (CHAR16));
      Piece[Take + 1] = u'\0';
      Lines[Count++]  = NewLine (Piece, 0);
    }
  }
  Lines[Count++] = NewLine (u"", 0);
  if (AllowClear) {
    CHAR16  *Hint = GetModuleString (0, SETUP_STR_CLEAR_SETTING_HINT);
    // A hint that cannot be loaded leaves NULL in the slot, and the check below then treats it
    // like a failed allocation.
    Lines[Count++] = (Hint != NULL) ? NewLine (Hint, 1) : NULL;
    FreePool (Hint);
  } else {
    Lines[Count++] = NewLine (u"", 0);
  }
  // One check after the build replaces a test behind every NewLine. Count includes the failed
  // slots, so the cleanup still reaches each line that was made.
  for (Index = 0; Index < Count; Index++) {
    if (Lines[Index] == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      goto Done;
    }
  }
  Lines[Count] = NULL;

  // The limit leaves room for the NUL: a field of 81 characters accepts at most 80.
  Status = Entry (u"", NULL, Lines, NULL, MaxChars - 1, &EnteredChars, &Entered);
  if (!EFI_ERROR (Status) && (EnteredChars > 0) && (Entered != NULL)) {
    // The whole field is cleared, not just its start, so a shorter text leaves no tail of the old
    // one in the stored data. It happens only once there is an entry, which keeps the old value on
    // a cancel.
    ZeroMem (Buffer, MaxChars * sizeof (CHAR16));
    // A single blank clears the field.
    if (!((Entered[0] == u' ') && (Entered[1] == u'\0'))) {
      // The copy is bounded by the reported count and by the field, so an entry without a NUL is
      // not read past its end.
      StrnCpyS (Buffer, MaxChars, Entered, MIN (StrnLenS (Entered, EnteredChars), (UINTN)(MaxChars - 1)));
    }
  }

Done:
  FreeLines (Lines, Count);
  FreePool (Entered);
  FreePool (Piece);
  FreePool (Help);
  FreePool (Prefix);
  return Status;
}

//
// Editors of the browser's copies.
//

typedef struct {
  UINT16          QuestionId;
  CONST CHAR16    *Store;
  CONST EFI_GUID  *Guid;
  // In bytes, unlike FieldAt and MaxChars, which count 16-bit characters.
  UINT16          StoreSize;
  UINT16          FieldAt;     // characters from the start
  // Includes the NUL. It must not exceed SETUP_TEXT_MAX_CHARS, or TextEntryDialog refuses the
  // field.
  UINT16          MaxChars;
  EFI_STRING_ID   Heading;
  BOOLEAN         AllowClear;
} TEXT_FIELD;

// Fields of one store lie end to end, each starting where the one before it stops: 0 + 33 = 33, 33
// + 49 = 82, 82 + 49 = 131, 131 + 15 = 146. The last ends at character 187, or byte 374, within
// the 390 of its store. A wrong offset or length here would overwrite a neighbouring field.
STATIC CONST TEXT_FIELD  mTextFields[] = {
  { 8192, u"QZ_TAGS",       &gQzVendorVariableGuid,    324, 0,   81,  SETUP_STR_ASSET_TRACKING,  TRUE },
  { 8197, u"QZ_TAGS",       &gQzVendorVariableGuid,    324, 81,  81,  SETUP_STR_OWNERSHIP_TAG,   TRUE },
  { 4104, u"FactoryConfig", &gFactoryDataVariableGuid, 500, 0,   250, SETUP_STR_FEATURE_BYTE,    FALSE },
  { 4105, u"BuildId",       &gFactoryDataVariableGuid, 112, 0,   55,  SETUP_STR_BUILD_ID,        TRUE },
  { 4106, u"QZ_MUD",        &gFactoryDataVariableGuid, 390, 0,   33,  SETUP_STR_SERIAL_NUMBER,   TRUE },
  { 4107, u"QZ_MUD",        &gFactoryDataVariableGuid, 390, 33,  49,  SETUP_STR_SKU_NUMBER,      TRUE },
  { 4108, u"QZ_MUD",        &gFactoryDataVariableGuid, 390, 82,  49,  SETUP_STR_PRODUCT_FAMILY,  TRUE },
  { 4109, u"QZ_MUD",        &gFactoryDataVariableGuid, 390, 131, 15,  SETUP_STR_SYSTEM_BOARD_CT, TRUE },
  { 4110, u"QZ_MUD",        &gFactoryDataVariableGuid, 390, 146, 41,  SETUP_STR_PRODUCT_NAME,    TRUE },
};

// Feature Byte: the factory-data handler checks the text before the browser gets it.
STATIC EFI_STATUS
ValidateFeatureByte (
  IN CONST UINT8  *Store,
  IN UINTN        Size
  )
{
  FACTORY_DATA_SMM_REQUEST  Request;
  CHAR16                    *Text = BoundedTextCopy (Store, Size);
  EFI_STATUS                Status;

  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Request.Function = FACTORY_DATA_VALIDATE_FEATURE_BYTE;
  Request.Text     = (UINT64)(UINTN)Text;
  // Starts as an error, so a request that nobody answers does not carry a success.
  Request.Status   = EFI_INVALID_PARAMETER;
  // The request holds only the address of Text, so the copy may be freed only after this call has
  // returned.
  Status           = SendFactoryDataRequest (&Request);
  FreePool (Text);
  return Status;
}

STATIC EFI_STATUS
EditTextField (
  IN UINT16  QuestionId
  )
{
  CONST TEXT_FIELD  *Field = NULL;
  UINT8             *Store;
  CHAR16            *Heading;
  UINTN             Index;
  EFI_STATUS        Status;

  for (Index = 0; Index < ARRAY_SIZE (mTextFields); Index++) {
    if (mTextFields[Index].QuestionId == QuestionId) {
      Field = &mTextFields[Index];
    }
  }
  // Reached for an ID that has no row in the table, before anything is allocated or read.
  if (Field == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Store = (UINT8 *)AllocateZeroPool (Field->StoreSize);
  if (Store == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The whole store is fetched although one field is edited, because it is also written back whole
  // and the other fields have to survive.
  if (!HiiGetBrowserData (Field->Guid, Field->Store, Field->StoreSize, Store)) {
    FreePool (Store);
    return EFI_NOT_FOUND;
  }
  Heading = GetModuleString (0, Field->Heading);
  // The cast comes before the addition, so FieldAt advances in characters: the field at 82 starts
  // at byte 164.
  Status  = TextEntryDialog ((CHAR16 *)Store + Field->FieldAt, Field->MaxChars, Heading, Field->AllowClear);
  FreePool (Heading);
  // Only the Feature Byte is checked, and only after a successful dialog. Refused text exists
  // solely in Store, which is freed below, so the browser keeps the previous value.
  if (!EFI_ERROR (Status) && (QuestionId == 4104) && EFI_ERROR (ValidateFeatureByte (Store, Field->StoreSize))) {
    ShowMessageBox (SETUP_STR_FEATURE_BYTE, FALSE, FALSE, SETUP_STR_OK, 1, (UINTN)SETUP_STR_INVALID_FEATURE_BYTE);
    Status = EFI_CRC_ERROR;
  }
  // The only write in the function. A cancelled dialog or a refused text skips it.
  if (!EFI_ERROR (Status) && !HiiSetBrowserData (Field->Guid, Field->Store, Field->StoreSize, Store, NULL)) {
    Status = EFI_NOT_FOUND;
  }
  FreePool (Store);
  return Status;
}

// These four are thin entries into the same editor. An ID without a row in mTextFields comes back
// as EFI_INVALID_PARAMETER.
EFI_STATUS EditTagField (IN UINT16 QuestionId) { return EditTextField (QuestionId); }
EFI_STATUS EditFeatureByte (VOID) { return EditTextField (4104); }
EFI_STATUS EditBuildId (VOID) { return EditTextField (4105); }
EFI_STATUS EditMachineUniqueDataField (IN UINT16 QuestionId) { return EditTextField (QuestionId); }

#define SMBIOS_UUID_STORE  u"E83D2AA9"
// Two hex digits for each of the 16 bytes and the NUL, which makes 33.
#define UUID_TEXT_CHARS    (2 * sizeof (EFI_GUID) + 1)

EFI_STATUS
EditSmbiosUuid (
  VOID
  )
{
  EFI_GUID    Uuid;
  EFI_GUID    Entered;
  CHAR16      Text[UUID_TEXT_CHARS];
  CHAR16      *Heading;
  UINTN       Chars = UUID_TEXT_CHARS;
  UINTN       Size  = sizeof (Entered);
  UINTN       Digits;
  EFI_STATUS  Status;

  if (!HiiGetBrowserData (&gFactoryDataVariableGuid, SMBIOS_UUID_STORE, sizeof (Uuid), (UINT8 *)&Uuid)) {
    return EFI_NOT_FOUND;
  }
  ZeroMem (Text, sizeof (Text));
  // An unassigned UUID is shown as an empty setting and not as a row of digits. If the user then
  // enters nothing, Text is still empty and the unassigned value is written again.
  if (!IsUnassignedUuid (&Uuid)) {
    BytesToHexText (Text, &Chars, (CONST UINT8 *)&Uuid, sizeof (Uuid));
  }
  Heading = GetModuleString (0, SETUP_STR_SMBIOS_UUID);
  Status  = TextEntryDialog (Text, UUID_TEXT_CHARS, Heading, TRUE);
  FreePool (Heading);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Text[0] == u'\0') {
    // Cleared: no override (all 0xFF), the state the hint offers.
    SetMem (&Entered, sizeof (Entered), 0xFF);
  } else if (EFI_ERROR (HexTextToBytes ((UINT8 *)&Entered, &Size, Text, &Digits)) ||
             (Digits != 2 * sizeof (EFI_GUID)) || (Text[Digits] != u'\0') ||
             IsUnassignedUuid (&Entered) || IsZeroUuid (&Entered))
  {
    // Accepts exactly 32 hex digits with nothing after them; 31 digits or a trailing character are
    // refused. So are typed values that count as unassigned or zero, which leaves clearing the
    // field as the way to remove an override. The browser's copy is not touched.
    return EFI_INVALID_PARAMETER;
  }
  return HiiSetBrowserData (&gFactoryDataVariableGuid, SMBIOS_UUID_STORE, sizeof (Entered), (CONST UINT8 *)&Entered, NULL) ?
         EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS
StartDiagnosticsApplication (
  VOID
  )
{
  return StartFvFile (&gSystemDiagnosticsAppFileGuid, NULL);
}

//
// The handlers.
//

STATIC VOID
ClearConsole (
  VOID
  )
{
  // The console may be absent, in which case clearing is skipped and the caller goes on.
  if ((gST->ConOut != NULL) && (gST->ConOut->ClearScreen != NULL)) {
    gST->ConOut->ClearScreen (gST->ConOut);
  }
}

STATIC EFI_STATUS EFIAPI
OnSystemDiagnostics (IN QUESTION_CALLBACK_RECORD *Record)
{
  EFI_STATUS  Status = CheckRecord (Record, 4097, 4097);

  if (Status != EFI_SUCCESS) {
    return Status;
  }
  SetGopLargestMode ();
  ClearConsole ();
  StartDiagnosticsApplication ();
  // Runs whether or not the application started, so Setup comes back in this mode in either case.
  // The screen is cleared after the switch to remove what the application left.
  SetGopMode1024x768 ();
  ClearConsole ();
  return EFI_SUCCESS;
}

STATIC EFI_STATUS EFIAPI
OnFirmwareUpdateFromMedia (IN QUESTION_CALLBACK_RECORD *Record)
{
  LOCAL_FIRMWARE_UPDATE_PROTOCOL  *Update = NULL;
  EFI_STATUS                      Status  = CheckRecord (Record, 4098, 4098);

  if (Status != EFI_SUCCESS) {
    return Status;
  }
  Status = gBS->LocateProtocol ((EFI_GUID *)&gLocalFirmwareUpdateProtocolGuid, NULL, (VOID **)&Update);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Unlike the diagnostics item, this one returns the result of the work to the browser.
  return Update->UpdateFromMedia ();
}

STATIC EFI_STATUS EFIAPI
OnSaveCustomDefaults (IN QUESTION_CALLBACK_RECORD *Record)
{
  EFI_STATUS  Status = CheckRefRecord (Record, 4099);

  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // Runs while the browser is still on its way to the target form, since a ref question is handled
  // at CHANGING.
  CaptureCustomDefaults ();
  return EFI_SUCCESS;
}

// The two apply questions: the defaults service with Request, then a cold reset.
STATIC EFI_STATUS
ApplyDefaultsAndReset (IN QUESTION_CALLBACK_RECORD *Record, IN UINT16 QuestionId, IN UINTN Request)
{
  EFI_STATUS  Status = CheckRecord (Record, QuestionId, QuestionId);

  if (Status != EFI_SUCCESS) {
    return Status;
  }
  CallDefaultsService (Request);
  // The reset does not return to Setup, so the success status after it only completes the
  // function.
  gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}

STATIC EFI_STATUS EFIAPI
OnApplyCustomDefaults (IN QUESTION_CALLBACK_RECORD *Record)
{
  return ApplyDefaultsAndReset (Record, 4100, DEFAULTS_APPLY_CUSTOM);
}

STATIC EFI_STATUS EFIAPI
OnApplyFactoryDefaults (IN QUESTION_CALLBACK_RECORD *Record)
{
  return ApplyDefaultsAndReset (Record, 4101, DEFAULTS_APPLY_FACTORY);
}

STATIC EFI_STATUS EFIAPI
OnRestoreSecurityDefaults (IN QUESTION_CALLBACK_RECORD *Record)
{
  // Two question IDs share this handler, and the range covers exactly those two.
  EFI_STATUS  Status = CheckRecord (Record, 8220, 8221);

  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // A refused proof or a failed restore leaves the user in Setup with no reset. On success the
  // secret has already been zeroed and freed by the time the machine resets.
  if (AuthenticateAndRestoreSecurity ()) {
    gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
  }
  return EFI_SUCCESS;
}

STATIC EFI_STATUS EFIAPI
OnIgnoreChangesAndExit (IN QUESTION_CALLBACK_RECORD *Record)
{
  EFI_STATUS  Status = CheckRecord (Record, 4102, 4102);

  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // Ends the password session without keeping its changes. It has to come before the reset, after
  // which no code here runs again.
  FinishCredentialChanges (FALSE);
  gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}

STATIC EFI_STATUS EFIAPI
OnSaveChangesAndExit (IN QUESTION_CALLBACK_RECORD *Record)
{
  SETUP_EXIT_ACTION_PROTOCOL  *Actions;
  EFI_STATUS                  Status = CheckRecord (Record, 4103, 4103);

  if (Status != EFI_SUCCESS) {
    return Status;
  }
  Actions = ExitActions ();
  // The reset depends on the answer: if the save did not go through, the user stays in Setup with
  // the edits still in the browser.
  if ((Actions != NULL) && Actions->SaveChangesAndExit ()) {
    gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
  }
  return EFI_SUCCESS;
}

STATIC EFI_STATUS EFIAPI
OnEditTag (IN QUESTION_CALLBACK_RECORD *Record)
{
  // The range check below would also let 8193 to 8196 through, so those are sorted out first. A
  // NULL record passes this test and is refused by CheckRecord.
  if ((Record != NULL) && (Record->QuestionId != 8192) && (Record->QuestionId != 8197)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS  Status = CheckRecord (Record, 8192, 8197);
  return (Status != EFI_SUCCESS) ? Status : EditTagField (Record->QuestionId);
}

// Creating a password needs the clear-password jumper's consent first.
STATIC EFI_STATUS
CreatePasswordQuestion (IN QUESTION_CALLBACK_RECORD *Record, IN UINT16 QuestionId, IN CONST CHAR16 *UserName)
{
  EFI_STATUS  Status = CheckRecord (Record, QuestionId, QuestionId);

  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // The jumper is asked about before any dialog opens. Each refusal becomes EFI_INVALID_PARAMETER,
  // and CreatePassword then never runs.
  return EFI_ERROR (CheckClearPasswordJumper ()) ? EFI_INVALID_PARAMETER : CreatePassword (UserName);
}

STATIC EFI_STATUS EFIAPI
OnCreateAdminPassword (IN QUESTION_CALLBACK_RECORD *Record)
{
  return CreatePasswordQuestion (Record, 8231, CREDENTIAL_USER_ADMIN);
}

STATIC EFI_STATUS EFIAPI
OnCreatePowerOnPassword (IN QUESTION_CALLBACK_RECORD *Record)
{
  return CreatePasswordQuestion (Record, 8232, CREDENTIAL_USER_POWER_ON);
}

STATIC EFI_STATUS EFIAPI
OnChangeAdminPassword (IN QUESTION_CALLBACK_RECORD *Record)
{
  EFI_STATUS  Status = CheckRecord (Record, 8213, 8213);
  // The jumper is not consulted here, unlike for a new password: ChangePassword demands its own
  // proof before it alters anything.
  return (Status != EFI_SUCCESS) ? Status : ChangePassword (CREDENTIAL_USER_ADMIN);
}

STATIC EFI_STATUS EFIAPI
OnChangePowerOnPassword (IN QUESTION_CALLBACK_RECORD *Record)
{
  EFI_STATUS  Status = CheckRecord (Record, 8212, 8212);
  return (Status != EFI_SUCCESS) ? Status : ChangePassword (CREDENTIAL_USER_POWER_ON);
}

STATIC EFI_STATUS EFIAPI
OnOptionRomPolicyChanged (IN QUESTION_CALLBACK_RECORD *Record)
{
  UINT8       Flags;
  EFI_STATUS  Status = CheckRecord (Record, 12289, 12289);

  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // The next POST is a full one.
  Flags = (UINT8)(ReadCmosBank2 (CMOS_FAST_BOOT_FLAGS) & ~FAST_BOOT_FLAG_ARMED);
  // The flags were read first and only one of them was cleared, so the others in the same byte
  // keep their state.
  WriteCmosBank2 (CMOS_FAST_BOOT_FLAGS, &Flags, CMOS_FAST_BOOT_FLAGS);
  return EFI_SUCCESS;
}

STATIC EFI_STATUS EFIAPI
OnThirdPartyOptionRomManagement (IN QUESTION_CALLBACK_RECORD *Record)
{
  STATIC CONST UINT8          HotKeyScan = 0x0D;
  STATIC CONST UINT8          Zero       = 0;
  SETUP_EXIT_ACTION_PROTOCOL  *Actions;
  EFI_STATUS                  Status = CheckRefRecord (Record, 61441);

  if (Status != EFI_SUCCESS) {
    return Status;
  }
  Actions = ExitActions ();
  // Nothing is written to CMOS unless the action agreed, so a declined exit leaves no request
  // behind for the next start.
  if ((Actions != NULL) && Actions->ThirdPartyOptionRomManagement ()) {
    // A hot-key request for the next POST.
    WriteCmosBank2 (CMOS_HOTKEY_REQUEST_SCAN, &HotKeyScan, CMOS_HOTKEY_REQUEST_SCAN);
    WriteCmosBank2 (CMOS_HOTKEY_REQUEST_AUX, &Zero, CMOS_HOTKEY_REQUEST_AUX);
    WriteCmosBank2 (CMOS_HOTKEY_REQUEST_ARG, &Zero, CMOS_HOTKEY_REQUEST_ARG);
    // Comes after all three writes, so the next start finds the request complete.
    gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
  }
  return EFI_SUCCESS;
}

STATIC EFI_STATUS EFIAPI
OnFastBootChanged (IN QUESTION_CALLBACK_RECORD *Record)
{
  UINT8       Options[sizeof (BOOT_OPTION_SETTINGS)];
  UINT8       Flags;
  EFI_STATUS  Status = CheckRecord (Record, 12290, 12290);

  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // Reads the value just chosen, before any save. If it cannot be read, the CMOS flag stays as it
  // is.
  if (!HiiGetBrowserData (&gQzVendorVariableGuid, BOOT_OPTION_SETTINGS_VARIABLE, sizeof (Options), Options)) {
    return EFI_NOT_FOUND;
  }
  Flags = ReadCmosBank2 (CMOS_FAST_BOOT_FLAGS);
  // Only the value 1 arms the flag; any other setting disarms it. The remaining bits are carried
  // over from the byte read above.
  Flags = (UINT8)((Options[OFFSET_OF (BOOT_OPTION_SETTINGS, FastBoot)] == 1) ? (Flags | FAST_BOOT_FLAG_ARMED) : (Flags & ~FAST_BOOT_FLAG_ARMED));
  WriteCmosBank2 (CMOS_FAST_BOOT_FLAGS, &Flags, CMOS_FAST_BOOT_FLAGS);
  return EFI_SUCCESS;
}

STATIC EFI_STATUS EFIAPI
OnEditFeatureByte (IN QUESTION_CALLBACK_RECORD *Record)
{
  EFI_STATUS  Status = CheckRecord (Record, 4104, 4104);
  return (Status != EFI_SUCCESS) ? Status : EditFeatureByte ();
}

STATIC EFI_STATUS EFIAPI
OnEditBuildId (IN QUESTION_CALLBACK_RECORD *Record)
{
  EFI_STATUS  Status = CheckRecord (Record, 4105, 4105);
  return (Status != EFI_SUCCESS) ? Status : EditBuildId ();
}

STATIC EFI_STATUS EFIAPI
OnEditMachineUniqueData (IN QUESTION_CALLBACK_RECORD *Record)
{
  // The five IDs are consecutive, so one range covers them, and the ID itself selects the field in
  // mTextFields.
  EFI_STATUS  Status = CheckRecord (Record, 4106, 4110);
  return (Status != EFI_SUCCESS) ? Status : EditMachineUniqueDataField (Record->QuestionId);
}

STATIC EFI_STATUS EFIAPI
OnEditSmbiosUuid (IN QUESTION_CALLBACK_RECORD *Record)
{
  EFI_STATUS  Status = CheckRecord (Record, 12333, 12333);
  return (Status != EFI_SUCCESS) ? Status : EditSmbiosUuid ();
}

// The size is written out, so a new row needs a new count; a count that is too large would add
// zeroed rows without a handler. Each ID must also pass the check inside its handler, or the row
// has no effect.
CONST QUESTION_HANDLER_ENTRY  mQuestionHandlerTable[26] = {
  { 4097,  OnSystemDiagnostics },
  { 4098,  OnFirmwareUpdateFromMedia },
  { 4099,  OnSaveCustomDefaults },
  { 4100,  OnApplyCustomDefaults },
  { 4101,  OnApplyFactoryDefaults },
  { 8220,  OnRestoreSecurityDefaults },
  { 8221,  OnRestoreSecurityDefaults },
  { 4102,  OnIgnoreChangesAndExit },
  { 4103,  OnSaveChangesAndExit },
  { 8192,  OnEditTag },
  { 8197,  OnEditTag },
  { 8231,  OnCreateAdminPassword },
  { 8232,  OnCreatePowerOnPassword },
  { 8213,  OnChangeAdminPassword },
  { 8212,  OnChangePowerOnPassword },
  { 12289, OnOptionRomPolicyChanged },
  { 61441, OnThirdPartyOptionRomManagement },
  { 12290, OnFastBootChanged },
  { 4104,  OnEditFeatureByte },
  { 4105,  OnEditBuildId },
  { 4106,  OnEditMachineUniqueData },
  { 4107,  OnEditMachineUniqueData },
  { 4108,  OnEditMachineUniqueData },
  { 4109,  OnEditMachineUniqueData },
  { 4110,  OnEditMachineUniqueData },
  { 12333, OnEditSmbiosUuid }
};

// Other drivers' strings and the driver's own, through the shared helpers.
CONST AUTH_UI_HELPER_CONFIG  gAuthUiHelperConfig = {
  &gSetupStringPackageGuid,
  GetVariableAlloc
};
