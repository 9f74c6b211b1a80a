/** @file  Translation between system physical addresses and DRAM locations (channel, DIMM, rank,
           bank group, bank, row, column), published to the platform. Stateless: every input is a
           register that the memory map and the controller's address decode programmed, read at
           each call, so the services work at any time after memory initialisation. The cores do
           all 64-bit arithmetic through a small operation table, and work in 64-byte lines. **/
#include "MemoryInitInternal.h"

#include <HwAccess.h>
#include <MathLib.h>

// Positions in a map row: a value p >= 6 is line-address bit p - 6, 3..5 the address's own byte-
// offset bits, 0 absent.
#define MAP_DIMM      1
#define MAP_RANK      2
#define MAP_BG1       3
#define MAP_BG0       4
#define MAP_BA1       5
#define MAP_BA0       6
// Rows and columns are stored highest bit first: row bits 16 to 0 fill bytes 7 to 23 and column
// bits 10 to 0 fill bytes 24 to 34.
#define MAP_ROW(i)    (23 - (i))
#define MAP_COLUMN(i) (34 - (i))
// An XOR row shares the map row's numbering up to byte 6. Its byte 7 is the partner of column bit
// 10, while byte 7 of a map row is row bit 16.
#define XOR_COLUMN10  7

// One GB is 2^30 bytes, or 2^24 lines of 64 bytes.
#define LINES_PER_GB_SHIFT  24
#define ADDRESS_38_20       0x7FFFF00000ull


//
// Operations of the public functions: the access layer and the base library.
//
STATIC UINT32 EFIAPI OpIoRead32 (IN UINT16 Port) { return IoRead32 (Port); }
STATIC VOID EFIAPI OpIoWrite32 (IN UINT16 Port, IN UINT32 Value) { IoWrite32 (Port, Value); }
STATIC UINT32 EFIAPI OpMmioRead32 (IN UINTN Address) { return MmioRead32 (Address); }
STATIC UINT64 EFIAPI OpMmioRead64 (IN UINTN Address) { return MmioRead64 (Address); }
STATIC VOID EFIAPI OpCopyMem (OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length) { CopyMem (Destination, Source, Length); }
STATIC VOID EFIAPI OpSetMem (OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value) { SetMem (Buffer, Length, Value); }
STATIC UINT64 EFIAPI OpLShiftU64 (IN UINT64 Value, IN UINTN Count) { return LShiftU64 (Value, Count); }
STATIC UINT64 EFIAPI OpRShiftU64 (IN UINT64 Value, IN UINTN Count) { return RShiftU64 (Value, Count); }
STATIC UINT64 EFIAPI OpMultU64x32 (IN UINT64 Value, IN UINT32 Multiplier) { return MultU64x32 (Value, Multiplier); }
STATIC UINT64 EFIAPI OpDivU64x32Remainder (IN UINT64 Value, IN UINT32 Divisor, OUT UINT32 *Remainder)
{
  return DivU64x32Remainder (Value, Divisor, Remainder);
}

// Fills the table in the caller's storage. The two public functions keep it on the stack, so
// nothing is shared between calls.
VOID
FillAddressTranslationOps (
  OUT ADDRESS_TRANSLATION_OPS  *Ops
  )
{
  Ops->IoRead32           = OpIoRead32;
  Ops->IoWrite32          = OpIoWrite32;
  Ops->MmioRead32         = OpMmioRead32;
  Ops->MmioRead64         = OpMmioRead64;
  Ops->CopyMem            = OpCopyMem;
  Ops->SetMem             = OpSetMem;
  Ops->LShiftU64          = OpLShiftU64;
  Ops->RShiftU64          = OpRShiftU64;
  Ops->MultU64x32         = OpMultU64x32;
  Ops->DivU64x32Remainder = OpDivU64x32Remainder;
}

/** Width of a DIMM from its decode width code: 8, 16 or 32. **/
UINT8
GetDimmWidth (
  IN UINT32  WidthCode
  )
{
  // The last term makes up the jump from 24 to 32: code 1 gives 8 + 8 = 16, code 2 gives 8 + 16 +
  // 8 = 32.
  return (UINT8)(8 + 8 * (WidthCode & 3) + 8 * ((WidthCode >> 1) & 1));
}

// The L (IsL) or S half of a DimmDecode value.
STATIC UINT32 DimmSizeGb (IN UINT32 Decode, IN BOOLEAN IsL) { return IsL ? (Decode & 0x3F) : ((Decode >> 16) & 0x3F); }
STATIC UINT32 DimmWidthCode (IN UINT32 Decode, IN BOOLEAN IsL) { return IsL ? ((Decode >> 8) & 3) : ((Decode >> 24) & 3); }
STATIC UINT32 DimmTwoRank (IN UINT32 Decode, IN BOOLEAN IsL) { return IsL ? ((Decode >> 10) & 1) : ((Decode >> 26) & 1); }
STATIC UINT32 DimmFlag8Gb (IN UINT32 Decode, IN BOOLEAN IsL) { return IsL ? ((Decode >> 11) & 1) : ((Decode >> 27) & 1); }

/** Column bits of the L or S DIMM of a DimmDecode value: 9, 10 or 11. **/
UINT8
GetColumnBits (
  IN UINT32   DdrType,
  IN UINT32   DimmDecode,
  IN BOOLEAN  IsL
  )
{
  // Half-GB units keep a 512 MB rank apart from an empty one. An 8 GB DIMM with two ranks gives (8
  // * 2) >> 1 = 8, that is 4 GB per rank.
  UINT32  PerRankGb2 = (DimmSizeGb (DimmDecode, IsL) * 2) >> DimmTwoRank (DimmDecode, IsL);   // half-GB units
  UINT8   Width      = GetDimmWidth (DimmWidthCode (DimmDecode, IsL));

  if (DdrType == MEM_DDR4) {
    return 10;
  }
  if (DdrType == MEM_LPDDR3) {
    if (Width == 16) {
      return (PerRankGb2 == 2) ? 10 : 11;
    }
    return (PerRankGb2 == 1) ? 9 : 10;
  }
  return (PerRankGb2 == 16) ? 11 : 10;
}

STATIC UINT8 Pick (IN BOOLEAN Lower, IN UINT8 IfLower, IN UINT8 Otherwise) { return Lower ? IfLower : Otherwise; }

