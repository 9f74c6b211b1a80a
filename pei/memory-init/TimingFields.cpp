/** @file  The single writer of every turnaround and latency field of the controller, and the
           round-trip and IO latency registers. With the keep flag the register-cache image (for
           the round trip, the channel record's latencies) takes the new value; without it only
           the hardware changes for a measurement. **/
#include "MemoryTimings.h"

// Changes turnaround, receive and latency fields of one channel, either for good or just in the
// hardware while a value is tried. SetTimingField picks the field and either edits a 32-bit
// register image itself or hands over to SetByteReceiveField or SetRoundTrip. Each path starts
// from values held in memory, writes the controller, and stores the result back when KeepShadow is
// set. A trial leaves those stored values alone, so the next write to the same register drops it.
// ComposeLatencies packs the two latency words for SetRoundTrip and for the writers that send out
// the recorded latencies.
STATIC UINT32
ClampInt (
  IN INT32  Value,
  IN INT32  Low,
  IN INT32  High
  )
{
  return (UINT32)((Value < Low) ? Low : (Value > High) ? High : Value);
}

// Excess bits of Value are cut off, not saturated, so callers clamp first. Width must stay below
// 32 for the shift to be defined. Example: Word 0xFFFFFFFF, Shift 16, Width 6, Value 5 gives mask
// 0x003F0000 and result 0xFFC5FFFF.
STATIC UINT32
ReplaceBits (
  IN UINT32  Word,
  IN UINT32  Shift,
  IN UINT32  Width,
  IN UINT32  Value
  )
{
  UINT32  Mask = ((1u << Width) - 1) << Shift;
  return (Word & ~Mask) | ((Value << Shift) & Mask);
}

// Packs 4 bits of IO latency and 7 bits of round trip per rank, the latter spaced a byte apart. IO
// latencies of 6 for rank 0 and 5 for rank 1 give 0x56 in the low byte. The MIN limits stop a
// large entry from running into the next rank's field.
STATIC VOID
ComposeLatencies (
  IN  CONST CHANNEL_OUTPUT_RECORD  *Record,
  IN  CONST UINT8                  *IoLatency,
  IN  CONST UINT8                  *RoundTrip,
  OUT UINT32                       *IoWord,
  OUT UINT32                       *RoundTripWord
  )
{
  UINT32  Rank;
  UINT32  IoComp;

  // Compared as unsigned, so a value with its top bit set ends up as 127, the most bits 16 to 22
  // can hold.
  CopyMem (&IoComp, &Record->IoCompValue, sizeof (IoComp));
  *IoWord        = (MIN (IoComp, 127u) << 16) | BIT25 | BIT26 | BIT27;
  *RoundTripWord = 0;
  for (Rank = 0; Rank < MEM_RANKS; Rank++) {
    *IoWord        |= MIN ((UINT32)IoLatency[Rank], 15u) << (4 * Rank);
    *RoundTripWord |= MIN ((UINT32)RoundTrip[Rank], 127u) << (8 * Rank);
  }
}

// Sends out what the channel record holds and changes nothing in it, so calling it for both
// registers also undoes a SetRoundTrip trial made without KeepShadow.
STATIC VOID
WriteLatencyRegister (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel,
  IN BOOLEAN              IoLatency
  )
{
  CHANNEL_OUTPUT_RECORD  *Record = &Context->Outputs.Channels[Channel];
  UINT32                 IoWord;
  UINT32                 RoundTripWord;

  ComposeLatencies (Record, Record->IoLatency, Record->RoundTripLatency, &IoWord, &RoundTripWord);
  McWrite32 (Context, (IoLatency ? MC_IO_LATENCY : MC_ROUND_TRIP) + MC_CHANNEL_STRIDE * Channel, IoLatency ? IoWord : RoundTripWord);
}

VOID
WriteIoLatency (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel
  )
{
  WriteLatencyRegister (Context, Channel, TRUE);
}

VOID
WriteRoundTripLatency (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT32               Channel
  )
{
  WriteLatencyRegister (Context, Channel, FALSE);
}

