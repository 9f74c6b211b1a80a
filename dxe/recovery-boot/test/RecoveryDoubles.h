/** @file  Doubles of what RecoveryBootDxe meets beyond the DXE simulation: a drive's storage-security
           protocol with a builder for TCG discovery responses (damaged lengths too), a legacy region
           whose F segment refuses and flags writes while locked, a legacy BIOS with a BBS table, PCI
           I/O devices that report their location, and NTFS volumes (boot sector and $Volume record
           with the label at a chosen offset) on MBR disks. The records live until ResetRecoveryDoubles. **/
#pragma once
#include "BootExecutionFixture.h"
#include <HostStorage.h>
#include <Protocol/StorageSecurityCommand.h>
#include <Protocol/LegacyRegion2.h>
#include <Protocol/LegacyBios.h>
#include <Protocol/PciIo.h>

namespace RecoveryTest {

using BootExecTest::Bytes;

void ResetRecoveryDoubles ();

//
// TCG discovery responses.
//
struct TCG_FEATURE { UINT16 Code; Bytes Body; };
// A security-protocol-0 list with these protocol ids.
Bytes TcgProtocolList (const std::vector<uint8_t> &Protocols);
// A Level 0 discovery: the 48-byte header (its length field counting what follows it), then the
// descriptors (version 1, their own length).
Bytes TcgLevel0 (const std::vector<TCG_FEATURE> &Features);
TCG_FEATURE SscFeature (UINT16 Code, UINT16 BaseComId);
TCG_FEATURE LockingFeature (bool Supported, bool Enabled);

struct FakeStorageSecurity {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL  Protocol;   // first
  UINT32                                 MediaId = 1;
  Bytes                                  ProtocolList;
  Bytes                                  Level0;
  EFI_STATUS                             ReceiveStatus = EFI_SUCCESS;
  // Transferred size reported beyond what was copied (a drive lying about its length).
  size_t                                 ClaimExtra = 0;
  struct Call { UINT8 Protocol; UINT16 Specific; UINTN BufferSize; };
  std::vector<Call>                      Calls;
};
FakeStorageSecurity &InstallStorageSecurity (EFI_HANDLE Handle, UINT32 MediaId);

//
// Legacy region over the F segment (0xF0000-0xFFFFF), locked at start.
//
struct FakeLegacyRegion {
  EFI_LEGACY_REGION2_PROTOCOL  Protocol;   // first
  bool                         Locked = true;
  EFI_STATUS                   UnLockStatus = EFI_SUCCESS;
  size_t                       WritesWhileLocked = 0;
  std::vector<std::string>     Calls;      // "UnLock F8000 85", "Lock F8000 85"
  uint8_t                      Segment[0x10000];
};
// Maps the F segment (filled with Fill) and, with Install, installs the protocol.
FakeLegacyRegion &AddLegacyRegion (bool Install = true, uint8_t Fill = 0x00);
// Bytes 0xF807A..0xF807E as the legacy code reads them.
Bytes MailboxBytes ();

//
// Legacy BIOS with a BBS table (GetBbsInfo only).
//
struct FakeLegacyBiosTable {
  EFI_LEGACY_BIOS_PROTOCOL  Protocol;   // first
  std::vector<BBS_TABLE>    Table;
  HDD_INFO                  Hdd[2];
  UINT16                    HddCount = 2;
  size_t                    ReportedCount = SIZE_MAX;   // BbsCount GetBbsInfo gives (else the table's size)
  EFI_STATUS                Status = EFI_SUCCESS;
};
FakeLegacyBiosTable &InstallLegacyBiosTable (size_t Entries);

// A PCI I/O handle whose GetLocation reports its bus/device/function.
EFI_HANDLE AddPciIoAt (const Bytes &Path, UINTN Bus, UINTN Device, UINTN Function);

//
// NTFS.
//
struct NTFS_GEOMETRY {
  UINT16  BytesPerSector    = 512;
  UINT8   SectorsPerCluster = 8;
  UINT64  MftCluster        = 4;
  UINT8   RecordCode        = 0xF6;   // 2^10 bytes
};
Bytes NtfsBootSector (const NTFS_GEOMETRY &Geometry);
// Writes the boot sector at StartLba and "QZ_RECOVERY" with its NUL at LabelOffset of the $Volume
// record (LabelOffset < 0: no label). Returns the record's LBA.
UINT64 WriteNtfsVolume (QzHost::FakeDisk &Disk, UINT64 StartLba, const NTFS_GEOMETRY &Geometry, long LabelOffset);

}  // namespace RecoveryTest
