/** @file  The boot library's load options: LOAD_OPTION_RECORD (the in-memory option), the 8-byte
           LOAD_OPTION_TRAILER that follows every Boot####/Driver#### variable the library writes,
           its ExtAttributes bits, and the functions that convert, number and order options.

           Where the boot-execution build of a function takes other arguments, both forms are
           declared here side by side; callers of each build call their own form. **/
#pragma once
#include <Uefi.h>
#include <Protocol/DevicePath.h>

#define LOAD_OPTION_TYPE_BOOT    0
#define LOAD_OPTION_TYPE_DRIVER  1

// OptionNumber of a record that is not yet bound to a Boot#### number.
#define LOAD_OPTION_NUMBER_UNASSIGNED  0x10000
#define LOAD_OPTION_NUMBER_MAX         0xFFFF

// "QZSI" read as a big-endian value; the bytes "ISZQ" in the variable.
#define LOAD_OPTION_TRAILER_SIGNATURE  0x515A5349U

// Boot####, BootOrder, Driver####, DriverOrder: NV|BS|RT.
#define LOAD_OPTION_VARIABLE_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

#define BOOT_ORDER_VARIABLE    u"BootOrder"
#define DRIVER_ORDER_VARIABLE  u"DriverOrder"
#define BOOT_NEXT_VARIABLE     u"BootNext"

//
// ExtAttributes: the system's own attributes of an option, first word of the trailer.
//
#define EXT_ATTR_MANAGED            BIT0     // belongs to a device class kept by the boot-order code
#define EXT_ATTR_CLASS_OPTION       BIT1     // class placeholder; always with EXT_ATTR_MANAGED
#define EXT_ATTR_SHORT_FORM         BIT2     // short form matched to a device, earlier form backed up
#define EXT_ATTR_CLASS_SHIFT        3
#define EXT_ATTR_CLASS_MASK         (0xFFU << EXT_ATTR_CLASS_SHIFT)        // bits 3..10
#define EXT_ATTR_CLASS_KEY_SHIFT    11
#define EXT_ATTR_CLASS_KEY_MASK     (0xFFFFU << EXT_ATTR_CLASS_KEY_SHIFT)  // bits 11..26
#define EXT_ATTR_DISABLED           BIT27    // disabled in a boot-order list
#define EXT_ATTR_RESERVED_MASK      0xF0000000U                             // always 0

#define EXT_ATTR_CLASS(ExtAttributes)      ((UINT8)(((ExtAttributes) & EXT_ATTR_CLASS_MASK) >> EXT_ATTR_CLASS_SHIFT))
#define EXT_ATTR_CLASS_KEY(ExtAttributes)  ((UINT16)(((ExtAttributes) & EXT_ATTR_CLASS_KEY_MASK) >> EXT_ATTR_CLASS_KEY_SHIFT))

// Device classes kept in EXT_ATTR_CLASS (a boot-class node may store its own class byte there).
#define LOAD_OPTION_CLASS_REMOVABLE  1
#define LOAD_OPTION_CLASS_FIXED      2

// OptionalData of the options this library creates for devices it found (the refresh's
// candidates) and of UEFI class placeholders: exactly these 16 bytes.
inline constexpr EFI_GUID gAutoCreateBootOptionGuid = { 0x8108AC4E, 0x9F11, 0x4D59, { 0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2 } };

typedef struct {
  UINT32  ExtAttributes;
  UINT32  Signature;
} LOAD_OPTION_TRAILER;
static_assert (sizeof (LOAD_OPTION_TRAILER) == 8, "load-option trailer");

// The in-memory option. It owns Description, FilePath and OptionalData (pool copies).
typedef struct {
  UINTN                     OptionNumber;      // 0..0xFFFF, or LOAD_OPTION_NUMBER_UNASSIGNED
  UINT32                    OptionType;        // LOAD_OPTION_TYPE_BOOT or _DRIVER
  UINT32                    Attributes;        // EFI_LOAD_OPTION attributes
  CHAR16                    *Description;
  EFI_DEVICE_PATH_PROTOCOL  *FilePath;         // the whole device-path list
  UINT8                     *OptionalData;     // NULL exactly when OptionalDataSize is 0
  UINT32                    OptionalDataSize;
  UINT32                    ExtAttributes;     // trailer word 0
  UINT32                    Signature;         // trailer word 1, always the trailer signature
  BOOLEAN                   BootNext;          // set only by the boot-execution builds
  EFI_STATUS                Status;            // result of the last boot attempt
  CHAR16                    *ExitData;         // from StartImage
  UINTN                     ExitDataSize;
} LOAD_OPTION_RECORD;

