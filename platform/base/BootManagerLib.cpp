/** @file  Boot-manager helpers of the firmware core: the load-option check, connect-all and the
           short-form hard-drive expansion with its HDDP cache. Owns no module state; the cache
           lives in the HDDP variable. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>
#include <DevicePathLib.h>
#include <StringLib.h>
#include <DebugLog.h>
#include <Protocol/BlockIo.h>
#include <BootManagerLib.h>

// Attributes and FilePathListLength precede the description.
#define LOAD_OPTION_HEADER_SIZE  sizeof (EFI_LOAD_OPTION)

BOOLEAN
BootManagerCheckLoadOption (
  IN  CONST VOID                  *Image,
  IN  UINTN                       ImageSize,
  OUT BOOT_MANAGER_OPTION_LAYOUT  *Layout OPTIONAL
  )
{
  CONST UINT8  *Bytes;
  UINTN        Offset;
  UINT16       PathLength;
  UINT16       Char;

  Bytes = (CONST UINT8 *)Image;
  if ((Bytes == NULL) || (ImageSize <= LOAD_OPTION_HEADER_SIZE)) {
    return FALSE;
  }

  // The description's terminator must lie inside the image.
  for (Offset = LOAD_OPTION_HEADER_SIZE; ; Offset += sizeof (CHAR16)) {
    if (Offset + sizeof (CHAR16) > ImageSize) {
      return FALSE;
    }

    CopyMem (&Char, Bytes + Offset, sizeof (Char));
    if (Char == 0) {
      break;
    }
  }

  Offset += sizeof (CHAR16);
  CopyMem (&PathLength, Bytes + OFFSET_OF (EFI_LOAD_OPTION, FilePathListLength), sizeof (PathLength));
  if ((PathLength == 0) || (PathLength > ImageSize - Offset)) {
    return FALSE;
  }

  if (!IsDevicePathValid ((CONST EFI_DEVICE_PATH_PROTOCOL *)(Bytes + Offset), PathLength)) {
    return FALSE;
  }

  if (Layout != NULL) {
    CopyMem (&Layout->Attributes, Bytes + OFFSET_OF (EFI_LOAD_OPTION, Attributes), sizeof (UINT32));
    Layout->FilePathListLength = PathLength;
    Layout->DescriptionOffset  = LOAD_OPTION_HEADER_SIZE;
    Layout->FilePathOffset     = Offset;
    Layout->OptionalDataOffset = Offset + PathLength;
  }

  return TRUE;
}

EFI_STATUS
BootManagerConnectAllHandles (
  VOID
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  *Handles;
  UINTN       Count;
  UINTN       Index;

  Status = gBS->LocateHandleBuffer (AllHandles, NULL, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  for (Index = 0; Index < Count; Index++) {
    // A handle that no driver takes is normal: its status says nothing about the others.
    gBS->ConnectController (Handles[Index], NULL, NULL, TRUE);
  }

  FreePool (Handles);
  return EFI_SUCCESS;
}

BOOLEAN
BootManagerMatchPartitionNode (
  IN CONST VOID  *HardDriveNode1,
  IN CONST VOID  *HardDriveNode2
  )
{
  HARDDRIVE_DEVICE_PATH  A;
  HARDDRIVE_DEVICE_PATH  B;
  UINTN                  SignatureSize;

  if ((HardDriveNode1 == NULL) || (HardDriveNode2 == NULL) ||
      (DevicePathType (HardDriveNode1) != MEDIA_DEVICE_PATH) || (DevicePathSubType (HardDriveNode1) != MEDIA_HARDDRIVE_DP) ||
      (DevicePathType (HardDriveNode2) != MEDIA_DEVICE_PATH) || (DevicePathSubType (HardDriveNode2) != MEDIA_HARDDRIVE_DP) ||
      (DevicePathNodeLength (HardDriveNode1) < sizeof (HARDDRIVE_DEVICE_PATH)) ||
      (DevicePathNodeLength (HardDriveNode2) < sizeof (HARDDRIVE_DEVICE_PATH)))
  {
    return FALSE;
  }

  CopyMem (&A, HardDriveNode1, sizeof (A));
  CopyMem (&B, HardDriveNode2, sizeof (B));
  if (A.SignatureType == SIGNATURE_TYPE_MBR) {
    SignatureSize = 4;
  } else if (A.SignatureType == SIGNATURE_TYPE_GUID) {
    SignatureSize = 16;
  } else {
    return FALSE;
  }

  return (A.PartitionNumber == B.PartitionNumber) && (A.MBRType == B.MBRType) &&
         (A.SignatureType == B.SignatureType) && (CompareMem (A.Signature, B.Signature, SignatureSize) == 0);
}

// The last node before the end of Path, or NULL for a path that is only an end node.
STATIC
CONST EFI_DEVICE_PATH_PROTOCOL *
LastDevicePathNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Last;

  Last = NULL;
  while (!IsDevicePathEndType (Path) && (DevicePathNodeLength (Path) >= sizeof (EFI_DEVICE_PATH_PROTOCOL))) {
    Last = Path;
    Path = NextDevicePathNode (Path);
  }

  return Last;
}

// TRUE when Partition's path ends in a hard-drive node naming the same partition as HardDrive.
STATIC
BOOLEAN
IsPathOfPartition (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Partition,
  IN CONST VOID                      *HardDrive
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Last;

  if ((Partition == NULL) || (GetDevicePathSize (Partition) == 0)) {
    return FALSE;
  }

  Last = LastDevicePathNode (Partition);
  return (Last != NULL) && BootManagerMatchPartitionNode (Last, HardDrive);
}

UINTN
BootManagerReadHddpInstances (
  OUT EFI_DEVICE_PATH_PROTOCOL  *Instances[HDDP_MAX_INSTANCES]
  )
{
  UINT8  *Data;
  UINTN  Size;
  UINTN  Offset;
  UINTN  Start;
  UINTN  Length;
  UINTN  Count;
  UINT8  *Node;

  Count = 0;
  Data  = NULL;
  Size  = 0;
  if ((gRT->GetVariable (HDDP_VARIABLE_NAME, &gHdBootDevicePathVariableGuid, NULL, &Size, NULL) == EFI_BUFFER_TOO_SMALL) &&
      (Size != 0))
  {
    Data = (UINT8 *)AllocatePool (Size);
  }

  if ((Data == NULL) || EFI_ERROR (gRT->GetVariable (HDDP_VARIABLE_NAME, &gHdBootDevicePathVariableGuid, NULL, &Size, Data))) {
    FreePool (Data);
    return 0;
  }

  for (Offset = 0, Start = 0; Offset + sizeof (EFI_DEVICE_PATH_PROTOCOL) <= Size; Offset += Length) {
    Length = DevicePathNodeLength (Data + Offset);
    if ((Length < sizeof (EFI_DEVICE_PATH_PROTOCOL)) || (Length > Size - Offset)) {
      break;
    }

    if (!IsDevicePathEndType (Data + Offset)) {
      continue;
    }

    // One instance: its nodes, then an end-entire node of its own.
    if ((Offset > Start) && (Count < HDDP_MAX_INSTANCES)) {
      Node = (UINT8 *)AllocatePool (Offset - Start + END_DEVICE_PATH_LENGTH);
      if (Node != NULL) {
        CopyMem (Node, Data + Start, Offset - Start);
        SetDevicePathEndNode (Node + Offset - Start);
        Instances[Count++] = (EFI_DEVICE_PATH_PROTOCOL *)Node;
      }
    }

    Start = Offset + Length;
    if (IsDevicePathEnd (Data + Offset)) {
      FreePool (Data);
      return Count;
    }
  }

  // A node outside the variable, or no end-entire node inside it: drop what was split from it.
  LOG_WARN ("%s is not a device path (%u bytes): ignored\n", HDDP_VARIABLE_NAME, (UINT32)Size);
  BootManagerFreeHddpInstances (Instances, Count);
  FreePool (Data);
  return 0;
}

VOID
BootManagerFreeHddpInstances (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  *Instances[],
  IN     UINTN                     Count
  )
{
  while (Count > 0) {
    Count--;
    FreePool (Instances[Count]);
    Instances[Count] = NULL;
  }
}

// Writes Front, then every cached instance that names another partition, as the new cache.
STATIC
VOID
UpdateHddpCache (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Front,
  IN EFI_DEVICE_PATH_PROTOCOL        *Instances[],
  IN UINTN                           Count
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Cache;
  EFI_DEVICE_PATH_PROTOCOL  *Grown;
  UINTN                     Index;
  UINTN                     Kept;

  Cache = DuplicateDevicePath (Front);
  for (Index = 0, Kept = 1; (Cache != NULL) && (Index < Count) && (Kept < HDDP_MAX_INSTANCES); Index++) {
    if (IsPathOfPartition (Instances[Index], LastDevicePathNode (Front))) {
      continue;
    }

    Grown = AppendDevicePathInstance (Cache, Instances[Index]);
    FreePool (Cache);
    Cache = Grown;
    Kept++;
  }

  if (Cache != NULL) {
    // A cache that cannot be written only costs a search next time.
    gRT->SetVariable (HDDP_VARIABLE_NAME, &gHdBootDevicePathVariableGuid, HDDP_VARIABLE_ATTRIBUTES,
                      GetDevicePathSize (Cache), Cache);
    FreePool (Cache);
  }
}

// The Block I/O path of the partition HardDrive names: a cached instance that is present wins,
// then the first Block I/O handle whose path ends in a matching node. *CacheIndex tells which
// cached instance gave it (MAX_UINTN when none did). NULL when the partition is absent.
STATIC
EFI_DEVICE_PATH_PROTOCOL *
FindPartitionPath (
  IN  CONST VOID                *HardDrive,
  IN  EFI_DEVICE_PATH_PROTOCOL  *Instances[],
  IN  UINTN                     Count,
  OUT UINTN                     *CacheIndex
  )
{
  EFI_HANDLE                *Handles;
  UINTN                     HandleCount;
  UINTN                     Index;
  UINTN                     Slot;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  EFI_DEVICE_PATH_PROTOCOL  *Found;
  UINTN                     Size;

  *CacheIndex = MAX_UINTN;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &HandleCount, &Handles))) {
    return NULL;
  }

  Found = NULL;
  for (Slot = 0; (Slot < Count) && (Found == NULL); Slot++) {
    if (!IsPathOfPartition (Instances[Slot], HardDrive)) {
      continue;
    }

    Size = GetDevicePathSize (Instances[Slot]);
    for (Index = 0; Index < HandleCount; Index++) {
      Path = DevicePathFromHandle (Handles[Index]);
      if ((GetDevicePathSize (Path) == Size) && (CompareMem (Path, Instances[Slot], Size) == 0)) {
        Found       = Path;
        *CacheIndex = Slot;
        break;
      }
    }
  }

  for (Index = 0; (Index < HandleCount) && (Found == NULL); Index++) {
    Path = DevicePathFromHandle (Handles[Index]);
    if (IsPathOfPartition (Path, HardDrive)) {
      Found = Path;
    }
  }

  FreePool (Handles);
  return Found;
}

EFI_DEVICE_PATH_PROTOCOL *
BootManagerExpandPartitionShortForm (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *ShortForm,
  IN BOOT_MANAGER_CONNECT_ALL        ConnectAll OPTIONAL
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Instances[HDDP_MAX_INSTANCES];
  EFI_DEVICE_PATH_PROTOCOL  *Partition;
  EFI_DEVICE_PATH_PROTOCOL  *Full;
  UINTN                     Count;
  UINTN                     CacheIndex;

  if ((ShortForm == NULL) || (GetDevicePathSize (ShortForm) == 0) ||
      (DevicePathType (ShortForm) != MEDIA_DEVICE_PATH) || (DevicePathSubType (ShortForm) != MEDIA_HARDDRIVE_DP) ||
      (DevicePathNodeLength (ShortForm) < sizeof (HARDDRIVE_DEVICE_PATH)))
  {
    return NULL;
  }

  Count     = BootManagerReadHddpInstances (Instances);
  Partition = FindPartitionPath (ShortForm, Instances, Count, &CacheIndex);
  if (Partition == NULL) {
    if (ConnectAll != NULL) {
      ConnectAll ();
    } else {
      BootManagerConnectAllHandles ();
    }

    Partition = FindPartitionPath (ShortForm, Instances, Count, &CacheIndex);
  }

  Full = NULL;
  if (Partition != NULL) {
    Full = AppendDevicePath (Partition, NextDevicePathNode (ShortForm));
    if (CacheIndex != 0) {
      UpdateHddpCache (Partition, Instances, Count);
    }
  }

  BootManagerFreeHddpInstances (Instances, Count);
  return Full;
}
