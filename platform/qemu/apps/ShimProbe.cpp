/** @file  QzShimProbeApp: a test application that calls the members of protocols the shim
           installed and checks their answers against what its configuration said:

             QzShimProbeApp.efi BootModeQuery=<mode> ...

           Each call shows in the log twice: the shim's @@SHIM line and this check. **/
#include <Uefi.h>
#include <BootModeQuery.h>
#include <ImageEntry.h>
#include <StringLib.h>
#include <TestKit.h>

#define SHIM_PROBE_MAX_ARGUMENTS  8

STATIC VOID
ProbeBootModeQuery (IN CONST CHAR16 *Expected)
{
  BOOT_MODE_QUERY_PROTOCOL  *Query;
  UINT32                    Mode   = 5;  // a value no configuration here uses
  UINTN                     Wanted = StrDecimalToUintn (Expected);

  if (EFI_ERROR (TestKitLocate ("BootModeQuery.Located", &gBootModeQueryProtocolGuid, FALSE, (VOID **)&Query))) {
    return;
  }
  EFI_STATUS  Status = Query->QueryBootMode (&Mode);
  TestKitCheck ("BootModeQuery.QueryBootMode", !EFI_ERROR (Status) && (Mode == Wanted), "%r, mode %u, expected %u",
                Status, Mode, (UINT32)Wanted);
  TestKitExpectStatus ("BootModeQuery.NullMode", Query->QueryBootMode (NULL), EFI_INVALID_PARAMETER);
}

// "Name=Value": TRUE with *Value after the '=' when Word starts with Name.
STATIC BOOLEAN
Named (IN CONST CHAR16 *Word, IN CONST CHAR16 *Name, OUT CONST CHAR16 **Value)
{
  UINTN  Length = StrLen (Name);
  if ((StrnCmp (Word, Name, Length) != 0) || (Word[Length] != u'=')) {
    return FALSE;
  }
  *Value = &Word[Length + 1];
  return TRUE;
}

/**
  Probes each protocol named on the command line.

  @retval EFI_SUCCESS  every check passed.
  @retval EFI_ABORTED  at least one failed.
**/
EFI_STATUS
EFIAPI
ShimProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  CHAR16        Buffer[512];
  CHAR16        *Words[SHIM_PROBE_MAX_ARGUMENTS];
  CONST CHAR16  *Value;
  UINTN         Count;

  TestKitBegin ("ShimProbe");
  Count = TestKitArguments (Buffer, ARRAY_SIZE (Buffer), Words, ARRAY_SIZE (Words));
  TestKitCheck ("Arguments", Count > 0, "%u protocols to probe", (UINT32)Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Named (Words[Index], u"BootModeQuery", &Value)) {
      ProbeBootModeQuery (Value);
    } else {
      TestKitCheck ("Argument", FALSE, "'%s' names no protocol this application knows", Words[Index]);
    }
  }
  return (TestKitEnd () == 0) ? EFI_SUCCESS : EFI_ABORTED;
}
