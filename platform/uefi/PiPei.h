/** @file  Umbrella header for PEI code. **/
#pragma once
#include "UefiBaseType.h"
#include "UefiSpec.h"
#include "Pi/PiPeiCis.h"
