/** @file  Reconciling a hard-drive short form (or an auto-created option) with the candidates:
           restore from its backup when its partition or boot file is gone, or fold the option of
           the disk it lies on into it. No state. **/
#include "BootOptionsInternal.h"
#include <UefiBootRefresh.h>

// TRUE when the device Path names is present; a path that goes on into files names the volume
// (or disk) before its file nodes.
STATIC
BOOLEAN
IsPathDevicePresent (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  LOAD_OPTION_RECORD        Probe;
  BOOLEAN                   Present;
  EFI_DEVICE_PATH_PROTOCOL  *Device;
  EFI_DEVICE_PATH_PROTOCOL  *Node;

  ZeroMem (&Probe, sizeof (Probe));
  Probe.FilePath = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  FindOptionBlockIo (&Probe, &Present);
  if (Present) {
    return TRUE;
  }

  Device = DuplicateDevicePath (Path);
  if (Device == NULL) {
    return FALSE;
  }

  for (Node = Device; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) == MEDIA_DEVICE_PATH) && (DevicePathSubType (Node) == MEDIA_FILEPATH_DP)) {
      SetDevicePathEndNode (Node);
      Probe.FilePath = Device;
      FindOptionBlockIo (&Probe, &Present);
      break;
    }
  }

  FreePool (Device);
  return Present;
}

// The short form's partition or boot file is gone: its backup comes back when it is managed and
// names a device that is present, or when a candidate still shows the device it names; otherwise
// an option this library made is deleted with its backup, and one an OS made stays as it is (a
// late disk must not cost the OS entry). A managed backup of an absent device is kept for later,
// and so is the option.
STATIC
VOID
RestoreOrDropShortForm (
  IN OUT LOAD_OPTION_RECORD  *Options,
  IN     UINTN               Index,
  IN OUT LOAD_OPTION_RECORD  *Candidates OPTIONAL,
  IN OUT UINTN               *CandidateCount
  )
{
  LOAD_OPTION_RECORD  Backup;
  UINTN               Number;
  BOOLEAN             Managed;
  BOOLEAN             Restore;

  Number = Options[Index].OptionNumber;
  if (!EFI_ERROR (ReadBackupOption (Number, &Backup))) {
    Managed = (Backup.ExtAttributes & EXT_ATTR_MANAGED) != 0;
    Restore = Managed ? IsPathDevicePresent (Backup.FilePath) : TakeMatchingCandidate (&Backup, Candidates, CandidateCount);
    if (Restore && !EFI_ERROR (LoadOptionToVariable (&Backup))) {
      DeleteBackupOption (Number);
      SyncOptionRecord (Options, Index);
    }

    FreeLoadOption (&Backup);
    if (Restore) {
      return;
    }

    if (Managed) {
      LOG_INFO ("Boot%04x: its partition and its managed backup's device are missing; both kept\n", (UINT32)Number);
      return;
    }
  }

  if (!IsAutoCreatedOption (&Options[Index])) {
    LOG_INFO ("Boot%04x: its partition or boot file is missing; kept\n", (UINT32)Number);
    return;
  }

  RemoveOptionFromOrder (Number, LOAD_OPTION_TYPE_BOOT);
  DeleteBootOptionVariable (Number);
  DeleteBackupOption (Number);
  SyncOptionRecord (Options, Index);
}

// The option of the disk the short form lies on (Options[Other]) goes into the short form: an
// unmanaged one becomes the short form's backup and is deleted; a managed one (a class member)
// keeps its number and class, takes the short form's content and keeps its own as backup, and
// the short form's own number goes. Either way the result carries EXT_ATTR_SHORT_FORM.
STATIC
VOID
FoldDiskOption (
  IN OUT LOAD_OPTION_RECORD  *Options,
  IN     UINTN               Index,
  IN     UINTN               Other,
  IN OUT LOAD_OPTION_RECORD  *Reread
  )
{
  UINTN  This;
  UINTN  OtherNumber;

  This        = Options[Index].OptionNumber;
  OtherNumber = Options[Other].OptionNumber;
  if ((Options[Other].ExtAttributes & EXT_ATTR_MANAGED) == 0) {
    if (EFI_ERROR (BackupOptionAs (OtherNumber, This))) {
      return;
    }

    RemoveOptionFromOrder (OtherNumber, LOAD_OPTION_TYPE_BOOT);
    DeleteBootOptionVariable (OtherNumber);
    Reread->ExtAttributes |= EXT_ATTR_SHORT_FORM;
    Reread->OptionNumber   = This;
    LoadOptionToVariable (Reread);
  } else {
    // The member's content is saved before anything is overwritten or deleted.
    if (EFI_ERROR (BackupOptionAs (OtherNumber, OtherNumber))) {
      return;
    }

    Reread->ExtAttributes = Options[Other].ExtAttributes | EXT_ATTR_SHORT_FORM;
    Reread->OptionNumber  = OtherNumber;
    if (EFI_ERROR (LoadOptionToVariable (Reread))) {
      return;
    }

    RemoveOptionFromOrder (This, LOAD_OPTION_TYPE_BOOT);
    DeleteBootOptionVariable (This);
  }

  SyncOptionRecord (Options, Other);
  SyncOptionRecord (Options, Index);
}

