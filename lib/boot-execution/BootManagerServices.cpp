/** @file  The firmware core's boot-manager services that the library calls: connecting the
           controllers along a path, reading the file a path names (firmware volume, file system,
           load file), reading an image's PE header, the variable write that reports its failure
           as a status code, and the file path of a file on a device. They stand in for the
           platform's own; the library reaches them only through BootExecutionInternal.h.
           No state. **/
#include "BootExecutionInternal.h"
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/StatusCode.h>
#include <Guid/FileInfo.h>

// Offsets in a PE image: the DOS header's pointer to the PE signature, and after it the COFF
// header (machine first) and the optional header (subsystem at 68 in PE32 and PE32+ alike).
#define DOS_HEADER_SIZE            0x40
#define DOS_HEADER_LFANEW_OFFSET   0x3C
#define PE_HEADER_READ_SIZE        (4 + 20 + 70)
#define PE_COFF_MACHINE_OFFSET     4
#define PE_OPTIONAL_MAGIC_OFFSET   24
#define PE_SUBSYSTEM_OFFSET        (24 + 68)
#define PE32_MAGIC                 0x10B
#define PE32_PLUS_MAGIC            0x20B

EFI_STATUS
BootManagerConnectDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_DEVICE_PATH_PROTOCOL  *Previous;
  EFI_HANDLE                Handle;
  UINTN                     Size;
  UINTN                     Step;

  Size = (Path == NULL) ? 0 : GetDevicePathSize (Path);
  if (Size == 0) {
    return EFI_INVALID_PARAMETER;
  }

  // Each useful step consumes at least one 4-byte node, which bounds the walk.
  Previous = NULL;
  for (Step = 0; Step <= Size / sizeof (EFI_DEVICE_PATH_PROTOCOL); Step++) {
    Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
    if (EFI_ERROR (gBS->LocateDevicePath (&gEfiDevicePathProtocolGuid, &Remaining, &Handle))) {
      return EFI_NOT_FOUND;
    }

    if (IsDevicePathEnd (Remaining)) {
      return EFI_SUCCESS;
    }

    if (Remaining == Previous) {
      return EFI_NOT_FOUND;
    }

    Previous = Remaining;
    // A controller that no driver takes leaves the walk where it is; the next round sees that.
    gBS->ConnectController (Handle, NULL, Remaining, FALSE);
  }

  return EFI_NOT_FOUND;
}

// The PE32 section of the firmware-volume file that Remaining (a file node) names.
STATIC
VOID *
ReadFvFile (
  IN  EFI_HANDLE                      Volume,
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Remaining,
  OUT UINTN                           *Size
  )
{
  EFI_FIRMWARE_VOLUME2_PROTOCOL  *Fv;
  EFI_GUID                       Name;
  VOID                           *Buffer;
  UINTN                          BufferSize;
  UINT32                         Authentication;

  if ((DevicePathType (Remaining) != MEDIA_DEVICE_PATH) || (DevicePathSubType (Remaining) != MEDIA_PIWG_FW_FILE_DP) ||
      (DevicePathNodeLength (Remaining) < sizeof (MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) ||
      EFI_ERROR (gBS->HandleProtocol (Volume, &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Fv)))
  {
    return NULL;
  }

  CopyMem (&Name, (CONST UINT8 *)Remaining + OFFSET_OF (MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName), sizeof (Name));
  Buffer     = NULL;
  BufferSize = 0;
  if (EFI_ERROR (Fv->ReadSection (Fv, &Name, EFI_SECTION_PE32, 0, &Buffer, &BufferSize, &Authentication))) {
    return NULL;
  }

  *Size = BufferSize;
  return Buffer;
}

// The file name that the file-path nodes of Remaining spell, joined with backslashes; NULL when
// Remaining holds anything but file-path nodes before its end.
STATIC
CHAR16 *
FilePathNodesToName (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Remaining
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node;
  CHAR16                          *Name;
  UINTN                           Capacity;
  UINTN                           Length;
  UINTN                           Index;
  UINTN                           Chars;
  CONST CHAR16                    *Text;

  Capacity = GetDevicePathSize (Remaining) / sizeof (CHAR16) + 1;
  Name     = (CHAR16 *)AllocateZeroPool (Capacity * sizeof (CHAR16));
  if (Name == NULL) {
    return NULL;
  }

  Length = 0;
  for (Node = Remaining; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) != MEDIA_DEVICE_PATH) || (DevicePathSubType (Node) != MEDIA_FILEPATH_DP)) {
      FreePool (Name);
      return NULL;
    }

    Text  = (CONST CHAR16 *)((CONST UINT8 *)Node + sizeof (EFI_DEVICE_PATH_PROTOCOL));
    Chars = (DevicePathNodeLength (Node) - sizeof (EFI_DEVICE_PATH_PROTOCOL)) / sizeof (CHAR16);
    for (Index = 0; (Index < Chars) && (Text[Index] != 0); Index++) {
      if ((Index == 0) && (Length > 0) && (Name[Length - 1] != u'\\') && (Text[0] != u'\\')) {
        Name[Length++] = u'\\';
      }

      if (Length + 1 < Capacity) {
        Name[Length++] = Text[Index];
      }
    }
  }

  if (Length == 0) {
    FreePool (Name);
    return NULL;
  }

  return Name;
}

