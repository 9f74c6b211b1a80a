/** @file  The boot-order texts and disk maps: each record's class-name text and device-path map,
           saved in variables, posted to the setting-text service (its protocol cached once
           found) and sent to SMM. Owns the cached SETTING_TEXT_PROTOCOL pointer, the class-name
           counters of this boot and the numbered class names of each kind. **/
#include "BootSequenceInternal.h"
#include <SettingText.h>
#include <SmmRegion.h>
#include <DiskMapSmm.h>
#include <DevicePathLib.h>
#include <DevicePathTextLib.h>
#include <PrintLib.h>
#include <LegacyBootOptions.h>
#include <Protocol/BlockIo.h>

STATIC SETTING_TEXT_PROTOCOL  *mSettingText;

// The generic lines that are numbered, with their counters of this boot (shared by both lists).
typedef struct {
  CONST CHAR16  *Name;
  UINT8         Counter;
} CLASS_NAME_COUNTER;

STATIC CLASS_NAME_COUNTER  mClassNameCounters[] = {
  { u"HDD:SATA",               0 },
  { u"HDD:EMBEDDED",           0 },
  { u"HDD:EXPANSION",          0 },
  { u"HDD:USB",                0 },
  { u"CDROM:SATA",             0 },
  { u"CDROM:USB",              0 },
  { u"NETWORK:EMBEDDED",       0 },
  { u"NETWORK IPV4:EMBEDDED",  0 },
  { u"NETWORK IPV6:EMBEDDED",  0 },
  { u"NETWORK:EXPANSION",      0 },
  { u"NETWORK IPV4:EXPANSION", 0 },
  { u"NETWORK IPV6:EXPANSION", 0 },
};

// The numbered names of the class entries of each kind, by entry index (NULL: not numbered). The
// platform's nodes are never written: the names live here until the next numbering.
STATIC CHAR16  **mNumberedNames[CLASS_KIND_COUNT];
STATIC UINTN   mNumberedCount[CLASS_KIND_COUNT];

VOID
ResetOrderTextState (
  VOID
  )
{
  for (UINTN Index = 0; Index < ARRAY_SIZE (mClassNameCounters); Index++) {
    mClassNameCounters[Index].Counter = 0;
  }
  for (UINTN Kind = 0; Kind < CLASS_KIND_COUNT; Kind++) {
    for (UINTN Index = 0; (mNumberedNames[Kind] != NULL) && (Index < mNumberedCount[Kind]); Index++) {
      FreePoolAndNull ((VOID **)&mNumberedNames[Kind][Index]);
    }
    FreePoolAndNull ((VOID **)&mNumberedNames[Kind]);
    mNumberedCount[Kind] = 0;
  }
}

//
// A text grown in pool; one failed allocation drops the whole text.
//
typedef struct {
  CHAR16   *Text;
  UINTN    Length;
  UINTN    Capacity;
  BOOLEAN  Failed;
} TEXT_BUILDER;

STATIC VOID
AppendText (
  IN OUT TEXT_BUILDER  *Builder,
  IN     CONST CHAR16  *More
  )
{
  UINTN   Add;
  UINTN   Capacity;
  CHAR16  *Grown;

  if (Builder->Failed || (More == NULL)) {
    return;
  }
  Add = StrLen (More);
  if (Builder->Length + Add + 1 > Builder->Capacity) {
    Capacity = MAX (MAX (Builder->Capacity * 2, Builder->Length + Add + 1), (UINTN)128);
    Grown    = (CHAR16 *)AllocatePool (Capacity * sizeof (CHAR16));
    if (Grown == NULL) {
      FreePoolAndNull ((VOID **)&Builder->Text);
      Builder->Failed = TRUE;
      return;
    }
    if (Builder->Text != NULL) {
      CopyMem (Grown, Builder->Text, Builder->Length * sizeof (CHAR16));
      FreePool (Builder->Text);
    }
    Builder->Text     = Grown;
    Builder->Capacity = Capacity;
  }
  CopyMem (Builder->Text + Builder->Length, More, Add * sizeof (CHAR16));
  Builder->Length += Add;
  Builder->Text[Builder->Length] = 0;
}

