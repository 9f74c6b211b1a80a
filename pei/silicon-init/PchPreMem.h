/** @file  The PCH initialisation before memory, early (before any policy) and policy-driven, and
           their steps. **/
#pragma once
#include <PiPei.h>
#include <SiliconPolicy.h>

VOID InitPchDebug (IN CONFIG_BLOCK_TABLE *Policy);
VOID DisableTraceHub (VOID);
VOID InitHpet (IN CONFIG_BLOCK_TABLE *Policy);
VOID RemovePort80Decode (IN CONFIG_BLOCK_TABLE *Policy);

VOID InitPchEarlyRegisters (IN UINT32 Pwrm);
VOID ProbeSataIndexedRegisters (VOID);
VOID DisableFusedOffDevices (IN UINT32 Pwrm);
