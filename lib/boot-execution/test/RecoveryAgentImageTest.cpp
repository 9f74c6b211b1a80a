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
  DevicePathBytes  Path = DevicePathAppend (DevicePathEnd (), FilePathNode (u"\\RecoveryAgentDxe.efi"));
  HostImageFile    File;
  File.Name         = "RecoveryAgentDxe";
  File.SharedObject = QZ_RECOVERY_AGENT_SO;
  HostDxe ().RegisterFile (Path, File);

  DxeCore     &Core = HostDxe ().Core ();
  EFI_HANDLE  Image = nullptr;
  ASSERT_EQ (Core.BootServices ()->LoadImage (FALSE, Core.CoreImageHandle (), (EFI_DEVICE_PATH_PROTOCOL *)Path.data (),
                                              nullptr, 0, &Image), EFI_SUCCESS);
  ASSERT_EQ (Core.BootServices ()->StartImage (Image, nullptr, nullptr), EFI_SUCCESS);
  GTEST_SKIP () << "RecoveryAgentDxe's recovery triggers, StartRecovery and its protocol are not built yet; "
                   "what its entry installs is checked here once they are";
}

}  // namespace
