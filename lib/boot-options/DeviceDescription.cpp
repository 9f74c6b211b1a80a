/** @file  Descriptions of bootable devices: the handler table the refresh asks, the USB, NVMe,
           provided and device-path descriptions, and the controller names of NVMe and network
           devices through their drivers' component names. The disk-info description is the
           firmware core's (CoreBootManager.cpp). No state. **/
#include "BootOptionsInternal.h"
#include <DeviceDescription.h>
#include <GuidLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/UsbIo.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/PciIo.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>

// Language of the USB string descriptors read (US English).
#define USB_LANGUAGE_US_ENGLISH  0x0409
// A USB string descriptor holds at most 126 characters.
#define USB_STRING_MAX_CHARS     126
// NVMe names are cut to 39 characters after the dash and 19 before it.
#define NVME_TAIL_CHARS          40
#define NVME_HEAD_CHARS          20
// Longest controller name searched for the dash.
#define CONTROLLER_NAME_MAX_CHARS  256
// Longest language code taken from a SupportedLanguages list.
#define LANGUAGE_CODE_MAX_CHARS  32

STATIC CONST DEVICE_DESCRIPTION_HANDLER  mDescriptionHandlers[] = {
  GetUsbDescription,
  GetDiskInfoDescription,
  GetNvmeDescription,
  GetProvidedDescription,
  GetMiscDescription,
};

CHAR16 *
CopyText (
  IN CONST CHAR16  *Text
  )
{
  return (CHAR16 *)AllocateCopyPool (StrSize (Text), Text);
}

VOID
CollapseBlanks (
  IN OUT CHAR16   *Text,
  IN     BOOLEAN  TrimEnd
  )
{
  UINTN  From;
  UINTN  To;

  for (From = 0; Text[From] == u' '; From++) {
  }

  for (To = 0; Text[From] != 0; From++) {
    if ((Text[From] == u' ') && (To > 0) && (Text[To - 1] == u' ')) {
      continue;
    }

    Text[To++] = Text[From];
  }

  if (TrimEnd) {
    while ((To > 0) && (Text[To - 1] == u' ')) {
      To--;
    }
  }

  Text[To] = 0;
}

CHAR16 *
GetDeviceDescription (
  IN EFI_HANDLE  Handle
  )
{
  UINTN   Index;
  CHAR16  *Text;

  for (Index = 0; Index < ARRAY_SIZE (mDescriptionHandlers); Index++) {
    Text = mDescriptionHandlers[Index] (Handle);
    if (Text != NULL) {
      return Text;
    }
  }

  return NULL;
}

VOID
TrimTrailingSpaces (
  IN OUT CHAR16  *Text,
  IN     UINTN   MaxChars
  )
{
  UINTN  Length;

  if ((Text == NULL) || (MaxChars == 0)) {
    return;
  }

  for (Length = StrnLenS (Text, MaxChars); (Length > 0) && (Text[Length - 1] == u' '); Length--) {
    Text[Length - 1] = 0;
  }
}

// String descriptor Index of the device, cut to the longest a descriptor can hold; NULL for
// index 0 or a string the device does not give.
STATIC
CHAR16 *
GetUsbString (
  IN EFI_USB_IO_PROTOCOL  *UsbIo,
  IN UINT8                Index
  )
{
  CHAR16  *Text;

  Text = NULL;
  if ((Index == 0) || EFI_ERROR (UsbIo->UsbGetStringDescriptor (UsbIo, USB_LANGUAGE_US_ENGLISH, Index, &Text)) ||
      (Text == NULL))
  {
    return NULL;
  }

  if (StrnLenS (Text, USB_STRING_MAX_CHARS + 1) > USB_STRING_MAX_CHARS) {
    Text[USB_STRING_MAX_CHARS] = 0;
  }

  return Text;
}

