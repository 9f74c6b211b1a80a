/** @file  Probes of QzStandardGuidsApp: each calls members of what its row found and checks the
           answers against what the machine of tools/qemu-run is (q35, an AHCI disk holding one
           FAT volume labelled QZTEST with this application on it). Holds no state. **/
#include "StandardGuidsInternal.h"
#include <BaseMemoryLib.h>
#include <ConfigurationTableLib.h>
#include <DevicePathLib.h>
#include <GuidLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <PrintLib.h>
#include <QemuImagePath.h>
#include <StringLib.h>
#include <TestKit.h>
#include <UefiGpt.h>
#include <Guid/DxeServices.h>
#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Guid/GlobalVariable.h>
#include <Guid/HobList.h>
#include <Pi/PiDxeCis.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiHob.h>
#include <Protocol/BlockIo.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/DiskIo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/UsbIo.h>

// The name is a bare string literal so that it can be joined to a leading backslash at compile
// time, and so that sizeof counts its terminator: 22 characters and the terminator make 46 bytes.
#define OWN_FILE_NAME  u"QzStandardGuidsApp.efi"
#define VOLUME_LABEL   u"QZTEST"
// The EFI shell's application file in OVMF's firmware volume.
STATIC CONST EFI_GUID  mShellFileGuid = { 0x7C04A583, 0x9E3E, 0x4F1C, { 0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1 } };

// Reports failure as NULL instead of a status, so callers must test the pointer before they use
// it.
STATIC EFI_LOADED_IMAGE_PROTOCOL *
OwnImage (VOID)
{
  EFI_LOADED_IMAGE_PROTOCOL  *Image = NULL;
  gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image);
  return Image;
}

// The protocol Guid on the handle this application was loaded from (the FAT partition).
STATIC VOID *
OnOwnDevice (IN CONST EFI_GUID *Guid)
{
  EFI_LOADED_IMAGE_PROTOCOL  *Image     = OwnImage ();
  VOID                       *Interface = NULL;
  // The device handle is read from the loaded image, so the NULL test has to come first.
  if ((Image == NULL) || EFI_ERROR (gBS->HandleProtocol (Image->DeviceHandle, Guid, &Interface))) {
    return NULL;
  }
  return Interface;
}

// Compares just the length of Prefix, so whatever follows it in Text is ignored. A NULL Text
// counts as no match, which lets callers pass the result of a failed conversion.
STATIC BOOLEAN
StartsWith (IN CONST CHAR16 *Text, IN CONST CHAR16 *Prefix)
{
  return (Text != NULL) && (StrnCmp (Text, Prefix, StrLen (Prefix)) == 0);
}

// Stops after the first check when there is no image protocol, because the remaining checks read
// its fields.
VOID
ProbeLoadedImage (VOID)
{
  EFI_LOADED_IMAGE_PROTOCOL  *Image = OwnImage ();
  if (!TestKitCheck ("LoadedImage.Own", Image != NULL, "HandleProtocol on the image handle")) {
    return;
  }
  // The loaded image begins with its DOS header, so the first two bytes at ImageBase are 'M' and
  // 'Z'. The NULL test of Base stands before these reads in the condition. Loader code and loader
  // data are the memory types UEFI gives to an application.
  CONST UINT8  *Base = (CONST UINT8 *)Image->ImageBase;
  TestKitCheck ("LoadedImage.Fields",
                (Image->Revision == EFI_LOADED_IMAGE_PROTOCOL_REVISION) && (Image->SystemTable == gST) &&
                (Image->ParentHandle != NULL) && (Image->ImageSize >= 0x1000) && (Base != NULL) && (Base[0] == 'M') &&
                (Base[1] == 'Z') && (Image->ImageCodeType == EfiLoaderCode) && (Image->ImageDataType == EfiLoaderData),
                "revision 0x%x, image %p size 0x%lx, code type %u, data type %u", Image->Revision, Base, Image->ImageSize,
                (UINT32)Image->ImageCodeType, (UINT32)Image->ImageDataType);
}

// Works on the full device path installed for the image, that is, the device part followed by the
// file part. The file name is compared without regard to case, as FAT names are.
VOID
ProbeLoadedImageDevicePath (VOID)
{
  EFI_DEVICE_PATH_PROTOCOL  *Path = NULL;
  CHAR16                    Text[QZ_IMAGE_PATH_CHARS];
  EFI_STATUS                Status;

  Status = gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageDevicePathProtocolGuid, (VOID **)&Path);
  BOOLEAN  Named = !EFI_ERROR (Status) && QemuFilePathText (Path, Text, ARRAY_SIZE (Text)) &&
                   (StriCmp (Text, u"\\" OWN_FILE_NAME) == 0);
  TestKitCheck ("LoadedImageDevicePath.EndsWithOwnFile", Named, "%r, file part '%s'", Status,
                EFI_ERROR (Status) ? u"" : Text);
  // The second check reads the first node, so it runs only once the path is known to be present
  // and to name the file. A first node of media type would mean that the path lacks the hardware
  // nodes in front of the file part.
  if (Named) {
    TestKitCheck ("LoadedImageDevicePath.StartsAtDevice", DevicePathType (Path) != MEDIA_DEVICE_PATH,
                  "first node type %u", DevicePathType (Path));
  }
}

