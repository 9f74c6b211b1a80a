/** @file  The doubles of NoticeUiDoubles.h: one configuration each, and protocol tables made with
           the house doubles mechanism (HostDoubles.h), so every call is in the shared call log;
           the members' defaults answer from the configuration. **/
#include "NoticeUiDoubles.h"

#include <HostDoubles.h>
#include <HostMachine.h>
#include <HostServices.h>
#include "HostDriverBinding.h"

#include <AudioAlert.h>
#include <CryptoService.h>
#include <DialogSuppression.h>
#include <FactoryMode.h>
#include <Popup.h>
#include <Protocol/PciIo.h>

#include <cstring>
#include <stdexcept>

namespace NoticeUiDoubles {

namespace {

FAKE_POPUP               mPopup;
STUB_AUDIO_ALERT         mAudio;
STUB_DIALOG_SUPPRESSION  mSuppression;
FAKE_FACTORY_MODE        mFactory;
STUB_CRYPTO_SERVICE      mCrypto;
FAKE_PCI_CONTROLLER      mPci;

template <class T>
T *Arg (const std::vector<uint64_t> &Args, size_t Index)
{
  return (T *)(uintptr_t)Args[Index];
}

std::string Text (const CHAR16 *String)
{
  return (String == nullptr) ? std::string ("<null>") : QzHost::Narrow (std::u16string (String));
}

bool DialogActive ()
{
  const auto  *Pcd = QzHost::HostPcd ("PcdDialogActive");
  return (Pcd != nullptr) && !Pcd->Value.empty () && (Pcd->Value[0] != 0);
}

std::vector<std::string> LineTexts (MESSAGE_LINE **Lines)
{
  std::vector<std::string>  Texts;
  for (size_t Index = 0; (Lines != nullptr) && (Lines[Index] != nullptr); Index++) {
    Texts.push_back (Text (MessageLineText (Lines[Index])));
  }
  return Texts;
}

uint64_t ShowWindow (const std::vector<uint64_t> &Args)
{
  DRAWN  Drawn;
  Drawn.Member  = "ShowWindow";
  Drawn.Title   = Text (Arg<CHAR16> (Args, 0));
  Drawn.Message = LineTexts (Arg<MESSAGE_LINE *> (Args, 2));
  Drawn.TimeNs  = QzHost::HostMachine ().NowNs ();
  Drawn.DialogActive = DialogActive ();
  Drawn.Tpl          = QzHost::HostDxe ().Core ().CurrentTpl ();
  mPopup.Drawn.push_back (Drawn);
  if (mPopup.WindowFailures > 0) {
    mPopup.WindowFailures--;
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

uint64_t ShowCodeDialog (const std::vector<uint64_t> &Args)
{
  DRAWN  Drawn;
  Drawn.Member    = "ShowCodeDialog";
  Drawn.Title     = Text (Arg<CHAR16> (Args, 0));
  Drawn.HasFooter = (Arg<CHAR16> (Args, 1) != nullptr);
  Drawn.Footer    = Drawn.HasFooter ? Text (Arg<CHAR16> (Args, 1)) : "";
  Drawn.Message   = LineTexts (Arg<MESSAGE_LINE *> (Args, 3));
  Drawn.Prompt    = LineTexts (Arg<MESSAGE_LINE *> (Args, 4));
  Drawn.TopLine   = (UINTN)Args[6];
  Drawn.Visible   = (UINTN)Args[7];
  Drawn.TimeNs    = QzHost::HostMachine ().NowNs ();
  Drawn.DialogActive = DialogActive ();
  Drawn.Tpl          = QzHost::HostDxe ().Core ().CurrentTpl ();
  mPopup.Drawn.push_back (Drawn);
  return mPopup.CodeDialogStatus;
}

uint64_t GetSuppressState (const std::vector<uint64_t> &Args)
{
  auto  *Suppressed = Arg<BOOLEAN> (Args, 0);
  if (EFI_ERROR (mSuppression.Status)) {
    *Suppressed = TRUE;   // a failing service's answer must not be taken
    return mSuppression.Status;
  }
  *Suppressed = mSuppression.Suppressed ? TRUE : FALSE;
  return EFI_SUCCESS;
}

uint64_t SetFactoryState (const std::vector<uint64_t> &Args)
{
  mFactory.States.push_back (*Arg<UINT32> (Args, 0));
  return EFI_SUCCESS;
}

uint64_t GetRandomBytes (const std::vector<uint64_t> &Args)
{
  auto   *Bytes = Arg<uint8_t> (Args, 0);
  UINTN  Size   = (UINTN)Args[1];
  mCrypto.CallSizes.push_back (Size);
  mCrypto.CallContexts.push_back ((const void *)(uintptr_t)Args[2]);
  for (UINTN Index = 0; Index < Size; Index++) {
    Bytes[Index] = EFI_ERROR (mCrypto.Status) ? 0xEE : mCrypto.Pattern[Index % mCrypto.Pattern.size ()];
  }
  return mCrypto.Status;
}

struct PopupTag {
  static constexpr const char  *Name      = "POPUP_PROTOCOL";
  static constexpr const char  *Members[] = { "ShowWindow", "ShowCodeDialog" };
};
struct AudioTag {
  static constexpr const char  *Name      = "AUDIO_ALERT_PROTOCOL";
  static constexpr const char  *Members[] = { "PlayFailureTone", "PlaySuccessTone", "PlayAttentionTone" };
};
struct SuppressionTag {
  static constexpr const char  *Name      = "DIALOG_SUPPRESSION_PROTOCOL";
  static constexpr const char  *Members[] = { "GetSuppressState" };
};
struct FactoryTag {
  static constexpr const char  *Name      = "FACTORY_MODE_PROTOCOL";
  static constexpr const char  *Members[] = { "GetFactoryState", "SetFactoryState" };
};
struct CryptoTag {
  static constexpr const char  *Name      = "CRYPTO_SERVICE_PROTOCOL";
  static constexpr const char  *Members[] = { "GetRandomBytes" };
};

POPUP_PROTOCOL               mPopupProtocol;
AUDIO_ALERT_PROTOCOL         mAudioProtocol;
DIALOG_SUPPRESSION_PROTOCOL  mSuppressionProtocol;
FACTORY_MODE_PROTOCOL        mFactoryProtocol;
CRYPTO_SERVICE_PROTOCOL      mCryptoProtocol;

//
// The PCI controller and its driver.
//
EFI_HANDLE                   mPciHandle = nullptr;
EFI_PCI_IO_PROTOCOL          mPciIo;
EFI_DRIVER_BINDING_PROTOCOL  mBinding;

EFI_STATUS EFIAPI PciConfigRead (IN EFI_PCI_IO_PROTOCOL *This, IN EFI_PCI_IO_PROTOCOL_WIDTH Width, IN UINT32 Offset,
                                 IN UINTN Count, IN OUT VOID *Buffer)
{
  UINT8  Config[16] = {};
  Config[9]  = (UINT8)mPci.Class;
  Config[10] = (UINT8)(mPci.Class >> 8);
  Config[11] = (UINT8)(mPci.Class >> 16);
  if ((Width != EfiPciIoWidthUint8) || (Offset + Count > sizeof (Config))) {
    return EFI_UNSUPPORTED;
  }
  std::memcpy (Buffer, &Config[Offset], Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BindingSupported (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller,
                                    IN EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
  return (Controller == mPciHandle) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BindingStart (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller,
                                IN EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
  mPci.Starts++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BindingStop (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller, IN UINTN Children,
                               IN EFI_HANDLE *ChildHandles)
{
  return EFI_SUCCESS;
}

EFI_HANDLE InstallOne (const EFI_GUID &Guid, VOID *Interface)
{
  EFI_HANDLE  Handle = nullptr;
  if (EFI_ERROR (QzHost::HostDxe ().Core ().InstallProtocol (&Handle, Guid, Interface))) {
    throw std::runtime_error ("installing a double of " + QzHost::GuidText (Guid) + " failed");
  }
  return Handle;
}

void InstallPciController ()
{
  std::memset (&mPciIo, 0, sizeof (mPciIo));
  mPciIo.Pci.Read = PciConfigRead;
  mPciHandle      = InstallOne (gEfiPciIoProtocolGuid, &mPciIo);
  mBinding        = { BindingSupported, BindingStart, BindingStop, 0x10, nullptr, nullptr };
  EFI_HANDLE  DriverHandle = InstallOne (gEfiDriverBindingProtocolGuid, &mBinding);
  mBinding.ImageHandle         = DriverHandle;
  mBinding.DriverBindingHandle = DriverHandle;
}

}  // namespace

std::vector<DRAWN>
FAKE_POPUP::Of (const std::string &Member) const
{
  std::vector<DRAWN>  Out;
  for (const DRAWN &D : Drawn) {
    if (D.Member == Member) {
      Out.push_back (D);
    }
  }
  return Out;
}

FAKE_POPUP &Popup () { return mPopup; }
STUB_AUDIO_ALERT &AudioAlert () { return mAudio; }
STUB_DIALOG_SUPPRESSION &Suppression () { return mSuppression; }
FAKE_FACTORY_MODE &FactoryMode () { return mFactory; }
STUB_CRYPTO_SERVICE &CryptoService () { return mCrypto; }
FAKE_PCI_CONTROLLER &PciController () { return mPci; }

std::vector<std::string>
Tones ()
{
  std::vector<std::string>  Out;
  for (const auto &Call : QzHost::HostDouble (AudioTag::Name).Calls ()) {
    Out.push_back (Call.Member == "PlayFailureTone" ? "failure" : (Call.Member == "PlaySuccessTone" ? "success" : "attention"));
  }
  return Out;
}

void Reset ()
{
  mPopup       = FAKE_POPUP ();
  mAudio       = STUB_AUDIO_ALERT ();
  mSuppression = STUB_DIALOG_SUPPRESSION ();
  mFactory     = FAKE_FACTORY_MODE ();
  mCrypto      = STUB_CRYPTO_SERVICE ();
  mPci         = FAKE_PCI_CONTROLLER ();
  mPciHandle   = nullptr;
}

void Install (const char *Only)
{
  using QzHost::HostDouble;
  auto  Wanted = [Only] (const char *Name) { return (Only == nullptr) || (std::string (Only) == Name); };
  if (mPopup.Installed && Wanted (PopupTag::Name)) {
    std::memset (&mPopupProtocol, 0, sizeof (mPopupProtocol));
    mPopupProtocol.ShowWindow     = QZ_DOUBLE_MEMBER (PopupTag, 0, POPUP_PROTOCOL, ShowWindow);
    mPopupProtocol.ShowCodeDialog = QZ_DOUBLE_MEMBER (PopupTag, 1, POPUP_PROTOCOL, ShowCodeDialog);
    HostDouble (PopupTag::Name).SetDefault ("ShowWindow", ShowWindow);
    HostDouble (PopupTag::Name).SetDefault ("ShowCodeDialog", ShowCodeDialog);
    InstallOne (gPopupProtocolGuid, &mPopupProtocol);
  }
  if (mAudio.Installed && Wanted (AudioTag::Name)) {
    mAudioProtocol.PlayFailureTone   = QZ_DOUBLE_MEMBER (AudioTag, 0, AUDIO_ALERT_PROTOCOL, PlayFailureTone);
    mAudioProtocol.PlaySuccessTone   = QZ_DOUBLE_MEMBER (AudioTag, 1, AUDIO_ALERT_PROTOCOL, PlaySuccessTone);
    mAudioProtocol.PlayAttentionTone = QZ_DOUBLE_MEMBER (AudioTag, 2, AUDIO_ALERT_PROTOCOL, PlayAttentionTone);
    InstallOne (gAudioAlertProtocolGuid, &mAudioProtocol);
  }
  if (mSuppression.Installed && Wanted (SuppressionTag::Name)) {
    std::memset (&mSuppressionProtocol, 0, sizeof (mSuppressionProtocol));
    mSuppressionProtocol.GetSuppressState =
      QZ_DOUBLE_MEMBER (SuppressionTag, 0, DIALOG_SUPPRESSION_PROTOCOL, GetSuppressState);
    HostDouble (SuppressionTag::Name).SetDefault ("GetSuppressState", GetSuppressState);
    InstallOne (gDialogSuppressionProtocolGuid, &mSuppressionProtocol);
  }
  if (mFactory.Installed && Wanted (FactoryTag::Name)) {
    mFactoryProtocol.GetFactoryState = QZ_DOUBLE_MEMBER (FactoryTag, 0, FACTORY_MODE_PROTOCOL, GetFactoryState);
    mFactoryProtocol.SetFactoryState = QZ_DOUBLE_MEMBER (FactoryTag, 1, FACTORY_MODE_PROTOCOL, SetFactoryState);
    HostDouble (FactoryTag::Name).SetDefault ("SetFactoryState", SetFactoryState);
    InstallOne (gFactoryModeProtocolGuid, &mFactoryProtocol);
  }
  if (mCrypto.Installed && Wanted (CryptoTag::Name)) {
    std::memset (&mCryptoProtocol, 0, sizeof (mCryptoProtocol));
    mCryptoProtocol.GetRandomBytes =
      mCrypto.NullMember ? nullptr : QZ_DOUBLE_MEMBER (CryptoTag, 0, CRYPTO_SERVICE_PROTOCOL, GetRandomBytes);
    HostDouble (CryptoTag::Name).SetDefault ("GetRandomBytes", GetRandomBytes);
    InstallOne (gCryptoServiceProtocolGuid, &mCryptoProtocol);
  }
  if (mPci.Installed && Wanted ("PCI_CONTROLLER")) {
    InstallPciController ();
  }
}

}  // namespace NoticeUiDoubles
