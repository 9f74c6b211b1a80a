/** @file  EXCLUDED_VOLUME_PROTOCOL: a marker of the platform (outside this system) on file-system
           handles that the recovery-source and boot-file searches skip. Only its presence on a
           handle is tested; the interface is never read. The GUID is this system's choice. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gExcludedVolumeProtocolGuid = { 0x5B5305EC, 0xC0E0, 0x43C4, { 0xA5, 0xE9, 0xF9, 0x06, 0x82, 0xEE, 0x60, 0x95 } };
