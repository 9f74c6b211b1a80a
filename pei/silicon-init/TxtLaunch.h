/** @file  The cache cover of the BIOS ACM launch: the variable MTRRs that make the ACM's range
           write-back while everything else is uncached. The launch code on target follows this
           function's result pair by pair. **/
#pragma once
#include <PiPei.h>

typedef struct {
  UINT64  PhysBase;     // base | type 6 (write-back)
  UINT64  PhysMask;     // mask | valid bit 0x800, upper half 0x7F
} ACM_MTRR_PAIR;

#define ACM_MTRR_TYPE_WRITE_BACK  6
#define ACM_MTRR_VALID            0x800
#define ACM_MTRR_MASK_HIGH        0x7FULL

/** Covers [Base, Base + Size rounded up to 4 KB) with at most PairCount pairs from pair 0 on, each
    the largest power of two that the current base's alignment and the remaining size allow.
    Returns the pairs used; 0 when the range is empty or does not fit (Pairs then holds nothing
    valid). **/
UINT32 ComputeAcmMtrrCover (IN UINT32 Base, IN UINT32 Size, IN UINT32 PairCount, OUT ACM_MTRR_PAIR *Pairs);

#define TXT_PUBLIC_BASE        0xFED30000U
#define TXT_PTT_SELECT         0x800
#define TXT_PTT_SELECTED       0x00070000U
#define TPM_LOCALITY0_ACCESS   0xFED40000U
#define TPM_ACCESS_VALID       BIT7
#define TPM_ACCESS_NOT_ESTABLISHED  BIT0
#define TPM_VALID_POLLS        750

/** TRUE when a discrete TPM reports its establishment flag set (the bit is active low). On the
    PTT the register at 0xFED40000 is the CRB locality state, so one read and FALSE. A TPM whose
    access register is not valid within 750 ms counts as not established. **/
BOOLEAN IsTpmEstablished (VOID);