// Converts the path of the device this application was loaded from, once as a whole and once as a
// single node. The protocol returns pool strings, so each one is freed after its check.
VOID
ProbeDevicePathToText (VOID)
{
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL  *ToText;
  EFI_LOADED_IMAGE_PROTOCOL         *Image = OwnImage ();

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiDevicePathToTextProtocolGuid, NULL, (VOID **)&ToText)) || (Image == NULL)) {
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL  *Device = DevicePathFromHandle (Image->DeviceHandle);
  CHAR16                    *Text   = (Device == NULL) ? NULL : ToText->ConvertDevicePathToText (Device, FALSE, FALSE);
  // Only the fixed parts of the text are compared: the root bridge, the SATA controller at device
  // 0x1F function 2, and partition 1. The port numbers and the partition's signature are left
  // open. StartsWith rejects NULL, so StrStr is not reached without a string.
  TestKitCheck ("DevicePathToText.Path", StartsWith (Text, u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(") &&
                (StrStr (Text, u"/HD(1,") != NULL), "own device is '%s'", (Text == NULL) ? u"<none>" : Text);
  if (Text != NULL) {
    FreePool (Text);
  }
  // Text is reused once the first string has been freed. The node conversion looks at the node it
  // is given and not at those after it, so the start of the same path gives just "PciRoot(0x0)".
  Text = (Device == NULL) ? NULL : ToText->ConvertDeviceNodeToText (Device, FALSE, FALSE);
  TestKitCheck ("DevicePathToText.Node", (Text != NULL) && (StrCmp (Text, u"PciRoot(0x0)") == 0),
                "first node is '%s'", (Text == NULL) ? u"<none>" : Text);
  if (Text != NULL) {
    FreePool (Text);
  }
}

// The opposite direction to ProbeDevicePathToText: a known text must become exactly two nodes and
// an end node. The resulting path is pool memory that is freed here.
VOID
ProbeDevicePathFromText (VOID)
{
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL  *FromText;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiDevicePathFromTextProtocolGuid, NULL, (VOID **)&FromText))) {
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL  *Path = FromText->ConvertTextToDevicePath (u"PciRoot(0x0)/Pci(0x1F,0x2)");
  BOOLEAN                   Ok    = FALSE;
  // Stepping from node to node trusts the length in each header, so the path is validated, within
  // a limit of 64 bytes, before any node is looked at.
  if ((Path != NULL) && IsDevicePathValid (Path, 64)) {
    CONST ACPI_HID_DEVICE_PATH  *Root = (CONST ACPI_HID_DEVICE_PATH *)Path;
    CONST PCI_DEVICE_PATH       *Pci  = (CONST PCI_DEVICE_PATH *)NextDevicePathNode (Path);
    // PciRoot stands for an ACPI node with the PCI root bridge id PNP0A03. The size adds up from a
    // 12-byte ACPI node, a 6-byte PCI node and the 4-byte end node, 22 bytes in all, so an extra
    // node would be noticed.
    Ok = (DevicePathType (Root) == ACPI_DEVICE_PATH) && (DevicePathSubType (Root) == ACPI_DP) &&
         (Root->HID == EISA_PNP_ID (0x0A03)) && (Root->UID == 0) && (DevicePathType (Pci) == HARDWARE_DEVICE_PATH) &&
         (DevicePathSubType (Pci) == HW_PCI_DP) && (Pci->Device == 0x1F) && (Pci->Function == 2) &&
         IsDevicePathEnd (NextDevicePathNode (Pci)) && (GetDevicePathSize (Path) == 4 + 12 + 6);
  }
  TestKitCheck ("DevicePathFromText.Path", Ok, "PciRoot(0x0)/Pci(0x1F,0x2) gives %u bytes",
                (Path == NULL) ? 0U : (UINT32)GetDevicePathSize (Path));
  if (Path != NULL) {
    FreePool (Path);
  }
}

// UEFI fixes text mode 0 at 80 columns by 25 rows, so the answer does not depend on the mode
// currently set.
VOID
ProbeSimpleTextOut (VOID)
{
  UINTN       Columns = 0;
  UINTN       Rows    = 0;
  EFI_STATUS  Status  = gST->ConOut->QueryMode (gST->ConOut, 0, &Columns, &Rows);
  TestKitCheck ("SimpleTextOut.QueryMode0", !EFI_ERROR (Status) && (Columns == 80) && (Rows == 25),
                "%r, %u x %u", Status, (UINT32)Columns, (UINT32)Rows);
  // Mode is tested before MaxMode is read, both in the condition and in the message, where -1
  // stands for an absent Mode structure.
  TestKitCheck ("SimpleTextOut.Mode", (gST->ConOut->Mode != NULL) && (gST->ConOut->Mode->MaxMode >= 1),
                "MaxMode %d", (gST->ConOut->Mode == NULL) ? -1 : gST->ConOut->Mode->MaxMode);
}

// The read does not wait: it returns EFI_NOT_READY with no key pending, and takes a pending key
// out of the queue otherwise. It comes before the event check, which expects that no further key
// is waiting.
VOID
ProbeSimpleTextIn (VOID)
{
  EFI_INPUT_KEY  Key;
  EFI_STATUS     Status = gST->ConIn->ReadKeyStroke (gST->ConIn, &Key);
  TestKitCheck ("SimpleTextIn.ReadKeyStroke", (Status == EFI_NOT_READY) || (Status == EFI_SUCCESS), "%r", Status);
  // With no key waiting, the key event is not signalled.
  TestKitCheck ("SimpleTextIn.WaitForKey", (gST->ConIn->WaitForKey != NULL) &&
                (gBS->CheckEvent (gST->ConIn->WaitForKey) == EFI_NOT_READY), "CheckEvent of WaitForKey");
}

