/** @file  SMM communication protocol and the header of every message sent through it. **/
#pragma once
#include "../UefiBaseType.h"

inline constexpr EFI_GUID gEfiSmmCommunicationProtocolGuid = {
  0xc68ed8e2, 0x9dc6, 0x4cbd, { 0x9d, 0x94, 0xdb, 0x65, 0xac, 0xc5, 0xc3, 0x32 }
};

// HeaderGuid selects the SMM handler; MessageLength counts Data only. Both come back from SMM, so a
// reply's MessageLength must be checked against the buffer before Data is read.
typedef struct {
  EFI_GUID  HeaderGuid;
  UINTN     MessageLength;
  UINT8     Data[1];
} EFI_MM_COMMUNICATE_HEADER;
typedef EFI_MM_COMMUNICATE_HEADER EFI_SMM_COMMUNICATE_HEADER;
#define SMM_COMMUNICATE_HEADER_SIZE  OFFSET_OF (EFI_SMM_COMMUNICATE_HEADER, Data)

static_assert (OFFSET_OF (EFI_MM_COMMUNICATE_HEADER, MessageLength) == 16, "communicate MessageLength");
static_assert (OFFSET_OF (EFI_MM_COMMUNICATE_HEADER, Data) == 16 + sizeof (UINTN), "communicate Data");

struct EFI_SMM_COMMUNICATION_PROTOCOL;
typedef struct EFI_SMM_COMMUNICATION_PROTOCOL EFI_SMM_COMMUNICATION_PROTOCOL;
typedef EFI_SMM_COMMUNICATION_PROTOCOL EFI_MM_COMMUNICATION_PROTOCOL;

// CommBuffer must lie in memory SMM accepts (a region of the PI SMM communication region table);
// CommSize NULL means the size is taken from the header.
typedef EFI_STATUS (EFIAPI *EFI_SMM_COMMUNICATE2) (IN CONST EFI_SMM_COMMUNICATION_PROTOCOL *This,
                                                   IN OUT VOID *CommBuffer, IN OUT UINTN *CommSize OPTIONAL);

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  EFI_SMM_COMMUNICATE2  Communicate;
};
static_assert (sizeof (EFI_SMM_COMMUNICATION_PROTOCOL) == sizeof (VOID *), "smm communication size");
