/** @file  PCH identification from the LPC device's PCI identity (series, generation, stepping,
           supported) and the port and controller counts derived from it. Owns the device-id table.
           Nothing is cached: the module runs in place, so every call reads the LPC identity again. **/
#include "PchLib.h"

typedef struct {
  UINT8  RevisionId;
  UINT8  Stepping;
} PCH_STEPPING_CODE;

typedef struct {
  UINT16                   FirstDeviceId;
  UINT16                   LastDeviceId;
  UINT8                    Series;
  UINT8                    Generation;
  CONST PCH_STEPPING_CODE  *Steppings;
  UINT8                    SteppingCount;
} PCH_DEVICE_ID_RANGE;

STATIC CONST PCH_STEPPING_CODE  mHGen1Steppings[]  = { { 0x10, 1 }, { 0x20, 2 }, { 0x30, 3 }, { 0x31, 4 } };
STATIC CONST PCH_STEPPING_CODE  mHGen2Steppings[]  = { { 0x00, 64 } };
STATIC CONST PCH_STEPPING_CODE  mLpGen1Steppings[] = { { 0x10, 35 }, { 0x11, 36 }, { 0x20, 37 }, { 0x21, 38 } };

#define H1(First, Last)  { First, Last, PCH_SERIES_H, PCH_GENERATION_1, mHGen1Steppings, ARRAY_SIZE (mHGen1Steppings) }
#define H2(First, Last)  { First, Last, PCH_SERIES_H, PCH_GENERATION_2, mHGen2Steppings, ARRAY_SIZE (mHGen2Steppings) }
#define LP1(First, Last) { First, Last, PCH_SERIES_LP, PCH_GENERATION_1, mLpGen1Steppings, ARRAY_SIZE (mLpGen1Steppings) }

// The 50 LPC device ids this module supports, as inclusive ranges.
STATIC CONST PCH_DEVICE_ID_RANGE  mPchDeviceIds[] = {
  H1 (0xA141, 0xA14B), H1 (0xA14D, 0xA14E), H1 (0xA150, 0xA154), H1 (0xA156, 0xA156),
  H1 (0xA2C0, 0xA2C0), H1 (0xA2D0, 0xA2D0),
  H2 (0xA2C1, 0xA2C1), H2 (0xA2C3, 0xA2CA), H2 (0xA2CC, 0xA2CC), H2 (0xA2CE, 0xA2CF),
  H2 (0xA2D1, 0xA2D4),
  LP1 (0x9D41, 0x9D43), LP1 (0x9D46, 0x9D46), LP1 (0x9D48, 0x9D48), LP1 (0x9D4B, 0x9D4B),
  LP1 (0x9D4E, 0x9D4E), LP1 (0x9D50, 0x9D53), LP1 (0x9D56, 0x9D56), LP1 (0x9D58, 0x9D58),
};

/** The LPC device's row of the table, or NULL for another vendor or an unknown id. **/
STATIC
CONST PCH_DEVICE_ID_RANGE *
FindPchDeviceIdRow (
  VOID
  )
{
  UINT32  Identity;
  UINT16  DeviceId;

  Identity = PciRead32 (PCH_LPC_REG (0x00));
  if ((UINT16)Identity != PCH_INTEL_VENDOR_ID) {
    return NULL;
  }

  DeviceId = (UINT16)(Identity >> 16);
  for (UINTN Index = 0; Index < ARRAY_SIZE (mPchDeviceIds); Index++) {
    if ((DeviceId >= mPchDeviceIds[Index].FirstDeviceId) && (DeviceId <= mPchDeviceIds[Index].LastDeviceId)) {
      return &mPchDeviceIds[Index];
    }
  }
  return NULL;
}

/** @return 1 H, 2 LP, 3 unknown. **/
UINT8
GetPchSeries (
  VOID
  )
{
  CONST PCH_DEVICE_ID_RANGE  *Row;

  Row = FindPchDeviceIdRow ();
  return (Row != NULL) ? Row->Series : PCH_SERIES_UNKNOWN;
}

/** @return 1 first generation, 2 second generation, 3 unknown. **/
UINT8
GetPchGeneration (
  VOID
  )
{
  CONST PCH_DEVICE_ID_RANGE  *Row;

  Row = FindPchDeviceIdRow ();
  return (Row != NULL) ? Row->Generation : PCH_GENERATION_UNKNOWN;
}

/** @return the stepping code of the LPC revision id, or 65 for an unknown device or revision. **/
UINT8
GetPchStepping (
  VOID
  )
{
  CONST PCH_DEVICE_ID_RANGE  *Row;
  UINT8                      RevisionId;

  Row = FindPchDeviceIdRow ();
  if (Row == NULL) {
    return PCH_STEPPING_UNKNOWN;
  }

  RevisionId = PciRead8 (PCH_LPC_REG (0x08));
  for (UINTN Index = 0; Index < Row->SteppingCount; Index++) {
    if (Row->Steppings[Index].RevisionId == RevisionId) {
      return Row->Steppings[Index].Stepping;
    }
  }
  return PCH_STEPPING_UNKNOWN;
}

/** @return TRUE for vendor 0x8086 with one of the supported device ids. **/
BOOLEAN
IsPchSupported (
  VOID
  )
{
  return (BOOLEAN)(FindPchDeviceIdRow () != NULL);
}

/** @return the number of PCIe root ports: 20 (H gen 1), 24 (H gen 2), 12 (LP), else 0. **/
UINT8
GetPchMaxPciePortNum (
  VOID
  )
{
  CONST PCH_DEVICE_ID_RANGE  *Row;

  Row = FindPchDeviceIdRow ();
  if (Row == NULL) {
    return 0;
  }
  if (Row->Series == PCH_SERIES_LP) {
    return 12;
  }
  return (Row->Generation == PCH_GENERATION_1) ? 20 : 24;
}

/** @return the number of SATA ports: 8 (H), 3 (LP), else 0. **/
UINT8
GetPchMaxSataPortNum (
  VOID
  )
{
  switch (GetPchSeries ()) {
    case PCH_SERIES_H:  return 8;
    case PCH_SERIES_LP: return 3;
    default:            return 0;
  }
}

/** @return the number of PCIe controllers (four root ports each): 3 (LP), 5 (H gen 1), 6 (H gen 2), else 0. **/
UINT8
GetPchPcieControllerCount (
  VOID
  )
{
  return (UINT8)(GetPchMaxPciePortNum () / PCH_PORTS_PER_PCIE_CONTROLLER);
}
