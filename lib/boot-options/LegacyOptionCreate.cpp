/** @file  Legacy options made from BBS entries: the BBS description (with the real-mode strings
           in low memory), the device paths of AHCI, NVMe and PCI devices, and the option itself.
           No state. **/
#include "BootOptionsInternal.h"
#include <LegacyBootOptions.h>
#include <HwAccess.h>
#include <GuidLib.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/PciIo.h>

// Turns one BBS table entry into an in-memory boot option, with CreateLegacyBootOption driving the
// steps. The description text is made first because it serves twice, as the string inside the BBS
// node and as the option's own description. The entry's PCI location is then matched against the
// handles present at that moment, so an entry whose controller or disk is not connected yet yields
// no option. The searches return paths that still belong to the handles; BuildLegacyDevicePath
// turns them into pool copies, and the BBS node goes in front.
#define PCI_CLASS_MASS_STORAGE        0x01
#define PCI_SUBCLASS_NVM              0x08

// A real-mode segment:offset as a physical address.
#define REAL_MODE_ADDRESS(Segment, Offset)  (((UINT64)(Segment) << 4) + (UINT64)(Offset))

// The device-type name of a BBS entry.
STATIC
CONST CHAR16 *
BbsTypeName (
  IN UINT16  DeviceType
  )
{
  // The name is used only for entries that have neither string pointer; other device types fall to
  // the default.
  switch (DeviceType) {
    case BBS_FLOPPY:        return u"Floppy";
    case BBS_HARDDISK:      return u"Harddisk";
    case BBS_CDROM:         return u"CDROM";
    case BBS_PCMCIA:        return u"PCMCIAe";
    case BBS_USB:           return u"USB";
    case BBS_EMBED_NETWORK: return u"Network";
    case BBS_BEV_DEVICE:    return u"BEVe";
    default:                return u"Unknown";
  }
}

// The ASCII string at a real-mode address: at most BBS_DESCRIPTION_MAX_CHARS characters, read
// byte by byte so that nothing past its end (or past the limit) is touched; always terminated.
STATIC
VOID
ReadRealModeString (
  IN  UINT16  Segment,
  IN  UINT16  Offset,
  OUT CHAR16  Text[BBS_DESCRIPTION_MAX_CHARS + 1]
  )
{
  UINT64  Address;
  UINTN   Index;
  UINT8   Char;

  // The shift is done in 64 bits, so C000:0123 gives 0xC0123 and FFFF:FFFF gives 0x10FFEF, with no
  // wrap at 1 MB.
  Address = REAL_MODE_ADDRESS (Segment, Offset);
  for (Index = 0; Index < BBS_DESCRIPTION_MAX_CHARS; Index++) {
    PhysicalMemoryRead (Address + Index, &Char, 1);
    if (Char == 0) {
      break;
    }

    // Each byte is widened unchanged, so the upper half of every character is zero.
    Text[Index] = Char;
  }

  // Index is at most BBS_DESCRIPTION_MAX_CHARS here, which is the extra element callers must
  // provide for the terminator.
  Text[Index] = 0;
}

