/** @file  The generated forms packages, strings and default images read back through the tests'
           own IFR reader and evaluator (IfrOracle) and strpkg's test reader: structure, the
           visibility the conditions give over store bytes, the defaults, the strings. **/
#include <gtest/gtest.h>

#include <Guid/HiiTianoExtension.h>
#include <ModuleGuids.h>
#include <SetupCatalogue.h>
#include <SetupStrings.h>
#include <SetupVariables.h>

#include <cstring>
#include <set>

#include "IfrOracle.h"
#include "PackageListReader.h"

namespace {

std::string Utf8 (const std::u16string &Text) { return QzHost::Narrow (Text); }

const READ_PACKAGE_LIST &Strings ()
{
  static READ_PACKAGE_LIST  List;
  static bool               Read = false;
  if (!Read) {
    // The HiiAddPackages form as the list HiiAddPackages makes of it: GUID, length, packages, end.
    std::vector<uint8_t>  Bytes (16, 0);
    uint32_t              Length = 20 + (gSetupStringsHiiPackagesSize - 4) + 4;
    for (int B = 0; B < 4; B++) {
      Bytes.push_back ((uint8_t)(Length >> (8 * B)));
    }
    Bytes.insert (Bytes.end (), gSetupStringsHiiPackages + 4, gSetupStringsHiiPackages + gSetupStringsHiiPackagesSize);
    Bytes.insert (Bytes.end (), { 4, 0, 0, 0xDF });
    std::string  Error = ReadPackageList (Bytes.data (), Bytes.size (), List);
    EXPECT_EQ (Error, "");
    Read = true;
  }
  return List;
}

std::string En (EFI_STRING_ID Id)
{
  const auto  &Map = Strings ().StringPackages.at (0).Strings;
  auto        It   = Map.find (Id);
  return (It == Map.end ()) ? std::string ("<none>") : Utf8 (It->second);
}

const ORACLE_FORM_SET &Set (int Index)
{
  static std::vector<ORACLE_FORM_SET>  Sets;
  if (Sets.empty ()) {
    for (int F = 0; F < SetupFormSetCount; F++) {
      Sets.push_back (ReadFormSet (gSetupFormSetIfr[F]));
    }
  }
  return Sets.at ((size_t)Index);
}

// The Nth statement of a form set with this en-US prompt (in form Form when given).
const ORACLE_STATEMENT &Find (int FormSet, const std::string &Prompt, int Form = -1, int Nth = 0)
{
  for (const ORACLE_STATEMENT &S : Set (FormSet).Statements) {
    if (!S.IsLabel && (En (S.Prompt) == Prompt) && ((Form < 0) || (S.Form == Form)) && (Nth-- == 0)) {
      return S;
    }
  }
  throw std::runtime_error ("no statement \"" + Prompt + "\"");
}

const ORACLE_STATEMENT &FindQid (int FormSet, EFI_QUESTION_ID Qid)
{
  for (const ORACLE_STATEMENT &S : Set (FormSet).Statements) {
    if (S.Qid == Qid) {
      return S;
    }
  }
  throw std::runtime_error ("no question " + std::to_string (Qid));
}

EFI_STRING_ID SettingString (UINT32 Id)
{
  for (const SETTING_STRING_ENTRY &E : mSettingStringTable) {
    if (E.SettingId == Id) {
      return E.StringId;
    }
  }
  return 0;
}

// Stores given as {name, {byte, value}...}; everything else reads 0.
using SETS = std::vector<std::pair<std::string, std::vector<std::pair<unsigned, unsigned>>>>;

ORACLE_BYTES Bytes (const SETS &Sets)
{
  ORACLE_BYTES  Out;
  for (const auto &[Name, Pairs] : Sets) {
    auto  &B = Out[Name];
    for (const auto &[Byte, Value] : Pairs) {
      if (B.size () <= Byte + 1) {
        B.resize (Byte + 2, 0);
      }
      B[Byte]     = (UINT8)Value;
      B[Byte + 1] = (UINT8)(Value >> 8);
    }
  }
  return Out;
}

bool SameGuid (const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp (&A, &B, sizeof (A)) == 0; }

const EFI_GUID  kSetupClass = { 0x940591D7, 0xBF74, 0x4A56, { 0xAF, 0xAC, 0xF7, 0xA0, 0x2B, 0xEA, 0xE0, 0x23 } };
const EFI_GUID  kDriversClass = { 0xE58809F8, 0xFBC1, 0x48E2, { 0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E } };

//
// Structure.
//
struct HEADER_CASE {
  int       FormSet;
  EFI_GUID  Guid;
  EFI_GUID  ClassGuid;
  int       Class;
  size_t    Stores;
  size_t    HiddenNumerics;
  const char *Title;
};

const HEADER_CASE  mHeaders[] = {
  { SetupFormSetMain, { 0x4D2B0B66, 0x3C1E, 0x4115, { 0xB8, 0x10, 0x30, 0xEF, 0x86, 0x69, 0xEB, 0x08 } }, kSetupClass, 0xC1, 41, 25, "Main" },
  { SetupFormSetSecurity, { 0xD6E5D4DD, 0x1537, 0x4680, { 0xB8, 0x04, 0x67, 0x6F, 0xB7, 0xE3, 0x6D, 0xB5 } }, kSetupClass, 0xC2, 33, 40, "Security" },
  { SetupFormSetAdvanced, { 0x61F90F18, 0x922D, 0x4F5A, { 0xBA, 0x21, 0x5D, 0x11, 0xED, 0x8D, 0xD1, 0xD5 } }, kSetupClass, 0xC8, 83, 116, "Advanced" },
  { SetupFormSetUefiDrivers, { 0x23D6D0FE, 0x1F6F, 0x4260, { 0x8A, 0xE2, 0x5E, 0x97, 0xBF, 0x09, 0xB0, 0xC9 } }, kDriversClass, 0xC9, 0, 0, "UEFI Drivers" },
};

class FormSetHeaderTest : public ::testing::TestWithParam<HEADER_CASE> {};

TEST_P (FormSetHeaderTest, HeaderStoresAndQuestions) {
  const HEADER_CASE      &C = GetParam ();
  const ORACLE_FORM_SET  &S = Set (C.FormSet);

  EXPECT_TRUE (S.HeaderFirst);
  EXPECT_TRUE (SameGuid (S.Guid, C.Guid));
  EXPECT_TRUE (SameGuid (gSetupFormSetGuids[C.FormSet], C.Guid));
  EXPECT_EQ (En (S.Title), C.Title);
  ASSERT_EQ (S.ClassGuids.size (), 1u);
  EXPECT_TRUE (SameGuid (S.ClassGuids[0], C.ClassGuid));
  EXPECT_EQ (S.Class, C.Class);
  EXPECT_EQ (S.SubClass, 0);
  EXPECT_EQ (S.DefaultStores, (std::vector<UINT16>{ 0, 1 }));

  // VARSTOREs: the catalogue's declared list, in its order, with its ids, names, GUIDs and sizes.
  ASSERT_EQ (S.Stores.size (), C.Stores);
  ASSERT_EQ (gSetupFormSetStores[C.FormSet].Count, C.Stores);
  for (size_t I = 0; I < C.Stores; I++) {
    const SETUP_STORE_ENTRY  &E = gSetupStoreCatalogue[gSetupFormSetStores[C.FormSet].StoreIndex[I]];
    EXPECT_EQ (S.Stores[I].Id, E.VarStoreId);
    EXPECT_EQ (S.Stores[I].Name, E.AsciiName);
    EXPECT_EQ (S.Stores[I].Size, E.Size);
    EXPECT_TRUE (SameGuid (S.Stores[I].Guid, *E.Guid)) << E.AsciiName;
  }

  std::set<EFI_QUESTION_ID>  Qids;
  std::set<EFI_FORM_ID>      Forms;
  size_t                     Hidden = 0;
  for (const auto &F : S.Forms) {
    Forms.insert (F.first);
  }
  for (const ORACLE_STATEMENT &Q : S.Statements) {
    if (Q.Qid != 0) {
      EXPECT_TRUE (Qids.insert (Q.Qid).second) << "question " << Q.Qid << " repeated";
      EXPECT_NE (Q.Qid, 0x3106);
      EXPECT_NE (Q.Qid, 0x3107);
    }
    if (Q.Width != 0) {
      const ORACLE_STORE  *Store = S.StoreById (Q.VarStoreId);
      ASSERT_NE (Store, nullptr) << "question " << Q.Qid;
      EXPECT_LE (Q.Offset + Q.Width, Store->Size) << "question " << Q.Qid;
    }
    if (Q.OpCode == EFI_IFR_REF_OP) {
      EXPECT_EQ (Forms.count (Q.TargetForm), 1u) << "ref to form " << Q.TargetForm;
    }
    if ((Q.OpCode == EFI_IFR_DATE_OP) || (Q.OpCode == EFI_IFR_TIME_OP)) {
      EXPECT_EQ (Q.VarStoreId, 0);
      EXPECT_EQ (Q.Flags & 0x30, 0x10) << "RTC storage";
    }
    // Hidden numerics: "#0", in the first form, under DISABLE_IF TRUE alone, no default.
    if (En (Q.Prompt) == "#0") {
      Hidden++;
      EXPECT_EQ (Q.OpCode, EFI_IFR_NUMERIC_OP);
      EXPECT_EQ (En (Q.Help), "#0");
      EXPECT_EQ (Q.Form, S.Forms.front ().first);
      EXPECT_GE (Q.Qid, 0xE000);
      EXPECT_LE (Q.Qid, 0xEFFF);
      EXPECT_TRUE (Q.Children.empty ());
      ASSERT_EQ (Q.Conditions.size (), 1u);
      const ORACLE_CONDITION  &D = S.Conditions[Q.Conditions[0]];
      EXPECT_EQ (D.OpCode, EFI_IFR_DISABLE_IF_OP);
      ASSERT_EQ (D.Expression.size (), 1u);
      EXPECT_EQ (D.Expression[0].OpCode, EFI_IFR_TRUE_OP);
      const ORACLE_STORE  *Store = S.StoreById (Q.VarStoreId);
      bool  Wide = (Store != nullptr) && (Store->Name == "QzCpuFlags") && ((Q.Offset == 2) || (Q.Offset == 4));
      EXPECT_EQ (Q.Width, Wide ? 2 : 1);
    } else if (Q.OpCode == EFI_IFR_REF_OP) {
      EXPECT_NE (Q.Qid, 0);
    }
    // Every condition evaluates: each EQ_ID_VAL names a question of the form set with storage.
    EXPECT_NO_THROW (Evaluate (S, Q, {}));
  }
  EXPECT_EQ (Hidden, C.HiddenNumerics);
}

INSTANTIATE_TEST_SUITE_P (FormSets, FormSetHeaderTest, ::testing::ValuesIn (mHeaders),
  [] (const ::testing::TestParamInfo<HEADER_CASE> &Info) { return std::to_string (Info.param.FormSet); });

// A start label is followed by the end label 0xFFFF inside the very same condition scopes.
TEST (FormSetStructureTest, LabelPairsShareTheirScopes) {
  size_t  Pairs = 0;
  for (int F = 0; F < SetupFormSetCount; F++) {
    const auto  &St = Set (F).Statements;
    for (size_t I = 0; I < St.size (); I++) {
      if (!St[I].IsLabel || (St[I].Label == 0xFFFF)) {
        continue;
      }
      if ((F == SetupFormSetSecurity) && (St[I].Form == 10)) {
        continue;   // the drive lists keep labels 1 and 2 as they are
      }
      ASSERT_LT (I + 1, St.size ());
      EXPECT_TRUE (St[I + 1].IsLabel && (St[I + 1].Label == 0xFFFF)) << "label " << St[I].Label;
      EXPECT_EQ (St[I + 1].Conditions, St[I].Conditions) << "label " << St[I].Label;
      Pairs++;
    }
  }
  EXPECT_EQ (Pairs, 10u);
}

// The boot-order lists insert at labels 3 and 4 of Advanced form 2, over var stores 8 and 9.
TEST (FormSetStructureTest, AdvancedBootOptionsFormHoldsTheBootOrderLabels) {
  const ORACLE_FORM_SET  &A = Set (SetupFormSetAdvanced);
  for (UINT16 Label : { 3, 4 }) {
    bool  Found = false;
    for (size_t I = 0; I + 1 < A.Statements.size (); I++) {
      if (A.Statements[I].IsLabel && (A.Statements[I].Label == Label)) {
        Found = true;
        EXPECT_EQ (A.Statements[I].Form, 2);
        EXPECT_EQ (A.Statements[I + 1].Label, 0xFFFF);
      }
    }
    EXPECT_TRUE (Found) << "label " << Label;
  }
  ASSERT_NE (A.StoreByName ("QZ_LegacyBootOrder"), nullptr);
  ASSERT_NE (A.StoreByName ("QZ_UefiBootOrder"), nullptr);
  EXPECT_EQ (A.StoreByName ("QZ_LegacyBootOrder")->Id, 8);
  EXPECT_EQ (A.StoreByName ("QZ_UefiBootOrder")->Id, 9);
  EXPECT_EQ (A.StoreByName ("QZ_UefiBootOrder")->Size, 104);
}

TEST (FormSetStructureTest, EveryHandlerQuestionIsACallback) {
  const struct { int FormSet; EFI_QUESTION_ID Qid; }  Handlers[] = {
    { 0, 4097 }, { 0, 4098 }, { 0, 4099 }, { 0, 4100 }, { 0, 4101 }, { 1, 8220 }, { 1, 8221 }, { 0, 4102 }, { 0, 4103 },
    { 0, 8192 }, { 0, 8197 }, { 1, 8231 }, { 1, 8232 }, { 1, 8213 }, { 1, 8212 }, { 2, 12289 }, { 3, 61441 },
    { 2, 12290 }, { 0, 4104 }, { 0, 4105 }, { 0, 4106 }, { 0, 4107 }, { 0, 4108 }, { 0, 4109 }, { 0, 4110 }, { 0, 12333 },
  };
  for (const auto &H : Handlers) {
    EXPECT_NE (FindQid (H.FormSet, H.Qid).QuestionFlags & EFI_IFR_FLAG_CALLBACK, 0) << H.Qid;
  }
}

//
// Visibility.
//
struct VISIBLE_CASE {
  const char  *Name;
  int         FormSet;
  const char  *Prompt;
  int         Form;
  int         Nth;
  SETS        Stores;
  bool        Shown, Grayed;
};

const SETS  kEditable = { { "SetupMiscMemFlags", { { 0, 1 } } } };

SETS With (SETS Base, const SETS &More)
{
  Base.insert (Base.end (), More.begin (), More.end ());
  return Base;
}

const VISIBLE_CASE  mVisible[] = {
  { "MudHiddenOutOfPlatformMode", 0, "Set Machine Unique Data", 1, 0, {}, false, false },
  { "MudShownInPlatformMode", 0, "Set Machine Unique Data", 1, 0, { { "SecurityMemFlags", { { 7, 1 } } } }, true, false },
  { "MudGrayedByDisplayFlag", 0, "Set Machine Unique Data", 1, 0,
    { { "SecurityMemFlags", { { 7, 1 } } }, { "MudAndSysIdsDisplay", { { 0, 1 } } } }, true, true },
  { "BasicPageHidesFeatureByte", 0, "Feature Byte", 2, 0, {}, false, false },
  { "BasicPageHidesBoardId", 0, "System Board ID", 2, 0, {}, false, false },
  { "BasicPageHidesBoardCt", 0, "System Board CT Number", 2, 0, {}, false, false },
  { "BasicPageLinksAdvanced", 0, "Show Advanced System Information", 2, 0, {}, true, false },
  { "FullPageShowsFeatureByte", 0, "Feature Byte", 2, 0, { { "SetupMemFlags", { { 2, 1 } } } }, true, false },
  { "FullPageDropsTheLink", 0, "Show Advanced System Information", 2, 0, { { "SetupMemFlags", { { 2, 1 } } } }, false, false },
  { "UpdateItemsHiddenInFactory", 0, "Check bios-update.example.com for BIOS Updates", 10, 0,
    { { "FactoryConfigFlags", { { 14, 1 } } } }, false, true },
  { "NetworkItemHiddenInFactory", 0, "Check the Network for BIOS Updates", 10, 0,
    { { "FactoryConfigFlags", { { 14, 1 } } }, { "QzNetBiosUpdateServerBaseSourceType", { { 0, 1 } } } }, false, true },
  { "NetworkSwitchHiddenInFactory", 0, "Allow BIOS Updates Using a Network", 10, 0, { { "FactoryConfigFlags", { { 14, 1 } } } }, false, false },
  { "PreferencesHiddenInFactory", 0, "BIOS Update Preferences", 10, 0, { { "FactoryConfigFlags", { { 14, 1 } } } }, false, true },
  { "ConfigurationHiddenInFactory", 0, "Network Configuration Settings", 10, 0, { { "FactoryConfigFlags", { { 14, 1 } } } }, false, true },
  { "UpdateItemShownOutsideFactory", 0, "Check bios-update.example.com for BIOS Updates", 10, 0,
    { { "QzNetUpdateBiosViaNetwork", { { 0, 1 } } } }, true, false },
  // Form 32785 tests the byte question 21 of form 10 edits.
  { "PreferenceHiddenWithoutNetwork", 0, "Check for Update on Next Reboot", 32785, 0, {}, false, false },
  { "PreferenceShownWithNetwork", 0, "Check for Update on Next Reboot", 32785, 0, { { "QzNetUpdateBiosViaNetwork", { { 0, 1 } } } }, true, false },
  { "FrequencyGrayedWhileManual", 0, "BIOS Update Frequency", 32785, 0, { { "QzNetUpdateBiosViaNetwork", { { 0, 1 } } } }, true, true },
  // Security.
  { "CreateAdminWithoutPassword", 1, "Create BIOS Administrator Password", 1, 0, kEditable, true, false },
  { "ChangeAdminWithoutPassword", 1, "Change BIOS Administrator Password", 1, 0, kEditable, false, false },
  { "CreateAdminWithPassword", 1, "Create BIOS Administrator Password", 1, 0, { { "SetupMiscMemFlags", { { 0, 1 }, { 1, 1 } } } }, false, false },
  { "ChangeAdminWithPassword", 1, "Change BIOS Administrator Password", 1, 0, { { "SetupMiscMemFlags", { { 0, 1 }, { 1, 1 } } } }, true, false },
  { "RestoreLinkWithoutCredential", 1, "Restore Security Settings to Factory Defaults", 1, 0, {}, true, false },
  { "RestoreActionWithoutCredential", 1, "Restore Security Settings to Factory Defaults", 1, 1, {}, false, false },
  { "RestoreLinkWithCredential", 1, "Restore Security Settings to Factory Defaults", 1, 0, { { "SetupMiscMemFlags", { { 1, 1 } } } }, false, false },
  { "RestoreActionWithCredential", 1, "Restore Security Settings to Factory Defaults", 1, 1, { { "SetupMiscMemFlags", { { 1, 1 } } } }, true, false },
  { "JumperHiddenWithout", 1, "Clear Password Jumper", 2, 0, {}, false, false },
  { "JumperShownWith", 1, "Clear Password Jumper", 2, 0, { { "PlatformSupport", { { 27, 1 } } } }, true, false },
  // Advanced.
  { "FastBootEditable", 2, "Fast Boot", 2, 0, kEditable, true, false },
  { "FastBootGrayedByPowerOnPassword", 2, "Fast Boot", 2, 0, { { "SetupMiscMemFlags", { { 0, 1 }, { 2, 1 } } } }, true, true },
  { "FastBootGrayedByByte4", 2, "Fast Boot", 2, 0, { { "SetupMiscMemFlags", { { 0, 1 }, { 4, 1 } } } }, true, true },
  { "CdRomHiddenWithoutDrive", 2, "CD-ROM Boot", 2, 0, kEditable, false, false },
  { "CdRomShownWithDrive", 2, "CD-ROM Boot", 2, 0, With (kEditable, { { "PlatformSupport", { { 37, 1 } } } }), true, false },
  { "UefiOrderGrayedWhileLegacyOff", 2, "UEFI Boot Order", 2, 0,
    With (kEditable, { { "QZ_SecurityOptions", { { 7, 1 } } }, { "QZ_UefiBootOrder", { { 77, 1 } } } }), true, true },
  { "UefiOrderFreeWhileLegacyOn", 2, "UEFI Boot Order", 2, 0,
    With (kEditable, { { "QZ_SecurityOptions", { { 7, 1 } } }, { "QZ_LegacyBootOrder", { { 77, 1 } } } }), true, false },
  { "LegacyOrderGrayedWhileUefiOff", 2, "Legacy Boot Order", 2, 0,
    With (kEditable, { { "QZ_SecurityOptions", { { 7, 1 } } }, { "QZ_LegacyBootOrder", { { 77, 1 } } } }), true, true },
  { "BothOrdersGrayedWithoutOption", 2, "Legacy Boot Order", 2, 0,
    With (kEditable, { { "QZ_UefiBootOrder", { { 77, 1 } } }, { "QZ_LegacyBootOrder", { { 77, 1 } } } }), true, true },
  { "PromptHiddenWithoutRecovery", 2, "Prompt before Boot Failure Recovery", 15, 0, { { "QzQuib", { { 0, 1 } } } }, false, false },
  { "PromptShownWithRecovery", 2, "Prompt before Boot Failure Recovery", 15, 0, { { "QzQuib", { { 0, 1 }, { 2, 1 } } } }, true, false },
  { "RecoveryGrayedWithoutNimbra", 2, "Recover from Network", 15, 0, {}, true, true },
  { "NimbraLinkHidden", 2, "Qz Nimbra", 1, 0, { { "QzOsRecoveryOptionsName", { { 0, 1 } } } }, false, false },
  { "NimbraLinkShown", 2, "Qz Nimbra", 1, 0, {}, true, false },
  { "AudioAlertShown", 2, "Audio Alerts During Boot", -1, 0, With (kEditable, { { "QZ_AudioAlert", { { 1, 1 } } } }), true, false },
  { "AudioAlertHidden", 2, "Audio Alerts During Boot", -1, 0, With (kEditable, { { "QZ_AudioAlert", { { 1, 0 } } } }), false, false },
};

class VisibilityTest : public ::testing::TestWithParam<VISIBLE_CASE> {};

TEST_P (VisibilityTest, ConditionsOverStoreBytes) {
  const VISIBLE_CASE  &C = GetParam ();
  ORACLE_STATE        S  = Evaluate (Set (C.FormSet), Find (C.FormSet, C.Prompt, C.Form, C.Nth), Bytes (C.Stores));
  EXPECT_EQ (S.Shown, C.Shown);
  EXPECT_EQ (S.Grayed, C.Grayed);
  EXPECT_FALSE (S.Disabled);
}

INSTANTIATE_TEST_SUITE_P (Cases, VisibilityTest, ::testing::ValuesIn (mVisible),
  [] (const ::testing::TestParamInfo<VISIBLE_CASE> &Info) { return std::string (Info.param.Name); });

// The Feature Byte lines 2 to 5 (settings 16 to 19) appear one by one as SetupMemFlags[1] grows.
TEST (VisibilityTest, FeatureByteLinesFollowTheLineCount) {
  for (unsigned Lines = 1; Lines <= 5; Lines++) {
    for (UINT32 Setting = 16; Setting <= 19; Setting++) {
      for (int Form : { 2, 3 }) {
        const ORACLE_STATEMENT  *Line = nullptr;
        for (const ORACLE_STATEMENT &S : Set (SetupFormSetMain).Statements) {
          Line = ((S.Form == Form) && (S.TextTwo == SettingString (Setting))) ? &S : Line;
        }
        ASSERT_NE (Line, nullptr);
        ORACLE_STATE  St = Evaluate (Set (SetupFormSetMain), *Line,
                                     Bytes ({ { "SetupMemFlags", { { 1, Lines }, { 2, 1 } } } }));
        EXPECT_EQ (St.Shown, Lines >= Setting - 14) << "lines " << Lines << ", setting " << Setting << ", form " << Form;
      }
    }
  }
}

// Of the seven "Video memory size" questions exactly one is shown for a known selector.
TEST (VisibilityTest, VideoMemorySelector) {
  for (unsigned Selector : { 0u, 1u, 2u, 3u, 4u, 5u, 6u, 128u, 129u, 130u, 240u, 255u }) {
    int  Shown = 0;
    for (int N = 0; N < 7; N++) {
      Shown += Evaluate (Set (SetupFormSetAdvanced), Find (SetupFormSetAdvanced, "Video memory size", -1, N),
                         Bytes (With (kEditable, { { "UmaVideoMemory", { { 1, 1 }, { 2, Selector } } } }))).Shown;
    }
    bool  Known = (Selector >= 1 && Selector <= 5) || (Selector == 240) || (Selector == 129);
    EXPECT_EQ (Shown, Known ? 1 : 0) << "selector " << Selector;
    Shown = 0;
    for (int N = 0; N < 7; N++) {
      Shown += Evaluate (Set (SetupFormSetAdvanced), Find (SetupFormSetAdvanced, "Video memory size", -1, N),
                         Bytes (With (kEditable, { { "UmaVideoMemory", { { 2, Selector } } } }))).Shown;
    }
    EXPECT_EQ (Shown, 0) << "no video memory, selector " << Selector;
  }
  EXPECT_THROW (Find (SetupFormSetAdvanced, "Video memory size", -1, 7), std::runtime_error);
}

// Front USB group: presence byte 1, count byte 2, switch byte 1, ports 2..9.
TEST (VisibilityTest, UsbGroupPorts) {
  for (unsigned P : { 0u, 1u, 2u }) {
    for (unsigned C = 0; C <= 9; C++) {
      ORACLE_BYTES  B = Bytes (With (kEditable, { { "ExUsbPortImplementation", { { 1, P }, { 2, C } } },
                                                  { "ExUsbPortConfig", { { 1, 1 } } } }));
      EXPECT_EQ (Evaluate (Set (SetupFormSetAdvanced), Find (SetupFormSetAdvanced, "Front USB Ports"), B).Shown, P != 0);
      for (unsigned K = 1; K <= 8; K++) {
        bool          Want = (P != 0) && ((K == 1) ? !((P == 1) && (C == 1)) : (C >= K));
        ORACLE_STATE  S    = Evaluate (Set (SetupFormSetAdvanced),
                                       Find (SetupFormSetAdvanced, "Front USB Port " + std::to_string (K)), B);
        EXPECT_EQ (S.Shown, Want) << "P " << P << ", C " << C << ", port " << K;
        EXPECT_FALSE (S.Grayed);
      }
    }
  }
  // The switch off grays its ports.
  ORACLE_BYTES  Off = Bytes (With (kEditable, { { "ExUsbPortImplementation", { { 1, 2 }, { 2, 8 } } } }));
  EXPECT_TRUE (Evaluate (Set (SetupFormSetAdvanced), Find (SetupFormSetAdvanced, "Front USB Port 3"), Off).Grayed);
}

// Thunderbolt: 157 (all levels), 158 (levels 1-3 while the BIOS password rule applies) or 159 and
// the notice while the ports or the mode are off.
TEST (VisibilityTest, ThunderboltMatrix) {
  struct { const char *Name; SETS Stores; int Shown; } Cases[] = {
    { "Open", { { "Thunderbolt", { { 28, 1 }, { 4, 1 } } } }, 157 },
    { "PasswordRule", { { "Thunderbolt", { { 28, 1 }, { 4, 1 }, { 29, 1 } } } }, 158 },
    { "PasswordRuleWithAdmin", { { "Thunderbolt", { { 28, 1 }, { 4, 1 }, { 29, 1 } } }, { "SetupMiscMemFlags", { { 0, 1 }, { 1, 1 } } } }, 157 },
    { "PasswordRuleWithTolvar", { { "Thunderbolt", { { 28, 1 }, { 4, 1 }, { 29, 1 } } }, { "TolvarConfiguration", { { 0, 1 }, { 1, 1 } } } }, 157 },
    { "PortsOff", { { "Thunderbolt", { { 28, 1 } } } }, 159 },
    { "ModeOff", { { "Thunderbolt", { { 28, 1 }, { 4, 1 }, { 30, 1 } } } }, 159 },
    { "ModeOn", { { "Thunderbolt", { { 28, 1 }, { 4, 1 }, { 30, 1 }, { 31, 1 } } } }, 157 },
  };
  for (const auto &C : Cases) {
    SETS          Stores = C.Stores;
    bool          HasMisc = false;
    for (const auto &S : Stores) {
      HasMisc = HasMisc || (S.first == "SetupMiscMemFlags");
    }
    if (!HasMisc) {
      Stores = With (kEditable, Stores);
    }
    ORACLE_BYTES  B = Bytes (Stores);
    for (EFI_QUESTION_ID Q : { 157, 158, 159 }) {
      EXPECT_EQ (Evaluate (Set (SetupFormSetAdvanced), FindQid (SetupFormSetAdvanced, Q), B).Shown, Q == C.Shown)
        << C.Name << ", question " << Q;
    }
    EXPECT_EQ (Evaluate (Set (SetupFormSetAdvanced),
                         Find (SetupFormSetAdvanced, "    Thunderbolt function is disable due to Thunderbolt Type-C Ports or Thunderbolt Mode disabled"),
                         B).Shown, C.Shown == 159) << C.Name;
  }
}

//
// Defaults: read from the IFR by the oracle and compared with the generated images.
//
std::vector<UINT8> OracleDefault (const std::string &Store)
{
  const SETUP_STORE_ENTRY  *E = nullptr;
  for (const SETUP_STORE_ENTRY &C : gSetupStoreCatalogue) {
    E = (Store == C.AsciiName) ? &C : E;
  }
  std::vector<UINT8>  Image (E->Size, 0);
  std::set<UINT16>    Written, Explicit;
  for (int F = 0; F < SetupFormSetCount; F++) {
    const ORACLE_FORM_SET  &S = Set (F);
    const ORACLE_STORE     *St = S.StoreByName (Store);
    if (St == nullptr) {
      continue;
    }
    for (const ORACLE_STATEMENT &Q : S.Statements) {
      if ((Q.VarStoreId != St->Id) || (Q.Width == 0) || (En (Q.Prompt) == "#0")) {
        continue;
      }
      UINT64  Value = 0;
      bool    Given = false;
      if (Q.OpCode == EFI_IFR_CHECKBOX_OP) {
        Given = (Q.Flags & EFI_IFR_CHECKBOX_DEFAULT) != 0;
        Value = Given ? 1 : 0;
      }
      bool  First = true;
      for (const IfrOpcode &C : Q.Children) {
        UINT64  V = 0;
        if (C.OpCode == EFI_IFR_ONE_OF_OPTION_OP) {
          std::memcpy (&V, C.Bytes.data () + 6, Q.Width);
          if ((C.Bytes[4] & EFI_IFR_OPTION_DEFAULT) != 0) {
            Value = V;
            Given = true;
          } else if (First && !Given) {
            Value = V;
          }
          First = false;
        } else if (C.OpCode == EFI_IFR_DEFAULT_OP) {
          std::memcpy (&V, C.Bytes.data () + 5, Q.Width);
          Value = V;
          Given = true;
        }
      }
      if (Explicit.count (Q.Offset) || (!Given && Written.count (Q.Offset))) {
        continue;
      }
      Written.insert (Q.Offset);
      if (Given) {
        Explicit.insert (Q.Offset);
      }
      for (UINT8 B = 0; B < Q.Width; B++) {
        Image[Q.Offset + B] = (UINT8)(Value >> (8 * B));
      }
    }
  }
  return Image;
}

TEST (DefaultsTest, ImagesMatchTheIfrDefaults) {
  for (size_t I = 0; I < SETUP_STORE_COUNT; I++) {
    const SETUP_STORE_ENTRY  &E = gSetupStoreCatalogue[I];
    std::vector<UINT8>       Image (gSetupDefaultImages[I], gSetupDefaultImages[I] + E.Size);
    EXPECT_EQ (Image, OracleDefault (E.AsciiName)) << E.AsciiName;
  }
}

TEST (DefaultsTest, KnownDefaults) {
  auto  Image = [](const std::string &Name) {
    for (size_t I = 0; I < SETUP_STORE_COUNT; I++) {
      if (Name == gSetupStoreCatalogue[I].AsciiName) {
        return std::vector<UINT8> (gSetupDefaultImages[I], gSetupDefaultImages[I] + gSetupStoreCatalogue[I].Size);
      }
    }
    return std::vector<UINT8> ();
  };
  EXPECT_EQ (Image ("QZ_BootOptions"), (std::vector<UINT8>{ 1, 0, 0, 0, 1, 1 }));
  EXPECT_EQ (Image ("QzQuib"), (std::vector<UINT8>{ 1, 1, 1, 1 }));
  EXPECT_EQ (Image ("EA43BE5C"), (std::vector<UINT8>{ 0, 1 }));
  std::vector<UINT8>  Timeout = Image ("QzNetworkTransferOptDataTransferTimeout");
  ASSERT_GE (Timeout.size (), 2u);
  EXPECT_EQ (Timeout[0] | (Timeout[1] << 8), 30);
  std::vector<UINT8>  Usb = Image ("ExUsbPortConfig");
  ASSERT_GE (Usb.size (), 72u);
  EXPECT_EQ (Usb[70] | (Usb[71] << 8), 10);   // numeric 141
}

//
// Strings.
//
TEST (SetupStringsTest, FifteenPackagesSpanningEveryId) {
  const char *const      Codes[] = { "en-US", "da-DA", "de-DE", "es-ES", "fi-FI", "fr-FR", "it-IT", "ja-JA",
                                     "nl-BE", "no-NO", "pt-PT", "sv-SV", "zh-CN", "zh-TW", "ru-RU" };
  const READ_PACKAGE_LIST &L = Strings ();
  ASSERT_EQ (L.StringPackages.size (), 15u);
  for (size_t I = 0; I < 15; I++) {
    EXPECT_EQ (L.StringPackages[I].Language, Codes[I]);
    EXPECT_EQ (L.StringPackages[I].NextId, 1363u) << Codes[I];
  }
  EXPECT_EQ (Utf8 (L.StringPackages[0].Strings.at (1)), "English");
  EXPECT_EQ (Utf8 (L.StringPackages[2].Strings.at (1)), "Deutsch");
  EXPECT_EQ (Utf8 (L.StringPackages[14].Strings.at (1)), "русский");   // as setting 120 gives it
  EXPECT_EQ (L.StringPackages[2].Strings.size (), L.StringPackages[0].Strings.size ());
  for (const auto &[Id, Text] : L.StringPackages[0].Strings) {
    if (Id != 1) {
      EXPECT_EQ (L.StringPackages[2].Strings.at (Id), Text) << "de-DE string " << Id;
    }
  }
}

TEST (SetupStringsTest, PinnedTexts) {
  const struct { EFI_STRING_ID Id; const char *Text; }  Pinned[] = {
    { 271, "OK" }, { 790, "" }, { 907, "Current Setting:" }, { 912, "Invalid Feature Byte - CRC failed" },
    { 994, "Build ID" }, { 1103, "Feature Byte" }, { 1147, "Asset Tracking Number" }, { 1148, "Ownership Tag" },
    { 1162, "SMBIOS UUID" }, { 1164, "BIOS Administrator Password" }, { 1172, "Please re-enter your password to confirm" },
    { 1181, "Spaces are NOT allowed.                  " }, { 1313, "Password Policies" },
    { 1315, "At least one symbol is required." }, { 1344, "  Clear Password Jumper has been removed." },
    { 1346, "" }, { 1348, "Confirm" },
  };
  for (const auto &P : Pinned) {
    EXPECT_EQ (En (P.Id), P.Text) << P.Id;
  }
}

TEST (SetupStringsTest, SettingTableRows) {
  std::set<EFI_STRING_ID>  Ids;
  for (UINT32 I = 0; I < SETTING_STRING_COUNT; I++) {
    const SETTING_STRING_ENTRY  &E = mSettingStringTable[I];
    EXPECT_EQ (E.SettingId, I);
    EXPECT_TRUE (Ids.insert (E.StringId).second) << "setting " << I;
    EXPECT_GE (E.StringId, 2);
    EXPECT_LE (E.StringId, 1362);
    int  Want = ((I == 0) || (I == 106)) ? SetupFormSetSecurity :
                (((I >= 85) && (I <= 99)) || ((I >= 111) && (I <= 116)) || (I == 120)) ? SetupFormSetAdvanced :
                (I == 23) ? -1 : SetupFormSetMain;
    if (Want < 0) {
      EXPECT_EQ (E.FormSetGuid, nullptr);
    } else {
      ASSERT_NE (E.FormSetGuid, nullptr) << I;
      EXPECT_TRUE (SameGuid (*E.FormSetGuid, gSetupFormSetGuids[Want])) << "setting " << I;
    }
  }
  EXPECT_EQ (En (SettingString (2)), "Never Checked");
  EXPECT_EQ (En (SettingString (39)), "UNKNOWN");
  EXPECT_EQ (En (SettingString (120)), "русский");
  // A text shows its setting's string; a setting that names a prompt is that prompt.
  EXPECT_EQ (Find (SetupFormSetMain, "Most Recent Update Check:", 10).TextTwo, SettingString (2));
  EXPECT_EQ (FindQid (SetupFormSetAdvanced, 12291).Prompt, SettingString (85));
  EXPECT_EQ (FindQid (SetupFormSetSecurity, 8229).Prompt, SettingString (106));
  bool  Memory = false;
  for (const ORACLE_STATEMENT &S : Set (SetupFormSetMain).Statements) {
    if ((S.Form == 3) && (S.TextTwo == SettingString (69))) {
      Memory = true;
      EXPECT_EQ (S.Prompt, SettingString (53));
    }
  }
  EXPECT_TRUE (Memory);
}

}  // namespace

