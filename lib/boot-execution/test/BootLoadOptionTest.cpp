/** @file  BootLoadOption and LaunchBootOption on the simulated platform: the order of a whole disk
           boot, a firmware-volume application, the session token, the boot-list filter, the
           Secure Boot notice, BBS options with and without the legacy hook, the Boot#### number
           of an unnumbered option, BootNext and BootCurrent on every exit, the memory-type PCD
           and the network start of LaunchBootOption. The loader is a registered image whose
           entry records what it saw (BootExecutionFixture.h). **/
#include "BootExecutionFixture.h"
#include "TestDoubles.h"
#include <HostStorage.h>
#include <Guid/MemoryTypeInformation.h>

#include <algorithm>

using namespace BootExecTest;

namespace {

const Bytes  kVolume    = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
const Bytes  kLoaderPath = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0), FileNode (u"\\EFI\\OS\\loader.efi") });
// Lies on the same volume, but no such file is added there, so loading it ends with EFI_NOT_FOUND.
const Bytes  kMissingPath = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0), FileNode (u"\\EFI\\OS\\gone.efi") });
// The same bytes serve as the file on the volume and as the key for RegisterBootTarget, which is
// how loading the file leads to the recording entry.
const Bytes  kLoader    = PeImage (0x8664, 10, "os-loader");
// Three bytes, so it can never be taken for one of the two-byte tags that receive the session
// token.
const Bytes  kOptionData = { 'o', 'p', 't' };
// Previous (HOB) and current (configuration table) pages of two memory types.
EFI_MEMORY_TYPE_INFORMATION  mCurrentUsage[] = { { EfiBootServicesData, 180 }, { EfiRuntimeServicesCode, 10 }, { 15, 0 } };
// Only boot services data differs from the current table, 100 pages here against 180 there, so it
// is the entry that has to grow.
const EFI_MEMORY_TYPE_INFORMATION  kPreviousUsage[] = { { EfiBootServicesData, 100 }, { EfiRuntimeServicesCode, 10 }, { 15, 0 } };

// Count is in entries: the addition happens on the typed pointer before the cast, so three entries
// give 24 bytes.
Bytes
MemoryTypeBytes (const EFI_MEMORY_TYPE_INFORMATION *Table, size_t Count)
{
  return Bytes ((const uint8_t *)Table, (const uint8_t *)(Table + Count));
}

// SetUp already starts a POST with all PCDs off. A test that needs other PCDs, HOBs or devices
// calls Start again, which discards that first POST and everything stored in it.
class BootLoadOptionTest : public ::testing::Test {
 protected:
  void SetUp () override { Start ({}); }

  // A POST with the loader's volume and the boot-list settings (UEFI entries 0002 and 0005).
  void Start (const BOOT_PCDS &Pcds, const std::function<void ()> &More = {})
  {
    StartPost ([&] {
      DefineBootPcds (Pcds);
      QzHost::HostStorage ().AddVolume (kVolume)->AddFile (u"\\EFI\\OS\\loader.efi", kLoader);
      if (More) {
        More ();
      }
    });
    // Written after StartPost because its cache drop erases these variables. They are needed at
    // all because an ordinary option is refused when no boot lists exist.
    BOOT_LISTS  Lists = DefaultBootLists ();
    Lists.Uefi = MakeRecord ({ 2, 5 });
    PutBootLists (Lists);
  }

  // Boot0002 is the loader with kOptionData.
  void PutLoaderOption ()
  {
    // Same description, path and data as the record most tests build under number 2, so the stored
    // variable and the record describe one option.
    PutVar (BootName (2), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"OS", kLoaderPath, kOptionData));
    PutOrder (u"BootOrder", { 2 });
  }

  static bool HasLiveImage (const std::string &Name)
  {
    for (EFI_HANDLE Image : Core ().Images ()) {
      if (Core ().ImageName (Image) == Name) {
        return true;
      }
    }
    return false;
  }
};

