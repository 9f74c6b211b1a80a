/** @file  The services every POST of the simulated platform starts with, installed right after
           the core is made and before any image runs. **/
#include "DxeInternal.h"

namespace QzHost {

void
InstallPlatformServices (DxeCore &Core)
{
  InstallHii (Core);
  InstallSmbios (Core);
  InstallServices (Core);
}

}  // namespace QzHost
