/** @file  The controller's test engine: address range and walk order, the command sequence and loop
           count, the ranks it visits, the data patterns, the DDR-IO reset before a start, and a
           run with the sub-loop plan of its kind. The engine keeps its programming between runs:
           a caller sets up once and runs many times while a knob moves. **/
#include "MemoryTrainingInternal.h"

#define ENGINE_CONTROL         0x4800
#define ENGINE_STATUS          0x4804
#define ENGINE_SUBSEQUENCE     0x4808
#define ENGINE_SEQUENCE        0x48A8
#define ENGINE_SEQUENCE_BYTE   0x48B8
#define ENGINE_START           0x48D8
#define ENGINE_WRAP            0x48E8
#define ENGINE_ORDER           0x4908
#define ENGINE_INCREMENT       0x4910
#define ENGINE_RANK_LIST       0x4930
#define ENGINE_LOOP_COUNT      0x49A0
#define DATA_ERROR_CONTROL     0x4100
#define PATTERN_CONTROL        0x4108
#define PATTERN_CONTROL_COPY   0x4114
#define PATTERN_MODE           0x4138
#define PATTERN_MODE_ZERO      0x4144
#define LFSR_MODE              0x4198
#define LFSR_CONTROL           0x41A0
#define LFSR_SEEDS             0x41A4
#define LFSR_MODE_WORD         0x41BC
#define LANE_MASK_START        0x41C0
#define LANE_MASK_PORT         0x41C8
#define BURST_CONTROL          0x4200
#define BUFFER_ENTRY           0x4290
#define BUFFER_ROW             0x4294
#define BUFFER_LOW             0x429C
#define BUFFER_HIGH            0x42A0
#define ERROR_CHECKING         0x4330
#define ERROR_CLEAR_BYTE       0x4334
#define ERROR_CLEAR_WIDE       0x4338
#define TURNAROUND_RD_RD       0x400C
#define DDR_IO_RESET_REGISTER  0x5030
#define DDR_IO_RESET_BIT       BIT24
#define DDR_IO_CONTROL_2008    0x2008

// This is bit 11, part of the 0x1800 that SetupPatternTest writes, so setup switches a channel on
// and SelectTestRanks can switch it off again without touching the rest of the sequence word.
#define ENGINE_CHANNEL_ENABLE  BIT11
#define ENGINE_POLL_LIMIT_MS   MEM_POLL_LIMIT_MS

CONST UINT32  mBaseDataPatterns[9] = {
  0x86186186, 0x18618618, 0x30C30C30, 0xA28A28A2, 0x8A28A28A, 0x14514514, 0x28A28A28, 0x92492492, 0x24924924,
};
// Each byte is one lane's level over eight buffer rows, bit 0 first: 0xAA changes on every row,
// 0xCC on every second, 0xF0 once in the middle, and 0xC0 is high for the last two rows only.
// LoadRepeatedPattern picks among them by index, so the order matters.
CONST UINT8   mBeatPatterns[4]        = { 0xAA, 0xC0, 0xCC, 0xF0 };
CONST UINT32  mPatternControlWords[6] = { 0x00A10CA1, 0x00EF0D08, 0x00AD0A1E, 10, 50, 200 };

// Canned set-ups. Test types, cachelines and spacing of the three are this design's: the command
// test walks banks and rows with cross-row traffic, the data test streams one row, the read-only
// test reads what is there.
CONST TEST_ADDRESS_SETUP  mCommandTestAddressDdr4 = { { 0, 0, 0, 0 }, { 0, 15, 16383, 1023 }, { 0, 0, 0, 0 }, { 32, 3, 3, 0 }, { 1, 1, 73, 53 } };
// Within each group of four the order is rank, bank, row, column, the order in which
// ComposeTestAddress and ProgramTestAddressing take the components apart.
CONST TEST_ADDRESS_SETUP  mCommandTestAddress     = { { 0, 0, 0, 0 }, { 0, 7, 2047, 1023 }, { 0, 0, 0, 0 }, { 32, 3, 3, 0 }, { 1, 1, 73, 53 } };
CONST TEST_ADDRESS_SETUP  mDataTestAddress        = { { 0, 0, 0, 0 }, { 0, 0, 0, 1023 }, { 0, 0, 0, 0 }, { 32, 0, 0, 0 }, { 1, 0, 0, 1 } };
CONST TEST_ADDRESS_SETUP  mReadOnlyAddressLpddr3  = { { 0, 4, 0, 0 }, { 0, 4, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } };
CONST TEST_ADDRESS_SETUP  mReadOnlyAddressDdr3    = { { 0, 0, 0, 0 }, { 0, 0, 0, 1023 }, { 0, 0, 0, 0 }, { 32, 0, 0, 0 }, { 1, 0, 0, 1 } };
CONST TEST_ADDRESS_SETUP  mReadOnlyAddressDdr4    = { { 0, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 1, 0, 0 } };

// These stay constant because SetupPatternTest rewrites the burst field of the structure it is
// given. The set-up functions pass a fresh local copy for that reason.
STATIC CONST TEST_CONTROL_SETUP  mCommandTestControl  = { 4, 0, 9, 2 };
STATIC CONST TEST_CONTROL_SETUP  mDataTestControl     = { 4, 0, 7, 0 };
STATIC CONST TEST_CONTROL_SETUP  mReadOnlyTestControl = { 1, 0, 3, 0 };

#define COMMAND_TEST_TYPE        4
#define COMMAND_TEST_CACHELINES  4
#define DATA_TEST_TYPE           0
#define DATA_TEST_CACHELINES     128
#define READ_ONLY_TEST_TYPE      3
#define READ_ONLY_CACHELINES     1
#define TEST_SPACING             0

STATIC UINT32
ChannelStride (
  IN UINT8  Channel
  )
{
  // This stride fits the per-channel registers in the 0x4000 to 0x43FF block. The engine registers
  // from 0x4800 up are packed more closely and use strides of 4, 8 or 40 bytes, computed at the
  // point of use.
  return 0x400u * Channel;
}

// The same value into one per-channel register of every present channel.
STATIC VOID
WritePresentChannels (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Register,
  IN UINT32               Value
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (IsChannelPresent (&Context->Outputs, Channel)) {
      McWrite32 (Context, Register + ChannelStride (Channel), Value);
    }
  }
}

