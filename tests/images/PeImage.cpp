/** @file  PE/COFF reading and the image rules, after the public PE/COFF format: DOS header
           (e_lfanew at 0x3C), "PE\0\0", the COFF file header, the PE32 or PE32+ optional header
           with its data directories, the section table and the base-relocation blocks. **/
#include "PeImage.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns the bytes of a PE file into a PE_IMAGE, then lists the image rules it breaks. ParsePeImage
// reads the headers and sections through a Cursor, then calls ParseRelocations, which needs the
// section list already filled to turn the directory's RVA into a file offset. CheckImage works on
// the parsed structure alone. Cursor's reads do no bounds check, so a caller must first cover the
// range with Has; it also keeps a reference, so the file vector must outlive it.
class Cursor {
 public:
  explicit Cursor (const std::vector<uint8_t> &File) : mFile (File) {}
  // Written as a subtraction because Offset + Size could wrap. With a 100-byte file, Offset 96 and
  // Size 8 fail since only 4 bytes remain.
  bool Has (size_t Offset, size_t Size) const { return (Offset <= mFile.size ()) && (Size <= mFile.size () - Offset); }
  uint16_t U16 (size_t Offset) const { return (uint16_t)(mFile[Offset] | (mFile[Offset + 1] << 8)); }
  uint32_t U32 (size_t Offset) const { return (uint32_t)U16 (Offset) | ((uint32_t)U16 (Offset + 2) << 16); }
  const uint8_t *At (size_t Offset) const { return mFile.data () + Offset; }

 private:
  const std::vector<uint8_t>  &mFile;
};

std::string Hex (uint32_t Value)
{
  char  Text[16];
  std::snprintf (Text, sizeof (Text), "0x%X", Value);
  return Text;
}

// File offset of an RVA range, when a section's raw data holds all of it.
bool RvaToOffset (const PE_IMAGE &Image, uint32_t Rva, uint32_t Size, size_t &Offset)
{
  for (const PE_SECTION &S : Image.Sections) {
    // The whole range must lie in the raw data, not just in the virtual size, since the bytes are
    // read from the file. With VirtualAddress 0x1000 and PointerToRawData 0x400, RVA 0x1010 gives
    // offset 0x410.
    if ((Rva >= S.VirtualAddress) && (Rva - S.VirtualAddress <= S.SizeOfRawData) &&
        (Size <= S.SizeOfRawData - (Rva - S.VirtualAddress))) {
      Offset = (size_t)S.PointerToRawData + (Rva - S.VirtualAddress);
      return true;
    }
  }
  return false;
}

std::string ParseRelocations (const Cursor &C, PE_IMAGE &Image)
{
  size_t  Offset;

  // An absent directory is not a parse error; it leaves Relocations empty, which CheckImage
  // reports.
  if (Image.RelocDirectorySize == 0) {
    return "";
  }
  if (!RvaToOffset (Image, Image.RelocDirectoryRva, Image.RelocDirectorySize, Offset) ||
      !C.Has (Offset, Image.RelocDirectorySize)) {
    return "base-relocation directory outside the file";
  }
  for (uint32_t Done = 0; Done < Image.RelocDirectorySize;) {
    uint32_t  Left = Image.RelocDirectorySize - Done;
    if (Left < 8) {
      return "truncated base-relocation block header";
    }
    uint32_t  Page      = C.U32 (Offset + Done);
    uint32_t  BlockSize = C.U32 (Offset + Done + 4);
    // A size of at least 8 makes the loop advance, as 0 would repeat the same block forever. The
    // limit of Left keeps the entry reads inside the range checked above, and entries are 2 bytes,
    // so the size must be even.
    if ((BlockSize < 8) || (BlockSize > Left) || ((BlockSize % 2) != 0)) {
      return "base-relocation block size " + Hex (BlockSize) + " invalid";
    }
    for (uint32_t E = 8; E < BlockSize; E += 2) {
      uint16_t  Entry = C.U16 (Offset + Done + E);
      // The top four bits are the type and the low twelve the offset in the page: entry 0xA123
      // with Page 0x2000 becomes type 10 at RVA 0x2123.
      Image.Relocations.push_back ({ (uint16_t)(Entry >> 12), Page + (Entry & 0xFFFu) });
    }
    Done += BlockSize;
  }
  return "";
}

