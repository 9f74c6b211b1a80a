/** @file  SPI_FLASH_ACCESS_PPI on the PCH SPI controller (0:31:5): every flash cycle goes through
           hardware sequencing. A cycle runs with the SMI that guards BIOS writes held off, and
           with BIOS writes enabled only for the duration of a write or erase; every exit puts
           both back. The controller guards the descriptor, the ME region and the whole flash by
           itself; the BIOS-region access bits it reports are checked here before any write or
           erase is started, so a region the descriptor does not grant is refused up front. **/
#include "SiliconInitPeiInternal.h"
#include "PchLib.h"
#include "PchSpi.h"
#include <BaseMemoryLib.h>

#define SPI_PCI(Register)           PCH_PCI (PCH_SPI_FUNCTION, (Register))
#define SPI_REG_BAR0                0x10
#define SPI_REG_BIOS_CONTROL        0xDC
#define SPI_CONFIG_ADDRESS          0xF00FD000U   // ECAM address of 0:31:5

#define BIOS_CONTROL_WP_DISABLE     BIT0
#define BIOS_CONTROL_READ_CONFIG    (BIT3 | BIT2)
#define BIOS_CONTROL_READ_PREFETCH  BIT2          // bits 3:2 = 01 while BIOS writes run
#define BIOS_CONTROL_SMM_BWP        BIT5

#define SPI_MMIO_HSFSTS_CTL         0x04
#define SPI_MMIO_FADDR              0x08
#define SPI_MMIO_FDATA              0x10
#define SPI_MMIO_FRACC              0x50
#define SPI_MMIO_FREG(Region)       (0x54 + 4 * (Region))
#define SPI_MMIO_FDOC               0xB4
#define SPI_MMIO_FDOD               0xB8
#define SPI_MMIO_LVSCC              0xC4
#define SPI_MMIO_UVSCC              0xC8

#define HSFSTS_DONE                 BIT0
#define HSFSTS_ERROR                BIT1
#define HSFSTS_CYCLE_IN_PROGRESS    BIT5
#define HSFSTS_WRITE_STATUS_DISABLE BIT11
#define HSFCTL_GO                   BIT16
#define HSFCTL_CYCLE_SHIFT          17
#define HSFCTL_CYCLE_MASK           (0xFU << HSFCTL_CYCLE_SHIFT)
#define HSFCTL_COUNT_SHIFT          24
#define HSFCTL_COUNT_MASK           (0x3FU << HSFCTL_COUNT_SHIFT)

#define SPI_DATA_WINDOW_SIZE        64
#define SPI_PAGE_SIZE               256
#define SPI_FLASH_ADDRESS_MASK      0x07FFFFFFU
#define SPI_ERASE_4K                0x1000U
#define SPI_ERASE_64K               0x10000U
#define VSCC_ERASE_64K_SUPPORTED    BIT29

// Hardware-sequencing cycle codes.
#define HW_CYCLE_READ               0
#define HW_CYCLE_WRITE              2
#define HW_CYCLE_ERASE_4K           3
#define HW_CYCLE_ERASE_64K          4
#define HW_CYCLE_READ_SFDP          5
#define HW_CYCLE_READ_JEDEC_ID      6
#define HW_CYCLE_WRITE_STATUS       7
#define HW_CYCLE_READ_STATUS        8

#define FDOC_SECTION_SHIFT          12
#define FDOC_INDEX_SHIFT            2
#define FDOC_SECTION_COMPONENT      1

#define ACPI_IO_SMI_EN              0x30
#define SMI_EN_GBL_SMI              BIT0
// One poll of the cycle-in-progress bit waits 36 PM-timer ticks (about 10 us); 600,000 polls
// give a cycle about six seconds, more than the slowest sector erase takes.
#define SPI_POLL_TICKS              36
#define SPI_POLL_LIMIT              600000

#define SPI_REGION_COUNT            6
#define FREG_BASE_MASK              0x7FFFU

STATIC
UINTN
SpiMmioBase (
  VOID
  )
{
  return (UINTN)(PciRead32 (SPI_PCI (SPI_REG_BAR0)) & ~0xFFFU);
}

