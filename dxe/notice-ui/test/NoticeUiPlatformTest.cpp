/** @file  What NoticeUiDxe sets up and keeps: the three protocol versions on one handle, its
           string package (15 languages, added once, the paging hints in en-US for every
           platform language) and the audio alerts gated by `QZ_AudioAlert`, read once a boot. **/
#include "NoticeUiFixture.h"

#include <HostHii.h>
#include <Guid/GlobalVariable.h>
#include <ModuleGuids.h>

using namespace NoticeUiTest;

namespace {

// PlatformLang is a null-terminated ASCII string, so the terminator is stored as part of the
// variable's data.
Bytes AsciiBytes (const std::string &Text)
{
  Bytes  B (Text.begin (), Text.end ());
  B.push_back (0);
  return B;
}

class NoticeUiPlatformTest : public NoticeUiFixture {
 protected:
  // A code dialog over 20 display lines (so it has a footer), answered with the right code.
  EFI_STATUS LongDialog ()
  {
    LINES  Lines (std::vector<std::u16string> (20, u"line"));
    // The keys are queued before the call, because ConfirmCode returns only when the dialog is
    // over. The default value 42 in four digits is typed as 0042, then Enter.
    TypeKeys (kAfterStart, u"0042\n");
    return ConfirmCode (CODE_CALL (), Lines);
  }
  // Counts every list with the driver's GUID instead of stopping at the first, so a package added
  // twice shows up as 2.
  static size_t PackageListsOfTheDriver ()
  {
    size_t  Count = 0;
    for (auto &List : QzHost::HostHii ().Lists) {
      Count += QzHost::GuidEqual (List->Guid, gNoticeUiStringPackageListGuid) ? 1 : 0;
    }
    return Count;
  }
};

TEST_F (NoticeUiPlatformTest, EntryInstallsTheThreeVersionsOnOneHandle)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  auto  Handles = Core ().HandlesWith (gNoticeDialog3ProtocolGuid);
  ASSERT_EQ (Handles.size (), 1U);
  auto  Protocols = Core ().ProtocolsOn (Handles[0]);
  // Exactly three, then checked by position: the order on the handle is part of what this test
  // pins.
  ASSERT_EQ (Protocols.size (), 3U);
  EXPECT_TRUE (QzHost::GuidEqual (Protocols[0], gNoticeDialogProtocolGuid));
  EXPECT_TRUE (QzHost::GuidEqual (Protocols[1], gNoticeDialog2ProtocolGuid));
  EXPECT_TRUE (QzHost::GuidEqual (Protocols[2], gNoticeDialog3ProtocolGuid));
  // Nothing is drawn, added or allocated until a member is called.
  EXPECT_TRUE (Drawn ().empty ());
  EXPECT_EQ (PackageListsOfTheDriver (), 0U);
  EXPECT_EQ (DriverLeaks (), 0U);
}

TEST_F (NoticeUiPlatformTest, StringPackageIsAddedOnceWithFifteenLanguages)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  // The first dialog adds the package and the next two must reuse it.
  ASSERT_EQ (LongDialog (), EFI_SUCCESS);
  ASSERT_EQ (LongDialog (), EFI_SUCCESS);
  ASSERT_EQ (LongDialog (), EFI_SUCCESS);
  EXPECT_EQ (PackageListsOfTheDriver (), 1U);
  EFI_HII_HANDLE  Handle = QzHost::HostHii ().FindByGuid (gNoticeUiStringPackageListGuid);
  ASSERT_NE (Handle, nullptr);
  auto  *List = QzHost::HostHii ().Find (Handle);
  ASSERT_NE (List, nullptr);
  std::vector<std::string>  Languages;
  for (const auto &Package : List->StringPackages) {
    Languages.push_back (Package.Language);
  }
  EXPECT_EQ (Languages, (std::vector<std::string> { "en-US", "da-DA", "de-DE", "es-ES", "fi-FI", "fr-FR", "it-IT",
                                                    "ja-JA", "nl-BE", "no-NO", "pt-PT", "sv-SV", "zh-CN", "zh-TW",
                                                    "ru-RU" }));
}

TEST_F (NoticeUiPlatformTest, DriverLoadedBeforeTheHiiDatabaseStillShowsItsFooters)
{
  auto  &Hii = QzHost::HostHii ();
  // Takes the database away before the driver starts, so the entry cannot find it and the package
  // has to be added when a dialog first needs a string.
  ASSERT_EQ (Core ().UninstallProtocol (Hii.ProtocolHandle, gEfiHiiDatabaseProtocolGuid, &Hii.Database), EFI_SUCCESS);
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  // The call takes a pointer to the handle. Passing a copy that is not null puts the protocol back
  // on the database's own handle instead of a new one.
  EFI_HANDLE  Handle = Hii.ProtocolHandle;
  ASSERT_EQ (Core ().BootServices ()->InstallProtocolInterface (&Handle, (EFI_GUID *)&gEfiHiiDatabaseProtocolGuid,
                                                                EFI_NATIVE_INTERFACE, &Hii.Database),
             EFI_SUCCESS);

  ASSERT_EQ (LongDialog (), EFI_SUCCESS);
  ASSERT_FALSE (CodeDialogs ().empty ());
  EXPECT_EQ (CodeDialogs ()[0].Footer, "Press Page Down for more info.");
  EXPECT_EQ (PackageListsOfTheDriver (), 1U);
}

