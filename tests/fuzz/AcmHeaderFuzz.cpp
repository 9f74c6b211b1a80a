/** @file  Fuzz target: the BIOS ACM header as the TXT launch preparation reads it from flash
           (outside input), and the MTRR cover the launch code builds from the size it accepts.
           The header lies in a buffer of exactly its 28 bytes. Oracles written here: a size is
           accepted exactly when it is non-zero, fits 32 bits and the module ends at or below 4 GB; an accepted
           cover tiles the 4 KB-rounded module with legal write-back pairs, no gap, no overlap. **/
#include <FuzzInput.h>

#include "TxtLaunch.h"

#include <cstring>
#include <vector>

using namespace QzFuzz;

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  uint32_t   Base  = In.U32 ();
  uint32_t   Count = In.U8 () % (ACM_MTRR_MAX_PAIRS + 1);
  Bytes      Rest  = In.Rest ();
  Rest.resize (ACM_HEADER_BYTES);
  std::vector<uint8_t>  Header (Rest.begin (), Rest.end ());
  Header.shrink_to_fit ();

  uint32_t  Dwords;
  std::memcpy (&Dwords, &Header[ACM_HEADER_SIZE], 4);
  // The size must also fit ECX (32 bits): a module of exactly 4 GB at base 0 is refused.
  bool      Fits = Dwords != 0 && (uint64_t)Dwords * 4 < (1ull << 32) && (uint64_t)Base + (uint64_t)Dwords * 4 <= (1ull << 32);
  UINT32    Bytes = 0;
  BOOLEAN   Debug = FALSE;
  bool      Accepted = !EFI_ERROR (ParseBiosAcmHeader (Header.data (), Base, &Bytes, &Debug));
  if (Accepted != Fits) {
    __builtin_trap ();
  }
  if (!Accepted) {
    return 0;
  }
  if (Bytes != Dwords * 4 || Debug != ((Header[ACM_HEADER_FLAGS + 3] & 0x80) != 0)) {
    __builtin_trap ();
  }
  ACM_MTRR_PAIR  Pairs[ACM_MTRR_MAX_PAIRS];
  UINT32         Used = ComputeAcmMtrrCover (Base, Bytes, Count, Pairs);
  if (Used > Count) {
    __builtin_trap ();
  }
  uint64_t  At  = Base & ~0xFFFull;
  uint64_t  End = ((uint64_t)Base + Bytes + 0xFFF) & ~0xFFFull;
  for (UINT32 Index = 0; Index < Used; Index++) {
    uint64_t  PairBase = Pairs[Index].PhysBase & ~0xFFFull;
    uint64_t  Mask     = Pairs[Index].PhysMask & 0x7FFFFFF000ull;
    uint64_t  Length   = (~Mask & 0x7FFFFFFFFFull) + 1;
    if ((Pairs[Index].PhysBase & 0xFFF) != 6 || (Pairs[Index].PhysMask & 0xFFF) != 0x800 ||
        (Length & (Length - 1)) != 0 || (PairBase & (Length - 1)) != 0 || PairBase != At) {
      __builtin_trap ();
    }
    At += Length;
  }
  if (Used != 0 && At != End) {
    __builtin_trap ();
  }
  return 0;
}
