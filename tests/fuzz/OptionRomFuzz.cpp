/** @file  Fuzz target: IsLegacyOnlyOptionRom over a display card's expansion ROM (the card's bytes,
           outside input). The ROM lies in a buffer of exactly the size the probe reported, so any
           read past it is caught; the walk must end on its own. The oracle is a walk written
           here from the image layout, which the answer must match. **/
#include <FuzzInput.h>

#include "SystemAgentLib.h"

#include <cstring>

using namespace QzFuzz;

namespace {

bool ExpectedLegacyOnly (const Bytes &Rom)
{
  auto  U16 = [&Rom] (uint64_t At) { return (uint16_t)(Rom[At] | (Rom[At + 1] << 8)); };
  bool  Legacy = false, Efi = false;
  if (Rom.size () < 0x1A || U16 (0) != 0xAA55) {
    return false;
  }
  for (uint64_t At = 0; At + 0x1A <= Rom.size (); ) {
    if (U16 (At) != 0xAA55) {
      At += 512;
      continue;
    }
    uint64_t  Pcir = U16 (At + 0x18);
    if (Pcir == 0 || Pcir % 4 != 0 || At + Pcir + 24 > Rom.size () || std::memcmp (&Rom[At + Pcir], "PCIR", 4) != 0) {
      break;
    }
    uint8_t   Type = Rom[At + Pcir + 20];
    uint16_t  Machine = U16 (At + 0x0A);
    Legacy |= Type == 0;
    Efi    |= Type == 3 && (Machine == 0x8664 || Machine == 0x0EBC);
    uint16_t  Length = U16 (At + Pcir + 16);
    if ((Rom[At + Pcir + 21] & 0x80) || Length == 0) {
      break;
    }
    At += (uint64_t)Length * 512;
  }
  return Legacy && !Efi;
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  Bytes      Rom = In.Rest ();
  Rom.shrink_to_fit ();
  bool  Got = IsLegacyOnlyOptionRom ((UINT32)Rom.size (), Rom.empty () ? nullptr : Rom.data ());
  if (Got != ExpectedLegacyOnly (Rom)) {
    __builtin_trap ();
  }
  return 0;
}
