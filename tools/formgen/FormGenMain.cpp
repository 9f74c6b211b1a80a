/** @file  formgen command line:
             formgen --catalogue <stores> --catalogue-cpp <out.cpp> --catalogue-header <name.h>
           Writes its outputs only when every source is free of errors (through temporary files,
           so a failed run leaves neither a partial nor a stale output). Errors go to stderr as
           "file:line: message"; the exit status is 1 on any error, 2 on bad usage. **/
#include "FormGen.h"
#include "../common/ToolFiles.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace {

int Usage (const char *Message)
{
  std::cerr << "formgen: " << Message << "\n"
            << "usage: formgen --catalogue <stores> --catalogue-cpp <out.cpp> --catalogue-header <name.h>\n"
            << "         [--handlers <table>] [--main|--security|--advanced|--uefi-drivers <source>]...\n";
  return 2;
}

}  // namespace

int
main (int Argc, char **Argv)
{
  std::map<std::string, std::string>  Options = {
    { "--catalogue", "" }, { "--catalogue-cpp", "" }, { "--catalogue-header", "" },
    { "--handlers", "" }, { "--main", "" }, { "--security", "" }, { "--advanced", "" }, { "--uefi-drivers", "" },
  };
  // Without form sources only the catalogue is read (a catalogue alone can be checked).
  const char *const  Optional[] = { "--handlers", "--main", "--security", "--advanced", "--uefi-drivers" };

  for (int I = 1; I < Argc; I++) {
    auto  It = Options.find (Argv[I]);
    if (It == Options.end ()) {
      return Usage ((std::string ("unexpected argument '") + Argv[I] + "'").c_str ());
    }
    if (I + 1 >= Argc) {
      return Usage ("missing value after an option");
    }
    It->second = Argv[++I];
  }
  for (const auto &[Name, Value] : Options) {
    bool  IsOptional = false;
    for (const char *O : Optional) {
      IsOptional = IsOptional || (Name == O);
    }
    if (Value.empty () && !IsOptional) {
      return Usage ((Name + " is required").c_str ());
    }
  }
  const std::string  &CppPath = Options["--catalogue-cpp"];
  std::remove (CppPath.c_str ());

  std::string               Text;
  formgen::Catalogue        Cat;
  std::vector<std::string>  Errors;
  if (!tools::ReadFile (Options["--catalogue"], Text)) {
    std::cerr << Options["--catalogue"] << ": cannot read the file\n";
    return 1;
  }
  formgen::ParseCatalogue (Options["--catalogue"], Text, Cat, Errors);
  std::vector<formgen::FormSetSource>  Sets;
  std::vector<formgen::Handler>        Handlers;
  for (const char *Option : { "--main", "--security", "--advanced", "--uefi-drivers" }) {
    if (Options[Option].empty ()) {
      continue;
    }
    formgen::FormSetSource  Set;
    if (!tools::ReadFile (Options[Option], Text)) {
      Errors.push_back (Options[Option] + ": cannot read the file");
    } else if (formgen::ParseFormSet (Options[Option], Text, Set, Errors)) {
      Sets.push_back (Set);
    }
  }
  if (!Options["--handlers"].empty ()) {
    if (!tools::ReadFile (Options["--handlers"], Text)) {
      Errors.push_back (Options["--handlers"] + ": cannot read the file");
    } else {
      formgen::ParseHandlers (Options["--handlers"], Text, Handlers, Errors);
    }
  }
  if (Errors.empty () && !Sets.empty ()) {
    formgen::CheckFormSets (Cat, Sets, Handlers, Errors);
  }
  if (!Errors.empty ()) {
    for (const std::string &E : Errors) {
      std::cerr << E << "\n";
    }
    return 1;
  }
  if (!tools::WriteFile (CppPath, formgen::EmitCatalogueCpp (Cat, Options["--catalogue-header"]))) {
    std::cerr << "formgen: cannot write " << CppPath << "\n";
    return 1;
  }
  return 0;
}
