/** @file  Steps of the pre-memory sequence whose work belongs to later parts of the module (early
           and policy-driven PCH programming, ME devices and HECI, processor and
           system-agent initialisation, the ME global-reset
           request). They exist under their names so the sequence runs in its final order; until
           their parts land they do nothing and say so with EFI_UNSUPPORTED (or, for the PCH step,
           a value whose low byte is not 0x55). Remove each from this file when it is built. **/
#include "SiliconInitPeiInternal.h"
#include "PchHsio.h"
#include "CpuMe.h"

EFI_STATUS
InitPchEarly (
  VOID
  )
{
  return EFI_UNSUPPORTED;
}

// The policy's lane electrical overrides (and the relink wait they need) are not programmed yet:
// the lanes keep the table's values.
VOID
ProgramHsioLaneOverrides (
  IN CONFIG_BLOCK_TABLE  *Policy
  )
{
}

EFI_STATUS
InitSystemAgentPreMem (
  VOID
  )
{
  return EFI_UNSUPPORTED;
}

// The TXT checks run from the TPM-initialisation notify that the processor step registers; they
// come with the TXT part of the module and do nothing until then.
EFI_STATUS
EFIAPI
CheckTxtOnTpmInitDone (
  IN EFI_PEI_SERVICES           **PeiServices,
  IN EFI_PEI_NOTIFY_DESCRIPTOR  *NotifyDescriptor,
  IN VOID                       *Ppi
  )
{
  return EFI_SUCCESS;
}
