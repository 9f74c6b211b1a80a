/** @file  CRC-32 (IEEE 802.3, reflected) over a lookup table computed at compile time into
           read-only data, so images that execute in place can use it. **/
#include "Crc32Lib.h"
#include "DebugLog.h"

#define CRC32_POLYNOMIAL  0xEDB88320U

typedef struct {
  UINT32  Entry[256];
} CRC32_TABLE;

STATIC
constexpr
CRC32_TABLE
BuildCrc32Table (
  VOID
  )
{
  CRC32_TABLE  Table = {};

  for (UINT32 Index = 0; Index < 256; Index++) {
    UINT32  Value = Index;
    for (UINT32 Bit = 0; Bit < 8; Bit++) {
      Value = (Value & 1) ? (Value >> 1) ^ CRC32_POLYNOMIAL : (Value >> 1);
    }
    Table.Entry[Index] = Value;
  }
  return Table;
}

STATIC constexpr CRC32_TABLE  mCrc32Table = BuildCrc32Table ();

UINT32
CalculateCrc32 (
  IN CONST VOID  *Buffer,
  IN UINTN       Length
  )
{
  CONST UINT8  *Bytes;
  UINT32       Crc;
  UINTN        Index;

  ASSERT ((Length == 0) || (Buffer != NULL));
  if (Length == 0) {
    return 0;
  }
  Bytes = (CONST UINT8 *)Buffer;
  Crc   = 0xFFFFFFFFU;
  for (Index = 0; Index < Length; Index++) {
    Crc = mCrc32Table.Entry[(Crc ^ Bytes[Index]) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFU;
}
