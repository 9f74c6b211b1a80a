/** @file  Device path from text protocol. Returned device paths are pool the caller frees. **/
#pragma once
#include "DevicePath.h"

/* Fixes the GUID and table layout through which device path text becomes binary device paths, one
   entry parsing a single node and the other a whole path. */
inline constexpr EFI_GUID gEfiDevicePathFromTextProtocolGuid = {
  0x05c99a21, 0xc70f, 0x4ad2, { 0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e }
};

typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_NODE) (IN CONST CHAR16 *TextDeviceNode);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_PATH) (IN CONST CHAR16 *TextDevicePath);

typedef struct {
  EFI_DEVICE_PATH_FROM_TEXT_NODE  ConvertTextToDeviceNode;
  EFI_DEVICE_PATH_FROM_TEXT_PATH  ConvertTextToDevicePath;
} EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL;
/* Both members are pointers, so the path converter lies at offset 8 on a 64-bit build. */
static_assert (OFFSET_OF (EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, ConvertTextToDevicePath) == sizeof (VOID *), "from text path");
static_assert (sizeof (EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL) == 2 * sizeof (VOID *), "from text size");
