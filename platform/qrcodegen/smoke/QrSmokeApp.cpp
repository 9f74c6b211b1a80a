/** @file  QrSmokeApp: encodes QR_SMOKE_TEXT with the image build of qrcodegen. Its exit status is
           the result: EFI_SUCCESS when the symbol has the expected width. **/
#include "QrSmoke.h"

EFI_STATUS
EFIAPI
QrSmokeAppEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UINT8  QrCode[qrcodegen_BUFFER_LEN_MAX];

  return QrSmokeEncode (QR_SMOKE_TEXT, QR_SMOKE_SIZE, QrCode);
}
