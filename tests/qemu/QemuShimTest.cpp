// The shim's platform protocols inside stock OVMF: QzShimProbeApp calls each as a module would,
// checks the answers against the configuration, and the shim's @@SHIM lines show every call.
// One run per group: the PCD store, the platform information, the user interface, the modes.
#include "QemuRun.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The GUID goes into the pcd-ex line of the configuration and is compared as text with the logged
// guid field, so its upper-case spelling has to match the log's.
const char *const  mDialogSpace = "BA97826D-C092-440B-B3CD-8848EF0BE47F";

// Hands back the log of the first boot, or an empty log when there was none. Result is filled in
// as well, so that a test can check Status and print Describe () before it trusts the log.
QEMU_LOG
RunShim (const std::string &Name, const std::string &Config, const std::string &Probe, const std::string &Script,
         QEMU_RUN_RESULT &Result)
{
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = Name;
  Options.Images  = { "QzShimDxe", "QzShimProbeApp" };
  Options.Files   = { { Config, "QzShim.cfg" } };
  // The order matters: the shim has to be loaded before the probe calls its protocols, and the
  // final reset -s powers the machine off so that the run ends without waiting for its timeout.
  Options.Startup = ShellScript ({ "load fs0:\\QzShimDxe.efi", "fs0:\\QzShimProbeApp.efi " + Probe, "reset -s" });
  Options.Script  = Script;
  Result          = RunQemu (Options);
  // Boots[0] on an empty vector would be undefined behaviour, so a run that never booted gives a
  // log with no events instead.
  return Result.Boots.empty () ? QEMU_LOG () : Result.Boots[0];
}

// Every install of the configuration succeeded and its steps were all read.
void
ExpectInstalled (const QEMU_LOG &Log, size_t Steps, const std::string &Describe)
{
  auto  Config = Log.Find ("SHIM", "Shim.Config");
  // A failed ASSERT returns from this helper alone; the calling test goes on with its own checks.
  ASSERT_EQ (Config.size (), 1U) << Describe;
  EXPECT_EQ (Config[0]->Get ("errors"), "0") << Describe;
  // Steps counts install lines. The PCD test has four pcd lines and no install, and passes 0.
  EXPECT_EQ (Config[0]->Get ("steps"), std::to_string (Steps)) << Describe;
  auto  Installs = Log.Find ("SHIM", "Shim.Install");
  EXPECT_EQ (Installs.size (), Steps) << Describe;
  // EXPECT inside the loop lets it run on after a failure, so one run names each install that
  // failed.
  for (const LOG_EVENT *Install : Installs) {
    EXPECT_EQ (Install->Get ("status"), "Success") << Install->Get ("name") << "\n" << Describe;
  }
  EXPECT_EQ (KitVerdict (Log, "ShimProbe"), "") << Describe;
}

// Filters the shim's events by name and, if Key is given, by one field. The order from Log.Find is
// kept, which the tests rely on when they index first and second calls. The pointers are passed on
// as Find returned them, with no event copied here, so keep Log alive while using them.
std::vector<const LOG_EVENT *>
Calls (const QEMU_LOG &Log, const std::string &Name, const std::string &Key = "", const std::string &Value = "")
{
  std::vector<const LOG_EVENT *>  Out;
  for (const LOG_EVENT *Event : Log.Find ("SHIM", Name)) {
    // An empty Key switches the filter off and Value is then ignored. Values compare as text:
    // token "274" matches 274 but would not match 0x112.
    if (Key.empty () || (Event->Get (Key) == Value)) {
      Out.push_back (Event);
    }
  }
  return Out;
}

