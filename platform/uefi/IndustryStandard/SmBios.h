/** @file  SMBIOS (DMTF DSP0134) entry points, the structure header and the structures of types 0, 1, 2,
           3, 11, 13 and 127. Structures are byte-packed; each is followed by its string set (NUL-terminated
           strings, then one more NUL; two NULs when there are no strings). **/
#pragma once
#include "../UefiBaseType.h"

// Lays out the SMBIOS table byte for byte. An entry point, published under one of two
// configuration-table GUIDs, gives the address of a run of structures. A walker reads the common
// header, picks a layout by Type, skips Length bytes and the strings behind them to reach the next
// structure, and stops at type 127. Text fields hold string numbers instead of pointers, and
// handles link structures to each other. The packing and the assertions at the end keep the
// offsets that outside readers rely on.
inline constexpr EFI_GUID gEfiSmbiosTableGuid = {
  0xeb9d2d31, 0x2d88, 0x11d3, { 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d }
};
// A separate GUID lets a 64-bit entry point be published beside the 32-bit one.
inline constexpr EFI_GUID gEfiSmbios3TableGuid = {
  0xf2fd1544, 0x9794, 0x4a2c, { 0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94 }
};

#define EFI_SMBIOS_TYPE_BIOS_INFORMATION            0
#define EFI_SMBIOS_TYPE_SYSTEM_INFORMATION          1
#define EFI_SMBIOS_TYPE_BASEBOARD_INFORMATION       2
#define EFI_SMBIOS_TYPE_SYSTEM_ENCLOSURE            3
#define EFI_SMBIOS_TYPE_OEM_STRINGS                 11
#define EFI_SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION   13
#define EFI_SMBIOS_TYPE_END_OF_TABLE                127

#define SMBIOS_HANDLE_RESERVED_BEGIN  0xFF00
// Lies in the reserved range from 0xFF00 up, so it cannot clash with an ordinary handle.
#define SMBIOS_HANDLE_PI_RESERVED     0xFFFE   // Add assigns a free handle
#define SMBIOS_STRING_MAX_LENGTH      64

// Numbers count within the structure's own string set: after "One", NUL, "Two", NUL, NUL, the
// value 2 selects "Two".
typedef UINT8  SMBIOS_TABLE_STRING;   // 1-based string number, 0 = no string
typedef UINT16 SMBIOS_HANDLE;

#pragma pack(push, 1)

// "_SM_" entry point of SMBIOS 2.x (32-bit table address).
typedef struct {
  UINT8   AnchorString[4];
  // Chosen so that the bytes of the entry point add up to 0 modulo 256. If the others sum to
  // 0x3C4, this byte is 0x3C.
  UINT8   EntryPointStructureChecksum;
  UINT8   EntryPointLength;
  UINT8   MajorVersion;
  UINT8   MinorVersion;
  // Size in bytes of the largest structure, its strings included.
  UINT16  MaxStructureSize;
  UINT8   EntryPointRevision;
  UINT8   FormattedArea[5];
  UINT8   IntermediateAnchorString[5];
  // Covers the 15 bytes from the _DMI_ anchor at 0x10 to the end. Set it before
  // EntryPointStructureChecksum, whose range includes this byte.
  UINT8   IntermediateChecksum;
  // 16 bits wide, so this entry point can describe at most 65535 bytes of structures.
  UINT16  TableLength;
  UINT32  TableAddress;
  UINT16  NumberOfSmbiosStructures;
  // The version as two BCD digits: 2.8 is 0x28.
  UINT8   SmbiosBcdRevision;
} SMBIOS_TABLE_ENTRY_POINT;

// "_SM3_" entry point of SMBIOS 3.x (64-bit table address).
typedef struct {
  // One byte longer than the 2.x anchor, which moves the length from offset 5 to 6. Check the
  // anchor before reading any later field.
  UINT8   AnchorString[5];
  UINT8   EntryPointStructureChecksum;
  UINT8   EntryPointLength;
  UINT8   MajorVersion;
  UINT8   MinorVersion;
  UINT8   DocRev;
  UINT8   EntryPointRevision;
  UINT8   Reserved;
  // An upper bound, not the exact size. This entry point has no structure count, so the walk ends
  // at type 127 or at this limit.
  UINT32  TableMaximumSize;
  UINT64  TableAddress;
} SMBIOS_TABLE_3_0_ENTRY_POINT;