// BufferSize counts bytes, not characters. Two long strings and their separator can exceed it, in
// which case the print cuts the text and still terminates it. With invalid arguments Buffer is
// left untouched.
VOID
BuildBbsDescription (
  IN  CONST BBS_TABLE  *Entry,
  IN  UINTN            BufferSize,
  OUT CHAR16           *Buffer
  )
{
  CHAR16   Manufacturer[BBS_DESCRIPTION_MAX_CHARS + 1];
  CHAR16   Description[BBS_DESCRIPTION_MAX_CHARS + 1];
  BOOLEAN  HasManufacturer;
  BOOLEAN  HasDescription;

  if ((Entry == NULL) || (Buffer == NULL) || (BufferSize < sizeof (CHAR16))) {
    return;
  }

  // A pointer of 0000:0000 means that the entry has no such string; one nonzero half is enough to
  // make it count.
  HasManufacturer = (Entry->MfgStringSegment != 0) || (Entry->MfgStringOffset != 0);
  HasDescription  = (Entry->DescStringSegment != 0) || (Entry->DescStringOffset != 0);
  if (!HasManufacturer && !HasDescription) {
    UnicodeSPrint (Buffer, BufferSize, u"%s", BbsTypeName (Entry->DeviceType));
    return;
  }

  // The combined format below reads this array even when only the description exists, so it must
  // hold a valid empty string.
  Manufacturer[0] = 0;
  if (HasManufacturer) {
    ReadRealModeString (Entry->MfgStringSegment, Entry->MfgStringOffset, Manufacturer);
  }

  // One string for both: it is shown once.
  if (HasDescription && (!HasManufacturer || (Entry->DescStringSegment != Entry->MfgStringSegment) ||
                         (Entry->DescStringOffset != Entry->MfgStringOffset)))
  {
    ReadRealModeString (Entry->DescStringSegment, Entry->DescStringOffset, Description);
    UnicodeSPrint (Buffer, BufferSize, u"%s: %s", Manufacturer, Description);
  } else {
    UnicodeSPrint (Buffer, BufferSize, u"%s", Manufacturer);
  }
}

// TRUE when the PCI I/O on Path (the nearest on the way) sits at Bus/Device/Function.
STATIC
BOOLEAN
IsDevicePathAtPciLocation (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN UINTN                           Bus,
  IN UINTN                           Device,
  IN UINTN                           Function
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_HANDLE                Handle;
  EFI_PCI_IO_PROTOCOL       *PciIo;
  UINTN                     Segment;
  UINTN                     AtBus;
  UINTN                     AtDevice;
  UINTN                     AtFunction;

  // LocateDevicePath moves the pointer it is given past the matched part, so it gets a local copy.
  // It picks the handle closest to the end of the path, which for a disk is its controller and not
  // a bridge further up.
  Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  if ((Path == NULL) || EFI_ERROR (gBS->LocateDevicePath (&gEfiPciIoProtocolGuid, &Remaining, &Handle)) ||
      EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) ||
      EFI_ERROR (PciIo->GetLocation (PciIo, &Segment, &AtBus, &AtDevice, &AtFunction)))
  {
    return FALSE;
  }

  // The segment is fetched only because GetLocation returns it; the match rests on bus, device and
  // function.
  return (AtBus == Bus) && (AtDevice == Device) && (AtFunction == Function);
}

// Compares locations, not protocol pointers. A missing PciIo, a missing path or a failed location
// query all count as no match.
BOOLEAN
IsDevicePathOfPciIo (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL,
  IN EFI_PCI_IO_PROTOCOL             *PciIo OPTIONAL
  )
{
  UINTN  Segment;
  UINTN  Bus;
  UINTN  Device;
  UINTN  Function;

  if ((PciIo == NULL) || EFI_ERROR (PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function))) {
    return FALSE;
  }

  return IsDevicePathAtPciLocation (Path, Bus, Device, Function);
}

// Which disk a FindDiskInfoDevicePath search wants: the interface kind and a test of its path.
typedef BOOLEAN (*DISK_PATH_TEST) (IN CONST EFI_DEVICE_PATH_PROTOCOL *Path, IN UINT32 Key1, IN UINT32 Key2);

// A DISK_PATH_TEST for AHCI: Key1 is the port and Key2 the port multiplier port.
// FindAhciDevicePath passes 16-bit values, so the narrowing below loses nothing.
STATIC
BOOLEAN
IsSataPort (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN UINT32                          Port,
  IN UINT32                          Multiplier
  )
{
  SATA_DEVICE_PATH  *Sata;
  SATA_DEVICE_PATH  Node;

  if (!FindSataNode (Path, &Sata)) {
    return FALSE;
  }

  // Device path nodes are packed and may sit at odd addresses, so the node is copied to an aligned
  // local before its 16-bit fields are read.
  CopyMem (&Node, Sata, sizeof (Node));
  return (Node.HBAPortNumber == (UINT16)Port) && (Node.PortMultiplierPortNumber == (UINT16)Multiplier);
}

