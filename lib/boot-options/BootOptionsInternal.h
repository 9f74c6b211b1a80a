/** @file  What the sources of the boot-option library share: the headers every file needs, the
           build's variant row (gBootLibVariant) and internal helpers. **/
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
#include <BootOrderRecord.h>
#include <BootOptionSettings.h>
#include <BootOptionPredicates.h>

#if !defined (BOOT_LIB_VARIANT)
#error "the boot-option library is compiled once per driver build: define BOOT_LIB_VARIANT"
#endif

/**
  Reads the order variable Name (EFI global variable GUID) as an array of UINT16 numbers; a
  trailing odd byte is ignored.

  @retval EFI_SUCCESS    *Numbers (pool, or NULL when *Count is 0) and *Count are set.
  @retval EFI_NOT_FOUND  the variable does not exist; *Numbers is NULL, *Count 0.
  @retval other          the variable exists but could not be read.
**/
EFI_STATUS
ReadOrderVariable (
  IN  CONST CHAR16  *Name,
  OUT UINT16        **Numbers,
  OUT UINTN         *Count
  );

/**
  Reads the options of BootOrder (GetBootOrderOptions with a status).

  @retval EFI_SUCCESS           *Options / *Count hold what was read (NULL / 0 when nothing).
  @retval EFI_NOT_FOUND         BootOrder is missing.
  @retval EFI_OUT_OF_RESOURCES  no pool.
**/
EFI_STATUS
ReadBootOrderOptions (
  OUT LOAD_OPTION_RECORD  **Options,
  OUT UINTN               *Count
  );

// The first node of a device path that is walked only through nodes of at least header size.
// Returns the node of Type/SubType, or NULL when the path ends (or breaks) first.
CONST EFI_DEVICE_PATH_PROTOCOL *
FindDevicePathNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL,
  IN UINT8                           Type,
  IN UINT8                           SubType
  );

// TRUE when Option's FilePath starts with a BBS node (5/1).
BOOLEAN
IsBbsOption (
  IN CONST LOAD_OPTION_RECORD  *Option
  );

// The BBS device type of a BBS option's first node; FALSE when it is not a BBS option or the node
// is too short to hold one.
BOOLEAN
GetBbsDeviceType (
  IN  CONST LOAD_OPTION_RECORD  *Option,
  OUT UINT16                    *DeviceType
  );

// The BBS index (first UINT16 of OptionalData) of a BBS option; FALSE when OptionalData holds
// fewer than 2 bytes.
BOOLEAN
GetBbsIndex (
  IN  CONST LOAD_OPTION_RECORD  *Option,
  OUT UINT16                    *BbsIndex
  );
