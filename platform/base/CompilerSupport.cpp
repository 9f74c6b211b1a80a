/** @file  The few C runtime symbols clang emits calls to in a freestanding image
           (memset, memcpy, memmove, memcmp) and the 64-bit division and shift helpers of the
           ia32 image. Built only into images; host builds use the C library. **/
#include <UefiBaseType.h>
#include "Int64Division.h"

extern "C" {

void *
memset (void *Dest, int Value, UINTN Size)
{
  volatile UINT8  *Bytes = (volatile UINT8 *)Dest;

  while (Size-- != 0) {
    *Bytes++ = (UINT8)Value;
  }
  return Dest;
}

void *
memmove (void *Dest, const void *Source, UINTN Size)
{
  volatile UINT8  *To   = (volatile UINT8 *)Dest;
  const UINT8     *From = (const UINT8 *)Source;

  if ((To < From) || (To >= From + Size)) {
    while (Size-- != 0) {
      *To++ = *From++;
    }
  } else {
    while (Size != 0) {
      Size--;
      To[Size] = From[Size];
    }
  }
  return Dest;
}

void *
memcpy (void *Dest, const void *Source, UINTN Size)
{
  return memmove (Dest, Source, Size);
}

int
memcmp (const void *Left, const void *Right, UINTN Size)
{
  const UINT8  *A = (const UINT8 *)Left;
  const UINT8  *B = (const UINT8 *)Right;

  for (UINTN Index = 0; Index < Size; Index++) {
    if (A[Index] != B[Index]) {
      return (int)A[Index] - (int)B[Index];
    }
  }
  return 0;
}

#if defined (__i386__) && defined (QZ_IMAGE_BUILD)
//
// The MSVC-convention helpers clang calls for 64-bit division on IA-32 (and the shift helpers
// of the same family). The C names gain the leading underscore of the IA-32 decoration, so
// _aulldiv is the symbol __aulldiv. See Int64Division.h for the convention.
//
__attribute__ ((naked)) void _aulldiv (void) { __asm__ (QZ_ASM_DIV_QUOTIENT ("_QzDivRemU64")); }
__attribute__ ((naked)) void _aullrem (void) { __asm__ (QZ_ASM_DIV_REMAINDER ("_QzDivRemU64")); }
__attribute__ ((naked)) void _alldiv (void)  { __asm__ (QZ_ASM_DIV_QUOTIENT ("_QzDivRemS64")); }
__attribute__ ((naked)) void _allrem (void)  { __asm__ (QZ_ASM_DIV_REMAINDER ("_QzDivRemS64")); }
__attribute__ ((naked)) void _allshl (void)  { __asm__ (QZ_ASM_SHIFT_LEFT); }
__attribute__ ((naked)) void _aullshr (void) { __asm__ (QZ_ASM_SHIFT_RIGHT_LOGICAL); }
__attribute__ ((naked)) void _allshr (void)  { __asm__ (QZ_ASM_SHIFT_RIGHT_ARITHMETIC); }
#endif

}  // extern "C"
