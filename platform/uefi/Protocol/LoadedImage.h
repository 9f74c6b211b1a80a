/** @file  Loaded image protocol and the loaded-image device path protocol GUID. **/
#pragma once
#include "../UefiServiceTables.h"

// Describes a loaded image to itself and to others: who loaded it, from which device and path,
// with which options, and where it lies in memory. Code opens this GUID on an image handle and
// reads the structure in place, so its fields must sit exactly where the firmware put them. The
// asserts check that layout for both pointer sizes.
inline constexpr EFI_GUID gEfiLoadedImageProtocolGuid = {
  0x5b1b31a1, 0x9562, 0x11d2, { 0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b }
};
// Installed on the image handle; its interface is the full device path the image was loaded from.
inline constexpr EFI_GUID gEfiLoadedImageDevicePathProtocolGuid = {
  0xbc62157e, 0x3e33, 0x4fec, { 0x99, 0x20, 0x2d, 0x3b, 0x36, 0xd7, 0x50, 0xdf }
};

#define EFI_LOADED_IMAGE_PROTOCOL_REVISION  0x1000
#define EFI_LOADED_IMAGE_INFORMATION_REVISION  EFI_LOADED_IMAGE_PROTOCOL_REVISION

typedef struct {
  UINT32                           Revision;
  EFI_HANDLE                       ParentHandle;
  EFI_SYSTEM_TABLE                 *SystemTable;
  EFI_HANDLE                       DeviceHandle;
  struct EFI_DEVICE_PATH_PROTOCOL  *FilePath;
  VOID                             *Reserved;
  // Counts bytes, not characters: options holding 10 CHAR16 units give 20 here. LoadOptions is
  // untyped binary data, so a reader must stay within this size rather than rely on a terminator.
  UINT32                           LoadOptionsSize;
  VOID                             *LoadOptions;
  VOID                             *ImageBase;
  UINT64                           ImageSize;
  EFI_MEMORY_TYPE                  ImageCodeType;
  EFI_MEMORY_TYPE                  ImageDataType;
  // Set by the image itself if it can be unloaded; it stays NULL otherwise.
  EFI_IMAGE_UNLOAD                 Unload;
} EFI_LOADED_IMAGE_PROTOCOL;
typedef EFI_LOADED_IMAGE_PROTOCOL EFI_LOADED_IMAGE;

// ImageSize is 8-byte aligned after ImageBase: offset 40 with 4-byte pointers, 72 with 8-byte ones.
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == sizeof (VOID *), "li ParentHandle");
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 4 * sizeof (VOID *), "li FilePath");
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 6 * sizeof (VOID *), "li LoadOptionsSize");
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 7 * sizeof (VOID *), "li LoadOptions");
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 8 * sizeof (VOID *), "li ImageBase");
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == ((sizeof (VOID *) == 8) ? 72 : 40), "li ImageSize");
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == ((sizeof (VOID *) == 8) ? 80 : 48),
               "li ImageCodeType");
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, Unload) == ((sizeof (VOID *) == 8) ? 88 : 56), "li Unload");
// With 4-byte pointers Unload ends at 56 + 4 = 60, and the 8-byte alignment of ImageSize pads the
// total to 64. With 8-byte pointers it ends at 88 + 8 = 96, with no padding.
static_assert (sizeof (EFI_LOADED_IMAGE_PROTOCOL) == ((sizeof (VOID *) == 8) ? 96 : 64), "li size");
