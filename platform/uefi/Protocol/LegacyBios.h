/** @file  Legacy BIOS protocol of the compatibility support module (CSM): BIOS calls, option ROMs,
           the BBS table of legacy boot devices and the legacy boot itself. The BBS and HDD records are
           shared with 16-bit code and byte-packed. **/
#pragma once
#include "../UefiServiceTables.h"
#include "DevicePath.h"

// Declares the table that lets UEFI code use a legacy BIOS, along with the records both sides
// exchange. Int86 and FarCall86 run 16-bit code with a register image, and the ROM calls find and
// install option ROMs. GetBbsInfo gives access to the tables of boot devices and IDE channels;
// LegacyBoot takes a BBS device path and starts the boot. GetLegacyRegion and CopyLegacyRegion
// reserve and fill memory that 16-bit code can reach. Layouts are byte-exact, so the size and
// offset checks matter as much as the declarations.
inline constexpr EFI_GUID gEfiLegacyBiosProtocolGuid = {
  0xdb9a1e3d, 0x45cb, 0x4abb, { 0x85, 0x3b, 0xe5, 0x38, 0x7f, 0xdb, 0x2e, 0x2d }
};

// ---- BBS table ----
// BootPriority values besides 0 (first) and up.
#define BBS_DO_NOT_BOOT_FROM     0xFFFC
// The special values fill the top of the UINT16 range, so a real priority must stay below 0xFFFC.
// Code that sorts or renumbers entries has to leave these out, or an ignored entry would be taken
// for a very late boot device.
#define BBS_LOWEST_PRIORITY      0xFFFD
#define BBS_UNPRIORITIZED_ENTRY  0xFFFE
#define BBS_IGNORE_ENTRY         0xFFFF

// DeviceType values.
#define BBS_FLOPPY         0x01
#define BBS_HARDDISK       0x02
#define BBS_CDROM          0x03
#define BBS_PCMCIA         0x04
#define BBS_USB            0x05
#define BBS_EMBED_NETWORK  0x06
// Not the next number after the network type: the values jump from 0x06 to 0x80, so they cannot
// index a dense array.
#define BBS_BEV_DEVICE     0x80
#define BBS_UNKNOWN        0xFF

// StatusFlags.MediaPresent values.
#define BBS_MEDIA_NOT_PRESENT      0
// Unknown is 1 and present is 2, so a plain nonzero test would also accept media whose state is
// unknown.
#define BBS_MEDIA_PRESENT_UNKNOWN  1
#define BBS_MEDIA_PRESENT          2

#define MAX_IDE_CONTROLLER  8

#pragma pack(push, 1)

// Bit fields fill from the low bit: Enabled is bit 8, Failed bit 9 and MediaPresent bits 10 and
// 11. An enabled entry with media present reads 0x0100 | (2 << 10) = 0x0900.
typedef struct {
  UINT16  OldPosition  : 4;
  UINT16  Reserved1    : 4;
  UINT16  Enabled      : 1;
  UINT16  Failed       : 1;
  UINT16  MediaPresent : 2;
  UINT16  Reserved2    : 4;
} BBS_STATUS_FLAGS;

// Strings are real-mode segment:offset pointers into the legacy region.
typedef struct {
  UINT16            BootPriority;
  // Packing puts this 32-bit field at offset 2. Access it through the structure, since a plain
  // UINT32 pointer to it would be misaligned.
  UINT32            Bus;
  UINT32            Device;
  UINT32            Function;
  UINT8             Class;
  UINT8             SubClass;
  // The offset comes before the segment, the order of a real-mode far pointer in memory. The
  // linear address is segment * 16 + offset: F000:1234 is 0xF1234.
  UINT16            MfgStringOffset;
  UINT16            MfgStringSegment;
  UINT16            DeviceType;
  BBS_STATUS_FLAGS  StatusFlags;
  UINT16            BootHandlerOffset;
  UINT16            BootHandlerSegment;
  UINT16            DescStringOffset;
  UINT16            DescStringSegment;
  UINT32            InitPerReserved;
  UINT32            AdditionalIrq13Handler;
  UINT32            AdditionalIrq18Handler;
  UINT32            AdditionalIrq19Handler;
  UINT32            AdditionalIrq40Handler;
  // This single byte at offset 52 puts the fields behind it at odd offsets: 53, 57, 61 and 65,
  // with the entry ending at 69.
  UINT8             AssignedDriveNumber;
  UINT32            AdditionalIrq41Handler;
  UINT32            AdditionalIrq46Handler;
  UINT32            IBV1;
  UINT32            IBV2;
} BBS_TABLE;

