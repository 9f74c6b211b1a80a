/** @file  Network set-up for recovery downloads: the interface, its IPv4 configuration (backed up
           and restored around the run), the download calls and the download base URL. **/
#pragma once
#include "RecoveryProvisioning.h"

#include <RecoveryDownload.h>

#define RECOVERY_NET_ERROR_MISSING_SETTING  ((EFI_STATUS)0xC000000000010093ULL)
#define RECOVERY_NET_ERROR_GATEWAY_SUBNET   ((EFI_STATUS)0xC000000000010094ULL)
#define RECOVERY_NET_ERROR_BAD_ADDRESS      ((EFI_STATUS)0xC000000000010095ULL)
#define RECOVERY_NET_ERROR_BAD_MASK         ((EFI_STATUS)0xC000000000010096ULL)
#define RECOVERY_NET_ERROR_BAD_GATEWAY      ((EFI_STATUS)0xC000000000010097ULL)
#define RECOVERY_NET_ERROR_NO_NIC           ((EFI_STATUS)0xC00000000001010EULL)
#define RECOVERY_NET_ERROR_NO_USABLE_NIC    ((EFI_STATUS)0xC00000000001010FULL)

// The longest dotted-decimal text read from a download option.
#define RECOVERY_IPV4_TEXT_MAX  64

EFI_STATUS SetRecoveryNetwork (IN BOOLEAN Up);
EFI_STATUS SelectNetworkInterface (VOID);
EFI_STATUS ConfigureIpv4 (IN EFI_HANDLE Nic);
EFI_STATUS ApplyIpv4Settings (IN EFI_IPv4_ADDRESS Address, IN EFI_IPv4_ADDRESS Mask, IN EFI_IPv4_ADDRESS Gateway,
                              IN BOOLEAN Static);
EFI_STATUS ReportIpv4Settings (VOID);
EFI_STATUS ReadIpv4Option (IN UINTN Id, IN OUT EFI_IPv4_ADDRESS *Address);
VOID       SaveRestoreIp4Config (IN BOOLEAN Save);
EFI_STATUS DownloadFile (IN CONST CHAR16 *Url, OUT VOID **Buffer, OUT UINTN *Size, IN UINTN *ExpectedSize OPTIONAL,
                         IN RECOVERY_DOWNLOAD_PROGRESS Progress OPTIONAL);
EFI_STATUS BuildDownloadBaseUrl (IN RECOVERY_PROVISIONING *Prov, OUT CHAR8 **Url);

// "a.b.c.d" within MaxSize bytes (each octet 0..255, digits only); EFI_INVALID_PARAMETER else.
EFI_STATUS ParseIpv4Text (IN CONST CHAR8 *Text, IN UINTN MaxSize, OUT EFI_IPv4_ADDRESS *Address);
// The module's network state back to "nothing chosen, nothing saved" (tests start afresh);
// NewPost drops the backup without freeing it (its pool went with the previous POST).
VOID ResetRecoveryNetworkState (IN BOOLEAN NewPost);
