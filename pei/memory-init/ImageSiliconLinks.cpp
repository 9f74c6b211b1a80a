/** @file  The TXT functions of SiliconInitPei that memory initialisation calls, as the image links
           them until their part of the module is built: no TXT answers. Built into the image only; host builds link the
           doubles of platform/host. Remove this file when those functions land. **/
#include "SiliconInitPeiInternal.h"

UINT32 GetGetsecCapabilities (VOID) { return 0; }
EFI_STATUS LaunchBiosAcmAfterMemoryInit (VOID) { return EFI_SUCCESS; }
