/** @file  The CMOS bank-2 helpers: read a cell, write a cell (with the checksum when the cell is
           covered by it), recompute the checksum. All access goes through the index/data port
           pair of the access layer; nothing else runs while they are used, so no lock. No state. **/
#include <Uefi.h>
#include <HwAccess.h>
#include <CmosBank2.h>

UINT8
ReadCmosBank2 (
  IN UINT8  Index
  )
{
  IoWrite8 (CMOS_BANK2_INDEX_PORT, Index);
  return IoRead8 (CMOS_BANK2_DATA_PORT);
}

VOID
WriteCmosBank2 (
  IN UINT8        ChecksumIndex,
  IN CONST UINT8  *Value,
  IN UINT8        Index
  )
{
  if (Value == NULL) {
    return;
  }

  IoWrite8 (CMOS_BANK2_INDEX_PORT, Index);
  IoWrite8 (CMOS_BANK2_DATA_PORT, *Value);
  if ((ChecksumIndex >= CMOS_BANK2_CHECKSUM_FIRST) && (ChecksumIndex <= CMOS_BANK2_CHECKSUM_LAST)) {
    UpdateCmosBank2Checksum ();
  }
}

UINT8
UpdateCmosBank2Checksum (
  VOID
  )
{
  UINT16  Sum;
  UINT8   Index;

  Sum = 0;
  for (Index = CMOS_BANK2_CHECKSUM_FIRST; Index <= CMOS_BANK2_CHECKSUM_LAST; Index++) {
    Sum = (UINT16)(Sum + ReadCmosBank2 (Index));
  }

  IoWrite8 (CMOS_BANK2_INDEX_PORT, CMOS_BANK2_CHECKSUM_HIGH);
  IoWrite8 (CMOS_BANK2_DATA_PORT, (UINT8)(Sum >> 8));
  IoWrite8 (CMOS_BANK2_INDEX_PORT, CMOS_BANK2_CHECKSUM_LOW);
  IoWrite8 (CMOS_BANK2_DATA_PORT, (UINT8)Sum);
  return (UINT8)Sum;
}