bool InsideSection (const PE_IMAGE &Image, uint32_t Rva, uint32_t Size)
{
  for (const PE_SECTION &S : Image.Sections) {
    // Uses VirtualSize, unlike RvaToOffset, because a relocation patches the loaded image rather
    // than the file.
    if ((Rva >= S.VirtualAddress) && (Rva - S.VirtualAddress < S.VirtualSize) &&
        (Size <= S.VirtualSize - (Rva - S.VirtualAddress))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string
ParsePeImage (const std::vector<uint8_t> &File, PE_IMAGE &Out)
{
  Cursor  C (File);

  // Clears what an earlier parse left in Out. After an error Out may be partly filled, so its
  // contents count only when "" is returned.
  Out = PE_IMAGE ();
  if (!C.Has (0, 0x40) || (C.U16 (0) != 0x5A4D)) {
    return "no DOS header";
  }
  size_t  Pe = C.U32 (0x3C);
  // 24 bytes are the 4-byte signature plus the 20-byte COFF file header, so the reads up to Pe +
  // 20 are covered.
  if (!C.Has (Pe, 24) || (std::memcmp (C.At (Pe), "PE\0\0", 4) != 0)) {
    return "no PE signature";
  }
  Out.Machine                 = C.U16 (Pe + 4);
  uint16_t  SectionCount      = C.U16 (Pe + 6);
  uint16_t  OptionalSize      = C.U16 (Pe + 20);
  size_t    Opt               = Pe + 24;
  if (!C.Has (Opt, OptionalSize) || (OptionalSize < 2)) {
    return "optional header outside the file";
  }
  Out.Magic = C.U16 (Opt);
  // The data directories start at 112 in PE32+ and at 96 in PE32; the 4 bytes just before them
  // hold their count.
  size_t  DirectoryStart = (Out.Magic == kMagicPe32Plus) ? 112 : (Out.Magic == kMagicPe32) ? 96 : 0;
  if (DirectoryStart == 0) {
    return "unknown optional-header magic " + Hex (Out.Magic);
  }
  if (OptionalSize < DirectoryStart) {
    return "optional header too short";
  }
  Out.Subsystem          = C.U16 (Opt + 68);
  Out.DllCharacteristics = C.U16 (Opt + 70);
  uint32_t  Directories  = C.U32 (Opt + DirectoryStart - 4);
  // Base relocations are directory 5, so the count must be at least 6 and the header must hold six
  // 8-byte entries: 160 bytes for PE32+. Otherwise the RVA and size stay 0.
  if ((Directories > 5) && (DirectoryStart + 8 * 6 <= OptionalSize)) {
    Out.RelocDirectoryRva  = C.U32 (Opt + DirectoryStart + 8 * 5);
    Out.RelocDirectorySize = C.U32 (Opt + DirectoryStart + 8 * 5 + 4);
  }
  size_t  Table = Opt + OptionalSize;
  if (!C.Has (Table, (size_t)SectionCount * 40)) {
    return "section table outside the file";
  }
  for (uint16_t I = 0; I < SectionCount; I++) {
    size_t      H = Table + (size_t)I * 40;
    PE_SECTION  S;
    // A full 8-byte name has no terminating NUL, so the length is capped at 8.
    S.Name.assign ((const char *)C.At (H), strnlen ((const char *)C.At (H), 8));
    S.VirtualSize      = C.U32 (H + 8);
    S.VirtualAddress   = C.U32 (H + 12);
    S.SizeOfRawData    = C.U32 (H + 16);
    S.PointerToRawData = C.U32 (H + 20);
    S.Characteristics  = C.U32 (H + 36);
    // A section without raw data, such as a bss section, has its file pointer ignored.
    if ((S.SizeOfRawData != 0) && !C.Has (S.PointerToRawData, S.SizeOfRawData)) {
      return "raw data of section " + S.Name + " outside the file";
    }
    Out.Sections.push_back (S);
  }
  return ParseRelocations (C, Out);
}

std::vector<std::string>
CheckImage (const PE_IMAGE &Image, const IMAGE_RULES &Rules)
{
  std::vector<std::string>  Problems;
  const PE_SECTION          *Reloc = nullptr;

  if (Image.Machine != Rules.Machine) {
    Problems.push_back ("machine " + Hex (Image.Machine) + ", expected " + Hex (Rules.Machine));
  }
  if (Image.Magic != Rules.Magic) {
    Problems.push_back ("optional-header magic " + Hex (Image.Magic) + ", expected " + Hex (Rules.Magic));
  }
  if (Image.Subsystem != Rules.Subsystem) {
    Problems.push_back ("subsystem " + std::to_string (Image.Subsystem) + ", expected " + std::to_string (Rules.Subsystem));
  }
  if ((Image.DllCharacteristics & kDllDynamicBase) == 0) {
    Problems.push_back ("DYNAMIC_BASE not set in DllCharacteristics");
  }
  for (const PE_SECTION &S : Image.Sections) {
    if (S.Name == ".reloc") {
      // Points into Image.Sections, which stays unchanged here; with several .reloc sections the
      // last one is used.
      Reloc = &S;
    }
    // Constructor pointers go to .CRT$XC*, which the linker gathers into .CRT; nothing in an image
    // would call them.
    if (S.Name.compare (0, 4, ".CRT") == 0) {
      Problems.push_back ("section " + S.Name + ": global constructors (nothing runs them in an image)");
    }
    if (Rules.ExecuteInPlace && ((S.Characteristics & kScnMemWrite) != 0) && (S.VirtualSize != 0)) {
      Problems.push_back ("writable section " + S.Name + " (" + Hex (S.VirtualSize) + " bytes) in an image that executes in place");
    }
  }
  // Returns early, so the relocation entries are not judged without a .reloc section; problems
  // found so far are kept.
  if ((Reloc == nullptr) || (Reloc->VirtualSize == 0)) {
    Problems.push_back ("no non-empty .reloc section");
    return Problems;
  }
  uint16_t  Wanted  = (Rules.Machine == kMachineX64) ? kRelBasedDir64 : kRelBasedHighLow;
  // The width is what the relocation patches, 8 bytes for DIR64 and 4 for HIGHLOW, and all of it
  // must fit in one section.
  uint32_t  Width   = (Wanted == kRelBasedDir64) ? 8 : 4;
  size_t    Applied = 0;
  for (const PE_RELOCATION &R : Image.Relocations) {
    if (R.Type == Wanted) {
      Applied++;
      if (!InsideSection (Image, R.Rva, Width)) {
        Problems.push_back ("base relocation at " + Hex (R.Rva) + " outside every section");
      }
    } else if (R.Type != kRelBasedAbsolute) {
      // ABSOLUTE entries are padding and pass silently; other types than the wanted one are
      // reported.
      Problems.push_back ("base relocation of type " + std::to_string (R.Type) + " at " + Hex (R.Rva));
    }
  }
  if (Applied == 0) {
    Problems.push_back ("no base relocation of type " + std::to_string (Wanted));
  }
  return Problems;
}
