/** @file  The qrcodegen smoke check shared by QrSmokeApp and its host test. **/
#pragma once
#include <Uefi.h>
#include <QzQrcodegen.h>

// The text QrSmokeApp encodes, and the width of its symbol: 13 bytes fit version 1 (21 modules).
#define QR_SMOKE_TEXT  "Hello, world!"
#define QR_SMOKE_SIZE  21

/**
  Encodes Text as PostAuthDxe encodes its challenge: text mode, error correction LOW, versions
  1 to 40, automatic mask.

  @param  Text          NUL-terminated ASCII text.
  @param  ExpectedSize  the symbol width in modules the text must give.
  @param  QrCode        receives the symbol; qrcodegen_BUFFER_LEN_MAX bytes.

  @retval EFI_SUCCESS               encoded, ExpectedSize modules wide.
  @retval EFI_INVALID_PARAMETER     Text or QrCode is NULL.
  @retval EFI_BAD_BUFFER_SIZE       the text fits no version at this error-correction level.
  @retval EFI_INCOMPATIBLE_VERSION  encoded, but with another width.
**/
EFI_STATUS
QrSmokeEncode (
  IN  CONST CHAR8  *Text,
  IN  INT32        ExpectedSize,
  OUT UINT8        *QrCode
  );
