/** @file  The image check: every *.efi under the two image trees is read with the check's own PE
           reader and held to the image rules. The rules of an image follow from where it was built
           and what it is named:
             uefi-x64/...            x64 (machine 0x8664), PE32+ (magic 0x20B)
             uefi-ia32/...           ia32 (machine 0x14C), PE32 (magic 0x10B)
             <Name>App.efi           a UEFI application, subsystem 10 (qz_add_image KIND application
                                     images are named ...App); every other image is a driver or a
                                     PEI module, subsystem 11
             <tree>/pei/...          a PEI module: it executes in place, so no writable section
                                     with a non-zero virtual size (bss included)
           and every image: DYNAMIC_BASE, a non-empty .reloc with real relocations of the machine's
           type, no .CRT section (global constructors). The nine deliverables must be present.
           The probes of the image trees and synthetic PE files show that each rule can fail. **/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "PeImage.h"

namespace fs = std::filesystem;

namespace {

// QZ_BUILD_ROOT comes from the build as a macro. The paths in the tables and test parameters below
// are relative to this root.
const fs::path  mBuildRoot = QZ_BUILD_ROOT;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened comes back as an
// empty vector and not as an error, so it is up to the parser to report it.
std::vector<uint8_t> ReadFile (const fs::path &Path)
{
  std::ifstream  In (Path, std::ios::binary);
  return std::vector<uint8_t> ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
}

// Works from the path alone, so the file need not exist. Relative must be relative to the build
// root and not empty, because its first component is the tree name; any tree other than uefi-x64
// gets the ia32 values.
IMAGE_RULES RulesFor (const fs::path &Relative)
{
  const std::string  Tree = Relative.begin ()->string ();
  const bool         X64  = (Tree == "uefi-x64");
  const std::string  Name = Relative.filename ().string ();
  // "App.efi" is 7 characters, and the length test keeps Size - 7 from wrapping on shorter names.
  // QrSmokeApp.efi has 14 characters, so the compare starts at 7 and matches; a file named just
  // App.efi counts as a driver.
  const bool         App  = (Name.size () > 7) && (Name.compare (Name.size () - 7, 7, "App.efi") == 0);
  // Only the second component counts: uefi-ia32/pei/silicon-init/... is a PEI module, while a pei
  // directory deeper down is not. The machine plays no part in this choice.
  const bool         Pei  = (Relative.begin () != Relative.end ()) && (std::next (Relative.begin ()) != Relative.end ()) &&
                            (std::next (Relative.begin ())->string () == "pei");

  return { X64 ? kMachineX64 : kMachineI386, X64 ? kMagicPe32Plus : kMagicPe32,
           App ? kSubsystemEfiApplication : kSubsystemEfiBootServiceDriver, Pei };
}

// Problems of a file: the parse error, or every rule it breaks.
std::vector<std::string> Problems (const std::vector<uint8_t> &File, const IMAGE_RULES &Rules)
{
  PE_IMAGE     Image;
  std::string  Error = ParsePeImage (File, Image);
  // A file that does not parse yields exactly one problem, since the rules are not tried on a
  // half-filled Image. The "parse: " prefix is part of what the synthetic cases match.
  return Error.empty () ? CheckImage (Image, Rules) : std::vector<std::string>{ "parse: " + Error };
}

// Each line starts with its own newline and indent, so the result can follow a path and a colon
// directly; an empty list gives an empty string.
std::string Join (const std::vector<std::string> &Lines)
{
  std::string  Text;
  for (const std::string &L : Lines) {
    Text += "\n  " + L;
  }
  return Text;
}

// A substring match, so a test can name just the telling part of a message. An empty list mentions
// nothing.
bool Mentions (const std::vector<std::string> &Lines, const std::string &Fragment)
{
  return std::any_of (Lines.begin (), Lines.end (), [&](const std::string &L) { return L.find (Fragment) != std::string::npos; });
}

// Paths relative to the build root, e.g. uefi-x64/dxe/boot-order/BootSequenceDxe.efi.
std::vector<std::string> BuiltImages ()
{
  std::vector<std::string>  Images;
  for (const char *Tree : { "uefi-x64", "uefi-ia32" }) {
    std::error_code  Ec;
    // A tree that was not built is skipped without an error here; the deliverables test is what
    // reports its images as missing.
    if (!fs::is_directory (mBuildRoot / Tree, Ec)) {
      continue;
    }
    for (const fs::directory_entry &E : fs::recursive_directory_iterator (mBuildRoot / Tree, Ec)) {
      // The probes lie in the same trees but end in .probe, which keeps these deliberately bad
      // images out of the list.
      if (E.is_regular_file () && (E.path ().extension () == ".efi")) {
        Images.push_back (fs::relative (E.path (), mBuildRoot).string ());
      }
    }
  }
  // Directory iteration has no fixed order; sorting keeps the order of the tests the same from run
  // to run.
  std::sort (Images.begin (), Images.end ());
  return Images;
}

// BuiltImageTest covers only the images it finds, so an image that was never built would simply
// have no test there. This list makes its absence a failure.
TEST (ImageCheckDeliverables, AllNineAreBuilt) {
  const char  *Required[] = {
    "uefi-x64/dxe/boot-order/BootSequenceDxe.efi",   "uefi-x64/dxe/fast-boot/BriskBootDxe.efi",
    "uefi-x64/dxe/recovery-boot/RecoveryBootDxe.efi", "uefi-x64/dxe/recovery-agent/RecoveryAgentDxe.efi",
    "uefi-x64/dxe/notice-ui/NoticeUiDxe.efi",         "uefi-x64/dxe/post-auth/PostAuthDxe.efi",
    "uefi-x64/dxe/setup-forms/SetupFormsDxe.efi",     "uefi-x64/dxe/oem-smbios/OemSmbiosDxe.efi",
    "uefi-ia32/pei/silicon-init/SiliconInitPei.efi",
  };
  const std::vector<std::string>  Built = BuiltImages ();
  for (const char *Path : Required) {
    // EXPECT and not ASSERT, so one run names every missing image.
    EXPECT_NE (std::find (Built.begin (), Built.end (), Path), Built.end ()) << Path << " is not built under " << mBuildRoot;
  }
}

class BuiltImageTest : public ::testing::TestWithParam<std::string> {};

TEST_P (BuiltImageTest, MeetsTheImageRules) {
  const fs::path              Relative = GetParam ();
  const std::vector<uint8_t>  File     = ReadFile (mBuildRoot / Relative);
  // The rules come from the relative path, while the file is read through the full one; RulesFor
  // would take the wrong first component from an absolute path.
  const std::vector<std::string>  Found = Problems (File, RulesFor (Relative));
  EXPECT_TRUE (Found.empty ()) << Relative.string () << ":" << Join (Found);
}

// The list is gathered when the test program runs, so a new image is checked without an edit here.
INSTANTIATE_TEST_SUITE_P (Built, BuiltImageTest, ::testing::ValuesIn (BuiltImages ()),
                          [](const ::testing::TestParamInfo<std::string> &Info) {
                            // The tree is part of the name because the same stem may be built in
                            // both trees. Two images with one stem in the same tree would still
                            // share a name, which googletest refuses.
                            std::string  Name = fs::path (Info.param).stem ().string () + "_" +
                                                fs::path (Info.param).begin ()->string ();
                            // googletest takes only letters, digits and underscores here:
                            // OemSmbiosDxe_uefi-x64 becomes OemSmbiosDxe_uefi_x64. The cast
                            // matters because isalnum is undefined for negative char values.
                            std::replace_if (Name.begin (), Name.end (), [](char C) { return !std::isalnum ((unsigned char)C); }, '_');
                            return Name;
                          });
// With neither tree built the list is empty, and googletest would otherwise report the suite as a
// failure for having no instances.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (BuiltImageTest);

TEST (ImageCheckRules, ClassificationByTreeLocationAndName) {
  IMAGE_RULES  Driver = RulesFor ("uefi-x64/dxe/oem-smbios/OemSmbiosDxe.efi");
  IMAGE_RULES  App    = RulesFor ("uefi-x64/platform/qrcodegen/smoke/QrSmokeApp.efi");
  IMAGE_RULES  Peim   = RulesFor ("uefi-ia32/pei/silicon-init/SiliconInitPei.efi");

  EXPECT_EQ (Driver.Machine, kMachineX64);
  EXPECT_EQ (Driver.Magic, kMagicPe32Plus);
  EXPECT_EQ (Driver.Subsystem, kSubsystemEfiBootServiceDriver);
  EXPECT_FALSE (Driver.ExecuteInPlace);
  EXPECT_EQ (App.Subsystem, kSubsystemEfiApplication);
  EXPECT_EQ (Peim.Machine, kMachineI386);
  EXPECT_EQ (Peim.Magic, kMagicPe32);
  EXPECT_EQ (Peim.Subsystem, kSubsystemEfiBootServiceDriver);
  EXPECT_TRUE (Peim.ExecuteInPlace);
}

//
// Probes built by the image trees with the real image rules: each must fail for its reason only.
//
struct PROBE_CASE {
  // Becomes the test name, so it must be unique and hold only letters, digits and underscores.
  const char   *Label;
  const char   *Path;
  // Stated outright because RulesFor would misjudge a probe: the second component of
  // uefi-ia32/tests/images/... is "tests", so the PEI probe would lose its execute-in-place rule
  // and pass.
  IMAGE_RULES  Rules;
  const char   *Problem;
};

const PROBE_CASE  mProbes[] = {
  { "GlobalConstructor", "uefi-x64/tests/images/ImageCheckCtorProbe.probe",
    { kMachineX64, kMagicPe32Plus, kSubsystemEfiBootServiceDriver, false }, "global constructors" },
  { "WritableBssInPeim", "uefi-ia32/tests/images/ImageCheckWritableProbe.probe",
    { kMachineI386, kMagicPe32, kSubsystemEfiBootServiceDriver, true }, "writable section" },
};

class ImageCheckProbeTest : public ::testing::TestWithParam<PROBE_CASE> {};

TEST_P (ImageCheckProbeTest, FailsTheCheck) {
  const PROBE_CASE  &Case = GetParam ();
  const fs::path    Path  = mBuildRoot / Case.Path;
  // A missing probe is a failure and not a skip, since without it nothing shows that the rule
  // works on a really built image.
  ASSERT_TRUE (fs::exists (Path)) << Path << " is not built";

  const std::vector<std::string>  Found = Problems (ReadFile (Path), Case.Rules);
  // Exactly one problem: a probe that also broke another rule would no longer prove that its own
  // rule is the one that caught it.
  ASSERT_EQ (Found.size (), 1u) << Join (Found);
  EXPECT_TRUE (Mentions (Found, Case.Problem)) << Join (Found);
}

INSTANTIATE_TEST_SUITE_P (Probes, ImageCheckProbeTest, ::testing::ValuesIn (mProbes),
                          [](const ::testing::TestParamInfo<PROBE_CASE> &Info) { return Info.param.Label; });

//
// Synthetic PE files: a valid driver and a valid PEI module, and one broken rule per row.
//
constexpr uint32_t  kScnCode        = 0x00000020;
constexpr uint32_t  kScnInitialised = 0x00000040;
constexpr uint32_t  kScnDiscardable = 0x02000000;
constexpr uint32_t  kScnExecute     = 0x20000000;
constexpr uint32_t  kScnRead        = 0x40000000;

// VirtualSize and RawSize are independent, so a section can take memory without file bytes, as bss
// does.
struct SYNTH_SECTION {
  std::string  Name;
  uint32_t     Characteristics;
  uint32_t     VirtualSize;
  // Either 0 or 0x200 in the cases below; BuildPe gives each section one slot of 0x200 file bytes.
  uint32_t     RawSize;
};

// The defaults form a valid x64 driver, so a case changes one member and breaks one rule.
struct SYNTH_IMAGE {
  bool                        Plus      = true;
  uint16_t                    Machine   = kMachineX64;
  uint16_t                    Subsystem = kSubsystemEfiBootServiceDriver;
  uint16_t                    Dll       = kDllDynamicBase;
  // The order fixes the addresses: .text at RVA 0x1000, .rdata at 0x2000, .reloc at 0x3000.
  // RelocPage relies on .rdata being second, and the cases that drop or empty .reloc rely on it
  // being last.
  std::vector<SYNTH_SECTION>  Sections  = {
    { ".text",  kScnCode | kScnExecute | kScnRead,          0x20, 0x200 },
    { ".rdata", kScnInitialised | kScnRead,                 0x10, 0x200 },
    { ".reloc", kScnInitialised | kScnRead | kScnDiscardable, 0x0C, 0x200 },
  };
  uint32_t                    RelocPage    = 0x2000;   // .rdata
  // The top 4 bits of an entry are the relocation type, the low 12 the offset in the page. The
  // zero entry is padding that brings the block to a multiple of 4 bytes: 8 + 2 * 2 = 12.
  std::vector<uint16_t>       RelocEntries = { (uint16_t)(kRelBasedDir64 << 12), 0 };
  // Added only to the size in the block's own header, so that it disagrees with the directory's
  // size.
  int32_t                     RelocBlockSizeDelta = 0;
};

// Little-endian, as PE fields are. Neither helper checks bounds; the caller must have sized B.
void Put16 (std::vector<uint8_t> &B, size_t At, uint16_t V) { B[At] = (uint8_t)V; B[At + 1] = (uint8_t)(V >> 8); }
void Put32 (std::vector<uint8_t> &B, size_t At, uint32_t V) { Put16 (B, At, (uint16_t)V); Put16 (B, At + 2, (uint16_t)(V >> 16)); }

// Headers in the first 0x200 bytes; section I at RVA 0x1000 * (I + 1), file offset 0x200 * (I + 1).
std::vector<uint8_t> BuildPe (const SYNTH_IMAGE &S)
{
  const size_t          Pe          = 0x40;
  // The 4-byte signature and the 20-byte file header come first, which puts the optional header at
  // 0x58.
  const size_t          Opt         = Pe + 24;
  // The fixed part, 112 or 96 bytes, plus 16 data directories of 8 bytes each.
  const uint16_t        OptSize     = S.Plus ? 240 : 224;
  const size_t          Directories = Opt + (S.Plus ? 112 : 96);
  // Fields not written below stay zero. The headers must fit in 0x200 bytes: for PE32+ the section
  // table starts at 0x148, so four 40-byte entries end at 0x1E8 and a fifth would run into the
  // first section's data.
  std::vector<uint8_t>  B (0x200 * (S.Sections.size () + 1), 0);

  Put16 (B, 0, 0x5A4D);
  Put32 (B, 0x3C, (uint32_t)Pe);
  std::memcpy (&B[Pe], "PE\0\0", 4);
  Put16 (B, Pe + 4, S.Machine);
  Put16 (B, Pe + 6, (uint16_t)S.Sections.size ());
  Put16 (B, Pe + 20, OptSize);
  Put16 (B, Pe + 22, 0x0002);                       // executable image
  Put16 (B, Opt, S.Plus ? kMagicPe32Plus : kMagicPe32);
  // From here to DllCharacteristics the offsets are the same in PE32 and PE32+; the formats part
  // again after that, hence the computed Directories.
  Put32 (B, Opt + 32, 0x1000);                      // SectionAlignment
  Put32 (B, Opt + 36, 0x200);                       // FileAlignment
  Put32 (B, Opt + 56, 0x1000 * (uint32_t)(S.Sections.size () + 1));
  Put32 (B, Opt + 60, 0x200);                       // SizeOfHeaders
  Put16 (B, Opt + 68, S.Subsystem);
  Put16 (B, Opt + 70, S.Dll);
  Put32 (B, Directories - 4, 16);                   // NumberOfRvaAndSizes
  for (size_t I = 0; I < S.Sections.size (); I++) {
    const SYNTH_SECTION  &Sec = S.Sections[I];
    size_t               H    = Opt + OptSize + 40 * I;
    uint32_t             Rva  = 0x1000 * (uint32_t)(I + 1);
    // The name field is 8 bytes, zero-padded, and needs no terminator when full; longer names are
    // cut.
    std::memcpy (&B[H], Sec.Name.data (), std::min<size_t> (8, Sec.Name.size ()));
    Put32 (B, H + 8, Sec.VirtualSize);
    Put32 (B, H + 12, Rva);
    Put32 (B, H + 16, Sec.RawSize);
    Put32 (B, H + 20, Sec.RawSize ? 0x200 * (uint32_t)(I + 1) : 0);
    Put32 (B, H + 36, Sec.Characteristics);
    // An empty .reloc gets neither a block nor a directory entry, so the directory stays zero as
    // in an image without relocations.
    if ((Sec.Name == ".reloc") && (Sec.RawSize != 0)) {
      size_t    At    = 0x200 * (I + 1);
      uint32_t  Block = 8 + 2 * (uint32_t)S.RelocEntries.size ();
      Put32 (B, At, S.RelocPage);
      Put32 (B, At + 4, (uint32_t)(Block + S.RelocBlockSizeDelta));
      for (size_t E = 0; E < S.RelocEntries.size (); E++) {
        Put16 (B, At + 8 + 2 * E, S.RelocEntries[E]);
      }
      // Directory entry 5 is the base-relocation table; each entry is an RVA followed by a size.
      Put32 (B, Directories + 8 * 5, Rva);
      Put32 (B, Directories + 8 * 5 + 4, Block);
    }
  }
  return B;
}

const IMAGE_RULES  mDriverRules = { kMachineX64, kMagicPe32Plus, kSubsystemEfiBootServiceDriver, false };
const IMAGE_RULES  mPeimRules   = { kMachineI386, kMagicPe32, kSubsystemEfiBootServiceDriver, true };

// The relocation type has to change along with the machine and the format, or the valid PEI module
// would fail for a 64-bit relocation.
SYNTH_IMAGE Peim ()
{
  SYNTH_IMAGE  S;
  S.Plus         = false;
  S.Machine      = kMachineI386;
  S.RelocEntries = { (uint16_t)(kRelBasedHighLow << 12), 0 };
  return S;
}

struct SYNTH_CASE {
  const char                          *Label;
  // A function, so that each test builds its own image when it runs.
  std::function<SYNTH_IMAGE ()>       Image;
  IMAGE_RULES                         Rules;
  const char                          *Problem;   // nullptr: the image passes
  // Applied to the finished bytes, for damage that SYNTH_IMAGE has no member for.
  std::function<void (std::vector<uint8_t> &)>  Damage = nullptr;
};

// S is taken by value, so a change never reaches another case; without a second argument the start
// is the valid driver.
SYNTH_IMAGE With (std::function<void (SYNTH_IMAGE &)> Change, SYNTH_IMAGE S = SYNTH_IMAGE ())
{
  Change (S);
  return S;
}

// Virtual size 4 without file bytes: a writable bss section, allowed in a driver and refused in a
// PEI module.
const SYNTH_SECTION  mData = { ".data", kScnInitialised | kScnRead | kScnMemWrite, 0x4, 0 };
const SYNTH_SECTION  mCrt  = { ".CRT", kScnInitialised | kScnRead, 0x8, 0x200 };

const SYNTH_CASE  mSynthCases[] = {
  { "ValidDriver", [] { return SYNTH_IMAGE (); }, mDriverRules, nullptr },
  { "ValidPeim", [] { return Peim (); }, mPeimRules, nullptr },
  { "WritableDataInDriverIsAllowed", [] { return With ([](SYNTH_IMAGE &S) { S.Sections.push_back (mData); }); },
    mDriverRules, nullptr },
  { "EmptyWritableSectionInPeimIsAllowed",
    [] { return With ([](SYNTH_IMAGE &S) { S.Sections.push_back ({ ".data", mData.Characteristics, 0, 0 }); }, Peim ()); },
    mPeimRules, nullptr },
  { "WrongMachine", [] { return With ([](SYNTH_IMAGE &S) { S.Machine = kMachineI386; }); }, mDriverRules, "machine 0x14C" },
  { "MagicNotMatchingMachine", [] { return With ([](SYNTH_IMAGE &S) { S.Plus = false; }); }, mDriverRules, "magic 0x10B" },
  { "ApplicationSubsystemOnDriver", [] { return With ([](SYNTH_IMAGE &S) { S.Subsystem = 10; }); }, mDriverRules,
    "subsystem 10, expected 11" },
  { "DriverSubsystemOnApplication", [] { return SYNTH_IMAGE (); },
    { kMachineX64, kMagicPe32Plus, kSubsystemEfiApplication, false }, "subsystem 11, expected 10" },
  { "NoDynamicBase", [] { return With ([](SYNTH_IMAGE &S) { S.Dll = 0x0100; }); }, mDriverRules, "DYNAMIC_BASE" },
  { "NoRelocSection", [] { return With ([](SYNTH_IMAGE &S) { S.Sections.pop_back (); }); }, mDriverRules,
    "no non-empty .reloc" },
  { "EmptyRelocSection", [] { return With ([](SYNTH_IMAGE &S) { S.Sections.back () = { ".reloc", kScnRead, 0, 0 }; }); },
    mDriverRules, "no non-empty .reloc" },
  { "OnlyPaddingRelocations", [] { return With ([](SYNTH_IMAGE &S) { S.RelocEntries = { 0, 0 }; }); }, mDriverRules,
    "no base relocation of type 10" },
  { "RelocationTypeOfOtherMachine", [] { return With ([](SYNTH_IMAGE &S) { S.RelocEntries = { (uint16_t)(kRelBasedDir64 << 12), (uint16_t)((kRelBasedHighLow << 12) | 0x8) }; }); },
    mDriverRules, "base relocation of type 3" },
  { "RelocationOutsideSections", [] { return With ([](SYNTH_IMAGE &S) { S.RelocPage = 0x9000; }); }, mDriverRules,
    "outside every section" },
  { "BadRelocationBlockSize", [] { return With ([](SYNTH_IMAGE &S) { S.RelocBlockSizeDelta = 2; }); }, mDriverRules,
    "parse: base-relocation block size" },
  { "ConstructorSection", [] { return With ([](SYNTH_IMAGE &S) { S.Sections.insert (S.Sections.begin () + 2, mCrt); }); },
    mDriverRules, "global constructors" },
  { "WritableBssInPeim", [] { return With ([](SYNTH_IMAGE &S) { S.Sections.push_back (mData); }, Peim ()); },
    mPeimRules, "writable section .data (0x4 bytes)" },
  { "TruncatedSectionTable", [] { return SYNTH_IMAGE (); }, mDriverRules, "parse: section table outside the file",
    [](std::vector<uint8_t> &B) { B.resize (0x150); } },
  { "NoPeSignature", [] { return SYNTH_IMAGE (); }, mDriverRules, "parse: no PE signature",
    [](std::vector<uint8_t> &B) { B[0x41] = 'X'; } },
};

class SyntheticImageTest : public ::testing::TestWithParam<SYNTH_CASE> {};

TEST_P (SyntheticImageTest, PassesOrFailsForItsReason) {
  const SYNTH_CASE      &Case = GetParam ();
  std::vector<uint8_t>  File  = BuildPe (Case.Image ());
  // Rows that leave Damage out hold an empty std::function, which tests false; calling it would
  // throw.
  if (Case.Damage) {
    Case.Damage (File);
  }
  const std::vector<std::string>  Found = Problems (File, Case.Rules);
  if (Case.Problem == nullptr) {
    EXPECT_TRUE (Found.empty ()) << Join (Found);
  } else {
    // The count is asserted first, so an image that breaks a second rule fails even when the
    // expected message is among those found.
    ASSERT_EQ (Found.size (), 1u) << Join (Found);
    EXPECT_TRUE (Mentions (Found, Case.Problem)) << Join (Found);
  }
}

INSTANTIATE_TEST_SUITE_P (Files, SyntheticImageTest, ::testing::ValuesIn (mSynthCases),
                          [](const ::testing::TestParamInfo<SYNTH_CASE> &Info) { return Info.param.Label; });

}  // namespace