// HDD_INFO.Status bits.
#define HDD_PRIMARY               0x01
// The bits are not grouped by drive: 0x04, 0x10 and 0x20 describe the master, 0x08, 0x40 and 0x80
// the slave. A primary channel with a hard disk as master and a CD-ROM as slave is 0x01 | 0x20 |
// 0x08 = 0x29.
#define HDD_SECONDARY             0x02
#define HDD_MASTER_ATAPI_CDROM    0x04
#define HDD_SLAVE_ATAPI_CDROM     0x08
#define HDD_MASTER_IDE            0x20
#define HDD_SLAVE_IDE             0x40
#define HDD_MASTER_ATAPI_ZIPDISK  0x10
#define HDD_SLAVE_ATAPI_ZIPDISK   0x80

// The IDENTIFY block as 256 words, 512 bytes, left undecoded; users pick words by index.
typedef struct {
  UINT16  Raw[256];
} ATAPI_IDENTIFY;

// One IDE channel: its PCI location, ports, IRQ and the IDENTIFY data of master and slave.
typedef struct {
  UINT16          Status;
  UINT32          Bus;
  UINT32          Device;
  UINT32          Function;
  UINT16          CommandBaseAddress;
  UINT16          ControlBaseAddress;
  UINT16          BusMasterAddress;
  UINT8           HddIrq;
  // Index 0 is the master and 1 the slave. The array starts at odd offset 21, so its words are
  // misaligned in memory; check the Status bits before relying on either half.
  ATAPI_IDENTIFY  IdentifyDrive[2];
} HDD_INFO;

// Register images passed to and returned by Int86 and FarCall86.
typedef struct {
  UINT32  EAX;
  UINT32  EBX;
  UINT32  ECX;
  UINT32  EDX;
  UINT32  ESI;
  UINT32  EDI;
  UINT32  EFlags;
  // The segment registers begin at byte 28 in the dword and the word view alike, so they can be
  // set through either one.
  UINT16  ES;
  UINT16  CS;
  UINT16  SS;
  UINT16  DS;
  UINT16  FS;
  UINT16  GS;
  UINT32  EBP;
  UINT32  ESP;
} EFI_DWORD_REGS;

// Each Reserved member covers the upper half of the 32-bit register, which keeps AX, BX and the
// rest at the offsets of EAX, EBX and so on.
typedef struct {
  UINT16  AX;
  UINT16  ReservedAX;
  UINT16  BX;
  UINT16  ReservedBX;
  UINT16  CX;
  UINT16  ReservedCX;
  UINT16  DX;
  UINT16  ReservedDX;
  UINT16  SI;
  UINT16  ReservedSI;
  UINT16  DI;
  UINT16  ReservedDI;
  UINT16  Flags;
  UINT16  ReservedFlags;
  UINT16  ES;
  UINT16  CS;
  UINT16  SS;
  UINT16  DS;
  UINT16  FS;
  UINT16  GS;
  UINT16  BP;
  UINT16  ReservedBP;
  UINT16  SP;
  UINT16  ReservedSP;
} EFI_WORD_REGS;

