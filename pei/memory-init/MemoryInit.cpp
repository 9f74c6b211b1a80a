/** @file  The door into memory initialisation: the notify registered at the end of the pre-memory
           sequence, its callback, and InitializeMemory, which builds the context on its stack,
           chooses the boot path, waits for the ME, runs the step table with the reruns its
           statuses ask for, checks the first page, tells the ME, publishes the HOBs and installs
           memory. Owns the notify record (pool); everything else dies with the call. **/
#include "MemoryInitInternal.h"
#include "SiliconInitPeiInternal.h"

#include <GuidLib.h>
#include <HwAccess.h>
#include <Ppi/MasterBootMode.h>
#include <SystemAgentDataHob.h>
#include <TxtSignalPpis.h>

#define ME_PCI_DEVICE          22
#define ME_OPERATION_MODE_SKIP 2
#define ME_POLL_READS          5000
#define MEM_MAX_RERUNS         2
#define POST_CODE_PORT         0x80

/**
  Registers memory initialisation on the master boot-mode PPI, or on the end of the TXT checks
  when SA_PLATFORM_PRE_MEM_CONFIG +76 bit 2 asks for it.

  @retval EFI_OUT_OF_RESOURCES  the notify record could not be allocated.
  @retval other                 the status of locating the policy or its block, or of NotifyPpi.
**/
EFI_STATUS
RegisterMemoryInitNotify (
  VOID
  )
{
  CONST EFI_PEI_SERVICES     **PeiServices = GetPeiServicesTablePointer ();
  CONFIG_BLOCK_TABLE         *Policy;
  VOID                       *SaPlatform;
  MEMORY_INIT_NOTIFY_RECORD  *Record;
  EFI_STATUS                 Status;

  Status = (*PeiServices)->LocatePpi (PeiServices, &gPreMemSiliconPolicyPpiGuid, 0, NULL, (VOID **)&Policy);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = FindConfigBlock (Policy, &gSaPlatformPreMemConfigGuid, &SaPlatform);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (EFI_ERROR ((*PeiServices)->AllocatePool (PeiServices, sizeof (*Record), (VOID **)&Record))) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem (Record, sizeof (*Record));
  Record->Signature    = MEMORY_INIT_NOTIFY_SIGNATURE;
  Record->Notify.Flags = MEMORY_INIT_NOTIFY_FLAGS;
  Record->Notify.Guid  = ((ConfigBlockRead8 (SaPlatform, SA_PLATFORM_FLAGS_OFFSET) & BIT2) != 0) ?
                         &gTxtCheckDoneSignalPpiGuid : &gEfiPeiMasterBootModePpiGuid;
  Record->Notify.Notify = MemoryInitNotifyCallback;
  return (*PeiServices)->NotifyPpi (PeiServices, &Record->Notify);
}

/**
  Runs InitializeMemory once, when the master boot-mode PPI exists.

  @retval EFI_SUCCESS    memory was initialised, or it already ran.
  @retval EFI_NOT_READY  the master boot-mode PPI is not installed yet.
  @retval other          InitializeMemory's error, also reported as status code 0x00051009.
**/
EFI_STATUS EFIAPI
MemoryInitNotifyCallback (
  IN EFI_PEI_SERVICES           **PeiServices,
  IN EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyDescriptor,
  IN VOID                       *Ppi
  )
{
  CONST EFI_PEI_SERVICES     **Services = (CONST EFI_PEI_SERVICES **)PeiServices;
  MEMORY_INIT_NOTIFY_RECORD  *Record;
  VOID                       *BootModePpi;
  EFI_STATUS                 Status;

  Record = (MEMORY_INIT_NOTIFY_RECORD *)((UINT8 *)NotifyDescriptor - OFFSET_OF (MEMORY_INIT_NOTIFY_RECORD, Notify));
  if (Record->Done == 1) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR ((*Services)->LocatePpi (Services, &gEfiPeiMasterBootModePpiGuid, 0, NULL, &BootModePpi))) {
    return EFI_NOT_READY;
  }
  Record->Done = 1;
  Status       = InitializeMemory (Record->Argument, Services);
  if (EFI_ERROR (Status)) {
    (*Services)->ReportStatusCode (Services, EFI_ERROR_CODE, MEM_STATUS_CODE_NONE_DETECTED, 0, NULL, NULL);
  }
  return Status;
}

