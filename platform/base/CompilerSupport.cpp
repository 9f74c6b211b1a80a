/** @file  The few C runtime symbols clang emits calls to in a freestanding image
           (memset, memcpy, memmove, memcmp) and the 64-bit division helpers of the ia32 image.
           Built only into images; host builds use the C library. **/
#include <UefiBaseType.h>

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



}  // extern "C"
