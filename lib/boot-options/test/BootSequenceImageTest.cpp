/** @file  BootSequenceDxe's host image carries this library and runs RunLibraryConstructors before
           its module entry: the constructors' platform-feature retry notify, with the driver's
           base name, is armed once the image has started. **/
#include <gtest/gtest.h>
#include <HostDxe.h>
#include <PlatformFeature.h>

#include <string>

using namespace QzHost;

namespace {

TEST (BootSequenceDxeImage, ConstructorsRunBeforeTheEntry)
{
  HostPlatformReset ();
  DevicePathBytes  Path = DevicePathAppend (DevicePathEnd (), FilePathNode (u"\\BootSequenceDxe.efi"));
  HostImageFile    File;
  File.Name         = "BootSequenceDxe";
  File.SharedObject = QZ_BOOT_SEQUENCE_SO;
  HostDxe ().RegisterFile (Path, File);

  DxeCore     &Core  = HostDxe ().Core ();
  EFI_HANDLE  Image  = nullptr;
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
    Armed = (Event->Context != nullptr) && (std::u16string ((const char16_t *)Event->Context) == u"BootSequenceDxe") &&
            (Core.ImageOfAddress ((const void *)Event->Notify) == "BootSequenceDxe");
  }
  EXPECT_TRUE (Armed) << "the image's own retry notify waits for the platform-feature protocol";
}

}  // namespace
