/** @file  End-of-PEI PPI: installed (NULL interface) just before the PEI core hands over to DXE. **/
#pragma once
#include "../UefiBaseType.h"

inline constexpr EFI_GUID gEfiEndOfPeiSignalPpiGuid = {
  0x605ea650, 0xc65c, 0x42e1, { 0xba, 0x80, 0x91, 0xa5, 0x2a, 0xb6, 0x18, 0xc6 }
};
