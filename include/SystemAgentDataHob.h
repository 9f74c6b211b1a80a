/** @file  SYSTEM_AGENT_DATA_HOB: the system agent's GUID HOB of 107 data bytes. Its offsets count from
           the start of the HOB, the 24-byte GUID header included (data byte 0 is +24): two carve-out
           entries of 8 bytes {u8 type, u8 size in MB, u32 base, 2 bytes} at +24 (type 1, DPR) and +32
           (type 2), which memory initialisation reads for their sizes and fills with their bases,
           and one byte per PEG port at +125..+127. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gSystemAgentDataHobGuid = { 0x762FA2E6, 0xEA3B, 0x41C8, { 0x8C, 0x52, 0x63, 0x76, 0x6D, 0x70, 0x39, 0xE0 } };

#define SYSTEM_AGENT_DATA_HOB_SIZE         107
#define SYSTEM_AGENT_DATA_CARVE_OUT0       24
#define SYSTEM_AGENT_DATA_CARVE_OUT1       32
#define SYSTEM_AGENT_DATA_PEG_BYTES        125
