/** @file  strpkg command line:
             strpkg <source> --cpp <out.cpp> --header <out.h> --name <Prefix>
           Writes both files only when the source is free of errors (through temporary files, so a
           failed run leaves neither a partial nor a stale output). Errors go to stderr as
           "file:line: message"; the exit status is 1 on any error, 2 on bad usage. **/
#include "StrPkg.h"
#include "../common/ToolFiles.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// Turns one string source into a generated .cpp and .h. The main function collects the options and
// checks them all before it touches a file, then removes old outputs and reads the source.
// ParseSource fills a Source, BuildPackageList lays it out as bytes, and the two emitters make the
// texts that are written last. Messages from parsing and building gather in one list, so a single
// run can report several problems.
int Usage (const char *Message)
{
  std::cerr << "strpkg: " << Message << "\n"
            << "usage: strpkg <source> --cpp <out.cpp> --header <out.h> --name <Prefix> [--form package-list|add-packages]\n";
  return 2;
}

// The casts matter: isdigit and isalnum are undefined for negative values, which a plain char
// above 0x7F can have. An empty word is rejected before its first character is read.
bool IsIdentifier (const std::string &Word)
{
  if (Word.empty () || std::isdigit ((unsigned char)Word[0])) {
    return false;
  }
  for (char C : Word) {
    if (!std::isalnum ((unsigned char)C) && (C != '_')) {
      return false;
    }
  }
  return true;
}

std::string BaseName (const std::string &Path)
{
  size_t  Slash = Path.find_last_of ('/');
  return (Slash == std::string::npos) ? Path : Path.substr (Slash + 1);
}

}  // namespace

int
main (int Argc, char **Argv)
{
  std::string  SourcePath, CppPath, HeaderPath, Prefix, FormName = "package-list";

  // A repeated option overwrites its earlier value, while a second source path is an error.
  for (int I = 1; I < Argc; I++) {
    std::string  Arg = Argv[I];
    std::string  *Value = (Arg == "--cpp") ? &CppPath : (Arg == "--header") ? &HeaderPath :
                          (Arg == "--name") ? &Prefix : (Arg == "--form") ? &FormName : nullptr;
    if (Value != nullptr) {
      if (I + 1 >= Argc) {
        return Usage ("missing value after an option");
      }
      *Value = Argv[++I];
    } else if (!Arg.empty () && (Arg[0] != '-') && SourcePath.empty ()) {
      SourcePath = Arg;
    } else {
      // Reached by unknown options, an empty argument and a second source path.
      return Usage (("unexpected argument '" + Arg + "'").c_str ());
    }
  }
  if (SourcePath.empty () || CppPath.empty () || HeaderPath.empty () || Prefix.empty ()) {
    return Usage ("source, --cpp, --header and --name are all required");
  }
  if (!IsIdentifier (Prefix)) {
    return Usage ("--name must be a C identifier");
  }
  if ((FormName != "package-list") && (FormName != "add-packages")) {
    return Usage ("--form takes package-list or add-packages");
  }
  strpkg::OutputForm  Form = (FormName == "add-packages") ? strpkg::OutputForm::AddPackages : strpkg::OutputForm::PackageList;
  // Old outputs go only after the command line has passed its checks, so a usage error leaves them
  // in place. Removing them before the source is read means that a later failure cannot leave
  // outdated files behind.
  std::remove (CppPath.c_str ());
  std::remove (HeaderPath.c_str ());

  std::string  Text;
  if (!tools::ReadFile (SourcePath, Text)) {
    std::cerr << SourcePath << ": cannot read the file\n";
    return 1;
  }
  strpkg::Source            Src;
  strpkg::PackageLayout     Layout;
  std::vector<std::string>  Errors;
  // The order of the || matters: BuildPackageList needs a complete Source, so it runs only if
  // parsing succeeded.
  if (!strpkg::ParseSource (SourcePath, Text, Src, Errors) || !strpkg::BuildPackageList (Src, Layout, Errors)) {
    for (const std::string &E : Errors) {
      std::cerr << E << "\n";
    }
    return 1;
  }
  // The header is written first, and the .cpp is not attempted if that fails. If the .cpp fails
  // instead, a new header already exists, which is why both are removed below.
  if (!tools::WriteFile (HeaderPath, strpkg::EmitHeader (Src, Prefix, Form)) ||
      !tools::WriteFile (CppPath, strpkg::EmitCpp (Src, Layout, Prefix, BaseName (HeaderPath), CppPath, Form))) {
    std::cerr << "strpkg: cannot write " << CppPath << " or " << HeaderPath << "\n";
    std::remove (CppPath.c_str ());
    std::remove (HeaderPath.c_str ());
    return 1;
  }
  return 0;
}
