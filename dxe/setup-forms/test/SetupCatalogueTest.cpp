/** @file  The generated var-store catalogue against what the driver and the other modules rely
           on, and formgen's refusal of bad catalogues (run as the build runs it). **/
#include <gtest/gtest.h>

#include <SetupCatalogue.h>
#include <ManufacturingData.h>
#include <SetupVariables.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

// Compares the generated store table and the per-form-set lists with fixed expectations, then runs
// the formgen program on small faulty catalogues. The table tests work in process and find rows by
// ASCII name through FindStore; their literal ids, sizes and counts must change together with the
// catalogue. Each refusal case writes its text to a directory of its own, runs formgen through the
// shell, and checks the exit status, the error text and that no output was left.
std::string Narrow (const CHAR16 *Text)
{
  std::string  Out;
  for (; *Text != 0; Text++) {
    Out += (char)*Text;
  }
  return Out;
}

// Compares the text, not the pointers, and returns the first match in the table or nullptr.
const SETUP_STORE_ENTRY *FindStore (const std::string &Name)
{
  for (const SETUP_STORE_ENTRY &E : gSetupStoreCatalogue) {
    if (Name == E.AsciiName) {
      return &E;
    }
  }
  return nullptr;
}

TEST (SetupCatalogueTest, RowsAreUniqueAndNamesMatch) {
  std::set<UINT16>       Ids;
  std::set<std::string>  Names;
  size_t                 Vendor = 0, Factory = 0, Network = 0;

  for (const SETUP_STORE_ENTRY &E : gSetupStoreCatalogue) {
    // insert reports false in second when the value is already in the set, which is how a repeated
    // id or name shows up.
    EXPECT_TRUE (Ids.insert (E.VarStoreId).second) << E.AsciiName;
    EXPECT_TRUE (Names.insert (E.AsciiName).second) << E.AsciiName;
    EXPECT_EQ (Narrow (E.Name), E.AsciiName);
    EXPECT_GT (E.Size, 0);
    // Listed must be a subset of Declared: with Declared 3, Listed 2 passes, while Listed 4 gives
    // 0 and fails.
    EXPECT_EQ (E.Declared & E.Listed, E.Listed) << E.AsciiName;
    // Matched by address, so a row must point at the shared GUID object; an equal copy would not
    // be counted.
    Vendor  += (E.Guid == &gQzVendorVariableGuid);
    Factory += (E.Guid == &gFactoryDataVariableGuid);
    Network += (E.Guid == &gNetworkConfigBackupGuid);
  }
  // The three counts make 132 rows, so adding a store means raising one of them.
  EXPECT_EQ (Vendor, 126u);
  EXPECT_EQ (Factory, 5u);
  EXPECT_EQ (Network, 1u);
  EXPECT_EQ (FindStore ("QzNetworkTransferOptDns")->Guid, &gNetworkConfigBackupGuid);
}

struct STORE_CASE { const char *Name; UINT16 Id; UINT16 Size; UINT8 Declared; };

// Stores other modules read, the boot-order stores the boot-order driver fills, and QZ_TAGS,
// which Main declares beside Security so that its tag editors reach the browser's copy.
const STORE_CASE  mStoreCases[] = {
  { "QZ_BootOptions",     6,  6,   SETUP_FORM_SET_BIT (SetupFormSetMain) | SETUP_FORM_SET_BIT (SetupFormSetAdvanced) },
  { "PlatformSupport",    10, 39,  SETUP_FORM_SET_BIT (SetupFormSetMain) | SETUP_FORM_SET_BIT (SetupFormSetSecurity) | SETUP_FORM_SET_BIT (SetupFormSetAdvanced) },
  { "QZ_TAGS",            12, 324, SETUP_FORM_SET_BIT (SetupFormSetMain) | SETUP_FORM_SET_BIT (SetupFormSetSecurity) },
  { "EA43BE5C",           69, 2,   SETUP_FORM_SET_BIT (SetupFormSetSecurity) },
  { "QZ_UefiBootOrder",   9,  104, SETUP_FORM_SET_BIT (SetupFormSetAdvanced) },
  { "QZ_LegacyBootOrder", 8,  104, SETUP_FORM_SET_BIT (SetupFormSetAdvanced) },
  { "QzQuib",             52, 4,   SETUP_FORM_SET_BIT (SetupFormSetAdvanced) },
  { "QzRemoteDiagnosticsSettings", 28679, 2053, SETUP_FORM_SET_BIT (SetupFormSetAdvanced) },
};

TEST (SetupCatalogueTest, KnownStores) {
  for (const STORE_CASE &C : mStoreCases) {
    const SETUP_STORE_ENTRY  *E = FindStore (C.Name);
    // ASSERT ends the test here, before the checks below go through a null pointer.
    ASSERT_NE (E, nullptr) << C.Name;
    EXPECT_EQ (E->VarStoreId, C.Id) << C.Name;
    EXPECT_EQ (E->Size, C.Size) << C.Name;
    EXPECT_EQ (E->Declared, C.Declared) << C.Name;
  }
  // QZ_TAGS is declared in Main and Security but listed in Security alone, so the two columns must
  // differ here.
  EXPECT_EQ (FindStore ("QZ_TAGS")->Listed, SETUP_FORM_SET_BIT (SetupFormSetSecurity));
}

