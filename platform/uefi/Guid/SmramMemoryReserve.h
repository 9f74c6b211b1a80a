/** @file  GUID HOB that describes the SMRAM regions reserved in PEI. **/
#pragma once
#include "../Pi/PiMultiPhase.h"

inline constexpr EFI_GUID gEfiSmmPeiSmramMemoryReserveGuid = {
  0x6dadf1d1, 0xd4cc, 0x4910, { 0xbb, 0x6e, 0x82, 0xb1, 0xfd, 0x80, 0xff, 0x3d }
};

// NumberOfSmmReservedRegions descriptors follow, the first at offset 8 (UINT32, then 4 padding bytes).
typedef struct {
  UINT32                NumberOfSmmReservedRegions;
  EFI_SMRAM_DESCRIPTOR  Descriptor[1];
} EFI_SMRAM_HOB_DESCRIPTOR_BLOCK;
static_assert (OFFSET_OF (EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor) == 8, "SMRAM block Descriptor");
static_assert (sizeof (EFI_SMRAM_HOB_DESCRIPTOR_BLOCK) == 40, "SMRAM block with one descriptor");
