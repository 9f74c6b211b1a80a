/** @file  File helpers of the build-time generators: whole-file reads, and writes through a
           temporary file so that a failed run leaves neither a partial nor a stale output.
           Host tool code. **/
#pragma once
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tools {

inline bool ReadFile (const std::string &Path, std::string &Text)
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

inline bool WriteFile (const std::string &Path, const std::string &Text)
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

}  // namespace tools
