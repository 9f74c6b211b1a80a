/** @file  Accessors of the PCH tables whose values this module chose (PchChosenTables.cpp). **/
#pragma once
#include "PchLib.h"

// The PSF1 grant-count channels of one root port: two in bank A, one in bank B.
typedef struct {
  UINT8  BankA[2];
  UINT8  BankB;
} PSF_GRANT_CHANNELS;

/** The secondary-segment device offsets of Series, or NULL when the series has none. **/
CONST UINT16 *GetPsfSecondaryDeviceOffsets (IN UINT8 Series, OUT UINTN *Count);

/** The four ports' grant-count channels of a controller (Controller below 6). **/
CONST PSF_GRANT_CHANNELS *GetPsfGrantChannels (IN UINT8 Controller);

/** The GPIO group rows of Series, or NULL when the series is unknown. **/
CONST GPIO_GROUP_INFO *GetGpioGroupRows (IN UINT8 Series, OUT UINTN *Count);
