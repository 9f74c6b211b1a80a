/** @file  EDID active protocol: the EDID in use for a video output (discovered or overridden). **/
#pragma once
#include "../UefiBaseType.h"

inline constexpr EFI_GUID gEfiEdidActiveProtocolGuid = {
  0xbd8c1056, 0x9f36, 0x44ec, { 0x92, 0xa8, 0xa6, 0x33, 0x7f, 0x81, 0x79, 0x86 }
};

// Edid is NULL when SizeOfEdid is 0; the bytes are the display's, so check SizeOfEdid before indexing.
typedef struct {
  UINT32  SizeOfEdid;
  UINT8   *Edid;
} EFI_EDID_ACTIVE_PROTOCOL;
static_assert (OFFSET_OF (EFI_EDID_ACTIVE_PROTOCOL, Edid) == sizeof (VOID *), "EDID active Edid");
static_assert (sizeof (EFI_EDID_ACTIVE_PROTOCOL) == 2 * sizeof (VOID *), "EDID active size");
