/** @file  The SPI controller instance behind SPI_FLASH_ACCESS_PPI and the functions of the PPI.
           The instance lives in the PEI pool block the entry allocates (after the PPI descriptor);
           it caches what the descriptor says about the flash, read once through the descriptor
           observability registers. **/
#pragma once
#include <PiPei.h>
#include <SpiFlashAccessPpi.h>

#define SPI_CONTROLLER_SIGNATURE  SIGNATURE_32 ('P', 'S', 'P', 'I')

typedef struct {
  UINT32                Signature;            // +0  "PSPI"
  UINT32                Reserved4;            // +4
  SPI_FLASH_ACCESS_PPI  Ppi;                  // +8  what the PPI's members receive as This
  UINT16                AcpiBase;             // +52
  UINT16                Reserved54;
  UINT32                ConfigAddress;        // +56 ECAM address of 0:31:5
  UINT8                 BiosReadAccess;       // +60 FRACC byte 0: bit n = region n readable
  UINT8                 BiosWriteAccess;      // +61 FRACC byte 1: bit n = region n writable
  UINT16                Reserved62;
  UINT32                LowerCapabilities;    // +64 LVSCC (component 0)
  UINT32                UpperCapabilities;    // +68 UVSCC (component 1)
  UINT16                PchStrapBase;         // +72 bytes from the flash start
  UINT16                PchStrapLength;       // +74 bytes
  UINT16                CpuStrapBase;         // +76
  UINT16                CpuStrapLength;       // +78
  UINT8                 ComponentCountMinus1; // +80
  UINT8                 Reserved81[3];
  UINT32                Component0Size;       // +84 set only with two components
  UINT32                TotalSize;            // +88
} SPI_CONTROLLER_INSTANCE;

static_assert (sizeof (VOID *) != 4 || sizeof (SPI_CONTROLLER_INSTANCE) == 92, "SPI_CONTROLLER_INSTANCE is 92 bytes");
static_assert (sizeof (VOID *) != 4 || OFFSET_OF (SPI_CONTROLLER_INSTANCE, AcpiBase) == 52, "ACPI base at +52");
static_assert (OFFSET_OF (SPI_CONTROLLER_INSTANCE, Ppi) == 8, "interface at +8");
static_assert (sizeof (VOID *) != 4 || OFFSET_OF (SPI_CONTROLLER_INSTANCE, BiosWriteAccess) == 61, "write access at +61");
static_assert (sizeof (VOID *) != 4 || OFFSET_OF (SPI_CONTROLLER_INSTANCE, PchStrapBase) == 72, "PCH strap base at +72");
static_assert (sizeof (VOID *) != 4 || OFFSET_OF (SPI_CONTROLLER_INSTANCE, ComponentCountMinus1) == 80, "component count at +80");
static_assert (sizeof (VOID *) != 4 || OFFSET_OF (SPI_CONTROLLER_INSTANCE, TotalSize) == 88, "total size at +88");

#define SPI_INSTANCE_FROM_PPI(This) \
  ((SPI_CONTROLLER_INSTANCE *)((UINT8 *)(This) - OFFSET_OF (SPI_CONTROLLER_INSTANCE, Ppi)))

// Cycles as the PPI members ask for them (SpiRunFlashCycle).
#define SPI_CYCLE_READ          0
#define SPI_CYCLE_WRITE         1
#define SPI_CYCLE_ERASE         2
#define SPI_CYCLE_READ_SFDP     3
#define SPI_CYCLE_READ_JEDEC_ID 4
#define SPI_CYCLE_WRITE_STATUS  5
#define SPI_CYCLE_READ_STATUS   6

EFI_STATUS SpiRunFlashCycle (IN SPI_FLASH_ACCESS_PPI *This, IN FLASH_REGION_TYPE Region, IN UINT8 Cycle,
                             IN UINT32 Address, IN UINT32 ByteCount, IN OUT UINT8 *Buffer);
BOOLEAN    SpiWaitCycleDone (IN SPI_CONTROLLER_INSTANCE *Instance, IN BOOLEAN Completion);

EFI_STATUS EFIAPI SpiReadFlash (IN SPI_FLASH_ACCESS_PPI *This, IN FLASH_REGION_TYPE Region, IN UINT32 Address,
                                IN UINT32 ByteCount, OUT UINT8 *Buffer);
EFI_STATUS EFIAPI SpiWriteFlash (IN SPI_FLASH_ACCESS_PPI *This, IN FLASH_REGION_TYPE Region, IN UINT32 Address,
                                 IN UINT32 ByteCount, IN UINT8 *Buffer);
EFI_STATUS EFIAPI SpiEraseFlash (IN SPI_FLASH_ACCESS_PPI *This, IN FLASH_REGION_TYPE Region, IN UINT32 Address,
                                 IN UINT32 ByteCount);
EFI_STATUS EFIAPI SpiReadSfdp (IN SPI_FLASH_ACCESS_PPI *This, IN UINT8 Component, IN UINT32 Address,
                               IN UINT32 ByteCount, OUT UINT8 *Buffer);
EFI_STATUS EFIAPI SpiReadJedecId (IN SPI_FLASH_ACCESS_PPI *This, IN UINT8 Component, IN UINT32 ByteCount,
                                  OUT UINT8 *Buffer);
EFI_STATUS EFIAPI SpiWriteStatusRegister (IN SPI_FLASH_ACCESS_PPI *This, IN UINT32 ByteCount, IN UINT8 *Buffer);
EFI_STATUS EFIAPI SpiReadStatusRegister (IN SPI_FLASH_ACCESS_PPI *This, IN UINT32 ByteCount, OUT UINT8 *Buffer);
EFI_STATUS EFIAPI SpiGetRegionRange (IN SPI_FLASH_ACCESS_PPI *This, IN FLASH_REGION_TYPE Region,
                                     OUT UINT32 *BaseAddress, OUT UINT32 *RegionSize);
EFI_STATUS EFIAPI SpiReadPchStrap (IN SPI_FLASH_ACCESS_PPI *This, IN UINT32 Offset, IN UINT32 ByteCount,
                                   OUT VOID *Buffer);
EFI_STATUS EFIAPI SpiReadCpuStrap (IN SPI_FLASH_ACCESS_PPI *This, IN UINT32 Offset, IN UINT32 ByteCount,
                                   OUT VOID *Buffer);
