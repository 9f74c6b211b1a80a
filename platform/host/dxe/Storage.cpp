/** @file  Disks, the partition driver and USB devices of the simulated platform. A disk's Block I/O
           checks the media id, presence, alignment of sizes and the block range as a real driver
           does. The partition driver reads the tables through the Block I/O it is started on, so
           it also finds the partitions of a RAM disk a module makes; every GPT length, count and
           CRC is checked before an entry is used. Owns the per-POST device handles. **/
#include "DxeInternal.h"
#include "HostDriverBinding.h"
#include "HostStorage.h"

#include <Protocol/BlockIo.h>
#include <Protocol/DiskIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

#include <cstring>

namespace QzHost {

void InstallVolume (DxeCore &Core, EFI_HANDLE *Handle, std::shared_ptr<FakeVolume> Volume);   // SimpleFs.cpp

//
// Device-path nodes.
//
DevicePathBytes
PciRootNode (UINT32 Uid)
{
  // A body holds only what follows the 4-byte node header. The type and subtype for that header
  // are passed separately.
  UINT32  Body[2] = { EISA_PNP_ID (0x0A03), Uid };
  return DevicePathNode (ACPI_DEVICE_PATH, ACPI_DP, Body, sizeof (Body));
}

DevicePathBytes
PciNode (UINT8 Device, UINT8 Function)
{
  // The PCI node stores the function before the device, the reverse of the parameter order.
  UINT8  Body[2] = { Function, Device };
  return DevicePathNode (HARDWARE_DEVICE_PATH, HW_PCI_DP, Body, sizeof (Body));
}

DevicePathBytes
SataNode (UINT16 Port, UINT16 Multiplier, UINT16 Lun)
{
  UINT16  Body[3] = { Port, Multiplier, Lun };
  return DevicePathNode (MESSAGING_DEVICE_PATH, MSG_SATA_DP, Body, sizeof (Body));
}

DevicePathBytes
UsbNode (UINT8 Port, UINT8 Interface)
{
  UINT8  Body[2] = { Port, Interface };
  return DevicePathNode (MESSAGING_DEVICE_PATH, MSG_USB_DP, Body, sizeof (Body));
}

DevicePathBytes
MacNode (const uint8_t Mac[6], UINT8 IfType)
{
  // The node reserves 32 bytes for the address and puts the interface type in byte 32. A 6-byte
  // MAC leaves bytes 6 to 31 zero.
  UINT8  Body[33] = {};
  std::memcpy (Body, Mac, 6);
  Body[32] = IfType;
  return DevicePathNode (MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Body, sizeof (Body));
}

DevicePathBytes
NvmeNode (UINT32 Namespace)
{
  // The namespace id takes the first 4 bytes; the remaining 8, the EUI-64 field, stay zero.
  UINT8  Body[12] = {};
  std::memcpy (Body, &Namespace, 4);
  return DevicePathNode (MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, Body, sizeof (Body));
}

DevicePathBytes
MakePath (std::initializer_list<DevicePathBytes> Nodes)
{
  // Starting from the bare end node means an empty list still yields a valid, empty path. Nodes
  // are appended in list order, from the root outwards.
  DevicePathBytes  Path = DevicePathEnd ();
  for (auto &Node : Nodes) {
    Path = DevicePathAppend (Path, Node);
  }
  return Path;
}

//
// Disk contents.
//
void
FakeDisk::Write (UINT64 Offset, const void *Data, size_t Size)
{
  auto  *Bytes = (const uint8_t *)Data;
  while (Size > 0) {
    UINT64  Lba   = Offset / BlockSize;
    size_t  In    = (size_t)(Offset % BlockSize);
    // A chunk ends at the block boundary. With 512-byte blocks, Offset 1000 and Size 100 give 24
    // bytes at position 488 of block 1, then 76 bytes at the start of block 2.
    size_t  Chunk = std::min (Size, (size_t)BlockSize - In);
    auto    &Block = Blocks[Lba];
    // A new block is filled with zeros, so the bytes around a partial write read back as zero. A
    // block that already has its full size is left unchanged.
    Block.resize (BlockSize, 0);
    std::memcpy (Block.data () + In, Bytes, Chunk);
    Offset += Chunk, Bytes += Chunk, Size -= Chunk;
  }
}

void
FakeDisk::Read (UINT64 Offset, void *Data, size_t Size) const
{
  auto  *Bytes = (uint8_t *)Data;
  while (Size > 0) {
    UINT64  Lba   = Offset / BlockSize;
    size_t  In    = (size_t)(Offset % BlockSize);
    size_t  Chunk = std::min (Size, (size_t)BlockSize - In);
    auto    It    = Blocks.find (Lba);
    // A block that was never written reads as zeros, and reading does not create it.
    if (It == Blocks.end ()) {
      std::memset (Bytes, 0, Chunk);
    } else {
      std::memcpy (Bytes, It->second.data () + In, Chunk);
    }
    Offset += Chunk, Bytes += Chunk, Size -= Chunk;
  }
}

// Devices hold raw pointers to the disks, their USB descriptors and these lists, so reset only
// when no device of a running POST will be used again.
void
FakeStorage::Reset ()
{
  mDisks.clear ();
  mVolumes.clear ();
  mUsb.clear ();
}

FakeDisk &
FakeStorage::AddDisk (const std::string &Name, const DevicePathBytes &Path, UINT32 BlockSize, UINT64 BlockCount,
                      bool Removable)
{
  // Each disk has its own allocation, so the returned reference survives later AddDisk calls and
  // ends with Reset.
  auto  Disk = std::make_unique<FakeDisk> ();
  Disk->Name       = Name;
  Disk->Path       = Path;
  Disk->BlockSize  = BlockSize;
  Disk->BlockCount = BlockCount;
  Disk->Removable  = Removable;
  mDisks.push_back (std::move (Disk));
  return *mDisks.back ();
}

// Returns the first disk with that name, or null. Names are not checked for duplicates when disks
// are added.
FakeDisk *
FakeStorage::Disk (const std::string &Name)
{
  for (auto &Disk : mDisks) {
    if (Disk->Name == Name) {
      return Disk.get ();
    }
  }
  return nullptr;
}

std::shared_ptr<FakeVolume>
FakeStorage::AddVolume (const DevicePathBytes &Path)
{
  // Ownership is shared with the caller, so the contents can still be filled in after the volume
  // is listed.
  auto  Volume = std::make_shared<FakeVolume> ();
  mVolumes.emplace_back (Path, Volume);
  return Volume;
}

void
FakeStorage::AddUsbDevice (const DevicePathBytes &Path, UsbDescriptors Descriptors)
{
  mUsb.emplace_back (Path, std::move (Descriptors));
}

void
FakeStorage::WriteMbr (FakeDisk &Disk, const std::vector<MbrPartition> &Partitions, UINT32 Signature)
{
  // The sector is built from zeros, so the whole boot sector is replaced, including any boot code.
  // Only the first four partitions are used, because the table has four 16-byte slots.
  uint8_t  Sector[512] = {};
  std::memcpy (Sector + 0x1B8, &Signature, 4);
  for (size_t Index = 0; (Index < Partitions.size ()) && (Index < 4); Index++) {
    uint8_t  *Entry = Sector + 0x1BE + Index * 16;
    Entry[0] = Partitions[Index].Active ? 0x80 : 0x00;
    Entry[4] = Partitions[Index].Type;
    std::memcpy (Entry + 8, &Partitions[Index].StartLba, 4);
    std::memcpy (Entry + 12, &Partitions[Index].Blocks, 4);
  }
  Sector[510] = 0x55;
  Sector[511] = 0xAA;
  Disk.Write (0, Sector, sizeof (Sector));
}

void
FakeStorage::WriteGpt (FakeDisk &Disk, const std::vector<GptPartition> &Partitions, const EFI_GUID &DiskGuid)
{
  const UINT32  Count = 128, EntrySize = 128;
  UINT64        Last  = Disk.BlockCount - 1;
  // Rounded up to whole blocks: 128 entries of 128 bytes are 16384 bytes, which is 32 blocks of
  // 512 or 4 blocks of 4096.
  UINT64        EntryBlocks = (Count * EntrySize + Disk.BlockSize - 1) / Disk.BlockSize;
  // The protective entry covers everything from block 1 to the end, capped at what its 32-bit
  // field can hold. PartitionStart looks for its type 0xEE before it tries the GPT.
  WriteMbr (Disk, { { 0xEE, 1, (UINT32)std::min<UINT64> (Last, 0xFFFFFFFFu) } }, 0);

  std::vector<uint8_t>  Entries (Count * EntrySize, 0);
  for (size_t Index = 0; Index < Partitions.size (); Index++) {
    uint8_t  *E = Entries.data () + Index * EntrySize;
    std::memcpy (E, &Partitions[Index].Type, 16);
    std::memcpy (E + 16, &Partitions[Index].Unique, 16);
    std::memcpy (E + 32, &Partitions[Index].StartLba, 8);
    std::memcpy (E + 40, &Partitions[Index].EndLba, 8);
    // The name field has room for 36 units. Copying at most 35 leaves the last one zero as
    // terminator.
    std::memcpy (E + 56, Partitions[Index].Name.c_str (), std::min<size_t> (Partitions[Index].Name.size (), 35) * 2);
  }
  // Both headers embed this CRC, so the entries must be complete before it is taken.
  UINT32  EntriesCrc = Crc32 (Entries.data (), Entries.size ());
  // Builds either header; only its own block, the block of its twin and the place of its entries
  // differ. With 1000 blocks of 512 bytes, Last is 999, the usable range is 34 to 966 and the
  // backup entries occupy 967 to 998.
  auto    Header = [&] (UINT64 MyLba, UINT64 AlternateLba, UINT64 EntriesLba) {
    std::vector<uint8_t>  H (92, 0);
    UINT32  Revision = 0x00010000, Size = 92;
    UINT64  FirstUsable = 2 + EntryBlocks, LastUsable = Last - 1 - EntryBlocks;
    std::memcpy (H.data (), "EFI PART", 8);
    std::memcpy (H.data () + 8, &Revision, 4);
    std::memcpy (H.data () + 12, &Size, 4);
    std::memcpy (H.data () + 24, &MyLba, 8);
    std::memcpy (H.data () + 32, &AlternateLba, 8);
    std::memcpy (H.data () + 40, &FirstUsable, 8);
    std::memcpy (H.data () + 48, &LastUsable, 8);
    std::memcpy (H.data () + 56, &DiskGuid, 16);
    std::memcpy (H.data () + 72, &EntriesLba, 8);
    std::memcpy (H.data () + 80, &Count, 4);
    std::memcpy (H.data () + 84, &EntrySize, 4);
    std::memcpy (H.data () + 88, &EntriesCrc, 4);
    // The CRC is taken while its own field is still zero and stored afterwards. ParseGptAt clears
    // the field again before it compares.
    UINT32  HeaderCrc = Crc32 (H.data (), H.size ());
    std::memcpy (H.data () + 16, &HeaderCrc, 4);
    return H;
  };
  auto  Primary = Header (1, Last, 2);
  auto  Backup  = Header (Last, 1, Last - EntryBlocks);
  Disk.Write (Disk.BlockSize, Primary.data (), Primary.size ());
  Disk.Write (2 * (UINT64)Disk.BlockSize, Entries.data (), Entries.size ());
  Disk.Write ((Last - EntryBlocks) * Disk.BlockSize, Entries.data (), Entries.size ());
  Disk.Write (Last * Disk.BlockSize, Backup.data (), Backup.size ());
}

FakeStorage &
HostStorage ()
{
  static FakeStorage  Storage;
  return Storage;
}

namespace {

//
// Block I/O and Disk I/O of a device: either a whole disk, or a partition of a parent Block I/O.
//
struct BlockDevice {
  // DeviceOf casts the protocol pointer straight back to the device, so this member must stay at
  // offset zero.
  EFI_BLOCK_IO_PROTOCOL  BlockIo;        // first: the protocol pointer is the device
  EFI_BLOCK_IO_MEDIA     Media;
  EFI_DISK_IO_PROTOCOL   DiskIo;
  FakeDisk               *Disk = nullptr;
  EFI_BLOCK_IO_PROTOCOL  *Parent = nullptr;
  // Added to every block number before it is passed to Parent; stays 0 for a whole disk.
  UINT64                 StartLba = 0;
  // The installed device path protocol points into this buffer, so it must not be changed or
  // reallocated while the handle exists.
  DevicePathBytes        Path;
  EFI_HANDLE             Handle = nullptr;
  EFI_USB_IO_PROTOCOL    UsbIo;
  const UsbDescriptors   *Usb = nullptr;
};

struct StorageState {
  // Handles keep pointers to the protocol structures inside a device, so each one is allocated
  // separately and does not move when the list grows.
  std::vector<std::unique_ptr<BlockDevice>>  Devices;
  EFI_DRIVER_BINDING_PROTOCOL                PartitionDriver;
  std::vector<std::pair<std::string, EFI_HANDLE>> DiskHandles;
  // Partition handles by the controller they were found on; PartitionStart adds to a list and
  // PartitionStop removes from it.
  std::map<EFI_HANDLE, std::vector<EFI_HANDLE>>   Children;
  // Runs parallel to HostStorage ().UsbDevices (): UsbOf uses the index of a table here to find
  // its descriptors there.
  std::vector<std::unique_ptr<EFI_USB_IO_PROTOCOL>> UsbOnly;
};

StorageState &
State ()
{
  // The state belongs to the current core. InstallStorage asks for it by the same name and type,
  // and all three uses must stay alike.
  return CoreService<StorageState> (CurrentCore (), "storage");
}

BlockDevice *
DeviceOf (EFI_BLOCK_IO_PROTOCOL *This)
{
  return (BlockDevice *)This;
}

BlockDevice *
DeviceOfDiskIo (EFI_DISK_IO_PROTOCOL *This)
{
  // DiskIo is not the first member, so the device is found by subtracting the member's offset.
  return BASE_CR (This, BlockDevice, DiskIo);
}

// The order of the checks decides which error a caller sees: absent media comes before a stale
// media id, and both come before faults in the buffer, size or range.
EFI_STATUS
CheckTransfer (BlockDevice *Device, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer)
{
  EFI_BLOCK_IO_MEDIA  &Media = Device->Media;
  if (!Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (MediaId != Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Media.IoAlign > 1) && (((uintptr_t)Buffer % Media.IoAlign) != 0)) {
    return EFI_INVALID_PARAMETER;         // as the controller's DMA would refuse it
  }
  if (BufferSize % Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT64  Count = BufferSize / Media.BlockSize;
  // The first test keeps the subtraction from wrapping, and nothing is added to Lba, which could
  // overflow. With LastBlock 99 and Lba 98, two blocks remain, so a Count of 3 is refused.
  if ((Lba > Media.LastBlock) || (Count > Media.LastBlock - Lba + 1)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
BlockReset (IN EFI_BLOCK_IO_PROTOCOL *This, IN BOOLEAN ExtendedVerification)
{
  return EFI_SUCCESS;
}

// Shared path of reads and writes. A partition checks the request against its own media and passes
// it to its parent, which checks it again; a whole disk ends at the FakeDisk contents.
EFI_STATUS
Transfer (BlockDevice *Device, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer, bool Write)
{
  // An empty transfer needs only present media; the media id, block number and buffer are not
  // looked at.
  if (BufferSize == 0) {
    return Device->Media.MediaPresent ? EFI_SUCCESS : EFI_NO_MEDIA;
  }
  EFI_STATUS  Status = CheckTransfer (Device, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Write && Device->Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Device->Parent != nullptr) {
    auto  *P = Device->Parent;
    // The parent is given its own current media id, since the caller's id was already compared
    // with the partition's. A partition starting at block 2048 turns its block 5 into the parent's
    // block 2053.
    return Write ? P->WriteBlocks (P, P->Media->MediaId, Lba + Device->StartLba, BufferSize, Buffer)
                 : P->ReadBlocks (P, P->Media->MediaId, Lba + Device->StartLba, BufferSize, Buffer);
  }
  FakeDisk  &Disk = *Device->Disk;
  // Every block is tested before any byte moves, so one failing block fails the whole request and
  // a write leaves the disk unchanged.
  for (UINT64 Block = Lba; Block < Lba + BufferSize / Disk.BlockSize; Block++) {
    if (Disk.FailingBlocks.count (Block) != 0) {
      return EFI_DEVICE_ERROR;
    }
  }
  if (Write) {
    Disk.Write (Lba * Disk.BlockSize, Buffer, BufferSize);
  } else {
    Disk.Read (Lba * Disk.BlockSize, Buffer, BufferSize);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
ReadBlocks (IN EFI_BLOCK_IO_PROTOCOL *This, IN UINT32 MediaId, IN EFI_LBA Lba, IN UINTN BufferSize, OUT VOID *Buffer)
{
  return Transfer (DeviceOf (This), MediaId, Lba, BufferSize, Buffer, false);
}

EFI_STATUS EFIAPI
WriteBlocks (IN EFI_BLOCK_IO_PROTOCOL *This, IN UINT32 MediaId, IN EFI_LBA Lba, IN UINTN BufferSize, IN VOID *Buffer)
{
  return Transfer (DeviceOf (This), MediaId, Lba, BufferSize, Buffer, true);
}

EFI_STATUS EFIAPI
FlushBlocks (IN EFI_BLOCK_IO_PROTOCOL *This)
{
  return EFI_SUCCESS;
}

// Byte access through whole blocks.
EFI_STATUS
DiskTransfer (BlockDevice *Device, UINT32 MediaId, UINT64 Offset, UINTN Size, VOID *Buffer, bool Write)
{
  // Widens the byte range to whole blocks, reads them, and either copies the wanted part out or
  // patches it and writes the blocks back.
  UINT32  BlockSize = Device->Media.BlockSize;
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  UINT64  First = Offset / BlockSize, LastByte = Offset + Size - 1;
  // Catches a range whose end wraps past 64 bits. Size is not zero here, so the subtraction above
  // cannot cause the wrap itself.
  if (LastByte < Offset) {
    return EFI_INVALID_PARAMETER;
  }
  // With 512-byte blocks, Offset 500 and Size 20 end at byte 519, so blocks 0 and 1 are both
  // needed and Count is 2.
  UINT64                Count = LastByte / BlockSize - First + 1;
  std::vector<uint8_t>  Blocks ((size_t)(Count * BlockSize));
  // A write reads first too, because the bytes around the patched range have to be kept. If the
  // read fails, nothing is written.
  EFI_STATUS  Status = Transfer (Device, MediaId, First, Blocks.size (), Blocks.data (), false);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (!Write) {
    std::memcpy (Buffer, Blocks.data () + (Offset - First * BlockSize), Size);
    return EFI_SUCCESS;
  }
  std::memcpy (Blocks.data () + (Offset - First * BlockSize), Buffer, Size);
  return Transfer (Device, MediaId, First, Blocks.size (), Blocks.data (), true);
}

EFI_STATUS EFIAPI
ReadDisk (IN EFI_DISK_IO_PROTOCOL *This, IN UINT32 MediaId, IN UINT64 Offset, IN UINTN BufferSize, OUT VOID *Buffer)
{
  return DiskTransfer (DeviceOfDiskIo (This), MediaId, Offset, BufferSize, Buffer, false);
}

EFI_STATUS EFIAPI
WriteDisk (IN EFI_DISK_IO_PROTOCOL *This, IN UINT32 MediaId, IN UINT64 Offset, IN UINTN BufferSize, IN VOID *Buffer)
{
  return DiskTransfer (DeviceOfDiskIo (This), MediaId, Offset, BufferSize, Buffer, true);
}

BlockDevice &
NewDevice ()
{
  // The device joins the state before it is filled in; the caller then sets its source, media,
  // path and handle. BlockIo points at the device's own Media, so later changes to Media show
  // through the protocol.
  State ().Devices.push_back (std::make_unique<BlockDevice> ());
  BlockDevice  &D = *State ().Devices.back ();
  D.BlockIo = { EFI_BLOCK_IO_PROTOCOL_REVISION, &D.Media, BlockReset, ReadBlocks, WriteBlocks, FlushBlocks };
  D.DiskIo  = { EFI_DISK_IO_PROTOCOL_REVISION, ReadDisk, WriteDisk };
  D.Media   = {};
  return D;
}

//
// USB I/O.
//
const UsbDescriptors *
UsbOf (EFI_USB_IO_PROTOCOL *This)
{
  // A USB disk carries its table inside its device, while the other USB devices are found by their
  // position in UsbOnly. A table that is in neither gives null.
  for (auto &D : State ().Devices) {
    if (&D->UsbIo == This) {
      return D->Usb;
    }
  }
  auto  &Only = State ().UsbOnly;
  // The index is valid only while the list in HostStorage keeps the order it had when
  // InstallStorage ran.
  for (size_t Index = 0; Index < Only.size (); Index++) {
    if (Only[Index].get () == This) {
      return &HostStorage ().UsbDevices ()[Index].second;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI
UsbControlTransfer (EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request, EFI_USB_DATA_DIRECTION Direction,
                    UINT32 Timeout, VOID *Data, UINTN DataLength, UINT32 *Status)
{
  // Control and bulk transfers do not reach a simulated device: they fail with a stall, and the
  // status is stored only when the caller asked for it.
  if (Status != nullptr) {
    *Status = EFI_USB_ERR_STALL;
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI
UsbBulkTransfer (EFI_USB_IO_PROTOCOL *This, UINT8 Endpoint, VOID *Data, UINTN *DataLength, UINTN Timeout, UINT32 *Status)
{
  if (Status != nullptr) {
    *Status = EFI_USB_ERR_STALL;
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI
UsbAsyncInterrupt (EFI_USB_IO_PROTOCOL *, UINT8, BOOLEAN, UINTN, UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
UsbSyncInterrupt (EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *Status)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UsbIsochronous (EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UsbAsyncIsochronous (EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
UsbGetDeviceDescriptor (EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor)
{
  const UsbDescriptors  *U = UsbOf (This);
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The string indexes 1, 2 and 3 are the ids UsbGetStringDescriptor understands. An empty string
  // is announced as index 0, which means in USB that there is none.
  USB_DEVICE_DESCRIPTOR  D = { 18, 1, 0x0200, 0, 0, 0, 64, U->VendorId, U->ProductId, 0x0100,
                               (UINT8)(U->Manufacturer.empty () ? 0 : 1), (UINT8)(U->Product.empty () ? 0 : 2),
                               (UINT8)(U->SerialNumber.empty () ? 0 : 3), 1 };
  std::memcpy (Descriptor, &D, sizeof (D));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
UsbGetConfigDescriptor (EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *Descriptor)
{
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The total length covers this descriptor, one interface and two endpoints: 9 + 9 + 14 = 32
  // bytes. Adding an endpoint also means changing the counts in the other descriptor functions.
  USB_CONFIG_DESCRIPTOR  C = { 9, 2, 9 + 9 + 7 * 2, 1, 1, 0, 0x80, 50 };
  std::memcpy (Descriptor, &C, sizeof (C));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
UsbGetInterfaceDescriptor (EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor)
{
  const UsbDescriptors  *U = UsbOf (This);
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Interface 0 announces two endpoints, matching the two indexes UsbGetEndpointDescriptor
  // answers. Class, subclass and protocol come from the descriptors of the device.
  USB_INTERFACE_DESCRIPTOR  I = { 9, 4, 0, 0, 2, U->Class, U->SubClass, U->Protocol, 0 };
  std::memcpy (Descriptor, &I, sizeof (I));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
UsbGetEndpointDescriptor (EFI_USB_IO_PROTOCOL *This, UINT8 Index, EFI_USB_ENDPOINT_DESCRIPTOR *Descriptor)
{
  // An index above 15 is an invalid argument, while 2 to 15 are legal numbers with no endpoint
  // behind them and give EFI_NOT_FOUND.
  if ((Descriptor == nullptr) || (Index > 15)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Index > 1) {
    return EFI_NOT_FOUND;
  }
  // Index 0 is bulk endpoint 1 in the IN direction (0x81), index 1 is bulk endpoint 2 OUT (0x02);
  // both have 512-byte packets.
  USB_ENDPOINT_DESCRIPTOR  E = { 7, 5, (UINT8)(Index == 0 ? 0x81 : 0x02), 2, 512, 0 };
  std::memcpy (Descriptor, &E, sizeof (E));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
UsbGetStringDescriptor (EFI_USB_IO_PROTOCOL *This, UINT16 LangId, UINT8 StringId, CHAR16 **String)
{
  const UsbDescriptors  *U = UsbOf (This);
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string  *Text = (StringId == 1) ? &U->Manufacturer : (StringId == 2) ? &U->Product
                              : (StringId == 3) ? &U->SerialNumber : nullptr;
  bool  Language = false;
  for (UINT16 Id : U->Languages) {
    Language = Language || (Id == LangId);
  }
  // An unknown id, an empty string and a language the device does not list all give the same
  // result. A device with no languages therefore has no readable strings.
  if ((Text == nullptr) || Text->empty () || !Language) {
    return EFI_NOT_FOUND;
  }
  // The caller gets its own copy from the core's allocator. The extra unit is for the terminator,
  // which c_str supplies.
  auto  *Out = (CHAR16 *)CurrentCore ().CoreAllocate ((Text->size () + 1) * 2);
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy (Out, Text->c_str (), (Text->size () + 1) * 2);
  *String = Out;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
UsbGetSupportedLanguages (EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *TableSize)
{
  // The table handed out is the device's own list, not a copy, so the caller must neither free nor
  // change it. Its size is given in bytes: two languages give 4.
  const UsbDescriptors  *U = UsbOf (This);
  if ((Table == nullptr) || (TableSize == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  *Table     = (UINT16 *)U->Languages.data ();
  *TableSize = (UINT16)(U->Languages.size () * sizeof (UINT16));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbPortReset (EFI_USB_IO_PROTOCOL *) { return EFI_SUCCESS; }

EFI_USB_IO_PROTOCOL
UsbTable ()
{
  // The entries are positional and must follow the field order of EFI_USB_IO_PROTOCOL.
  return { UsbControlTransfer, UsbBulkTransfer, UsbAsyncInterrupt, UsbSyncInterrupt, UsbIsochronous,
           UsbAsyncIsochronous, UsbGetDeviceDescriptor, UsbGetConfigDescriptor, UsbGetInterfaceDescriptor,
           UsbGetEndpointDescriptor, UsbGetStringDescriptor, UsbGetSupportedLanguages, UsbPortReset };
}

//
// The partition driver.
//
struct FoundPartition { UINT32 Number; UINT64 Start; UINT64 Blocks; HARDDRIVE_DEVICE_PATH Node; };

bool
ReadBlock (EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT64 Lba, std::vector<uint8_t> &Out)
{
  // The buffer always becomes one block of this media, so callers must check its size before using
  // offsets that a small block may not have.
  Out.assign (BlockIo->Media->BlockSize, 0);
  return !EFI_ERROR (BlockIo->ReadBlocks (BlockIo, BlockIo->Media->MediaId, Lba, Out.size (), Out.data ()));
}

// GPT partitions from the header at HeaderLba; FALSE when it or its entries are not valid.
bool
ParseGptAt (EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT64 HeaderLba, std::vector<FoundPartition> &Found)
{
  std::vector<uint8_t>  Header;
  UINT64                Last = BlockIo->Media->LastBlock;
  UINT32                BlockSize = BlockIo->Media->BlockSize;
  UINT64                MyLba;
  if (!ReadBlock (BlockIo, HeaderLba, Header) || (std::memcmp (Header.data (), "EFI PART", 8) != 0)) {
    return false;
  }
  std::memcpy (&MyLba, Header.data () + 24, 8);
  // A header names the block it lives on, so a copy found anywhere else is refused.
  if (MyLba != HeaderLba) {
    return false;
  }
  UINT32  HeaderSize, HeaderCrc, Count, EntrySize, EntriesCrc;
  UINT64  EntriesLba, FirstUsable, LastUsable;
  std::memcpy (&HeaderSize, Header.data () + 12, 4);
  std::memcpy (&HeaderCrc, Header.data () + 16, 4);
  // At least 92 bytes are needed for the fields read below, and the upper limit keeps the CRC
  // range inside the one block that was read.
  if ((HeaderSize < 92) || (HeaderSize > BlockSize)) {
    return false;
  }
  // The CRC covers the header with its CRC field as zero, so the sum is taken over a copy with
  // bytes 16 to 19 cleared.
  std::vector<uint8_t>  Check (Header.begin (), Header.begin () + HeaderSize);
  std::memset (Check.data () + 16, 0, 4);
  if (Crc32 (Check.data (), Check.size ()) != HeaderCrc) {
    return false;
  }
  std::memcpy (&FirstUsable, Header.data () + 40, 8);
  std::memcpy (&LastUsable, Header.data () + 48, 8);
  std::memcpy (&EntriesLba, Header.data () + 72, 8);
  std::memcpy (&Count, Header.data () + 80, 4);
  std::memcpy (&EntrySize, Header.data () + 84, 4);
  std::memcpy (&EntriesCrc, Header.data () + 88, 4);
  // These limits bound the entry array to 1024 * 1024 bytes before it is allocated. Requiring
  // EntriesLba <= Last also keeps the subtraction below from wrapping.
  if ((EntrySize < 128) || (EntrySize % 8 != 0) || (EntrySize > 1024) || (Count > 1024) || (EntriesLba > Last) ||
      (LastUsable > Last) || (FirstUsable > LastUsable)) {
    return false;
  }
  UINT64                Bytes  = (UINT64)Count * EntrySize;
  UINT64                Blocks = (Bytes + BlockSize - 1) / BlockSize;
  if (Blocks > Last - EntriesLba + 1) {
    return false;
  }
  std::vector<uint8_t>  Entries ((size_t)(Blocks * BlockSize));
  // Whole blocks are read, but the CRC covers only the Bytes the entries occupy, not the padding
  // of the last block.
  if (EFI_ERROR (BlockIo->ReadBlocks (BlockIo, BlockIo->Media->MediaId, EntriesLba, Entries.size (), Entries.data ())) ||
      (Crc32 (Entries.data (), (size_t)Bytes) != EntriesCrc)) {
    return false;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    const uint8_t  *E = Entries.data () + (size_t)Index * EntrySize;
    EFI_GUID       Type;
    UINT64         Start, End;
    std::memcpy (&Type, E, 16);
    std::memcpy (&Start, E + 32, 8);
    std::memcpy (&End, E + 40, 8);
    static const EFI_GUID  Unused = {};
    // A bad entry is skipped without rejecting the table. The tests also ensure End is not below
    // Start, so the block count below is at least 1.
    if (GuidEqual (Type, Unused) || (Start < FirstUsable) || (End > LastUsable) || (End < Start)) {
      continue;
    }
    // The number is the slot plus one, so gaps stay: an entry in slot 2 is partition 3 even if
    // slot 1 is unused. EndLba is inclusive, so 2048 to 4095 makes 2048 blocks.
    FoundPartition  P = { Index + 1, Start, End - Start + 1, {} };
    P.Node.PartitionNumber = P.Number;
    P.Node.PartitionStart  = Start;
    P.Node.PartitionSize   = P.Blocks;
    std::memcpy (P.Node.Signature, E + 16, 16);
    P.Node.MBRType       = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    P.Node.SignatureType = SIGNATURE_TYPE_GUID;
    Found.push_back (P);
  }
  return true;
}

// The primary table, or the backup at the last block when the primary is damaged.
bool
ParseGpt (EFI_BLOCK_IO_PROTOCOL *BlockIo, std::vector<FoundPartition> &Found)
{
  if (ParseGptAt (BlockIo, 1, Found)) {
    return true;
  }
  // ParseGptAt adds entries only after all its table checks, so a failed try leaves none behind;
  // clearing keeps the backup's result independent of that.
  Found.clear ();
  return ParseGptAt (BlockIo, BlockIo->Media->LastBlock, Found);
}

void
ParseMbr (EFI_BLOCK_IO_PROTOCOL *BlockIo, const std::vector<uint8_t> &Sector, std::vector<FoundPartition> &Found)
{
  UINT32  Signature;
  UINT32  Number = 1;
  std::memcpy (&Signature, Sector.data () + 0x1B8, 4);
  for (UINT32 Index = 0; Index < 4; Index++) {
    const uint8_t  *E = Sector.data () + 0x1BE + Index * 16;
    UINT32          Start, Blocks;
    std::memcpy (&Start, E + 8, 4);
    std::memcpy (&Blocks, E + 12, 4);
    // Numbers count the partitions found, not the table slots. An extended partition (0x05,
    // 0x0F) gets a child of its own; the logical drives inside it are not walked.
    if ((E[4] == 0) || (E[4] == 0xEE) || (Blocks == 0) || ((UINT64)Start + Blocks - 1 > BlockIo->Media->LastBlock)) {
      continue;
    }
    FoundPartition  P = { Number++, Start, Blocks, {} };
    P.Node.PartitionNumber = P.Number;
    P.Node.PartitionStart  = Start;
    P.Node.PartitionSize   = Blocks;
    // The disk signature fills 4 of the 16 signature bytes; the rest are zero from the
    // initialiser.
    std::memcpy (P.Node.Signature, &Signature, 4);
    P.Node.MBRType       = MBR_TYPE_PCAT;
    P.Node.SignatureType = SIGNATURE_TYPE_MBR;
    Found.push_back (P);
  }
}

EFI_STATUS EFIAPI
PartitionSupported (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller, IN EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
  EFI_BOOT_SERVICES      *Bs = CurrentCore ().BootServices ();
  EFI_BLOCK_IO_PROTOCOL  *BlockIo;
  if (EFI_ERROR (Bs->OpenProtocol (Controller, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo, This->DriverBindingHandle,
                                   Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  // Partitions made by this driver carry this flag, so a recursive connect does not look for
  // tables inside them.
  if (BlockIo->Media->LogicalPartition) {
    return EFI_UNSUPPORTED;
  }
  // The children extend the controller's device path, so a controller without one cannot be used.
  if (EFI_ERROR (Bs->OpenProtocol (Controller, &gEfiDevicePathProtocolGuid, nullptr, This->DriverBindingHandle,
                                   Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  VOID  *Held;
  EFI_STATUS  Status = Bs->OpenProtocol (Controller, &gEfiBlockIoProtocolGuid, &Held, This->DriverBindingHandle,
                                         Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  return Status;
}

EFI_STATUS EFIAPI
PartitionStart (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller, IN EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
  DxeCore                &Core = CurrentCore ();
  EFI_BOOT_SERVICES      *Bs   = Core.BootServices ();
  EFI_BLOCK_IO_PROTOCOL  *BlockIo;
  // Opening BY_DRIVER claims the controller until PartitionStop or the failure path below closes
  // it. An error here returns before any child exists.
  EFI_STATUS  Status = Bs->OpenProtocol (Controller, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo,
                                         This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  std::vector<FoundPartition>  Found;
  std::vector<uint8_t>         Sector;
  // The size test comes before the signature bytes are read, since offsets 510 and 511 need a
  // block of at least 512 bytes. Absent or unreadable media simply leaves Found empty.
  if (BlockIo->Media->MediaPresent && ReadBlock (BlockIo, 0, Sector) && (Sector.size () >= 512) &&
      (Sector[510] == 0x55) && (Sector[511] == 0xAA)) {
    // Only the first slot decides. When it is protective and neither GPT copy is valid, the MBR is
    // not used as a fallback and Found stays empty.
    bool  Protective = Sector[0x1BE + 4] == 0xEE;
    if (!Protective || !ParseGpt (BlockIo, Found)) {
      if (!Protective) {
        ParseMbr (BlockIo, Sector, Found);
      }
    }
  }
  // With no partitions the claim is released, so that the controller is left as it was and can be
  // tried again later.
  if (Found.empty ()) {
    Bs->CloseProtocol (Controller, &gEfiBlockIoProtocolGuid, This->DriverBindingHandle, Controller);
    return EFI_NOT_FOUND;
  }
  auto      *ParentPath = (const EFI_DEVICE_PATH_PROTOCOL *)Core.Interface (Controller, gEfiDevicePathProtocolGuid);
  // Stays null when the controller is not one of the disks installed here, such as a RAM disk made
  // by a module. Its partitions are still created, but get no prepared volume.
  FakeDisk  *Disk       = nullptr;
  for (auto &D : State ().Devices) {
    if ((D->Handle == Controller) && (D->Disk != nullptr)) {
      Disk = D->Disk;
    }
  }
  for (auto &P : Found) {
    BlockDevice  &Child = NewDevice ();
    Child.Parent   = BlockIo;
    Child.StartLba = P.Start;
    // The copy takes over block size, alignment, media id and the flags, then is narrowed to the
    // partition. LastBlock is relative to it, so 2048 blocks give 2047.
    Child.Media    = *BlockIo->Media;
    Child.Media.LogicalPartition = TRUE;
    Child.Media.LastBlock        = P.Blocks - 1;
    // The node structure begins with the 4-byte header that DevicePathNode supplies itself, so
    // only the part after it is passed.
    Child.Path = DevicePathAppend (DevicePathCopy (ParentPath),
                                   DevicePathNode (MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, (uint8_t *)&P.Node + 4,
                                                   sizeof (P.Node) - 4));
    EFI_HANDLE  Handle = nullptr;
    Core.InstallProtocol (&Handle, gEfiDevicePathProtocolGuid, Child.Path.data ());
    Core.InstallProtocol (&Handle, gEfiBlockIoProtocolGuid, &Child.BlockIo);
    Core.InstallProtocol (&Handle, gEfiDiskIoProtocolGuid, &Child.DiskIo);
    Child.Handle = Handle;
    VOID  *Interface;
    // Records the child as a user of the parent's Block I/O. Under the UEFI driver model this is
    // how a disconnect finds the children to stop, and PartitionStop closes it for each child.
    Bs->OpenProtocol (Controller, &gEfiBlockIoProtocolGuid, &Interface, This->DriverBindingHandle, Handle,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    State ().Children[Controller].push_back (Handle);
    // Volumes are keyed by partition number, so for an MBR disk the key is the position among the
    // partitions found, not the table slot.
    if ((Disk != nullptr) && (Disk->Volumes.count (P.Number) != 0)) {
      InstallVolume (Core, &Handle, Disk->Volumes[P.Number]);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
PartitionStop (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller, IN UINTN Count, IN EFI_HANDLE *Children)
{
  DxeCore            &Core = CurrentCore ();
  EFI_BOOT_SERVICES  *Bs   = Core.BootServices ();
  // In the UEFI driver model the children are stopped first, then a call with no children releases
  // the controller itself.
  if (Count == 0) {
    return Bs->CloseProtocol (Controller, &gEfiBlockIoProtocolGuid, This->DriverBindingHandle, Controller);
  }
  EFI_STATUS  Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    Bs->CloseProtocol (Controller, &gEfiBlockIoProtocolGuid, This->DriverBindingHandle, Children[Index]);
    // Everything on the child goes: its file system, Disk I/O, Block I/O and device path.
    for (const EFI_GUID &Guid : Core.ProtocolsOn (Children[Index])) {
      // A protocol that cannot be removed makes the result an error, but the remaining protocols
      // and children are still processed.
      if (EFI_ERROR (Core.UninstallProtocol (Children[Index], Guid, Core.Interface (Children[Index], Guid)))) {
        Result = EFI_DEVICE_ERROR;
      }
    }
    // Only the handle is forgotten here; the BlockDevice stays in Devices, so its memory remains
    // valid for old pointers.
    auto  &List = State ().Children[Controller];
    List.erase (std::remove (List.begin (), List.end (), Children[Index]), List.end ());
  }
  return Result;
}

VOID EFIAPI
ConnectNewBlockIo (IN EFI_EVENT Event, IN VOID *Context)
{
  EFI_BOOT_SERVICES  *Bs = CurrentCore ().BootServices ();
  EFI_HANDLE         Handle;
  UINTN              Size = sizeof (Handle);
  // A search by registration gives one new handle at a time, so the loop runs until none is left.
  // Context is dereferenced here because the registration value is filled in only after the event
  // is created.
  while (!EFI_ERROR (Bs->LocateHandle (ByRegisterNotify, nullptr, *(VOID **)Context, &Size, &Handle))) {
    Bs->ConnectController (Handle, nullptr, nullptr, TRUE);
    // LocateHandle uses the size for output as well, so it is set again before the next call.
    Size = sizeof (Handle);
  }
}

}  // namespace

EFI_HANDLE
HostDiskHandle (const std::string &Name)
{
  // Covers only the disks set up by InstallStorage and returns null for an unknown name.
  for (auto &Entry : State ().DiskHandles) {
    if (Entry.first == Name) {
      return Entry.second;
    }
  }
  return nullptr;
}

std::vector<EFI_HANDLE>
HostPartitionHandles (EFI_HANDLE Disk)
{
  // Returns a copy, so the caller can go through it while partitions are stopped. An unknown
  // handle gives an empty list.
  return State ().Children[Disk];
}

void
InstallStorage (DxeCore &Core)
{
  // Core must also be the current core, because NewDevice and the driver functions reach this
  // state through CurrentCore.
  StorageState  &S = CoreService<StorageState> (Core, "storage");
  S.PartitionDriver = { PartitionSupported, PartitionStart, PartitionStop, 0x10, Core.CoreImageHandle (), nullptr };
  EFI_HANDLE  DriverHandle = nullptr;
  Core.InstallProtocol (&DriverHandle, gEfiDriverBindingProtocolGuid, &S.PartitionDriver);
  // The handle is known only after the installation created it. The driver passes it as agent in
  // every open and close, so it must be set before a disk is connected.
  S.PartitionDriver.DriverBindingHandle = DriverHandle;

  for (auto &Disk : HostStorage ().Disks ()) {
    BlockDevice  &D = NewDevice ();
    D.Disk = Disk.get ();
    // The media fields are copied once per POST, so setting them on the FakeDisk afterwards does
    // not change this device by itself. Contents and FailingBlocks are read from the disk at each
    // transfer.
    D.Media.MediaId        = Disk->MediaId;
    D.Media.RemovableMedia = Disk->Removable;
    D.Media.MediaPresent   = Disk->Present;
    D.Media.ReadOnly       = Disk->ReadOnly;
    D.Media.BlockSize      = Disk->BlockSize;
    D.Media.IoAlign        = Disk->IoAlign;
    D.Media.LastBlock      = Disk->BlockCount - 1;
    D.Path = Disk->Path;
    EFI_HANDLE  Handle = nullptr;
    Core.InstallProtocol (&Handle, gEfiDevicePathProtocolGuid, D.Path.data ());
    if (Disk->Usb) {
      D.Usb   = Disk->Usb.get ();
      D.UsbIo = UsbTable ();
      Core.InstallProtocol (&Handle, gEfiUsbIoProtocolGuid, &D.UsbIo);
    }
    Core.InstallProtocol (&Handle, gEfiBlockIoProtocolGuid, &D.BlockIo);
    Core.InstallProtocol (&Handle, gEfiDiskIoProtocolGuid, &D.DiskIo);
    D.Handle = Handle;
    // The disks are only listed here and connected further down, after all devices and volumes are
    // installed.
    S.DiskHandles.emplace_back (Disk->Name, Handle);
  }
  for (auto &[Path, Descriptors] : HostStorage ().UsbDevices ()) {
    // One table is added for each listed device, in list order, which keeps the indexes equal for
    // UsbOf.
    S.UsbOnly.push_back (std::make_unique<EFI_USB_IO_PROTOCOL> (UsbTable ()));
    EFI_HANDLE  Handle = nullptr;
    // The handle points into the path kept by HostStorage, so that list must stay unchanged while
    // the handle is in use.
    Core.InstallProtocol (&Handle, gEfiDevicePathProtocolGuid, (VOID *)Path.data ());
    Core.InstallProtocol (&Handle, gEfiUsbIoProtocolGuid, S.UsbOnly.back ().get ());
  }
  // These volumes sit directly on a handle of their own, with no disk or partition below them.
  for (auto &[Path, Volume] : HostStorage ().Volumes ()) {
    EFI_HANDLE  Handle = nullptr;
    Core.InstallProtocol (&Handle, gEfiDevicePathProtocolGuid, (VOID *)Path.data ());
    InstallVolume (Core, &Handle, Volume);
  }
  // The board connects its disks, and every Block I/O that appears later.
  for (auto &[Name, Handle] : S.DiskHandles) {
    Core.BootServices ()->ConnectController (Handle, nullptr, nullptr, TRUE);
  }
  // The event keeps the address of this variable as its context, so it must outlive this function.
  // Each installation overwrites the value.
  static VOID  *Registration;
  EFI_EVENT    Event;
  Core.BootServices ()->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ConnectNewBlockIo, &Registration, &Event);
  // Registered after the disks are connected, so it serves the Block I/O that appears from now on,
  // such as that of a RAM disk.
  Core.BootServices ()->RegisterProtocolNotify (&gEfiBlockIoProtocolGuid, Event, &Registration);
}

}  // namespace QzHost
