/** @file  RecoveryBootDxe's host image: it loads, runs its constructors and installs
           RECOVERY_BOOT_PROTOCOL on its own image handle; the member answers without an interface
           pointer. **/
#include <gtest/gtest.h>
#include <HostDxe.h>
#include <RecoveryBoot.h>

using namespace QzHost;

namespace {

TEST (RecoveryBootDxeImage, InstallsTheProtocolOnItsImageHandle)
{
  HostPlatformReset ();
  DxeCore     &Core = HostDxe ().Core ();
  EFI_HANDLE  Image = nullptr;
  ASSERT_EQ (HostDxe ().LoadAndStartFile ("RecoveryBootDxe", QZ_RECOVERY_BOOT_SO, &Image), EFI_SUCCESS);
  RECOVERY_BOOT_PROTOCOL  *Protocol = nullptr;
  ASSERT_EQ (Core.BootServices ()->HandleProtocol (Image, (EFI_GUID *)&gRecoveryBootProtocolGuid, (VOID **)&Protocol),
             EFI_SUCCESS);
  ASSERT_NE (Protocol, nullptr);
  // Nothing to boot on an empty board: nothing found, EFI_SUCCESS.
  EXPECT_EQ (Protocol->BootLocalRecovery (0, nullptr), EFI_SUCCESS);
}

}  // namespace
