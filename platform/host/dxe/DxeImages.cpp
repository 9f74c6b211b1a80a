/** @file  Images of the simulated core: LoadImage from a device path or a buffer the test
           registered (with the platform's security verdict), a private temporary copy of the host
           shared object per load (dlopen RTLD_LOCAL, so each load has fresh module globals),
           EFI_LOADED_IMAGE_PROTOCOL, StartImage calling _ModuleEntryPoint, Exit unwinding to
           StartImage, UnloadImage, and the map from code addresses to images that names the
           caller of every service. An image unloaded while something still points into it
           stays mapped and is reported as a fault. **/
#include "DxeInternal.h"

#include <Protocol/SimpleFileSystem.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace QzHost {

namespace {

// Carries Exit () from the image to its StartImage.
struct ImageExitEscape {
  // Thrown by value from Exit and caught by reference in StartImageCore, which compares Handle
  // with the image it is running before it takes the status and exit data. Data is carried as a
  // bare pointer, and its text is not copied.
  EFI_HANDLE  Handle;
  EFI_STATUS  Status;
  UINTN       DataSize;
  CHAR16      *Data;
};

// Makes the directory on the first call and returns the same one for the rest of the process.
// Since mkdtemp writes the chosen name over the X characters, Template has to be a writable array.
// A failure throws CoreFault and leaves Directory empty, so a later call tries again.
const std::string &
TempDirectory ()
{
  static std::string  Directory;
  if (Directory.empty ()) {
    char  Template[] = "/tmp/qz-dxe-images-XXXXXX";
    if (mkdtemp (Template) == nullptr) {
      throw CoreFault ("cannot create a directory for host image copies");
    }
    Directory = Template;
  }
  return Directory;
}

// Load is the input, the load address to look for; Base, End and Found are filled in by FindRange.
// End is one past the last byte.
struct RangeQuery { uintptr_t Load; uintptr_t Base; uintptr_t End; bool Found; };

// Callback for dl_iterate_phdr: returning 0 moves on to the next loaded object, 1 stops the walk.
// The range spans the lowest to the highest PT_LOAD segment. With a load address of 0x10000 and
// segments at 0x0 (size 0x1000) and 0x3000 (size 0x800), it is 0x10000 to 0x13800.
int
FindRange (struct dl_phdr_info *Info, size_t, void *Data)
{
  auto  *Query = (RangeQuery *)Data;
  if (Info->dlpi_addr != Query->Load) {
    return 0;
  }
  uintptr_t  Low = UINTPTR_MAX, High = 0;
  for (int Index = 0; Index < Info->dlpi_phnum; Index++) {
    const ElfW (Phdr) &Header = Info->dlpi_phdr[Index];
    if (Header.p_type == PT_LOAD) {
      Low  = std::min (Low, (uintptr_t)(Info->dlpi_addr + Header.p_vaddr));
      // p_memsz rather than p_filesz, so zero-initialised globals, which take no space in the
      // file, still count as part of the image.
      High = std::max (High, (uintptr_t)(Info->dlpi_addr + Header.p_vaddr + Header.p_memsz));
    }
  }
  Query->Base  = Low;
  Query->End   = High;
  Query->Found = true;
  return 1;
}

// Opens a private copy of the shared object: its own globals, whatever else is loaded.
EFI_STATUS
OpenCopy (DxeCore &Core, const HostImageFile &File, DxeCore::ImageRecord &Image)
{
  // The counter gives each load a new path and so a new file. dlopen of an object that is already
  // loaded would return the existing handle, with its globals shared. A nameless file gives, for
  // example, image.1234.1.so in process 1234.
  static int  Sequence = 0;
  std::string Path = TempDirectory () + "/" + (File.Name.empty () ? "image" : File.Name) + "." +
                     std::to_string (getpid ()) + "." + std::to_string (++Sequence) + ".so";
  {
    // The inner block destroys both streams before dlopen runs, so the copy is flushed and
    // complete when it is mapped.
    std::ifstream  In (File.SharedObject, std::ios::binary);
    std::ofstream  Out (Path, std::ios::binary);
    if (!In || !Out) {
      Core.AddFault ("LoadImage: cannot copy " + File.SharedObject);
      return EFI_LOAD_ERROR;
    }
    Out << In.rdbuf ();
  }
  void  *Dl = dlopen (Path.c_str (), RTLD_NOW | RTLD_LOCAL);
  // The mapping keeps the contents alive once the name is gone, so the name can be removed at
  // once, whether or not dlopen succeeded. TempPath therefore records a path that no longer
  // exists.
  unlink (Path.c_str ());
  if (Dl == nullptr) {
    Core.AddFault (std::string ("LoadImage: ") + dlerror ());
    return EFI_LOAD_ERROR;
  }
  auto  Entry = (EFI_IMAGE_ENTRY_POINT)dlsym (Dl, "_ModuleEntryPoint");
  if (Entry == nullptr) {
    dlclose (Dl);
    Core.AddFault ("LoadImage: " + File.SharedObject + " has no _ModuleEntryPoint");
    return EFI_LOAD_ERROR;
  }
  struct link_map  *Map = nullptr;
  dlinfo (Dl, RTLD_DI_LINKMAP, &Map);
  // l_addr in the link map is the same load address that dl_iterate_phdr reports as dlpi_addr,
  // which is how FindRange recognises this copy.
  RangeQuery  Query = { (uintptr_t)Map->l_addr, 0, 0, false };
  dl_iterate_phdr (FindRange, &Query);
  Image.Dl         = Dl;
  Image.TempPath   = Path;
  Image.EntryPoint = Entry;
  // Without a match both bounds are 0, which PointsInto takes as an image that owns no addresses.
  Image.Base       = Query.Found ? Query.Base : 0;
  Image.End        = Query.Found ? Query.End : 0;
  return EFI_SUCCESS;
}

// The range is half open: Base belongs to the image, End does not. Images without a shared object
// have End at 0 and match no pointer, not even null.
bool
PointsInto (const DxeCore::ImageRecord &Image, const void *Pointer)
{
  auto  Address = (uintptr_t)Pointer;
  return (Image.End != 0) && (Address >= Image.Base) && (Address < Image.End);
}

// Whatever the core still holds that points into the image's code or data.
std::vector<std::string>
DanglingReferences (DxeCore &Core, const DxeCore::ImageRecord &Image)
{
  std::vector<std::string>  Found;

  for (EFI_HANDLE Handle : Core.mHandleOrder) {
    for (auto &Entry : Core.FindHandle (Handle)->Protocols) {
      // The test is on the address of the interface structure itself, so a protocol structure held
      // in the image's static data is found here.
      if (PointsInto (Image, Entry.Interface)) {
        Found.push_back ("protocol " + GuidName (Entry.Guid));
      }
    }
  }
  for (auto &Entry : Core.mEvents) {
    // Either pointer is enough: a notify function in the image's code, or a context in its data
    // even when the function lives elsewhere.
    if (PointsInto (Image, (const void *)Entry.second->Notify) || PointsInto (Image, Entry.second->Context)) {
      Found.push_back ("an event notify");
    }
  }
  for (auto &Table : Core.mConfigTables) {
    if (PointsInto (Image, Table.VendorTable)) {
      Found.push_back ("configuration table " + GuidName (Table.VendorGuid));
    }
  }
  return Found;
}

// Removes an image in a fixed order: its opens and its two own protocols leave the handle database
// first, because their interfaces are memory freed below. Then the remaining references are
// checked, and the code is unmapped last. An unknown handle is ignored. The image's Unload handler
// is not called here; UnloadImage does that beforehand.
void
UnloadRecord (DxeCore &Core, EFI_HANDLE Handle)
{
  auto  It = Core.mImages.find (Handle);
  if (It == Core.mImages.end ()) {
    return;
  }
  DxeCore::ImageRecord  &Image = *It->second;
  Core.ForgetOpensBy (Handle);
  Core.UninstallProtocol (Handle, gEfiLoadedImageProtocolGuid, Image.LoadedImage);
  if (!Image.FullPath.empty ()) {
    Core.UninstallProtocol (Handle, gEfiLoadedImageDevicePathProtocolGuid, Image.FullPath.data ());
  }
  auto  Dangling = DanglingReferences (Core, Image);
  if (!Dangling.empty ()) {
    std::string  Text = "image " + Image.Name + " unloaded while the core still holds";
    for (auto &Item : Dangling) {
      Text += " " + Item + ";";
    }
    Core.AddFault (Text);
    // The copy stays mapped until the POST ends: a real core would crash later instead.
    Core.mZombieImages.push_back (Image.Dl);
    // Dropping the record takes the image out of ImageOfAddress and Images although its code is
    // still mapped. From here mZombieImages holds the only handle that UnloadAllImages can close.
    delete Image.LoadedImage;
    Core.mImages.erase (It);
    return;
  }
  // Taken out first because erase destroys the record that Image refers to.
  void  *Dl = Image.Dl;
  delete Image.LoadedImage;
  Core.mImages.erase (It);
  if (Dl != nullptr) {
    dlclose (Dl);
  }
}

// Common path of the LoadImage service, LoadImageFile and CreateCoreImage. A denied file yields no
// image at all. A security violation still yields a complete image and a valid handle, but the
// violation is returned and kept in LoadStatus, so StartImageCore refuses to run it. ImageHandle
// is written without a check and must not be null.
EFI_STATUS
LoadResolved (DxeCore &Core, EFI_HANDLE Parent, const HostImageFile &File, const DevicePathBytes &Path,
              EFI_HANDLE *ImageHandle)
{
  if (File.Verdict == EFI_ACCESS_DENIED) {
    return EFI_ACCESS_DENIED;
  }
  auto  Image = std::make_unique<DxeCore::ImageRecord> ();
  *Image = {};
  Image->Name        = File.Name;
  Image->Callback    = File.Entry;
  Image->Application = File.Application;
  Image->LoadStatus  = (File.Verdict == EFI_SECURITY_VIOLATION) ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
  // A file without a shared object runs through its callback, if it has one, and keeps Base and
  // End at 0.
  if (!File.SharedObject.empty ()) {
    EFI_STATUS  Status = OpenCopy (Core, File, *Image);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  // The path is stored in the record before its data pointer is published as an interface below,
  // so the bytes last as long as the image does.
  Image->FullPath = Path;
  auto  *Loaded = new EFI_LOADED_IMAGE_PROTOCOL ();
  std::memset (Loaded, 0, sizeof (*Loaded));
  Loaded->Revision      = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Loaded->ParentHandle  = Parent;
  Loaded->SystemTable   = Core.SystemTable ();
  Loaded->ImageBase     = (VOID *)Image->Base;
  Loaded->ImageSize     = Image->End - Image->Base;
  Loaded->ImageCodeType = File.Application ? EfiLoaderCode : EfiBootServicesCode;
  Loaded->ImageDataType = File.Application ? EfiLoaderData : EfiBootServicesData;
  if (!Path.empty ()) {
    // The device is the handle with the longest device path that prefixes the file's path.
    auto  *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path.data ();
    EFI_HANDLE  Device = nullptr;
    // On success LocateDevicePath moves Remaining past the nodes that belong to the device, which
    // leaves the file part for FilePath.
    if (!EFI_ERROR (Core.BootServices ()->LocateDevicePath (&gEfiDevicePathProtocolGuid, &Remaining, &Device))) {
      Loaded->DeviceHandle = Device;
    } else {
      // No device matched, so FilePath becomes the whole path and DeviceHandle stays null.
      Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path.data ();
    }
    Image->FilePath  = DevicePathCopy (Remaining);
    Loaded->FilePath = (EFI_DEVICE_PATH_PROTOCOL *)Image->FilePath.data ();
  }
  Image->LoadedImage = Loaded;

  // Starting from null makes the first install create the handle; the device path protocol is then
  // added to that same handle.
  EFI_HANDLE  Handle = nullptr;
  Core.InstallProtocol (&Handle, gEfiLoadedImageProtocolGuid, Loaded);
  if (!Image->FullPath.empty ()) {
    Core.InstallProtocol (&Handle, gEfiLoadedImageDevicePathProtocolGuid, Image->FullPath.data ());
  }
  Image->Handle = Handle;
  // Read before the move below, which leaves Image null. The move transfers only the pointer, so
  // the record and the interfaces that point into it stay at their addresses.
  EFI_STATUS  Status = Image->LoadStatus;
  Core.mImages[Handle] = std::move (Image);
  *ImageHandle = Handle;
  return Status;
}

const HostImageFile *
ResolveFile (DxeCore &Core, const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  // An exact registration of the full path wins over the match by file GUID.
  const HostImageFile  *File = HostDxe ().FindFile (Path);
  if (File != nullptr) {
    return File;
  }
  // A firmware-volume file is found by its file GUID, whatever volume path precedes it.
  size_t         Size  = DevicePathSize (Path);
  const uint8_t  *Bytes = (const uint8_t *)Path;
  size_t         Last  = SIZE_MAX;
  // Walks the nodes by their little-endian length in bytes 2 and 3, stopping before the 4-byte end
  // node. With a 20-byte volume node and a 20-byte file node, Size is 44: offsets 0 and 20 are
  // visited, 40 fails the test, and Last is 20. A path holding just an end node leaves Last at
  // SIZE_MAX.
  for (size_t Offset = 0; Offset + 4 < Size; Offset += (size_t)Bytes[Offset + 2] | ((size_t)Bytes[Offset + 3] << 8)) {
    Last = Offset;
  }
  if ((Last != SIZE_MAX) && (Bytes[Last] == MEDIA_DEVICE_PATH) && (Bytes[Last + 1] == MEDIA_PIWG_FW_FILE_DP)) {
    // Copying up to Size brings the end node along, so the single file node is a complete device
    // path for the lookup.
    DevicePathBytes  Node (Bytes + Last, Bytes + Size);
    return HostDxe ().FindFile ((const EFI_DEVICE_PATH_PROTOCOL *)Node.data ());
  }
  return nullptr;
}

// Reads the file a device path names on a Simple File System volume (the volume's handle is the
// longest device-path prefix, the file-path nodes after it name the file).
bool
ReadFromVolume (DxeCore &Core, EFI_DEVICE_PATH_PROTOCOL *Path, std::vector<uint8_t> &Out)
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining = Path;
  EFI_HANDLE                Device     = nullptr;
  // Remaining is moved to the first node after the volume's own path; from there on every node has
  // to be a file-path node.
  if (EFI_ERROR (Core.BootServices ()->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Device))) {
    return false;
  }
  std::u16string  Name;
  const uint8_t   *Node = (const uint8_t *)Remaining;
  size_t          Size  = DevicePathSize (Remaining);
  for (size_t Offset = 0; Offset + 4 < Size;) {
    size_t  Length = (size_t)Node[Offset + 2] | ((size_t)Node[Offset + 3] << 8);
    // Six bytes are the 4-byte header plus one CHAR16, the least that a name can take.
    if ((Node[Offset] != MEDIA_DEVICE_PATH) || (Node[Offset + 1] != MEDIA_FILEPATH_DP) || (Length < 6)) {
      return false;
    }
    std::u16string  Part ((const char16_t *)(Node + Offset + 4), (Length - 4) / 2);
    // Node text carries its terminator, and a null left inside would cut the joined name short at
    // Open.
    while (!Part.empty () && (Part.back () == 0)) {
      Part.pop_back ();
    }
    // Adds a separator only where neither side has one: "\EFI" and "BOOT" give "\EFI\BOOT", while
    // "\EFI\" and "BOOT" are joined as they are.
    if (!Name.empty () && (Name.back () != u'\\') && !Part.empty () && (Part[0] != u'\\')) {
      Name += u"\\";
    }
    Name += Part;
    Offset += Length;
  }
  auto               *Fs   = (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *)Core.Interface (Device, gEfiSimpleFileSystemProtocolGuid);
  EFI_FILE_PROTOCOL  *Root = nullptr, *File = nullptr;
  if ((Fs == nullptr) || Name.empty () || EFI_ERROR (Fs->OpenVolume (Fs, &Root))) {
    return false;
  }
  bool  Read = false;
  if (!EFI_ERROR (Root->Open (Root, &File, Name.c_str (), EFI_FILE_MODE_READ, 0))) {
    std::vector<uint8_t>  Chunk (0x10000);
    Out.clear ();
    for (;;) {
      // Count is both input and output of Read, so it is reset to the chunk size each time round.
      // A successful read of 0 bytes marks the end of the file and is the only way to return true;
      // after an error Out may hold part of the file.
      UINTN  Count = Chunk.size ();
      if (EFI_ERROR (File->Read (File, &Count, Chunk.data ()))) {
        break;
      }
      if (Count == 0) {
        Read = true;
        break;
      }
      Out.insert (Out.end (), Chunk.begin (), Chunk.begin () + (ptrdiff_t)Count);
    }
    File->Close (File);
  }
  Root->Close (Root);
  return Read;
}

