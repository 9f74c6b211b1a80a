/** @file  HII data: handles and ids, package lists and package headers, string packages and string
           blocks, font and image records, browser actions, and (through UefiIfr.h) the IFR opcodes of
           form packages. Package records are byte-packed as stored; read their fields from outside
           input through memcpy and check every length against the bytes left. **/
#pragma once
#include "UefiBaseType.h"
#include "UefiIfr.h"
#include "Protocol/GraphicsOutput.h"

// A handle is a plain VOID *, so the compiler accepts an unrelated object pointer in its place; a
// wrong argument shows up at run time, not in the build.
typedef VOID    *EFI_HII_HANDLE;
// Points at the text itself, unlike EFI_STRING_ID, which is a 16-bit number that has to be looked
// up in a string package.
typedef CHAR16  *EFI_STRING;
typedef UINT16  EFI_ANIMATION_ID;
// A set of EFI_HII_FONT_STYLE_* bits. Its four-byte width enters the FontName offsets asserted for
// both the packed font block and EFI_FONT_INFO.
typedef UINT32  EFI_HII_FONT_STYLE;

#pragma pack(push, 1)

// ---- Package lists and packages ----
typedef struct {
  EFI_GUID  PackageListGuid;
  UINT32    PackageLength;     // whole list, this header included
} EFI_HII_PACKAGE_LIST_HEADER;

// Both fields share one 32-bit word, with the type in the top byte. A string package of 0x30 bytes
// is the word 0x04000030, stored as 30 00 00 04. The length can reach 0xFFFFFF; a value below 4
// cannot even cover this header, and a walk that steps by zero would never end.
typedef struct {
  UINT32  Length : 24;         // whole package, this header included
  UINT32  Type   : 8;
} EFI_HII_PACKAGE_HEADER;

// A search filter meaning any type, not a type that a stored package carries.
#define EFI_HII_PACKAGE_TYPE_ALL           0x00
#define EFI_HII_PACKAGE_TYPE_GUID          0x01
#define EFI_HII_PACKAGE_FORMS              0x02
#define EFI_HII_PACKAGE_STRINGS            0x04
#define EFI_HII_PACKAGE_FONTS              0x05
#define EFI_HII_PACKAGE_IMAGES             0x06
#define EFI_HII_PACKAGE_SIMPLE_FONTS       0x07
#define EFI_HII_PACKAGE_DEVICE_PATH        0x08
#define EFI_HII_PACKAGE_KEYBOARD_LAYOUT    0x09
#define EFI_HII_PACKAGE_ANIMATIONS         0x0A
// Closes a package list. It is a bare header, so its word is 0xDF000004; a walk must stop here or
// at the list's PackageLength, whichever comes first.
#define EFI_HII_PACKAGE_END                0xDF
// The system range includes both ends, 0xE0 to 0xFF.
#define EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN  0xE0
#define EFI_HII_PACKAGE_TYPE_SYSTEM_END    0xFF

typedef struct {
  EFI_HII_PACKAGE_HEADER  Header;
  // Says how to interpret the data that starts at byte 20; the data is Header.Length - 20 bytes
  // long.
  EFI_GUID                Guid;
} EFI_HII_GUID_PACKAGE_HDR;

typedef struct {
  // The IFR opcodes start right after this four-byte header and fill Header.Length - 4 bytes.
  EFI_HII_PACKAGE_HEADER  Header;
} EFI_HII_FORM_PACKAGE_HDR;

// ---- String packages ----
// HdrSize bytes of header (Language is a NUL-terminated RFC 4646 code), then string blocks from
// StringInfoOffset; string ids count from 1 in block order.
typedef struct {
  EFI_HII_PACKAGE_HEADER  Header;
  // Covers the 46 fixed bytes plus the language code and its NUL: "en-US" gives 46 + 6 = 52. The
  // struct's sizeof counts a single Language byte, so it is not the header size.
  UINT32                  HdrSize;
  // Counted from the start of the package, not from the end of this header.
  UINT32                  StringInfoOffset;
  // Starting window positions for decoding the SCSU blocks; UCS-2 blocks do not need them.
  CHAR16                  LanguageWindow[16];
  // Id of a string in this same package that holds the readable name of the language.
  EFI_STRING_ID           LanguageName;
  // Runs past its declared single element. A scan for the NUL has to stay inside HdrSize.
  CHAR8                   Language[1];
} EFI_HII_STRING_PACKAGE_HDR;

// The type byte alone decides the layout of what follows. Apart from the extension blocks there is
// no length field, so a reader cannot step over a type it does not know.
typedef struct {
  UINT8  BlockType;
} EFI_HII_STRING_BLOCK;

