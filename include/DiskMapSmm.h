/** @file  DISK_MAP_SMM_MESSAGE: the SMM communication message that carries a boot list's disk map
           (the device-path texts of its entries) to the platform's SMM handler. The message lies
           in an SMM communication region; Data points to a region buffer with the text. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gDiskMapSmmMessageGuid = { 0xCA9F989D, 0xEF13, 0x41D6, { 0xA5, 0xC4, 0x0F, 0x38, 0x0C, 0x35, 0xDA, 0xE0 } };

#define DISK_MAP_KIND_UEFI    0
#define DISK_MAP_KIND_LEGACY  1

typedef struct {
  EFI_GUID  HeaderGuid;      // 0: gDiskMapSmmMessageGuid
  UINT64    MessageLength;   // 16: DISK_MAP_SMM_MESSAGE_LENGTH
  UINT64    Kind;            // 24: written as a UINT32, the upper half zero
  UINT64    Status;          // 32: preset EFI_ACCESS_DENIED; the handler's result
  UINT64    DataSize;        // 40: bytes of the text with its NUL
  UINT64    Data;            // 48: address of the text's region buffer
} DISK_MAP_SMM_MESSAGE;

#define DISK_MAP_SMM_MESSAGE_LENGTH  32

static_assert (sizeof (DISK_MAP_SMM_MESSAGE) == 56, "DISK_MAP_SMM_MESSAGE is 56 bytes");
static_assert (OFFSET_OF (DISK_MAP_SMM_MESSAGE, MessageLength) == 16, "MessageLength");
static_assert (OFFSET_OF (DISK_MAP_SMM_MESSAGE, Kind) == 24, "Kind");
static_assert (OFFSET_OF (DISK_MAP_SMM_MESSAGE, Status) == 32, "Status");
static_assert (OFFSET_OF (DISK_MAP_SMM_MESSAGE, DataSize) == 40, "DataSize");
static_assert (OFFSET_OF (DISK_MAP_SMM_MESSAGE, Data) == 48, "Data");
static_assert (sizeof (DISK_MAP_SMM_MESSAGE) - OFFSET_OF (DISK_MAP_SMM_MESSAGE, Kind) == DISK_MAP_SMM_MESSAGE_LENGTH, "length");
