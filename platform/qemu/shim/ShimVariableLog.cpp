/** @file  The variable-write log: `install VariableWriteLog` puts the shim in front of the
           firmware's SetVariable, so that every write of the POST shows as
           @@SHIM Variable.SetVariable name=.. guid=.. attributes=.. size=.. unchanged=yes|no
           status=.. caller=.. (unchanged: the variable already held these attributes and bytes,
           or a deletion found nothing; caller: the file path of the loaded image whose code made
           the call, empty for the firmware's own images, which come from its volume). The
           firmware's own service is put back at ExitBootServices. **/
#include "ShimInternal.h"
#include <BaseMemoryLib.h>
#include <Crc32Lib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <QemuImagePath.h>
#include <QemuMarker.h>
#include <Guid/EventGroup.h>
#include <Protocol/LoadedImage.h>

// Installed (with no interface) once the log is in place.
extern CONST EFI_GUID  gShimVariableWriteLogGuid = { 0x5C0A7E12, 0x3B94, 0x4E61, { 0x9D, 0x28, 0x71, 0xC4, 0x0E, 0x5B, 0xA3, 0x86 } };

STATIC EFI_SET_VARIABLE  mFirmwareSetVariable = NULL;

STATIC VOID
SetRuntimeSetVariable (IN EFI_SET_VARIABLE Service)
{
  gRT->SetVariable = Service;
  gRT->Hdr.CRC32   = 0;
  gRT->Hdr.CRC32   = CalculateCrc32 (gRT, gRT->Hdr.HeaderSize);
}

// Whether the store already holds exactly this write's result.
STATIC BOOLEAN
WriteChangesNothing (IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid, IN UINT32 Attributes, IN UINTN DataSize, IN CONST VOID *Data)
{
  UINT32      Held = 0;
  UINTN       Size = 0;
  EFI_STATUS  Status = gRT->GetVariable (Name, Guid, &Held, &Size, NULL);
  if ((DataSize == 0) || (Attributes == 0)) {
    return (BOOLEAN)(Status == EFI_NOT_FOUND);
  }
  if ((Status != EFI_BUFFER_TOO_SMALL) || (Size != DataSize) || (Attributes & EFI_VARIABLE_APPEND_WRITE)) {
    return FALSE;
  }
  VOID     *Copy = AllocatePool (Size);
  BOOLEAN  Same  = FALSE;
  if ((Copy != NULL) && !EFI_ERROR (gRT->GetVariable (Name, Guid, &Held, &Size, Copy))) {
    Same = (BOOLEAN)((Held == Attributes) && (Size == DataSize) && (CompareMem (Copy, Data, Size) == 0));
  }
  if (Copy != NULL) {
    FreePool (Copy);
  }
  return Same;
}

// The file path of the loaded image whose code holds Address; FALSE for none or one without a
// file path (an image of the firmware's volume).
STATIC BOOLEAN
CallerImagePath (IN UINTN Address, OUT CHAR16 *Path, IN UINTN Chars)
{
  EFI_HANDLE  *Handles = NULL;
  UINTN       Count    = 0;
  BOOLEAN     Found    = FALSE;

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiLoadedImageProtocolGuid, NULL, &Count, &Handles))) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL  *Image = NULL;
    if (!EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiLoadedImageProtocolGuid, (VOID **)&Image)) &&
        (Address >= (UINTN)Image->ImageBase) && (Address - (UINTN)Image->ImageBase < Image->ImageSize)) {
      Found = QemuFilePathText (Image->FilePath, Path, Chars);
      break;
    }
  }
  FreePool (Handles);
  return Found;
}

STATIC EFI_STATUS EFIAPI
LoggedSetVariable (IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid, IN UINT32 Attributes, IN UINTN DataSize, IN CONST VOID *Data)
{
  UINTN           Caller    = (UINTN)__builtin_return_address (0);
  BOOLEAN         Unchanged = (Name != NULL) && (Guid != NULL) && WriteChangesNothing (Name, Guid, Attributes, DataSize, Data);
  EFI_STATUS      Status    = mFirmwareSetVariable (Name, Guid, Attributes, DataSize, Data);
  CHAR16          Path[SHIM_PATH_CHARS];
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "Variable", "SetVariable");
  if (Name != NULL) {
    MarkerAddUnicode (&Line, "name", Name, 64);
  }
  if (Guid != NULL) {
    MarkerAddGuid (&Line, "guid", Guid);
  }
  MarkerAddHex (&Line, "attributes", Attributes);
  MarkerAddDecimal (&Line, "size", DataSize);
  MarkerAddBool (&Line, "unchanged", Unchanged);
  MarkerAddStatus (&Line, "status", Status);
  if (CallerImagePath (Caller, Path, ARRAY_SIZE (Path))) {
    MarkerAddUnicode (&Line, "caller", Path, ARRAY_SIZE (Path));
  } else {
    MarkerAddAscii (&Line, "caller", "");
  }
  MarkerEmit (&Line);
  return Status;
}

STATIC VOID EFIAPI
RestoreFirmwareSetVariable (IN EFI_EVENT Event, IN VOID *Context)
{
  if (mFirmwareSetVariable != NULL) {
    SetRuntimeSetVariable (mFirmwareSetVariable);
  }
}

EFI_STATUS
ShimInstallVariableWriteLog (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  EFI_EVENT   Event;
  EFI_HANDLE  Handle = NULL;
  EFI_STATUS  Status;

  if ((Step->ParamCount != 0) || (mFirmwareSetVariable != NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  Status = gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RestoreFirmwareSetVariable, NULL,
                               &gEfiEventExitBootServicesGuid, &Event);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  mFirmwareSetVariable = gRT->SetVariable;
  SetRuntimeSetVariable (LoggedSetVariable);
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, NULL);
}
