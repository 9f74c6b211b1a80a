/** @file  Byte-buffer primitives. Large copies and fills move whole UINTN words through the
           aligned middle of the buffer; nothing here calls the C library. **/
#include "BaseMemoryLib.h"
#include "DebugLog.h"

// Word access that may alias any object type.
typedef UINTN  QZ_MEM_WORD __attribute__ ((may_alias));

#define QZ_WORD_SIZE  sizeof (UINTN)

STATIC
BOOLEAN
IsWordAligned (
  IN CONST VOID  *Address
  )
{
  // The mask works because the word size is a power of two: with 8-byte words it keeps the low
  // three address bits.
  return (BOOLEAN)(((UINTN)Address & (QZ_WORD_SIZE - 1)) == 0);
}

STATIC
VOID
CopyForward (
  OUT UINT8       *To,
  IN  CONST UINT8 *From,
  IN  UINTN       Length
  )
{
  // Equal low bits mean both pointers are misaligned by the same amount, so aligning To aligns
  // From as well. With 8-byte words, To 0x1003 and From 0x2003 both become aligned after five
  // bytes. To 0x1003 and From 0x2004 never align together, and the byte loop at the end copies
  // everything.
  if ((((UINTN)To ^ (UINTN)From) & (QZ_WORD_SIZE - 1)) == 0) {
    while ((Length != 0) && !IsWordAligned (To)) {
      *To++ = *From++;
      Length--;
    }
    for ( ; Length >= QZ_WORD_SIZE; Length -= QZ_WORD_SIZE) {
      *(QZ_MEM_WORD *)To = *(CONST QZ_MEM_WORD *)From;
      To   += QZ_WORD_SIZE;
      From += QZ_WORD_SIZE;
    }
  }
  while (Length-- != 0) {
    *To++ = *From++;
  }
}

// Copies from the end, for a destination that starts inside the source.
STATIC
VOID
CopyBackward (
  OUT UINT8       *To,
  IN  CONST UINT8 *From,
  IN  UINTN       Length
  )
{
  To   += Length;
  From += Length;
  // Both pointers now stand one past the end, so the single-byte steps trim the tail until that
  // end is aligned.
  if ((((UINTN)To ^ (UINTN)From) & (QZ_WORD_SIZE - 1)) == 0) {
    while ((Length != 0) && !IsWordAligned (To)) {
      *--To = *--From;
      Length--;
    }
    for ( ; Length >= QZ_WORD_SIZE; Length -= QZ_WORD_SIZE) {
      // The pointers move down before the access, since they point just above the word to be
      // copied.
      To   -= QZ_WORD_SIZE;
      From -= QZ_WORD_SIZE;
      *(QZ_MEM_WORD *)To = *(CONST QZ_MEM_WORD *)From;
    }
  }
  while (Length-- != 0) {
    *--To = *--From;
  }
}

VOID *
CopyMem (
  OUT VOID       *Destination,
  IN  CONST VOID *Source,
  IN  UINTN      Length
  )
{
  UINT8        *To;
  CONST UINT8  *From;

  // Returning before the ASSERT lets a zero length come with NULL pointers, which AllocateCopyPool
  // relies on for an empty copy.
  if ((Length == 0) || (Destination == Source)) {
    return Destination;
  }
  ASSERT ((Destination != NULL) && (Source != NULL));
  To   = (UINT8 *)Destination;
  From = (CONST UINT8 *)Source;
  // A destination that starts inside the source must be copied from the end, or the early writes
  // would destroy source bytes not yet read. From 0x100, To 0x104 and Length 8 give a distance of
  // 4, below 8, so the copy runs backward. Comparing the distance avoids computing From + Length,
  // which could wrap.
  if (((UINTN)To > (UINTN)From) && ((UINTN)To - (UINTN)From < Length)) {
    CopyBackward (To, From, Length);
  } else {
    CopyForward (To, From, Length);
  }
  return Destination;
}

