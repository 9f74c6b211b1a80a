/** @file  EFI_FILE_INFO: the information type GUID and the record of EFI_FILE_PROTOCOL.GetInfo/SetInfo. **/
#pragma once
#include "../UefiServiceTables.h"

inline constexpr EFI_GUID gEfiFileInfoGuid = {
  0x09576e92, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b }
};

// Size counts the whole record including the NUL-terminated FileName.
typedef struct {
  UINT64    Size;
  UINT64    FileSize;
  UINT64    PhysicalSize;
  EFI_TIME  CreateTime;
  EFI_TIME  LastAccessTime;
  EFI_TIME  ModificationTime;
  UINT64    Attribute;
  CHAR16    FileName[1];
} EFI_FILE_INFO;
#define SIZE_OF_EFI_FILE_INFO  OFFSET_OF (EFI_FILE_INFO, FileName)
static_assert (OFFSET_OF (EFI_FILE_INFO, CreateTime) == 24, "file info CreateTime");
static_assert (OFFSET_OF (EFI_FILE_INFO, Attribute) == 72, "file info Attribute");
static_assert (SIZE_OF_EFI_FILE_INFO == 80, "file info fixed part");
