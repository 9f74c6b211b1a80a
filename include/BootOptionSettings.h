/** @file  BOOT_OPTION_SETTINGS: the 6-byte Setup variable QZ_BootOptions that the boot libraries
           and the fast-boot decision read. **/
#pragma once
#include <UefiBaseType.h>
#include "QzVariables.h"

#define BOOT_OPTION_SETTINGS_VARIABLE  u"QZ_BootOptions"

typedef struct {
  UINT8  NetworkBoot;      // 1: network (PXE) boot allowed
  UINT8  Reserved;         // no question; Setup leaves it alone
  UINT8  FastBoot;         // 1: fast boot requested
  UINT8  StartupDelay;     // 0..12, in steps of 5 seconds
  UINT8  CdromBoot;        // non-zero: CD-ROM options may boot
  UINT8  UsbStorageBoot;   // non-zero: USB storage options may boot
} BOOT_OPTION_SETTINGS;

static_assert (sizeof (BOOT_OPTION_SETTINGS) == 6, "QZ_BootOptions is 6 bytes");
static_assert (OFFSET_OF (BOOT_OPTION_SETTINGS, CdromBoot) == 4, "CD-ROM boot is byte 4");
static_assert (OFFSET_OF (BOOT_OPTION_SETTINGS, UsbStorageBoot) == 5, "USB storage boot is byte 5");