// Covers only the first 16 bytes, EAX to EDX, because the other registers have no byte halves.
typedef struct {
  UINT8   AL;
  UINT8   AH;
  UINT16  ReservedAX;
  UINT8   BL;
  UINT8   BH;
  UINT16  ReservedBX;
  UINT8   CL;
  UINT8   CH;
  UINT16  ReservedCX;
  UINT8   DL;
  UINT8   DH;
  UINT16  ReservedDX;
} EFI_BYTE_REGS;

// Three views of the same 48 bytes. Setting E.EAX to 0x0000E820 makes X.AX 0xE820, H.AH 0xE8 and
// H.AL 0x20. Writing through X or H leaves the upper halves as they were, so zero the whole union
// before filling it.
typedef union {
  EFI_DWORD_REGS  E;
  EFI_WORD_REGS   X;
  EFI_BYTE_REGS   H;
} EFI_IA32_REGISTER_SET;

// One byte of flags, filled from bit 0; ExecuteHddDiagnosticsFlag alone is 0x04.
typedef struct {
  UINT8  DirectoryServiceValidity   : 1;
  UINT8  RabcaUsedFlag              : 1;
  UINT8  ExecuteHddDiagnosticsFlag  : 1;
  UINT8  Reserved                   : 5;
} UDC_ATTRIBUTES;

#pragma pack(pop)

static_assert (sizeof (BBS_STATUS_FLAGS) == 2, "BBS status flags");
// The entry size is the stride of the table: entry 2 starts at byte 138. Without the packing,
// padding would enlarge the entry and every entry after the first would be misread.
static_assert (sizeof (BBS_TABLE) == 69, "BBS table entry");
static_assert (OFFSET_OF (BBS_TABLE, Bus) == 2, "BBS Bus");
static_assert (OFFSET_OF (BBS_TABLE, Device) == 6, "BBS Device");
static_assert (OFFSET_OF (BBS_TABLE, Function) == 10, "BBS Function");
static_assert (OFFSET_OF (BBS_TABLE, Class) == 14, "BBS Class");
static_assert (OFFSET_OF (BBS_TABLE, SubClass) == 15, "BBS SubClass");
static_assert (OFFSET_OF (BBS_TABLE, DeviceType) == 20, "BBS DeviceType");
static_assert (OFFSET_OF (BBS_TABLE, StatusFlags) == 22, "BBS StatusFlags");
static_assert (OFFSET_OF (BBS_TABLE, DescStringOffset) == 28, "BBS description");
static_assert (OFFSET_OF (BBS_TABLE, InitPerReserved) == 32, "BBS InitPerReserved");
static_assert (OFFSET_OF (BBS_TABLE, AssignedDriveNumber) == 52, "BBS AssignedDriveNumber");
static_assert (OFFSET_OF (BBS_TABLE, IBV1) == 0x3D, "BBS IBV1");
static_assert (OFFSET_OF (BBS_TABLE, IBV2) == 0x41, "BBS IBV2");
static_assert (sizeof (ATAPI_IDENTIFY) == 512, "IDENTIFY data");
static_assert (OFFSET_OF (HDD_INFO, HddIrq) == 20, "HDD info IRQ");
// 21 bytes of channel data plus two IDENTIFY blocks give 1045 bytes per channel.
static_assert (sizeof (HDD_INFO) == 21 + 2 * 512, "HDD info");
// Seven registers of 4 bytes, six segments of 2, then EBP and ESP: 28 + 12 + 8 = 48. The word view
// has to match, or the union's members would no longer overlay.
static_assert (sizeof (EFI_DWORD_REGS) == 48, "dword registers");
static_assert (sizeof (EFI_WORD_REGS) == 48, "word registers");
static_assert (sizeof (EFI_IA32_REGISTER_SET) == 48, "register set");
static_assert (sizeof (UDC_ATTRIBUTES) == 1, "UDC attributes");

struct EFI_LEGACY_BIOS_PROTOCOL;
typedef struct EFI_LEGACY_BIOS_PROTOCOL EFI_LEGACY_BIOS_PROTOCOL;