#define EFI_HII_SIBT_END                 0x00
// In the codes 0x10 to 0x17, bit 0 adds a font identifier, bit 1 means a counted run of strings
// and bit 2 means UCS-2 instead of SCSU. For example 0x17 is a run of UCS-2 strings with a font.
#define EFI_HII_SIBT_STRING_SCSU         0x10
#define EFI_HII_SIBT_STRING_SCSU_FONT    0x11
#define EFI_HII_SIBT_STRINGS_SCSU        0x12
#define EFI_HII_SIBT_STRINGS_SCSU_FONT   0x13
#define EFI_HII_SIBT_STRING_UCS2         0x14
#define EFI_HII_SIBT_STRING_UCS2_FONT    0x15
#define EFI_HII_SIBT_STRINGS_UCS2        0x16
#define EFI_HII_SIBT_STRINGS_UCS2_FONT   0x17
#define EFI_HII_SIBT_DUPLICATE           0x20
// The digit is the width of the count in bytes, and the codes run the other way: SKIP2 is 0x21 and
// SKIP1 is 0x22.
#define EFI_HII_SIBT_SKIP2               0x21
#define EFI_HII_SIBT_SKIP1               0x22
// The digit gives the width of the block's Length field in bytes.
#define EFI_HII_SIBT_EXT1                0x30
#define EFI_HII_SIBT_EXT2                0x31
#define EFI_HII_SIBT_EXT4                0x32
// Goes into BlockType2 of an EXT2 block, as EFI_HII_SIBT_FONT_BLOCK shows; the leading BlockType
// is then EFI_HII_SIBT_EXT2.
#define EFI_HII_SIBT_FONT                0x40

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
} EFI_HII_SIBT_END_BLOCK;

// StringText is NUL-terminated.
typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  CHAR16                StringText[1];
} EFI_HII_SIBT_STRING_UCS2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // Refers to the FontId that a font block has defined.
  UINT8                 FontIdentifier;
  CHAR16                StringText[1];
} EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // The strings lie back to back, each with its own NUL, and take StringCount consecutive ids. "A"
  // and "BC" make a block of 3 + 4 + 6 = 13 bytes; its end is found by scanning the strings.
  UINT16                StringCount;
  CHAR16                StringText[1];
} EFI_HII_SIBT_STRINGS_UCS2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT8                 FontIdentifier;
  UINT16                StringCount;
  CHAR16                StringText[1];
} EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // SCSU text is a byte sequence ended by one zero byte, so the block takes 1 + n + 1 bytes for n
  // encoded bytes.
  UINT8                 StringText[1];
} EFI_HII_SIBT_STRING_SCSU_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT8                 FontIdentifier;
  UINT8                 StringText[1];
} EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT16                StringCount;
  UINT8                 StringText[1];
} EFI_HII_SIBT_STRINGS_SCSU_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT8                 FontIdentifier;
  UINT16                StringCount;
  UINT8                 StringText[1];
} EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK;

// Skip blocks advance the string id without defining strings (the ids stay without text).
typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // With 5 as the next id, a count of 3 makes the following string number 8.
  UINT8                 SkipCount;
} EFI_HII_SIBT_SKIP1_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT16                SkipCount;
} EFI_HII_SIBT_SKIP2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // The block takes an id of its own and borrows the text of this one. The format does not stop a
  // duplicate from naming itself or another duplicate, so a lookup needs a bound.
  EFI_STRING_ID         StringId;
} EFI_HII_SIBT_DUPLICATE_BLOCK;

// Extension blocks: Length counts the whole block.
typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT8                 BlockType2;
  // At least 3, the size of these fields; a smaller value would not carry a walk past the block.
  UINT8                 Length;
} EFI_HII_SIBT_EXT1_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT8                 BlockType2;
  UINT16                Length;
} EFI_HII_SIBT_EXT2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT8                 BlockType2;
  UINT32                Length;
} EFI_HII_SIBT_EXT4_BLOCK;

typedef struct {
  // Header.Length includes the name: "Arial" needs 11 + 12 = 23 bytes.
  EFI_HII_SIBT_EXT2_BLOCK  Header;
  UINT8                    FontId;
  UINT16                   FontSize;
  EFI_HII_FONT_STYLE       FontStyle;
  CHAR16                   FontName[1];
} EFI_HII_SIBT_FONT_BLOCK;

// ---- Keyboard layout (header part; key descriptors follow) ----
typedef struct {
  // Covers the descriptors too, so adding it to the start of this layout reaches the next one.
  UINT16    LayoutLength;
  EFI_GUID  Guid;
  // Counted from the start of this layout, not of the package.
  UINT32    LayoutDescriptorStringOffset;
  UINT8     DescriptorCount;
} EFI_HII_KEYBOARD_LAYOUT;