TEST_F (BootLoadOptionTest, DiskBootRunsItsStepsInOrder)
{
  // The previous usage arrives in a HOB, which has to exist before the core does, hence the second
  // Start.
  Start ({ .UpdateMemoryTypeInfo = true }, [] {
    QzHost::HostHobs ().AddGuidHob (gEfiMemoryTypeInformationGuid, MemoryTypeBytes (kPreviousUsage, 3));
  });
  // The current usage is a configuration table, so it can be installed only now that the core
  // exists.
  ASSERT_EQ (Core ().BootServices ()->InstallConfigurationTable ((EFI_GUID *)&gEfiMemoryTypeInformationGuid, mCurrentUsage),
             EFI_SUCCESS);
  PutLoaderOption ();
  PutVar (u"BootNext", gEfiGlobalVariableGuid, U16 ({ 2 }));
  RegisterBootTarget (kLoader, "loader");
  InstallBootLogo ();
  // Last step of the setup: the trace is compared as a whole below, and earlier service calls
  // would appear in it.
  TraceBootServices ();

  // Declared after Start, so that its destructor returns the record's memory to the pool of the
  // POST it came from.
  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, 2, u"OS", kLoaderPath, kOptionData), EFI_SUCCESS);
  Option->BootNext = TRUE;
  BootLoadOption (&Option.Record);
  EXPECT_EQ (Option->Status, EFI_SUCCESS);

  // The full list is compared, so an extra call fails the test just like a changed order. BootNext
  // is deleted before anything is started, ReadyToBoot is signalled before the image is loaded,
  // the memory types are saved between load and start, and the deletion of BootCurrent comes last.
  const std::vector<std::string>  Expected = {
    "SetVariable BootNext 0",
    "SetVariable BootCurrent 2",
    "StatusCode 03051001",
    "ReadyToBoot",
    "StatusCode 03058000",
    "LoadImage boot Success",
    "SetVariable MemoryTypeInformation 24",
    "SetWatchdogTimer 300",
    "StatusCode 03058001",
    "StartImage",
    "Entry loader",
    "StartImage returned Success",
    "SetWatchdogTimer 0",
    "SetBootLogo",
    "SetVariable BootCurrent 0",
  };
  EXPECT_EQ (Trace (), Expected);

  ASSERT_EQ (TargetRuns ().size (), 1U);
  const TARGET_RUN  &Run = TargetRuns ()[0];
  EXPECT_TRUE (Run.HasBootCurrent);
  EXPECT_EQ (Run.BootCurrent, 2);
  // The exact value holds because no simulated time passes between arming the watchdog and
  // entering the image.
  EXPECT_EQ (Run.WatchdogLeftNs, 300ull * 1000000000ull);
  EXPECT_EQ (Run.LoadOptions, kOptionData);
  EXPECT_TRUE (Run.ParentNull);
  EXPECT_EQ (Run.ReadyToBootSeen, 1U);
  EXPECT_EQ (Core ().WatchdogDeadlineNs (), 0U);
  EXPECT_FALSE (HasVar (BOOT_CURRENT_VARIABLE, gEfiGlobalVariableGuid));
  // BootCurrent was written BS|RT, two bytes.
  bool  Written = false;
  // The variable is deleted by now, so its attributes can be read only from the write log. The
  // size test skips the deletion, which has no data.
  for (const auto &Write : Store ().Writes ()) {
    if ((Write.Name == BOOT_CURRENT_VARIABLE) && (Write.Data.size () == 2)) {
      Written = (Write.Attributes == (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) &&
                (Write.Data == U16 ({ 2 }));
    }
  }
  EXPECT_TRUE (Written);
  for (const auto &Code : QzHost::HostStatusCodes ()) {
    EXPECT_TRUE (Code.HasCaller && QzHost::GuidEqual (Code.CallerId, gRecoveryAgentModuleGuid)) << std::hex << Code.Value;
  }
  // The memory-type table grew for the next boot: 180 + 180 / 4.
  Bytes  Types = GetVar (EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, gEfiMemoryTypeInformationGuid);
  // The size has to be right before the next line reads the buffer as a table.
  ASSERT_EQ (Types.size (), sizeof (kPreviousUsage));
  EXPECT_EQ (((const EFI_MEMORY_TYPE_INFORMATION *)Types.data ())[0].NumberOfPages, 225U);
}

TEST_F (BootLoadOptionTest, FirmwareVolumeApplicationStartsWithoutReadyToBoot)
{
  const EFI_GUID  App    = { 0x148DDB48, 0x096A, 0x43CF, { 0x98, 0x25, 0xCF, 0xF3, 0x0E, 0x55, 0xDE, 0xDA } };
  const Bytes     Image  = PeImage (0x8664, 10, "fv-app");
  const Bytes     FvPath = Path ({ MemMapNode (0xFF800000) });
  // The file in the volume and the registered target share the same bytes, as with the loader on
  // disk.
  AddFirmwareVolume (FvPath, { { App, Image } });
  RegisterBootTarget (Image, "fv-app");
  TraceBootServices ();

  OptionHolder  Option;
  // The application category bit is what this case is about: the disk boot, whose option lacks it,
  // signals ReadyToBoot once, and this one must not signal it.
  ASSERT_EQ (MakeOption (&Option.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"Diagnostics",
                         Path ({ MemMapNode (0xFF800000), FvFileNode (App) }), {}, 0,
                         LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP_BIT),
            EFI_SUCCESS);
  BootLoadOption (&Option.Record);
  EXPECT_EQ (Option->Status, EFI_SUCCESS);
  ASSERT_EQ (TargetRuns ().size (), 1U);
  EXPECT_EQ (ReadyToBootCount (), 0U);
  EXPECT_EQ (TraceIndex ("StatusCode 03051001"), -1);
  // Shows that tracing worked, without which the -1 above would prove nothing.
  EXPECT_NE (TraceIndex ("StartImage"), -1);
}

// A USB stick (SanDisk, mass storage) whose volume holds the default boot file.
const Bytes  kStick          = Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (1) });
// The full path of the same file that the firmware would pick by default when given kStick alone.
const Bytes  kStickFile      = Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (1), FileNode (u"\\EFI\\BOOT\\BOOTX64.EFI") });
// 0xFFFF and 0xFF match any vendor, product, subclass and protocol, and class 8 is mass storage.
// With no PCI or port node in it, the path fits whichever matching device is found.
const Bytes  kStickShortForm = Path ({ UsbClassNode (0xFFFF, 0xFFFF, 8, 0xFF, 0xFF), FileNode (u"\\EFI\\BOOT\\BOOTX64.EFI") });
// Its tag differs from the loader's, so the recorded name tells which of the two images was
// started.
const Bytes  kStickLoader    = PeImage (0x8664, 10, "stick-loader");

struct TOKEN_CASE {
  const char   *Label;
  // Without this printer gtest would dump the raw bytes of the struct in its messages.
  BOOT_EXEC_CASE_PRINTS_LABEL (TOKEN_CASE)
  Bytes        OptionalData;
  bool         GetsToken;
  // A pointer, because the test compares it with the address of kLoaderPath to know which image
  // should have run.
  const Bytes  *FilePath = &kLoaderPath;
};

// Inherits the parameter interface separately, since the base fixture is a plain test and its
// SetUp is needed as well.
class SessionTokenTest : public BootLoadOptionTest, public ::testing::WithParamInterface<TOKEN_CASE> {};

