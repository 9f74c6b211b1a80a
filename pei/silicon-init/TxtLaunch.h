/** @file  The cache cover of the BIOS ACM launch: the variable MTRRs that make the ACM's range
           write-back while everything else is uncached. The launch code on target follows this
           function's result pair by pair. **/
#pragma once
#include <PiPei.h>
#include <TxtInfoHob.h>
#include <HwAccess.h>

typedef struct {
  UINT64  PhysBase;     // base | type 6 (write-back)
  UINT64  PhysMask;     // mask | valid bit 0x800, upper half 0x7F
} ACM_MTRR_PAIR;

#define ACM_MTRR_TYPE_WRITE_BACK  6
#define ACM_MTRR_VALID            0x800
#define ACM_MTRR_MASK_HIGH        0x7FULL
#define ACM_MTRR_MAX_PAIRS        32        // pairs a cover may use at most (MTRRCAP may report more)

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

//
// TXT public space registers, the ACM header fields and the launch's MSRs.
//
#define TXT_ERROR_STATUS       0x008     // bit 0 reset status, bit 6 wake error
#define TXT_ESTS_RESET         BIT0
#define TXT_ESTS_WAKE_ERROR    BIT6
#define TXT_ERROR_CODE         0x030
#define TXT_CHIPSET_FUSES      0x200     // bit 31 set: production chipset
#define TXT_ACM_BASE           0x27C
#define TXT_AP_STARTUP         0x290     // bits 19:12: the SIPI vector
#define TXT_AP_ARRIVALS        0x294
#define TXT_ERROR_AFTER_MEMORY_MASK  0xFE007FF0U
#define TXT_ERROR_AFTER_MEMORY       0xC00040B0U

#define ACM_HEADER_BYTES       28
#define ACM_HEADER_FLAGS       12        // bit 31: debug module
#define ACM_HEADER_SIZE        24        // module size in dwords
#define ACM_FLAG_DEBUG         BIT31

#define MSR_APIC_BASE          0x1B
#define MSR_MTRR_CAP           0xFE
#define MSR_PRMRR_MASK         0x1F5
#define MSR_VARIABLE_MTRR_BASE 0x200
#define MSR_NO_EVICT_MODE      0x2E0
#define MSR_TXT_MEMORY_LOCK    0x2E6
#define MSR_MTRR_DEF_TYPE      0x2FF
#define MSR_X2APIC_SPURIOUS    0x80F
#define MSR_X2APIC_ICR         0x830
#define APIC_SPURIOUS          0xF0
#define APIC_ICR_LOW           0x300
#define APIC_SPURIOUS_ENABLE   0x1FF

#define ACM_FUNCTION_WAKE          0      // secrets may be in memory: scrub them
#define ACM_FUNCTION_AFTER_MEMORY  7

// What the launch needs, gathered on the stack of the caller.
typedef struct {
  UINT32        AcmBase;      // 0 when the HOB's base is unusable
  UINT32        AcmSize;      // bytes
  UINT32        ApStartup;    // 0 when the HOB has none
  UINT32        ApicBase;
  TXT_INFO_HOB  *Hob;
} TXT_LAUNCH_CONTEXT;

/** CPUID(1).ECX bit 6. **/
BOOLEAN IsSmxSupported (VOID);

/** Finds TXT_INFO_HOB (used unchanged) or creates and fills it from the policy; Context->Hob is
    set on success. @retval EFI_OUT_OF_RESOURCES  the HOB could not be created. **/
EFI_STATUS BuildTxtInfoHob (IN OUT TXT_LAUNCH_CONTEXT *Context);

/** The ACM's size in bytes and its debug flag from the first ACM_HEADER_BYTES of a module at
    Base. The header comes from flash: a size of 0, one that does not fit 32 bits, or a module
    that would run past 4 GB is refused. @retval EFI_UNSUPPORTED  refused; nothing written. **/
EFI_STATUS ParseBiosAcmHeader (IN CONST UINT8 *Header, IN UINT32 Base, OUT UINT32 *SizeBytes, OUT BOOLEAN *Debug);

/** Gathers the launch context, writes the ACM base and size into the HOB and enables the local
    APIC. @retval EFI_UNSUPPORTED  something is missing (HOB +160 bit 17 then cleared). **/
EFI_STATUS TxtPrepareLaunchContext (OUT TXT_LAUNCH_CONTEXT *Context);

/** @retval EFI_NOT_FOUND  the TPM-initialised PPI is absent (HOB +112 bit 2 then set). **/
EFI_STATUS CheckTpmInitialized (IN TXT_LAUNCH_CONTEXT *Context);

/** End-of-PEI notify: HOB +40 becomes the base of the type-1 carve-out, or 0 without one. **/
EFI_STATUS EFIAPI UpdateTxtHobAtEndOfPei (IN EFI_PEI_SERVICES **PeiServices, IN EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                          IN VOID *Ppi);

/** Global reset through ResetSystem2 with GLOBAL_RESET_DATA; does not return. **/
VOID RequestTxtGlobalReset (VOID);

/** Hands the ACM base and AP address to the TXT registers and, for functions 0 and 7, runs the
    launch code (which does not return). @retval EFI_SUCCESS  another function: nothing launched. **/
EFI_STATUS LaunchBiosAcm (IN TXT_LAUNCH_CONTEXT *Context, IN UINT8 Function);

/** The launch code: caches, APs, GETSEC[ENTERACCS], then a global reset. Never returns. On target
    it is stackless IA-32 assembly; on the host a model of it through the access layer. **/
VOID TxtRunLaunchCode (IN UINT32 Function);

// The launch code's waits, in steps of 4 ticks of the ACPI PM timer (3.579545 MHz) at I/O 0x1808.
#define ACM_PM_TIMER_PORT        0x1808
#define ACM_WAIT_INIT_STEPS      9844      // about 11 ms
#define ACM_WAIT_SIPI_STEPS      179       // about 0.2 ms
#define ACM_WAIT_ARRIVAL_STEPS   100227    // about 112 ms
#define ACM_WAIT_ICR_STEPS       200
#define ACM_IPI_INIT_ALL_BUT_SELF 0x000C0500U
#define ACM_IPI_SIPI_ALL_BUT_SELF 0x000C0600U