// Looks on the console input handle itself and not for any instance in the system. InputEx is
// dereferenced only after the status was found good.
VOID
ProbeSimpleTextInEx (VOID)
{
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL  *InputEx = NULL;
  EFI_STATUS  Status = gBS->HandleProtocol (gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, (VOID **)&InputEx);
  TestKitCheck ("SimpleTextInputEx.OnConsoleIn", !EFI_ERROR (Status) && (InputEx->WaitForKeyEx != NULL),
                "HandleProtocol on ConsoleInHandle: %r", Status);
}

// Reads LBA 0 of the own partition through block I/O into Sector (512 bytes).
STATIC EFI_STATUS
ReadBootSector (OUT UINT8 *Sector, OUT EFI_BLOCK_IO_PROTOCOL **BlockIoOut)
{
  // BlockIoOut is set before the first return, so a caller can tell an absent protocol from a
  // failed read. Sector has room for 512 bytes, hence the refusal of other block sizes. LBA 0
  // counts from the start of the partition, not of the disk.
  EFI_BLOCK_IO_PROTOCOL  *BlockIo = (EFI_BLOCK_IO_PROTOCOL *)OnOwnDevice (&gEfiBlockIoProtocolGuid);
  *BlockIoOut = BlockIo;
  if ((BlockIo == NULL) || (BlockIo->Media->BlockSize != 512)) {
    return EFI_UNSUPPORTED;
  }
  return BlockIo->ReadBlocks (BlockIo, BlockIo->Media->MediaId, 0, 512, Sector);
}

// The read happens first, but its status is judged last, after the checks on the protocol and its
// media.
VOID
ProbeBlockIo (VOID)
{
  UINT8                  Sector[512];
  EFI_BLOCK_IO_PROTOCOL  *BlockIo;
  EFI_STATUS             Status = ReadBootSector (Sector, &BlockIo);

  if (!TestKitCheck ("BlockIo.OnOwnDevice", BlockIo != NULL, "block I/O on the application's device handle")) {
    return;
  }
  EFI_BLOCK_IO_MEDIA  *Media = BlockIo->Media;
  // A last block of 0xFFFF means 65,536 blocks of 512 bytes, which is 32 MiB, as the smallest
  // partition accepted.
  TestKitCheck ("BlockIo.Media", (Media->BlockSize == 512) && Media->MediaPresent && Media->LogicalPartition &&
                (Media->LastBlock >= 0xFFFF) && (BlockIo->Revision >= 0x00010000),
                "block size %u, last block %lu, present %u, partition %u, revision 0x%lx", Media->BlockSize,
                Media->LastBlock, Media->MediaPresent, Media->LogicalPartition, BlockIo->Revision);
  // A boot sector ends in 55 AA. The text at offset 0x36 is where FAT12 and FAT16 name their type;
  // comparing three letters accepts both.
  TestKitCheck ("BlockIo.ReadBlocks", !EFI_ERROR (Status) && (Sector[510] == 0x55) && (Sector[511] == 0xAA) &&
                (CompareMem (&Sector[0x36], "FAT", 3) == 0), "%r, signature %02x%02x", Status, Sector[510],
                Sector[511]);
}

// Uses block I/O as the reference: the same sector is read through both protocols and compared. If
// the reference read fails, the probe ends without a further check of its own, and ProbeBlockIo is
// the one that reports it.
VOID
ProbeDiskIo (VOID)
{
  UINT8                  Sector[512];
  UINT8                  Through[512];
  UINT8                  Tail[3]  = { 0, 0, 0x5A };  // the last byte must stay: a read of 2 writes 2
  EFI_BLOCK_IO_PROTOCOL  *BlockIo;
  EFI_DISK_IO_PROTOCOL   *DiskIo = (EFI_DISK_IO_PROTOCOL *)OnOwnDevice (&gEfiDiskIoProtocolGuid);

  if (!TestKitCheck ("DiskIo.OnOwnDevice", DiskIo != NULL, "disk I/O on the application's device handle") ||
      EFI_ERROR (ReadBootSector (Sector, &BlockIo)))
  {
    return;
  }
  EFI_STATUS  Status = DiskIo->ReadDisk (DiskIo, BlockIo->Media->MediaId, 0, sizeof (Through), Through);
  TestKitCheck ("DiskIo.ReadDisk", !EFI_ERROR (Status) && (CompareMem (Sector, Through, 512) == 0),
                "%r, same bytes as block I/O", Status);
  // Disk I/O takes byte offsets, so it must serve a range that is neither aligned to a block nor a
  // whole block long. Offset 510 with length 2 is the boot signature, and Tail should end up as 55
  // AA 5A.
  Status = DiskIo->ReadDisk (DiskIo, BlockIo->Media->MediaId, 510, 2, Tail);
  TestKitCheck ("DiskIo.UnalignedRead", !EFI_ERROR (Status) && (Tail[0] == 0x55) && (Tail[1] == 0xAA) &&
                (Tail[2] == 0x5A), "%r, %02x %02x %02x", Status, Tail[0], Tail[1], Tail[2]);
}