STATIC UINT32
SetRoundTrip (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN INT8                 Value,
  IN UINT8                KeepShadow,
  IN UINT8                RankMask
  )
{
  CHANNEL_OUTPUT_RECORD  *Record = &Context->Outputs.Channels[Channel];
  UINT8                  IoLatency[MEM_RANKS];
  UINT8                  RoundTrip[MEM_RANKS];
  UINT32                 IoWord;
  UINT32                 RoundTripWord;
  UINT32                 Status = 0;
  UINT32                 Rank;
  INT32                  NewIo;

  // The work is done on copies, so a trial can reach the registers while the record keeps the
  // values to return to.
  CopyMem (IoLatency, Record->IoLatency, sizeof (IoLatency));
  CopyMem (RoundTrip, Record->RoundTripLatency, sizeof (RoundTrip));
  for (Rank = 0; Rank < MEM_RANKS; Rank++) {
    if ((RankMask & (1u << Rank)) == 0) {
      continue;
    }
    // The receive enable stays put: what the round trip gains, the IO latency gives back.
    NewIo = (INT32)IoLatency[Rank] + Value - (INT32)RoundTrip[Rank];
    // Tested while still signed, before the cast to UINT8 could wrap it. With IO latency 6 and
    // round trip 50, Value 53 gives 9 and is accepted; with IO latency 14, Value 52 gives 16 and
    // is refused.
    if ((NewIo < 0) || (NewIo > 15) || (Value < 0)) {
      Status = 1;
      break;
    }
    IoLatency[Rank] = (UINT8)NewIo;
    RoundTrip[Rank] = (UINT8)Value;
  }
  // Also reached after a refusal: ranks handled before the failing one go to the hardware with
  // their new latencies, and into the record if KeepShadow is set, although 1 is returned.
  ComposeLatencies (Record, IoLatency, RoundTrip, &IoWord, &RoundTripWord);
  McWrite32 (Context, MC_ROUND_TRIP + MC_CHANNEL_STRIDE * Channel, RoundTripWord);
  McWrite32 (Context, MC_IO_LATENCY + MC_CHANNEL_STRIDE * Channel, IoWord);
  if (KeepShadow) {
    CopyMem (Record->IoLatency, IoLatency, sizeof (IoLatency));
    CopyMem (Record->RoundTripLatency, RoundTrip, sizeof (RoundTrip));
  }
  return Status;
}

// Per-byte receive fields of data control 1; the image is the kept value they add to.
STATIC UINT32
SetByteReceiveField (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Byte,
  IN TIMING_FIELD         Field,
  IN INT8                 Value,
  IN UINT8                KeepShadow
  )
{
  CHANNEL_REGISTER_CACHE  *Cache = &Context->RegisterCache->Channels[Channel];
  UINT32                  Image;
  INT32                   Current;
  UINT32                  New;

  if (Byte >= MEM_BYTE_LANES) {
    return 0;
  }
  // Value is a step from this image, not an absolute setting. Repeated trials therefore start from
  // the same base, while kept calls add up.
  CopyMem (&Image, &Cache->DataControl1Image[Byte], sizeof (Image));
  if (Field == TIMING_BYTE_RX_FIFO_OFFSET) {
    Current = (INT32)((Image >> 14) & 0x0F);
    // The field is a 4-bit two's complement number, so 8 to 15 stand for -8 to -1; 0x0E is read as
    // -2.
    if (Current >= 8) {
      Current -= 16;
    }
    // The mask turns a negative result back into four bits. From -2, a Value of -5 gives -7, which
    // is clamped to -4 and stored as 0x0C.
    New   = ClampInt (Current + Value, -4, 6) & 0x0F;
    // The current value is read from the lower field alone, but both copies are written, so they
    // must hold the same number.
    Image = ReplaceBits (ReplaceBits (Image, 14, 4, New), 21, 4, New);
  } else {
    New   = ClampInt ((INT32)((Image >> 18) & 0x07) + Value, 0, 7);
    Image = ReplaceBits (ReplaceBits (Image, 18, 3, New), 25, 3, New);
  }
  McWrite32 (Context, GetDataControl1Address (Channel, Byte), Image);
  if (KeepShadow) {
    CopyMem (&Cache->DataControl1Image[Byte], &Image, sizeof (Image));
  }
  return 0;
}