/** The address-map configuration of a channel's population (0 for combinations no row covers). **/
UINT8
SelectAddressMapConfig (
  IN UINT32   DdrType,
  IN UINT32   DimmCount,
  IN UINT32   RankCount,
  IN BOOLEAN  DualRankL,
  IN UINT32   Count8Gb,
  IN BOOLEAN  Flag8GbL,
  IN UINT32   WidthL,
  IN BOOLEAN  SameWidth,
  IN BOOLEAN  RankInterleave,
  IN BOOLEAN  Lower
  )
{
  // The 8-Gbit flag matters for x8 DIMMs alone; the same pairing is used when the flagged DIMMs
  // are counted.
  BOOLEAN  X8Flagged = (BOOLEAN)(Flag8GbL && (WidthL == 8));

  if (DdrType == MEM_DDR3) {
    // Without rank interleave one number stands for the whole DDR type, and RefineAddressMapConfig
    // later splits it by the width or density of the DIMM that is hit.
    if (!RankInterleave) {
      return 42;
    }
    if ((Count8Gb == 0) || (Count8Gb == DimmCount)) {
      // DDR3 numbers come in two parallel groups, 0 to 4 for unflagged DIMMs and 6 to 10 for
      // flagged ones. Two unflagged DIMMs with three ranks, L having two of them, give 4 in the
      // lower range and 2 above it.
      UINT8  Base = (Count8Gb == 0) ? 0 : 6;
      if (DimmCount == 1) {
        if (Count8Gb == 0) {
          // 0 is a real configuration here as well as the answer for uncovered populations, so the
          // number alone does not signal failure. LoadRows decides whether rows exist.
          return (RankCount == 2) ? 2 : 0;
        }
        return (RankCount == 1) ? 6 : ((RankCount == 2) ? 8 : 0);
      }
      if (DimmCount == 2) {
        switch (RankCount) {
          case 2: return Pick (Lower, Base + 1, Base);
          case 3: return Pick (Lower, Base + 4, DualRankL ? Base + 2 : Base);
          case 4: return Pick (Lower, Base + 3, Base + 2);
        }
      }
      return 0;
    }
    // With one or two DIMMs present, this point means that exactly one of two is flagged. The
    // lower range, shared by both, takes a mixed configuration; the range above it belongs to L
    // and mostly takes L's own.
    switch (RankCount) {
      case 2: return Pick (Lower, 12, 6);
      case 4: return Pick (Lower, 14, 8);
      case 3:
        if (!DualRankL) {
          return X8Flagged ? Pick (Lower, 16, 6) : 16;
        }
        return X8Flagged ? Pick (Lower, 18, 8) : Pick (Lower, 16, 2);
    }
    return 0;
  }
  if (DdrType == MEM_DDR4) {
    if (!RankInterleave) {
      return 40;
    }
    // Lower picks a mixed-width configuration that serves both DIMMs. Above the shared range L is
    // alone, so its own width and rank count choose: an x8 L with two ranks gets 22, as it would
    // in a single-DIMM channel.
    if (!SameWidth) {
      switch (RankCount) {
        case 2: return Pick (Lower, 32, (WidthL == 8) ? 20 : 26);
        case 3:
          if (DualRankL) {
            return (WidthL == 16) ? Pick (Lower, 38, 28) : Pick (Lower, 36, 22);
          }
          return (WidthL == 16) ? Pick (Lower, 36, 26) : Pick (Lower, 38, 20);
        case 4: return Pick (Lower, 34, (WidthL == 8) ? 22 : 28);
      }
      return 0;
    }
    // DDR4 repeats the DDR3 scheme with bases 20 for x8 and 26 for other widths; the offsets 1 to
    // 4 have the same meaning.
    UINT8  Base = (WidthL == 8) ? 20 : 26;
    if (DimmCount == 1) {
      return (RankCount == 1) ? Base : ((RankCount == 2) ? Base + 2 : 0);
    }
    if (DimmCount == 2) {
      switch (RankCount) {
        case 2: return Pick (Lower, Base + 1, Base);
        case 3: return Pick (Lower, Base + 4, DualRankL ? Base + 2 : Base);
        case 4: return Pick (Lower, Base + 3, Base + 2);
      }
    }
    return 0;
  }
  if (!RankInterleave) {
    return 48;
  }
  // Types other than DDR3 and DDR4 arrive here. Neither Lower nor the DIMM count plays a part,
  // just the width and one or two ranks.
  if (WidthL == 16) {
    return (RankCount == 1) ? 46 : ((RankCount == 2) ? 47 : 0);
  }
  if (WidthL == 32) {
    return (RankCount == 1) ? 44 : ((RankCount == 2) ? 45 : 0);
  }
  return 0;
}

// The configuration that serves the selected DIMM.
STATIC UINT8
RefineAddressMapConfig (
  IN UINT8    Config,
  IN BOOLEAN  TwoRank,
  IN BOOLEAN  Flag8Gb,
  IN UINT32   Width
  )
{
  BOOLEAN  X8Flagged = (BOOLEAN)(Flag8Gb && (Width == 8));

  // A mixed configuration stands for a pair of map rows, and the properties of the DIMM that was
  // hit choose between them. Configuration 4 stays 4 for a DIMM with two ranks and becomes 5 for
  // one with a single rank.
  switch (Config) {
    case 4: case 10: case 24: case 30: return TwoRank ? Config : (UINT8)(Config + 1);
    case 12: case 14: case 16: case 18: return X8Flagged ? Config : (UINT8)(Config + 1);
    case 42: return X8Flagged ? 43 : 42;
    case 32: case 34: case 36: case 40: return (Width == 8) ? Config : (UINT8)(Config + 1);
    // This pair runs the other way from the x8 test above it: x8 moves to 39 and other widths stay
    // at 38.
    case 38: return (Width == 8) ? 39 : 38;
    case 48: return (Width == 32) ? 48 : 49;
    default: return Config;
  }
}

/** Copies the map row whose index byte is Index (rows scanned from 0); FALSE when none is. **/
BOOLEAN
FindAddressMapConfig (
  IN  CONST ADDRESS_TRANSLATION_OPS  *Ops,
  OUT ADDRESS_MAP_CONFIG             *Destination,
  IN  UINT8                          Index
  )
{
  UINT32  Row;

  // Rows are matched by their index byte and not by position, so the table may be in any order.
  // Destination is left untouched when nothing matches.
  for (Row = 0; Row < ADDRESS_MAP_CONFIGS; Row++) {
    if (mAddressMapConfigs[Row].Bytes[0] == Index) {
      Ops->CopyMem (Destination, &mAddressMapConfigs[Row], sizeof (*Destination));
      return TRUE;
    }
  }
  return FALSE;
}

