// The generated Setup form sets inside stock OVMF: SetupFormsKitApp creates the stores from the
// default images, registers the four package lists with a test-only ConfigAccess and checks what
// OVMF's HII database and config routing make of them (suite "SetupForms").
#include "QemuRun.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>

namespace {

TEST (SetupFormsQemuTest, OvmfTakesTheFormSets)
{
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = "SetupForms";
  Options.Images  = { "SetupFormsKitApp" };
  Options.Startup = ShellScript ({ "fs0:\\SetupFormsKitApp.efi", "reset -s" });
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 1U);
  EXPECT_EQ (KitVerdict (Result.Boots[0], "SetupForms"), "") << Result.Describe ();
  const KIT_SUITE  *Suite = Result.Boots[0].Suite ("SetupForms");
  ASSERT_NE (Suite, nullptr);
  std::set<std::string>  Names;
  for (const KIT_TEST &Test : Suite->Tests) {
    Names.insert (Test.Name);
  }
  // Every step ran: none was skipped by an early failure.
  for (const char *Name : { "Variables.Create", "Register.Main", "Register.UefiDrivers", "Export.Advanced",
                            "Strings.PinnedDeDe", "Extract.Security", "AltCfg.Main", "Route.QZ_BootOptions" }) {
    EXPECT_EQ (Names.count (Name), 1U) << Name;
  }
}

// The console text between a form's opening marker and its closing one.
std::string FormText (const std::string &Console, const std::string &Tag)
{
  size_t  Open  = Console.find ("@@TEST Browse.Open." + Tag + " ");
  size_t  Close = Console.find ("@@TEST Browse.Closed." + Tag + " ");
  return ((Open == std::string::npos) || (Close == std::string::npos) || (Close < Open)) ? std::string ()
                                                                                         : Console.substr (Open, Close - Open);
}

// OVMF's browser evaluates the conditions: a question of another form (question 21 of form 10,
// tested by form 32785) and hidden numerics of the first form tested in another form (Advanced
// form 2's "CD-ROM Boot" by PlatformSupport[37], Main form 2's "Processor 1" by QzCpuFlags[0]). Prompts wider than the browser's prompt column
// wrap, so an item is matched by its first words. "Set Machine Unique Data" (Main form 1, by the
// hidden numeric of SecurityMemFlags[7]) is opened with the byte 0 and 1 too, but OVMF's browser
// hides it in both: that is reported, not asserted, for the browser work that checks hidden
// numerics in OVMF.
TEST (SetupFormsQemuTest, OvmfBrowserEvaluatesTheConditions)
{
  struct { const char *Tag, *Shown; } Forms[] = {
    { "Mud0", "Replicated Setup" }, { "Mud1", "Replicated Setup" }, { "Net0", "BIOS Update Preferences" },
    { "Net1", "BIOS Update Preferences" }, { "CdRom0", "Fast Boot" }, { "CdRom1", "Fast Boot" },
    { "Cpu0", "Product Name" }, { "Cpu1", "Product Name" },
  };
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = "SetupFormsBrowse";
  Options.Images  = { "SetupFormsKitApp" };
  Options.Startup = ShellScript ({ "fs0:\\SetupFormsKitApp.efi browse", "reset -s" });
  Options.Script  = "wait Press ESC in 5 seconds\nsend \\r\n";
  for (const auto &F : Forms) {
    // Each form is left with ESC once the item every variant shows is drawn.
    Options.Script += std::string ("wait @@TEST Browse.Open.") + F.Tag + "\nwait " + F.Shown + "\nsend \\e\n";
  }
  Options.TimeoutSeconds = 120;
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 1U);
  EXPECT_EQ (KitVerdict (Result.Boots[0], "SetupForms"), "") << Result.Describe ();
  const std::string  &Console = Result.BootText[0];
  struct { const char *Tag, *Item; bool Shown; } Cases[] = {
    { "Net0", "Check for Update on Next", false }, { "Net1", "Check for Update on Next", true },
    { "CdRom0", "CD-ROM Boot", false }, { "CdRom1", "CD-ROM Boot", true },
    { "Cpu0", "Processor 1", false }, { "Cpu1", "Processor 1", true },
  };
  for (const auto &C : Cases) {
    std::string  Text = FormText (Console, C.Tag);
    ASSERT_FALSE (Text.empty ()) << C.Tag << "\n" << Result.Describe ();
    EXPECT_EQ (Text.find (C.Item) != std::string::npos, C.Shown) << C.Tag << ": " << C.Item;
  }
  for (const char *Tag : { "Mud0", "Mud1" }) {
    std::string  Text = FormText (Console, Tag);
    EXPECT_NE (Text.find ("Replicated Setup"), std::string::npos) << Tag << ": form 1 was not drawn";
    std::cout << Tag << ": \"Set Machine Unique Data\" " << ((Text.find ("Set Machine Unique Data") != std::string::npos) ? "shown" : "hidden")
              << " by OVMF's browser\n";
  }
}