// The token may go only to the file that the option itself names. When the loader finds a default
// file or a matching USB device on its own, the image still starts but gets just the plain tag.
TEST_P (SessionTokenTest, OnlyTheTwoByteTagsAtTheOptionsOwnPathReceiveTheToken)
{
  const TOKEN_CASE  &Case = GetParam ();
  // The device and its volume are registered under the same path, so the stick can be found both
  // by its USB class and as a file system.
  Start ({}, [] {
    QzHost::UsbDescriptors  Stick;
    Stick.VendorId = 0x0781;
    Stick.Class    = 8;
    QzHost::HostStorage ().AddUsbDevice (kStick, Stick);
    QzHost::HostStorage ().AddVolume (kStick)->AddFile (u"\\EFI\\BOOT\\BOOTX64.EFI", kStickLoader);
  });
  // Set after Start, which clears the token. The bytes C0, C1 and so on are distinct and not zero,
  // so neither cleared memory nor the tag can be mistaken for them.
  for (size_t Index = 0; Index < sizeof (mSessionToken.Bytes); Index++) {
    mSessionToken.Bytes[Index] = (UINT8)(0xC0 + Index);
  }
  RegisterBootTarget (kLoader, "loader");
  RegisterBootTarget (kStickLoader, "stick");

  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"Recovery agent", *Case.FilePath, Case.OptionalData,
                         0, LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP_BIT),
            EFI_SUCCESS);
  BootLoadOption (&Option.Record);
  ASSERT_EQ (Option->Status, EFI_SUCCESS);
  ASSERT_EQ (TargetRuns ().size (), 1U);
  const TARGET_RUN  &Run = TargetRuns ()[0];
  EXPECT_EQ (Run.Name, (Case.FilePath == &kLoaderPath) ? "loader" : "stick");

  Bytes  Token (mSessionToken.Bytes, mSessionToken.Bytes + sizeof (mSessionToken.Bytes));
  if (Case.GetsToken) {
    EXPECT_EQ (Run.LoadOptions, Concat ({ Case.OptionalData, Token }));
    // The image receives the tag followed by the token, and the library's global buffer holds the
    // same bytes while the image runs.
    EXPECT_EQ (Run.TokenCopyAtEntry, Concat ({ Case.OptionalData, Token }));
  } else {
    EXPECT_EQ (Run.LoadOptions, Case.OptionalData);
    // Without optional data the image must see a null pointer, not a pointer to an empty buffer.
    EXPECT_EQ (Run.LoadOptionsNull, Case.OptionalData.empty ());
  }
  // Read after the boot has returned: 34 bytes, two for the tag and 32 for the token, must all be
  // zero again.
  const auto  *Copy = (const uint8_t *)&mTokenOptionalData;
  EXPECT_EQ (Bytes (Copy, Copy + sizeof (mTokenOptionalData)), Bytes (34, 0)) << "wiped when the image returned";
  // No freed pool block may still contain the token, so a pool copy has to be wiped before it is
  // released.
  EXPECT_EQ (Core ().FreedContaining (Token.data (), Token.size ()), 0U);
}

// A tag counts only with both bytes right and nothing after them: 11 0F qualifies, while 12 0F, 11
// 0F 00 and 11 alone do not. The last row starts the same stick file as the three before it, but
// by its full path, which shows that the path form decides and not the device.
const TOKEN_CASE  mTokenCases[] = {
  { "F11Recovery", { 0x11, 0x0F }, true },
  { "RecoveryAgent", { 0xF0, 0x00 }, true },
  { "OtherTag", { 0x12, 0x0F }, false },
  { "ThreeBytes", { 0x11, 0x0F, 0x00 }, false },
  { "OneByte", { 0x11 }, false },
  { "None", {}, false },
  // Another file than the option names: whatever volume or USB device matched first.
  { "F11DefaultFileOfTheVolume", { 0x11, 0x0F }, false, &kStick },
  { "RecoveryAgentDefaultFileOfTheVolume", { 0xF0, 0x00 }, false, &kStick },
  { "F11UsbClassShortForm", { 0x11, 0x0F }, false, &kStickShortForm },
  { "F11StickFullPath", { 0x11, 0x0F }, true, &kStickFile },
};
// Labels become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P (Tags, SessionTokenTest, ::testing::ValuesIn (mTokenCases), CaseName<TOKEN_CASE>);

struct ALLOWED_CASE {
  const char  *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (ALLOWED_CASE)
  Bytes       FilePath;
  // Number 5 is listed in both boot-order records and 7 in neither, so EntryEnabled matters only
  // to the rows that use 5.
  UINTN       Number;
  UINT32      Attributes;
  UINT32      ExtAttributes;
  bool        Signed;          // the option carries the trailer signature
  bool        Lists;           // the three boot-list variables exist
  UINT8       UefiListEnabled;
  UINT8       LegacyListEnabled;
  UINT8       EntryEnabled;    // of number 5 in its record
  UINT8       Usb;
  UINT8       Cdrom;
  bool        Allowed;
};

// Starts a bare POST without the boot lists that BootLoadOptionTest would write, because their
// absence is one of the cases.
class IsBootOptionAllowedTest : public ::testing::TestWithParam<ALLOWED_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

const Bytes  kSata  = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
const Bytes  kUsb   = Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (1) });
// Differs from kUsb by the IPv4 node alone, which turns the USB path from storage into a network
// device.
const Bytes  kUsbIp = Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (1), Ipv4Node () });
const Bytes  kBbs   = Path ({ BbsNode (2) });
constexpr UINT32  kApp = LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP_BIT;
// The class is a field inside the extended attributes, so its value has to be shifted into place.
constexpr UINT32  kRemovable = LOAD_OPTION_CLASS_REMOVABLE << EXT_ATTR_CLASS_SHIFT;

