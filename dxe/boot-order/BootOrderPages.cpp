/** @file  The boot-order lists of Setup: an ordered list per boot-order record built into the
           Advanced form set's "Boot Options" form (or a text line where there is none), its
           option texts rewritten on a refresh, and the two questions that switch an entry on or
           off in the browser's copy of a record. Owns the string ids each build kept per list and
           the legacy hint's string id; writes no variable (the browser saves the records). **/
#include "BootSequenceInternal.h"
#include <HiiLib.h>
#include <HiiOpCodeLib.h>
#include <BootOptionSettings.h>
#include "BootSequenceStrings.h"

// Order[] of the record, the storage of the ordered-list question.
#define BOOT_ORDER_LIST_VAR_OFFSET  2

// One list: what it is built from and what its build kept.
typedef struct {
  UINTN            Kind;
  CONST CHAR16     *RecordName;
  EFI_QUESTION_ID  QuestionId;
  EFI_STRING_ID    *StringIds;       // per record entry, 0 where no text was built
  UINTN            Count;
} BOOT_ORDER_LIST;

STATIC BOOT_ORDER_LIST  mBootOrderLists[CLASS_KIND_COUNT] = {
  { CLASS_KIND_LEGACY, LEGACY_BOOT_ORDER_VARIABLE, LEGACY_BOOT_ORDER_QUESTION_ID, NULL, 0 },
  { CLASS_KIND_UEFI,   UEFI_BOOT_ORDER_VARIABLE,   UEFI_BOOT_ORDER_QUESTION_ID,   NULL, 0 },
};
STATIC EFI_STRING_ID  mLegacyHintStringId;

CONST EFI_STRING_ID *
BootOrderPageStringIds (
  IN  UINTN  Kind,
  OUT UINTN  *Count
  )
{
  *Count = mBootOrderLists[Kind].Count;
  return mBootOrderLists[Kind].StringIds;
}

EFI_STRING_ID LegacyHintStringId (VOID) { return mLegacyHintStringId; }

VOID
ReleaseBootOrderPageState (
  VOID
  )
{
  for (UINTN Kind = 0; Kind < CLASS_KIND_COUNT; Kind++) {
    FreePoolAndNull ((VOID **)&mBootOrderLists[Kind].StringIds);
    mBootOrderLists[Kind].Count = 0;
  }
  mLegacyHintStringId = 0;
}

// A string of the driver's package: the UEFI list's in the platform language only, the legacy
// list's with the en-US fallback. NULL when it is not there.
STATIC CHAR16 *
DriverString (
  IN UINTN          Kind,
  IN EFI_STRING_ID  Id
  )
{
  if (mBootSequenceHiiHandle == NULL) {
    return NULL;
  }
  return (Kind == CLASS_KIND_UEFI) ? HiiGetString (mBootSequenceHiiHandle, Id, NULL)
                                   : HiiGetStringWithFallback (mBootSequenceHiiHandle, Id);
}

// The driver's string Id set as string *FormSetId of the form set (0: a new one); the id, 0 when
// nothing was set. A missing driver string counts as empty.
STATIC EFI_STRING_ID
SetDriverStringInFormSet (
  IN UINTN           Kind,
  IN EFI_HII_HANDLE  FormSetHandle,
  IN EFI_STRING_ID   FormSetId,
  IN EFI_STRING_ID   Id
  )
{
  CHAR16         *Text = DriverString (Kind, Id);
  EFI_STRING_ID  Set;

  Set = HiiSetString (FormSetHandle, FormSetId, (Text != NULL) ? Text : (CHAR16 *)u"", NULL);
  FreePoolAndNull ((VOID **)&Text);
  return Set;
}

STATIC EFI_HII_HANDLE
FormSetHandleOf (
  IN SETUP_FORM_SET_PROTOCOL  *FormSet
  )
{
  return ((FormSet == NULL) || (FormSet->GetFormSetHiiHandle == NULL)) ? NULL
                                                                        : FormSet->GetFormSetHiiHandle (&gSetupAdvancedFormSetGuid);
}