TEST (QemuShimTest, PcdStoreAnswersPlatformTokensAndKeepsOthersFromOvmf)
{
  // The leading std::string is needed because two character pointers cannot be added. Adjacent
  // literals join first, then mDialogSpace is appended between them.
  const std::string  Config = std::string ("pcd 274 u16 0x8A5F name=PcdBoardId\n") +
                              "pcd 306 text QzMaker max=64 name=PcdManufacturerText\n"
                              "pcd-ex " + mDialogSpace + " 1 bool 0 name=PcdDialogActive\n"
                              "pcd 316 bool 1 name=PcdFactoryModeEnable\n";
  QEMU_RUN_RESULT  Result;
  // The probe arguments repeat the configured values in the probe's own form: 35423 is 0x8A5F in
  // decimal. Token 9999 is absent from the configuration on purpose.
  QEMU_LOG         Log = RunShim ("ShimPcdStore", Config,
                                  "Pcd16=274:35423 PcdText=306:QzMaker:64 PcdDialogActive=0 PcdUnknown=9999 PcdFirmware",
                                  "", Result);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ExpectInstalled (Log, 0, Result.Describe ());

  auto  Install = Calls (Log, "Pcd.Install");
  ASSERT_EQ (Install.size (), 1U) << Result.Describe ();
  // One token for each of the four pcd lines, the GUID-space one included.
  EXPECT_EQ (Install[0]->Get ("tokens"), "4");
  EXPECT_EQ (Install[0]->Get ("firmware"), "yes");
  EXPECT_EQ (Install[0]->Get ("firmware-pi"), "yes");
  EXPECT_EQ (Install[0]->Get ("collisions"), "0");
  EXPECT_EQ (Install[0]->Get ("status"), "Success");
  EXPECT_EQ (Install[0]->Get ("pi-status"), "Success");

  // The store's answers, in call order.
  auto  Board = Calls (Log, "Pcd.Get16", "token", "274");
  // The second read gives 0x8A60, one more than the configured 0x8A5F, so the store has to return
  // a value changed during the run and not just the configured one.
  ASSERT_EQ (Board.size (), 2U) << Result.Describe ();
  EXPECT_EQ (Board[0]->Get ("route"), "store");
  EXPECT_EQ (Board[0]->Get ("name"), "PcdBoardId");
  EXPECT_EQ (Board[0]->Get ("value"), "0x8A5F");
  EXPECT_EQ (Board[1]->Get ("value"), "0x8A60");
  // Token 274 is declared u16, so a 32-bit read of it has to be refused rather than widened.
  auto  Wrong = Calls (Log, "Pcd.Get32", "token", "274");
  ASSERT_EQ (Wrong.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Wrong[0]->Get ("status"), "Invalid Parameter");
  auto  Text = Calls (Log, "Pcd.SetPtr", "token", "306");
  ASSERT_EQ (Text.size (), 2U) << Result.Describe ();
  EXPECT_EQ (Text[0]->Get ("status"), "Invalid Parameter");
  EXPECT_EQ (Text[1]->Get ("text"), "New");
  // Size is in bytes of UTF-16 text with its terminator: "New" is (3 + 1) * 2 = 8.
  EXPECT_EQ (Text[1]->Get ("size"), "8");
  auto  Dialog = Calls (Log, "PiPcd.SetBool", "token", "1");
  ASSERT_EQ (Dialog.size (), 1U) << Result.Describe ();
  // Token 1 means something only within its GUID space, so the guid is checked along with the
  // number.
  EXPECT_EQ (Dialog[0]->Get ("guid"), mDialogSpace);
  EXPECT_EQ (Dialog[0]->Get ("route"), "store");
  EXPECT_EQ (Dialog[0]->Get ("value"), "0x1");

  // The unknown token never reached OVMF: every call on it was refused by the router.
  size_t  Unknown = 0;
  // Walks all events because Calls takes one full event name, while this check covers every
  // function of both the Pcd and PiPcd interfaces.
  for (const LOG_EVENT &Event : Log.Events) {
    if (((Event.Source == "Pcd") || (Event.Source == "PiPcd")) && (Event.Get ("token") == "9999")) {
      Unknown++;
      EXPECT_EQ (Event.Get ("route"), "none") << Event.Name ();
      EXPECT_EQ (Event.Get ("name"), "unknown") << Event.Name ();
    }
  }
  // The exact count also keeps the loop above from passing when no event matched.
  EXPECT_EQ (Unknown, 7U) << Result.Describe ();
  // OVMF's own first token went to OVMF.
  auto  Firmware = Calls (Log, "Pcd.GetSize", "route", "firmware");
  ASSERT_EQ (Firmware.size (), 1U) << Result.Describe ();
  // OVMF's token number is not pinned to a value; it just must not be 274, which belongs to the
  // store.
  EXPECT_NE (Firmware[0]->Get ("token"), "274");
}