TEST_P (IsBootOptionAllowedTest, FollowsTheBootListSettings)
{
  const ALLOWED_CASE  &Case = GetParam ();
  if (Case.Lists) {
    BOOT_LISTS  Lists = DefaultBootLists ();
    // Both records list number 5 with the same setting, so a row need not say which of them
    // applies to its option.
    Lists.Uefi           = MakeRecord ({ 5 }, Case.UefiListEnabled, { Case.EntryEnabled });
    Lists.Legacy         = MakeRecord ({ 5 }, Case.LegacyListEnabled, { Case.EntryEnabled });
    Lists.UsbStorageBoot = Case.Usb;
    Lists.CdromBoot      = Case.Cdrom;
    PutBootLists (Lists);
  }
  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, Case.Number, u"Option", Case.FilePath, { 1, 0 }, Case.ExtAttributes, Case.Attributes),
             EFI_SUCCESS);
  // MakeOption always signs. Clearing the signature here leaves the extended attributes in place,
  // so the case can show that they are ignored without it.
  if (!Case.Signed) {
    Option->Signature = 0;
  }
  EXPECT_EQ (IsBootOptionAllowed (&Option.Record), Case.Allowed ? TRUE : FALSE);
}

// PlainDisk is the baseline, and most other rows change one or two columns from it or from a
// neighbour. An application passes even with the UEFI list off or no lists at all, a BBS path
// follows the legacy list instead of the UEFI one, and the USB switch stops storage but not a
// network device on USB.
const ALLOWED_CASE  mAllowedCases[] = {
  //  Label                     Path    No  Attributes          Ext                Signed Lists Uefi Leg  Entry Usb Cd  Allowed
  { "PlainDisk",               kSata,  7, LOAD_OPTION_ACTIVE, 0,                 true,  true,  1,  1,   1,    1,  1,  true  },
  { "NoBootLists",             kSata,  7, LOAD_OPTION_ACTIVE, 0,                 true,  false, 1,  1,   1,    1,  1,  false },
  { "ApplicationWithoutLists", kSata,  7, kApp,               0,                 true,  false, 1,  1,   1,    1,  1,  true  },
  { "UefiListOff",             kSata,  7, LOAD_OPTION_ACTIVE, 0,                 true,  true,  0,  1,   1,    1,  1,  false },
  { "ApplicationUefiListOff",  kSata,  7, kApp,               0,                 true,  true,  0,  1,   1,    1,  1,  true  },
  { "BbsLegacyListOff",        kBbs,   7, LOAD_OPTION_ACTIVE, 0,                 true,  true,  1,  0,   1,    1,  1,  false },
  { "BbsUefiListOff",          kBbs,   7, LOAD_OPTION_ACTIVE, 0,                 true,  true,  0,  1,   1,    1,  1,  true  },
  { "DisabledInList",          kSata,  5, LOAD_OPTION_ACTIVE, 0,                 true,  true,  1,  1,   0,    1,  1,  false },
  { "EnabledInList",           kSata,  5, LOAD_OPTION_ACTIVE, 0,                 true,  true,  1,  1,   1,    1,  1,  true  },
  { "UsbStorageOff",           kUsb,   7, LOAD_OPTION_ACTIVE, 0,                 true,  true,  1,  1,   1,    0,  1,  false },
  { "UsbStorageOn",            kUsb,   7, LOAD_OPTION_ACTIVE, 0,                 true,  true,  1,  1,   1,    1,  1,  true  },
  { "UsbNetworkStorageOff",    kUsbIp, 7, LOAD_OPTION_ACTIVE, 0,                 true,  true,  1,  1,   1,    0,  1,  true  },
  { "CdromOff",                kSata,  7, LOAD_OPTION_ACTIVE, kRemovable,        true,  true,  1,  1,   1,    1,  0,  false },
  { "CdromOn",                 kSata,  7, LOAD_OPTION_ACTIVE, kRemovable,        true,  true,  1,  1,   1,    1,  1,  true  },
  { "ExtDisabled",             kSata,  7, LOAD_OPTION_ACTIVE, EXT_ATTR_DISABLED, true,  true,  1,  1,   1,    1,  1,  false },
  { "ExtDisabledNoSignature",  kSata,  7, LOAD_OPTION_ACTIVE, EXT_ATTR_DISABLED, false, true,  1,  1,   1,    1,  1,  true  },
};
INSTANTIATE_TEST_SUITE_P (Cases, IsBootOptionAllowedTest, ::testing::ValuesIn (mAllowedCases), CaseName<ALLOWED_CASE>);

TEST_F (BootLoadOptionTest, RefusedOptionTouchesNoVariable)
{
  BOOT_LISTS  Lists = DefaultBootLists ();
  // The whole UEFI list is switched off, which is enough to refuse the option.
  Lists.Uefi = MakeRecord ({ 2 }, 0);
  PutBootLists (Lists);
  RegisterBootTarget (kLoader, "loader");
  // Cleared after the setup, so whatever is in the log later was written by the library.
  Store ().ClearWriteLog ();

  OptionHolder  Option;
  // Without a number the option would get a new Boot#### variable if it were accepted; the empty
  // log shows that the refusal comes first.
  ASSERT_EQ (MakeOption (&Option.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"OS", kLoaderPath), EFI_SUCCESS);
  BootLoadOption (&Option.Record);
  EXPECT_EQ (Option->Status, EFI_UNSUPPORTED);
  EXPECT_TRUE (Store ().Writes ().empty ());
  EXPECT_TRUE (TargetRuns ().empty ());
  EXPECT_FALSE (IsBootOptionAllowed (nullptr));
}

