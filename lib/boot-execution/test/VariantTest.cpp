/** @file  BriskBootDxe's build of the library: the same sources as RecoveryAgentDxe's, another row.
           Its boots report with BriskBootDxe's identity GUID, signal ReadyToBoot only on a UEFI
           2.0 core, and hand BBS options to the legacy boot the constructors hooked in. **/
#include "BootExecutionFixture.h"
#include "TestDoubles.h"
#include <HostStorage.h>
#include <LegacyBootOptions.h>

using namespace BootExecTest;

namespace {

// Runs the library as linked for this build and checks what its boots leave behind: ReadyToBoot
// signals, status codes, the legacy hook, the cached boot lists, BootOrder and option numbers.
// Each test begins with StartPost, so variables, storage and records start afresh. The tests that
// boot put a loader on a fake volume, register the same image bytes as a target and pass an
// unnumbered option to BootLoadOption. The others call the library functions directly on prepared
// variables.
const Bytes  kVolume     = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
const Bytes  kLoaderPath = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0), FileNode (u"\\EFI\\OS\\loader.efi") });
const Bytes  kLoader     = PeImage (0x8664, 10, "brisk-loader");

TEST (BriskBootBuild, ReadyToBootOnlyOnAUefi2Core)
{
  // The two middle values are the edges: 0x0001FFFF is the last revision below 2.0 and 0x00020000
  // the first at it. The major version sits in the upper 16 bits.
  for (UINT32 Revision : { 0x00010000U, 0x0001FFFFU, 0x00020000U, 0x0002001EU }) {
    StartPost ([] { QzHost::HostStorage ().AddVolume (kVolume)->AddFile (u"\\EFI\\OS\\loader.efi", kLoader); });
    // Set on the running core before the boot, since the library is expected to decide by this
    // field.
    Core ().SystemTable ()->Hdr.Revision = Revision;
    CountReadyToBoot ();
    RegisterBootTarget (kLoader, "loader");

    OptionHolder  Option;
    ASSERT_EQ (MakeOption (&Option.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"OS", kLoaderPath, {}, 0,
                           LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP_BIT),
              EFI_SUCCESS);
    BootLoadOption (&Option.Record);
    EXPECT_EQ (Option->Status, EFI_SUCCESS) << std::hex << Revision;
    EXPECT_EQ (ReadyToBootCount (), (Revision > 0x1FFFF) ? 1U : 0U) << std::hex << Revision;
    // Without any codes the loop below would pass its caller check with nothing compared.
    ASSERT_FALSE (QzHost::HostStatusCodes ().empty ());
    bool  Reported = false;
    for (const auto &Code : QzHost::HostStatusCodes ()) {
      EXPECT_TRUE (Code.HasCaller && QzHost::GuidEqual (Code.CallerId, gBriskBootModuleGuid));
      // One matching code is enough, while the caller check above must hold for every code.
      Reported = Reported || (Code.Value == BOOT_STATUS_READY_TO_BOOT);
    }
    EXPECT_TRUE (Reported) << "the progress code is reported whatever the core";
  }
}

TEST (BriskBootBuild, BbsOptionsGoToTheLegacyBoot)
{
  StartPost ();
  // Nothing here installs the hook, so finding BootLegacyOption in it shows that it was set before
  // the test body. No legacy boot is run.
  EXPECT_EQ (mLegacyBootHook, (LEGACY_BOOT_HOOK)BootLegacyOption);
}

