/** @file  Permanent-memory-installed PPI: installed (NULL interface) by the PEI core after InstallPeiMemory. **/
#pragma once
#include "../UefiBaseType.h"

inline constexpr EFI_GUID gEfiPeiMemoryDiscoveredPpiGuid = {
  0xf894643d, 0xc449, 0x42d1, { 0x8e, 0xa8, 0x85, 0xbd, 0xd8, 0xc6, 0x5b, 0xde }
};
