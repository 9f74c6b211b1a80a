/** @file  The fixture of RecoveryBootDxe's white-box tests: a POST of its library build with the
           boot lists that allow the loaders, PcdSkipLockingColdReset, and disk builders (GPT disks
           with a FAT volume holding loaders, MBR disks with NTFS volumes). **/
#pragma once
#include "RecoveryDoubles.h"
#include <RecoveryBootInternal.h>
#include <HostServices.h>

namespace RecoveryTest {

using namespace BootExecTest;

enum class DISK_KIND { Sata, Nvme, UsbStick, UsbDisk, Removable };

struct LOADER_DISK {
  std::string  Name;
  DISK_KIND    Kind;
  bool         Microsoft;   // EFI\Microsoft\Boot\bootmgfw.efi
  bool         Qz;          // EFI\QZ\SystemRecovery\bootmgfw.efi
};

// The image a disk's loader file holds, and the name its runs are recorded under.
inline std::string LoaderName (const std::string &Disk, bool Microsoft) { return (Microsoft ? "ms@" : "qz@") + Disk; }
Bytes LoaderImage (const std::string &Disk, bool Microsoft);

Bytes DiskPath (DISK_KIND Kind, UINT16 Port);
// A GPT disk with one FAT volume (partition 1) holding the loaders asked for; registers them.
QzHost::FakeDisk &AddLoaderDisk (const LOADER_DISK &Disk, UINT16 Port);
// An MBR disk of BlockSize-byte blocks with these entries.
QzHost::FakeDisk &AddMbrDisk (const std::string &Name, UINT16 Port, const std::vector<QzHost::MbrPartition> &Entries,
                              UINT32 BlockSize = 512);

// A POST: BeforeCore adds the disks; the skip PCD is defined with Skip.
void StartRecoveryPost (const std::function<void ()> &BeforeCore = {}, bool Skip = false);
// The next POST on the same NV store (the first call of a test starts with an empty one).
void StartNextPost (const std::function<void ()> &BeforeCore = {});

}  // namespace RecoveryTest
