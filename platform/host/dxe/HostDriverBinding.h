/** @file  The driver binding protocol as the core's ConnectController needs it: the shared UEFI
           header, kept under this name for the simulation and its tests. **/
#pragma once
#include <Uefi.h>
#include <Protocol/DriverBinding.h>
