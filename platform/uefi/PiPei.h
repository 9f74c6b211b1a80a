/** @file  Umbrella header for PEI code: base types, the UEFI tables' shared types, the PEI services and
           the PI definitions shared by every phase (status codes, boot modes, HOBs, SMRAM descriptors). **/
#pragma once
#include "UefiBaseType.h"
#include "UefiServiceTables.h"
#include "Pi/PiPeiCis.h"
#include "Pi/PiMultiPhase.h"
