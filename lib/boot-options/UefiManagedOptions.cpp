/** @file  The UEFI options that the boot-order code manages (class members and placeholders)
           checked against the candidates and the platform's UEFI class list, and the HDDP cache
           lookup for short forms. No state. **/
#include "BootOptionsInternal.h"
#include <UefiBootRefresh.h>

BOOLEAN
FindUefiClassNode (
  IN UINT16  ClassKey
  )
{
  BOOT_DEVICE_CLASS_PROTOCOL  *Classes;

  Classes = LocateBootDeviceClass ();
  return (Classes != NULL) && FindManagedClassNode (Classes->UefiClassList, ClassKey);
}

// TRUE when a candidate has the option's OptionType, Description and FilePath.
STATIC
BOOLEAN
HasCandidateLike (
  IN CONST LOAD_OPTION_RECORD  *Option,
  IN CONST LOAD_OPTION_RECORD  *Candidates OPTIONAL,
  IN UINTN                     Count
  )
{
  UINTN  Index;

  for (Index = 0; (Candidates != NULL) && (Index < Count); Index++) {
    if ((Candidates[Index].OptionType == Option->OptionType) && (Candidates[Index].Description != NULL) &&
        (StrCmp (Candidates[Index].Description, Option->Description) == 0) &&
        IsDevicePathEqual (Candidates[Index].FilePath, Option->FilePath))
    {
      return TRUE;
    }
  }

  return FALSE;
}

// An active class member whose device is gone: its backup (the placeholder) comes back when the
// class is still known; otherwise it only leaves BootOrder. The backup goes once either worked.
STATIC
VOID
RestoreManagedMember (
  IN CONST LOAD_OPTION_RECORD  *Member
  )
{
  LOAD_OPTION_RECORD  Backup;
  EFI_STATUS          Status;

  if (EFI_ERROR (ReadBackupOption (Member->OptionNumber, &Backup))) {
    return;
  }

  if (FindUefiClassNode (EXT_ATTR_CLASS_KEY (Member->ExtAttributes))) {
    Status = LoadOptionToVariable (&Backup);
  } else {
    Status = RemoveOptionFromOrder (Member->OptionNumber, Member->OptionType);
  }

  if (!EFI_ERROR (Status)) {
    DeleteBackupOption (Member->OptionNumber);
  }

  FreeLoadOption (&Backup);
}

VOID
ReconcileManagedUefiOptions (
  IN LOAD_OPTION_RECORD  *Candidates OPTIONAL,
  IN UINTN               Count
  )
{
  LOAD_OPTION_RECORD  *Options;
  UINTN               OptionCount;
  UINTN               Index;
  LOAD_OPTION_RECORD  *Option;

  Options = GetBootOrderOptions (&OptionCount);
  for (Index = 0; Index < OptionCount; Index++) {
    Option = &Options[Index];
    if (IsBbsOption (Option) || ((Option->ExtAttributes & EXT_ATTR_MANAGED) == 0)) {
      continue;
    }

    if ((Option->ExtAttributes & EXT_ATTR_CLASS_OPTION) != 0) {
      if (!FindUefiClassNode (EXT_ATTR_CLASS_KEY (Option->ExtAttributes))) {
        RemoveOptionFromOrder (Option->OptionNumber, Option->OptionType);
      }

      continue;
    }

    if (HasCandidateLike (Option, Candidates, Count)) {
      continue;
    }

    // A member that took an OS short form never equals a candidate, so it is not judged here:
    // while its disk is there it stays, and when its partition is missing the short-form
    // reconcile decides (a late disk must not cost the OS entry its place).
    if ((Option->ExtAttributes & EXT_ATTR_SHORT_FORM) != 0) {
      continue;
    }

    if ((Option->Attributes & LOAD_OPTION_ACTIVE) == 0) {
      RemoveOptionFromOrder (Option->OptionNumber, Option->OptionType);
    } else {
      RestoreManagedMember (Option);
    }
  }

  FreeLoadOptions (Options, OptionCount);
}

