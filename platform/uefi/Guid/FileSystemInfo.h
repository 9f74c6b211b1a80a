/** @file  EFI_FILE_SYSTEM_INFO: the information type GUID and the record describing a whole volume. **/
#pragma once
#include "../UefiBaseType.h"

inline constexpr EFI_GUID gEfiFileSystemInfoGuid = {
  0x09576e93, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b }
};

// Size counts the whole record including the NUL-terminated VolumeLabel.
typedef struct {
  UINT64   Size;
  BOOLEAN  ReadOnly;
  UINT64   VolumeSize;
  UINT64   FreeSpace;
  UINT32   BlockSize;
  CHAR16   VolumeLabel[1];
} EFI_FILE_SYSTEM_INFO;
#define SIZE_OF_EFI_FILE_SYSTEM_INFO  OFFSET_OF (EFI_FILE_SYSTEM_INFO, VolumeLabel)
// VolumeSize follows a BOOLEAN: 7 padding bytes in every build.
static_assert (OFFSET_OF (EFI_FILE_SYSTEM_INFO, VolumeSize) == 16, "file system info VolumeSize");
static_assert (OFFSET_OF (EFI_FILE_SYSTEM_INFO, BlockSize) == 32, "file system info BlockSize");
static_assert (SIZE_OF_EFI_FILE_SYSTEM_INFO == 36, "file system info fixed part");
