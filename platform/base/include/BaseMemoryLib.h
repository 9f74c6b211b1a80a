/** @file  Byte-buffer primitives: copy (overlap-safe), fill, compare and scan. Every function
           accepts a NULL buffer when the length is 0. **/
#pragma once
#include <UefiBaseType.h>

// Copies Length bytes from Source to Destination; the ranges may overlap. Returns Destination.
VOID   *CopyMem (OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length);

// Fills Length bytes with Value. Returns Buffer.
VOID   *SetMem (OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);

// Fill Length bytes with a 16-bit (32-bit) pattern. Buffer is aligned to the pattern size and
// Length is a multiple of it. Return Buffer.
VOID   *SetMem16 (OUT VOID *Buffer, IN UINTN Length, IN UINT16 Value);
VOID   *SetMem32 (OUT VOID *Buffer, IN UINTN Length, IN UINT32 Value);

// Clears Length bytes. Returns Buffer.
VOID   *ZeroMem (OUT VOID *Buffer, IN UINTN Length);

// 0 when the first Length bytes are equal, else the difference of the first differing bytes
// (DestinationBuffer's byte minus SourceBuffer's, both taken as unsigned).
INTN   CompareMem (IN CONST VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length);

// TRUE when all Length bytes are zero (also for Length 0).
BOOLEAN IsZeroBuffer (IN CONST VOID *Buffer, IN UINTN Length);

// The first byte equal to Value within Length bytes, or NULL.
VOID   *ScanMem8 (IN CONST VOID *Buffer, IN UINTN Length, IN UINT8 Value);
