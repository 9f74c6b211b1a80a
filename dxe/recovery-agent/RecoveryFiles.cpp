/** @file  RecoveryAgentDxe's file helpers on Simple File System volumes (read, write, directory
           paths, deleting and copying trees, the recovery-volume label) and the start of an
           image from the driver's own firmware volume. No state. **/
#include "RecoveryAgentInternal.h"

#include <BaseMemoryLib.h>
#include <BootExecution.h>
#include <DebugLog.h>
#include <DevicePathLib.h>
#include <Guid/FileInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <Protocol/LoadedImage.h>
#include <StringLib.h>

// Works on files through EFI_FILE_PROTOCOL handles; the volume-level calls open a root, pass it to
// the root-level ones and close it again. A read learns the file size through GetFileInfoAlloc
// before allocating, while a write overwrites in place, cuts the file to its new length and
// flushes. DeleteTree and CopyTree take a listing from ListDirectory, act on its entries and
// recurse into subdirectories, going on past a failing entry and returning the first failure.
// CopyTree uses the same read and write calls, so a copied file passes whole through pool memory.
// StartFvImage stands apart and runs an image found by its file GUID.
#define FILE_MODE_READ          EFI_FILE_MODE_READ
#define FILE_MODE_READ_WRITE    (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)
#define FILE_MODE_CREATE        (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)

