/** @file  IFR (internal forms representation) of HII form packages: the HII ids, the opcode header,
           statement and question headers, the value union and the opcode records. Included by UefiHii.h. **/
#pragma once
#include "UefiBaseType.h"

// The id types are all aliases of UINT16, so the compiler does not notice a form id passed as a
// question id. A string id of 0 means no string.
typedef UINT16  EFI_STRING_ID;
typedef UINT16  EFI_IMAGE_ID;
typedef UINT16  EFI_QUESTION_ID;
typedef UINT16  EFI_FORM_ID;
// A question whose store id is 0 has no variable storage.
typedef UINT16  EFI_VARSTORE_ID;
typedef UINT16  EFI_DEFAULT_ID;

// ---- Opcodes ----
#define EFI_IFR_FORM_OP                 0x01
// The code fills the first byte of an opcode. Some records below share a code, such as the REF
// variants, and are told apart by their length.
#define EFI_IFR_SUBTITLE_OP             0x02
#define EFI_IFR_TEXT_OP                 0x03
#define EFI_IFR_IMAGE_OP                0x04
#define EFI_IFR_ONE_OF_OP               0x05
#define EFI_IFR_CHECKBOX_OP             0x06
#define EFI_IFR_NUMERIC_OP              0x07
#define EFI_IFR_PASSWORD_OP             0x08
#define EFI_IFR_ONE_OF_OPTION_OP        0x09
// Opens a scope that holds a condition first and then the statements it governs, up to the
// matching END.
#define EFI_IFR_SUPPRESS_IF_OP          0x0A
#define EFI_IFR_LOCKED_OP               0x0B
#define EFI_IFR_ACTION_OP               0x0C
#define EFI_IFR_RESET_BUTTON_OP         0x0D
#define EFI_IFR_FORM_SET_OP             0x0E
#define EFI_IFR_REF_OP                  0x0F
#define EFI_IFR_NO_SUBMIT_IF_OP         0x10
#define EFI_IFR_INCONSISTENT_IF_OP      0x11
#define EFI_IFR_EQ_ID_VAL_OP            0x12
#define EFI_IFR_EQ_ID_ID_OP             0x13
#define EFI_IFR_EQ_ID_VAL_LIST_OP       0x14
// Expressions are stored in postfix order and evaluated on a stack. "Question 5 equals 3 and true"
// is EQ_ID_VAL, TRUE, AND: 6 + 2 + 2 = 10 bytes.
#define EFI_IFR_AND_OP                  0x15
#define EFI_IFR_OR_OP                   0x16
#define EFI_IFR_NOT_OP                  0x17
#define EFI_IFR_RULE_OP                 0x18
#define EFI_IFR_GRAY_OUT_IF_OP          0x19
#define EFI_IFR_DATE_OP                 0x1A
#define EFI_IFR_TIME_OP                 0x1B
#define EFI_IFR_STRING_OP               0x1C
#define EFI_IFR_REFRESH_OP              0x1D
#define EFI_IFR_DISABLE_IF_OP           0x1E
#define EFI_IFR_ANIMATION_OP            0x1F
#define EFI_IFR_TO_LOWER_OP             0x20
#define EFI_IFR_TO_UPPER_OP             0x21
#define EFI_IFR_MAP_OP                  0x22
#define EFI_IFR_ORDERED_LIST_OP         0x23
#define EFI_IFR_VARSTORE_OP             0x24
#define EFI_IFR_VARSTORE_NAME_VALUE_OP  0x25
#define EFI_IFR_VARSTORE_EFI_OP         0x26
#define EFI_IFR_VARSTORE_DEVICE_OP      0x27
#define EFI_IFR_VERSION_OP              0x28
// Closes the innermost open scope. Its two bytes are 29 02, and a parser has to count scopes to
// know which opcode it belongs to.
#define EFI_IFR_END_OP                  0x29
#define EFI_IFR_MATCH_OP                0x2A
#define EFI_IFR_GET_OP                  0x2B
#define EFI_IFR_SET_OP                  0x2C
#define EFI_IFR_READ_OP                 0x2D
#define EFI_IFR_WRITE_OP                0x2E
#define EFI_IFR_EQUAL_OP                0x2F
#define EFI_IFR_NOT_EQUAL_OP            0x30
// For operators where order matters, the value pushed first is the left operand and the one pushed
// last is the right.
#define EFI_IFR_GREATER_THAN_OP         0x31
#define EFI_IFR_GREATER_EQUAL_OP        0x32
#define EFI_IFR_LESS_THAN_OP            0x33
#define EFI_IFR_LESS_EQUAL_OP           0x34
#define EFI_IFR_BITWISE_AND_OP          0x35
#define EFI_IFR_BITWISE_OR_OP           0x36
#define EFI_IFR_BITWISE_NOT_OP          0x37
#define EFI_IFR_SHIFT_LEFT_OP           0x38
#define EFI_IFR_SHIFT_RIGHT_OP          0x39
#define EFI_IFR_ADD_OP                  0x3A
#define EFI_IFR_SUBTRACT_OP             0x3B
#define EFI_IFR_MULTIPLY_OP             0x3C
#define EFI_IFR_DIVIDE_OP               0x3D
#define EFI_IFR_MODULO_OP               0x3E
#define EFI_IFR_RULE_REF_OP             0x3F
#define EFI_IFR_QUESTION_REF1_OP        0x40
#define EFI_IFR_QUESTION_REF2_OP        0x41
#define EFI_IFR_UINT8_OP                0x42
#define EFI_IFR_UINT16_OP               0x43
#define EFI_IFR_UINT32_OP               0x44
#define EFI_IFR_UINT64_OP               0x45
#define EFI_IFR_TRUE_OP                 0x46
#define EFI_IFR_FALSE_OP                0x47
#define EFI_IFR_TO_UINT_OP              0x48
#define EFI_IFR_TO_STRING_OP            0x49
#define EFI_IFR_TO_BOOLEAN_OP           0x4A
#define EFI_IFR_MID_OP                  0x4B
#define EFI_IFR_FIND_OP                 0x4C
#define EFI_IFR_TOKEN_OP                0x4D
#define EFI_IFR_STRING_REF1_OP          0x4E
#define EFI_IFR_STRING_REF2_OP          0x4F
#define EFI_IFR_CONDITIONAL_OP          0x50
#define EFI_IFR_QUESTION_REF3_OP        0x51
// ZERO, ONE and ONES push a constant in two bytes, where the UINT64 opcode takes ten.
#define EFI_IFR_ZERO_OP                 0x52
#define EFI_IFR_ONE_OP                  0x53
#define EFI_IFR_ONES_OP                 0x54
#define EFI_IFR_UNDEFINED_OP            0x55
#define EFI_IFR_LENGTH_OP               0x56
#define EFI_IFR_DUP_OP                  0x57
#define EFI_IFR_THIS_OP                 0x58
#define EFI_IFR_SPAN_OP                 0x59
// Wraps a nested expression whose result becomes a value, as needed by EFI_IFR_DEFAULT_2.
#define EFI_IFR_VALUE_OP                0x5A
#define EFI_IFR_DEFAULT_OP              0x5B
#define EFI_IFR_DEFAULTSTORE_OP         0x5C
#define EFI_IFR_FORM_MAP_OP             0x5D
#define EFI_IFR_CATENATE_OP             0x5E
#define EFI_IFR_GUID_OP                 0x5F
#define EFI_IFR_SECURITY_OP             0x60
#define EFI_IFR_MODAL_TAG_OP            0x61
#define EFI_IFR_REFRESH_ID_OP           0x62
#define EFI_IFR_WARNING_IF_OP           0x63
#define EFI_IFR_MATCH2_OP               0x64

