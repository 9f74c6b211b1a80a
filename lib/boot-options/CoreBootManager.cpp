/** @file  Stand-ins for two boot-manager routines of the firmware core that the refresh relies on:
           the disk-info description of ATA and SCSI devices, and the check that a boot file can
           be loaded from a full device path (the core's file-buffer loader). No state. **/
#include "BootOptionsInternal.h"
#include <DeviceDescription.h>
#include <GuidLib.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Guid/FileInfo.h>

// ATA IDENTIFY: the model name is words 27..46, each word's two characters swapped.
#define ATA_IDENTIFY_SIZE        512
#define ATA_MODEL_OFFSET         54
#define ATA_MODEL_CHARS          40
// SCSI INQUIRY: vendor at byte 8 (8 characters), product at byte 16 (16 characters).
#define SCSI_INQUIRY_SIZE        96
#define SCSI_VENDOR_OFFSET       8
#define SCSI_VENDOR_CHARS        8
#define SCSI_PRODUCT_OFFSET      16
#define SCSI_PRODUCT_CHARS       16
// The removable-media boot file of an x64 machine.
#define DEFAULT_BOOT_FILE        u"\\EFI\\BOOT\\BOOTX64.EFI"
// Longest file name put together from a path's file nodes.
#define BOOT_FILE_NAME_MAX_CHARS 512

// Appends Count device characters to Text at *Length; a NUL ends the field early.
STATIC
VOID
AppendDeviceChars (
  IN OUT CHAR16       *Text,
  IN OUT UINTN        *Length,
  IN     CONST UINT8  *Chars,
  IN     UINTN        Count
  )
{
  UINTN  Index;

  for (Index = 0; (Index < Count) && (Chars[Index] != 0); Index++) {
    Text[(*Length)++] = Chars[Index];
  }

  Text[*Length] = 0;
}

// The ATA model name, or FALSE when the device gives no IDENTIFY data.
STATIC
BOOLEAN
AtaModelName (
  IN  EFI_DISK_INFO_PROTOCOL  *DiskInfo,
  OUT CHAR16                  Text[ATA_MODEL_CHARS + 1]
  )
{
  UINT8   Identify[ATA_IDENTIFY_SIZE];
  UINT8   Model[ATA_MODEL_CHARS];
  UINT32  Size;
  UINTN   Index;
  UINTN   Length;

  Size = sizeof (Identify);
  if (EFI_ERROR (DiskInfo->Identify (DiskInfo, Identify, &Size)) || (Size < ATA_MODEL_OFFSET + ATA_MODEL_CHARS)) {
    return FALSE;
  }

  for (Index = 0; Index < ATA_MODEL_CHARS; Index += 2) {
    Model[Index]     = Identify[ATA_MODEL_OFFSET + Index + 1];
    Model[Index + 1] = Identify[ATA_MODEL_OFFSET + Index];
  }

  Length = 0;
  AppendDeviceChars (Text, &Length, Model, ATA_MODEL_CHARS);
  return TRUE;
}

// SCSI vendor and product joined by a blank, or FALSE without INQUIRY data.
STATIC
BOOLEAN
ScsiName (
  IN  EFI_DISK_INFO_PROTOCOL  *DiskInfo,
  OUT CHAR16                  Text[SCSI_VENDOR_CHARS + 1 + SCSI_PRODUCT_CHARS + 1]
  )
{
  UINT8   Inquiry[SCSI_INQUIRY_SIZE];
  UINT32  Size;
  UINTN   Length;

  Size = sizeof (Inquiry);
  if (EFI_ERROR (DiskInfo->Inquiry (DiskInfo, Inquiry, &Size)) || (Size < SCSI_PRODUCT_OFFSET + SCSI_PRODUCT_CHARS)) {
    return FALSE;
  }

  Length = 0;
  AppendDeviceChars (Text, &Length, Inquiry + SCSI_VENDOR_OFFSET, SCSI_VENDOR_CHARS);
  Text[Length++] = u' ';
  AppendDeviceChars (Text, &Length, Inquiry + SCSI_PRODUCT_OFFSET, SCSI_PRODUCT_CHARS);
  return TRUE;
}

CHAR16 *
GetDiskInfoDescription (
  IN EFI_HANDLE  Handle
  )
{
  EFI_DISK_INFO_PROTOCOL  *DiskInfo;
  CHAR16                  Text[ATA_MODEL_CHARS + 1];
  BOOLEAN                 Named;

  if ((Handle == NULL) || EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDiskInfoProtocolGuid, (VOID **)&DiskInfo))) {
    return NULL;
  }

  static_assert (ATA_MODEL_CHARS >= SCSI_VENDOR_CHARS + 1 + SCSI_PRODUCT_CHARS, "one buffer holds both names");
  if (CompareGuid (&DiskInfo->Interface, &gEfiDiskInfoIdeInterfaceGuid) ||
      CompareGuid (&DiskInfo->Interface, &gEfiDiskInfoAhciInterfaceGuid))
  {
    Named = AtaModelName (DiskInfo, Text);
  } else if (CompareGuid (&DiskInfo->Interface, &gEfiDiskInfoScsiInterfaceGuid)) {
    Named = ScsiName (DiskInfo, Text);
  } else {
    Named = FALSE;
  }

  if (!Named) {
    return NULL;
  }

  CollapseBlanks (Text, TRUE);
  return (Text[0] == 0) ? NULL : CopyText (Text);
}