#pragma pack(pop)

static_assert (sizeof (EFI_HII_PACKAGE_LIST_HEADER) == 20, "package list header");
static_assert (sizeof (EFI_HII_PACKAGE_HEADER) == 4, "package header");
static_assert (sizeof (EFI_HII_GUID_PACKAGE_HDR) == 20, "GUID package header");
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, HdrSize) == 4, "string package HdrSize");
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) == 8, "string package StringInfoOffset");
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12, "string package LanguageWindow");
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44, "string package LanguageName");
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language) == 46, "string package Language");
// Text at an odd offset can be misaligned for CHAR16, so it must not be read through an ordinary
// CHAR16 pointer.
static_assert (OFFSET_OF (EFI_HII_SIBT_STRING_UCS2_BLOCK, StringText) == 1, "UCS-2 string block text");
static_assert (OFFSET_OF (EFI_HII_SIBT_STRINGS_UCS2_BLOCK, StringText) == 3, "UCS-2 strings block text");
static_assert (OFFSET_OF (EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK, StringText) == 4, "UCS-2 font strings block text");
static_assert (sizeof (EFI_HII_SIBT_SKIP1_BLOCK) == 2, "skip1 block");
static_assert (sizeof (EFI_HII_SIBT_SKIP2_BLOCK) == 3, "skip2 block");
static_assert (sizeof (EFI_HII_SIBT_DUPLICATE_BLOCK) == 3, "duplicate block");
static_assert (sizeof (EFI_HII_SIBT_EXT1_BLOCK) == 3, "ext1 block");
static_assert (sizeof (EFI_HII_SIBT_EXT2_BLOCK) == 4, "ext2 block");
static_assert (sizeof (EFI_HII_SIBT_EXT4_BLOCK) == 6, "ext4 block");
static_assert (OFFSET_OF (EFI_HII_SIBT_FONT_BLOCK, FontName) == 11, "font block name");
static_assert (sizeof (EFI_HII_KEYBOARD_LAYOUT) == 23, "keyboard layout header");

// ---- Fonts and images (in-memory records of the font and image protocols) ----
#define EFI_HII_FONT_STYLE_NORMAL     0x00000000
// The styles are bits and can be combined. NORMAL is zero, so it has to be tested by comparison,
// not with a mask.
#define EFI_HII_FONT_STYLE_BOLD       0x00000001
#define EFI_HII_FONT_STYLE_ITALIC     0x00000002
#define EFI_HII_FONT_STYLE_EMBOSS     0x00010000
#define EFI_HII_FONT_STYLE_OUTLINE    0x00020000
#define EFI_HII_FONT_STYLE_SHADOW     0x00040000
#define EFI_HII_FONT_STYLE_UNDERLINE  0x00080000
#define EFI_HII_FONT_STYLE_DBL_UNDER  0x00100000

// FontName is NUL-terminated.
typedef struct {
  // Field order and alignment differ from EFI_HII_SIBT_FONT_BLOCK, so copy field by field.
  // Allocate 6 + 2 * (n + 1) bytes for n characters; sizeof is 8 and already counts one CHAR16.
  EFI_HII_FONT_STYLE  FontStyle;
  UINT16              FontSize;
  CHAR16              FontName[1];
} EFI_FONT_INFO;
static_assert (OFFSET_OF (EFI_FONT_INFO, FontName) == 6, "font info name");

typedef UINT32 EFI_FONT_INFO_MASK;
// A SYS bit takes that property from the system default instead of the matching field in the
// record.
#define EFI_FONT_INFO_SYS_FONT        0x00000001
#define EFI_FONT_INFO_SYS_SIZE        0x00000002
#define EFI_FONT_INFO_SYS_STYLE       0x00000004
#define EFI_FONT_INFO_SYS_FORE_COLOR  0x00000010
#define EFI_FONT_INFO_SYS_BACK_COLOR  0x00000020
#define EFI_FONT_INFO_RESIZE          0x00001000
#define EFI_FONT_INFO_RESTYLE         0x00002000
#define EFI_FONT_INFO_ANY_FONT        0x00010000
#define EFI_FONT_INFO_ANY_SIZE        0x00020000
#define EFI_FONT_INFO_ANY_STYLE       0x00040000

typedef struct {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  ForegroundColor;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  BackgroundColor;
  EFI_FONT_INFO_MASK             FontInfoMask;
  // Has to stay the last member, because its FontName runs on past the end of the struct.
  EFI_FONT_INFO                  FontInfo;
} EFI_FONT_DISPLAY_INFO;
static_assert (OFFSET_OF (EFI_FONT_DISPLAY_INFO, FontInfo) == 12, "font display info FontInfo");

