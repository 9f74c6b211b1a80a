/** @file  The registers of the PCH ACPI I/O block that SiliconInitPei uses, and the lookup of its
           base. **/
#pragma once
#include "PchLib.h"

#define R_ACPI_IO_PM1_STS      0x00
#define R_ACPI_IO_PM1_CNT      0x04
#define R_ACPI_IO_OC_WDT_CTL   0x54
#define R_ACPI_IO_GPE0_EN_127_96  0x9C

#define PM1_SLEEP_TYPE_S3      5
#define PM1_SLEEP_TYPE_S4      6
#define PM1_SLEEP_TYPE_S5      7

typedef union {
  struct {
    UINT16  Reserved0         : 8;   // 7:0
    UINT16  PowerButtonStatus : 1;   // 8
    UINT16  Reserved9         : 6;   // 14:9
    UINT16  WakeStatus        : 1;   // 15  WAK_STS
  } Bits;
  UINT16  Raw;
} PM1_STATUS_REGISTER;

typedef union {
  struct {
    UINT32  Reserved0   : 10;   // 9:0
    UINT32  SleepType   : 3;    // 12:10  SLP_TYP
    UINT32  SleepEnable : 1;    // 13     SLP_EN
    UINT32  Reserved14  : 18;   // 31:14
  } Bits;
  UINT32  Raw;
} PM1_CONTROL_REGISTER;

/** TRUE with *Base set when the PMC answers and the ACPI I/O base is programmed (non-zero). **/
inline BOOLEAN
GetAcpiIoBase (
  OUT UINT16  *Base
  )
{
  return (BOOLEAN)(!EFI_ERROR (PchAcpiBaseGet (Base)) && (*Base != 0));
}