// The same lookup in the XOR table, matched by its own index bytes. A map row without an XOR row
// of the same number makes enhanced interleave fail in LoadRows.
BOOLEAN
FindAddressXorConfig (
  IN  CONST ADDRESS_TRANSLATION_OPS  *Ops,
  OUT ADDRESS_XOR_CONFIG             *Destination,
  IN  UINT8                          Index
  )
{
  UINT32  Row;

  for (Row = 0; Row < ADDRESS_MAP_CONFIGS; Row++) {
    if (mAddressXorConfigs[Row].Bytes[0] == Index) {
      Ops->CopyMem (Destination, &mAddressXorConfigs[Row], sizeof (*Destination));
      return TRUE;
    }
  }
  return FALSE;
}

//
// Everything the two directions work out alike from the registers.
//
typedef struct {
  CONST ADDRESS_TRANSLATION_OPS  *Ops;
  // These are byte addresses, while the sizes further down count 64-byte lines; a comparison
  // between the two needs a shift by 6.
  UINT64   Tolud, RemapBase, RemapLimit, Tom;
  BOOLEAN  RemapOn;
  UINT32   DdrType;
  // The number of the larger channel. Both directions work with a select that is 0 for this
  // channel and 1 for the other, and XOR it with this number to get the real channel.
  UINT32   ChannelL;
  BOOLEAN  Stacked, StackedInvert;
  UINT32   StackedShift;               // lines bit of the stacked boundary
  UINT64   ChannelSLines, ChannelLLines, StackedLines;
  BOOLEAN  HashOn;
  UINT32   HashMask, HashBit;
  // Set when the memory's top equals three quarters of what the size fields add up to; rows with
  // bits 13 and 14 both set are then refused.
  BOOLEAN  ThreeQuarter;
} DECODE_SETUP;

typedef struct {
  // DimmL is the slot that holds the L DIMM. XOR with 0 for L or 1 for S gives the slot number.
  UINT32   Decode, DimmL;
  UINT64   LLines, SLines;
  // Count8Gb counts flagged DIMMs that are also x8; a flag on another width does not raise it.
  UINT32   DimmCount, RankCount, Count8Gb;
  BOOLEAN  SameWidth, DualRankL, Flag8GbL, RankInterleave, Enhanced;
  UINT32   WidthL;
} CHANNEL_FACTS;

STATIC UINT64 Shl (IN CONST ADDRESS_TRANSLATION_OPS *Ops, IN UINT64 Value, IN UINT32 Count) { return Ops->LShiftU64 (Value, Count); }
STATIC UINT64 Shr (IN CONST ADDRESS_TRANSLATION_OPS *Ops, IN UINT64 Value, IN UINT32 Count) { return Ops->RShiftU64 (Value, Count); }

STATIC VOID
SetUpDecode (
  IN  CONST ADDRESS_TRANSLATION_OPS  *Ops,
  IN  CONST ADDRESS_DECODE_REGISTERS *Registers,
  OUT DECODE_SETUP                   *Setup
  )
{
  UINT32  Decode = Registers->ChannelDecode;
  UINT32  L;

  Setup->Ops           = Ops;
  Setup->Tolud         = Registers->Tolud & 0xFFF00000ull;
  Setup->RemapBase     = Registers->RemapBase & ADDRESS_38_20;
  // The limit is inclusive, so the 20 low bits the register does not carry are filled with ones. A
  // field of 0x47FF00000 ends the window at 0x47FFFFFFF.
  Setup->RemapLimit    = (Registers->RemapLimit & ADDRESS_38_20) | 0xFFFFF;
  Setup->Tom           = Registers->Tom & ADDRESS_38_20;
  // A base above the limit switches the window off. Equal register fields still leave it on,
  // because the filled low bits make it 1 MB long.
  Setup->RemapOn       = (BOOLEAN)(Setup->RemapBase < Setup->RemapLimit);
  Setup->DdrType       = Decode & 3;
  Setup->ChannelL      = (Decode >> 4) & 1;
  Setup->Stacked       = (BOOLEAN)(((Decode >> 8) & 1) != 0);
  Setup->StackedInvert = (BOOLEAN)(((Decode >> 9) & 1) != 0);
  // The code is a power of two in GB: 3 gives bit 27 of the line address, and 2^27 lines are 8 GB.
  Setup->StackedShift  = LINES_PER_GB_SHIFT + ((Decode >> 24) & 7);
  Setup->ChannelSLines = Shl (Ops, (Decode >> 12) & 0x7F, LINES_PER_GB_SHIFT);
  // The channel register carries the smaller channel's size alone, so the larger one is summed
  // from its two DIMMs.
  L                    = Registers->DimmDecode[Setup->ChannelL];
  Setup->ChannelLLines = Shl (Ops, DimmSizeGb (L, TRUE) + DimmSizeGb (L, FALSE), LINES_PER_GB_SHIFT);
  Setup->StackedLines  = Setup->Stacked ? Shl (Ops, 1, Setup->StackedShift) : 0;
  Setup->HashOn        = (BOOLEAN)(((Registers->ChannelHash >> 28) & 1) != 0);
  Setup->HashMask      = (Registers->ChannelHash >> 6) & 0x3FFF;
  Setup->HashBit       = (Registers->ChannelHash >> 24) & 3;
  // Example: two LPDDR3 channels whose fields say 4 GB each add up to 8 GB. Three quarters of that
  // is 6 GB, and if the top of memory is exactly 6 GB the devices are of the three-quarter kind.
  Setup->ThreeQuarter  = (BOOLEAN)((Setup->DdrType == MEM_LPDDR3) &&
                                   (Ops->DivU64x32Remainder (Ops->MultU64x32 (Shl (Ops, Setup->ChannelLLines + Setup->ChannelSLines, 6), 3),
                                                             4, NULL) == Setup->Tom));
}

