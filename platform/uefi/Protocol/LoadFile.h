/** @file  Load file protocol: loads a boot image from a device that is not a file system (network). **/
#pragma once
#include "../UefiServiceTables.h"
#include "DevicePath.h"

inline constexpr EFI_GUID gEfiLoadFileProtocolGuid = {
  0x56ec3091, 0x954c, 0x11d2, { 0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b }
};

struct EFI_LOAD_FILE_PROTOCOL;
typedef struct EFI_LOAD_FILE_PROTOCOL EFI_LOAD_FILE_PROTOCOL;
typedef EFI_LOAD_FILE_PROTOCOL EFI_LOAD_FILE_INTERFACE;

// With Buffer NULL (or too small) returns EFI_BUFFER_TOO_SMALL and the needed size.
typedef EFI_STATUS (EFIAPI *EFI_LOAD_FILE) (IN EFI_LOAD_FILE_PROTOCOL *This, IN EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                            IN BOOLEAN BootPolicy, IN OUT UINTN *BufferSize,
                                            IN VOID *Buffer OPTIONAL);

struct EFI_LOAD_FILE_PROTOCOL {
  EFI_LOAD_FILE  LoadFile;
};
static_assert (sizeof (EFI_LOAD_FILE_PROTOCOL) == sizeof (VOID *), "load file size");