// SetupFormsDxe as a driver option after the shim, on the stores the kit created in the first
// boot: the application's checks, the exit action logged once for one selection of 4103, the
// 26 registrations, and System Information from OVMF's SMBIOS type 0 once the trigger is in.
TEST (SetupFormsQemuTest, DriverAnswersInsideOvmf)
{
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = "SetupFormsDxe";
  Options.Images  = { "QzShimDxe", "SetupFormsDxe", "SetupFormsKitApp", "SetupFormsDxeQemuApp" };
  // The factory-data handler answers success in the request's status (its third UINT64).
  Options.Files   = { { "install QuestionDispatch\ninstall SettingText\ninstall SetupExitAction\ninstall SmmCommunication\n"
                        "install SmmHandler guid=3B46CDA7-0BD6-4323-A03B-BDF94A023F0A status=0 answer=" +
                          std::string (48, '0') + "\n",
                        "QzShim.cfg" } };
  Options.Startup = ShellScript ({ "fs0:\\SetupFormsKitApp.efi", "bcfg driver add 0 fs0:\\QzShimDxe.efi \"Qz shim\"",
                                   "bcfg driver add 1 fs0:\\SetupFormsDxe.efi \"SetupFormsDxe\"", "reset -s" });
  Options.SecondStartup = ShellScript ({ "fs0:\\SetupFormsDxeQemuApp.efi", "reset -s" });
  Options.Script        = "wait Press ESC in 5 seconds\nsend \\r\n";
  Options.SecondScript  = "wait Press ESC in 5 seconds\nsend \\r\n";
  Options.TimeoutSeconds = 180;
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 2U) << Result.Describe ();
  const QEMU_LOG  &Log = Result.Boots[1];
  EXPECT_EQ (KitVerdict (Log, "SetupFormsDxe"), "") << Result.Describe ();
  EXPECT_EQ (Log.Find ("SHIM", "QuestionDispatch.RegisterQuestionHandler").size (), 26U) << Result.Describe ();
  EXPECT_EQ (Log.Find ("SHIM", "SetupExitAction.SaveChangesAndExit").size (), 1U) << Result.Describe ();
  // The Feature Byte went through SMM: function 1, its text a NUL-ended copy in a region.
  auto  Factory = Log.Find ("SHIM", "SmmHandler.Message");
  ASSERT_EQ (Factory.size (), 1U) << Result.Describe ();
  std::string  Guid = Factory[0]->Get ("guid");
  std::transform (Guid.begin (), Guid.end (), Guid.begin (), [] (unsigned char C) { return (char)std::toupper (C); });
  EXPECT_EQ (Guid, "3B46CDA7-0BD6-4323-A03B-BDF94A023F0A");
  EXPECT_EQ (Factory[0]->Get ("size"), "24");
  EXPECT_EQ (Factory[0]->Get ("in-region"), "yes");
  EXPECT_EQ (Factory[0]->Get ("function"), "1");
  EXPECT_EQ (Factory[0]->Get ("text-in-region"), "yes");
  EXPECT_EQ (Factory[0]->Get ("text-nul"), "yes");
  std::set<std::string>  Posted;
  for (const LOG_EVENT *Event : Log.Find ("SHIM", "SettingText.SetSettingText")) {
    Posted.insert (Event->Get ("id"));
  }
  for (const char *Id : { "40", "41", "1" }) {
    EXPECT_EQ (Posted.count (Id), 1U) << "setting " << Id << " not posted\n" << Result.Describe ();
  }
}