// The USB I/O of the device the handle's path runs through, or NULL.
STATIC
EFI_USB_IO_PROTOCOL *
FindUsbIo (
  IN EFI_HANDLE  Handle
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  EFI_HANDLE                UsbHandle;
  EFI_USB_IO_PROTOCOL       *UsbIo;

  Path = DevicePathFromHandle (Handle);
  if ((Path == NULL) || EFI_ERROR (gBS->LocateDevicePath (&gEfiUsbIoProtocolGuid, &Path, &UsbHandle)) ||
      EFI_ERROR (gBS->HandleProtocol (UsbHandle, &gEfiUsbIoProtocolGuid, (VOID **)&UsbIo)))
  {
    return NULL;
  }

  return UsbIo;
}

CHAR16 *
GetUsbDescription (
  IN EFI_HANDLE  Handle
  )
{
  EFI_USB_IO_PROTOCOL        *UsbIo;
  EFI_USB_DEVICE_DESCRIPTOR  Device;
  CHAR16                     *Parts[3];
  UINTN                      Size;
  UINTN                      Index;
  CHAR16                     *Text;

  UsbIo = (Handle == NULL) ? NULL : FindUsbIo (Handle);
  if ((UsbIo == NULL) || EFI_ERROR (UsbIo->UsbGetDeviceDescriptor (UsbIo, &Device))) {
    return NULL;
  }

  Parts[0] = GetUsbString (UsbIo, Device.StrManufacturer);
  Parts[1] = GetUsbString (UsbIo, Device.StrProduct);
  Parts[2] = GetUsbString (UsbIo, Device.StrSerialNumber);
  Text     = NULL;
  Size     = 3 * sizeof (CHAR16);     // two separators and the terminator
  for (Index = 0; Index < ARRAY_SIZE (Parts); Index++) {
    if ((Parts[Index] != NULL) && (Parts[Index][0] == 0)) {
      FreePoolAndNull ((VOID **)&Parts[Index]);
    }

    Size += (Parts[Index] == NULL) ? 0 : StrLen (Parts[Index]) * sizeof (CHAR16);
  }

  if ((Parts[0] != NULL) || (Parts[1] != NULL) || (Parts[2] != NULL)) {
    Text = (CHAR16 *)AllocatePool (Size);
  }

  if (Text != NULL) {
    UnicodeSPrint (Text, Size, u"%s %s %s", (Parts[0] != NULL) ? Parts[0] : u"", (Parts[1] != NULL) ? Parts[1] : u"",
                   (Parts[2] != NULL) ? Parts[2] : u"");
    CollapseBlanks (Text, FALSE);
    if (Text[0] == 0) {
      // Strings of blanks only name nothing: the next handler may do better.
      FreePoolAndNull ((VOID **)&Text);
    }
  }

  for (Index = 0; Index < ARRAY_SIZE (Parts); Index++) {
    FreePool (Parts[Index]);
  }

  return Text;
}

// The first language code of a ';'-separated list (RFC 4646), or of a run of 3-letter codes
// (ISO 639-2): the whole list is no language.
STATIC
BOOLEAN
FirstLanguage (
  IN  CONST CHAR8  *Languages OPTIONAL,
  IN  BOOLEAN      Iso639,
  OUT CHAR8        Code[LANGUAGE_CODE_MAX_CHARS + 1]
  )
{
  UINTN  Length;

  if (Languages == NULL) {
    return FALSE;
  }

  for (Length = 0; (Length < LANGUAGE_CODE_MAX_CHARS) && (Languages[Length] != 0) && (Languages[Length] != ';') &&
                   (!Iso639 || (Length < 3));
       Length++)
  {
    Code[Length] = Languages[Length];
  }

  Code[Length] = 0;
  return Length > 0;
}