// CheckPciRom/InstallPciRom Flags results.
#define NO_ROM             0x00
// These are bits, apart from NO_ROM, which is 0 and can only be tested by comparison. A usable
// legacy ROM gives 0x01 | 0x02 = 0x03.
#define ROM_FOUND          0x01
#define VALID_LEGACY_ROM   0x02
#define ROM_WITH_CONFIG    0x04

// Returns a BOOLEAN, not an EFI_STATUS, and the sense is reversed from what one may expect: FALSE
// means the interrupt was carried out. EFI_ERROR does not work on it. The BIOS function's own
// outcome is in Regs.
typedef BOOLEAN (EFIAPI *EFI_LEGACY_BIOS_INT86) (IN EFI_LEGACY_BIOS_PROTOCOL *This, IN UINT8 BiosInt,
                                                 IN OUT EFI_IA32_REGISTER_SET *Regs);
// Same reversed BOOLEAN as Int86. Stack and StackSize pass arguments to the 16-bit routine, with
// the size in bytes.
typedef BOOLEAN (EFIAPI *EFI_LEGACY_BIOS_FARCALL86) (IN EFI_LEGACY_BIOS_PROTOCOL *This, IN UINT16 Segment,
                                                     IN UINT16 Offset, IN EFI_IA32_REGISTER_SET *Regs,
                                                     IN VOID *Stack, IN UINTN StackSize);
// Flags is the one output that must be supplied; a caller that only wants to know whether a ROM
// exists can leave out image and size.
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_BIOS_CHECK_ROM) (IN EFI_LEGACY_BIOS_PROTOCOL *This, IN EFI_HANDLE PciHandle,
                                                        OUT VOID **RomImage OPTIONAL, OUT UINTN *RomSize OPTIONAL,
                                                        OUT UINTN *Flags);
// DiskStart and DiskEnd report the BIOS drive numbers the ROM added, which ties its disks to the
// device behind PciHandle.
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_BIOS_INSTALL_ROM) (IN EFI_LEGACY_BIOS_PROTOCOL *This, IN EFI_HANDLE PciHandle,
                                                          IN VOID **RomImage, OUT UINTN *Flags,
                                                          OUT UINT8 *DiskStart OPTIONAL, OUT UINT8 *DiskEnd OPTIONAL,
                                                          OUT VOID **RomShadowAddress OPTIONAL,
                                                          OUT UINT32 *ShadowedRomSize OPTIONAL);
// Returns only when the legacy boot fails.
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_BIOS_BOOT) (IN EFI_LEGACY_BIOS_PROTOCOL *This, IN BBS_BBS_DEVICE_PATH *BootOption,
                                                   IN UINT32 LoadOptionsSize, IN VOID *LoadOptions);
// Bit 0 is Scroll Lock, bit 1 Num Lock and bit 2 Caps Lock, so Num and Caps together are 0x06.
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_BIOS_UPDATE_KEYBOARD_LED_STATUS) (IN EFI_LEGACY_BIOS_PROTOCOL *This,
                                                                         IN UINT8 Leds);
// The returned tables belong to the CSM; *BbsCount and *HddCount bound every index into them.
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_BIOS_GET_BBS_INFO) (IN EFI_LEGACY_BIOS_PROTOCOL *This, OUT UINT16 *HddCount,
                                                           OUT HDD_INFO **HddInfo, OUT UINT16 *BbsCount,
                                                           OUT BBS_TABLE **BbsTable);
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_BIOS_SHADOW_ALL_LEGACY_OPROMS) (IN EFI_LEGACY_BIOS_PROTOCOL *This);
// Also hands out the BBS table, but without the IDE channel records that GetBbsInfo adds.
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_BIOS_PREPARE_TO_BOOT_EFI) (IN EFI_LEGACY_BIOS_PROTOCOL *This,
                                                                  OUT UINT16 *BbsCount, OUT BBS_TABLE **BbsTable);
