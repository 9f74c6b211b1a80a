/** @file  CMOS bank 2 (index port 0x72, data port 0x73) and the fast-boot cells in it. **/
#pragma once
#include <UefiBaseType.h>

#define CMOS_BANK2_INDEX_PORT  0x72
#define CMOS_BANK2_DATA_PORT   0x73

// Fast-boot flags; bit 0 set: the last POST armed a fast boot for this one.
#define CMOS_FAST_BOOT_FLAGS   0x6B
#define FAST_BOOT_FLAG_ARMED   BIT0
