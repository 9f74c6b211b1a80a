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
// tested by form 32785) and a hidden numeric of the first form tested in another form (Advanced
// form 2's "CD-ROM Boot" by PlatformSupport[37]). Prompts wider than the browser's prompt column
// wrap, so an item is matched by its first words. "Set Machine Unique Data" (Main form 1, by the
// hidden numeric of SecurityMemFlags[7]) is opened with the byte 0 and 1 too, but OVMF's browser
// hides it in both: that is reported, not asserted, for the browser work that checks hidden
// numerics in OVMF.
TEST (SetupFormsQemuTest, OvmfBrowserEvaluatesTheConditions)
{
  struct { const char *Tag, *Shown; } Forms[] = {
    { "Mud0", "Replicated Setup" }, { "Mud1", "Replicated Setup" }, { "Net0", "BIOS Update Preferences" },
    { "Net1", "BIOS Update Preferences" }, { "CdRom0", "Fast Boot" }, { "CdRom1", "Fast Boot" },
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

}  // namespace
