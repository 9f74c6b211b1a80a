/** @file  The ACPI PM1 sleep state: the S3/S4 resume test of the watchdog fix-up and the S5 preset
           of the sleep type on a start that is not a wake. Both do nothing without an ACPI I/O
           base. Owns no state. **/
#include "SiliconInitPeiInternal.h"
#include "PchLib.h"
#include "AcpiRegisters.h"

/**
  Presets PM1_CNT's sleep type to S5 when this start is not a wake (PM1_STS WAK_STS clear), so a
  later sleep request without a type powers the platform off. A wake keeps its sleep type.
**/
VOID
PresetSleepTypeS5 (
  VOID
  )
{
  UINT16                AcpiBase;
  PM1_STATUS_REGISTER   Status;
  PM1_CONTROL_REGISTER  Control;

  if (!GetAcpiIoBase (&AcpiBase)) {
    return;
  }
  Status.Raw = IoRead16 (AcpiBase + R_ACPI_IO_PM1_STS);
  if (Status.Bits.WakeStatus != 0) {
    return;
  }
  Control.Raw            = IoRead16 (AcpiBase + R_ACPI_IO_PM1_CNT);
  Control.Bits.SleepType = PM1_SLEEP_TYPE_S5;
  IoWrite16 (AcpiBase + R_ACPI_IO_PM1_CNT, (UINT16)Control.Raw);
}

/**
  @return TRUE when this start is a wake (WAK_STS set) from S3 or S4 (PM1_CNT sleep type 5 or 6);
          FALSE otherwise, and FALSE without an ACPI I/O base.
**/
BOOLEAN
IsResumeFromS3OrS4 (
  VOID
  )
{
  UINT16                AcpiBase;
  PM1_STATUS_REGISTER   Status;
  PM1_CONTROL_REGISTER  Control;

  if (!GetAcpiIoBase (&AcpiBase)) {
    return FALSE;
  }
  Status.Raw = IoRead16 (AcpiBase + R_ACPI_IO_PM1_STS);
  if (Status.Bits.WakeStatus == 0) {
    return FALSE;
  }
  Control.Raw = IoRead16 (AcpiBase + R_ACPI_IO_PM1_CNT);
  return (BOOLEAN)((Control.Bits.SleepType == PM1_SLEEP_TYPE_S3) || (Control.Bits.SleepType == PM1_SLEEP_TYPE_S4));
}
