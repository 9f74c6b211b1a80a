/** @file  The browser's access to the Setup stores: ExtractConfig and RouteConfig over plain UEFI
           variables, limited to the stores the form set declares, and Callback, which hands every
           question callback down the platform's question dispatcher. **/
#include "SetupFormsInternal.h"
#include <ImageEntry.h>
#include <PrintLib.h>
#include <Protocol/HiiConfigRouting.h>

// RegisterQuestionHandlers sets this once it has found the dispatcher, before the first handler is
// registered, so it says that registration was attempted and not that each handler was accepted.
BOOLEAN                            mQuestionHandlersRegistered;
// Dispatcher cached by Callback on first use. A failed lookup puts it back to NULL, so the next
// callback looks again.
SETUP_QUESTION_DISPATCH_PROTOCOL   *mQuestionDispatch;
// RouteConfig reads this after a successful store write, finishes the credential changes and
// clears it. When the write fails it stays set for a later RouteConfig that succeeds.
BOOLEAN                            mPasswordChanged;

#define CONFIG_NAME_CHARS_PER_DIGITS  4

STATIC BOOLEAN
IsHexDigit (
  IN CHAR16  Char
  )
{
  return (BOOLEAN)(((Char >= u'0') && (Char <= u'9')) || ((Char >= u'A') && (Char <= u'F')) ||
                   ((Char >= u'a') && (Char <= u'f')));
}

// Char must already have passed IsHexDigit: whatever is neither a decimal digit nor a lower-case
// letter is taken as A to F. For example, c gives 99 - 97 + 10 = 12.
STATIC UINT8
HexDigitValue (
  IN CHAR16  Char
  )
{
  if ((Char >= u'0') && (Char <= u'9')) {
    return (UINT8)(Char - u'0');
  }
  if ((Char >= u'a') && (Char <= u'f')) {
    return (UINT8)(Char - u'a' + 10);
  }
  return (UINT8)(Char - u'A' + 10);
}