STATIC VOID
GetChannelFacts (
  IN  CONST DECODE_SETUP             *Setup,
  IN  CONST ADDRESS_DECODE_REGISTERS *Registers,
  IN  UINT32                         Channel,
  OUT CHANNEL_FACTS                  *Facts
  )
{
  UINT32  D = Registers->DimmDecode[Channel];
  UINT32  R = Registers->Interleave[Channel];
  UINT32  WidthS;

  Facts->Decode         = D;
  Facts->DimmL          = R & 1;
  Facts->LLines         = Shl (Setup->Ops, DimmSizeGb (D, TRUE), LINES_PER_GB_SHIFT);
  Facts->SLines         = Shl (Setup->Ops, DimmSizeGb (D, FALSE), LINES_PER_GB_SHIFT);
  // L is at least as large as S, so an empty L means an empty channel and S need not be looked at.
  Facts->DimmCount      = (Facts->LLines == 0) ? 0 : ((Facts->SLines != 0) ? 2 : 1);
  // Each present DIMM adds one rank plus its two-rank bit. L with two ranks and S with one give 1
  // + 1 + 0 + 1 = 3.
  Facts->RankCount      = (Facts->DimmCount == 0) ? 0 : (DimmTwoRank (D, TRUE) + 1 + ((Facts->DimmCount == 2) ? DimmTwoRank (D, FALSE) + 1 : 0));
  Facts->WidthL         = GetDimmWidth (DimmWidthCode (D, TRUE));
  WidthS                = GetDimmWidth (DimmWidthCode (D, FALSE));
  // A lone DIMM counts as same width, which keeps it out of the mixed-width configurations
  // whatever the S half holds.
  Facts->SameWidth      = (BOOLEAN)((Facts->DimmCount < 2) || (Facts->WidthL == WidthS));
  Facts->DualRankL      = (BOOLEAN)(DimmTwoRank (D, TRUE) != 0);
  Facts->Flag8GbL       = (BOOLEAN)(DimmFlag8Gb (D, TRUE) != 0);
  Facts->Count8Gb       = ((Facts->Flag8GbL && (Facts->WidthL == 8)) ? 1 : 0) +
                          (((Facts->DimmCount == 2) && (DimmFlag8Gb (D, FALSE) != 0) && (WidthS == 8)) ? 1 : 0);
  Facts->RankInterleave = (BOOLEAN)(((R >> 4) & 1) != 0);
  Facts->Enhanced       = (BOOLEAN)(((R >> 8) & 1) != 0);
}

// Lower says which part of the channel the address lies in: the range both DIMMs share, or what L
// has beyond it. It changes the answer only with rank interleave.
STATIC UINT8
SelectForChannel (
  IN CONST DECODE_SETUP   *Setup,
  IN CONST CHANNEL_FACTS  *Facts,
  IN BOOLEAN              Lower
  )
{
  return SelectAddressMapConfig (Setup->DdrType, Facts->DimmCount, Facts->RankCount, Facts->DualRankL, Facts->Count8Gb,
                                 Facts->Flag8GbL, Facts->WidthL, Facts->SameWidth, Facts->RankInterleave, Lower);
}

// The map and XOR rows of a configuration (no partners without enhanced interleave).
STATIC BOOLEAN
LoadRows (
  IN  CONST DECODE_SETUP   *Setup,
  IN  UINT8                Config,
  IN  BOOLEAN              Enhanced,
  OUT ADDRESS_MAP_CONFIG   *Map,
  OUT ADDRESS_XOR_CONFIG   *Xor
  )
{
  // Clearing first matters when enhanced interleave is off: position 0 means absent, so each
  // partner then reads as 0 and the XORs change nothing.
  Setup->Ops->SetMem (Xor, sizeof (*Xor), 0);
  if (!FindAddressMapConfig (Setup->Ops, Map, Config)) {
    return FALSE;
  }
  return Enhanced ? FindAddressXorConfig (Setup->Ops, Xor, Config) : TRUE;
}

// Bit of a table position: line-address bit p - 6, the address's own bit for 3..5, 0 when absent.
STATIC UINT32
BitAt (
  IN CONST ADDRESS_TRANSLATION_OPS  *Ops,
  IN UINT64                         Lines,
  IN UINT64                         Address,
  IN UINT8                          Position
  )
{
  if (Position >= 6) {
    return (UINT32)Shr (Ops, Lines, Position - 6) & 1;
  }
  // The bit may come from the address as it was given, before remapping: the remap shifts
  // addresses by whole megabytes, so bits 3 to 5 stay the same.
  if (Position >= 3) {
    return (UINT32)(Address >> Position) & 1;
  }
  return 0;
}

STATIC UINT64
WithBit (
  IN CONST ADDRESS_TRANSLATION_OPS  *Ops,
  IN UINT64                         Lines,
  IN UINT8                          Position,
  IN UINT32                         Value
  )
{
  UINT64  Mask;

  // Positions below 6 have no place in a line address and are skipped. EncodeDimmAddress adds the
  // low three column bits to the byte address itself.
  if (Position < 6) {
    return Lines;
  }
  Mask = Shl (Ops, 1, Position - 6);
  // Just bit 0 of Value counts, so callers can pass a field shifted down without masking it.
  return (Value & 1) ? (Lines | Mask) : (Lines & ~Mask);
}

STATIC UINT32
Parity14 (
  IN UINT32  Value
  )
{
  UINT32  Parity = 0;

  // The mask limits the loop to 14 rounds. The result is 1 for an odd number of set bits: binary
  // 1011 gives 1.
  Value &= 0x3FFF;
  while (Value != 0) {
    Parity ^= Value & 1;
    Value >>= 1;
  }
  return Parity;
}

// Row bits kept for a DIMM: k = 11 for x8 DDR4, x8 8-Gbit DDR3 and x16 LPDDR3, else 10.
STATIC UINT32
RowShift (
  IN UINT32   DdrType,
  IN UINT32   Width,
  IN BOOLEAN  Flag8Gb,
  IN BOOLEAN  TwoRank
  )
{
  BOOLEAN  Eleven = (BOOLEAN)(((DdrType == MEM_DDR4) && (Width == 8)) ||
                              ((DdrType == MEM_DDR3) && (Width == 8) && Flag8Gb) ||
                              ((DdrType == MEM_LPDDR3) && (Width == 16)));
  // A second rank halves the rows of each rank, hence one more shift. A 16 GB x8 DDR4 DIMM with
  // two ranks has 2^28 lines; shifted by 12 that leaves 2^16 rows.
  return (Eleven ? 11 : 10) + (TwoRank ? 1 : 0);
}

