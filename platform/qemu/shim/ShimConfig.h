/** @file  The shim's configuration: a small text file (QzShim.cfg beside the shim image) that
           says which protocols the shim installs, when, and in what order. One statement a line;
           '#' starts a comment; words are separated by spaces or tabs:

             [at <point>] install <Name> [key=value ...]   a protocol of the shim's table
             [at <point>] marker <GUID> [label=<text>]     a protocol with no interface on a handle
                                                           of its own (a trigger, a marker)
             pcd <token> <kind> <value> [name=<Name>] [max=<bytes>]
             pcd-ex <GUID> <token> <kind> <value> [name=<Name>] [max=<bytes>]
                                                           a platform PCD of the shim's store
                                                           (token number, or token space and
                                                           number), answered from the start

           A PCD's <kind> is bool (0, 1, true, false, yes, no), u8, u16, u32, u64 (decimal or 0x hex,
           bounded by the width) or text (ASCII without spaces, kept as NUL-terminated UCS-2;
           "" is the empty text). max= is a text PCD's largest size in bytes (its size by
           default, at most SHIM_PCD_MAX_SIZE). A token is given once per token space.

           <point> is entry (the default: while the shim's entry runs) or ready-to-boot (the
           first ReadyToBoot signal). Statements of one point run in file order.

           The file is outside input: the parser bounds every field and reports the first fault
           of each bad line without applying that line. **/
#pragma once
#include <Uefi.h>

#define SHIM_CONFIG_MAX_SIZE       (16 * 1024)
#define SHIM_CONFIG_MAX_STEPS      64
#define SHIM_CONFIG_MAX_PARAMS     8
#define SHIM_CONFIG_NAME_SIZE      48
#define SHIM_CONFIG_VALUE_SIZE     64
#define SHIM_CONFIG_MAX_ERRORS     8
#define SHIM_CONFIG_MAX_PCDS       32
#define SHIM_PCD_MAX_SIZE          64

typedef enum {
  ShimPointEntry,
  ShimPointReadyToBoot,
  ShimPointCount
} SHIM_POINT;

typedef enum {
  ShimActionInstall,
  ShimActionMarker
} SHIM_ACTION;

typedef struct {
  CHAR8  Key[SHIM_CONFIG_NAME_SIZE];
  CHAR8  Value[SHIM_CONFIG_VALUE_SIZE];
} SHIM_PARAM;

typedef struct {
  SHIM_POINT   Point;
  SHIM_ACTION  Action;
  UINTN        Line;
  CHAR8        Name[SHIM_CONFIG_NAME_SIZE];  // protocol name; for a marker its label (or "Marker")
  EFI_GUID     Guid;                         // marker only
  UINTN        ParamCount;
  SHIM_PARAM   Params[SHIM_CONFIG_MAX_PARAMS];
} SHIM_STEP;

typedef struct {
  UINTN        Line;
  CONST CHAR8  *Reason;  // a static text naming the fault
} SHIM_CONFIG_ERROR;

typedef enum {
  ShimPcdUint8,
  ShimPcdUint16,
  ShimPcdUint32,
  ShimPcdUint64,
  ShimPcdBool,
  ShimPcdText
} SHIM_PCD_KIND;

// One PCD of the store. The shim's router changes Value and Size when a module sets it.
typedef struct {
  BOOLEAN        Ex;                          // TRUE: in token space Guid (dynamic-ex)
  EFI_GUID       Guid;
  UINTN          Token;
  SHIM_PCD_KIND  Kind;
  UINTN          MaxSize;                     // numbers: their width
  UINTN          Size;                        // current size in bytes
  UINT8          Value[SHIM_PCD_MAX_SIZE];
  CHAR8          Name[SHIM_CONFIG_NAME_SIZE]; // name= or "Pcd<token>"
  UINTN          Line;
} SHIM_PCD;

typedef struct {
  UINTN              StepCount;
  SHIM_STEP          Steps[SHIM_CONFIG_MAX_STEPS];
  UINTN              ErrorCount;   // all errors seen; the first SHIM_CONFIG_MAX_ERRORS are kept
  SHIM_CONFIG_ERROR  Errors[SHIM_CONFIG_MAX_ERRORS];
  UINTN              PcdCount;
  SHIM_PCD           Pcds[SHIM_CONFIG_MAX_PCDS];
} SHIM_CONFIG;

/**
  Parses configuration text. Good lines become steps even when other lines are bad.

  @retval EFI_SUCCESS            every line parsed.
  @retval EFI_INVALID_PARAMETER  Text or Config is NULL.
  @retval EFI_BAD_BUFFER_SIZE    Size is above SHIM_CONFIG_MAX_SIZE; nothing was parsed.
  @retval EFI_VOLUME_CORRUPTED   at least one line was bad (see Config->Errors); the good
                                 lines are in Config->Steps.
**/
EFI_STATUS
ShimParseConfig (
  IN  CONST CHAR8  *Text,
  IN  UINTN        Size,
  OUT SHIM_CONFIG  *Config
  );

/**
  Parses a GUID in registry form without braces: 8-4-4-4-12 hex digits.

  @retval TRUE   Text was a GUID; *Guid holds it.
  @retval FALSE  Text was not.
**/
BOOLEAN
ShimParseGuid (
  IN  CONST CHAR8  *Text,
  OUT EFI_GUID     *Guid
  );

/**
  Parses an unsigned number: decimal, or hexadecimal after 0x.

  @retval TRUE   Text is a number not above Max; *Value holds it.
  @retval FALSE  it is not (empty, other characters, above Max).
**/
BOOLEAN
ShimParseNumber (
  IN  CONST CHAR8  *Text,
  IN  UINT64       Max,
  OUT UINT64       *Value
  );

// The value of hex digit C (either case), or -1.
INTN
ShimHexDigit (
  IN CHAR8  C
  );

// yes/no (also true/false, 1/0). FALSE when Text is none of them.
BOOLEAN
ShimParseYesNo (
  IN  CONST CHAR8  *Text,
  OUT BOOLEAN      *Value
  );

// The value of Key among a step's parameters, or NULL.
CONST CHAR8 *
ShimStepParam (
  IN CONST SHIM_STEP  *Step,
  IN CONST CHAR8      *Key
  );
