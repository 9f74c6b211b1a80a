/** @file  PEI capsule PPI: coalesces capsule fragments left in memory across a warm reset and builds
           the capsule HOB once memory is installed. **/
#pragma once
#include "../PiPei.h"

inline constexpr EFI_GUID gEfiPeiCapsulePpiGuid = {
  0x3acf33ee, 0xd892, 0x40f4, { 0xa2, 0xfc, 0x38, 0x54, 0xd2, 0xe1, 0x32, 0x3d }
};

// *MemoryBase/*MemSize: a free memory range in, the coalesced capsule range out. Both are pointer sized.
typedef EFI_STATUS (EFIAPI *EFI_PEI_CAPSULE_COALESCE) (IN EFI_PEI_SERVICES **PeiServices, IN OUT VOID **MemoryBase,
                                                       IN OUT UINTN *MemSize);
typedef EFI_STATUS (EFIAPI *EFI_PEI_CAPSULE_CHECK_CAPSULE_UPDATE) (IN EFI_PEI_SERVICES **PeiServices);
typedef EFI_STATUS (EFIAPI *EFI_PEI_CAPSULE_CREATE_STATE) (IN EFI_PEI_SERVICES **PeiServices, IN VOID *CapsuleBase,
                                                           IN UINTN CapsuleSize);

typedef struct {
  EFI_PEI_CAPSULE_COALESCE              Coalesce;
  EFI_PEI_CAPSULE_CHECK_CAPSULE_UPDATE  CheckCapsuleUpdate;
  EFI_PEI_CAPSULE_CREATE_STATE          CreateState;
} EFI_PEI_CAPSULE_PPI;
typedef EFI_PEI_CAPSULE_PPI PEI_CAPSULE_PPI;
static_assert (OFFSET_OF (EFI_PEI_CAPSULE_PPI, CheckCapsuleUpdate) == 1 * sizeof (VOID *), "capsule CheckCapsuleUpdate");
static_assert (OFFSET_OF (EFI_PEI_CAPSULE_PPI, CreateState) == 2 * sizeof (VOID *), "capsule CreateState");
static_assert (sizeof (EFI_PEI_CAPSULE_PPI) == 3 * sizeof (VOID *), "capsule size");
