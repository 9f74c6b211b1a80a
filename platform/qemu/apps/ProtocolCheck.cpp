/** @file  QzProtocolCheckApp: a test application that checks which protocols are installed, for
           runs where the shim or a module installs them. Each argument is a GUID with a sign:

             QzProtocolCheckApp.efi +<GUID> -<GUID> ...

           "+" wants the protocol on at least one handle, "-" on none. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <PrintLib.h>
#include <TestKit.h>
#include "ShimConfig.h"

#define PROTOCOL_CHECK_MAX_ARGUMENTS  16

STATIC VOID
CheckArgument (IN CONST CHAR16 *Word)
{
  CHAR8       Text[40];
  CHAR8       Name[64];
  EFI_GUID    Guid;
  UINTN       Length = 0;
  UINTN       Count  = 0;
  EFI_HANDLE  *Handles = NULL;

  while ((Word[Length + 1] != 0) && (Length < sizeof (Text) - 1)) {
    Text[Length] = (Word[Length + 1] > 0x7E) ? '?' : (CHAR8)Word[Length + 1];
    Length++;
  }
  Text[Length] = '\0';
  if (!TestKitCheck ("Argument", ((Word[0] == u'+') || (Word[0] == u'-')) && (Word[Length + 1] == 0) &&
                     ShimParseGuid (Text, &Guid), "'%s' is +GUID or -GUID", Word))
  {
    return;
  }
  gBS->LocateHandleBuffer (ByProtocol, &Guid, NULL, &Count, &Handles);
  if (Handles != NULL) {
    FreePool (Handles);
  }
  if (Word[0] == u'+') {
    AsciiSPrint (Name, sizeof (Name), "Installed.%a", Text);
    TestKitCheck (Name, Count > 0, "%u handles", (UINT32)Count);
  } else {
    AsciiSPrint (Name, sizeof (Name), "Absent.%a", Text);
    TestKitCheck (Name, Count == 0, "%u handles", (UINT32)Count);
  }
}

/**
  Checks each argument.

  @retval EFI_SUCCESS  every check passed.
  @retval EFI_ABORTED  at least one failed.
**/
EFI_STATUS
EFIAPI
ProtocolCheckEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  CHAR16  Buffer[1024];
  CHAR16  *Words[PROTOCOL_CHECK_MAX_ARGUMENTS];
  UINTN   Count;

  TestKitBegin ("ProtocolCheck");
  Count = TestKitArguments (Buffer, ARRAY_SIZE (Buffer), Words, ARRAY_SIZE (Words));
  TestKitCheck ("Arguments", Count > 0, "%u protocols to check", (UINT32)Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    CheckArgument (Words[Index]);
  }
  return (TestKitEnd () == 0) ? EFI_SUCCESS : EFI_ABORTED;
}