/** n below the threshold is n with the field's top bit; otherwise the exponent of the next power of two. **/
UINT32
EncodeTestCount (
  IN UINT32  Count,
  IN UINT32  Threshold
  )
{
  // The threshold bit marks a plain count, and a result without it is an exponent. With a
  // threshold of 32, a count of 3 becomes 35 and a count of 128 becomes 7. Zero stays on the plain
  // path, so Count - 1 cannot wrap below.
  if (Count < Threshold) {
    return Count | Threshold;
  }
  return HighestSetBit (Count - 1);
}

// Packs rank at bit 56, bank at bit 48, row at bit 24 and column at bit 0. The column loses its
// low three bits, so 1023 is stored as 0x3F8. Bank 7, row 2047, column 1023 on rank 0 gives
// 0x00070007FF0003F8.
STATIC UINT64
ComposeTestAddress (
  IN CONST UINT16  *Components
  )
{
  return ((UINT64)(Components[3] & 0xFF8)) | ((UINT64)(Components[2] & 0x3FFFF) << 24) | ((UINT64)(Components[1] & 0xFF) << 48) |
         ((UINT64)(Components[0] & 0xFF) << 56);
}

// Programs any subset of a channel's address registers; a null argument leaves its field as it
// was. Start and wrap are replaced as whole words, including the rank part, while order, rates and
// steps are merged into what the register holds.
VOID
ProgramTestAddressing (
  IN UINT8                Channel,
  IN MEMORY_INIT_CONTEXT  *Context,
  IN CONST UINT16         *Start OPTIONAL,
  IN CONST UINT16         *Wrap OPTIONAL,
  IN CONST UINT8          *Order OPTIONAL,
  IN CONST UINT32         *Rates OPTIONAL,
  IN CONST UINT16         *Steps OPTIONAL,
  IN CONST UINT8          *Flags0 OPTIONAL,
  IN CONST UINT8          *Flags1 OPTIONAL,
  IN CONST UINT8          *Flags2 OPTIONAL
  )
{
  UINT32  Base = 8u * Channel;

  if (Start != NULL) {
    McWrite64 (Context, ENGINE_START + Base, ComposeTestAddress (Start));
  }
  if (Wrap != NULL) {
    McWrite64 (Context, ENGINE_WRAP + Base, ComposeTestAddress (Wrap));
  }
  if ((Order != NULL) || (Flags0 != NULL) || (Flags1 != NULL) || (Flags2 != NULL)) {
    BOOLEAN  All   = (Order != NULL) && (Flags0 != NULL) && (Flags1 != NULL) && (Flags2 != NULL);
    // The old value is needed only when some field of this register is not supplied. With all four
    // supplied the word starts from zero, which also clears the bits that no argument covers.
    UINT32   Value = All ? 0 : McRead32 (Context, ENGINE_ORDER + 4u * Channel);
    if (Order != NULL) {
      Value = (Value & ~0xFFu) | (Order[0] & 3u) << 6 | (Order[1] & 3u) << 4 | (Order[2] & 3u) << 2 | (Order[3] & 3u);
    }
    CONST UINT8  *Groups[3] = { Flags0, Flags1, Flags2 };
    for (UINT8 Group = 0; Group < 3; Group++) {
      if (Groups[Group] != NULL) {
        UINT32  Nibble = 0;
        for (UINT8 Bit = 0; Bit < 4; Bit++) {
          Nibble |= (Groups[Group][Bit] & 1u) << Bit;
        }
        // The three flag groups take the nibbles at bits 20, 24 and 28, and element 0 of a group
        // is the lowest bit of its nibble.
        Value = (Value & ~(0xFu << (20 + 4 * Group))) | Nibble << (20 + 4 * Group);
      }
    }
    McWrite32 (Context, ENGINE_ORDER + 4u * Channel, Value);
  }
  if ((Rates != NULL) || (Steps != NULL)) {
    UINT64  Word = McRead64 (Context, ENGINE_INCREMENT + Base);
    UINT32  Low  = (UINT32)Word;
    UINT32  High = (UINT32)(Word >> 32);
    if (Rates != NULL) {
      UINT32  Rank = EncodeTestCount (Rates[0], 32);
      UINT32  Bank = EncodeTestCount (Rates[1], 32);
      // The row field has four value bits where the others have five, so it leaves the plain form
      // at 16 instead of 32. The marker is still 32, which keeps it in bit 5 like the other three:
      // a rate of 3 becomes 35, stored as value 3 with the marker set.
      UINT32  Row  = (Rates[2] < 16) ? Rates[2] + 32 : HighestSetBit (Rates[2] - 1);
      UINT32  Col  = EncodeTestCount (Rates[3], 32);
      // The marker cannot sit next to its value in the register, so each encoded rate is split:
      // the low bits go to the value field and bit 5 to a separate flag bit. Both are cleared
      // first, or an old plain-count flag would turn a new exponent into a count.
      High = (High & ~(0x1Fu << 24 | BIT31)) | (Rank & 0x1F) << 24 | ((Rank >> 5) & 1) << 31;
      High = (High & ~(0x1Fu << 12 | BIT19)) | (Bank & 0x1F) << 12 | ((Bank >> 5) & 1) << 19;
      High = (High & ~(0xFu | BIT5)) | (Row & 0xF) | ((Row >> 5) & 1) << 5;
      Low  = (Low & ~(0x1Fu << 12 | BIT19)) | (Col & 0x1F) << 12 | ((Col >> 5) & 1) << 19;
    }
    if (Steps != NULL) {
      // Steps are stored unencoded and cut to their field widths: three bits for rank, four for
      // bank, twelve for row and eight for column. The column step sits at bit 3, so it counts in
      // units of eight columns.
      High = (High & ~(7u << 20)) | (Steps[0] & 7u) << 20;
      High = (High & ~(0xFu << 6)) | (Steps[1] & 0xFu) << 6;
      Low  = (Low & ~(0xFFFu << 20)) | (Steps[2] & 0xFFFu) << 20;
      Low  = (Low & ~(0xFFu << 3)) | (Steps[3] & 0xFFu) << 3;
    }
    McWrite64 (Context, ENGINE_INCREMENT + Base, (UINT64)High << 32 | Low);
  }
}