// The whole of an open file into pool.
STATIC
VOID *
ReadWholeFile (
  IN  EFI_FILE_PROTOCOL  *File,
  OUT UINTN              *Size
  )
{
  EFI_FILE_INFO  *Info;
  UINTN          InfoSize;
  UINTN          FileSize;
  UINTN          ReadSize;
  VOID           *Buffer;

  InfoSize = 0;
  Info     = NULL;
  if (File->GetInfo (File, &gEfiFileInfoGuid, &InfoSize, NULL) != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }

  Info = (EFI_FILE_INFO *)AllocateZeroPool (InfoSize);
  if ((Info == NULL) || EFI_ERROR (File->GetInfo (File, &gEfiFileInfoGuid, &InfoSize, Info)) ||
      ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) || (Info->FileSize == 0) || (Info->FileSize > MAX_UINTN))
  {
    FreePool (Info);
    return NULL;
  }

  FileSize = (UINTN)Info->FileSize;
  FreePool (Info);
  Buffer = AllocatePool (FileSize);
  if (Buffer == NULL) {
    return NULL;
  }

  ReadSize = FileSize;
  if (EFI_ERROR (File->Read (File, &ReadSize, Buffer)) || (ReadSize != FileSize)) {
    FreePool (Buffer);
    return NULL;
  }

  *Size = FileSize;
  return Buffer;
}

// The file that the file-path nodes of Remaining name on the volume Volume.
STATIC
VOID *
ReadVolumeFile (
  IN  EFI_HANDLE                      Volume,
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Remaining,
  OUT UINTN                           *Size
  )
{
  CHAR16             *Name;
  EFI_FILE_PROTOCOL  *Root;
  EFI_FILE_PROTOCOL  *File;
  VOID               *Buffer;

  Name = FilePathNodesToName (Remaining);
  if (Name == NULL) {
    return NULL;
  }

  Buffer = NULL;
  Root   = OpenVolumeRoot (Volume);
  if ((Root != NULL) && !EFI_ERROR (Root->Open (Root, &File, Name, EFI_FILE_MODE_READ, 0))) {
    Buffer = ReadWholeFile (File, Size);
    File->Close (File);
  }

  if (Root != NULL) {
    Root->Close (Root);
  }

  FreePool (Name);
  return Buffer;
}

// What a Load File device returns for a boot of Remaining.
STATIC
VOID *
ReadLoadFile (
  IN  EFI_HANDLE                      Device,
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Remaining,
  OUT UINTN                           *Size
  )
{
  EFI_LOAD_FILE_PROTOCOL  *LoadFile;
  VOID                    *Buffer;
  UINTN                   BufferSize;

  if (EFI_ERROR (gBS->HandleProtocol (Device, &gEfiLoadFileProtocolGuid, (VOID **)&LoadFile))) {
    return NULL;
  }

  BufferSize = 0;
  if (LoadFile->LoadFile (LoadFile, (EFI_DEVICE_PATH_PROTOCOL *)Remaining, TRUE, &BufferSize, NULL) !=
      EFI_BUFFER_TOO_SMALL)
  {
    return NULL;
  }

  Buffer = AllocatePool (BufferSize);
  if (Buffer == NULL) {
    return NULL;
  }

  if (EFI_ERROR (LoadFile->LoadFile (LoadFile, (EFI_DEVICE_PATH_PROTOCOL *)Remaining, TRUE, &BufferSize, Buffer))) {
    FreePool (Buffer);
    return NULL;
  }

  *Size = BufferSize;
  return Buffer;
}

