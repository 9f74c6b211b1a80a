/** @file  Steps of the policy-driven PCH initialisation before memory that stand on their own:
           the debug interface, the HPET (decode, counter, reservation HOBs) and the end of the
           POST-code decode that SEC opened. Owns no state. **/
#include "SiliconInitPeiInternal.h"
#include "PchLib.h"
#include "PchPreMem.h"
#include <DebugLog.h>

#define P2SB_REG_HPTC              0x60
#define P2SB_REG_HBDF              0x70
#define HPTC_ADDRESS_ENABLE        BIT7
#define HPTC_ADDRESS_SELECT        0x03
#define HPET_GEN_CONF              0x10
#define HPET_GEN_CONF_ENABLE       BIT0
#define HPET_WINDOW                0x1000

#define HPET_CFG_FLAGS             28      // bit 0 enable, bit 1 program the BDF, 20:16 device, 23:21 function
#define HPET_CFG_BUS               29
#define HPET_CFG_BASE              32
#define LPC_DECODE_CFG_FLAGS       28      // bit 0: keep the POST-code decode

#define DEBUG_CFG_FLAGS            28      // bit 0: debug interface enabled
#define DEBUG_PCR_CONTROL          0x04
#define DEBUG_PCR_TRACE            0x08
#define DEBUG_PCR_MODE             0x30
#define DEBUG_CONTROL_LOCK         BIT0
#define DEBUG_CONTROL_ENABLE       BIT4
#define DEBUG_CONTROL_ATTACHED     (BIT9 | BIT10)
#define PWRM_DEBUG_POWER           0x5D0
#define PWRM_DEBUG_POWER_ON        0x80000000U
#define POST_PCH_DEBUG_ENABLED     0x0B4C

#define TRACE_HUB_DEVICE           31
#define TRACE_HUB_FUNCTION         7
#define TRACE_HUB_REG(Register)    PCI_LIB_ADDRESS (0, TRACE_HUB_DEVICE, TRACE_HUB_FUNCTION, (Register))
#define TRACE_HUB_BAR              0xFE100000U
#define TRACE_HUB_MTB_CONTROL      (TRACE_HUB_BAR + 0x2000)
#define PCI_REG_VENDOR_ID          0x00
#define PCI_REG_COMMAND            0x04
#define PCI_REG_BAR0               0x10
#define PCI_REG_BAR0_HIGH          0x14
#define PCI_COMMAND_MEMORY_SPACE   BIT1
#define PSF3_TRACE_HUB_DISABLE     0x338
#define PSF3_TRACE_HUB_SHADOW      0x31C
#define POST_TRACE_HUB_PARKED      0x0B50
#define POST_TRACE_HUB_ENABLED     0x0B51

#define LPC_REG_GEN_IO_RANGE       0x84
#define LPC_GEN_IO_RANGES          4
#define PORT80_RANGE_VALUE_MASK    0x00FCFFFC  // mask and base fields
#define PORT80_RANGE_VALUE         0x000C0080  // base 0x80, 16 bytes

VOID
InitPchDebug (
  IN CONFIG_BLOCK_TABLE  *Policy
  )
{
  VOID     *Config;
  BOOLEAN  Enabled;
  UINT32   Control;

  Config  = FindStepConfigBlock (Policy, &gPchDebugPreMemConfigGuid, "PCH_DEBUG_PRE_MEM_CONFIG");
  Enabled = (BOOLEAN)((ConfigBlockRead8 (Config, DEBUG_CFG_FLAGS) & BIT0) != 0);
  PchPcrAndThenOr32 (PID_DEBUG, DEBUG_PCR_MODE, ~(UINT32)(BIT2 | BIT1 | BIT0), BIT5);
  PchPcrAndThenOr32 (PID_DEBUG, DEBUG_PCR_TRACE, ~(0xFU << 16), 0);
  Control = 0;
  if (Enabled) {
    PostCode (POST_PCH_DEBUG_ENABLED);
    PchPcrAndThenOr32 (PID_DEBUG, DEBUG_PCR_CONTROL, 0xFFFFFFFF, DEBUG_CONTROL_ENABLE);
  } else {
    PchPcrRead32 (PID_DEBUG, DEBUG_PCR_CONTROL, &Control);
    PchPcrAndThenOr32 (PID_DEBUG, DEBUG_PCR_CONTROL, ~(UINT32)DEBUG_CONTROL_ENABLE, 0);
  }
  PchPcrAndThenOr32 (PID_DEBUG, DEBUG_PCR_CONTROL, 0xFFFFFFFF, DEBUG_CONTROL_LOCK);
  // A debugger attached or asked for keeps the debug power well on.
  if (Enabled || ((Control & DEBUG_CONTROL_ATTACHED) != 0)) {
    MmioWrite32 (PCH_PWRM_BASE + PWRM_DEBUG_POWER, PWRM_DEBUG_POWER_ON);
  }
}

