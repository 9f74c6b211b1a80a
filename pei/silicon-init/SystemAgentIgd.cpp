/** @file  The integrated graphics device before memory: whether it stays (against a discrete
           display found by the scan and the policy's selection and mode), its stolen-memory and
           GTT settings, the GT set-up, and the BAR demand it adds to the MMIO size. Owns no state. **/
#include "SiliconInitPeiInternal.h"
#include "SystemAgentLib.h"
#include "CpuMe.h"
#include "PchLib.h"
#include <SiliconPolicy.h>
#include <SpiFlashAccessPpi.h>

#define IGD_REG(Register)       PCI_LIB_ADDRESS (0, 2, 0, (Register))
#define GFX_CFG_FLAGS           28
#define GFX_CFG_GTTMMADR        32
#define GFX_CFG_GTT_SIZE        36
#define GFX_CFG_GMADR           40
// The graphics flag word packs the selection in bits 2:0, the mode in 4:3, stolen memory in 12:5,
// an extra set-up bit at 13 and a register 0x62 value in 20:14.
#define GFX_SELECTION(Flags)    ((Flags) & 7)
#define GFX_MODE(Flags)         (((Flags) >> 3) & 3)
#define GFX_STOLEN(Flags)       (((Flags) >> 5) & 0xFF)
#define GFX_EXTRA_GT_SETUP      BIT13
#define GFX_REG62(Flags)        (((Flags) >> 14) & 0x7F)
#define PCI_COMMAND_DECODE      (BIT1 | BIT2)

// Each BAR is sized by writing all ones and reading back which bits stick, and is restored before
// the value is judged. The sum is added to *Size, so the caller sets the start value. Decoding
// should be off, or the device would briefly claim the all-ones address.
VOID
SumDeviceBarSizes (
  IN     UINT8   Bus,
  IN     UINT8   Device,
  IN     UINT8   Function,
  IN OUT UINT64  *Size
  )
{
  UINT32  Register;
  UINT32  Saved;
  UINT32  Value;

  // In a bridge, the registers from 0x18 on hold bus numbers and windows, which the probe would
  // overwrite.
  if (PciRead8 (PCI_LIB_ADDRESS (Bus, Device, Function, 0x0B)) == 0x06) {
    return;
  }
  for (Register = 0x10; Register <= 0x24; Register += 4) {
    UINTN  Address = PCI_LIB_ADDRESS (Bus, Device, Function, Register);
    Saved = PciRead32 (Address);
    PciWrite32 (Address, 0);
    PciWrite32 (Address, 0xFFFFFFFF);
    Value = PciRead32 (Address);
    PciWrite32 (Address, Saved);
    // Zero means no BAR, and bit 0 marks an I/O BAR. A read-back of 0xFF000004 adds 0x01000000, 16
    // MB, and its type bits 10b skip the next register.
    if ((Value != 0) && ((Value & BIT0) == 0)) {
      *Size += (UINT32)(~(Value & ~0xFU) + 1);
      if (((Value >> 1) & 3) == 2) {
        Register += 4;        // the upper half of a 64-bit BAR
      }
    }
  }
}

