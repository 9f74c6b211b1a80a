/** @file  Stand-in for the two boot-execution helpers NoticeUiDxe links (USB host controller
           connection, cached factory-mode service), built only while lib/boot-execution has no
           NoticeUiDxe build. Owns mFactoryMode. **/
#include <BootExecution.h>
#include <FactoryMode.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <Protocol/PciIo.h>

// Finds USB host controllers by their PCI class code and connects drivers to them, and separately
// looks up the factory-mode service for callers. Only the service pointer outlives a call; the
// controllers are enumerated afresh each time.
#define PCI_CLASS_SERIAL_BUS  0x0C
#define PCI_SUBCLASS_USB      0x03

STATIC VOID  *mFactoryMode = NULL;

EFI_STATUS
GetFactoryModeProtocol (
  OUT VOID  **Interface
  )
{
  EFI_STATUS  Status;

  if (Interface == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  if (mFactoryMode == NULL) {
    Status = gBS->LocateProtocol (&gFactoryModeProtocolGuid, NULL, &mFactoryMode);
    if (EFI_ERROR (Status)) {
      // Keeping the cache NULL makes the next call search again, so a service installed later is
      // still found.
      mFactoryMode = NULL;
      return Status;
    }
  }

  *Interface = mFactoryMode;
  return EFI_SUCCESS;
}

EFI_STATUS
ConnectUsbHostControllers (
  VOID
  )
{
  EFI_HANDLE           *Handles = NULL;
  UINTN                Count    = 0;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  UINT8                Class[3];
  EFI_STATUS           Status;

  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    Status = gBS->HandleProtocol (Handles[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
    if (EFI_ERROR (Status)) {
      // A handle that cannot be read is skipped so the remaining controllers still get their turn.
      continue;
    }

    // Offset 9 holds programming interface, subclass and base class in that order, so an xHCI
    // controller reads 30 03 0C and Class[2] is the base class.
    Status = PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, 9, sizeof (Class), Class);
    if (EFI_ERROR (Status)) {
      continue;
    }

    if ((Class[2] == PCI_CLASS_SERIAL_BUS) && (Class[1] == PCI_SUBCLASS_USB)) {
      Status = gBS->ConnectController (Handles[Index], NULL, NULL, TRUE);
    }
  }

  FreePool (Handles);
  return Status;
}