// A DISK_PATH_TEST for NVMe: Key1 is the namespace id. The last parameter exists only to fit the
// shared signature.
STATIC
BOOLEAN
IsNvmeNamespace (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN UINT32                          NamespaceId,
  IN UINT32                          Unused
  )
{
  NVME_NAMESPACE_DEVICE_PATH  *Nvme;
  UINT32                      Id;

  if (!FindNvmeNode (Path, &Nvme)) {
    return FALSE;
  }

  CopyMem (&Id, (CONST UINT8 *)Nvme + OFFSET_OF (NVME_NAMESPACE_DEVICE_PATH, NamespaceId), sizeof (Id));
  return Id == NamespaceId;
}

// The path of the first disk-info handle of kind Interface on the PCI device whose path passes Test.
STATIC
EFI_DEVICE_PATH_PROTOCOL *
FindDiskInfoDevicePath (
  IN CONST EFI_GUID  *Interface,
  IN UINT32          Bus,
  IN UINT32          Device,
  IN UINT32          Function,
  IN DISK_PATH_TEST  Test,
  IN UINT32          Key1,
  IN UINT32          Key2
  )
{
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  UINTN                     Index;
  EFI_DISK_INFO_PROTOCOL    *DiskInfo;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  EFI_DEVICE_PATH_PROTOCOL  *Found;

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiDiskInfoProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }

  Found = NULL;
  for (Index = 0; (Index < Count) && (Found == NULL); Index++) {
    Path = DevicePathFromHandle (Handles[Index]);
    // The order matters: DiskInfo is valid only once HandleProtocol has succeeded, and Test runs
    // last, on paths of the right interface kind and controller.
    if ((Path != NULL) && !EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiDiskInfoProtocolGuid, (VOID **)&DiskInfo)) &&
        CompareGuid (&DiskInfo->Interface, Interface) && IsDevicePathAtPciLocation (Path, Bus, Device, Function) &&
        Test (Path, Key1, Key2))
    {
      Found = Path;
    }
  }

  // Only the handle array is released. Found points to the path installed on its handle, so
  // callers must copy it and not free it.
  FreePool (Handles);
  return Found;
}

// Both port numbers must match. The result is borrowed from the handle, or NULL when no such disk
// is present.
EFI_DEVICE_PATH_PROTOCOL *
FindAhciDevicePath (
  IN UINT32  Bus,
  IN UINT32  Device,
  IN UINT32  Function,
  IN UINT16  Port,
  IN UINT16  Multiplier
  )
{
  return FindDiskInfoDevicePath (&gEfiDiskInfoAhciInterfaceGuid, Bus, Device, Function, IsSataPort, Port, Multiplier);
}

EFI_DEVICE_PATH_PROTOCOL *
FindNvmeDevicePath (
  IN UINT32  Bus,
  IN UINT32  Device,
  IN UINT32  Function,
  IN UINT32  NamespaceId
  )
{
  return FindDiskInfoDevicePath (&gEfiDiskInfoNvmeInterfaceGuid, Bus, Device, Function, IsNvmeNamespace, NamespaceId, 0);
}

// A device path qualifies when its nearest PCI I/O handle has the wanted location. The first match
// wins and stays owned by its handle.
EFI_DEVICE_PATH_PROTOCOL *
FindPciDevicePath (
  IN UINT32  Bus,
  IN UINT32  Device,
  IN UINT32  Function
  )
{
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  UINTN                     Index;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  EFI_DEVICE_PATH_PROTOCOL  *Found;

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }

  Found = NULL;
  for (Index = 0; (Index < Count) && (Found == NULL); Index++) {
    Path = DevicePathFromHandle (Handles[Index]);
    if ((Path != NULL) && IsDevicePathAtPciLocation (Path, Bus, Device, Function)) {
      Found = Path;
    }
  }

  FreePool (Handles);
  return Found;
}

