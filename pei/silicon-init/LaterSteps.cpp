/** @file  Steps of the pre-memory sequence whose work belongs to later parts of the module (early
           and policy-driven PCH programming, ME devices and HECI, processor and
           system-agent initialisation, the ME global-reset
           request). They exist under their names so the sequence runs in its final order; until
           their parts land they do nothing and say so with EFI_UNSUPPORTED (or, for the PCH step,
           a value whose low byte is not 0x55). Remove each from this file when it is built. **/
#include "SiliconInitPeiInternal.h"
#include "PchHsio.h"

EFI_STATUS
ConfigureMeDevices (
  VOID
  )
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS
InstallHeciAccessPpi (
  VOID
  )
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS
InitCpuPreMem (
  IN CONFIG_BLOCK_TABLE  *Policy
  )
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS
InitSystemAgentPreMem (
  VOID
  )
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS
SendMeGlobalResetRequest (
  VOID
  )
{
  return EFI_UNSUPPORTED;
}

// The ME's HSIO version message comes with the ME pre-memory messages; without them the ME cannot
// be asked, and the table is programmed unchecked.
EFI_STATUS
GetHsioVersionFromMe (
  OUT UINT16  *Version
  )
{
  return EFI_NOT_FOUND;
}