// Finds the file by adding a firmware-file node with FileGuid to the device path of the volume
// this driver was loaded from. *ImageHandle must be NULL on entry. Once the image is loaded the
// handle is filled in even when a later step fails, so a caller that gets an error must still look
// at it.
EFI_STATUS
StartFvImage (
  IN     CONST EFI_GUID  *FileGuid,
  IN     CONST VOID      *LoadOptions OPTIONAL,
  IN     UINT32          LoadOptionsSize,
  IN OUT EFI_HANDLE      *ImageHandle
  )
{
  EFI_LOADED_IMAGE_PROTOCOL          *Self;
  EFI_LOADED_IMAGE_PROTOCOL          *Loaded;
  EFI_DEVICE_PATH_PROTOCOL           *Path;
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH  Node;
  EFI_HANDLE                         Image = NULL;
  EFI_STATUS                         Status;

  if ((FileGuid == NULL) || (ImageHandle == NULL) || (*ImageHandle != NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  Status = gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Self);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  ZeroMem (&Node, sizeof (Node));
  Node.Header.Type    = MEDIA_DEVICE_PATH;
  Node.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  // Device path code steps from node to node by this length, so it must be set before the node is
  // appended.
  SetDevicePathNodeLength (&Node, sizeof (Node));
  CopyMem (&Node.FvFileName, FileGuid, sizeof (EFI_GUID));
  Path = AppendDevicePathNode (DevicePathFromHandle (Self->DeviceHandle), (EFI_DEVICE_PATH_PROTOCOL *)&Node);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gBS->LoadImage (TRUE, gImageHandle, Path, NULL, 0, &Image);
  FreePool (Path);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Options have to be in place before StartImage, because the image reads them from its
  // loaded-image protocol once it runs. They are a pool copy, so the caller's buffer need not
  // outlive this call.
  if ((LoadOptions != NULL) && (LoadOptionsSize != 0)) {
    Status = gBS->HandleProtocol (Image, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
    if (!EFI_ERROR (Status)) {
      Loaded->LoadOptions     = AllocateCopyPool (LoadOptionsSize, LoadOptions);
      Loaded->LoadOptionsSize = (Loaded->LoadOptions == NULL) ? 0 : LoadOptionsSize;
      Status = (Loaded->LoadOptions == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    }
  }
  *ImageHandle = Image;
  // An image whose options could not be attached is not started, so it does not run with its
  // arguments missing.
  if (!EFI_ERROR (Status)) {
    // A driver that already runs answers EFI_ALREADY_STARTED: passed on like any failure.
    Status = gBS->StartImage (Image, NULL, NULL);
  }
  return Status;
}

// GetInfo of InfoType into a new pool buffer; NULL when it fails.
STATIC
VOID *
GetFileInfoAlloc (
  IN  EFI_FILE_PROTOCOL  *File,
  IN  CONST EFI_GUID     *InfoType,
  OUT UINTN              *Size
  )
{
  VOID        *Info = NULL;
  EFI_STATUS  Status;

  *Size  = 0;
  // The first call, with size 0, is expected to fail with EFI_BUFFER_TOO_SMALL and report the size
  // needed. Any other answer, success included, counts as no information.
  Status = File->GetInfo (File, (EFI_GUID *)InfoType, Size, NULL);
  if ((Status != EFI_BUFFER_TOO_SMALL) || (*Size == 0)) {
    return NULL;
  }
  Info = AllocateZeroPool (*Size + sizeof (CHAR16));   // a NUL beyond what the driver wrote
  // *Size stays the driver's own count and leaves out the two extra bytes, so callers can check it
  // against the structure's minimum.
  if ((Info != NULL) && EFI_ERROR (File->GetInfo (File, (EFI_GUID *)InfoType, Size, Info))) {
    FreePool (Info);
    Info = NULL;
  }
  return Info;
}

// A missing root, a file system that gives no label and a different label all answer FALSE. The
// comparison is exact, upper and lower case included.
BOOLEAN
IsLocalRecoveryVolume (
  IN EFI_FILE_PROTOCOL  *Root OPTIONAL
  )
{
  EFI_FILE_SYSTEM_VOLUME_LABEL  *Label;
  UINTN                         Size;
  BOOLEAN                       Match;

  if (Root == NULL) {
    return FALSE;
  }
  Label = (EFI_FILE_SYSTEM_VOLUME_LABEL *)GetFileInfoAlloc (Root, &gEfiFileSystemVolumeLabelInfoIdGuid, &Size);
  if (Label == NULL) {
    return FALSE;
  }
  // GetFileInfoAlloc ends the buffer with a NUL, so an unterminated label still compares safely.
  Match = (StrCmp (Label->VolumeLabel, LOCAL_RECOVERY_VOLUME_LABEL) == 0) ? TRUE : FALSE;
  FreePool (Label);
  return Match;
}

// *Buffer must be NULL on entry, or the call stops with EFI_BAD_BUFFER_SIZE and leaves it alone.
// On success the caller owns the pool buffer; after a failed open or read *Buffer is NULL and
// *Size 0. MaxSize 0 means no limit.
EFI_STATUS
ReadFileToPool (
  IN     EFI_FILE_PROTOCOL  *Root,
  IN     CONST CHAR16       *Path,
  IN OUT VOID               **Buffer,
  OUT    UINTN              *Size,
  IN     UINTN              MaxSize
  )
{
  EFI_FILE_PROTOCOL  *File;
  EFI_FILE_INFO      *Info;
  UINTN              InfoSize;
  UINTN              FileSize;
  UINTN              Read;
  EFI_STATUS         Status;

  if ((Root == NULL) || (Path == NULL) || (Buffer == NULL) || (Size == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Buffer != NULL) {
    return EFI_BAD_BUFFER_SIZE;
  }
  *Size  = 0;
  Status = Root->Open (Root, &File, (CHAR16 *)Path, FILE_MODE_READ, 0);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Info = (EFI_FILE_INFO *)GetFileInfoAlloc (File, &gEfiFileInfoGuid, &InfoSize);
  // FileSize is 64 bits wide, so on a 32-bit build a size above MAX_UINTN would be cut short by
  // the cast below and the buffer would come out too small.
  if ((Info == NULL) || (InfoSize < SIZE_OF_EFI_FILE_INFO) || (Info->FileSize > MAX_UINTN)) {
    Status = EFI_DEVICE_ERROR;
    goto Exit;
  }
  FileSize = (UINTN)Info->FileSize;
  // The limit is tested before anything is allocated: with MaxSize 1000 a file of 1000 bytes is
  // read and one of 1001 gives EFI_LOAD_ERROR.
  if ((MaxSize != 0) && (FileSize > MaxSize)) {
    Status = EFI_LOAD_ERROR;
    goto Exit;
  }
  // An empty file is a success with *Buffer still NULL and *Size 0, so callers must not take a
  // NULL buffer alone for a failure.
  if (FileSize == 0) {
    goto Exit;
  }
  *Buffer = AllocatePool (FileSize);
  if (*Buffer == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Exit;
  }
  Read   = FileSize;
  Status = File->Read (File, &Read, *Buffer);
  // Read lowers the count when the file ends early. That is turned into a failure, so no caller
  // gets a buffer with an unfilled tail.
  if (!EFI_ERROR (Status) && (Read != FileSize)) {
    Status = EFI_END_OF_FILE;
  }
  if (EFI_ERROR (Status)) {
    FreePool (*Buffer);
    *Buffer = NULL;
  } else {
    *Size = FileSize;
  }

Exit:
  if (Info != NULL) {
    FreePool (Info);
  }
  File->Close (File);
  return Status;
}

// Cuts the open file to Size bytes, so an overwrite keeps nothing of a longer old file.
STATIC
EFI_STATUS
SetFileSize (
  IN EFI_FILE_PROTOCOL  *File,
  IN UINTN              Size
  )
{
  EFI_FILE_INFO  *Info;
  UINTN          InfoSize;
  EFI_STATUS     Status;

  Info = (EFI_FILE_INFO *)GetFileInfoAlloc (File, &gEfiFileInfoGuid, &InfoSize);
  if ((Info == NULL) || (InfoSize < SIZE_OF_EFI_FILE_INFO)) {
    Status = EFI_DEVICE_ERROR;
  } else if (Info->FileSize == Size) {
    Status = EFI_SUCCESS;
  } else {
    // The block read above goes back with only FileSize changed, which keeps the other attributes
    // as they were. After 40 bytes were written over a file of 100, this sets 100 to 40.
    Info->FileSize = Size;
    Status         = File->SetInfo (File, (EFI_GUID *)&gEfiFileInfoGuid, InfoSize, Info);
  }
  if (Info != NULL) {
    FreePool (Info);
  }
  return Status;
}

// Opens or creates the file and overwrites it from the start. The directories in Path must exist
// already; CreateDirectoryPath makes them. Size 0 with a NULL Data is valid and leaves an empty
// file.
EFI_STATUS
WriteFileFromBuffer (
  IN EFI_FILE_PROTOCOL  *Root,
  IN CONST CHAR16       *Path,
  IN CONST VOID         *Data,
  IN UINTN              Size
  )
{
  EFI_FILE_PROTOCOL  *File = NULL;
  UINTN              Written;
  EFI_STATUS         Status;

  if ((Root == NULL) || (Path == NULL) || ((Data == NULL) && (Size != 0))) {
    return EFI_INVALID_PARAMETER;
  }
  Status = Root->Open (Root, &File, (CHAR16 *)Path, FILE_MODE_CREATE, 0);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (File == NULL) {
    return EFI_DEVICE_ERROR;
  }
  Status = File->SetPosition (File, 0);
  if (!EFI_ERROR (Status)) {
    Written = Size;
    Status  = File->Write (File, &Written, (VOID *)Data);
    // A write that takes fewer bytes without reporting an error is treated as a full volume.
    if (!EFI_ERROR (Status) && (Written != Size)) {
      Status = EFI_VOLUME_FULL;
    }
  }
  // Cutting comes after the write, when the file already holds Size bytes, so it only ever
  // shortens. The flush comes last so that data and new length are both pushed out before success
  // is returned.
  if (!EFI_ERROR (Status)) {
    Status = SetFileSize (File, Size);
  }
  if (!EFI_ERROR (Status)) {
    Status = File->Flush (File);
  }
  File->Close (File);
  return Status;
}

// Opens the volume for this one read. A root that cannot be opened gives EFI_NOT_FOUND, which a
// missing file can give as well, so callers cannot tell the two apart by the status.
EFI_STATUS
ReadFileFromVolume (
  IN     EFI_HANDLE    Volume,
  IN     CONST CHAR16  *Path,
  IN OUT VOID          **Buffer,
  OUT    UINTN         *Size,
  IN     UINTN         MaxSize
  )
{
  EFI_FILE_PROTOCOL  *Root;
  EFI_STATUS         Status;

  Root = OpenVolumeRoot (Volume);
  if (Root == NULL) {
    return EFI_NOT_FOUND;
  }
  Status = ReadFileToPool (Root, Path, Buffer, Size, MaxSize);
  Root->Close (Root);
  return Status;
}

// Follows the contract of WriteFileFromBuffer. The file handle is closed inside that call, so the
// root is the last to be closed.
EFI_STATUS
WriteFileToVolume (
  IN EFI_HANDLE    Volume,
  IN CONST CHAR16  *Path,
  IN CONST VOID    *Data,
  IN UINTN         Size
  )
{
  EFI_FILE_PROTOCOL  *Root;
  EFI_STATUS         Status;

  Root = OpenVolumeRoot (Volume);
  if (Root == NULL) {
    return EFI_NOT_FOUND;
  }
  Status = WriteFileFromBuffer (Root, Path, Data, Size);
  Root->Close (Root);
  return Status;
}

STATIC
BOOLEAN
IsPathSeparator (
  IN CHAR16  C
  )
{
  return ((C == L'\\') || (C == L'/')) ? TRUE : FALSE;
}

// Opens Name under Root as a directory, creating it when it cannot be opened.
STATIC
EFI_STATUS
OpenOrCreateDirectory (
  IN  EFI_FILE_PROTOCOL  *Root,
  IN  CHAR16             *Name,
  OUT EFI_FILE_PROTOCOL  **Directory
  )
{
  EFI_STATUS  Status;

  // The plain open goes first, so an existing directory is used as it stands and needs no write
  // access.
  Status = Root->Open (Root, Directory, Name, FILE_MODE_READ, 0);
  if (EFI_ERROR (Status)) {
    Status = Root->Open (Root, Directory, Name, FILE_MODE_CREATE, EFI_FILE_DIRECTORY);
  }
  return Status;
}

EFI_STATUS
CreateDirectoryPath (
  IN CONST CHAR16       *Path,
  IN EFI_FILE_PROTOCOL  *Root
  )
{
  CHAR16             Name[RECOVERY_DIRECTORY_NAME_CHARS];
  UINTN              Length = 0;
  EFI_FILE_PROTOCOL  *Directory;
  EFI_STATUS         Status;
  EFI_STATUS         LastFailure = EFI_SUCCESS;

  if ((Path == NULL) || (Root == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // One leading separator is dropped, so the path counts from Root and the recursion gets past a
  // doubled separator.
  if (IsPathSeparator (*Path)) {
    Path++;
  }
  for (; *Path != L'\0'; Path++) {
    if (IsPathSeparator (*Path) && (Length > 0)) {
      Name[Length] = L'\0';
      Status       = OpenOrCreateDirectory (Root, Name, &Directory);
      if (!EFI_ERROR (Status)) {
        Status = CreateDirectoryPath (Path + 1, Directory);
        Directory->Close (Directory);
        return Status;
      }
      // A failed level does not end the walk: the separator joins Name and the next try is a
      // longer prefix, for example a\b after a has failed. If that opens, the result from there on
      // replaces the failure; otherwise the last failure is returned.
      LastFailure = Status;
    }
    // A name that does not fit ends the walk: nothing shorter may be created in its place.
    if (Length + 1 >= RECOVERY_DIRECTORY_NAME_CHARS) {
      return EFI_BAD_BUFFER_SIZE;
    }
    Name[Length++] = *Path;
  }
  return LastFailure;
}

// One listed name in a pool allocation of its own, so it outlives the buffer that ListDirectory
// reuses for the next entry.
typedef struct {
  CHAR16   *Name;
  BOOLEAN  Directory;
} DIRECTORY_ENTRY;

// Relies on the first Count entries having a name, which AddEntry ensures by counting an entry
// only after its name is allocated.
STATIC
VOID
FreeEntries (
  IN DIRECTORY_ENTRY  *Entries,
  IN UINTN            Count
  )
{
  for (UINTN Index = 0; Index < Count; Index++) {
    FreePool (Entries[Index].Name);
  }
  if (Entries != NULL) {
    FreePool (Entries);
  }
}

// Appends one entry, growing the array.
STATIC
EFI_STATUS
AddEntry (
  IN OUT DIRECTORY_ENTRY  **Entries,
  IN OUT UINTN            *Count,
  IN OUT UINTN            *Capacity,
  IN     EFI_FILE_INFO    *Info,
  IN     UINTN            InfoSize
  )
{
  UINTN            Chars;
  DIRECTORY_ENTRY  *Grown;

  // Room grows by 16 entries: the first one allocates 16, the 17th makes it 32. The name pointers
  // move to the new array with the copy, so only the old array itself is freed.
  if (*Count == *Capacity) {
    Grown = (DIRECTORY_ENTRY *)AllocateZeroPool ((*Capacity + 16) * sizeof (DIRECTORY_ENTRY));
    if (Grown == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (*Entries != NULL) {
      CopyMem (Grown, *Entries, *Count * sizeof (DIRECTORY_ENTRY));
      FreePool (*Entries);
    }
    *Entries   = Grown;
    *Capacity += 16;
  }
  // The length is bounded by the bytes the driver returned, in case the NUL is missing: 10 bytes
  // beyond the fixed part give at most 5 characters. The subtraction cannot wrap, because
  // ListDirectory refuses records shorter than the fixed part plus one character.
  Chars = StrnLenS (Info->FileName, (InfoSize - SIZE_OF_EFI_FILE_INFO) / sizeof (CHAR16));
  (*Entries)[*Count].Name = (CHAR16 *)AllocateZeroPool ((Chars + 1) * sizeof (CHAR16));
  if ((*Entries)[*Count].Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem ((*Entries)[*Count].Name, Info->FileName, Chars * sizeof (CHAR16));
  (*Entries)[*Count].Directory = ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) ? TRUE : FALSE;
  (*Count)++;
  return EFI_SUCCESS;
}

// The entries of Dir other than "." and "..", listed whole before anything is changed.
STATIC
EFI_STATUS
ListDirectory (
  IN  EFI_FILE_PROTOCOL  *Dir,
  OUT DIRECTORY_ENTRY    **Entries,
  OUT UINTN              *Count
  )
{
  EFI_FILE_INFO  *Info;
  UINTN          InfoCapacity = SIZE_OF_EFI_FILE_INFO + 256 * sizeof (CHAR16);
  UINTN          Capacity     = 0;
  UINTN          Size;
  EFI_STATUS     Status;

  *Entries = NULL;
  *Count   = 0;
  // Directory reads go on from the handle's position, so a handle that was read before has to be
  // rewound. A failure here skips the loop and is returned below.
  Status   = Dir->SetPosition (Dir, 0);
  Info     = (EFI_FILE_INFO *)AllocateZeroPool (InfoCapacity);
  if (Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  while (!EFI_ERROR (Status)) {
    Size   = InfoCapacity;
    Status = Dir->Read (Dir, &Size, Info);
    // The record did not fit and Size now holds what it needs. The directory position has not
    // moved, so the next pass reads the same entry into the larger buffer.
    if ((Status == EFI_BUFFER_TOO_SMALL) && (Size > InfoCapacity)) {
      FreePool (Info);
      InfoCapacity = Size;
      Info         = (EFI_FILE_INFO *)AllocateZeroPool (InfoCapacity);
      Status       = (Info == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
      continue;
    }
    // A successful read of 0 bytes marks the end of the directory.
    if (EFI_ERROR (Status) || (Size == 0)) {
      break;
    }
    if (Size < SIZE_OF_EFI_FILE_INFO + sizeof (CHAR16)) {
      Status = EFI_VOLUME_CORRUPTED;
      break;
    }
    if ((StrCmp (Info->FileName, u".") != 0) && (StrCmp (Info->FileName, u"..") != 0)) {
      Status = AddEntry (Entries, Count, &Capacity, Info, Size);
    }
  }
  if (Info != NULL) {
    FreePool (Info);
  }
  // A listing that failed halfway is thrown away, so DeleteTree and CopyTree work on a full
  // listing or on none.
  if (EFI_ERROR (Status)) {
    FreeEntries (*Entries, *Count);
    *Entries = NULL;
    *Count   = 0;
  }
  return Status;
}

// Warnings do not count, because EFI_ERROR is true for error codes only.
STATIC
VOID
KeepFirstFailure (
  IN OUT EFI_STATUS  *First,
  IN     EFI_STATUS  Status
  )
{
  if (!EFI_ERROR (*First) && EFI_ERROR (Status)) {
    *First = Status;
  }
}

// Empties Dir except for what the keep list names; Dir itself is neither deleted nor closed.
// PathSoFar is joined with each name to form the path that is looked up in the keep list, and
// grows by one name per level.
EFI_STATUS
DeleteTree (
  IN EFI_FILE_PROTOCOL  *Dir,
  IN CONST CHAR16       *PathSoFar OPTIONAL,
  IN CHAR16             **KeepList OPTIONAL,
  IN UINTN              KeepCount
  )
{
  DIRECTORY_ENTRY    *Entries;
  UINTN              Count;
  EFI_FILE_PROTOCOL  *Entry;
  CHAR16             *Full;
  EFI_STATUS         First;
  EFI_STATUS         Status;

  if (Dir == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  First = ListDirectory (Dir, &Entries, &Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    // Without its full path an entry cannot be looked up in the keep list, so it is left in place
    // and the failure is noted.
    Full = JoinUrlPath (PathSoFar, Entries[Index].Name);
    if (Full == NULL) {
      KeepFirstFailure (&First, EFI_OUT_OF_RESOURCES);
      continue;
    }
    Status = Dir->Open (Dir, &Entry, Entries[Index].Name, FILE_MODE_READ_WRITE, 0);
    // Contents go first, since a directory that still holds entries cannot be deleted. They are
    // tested by their own paths, even when this directory is on the keep list itself.
    if (!EFI_ERROR (Status) && Entries[Index].Directory) {
      KeepFirstFailure (&First, DeleteTree (Entry, Full, KeepList, KeepCount));
    }
    if (EFI_ERROR (Status)) {
      KeepFirstFailure (&First, Status);
    } else if (IsPathInKeepList (Full, KeepList, KeepCount)) {
      // A kept entry has to be closed here, whereas Delete closes the handle itself, whether it
      // succeeds or not.
      Entry->Close (Entry);
    } else {
      // Delete only warns when it could not delete; for the caller that is a failure.
      Status = Entry->Delete (Entry);
      KeepFirstFailure (&First, (Status == EFI_SUCCESS) ? EFI_SUCCESS : EFI_ACCESS_DENIED);
    }
    FreePool (Full);
  }
  FreeEntries (Entries, Count);
  return First;
}

// Copies the file Name of Src to Dst.
STATIC
EFI_STATUS
CopyOneFile (
  IN EFI_FILE_PROTOCOL  *Src,
  IN EFI_FILE_PROTOCOL  *Dst,
  IN CHAR16             *Name
  )
{
  VOID        *Data = NULL;
  UINTN       Size;
  EFI_STATUS  Status;

  // The limit of 0 lets a file of any size through, so the pool must have room for the largest
  // one. An empty file arrives as NULL and 0, which the write accepts and turns into an empty
  // copy.
  Status = ReadFileToPool (Src, Name, &Data, &Size, 0);
  if (!EFI_ERROR (Status)) {
    Status = WriteFileFromBuffer (Dst, Name, Data, Size);
  }
  if (Data != NULL) {
    FreePool (Data);
  }
  return Status;
}

// Goes back into CopyTree for the contents, so recursion follows the depth of the source tree,
// with two more handles held open at each level.
STATIC
EFI_STATUS
CopyOneDirectory (
  IN EFI_FILE_PROTOCOL  *Src,
  IN EFI_FILE_PROTOCOL  *Dst,
  IN CHAR16             *Name
  )
{
  EFI_FILE_PROTOCOL  *From;
  EFI_FILE_PROTOCOL  *To;
  EFI_STATUS         Status;

  Status = Src->Open (Src, &From, Name, FILE_MODE_READ, 0);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Create mode also opens a directory that already exists, so the copy merges into it.
  Status = Dst->Open (Dst, &To, Name, FILE_MODE_CREATE, EFI_FILE_DIRECTORY);
  if (!EFI_ERROR (Status)) {
    Status = CopyTree (From, To);
    To->Close (To);
  }
  From->Close (From);
  return Status;
}

// Copies what is in Src, not Src itself. Files of the same name in Dst are overwritten and those
// found only in Dst stay. Both handles remain open and belong to the caller.
EFI_STATUS
CopyTree (
  IN EFI_FILE_PROTOCOL  *Src,
  IN EFI_FILE_PROTOCOL  *Dst
  )
{
  DIRECTORY_ENTRY  *Entries;
  UINTN            Count;
  EFI_STATUS       First;

  if ((Src == NULL) || (Dst == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  First = ListDirectory (Src, &Entries, &Count);
  // A failing entry does not stop the others; the first failure is the answer.
  for (UINTN Index = 0; Index < Count; Index++) {
    KeepFirstFailure (&First, Entries[Index].Directory ? CopyOneDirectory (Src, Dst, Entries[Index].Name)
                                                       : CopyOneFile (Src, Dst, Entries[Index].Name));
  }
  FreeEntries (Entries, Count);
  return First;
}
