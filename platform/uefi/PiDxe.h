/** @file  Umbrella header for DXE code that uses PI services: the UEFI tables plus the DXE services table,
           HOBs and the other PI definitions shared by every phase. **/
#pragma once
#include "Uefi.h"
#include "Pi/PiMultiPhase.h"
#include "Pi/PiDxeCis.h"
