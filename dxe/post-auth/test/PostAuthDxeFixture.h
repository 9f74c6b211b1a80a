/** @file  Fixture of the PostAuthDxe tests: the driver's host image started on the simulated
           platform with the board's PCDs and the doubles of PostAuthDoubles.h, driven through
           POST_AUTH2_PROTOCOL. A lock ends in the driver's dead loop, which the simulated machine
           turns into a RunawayLoop. Host test code. **/
#pragma once
#include <gtest/gtest.h>
#include <HostDxe.h>
#include <HostMachine.h>
#include <HostServices.h>
#include <HostSmbios.h>
#include <HostUiDoubles.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <AudioAlert.h>
#include <PlatformPcds.h>
#include <PostAuth.h>
#include <QzVariables.h>
#include <SetupVariables.h>
#include "PostAuthDoubles.h"

namespace PostAuthDxeTest {

namespace D = PostAuthDoubles;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

inline constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr EFI_GUID kBoardPcdSpace = { 0x6D0C2B71, 0x1E4A, 0x4F38, { 0x8C, 0x55, 0x3A, 0x90, 0xE2, 0x17, 0xB4, 0x6F } };
// Handles of the users the tests make.
inline constexpr UINT64 kAdmin = 0x11, kPowerOn = 0x22, kTolvar = 0x33, kPending = 0x44, kAlice = 0x55, kBob = 0x66;

inline QzHost::DxeCore &Core () { return QzHost::HostDxe ().Core (); }
inline void PutVar (const std::u16string &Name, const Bytes &Data)
{
  QzHost::HostDxe ().Variables ().Put (Name, gQzVendorVariableGuid, kNvBsRt, Data);
}
inline void PutPowerOnPolicy (UINT8 UserModify, UINT8 WakeOnLan) { PutVar (POWER_ON_PASSWORD_POLICY_VARIABLE_NAME, { UserModify, WakeOnLan }); }

class PostAuthDxeFixture : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    QzHost::ResetUiDoubles ();
    D::Reset ();
    DefinePcds (false);
    PutVar (AUDIO_ALERT_VARIABLE_NAME, { 1, 1 });
    QzHost::HostImageFile  File;
    File.Name         = "PostAuthDxe";
    File.SharedObject = QZ_POST_AUTH_SO;
    mPath             = QzHost::DevicePathAppend (QzHost::DevicePathEnd (), QzHost::FilePathNode (u"\\PostAuthDxe.efi"));
    QzHost::HostDxe ().RegisterFile (mPath, File);
  }

  // The board's PCDs; before the POST's core exists.
  static void DefinePcds (bool FactoryModeEnable)
  {
    using Kind = QzHost::FakePcdStore::Kind;
    auto  &Pcds = QzHost::HostPcdDefaults ();
    Pcds.Reset ();
    Pcds.DefineNumber (kBoardPcdSpace, PCD_TOKEN_FACTORY_MODE_ENABLE, "PcdFactoryModeEnable", Kind::Boolean,
                       FactoryModeEnable ? 1 : 0);
    Pcds.DefineNumber (kBoardPcdSpace, PCD_TOKEN_FINGERPRINT_CAPTURE_ACTIVE, "PcdFingerprintCaptureActive", Kind::Boolean, 0);
    Pcds.DefineNumber (gQzDialogPcdTokenSpaceGuid, PCD_TOKEN_DIALOG_ACTIVE, "PcdDialogActive", Kind::Boolean, 0);
  }

  // One POST: the doubles installed, the driver loaded and started.
  POST_AUTH2_PROTOCOL *Start ()
  {
    EFI_BOOT_SERVICES  *Bs = Core ().BootServices ();
    D::Install ();
    QzHost::InstallUiDoubles ("AUDIO_ALERT_PROTOCOL");
    EFI_HANDLE  Image  = nullptr;
    EFI_STATUS  Status = Bs->LoadImage (FALSE, Core ().CoreImageHandle (), (EFI_DEVICE_PATH_PROTOCOL *)mPath.data (), nullptr, 0,
                                        &Image);
    EXPECT_EQ (Status, EFI_SUCCESS);
    EXPECT_EQ (Bs->StartImage (Image, nullptr, nullptr), EFI_SUCCESS);
    auto  *Auth2 = static_cast<POST_AUTH2_PROTOCOL *> (Core ().FirstInterface (gPostAuth2ProtocolGuid));
    if (Auth2 == nullptr) {
      throw std::runtime_error ("PostAuthDxe installed no POST_AUTH2_PROTOCOL");
    }
    return Auth2;
  }

  static void WakeOnLanBoot ()
  {
    Bytes  Record (27, 0);
    Record[0]  = 1;
    Record[1]  = 25;
    Record[24] = 5;
    auto               &Smbios = QzHost::HostSmbios ();
    EFI_SMBIOS_HANDLE  Handle  = SMBIOS_HANDLE_PI_RESERVED;
    ASSERT_EQ (Smbios.Protocol.Add (&Smbios.Protocol, nullptr, &Handle, (EFI_SMBIOS_TABLE_HEADER *)Record.data ()), EFI_SUCCESS);
  }

  static std::vector<D::PROMPT> &Prompts () { return D::Popup ().Prompts; }
  static std::vector<D::BOX> &Boxes () { return D::Popup ().Boxes; }
  static void Reply (std::initializer_list<D::REPLY> Replies)
  {
    for (const auto &R : Replies) {
      D::Popup ().Replies.push_back (R);
    }
  }
  // The driver locked the system: the lock window after the system-locked signal (installed
  // with a NULL interface and uninstalled at once, by the driver).
  static bool Locked ()
  {
    const auto  &W = D::Popup ().Windows;
    std::vector<QzHost::DxeCore::Install::Kind>  Signal;
    for (const auto &I : Core ().InstallLog ()) {
      if (QzHost::GuidEqual (I.Protocol, gSystemLockedSignalGuid) && (I.Interface == nullptr) && (I.Caller == "PostAuthDxe")) {
        Signal.push_back (I.What);
      }
    }
    using Kind = QzHost::DxeCore::Install::Kind;
    return !W.empty () && (W.back ().Title == "Authentication Failed") &&
           (W.back ().Lines == Lines{ "System Locked", "Press the power button to restart the system" }) &&
           (Signal == std::vector<Kind>{ Kind::Install, Kind::Uninstall });
  }
  // No freed pool still held Text (UCS-2, without its NUL).
  static size_t FreedHolding (const std::u16string &Text)
  {
    return Core ().FreedContaining (Text.data (), Text.size () * sizeof (CHAR16));
  }
  // Runs Body on a thread of its own for at most Seconds and gives its result (or rethrows).
  // A body still running then is a POST that hangs: nothing can stop the thread, so the test
  // reports it and ends the process.
  static EFI_STATUS Bounded (std::function<EFI_STATUS ()> Body, int Seconds = 30)
  {
    std::packaged_task<EFI_STATUS ()>  Task (std::move (Body));
    std::future<EFI_STATUS>            Result = Task.get_future ();
    std::thread (std::move (Task)).detach ();
    if (Result.wait_for (std::chrono::seconds (Seconds)) != std::future_status::ready) {
      std::fprintf (stderr, "%s: still running after %d s: the POST hangs\n",
                    ::testing::UnitTest::GetInstance ()->current_test_info ()->name (), Seconds);
      std::fflush (nullptr);
      std::_Exit (1);
    }
    return Result.get ();
  }
  static std::vector<std::string> StoreCalls (const std::string &Prefix)
  {
    std::vector<std::string>  Out;
    for (const auto &Call : D::Store ().Log) {
      if (Call.rfind (Prefix, 0) == 0) {
        Out.push_back (Call);
      }
    }
    return Out;
  }

  QzHost::DevicePathBytes  mPath;
};

}  // namespace PostAuthDxeTest
