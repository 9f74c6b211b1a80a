/** @file  FULL_BOOT_REQUIRED_PROTOCOL: a marker (NULL interface on a new handle) whose presence
           makes this POST a full boot. It is never uninstalled. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gFullBootRequiredProtocolGuid = { 0x43B3C11F, 0x2B67, 0x4261, { 0xAE, 0x45, 0x7B, 0x81, 0xD2, 0x31, 0x00, 0x67 } };
