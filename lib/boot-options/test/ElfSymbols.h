/** @file  Function symbols of built ELF64 files (shared objects and ar archives of objects), read
           by the tests themselves rather than through a tool. **/
#pragma once
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace ElfSymbols {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile (const char *Path)
{
  std::ifstream  In (Path, std::ios::binary);
  return Bytes ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
}

// Function symbols defined in one ELF64 file (Global: only those with global binding).
inline std::set<std::string> DefinedFunctions (const uint8_t *Data, size_t Size, bool Global)
{
  std::set<std::string>  Names;
  Elf64_Ehdr             Header;

  if ((Size < sizeof (Header)) || (std::memcmp (Data, ELFMAG, SELFMAG) != 0) || (Data[EI_CLASS] != ELFCLASS64)) {
    ADD_FAILURE () << "not an ELF64 file";
    return Names;
  }
  std::memcpy (&Header, Data, sizeof (Header));
  if ((Header.e_shentsize != sizeof (Elf64_Shdr)) || (Header.e_shoff + (uint64_t)Header.e_shnum * sizeof (Elf64_Shdr) > Size)) {
    ADD_FAILURE () << "section headers outside the file";
    return Names;
  }
  std::vector<Elf64_Shdr>  Sections (Header.e_shnum);
  std::memcpy (Sections.data (), Data + Header.e_shoff, Sections.size () * sizeof (Elf64_Shdr));
  for (const Elf64_Shdr &Section : Sections) {
    if ((Section.sh_type != SHT_SYMTAB) || (Section.sh_link >= Sections.size ())) {
      continue;
    }
    const Elf64_Shdr  &Strings = Sections[Section.sh_link];
    if ((Section.sh_offset + Section.sh_size > Size) || (Strings.sh_offset + Strings.sh_size > Size)) {
      ADD_FAILURE () << "symbol table outside the file";
      continue;
    }
    for (uint64_t Offset = 0; Offset + sizeof (Elf64_Sym) <= Section.sh_size; Offset += sizeof (Elf64_Sym)) {
      Elf64_Sym  Symbol;
      std::memcpy (&Symbol, Data + Section.sh_offset + Offset, sizeof (Symbol));
      if ((ELF64_ST_TYPE (Symbol.st_info) != STT_FUNC) || (Symbol.st_shndx == SHN_UNDEF) ||
          (Global && (ELF64_ST_BIND (Symbol.st_info) != STB_GLOBAL)) || (Symbol.st_name >= Strings.sh_size))
      {
        continue;
      }
      const char  *Name = (const char *)Data + Strings.sh_offset + Symbol.st_name;
      Names.insert (std::string (Name, strnlen (Name, Strings.sh_size - Symbol.st_name)));
    }
  }
  return Names;
}

// Global functions defined by the members of an ar archive of ELF64 objects.
inline std::set<std::string> ArchiveFunctions (const Bytes &Archive)
{
  std::set<std::string>  Names;
  const size_t           kMemberHeader = 60;

  if ((Archive.size () < 8) || (std::memcmp (Archive.data (), "!<arch>\n", 8) != 0)) {
    ADD_FAILURE () << "not an ar archive";
    return Names;
  }
  for (size_t Offset = 8; Offset + kMemberHeader <= Archive.size ();) {
    const char   *Head = (const char *)Archive.data () + Offset;
    const size_t  Size = std::strtoul (std::string (Head + 48, 10).c_str (), nullptr, 10);
    const size_t  Body = Offset + kMemberHeader;
    if (Body + Size > Archive.size ()) {
      ADD_FAILURE () << "archive member past the end";
      break;
    }
    // "/" is the archive's symbol index and "//" its long-name table; every other member is an object.
    if ((Head[0] != '/') || ((Head[1] != ' ') && (Head[1] != '/'))) {
      std::set<std::string>  Member = DefinedFunctions (Archive.data () + Body, Size, true);
      Names.insert (Member.begin (), Member.end ());
    }
    Offset = Body + Size + (Size & 1);
  }
  return Names;
}

// "Name" of a demangled "Name(args)" (or the symbol itself when it is not mangled).
inline std::string BaseName (const std::string &Symbol)
{
  int          Status = 0;
  char         *Text  = abi::__cxa_demangle (Symbol.c_str (), nullptr, nullptr, &Status);
  std::string  Name   = (Status == 0) ? Text : Symbol;
  std::free (Text);
  return Name.substr (0, Name.find ('('));
}

// Base names of the functions of a set of symbols.
inline std::set<std::string> BaseNames (const std::set<std::string> &Symbols)
{
  std::set<std::string>  Names;
  for (const std::string &Symbol : Symbols) {
    Names.insert (BaseName (Symbol));
  }
  return Names;
}

}  // namespace ElfSymbols
