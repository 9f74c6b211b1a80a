/** @file  Lays out the HII package list: the package-list header, one string package per language
           (string 1 the language's name, then the module's ids with SKIP blocks over gaps) and
           the end package. All values little-endian, packages back to back. **/
#include "StrPkg.h"

#include <cstring>

namespace strpkg {

namespace {

void Put8 (std::vector<uint8_t> &B, uint8_t V) { B.push_back (V); }
void Put16 (std::vector<uint8_t> &B, uint16_t V) { B.push_back ((uint8_t)V); B.push_back ((uint8_t)(V >> 8)); }
void Put32 (std::vector<uint8_t> &B, uint32_t V) { Put16 (B, (uint16_t)V); Put16 (B, (uint16_t)(V >> 16)); }

void Patch32 (std::vector<uint8_t> &B, size_t At, uint32_t V)
{
  for (int I = 0; I < 4; I++) {
    B[At + I] = (uint8_t)(V >> (8 * I));
  }
}

void PutUcs2Block (std::vector<uint8_t> &B, const std::u16string &Text)
{
  Put8 (B, kSibtStringUcs2);
  for (char16_t C : Text) {
    Put16 (B, (uint16_t)C);
  }
  Put16 (B, 0);
}

// SKIP1 covers up to 255 ids, SKIP2 up to 65535.
void PutSkips (std::vector<uint8_t> &B, uint32_t Count)
{
  while (Count > 0) {
    if (Count <= 0xFF) {
      Put8 (B, kSibtSkip1);
      Put8 (B, (uint8_t)Count);
      return;
    }
    uint16_t  Step = (uint16_t)((Count > 0xFFFF) ? 0xFFFF : Count);
    Put8 (B, kSibtSkip2);
    Put16 (B, Step);
    Count -= Step;
  }
}

void PutStringPackage (std::vector<uint8_t> &B, const Source &Src, int Language)
{
  const char  *Code    = kLanguageCodes[Language];
  uint32_t    HdrSize  = kStringHeaderFixedSize + (uint32_t)std::strlen (Code) + 1;
  size_t      Start    = B.size ();
  uint32_t    NextId   = 2;
  uint32_t    Pending  = 0;

  Put32 (B, 0);                  // Length and Type, patched below
  Put32 (B, HdrSize);
  Put32 (B, HdrSize);            // StringInfoOffset: the blocks follow the header
  B.insert (B.end (), 32, 0);    // LanguageWindow[16]
  Put16 (B, 1);                  // LanguageName: string 1
  B.insert (B.end (), Code, Code + std::strlen (Code) + 1);

  PutUcs2Block (B, Src.LanguageNames[Language].empty () ? std::u16string (kLanguageNames[Language])
                                                          : Src.LanguageNames[Language]);
  for (const StringDef &Def : Src.Strings) {
    Pending += Def.Id - NextId;
    NextId   = Def.Id + 1u;
    const std::u16string  *Text = nullptr;
    if (Def.Present[Language]) {
      Text = &Def.Text[Language];
    } else if (Src.Fallback == Untranslated::English) {
      Text = &Def.Text[kEnglish];
    }
    if (Text == nullptr) {
      Pending++;
      continue;
    }
    PutSkips (B, Pending);
    Pending = 0;
    PutUcs2Block (B, *Text);
  }
  // Trailing skips keep every language's package spanning the same ids.
  PutSkips (B, Pending);
  Put8 (B, kSibtEnd);
  Patch32 (B, Start, (uint32_t)(B.size () - Start) | ((uint32_t)kPackageTypeStrings << 24));
}

}  // namespace

bool
BuildPackageList (const Source &Src, PackageLayout &Out, std::vector<std::string> &Errors)
{
  std::vector<uint8_t>  &B = Out.Bytes;

  B.clear ();
  Out.PackageOffsets.clear ();
  B.insert (B.end (), Src.GuidBytes.begin (), Src.GuidBytes.end ());
  Put32 (B, 0);                  // PackageLength, patched below
  for (int Language = 0; Language < kLanguageCount; Language++) {
    size_t  Start = B.size ();
    Out.PackageOffsets.push_back ((uint32_t)Start);
    PutStringPackage (B, Src, Language);
    if (B.size () - Start > 0xFFFFFF) {
      Errors.push_back (Src.Path + ":1: the " + kLanguageCodes[Language] +
                        " string package exceeds the 16 MiB limit of a package length");
      return false;
    }
  }
  Out.PackageOffsets.push_back ((uint32_t)B.size ());
  Put32 (B, 4u | ((uint32_t)kPackageTypeEnd << 24));
  Patch32 (B, 16, (uint32_t)B.size ());
  return true;
}

}  // namespace strpkg
