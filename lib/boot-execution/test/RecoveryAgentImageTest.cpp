/** @file  RecoveryAgentDxe's host image, linked with its builds of the boot-option and
           boot-execution libraries: its own entry, run by the simulated LoadImage/StartImage,
           installs OS_RECOVERY_PROTOCOL and what QzQuib asks for, stays out of the way in
           forwarding mode, and its StartRecovery refuses an unknown type. The library
           constructors it runs are BootSequenceDxe's image test's subject, not repeated here. **/
#include <gtest/gtest.h>
#include <HostDxe.h>
#include <HostServices.h>

#include <ManufacturingData.h>
#include <OsRecovery.h>
#include <QzVariables.h>

using namespace QzHost;

namespace {

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

void StartImage (std::vector<uint8_t> Quib, UINT8 FactoryByte24)
{
  HostPlatformReset ();
  HostPcdDefaults ().DefineNumber (gQzOsRecoveryPcdTokenSpaceGuid, PCD_TOKEN_OS_RECOVERY_ENABLED, "PcdOsRecoveryEnabled",
                                   FakePcdStore::Kind::Boolean, 0);
  HostDxe ().Variables ().Put (u"QzQuib", gQzVendorVariableGuid, kNvBsRt, std::move (Quib));
  std::vector<uint8_t>  Flags (sizeof (FACTORY_CONFIG_FLAGS), 0);
  Flags[24] = FactoryByte24;
  HostDxe ().Variables ().Put (FACTORY_CONFIG_FLAGS_VARIABLE_NAME, gFactoryDataVariableGuid, kNvBsRt, Flags);
  EFI_HANDLE  Image = nullptr;
  ASSERT_EQ (HostDxe ().LoadAndStartFile ("RecoveryAgentDxe", QZ_RECOVERY_AGENT_SO, &Image), EFI_SUCCESS);
}

bool Installed (const EFI_GUID &Guid, VOID **Interface = nullptr)
{
  VOID  *Found = nullptr;
  bool  Yes    = !EFI_ERROR (HostDxe ().Core ().BootServices ()->LocateProtocol ((EFI_GUID *)&Guid, nullptr, &Found));
  if (Interface != nullptr) {
    *Interface = Found;
  }
  return Yes;
}

TEST (RecoveryAgentDxeImage, TheEntryInstallsTheRecoveryServiceAndItsMarkers)
{
  StartImage ({ 1, 1, 0, 0 }, 0);
  OS_RECOVERY_PROTOCOL  *Recovery = nullptr;
  ASSERT_TRUE (Installed (gOsRecoveryProtocolGuid, (VOID **)&Recovery));
  EXPECT_TRUE (Installed (gOsRecoveryNetworkAllowedGuid));
  EXPECT_EQ (HostPcdNumber ("PcdOsRecoveryEnabled"), 1U);
  EXPECT_EQ (Recovery->StartRecovery (7, nullptr), EFI_ABORTED);
  EXPECT_TRUE (HostSmmMessages ().empty ());

  StartImage ({ 1, 0, 0, 0 }, 0);
  EXPECT_TRUE (Installed (gOsRecoveryProtocolGuid));
  EXPECT_FALSE (Installed (gOsRecoveryNetworkAllowedGuid));
}

TEST (RecoveryAgentDxeImage, ForwardingModeInstallsNothing)
{
  StartImage ({ 1, 1, 1, 1 }, 1);
  EXPECT_FALSE (Installed (gOsRecoveryProtocolGuid));
  EXPECT_FALSE (Installed (gOsRecoveryNetworkAllowedGuid));
  EXPECT_EQ (HostPcdNumber ("PcdOsRecoveryEnabled"), 0U);
}

}  // namespace
