/** @file  BriskBootDxe's build of the library: the same sources as RecoveryAgentDxe's, another row.
           Its boots report with BriskBootDxe's identity GUID, signal ReadyToBoot only on a UEFI
           2.0 core, and hand BBS options to the legacy boot the constructors hooked in. **/
#include "BootExecutionFixture.h"
#include "TestDoubles.h"
#include <HostStorage.h>
#include <LegacyBootOptions.h>

using namespace BootExecTest;

namespace {

const Bytes  kVolume     = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
const Bytes  kLoaderPath = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0), FileNode (u"\\EFI\\OS\\loader.efi") });
const Bytes  kLoader     = PeImage (0x8664, 10, "brisk-loader");

TEST (BriskBootBuild, ReadyToBootOnlyOnAUefi2Core)
{
  for (UINT32 Revision : { 0x00010000U, 0x0001FFFFU, 0x00020000U, 0x0002001EU }) {
    StartPost ([] { QzHost::HostStorage ().AddVolume (kVolume)->AddFile (u"\\EFI\\OS\\loader.efi", kLoader); });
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
    ASSERT_FALSE (QzHost::HostStatusCodes ().empty ());
    bool  Reported = false;
    for (const auto &Code : QzHost::HostStatusCodes ()) {
      EXPECT_TRUE (Code.HasCaller && QzHost::GuidEqual (Code.CallerId, gBriskBootModuleGuid));
      Reported = Reported || (Code.Value == BOOT_STATUS_READY_TO_BOOT);
    }
    EXPECT_TRUE (Reported) << "the progress code is reported whatever the core";
  }
}

TEST (BriskBootBuild, BbsOptionsGoToTheLegacyBoot)
{
  StartPost ();
  EXPECT_EQ (mLegacyBootHook, (LEGACY_BOOT_HOOK)BootLegacyOption);
}

}  // namespace