typedef struct {
  UINT8          Type;
  // The string set starts this many bytes from the structure's start. Tables of older SMBIOS
  // versions can have shorter structures, so compare a field's offset with Length before reading
  // it.
  UINT8          Length;   // formatted part only, header included
  SMBIOS_HANDLE  Handle;
} SMBIOS_STRUCTURE;

// ---- Type 0: BIOS information ----
typedef struct {
  // Size takes the low 14 bits and Unit the top two: 16 GB is 0x4010, 32 MB is 0x0020.
  UINT16  Size : 14;
  UINT16  Unit : 2;        // 0 MB, 1 GB
} EXTENDED_BIOS_ROM_SIZE;

typedef struct {
  SMBIOS_STRUCTURE        Hdr;
  SMBIOS_TABLE_STRING     Vendor;
  SMBIOS_TABLE_STRING     BiosVersion;
  UINT16                  BiosSegment;
  SMBIOS_TABLE_STRING     BiosReleaseDate;
  // An 8 MiB ROM is 128 blocks of 64 KiB and is stored as 0x7F.
  UINT8                   BiosSize;                    // (n + 1) * 64 KiB; 0xFF: see ExtendedBiosSize
  // Sits at offset 10, which is not 8-byte aligned; access it through the packed structure.
  UINT64                  BiosCharacteristics;
  UINT8                   BIOSCharacteristicsExtensionBytes[2];
  UINT8                   SystemBiosMajorRelease;
  UINT8                   SystemBiosMinorRelease;
  UINT8                   EmbeddedControllerFirmwareMajorRelease;
  UINT8                   EmbeddedControllerFirmwareMinorRelease;
  EXTENDED_BIOS_ROM_SIZE  ExtendedBiosSize;
} SMBIOS_TABLE_TYPE0;

// ---- Type 1: system information ----
#define SystemWakeupTypeReserved        0x00
#define SystemWakeupTypeOther           0x01
#define SystemWakeupTypeUnknown         0x02
#define SystemWakeupTypeApmTimer        0x03
#define SystemWakeupTypeModemRing       0x04
#define SystemWakeupTypeLanRemote       0x05
#define SystemWakeupTypePowerSwitch     0x06
#define SystemWakeupTypePciPme          0x07
#define SystemWakeupTypeAcPowerRestored 0x08

typedef struct {
  SMBIOS_STRUCTURE     Hdr;
  SMBIOS_TABLE_STRING  Manufacturer;
  SMBIOS_TABLE_STRING  ProductName;
  SMBIOS_TABLE_STRING  Version;
  SMBIOS_TABLE_STRING  SerialNumber;
  // The first three GUID fields are little-endian in memory: 00112233-4455-6677 is stored as 33 22
  // 11 00 55 44 77 66.
  EFI_GUID             Uuid;
  UINT8                WakeUpType;
  SMBIOS_TABLE_STRING  SKUNumber;
  SMBIOS_TABLE_STRING  Family;
} SMBIOS_TABLE_TYPE1;

// ---- Type 2: baseboard information ----
#define BaseBoardTypeUnknown                  0x01
#define BaseBoardTypeOther                    0x02
#define BaseBoardTypeServerBlade              0x03
#define BaseBoardTypeConnectivitySwitch       0x04
#define BaseBoardTypeSystemManagementModule   0x05
#define BaseBoardTypeProcessorModule          0x06
#define BaseBoardTypeIOModule                 0x07
#define BaseBoardTypeMemoryModule             0x08
#define BaseBoardTypeDaughterBoard            0x09
#define BaseBoardTypeMotherBoard              0x0A
#define BaseBoardTypeProcessorMemoryModule    0x0B
#define BaseBoardTypeProcessorIOModule        0x0C
#define BaseBoardTypeInterconnectBoard        0x0D

