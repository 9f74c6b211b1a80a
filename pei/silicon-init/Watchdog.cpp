/** @file  The PCH overclocking watchdog: WATCHDOG_CONTROL_PPI, the reset-notify member that marks a
           coming reset as expected, and the fix-up of the control register at entry. The
           known-reset flag lives in the module state record (ModuleState.cpp). Every function
           does nothing when the ACPI I/O base is not available. **/
#include "SiliconInitPeiInternal.h"
#include "AcpiRegisters.h"
#include <ResetPpis.h>
#include <WatchdogControlPpi.h>

typedef union {
  struct {
    UINT32  TimeoutValue     : 10;  // 9:0   seconds - 1
    UINT32  Reserved10       : 3;   // 12:10
    UINT32  RunFlag13        : 1;   // 13    set with Enable when starting
    UINT32  Enable           : 1;   // 14
    UINT32  RunFlag15        : 1;   // 15    set with Enable when starting
    UINT32  RequiredBy       : 6;   // 21:16 non-zero: something after POST needs the watchdog
    UINT32  UnexpectedReset  : 1;   // 22    set while it runs for an unknown reason
    UINT32  TimeoutStatus    : 1;   // 23    failure recorded
    UINT32  TimeoutOccurred0 : 1;   // 24    write 1 to clear
    UINT32  TimeoutOccurred1 : 1;   // 25    write 1 to clear
    UINT32  Reserved26       : 5;   // 30:26
    UINT32  Reload           : 1;   // 31    write 1 to restart the count
  } Bits;
  UINT32  Raw;
} WATCHDOG_CONTROL_REGISTER;
static_assert (sizeof (WATCHDOG_CONTROL_REGISTER) == 4, "32-bit register");

STATIC CONST WATCHDOG_CONTROL_PPI  mWatchdogControlPpi = {
  WatchdogReloadAndStart,
  WatchdogGetTimeoutStatus,
  WatchdogDisable,
  WatchdogAllowKnownReset,
  WatchdogIsRequired,
  WatchdogIsEnabled,
};

STATIC CONST RESET_NOTIFY_PPI  mWatchdogResetNotifyPpi = { PrepareWatchdogForReset };

STATIC CONST EFI_PEI_PPI_DESCRIPTOR  mWatchdogResetNotifyPpiDescriptor = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gResetNotifyPpiGuid,
  (VOID *)&mWatchdogResetNotifyPpi
};

STATIC CONST EFI_PEI_PPI_DESCRIPTOR  mWatchdogControlPpiDescriptor = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gWatchdogControlPpiGuid,
  (VOID *)&mWatchdogControlPpi
};

/**
  The I/O port of the watchdog control register (ACPI base + 0x54).

  @retval EFI_SUCCESS       *Port is set.
  @retval EFI_NOT_READY     the ACPI I/O base is not programmed or the PMC does not answer.
**/
EFI_STATUS
GetWatchdogControlPort (
  OUT UINT16  *Port
  )
{
  UINT16  AcpiBase;

  if (!GetAcpiIoBase (&AcpiBase)) {
    return EFI_NOT_READY;
  }
  *Port = (UINT16)(AcpiBase + R_ACPI_IO_OC_WDT_CTL);
  return EFI_SUCCESS;
}

STATIC
BOOLEAN
IsKnownResetAllowed (
  VOID
  )
{
  SILICON_INIT_PEI_STATE  *State;

  State = GetSiliconInitPeiState ();
  return (BOOLEAN)((State != NULL) && State->WatchdogKnownReset);
}

/**
  Starts (or restarts) the watchdog with a time-out of Seconds. Unless a known reset was allowed
  before, the run is marked as unexpected, so a reset while it runs is recorded as a failure.

  @retval EFI_SUCCESS            started.
  @retval EFI_INVALID_PARAMETER  Seconds is 0 or above 1023; the register is not touched.
  @retval EFI_NOT_READY          no ACPI I/O base; the register is not touched.
**/
EFI_STATUS
EFIAPI
WatchdogReloadAndStart (
  IN UINT32  Seconds
  )
{
  WATCHDOG_CONTROL_REGISTER  Control;
  UINT16                     Port;

  if ((Seconds == 0) || (Seconds > WATCHDOG_MAX_TIMEOUT_SECONDS)) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR (GetWatchdogControlPort (&Port))) {
    return EFI_NOT_READY;
  }

  Control.Raw          = IoRead32 (Port);
  Control.Bits.RunFlag13 = 1;
  Control.Bits.Enable    = 1;
  Control.Bits.RunFlag15 = 1;
  if (!IsKnownResetAllowed ()) {
    Control.Bits.UnexpectedReset = 1;
  }
  Control.Bits.TimeoutValue = Seconds - 1;
  IoWrite32 (Port, Control.Raw);
  Control.Bits.Reload = 1;
  IoWrite32 (Port, Control.Raw);
  return EFI_SUCCESS;
}

/** @return TRUE when a watchdog failure is recorded (bit 23); FALSE without an ACPI I/O base. **/
BOOLEAN
EFIAPI
WatchdogGetTimeoutStatus (
  VOID
  )
{
  WATCHDOG_CONTROL_REGISTER  Control;
  UINT16                     Port;

  if (EFI_ERROR (GetWatchdogControlPort (&Port))) {
    return FALSE;
  }
  Control.Raw = IoRead32 (Port);
  return (BOOLEAN)Control.Bits.TimeoutStatus;
}

