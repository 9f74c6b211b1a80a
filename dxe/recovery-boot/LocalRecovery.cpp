/** @file  The recovery boot: the loader search over the internal disk's GPT volumes, the boot of
           what was found (QZ loader, then the BCD boot; or the armed legacy disk), and the device-
           path tests the search and the legacy branch share. Sets mRecoveryFsHandle. **/
#include "RecoveryBootInternal.h"
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/PciIo.h>
#include <BootExecution.h>
#include <BootOptionPredicates.h>

BOOLEAN
HasGptPartitionNode (
  IN EFI_HANDLE  Handle
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node = DevicePathFromHandle (Handle);
  if (Node == NULL) {
    return FALSE;
  }
  for (; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) == MEDIA_DEVICE_PATH) && (DevicePathSubType (Node) == MEDIA_HARDDRIVE_DP) &&
        (DevicePathNodeLength (Node) >= sizeof (HARDDRIVE_DEVICE_PATH)) &&
        (((CONST HARDDRIVE_DEVICE_PATH *)Node)->SignatureType == SIGNATURE_TYPE_GUID))
    {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN
IsPciDeviceAt (
  IN EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN UINTN                     Bus,
  IN UINTN                     Device,
  IN UINTN                     Function
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining = Path;
  EFI_HANDLE                PciHandle  = NULL;
  EFI_PCI_IO_PROTOCOL       *PciIo     = NULL;
  UINTN                     Segment, AtBus, AtDevice, AtFunction;

  if ((Path == NULL) ||
      EFI_ERROR (gBS->LocateDevicePath (&gEfiPciIoProtocolGuid, &Remaining, &PciHandle)) ||
      EFI_ERROR (gBS->HandleProtocol (PciHandle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) ||
      EFI_ERROR (PciIo->GetLocation (PciIo, &Segment, &AtBus, &AtDevice, &AtFunction)))
  {
    return FALSE;
  }
  return (AtBus == Bus) && (AtDevice == Device) && (AtFunction == Function);
}

BOOLEAN
FindSataDevicePathNode (
  IN  EFI_DEVICE_PATH_PROTOCOL  *Path,
  OUT SATA_DEVICE_PATH          **Node OPTIONAL
  )
{
  return FindSataNode (Path, Node);
}

/**
  A volume of the internal disk: its medium is not removable and no USB node is on its path. An
  automatic recovery must not start whatever a stick or a removable medium holds, and a USB
  volume ahead of the disk would hide the disk's own loader.
**/
STATIC
BOOLEAN
IsInternalVolume (
  IN EFI_HANDLE  Handle
  )
{
  EFI_BLOCK_IO_PROTOCOL  *BlockIo = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) ||
      (BlockIo == NULL) || (BlockIo->Media == NULL) || BlockIo->Media->RemovableMedia)
  {
    return FALSE;
  }
  return !HasUsbNode (DevicePathFromHandle (Handle));
}

STATIC
BOOLEAN
RootHasFile (
  IN EFI_FILE_PROTOCOL  *Root,
  IN CONST CHAR16       *Name
  )
{
  EFI_FILE_PROTOCOL  *File = NULL;
  if (EFI_ERROR (Root->Open (Root, &File, (CHAR16 *)Name, EFI_FILE_MODE_READ, 0))) {
    return FALSE;
  }
  File->Close (File);
  return TRUE;
}

STATIC
BOOLEAN
VolumeHoldsLoader (
  IN EFI_HANDLE  Handle
  )
{
  EFI_FILE_PROTOCOL  *Root = OpenVolumeRoot (Handle);
  if (Root == NULL) {
    return FALSE;
  }
  BOOLEAN  Found = RootHasFile (Root, RECOVERY_MICROSOFT_LOADER) || RootHasFile (Root, RECOVERY_QZ_LOADER);
  Root->Close (Root);
  return Found;
}

