/** @file  Doubles of the platform's protocols that the boot-option library meets, built on the
           doubles mechanism (HostDoubles.h). Each table lives for the process; install it for
           every POST with InstallDoubleEachPost and script it through HostDouble (name):
             "BOOT_MODE_QUERY_PROTOCOL"    member "QueryBootMode"
             "BOOT_DEVICE_CLASS_PROTOCOL"  member "Initialize"; the class lists and protected
                                           descriptions (slots 43-45) are data the test fills. **/
#pragma once
#include "HostDoubles.h"

#include <BootDeviceClass.h>
#include <BootModeQuery.h>

namespace QzHost {

BOOT_MODE_QUERY_PROTOCOL    &BootModeQueryDouble ();
BOOT_DEVICE_CLASS_PROTOCOL  &BootDeviceClassDouble ();   // slots 0-39, 41, 42 and the data slots NULL

}  // namespace QzHost
