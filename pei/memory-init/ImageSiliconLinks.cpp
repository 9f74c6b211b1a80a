/** @file  The processor, ME and TXT functions of SiliconInitPei that memory initialisation calls,
           as the image links them until their part of the module is built: no processor is
           recognised, no ME or TXT answers. Built into the image only; host builds link the
           doubles of platform/host. Remove this file when those functions land. **/
#include "SiliconInitPeiInternal.h"

UINT32 GetCpuFamilyModel (VOID) { return 0; }
UINT8 GetCpuStepping (VOID) { return 0; }
VOID ProgramPrmrr (IN UINT32 Base, IN UINT32 Size) {}
EFI_STATUS CheckCpuReplacedWithMe (OUT UINT8 *Replaced) { *Replaced = 0; return EFI_UNSUPPORTED; }
EFI_STATUS SendDramInitDoneToMe (IN UINT8 MemoryStatus, IN UINT32 Value) { return EFI_UNSUPPORTED; }
UINT32 GetGetsecCapabilities (VOID) { return 0; }
EFI_STATUS LaunchBiosAcmAfterMemoryInit (VOID) { return EFI_SUCCESS; }