/**
  Cuts Text to Columns - 1 characters ending in "..." when it is longer than Columns characters.
  Columns below 4 leave no room for the dots and change nothing.
**/
VOID
TruncateWithEllipsis (
  IN OUT CHAR16  *Text,
  IN     UINTN   Columns
  )
{
  if ((Text == NULL) || (Columns < 4) || (StrLen (Text) <= Columns)) {
    return;
  }
  CopyMem (Text + Columns - 4, u"...", 4 * sizeof (CHAR16));
}

// Appends at most Limit characters of More to the Length characters of Text, NUL-ended.
STATIC UINTN
AppendLimited (
  IN OUT CHAR16        *Text,
  IN     UINTN         Length,
  IN     CONST CHAR16  *More,
  IN     UINTN         Limit
  )
{
  UINTN  Add = MIN (StrLen (More), Limit);

  CopyMem (Text + Length, More, Add * sizeof (CHAR16));
  Text[Length + Add] = 0;
  return Length + Add;
}

// Name, then Detail up to 80 columns, cut with "..." so that Status still fits, then Status:
// every step stays inside the 81-character buffer, whatever the lengths.
STATIC VOID
ComposeEntryText (
  OUT CHAR16        Text[BOOT_ORDER_ENTRY_TEXT_COLUMNS + 1],
  IN  CONST CHAR16  *Name,
  IN  CONST CHAR16  *Detail,
  IN  CONST CHAR16  *Status
  )
{
  UINTN  Length;
  UINTN  StatusLength = MIN (StrLen (Status), (UINTN)BOOT_ORDER_ENTRY_TEXT_COLUMNS - 1);

  Length = AppendLimited (Text, 0, Name, BOOT_ORDER_ENTRY_TEXT_COLUMNS);
  Length = AppendLimited (Text, Length, Detail, BOOT_ORDER_ENTRY_TEXT_COLUMNS - Length);
  TruncateWithEllipsis (Text, BOOT_ORDER_ENTRY_TEXT_COLUMNS - 1 - StatusLength);
  Length = StrLen (Text);
  AppendLimited (Text, Length, Status, BOOT_ORDER_ENTRY_TEXT_COLUMNS - Length);
}

// The class node of Kind whose entry carries Number, NULL when none.
STATIC CONST BOOT_CLASS_NODE *
ClassNodeOfNumber (
  IN UINTN   Kind,
  IN UINT16  Number
  )
{
  CONST CLASS_ORDER_ENTRY  *Entry = FindClassEntry (mClassState[Kind].ClassEntries, mClassState[Kind].ClassCount, Number);

  return (Entry == NULL) ? NULL : ClassEntryNode (Entry);
}

// QZ_BootOptions as stored; all settings off when it cannot be read.
STATIC VOID
ReadBootOptionSettings (
  OUT BOOT_OPTION_SETTINGS  *Settings
  )
{
  UINTN  Size = sizeof (*Settings);

  if (EFI_ERROR (gRT->GetVariable ((CHAR16 *)BOOT_OPTION_SETTINGS_VARIABLE, (EFI_GUID *)&gQzVendorVariableGuid, NULL, &Size,
                                   Settings)) || (Size != sizeof (*Settings)))
  {
    ZeroMem (Settings, sizeof (*Settings));
  }
}

// TRUE for a network placeholder of Kind: a network path (UEFI), a BBS network entry (legacy).
STATIC BOOLEAN
IsNetworkPlaceholder (
  IN UINTN                     Kind,
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  UINT16  DeviceType = 0;

  if (Kind == CLASS_KIND_UEFI) {
    return IsNetworkBootOption (Option);
  }
  return GetBbsDeviceType (Option, &DeviceType) && (DeviceType == BBS_TYPE_EMBEDDED_NETWORK);
}