// ---- Value types ----
#define EFI_IFR_TYPE_NUM_SIZE_8   0x00
// For the four numeric types the size in bytes is 1 << type, so 0x02 is four bytes. The codes
// equal EFI_IFR_NUMERIC_SIZE_*, which lets Flags & 0x3 of a numeric serve directly as its value
// type.
#define EFI_IFR_TYPE_NUM_SIZE_16  0x01
#define EFI_IFR_TYPE_NUM_SIZE_32  0x02
#define EFI_IFR_TYPE_NUM_SIZE_64  0x03
// From here on the shift no longer gives the size: a boolean takes 1 byte, a time 3, a date 4, a
// string id 2 and a reference 22.
#define EFI_IFR_TYPE_BOOLEAN      0x04
#define EFI_IFR_TYPE_TIME         0x05
#define EFI_IFR_TYPE_DATE         0x06
#define EFI_IFR_TYPE_STRING       0x07
#define EFI_IFR_TYPE_OTHER        0x08
#define EFI_IFR_TYPE_UNDEFINED    0x09
#define EFI_IFR_TYPE_ACTION       0x0A
// Has no union member and no fixed size; the number of bytes follows from the opcode's Length.
#define EFI_IFR_TYPE_BUFFER       0x0B
#define EFI_IFR_TYPE_REF          0x0C