/**
  Writes one timing field of a channel.

  @retval 0  written (an unknown field writes nothing).
  @retval 1  a round-trip value that would move a rank's IO latency out of 0..15; that rank and
             the ones after it keep their latencies.
**/
UINT32
SetTimingField (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT8                Channel,
  IN UINT8                Byte,
  IN TIMING_FIELD         Field,
  IN INT8                 Value,
  IN UINT8                KeepShadow,
  IN UINT8                RankMask
  )
{
  CHANNEL_REGISTER_CACHE  *Cache;
  BOOLEAN                 Ddr4;
  VOID                    *Image;
  UINT32                  Register;
  UINT32                  Word;
  UINT32                  V6;
  UINT32                  V7;

  if (Channel >= MEM_CHANNELS) {
    return 0;
  }
  Cache = &Context->RegisterCache->Channels[Channel];
  Ddr4  = (BOOLEAN)(Context->Outputs.DdrType == MEM_DDR4);
  // A negative Value becomes 0. The top limits match 6-bit and 7-bit fields, so a large request
  // saturates instead of wrapping to a short delay.
  V6    = ClampInt (Value, 0, 63);
  V7    = ClampInt (Value, 0, 127);
  // This switch picks the image and register, the second one the bits. A new field has to be added
  // to both: with an entry here only, it would fall into the second default and overwrite bits 8
  // to 13.
  switch (Field) {
    case TIMING_RDRD_DIFF_RANK: case TIMING_RDRD_DIFF_DIMM: case TIMING_RDRD_SAME_RANK:
      Image = &Cache->TurnaroundRdRd; Register = MC_TURNAROUND_RDRD; break;
    case TIMING_WRWR_DIFF_RANK: case TIMING_WRWR_DIFF_DIMM:
      Image = &Cache->TurnaroundWrWr; Register = MC_TURNAROUND_WRWR; break;
    case TIMING_RDWR_DIFF_RANK: case TIMING_RDWR_DIFF_DIMM: case TIMING_RDWR_SAME_RANK: case TIMING_RDWR_SAME_RANK_SHORT:
      Image = &Cache->TurnaroundRdWr; Register = MC_TURNAROUND_RDWR; break;
    case TIMING_WRRD_DIFF_RANK: case TIMING_WRRD_DIFF_DIMM: case TIMING_WRRD_SAME_RANK: case TIMING_WRRD_SAME_RANK_SHORT:
      Image = &Cache->TurnaroundWrRd; Register = MC_TURNAROUND_WRRD; break;
    case TIMING_MISC_FIELD_LOW: case TIMING_MISC_FIELD_HIGH:
      Image = &Cache->Timing4070; Register = MC_TIMING_CAS; break;
    // Byte is used by these two fields only, and RankMask by the round trip only.
    case TIMING_BYTE_RX_FIFO_OFFSET: case TIMING_BYTE_RX_ENABLE_EXTENSION:
      return SetByteReceiveField (Context, Channel, Byte, Field, Value, KeepShadow);
    case TIMING_ROUND_TRIP:
      return SetRoundTrip (Context, Channel, Value, KeepShadow, RankMask);
    default:
      return 0;
  }
  // The base is the image, not a read of the register, so a trial of one field is lost when
  // another field of the same register is written next.
  CopyMem (&Word, Image, sizeof (Word));
  switch (Field) {
    case TIMING_RDRD_DIFF_RANK: case TIMING_WRWR_DIFF_RANK: case TIMING_RDWR_DIFF_RANK: case TIMING_WRRD_DIFF_RANK:
      Word = ReplaceBits (Word, 16, 6, V6);
      break;
    case TIMING_RDRD_DIFF_DIMM: case TIMING_WRWR_DIFF_DIMM: case TIMING_RDWR_DIFF_DIMM: case TIMING_WRRD_DIFF_DIMM:
      Word = ReplaceBits (Word, 24, 6, V6);
      break;
    // With the clamp, Value 5 is stored as 3, anything up to 2 as 0, and 9 or more as 7.
    case TIMING_MISC_FIELD_LOW: case TIMING_MISC_FIELD_HIGH:
      // The 3-bit fields hold the value less two.
      Word = ReplaceBits (Word, (Field == TIMING_MISC_FIELD_LOW) ? 0 : 8, 3, ClampInt (Value - 2, 0, 7));
      break;
    // One value fills both the field at bit 0 and the one at bit 8.
    case TIMING_RDRD_SAME_RANK:
      Word = ReplaceBits (ReplaceBits (Word, 0, 6, V6), 8, 6, V6);
      break;
    case TIMING_WRRD_SAME_RANK:
      Word = ReplaceBits (Word, 0, 7, V7);
      // Without DDR4 the short field follows the long one. On DDR4 it keeps its image value and is
      // set through its own TIMING_WRRD_SAME_RANK_SHORT. A Value of 70 is stored as 70 in the
      // 7-bit field but as 63 in the short one.
      if (!Ddr4) {
        Word = ReplaceBits (Word, 8, 6, V6);
      }
      break;
    case TIMING_RDWR_SAME_RANK:
      Word = ReplaceBits (Word, 0, 6, V6);
      if (!Ddr4) {
        Word = ReplaceBits (Word, 8, 6, V6);
      }
      break;
    default:   // the two short same-rank fields
      Word = ReplaceBits (Word, 8, 6, V6);
      break;
  }
  McWrite32 (Context, Register + MC_CHANNEL_STRIDE * Channel, Word);
  if (KeepShadow) {
    CopyMem (Image, &Word, sizeof (Word));
  }
  return 0;
}