/** Reads dword Index of descriptor section Section through the observability registers. **/
STATIC
UINT32
SpiReadDescriptor (
  IN UINTN   Mmio,
  IN UINT32  Section,
  IN UINT32  Index
  )
{
  MmioWrite32 (Mmio + SPI_MMIO_FDOC, (Section << FDOC_SECTION_SHIFT) | (Index << FDOC_INDEX_SHIFT));
  return MmioRead32 (Mmio + SPI_MMIO_FDOD);
}

EFI_STATUS
InitSpiInstance (
  IN OUT VOID  *Buffer
  )
{
  SPI_CONTROLLER_INSTANCE  *Instance;
  UINTN                    Mmio;
  UINT32                   Access;
  UINT32                   Map;
  UINT32                   Density;
  UINT32                   Size0;
  UINT16                   AcpiBase;

  Instance = (SPI_CONTROLLER_INSTANCE *)Buffer;
  SetMem (Instance, sizeof (*Instance), 0);
  Instance->Signature                 = SPI_CONTROLLER_SIGNATURE;
  Instance->Ppi.Revision              = SPI_FLASH_ACCESS_PPI_REVISION;
  Instance->Ppi.FlashRead             = SpiReadFlash;
  Instance->Ppi.FlashWrite            = SpiWriteFlash;
  Instance->Ppi.FlashErase            = SpiEraseFlash;
  Instance->Ppi.FlashReadSfdp         = SpiReadSfdp;
  Instance->Ppi.FlashReadJedecId      = SpiReadJedecId;
  Instance->Ppi.FlashWriteStatus      = SpiWriteStatusRegister;
  Instance->Ppi.FlashReadStatus       = SpiReadStatusRegister;
  Instance->Ppi.GetRegionAddress      = SpiGetRegionRange;
  Instance->Ppi.ReadPchSoftStrap      = SpiReadPchStrap;
  Instance->Ppi.ReadCpuSoftStrap      = SpiReadCpuStrap;
  Instance->ConfigAddress             = SPI_CONFIG_ADDRESS;
  if (!EFI_ERROR (PchAcpiBaseGet (&AcpiBase))) {
    Instance->AcpiBase = AcpiBase;
  }

  Mmio                        = SpiMmioBase ();
  Access                      = MmioRead32 (Mmio + SPI_MMIO_FRACC);
  Instance->BiosReadAccess    = (UINT8)Access;
  Instance->BiosWriteAccess   = (UINT8)(Access >> 8);
  Instance->LowerCapabilities = MmioRead32 (Mmio + SPI_MMIO_LVSCC);
  Instance->UpperCapabilities = MmioRead32 (Mmio + SPI_MMIO_UVSCC);

  Instance->ComponentCountMinus1 = (UINT8)((SpiReadDescriptor (Mmio, 0, 1) >> 8) & 3);
  Density = SpiReadDescriptor (Mmio, FDOC_SECTION_COMPONENT, 0);
  Size0   = 0x80000U << (Density & 0xF);
  if (Instance->ComponentCountMinus1 == 1) {
    Instance->Component0Size = Size0;
    Instance->TotalSize      = Size0 + (0x80000U << ((Density >> 4) & 0xF));
  } else {
    Instance->TotalSize = Size0;
  }
  Map                      = SpiReadDescriptor (Mmio, 0, 2);
  Instance->PchStrapBase   = (UINT16)(((Map >> 16) & 0xFF) * 16);
  Instance->PchStrapLength = (UINT16)(((Map >> 24) & 0xFF) * 4);
  Map                      = SpiReadDescriptor (Mmio, 0, 3);
  Instance->CpuStrapBase   = (UINT16)((Map & 0xFF) * 16);
  Instance->CpuStrapLength = (UINT16)(((Map >> 8) & 0xFF) * 4);
  return EFI_SUCCESS;
}

