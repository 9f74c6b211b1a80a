/** @file  Setup sessions end to end on the simulation: the host image, part a's forms and stores,
           the browser stand-in from opening a form to the save, and the tests' own IFR evaluator
           (IfrOracle) reading grays and visibility over the browser's edit buffers, as the
           stand-in evaluates no conditions. **/
#include "SetupFormsFixture.h"
#include "IfrOracle.h"
#include <SetupCatalogue.h>

using namespace SetupFormsTest;
using QzHost::Typed;

namespace {

constexpr UINT32  kBsRt   = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

const ORACLE_FORM_SET &
Advanced ()
{
  static ORACLE_FORM_SET  Set = ReadFormSet (gSetupFormSetIfr[SetupFormSetAdvanced]);
  return Set;
}

// What the evaluator says of question Qid over the browser's copies (other stores as stored).
ORACLE_STATE
StateOf (EFI_QUESTION_ID Qid)
{
  ORACLE_BYTES  Bytes;
  for (const auto &V : Store ().All ()) {
    Bytes[QzHost::Narrow (V.Name)] = V.Data;
  }
  for (const auto &S : QzHost::HostFormBrowser ().Stores ()) {
    Bytes[QzHost::Narrow (S.Name)] = S.Edit;
  }
  const ORACLE_STATEMENT  *Q = Advanced ().Question (Qid);
  if (Q == nullptr) {
    throw std::runtime_error ("no question " + std::to_string (Qid));
  }
  return Evaluate (Advanced (), *Q, Bytes);
}

class SetupSession : public SetupFormsRun {
 protected:
  // Starts the driver with the board's bytes, marks Setup editable (the platform's flag), opens
  // form Form of the Advanced form set.
  void OpenAdvanced (EFI_FORM_ID Form, const SETUP_BOARD_BYTES &Board)
  {
    PutSetupStores (Board);
    ASSERT_EQ (StartDriver (), EFI_SUCCESS);
    Bytes  Misc = GetVar (SETUP_MISC_MEM_FLAGS_VARIABLE_NAME, gQzVendorVariableGuid);
    ASSERT_FALSE (Misc.empty ());
    Misc[0] = 1;
    Store ().Put (SETUP_MISC_MEM_FLAGS_VARIABLE_NAME, gQzVendorVariableGuid, kBsRt, Misc);
    ASSERT_EQ (QzHost::HostFormBrowser ().Open (HiiHandleOf (gSetupAdvancedFormSetGuid), gSetupAdvancedFormSetGuid, Form),
               EFI_SUCCESS);
  }
};

// Switching the front USB group off grays its ports; the port bytes keep their values through
// the save.
TEST_F (SetupSession, UsbGroupSwitchGraysItsPortsAndKeepsTheirBytes)
{
  OpenAdvanced (7, { { "ExUsbPortImplementation", { { 1, 2 }, { 2, 3 } } },
                     { "ExUsbPortConfig", { { 1, 1 }, { 2, 1 }, { 3, 0 }, { 4, 1 } } } });
  for (EFI_QUESTION_ID Port : { 90, 91, 92 }) {
    EXPECT_TRUE (StateOf (Port).Shown) << Port;
    EXPECT_FALSE (StateOf (Port).Grayed) << Port;
  }
  EXPECT_FALSE (StateOf (93).Shown);      // port 4 of a three-port group

  ASSERT_EQ (QzHost::HostFormBrowser ().Edit (89, 0), EFI_SUCCESS);
  for (EFI_QUESTION_ID Port : { 90, 91, 92 }) {
    EXPECT_TRUE (StateOf (Port).Grayed) << Port;
  }
  ASSERT_EQ (QzHost::HostFormBrowser ().Save (), EFI_SUCCESS);
  Bytes  Config = GetVar (u"ExUsbPortConfig", gQzVendorVariableGuid);
  ASSERT_GE (Config.size (), 5u);
  EXPECT_EQ (Bytes (Config.begin () + 1, Config.begin () + 5), Bytes ({ 0, 1, 0, 1 }));
}

// The Thunderbolt level the browser offers writes its byte; so does the one video-memory
// variant shown.
TEST_F (SetupSession, OfferedVariantsWriteTheirBytes)
{
  struct Case { const char *Name; SETUP_BOARD_BYTES Board; EFI_QUESTION_ID Offered; std::vector<EFI_QUESTION_ID> Others;
                UINT64 Value; const char16_t *Store; size_t Byte; } Cases[] = {
    { "Thunderbolt, open", { { "Thunderbolt", { { 28, 1 }, { 4, 1 } } } }, 157, { 158, 159 }, 3, u"Thunderbolt", 2 },
    { "Thunderbolt, password rule", { { "Thunderbolt", { { 28, 1 }, { 4, 1 }, { 29, 1 } } } }, 158, { 157, 159 }, 1,
      u"Thunderbolt", 2 },
    { "Thunderbolt, ports off", { { "Thunderbolt", { { 28, 1 }, { 4, 0 } } } }, 159, { 157, 158 }, 1, u"Thunderbolt", 4 },
    { "video memory, selector 3", { { "UmaVideoMemory", { { 1, 1 }, { 2, 3 } } } }, 49, { 47, 48, 50, 51, 52, 53 }, 2,
      u"UmaVideoMemory", 0 },
    { "video memory, selector 0x81", { { "UmaVideoMemory", { { 1, 1 }, { 2, 0x81 } } } }, 53, { 47, 48, 49, 50, 51, 52 }, 3,
      u"UmaVideoMemory", 0 },
  };
  for (const auto &C : Cases) {
    SetUp ();
    EFI_FORM_ID  Form = (std::u16string (C.Store) == u"Thunderbolt") ? 7 : 6;
    OpenAdvanced (Form, C.Board);
    EXPECT_TRUE (StateOf (C.Offered).Shown) << C.Name;
    for (EFI_QUESTION_ID Other : C.Others) {
      EXPECT_FALSE (StateOf (Other).Shown) << C.Name << ", question " << Other;
    }
    ASSERT_EQ (QzHost::HostFormBrowser ().Edit (C.Offered, C.Value), EFI_SUCCESS) << C.Name;
    ASSERT_EQ (QzHost::HostFormBrowser ().Save (), EFI_SUCCESS) << C.Name;
    Bytes  Stored = GetVar (C.Store, gQzVendorVariableGuid);
    ASSERT_GT (Stored.size (), C.Byte) << C.Name;
    EXPECT_EQ (Stored[C.Byte], C.Value) << C.Name;
  }
}

// Load defaults, then save: the bytes exposed by hidden numerics (the platform's facts) keep
// their values; the settings go back to their defaults.
TEST_F (SetupSession, LoadDefaultsKeepsTheExposedBytes)
{
  OpenAdvanced (1, { { "ExUsbPortImplementation", { { 1, 2 }, { 2, 3 }, { 15, 1 } } },
                     { "QZ_SecurityOptions", { { 7, 1 }, { 9, 1 } } } });
  Bytes  Implementation = GetVar (u"ExUsbPortImplementation", gQzVendorVariableGuid);
  Bytes  Security       = GetVar (u"QZ_SecurityOptions", gQzVendorVariableGuid);
  ASSERT_EQ (QzHost::HostFormBrowser ().LoadDefaults (EFI_HII_DEFAULT_CLASS_STANDARD), EFI_SUCCESS);
  QzHost::HostFormBrowser ().Save ();
  EXPECT_EQ (GetVar (u"ExUsbPortImplementation", gQzVendorVariableGuid), Implementation);
  Bytes  After = GetVar (u"QZ_SecurityOptions", gQzVendorVariableGuid);
  ASSERT_EQ (After.size (), Security.size ());
  EXPECT_EQ (After[7], 1);
  EXPECT_EQ (After[9], 1);
}

// A whole Security session: create the administrator password, change a plain setting, save;
// the password is committed and no typed text is left in freed pool.
TEST_F (SetupSession, PasswordSessionThroughTheBrowser)
{
  ASSERT_EQ (StartDriver (), EFI_SUCCESS);
  auto  &Browser = QzHost::HostFormBrowser ();
  ASSERT_EQ (Browser.Open (HiiHandleOf (gSetupSecurityFormSetGuid), gSetupSecurityFormSetGuid, 1), EFI_SUCCESS);
  QzHost::HostPasswordDialog ().Replies = { Typed (u"Osprey#7"), Typed (u"Osprey#7") };
  ASSERT_EQ (Browser.Edit (8231, 0), EFI_SUCCESS);
  EXPECT_EQ (QzHost::HostPasswordDialog ().Entries.size (), 2u);
  ASSERT_EQ (Browser.Edit (9, 1), EFI_SUCCESS);
  ASSERT_EQ (Browser.Save (), EFI_SUCCESS);
  Browser.Close ();
  EXPECT_EQ (QzHost::HostCredentialStore ().Ended, std::vector<bool> ({ true }));
  EXPECT_EQ (GetVar (u"QZ_SecurityOptions", gQzVendorVariableGuid).at (10), 1);

  // A password-only change: the browser routes nothing when no question changed, so nothing
  // reaches RouteConfig and the session is not ended by the save.
  ASSERT_EQ (Browser.Open (HiiHandleOf (gSetupSecurityFormSetGuid), gSetupSecurityFormSetGuid, 1), EFI_SUCCESS);
  QzHost::HostPasswordDialog ().Replies = { Typed (u"Dunlin"), Typed (u"Dunlin") };
  ASSERT_EQ (Browser.Edit (8232, 0), EFI_SUCCESS);
  ASSERT_EQ (Browser.Save (), EFI_SUCCESS);
  EXPECT_EQ (QzHost::HostCredentialStore ().Ended, std::vector<bool> ({ true }));
  EXPECT_TRUE (QzHost::HostCredentialStore ().SessionOpen);

  EXPECT_NE (QzHost::FindCredentialAccount (u"AdminPW"), nullptr);
  EXPECT_EQ (Core ().FreedContaining (u"Osprey#7", 16), 0u);
  EXPECT_EQ (Core ().FreedContaining (u"Dunlin", 12), 0u);
}

}  // namespace
