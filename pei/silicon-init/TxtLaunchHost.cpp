/** @file  The BIOS ACM launch code as the host runs it: the steps of the target's stackless
           assembly, in the same order, through the access layer, so the simulated machine sees
           every port, MSR and APIC access and records what GETSEC[ENTERACCS] is handed. The cover
           of the ACM is ComputeAcmMtrrCover's, which the assembly follows. It leaves through the
           global reset, which the machine turns into a reset escape. Host builds only. **/
#include "TxtLaunch.h"

#define CR0_NE  BIT5
#define CR0_NW  BIT29
#define CR0_CD  BIT30

/** Ticks of the 24-bit PM timer since Start. **/
STATIC
UINT32
PmTicksSince (
  IN UINT32  Start
  )
{
  return (IoRead32 (ACM_PM_TIMER_PORT) - Start) & 0xFFFFFF;
}

STATIC
VOID
WaitPmSteps (
  IN UINT32  Steps
  )
{
  UINT32  Start;

  Start = IoRead32 (ACM_PM_TIMER_PORT);
  while (PmTicksSince (Start) < 4 * Steps) {
  }
}

STATIC
VOID
WaitIcrIdle (
  IN UINT32  ApicBase
  )
{
  UINT32  Start;

  Start = IoRead32 (ACM_PM_TIMER_PORT);
  while (((MmioRead32 (ApicBase + APIC_ICR_LOW) & BIT12) != 0) && (PmTicksSince (Start) < 4 * ACM_WAIT_ICR_STEPS)) {
  }
}

/** One IPI. In x2APIC mode the xAPIC window does not answer: the ICR is an MSR, and it has no
    delivery bit to wait for. **/
STATIC
VOID
SendIpi (
  IN UINT32  ApicBase,
  IN UINT32  Icr
  )
{
  if ((AsmReadMsr64 (MSR_APIC_BASE) & (BIT11 | BIT10)) == (BIT11 | BIT10)) {
    AsmWriteMsr64 (MSR_X2APIC_ICR, Icr);
    return;
  }
  WaitIcrIdle (ApicBase);
  MmioWrite32 (ApicBase + APIC_ICR_LOW, Icr);
}

STATIC
VOID
PrepareCacheForAcm (
  VOID
  )
{
  ACM_MTRR_PAIR  Pairs[ACM_MTRR_MAX_PAIRS];
  UINT64         ApicMsr;
  UINT64         Nem;
  UINT32         Count;
  UINT32         Used;
  UINT32         Index;
  UINT32         Base;

  ApicMsr = AsmReadMsr64 (MSR_APIC_BASE);
  if ((ApicMsr & (BIT11 | BIT10)) == (BIT11 | BIT10)) {
    AsmWriteMsr64 (MSR_X2APIC_SPURIOUS, APIC_SPURIOUS_ENABLE);
  } else {
    MmioWrite32 ((UINT32)(ApicMsr & 0xFFFFF000U) + APIC_SPURIOUS, APIC_SPURIOUS_ENABLE);
  }
  AsmWriteCr0 ((AsmReadCr0 () | CR0_CD | CR0_NE) & ~(UINTN)CR0_NW);
  // INVD here and below: the host has no cache to drop.
  AsmWriteMsr64 (MSR_MTRR_DEF_TYPE, 0);
  if ((AsmReadMsr64 (MSR_PRMRR_MASK) & BIT10) == 0) {
    Nem = AsmReadMsr64 (MSR_NO_EVICT_MODE);
    Nem &= ~(UINT64)BIT1;
    AsmWriteMsr64 (MSR_NO_EVICT_MODE, Nem);
    Nem &= ~(UINT64)BIT0;
    AsmWriteMsr64 (MSR_NO_EVICT_MODE, Nem);
  }
  Count = (UINT32)(AsmReadMsr64 (MSR_MTRR_CAP) & 0xFF);
  for (Index = 0; Index < Count; Index++) {
    AsmWriteMsr64 (MSR_VARIABLE_MTRR_BASE + 2 * Index, 0);
    AsmWriteMsr64 (MSR_VARIABLE_MTRR_BASE + 2 * Index + 1, 0);
  }
  Base = MmioRead32 (TXT_PUBLIC_BASE + TXT_ACM_BASE);
  Used = ComputeAcmMtrrCover (Base, MmioRead32 (Base + ACM_HEADER_SIZE) * 4,
                              (Count < ACM_MTRR_MAX_PAIRS) ? Count : ACM_MTRR_MAX_PAIRS, Pairs);
  for (Index = 0; Index < Used; Index++) {
    AsmWriteMsr64 (MSR_VARIABLE_MTRR_BASE + 2 * Index, Pairs[Index].PhysBase);
    AsmWriteMsr64 (MSR_VARIABLE_MTRR_BASE + 2 * Index + 1, Pairs[Index].PhysMask);
  }
  AsmWriteMsr64 (MSR_MTRR_DEF_TYPE, 0x800);
  AsmWriteCr0 (AsmReadCr0 () & ~(UINTN)CR0_CD);
}

