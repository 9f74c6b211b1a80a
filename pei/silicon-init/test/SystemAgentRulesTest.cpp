/** @file  The system agent's value rules: the option-ROM walk over built ROM images (including
           the images that would loop or read past the ROM), the MMIO size thresholds, the
           second carve-out's size, the margin logarithm and the interpolation. **/
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SystemAgentLib.h"

namespace {

// One ROM image: the 0xAA55 header, machine type at +0x0A, PCIR at +0x1C.
struct ROM_IMAGE { uint8_t CodeType; uint16_t Machine; uint16_t Blocks; bool Last; };

std::vector<uint8_t> BuildRom (const std::vector<ROM_IMAGE> &Images)
{
  std::vector<uint8_t>  Rom;
  for (const ROM_IMAGE &Image : Images) {
    size_t  At = Rom.size ();
    Rom.resize (At + 512 * (Image.Blocks ? Image.Blocks : 1), 0);
    Rom[At] = 0x55; Rom[At + 1] = 0xAA;
    Rom[At + 0x0A] = (uint8_t)Image.Machine; Rom[At + 0x0B] = (uint8_t)(Image.Machine >> 8);
    Rom[At + 0x18] = 0x1C;
    std::memcpy (&Rom[At + 0x1C], "PCIR", 4);
    Rom[At + 0x1C + 16] = (uint8_t)Image.Blocks; Rom[At + 0x1C + 17] = (uint8_t)(Image.Blocks >> 8);
    Rom[At + 0x1C + 20] = Image.CodeType;
    Rom[At + 0x1C + 21] = Image.Last ? 0x80 : 0;
  }
  return Rom;
}

constexpr ROM_IMAGE kLegacy = { 0, 0, 1, false };
constexpr ROM_IMAGE kX64    = { 3, 0x8664, 1, true };
constexpr ROM_IMAGE kIa32   = { 3, 0x014C, 1, true };
constexpr ROM_IMAGE kEbc    = { 3, 0x0EBC, 1, true };

TEST (OptionRomTest, LegacyOnlyDecisionOverImageMixes)
{
  struct CASE { const char *Label; std::vector<ROM_IMAGE> Images; bool LegacyOnly; };
  const CASE  Cases[] = {
    { "x64 and legacy", { kLegacy, kX64 }, false },
    { "IA32 and legacy", { kLegacy, kIa32 }, true },
    { "EBC and legacy", { kLegacy, kEbc }, false },
    { "legacy alone", { { 0, 0, 1, true } }, true },
    { "x64 alone", { kX64 }, false },
  };
  for (const CASE &Case : Cases) {
    std::vector<uint8_t>  Rom = BuildRom (Case.Images);
    EXPECT_EQ (IsLegacyOnlyOptionRom ((UINT32)Rom.size (), Rom.data ()), Case.LegacyOnly) << Case.Label;
  }
}

TEST (OptionRomTest, MalformedHeadersEndTheWalkInsideTheRom)
{
  // A first image without the signature, a PCIR offset of 0 or not a multiple of 4, or a PCIR
  // structure beyond Size: nothing legacy is seen.
  std::vector<uint8_t>  Rom = BuildRom ({ { 0, 0, 1, true } });
  struct CASE { const char *Label; size_t At; uint8_t Value; };
  const CASE  Cases[] = { { "no signature", 0, 0x00 }, { "no PCIR offset", 0x18, 0x00 },
                          { "misaligned PCIR", 0x18, 0x1E }, { "PCIR beyond Size", 0x18, 0xFC },
                          { "no PCIR signature", 0x1C, 'X' } };
  for (const CASE &Case : Cases) {
    std::vector<uint8_t>  Bad = Rom;
    Bad[Case.At] = Case.Value;
    Bad.resize (0x100);                          // Size ends the ROM: 0xFC + 24 is past it
    EXPECT_FALSE (IsLegacyOnlyOptionRom ((UINT32)Bad.size (), Bad.data ())) << Case.Label;
  }
  // An image length of 0 without the last-image flag ends the walk after that image (it would
  // find itself again forever); its legacy image still counts.
  std::vector<uint8_t>  Zero = BuildRom ({ { 0, 0, 0, false } });
  EXPECT_TRUE (IsLegacyOnlyOptionRom ((UINT32)Zero.size (), Zero.data ()));
  // A later image with no signature is skipped 512 bytes at a time up to the usable x64 image.
  std::vector<uint8_t>  Gap = BuildRom ({ kLegacy, { 0, 0, 1, false }, kX64 });
  Gap[512] = 0;
  EXPECT_FALSE (IsLegacyOnlyOptionRom ((UINT32)Gap.size (), Gap.data ()));
  // A size that ends inside the second image's header stops there: only the legacy image is seen.
  std::vector<uint8_t>  Cut = BuildRom ({ kLegacy, kX64 });
  EXPECT_TRUE (IsLegacyOnlyOptionRom (512 + 0x20, Cut.data ()));
}

TEST (SystemAgentSizingTest, MmioSizeThresholds)
{
  constexpr uint64_t  MB = 1024 * 1024;
  struct CASE { uint64_t Total; uint16_t Increment; uint16_t Size; };
  const CASE  Cases[] = {
    { 0, 0, 1280 }, { 256 * MB - 1, 0, 1280 }, { 256 * MB, 0, 1536 }, { 512 * MB - 1, 0, 1536 },
    { 512 * MB, 0, 1792 }, { 768 * MB, 0, 2048 }, { 1024 * MB, 0, 2304 }, { 4096 * MB, 0, 2304 },
    { 512 * MB, 256, 2048 }, { 512 * MB, 3000, 1024 }, { 1024 * MB, 1536, 3840 }, { 1024 * MB, 1537, 1024 },
  };
  for (const CASE &Case : Cases) {
    EXPECT_EQ (ChooseMmioSizeMb (Case.Total, Case.Increment), Case.Size) << Case.Total << " + " << Case.Increment;
  }
}

TEST (SystemAgentSizingTest, SecondCarveOutSize)
{
  struct CASE { uint32_t Flags; uint16_t S; uint8_t Size; };
  const CASE  Cases[] = {
    { 0x1, 0, 2 }, { 0x1, 1024, 2 }, { 0x1, 512, 2 }, { 0x1, 1536, 4 }, { 0x1, 2048, 4 }, { 0x1, 1100, 2 },
    { 0x1, 5120, 6 }, { 0x9, 2048, 0 }, { 0x0, 2048, 0 },
  };
  for (const CASE &Case : Cases) {
    EXPECT_EQ (SecondCarveOutSizeMb (Case.Flags, Case.S), Case.Size) << Case.Flags << " " << Case.S;
  }
}

TEST (MarginMathTest, Log100Points)
{
  struct CASE { uint32_t X; uint32_t Log; };
  const CASE  Cases[] = { { 0, 0 }, { 100, 0 }, { 200, 69 }, { 271, 98 }, { 272, 101 }, { 1000, 229 },
                          { 10000, 459 }, { 4000000, 1059 } };
  for (const CASE &Case : Cases) {
    EXPECT_EQ (Log100 (Case.X), Case.Log) << Case.X;
  }
}

TEST (MarginMathTest, InterpolateMargin)
{
  // L(100) = 459, L(10) = 229, L(1000) = 690: 400 + 100 × 230 / 461.
  EXPECT_EQ (InterpolateMargin (100, 1000, 10, 5), 449u);
  // Equal logs: the fraction is left out.
  EXPECT_EQ (InterpolateMargin (100, 50, 50, 3), 200u);
  // Counts above 40000 are capped, so both ends log alike.
  EXPECT_EQ (InterpolateMargin (100, 90000, 40000, 3), 200u);
  // At step 0 with the threshold at the passing count the result would be -100: 0.
  EXPECT_EQ (InterpolateMargin (10, 1000, 10, 0), 0u);
}

}  // namespace