struct NOTICE_CASE {
  const char  *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (NOTICE_CASE)
  int         SecureBoot;      // -1: variable missing
  bool        PlatformMode;
  bool        Shown;
};

class SecureBootNoticeTest : public BootLoadOptionTest, public ::testing::WithParamInterface<NOTICE_CASE> {};

TEST_P (SecureBootNoticeTest, ShownOnceWhenSecureBootRefusedTheImage)
{
  const NOTICE_CASE  &Case = GetParam ();
  // A negative value leaves the variable out altogether, which is not the same state as one that
  // holds 0.
  if (Case.SecureBoot >= 0) {
    PutVar (SECURE_BOOT_VARIABLE, gEfiGlobalVariableGuid, { (uint8_t)Case.SecureBoot }, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  }
  if (Case.PlatformMode) {
    InstallPlatformMode (true);
  }
  InstallNoticeDialog3 ();
  InstallUiSession ();
  // The verdict makes LoadImage return EFI_SECURITY_VIOLATION. The image can still be left in
  // memory then, which is why the test also checks that it was unloaded.
  RegisterBootTarget (kLoader, "loader", EFI_SUCCESS, EFI_SECURITY_VIOLATION);
  PutLoaderOption ();
  TraceBootServices ();

  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, 2, u"OS", kLoaderPath, kOptionData), EFI_SUCCESS);
  BootLoadOption (&Option.Record);
  EXPECT_EQ (Option->Status, EFI_SECURITY_VIOLATION);
  EXPECT_TRUE (TargetRuns ().empty ());
  EXPECT_FALSE (HasVar (BOOT_CURRENT_VARIABLE, gEfiGlobalVariableGuid));
  EXPECT_FALSE (HasLiveImage ("loader")) << "the refused image is unloaded";
  EXPECT_NE (TraceIndex ("StatusCode 03051002"), -1);

  if (!Case.Shown) {
    // The dialog and the session are installed in all cases, so an empty list here means that the
    // library chose not to show the notice.
    EXPECT_TRUE (NoticesShown ().empty ());
    return;
  }
  ASSERT_EQ (NoticesShown ().size (), 1U);
  const NOTICE_SHOWN  &Notice = NoticesShown ()[0];
  EXPECT_EQ (Notice.Title, u"Secure Boot");
  EXPECT_EQ (Notice.Lines, (std::vector<std::u16string>{ u"Selected boot image did not authenticate.",
                                                         u"Please press enter to attempt boot to next device." }));
  // Enter is the only key the notice accepts: scan code 0 with a carriage return.
  ASSERT_EQ (Notice.Keys.size (), 1U);
  EXPECT_EQ (Notice.Keys[0].ScanCode, 0);
  EXPECT_EQ (Notice.Keys[0].UnicodeChar, 0x000D);
  EXPECT_FALSE (Notice.ShowCountdown);
  EXPECT_EQ (Notice.Seconds, 0U);
  EXPECT_TRUE (Notice.Suppressible);
  EXPECT_TRUE (Notice.InSession);
  // The session opened for the notice must be closed again, and only once.
  EXPECT_EQ (QzHost::HostDouble ("UI_SESSION_PROTOCOL").CallCount ("EndSession"), 1U);
}

// The notice needs Secure Boot on and platform mode absent. The other rows end with the same load
// error but stay silent, and a missing variable counts as off.
const NOTICE_CASE  mNoticeCases[] = {
  { "SecureBootOn", 1, false, true },
  { "PlatformMode", 1, true, false },
  { "SecureBootOff", 0, false, false },
  { "NoSecureBootVariable", -1, false, false },
};
INSTANTIATE_TEST_SUITE_P (Cases, SecureBootNoticeTest, ::testing::ValuesIn (mNoticeCases), CaseName<NOTICE_CASE>);

// The hook is a plain function pointer without a context argument, so it passes what it saw to the
// test through this global.
LOAD_OPTION_RECORD  *mHookedOption;

EFI_STATUS
RecordingLegacyHook (LOAD_OPTION_RECORD *Option)
{
  mHookedOption  = Option;
  Option->Status = EFI_ABORTED;
  // Looked up while the hook runs, because BootCurrent is deleted again by the time BootLoadOption
  // returns.
  Trace ().push_back (std::string ("LegacyBoot BootCurrent=") +
                      (HasVar (BOOT_CURRENT_VARIABLE, gEfiGlobalVariableGuid) ? "set" : "missing"));
  return EFI_ABORTED;
}

TEST_F (BootLoadOptionTest, BbsOptionWithAndWithoutTheLegacyHook)
{
  for (bool Hook : { false, true }) {
    // A new POST for each round resets the ReadyToBoot count and the trace, so both rounds can
    // expect a count of 1.
    Start ({});
    TraceBootServices ();
    mHookedOption   = nullptr;
    mLegacyBootHook = Hook ? RecordingLegacyHook : nullptr;
    OptionHolder  Option;
    ASSERT_EQ (MakeOption (&Option.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"Legacy HDD", Path ({ BbsNode (2) }), { 1, 0 }),
               EFI_SUCCESS);
    BootLoadOption (&Option.Record);
    // The hook pointer is shared by the whole process, so it is cleared as soon as the boot has
    // returned.
    mLegacyBootHook = nullptr;

    // Without a hook a BBS option is unsupported; with one, the status set by the hook is kept.
    EXPECT_EQ (Option->Status, Hook ? EFI_ABORTED : EFI_UNSUPPORTED) << Hook;
    EXPECT_EQ (mHookedOption, Hook ? &Option.Record : nullptr);
    EXPECT_EQ (ReadyToBootCount (), 1U) << "ReadyToBoot ran before the BBS branch";
    EXPECT_EQ (TraceIndex ("LoadImage"), -1);
    EXPECT_FALSE (HasVar (BOOT_CURRENT_VARIABLE, gEfiGlobalVariableGuid)) << "deleted after the BBS branch too";
    if (Hook) {
      EXPECT_NE (TraceIndex ("LegacyBoot BootCurrent=set"), -1);
    }
  }
}

