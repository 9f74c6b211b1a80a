/** @file  The doubles of RecoveryDoubles.h. **/
#include "RecoveryDoubles.h"
#include <HostMachine.h>

#include <deque>
#include <memory>

using namespace BootExecTest;

namespace RecoveryTest {

namespace {

// Backs the firmware protocols with records the tests can steer and inspect. The installers fill a
// record, point its protocol table at the callbacks here, publish that table through Core () and
// keep the record in these file-scope owners. A callback receives only the protocol pointer and
// casts it back to the record, so the protocol must stay the first member. Tests change answers
// and read the logged calls through the returned references, which die with ResetRecoveryDoubles.
// Separate builders lay out TCG responses and NTFS volumes byte by byte.
std::deque<std::unique_ptr<FakeStorageSecurity>>  mSecurity;
std::unique_ptr<FakeLegacyRegion>                 mRegion;
std::unique_ptr<FakeLegacyBiosTable>              mBios;
// PciIo stays first because PciLocation casts the protocol pointer to the record. InstallProtocol
// is handed a pointer into Path, so Path must not be resized afterwards.
struct FakePci { EFI_PCI_IO_PROTOCOL PciIo; UINTN Bus, Device, Function; Bytes Path; EFI_HANDLE Handle; };
std::deque<std::unique_ptr<FakePci>>              mPci;

// Stores the high byte first, so 0x07FE becomes 07 FE. It never grows Data: both bytes must
// already exist.
void PutBe16 (Bytes &Data, size_t At, UINT16 Value) { Data[At] = (uint8_t)(Value >> 8); Data[At + 1] = (uint8_t)Value; }

EFI_STATUS EFIAPI
SecurityReceive (EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout, UINT8 Protocol,
                 UINT16 Specific, UINTN BufferSize, VOID *Buffer, UINTN *Transferred)
{
  auto  *Drive = (FakeStorageSecurity *)This;
  // Logged before any check, so refused requests count in Calls too.
  Drive->Calls.push_back ({ Protocol, Specific, BufferSize });
  // A stale media id wins over ReceiveStatus and over an unknown protocol.
  if (MediaId != Drive->MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Drive->ReceiveStatus != EFI_SUCCESS) {
    return Drive->ReceiveStatus;
  }
  const Bytes  *Data;
  if ((Protocol == 0) && (Specific == 0)) {
    Data = &Drive->ProtocolList;
  } else if ((Protocol == 1) && (Specific == 0x0100)) {   // ComID 1 in wire (big-endian) order
    Data = &Drive->Level0;
  } else {
    return EFI_DEVICE_ERROR;
  }
  if ((Buffer == nullptr) || (Transferred == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // The copy is bounded by the caller's buffer, while ClaimExtra only raises the reported size: a
  // 96-byte response read into 512 bytes with ClaimExtra 4096 copies 96 and reports 4192.
  size_t  Copy = std::min (Data->size (), (size_t)BufferSize);
  std::memcpy (Buffer, Data->data (), Copy);
  *Transferred = Copy + Drive->ClaimExtra;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SecuritySend (EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *, UINT32, UINT64, UINT8, UINT16, UINTN, VOID *)
{
  ADD_FAILURE () << "the discovery sends nothing to a drive";
  return EFI_UNSUPPORTED;
}

std::string RangeText (UINT32 Start, UINT32 Length)
{
  // Two 32-bit values take at most 8 hex digits each, so with the space and NUL 18 bytes are
  // enough.
  char  Text[32];
  std::snprintf (Text, sizeof (Text), "%X %X", Start, Length);
  return Text;
}

EFI_STATUS EFIAPI
RegionLock (EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity)
{
  auto  *Region = (FakeLegacyRegion *)This;
  Region->Calls.push_back ("Lock " + RangeText (Start, Length));
  // The lock state covers the whole segment, whatever range was passed.
  Region->Locked = true;
  if (Granularity != nullptr) {
    *Granularity = 0x4000;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
RegionUnLock (EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity)
{
  auto  *Region = (FakeLegacyRegion *)This;
  Region->Calls.push_back ("UnLock " + RangeText (Start, Length));
  // A scripted failure leaves Locked as it was, so a caller that writes regardless is caught by
  // WritesWhileLocked.
  if (Region->UnLockStatus != EFI_SUCCESS) {
    return Region->UnLockStatus;
  }
  // The chipset opens whole blocks; the mailbox's block must be covered.
  EXPECT_LE (Start, 0xF807AU);
  // The end is exclusive: F8000 with length 85 (hex) ends at F8085, past the last mailbox byte
  // F807E. The 64-bit sum cannot wrap.
  EXPECT_GE ((UINT64)Start + Length, 0xF807FU);
  Region->Locked = false;
  if (Granularity != nullptr) {
    *Granularity = 0x4000;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
RegionUnused (EFI_LEGACY_REGION2_PROTOCOL *, UINT32, UINT32, UINT32 *)
{
  ADD_FAILURE () << "unexpected legacy-region call";
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
BiosGetBbsInfo (EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo, UINT16 *BbsCount,
                BBS_TABLE **BbsTable)
{
  auto  *Bios = (FakeLegacyBiosTable *)This;
  // On failure the outputs stay untouched. Otherwise ReportedCount can only shorten the list: 3
  // over 8 entries reports 3, and SIZE_MAX reports 8. The caller gets a pointer into Table itself,
  // so its edits show up there and resizing Table may invalidate it.
  if (Bios->Status != EFI_SUCCESS) {
    return Bios->Status;
  }
  *HddCount = Bios->HddCount;
  *HddInfo  = Bios->Hdd;
  *BbsCount = (UINT16)std::min (Bios->ReportedCount, Bios->Table.size ());
  *BbsTable = Bios->Table.data ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
PciLocation (EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function)
{
  auto  *Pci = (FakePci *)This;
  *Segment = 0, *Bus = Pci->Bus, *Device = Pci->Device, *Function = Pci->Function;
  return EFI_SUCCESS;
}

}  // namespace

// The F segment handlers hold a bare pointer to the region, so the old mapping must not be
// accessed after this call.
void
ResetRecoveryDoubles ()
{
  mSecurity.clear ();
  mRegion.reset ();
  mBios.reset ();
  mPci.clear ();
}

Bytes
TcgProtocolList (const std::vector<uint8_t> &Protocols)
{
  // The id count sits big-endian in bytes 6 and 7 and the ids follow: { 0, 1, 2 } gives seven zero
  // bytes, then 03 00 01 02.
  Bytes  Data (8, 0);
  PutBe16 (Data, 6, (UINT16)Protocols.size ());
  Data.insert (Data.end (), Protocols.begin (), Protocols.end ());
  return Data;
}

Bytes
TcgLevel0 (const std::vector<TCG_FEATURE> &Features)
{
  Bytes  Data (48, 0);
  Data[7] = 1;   // data structure revision
  for (const auto &Feature : Features) {
    size_t  At = Data.size ();
    // Growing first gives PutBe16 and the copy existing bytes to write to.
    Data.resize (At + 4 + Feature.Body.size (), 0);
    PutBe16 (Data, At, Feature.Code);
    Data[At + 2] = 0x10;
    // Counts the body without the 4-byte descriptor header; being one byte, it holds at most 255.
    Data[At + 3] = (uint8_t)Feature.Body.size ();
    std::copy (Feature.Body.begin (), Feature.Body.end (), Data.begin () + At + 4);
  }
  // The length field does not count its own 4 bytes: three 12-byte bodies make 48 + 3 * 16 = 96
  // bytes, so it holds 92.
  UINT32  Length = (UINT32)Data.size () - 4;
  Data[0] = (uint8_t)(Length >> 24), Data[1] = (uint8_t)(Length >> 16), Data[2] = (uint8_t)(Length >> 8);
  Data[3] = (uint8_t)Length;
  return Data;
}

TCG_FEATURE
SscFeature (UINT16 Code, UINT16 BaseComId)
{
  TCG_FEATURE  Feature { Code, Bytes (12, 0) };
  PutBe16 (Feature.Body, 0, BaseComId);
  // One ComID is offered, starting at the base.
  PutBe16 (Feature.Body, 2, 1);
  return Feature;
}

TCG_FEATURE
LockingFeature (bool Supported, bool Enabled)
{
  TCG_FEATURE  Feature { 0x0002, Bytes (12, 0) };
  // Bit 0 is supported and bit 1 enabled, so the two flags can be set independently, even enabled
  // without supported (2).
  Feature.Body[0] = (uint8_t)((Supported ? 1 : 0) | (Enabled ? 2 : 0));
  return Feature;
}

FakeStorageSecurity &
InstallStorageSecurity (EFI_HANDLE Handle, UINT32 MediaId)
{
  auto  Drive = std::make_unique<FakeStorageSecurity> ();
  Drive->Protocol.ReceiveData = SecurityReceive;
  Drive->Protocol.SendData    = SecuritySend;
  Drive->MediaId              = MediaId;
  EXPECT_EQ (Core ().InstallProtocol (&Handle, gEfiStorageSecurityCommandProtocolGuid, &Drive->Protocol), EFI_SUCCESS);
  // Moving the unique_ptr leaves the record at its address, so the protocol pointer installed
  // above stays valid.
  mSecurity.push_back (std::move (Drive));
  return *mSecurity.back ();
}

FakeLegacyRegion &
AddLegacyRegion (bool Install, uint8_t Fill)
{
  mRegion = std::make_unique<FakeLegacyRegion> ();
  FakeLegacyRegion  *Region = mRegion.get ();
  std::memset (Region->Segment, Fill, sizeof (Region->Segment));
  Region->Protocol.Decode   = nullptr;
  Region->Protocol.Lock     = RegionLock;
  Region->Protocol.BootLock = RegionUnused;
  Region->Protocol.UnLock   = RegionUnLock;
  Region->Protocol.GetInfo  = nullptr;
  // Offsets count from 0xF0000. Reads start from a zero Value so that the bytes above Width come
  // back as zero.
  QzHost::HostMachine ().MapMmio (
    0xF0000, 0x10000, "legacy F segment",
    [Region] (uint64_t Offset, uint32_t Width) -> uint64_t {
      uint64_t  Value = 0;
      std::memcpy (&Value, Region->Segment + Offset, Width);
      return Value;
    },
    [Region] (uint64_t Offset, uint32_t Width, uint64_t Value) {
      // A locked write is dropped and counted rather than reported to the writer, so the test must
      // check the counter.
      if (Region->Locked) {
        Region->WritesWhileLocked++;
        return;
      }
      std::memcpy (Region->Segment + Offset, &Value, Width);
    });
  if (Install) {
    EFI_HANDLE  Handle = nullptr;
    EXPECT_EQ (Core ().InstallProtocol (&Handle, gEfiLegacyRegion2ProtocolGuid, &Region->Protocol), EFI_SUCCESS);
  }
  return *Region;
}

Bytes
MailboxBytes ()
{
  // Needs an earlier AddLegacyRegion. The range is half-open, giving five bytes, and is read
  // straight from the array whether or not the region is locked.
  return Bytes (mRegion->Segment + 0x807A, mRegion->Segment + 0x807F);
}

FakeLegacyBiosTable &
InstallLegacyBiosTable (size_t Entries)
{
  mBios = std::make_unique<FakeLegacyBiosTable> ();
  std::memset (&mBios->Protocol, 0, sizeof (mBios->Protocol));
  std::memset (mBios->Hdd, 0, sizeof (mBios->Hdd));
  mBios->Protocol.GetBbsInfo = BiosGetBbsInfo;
  mBios->Table.resize (Entries);
  for (auto &Entry : mBios->Table) {
    std::memset (&Entry, 0, sizeof (Entry));
    // Zero would be a real location, bus 0 device 0 function 0, so blank entries get FF to match
    // no such device by accident.
    Entry.Bus = Entry.Device = Entry.Function = 0xFF;
  }
  EFI_HANDLE  Handle = nullptr;
  EXPECT_EQ (Core ().InstallProtocol (&Handle, gEfiLegacyBiosProtocolGuid, &mBios->Protocol), EFI_SUCCESS);
  return *mBios;
}

EFI_HANDLE
AddPciIoAt (const Bytes &Path, UINTN Bus, UINTN Device, UINTN Function)
{
  auto  Pci = std::make_unique<FakePci> ();
  std::memset (&Pci->PciIo, 0, sizeof (Pci->PciIo));
  Pci->PciIo.GetLocation = PciLocation;
  Pci->Bus = Bus, Pci->Device = Device, Pci->Function = Function;
  Pci->Path   = Path;
  Pci->Handle = nullptr;
  // The null handle makes this first install create one; the second install then adds PCI I/O to
  // that same handle.
  EXPECT_EQ (Core ().InstallProtocol (&Pci->Handle, gEfiDevicePathProtocolGuid, Pci->Path.data ()), EFI_SUCCESS);
  EXPECT_EQ (Core ().InstallProtocol (&Pci->Handle, gEfiPciIoProtocolGuid, &Pci->PciIo), EFI_SUCCESS);
  mPci.push_back (std::move (Pci));
  return mPci.back ()->Handle;
}

Bytes
NtfsBootSector (const NTFS_GEOMETRY &Geometry)
{
  Bytes  Sector (512, 0);
  Sector[0] = 0xEB, Sector[1] = 0x52, Sector[2] = 0x90;
  std::memcpy (&Sector[3], "NTFS    ", 8);
  std::memcpy (&Sector[0x0B], &Geometry.BytesPerSector, 2);
  Sector[0x0D] = Geometry.SectorsPerCluster;
  std::memcpy (&Sector[0x30], &Geometry.MftCluster, 8);
  Sector[0x40] = Geometry.RecordCode;
  Sector[510] = 0x55, Sector[511] = 0xAA;
  return Sector;
}

UINT64
WriteNtfsVolume (QzHost::FakeDisk &Disk, UINT64 StartLba, const NTFS_GEOMETRY &Geometry, long LabelOffset)
{
  Bytes  Sector = NtfsBootSector (Geometry);
  Disk.Write (StartLba * Disk.BlockSize, Sector.data (), Sector.size ());
  // Codes from 128 up are negative powers of two: 0xF6 is 246, so 2^(256 - 246) = 1024 bytes.
  // Lower codes count clusters.
  UINT64  RecordBytes      = (Geometry.RecordCode >= 128) ? (1ULL << (256 - Geometry.RecordCode))
                                                         : (UINT64)Geometry.RecordCode * Geometry.SectorsPerCluster *
                                                           Geometry.BytesPerSector;
  UINT64  SectorsPerRecord = (Geometry.RecordCode >= 128) ? RecordBytes / Geometry.BytesPerSector
                                                         : (UINT64)Geometry.RecordCode * Geometry.SectorsPerCluster;
  // $Volume is record 3 of the MFT. With the default geometry that is StartLba + 4 * 8 + 3 * 2, or
  // StartLba + 38.
  UINT64  RecordLba        = StartLba + Geometry.MftCluster * Geometry.SectorsPerCluster + 3 * SectorsPerRecord;
  Bytes   Record (RecordBytes, 0);
  std::memcpy (Record.data (), "FILE", 4);
  Disk.Write (RecordLba * Disk.BlockSize, Record.data (), Record.size ());
  if (LabelOffset >= 0) {
    Bytes  Label = Utf16z (u"QZ_RECOVERY");
    // The label takes 24 bytes, 11 characters and the NUL in UTF-16. It is a separate write, so an
    // offset near the record's end can run past it: at 1016 of 1024, 16 bytes land beyond.
    Disk.Write (RecordLba * Disk.BlockSize + (UINT64)LabelOffset, Label.data (), Label.size ());
  }
  return RecordLba;
}

}  // namespace RecoveryTest