typedef struct {
  UINT16  Width;
  UINT16  Height;
  // No field here tells which member is valid; the caller and the called function must agree on it
  // through the call's flags.
  union {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL        *Bitmap;
    struct EFI_GRAPHICS_OUTPUT_PROTOCOL  *Screen;
  } Image;
} EFI_IMAGE_OUTPUT;
// The two UINT16 fields take four bytes; with eight-byte pointers four bytes of padding follow,
// with four-byte pointers none.
static_assert (OFFSET_OF (EFI_IMAGE_OUTPUT, Image) == sizeof (VOID *), "image output Image");

#define EFI_IMAGE_TRANSPARENT  0x00000001

typedef struct {
  UINT32                         Flags;
  UINT16                         Width;
  UINT16                         Height;
  // Holds Width * Height pixels. Widen before multiplying: both factors promote to int, and 65535
  // * 65535 does not fit in one.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Bitmap;
} EFI_IMAGE_INPUT;
static_assert (OFFSET_OF (EFI_IMAGE_INPUT, Bitmap) == 8, "image input Bitmap");

// ---- Browser actions (EFI_HII_CONFIG_ACCESS_PROTOCOL.Callback) ----
typedef UINTN EFI_BROWSER_ACTION;
// Actions are numbers, not bits: FORM_OPEN is 3 but does not mean CHANGED plus RETRIEVE. Compare
// for equality.
#define EFI_BROWSER_ACTION_CHANGING               0
#define EFI_BROWSER_ACTION_CHANGED                1
#define EFI_BROWSER_ACTION_RETRIEVE               2
#define EFI_BROWSER_ACTION_FORM_OPEN              3
#define EFI_BROWSER_ACTION_FORM_CLOSE             4
#define EFI_BROWSER_ACTION_SUBMITTED              5
// The first three default actions are 0x1000 plus the default class id, so SAFE is 0x1000 + 2. The
// later ones do not follow that sum: the platform action is 0x2000 while the platform classes
// begin at 0x4000.
#define EFI_BROWSER_ACTION_DEFAULT_STANDARD       0x1000
#define EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING  0x1001
#define EFI_BROWSER_ACTION_DEFAULT_SAFE           0x1002
#define EFI_BROWSER_ACTION_DEFAULT_PLATFORM       0x2000
#define EFI_BROWSER_ACTION_DEFAULT_HARDWARE       0x3000
#define EFI_BROWSER_ACTION_DEFAULT_FIRMWARE       0x4000

// What a callback asks the browser to do afterwards. One value is returned, since these are
// numbers and cannot be combined.
typedef UINTN EFI_BROWSER_ACTION_REQUEST;
#define EFI_BROWSER_ACTION_REQUEST_NONE               0
#define EFI_BROWSER_ACTION_REQUEST_RESET              1
#define EFI_BROWSER_ACTION_REQUEST_SUBMIT             2
#define EFI_BROWSER_ACTION_REQUEST_EXIT               3
#define EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT   4
#define EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT  5
#define EFI_BROWSER_ACTION_REQUEST_FORM_APPLY         6
#define EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD       7
#define EFI_BROWSER_ACTION_REQUEST_RECONNECT          8
#define EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY     9

// Default stores.
#define EFI_HII_DEFAULT_CLASS_STANDARD       0x0000
#define EFI_HII_DEFAULT_CLASS_MANUFACTURING  0x0001
#define EFI_HII_DEFAULT_CLASS_SAFE           0x0002
// The three ranges adjoin and include both ends; 0x9000, for instance, is a hardware class.
#define EFI_HII_DEFAULT_CLASS_PLATFORM_BEGIN 0x4000
#define EFI_HII_DEFAULT_CLASS_PLATFORM_END   0x7FFF
#define EFI_HII_DEFAULT_CLASS_HARDWARE_BEGIN 0x8000
#define EFI_HII_DEFAULT_CLASS_HARDWARE_END   0xBFFF
#define EFI_HII_DEFAULT_CLASS_FIRMWARE_BEGIN 0xC000
// This is the largest UINT16, so a 16-bit counter compared with <= against it never leaves the
// loop.
#define EFI_HII_DEFAULT_CLASS_FIRMWARE_END   0xFFFF

// Form sets with this class GUID are shown by the platform's setup browser.
inline constexpr EFI_GUID gEfiHiiPlatformSetupFormsetGuid = {
  0x93039971, 0x8545, 0x4b04, { 0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e }
};