TEST_F (BootLoadOptionTest, UnnumberedOptionIsWrittenUnderAFreeNumberAndBootOrderStays)
{
  // Boot0000 is an OS entry that BootOrder leaves out: its number is not free.
  PutVar (BootName (0), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"Other", kMissingPath));
  // Numbers 0 and 1 are now both taken, although BootOrder lists only 1, so the first free number
  // is 2.
  PutVar (BootName (1), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"Other 2", kMissingPath));
  PutOrder (u"BootOrder", { 1 });
  RegisterBootTarget (kLoader, "loader");

  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"OS", kLoaderPath, kOptionData), EFI_SUCCESS);
  BootLoadOption (&Option.Record);
  EXPECT_EQ (Option->Status, EFI_SUCCESS);
  EXPECT_EQ (Option->OptionNumber, (UINTN)LOAD_OPTION_NUMBER_UNASSIGNED) << "the record's number is restored";
  // The option is stored in full, trailer included, under the new number, while the entry missing
  // from BootOrder stays as it was.
  EXPECT_EQ (GetVar (BootName (2), gEfiGlobalVariableGuid), OptionVariable (LOAD_OPTION_ACTIVE, u"OS", kLoaderPath, kOptionData));
  EXPECT_EQ (GetVar (BootName (0), gEfiGlobalVariableGuid), OptionVariable (LOAD_OPTION_ACTIVE, u"Other", kMissingPath));
  EXPECT_EQ (GetOrder (u"BootOrder"), (std::vector<UINT16>{ 1 }));
  ASSERT_EQ (TargetRuns ().size (), 1U);
  // The image sees the number the option was given for this boot, even though the record is back
  // to unassigned afterwards.
  EXPECT_EQ (TargetRuns ()[0].BootCurrent, 2);
}

TEST_F (BootLoadOptionTest, FailedBootCurrentWriteIsReportedAndTheBootGoesOn)
{
  PutLoaderOption ();
  RegisterBootTarget (kLoader, "loader");
  // Makes a single write of this variable fail; the loader then runs without a BootCurrent, which
  // must not stop the boot.
  Store ().FailNextSet (EFI_WRITE_PROTECTED, BOOT_CURRENT_VARIABLE);

  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, 2, u"OS", kLoaderPath, kOptionData), EFI_SUCCESS);
  BootLoadOption (&Option.Record);
  EXPECT_EQ (Option->Status, EFI_SUCCESS);
  ASSERT_EQ (TargetRuns ().size (), 1U);
  EXPECT_FALSE (TargetRuns ()[0].HasBootCurrent);

  // The report names the variable and carries what was to be written.
  const QzHost::StatusCodeRecord  *Report = nullptr;
  // Other status codes are reported during the boot as well, so the one for the failed write is
  // picked out by its value.
  for (const auto &Code : QzHost::HostStatusCodes ()) {
    if (Code.Value == BOOT_MANAGER_SET_VARIABLE_ERROR) {
      Report = &Code;
    }
  }
  ASSERT_NE (Report, nullptr);
  EXPECT_EQ (Report->Type, (EFI_STATUS_CODE_TYPE)(EFI_ERROR_CODE | EFI_ERROR_MINOR));
  EXPECT_TRUE (QzHost::GuidEqual (Report->CallerId, gRecoveryAgentModuleGuid));
  Bytes  Name = Utf16z (BOOT_CURRENT_VARIABLE);
  Bytes  Data (Report->Data.begin (), Report->Data.end ());
  EXPECT_NE (std::search (Data.begin (), Data.end (), Name.begin (), Name.end ()), Data.end ());
  // The report must end with the variable's name, its terminator and the value 02 00, in that
  // order and with nothing behind them.
  Bytes  Tail = Concat ({ Name, U16 ({ 2 }) });
  // The length is compared first, because stepping back by more than the report holds would leave
  // the buffer.
  EXPECT_TRUE ((Data.size () >= Tail.size ()) && std::equal (Tail.begin (), Tail.end (), Data.end () - (ptrdiff_t)Tail.size ()));
}

TEST_F (BootLoadOptionTest, FailedWriteOfTheNewNumberEndsBeforeBootCurrent)
{
  RegisterBootTarget (kLoader, "loader");
  // No Boot#### variable exists in this test, so Boot0000 is the free number that the library will
  // try to write.
  Store ().FailNextSet (EFI_OUT_OF_RESOURCES, u"Boot0000");
  Store ().ClearWriteLog ();

  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"OS", kLoaderPath), EFI_SUCCESS);
  BootLoadOption (&Option.Record);
  EXPECT_EQ (Option->Status, EFI_OUT_OF_RESOURCES);
  // Rules out a deletion too: the attempt ends before BootCurrent is touched in any way.
  for (const auto &Write : Store ().Writes ()) {
    EXPECT_NE (Write.Name, BOOT_CURRENT_VARIABLE);
  }
  EXPECT_TRUE (TargetRuns ().empty ());
}

