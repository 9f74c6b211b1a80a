/** @file  The policy-driven PCH initialisation before memory: decoding, watchdog, HSIO lanes,
           unused root ports, debug and trace, the SMBus PPI, root-port grants, HPET and the end of
           the POST-code decode, in that order and marked by POST codes. Owns no state. **/
#include "SiliconInitPeiInternal.h"
#include "PchLib.h"
#include "PchHsio.h"
#include "PchPreMem.h"
#include "PchSmbus.h"
#include <DebugLog.h>

#define GENERAL_CFG_ACPI_BASE      28
#define GENERAL_CFG_FLAGS          32      // bit 0: copied into DMI PCR 0x274D bit 3
#define WATCHDOG_CFG_FLAGS         28      // bit 0: stop and lock the watchdog
#define ROOT_PORT_CFG_ENABLE_MASK  28      // bit i: root port i in use

#define PMC_REG_GEN_PMCON_B_BYTE2  0xA6
#define DMI_PCR_274D               0x274D
#define FIA_PCR_20                 0x20

#define WATCHDOG_CLEAR_TIMEOUTS    0x03000000U
#define WATCHDOG_LOCK              0x00001000U

#define PCH_PRE_MEM_DONE           0x55

#define POST_PCH_PRE_MEM_START     0x0B48
#define POST_PCH_HSIO              0x0B49
#define POST_PCH_DEBUG             0x0B4A
#define POST_PCH_TRACE_HUB         0x0B4D
#define POST_PCH_SMBUS             0x0B15
#define POST_PCH_HPET              0x0B52
#define POST_PCH_PRE_MEM_END       0x0B55

STATIC
VOID
StopAndLockWatchdog (
  VOID
  )
{
  UINT16  Port;

  if (WatchdogIsEnabled ()) {
    WatchdogDisable ();
  }
  if (EFI_ERROR (GetWatchdogControlPort (&Port))) {
    return;
  }
  IoWrite32 (Port, WATCHDOG_CLEAR_TIMEOUTS);
  IoWrite32 (Port, WATCHDOG_LOCK);
}

UINT32
InitPchPreMem (
  IN CONFIG_BLOCK_TABLE  *Policy
  )
{
  VOID    *General;
  VOID    *Watchdog;
  VOID    *RootPorts;
  UINT32  EnableMask;
  UINT8   Port;
  UINT8   Controller;
  UINT8   Flag;

  PostCode (POST_PCH_PRE_MEM_START);
  General   = FindStepConfigBlock (Policy, &gPchGeneralPreMemConfigGuid, "PCH_GENERAL_PRE_MEM_CONFIG");
  Watchdog  = FindStepConfigBlock (Policy, &gWatchdogPreMemConfigGuid, "WATCHDOG_PRE_MEM_CONFIG");
  (VOID)FindStepConfigBlock (Policy, &gPchAuxPreMemConfigGuid, "PCH_AUX_PRE_MEM_CONFIG");
  RootPorts = FindStepConfigBlock (Policy, &gPcieRootPortPreMemConfigGuid, "PCIE_ROOT_PORT_PRE_MEM_CONFIG");

  if (General != NULL) {
    PchAcpiBaseSet (ConfigBlockRead16 (General, GENERAL_CFG_ACPI_BASE));
  }
  PciWrite8 (PCH_PMC_REG (PMC_REG_GEN_PMCON_B_BYTE2), (UINT8)(PciRead8 (PCH_PMC_REG (PMC_REG_GEN_PMCON_B_BYTE2)) | BIT1));
  PchPwrmBaseSet ();

  if ((ConfigBlockRead8 (Watchdog, WATCHDOG_CFG_FLAGS) & BIT0) != 0) {
    StopAndLockWatchdog ();
  }

  PostCode (POST_PCH_HSIO);
  if (CheckHsioTableVersion () == EFI_SUCCESS) {
    ProgramHsioTable ();
    ProgramHsioLaneOverrides (Policy);
    ProgramPcieDeEmphasis (Policy);
  }

  // Without the block nothing says which ports are unused: all stay.
  if (RootPorts != NULL) {
    EnableMask = ConfigBlockRead32 (RootPorts, ROOT_PORT_CFG_ENABLE_MASK);
    for (Port = 0; Port < GetPchMaxPciePortNum (); Port++) {
      if ((EnableMask & (1U << Port)) == 0) {
        PsfDisableRootPort (Port);
      }
    }
  }

  PostCode (POST_PCH_DEBUG);
  InitPchDebug (Policy);
  PostCode (POST_PCH_TRACE_HUB);
  DisableTraceHub ();

  PostCode (POST_PCH_SMBUS);
  InstallSmbusPpi (Policy);

  for (Controller = 0; Controller < GetPchPcieControllerCount (); Controller++) {
    PsfSetRootPortGrantCounts (Controller, GetPcieControllerLaneConfig (Controller));
  }

  if (General != NULL) {
    Flag = (UINT8)((ConfigBlockRead8 (General, GENERAL_CFG_FLAGS) & BIT0) << 3);
    PchPcrAndThenOr8 (PID_DMI, DMI_PCR_274D, (UINT8)~BIT3, Flag);
  }
  PchPcrAndThenOr32 (PID_FIA, FIA_PCR_20, 0xFFFFFFFF, BIT31);

  PostCode (POST_PCH_HPET);
  InitHpet (Policy);
  RemovePort80Decode (Policy);
  PostCode (POST_PCH_PRE_MEM_END);
  return PCH_PRE_MEM_DONE;
}
