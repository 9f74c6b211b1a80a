/** @file  RecoveryTestAgentApp: the recovery agent of the OVMF run, staged as \efi\boot\bootx64.efi.
           It reports what the recovery handed it, one @@PROBE line each: the hand-off variables
           (attributes, size and value) and every file of the volume it was loaded from with
           its size and SHA-256 (the platform's crypto service). Then it returns, and the
           recovery run resets the machine. Found by the boot manager on the source volume (it
           sits at the removable-media path there) it reports nothing and fails to start, so the
           boot manager goes on to the shell. **/
#include <Uefi.h>
#include <CryptoService.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <OsRecovery.h>
#include <QemuMarker.h>
#include <StringLib.h>
#include <Guid/FileInfo.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

constexpr UINTN  kChunk     = 64;     // value bytes per marker line
constexpr UINTN  kPathChars = 256;

CONST CHAR16 *CONST  kVariables[] = {
  u"OsRecoveryOSImageSrc", u"OsRecoveryUsername", u"OsRecoveryPassword", u"OsRecoveryImageSign",
  u"OsRecoveryManaged", u"OsRecoveryTriggerFlags", u"OsRecoveryConfigFlags",
};

VOID
AddBytes (QZ_MARKER_LINE *Line, CONST CHAR8 *Key, CONST UINT8 *Bytes, UINTN Size)
{
  STATIC CONST CHAR8  Digits[] = "0123456789abcdef";
  CHAR8               Hex[2 * kChunk + 1];

  for (UINTN Index = 0; Index < Size; Index++) {
    Hex[2 * Index]     = Digits[Bytes[Index] >> 4];
    Hex[2 * Index + 1] = Digits[Bytes[Index] & 0xF];
  }
  Hex[2 * Size] = '\0';
  MarkerAddAscii (Line, Key, Hex);
}

// One line per variable (absent ones too), its value as hex in parts of kChunk bytes.
VOID
ReportVariable (CONST CHAR16 *Name)
{
  UINT8           *Data = NULL;
  UINTN           Size  = 0;
  UINT32          Attributes = 0;
  EFI_STATUS      Status;
  QZ_MARKER_LINE  Line;

  Status = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)&gOsRecoveryAgentVariableGuid, &Attributes, &Size, NULL);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Data   = (UINT8 *)AllocatePool (Size);
    Status = (Data == NULL) ? EFI_OUT_OF_RESOURCES
                            : gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)&gOsRecoveryAgentVariableGuid, &Attributes, &Size, Data);
  }
  for (UINTN At = 0, Part = 0; (At < Size) || (Part == 0); At += kChunk, Part++) {
    MarkerBegin (&Line, "PROBE", "Variable", "Read");
    MarkerAddUnicode (&Line, "name", Name, 64);
    MarkerAddStatus (&Line, "status", Status);
    if (!EFI_ERROR (Status)) {
      MarkerAddHex (&Line, "attributes", Attributes);
      MarkerAddDecimal (&Line, "size", Size);
      MarkerAddDecimal (&Line, "part", Part);
      AddBytes (&Line, "value", Data + At, MIN (kChunk, Size - At));
    }
    MarkerEmit (&Line);
    if (EFI_ERROR (Status)) {
      break;
    }
  }
  if (Data != NULL) {
    FreePool (Data);
  }
}

VOID
ReportFile (EFI_FILE_PROTOCOL *File, CONST CHAR16 *Path, UINT64 FileSize, CRYPTO_SERVICE_PROTOCOL *Crypto)
{
  UINT8           Digest[32];
  UINT8           *Data  = (FileSize == 0) ? NULL : (UINT8 *)AllocatePool ((UINTN)FileSize);
  UINTN           Size   = (UINTN)FileSize;
  EFI_STATUS      Status = ((Data == NULL) && (FileSize != 0)) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  QZ_MARKER_LINE  Line;

  if (!EFI_ERROR (Status) && (Size != 0)) {
    Status = File->Read (File, &Size, Data);
  }
  if (!EFI_ERROR (Status)) {
    Status = ((Crypto == NULL) || (Crypto->HashData == NULL)) ? EFI_UNSUPPORTED : Crypto->HashData (CRYPTO_HASH_SHA256, Data, Size, Digest);
  }
  MarkerBegin (&Line, "PROBE", "File", "Seen");
  MarkerAddUnicode (&Line, "path", Path, kPathChars);
  MarkerAddDecimal (&Line, "size", Size);
  if (!EFI_ERROR (Status)) {
    AddBytes (&Line, "sha256", Digest, sizeof (Digest));
  }
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  if (Data != NULL) {
    FreePool (Data);
  }
}

