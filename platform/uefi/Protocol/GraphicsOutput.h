/** @file  Graphics output protocol: modes, pixel formats and block transfers. **/
#pragma once
#include "../UefiServiceTables.h"

// Fixes the interface for choosing a display mode and drawing in it. A caller walks the mode
// numbers below Mode->MaxMode with QueryMode, selects one with SetMode, and then draws through Blt
// or straight into the frame buffer. Blt pixels keep one layout in every mode, whereas direct
// writes must follow the PixelFormat and PixelsPerScanLine of the current mode.
inline constexpr EFI_GUID gEfiGraphicsOutputProtocolGuid = {
  0x9042a9de, 0x23dc, 0x4a38, { 0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a }
};

// Applies when PixelFormat is PixelBitMask. A RedMask of 0x00FF0000, for example, puts red in bits
// 16 to 23.
typedef struct {
  UINT32  RedMask;
  UINT32  GreenMask;
  UINT32  BlueMask;
  UINT32  ReservedMask;
} EFI_PIXEL_BITMASK;

// The first two names give the colours in byte order from the lowest address. PixelBltOnly means
// there is no frame buffer to write to directly, and PixelFormatMax is just the upper bound.
typedef enum {
  PixelRedGreenBlueReserved8BitPerColor,
  PixelBlueGreenRedReserved8BitPerColor,
  PixelBitMask,
  PixelBltOnly,
  PixelFormatMax
} EFI_GRAPHICS_PIXEL_FORMAT;

typedef struct {
  UINT32                     Version;
  UINT32                     HorizontalResolution;
  UINT32                     VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT  PixelFormat;
  EFI_PIXEL_BITMASK          PixelInformation;
  // Use this, not HorizontalResolution, to step between rows, as rows may carry hidden pixels.
  // With 1376 here and 4-byte pixels, x = 10 and y = 2 lies at (2 * 1376 + 10) * 4 = 11048.
  UINT32                     PixelsPerScanLine;
} EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;
static_assert (sizeof (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36, "GOP mode information");
static_assert (OFFSET_OF (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine) == 32, "GOP PixelsPerScanLine");

typedef struct {
  UINT8  Blue;
  UINT8  Green;
  UINT8  Red;
  UINT8  Reserved;
} EFI_GRAPHICS_OUTPUT_BLT_PIXEL;
static_assert (sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL) == 4, "BLT pixel");

// Lets a pixel be handled as one number. Blue is the lowest byte on little-endian machines, so red
// 0xFF, green 0x80 and blue 0 read as 0x00FF8000.
typedef union {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  Pixel;
  UINT32                         Raw;
} EFI_GRAPHICS_OUTPUT_BLT_PIXEL_UNION;

typedef enum {
  EfiBltVideoFill,
  EfiBltVideoToBltBuffer,
  EfiBltBufferToVideo,
  EfiBltVideoToVideo,
  EfiGraphicsOutputBltOperationMax
} EFI_GRAPHICS_OUTPUT_BLT_OPERATION;

typedef struct {
  UINT32                                MaxMode;
  // The current mode number; valid modes run from 0 to MaxMode - 1.
  UINT32                                Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *Info;
  UINTN                                 SizeOfInfo;
  EFI_PHYSICAL_ADDRESS                  FrameBufferBase;
  UINTN                                 FrameBufferSize;
} EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE;
static_assert (OFFSET_OF (EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info) == 8, "GOP mode Info");
static_assert (OFFSET_OF (EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == ((sizeof (VOID *) == 8) ? 24 : 16),
               "GOP mode FrameBufferBase");
// With 4-byte pointers the members end at 16 + 8 + 4 = 28, and the 8-byte alignment of
// FrameBufferBase rounds that up to 32. With 8-byte pointers they end at exactly 40.
static_assert (sizeof (EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == ((sizeof (VOID *) == 8) ? 40 : 32), "GOP mode size");

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;
typedef struct EFI_GRAPHICS_OUTPUT_PROTOCOL EFI_GRAPHICS_OUTPUT_PROTOCOL;

// *Info is pool the caller frees.
typedef EFI_STATUS (EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE) (IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                                      IN UINT32 ModeNumber, OUT UINTN *SizeOfInfo,
                                                                      OUT EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
typedef EFI_STATUS (EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE) (IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                                    IN UINT32 ModeNumber);
// Delta is the BLT buffer's bytes per row (0: Width * sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL)).
typedef EFI_STATUS (EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT) (IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                               IN OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer OPTIONAL,
                                                               IN EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation,
                                                               IN UINTN SourceX, IN UINTN SourceY,
                                                               IN UINTN DestinationX, IN UINTN DestinationY,
                                                               IN UINTN Width, IN UINTN Height,
                                                               IN UINTN Delta OPTIONAL);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE  QueryMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE    SetMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT         Blt;
  // Belongs to the driver. Read its fields again after SetMode, because the resolution, stride and
  // frame buffer can all change.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE        *Mode;
};
static_assert (OFFSET_OF (EFI_GRAPHICS_OUTPUT_PROTOCOL, SetMode) == 1 * sizeof (VOID *), "GOP SetMode");
static_assert (OFFSET_OF (EFI_GRAPHICS_OUTPUT_PROTOCOL, Blt) == 2 * sizeof (VOID *), "GOP Blt");
static_assert (OFFSET_OF (EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 3 * sizeof (VOID *), "GOP Mode");
static_assert (sizeof (EFI_GRAPHICS_OUTPUT_PROTOCOL) == 4 * sizeof (VOID *), "GOP size");
