/** @file  The response-code challenge: fetched from the credential store with its size probe,
           encoded with qrcodegen and handed to QrCodeToBmp, with the dialog's image descriptor.
           Owns no state. **/
#include "ResponseChallenge.h"
#include <AuthUiHelpers.h>
#include <BaseMemoryLib.h>
#include <DebugLog.h>
#include <DriverUtilities.h>
#include <MemoryAllocationLib.h>
#include <QzQrcodegen.h>

// The QR alphanumeric set: such text goes to qrcodegen's text encoder.
STATIC
BOOLEAN
IsQrAlphanumericText (
  IN CONST CHAR8  *Text
  )
{
  STATIC CONST CHAR8  Set[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
  UINTN               Index;

  for (; *Text != '\0'; Text++) {
    for (Index = 0; (Set[Index] != '\0') && (Set[Index] != *Text); Index++) {
    }

    if (Set[Index] == '\0') {
      return FALSE;
    }
  }

  return TRUE;
}

// Encodes Length bytes of Text (Copy holds them NUL-terminated) into Symbol; FALSE when it fits
// no version. boostEcl is off, so the level stays LOW as the prompt's scanners expect.
STATIC
BOOLEAN
EncodeChallenge (
  IN     CONST CHAR8  *Text,
  IN     UINTN        Length,
  IN OUT CHAR8        *Copy,
  IN     UINT8        *Work,
  OUT    UINT8        *Symbol
  )
{
  struct qrcodegen_Segment  Segment;

  if (IsQrAlphanumericText (Copy)) {
    return qrcodegen_encodeText (Copy, Work, Symbol, qrcodegen_Ecc_LOW, qrcodegen_VERSION_MIN, qrcodegen_VERSION_MAX,
                                 qrcodegen_Mask_AUTO, false);
  }

  // makeBytes sets the bit length to 8 x Length; the segment's data is Copy (the same bytes).
  Segment = qrcodegen_makeBytes ((CONST uint8_t *)Text, Length, (uint8_t *)Copy);
  return qrcodegen_encodeSegmentsAdvanced (&Segment, 1, qrcodegen_Ecc_LOW, qrcodegen_VERSION_MIN, qrcodegen_VERSION_MAX,
                                           qrcodegen_Mask_AUTO, false, Work, Symbol);
}

EFI_STATUS
RenderChallengeQr (
  IN  CONST CHAR8  *Text,
  IN  UINTN        Length,
  OUT VOID         **Bmp,
  OUT UINTN        *BmpSize
  )
{
  CHAR8       *Copy;
  UINT8       *Symbol;
  UINT8       *Work;
  EFI_STATUS  Status;

  if ((Text == NULL) || (Bmp == NULL) || (BmpSize == NULL) || (Length >= QR_CHALLENGE_BUFFER_SIZE)) {
    return EFI_INVALID_PARAMETER;
  }

  Copy   = (CHAR8 *)AllocateZeroPool (QR_CHALLENGE_BUFFER_SIZE + 1);
  Symbol = (UINT8 *)AllocatePool (QR_CHALLENGE_BUFFER_SIZE);
  Work   = (UINT8 *)AllocatePool (QR_CHALLENGE_BUFFER_SIZE);
  if ((Copy == NULL) || (Symbol == NULL) || (Work == NULL)) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Exit;
  }

  CopyMem (Copy, Text, Length);
  if (!EncodeChallenge (Text, Length, Copy, Work, Symbol)) {
    LOG_ERROR ("PostAuth: a challenge of %u bytes fits no QR Code version\n", (UINT32)Length);
    Status = EFI_DEVICE_ERROR;
    goto Exit;
  }

  Status = QrCodeToBmp ((UINTN)qrcodegen_getSize (Symbol), Symbol, Bmp, BmpSize);

Exit:
  FreePoolAndNull ((VOID **)&Copy);
  FreePoolAndNull ((VOID **)&Symbol);
  FreePoolAndNull ((VOID **)&Work);
  return Status;
}

// The size probe and the fetch. *Challenge is pool the caller frees.
STATIC
EFI_STATUS
FetchChallenge (
  IN  CONST CREDENTIAL_STORE_PROTOCOL  *Store,
  IN  CONST CREDENTIAL_USER_RECORD     *Admin,
  OUT CHAR8                            **Challenge,
  OUT UINTN                            *Length
  )
{
  UINT32      Flags;
  UINTN       Size;
  UINTN       Allocated;
  EFI_STATUS  Status;

  Flags  = 1;
  Size   = 0;
  Status = Store->GetResponseChallenge (Admin->Handle, CHALLENGE_KIND, CHALLENGE_FORMAT, Admin, &Flags, NULL, &Size);
  if ((Status != EFI_BUFFER_TOO_SMALL) || (Flags != 0)) {
    // A probe that "succeeds" without a challenge must not pass as one.
    LOG_ERROR ("PostAuth: challenge size probe answered %r, flags %u\n", Status, Flags);
    return EFI_ERROR (Status) ? Status : EFI_PROTOCOL_ERROR;
  }

  if (Size >= QR_CHALLENGE_BUFFER_SIZE) {
    LOG_ERROR ("PostAuth: challenge of %u bytes refused\n", (UINT32)Size);
    return EFI_INVALID_PARAMETER;
  }

  Allocated  = Size;
  *Challenge = (CHAR8 *)AllocateZeroPool (MAX (Allocated, 1));
  if (*Challenge == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Flags  = 1;
  Status = Store->GetResponseChallenge (Admin->Handle, CHALLENGE_KIND, CHALLENGE_FORMAT, Admin, &Flags, *Challenge, &Size);
  if (!EFI_ERROR (Status) && (Size > Allocated)) {
    LOG_ERROR ("PostAuth: store claims a %u-byte challenge in %u bytes\n", (UINT32)Size, (UINT32)Allocated);
    Status = EFI_PROTOCOL_ERROR;
  }

  if (EFI_ERROR (Status)) {
    FreePoolAndNull ((VOID **)Challenge);
    return Status;
  }

  *Length = Size;
  return EFI_SUCCESS;
}

EFI_STATUS
GetResponseCodeChallenge (
  IN  CONST CREDENTIAL_USER_RECORD  *Admin,
  OUT VOID                          **Image,
  OUT UINTN                         *ImageSize,
  OUT DIALOG_IMAGE_DESCRIPTOR       **Descriptor
  )
{
  CREDENTIAL_STORE_PROTOCOL  *Store;
  CHAR8                      *Challenge;
  UINTN                      Length;
  EFI_STATUS                 Status;

  if ((Admin == NULL) || (Image == NULL) || (ImageSize == NULL) || (Descriptor == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Status = GetCredentialStore ((VOID **)&Store);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  *Image      = NULL;
  *Descriptor = NULL;
  if (Store->GetResponseChallenge == NULL) {
    return EFI_UNSUPPORTED;
  }

  Challenge = NULL;
  Status    = FetchChallenge (Store, Admin, &Challenge, &Length);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = RenderChallengeQr (Challenge, Length, Image, ImageSize);
  FreePool (Challenge);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  *Descriptor = (DIALOG_IMAGE_DESCRIPTOR *)AllocateZeroPool (sizeof (DIALOG_IMAGE_DESCRIPTOR));
  if (*Descriptor == NULL) {
    FreePoolAndNull (Image);
    return EFI_OUT_OF_RESOURCES;
  }

  (*Descriptor)->Kind      = DIALOG_IMAGE_KIND_BMP;
  (*Descriptor)->Image     = *Image;
  (*Descriptor)->ImageSize = *ImageSize;
  return EFI_SUCCESS;
}
