/** @file  EFI_FILE_SYSTEM_VOLUME_LABEL: the information type GUID and the record holding only the label. **/
#pragma once
#include "../UefiBaseType.h"

inline constexpr EFI_GUID gEfiFileSystemVolumeLabelInfoIdGuid = {
  0xdb47d7d3, 0xfe81, 0x11d3, { 0x9a, 0x35, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d }
};

// The NUL-terminated label is the whole record.
typedef struct {
  CHAR16  VolumeLabel[1];
} EFI_FILE_SYSTEM_VOLUME_LABEL;
#define SIZE_OF_EFI_FILE_SYSTEM_VOLUME_LABEL  OFFSET_OF (EFI_FILE_SYSTEM_VOLUME_LABEL, VolumeLabel)
static_assert (SIZE_OF_EFI_FILE_SYSTEM_VOLUME_LABEL == 0, "volume label fixed part");
