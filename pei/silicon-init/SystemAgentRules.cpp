/** @file  Rules of the system agent that work on values alone: the option-ROM walk (the ROM is
           the card's, outside input), the MMIO size below 4 GB, the carve-out size and the margin
           logarithm of the Gen3 preset search. Owns no state. **/
#include "SystemAgentLib.h"

#define ROM_SIGNATURE          0xAA55
#define ROM_BLOCK              512
#define ROM_MACHINE_TYPE       0x0A
#define ROM_PCIR_OFFSET        0x18
#define PCIR_IMAGE_LENGTH      16
#define PCIR_CODE_TYPE         20
#define PCIR_INDICATOR         21
#define PCIR_MIN_LENGTH        24
#define PCIR_LAST_IMAGE        BIT7
#define CODE_TYPE_LEGACY       0
#define CODE_TYPE_EFI          3
#define MACHINE_X64            0x8664
#define MACHINE_EBC            0x0EBC

// The walk reads the ROM through one of two readers: a buffer (a copy, the fuzz target) or the
// card's decoded ROM window (byte reads of MMIO).
typedef UINT8 (*ROM_READ8)(IN CONST VOID *Rom, IN UINT64 Offset);

STATIC
UINT8
BufferRead8 (
  IN CONST VOID  *Rom,
  IN UINT64      Offset
  )
{
  return ((CONST UINT8 *)Rom)[Offset];
}

STATIC
UINT8
WindowRead8 (
  IN CONST VOID  *Rom,
  IN UINT64      Offset
  )
{
  return MmioRead8 ((UINTN)Rom + (UINTN)Offset);
}

STATIC
BOOLEAN
WalkOptionRom (
  IN UINT32       Size,
  IN CONST VOID   *Rom,
  IN ROM_READ8    Read8
  )
{
  UINT64   Offset;
  UINT64   Pcir;
  UINT16   Length;
  UINT8    CodeType;
  UINT16   Machine;
  BOOLEAN  Legacy;
  BOOLEAN  UsableEfi;

#define ROM16(At)  ((UINT16)(Read8 (Rom, (At)) | (Read8 (Rom, (At) + 1) << 8)))
  if (Size < ROM_PCIR_OFFSET + 2) {
    return FALSE;
  }
  if (ROM16 (0) != ROM_SIGNATURE) {
    return FALSE;
  }
  Legacy    = FALSE;
  UsableEfi = FALSE;
  // Every field is read inside [Address, Address + Size); the walk ends at the last-image flag,
  // at an image length of 0 (which would repeat one image forever) or at Size.
  for (Offset = 0; Offset + ROM_PCIR_OFFSET + 2 <= Size; ) {
    if (ROM16 (Offset) != ROM_SIGNATURE) {
      Offset += ROM_BLOCK;
      continue;
    }
    Pcir = ROM16 (Offset + ROM_PCIR_OFFSET);
    if ((Pcir == 0) || ((Pcir & 3) != 0) || (Offset + Pcir + PCIR_MIN_LENGTH > Size) ||
        (Read8 (Rom, Offset + Pcir) != 'P') || (Read8 (Rom, Offset + Pcir + 1) != 'C') ||
        (Read8 (Rom, Offset + Pcir + 2) != 'I') || (Read8 (Rom, Offset + Pcir + 3) != 'R')) {
      break;
    }
    Length   = ROM16 (Offset + Pcir + PCIR_IMAGE_LENGTH);
    CodeType = Read8 (Rom, Offset + Pcir + PCIR_CODE_TYPE);
    Machine  = ROM16 (Offset + ROM_MACHINE_TYPE);
    if (CodeType == CODE_TYPE_LEGACY) {
      Legacy = TRUE;
    } else if ((CodeType == CODE_TYPE_EFI) && ((Machine == MACHINE_X64) || (Machine == MACHINE_EBC))) {
      UsableEfi = TRUE;
    }
    if (((Read8 (Rom, Offset + Pcir + PCIR_INDICATOR) & PCIR_LAST_IMAGE) != 0) || (Length == 0)) {
      break;
    }
    Offset += (UINT64)Length * ROM_BLOCK;
  }
#undef ROM16
  return (BOOLEAN)(Legacy && !UsableEfi);
}

BOOLEAN
IsLegacyOnlyOptionRom (
  IN UINT32       Size,
  IN CONST UINT8  *Address
  )
{
  return (Address == NULL) ? FALSE : WalkOptionRom (Size, Address, BufferRead8);
}

BOOLEAN
IsLegacyOnlyOptionRomAt (
  IN UINT32  Size,
  IN UINTN   Base
  )
{
  return (Base == 0) ? FALSE : WalkOptionRom (Size, (CONST VOID *)Base, WindowRead8);
}

#define MB  (1024ULL * 1024)

UINT16
ChooseMmioSizeMb (
  IN UINT64  TotalMmio,
  IN UINT16  Increment
  )
{
  UINT32  Size;

  if (TotalMmio >= 1024 * MB) {
    Size = 2304;
  } else if (TotalMmio >= 768 * MB) {
    Size = 2048;
  } else if (TotalMmio >= 512 * MB) {
    Size = 1792;
  } else if (TotalMmio > 256 * MB - 1) {
    Size = 1536;
  } else {
    Size = 1280;
  }
  Size += Increment;
  return (UINT16)(((Size == 0) || (Size > 3840)) ? 1024 : Size);
}

UINT8
SecondCarveOutSizeMb (
  IN UINT32  SecurityFlags,
  IN UINT16  S
  )
{
  UINT32  Size;

  if (((SecurityFlags & BIT0) == 0) || ((SecurityFlags & BIT3) != 0)) {
    return 0;
  }
  Size = (((S & BIT9) != 0) && ((S % 1024) != 0)) ? (S / 1024) + 2 : (S / 1024) + 1;
  Size = (Size + 1) & ~1U;
  return (UINT8)Size;
}

UINT32
Log100 (
  IN UINT32  X
  )
{
  UINT64  Value;
  INT64   K;
  INT64   Result;

  if ((X == 0) || (X == 100)) {
    return 0;
  }
  // 64-bit intermediates: x × 1000 passes 2^32 from x = 4,294,968 on, and callers reach 4,000,000.
  Value = X;
  K     = 0;
  while (Value >= 272) {
    Value = Value * 1000 / 2718;
    K    += 100;
  }
  Result = K + ((11578 - 16 * (INT64)Value) * (INT64)Value - 978860) / 10000;
  return (Result < 0) ? 0 : (UINT32)Result;
}

#define MARGIN_COUNT_CAP  40000U

UINT32
InterpolateMargin (
  IN UINT32  Threshold,
  IN UINT32  Failing,
  IN UINT32  Passing,
  IN INT32   Step
  )
{
  INT64  LogThreshold;
  INT64  LogFailing;
  INT64  LogPassing;
  INT64  Result;

  LogThreshold = Log100 (100 * MIN (Threshold, MARGIN_COUNT_CAP));
  LogFailing   = Log100 (100 * MIN (Failing, MARGIN_COUNT_CAP));
  LogPassing   = Log100 (100 * MIN (Passing, MARGIN_COUNT_CAP));
  Result       = (INT64)Step * 100 - 100;
  if (LogFailing != LogPassing) {
    Result += 100 * (LogThreshold - LogPassing) / (LogFailing - LogPassing);
  }
  return (Result < 0) ? 0 : (UINT32)Result;
}
