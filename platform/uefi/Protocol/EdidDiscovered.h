/** @file  EDID discovered protocol: the EDID read from the display. **/
#pragma once
#include "../UefiBaseType.h"

inline constexpr EFI_GUID gEfiEdidDiscoveredProtocolGuid = {
  0x1c0c34f6, 0xd380, 0x41fa, { 0xa0, 0x49, 0x8a, 0xd0, 0x6c, 0x1a, 0x66, 0xaa }
};

typedef struct {
  UINT32  SizeOfEdid;
  UINT8   *Edid;
} EFI_EDID_DISCOVERED_PROTOCOL;
static_assert (OFFSET_OF (EFI_EDID_DISCOVERED_PROTOCOL, Edid) == sizeof (VOID *), "EDID discovered Edid");
static_assert (sizeof (EFI_EDID_DISCOVERED_PROTOCOL) == 2 * sizeof (VOID *), "EDID discovered size");