// The status string of a class placeholder: the CD-ROM setting decides one on SATA, the USB
// setting any other but a network one.
STATIC EFI_STRING_ID
PlaceholderStatusId (
  IN UINTN                     Kind,
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  BOOT_OPTION_SETTINGS  Settings;
  UINT8                 Setting;

  ReadBootOptionSettings (&Settings);
  if (FindSataNode (Option->FilePath, NULL)) {
    Setting = Settings.CdromBoot;
  } else if (IsNetworkPlaceholder (Kind, Option)) {
    return STR_EMPTY;
  } else {
    Setting = Settings.UsbStorageBoot;
  }
  return (Setting != 0) ? STR_EMPTY : STR_ENTRY_DISABLED;
}

/**
  The option text of Number in the list of Kind, set as string *StringId of the form set (0: a
  new string, whose id is returned there).

  @retval TRUE   a text was built and set.
  @retval FALSE  the entry has no text (neither a class entry, a legacy class word nor a plain
                 option) or the form set took none.
**/
STATIC BOOLEAN
BuildEntryText (
  IN     UINTN                    Kind,
  IN     SETUP_FORM_SET_PROTOCOL  *FormSet,
  IN     UINT16                   OptionNumber,
  IN     BOOLEAN                  DisabledInList,
  IN OUT EFI_STRING_ID            *StringId
  )
{
  CHAR16                   Text[BOOT_ORDER_ENTRY_TEXT_COLUMNS + 1];
  LOAD_OPTION_RECORD       Option;
  BOOLEAN                  Readable;
  CONST BOOT_CLASS_NODE    *Node;
  CONST CLASS_ORDER_ENTRY  *Plain;
  CHAR16                   *Name     = NULL;
  CHAR16                   *Word     = NULL;
  CHAR16                   *Status   = NULL;
  CONST CHAR16             *Detail   = u"";
  EFI_STRING_ID            StatusId  = STR_EMPTY;
  BOOLEAN                  Built     = FALSE;
  EFI_STRING_ID            Set;

  Readable = !EFI_ERROR (ReadBootOption (OptionNumber, &Option));
  Node     = ClassNodeOfNumber (Kind, OptionNumber);
  if (Node != NULL) {
    Name  = HiiGetString (Node->DescriptionHandle, Node->DescriptionId, NULL);
    Built = TRUE;
  } else if ((Kind == CLASS_KIND_LEGACY) && Readable) {
    Word = GetLegacyClassWord (&Option, LegacyOptionBbsIndex (&Option), Option.FilePath);
    if (Word != NULL) {
      Name = (CHAR16 *)AllocateZeroPool ((StrLen (Word) + 4) * sizeof (CHAR16));
      if (Name != NULL) {
        StrCpyS (Name, StrLen (Word) + 4, Word);
        StrCatS (Name, StrLen (Word) + 4, u":  ");
        Built = TRUE;
      }
    }
  }

  Plain = FindClassEntry (mClassState[Kind].PlainEntries, mClassState[Kind].PlainCount, OptionNumber);
  if ((Plain != NULL) && Readable) {
    if (IsClassPlaceholder (&Option)) {
      StatusId = PlaceholderStatusId (Kind, &Option);
    } else {
      StatusId = IsBootOptionTypeEnabled (&Option) ? STR_EMPTY : STR_ENTRY_DISABLED;
      Detail   = (PlainEntryDescription (Plain) != NULL) ? PlainEntryDescription (Plain) : u"";
      Built    = TRUE;
    }
  }

  if (Built) {
    Status = DriverString (Kind, DisabledInList ? STR_ENTRY_DISABLED : StatusId);
    ComposeEntryText (Text, (Name != NULL) ? Name : u"", Detail, (Status != NULL) ? Status : u"");
    Set   = HiiSetString (FormSetHandleOf (FormSet), *StringId, Text, NULL);
    Built = (Set != 0);
    if (Built) {
      *StringId = Set;
    }
  }

  FreePoolAndNull ((VOID **)&Name);
  FreePoolAndNull ((VOID **)&Word);
  FreePoolAndNull ((VOID **)&Status);
  if (Readable) {
    FreeLoadOption (&Option);
  }
  return Built;
}

