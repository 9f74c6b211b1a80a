/** @file  NUL-terminated CHAR16 and ASCII strings: lengths, comparisons, bounded copies and
           concatenations, number parsing and width conversion.

           The ...S functions take DestMax, the destination's size in characters (terminator
           included), never write past it, and return:
             EFI_SUCCESS            done; the destination is terminated.
             EFI_INVALID_PARAMETER  a NULL pointer, DestMax 0, or DestMax (or Length) above
                                    QZ_MAX_STRING_LENGTH.
             EFI_BAD_BUFFER_SIZE    (Cat) the destination holds no terminator within DestMax.
             EFI_BUFFER_TOO_SMALL   the result and its terminator do not fit in DestMax.
             EFI_ACCESS_DENIED      source and destination overlap.
           On failure a copy or conversion leaves an empty, terminated destination (except for
           overlap, where writing could destroy the source); a concatenation leaves the
           destination unchanged. **/
#pragma once
#include <UefiBaseType.h>

// Longest string (in characters, terminator excluded) the ...S functions accept; a larger
// DestMax or Length is taken as a miscomputed size.
#define QZ_MAX_STRING_LENGTH  1000000U

//
// CHAR16 strings.
//
UINTN   StrLen (IN CONST CHAR16 *String);
UINTN   StrSize (IN CONST CHAR16 *String);                       // bytes, terminator included
UINTN   StrnLenS (IN CONST CHAR16 *String, IN UINTN MaxSize);    // 0 for NULL; MaxSize when unterminated
INTN    StrCmp (IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString);
INTN    StrnCmp (IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString, IN UINTN Length);
INTN    StriCmp (IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString);  // ASCII letters fold
CHAR16  *StrStr (IN CONST CHAR16 *String, IN CONST CHAR16 *SearchString);        // NULL when absent

RETURN_STATUS  StrCpyS (OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source);
RETURN_STATUS  StrnCpyS (OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source, IN UINTN Length);
RETURN_STATUS  StrCatS (IN OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source);
RETURN_STATUS  StrnCatS (IN OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source, IN UINTN Length);

//
// Number parsing. Leading spaces and tabs are skipped; hex accepts an optional "0x"/"0X" and
// either case. The scan stops at the first character that is not a digit.
//   ...S:  EFI_INVALID_PARAMETER  String or Data is NULL.
//          EFI_UNSUPPORTED        the value overflows UINTN; *Data is MAX_UINTN.
//          EFI_SUCCESS            *Data is the value (0 when no digit was found).
//          *EndPointer (when given) is the character that stopped the scan, or String itself
//          when no digit was found.
//   The plain forms return the value, MAX_UINTN on overflow and 0 for NULL.
//
RETURN_STATUS  StrDecimalToUintnS (IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT UINTN *Data);
RETURN_STATUS  StrHexToUintnS (IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT UINTN *Data);
UINTN          StrDecimalToUintn (IN CONST CHAR16 *String);
UINTN          StrHexToUintn (IN CONST CHAR16 *String);

//
// ASCII strings.
//
UINTN   AsciiStrLen (IN CONST CHAR8 *String);
UINTN   AsciiStrSize (IN CONST CHAR8 *String);                   // bytes, terminator included
UINTN   AsciiStrnLenS (IN CONST CHAR8 *String, IN UINTN MaxSize);
INTN    AsciiStrCmp (IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString);
INTN    AsciiStrnCmp (IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString, IN UINTN Length);

RETURN_STATUS  AsciiStrCpyS (OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source);
RETURN_STATUS  AsciiStrnCpyS (OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source, IN UINTN Length);
RETURN_STATUS  AsciiStrCatS (IN OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source);

UINTN   AsciiStrDecimalToUintn (IN CONST CHAR8 *String);
UINTN   AsciiStrHexToUintn (IN CONST CHAR8 *String);

//
// Width conversion, with the ...S rules above (DestMax in destination characters).
// CHAR16 values above 0xFF have no single-byte form and become '?'.
//
RETURN_STATUS  UnicodeStrToAsciiStrS (IN CONST CHAR16 *Source, OUT CHAR8 *Destination, IN UINTN DestMax);
RETURN_STATUS  AsciiStrToUnicodeStrS (IN CONST CHAR8 *Source, OUT CHAR16 *Destination, IN UINTN DestMax);

// 'a'..'z' to upper case; every other character unchanged.
CHAR16  CharToUpper (IN CHAR16 Char);
