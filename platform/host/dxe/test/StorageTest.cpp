/** @file  Disks, the partition driver, file-system volumes and USB devices of the simulated platform. **/
#include <gtest/gtest.h>

#include "HostStorage.h"
#include <Protocol/BlockIo.h>
#include <Protocol/DiskIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

using namespace QzHost;

namespace {

// Sets up fake disks, writes partition tables and files to them, and checks the protocols found on
// the disk and partition handles. The fixture gives each test a disk named ssd with two GPT
// partitions and a volume on the first; two tests reset the platform again and add disks of their
// own. Handles come from HostDiskHandle and HostPartitionHandles, and Get fetches a protocol from
// either. The partition tables are written before the handles are first asked for; a table changed
// later needs Block I/O reinstalled to be seen.
constexpr EFI_GUID  mEspType  = { 0xC12A7328, 0xF81F, 0x11D2, { 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B } };
constexpr EFI_GUID  mDataType = { 0xEBD0A0A2, 0xB9E5, 0x4433, { 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7 } };
// The three identifiers differ only in their first field, so comparing a signature tells a
// partition from its neighbour and from the disk.
constexpr EFI_GUID  mEspId    = { 0x11111111, 0x2222, 0x3333, { 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55 } };
constexpr EFI_GUID  mDataId   = { 0x11111112, 0x2222, 0x3333, { 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55 } };
constexpr EFI_GUID  mDiskGuid = { 0x11111113, 0x2222, 0x3333, { 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55 } };

// Returns standard output and standard error as one text, or an empty string if the pipe can't be
// opened. The exit status is dropped, so callers judge by the text.
std::string
RunCommand (const std::string &Command)
{
  FILE         *Pipe = popen ((Command + " 2>&1").c_str (), "r");
  std::string  Output;
  char         Line[512];
  while ((Pipe != nullptr) && (fgets (Line, sizeof (Line), Pipe) != nullptr)) {
    Output += Line;
  }
  if (Pipe != nullptr) {
    pclose (Pipe);
  }
  return Output;
}

// Writes the disk as a raw image for outside tools. Disk.Blocks holds blocks by LBA, and gaps
// between them become zeros in the file.
void
SaveImage (const FakeDisk &Disk, const std::string &Path)
{
  std::ofstream  Out (Path, std::ios::binary | std::ios::trunc);
  for (auto &[Lba, Block] : Disk.Blocks) {
    Out.seekp ((std::streamoff)(Lba * Disk.BlockSize));
    Out.write ((const char *)Block.data (), (std::streamsize)Block.size ());
  }
  Out.close ();
  // The stream has to be closed first so that its data is in the file before the size is set. Mode
  // "r+" keeps that data, where "w" would empty the file.
  std::FILE  *File = std::fopen (Path.c_str (), "r+");
  // Sets the size to that of the whole disk, 524288 * 512 bytes for ssd, even if the last blocks
  // were never written. Tools look for the backup GPT header in the last block.
  ftruncate (fileno (File), (off_t)(Disk.BlockCount * Disk.BlockSize));
  std::fclose (File);
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    DiskPath = MakePath ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
    // The block count is worked out from left to right: 4 MiB / 512 = 8192, times 64 = 524288.
    FakeDisk  &Disk = HostStorage ().AddDisk ("ssd", DiskPath, 512, 4 * 1024 * 1024 / 512 * 64);   // 256 MiB
    // First and last LBA are both part of the partition: 206847 - 2048 + 1 = 204800 blocks, or 100
    // MiB. The second one starts at the very next block and has the same size.
    FakeStorage::WriteGpt (Disk, { { mEspType, mEspId, 2048, 206847, u"EFI system partition" },
                                   { mDataType, mDataId, 206848, 411647, u"data" } }, mDiskGuid);
    auto  Volume = std::make_shared<FakeVolume> ();
    Volume->Label = u"SYSTEM";
    Volume->AddFile (u"\\EFI\\BOOT\\BOOTX64.EFI", { 'M', 'Z' });
    // Volumes is keyed by partition number, which starts at 1, while the list of partition handles
    // starts at 0. This volume is reached through handle 0.
    Disk.Volumes[1] = Volume;
  }
  // The interface comes back untyped and is simply cast, so T must be the structure that belongs
  // to Guid; nothing checks the pair.
  template <class T> T *Get (EFI_HANDLE Handle, const EFI_GUID &Guid)
  {
    return (T *)HostDxe ().Core ().Interface (Handle, Guid);
  }
  DevicePathBytes  DiskPath;
};