BOOLEAN
SpiWaitCycleDone (
  IN SPI_CONTROLLER_INSTANCE  *Instance,
  IN BOOLEAN                  Completion
  )
{
  UINTN   Mmio;
  UINT32  Status;
  UINT32  Polls;

  Mmio = SpiMmioBase ();
  for (Polls = 0;; Polls++) {
    Status = MmioRead32 (Mmio + SPI_MMIO_HSFSTS_CTL);
    if ((Status & HSFSTS_CYCLE_IN_PROGRESS) == 0) {
      break;
    }
    if (Polls >= SPI_POLL_LIMIT) {
      return FALSE;
    }
    PchPmTimerWait (Instance->AcpiBase, SPI_POLL_TICKS);
  }
  // Done and error are write-1-to-clear; the control half is left alone.
  MmioWrite16 (Mmio + SPI_MMIO_HSFSTS_CTL, (UINT16)(HSFSTS_DONE | HSFSTS_ERROR));
  return (BOOLEAN)!(Completion && ((Status & HSFSTS_ERROR) != 0));
}

/** Base and size of a region from its FREG register; FALSE for an unused region (limit below base). **/
STATIC
BOOLEAN
SpiRegionBounds (
  IN  UINTN   Mmio,
  IN  UINT32  Region,
  OUT UINT32  *Base,
  OUT UINT32  *Size
  )
{
  UINT32  Value;
  UINT32  First;
  UINT32  Last;

  Value = MmioRead32 (Mmio + SPI_MMIO_FREG (Region));
  First = Value & FREG_BASE_MASK;
  Last  = (Value >> 16) & FREG_BASE_MASK;
  if (Last < First) {
    return FALSE;
  }
  *Base = First << 12;
  *Size = ((Last - First) << 12) + 0x1000;
  return TRUE;
}