BOOLEAN
BuildUefiEntryText (
  IN     SETUP_FORM_SET_PROTOCOL  *FormSet,
  IN     UINT16                   OptionNumber,
  IN     BOOLEAN                  DisabledInList,
  IN OUT EFI_STRING_ID            *StringId
  )
{
  return BuildEntryText (CLASS_KIND_UEFI, FormSet, OptionNumber, DisabledInList, StringId);
}

BOOLEAN
BuildLegacyEntryText (
  IN     SETUP_FORM_SET_PROTOCOL  *FormSet,
  IN     UINT16                   OptionNumber,
  IN     BOOLEAN                  DisabledInList,
  IN OUT EFI_STRING_ID            *StringId
  )
{
  return BuildEntryText (CLASS_KIND_LEGACY, FormSet, OptionNumber, DisabledInList, StringId);
}

// The legacy list needs the legacy BIOS and its BBS table.
STATIC BOOLEAN
LegacyBiosAnswers (
  VOID
  )
{
  return !EFI_ERROR (LoadBbsTable ());
}

/**
  One option per entry of the stored record of List whose text could be built, with the entry's
  Order byte as its value. The string ids go into a new array of the list (the last build's is
  dropped); a stored record that is not a valid one (the variable is OS-writable) builds none.

  @retval TRUE   at least one option was added.
**/
STATIC BOOLEAN
BuildOrderedListOptions (
  IN BOOT_ORDER_LIST          *List,
  IN SETUP_FORM_SET_PROTOCOL  *FormSet,
  IN VOID                     *OptionsOpCodeHandle
  )
{
  BOOT_ORDER_RECORD  Record;
  BOOLEAN            Added = FALSE;
  EFI_STRING_ID      Id;

  FreePoolAndNull ((VOID **)&List->StringIds);
  List->Count = 0;
  if (EFI_ERROR (ReadBootOrderRecord (List->RecordName, &Record)) || (Record.Count == 0)) {
    return FALSE;
  }
  List->StringIds = (EFI_STRING_ID *)AllocateZeroPool (Record.Count * sizeof (EFI_STRING_ID));
  if (List->StringIds == NULL) {
    return FALSE;
  }
  List->Count = Record.Count;
  for (UINTN Index = 0; Index < Record.Count; Index++) {
    Id = 0;
    if (BuildEntryText (List->Kind, FormSet, BootOrderRecordNumber (&Record, Index), Record.EntryEnabled[Index] == 0, &Id)) {
      List->StringIds[Index] = Id;
      Added = (HiiCreateOneOfOptionOpCode (OptionsOpCodeHandle, Id, 0, EFI_IFR_TYPE_NUM_SIZE_8, Record.Order[Index]) != NULL) ||
              Added;
    }
  }
  return Added;
}

BOOLEAN
BuildUefiOrderedListOptions (
  IN SETUP_FORM_SET_PROTOCOL  *FormSet,
  IN VOID                     *OptionsOpCodeHandle
  )
{
  return BuildOrderedListOptions (&mBootOrderLists[CLASS_KIND_UEFI], FormSet, OptionsOpCodeHandle);
}

BOOLEAN
BuildLegacyOrderedListOptions (
  IN SETUP_FORM_SET_PROTOCOL  *FormSet,
  IN VOID                     *OptionsOpCodeHandle
  )
{
  if (!LegacyBiosAnswers ()) {
    return FALSE;
  }
  return BuildOrderedListOptions (&mBootOrderLists[CLASS_KIND_LEGACY], FormSet, OptionsOpCodeHandle);
}