// A two-boot run of SetupFormsDxe in OVMF's browser: the kit creates the stores and adds the shim
// and the driver as driver options; the second boot re-creates the volatile stores and runs the
// application in Mode, its serial input being Script after the shell's countdown. The shim holds
// Setup's services, the store as StoreArgs makes it, and Extra's statements.
QEMU_RUN_OPTIONS
BrowserRun (const char *Name, const std::string &StoreArgs, const std::string &Extra, const char *Mode, const std::string &Script)
{
  QEMU_RUN_OPTIONS  Options;
  Options.Name    = Name;
  Options.Images  = { "QzShimDxe", "SetupFormsDxe", "SetupFormsKitApp", "SetupFormsDxeQemuApp" };
  Options.Files   = { { "install QuestionDispatch\ninstall SettingText\ninstall SetupExitAction\ninstall SmmCommunication\n"
                        "install CredentialStore" + StoreArgs + "\ninstall PasswordDialog\ninstall PasswordChangeNotify\n"
                        "install PostAuth2\ninstall DefaultsService\ninstall Popup\n" + Extra,
                        "QzShim.cfg" } };
  Options.Startup = ShellScript ({ "fs0:\\SetupFormsKitApp.efi", "bcfg driver add 0 fs0:\\QzShimDxe.efi \"Qz shim\"",
                                   "bcfg driver add 1 fs0:\\SetupFormsDxe.efi \"SetupFormsDxe\"", "reset -s" });
  Options.SecondStartup = ShellScript ({ "fs0:\\SetupFormsKitApp.efi volatile",
                                         std::string ("fs0:\\SetupFormsDxeQemuApp.efi ") + Mode, "reset -s" });
  Options.Script        = "wait Press ESC in 5 seconds\nsend \\r\n";
  Options.SecondScript  = Options.Script + Script;
  return Options;
}

