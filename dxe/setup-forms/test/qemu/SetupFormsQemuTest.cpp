// The generated Setup form sets inside stock OVMF: SetupFormsKitApp creates the stores from the
// default images, registers the four package lists with a test-only ConfigAccess and checks what
// OVMF's HII database and config routing make of them (suite "SetupForms").
#include "QemuRun.h"

#include <gtest/gtest.h>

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

}  // namespace
