/** @file  The two pictures of the fingerprint and user-selection dialogs: 24-bit BMP files drawn
           from a few shapes into pool the first time they are needed, then kept for the boot. **/
#include "PostAuthInternal.h"

#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>

namespace {

// Draws two small pictures as complete BMP files in memory and hands out the same buffers on every
// later request. A getter allocates the buffer, then the draw routine writes the headers, fills
// the background and puts the shapes on top, each pixel going through Plot. The module keeps
// ownership, so callers must not free the results; a failed allocation is not remembered and the
// next request tries again.
DIALOG_IMAGE_DESCRIPTOR  *mSelection;
VOID                     *mVerify;

struct RGB { UINT8 Red, Green, Blue; };

CONST RGB  kBackground = { 0xF2, 0xF4, 0xF7 };
CONST RGB  kFigure     = { 0x2F, 0x5D, 0x8C };
CONST RGB  kFigureBack = { 0x8A, 0xA9, 0xC8 };
CONST RGB  kRidge      = { 0x3A, 0x3F, 0x46 };

VOID
PutLe16 (UINT8 *At, UINT16 Value) { At[0] = (UINT8)Value; At[1] = (UINT8)(Value >> 8); }
// The low half goes first, and bytes are stored singly, so the unaligned header offsets are no
// problem.
VOID
PutLe32 (UINT8 *At, UINT32 Value) { PutLe16 (At, (UINT16)Value); PutLe16 (At + 2, (UINT16)(Value >> 16)); }

// BMP rows are padded to a multiple of 4 bytes: 154 pixels take 462 bytes and become 464, while
// 124 pixels take 372 and need no padding.
UINTN
RowBytes (UINTN Width) { return (Width * 3 + 3) & ~(UINTN)3; }

// File and info headers of a bottom-up 24-bit picture.
VOID
WriteHeaders (UINT8 *Bmp, UINTN Width, UINTN Height)
{
  UINT32  Pixels = (UINT32)(RowBytes (Width) * Height);
  // Header fields not set below stay 0, among them the compression field, where 0 means
  // uncompressed.
  ZeroMem (Bmp, 54);
  PutLe16 (Bmp, 0x4D42);
  // 54 is the 14-byte file header plus the 40-byte info header. For 124 x 105 the total is 54 +
  // 372 * 105 = 39114, which must equal the allocated size.
  PutLe32 (Bmp + 2, 54 + Pixels);
  PutLe32 (Bmp + 10, 54);
  PutLe32 (Bmp + 14, 40);
  PutLe32 (Bmp + 18, (UINT32)Width);
  PutLe32 (Bmp + 22, (UINT32)Height);
  PutLe16 (Bmp + 26, 1);
  PutLe16 (Bmp + 28, 24);
  PutLe32 (Bmp + 34, Pixels);
  PutLe32 (Bmp + 38, 2835);   // 72 dpi
  PutLe32 (Bmp + 42, 2835);
}

// Pixel (X, Y), Y counted from the top.
VOID
Plot (UINT8 *Bmp, UINTN Width, UINTN Height, UINTN X, UINTN Y, RGB Colour)
{
  // Rows are stored bottom first, so Y = Height - 1 lands right after the headers. There is no
  // range check: callers must keep X and Y inside the picture.
  UINT8  *At = Bmp + 54 + (Height - 1 - Y) * RowBytes (Width) + X * 3;
  At[0] = Colour.Blue;
  At[1] = Colour.Green;
  At[2] = Colour.Red;
}

VOID
Fill (UINT8 *Bmp, UINTN Width, UINTN Height, RGB Colour)
{
  for (UINTN Y = 0; Y < Height; Y++) {
    for (UINTN X = 0; X < Width; X++) {
      Plot (Bmp, Width, Height, X, Y, Colour);
    }
  }
}

// A person: a round head over rounded shoulders, centred at Cx with its head's top at Top.
VOID
DrawPerson (UINT8 *Bmp, UINTN Width, UINTN Height, INTN Cx, INTN Top, INTN Scale, RGB Colour)
{
  // Multiplying before dividing keeps precision in integers. Scale 6 with Top 24 gives head radius
  // 13, head centre 37, body centre 77 and body radius 24.
  INTN  HeadR = 9 * Scale / 4;
  INTN  HeadY = Top + HeadR;
  INTN  BodyY = HeadY + HeadR + 4 * Scale / 4 + 14 * Scale / 4;
  INTN  BodyR = 16 * Scale / 4;
  for (INTN Y = 0; Y < (INTN)Height; Y++) {
    for (INTN X = 0; X < (INTN)Width; X++) {
      INTN  Dx = X - Cx;
      INTN  Hy = Y - HeadY;
      INTN  By = Y - BodyY;
      BOOLEAN  Head = (Dx * Dx + Hy * Hy) <= HeadR * HeadR;
      // The last condition cuts off the top of the shoulders to leave a gap: at scale 6 the head
      // ends at row 50 and the body starts at row 56.
      BOOLEAN  Body = (By <= 0) && (Dx * Dx + By * By) <= BodyR * BodyR && (Y >= HeadY + HeadR + Scale);
      BOOLEAN  Base = (By > 0) && (By <= 2 * Scale) && (Dx >= -BodyR) && (Dx <= BodyR);
      if (Head || Body || Base) {
        Plot (Bmp, Width, Height, (UINTN)X, (UINTN)Y, Colour);
      }
    }
  }
}

// A fingerprint: concentric elliptic ridges, every other ring drawn, cut at the bottom.
VOID
DrawFingerprint (UINT8 *Bmp, UINTN Width, UINTN Height, INTN Cx, INTN Cy, INTN Rx, INTN Ry)
{
  for (INTN Y = Cy - Ry; Y <= Cy + Ry; Y++) {
    for (INTN X = Cx - Rx; X <= Cx + Rx; X++) {
      if ((X < 0) || (Y < 0) || (X >= (INTN)Width) || (Y >= (INTN)Height)) {
        continue;
      }
      INTN  Dx = (X - Cx) * Ry / Rx;   // onto a circle of radius Ry
      INTN  Dy = Y - Cy;
      INTN  Distance2 = Dx * Dx + Dy * Dy;
      if ((Distance2 > Ry * Ry) || (Dy > Ry * 3 / 4)) {
        continue;
      }
      INTN  Distance = 0;
      // Integer square root by counting up, at most Ry steps because larger distances were skipped
      // above. A Distance2 of 50 gives 7, so ring 2, which is drawn; distances 3 to 5 form ring 1
      // and stay background.
      while ((Distance + 1) * (Distance + 1) <= Distance2) {
        Distance++;
      }
      INTN  Ring = Distance / 3;
      if ((Ring % 2) == 0) {
        Plot (Bmp, Width, Height, (UINTN)X, (UINTN)Y, kRidge);
      }
    }
  }
}

}  // namespace