// The driver's name for Controller (with Child), through its component name 2 protocol or,
// when AllowIso639, its component name protocol. The driver's own string, or NULL.
STATIC
CHAR16 *
GetDriverControllerName (
  IN EFI_HANDLE  Driver,
  IN EFI_HANDLE  Controller,
  IN EFI_HANDLE  Child,
  IN BOOLEAN     AllowIso639
  )
{
  EFI_COMPONENT_NAME2_PROTOCOL  *Name2;
  EFI_COMPONENT_NAME_PROTOCOL   *Name1;
  CHAR8                         Language[LANGUAGE_CODE_MAX_CHARS + 1];
  CHAR16                        *Name;

  Name = NULL;
  if (!EFI_ERROR (gBS->HandleProtocol (Driver, &gEfiComponentName2ProtocolGuid, (VOID **)&Name2)) &&
      FirstLanguage (Name2->SupportedLanguages, FALSE, Language) &&
      !EFI_ERROR (Name2->GetControllerName (Name2, Controller, Child, Language, &Name)))
  {
    return Name;
  }

  Name = NULL;
  if (AllowIso639 && !EFI_ERROR (gBS->HandleProtocol (Driver, &gEfiComponentNameProtocolGuid, (VOID **)&Name1)) &&
      FirstLanguage (Name1->SupportedLanguages, TRUE, Language) &&
      !EFI_ERROR (Name1->GetControllerName (Name1, Controller, Child, Language, &Name)))
  {
    return Name;
  }

  return NULL;
}

// The agent of the first open of any protocol on Handle whose attributes include Attribute and
// whose controller is Controller.
STATIC
BOOLEAN
FindOpenAgent (
  IN  EFI_HANDLE  Handle,
  IN  UINT32      Attribute,
  IN  EFI_HANDLE  Controller,
  OUT EFI_HANDLE  *Agent
  )
{
  EFI_GUID                             **Protocols;
  UINTN                                ProtocolCount;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY  *Entries;
  UINTN                                EntryCount;
  UINTN                                Index;
  UINTN                                Entry;
  BOOLEAN                              Found;

  if (EFI_ERROR (gBS->ProtocolsPerHandle (Handle, &Protocols, &ProtocolCount))) {
    return FALSE;
  }

  Found = FALSE;
  for (Index = 0; (Index < ProtocolCount) && !Found; Index++) {
    if (EFI_ERROR (gBS->OpenProtocolInformation (Handle, Protocols[Index], &Entries, &EntryCount))) {
      continue;
    }

    for (Entry = 0; (Entry < EntryCount) && !Found; Entry++) {
      if (((Entries[Entry].Attributes & Attribute) != 0) && (Entries[Entry].ControllerHandle == Controller)) {
        *Agent = Entries[Entry].AgentHandle;
        Found  = TRUE;
      }
    }

    FreePool (Entries);
  }

  FreePool (Protocols);
  return Found;
}

// The PCI controller on the handle's device path.
STATIC
BOOLEAN
FindPciController (
  IN  EFI_HANDLE  Handle,
  OUT EFI_HANDLE  *Controller
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Path;

  Path = DevicePathFromHandle (Handle);
  return (Path != NULL) && !EFI_ERROR (gBS->LocateDevicePath (&gEfiPciIoProtocolGuid, &Path, Controller));
}

CHAR16 *
GetNvmeControllerName (
  IN EFI_HANDLE  Handle
  )
{
  EFI_DISK_INFO_PROTOCOL  *DiskInfo;
  EFI_HANDLE              Controller;
  EFI_HANDLE              Driver;

  if ((Handle == NULL) || EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDiskInfoProtocolGuid, (VOID **)&DiskInfo)) ||
      !CompareGuid (&DiskInfo->Interface, &gEfiDiskInfoNvmeInterfaceGuid) || !FindPciController (Handle, &Controller) ||
      !FindOpenAgent (Controller, EFI_OPEN_PROTOCOL_BY_DRIVER, Controller, &Driver))
  {
    return NULL;
  }

  return GetDriverControllerName (Driver, Controller, Handle, FALSE);
}

