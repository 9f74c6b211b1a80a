/** @file  What the sources of the boot-execution library share: the headers every file needs, the
           build's two variant rows (gBootLibVariant, gBootExecutionVariant), the firmware core's
           boot-manager services the library calls (BootManagerServices.cpp stands in for them),
           and small internal helpers. **/
#pragma once
#include <Uefi.h>
#include <ImageEntry.h>
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>
#include <StringLib.h>
#include <PrintLib.h>
#include <DevicePathLib.h>
#include <DebugLog.h>
#include <BootManagerLib.h>
#include <Guid/GlobalVariable.h>
#include <BootLibVariant.h>
#include <DriverUtilities.h>
#include <LoadOption.h>
#include <BootOptionPredicates.h>
#include <BootExecution.h>
#include <UiSession.h>
#include "BootExecutionVariant.h"

#if !defined (BOOT_LIB_VARIANT)
#error "the boot-execution library is compiled once per driver build: define BOOT_LIB_VARIANT"
#endif

//
// The firmware core's boot-manager services (BootManagerServices.cpp).
//

/**
  Connects the controllers along Path: from the handle nearest the start, each controller is
  connected (not recursively) with the rest of Path as remaining device path, until the whole
  path is reached or a step makes no progress.

  @retval EFI_SUCCESS            a handle with the whole path exists now.
  @retval EFI_INVALID_PARAMETER  Path is NULL or malformed.
  @retval EFI_NOT_FOUND          the walk stopped before the end of Path.
**/
EFI_STATUS
BootManagerConnectDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  );

/**
  Reads the file that Path names: a firmware-volume file (its PE32 section), a file on a Simple
  File System volume, or what a Load File device returns for a boot.

  @param[out] Size  the size read (0 on failure).
  @return  a pool buffer the caller frees, or NULL.
**/
VOID *
BootManagerReadFile (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  OUT UINTN                           *Size
  );

/**
  The machine and subsystem of the PE image FileName on the volume of Handle.

  @retval EFI_SUCCESS            both were read.
  @retval EFI_NOT_FOUND          no volume, or no such file.
  @retval EFI_LOAD_ERROR         the file is not a PE image (no MZ and PE headers within it).
  @retval other                  a read failure.
**/
EFI_STATUS
BootManagerGetImageHeader (
  IN  EFI_HANDLE    Handle,
  IN  CONST CHAR16  *FileName,
  OUT UINT16        *Machine,
  OUT UINT16        *Subsystem
  );

/**
  SetVariable; a failure is also reported as an error status code whose data names the variable,
  its GUID and attributes and holds the data that was to be written.

  @return  SetVariable's status.
**/
EFI_STATUS
BootManagerSetVariableAndReport (
  IN CONST CHAR16    *Name,
  IN CONST EFI_GUID  *Guid,
  IN UINT32          Attributes,
  IN UINTN           DataSize,
  IN CONST VOID      *Data
  );

// Device's path followed by a file-path node of FileName; NULL without a path or pool.
EFI_DEVICE_PATH_PROTOCOL *
BootManagerFileDevicePath (
  IN EFI_HANDLE    Device,
  IN CONST CHAR16  *FileName
  );

// Type of the error status code BootManagerSetVariableAndReport reports, and its data GUID.
#define BOOT_MANAGER_SET_VARIABLE_ERROR  0x03058002U
inline constexpr EFI_GUID gBootManagerSetVariableStatusGuid = { 0x7891AEFD, 0xC6B8, 0x432B, { 0x95, 0x31, 0x73, 0x24, 0x2B, 0x2D, 0xBB, 0x24 } };

//
// Library internals.
//

// Interfaces cached on first successful lookup and never cleared (UiHelpers.cpp,
// StatusReport.cpp). Library-wide so that white-box tests can start each POST as a freshly
// loaded image does, without them.
extern UI_SESSION_PROTOCOL  *mUiSession;
extern VOID                 *mPopup;
extern VOID                 *mFactoryMode;

// Reports a status code with the module identity GUID as caller id.
VOID
ReportBootStatus (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value
  );

// TRUE when Path starts with a BBS node (5/1).
BOOLEAN
IsBbsDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  );

// TRUE when Node is a USB class (3/15) or USB WWID (3/16) node.
BOOLEAN
IsUsbShortFormNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  );