#if defined (__x86_64__)
static_assert (sizeof (LOAD_OPTION_RECORD) == 80, "LOAD_OPTION_RECORD is 80 bytes");
static_assert (OFFSET_OF (LOAD_OPTION_RECORD, Description) == 16, "Description");
static_assert (OFFSET_OF (LOAD_OPTION_RECORD, OptionalDataSize) == 40, "OptionalDataSize");
static_assert (OFFSET_OF (LOAD_OPTION_RECORD, ExtAttributes) == 44, "ExtAttributes");
static_assert (OFFSET_OF (LOAD_OPTION_RECORD, Signature) == 48, "Signature");
static_assert (OFFSET_OF (LOAD_OPTION_RECORD, BootNext) == 52, "BootNext");
static_assert (OFFSET_OF (LOAD_OPTION_RECORD, Status) == 56, "Status");
static_assert (OFFSET_OF (LOAD_OPTION_RECORD, ExitDataSize) == 72, "ExitDataSize");
#endif

/**
  Fills Option from the given fields: zeroes the record, copies Description, FilePath and
  OptionalData into pool, takes ExtAttributes (and Signature) from Trailer when given, and sets
  Signature to LOAD_OPTION_TRAILER_SIGNATURE in every case.

  @retval EFI_SUCCESS            the record owns its copies.
  @retval EFI_INVALID_PARAMETER  Option, Description or FilePath is NULL, or OptionalData and
                                 OptionalDataSize disagree (one given without the other).
  @retval EFI_OUT_OF_RESOURCES   a copy could not be allocated; the record holds no buffer.
**/
EFI_STATUS
InitializeLoadOption (
  OUT LOAD_OPTION_RECORD               *Option,
  IN  UINTN                            Number,
  IN  UINT32                           OptionType,
  IN  UINT32                           Attributes,
  IN  CONST CHAR16                     *Description,
  IN  CONST EFI_DEVICE_PATH_PROTOCOL   *FilePath,
  IN  CONST UINT8                      *OptionalData OPTIONAL,
  IN  UINT32                           OptionalDataSize,
  IN  CONST LOAD_OPTION_TRAILER        *Trailer OPTIONAL
  );

/**
  Writes Option as "Boot%04x" or "Driver%04x" (EFI global variable GUID, NV|BS|RT) in the
  EFI_LOAD_OPTION layout followed by the trailer. Sets Option->Signature and clears the reserved
  ExtAttributes bits 28..31 first (in the record and so in the trailer).

  @retval EFI_INVALID_PARAMETER  Option or its FilePath is NULL, OptionType is above 1,
                                 OptionNumber is above 0xFFFF, the path is longer than 0xFFFF
                                 bytes, or OptionalData is NULL with a non-zero size.
  @retval EFI_OUT_OF_RESOURCES   no pool for the variable image.
  @retval other                  SetVariable's status.
**/
EFI_STATUS
LoadOptionToVariable (
  IN OUT LOAD_OPTION_RECORD  *Option
  );

/**
  Reads the variable VariableName under VendorGuid and turns it into Option. The trailer is taken
  only when the variable's last 4 bytes are the trailer signature and at least 8 bytes follow the
  file-path list; otherwise every byte after the list is OptionalData.

  @retval EFI_SUCCESS            Option owns the parsed fields.
  @retval EFI_INVALID_PARAMETER  VendorGuid, VariableName or Option is NULL, or the image fails
                                 the load-option check.
  @retval EFI_NOT_FOUND          the variable is missing or cannot be read.
  @retval EFI_OUT_OF_RESOURCES   no pool for the image or the record's copies.
**/
EFI_STATUS
VariableToLoadOption (
  IN  CONST CHAR16        *VariableName,
  OUT LOAD_OPTION_RECORD  *Option,
  IN  CONST EFI_GUID      *VendorGuid
  );