// The list's opcodes after the start label: the ordered list over the record's Order array, or
// the text line that stands in for it.
STATIC VOID
AddListOpCodes (
  IN BOOT_ORDER_LIST          *List,
  IN SETUP_FORM_SET_PROTOCOL  *FormSet,
  IN EFI_HII_HANDLE           FormSetHandle,
  IN VOID                     *Start,
  IN VOID                     *Options
  )
{
  EFI_STRING_ID    Prompt  = SetDriverStringInFormSet (List->Kind, FormSetHandle, 0, STR_LIST_SEPARATOR);
  EFI_STRING_ID    Help    = SetDriverStringInFormSet (List->Kind, FormSetHandle, 0, STR_EMPTY);
  BOOLEAN          Legacy  = (List->Kind == CLASS_KIND_LEGACY);
  EFI_VARSTORE_ID  Store   = Legacy ? FormSet->LegacyBootOrderVarStoreId : FormSet->UefiBootOrderVarStoreId;
  BOOLEAN          HasList;

  if (Legacy) {
    mLegacyHintStringId = 0;
    HasList = mLegacyBbsInfoAvailable && BuildLegacyOrderedListOptions (FormSet, Options);
  } else {
    HasList = BuildUefiOrderedListOptions (FormSet, Options);
  }

  if (HasList) {
    HiiCreateOrderedListOpCode (Start, List->QuestionId, Store, BOOT_ORDER_LIST_VAR_OFFSET, Prompt, Help, 0, 0,
                                EFI_IFR_TYPE_NUM_SIZE_8, BOOT_ORDER_MAX_ENTRIES, Options, NULL);
  } else if (Legacy) {
    mLegacyHintStringId = SetDriverStringInFormSet (List->Kind, FormSetHandle, 0, STR_LEGACY_BOOT_DISABLED_HINT);
    HiiCreateTextOpCode (Start, mLegacyHintStringId, Help, Help);
  } else {
    HiiCreateTextOpCode (Start, Prompt, Help, SetDriverStringInFormSet (List->Kind, FormSetHandle, 0, STR_UEFI_LIST_EMPTY));
  }
}

// Builds List between its start label and the end label of the "Boot Options" form. Nothing is
// done without the form-set protocol, its handle or opcode buffers.
STATIC VOID
BuildBootOrderPage (
  IN BOOT_ORDER_LIST  *List
  )
{
  SETUP_FORM_SET_PROTOCOL  *FormSet = NULL;
  EFI_HII_HANDLE           FormSetHandle;
  VOID                     *Start   = NULL;
  VOID                     *End     = NULL;
  VOID                     *Options = NULL;
  EFI_STATUS               Status;

  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gSetupFormSetProtocolGuid, NULL, (VOID **)&FormSet)) || (FormSet == NULL)) {
    return;
  }
  FormSetHandle = FormSetHandleOf (FormSet);
  Start         = HiiAllocateOpCodeHandle ();
  End           = HiiAllocateOpCodeHandle ();
  Options       = HiiAllocateOpCodeHandle ();
  if ((FormSetHandle == NULL) || (Start == NULL) || (End == NULL) || (Options == NULL)) {
    goto Exit;
  }

  HiiCreateLabelOpCode (Start, (List->Kind == CLASS_KIND_LEGACY) ? FormSet->LegacyBootOrderLabel : FormSet->UefiBootOrderLabel);
  HiiCreateLabelOpCode (End, FormSet->BootOptionsEndLabel);
  AddListOpCodes (List, FormSet, FormSetHandle, Start, Options);
  Status = HiiUpdateForm (FormSetHandle, &gSetupAdvancedFormSetGuid, FormSet->BootOptionsFormId, Start, End);
  if (EFI_ERROR (Status)) {
    LOG_WARN ("%s list not built into Setup: %r\n", List->RecordName, Status);
  }

Exit:
  if (Start != NULL) {
    HiiFreeOpCodeHandle (Start);
  }
  if (End != NULL) {
    HiiFreeOpCodeHandle (End);
  }
  if (Options != NULL) {
    HiiFreeOpCodeHandle (Options);
  }
}

VOID EFIAPI BuildUefiBootOrderPage (IN EFI_EVENT Event, IN VOID *Context) { BuildBootOrderPage (&mBootOrderLists[CLASS_KIND_UEFI]); }
VOID EFIAPI BuildLegacyBootOrderPage (IN EFI_EVENT Event, IN VOID *Context) { BuildBootOrderPage (&mBootOrderLists[CLASS_KIND_LEGACY]); }

