/** @file  Processor identification (signature, stepping, SKU, initial APIC id), SSE enabling and the
           PRMRR programming that memory initialisation calls through its platform call table.
           Owns no state. **/
#include "CpuMe.h"

#define MSR_MTRRCAP      0xFE
#define MSR_PRMRR_BASE   0x2F4
#define MSR_PRMRR_MASK   0x2F5
#define PRMRR_LOCK       BIT10
#define PRMRR_VALID      BIT11

UINT32
GetCpuFamilyModel (
  VOID
  )
{
  UINT32  Eax;

  AsmCpuid (1, &Eax, NULL, NULL, NULL);
  return Eax & 0x0FFF0FF0;
}

UINT32
GetCpuStepping (
  VOID
  )
{
  UINT32  Eax;

  AsmCpuid (1, &Eax, NULL, NULL, NULL);
  return Eax & 0xF;
}

UINT32
GetInitialApicId (
  VOID
  )
{
  UINT32  Ebx;

  AsmCpuid (1, NULL, &Ebx, NULL, NULL);
  return Ebx >> 24;
}

typedef struct {
  UINT32        Signature;
  UINT8         Sku;
  UINT8         Count;
  CONST UINT16  *DeviceIds;
} CPU_SKU_ROW;

STATIC CONST UINT16  mMobileA[]      = { 0x1904, 0x5904 };
STATIC CONST UINT16  mMobileAUlt[]   = { 0x190C, 0x1924, 0x590C, 0x590D };
STATIC CONST UINT16  mMobileB[]      = { 0x5904, 0x5914 };
STATIC CONST UINT16  mMobileBUlt[]   = { 0x590C, 0x590D };
STATIC CONST UINT16  mDesktopA[]     = { 0x190F, 0x191F, 0x3E0F, 0x3E1F, 0x3E30, 0x3E32, 0x3EC2, 0x3ECA, 0x590F, 0x591F };
STATIC CONST UINT16  mDesktopAHigh[] = { 0x1900, 0x1908, 0x1910, 0x1918, 0x5900, 0x5908, 0x5910, 0x5918 };
STATIC CONST UINT16  mDesktopB[]     = { 0x3E0F, 0x3E1F, 0x3E30, 0x3E32, 0x3EC2, 0x3ECA, 0x590F, 0x591F };
STATIC CONST UINT16  mDesktopBHigh[] = { 0x5900, 0x5908, 0x5910, 0x5918 };

#define SKU_ROW(Signature, Sku, Ids)  { (Signature), (Sku), (UINT8)ARRAY_SIZE (Ids), (Ids) }
STATIC CONST CPU_SKU_ROW  mSkuRows[] = {
  SKU_ROW (CPU_SIGNATURE_MOBILE_A,  CPU_SKU_MOBILE,           mMobileA),
  SKU_ROW (CPU_SIGNATURE_MOBILE_A,  CPU_SKU_ULT_MOBILE,       mMobileAUlt),
  SKU_ROW (CPU_SIGNATURE_MOBILE_B,  CPU_SKU_MOBILE,           mMobileB),
  SKU_ROW (CPU_SIGNATURE_MOBILE_B,  CPU_SKU_ULT_MOBILE,       mMobileBUlt),
  SKU_ROW (CPU_SIGNATURE_DESKTOP_A, CPU_SKU_DESKTOP,          mDesktopA),
  SKU_ROW (CPU_SIGNATURE_DESKTOP_A, CPU_SKU_HIGH_PERF_MOBILE, mDesktopAHigh),
  SKU_ROW (CPU_SIGNATURE_DESKTOP_B, CPU_SKU_DESKTOP,          mDesktopB),
  SKU_ROW (CPU_SIGNATURE_DESKTOP_B, CPU_SKU_HIGH_PERF_MOBILE, mDesktopBHigh),
};

/** The SKU from the signature and the host-bridge device id; CPU_SKU_UNKNOWN for any other pair. **/
UINT8
GetCpuSku (
  VOID
  )
{
  UINT32  Signature;
  UINT16  DeviceId;
  UINTN   Row;
  UINTN   Index;

  Signature = GetCpuFamilyModel ();
  DeviceId  = PciRead16 (PCI_LIB_ADDRESS (0, 0, 0, 0x02));
  for (Row = 0; Row < ARRAY_SIZE (mSkuRows); Row++) {
    if (mSkuRows[Row].Signature != Signature) {
      continue;
    }
    for (Index = 0; Index < mSkuRows[Row].Count; Index++) {
      if (mSkuRows[Row].DeviceIds[Index] == DeviceId) {
        return mSkuRows[Row].Sku;
      }
    }
  }
  return CPU_SKU_UNKNOWN;
}

VOID
EnableSseInstructions (
  VOID
  )
{
  UINT32  Edx;

  AsmCpuid (1, NULL, NULL, NULL, &Edx);
  if ((Edx & BIT26) == 0) {
    return;
  }
  AsmWriteCr0 (AsmReadCr0 () | BIT1);
  AsmWriteCr4 (AsmReadCr4 () | BIT9 | BIT10);
}

BOOLEAN
IsPrmrrSupported (
  VOID
  )
{
  return (BOOLEAN)((AsmReadMsr64 (MSR_MTRRCAP) & BIT12) != 0);
}

/**
  Programs the PRMRR range Base, Size (a power of two, Base aligned to it: the caller's promise)
  and locks it; Size 0 locks it without a range. A locked PRMRR is left alone.
**/
VOID
ProgramPrmrr (
  IN UINT32  Base,
  IN UINT32  Size
  )
{
  UINT32  MaxLeaf;
  UINT32  Width;
  UINT32  Low;
  UINT32  High;

  if (!IsPrmrrSupported ()) {
    return;
  }
  if (((UINT32)AsmReadMsr64 (MSR_PRMRR_MASK) & PRMRR_LOCK) != 0) {
    return;
  }
  if (Size == 0) {
    AsmWriteMsr64 (MSR_PRMRR_MASK, PRMRR_LOCK);
    return;
  }
  AsmCpuid (0x80000000, &MaxLeaf, NULL, NULL, NULL);
  Width = 36;
  if (MaxLeaf > 0x80000000) {
    AsmCpuid (0x80000008, &Width, NULL, NULL, NULL);
    Width &= 0xFF;
  }
  // The mask as two halves: (2^Width - 1) & ~0xFFF & ~(Size - 1).
  if (Width >= 32) {
    Width = MIN (Width, 64U);
    High  = (Width == 64) ? 0xFFFFFFFF : ((1U << (Width - 32)) - 1);
    Low   = 0xFFFFFFFF;
  } else {
    High = 0;
    Low  = (1U << Width) - 1;
  }
  Low &= ~0xFFFU & ~(Size - 1);
  AsmWriteMsr64 (MSR_PRMRR_BASE, Base);
  AsmWriteMsr64 (MSR_PRMRR_MASK, ((UINT64)High << 32) | Low | PRMRR_LOCK | PRMRR_VALID);
}