// Every file under Directory (Path is its path, '\'-separated from the root), depth first.
VOID
Walk (EFI_FILE_PROTOCOL *Directory, CHAR16 *Path, UINTN Depth, CRYPTO_SERVICE_PROTOCOL *Crypto)
{
  UINTN          InfoSize = SIZE_OF_EFI_FILE_INFO + kPathChars * sizeof (CHAR16);
  EFI_FILE_INFO  *Info    = (EFI_FILE_INFO *)AllocatePool (InfoSize);
  UINTN          Length   = StrLen (Path);

  while ((Info != NULL) && (Depth < 8)) {
    UINTN  Size = InfoSize;
    if (EFI_ERROR (Directory->Read (Directory, &Size, Info)) || (Size == 0)) {
      break;
    }
    if ((StrCmp (Info->FileName, u".") == 0) || (StrCmp (Info->FileName, u"..") == 0) ||
        (Length + 1 + StrLen (Info->FileName) + 1 > kPathChars)) {
      continue;
    }
    EFI_FILE_PROTOCOL  *Child = NULL;
    Path[Length] = u'\\';
    StrCpyS (Path + Length + 1, kPathChars - Length - 1, Info->FileName);
    if (!EFI_ERROR (Directory->Open (Directory, &Child, Info->FileName, EFI_FILE_MODE_READ, 0))) {
      if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
        Walk (Child, Path, Depth + 1, Crypto);
      } else {
        ReportFile (Child, Path, Info->FileSize, Crypto);
      }
      Child->Close (Child);
    }
    Path[Length] = 0;
  }
  if (Info != NULL) {
    FreePool (Info);
  }
}

}  // namespace

EFI_STATUS
EFIAPI
RecoveryTestAgentEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_LOADED_IMAGE_PROTOCOL        *Image  = NULL;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *Volume = NULL;
  CRYPTO_SERVICE_PROTOCOL          *Crypto = NULL;
  EFI_FILE_PROTOCOL                *Root   = NULL;
  CHAR16                           Path[kPathChars] = { 0 };
  QZ_MARKER_LINE                   Line;

  UINTN  Size = 0;
  if (gRT->GetVariable ((CHAR16 *)u"OsRecoveryImageSign", (EFI_GUID *)&gOsRecoveryAgentVariableGuid, NULL, &Size, NULL) !=
      EFI_BUFFER_TOO_SMALL)
  {
    MarkerBegin (&Line, "PROBE", "Agent", "NoRecovery");
    MarkerEmit (&Line);
    return EFI_NOT_STARTED;
  }
  MarkerBegin (&Line, "PROBE", "Agent", "Start");
  MarkerEmit (&Line);
  for (CONST CHAR16 *Name : kVariables) {
    ReportVariable (Name);
  }
  gBS->LocateProtocol ((EFI_GUID *)&gCryptoServiceProtocolGuid, NULL, (VOID **)&Crypto);
  if (!EFI_ERROR (gBS->HandleProtocol (ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Image)) &&
      !EFI_ERROR (gBS->HandleProtocol (Image->DeviceHandle, (EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume)) &&
      !EFI_ERROR (Volume->OpenVolume (Volume, &Root)))
  {
    Walk (Root, Path, 0, Crypto);
    Root->Close (Root);
  }
  MarkerBegin (&Line, "PROBE", "Agent", "End");
  MarkerAddBool (&Line, "volume", (Root != NULL) ? TRUE : FALSE);
  MarkerEmit (&Line);
  return EFI_SUCCESS;
}