/**
  System address to DRAM location. InWindow marks Address as a DRAM address even inside the remap
  window. Fields are written also on failure; they then mean nothing.
**/
BOOLEAN
DecodeSystemAddress (
  IN  CONST ADDRESS_TRANSLATION_OPS  *Ops,
  IN  CONST ADDRESS_DECODE_REGISTERS *Registers,
  IN  UINT64                         Address,
  IN  BOOLEAN                        InWindow,
  OUT DIMM_ADDRESS                   *Out
  )
{
  DECODE_SETUP        Setup;
  CHANNEL_FACTS       Facts;
  ADDRESS_MAP_CONFIG  Map;
  ADDRESS_XOR_CONFIG  Xor;
  UINT64              Dram = Address;
  UINT64              X;
  UINT64              SizeLines;
  UINT32              Select;
  UINT32              S;
  UINT32              Channel;
  UINT32              Index;
  UINT32              Width;
  UINT32              SizeGb;
  BOOLEAN             TwoRank;
  BOOLEAN             Flag8Gb;
  BOOLEAN             IsL;
  UINT8               First;
  UINT8               Config;
  UINT32              Row    = 0;
  UINT32              Column = 0;
  UINT32              Rank;

  // Cleared first, so a refusal before the fields are filled in leaves zeros and not stack
  // contents.
  Ops->SetMem (Out, sizeof (*Out), 0);
  SetUpDecode (Ops, Registers, &Setup);

  if (Setup.RemapOn && !InWindow) {
    if ((Address >= Setup.RemapBase) && (Address <= Setup.RemapLimit)) {
      // The window shows the DRAM that starts at Tolud. With Tolud at 2 GB and the window at 16
      // GB, address 16 GB + x becomes DRAM address 2 GB + x.
      Dram = Address - Setup.RemapBase + Setup.Tolud;
    } else if ((Address >= Setup.Tolud) && (Address <= Setup.RemapLimit - Setup.RemapBase + Setup.Tolud)) {
      return FALSE;     // the hole whose DRAM the window shows
    }
  }
  X = Shr (Ops, Dram, 6);

  if (Setup.Stacked) {
    if (X >= Shr (Ops, Setup.Tom, 6)) {
      return FALSE;
    }
    // Stacked channels lie one after the other, so S tells which half the address is in. The half
    // holding the larger channel comes first unless the invert bit swaps them.
    S = 0;
    if (X >= Setup.StackedLines) {
      S  = 1;
      X -= Setup.StackedLines;
    }
    Select = S ^ (Setup.StackedInvert ? 1 : 0);
  } else if (X >= 2 * Setup.ChannelSLines) {
    if (X >= Shr (Ops, Setup.Tom, 6)) {
      return FALSE;
    }
    // Past twice the smaller size the larger channel is alone. With 4 GB and 8 GB, an address at 9
    // GB loses the 4 GB that went to the other channel and ends up 5 GB into the larger one.
    X     -= Setup.ChannelSLines;
    Select = 0;
  } else {
    if (Setup.HashOn) {
      // The channel is the parity of the masked line bits, and the hash bit is included even if
      // the mask omits it. Without it the encoder could not steer the channel through that bit.
      Select = Parity14 ((UINT32)(X & 0xFFFF) & (Setup.HashMask | (1u << Setup.HashBit)));
      // The shift below drops bit 0, so its value is kept in the hash bit's place. The hash bit
      // itself is not lost, since it can be worked out from the channel and the other masked bits.
      X      = WithBit (Ops, X, (UINT8)(Setup.HashBit + 6), (UINT32)X & 1);
    } else {
      Select = (UINT32)X & 1;
    }
    X = Shr (Ops, X, 1);
  }
  Channel = Setup.ChannelL ^ Select;

  GetChannelFacts (&Setup, Registers, Channel, &Facts);
  // The DIMM is not known yet, so this is the unrefined configuration of the lower range.
  First = SelectForChannel (&Setup, &Facts, TRUE);
  if (Facts.RankInterleave) {
    // The DIMMs split the channel as the channels split memory: interleaved up to twice the
    // smaller size, then L alone. With one DIMM SLines is 0 and each address takes this branch.
    if (X >= 2 * Facts.SLines) {
      if (X >= Facts.LLines + Facts.SLines) {
        return FALSE;
      }
      Config = SelectForChannel (&Setup, &Facts, FALSE);
      X     -= Facts.SLines;
      S      = 0;
    } else {
      Config = First;
      if (!LoadRows (&Setup, First, Facts.Enhanced, &Map, &Xor)) {
        return FALSE;
      }
      // The select bit is XORed with its partner bit, and 0 means L. Without enhanced interleave
      // the partner reads 0.
      S = BitAt (Ops, X, Address, Map.Bytes[MAP_DIMM]) ^ BitAt (Ops, X, Address, Xor.Bytes[MAP_DIMM]);
    }
  } else if (X < Facts.LLines) {
    // Without interleave L fills the start of the channel and S follows it.
    S      = 0;
    Config = First;
  } else {
    if (X >= Facts.LLines + Facts.SLines) {
      return FALSE;
    }
    Config = SelectForChannel (&Setup, &Facts, FALSE);
    X     -= Facts.LLines;
    S      = 1;
  }
  IsL       = (BOOLEAN)(S == 0);
  SizeGb    = DimmSizeGb (Facts.Decode, IsL);
  SizeLines = Shl (Ops, SizeGb, LINES_PER_GB_SHIFT);
  TwoRank   = (BOOLEAN)(DimmTwoRank (Facts.Decode, IsL) != 0);
  Flag8Gb   = (BOOLEAN)(DimmFlag8Gb (Facts.Decode, IsL) != 0);
  Width     = GetDimmWidth (DimmWidthCode (Facts.Decode, IsL));

  // Now that the DIMM is known, its own rows replace the ones used to find it. X is by this point
  // relative to the range chosen above.
  Config = RefineAddressMapConfig (Config, TwoRank, Flag8Gb, Width);
  if (!LoadRows (&Setup, Config, Facts.Enhanced, &Map, &Xor)) {
    return FALSE;
  }

  if (Facts.RankInterleave) {
    Rank = BitAt (Ops, X, Address, Map.Bytes[MAP_RANK]) ^ BitAt (Ops, X, Address, Xor.Bytes[MAP_RANK]);
  } else if (!TwoRank) {
    Rank = 0;
  } else {
    // Without interleave the rank is the top line bit of the DIMM, which exists for sizes 2, 4, 8,
    // 16 and 32 GB. For 16 GB Index is 3 and bit 27 separates the two 8 GB halves. The marker 0xFF
    // remains for other sizes, and they are refused.
    Rank = 0xFF;
    for (Index = 0; Index < 5; Index++) {
      if (SizeGb == (2u << Index)) {
        Rank = (UINT32)Shr (Ops, X, 24 + Index) & 1;
      }
    }
    if (Rank == 0xFF) {
      return FALSE;
    }
  }
  Out->Controller = 0;
  Out->Channel    = (UINT8)Channel;
  Out->Dimm       = (UINT8)(Facts.DimmL ^ S);
  Out->Rank       = (UINT8)Rank;
  Out->BankGroup  = (UINT8)((BitAt (Ops, X, Address, Map.Bytes[MAP_BG0]) ^ BitAt (Ops, X, Address, Xor.Bytes[MAP_BG0])) |
                            ((BitAt (Ops, X, Address, Map.Bytes[MAP_BG1]) ^ BitAt (Ops, X, Address, Xor.Bytes[MAP_BG1])) << 1));
  Out->Bank       = (UINT8)((BitAt (Ops, X, Address, Map.Bytes[MAP_BA0]) ^ BitAt (Ops, X, Address, Xor.Bytes[MAP_BA0])) |
                            ((BitAt (Ops, X, Address, Map.Bytes[MAP_BA1]) ^ BitAt (Ops, X, Address, Xor.Bytes[MAP_BA1])) << 1));
  for (Index = 0; Index <= 16; Index++) {
    Row |= BitAt (Ops, X, Address, Map.Bytes[MAP_ROW (Index)]) << Index;
  }
  // The mask removes row bits beyond the DIMM's size. The 16 GB example at RowShift gives 2^16 -
  // 1, so row bit 16 is cleared.
  Row &= (UINT32)(Shr (Ops, SizeLines, RowShift (Setup.DdrType, Width, Flag8Gb, TwoRank)) - 1);
  for (Index = 0; Index <= 10; Index++) {
    Column |= BitAt (Ops, X, Address, Map.Bytes[MAP_COLUMN (Index)]) << Index;
  }
  // Bit 10 is the one column bit with an XOR partner.
  Column ^= BitAt (Ops, X, Address, Xor.Bytes[XOR_COLUMN10]) << 10;
  Out->Row    = Row;
  Out->Column = (UINT16)Column;
  // Of the four combinations of row bits 13 and 14, the one with both set has no cells behind it
  // on these devices, which is the missing quarter.
  if (Setup.ThreeQuarter && ((Row & (BIT14 | BIT13)) == (BIT14 | BIT13))) {
    return FALSE;
  }
  return TRUE;
}