VOID
ProbeDiskInfo (VOID)
{
  UINTN       Count;
  EFI_HANDLE  *Handles;
  UINTN       Ahci = 0;
  // Identify data is made of little-endian 16-bit words, so bit 15 of word 0 is bit 7 of byte 1,
  // and word 27 starts at byte 54. Each word holds two model characters with the first in the high
  // byte, so "QE" is stored as 'E', 'Q'.
  UINT8       Identify[512];
  UINT32      Size   = sizeof (Identify);
  // Stays EFI_NOT_FOUND when no AHCI disk turns up. The check tests the count and the status
  // before it reads Identify, which holds nothing meaningful in that case.
  EFI_STATUS  Status = EFI_NOT_FOUND;

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiDiskInfoProtocolGuid, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DISK_INFO_PROTOCOL  *Info;
    // Disk info is one protocol for several kinds of controller; its Interface GUID tells which
    // kind, and thereby the format of the data. Handles of other kinds are passed over.
    if (!EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiDiskInfoProtocolGuid, (VOID **)&Info)) &&
        CompareGuid (&Info->Interface, &gEfiDiskInfoAhciInterfaceGuid))
    {
      Ahci++;
      // With several AHCI disks, each call overwrites the buffer and the status, so the check sees
      // the answer of the last one.
      Status = Info->Identify (Info, Identify, &Size);
    }
  }
  FreePool (Handles);
  // Word 0 bit 15 is clear for an ATA device; words 27-46 hold the model ("QEMU HARDDISK", byte-swapped).
  TestKitCheck ("DiskInfo.AhciIdentify", (Ahci >= 1) && !EFI_ERROR (Status) && (Size == 512) &&
                ((Identify[1] & 0x80) == 0) && (Identify[54] == 'E') && (Identify[55] == 'Q'),
                "%u AHCI disks, Identify %r, %u bytes", (UINT32)Ahci, Status, Size);
}

// The caller owns the returned directory handle and has to close it. NULL covers both a device
// without a file system and a volume that does not open.
STATIC EFI_FILE_PROTOCOL *
OpenRoot (VOID)
{
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *FileSystem = (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *)OnOwnDevice (
                                                                                      &gEfiSimpleFileSystemProtocolGuid);
  EFI_FILE_PROTOCOL                *Root       = NULL;
  if ((FileSystem == NULL) || EFI_ERROR (FileSystem->OpenVolume (FileSystem, &Root))) {
    return NULL;
  }
  return Root;
}