EFI_STATUS
EFIAPI
SpiGetRegionRange (
  IN  SPI_FLASH_ACCESS_PPI  *This,
  IN  FLASH_REGION_TYPE     Region,
  OUT UINT32                *BaseAddress,
  OUT UINT32                *RegionSize
  )
{
  SPI_CONTROLLER_INSTANCE  *Instance;

  Instance = SPI_INSTANCE_FROM_PPI (This);
  if (Region >= FlashRegionMax) {
    return EFI_INVALID_PARAMETER;
  }
  if (Region == FlashRegionAll) {
    *BaseAddress = 0;
    *RegionSize  = Instance->TotalSize;
    return EFI_SUCCESS;
  }
  return SpiRegionBounds (SpiMmioBase (), Region, BaseAddress, RegionSize) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

/**
  TRUE when the descriptor grants BIOS writes to [Address, Address + Count) of the flash: for
  a region 0-5 its write-access bit; for the whole flash, every byte must lie in a granted region.
**/
STATIC
BOOLEAN
SpiWriteGranted (
  IN SPI_CONTROLLER_INSTANCE  *Instance,
  IN UINTN                    Mmio,
  IN FLASH_REGION_TYPE        Region,
  IN UINT32                   Address,
  IN UINT32                   Count
  )
{
  UINT32  Base;
  UINT32  Size;
  UINT64  Position;
  UINT64  End;
  UINT32  Index;

  if (Region != FlashRegionAll) {
    return (BOOLEAN)((Instance->BiosWriteAccess & (1U << Region)) != 0);
  }
  Position = Address;
  End      = (UINT64)Address + Count;
  while (Position < End) {
    for (Index = 0; Index < SPI_REGION_COUNT; Index++) {
      if (((Instance->BiosWriteAccess & (1U << Index)) != 0) && SpiRegionBounds (Mmio, Index, &Base, &Size) &&
          (Position >= Base) && (Position < (UINT64)Base + Size)) {
        break;
      }
    }
    if (Index == SPI_REGION_COUNT) {
      return FALSE;
    }
    Position = (UINT64)Base + Size;
  }
  return TRUE;
}

/** Which component holds a flash address: with one component, always component 0. **/
STATIC
BOOLEAN
SpiCanErase64K (
  IN SPI_CONTROLLER_INSTANCE  *Instance,
  IN UINT32                   FlashAddress
  )
{
  UINT32  Capabilities;

  if ((Instance->ComponentCountMinus1 == 0) || (FlashAddress < Instance->Component0Size)) {
    Capabilities = Instance->LowerCapabilities;
  } else {
    Capabilities = Instance->UpperCapabilities;
  }
  return (BOOLEAN)((Capabilities & VSCC_ERASE_64K_SUPPORTED) != 0);
}

/** Bytes the next cycle moves, and its hardware cycle code. **/
STATIC
UINT32
SpiChunk (
  IN  SPI_CONTROLLER_INSTANCE  *Instance,
  IN  UINT8                    Cycle,
  IN  UINT32                   Address,
  IN  UINT32                   Remaining,
  OUT UINT32                   *Code
  )
{
  STATIC CONST UINT8  CycleCodes[] = {
    HW_CYCLE_READ, HW_CYCLE_WRITE, HW_CYCLE_ERASE_4K, HW_CYCLE_READ_SFDP, HW_CYCLE_READ_JEDEC_ID,
    HW_CYCLE_WRITE_STATUS, HW_CYCLE_READ_STATUS
  };
  UINT32  Chunk;

  *Code = CycleCodes[Cycle];
  switch (Cycle) {
    case SPI_CYCLE_READ:
    case SPI_CYCLE_WRITE:
    case SPI_CYCLE_READ_SFDP:
      // A cycle stays inside one 256-byte page and the 64-byte data window; lengths of 8 and
      // more are whole multiples of 8 so the window can be moved as dwords.
      Chunk = SPI_PAGE_SIZE - (Address & (SPI_PAGE_SIZE - 1));
      Chunk = MIN (Chunk, Remaining);
      Chunk = MIN (Chunk, (UINT32)SPI_DATA_WINDOW_SIZE);
      if (Chunk >= 8) {
        Chunk &= ~7U;
      }
      return Chunk;
    case SPI_CYCLE_ERASE:
      if (((Remaining % SPI_ERASE_64K) == 0) && ((Address % SPI_ERASE_64K) == 0) && (Remaining >= SPI_ERASE_64K) &&
          SpiCanErase64K (Instance, Address)) {
        *Code = HW_CYCLE_ERASE_64K;
        return SPI_ERASE_64K;
      }
      return SPI_ERASE_4K;
    default:
      return Remaining;
  }
}

STATIC
VOID
SpiCopyToWindow (
  IN UINTN        Mmio,
  IN CONST UINT8  *Buffer,
  IN UINT32       Count
  )
{
  UINT32  Index;

  if ((Count % 8) == 0) {
    for (Index = 0; Index < Count; Index += 4) {
      MmioWrite32 (Mmio + SPI_MMIO_FDATA + Index, (UINT32)Buffer[Index] | ((UINT32)Buffer[Index + 1] << 8) |
                                                    ((UINT32)Buffer[Index + 2] << 16) | ((UINT32)Buffer[Index + 3] << 24));
    }
  } else {
    for (Index = 0; Index < Count; Index++) {
      MmioWrite8 (Mmio + SPI_MMIO_FDATA + Index, Buffer[Index]);
    }
  }
}

STATIC
VOID
SpiCopyFromWindow (
  IN  UINTN   Mmio,
  OUT UINT8   *Buffer,
  IN  UINT32  Count
  )
{
  UINT32  Index;
  UINT32  Value;

  if ((Count % 8) == 0) {
    for (Index = 0; Index < Count; Index += 4) {
      Value             = MmioRead32 (Mmio + SPI_MMIO_FDATA + Index);
      Buffer[Index]     = (UINT8)Value;
      Buffer[Index + 1] = (UINT8)(Value >> 8);
      Buffer[Index + 2] = (UINT8)(Value >> 16);
      Buffer[Index + 3] = (UINT8)(Value >> 24);
    }
  } else {
    for (Index = 0; Index < Count; Index++) {
      Buffer[Index] = MmioRead8 (Mmio + SPI_MMIO_FDATA + Index);
    }
  }
}

/**
  Runs one PPI request as hardware-sequencing cycles.

  Address is relative to the region. Everything that can be refused (an unused region, a range
  outside the region, an unaligned erase, a write the descriptor does not grant, a JEDEC or
  status transfer larger than the data window) is refused before any register is written.

  @retval EFI_SUCCESS            every cycle completed.
  @retval EFI_INVALID_PARAMETER  bad region, range, alignment or length.
  @retval EFI_ACCESS_DENIED      writes restricted to SMM, or the region not writable by the BIOS.
  @retval EFI_DEVICE_ERROR       an unused region, a cycle that did not finish or that failed.
**/
EFI_STATUS
SpiRunFlashCycle (
  IN     SPI_FLASH_ACCESS_PPI  *This,
  IN     FLASH_REGION_TYPE     Region,
  IN     UINT8                 Cycle,
  IN     UINT32                Address,
  IN     UINT32                ByteCount,
  IN OUT UINT8                 *Buffer
  )
{
  SPI_CONTROLLER_INSTANCE  *Instance;
  UINTN                    Mmio;
  BOOLEAN                  Modifies;
  UINT32                   Base;
  UINT32                   Size;
  UINT32                   Chunk;
  UINT32                   Code;
  UINT32                   Control;
  UINT32                   SmiEnable;
  UINT8                    BiosControl;
  UINT8                    ReadConfig;
  EFI_STATUS               Status;

  Instance = SPI_INSTANCE_FROM_PPI (This);
  Mmio     = SpiMmioBase ();
  Modifies = (BOOLEAN)((Cycle == SPI_CYCLE_WRITE) || (Cycle == SPI_CYCLE_ERASE));
  if (Cycle > SPI_CYCLE_READ_STATUS) {
    return EFI_INVALID_PARAMETER;
  }

  Status = SpiGetRegionRange (This, Region, &Base, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The range is checked inside the region before the base is added, without overflow.
  if ((ByteCount > Size) || (Address > Size - ByteCount)) {
    return EFI_INVALID_PARAMETER;
  }
  Address += Base;
  if ((Cycle == SPI_CYCLE_ERASE) && (((ByteCount % SPI_ERASE_4K) != 0) || ((Address % SPI_ERASE_4K) != 0))) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Cycle >= SPI_CYCLE_READ_JEDEC_ID) && (ByteCount > SPI_DATA_WINDOW_SIZE)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Modifies && !SpiWriteGranted (Instance, Mmio, Region, Address, ByteCount)) {
    return EFI_ACCESS_DENIED;
  }

  SmiEnable = 0;
  if (Instance->AcpiBase != 0) {
    SmiEnable = IoRead32 (Instance->AcpiBase + ACPI_IO_SMI_EN);
    IoWrite32 (Instance->AcpiBase + ACPI_IO_SMI_EN, SmiEnable & ~SMI_EN_GBL_SMI);
  }
  BiosControl = PciRead8 (SPI_PCI (SPI_REG_BIOS_CONTROL));
  ReadConfig  = BiosControl & BIOS_CONTROL_READ_CONFIG;

  Status = EFI_SUCCESS;
  if (Modifies) {
    if ((BiosControl & BIOS_CONTROL_SMM_BWP) != 0) {
      Status = EFI_ACCESS_DENIED;
      goto RestoreSmi;
    }
    PciWrite8 (SPI_PCI (SPI_REG_BIOS_CONTROL),
               (UINT8)((BiosControl & ~BIOS_CONTROL_READ_CONFIG) | BIOS_CONTROL_WP_DISABLE | BIOS_CONTROL_READ_PREFETCH));
  }

  if (!SpiWaitCycleDone (Instance, FALSE)) {
    Status = EFI_DEVICE_ERROR;
    goto RestoreBiosControl;
  }

  while (ByteCount > 0) {
    Chunk = SpiChunk (Instance, Cycle, Address, ByteCount, &Code);
    if ((Cycle == SPI_CYCLE_WRITE) || (Cycle == SPI_CYCLE_WRITE_STATUS)) {
      SpiCopyToWindow (Mmio, Buffer, Chunk);
    }
    MmioWrite32 (Mmio + SPI_MMIO_FADDR, Address & SPI_FLASH_ADDRESS_MASK);
    // An erase moves no data; its byte-count field is left at 0.
    Control = MmioRead32 (Mmio + SPI_MMIO_HSFSTS_CTL) & ~(HSFCTL_COUNT_MASK | HSFCTL_CYCLE_MASK | HSFSTS_DONE | HSFSTS_ERROR);
    if (Cycle != SPI_CYCLE_ERASE) {
      Control |= ((Chunk - 1) << HSFCTL_COUNT_SHIFT) & HSFCTL_COUNT_MASK;
    }
    MmioWrite32 (Mmio + SPI_MMIO_HSFSTS_CTL, Control | (Code << HSFCTL_CYCLE_SHIFT) | HSFCTL_GO);
    if (!SpiWaitCycleDone (Instance, TRUE)) {
      Status = EFI_DEVICE_ERROR;
      break;
    }
    if ((Cycle == SPI_CYCLE_READ) || (Cycle == SPI_CYCLE_READ_SFDP) || (Cycle == SPI_CYCLE_READ_JEDEC_ID) ||
        (Cycle == SPI_CYCLE_READ_STATUS)) {
      SpiCopyFromWindow (Mmio, Buffer, Chunk);
    }
    Address   += Chunk;
    ByteCount -= Chunk;
    if ((Buffer != NULL) && (Cycle != SPI_CYCLE_ERASE)) {
      Buffer += Chunk;
    }
  }

RestoreBiosControl:
  if (Modifies) {
    PciWrite8 (SPI_PCI (SPI_REG_BIOS_CONTROL),
               (UINT8)((PciRead8 (SPI_PCI (SPI_REG_BIOS_CONTROL)) & ~(BIOS_CONTROL_WP_DISABLE | BIOS_CONTROL_READ_CONFIG)) | ReadConfig));
  }
RestoreSmi:
  if (Instance->AcpiBase != 0) {
    IoWrite32 (Instance->AcpiBase + ACPI_IO_SMI_EN, SmiEnable);
  }
  return Status;
}

