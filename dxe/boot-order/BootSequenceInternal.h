/** @file  What the sources of BootSequenceDxe share: the module globals, the question ids, and the
           prototypes of its steps. Each file owns the state it names; this header owns none. **/
#pragma once
#include <Uefi.h>
#include <ImageEntry.h>
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>
#include <StringLib.h>
#include <DebugLog.h>
#include <Guid/GlobalVariable.h>
#include <DriverUtilities.h>
#include <LoadOption.h>
#include <BootOrderRecord.h>
#include <BootOptionPredicates.h>
#include <BootDeviceClass.h>
#include <BootOrderTriggers.h>
#include <NameFilter.h>
#include <VariableList.h>
#include <SetupQuestionDispatch.h>
#include <SetupFormSet.h>
#include <Protocol/LegacyBios.h>

// The Setup ordered lists this driver answers.
#define LEGACY_BOOT_ORDER_QUESTION_ID  0x3106
#define UEFI_BOOT_ORDER_QUESTION_ID    0x3107

// Variables of the boot-order texts and disk maps (gQzVendorVariableGuid, NV|BS|RT, UCS-2 with NUL).
#define UEFI_STRING_MARSHAL_VARIABLE    u"UEFI_STRING_MARSHAL"
#define LEGACY_STRING_MARSHAL_VARIABLE  u"LEGACY_STRING_MARSHAL"
#define UEFI_DISK_MAP_VARIABLE          u"QZ_Disk0MapForUefiBootOrder"
#define LEGACY_DISK_MAP_VARIABLE        u"QZ_Disk0MapForLegacyBootOrder"

//
// Module globals.
//
// The driver's string package list, added on the first full-path run.
extern EFI_HII_HANDLE  mBootSequenceHiiHandle;
// The UEFI boot options were refreshed in this boot (the refresh runs at most once).
extern BOOLEAN         mUefiBootOptionsRefreshed;

//
// Start-up and records (BootOrderCheck.cpp, ProcessBootOrders.cpp).
//
VOID    CheckBootListConsistency (VOID);
BOOLEAN ApplyUserOrder (IN OUT BOOT_ORDER_RECORD *Record);
BOOLEAN ApplyPendingUefiReorder (VOID);
VOID EFIAPI ProcessBootOrders (IN EFI_EVENT Event, IN VOID *Context);

/**
  Reads the boot-order record Name with GetVariableAlloc and accepts it only when it is exactly a
  valid record (IsBootOrderRecordValid).

  @retval EFI_SUCCESS           *Record is a pool copy the caller frees.
  @retval EFI_VOLUME_CORRUPTED  the variable is not a valid record; *Record is NULL.
  @retval other                 GetVariableAlloc's status; *Record is NULL.
**/
EFI_STATUS
ReadValidBootOrderRecord (
  IN  CONST CHAR16       *Name,
  OUT BOOT_ORDER_RECORD  **Record
  );

//
// Name filter and variable list (NameFilter.cpp, VariableList.cpp).
//
EFI_STATUS EFIAPI AddName (IN CONST CHAR16 *Name, IN UINTN MaxChars);
BOOLEAN    EFIAPI IsNameListed (IN CONST CHAR16 *Name);
EFI_STATUS InstallNameFilterProtocol (VOID);
EFI_STATUS InstallVariableListProtocol (VOID);

//
// Boot-order texts and disk maps (OrderTexts.cpp).
//
VOID       PublishSettingText (IN UINT32 SettingId, IN CHAR16 *Text OPTIONAL);
EFI_STATUS SendDiskMapToSmm (IN CONST CHAR16 *Text, IN UINTN Size, IN UINTN Kind);
// TRUE when Size bytes of Text are a UCS-2 text with its NUL: an even size of at least 2 bytes
// whose last character is 0.
BOOLEAN    IsTerminatedText (IN CONST VOID *Text, IN UINTN Size);