// The line address of a location within its DIMM, under one configuration's rows.
STATIC UINT64
PlaceFields (
  IN CONST ADDRESS_TRANSLATION_OPS  *Ops,
  IN CONST ADDRESS_MAP_CONFIG       *Map,
  IN CONST ADDRESS_XOR_CONFIG       *Xor,
  IN CONST DIMM_ADDRESS             *In,
  IN BOOLEAN                        RankInterleave,
  IN UINT32                         RankBit,         // line bit of the rank without interleave
  IN UINT32                         DimmSelect       // the interleaved DIMM select, 0xFF without one
  )
{
  UINT64  X = 0;
  UINT32  Index;

  // Plain fields first: the XOR partners are among them.
  for (Index = 0; Index <= 16; Index++) {
    X = WithBit (Ops, X, Map->Bytes[MAP_ROW (Index)], In->Row >> Index);
  }
  // Column bit 10 is left out here because its partner has to be in place first.
  for (Index = 0; Index < 10; Index++) {
    X = WithBit (Ops, X, Map->Bytes[MAP_COLUMN (Index)], (UINT32)In->Column >> Index);
  }
  // RankBit is a line bit number, so 6 is added to turn it into a table position. It is 0 for a
  // DIMM with one rank, whose rank needs no bit.
  if (!RankInterleave && (RankBit != 0)) {
    X = WithBit (Ops, X, (UINT8)(RankBit + 6), In->Rank);
  }
  // Decoding XORs the stored bit with its partner, so storing field XOR partner makes the two
  // cancel. The partner is read back from X, so changing a partner bit after these lines would
  // break the result.
  X = WithBit (Ops, X, Map->Bytes[MAP_COLUMN (10)], ((UINT32)In->Column >> 10) ^ BitAt (Ops, X, 0, Xor->Bytes[XOR_COLUMN10]));
  X = WithBit (Ops, X, Map->Bytes[MAP_BG0], In->BankGroup ^ BitAt (Ops, X, 0, Xor->Bytes[MAP_BG0]));
  X = WithBit (Ops, X, Map->Bytes[MAP_BG1], (In->BankGroup >> 1) ^ BitAt (Ops, X, 0, Xor->Bytes[MAP_BG1]));
  X = WithBit (Ops, X, Map->Bytes[MAP_BA0], In->Bank ^ BitAt (Ops, X, 0, Xor->Bytes[MAP_BA0]));
  X = WithBit (Ops, X, Map->Bytes[MAP_BA1], (In->Bank >> 1) ^ BitAt (Ops, X, 0, Xor->Bytes[MAP_BA1]));
  if (RankInterleave) {
    X = WithBit (Ops, X, Map->Bytes[MAP_RANK], In->Rank ^ BitAt (Ops, X, 0, Xor->Bytes[MAP_RANK]));
  }
  // The DIMM select is stored last, so that a partner among the bits above already has its final
  // value.
  if (DimmSelect != 0xFF) {
    X = WithBit (Ops, X, Map->Bytes[MAP_DIMM], DimmSelect ^ BitAt (Ops, X, 0, Xor->Bytes[MAP_DIMM]));
  }
  return X;
}

// The system address of a channel line address; FALSE when the channel step cannot reach it.
STATIC BOOLEAN
PlaceChannel (
  IN  CONST DECODE_SETUP  *Setup,
  IN  UINT32              Channel,
  IN  UINT64              Lines,
  OUT UINT64              *System
  )
{
  CONST ADDRESS_TRANSLATION_OPS  *Ops   = Setup->Ops;
  UINT32                         Select = Setup->ChannelL ^ Channel;
  UINT64                         X;

  if (Setup->Stacked) {
    // A line at or past the boundary would land in the other channel's half, so it is refused.
    if (Lines >= Setup->StackedLines) {
      return FALSE;
    }
    *System = Lines + (((Select ^ (Setup->StackedInvert ? 1 : 0)) != 0) ? Setup->StackedLines : 0);
    return TRUE;
  }
  if (Lines >= Setup->ChannelSLines) {
    if (Select != 0) {
      return FALSE;
    }
    *System = Lines + Setup->ChannelSLines;
    return TRUE;
  }
  X = Shl (Ops, Lines, 1);
  if (Setup->HashOn) {
    X  = (X & ~1ull) | ((UINT32)Shr (Ops, X, Setup->HashBit) & 1);
    // The mask may contain the hash bit, and a leftover value there would count in the parity
    // taken next.
    X  = WithBit (Ops, X, (UINT8)(Setup->HashBit + 6), 0);
    X  = WithBit (Ops, X, (UINT8)(Setup->HashBit + 6), Select ^ Parity14 ((UINT32)X & Setup->HashMask));
  } else {
    X |= Select;
  }
  *System = X;
  return TRUE;
}