STATIC BOOLEAN
FindBlock (
  IN  CONFIG_BLOCK_TABLE  *Policy,
  IN  CONST EFI_GUID      *Guid,
  IN  UINT16              MinimumLength,
  OUT VOID                **Block
  )
{
  if (EFI_ERROR (FindConfigBlock (Policy, Guid, Block))) {
    return FALSE;
  }
  // A block too short for the fields read here counts as missing.
  return (BOOLEAN)(ConfigBlockRead16 (*Block, 2) >= MinimumLength);
}

/**
  Finds the policy and the four blocks memory initialisation reads.

  @retval EFI_SUCCESS            all found, each long enough for the fields read.
  @retval EFI_INVALID_PARAMETER  the policy PPI or a block is missing or too short.
**/
EFI_STATUS
LocateBlocks (
  IN  CONST EFI_PEI_SERVICES  **PeiServices,
  OUT MEMORY_INIT_BLOCKS      *Blocks
  )
{
  if (EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gPreMemSiliconPolicyPpiGuid, 0, NULL, (VOID **)&Blocks->Policy)) ||
      !FindBlock (Blocks->Policy, &gMemoryInitConfigGuid, MEMORY_INIT_CONFIG_SIZE, &Blocks->MemoryConfig) ||
      !FindBlock (Blocks->Policy, &gSaPlatformPreMemConfigGuid, SA_PLATFORM_S3_LENGTH_OFFSET + 4, &Blocks->SaPlatform) ||
      !FindBlock (Blocks->Policy, &gMemoryPlatformConfigGuid, MEM_PLATFORM_CONFIG_MIN_SIZE, &Blocks->PlatformConfig) ||
      !FindBlock (Blocks->Policy, &gGraphicsPreMemConfigGuid, 37, &Blocks->Graphics)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

STATIC VOID
ReportCheckpoint (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT16               Code
  )
{
  Context->Inputs.CallTable->ReportCheckpoint (Context, Code);
}

// The log HOB: 64 + N bytes with its header, N by Config.LogLevel. Without it there is no log.
STATIC VOID
CreateLog (
  IN OUT MEMORY_INIT_CONTEXT     *Context,
  IN     CONST EFI_PEI_SERVICES  **PeiServices,
  IN     CONST VOID              *MemoryConfig
  )
{
  EFI_HOB_GUID_TYPE  *Hob;
  UINT8              Level = ConfigBlockRead8 (MemoryConfig, 28);
  UINT32             Extra = (Level == 2) ? 1024 : (Level == 3) ? 64448 : 1;
  UINT32             Data  = MEMORY_INIT_LOG_HOB_LENGTH (Extra) - sizeof (EFI_HOB_GUID_TYPE);

  if (EFI_ERROR ((*PeiServices)->CreateHob (PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                            (UINT16)MEMORY_INIT_LOG_HOB_LENGTH (Extra), (VOID **)&Hob))) {
    return;
  }
  CopyGuid (&Hob->Name, &gMemoryInitLogHobGuid);
  Context->Inputs.LogBuffer = (UINT8 *)(Hob + 1);
  Context->Inputs.LogSize   = Data;
  InitMemoryInitLog (Context, Context->Inputs.LogBuffer, Data);
}

STATIC BOOLEAN
IsControllerIdle (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  return (BOOLEAN)(McRead64 (Context, 0x5D10) == 0);
}