EFI_STATUS
EFIAPI
SpiReadFlash (
  IN  SPI_FLASH_ACCESS_PPI  *This,
  IN  FLASH_REGION_TYPE     Region,
  IN  UINT32                Address,
  IN  UINT32                ByteCount,
  OUT UINT8                 *Buffer
  )
{
  return SpiRunFlashCycle (This, Region, SPI_CYCLE_READ, Address, ByteCount, Buffer);
}

EFI_STATUS
EFIAPI
SpiWriteFlash (
  IN SPI_FLASH_ACCESS_PPI  *This,
  IN FLASH_REGION_TYPE     Region,
  IN UINT32                Address,
  IN UINT32                ByteCount,
  IN UINT8                 *Buffer
  )
{
  return SpiRunFlashCycle (This, Region, SPI_CYCLE_WRITE, Address, ByteCount, Buffer);
}

EFI_STATUS
EFIAPI
SpiEraseFlash (
  IN SPI_FLASH_ACCESS_PPI  *This,
  IN FLASH_REGION_TYPE     Region,
  IN UINT32                Address,
  IN UINT32                ByteCount
  )
{
  return SpiRunFlashCycle (This, Region, SPI_CYCLE_ERASE, Address, ByteCount, NULL);
}

/** An SFDP or JEDEC-id cycle on one component: component 1 answers at flash addresses from the
    end of component 0. **/
