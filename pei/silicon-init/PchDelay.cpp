/** @file  Delays on the ACPI PM timer (24 bits at 3.579545 MHz), the one time base the PCH code
           has before memory. Owns no state. **/
#include "PchLib.h"

#define ACPI_IO_PM_TIMER   0x08
#define PM_TIMER_MASK      0x00FFFFFFU
#define PM_TIMER_HZ        3579545U

VOID
PchPmTimerWait (
  IN UINT16  AcpiBase,
  IN UINT32  Ticks
  )
{
  UINT32  Start;

  if (AcpiBase == 0) {
    return;
  }
  // The difference is taken modulo 2^24, so a wrap of the counter neither ends the wait early
  // nor makes it endless.
  Start = IoRead32 (AcpiBase + ACPI_IO_PM_TIMER) & PM_TIMER_MASK;
  while (((IoRead32 (AcpiBase + ACPI_IO_PM_TIMER) - Start) & PM_TIMER_MASK) < Ticks) {
  }
}

VOID
PchMicroSecondDelay (
  IN UINT32  MicroSeconds
  )
{
  UINT16  AcpiBase;

  if (EFI_ERROR (PchAcpiBaseGet (&AcpiBase))) {
    return;
  }
  PchPmTimerWait (AcpiBase, (UINT32)(((UINT64)MicroSeconds * PM_TIMER_HZ + 999999) / 1000000));
}