/**
  Boot-execution form (lib/boot-execution): always under the EFI global variable GUID, read
  into a buffer of exactly the variable's size (GetEfiGlobalVariableAlloc). Statuses as above,
  except that a variable that cannot be read for lack of pool counts as missing (EFI_NOT_FOUND).
**/
EFI_STATUS
VariableToLoadOption (
  IN  CONST CHAR16        *VariableName,
  OUT LOAD_OPTION_RECORD  *Option
  );

/**
  Turns the ImageSize bytes of the load-option variable VariableName ("Boot####" or "Driver####":
  the number and the type come from the name) into Option, as VariableToLoadOption does once it
  has read them. Image is outside input and is checked before any field is taken.

  @retval EFI_SUCCESS            Option owns the parsed fields.
  @retval EFI_INVALID_PARAMETER  an argument is NULL, or the image fails the load-option check.
  @retval EFI_OUT_OF_RESOURCES   no pool for the record's copies.
**/
EFI_STATUS
LoadOptionFromVariableData (
  IN  CONST CHAR16        *VariableName,
  IN  CONST UINT8         *Image,
  IN  UINTN               ImageSize,
  OUT LOAD_OPTION_RECORD  *Option
  );

/**
  Zeroes Option and reads "Boot%04x" of Number into it.
  @retval  the statuses of VariableToLoadOption; EFI_INVALID_PARAMETER for a NULL Option.
**/
EFI_STATUS
ReadBootOption (
  IN  UINT16              Number,
  OUT LOAD_OPTION_RECORD  *Option
  );

/**
  Frees the three buffers of Option and clears their pointers.
  @retval EFI_SUCCESS    released.
  @retval EFI_NOT_FOUND  Option is NULL.
**/
EFI_STATUS
FreeLoadOption (
  IN OUT LOAD_OPTION_RECORD  *Option
  );

/**
  Releases Count records and then the array itself.
  @retval EFI_SUCCESS    released.
  @retval EFI_NOT_FOUND  Array is NULL.
**/
EFI_STATUS
FreeLoadOptions (
  IN LOAD_OPTION_RECORD  *Array,
  IN UINTN               Count
  );

/**
  The lowest option number 0..0xFFFF that is neither in the order variable nor (for an order
  variable whose name starts with 'B') equal to BootNext, and whose option variable does not
  exist: "Boot####" and its backup "Boot%08x" for BootOrder, "Driver####" for DriverOrder, the
  name less "Order" for others. A missing order variable is empty.

  @retval EFI_SUCCESS            *Number holds the free number.
  @retval EFI_INVALID_PARAMETER  a NULL argument.
  @retval EFI_OUT_OF_RESOURCES   every number is taken, or no pool for the search.
  @retval other                  the order variable exists but could not be read, or the store
                                 could not tell whether an option variable exists.
**/
EFI_STATUS
GetFreeOptionNumber (
  IN  CONST CHAR16  *OrderVariableName,
  OUT UINTN         *Number
  );

/** Boot-execution form: on "BootOrder". Statuses as above. **/
EFI_STATUS
GetFreeOptionNumber (
  OUT UINT16  *Number
  );

/**
  Inserts Number into the order variable at index min(Position, count) and rewrites it (NV|BS|RT).
  A missing order variable counts as empty.

  @retval EFI_SUCCESS            written.
  @retval EFI_INVALID_PARAMETER  OrderVariableName is NULL.
  @retval EFI_ALREADY_STARTED    Number is already listed; nothing is written.
  @retval EFI_OUT_OF_RESOURCES   no pool for the new list.
  @retval other                  the order variable exists but could not be read, or SetVariable's
                                 status.
**/
EFI_STATUS
InsertIntoOrderVariable (
  IN CONST CHAR16  *OrderVariableName,
  IN UINT16        Number,
  IN UINTN         Position
  );

/** Fast-boot build's form: appends Number at the end. Statuses as above. **/
EFI_STATUS
InsertIntoOrderVariable (
  IN CONST CHAR16  *OrderVariableName,
  IN UINT16        Number
  );