// The device's path for a BBS entry, as a pool copy (with the USB or IPv4 node it needs).
STATIC
EFI_DEVICE_PATH_PROTOCOL *
BuildLegacyDevicePath (
  IN CONST BBS_TABLE  *Entry,
  IN UINT16           BbsIndex
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Device;
  UINT8                           Node[sizeof (IPv4_DEVICE_PATH)];

  // An onboard AHCI entry names its disk exactly: IBV1 holds the port with the valid flag on top,
  // so flag plus 2 becomes port 2, and IBV2 holds the multiplier port. When that disk is not found
  // there is no fallback to the controller's path.
  if (((Entry->IBV1 & BBS_IBV1_AHCI_PORT_VALID) != 0) && (BbsIndex <= BBS_INDEX_ONBOARD_LAST)) {
    Device = FindAhciDevicePath (Entry->Bus, Entry->Device, Entry->Function, (UINT16)(Entry->IBV1 & ~BBS_IBV1_AHCI_PORT_VALID),
                                 (UINT16)Entry->IBV2);
    return DuplicateDevicePath (Device);
  }

  // For onboard NVMe entries IBV2 is the namespace id, again without a fallback to the controller.
  if ((Entry->Class == PCI_CLASS_MASS_STORAGE) && (Entry->SubClass == PCI_SUBCLASS_NVM) && (BbsIndex <= BBS_INDEX_ONBOARD_LAST)) {
    return DuplicateDevicePath (FindNvmeDevicePath (Entry->Bus, Entry->Device, Entry->Function, Entry->IBV2));
  }

  // Everything else is described by its PCI device, with a node added below where the index range
  // calls for one.
  Device = FindPciDevicePath (Entry->Bus, Entry->Device, Entry->Function);
  if (Device == NULL) {
    return NULL;
  }

  // The buffer has the size of the larger node, IPv4, and serves both kinds. Zeroing it leaves
  // every field not set below at zero, including all IPv4 addresses.
  ZeroMem (Node, sizeof (Node));
  Node[0] = MESSAGING_DEVICE_PATH;
  if ((BbsIndex >= BBS_INDEX_USB_RANGE_FIRST) && (BbsIndex <= BBS_INDEX_USB_RANGE_LAST)) {
    // Any port, any interface.
    Node[1] = MSG_USB_DP;
    SetDevicePathNodeLength (Node, sizeof (USB_DEVICE_PATH));
    Node[OFFSET_OF (USB_DEVICE_PATH, ParentPortNumber)] = 0xFF;
    Node[OFFSET_OF (USB_DEVICE_PATH, InterfaceNumber)]  = 0xFF;
    return AppendDevicePathNode (Device, (EFI_DEVICE_PATH_PROTOCOL *)Node);
  }

  if ((BbsIndex >= BBS_INDEX_ADDIN_FIRST) && (BbsIndex <= BBS_INDEX_ADDIN_LAST) && (Entry->DeviceType == BBS_EMBED_NETWORK)) {
    Node[1] = MSG_IPv4_DP;
    SetDevicePathNodeLength (Node, sizeof (IPv4_DEVICE_PATH));
    return AppendDevicePathNode (Device, (EFI_DEVICE_PATH_PROTOCOL *)Node);
  }

  // Copied so that the caller can free the result whichever branch produced it.
  return DuplicateDevicePath (Device);
}