/**
  Chooses the boot path from the candidate and the saved data (step 12).

  @retval EFI_SUCCESS    *Mode is the path; SaveData is cleared when a failed test made it cold.
  @retval EFI_NOT_FOUND  an S3 resume whose saved data does not fit: it cannot resume.
**/
STATIC EFI_STATUS
ChooseMemoryMode (
  IN OUT MEMORY_INIT_CONTEXT  *Context,
  IN     MEMORY_INIT_BLOCKS   *Blocks,
  IN     MEMORY_INIT_MODE     Candidate,
  IN     BOOLEAN              Valid,
  IN     EFI_BOOT_MODE        BootMode,
  OUT    MEMORY_INIT_MODE     *Mode
  )
{
  BOOLEAN  FastAllowed = (ConfigBlockRead32 (Blocks->MemoryConfig, 64) & MEM_CONFIG_FLAG_FAST_ALLOWED) != 0;
  BOOLEAN  Compatible  = Valid && (IsSavedDataCompatible (Context, Blocks->MemoryConfig, Candidate) == 0);

  *Mode = MEM_MODE_COLD;
  if (Candidate == MEM_MODE_COLD) {
    if (Valid && FastAllowed && IsControllerIdle (Context) && Compatible) {
      *Mode = MEM_MODE_FAST;
      return EFI_SUCCESS;
    }
  } else if (!Compatible) {
    // An S3 resume that would retrain cold cannot give the OS its memory back.
    if (Candidate == MEM_MODE_S3) {
      return EFI_NOT_FOUND;
    }
  } else if (Candidate == MEM_MODE_S3) {
    *Mode = MEM_MODE_S3;
    return EFI_SUCCESS;
  } else if ((ConfigBlockRead8 (Blocks->PlatformConfig, MEM_PLATFORM_OPTIONS_OFFSET) & BIT0) != 0) {
    *Mode = MEM_MODE_FAST;
    return EFI_SUCCESS;
  } else if ((BootMode != BOOT_ON_FLASH_UPDATE) && IsControllerIdle (Context)) {
    if (FastAllowed) {
      *Mode = MEM_MODE_FAST;
      return EFI_SUCCESS;
    }
  } else {
    *Mode = MEM_MODE_WARM;
    return EFI_SUCCESS;
  }
  Context->Inputs.CallTable->SetMemory (&Context->SaveData, sizeof (Context->SaveData), 0);
  return EFI_SUCCESS;
}

// The saved image handed back through SA_PLATFORM_PRE_MEM_CONFIG +32, copied into SaveData when
// it may be used (steps 9 and 10).
STATIC BOOLEAN
LoadSavedData (
  IN OUT MEMORY_INIT_CONTEXT     *Context,
  IN     CONST EFI_PEI_SERVICES  **PeiServices,
  IN     MEMORY_INIT_BLOCKS      *Blocks,
  IN     EFI_BOOT_MODE           BootMode
  )
{
  CONST MEMORY_INIT_SAVE_DATA  *Image;

  Image = (CONST MEMORY_INIT_SAVE_DATA *)(UINTN)ConfigBlockRead32 (Blocks->SaPlatform, SA_PLATFORM_SAVE_DATA_OFFSET);
  if ((Image == NULL) || (BootMode == BOOT_WITH_DEFAULT_SETTINGS) || !IsSavedImageValid (Image)) {
    return FALSE;
  }
  (*PeiServices)->CopyMem (&Context->SaveData, (VOID *)Image, MEMORY_INIT_SAVE_DATA_SIZE);
  return TRUE;
}

