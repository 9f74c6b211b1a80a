/** @file  SPI_FLASH_ACCESS_PPI, which SiliconInitPei installs at its entry: flash read, write and
           erase by flash region, SFDP and JEDEC-id reads, the flash status register, region ranges
           and the PCH and CPU soft-strap areas of the flash descriptor. Addresses passed with a
           region are relative to that region's base. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gSpiFlashAccessPpiGuid = { 0xDADE7CE3, 0x6971, 0x4B75, { 0x82, 0x5E, 0x0E, 0xE0, 0xEB, 0x17, 0x72, 0x2D } };

#define SPI_FLASH_ACCESS_PPI_REVISION  1

// Flash regions of the descriptor; FlashRegionAll is the whole flash (base 0, every component).
typedef UINT32 FLASH_REGION_TYPE;
#define FlashRegionDescriptor  0
#define FlashRegionBios        1
#define FlashRegionMe          2
#define FlashRegionGbe         3
#define FlashRegionPlatform    4
#define FlashRegionDeviceExp   5
#define FlashRegionAll         6
#define FlashRegionMax         7

typedef struct _SPI_FLASH_ACCESS_PPI SPI_FLASH_ACCESS_PPI;

typedef EFI_STATUS (EFIAPI *SPI_FLASH_READ) (IN SPI_FLASH_ACCESS_PPI *This, IN FLASH_REGION_TYPE Region,
                                             IN UINT32 Address, IN UINT32 ByteCount, OUT UINT8 *Buffer);
typedef EFI_STATUS (EFIAPI *SPI_FLASH_WRITE) (IN SPI_FLASH_ACCESS_PPI *This, IN FLASH_REGION_TYPE Region,
                                              IN UINT32 Address, IN UINT32 ByteCount, IN UINT8 *Buffer);
typedef EFI_STATUS (EFIAPI *SPI_FLASH_ERASE) (IN SPI_FLASH_ACCESS_PPI *This, IN FLASH_REGION_TYPE Region,
                                              IN UINT32 Address, IN UINT32 ByteCount);
typedef EFI_STATUS (EFIAPI *SPI_FLASH_READ_SFDP) (IN SPI_FLASH_ACCESS_PPI *This, IN UINT8 Component,
                                                  IN UINT32 Address, IN UINT32 ByteCount, OUT UINT8 *Buffer);
typedef EFI_STATUS (EFIAPI *SPI_FLASH_READ_JEDEC_ID) (IN SPI_FLASH_ACCESS_PPI *This, IN UINT8 Component,
                                                      IN UINT32 ByteCount, OUT UINT8 *Buffer);
typedef EFI_STATUS (EFIAPI *SPI_FLASH_WRITE_STATUS) (IN SPI_FLASH_ACCESS_PPI *This, IN UINT32 ByteCount,
                                                     IN UINT8 *Buffer);
typedef EFI_STATUS (EFIAPI *SPI_FLASH_READ_STATUS) (IN SPI_FLASH_ACCESS_PPI *This, IN UINT32 ByteCount,
                                                    OUT UINT8 *Buffer);
typedef EFI_STATUS (EFIAPI *SPI_GET_REGION_ADDRESS) (IN SPI_FLASH_ACCESS_PPI *This, IN FLASH_REGION_TYPE Region,
                                                     OUT UINT32 *BaseAddress, OUT UINT32 *RegionSize);
// ByteCount 0: *(UINT16 *)Buffer receives the strap area's length in bytes.
typedef EFI_STATUS (EFIAPI *SPI_READ_STRAP) (IN SPI_FLASH_ACCESS_PPI *This, IN UINT32 Offset, IN UINT32 ByteCount,
                                             OUT VOID *Buffer);

struct _SPI_FLASH_ACCESS_PPI {
  UINT8                    Revision;
  SPI_FLASH_READ           FlashRead;
  SPI_FLASH_WRITE          FlashWrite;
  SPI_FLASH_ERASE          FlashErase;
  SPI_FLASH_READ_SFDP      FlashReadSfdp;
  SPI_FLASH_READ_JEDEC_ID  FlashReadJedecId;
  SPI_FLASH_WRITE_STATUS   FlashWriteStatus;
  SPI_FLASH_READ_STATUS    FlashReadStatus;
  SPI_GET_REGION_ADDRESS   GetRegionAddress;
  SPI_READ_STRAP           ReadPchSoftStrap;
  SPI_READ_STRAP           ReadCpuSoftStrap;
};
static_assert (sizeof (VOID *) != 4 || sizeof (SPI_FLASH_ACCESS_PPI) == 44, "revision and ten members in 32-bit PEI");
static_assert (sizeof (VOID *) != 4 || OFFSET_OF (SPI_FLASH_ACCESS_PPI, FlashRead) == 4, "first member at +4");
static_assert (sizeof (VOID *) != 4 || OFFSET_OF (SPI_FLASH_ACCESS_PPI, ReadCpuSoftStrap) == 40, "last member at +40");