/**
  Binds a free number to an unassigned Option, lists it in its order variable at Position and
  writes its variable; when the write fails the number leaves the order variable again.

  @retval EFI_SUCCESS            listed and written.
  @retval EFI_INVALID_PARAMETER  Option is NULL, its OptionType is above 1 or its number is above
                                 0xFFFF; no order variable is touched.
  @retval EFI_ALREADY_STARTED    the number is already listed; the option is not rewritten.
  @retval other                  the first failing status of GetFreeOptionNumber,
                                 InsertIntoOrderVariable or LoadOptionToVariable.
**/
EFI_STATUS
AddLoadOptionVariable (
  IN OUT LOAD_OPTION_RECORD  *Option,
  IN     UINTN               Position
  );

/**
  Removes the first occurrence of Number from the order variable (NV|BS|RT, two bytes shorter).
  For "BootOrder" the number's entry also leaves QZ_UefiBootOrder; a missing or damaged record is
  left alone, and the record's write status does not change the result.

  @retval EFI_SUCCESS            removed.
  @retval EFI_INVALID_PARAMETER  OrderVariableName is NULL.
  @retval EFI_NOT_FOUND          the order variable is missing or does not list Number.
  @retval other                  SetVariable's status for the order variable.
**/
EFI_STATUS
RemoveFromOrderVariable (
  IN CONST CHAR16  *OrderVariableName,
  IN UINT16        Number
  );

/**
  RemoveFromOrderVariable on "BootOrder" (OptionType 0) or "DriverOrder" (any other type).
  @retval EFI_INVALID_PARAMETER  Number is 0x10000 or above.
  @retval other                  RemoveFromOrderVariable's status.
**/
EFI_STATUS
RemoveOptionFromOrder (
  IN UINTN   Number,
  IN UINT32  OptionType
  );

/**
  TRUE when A and B hold the same Description (both NULL counts as the same), FilePath (of equal
  size and bytes) and OptionalData (size and bytes). Nothing else is compared.
**/
BOOLEAN
IsSameOptionContent (
  IN CONST LOAD_OPTION_RECORD  *A,
  IN CONST LOAD_OPTION_RECORD  *B
  );

/**
  Index of the first element of Array equal to Key: same OptionType, Description, FilePath (of
  equal size and bytes), OptionalData (size and bytes) and, when CompareAttributes is TRUE, the
  same Attributes. ExtAttributes and OptionNumber are not compared.

  @return  the index, or -1 when none matches (or Key or Array is NULL).
**/
INTN
FindLoadOptionIndex (
  IN CONST LOAD_OPTION_RECORD  *Key,
  IN CONST LOAD_OPTION_RECORD  *Array,
  IN UINTN                     Count,
  IN BOOLEAN                   CompareAttributes
  );

/** Boot-execution form: without the attribute comparison. **/
INTN
FindLoadOptionIndex (
  IN CONST LOAD_OPTION_RECORD  *Key,
  IN CONST LOAD_OPTION_RECORD  *Array,
  IN UINTN                     Count
  );

/**
  Reads every option listed in BootOrder, in order. An entry whose variable is missing or fails
  the load-option check leaves BootOrder (and QZ_UefiBootOrder) and is skipped.

  @param[out] Count  the number of records returned (0 with a NULL result).
  @return  the array (release with FreeLoadOptions), or NULL when BootOrder is missing, lists
           nothing readable, or no pool was left.
**/
LOAD_OPTION_RECORD *
GetBootOrderOptions (
  OUT UINTN  *Count
  );

/**
  Sort key of Option for RebuildBootOrder, from the two boot-order records read afresh: the
  index in QZ_UefiBootOrder for a UEFI option (100 when not listed); for a BBS option with
  OptionalData the UEFI record's Count plus its index in QZ_LegacyBootOrder (99 when not listed);
  99 for NULL and for a BBS option without OptionalData.
**/
UINTN
GetBootOrderSortKey (
  IN CONST LOAD_OPTION_RECORD  *Option
  );

/**
  Rewrites BootOrder in the order of the two boot-order records (stable for equal keys).

  @retval EFI_SUCCESS           rewritten, or BootOrder lists nothing readable.
  @retval EFI_NOT_FOUND         BootOrder is missing.
  @retval EFI_OUT_OF_RESOURCES  no pool, also when a listed option could not be read for lack of
                                pool; BootOrder is left alone.
  @retval other                 SetVariable's status.
**/
EFI_STATUS
RebuildBootOrder (
  VOID
  );
