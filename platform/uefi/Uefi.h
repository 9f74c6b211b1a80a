/** @file  Umbrella header for DXE code: base types and the UEFI service tables. **/
#pragma once
#include "UefiBaseType.h"
#include "UefiServiceTables.h"
