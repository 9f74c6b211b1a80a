/** @file  USB host controllers and USB short-form paths: connecting the host controllers (a fast
           boot may not have done it), offering a USB class or WWID short form to them, and
           finding the USB devices such a node names. Nodes come from load options (outside
           input): a node is read only as far as its length reaches. No state. **/
#include "BootExecutionInternal.h"
#include <Protocol/PciIo.h>
#include <PcdLib.h>
#include <PlatformPcds.h>

// PCI class code of a USB host controller (configuration bytes 10 and 11).
#define PCI_CLASS_CODE_OFFSET   9
#define PCI_CLASS_SERIAL_BUS    0x0C
#define PCI_SUBCLASS_USB        0x03
#define USB_NODE_ANY_ID         0xFFFF
#define USB_NODE_ANY_CLASS      0xFF

// Reads the class code of a PCI I/O handle: Bytes[0] interface, [1] subclass, [2] base class.
STATIC
EFI_STATUS
ReadPciClassCode (
  IN  EFI_HANDLE  Handle,
  OUT UINT8       Bytes[3]
  )
{
  EFI_STATUS           Status;
  EFI_PCI_IO_PROTOCOL  *PciIo;

  Status = gBS->HandleProtocol (Handle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, PCI_CLASS_CODE_OFFSET, 3, Bytes);
}

STATIC
BOOLEAN
IsUsbHostController (
  IN CONST UINT8  Bytes[3]
  )
{
  return (Bytes[2] == PCI_CLASS_SERIAL_BUS) && (Bytes[1] == PCI_SUBCLASS_USB);
}

EFI_STATUS
ConnectUsbHostControllers (
  VOID
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  *Handles;
  UINTN       Count;
  UINTN       Index;
  UINT8       ClassCode[3];

  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  for (Index = 0; Index < Count; Index++) {
    Status = ReadPciClassCode (Handles[Index], ClassCode);
    if (!EFI_ERROR (Status) && IsUsbHostController (ClassCode)) {
      Status = gBS->ConnectController (Handles[Index], NULL, NULL, TRUE);
    }
  }

  FreePool (Handles);
  return Status;
}

VOID
ConnectUsbOnFastBoot (
  VOID
  )
{
  // A full boot connected everything already; a fast boot connects USB once, for whoever needs
  // a USB keyboard first.
  if (!IsFastBoot () || LibPcdGetBool (PCD_TOKEN_FAST_BOOT_USB_CONNECTED)) {
    return;
  }

  if (!EFI_ERROR (ConnectUsbHostControllers ())) {
    // Should the flag not take, the next caller connects again: harmless.
    LibPcdSetBoolS (PCD_TOKEN_FAST_BOOT_USB_CONNECTED, TRUE);
  }
}

EFI_STATUS
ConnectUsbShortFormPath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  *Handles;
  UINTN       Count;
  UINTN       Index;
  UINT8       ClassCode[3];

  if ((Path == NULL) || !IsWalkableDevicePathNode (Path) || !IsUsbShortFormNode (Path)) {
    return EFI_INVALID_PARAMETER;
  }

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, NULL, &Count, &Handles))) {
    return EFI_NOT_FOUND;
  }

  Status = EFI_NOT_FOUND;
  for (Index = 0; Index < Count; Index++) {
    if (!EFI_ERROR (ReadPciClassCode (Handles[Index], ClassCode)) && IsUsbHostController (ClassCode) &&
        !EFI_ERROR (gBS->ConnectController (Handles[Index], NULL, (EFI_DEVICE_PATH_PROTOCOL *)Path, FALSE)))
    {
      Status = EFI_SUCCESS;
    }
  }

  FreePool (Handles);
  return Status;
}

// A node value that is the wildcard, or equals the device's.
STATIC
BOOLEAN
IsSameOrAny (
  IN UINT32  NodeValue,
  IN UINT32  DeviceValue,
  IN UINT32  Any
  )
{
  return (NodeValue == Any) || (NodeValue == DeviceValue);
}