// Loads eight rows of lane masks and the three seeds. Lanes whose number modulo Period equals
// Select change on every row; the others change on every second row. A Select of Period or more
// matches no lane, which is how SetupPatternTest, passing 7 and 8, gets one common pattern. A
// Period of zero does the same.
VOID
LoadLfsrPattern (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Period,
  IN UINT8                Select
  )
{
  BOOLEAN  Ddr4  = (Context->Outputs.DdrType == MEM_DDR4);
  UINT8    Lanes = Ddr4 ? 25 : 22;
  UINT32   Base  = ChannelStride (Channel);

  // The start value is written once, and then all eight masks go to the same port address. Nothing
  // in the loop names a row, so the order of the writes is what tells the rows apart.
  McWrite32 (Context, LANE_MASK_START + Base, 16);
  for (UINT8 Row = 0; Row < 8; Row++) {
    UINT64  Mask = 0;
    for (UINT8 Lane = 0; Lane < Lanes; Lane++) {
      UINT8  Position;
      if (Ddr4) {
        // The lanes are not contiguous in the 64-bit mask. For DDR4, lanes 0 to 16 keep their
        // number, 17 to 20 land on bits 24 to 27, and 21 to 24 on bits 40 to 43. The other types
        // use the same three groups with fewer lanes in each.
        Position = (Lane <= 16) ? Lane : (Lane <= 20) ? (UINT8)(Lane + 7) : (UINT8)(Lane + 19);
      } else {
        Position = (Lane <= 15) ? Lane : (Lane <= 18) ? (UINT8)(Lane + 8) : (UINT8)(Lane + 21);
      }
      // For row 2 a selected lane gets 0 and the others get 1; for row 3 both get 1. The zero test
      // on Period comes first because it guards the modulo.
      UINT8  Bit = ((Period != 0) && (Lane % Period == Select)) ? (Row & 1) : ((Row >> 1) & 1);
      Mask |= (UINT64)Bit << Position;
    }
    McWrite64 (Context, LANE_MASK_PORT + Base, Mask);
  }
  McWrite32 (Context, LFSR_CONTROL + Base, 0x30000222);
  McWrite32 (Context, LFSR_MODE_WORD + Base, 0x06010102);
  SetPatternSeeds (Context, Channel, 0x00096EA1, 0x00CABEEF, 0x0053DEAD);
}

VOID
SetPatternSeeds (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT32               Seed1,
  IN UINT32               Seed2,
  IN UINT32               Seed3
  )
{
  UINT32  Base = ChannelStride (Channel);
  McWrite32 (Context, LFSR_SEEDS + Base, Seed1);
  McWrite32 (Context, LFSR_SEEDS + 4 + Base, Seed2);
  McWrite32 (Context, LFSR_SEEDS + 8 + Base, Seed3);
}

VOID
DisableCommandPatternMode (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  WritePresentChannels (Context, LFSR_MODE, 0);
}

// Programs the complete test on the channels in ChannelMask and disables the others, then returns
// the status of a short ZQ calibration. It rewrites the sequence and wrap words, so a rank
// selection made with SelectTestRanks has to come after this call. Control is changed in place and
// must not be passed in twice.
UINT32
SetupPatternTest (
  IN UINT8                     ChannelMask,
  IN MEMORY_INIT_CONTEXT       *Context,
  IN UINT8                     TestType,
  IN UINT32                    Cachelines,
  IN UINT8                     LoopExponent,
  IN CONST TEST_ADDRESS_SETUP  *Address,
  IN UINT8                     ErrorMode,
  IN OUT TEST_CONTROL_SETUP    *Control,
  IN UINT8                     Lfsr,
  IN UINT32                    Ignored,
  IN UINT32                    Spacing
  )
{
  STATIC CONST UINT8  Zero[4] = { 0, 0, 0, 0 };
  // M is the exponent of the cacheline count. The loop register later gets 1 << (Loop - 1), so
  // loops times cachelines comes to two to the power LoopExponent: with exponent 10 and 128
  // cachelines M is 7, Loop is 4, and 8 loops of 128 make 1024. The sum is signed because
  // LoopExponent may be smaller than M.
  UINT32              M       = HighestSetBit ((Cachelines == 0) ? 0 : Cachelines - 1);
  INT32               Loop    = (INT32)LoopExponent - (INT32)M + 1;
  UINT32              One     = EncodeTestCount (Cachelines, 128);
  UINT32              Two     = EncodeTestCount (2 * Cachelines, 128);
  UINT32              Sub;

  // An exponent too small for the cacheline count still runs one loop, and the shift below never
  // gets a negative count. Types 4 and 5 run one loop whatever LoopExponent says.
  if ((Loop <= 0) || (TestType == 4) || (TestType == 5)) {
    Loop = 1;
  }
  // Encoding is not repeatable: a burst of 4 becomes 68, and encoding 68 again would take it for a
  // large count and return an exponent.
  Control->Burst = (UINT16)EncodeTestCount (Control->Burst, 64);
  // Spacing occupies bits 8 to 15 of a subsequence word. The cap keeps a larger value from
  // spilling into the command bits above it.
  Spacing        = (Spacing > 255) ? 255 : Spacing;
  UINT32  W      = (Spacing | 0x80000) << 8;

  // Sub is the index of the last subsequence to play. For types 0, 2, 3, 4 and 5 it is one less
  // than the number of words loaded below, so the two switches have to change together.
  switch (TestType) {
    case 0: case 2: Sub = 1; break;
    case 4:         Sub = 7; break;
    case 5:         Sub = 3; break;
    default:        Sub = 0; break;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    UINT32  Base = ChannelStride (Channel);
    if (!(ChannelMask & (1u << Channel))) {
      // Writing zero to the low half of the sequence word drops the enable bit, so a channel left
      // enabled by an earlier test does not join this one.
      McWrite32 (Context, ENGINE_SEQUENCE + 8u * Channel, 0);
      continue;
    }
    McWrite32 (Context, LFSR_MODE + Base, Lfsr ? 1 : 0);
    if (Lfsr) {
      LoadLfsrPattern (Context, Channel, 7, 8);
    }
    McWrite32 (Context, ENGINE_LOOP_COUNT + 4u * Channel, 1u << (Loop - 1));
    UINT32  Low = 0x1800 | Sub << 28 | ((TestType == 2) ? BIT24 : 0) | ((TestType == 6) ? BIT5 : 0);
    McWrite64 (Context, ENGINE_SEQUENCE + 8u * Channel, 2ull << 32 | Low);
    McWrite8 (Context, ENGINE_SEQUENCE_BYTE + 4u * Channel, 4);

    UINT32  Words[8];
    UINT8   Count;
    switch (TestType) {
      case 3:
        Words[0] = W | Two | 0xC00000;
        Count    = 1;
        break;
      case 4:
        // Type 4 is one word with the single count, six with the doubled count and a closing one
        // with the single count. The doubled words differ from the outer ones in their command
        // bits as well as their length.
        Words[0] = W | One | 0x400000;
        for (UINT8 Index = 1; Index < 7; Index++) {
          Words[Index] = W | Two | 0x800000;
        }
        Words[7] = W | One;
        Count    = 8;
        break;
      case 5:
        Words[0] = W | One | 0x400000;
        Words[1] = W | Two | 0x800000;
        Words[2] = W | One;
        Words[3] = W | Two | 0xC00000;
        Count    = 4;
        break;
      default:
        Words[0] = W | One | 0x400000;
        Words[1] = W | One;
        Count    = 2;
        break;
    }
    for (UINT8 Index = 0; Index < Count; Index++) {
      McWrite32 (Context, ENGINE_SUBSEQUENCE + 40u * Channel + 4u * Index, Words[Index]);
    }
    // All arguments are given, so nothing of an earlier test's walk survives, including bank and
    // sequence changes that ApplySubLoop made to these registers' address fields.
    ProgramTestAddressing (Channel, Context, Address->Start, Address->Wrap, Address->Order, Address->IncrementRate,
                           Address->IncrementStep, Zero, Zero, Zero);
    McWrite32 (Context, BURST_CONTROL + Base, (Control->Burst & 0xFFu) | (Control->CountA & 0x3F) << 8 | (Control->CountB & 0x3F) << 16);
    UINT32  DataControl = 0x8690 | (((ErrorMode == 2) || (ErrorMode == 4)) ? 0 : BIT1);
    if ((TestType == 4) || (TestType == 5)) {
      // The field takes M + 1, limited to 7 so that it stays within three bits; four cachelines
      // give M = 2 and a field value of 3.
      DataControl |= BIT16 | (((M + 1 > 7) ? 7 : M + 1) << 24);
    }
    McWrite32 (Context, DATA_ERROR_CONTROL + Base, DataControl);
    McWrite32 (Context, PATTERN_MODE_ZERO + Base, 0);
    // The two low bits of ErrorMode are stored at bit 12, where RunPatternTest reads them back to
    // decide whether an error ends the run early. Mode 4 therefore reads back as 0 and differs
    // from mode 0 only in the data control word above.
    McWrite32 (Context, ERROR_CHECKING + Base, 0xFFFF0001 | (ErrorMode & 3u) << 12);
    McWrite64 (Context, ERROR_CLEAR_WIDE + Base, 0);
    McWrite8 (Context, ERROR_CLEAR_BYTE + Base, 0);
  }
  return IssueZqCalibration (Context, ChannelMask, ZQ_SHORT);
}

