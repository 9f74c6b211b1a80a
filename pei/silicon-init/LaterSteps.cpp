/** @file  Work of the pre-memory sequence that belongs to a later part of the module (the TXT
           checks on TPM initialisation). It exists under its name so the sequence runs in its
           final order; until its part lands the notify does nothing. Remove it from this file
           when it is built. **/
#include "SiliconInitPeiInternal.h"
#include "CpuMe.h"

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