// ---- Question flags ----
#define EFI_IFR_FLAG_READ_ONLY           0x01
// Makes the browser report events on this question to the driver's Callback, with the
// EFI_BROWSER_ACTION_* values from UefiHii.h.
#define EFI_IFR_FLAG_CALLBACK            0x04
// The flag bits are not contiguous: 0x02 and 0x08 have no name here, so a loop over bit positions
// must allow for unnamed ones.
#define EFI_IFR_FLAG_RESET_REQUIRED      0x10
#define EFI_IFR_FLAG_REST_STYLE          0x20
#define EFI_IFR_FLAG_RECONNECT_REQUIRED  0x40
#define EFI_IFR_FLAG_OPTIONS_ONLY        0x80

#pragma pack(push, 1)

typedef struct {
  UINT8  Hour;
  UINT8  Minute;
  UINT8  Second;
} EFI_HII_TIME;

// Four bytes with the year first in little-endian order: 5 March 2024 is E8 07 03 05.
typedef struct {
  UINT16  Year;
  UINT8   Month;
  UINT8   Day;
} EFI_HII_DATE;

// The largest value, 2 + 2 + 16 + 2 = 22 bytes, so it sets the size of EFI_IFR_TYPE_VALUE.
// QuestionId comes before FormId here, while the REF opcodes have them the other way round; a
// block copy between the two would swap the ids.
typedef struct {
  EFI_QUESTION_ID  QuestionId;
  EFI_FORM_ID      FormId;
  EFI_GUID         FormSetGuid;
  EFI_STRING_ID    DevicePath;
} EFI_HII_REF;

// Carries no tag: the Type field next to it selects the member. A stored value takes only the
// bytes of that member, so copying sizeof, 22 bytes, out of an opcode can run into the opcodes
// behind it.
typedef union {
  UINT8          u8;
  UINT16         u16;
  UINT32         u32;
  UINT64         u64;
  BOOLEAN        b;
  EFI_HII_TIME   time;
  EFI_HII_DATE   date;
  EFI_STRING_ID  string;
  EFI_HII_REF    ref;
  // UINT8 buffer[] for EFI_IFR_TYPE_BUFFER values: the bytes follow in place.
} EFI_IFR_TYPE_VALUE;

// Length counts the whole opcode; Scope opens a scope that an EFI_IFR_END closes.
typedef struct {
  // The second byte is Length with Scope in the top bit. A suppress-if that opens a scope is 0A
  // 82: length 2 plus 0x80.
  UINT8  OpCode;
  // Seven bits limit an opcode to 127 bytes, trailing names and GUIDs included. A value below 2
  // cannot cover this header, and zero would stop a walk from advancing.
  UINT8  Length : 7;
  UINT8  Scope  : 1;
} EFI_IFR_OP_HEADER;

// Both fields are ids into the string packages, so the text shown depends on the language chosen.
typedef struct {
  EFI_STRING_ID  Prompt;
  EFI_STRING_ID  Help;
} EFI_IFR_STATEMENT_HEADER;

