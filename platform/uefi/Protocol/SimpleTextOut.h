/** @file  Simple text output protocol: console mode, attributes (colors) and the box-drawing characters
           every UEFI console can render. Strings are CONST so literals pass without casts. **/
#pragma once
#include "../UefiServiceTables.h"

// Declares the binary interface for writing UTF-16 text to a UEFI console, along with the values
// its functions take. A caller finds the function table by this GUID and passes the table itself
// as the first argument of each call. Colors are combined into one attribute value for the
// attribute setter, while the line, block and arrow codes are ordinary characters placed in output
// strings. Current cursor, mode and color are read through the table's last member, a pointer to a
// state record. Assertions fix the offset of the members, since the table is shared between
// separately built images.
inline constexpr EFI_GUID gEfiSimpleTextOutProtocolGuid = {
  0x387477c2, 0x69c7, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b }
};

// Five 4-byte integers occupy bytes 0 to 19, CursorVisible sits at byte 20, and 3 bytes of padding
// bring the size to 24. The integers are signed, whereas the mode and cursor functions below take
// UINTN, so passing a field back to them involves a conversion.
typedef struct {
  // This is a count, so valid mode numbers run from 0 to MaxMode - 1; a loop over the modes must
  // stop before MaxMode.
  INT32    MaxMode;
  INT32    Mode;
  // Holds the packed color value; for example 0x1F is a white foreground (0x0F) on a blue
  // background (0x10).
  INT32    Attribute;
  INT32    CursorColumn;
  INT32    CursorRow;
  BOOLEAN  CursorVisible;
} EFI_SIMPLE_TEXT_OUTPUT_MODE;
typedef EFI_SIMPLE_TEXT_OUTPUT_MODE SIMPLE_TEXT_OUTPUT_MODE;
static_assert (sizeof (EFI_SIMPLE_TEXT_OUTPUT_MODE) == 24, "text output mode");
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_OUTPUT_MODE, CursorVisible) == 20, "text output mode CursorVisible");

// Foreground colors (bits 0..3) and background colors (bits 4..6) of an attribute.
#define EFI_BLACK                 0x00
#define EFI_BLUE                  0x01
#define EFI_GREEN                 0x02
#define EFI_CYAN                  0x03
#define EFI_RED                   0x04
#define EFI_MAGENTA               0x05
#define EFI_BROWN                 0x06
#define EFI_LIGHTGRAY             0x07
// The intensity bit shares its value with EFI_DARKGRAY because it is black plus intensity. ORing
// it into a color from 0 to 7 gives the light variant: EFI_BLUE | EFI_BRIGHT is 0x09,
// EFI_LIGHTBLUE, and EFI_BROWN | EFI_BRIGHT is 0x0E, EFI_YELLOW.
#define EFI_BRIGHT                0x08
#define EFI_DARKGRAY              0x08
#define EFI_LIGHTBLUE             0x09
#define EFI_LIGHTGREEN            0x0A
#define EFI_LIGHTCYAN             0x0B
#define EFI_LIGHTRED              0x0C
#define EFI_LIGHTMAGENTA          0x0D
#define EFI_YELLOW                0x0E
#define EFI_WHITE                 0x0F

// These values are already shifted into bits 4 to 6, so they are ORed directly with a foreground.
// Passing one to EFI_TEXT_ATTR would shift it twice: EFI_BACKGROUND_BLUE would become 0x100
// instead of 0x10. That macro takes the plain color, so EFI_TEXT_ATTR (EFI_WHITE, EFI_BLUE) gives
// 0x0F | 0x10 = 0x1F.
#define EFI_BACKGROUND_BLACK      0x00
#define EFI_BACKGROUND_BLUE       0x10
#define EFI_BACKGROUND_GREEN      0x20
#define EFI_BACKGROUND_CYAN       0x30
#define EFI_BACKGROUND_RED        0x40
#define EFI_BACKGROUND_MAGENTA    0x50
#define EFI_BACKGROUND_BROWN      0x60
#define EFI_BACKGROUND_LIGHTGRAY  0x70

// Takes a foreground color and a background color in the 0..7 range.
#define EFI_TEXT_ATTR(Foreground, Background)  ((Foreground) | ((Background) << 4))
// Bit 7 lies just above the background field, which is why a background must stay within 0 to 7: a
// value of 8 shifted left by 4 would set this bit.
#define EFI_WIDE_ATTRIBUTE        0x80

// In-band controls of OutputString: the following glyphs are wide or narrow.
#define WIDE_CHAR                 0xFFF1
#define NARROW_CHAR               0xFFF2

