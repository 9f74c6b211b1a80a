/** @file  Definitions shared by the PEI, DXE and SMM phases: SMRAM descriptors and their states, plus the
           status-code, boot-mode and HOB definitions every phase uses. **/
#pragma once
#include "../UefiServiceTables.h"
#include "PiStatusCode.h"
#include "PiBootMode.h"
#include "PiHob.h"

// SMRAM region states (RegionState bits).
#define EFI_SMRAM_OPEN                0x00000001ULL
#define EFI_SMRAM_CLOSED              0x00000002ULL
#define EFI_SMRAM_LOCKED              0x00000004ULL
#define EFI_CACHEABLE                 0x00000008ULL
#define EFI_ALLOCATED                 0x00000010ULL
#define EFI_NEEDS_TESTING             0x00000020ULL
#define EFI_NEEDS_ECC_INITIALIZATION  0x00000040ULL

typedef struct {
  EFI_PHYSICAL_ADDRESS  PhysicalStart;   // address as the processor sees it outside SMM
  EFI_PHYSICAL_ADDRESS  CpuStart;        // address as the processor sees it inside SMM
  UINT64                PhysicalSize;
  UINT64                RegionState;
} EFI_SMRAM_DESCRIPTOR;
typedef EFI_SMRAM_DESCRIPTOR EFI_MMRAM_DESCRIPTOR;
static_assert (sizeof (EFI_SMRAM_DESCRIPTOR) == 32, "SMRAM descriptor");
static_assert (OFFSET_OF (EFI_SMRAM_DESCRIPTOR, RegionState) == 24, "SMRAM descriptor RegionState");
