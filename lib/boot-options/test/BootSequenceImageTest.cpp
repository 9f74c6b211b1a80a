/** @file  BootSequenceDxe's host image carries this library and runs RunLibraryConstructors before
           its module entry: the constructors' platform-feature retry notify, with the driver's
           base name, is armed once the image has started. The image holds the whole library, not
           only what its entry references: every function the library build defines is in the
           image's symbol table. **/
#include <gtest/gtest.h>
#include <HostDxe.h>
#include <PlatformFeature.h>

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace QzHost;

namespace {

TEST (BootSequenceDxeImage, ConstructorsRunBeforeTheEntry)
{
  HostPlatformReset ();
  DevicePathBytes  Path = DevicePathAppend (DevicePathEnd (), FilePathNode (u"\\BootSequenceDxe.efi"));
  HostImageFile    File;
  File.Name         = "BootSequenceDxe";
  File.SharedObject = QZ_BOOT_SEQUENCE_SO;
  HostDxe ().RegisterFile (Path, File);

  DxeCore     &Core  = HostDxe ().Core ();
  EFI_HANDLE  Image  = nullptr;
  ASSERT_EQ (Core.BootServices ()->LoadImage (FALSE, Core.CoreImageHandle (), (EFI_DEVICE_PATH_PROTOCOL *)Path.data (),
                                              nullptr, 0, &Image), EFI_SUCCESS);
  ASSERT_EQ (Core.BootServices ()->StartImage (Image, nullptr, nullptr), EFI_SUCCESS);

  bool  Armed = false;
  for (const auto &Notify : Core.mNotifies) {
    if (!GuidEqual (Notify.second->Guid, gPlatformFeatureProtocolGuid)) {
      continue;
    }
    DxeCore::EventRecord  *Event = Core.FindEvent (Notify.second->Event);
    ASSERT_NE (Event, nullptr);
    Armed = (Event->Context != nullptr) && (std::u16string ((const char16_t *)Event->Context) == u"BootSequenceDxe") &&
            (Core.ImageOfAddress ((const void *)Event->Notify) == "BootSequenceDxe");
  }
  EXPECT_TRUE (Armed) << "the image's own retry notify waits for the platform-feature protocol";
}

//
// Symbols of ELF files, read here rather than through a tool.
//
using Bytes = std::vector<uint8_t>;

Bytes ReadFile (const char *Path)
{
  std::ifstream  In (Path, std::ios::binary);
  return Bytes ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
}

// Function symbols defined in one ELF64 file (Global: only those with global binding).
std::set<std::string> DefinedFunctions (const uint8_t *Data, size_t Size, bool Global)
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
std::set<std::string> ArchiveFunctions (const Bytes &Archive)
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
std::string BaseName (const std::string &Symbol)
{
  int          Status = 0;
  char         *Text  = abi::__cxa_demangle (Symbol.c_str (), nullptr, nullptr, &Status);
  std::string  Name   = (Status == 0) ? Text : Symbol;
  std::free (Text);
  return Name.substr (0, Name.find ('('));
}

TEST (BootSequenceDxeImage, CarriesEveryFunctionOfTheLibraryBuild)
{
  const Bytes            Image   = ReadFile (QZ_BOOT_SEQUENCE_SO);
  const Bytes            Archive = ReadFile (QZ_BOOT_OPTIONS_ARCHIVE);
  std::set<std::string>  InImage = DefinedFunctions (Image.data (), Image.size (), false);
  std::set<std::string>  InLibrary = ArchiveFunctions (Archive);

  ASSERT_FALSE (InLibrary.empty ());
  for (const std::string &Symbol : InLibrary) {
    EXPECT_TRUE (InImage.count (Symbol) != 0) << BaseName (Symbol) << " (" << Symbol << ") is not in the image";
  }

  // By name, the library's functions across its parts, whatever their overloads are.
  std::set<std::string>  Names;
  for (const std::string &Symbol : InImage) {
    Names.insert (BaseName (Symbol));
  }
  static const char *const  kNamed[] = {
    // utilities and load options
    "RunLibraryConstructors", "RetryLocateServiceNotify", "AddProtocolNotify", "SignalProtocolGuid",
    "FreePoolAndNull", "AllocateZeroPoolToSlot", "GetVariableAlloc", "HiiGetStringWithFallback",
    "IsBufferEqual", "CopyMemBounded", "InitializeLoadOption", "LoadOptionToVariable", "VariableToLoadOption",
    "ReadBootOption", "GetFreeOptionNumber", "InsertIntoOrderVariable", "AddLoadOptionVariable",
    "RemoveFromOrderVariable", "RemoveOptionFromOrder", "FindLoadOptionIndex", "GetBootOrderOptions",
    "GetBootOrderSortKey", "RebuildBootOrder",
    // fast boot, predicates, SMM buffers
    "IsFastBoot", "IsNetworkBootEnabled", "IsDevicePathEqual", "IsIpv4DevicePath", "IsIpv6DevicePath",
    "HasWifiNode", "HasUsbNode", "FindSataNode", "FindNvmeNode", "IsNetworkBootOption", "IsUsbBootOption",
    "IsCdromBootOption", "IsBootOptionTypeEnabled", "IsBootOptionDisabledInList", "LoadBootListCache",
    "MatchOptionDevicePath", "IsDevicePathWithin", "ExpandHdShortForm", "ConnectAllControllersOnce",
    "FindOptionBlockIo", "IsProtectedDescription", "LocateSmmCommunication", "SmmRegionAllocate",
    "SmmRegionAllocateCopy", "SmmRegionCommunicate", "SmmRegionReleaseAll",
    // descriptions, UEFI refresh
    "GetUsbDescription", "GetNvmeDescription", "GetNvmeControllerName", "GetProvidedDescription",
    "GetMiscDescription", "GetLoadFileControllerName", "TrimTrailingSpaces", "RefreshUefiBootOptions",
    "EnumerateBootCandidates", "ReconcileManagedUefiOptions", "ReconcileShortFormOption",
    "TakeMatchingCandidate", "RemoveCandidateAt", "BackupOptionAs", "FindUefiClassNode", "LookupHddpCache",
    // legacy options
    "RefreshLegacyBootOptions", "BootLegacyOption", "CreateLegacyBootOption", "BuildBbsDescription",
    "FindAhciDevicePath", "FindNvmeDevicePath", "FindPciDevicePath", "IsDevicePathOfPciIo",
    "ReconcileManagedLegacyOptions", "DeleteInvalidLegacyOptions", "DeleteStaleLegacyHddOptions",
    "DeleteLegacyBootOption", "FindLegacyOptionIndex", "UpdateLegacyBootOption", "CompareLegacyOptions",
    "SetBbsPriorities", "AssignClassBbsPriorities", "RemoveLoadOptionAt", "GetLegacyEntryEnabled",
    "FindLegacyClassNode", "IsBbsEntryBootable", "GetElToritoCatalog", "GetUsbPeripheralType",
  };
  for (const char *Name : kNamed) {
    EXPECT_TRUE (Names.count (Name) != 0) << Name << " is not in the image";
  }
}

}  // namespace
