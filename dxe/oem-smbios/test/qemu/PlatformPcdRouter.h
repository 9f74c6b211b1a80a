/** @file  A store of the platform's dynamic PCDs for runs inside stock OVMF, and the router that
           puts it in front of the firmware's own PCD database.

           The modules read and write the platform's PCDs by token number through PCD_PROTOCOL,
           which platform/base locates on every call. OVMF's database does not hold those
           tokens, and asking it for a token it does not have is undefined. The router takes the
           place of OVMF's interface on its handle (ReinstallProtocolInterface): a token of the
           store is answered from the store; any other token goes to OVMF's database only when
           that database lists it (GetNextToken), and otherwise reads as 0 and refuses writes
           with EFI_NOT_FOUND. Drivers of the firmware itself keep the interface they located
           at their start. Every call the router answers itself is logged as
           "@@PROBE PlatformPcd.<Member> token=... status=...". **/
#pragma once
#include <Uefi.h>

typedef enum {
  PlatformPcdUint8,
  PlatformPcdUint16,
  PlatformPcdUint32,
  PlatformPcdUint64,
  PlatformPcdBool,
  PlatformPcdPointer
} PLATFORM_PCD_KIND;

#define PLATFORM_PCD_MAX_SIZE  64

typedef struct {
  UINTN              Token;
  CONST CHAR8        *Name;
  PLATFORM_PCD_KIND  Kind;
  UINTN              MaxSize;                        // pointer PCDs; numbers: their width
  UINTN              Size;                           // current size
  UINT8              Value[PLATFORM_PCD_MAX_SIZE];
} PLATFORM_PCD;

/**
  Puts the router with Store (Count entries, kept by the caller) in front of the firmware's PCD
  protocol.

  @retval EFI_SUCCESS    the router answers from now on.
  @retval EFI_NOT_FOUND  the firmware has no PCD protocol; the router was installed alone.
  @retval other          the boot service's status.
**/
EFI_STATUS
InstallPlatformPcdRouter (
  IN PLATFORM_PCD  *Store,
  IN UINTN         Count
  );
