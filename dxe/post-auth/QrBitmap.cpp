/** @file  The QR symbol drawn into QR_CHALLENGE_BITMAP: the quiet zone, the scale towards 400
           pixels, and the 3:4 widening for displays whose pixels are taller than wide, found
           from the EDID of the first display that states its size. Owns no state. **/
#include "ResponseChallenge.h"
#include <BaseMemoryLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <Protocol/EdidActive.h>
#include <Protocol/GraphicsOutput.h>
#include <QzQrcodegen.h>

// Offsets of the two EDID bytes that give the screen's width and height in whole centimetres.
#define EDID_HORIZONTAL_CM_OFFSET  0x15
#define EDID_VERTICAL_CM_OFFSET    0x16

// Returns FALSE when the EDID states no size, so that the search moves on to another display. TRUE
// means the scales are set, possibly to plain 1:1.
BOOLEAN
GetEdidPixelAspect (
  IN  CONST UINT8  *Edid OPTIONAL,
  IN  UINTN        SizeOfEdid,
  IN  UINT32       HorizontalResolution,
  IN  UINT32       VerticalResolution,
  OUT UINTN        *XScale,
  OUT UINTN        *YScale
  )
{
  UINT64  A;
  UINT64  B;
  UINT64  Ratio;

  if ((Edid == NULL) || (SizeOfEdid <= EDID_VERTICAL_CM_OFFSET) ||
      ((Edid[EDID_HORIZONTAL_CM_OFFSET] == 0) && (Edid[EDID_VERTICAL_CM_OFFSET] == 0)))
  {
    return FALSE;
  }

  *XScale = 1;
  *YScale = 1;
  // Cross-multiplying compares width per column with height per row without a division. A 48 x 27
  // cm screen at 1920 x 1080 gives 51840 twice, which means square pixels.
  A = (UINT64)Edid[EDID_HORIZONTAL_CM_OFFSET] * VerticalResolution;
  B = (UINT64)Edid[EDID_VERTICAL_CM_OFFSET] * HorizontalResolution;
  // A zero side (one size unknown, or a 0 x 0 mode) says nothing about the pixels.
  if ((A == 0) || (B == 0)) {
    return TRUE;
  }

  // Tenths in integer arithmetic, rounded down. The same screen at 1024 x 768 gives 36864 and
  // 27648, so Ratio is 276480 / 36864 = 7 and the scale becomes 3:4. Equal products give 10 and
  // stay at 1:1.
  Ratio = (10 * MIN (A, B)) / MAX (A, B);
  if ((Ratio >= 7) && (Ratio <= 9)) {
    *XScale = 3;
    *YScale = 4;
  }

  return TRUE;
}

// The aspect Handle's display gives, when it has an EDID that states a size. A mode that cannot
// be queried counts as 0 x 0 (square pixels).
STATIC
BOOLEAN
HandlePixelAspect (
  IN  EFI_HANDLE  Handle,
  OUT UINTN       *XScale,
  OUT UINTN       *YScale
  )
{
  EFI_EDID_ACTIVE_PROTOCOL              *Edid;
  EFI_GRAPHICS_OUTPUT_PROTOCOL          *Gop;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *Info;
  UINTN                                 InfoSize;
  UINT32                                Horizontal;
  UINT32                                Vertical;

  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiEdidActiveProtocolGuid, (VOID **)&Edid)) || (Edid == NULL)) {
    return FALSE;
  }

  Horizontal = 0;
  Vertical   = 0;
  Info       = NULL;
  if (!EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiGraphicsOutputProtocolGuid, (VOID **)&Gop)) && (Gop != NULL) &&
      (Gop->Mode != NULL) && !EFI_ERROR (Gop->QueryMode (Gop, Gop->Mode->Mode, &InfoSize, &Info)) && (Info != NULL))
  {
    Horizontal = Info->HorizontalResolution;
    Vertical   = Info->VerticalResolution;
  }

  // QueryMode allocates Info and leaves it to the caller. The two resolutions were copied out
  // above, so it can go before the EDID is judged.
  if (Info != NULL) {
    FreePool (Info);
  }

  return GetEdidPixelAspect (Edid->Edid, Edid->SizeOfEdid, Horizontal, Vertical, XScale, YScale);
}

