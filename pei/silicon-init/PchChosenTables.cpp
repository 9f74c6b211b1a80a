/** @file  ======== PCH TABLE VALUES CHOSEN BY THIS MODULE ========
           The hardware fixes the shape of these three tables and a few of their entries; the rest
           were chosen here, consistent with the fixed entries. Keep every chosen value in this file
           so a board bring-up can check and change them in one place:
             1. the PSF2 (0xBB) offsets of the secondary-segment devices;
             2. the PSF1 grant-count channel indices of each root port;
             3. the GPIO group rows after the first LP row.
           ================================================================ **/
#include "PchChosenTables.h"

//
// 1. PSF2 secondary-segment devices, LP only (the H series disables none through this table).
//    Device bases on PSF2 are 0x100 apart, like every PSF device; 0x600 is taken by the device the
//    fuse-disable step writes directly (0x61C).
//
STATIC CONST UINT16  mPsfSecondaryDeviceOffsetLp[] = { 0x0200, 0x0300, 0x0400, 0x0500 };

//
// 2. Grant-count channels. Root port i (= 4 × controller + port) uses channels 2i and 2i + 1 of
//    bank A and channel i of bank B, so every port has its own registers and the banks stay
//    below the next bank on every series.
//
#define GRANT(Port)  { { (UINT8)(2 * (Port)), (UINT8)(2 * (Port) + 1) }, (UINT8)(Port) }
STATIC CONST PSF_GRANT_CHANNELS  mPsfGrantChannels[6][PCH_PORTS_PER_PCIE_CONTROLLER] = {
  { GRANT (0),  GRANT (1),  GRANT (2),  GRANT (3)  },
  { GRANT (4),  GRANT (5),  GRANT (6),  GRANT (7)  },
  { GRANT (8),  GRANT (9),  GRANT (10), GRANT (11) },
  { GRANT (12), GRANT (13), GRANT (14), GRANT (15) },
  { GRANT (16), GRANT (17), GRANT (18), GRANT (19) },
  { GRANT (20), GRANT (21), GRANT (22), GRANT (23) },
};
#undef GRANT

//
// 3. GPIO groups. Every group lives in community 0xAF and has the register layout of the first LP
//    row, moved by 0x1000 per group so that no two groups share a register. Pad counts: LP GPP_A-F
//    24 each, GPP_G 8, GPD 12; H GPP_A-D 24, GPP_E 13, GPP_F-H 24, GPP_I 11, GPD 12.
//
#define GPIO_GROUP(Page, Pads) \
  { PID_GPIO, 0x20 + (Page) * 0x1000, 0xD0 + (Page) * 0x1000, \
    0x100 + (Page) * 0x1000, 0x120 + (Page) * 0x1000, 0x140 + (Page) * 0x1000, 0x160 + (Page) * 0x1000, \
    0x180 + (Page) * 0x1000, 0x1A0 + (Page) * 0x1000, 0x1C0 + (Page) * 0x1000, 0x1E0 + (Page) * 0x1000, \
    0xA0 + (Page) * 0x1000, 0xA4 + (Page) * 0x1000, (UINT16)(0x400 + (Page) * 0x1000), 0, (Pads) }

STATIC CONST GPIO_GROUP_INFO  mGpioGroupsLp[] = {
  { PID_GPIO, 0x20, 0xD0, 0x100, 0x120, 0x140, 0x160, 0x180, 0x1A0, 0x1C0, 0x1E0, 0xA0, 0xA4, 0x400, 0, 24 },  // given
  GPIO_GROUP (1, 24), GPIO_GROUP (2, 24), GPIO_GROUP (3, 24), GPIO_GROUP (4, 24),
  GPIO_GROUP (5, 24), GPIO_GROUP (6, 8),  GPIO_GROUP (7, 12),
};
STATIC CONST GPIO_GROUP_INFO  mGpioGroupsH[] = {
  GPIO_GROUP (0, 24), GPIO_GROUP (1, 24), GPIO_GROUP (2, 24), GPIO_GROUP (3, 24), GPIO_GROUP (4, 13),
  GPIO_GROUP (5, 24), GPIO_GROUP (6, 24), GPIO_GROUP (7, 24), GPIO_GROUP (8, 11), GPIO_GROUP (9, 12),
};
#undef GPIO_GROUP
static_assert (ARRAY_SIZE (mGpioGroupsLp) == 8, "8 LP groups (0x200-0x207)");
static_assert (ARRAY_SIZE (mGpioGroupsH) == 10, "10 H groups (0x100-0x109)");

CONST UINT16 *
GetPsfSecondaryDeviceOffsets (
  IN  UINT8  Series,
  OUT UINTN  *Count
  )
{
  if (Series != PCH_SERIES_LP) {
    *Count = 0;
    return NULL;
  }
  *Count = ARRAY_SIZE (mPsfSecondaryDeviceOffsetLp);
  return mPsfSecondaryDeviceOffsetLp;
}

CONST PSF_GRANT_CHANNELS *
GetPsfGrantChannels (
  IN UINT8  Controller
  )
{
  return (Controller < ARRAY_SIZE (mPsfGrantChannels)) ? mPsfGrantChannels[Controller] : NULL;
}

CONST GPIO_GROUP_INFO *
GetGpioGroupRows (
  IN  UINT8  Series,
  OUT UINTN  *Count
  )
{
  switch (Series) {
    case PCH_SERIES_LP:
      *Count = ARRAY_SIZE (mGpioGroupsLp);
      return mGpioGroupsLp;
    case PCH_SERIES_H:
      *Count = ARRAY_SIZE (mGpioGroupsH);
      return mGpioGroupsH;
    default:
      *Count = 0;
      return NULL;
  }
}
