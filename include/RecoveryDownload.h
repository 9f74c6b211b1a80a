/** @file  RECOVERY_DOWNLOAD_PROTOCOL: the platform's recovery download service, outside this
           system. Only the member RecoveryAgentDxe calls is typed; the others belong to their
           first user.

           GUID chosen here (no value was given for it): 5E1F8C3A-92D4-4B6E-A7C1-3D08F2B94E61. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gRecoveryDownloadProtocolGuid = { 0x5E1F8C3A, 0x92D4, 0x4B6E, { 0xA7, 0xC1, 0x3D, 0x08, 0xF2, 0xB9, 0x4E, 0x61 } };

/**
  Member +0x00: the service's own text for one of its status codes (all bits of
  0xC000000000010000 set).

  @retval EFI_SUCCESS  *Text is a pool string the caller frees.
  @retval other        no text; *Text is untouched.
**/
typedef EFI_STATUS (EFIAPI *RECOVERY_DOWNLOAD_GET_STATUS_TEXT) (
  IN  EFI_STATUS  Status,
  OUT CHAR16      **Text
  );

typedef struct {
  RECOVERY_DOWNLOAD_GET_STATUS_TEXT  GetStatusText;   // +0x00
} RECOVERY_DOWNLOAD_PROTOCOL;
