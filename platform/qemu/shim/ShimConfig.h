/** @file  The shim's configuration: a small text file (QzShim.cfg beside the shim image) that
           says which protocols the shim installs, when, and in what order. One statement a line;
           '#' starts a comment; words are separated by spaces or tabs:

             [at <point>] install <Name> [key=value ...]   a protocol of the shim's table
             [at <point>] marker <GUID> [label=<text>]     a protocol with no interface on a handle
                                                           of its own (a trigger, a marker)

           <point> is entry (the default: while the shim's entry runs) or ready-to-boot (the
           first ReadyToBoot signal). Statements of one point run in file order.

           The file is outside input: the parser bounds every field and reports the first fault
           of each bad line without applying that line. **/
#pragma once
#include <Uefi.h>

#define SHIM_CONFIG_MAX_SIZE       (16 * 1024)
#define SHIM_CONFIG_MAX_STEPS      64
#define SHIM_CONFIG_MAX_PARAMS     4
#define SHIM_CONFIG_NAME_SIZE      48
#define SHIM_CONFIG_VALUE_SIZE     64
#define SHIM_CONFIG_MAX_ERRORS     8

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

typedef struct {
  UINTN              StepCount;
  SHIM_STEP          Steps[SHIM_CONFIG_MAX_STEPS];
  UINTN              ErrorCount;   // all errors seen; the first SHIM_CONFIG_MAX_ERRORS are kept
  SHIM_CONFIG_ERROR  Errors[SHIM_CONFIG_MAX_ERRORS];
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

// The value of Key among a step's parameters, or NULL.
CONST CHAR8 *
ShimStepParam (
  IN CONST SHIM_STEP  *Step,
  IN CONST CHAR8      *Key
  );
