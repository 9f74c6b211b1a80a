/** @file  RECOVERY_DOWNLOAD_PROTOCOL: the platform's recovery download service, outside this
           system. Only the members RecoveryAgentDxe calls are typed; the other slots are the
           service's own. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gRecoveryDownloadProtocolGuid = { 0x53CBAB05, 0xDEE2, 0x47AB, { 0xAA, 0x57, 0xA8, 0xC8, 0x5A, 0xE8, 0x0D, 0x60 } };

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

typedef struct _RECOVERY_DOWNLOAD_PROTOCOL RECOVERY_DOWNLOAD_PROTOCOL;

typedef EFI_STATUS (EFIAPI *RECOVERY_DOWNLOAD_PROGRESS) (IN UINT64 Total, IN UINT64 Done);

// Fetches Url into a pool buffer (*Buffer, *Size) the caller frees.
typedef EFI_STATUS (EFIAPI *RECOVERY_DOWNLOAD_URL) (
  IN  RECOVERY_DOWNLOAD_PROTOCOL  *This,
  IN  CONST CHAR8                 *Url,
  OUT VOID                        **Buffer,
  OUT UINTN                       *Size,
  IN  RECOVERY_DOWNLOAD_PROGRESS  Progress OPTIONAL
  );

// Options: Value points at what the option holds (see the RECOVERY_DOWNLOAD_OPTION_* below).
typedef EFI_STATUS (EFIAPI *RECOVERY_DOWNLOAD_SET_OPTION) (IN RECOVERY_DOWNLOAD_PROTOCOL *This, IN UINTN Id, IN VOID *Value);
typedef EFI_STATUS (EFIAPI *RECOVERY_DOWNLOAD_GET_OPTION) (IN RECOVERY_DOWNLOAD_PROTOCOL *This, IN UINTN Id, OUT VOID *Value);

#define RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE   4    // UINTN *: the expected file size, 0 unknown
#define RECOVERY_DOWNLOAD_OPTION_DHCP_ADDRESS    7    // CHAR8 *: "a.b.c.d" or "a.b.c.d,e.f.g.h"
#define RECOVERY_DOWNLOAD_OPTION_NO_DHCP_REPORT  19   // UINT8 *: non-zero suppresses option 7
#define RECOVERY_DOWNLOAD_OPTION_STATION         20   // CHAR8 **: pool text the caller frees, or NULL
#define RECOVERY_DOWNLOAD_OPTION_SUBNET_MASK     21
#define RECOVERY_DOWNLOAD_OPTION_GATEWAY         22
#define RECOVERY_DOWNLOAD_OPTION_STATIC          23   // UINT8 *: 1 static addressing, else DHCP

struct _RECOVERY_DOWNLOAD_PROTOCOL {
  RECOVERY_DOWNLOAD_GET_STATUS_TEXT  GetStatusText;       // +0x00, no interface pointer
  VOID                               *Reserved08;
  RECOVERY_DOWNLOAD_URL              DownloadUrl;         // +0x10
  VOID                               *Reserved18[3];
  RECOVERY_DOWNLOAD_SET_OPTION       SetDownloadOption;   // +0x30
  RECOVERY_DOWNLOAD_GET_OPTION       GetDownloadOption;   // +0x38
};
static_assert (OFFSET_OF (RECOVERY_DOWNLOAD_PROTOCOL, DownloadUrl) == 2 * sizeof (VOID *), "DownloadUrl slot 2");
static_assert (OFFSET_OF (RECOVERY_DOWNLOAD_PROTOCOL, GetDownloadOption) == 7 * sizeof (VOID *), "GetDownloadOption slot 7");
