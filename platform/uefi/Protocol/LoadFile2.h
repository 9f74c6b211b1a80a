/** @file  Load file 2 protocol: the same interface as load file, for images that are not boot options
           (BootPolicy must be FALSE). **/
#pragma once
#include "LoadFile.h"

inline constexpr EFI_GUID gEfiLoadFile2ProtocolGuid = {
  0x4006c0c1, 0xfcb3, 0x403e, { 0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d }
};

typedef EFI_LOAD_FILE_PROTOCOL EFI_LOAD_FILE2_PROTOCOL;
typedef EFI_LOAD_FILE EFI_LOAD_FILE2;
