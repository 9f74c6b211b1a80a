/** @file  Simple File System volumes of the simulated platform over an in-memory file tree: Open
           with '\' paths, "." and "..", names matched without case as on FAT; Read of files and
           of directory entries (EFI_FILE_INFO, with "." and ".." in subdirectories); Write,
           positions, Delete, GetInfo and SetInfo for file, file-system and volume-label
           information. Owns the open file handles of the POST. **/
#include "DxeInternal.h"
#include "HostStorage.h"

#include <Protocol/SimpleFileSystem.h>

#include <cstring>

namespace QzHost {

namespace {

// Only a to z are folded, so u'q' compares equal to u'Q', while an accented letter matches nothing
// but its own exact code unit.
char16_t
Fold (char16_t C)
{
  return ((C >= u'a') && (C <= u'z')) ? (char16_t)(C - u'a' + u'A') : C;
}

// The length test comes first because the loop indexes both strings with one counter. "Boot.efi"
// and "BOOT.EFI" are the same name here.
bool
SameName (const std::u16string &A, const std::u16string &B)
{
  if (A.size () != B.size ()) {
    return false;
  }
  for (size_t Index = 0; Index < A.size (); Index++) {
    if (Fold (A[Index]) != Fold (B[Index])) {
      return false;
    }
  }
  return true;
}

// Empty components are dropped: "\EFI\\Boot\" gives {"EFI", "Boot"}, and both "" and "\" give an
// empty list. A leading separator therefore leaves no trace in the result, which is why FileOpen
// looks at the first character itself. "." and ".." come back as ordinary parts.
std::vector<std::u16string>
SplitPath (const std::u16string &Path)
{
  std::vector<std::u16string>  Parts;
  std::u16string               Part;
  for (char16_t C : Path) {
    if ((C == u'\\') || (C == u'/')) {
      if (!Part.empty ()) {
        Parts.push_back (Part);
      }
      Part.clear ();
    } else {
      Part.push_back (C);
    }
  }
  // The last component usually has no separator after it, so it has to be stored once the loop
  // ends.
  if (!Part.empty ()) {
    Parts.push_back (Part);
  }
  return Parts;
}

}  // namespace

// The returned node stays owned by Children. It is held through a unique_ptr, so the pointer
// survives later additions to the directory and dies when FileDelete erases the entry.
FakeFile *
FakeFile::Child (const std::u16string &ChildName) const
{
  for (auto &C : Children) {
    if (SameName (C->Name, ChildName)) {
      return C.get ();
    }
  }
  return nullptr;
}

FakeVolume::FakeVolume ()
{
  // Find and FileOpen refuse to descend through a node that is not a directory, so without this
  // flag no path below the root would resolve.
  Root.Directory = true;
}

// An empty path yields the root. "." and ".." get no special treatment here, unlike in FileOpen.
FakeFile *
FakeVolume::Find (const std::u16string &Path)
{
  FakeFile  *Node = &Root;
  for (auto &Part : SplitPath (Path)) {
    // A file in the middle of the path ends the search with null instead of being searched for
    // children.
    Node = Node->Directory ? Node->Child (Part) : nullptr;
    if (Node == nullptr) {
      return nullptr;
    }
  }
  return Node;
}

// Walks down from the root and creates the components that are missing, reusing those that match
// without regard to case. An empty path returns the root, which AddFile relies on for files at the
// top level.
FakeFile *
FakeVolume::AddDirectory (const std::u16string &Path)
{
  FakeFile  *Node = &Root;
  for (auto &Part : SplitPath (Path)) {
    FakeFile  *Next = Node->Child (Part);
    if (Next == nullptr) {
      auto  New = std::make_unique<FakeFile> ();
      New->Name      = Part;
      New->Directory = true;
      New->Attributes = EFI_FILE_DIRECTORY;
      New->Parent    = Node;
      // The raw pointer has to be taken before the move below, which leaves New empty.
      Next = New.get ();
      Node->Children.push_back (std::move (New));
    }
    Node = Next;
  }
  return Node;
}

// Path must contain at least one component, since the last one is taken as the file name. Missing
// parent directories are created on the way. If the file exists, its data is replaced but its
// stored spelling and attributes stay.
FakeFile *
FakeVolume::AddFile (const std::u16string &Path, std::vector<uint8_t> Data)
{
  auto            Parts = SplitPath (Path);
  std::u16string  Name  = Parts.back ();
  Parts.pop_back ();
  std::u16string  Parent;
  // Rebuilds the parent path from the remaining parts: "\EFI\Boot\a.efi" gives "\EFI\Boot", and
  // "\a.efi" gives an empty string.
  for (auto &Part : Parts) {
    Parent += u"\\" + Part;
  }
  FakeFile  *Directory = AddDirectory (Parent);
  FakeFile  *File      = Directory->Child (Name);
  if (File == nullptr) {
    auto  New = std::make_unique<FakeFile> ();
    New->Name   = Name;
    New->Parent = Directory;
    New->Attributes = EFI_FILE_ARCHIVE;
    File = New.get ();
    Directory->Children.push_back (std::move (New));
  }
  File->Data = std::move (Data);
  return File;
}

// Sums a subtree with each node's data rounded up to 4096 bytes: 1 byte counts as 4096, 4097 bytes
// as 8192 and an empty file as 0.
static UINT64
UsedBy (const FakeFile &Node)
{
  UINT64  Total = ALIGN_VALUE ((UINT64)Node.Data.size (), 4096ull);
  for (auto &C : Node.Children) {
    Total += UsedBy (*C);
  }
  return Total;
}

// Walks the whole tree on each call, so there is no running total to update when data or nodes
// change.
UINT64
FakeVolume::Used () const
{
  return UsedBy (Root);
}

namespace {

// One instance exists per opened handle, so two handles on the same file keep separate positions
// and modes. The shared Volume keeps the tree alive for as long as the handle exists.
struct OpenFile {
  EFI_FILE_PROTOCOL            File;        // first: the protocol pointer is the open file
  std::shared_ptr<FakeVolume>  Volume;
  // Not owned. FileDelete refuses to remove a node that another handle still points to, because
  // this pointer would dangle.
  FakeFile                     *Node;
  // A byte offset for a file, but the index of the next entry for a directory.
  UINT64                       Position = 0;
  UINT64                       Mode     = 0;
};

// OpenVolume casts the protocol pointer straight to this type, so Fs has to remain the first
// member.
struct VolumeInstance {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  Fs;         // first
  std::shared_ptr<FakeVolume>      Volume;
};

// Both containers hold their elements through unique_ptr, because the addresses of the embedded
// protocol structures are handed to callers and must not change when a container grows. The key in
// Open is the address of the File member inside the value.
struct FsState {
  std::vector<std::unique_ptr<VolumeInstance>>  Volumes;
  std::map<EFI_FILE_PROTOCOL *, std::unique_ptr<OpenFile>>  Open;
};

FsState &
Fs ()
{
  // InstallVolume asks for the state under the same name; the two strings must stay equal.
  return CoreService<FsState> (CurrentCore (), "simple-fs");
}

// The file functions call this before touching the handle. The pointer is looked up by value and
// not dereferenced, so a handle that was already closed raises a CoreFault instead of reading
// freed memory.
OpenFile *
OpenOf (EFI_FILE_PROTOCOL *This)
{
  auto  It = Fs ().Open.find (This);
  if (It == Fs ().Open.end ()) {
    throw CoreFault ("EFI_FILE_PROTOCOL call on a closed or unknown file handle");
  }
  return It->second.get ();
}

// Declared early because FileOpen calls it, while its definition needs the addresses of the file
// functions.
EFI_FILE_PROTOCOL *NewHandle (std::shared_ptr<FakeVolume> Volume, FakeFile *Node, UINT64 Mode);

// Builds the fixed part and the name as one block, with Size covering both and the terminator.
// "Boot.efi" adds (8 + 1) * 2 = 18 bytes to the fixed part.
std::vector<uint8_t>
FileInfo (const FakeFile &Node)
{
  // A null Parent marks the root, which reports an empty name.
  std::u16string        Name = (Node.Parent == nullptr) ? u"" : Node.Name;
  std::vector<uint8_t>  Out (SIZE_OF_EFI_FILE_INFO + (Name.size () + 1) * 2, 0);
  auto                  *Info = (EFI_FILE_INFO *)Out.data ();
  Info->Size         = Out.size ();
  Info->FileSize     = Node.Data.size ();
  Info->PhysicalSize = ALIGN_VALUE ((UINT64)Node.Data.size (), 4096ull);
  EFI_TIME  Time     = { 2024, 1, 1, 0, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0 };
  Info->CreateTime = Info->LastAccessTime = Info->ModificationTime = Time;
  // The directory bit comes from Directory, because FileSetInfo strips it from the stored
  // attributes.
  Info->Attribute    = Node.Attributes | (Node.Directory ? EFI_FILE_DIRECTORY : 0);
  std::memcpy (Out.data () + SIZE_OF_EFI_FILE_INFO, Name.c_str (), (Name.size () + 1) * 2);
  return Out;
}

// Carries the size handshake for directory reads and GetInfo. When the buffer is too small, the
// needed size is written back and nothing is copied. The size test precedes the null test, so a
// caller can ask for the size with a zero size and a null Buffer.
EFI_STATUS
CopyOut (const std::vector<uint8_t> &Data, UINTN *BufferSize, VOID *Buffer)
{
  if (*BufferSize < Data.size ()) {
    *BufferSize = Data.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy (Buffer, Data.data (), Data.size ());
  *BufferSize = Data.size ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FileOpen (IN EFI_FILE_PROTOCOL *This, OUT EFI_FILE_PROTOCOL **NewFile, IN CONST CHAR16 *FileName, IN UINT64 OpenMode,
          IN UINT64 Attributes)
{
  OpenFile  *From = OpenOf (This);
  if ((NewFile == nullptr) || (FileName == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Create is accepted only together with read and write, so the write test on a read-only volume
  // below also stops creation.
  if ((OpenMode != EFI_FILE_MODE_READ) && (OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)) &&
      (OpenMode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE))) {
    return EFI_INVALID_PARAMETER;
  }
  if (((OpenMode & EFI_FILE_MODE_WRITE) != 0) && From->Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  std::u16string  Path = ReadString16 (FileName, 4096);
  // A leading backslash starts at the volume root; other paths start at the node of This. An empty
  // path thus opens the same node again with its own position.
  FakeFile        *Node = ((!Path.empty ()) && (Path[0] == u'\\')) ? &From->Volume->Root : From->Node;
  auto            Parts = SplitPath (Path);
  for (size_t Index = 0; Index < Parts.size (); Index++) {
    auto  &Part = Parts[Index];
    if (!Node->Directory) {
      return EFI_NOT_FOUND;
    }
    if (Part == u".") {
      continue;
    }
    if (Part == u"..") {
      // Going above the root is an error and is not clamped to the root.
      if (Node->Parent == nullptr) {
        return EFI_NOT_FOUND;
      }
      Node = Node->Parent;
      continue;
    }
    FakeFile  *Next = Node->Child (Part);
    if (Next == nullptr) {
      // Only the last component can be created. With "\A\B" and no A, the call fails even in
      // create mode.
      if (((OpenMode & EFI_FILE_MODE_CREATE) == 0) || (Index + 1 != Parts.size ())) {
        return EFI_NOT_FOUND;
      }
      // Attributes matter only on this branch. Create mode on an existing name opens it and leaves
      // its attributes alone.
      auto  New = std::make_unique<FakeFile> ();
      New->Name       = Part;
      New->Directory  = (Attributes & EFI_FILE_DIRECTORY) != 0;
      New->Attributes = Attributes & EFI_FILE_VALID_ATTR;
      New->Parent     = Node;
      Next = New.get ();
      Node->Children.push_back (std::move (New));
    }
    Node = Next;
  }
  // Create mode skips this test, so a file newly made with the read-only attribute still gets its
  // writable handle.
  if (((OpenMode & EFI_FILE_MODE_WRITE) != 0) && ((Node->Attributes & EFI_FILE_READ_ONLY) != 0) &&
      ((OpenMode & EFI_FILE_MODE_CREATE) == 0)) {
    return EFI_ACCESS_DENIED;
  }
  *NewFile = NewHandle (From->Volume, Node, OpenMode);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FileClose (IN EFI_FILE_PROTOCOL *This)
{
  // Called for its check alone: erase by itself would silently accept an unknown handle.
  OpenOf (This);
  Fs ().Open.erase (This);
  return EFI_SUCCESS;
}

// The handle is closed whatever the outcome, and a refusal is reported as a warning status rather
// than an error.
EFI_STATUS EFIAPI
FileDelete (IN EFI_FILE_PROTOCOL *This)
{
  OpenFile  *File = OpenOf (This);
  FakeFile  *Node = File->Node;
  bool      Deletable = (Node->Parent != nullptr) && !File->Volume->ReadOnly && ((File->Mode & EFI_FILE_MODE_WRITE) != 0);
  // Another handle on the same node blocks the deletion, since its Node pointer would be left
  // dangling.
  for (auto &Other : Fs ().Open) {
    Deletable = Deletable && ((Other.first == This) || (Other.second->Node != Node));
  }
  // File is destroyed here, so Node and Deletable had to be worked out beforehand.
  Fs ().Open.erase (This);
  if (!Deletable) {
    return EFI_WARN_DELETE_FAILURE;
  }
  auto  &Siblings = Node->Parent->Children;
  for (auto It = Siblings.begin (); It != Siblings.end (); ++It) {
    if (It->get () == Node) {
      Siblings.erase (It);
      break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FileRead (IN EFI_FILE_PROTOCOL *This, IN OUT UINTN *BufferSize, OUT VOID *Buffer)
{
  OpenFile  *File = OpenOf (This);
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FakeFile  *Node = File->Node;
  if (!Node->Directory) {
    // A position exactly at the end passes and reads 0 bytes with success; one beyond it fails.
    // The test also keeps the subtraction below from wrapping.
    if (File->Position > Node->Data.size ()) {
      return EFI_DEVICE_ERROR;
    }
    // With 10 bytes of data at position 8, a request for 4 bytes gives 2.
    UINTN  Count = (UINTN)std::min<UINT64> (*BufferSize, Node->Data.size () - File->Position);
    if ((Count != 0) && (Buffer == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    std::memcpy (Buffer, Node->Data.data () + File->Position, Count);
    File->Position += Count;
    *BufferSize = Count;
    return EFI_SUCCESS;
  }
  // Directory entries: "." and ".." first in a subdirectory, then the children in order.
  UINT64  Dots  = (Node->Parent != nullptr) ? 2 : 0;
  // A subdirectory with 3 children has entries at positions 0 to 4. At position 5 a zero size with
  // success tells the caller that the listing is over.
  if (File->Position >= Dots + Node->Children.size ()) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  std::vector<uint8_t>  Info;
  if (File->Position < Dots) {
    FakeFile  Dot;
    Dot.Name      = (File->Position == 0) ? u"." : u"..";
    Dot.Directory = true;
    // Any non-null Parent will do: without it FileInfo would take the entry for the root and blank
    // its name.
    Dot.Parent    = Node;
    Info = FileInfo (Dot);
  } else {
    Info = FileInfo (*Node->Children[(size_t)(File->Position - Dots)]);
  }
  EFI_STATUS  Status = CopyOut (Info, BufferSize, Buffer);
  // The position moves only on success, so a caller told that its buffer is too small gets the
  // same entry when it retries.
  if (!EFI_ERROR (Status)) {
    File->Position++;
  }
  return Status;
}

EFI_STATUS EFIAPI
FileWrite (IN EFI_FILE_PROTOCOL *This, IN OUT UINTN *BufferSize, IN VOID *Buffer)
{
  OpenFile  *File = OpenOf (This);
  if ((BufferSize == nullptr) || ((*BufferSize != 0) && (Buffer == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->Node->Directory) {
    return EFI_UNSUPPORTED;
  }
  if (File->Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if ((File->Mode & EFI_FILE_MODE_WRITE) == 0) {
    return EFI_ACCESS_DENIED;
  }
  if (File->Volume->Used () + *BufferSize > File->Volume->Size) {
    return EFI_VOLUME_FULL;
  }
  auto  &Data = File->Node->Data;
  // Writing past the end fills the gap with zeros: 4 bytes at position 20 of a 10-byte file give
  // 24 bytes, with 10 to 19 zero. A write inside the data never shortens it.
  if (File->Position + *BufferSize > Data.size ()) {
    Data.resize ((size_t)(File->Position + *BufferSize), 0);
  }
  if (*BufferSize != 0) {
    std::memcpy (Data.data () + File->Position, Buffer, *BufferSize);
  }
  File->Position += *BufferSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FileGetPosition (IN EFI_FILE_PROTOCOL *This, OUT UINT64 *Position)
{
  OpenFile  *File = OpenOf (This);
  if (Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A directory's position is an entry index, not a byte offset, so it is not reported.
  if (File->Node->Directory) {
    return EFI_UNSUPPORTED;
  }
  *Position = File->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FileSetPosition (IN EFI_FILE_PROTOCOL *This, IN UINT64 Position)
{
  OpenFile  *File = OpenOf (This);
  if (File->Node->Directory) {
    // Zero is the one position a directory accepts; it restarts the listing.
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    File->Position = 0;
    return EFI_SUCCESS;
  }
  // All ones means the end of the file. Other values may lie past the end, where FileRead fails
  // and FileWrite fills the gap.
  File->Position = (Position == ~0ull) ? File->Node->Data.size () : Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FileGetInfo (IN EFI_FILE_PROTOCOL *This, IN CONST EFI_GUID *Type, IN OUT UINTN *BufferSize, OUT VOID *Buffer)
{
  OpenFile  *File = OpenOf (This);
  if ((Type == nullptr) || (BufferSize == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (GuidEqual (*Type, gEfiFileInfoGuid)) {
    return CopyOut (FileInfo (*File->Node), BufferSize, Buffer);
  }
  const std::u16string  &Label = File->Volume->Label;
  if (GuidEqual (*Type, gEfiFileSystemInfoGuid)) {
    std::vector<uint8_t>  Out (SIZE_OF_EFI_FILE_SYSTEM_INFO + (Label.size () + 1) * 2, 0);
    auto                  *Info = (EFI_FILE_SYSTEM_INFO *)Out.data ();
    Info->Size       = Out.size ();
    Info->ReadOnly   = File->Volume->ReadOnly;
    Info->VolumeSize = File->Volume->Size;
    // AddFile does not compare its data with the volume size, so use can exceed it. The min then
    // gives 0 free bytes instead of a wrapped unsigned value.
    Info->FreeSpace  = File->Volume->Size - std::min (File->Volume->Size, File->Volume->Used ());
    Info->BlockSize  = 512;
    std::memcpy (Out.data () + SIZE_OF_EFI_FILE_SYSTEM_INFO, Label.c_str (), (Label.size () + 1) * 2);
    return CopyOut (Out, BufferSize, Buffer);
  }
  if (GuidEqual (*Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    // This information type is just the label with its terminator: "ESP" takes 8 bytes.
    std::vector<uint8_t>  Out ((const uint8_t *)Label.c_str (), (const uint8_t *)Label.c_str () + (Label.size () + 1) * 2);
    return CopyOut (Out, BufferSize, Buffer);
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
FileSetInfo (IN EFI_FILE_PROTOCOL *This, IN CONST EFI_GUID *Type, IN UINTN BufferSize, IN VOID *Buffer)
{
  OpenFile  *File = OpenOf (This);
  if ((Type == nullptr) || (Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (GuidEqual (*Type, gEfiFileInfoGuid)) {
    // The extra 2 bytes leave room for at least the terminator of the name.
    if (BufferSize < SIZE_OF_EFI_FILE_INFO + 2) {
      return EFI_BAD_BUFFER_SIZE;
    }
    auto  *Info = (EFI_FILE_INFO *)Buffer;
    // The directory bit must agree with the node, so a file cannot be turned into a directory or
    // back.
    if ((Info->Size > BufferSize) || ((Info->Attribute & ~EFI_FILE_VALID_ATTR) != 0) ||
        (((Info->Attribute & EFI_FILE_DIRECTORY) != 0) != File->Node->Directory)) {
      return EFI_INVALID_PARAMETER;
    }
    std::u16string  Name = ReadString16 (Info->FileName, (BufferSize - SIZE_OF_EFI_FILE_INFO) / 2);
    // An empty name, the root, or a name that differs only in case leaves the stored name as it
    // is.
    if (!Name.empty () && (File->Node->Parent != nullptr) && !SameName (Name, File->Node->Name)) {
      // Sibling names must stay unique without regard to case, because Child returns the first
      // match.
      if (File->Node->Parent->Child (Name) != nullptr) {
        return EFI_ACCESS_DENIED;
      }
      File->Node->Name = Name;
    }
    if (!File->Node->Directory) {
      // Shortens the file or extends it with zeros to the requested size.
      File->Node->Data.resize ((size_t)Info->FileSize, 0);
    }
    File->Node->Attributes = Info->Attribute & ~EFI_FILE_DIRECTORY;
    return EFI_SUCCESS;
  }
  if (GuidEqual (*Type, gEfiFileSystemInfoGuid) || GuidEqual (*Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    // The label follows the fixed part in file-system information but starts the buffer in
    // volume-label information. Other fields of the former are ignored.
    size_t        Offset = GuidEqual (*Type, gEfiFileSystemInfoGuid) ? SIZE_OF_EFI_FILE_SYSTEM_INFO : 0;
    if (BufferSize < Offset + 2) {
      return EFI_BAD_BUFFER_SIZE;
    }
    File->Volume->Label = ReadString16 ((const CHAR16 *)((uint8_t *)Buffer + Offset), (BufferSize - Offset) / 2);
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
FileFlush (IN EFI_FILE_PROTOCOL *This)
{
  // Writes go directly into the node's data, so only the handle needs checking.
  OpenOf (This);
  return EFI_SUCCESS;
}

EFI_FILE_PROTOCOL *
NewHandle (std::shared_ptr<FakeVolume> Volume, FakeFile *Node, UINT64 Mode)
{
  auto  File = std::make_unique<OpenFile> ();
  // Filled by position, so the order must follow the members of EFI_FILE_PROTOCOL.
  File->File   = { EFI_FILE_PROTOCOL_REVISION, FileOpen, FileClose, FileDelete, FileRead, FileWrite, FileGetPosition,
                   FileSetPosition, FileGetInfo, FileSetInfo, FileFlush };
  File->Volume = std::move (Volume);
  File->Node   = Node;
  File->Mode   = Mode;
  // Taken before the move. The OpenFile stays at the same heap address when the map takes
  // ownership, so the key and the returned pointer remain valid.
  EFI_FILE_PROTOCOL  *Handle = &File->File;
  Fs ().Open[Handle] = std::move (File);
  return Handle;
}

// Each call makes a fresh root handle. Its mode lacks write on a read-only volume.
EFI_STATUS EFIAPI
OpenVolume (IN EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, OUT EFI_FILE_PROTOCOL **Root)
{
  if (Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto  *Instance = (VolumeInstance *)This;
  *Root = NewHandle (Instance->Volume, &Instance->Volume->Root,
                     Instance->Volume->ReadOnly ? EFI_FILE_MODE_READ : (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE));
  return EFI_SUCCESS;
}

}  // namespace

void
InstallVolume (DxeCore &Core, EFI_HANDLE *Handle, std::shared_ptr<FakeVolume> Volume)
{
  auto  &State = CoreService<FsState> (Core, "simple-fs");
  auto  Instance = std::make_unique<VolumeInstance> ();
  Instance->Fs     = { EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume };
  Instance->Volume = std::move (Volume);
  Core.InstallProtocol (Handle, gEfiSimpleFileSystemProtocolGuid, &Instance->Fs);
  // Keeps the instance alive after return, since the installed interface points into it.
  State.Volumes.push_back (std::move (Instance));
}

}  // namespace QzHost
