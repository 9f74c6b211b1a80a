/** @file  GUID HOBs that SiliconInitPei builds for the PCH: the SMBus ARP map (count × 20-byte
           EFI_SMBUS_DEVICE_MAP entries of the 32-bit PEI phase) and the HSIO table version. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gSmbusArpMapHobGuid = { 0x707BE83E, 0x0BF6, 0x40A5, { 0xBE, 0x64, 0x34, 0xC0, 0x3A, 0xA0, 0xB8, 0xE2 } };
inline constexpr EFI_GUID gHsioVersionHobGuid = { 0xC1392859, 0x1F65, 0x446E, { 0xB3, 0xF5, 0x84, 0x35, 0xFC, 0xC7, 0xD1, 0xC4 } };

// Data of the HSIO version HOB.
typedef struct {
  UINT8   Revision;          // 1
  UINT8   Reserved[3];
  UINT16  MeVersion;         // what the ME reported
  UINT16  TableVersion;      // version word of the table this PCH stepping selects
} HSIO_VERSION_HOB;
static_assert (sizeof (HSIO_VERSION_HOB) == 8, "HSIO_VERSION_HOB carries 8 data bytes");