/**
  The browser's copy of the record Name. A browser hands out only the bytes its form's questions
  cover (Order, ListEnabled), so the rest is taken from the stored variable first, which is what
  the browser loaded them from. The store is named with its GUID: without one a browser answers
  with the form's default store, whatever the name.

  @retval TRUE   Record holds the copy.
  @retval FALSE  no form is open or its form set has no such store.
**/
STATIC BOOLEAN
ReadBrowserRecord (
  IN  CONST CHAR16       *Name,
  OUT BOOT_ORDER_RECORD  *Record
  )
{
  UINTN  Size = sizeof (*Record);

  if (EFI_ERROR (gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)&gQzVendorVariableGuid, NULL, &Size, Record)) ||
      (Size != sizeof (*Record)))
  {
    ZeroMem (Record, sizeof (*Record));
  }
  return HiiGetBrowserData (&gQzVendorVariableGuid, Name, sizeof (*Record), (UINT8 *)Record);
}

/**
  Rewrites the kept option texts of List from the browser's copy of its record (the entries'
  current enable flags, the current language); the legacy hint alone when it stands in for the
  legacy list.

  @retval EFI_SUCCESS            the texts were rewritten, or both counts are 0.
  @retval EFI_NOT_FOUND          no browser copy of the record (or no form-set protocol).
  @retval EFI_UNSUPPORTED        legacy: no legacy BIOS or BBS table.
  @retval EFI_INVALID_PARAMETER  the copy's Count is not the built count; nothing changed.
**/
STATIC EFI_STATUS
RefreshBootOrderPage (
  IN BOOT_ORDER_LIST  *List
  )
{
  SETUP_FORM_SET_PROTOCOL  *FormSet = NULL;
  BOOT_ORDER_RECORD        Record;
  EFI_STRING_ID            Id;
  EFI_STATUS               Status;

  Status = gBS->LocateProtocol ((EFI_GUID *)&gSetupFormSetProtocolGuid, NULL, (VOID **)&FormSet);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if ((List->Kind == CLASS_KIND_LEGACY) && (mLegacyHintStringId != 0)) {
    SetDriverStringInFormSet (List->Kind, FormSetHandleOf (FormSet), mLegacyHintStringId, STR_LEGACY_BOOT_DISABLED_HINT);
    return EFI_SUCCESS;
  }
  if ((List->Kind == CLASS_KIND_LEGACY) && !LegacyBiosAnswers ()) {
    return EFI_UNSUPPORTED;
  }
  if (!ReadBrowserRecord (List->RecordName, &Record)) {
    return EFI_NOT_FOUND;
  }
  if (Record.Count != List->Count) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; (List->StringIds != NULL) && (Index < List->Count); Index++) {
    Id = List->StringIds[Index];
    if (Id != 0) {
      BuildEntryText (List->Kind, FormSet, BootOrderRecordNumber (&Record, Index), Record.EntryEnabled[Index] == 0, &Id);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RefreshUefiBootOrderPage (IN EFI_EVENT Event, IN VOID *Context) { return RefreshBootOrderPage (&mBootOrderLists[CLASS_KIND_UEFI]); }
EFI_STATUS EFIAPI RefreshLegacyBootOrderPage (IN EFI_EVENT Event, IN VOID *Context) { return RefreshBootOrderPage (&mBootOrderLists[CLASS_KIND_LEGACY]); }
VOID EFIAPI RefreshUefiBootOrderPageNotify (IN EFI_EVENT Event, IN VOID *Context) { RefreshUefiBootOrderPage (Event, Context); }
VOID EFIAPI RefreshLegacyBootOrderPageNotify (IN EFI_EVENT Event, IN VOID *Context) { RefreshLegacyBootOrderPage (Event, Context); }

// TRUE when the settings refuse switching Option of Kind: a USB option while USB storage boot is
// off, a CD-ROM option while CD-ROM boot is off. A legacy option decides by its attributes: an
// unmanaged one is never refused, a managed placeholder by its SATA node.
STATIC BOOLEAN
IsToggleRefused (
  IN UINTN                       Kind,
  IN CONST LOAD_OPTION_RECORD    *Option,
  IN CONST BOOT_OPTION_SETTINGS  *Settings
  )
{
  BOOLEAN  UsbOff   = (Settings->UsbStorageBoot == 0);
  BOOLEAN  CdromOff = (Settings->CdromBoot == 0);

  if (Kind == CLASS_KIND_UEFI) {
    return (IsUsbBootOption (Option) && UsbOff) || (IsCdromBootOption (Option) && CdromOff);
  }
  if ((Option->ExtAttributes & EXT_ATTR_MANAGED) == 0) {
    return FALSE;
  }
  if (IsClassPlaceholder (Option)) {
    return FindSataNode (Option->FilePath, NULL) ? CdromOff : UsbOff;
  }
  if (IsUsbBootOption (Option)) {
    return UsbOff;
  }
  return IsCdromBootOption (Option) && CdromOff;
}

/**
  Switches the chosen entry of List on or off in the browser's copy of its record. The value is
  the entry's 1-based index as a UINT16; the copy is checked before it is indexed. Only the
  CHANGED action acts: the dispatcher hands on every action of one selection, and a second
  inversion would undo the first.

  @retval EFI_SUCCESS            the entry's flag was inverted in the browser's copy.
  @retval EFI_INVALID_PARAMETER  no record, another question, no value, a copy whose Count is
                                 above 25, or a value outside 1..Count; nothing changed.
  @retval EFI_UNSUPPORTED        not the CHANGED action, or the settings refuse the entry's kind.
  @retval EFI_NOT_FOUND          no browser copy of the record, or the browser took none back.
  @retval other                  the entry's option could not be read.
**/
STATIC EFI_STATUS
AnswerBootOrderQuestion (
  IN BOOT_ORDER_LIST           *List,
  IN QUESTION_CALLBACK_RECORD  *Record
  )
{
  BOOT_ORDER_RECORD     Copy;
  BOOT_OPTION_SETTINGS  Settings;
  BOOLEAN               SettingsRead;
  EFI_IFR_TYPE_VALUE    *Value;
  UINT16                Chosen;
  UINTN                 Index;
  LOAD_OPTION_RECORD    Option;
  EFI_STATUS            Status;

  if ((Record == NULL) || (Record->QuestionId != List->QuestionId)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Record->Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (!ReadBrowserRecord (List->RecordName, &Copy)) {
    return EFI_NOT_FOUND;
  }
  SettingsRead = HiiGetBrowserData (&gQzVendorVariableGuid, BOOT_OPTION_SETTINGS_VARIABLE, sizeof (Settings), (UINT8 *)&Settings);

  Value = QuestionRecordValue (Record);
  if ((Value == NULL) || (Copy.Count > BOOT_ORDER_MAX_ENTRIES)) {
    return EFI_INVALID_PARAMETER;
  }
  CopyMem (&Chosen, Value, sizeof (Chosen));
  if ((Chosen == 0) || (Chosen > Copy.Count)) {
    return EFI_INVALID_PARAMETER;
  }
  Index  = (UINTN)Chosen - 1;
  Status = ReadBootOption (BootOrderRecordNumber (&Copy, Index), &Option);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (SettingsRead && IsToggleRefused (List->Kind, &Option, &Settings)) {
    Status = EFI_UNSUPPORTED;
  } else {
    Copy.EntryEnabled[Index] = (Copy.EntryEnabled[Index] == 0) ? 1 : 0;
    Status = HiiSetBrowserData (&gQzVendorVariableGuid, List->RecordName, sizeof (Copy), (CONST UINT8 *)&Copy, NULL) ? EFI_SUCCESS
                                                                                                                    : EFI_NOT_FOUND;
  }
  FreeLoadOption (&Option);
  return Status;
}

EFI_STATUS
EFIAPI
OnLegacyBootOrderQuestion (
  IN QUESTION_CALLBACK_RECORD  *Record
  )
{
  return AnswerBootOrderQuestion (&mBootOrderLists[CLASS_KIND_LEGACY], Record);
}

EFI_STATUS
EFIAPI
OnUefiBootOrderQuestion (
  IN QUESTION_CALLBACK_RECORD  *Record
  )
{
  return AnswerBootOrderQuestion (&mBootOrderLists[CLASS_KIND_UEFI], Record);
}