// The built text (pool, the caller frees), NULL when empty or an allocation failed.
STATIC CHAR16 *
TakeText (
  IN OUT TEXT_BUILDER  *Builder
  )
{
  CHAR16  *Text = Builder->Text;

  if (Builder->Failed || (Builder->Length == 0)) {
    FreePoolAndNull ((VOID **)&Builder->Text);
    return NULL;
  }
  Builder->Text = NULL;
  return Text;
}

// Pool "First" + "Second"; NULL without pool.
STATIC CHAR16 *
JoinText (
  IN CONST CHAR16  *First,
  IN CONST CHAR16  *Second
  )
{
  TEXT_BUILDER  Builder = {};

  AppendText (&Builder, First);
  AppendText (&Builder, Second);
  return TakeText (&Builder);
}

VOID
AppendClassCounter (
  IN OUT CHAR16  **Text
  )
{
  CHAR16  Suffix[8];
  CHAR16  *Numbered;

  if ((Text == NULL) || (*Text == NULL)) {
    return;
  }
  for (UINTN Index = 0; Index < ARRAY_SIZE (mClassNameCounters); Index++) {
    CLASS_NAME_COUNTER  *Row = &mClassNameCounters[Index];
    if (StrCmp (*Text, Row->Name) != 0) {
      continue;
    }
    if (Row->Counter == 0xFF) {
      return;
    }
    UnicodeSPrint (Suffix, sizeof (Suffix), u":%d", Row->Counter + 1);
    Numbered = JoinText (*Text, Suffix);
    if (Numbered != NULL) {
      Row->Counter++;
      FreePool (*Text);
      *Text = Numbered;
    }
    return;
  }
}