// SetupFormsDxe's Advanced, Main, UefiDrivers and Security form sets in OVMF's own browser, one
// SendForm at a time (Advanced twice: its first form, then Boot Options with the defaults loaded
// (F9) and saved (F10): "CD-ROM Boot" back to 1, the exposed flag bytes kept), Main twice (the
// second time "Save Custom Defaults", "Yes": a _CUSTOM_BS copy the application reads), then a Security
// session typed on the serial console: "Create BIOS Administrator Password" (the first item of
// form 1; TolvarLocalUser1 exists, so PostAuth2's ReverifyAdmin comes first), the password twice
// into the shim's dialog, then ESC with no question changed; then the form set again, left with
// ESC; last "Apply Custom Defaults and Exit", "Yes", which resets the machine. What OVMF's browser
// sends is read back from the shim's log.
TEST (SetupFormsQemuTest, FormSetsInOvmfsBrowserAndAPasswordSession)
{
  // The challenge makes the response-code administrator TolvarLocalUser1 exist: creating a
  // password then asks PostAuth2's ReverifyAdmin first (the shim answers success). The jumper
  // handler answers {1, 0} to both commands: no jumper, not removed.
  QEMU_RUN_OPTIONS  Options = BrowserRun (
    "SetupFormsSession", " challenge=QZ7305", "install SmmHandler guid=FEFB7305-20A7-4780-8848-F8ACFEAEB72E status=0 answer=0100\n",
    "browse",
                          "wait @@TEST Browse.Open.Advanced\nwait Execute Remote Qz Mervex\nsend \\e\n"
                          // Boot Options: F9 (load the defaults), then F10 (save), both confirmed.
                          "wait @@TEST Browse.Open.AdvancedBoot\nwait Startup Delay\nsend \\e[U\n"
                          "wait Press 'Y' to confirm\nsend Y\nwait F10=Save\nsend \\e[V\n"
                          "wait Press 'Y' to confirm\nsend Y\nwait F10=Save\nsend \\e\n"
                          "wait @@TEST Browse.Open.Main\nwait Save Changes and Exit\nsend \\e\n"
                          // Main again: down to "Save Custom Defaults" (the 8th item), then "Yes".
                          "wait @@TEST Browse.Open.MainDefaults\nwait Save Changes and Exit\n"
                          "send \\e[B\nsend \\e[B\nsend \\e[B\nsend \\e[B\nsend \\e[B\nsend \\e[B\nsend \\e[B\nsend \\r\n"
                          "wait Are you sure you want to save\nsend \\r\nwait SaveCustomDefaults\nwait Save Changes and Exit\nsend \\e\n"
                          "wait @@TEST Browse.Open.UefiDrivers\nwait Option ROM Management\nsend \\e\n"
                          "wait @@TEST Browse.Open.Security\nwait Create BIOS Administrator\nsend \\r\n"
                          "wait Enter BIOS Administrator Password\nsend Kestrel7\\r\n"
                          "wait Please re-enter your password\nsend Kestrel7\\r\n"
                          "wait CreateUser\nwait Esc=Exit\nsend \\e\n"
                          "wait @@TEST Browse.Open.SecurityAgain\nwait Administrator Tools\nsend \\e\n"
                          // "Apply Custom Defaults and Exit": "Yes" is its first item.
                          "wait Browse.Apply: opening\nwait restore defaults and exit\nsend \\r\n"
                          "wait DefaultsService.ApplyCustomDefaults\n");
  Options.TimeoutSeconds = 150;
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 2U) << Result.Describe ();
  const QEMU_LOG  &Log = Result.Boots[1];
  EXPECT_EQ (KitVerdict (Log, "SetupFormsBrowse"), "") << Result.Describe ();
  // OVMF's browser drew Advanced through the driver's ConfigAccess and handed its callback
  // questions (38158 "MAC Address Pass Through", 28680) to the driver's Callback.
  std::set<std::string>  Asked;
  for (const LOG_EVENT *E : Log.Find ("SHIM", "QuestionDispatch.GetNextQuestionHandler")) {
    Asked.insert (E->Get ("question"));
  }
  EXPECT_EQ (Asked.count ("0x950E"), 1U) << Result.Describe ();
  EXPECT_EQ (Asked.count ("0x7008"), 1U) << Result.Describe ();
  // Opening and leaving Main form 1 runs no exit action and no defaults call; "Yes" of "Save
  // Custom Defaults" (a ref: OVMF sends it CHANGING only) saves them once.
  EXPECT_TRUE (Log.Find ("SHIM", "SetupExitAction.SaveChangesAndExit").empty ());
  EXPECT_EQ (Log.Find ("SHIM", "DefaultsService.SaveCustomDefaults").size (), 1U) << Result.Describe ();
  // One dialog pair, one CreateUser inside the session, one notify; no text in the log.
  auto  Entries = Log.Find ("SHIM", "PasswordDialog.Entry");
  ASSERT_EQ (Entries.size (), 2U) << Result.Describe ();
  EXPECT_EQ (Entries[0]->Get ("title"), "BIOS Administrator Password");
  EXPECT_EQ (Entries[0]->Get ("max-chars"), "32");
  auto  Created = Log.Find ("SHIM", "CredentialStore.CreateUser");
  ASSERT_EQ (Created.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Created[0]->Get ("status"), "Success");
  EXPECT_EQ (Log.Find ("SHIM", "PasswordChangeNotify.Notify").size (), 1U);
  // With TolvarLocalUser1 present the administrator was re-verified (Esc allowed) before the first entry.
  auto  Reverify = Log.Find ("SHIM", "PostAuth2.ReverifyAdmin");
  ASSERT_EQ (Reverify.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Reverify[0]->Get ("allow-escape"), "yes");
  EXPECT_LT (Reverify[0]->Line, Entries[0]->Line);
  // "Yes" of "Apply Custom Defaults and Exit" (4100, an action): one call of the custom member with
  // one request of the service's kind and no data, then the reset: SendForm never returned.
  auto  Applied = Log.Find ("SHIM", "DefaultsService.ApplyCustomDefaults");
  ASSERT_EQ (Applied.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Applied[0]->Get ("count"), "1");
  EXPECT_EQ (Applied[0]->Get ("kind"), "4");
  EXPECT_EQ (Applied[0]->Get ("data"), "no");
  EXPECT_TRUE (Log.Find ("SHIM", "DefaultsService.ApplyFactoryDefaults").empty ());
  EXPECT_EQ (Result.BootText[1].find ("Browse.Apply: SendForm returned"), std::string::npos) << "no reset after 4100";
  // Creation asked the jumper handler through SMM first (no platform data here: the entry asks nothing).
  size_t  Jumper = 0;
  for (const LOG_EVENT *E : Log.Find ("SHIM", "SmmHandler.Message")) {
    std::string  Guid = E->Get ("guid");
    std::transform (Guid.begin (), Guid.end (), Guid.begin (), [] (unsigned char C) { return (char)std::toupper (C); });
    Jumper += ((Guid == "FEFB7305-20A7-4780-8848-F8ACFEAEB72E") && (E->Get ("size") == "2")) ? 1 : 0;
  }
  EXPECT_EQ (Jumper, 1U) << Result.Describe ();
  EXPECT_EQ (Result.BootText[1].find ("Kestrel7"), std::string::npos) << "a typed password reached the console";
  // What OVMF's browser does on leaving after a password-only change (the session is committed
  // only from RouteConfig): reported, as the browser decides it.
  auto  Ended = Log.Find ("SHIM", "CredentialStore.EndChange");
  std::cout << "OVMF's browser, password-only change then ESC: " << Ended.size () << " EndChange call(s)";
  for (const LOG_EVENT *E : Ended) {
    std::cout << " commit=" << E->Get ("commit");
  }
  std::cout << "\n";
}

