/** @file  GUID of SPI_FLASH_ACCESS_PPI, which SiliconInitPei installs at its entry. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gSpiFlashAccessPpiGuid = { 0xDADE7CE3, 0x6971, 0x4B75, { 0x82, 0x5E, 0x0E, 0xE0, 0xEB, 0x17, 0x72, 0x2D } };