STATIC
EFI_STATUS
SpiRunComponentCycle (
  IN  SPI_FLASH_ACCESS_PPI  *This,
  IN  UINT8                 Component,
  IN  UINT8                 Cycle,
  IN  UINT32                Address,
  IN  UINT32                ByteCount,
  OUT UINT8                 *Buffer
  )
{
  SPI_CONTROLLER_INSTANCE  *Instance;
  UINT32                   Offset;

  Instance = SPI_INSTANCE_FROM_PPI (This);
  if (Component > Instance->ComponentCountMinus1) {
    return EFI_INVALID_PARAMETER;
  }
  Offset = (Component == 1) ? Instance->Component0Size : 0;
  if (Address > 0xFFFFFFFFU - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  return SpiRunFlashCycle (This, FlashRegionAll, Cycle, Address + Offset, ByteCount, Buffer);
}

EFI_STATUS
EFIAPI
SpiReadSfdp (
  IN  SPI_FLASH_ACCESS_PPI  *This,
  IN  UINT8                 Component,
  IN  UINT32                Address,
  IN  UINT32                ByteCount,
  OUT UINT8                 *Buffer
  )
{
  return SpiRunComponentCycle (This, Component, SPI_CYCLE_READ_SFDP, Address, ByteCount, Buffer);
}

EFI_STATUS
EFIAPI
SpiReadJedecId (
  IN  SPI_FLASH_ACCESS_PPI  *This,
  IN  UINT8                 Component,
  IN  UINT32                ByteCount,
  OUT UINT8                 *Buffer
  )
{
  // The JEDEC-id cycle's address is the component's start.
  return SpiRunComponentCycle (This, Component, SPI_CYCLE_READ_JEDEC_ID, 0, ByteCount, Buffer);
}

EFI_STATUS
EFIAPI
SpiWriteStatusRegister (
  IN SPI_FLASH_ACCESS_PPI  *This,
  IN UINT32                ByteCount,
  IN UINT8                 *Buffer
  )
{
  if ((MmioRead32 (SpiMmioBase () + SPI_MMIO_HSFSTS_CTL) & HSFSTS_WRITE_STATUS_DISABLE) != 0) {
    return EFI_ACCESS_DENIED;
  }
  return SpiRunFlashCycle (This, FlashRegionAll, SPI_CYCLE_WRITE_STATUS, 0, ByteCount, Buffer);
}

EFI_STATUS
EFIAPI
SpiReadStatusRegister (
  IN  SPI_FLASH_ACCESS_PPI  *This,
  IN  UINT32                ByteCount,
  OUT UINT8                 *Buffer
  )
{
  return SpiRunFlashCycle (This, FlashRegionAll, SPI_CYCLE_READ_STATUS, 0, ByteCount, Buffer);
}

/** A strap area read: ByteCount 0 asks for the area's length. **/
STATIC
EFI_STATUS
SpiReadStrap (
  IN  SPI_FLASH_ACCESS_PPI  *This,
  IN  UINT16                StrapBase,
  IN  UINT16                StrapLength,
  IN  UINT32                Offset,
  IN  UINT32                ByteCount,
  OUT VOID                  *Buffer
  )
{
  if (ByteCount == 0) {
    ((UINT8 *)Buffer)[0] = (UINT8)StrapLength;
    ((UINT8 *)Buffer)[1] = (UINT8)(StrapLength >> 8);
    return EFI_SUCCESS;
  }
  if ((ByteCount > StrapLength) || (Offset > (UINT32)StrapLength - ByteCount)) {
    return EFI_INVALID_PARAMETER;
  }
  return SpiRunFlashCycle (This, FlashRegionDescriptor, SPI_CYCLE_READ, StrapBase + Offset, ByteCount, (UINT8 *)Buffer);
}

EFI_STATUS
EFIAPI
SpiReadPchStrap (
  IN  SPI_FLASH_ACCESS_PPI  *This,
  IN  UINT32                Offset,
  IN  UINT32                ByteCount,
  OUT VOID                  *Buffer
  )
{
  SPI_CONTROLLER_INSTANCE  *Instance = SPI_INSTANCE_FROM_PPI (This);

  return SpiReadStrap (This, Instance->PchStrapBase, Instance->PchStrapLength, Offset, ByteCount, Buffer);
}

EFI_STATUS
EFIAPI
SpiReadCpuStrap (
  IN  SPI_FLASH_ACCESS_PPI  *This,
  IN  UINT32                Offset,
  IN  UINT32                ByteCount,
  OUT VOID                  *Buffer
  )
{
  SPI_CONTROLLER_INSTANCE  *Instance = SPI_INSTANCE_FROM_PPI (This);

  return SpiReadStrap (This, Instance->CpuStrapBase, Instance->CpuStrapLength, Offset, ByteCount, Buffer);
}