// Each form set's list is exactly the stores that say they are declared there, in catalogue order.
TEST (SetupCatalogueTest, FormSetListsFollowTheDeclaredColumn) {
  // The column's counts (40, 33, 83), plus Main's QZ_TAGS.
  const size_t  Expected[SetupFormSetCount] = { 41, 33, 83, 0 };

  for (int F = 0; F < SetupFormSetCount; F++) {
    const SETUP_FORM_SET_STORES  &L    = gSetupFormSetStores[F];
    // Next is the position expected in the form set's list; it moves only when the table has a
    // store declared there.
    size_t                       Next  = 0;
    // Starting at -1 lets index 0 pass the greater-than check.
    int                          Prior = -1;
    for (size_t I = 0; I < SETUP_STORE_COUNT; I++) {
      if ((gSetupStoreCatalogue[I].Declared & SETUP_FORM_SET_BIT (F)) == 0) {
        continue;
      }
      // Keeps the reads below inside the list when it is shorter than the Declared column demands.
      ASSERT_LT (Next, L.Count) << "form set " << F;
      EXPECT_EQ (L.StoreIndex[Next], I) << "form set " << F;
      EXPECT_GT ((int)L.StoreIndex[Next], Prior);
      Prior = L.StoreIndex[Next++];
    }
    // Catches the opposite case, entries left in the list that no declared store accounts for.
    EXPECT_EQ (Next, L.Count) << "form set " << F;
    EXPECT_EQ (L.Count, Expected[F]) << "form set " << F;
  }
  EXPECT_EQ (gSetupFormSetStores[SetupFormSetUefiDrivers].StoreIndex, nullptr);
}

//
// formgen on bad catalogues: each fails with a message naming the line.
//
struct BAD_CATALOGUE { const char *Label; const char *Text; const char *Message; };

// Messages are matched as substrings. The number between the colons is the line at fault: a
// duplicate is reported at the second row, hence :2:.
const BAD_CATALOGUE  mBadCatalogues[] = {
  { "DuplicateId",   "6 A V 1 M\n6 B V 1 M\n",       ":2: var-store id 6 is listed twice" },
  { "DuplicateName", "6 A V 1 M\n7 A V 1 M\n",       ":2: store 'A' is listed twice" },
  { "BadGuid",       "6 A X 1 M\n",                  ":1: GUID 'X' is not V, F or N" },
  { "ZeroSize",      "6 A V 0 M\n",                  ":1: size '0' is not a number" },
  { "BadFormSet",    "6 A V 1 MQ\n",                 ":1: form sets 'MQ' are not distinct" },
  { "RepeatedSet",   "6 A V 1 MM\n",                 ":1: form sets 'MM' are not distinct" },
  { "MendInColumn",  "6 A V 1 MS +M\n",              ":1: '+M' must be '+'" },
  { "IdTooLarge",    "65536 A V 1 M\n",              ":1: var-store id '65536'" },
  { "ShortRow",      "6 A V 1\n",                    ":1: expected <id>" },
  { "Empty",         "# nothing\n",                  "lists no store" },
};

class FormGenCatalogueTest : public ::testing::TestWithParam<BAD_CATALOGUE> {};

TEST_P (FormGenCatalogueTest, Refuses) {
  namespace fs = std::filesystem;
  // Process id and label together keep test processes running side by side out of each other's
  // directories.
  fs::path     Dir = fs::temp_directory_path () / ("formgen-" + std::to_string (::getpid ()) + GetParam ().Label);
  fs::create_directories (Dir);
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // formgen starts.
  std::ofstream (Dir / "bad.catalogue") << GetParam ().Text;
  std::string  Command = std::string (QZ_FORMGEN_PATH) + " --catalogue " + (Dir / "bad.catalogue").string () +
                         " --catalogue-cpp " + (Dir / "out.cpp").string () + " --catalogue-header X.h 2> " +
                         (Dir / "err.txt").string ();
  int          Status = std::system (Command.c_str ());
  // The extra parentheses stop this from being parsed as a function declaration. The temporary
  // stream lives until the string has been filled.
  std::string  Errors ((std::istreambuf_iterator<char> (std::ifstream (Dir / "err.txt").rdbuf ())), {});

  EXPECT_NE (Status, 0);
  EXPECT_NE (Errors.find (GetParam ().Message), std::string::npos) << Errors;
  // A refused catalogue must leave no output that a later build step could pick up.
  EXPECT_FALSE (fs::exists (Dir / "out.cpp"));
  fs::remove_all (Dir);
}

// The label becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P (Bad, FormGenCatalogueTest, ::testing::ValuesIn (mBadCatalogues),
  [] (const ::testing::TestParamInfo<BAD_CATALOGUE> &Info) { return std::string (Info.param.Label); });

}  // namespace