TEST_F (StorageTest, GptDiskGetsPartitionChildrenWithHardDriveNodes)
{
  std::string  Image = testing::TempDir () + "/gpt-disk.img";
  SaveImage (*HostStorage ().Disk ("ssd"), Image);
  // An independent tool judges the table first, so the checks below rest on a valid GPT.
  std::string  Verdict = RunCommand ("sgdisk -v '" + Image + "'");
  std::remove (Image.c_str ());
  EXPECT_NE (Verdict.find ("No problems found"), std::string::npos) << Verdict;

  EFI_HANDLE  Disk     = HostDiskHandle ("ssd");
  auto        Children = HostPartitionHandles (Disk);
  ASSERT_EQ (Children.size (), 2u);
  auto    *Path = (const uint8_t *)Get<EFI_DEVICE_PATH_PROTOCOL> (Children[1], gEfiDevicePathProtocolGuid);
  // DiskPath ends with a 4-byte end node. The child's path repeats the nodes before it and puts
  // the hard drive node in its place.
  size_t  Prefix = DiskPath.size () - 4;
  ASSERT_EQ (std::memcmp (Path, DiskPath.data (), Prefix), 0);
  HARDDRIVE_DEVICE_PATH  Node;
  std::memcpy (&Node, Path + Prefix, sizeof (Node));
  EXPECT_EQ (Node.Header.Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ (Node.Header.SubType, MEDIA_HARDDRIVE_DP);
  EXPECT_EQ (Node.PartitionNumber, 2u);
  EXPECT_EQ (Node.PartitionStart, 206848u);
  // 411647 - 206848 + 1 = 204800.
  EXPECT_EQ (Node.PartitionSize, 204800u);
  // The signature is the partition's own GUID, not its type GUID or the disk's.
  EXPECT_EQ (std::memcmp (Node.Signature, &mDataId, 16), 0);
  EXPECT_EQ (Node.MBRType, MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
  EXPECT_EQ (Node.SignatureType, SIGNATURE_TYPE_GUID);

  // The child's blocks are the partition's.
  auto    *BlockIo = Get<EFI_BLOCK_IO_PROTOCOL> (Children[1], gEfiBlockIoProtocolGuid);
  EXPECT_TRUE (BlockIo->Media->LogicalPartition);
  // Counted from the start of the partition, so it is the size less one, not the disk's LBA
  // 411647.
  EXPECT_EQ (BlockIo->Media->LastBlock, 204799u);
  // Written through the whole disk at byte 105906176, then read back below as block 0 of the
  // child. This proves that the partition start is added to the LBA.
  HostStorage ().Disk ("ssd")->Write (206848ull * 512, "DATA", 4);
  uint8_t  Block[512];
  ASSERT_EQ (BlockIo->ReadBlocks (BlockIo, BlockIo->Media->MediaId, 0, 512, Block), EFI_SUCCESS);
  EXPECT_EQ (std::memcmp (Block, "DATA", 4), 0);
}

TEST_F (StorageTest, MbrDiskAndACorruptGptAndAReinstallRescan)
{
  HostPlatformReset ();
  FakeDisk  &Mbr = HostStorage ().AddDisk ("mbr", MakePath ({ PciRootNode (), PciNode (0x17, 0), SataNode (1) }), 512, 100000);
  // The second slot is empty and the extended partition sits in the third. It starts at 40063 = 63
  // + 40000, right behind the first.
  FakeStorage::WriteMbr (Mbr, { { 0x07, 63, 40000, true }, { 0, 0, 0 }, { 0x05, 40063, 1000 } }, 0xCAFEF00D);
  FakeDisk  &Bad = HostStorage ().AddDisk ("bad", MakePath ({ PciRootNode (), PciNode (0x17, 0), SataNode (2) }), 512, 100000);
  FakeStorage::WriteGpt (Bad, { { mDataType, mDataId, 2048, 4095, u"x" } }, mDiskGuid);
  uint8_t  Flip = 0xFF;
  // Block 2 is the first block of the primary entries. Byte 3 belongs to the type GUID of the
  // first entry and is 0xEB there, so writing 0xFF does change it.
  Bad.Write (2 * 512 + 3, &Flip, 1);                 // primary entries no longer match their CRC
  FakeDisk  &Backup = HostStorage ().AddDisk ("backup", MakePath ({ PciRootNode (), PciNode (0x17, 0), SataNode (3) }), 512, 100000);
  FakeStorage::WriteGpt (Backup, { { mDataType, mDataId, 2048, 4095, u"x" } }, mDiskGuid);
  Backup.Write (2 * 512 + 3, &Flip, 1);              // only the primary copy is damaged
  // The backup header is in the last block, 99999, and its entries take the 32 blocks before it,
  // from 99967. With this write both copies on Bad are damaged.
  Bad.Write ((100000 - 1 - 32) * 512ull + 3, &Flip, 1);

  auto  Children = HostPartitionHandles (HostDiskHandle ("mbr"));
  ASSERT_EQ (Children.size (), 2u);                    // the extended partition is a child, not walked
  auto  *Extended = (const uint8_t *)Get<EFI_DEVICE_PATH_PROTOCOL> (Children[1], gEfiDevicePathProtocolGuid);
  HARDDRIVE_DEVICE_PATH  Second;
  // Counts back from the end of the path: 4 bytes of end node, then the size of one hard drive
  // node. This finds the last node whatever comes before it.
  std::memcpy (&Second, Extended + DevicePathSize ((const EFI_DEVICE_PATH_PROTOCOL *)Extended) - 4 - sizeof (Second),
               sizeof (Second));
  EXPECT_EQ (Second.PartitionNumber, 2u);              // numbered by partitions found, not by slot
  auto  *Path = (const uint8_t *)Get<EFI_DEVICE_PATH_PROTOCOL> (Children[0], gEfiDevicePathProtocolGuid);
  HARDDRIVE_DEVICE_PATH  Node;
  std::memcpy (&Node, Path + DevicePathSize ((const EFI_DEVICE_PATH_PROTOCOL *)Path) - 4 - sizeof (Node), sizeof (Node));
  EXPECT_EQ (Node.PartitionStart, 63u);
  EXPECT_EQ (Node.SignatureType, SIGNATURE_TYPE_MBR);
  UINT32  Signature;
  // An MBR signature fills just the first 4 of the 16 signature bytes.
  std::memcpy (&Signature, Node.Signature, 4);
  EXPECT_EQ (Signature, 0xCAFEF00Du);
  EXPECT_TRUE (HostPartitionHandles (HostDiskHandle ("bad")).empty ());
  EXPECT_EQ (HostPartitionHandles (HostDiskHandle ("backup")).size (), 1u);   // found through the backup

  // Repairing the table and reinstalling Block I/O makes the children appear.
  EFI_HANDLE  BadHandle = HostDiskHandle ("bad");
  // Writes both copies anew, which undoes the two damaged bytes.
  FakeStorage::WriteGpt (Bad, { { mDataType, mDataId, 2048, 4095, u"x" } }, mDiskGuid);
  auto  *BlockIo = Get<EFI_BLOCK_IO_PROTOCOL> (BadHandle, gEfiBlockIoProtocolGuid);
  // Old and new interface are the same pointer. Nothing is swapped; the call only announces that
  // the disk should be looked at again.
  ASSERT_EQ (HostDxe ().Core ().BootServices ()->ReinstallProtocolInterface (BadHandle, &gEfiBlockIoProtocolGuid, BlockIo,
                                                                               BlockIo), EFI_SUCCESS);
  EXPECT_EQ (HostPartitionHandles (BadHandle).size (), 1u);
}

TEST_F (StorageTest, BlockIoChecksLikeARealDriver)
{
  FakeDisk  *Disk = HostStorage ().Disk ("ssd");
  Disk->FailingBlocks.insert (7);
  auto     *BlockIo = Get<EFI_BLOCK_IO_PROTOCOL> (HostDiskHandle ("ssd"), gEfiBlockIoProtocolGuid);
  UINT32   Id       = BlockIo->Media->MediaId;
  uint8_t  Buffer[1024];
  // The media ID is off by one, as if the caller still held that of an earlier medium.
  EXPECT_EQ (BlockIo->ReadBlocks (BlockIo, Id + 1, 0, 512, Buffer), EFI_MEDIA_CHANGED);
  // 500 is not a multiple of the 512-byte block size.
  EXPECT_EQ (BlockIo->ReadBlocks (BlockIo, Id, 0, 500, Buffer), EFI_BAD_BUFFER_SIZE);
  // Two blocks from the last one run one block past the end.
  EXPECT_EQ (BlockIo->ReadBlocks (BlockIo, Id, BlockIo->Media->LastBlock, 1024, Buffer), EFI_INVALID_PARAMETER);
  // Blocks 6 and 7 are read and only 7 is set to fail, so an error in a later block must fail the
  // whole request.
  EXPECT_EQ (BlockIo->ReadBlocks (BlockIo, Id, 6, 1024, Buffer), EFI_DEVICE_ERROR);
  auto  *DiskIo = Get<EFI_DISK_IO_PROTOCOL> (HostDiskHandle ("ssd"), gEfiDiskIoProtocolGuid);
  // Bytes 1000 to 1029 cross the block boundary at 1024: 24 bytes land in block 1 and 6 in block
  // 2.
  ASSERT_EQ (DiskIo->WriteDisk (DiskIo, Id, 1000, 30, (VOID *)"straddles two blocks of a disk"), EFI_SUCCESS);
  char  Text[31] = {};
  ASSERT_EQ (DiskIo->ReadDisk (DiskIo, Id, 1000, 30, Text), EFI_SUCCESS);
  EXPECT_STREQ (Text, "straddles two blocks of a disk");
}

TEST_F (StorageTest, VolumeOnThePartitionServesFilesDirectoriesAndLabel)
{
  EFI_HANDLE  Esp = HostPartitionHandles (HostDiskHandle ("ssd"))[0];
  auto        *Fs = Get<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL> (Esp, gEfiSimpleFileSystemProtocolGuid);
  ASSERT_NE (Fs, nullptr);
  EFI_FILE_PROTOCOL  *Root = nullptr, *File = nullptr, *Dir = nullptr;
  ASSERT_EQ (Fs->OpenVolume (Fs, &Root), EFI_SUCCESS);
  // The file was added in upper case, so this also checks that lookup ignores case.
  ASSERT_EQ (Root->Open (Root, &File, u"\\efi\\boot\\bootx64.efi", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  char   Data[8] = {};
  UINTN  Size    = sizeof (Data);
  ASSERT_EQ (File->Read (File, &Size, Data), EFI_SUCCESS);
  EXPECT_EQ (Size, 2u);
  // The file was opened for reading only.
  EXPECT_EQ (File->Write (File, &Size, Data), EFI_ACCESS_DENIED);
  File->Close (File);
  EXPECT_EQ (Root->Open (Root, &File, u"\\EFI\\Missing.efi", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);

  ASSERT_EQ (Root->Open (Root, &File, u"\\EFI\\QZ\\log.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
             EFI_NOT_FOUND);                          // the directory does not exist
  // Create makes the last part of the path only, so it works here, where \EFI exists.
  ASSERT_EQ (Root->Open (Root, &File, u"\\EFI\\log.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
             EFI_SUCCESS);
  Size = 5;
  ASSERT_EQ (File->Write (File, &Size, (VOID *)"hello"), EFI_SUCCESS);
  File->Close (File);

  ASSERT_EQ (Root->Open (Root, &Dir, u"EFI", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  std::vector<std::u16string>  Names;
  for (;;) {
    alignas (8) uint8_t  Buffer[256];
    // Read replaces Size with the bytes it returned, so it is set again for each entry. A size of
    // 0 marks the end of the directory.
    Size = sizeof (Buffer);
    ASSERT_EQ (Dir->Read (Dir, &Size, Buffer), EFI_SUCCESS);
    if (Size == 0) {
      break;
    }
    Names.push_back (((EFI_FILE_INFO *)Buffer)->FileName);
  }
  EXPECT_EQ (Names, (std::vector<std::u16string> { u".", u"..", u"BOOT", u"log.txt" }));
  UINTN  Small = 4;
  // Back to the first entry, so the next read is about "." again.
  Dir->SetPosition (Dir, 0);
  EXPECT_EQ (Dir->Read (Dir, &Small, nullptr), EFI_BUFFER_TOO_SMALL);
  // The needed size is reported even without a buffer: the fixed part of the record plus 4 bytes
  // for one character and its terminator.
  EXPECT_EQ (Small, SIZE_OF_EFI_FILE_INFO + sizeof (u"."));

  alignas (8) uint8_t  Label[64];
  Size = sizeof (Label);
  ASSERT_EQ (Root->GetInfo (Root, &gEfiFileSystemVolumeLabelInfoIdGuid, &Size, Label), EFI_SUCCESS);
  EXPECT_EQ (std::u16string ((CHAR16 *)Label), u"SYSTEM");
  // Looks into the volume behind the protocol: the 5 bytes of "hello" arrived there, and the name
  // matches in another case.
  EXPECT_EQ (HostStorage ().Disk ("ssd")->Volumes[1]->Find (u"\\EFI\\LOG.TXT")->Data.size (), 5u);
}

TEST_F (StorageTest, UsbStickHasDescriptorsAndStrings)
{
  HostPlatformReset ();
  FakeDisk  &Stick = HostStorage ().AddDisk ("usb", MakePath ({ PciRootNode (), PciNode (0x14, 0), UsbNode (3) }), 512, 65536, true);
  // The manufacturer is left unset, so its string index must read 0, which means no string in USB.
  Stick.Usb = std::make_unique<UsbDescriptors> ();
  Stick.Usb->VendorId = 0x0781, Stick.Usb->ProductId = 0x5581, Stick.Usb->Class = 8, Stick.Usb->SubClass = 6;
  Stick.Usb->Protocol = 0x50, Stick.Usb->Product = u"Ultra";
  auto  *Usb = Get<EFI_USB_IO_PROTOCOL> (HostDiskHandle ("usb"), gEfiUsbIoProtocolGuid);
  ASSERT_NE (Usb, nullptr);
  EFI_USB_DEVICE_DESCRIPTOR     Device;
  EFI_USB_INTERFACE_DESCRIPTOR  Interface;
  ASSERT_EQ (Usb->UsbGetDeviceDescriptor (Usb, &Device), EFI_SUCCESS);
  EXPECT_EQ (Device.IdVendor, 0x0781);
  EXPECT_EQ (Device.StrManufacturer, 0);
  ASSERT_EQ (Usb->UsbGetInterfaceDescriptor (Usb, &Interface), EFI_SUCCESS);
  EXPECT_EQ (Interface.InterfaceClass, 8);
  CHAR16  *Text = nullptr;
  ASSERT_EQ (Usb->UsbGetStringDescriptor (Usb, 0x0409, Device.StrProduct, &Text), EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Text), u"Ultra");
  // The string was allocated from pool for the caller, who has to free it.
  HostDxe ().Core ().BootServices ()->FreePool (Text);
  // Same string index, but a language the stick does not offer.
  EXPECT_EQ (Usb->UsbGetStringDescriptor (Usb, 0x0407, Device.StrProduct, &Text), EFI_NOT_FOUND);
  EXPECT_TRUE (Get<EFI_BLOCK_IO_PROTOCOL> (HostDiskHandle ("usb"), gEfiBlockIoProtocolGuid)->Media->RemovableMedia);
}

}  // namespace
