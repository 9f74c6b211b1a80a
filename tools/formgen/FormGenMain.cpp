/** @file  formgen command line:
             formgen --catalogue <stores> --catalogue-cpp <out.cpp> --catalogue-header <name.h>
           Writes its outputs only when every source is free of errors (through temporary files,
           so a failed run leaves neither a partial nor a stale output). Errors go to stderr as
           "file:line: message"; the exit status is 1 on any error, 2 on bad usage. **/
#include "FormGen.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace {

int Usage (const char *Message)
{
  std::cerr << "formgen: " << Message << "\n"
            << "usage: formgen --catalogue <stores> --catalogue-cpp <out.cpp> --catalogue-header <name.h>\n";
  return 2;
}

bool ReadFile (const std::string &Path, std::string &Text)
{
  std::ifstream  In (Path, std::ios::binary);
  if (!In) {
    return false;
  }
  std::ostringstream  S;
  S << In.rdbuf ();
  Text = S.str ();
  return !In.bad ();
}

bool WriteFile (const std::string &Path, const std::string &Text)
{
  std::string  Temp = Path + ".tmp";
  {
    std::ofstream  Out (Temp, std::ios::binary | std::ios::trunc);
    Out << Text;
    if (!Out.flush ()) {
      std::remove (Temp.c_str ());
      return false;
    }
  }
  return std::rename (Temp.c_str (), Path.c_str ()) == 0;
}

}  // namespace

int
main (int Argc, char **Argv)
{
  std::map<std::string, std::string>  Options = {
    { "--catalogue", "" }, { "--catalogue-cpp", "" }, { "--catalogue-header", "" },
  };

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
    if (Value.empty ()) {
      return Usage ((Name + " is required").c_str ());
    }
  }
  const std::string  &CppPath = Options["--catalogue-cpp"];
  std::remove (CppPath.c_str ());

  std::string               Text;
  formgen::Catalogue        Cat;
  std::vector<std::string>  Errors;
  if (!ReadFile (Options["--catalogue"], Text)) {
    std::cerr << Options["--catalogue"] << ": cannot read the file\n";
    return 1;
  }
  if (!formgen::ParseCatalogue (Options["--catalogue"], Text, Cat, Errors)) {
    for (const std::string &E : Errors) {
      std::cerr << E << "\n";
    }
    return 1;
  }
  if (!WriteFile (CppPath, formgen::EmitCatalogueCpp (Cat, Options["--catalogue-header"]))) {
    std::cerr << "formgen: cannot write " << CppPath << "\n";
    return 1;
  }
  return 0;
}
