/** @file  PEI Stall PPI: busy-wait delays. **/
#pragma once
#include "../PiPei.h"

// Gives PEI code a blocking delay, found by this GUID, with Resolution telling how finely it can
// be timed.
inline constexpr EFI_GUID gEfiPeiStallPpiGuid = {
  0x1f4c6f90, 0xb06b, 0x48d8, { 0xa2, 0x01, 0xba, 0xe5, 0xf1, 0xcd, 0x7d, 0x56 }
};

struct EFI_PEI_STALL_PPI;
typedef struct EFI_PEI_STALL_PPI EFI_PEI_STALL_PPI;

// Microseconds is a minimum: with a Resolution of 10, a request for 3 can last a whole tick.
typedef EFI_STATUS (EFIAPI *EFI_PEI_STALL) (IN CONST EFI_PEI_SERVICES **PeiServices, IN CONST EFI_PEI_STALL_PPI *This,
                                            IN UINTN Microseconds);

struct EFI_PEI_STALL_PPI {
  UINTN          Resolution;   // microseconds per tick of the underlying timer
  EFI_PEI_STALL  Stall;
};
static_assert (OFFSET_OF (EFI_PEI_STALL_PPI, Stall) == sizeof (UINTN), "stall Stall");
static_assert (sizeof (EFI_PEI_STALL_PPI) == 2 * sizeof (VOID *), "stall size");
