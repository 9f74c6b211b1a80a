/** @file  Fixture of the POST-authentication helper tests: a probe image (HelperProbe.cpp) loaded
           from a firmware volume of the simulated platform every POST, the test string package
           of its configuration, and the host's UI doubles (HostUiDoubles.h). Host test code. **/
#pragma once
#include <gtest/gtest.h>
#include <HostConsole.h>
#include <HostDoubles.h>
#include <HostDxe.h>
#include <HostHii.h>
#include <HostServices.h>

#include <string>
#include <vector>

#include <AudioAlert.h>
#include <ModuleGuids.h>
#include <PlatformPcds.h>
#include <QzVariables.h>
#include "HelperProbe.h"
#include <HostUiDoubles.h>
#include "PostAuthTestStrings.h"
#include "SetupFormsTestStrings.h"

namespace PostAuthTest {

using Bytes = std::vector<uint8_t>;

inline constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// The volume the probe is loaded from, and the probe's file on it.
inline constexpr EFI_GUID kVolumeGuid = { 0x0B5A7E21, 0x44C3, 0x4F0D, { 0x9A, 0x62, 0x1E, 0x07, 0xC8, 0x3D, 0x55, 0x90 } };
inline constexpr EFI_GUID kProbeFileGuid = { 0x7D2C61A4, 0x3E58, 0x4B19, { 0xA0, 0x4F, 0x62, 0xE8, 0x19, 0xD5, 0x0C, 0x37 } };
// Token space the test board files its token-number PCDs under.
inline constexpr EFI_GUID kBoardPcdSpace = { 0x6D0C2B71, 0x1E4A, 0x4F38, { 0x8C, 0x55, 0x3A, 0x90, 0xE2, 0x17, 0xB4, 0x6F } };

enum class Config { PostAuth, SetupForms };

inline QzHost::DxeCore &Core () { return QzHost::HostDxe ().Core (); }
inline void PutVar (const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data)
{
  QzHost::HostDxe ().Variables ().Put (Name, Guid, kNvBsRt, Data);
}

class PostAuthFixture : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    QzHost::ResetUiDoubles ();
    auto  &Pcds = QzHost::HostPcdDefaults ();
    Pcds.Reset ();
    Pcds.DefineNumber (kBoardPcdSpace, PCD_TOKEN_FACTORY_MODE_ENABLE, "PcdFactoryModeEnable", QzHost::FakePcdStore::Kind::Boolean, 0);
    mVolume = QzHost::DevicePathAppend (QzHost::DevicePathEnd (), QzHost::VendorNode (HARDWARE_DEVICE_PATH, kVolumeGuid));
  }

  // One POST: the doubles installed, the configuration's strings added, the probe started.
  HELPER_PROBE_PROTOCOL *StartProbe (Config Which = Config::PostAuth, bool WithStrings = true)
  {
    mConfig = Which;
    QzHost::InstallUiDoubles ();
    EFI_HANDLE  Volume = nullptr;
    EXPECT_EQ (Core ().InstallProtocol (&Volume, gEfiDevicePathProtocolGuid, mVolume.data ()), EFI_SUCCESS);
    if (WithStrings) {
      AddStrings ();
    }
    QzHost::HostImageFile  File;
    File.Name         = ProbeName ();
    File.SharedObject = (Which == Config::PostAuth) ? QZ_POST_AUTH_PROBE_SO : QZ_SETUP_FORMS_PROBE_SO;
    auto  Path        = QzHost::DevicePathAppend (mVolume, QzHost::FvFileNode (kProbeFileGuid));
    QzHost::HostDxe ().RegisterFile (Path, File);
    EFI_BOOT_SERVICES  *Bs    = Core ().BootServices ();
    EFI_HANDLE         Image  = nullptr;
    EFI_STATUS         Status = Bs->LoadImage (FALSE, Core ().CoreImageHandle (), (EFI_DEVICE_PATH_PROTOCOL *)Path.data (),
                                               nullptr, 0, &Image);
    EXPECT_EQ (Status, EFI_SUCCESS);
    EXPECT_EQ (Bs->StartImage (Image, nullptr, nullptr), EFI_SUCCESS);
    mProbe = static_cast<HELPER_PROBE_PROTOCOL *> (Core ().FirstInterface (gHelperProbeProtocolGuid));
    if (mProbe == nullptr) {
      throw std::runtime_error ("the probe installed no protocol");
    }
    return mProbe;
  }

  void AddStrings ()
  {
    auto            &Hii  = QzHost::HostHii ();
    EFI_HII_HANDLE  Handle = nullptr;
    const UINT8     *List = (mConfig == Config::PostAuth) ? gPostAuthTestHiiPackageList : gSetupFormsTestHiiPackageList;
    ASSERT_EQ (Hii.Database.NewPackageList (&Hii.Database, (const EFI_HII_PACKAGE_LIST_HEADER *)List,
                                            Core ().CoreImageHandle (), &Handle), EFI_SUCCESS);
  }

  std::string ProbeName () const { return (mConfig == Config::PostAuth) ? "PostAuthHelperProbe" : "SetupFormsHelperProbe"; }
  // The texts of the configuration's package, by their name after "PostAuth " / "Setup ".
  std::string Text (const std::string &Name) const { return ((mConfig == Config::PostAuth) ? "PostAuth " : "Setup ") + Name; }
  size_t ProbeLeaks () const { return Core ().Leaks (ProbeName ()).size (); }
  static std::vector<QzHost::SHOWN_BOX> &Shown () { return QzHost::HostPopup ().Boxes; }

  QzHost::DevicePathBytes  mVolume;
  Config                   mConfig = Config::PostAuth;
  HELPER_PROBE_PROTOCOL    *mProbe = nullptr;
};

}  // namespace PostAuthTest