// GetInfo into pool the caller frees; NULL on failure.
STATIC VOID *
GetInfoAlloc (IN EFI_FILE_PROTOCOL *File, IN CONST EFI_GUID *Type, OUT EFI_STATUS *Status)
{
  UINTN  Size   = 0;
  VOID   *Info  = NULL;

  *Status = File->GetInfo (File, Type, &Size, NULL);
  // The size query must fail with "too small". Any other answer, success included, yields NULL, so
  // callers must test the pointer; the status serves their messages.
  if (*Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  Info = AllocateZeroPool (Size);
  if (Info == NULL) {
    *Status = EFI_OUT_OF_RESOURCES;
    return NULL;
  }
  *Status = File->GetInfo (File, Type, &Size, Info);
  // The buffer is freed here, so a caller that receives NULL has nothing to clean up.
  if (EFI_ERROR (*Status)) {
    FreePool (Info);
    return NULL;
  }
  return Info;
}

// Each stage depends on the one before: the volume, then the file, then its information and
// contents. The file is closed only if it was opened, the root in either case once it was.
VOID
ProbeSimpleFileSystem (VOID)
{
  EFI_FILE_PROTOCOL  *Root = OpenRoot ();
  EFI_FILE_PROTOCOL  *File = NULL;
  EFI_STATUS         Status;

  if (!TestKitCheck ("SimpleFileSystem.OpenVolume", Root != NULL, "on the application's device handle")) {
    return;
  }
  Status = Root->Open (Root, &File, OWN_FILE_NAME, EFI_FILE_MODE_READ, 0);
  if (TestKitCheck ("SimpleFileSystem.OpenOwnFile", !EFI_ERROR (Status), "%r", Status)) {
    EFI_FILE_INFO  *Info = (EFI_FILE_INFO *)GetInfoAlloc (File, &gEfiFileInfoGuid, &Status);
    // The name follows the fixed part of the structure, so Size must cover both:
    // SIZE_OF_EFI_FILE_INFO plus 46 bytes for the name and its terminator. The name is compared
    // without regard to case.
    TestKitCheck ("FileInfo.OwnFile", (Info != NULL) && (StriCmp (Info->FileName, OWN_FILE_NAME) == 0) &&
                  (Info->FileSize >= 0x1000) && ((Info->Attribute & EFI_FILE_DIRECTORY) == 0) &&
                  (Info->Size >= SIZE_OF_EFI_FILE_INFO + sizeof (OWN_FILE_NAME)),
                  "%r, name '%s', %lu bytes", Status, (Info == NULL) ? u"" : Info->FileName,
                  (Info == NULL) ? 0ULL : Info->FileSize);
    UINT8  Header[2] = { 0, 0 };
    // Read changes Size to the number of bytes delivered, so a short read is caught by the test
    // for exactly 2.
    UINTN  Size      = sizeof (Header);
    Status = File->Read (File, &Size, Header);
    TestKitCheck ("SimpleFileSystem.Read", !EFI_ERROR (Status) && (Size == 2) && (Header[0] == 'M') &&
                  (Header[1] == 'Z'), "%r, %u bytes", Status, (UINT32)Size);
    if (Info != NULL) {
      FreePool (Info);
    }
    File->Close (File);
  }
  Root->Close (Root);
}

// Ends quietly when the volume cannot be opened, since ProbeSimpleFileSystem records that as a
// failure.
VOID
ProbeFileSystemInfo (VOID)
{
  EFI_FILE_PROTOCOL  *Root = OpenRoot ();
  EFI_STATUS         Status;

  if (Root == NULL) {
    return;
  }
  EFI_FILE_SYSTEM_INFO  *Info = (EFI_FILE_SYSTEM_INFO *)GetInfoAlloc (Root, &gEfiFileSystemInfoGuid, &Status);
  // The 30 MiB minimum lies below the 32 MiB that ProbeBlockIo demands of the partition, as FAT's
  // own structures take part of the space. Free space must be less than the volume size because
  // the application's file occupies some of it.
  TestKitCheck ("FileSystemInfo.Volume", (Info != NULL) && (StrCmp (Info->VolumeLabel, VOLUME_LABEL) == 0) &&
                (Info->VolumeSize >= 30ULL * SIZE_1MB) && (Info->FreeSpace < Info->VolumeSize) && !Info->ReadOnly,
                "%r, label '%s', size %lu, free %lu", Status, (Info == NULL) ? u"" : Info->VolumeLabel,
                (Info == NULL) ? 0ULL : Info->VolumeSize, (Info == NULL) ? 0ULL : Info->FreeSpace);
  if (Info != NULL) {
    FreePool (Info);
  }
  Root->Close (Root);
}

// Reads the label through the information type made for it; ProbeFileSystemInfo compares the same
// label in the larger volume structure.
VOID
ProbeVolumeLabel (VOID)
{
  EFI_FILE_PROTOCOL  *Root = OpenRoot ();
  EFI_STATUS         Status;

  if (Root == NULL) {
    return;
  }
  EFI_FILE_SYSTEM_VOLUME_LABEL  *Label = (EFI_FILE_SYSTEM_VOLUME_LABEL *)GetInfoAlloc (
                                                                           Root, &gEfiFileSystemVolumeLabelInfoIdGuid, &Status);
  TestKitCheck ("FileSystemVolumeLabelInfo.Label", (Label != NULL) && (StrCmp (Label->VolumeLabel, VOLUME_LABEL) == 0),
                "%r, '%s'", Status, (Label == NULL) ? u"" : Label->VolumeLabel);
  if (Label != NULL) {
    FreePool (Label);
  }
  Root->Close (Root);
}

// The system partition's handle: its device path ends in a GPT hard-drive node of partition 1.
VOID
ProbeSystemPartition (VOID)
{
  UINTN       Count;
  EFI_HANDLE  *Handles;
  UINTN       Gpt = 0;

  // The partition type GUID is used like a protocol: it is installed on the partition's handle as
  // a marker, so a handle search finds system partitions without reading the partition table.
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiPartTypeSystemPartGuid, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST EFI_DEVICE_PATH_PROTOCOL  *Node = DevicePathFromHandle (Handles[Index]);
    CONST EFI_DEVICE_PATH_PROTOCOL  *Last = NULL;
    // Stops at the end node with Last on the node before it. Last stays NULL for a handle without
    // a device path or with an empty one, and such a handle is not counted.
    for (; (Node != NULL) && !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
      Last = Node;
    }
    if ((Last != NULL) && (DevicePathType (Last) == MEDIA_DEVICE_PATH) &&
        (DevicePathSubType (Last) == MEDIA_HARDDRIVE_DP))
    {
      CONST HARDDRIVE_DEVICE_PATH  *Hd = (CONST HARDDRIVE_DEVICE_PATH *)Last;
      // Start block 2048 is 1 MiB into a disk with 512-byte blocks. The signature and table types
      // must both say GPT, which excludes a partition from an MBR.
      Gpt += ((Hd->SignatureType == SIGNATURE_TYPE_GUID) && (Hd->MBRType == MBR_TYPE_EFI_PARTITION_TABLE_HEADER) &&
              (Hd->PartitionNumber == 1) && (Hd->PartitionStart == 2048)) ? 1 : 0;
    }
  }
  FreePool (Handles);
  // Count must be 1 as well as Gpt, so a second system partition of any other form makes the check
  // fail.
  TestKitCheck ("PartTypeSystemPart.GptPartition", (Count == 1) && (Gpt == 1),
                "%u system partitions, %u of them GPT partition 1 at LBA 2048", (UINT32)Count, (UINT32)Gpt);
}