// First half of a two-step sequence: obtain an address in the legacy region here, then fill it
// with CopyLegacyRegion, using the same size.
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_BIOS_GET_LEGACY_REGION) (IN EFI_LEGACY_BIOS_PROTOCOL *This,
                                                                IN UINTN LegacyMemorySize, IN UINTN Region,
                                                                IN UINTN Alignment, OUT VOID **LegacyMemoryAddress);
// The destination comes before the source, and both are VOID pointers, so the compiler will not
// notice if they are swapped.
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_BIOS_COPY_LEGACY_REGION) (IN EFI_LEGACY_BIOS_PROTOCOL *This,
                                                                 IN UINTN LegacyMemorySize,
                                                                 IN VOID *LegacyMemoryAddress,
                                                                 IN VOID *LegacyMemorySourceAddress);
// BbsEntry is an index into the BBS table, so it must be below the count returned with that table.
// Attributes is passed by value as a single byte.
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_BIOS_BOOT_UNCONVENTIONAL_DEVICE) (IN EFI_LEGACY_BIOS_PROTOCOL *This,
                                                                         IN UDC_ATTRIBUTES Attributes,
                                                                         IN UINTN BbsEntry, IN VOID *BeerData,
                                                                         IN VOID *ServiceAreaData);

struct EFI_LEGACY_BIOS_PROTOCOL {
  EFI_LEGACY_BIOS_INT86                       Int86;
  EFI_LEGACY_BIOS_FARCALL86                   FarCall86;
  EFI_LEGACY_BIOS_CHECK_ROM                   CheckPciRom;
  EFI_LEGACY_BIOS_INSTALL_ROM                 InstallPciRom;
  EFI_LEGACY_BIOS_BOOT                        LegacyBoot;
  EFI_LEGACY_BIOS_UPDATE_KEYBOARD_LED_STATUS  UpdateKeyboardLedStatus;
  EFI_LEGACY_BIOS_GET_BBS_INFO                GetBbsInfo;
  EFI_LEGACY_BIOS_SHADOW_ALL_LEGACY_OPROMS    ShadowAllLegacyOproms;
  EFI_LEGACY_BIOS_PREPARE_TO_BOOT_EFI         PrepareToBootEfi;
  EFI_LEGACY_BIOS_GET_LEGACY_REGION           GetLegacyRegion;
  EFI_LEGACY_BIOS_COPY_LEGACY_REGION          CopyLegacyRegion;
  EFI_LEGACY_BIOS_BOOT_UNCONVENTIONAL_DEVICE  BootUnconventionalDevice;
};
// The checks cover every second entry up to index 8 and then the last, index 11, which on a 64-bit
// build is byte 88. Two neighbours swapped between the checked entries are caught because one of
// them is always checked.
static_assert (OFFSET_OF (EFI_LEGACY_BIOS_PROTOCOL, CheckPciRom) == 2 * sizeof (VOID *), "legacy CheckPciRom");
static_assert (OFFSET_OF (EFI_LEGACY_BIOS_PROTOCOL, LegacyBoot) == 4 * sizeof (VOID *), "legacy LegacyBoot");
static_assert (OFFSET_OF (EFI_LEGACY_BIOS_PROTOCOL, GetBbsInfo) == 6 * sizeof (VOID *), "legacy GetBbsInfo");
static_assert (OFFSET_OF (EFI_LEGACY_BIOS_PROTOCOL, PrepareToBootEfi) == 8 * sizeof (VOID *), "legacy PrepareToBootEfi");
static_assert (OFFSET_OF (EFI_LEGACY_BIOS_PROTOCOL, BootUnconventionalDevice) == 11 * sizeof (VOID *),
               "legacy BootUnconventionalDevice");
static_assert (sizeof (EFI_LEGACY_BIOS_PROTOCOL) == 12 * sizeof (VOID *), "legacy size");
