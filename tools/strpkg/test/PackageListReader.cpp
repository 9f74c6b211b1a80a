/** @file  The package-list reader of the strpkg tests. Written from the UEFI HII package formats,
           separately from the generator, so that the two do not share a mistake. **/
#include "PackageListReader.h"

#include <cstring>

namespace {

// Decodes a binary package list into the READ_ structures and returns the first problem as text,
// or an empty string. ReadPackageList checks the list header and steps from package to package by
// their lengths; for a string package it calls ReadStringPackage, which checks the fixed header
// and leaves the string blocks to ReadBlocks. Numbers are put together from bytes, so neither
// alignment nor the byte order of the host matters. Base carries a package's place in the list, so
// that offsets in messages count from the start of the list.
uint16_t Get16 (const uint8_t *P) { return (uint16_t)(P[0] | (P[1] << 8)); }
uint32_t Get32 (const uint8_t *P) { return (uint32_t)Get16 (P) | ((uint32_t)Get16 (P + 2) << 16); }

std::string At (const std::string &What, size_t Offset)
{
  return What + " at offset " + std::to_string (Offset);
}

// Walks the string blocks of one package (Data..Data+Size is the package).
std::string ReadBlocks (const uint8_t *Data, size_t Size, size_t Base, READ_STRING_PACKAGE &Pkg)
{
  size_t    Pos = Pkg.StringInfoOffset;
  // Block data holds no ids: they follow from position, starting at 1, and Id is the one the next
  // string gets.
  uint32_t  Id  = 1;

  while (true) {
    if (Pos >= Size) {
      return At ("string blocks run past the package", Base + Pos);
    }
    uint8_t  Type = Data[Pos++];
    Pkg.BlockTypes.push_back (Type);
    if (Type == 0x00) {
      Pkg.NextId = Id;
      return (Pos == Size) ? "" : At ("bytes after the END block", Base + Pos);
    }
    if (Type == 0x22 || Type == 0x21) {            // EFI_HII_SIBT_SKIP1, EFI_HII_SIBT_SKIP2
      size_t  Width = (Type == 0x22) ? 1 : 2;
      if (Pos + Width > Size) {
        return At ("truncated SKIP block", Base + Pos);
      }
      uint32_t  Count = (Width == 1) ? Data[Pos] : Get16 (Data + Pos);
      Pkg.SkipCounts.push_back (Count);
      // A skip moves the id on without storing a string: at id 5, a count of 295 makes the next
      // string 300.
      Id  += Count;
      Pos += Width;
    } else if (Type == 0x14) {                       // EFI_HII_SIBT_STRING_UCS2
      std::u16string  Text;
      while (true) {
        if (Pos + 2 > Size) {
          return At ("unterminated UCS-2 string", Base + Pos);
        }
        uint16_t  C = Get16 (Data + Pos);
        Pos += 2;
        if (C == 0) {
          break;
        }
        Text.push_back ((char16_t)C);
      }
      Pkg.Strings[(uint16_t)Id] = Text;
      Id++;
    } else {
      return At ("unexpected string block type " + std::to_string (Type), Base + Pos - 1);
    }
    // Id is the next free id, so 0x10000 is still right after a string with id 0xFFFF.
    if (Id > 0x10000) {
      return At ("string id beyond 0xFFFF", Base + Pos);
    }
  }
}

std::string ReadStringPackage (const uint8_t *Data, size_t Size, size_t Base, READ_STRING_PACKAGE &Pkg)
{
  // The fixed part is 4 + 4 + 4 bytes, a window of 32 and a 2-byte LanguageName, 46 in all; the
  // language code starts there.
  if (Size < 46) {
    return At ("string package shorter than its fixed header", Base);
  }
  Pkg.Length           = Size;
  Pkg.HdrSize          = Get32 (Data + 4);
  Pkg.StringInfoOffset = Get32 (Data + 8);
  Pkg.WindowZero       = true;
  for (int I = 0; I < 32; I++) {
    Pkg.WindowZero = Pkg.WindowZero && (Data[12 + I] == 0);
  }
  Pkg.LanguageName = Get16 (Data + 44);
  // 47 leaves room for at least the NUL of the language code. These limits also keep the memchr
  // below inside the package.
  if ((Pkg.HdrSize < 47) || (Pkg.HdrSize > Size) || (Pkg.StringInfoOffset < Pkg.HdrSize) ||
      (Pkg.StringInfoOffset > Size)) {
    return At ("bad HdrSize or StringInfoOffset", Base);
  }
  const void  *Nul = std::memchr (Data + 46, 0, Pkg.HdrSize - 46);
  if (Nul == nullptr) {
    return At ("language not NUL-terminated within HdrSize", Base);
  }
  Pkg.Language.assign ((const char *)Data + 46, (const char *)Nul);
  return ReadBlocks (Data, Size, Base, Pkg);
}

}  // namespace

std::string
ReadPackageList (const uint8_t *Data, size_t Size, READ_PACKAGE_LIST &Out)
{
  // 20 bytes of list header (GUID and length) plus the 4 bytes of an end package.
  if (Size < 24) {
    return "package list shorter than its header and an end package";
  }
  std::memcpy (Out.Guid, Data, 16);
  Out.PackageLength = Get32 (Data + 16);
  if (Out.PackageLength != Size) {
    return "PackageLength " + std::to_string (Out.PackageLength) + " but " + std::to_string (Size) + " bytes";
  }
  size_t  Pos = 20;
  while (true) {
    if (Pos + 4 > Size) {
      return At ("package header runs past the list", Pos);
    }
    uint32_t  Header = Get32 (Data + Pos);
    // The low 24 bits are the length and the top 8 the type: 0xDF000004 is type 0xDF with length
    // 4.
    uint32_t  Length = Header & 0xFFFFFF;
    uint8_t   Type   = (uint8_t)(Header >> 24);
    // A length of 0 would keep the loop in place. Size - Pos can't wrap, because Pos + 4 <= Size
    // was checked above.
    if ((Length < 4) || (Length > Size - Pos)) {
      return At ("package length " + std::to_string (Length) + " out of bounds", Pos);
    }
    Out.PackageTypes.push_back (Type);
    if (Type == 0xDF) {
      Out.EndPackageLength = Length;
      return (Pos + Length == Size) ? "" : At ("bytes after the end package", Pos + Length);
    }
    if (Type == 0x04) {
      READ_STRING_PACKAGE  Pkg;
      std::string          Error = ReadStringPackage (Data + Pos, Length, Pos, Pkg);
      if (!Error.empty ()) {
        return Error;
      }
      Out.StringPackages.push_back (std::move (Pkg));
    }
    // Packages of other types are stepped over, with just their type recorded.
    Pos += Length;
  }
}