CONST CHAR16 *
ClassifyUefiOption (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_HANDLE                Handle = NULL;
  EFI_BLOCK_IO_PROTOCOL     *BlockIo = NULL;
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath = NULL;

  if ((Option == NULL) || (Option->FilePath == NULL)) {
    return u"UNKNOWN";
  }
  Remaining = Option->FilePath;
  if (EFI_ERROR (gBS->LocateDevicePath ((EFI_GUID *)&gEfiBlockIoProtocolGuid, &Remaining, &Handle))) {
    if (IsIpv4DevicePath (Option->FilePath)) {
      return u"NETWORK IPV4";
    }
    return IsIpv6DevicePath (Option->FilePath) ? u"NETWORK IPV6" : u"UNKNOWN";
  }
  if (EFI_ERROR (gBS->HandleProtocol (Handle, (EFI_GUID *)&gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) || (BlockIo == NULL) ||
      (BlockIo->Media == NULL) ||
      EFI_ERROR (gBS->HandleProtocol (Handle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, (VOID **)&DevicePath)) || (DevicePath == NULL))
  {
    return u"UNKNOWN";
  }
  if (!HasUsbNode (DevicePath) && (FindDevicePathNode (DevicePath, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) == NULL)) {
    return BlockIo->Media->RemovableMedia ? u"CDROM" : u"HDD";
  }
  switch (GetUsbPeripheralType (Handle)) {
    case 5:
    case 7:
      return u"CDROM";
    default:
      return u"HDD";
  }
}

UINT16
LegacyOptionBbsIndex (
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  UINT16  BbsIndex = 0xFFFF;      // no index: only the device type decides

  if ((Option->OptionalData != NULL) && (Option->OptionalDataSize >= sizeof (UINT16))) {
    CopyMem (&BbsIndex, Option->OptionalData, sizeof (BbsIndex));
  }
  return BbsIndex;
}

CHAR16 *
GetLegacyClassWord (
  IN CONST LOAD_OPTION_RECORD        *Option,
  IN UINT16                          BbsIndex,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  )
{
  LOAD_OPTION_RECORD  View = {};
  UINT16              DeviceType = 0;
  BOOLEAN             Typed;
  CONST CHAR16        *Word = NULL;

  // The device type of the BBS node that starts Path (the option's own path).
  View.FilePath = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  Typed = (Path != NULL) && IsBbsOption (&View) && GetBbsDeviceType (&View, &DeviceType);
  if ((BbsIndex == BBS_INDEX_USB_CDROM) || (Typed && (DeviceType == BBS_TYPE_CDROM))) {
    Word = u"CDROM";
  } else if ((BbsIndex == 19) || (BbsIndex == 20) ||
             ((BbsIndex >= BBS_INDEX_DISK_FIRST) && (BbsIndex <= BBS_INDEX_DISK_LAST) && Typed && (DeviceType == BBS_TYPE_HARDDRIVE)))
  {
    Word = u"HDD";
  } else if ((BbsIndex >= BBS_INDEX_ADDIN_FIRST) && (BbsIndex <= BBS_INDEX_ADDIN_LAST)) {
    Word = (Typed && (DeviceType == BBS_TYPE_EMBEDDED_NETWORK)) ? u"NETWORK" : u"HDD";
  }
  return (Word == NULL) ? NULL : JoinText (Word, u"");
}

// TRUE when the options of the two numbers are readable and have equal device paths.
STATIC BOOLEAN
HaveEqualPaths (
  IN UINT16  A,
  IN UINT16  B
  )
{
  LOAD_OPTION_RECORD  OptionA;
  LOAD_OPTION_RECORD  OptionB;
  BOOLEAN             Equal;

  if (EFI_ERROR (ReadBootOption (A, &OptionA))) {
    return FALSE;
  }
  if (EFI_ERROR (ReadBootOption (B, &OptionB))) {
    FreeLoadOption (&OptionA);
    return FALSE;
  }
  Equal = IsDevicePathEqual (OptionA.FilePath, OptionB.FilePath);
  FreeLoadOption (&OptionA);
  FreeLoadOption (&OptionB);
  return Equal;
}

STATIC CONST CHAR16 *
NodeName (
  IN CONST CLASS_ORDER_ENTRY  *Entry
  )
{
  CONST BOOT_CLASS_NODE  *Node = ClassEntryNode (Entry);

  return (Node == NULL) ? NULL : Node->Name;
}

BOOLEAN
NumberClassNames (
  IN     UINTN              Kind,
  IN OUT CLASS_ORDER_ENTRY  *Entries,
  IN     UINTN              Count
  )
{
  BOOLEAN            *Numbered;
  CHAR16             **Names;
  CHAR16             Suffix[8];
  CLASS_ORDER_ENTRY  Swap;

  if (Kind == CLASS_KIND_UEFI) {
    // Entries on one device path: the greatest option number comes first.
    for (UINTN Index = 0; Index < Count; Index++) {
      for (UINTN Later = Index; Later < Count; Later++) {
        if ((Entries[Later].OptionNumber > Entries[Index].OptionNumber) &&
            HaveEqualPaths (Entries[Index].OptionNumber, Entries[Later].OptionNumber))
        {
          CopyMem (&Swap, &Entries[Index], sizeof (Swap));
          CopyMem (&Entries[Index], &Entries[Later], sizeof (Swap));
          CopyMem (&Entries[Later], &Swap, sizeof (Swap));
        }
      }
    }
  }

  Numbered = (BOOLEAN *)AllocateZeroPool (MAX (Count, (UINTN)1) * sizeof (BOOLEAN));
  Names    = (CHAR16 **)AllocateZeroPool (MAX (Count, (UINTN)1) * sizeof (CHAR16 *));
  if ((Numbered == NULL) || (Names == NULL)) {
    FreePoolAndNull ((VOID **)&Numbered);
    FreePoolAndNull ((VOID **)&Names);
    return FALSE;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST CHAR16  *Name = NodeName (&Entries[Index]);
    UINTN         Next  = 1;
    if (Numbered[Index] || (Name == NULL)) {
      continue;
    }
    for (UINT16 Instance = 1; Instance <= 0xFF; Instance++) {
      for (UINTN Other = Index; Other < Count; Other++) {
        CONST CHAR16  *OtherName = NodeName (&Entries[Other]);
        if (Numbered[Other] || (OtherName == NULL) || (StrCmp (OtherName, Name) != 0) ||
            (ClassEntryNode (&Entries[Other])->Instance != Instance))
        {
          continue;
        }
        UnicodeSPrint (Suffix, sizeof (Suffix), u":%u", (UINT32)Next++);
        Names[Other]    = JoinText (Name, Suffix);
        Numbered[Other] = TRUE;
      }
    }
  }
  FreePool (Numbered);

  for (UINTN Index = 0; (mNumberedNames[Kind] != NULL) && (Index < mNumberedCount[Kind]); Index++) {
    FreePoolAndNull ((VOID **)&mNumberedNames[Kind][Index]);
  }
  FreePoolAndNull ((VOID **)&mNumberedNames[Kind]);
  mNumberedNames[Kind] = Names;
  mNumberedCount[Kind] = Count;
  return TRUE;
}

// The name of class entry Index of Kind: its numbered name, else its node's own; NULL without.
STATIC CONST CHAR16 *
ClassEntryName (
  IN UINTN  Kind,
  IN UINTN  Index
  )
{
  CLASS_KIND_STATE  *State = &mClassState[Kind];

  if ((mNumberedNames[Kind] != NULL) && (Index < mNumberedCount[Kind]) && (mNumberedNames[Kind][Index] != NULL)) {
    return mNumberedNames[Kind][Index];
  }
  return NodeName (&State->ClassEntries[Index]);
}

// The generic line of an option outside the named classes, NULL when it has none (a legacy
// option of no known kind) or no pool.
STATIC CHAR16 *
GenericClassLine (
  IN UINTN                     Kind,
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  CHAR16  *Word;
  CHAR16  *Line;

  if (Kind == CLASS_KIND_UEFI) {
    Line = JoinText (ClassifyUefiOption (Option), u":EXPANSION");
  } else {
    Word = GetLegacyClassWord (Option, LegacyOptionBbsIndex (Option), Option->FilePath);
    if (Word == NULL) {
      return NULL;
    }
    Line = JoinText (Word, u":EXPANSION");
    FreePool (Word);
  }
  AppendClassCounter (&Line);
  return Line;
}

STATIC VOID
SaveOrDeleteText (
  IN CONST CHAR16  *Name,
  IN CHAR16        *Text OPTIONAL
  )
{
  EFI_STATUS  Status;
  UINT32      Attributes;
  UINTN       Size;
  UINTN       NewSize;
  VOID        *Stored;

  // A saved text that already matches is not written again: every full POST publishes these, and
  // rewriting unchanged bytes only wears the flash.
  NewSize = (Text == NULL) ? 0 : StrSize (Text);
  Size    = NewSize;
  Stored  = (NewSize == 0) ? NULL : AllocatePool (NewSize);
  if ((NewSize == 0) || (Stored != NULL)) {
    Status = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)&gQzVendorVariableGuid, &Attributes, &Size, Stored);
    if ((Text == NULL) && (Status == EFI_NOT_FOUND)) {
      return;
    }
    if ((Text != NULL) && !EFI_ERROR (Status) && (Size == NewSize) && (Attributes == BOOT_ORDER_RECORD_ATTRIBUTES) &&
        (CompareMem (Stored, Text, NewSize) == 0)) {
      FreePool (Stored);
      return;
    }
    if (Stored != NULL) {
      FreePool (Stored);
    }
  }

  // Without a text the old one goes too: a fast boot must not re-post a list that is gone.
  Status = gRT->SetVariable ((CHAR16 *)Name, (EFI_GUID *)&gQzVendorVariableGuid, BOOT_ORDER_RECORD_ATTRIBUTES,
                             (Text == NULL) ? 0 : StrSize (Text), Text);
  if (EFI_ERROR (Status) && ((Text != NULL) || (Status != EFI_NOT_FOUND))) {
    LOG_WARN ("%s not saved: %r\n", Name, Status);
  }
}