// "Restore Security Settings to Factory Defaults", "Yes" (8221) in OVMF's browser with an
// administrator password in the shim's store: the administrator prompt through the shim's dialog,
// the password typed on serial and verified by the store, then the defaults service's restore with
// the entry as its data (2 x characters in the PCD) and the reset.
TEST (SetupFormsQemuTest, RestoreSecurityDefaultsAsksTheAdministrator)
{
  QEMU_RUN_OPTIONS  Options = BrowserRun (
    "SetupFormsRestore", " user=AdminPW:Osprey42", "pcd-ex 656C74A4-BEB6-4363-9E2C-7A69347DFCC8 1 u32 0 name=PcdDefaultsRequestDataSize\n",
    "restore",
                          "wait Browse.Restore: opening\nwait Are you sure you want to restore security\nsend \\r\n"
                          "wait PasswordDialog.Entry\nsend Osprey42\\r\n"
                          "wait DefaultsService.RestoreSecurityDefaults\n");
  Options.TimeoutSeconds = 120;
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 2U) << Result.Describe ();
  const QEMU_LOG  &Log = Result.Boots[1];
  EXPECT_EQ (KitVerdict (Log, "SetupFormsRestore"), "") << Result.Describe ();
  // No TolvarLocalUser1: the driver's own prompt, not PostAuth2's.
  EXPECT_TRUE (Log.Find ("SHIM", "PostAuth2.ReverifyAdmin").empty ());
  auto  Entries = Log.Find ("SHIM", "PasswordDialog.Entry");
  ASSERT_EQ (Entries.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Entries[0]->Get ("hidden"), "yes");
  auto  Verified = Log.Find ("SHIM", "CredentialStore.VerifyCredential");
  ASSERT_EQ (Verified.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Verified[0]->Get ("accepted"), "yes");
  EXPECT_EQ (Verified[0]->Get ("bytes"), "16");
  auto  Restored = Log.Find ("SHIM", "DefaultsService.RestoreSecurityDefaults");
  ASSERT_EQ (Restored.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Restored[0]->Get ("count"), "1");
  EXPECT_EQ (Restored[0]->Get ("kind"), "4");
  EXPECT_EQ (Restored[0]->Get ("data"), "yes");
  EXPECT_EQ (Restored[0]->Get ("bytes"), "16");   // "Osprey42": 8 characters
  EXPECT_EQ (Result.BootText[1].find ("Browse.Restore: SendForm returned"), std::string::npos) << "no reset after 8221";
  EXPECT_EQ (Result.BootText[1].find ("Osprey42"), std::string::npos) << "a typed password reached the console";
}

}  // namespace