// The file name that the file-path nodes from Node on spell (the default boot file when the
// path ends there); FALSE when another kind of node follows or the name is too long.
STATIC
BOOLEAN
BootFileName (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Node,
  OUT CHAR16                          Name[BOOT_FILE_NAME_MAX_CHARS + 1]
  )
{
  CHAR16  Part[BOOT_FILE_NAME_MAX_CHARS + 1];
  UINTN   Length;
  UINTN   Chars;

  if (IsDevicePathEnd (Node)) {
    return !EFI_ERROR (StrCpyS (Name, BOOT_FILE_NAME_MAX_CHARS + 1, DEFAULT_BOOT_FILE));
  }

  for (Length = 0, Name[0] = 0; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) != MEDIA_DEVICE_PATH) || (DevicePathSubType (Node) != MEDIA_FILEPATH_DP)) {
      return FALSE;
    }

    // The node may sit at an odd address and its name need not be terminated inside it.
    Chars = (DevicePathNodeLength (Node) - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof (CHAR16);
    if (Chars > BOOT_FILE_NAME_MAX_CHARS) {
      return FALSE;
    }

    CopyMem (Part, (CONST UINT8 *)Node + SIZE_OF_FILEPATH_DEVICE_PATH, Chars * sizeof (CHAR16));
    Part[Chars] = 0;
    Chars       = StrLen (Part);
    if ((Length > 0) && (Name[Length - 1] != u'\\') && (Chars > 0) && (Part[0] != u'\\')) {
      if (EFI_ERROR (StrCatS (Name, BOOT_FILE_NAME_MAX_CHARS + 1, u"\\"))) {
        return FALSE;
      }
    }

    if (EFI_ERROR (StrCatS (Name, BOOT_FILE_NAME_MAX_CHARS + 1, Part))) {
      return FALSE;
    }

    Length = StrLen (Name);
  }

  return Length > 0;
}

// Reads the whole regular file File; TRUE when it holds at least one byte and all of it was read.
STATIC
BOOLEAN
ReadWholeFile (
  IN EFI_FILE_PROTOCOL  *File
  )
{
  UINT8          InfoBuffer[SIZE_OF_EFI_FILE_INFO + (BOOT_FILE_NAME_MAX_CHARS + 1) * sizeof (CHAR16)];
  EFI_FILE_INFO  *Info;
  UINTN          Size;
  VOID           *Contents;
  BOOLEAN        Read;

  Info = (EFI_FILE_INFO *)InfoBuffer;
  Size = sizeof (InfoBuffer);
  if (EFI_ERROR (File->GetInfo (File, &gEfiFileInfoGuid, &Size, Info)) || ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) ||
      (Info->FileSize == 0) || (Info->FileSize > MAX_UINTN))
  {
    return FALSE;
  }

  Size     = (UINTN)Info->FileSize;
  Contents = AllocatePool (Size);
  if (Contents == NULL) {
    return FALSE;
  }

  Read = !EFI_ERROR (File->Read (File, &Size, Contents)) && (Size == Info->FileSize);
  FreePool (Contents);
  return Read;
}

BOOLEAN
IsBootFileLoadable (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FullPath OPTIONAL
  )
{
  EFI_DEVICE_PATH_PROTOCOL         *Remaining;
  EFI_HANDLE                       Volume;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *FileSystem;
  EFI_FILE_PROTOCOL                *Root;
  EFI_FILE_PROTOCOL                *File;
  CHAR16                           Name[BOOT_FILE_NAME_MAX_CHARS + 1];
  BOOLEAN                          Loadable;

  Remaining = (EFI_DEVICE_PATH_PROTOCOL *)FullPath;
  if ((FullPath == NULL) || (GetDevicePathSize (FullPath) == 0) ||
      EFI_ERROR (gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Volume)) ||
      !BootFileName (Remaining, Name) ||
      EFI_ERROR (gBS->HandleProtocol (Volume, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem)) ||
      EFI_ERROR (FileSystem->OpenVolume (FileSystem, &Root)))
  {
    return FALSE;
  }

  Loadable = FALSE;
  if (!EFI_ERROR (Root->Open (Root, &File, Name, EFI_FILE_MODE_READ, 0))) {
    Loadable = ReadWholeFile (File);
    File->Close (File);
  }

  Root->Close (Root);
  return Loadable;
}