VOID *
SetMem (
  OUT VOID   *Buffer,
  IN  UINTN  Length,
  IN  UINT8  Value
  )
{
  UINT8  *To;
  UINTN  Pattern;

  if (Length == 0) {
    return Buffer;
  }
  ASSERT (Buffer != NULL);
  To      = (UINT8 *)Buffer;
  // MAX_UINTN / 0xFF is a word with 0x01 in each byte, so with 4-byte words a Value of 0xAB gives
  // 0xABABABAB.
  Pattern = (UINTN)Value * (MAX_UINTN / 0xFF);   // Value in every byte
  while ((Length != 0) && !IsWordAligned (To)) {
    *To++ = Value;
    Length--;
  }
  for ( ; Length >= QZ_WORD_SIZE; Length -= QZ_WORD_SIZE) {
    *(QZ_MEM_WORD *)To = Pattern;
    To += QZ_WORD_SIZE;
  }
  while (Length-- != 0) {
    *To++ = Value;
  }
  return Buffer;
}

VOID *
SetMem16 (
  OUT VOID    *Buffer,
  IN  UINTN   Length,
  IN  UINT16  Value
  )
{
  UINT16  *To;

  // ORing address and length checks both for a multiple of two in one test.
  ASSERT ((((UINTN)Buffer | Length) & (sizeof (UINT16) - 1)) == 0);
  ASSERT ((Length == 0) || (Buffer != NULL));
  // Length counts bytes, not elements: a Length of 6 stores three values.
  for (To = (UINT16 *)Buffer; Length >= sizeof (UINT16); Length -= sizeof (UINT16)) {
    *To++ = Value;
  }
  return Buffer;
}

VOID *
SetMem32 (
  OUT VOID    *Buffer,
  IN  UINTN   Length,
  IN  UINT32  Value
  )
{
  UINT32  *To;

  ASSERT ((((UINTN)Buffer | Length) & (sizeof (UINT32) - 1)) == 0);
  ASSERT ((Length == 0) || (Buffer != NULL));
  for (To = (UINT32 *)Buffer; Length >= sizeof (UINT32); Length -= sizeof (UINT32)) {
    *To++ = Value;
  }
  return Buffer;
}

VOID *
ZeroMem (
  OUT VOID   *Buffer,
  IN  UINTN  Length
  )
{
  return SetMem (Buffer, Length, 0);
}

INTN
CompareMem (
  IN CONST VOID  *DestinationBuffer,
  IN CONST VOID  *SourceBuffer,
  IN UINTN       Length
  )
{
  CONST UINT8  *Left;
  CONST UINT8  *Right;
  UINTN        Index;

  if ((Length == 0) || (DestinationBuffer == SourceBuffer)) {
    return 0;
  }
  ASSERT ((DestinationBuffer != NULL) && (SourceBuffer != NULL));
  Left  = (CONST UINT8 *)DestinationBuffer;
  Right = (CONST UINT8 *)SourceBuffer;
  for (Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      // The bytes are unsigned and widened before subtracting, so the sign gives their order: 0x01
      // against 0xFF yields -254.
      return (INTN)Left[Index] - (INTN)Right[Index];
    }
  }
  return 0;
}

BOOLEAN
IsZeroBuffer (
  IN CONST VOID  *Buffer,
  IN UINTN       Length
  )
{
  CONST UINT8  *Bytes;
  UINTN        Index;

  ASSERT ((Length == 0) || (Buffer != NULL));
  Bytes = (CONST UINT8 *)Buffer;
  for (Index = 0; Index < Length; Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }
  // An empty buffer also counts as zero.
  return TRUE;
}

VOID *
ScanMem8 (
  IN CONST VOID  *Buffer,
  IN UINTN       Length,
  IN UINT8       Value
  )
{
  CONST UINT8  *Bytes;
  UINTN        Index;

  ASSERT ((Length == 0) || (Buffer != NULL));
  Bytes = (CONST UINT8 *)Buffer;
  for (Index = 0; Index < Length; Index++) {
    if (Bytes[Index] == Value) {
      return (VOID *)&Bytes[Index];
    }
  }
  return NULL;
}
