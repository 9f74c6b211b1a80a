/** @file  Entry points of SiliconInitPei: the module entry, which does the PCH work that precedes any
           policy and waits for the platform's pre-memory silicon policy, and the policy notify,
           which runs the pre-memory silicon sequence from its step table. **/
#include "SiliconInitPeiInternal.h"
#include <DebugLog.h>

//
// The pre-memory sequence. Its steps' statuses are logged, never acted on: a step that meets
// absent hardware reports it itself and the next step still runs. The one dependency is the
// HECI PPI, which is installed only when the ME devices were set up.
//
typedef struct {
  CONST EFI_PEI_SERVICES  **PeiServices;
  CONFIG_BLOCK_TABLE      *Policy;
  EFI_STATUS              MeStatus;
} PRE_MEM_CONTEXT;

typedef EFI_STATUS (*PRE_MEM_STEP_FUNCTION) (IN OUT PRE_MEM_CONTEXT *Context);

typedef struct {
  CONST CHAR8            *Name;
  PRE_MEM_STEP_FUNCTION  Run;
} PRE_MEM_STEP;

STATIC EFI_STATUS StepConfigureMeDevices (IN OUT PRE_MEM_CONTEXT *Context)
{
  Context->MeStatus = ConfigureMeDevices ();
  return Context->MeStatus;
}

STATIC EFI_STATUS StepInstallHeciAccessPpi (IN OUT PRE_MEM_CONTEXT *Context)
{
  return EFI_ERROR (Context->MeStatus) ? EFI_NOT_STARTED : InstallHeciAccessPpi ();
}

STATIC EFI_STATUS StepInitPchPreMem (IN OUT PRE_MEM_CONTEXT *Context)
{
  // The PCH step reports completion as a value whose low byte is 0x55.
  return ((InitPchPreMem (Context->Policy) & 0xFF) == 0x55) ? EFI_SUCCESS : EFI_NOT_STARTED;
}

STATIC EFI_STATUS StepInitCpuPreMem (IN OUT PRE_MEM_CONTEXT *Context)
{
  return InitCpuPreMem (Context->Policy);
}

STATIC EFI_STATUS StepPresetSleepTypeS5 (IN OUT PRE_MEM_CONTEXT *Context)
{
  PresetSleepTypeS5 ();
  return EFI_SUCCESS;
}

STATIC EFI_STATUS StepInitSystemAgentPreMem (IN OUT PRE_MEM_CONTEXT *Context)
{
  return InitSystemAgentPreMem ();
}

STATIC EFI_STATUS StepRegisterMemoryInitNotify (IN OUT PRE_MEM_CONTEXT *Context)
{
  return RegisterMemoryInitNotify ();
}

STATIC CONST PRE_MEM_STEP  mPreMemSteps[] = {
  { "ConfigureMeDevices",       StepConfigureMeDevices       },
  { "InstallHeciAccessPpi",     StepInstallHeciAccessPpi     },
  { "InitPchPreMem",            StepInitPchPreMem            },
  { "InitCpuPreMem",            StepInitCpuPreMem            },
  { "PresetSleepTypeS5",        StepPresetSleepTypeS5        },
  { "InitSystemAgentPreMem",    StepInitSystemAgentPreMem    },
  { "RegisterMemoryInitNotify", StepRegisterMemoryInitNotify },
};

// Runs at the dispatch point after the platform installs its policy, not inside that InstallPpi.
STATIC CONST EFI_PEI_NOTIFY_DESCRIPTOR  mPreMemSiliconPolicyNotify = {
  EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
  &gPreMemSiliconPolicyPpiGuid,
  RunPreMemSiliconInit
};

/**
  Notify on PRE_MEM_SILICON_POLICY_PPI: runs the pre-memory silicon sequence, unless the platform
  installed the bypass PPI.

  @retval EFI_SUCCESS  always; the steps' statuses are logged, not passed on.
**/
EFI_STATUS
EFIAPI
RunPreMemSiliconInit (
  IN EFI_PEI_SERVICES           **PeiServices,
  IN EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyDescriptor,
  IN VOID                       *Ppi
  )
{
  CONST EFI_PEI_SERVICES  **Services;
  PRE_MEM_CONTEXT         Context;
  VOID                    *Bypass;
  EFI_STATUS              Status;

  Services = (CONST EFI_PEI_SERVICES **)PeiServices;
  if ((*Services)->LocatePpi (Services, &gPreMemInitBypassPpiGuid, 0, NULL, &Bypass) == EFI_SUCCESS) {
    LOG_INFO ("pre-memory silicon initialisation bypassed\n");
    return EFI_SUCCESS;
  }

  Context.PeiServices = Services;
  Context.Policy      = NULL;
  Context.MeStatus    = EFI_NOT_STARTED;
  Status = (*Services)->LocatePpi (Services, &gPreMemSiliconPolicyPpiGuid, 0, NULL, (VOID **)&Context.Policy);
  if (EFI_ERROR (Status) || (Context.Policy == NULL)) {
    LOG_ERROR ("pre-memory silicon policy not found: %r\n", Status);
    return EFI_SUCCESS;
  }

  for (UINTN Index = 0; Index < ARRAY_SIZE (mPreMemSteps); Index++) {
    Status = mPreMemSteps[Index].Run (&Context);
    LOG_INFO ("%a: %r\n", mPreMemSteps[Index].Name, Status);
  }
  return EFI_SUCCESS;
}

/**
  Module entry: caches the SMBus I/O base, does the PCH work that precedes any policy, and
  registers the notify that runs the pre-memory sequence once the policy is installed.

  @retval EFI_SUCCESS  always.
**/
EFI_STATUS
EFIAPI
SiliconInitPeiEntryPoint (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  SILICON_INIT_PEI_STATE  *State;
  EFI_STATUS              Status;

  State = CreateSiliconInitPeiState (PeiServices);
  if (State != NULL) {
    CacheSmbusIoBase (State);
  } else {
    LOG_ERROR ("no room for the module state; the SMBus base and the watchdog's known-reset flag are not kept\n");
  }

  InitPchBeforePolicy (PeiServices);

  Status = (*PeiServices)->NotifyPpi (PeiServices, &mPreMemSiliconPolicyNotify);
  if (EFI_ERROR (Status)) {
    LOG_ERROR ("policy notify not registered: %r\n", Status);
  }
  return EFI_SUCCESS;
}