// Adds up to 4 + 2 + 2 + 2 + 1 = 11 bytes, which puts the fields specific to a question type at
// byte 13 of the opcode.
typedef struct {
  EFI_IFR_STATEMENT_HEADER  Header;
  EFI_QUESTION_ID           QuestionId;
  EFI_VARSTORE_ID           VarStoreId;
  // The kind of store that VarStoreId refers to decides which member applies, so the varstore
  // opcode has to be found before this is read.
  union {
    EFI_STRING_ID  VarName;      // name/value stores
    UINT16         VarOffset;    // buffer stores
  } VarStoreInfo;
  // Takes the EFI_IFR_FLAG_* bits common to all questions. The Flags field that many question
  // opcodes add after this header is a separate set.
  UINT8                     Flags;
} EFI_IFR_QUESTION_HEADER;

// The members take 3, 6, 12 and 24 bytes. MaxValue therefore sits at a different offset in each,
// and reading through the wrong member mixes up the limits.
typedef union {
  struct { UINT8 MinValue; UINT8 MaxValue; UINT8 Step; } u8;
  struct { UINT16 MinValue; UINT16 MaxValue; UINT16 Step; } u16;
  struct { UINT32 MinValue; UINT32 MaxValue; UINT32 Step; } u32;
  // The fields are unsigned, but with EFI_IFR_DISPLAY_INT_DEC they hold signed numbers and must be
  // cast to the signed type of their size before comparing. A Step of 0 means free input without
  // stepping.
  struct { UINT64 MinValue; UINT64 MaxValue; UINT64 Step; } u64;
} MINMAXSTEP_DATA;

// ---- Form sets, forms and stores ----
// ClassGuid[Flags & 0x3] follows in the opcode (at least one).
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_GUID           Guid;
  EFI_STRING_ID      FormSetTitle;
  EFI_STRING_ID      Help;
  // The low two bits count the class GUIDs behind the struct. With two of them the opcode is 23 +
  // 2 * 16 = 55 bytes long.
  UINT8              Flags;
} EFI_IFR_FORM_SET;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // The target that the FormId of a REF opcode names.
  EFI_FORM_ID        FormId;
  EFI_STRING_ID      FormTitle;
} EFI_IFR_FORM;

// Name is a NUL-terminated ASCII name.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_GUID           Guid;
  EFI_VARSTORE_ID    VarStoreId;
  // Size of the store in bytes. A question's VarOffset plus the width of its value has to stay
  // within it.
  UINT16             Size;
  // The name lengthens the opcode: "Setup" gives 22 + 6 = 28 bytes. With the 127-byte limit, at
  // most 104 characters and the NUL fit.
  UINT8              Name[1];
} EFI_IFR_VARSTORE;

typedef struct {
  // The id comes before the GUID here, at offset 2, whereas EFI_IFR_VARSTORE has it at 18. The two
  // records cannot be read through one another.
  EFI_IFR_OP_HEADER  Header;
  EFI_VARSTORE_ID    VarStoreId;
  EFI_GUID           Guid;
  // Attribute bits of the EFI variable behind the store. They move Name to offset 26, which leaves
  // room for 100 characters and a NUL.
  UINT32             Attributes;
  UINT16             Size;
  UINT8              Name[1];
} EFI_IFR_VARSTORE_EFI;

// Has neither size nor name, because its questions are located by the string in VarName instead of
// by an offset.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_VARSTORE_ID    VarStoreId;
  EFI_GUID           Guid;
} EFI_IFR_VARSTORE_NAME_VALUE;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_STRING_ID      DefaultName;
  // The number that default opcodes and reset buttons repeat to refer to this store; UefiHii.h
  // lists the class values and ranges.
  UINT16             DefaultId;
} EFI_IFR_DEFAULTSTORE;

// ---- Statements ----
#define EFI_IFR_FLAGS_HORIZONTAL  0x01

typedef struct {
  EFI_IFR_OP_HEADER         Header;
  EFI_IFR_STATEMENT_HEADER  Statement;
  // EFI_IFR_FLAGS_HORIZONTAL applies to this byte.
  UINT8                     Flags;
} EFI_IFR_SUBTITLE;