TEST (QemuShimTest, PlatformInformationFromTheConfiguration)
{
  const std::string  Config = "install BiosInfo rom-size=0x2000000 family=QZBIOS version=1.2.3 date=2023-07-04 "
                              "build-number=42\n"
                              "install CurrentLanguage index=3\n"
                              "install CryptoService\n"
                              "install SettingText\n";
  QEMU_RUN_RESULT  Result;
  QEMU_LOG         Log = RunShim ("ShimPlatformInfo", Config,
                                  "BiosInfo=0x2000000,QZBIOS,1.2.3,2023-07-04,42 CurrentLanguage=3 CryptoService=20 "
                                  "SettingText=127:0042",
                                  "", Result);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ExpectInstalled (Log, 4, Result.Describe ());

  auto  Info = Calls (Log, "BiosInfo.GetBiosInfo");
  // Two calls are expected, a good one and then one that has to be refused, so the list is not
  // filtered by status.
  ASSERT_EQ (Info.size (), 2U) << Result.Describe ();
  EXPECT_EQ (Info[0]->Get ("rom-size"), "0x2000000");
  EXPECT_EQ (Info[0]->Get ("status"), "Success");
  EXPECT_EQ (Info[1]->Get ("status"), "Invalid Parameter");
  auto  Language = Calls (Log, "CurrentLanguage.GetCurrentLanguage", "status", "Success");
  ASSERT_EQ (Language.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Language[0]->Get ("index"), "3");

  auto  Draws = Calls (Log, "CryptoService.GetRandomBytes", "size", "20");
  ASSERT_EQ (Draws.size (), 2U) << Result.Describe ();
  for (const LOG_EVENT *Draw : Draws) {
    EXPECT_EQ (Draw->Get ("status"), "Success");
    // The bytes are logged as hexadecimal, two digits each: 20 bytes make 40 characters.
    EXPECT_EQ (Draw->Get ("bytes").size (), 40U);
    // Under TCG without RDRAND the documented counter source answers.
    EXPECT_TRUE ((Draw->Get ("source") == "rdrand") || (Draw->Get ("source") == "counter")) << Draw->Get ("source");
  }
  // A source that returned the same block each time would pass the checks in the loop; comparing
  // the two draws catches it.
  EXPECT_NE (Draws[0]->Get ("bytes"), Draws[1]->Get ("bytes"));

  auto  Setting = Calls (Log, "SettingText.SetSettingText", "status", "Success");
  ASSERT_EQ (Setting.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Setting[0]->Get ("id"), "127");
  // Compared as text, so the leading zeros have to survive.
  EXPECT_EQ (Setting[0]->Get ("text"), "0042");
}

TEST (QemuShimTest, PopupDrawsOnTheConsoleAndTheTypedKeyArrives)
{
  const std::string  Config = "install Popup\ninstall UiSession\ninstall DialogSuppression suppressed=yes\n"
                              "install AudioAlert\n";
  QEMU_RUN_RESULT  Result;
  // The script holds back the key until the probe prints its prompt, since a key sent earlier
  // could arrive before anything waits for it. The K sent has to match the Popup=K argument.
  QEMU_LOG         Log = RunShim ("ShimUi", Config, "Popup=K UiSession DialogSuppression=yes AudioAlert",
                                  "wait QZ-PROBE-PRESS-A-KEY\nsend K\n", Result);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ExpectInstalled (Log, 4, Result.Describe ());

  // The window and the dialog as text; the dialog shows its lines from the top line given.
  long  Title = Log.FindLine ("+= QZ-NOTICE-TITLE");
  // FindLine gives -1 when nothing matches. Stopping here keeps that -1 from being cast to a huge
  // start index in the searches below.
  ASSERT_NE (Title, -1) << Result.Describe ();
  // The window has to be four consecutive lines: with the title at line N, the subtitle is at N +
  // 1 and the two text lines at N + 2 and N + 3.
  EXPECT_EQ (Log.FindLine ("|  QZ-NOTICE-SUBTITLE", (size_t)Title), Title + 1);
  EXPECT_EQ (Log.FindLine ("| QZ-NOTICE-LINE-ONE", (size_t)Title), Title + 2);
  EXPECT_EQ (Log.FindLine ("| QZ-NOTICE-LINE-TWO", (size_t)Title), Title + 3);
  long  Code = Log.FindLine ("+= QZ-CODE-TITLE");
  ASSERT_NE (Code, -1) << Result.Describe ();
  // Searched from the start of the log, not from Code, because the line scrolled off the top must
  // not be printed anywhere.
  EXPECT_EQ (Log.FindLine ("| QZ-CODE-LINE-A"), -1) << Result.Describe ();
  EXPECT_NE (Log.FindLine ("| QZ-CODE-LINE-B", (size_t)Code), -1);
  EXPECT_NE (Log.FindLine ("| QZ-CODE-PROMPT", (size_t)Code), -1);
  EXPECT_NE (Log.FindLine ("+= QZ-CODE-FOOTER", (size_t)Code), -1);

  auto  Windows = Calls (Log, "Popup.ShowWindow");
  ASSERT_EQ (Windows.size (), 2U) << Result.Describe ();
  EXPECT_EQ (Windows[0]->Get ("title"), "QZ-NOTICE-TITLE");
  EXPECT_EQ (Windows[0]->Get ("lines"), "2");
  EXPECT_EQ (Windows[1]->Get ("status"), "Invalid Parameter");
  auto  Dialogs = Calls (Log, "Popup.ShowCodeDialog", "status", "Success");
  ASSERT_EQ (Dialogs.size (), 1U) << Result.Describe ();
  // The top line counts from zero: top 1 skips LINE-A (0) and starts at LINE-B (1), the one
  // visible line.
  EXPECT_EQ (Dialogs[0]->Get ("top"), "1");
  EXPECT_EQ (Dialogs[0]->Get ("visible"), "1");
  EXPECT_EQ (Dialogs[0]->Get ("prompt-lines"), "1");
  auto  Slot = Calls (Log, "Popup.UntypedSlot");
  ASSERT_EQ (Slot.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Slot[0]->Get ("slot"), "3");

  auto  Begins = Calls (Log, "UiSession.BeginSession", "status", "Success");
  ASSERT_EQ (Begins.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Begins[0]->Get ("module"), "5119F973-D761-42BB-8679-17BD5F290588");
  EXPECT_EQ (Begins[0]->Get ("depth"), "1");
  // An EndSession with no session open has to be refused, and exactly one such call is expected.
  EXPECT_EQ (Calls (Log, "UiSession.EndSession", "status", "Not started").size (), 1U) << Result.Describe ();

  auto  Suppressed = Calls (Log, "DialogSuppression.GetSuppressState", "status", "Success");
  ASSERT_EQ (Suppressed.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Suppressed[0]->Get ("suppressed"), "yes");
  std::vector<std::string>  Tones;
  // Collects the tones whatever the function is called, in log order, so the comparison below
  // checks their order and number together.
  for (const LOG_EVENT &Event : Log.Events) {
    if (Event.Source == "AudioAlert") {
      Tones.push_back (Event.Get ("tone"));
    }
  }
  EXPECT_EQ (Tones, (std::vector<std::string>{ "failure", "success", "attention" }));
}

