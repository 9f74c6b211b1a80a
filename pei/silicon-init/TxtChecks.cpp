/** @file  The TXT checks: TXT_INFO_HOB, the launch context, the TPM-initialisation notify with its
           two signal PPIs, the end-of-PEI update, the global reset and the BIOS ACM launches (on
           a wake error, and after memory initialisation). Owns no state: the context lives on the
           caller's stack, the settings in the HOB, the descriptors are constant. **/
#include "TxtLaunch.h"
#include "SiliconInitPeiInternal.h"
#include "PchLib.h"
#include <BaseMemoryLib.h>
#include <CpuMeHobs.h>
#include <GuidLib.h>
#include <DebugLog.h>
#include <ResetPpis.h>
#include <SystemAgentDataHob.h>
#include <TxtSignalPpis.h>
#include <Ppi/EndOfPeiPhase.h>

// CPU_SECURITY_PRE_MEM_CONFIG +36 flags.
#define SEC_CFG_FLAGS            36
// These three bits are carried over into Flags160 of the TXT HOB by BuildTxtInfoHob, so later
// checks need only the HOB and not the policy block.
#define SEC_FLAG_TXT             BIT2
#define SEC_FLAG_BIT7            BIT7
#define SEC_FLAG_LAUNCH_AFTER_MEMORY BIT8

#define PM1_CNT                  4
#define PM1_CNT_SLP_TYP          (BIT12 | BIT11 | BIT10)
#define PAGE_4K_MASK             0xFFFU

// The interface is NULL because the PPI's presence is the whole message. The PEI core keeps a
// pointer to the descriptor rather than a copy, so it must be static and not on a stack.
STATIC CONST EFI_PEI_PPI_DESCRIPTOR  mTxtCheckStartSignal = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gTxtCheckStartSignalPpiGuid,
  NULL
};

STATIC CONST EFI_PEI_PPI_DESCRIPTOR  mTxtCheckDoneSignal = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gTxtCheckDoneSignalPpiGuid,
  NULL
};

// Registered by CheckTxtOnTpmInitDone only after a successful check, so the end-of-PEI update does
// not run for a platform whose launch was refused.
STATIC CONST EFI_PEI_NOTIFY_DESCRIPTOR  mEndOfPeiNotify = {
  EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gEfiEndOfPeiSignalPpiGuid,
  UpdateTxtHobAtEndOfPei
};

STATIC
UINT32
TxtRead32 (
  IN UINT32  Register
  )
{
  return MmioRead32 (TXT_PUBLIC_BASE + Register);
}

/** The interface of the PPI with Guid; NULL in *Interface for a signal PPI. **/
STATIC
EFI_STATUS
LocateTxtPpi (
  IN  CONST EFI_GUID  *Guid,
  OUT VOID            **Interface
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;

  // The output is cleared first, so a failed lookup leaves NULL. NULL alone does not mean failure,
  // though: a signal PPI has it too, and callers must look at the status.
  PeiServices = GetPeiServicesTablePointer ();
  *Interface  = NULL;
  return (*PeiServices)->LocatePpi (PeiServices, Guid, 0, NULL, Interface);
}

STATIC
CONFIG_BLOCK_TABLE *
LocatePolicy (
  VOID
  )
{
  VOID  *Policy;

  return EFI_ERROR (LocateTxtPpi (&gPreMemSiliconPolicyPpiGuid, &Policy)) ? NULL : (CONFIG_BLOCK_TABLE *)Policy;
}

// Goes by the status and ignores the interface pointer, which makes it right for signal PPIs as
// well.
STATIC
BOOLEAN
PpiPresent (
  IN CONST EFI_GUID  *Guid
  )
{
  VOID  *Ppi;

  return (BOOLEAN)!EFI_ERROR (LocateTxtPpi (Guid, &Ppi));
}

// FindGuidHobData returns the data behind the GUID HOB header, while TXT_INFO_HOB includes that
// header. Stepping back 24 bytes (an 8-byte generic header and a 16-byte GUID) makes the
// structure's offsets fit.
STATIC
TXT_INFO_HOB *
FindTxtInfoHob (
  VOID
  )
{
  UINT8  *Data;

  Data = (UINT8 *)FindGuidHobData (GetPeiServicesTablePointer (), &gTxtInfoHobGuid, TXT_INFO_HOB_DATA_SIZE);
  return (Data == NULL) ? NULL : (TXT_INFO_HOB *)(Data - sizeof (EFI_HOB_GUID_TYPE));
}