// Sets up the type 4 test with the LFSR patterns on. LoopExponent affects only the loop value
// recorded in the outputs, since SetupPatternTest fixes the engine's loop count at one for this
// type.
UINT32
SetupCommandTest (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN UINT8                LoopExponent,
  IN UINT8                ErrorMode
  )
{
  TEST_CONTROL_SETUP  Control = mCommandTestControl;
  INT32               Loop    = (INT32)LoopExponent - 4;

  Context->Outputs.TestKind = TEST_KIND_COMMAND;
  // The clamp is done on the signed value before the cast; an exponent of 2 would otherwise be
  // recorded as 254.
  Context->Outputs.TestLoop = (UINT8)((Loop < 1) ? 1 : Loop);
  return SetupPatternTest (ChannelMask, Context, COMMAND_TEST_TYPE, COMMAND_TEST_CACHELINES, LoopExponent,
                           (Context->Outputs.DdrType == MEM_DDR4) ? &mCommandTestAddressDdr4 : &mCommandTestAddress, ErrorMode,
                           &Control, TRUE, 0, TEST_SPACING);
}

// Sets up the type 0 test over 128 cachelines, with the LFSR mode off. The recorded TestLoop is
// the exponent of the engine's loop count, raised to 1 when smaller: a LoopExponent of 10 records
// 3 and the engine runs 8 loops.
UINT32
SetupDataTest (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask,
  IN UINT8                LoopExponent,
  IN UINT8                ErrorMode
  )
{
  TEST_CONTROL_SETUP  Control = mDataTestControl;
  INT32               Loop    = (INT32)LoopExponent - 7;

  Context->Outputs.TestKind = TEST_KIND_DATA;
  Context->Outputs.TestLoop = (UINT8)((Loop < 1) ? 1 : Loop);
  return SetupPatternTest (ChannelMask, Context, DATA_TEST_TYPE, DATA_TEST_CACHELINES, LoopExponent, &mDataTestAddress, ErrorMode,
                           &Control, FALSE, 0, TEST_SPACING);
}

// Sets up type 3, a single subsequence word over one cacheline, with the address range chosen by
// memory type. It is recorded as a data test, so later code that looks at TestKind does not tell
// the two apart.
UINT32
SetupReadOnlyTest (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                ChannelMask
  )
{
  TEST_CONTROL_SETUP        Control = mReadOnlyTestControl;
  CONST TEST_ADDRESS_SETUP  *Address;

  switch (Context->Outputs.DdrType) {
    case MEM_LPDDR3: Address = &mReadOnlyAddressLpddr3; break;
    case MEM_DDR4:   Address = &mReadOnlyAddressDdr4; break;
    default:         Address = &mReadOnlyAddressDdr3; break;
  }
  Context->Outputs.TestKind = TEST_KIND_DATA;
  Context->Outputs.TestLoop = 1;
  return SetupPatternTest (ChannelMask, Context, READ_ONLY_TEST_TYPE, READ_ONLY_CACHELINES, 1, Address, 0, &Control, FALSE, 0,
                           TEST_SPACING);
}

