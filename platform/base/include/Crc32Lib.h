/** @file  CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial and final value
           0xFFFFFFFF), the CRC the UEFI table headers and GPT use. **/
#pragma once
#include <UefiBaseType.h>

// CRC-32 of Length bytes of Buffer; 0 for Length 0.
UINT32  CalculateCrc32 (IN CONST VOID *Buffer, IN UINTN Length);
