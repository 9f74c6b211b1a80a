/** @file  PEI Reset PPI: the cold reset behind the PEI services' ResetSystem. **/
#pragma once
#include "../PiPei.h"

inline constexpr EFI_GUID gEfiPeiResetPpiGuid = {
  0xef398d58, 0x9dfd, 0x4103, { 0xbf, 0x94, 0x78, 0xc6, 0xf4, 0xfe, 0x71, 0x2f }
};

typedef struct {
  EFI_PEI_RESET_SYSTEM  ResetSystem;
} EFI_PEI_RESET_PPI;
static_assert (sizeof (EFI_PEI_RESET_PPI) == sizeof (VOID *), "reset size");