// Limits the test to the requested ranks that are present and returns the channel's bit, or 0 if
// none is left. Combining the results over the channels gives a mask suited to RunPatternTest.
// Call it after setup, which overwrites the wrap and sequence words changed here.
UINT32
SelectTestRanks (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                RankMask
  )
{
  if (Channel >= MEM_CHANNELS) {
    return 0;
  }
  UINT8   Mask  = RankMask & Context->Outputs.Channels[Channel].RankPresentMask & 0xF;
  UINT32  List  = 0;
  UINT8   Count = 0;
  UINT64  Sequence = McRead64 (Context, ENGINE_SEQUENCE + 8u * Channel);

  // An empty selection disables the channel and leaves here, which also keeps Count - 1 further
  // down from wrapping.
  if (Mask == 0) {
    McWrite32 (Context, ENGINE_RANK_LIST + 4u * Channel, 0);
    McWrite64 (Context, ENGINE_SEQUENCE + 8u * Channel, Sequence & ~(UINT64)ENGINE_CHANNEL_ENABLE);
    return 0;
  }
  for (UINT8 Rank = 0; Rank < MEM_RANKS; Rank++) {
    if (Mask & (1u << Rank)) {
      // The list is packed from the bottom, one nibble per visited rank, whatever gaps the mask
      // has. Ranks 0 and 2 give a list of 0x20 and a count of 2.
      List |= (UINT32)Rank << (4 * Count);
      Count++;
    }
  }
  McWrite32 (Context, ENGINE_RANK_LIST + 4u * Channel, List);
  UINT64  Wrap = McRead64 (Context, ENGINE_WRAP + 8u * Channel);
  // The rank part of the wrap address is the last index into the list, not a physical rank number;
  // two listed ranks store 1.
  McWrite64 (Context, ENGINE_WRAP + 8u * Channel, (Wrap & ~(7ull << 56)) | (UINT64)(Count - 1) << 56);
  McWrite64 (Context, ENGINE_SEQUENCE + 8u * Channel, Sequence | ENGINE_CHANNEL_ENABLE);
  return 1u << Channel;
}

// These counts bound the Index that ApplySubLoop receives. Its tables for kinds 1 and 11 have four
// entries, and the seven runs of kind 2 move the selected lane group through every remainder of 7.
STATIC UINT8
SubLoopCount (
  IN TEST_KIND  Kind
  )
{
  switch (Kind) {
    case 1:  case 11: return 4;
    case 2:           return 7;
    case 8:  case 9:  case 10: case 15: return 8;
    case 14:          return 2;
    default:          return 1;
  }
}

// Replaces only the bank nibble at bit 48 in both words, so the rank count from SelectTestRanks
// and the row and column range stay in force.
STATIC VOID
SetBankField (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Start,
  IN UINT8                Wrap
  )
{
  UINT32  Base = 8u * Channel;
  McWrite64 (Context, ENGINE_START + Base, (McRead64 (Context, ENGINE_START + Base) & ~(0xFull << 48)) | (UINT64)(Start & 0xF) << 48);
  McWrite64 (Context, ENGINE_WRAP + Base, (McRead64 (Context, ENGINE_WRAP + Base) & ~(0xFull << 48)) | (UINT64)(Wrap & 0xF) << 48);
}

/** The per-sub-loop writes of a kind on one channel. **/
STATIC VOID
ApplySubLoop (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN TEST_KIND            Kind,
  IN UINT8                Index,
  IN CONST UINT8          *LoopValues
  )
{
  STATIC CONST UINT8  Bursts[4] = { 25, 25, 19, 10 };
  STATIC CONST UINT8  CountsA[4] = { 0, 0, 10, 10 };
  STATIC CONST UINT8  CountsB[4] = { 9, 9, 63, 63 };
  UINT32              Base  = ChannelStride (Channel);
  // The turnaround kinds add to this cached image and not to the live register, so the offsets of
  // successive sub-loops do not pile up.
  UINT32              Image = Context->RegisterCache->Channels[Channel].TurnaroundRdRd;

  switch (Kind) {
    case 1: {
      // LoopValues needs four entries when it is given. The value is an exponent: without a list
      // it is 1, which makes two loops. This replaces the loop count and burst control from setup,
      // and neither is put back after the run.
      UINT8  Value = (LoopValues != NULL) ? LoopValues[Index] : 1;
      McWrite32 (Context, BURST_CONTROL + Base, (EncodeTestCount (Bursts[Index], 64) & 0xFF) | (UINT32)CountsA[Index] << 8 |
                                                (UINT32)CountsB[Index] << 16);
      McWrite32 (Context, ENGINE_LOOP_COUNT + 4u * Channel, 1u << (Value & 31));
      break;
    }
    case 2:
      LoadLfsrPattern (Context, Channel, 7, Index);
      break;
    case 6: case 7:
      SetBankField (Context, Channel, 5, 12);
      break;
    case 8: case 9: case 10: case 11: {
      // F is 0 for the first and last sub-loop and 1 for the inner ones; kind 11 uses indexes 0
      // and 2 instead. It feeds the column, row and rank rates below.
      BOOLEAN  Edge = (Kind == 11) ? ((Index == 0) || (Index == 2)) : ((Index == 0) || (Index == 7));
      UINT32   F    = Edge ? 0 : 1;
      UINT64   Seq  = McRead64 (Context, ENGINE_SEQUENCE + 8u * Channel);
      // Both nibbles of the byte get the index, so index 3 writes 0x33. The upper nibble is the
      // field that SetupPatternTest fills with the last subsequence.
      McWrite64 (Context, ENGINE_SEQUENCE + 8u * Channel, (Seq & ~(0xFFull << 24)) | (UINT64)(0x11u * Index) << 24);
      UINT64   Inc  = McRead64 (Context, ENGINE_INCREMENT + 8u * Channel);
      UINT32   Low  = (UINT32)Inc;
      UINT32   High = (UINT32)(Inc >> 32);
      BOOLEAN  Exponent = (Kind == 9) || (Kind == 10);
      // In the format of ProgramTestAddressing this is a plain column rate of F and a row step of
      // 1.
      Low  = (Low & ~(0x1Fu << 12) & ~(0x7FFu << 21)) | F << 12 | BIT19 | BIT20;
      // The row rate is an exponent of 7 or 8, its marker cleared. The rank rate is an exponent of
      // 5 or 6 for kinds 9 and 10, and a plain 0 or 1 with the marker in bit 31 for kinds 8 and
      // 11.
      High = (High & ~0xFu & ~BIT5 & ~(0x1Fu << 24) & ~BIT31) | (F + 7) | (Exponent ? F + 5 : F) << 24 | (Exponent ? 0 : BIT31);
      McWrite64 (Context, ENGINE_INCREMENT + 8u * Channel, (UINT64)High << 32 | Low);
      if (Kind == 10) {
        BOOLEAN  Ends = (Index == 0) || (Index == 7);
        SetBankField (Context, Channel, Ends ? 1 : 5, Ends ? 4 : 12);
      }
      if ((Kind == 11) && (Context->Outputs.DdrType == MEM_DDR4)) {
        STATIC CONST UINT8  Starts[4] = { 0, 4, 1, 5 };
        STATIC CONST UINT8  Wraps[4]  = { 3, 11, 4, 12 };
        SetBankField (Context, Channel, Starts[Index], Wraps[Index]);
      }
      break;
    }
    case 14: {
      // The sums wrap within six bits, so a field of 63 plus 1 becomes 0 and cannot carry into its
      // neighbour.
      UINT32  A = ((Image & 0x3F) + Index) & 0x3F;
      UINT32  B = (((Image >> 8) & 0x3F) + Index) & 0x3F;
      McWrite32 (Context, TURNAROUND_RD_RD + Base, (Image & ~0x3F3Fu) | A | B << 8);
      break;
    }
    case 15: {
      // Eight sub-loops cover offsets 0 to 3 twice: the first four with a plain rank rate of 31,
      // the last four with a plain rate of 0.
      UINT32  Add = Index % 4;
      UINT32  V   = Image & ~0x3F3F3Fu;
      V |= ((Image & 0x3F) + Add) & 0x3F;
      V |= ((((Image >> 8) & 0x3F) + Add) & 0x3F) << 8;
      V |= ((((Image >> 16) & 0x3F) + Add) & 0x3F) << 16;
      McWrite32 (Context, TURNAROUND_RD_RD + Base, V);
      UINT64  Inc  = McRead64 (Context, ENGINE_INCREMENT + 8u * Channel);
      UINT32  High = (UINT32)(Inc >> 32);
      High = (High & ~(0x1Fu << 24)) | ((Index <= 3) ? 31u : 0u) << 24 | BIT31;
      McWrite64 (Context, ENGINE_INCREMENT + 8u * Channel, (UINT64)High << 32 | (UINT32)Inc);
      break;
    }
    default:
      break;
  }
}