UINT32
BmpFileSize (IN CONST VOID *Bmp)
{
  CONST UINT8  *Bytes = (CONST UINT8 *)Bmp;
  // Widening each byte before the shift keeps the top byte out of the sign bit of an int. Bmp must
  // be non-null with at least 6 readable bytes.
  return (UINT32)Bytes[2] | ((UINT32)Bytes[3] << 8) | ((UINT32)Bytes[4] << 16) | ((UINT32)Bytes[5] << 24);
}

VOID
DrawSelectionPicture (OUT UINT8 *Bmp)
{
  WriteHeaders (Bmp, SELECTION_PICTURE_WIDTH, SELECTION_PICTURE_HEIGHT);
  Fill (Bmp, SELECTION_PICTURE_WIDTH, SELECTION_PICTURE_HEIGHT, kBackground);
  // The paler figure is drawn first so that the front one covers it where they overlap, in columns
  // 60 to 72.
  DrawPerson (Bmp, SELECTION_PICTURE_WIDTH, SELECTION_PICTURE_HEIGHT, 80, 14, 5, kFigureBack);
  DrawPerson (Bmp, SELECTION_PICTURE_WIDTH, SELECTION_PICTURE_HEIGHT, 48, 24, 6, kFigure);
}

VOID
DrawVerifyPicture (OUT UINT8 *Bmp)
{
  WriteHeaders (Bmp, VERIFY_PICTURE_WIDTH, VERIFY_PICTURE_HEIGHT);
  Fill (Bmp, VERIFY_PICTURE_WIDTH, VERIFY_PICTURE_HEIGHT, kBackground);
  DrawPerson (Bmp, VERIFY_PICTURE_WIDTH, VERIFY_PICTURE_HEIGHT, 44, 8, 5, kFigure);
  // Spans columns 88 to 136, clear of the person, whose body ends at column 64.
  DrawFingerprint (Bmp, VERIFY_PICTURE_WIDTH, VERIFY_PICTURE_HEIGHT, 112, 38, 24, 32);
}

DIALOG_IMAGE_DESCRIPTOR *
GetSelectionPicture (VOID)
{
  if (mSelection == NULL) {
    UINT8                    *Bmp        = (UINT8 *)AllocatePool (SELECTION_PICTURE_BYTES);
    DIALOG_IMAGE_DESCRIPTOR  *Descriptor = (DIALOG_IMAGE_DESCRIPTOR *)AllocateZeroPool (sizeof (DIALOG_IMAGE_DESCRIPTOR));
    // Both blocks are needed, so whichever one was obtained is given back.
    if ((Bmp == NULL) || (Descriptor == NULL)) {
      if (Bmp != NULL) {
        FreePool (Bmp);
      }
      if (Descriptor != NULL) {
        FreePool (Descriptor);
      }
      return NULL;
    }
    DrawSelectionPicture (Bmp);
    Descriptor->Kind      = DIALOG_IMAGE_KIND_PICTURE;
    Descriptor->Image     = Bmp;
    Descriptor->ImageSize = BmpFileSize (Bmp);
    // Published last, so the cached descriptor always refers to a finished picture.
    mSelection            = Descriptor;
  }
  return mSelection;
}

VOID *
GetVerifyPictureBmp (VOID)
{
  // The address stays the same from call to call, which lets FingerprintStatusToStringId recognise
  // a picture it has already copied.
  if (mVerify == NULL) {
    UINT8  *Bmp = (UINT8 *)AllocatePool (VERIFY_PICTURE_BYTES);
    if (Bmp != NULL) {
      DrawVerifyPicture (Bmp);
      mVerify = Bmp;
    }
  }
  return mVerify;
}