#include "SetupStoresFixture.h"

namespace {

// The fixture puts every store with its attributes; board bytes overlay the defaults, and the
// volatile flag variables do not survive a reset.
TEST (SetupStoresFixtureTest, DefaultsWithBoardBytes) {
  HostPlatformReset ();
  PutSetupStores ({ { "QZ_BootOptions", { { 2, 1 } } }, { "PlatformSupport", { { 37, 1 } } } });
  auto  &Store = QzHost::HostDxe ().Variables ();
  for (const SETUP_STORE_ENTRY &E : gSetupStoreCatalogue) {
    const auto  *V = Store.Find (E.Name, *E.Guid);
    ASSERT_NE (V, nullptr) << E.AsciiName;
    EXPECT_EQ (V->Data.size (), E.Size) << E.AsciiName;
  }
  const auto  *Boot = Store.Find (u"QZ_BootOptions", *gSetupStoreCatalogue[0].Guid);
  EXPECT_EQ (Boot->Data, (std::vector<uint8_t>{ 1, 0, 1, 0, 1, 1 }));
  EXPECT_EQ (Boot->Attributes, (UINT32)SETUP_VARIABLE_ATTRIBUTES);
  const auto  *Support = Store.Find (u"PlatformSupport", gQzVendorVariableGuid);
  ASSERT_NE (Support, nullptr);
  EXPECT_EQ (Support->Data[37], 1);
  EXPECT_EQ (Support->Attributes, (UINT32)SETUP_FLAG_VARIABLE_ATTRIBUTES);
  Store.DropVolatile ();
  EXPECT_EQ (Store.Find (u"PlatformSupport", gQzVendorVariableGuid), nullptr);
  EXPECT_NE (Store.Find (u"QZ_BootOptions", *gSetupStoreCatalogue[0].Guid), nullptr);
  EXPECT_THROW (PutSetupStores ({ { "QZ_BootOptions", { { 6, 1 } } } }), std::invalid_argument);
  EXPECT_THROW (PutSetupStores ({ { "NoSuchStore", { { 0, 1 } } } }), std::invalid_argument);
}

}  // namespace

