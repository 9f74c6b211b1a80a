/** @file  The firmware core's IFR extension opcodes (EFI_IFR_GUID_OP with the Tiano GUID): labels that
           mark where HiiUpdateForm inserts opcodes, banner, timeout, and the form-set class and subclass.
           Also the class values of the class extension. **/
#pragma once
#include "../UefiHii.h"

// Defines GUID-tagged records that travel inside IFR form data. Each starts with the common opcode
// header and a GUID, and ExtendOpCode then tells which record layout applies. A reader must match
// the GUID before it trusts ExtendOpCode, because other owners of GUID opcodes may use the same
// numbers. The records are byte-packed, and the assertions at the end hold their sizes in place.
inline constexpr EFI_GUID gEfiIfrTianoGuid = {
  0x0f0b1735, 0x87a0, 0x4193, { 0xb2, 0x66, 0x53, 0x8c, 0x38, 0xaf, 0x48, 0xce }
};

#define EFI_IFR_TIANO_GUID_EXTEND_OP_LABEL     0x00
#define EFI_IFR_TIANO_GUID_EXTEND_OP_BANNER    0x01
#define EFI_IFR_TIANO_GUID_EXTEND_OP_TIMEOUT   0x02
#define EFI_IFR_TIANO_GUID_EXTEND_OP_CLASS     0x03
#define EFI_IFR_TIANO_GUID_EXTEND_OP_SUBCLASS  0x04
// Short names as the firmware core's HII library uses them.
#define EFI_IFR_EXTEND_OP_LABEL     EFI_IFR_TIANO_GUID_EXTEND_OP_LABEL
#define EFI_IFR_EXTEND_OP_BANNER    EFI_IFR_TIANO_GUID_EXTEND_OP_BANNER
#define EFI_IFR_EXTEND_OP_TIMEOUT   EFI_IFR_TIANO_GUID_EXTEND_OP_TIMEOUT
#define EFI_IFR_EXTEND_OP_CLASS     EFI_IFR_TIANO_GUID_EXTEND_OP_CLASS
#define EFI_IFR_EXTEND_OP_SUBCLASS  EFI_IFR_TIANO_GUID_EXTEND_OP_SUBCLASS

// Class values.
#define EFI_NON_DEVICE_CLASS  0x00
// The nonzero class values are single bits and can be combined: disk and network together give
// 0x05.
#define EFI_DISK_DEVICE_CLASS 0x01
#define EFI_VIDEO_DEVICE_CLASS 0x02
#define EFI_NETWORK_DEVICE_CLASS 0x04
#define EFI_INPUT_DEVICE_CLASS 0x08
#define EFI_ON_BOARD_DEVICE_CLASS 0x10
#define EFI_OTHER_DEVICE_CLASS 0x20

// Subclass values.
#define EFI_SETUP_APPLICATION_SUBCLASS    0x00
// Subclasses are plain numbers, not bits: 0x03 is a value of its own, not 0x01 and 0x02 together.
#define EFI_GENERAL_APPLICATION_SUBCLASS  0x01
#define EFI_FRONT_PAGE_SUBCLASS           0x02
#define EFI_SINGLE_USE_SUBCLASS           0x03

#pragma pack(push, 1)

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_GUID           Guid;           // gEfiIfrTianoGuid
  UINT8              ExtendOpCode;   // EFI_IFR_TIANO_GUID_EXTEND_OP_LABEL
  // Lands on odd offset 19, so read it through the packed type rather than through a plain UINT16
  // pointer.
  UINT16             Number;
} EFI_IFR_GUID_LABEL;

#define EFI_IFR_BANNER_ALIGN_LEFT    0
#define EFI_IFR_BANNER_ALIGN_CENTER  1
#define EFI_IFR_BANNER_ALIGN_RIGHT   2

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_GUID           Guid;
  UINT8              ExtendOpCode;
  // A string identifier to be looked up in the HII string package, not the text itself.
  EFI_STRING_ID      Title;
  UINT16             LineNumber;
  // Takes one of the EFI_IFR_BANNER_ALIGN values.
  UINT8              Alignment;
} EFI_IFR_GUID_BANNER;

// Timeout, class and subclass records have the same 21-byte shape as the label; ExtendOpCode alone
// tells them apart.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_GUID           Guid;
  UINT8              ExtendOpCode;
  UINT16             TimeOut;
} EFI_IFR_GUID_TIMEOUT;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_GUID           Guid;
  UINT8              ExtendOpCode;
  UINT16             Class;
} EFI_IFR_GUID_CLASS;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_GUID           Guid;
  UINT8              ExtendOpCode;
  UINT16             SubClass;
} EFI_IFR_GUID_SUBCLASS;

#pragma pack(pop)

// 2 header bytes, 16 of GUID, 1 of ExtendOpCode and 2 of Number make 21. Natural alignment would
// insert padding and break the stream layout.
static_assert (sizeof (EFI_IFR_GUID_LABEL) == 21, "label opcode");
static_assert (OFFSET_OF (EFI_IFR_GUID_LABEL, ExtendOpCode) == 18, "label opcode extension");
static_assert (OFFSET_OF (EFI_IFR_GUID_LABEL, Number) == 19, "label opcode number");
// The banner adds a second 16-bit field and a final byte to the common 19 bytes: 19 + 2 + 2 + 1 =
// 24.
static_assert (sizeof (EFI_IFR_GUID_BANNER) == 24, "banner opcode");
static_assert (sizeof (EFI_IFR_GUID_TIMEOUT) == 21, "timeout opcode");
static_assert (sizeof (EFI_IFR_GUID_CLASS) == 21, "class opcode");
static_assert (sizeof (EFI_IFR_GUID_SUBCLASS) == 21, "subclass opcode");
