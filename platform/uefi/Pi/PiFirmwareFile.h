/** @file  Firmware file system types: file types, section types and the section headers a reader of
           firmware-volume files meets. **/
#pragma once
#include "../UefiBaseType.h"

// Gives the numbers and headers needed to walk a firmware file: the file type says what the file
// holds, and its content is a run of sections, each opening with a size and a type. A reader takes
// the 24-bit size first, switches to the extended header if that size is all ones, and then uses
// the type to interpret the payload.
typedef UINT8 EFI_FV_FILETYPE;
// A wildcard for searches, not a type that a stored file carries.
#define EFI_FV_FILETYPE_ALL                    0x00
#define EFI_FV_FILETYPE_RAW                    0x01
#define EFI_FV_FILETYPE_FREEFORM               0x02
#define EFI_FV_FILETYPE_SECURITY_CORE          0x03
#define EFI_FV_FILETYPE_PEI_CORE               0x04
#define EFI_FV_FILETYPE_DXE_CORE               0x05
#define EFI_FV_FILETYPE_PEIM                   0x06
#define EFI_FV_FILETYPE_DRIVER                 0x07
#define EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER   0x08
#define EFI_FV_FILETYPE_APPLICATION            0x09
#define EFI_FV_FILETYPE_MM                     0x0A
// The SMM names are aliases with the same value as the MM names, so one switch statement cannot
// have cases for both.
#define EFI_FV_FILETYPE_SMM                    EFI_FV_FILETYPE_MM
#define EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE  0x0B
#define EFI_FV_FILETYPE_COMBINED_MM_DXE        0x0C
#define EFI_FV_FILETYPE_COMBINED_SMM_DXE       EFI_FV_FILETYPE_COMBINED_MM_DXE
#define EFI_FV_FILETYPE_MM_CORE                0x0D
#define EFI_FV_FILETYPE_SMM_CORE               EFI_FV_FILETYPE_MM_CORE
#define EFI_FV_FILETYPE_MM_STANDALONE          0x0E
#define EFI_FV_FILETYPE_MM_CORE_STANDALONE     0x0F
#define EFI_FV_FILETYPE_OEM_MIN                0xC0
#define EFI_FV_FILETYPE_OEM_MAX                0xDF
#define EFI_FV_FILETYPE_DEBUG_MIN              0xE0
#define EFI_FV_FILETYPE_DEBUG_MAX              0xEF
#define EFI_FV_FILETYPE_FFS_MIN                0xF0
#define EFI_FV_FILETYPE_FFS_MAX                0xFF
// Padding files share the value of FFS_MIN, the first of the file-system range.
#define EFI_FV_FILETYPE_FFS_PAD                0xF0

typedef UINT8 EFI_SECTION_TYPE;
#define EFI_SECTION_ALL                    0x00
// Types 0x01 to 0x03 encapsulate further sections; those from 0x10 up are leaves holding data.
#define EFI_SECTION_COMPRESSION            0x01
#define EFI_SECTION_GUID_DEFINED           0x02
#define EFI_SECTION_DISPOSABLE             0x03
#define EFI_SECTION_PE32                   0x10
#define EFI_SECTION_PIC                    0x11
#define EFI_SECTION_TE                     0x12
#define EFI_SECTION_DXE_DEPEX              0x13
#define EFI_SECTION_VERSION                0x14
#define EFI_SECTION_USER_INTERFACE         0x15
#define EFI_SECTION_COMPATIBILITY16        0x16
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE  0x17
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID  0x18
#define EFI_SECTION_RAW                    0x19
#define EFI_SECTION_PEI_DEPEX              0x1B
#define EFI_SECTION_MM_DEPEX               0x1C
#define EFI_SECTION_SMM_DEPEX              EFI_SECTION_MM_DEPEX

// Common section header: a 24-bit size (0xFFFFFF means the extended header with a 32-bit size).
typedef struct {
  UINT8             Size[3];
  EFI_SECTION_TYPE  Type;
} EFI_COMMON_SECTION_HEADER;

// Used when Size is 0xFFFFFF. ExtendedSize then gives the section length, and the payload starts
// at offset 8 instead of 4.
typedef struct {
  UINT8             Size[3];
  EFI_SECTION_TYPE  Type;
  UINT32            ExtendedSize;
} EFI_COMMON_SECTION_HEADER2;

// Size is a byte array, so Type lands at offset 3 without packing; the bytes are little-endian,
// making 34 12 00 a size of 0x1234.
static_assert (sizeof (EFI_COMMON_SECTION_HEADER) == 4, "section header");
static_assert (sizeof (EFI_COMMON_SECTION_HEADER2) == 8, "extended section header");
