/** @file  Fixture of the NoticeUiDxe tests: the driver's host image started on the simulated
           platform with the board's PCDs, the `QZ_AudioAlert` setting and the doubles of the
           outside services; the dialogs are called through NOTICE_DIALOG3_PROTOCOL (or the older
           versions) while keys arrive at chosen instants of the virtual clock. Host test code. **/
#pragma once
#include <gtest/gtest.h>
#include <HostConsole.h>
#include <HostDoubles.h>
#include <HostDxe.h>
#include <HostMachine.h>
#include <HostServices.h>

#include <algorithm>
#include <string>
#include <vector>

#include <AudioAlert.h>
#include <FactoryMode.h>
#include <ManufacturingData.h>
#include <NoticeDialog.h>
#include <PlatformPcds.h>
#include <QzVariables.h>
#include "NoticeUiDoubles.h"

namespace NoticeUiTest {

using Bytes = std::vector<uint8_t>;
using NoticeUiDoubles::DRAWN;

inline constexpr UINT32   kNvBsRt     = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr uint64_t kMs         = 1000000ull;
inline constexpr uint64_t kSecond     = 1000000000ull;
// When keys for a code dialog are pressed: after its start, which may wait out an RTC update
// (about 2 ms) and throws away keys typed before it.
inline constexpr uint64_t kAfterStart = 50 * kMs;
// Token space the test board files its token-number PCDs under (the driver uses numbers only).
inline constexpr EFI_GUID kBoardPcdSpace = { 0x6D0C2B71, 0x1E4A, 0x4F38, { 0x8C, 0x55, 0x3A, 0x90, 0xE2, 0x17, 0xB4, 0x6F } };

inline QzHost::DxeCore &Core () { return QzHost::HostDxe ().Core (); }
inline QzHost::FakeVariableStore &Store () { return QzHost::HostDxe ().Variables (); }
inline uint64_t Now () { return QzHost::HostMachine ().NowNs (); }

inline void PutVar (const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data, UINT32 Attributes = kNvBsRt)
{
  Store ().Put (Name, Guid, Attributes, Data);
}

// A key pressed Delay after now.
inline void PressKey (uint64_t Delay, UINT16 ScanCode, CHAR16 Char = 0)
{
  QzHost::HostConsole ().PushKey (ScanCode, Char, 0, Now () + Delay);
}
// Each character of Text ('\n' is Enter) pressed Delay after now.
inline void TypeKeys (uint64_t Delay, const std::u16string &Text)
{
  QzHost::HostConsole ().Type (Text, Now () + Delay);
}

inline std::vector<std::string> Texts (std::initializer_list<const char *> List)
{
  return std::vector<std::string> (List.begin (), List.end ());
}

// Line pointers for a call, kept alive with their texts.
struct LINES {
  std::vector<std::u16string>   Texts;
  std::vector<const CHAR16 *>   Pointers;
  explicit LINES (std::vector<std::u16string> T) : Texts (std::move (T))
  {
    for (const auto &Line : Texts) {
      Pointers.push_back (Line.c_str ());
    }
  }
  const CHAR16 *const *Data () const { return Pointers.data (); }
  UINTN Count () const { return Pointers.size (); }
};

class NoticeUiFixture : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    NoticeUiDoubles::Reset ();
    QzHost::HostImageFile  File;
    File.Name         = "NoticeUiDxe";
    File.SharedObject = QZ_NOTICE_UI_SO;
    mPath             = QzHost::DevicePathAppend (QzHost::DevicePathEnd (), QzHost::FilePathNode (u"\\NoticeUiDxe.efi"));
    QzHost::HostDxe ().RegisterFile (mPath, File);
    DefinePcds ();
    PutAudioAlert ({ 1, 1 });
  }

  // The PCDs the driver reads and writes; must come before the POST's core exists.
  static void DefinePcds (bool FactoryModeEnable = false)
  {
    using Kind = QzHost::FakePcdStore::Kind;
    auto  &Pcds = QzHost::HostPcdDefaults ();
    Pcds.Reset ();
    Pcds.DefineNumber (kBoardPcdSpace, PCD_TOKEN_FAST_BOOT_USB_CONNECTED, "PcdFastBootUsbConnected", Kind::Boolean, 0);
    Pcds.DefineNumber (kBoardPcdSpace, PCD_TOKEN_FACTORY_MODE_ENABLE, "PcdFactoryModeEnable", Kind::Boolean,
                       FactoryModeEnable ? 1 : 0);
    Pcds.DefineNumber (gQzDialogPcdTokenSpaceGuid, PCD_TOKEN_DIALOG_ACTIVE, "PcdDialogActive", Kind::Boolean, 0);
  }

  static void PutAudioAlert (const Bytes &Settings)
  {
    PutVar (AUDIO_ALERT_VARIABLE_NAME, gQzVendorVariableGuid, Settings);
  }

  // Factory mode: FactoryConfigFlags byte 19 and PcdFactoryModeEnable; before the POST starts.
  static void SetFactoryMode (bool Flag, bool PcdEnable)
  {
    Bytes  Flags (FACTORY_CONFIG_FLAGS_SIZE, 0);
    Flags[19] = Flag ? 1 : 0;
    PutVar (FACTORY_CONFIG_FLAGS_VARIABLE_NAME, gFactoryDataVariableGuid, Flags);
    DefinePcds (PcdEnable);
  }

  // One POST: the doubles installed, the driver loaded and started. Returns the entry's status.
  EFI_STATUS StartDriver ()
  {
    EFI_BOOT_SERVICES  *Bs = Core ().BootServices ();
    NoticeUiDoubles::Install ();
    mImage = nullptr;
    EFI_STATUS  Status = Bs->LoadImage (FALSE, Core ().CoreImageHandle (), (EFI_DEVICE_PATH_PROTOCOL *)mPath.data (),
                                        nullptr, 0, &mImage);
    EXPECT_EQ (Status, EFI_SUCCESS);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    return Bs->StartImage (mImage, nullptr, nullptr);
  }

  template <class T>
  static T *Protocol (const EFI_GUID &Guid)
  {
    auto  *Interface = static_cast<T *> (Core ().FirstInterface (Guid));
    if (Interface == nullptr) {
      throw std::runtime_error ("NoticeUiDxe installed no " + QzHost::GuidText (Guid));
    }
    return Interface;
  }
  static NOTICE_DIALOG_PROTOCOL  *Dialog1 () { return Protocol<NOTICE_DIALOG_PROTOCOL> (gNoticeDialogProtocolGuid); }
  static NOTICE_DIALOG2_PROTOCOL *Dialog2 () { return Protocol<NOTICE_DIALOG2_PROTOCOL> (gNoticeDialog2ProtocolGuid); }
  static NOTICE_DIALOG3_PROTOCOL *Dialog3 () { return Protocol<NOTICE_DIALOG3_PROTOCOL> (gNoticeDialog3ProtocolGuid); }

  static const std::vector<DRAWN> &Drawn () { return NoticeUiDoubles::Popup ().Drawn; }
  static std::vector<DRAWN> CodeDialogs () { return NoticeUiDoubles::Popup ().Of ("ShowCodeDialog"); }
  static std::vector<DRAWN> Windows () { return NoticeUiDoubles::Popup ().Of ("ShowWindow"); }
  static std::vector<std::string> Tones () { return NoticeUiDoubles::Tones (); }

  // Values PcdDialogActive was set to in this POST, in order.
  static std::vector<int> DialogActiveSets ()
  {
    std::vector<int>  Values;
    for (const auto &Set : QzHost::HostPcdSets ()) {
      if (Set.Name == "PcdDialogActive") {
        Values.push_back (Set.Value.empty () ? -1 : Set.Value[0]);
      }
    }
    return Values;
  }
  // Pool the driver holds beyond its kept copy of `QZ_AudioAlert` (read once a boot).
  static size_t DriverLeaks ()
  {
    const auto  *Settings = Store ().Find (AUDIO_ALERT_VARIABLE_NAME, gQzVendorVariableGuid);
    size_t      Held      = 0;
    bool        KeptCopy  = false;
    for (const auto &Allocation : Core ().Leaks ("NoticeUiDxe")) {
      const auto  *Bytes = static_cast<const uint8_t *> (Allocation.Address);
      bool        IsCopy = !KeptCopy && (Settings != nullptr) && (Allocation.Size == 512) &&
                           std::equal (Settings->Data.begin (), Settings->Data.end (), Bytes);
      KeptCopy = KeptCopy || IsCopy;
      Held    += IsCopy ? 0 : 1;
    }
    return Held;
  }

  // ConfirmCode through version 3 with the common arguments.
  struct CODE_CALL {
    UINTN    Value       = 42;
    UINTN    Digits      = 4;
    BOOLEAN  ShowCode    = TRUE;
    BOOLEAN  ShowInput   = TRUE;
    BOOLEAN  Hex         = FALSE;
    UINTN    Timeout     = 0;
    BOOLEAN  AllowEscape = FALSE;
    BOOLEAN  Suppressible = FALSE;
  };
  EFI_STATUS ConfirmCode (const CODE_CALL &Call, const LINES &Lines = LINES ({ u"Confirm the change." }))
  {
    return Dialog3 ()->ConfirmCode (u"Confirm", Lines.Data (), Lines.Count (), u"Type the code:", Call.Value,
                                    Call.Digits, Call.ShowCode, Call.ShowInput, Call.Hex, Call.Timeout,
                                    Call.AllowEscape, Call.Suppressible);
  }

  QzHost::DevicePathBytes  mPath;
  EFI_HANDLE               mImage = nullptr;
};

}  // namespace NoticeUiTest
