/** @file  strpkg: the sample packages built through qz_add_string_package are read back with an
           independent reader; the generator's errors are checked by running the tool. **/
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <ModuleGuids.h>
#include "PackageListReader.h"
#include "QzStrPkgSample.h"
#include "QzStrPkgSkipSample.h"

// Checks generated string packages from two sides. The StrPkgPackageList tests decode the two
// sample lists linked into the test and compare headers, texts, id gaps and both ways of treating
// untranslated strings. StrPkgErrorTest runs the tool as a child process, once for each entry of
// mErrorCases, in a directory of its own. It then looks at the exit status, the captured stderr
// and whether the output files are gone.
extern char  **environ;

namespace {

struct LANGUAGE {
  const char      *Code;
  const char16_t  *Name;
};

// The package order and every language's own name.
const LANGUAGE  mLanguages[] = {
  { "en-US", u"English" },    { "da-DA", u"Dansk" },     { "de-DE", u"Deutsch" },  { "es-ES", u"Español" },
  { "fi-FI", u"Suomi" },      { "fr-FR", u"Français" },  { "it-IT", u"Italiano" }, { "ja-JA", u"日本語" },
  { "nl-BE", u"Nederlands" }, { "no-NO", u"Norsk" },     { "pt-PT", u"Português" }, { "sv-SV", u"Svenska" },
  { "zh-CN", u"简体中文" },   { "zh-TW", u"繁體中文" },  { "ru-RU", u"Русский" },
};
constexpr size_t  kLanguages = sizeof (mLanguages) / sizeof (mLanguages[0]);

// Takes the GUID as it lies in memory, to be compared with the raw bytes at the start of a list.
std::vector<uint8_t> GuidBytes (const EFI_GUID &Guid)
{
  std::vector<uint8_t>  B (16);
  std::memcpy (B.data (), &Guid, 16);
  return B;
}

READ_PACKAGE_LIST Read (const UINT8 *Data, UINT32 Size)
{
  READ_PACKAGE_LIST  List;
  std::string        Error = ReadPackageList (Data, Size, List);
  // EXPECT is used because the ASSERT macros need a function returning void. After a failure the
  // test goes on with whatever was read up to the error.
  EXPECT_EQ (Error, "");
  return List;
}

// The result refers into List, so List must be a variable that outlives it and not a temporary.
const READ_STRING_PACKAGE &Package (const READ_PACKAGE_LIST &List, const char *Code)
{
  for (const READ_STRING_PACKAGE &Pkg : List.StringPackages) {
    if (Pkg.Language == Code) {
      return Pkg;
    }
  }
  // Static, so that a reference to it stays valid after the return. The test has failed by then;
  // Strings.at on this empty package throws, while size and count give 0.
  static const READ_STRING_PACKAGE  None;
  ADD_FAILURE () << "no " << Code << " package";
  return None;
}

TEST (StrPkgPackageList, HeaderLanguagesAndLengths) {
  const EFI_GUID     SampleGuid = { 0x8A3F2C61, 0x5B0E, 0x4D97, { 0x9C, 0x24, 0x71, 0xE6, 0xA0, 0xB3, 0xD5, 0x8F } };
  READ_PACKAGE_LIST  List       = Read (gSampleHiiPackageList, gSampleHiiPackageListSize);

  EXPECT_EQ ((uintptr_t)gSampleHiiPackageList % 4, 0u);
  EXPECT_EQ (std::vector<uint8_t> (List.Guid, List.Guid + 16), GuidBytes (SampleGuid));
  EXPECT_EQ (List.PackageLength, gSampleHiiPackageListSize);
  // These two are ASSERTs because the loop below indexes both vectors up to kLanguages.
  // PackageTypes has one entry more, for the end package.
  ASSERT_EQ (List.StringPackages.size (), kLanguages);
  ASSERT_EQ (List.PackageTypes.size (), kLanguages + 1);
  EXPECT_EQ (List.PackageTypes.back (), 0xDF);
  EXPECT_EQ (List.EndPackageLength, 4u);

  for (size_t I = 0; I < kLanguages; I++) {
    const READ_STRING_PACKAGE  &Pkg = List.StringPackages[I];
    SCOPED_TRACE (mLanguages[I].Code);
    EXPECT_EQ (List.PackageTypes[I], 0x04);
    EXPECT_EQ (Pkg.Language, mLanguages[I].Code);
    // For a five-letter code this is 46 + 5 + 1 = 52, the 1 being the NUL.
    EXPECT_EQ (Pkg.HdrSize, 46u + std::strlen (mLanguages[I].Code) + 1);
    EXPECT_EQ (Pkg.StringInfoOffset, Pkg.HdrSize);
    EXPECT_TRUE (Pkg.WindowZero);
    EXPECT_EQ (Pkg.LanguageName, 1);
    EXPECT_EQ (Pkg.Strings.at (1), mLanguages[I].Name);
    EXPECT_EQ (Pkg.BlockTypes.back (), 0x00);
  }
}

TEST (StrPkgPackageList, TextsTranslationsAndFallback) {
  READ_PACKAGE_LIST  List = Read (gSampleHiiPackageList, gSampleHiiPackageListSize);
  ASSERT_EQ (List.StringPackages.size (), kLanguages);

  const READ_STRING_PACKAGE  &English = Package (List, "en-US");
  EXPECT_EQ (English.Strings.at (STR_SAMPLE_TITLE), u"Notice");
  EXPECT_EQ (English.Strings.at (STR_SAMPLE_ESCAPES), u"Line one\nLine \"two\" \\ \u00E9 joined");
  // An empty text must still be stored under its id; at would throw if it had been left out.
  EXPECT_EQ (English.Strings.at (STR_SAMPLE_EMPTY), u"");
  EXPECT_EQ (Package (List, "de-DE").Strings.at (STR_SAMPLE_TITLE), u"Hinweis");
  EXPECT_EQ (Package (List, "ja-JA").Strings.at (STR_SAMPLE_TITLE), u"お知らせ");
  EXPECT_EQ (Package (List, "ru-RU").Strings.at (STR_SAMPLE_TITLE), u"Уведомление");
  EXPECT_EQ (Package (List, "fr-FR").Strings.at (STR_SAMPLE_FAR), u"Loin");

  // Every language without its own text carries the en-US one.
  for (const READ_STRING_PACKAGE &Pkg : List.StringPackages) {
    SCOPED_TRACE (Pkg.Language);
    // The loop includes en-US itself, which trivially meets the same expectation.
    EXPECT_EQ (Pkg.Strings.at (STR_SAMPLE_UNTRANSLATED), u"English only");
    EXPECT_EQ (Pkg.Strings.at (STR_SAMPLE_ESCAPES), English.Strings.at (STR_SAMPLE_ESCAPES));
    if (Pkg.Language != "fr-FR") {
      EXPECT_EQ (Pkg.Strings.at (STR_SAMPLE_FAR), u"Far");
    }
  }
}

TEST (StrPkgPackageList, GapsInIdsAreSkipped) {
  READ_PACKAGE_LIST  List = Read (gSampleHiiPackageList, gSampleHiiPackageListSize);

  // 0x12C is 256 + 44 = 300, so this shows that the hex form of an id is read as hex.
  EXPECT_EQ (STR_SAMPLE_FAR, 300);  // written as 0x12C
  for (const READ_STRING_PACKAGE &Pkg : List.StringPackages) {
    SCOPED_TRACE (Pkg.Language);
    std::vector<uint16_t>  Ids;
    for (const auto &Entry : Pkg.Strings) {
      Ids.push_back (Entry.first);
    }
    // The map iterates in ascending order of id, so the ids can be compared with a sorted list.
    EXPECT_EQ (Ids, (std::vector<uint16_t>{ 1, 2, 3, 4, 300, 303, 304 }));
    // 5..299 in one SKIP2, 301..302 in one SKIP1.
    EXPECT_EQ (Pkg.BlockTypes, (std::vector<uint8_t>{ 0x14, 0x14, 0x14, 0x14, 0x21, 0x14, 0x22, 0x14, 0x14, 0x00 }));
    // 299 - 5 + 1 = 295 doesn't fit the single count byte of a SKIP1, hence the SKIP2; 302 - 301 +
    // 1 = 2 does fit.
    EXPECT_EQ (Pkg.SkipCounts, (std::vector<uint32_t>{ 295, 2 }));
    EXPECT_EQ (Pkg.NextId, 305u);
  }
}

TEST (StrPkgPackageList, UntranslatedSkipLeavesIdsOutAndKeepsTheSpan) {
  READ_PACKAGE_LIST  List = Read (gSkipSampleHiiPackageList, gSkipSampleHiiPackageListSize);
  ASSERT_EQ (List.StringPackages.size (), kLanguages);

  // This sample's GUID is compared with a named constant, where the first sample is compared with
  // a written-out value.
  EXPECT_EQ (std::vector<uint8_t> (List.Guid, List.Guid + 16), GuidBytes (gNoticeUiStringPackageListGuid));
  const READ_STRING_PACKAGE  &English = Package (List, "en-US");
  // Four strings in a span of 1..5 means that even the English package has a gap. The count
  // includes string 1, the language's name.
  EXPECT_EQ (English.Strings.size (), 4u);
  EXPECT_EQ (English.Strings.at (STR_SKIP_LAST), u"Last");
  const READ_STRING_PACKAGE  &German = Package (List, "de-DE");
  EXPECT_EQ (German.Strings.at (STR_SKIP_BOTH), u"Beide");
  // Under skip a missing translation must leave no entry at all, so count is used and not a
  // comparison with an empty text.
  EXPECT_EQ (German.Strings.count (STR_SKIP_ENGLISH_ONLY), 0u);
  EXPECT_EQ (German.Strings.count (STR_SKIP_LAST), 0u);
  // Just string 1, the language's own name, is left.
  EXPECT_EQ (Package (List, "da-DA").Strings.size (), 1u);
  for (const READ_STRING_PACKAGE &Pkg : List.StringPackages) {
    // Packages that lack the last strings must still end at the same id, which takes a skip with
    // no string after it. For da-DA, string 1 makes the next id 2, and skips have to add 4 to
    // reach 6.
    EXPECT_EQ (Pkg.NextId, 6u) << Pkg.Language;
  }
}

//
// The generator's errors: run the tool on a bad source and check the exit status, the
// file:line message, and that no output (not even a stale one) is left.
//
struct STRPKG_ERROR_CASE {
  // Becomes part of both the test name and the directory name, so it must be unique and made of
  // letters, digits or underscores.
  const char  *Label;
  const char  *Source;
  // Counted from 1 within Source.
  unsigned    Line;
  // Any part of the expected message will do, as it is searched for in the whole output.
  const char  *Message;
};

#define GUID_LINE  "guid 8A3F2C61-5B0E-4D97-9C24-71E6A0B3D58F\n"

const STRPKG_ERROR_CASE  mErrorCases[] = {
  { "DuplicateId", GUID_LINE "string STR_A 2\n en-US \"a\"\nstring STR_B 2\n en-US \"b\"\n", 4,
    "string id 2 is already used by STR_A (line 2)" },
  { "ReservedIdOne", GUID_LINE "string STR_A 1\n en-US \"a\"\n", 2, "string id 1 is reserved" },
  { "IdZero", GUID_LINE "string STR_A 0\n en-US \"a\"\n", 2, "outside 2..65535" },
  { "IdTooLarge", GUID_LINE "string STR_A 65536\n en-US \"a\"\n", 2, "outside 2..65535" },
  { "IdNotANumber", GUID_LINE "string STR_A 2x\n en-US \"a\"\n", 2, "is not a string id" },
  { "MissingEnglish", GUID_LINE "string STR_A 2\n de-DE \"a\"\n", 2, "STR_A has no en-US text" },
  { "BadEscape", GUID_LINE "string STR_A 2\n en-US \"a\\qb\"\n", 3, "bad escape '\\q'" },
  { "ShortUnicodeEscape", GUID_LINE "string STR_A 2\n en-US \"\\u12\"\n", 3, "four hex digits" },
  { "NulEscape", GUID_LINE "string STR_A 2\n en-US \"\\u0000\"\n", 3, "would end the string" },
  { "SurrogateEscape", GUID_LINE "string STR_A 2\n en-US \"\\uD83D\"\n", 3, "surrogate" },
  { "OutsideBmp", GUID_LINE "string STR_A 2\n en-US \"\xF0\x9F\x98\x80\"\n", 3, "outside the Basic Multilingual Plane" },
  { "InvalidUtf8", GUID_LINE "string STR_A 2\n en-US \"\xC3\x28\"\n", 3, "invalid UTF-8" },
  { "OverlongUtf8", GUID_LINE "string STR_A 2\n en-US \"\xC0\xAF\"\n", 3, "invalid UTF-8" },
  { "RawControlCharacter", GUID_LINE "string STR_A 2\n en-US \"a\tb\"\n", 3, "control character" },
  { "Unterminated", GUID_LINE "string STR_A 2\n en-US \"abc\n", 3, "unterminated text" },
  { "DuplicateLanguage", GUID_LINE "string STR_A 2\n en-US \"a\"\n en-US \"b\"\n", 4, "already has a text for en-US" },
  { "DuplicateName", GUID_LINE "string STR_A 2\n en-US \"a\"\nstring STR_A 3\n en-US \"b\"\n", 4,
    "STR_A is already defined on line 2" },
  { "UnknownLanguage", GUID_LINE "string STR_A 2\n en-US \"a\"\n en-GB \"b\"\n", 4, "unknown language 'en-GB'" },
  { "TextOutsideString", GUID_LINE " en-US \"a\"\n", 2, "outside a string" },
  { "MissingGuid", "string STR_A 2\n en-US \"a\"\n", 1, "no 'guid' or 'guid-name'" },
  { "BadGuid", "guid 8A3F2C61-5B0E-4D97-9C24-71E6A0B3D58\n", 1, "is not a GUID" },
  { "SecondGuid", GUID_LINE "guid-name gOemSmbiosPackageListGuid\n", 2, "second package-list GUID" },
  { "BadName", GUID_LINE "string 2STR 2\n en-US \"a\"\n", 2, "is not a C identifier" },
  { "UnknownDirective", GUID_LINE "strings STR_A 2\n", 2, "unknown directive 'strings'" },
  { "BadUntranslatedMode", GUID_LINE "untranslated de-DE\n", 2, "untranslated takes en-US or skip" },
  { "LanguageNameUnknownLanguage", GUID_LINE "language-name en-GB \"English\"\n", 2, "expected: language-name" },
  { "LanguageNameWithoutText", GUID_LINE "language-name ru-RU\n", 2, "expected: language-name" },
  { "SecondLanguageName", GUID_LINE "language-name ru-RU \"a\"\nlanguage-name ru-RU \"b\"\n", 3,
    "second language-name for ru-RU" },
};

class StrPkgErrorTest : public ::testing::TestWithParam<STRPKG_ERROR_CASE> {
 protected:
  void SetUp () override
  {
    // The process id keeps test runs going on at the same time apart, and the label does so for
    // the cases.
    mDir = std::filesystem::path (::testing::TempDir ()) /
           ("strpkg-" + std::to_string (getpid ()) + "-" + GetParam ().Label);
    // A directory left by an earlier run with the same process id would bring its old files into
    // this one.
    std::filesystem::remove_all (mDir);
    std::filesystem::create_directories (mDir);
  }
  void TearDown () override { std::filesystem::remove_all (mDir); }

