/** @file  strpkg: turns a module's string source into its HII package list (a string package per
           language and the end package) and emits it as a C++ array with a header of string ids.
           StrPkgParse.cpp reads the source, StrPkgBuild.cpp lays out the bytes, StrPkgEmit.cpp
           writes the two files; StrPkgMain.cpp is the command line. Host tool code. **/
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace strpkg {

// The languages of every package list, in package order; "en-US" first.
inline constexpr int kLanguageCount = 15;
extern const std::array<const char *, kLanguageCount>     kLanguageCodes;
// Each language's own name, string 1 of its package.
extern const std::array<const char16_t *, kLanguageCount> kLanguageNames;
inline constexpr int kEnglish = 0;

// HII package types and string-block codes of the UEFI HII package formats.
inline constexpr uint8_t kPackageTypeStrings = 0x04;
inline constexpr uint8_t kPackageTypeEnd     = 0xDF;
inline constexpr uint8_t kSibtEnd            = 0x00;
inline constexpr uint8_t kSibtSkip1          = 0x22;
inline constexpr uint8_t kSibtSkip2          = 0x21;
inline constexpr uint8_t kSibtStringUcs2     = 0x14;
inline constexpr uint32_t kStringHeaderFixedSize = 46;  // header, HdrSize, StringInfoOffset, window, name id

// What a language without its own text of a string carries.
enum class Untranslated { English, Skip };

struct StringDef {
  std::string                              Name;
  uint16_t                                 Id   = 0;
  unsigned                                 Line = 0;
  std::array<bool, kLanguageCount>         Present{};
  std::array<std::u16string, kLanguageCount> Text;
};

struct Source {
  std::string             Path;
  bool                    HasGuidValue = false;
  std::array<uint8_t, 16> GuidBytes{};    // as laid out in memory (EFI_GUID)
  std::string             GuidText;       // the GUID as written, for the generated comment
  std::string             GuidName;       // a constant of ModuleGuids.h, when given by name
  unsigned                GuidLine = 0;
  Untranslated            Fallback = Untranslated::English;
  // String 1 of each package: the language's own name, kLanguageNames unless the source names it.
  std::array<std::u16string, kLanguageCount> LanguageNames;
  std::vector<StringDef>  Strings;        // sorted by id once parsed
};

// Parses Text (the contents of Path). Every problem is appended to Errors as "path:line: message".
// Returns true and a complete Source when there is none.
bool ParseSource (const std::string &Path, const std::string &Text, Source &Out,
                  std::vector<std::string> &Errors);

// The package-list bytes. A GUID given by name is left as 16 zero bytes for the emitter to fill.
// Offsets of the packages are returned for the generated comments.
struct PackageLayout {
  std::vector<uint8_t>  Bytes;
  std::vector<uint32_t> PackageOffsets;   // one per language, then the end package
};
// Fails (with a message in Errors) only when a package outgrows the 24-bit package length.
bool BuildPackageList (const Source &Src, PackageLayout &Out, std::vector<std::string> &Errors);

// The generated files. HeaderName is the file name the .cpp includes; Prefix names the symbols
// g<Prefix>HiiPackageList and g<Prefix>HiiPackageListSize, or, in the HiiAddPackages form,
// g<Prefix>HiiPackages and g<Prefix>HiiPackagesSize: a UINT32 length (itself included) and the
// string packages, without the list header and the end package, which HiiAddPackages supplies.
enum class OutputForm { PackageList, AddPackages };
std::string EmitHeader (const Source &Src, const std::string &Prefix, OutputForm Form = OutputForm::PackageList);
// CppName is the generated file's own name, for the #line that maps a bad GUID name back to the source.
std::string EmitCpp (const Source &Src, const PackageLayout &Layout, const std::string &Prefix,
                     const std::string &HeaderName, const std::string &CppName,
                     OutputForm Form = OutputForm::PackageList);

}  // namespace strpkg