/**
  Parks the trace hub when no debugger uses it: the MTB control bit 0 set, the debug power well
  marked; a hub whose memory space SEC left off is reached through a temporary BAR and then
  hidden in the PSF.
**/
VOID
DisableTraceHub (
  VOID
  )
{
  UINT32  Pwrm;

  if (PciRead16 (TRACE_HUB_REG (PCI_REG_VENDOR_ID)) == 0xFFFF) {
    return;
  }
  if (EFI_ERROR (PchPwrmBaseGet (&Pwrm))) {
    return;
  }
  if ((PciRead16 (TRACE_HUB_REG (PCI_REG_COMMAND)) & PCI_COMMAND_MEMORY_SPACE) != 0) {
    MmioWrite32 (TRACE_HUB_MTB_CONTROL, MmioRead32 (TRACE_HUB_MTB_CONTROL) | BIT0);
    if ((MmioRead32 (Pwrm + PWRM_DEBUG_POWER) & BIT31) == 0) {
      PostCode (POST_TRACE_HUB_ENABLED);
      MmioWrite32 (Pwrm + PWRM_DEBUG_POWER, PWRM_DEBUG_POWER_ON);
    }
    return;
  }
  PciWrite32 (TRACE_HUB_REG (PCI_REG_BAR0), TRACE_HUB_BAR);
  PciWrite32 (TRACE_HUB_REG (PCI_REG_BAR0_HIGH), 0);
  PciWrite16 (TRACE_HUB_REG (PCI_REG_COMMAND),
              (UINT16)(PciRead16 (TRACE_HUB_REG (PCI_REG_COMMAND)) | PCI_COMMAND_MEMORY_SPACE));
  MmioWrite32 (TRACE_HUB_MTB_CONTROL, MmioRead32 (TRACE_HUB_MTB_CONTROL) | BIT0);
  PciWrite8 (TRACE_HUB_REG (PCI_REG_COMMAND), 0);
  PciWrite32 (TRACE_HUB_REG (PCI_REG_BAR0), 0);
  PchPcrAndThenOr32 (PID_PSF3, PSF3_TRACE_HUB_DISABLE, 0xFFFFFFFF, BIT0);
  PchPcrAndThenOr32 (PID_PSF3, PSF3_TRACE_HUB_SHADOW, 0xFFFFFFFF, BIT8);
  if ((MmioRead32 (Pwrm + PWRM_DEBUG_POWER) & BIT31) == 0) {
    PostCode (POST_TRACE_HUB_PARKED);
    MmioWrite32 (Pwrm + PWRM_DEBUG_POWER, MmioRead32 (Pwrm + PWRM_DEBUG_POWER) | BIT31 | BIT0);
  }
}

VOID
InitHpet (
  IN CONFIG_BLOCK_TABLE  *Policy
  )
{
  VOID    *Config;
  UINT32  Flags;
  UINT32  Base;
  UINT8   Control;

  Config = FindStepConfigBlock (Policy, &gHpetPreMemConfigGuid, "HPET_PRE_MEM_CONFIG");
  if (Config == NULL) {
    return;
  }
  Flags = ConfigBlockRead32 (Config, HPET_CFG_FLAGS);
  Base  = ConfigBlockRead32 (Config, HPET_CFG_BASE);
  if (Base == 0) {
    Base = PCH_HPET_BASE;
  }
  if ((Flags & BIT1) != 0) {
    PciWrite16 (PCH_P2SB_REG (P2SB_REG_HBDF), (UINT16)(((UINT16)ConfigBlockRead8 (Config, HPET_CFG_BUS) << 8) |
                                                      (((Flags >> 16) & 0x1F) << 3) | ((Flags >> 21) & 0x7)));
  }
  Control = PciRead8 (PCH_P2SB_REG (P2SB_REG_HPTC));
  PciWrite8 (PCH_P2SB_REG (P2SB_REG_HPTC),
             (UINT8)((Control & 0xFC) | ((Base >> 12) & HPTC_ADDRESS_SELECT) | HPTC_ADDRESS_ENABLE));
  (VOID)PciRead8 (PCH_P2SB_REG (P2SB_REG_HPTC));
  // The decoder places the HPET at one of four 4 KB windows; the counter and the reservation go
  // where it decodes, whatever else the policy's base says.
  Base = PCH_HPET_BASE + HPET_WINDOW * ((Base >> 12) & HPTC_ADDRESS_SELECT);
  if ((Flags & BIT0) != 0) {
    MmioWrite32 (Base + HPET_GEN_CONF, MmioRead32 (Base + HPET_GEN_CONF) | HPET_GEN_CONF_ENABLE);
  }
  if (EFI_ERROR (BuildMmioResourceHobs (GetPeiServicesTablePointer (), Base, HPET_WINDOW))) {
    LOG_ERROR ("HPET window not reserved\n");
  }
}

VOID
RemovePort80Decode (
  IN CONFIG_BLOCK_TABLE  *Policy
  )
{
  VOID    *Config;
  UINT32  Range;
  UINTN   Index;

  Config = FindStepConfigBlock (Policy, &gLpcDecodePreMemConfigGuid, "LPC_DECODE_PRE_MEM_CONFIG");
  if (Config == NULL) {
    return;
  }
  if ((ConfigBlockRead8 (Config, LPC_DECODE_CFG_FLAGS) & BIT0) != 0) {
    return;
  }
  for (Index = 0; Index < LPC_GEN_IO_RANGES; Index++) {
    Range = PciRead32 (PCH_LPC_REG (LPC_REG_GEN_IO_RANGE + 4 * Index));
    if ((Range & PORT80_RANGE_VALUE_MASK) == PORT80_RANGE_VALUE) {
      PciWrite32 (PCH_LPC_REG (LPC_REG_GEN_IO_RANGE + 4 * Index), 0);
      PchPcrWrite32 (PID_DMI, (UINT16)(DMI_PCR_LPC_GEN_IO_RANGE + 4 * Index), 0);
      return;
    }
  }
}