STATIC VOID
ReadCarveOuts (
  IN OUT MEMORY_INIT_CONTEXT     *Context,
  IN     CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_HOB_GUID_TYPE  *Hob = FindGuidHob (PeiServices, &gSystemAgentDataHobGuid, SYSTEM_AGENT_DATA_HOB_SIZE);
  CONST UINT8        *Data;
  UINT8              Sum;

  if (Hob == NULL) {
    return;
  }
  Data = (CONST UINT8 *)Hob;      // the record's offsets count from the HOB's start
  Sum  = (UINT8)(Data[SYSTEM_AGENT_DATA_CARVE_OUT0 + 1] + Data[SYSTEM_AGENT_DATA_CARVE_OUT1 + 1]);
  if (Sum != 0) {
    Context->Inputs.CarveOutMb = Sum;
  }
}

// What the ME asks for (step 15): bit 16 of 0:22:0 0x44 within 5,000 reads, 1 ms apart.
STATIC VOID
WaitForMeMemory (
  IN OUT MEMORY_INIT_CONTEXT  *Context
  )
{
  UINT32  Value;
  UINT32  Read;

  Context->Inputs.MeUmaMb = 0;
  if (((PciExpressRead32 (Context, 0, ME_PCI_DEVICE, 0, 0x40) >> 16) & 0xF) == ME_OPERATION_MODE_SKIP) {
    return;
  }
  // The first read and 4,999 re-reads count; a bit seen only at the 5,000th is a time-out.
  for (Read = 0; Read < ME_POLL_READS; Read++) {
    if (Read != 0) {
      MemoryStallMs (Context, 1);
    }
    Value = PciExpressRead32 (Context, 0, ME_PCI_DEVICE, 0, 0x44);
    if ((Value & BIT16) != 0) {
      Context->Inputs.MeUmaMb = Value & 0x7F;
      return;
    }
  }
}

STATIC EFI_STATUS
FailSteps (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;

  // Bit 7 marks the failure while the last step's code stays readable.
  Table->WriteIo8 (POST_CODE_PORT, (UINT8)(Table->ReadIo8 (POST_CODE_PORT) | BIT7));
  return EFI_DEVICE_ERROR;
}

// Status 24 from a fast run: a custom profile in the policy falls back to standard.
STATIC VOID
DropCustomProfile (
  IN OUT VOID  *MemoryConfig
  )
{
  UINT32  Offset;

  for (Offset = 29; Offset <= 54; Offset++) {
    ConfigBlockWrite8 (MemoryConfig, Offset, 0);
  }
  ConfigBlockWrite16 (MemoryConfig, 78, 0);
  ConfigBlockWrite32 (MemoryConfig, 64, ConfigBlockRead32 (MemoryConfig, 64) & ~MEM_CONFIG_FLAG_DOUBLED_RATIO);
}