// Goes over all firmware volumes once and gathers two results: how many can be read, and in how
// many the shell's file is found.
VOID
ProbeFirmwareVolume2 (VOID)
{
  UINTN       Count;
  EFI_HANDLE  *Handles;
  UINTN       Found      = 0;
  UINTN       Readable   = 0;
  UINTN       ShellBytes = 0;

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL  *Fv;
    EFI_FV_ATTRIBUTES              Attributes = 0;
    EFI_FV_FILETYPE                Type;
    EFI_FV_FILE_ATTRIBUTES         FileAttributes;
    UINT32                         Authentication;
    VOID                           *Buffer = NULL;
    UINTN                          Size    = 0;
    // A volume passed over here is not counted as readable, so it still makes the comparison of
    // Readable with Count fail.
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Fv))) {
      continue;
    }
    if (!EFI_ERROR (Fv->GetVolumeAttributes (Fv, &Attributes)) && ((Attributes & EFI_FV2_READ_STATUS) != 0)) {
      Readable++;
    }
    // A NULL buffer asks for the file's type and size only.
    if (!EFI_ERROR (Fv->ReadFile (Fv, &mShellFileGuid, &Buffer, &Size, &Type, &FileAttributes, &Authentication)) &&
        (Type == EFI_FV_FILETYPE_APPLICATION))
    {
      // Most volumes may lack the file, so a failed ReadFile is no error. ShellBytes belongs to
      // the last match, and the check asks for exactly one match, which makes the size
      // unambiguous.
      Found++;
      ShellBytes = Size;
    }
  }
  FreePool (Handles);
  TestKitCheck ("FirmwareVolume2.Attributes", Readable == Count, "%u of %u volumes readable", (UINT32)Readable,
                (UINT32)Count);
  TestKitCheck ("FirmwareVolume2.ReadFileShell", (Found == 1) && (ShellBytes > 0x10000),
                "shell application found in %u volumes, %u bytes", (UINT32)Found, (UINT32)ShellBytes);
}

VOID
ProbePciRootBridgeIo (VOID)
{
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL  *RootBridge;
  UINT32                           Id     = 0;
  EFI_STATUS                       Status;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiPciRootBridgeIoProtocolGuid, NULL, (VOID **)&RootBridge))) {
    return;
  }
  // q35's host bridge: vendor 8086, device 29C0.
  Status = RootBridge->Pci.Read (RootBridge, EfiPciWidthUint32, EFI_PCI_ADDRESS (0, 0, 0, 0), 1, &Id);
  // Configuration space is little-endian with the vendor id at offset 0 and the device id at
  // offset 2. One 32-bit read therefore gives the device in the upper half: 0x29C0 << 16 | 0x8086
  // is 0x29C08086.
  TestKitCheck ("PciRootBridgeIo.HostBridgeId", !EFI_ERROR (Status) && (Id == 0x29C08086U), "%r, id 0x%08x", Status,
                Id);
}

// Compares two routes to the same register: each device's PCI I/O instance, and the root bridge
// addressed by bus, device and function. A wrong location or a wrong route shows up as a
// difference.
VOID
ProbePciIo (VOID)
{
  UINTN                            Count;
  EFI_HANDLE                       *Handles;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL  *RootBridge;
  UINTN                            Same = 0;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiPciRootBridgeIoProtocolGuid, NULL, (VOID **)&RootBridge)) ||
      EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, NULL, &Count, &Handles)))
  {
    return;
  }
  // Each device's own view of its id matches the root bridge's read at the location it reports.
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL  *PciIo;
    UINTN                Segment, Bus, Device, Function;
    // The two ids start out different, so values that were never filled in cannot pass for a
    // match.
    UINT32               Own   = 0;
    UINT32               Other = 1;
    // The chain stops at the first failing call, so the location is used only after GetLocation
    // has filled it in. An id whose vendor half is 0xFFFF is what a read of an empty slot returns,
    // and it is not counted even when both routes agree on it.
    if (!EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) &&
        !EFI_ERROR (PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function)) &&
        !EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, 0, 1, &Own)) &&
        !EFI_ERROR (RootBridge->Pci.Read (RootBridge, EfiPciWidthUint32, EFI_PCI_ADDRESS (Bus, Device, Function, 0), 1,
                                          &Other)) &&
        (Own == Other) && ((Own & 0xFFFF) != 0xFFFF))
    {
      Same++;
    }
  }
  FreePool (Handles);
  // Every device must match; the minimum of 3 keeps a nearly empty bus from passing.
  TestKitCheck ("PciIo.ConfigMatchesLocation", (Count >= 3) && (Same == Count), "%u of %u devices", (UINT32)Same,
                (UINT32)Count);
}

// TRUE when a ';'-separated language list holds Code.
STATIC BOOLEAN
ListHasLanguage (IN CONST CHAR8 *List, IN CONST CHAR8 *Code)
{
  UINTN  Length = AsciiStrLen (Code);
  while ((List != NULL) && (*List != '\0')) {
    // The character after the match must end the entry, so "en" is not found in "en-US". Reading
    // List[Length] stays inside the string because the equal compare has shown that Length
    // characters are there.
    if ((AsciiStrnCmp (List, Code, Length) == 0) && ((List[Length] == ';') || (List[Length] == '\0'))) {
      return TRUE;
    }
    // Skips the rest of the entry and then its separator. For "en" in "fr;en" the first compare
    // fails, the pointer moves past "fr" and ';', and the second compare succeeds at the
    // terminator.
    while ((*List != '\0') && (*List != ';')) {
      List++;
    }
    if (*List == ';') {
      List++;
    }
  }
  return FALSE;
}

