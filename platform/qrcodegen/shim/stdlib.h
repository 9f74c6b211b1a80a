/** @file  The <stdlib.h> qrcodegen.c includes in an image: only abs and labs are used. **/
#ifndef QZ_QRCODEGEN_SHIM_STDLIB_H_
#define QZ_QRCODEGEN_SHIM_STDLIB_H_

static inline int  abs (int Value) { return (Value < 0) ? -Value : Value; }
static inline long labs (long Value) { return (Value < 0) ? -Value : Value; }

#endif