typedef struct {
  // Bits are assigned from the lowest up: a replaceable hosting board is 0x01 + 0x08 = 0x09.
  UINT8  Motherboard       : 1;   // hosting board
  UINT8  RequiresDaughterCard : 1;
  UINT8  Removable         : 1;
  UINT8  Replaceable       : 1;
  UINT8  HotSwappable      : 1;
  UINT8  Reserved          : 3;
} BASE_BOARD_FEATURE_FLAGS;

// NumberOfContainedObjectHandles handles follow; sizeof covers one.
typedef struct {
  SMBIOS_STRUCTURE          Hdr;
  SMBIOS_TABLE_STRING       Manufacturer;
  SMBIOS_TABLE_STRING       ProductName;
  SMBIOS_TABLE_STRING       Version;
  SMBIOS_TABLE_STRING       SerialNumber;
  SMBIOS_TABLE_STRING       AssetTag;
  BASE_BOARD_FEATURE_FLAGS  FeatureFlag;
  SMBIOS_TABLE_STRING       LocationInChassis;
  // Holds the Handle of the enclosure structure (type 3) that houses this board, so that handle
  // must be known first.
  UINT16                    ChassisHandle;
  UINT8                     BoardType;
  UINT8                     NumberOfContainedObjectHandles;
  // The formatted part is 15 + 2 * n bytes for n handles. With none, Length is 15 and the strings
  // begin where this array is declared, so sizeof is not the right Length.
  UINT16                    ContainedObjectHandles[1];
} SMBIOS_TABLE_TYPE2;

// ---- Type 3: system enclosure ----
#define MiscChassisTypeOther            0x01
#define MiscChassisTypeUnknown          0x02
#define MiscChassisTypeDeskTop          0x03
#define MiscChassisTypeLowProfileDesktop 0x04
// The chassis values have gaps; a table may carry types that have no name here.
#define MiscChassisTypeTower            0x07
#define MiscChassisTypePortable         0x08
#define MiscChassisTypeLapTop           0x09
#define MiscChassisTypeNotebook         0x0A
#define MiscChassisTypeAllInOne         0x0D
#define MiscChassisTypeMiniTower        0x10
#define MiscChassisTypeMiniPc           0x23

// One set of values serves three fields of type 3: BootupState, PowerSupplyState and ThermalState.
#define ChassisStateOther           0x01
#define ChassisStateUnknown         0x02
#define ChassisStateSafe            0x03
#define ChassisStateWarning         0x04
#define ChassisStateCritical        0x05
#define ChassisStateNonRecoverable  0x06

#define ChassisSecurityStatusOther                       0x01
#define ChassisSecurityStatusUnknown                     0x02
#define ChassisSecurityStatusNone                        0x03
#define ChassisSecurityStatusExternalInterfaceLockedOut  0x04
#define ChassisSecurityStatusExternalInterfaceLockedEnabled 0x05

typedef struct {
  UINT8  ContainedElementType;
  UINT8  ContainedElementMinimum;
  UINT8  ContainedElementMaximum;
} CONTAINED_ELEMENT;

// ContainedElementCount records of ContainedElementRecordLength bytes follow, then the SKU number
// string byte (SMBIOS 2.7+); sizeof covers one 3-byte element.
typedef struct {
  SMBIOS_STRUCTURE     Hdr;
  SMBIOS_TABLE_STRING  Manufacturer;
  // Bit 7 flags a chassis lock and the low 7 bits hold the type: 0x83 is a desktop with a lock.
  // Mask the bit before comparing with the MiscChassisType values.
  UINT8                Type;
  SMBIOS_TABLE_STRING  Version;
  SMBIOS_TABLE_STRING  SerialNumber;
  SMBIOS_TABLE_STRING  AssetTag;
  UINT8                BootupState;
  UINT8                PowerSupplyState;
  UINT8                ThermalState;
  UINT8                SecurityStatus;
  UINT8                OemDefined[4];
  // Counted in rack units; 0 means unspecified.
  UINT8                Height;
  UINT8                NumberofPowerCords;
  UINT8                ContainedElementCount;
  // Step through the elements by this value, not by sizeof (CONTAINED_ELEMENT), since the table
  // states its own record size.
  UINT8                ContainedElementRecordLength;
  // The SKU number byte sits at 21 + count * record length: at offset 21 without elements, at 27
  // with two of 3 bytes. It has no member here and must be reached by computing that offset.
  CONTAINED_ELEMENT    ContainedElements[1];
} SMBIOS_TABLE_TYPE3;

