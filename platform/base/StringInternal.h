/** @file  The width-independent string cores behind StringLib.h. A string is addressed as
           VOID * plus its character size (1 for ASCII, 2 for CHAR16), so the CHAR16, ASCII and
           width-converting entry points share one implementation of each rule. **/
#pragma once
#include "StringLib.h"

#define QZ_ASCII_CHAR  sizeof (CHAR8)
#define QZ_WIDE_CHAR   sizeof (CHAR16)

// Character Index of String, zero-extended.
UINT32  QzStringChar (IN CONST VOID *String, IN UINTN CharSize, IN UINTN Index);

// Stores Char at Index; in ASCII output a character above 0xFF becomes '?'.
VOID    QzStringPutChar (OUT VOID *String, IN UINTN CharSize, IN UINTN Index, IN UINT32 Char);

// Characters before the terminator, at most MaxSize; 0 for NULL.
UINTN   QzStringLengthS (IN CONST VOID *String, IN UINTN CharSize, IN UINTN MaxSize);

// The ordering of two strings over at most Length characters, optionally folding ASCII case.
INTN    QzStringCompare (IN CONST VOID *First, IN CONST VOID *Second, IN UINTN CharSize, IN UINTN Length,
                         IN BOOLEAN FoldCase);

// The ...S copy/concatenate/convert rule (see StringLib.h). Length bounds the characters taken
// from Source (MAX_UINTN for all of it); Append keeps the destination's string and adds to it.
RETURN_STATUS  QzStringCopyS (OUT VOID *Destination, IN UINTN DestinationCharSize, IN UINTN DestMax,
                              IN CONST VOID *Source, IN UINTN SourceCharSize, IN UINTN Length,
                              IN BOOLEAN Append);

// The number parsers: Radix 10 or 16. *EndIndex is the index of the character that stopped the scan.
RETURN_STATUS  QzStringToUintn (IN CONST VOID *String, IN UINTN CharSize, IN UINTN Radix, OUT UINTN *EndIndex,
                                OUT UINTN *Data);
