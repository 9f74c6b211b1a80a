/** @file  The qrcodegen smoke check: one encode with PostAuthDxe's parameters. **/
#include "QrSmoke.h"

EFI_STATUS
QrSmokeEncode (
  IN  CONST CHAR8  *Text,
  IN  INT32        ExpectedSize,
  OUT UINT8        *QrCode
  )
{
  UINT8  Work[qrcodegen_BUFFER_LEN_MAX];

  if ((Text == NULL) || (QrCode == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // boostEcl: a higher level where it still fits the same version, as the library advises.
  if (!qrcodegen_encodeText (Text, Work, QrCode, qrcodegen_Ecc_LOW, qrcodegen_VERSION_MIN, qrcodegen_VERSION_MAX,
                             qrcodegen_Mask_AUTO, true)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return (qrcodegen_getSize (QrCode) == ExpectedSize) ? EFI_SUCCESS : EFI_INCOMPATIBLE_VERSION;
}
