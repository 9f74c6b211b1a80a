/** @file  BOOT_MODE_QUERY_PROTOCOL: the platform's boot-mode query, outside this system. Its member
           is called without an interface pointer. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gBootModeQueryProtocolGuid = { 0xEAF1359E, 0x6C1E, 0x4D1D, { 0xAA, 0x77, 0x79, 0x6D, 0xDC, 0x88, 0x27, 0xD9 } };

// The mode that allows a fast boot; any other answer asks for a full one.
#define BOOT_MODE_QUERY_FAST  1

typedef EFI_STATUS (EFIAPI *BOOT_MODE_QUERY_QUERY_BOOT_MODE) (OUT UINT32 *Mode);

typedef struct {
  BOOT_MODE_QUERY_QUERY_BOOT_MODE  QueryBootMode;
} BOOT_MODE_QUERY_PROTOCOL;