typedef struct {
  EFI_IFR_OP_HEADER         Header;
  EFI_IFR_STATEMENT_HEADER  Statement;
  // Second text of the statement, usually shown beside the prompt; 0 when there is none.
  EFI_STRING_ID             TextTwo;
} EFI_IFR_TEXT;

// Has no field naming a statement: the image belongs to the object in whose scope the opcode
// stands.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_IMAGE_ID       Id;
} EFI_IFR_IMAGE;

typedef struct {
  EFI_IFR_OP_HEADER         Header;
  EFI_IFR_STATEMENT_HEADER  Statement;
  // Selects which set of defaults the button loads.
  EFI_DEFAULT_ID            DefaultId;
} EFI_IFR_RESET_BUTTON;

// ---- Questions ----
#define EFI_IFR_NUMERIC_SIZE          0x03
// The values are the base-two logarithm of the width: 1 << (Flags & 0x3) gives 1, 2, 4 or 8 bytes.
#define EFI_IFR_NUMERIC_SIZE_1        0x00
#define EFI_IFR_NUMERIC_SIZE_2        0x01
#define EFI_IFR_NUMERIC_SIZE_4        0x02
#define EFI_IFR_NUMERIC_SIZE_8        0x03
// A two-bit field, not two flags. Signed decimal is 0x00, so mask first and then compare: Flags
// 0x21 is a two-byte value shown as unsigned hex.
#define EFI_IFR_DISPLAY               0x30
#define EFI_IFR_DISPLAY_INT_DEC       0x00
#define EFI_IFR_DISPLAY_UINT_DEC      0x10
#define EFI_IFR_DISPLAY_UINT_HEX      0x20

// One-of and numeric opcodes carry only the MINMAXSTEP_DATA member of their size (Flags & 0x3), so
// their length is 2 + 11 + 1 + 3 * size; sizeof covers the 64-bit form.
typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  UINT8                    Flags;
  // A one-byte question is 17 bytes long in all, a two-byte one 20. Copying sizeof, 38 bytes, from
  // the short form would take in 21 bytes of whatever follows.
  MINMAXSTEP_DATA          data;
} EFI_IFR_ONE_OF;

// Same layout as EFI_IFR_ONE_OF. The difference lies in the opcode and in the choices: a one-of
// lists its options as nested opcodes, a numeric takes any value its limits allow.
typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  UINT8                    Flags;
  MINMAXSTEP_DATA          data;
} EFI_IFR_NUMERIC;

// These bits mark the option as the standard or the manufacturing default. The checkbox
// equivalents have other values, 0x01 and 0x02.
#define EFI_IFR_OPTION_DEFAULT      0x10
#define EFI_IFR_OPTION_DEFAULT_MFG  0x20

// Value holds only as many bytes as Type needs.
typedef struct {
  EFI_IFR_OP_HEADER   Header;
  EFI_STRING_ID       Option;
  UINT8               Flags;
  UINT8               Type;
  // Starts at byte 6, so an option with a UINT8 value is 7 bytes long and one with a string id 8.
  EFI_IFR_TYPE_VALUE  Value;
} EFI_IFR_ONE_OF_OPTION;

#define EFI_IFR_CHECKBOX_DEFAULT      0x01
#define EFI_IFR_CHECKBOX_DEFAULT_MFG  0x02

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  // Holds the default state as EFI_IFR_CHECKBOX_* bits; the checkbox value itself is a one-byte
  // boolean.
  UINT8                    Flags;
} EFI_IFR_CHECKBOX;