STATIC BOOLEAN
SameLocation (
  IN CONST DIMM_ADDRESS  *A,
  IN CONST DIMM_ADDRESS  *B
  )
{
  // Controller is left out because decoding sets it to 0 and the caller's value is not used.
  return (BOOLEAN)((A->Channel == B->Channel) && (A->Dimm == B->Dimm) && (A->Rank == B->Rank) &&
                   (A->BankGroup == B->BankGroup) && (A->Bank == B->Bank) && (A->Row == B->Row) && (A->Column == B->Column));
}

/**
  DRAM location to system address. InWindow is set when the DRAM address itself lies inside the
  remap window. The result is checked by decoding it: only an address that reads the same seven
  fields back is returned.
**/
BOOLEAN
EncodeDimmAddress (
  IN  CONST ADDRESS_TRANSLATION_OPS  *Ops,
  IN  CONST ADDRESS_DECODE_REGISTERS *Registers,
  IN  CONST DIMM_ADDRESS             *In,
  OUT UINT64                         *Address,
  OUT BOOLEAN                        *InWindow
  )
{
  DECODE_SETUP        Setup;
  CHANNEL_FACTS       Facts;
  ADDRESS_MAP_CONFIG  Map;
  ADDRESS_XOR_CONFIG  Xor;
  DIMM_ADDRESS        Check;
  BOOLEAN             IsL;
  BOOLEAN             TwoRank;
  BOOLEAN             Flag8Gb;
  UINT32              Width;
  UINT32              SizeGb;
  UINT32              Columns;
  UINT64              RowLimit;
  UINT32              RankBit = 0;
  UINT32              Index;
  UINT32              Candidate;
  UINT8               Config;
  UINT64              Lines;
  UINT64              System;
  UINT64              Dram;

  *InWindow = FALSE;
  // This test comes first because Channel indexes the register arrays and Dimm is compared with a
  // slot number of 0 or 1.
  if ((In->Channel > 1) || (In->Dimm > 1)) {
    return FALSE;
  }
  SetUpDecode (Ops, Registers, &Setup);
  GetChannelFacts (&Setup, Registers, In->Channel, &Facts);
  IsL     = (BOOLEAN)(In->Dimm == Facts.DimmL);
  SizeGb  = DimmSizeGb (Facts.Decode, IsL);
  TwoRank = (BOOLEAN)(DimmTwoRank (Facts.Decode, IsL) != 0);
  Flag8Gb = (BOOLEAN)(DimmFlag8Gb (Facts.Decode, IsL) != 0);
  Width   = GetDimmWidth (DimmWidthCode (Facts.Decode, IsL));
  if ((SizeGb == 0) || (In->Rank > 1) || ((In->Rank == 1) && !TwoRank)) {
    return FALSE;
  }
  // An x8 DDR4 DIMM has four bank groups, so 3 is its highest number; x16 DDR4 and the other types
  // are held to 1.
  if (In->BankGroup > (((Setup.DdrType != MEM_DDR4) || (Width == 16)) ? 1 : 3)) {
    return FALSE;
  }
  Columns  = GetColumnBits (Setup.DdrType, Facts.Decode, IsL);
  // With eight banks and 8-byte columns a line address has exactly as many bits as row and column
  // together, so the lines of a rank divided by its columns give the rows. A 16 GB x8 DDR4 DIMM
  // with two ranks gives 2^28 >> 11 = 2^17.
  RowLimit = Shr (Ops, Shl (Ops, SizeGb, LINES_PER_GB_SHIFT), Columns + (TwoRank ? 1 : 0));
  if ((Setup.DdrType == MEM_DDR4) && (Width == 8)) {
    // Sixteen banks use one more address bit, which halves the rows: the example drops to 2^16,
    // the same count that the decoder's row mask allows.
    RowLimit = Shr (Ops, RowLimit, 1);
  }
  if ((In->Bank > 7) || (In->Row >= RowLimit) || (In->Column >= (1u << Columns))) {
    return FALSE;
  }
  if (!Facts.RankInterleave && TwoRank) {
    // The same size test as in decoding. A size with no match leaves RankBit at 0, and the check
    // by decoding then refuses the location.
    for (Index = 0; Index < 5; Index++) {
      if (SizeGb == (2u << Index)) {
        RankBit = 24 + Index;
      }
    }
  }

  // The DIMM step has two ways to reach a DIMM; the one whose result decodes back is taken.
  for (Candidate = 0; Candidate < 2; Candidate++) {
    BOOLEAN  Lower = (BOOLEAN)(Candidate == 0);
    UINT32   DimmSelect = 0xFF;
    UINT64   Offset = 0;

    // With interleave the lower range reaches both DIMMs through the select bit. L also has the
    // range above it, which starts after S's share, so SLines is added back; S has no second range
    // and skips that round.
    if (Facts.RankInterleave) {
      if (Lower) {
        DimmSelect = IsL ? 0 : 1;
      } else if (!IsL) {
        continue;
      } else {
        Offset = Facts.SLines;
      }
    } else if (Lower != IsL) {
      continue;
    } else if (!IsL) {
      Offset = Facts.LLines;
    }
    Config = RefineAddressMapConfig (SelectForChannel (&Setup, &Facts, Lower), TwoRank, Flag8Gb, Width);
    if (!LoadRows (&Setup, Config, Facts.Enhanced, &Map, &Xor)) {
      continue;
    }
    Lines = PlaceFields (Ops, &Map, &Xor, In, Facts.RankInterleave, RankBit, DimmSelect) + Offset;
    if (!PlaceChannel (&Setup, In->Channel, Lines, &System)) {
      continue;
    }
    // Column bits 0 to 2 become address bits 3 to 5. Bits 0 to 2 stay 0, so the result is aligned
    // to 8 bytes.
    Dram = Shl (Ops, System, 6) | (((UINT64)In->Column & 7) << 3);
    if (Dram >= Setup.Tom) {
      continue;
    }
    System    = Dram;
    *InWindow = FALSE;
    // A DRAM address inside the window's own range cannot be shifted, so it is returned as it is
    // with the flag set; decoding it without the flag would apply the remap and find another
    // place.
    if (Setup.RemapOn && (Dram >= Setup.RemapBase) && (Dram <= Setup.RemapLimit)) {
      *InWindow = TRUE;
    } else if (Setup.RemapOn && (Dram >= Setup.Tolud) && (Dram <= Setup.RemapLimit - Setup.RemapBase + Setup.Tolud)) {
      // DRAM hidden behind the hole is reached through the window. With Tolud at 2 GB and the
      // window at 16 GB, DRAM address 2 GB + x becomes 16 GB + x.
      System = Dram - Setup.Tolud + Setup.RemapBase;
    }
    // This check picks the right candidate: a line placed in the wrong range decodes to another
    // location and the loop moves on. It also catches fields that the chosen map row cannot hold.
    if (DecodeSystemAddress (Ops, Registers, System, *InWindow, &Check) && SameLocation (&Check, In)) {
      *Address = System;
      return TRUE;
    }
  }
  return FALSE;
}