VOID *
BootManagerReadFile (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  OUT UINTN                           *Size
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_HANDLE                Device;
  VOID                      *Buffer;

  *Size = 0;
  if ((Path == NULL) || (GetDevicePathSize (Path) == 0)) {
    return NULL;
  }

  Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  if (!EFI_ERROR (gBS->LocateDevicePath (&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &Device))) {
    return ReadFvFile (Device, Remaining, Size);
  }

  Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  if (!EFI_ERROR (gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Device))) {
    Buffer = ReadVolumeFile (Device, Remaining, Size);
    if (Buffer != NULL) {
      return Buffer;
    }
  }

  Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  if (!EFI_ERROR (gBS->LocateDevicePath (&gEfiLoadFileProtocolGuid, &Remaining, &Device))) {
    return ReadLoadFile (Device, Remaining, Size);
  }

  return NULL;
}

// Bytes at Offset of an open file; EFI_LOAD_ERROR when fewer are there.
STATIC
EFI_STATUS
ReadAt (
  IN  EFI_FILE_PROTOCOL  *File,
  IN  UINT64             Offset,
  IN  UINTN              Size,
  OUT VOID               *Buffer
  )
{
  EFI_STATUS  Status;
  UINTN       ReadSize;

  Status = File->SetPosition (File, Offset);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  ReadSize = Size;
  Status   = File->Read (File, &ReadSize, Buffer);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return (ReadSize == Size) ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

// Machine and subsystem from the headers of an open PE file.
STATIC
EFI_STATUS
ReadPeHeader (
  IN  EFI_FILE_PROTOCOL  *File,
  OUT UINT16             *Machine,
  OUT UINT16             *Subsystem
  )
{
  EFI_STATUS  Status;
  UINT8       Dos[DOS_HEADER_SIZE];
  UINT8       Pe[PE_HEADER_READ_SIZE];
  UINT32      PeOffset;
  UINT16      Magic;

  Status = ReadAt (File, 0, sizeof (Dos), Dos);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if ((Dos[0] != 'M') || (Dos[1] != 'Z')) {
    return EFI_LOAD_ERROR;
  }

  CopyMem (&PeOffset, Dos + DOS_HEADER_LFANEW_OFFSET, sizeof (PeOffset));
  Status = ReadAt (File, PeOffset, sizeof (Pe), Pe);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  CopyMem (&Magic, Pe + PE_OPTIONAL_MAGIC_OFFSET, sizeof (Magic));
  if ((Pe[0] != 'P') || (Pe[1] != 'E') || (Pe[2] != 0) || (Pe[3] != 0) ||
      ((Magic != PE32_MAGIC) && (Magic != PE32_PLUS_MAGIC)))
  {
    return EFI_LOAD_ERROR;
  }

  CopyMem (Machine, Pe + PE_COFF_MACHINE_OFFSET, sizeof (*Machine));
  CopyMem (Subsystem, Pe + PE_SUBSYSTEM_OFFSET, sizeof (*Subsystem));
  return EFI_SUCCESS;
}

EFI_STATUS
BootManagerGetImageHeader (
  IN  EFI_HANDLE    Handle,
  IN  CONST CHAR16  *FileName,
  OUT UINT16        *Machine,
  OUT UINT16        *Subsystem
  )
{
  EFI_STATUS         Status;
  EFI_FILE_PROTOCOL  *Root;
  EFI_FILE_PROTOCOL  *File;

  Root = OpenVolumeRoot (Handle);
  if (Root == NULL) {
    return EFI_NOT_FOUND;
  }

  Status = Root->Open (Root, &File, (CHAR16 *)FileName, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR (Status)) {
    Status = ReadPeHeader (File, Machine, Subsystem);
    File->Close (File);
  }

  Root->Close (Root);
  return Status;
}

// What a failed variable write reports after the status-code data header.
typedef struct {
  EFI_GUID    VendorGuid;
  UINT32      Attributes;
  UINT32      Reserved;
  UINT64      NameSize;
  UINT64      DataSize;
  EFI_STATUS  SetStatus;
  // then the name (NameSize bytes) and the data (DataSize bytes)
} BOOT_MANAGER_SET_VARIABLE_STATUS;

STATIC
VOID
ReportSetVariableFailure (
  IN CONST CHAR16    *Name,
  IN CONST EFI_GUID  *Guid,
  IN UINT32          Attributes,
  IN UINTN           DataSize,
  IN CONST VOID      *Data,
  IN EFI_STATUS      SetStatus
  )
{
  EFI_STATUS_CODE_PROTOCOL          *StatusCode;
  EFI_STATUS_CODE_DATA              *Report;
  BOOT_MANAGER_SET_VARIABLE_STATUS  Record;
  UINTN                             NameSize;
  UINTN                             PayloadSize;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiStatusCodeRuntimeProtocolGuid, NULL, (VOID **)&StatusCode))) {
    return;
  }

  // The record's Size field is 16 bits: data that does not fit is left out.
  NameSize = StrSize (Name);
  if (sizeof (Record) + NameSize + DataSize > 0xFFFF) {
    DataSize = 0;
  }

  PayloadSize = sizeof (Record) + NameSize + DataSize;
  Report      = (EFI_STATUS_CODE_DATA *)AllocateZeroPool (sizeof (*Report) + PayloadSize);
  if (Report == NULL) {
    return;
  }

  Report->HeaderSize = sizeof (*Report);
  Report->Size       = (UINT16)PayloadSize;
  CopyMem (&Report->Type, &gBootManagerSetVariableStatusGuid, sizeof (EFI_GUID));
  CopyMem (&Record.VendorGuid, Guid, sizeof (EFI_GUID));
  Record.Attributes = Attributes;
  Record.Reserved   = 0;
  Record.NameSize   = NameSize;
  Record.DataSize   = DataSize;
  Record.SetStatus  = SetStatus;
  CopyMem (Report + 1, &Record, sizeof (Record));
  CopyMem ((UINT8 *)(Report + 1) + sizeof (Record), Name, NameSize);
  CopyMem ((UINT8 *)(Report + 1) + sizeof (Record) + NameSize, Data, DataSize);
  StatusCode->ReportStatusCode (EFI_ERROR_CODE | EFI_ERROR_MINOR, BOOT_MANAGER_SET_VARIABLE_ERROR, 0,
                                gBootLibVariant.ModuleGuid, Report);
  FreePool (Report);
}

