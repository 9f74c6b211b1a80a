/** @file  Every DXE host image exports its entry point and nothing else, so it reaches the
           machine only through the tables the core hands it. **/
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// An unreadable list file gives an empty vector, not an error; the caller's size check catches
// that.
std::vector<std::string>
ImagePaths ()
{
  std::vector<std::string>  Paths;
  std::ifstream             List (QZ_DXE_HOST_IMAGE_LIST);
  std::string               Path;
  while (std::getline (List, Path)) {
    if (!Path.empty ()) {
      Paths.push_back (Path);
    }
  }
  return Paths;
}

std::vector<std::string>
DefinedDynamicSymbols (const std::string &Path, int *ExitCode)
{
  // With stderr merged in, a complaint from nm also ends up among the symbols.
  std::string  Command = "nm -D --defined-only '" + Path + "' 2>&1";
  FILE         *Pipe   = popen (Command.c_str (), "r");
  std::vector<std::string>  Symbols;
  char         Line[512];
  while ((Pipe != nullptr) && (fgets (Line, sizeof (Line), Pipe) != nullptr)) {
    std::string  Text (Line);
    while (!Text.empty () && (Text.back () == '\n')) {
      Text.pop_back ();
    }
    // The name is the last field: "0000000000001139 T _ModuleEntryPoint" gives
    // "_ModuleEntryPoint". Without a space, rfind's npos plus 1 wraps to 0 and the whole line is
    // kept.
    Symbols.push_back (Text.substr (Text.rfind (' ') + 1));
  }
  *ExitCode = (Pipe == nullptr) ? -1 : pclose (Pipe);
  return Symbols;
}

TEST (HostImageExports, EachDxeHostImageExportsOnlyItsEntryPoint)
{
  auto  Paths = ImagePaths ();
  // Without this floor an empty list would skip the loop and pass with nothing checked.
  ASSERT_GE (Paths.size (), 8u);
  for (const auto &Path : Paths) {
    int   ExitCode = 0;
    auto  Symbols  = DefinedDynamicSymbols (Path, &ExitCode);
    ASSERT_EQ (ExitCode, 0) << Path;
    // Whole-vector equality fails on a missing entry point as well as on an extra export.
    EXPECT_EQ (Symbols, std::vector<std::string> { "_ModuleEntryPoint" }) << Path;
  }
}

}  // namespace
