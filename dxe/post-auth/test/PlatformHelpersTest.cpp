/** @file  The small helpers over the platform: the audio gate with `QZ_AudioAlert` read once a
           boot, the 1024x768 mode, the SMBIOS Wake-up Type, the credential store and the start
           of a firmware-volume application with its 1-byte option. **/
#include "PostAuthFixture.h"

#include <HostSmbios.h>
#include <ManufacturingData.h>
#include <SetupVariables.h>
#include <cstring>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/LoadedImage.h>

using namespace PostAuthTest;

namespace {

// Puts the host platform into a known state through variables, PCDs, SMBIOS records and doubles,
// then starts the probe and checks what one helper answers or changes. The state normally goes in
// before StartProbe (); the audio case changes it afterwards on purpose, to tell a cached value
// from a fresh read. Table-driven suites derive from this class and add a row type, while the
// single cases use it directly. A cold reset in the middle of a case ends that boot, so the probe
// has to be started again before it is used.
class PlatformHelpersTest : public PostAuthFixture {
 protected:
  static UINT32 CurrentGopMode ()
  {
    // Looks on the console-out handle, the one whose mode the cases compare. With no protocol
    // there the result is 0xFFFFFFFF, which matches none of the expected modes.
    auto  *Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *> (
      Core ().Interface (Core ().SystemTable ()->ConsoleOutHandle, gEfiGraphicsOutputProtocolGuid));
    return (Gop == nullptr) ? 0xFFFFFFFF : Gop->Mode->Mode;
  }
  // A type-1 record whose formatted area is Length bytes with WakeUpType at byte 24: in the
  // formatted area when it reaches that far, else in its string set (a reader that ignores the
  // length finds it there).
  static void AddType1 (UINT8 Length, UINT8 WakeUpType)
  {
    // With Length 27 and type 5 the record is 27 bytes with byte 24 set to 5, followed by two zero
    // bytes: 29 in all.
    Bytes  Record (Length, 0);
    Record[0] = 1;
    Record[1] = Length;
    // Offset 24 lies inside the formatted area from a length of 25 on, hence the strict
    // comparison.
    if (Length > 24) {
      Record[24] = WakeUpType;
    } else {
      // For Length 8, bytes 8 to 23 become filler and the type lands at offset 24. For Length 24
      // nothing is added before it.
      Record.resize (24, 'A');
      Record.push_back (WakeUpType);
    }
    // SMBIOS ends the string set of a record with two zero bytes; without them a parser would run
    // past the buffer.
    Record.push_back (0);
    Record.push_back (0);
    auto               &Smbios = QzHost::HostSmbios ();
    // The reserved value asks Add to assign a free handle, so two records can be added without a
    // clash.
    EFI_SMBIOS_HANDLE  Handle  = SMBIOS_HANDLE_PI_RESERVED;
    // ASSERT_EQ needs a function returning void, and on failure it leaves this helper, not the
    // calling case.
    ASSERT_EQ (Smbios.Protocol.Add (&Smbios.Protocol, nullptr, &Handle, (EFI_SMBIOS_TABLE_HEADER *)Record.data ()),
               EFI_SUCCESS);
  }
};

struct TONE_CASE {
  const char  *Label;
  bool        Stored;
  Bytes       Settings;
  bool        Installed;
  // What PrepareAudioAlert returns. It is kept apart from Plays because preparing can succeed
  // while the settings mute the tone.
  EFI_STATUS  Prepared;
  bool        Plays;
};

// Prepared follows from the variable and the protocol being there, not from the bytes: { 1, 0 }
// prepares with EFI_SUCCESS and stays silent. A single byte is accepted the same way and also
// gives no tone.
const TONE_CASE  mToneCases[] = {
  { "BothBytesSet",      true,  { 1, 1 },  true,  EFI_SUCCESS,   true },
  { "DuringBootOff",     true,  { 0, 1 },  true,  EFI_SUCCESS,   false },
  { "SupportedOff",      true,  { 1, 0 },  true,  EFI_SUCCESS,   false },
  { "OneByteVariable",   true,  { 1 },     true,  EFI_SUCCESS,   false },
  { "NoVariable",        false, {},        true,  EFI_NOT_FOUND, false },
  { "NoAudioProtocol",   true,  { 1, 1 },  false, EFI_NOT_FOUND, false },
};

class ToneTest : public PlatformHelpersTest, public ::testing::WithParamInterface<TONE_CASE> {};

TEST_P (ToneTest, PlaysOnlyWhenPreparedAndBothBytesSet)
{
  const auto  &Case = GetParam ();
  // Rows with Stored false leave the variable undefined, which is not the same as storing it
  // empty.
  if (Case.Stored) {
    PutVar (AUDIO_ALERT_VARIABLE_NAME, gQzVendorVariableGuid, Case.Settings);
  }
  QzHost::HostAudioAlert ().Installed = Case.Installed;
  auto  *Probe = StartProbe ();
  EXPECT_EQ (Probe->PrepareAudioAlert (), Case.Prepared);
  // Called whatever PrepareAudioAlert returned: after a failed preparation these calls must do
  // nothing. When tones play, the expected list also fixes their order.
  Probe->PlayAudioAlert (AudioAlertFailure);
  Probe->PlayAudioAlert (AudioAlertSuccess);
  const std::vector<std::string>  Played = { "failure", "success" };
  EXPECT_EQ (QzHost::HostTones (), Case.Plays ? Played : std::vector<std::string> ());
}

INSTANTIATE_TEST_SUITE_P (Settings, ToneTest, ::testing::ValuesIn (mToneCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (PlatformHelpersTest, AudioSettingsAreReadOnceABootAndAgainNextBoot)
{
  PutVar (AUDIO_ALERT_VARIABLE_NAME, gQzVendorVariableGuid, { 1, 1 });
  auto  *Probe = StartProbe ();
  ASSERT_EQ (Probe->PrepareAudioAlert (), EFI_SUCCESS);
  // Overwritten after the settings were read. The tone must still sound, which shows that the
  // first values are kept for the rest of the boot.
  PutVar (AUDIO_ALERT_VARIABLE_NAME, gQzVendorVariableGuid, { 0, 0 });
  Probe->PlayAudioAlert (AudioAlertAttention);
  EXPECT_EQ (QzHost::HostTones (), std::vector<std::string>{ "attention" });

  // The next POST reads the changed setting.
  QzHost::HostDxe ().ResetInto (EfiResetCold);
  // Clears the tones recorded before the reset; otherwise the old "attention" would still be in
  // the list.
  QzHost::ResetDoubles ();
  Probe = StartProbe ();
  Probe->PlayAudioAlert (AudioAlertAttention);
  EXPECT_TRUE (QzHost::HostTones ().empty ());
}

TEST_F (PlatformHelpersTest, Gop1024x768IsChosenWhenOffered)
{
  // The wanted size is offered twice, as modes 2 and 3; expecting 2 pins the choice to the first
  // match.
  QzHost::HostConsole ().SetGraphicsModes ({ { 800, 600 }, { 1280, 1024 }, { 1024, 768 }, { 1024, 768 } });
  auto  *Probe = StartProbe ();
  ASSERT_EQ (CurrentGopMode (), 0U);
  Probe->SetGopMode1024x768 ();
  EXPECT_EQ (CurrentGopMode (), 2U);
  // QueryMode hands its caller a pool buffer for the mode description, so a search that forgets to
  // free one shows up here.
  EXPECT_EQ (ProbeLeaks (), 0U);
}

TEST_F (PlatformHelpersTest, WithoutA1024x768ModeTheCurrentModeStays)
{
  // The last mode matches in width alone, which must not be enough.
  QzHost::HostConsole ().SetGraphicsModes ({ { 800, 600 }, { 1280, 1024 }, { 1024, 600 } });
  auto  *Probe = StartProbe ();
  auto  *Gop   = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *> (
    Core ().Interface (Core ().SystemTable ()->ConsoleOutHandle, gEfiGraphicsOutputProtocolGuid));
  // Moves away from mode 0, so that a helper falling back to the first mode would be noticed.
  ASSERT_EQ (Gop->SetMode (Gop, 1), EFI_SUCCESS);
  Probe->SetGopMode1024x768 ();
  EXPECT_EQ (CurrentGopMode (), 1U);
  EXPECT_EQ (ProbeLeaks (), 0U);
}

struct WAKE_CASE {
  const char  *Label;
  int         Length;       // formatted length of the first type-1 record; 0: none
  UINT8       WakeUpType;
  bool        Expected;
};

// The type sits at offset 24: a length of 25 just includes it and 24 just misses it. In the short
// records a 5 still lies at that offset, outside the formatted area, and must not count.
const WAKE_CASE  mWakeCases[] = {
  { "LanRemote",          27, 5, true },
  { "PowerSwitch",        27, 6, false },
  { "ShortestWithByte",   25, 5, true },
  { "Length24HasNoByte",  24, 5, false },
  { "SmbiosTwoZero",       8, 5, false },
  { "NoRecord",            0, 0, false },
};

class WakeUpTest : public PlatformHelpersTest, public ::testing::WithParamInterface<WAKE_CASE> {};

TEST_P (WakeUpTest, FirstType1RecordDecides)
{
  const auto  &Case = GetParam ();
  Core ();
  if (Case.Length != 0) {
    AddType1 ((UINT8)Case.Length, Case.WakeUpType);
    // The second record says the opposite of the expected answer: 6 where true is expected, 5
    // where false is. Taking the last record, or searching on for a 5, would fail.
    AddType1 (27, Case.Expected ? 6 : 5);   // a second record is never read
  }
  auto  *Probe = StartProbe ();
  EXPECT_EQ (Probe->IsWakeOnLanBoot () != FALSE, Case.Expected);
  // Asked twice, since the first call must not change the answer of the second.
  EXPECT_EQ (Probe->IsWakeOnLanBoot () != FALSE, Case.Expected);
}

INSTANTIATE_TEST_SUITE_P (Records, WakeUpTest, ::testing::ValuesIn (mWakeCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

// `EA43BE5C`: only exactly 2 bytes with byte 1 "Bypass Password" (0) skip the prompt; any
// other byte 1 (2 and 0xFF are undefined) and any other size ask for the password.
struct WOL_POLICY_CASE {
  const char  *Label;
  bool        Stored;
  Bytes       Policy;
  // The expected answer of the helper: true means that the prompt is kept.
  bool        Required;
};

// Byte 0 has no say, as { 0, 0 } and { 2, 0 } both bypass. { 0, 0, 0 } has the right byte 1 but
// the wrong size, so it still requires the password.
const WOL_POLICY_CASE  mWolPolicyCases[] = {
  { "Absent",            false, {},               true },
  { "Bypass",            true,  { 0, 0 },         false },
  { "BypassUserModify2", true,  { 2, 0 },         false },
  { "Require",           true,  { 0, 1 },         true },
  { "Undefined2",        true,  { 1, 2 },         true },
  { "Undefined0xFF",     true,  { 0, 0xFF },      true },
  { "OneByte",           true,  { 0 },            true },
  { "ThreeBytes",        true,  { 0, 0, 0 },      true },
};

class WolPolicyTest : public PlatformHelpersTest, public ::testing::WithParamInterface<WOL_POLICY_CASE> {};

TEST_P (WolPolicyTest, OnlyAWellFormedBypassSkipsThePassword)
{
  const auto  &Case = GetParam ();
  if (Case.Stored) {
    PutVar (POWER_ON_PASSWORD_POLICY_VARIABLE_NAME, gQzVendorVariableGuid, Case.Policy);
  }
  auto  *Probe = StartProbe ();
  EXPECT_EQ (Probe->IsWolPasswordRequired () != FALSE, Case.Required);
  // Checked for each row, so a variable of the wrong size must not leave a buffer behind either.
  EXPECT_EQ (ProbeLeaks (), 0U);
}

INSTANTIATE_TEST_SUITE_P (Policies, WolPolicyTest, ::testing::ValuesIn (mWolPolicyCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

// Factory mode: FactoryConfigFlags byte 19 together with PcdFactoryModeEnable.
struct FACTORY_CASE {
  const char  *Label;
  size_t      FlagsSize;   // 0: no variable
  UINT8       Byte19;
  bool        Pcd;
  bool        Active;
};

// Nineteen bytes end at index 18 and so have no byte 19; twenty is the shortest size that can turn
// the mode on. Flag and PCD are each tried without the other.
const FACTORY_CASE  mFactoryCases[] = {
  { "FlagAndPcd",       FACTORY_CONFIG_FLAGS_SIZE, 1, true,  true },
  { "FlagWithoutPcd",   FACTORY_CONFIG_FLAGS_SIZE, 1, false, false },
  { "PcdWithoutFlag",   FACTORY_CONFIG_FLAGS_SIZE, 0, true,  false },
  { "NoVariable",       0,                         0, true,  false },
  { "Variable19Bytes",  19,                        0, true,  false },
  { "Variable20Bytes",  20,                        1, true,  true },
};

class FactoryModeTest : public PlatformHelpersTest, public ::testing::WithParamInterface<FACTORY_CASE> {};

TEST_P (FactoryModeTest, ByteNineteenAndThePcdDecide)
{
  const auto  &Case = GetParam ();
  if (Case.FlagsSize != 0) {
    Bytes  Flags (Case.FlagsSize, 0);
    // Keeps the write inside the vector for the 19-byte row.
    if (Case.FlagsSize > 19) {
      Flags[19] = Case.Byte19;
    }
    PutVar (FACTORY_CONFIG_FLAGS_VARIABLE_NAME, gFactoryDataVariableGuid, Flags);
  }
  auto  &Pcds = QzHost::HostPcdDefaults ();
  // The defaults are emptied and the PCD defined before StartProbe, so the helper sees the value
  // of this row.
  Pcds.Reset ();
  Pcds.DefineNumber (kBoardPcdSpace, PCD_TOKEN_FACTORY_MODE_ENABLE, "PcdFactoryModeEnable",
                     QzHost::FakePcdStore::Kind::Boolean, Case.Pcd ? 1 : 0);
  auto  *Probe = StartProbe ();
  EXPECT_EQ (Probe->IsFactoryModeActive () != FALSE, Case.Active);
  EXPECT_EQ (ProbeLeaks (), 0U);
}

INSTANTIATE_TEST_SUITE_P (Flags, FactoryModeTest, ::testing::ValuesIn (mFactoryCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (PlatformHelpersTest, CredentialStoreAndItsUsers)
{
  auto  *Probe = StartProbe ();
  VOID  *Store = nullptr;
  EXPECT_EQ (Probe->GetCredentialStore (&Store), EFI_NOT_FOUND);
  EXPECT_EQ (Probe->GetCredentialStore (nullptr), EFI_INVALID_PARAMETER);
  // With no store to ask, the user counts as absent.
  EXPECT_FALSE (Probe->CredentialUserExists (0, u"AdminPW"));

  // A new boot lets the store be present from the start, and the probe pointer is fetched again
  // below.
  QzHost::HostDxe ().ResetInto (EfiResetCold);
  auto  &Fake = QzHost::HostCredentialStore ();
  Fake.Installed = true;
  // Each number says how many users of that name the fake store reports.
  Fake.Users     = { { u"AdminPW", 1 }, { u"PowerOnPW", 2 } };
  Probe = StartProbe ();
  ASSERT_EQ (Probe->GetCredentialStore (&Store), EFI_SUCCESS);
  // The helper must return the installed interface itself.
  EXPECT_EQ (Store, Core ().FirstInterface (gCredentialStoreProtocolGuid));
  EXPECT_TRUE (Probe->CredentialUserExists (0, u"AdminPW"));
  // A name that matches more than one user is not accepted as existing; exactly one match is.
  EXPECT_FALSE (Probe->CredentialUserExists (0, u"PowerOnPW"));   // two of them
  EXPECT_FALSE (Probe->CredentialUserExists (0, u"TolvarLocalUser1"));
  auto  Finds = QzHost::HostDouble ("CREDENTIAL_STORE_PROTOCOL").Calls ("FindUser");
  ASSERT_FALSE (Finds.empty ());
  // FindUser takes the qualifier as its second argument. The double records raw slots, so the
  // value is cast back to a pointer.
  EXPECT_EQ (std::u16string ((const CHAR16 *)(uintptr_t)Finds[0].Args[1]), u"");
}

TEST_F (PlatformHelpersTest, RemoveListEntryUnlinksAndFrees)
{
  auto        *Probe = StartProbe ();
  // A head linked to itself is an empty list, the state expected again after the removal.
  LIST_ENTRY  Head   = { &Head, &Head };
  VOID        *Node  = nullptr;
  ASSERT_EQ (Core ().BootServices ()->AllocatePool (EfiBootServicesData, 20, &Node), EFI_SUCCESS);
  // The links are at the very start of the allocation, so the entry pointer is also the pointer
  // that FreePool needs.
  auto  *Entry = static_cast<LIST_ENTRY *> (Node);
  Entry->ForwardLink = &Head;
  Entry->BackLink    = &Head;
  Head.ForwardLink   = Entry;
  Head.BackLink      = Entry;
  // Counted with the node already allocated, so one allocation fewer means that the node itself
  // was freed.
  size_t  Before = Core ().LiveAllocations ().size ();
  Probe->RemoveListEntry (Entry);
  EXPECT_EQ (Head.ForwardLink, &Head);
  EXPECT_EQ (Head.BackLink, &Head);
  EXPECT_EQ (Core ().LiveAllocations ().size (), Before - 1);
}

// What the F1 prompt application saw of itself.
struct F1_RUN {
  unsigned                 Runs = 0;
  // A copy taken while the application runs, so the checks do not depend on the loaded image
  // afterwards.
  std::vector<uint8_t>     Options;
  UINT32                   OptionsSize = 0;
  EFI_HANDLE               Device = nullptr;
  QzHost::DevicePathBytes  FilePath;
};

TEST_F (PlatformHelpersTest, StartFvApplicationLoadsTheF1FileWithItsOption)
{
  F1_RUN                 Seen;
  QzHost::HostImageFile  App;
  App.Name        = "PromptF1App";
  App.Application = true;
  // The entry captures Seen by reference, so Seen has to outlive each start of the application in
  // this case.
  App.Entry       = [&Seen] (EFI_HANDLE Image, EFI_SYSTEM_TABLE *) {
    auto  *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *> (Core ().Interface (Image, gEfiLoadedImageProtocolGuid));
    Seen.Runs++;
    Seen.OptionsSize = Loaded->LoadOptionsSize;
    Seen.Options.assign ((uint8_t *)Loaded->LoadOptions, (uint8_t *)Loaded->LoadOptions + Loaded->LoadOptionsSize);
    Seen.Device   = Loaded->DeviceHandle;
    Seen.FilePath = QzHost::DevicePathCopy (Loaded->FilePath);
    // An uncommon warning status: getting it back shows that the result of the application was
    // passed through and not replaced by EFI_SUCCESS.
    return EFI_WARN_STALE_DATA;
  };
  QzHost::HostDxe ().RegisterFile (QzHost::DevicePathAppend (QzHost::DevicePathEnd (), QzHost::FvFileNode (gPromptF1AppFileGuid)), App);
  auto    *Probe  = StartProbe ();
  size_t  Before  = ProbeLeaks ();
  // Just the first character of the text becomes the option: "1xyz" arrives as the single byte
  // '1'.
  EXPECT_EQ (Probe->StartFvApplication (0, "1xyz"), EFI_WARN_STALE_DATA);
  ASSERT_EQ (Seen.Runs, 1U);
  EXPECT_EQ (Seen.OptionsSize, 1U);
  EXPECT_EQ (Seen.Options, Bytes{ '1' });
  // The file node: type 4, subtype 6, length 20, the GUID; on the probe's own volume.
  ASSERT_EQ (Seen.FilePath.size (), 24U);
  EXPECT_EQ (Seen.FilePath[0], 4);
  EXPECT_EQ (Seen.FilePath[1], 6);
  EXPECT_EQ (Seen.FilePath[2], 20);
  EXPECT_EQ (Seen.FilePath[3], 0);
  EXPECT_EQ (std::memcmp (&Seen.FilePath[4], &gPromptF1AppFileGuid, sizeof (EFI_GUID)), 0);
  EXPECT_EQ (QzHost::DevicePathCopy ((EFI_DEVICE_PATH_PROTOCOL *)Core ().Interface (Seen.Device, gEfiDevicePathProtocolGuid)),
             mVolume);
  // The path is freed; the 1-byte option went to the image.
  auto  Left = Core ().Leaks (ProbeName ());
  // Exactly one allocation more than before the start, and the next check ties it to the option by
  // its size.
  ASSERT_EQ (Left.size (), Before + 1);
  EXPECT_EQ (Left.back ().Size, 1U);

  // Without an option the image gets none; a file that is not there fails the load.
  EXPECT_EQ (Probe->StartFvApplication (0, nullptr), EFI_WARN_STALE_DATA);
  EXPECT_EQ (Seen.OptionsSize, 0U);
  // The volume GUID names no registered file. The count below stays at one extra, so the failed
  // load must give back its path and its option.
  EXPECT_EQ (Probe->StartFvFile (&kVolumeGuid, "1"), EFI_NOT_FOUND);
  EXPECT_EQ (Core ().Leaks (ProbeName ()).size (), Before + 1);
}

}  // namespace
