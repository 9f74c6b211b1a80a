/** @file  BOOT_CANDIDATE_FILTER_PROTOCOL: the platform's veto over bootable devices, outside this
           system. Its member is called without an interface pointer. **/
#pragma once
#include <Uefi.h>
#include <Protocol/DevicePath.h>

inline constexpr EFI_GUID gBootCandidateFilterProtocolGuid = { 0xD37AA5CA, 0x8040, 0x46CC, { 0x83, 0xAD, 0x57, 0x98, 0x89, 0x59, 0xCA, 0x6E } };

// *Keep arrives TRUE; the device is dropped only when the call succeeds and leaves it FALSE.
typedef EFI_STATUS (EFIAPI *BOOT_CANDIDATE_FILTER) (IN EFI_DEVICE_PATH_PROTOCOL *Path, IN OUT BOOLEAN *Keep);

typedef struct {
  BOOT_CANDIDATE_FILTER  FilterBootCandidate;   // member 0
} BOOT_CANDIDATE_FILTER_PROTOCOL;