/**
  Runs the programmed test with the sub-loop plan of Kind on the selected channels.

  A wedged engine (done bits not set within 10,000 ms) fails every selected channel, keeps the
  last status in the outputs and sets EngineTimedOut, which the step dispatcher turns into
  MEM_STATUS_TIMEOUT.

  @return bit c set when channel c reported an error.
**/
UINT8
RunPatternTest (
  IN UINT8                ChannelMask,
  IN MEMORY_INIT_CONTEXT  *Context,
  IN TEST_KIND            Kind,
  IN CONST UINT8          *LoopValues OPTIONAL,
  IN UINT8                ClearErrors,
  IN UINT8                IoResetMode
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table   = Context->Inputs.CallTable;
  UINT8                       Mask     = ChannelMask & 3;
  // The status word holds an error bit per channel from bit 0 and a done bit per channel from bit
  // 16; for both channels Done is 0x30000.
  UINT32                      Done     = (UINT32)Mask << 16;
  UINT8                       Count    = SubLoopCount (Kind);
  BOOLEAN                     Stop[MEM_CHANNELS] = { FALSE, FALSE };
  UINT32                      Status   = 0;

  for (UINT8 Index = 0; Index < Count; Index++) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!(Mask & (1u << Channel))) {
        continue;
      }
      // The error mode is read back from the register, so the early exit follows whatever the last
      // setup programmed and needs no argument for it.
      UINT32  Mode = (McRead32 (Context, ERROR_CHECKING + ChannelStride (Channel)) >> 12) & 3;
      Stop[Channel] = (Mode == 1) || (Mode == 3);
      ApplySubLoop (Context, Channel, Kind, Index, LoopValues);
    }
    if (IoResetMode == 0) {
      ResetDdrIo (Context);
    } else {
      ResetDdrIoWithMode (Context, IoResetMode);
    }
    // Bit 2 asks for a clear and goes out with the first start only. Later sub-loops must not
    // request it, because the final result is taken from the last status alone and would lose
    // errors found earlier.
    McWrite32 (Context, ENGINE_CONTROL, ((Index == 0) && ClearErrors) ? 5 : 1);
    UINT64  Start = Table->GetTimeStamp (Context);
    for ( ; ; ) {
      Status = McRead32 (Context, ENGINE_STATUS);
      if ((Status & Done) == Done) {
        break;
      }
      if (Table->GetTimeStamp (Context) - Start >= ENGINE_POLL_LIMIT_MS) {
        Context->Outputs.EngineTimeoutStatus = Status;
        Context->EngineTimedOut              = 1;
        return Mask;
      }
    }
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      // Once a channel in a stopping mode has failed, the remaining sub-loops are skipped. The
      // result still includes the other channel's error bit.
      if ((Mask & (1u << Channel)) && (Status & (1u << Channel)) && Stop[Channel]) {
        return (UINT8)(Status & Mask);
      }
    }
  }
  // Kinds 14 and 15 changed the turnaround register, and a run that reaches its last sub-loop puts
  // the cached value back. What other kinds wrote to the address, burst, loop or LFSR registers
  // stays until the next setup.
  if ((Kind == 14) || (Kind == 15)) {
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (Mask & (1u << Channel)) {
        McWrite32 (Context, TURNAROUND_RD_RD + ChannelStride (Channel), Context->RegisterCache->Channels[Channel].TurnaroundRdRd);
      }
    }
  }
  return (UINT8)(Status & Mask);
}

//
// Data patterns.
//

STATIC VOID
WriteBufferRow (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Entry,
  IN UINT8                Row,
  IN UINT32               Low,
  IN UINT32               High
  )
{
  // All present channels get the same data. Both halves are written first, then the row, and the
  // entry number last; keep this order when changing the sequence.
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    UINT32  Base = ChannelStride (Channel);
    McWrite32 (Context, BUFFER_LOW + Base, Low);
    McWrite32 (Context, BUFFER_HIGH + Base, High);
    McWrite32 (Context, BUFFER_ROW + Base, Row + 0x10000u);
    McWrite32 (Context, BUFFER_ENTRY + Base, Entry + 0x08000000u);
  }
}

