/** @file  QzBootLauncherApp: boots load options through RecoveryAgentDxe's build of the
           boot-execution library inside stock OVMF, and checks what each boot left behind. It
           runs from the shell on the test disk, whose \EFI\BOOT\BOOTX64.EFI is QzBootTargetApp:

             1. an option that names only this volume, with the 2-byte tag 0x0F11: the removable-
                media search finds the default boot file, which is not the option's own file and
                receives the tag alone;
             2. an option with the file's whole path and the tag 0x0F11: the file it names
                receives the tag and the session token;
             3. an option whose file is missing.

           Before each boot "@@PROBE Launcher.Boot case=<n> number=<hex>" names the Boot####
           number the option is to get; the target's own marker shows what it received. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>
#include <DevicePathLib.h>
#include <StringLib.h>
#include <PrintLib.h>
#include <QemuMarker.h>
#include <TestKit.h>
#include <Guid/EventGroup.h>
#include <Guid/GlobalVariable.h>
#include <DriverUtilities.h>
#include <LoadOption.h>
#include <BootOptionPredicates.h>
#include <BootExecution.h>
#include <RecoverySessionToken.h>

typedef struct {
  CONST CHAR8   *Name;
  CONST CHAR16  *FileName;          // NULL: the option names the volume only
  UINT8         Data[2];
  EFI_STATUS    Expected;
} LAUNCH_CASE;

STATIC CONST LAUNCH_CASE  mCases[] = {
  { "Removable", NULL, { 0x11, 0x0F }, EFI_SUCCESS },
  { "FullPath", u"\\EFI\\BOOT\\BOOTX64.EFI", { 0x11, 0x0F }, EFI_SUCCESS },
  { "Missing", u"\\EFI\\BOOT\\MISSING.EFI", { 0x12, 0x0F }, EFI_NOT_FOUND },
};

STATIC UINTN  mReadyToBootSignals;

STATIC
VOID
EFIAPI
CountReadyToBoot (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  mReadyToBootSignals++;
}

// Volume path, or volume path + a file-path node of FileName.
STATIC
EFI_DEVICE_PATH_PROTOCOL *
CasePath (
  IN EFI_DEVICE_PATH_PROTOCOL  *Volume,
  IN CONST CHAR16              *FileName OPTIONAL
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  UINTN                     Size;

  if (FileName == NULL) {
    return DuplicateDevicePath (Volume);
  }

  Size = StrSize (FileName);
  Node = CreateDeviceNode (MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, (UINT16)(sizeof (EFI_DEVICE_PATH_PROTOCOL) + Size));
  if (Node == NULL) {
    return NULL;
  }

  CopyMem ((UINT8 *)Node + sizeof (EFI_DEVICE_PATH_PROTOCOL), FileName, Size);
  Path = AppendDevicePathNode (Volume, Node);
  FreePool (Node);
  return Path;
}

STATIC
BOOLEAN
HasVariable (
  IN CONST CHAR16  *Name
  )
{
  VOID   *Data;
  UINTN  Size;

  if (EFI_ERROR (GetVariableAlloc (Name, &gEfiGlobalVariableGuid, &Data, &Size))) {
    return FALSE;
  }

  FreePool (Data);
  return TRUE;
}

// BootOrder's bytes (NULL with size 0 when missing).
STATIC
UINT8 *
ReadBootOrder (
  OUT UINTN  *Size
  )
{
  VOID  *Data;

  if (EFI_ERROR (GetVariableAlloc (u"BootOrder", &gEfiGlobalVariableGuid, &Data, Size))) {
    return NULL;
  }

  return (UINT8 *)Data;
}

STATIC
BOOLEAN
IsTokenCopyWiped (
  VOID
  )
{
  CONST UINT8  *Copy;
  UINTN        Index;

  Copy = (CONST UINT8 *)&mTokenOptionalData;
  for (Index = 0; Index < sizeof (mTokenOptionalData); Index++) {
    if (Copy[Index] != 0) {
      return FALSE;
    }
  }

  return TRUE;
}

STATIC
VOID
Check (
  IN CONST LAUNCH_CASE  *Case,
  IN CONST CHAR8        *What,
  IN BOOLEAN            Passed
  )
{
  CHAR8  Name[64];

  AsciiSPrint (Name, sizeof (Name), "%a.%a", Case->Name, What);
  TestKitCheck (Name, Passed, "%a", Passed ? "as expected" : "not as expected");
}

// The stored Boot#### of a booted option: its description and path as the option's.
STATIC
BOOLEAN
IsStoredAs (
  IN UINT16                    Number,
  IN CONST LOAD_OPTION_RECORD  *Option
  )
{
  LOAD_OPTION_RECORD  Stored;
  BOOLEAN             Same;

  if (EFI_ERROR (ReadBootOption (Number, &Stored))) {
    return FALSE;
  }

  Same = (StrCmp (Stored.Description, Option->Description) == 0) &&
         IsDevicePathEqual (Stored.FilePath, Option->FilePath) &&
         IsBufferEqual (Stored.OptionalData, Stored.OptionalDataSize, Option->OptionalData, Option->OptionalDataSize);
  FreeLoadOption (&Stored);
  return Same;
}

STATIC
VOID
RunCase (
  IN CONST LAUNCH_CASE       *Case,
  IN EFI_DEVICE_PATH_PROTOCOL  *Volume
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  LOAD_OPTION_RECORD        Option;
  UINT16                    Number;
  UINTN                     Signals;
  UINT8                     *OrderBefore;
  UINT8                     *OrderAfter;
  UINTN                     SizeBefore;
  UINTN                     SizeAfter;
  CHAR16                    Name[16];
  QZ_MARKER_LINE            Line;

  Path = CasePath (Volume, Case->FileName);
  if ((Path == NULL) || EFI_ERROR (GetFreeOptionNumber (&Number)) ||
      EFI_ERROR (InitializeLoadOption (&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LOAD_OPTION_TYPE_BOOT,
                                       LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP_BIT, u"Qz boot-execution test",
                                       Path, Case->Data, sizeof (Case->Data), NULL)))
  {
    Check (Case, "Prepared", FALSE);
    FreePool (Path);
    return;
  }

  MarkerBegin (&Line, "PROBE", "Launcher", "Boot");
  MarkerAddAscii (&Line, "case", Case->Name);
  MarkerAddHex (&Line, "number", Number);
  MarkerEmit (&Line);

  OrderBefore = ReadBootOrder (&SizeBefore);
  Signals     = mReadyToBootSignals;
  BootLoadOption (&Option);
  OrderAfter = ReadBootOrder (&SizeAfter);

  TestKitExpectStatus (Case->Name, Option.Status, Case->Expected);
  Check (Case, "ReadyToBootOnce", mReadyToBootSignals == Signals + 1);
  Check (Case, "BootCurrentDeleted", !HasVariable (u"BootCurrent"));
  Check (Case, "BootOrderUnchanged", IsBufferEqual (OrderBefore, SizeBefore, OrderAfter, SizeAfter));
  Check (Case, "TokenCopyWiped", IsTokenCopyWiped ());
  Check (Case, "NumberWritten", IsStoredAs (Number, &Option));

  // The test's option goes again: the disk's vars file is the run's own, but tidy all the same.
  UnicodeSPrint (Name, sizeof (Name), u"Boot%04x", (UINT32)Number);
  gRT->SetVariable (Name, &gEfiGlobalVariableGuid, 0, 0, NULL);
  FreePool (OrderBefore);
  FreePool (OrderAfter);
  FreeLoadOption (&Option);
  FreePool (Path);
}

/**
  Runs the three boots of the test and reports each check.

  @retval EFI_SUCCESS  every check passed.
  @retval EFI_ABORTED  at least one failed.
**/
EFI_STATUS
EFIAPI
BootLauncherEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_LOADED_IMAGE_PROTOCOL  *Loaded;
  EFI_DEVICE_PATH_PROTOCOL   *Volume;
  EFI_EVENT                  Event;
  UINTN                      Index;

  TestKitBegin ("BootExecution");
  for (Index = 0; Index < sizeof (mSessionToken.Bytes); Index++) {
    mSessionToken.Bytes[Index] = (UINT8)(0xA0 + Index);
  }

  Volume = NULL;
  if (!EFI_ERROR (gBS->HandleProtocol (ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
    Volume = DevicePathFromHandle (Loaded->DeviceHandle);
  }

  if (TestKitCheck ("Volume", Volume != NULL, "the launcher's own volume") &&
      TestKitCheck ("ReadyToBootListener",
                    !EFI_ERROR (gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountReadyToBoot, NULL,
                                                    &gEfiEventReadyToBootGuid, &Event)),
                    "listener in the ReadyToBoot group"))
  {
    for (Index = 0; Index < ARRAY_SIZE (mCases); Index++) {
      RunCase (&mCases[Index], Volume);
    }

    gBS->CloseEvent (Event);
  }

  return (TestKitEnd () == 0) ? EFI_SUCCESS : EFI_ABORTED;
}