TEST_F (NoticeUiPlatformTest, PagingHintsFallBackToEnglish)
{
  for (const char *Language : { "de-DE", "ja-JA", "en-US" }) {
    // Each language needs a boot of its own, so the fixture is set up again by hand; PlatformLang
    // is written after that and before the driver starts. German and Japanese have packages in the
    // driver's list, so the English footer shows a fallback for these strings, not a missing
    // language.
    NoticeUiFixture::SetUp ();
    std::string  Text (Language);
    PutVar (u"PlatformLang", gEfiGlobalVariableGuid, AsciiBytes (Text),
            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
    ASSERT_EQ (StartDriver (), EFI_SUCCESS);
    ASSERT_EQ (LongDialog (), EFI_SUCCESS);
    ASSERT_FALSE (CodeDialogs ().empty ());
    EXPECT_EQ (CodeDialogs ()[0].Footer, "Press Page Down for more info.") << Language;
  }
}

// Variable and Protocol say whether the setting and the audio service exist at all; Tones is
// whether any sound is expected.
struct AUDIO_CASE {
  const char  *Label;
  bool        Variable;
  Bytes       Settings;
  bool        Protocol;
  bool        Tones;
};

// Sound needs the service and both bytes set to 1. A variable of one byte is too short and counts
// as silent, the same as none.
const AUDIO_CASE  mAudioCases[] = {
  { "BothBytesSet",      true,  { 1, 1 }, true,  true },
  { "AlertsOff",         true,  { 0, 1 }, true,  false },
  { "AlertsUnsupported", true,  { 1, 0 }, true,  false },
  { "OneByteVariable",   true,  { 1 },    true,  false },
  { "NoVariable",        false, {},       true,  false },
  { "NoAudioService",    true,  { 1, 1 }, false, false },
};

class AudioAlertTest : public NoticeUiPlatformTest, public ::testing::WithParamInterface<AUDIO_CASE> {};

TEST_P (AudioAlertTest, TonesOnlyWhenBothBytesAreSet)
{
  const AUDIO_CASE  &Case = GetParam ();
  // SetUp () has already stored { 1, 1 }, which would hide the NoVariable case.
  Store ().Erase (AUDIO_ALERT_VARIABLE_NAME, gQzVendorVariableGuid);
  if (Case.Variable) {
    PutAudioAlert (Case.Settings);
  }
  // Must be set before StartDriver (), which installs the doubles.
  NoticeUiDoubles::AudioAlert ().Installed = Case.Protocol;
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  TypeKeys (kAfterStart, u"0042\n");

  EXPECT_EQ (ConfirmCode (CODE_CALL ()), EFI_SUCCESS);
  // One tone as the dialog opens and one for the right code, in that order.
  EXPECT_EQ (Tones (), Case.Tones ? (std::vector<std::string> { "attention", "success" }) : std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P (Cases, AudioAlertTest, ::testing::ValuesIn (mAudioCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (NoticeUiPlatformTest, AudioSettingIsReadOnceABoot)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  TypeKeys (kAfterStart, u"0042\n");
  ASSERT_EQ (ConfirmCode (CODE_CALL ()), EFI_SUCCESS);
  PutAudioAlert ({ 0, 0 });
  TypeKeys (kAfterStart, u"0042\n");
  ASSERT_EQ (ConfirmCode (CODE_CALL ()), EFI_SUCCESS);
  // Two dialogs with two tones each: the second still sounds although the variable now says { 0, 0
  // }.
  EXPECT_EQ (Tones ().size (), 4U);
  // The driver itself never writes the setting; the test's own Put calls are not counted here.
  EXPECT_EQ (Store ().SetCount (AUDIO_ALERT_VARIABLE_NAME), 0U);

  // The next boot reads the new setting.
  QzHost::HostDxe ().ResetInto (EfiResetCold);
  QzHost::ResetDoubles ();
  // The variable is non-volatile and survives the cold reset, while the driver is loaded anew and
  // reads { 0, 0 }.
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  TypeKeys (kAfterStart, u"0042\n");
  ASSERT_EQ (ConfirmCode (CODE_CALL ()), EFI_SUCCESS);
  EXPECT_TRUE (Tones ().empty ());
}

TEST_F (NoticeUiPlatformTest, AudioServiceThatArrivesLaterIsUsed)
{
  NoticeUiDoubles::AudioAlert ().Installed = false;
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  TypeKeys (kAfterStart, u"0042\n");
  ASSERT_EQ (ConfirmCode (CODE_CALL ()), EFI_SUCCESS);
  EXPECT_TRUE (Tones ().empty ());
  // Install () skips a double whose flag is off, even when it is named.
  NoticeUiDoubles::AudioAlert ().Installed = true;
  NoticeUiDoubles::Install ("AUDIO_ALERT_PROTOCOL");
  TypeKeys (kAfterStart, u"0042\n");
  ASSERT_EQ (ConfirmCode (CODE_CALL ()), EFI_SUCCESS);
  // Just the second dialog's tones: the failed lookup during the first must not be remembered for
  // the rest of the boot.
  EXPECT_EQ (Tones (), (std::vector<std::string> { "attention", "success" }));
}

}  // namespace