// Verdict is what loading the image returns, ImageResult is what its entry returns, and Status is
// what the option must report in the end.
struct EXIT_CASE {
  const char  *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (EXIT_CASE)
  Bytes       FilePath;
  EFI_STATUS  Verdict;
  EFI_STATUS  ImageResult;
  EFI_STATUS  Status;
  const char  *ErrorCode;     // status code expected, or nullptr
};

class BootCurrentExitTest : public BootLoadOptionTest, public ::testing::WithParamInterface<EXIT_CASE> {};

TEST_P (BootCurrentExitTest, BootCurrentNeverOutlivesTheAttempt)
{
  const EXIT_CASE  &Case = GetParam ();
  RegisterBootTarget (kLoader, "loader", Case.ImageResult, Case.Verdict);
  PutLoaderOption ();
  TraceBootServices ();

  OptionHolder  Option;
  ASSERT_EQ (MakeOption (&Option.Record, 2, u"OS", Case.FilePath, kOptionData), EFI_SUCCESS);
  BootLoadOption (&Option.Record);
  EXPECT_EQ (Option->Status, Case.Status);
  EXPECT_NE (TraceIndex ("SetVariable BootCurrent 2"), -1);
  // The deletion has to be the very last traced call, so no later step of the boot runs without
  // BootCurrent.
  EXPECT_EQ (Trace ().back (), "SetVariable BootCurrent 0");
  EXPECT_FALSE (HasVar (BOOT_CURRENT_VARIABLE, gEfiGlobalVariableGuid));
  EXPECT_EQ (Core ().WatchdogDeadlineNs (), 0U) << "the watchdog is off again";
  if (Case.ErrorCode != nullptr) {
    EXPECT_NE (TraceIndex (std::string ("StatusCode ") + Case.ErrorCode), -1);
  }
}

// One row for each way out: a normal return, a file that does not exist, an image refused at load
// and an image that returns an error. The two load failures share one status code, and the failed
// start has its own.
const EXIT_CASE  mExitCases[] = {
  { "Started", kLoaderPath, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, nullptr },
  { "NoImage", kMissingPath, EFI_SUCCESS, EFI_SUCCESS, EFI_NOT_FOUND, "03051002" },
  { "LoadRefused", kLoaderPath, EFI_ACCESS_DENIED, EFI_SUCCESS, EFI_ACCESS_DENIED, "03051002" },
  { "StartFailed", kLoaderPath, EFI_SUCCESS, EFI_LOAD_ERROR, EFI_LOAD_ERROR, "03051003" },
};
INSTANTIATE_TEST_SUITE_P (Cases, BootCurrentExitTest, ::testing::ValuesIn (mExitCases), CaseName<EXIT_CASE>);

TEST_F (BootLoadOptionTest, BootNextIsDeletedOnlyForABootNextOption)
{
  for (bool BootNext : { false, true }) {
    // The new POST keeps the rounds apart, so the second does not depend on what the first left in
    // the store.
    Start ({});
    PutLoaderOption ();
    PutVar (u"BootNext", gEfiGlobalVariableGuid, U16 ({ 2 }));
    RegisterBootTarget (kLoader, "loader");
    OptionHolder  Option;
    ASSERT_EQ (MakeOption (&Option.Record, 2, u"OS", kLoaderPath, kOptionData), EFI_SUCCESS);
    Option->BootNext = BootNext;
    BootLoadOption (&Option.Record);
    EXPECT_EQ (Option->Status, EFI_SUCCESS);
    // Number 2 matches BootNext in both rounds. The record's BootNext flag decides, not the
    // matching number.
    EXPECT_EQ (HasVar (u"BootNext", gEfiGlobalVariableGuid), !BootNext);
  }
}

struct BOOT_NEXT_CASE {
  const char  *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (BOOT_NEXT_CASE)
  UINTN       Number;          // the option's OptionNumber
  UINT16      BootNext;
  bool        FailNewNumber;   // writing the option under a free number fails
  EFI_STATUS  Status;
  bool        BootNextLeft;
};

class RefusedBootNextTest : public BootLoadOptionTest, public ::testing::WithParamInterface<BOOT_NEXT_CASE> {};

// Boot0005 is the loader, listed in QZ_UefiBootOrder with EntryEnabled 0.
TEST_P (RefusedBootNextTest, ABootNextThatCannotBootIsDropped)
{
  const BOOT_NEXT_CASE  &Case = GetParam ();
  BOOT_LISTS  Lists = DefaultBootLists ();
  // Entry 5 is disabled while 2 stays enabled, so options that resolve to Boot0005 are refused.
  Lists.Uefi = MakeRecord ({ 2, 5 }, 1, { 1, 0 });
  PutBootLists (Lists);
  PutVar (BootName (5), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"OS", kLoaderPath, kOptionData));
  PutOrder (u"BootOrder", { 5 });
  PutVar (u"BootNext", gEfiGlobalVariableGuid, U16 ({ Case.BootNext }));
  if (Case.FailNewNumber) {
    // Boot0005 is the only stored option, which makes Boot0000 the first free number.
    Store ().FailNextSet (EFI_OUT_OF_RESOURCES, u"Boot0000");
  }
  RegisterBootTarget (kLoader, "loader");

  {
    OptionHolder  Option;
    // The other description matters in the failing case: it keeps the record from matching
    // Boot0005, so the library has to write it under a new number.
    ASSERT_EQ (MakeOption (&Option.Record, Case.Number, Case.FailNewNumber ? u"Other OS" : u"OS", kLoaderPath, kOptionData),
               EFI_SUCCESS);
    Option->BootNext = TRUE;
    BootLoadOption (&Option.Record);
    EXPECT_EQ (Option->Status, Case.Status);
  }
  EXPECT_TRUE (TargetRuns ().empty ());
  EXPECT_FALSE (HasVar (BOOT_CURRENT_VARIABLE, gEfiGlobalVariableGuid));
  // BootNext is NV: what is left here is what the next POST's full-boot decision sees.
  EXPECT_EQ (HasVar (u"BootNext", gEfiGlobalVariableGuid), Case.BootNextLeft);
}

