/** @file  The policy-driven PCH initialisation before memory and its steps. **/
#pragma once
#include <PiPei.h>
#include <SiliconPolicy.h>

VOID InitPchDebug (IN CONFIG_BLOCK_TABLE *Policy);
VOID DisableTraceHub (VOID);
VOID InitHpet (IN CONFIG_BLOCK_TABLE *Policy);
VOID RemovePort80Decode (IN CONFIG_BLOCK_TABLE *Policy);
