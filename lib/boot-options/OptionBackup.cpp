/** @file  The "Boot%08x" backups of options (gQzVendorVariableGuid, NV|BS|RT), deleting options,
           auto-created options, and keeping an in-memory option array in step with its
           variables. No state. **/
#include "BootOptionsInternal.h"
#include <UefiBootRefresh.h>
#include <GuidLib.h>

// "Boot" + 4 hex digits + NUL.
#define BOOT_NAME_CHARS  9

// Keeps a second copy of a boot option under a vendor variable so that it can be restored later.
// BackupOptionAs copies the raw variable, ReadBackupOption parses it back into a record carrying
// the real option number, and DeleteBackupOption drops it once a caller has written that record
// back. SyncOptionRecord rereads one array slot after its variable changed or was deleted.
BOOLEAN
IsAutoCreatedOption (
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  return (Option != NULL) && (Option->OptionalData != NULL) && (Option->OptionalDataSize == sizeof (EFI_GUID)) &&
         CompareGuid ((CONST EFI_GUID *)Option->OptionalData, &gAutoCreateBootOptionGuid);
}

VOID
PrintBackupName (
  IN  UINTN   Number,
  OUT CHAR16  Name[BOOT_BACKUP_NAME_CHARS]
  )
{
  UnicodeSPrint (Name, BOOT_BACKUP_NAME_CHARS * sizeof (CHAR16), BOOT_OPTION_BACKUP_FORMAT, (UINT32)Number);
}

EFI_STATUS
ReadBackupOption (
  IN  UINTN               Number,
  OUT LOAD_OPTION_RECORD  *Option
  )
{
  EFI_STATUS  Status;
  CHAR16      Name[BOOT_BACKUP_NAME_CHARS];

  if ((Option == NULL) || (Number > LOAD_OPTION_NUMBER_MAX)) {
    return EFI_INVALID_PARAMETER;
  }

  // Cleared first, so that FreeLoadOption is harmless on the record even when the read fails.
  ZeroMem (Option, sizeof (*Option));
  PrintBackupName (Number, Name);
  Status = VariableToLoadOption (Name, Option, &gQzVendorVariableGuid);
  // The backup of 0x0012 is Boot00000012; the name parser takes the four digits after "Boot" and
  // yields 0.
  if (!EFI_ERROR (Status)) {
    // The name's first four digits are not the number: a backup stands for Boot%04x of Number.
    Option->OptionNumber = Number;
    Option->OptionType   = LOAD_OPTION_TYPE_BOOT;
  }

  return Status;
}

EFI_STATUS
DeleteBackupOption (
  IN UINTN  Number
  )
{
  CHAR16  Name[BOOT_BACKUP_NAME_CHARS];

  PrintBackupName (Number, Name);
  return gRT->SetVariable (Name, &gQzVendorVariableGuid, 0, 0, NULL);
}

EFI_STATUS
DeleteBootOptionVariable (
  IN UINTN  Number
  )
{
  CHAR16  Name[BOOT_NAME_CHARS];

  // 0x10000 needs five digits; cut to the buffer, its name would become Boot1000, another option.
  if (Number > LOAD_OPTION_NUMBER_MAX) {
    return EFI_INVALID_PARAMETER;
  }

  UnicodeSPrint (Name, sizeof (Name), u"Boot%04x", (UINT32)Number);
  return gRT->SetVariable (Name, &gEfiGlobalVariableGuid, 0, 0, NULL);
}

EFI_STATUS
BackupOptionAs (
  IN UINTN  From,
  IN UINTN  To
  )
{
  EFI_STATUS  Status;
  VOID        *Data;
  UINTN       Size;
  CHAR16      FromName[BOOT_NAME_CHARS];
  CHAR16      ToName[BOOT_BACKUP_NAME_CHARS];

  if ((From > LOAD_OPTION_NUMBER_MAX) || (To > LOAD_OPTION_NUMBER_MAX)) {
    return EFI_INVALID_PARAMETER;
  }

  UnicodeSPrint (FromName, sizeof (FromName), u"Boot%04x", (UINT32)From);
  Status = GetVariableAlloc (FromName, &gEfiGlobalVariableGuid, &Data, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  PrintBackupName (To, ToName);
  // The bytes go over unparsed, so the trailer with the extended attributes survives; an earlier
  // backup of To is replaced.
  Status = gRT->SetVariable (ToName, &gQzVendorVariableGuid, LOAD_OPTION_VARIABLE_ATTRIBUTES, Size, Data);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("backing up %s as %s failed: %r\n", FromName, ToName, Status);
  }

  FreePool (Data);
  return Status;
}

VOID
SyncOptionRecord (
  IN OUT LOAD_OPTION_RECORD  *Options,
  IN     UINTN               Index
  )
{
  UINTN  Number;

  Number = Options[Index].OptionNumber;
  // ReadBootOption zeroes the record without releasing its buffers, so they are freed here first.
  FreeLoadOption (&Options[Index]);
  // The range test precedes the cast, which would turn 0x10000 into Boot0000.
  if ((Number > LOAD_OPTION_NUMBER_MAX) || EFI_ERROR (ReadBootOption ((UINT16)Number, &Options[Index]))) {
    // The slot stays in place, so the indexes of the other options do not shift.
    ZeroMem (&Options[Index], sizeof (Options[Index]));
    Options[Index].OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  }
}
