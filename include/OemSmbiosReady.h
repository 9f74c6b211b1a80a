/** @file  Marker protocol (a NULL interface on a handle of its own) installed by OemSmbiosDxe
           once its SMBIOS records have been added. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gOemSmbiosReadyProtocolGuid = { 0x9C4CDEAB, 0xED68, 0x4716, { 0x93, 0x56, 0x1E, 0x95, 0x7C, 0x7F, 0xFC, 0x1B } };