#define EFI_IFR_STRING_MULTI_LINE  0x01

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  // Both limits count characters, not bytes. As the stored text is CHAR16, a maximum of 20 stands
  // for 40 bytes.
  UINT8                    MinSize;
  UINT8                    MaxSize;
  UINT8                    Flags;
} EFI_IFR_STRING;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  // The limits are 16 bits wide here and there is no Flags byte, so this record cannot be handled
  // as an EFI_IFR_STRING.
  UINT16                   MinSize;
  UINT16                   MaxSize;
} EFI_IFR_PASSWORD;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  // String id of the configuration text applied when the action is chosen. EFI_IFR_ACTION_1 leaves
  // it out under the same opcode, so check for a Length of 15 rather than 13 before reading it.
  EFI_STRING_ID            QuestionConfig;
} EFI_IFR_ACTION;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
} EFI_IFR_ACTION_1;

// This and the three records after it share EFI_IFR_REF_OP, and each extends the one before.
// Length tells them apart: 15, 17, 33 or 35 bytes. A field may be read only if Length reaches its
// end.
typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  EFI_FORM_ID              FormId;
} EFI_IFR_REF;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  EFI_FORM_ID              FormId;
  EFI_QUESTION_ID          QuestionId;
} EFI_IFR_REF2;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  EFI_FORM_ID              FormId;
  // The question to place the cursor on in the target form; 0 names no particular question.
  EFI_QUESTION_ID          QuestionId;
  EFI_GUID                 FormSetId;
} EFI_IFR_REF3;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  EFI_FORM_ID              FormId;
  EFI_QUESTION_ID          QuestionId;
  EFI_GUID                 FormSetId;
  // String id of the text form of a device path, not the binary path itself.
  EFI_STRING_ID            DevicePath;
} EFI_IFR_REF4;

#define EFI_IFR_UNIQUE_SET     0x01
#define EFI_IFR_NO_EMPTY_SET   0x02

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  // Number of slots in the stored array, at most 255. The width of one slot comes from the type of
  // the nested options, so the storage needed is MaxContainers times that width.
  UINT8                    MaxContainers;
  UINT8                    Flags;
} EFI_IFR_ORDERED_LIST;

// The date and time constants have equal values: bits 0 to 2 hide one field each and bits 4 and 5
// select the storage. The storage part is a number and has to be compared after masking with 0x30.
#define QF_DATE_YEAR_SUPPRESS   0x01
#define QF_DATE_MONTH_SUPPRESS  0x02
#define QF_DATE_DAY_SUPPRESS    0x04
#define QF_DATE_STORAGE         0x30
#define QF_TIME_HOUR_SUPPRESS   0x01
#define QF_TIME_MINUTE_SUPPRESS 0x02
#define QF_TIME_SECOND_SUPPRESS 0x04
#define QF_TIME_STORAGE         0x30

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  UINT8                    Flags;
} EFI_IFR_DATE;

// Byte for byte the same as EFI_IFR_DATE; the opcode decides whether the value is an EFI_HII_TIME
// or an EFI_HII_DATE.
typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  UINT8                    Flags;
} EFI_IFR_TIME;

// ---- Defaults, refresh and validation ----
typedef struct {
  EFI_IFR_OP_HEADER   Header;
  UINT16              DefaultId;
  UINT8               Type;
  // Starts at byte 5 and takes the size given by Type, so a UINT16 default has a Length of 7.
  EFI_IFR_TYPE_VALUE  Value;
} EFI_IFR_DEFAULT;

// Default taken from a nested value expression.
typedef struct {
  // Uses EFI_IFR_DEFAULT_OP as well. A Length of 5 shows that no value is stored in place and that
  // the scope has to be read for a VALUE opcode.
  EFI_IFR_OP_HEADER  Header;
  UINT16             DefaultId;
  UINT8              Type;
} EFI_IFR_DEFAULT_2;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // Interval in seconds; 0 means no automatic refresh.
  UINT8              RefreshInterval;
} EFI_IFR_REFRESH;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // Shown when the nested expression is true: the condition describes the bad state, not the
  // allowed one.
  EFI_STRING_ID      Error;
} EFI_IFR_INCONSISTENT_IF;

// Same layout as EFI_IFR_INCONSISTENT_IF, but the condition is tested when the form is submitted,
// not when the question changes.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_STRING_ID      Error;
} EFI_IFR_NO_SUBMIT_IF;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_STRING_ID      Warning;
  // Seconds until the warning closes by itself; with 0 it waits for the user.
  UINT8              TimeOut;
} EFI_IFR_WARNING_IF;