// Clears the row register, and with it the 0x10000 bit that WriteBufferRow sets on each row. Call
// it after the last row of a load.
STATIC VOID
EndBufferWrites (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  WritePresentChannels (Context, BUFFER_ROW, 0);
}

// Fills consecutive buffer entries from First, rotating both masks left by one bit per entry so
// that each lane takes its neighbour's role in turn. Entries past 4095 are dropped.
VOID
LoadRepeatedPattern (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Pattern,
  IN UINT32               Inversion,
  IN UINT32               Entries,
  IN UINT32               First
  )
{
  for (UINT32 Entry = 0; (Entry < Entries) && (First + Entry <= 4095); Entry++) {
    UINT8  Beats[32];
    for (UINT8 Bit = 0; Bit < 32; Bit++) {
      BOOLEAN  One = (Pattern >> Bit) & 1;
      // Inversion selects the pair of beat patterns and Pattern the member: 0xC0 or 0xAA where the
      // inversion bit is set, 0xCC or 0xF0 where it is clear.
      Beats[Bit]   = ((Inversion >> Bit) & 1) ? mBeatPatterns[One ? 1 : 0] : mBeatPatterns[One ? 2 : 3];
    }
    for (UINT8 Row = 0; Row < 8; Row++) {
      UINT32  Word = 0;
      for (UINT8 Bit = 0; Bit < 32; Bit++) {
        // This turns lane bytes into row words: bit Row of lane Bit's byte becomes bit Bit of the
        // word. With Pattern 0 and Inversion 0x01010101, row 1 is 0x01010101 and row 4 is
        // 0xFEFEFEFE.
        Word |= (UINT32)((Beats[Bit] >> Row) & 1) << Bit;
      }
      WriteBufferRow (Context, First + Entry, Row, Word, Word);
    }
    Pattern   = (Pattern << 1) | (Pattern >> 31);
    Inversion = (Inversion << 1) | (Inversion >> 31);
  }
  EndBufferWrites (Context);
}

// Fills one buffer entry, giving each of the 64 lanes a byte chosen through IndexList. The indexes
// are not checked against the length of Patterns, so the caller must keep them in range. An empty
// list is refused, as it would divide by zero below.
VOID
LoadBytePatterns (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN CONST UINT8          *Patterns,
  IN CONST UINT8          *IndexList,
  IN UINT8                ListLength,
  IN UINT32               Entry
  )
{
  if ((ListLength == 0) || (Entry > 4095)) {
    return;
  }
  for (UINT8 Row = 0; Row < 8; Row++) {
    UINT32  Halves[2] = { 0, 0 };
    for (UINT8 Half = 0; Half < 2; Half++) {
      for (UINT8 Bit = 0; Bit < 32; Bit++) {
        // The list repeats across both halves: with a length of 8, lane 35 uses IndexList[3].
        UINT8  Byte = Patterns[IndexList[(32 * Half + Bit) % ListLength]];
        Halves[Half] |= (UINT32)((Byte >> Row) & 1) << Bit;
      }
    }
    WriteBufferRow (Context, Entry, Row, Halves[0], Halves[1]);
  }
  EndBufferWrites (Context);
}

// Reads three words and writes them to two adjacent register groups, at 0x4108 and 0x4114, so both
// hold the same values.
VOID
WritePatternControlWords (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN CONST UINT32         *Words
  )
{
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (&Context->Outputs, Channel)) {
      continue;
    }
    for (UINT8 Index = 0; Index < 3; Index++) {
      McWrite32 (Context, PATTERN_CONTROL + ChannelStride (Channel) + 4u * Index, Words[Index]);
      McWrite32 (Context, PATTERN_CONTROL_COPY + ChannelStride (Channel) + 4u * Index, Words[Index]);
    }
  }
}

VOID
LoadDefaultDataPatterns (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  // The inversion mask repeats every 8 bits, so eight rotated entries give each lane its turn at
  // the 0xAA pattern.
  LoadRepeatedPattern (Context, 0, 0x01010101, 8, 0);
  for (UINT8 Index = 0; Index < 9; Index++) {
    // This mask has a set bit every six lanes, hence six entries per base pattern. They follow the
    // first eight without a gap: the last pattern starts at 56, and the whole set fills entries 0
    // to 61.
    LoadRepeatedPattern (Context, mBaseDataPatterns[Index], 0x41041041, 6, 8 + 6u * Index);
  }
  WritePatternControlWords (Context, mPatternControlWords);
  WritePresentChannels (Context, PATTERN_MODE, 0x0A010102);
}