CHAR16 *
GetNvmeDescription (
  IN EFI_HANDLE  Handle
  )
{
  CONST CHAR16  *Name;
  UINTN         Length;
  UINTN         Dash;
  CHAR16        Tail[NVME_TAIL_CHARS];
  CHAR16        Head[NVME_HEAD_CHARS];
  UINTN         Size;
  CHAR16        *Text;

  Name = (Handle == NULL) ? NULL : GetNvmeControllerName (Handle);
  if (Name == NULL) {
    return NULL;
  }

  Length = StrnLenS (Name, CONTROLLER_NAME_MAX_CHARS);
  for (Dash = 0; (Dash < Length) && (Name[Dash] != u'-'); Dash++) {
  }

  if (Dash == Length) {
    return NULL;
  }

  StrnCpyS (Tail, NVME_TAIL_CHARS, Name + Dash + 1, MIN (Length - Dash - 1, (UINTN)NVME_TAIL_CHARS - 1));
  TrimTrailingSpaces (Tail, NVME_TAIL_CHARS);
  StrnCpyS (Head, NVME_HEAD_CHARS, Name, MIN (Length, (UINTN)NVME_HEAD_CHARS - 1));
  TrimTrailingSpaces (Head, NVME_HEAD_CHARS);

  Size = StrSize (Tail) + StrSize (Head);    // the dash takes the place of one terminator
  Text = (CHAR16 *)AllocatePool (Size);
  if (Text != NULL) {
    UnicodeSPrint (Text, Size, u"%s%s%s", Tail, u"-", Head);
  }

  return Text;
}

CHAR16 *
GetProvidedDescription (
  IN EFI_HANDLE  Handle
  )
{
  CONST CHAR16  *Provided;
  UINTN         Length;
  CHAR16        *Text;

  if ((Handle == NULL) || EFI_ERROR (gBS->HandleProtocol (Handle, &gDeviceDescriptionProtocolGuid, (VOID **)&Provided)) ||
      (Provided == NULL))
  {
    return NULL;
  }

  // Another module's string: taken only up to a bound, and always terminated here.
  Length = StrnLenS (Provided, DEVICE_DESCRIPTION_MAX_CHARS);
  Text   = (CHAR16 *)AllocatePool ((Length + 1) * sizeof (CHAR16));
  if (Text != NULL) {
    CopyMem (Text, Provided, Length * sizeof (CHAR16));
    Text[Length] = 0;
  }

  return Text;
}

CHAR16 *
GetLoadFileControllerName (
  IN EFI_HANDLE  Handle
  )
{
  EFI_HANDLE  Controller;
  EFI_HANDLE  Driver;
  EFI_HANDLE  Parent;
  EFI_HANDLE  *Handles;
  UINTN       Count;
  UINTN       Index;
  EFI_HANDLE  Agent;

  if ((Handle == NULL) || !FindPciController (Handle, &Controller) ||
      !FindOpenAgent (Controller, EFI_OPEN_PROTOCOL_BY_DRIVER, Controller, &Driver) ||
      EFI_ERROR (gBS->LocateHandleBuffer (AllHandles, NULL, NULL, &Count, &Handles)))
  {
    return NULL;
  }

  // The parent: the handle on which this Load File handle holds a child-controller open.
  Parent = NULL;
  for (Index = 0; (Index < Count) && (Parent == NULL); Index++) {
    if (FindOpenAgent (Handles[Index], EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, Handle, &Agent)) {
      Parent = Handles[Index];
    }
  }

  FreePool (Handles);
  return (Parent == NULL) ? NULL : GetDriverControllerName (Driver, Controller, Parent, TRUE);
}

// The removable flag of the handle's Block I/O medium; FALSE without Block I/O.
STATIC
BOOLEAN
IsRemovableMedium (
  IN  EFI_HANDLE  Handle,
  OUT BOOLEAN     *HasBlockIo OPTIONAL
  )
{
  EFI_BLOCK_IO_PROTOCOL  *BlockIo;
  BOOLEAN                Found;

  Found = !EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo)) && (BlockIo != NULL) &&
          (BlockIo->Media != NULL);
  if (HasBlockIo != NULL) {
    *HasBlockIo = Found;
  }

  return Found && BlockIo->Media->RemovableMedia;
}