// The first hard-drive node of one instance (up to its end node) long enough to hold its fields.
STATIC
CONST EFI_DEVICE_PATH_PROTOCOL *
FindHardDriveNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Instance
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node;

  for (Node = Instance; !IsDevicePathEndType (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) == MEDIA_DEVICE_PATH) && (DevicePathSubType (Node) == MEDIA_HARDDRIVE_DP) &&
        (DevicePathNodeLength (Node) >= sizeof (HARDDRIVE_DEVICE_PATH)))
    {
      return Node;
    }
  }

  return NULL;
}

// Same partition kind and signature (4 bytes for MBR, 16 for GPT); a node without a signature
// names no partition.
STATIC
BOOLEAN
IsSamePartitionSignature (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *A,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *B
  )
{
  CONST UINT8  *NodeA;
  CONST UINT8  *NodeB;
  UINT8        Type;

  NodeA = (CONST UINT8 *)A;
  NodeB = (CONST UINT8 *)B;
  Type  = NodeA[OFFSET_OF (HARDDRIVE_DEVICE_PATH, SignatureType)];
  if ((NodeA[OFFSET_OF (HARDDRIVE_DEVICE_PATH, MBRType)] != NodeB[OFFSET_OF (HARDDRIVE_DEVICE_PATH, MBRType)]) ||
      (Type != NodeB[OFFSET_OF (HARDDRIVE_DEVICE_PATH, SignatureType)]) ||
      ((Type != SIGNATURE_TYPE_MBR) && (Type != SIGNATURE_TYPE_GUID)))
  {
    return FALSE;
  }

  return CompareMem (NodeA + OFFSET_OF (HARDDRIVE_DEVICE_PATH, Signature), NodeB + OFFSET_OF (HARDDRIVE_DEVICE_PATH, Signature),
                     (Type == SIGNATURE_TYPE_MBR) ? 4 : 16) == 0;
}

// Instance (up to its end node) followed by the nodes after Hd in Path.
STATIC
EFI_DEVICE_PATH_PROTOCOL *
JoinCachedInstance (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Instance,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Hd
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node;
  CONST EFI_DEVICE_PATH_PROTOCOL  *Rest;
  UINTN                           InstanceSize;
  UINTN                           RestSize;
  UINT8                           *Joined;

  for (Node = Instance; !IsDevicePathEndType (Node); Node = NextDevicePathNode (Node)) {
  }

  InstanceSize = (UINTN)((CONST UINT8 *)Node - (CONST UINT8 *)Instance);
  Rest         = NextDevicePathNode (Hd);
  RestSize     = GetDevicePathSize (Rest) - END_DEVICE_PATH_LENGTH;
  Joined       = (UINT8 *)AllocatePool (InstanceSize + RestSize + END_DEVICE_PATH_LENGTH);
  if (Joined != NULL) {
    CopyMem (Joined, Instance, InstanceSize);
    CopyMem (Joined + InstanceSize, Rest, RestSize);
    SetDevicePathEndNode (Joined + InstanceSize + RestSize);
  }

  return (EFI_DEVICE_PATH_PROTOCOL *)Joined;
}

VOID
LookupHddpCache (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **Path
  )
{
  EFI_DEVICE_PATH_PROTOCOL        *Old;
  CONST EFI_DEVICE_PATH_PROTOCOL  *Hd;
  CONST EFI_DEVICE_PATH_PROTOCOL  *CachedHd;
  EFI_DEVICE_PATH_PROTOCOL        *Instances[HDDP_MAX_INSTANCES];
  UINTN                           Count;
  UINTN                           Index;

  if (Path == NULL) {
    return;
  }

  Old   = *Path;
  *Path = NULL;
  Hd    = (GetDevicePathSize (Old) == 0) ? NULL : FindHardDriveNode (Old);
  if (Hd != NULL) {
    // The cache's instances are split and checked by the core's reader; the match here is the
    // partition's signature alone (no partition number), on the instance's first hard-drive node.
    Count = BootManagerReadHddpInstances (Instances);
    for (Index = 0; (Index < Count) && (*Path == NULL); Index++) {
      CachedHd = FindHardDriveNode (Instances[Index]);
      if ((CachedHd != NULL) && IsSamePartitionSignature (CachedHd, Hd)) {
        *Path = JoinCachedInstance (Instances[Index], Hd);
      }
    }

    BootManagerFreeHddpInstances (Instances, Count);
  }

  FreePool (Old);
}
