/** @file  Storage and USB models of the simulated platform:
           - disks: sparse in-memory block devices (block sizes 512, 2048, 4096) with media flags,
             installed with Block I/O and Disk I/O at every POST;
           - a partition driver (a driver binding, as in real firmware) that creates MBR and GPT
             children with hard-drive device-path nodes when a disk is connected or its Block I/O
             is reinstalled; the board connects every disk it adds;
           - Simple File System volumes with labels, files and directories, on a partition child
             of a disk or on a handle of their own;
           - USB devices with their descriptors and string descriptors (a USB stick is a disk with
             a USB device on the same handle).
           Contents survive resets; handles are made anew at every POST. **/
#pragma once
#include "HostDxe.h"

#include <IndustryStandard/Usb.h>

namespace QzHost {

// Device-path nodes a board uses (without End).
DevicePathBytes PciRootNode (UINT32 Uid = 0);
DevicePathBytes PciNode (UINT8 Device, UINT8 Function);
DevicePathBytes SataNode (UINT16 Port, UINT16 Multiplier = 0xFFFF, UINT16 Lun = 0);
DevicePathBytes UsbNode (UINT8 Port, UINT8 Interface = 0);
DevicePathBytes MacNode (const uint8_t Mac[6], UINT8 IfType = 1);
DevicePathBytes NvmeNode (UINT32 Namespace);
// A whole path from nodes (End added).
DevicePathBytes MakePath (std::initializer_list<DevicePathBytes> Nodes);

struct UsbDescriptors {
  UINT16          VendorId = 0, ProductId = 0;
  UINT8           Class = 0, SubClass = 0, Protocol = 0;          // of the first interface
  std::u16string  Manufacturer, Product, SerialNumber;            // string descriptors 1, 2, 3
  std::vector<UINT16> Languages = { 0x0409 };
};

struct FakeFile {
  std::u16string                          Name;
  bool                                    Directory = false;
  UINT64                                  Attributes = 0;
  std::vector<uint8_t>                    Data;
  std::vector<std::unique_ptr<FakeFile>>  Children;
  FakeFile                                *Parent = nullptr;
  FakeFile *Child (const std::u16string &Name) const;          // case-insensitive
};

class FakeVolume {
 public:
  FakeVolume ();
  std::u16string  Label;
  bool            ReadOnly = false;
  UINT64          Size = 256ull * 1024 * 1024;
  FakeFile        Root;
  // Adds a file (directories on the way are made), "\EFI\BOOT\BOOTX64.EFI".
  FakeFile *AddFile (const std::u16string &Path, std::vector<uint8_t> Data);
  FakeFile *AddDirectory (const std::u16string &Path);
  FakeFile *Find (const std::u16string &Path);
  UINT64 Used () const;
};

struct FakeDisk {
  std::string                                   Name;
  DevicePathBytes                               Path;
  UINT32                                        BlockSize = 512;
  UINT64                                        BlockCount = 0;
  bool                                          Removable = false, Present = true, ReadOnly = false;
  UINT32                                        MediaId = 1;
  UINT32                                        IoAlign = 0;   // Block I/O buffers must be aligned to it (> 1)
  std::map<UINT64, std::vector<uint8_t>>        Blocks;        // written blocks only
  std::set<UINT64>                              FailingBlocks; // reads and writes give EFI_DEVICE_ERROR
  std::unique_ptr<UsbDescriptors>               Usb;           // a USB mass-storage device
  // Volumes on partitions (1-based partition number) of this disk.
  std::map<UINT32, std::shared_ptr<FakeVolume>> Volumes;

  void Write (UINT64 Offset, const void *Data, size_t Size);
  void Read (UINT64 Offset, void *Data, size_t Size) const;
};

struct MbrPartition { UINT8 Type; UINT32 StartLba; UINT32 Blocks; bool Active = false; };
struct GptPartition { EFI_GUID Type; EFI_GUID Unique; UINT64 StartLba; UINT64 EndLba; std::u16string Name; };

class FakeStorage {
 public:
  void Reset ();
  FakeDisk &AddDisk (const std::string &Name, const DevicePathBytes &Path, UINT32 BlockSize, UINT64 BlockCount,
                     bool Removable = false);
  FakeDisk *Disk (const std::string &Name);
  std::vector<std::unique_ptr<FakeDisk>> &Disks () { return mDisks; }
  // Partition tables written into a disk's blocks (GPT with both headers and CRCs).
  static void WriteMbr (FakeDisk &Disk, const std::vector<MbrPartition> &Partitions, UINT32 Signature = 0x51A7E5C0);
  static void WriteGpt (FakeDisk &Disk, const std::vector<GptPartition> &Partitions, const EFI_GUID &DiskGuid);
  // A volume on a handle of its own with Path.
  std::shared_ptr<FakeVolume> AddVolume (const DevicePathBytes &Path);
  const std::vector<std::pair<DevicePathBytes, std::shared_ptr<FakeVolume>>> &Volumes () const { return mVolumes; }
  // USB devices that are not disks (keyboards, hubs, NICs).
  void AddUsbDevice (const DevicePathBytes &Path, UsbDescriptors Descriptors);
  const std::vector<std::pair<DevicePathBytes, UsbDescriptors>> &UsbDevices () const { return mUsb; }

 private:
  std::vector<std::unique_ptr<FakeDisk>>                                  mDisks;
  std::vector<std::pair<DevicePathBytes, std::shared_ptr<FakeVolume>>>    mVolumes;
  std::vector<std::pair<DevicePathBytes, UsbDescriptors>>                 mUsb;
};
FakeStorage &HostStorage ();

// The handle a disk got in this POST, and the partition children the partition driver made.
EFI_HANDLE HostDiskHandle (const std::string &Name);
std::vector<EFI_HANDLE> HostPartitionHandles (EFI_HANDLE Disk);

}  // namespace QzHost