//
// Setup boot-order lists (BootOrderPages.cpp).
//
// Columns of an option text in a Setup list (its buffer holds one more character, the NUL).
#define BOOT_ORDER_ENTRY_TEXT_COLUMNS  80
VOID EFIAPI BuildUefiBootOrderPage (IN EFI_EVENT Event, IN VOID *Context);
VOID EFIAPI BuildLegacyBootOrderPage (IN EFI_EVENT Event, IN VOID *Context);
EFI_STATUS EFIAPI RefreshUefiBootOrderPage (IN EFI_EVENT Event, IN VOID *Context);
EFI_STATUS EFIAPI RefreshLegacyBootOrderPage (IN EFI_EVENT Event, IN VOID *Context);
// The refreshers as protocol notifies (their status is not used there).
VOID EFIAPI RefreshUefiBootOrderPageNotify (IN EFI_EVENT Event, IN VOID *Context);
VOID EFIAPI RefreshLegacyBootOrderPageNotify (IN EFI_EVENT Event, IN VOID *Context);
BOOLEAN BuildUefiOrderedListOptions (IN SETUP_FORM_SET_PROTOCOL *FormSet, IN VOID *OptionsOpCodeHandle);
BOOLEAN BuildLegacyOrderedListOptions (IN SETUP_FORM_SET_PROTOCOL *FormSet, IN VOID *OptionsOpCodeHandle);
// *StringId 0 adds the text as a new string of the form set; another id is rewritten.
BOOLEAN BuildUefiEntryText (IN SETUP_FORM_SET_PROTOCOL *FormSet, IN UINT16 OptionNumber, IN BOOLEAN DisabledInList,
                            IN OUT EFI_STRING_ID *StringId);
BOOLEAN BuildLegacyEntryText (IN SETUP_FORM_SET_PROTOCOL *FormSet, IN UINT16 OptionNumber, IN BOOLEAN DisabledInList,
                              IN OUT EFI_STRING_ID *StringId);
VOID    TruncateWithEllipsis (IN OUT CHAR16 *Text, IN UINTN Columns);
EFI_STATUS EFIAPI OnLegacyBootOrderQuestion (IN QUESTION_CALLBACK_RECORD *Record);
EFI_STATUS EFIAPI OnUefiBootOrderQuestion (IN QUESTION_CALLBACK_RECORD *Record);
// What the last build kept for a list: its string ids (one per record entry, 0 where no text
// was built) and their count; the legacy hint's string id (0 when a list was built).
CONST EFI_STRING_ID *BootOrderPageStringIds (IN UINTN Kind, OUT UINTN *Count);
EFI_STRING_ID       LegacyHintStringId (VOID);
// Frees what the builds kept (the end of a boot).
VOID    ReleaseBootOrderPageState (VOID);

//
// Boot-device classes and option placement (ClassMatch.cpp, ClassPass.cpp, ClassPlacement.cpp,
// ClassEntries.cpp).
//
#define CLASS_KIND_LEGACY  0
#define CLASS_KIND_UEFI    1
#define CLASS_KIND_COUNT   2

// The BBS table as GetBbsInfo returned it: the entries and their count, kept together so that a
// BBS index from an OS-writable option is checked before an entry is read.
typedef struct {
  CONST BBS_TABLE  *Table;
  UINT16           Count;
} BBS_TABLE_VIEW;

// A class entry {SortKey, OptionNumber, Node, Path} or a plain entry {0, OptionNumber,
// Description, FilePath} (26 bytes, packed): the two pointers sit at unaligned offsets in an
// array, so they are read and written through the accessors.
#pragma pack(push, 1)
typedef struct {
  UINT64  SortKey;
  UINT16  OptionNumber;
  UINT8   NodeBytes[8];    // BOOT_CLASS_NODE * (class entry) or CHAR16 *Description (plain entry)
  UINT8   PathBytes[8];    // EFI_DEVICE_PATH_PROTOCOL *
} CLASS_ORDER_ENTRY;
#pragma pack(pop)
static_assert (sizeof (CLASS_ORDER_ENTRY) == 26, "CLASS_ORDER_ENTRY is 26 bytes");
static_assert (OFFSET_OF (CLASS_ORDER_ENTRY, NodeBytes) == 10, "Node");
static_assert (OFFSET_OF (CLASS_ORDER_ENTRY, PathBytes) == 18, "Path");

inline VOID *
ClassEntryNodeWord (IN CONST CLASS_ORDER_ENTRY *Entry)
{
  VOID  *Value;
  __builtin_memcpy (&Value, Entry->NodeBytes, sizeof (Value));
  return Value;
}
inline BOOT_CLASS_NODE *ClassEntryNode (IN CONST CLASS_ORDER_ENTRY *Entry) { return (BOOT_CLASS_NODE *)ClassEntryNodeWord (Entry); }
inline CHAR16 *PlainEntryDescription (IN CONST CLASS_ORDER_ENTRY *Entry) { return (CHAR16 *)ClassEntryNodeWord (Entry); }
inline EFI_DEVICE_PATH_PROTOCOL *
ClassEntryPath (IN CONST CLASS_ORDER_ENTRY *Entry)
{
  EFI_DEVICE_PATH_PROTOCOL  *Value;
  __builtin_memcpy (&Value, Entry->PathBytes, sizeof (Value));
  return Value;
}
inline VOID
SetClassEntry (OUT CLASS_ORDER_ENTRY *Entry, IN UINT64 SortKey, IN UINT16 OptionNumber, IN VOID *Node, IN EFI_DEVICE_PATH_PROTOCOL *Path)
{
  Entry->SortKey      = SortKey;
  Entry->OptionNumber = OptionNumber;
  __builtin_memcpy (Entry->NodeBytes, &Node, sizeof (Node));
  __builtin_memcpy (Entry->PathBytes, &Path, sizeof (Path));
}