// ---- Type 11: OEM strings ----
typedef struct {
  SMBIOS_STRUCTURE  Hdr;
  // The strings have no fields of their own; they are numbered 1 to StringCount in the string set.
  UINT8             StringCount;
} SMBIOS_TABLE_TYPE11;

// ---- Type 13: BIOS language information ----
typedef struct {
  SMBIOS_STRUCTURE     Hdr;
  UINT8                InstallableLanguages;
  UINT8                Flags;                 // bit 0: abbreviated language format
  UINT8                Reserved[15];
  // Selects the current language among the strings that InstallableLanguages counts.
  SMBIOS_TABLE_STRING  CurrentLanguages;
} SMBIOS_TABLE_TYPE13;

// ---- Type 127: end of table ----
typedef struct {
  // The header is the whole formatted part, so Length is 4; with the two closing NULs the
  // structure takes 6 bytes.
  SMBIOS_STRUCTURE  Hdr;
} SMBIOS_TABLE_TYPE127;

#pragma pack(pop)

// 31 bytes is not a multiple of 4, so this size holds only while the structure stays byte-packed.
static_assert (sizeof (SMBIOS_TABLE_ENTRY_POINT) == 0x1F, "SMBIOS 2.x entry point");
static_assert (OFFSET_OF (SMBIOS_TABLE_ENTRY_POINT, IntermediateAnchorString) == 0x10, "_DMI_ anchor");
static_assert (OFFSET_OF (SMBIOS_TABLE_ENTRY_POINT, TableAddress) == 0x18, "SMBIOS 2.x table address");
static_assert (sizeof (SMBIOS_TABLE_3_0_ENTRY_POINT) == 0x18, "SMBIOS 3.0 entry point");
static_assert (OFFSET_OF (SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize) == 0x0C, "SMBIOS 3.0 maximum size");
static_assert (OFFSET_OF (SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 0x10, "SMBIOS 3.0 table address");
static_assert (sizeof (SMBIOS_STRUCTURE) == 4, "SMBIOS header");
static_assert (sizeof (EXTENDED_BIOS_ROM_SIZE) == 2, "extended ROM size");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE0, BiosSize) == 9, "type 0 BIOS ROM size");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE0, BiosCharacteristics) == 10, "type 0 characteristics");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE0, SystemBiosMajorRelease) == 20, "type 0 major release");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE0, ExtendedBiosSize) == 24, "type 0 extended ROM size");
static_assert (sizeof (SMBIOS_TABLE_TYPE0) == 26, "type 0");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE1, Uuid) == 8, "type 1 UUID");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE1, WakeUpType) == 24, "type 1 wake-up type");
static_assert (sizeof (SMBIOS_TABLE_TYPE1) == 27, "type 1");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE2, FeatureFlag) == 9, "type 2 feature flags");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE2, ChassisHandle) == 11, "type 2 chassis handle");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE2, BoardType) == 13, "type 2 board type");
// 15 fixed bytes plus one 2-byte handle.
static_assert (sizeof (SMBIOS_TABLE_TYPE2) == 17, "type 2 with one contained handle");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE3, SecurityStatus) == 12, "type 3 security status");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE3, Height) == 17, "type 3 height");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE3, ContainedElements) == 21, "type 3 contained elements");
// 21 fixed bytes plus one 3-byte element; the SKU number byte is not counted.
static_assert (sizeof (SMBIOS_TABLE_TYPE3) == 24, "type 3 with one contained element");
static_assert (sizeof (SMBIOS_TABLE_TYPE11) == 5, "type 11");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE13, CurrentLanguages) == 21, "type 13 current language");
static_assert (sizeof (SMBIOS_TABLE_TYPE13) == 22, "type 13");
static_assert (sizeof (SMBIOS_TABLE_TYPE127) == 4, "type 127");