// ---- Scope and conditions ----
typedef struct { EFI_IFR_OP_HEADER Header; } EFI_IFR_END;
// These records are a bare header, and the content lies in the scope. Suppressing with a constant
// true condition begins 0A 82 46 02, then come the statements and 29 02.
typedef struct { EFI_IFR_OP_HEADER Header; } EFI_IFR_SUPPRESS_IF;
typedef struct { EFI_IFR_OP_HEADER Header; } EFI_IFR_GRAY_OUT_IF;
typedef struct { EFI_IFR_OP_HEADER Header; } EFI_IFR_DISABLE_IF;
typedef struct { EFI_IFR_OP_HEADER Header; } EFI_IFR_LOCKED;
typedef struct { EFI_IFR_OP_HEADER Header; } EFI_IFR_AND;
typedef struct { EFI_IFR_OP_HEADER Header; } EFI_IFR_OR;
typedef struct { EFI_IFR_OP_HEADER Header; } EFI_IFR_NOT;
typedef struct { EFI_IFR_OP_HEADER Header; } EFI_IFR_TRUE;
typedef struct { EFI_IFR_OP_HEADER Header; } EFI_IFR_FALSE;
typedef struct { EFI_IFR_OP_HEADER Header; } EFI_IFR_ONE;
typedef struct { EFI_IFR_OP_HEADER Header; } EFI_IFR_ZERO;
typedef struct { EFI_IFR_OP_HEADER Header; } EFI_IFR_VALUE;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_QUESTION_ID    QuestionId;
  // Sixteen bits wide. A comparison with a larger number needs QUESTION_REF1, a UINT32 or UINT64
  // constant and EQUAL.
  UINT16             Value;
} EFI_IFR_EQ_ID_VAL;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_QUESTION_ID    QuestionId1;
  EFI_QUESTION_ID    QuestionId2;
} EFI_IFR_EQ_ID_ID;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_QUESTION_ID    QuestionId;
  // Counts entries, not bytes. Three values make an opcode of 6 + 3 * 2 = 12 bytes, and the
  // 127-byte limit allows 60. Check the count against Length before looping.
  UINT16             ListLength;
  UINT16             ValueList[1];
} EFI_IFR_EQ_ID_VAL_LIST;

// Pushes the current value of the question on the expression stack, ready for an operator that
// follows.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_QUESTION_ID    QuestionId;
} EFI_IFR_QUESTION_REF1;

// The constant opcodes differ in length, 3, 4, 6 and 10 bytes, and the value starts at byte 2,
// right behind the header.
typedef struct { EFI_IFR_OP_HEADER Header; UINT8  Value; } EFI_IFR_UINT8;
typedef struct { EFI_IFR_OP_HEADER Header; UINT16 Value; } EFI_IFR_UINT16;
typedef struct { EFI_IFR_OP_HEADER Header; UINT32 Value; } EFI_IFR_UINT32;
typedef struct { EFI_IFR_OP_HEADER Header; UINT64 Value; } EFI_IFR_UINT64;

// Vendor extension: Guid names the data that follows in the opcode.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // Compare it before touching the data behind it; an opcode with an unknown GUID can still be
  // stepped over by its Length.
  EFI_GUID           Guid;
} EFI_IFR_GUID;

#pragma pack(pop)