#define CLASS_ENTRY_INITIAL_CAPACITY  BOOT_ORDER_MAX_ENTRIES
// Most nodes a platform class list is walked through; a longer (or looping) list is cut there.
#define BOOT_CLASS_LIST_LIMIT  1024

// What the placement keeps per kind for the whole boot.
typedef struct {
  LIST_ENTRY         *ModuleList;       // pool head of pool BOOT_CLASS_NODE copies; NULL until merged
  CLASS_ORDER_ENTRY  *ClassEntries;
  UINTN              ClassCount;
  UINTN              ClassCapacity;
  CLASS_ORDER_ENTRY  *PlainEntries;     // Description and FilePath are pool copies
  UINTN              PlainCount;
} CLASS_KIND_STATE;
extern CLASS_KIND_STATE  mClassState[CLASS_KIND_COUNT];

// The low 16 bits of a class key, as an option's EXT_ATTR_CLASS_KEY holds them.
#define CLASS_KEY16(ClassKey)  ((UINT16)((ClassKey) & 0xFFFF))
// ExtAttributes class-key and class fields of a node.
#define CLASS_EXT_FIELDS(ClassKey, Class) \
  (((UINT32)CLASS_KEY16 (ClassKey) << EXT_ATTR_CLASS_KEY_SHIFT) | ((UINT32)(UINT8)(Class) << EXT_ATTR_CLASS_SHIFT))

BOOLEAN IsBbsEntryOfNode (IN CONST BBS_TABLE_VIEW *Bbs, IN UINT16 BbsIndex, IN CONST BOOT_CLASS_NODE *Node, IN OUT UINT8 *Class);
BOOLEAN MatchUefiOptionToNode (IN UINT16 OptionNumber, IN CONST BOOT_CLASS_NODE *Node, OUT UINT8 *Class, IN BOOLEAN MatchNetworkType);
BOOLEAN MatchLegacyOptionToNode (IN CONST BBS_TABLE_VIEW *Bbs, IN UINT16 OptionNumber, IN CONST BOOT_CLASS_NODE *Node,
                                 OUT UINT8 *Class, IN BOOLEAN MatchNetworkType);
// TRUE for an option whose ExtAttributes mark a class placeholder (managed and class option).
BOOLEAN IsClassPlaceholder (IN CONST LOAD_OPTION_RECORD *Option);
// TRUE when the option is of Kind: a BBS option for the legacy kind, any other for UEFI.
BOOLEAN IsOptionOfKind (IN CONST LOAD_OPTION_RECORD *Option, IN UINTN Kind);
// The placeholder option of Node (unassigned number); statuses of InitializeLoadOption.
EFI_STATUS BuildClassPlaceholder (IN CONST BOOT_CLASS_NODE *Node, IN UINTN Kind, OUT LOAD_OPTION_RECORD *Option);

VOID       MergeClassNodes (IN LIST_ENTRY *ProtocolList, IN OUT LIST_ENTRY **ModuleList, IN UINTN Kind, IN CONST BBS_TABLE_VIEW *Bbs);
EFI_STATUS EnsureClassOption (IN BOOT_CLASS_NODE *Node OPTIONAL, OUT UINT16 *OptionNumber OPTIONAL, IN UINTN Kind,
                              IN CONST BBS_TABLE_VIEW *Bbs OPTIONAL, IN BOOLEAN Begin);
