/** @file  Steps of the pre-memory sequence whose work belongs to later parts of the module (the
           system-agent initialisation, the TXT checks on TPM initialisation). They exist under
           their names so the sequence runs in its final order; until their parts land the step
           says so with EFI_UNSUPPORTED and the notify does nothing. Remove each from this file
           when it is built. **/
#include "SiliconInitPeiInternal.h"
#include "CpuMe.h"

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
