/** @file  Source-level checks over every header of platform/uefi that the compiler cannot make:
           function pointers must carry EFIAPI (a missing one is a calling-convention bug on x64 that
           only shows at run time), GUID definitions must be unique in name and value (a pasted value
           silently aliases two interfaces), and headers must stay freestanding. **/
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct HEADER_TEXT {
  std::string  Path;    // relative to platform/uefi
  std::string  Text;    // comments removed
  std::string  Raw;
};

std::string
StripComments (const std::string &Text)
{
  static const std::regex  Block ("/\\*[\\s\\S]*?\\*/");
  static const std::regex  Line ("//[^\\n]*");

  return std::regex_replace (std::regex_replace (Text, Block, " "), Line, " ");
}

const std::vector<HEADER_TEXT> &
AllHeaders ()
{
  static std::vector<HEADER_TEXT>  Headers;

  if (Headers.empty ()) {
    std::filesystem::path  Root (QZ_UEFI_HEADER_DIR);
    for (const auto &Entry : std::filesystem::recursive_directory_iterator (Root)) {
      if (!Entry.is_regular_file () || (Entry.path ().extension () != ".h")) {
        continue;
      }
      std::ifstream      File (Entry.path ());
      std::stringstream  Buffer;
      Buffer << File.rdbuf ();
      Headers.push_back ({ std::filesystem::relative (Entry.path (), Root).string (), StripComments (Buffer.str ()),
                           Buffer.str () });
    }
  }
  return Headers;
}

TEST (UefiHeaderConventions, FindsTheHeaders)
{
  ASSERT_FALSE (AllHeaders ().empty ()) << "no headers under " << QZ_UEFI_HEADER_DIR;
  bool  FoundSpec = false;
  for (const auto &Header : AllHeaders ()) {
    FoundSpec = FoundSpec || (Header.Path == "UefiServiceTables.h");
  }
  EXPECT_TRUE (FoundSpec);
}

// "( * Name ) (" declares a pointer to a function; between "(" and "*" there must be EFIAPI.
TEST (UefiHeaderConventions, EveryFunctionPointerIsEfiapi)
{
  static const std::regex  FunctionPointer ("\\(\\s*(EFIAPI\\s*)?\\*\\s*([A-Za-z_]\\w*)\\s*\\)\\s*\\(");
  size_t                   Checked = 0;

  for (const auto &Header : AllHeaders ()) {
    for (std::sregex_iterator It (Header.Text.begin (), Header.Text.end (), FunctionPointer), End; It != End; ++It) {
      Checked++;
      EXPECT_TRUE ((*It)[1].matched) << Header.Path << ": " << (*It)[2] << " is not EFIAPI";
    }
  }
  // The service tables alone declare well over a hundred; finding few means the pattern broke.
  EXPECT_GT (Checked, 100U);
}

struct GUID_DEFINITION {
  std::string  Path;
  std::string  Name;
};

TEST (UefiHeaderConventions, GuidNamesAndValuesAreUnique)
{
  static const std::regex  Definition ("inline\\s+constexpr\\s+EFI_GUID\\s+(\\w+)\\s*=\\s*\\{([^;]*)\\}\\s*;");
  static const std::regex  Number ("0[xX][0-9a-fA-F]+|\\d+");
  static const std::regex  GoodName ("g[A-Z]\\w*Guid");
  std::map<std::string, GUID_DEFINITION>  ByValue;
  std::map<std::string, std::string>      ByName;

  for (const auto &Header : AllHeaders ()) {
    for (std::sregex_iterator It (Header.Text.begin (), Header.Text.end (), Definition), End; It != End; ++It) {
      std::string                Name = (*It)[1];
      std::string                Body = (*It)[2];
      std::vector<unsigned long long>  Parts;

      for (std::sregex_iterator N (Body.begin (), Body.end (), Number), NEnd; N != NEnd; ++N) {
        Parts.push_back (std::stoull (N->str (), nullptr, 0));
      }
      EXPECT_EQ (Parts.size (), 11U) << Header.Path << ": " << Name << " does not have 11 parts";
      EXPECT_TRUE (std::regex_match (Name, GoodName)) << Header.Path << ": " << Name;

      std::ostringstream  Value;
      Value << std::hex;
      for (auto Part : Parts) {
        Value << Part << '-';
      }
      auto  Seen = ByValue.find (Value.str ());
      EXPECT_TRUE (Seen == ByValue.end ()) << Name << " (" << Header.Path << ") has the value of " << Seen->second.Name
                                           << " (" << Seen->second.Path << ")";
      EXPECT_EQ (ByName.count (Name), 0U) << Name << " defined in " << Header.Path << " and " << ByName[Name];
      ByValue[Value.str ()] = { Header.Path, Name };
      ByName[Name]          = Header.Path;
    }
  }
  EXPECT_GT (ByName.size (), 50U);
}

TEST (UefiHeaderConventions, HeadersAreFreestandingAndGuarded)
{
  for (const auto &Header : AllHeaders ()) {
    EXPECT_EQ (Header.Text.find ("#include <"), std::string::npos) << Header.Path << " includes a system header";
    EXPECT_NE (Header.Text.find ("#pragma once"), std::string::npos) << Header.Path << " has no include guard";
    EXPECT_EQ (Header.Raw.rfind ("/** @file", 0), 0U) << Header.Path << " does not start with its file comment";
  }
}

}  // namespace
