/** @file  GUID of the HOB that carries the one SMRAM descriptor reserved for the ACPI S3 resume code. **/
#pragma once
#include "../Pi/PiMultiPhase.h"

inline constexpr EFI_GUID gEfiAcpiVariableGuid = {
  0xc020489e, 0x6db2, 0x4ef2, { 0x9a, 0xa5, 0xca, 0x06, 0xfc, 0x11, 0xd3, 0x6a }
};
