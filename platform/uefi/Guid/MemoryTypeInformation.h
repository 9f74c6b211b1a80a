/** @file  Memory-type information: the GUID of the HOB and of the MemoryTypeInformation variable, and
           the record both hold (an array of entries ended by a terminator entry). **/
#pragma once
#include "../UefiServiceTables.h"

inline constexpr EFI_GUID gEfiMemoryTypeInformationGuid = {
  0x4c19049f, 0x4137, 0x4dd3, { 0x9c, 0x10, 0x8b, 0x97, 0xa8, 0x3f, 0xfd, 0xfa }
};

#define EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME  u"MemoryTypeInformation"

typedef struct {
  UINT32  Type;            // EFI_MEMORY_TYPE
  UINT32  NumberOfPages;
} EFI_MEMORY_TYPE_INFORMATION;
static_assert (sizeof (EFI_MEMORY_TYPE_INFORMATION) == 8, "memory type information entry");
