/** @file  GetLoadOptionImage and ResolveFvFilePath: from a load option's device path to the image's
           bytes, expanding the short forms a load option may hold (hard drive, USB class and
           WWID, firmware-volume file, removable device). Option paths are outside input: every
           walk is bounded by node lengths, and the USB expansion by a depth limit. No state. **/
#include "BootExecutionInternal.h"
#include <Protocol/FirmwareVolume2.h>

// USB short forms nest only through the remainder of a path; real options hold one.
#define USB_SHORT_FORM_MAX_DEPTH  4

STATIC
VOID *
ReadLoadOptionImage (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **Path,
  OUT    UINTN                     *Size,
  IN     UINTN                     Depth,
  OUT    BOOLEAN                   *Substituted
  );

// Offset of the first USB class or WWID node of Path, or -1.
STATIC
INTN
FindUsbShortFormNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node;

  for (Node = Path; IsWalkableDevicePathNode (Node) && !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if (IsUsbShortFormNode (Node)) {
      return (INTN)((CONST UINT8 *)Node - (CONST UINT8 *)Path);
    }
  }

  return -1;
}

// TRUE for a memory-mapped node, a firmware-volume file node and the end, in that order.
STATIC
BOOLEAN
IsFvFilePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *File;

  if ((DevicePathType (Path) != HARDWARE_DEVICE_PATH) || (DevicePathSubType (Path) != HW_MEMMAP_DP) ||
      (DevicePathNodeLength (Path) < sizeof (MEMMAP_DEVICE_PATH)))
  {
    return FALSE;
  }

  File = NextDevicePathNode (Path);
  return (DevicePathType (File) == MEDIA_DEVICE_PATH) && (DevicePathSubType (File) == MEDIA_PIWG_FW_FILE_DP) &&
         (DevicePathNodeLength (File) >= sizeof (MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) &&
         IsDevicePathEnd (NextDevicePathNode (File));
}

// TRUE when the firmware volume on Handle holds the file that FileNode names.
STATIC
BOOLEAN
VolumeHoldsFile (
  IN EFI_HANDLE                      Handle,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FileNode
  )
{
  EFI_FIRMWARE_VOLUME2_PROTOCOL  *Fv;
  EFI_GUID                       Name;
  UINTN                          Size;
  EFI_FV_FILETYPE                Type;
  EFI_FV_FILE_ATTRIBUTES         Attributes;
  UINT32                         Authentication;

  if ((Handle == NULL) || EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Fv))) {
    return FALSE;
  }

  CopyMem (&Name, (CONST UINT8 *)FileNode + OFFSET_OF (MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName), sizeof (Name));
  // Without a buffer the volume only reports the file's size, type and attributes.
  return !EFI_ERROR (Fv->ReadFile (Fv, &Name, NULL, &Size, &Type, &Attributes, &Authentication));
}

// The volume's path followed by FileNode, when the volume holds the file; else NULL.
STATIC
EFI_DEVICE_PATH_PROTOCOL *
PathOnVolume (
  IN EFI_HANDLE                      Handle,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FileNode
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *VolumePath;

  VolumePath = DevicePathFromHandle (Handle);
  if ((VolumePath == NULL) || !VolumeHoldsFile (Handle, FileNode)) {
    return NULL;
  }

  return AppendDevicePathNode (VolumePath, FileNode);
}

// The volume this driver's own image was loaded from, or NULL.
STATIC
EFI_HANDLE
OwnVolume (
  VOID
  )
{
  EFI_LOADED_IMAGE_PROTOCOL  *Loaded;

  if (EFI_ERROR (gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      (Loaded == NULL))
  {
    return NULL;
  }

  return Loaded->DeviceHandle;
}

// The file node on the driver's own volume, then on every other firmware volume in handle order.
STATIC
EFI_DEVICE_PATH_PROTOCOL *
FindMovedFvFile (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FileNode
  )
{
  EFI_HANDLE                Own;
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  UINTN                     Index;
  EFI_DEVICE_PATH_PROTOCOL  *Found;

  Own   = OwnVolume ();
  Found = PathOnVolume (Own, FileNode);
  if ((Found != NULL) ||
      EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &Count, &Handles)))
  {
    return Found;
  }

  for (Index = 0; (Index < Count) && (Found == NULL); Index++) {
    if (Handles[Index] != Own) {
      Found = PathOnVolume (Handles[Index], FileNode);
    }
  }

  FreePool (Handles);
  return Found;
}

VOID
ResolveFvFilePath (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **Path
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_HANDLE                Volume;
  EFI_DEVICE_PATH_PROTOCOL  *Moved;

  if ((Path == NULL) || (*Path == NULL)) {
    return;
  }

  if (!IsFvFilePath (*Path)) {
    FreePoolAndNull ((VOID **)Path);
    return;
  }

  Remaining = *Path;
  if (!EFI_ERROR (gBS->LocateDevicePath (&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &Volume))) {
    if (!VolumeHoldsFile (Volume, NextDevicePathNode (*Path))) {
      FreePoolAndNull ((VOID **)Path);
    }

    return;
  }

  Moved = FindMovedFvFile (NextDevicePathNode (*Path));
  FreePool (*Path);
  *Path = Moved;
}

