/** @file  A driver build that differs from BootSequenceDxe's by its row: RecoveryAgentDxe's, whose
           notifies run at the requested TPL, which has no legacy hooks and whose retry notify
           carries its own base name. The same sources as BootOptionsTest, another row. **/
#include "BootOptionsFixture.h"
#include <PlatformFeature.h>

using namespace BootOptionsTest;

namespace {

inline constexpr EFI_GUID kTestGuid = { 0x6A1B2C3D, 0x3333, 0x4222, { 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x88 } };

EFI_TPL  mNotifyTpl;

VOID EFIAPI RecordTpl (EFI_EVENT Event, VOID *Context)
{
  mNotifyTpl = Core ().CurrentTpl ();
}

class RecoveryAgentBuild : public ::testing::Test {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_F (RecoveryAgentBuild, NotifyRunsAtTheRequestedTpl)
{
  EFI_HANDLE  Handle = nullptr;

  mNotifyTpl = 0;
  ASSERT_EQ (AddProtocolNotify (&kTestGuid, TPL_NOTIFY, RecordTpl, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ (Core ().InstallProtocol (&Handle, kTestGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ (mNotifyTpl, (EFI_TPL)TPL_NOTIFY);
}

TEST_F (RecoveryAgentBuild, NoLegacyHooksAndItsOwnBaseName)
{
  bool  Armed = false;

  EXPECT_EQ (mLegacyBootHook, nullptr);
  EXPECT_EQ (mLegacyRefreshHook, nullptr);
  for (const auto &Entry : Core ().mEvents) {
    if ((Entry.second->Notify == RetryLocateServiceNotify) && (Entry.second->Context != nullptr)) {
      Armed = std::u16string ((const char16_t *)Entry.second->Context) == u"RecoveryAgentDxe";
    }
  }
  EXPECT_TRUE (Armed);
  EXPECT_EQ (Core ().FirstInterface (gPlatformFeatureProtocolGuid), nullptr);
}

}  // namespace