// One line per readable record entry: its class name (numbered), else the generic line, then
// "(Disabled)" for an entry the user disabled.
STATIC VOID
PublishOrderText (
  IN UINTN                    Kind,
  IN CONST BOOT_ORDER_RECORD  *Record
  )
{
  CLASS_KIND_STATE    *State = &mClassState[Kind];
  TEXT_BUILDER        Builder = {};
  LOAD_OPTION_RECORD  Option;
  BOOLEAN             NamesUsable;
  CONST CHAR16        *Name;
  CHAR16              *Line;
  CHAR16              *Text;

  NamesUsable = (State->ClassEntries != NULL) && NumberClassNames (Kind, State->ClassEntries, State->ClassCount);
  for (UINTN Index = 0; Index < MIN ((UINTN)Record->Count, (UINTN)BOOT_ORDER_MAX_ENTRIES); Index++) {
    UINT16  Number = BootOrderRecordNumber (Record, Index);
    if (EFI_ERROR (ReadBootOption (Number, &Option))) {
      continue;
    }
    Name = NULL;
    for (UINTN Entry = 0; NamesUsable && (Entry < State->ClassCount); Entry++) {
      if (State->ClassEntries[Entry].OptionNumber == Number) {
        Name = ClassEntryName (Kind, Entry);
        break;
      }
    }
    Line = (Name != NULL) ? JoinText (Name, u"") : GenericClassLine (Kind, &Option);
    if (Line != NULL) {
      AppendText (&Builder, Line);
      if (IsBootOptionDisabledInList (&Option)) {
        AppendText (&Builder, u"(Disabled)");
      }
      AppendText (&Builder, u"\n");
      FreePool (Line);
    }
    FreeLoadOption (&Option);
  }

  Text = TakeText (&Builder);
  if (Text != NULL) {
    PublishSettingText ((Kind == CLASS_KIND_UEFI) ? UEFI_BOOT_ORDER_SETTING_ID : LEGACY_BOOT_ORDER_SETTING_ID, Text);
  }
  SaveOrDeleteText ((Kind == CLASS_KIND_UEFI) ? UEFI_STRING_MARSHAL_VARIABLE : LEGACY_STRING_MARSHAL_VARIABLE, Text);
  FreePoolAndNull ((VOID **)&Text);
}