STATIC
BOOLEAN
FindRecoveryVolume (
  VOID
  )
{
  EFI_HANDLE  *Handles = NULL;
  UINTN       Count    = 0;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Count, &Handles))) {
    return FALSE;
  }
  BOOLEAN  Found = FALSE;
  for (UINTN Index = 0; (Index < Count) && !Found; Index++) {
    if (HasGptPartitionNode (Handles[Index]) && IsInternalVolume (Handles[Index]) && VolumeHoldsLoader (Handles[Index])) {
      mRecoveryFsHandle = Handles[Index];
      Found             = TRUE;
    }
  }
  FreePool (Handles);
  return Found;
}

EFI_STATUS
EFIAPI
BootLocalRecovery (
  IN UINT32  Reason,
  IN VOID    *Context OPTIONAL
  )
{
  // The reason and the caller's session token mean nothing here; the token is never kept.
  (VOID)Reason;
  (VOID)Context;

  if (!FindRecoveryVolume () && !FindRecoveryPartition ()) {
    LOG_INFO ("no recovery loader and no recovery partition\n");
    return EFI_SUCCESS;
  }
  SetGopLargestMode ();
  return BootRecoveryTarget ();
}

/**
  Builds an option for FileName on Handle and launches it.

  @retval EFI_OUT_OF_RESOURCES  no file path.
  @retval other                 InitializeLoadOption's failure, else EFI_SUCCESS once the boot returned.
**/
STATIC
EFI_STATUS
LaunchRecoveryFile (
  IN EFI_HANDLE    Handle,
  IN CONST CHAR16  *FileName,
  IN CONST UINT8   *OptionalData OPTIONAL,
  IN UINT32        OptionalDataSize
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *FilePath = BootManagerFileDevicePath (Handle, FileName);
  if (FilePath == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  LOAD_OPTION_RECORD  Option;
  EFI_STATUS          Status = InitializeLoadOption (&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LOAD_OPTION_TYPE_BOOT,
                                                     LOAD_OPTION_ACTIVE, FileName, FilePath, OptionalData,
                                                     OptionalDataSize, NULL);
  FreePool (FilePath);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  LaunchBootOption (&Option);
  LOG_WARN ("recovery loader %s returned: %r\n", FileName, Option.Status);
  FreeLoadOption (&Option);
  return EFI_SUCCESS;
}

EFI_STATUS
BootRecoveryBcd (
  IN EFI_HANDLE  FileSystemHandle
  )
{
  if (FileSystemHandle == NULL) {
    return EFI_NOT_STARTED;
  }
  STATIC CONST CHAR16  BcdOptions[] = RECOVERY_BCD_OPTIONS;
  EFI_STATUS           Status = LaunchRecoveryFile (FileSystemHandle, RECOVERY_MICROSOFT_LOADER,
                                                    (CONST UINT8 *)BcdOptions, sizeof (BcdOptions));
  return EFI_ERROR (Status) ? Status : EFI_LOAD_ERROR;
}

EFI_STATUS
BootRecoveryTarget (
  VOID
  )
{
  ColdResetIfTcgLocking ();

  if (mRecoveryFsHandle != NULL) {
    // The QZ loader first; whether it could not be built or it returned, the BCD boot follows.
    LaunchRecoveryFile (mRecoveryFsHandle, RECOVERY_QZ_LOADER, NULL, 0);
    return BootRecoveryBcd (mRecoveryFsHandle);
  }
  if (mRecoveryBlockHandle != NULL) {
    EFI_STATUS  Status = SetLegacyRecoveryMailbox (RECOVERY_MAILBOX_ARM, 0);
    if (EFI_ERROR (Status)) {
      LOG_ERROR ("arming the legacy recovery mailbox failed: %r\n", Status);
      return Status;
    }
    return LegacyBootRecoveryDisk (mRecoveryBlockHandle);
  }
  return EFI_NOT_STARTED;
}