// A BBS node for the entry with its ASCII description, as a one-node path.
STATIC
EFI_DEVICE_PATH_PROTOCOL *
BuildBbsNode (
  IN CONST BBS_TABLE  *Entry,
  IN CONST CHAR16     *Description
  )
{
  CHAR8                     Ascii[BBS_DESCRIPTION_MAX_CHARS + 1];
  UINTN                     Length;
  UINT8                     *Node;
  EFI_DEVICE_PATH_PROTOCOL  *Path;

  // A description that cannot be converted costs only the node's string; the option is still made.
  if (EFI_ERROR (UnicodeStrToAsciiStrS (Description, Ascii, sizeof (Ascii)))) {
    Ascii[0] = 0;
  }

  // String is the variable tail of the node and begins at offset 8, after the 4-byte header and
  // two 16-bit fields. "USB" with its terminator takes 4 bytes, giving a length of 12.
  Length = OFFSET_OF (BBS_BBS_DEVICE_PATH, String) + AsciiStrSize (Ascii);
  Node   = (UINT8 *)CreateDeviceNode (BBS_DEVICE_PATH, BBS_BBS_DP, (UINT16)Length);
  if (Node == NULL) {
    return NULL;
  }

  CopyMem (Node + OFFSET_OF (BBS_BBS_DEVICE_PATH, DeviceType), &Entry->DeviceType, sizeof (UINT16));
  CopyMem (Node + OFFSET_OF (BBS_BBS_DEVICE_PATH, StatusFlag), &Entry->StatusFlags, sizeof (UINT16));
  CopyMem (Node + OFFSET_OF (BBS_BBS_DEVICE_PATH, String), Ascii, AsciiStrSize (Ascii));
  // Appending to NULL yields a new path of this node and an end node. It is a copy, so Node can be
  // freed right after.
  Path = AppendDevicePathNode (NULL, (EFI_DEVICE_PATH_PROTOCOL *)Node);
  FreePool (Node);
  return Path;
}

// The returns before InitializeLoadOption leave Option unwritten, so CreateFreshLegacyOptions can
// use the same array slot for the next entry.
EFI_STATUS
CreateLegacyBootOption (
  OUT LOAD_OPTION_RECORD  *Option,
  IN  CONST BBS_TABLE     *Entry,
  IN  UINT16              BbsIndex
  )
{
  EFI_STATUS                Status;
  CHAR16                    Description[BBS_DESCRIPTION_MAX_CHARS + 1];
  EFI_DEVICE_PATH_PROTOCOL  *Device;
  EFI_DEVICE_PATH_PROTOCOL  *Bbs;
  EFI_DEVICE_PATH_PROTOCOL  *FilePath;
  LOAD_OPTION_TRAILER       Trailer;

  if ((Option == NULL) || (Entry == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  BuildBbsDescription (Entry, sizeof (Description), Description);
  Device = BuildLegacyDevicePath (Entry, BbsIndex);
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  // The BBS node must come first, because BootLegacyOption hands the start of FilePath to the
  // legacy BIOS as a BBS device path.
  Bbs      = BuildBbsNode (Entry, Description);
  FilePath = (Bbs == NULL) ? NULL : AppendDevicePath (Bbs, Device);
  // Stands when either the BBS node or the joined path could not be allocated.
  Status   = EFI_OUT_OF_RESOURCES;
  if (FilePath != NULL) {
    // The class sits in the upper part of ExtAttributes, and AssignClassBbsPriorities groups
    // options by it. Only CD-ROM entries are removable; every other type counts as fixed.
    Trailer.ExtAttributes = (UINT32)((Entry->DeviceType == BBS_CDROM) ? LOAD_OPTION_CLASS_REMOVABLE : LOAD_OPTION_CLASS_FIXED)
                            << EXT_ATTR_CLASS_SHIFT;
    Trailer.Signature     = LOAD_OPTION_TRAILER_SIGNATURE;
    // The entry's table index travels as two bytes of optional data. The number stays unassigned
    // because nothing is stored here; RefreshLegacyBootOptions adds the variable later if
    // BootOrder has no matching option.
    Status = InitializeLoadOption (Option, LOAD_OPTION_NUMBER_UNASSIGNED, LOAD_OPTION_TYPE_BOOT, LOAD_OPTION_ACTIVE,
                                   Description, FilePath, (CONST UINT8 *)&BbsIndex, sizeof (BbsIndex), &Trailer);
  }

  FreePool (FilePath);
  FreePool (Bbs);
  FreePool (Device);
  return Status;
}
