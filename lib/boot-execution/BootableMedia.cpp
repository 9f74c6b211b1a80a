/** @file  FindBootableMediaHandle: the maker's removable-media search for a file system that holds
           a valid default boot file, skipping the volumes the name filter lists and the non-USB
           volumes the platform marks as excluded. Volume labels come from the media (outside
           input) and are read into a terminated buffer. No state. **/
#include "BootExecutionInternal.h"
#include <Protocol/BlockIo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <NameFilter.h>
#include <ExcludedVolume.h>

#define IMAGE_MACHINE_X64         0x8664
#define IMAGE_MACHINE_EBC         0x0EBC
#define IMAGE_SUBSYSTEM_EFI_APP   10

// Connects what Path names so its file systems exist: a Block I/O device recursively (and one
// read of its first block, so a changed medium is seen), else the device Path leads to.
STATIC
VOID
ConnectMediaOfPath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_HANDLE                Handle;
  EFI_BLOCK_IO_PROTOCOL     *BlockIo;
  VOID                      *Block;

  Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  if (!EFI_ERROR (gBS->LocateDevicePath (&gEfiBlockIoProtocolGuid, &Remaining, &Handle))) {
    gBS->ConnectController (Handle, NULL, NULL, TRUE);
    if (!EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) &&
        (BlockIo->Media != NULL) && (BlockIo->Media->BlockSize != 0))
    {
      Block = AllocatePool (BlockIo->Media->BlockSize);
      if (Block != NULL) {
        // Only the media-change detection matters; the data and the status are not used.
        BlockIo->ReadBlocks (BlockIo, BlockIo->Media->MediaId, 0, BlockIo->Media->BlockSize, Block);
        FreePool (Block);
      }
    }

    return;
  }

  Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  if (EFI_ERROR (gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Handle))) {
    Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
    if (!EFI_ERROR (gBS->LocateDevicePath (&gEfiDevicePathProtocolGuid, &Remaining, &Handle))) {
      gBS->ConnectController (Handle, NULL, NULL, TRUE);
    }
  }
}

// The volume label of a file system as a terminated pool string; NULL when it cannot be read.
STATIC
CHAR16 *
ReadVolumeLabel (
  IN EFI_HANDLE  Handle
  )
{
  EFI_FILE_PROTOCOL  *Root;
  UINTN              Size;
  CHAR16             *Label;

  Root = OpenVolumeRoot (Handle);
  if (Root == NULL) {
    return NULL;
  }

  Label = NULL;
  Size  = 0;
  if ((Root->GetInfo (Root, &gEfiFileSystemVolumeLabelInfoIdGuid, &Size, NULL) == EFI_BUFFER_TOO_SMALL) &&
      (Size <= MAX_UINTN - 2 * sizeof (CHAR16)))
  {
    // Room for a terminator the medium may not have written.
    Label = (CHAR16 *)AllocateZeroPool (Size + 2 * sizeof (CHAR16));
    if ((Label != NULL) && EFI_ERROR (Root->GetInfo (Root, &gEfiFileSystemVolumeLabelInfoIdGuid, &Size, Label))) {
      FreePoolAndNull ((VOID **)&Label);
    }
  }

  Root->Close (Root);
  return Label;
}

// TRUE when the name filter lists the volume's label.
STATIC
BOOLEAN
IsFilteredLabel (
  IN EFI_HANDLE  Handle
  )
{
  NAME_FILTER_PROTOCOL  *Filter;
  CHAR16                *Label;
  BOOLEAN               Listed;

  if (EFI_ERROR (gBS->LocateProtocol (&gNameFilterProtocolGuid, NULL, (VOID **)&Filter)) || (Filter == NULL) ||
      (Filter->IsNameListed == NULL))
  {
    return FALSE;
  }

  Label = ReadVolumeLabel (Handle);
  if (Label == NULL) {
    return FALSE;
  }

  Listed = Filter->IsNameListed (Label) ? TRUE : FALSE;
  FreePool (Label);
  return Listed;
}

// TRUE when the platform excludes the volume: marked, and not on a USB device (USB sticks are
// the user's own choice and are never excluded).
STATIC
BOOLEAN
IsExcludedVolume (
  IN EFI_HANDLE                      Handle,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *HandlePath
  )
{
  VOID  *Marker;

  if (HasUsbNode (HandlePath)) {
    return FALSE;
  }

  return !EFI_ERROR (gBS->HandleProtocol (Handle, &gExcludedVolumeProtocolGuid, &Marker));
}

// TRUE when the volume lies below Path: its path (without the end node) starts with all of
// Path's nodes.
STATIC
BOOLEAN
IsBelowPath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *HandlePath,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  UINTN  HandleSize;
  UINTN  PathSize;

  HandleSize = GetDevicePathSize (HandlePath);
  PathSize   = GetDevicePathSize (Path);
  if ((HandleSize < sizeof (EFI_DEVICE_PATH_PROTOCOL)) || (PathSize < sizeof (EFI_DEVICE_PATH_PROTOCOL))) {
    return FALSE;
  }

  HandleSize -= sizeof (EFI_DEVICE_PATH_PROTOCOL);
  PathSize   -= sizeof (EFI_DEVICE_PATH_PROTOCOL);
  return (HandleSize >= PathSize) && (CompareMem (HandlePath, Path, PathSize) == 0);
}

// TRUE when the volume's default boot file is an x64 or EBC EFI application.
STATIC
BOOLEAN
HasBootableDefaultFile (
  IN EFI_HANDLE  Handle
  )
{
  UINT16  Machine;
  UINT16  Subsystem;

  if (EFI_ERROR (BootManagerGetImageHeader (Handle, DEFAULT_REMOVABLE_BOOT_FILE, &Machine, &Subsystem))) {
    return FALSE;
  }

  return ((Machine == IMAGE_MACHINE_X64) || (Machine == IMAGE_MACHINE_EBC)) && (Subsystem == IMAGE_SUBSYSTEM_EFI_APP);
}

EFI_HANDLE
FindBootableMediaHandle (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  )
{
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  UINTN                     Index;
  EFI_DEVICE_PATH_PROTOCOL  *HandlePath;
  EFI_HANDLE                Found;

  if ((Path == NULL) || (GetDevicePathSize (Path) == 0)) {
    return NULL;
  }

  ConnectMediaOfPath (Path);
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }

  Found = NULL;
  for (Index = 0; (Index < Count) && (Found == NULL); Index++) {
    HandlePath = DevicePathFromHandle (Handles[Index]);
    if ((HandlePath == NULL) || IsFilteredLabel (Handles[Index]) || IsExcludedVolume (Handles[Index], HandlePath) ||
        !IsBelowPath (HandlePath, Path) || !HasBootableDefaultFile (Handles[Index]))
    {
      continue;
    }

    Found = Handles[Index];
  }

  FreePool (Handles);
  return Found;
}