TEST (BriskBootBuild, CacheReloadSeesSetupsChangeAndAPlainLoadKeepsTheCachedRecord)
{
  StartPost ();
  BOOT_LISTS  Lists = DefaultBootLists ();
  Lists.Uefi = MakeRecord ({ 1 });
  PutBootLists (Lists);
  ASSERT_TRUE (LoadBootListCache (TRUE));
  BOOT_ORDER_RECORD  Changed = MakeRecord ({ 1 }, 1, { 0 });   // Setup disables the entry
  // Writes the variable directly, so the cache filled above still holds the record with the entry
  // enabled.
  PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Bytes ((uint8_t *)&Changed, (uint8_t *)&Changed + sizeof (Changed)));

  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, 1, u"disk", kLoaderPath), EFI_SUCCESS);
  // The load succeeds without taking in the change. If it reread the variable, the entry would
  // already show as disabled.
  ASSERT_TRUE (LoadBootListCache (FALSE));
  EXPECT_FALSE (IsBootOptionDisabledInList (&Option.Record)) << "the cached record";
  // TRUE forces the reread, so the same option now gives the opposite answer.
  ASSERT_TRUE (LoadBootListCache (TRUE));
  EXPECT_TRUE (IsBootOptionDisabledInList (&Option.Record)) << "the record Setup wrote";
}

TEST (BriskBootBuild, InsertIntoOrderVariableAppendsOrLeavesAListedNumberAlone)
{
  StartPost ();
  PutOrder (BOOT_ORDER_VARIABLE, { 3, 1 });
  // Drops the write made by PutOrder, so the count below covers only InsertIntoOrderVariable.
  Store ().ClearWriteLog ();
  // 1 is already listed in second place. The call reports that and neither moves it to the end nor
  // writes the variable.
  EXPECT_EQ (InsertIntoOrderVariable (BOOT_ORDER_VARIABLE, 1), EFI_ALREADY_STARTED);
  EXPECT_EQ (GetVar (BOOT_ORDER_VARIABLE, gEfiGlobalVariableGuid), U16 ({ 3, 1 }));
  EXPECT_EQ (Store ().SetCount (BOOT_ORDER_VARIABLE), 0u) << "not rewritten";
  // 0 is an ordinary option number here. It goes to the end, giving 3, 1, 0, with no sorting.
  EXPECT_EQ (InsertIntoOrderVariable (BOOT_ORDER_VARIABLE, 0), EFI_SUCCESS);
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), std::vector<UINT16> ({ 3, 1, 0 }));
}

// An unnumbered option boots under the lowest number no Boot#### (in BootOrder or not) and no
// backup holds; BootOrder stays as it was.
TEST (BriskBootBuild, UnnumberedOptionTakesTheLowestFreeNumber)
{
  StartPost ([] { QzHost::HostStorage ().AddVolume (kVolume)->AddFile (u"\\EFI\\OS\\loader.efi", kLoader); });
  RegisterBootTarget (kLoader, "loader");
  BOOT_LISTS  Lists = DefaultBootLists ();
  PutBootLists (Lists);
  const Bytes  Other = Path ({ PciRootNode (), PciNode (0x1D, 0), FileNode (u"\\other.efi") });
  // Three numbers are taken in three ways: 0 by a Boot0000 outside BootOrder, 1 by a backup under
  // the vendor GUID, and 2 by an option that BootOrder lists. The lowest free number is therefore
  // 3. A search through BootOrder alone would choose 0 and overwrite the first option.
  PutVar (BootName (0), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"OS's own", Other));   // not in BootOrder
  PutVar (u"Boot00000001", gQzVendorVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"backup", Other));
  PutOrder (BOOT_ORDER_VARIABLE, { 2 });
  PutVar (BootName (2), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"listed", Other));

  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"OS", kLoaderPath, {}, 0,
                         LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP_BIT),
            EFI_SUCCESS);
  BootLoadOption (&Option.Record);
  EXPECT_EQ (Option->Status, EFI_SUCCESS);
  // Must hold before the first run is read below.
  ASSERT_EQ (TargetRuns ().size (), 1u);
  // The number recorded for the target's run, which ties the choice of 3 to the boot itself and
  // not only to the stored variable.
  EXPECT_EQ (TargetRuns ()[0].BootCurrent, 3);
  EXPECT_TRUE (HasVar (BootName (3), gEfiGlobalVariableGuid));
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), std::vector<UINT16> ({ 2 }));
  EXPECT_EQ (Option->OptionNumber, (UINTN)LOAD_OPTION_NUMBER_UNASSIGNED) << "the caller's record keeps its number";
}

}  // namespace
