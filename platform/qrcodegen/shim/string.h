/** @file  The <string.h> qrcodegen.c includes in an image: the memory functions are the image's
           own (platform/base/CompilerSupport.cpp); the two string functions it uses are here. **/
#ifndef QZ_QRCODEGEN_SHIM_STRING_H_
#define QZ_QRCODEGEN_SHIM_STRING_H_
#include <stddef.h>

void *memset (void *Dest, int Value, size_t Size);
void *memcpy (void *Dest, const void *Source, size_t Size);
void *memmove (void *Dest, const void *Source, size_t Size);
int  memcmp (const void *Left, const void *Right, size_t Size);

static inline size_t
strlen (const char *Text)
{
  size_t  Length = 0;

  while (Text[Length] != '\0') {
    Length++;
  }
  return Length;
}

static inline char *
strchr (const char *Text, int Character)
{
  for (;; Text++) {
    if (*Text == (char)Character) {
      return (char *)Text;
    }
    if (*Text == '\0') {
      return NULL;
    }
  }
}

#endif
