/** @file  RecoveryAgentDxe's host image links its builds of the boot-option and boot-execution
           libraries and runs RunLibraryConstructors before its module entry: the constructors'
           platform-feature retry notify, with the driver's own base name, is armed by the image. **/
#include <gtest/gtest.h>
#include <HostDxe.h>
#include <PlatformFeature.h>

#include <string>

using namespace QzHost;

namespace {

TEST (RecoveryAgentDxeImage, ConstructorsRunBeforeTheEntry)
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

  bool  Armed = false;
  for (const auto &Notify : Core.mNotifies) {
    if (!GuidEqual (Notify.second->Guid, gPlatformFeatureProtocolGuid)) {
      continue;
    }
    DxeCore::EventRecord  *Event = Core.FindEvent (Notify.second->Event);
    ASSERT_NE (Event, nullptr);
    Armed = (Event->Context != nullptr) && (std::u16string ((const char16_t *)Event->Context) == u"RecoveryAgentDxe") &&
            (Core.ImageOfAddress ((const void *)Event->Notify) == "RecoveryAgentDxe");
  }
  EXPECT_TRUE (Armed) << "the image's own retry notify waits for the platform-feature protocol";
}

}  // namespace
