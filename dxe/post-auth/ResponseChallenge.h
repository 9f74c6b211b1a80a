/** @file  The response-code challenge of PostAuthDxe: fetched from the credential store, encoded
           as a QR Code and drawn into an 8-bit bottom-up BMP (QR_CHALLENGE_BITMAP) that the
           platform's prompt shows, widened for displays whose pixels are not square. **/
#pragma once
#include <Uefi.h>
#include <CredentialStore.h>
#include <Popup.h>

// qrcodegen's largest buffer (version 40); a challenge must be shorter.
#define QR_CHALLENGE_BUFFER_SIZE   3918
#define QR_QUIET_ZONE_MODULES      4
#define QR_BITMAP_MIN_EDGE         400     // pixels the symbol is scaled towards
#define QR_BITMAP_PALETTE_ENTRIES  256
#define QR_BITMAP_WHITE            0
#define QR_BITMAP_BLACK            1
// The store's constant arguments of GetResponseChallenge.
#define CHALLENGE_KIND             2
#define CHALLENGE_FORMAT           8

#pragma pack(push, 1)
// The file and info headers and the palette; the pixel rows follow (one pool allocation).
typedef struct {
  UINT16  Signature;           // "BM"
  UINT32  FileSize;            // PixelOffset + RowBytes x Height
  UINT32  Reserved;
  UINT32  PixelOffset;         // sizeof (QR_CHALLENGE_BITMAP)
  UINT32  InfoSize;            // 40
  UINT32  Width;
  UINT32  Height;              // positive: rows stored bottom-up
  UINT16  Planes;              // 1
  UINT16  BitsPerPixel;        // 8
  UINT32  Compression;         // the rest of the info header is 0
  UINT32  ImageSize;
  UINT32  XPixelsPerMeter;
  UINT32  YPixelsPerMeter;
  UINT32  ColoursUsed;
  UINT32  ColoursImportant;
  UINT8   Palette[QR_BITMAP_PALETTE_ENTRIES][4];   // blue, green, red, 0
} QR_CHALLENGE_BITMAP;
#pragma pack(pop)

#define QR_BITMAP_SIGNATURE  0x4D42
static_assert (OFFSET_OF (QR_CHALLENGE_BITMAP, InfoSize) == 14, "info header at byte 14");
static_assert (OFFSET_OF (QR_CHALLENGE_BITMAP, Compression) == 30, "compression at byte 30");
static_assert (OFFSET_OF (QR_CHALLENGE_BITMAP, Palette) == 54, "palette at byte 54");
static_assert (sizeof (QR_CHALLENGE_BITMAP) == 1078, "pixels at byte 1078");

/**
  Fetches Admin's challenge from the credential store and renders it. On success the caller
  frees *Image and *Descriptor ({0, 1, *Image, *ImageSize}).

  @retval EFI_SUCCESS            *Image, *ImageSize and *Descriptor are set.
  @retval EFI_INVALID_PARAMETER  an argument is NULL, or the challenge is 3918 bytes or more.
  @retval EFI_NOT_FOUND          there is no credential store.
  @retval EFI_PROTOCOL_ERROR     the store's size probe answered without an error but without
                                 the size either, or the fetch claimed more than the buffer.
  @retval EFI_DEVICE_ERROR       the challenge fits no QR Code version.
  @retval EFI_OUT_OF_RESOURCES   no pool.
  @retval other                  the store's status.
**/
EFI_STATUS GetResponseCodeChallenge (IN CONST CREDENTIAL_USER_RECORD *Admin, OUT VOID **Image, OUT UINTN *ImageSize,
                                     OUT DIALOG_IMAGE_DESCRIPTOR **Descriptor);

/**
  Encodes Length bytes of Text as a QR Code (level LOW, versions 1-40, automatic mask; text
  encoding when every character up to a NUL is alphanumeric, else one byte segment) and draws
  it. The caller frees *Bmp.

  @retval EFI_SUCCESS            *Bmp and *BmpSize hold the bitmap.
  @retval EFI_INVALID_PARAMETER  an argument is NULL or Length is 3918 or more.
  @retval EFI_DEVICE_ERROR       the text fits no version.
  @retval EFI_OUT_OF_RESOURCES   no pool.
**/
EFI_STATUS RenderChallengeQr (IN CONST CHAR8 *Text, IN UINTN Length, OUT VOID **Bmp, OUT UINTN *BmpSize);

/**
  Draws the symbol of QrSize x QrSize modules (qrcodegen's buffer) with a 4-module quiet zone,
  scaled towards 400 pixels and by the display's pixel aspect. The caller frees *Bmp.

  @retval EFI_SUCCESS            *Bmp and *BmpSize hold the bitmap.
  @retval EFI_INVALID_PARAMETER  an argument is NULL, or QrSize is not that of a version 1-40.
  @retval EFI_OUT_OF_RESOURCES   no pool.
**/
EFI_STATUS QrCodeToBmp (IN UINTN QrSize, IN CONST UINT8 *QrCode, OUT VOID **Bmp, OUT UINTN *BmpSize);

// Fills module (X, Y) of a Modules-wide grid, XScale x YScale pixels, with Colour; Y counts
// stored rows (0 at the bottom).
VOID FillBmpModule (IN UINTN Modules, IN UINT8 *Pixels, IN UINTN X, IN UINTN XScale, IN UINTN Y, IN UINTN YScale,
                    IN UINT8 Colour);

/**
  The pixel aspect of the first display whose EDID gives its size: 3:4 when its picture is
  between 0.7 and 0.9 of square on the current mode, else 1:1.

  @retval EFI_SUCCESS            *XScale and *YScale are set (1:1 without such a display).
  @retval EFI_INVALID_PARAMETER  an argument is NULL.
  @retval EFI_OUT_OF_RESOURCES   no pool for the handle list; the scales are 1:1.
**/
EFI_STATUS GetQrPixelAspect (OUT UINTN *XScale, OUT UINTN *YScale);

/**
  The pixel aspect one display gives: SizeOfEdid bytes of Edid (outside input) and its current
  mode's resolution.

  @retval TRUE   the EDID gives a size (bytes 0x15, 0x16 present, one non-zero); the scales are
                 set (1:1 when the size or the mode has a zero side).
  @retval FALSE  the EDID gives none; the scales are untouched.
**/
BOOLEAN GetEdidPixelAspect (IN CONST UINT8 *Edid OPTIONAL, IN UINTN SizeOfEdid, IN UINT32 HorizontalResolution,
                            IN UINT32 VerticalResolution, OUT UINTN *XScale, OUT UINTN *YScale);
