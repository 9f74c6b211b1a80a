/** @file  The services every POST of the simulated platform starts with, installed right after
           the core is made and before any image runs. **/
#include "DxeInternal.h"
#include "HostConsole.h"
#include "HostStorage.h"

namespace QzHost {

void
InstallPlatformServices (DxeCore &Core)
{
  InstallConsole (Core);
  InstallHii (Core);
  InstallSmbios (Core);
  InstallServices (Core);
  InstallDoubles (Core);
  InstallStorage (Core);
}

}  // namespace QzHost

namespace QzHost {

void
ResetModels ()
{
  HostConsole ().Reset ();
  HostStorage ().Reset ();
}

}  // namespace QzHost