// TRUE when nothing but logical-unit nodes follows Node before the end of the path.
STATIC
BOOLEAN
IsLastMessagingNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  for (Node = NextDevicePathNode (Node); DevicePathNodeLength (Node) >= sizeof (EFI_DEVICE_PATH_PROTOCOL);
       Node = NextDevicePathNode (Node))
  {
    if (IsDevicePathEndType (Node)) {
      return TRUE;
    }

    if ((DevicePathType (Node) != MESSAGING_DEVICE_PATH) || (DevicePathSubType (Node) != MSG_DEVICE_LOGICAL_UNIT_DP)) {
      return FALSE;
    }
  }

  return FALSE;
}

// The text a messaging node decides, or NULL when its kind does not decide.
STATIC
CONST CHAR16 *
MessagingNodeText (
  IN EFI_HANDLE                      Handle,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  switch (DevicePathSubType (Node)) {
    case MSG_ATAPI_DP:
    case MSG_SATA_DP:
      return IsRemovableMedium (Handle, NULL) ? u"DVD/CDROM" : u"Hard Drive";
    case MSG_SCSI_DP:
      return u"SCSI Device";
    case MSG_USB_DP:
      return u"USB Device";
    case MSG_MAC_ADDR_DP:
    case MSG_VLAN_DP:
    case MSG_NVME_NAMESPACE_DP:
      return u"Misc Device";
    case MSG_IPv4_DP:
      return HasWifiNode (Path) ? u"Wi-Fi IPV4 Network" : u"IPV4 Network";
    case MSG_IPv6_DP:
      return HasWifiNode (Path) ? u"Wi-Fi IPV6 Network" : u"IPV6 Network";
    case MSG_URI_DP:
      return u"Http";
    default:
      return NULL;
  }
}

// The text one node decides, or NULL when it does not decide.
STATIC
CONST CHAR16 *
NodeText (
  IN EFI_HANDLE                      Handle,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  BOOLEAN  HasBlockIo;
  BOOLEAN  Removable;
  UINT32   Hid;

  switch (DevicePathType (Node)) {
    case HARDWARE_DEVICE_PATH:
      if (DevicePathSubType (Node) != HW_CONTROLLER_DP) {
        return NULL;
      }

      Removable = IsRemovableMedium (Handle, &HasBlockIo);
      return !HasBlockIo ? u"Misc Device" : (Removable ? u"Removable Disk" : u"Hard Drive");
    case ACPI_DEVICE_PATH:
      // Floppy controllers: a compressed HID whose product word is 0x0604 (PNP0604 and its kin).
      if (DevicePathNodeLength (Node) < OFFSET_OF (ACPI_HID_DEVICE_PATH, UID)) {
        return NULL;
      }

      CopyMem (&Hid, (CONST UINT8 *)Node + OFFSET_OF (ACPI_HID_DEVICE_PATH, HID), sizeof (Hid));
      return ((Hid & 0xFFFF0000U) == 0x06040000U) ? u"Floppy" : NULL;
    case MESSAGING_DEVICE_PATH:
      return IsLastMessagingNode (Node) ? MessagingNodeText (Handle, Path, Node) : NULL;
    default:
      return NULL;
  }
}

CHAR16 *
GetMiscDescription (
  IN EFI_HANDLE  Handle
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Path;
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node;
  CONST CHAR16                    *Text;

  Text = NULL;
  Path = (Handle == NULL) ? NULL : DevicePathFromHandle (Handle);
  if ((Path != NULL) && (GetDevicePathSize (Path) != 0)) {
    for (Node = Path; (Text == NULL) && !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
      Text = IsDevicePathEndType (Node) ? NULL : NodeText (Handle, Path, Node);
    }
  }

  return CopyText ((Text != NULL) ? Text : u"Misc Device");
}
