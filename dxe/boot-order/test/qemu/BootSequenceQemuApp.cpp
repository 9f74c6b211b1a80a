/** @file  BootSequenceQemuApp: checks inside stock OVMF what BootSequenceDxe, started as a driver
           option after the QEMU shim on fresh variables, left behind: the full-boot marker (no
           boot-order records exist yet), a working name filter, and no variable list (OVMF locks
           SMM before any Driver#### runs). Each is one check of the in-firmware test kit. **/
#include <Uefi.h>
#include <ImageEntry.h>
#include <TestKit.h>
#include <FullBootRequired.h>
#include <NameFilter.h>
#include <VariableList.h>

STATIC VOID
CheckNameFilter (
  IN NAME_FILTER_PROTOCOL  *Filter
  )
{
  TestKitCheck ("NameFilter.EmptyList", !Filter->IsNameListed (u"QZ_OXW"), "listed before any name was added");
  TestKitExpectStatus ("NameFilter.AddName", Filter->AddName (u"QZ_OXW", 7), EFI_SUCCESS);
  TestKitCheck ("NameFilter.Listed", Filter->IsNameListed (u"QZ_OXW"), "an added name is not listed");
  TestKitCheck ("NameFilter.CaseSensitive", !Filter->IsNameListed (u"qz_oxw"), "another case is listed");
  TestKitExpectStatus ("NameFilter.TooLong", Filter->AddName (u"ABCDEFG", 7), EFI_BUFFER_TOO_SMALL);
  TestKitCheck ("NameFilter.NoEmptyName", !Filter->IsNameListed (u""), "the empty name is listed");
}

/**
  Runs the checks.

  @retval EFI_SUCCESS  every check passed.
  @retval EFI_ABORTED  at least one failed.
**/
EFI_STATUS
EFIAPI
BootSequenceQemuEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  VOID                  *Marker = NULL;
  NAME_FILTER_PROTOCOL  *Filter = NULL;
  VOID                  *List   = NULL;

  TestKitBegin ("BootSequence");
  TestKitLocate ("Located.FullBootRequired", &gFullBootRequiredProtocolGuid, TRUE, &Marker);
  if (!EFI_ERROR (TestKitLocate ("Located.NameFilter", &gNameFilterProtocolGuid, FALSE, (VOID **)&Filter))) {
    CheckNameFilter (Filter);
  }
  TestKitCheck ("VariableList.Absent", EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gVariableListProtocolGuid, NULL, &List)),
                "installed although SMM was locked");
  return (TestKitEnd () == 0) ? EFI_SUCCESS : EFI_ABORTED;
}
