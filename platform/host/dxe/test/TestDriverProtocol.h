/** @file  The protocol the core's test-only driver image installs, and the variable that picks
           what its entry does. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gQzTestDriverProtocolGuid = { 0x6B1D2E40, 0x91C3, 0x4F5A, { 0x8E, 0x27, 0x3A, 0x55, 0xC0, 0x19, 0x7D, 0x02 } };
inline constexpr EFI_GUID gQzTestDriverVariableGuid = { 0x6B1D2E41, 0x91C3, 0x4F5A, { 0x8E, 0x27, 0x3A, 0x55, 0xC0, 0x19, 0x7D, 0x02 } };

// UINT8 variable "TestDriverMode" (gQzTestDriverVariableGuid) read at entry.
#define TEST_DRIVER_MODE_INSTALL  0   // install the protocol and stay loaded
#define TEST_DRIVER_MODE_RESET    1   // ResetSystem (EfiResetWarm) from the entry
#define TEST_DRIVER_MODE_FAIL     2   // install the protocol, then return EFI_ABORTED
#define TEST_DRIVER_MODE_LEAK     3   // keep a 48-byte pool buffer and install nothing
#define TEST_DRIVER_MODE_EXIT     4   // Exit (EFI_NOT_READY) from inside the entry

typedef struct {
  UINT32  Signature;                           // SIGNATURE_32 ('Q', 'T', 'D', 'P')
  UINTN   (EFIAPI *EntryCount)(VOID);          // how often this copy's entry ran
  UINTN   *Counter;                            // address of this copy's counter
} QZ_TEST_DRIVER_PROTOCOL;