EFI_STATUS
BootManagerSetVariableAndReport (
  IN CONST CHAR16    *Name,
  IN CONST EFI_GUID  *Guid,
  IN UINT32          Attributes,
  IN UINTN           DataSize,
  IN CONST VOID      *Data
  )
{
  EFI_STATUS  Status;

  Status = gRT->SetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid, Attributes, DataSize, (VOID *)Data);
  if (EFI_ERROR (Status)) {
    LOG_WARN ("writing %s failed: %r\n", Name, Status);
    ReportSetVariableFailure (Name, Guid, Attributes, DataSize, Data, Status);
  }

  return Status;
}

EFI_DEVICE_PATH_PROTOCOL *
BootManagerFileDevicePath (
  IN EFI_HANDLE    Device,
  IN CONST CHAR16  *FileName
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  EFI_DEVICE_PATH_PROTOCOL  *Full;
  UINTN                     NameSize;

  DevicePath = DevicePathFromHandle (Device);
  NameSize   = StrSize (FileName);
  if ((DevicePath == NULL) || (NameSize > 0xFFFF - sizeof (EFI_DEVICE_PATH_PROTOCOL))) {
    return NULL;
  }

  Node = CreateDeviceNode (MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, (UINT16)(sizeof (EFI_DEVICE_PATH_PROTOCOL) + NameSize));
  if (Node == NULL) {
    return NULL;
  }

  CopyMem ((UINT8 *)Node + sizeof (EFI_DEVICE_PATH_PROTOCOL), FileName, NameSize);
  Full = AppendDevicePathNode (DevicePath, Node);
  FreePool (Node);
  return Full;
}