// Tries each USB device that the short-form node at NodeOffset names: its own path with the
// remainder of *Path after the node. The path that gave an image replaces *Path.
STATIC
VOID *
ReadFromUsbDevices (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **Path,
  IN     UINTN                     NodeOffset,
  OUT    UINTN                     *Size,
  IN     UINTN                     Depth,
  OUT    BOOLEAN                   *Substituted
  )
{
  EFI_HANDLE                      *Devices;
  UINTN                           Count;
  UINTN                           Index;
  CONST EFI_DEVICE_PATH_PROTOCOL  *Remainder;
  EFI_DEVICE_PATH_PROTOCOL        *Full;
  VOID                            *Image;

  Devices = FindUsbDevices (*Path, NodeOffset, &Count);
  if (Devices == NULL) {
    return NULL;
  }

  Remainder = NextDevicePathNode ((CONST UINT8 *)*Path + NodeOffset);
  Image     = NULL;
  for (Index = 0; (Index < Count) && (Image == NULL); Index++) {
    Full = AppendDevicePath (DevicePathFromHandle (Devices[Index]), Remainder);
    if (Full == NULL) {
      continue;
    }

    Image = ReadLoadOptionImage (&Full, Size, Depth + 1, Substituted);
    if (Image != NULL) {
      FreePool (*Path);
      *Path = Full;
    }
  }

  FreePool (Devices);
  return Image;
}

// A USB class or WWID short form: the devices it names now, or, for a path that starts with the
// node, after offering it to the host controllers once. The device is whichever matched first,
// not one the option names: the image read counts as substituted.
STATIC
VOID *
ReadUsbShortForm (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **Path,
  IN     UINTN                     NodeOffset,
  OUT    UINTN                     *Size,
  IN     UINTN                     Depth,
  OUT    BOOLEAN                   *Substituted
  )
{
  VOID  *Image;

  Image = NULL;
  if (Depth < USB_SHORT_FORM_MAX_DEPTH) {
    Image = ReadFromUsbDevices (Path, NodeOffset, Size, Depth, Substituted);
    if ((Image == NULL) && (NodeOffset == 0) && !EFI_ERROR (ConnectUsbShortFormPath (*Path))) {
      Image = ReadFromUsbDevices (Path, NodeOffset, Size, Depth, Substituted);
    }
  }

  if (Image != NULL) {
    *Substituted = TRUE;
  } else {
    FreePoolAndNull ((VOID **)Path);
    *Size = 0;
  }

  return Image;
}

// The path's own file, else the default boot file of the removable medium it names (a
// substitute: whatever volume matched first).
STATIC
VOID *
ReadFileOrDefault (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **Path,
  OUT    UINTN                     *Size,
  OUT    BOOLEAN                   *Substituted
  )
{
  VOID                      *Image;
  EFI_HANDLE                Volume;
  EFI_DEVICE_PATH_PROTOCOL  *Default;

  Image = BootManagerReadFile (*Path, Size);
  if (Image != NULL) {
    return Image;
  }

  Volume = FindBootableMediaHandle (*Path);
  if (Volume != NULL) {
    Default = BootManagerFileDevicePath (Volume, DEFAULT_REMOVABLE_BOOT_FILE);
    Image   = (Default == NULL) ? NULL : BootManagerReadFile (Default, Size);
    if (Image != NULL) {
      FreePool (*Path);
      *Path        = Default;
      *Substituted = TRUE;
      return Image;
    }

    FreePool (Default);
  }

  FreePoolAndNull ((VOID **)Path);
  *Size = 0;
  return NULL;
}

STATIC
VOID *
ReadLoadOptionImage (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **Path,
  OUT    UINTN                     *Size,
  IN     UINTN                     Depth,
  OUT    BOOLEAN                   *Substituted
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Full;
  INTN                      UsbNode;

  *Size = 0;
  if (GetDevicePathSize (*Path) == 0) {
    FreePoolAndNull ((VOID **)Path);
    return NULL;
  }

  BootManagerConnectDevicePath (*Path);
  if ((DevicePathType (*Path) == MEDIA_DEVICE_PATH) && (DevicePathSubType (*Path) == MEDIA_HARDDRIVE_DP)) {
    Full = ExpandHdShortForm (*Path);
    FreePool (*Path);
    *Path = Full;
    if (Full == NULL) {
      return NULL;
    }
  } else {
    UsbNode = FindUsbShortFormNode (*Path);
    if (UsbNode >= 0) {
      return ReadUsbShortForm (Path, (UINTN)UsbNode, Size, Depth, Substituted);
    }
  }

  if (IsFvFilePath (*Path)) {
    ResolveFvFilePath (Path);
    if (*Path == NULL) {
      return NULL;
    }
  }

  return ReadFileOrDefault (Path, Size, Substituted);
}

VOID *
GetLoadOptionImage (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **Path,
  OUT    UINTN                     *Size,
  OUT    BOOLEAN                   *Substituted OPTIONAL
  )
{
  UINTN    Ignored;
  BOOLEAN  IgnoredSubstitution;

  if (Size == NULL) {
    Size = &Ignored;
  }

  if (Substituted == NULL) {
    Substituted = &IgnoredSubstitution;
  }

  *Size        = 0;
  *Substituted = FALSE;
  if ((Path == NULL) || (*Path == NULL)) {
    return NULL;
  }

  return ReadLoadOptionImage (Path, Size, 0, Substituted);
}

VOID *
GetLoadOptionImage (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **Path,
  OUT    UINTN                     *Size
  )
{
  return GetLoadOptionImage (Path, Size, NULL);
}
