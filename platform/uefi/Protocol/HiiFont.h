/** @file  HII font protocol: renders strings and glyphs into bitmaps or onto the screen. **/
#pragma once
#include "../UefiServiceTables.h"
#include "../UefiHii.h"

/* Declares the table that turns text into pixels, with its drawing flags and per-line layout
   record. StringToImage draws a string given directly, and StringIdToImage draws one looked up by
   package list, id and language; both can report where each line begins and ends. GetGlyph draws a
   single character. GetFontInfo steps through the fonts that match a description, using an opaque
   handle as its position. */
inline constexpr EFI_GUID gEfiHiiFontProtocolGuid = {
  0xe9ca4775, 0x8657, 0x47fc, { 0x97, 0xe7, 0x7e, 0xd6, 0x5a, 0x08, 0x43, 0x24 }
};

/* Opaque position in the font search: start with a NULL handle, then pass back the one GetFontInfo
   returned to go on. */
typedef VOID    *EFI_FONT_HANDLE;

typedef UINT32 EFI_HII_OUT_FLAGS;
/* The flags are bits to be ORed. The two CLEAN flags refine clipping and need CLIP as well, so
   clipping to whole characters across is 0x01 | 0x08 = 0x09. */
#define EFI_HII_OUT_FLAG_CLIP               0x00000001
#define EFI_HII_OUT_FLAG_WRAP               0x00000002
#define EFI_HII_OUT_FLAG_CLIP_CLEAN_Y       0x00000004
#define EFI_HII_OUT_FLAG_CLIP_CLEAN_X       0x00000008
#define EFI_HII_OUT_FLAG_TRANSPARENT        0x00000010
#define EFI_HII_IGNORE_IF_NO_GLYPH          0x00000020
#define EFI_HII_IGNORE_LINE_BREAK           0x00000040
/* Changes how the output is read: the EFI_IMAGE_OUTPUT then names a screen instead of a bitmap in
   memory. */
#define EFI_HII_DIRECT_TO_SCREEN            0x00000080

/* Describes one drawn line. The indexes count CHAR16 characters, not bytes; the other members are
   in pixels. */
typedef struct {
  UINTN  StartIndex;
  UINTN  EndIndex;
  UINTN  LineHeight;
  UINTN  LineWidth;
  UINTN  BaselineOffset;
} EFI_HII_ROW_INFO;
/* Callers step through an array of these records, so the size is also the stride: 40 bytes on a
   64-bit build, 20 on a 32-bit one. */
static_assert (sizeof (EFI_HII_ROW_INFO) == 5 * sizeof (UINTN), "row info");

struct EFI_HII_FONT_PROTOCOL;
typedef struct EFI_HII_FONT_PROTOCOL EFI_HII_FONT_PROTOCOL;

/* Blt is a pointer to a pointer because *Blt may be NULL on entry; an image is then allocated, and
   the caller frees it. The row array is likewise allocated for the caller to free. */
typedef EFI_STATUS (EFIAPI *EFI_HII_STRING_TO_IMAGE) (IN CONST EFI_HII_FONT_PROTOCOL *This, IN EFI_HII_OUT_FLAGS Flags,
                                                      IN CONST CHAR16 *String,
                                                      IN CONST EFI_FONT_DISPLAY_INFO *StringInfo OPTIONAL,
                                                      IN OUT EFI_IMAGE_OUTPUT **Blt, IN UINTN BltX, IN UINTN BltY,
                                                      OUT EFI_HII_ROW_INFO **RowInfoArray OPTIONAL,
                                                      OUT UINTN *RowInfoArraySize OPTIONAL,
                                                      OUT UINTN *ColumnInfoArray OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_HII_STRING_ID_TO_IMAGE) (IN CONST EFI_HII_FONT_PROTOCOL *This, IN EFI_HII_OUT_FLAGS Flags,
                                                         IN EFI_HII_HANDLE PackageList, IN EFI_STRING_ID StringId,
                                                         IN CONST CHAR8 *Language,
                                                         IN CONST EFI_FONT_DISPLAY_INFO *StringInfo OPTIONAL,
                                                         IN OUT EFI_IMAGE_OUTPUT **Blt, IN UINTN BltX, IN UINTN BltY,
                                                         OUT EFI_HII_ROW_INFO **RowInfoArray OPTIONAL,
                                                         OUT UINTN *RowInfoArraySize OPTIONAL,
                                                         OUT UINTN *ColumnInfoArray OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_GLYPH) (IN CONST EFI_HII_FONT_PROTOCOL *This, IN CONST CHAR16 Char,
                                                IN CONST EFI_FONT_DISPLAY_INFO *StringInfo, OUT EFI_IMAGE_OUTPUT **Blt,
                                                OUT UINTN *Baseline OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_FONT_INFO) (IN CONST EFI_HII_FONT_PROTOCOL *This,
                                                    IN OUT EFI_FONT_HANDLE *FontHandle,
                                                    IN CONST EFI_FONT_DISPLAY_INFO *StringInfoIn OPTIONAL,
                                                    OUT EFI_FONT_DISPLAY_INFO **StringInfoOut,
                                                    IN CONST CHAR16 *String OPTIONAL);

struct EFI_HII_FONT_PROTOCOL {
  EFI_HII_STRING_TO_IMAGE     StringToImage;
  EFI_HII_STRING_ID_TO_IMAGE  StringIdToImage;
  EFI_HII_GET_GLYPH           GetGlyph;
  EFI_HII_GET_FONT_INFO       GetFontInfo;
};
/* GetFontInfo is index 3 of 4, so these checks pin both the middle and the end of the table. */
static_assert (OFFSET_OF (EFI_HII_FONT_PROTOCOL, StringIdToImage) == 1 * sizeof (VOID *), "hii font StringIdToImage");
static_assert (OFFSET_OF (EFI_HII_FONT_PROTOCOL, GetFontInfo) == 3 * sizeof (VOID *), "hii font GetFontInfo");
static_assert (sizeof (EFI_HII_FONT_PROTOCOL) == 4 * sizeof (VOID *), "hii font size");
