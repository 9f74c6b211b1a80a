/** @file  The in-firmware test kit: a test application under QEMU checks what stock firmware and
           the loaded images provide, and reports each check as a marker line on COM1:

             @@BEGIN <suite>
             @@TEST <name> PASS|FAIL <detail>
             @@END <suite> pass=<n> fail=<n>

           The host side (tools/qemu/QemuRun.h, KitVerdict) fails a run on any FAIL, on a
           missing @@END, or on a suite without checks. One suite runs at a time. **/
#pragma once
#include <Uefi.h>

VOID  TestKitBegin (IN CONST CHAR8 *Suite);

/**
  Records one check. Name is sanitised to a marker name; Format and its arguments (PrintLib
  conventions) give the detail.

  @return Passed, so a caller can stop a chain of checks at the first failure.
**/
BOOLEAN EFIAPI TestKitCheck (IN CONST CHAR8 *Name, IN BOOLEAN Passed, IN CONST CHAR8 *Format, ...);

/**
  LocateProtocol, recorded as check Name: PASS when the protocol is found (and its interface,
  unless AllowNull, is not NULL).

  @retval EFI_SUCCESS  found; *Interface is set.
  @retval other        LocateProtocol's status, or EFI_NOT_FOUND for a NULL interface.
**/
EFI_STATUS TestKitLocate (IN CONST CHAR8 *Name, IN CONST EFI_GUID *Guid, IN BOOLEAN AllowNull, OUT VOID **Interface);

/**
  LocateHandleBuffer (ByProtocol), recorded as check Name: PASS when at least one handle has it.
  *Handles is pool the caller frees (NULL on failure).

  @retval EFI_SUCCESS  *Count handles are in *Handles.
  @retval other        LocateHandleBuffer's status.
**/
EFI_STATUS TestKitHandles (IN CONST CHAR8 *Name, IN CONST EFI_GUID *Guid, OUT UINTN *Count, OUT EFI_HANDLE **Handles);

// Records check Name: PASS when Actual is Expected; the detail names both.
BOOLEAN TestKitExpectStatus (IN CONST CHAR8 *Name, IN EFI_STATUS Actual, IN EFI_STATUS Expected);

/**
  Writes @@END with the counts of the suite.

  @return the number of failed checks.
**/
UINTN TestKitEnd (VOID);

/**
  The words of the application's command line (the shell's LoadOptions), skipping the first
  (the application's own name). Words points into Buffer.

  @return the number of words stored, at most MaxWords.
**/
UINTN TestKitArguments (OUT CHAR16 *Buffer, IN UINTN BufferChars, OUT CHAR16 **Words, IN UINTN MaxWords);