/** Stops the watchdog (clears enable, bit 15 and the unexpected-reset mark). **/
VOID
EFIAPI
WatchdogDisable (
  VOID
  )
{
  WATCHDOG_CONTROL_REGISTER  Control;
  UINT16                     Port;

  if (EFI_ERROR (GetWatchdogControlPort (&Port))) {
    return;
  }
  Control.Raw                  = IoRead32 (Port);
  Control.Bits.Enable          = 0;
  Control.Bits.RunFlag15       = 0;
  Control.Bits.UnexpectedReset = 0;
  IoWrite32 (Port, Control.Raw);
}

/**
  Marks the coming resets as expected: the watchdog keeps running, but a reset no longer counts
  as a failure, and later starts no longer mark their run as unexpected. The flag is kept even
  without an ACPI I/O base, so it holds once the base is programmed.
**/
VOID
EFIAPI
WatchdogAllowKnownReset (
  VOID
  )
{
  SILICON_INIT_PEI_STATE     *State;
  WATCHDOG_CONTROL_REGISTER  Control;
  UINT16                     Port;

  State = GetSiliconInitPeiState ();
  if (State != NULL) {
    State->WatchdogKnownReset = TRUE;
  }
  if (EFI_ERROR (GetWatchdogControlPort (&Port))) {
    return;
  }
  Control.Raw                  = IoRead32 (Port);
  Control.Bits.RunFlag15       = 0;
  Control.Bits.UnexpectedReset = 0;
  IoWrite32 (Port, Control.Raw);
}

/** @return TRUE when something after POST requires the watchdog (bits 21:16 not all 0). **/
BOOLEAN
EFIAPI
WatchdogIsRequired (
  VOID
  )
{
  WATCHDOG_CONTROL_REGISTER  Control;
  UINT16                     Port;

  if (EFI_ERROR (GetWatchdogControlPort (&Port))) {
    return FALSE;
  }
  Control.Raw = IoRead32 (Port);
  return (BOOLEAN)(Control.Bits.RequiredBy != 0);
}

/** @return TRUE when the watchdog is enabled (bit 14). **/
BOOLEAN
EFIAPI
WatchdogIsEnabled (
  VOID
  )
{
  WATCHDOG_CONTROL_REGISTER  Control;
  UINT16                     Port;

  if (EFI_ERROR (GetWatchdogControlPort (&Port))) {
    return FALSE;
  }
  Control.Raw = IoRead32 (Port);
  return (BOOLEAN)Control.Bits.Enable;
}

/** RESET_NOTIFY_PPI member: every reset the module's callers ask for is an expected one. **/
EFI_STATUS
EFIAPI
PrepareWatchdogForReset (
  IN UINT32  ResetType
  )
{
  WatchdogAllowKnownReset ();
  return EFI_SUCCESS;
}

/**
  Installs the module's RESET_NOTIFY_PPI instance and WATCHDOG_CONTROL_PPI.

  @retval EFI_SUCCESS  both installed.
  @retval other        the InstallPpi status of the first that failed.
**/
EFI_STATUS
InstallWatchdogPpis (
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_STATUS  Status;

  Status = (*PeiServices)->InstallPpi (PeiServices, &mWatchdogResetNotifyPpiDescriptor);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return (*PeiServices)->InstallPpi (PeiServices, &mWatchdogControlPpiDescriptor);
}

/**
  Fix-up of the watchdog after the platform came up, before anyone may start it:
  - it expired before this boot: record the failure (bit 23) and clear the expiry bits;
  - it was not running for an unknown reason, or this is an S3/S4 resume: clear the failure;
  - else it was running unexpectedly when the platform went down: start it for one second and
    wait, so it expires and resets the platform with its failure recorded.
  Without an ACPI I/O base nothing is done (and nothing waits).
**/
VOID
WatchdogFixupAtEntry (
  VOID
  )
{
  WATCHDOG_CONTROL_REGISTER  Control;
  UINT16                     Port;

  if (EFI_ERROR (GetWatchdogControlPort (&Port))) {
    return;
  }

  Control.Raw = IoRead32 (Port);
  if ((Control.Bits.TimeoutOccurred0 != 0) || (Control.Bits.TimeoutOccurred1 != 0)) {
    Control.Bits.UnexpectedReset  = 0;
    Control.Bits.TimeoutStatus    = 1;
    Control.Bits.TimeoutOccurred0 = 1;
    Control.Bits.TimeoutOccurred1 = 1;
  } else if ((Control.Bits.UnexpectedReset == 0) || IsResumeFromS3OrS4 ()) {
    Control.Bits.TimeoutStatus    = 0;
    Control.Bits.TimeoutOccurred0 = 1;
    Control.Bits.TimeoutOccurred1 = 1;
  } else {
    if (!EFI_ERROR (WatchdogReloadAndStart (1))) {
      CpuDeadLoop ();
    }
    return;
  }

  IoWrite32 (Port, Control.Raw);
  IoRead32 (Port);
}
