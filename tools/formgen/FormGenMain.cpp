/** @file  formgen command line:
             formgen --catalogue <stores> --catalogue-cpp <out.cpp> --catalogue-header <name.h>
                     [--handlers <table>] [--main|--security|--advanced|--uefi-drivers <source>]...
                     [--strings <source> --ifr-cpp <out.cpp> --strings-out <out.strings> --ids-header <out.h>]
           With the four form sets and the strings source it also writes the forms packages, the
           string table and the default images (--ifr-cpp), the strpkg source of the shared string
           package and the id header.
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
            << "         [--handlers <table>] [--main|--security|--advanced|--uefi-drivers <source>]...\n"
            << "         [--strings <source> --ifr-cpp <out.cpp> --strings-out <out.strings> --ids-header <out.h>]\n";
  return 2;
}

}  // namespace

int
main (int Argc, char **Argv)
{
  std::map<std::string, std::string>  Options = {
    { "--catalogue", "" }, { "--catalogue-cpp", "" }, { "--catalogue-header", "" },
    { "--handlers", "" }, { "--main", "" }, { "--security", "" }, { "--advanced", "" }, { "--uefi-drivers", "" },
    { "--strings", "" }, { "--ifr-cpp", "" }, { "--strings-out", "" }, { "--ids-header", "" },
  };
  // Without form sources only the catalogue is read (a catalogue alone can be checked).
  const char *const  Optional[] = { "--handlers", "--main", "--security", "--advanced", "--uefi-drivers",
                                    "--strings", "--ifr-cpp", "--strings-out", "--ids-header" };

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
  const std::string  &IfrPath = Options["--ifr-cpp"];
  const std::string  &StrPath = Options["--strings-out"];
  const std::string  &IdsPath = Options["--ids-header"];
  bool                WantIfr = !Options["--strings"].empty ();
  if (WantIfr && (IfrPath.empty () || StrPath.empty () || IdsPath.empty ())) {
    return Usage ("--strings needs --ifr-cpp, --strings-out and --ids-header");
  }
  for (const std::string *P : { &CppPath, &IfrPath, &StrPath, &IdsPath }) {
    if (!P->empty ()) {
      std::remove (P->c_str ());
    }
  }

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
  std::vector<formgen::IfrFormSet>  Ifr;
  formgen::StringPool               Pool;
  formgen::StringsSource            Strings;
  formgen::SettingStrings           Settings;
  if (WantIfr && Errors.empty ()) {
    if (Sets.size () != formgen::kFormSetCount) {
      Errors.push_back ("formgen: the forms packages need all four form sets");
    } else if (!tools::ReadFile (Options["--strings"], Text)) {
      Errors.push_back (Options["--strings"] + ": cannot read the file");
    } else if (formgen::ParseStrings (Options["--strings"], Text, Strings, Errors)) {
      std::vector<int>         Unused;
      formgen::CheckSettingUses (Strings, Sets, Unused, Errors);
      formgen::AssignStrings (Strings, Pool, Settings, Errors);
      for (const formgen::FormSetSource &Set : Sets) {
        Ifr.emplace_back ();
        if (formgen::WriteIfr (Cat, Set, Pool, Settings, Ifr.back (), Errors)) {
          formgen::CheckScopes (Ifr.back ().Package, Set.Path, Errors);
        }
      }
      for (int Id : Unused) {
        std::cout << Options["--strings"] << ": note: setting " << Id << " is used by no statement of its form set\n";
      }
    }
  }
  if (!Errors.empty ()) {
    for (const std::string &E : Errors) {
      std::cerr << E << "\n";
    }
    return 1;
  }
  if (!tools::WriteFile (CppPath, formgen::EmitCatalogueCpp (Cat, Options["--catalogue-header"])) ||
      (WantIfr && (!tools::WriteFile (IfrPath, formgen::EmitIfrCpp (Ifr, Sets, Strings, Settings, Options["--catalogue-header"]) +
                                               formgen::EmitDefaultImagesCpp (Cat, formgen::DefaultImages (Cat, Sets))) ||
                   !tools::WriteFile (StrPath, formgen::EmitStringSource (Pool, Strings)) ||
                   !tools::WriteFile (IdsPath, formgen::EmitIdHeader (Cat, Sets, Settings))))) {
    std::cerr << "formgen: cannot write its outputs\n";
    return 1;
  }
  return 0;
}