VOID       PlaceClassMembers (IN UINT16 PlaceholderNumber, IN BOOT_CLASS_NODE *Node, IN UINTN Kind, IN CONST BBS_TABLE_VIEW *Bbs);
EFI_STATUS MoveMemberIntoPlaceholder (IN UINT16 PlaceholderNumber, IN LOAD_OPTION_RECORD *Member, IN CONST BOOT_CLASS_NODE *Node);
BOOLEAN    RestoreClassPlaceholder (IN CONST BOOT_CLASS_NODE *Node, IN LOAD_OPTION_RECORD *Option, IN UINTN Kind);
EFI_STATUS SetOptionDisabled (IN UINT16 OptionNumber, IN BOOLEAN Disabled);
EFI_STATUS BackupPlaceholder (IN UINT16 OptionNumber);
BOOLEAN    IsClassEntryNumber (IN CONST CLASS_ORDER_ENTRY *Entries, IN UINTN Count, IN UINT16 Number);
CONST CLASS_ORDER_ENTRY *FindClassEntry (IN CONST CLASS_ORDER_ENTRY *Entries OPTIONAL, IN UINTN Count, IN UINT16 Number);
VOID       CollectPlainOptions (IN BOOT_DEVICE_CLASS_PROTOCOL *Classes OPTIONAL, IN UINTN Kind, OUT CLASS_ORDER_ENTRY **Entries,
                                OUT UINTN *Count);
VOID       BuildClassEntries (IN BOOT_DEVICE_CLASS_PROTOCOL *Classes OPTIONAL, IN UINTN Kind, IN OUT CLASS_ORDER_ENTRY *Entries,
                              IN OUT UINTN *Count, IN UINTN Capacity, IN CONST CLASS_ORDER_ENTRY *Plain, IN UINTN PlainCount,
                              IN CONST BBS_TABLE_VIEW *Bbs);
BOOLEAN    IsOptionOfEnabledClass (IN BOOT_DEVICE_CLASS_PROTOCOL *Classes OPTIONAL, IN UINTN Kind, IN CONST LOAD_OPTION_RECORD *Option);
// The class list of Kind, NULL when the protocol or the list is missing.
LIST_ENTRY *ClassListOfKind (IN BOOT_DEVICE_CLASS_PROTOCOL *Classes OPTIONAL, IN UINTN Kind);
// Frees the plain entries' copies and the array.
VOID       FreePlainEntries (IN CLASS_ORDER_ENTRY *Entries OPTIONAL, IN UINTN Count);

//
// What the boot-order texts and disk maps build (OrderTexts.cpp).
//
VOID       PublishUefiOrderText (IN BOOT_ORDER_RECORD *Record);
VOID       PublishLegacyOrderText (IN BOOT_ORDER_RECORD *Record);
VOID       PublishUefiDiskMap (IN BOOT_ORDER_RECORD *Record);
VOID       PublishLegacyDiskMap (IN BOOT_ORDER_RECORD *Record);
// Numbers the class-node names of Kind's entries by Instance into module storage (the nodes stay
// as they are); UEFI entries on one device path are first ordered by option number, greatest
// first. FALSE when no work array could be allocated.
BOOLEAN    NumberClassNames (IN UINTN Kind, IN OUT CLASS_ORDER_ENTRY *Entries, IN UINTN Count);
CONST CHAR16 *ClassifyUefiOption (IN CONST LOAD_OPTION_RECORD *Option OPTIONAL);
// "CDROM", "HDD" or "NETWORK" as pool, NULL for a BBS index and device type of no known kind.
CHAR16     *GetLegacyClassWord (IN CONST LOAD_OPTION_RECORD *Option, IN UINT16 BbsIndex,
                                IN CONST EFI_DEVICE_PATH_PROTOCOL *Path OPTIONAL);
// The BBS index of a legacy option: the first UINT16 of OptionalData of at least 2 bytes, else
// 0xFFFF (no index).
UINT16     LegacyOptionBbsIndex (IN CONST LOAD_OPTION_RECORD *Option);
// Appends ":<counter>" to a pool text equal to a counted class name (the text is replaced).
VOID       AppendClassCounter (IN OUT CHAR16 **Text);
// The counters and numbered names start again (a new boot).
VOID       ResetOrderTextState (VOID);

//
// UEFI boot-order repair (UefiOrderRepair.cpp).
//
VOID       ClearBeyondCount (IN OUT BOOT_ORDER_RECORD *Record);
VOID       ResetRecordOrder (IN OUT BOOT_ORDER_RECORD *Record);
BOOLEAN    IsSameShortFormTarget (IN CONST LOAD_OPTION_RECORD *A, IN CONST LOAD_OPTION_RECORD *B);
EFI_STATUS DeleteOptionAndBackup (IN UINT16 Number);
VOID       RemoveDuplicateUefiOptions (VOID);
VOID       BuildDefaultUefiRecord (OUT BOOT_ORDER_RECORD *Record, IN CONST CLASS_ORDER_ENTRY *Classes, IN UINTN ClassCount,
                                   IN CONST CLASS_ORDER_ENTRY *Plain, IN UINTN PlainCount);
