/** @file  A small, independent reader of HII package lists for the strpkg tests: walks the
           package-list header, every package and the string blocks of string packages, checking
           every length against the bytes left. **/
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct READ_STRING_PACKAGE {
  std::string                         Language;
  uint16_t                            LanguageName = 0;
  uint32_t                            Length       = 0;
  uint32_t                            HdrSize      = 0;
  uint32_t                            StringInfoOffset = 0;
  bool                                WindowZero   = false;
  std::map<uint16_t, std::u16string>  Strings;     // id -> text
  std::vector<uint8_t>                BlockTypes;  // in order, END included
  std::vector<uint32_t>               SkipCounts;  // of SKIP1/SKIP2 blocks, in order
  uint32_t                            NextId = 0;  // the id after the last block: the span is 1..NextId-1
};

struct READ_PACKAGE_LIST {
  uint8_t                           Guid[16] = {};
  uint32_t                          PackageLength = 0;
  std::vector<uint8_t>              PackageTypes;     // every package, the end package included
  std::vector<READ_STRING_PACKAGE>  StringPackages;
  uint32_t                          EndPackageLength = 0;
};

// Reads Size bytes at Data. Returns an empty string on success, else what is wrong and where.
std::string ReadPackageList (const uint8_t *Data, size_t Size, READ_PACKAGE_LIST &Out);
