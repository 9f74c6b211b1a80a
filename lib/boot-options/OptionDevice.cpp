/** @file  Which device an option names: short-form expansion, connecting all controllers, the
           Block I/O lookup, and what the platform's boot-device classes say (protected
           descriptions, managed class nodes). Owns the cached BOOT_DEVICE_CLASS_PROTOCOL
           pointer. **/
#include "BootOptionsInternal.h"
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/LoadFile.h>
#include <BootDeviceClass.h>

STATIC BOOT_DEVICE_CLASS_PROTOCOL  *mBootDeviceClass = NULL;

BOOLEAN
IsHdShortForm (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  )
{
  return (Path != NULL) && (DevicePathNodeLength (Path) >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) &&
         (DevicePathType (Path) == MEDIA_DEVICE_PATH) && (DevicePathSubType (Path) == MEDIA_HARDDRIVE_DP);
}

EFI_STATUS
ConnectAllControllersOnce (
  VOID
  )
{
  BootManagerConnectAllHandles ();
  if ((gDS == NULL) || (gDS->Dispatch == NULL)) {
    return EFI_NOT_FOUND;
  }

  return gDS->Dispatch ();
}

EFI_DEVICE_PATH_PROTOCOL *
ExpandHdShortForm (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  )
{
  if (!IsHdShortForm (Path)) {
    return NULL;
  }

  return BootManagerExpandPartitionShortForm (Path, ConnectAllControllersOnce);
}

// Size of Path without its end node; 0 for an invalid path.
STATIC
UINTN
PathSizeWithoutEnd (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  UINTN  Size;

  Size = GetDevicePathSize (Path);
  return (Size < END_DEVICE_PATH_LENGTH) ? 0 : Size - END_DEVICE_PATH_LENGTH;
}

// The first handle carrying Protocol (and not Excluded, when given) whose device path equals
// Path, ends left out. NULL when none does.
STATIC
EFI_HANDLE
FindHandleWithPath (
  IN CONST EFI_GUID                  *Protocol,
  IN CONST EFI_GUID                  *Excluded OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  UINTN                     Index;
  UINTN                     Size;
  EFI_DEVICE_PATH_PROTOCOL  *HandlePath;
  EFI_HANDLE                Found;
  VOID                      *Interface;

  Size = PathSizeWithoutEnd (Path);
  if ((Size == 0) || EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, Protocol, NULL, &Count, &Handles))) {
    return NULL;
  }

  Found = NULL;
  for (Index = 0; (Index < Count) && (Found == NULL); Index++) {
    if ((Excluded != NULL) && !EFI_ERROR (gBS->HandleProtocol (Handles[Index], Excluded, &Interface))) {
      continue;
    }

    HandlePath = DevicePathFromHandle (Handles[Index]);
    if ((HandlePath != NULL) && (PathSizeWithoutEnd (HandlePath) == Size) && (CompareMem (HandlePath, Path, Size) == 0)) {
      Found = Handles[Index];
    }
  }

  FreePool (Handles);
  return Found;
}

EFI_BLOCK_IO_PROTOCOL *
FindOptionBlockIo (
  IN  CONST LOAD_OPTION_RECORD  *Option OPTIONAL,
  OUT BOOLEAN                   *DevicePresent
  )
{
  EFI_DEVICE_PATH_PROTOCOL        *Expanded;
  CONST EFI_DEVICE_PATH_PROTOCOL  *Path;
  EFI_HANDLE                      Handle;
  EFI_BLOCK_IO_PROTOCOL           *BlockIo;
  BOOLEAN                         Present;

  Present = FALSE;
  BlockIo = NULL;
  if ((Option == NULL) || (Option->FilePath == NULL)) {
    goto Done;
  }

  Expanded = IsHdShortForm (Option->FilePath) ? ExpandHdShortForm (Option->FilePath) : NULL;
  Path     = (Expanded != NULL) ? Expanded : Option->FilePath;

  Handle = FindHandleWithPath (&gEfiBlockIoProtocolGuid, NULL, Path);
  if ((Handle != NULL) && !EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo))) {
    Present = TRUE;
  } else {
    BlockIo = NULL;
    Present = (FindHandleWithPath (&gEfiSimpleFileSystemProtocolGuid, &gEfiBlockIoProtocolGuid, Path) != NULL) ||
              (FindHandleWithPath (&gEfiLoadFileProtocolGuid, NULL, Path) != NULL);
  }

  FreePool (Expanded);

Done:
  if (DevicePresent != NULL) {
    *DevicePresent = Present;
  }

  return BlockIo;
}

BOOT_DEVICE_CLASS_PROTOCOL *
LocateBootDeviceClass (
  VOID
  )
{
  // Cached once found; while the platform has not installed it, every call looks again.
  if ((mBootDeviceClass == NULL) &&
      EFI_ERROR (gBS->LocateProtocol (&gBootDeviceClassProtocolGuid, NULL, (VOID **)&mBootDeviceClass)))
  {
    mBootDeviceClass = NULL;
  }

  return mBootDeviceClass;
}

BOOLEAN
FindManagedClassNode (
  IN CONST LIST_ENTRY  *List OPTIONAL,
  IN UINT16            ClassKey
  )
{
  CONST LIST_ENTRY       *Link;
  CONST BOOT_CLASS_NODE  *Node;
  UINTN                  Visited;

  if (List == NULL) {
    return FALSE;
  }

  // The list is the platform's: a broken link or a loop ends the walk instead of the POST.
  for (Link = List->ForwardLink, Visited = 0; (Link != NULL) && (Link != List) && (Visited < BOOT_CLASS_LIST_MAX_NODES);
       Link = Link->ForwardLink, Visited++)
  {
    Node = BASE_CR (Link, BOOT_CLASS_NODE, Link);
    // An option carries only the low 16 bits of a node's class key.
    if (Node->Managed && ((UINT16)(Node->ClassKey & 0xFFFF) == ClassKey)) {
      return TRUE;
    }
  }

  return FALSE;
}

BOOLEAN
IsProtectedDescription (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  )
{
  CONST PROTECTED_DESCRIPTION_LIST  *List;
  UINTN                             Index;

  if ((Option == NULL) || (Option->Description == NULL) || IsBbsOption (Option)) {
    return FALSE;
  }

  if (LocateBootDeviceClass () == NULL) {
    return FALSE;
  }

  List = mBootDeviceClass->ProtectedDescriptions;
  if ((List == NULL) || (List->Names == NULL)) {
    return FALSE;
  }

  for (Index = 0; Index < List->Count; Index++) {
    if ((List->Names[Index] != NULL) && (StrCmp (List->Names[Index], Option->Description) == 0)) {
      return TRUE;
    }
  }

  return FALSE;
}