/**
  Reads the registers the translation needs. MCHBAR and PCIEXBAR come through the 0xCF8/0xCFC
  mechanism; a disabled one ends the read before anything else is touched.
**/
STATIC BOOLEAN
ReadDecodeRegisters (
  IN  CONST ADDRESS_TRANSLATION_OPS  *Ops,
  OUT ADDRESS_DECODE_REGISTERS       *Registers
  )
{
  UINT32  MchBar;
  UINT32  PciExBar;
  UINT32  Channel;

  // Writing the index port selects the register that the data port then shows, so each write must
  // stay directly before its read. The value has the enable bit set and names bus 0, device 0,
  // function 0, offset 0x48.
  Ops->IoWrite32 (0xCF8, 0x80000048);
  MchBar = Ops->IoRead32 (0xCFC);
  // Bit 0 is the enable bit. Reading through a disabled base would touch addresses that the
  // controller does not answer.
  if ((MchBar & BIT0) == 0) {
    return FALSE;
  }
  MchBar &= ~BIT0;
  Ops->IoWrite32 (0xCF8, 0x80000060);
  PciExBar = Ops->IoRead32 (0xCFC);
  if ((PciExBar & BIT0) == 0) {
    return FALSE;
  }
  // The low three bits are not part of the base address and would shift each offset below.
  PciExBar &= ~7u;
  Registers->Tolud      = Ops->MmioRead32 (PciExBar + 0xBC);
  // The 64-bit registers are read as two 32-bit halves, high half first, and joined by addition,
  // which cannot carry because the halves do not overlap.
  Registers->RemapBase  = Ops->LShiftU64 (Ops->MmioRead32 (PciExBar + 0x94), 32) + Ops->MmioRead32 (PciExBar + 0x90);
  Registers->RemapLimit = Ops->LShiftU64 (Ops->MmioRead32 (PciExBar + 0x9C), 32) + Ops->MmioRead32 (PciExBar + 0x98);
  Registers->Tom        = Ops->LShiftU64 (Ops->MmioRead32 (PciExBar + 0xA4), 32) + Ops->MmioRead32 (PciExBar + 0xA0);
  // These are the registers that ProgramChannelAddressDecode writes, so their field layout must
  // stay in step with SetUpDecode.
  Registers->ChannelHash   = Ops->MmioRead32 (MchBar + 0x5024);
  Registers->ChannelDecode = Ops->MmioRead32 (MchBar + 0x5000);
  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Registers->Interleave[Channel] = Ops->MmioRead32 (MchBar + 0x5004 + 4 * Channel);
  }
  // Written by ProgramDimmAddressDecode with the larger DIMM in the low half, which is what
  // GetChannelFacts expects.
  for (Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    Registers->DimmDecode[Channel] = Ops->MmioRead32 (MchBar + 0x500C + 4 * Channel);
  }
  return TRUE;
}

/**
  The DRAM location of a system address.

  @retval EFI_SUCCESS      Out holds the location.
  @retval EFI_UNSUPPORTED  the controller is not reachable or the address is not DRAM (Out is left
                           untouched when MCHBAR or PCIEXBAR is disabled, else written anyway).
**/
EFI_STATUS
EFIAPI
SystemToDimmAddress (
  IN  UINT64        Address,
  OUT DIMM_ADDRESS  *Out
  )
{
  ADDRESS_TRANSLATION_OPS   Ops;
  ADDRESS_DECODE_REGISTERS  Registers;
  DIMM_ADDRESS              Location;
  BOOLEAN                   Decoded;

  FillAddressTranslationOps (&Ops);
  if (!ReadDecodeRegisters (&Ops, &Registers)) {
    return EFI_UNSUPPORTED;
  }
  // FALSE makes the address count as one seen by the processor, so the remap window applies to it.
  Decoded = DecodeSystemAddress (&Ops, &Registers, Address, FALSE, &Location);
  Ops.CopyMem (Out, &Location, sizeof (Location));
  return Decoded ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

/**
  The system address of a DRAM location (In->Controller is not read).

  @retval EFI_SUCCESS      *Address holds it.
  @retval EFI_UNSUPPORTED  the controller is not reachable or the location is not in the DRAM;
                           *Address is not written.
**/
EFI_STATUS
EFIAPI
DimmToSystemAddress (
  IN  CONST DIMM_ADDRESS  *In,
  OUT UINT64              *Address
  )
{
  ADDRESS_TRANSLATION_OPS   Ops;
  ADDRESS_DECODE_REGISTERS  Registers;
  UINT64                    Result;
  BOOLEAN                   InWindow;

  FillAddressTranslationOps (&Ops);
  if (!ReadDecodeRegisters (&Ops, &Registers)) {
    return EFI_UNSUPPORTED;
  }
  // Encoding and its check by decoding use the one set of register values read above, so both work
  // from the same configuration.
  if (!EncodeDimmAddress (&Ops, &Registers, In, &Result, &InWindow)) {
    return EFI_UNSUPPORTED;
  }
  *Address = Result;
  return EFI_SUCCESS;
}
