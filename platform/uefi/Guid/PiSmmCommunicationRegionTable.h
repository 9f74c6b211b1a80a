/** @file  PI SMM communication region table: the configuration table that lists the memory regions SMM
           accepts as communication buffers. The table's fields come from the firmware core; walkers check
           NumberOfEntries and DescriptorSize against the table before touching an entry. **/
#pragma once
#include "../UefiServiceTables.h"

inline constexpr EFI_GUID gEdkiiPiSmmCommunicationRegionTableGuid = {
  0x4e28ca50, 0xd582, 0x44ac, { 0xa1, 0x1f, 0xe3, 0xd5, 0x65, 0x26, 0xdb, 0x34 }
};

#define EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_VERSION  0x00000001

// NumberOfEntries descriptors of DescriptorSize bytes each follow the header (EFI_MEMORY_DESCRIPTOR).
typedef struct {
  UINT32  Version;
  UINT32  NumberOfEntries;
  UINT32  DescriptorSize;
  UINT32  Reserved;
} EDKII_PI_SMM_COMMUNICATION_REGION_TABLE;
static_assert (sizeof (EDKII_PI_SMM_COMMUNICATION_REGION_TABLE) == 16, "region table header");
static_assert (OFFSET_OF (EDKII_PI_SMM_COMMUNICATION_REGION_TABLE, DescriptorSize) == 8, "region table stride");