// The 22 bytes come from the ref member; a larger new member would change this and the sizeof of
// the records that embed the union.
static_assert (sizeof (EFI_IFR_TYPE_VALUE) == 22, "IFR value");
static_assert (sizeof (EFI_HII_REF) == 22, "HII ref");
static_assert (sizeof (EFI_IFR_OP_HEADER) == 2, "IFR op header");
static_assert (sizeof (EFI_IFR_STATEMENT_HEADER) == 4, "IFR statement header");
static_assert (sizeof (EFI_IFR_QUESTION_HEADER) == 11, "IFR question header");
static_assert (OFFSET_OF (EFI_IFR_QUESTION_HEADER, Flags) == 10, "IFR question flags");
// Three UINT64 fields, the widest member.
static_assert (sizeof (MINMAXSTEP_DATA) == 24, "min/max/step");
static_assert (sizeof (EFI_IFR_FORM_SET) == 23, "IFR form set");
static_assert (sizeof (EFI_IFR_FORM) == 6, "IFR form");
static_assert (OFFSET_OF (EFI_IFR_VARSTORE, VarStoreId) == 18, "IFR varstore id");
static_assert (OFFSET_OF (EFI_IFR_VARSTORE, Size) == 20, "IFR varstore size");
static_assert (OFFSET_OF (EFI_IFR_VARSTORE, Name) == 22, "IFR varstore name");
static_assert (OFFSET_OF (EFI_IFR_VARSTORE_EFI, Guid) == 4, "IFR EFI varstore GUID");
static_assert (OFFSET_OF (EFI_IFR_VARSTORE_EFI, Attributes) == 20, "IFR EFI varstore attributes");
static_assert (OFFSET_OF (EFI_IFR_VARSTORE_EFI, Name) == 26, "IFR EFI varstore name");
static_assert (sizeof (EFI_IFR_VARSTORE_NAME_VALUE) == 20, "IFR name/value varstore");
static_assert (sizeof (EFI_IFR_DEFAULTSTORE) == 6, "IFR default store");
static_assert (sizeof (EFI_IFR_SUBTITLE) == 7, "IFR subtitle");
static_assert (sizeof (EFI_IFR_TEXT) == 8, "IFR text");
static_assert (sizeof (EFI_IFR_RESET_BUTTON) == 8, "IFR reset button");
static_assert (OFFSET_OF (EFI_IFR_ONE_OF, data) == 14, "IFR one-of data");
// 2 + 11 + 1 + 24, the 64-bit form; shorter opcodes are valid, so this is not a minimum for
// Length.
static_assert (sizeof (EFI_IFR_ONE_OF) == 38, "IFR one-of");
static_assert (sizeof (EFI_IFR_NUMERIC) == 38, "IFR numeric");
static_assert (OFFSET_OF (EFI_IFR_ONE_OF_OPTION, Value) == 6, "IFR one-of option value");
static_assert (sizeof (EFI_IFR_CHECKBOX) == 14, "IFR checkbox");
static_assert (sizeof (EFI_IFR_STRING) == 16, "IFR string");
static_assert (sizeof (EFI_IFR_PASSWORD) == 17, "IFR password");
static_assert (sizeof (EFI_IFR_ACTION) == 15, "IFR action");
static_assert (sizeof (EFI_IFR_ACTION_1) == 13, "IFR action without config");
// The four REF sizes must stay distinct, because Length is what separates the variants.
static_assert (sizeof (EFI_IFR_REF) == 15, "IFR ref");
static_assert (sizeof (EFI_IFR_REF2) == 17, "IFR ref2");
static_assert (sizeof (EFI_IFR_REF3) == 33, "IFR ref3");
static_assert (sizeof (EFI_IFR_REF4) == 35, "IFR ref4");
static_assert (sizeof (EFI_IFR_ORDERED_LIST) == 15, "IFR ordered list");
static_assert (sizeof (EFI_IFR_DATE) == 14, "IFR date");
static_assert (OFFSET_OF (EFI_IFR_DEFAULT, Value) == 5, "IFR default value");
// Equals the offset of Value in EFI_IFR_DEFAULT, so both default records agree up to that point.
static_assert (sizeof (EFI_IFR_DEFAULT_2) == 5, "IFR default from expression");
static_assert (sizeof (EFI_IFR_END) == 2, "IFR end");
static_assert (sizeof (EFI_IFR_EQ_ID_VAL) == 6, "IFR eq-id-val");
static_assert (sizeof (EFI_IFR_UINT64) == 10, "IFR uint64");
static_assert (sizeof (EFI_IFR_GUID) == 18, "IFR GUID op");
