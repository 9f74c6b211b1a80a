/** @file  The embedded default board: the eight DXE drivers in the platform's dispatch order, a
           GPT system disk with an EFI system partition and a recovery partition, an MBR data disk,
           a USB stick, a wired NIC, the UEFI boot options and the default Setup variables, CMOS
           bank 2 with fast boot armed, and the RTC. **/
#include "PostSim.h"

#include <BiosInfo.h>
#include <BiosVersionPcds.h>
#include <BootOptionSettings.h>
#include <BootOrderRecord.h>
#include <CmosBank2.h>
#include <CurrentLanguage.h>
#include <HostDoubles.h>
#include <HostLegacyBios.h>
#include <LegacyBootOptions.h>
#include <HostStandardDoubles.h>
#include <ManufacturingData.h>
#include <PlatformPcds.h>
#include <Guid/GlobalVariable.h>
#include <HostMachine.h>
#include <HostServices.h>
#include <HostStorage.h>
#include <QzVariables.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace QzPost {

using namespace QzHost;

namespace {

constexpr UINT32    kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr EFI_GUID  kEspType   = { 0xC12A7328, 0xF81F, 0x11D2, { 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B } };
constexpr EFI_GUID  kBasicData = { 0xEBD0A0A2, 0xB9E5, 0x4433, { 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7 } };
// The partition ids are named constants because kEspId is needed twice: in the GPT entry and in
// the hard-drive node of Boot0000. The two must agree for the boot option to lead to the
// partition.
constexpr EFI_GUID  kEspId     = { 0x5A1E0001, 0x7B3C, 0x4D2E, { 0x8F, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01 } };
constexpr EFI_GUID  kWindowsId = { 0x5A1E0002, 0x7B3C, 0x4D2E, { 0x8F, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x02 } };
constexpr EFI_GUID  kRecoveryId = { 0x5A1E0003, 0x7B3C, 0x4D2E, { 0x8F, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x03 } };
constexpr EFI_GUID  kDiskGuid  = { 0x5A1E0000, 0x7B3C, 0x4D2E, { 0x8F, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00 } };

// The compatibility module's legacy BIOS and the platform's boot-device classes (no classes of
// either kind: every device gets a plain entry).
FakeLegacyBios              mLegacyBios;
// Both list heads are linked to themselves in ApplyDefaultBoard, before the protocol that points
// at them is installed.
LIST_ENTRY                  mLegacyClasses, mUefiClasses;
PROTECTED_DESCRIPTION_LIST  mProtected;

// The BBS table the compatibility module builds at each POST: the SATA disk on AHCI port 0, the
// USB stick and the NIC's PXE option ROM; the rest of the 32 entries unused.
void
BuildBbsTable ()
{
  // Replaces all 32 entries, so whatever the previous POST changed in the table is dropped before
  // the three devices are entered again.
  mLegacyBios.Table.assign (32, BbsEntry (0, 0, 0, 0, BBS_IGNORE_ENTRY));
  // The numbers 0x17/0, 0x14/0 and 0x1F/6 are the same ones the PciNode calls in ApplyDefaultBoard
  // use for the disk, the stick and the NIC. Change them in both places, or the legacy and UEFI
  // views of a device no longer agree.
  mLegacyBios.Table[1] = BbsEntry (BBS_HARDDISK, 0, 0x17, 0);
  mLegacyBios.Table[1].IBV1 = BBS_IBV1_AHCI_PORT_VALID | 0;
  mLegacyBios.Table[1].IBV2 = 0xFFFF;
  mLegacyBios.Table[5]  = BbsEntry (BBS_USB, 0, 0x14, 0);
  mLegacyBios.Table[17] = BbsEntry (BBS_BEV_DEVICE, 0, 0x1F, 6);
}

// These names are also the lookup keys for the image list, so each must equal the text left of '='
// there exactly.
const char *const  kDispatchOrder[] = {
  "OemSmbiosDxe", "NoticeUiDxe", "PostAuthDxe", "BriskBootDxe", "BootSequenceDxe",
  "SetupFormsDxe", "RecoveryBootDxe", "RecoveryAgentDxe",
};

// A load option as an OS or the firmware writes it: attributes, path length, description, path.
std::vector<uint8_t>
LoadOption (UINT32 Attributes, const std::u16string &Description, const DevicePathBytes &Path)
{
  // The first 6 bytes are the fixed part: 4 of attributes and 2 of path length. The description
  // and the path are appended behind them. For "UEFI: SanDisk Ultra", 19 characters, the text
  // takes (19 + 1) * 2 = 40 bytes and the path starts at offset 46.
  std::vector<uint8_t>  Out (6);
  UINT16                Length = (UINT16)Path.size ();
  std::memcpy (Out.data (), &Attributes, 4);
  std::memcpy (Out.data () + 4, &Length, 2);
  auto  *Text = (const uint8_t *)Description.c_str ();
  // The extra character is the terminating NUL, which a reader needs to find where the description
  // ends and the path begins.
  Out.insert (Out.end (), Text, Text + (Description.size () + 1) * 2);
  Out.insert (Out.end (), Path.begin (), Path.end ());
  return Out;
}

// Start and Size are in blocks of the disk, and Size is a count, not the last block. A GPT entry
// from 2048 to 206847 has the size 206847 - 2048 + 1 = 204800.
DevicePathBytes
HardDrivePath (const DevicePathBytes &Disk, UINT32 Number, UINT64 Start, UINT64 Size, const EFI_GUID &Id)
{
  HARDDRIVE_DEVICE_PATH  Node = {};
  Node.PartitionNumber = Number;
  Node.PartitionStart  = Start;
  Node.PartitionSize   = Size;
  std::memcpy (Node.Signature, &Id, 16);
  // These two fields tell a reader that the disk has a GPT and that Signature holds the
  // partition's GUID rather than an MBR disk signature.
  Node.MBRType       = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
  Node.SignatureType = SIGNATURE_TYPE_GUID;
  // The first 4 bytes of the structure are the generic node header (type, subtype, length). Only
  // the body behind them is passed on, while type and subtype go in as arguments.
  return DevicePathAppend (Disk, DevicePathNode (MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, (uint8_t *)&Node + 4,
                                                 sizeof (Node) - 4));
}

std::vector<uint8_t>
Text8 (const std::string &Text)
{
  return std::vector<uint8_t> (Text.begin (), Text.end () + 1);
}

// UCS-2 text into a fixed field of Count characters (NUL-padded).
void
PutText (CHAR16 *Field, size_t Count, const std::u16string &Text)
{
  std::memset (Field, 0, Count * sizeof (CHAR16));
  // Text longer than the field is cut. Text of exactly Count characters fills it and leaves no
  // NUL, unlike in Text16.
  std::memcpy (Field, Text.data (), std::min (Count, Text.size ()) * sizeof (CHAR16));
}

std::vector<uint8_t>
Bytes (const void *Data, size_t Size)
{
  return std::vector<uint8_t> ((const uint8_t *)Data, (const uint8_t *)Data + Size);
}

std::vector<uint8_t>
Text16 (const std::u16string &Text, size_t Size)
{
  std::vector<uint8_t>  Out (Size, 0);
  // The copy stops 2 bytes short of Size, so the last character stays NUL even when the text is
  // cut. Size must be at least 2, because the unsigned subtraction would wrap below that.
  std::memcpy (Out.data (), Text.data (), std::min (Size - 2, Text.size () * 2));
  return Out;
}

std::vector<uint8_t>
FileBytes (const std::string &Path)
{
  // A file that cannot be opened gives an empty vector and no error.
  std::ifstream  In (Path, std::ios::binary);
  return std::vector<uint8_t> (std::istreambuf_iterator<char> (In), std::istreambuf_iterator<char> ());
}

// The platform's BIOS information and current-language services of this board.
BIOS_VERSION_BLOCK  mVersionBlock;

// Each call rebuilds the one static version block and hands out its address, so all callers share
// it and a change made through the pointer lasts only until the next call. In the caller's record
// only RomSize and VersionBlock are written.
EFI_STATUS EFIAPI
BoardGetBiosInfo (OUT VOID *Record)
{
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto  *Info = (BIOS_INFO_RECORD *)Record;
  std::memset (&mVersionBlock, 0, sizeof (mVersionBlock));
  // Seven bytes are the six characters and their NUL.
  std::memcpy (mVersionBlock.FamilyName, "Q77REF", 7);
  mVersionBlock.Year = 2026, mVersionBlock.Month = 6, mVersionBlock.Day = 1;
  mVersionBlock.Major = 1, mVersionBlock.Minor = 4, mVersionBlock.Build = 2, mVersionBlock.BuildNumber = 117;
  // 16 MiB, that is 16777216 bytes.
  Info->RomSize      = 16ull << 20;
  Info->VersionBlock = &mVersionBlock;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
BoardGetCurrentLanguage (OUT UINT8 *Index)
{
  if (Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Index = 0;   // en-US, the first of PlatformLangCodes
  return EFI_SUCCESS;
}

BIOS_INFO_PROTOCOL         mBiosInfo        = { BoardGetBiosInfo };
CURRENT_LANGUAGE_PROTOCOL  mCurrentLanguage = { BoardGetCurrentLanguage };

void
PutFactoryData (FakeVariableStore &Vars)
{
  MACHINE_UNIQUE_DATA  Mud;
  PutText (Mud.SerialNumber, MUD_SERIAL_NUMBER_CHARS, u"QZ8A5F0042");
  PutText (Mud.SkuNumber, MUD_SKU_NUMBER_CHARS, u"QZ-Q77-ELITE-16G");
  PutText (Mud.ProductFamily, MUD_PRODUCT_FAMILY_CHARS, u"Qz Elite Desktop");
  PutText (Mud.SystemBoardCtNumber, MUD_SYSTEM_BOARD_CT_NUMBER_CHARS, u"PJ8A5F01CT0042");
  PutText (Mud.ProductName, MUD_PRODUCT_NAME_CHARS, u"Qz Elite 800 G1");
  // The last six bytes equal the MAC address given to the NIC in ApplyDefaultBoard.
  Mud.Uuid = { 0x3C9E5A10, 0x8A5F, 0x4D21, { 0x9B, 0x77, 0x00, 0x1B, 0x21, 0x3A, 0x4C, 0x5D } };
  ASSET_TAG_DATA  Tags;
  PutText (Tags.AssetTrackingNumber, ASSET_TAG_TEXT_CHARS, u"ASSET-000042");
  PutText (Tags.OwnershipTag, ASSET_TAG_TEXT_CHARS, u"Property of Qz Labs");
  // The asset tags go under the vendor GUID, while the other three variables go under the
  // factory-data GUID. A reader has to use the matching pair of name and GUID.
  Vars.Put (MACHINE_UNIQUE_DATA_VARIABLE_NAME, gFactoryDataVariableGuid, kNvBsRt, Bytes (&Mud, sizeof (Mud)));
  Vars.Put (ASSET_TAG_DATA_VARIABLE_NAME, gQzVendorVariableGuid, kNvBsRt, Bytes (&Tags, sizeof (Tags)));
  Vars.Put (FACTORY_CONFIG_VARIABLE_NAME, gFactoryDataVariableGuid, kNvBsRt, Text16 (u"3D3F6b7M7W8h8u.aB", FACTORY_CONFIG_SIZE));
  Vars.Put (BUILD_ID_VARIABLE_NAME, gFactoryDataVariableGuid, kNvBsRt, Text16 (u"26WWQZAT6ak#SABA#DABA", BUILD_ID_SIZE));
}

// Sets up the hardware, CMOS, PCDs and protocols in every case, and the variables only on request.
// DefaultBoard stores this function in Board.Apply.
void
ApplyDefaultBoard (const Board &Board, bool WithDefaultVariables)
{
  FakeStorage  &Storage = HostStorage ();

  // System disk: ESP, Windows, recovery partition.
  DevicePathBytes  SsdPath = MakePath ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
  FakeDisk         &Ssd    = Storage.AddDisk ("sata0", SsdPath, 512, 2097152);           // 1 GiB
  // Each entry gives the first and the last block, both inclusive. The system partition has 204800
  // blocks of 512 bytes, or 100 MiB. The recovery partition ends at 2095103, which leaves 2048
  // blocks free at the end of the disk, where a GPT keeps its backup copy.
  FakeStorage::WriteGpt (Ssd, { { kEspType, kEspId, 2048, 206847, u"EFI system partition" },
                                { kBasicData, kWindowsId, 206848, 1843199, u"Basic data partition" },
                                { kBasicData, kRecoveryId, 1843200, 2095103, u"QZ_RECOVERY" } }, kDiskGuid);
  auto  Esp = std::make_shared<FakeVolume> ();
  Esp->Label = u"SYSTEM";
  // The project's OS loader stands in for both loaders the system partition holds.
  std::vector<uint8_t>  Loader = Board.Loader.empty () ? std::vector<uint8_t> { 'M', 'Z' } : FileBytes (Board.Loader);
  // Without a loader path in the board, both files hold just the two bytes "MZ": enough to be
  // found, but not a runnable image.
  Esp->AddFile (u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi", Loader);
  Esp->AddFile (u"\\EFI\\BOOT\\BOOTX64.EFI", Loader);
  // The index is the partition number counted from 1, as in the hard-drive node of Boot0000. The
  // recovery volume is therefore 3, and partition 2 is given no volume.
  Ssd.Volumes[1] = Esp;
  auto  Recovery = std::make_shared<FakeVolume> ();
  Recovery->Label = u"QZ_RECOVERY";
  Recovery->AddFile (u"\\EFI\\QZ\\SystemRecovery\\bootmgfw.efi", { 'M', 'Z' });
  Ssd.Volumes[3] = Recovery;

  // Data disk with an MBR.
  FakeDisk  &Hdd = Storage.AddDisk ("sata1", MakePath ({ PciRootNode (), PciNode (0x17, 0), SataNode (1) }), 4096, 262144);
  // Unlike the GPT entries, an MBR entry gives the first block and a count: 256 + 261888 = 262144,
  // exactly the end of the disk. With 4096-byte blocks the partition starts at 1 MiB.
  FakeStorage::WriteMbr (Hdd, { { 0x07, 256, 261888 } }, 0x0D15CDA7);

  // A USB stick with a FAT volume.
  DevicePathBytes  StickPath = MakePath ({ PciRootNode (), PciNode (0x14, 0), UsbNode (2) });
  // 15728640 blocks of 512 bytes make 7.5 GiB. The partition written below runs from block 2048 to
  // the end: 2048 + 15726592 = 15728640.
  FakeDisk         &Stick    = Storage.AddDisk ("usb-stick", StickPath, 512, 15728640, true);
  Stick.Usb = std::make_unique<UsbDescriptors> ();
  Stick.Usb->VendorId = 0x0781, Stick.Usb->ProductId = 0x5581;
  // The USB codes for mass storage with the SCSI command set over bulk-only transport.
  Stick.Usb->Class = 8, Stick.Usb->SubClass = 6, Stick.Usb->Protocol = 0x50;
  Stick.Usb->Manufacturer = u"SanDisk", Stick.Usb->Product = u"Ultra", Stick.Usb->SerialNumber = u"4C530001";
  FakeStorage::WriteMbr (Stick, { { 0x0C, 2048, 15726592, true } }, 0x00C0FFEE);
  auto  StickVolume = std::make_shared<FakeVolume> ();
  StickVolume->Label = u"USBSTICK";
  // The default path UEFI looks for on removable media on x64. Boot0001 names only the stick and
  // no file, so it depends on this one.
  StickVolume->AddFile (u"\\EFI\\BOOT\\BOOTX64.EFI", { 'M', 'Z' });
  Stick.Volumes[1] = StickVolume;

  // The NIC: a device path only (no network stack is modelled yet).
  const uint8_t  Mac[6] = { 0x00, 0x1B, 0x21, 0x3A, 0x4C, 0x5D };
  // Registered through the USB call with empty descriptors, although its path has PCI and MAC
  // nodes and no USB node.
  Storage.AddUsbDevice (MakePath ({ PciRootNode (), PciNode (0x1F, 6), MacNode (Mac) }), UsbDescriptors {});

  // CMOS and RTC: fast boot armed, the clock at a fixed instant.
  Machine  &Machine = HostMachine ();
  RtcTime  Now;
  Now.Year = 2026, Now.Month = 6, Now.Day = 15, Now.Hour = 8, Now.Minute = 30, Now.Second = 0;
  Machine.Cmos ().SetTime (Now);
  Machine.Cmos ().SetCell (2, CMOS_FAST_BOOT_FLAGS, FAST_BOOT_FLAG_ARMED);

  // The platform's dynamic PCDs (token numbers of the PCD protocol; two token spaces of PI PCD).
  static constexpr EFI_GUID  kPlatformTokens = { 0x0B5E7C21, 0x9D44, 0x4F0A, { 0xA3, 0x6E, 0x52, 0x19, 0x8C, 0x0D, 0x7E, 0x31 } };
  // Token numbers count only within their own space, so the small numbers 1 and 2 used with these
  // two spaces cannot collide with platform tokens.
  static constexpr EFI_GUID  kDefaultsTokens = { 0x656C74A4, 0xBEB6, 0x4363, { 0x9E, 0x2C, 0x7A, 0x69, 0x34, 0x7D, 0xFC, 0xC8 } };
  static constexpr EFI_GUID  kMemoryTokens   = { 0x63826333, 0xE603, 0x4B1C, { 0x9E, 0xFA, 0x08, 0x18, 0x67, 0xC7, 0xE0, 0x17 } };
  using Kind = FakePcdStore::Kind;
  FakePcdStore  &Pcds = HostPcdDefaults ();
  Pcds.DefineNumber (kPlatformTokens, 21, "PcdUpdateMemoryTypeInfo", Kind::Boolean, 0);
  Pcds.DefineNumber (kPlatformTokens, PCD_TOKEN_BOARD_ID, "PcdBoardId", Kind::Uint16, 0x8A5F);
  // The initial value is the UCS-2 text "0000" with its NUL, 10 bytes in little-endian order.
  Pcds.Define (kPlatformTokens, PCD_TOKEN_BIOS_BUILD_TEXT, "PcdBiosBuildText", Kind::Pointer, { '0', 0, '0', 0, '0', 0, '0', 0, 0, 0 },
               PCD_BIOS_BUILD_TEXT_SIZE);
  Pcds.Define (kPlatformTokens, PCD_TOKEN_MANUFACTURER_TEXT, "PcdManufacturerText", Kind::Pointer, { 0, 0 }, 128);
  Pcds.DefineNumber (kPlatformTokens, 315, "PcdFastBootUsbConnected", Kind::Boolean, 0);
  Pcds.DefineNumber (kPlatformTokens, 316, "PcdFactoryModeEnable", Kind::Boolean, 0);
  Pcds.DefineNumber (kPlatformTokens, PCD_TOKEN_BIOS_MAJOR_VERSION, "PcdBiosMajorVersion", Kind::Uint16, 0);
  Pcds.DefineNumber (kPlatformTokens, PCD_TOKEN_BIOS_MINOR_VERSION, "PcdBiosMinorVersion", Kind::Uint16, 0);
  Pcds.DefineNumber (kPlatformTokens, 345, "PcdFingerprintCaptureActive", Kind::Boolean, 0);
  Pcds.DefineNumber (kPlatformTokens, 346, "PcdFastBootSataPortMask", Kind::Uint32, 0);
  Pcds.DefineNumber (kPlatformTokens, PCD_TOKEN_BIOS_VERSION, "PcdBiosVersion", Kind::Uint32, 0);
  Pcds.DefineNumber (kPlatformTokens, 348, "PcdSkipLockingColdReset", Kind::Boolean, 0);
  Pcds.DefineNumber (kDefaultsTokens, 1, "PcdDefaultsRequestDataSize", Kind::Uint32, 0);
  Pcds.DefineNumber (kMemoryTokens, 2, "PcdColdResetOnMemoryTypeChange", Kind::Boolean, 0);
  Pcds.DefineNumber (gQzDialogPcdTokenSpaceGuid, PCD_TOKEN_DIALOG_ACTIVE, "PcdDialogActive", Kind::Boolean, 0);

  // The installed structures have static storage, as they must stay valid for every later POST and
  // not just for this call.
  InstallDoubleEachPost (gBiosInfoProtocolGuid, &mBiosInfo);
  InstallDoubleEachPost (gCurrentLanguageProtocolGuid, &mCurrentLanguage);
  // An empty LIST_ENTRY list is a head whose two links point to itself. Left at zero, the links
  // would send a list walk to a null pointer.
  mLegacyClasses.ForwardLink = mLegacyClasses.BackLink = &mLegacyClasses;   // empty lists
  mUefiClasses.ForwardLink = mUefiClasses.BackLink = &mUefiClasses;
  BOOT_DEVICE_CLASS_PROTOCOL  &Classes = BootDeviceClassDouble ();
  Classes.LegacyClassList       = &mLegacyClasses;
  Classes.UefiClassList         = &mUefiClasses;
  Classes.ProtectedDescriptions = &mProtected;
  InstallDoubleEachPost (gBootDeviceClassProtocolGuid, &Classes);
  BuildBbsTable ();
  InstallDoubleEachPost (gEfiLegacyBiosProtocolGuid, &mLegacyBios.Protocol);
  // Runs before the early return below, so the preset is applied even when the default variables
  // are not wanted.
  if (Board.Preset == "passwords") {
    ApplyPasswordsBoard ();
  }

  // Leaves the variable store without the defaults below, so a caller that brings its own
  // variables does not get them overwritten here.
  if (!WithDefaultVariables) {
    return;
  }
  FakeVariableStore  &Vars = HostDxe ().Variables ();
  PutFactoryData (Vars);
  // Partition number, start, size and id repeat the first GPT entry written above. A change to
  // that entry has to be made here as well.
  DevicePathBytes    WindowsPath = DevicePathAppend (HardDrivePath (SsdPath, 1, 2048, 204800, kEspId),
                                                     FilePathNode (u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi"));
  Vars.Put (u"Boot0000", gEfiGlobalVariableGuid, kNvBsRt, LoadOption (LOAD_OPTION_ACTIVE, u"Windows Boot Manager", WindowsPath));
  Vars.Put (u"Boot0001", gEfiGlobalVariableGuid, kNvBsRt, LoadOption (LOAD_OPTION_ACTIVE, u"UEFI: SanDisk Ultra", StickPath));
  // A list of little-endian 16-bit option numbers: 0x0000 and then 0x0001, so the disk is tried
  // before the stick. { 1, 0, 0, 0 } would put the stick first.
  Vars.Put (u"BootOrder", gEfiGlobalVariableGuid, kNvBsRt, { 0, 0, 1, 0 });
  // A 16-bit count of seconds, here 2.
  Vars.Put (u"Timeout", gEfiGlobalVariableGuid, kNvBsRt, { 2, 0 });
  Vars.Put (u"PlatformLang", gEfiGlobalVariableGuid, kNvBsRt, Text8 ("en-US"));
  // The older form of the language variable, with a three-letter code. It has to name the same
  // language as PlatformLang.
  Vars.Put (u"Lang", gEfiGlobalVariableGuid, kNvBsRt, Text8 ("eng"));
  // Not stored as non-volatile, unlike PlatformLang. en-US has to stay first, because
  // BoardGetCurrentLanguage reports index 0 for it.
  Vars.Put (u"PlatformLangCodes", gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
            Text8 ("en-US;da-DA;de-DE;es-ES;fi-FI;fr-FR;it-IT;ja-JA;nl-BE;no-NO;pt-PT;sv-SV;zh-CN;zh-TW;ru-RU"));
  // A 64-bit mask in little-endian order. Bit 0 says that the OS may ask for the firmware's setup
  // screen at the next boot; OsIndications below starts with no such request.
  Vars.Put (u"OsIndicationsSupported", gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
            { 1, 0, 0, 0, 0, 0, 0, 0 });
  Vars.Put (u"OsIndications", gEfiGlobalVariableGuid, kNvBsRt, { 0, 0, 0, 0, 0, 0, 0, 0 });
  // Setup: network boot off, fast boot on, no start-up delay, CD-ROM and USB storage may boot.
  Vars.Put (BOOT_OPTION_SETTINGS_VARIABLE, gQzVendorVariableGuid, kNvBsRt, { 0, 0, 1, 0, 1, 1 });
  // Setup's "UEFI Boot Order" box checked, the list not built yet (the first POST fills it).
  BOOT_ORDER_RECORD  UefiList = {};
  // Everything else in the record stays zero.
  UefiList.ListEnabled = 1;
  Vars.Put (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, BOOT_ORDER_RECORD_ATTRIBUTES, Bytes (&UefiList, sizeof (UefiList)));
}

}  // namespace

void
ScriptBoardKeys (const Board &Board)
{
  BuildBbsTable ();   // the compatibility module builds it afresh at each POST
  if (Board.Preset == "passwords") {
    TypePasswords (Board.Typed);
  }
}

// Only describes the board; the simulated machine is not touched until Apply is called. An image
// list that cannot be opened is not reported and simply leaves the paths empty. A preset other
// than "default" or "passwords" returns a default-constructed Board.
Board
DefaultBoard (const std::string &ImageList, const std::string &Preset)
{
  Board                                      B;
  std::vector<std::pair<std::string, std::string>>  Built;
  std::ifstream                              List (ImageList);
  std::string                                Line;
  while (std::getline (List, Line)) {
    // Splits at the first '=', so a path may itself contain one: "A=/x/b=1.efi" gives the name "A"
    // and the path "/x/b=1.efi". Lines without '=' are skipped.
    size_t  Eq = Line.find ('=');
    if (Eq != std::string::npos) {
      Built.emplace_back (Line.substr (0, Eq), Line.substr (Eq + 1));
    }
  }
  if ((Preset != "default") && (Preset != "passwords")) {
    return Board ();
  }
  B.Name   = (Preset == "passwords") ? "passwords (Q77 reference board, both Setup passwords set)" : "default (Q77 reference board)";
  B.Preset = Preset;
  if (Preset == "passwords") {
    B.Typed = { u"letmein", u"P0wer-On" };   // a wrong power-on password, then the right one
  }
  B.Apply  = ApplyDefaultBoard;
  for (auto &[BuiltName, BuiltPath] : Built) {
    if (BuiltName == "QzOsLoaderApp") {
      B.Loader = BuiltPath;
    }
  }
  // The dispatch order comes from the table and not from the order of lines in the image list. If
  // a name is listed twice, the later path wins.
  for (const char *Name : kDispatchOrder) {
    std::string  Path;
    for (auto &[BuiltName, BuiltPath] : Built) {
      if (BuiltName == Name) {
        Path = BuiltPath;
      }
    }
    // A driver missing from the list is still added, with an empty path, so the entry keeps its
    // place in the order.
    B.Dispatch.push_back ({ Name, Path });
  }
  return B;
}

}  // namespace QzPost