BOOLEAN
MatchUsbClassNode (
  IN EFI_USB_IO_PROTOCOL             *UsbIo,
  IN CONST USB_CLASS_DEVICE_PATH     *Node
  )
{
  USB_CLASS_DEVICE_PATH         Copy;
  EFI_USB_DEVICE_DESCRIPTOR     Device;
  EFI_USB_INTERFACE_DESCRIPTOR  Interface;
  UINT8                         Class;
  UINT8                         SubClass;
  UINT8                         Protocol;

  if ((UsbIo == NULL) || (Node == NULL) || (DevicePathType (Node) != MESSAGING_DEVICE_PATH) ||
      (DevicePathSubType (Node) != MSG_USB_CLASS_DP) || (DevicePathNodeLength (Node) < sizeof (Copy)))
  {
    return FALSE;
  }

  // The node may sit at any offset of a path: read it through a copy.
  CopyMem (&Copy, Node, sizeof (Copy));
  if (EFI_ERROR (UsbIo->UsbGetDeviceDescriptor (UsbIo, &Device)) ||
      !IsSameOrAny (Copy.VendorId, Device.IdVendor, USB_NODE_ANY_ID) ||
      !IsSameOrAny (Copy.ProductId, Device.IdProduct, USB_NODE_ANY_ID))
  {
    return FALSE;
  }

  Class    = Device.DeviceClass;
  SubClass = Device.DeviceSubClass;
  Protocol = Device.DeviceProtocol;
  if (Class == 0) {
    // The class is defined per interface.
    if (EFI_ERROR (UsbIo->UsbGetInterfaceDescriptor (UsbIo, &Interface))) {
      return FALSE;
    }

    Class    = Interface.InterfaceClass;
    SubClass = Interface.InterfaceSubClass;
    Protocol = Interface.InterfaceProtocol;
  }

  return IsSameOrAny (Copy.DeviceClass, Class, USB_NODE_ANY_CLASS) &&
         IsSameOrAny (Copy.DeviceSubClass, SubClass, USB_NODE_ANY_CLASS) &&
         IsSameOrAny (Copy.DeviceProtocol, Protocol, USB_NODE_ANY_CLASS);
}

// TRUE when Serial (NUL-terminated) ends in the Length characters of Suffix.
STATIC
BOOLEAN
EndsWith (
  IN CONST CHAR16  *Serial,
  IN CONST UINT8   *Suffix,
  IN UINTN         Length
  )
{
  UINTN   SerialLength;
  UINTN   Index;
  CHAR16  Char;

  SerialLength = StrLen (Serial);
  if (Length > SerialLength) {
    return FALSE;
  }

  for (Index = 0; Index < Length; Index++) {
    CopyMem (&Char, Suffix + Index * sizeof (CHAR16), sizeof (Char));
    if (Serial[SerialLength - Length + Index] != Char) {
      return FALSE;
    }
  }

  return TRUE;
}

