/** @file  The doubles of NoticeUiDoubles.h: one configuration each, and protocol tables made with
           the house doubles mechanism (HostDoubles.h), so every call is in the shared call log;
           the members' defaults answer from the configuration. **/
#include "NoticeUiDoubles.h"

#include <HostDoubles.h>
#include <HostServices.h>
#include "HostDriverBinding.h"

#include <CryptoService.h>
#include <DialogSuppression.h>
#include <FactoryMode.h>
#include <Protocol/PciIo.h>

#include <cstring>
#include <stdexcept>

namespace NoticeUiDoubles {

namespace {

using QzHost::DoubleArg;

STUB_DIALOG_SUPPRESSION  mSuppression;
FAKE_FACTORY_MODE        mFactory;
STUB_CRYPTO_SERVICE      mCrypto;
FAKE_PCI_CONTROLLER      mPci;


// Args holds the raw 64-bit call arguments, so argument 0 is the caller's BOOLEAN pointer. On
// success it receives the configured Suppressed value.
uint64_t GetSuppressState (const std::vector<uint64_t> &Args)
{
  auto  *Suppressed = DoubleArg<BOOLEAN> (Args, 0);
  if (EFI_ERROR (mSuppression.Status)) {
    *Suppressed = TRUE;   // a failing service's answer must not be taken
    return mSuppression.Status;
  }
  *Suppressed = mSuppression.Suppressed ? TRUE : FALSE;
  return EFI_SUCCESS;
}

// Stores the value behind the caller's pointer at the moment of the call, so later changes to that
// variable do not alter the record.
uint64_t SetFactoryState (const std::vector<uint64_t> &Args)
{
  mFactory.States.push_back (*DoubleArg<UINT32> (Args, 0));
  return EFI_SUCCESS;
}

// Arguments are buffer, size and context. Size and context are logged before the fill, so failing
// calls are counted too. A good call repeats Pattern: 10 bytes from the default 8 give all eight
// and then 0x2A, 0x00 again. Pattern must not be empty while Status is a success, because the
// index is taken modulo its size.
uint64_t GetRandomBytes (const std::vector<uint64_t> &Args)
{
  auto   *Bytes = DoubleArg<uint8_t> (Args, 0);
  UINTN  Size   = (UINTN)Args[1];
  mCrypto.CallSizes.push_back (Size);
  mCrypto.CallContexts.push_back ((const void *)(uintptr_t)Args[2]);
  for (UINTN Index = 0; Index < Size; Index++) {
    Bytes[Index] = EFI_ERROR (mCrypto.Status) ? 0xEE : mCrypto.Pattern[Index % mCrypto.Pattern.size ()];
  }
  return mCrypto.Status;
}

// In each of these tags, the position of a name in Members is the index Install () gives to
// QZ_DOUBLE_MEMBER; for FactoryTag, 1 is SetFactoryState. Keep the two in step when adding a
// member.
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

// The tables have static storage because Install () publishes their addresses, which must stay
// valid after it returns.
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
  // Only the class code is filled in, low byte first at offset 9: 0x0C0320 becomes 0x20, 0x03,
  // 0x0C. Every other byte reads as zero.
  UINT8  Config[16] = {};
  Config[9]  = (UINT8)mPci.Class;
  Config[10] = (UINT8)(mPci.Class >> 8);
  Config[11] = (UINT8)(mPci.Class >> 16);
  // Only byte-wide reads inside these 16 bytes are served. Offset 9 with Count 3 ends at 12 and
  // passes; offset 14 with Count 3 ends at 17 and is refused.
  if ((Width != EfiPciIoWidthUint8) || (Offset + Count > sizeof (Config))) {
    return EFI_UNSUPPORTED;
  }
  std::memcpy (Buffer, &Config[Offset], Count);
  return EFI_SUCCESS;
}

// Matches by handle alone and keeps no note of an earlier start, so BindingStart counts repeated
// starts as well.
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

// The null handle makes the core create a new one, which gives each double a handle of its own. A
// failure throws, so a test cannot run on without the service it set up.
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
  // Read is the only PCI member with code behind it; after the memset the others are null and must
  // not be called.
  mPciIo.Pci.Read = PciConfigRead;
  mPciHandle      = InstallOne (gEfiPciIoProtocolGuid, &mPciIo);
  mBinding        = { BindingSupported, BindingStart, BindingStop, 0x10, nullptr, nullptr };
  EFI_HANDLE  DriverHandle = InstallOne (gEfiDriverBindingProtocolGuid, &mBinding);
  // The driver's handle exists only once the binding is installed, so both handle fields are
  // filled in afterwards, through the same table the core was given.
  mBinding.ImageHandle         = DriverHandle;
  mBinding.DriverBindingHandle = DriverHandle;
}

}  // namespace

STUB_DIALOG_SUPPRESSION &Suppression () { return mSuppression; }
FAKE_FACTORY_MODE &FactoryMode () { return mFactory; }
STUB_CRYPTO_SERVICE &CryptoService () { return mCrypto; }
FAKE_PCI_CONTROLLER &PciController () { return mPci; }

// Assigns fresh objects in place: references from the accessors stay valid, while settings and
// recorded calls are lost. Configure a double after Reset () and before Install ().
void Reset ()
{
  QzHost::ResetUiDoubles ();
  mSuppression = STUB_DIALOG_SUPPRESSION ();
  mFactory     = FAKE_FACTORY_MODE ();
  mCrypto      = STUB_CRYPTO_SERVICE ();
  mPci         = FAKE_PCI_CONTROLLER ();
  mPciHandle   = nullptr;
}

void Install (const char *Only)
{
  using QzHost::HostDouble;
  // Only narrows the choice but does not override the Installed flag, so a late service needs its
  // flag set first.
  auto  Wanted = [Only] (const char *Name) { return (Only == nullptr) || (std::string (Only) == Name); };
  QzHost::InstallUiDoubles (Only);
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
    // NullMember is read here, once, so it must be set before Install (); Status and Pattern are
    // read on each call and may change later.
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