// The first present candidate whose path lies inside Path (and is not Path itself).
STATIC
BOOLEAN
MatchShortFormCandidate (
  IN OUT LOAD_OPTION_RECORD              *Options,
  IN     UINTN                           OptionCount,
  IN     UINTN                           Index,
  IN     CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN OUT LOAD_OPTION_RECORD              *Candidates,
  IN OUT UINTN                           *CandidateCount
  )
{
  UINTN               Candidate;
  INTN                Other;
  LOAD_OPTION_RECORD  Reread;
  SATA_DEVICE_PATH    *Sata;
  UINT16              Multiplier;
  BOOLEAN             Handled;

  for (Candidate = 0; Candidate < *CandidateCount; Candidate++) {
    if (IsDevicePathEqual (Candidates[Candidate].FilePath, Path) ||
        !IsDevicePathWithin (Candidates[Candidate].FilePath, Path, FALSE) || !IsPathDevicePresent (Path))
    {
      continue;
    }

    Other = FindLoadOptionIndex (&Candidates[Candidate], Options, OptionCount, FALSE);
    if ((Other == (INTN)Index) || EFI_ERROR (ReadBootOption ((UINT16)Options[Index].OptionNumber, &Reread))) {
      continue;
    }

    Handled = TRUE;
    if (Other < 0) {
      // Already matched to its disk earlier: the disk behind a port multiplier gets no option.
      Multiplier = 0;
      Sata       = NULL;
      if (FindSataNode (Path, &Sata)) {
        CopyMem (&Multiplier, (CONST UINT8 *)Sata + OFFSET_OF (SATA_DEVICE_PATH, PortMultiplierPortNumber), sizeof (Multiplier));
      }

      if (((Reread.ExtAttributes & EXT_ATTR_SHORT_FORM) != 0) && (Sata != NULL) && (Multiplier != 0)) {
        RemoveCandidateAt (Candidates, *CandidateCount, Candidate);
        (*CandidateCount)--;
      }
    } else {
      FoldDiskOption (Options, Index, (UINTN)Other, &Reread);
      RemoveCandidateAt (Candidates, *CandidateCount, Candidate);
      (*CandidateCount)--;
    }

    FreeLoadOption (&Reread);
    return Handled;
  }

  return FALSE;
}

BOOLEAN
ReconcileShortFormOption (
  IN OUT LOAD_OPTION_RECORD  *Options,
  IN     UINTN               OptionCount,
  IN     UINTN               Index,
  IN OUT LOAD_OPTION_RECORD  *Candidates OPTIONAL,
  IN OUT UINTN               *CandidateCount
  )
{
  LOAD_OPTION_RECORD        Current;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  EFI_DEVICE_PATH_PROTOCOL  *Full;
  BOOLEAN                   Handled;

  if ((Options == NULL) || (Index >= OptionCount) || (CandidateCount == NULL) ||
      ((Candidates == NULL) && (*CandidateCount != 0)) || (Options[Index].OptionNumber > LOAD_OPTION_NUMBER_MAX) ||
      EFI_ERROR (ReadBootOption ((UINT16)Options[Index].OptionNumber, &Current)))
  {
    return FALSE;
  }

  FreeLoadOption (&Current);
  Path = DuplicateDevicePath (Options[Index].FilePath);
  if (Path == NULL) {
    return FALSE;
  }

  if (IsHdShortForm (Path)) {
    Full = ExpandHdShortForm (Path);
    FreePool (Path);
    if ((Full == NULL) || !IsBootFileLoadable (Full)) {
      FreePool (Full);
      RestoreOrDropShortForm (Options, Index, Candidates, CandidateCount);
      return TRUE;
    }

    Path = Full;
  }

  Handled = MatchShortFormCandidate (Options, OptionCount, Index, Path, Candidates, CandidateCount);
  FreePool (Path);
  return Handled;
}
