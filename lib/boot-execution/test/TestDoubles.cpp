/** @file  The doubles of TestDoubles.h. **/
#include "TestDoubles.h"
#include <HostDriverBinding.h>

#include <Protocol/BootLogo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/PciIo.h>
#include <NameFilter.h>
#include <NoticeDialog.h>
#include <UiSession.h>
#include <PlatformMode.h>
#include <Popup.h>
#include <FactoryMode.h>
#include <NetworkStackStart.h>

#include <memory>

namespace BootExecTest {

namespace {

using QzHost::HostDouble;

// Publishes static protocol tables and heap-held fakes in the current POST and records what the
// boot code does with them. Calls on the HostDouble tables reach handlers as 64-bit words, which
// are cast back to pointers and numbers; a null string reads as empty. The name filter, firmware
// volumes, PCI functions and USB driver are plain functions that look up their state in file-scope
// lists. Records are kept in those lists or in Trace (). ResetTestDoubles empties the lists
// between POSTs, before the Install and Add functions fill them again.
std::u16string
TextAt (uint64_t Word)
{
  const auto  *Text = (const char16_t *)(uintptr_t)Word;
  return (Text == nullptr) ? std::u16string () : std::u16string (Text);
}

//
// Call-log doubles.
//
struct NoticeTag {
  // Name is the key the Install function passes to HostDouble, so table and handlers meet through
  // this string.
  static constexpr const char *Name      = "NOTICE_DIALOG3_PROTOCOL";
  // The order counts: the number given to QZ_DOUBLE_MEMBER is the position here, so
  // ConfirmRandomCode is 1.
  static constexpr const char *Members[] = { "ShowNotice", "ConfirmRandomCode", "ConfirmCode" };
};
NOTICE_DIALOG3_PROTOCOL  mNotice = {
  QZ_DOUBLE_MEMBER (NoticeTag, 0, NOTICE_DIALOG3_PROTOCOL, ShowNotice),
  QZ_DOUBLE_MEMBER (NoticeTag, 1, NOTICE_DIALOG3_PROTOCOL, ConfirmRandomCode),
  QZ_DOUBLE_MEMBER (NoticeTag, 2, NOTICE_DIALOG3_PROTOCOL, ConfirmCode),
};

struct UiSessionTag {
  static constexpr const char *Name      = "UI_SESSION_PROTOCOL";
  static constexpr const char *Members[] = { "BeginSession", "EndSession" };
};
UI_SESSION_PROTOCOL  mUiSessionTable = {
  QZ_DOUBLE_MEMBER (UiSessionTag, 0, UI_SESSION_PROTOCOL, BeginSession),
  QZ_DOUBLE_MEMBER (UiSessionTag, 1, UI_SESSION_PROTOCOL, EndSession),
};
// Goes up with BeginSession and down with EndSession. ShowNotice reads it to tell whether a notice
// fell inside a session.
int  mOpenSessions;

struct PlatformModeTag {
  static constexpr const char *Name      = "PLATFORM_MODE_PROTOCOL";
  static constexpr const char *Members[] = { "IsPlatformModeActive" };
};
PLATFORM_MODE_PROTOCOL  mPlatformMode = { QZ_DOUBLE_MEMBER (PlatformModeTag, 0, PLATFORM_MODE_PROTOCOL, IsPlatformModeActive) };

// Static storage leaves its members null, so it serves as an address to compare and not as
// something to call.
POPUP_PROTOCOL  mPopupTable;

struct FactoryModeTag {
  static constexpr const char *Name      = "FACTORY_MODE_PROTOCOL";
  static constexpr const char *Members[] = { "GetFactoryState", "SetFactoryState" };
};
FACTORY_MODE_PROTOCOL  mFactoryModeTable = {
  QZ_DOUBLE_MEMBER (FactoryModeTag, 0, FACTORY_MODE_PROTOCOL, GetFactoryState),
  QZ_DOUBLE_MEMBER (FactoryModeTag, 1, FACTORY_MODE_PROTOCOL, SetFactoryState),
};
std::vector<UINT32>  mFactoryStates;

struct NetworkTag {
  static constexpr const char *Name      = "NETWORK_STACK_START_PROTOCOL";
  static constexpr const char *Members[] = { "StartNetworkStack" };
};
NETWORK_STACK_START_PROTOCOL  mNetwork = { QZ_DOUBLE_MEMBER (NetworkTag, 0, NETWORK_STACK_START_PROTOCOL, StartNetworkStack) };

struct BootLogoTag {
  static constexpr const char *Name      = "EFI_BOOT_LOGO_PROTOCOL";
  static constexpr const char *Members[] = { "SetBootLogo" };
};
EFI_BOOT_LOGO_PROTOCOL  mBootLogo = { QZ_DOUBLE_MEMBER (BootLogoTag, 0, EFI_BOOT_LOGO_PROTOCOL, SetBootLogo) };

std::vector<NOTICE_SHOWN>  mNotices;

// The null handle asks for a new one, so each table gets a handle of its own. The core keeps the
// pointer, which is why the tables are static. A failed ASSERT leaves only this function, and the
// caller carries on.
void
Install (const EFI_GUID &Guid, VOID *Table)
{
  EFI_HANDLE  Handle = nullptr;
  ASSERT_EQ (Core ().InstallProtocol (&Handle, Guid, Table), EFI_SUCCESS);
}

//
// NAME_FILTER_PROTOCOL.
//
std::vector<std::u16string>  mNames;
// Counts every FilterIsNameListed call, including those with a null name.
size_t                       mNameQueries;

// MaxChars is only tested for zero. The name is read up to its terminator, and a repeated name is
// stored again.
EFI_STATUS EFIAPI
FilterAddName (CONST CHAR16 *Name, UINTN MaxChars)
{
  if ((Name == nullptr) || (MaxChars == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  mNames.emplace_back ((const char16_t *)Name);
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI
FilterIsNameListed (CONST CHAR16 *Name)
{
  mNameQueries++;
  if (Name == nullptr) {
    return FALSE;
  }
  for (const auto &Listed : mNames) {
    // Compares whole strings, with case significant.
    if (Listed == (const char16_t *)Name) {
      return TRUE;
    }
  }
  return FALSE;
}

NAME_FILTER_PROTOCOL  mNameFilter = { FilterAddName, FilterIsNameListed };

//
// Firmware volumes.
//
struct FAKE_FV {
  // The address of this member identifies the volume: FvFile compares it with the This pointer of
  // a call.
  EFI_FIRMWARE_VOLUME2_PROTOCOL           Fv;
  Bytes                                   Path;
  std::vector<std::pair<EFI_GUID, Bytes>> Files;
};
// Held by pointer because the core keeps addresses inside each element, which must not move when
// the vector grows.
std::vector<std::unique_ptr<FAKE_FV>>  mVolumes;

// Returns the first file with that GUID in the volume, or null for an unknown volume or name. The
// pointer leads into the volume's own data and lasts until the volumes are cleared.
const Bytes *
FvFile (CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *Name)
{
  for (auto &Volume : mVolumes) {
    if (&Volume->Fv == This) {
      for (auto &File : Volume->Files) {
        if (QzHost::GuidEqual (File.first, *Name)) {
          return &File.second;
        }
      }
    }
  }
  return nullptr;
}

// Follows the firmware volume buffer rule. A null *Buffer is allocated from pool and becomes the
// caller's to free. A buffer that is too small is left untouched and the needed size is reported:
// a 10-byte file offered 8 bytes sets *BufferSize to 10.
EFI_STATUS
CopyOut (const Bytes &Data, VOID **Buffer, UINTN *BufferSize)
{
  if (*Buffer == nullptr) {
    if (EFI_ERROR (Core ().BootServices ()->AllocatePool (EfiBootServicesData, Data.size (), Buffer))) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (*BufferSize < Data.size ()) {
    *BufferSize = Data.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (*Buffer, Data.data (), Data.size ());
  *BufferSize = Data.size ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FvReadFile (CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid, VOID **Buffer, UINTN *BufferSize,
            EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus)
{
  const Bytes  *File = FvFile (This, NameGuid);
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  *FoundType            = EFI_FV_FILETYPE_APPLICATION;
  *FileAttributes       = 0;
  *AuthenticationStatus = 0;
  // A null Buffer is a query for the size alone. It differs from a null *Buffer, for which CopyOut
  // allocates.
  if (Buffer == nullptr) {
    *BufferSize = File->size ();
    return EFI_SUCCESS;
  }
  return CopyOut (*File, Buffer, BufferSize);
}

EFI_STATUS EFIAPI
FvReadSection (CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType,
               UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize, UINT32 *AuthenticationStatus)
{
  const Bytes  *File = FvFile (This, NameGuid);
  // The file's whole contents count as its first PE32 section, so every other section type or
  // instance is not found.
  if ((File == nullptr) || (SectionType != EFI_SECTION_PE32) || (SectionInstance != 0)) {
    return EFI_NOT_FOUND;
  }
  *AuthenticationStatus = 0;
  return CopyOut (*File, Buffer, BufferSize);
}

//
// PCI functions and the USB host driver.
//
struct FAKE_PCI {
  EFI_PCI_IO_PROTOCOL  PciIo;
  // Zero except for the three class code bytes that AddPciDevice sets.
  UINT8                Config[256];
  Bytes                Path;
  // Filled by the first InstallProtocol call. UsbHostSupported matches controllers against it.
  EFI_HANDLE           Handle = nullptr;
};
std::vector<std::unique_ptr<FAKE_PCI>>  mPci;

FAKE_PCI *
PciOf (EFI_PCI_IO_PROTOCOL *This)
{
  for (auto &Device : mPci) {
    if (&Device->PciIo == This) {
      return Device.get ();
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI
PciConfigRead (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, VOID *Buffer)
{
  FAKE_PCI  *Device = PciOf (This);
  // Only byte-wide reads within the 256 bytes are answered. Offset 9 with count 3 covers the class
  // code, while offset 254 with count 3 would end at 257 and is refused.
  if ((Device == nullptr) || (Width != EfiPciIoWidthUint8) || (Offset + Count > sizeof (Device->Config))) {
    return EFI_UNSUPPORTED;
  }
  std::memcpy (Buffer, Device->Config + Offset, Count);
  return EFI_SUCCESS;
}

std::vector<USB_HOST_START>                          mStarts;
std::function<EFI_STATUS (const USB_HOST_START &)>  mOnStart;

EFI_STATUS EFIAPI
UsbHostSupported (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
  for (auto &Device : mPci) {
    // Offsets 11 and 10 hold the PCI base class and subclass, and 0x0C with 0x03 is a USB
    // controller. The interface byte is not looked at, so every host controller kind is accepted.
    if ((Device->Handle == Controller) && (Device->Config[11] == 0x0C) && (Device->Config[10] == 0x03)) {
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
UsbHostStart (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
  USB_HOST_START  Start = { Controller, PathBytes (Remaining) };
  // Recorded before the callback decides, so failed starts are kept too. The callback gets the
  // local record, which stays valid even if a nested start makes the vector grow.
  mStarts.push_back (Start);
  return mOnStart ? mOnStart (Start) : EFI_SUCCESS;
}

// Always succeeds and leaves the recorded starts as they are.
EFI_STATUS EFIAPI
UsbHostStop (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children)
{
  return EFI_SUCCESS;
}

EFI_DRIVER_BINDING_PROTOCOL  mUsbHostBinding;

}  // namespace

// Frees the volumes and PCI devices whose addresses were given to the core, so it belongs between
// POSTs and not in the middle of one. Handlers set through HostDouble are left alone here; each
// Install function sets its own again.
void
ResetTestDoubles ()
{
  mNotices.clear ();
  mOpenSessions = 0;
  mFactoryStates.clear ();
  mNames.clear ();
  mNameQueries = 0;
  mVolumes.clear ();
  mPci.clear ();
  mStarts.clear ();
  mOnStart = nullptr;
}

void
InstallNoticeDialog3 ()
{
  HostDouble (NoticeTag::Name).SetDefault ("ShowNotice", [] (const std::vector<uint64_t> &Args) -> uint64_t {
    NOTICE_SHOWN  Shown;
    // Texts are copied during the call, because the caller's strings may be gone when the test
    // looks at them.
    Shown.Title = TextAt (Args[0]);
    const auto  *Lines = (const CHAR16 *const *)(uintptr_t)Args[1];
    // A null array gives no lines, whatever count comes with it. The keys below follow the same
    // rule.
    for (uint64_t Index = 0; (Lines != nullptr) && (Index < Args[2]); Index++) {
      Shown.Lines.push_back (TextAt ((uint64_t)(uintptr_t)Lines[Index]));
    }
    const auto  *Keys = (const EFI_INPUT_KEY *)(uintptr_t)Args[3];
    for (uint64_t Index = 0; (Keys != nullptr) && (Index < Args[4]); Index++) {
      Shown.Keys.push_back (Keys[Index]);
    }
    Shown.ShowCountdown = Args[5] != 0;
    Shown.Seconds       = (UINTN)Args[6];
    Shown.Suppressible  = Args[8] != 0;
    Shown.InSession     = mOpenSessions > 0;
    mNotices.push_back (Shown);
    // The result pointer is optional. Where there is one, every notice answers 0 through it.
    if (Args[7] != 0) {
      *(UINTN *)(uintptr_t)Args[7] = 0;
    }
    return EFI_SUCCESS;
  });
  Install (gNoticeDialog3ProtocolGuid, &mNotice);
}

// Gives the live list, so a test can clear it between steps. ResetTestDoubles empties it as well.
std::vector<NOTICE_SHOWN> &
NoticesShown ()
{
  return mNotices;
}

void
InstallUiSession ()
{
  HostDouble (UiSessionTag::Name).SetDefault ("BeginSession", [] (const std::vector<uint64_t> &) -> uint64_t {
    mOpenSessions++;
    return EFI_SUCCESS;
  });
  HostDouble (UiSessionTag::Name).SetDefault ("EndSession", [] (const std::vector<uint64_t> &) -> uint64_t {
    mOpenSessions--;
    return EFI_SUCCESS;
  });
  Install (gUiSessionProtocolGuid, &mUiSessionTable);
}

void
InstallPlatformMode (bool Active)
{
  // A fixed word is enough here, since the call takes no decision from its arguments.
  HostDouble (PlatformModeTag::Name).SetDefault ("IsPlatformModeActive", Active ? 1 : 0);
  Install (gPlatformModeProtocolGuid, &mPlatformMode);
}

VOID *
InstallPopup ()
{
  Install (gPopupProtocolGuid, &mPopupTable);
  return &mPopupTable;
}

void
InstallFactoryMode (UINT32 State)
{
  // State is captured by value, so GetFactoryState keeps giving this answer even after
  // SetFactoryState stores something else.
  HostDouble (FactoryModeTag::Name).SetDefault ("GetFactoryState", [State] (const std::vector<uint64_t> &Args) -> uint64_t {
    *(UINT32 *)(uintptr_t)Args[0] = State;
    return EFI_SUCCESS;
  });
  HostDouble (FactoryModeTag::Name).SetDefault ("SetFactoryState", [] (const std::vector<uint64_t> &Args) -> uint64_t {
    UINT32  Value = *(const UINT32 *)(uintptr_t)Args[0];
    mFactoryStates.push_back (Value);
    // The trace also places the change among the other traced calls, which mFactoryStates cannot
    // show.
    Trace ().push_back ("SetFactoryState " + std::to_string (Value));
    return EFI_SUCCESS;
  });
  Install (gFactoryModeProtocolGuid, &mFactoryModeTable);
}

std::vector<UINT32> &
FactoryStatesSet ()
{
  return mFactoryStates;
}

void
InstallNetworkStackStart ()
{
  HostDouble (NetworkTag::Name).SetDefault ("StartNetworkStack", [] (const std::vector<uint64_t> &) -> uint64_t {
    Trace ().push_back ("StartNetworkStack");
    return EFI_SUCCESS;
  });
  Install (gNetworkStackStartProtocolGuid, &mNetwork);
}

void
InstallBootLogo ()
{
  HostDouble (BootLogoTag::Name).SetDefault ("SetBootLogo", [] (const std::vector<uint64_t> &) -> uint64_t {
    Trace ().push_back ("SetBootLogo");
    return EFI_SUCCESS;
  });
  Install (gEfiBootLogoProtocolGuid, &mBootLogo);
}

void
InstallNameFilter (const std::vector<std::u16string> &Names)
{
  // Replaces the list. Names added later through FilterAddName are appended to it, and the query
  // count is not touched.
  mNames = Names;
  Install (gNameFilterProtocolGuid, &mNameFilter);
}

size_t
NameFilterQueries ()
{
  return mNameQueries;
}

EFI_HANDLE
AddFirmwareVolume (const Bytes &Path, const std::vector<std::pair<EFI_GUID, Bytes>> &Files)
{
  auto  Volume = std::make_unique<FAKE_FV> ();
  // Members other than the two set below stay null, so a call to one of them fails at once.
  std::memset (&Volume->Fv, 0, sizeof (Volume->Fv));
  Volume->Fv.ReadFile    = FvReadFile;
  Volume->Fv.ReadSection = FvReadSection;
  Volume->Path           = Path;
  Volume->Files          = Files;
  EFI_HANDLE  Handle = nullptr;
  // Installs the copy held by the volume, because the caller's Path may not outlive the call.
  // EXPECT is used since ASSERT cannot return from a function with a result.
  EXPECT_EQ (Core ().InstallProtocol (&Handle, gEfiDevicePathProtocolGuid, Volume->Path.data ()), EFI_SUCCESS);
  // The handle filled by the first call is passed again, which puts both protocols on one handle.
  EXPECT_EQ (Core ().InstallProtocol (&Handle, gEfiFirmwareVolume2ProtocolGuid, &Volume->Fv), EFI_SUCCESS);
  // Moving the unique_ptr leaves the volume at the same address, so the pointers already installed
  // stay good.
  mVolumes.push_back (std::move (Volume));
  return Handle;
}

EFI_HANDLE
AddPciDevice (const Bytes &Path, UINT8 BaseClass, UINT8 SubClass, UINT8 Interface)
{
  auto  Device = std::make_unique<FAKE_PCI> ();
  std::memset (&Device->PciIo, 0, sizeof (Device->PciIo));
  std::memset (Device->Config, 0, sizeof (Device->Config));
  Device->PciIo.Pci.Read = PciConfigRead;
  // The class code lies in configuration space with its lowest byte first: an xHCI controller has
  // 0x30 at 9, 0x03 at 10 and 0x0C at 11.
  Device->Config[9]      = Interface;
  Device->Config[10]     = SubClass;
  Device->Config[11]     = BaseClass;
  Device->Path           = Path;
  EXPECT_EQ (Core ().InstallProtocol (&Device->Handle, gEfiDevicePathProtocolGuid, Device->Path.data ()), EFI_SUCCESS);
  EXPECT_EQ (Core ().InstallProtocol (&Device->Handle, gEfiPciIoProtocolGuid, &Device->PciIo), EFI_SUCCESS);
  // Copied out first, because Device is null after the move.
  EFI_HANDLE  Handle = Device->Handle;
  mPci.push_back (std::move (Device));
  return Handle;
}

void
InstallUsbHostDriver (std::function<EFI_STATUS (const USB_HOST_START &)> OnStart)
{
  // An empty OnStart is allowed, and UsbHostStart then returns EFI_SUCCESS.
  mOnStart        = std::move (OnStart);
  mUsbHostBinding = { UsbHostSupported, UsbHostStart, UsbHostStop, 0x20, Core ().CoreImageHandle (), nullptr };
  EFI_HANDLE  Handle = nullptr;
  ASSERT_EQ (Core ().InstallProtocol (&Handle, gEfiDriverBindingProtocolGuid, &mUsbHostBinding), EFI_SUCCESS);
  // The handle exists only after the install, so the binding is completed here.
  mUsbHostBinding.DriverBindingHandle = Handle;
}

std::vector<USB_HOST_START> &
UsbHostStarts ()
{
  return mStarts;
}

}  // namespace BootExecTest
