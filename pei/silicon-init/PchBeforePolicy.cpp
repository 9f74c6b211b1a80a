/** @file  The PCH work of the module entry, done before any platform policy exists: the sideband
           window's resource HOBs, the watchdog fix-up, the reset-notify, watchdog and reset PPIs,
           the SPI BAR and SPI PPI, the early PCH programming and the 8259 masks. The order is
           fixed: the watchdog is fixed up before anyone can start it, and the reset PPIs exist
           before the first step that may reset. Owns no state. **/
#include "SiliconInitPeiInternal.h"
#include "PchLib.h"
#include <BaseMemoryLib.h>
#include <DebugLog.h>
#include <HwAccess.h>
#include <SpiFlashAccessPpi.h>

#define SPI_REG_BAR0           0x10
#define SPI_REG_COMMAND        0x04
#define PCI_COMMAND_MEMORY     BIT1
#define SPI_BAR0_ADDRESS       0xFE010000U

#define PIC_MASTER_MASK_PORT   0x21
#define PIC_SLAVE_MASK_PORT    0xA1

static_assert (sizeof (EFI_PEI_PPI_DESCRIPTOR) + SPI_CONTROLLER_INSTANCE_SIZE == SPI_PPI_BLOCK_SIZE,
               "the SPI pool block is the descriptor followed by the instance");

/**
  Sets the SPI BAR and installs SPI_FLASH_ACCESS_PPI: one pool block holds the descriptor, then
  the controller instance, whose PPI interface starts 8 bytes in. Without pool, or when the
  instance cannot be set up, there is no SPI PPI.
**/
STATIC
VOID
InstallSpiFlashPpi (
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  UINT8                   *Block;
  EFI_PEI_PPI_DESCRIPTOR  *Descriptor;
  UINT8                   *Instance;
  EFI_STATUS              Status;

  PciWrite32 (PCI_LIB_ADDRESS (0, PCH_LPC_DEVICE, PCH_SPI_FUNCTION, SPI_REG_BAR0), SPI_BAR0_ADDRESS);
  PciWrite16 (PCI_LIB_ADDRESS (0, PCH_LPC_DEVICE, PCH_SPI_FUNCTION, SPI_REG_COMMAND),
              (UINT16)(PciRead16 (PCI_LIB_ADDRESS (0, PCH_LPC_DEVICE, PCH_SPI_FUNCTION, SPI_REG_COMMAND)) |
                       PCI_COMMAND_MEMORY));

  if (EFI_ERROR ((*PeiServices)->AllocatePool (PeiServices, SPI_PPI_BLOCK_SIZE, (VOID **)&Block))) {
    return;
  }
  SetMem (Block, SPI_PPI_BLOCK_SIZE, 0);
  Descriptor = (EFI_PEI_PPI_DESCRIPTOR *)Block;
  Instance   = Block + sizeof (EFI_PEI_PPI_DESCRIPTOR);
  // An instance that could not be filled would hand its consumers unset member pointers.
  Status = InitSpiInstance (Instance);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("SPI controller instance not set up (%r); no SPI_FLASH_ACCESS_PPI\n", Status);
    return;
  }
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid  = &gSpiFlashAccessPpiGuid;
  Descriptor->Ppi   = Instance + SPI_INSTANCE_INTERFACE_OFFSET;
  Status            = (*PeiServices)->InstallPpi (PeiServices, Descriptor);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("SPI_FLASH_ACCESS_PPI not installed: %r\n", Status);
  }
}

/**
  The PCH work before any policy exists, in this order. Each step's failure is logged and the
  next step runs: nothing later depends on an earlier step having succeeded.
**/
VOID
InitPchBeforePolicy (
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_STATUS  Status;

  Status = BuildMmioResourceHobs (PeiServices, PCH_SIDEBAND_WINDOW_BASE, PCH_SIDEBAND_WINDOW_LENGTH);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("sideband window not reserved: %r\n", Status);
  }

  WatchdogFixupAtEntry ();

  Status = InstallWatchdogPpis (PeiServices);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("watchdog PPIs not installed: %r\n", Status);
  }
  Status = InstallResetPpis (PeiServices);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("reset PPIs not installed: %r\n", Status);
  }

  InstallSpiFlashPpi (PeiServices);
  InitPchEarly ();

  IoWrite8 (PIC_MASTER_MASK_PORT, 0xFF);
  IoWrite8 (PIC_SLAVE_MASK_PORT, 0xFF);
}