// Takes the aspect of the first display whose EDID states a size. Once the pointers are checked
// the scales are set to 1:1, so they are usable even when memory runs out; QrCodeToBmp relies on
// this when it ignores the status.
EFI_STATUS
GetQrPixelAspect (
  OUT UINTN  *XScale,
  OUT UINTN  *YScale
  )
{
  EFI_HANDLE  *Handles;
  UINTN       Size;
  UINTN       Index;
  EFI_STATUS  Status;

  if ((XScale == NULL) || (YScale == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  *XScale = 1;
  *YScale = 1;
  Size    = 0;
  Status  = gBS->LocateHandle (ByProtocol, &gEfiGraphicsOutputProtocolGuid, NULL, &Size, NULL);
  if ((Status != EFI_BUFFER_TOO_SMALL) || (Size == 0)) {
    return EFI_SUCCESS;   // no display: square pixels
  }

  Handles = (EFI_HANDLE *)AllocatePool (Size);
  if (Handles == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gBS->LocateHandle (ByProtocol, &gEfiGraphicsOutputProtocolGuid, NULL, &Size, Handles);
  // If the second LocateHandle fails the loop body does not run and the scales stay 1:1. Size is
  // the value that call returned, so a list that shrank is not read past its end.
  for (Index = 0; !EFI_ERROR (Status) && (Index < Size / sizeof (EFI_HANDLE)); Index++) {
    if (HandlePixelAspect (Handles[Index], XScale, YScale)) {
      break;
    }
  }

  FreePool (Handles);
  return EFI_SUCCESS;
}

// Paints one module as a block of XScale by YScale bytes, one byte per pixel. X and Y count
// modules, and Y counts rows in memory order.
VOID
FillBmpModule (
  IN UINTN  Modules,
  IN UINT8  *Pixels,
  IN UINTN  X,
  IN UINTN  XScale,
  IN UINTN  Y,
  IN UINTN  YScale,
  IN UINT8  Colour
  )
{
  UINTN  RowBytes;
  UINTN  Row;

  // Bitmap rows are padded to four bytes: 33 modules at XScale 3 take 99 bytes and occupy 100.
  // QrCodeToBmp must size its buffer with the same formula.
  RowBytes = ALIGN_VALUE (Modules * XScale, 4);
  for (Row = 0; Row < YScale; Row++) {
    SetMem (Pixels + RowBytes * (Y * YScale + Row) + X * XScale, XScale, Colour);
  }
}

STATIC
VOID
FillBitmapHeader (
  OUT QR_CHALLENGE_BITMAP  *Bitmap,
  IN  UINTN                Width,
  IN  UINTN                Height,
  IN  UINTN                FileSize
  )
{
  UINTN  Entry;

  Bitmap->Signature    = QR_BITMAP_SIGNATURE;
  Bitmap->FileSize     = (UINT32)FileSize;
  Bitmap->PixelOffset  = sizeof (QR_CHALLENGE_BITMAP);
  Bitmap->InfoSize     = 40;
  Bitmap->Width        = (UINT32)Width;
  Bitmap->Height       = (UINT32)Height;
  Bitmap->Planes       = 1;
  Bitmap->BitsPerPixel = 8;
  // Black needs no entry of its own here, because the caller's zero-filled allocation already
  // makes it 0, 0, 0. The header must therefore be filled in zeroed memory.
  SetMem (Bitmap->Palette[QR_BITMAP_WHITE], 3, 0xFF);
  for (Entry = QR_BITMAP_BLACK + 1; Entry < QR_BITMAP_PALETTE_ENTRIES; Entry++) {
    Bitmap->Palette[Entry][1] = 0xFF;   // unused entries green, so a stray index shows
  }
}

// Builds the complete bitmap in one allocation, header first and pixels after it. On success the
// caller frees *Bmp; on an error neither output is written.
EFI_STATUS
QrCodeToBmp (
  IN  UINTN        QrSize,
  IN  CONST UINT8  *QrCode,
  OUT VOID         **Bmp,
  OUT UINTN        *BmpSize
  )
{
  UINTN                Modules;
  UINTN                XScale;
  UINTN                YScale;
  UINTN                Scale;
  UINTN                RowBytes;
  UINTN                Size;
  UINTN                X;
  UINTN                Y;
  BOOLEAN              Dark;
  QR_CHALLENGE_BITMAP  *Bitmap;
  UINT8                *Pixels;

  // A symbol's edge is 4 x version + 17 modules, from 21 for version 1 to 177 for version 40.
  // QrSize must be the edge of the symbol in QrCode.
  if ((QrCode == NULL) || (Bmp == NULL) || (BmpSize == NULL) || (QrSize < qrcodegen_VERSION_MIN * 4 + 17) ||
      (QrSize > qrcodegen_VERSION_MAX * 4 + 17))
  {
    return EFI_INVALID_PARAMETER;
  }

  Modules = QrSize + 2 * QR_QUIET_ZONE_MODULES;
  // Its status needs no look: the scales are 1:1 whenever no display answered.
  GetQrPixelAspect (&XScale, &YScale);
  // The height decides the factor, rounded down. With an edge of 400 and 50 modules, 1:1 gives
  // Scale 8 and 400 x 400 pixels, while 3:4 gives Scale 2 and 300 x 400. A result of 0 means the
  // symbol is already too tall at its base scale, which is then kept.
  Scale = MAX (QR_BITMAP_MIN_EDGE, Modules) / (YScale * Modules);
  if (Scale != 0) {
    XScale *= Scale;
    YScale *= Scale;
  }

  RowBytes = ALIGN_VALUE (XScale * Modules, 4);
  Size     = sizeof (QR_CHALLENGE_BITMAP) + RowBytes * YScale * Modules;
  Bitmap   = (QR_CHALLENGE_BITMAP *)AllocateZeroPool (Size);
  if (Bitmap == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  FillBitmapHeader (Bitmap, XScale * Modules, YScale * Modules, Size);
  Pixels = (UINT8 *)Bitmap + sizeof (QR_CHALLENGE_BITMAP);
  for (Y = 0; Y < Modules; Y++) {
    for (X = 0; X < Modules; X++) {
      // The range tests come first so that the unsigned subtractions below cannot wrap; modules in
      // the quiet zone stay white. A positive height stores the bottom row first, so Y is
      // mirrored: the lowest row inside the border reads symbol row QrSize - 1.
      Dark = (BOOLEAN)((X >= QR_QUIET_ZONE_MODULES) && (X < Modules - QR_QUIET_ZONE_MODULES) &&
                       (Y >= QR_QUIET_ZONE_MODULES) && (Y < Modules - QR_QUIET_ZONE_MODULES) &&
                       qrcodegen_getModule (QrCode, (int)(X - QR_QUIET_ZONE_MODULES),
                                            (int)(Modules - QR_QUIET_ZONE_MODULES - 1 - Y)));
      FillBmpModule (Modules, Pixels, X, XScale, Y, YScale, Dark ? QR_BITMAP_BLACK : QR_BITMAP_WHITE);
    }
  }

  *Bmp     = Bitmap;
  *BmpSize = Size;
  return EFI_SUCCESS;
}
