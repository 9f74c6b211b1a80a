/** @file  The UEFI boot-option refresh of a full POST: candidate devices, reconciliation of the
           options the boot-order code manages and of hard-drive short forms, the "Boot%08x"
           backups, and the HDDP cache lookup. At its end the refresh runs mLegacyRefreshHook. **/
#pragma once
#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include "LoadOption.h"

// Backup of an earlier content of Boot%04x with the same number (gQzVendorVariableGuid, NV|BS|RT).
#define BOOT_OPTION_BACKUP_FORMAT  u"Boot%08x"

/**
  Brings the UEFI Boot#### options in line with the bootable devices present, then runs
  mLegacyRefreshHook. Does nothing unless FULL_BOOT_REQUIRED_PROTOCOL is installed. Options that
  cannot be read are skipped; variables that cannot be written are left as they were.
**/
VOID
RefreshUefiBootOptions (
  VOID
  );

/**
  The bootable devices, in this order: removable Block I/O media, fixed Block I/O media (logical
  partitions skipped), file systems without Block I/O, and, when network boot is enabled, Load
  File devices; each named, asked of the platform's filter, with the auto-created OptionalData.

  @param[out] Count  the number of candidates (0 with a NULL result).
  @return  the array (release with FreeLoadOptions), or NULL when there is none or no pool.
**/
LOAD_OPTION_RECORD *
EnumerateBootCandidates (
  OUT UINTN  *Count
  );

/**
  Keeps the BootOrder options that the boot-order code manages in step with the candidates: a
  class member without its device leaves BootOrder (inactive) or is restored from its backup
  (active); a class placeholder of a class the platform no longer knows leaves BootOrder. A
  member that took an OS short form (EXT_ATTR_SHORT_FORM) is left to ReconcileShortFormOption.
**/
VOID
ReconcileManagedUefiOptions (
  IN LOAD_OPTION_RECORD  *Candidates OPTIONAL,
  IN UINTN               Count
  );

/**
  Reconciles Options[Index], a hard-drive short form or an auto-created option, with the
  candidates: a short form whose partition or boot file is gone is restored from its backup (a
  managed backup only when the device it names is present; otherwise both stay), or (when this
  library created it) deleted; an option whose full path contains a present candidate
  takes over that candidate's option. Options[] is kept in step with the variables changed.

  @return  TRUE when the option was handled; FALSE when its variable cannot be read, an argument
           is missing, or no candidate belongs to it.
**/
BOOLEAN
ReconcileShortFormOption (
  IN OUT LOAD_OPTION_RECORD  *Options,
  IN     UINTN               OptionCount,
  IN     UINTN               Index,
  IN OUT LOAD_OPTION_RECORD  *Candidates OPTIONAL,
  IN OUT UINTN               *CandidateCount
  );

/**
  Removes the first candidate whose Description and FilePath equal Option's.
  @return  TRUE when one was removed (*Count is one lower).
**/
BOOLEAN
TakeMatchingCandidate (
  IN     CONST LOAD_OPTION_RECORD  *Option,
  IN OUT LOAD_OPTION_RECORD        *Candidates OPTIONAL,
  IN OUT UINTN                     *Count
  );

/** Releases Array[Index] and moves the elements after it down; the caller lowers its count. **/
VOID
RemoveCandidateAt (
  IN OUT LOAD_OPTION_RECORD  *Array,
  IN     UINTN               Count,
  IN     UINTN               Index
  );

/**
  Writes the bytes of "Boot%04x" (From) as the backup "Boot%08x" (To).
  @retval EFI_SUCCESS  written.
  @retval other        the read status of Boot%04x, or SetVariable's status.
**/
EFI_STATUS
BackupOptionAs (
  IN UINTN  From,
  IN UINTN  To
  );

/**
  TRUE when the UEFI class list of BOOT_DEVICE_CLASS_PROTOCOL has a managed node whose class key,
  as it goes into an option (its low 16 bits), is ClassKey.
**/
BOOLEAN
FindUefiClassNode (
  IN UINT16  ClassKey
  );

/**
  Replaces the hard-drive short form *Path (freed) by the HDDP cache instance of its partition
  followed by the nodes after its hard-drive node; by NULL without a cache, a match or a
  hard-drive node. Nothing is connected.
**/
VOID
LookupHddpCache (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **Path
  );