VOID PublishUefiOrderText (IN BOOT_ORDER_RECORD *Record) { PublishOrderText (CLASS_KIND_UEFI, Record); }
VOID PublishLegacyOrderText (IN BOOT_ORDER_RECORD *Record) { PublishOrderText (CLASS_KIND_LEGACY, Record); }

// The device-path texts of the readable entries (a UEFI short form expanded), joined by
// "\r\n\t"; saved, and sent to SMM.
STATIC VOID
PublishDiskMap (
  IN UINTN                    Kind,
  IN CONST BOOT_ORDER_RECORD  *Record
  )
{
  TEXT_BUILDER              Builder = {};
  LOAD_OPTION_RECORD        Option;
  EFI_DEVICE_PATH_PROTOCOL  *Expanded;
  CHAR16                    *PathText;
  CHAR16                    *Text;

  for (UINTN Index = 0; Index < MIN ((UINTN)Record->Count, (UINTN)BOOT_ORDER_MAX_ENTRIES); Index++) {
    if (EFI_ERROR (ReadBootOption (BootOrderRecordNumber (Record, Index), &Option))) {
      continue;
    }
    Expanded = ((Kind == CLASS_KIND_UEFI) && IsHdShortForm (Option.FilePath)) ? ExpandHdShortForm (Option.FilePath) : NULL;
    PathText = ConvertDevicePathToText ((Expanded != NULL) ? Expanded : Option.FilePath, FALSE, FALSE);
    if (PathText != NULL) {
      if (Builder.Length != 0) {
        AppendText (&Builder, u"\r\n\t");
      }
      AppendText (&Builder, PathText);
      FreePool (PathText);
    }
    FreePoolAndNull ((VOID **)&Expanded);
    FreeLoadOption (&Option);
  }

  Text = TakeText (&Builder);
  SaveOrDeleteText ((Kind == CLASS_KIND_UEFI) ? UEFI_DISK_MAP_VARIABLE : LEGACY_DISK_MAP_VARIABLE, Text);
  if (Text != NULL) {
    SendDiskMapToSmm (Text, StrSize (Text), (Kind == CLASS_KIND_UEFI) ? DISK_MAP_KIND_UEFI : DISK_MAP_KIND_LEGACY);
  }
  FreePoolAndNull ((VOID **)&Text);
}