// BootNext is dropped when it names the option that could not boot and kept when it names another
// one. In the second row option 5 is refused while BootNext says 2, so the 2 survives. The last
// row shows that failing to get a number counts as not booting, and the 7 is removed.
const BOOT_NEXT_CASE  mBootNextCases[] = {
  { "DisabledEntryNamedByBootNext", 5, 5, false, EFI_UNSUPPORTED, false },
  { "DisabledEntryWhileBootNextNamesAnother", 5, 2, false, EFI_UNSUPPORTED, true },
  // Found as Boot0005 by its content: refused under that number too.
  { "UnnumberedCopyOfTheDisabledEntry", LOAD_OPTION_NUMBER_UNASSIGNED, 5, false, EFI_UNSUPPORTED, false },
  { "NumberThatCannotBeBound", 7, 7, true, EFI_OUT_OF_RESOURCES, false },
};
INSTANTIATE_TEST_SUITE_P (Cases, RefusedBootNextTest, ::testing::ValuesIn (mBootNextCases), CaseName<BOOT_NEXT_CASE>);

TEST_F (BootLoadOptionTest, MemoryTypesAreLeftAloneWithoutThePcdOrForApplications)
{
  // Each round fails one condition: the ordinary option boots with the PCD off, the application
  // with the PCD on.
  for (UINT32 Attributes : { (UINT32)LOAD_OPTION_ACTIVE, kApp }) {
    Start ({ .UpdateMemoryTypeInfo = (Attributes == kApp) }, [] {
      QzHost::HostHobs ().AddGuidHob (gEfiMemoryTypeInformationGuid, MemoryTypeBytes (kPreviousUsage, 3));
    });
    // The usage has grown just as in the disk boot test, so a table would be written if both
    // conditions were met.
    ASSERT_EQ (Core ().BootServices ()->InstallConfigurationTable ((EFI_GUID *)&gEfiMemoryTypeInformationGuid, mCurrentUsage),
               EFI_SUCCESS);
    RegisterBootTarget (kLoader, "loader");
    OptionHolder  Option;
    ASSERT_EQ (MakeOption (&Option.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"OS", kLoaderPath, {}, 0, Attributes), EFI_SUCCESS);
    BootLoadOption (&Option.Record);
    EXPECT_EQ (Option->Status, EFI_SUCCESS);
    EXPECT_FALSE (HasVar (EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, gEfiMemoryTypeInformationGuid)) << Attributes;
  }
}

TEST_F (BootLoadOptionTest, LaunchStartsTheNetworkFirstAndClearsTheScreen)
{
  InstallNetworkStackStart ();
  TraceBootServices ();
  OptionHolder  Network;
  // The IPv4 node makes this a network option, which is what calls for the network stack.
  ASSERT_EQ (MakeOption (&Network.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"PXE",
                         Path ({ PciRootNode (), PciNode (0x1F, 6), Ipv4Node () })),
             EFI_SUCCESS);
  // The call itself succeeds although the boot fails; the outcome of the boot is found in the
  // record's Status.
  EXPECT_EQ (LaunchBootOption (&Network.Record), EFI_SUCCESS);
  EXPECT_EQ (Network->Status, EFI_NOT_FOUND) << "no load-file device answers";
  const std::vector<std::string>  Head = { "StartNetworkStack", "ClearScreen" };
  // Requires a third line, so the final ClearScreen checked below cannot be the one from the head
  // of the trace.
  ASSERT_GE (Trace ().size (), 3U);
  EXPECT_EQ (std::vector<std::string> (Trace ().begin (), Trace ().begin () + 2), Head);
  EXPECT_EQ (Trace ().back (), "ClearScreen");
  // TraceIndex gives the first match, so this compares the clear before the boot and not the one
  // after it.
  EXPECT_LT (TraceIndex ("ClearScreen"), TraceIndex ("ReadyToBoot"));

  // A disk option: no network start, one clear screen after the boot.
  Trace ().clear ();
  RegisterBootTarget (kLoader, "loader");
  OptionHolder  Disk;
  ASSERT_EQ (MakeOption (&Disk.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"OS", kLoaderPath), EFI_SUCCESS);
  EXPECT_EQ (LaunchBootOption (&Disk.Record), EFI_SUCCESS);
  EXPECT_EQ (Disk->Status, EFI_SUCCESS);
  EXPECT_EQ (TraceIndex ("StartNetworkStack"), -1);
  // The first ClearScreen is also the last line, so there is exactly one and it follows the boot.
  EXPECT_EQ (TraceIndex ("ClearScreen"), (long)Trace ().size () - 1);
}

TEST_F (BootLoadOptionTest, MissingOptionOrPath)
{
  // There is no record to hold a status, so the check is simply that the call returns.
  BootLoadOption (nullptr);
  OptionHolder  Option;
  // Preset to success so that the error seen below must come from the call. The holder has zeroed
  // the record, so its path is null.
  Option->Status = EFI_SUCCESS;
  BootLoadOption (&Option.Record);
  EXPECT_EQ (Option->Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ (LaunchBootOption (nullptr), EFI_SUCCESS);
}

}  // namespace