  // Runs the tool; returns its exit status and leaves its stderr in Errors.
  int Run (const std::string &Source, const std::string &Cpp, const std::string &Header, std::string &Errors)
  {
    std::string                 Log = (mDir / "stderr.txt").string ();
    posix_spawn_file_actions_t  Actions;
    pid_t                       Pid;
    int                         Status = -1;
    // The pointers belong to the caller's strings, which live until the spawn is done. The list
    // must end with nullptr.
    const char                  *Argv[] = { QZ_STRPKG_PATH, Source.c_str (), "--cpp", Cpp.c_str (),
                                            "--header", Header.c_str (), "--name", "Bad", nullptr };

    posix_spawn_file_actions_init (&Actions);
    // The child's descriptor 2 is opened on the log file, so messages go there without a pipe that
    // would have to be drained while the tool runs.
    posix_spawn_file_actions_addopen (&Actions, 2, Log.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int  Spawned = posix_spawn (&Pid, QZ_STRPKG_PATH, &Actions, nullptr, (char **)Argv, environ);
    posix_spawn_file_actions_destroy (&Actions);
    // The order matters: Pid is meaningful just after a successful spawn, and Status after a
    // successful waitpid. A tool ended by a signal also counts as a failure to run, not as an exit
    // status.
    if ((Spawned != 0) || (waitpid (Pid, &Status, 0) != Pid) || !WIFEXITED (Status)) {
      ADD_FAILURE () << "could not run " << QZ_STRPKG_PATH;
      return -1;
    }
    // Read after waitpid, when the child has ended and its output is complete.
    std::ifstream       In (Log);
    std::ostringstream  S;
    S << In.rdbuf ();
    Errors = S.str ();
    return WEXITSTATUS (Status);
  }

  std::filesystem::path  mDir;
};

TEST_P (StrPkgErrorTest, FailsWithFileAndLine) {
  const STRPKG_ERROR_CASE  &Case   = GetParam ();
  std::string              Source  = (mDir / "bad.strings").string ();
  std::string              Cpp     = (mDir / "Bad.cpp").string ();
  std::string              Header  = (mDir / "Bad.h").string ();
  std::string              Errors;

  // Binary mode keeps the bytes as given. Each stream here is a temporary, closed at the end of
  // its statement, so the files are complete before the tool starts.
  std::ofstream (Source, std::ios::binary) << Case.Source;
  // Both output files exist beforehand, so the checks at the end show that a failed run removes
  // them and doesn't merely write nothing.
  std::ofstream (Cpp) << "stale";
  std::ofstream (Header) << "stale";

  // Exactly 1 is expected. The -1 that Run returns when the tool couldn't be run fails here too.
  EXPECT_EQ (Run (Source, Cpp, Header, Errors), 1);
  EXPECT_NE (Errors.find (Source + ":" + std::to_string (Case.Line) + ": "), std::string::npos) << Errors;
  EXPECT_NE (Errors.find (Case.Message), std::string::npos) << Errors;
  EXPECT_FALSE (std::filesystem::exists (Cpp));
  EXPECT_FALSE (std::filesystem::exists (Header));
}

// Without this name function the cases would be numbered, and a failure would not show its label
// in the test name.
INSTANTIATE_TEST_SUITE_P (Sources, StrPkgErrorTest, ::testing::ValuesIn (mErrorCases),
                          [](const ::testing::TestParamInfo<STRPKG_ERROR_CASE> &Info) { return Info.param.Label; });

}  // namespace
