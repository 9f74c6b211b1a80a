/** @file  The cache cover of the BIOS ACM launch (see TxtLaunch.h). Owns no state. **/
#include "TxtLaunch.h"

#define PAGE_4K  0x1000ULL

UINT32
ComputeAcmMtrrCover (
  IN  UINT32         Base,
  IN  UINT32         Size,
  IN  UINT32         PairCount,
  OUT ACM_MTRR_PAIR  *Pairs
  )
{
  UINT64  Current;
  UINT64  End;
  UINT64  Region;
  UINT32  Used;

  // 64-bit arithmetic: an ACM near 4 GB must not wrap its end to 0.
  Current = (UINT64)Base & ~(PAGE_4K - 1);
  End     = ((UINT64)Base + Size + PAGE_4K - 1) & ~(PAGE_4K - 1);
  Used    = 0;
  while (Current < End) {
    if (Used == PairCount) {
      return 0;
    }
    Region = (Current == 0) ? (1ULL << 32) : (Current & (~Current + 1));
    while (Region > End - Current) {
      Region >>= 1;
    }
    Pairs[Used].PhysBase = Current | ACM_MTRR_TYPE_WRITE_BACK;
    Pairs[Used].PhysMask = ((ACM_MTRR_MASK_HIGH << 32) | (~(Region - 1) & 0xFFFFF000ULL)) | ACM_MTRR_VALID;
    Used++;
    Current += Region;
  }
  return Used;
}
