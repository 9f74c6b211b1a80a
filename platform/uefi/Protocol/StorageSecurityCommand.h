/** @file  Storage security command protocol: SECURITY PROTOCOL IN/OUT (TCG, IEEE 1667) to a drive. **/
#pragma once
#include "../UefiBaseType.h"

// Declares the binary interface for exchanging security protocol payloads with a storage device. A
// caller finds the table by this GUID, sends a command payload with one function and collects the
// device's answer with the other. Both calls name the medium, a timeout, the security protocol and
// its specific value, so the two halves of an exchange must agree on the protocol.
inline constexpr EFI_GUID gEfiStorageSecurityCommandProtocolGuid = {
  0xc88b0b6d, 0x0dfc, 0x49a7, { 0x9c, 0xb4, 0x49, 0x07, 0x4b, 0x4c, 0x3a, 0x78 }
};

struct EFI_STORAGE_SECURITY_COMMAND_PROTOCOL;
typedef struct EFI_STORAGE_SECURITY_COMMAND_PROTOCOL EFI_STORAGE_SECURITY_COMMAND_PROTOCOL;

// Timeout in 100 ns units, 0 waits forever. SecurityProtocolSpecificData goes to the drive as is
// (big-endian on ATA and SCSI, e.g. the ComID).
typedef EFI_STATUS (EFIAPI *EFI_STORAGE_SECURITY_RECEIVE_DATA) (IN EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This,
                                                                IN UINT32 MediaId, IN UINT64 Timeout,
                                                                IN UINT8 SecurityProtocolId,
                                                                IN UINT16 SecurityProtocolSpecificData,
                                                                IN UINTN PayloadBufferSize, OUT VOID *PayloadBuffer,
                                                                OUT UINTN *PayloadTransferSize);
// Unlike the receive function there is no transfer size output, so the status is the only result.
// On receive, PayloadBufferSize is the capacity and *PayloadTransferSize tells how much of the
// buffer holds data.
typedef EFI_STATUS (EFIAPI *EFI_STORAGE_SECURITY_SEND_DATA) (IN EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This,
                                                             IN UINT32 MediaId, IN UINT64 Timeout,
                                                             IN UINT8 SecurityProtocolId,
                                                             IN UINT16 SecurityProtocolSpecificData,
                                                             IN UINTN PayloadBufferSize, IN VOID *PayloadBuffer);

// Receive comes before send; swapping the two would turn one direction into the other for
// separately built callers.
struct EFI_STORAGE_SECURITY_COMMAND_PROTOCOL {
  EFI_STORAGE_SECURITY_RECEIVE_DATA  ReceiveData;
  EFI_STORAGE_SECURITY_SEND_DATA     SendData;
};
static_assert (OFFSET_OF (EFI_STORAGE_SECURITY_COMMAND_PROTOCOL, SendData) == sizeof (VOID *), "ssc SendData");
static_assert (sizeof (EFI_STORAGE_SECURITY_COMMAND_PROTOCOL) == 2 * sizeof (VOID *), "ssc size");