BOOLEAN
MatchUsbWwidNode (
  IN EFI_USB_IO_PROTOCOL             *UsbIo,
  IN CONST USB_WWID_DEVICE_PATH      *Node
  )
{
  USB_WWID_DEVICE_PATH          Copy;
  EFI_USB_DEVICE_DESCRIPTOR     Device;
  EFI_USB_INTERFACE_DESCRIPTOR  Interface;
  CONST UINT8                   *Suffix;
  UINTN                         Length;
  CHAR16                        Last;
  UINT16                        *Languages;
  UINT16                        LanguagesSize;
  UINTN                         Index;
  CHAR16                        *Serial;
  BOOLEAN                       Match;

  if ((UsbIo == NULL) || (Node == NULL) || (DevicePathType (Node) != MESSAGING_DEVICE_PATH) ||
      (DevicePathSubType (Node) != MSG_USB_WWID_DP) || (DevicePathNodeLength (Node) < sizeof (Copy)))
  {
    return FALSE;
  }

  CopyMem (&Copy, Node, sizeof (Copy));
  if (EFI_ERROR (UsbIo->UsbGetDeviceDescriptor (UsbIo, &Device)) ||
      EFI_ERROR (UsbIo->UsbGetInterfaceDescriptor (UsbIo, &Interface)) ||
      (Copy.VendorId != Device.IdVendor) || (Copy.ProductId != Device.IdProduct) ||
      (Copy.InterfaceNumber != Interface.InterfaceNumber) || (Device.StrSerialNumber == 0))
  {
    return FALSE;
  }

  // The serial number follows the fixed part; a NUL at its end is not part of it.
  Suffix = (CONST UINT8 *)Node + sizeof (Copy);
  Length = (DevicePathNodeLength (Node) - sizeof (Copy)) / sizeof (CHAR16);
  while (Length > 0) {
    CopyMem (&Last, Suffix + (Length - 1) * sizeof (CHAR16), sizeof (Last));
    if (Last != 0) {
      break;
    }

    Length--;
  }

  if (EFI_ERROR (UsbIo->UsbGetSupportedLanguages (UsbIo, &Languages, &LanguagesSize)) || (Languages == NULL)) {
    return FALSE;
  }

  Match = FALSE;
  for (Index = 0; (Index < LanguagesSize / sizeof (UINT16)) && !Match; Index++) {
    Serial = NULL;
    if (!EFI_ERROR (UsbIo->UsbGetStringDescriptor (UsbIo, Languages[Index], Device.StrSerialNumber, &Serial)) &&
        (Serial != NULL))
    {
      Match = EndsWith (Serial, Suffix, Length);
      FreePool (Serial);
    }
  }

  return Match;
}

// TRUE when the USB device matches the short-form node (class or WWID).
STATIC
BOOLEAN
MatchUsbShortFormNode (
  IN EFI_USB_IO_PROTOCOL             *UsbIo,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  if (DevicePathSubType (Node) == MSG_USB_CLASS_DP) {
    return MatchUsbClassNode (UsbIo, (CONST USB_CLASS_DEVICE_PATH *)Node);
  }

  return MatchUsbWwidNode (UsbIo, (CONST USB_WWID_DEVICE_PATH *)Node);
}

EFI_HANDLE *
FindUsbDevices (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN  UINTN                           ParentSize,
  OUT UINTN                           *Count
  )
{
  EFI_HANDLE                      *Handles;
  UINTN                           HandleCount;
  UINTN                           Index;
  UINTN                           Kept;
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node;
  EFI_DEVICE_PATH_PROTOCOL        *HandlePath;
  EFI_USB_IO_PROTOCOL             *UsbIo;

  *Count = 0;
  if ((Path == NULL) || (ParentSize + sizeof (EFI_DEVICE_PATH_PROTOCOL) > GetDevicePathSize (Path))) {
    return NULL;
  }

  Node = (CONST EFI_DEVICE_PATH_PROTOCOL *)((CONST UINT8 *)Path + ParentSize);
  if (!IsUsbShortFormNode (Node) ||
      EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiUsbIoProtocolGuid, NULL, &HandleCount, &Handles)))
  {
    return NULL;
  }

  Kept = 0;
  for (Index = 0; Index < HandleCount; Index++) {
    HandlePath = DevicePathFromHandle (Handles[Index]);
    if ((ParentSize != 0) &&
        ((HandlePath == NULL) || (GetDevicePathSize (HandlePath) < ParentSize) ||
         (CompareMem (HandlePath, Path, ParentSize) != 0)))
    {
      continue;
    }

    if (!EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiUsbIoProtocolGuid, (VOID **)&UsbIo)) &&
        MatchUsbShortFormNode (UsbIo, Node))
    {
      Handles[Kept++] = Handles[Index];
    }
  }

  if (Kept == 0) {
    FreePool (Handles);
    return NULL;
  }

  *Count = Kept;
  return Handles;
}