VOID
InitIgdPreMem (
  IN  VOID    *Graphics,
  IN  UINT8   Found,
  OUT UINT64  *IgdMmio
  )
{
  UINT32                Flags;
  UINT32                Gtt;
  BOOLEAN               Stays;
  UINT16                Ggc;
  UINT16                GttSize;
  UINT8                 Cmos;
  UINT8                 Strap;
  SPI_FLASH_ACCESS_PPI  *Spi;
  CONST EFI_PEI_SERVICES **PeiServices;

  *IgdMmio = 0;
  if (PciRead16 (IGD_REG (0x00)) == 0xFFFF) {
    DisableIgd (Graphics);
    return;
  }
  Flags = ConfigBlockRead32 (Graphics, GFX_CFG_FLAGS);
  Gtt   = ConfigBlockRead32 (Graphics, GFX_CFG_GTTMMADR) & 0xFF000000U;
  if (Gtt == 0) {
    return;
  }
  PciWrite32 (IGD_REG (0x10), Gtt);
  PciWrite32 (IGD_REG (0x18), ConfigBlockRead32 (Graphics, GFX_CFG_GMADR));
  PciWrite16 (IGD_REG (0x04), (UINT16)(PciRead16 (IGD_REG (0x04)) | PCI_COMMAND_DECODE));

  // A discrete display the policy selects leaves the IGD only in mode 1 (always enabled).
  if ((Found != 0) && (GFX_SELECTION (Flags) != 0)) {
    Stays = (BOOLEAN)(GFX_MODE (Flags) == 1);
  } else {
    // Without a selected discrete display, any mode but 0 keeps the IGD. Mode 2 thus stays with
    // Found 0, but goes with Found 2 and a non-zero selection.
    Stays = (BOOLEAN)(GFX_MODE (Flags) != 0);
  }

  if (!Stays) {
    DisableIgd (Graphics);
  } else {
    Ggc = (UINT16)((PciRead16 (SA_HOST_BRIDGE_REG (SA_REG_GGC)) & 0x00FF) | (GFX_STOLEN (Flags) << 8));
    GttSize = ConfigBlockRead16 (Graphics, GFX_CFG_GTT_SIZE);
    // Size 0 keeps the register's own bits 7:6; size 3 with stolen value 2 gives 0x02C0 plus the
    // other low bits.
    if (GttSize != 0) {
      Ggc = (UINT16)((Ggc & ~0xC0) | ((GttSize & 3) << 6));
    }
    PciWrite8 (IGD_REG (0x62), (UINT8)((PciRead8 (IGD_REG (0x62)) & ~0x1F) | 1));
    Ggc = ((GFX_SELECTION (Flags) != 0) && (Found != 0)) ? (UINT16)(Ggc | BIT1) : (UINT16)(Ggc & ~BIT1);
    PciWrite16 (SA_HOST_BRIDGE_REG (SA_REG_GGC), Ggc);

    if (((Flags & GFX_EXTRA_GT_SETUP) != 0) && !IsResumeFromS3OrS4 ()) {
      IoWrite8 (0x72, 0x7C);
      Cmos = IoRead8 (0x73);
      if ((Cmos & BIT0) != 0) {
        PchMicroSecondDelay (400000);
      }
      if (((MmioRead32 (Gtt + 0xC7200) >> 27) & 7) == 0) {
        MmioWrite32 (Gtt + 0xC7204, MmioRead32 (Gtt + 0xC7204) | BIT3);
      }
    }
    MmioWrite32 (Gtt + 0x12482C, (MmioRead32 (Gtt + 0x12482C) & 0xFEFF) | 0xB40100);
    MmioWrite32 (Gtt + 0x1300B4, (MmioRead32 (Gtt + 0x1300B4) & 0xFFFE) | 0xB40001);
    if (GetCpuSku () == CPU_SKU_ULT_MOBILE) {
      PeiServices = GetPeiServicesTablePointer ();
      Strap       = 0;
      if (!EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gSpiFlashAccessPpiGuid, 0, NULL, (VOID **)&Spi)) &&
          !EFI_ERROR (Spi->ReadPchSoftStrap (Spi, 0xC4, 1, &Strap))) {
        // Soft-strap bits 2:1 go to bits 1:0, so 0x05 gives 2; a failed read leaves the register
        // alone.
        MmioWrite32 (Gtt + 0x4F074, (MmioRead32 (Gtt + 0x4F074) & ~3U) | ((Strap >> 1) & 3));
      }
    }
  }

  // Decoding goes off before the BARs are cleared, so the device does not claim address 0, and it
  // stays off for the BAR sizing below.
  PciWrite16 (IGD_REG (0x04), (UINT16)(PciRead16 (IGD_REG (0x04)) & ~PCI_COMMAND_DECODE));
  PciWrite32 (IGD_REG (0x10), 0);
  PciWrite8 (IGD_REG (0x62), (UINT8)((PciRead8 (IGD_REG (0x62)) & 0xE0) | GFX_REG62 (Flags)));
  PciWrite32 (IGD_REG (0x18), 0);
  if (Stays) {
    SumDeviceBarSizes (0, 2, 0, IgdMmio);
  }
}
