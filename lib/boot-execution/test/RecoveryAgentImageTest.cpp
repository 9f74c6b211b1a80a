/** @file  RecoveryAgentDxe's host image, linked with its builds of the boot-option and
           boot-execution libraries. The recovery agent itself is not built yet: its entry installs
           nothing, so all there is to check is that the image loads and starts. The library
           constructors it runs are BootSequenceDxe's image test's subject, not repeated here. **/
#include <gtest/gtest.h>
#include <HostDxe.h>

using namespace QzHost;

namespace {

TEST (RecoveryAgentDxeImage, LoadsAndStarts)
{
  HostPlatformReset ();
  EFI_HANDLE  Image = nullptr;
  ASSERT_EQ (HostDxe ().LoadAndStartFile ("RecoveryAgentDxe", QZ_RECOVERY_AGENT_SO, &Image), EFI_SUCCESS);
  GTEST_SKIP () << "RecoveryAgentDxe's recovery triggers, StartRecovery and its protocol are not built yet; "
                   "what its entry installs is checked here once they are";
}

}  // namespace