// How many instances of a component-name protocol name their driver in Language.
STATIC UINTN
CountDriverNames (IN CONST EFI_GUID *Guid, IN CONST CHAR8 *Language, OUT UINTN *Total)
{
  UINTN       Count;
  EFI_HANDLE  *Handles;
  UINTN       Named = 0;

  *Total = 0;
  // With no instance at all, both the result and Total are 0, which callers have to tell apart
  // from "all of them named".
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, Guid, NULL, &Count, &Handles))) {
    return 0;
  }
  *Total = Count;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Both protocols share this layout: GetDriverName, GetControllerName, SupportedLanguages.
    EFI_COMPONENT_NAME2_PROTOCOL  *Name;
    CHAR16                        *Text = NULL;
    // The language is looked up in the driver's own list before it is asked for a name in it. The
    // cast is there because GetDriverName takes a non-const string. An empty name does not count.
    if (!EFI_ERROR (gBS->HandleProtocol (Handles[Index], Guid, (VOID **)&Name)) &&
        ListHasLanguage (Name->SupportedLanguages, Language) &&
        !EFI_ERROR (Name->GetDriverName (Name, (CHAR8 *)Language, &Text)) && (Text != NULL) && (Text[0] != 0))
    {
      Named++;
    }
  }
  FreePool (Handles);
  return Named;
}

// ComponentName2 uses RFC 4646 language codes, hence the two-letter "en". Total must be above 0,
// or 0 of 0 would pass.
VOID
ProbeComponentName2 (VOID)
{
  UINTN  Total;
  UINTN  Named = CountDriverNames (&gEfiComponentName2ProtocolGuid, "en", &Total);
  TestKitCheck ("ComponentName2.DriverNames", (Total > 0) && (Named == Total), "%u of %u name their driver in \"en\"",
                (UINT32)Named, (UINT32)Total);
}

// The older protocol uses three-letter ISO 639-2 codes, hence "eng"; the rule for passing is the
// same as in ProbeComponentName2.
VOID
ProbeComponentName (VOID)
{
  UINTN  Total;
  UINTN  Named = CountDriverNames (&gEfiComponentNameProtocolGuid, "eng", &Total);
  TestKitCheck ("ComponentName.DriverNames", (Total > 0) && (Named == Total), "%u of %u name their driver in \"eng\"",
                (UINT32)Named, (UINT32)Total);
}

// Asks for the mode that is already set, so the answer can be compared with what the Mode
// structure says and the screen is left unchanged.
VOID
ProbeGraphicsOutput (VOID)
{
  EFI_GRAPHICS_OUTPUT_PROTOCOL          *Gop;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *Info = NULL;
  UINTN                                 Size = 0;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiGraphicsOutputProtocolGuid, NULL, (VOID **)&Gop))) {
    return;
  }
  EFI_STATUS  Status = Gop->QueryMode (Gop, Gop->Mode->Mode, &Size, &Info);
  // A scan line may be padded, so PixelsPerScanLine can exceed the horizontal resolution but not
  // fall below it.
  TestKitCheck ("GraphicsOutput.CurrentMode",
                !EFI_ERROR (Status) && (Info != NULL) && (Size >= sizeof (*Info)) &&
                (Info->HorizontalResolution == Gop->Mode->Info->HorizontalResolution) &&
                (Info->VerticalResolution == Gop->Mode->Info->VerticalResolution) &&
                (Info->HorizontalResolution >= 640) && (Info->PixelsPerScanLine >= Info->HorizontalResolution) &&
                (Gop->Mode->FrameBufferBase != 0),
                "%r, mode %u of %u, %u x %u", Status, Gop->Mode->Mode, Gop->Mode->MaxMode,
                (Info == NULL) ? 0U : Info->HorizontalResolution, (Info == NULL) ? 0U : Info->VerticalResolution);
  // QueryMode allocates the information it returns, and the caller has to free it.
  if (Info != NULL) {
    FreePool (Info);
  }
}

// Takes whichever instance LocateProtocol returns and records no check when there is none. A USB
// device descriptor is 18 bytes long and has type 1.
VOID
ProbeUsbIo (VOID)
{
  EFI_USB_IO_PROTOCOL        *UsbIo;
  EFI_USB_DEVICE_DESCRIPTOR  Descriptor;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiUsbIoProtocolGuid, NULL, (VOID **)&UsbIo))) {
    return;
  }
  EFI_STATUS  Status = UsbIo->UsbGetDeviceDescriptor (UsbIo, &Descriptor);
  TestKitCheck ("UsbIo.DeviceDescriptor", !EFI_ERROR (Status) && (Descriptor.Length == 18) &&
                (Descriptor.DescriptorType == 1), "%r, length %u, type %u", Status, Descriptor.Length,
                Descriptor.DescriptorType);
}

// The status of the lookup is not used: Dxe stays NULL without a table, and the condition and the
// message both test for that. The header size must equal the structure this application was built
// with.
VOID
ProbeDxeServicesTable (VOID)
{
  DXE_SERVICES  *Dxe = NULL;
  EfiGetSystemConfigurationTable (&gEfiDxeServicesTableGuid, (VOID **)&Dxe);
  TestKitCheck ("DxeServicesTable.Header", (Dxe != NULL) && (Dxe->Hdr.Signature == DXE_SERVICES_SIGNATURE) &&
                (Dxe->Hdr.HeaderSize == sizeof (DXE_SERVICES)), "signature 0x%lx, header size %u",
                (Dxe == NULL) ? 0ULL : Dxe->Hdr.Signature, (Dxe == NULL) ? 0U : Dxe->Hdr.HeaderSize);
}

