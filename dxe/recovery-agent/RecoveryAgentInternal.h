/** @file  RecoveryAgentDxe's internal interface: the error codes of the recovery run, the status
           texts, the failure screen and the transfer progress window. **/
#pragma once
#include <Uefi.h>

// The driver's own error codes. 0x...07 to 0x...0A and 0x...0F come from the recovery run; the
// others are the download service's family and are only translated here.
#define OS_RECOVERY_ERROR_NO_DOWNLOAD_URL  ((EFI_STATUS)0xC300000000000001ULL)
#define OS_RECOVERY_ERROR_NO_CONFIG_URL    ((EFI_STATUS)0xC300000000000002ULL)
#define OS_RECOVERY_ERROR_RAM_DISK         ((EFI_STATUS)0xC300000000000003ULL)
#define OS_RECOVERY_ERROR_INSTALL_FILES    ((EFI_STATUS)0xC300000000000004ULL)
#define OS_RECOVERY_ERROR_BOOT             ((EFI_STATUS)0xC300000000000005ULL)
#define OS_RECOVERY_ERROR_BAD_URL          ((EFI_STATUS)0xC300000000000006ULL)
#define OS_RECOVERY_ERROR_BAD_SIGNATURE    ((EFI_STATUS)0xC300000000000007ULL)
#define OS_RECOVERY_ERROR_BAD_HASH         ((EFI_STATUS)0xC300000000000008ULL)
#define OS_RECOVERY_ERROR_WRITE_FILE       ((EFI_STATUS)0xC300000000000009ULL)
#define OS_RECOVERY_ERROR_READ_FILE        ((EFI_STATUS)0xC30000000000000AULL)
#define OS_RECOVERY_ERROR_DOWNLOAD_FILE    ((EFI_STATUS)0xC30000000000000BULL)
#define OS_RECOVERY_ERROR_FILE_SIZE        ((EFI_STATUS)0xC30000000000000CULL)
#define OS_RECOVERY_ERROR_TIMEOUT          ((EFI_STATUS)0xC30000000000000DULL)
#define OS_RECOVERY_ERROR_COPY_FILE        ((EFI_STATUS)0xC30000000000000EULL)
#define OS_RECOVERY_ERROR_NO_MANIFEST      ((EFI_STATUS)0xC30000000000000FULL)

#define OS_RECOVERY_ERROR_FAMILY           0xC300000000000000ULL
#define RECOVERY_DOWNLOAD_ERROR_FAMILY     0xC000000000010000ULL

// Where the files of a transfer come from, as the progress window names it.
#define RECOVERY_SOURCE_NETWORK   0
#define RECOVERY_SOURCE_EMBEDDED  1
#define RECOVERY_SOURCE_LOCAL     2

#define RECOVERY_STATUS_TEXT_BYTES  512
#define PM_TIMER_PORT               0x1808
#define PM_TIMER_FREQUENCY          3579545

// The module's strings into the HII database (once; later calls are no-ops).
EFI_STATUS RegisterRecoveryStrings (VOID);

// The table's text for Code, any other code string 42 (unformatted); NULL without the strings.
CHAR16 *GetRecoveryErrorString (IN EFI_STATUS Code);
// "Execution Status: <inner text>" in a 512-byte pool buffer; NULL when it cannot be built.
CHAR16 *FormatRecoveryStatus (IN EFI_STATUS Status);
// Title, status line and, for the file errors, the recorded file; OK only.
VOID ShowRecoveryFailureScreen (IN EFI_STATUS Status);

EFI_STATUS EFIAPI OnTransferProgress (IN UINT64 Total, IN UINT64 Done);
EFI_STATUS SetProgressFileName (IN CONST CHAR16 *Name OPTIONAL);
// The source kind of the next transfer (RECOVERY_SOURCE_*), recorded with the file name.
VOID SetProgressSourceKind (IN UINT8 Kind);

// Dialog helpers on POPUP_PROTOCOL.
EFI_STATUS ShowProgressWindow (IN CHAR16 *Title, IN CHAR16 *Lines[3], IN UINT8 Percent);

// The progress state, exposed for the tests that start a transfer afresh.
VOID ResetProgressState (VOID);

// Format's one hexadecimal conversion (%x, %lx, %08lx, ...) with Value in lower-case digits.
VOID FormatLowerHex (OUT CHAR16 *Buffer, IN UINTN BufferSize, IN CONST CHAR16 *Format, IN UINT64 Value);
