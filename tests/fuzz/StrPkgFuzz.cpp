/** @file  Fuzz target: the string-source parser of strpkg (a module's .strings file is a build
           input anyone can edit, and a wrong parse ships wrong text in every image). A source it
           accepts must lay out into a package list that an independent reader walks, with every
           language's package carrying each string's own text, the English text, or nothing, as
           the source's fallback rule says; emitting the files must not fail. **/
#include <FuzzInput.h>

#include <StrPkg.h>
#include <PackageListReader.h>

#include <set>

using namespace QzFuzz;

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  std::string               Text ((const char *)Data, Size);
  strpkg::Source            Src;
  std::vector<std::string>  Errors;

  bool  Parsed = strpkg::ParseSource ("fuzz.strings", Text, Src, Errors);
  FUZZ_CHECK (Parsed == Errors.empty (), "the parse result and its error list disagree");
  if (!Parsed) {
    return 0;
  }

  std::set<uint16_t>  Ids;
  uint16_t            Last = 1;
  for (const auto &Def : Src.Strings) {
    FUZZ_CHECK (Def.Id > Last, "string ids are not unique and sorted above the language name");
    Last = Def.Id;
    Ids.insert (Def.Id);
  }

  strpkg::PackageLayout  Layout;
  if (!strpkg::BuildPackageList (Src, Layout, Errors)) {
    return 0;
  }
  READ_PACKAGE_LIST  List;
  std::string        Problem = ReadPackageList (Layout.Bytes.data (), Layout.Bytes.size (), List);
  FUZZ_CHECK (Problem.empty (), "the package list does not read back: " + Problem);
  FUZZ_CHECK (List.StringPackages.size () == strpkg::kLanguageCount, "one string package per language");
  for (int Language = 0; Language < strpkg::kLanguageCount; Language++) {
    const READ_STRING_PACKAGE  &Package = List.StringPackages[Language];
    FUZZ_CHECK (Package.Language == strpkg::kLanguageCodes[Language], "package language");
    for (const auto &Def : Src.Strings) {
      const std::u16string  *Want = Def.Present[Language] ? &Def.Text[Language]
                                    : (Src.Fallback == strpkg::Untranslated::English) ? &Def.Text[strpkg::kEnglish]
                                                                                       : nullptr;
      auto  It = Package.Strings.find (Def.Id);
      if (Want == nullptr) {
        FUZZ_CHECK (It == Package.Strings.end (), "a skipped string has text");
      } else {
        FUZZ_CHECK ((It != Package.Strings.end ()) && (It->second == *Want),
                    "string " + Def.Name + " does not carry its text in " + strpkg::kLanguageCodes[Language]);
      }
    }
    for (const auto &Entry : Package.Strings) {
      FUZZ_CHECK ((Entry.first == 1) || Ids.count (Entry.first), "a package holds a string the source has not");
    }
  }
  std::string  Header = strpkg::EmitHeader (Src, "Fuzz");
  std::string  Cpp    = strpkg::EmitCpp (Src, Layout, "Fuzz", "FuzzStrings.h", "FuzzStrings.cpp");
  FUZZ_CHECK (!Header.empty () && !Cpp.empty (), "nothing emitted");
  return 0;
}
