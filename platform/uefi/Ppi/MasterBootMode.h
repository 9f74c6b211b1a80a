/** @file  Master boot-mode PPI: installed (NULL interface) once the boot mode has been decided. **/
#pragma once
#include "../UefiBaseType.h"

inline constexpr EFI_GUID gEfiPeiMasterBootModePpiGuid = {
  0x7408d748, 0xfc8c, 0x4ee6, { 0x92, 0x88, 0xc4, 0xbe, 0xc0, 0x92, 0xa4, 0x10 }
};
