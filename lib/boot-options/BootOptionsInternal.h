/** @file  What the sources of the boot-option library share: the headers every file needs, the
           build's variant row (gBootLibVariant) and internal helpers. **/
#pragma once
#include <Uefi.h>
#include <ImageEntry.h>
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>
#include <StringLib.h>
#include <PrintLib.h>
#include <DevicePathLib.h>
#include <DebugLog.h>
#include <BootManagerLib.h>
#include <Guid/GlobalVariable.h>
#include <BootLibVariant.h>
#include <DriverUtilities.h>
#include <LoadOption.h>
#include <BootOrderRecord.h>
#include <BootOptionSettings.h>
#include <BootOptionPredicates.h>
#include <BootDeviceClass.h>
#include <Protocol/LegacyBios.h>

#if !defined (BOOT_LIB_VARIANT)
#error "the boot-option library is compiled once per driver build: define BOOT_LIB_VARIANT"
#endif

/**
  Reads the order variable Name (EFI global variable GUID) as an array of UINT16 numbers; a
  trailing odd byte is ignored.

  @retval EFI_SUCCESS    *Numbers (pool, or NULL when *Count is 0) and *Count are set.
  @retval EFI_NOT_FOUND  the variable does not exist; *Numbers is NULL, *Count 0.
  @retval other          the variable exists but could not be read.
**/
EFI_STATUS
ReadOrderVariable (
  IN  CONST CHAR16  *Name,
  OUT UINT16        **Numbers,
  OUT UINTN         *Count
  );

/**
  Reads the options of BootOrder (GetBootOrderOptions with a status).

  @retval EFI_SUCCESS           *Options / *Count hold every listed option that is readable (NULL
                                / 0 when nothing); the unusable ones left BootOrder.
  @retval EFI_NOT_FOUND         BootOrder is missing.
  @retval EFI_OUT_OF_RESOURCES  no pool for the list (NULL / 0), or an option stays listed that
                                could not be read for lack of pool (*Options / *Count hold the
                                others; the caller still releases them).
**/
EFI_STATUS
ReadBootOrderOptions (
  OUT LOAD_OPTION_RECORD  **Options,
  OUT UINTN               *Count
  );

// Address of the field at Offset of the BBS node that starts Option's FilePath, or NULL unless
// the path starts with a BBS node that holds all of its fixed fields.
UINT8 *
BbsNodeField (
  IN CONST LOAD_OPTION_RECORD  *Option,
  IN UINTN                     Offset
  );

// Takes entry Index out of a valid record: the entries after it move down, its Order byte is
// removed and the Order values above it drop by one, so the record stays valid.
VOID
RemoveBootOrderRecordEntry (
  IN OUT BOOT_ORDER_RECORD  *Record,
  IN     UINTN              Index
  );

//
// The platform's boot-device classes.
//
// Most nodes a class list is walked through; a longer (or looping) list is cut there.
#define BOOT_CLASS_LIST_MAX_NODES  1024

// BOOT_DEVICE_CLASS_PROTOCOL, located once and then cached; NULL while it is not installed.
BOOT_DEVICE_CLASS_PROTOCOL *
LocateBootDeviceClass (
  VOID
  );

// TRUE when the class list has a managed node whose low 16 class-key bits are ClassKey.
BOOLEAN
FindManagedClassNode (
  IN CONST LIST_ENTRY  *List OPTIONAL,
  IN UINT16            ClassKey
  );

//
// Options and their backups.
//
// The QZ_BootOptions settings of the boot-list cache; FALSE (and all zero) without the cache.
BOOLEAN
GetCachedBootOptionSettings (
  OUT BOOT_OPTION_SETTINGS  *Settings
  );

// Forgets the QZ_LegacyBootOrder record that GetLegacyEntryEnabled keeps (LoadBootListCache (TRUE)).
VOID
DropLegacyEntryCache (
  VOID
  );

// TRUE when the option's OptionalData is exactly gAutoCreateBootOptionGuid.
BOOLEAN
IsAutoCreatedOption (
  IN CONST LOAD_OPTION_RECORD  *Option
  );

// "Boot%08x" of Number into Name (BOOT_BACKUP_NAME_CHARS characters).
#define BOOT_BACKUP_NAME_CHARS  13
VOID
PrintBackupName (
  IN  UINTN   Number,
  OUT CHAR16  Name[BOOT_BACKUP_NAME_CHARS]
  );

// Reads the backup "Boot%08x" of Number as an option bound to Number. Statuses of
// VariableToLoadOption.
EFI_STATUS
ReadBackupOption (
  IN  UINTN               Number,
  OUT LOAD_OPTION_RECORD  *Option
  );

// Deletes the backup "Boot%08x" of Number; SetVariable's status.
EFI_STATUS
DeleteBackupOption (
  IN UINTN  Number
  );

// Deletes "Boot%04x" of Number (EFI global variable GUID); SetVariable's status.
EFI_STATUS
DeleteBootOptionVariable (
  IN UINTN  Number
  );

// Re-reads Options[Index] from its variable; a record whose variable is gone is released and
// left unassigned with no path, so that it matches nothing.
VOID
SyncOptionRecord (
  IN OUT LOAD_OPTION_RECORD  *Options,
  IN     UINTN               Index
  );

//
// Stand-ins for the firmware core's boot-manager routines.
//
// TRUE when the file that FullPath names (the removable-media default file for a path that ends
// at a volume) can be read from its volume.
BOOLEAN
IsBootFileLoadable (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FullPath OPTIONAL
  );

//
// Small text helpers of the description code.
//
// A pool copy of Text.
CHAR16 *
CopyText (
  IN CONST CHAR16  *Text
  );

// Drops leading blanks and cuts runs of blanks to one, in place; TrimEnd also drops trailing ones.
VOID
CollapseBlanks (
  IN OUT CHAR16   *Text,
  IN     BOOLEAN  TrimEnd
  );

//
// Legacy (BBS) helpers.
//
// The legacy BIOS and its BBS table (count cut to BBS_TABLE_MAX_ENTRIES; 0 without a table).
// Statuses: EFI_NOT_FOUND without the legacy BIOS, else GetBbsInfo's.
EFI_STATUS
GetBbsTable (
  OUT EFI_LEGACY_BIOS_PROTOCOL  **LegacyBios OPTIONAL,
  OUT BBS_TABLE                 **Bbs,
  OUT UINT16                    *Count
  );

// The status flags of a BBS option's first node; FALSE when it is not a BBS option with them.
BOOLEAN
GetBbsStatusFlags (
  IN  CONST LOAD_OPTION_RECORD  *Option,
  OUT UINT16                    *StatusFlags
  );

// Writes the status flags into a BBS option's first node (nothing when it has none).
VOID
SetBbsStatusFlags (
  IN OUT LOAD_OPTION_RECORD  *Option,
  IN     UINT16              StatusFlags
  );

// TRUE for a BBS option whose BBS index lies in First..Last.
BOOLEAN
IsBbsIndexIn (
  IN CONST LOAD_OPTION_RECORD  *Option,
  IN UINT16                    First,
  IN UINT16                    Last
  );

// Writes BootOrder (NV|BS|RT) from Size bytes of Order; SetVariable's status.
EFI_STATUS
WriteBootOrder (
  IN CONST UINT16  *Order OPTIONAL,
  IN UINTN         Size
  );