/**
  Runs a step table until it succeeds or fails for good: 22 with a lower running ratio and 24
  rerun the table as cold (at most twice, never on an S3 resume), 23 tells the ME first.

  @retval EFI_SUCCESS       the table ran through.
  @retval EFI_DEVICE_ERROR  it failed; port 0x80 bit 7 marks it.
**/
EFI_STATUS
RunStepsWithReruns (
  IN OUT MEMORY_INIT_CONTEXT     *Context,
  IN     CONST EFI_PEI_SERVICES  **PeiServices,
  IN     MEMORY_INIT_BLOCKS      *Blocks,
  IN     EFI_BOOT_MODE           BootMode,
  IN     CONST MEMORY_INIT_STEP  *Table,
  IN     UINT32                  RowCount,
  IN OUT MEMORY_INIT_MODE        *Candidate
  )
{
  MEMORY_INIT_STATUS  Status;
  UINT32              Reruns = 0;

  for ( ; ; ) {
    if (Context->Inputs.Mode == MEM_MODE_COLD) {
      PciConfigWrite8 (Context, 0, 31, 2, 0xA2, 0);
    }
    Status = RunMemoryInitStepTable (Context, Table, RowCount);
    if (Status == MEM_STATUS_SUCCESS) {
      return EFI_SUCCESS;
    }
    if (Status == MEM_STATUS_FREQUENCY_ERROR) {
      UINT8  Running = 0;
      GetCurrentFrequency (Context, NULL, &Running, NULL, NULL);
      if (Running < Context->Outputs.Ratio) {
        Status = MEM_STATUS_COLD_BOOT_REQUIRED;
      }
    }
    if (Status == MEM_STATUS_FATAL) {
      SendDramInitDoneToMe (1, 0);
      ReportCheckpoint (Context, MEM_CHECKPOINT_FATAL);
      (*PeiServices)->ReportStatusCode (PeiServices, EFI_ERROR_CODE, MEM_STATUS_CODE_NONE_DETECTED, 0, NULL, NULL);
      return FailSteps (Context);
    }
    // A resume cannot retrain, and a controller that keeps asking gets two reruns at most.
    if ((Status != MEM_STATUS_COLD_BOOT_REQUIRED) || (BootMode == BOOT_ON_S3_RESUME) || (Reruns >= MEM_MAX_RERUNS)) {
      return FailSteps (Context);
    }
    Reruns++;
    if (Context->Inputs.Mode == MEM_MODE_FAST) {
      if (Context->Inputs.Config.TimingProfile != 0) {
        DropCustomProfile (Blocks->MemoryConfig);
      }
      Context->Inputs.Mode = ReadMemoryInputs (Context, Blocks->SaPlatform, Blocks->Graphics, Blocks->MemoryConfig,
                                               Blocks->PlatformConfig, Blocks->Policy, BootMode, MEM_MODE_COLD);
      *Candidate = MEM_MODE_COLD;
    } else {
      Context->Inputs.Mode = MEM_MODE_COLD;
    }
    // A rerun starts from clean outputs, as a restart does, so nothing is counted twice.
    Context->Inputs.CallTable->SetMemory (&Context->Outputs, sizeof (Context->Outputs), 0);
    Context->Inputs.CallTable->SetMemory (Context->RegisterCache, sizeof (MEMORY_INIT_REGISTER_CACHE), 0);
    Context->Outputs.Size       = MEMORY_INIT_OUTPUTS_SIZE;
    Context->RegisterCache->Size = MEMORY_INIT_CACHE_SIZE;
  }
}

// The cold and fast first-page pattern: each byte holds its address's low byte, 20 times over.
STATIC BOOLEAN
FirstPagePatternHolds (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table = Context->Inputs.CallTable;
  UINT32                      Round;
  UINT32                      Address;
  UINT32                      Expected;

  for (Round = 0; Round < 20; Round++) {
    for (Address = 0; Address < 0x1000; Address++) {
      Table->WriteMmio8 (Address, (UINT8)Address);
    }
    for (Address = 0; Address < 0x1000; Address += 4) {
      Expected = (Address & 0xFF) | (((Address + 1) & 0xFF) << 8) | (((Address + 2) & 0xFF) << 16) | (((Address + 3) & 0xFF) << 24);
      if (Table->ReadMmio32 (Address) != Expected) {
        return FALSE;
      }
    }
  }
  return TRUE;
}