BOOLEAN    AddMissingUefiEntries (IN OUT BOOT_ORDER_RECORD *Record, IN CONST CLASS_ORDER_ENTRY *Classes, IN UINTN ClassCount,
                                  IN CONST CLASS_ORDER_ENTRY *Plain, IN UINTN PlainCount, OUT UINTN *ClassAppended);
BOOLEAN    DropStaleUefiEntries (IN OUT BOOT_ORDER_RECORD *Record, IN CONST CLASS_ORDER_ENTRY *Plain, IN UINTN PlainCount,
                                 IN LIST_ENTRY *ModuleList OPTIONAL);
// Only when PlainCount > ClassAppended, for the first min(PlainCount - ClassAppended, Count) entries.
BOOLEAN    ApplyPlainEntryOrder (IN OUT BOOT_ORDER_RECORD *Record, IN CONST CLASS_ORDER_ENTRY *Plain, IN UINTN PlainCount,
                                 IN UINTN ClassAppended);
// Stable partition: entries for which IsNetwork holds go last, each with its EntryEnabled.
BOOLEAN    MoveRecordEntriesLast (IN OUT BOOT_ORDER_RECORD *Record, IN BOOLEAN (*IsNetwork)(IN UINT16 Number));
BOOLEAN    MoveUefiNetworkEntriesLast (IN OUT BOOT_ORDER_RECORD *Record);
VOID       OfferUefiOrderFixup (IN OUT BOOT_ORDER_RECORD *Record);
VOID       UpdateUefiBootOrder (VOID);

//
// What both repairs share (UefiOrderRepair.cpp): Kind's entries merged, collected and built into
// mClassState, and its record read, repaired, written and BootOrder rebuilt.
//
VOID       PrepareKindEntries (IN UINTN Kind, IN BOOT_DEVICE_CLASS_PROTOCOL *Classes OPTIONAL, IN CONST BBS_TABLE_VIEW *Bbs OPTIONAL);
VOID       RepairKindRecord (IN UINTN Kind, IN OUT BOOT_ORDER_RECORD *Record);
VOID       BuildDefaultRecord (IN UINTN Kind, OUT BOOT_ORDER_RECORD *Record, IN CONST CLASS_ORDER_ENTRY *Classes, IN UINTN ClassCount,
                               IN CONST CLASS_ORDER_ENTRY *Plain, IN UINTN PlainCount);
BOOLEAN    AddMissingEntries (IN UINTN Kind, IN OUT BOOT_ORDER_RECORD *Record, IN CONST CLASS_ORDER_ENTRY *Classes, IN UINTN ClassCount,
                              IN CONST CLASS_ORDER_ENTRY *Plain, IN UINTN PlainCount, OUT UINTN *ClassAppended);

//
// Legacy boot-order repair (LegacyOrderRepair.cpp).
//
// GetBbsInfo succeeded in this boot's repair, and the table it returned (its count bounds every
// BBS index read from an option).
extern BOOLEAN         mLegacyBbsInfoAvailable;
extern BBS_TABLE_VIEW  mLegacyBbs;
VOID       BuildDefaultLegacyRecord (OUT BOOT_ORDER_RECORD *Record, IN CONST CLASS_ORDER_ENTRY *Classes, IN UINTN ClassCount,
                                     IN CONST CLASS_ORDER_ENTRY *Plain, IN UINTN PlainCount);
BOOLEAN    AddMissingLegacyEntries (IN OUT BOOT_ORDER_RECORD *Record, IN CONST CLASS_ORDER_ENTRY *Classes, IN UINTN ClassCount,
                                    IN CONST CLASS_ORDER_ENTRY *Plain, IN UINTN PlainCount);
BOOLEAN    DropStaleLegacyEntries (IN OUT BOOT_ORDER_RECORD *Record, IN CONST CLASS_ORDER_ENTRY *Plain, IN UINTN PlainCount,
                                   IN LIST_ENTRY *ModuleList OPTIONAL);
BOOLEAN    MoveLegacyNetworkEntriesLast (IN OUT BOOT_ORDER_RECORD *Record);
VOID       UpdateLegacyBootOrder (VOID);
// The legacy BIOS's BBS table into mLegacyBbs. EFI_NOT_FOUND without the legacy BIOS; else
// GetBbsInfo's status.
EFI_STATUS LoadBbsTable (VOID);
