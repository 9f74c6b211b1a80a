/** @file  Formatted print into a caller's buffer, in the firmware core's conventions.

           BufferSize is in BYTES. The output is always NUL-terminated: text that does not fit
           is cut off and the terminator still written; a buffer too small for even the
           terminator (BufferSize 0, or 1 for CHAR16 output) is not touched. Each function
           returns the number of characters written, terminator excluded.

           Conversions (flags '-' left-justify, '0' zero-pad, ',' accepted and ignored; a width
           as digits or '*' taken from an int argument, negative meaning left-justify; 'l' or
           'L' before d/u/x/X makes the argument 64-bit, otherwise it is a 32-bit int):
             %d %u      signed / unsigned decimal
             %x         hexadecimal, upper-case digits ("Boot%04x" of 10 is "Boot000A")
             %X         as %x, always zero-padded to the width
             %p         a pointer, hexadecimal, zero-padded to the pointer's digit count
             %s %a      a CHAR16 / ASCII string; NULL prints "<null string>"
             %c         a CHAR16 character (passed as int)
             %g         an EFI_GUID *, as 8-4-4-4-12 upper-case hex; NULL prints "<null guid>"
             %r         an EFI_STATUS by name ("Success", "Not Found", "Warning Stale Data", ...);
                        a value with no name prints as hex, zero-padded to at least 8 digits
                        ("%08X" style: "8000000000000064" on x64, "80000064" on IA-32)
             %%         a percent sign
           Any other conversion is copied through as written ("%q" stays "%q"), so a bad
           format string shows in the output. A CHAR16 above 0xFF printed into ASCII output
           becomes '?'. **/
#pragma once
#include <UefiBaseType.h>

UINTN EFIAPI UnicodeSPrint (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, ...);
UINTN EFIAPI UnicodeVSPrint (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString,
                             IN VA_LIST Marker);
UINTN EFIAPI AsciiSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, ...);
UINTN EFIAPI AsciiVSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString,
                           IN VA_LIST Marker);

// CHAR16 output from an ASCII format, and ASCII output from a CHAR16 format.
UINTN EFIAPI UnicodeSPrintAsciiFormat (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize,
                                       IN CONST CHAR8 *FormatString, ...);
UINTN EFIAPI AsciiSPrintUnicodeFormat (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize,
                                       IN CONST CHAR16 *FormatString, ...);