// Walks the HOB list; returns the count of HOBs up to the end HOB, 0 when malformed.
STATIC UINTN
WalkHobs (IN CONST EFI_GUID *Name OPTIONAL, OUT BOOLEAN *NameFound)
{
  CONST UINT8  *Hob = NULL;
  UINTN        Count = 0;

  *NameFound = FALSE;
  if (EFI_ERROR (EfiGetSystemConfigurationTable (&gEfiHobListGuid, (VOID **)&Hob)) || (Hob == NULL)) {
    return 0;
  }
  // The limit ends the walk over a list that has no end HOB, and such a list gives 0 like any
  // other malformed one.
  for (; Count < 4096; Count++) {
    CONST EFI_HOB_GENERIC_HEADER  *Header = (CONST EFI_HOB_GENERIC_HEADER *)Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      // Count holds the HOBs already passed, so 1 is added for the end HOB: three HOBs and the end
      // HOB return 4.
      return Count + 1;
    }
    // A length below the 8-byte header, 0 above all, would leave the walk standing still or put it
    // inside the same HOB. HOBs are multiples of 8 bytes long, so 24 passes and 20 is refused.
    if ((Header->HobLength < sizeof (EFI_HOB_GENERIC_HEADER)) || ((Header->HobLength & 7) != 0)) {
      return 0;
    }
    // The name lies at a different place in the two HOB types that carry one, so each type has its
    // own test. A match does not end the walk, so damage further down the list is still noticed.
    if ((Name != NULL) && (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) &&
        CompareGuid (&((CONST EFI_HOB_GUID_TYPE *)Hob)->Name, Name))
    {
      *NameFound = TRUE;
    }
    if ((Name != NULL) && (Header->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) &&
        CompareGuid (&((CONST EFI_HOB_MEMORY_ALLOCATION *)Hob)->AllocDescriptor.Name, Name))
    {
      *NameFound = TRUE;
    }
    Hob += Header->HobLength;
  }
  return 0;
}

// Needs a walk that reached the end HOB as well as a match, so a name found in a malformed list
// gives FALSE.
BOOLEAN
HobListHasName (IN CONST EFI_GUID *Name)
{
  BOOLEAN  Found;
  return (WalkHobs (Name, &Found) > 0) && Found;
}

// The list must open with the handoff HOB, so the table pointer can be read as one directly. The
// walk is a separate check and does not depend on the first one passing.
VOID
ProbeHobList (VOID)
{
  CONST EFI_HOB_HANDOFF_INFO_TABLE  *Handoff = NULL;
  BOOLEAN                           Unused;

  EfiGetSystemConfigurationTable (&gEfiHobListGuid, (VOID **)&Handoff);
  TestKitCheck ("HobList.Handoff", (Handoff != NULL) && (Handoff->Header.HobType == EFI_HOB_TYPE_HANDOFF) &&
                (Handoff->Header.HobLength == sizeof (EFI_HOB_HANDOFF_INFO_TABLE)) &&
                (Handoff->Version == EFI_HOB_HANDOFF_TABLE_VERSION) &&
                (Handoff->EfiMemoryBottom < Handoff->EfiMemoryTop),
                "type %u, length %u, version 0x%x", (Handoff == NULL) ? 0U : Handoff->Header.HobType,
                (Handoff == NULL) ? 0U : Handoff->Header.HobLength, (Handoff == NULL) ? 0U : Handoff->Version);
  // WalkHobs writes its result flag unconditionally, so a variable is needed even though no name
  // is searched for. The count includes the end HOB, so the check needs at least ten others before
  // it.
  UINTN  Count = WalkHobs (NULL, &Unused);
  TestKitCheck ("HobList.WalksToEnd", Count > 10, "%u HOBs to the end HOB", (UINT32)Count);
}

// BootOrder is an array of 16-bit option numbers, so its size must be even and not 0. There is
// room for 32 entries; a longer list makes GetVariable fail and with it the check.
VOID
ProbeGlobalVariables (VOID)
{
  UINT16      Order[32];
  CHAR8       Language[16];
  UINTN       Size   = sizeof (Order);
  UINT32      Attributes = 0;
  EFI_STATUS  Status = gRT->GetVariable (u"BootOrder", &gEfiGlobalVariableGuid, &Attributes, &Size, Order);
  TestKitCheck ("GlobalVariable.BootOrder", !EFI_ERROR (Status) && (Size >= 2) && ((Size & 1) == 0) &&
                ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0), "%r, %u bytes, attributes 0x%x", Status,
                (UINT32)Size, Attributes);
  // The first call replaced Size with the length of BootOrder, so it has to be set again for the
  // new buffer.
  Size   = sizeof (Language);
  Status = gRT->GetVariable (u"PlatformLang", &gEfiGlobalVariableGuid, NULL, &Size, Language);
  // The size includes the terminator: "en" gives 3 and "en-US" gives 6. The minimum is tested
  // first, so Language[Size - 1] cannot be reached with a size of 0.
  TestKitCheck ("GlobalVariable.PlatformLang", !EFI_ERROR (Status) && (Size >= 3) && (Language[Size - 1] == '\0') &&
                (Language[0] == 'e') && (Language[1] == 'n'), "%r, %u bytes", Status, (UINT32)Size);
}