// Converts the leading run of hex digits and stops at the first other character, so the text needs
// no NUL right after the digits. DigitCount is set even when the buffer is too small, and callers
// compare it with the length they expect. An odd last digit fills the high half of its byte: 1A2
// gives 3 digits and the 2 bytes 0x1A, 0x20.
EFI_STATUS
HexTextToBytes (
  OUT    UINT8         *Out,
  IN OUT UINTN         *OutSize,
  IN     CONST CHAR16  *Hex,
  OUT    UINTN         *DigitCount
  )
{
  UINTN  Digits = 0;
  UINTN  Needed;
  UINTN  Index;

  if ((OutSize == NULL) || (Hex == NULL) || (DigitCount == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  while (IsHexDigit (Hex[Digits])) {
    Digits++;
  }
  *DigitCount = Digits;
  Needed      = (Digits + 1) / 2;
  // OutSize reports the bytes needed on this path too, so a caller can ask with a NULL Out first.
  // Text with no leading digit needs 0 bytes and succeeds even with a NULL Out.
  if ((*OutSize < Needed) || ((Out == NULL) && (Needed > 0))) {
    *OutSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *OutSize = Needed;
  for (Index = 0; Index < Digits; Index++) {
    if ((Index % 2) == 0) {
      // The even digit assigns the whole byte and so clears what the caller's buffer held; the odd
      // digit can then be merged in with OR.
      Out[Index / 2] = (UINT8)(HexDigitValue (Hex[Index]) << 4);
    } else {
      Out[Index / 2] |= HexDigitValue (Hex[Index]);
    }
  }
  return EFI_SUCCESS;
}

// Writes two upper-case digits per byte and a NUL. OutChars counts characters, not bytes, and
// includes the NUL both ways: the bytes 0x0A, 0xF3 become 0AF3 and need 5. A NULL or short Out
// changes only OutChars.
EFI_STATUS
BytesToHexText (
  OUT    CHAR16       *Out,
  IN OUT UINTN        *OutChars,
  IN     CONST UINT8  *Bytes,
  IN     UINTN        Count
  )
{
  STATIC CONST CHAR16  Digits[] = u"0123456789ABCDEF";
  UINTN                Index;

  if ((OutChars == NULL) || ((Bytes == NULL) && (Count > 0))) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Out == NULL) || (*OutChars < 2 * Count + 1)) {
    *OutChars = 2 * Count + 1;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (Index = 0; Index < Count; Index++) {
    Out[2 * Index]     = Digits[Bytes[Index] >> 4];
    Out[2 * Index + 1] = Digits[Bytes[Index] & 0x0F];
  }
  Out[2 * Count] = u'\0';
  *OutChars      = 2 * Count + 1;
  return EFI_SUCCESS;
}

// Turns groups of four hex digits into one CHAR16 each, in a new pool buffer that the caller
// frees. For example, the 8 digits 00530065 give the two characters 0x0053 and 0x0065, Se, in a
// buffer of 3 with its NUL. On failure Name stays NULL and nothing is left allocated.
EFI_STATUS
DecodeConfigName (
  IN  CONST CHAR16  *Digits,
  IN  UINTN         DigitCount,
  OUT CHAR16        **Name
  )
{
  CHAR16  *Decoded;
  CHAR16  Group[CONFIG_NAME_CHARS_PER_DIGITS + 1];
  UINT8   Bytes[2];
  UINTN   Size;
  UINTN   Found;
  UINTN   Index;

  *Name = NULL;
  if ((DigitCount == 0) || ((DigitCount % CONFIG_NAME_CHARS_PER_DIGITS) != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  Decoded = (CHAR16 *)AllocateZeroPool ((DigitCount / CONFIG_NAME_CHARS_PER_DIGITS + 1) * sizeof (CHAR16));
  if (Decoded == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (Index = 0; Index < DigitCount / CONFIG_NAME_CHARS_PER_DIGITS; Index++) {
    // HexTextToBytes reads as far as the digits go, so each group is copied out and NUL-ended;
    // read in place, the first group would run on into the next and overflow Bytes.
    CopyMem (Group, &Digits[Index * CONFIG_NAME_CHARS_PER_DIGITS], CONFIG_NAME_CHARS_PER_DIGITS * sizeof (CHAR16));
    Group[CONFIG_NAME_CHARS_PER_DIGITS] = u'\0';
    Size = sizeof (Bytes);
    // Each character is written high byte first; a NUL inside the name is not a name.
    if (EFI_ERROR (HexTextToBytes (Bytes, &Size, Group, &Found)) || (Found != CONFIG_NAME_CHARS_PER_DIGITS) ||
        ((Bytes[0] | Bytes[1]) == 0))
    {
      FreePool (Decoded);
      return EFI_INVALID_PARAMETER;
    }
    Decoded[Index] = (CHAR16)((Bytes[0] << 8) | Bytes[1]);
  }
  *Name = Decoded;
  return EFI_SUCCESS;
}

// Parses the fixed front of a config string: GUID= with 32 digits, then &NAME= with the encoded
// name up to the next ampersand. The GUID digits are its 16 bytes in memory order, with no
// swapping of fields. On success the caller frees Name; on failure Name is NULL, but Guid may
// already have been overwritten.
EFI_STATUS
DecodeConfigHeader (
  IN  CONST CHAR16  *Config,
  OUT EFI_GUID      *Guid,
  OUT CHAR16        **Name
  )
{
  UINTN  Length;
  UINTN  Size;
  UINTN  Digits;
  UINTN  End;

  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Name = NULL;
  if ((Config == NULL) || (Guid == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  Length = StrLen (Config);
  // The length test comes first because the tests after it index fixed positions in the string.
  if ((Length <= CONFIG_NAME_DIGITS_AT) || (Config[CONFIG_NAME_AMP_AT] != u'&') ||
      (StrnCmp (Config, u"GUID=", CONFIG_GUID_DIGITS_AT) != 0) ||
      (StrnCmp (&Config[CONFIG_NAME_AMP_AT + 1], u"NAME=", 5) != 0))
  {
    return EFI_INVALID_PARAMETER;
  }
  Size = sizeof (EFI_GUID);
  // Too many digits fail as a buffer that is too small, too few fail the count, so exactly 32
  // pass.
  if (EFI_ERROR (HexTextToBytes ((UINT8 *)Guid, &Size, &Config[CONFIG_GUID_DIGITS_AT], &Digits)) ||
      (Digits != 2 * sizeof (EFI_GUID)))
  {
    return EFI_INVALID_PARAMETER;
  }
  for (End = CONFIG_NAME_DIGITS_AT; (End < Length) && (Config[End] != u'&'); End++) {
  }
  // The name has to be closed by an ampersand; a string that ends inside the name is refused as
  // cut off.
  if (End == Length) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_ERROR (DecodeConfigName (&Config[CONFIG_NAME_DIGITS_AT], End - CONFIG_NAME_DIGITS_AT, Name)) ?
         EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// The form set's own list holds indexes into the shared catalogue, so only stores listed for that
// form set can be found. GUID and name must both match, and the name compare is case-sensitive.
// The result points into the catalogue and is not to be freed.
CONST SETUP_STORE_ENTRY *
FindDeclaredStore (
  IN SETUP_FORM_SET_INDEX  FormSet,
  IN CONST EFI_GUID        *Guid,
  IN CONST CHAR16          *Name
  )
{
  CONST SETUP_STORE_ENTRY  *Store;
  UINTN                    Index;

  if ((FormSet >= SetupFormSetCount) || (Guid == NULL) || (Name == NULL)) {
    return NULL;
  }
  for (Index = 0; Index < gSetupFormSetStores[FormSet].Count; Index++) {
    Store = &gSetupStoreCatalogue[gSetupFormSetStores[FormSet].StoreIndex[Index]];
    if (CompareGuid (Store->Guid, Guid) && (StrCmp (Store->Name, Name) == 0)) {
      return Store;
    }
  }
  return NULL;
}

// The store a config string's header names, when the form set of This declares it.
STATIC EFI_STATUS
StoreOfRequest (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  CONST CHAR16                          *Config,
  OUT CONST SETUP_STORE_ENTRY               **Store
  )
{
  SETUP_FORMS_PRIVATE_DATA  *Private;
  EFI_GUID                  Guid;
  CHAR16                    *Name;
  EFI_STATUS                Status;

  *Store = NULL;
  Status = DecodeConfigHeader (Config, &Guid, &Name);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // With no private data behind This, Store stays NULL and the caller gets EFI_NOT_FOUND, as for
  // an undeclared store.
  Private = SetupPrivateFromAccess (This);
  if (Private != NULL) {
    *Store = FindDeclaredStore (SetupFormSetIndexOf (&Private->FormSetGuid), &Guid, Name);
  }
  // The decoded name was needed for the lookup only; the catalogue entry carries its own.
  FreePool (Name);
  // Any other store, BootOrder or a security flag among them, is not this form set's to give out.
  return (*Store == NULL) ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// The whole variable of a store into a new pool buffer.
STATIC EFI_STATUS
ReadStoreVariable (
  IN  CONST SETUP_STORE_ENTRY  *Store,
  OUT UINT8                    **Data,
  OUT UINTN                    *Size,
  OUT UINT32                   *Attributes
  )
{
  EFI_STATUS  Status;

  *Data  = NULL;
  *Size  = 0;
  // The zero size makes an existing variable answer EFI_BUFFER_TOO_SMALL with its real size. Any
  // other answer means there is nothing to read, and a plain success is turned into EFI_NOT_FOUND
  // so that callers never go on with a NULL buffer.
  Status = gRT->GetVariable ((CHAR16 *)Store->Name, (EFI_GUID *)Store->Guid, Attributes, Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }
  *Data = (UINT8 *)AllocatePool (*Size);
  if (*Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable ((CHAR16 *)Store->Name, (EFI_GUID *)Store->Guid, Attributes, Size, *Data);
  if (EFI_ERROR (Status)) {
    // Freed here, so callers own Data only after success.
    FreePoolAndNull ((VOID **)Data);
  }
  return Status;
}

// Looks the protocol up on each call and returns NULL while it is not installed, which both
// callers report as EFI_NOT_FOUND.
STATIC EFI_HII_CONFIG_ROUTING_PROTOCOL *
ConfigRouting (
  VOID
  )
{
  EFI_HII_CONFIG_ROUTING_PROTOCOL  *Routing = NULL;

  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gEfiHiiConfigRoutingProtocolGuid, NULL, (VOID **)&Routing))) {
    return NULL;
  }
  return Routing;
}

// Checks that the form set declares the store, reads its variable and lets the HII routing
// protocol turn the asked blocks into config text. Results is allocated by BlockToConfig and
// belongs to the caller. Until that call Progress points at the start of the request, which marks
// the whole of it as unprocessed.
EFI_STATUS
EFIAPI
ExtractConfig (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  CONST EFI_STRING                      Request,
  OUT EFI_STRING                            *Progress,
  OUT EFI_STRING                            *Results
  )
{
  CONST SETUP_STORE_ENTRY          *Store;
  EFI_HII_CONFIG_ROUTING_PROTOCOL  *Routing;
  CHAR16                           *Whole = NULL;
  CONST CHAR16                     *Asked;
  UINT8                            *Data;
  UINTN                            Size;
  UINTN                            Chars;
  BOOLEAN                          HeaderOnly;
  EFI_STATUS                       Status;

  if ((Progress == NULL) || (Results == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Request == NULL) {
    return EFI_NOT_FOUND;
  }
  *Progress = Request;
  Status    = StoreOfRequest (This, Request, &Store);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Routing = ConfigRouting ();
  if (Routing == NULL) {
    return EFI_NOT_FOUND;
  }
  Status = ReadStoreVariable (Store, &Data, &Size, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A request of the header alone asks for all of the store.
  HeaderOnly = (BOOLEAN)(StrStr (Request, u"OFFSET") == NULL);
  Asked      = Request;
  if (HeaderOnly) {
    // The added text is 16 fixed characters, at most 8 hex digits for a UINT32 and the NUL, 25 in
    // all, so 32 is enough. A store of 288 bytes gets &OFFSET=0&WIDTH=0120.
    Chars = StrLen (Request) + 32;
    Whole = (CHAR16 *)AllocateZeroPool (Chars * sizeof (CHAR16));
    if (Whole == NULL) {
      FreePool (Data);
      return EFI_OUT_OF_RESOURCES;
    }
    UnicodeSPrint (Whole, Chars * sizeof (CHAR16), u"%s&OFFSET=0&WIDTH=%04x", Request, (UINT32)Store->Size);
    Asked = Whole;
  }

  Status = Routing->BlockToConfig (Routing, (EFI_STRING)Asked, Data, Size, Results, Progress);
  if (HeaderOnly) {
    // Progress must point into the caller's string, never into the copy freed below.
    *Progress = EFI_ERROR (Status) ? Request : Request + StrLen (Request);
  }
  FreePool (Whole);
  FreePool (Data);
  return Status;
}

// Works as read, modify, write: the current variable is read, ConfigToBlock lays the submitted
// values over it, and the result is written only if some byte differs. Bytes the config string
// does not mention therefore keep their values. The two factory text stores are written by an SMM
// request, the others by SetVariable.
EFI_STATUS
EFIAPI
RouteConfig (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  CONST EFI_STRING                      Configuration,
  OUT EFI_STRING                            *Progress
  )
{
  CONST SETUP_STORE_ENTRY          *Store;
  EFI_HII_CONFIG_ROUTING_PROTOCOL  *Routing;
  FACTORY_DATA_SMM_REQUEST         Request;
  UINT8                            *Data;
  UINT8                            *Before;
  // One buffer takes both variables read back below, so it has the size of the larger.
  UINT8                            Pushed[OS_RECOVERY_SETTINGS_SIZE > TPM_OPTIONS_SIZE ? OS_RECOVERY_SETTINGS_SIZE : TPM_OPTIONS_SIZE];
  CHAR16                           *Text;
  UINTN                            Size;
  UINTN                            PushedSize;
  UINTN                            BlockSize;
  UINT32                           Attributes = 0;
  EFI_STATUS                       Status;

  if ((Configuration == NULL) || (Progress == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  Status    = StoreOfRequest (This, Configuration, &Store);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The factory flags are read-only to Setup.
  if (CompareGuid (Store->Guid, &gFactoryDataVariableGuid) && (StrCmp (Store->Name, u"FactoryConfigFlags") == 0)) {
    return EFI_SUCCESS;
  }
  Routing = ConfigRouting ();
  if (Routing == NULL) {
    return EFI_NOT_FOUND;
  }
  // Never creates a variable: an absent one fails with the read status.
  Status = ReadStoreVariable (Store, &Data, &Size, &Attributes);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // ConfigToBlock edits Data in place; this copy is what shows afterwards whether anything
  // changed.
  Before = (UINT8 *)AllocateCopyPool (Size, Data);
  if (Before == NULL) {
    FreePool (Data);
    return EFI_OUT_OF_RESOURCES;
  }
  // ConfigToBlock turns its size argument into the highest index it wrote: the variable keeps
  // the size it was read with.
  BlockSize = Size;
  Status    = Routing->ConfigToBlock (Routing, Configuration, Data, &BlockSize, Progress);
  if (EFI_ERROR (Status)) {
    FreePool (Before);
    FreePool (Data);
    return Status;
  }

  if (CompareMem (Before, Data, Size) != 0) {
    if (CompareGuid (Store->Guid, &gFactoryDataVariableGuid) &&
        ((StrCmp (Store->Name, u"FactoryConfig") == 0) || (StrCmp (Store->Name, u"BuildId") == 0)))
    {
      // The SMM handler writes these; it gets the text up to its first NUL inside the store,
      // always NUL-ended, whatever the config string filled in.
      Request.Function = (StrCmp (Store->Name, u"BuildId") == 0) ? FACTORY_DATA_WRITE_BUILD_ID :
                                                                    FACTORY_DATA_WRITE_FACTORY_CONFIG;
      Text = BoundedTextCopy (Data, Size);
      if (Text == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
      } else {
        // The request carries only the address of the text, so Text must stay allocated until
        // SendFactoryDataRequest has returned.
        Request.Text   = (UINT64)(UINTN)Text;
        // Preset to an error, so that a request nobody answers does not read as a success.
        Request.Status = EFI_INVALID_PARAMETER;
        Status         = SendFactoryDataRequest (&Request);
        FreePool (Text);
      }
      // Runs whatever the request returned: the browser is given the values the variables hold
      // now.
      if (Request.Function == FACTORY_DATA_WRITE_FACTORY_CONFIG) {
        // The handler may change these two with the Feature Byte: show the browser what it did.
        PushedSize = TPM_OPTIONS_SIZE;
        if (!EFI_ERROR (gRT->GetVariable ((CHAR16 *)TPM_OPTIONS_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid, NULL,
                                          &PushedSize, Pushed)))
        {
          HiiSetBrowserData (&gQzVendorVariableGuid, TPM_OPTIONS_VARIABLE_NAME, PushedSize, Pushed, NULL);
        }
        // GetVariable has replaced PushedSize with the size of the first variable, or with the
        // size it would need, so it is set again for the second.
        PushedSize = OS_RECOVERY_SETTINGS_SIZE;
        if (!EFI_ERROR (gRT->GetVariable ((CHAR16 *)OS_RECOVERY_SETTINGS_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid,
                                          NULL, &PushedSize, Pushed)))
        {
          HiiSetBrowserData (&gQzVendorVariableGuid, OS_RECOVERY_SETTINGS_VARIABLE_NAME, PushedSize, Pushed, NULL);
        }
      }
    } else {
      // The attributes are the ones just read, since UEFI refuses to rewrite an existing variable
      // with different ones.
      Status = gRT->SetVariable ((CHAR16 *)Store->Name, (EFI_GUID *)Store->Guid, Attributes, Size, Data);
    }
  }

  // Reached also when the store did not change, so a password change on its own is still finished.
  // Clearing the flag keeps the next RouteConfig from finishing it twice.
  if (!EFI_ERROR (Status) && mPasswordChanged) {
    FinishCredentialChanges (TRUE);
    mPasswordChanged = FALSE;
  }
  FreePool (Before);
  FreePool (Data);
  return Status;
}

// Registers this driver's handlers; once per boot, even when a registration fails.
STATIC VOID
RegisterQuestionHandlers (
  VOID
  )
{
  SETUP_QUESTION_DISPATCH_PROTOCOL  *Dispatch = NULL;
  UINTN                             Row;

  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gSetupQuestionDispatchProtocolGuid, NULL, (VOID **)&Dispatch)) ||
      (Dispatch == NULL))
  {
    return;
  }
  mQuestionHandlersRegistered = TRUE;
  for (Row = 0; Row < ARRAY_SIZE (mQuestionHandlerTable); Row++) {
    Dispatch->RegisterQuestionHandler ((UINTN)mQuestionHandlerTable[Row].QuestionId, mQuestionHandlerTable[Row].Handler);
  }
}

// Packs the browser's arguments into one record and passes it to each handler the dispatcher
// returns for the question. This driver's own handlers are registered on the first call, before
// any lookup, so that they can be found in that same call.
EFI_STATUS
EFIAPI
Callback (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  EFI_BROWSER_ACTION                    Action,
  IN  EFI_QUESTION_ID                       QuestionId,
  IN  UINT8                                 Type,
  IN  OUT EFI_IFR_TYPE_VALUE                *Value,
  OUT EFI_BROWSER_ACTION_REQUEST            *ActionRequest
  )
{
  STATIC BOOLEAN            FirstCallDone;
  QUESTION_CALLBACK_RECORD  Record;
  QUESTION_HANDLER          Handler;
  UINT8                     TextMode = 0;
  UINTN                     Size     = sizeof (TextMode);
  EFI_STATUS                Answer;
  EFI_STATUS                Status = EFI_SUCCESS;

  if (!FirstCallDone) {
    FirstCallDone = TRUE;
    RegisterQuestionHandlers ();
  }

  // Size allows one byte only: a missing or longer variable fails the read and counts as the mode
  // being off.
  if (!EFI_ERROR (gRT->GetVariable ((CHAR16 *)TEXT_MODE_UEFI_DRIVER_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid, NULL,
                                    &Size, &TextMode)) &&
      (TextMode != 0))
  {
    return EFI_UNSUPPORTED;
  }

  ZeroMem (&Record, sizeof (Record));
  Record.This       = This;
  Record.Action     = (UINT64)Action;
  Record.QuestionId = QuestionId;
  Record.Type       = Type;
  SetQuestionRecordValue (&Record, Value);
  SetQuestionRecordActionRequest (&Record, ActionRequest);

  if (mQuestionDispatch == NULL) {
    Status = gBS->LocateProtocol ((EFI_GUID *)&gSetupQuestionDispatchProtocolGuid, NULL, (VOID **)&mQuestionDispatch);
    if (EFI_ERROR (Status) || (mQuestionDispatch == NULL)) {
      // Cleared so that a failed lookup is never taken for a cached dispatcher.
      mQuestionDispatch = NULL;
      return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
    }
  }

  // Every handler of the question runs in turn; each decides on the action itself.
  Status = EFI_SUCCESS;
  do {
    Handler = NULL;
    Answer  = mQuestionDispatch->GetNextQuestionHandler (QuestionId, &Handler);
    // EFI_VOLUME_FULL comes with a handler that has another behind it, EFI_SUCCESS with the last
    // one. With two handlers the answers are EFI_VOLUME_FULL, then EFI_SUCCESS, and both run. Any
    // other answer, or a NULL handler, ends the walk.
    if (((Answer != EFI_SUCCESS) && (Answer != EFI_VOLUME_FULL)) || (Handler == NULL)) {
      break;
    }
    // The last handler's status is the one returned, replacing those before it. A question without
    // a handler returns EFI_SUCCESS.
    Status = Handler (&Record);
  } while (Answer == EFI_VOLUME_FULL);
  return Status;
}