STATIC
VOID
ParkApplicationProcessors (
  VOID
  )
{
  UINT32  Ebx = 0;
  UINT32  Others;
  UINT32  ApicBase;
  UINT32  Sipi;
  UINT32  Start;

  AsmCpuid (1, NULL, &Ebx, NULL, NULL);
  if (((Ebx >> 16) & 0xFF) <= 1) {
    return;
  }
  Others   = ((Ebx >> 16) & 0xFF) - 1;
  ApicBase = (UINT32)(AsmReadMsr64 (MSR_APIC_BASE) & 0xFFFFF000U);
  SendIpi (ApicBase, ACM_IPI_INIT_ALL_BUT_SELF);
  WaitPmSteps (ACM_WAIT_INIT_STEPS);
  for (Sipi = 0; Sipi < 2; Sipi++) {
    SendIpi (ApicBase, ACM_IPI_SIPI_ALL_BUT_SELF | ((MmioRead32 (TXT_PUBLIC_BASE + TXT_AP_STARTUP) >> 12) & 0xFF));
    WaitPmSteps (ACM_WAIT_SIPI_STEPS);
  }
  Start = IoRead32 (ACM_PM_TIMER_PORT);
  while (((MmioRead32 (TXT_PUBLIC_BASE + TXT_AP_ARRIVALS) & 0xFF) != Others) &&
         (PmTicksSince (Start) < 4 * ACM_WAIT_ARRIVAL_STEPS)) {
  }
  SendIpi (ApicBase, ACM_IPI_INIT_ALL_BUT_SELF);
  WaitPmSteps (ACM_WAIT_INIT_STEPS);
}

VOID
TxtRunLaunchCode (
  IN UINT32  Function
  )
{
  UINT8   Low;
  UINT32  Base;

  Low = IoRead8 (0x80);
  IoWrite8 (0x81, (Function == ACM_FUNCTION_AFTER_MEMORY) ? 0xA7 : 0xA0);
  IoWrite8 (0x80, Low);
  IoWrite8 (0x82, 0x11);
  IoWrite8 (0x83, 0x11);
  AsmWriteCr4 (AsmReadCr4 () | 0x4208);
  PrepareCacheForAcm ();
  ParkApplicationProcessors ();
  DisableInterrupts ();
  Base = MmioRead32 (TXT_PUBLIC_BASE + TXT_ACM_BASE);
  AsmGetsecEnteraccs (Base, MmioRead32 (Base + ACM_HEADER_SIZE) * 4, Function);
  // The ACM returned: a global reset (PMC 0xAC bit 20, then 0xCF9).
  IoWrite32 (0xCF8, 0x8000FAAC);
  IoWrite32 (0xCFC, IoRead32 (0xCFC) | BIT20);
  IoWrite8 (0xCF9, 0);
  IoWrite8 (0xCF9, 0x0E);
  CpuDeadLoop ();
}
