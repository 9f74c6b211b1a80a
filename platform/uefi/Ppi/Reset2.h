/** @file  PEI Reset 2 PPI: the reset service with a type, a status and optional data
           (EfiResetPlatformSpecific data starts with a NUL-terminated string and a GUID). **/
#pragma once
#include "../PiPei.h"

inline constexpr EFI_GUID gEfiPeiReset2PpiGuid = {
  0x6cc45765, 0xcce4, 0x42fd, { 0xbc, 0x56, 0x01, 0x1a, 0xaa, 0xc6, 0xc9, 0xa8 }
};

// EFI_PEI_RESET2_SYSTEM (PiPeiCis.h) does not return.
typedef struct {
  EFI_PEI_RESET2_SYSTEM  ResetSystem;
} EFI_PEI_RESET2_PPI;
static_assert (sizeof (EFI_PEI_RESET2_PPI) == sizeof (VOID *), "reset2 size");
