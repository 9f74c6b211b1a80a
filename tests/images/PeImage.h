/** @file  The image check's own PE/COFF reader and the rules every firmware image must meet.
           Reads headers, sections and base relocations, checking every offset against the file. **/
#pragma once
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint16_t kMachineI386       = 0x014C;
inline constexpr uint16_t kMachineX64        = 0x8664;
inline constexpr uint16_t kMagicPe32         = 0x010B;
inline constexpr uint16_t kMagicPe32Plus     = 0x020B;
inline constexpr uint16_t kSubsystemEfiApplication       = 10;
inline constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
inline constexpr uint16_t kDllDynamicBase    = 0x0040;
inline constexpr uint32_t kScnMemWrite       = 0x80000000;
inline constexpr uint16_t kRelBasedAbsolute  = 0;
inline constexpr uint16_t kRelBasedHighLow   = 3;
inline constexpr uint16_t kRelBasedDir64     = 10;

struct PE_SECTION {
  std::string  Name;
  uint32_t     VirtualSize      = 0;
  uint32_t     VirtualAddress   = 0;
  uint32_t     SizeOfRawData    = 0;
  uint32_t     PointerToRawData = 0;
  uint32_t     Characteristics  = 0;
};

struct PE_RELOCATION {
  uint16_t  Type = 0;
  uint32_t  Rva  = 0;
};

struct PE_IMAGE {
  uint16_t                    Machine            = 0;
  uint16_t                    Magic              = 0;
  uint16_t                    Subsystem          = 0;
  uint16_t                    DllCharacteristics = 0;
  uint32_t                    RelocDirectoryRva  = 0;
  uint32_t                    RelocDirectorySize = 0;
  std::vector<PE_SECTION>     Sections;
  std::vector<PE_RELOCATION>  Relocations;   // ABSOLUTE padding entries included
};

// Parses a PE image. Returns "" on success, else what is malformed.
std::string ParsePeImage (const std::vector<uint8_t> &File, PE_IMAGE &Out);

// What an image must be, from where it was built and what it is named.
struct IMAGE_RULES {
  uint16_t  Machine;
  uint16_t  Magic;
  uint16_t  Subsystem;
  bool      ExecuteInPlace;    // no writable section at all (a PEI module)
};

// Every rule the image breaks, one line each; empty when it passes.
std::vector<std::string> CheckImage (const PE_IMAGE &Image, const IMAGE_RULES &Rules);
