/** @file  Device path to text protocol. Returned strings are pool the caller frees. **/
#pragma once
#include "DevicePath.h"

/* Fixes the GUID and table layout through which binary device paths become text, for one node or a
   whole path. */
inline constexpr EFI_GUID gEfiDevicePathToTextProtocolGuid = {
  0x8b843e20, 0x8132, 0x4852, { 0x90, 0xcc, 0x55, 0x1a, 0x4e, 0x4a, 0x7f, 0x1c }
};

/* Text produced with DisplayOnly TRUE may leave out detail, so pass FALSE when the string has to
   be parsed back into the same node. */
typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_NODE) (IN CONST EFI_DEVICE_PATH_PROTOCOL *DeviceNode,
                                                        IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts);
typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_PATH) (IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                        IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts);

typedef struct {
  EFI_DEVICE_PATH_TO_TEXT_NODE  ConvertDeviceNodeToText;
  EFI_DEVICE_PATH_TO_TEXT_PATH  ConvertDevicePathToText;
} EFI_DEVICE_PATH_TO_TEXT_PROTOCOL;
static_assert (OFFSET_OF (EFI_DEVICE_PATH_TO_TEXT_PROTOCOL, ConvertDevicePathToText) == sizeof (VOID *), "to text path");
/* Two pointers give 16 bytes on a 64-bit build. */
static_assert (sizeof (EFI_DEVICE_PATH_TO_TEXT_PROTOCOL) == 2 * sizeof (VOID *), "to text size");