STATIC EFI_STATUS
CheckFirstPage (
  IN MEMORY_INIT_CONTEXT     *Context,
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN MEMORY_INIT_MODE        Candidate
  )
{
  if (Candidate == MEM_MODE_S3) {
    return EFI_SUCCESS;
  }
  if (Candidate == MEM_MODE_WARM) {
    if (TestFirstPage () == 1) {
      ReportCheckpoint (Context, MEM_CHECKPOINT_FIRST_PAGE);
      return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
  }
  if (FirstPagePatternHolds (Context)) {
    return EFI_SUCCESS;
  }
  if ((Candidate == MEM_MODE_FAST) && (Context->Inputs.Config.ResetOnFastTestFailure != 0)) {
    Context->Inputs.CallTable->WriteIo16 (POST_CODE_PORT, 0);
    (*PeiServices)->ResetSystem2 (EfiResetCold, EFI_SUCCESS, 0, NULL);
    CpuDeadLoop ();
  }
  ReportCheckpoint (Context, MEM_CHECKPOINT_FIRST_PAGE);
  return EFI_DEVICE_ERROR;
}

STATIC VOID
TellMeDramIsReady (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN MEMORY_INIT_BLOCKS   *Blocks,
  IN MEMORY_INIT_MODE     FirstCandidate
  )
{
  UINT8  Status = 0;

  if ((FirstCandidate == MEM_MODE_WARM) &&
      ((Context->Inputs.Mode == MEM_MODE_COLD) || ((ConfigBlockRead8 (Blocks->PlatformConfig, MEM_PLATFORM_OPTIONS_OFFSET) & BIT0) != 0))) {
    Status = 3;     // memory content not kept
  }
  if ((Context->Inputs.MeUmaMb <= 64) && (PciExpressRead32 (Context, 0, ME_PCI_DEVICE, 0, 0x10) != 0xFFFFFFFF)) {
    // The ME's answer changes nothing here.
    SendDramInitDoneToMe (Status, 0);
  }
}

STATIC VOID
PublishHobs (
  IN MEMORY_INIT_CONTEXT     *Context,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_HOB_GUID_TYPE  *Hob;

  if (!EFI_ERROR ((*PeiServices)->CreateHob (PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                             (UINT16)(sizeof (EFI_HOB_GUID_TYPE) + Context->SaveData.Size), (VOID **)&Hob))) {
    CopyGuid (&Hob->Name, &gMemoryInitSaveDataHobGuid);
    CopyMem (Hob + 1, &Context->SaveData, Context->SaveData.Size);
  }
  BuildMemoryInfoHob (Context);
  if (Context->Inputs.LogBuffer != NULL) {
    FillMemoryInitLogHobHeader (Context, Context->Inputs.LogBuffer);
  }
}

/** Zeroes the context, the register cache and the call table and links them as every step expects. **/
VOID
InitContext (
  OUT MEMORY_INIT_CONTEXT         *Context,
  OUT MEMORY_INIT_REGISTER_CACHE  *Cache,
  OUT MEMORY_PLATFORM_CALL_TABLE  *Table,
  IN  CONST EFI_PEI_SERVICES      **PeiServices,
  IN  UINT32                      *Argument
  )
{
  ZeroMem (Context, sizeof (*Context));
  ZeroMem (Cache, sizeof (*Cache));
  ZeroMem (Table, sizeof (*Table));
  Context->Signature              = MEMORY_INIT_CONTEXT_SIGNATURE;
  Context->Size                   = MEMORY_INIT_CONTEXT_SIZE;
  Context->SaveData.Size          = MEMORY_INIT_SAVE_DATA_SIZE;
  Context->Outputs.Size           = MEMORY_INIT_OUTPUTS_SIZE;
  Context->RegisterCache          = Cache;
  Cache->Size                     = MEMORY_INIT_CACHE_SIZE;
  Cache->PeiServices              = PeiServices;
  Context->Inputs.CallTable       = Table;
  Context->Inputs.PeiServices     = PeiServices;
  Context->Inputs.NotifyArgument  = Argument;
}

/**
  Initialises DRAM and installs memory.

  @retval EFI_SUCCESS            memory is installed.
  @retval EFI_INVALID_PARAMETER  the policy PPI or one of its four memory blocks is missing.
  @retval EFI_NOT_FOUND          an S3 resume without usable saved data.
  @retval EFI_DEVICE_ERROR       a step failed for good, or the first page does not hold.
  @retval other                  InstallSystemMemory's error.
**/
EFI_STATUS
InitializeMemory (
  IN UINT32                  Argument,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  MEMORY_INIT_CONTEXT         Context;
  MEMORY_INIT_REGISTER_CACHE  Cache;
  MEMORY_PLATFORM_CALL_TABLE  Table;
  MEMORY_INIT_BLOCKS          Blocks;
  EFI_BOOT_MODE               BootMode;
  MEMORY_INIT_MODE            Candidate;
  MEMORY_INIT_MODE            FirstCandidate;
  MEMORY_INIT_MODE            Mode;
  BOOLEAN                     Valid;
  UINT8                       Replaced;
  EFI_STATUS                  Status;

  InitContext (&Context, &Cache, &Table, PeiServices, &Argument);
  if (EFI_ERROR (LocateBlocks (PeiServices, &Blocks))) {
    return EFI_INVALID_PARAMETER;
  }
  SetUpPlatformCallTable (&Context, Blocks.MemoryConfig, Blocks.PlatformConfig);
  // The controller is reached from the mode choice on, before the inputs are read.
  Context.Inputs.MchBar         = ConfigBlockRead32 (Blocks.SaPlatform, SA_PLATFORM_MCHBAR_OFFSET);
  Context.Inputs.PciExpressBase = 0xF0000000;
  Context.Inputs.HpetBase       = 0xFED00000;
  (*PeiServices)->GetBootMode (PeiServices, &BootMode);
  if (BootMode != BOOT_ON_S3_RESUME) {
    CreateLog (&Context, PeiServices, Blocks.MemoryConfig);
  }
  ReportCheckpoint (&Context, MEM_CHECKPOINT_START);
  ClearTxtMemoryLock (&Context);
  Candidate = (BootMode == BOOT_ON_S3_RESUME) ? MEM_MODE_S3 : (IsDramContentRetained (&Context) == 1) ? MEM_MODE_WARM : MEM_MODE_COLD;
  FirstCandidate = Candidate;
  SetCpuCodes (&Context, Context.Inputs.Cpuid, Context.Inputs.CpuStepping);
  Valid = LoadSavedData (&Context, PeiServices, &Blocks, BootMode);
  if ((BootMode == BOOT_ON_S3_RESUME) && !Valid) {
    return EFI_NOT_FOUND;
  }
  if (Candidate == MEM_MODE_COLD) {
    Replaced = 0;
    CheckCpuReplacedWithMe (&Replaced);
    Valid = Valid && (Replaced != 1);
  }
  Status = ChooseMemoryMode (&Context, &Blocks, Candidate, Valid, BootMode, &Mode);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // From here the candidate is the chosen path; only a fast run that must retrain changes it.
  Candidate = Mode;
  ReadCarveOuts (&Context, PeiServices);
  Context.Inputs.Mode = ReadMemoryInputs (&Context, Blocks.SaPlatform, Blocks.Graphics, Blocks.MemoryConfig,
                                          Blocks.PlatformConfig, Blocks.Policy, BootMode, Mode);
  WaitForMeMemory (&Context);
  Status = RunStepsWithReruns (&Context, PeiServices, &Blocks, BootMode, mMemoryInitSteps, MEMORY_INIT_STEP_COUNT, &Candidate);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = CheckFirstPage (&Context, PeiServices, Candidate);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  TellMeDramIsReady (&Context, &Blocks, FirstCandidate);
  if (((Candidate == MEM_MODE_COLD) || (Candidate == MEM_MODE_FAST)) && (BootMode == BOOT_ON_FLASH_UPDATE)) {
    (*PeiServices)->SetBootMode (PeiServices, BOOT_WITH_FULL_CONFIGURATION);
    BootMode = BOOT_WITH_FULL_CONFIGURATION;
  }
  if (BootMode == BOOT_ON_S3_RESUME) {
    PciConfigWrite8 (&Context, 0, 31, 2, 0xA2, 0x80);
  } else {
    PublishHobs (&Context, PeiServices);
  }
  Status = InstallSystemMemory (&Context, PeiServices, BootMode, Blocks.SaPlatform);
  ReportCheckpoint (&Context, MEM_CHECKPOINT_END);
  return Status;
}