TEST (QemuShimTest, FactoryAndPlatformModesAndTheOpaqueFeature)
{
  // The last two steps are wrong on purpose: "perhaps" is no yes or no, and FactoryMode takes the
  // key state, not mode.
  const std::string  Config = "install FactoryMode state=1\ninstall PlatformMode active=yes\ninstall PlatformFeature\n"
                              "install PlatformMode active=perhaps\ninstall FactoryMode mode=1\n";
  QEMU_RUN_RESULT  Result;
  QEMU_LOG         Log = RunShim ("ShimModes", Config, "FactoryMode=1 PlatformMode=yes PlatformFeature", "", Result);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  // ExpectInstalled does not fit here, as it demands that each install succeeds; the probe's
  // verdict is checked directly.
  EXPECT_EQ (KitVerdict (Log, "ShimProbe"), "") << Result.Describe ();

  // A bad answer or a mistyped key fails its install instead of passing as a default.
  auto  Installs = Calls (Log, "Shim.Install");
  ASSERT_EQ (Installs.size (), 5U) << Result.Describe ();
  // Install events follow the configuration's order: indexes 0 to 2 are the good lines, 3 is
  // active=perhaps and 4 is mode=1.
  for (size_t Index = 0; Index < 3; Index++) {
    EXPECT_EQ (Installs[Index]->Get ("status"), "Success") << Installs[Index]->Get ("name");
  }
  EXPECT_EQ (Installs[3]->Get ("status"), "Invalid Parameter");
  EXPECT_EQ (Installs[4]->Get ("status"), "Invalid Parameter");

  auto  Sets = Calls (Log, "FactoryMode.SetFactoryState", "status", "Success");
  ASSERT_EQ (Sets.size (), 2U) << Result.Describe ();
  // The probe moves the state from the configured 1 to 2 and back to 1; each event's "was" has to
  // equal the state set before it.
  EXPECT_EQ (Sets[0]->Get ("state"), "2");
  EXPECT_EQ (Sets[0]->Get ("was"), "1");
  EXPECT_EQ (Sets[1]->Get ("state"), "1");
  EXPECT_EQ (Sets[1]->Get ("was"), "2");
  auto  Mode = Calls (Log, "PlatformMode.IsPlatformModeActive");
  ASSERT_EQ (Mode.size (), 1U) << Result.Describe ();
  // The answer has to be the first PlatformMode line's yes, untouched by the later line that
  // failed.
  EXPECT_EQ (Mode[0]->Get ("active"), "yes");
  // Member 0 is typed (IsFeatureEnabled); the probe calls the first opaque slot.
  auto  Feature = Calls (Log, "PlatformFeature.UntypedSlot");
  ASSERT_EQ (Feature.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Feature[0]->Get ("slot"), "1");
}

}  // namespace