// The values are Unicode code points, so they fit in one CHAR16 each. A corner's name gives the
// directions its strokes leave the center: BOXDRAW_DOWN_RIGHT goes down and right, which makes it
// the top left corner of a box.
#define BOXDRAW_HORIZONTAL                  0x2500
#define BOXDRAW_VERTICAL                    0x2502
#define BOXDRAW_DOWN_RIGHT                  0x250C
#define BOXDRAW_DOWN_LEFT                   0x2510
#define BOXDRAW_UP_RIGHT                    0x2514
#define BOXDRAW_UP_LEFT                     0x2518
#define BOXDRAW_VERTICAL_RIGHT              0x251C
#define BOXDRAW_VERTICAL_LEFT               0x2524
#define BOXDRAW_DOWN_HORIZONTAL             0x252C
#define BOXDRAW_UP_HORIZONTAL               0x2534
#define BOXDRAW_VERTICAL_HORIZONTAL         0x253C
#define BOXDRAW_DOUBLE_HORIZONTAL           0x2550
#define BOXDRAW_DOUBLE_VERTICAL             0x2551
// In the mixed names DOUBLE applies to the stroke just before it, while a leading DOUBLE applies
// to both strokes. Thus 0x2552 is a single stroke down with a double one right, 0x2553 is a double
// stroke down with a single one right, and 0x2554 is double in both directions.
#define BOXDRAW_DOWN_RIGHT_DOUBLE           0x2552
#define BOXDRAW_DOWN_DOUBLE_RIGHT           0x2553
#define BOXDRAW_DOUBLE_DOWN_RIGHT           0x2554
#define BOXDRAW_DOWN_LEFT_DOUBLE            0x2555
#define BOXDRAW_DOWN_DOUBLE_LEFT            0x2556
#define BOXDRAW_DOUBLE_DOWN_LEFT            0x2557
#define BOXDRAW_UP_RIGHT_DOUBLE             0x2558
#define BOXDRAW_UP_DOUBLE_RIGHT             0x2559
#define BOXDRAW_DOUBLE_UP_RIGHT             0x255A
#define BOXDRAW_UP_LEFT_DOUBLE              0x255B
#define BOXDRAW_UP_DOUBLE_LEFT              0x255C
#define BOXDRAW_DOUBLE_UP_LEFT              0x255D
#define BOXDRAW_VERTICAL_RIGHT_DOUBLE       0x255E
#define BOXDRAW_VERTICAL_DOUBLE_RIGHT       0x255F
#define BOXDRAW_DOUBLE_VERTICAL_RIGHT       0x2560
#define BOXDRAW_VERTICAL_LEFT_DOUBLE        0x2561
#define BOXDRAW_VERTICAL_DOUBLE_LEFT        0x2562
#define BOXDRAW_DOUBLE_VERTICAL_LEFT        0x2563
#define BOXDRAW_DOWN_HORIZONTAL_DOUBLE      0x2564
#define BOXDRAW_DOWN_DOUBLE_HORIZONTAL      0x2565
#define BOXDRAW_DOUBLE_DOWN_HORIZONTAL      0x2566
#define BOXDRAW_UP_HORIZONTAL_DOUBLE        0x2567
#define BOXDRAW_UP_DOUBLE_HORIZONTAL        0x2568
#define BOXDRAW_DOUBLE_UP_HORIZONTAL        0x2569
#define BOXDRAW_VERTICAL_HORIZONTAL_DOUBLE  0x256A
#define BOXDRAW_VERTICAL_DOUBLE_HORIZONTAL  0x256B
#define BOXDRAW_DOUBLE_VERTICAL_HORIZONTAL  0x256C
#define BLOCKELEMENT_FULL_BLOCK             0x2588
#define BLOCKELEMENT_LIGHT_SHADE            0x2591
#define GEOMETRICSHAPE_UP_TRIANGLE          0x25B2
#define GEOMETRICSHAPE_RIGHT_TRIANGLE       0x25BA
#define GEOMETRICSHAPE_DOWN_TRIANGLE        0x25BC
#define GEOMETRICSHAPE_LEFT_TRIANGLE        0x25C4
#define ARROW_LEFT                          0x2190
#define ARROW_UP                            0x2191
#define ARROW_RIGHT                         0x2192
#define ARROW_DOWN                          0x2193

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL SIMPLE_TEXT_OUTPUT_INTERFACE;

typedef EFI_STATUS (EFIAPI *EFI_TEXT_RESET) (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN BOOLEAN ExtendedVerification);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_STRING) (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN CONST CHAR16 *String);
// It has the same signature as the output function type, so the compiler will not notice if the
// two are swapped in a table; the assertions compare offsets by name and do not catch it either.
typedef EFI_STATUS (EFIAPI *EFI_TEXT_TEST_STRING) (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN CONST CHAR16 *String);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_QUERY_MODE) (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN ModeNumber,
                                                  OUT UINTN *Columns, OUT UINTN *Rows);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_SET_MODE) (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN ModeNumber);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_SET_ATTRIBUTE) (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN Attribute);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_CLEAR_SCREEN) (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_SET_CURSOR_POSITION) (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN Column,
                                                           IN UINTN Row);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_ENABLE_CURSOR) (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN BOOLEAN Visible);

// Member order is the contract, as callers reach each function by its offset. Inserting or moving
// a member would send calls from other images to the wrong function.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET                Reset;
  EFI_TEXT_STRING               OutputString;
  EFI_TEXT_TEST_STRING          TestString;
  EFI_TEXT_QUERY_MODE           QueryMode;
  EFI_TEXT_SET_MODE             SetMode;
  EFI_TEXT_SET_ATTRIBUTE        SetAttribute;
  EFI_TEXT_CLEAR_SCREEN         ClearScreen;
  EFI_TEXT_SET_CURSOR_POSITION  SetCursorPosition;
  EFI_TEXT_ENABLE_CURSOR        EnableCursor;
  // The caller reads the state through this pointer and changes it by calling the functions above,
  // not by writing to the record. It follows nine function pointers, so its offset is 72 on x86-64
  // and 36 on ia32.
  EFI_SIMPLE_TEXT_OUTPUT_MODE   *Mode;
};
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 1 * sizeof (VOID *), "OutputString");
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, TestString) == 2 * sizeof (VOID *), "TestString");
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, QueryMode) == 3 * sizeof (VOID *), "QueryMode");
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetMode) == 4 * sizeof (VOID *), "SetMode");
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute) == 5 * sizeof (VOID *), "SetAttribute");
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ClearScreen) == 6 * sizeof (VOID *), "ClearScreen");
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetCursorPosition) == 7 * sizeof (VOID *), "SetCursorPosition");
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, EnableCursor) == 8 * sizeof (VOID *), "EnableCursor");
static_assert (OFFSET_OF (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 9 * sizeof (VOID *), "Mode");
static_assert (sizeof (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 10 * sizeof (VOID *), "simple text out size");