// CPUID leaf 1 reports SMX in ECX bit 6. GETSEC must not be executed when it is clear.
BOOLEAN
IsSmxSupported (
  VOID
  )
{
  UINT32  Ecx = 0;

  AsmCpuid (1, NULL, NULL, &Ecx, NULL);
  return (BOOLEAN)((Ecx & BIT6) != 0);
}

// Returns 0 on a processor without SMX, so callers that test BIT0 see the chipset as absent and
// need no extra check before calling.
UINT32
GetGetsecCapabilities (
  VOID
  )
{
  UINTN   Cr4;
  UINT32  Capabilities;

  if (!IsSmxSupported ()) {
    return 0;
  }
  // GETSEC raises #UD unless CR4.SMXE is set; the caller's CR4 comes back afterwards.
  Cr4 = AsmReadCr4 ();
  AsmWriteCr4 (Cr4 | BIT14);
  Capabilities = AsmGetsecCapabilities ();
  AsmWriteCr4 (Cr4);
  return Capabilities;
}

// Creates the HOB once. Later calls return the existing one with all changes made to it since, so
// a TXT_INFO_TXT_ENABLED bit cleared by a failed check stays cleared and is not read from the
// policy again.
EFI_STATUS
BuildTxtInfoHob (
  IN OUT TXT_LAUNCH_CONTEXT  *Context
  )
{
  TXT_INFO_HOB        Hob;
  CONFIG_BLOCK_TABLE  *Policy;
  VOID                *Security = NULL;
  VOID                *Txt = NULL;
  UINT16              AcpiBase;
  UINT32              SecurityFlags;
  UINT8               *Data;

  Context->Hob = FindTxtInfoHob ();
  if (Context->Hob != NULL) {
    return EFI_SUCCESS;
  }
  // Without the policy or a block every field reads as 0.
  Policy = LocatePolicy ();
  if (Policy != NULL) {
    (VOID)FindConfigBlock (Policy, &gCpuSecurityPreMemConfigGuid, &Security);
    (VOID)FindConfigBlock (Policy, &gTxtPreMemConfigGuid, &Txt);
  }
  ZeroMem (&Hob, sizeof (Hob));
  Hob.Cfg28     = ConfigBlockRead32 (Txt, 28);
  Hob.Cfg32     = ConfigBlockRead32 (Txt, 32);
  Hob.DprBase   = ConfigBlockRead64 (Txt, 40);
  Hob.DprSize   = ConfigBlockRead32 (Txt, 36);
  Hob.AcmBase   = ConfigBlockRead64 (Txt, 72);
  Hob.AcmSize   = ConfigBlockRead32 (Txt, 80);
  Hob.Cfg84     = ConfigBlockRead32 (Txt, 84);
  Hob.Cfg56     = ConfigBlockRead64 (Txt, 56);
  Hob.Cfg48     = ConfigBlockRead64 (Txt, 48);
  Hob.ApStartup = ConfigBlockRead64 (Txt, 64);

  // Preset to 0 because the status of the lookup is dropped.
  AcpiBase = 0;
  (VOID)PchAcpiBaseGet (&AcpiBase);
  SecurityFlags = ConfigBlockRead32 (Security, SEC_CFG_FLAGS);
  // The ACPI base fills the low 16 bits and the flags are ORed in above it, so this plain
  // assignment has to come first. LaunchBiosAcm takes the base out again with
  // TXT_INFO_ACPI_BASE_MASK.
  Hob.Flags160  = AcpiBase;
  Hob.Flags160 |= ((GetGetsecCapabilities () & BIT0) != 0) ? TXT_INFO_CHIPSET_PRESENT : 0;
  Hob.Flags160 |= ((SecurityFlags & SEC_FLAG_TXT) != 0) ? TXT_INFO_TXT_ENABLED : 0;
  Hob.Flags160 |= ((SecurityFlags & SEC_FLAG_BIT7) != 0) ? TXT_INFO_SECURITY_BIT7 : 0;
  Hob.Flags160 |= ((SecurityFlags & SEC_FLAG_LAUNCH_AFTER_MEMORY) != 0) ? TXT_INFO_LAUNCH_AFTER_MEMORY : 0;
  Hob.Flags160 |= IsSmxSupported () ? TXT_INFO_SMX_SUPPORTED : 0;

  // Only the part after the HOB header is handed over, as BuildGuidDataHob makes its own header.
  // The returned data pointer is moved back by the same amount below.
  Data = (UINT8 *)BuildGuidDataHob (GetPeiServicesTablePointer (), &gTxtInfoHobGuid,
                                    (CONST UINT8 *)&Hob + sizeof (EFI_HOB_GUID_TYPE), TXT_INFO_HOB_DATA_SIZE);
  if (Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Context->Hob = (TXT_INFO_HOB *)(Data - sizeof (EFI_HOB_GUID_TYPE));
  return EFI_SUCCESS;
}

// Reads the flags and the size from a header copy that may hold anything. The size counts dwords:
// 0x8000 means 0x20000 bytes. The upper limit matters because 0x40000000 dwords times 4 would wrap
// to 0 in 32 bits. The outputs are written only on success.
EFI_STATUS
ParseBiosAcmHeader (
  IN  CONST UINT8  *Header,
  IN  UINT32       Base,
  OUT UINT32       *SizeBytes,
  OUT BOOLEAN      *Debug
  )
{
  UINT32  Flags;
  UINT32  Dwords;

  CopyMem (&Flags, Header + ACM_HEADER_FLAGS, sizeof (Flags));
  CopyMem (&Dwords, Header + ACM_HEADER_SIZE, sizeof (Dwords));
  // The launch code covers, and GETSEC loads, [Base, Base + size): both must stay below 4 GB.
  if ((Dwords == 0) || (Dwords > 0x3FFFFFFFU) || ((UINT64)Base + (UINT64)Dwords * 4 > 0x100000000ULL)) {
    return EFI_UNSUPPORTED;
  }
  *SizeBytes = Dwords * 4;
  *Debug     = (BOOLEAN)((Flags & ACM_FLAG_DEBUG) != 0);
  return EFI_SUCCESS;
}

/** TRUE when the launch code's write-back cover of the ACM fits the processor's variable MTRRs. **/
STATIC
BOOLEAN
AcmCoverFits (
  IN UINT32  Base,
  IN UINT32  Size
  )
{
  ACM_MTRR_PAIR  Pairs[ACM_MTRR_MAX_PAIRS];
  UINT32         Count;

  Count = (UINT32)(AsmReadMsr64 (MSR_MTRR_CAP) & 0xFF);
  // The processor may report more variable MTRRs than Pairs has room for; the count is cut to the
  // array size before the cover is computed. A result of 0 means that no cover fits.
  if (Count > ACM_MTRR_MAX_PAIRS) {
    Count = ACM_MTRR_MAX_PAIRS;
  }
  return (BOOLEAN)(ComputeAcmMtrrCover (Base, Size, Count, Pairs) != 0);
}

// Collects all that a launch needs and prepares the local APIC. After an error the context can
// still be partly filled, for example with an ACM whose type does not match the chipset, so a
// caller that carries on must test Hob, AcmBase and ApStartup itself.
EFI_STATUS
TxtPrepareLaunchContext (
  OUT TXT_LAUNCH_CONTEXT  *Context
  )
{
  UINT8    Header[ACM_HEADER_BYTES];
  UINT64   Base;
  UINT32   Size;
  UINT32   Index;
  BOOLEAN  Debug;
  BOOLEAN  Production;
  BOOLEAN  Complete;
  UINT64   ApicMsr;

  // Cleared before anything can fail, so that callers may examine the fields even after the early
  // return.
  Context->AcmBase   = 0;
  Context->AcmSize   = 0;
  Context->ApStartup = 0;
  Context->Hob       = NULL;
  if (EFI_ERROR (BuildTxtInfoHob (Context))) {
    return EFI_UNSUPPORTED;
  }

  // Problems are only noted here, so the startup address and the APIC are still dealt with when
  // the ACM is refused.
  Complete = TRUE;
  Base     = Context->Hob->AcmBase;
  // The base must be nonzero, page-aligned and at most the last page below 4 GB; 0xFFF80000 passes
  // and 0xFFF80200 does not. This also makes the casts to 32 bits below lossless.
  if ((Base == 0) || ((Base & PAGE_4K_MASK) != 0) || (Base > 0xFFFFF000ULL)) {
    LOG_WARN ("TXT: BIOS ACM base 0x%lx unusable\n", Base);
    Complete = FALSE;
  } else {
    // The header is read only inside its own 28 bytes; its size field is checked before use.
    for (Index = 0; Index < ACM_HEADER_BYTES; Index += 4) {
      UINT32  Dword = MmioRead32 ((UINTN)Base + Index);
      CopyMem (Header + Index, &Dword, sizeof (Dword));
    }
    // The order matters: Size is set only when the parse succeeds, and the short-circuit keeps
    // AcmCoverFits from reading it otherwise.
    if (EFI_ERROR (ParseBiosAcmHeader (Header, (UINT32)Base, &Size, &Debug)) || !AcmCoverFits ((UINT32)Base, Size)) {
      LOG_WARN ("TXT: BIOS ACM header at 0x%lx refused\n", Base);
      Complete = FALSE;
    } else {
      Production = (BOOLEAN)((TxtRead32 (TXT_CHIPSET_FUSES) & BIT31) != 0);
      // A production chipset needs a production ACM and a debug chipset a debug one. Equal values
      // therefore mean a mismatch: Production TRUE with Debug TRUE is a debug module on a
      // production chipset.
      if (Production == Debug) {
        LOG_WARN ("TXT: %a BIOS ACM on a %a chipset\n", Debug ? "debug" : "production", Production ? "production" : "debug");
        Complete = FALSE;
      }
      Context->AcmBase = (UINT32)Base;
      Context->AcmSize = Size;
    }
  }
  Context->ApStartup = (UINT32)Context->Hob->ApStartup;
  // The test uses the 64-bit value, since the cast above would turn 0x100001000 into the plausible
  // 0x1000.
  if ((Context->Hob->ApStartup == 0) || (Context->Hob->ApStartup > 0xFFFFFFFFULL)) {
    Context->ApStartup = 0;
    Complete = FALSE;
  }

  // The ACM expects the local APIC software-enabled.
  ApicMsr            = AsmReadMsr64 (MSR_APIC_BASE);
  Context->ApicBase  = (UINT32)(ApicMsr & 0xFFFFF000ULL);
  // With both bits set the APIC is in x2APIC mode, where its registers are reached through MSRs
  // and not through the memory window.
  if ((ApicMsr & (BIT11 | BIT10)) == (BIT11 | BIT10)) {
    AsmWriteMsr64 (MSR_X2APIC_SPURIOUS, APIC_SPURIOUS_ENABLE);
  } else {
    MmioWrite32 (Context->ApicBase + APIC_SPURIOUS, APIC_SPURIOUS_ENABLE);
  }

  // The HOB now gets the size from the ACM's own header in place of the policy's value.
  if (Context->AcmBase != 0) {
    Context->Hob->AcmBase = Context->AcmBase;
    Context->Hob->AcmSize = Context->AcmSize;
  }
  if (!Complete || (Context->AcmBase == 0) || (Context->ApStartup == 0)) {
    Context->Hob->Flags160 &= ~TXT_INFO_TXT_ENABLED;
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// A missing PPI is also recorded in the HOB, so the reason outlives this call. Hob can be NULL if
// the context could not be built.
EFI_STATUS
CheckTpmInitialized (
  IN TXT_LAUNCH_CONTEXT  *Context
  )
{
  if (PpiPresent (&gPeiTpmInitializedPpiGuid)) {
    return EFI_SUCCESS;
  }
  if (Context->Hob != NULL) {
    Context->Hob->Flags112 |= TXT_INFO_NO_TPM_INITIALIZED_PPI;
  }
  return EFI_NOT_FOUND;
}

// Does not return: should ResetSystem2 come back, the dead loop holds the processor, so callers
// need no path after it.
VOID
RequestTxtGlobalReset (
  VOID
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  GLOBAL_RESET_DATA       Data;

  SetMem (&Data, sizeof (Data), 0);
  // The size of the literal includes its terminator, 10 characters or 20 bytes. The GUID after it
  // tells the reset handler which kind of platform reset is wanted.
  CopyMem (Data.Description, u"PCH_RESET", sizeof (u"PCH_RESET"));
  CopyGuid (&Data.Guid, &gChipsetGlobalResetGuid);
  PeiServices = GetPeiServicesTablePointer ();
  (*PeiServices)->ResetSystem2 (EfiResetPlatformSpecific, EFI_SUCCESS, sizeof (Data), &Data);
  CpuDeadLoop ();
}

// Writes the launch registers and then enters the ACM. The context must have a Hob, which is read
// without a check; a nonzero AcmBase implies one. For a function other than the two launch values
// it stops after the registers and returns EFI_SUCCESS.
EFI_STATUS
LaunchBiosAcm (
  IN TXT_LAUNCH_CONTEXT  *Context,
  IN UINT8               Function
  )
{
  UINT16  AcpiBase;

  if (LocatePolicy () == NULL) {
    return EFI_NOT_FOUND;
  }
  // The ACM must not see a sleep type left over from before the wake.
  AcpiBase = (UINT16)(Context->Hob->Flags160 & TXT_INFO_ACPI_BASE_MASK);
  // Clears bits 12 to 10 and keeps the rest of the register: 0x1C01 becomes 0x0001.
  IoWrite32 ((UINTN)AcpiBase + PM1_CNT, IoRead32 ((UINTN)AcpiBase + PM1_CNT) & ~PM1_CNT_SLP_TYP);
  // The arrival count and the two addresses are written before the launch code starts, since
  // control is not expected to come back here afterwards.
  MmioWrite32 (TXT_PUBLIC_BASE + TXT_AP_ARRIVALS, 0);
  MmioWrite32 (TXT_PUBLIC_BASE + TXT_ACM_BASE, Context->AcmBase);
  MmioWrite32 (TXT_PUBLIC_BASE + TXT_AP_STARTUP, Context->ApStartup);
  if ((Function != ACM_FUNCTION_WAKE) && (Function != ACM_FUNCTION_AFTER_MEMORY)) {
    return EFI_SUCCESS;
  }
  LOG_INFO ("TXT: launching the BIOS ACM at 0x%x, function %u\n", Context->AcmBase, Function);
  TxtRunLaunchCode (Function);
  CpuDeadLoop ();
  return EFI_SUCCESS;
}

/** On a wake error the ACM scrubs memory, unless the TXT reset status asks for a global reset. **/
STATIC
VOID
HandleWakeError (
  IN TXT_LAUNCH_CONTEXT  *Context
  )
{
  // The reset request is tested first because a global reset takes precedence over the scrub;
  // RequestTxtGlobalReset does not return, so the launch below is reached only without that
  // request.
  if ((TxtRead32 (TXT_ERROR_STATUS) & TXT_ESTS_RESET) != 0) {
    RequestTxtGlobalReset ();
  }
  LaunchBiosAcm (Context, ACM_FUNCTION_WAKE);
  CpuDeadLoop ();
}

// Runs when TPM initialisation is done. It brackets the work with the start and done signals, and
// the done signal is installed on every path that returns, including those where TXT is
// unsupported or refused. It returns EFI_SUCCESS even then; the outcome is in the HOB flags.
EFI_STATUS
EFIAPI
CheckTxtOnTpmInitDone (
  IN EFI_PEI_SERVICES           **PeiServices,
  IN EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyDescriptor,
  IN VOID                       *Ppi
  )
{
  TXT_LAUNCH_CONTEXT  Context;
  EFI_STATUS          Prepared;
  EFI_STATUS          Initialized;
  BOOLEAN             WakeError;

  (*PeiServices)->InstallPpi ((CONST EFI_PEI_SERVICES **)PeiServices, &mTxtCheckStartSignal);
  Prepared    = TxtPrepareLaunchContext (&Context);
  Initialized = CheckTpmInitialized (&Context);

  if (((GetGetsecCapabilities () & BIT0) != 0) && IsSmxSupported ()) {
    if (EFI_ERROR (Prepared) || EFI_ERROR (Initialized)) {
      // With preparation or the TPM check failed there are three cases: TPM not established writes
      // 0 to the lock MSR; established with a wake error resets or launches the ACM; established
      // without a wake error leaves the MSR untouched.
      if (!IsTpmEstablished ()) {
        AsmWriteMsr64 (MSR_TXT_MEMORY_LOCK, 0);
      } else if ((TxtRead32 (TXT_ERROR_STATUS) & TXT_ESTS_WAKE_ERROR) != 0) {
        if ((TxtRead32 (TXT_ERROR_STATUS) & TXT_ESTS_RESET) != 0) {
          RequestTxtGlobalReset ();
        } else if ((Context.AcmBase != 0) && (Context.ApStartup != 0)) {
          LaunchBiosAcm (&Context, ACM_FUNCTION_WAKE);
          CpuDeadLoop ();
        }
      }
      if (Context.Hob != NULL) {
        // Needed although TxtPrepareLaunchContext clears the flag on its own errors: here
        // preparation may have succeeded and only the TPM check failed.
        Context.Hob->Flags160 &= ~TXT_INFO_TXT_ENABLED;
      }
    } else {
      LOG_INFO ("TXT: error code 0x%x\n", TxtRead32 (TXT_ERROR_CODE));
      WakeError = (BOOLEAN)((TxtRead32 (TXT_ERROR_STATUS) & TXT_ESTS_WAKE_ERROR) != 0);
      // HandleWakeError does not return, so the lock MSR below is written only when there is no
      // wake error to handle or the TPM is not established.
      if (IsTpmEstablished () && WakeError) {
        HandleWakeError (&Context);
      }
      AsmWriteMsr64 (MSR_TXT_MEMORY_LOCK, 0);
      (*PeiServices)->NotifyPpi ((CONST EFI_PEI_SERVICES **)PeiServices, &mEndOfPeiNotify);
    }
  }

  (*PeiServices)->InstallPpi ((CONST EFI_PEI_SERVICES **)PeiServices, &mTxtCheckDoneSignal);
  return EFI_SUCCESS;
}

// Replaces the policy's DprBase with the base finally stored in the system-agent HOB, so it has to
// run after the carve-outs have been placed.
EFI_STATUS
EFIAPI
UpdateTxtHobAtEndOfPei (
  IN EFI_PEI_SERVICES           **PeiServices,
  IN EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyDescriptor,
  IN VOID                       *Ppi
  )
{
  TXT_INFO_HOB  *Hob;
  UINT8         *SaData;
  UINT32        Entry;
  UINT32        Base;

  Hob = FindTxtInfoHob ();
  if (Hob == NULL) {
    return EFI_NOT_FOUND;
  }
  // Cleared before the search, so a missing system-agent HOB or a missing type 1 entry leaves 0
  // and not the outdated policy value.
  Hob->DprBase = 0;
  SaData = (UINT8 *)FindGuidHobData ((CONST EFI_PEI_SERVICES **)PeiServices, &gSystemAgentDataHobGuid,
                                     SYSTEM_AGENT_DATA_HOB_SIZE);
  if (SaData == NULL) {
    return EFI_NOT_FOUND;
  }
  // Entries {type, size in MB, base (unaligned UINT32), 2 bytes}, offsets from the HOB start.
  for (Entry = SYSTEM_AGENT_DATA_CARVE_OUT0; Entry <= SYSTEM_AGENT_DATA_CARVE_OUT1; Entry += 8) {
    // The entry offsets count from the HOB header while SaData points behind it, so 24 is taken
    // off: offset 24 is the first data byte.
    CONST UINT8  *Record = SaData + Entry - sizeof (EFI_HOB_GUID_TYPE);
    if (Record[0] == 1) {
      // The base sits at byte 2 of the record and is not aligned, hence the copy.
      CopyMem (&Base, Record + 2, sizeof (Base));
      Hob->DprBase = Base;
      return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

// Every condition that fails returns an error and lets the boot go on; once all are met the call
// does not return. It reuses the HOB of the earlier check, so a launch refused there is refused
// here through the cleared TXT flag.
EFI_STATUS
LaunchBiosAcmAfterMemoryInit (
  VOID
  )
{
  TXT_LAUNCH_CONTEXT  Context;
  EFI_STATUS          Status;
  UINT32              ErrorCode;

  Status = TxtPrepareLaunchContext (&Context);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (((Context.Hob->Flags160 & TXT_INFO_TXT_ENABLED) == 0) || !PpiPresent (&gPeiTpmInitializedPpiGuid) ||
      ((GetGetsecCapabilities () & BIT0) == 0) || !IsSmxSupported ()) {
    return EFI_UNSUPPORTED;
  }
  ErrorCode = TxtRead32 (TXT_ERROR_CODE);
  // Either reason is enough: the masked error code matches the after-memory value, or the policy
  // asked for the launch through the flag kept in the HOB. Only when both are absent is the launch
  // skipped.
  if (((ErrorCode & TXT_ERROR_AFTER_MEMORY_MASK) != TXT_ERROR_AFTER_MEMORY) &&
      ((Context.Hob->Flags160 & TXT_INFO_LAUNCH_AFTER_MEMORY) == 0)) {
    return EFI_UNSUPPORTED;
  }
  LaunchBiosAcm (&Context, ACM_FUNCTION_AFTER_MEMORY);
  // LaunchBiosAcm can return early if the policy PPI is not found, and the boot then stops here.
  CpuDeadLoop ();
  return EFI_SUCCESS;
}