#include <SetupFormIds.h>

namespace {

// The id header names what the packages hold.
TEST (SetupFormIdsTest, NamesMatchThePackages) {
  EXPECT_EQ (SETUP_ADVANCED_FORM_BOOT_OPTIONS, 2);
  EXPECT_EQ (SETUP_ADVANCED_LABEL_3, 3);
  EXPECT_EQ (SETUP_ADVANCED_LABEL_4, 4);
  EXPECT_EQ (SETUP_VARSTORE_QZ_LEGACYBOOTORDER, 8);
  EXPECT_EQ (SETUP_VARSTORE_QZ_UEFIBOOTORDER, 9);
  EXPECT_EQ (SETUP_SETTING_STRING_2, mSettingStringTable[2].StringId);
  EXPECT_EQ (FindQid (SetupFormSetAdvanced, SETUP_ADVANCED_Q_FAST_BOOT).Qid, 12290);
  EXPECT_EQ (En (FindQid (SetupFormSetMain, SETUP_MAIN_Q_SYSTEM_DIAGNOSTICS).Prompt), "System Diagnostics");
  EXPECT_EQ (SETUP_SECURITY_FORM_SELECT_A_DRIVE_8, 8);   // two forms share the title
  EXPECT_EQ (SETUP_SECURITY_FORM_SELECT_A_DRIVE_10, 10);
}

}  // namespace
