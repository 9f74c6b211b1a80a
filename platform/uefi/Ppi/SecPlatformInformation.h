/** @file  SEC platform information PPI: the boot processor's built-in self-test (BIST) result handed
           from SEC to PEI. **/
#pragma once
#include "../PiPei.h"

inline constexpr EFI_GUID gEfiSecPlatformInformationPpiGuid = {
  0x6f8c2b35, 0xfef4, 0x448d, { 0x82, 0x56, 0xe1, 0x1b, 0x19, 0xd6, 0x10, 0x77 }
};

// Health flags of an IA-32 or x64 processor; Uint32 is the raw BIST value (0 = passed).
typedef union {
  struct {
    UINT32  Status                   : 2;
    UINT32  Tested                   : 1;
    UINT32  Reserved1                : 13;
    UINT32  VirtualMemoryUnavailable : 1;
    UINT32  Ia32ExecutionUnavailable : 1;
    UINT32  FloatingPointUnavailable : 1;
    UINT32  MiscFeaturesUnavailable  : 1;
    UINT32  Reserved2                : 12;
  } Bits;
  UINT32  Uint32;
} EFI_HEALTH_FLAGS;
static_assert (sizeof (EFI_HEALTH_FLAGS) == 4, "health flags");

typedef EFI_HEALTH_FLAGS X64_HANDOFF_STATUS;
typedef EFI_HEALTH_FLAGS IA32_HANDOFF_STATUS;

// The IA-32 and x64 forms of the record (the Itanium form is not carried here).
typedef union {
  IA32_HANDOFF_STATUS  IA32HealthFlags;
  X64_HANDOFF_STATUS   x64HealthFlags;
} EFI_SEC_PLATFORM_INFORMATION_RECORD;
static_assert (sizeof (EFI_SEC_PLATFORM_INFORMATION_RECORD) == 4, "SEC platform information record");

struct EFI_SEC_PLATFORM_INFORMATION_PPI;
typedef struct EFI_SEC_PLATFORM_INFORMATION_PPI EFI_SEC_PLATFORM_INFORMATION_PPI;

// *StructureSize: bytes of the record buffer in; EFI_BUFFER_TOO_SMALL gives the size needed.
typedef EFI_STATUS (EFIAPI *EFI_SEC_PLATFORM_INFORMATION) (IN CONST EFI_PEI_SERVICES **PeiServices,
                                                           IN OUT UINT64 *StructureSize,
                                                           OUT EFI_SEC_PLATFORM_INFORMATION_RECORD *PlatformInformationRecord);

struct EFI_SEC_PLATFORM_INFORMATION_PPI {
  EFI_SEC_PLATFORM_INFORMATION  PlatformInformation;
};
static_assert (sizeof (EFI_SEC_PLATFORM_INFORMATION_PPI) == sizeof (VOID *), "SEC platform information size");