// What a buffer that is no known image is: a PE/COFF image this host cannot run
// (EFI_UNSUPPORTED), or no image at all (EFI_LOAD_ERROR, as a real core's PE loader says).
EFI_STATUS
UnknownImageStatus (const void *Buffer, size_t Size)
{
  auto  *Bytes = (const uint8_t *)Buffer;
  // The size test guarantees that the 4-byte PE offset at 0x3C can be read and that Size - 4 below
  // does not wrap. For a buffer of 0x100 bytes the largest accepted offset is 0xFC.
  if ((Size >= 0x40) && (Bytes[0] == 'M') && (Bytes[1] == 'Z')) {
    uint32_t  PeOffset;
    std::memcpy (&PeOffset, Bytes + 0x3C, sizeof (PeOffset));
    if ((PeOffset <= Size - 4) && (std::memcmp (Bytes + PeOffset, "PE\0\0", 4) == 0)) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_LOAD_ERROR;
}

// A buffer to a loadable file: a registered buffer, or a host shared object written out.
const HostImageFile *
FileFromBuffer (const void *Buffer, size_t Size, HostImageFile &Scratch)
{
  if (const HostImageFile *Known = HostDxe ().FindBuffer (Buffer, Size)) {
    return Known;
  }
  // The literal is in two pieces because E is a hex digit and would otherwise be read as part of
  // the \x7F escape.
  if ((Size >= 4) && (std::memcmp (Buffer, "\x7F" "ELF", 4) == 0)) {
    static int   Sequence = 0;
    std::string  Copy = TempDirectory () + "/buffer." + std::to_string (getpid ()) + "." + std::to_string (++Sequence) + ".so";
    // The stream is a temporary, so the file is closed by the end of this statement and ready for
    // OpenCopy to read.
    std::ofstream (Copy, std::ios::binary).write ((const char *)Buffer, (std::streamsize)Size);
    // LoadImage recognises this name as a placeholder and replaces it with the registered one when
    // the device path has a registration.
    Scratch.Name         = "buffer";
    Scratch.SharedObject = Copy;
    return &Scratch;
  }
  return nullptr;
}

// A source buffer takes precedence for the contents; the device path then supplies the verdict,
// the name and the paths of the loaded image. Without a buffer, the contents come from the path's
// registration, or from a file system volume when there is none or it carries only a verdict. The
// parent must be a known image.
EFI_STATUS EFIAPI
LoadImage (IN BOOLEAN BootPolicy, IN EFI_HANDLE ParentImageHandle, IN EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL,
           IN VOID *SourceBuffer OPTIONAL, IN UINTN SourceSize, OUT EFI_HANDLE *ImageHandle)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("LoadImage");
  if ((ImageHandle == nullptr) || (Core.FindImage (ParentImageHandle) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((SourceBuffer == nullptr) && (DevicePath == nullptr)) {
    return EFI_NOT_FOUND;
  }
  if ((DevicePath != nullptr) && (DevicePathSize (DevicePath) == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  DevicePathBytes       Path  = (DevicePath != nullptr) ? DevicePathCopy (DevicePath) : DevicePathBytes ();
  const HostImageFile   *Named = (DevicePath != nullptr) ? ResolveFile (Core, DevicePath) : nullptr;
  // A registration without an image only carries the platform's verdict for the file.
  bool                  VerdictOnly = (Named != nullptr) && Named->SharedObject.empty () && !Named->Entry;
  const HostImageFile   *File = nullptr;
  HostImageFile         Scratch;
  std::vector<uint8_t>  Contents;
  if (SourceBuffer != nullptr) {
    File = FileFromBuffer (SourceBuffer, SourceSize, Scratch);
    if (File == nullptr) {
      return UnknownImageStatus (SourceBuffer, SourceSize);
    }
  } else if ((Named != nullptr) && !VerdictOnly) {
    File = Named;
  } else {
    if (!ReadFromVolume (Core, DevicePath, Contents)) {
      return EFI_NOT_FOUND;
    }
    File = FileFromBuffer (Contents.data (), Contents.size (), Scratch);
    if (File == nullptr) {
      return UnknownImageStatus (Contents.data (), Contents.size ());
    }
  }
  // Works on a copy, so the verdict and name taken from the path do not change the registration
  // that File may point to.
  HostImageFile  Chosen = *File;
  if (Named != nullptr) {
    // The verdict registered for the path replaces the one that came with the buffer, so the same
    // contents can be accepted from one path and refused from another.
    Chosen.Verdict = Named->Verdict;
    if (Chosen.Name.empty () || (Chosen.Name == "buffer")) {
      Chosen.Name = Named->Name;
    }
  }
  EFI_STATUS  Status = LoadResolved (Core, ParentImageHandle, Chosen, Path, ImageHandle);
  // OpenCopy has made its own copy by now, so the file written by FileFromBuffer is no longer
  // needed, whatever the status.
  if (File == &Scratch) {
    unlink (Scratch.SharedObject.c_str ());
  }
  return Status;
}

// Runs an image once and turns a normal return or an Exit call into a status. The handle is on
// mImageStack exactly while the image runs, and every way out pops it, since Exit checks the top
// of that stack.
EFI_STATUS
StartImageCore (DxeCore &Core, EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData)
{
  DxeCore::ImageRecord  *Image = Core.FindImage (ImageHandle);

  if (Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An image loaded with a security violation reports it again here; it is not run and stays
  // loaded.
  if (EFI_ERROR (Image->LoadStatus)) {
    return Image->LoadStatus;
  }
  if (Image->Started) {
    return EFI_INVALID_PARAMETER;
  }
  Image->Started = true;
  Core.mImageStack.push_back (ImageHandle);
  EFI_STATUS  Status;
  UINTN       DataSize = 0;
  CHAR16      *Data    = nullptr;
  try {
    if (Image->EntryPoint != nullptr) {
      Status = Image->EntryPoint (ImageHandle, Core.SystemTable ());
    } else if (Image->Callback) {
      Status = Image->Callback (ImageHandle, Core.SystemTable ());
    } else {
      Status = EFI_SUCCESS;
    }
  } catch (const ImageExitEscape &Exit) {
    // An exit meant for another image goes on to an outer StartImageCore, after this image has
    // left the stack.
    if (Exit.Handle != ImageHandle) {
      Core.mImageStack.pop_back ();
      throw;
    }
    Status   = Exit.Status;
    DataSize = Exit.DataSize;
    Data     = Exit.Data;
  } catch (...) {
    // Other exceptions also pass through image code, and popping here keeps the stack matched to
    // the images still running.
    Core.mImageStack.pop_back ();
    throw;
  }
  Core.mImageStack.pop_back ();
  if (ExitDataSize != nullptr) {
    *ExitDataSize = DataSize;
  }
  if (ExitData != nullptr) {
    *ExitData = Data;
  }
  // Looked up again because the image's record may have been erased while it ran, which would
  // leave the old pointer dangling. An application, or any image that ends with an error, is
  // unloaded now; a driver that succeeds stays resident.
  Image = Core.FindImage (ImageHandle);
  if ((Image != nullptr) && (EFI_ERROR (Status) || Image->Application)) {
    UnloadRecord (Core, ImageHandle);
  }
  return Status;
}

EFI_STATUS EFIAPI
StartImage (IN EFI_HANDLE ImageHandle, OUT UINTN *ExitDataSize, OUT CHAR16 **ExitData OPTIONAL)
{
  DxeCore  &Core = CurrentCore ();
  Core.CheckBootServices ("StartImage");
  return StartImageCore (Core, ImageHandle, ExitDataSize, ExitData);
}

// For a running image this does not return: the exception unwinds through the image's own frames
// to StartImageCore. An image that was loaded but not started is simply unloaded.
EFI_STATUS EFIAPI
Exit (IN EFI_HANDLE ImageHandle, IN EFI_STATUS ExitStatus, IN UINTN ExitDataSize, IN CHAR16 *ExitData OPTIONAL)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("Exit");
  DxeCore::ImageRecord  *Image = Core.FindImage (ImageHandle);
  if (Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Image->Started) {
    UnloadRecord (Core, ImageHandle);
    return EFI_SUCCESS;
  }
  // Only the innermost running image can exit. If A has started B, the stack is A, B, and an Exit
  // for A is refused until B has finished.
  if (Core.mImageStack.empty () || (Core.mImageStack.back () != ImageHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  throw ImageExitEscape { ImageHandle, ExitStatus, ExitDataSize, ExitData };
}

EFI_STATUS EFIAPI
UnloadImage (IN EFI_HANDLE ImageHandle)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("UnloadImage");
  DxeCore::ImageRecord  *Image = Core.FindImage (ImageHandle);
  if (Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A started image can be unloaded only through its own Unload handler, which runs while the
  // image is still mapped and can withdraw what it installed before UnloadRecord looks for
  // leftovers. If the handler fails, the image stays loaded.
  if (Image->Started) {
    if (Image->LoadedImage->Unload == nullptr) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS  Status = Image->LoadedImage->Unload (ImageHandle);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  UnloadRecord (Core, ImageHandle);
  return EFI_SUCCESS;
}

}  // namespace

// Returns null for an unknown handle. The record belongs to mImages, so the pointer is good only
// until the image is unloaded.
DxeCore::ImageRecord *
DxeCore::FindImage (EFI_HANDLE Handle)
{
  auto  It = mImages.find (Handle);
  return It == mImages.end () ? nullptr : It->second.get ();
}

std::string
DxeCore::ImageName (EFI_HANDLE ImageHandle) const
{
  auto  It = mImages.find (ImageHandle);
  return It == mImages.end () ? std::string () : It->second->Name;
}

std::vector<EFI_HANDLE>
DxeCore::Images () const
{
  std::vector<EFI_HANDLE>  Out;
  // Follows mHandleOrder so that the result has the order of the handle list, not that of the map.
  for (EFI_HANDLE Handle : mHandleOrder) {
    if (mImages.count (Handle) != 0) {
      Out.push_back (Handle);
    }
  }
  return Out;
}

// Searches the address ranges of the loaded images. The result is empty for host code, which
// includes images that run through a callback, and for images that were unloaded but kept mapped.
std::string
DxeCore::ImageOfAddress (const void *Address) const
{
  for (auto &Entry : mImages) {
    if (PointsInto (*Entry.second, Address)) {
      return Entry.second->Name;
    }
  }
  return "";
}

std::string
DxeCore::CallerOf (const void *ReturnAddress) const
{
  return ImageOfAddress (ReturnAddress);
}

// Loads a file directly with the core's own image as parent, so CreateCoreImage must have run
// first. The verdict is applied as in the LoadImage service.
EFI_STATUS
DxeCore::LoadImageFile (const HostImageFile &File, EFI_HANDLE *ImageHandle, const DevicePathBytes &Path)
{
  return LoadResolved (*this, mCoreImage, File, Path, ImageHandle);
}

EFI_STATUS
DxeCore::StartImageHandle (EFI_HANDLE ImageHandle)
{
  return StartImageCore (*this, ImageHandle, nullptr, nullptr);
}

// The core's image has no code, just a handle that can serve as parent for other images. Marking
// it started makes StartImage reject it, and its zeroed Unload field makes UnloadImage answer
// EFI_UNSUPPORTED.
void
CreateCoreImage (DxeCore &Core)
{
  HostImageFile  File;
  File.Name = "DxeCore";
  EFI_HANDLE  Handle = nullptr;
  LoadResolved (Core, nullptr, File, {}, &Handle);
  Core.FindImage (Handle)->Started = true;
  Core.mCoreImage = Handle;
}

// Frees the records and mappings without calling Unload handlers or uninstalling protocols, so the
// handle database still holds pointers to freed memory afterwards and must not be used. An image
// is either in mImages or in mZombieImages, so each library handle is closed once.
void
UnloadAllImages (DxeCore &Core)
{
  for (auto &Entry : Core.mImages) {
    delete Entry.second->LoadedImage;
    if (Entry.second->Dl != nullptr) {
      dlclose (Entry.second->Dl);
    }
  }
  Core.mImages.clear ();
  for (void *Dl : Core.mZombieImages) {
    if (Dl != nullptr) {
      dlclose (Dl);
    }
  }
  Core.mZombieImages.clear ();
}

void
FillImageServices (EFI_BOOT_SERVICES &Bs)
{
  Bs.LoadImage   = LoadImage;
  Bs.StartImage  = StartImage;
  Bs.Exit        = Exit;
  Bs.UnloadImage = UnloadImage;
}

}  // namespace QzHost