VOID PublishUefiDiskMap (IN BOOT_ORDER_RECORD *Record) { PublishDiskMap (CLASS_KIND_UEFI, Record); }
VOID PublishLegacyDiskMap (IN BOOT_ORDER_RECORD *Record) { PublishDiskMap (CLASS_KIND_LEGACY, Record); }

BOOLEAN
IsTerminatedText (
  IN CONST VOID  *Text,
  IN UINTN       Size
  )
{
  CHAR16  Last;

  if ((Text == NULL) || (Size < sizeof (CHAR16)) || ((Size % sizeof (CHAR16)) != 0)) {
    return FALSE;
  }
  CopyMem (&Last, (CONST UINT8 *)Text + Size - sizeof (CHAR16), sizeof (Last));
  return Last == 0;
}

/**
  Posts Text as the setting SettingId through SETTING_TEXT_PROTOCOL (located on the first call
  that finds it, then cached). Nothing when Text is NULL or the protocol is absent; what the
  service answers is not used.
**/
VOID
PublishSettingText (
  IN UINT32  SettingId,
  IN CHAR16  *Text OPTIONAL
  )
{
  if (Text == NULL) {
    return;
  }
  if ((mSettingText == NULL) &&
      EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gSettingTextProtocolGuid, NULL, (VOID **)&mSettingText)))
  {
    mSettingText = NULL;
    return;
  }
  mSettingText->SetSettingText (SettingId, Text);
}

/**
  Sends Size bytes of Text (a disk map) to the platform's SMM handler as DISK_MAP_SMM_MESSAGE of
  Kind (0 UEFI, 1 legacy). The regions it takes are released on every path.

  @retval EFI_SUCCESS            the handler accepted the map.
  @retval EFI_INVALID_PARAMETER  Text is NULL or Size is 0.
  @retval EFI_ACCESS_DENIED      no handler answered (the preset status).
  @retval EFI_OUT_OF_RESOURCES   no communication region for the text or the message.
  @retval EFI_NOT_FOUND          no SMM communication protocol.
  @retval other                  the handler's status.
**/
EFI_STATUS
SendDiskMapToSmm (
  IN CONST CHAR16  *Text,
  IN UINTN         Size,
  IN UINTN         Kind
  )
{
  EFI_STATUS            Status;
  VOID                  *Copy    = NULL;
  DISK_MAP_SMM_MESSAGE  *Message = NULL;
  UINTN                 CommSize;

  if (Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = SmmRegionAllocateCopy (&Copy, Size, Text);
  if (EFI_ERROR (Status)) {
    goto Exit;
  }
  Status = SmmRegionAllocate ((VOID **)&Message, sizeof (*Message));
  if (EFI_ERROR (Status)) {
    goto Exit;
  }

  CopyMem (&Message->HeaderGuid, &gDiskMapSmmMessageGuid, sizeof (EFI_GUID));
  Message->MessageLength = DISK_MAP_SMM_MESSAGE_LENGTH;
  Message->Kind          = (UINT32)Kind;
  Message->Status        = EFI_ACCESS_DENIED;
  Message->DataSize      = Size;
  Message->Data          = (UINT64)(UINTN)Copy;

  CommSize = sizeof (*Message);
  Status   = SmmRegionCommunicate (Message, &CommSize);
  if (!EFI_ERROR (Status)) {
    Status = (EFI_STATUS)Message->Status;
  }

Exit:
  if (EFI_ERROR (Status)) {
    LOG_WARN ("disk map of kind %u not taken by SMM: %r\n", (UINT32)Kind, Status);
  }
  SmmRegionReleaseAll ();
  return Status;
}