// Prepares a walk over the whole row range of one rank. The common part is programmed once, while
// FirstCall is 1; later calls redo the range and lengths. Address carries the steps from call to
// call, so the same structure must be passed each time.
VOID
SetupAliasTest (
  IN     MEMORY_INIT_CONTEXT  *Context,
  IN OUT TEST_ADDRESS_SETUP   *Address,
  IN     UINT8                Rank,
  IN     UINT32               Ignored,
  IN OUT UINT8                *FirstCall
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;

  if (*FirstCall == 1) {
    *FirstCall = 0;
    Address->Start[1]         = 1;
    Address->Wrap[1]          = 1;
    Address->Wrap[3]          = 24;
    Address->IncrementRate[2] = 3;
    Address->IncrementStep[2] = 1024;
    Address->IncrementStep[3] = 32;
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (!IsChannelPresent (Outputs, Channel)) {
        continue;
      }
      ProgramTestAddressing (Channel, Context, Address->Start, NULL, Address->Order, Address->IncrementRate, Address->IncrementStep,
                             NULL, NULL, NULL);
      BOOLEAN  Enabled = (McRead64 (Context, ENGINE_SEQUENCE + 8u * Channel) & ENGINE_CHANNEL_ENABLE) != 0;
      // The word is rebuilt, but the channel keeps its enabled or disabled state: the two values
      // differ only in bit 11. Both select two subsequences, matching the two words written at the
      // end.
      McWrite64 (Context, ENGINE_SEQUENCE + 8u * Channel, 2ull << 32 | (Enabled ? 0x10001800u : 0x10001000u));
      McWrite32 (Context, ENGINE_LOOP_COUNT + 4u * Channel, 1);
      McWrite32 (Context, BURST_CONTROL + ChannelStride (Channel), 64);
      McWrite32 (Context, DATA_ERROR_CONTROL + ChannelStride (Channel), 0x8392);
    }
  }
  if ((Rank >= MEM_RANKS) || !(Outputs->TrainRankMask & (1u << Rank))) {
    return;
  }
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    DIMM_OUTPUT_RECORD  *Dimm = &Outputs->Channels[Channel].Dimms[Rank / 2];
    UINT32              Step  = (Address->IncrementStep[3] == 0) ? 1 : Address->IncrementStep[3];
    UINT32              Rows  = Dimm->RowCount;
    UINT32              Cols  = Dimm->ColumnCount;
    // With fewer columns than one step covers, the column subtraction below would wrap. An
    // unpopulated DIMM, with zero rows, is skipped the same way.
    if ((Rows == 0) || (Cols < 8 * Step)) {
      continue;
    }
    Address->Wrap[2]          = (UINT16)(Rows - 1);
    Address->Wrap[3]          = (UINT16)(Cols - 8 * Step);
    // With 1024 columns and a step of 32, one step covers 256 columns: the last start column is
    // 768 and the rate is 3.
    Address->IncrementRate[2] = Cols / (8 * Step) - 1;
    // The whole wrap word is replaced, so a rank count stored there by SelectTestRanks gives way
    // to Wrap[0].
    ProgramTestAddressing (Channel, Context, NULL, Address->Wrap, NULL, Address->IncrementRate, NULL, NULL, NULL, NULL);
    // For 32768 rows and a rate of 3 the product is 96, which rounds up to an exponent of 7. A
    // product of zero is handled apart so that the subtraction does not wrap.
    UINT32  Product = Address->IncrementRate[2] * (Rows / 1024);
    UINT32  X       = HighestSetBit ((Product == 0) ? 0 : Product - 1);
    McWrite32 (Context, ENGINE_SUBSEQUENCE + 40u * Channel, X | 0x400000);
    McWrite32 (Context, ENGINE_SUBSEQUENCE + 40u * Channel + 4, X | 0x08000000);
  }
}

//
// DDR-IO reset.
//

UINT32
ResetDdrIo (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  // The bit is set without disturbing the rest of the register, and its clearing is taken as the
  // end of the reset. The delay follows even after a failed poll.
  McWrite32 (Context, DDR_IO_RESET_REGISTER, McRead32 (Context, DDR_IO_RESET_REGISTER) | DDR_IO_RESET_BIT);
  UINT32  Busy = McPollClear (Context, DDR_IO_RESET_REGISTER, DDR_IO_RESET_BIT, MEM_POLL_LIMIT_MS);
  McDelay (Context, 1440);
  return (Busy != 0) ? MEM_STATUS_TIMEOUT : MEM_STATUS_SUCCESS;
}

// Mode 16 resets with bit 24 of data control 0 cleared, and mode 0 with per-lane fields cleared
// and two control bits set; any other mode is a plain reset. Registers changed for the reset are
// restored even when it times out, and the reset status is returned.
UINT32
ResetDdrIoWithMode (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Mode
  )
{
  MEMORY_INIT_OUTPUTS  *Outputs = &Context->Outputs;
  UINT32               Status;

  if (Mode == 16) {
    // Each channel gets its own data control 0 back, not the last channel's.
    UINT32  Saved[MEM_CHANNELS] = { 0, 0 };
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (IsChannelPresent (Outputs, Channel)) {
        Saved[Channel] = McRead32 (Context, GetDataControl0Address (Channel, 0));
        // The value is read from lane 0 but written through the address for lane index
        // MEM_BYTE_LANES, one past the last lane. The restore uses that same address.
        McWrite32 (Context, GetDataControl0Address (Channel, MEM_BYTE_LANES), Saved[Channel] & ~BIT24);
      }
    }
    Status = ResetDdrIo (Context);
    for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
      if (IsChannelPresent (Outputs, Channel)) {
        McWrite32 (Context, GetDataControl0Address (Channel, MEM_BYTE_LANES), Saved[Channel]);
      }
    }
    return Status;
  }
  if (Mode != 0) {
    return ResetDdrIo (Context);
  }
  UINT32  Saved44[MEM_CHANNELS][MEM_BYTE_LANES];
  UINT32  Saved68[MEM_CHANNELS][MEM_BYTE_LANES];
  // The save arrays are not initialised. The restore loop must therefore use the same channel test
  // and lane count as this one, or it would write back garbage.
  UINT8   Lanes = TrainingByteLanes (Context);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < Lanes; Byte++) {
      // Lanes are 0x200 apart and channels 0x100, so lane 2 of channel 1 is at 0x544.
      UINT32  Reg44 = Byte * 0x200u + Channel * 0x100u + 0x44;
      Saved44[Channel][Byte] = McRead32 (Context, Reg44);
      Saved68[Channel][Byte] = McRead32 (Context, GetDataOffsetCompAddress (Channel, Byte));
      McWrite32 (Context, Reg44, Saved44[Channel][Byte] & ~0x3Fu);
      McWrite32 (Context, GetDataOffsetCompAddress (Channel, Byte), Saved68[Channel][Byte] & ~(0x1Fu << 12));
    }
  }
  McWrite32 (Context, DDR_IO_CONTROL_2008, Context->RegisterCache->IoControlImage | 0x00800020);
  Status = ResetDdrIo (Context);
  for (UINT8 Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    if (!IsChannelPresent (Outputs, Channel)) {
      continue;
    }
    for (UINT8 Byte = 0; Byte < Lanes; Byte++) {
      McWrite32 (Context, Byte * 0x200u + Channel * 0x100u + 0x44, Saved44[Channel][Byte]);
      McWrite32 (Context, GetDataOffsetCompAddress (Channel, Byte), Saved68[Channel][Byte]);
    }
  }
  // The control register is restored from the cached image, not from a saved read, so the cache
  // must hold the wanted value before this mode is used.
  McWrite32 (Context, DDR_IO_CONTROL_2008, Context->RegisterCache->IoControlImage);
  return Status;
}
