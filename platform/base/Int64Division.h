/** @file  The 64-bit division cores behind the IA-32 image's compiler helpers (__aulldiv,
           __aullrem, __alldiv, __allrem), and the helpers' assembly bodies, shared with the
           tests that run them on a 32-bit host. The cores use no 64-bit division themselves. **/
#pragma once
#include <UefiBaseType.h>

// Quotient of Dividend / Divisor; *Remainder (when not NULL) gets the remainder. Division by
// zero ASSERTs and gives quotient 0, remainder Dividend. The signed form truncates toward zero.
extern "C" unsigned long long QzDivRemU64 (unsigned long long Dividend, unsigned long long Divisor,
                                           unsigned long long *Remainder);
extern "C" long long          QzDivRemS64 (long long Dividend, long long Divisor, long long *Remainder);

#if defined (__i386__)
//
// The helpers' calling convention: two 64-bit operands on the stack (dividend first, low
// dword first), the callee pops them (ret $16), the result in EDX:EAX; EAX, ECX and EDX are
// not preserved. Each body calls a core (given as its assembler symbol) with cdecl.
//
// Quotient: core (a, b, NULL). Each push reads 20(%esp) after the previous push moved the
// stack, so the four pushes copy b.hi, b.lo, a.hi, a.lo in turn.
#define QZ_ASM_DIV_QUOTIENT(Core) \
  "pushl $0\n\t"                  \
  "pushl 20(%esp)\n\t"            \
  "pushl 20(%esp)\n\t"            \
  "pushl 20(%esp)\n\t"            \
  "pushl 20(%esp)\n\t"            \
  "call " Core "\n\t"             \
  "addl $20, %esp\n\t"            \
  "ret $16\n\t"

// Remainder: core (a, b, &Slot) with an 8-byte slot reserved on the stack, then popped.
#define QZ_ASM_DIV_REMAINDER(Core) \
  "subl $8, %esp\n\t"              \
  "pushl %esp\n\t"                 \
  "pushl 28(%esp)\n\t"             \
  "pushl 28(%esp)\n\t"             \
  "pushl 28(%esp)\n\t"             \
  "pushl 28(%esp)\n\t"             \
  "call " Core "\n\t"              \
  "addl $20, %esp\n\t"             \
  "popl %eax\n\t"                  \
  "popl %edx\n\t"                  \
  "ret $16\n\t"

// Shifts: the operand in EDX:EAX, the count in CL; counts of 64 or more shift everything out.
#define QZ_ASM_SHIFT_LEFT    \
  "cmpb $64, %cl\n\t"        \
  "jae 1f\n\t"               \
  "cmpb $32, %cl\n\t"        \
  "jae 2f\n\t"               \
  "shldl %cl, %eax, %edx\n\t" \
  "shll %cl, %eax\n\t"       \
  "ret\n"                    \
  "2:\n\t"                   \
  "movl %eax, %edx\n\t"      \
  "xorl %eax, %eax\n\t"      \
  "andb $31, %cl\n\t"        \
  "shll %cl, %edx\n\t"       \
  "ret\n"                    \
  "1:\n\t"                   \
  "xorl %eax, %eax\n\t"      \
  "xorl %edx, %edx\n\t"      \
  "ret\n\t"

#define QZ_ASM_SHIFT_RIGHT_LOGICAL \
  "cmpb $64, %cl\n\t"              \
  "jae 1f\n\t"                     \
  "cmpb $32, %cl\n\t"              \
  "jae 2f\n\t"                     \
  "shrdl %cl, %edx, %eax\n\t"      \
  "shrl %cl, %edx\n\t"             \
  "ret\n"                          \
  "2:\n\t"                         \
  "movl %edx, %eax\n\t"            \
  "xorl %edx, %edx\n\t"            \
  "andb $31, %cl\n\t"              \
  "shrl %cl, %eax\n\t"             \
  "ret\n"                          \
  "1:\n\t"                         \
  "xorl %eax, %eax\n\t"            \
  "xorl %edx, %edx\n\t"            \
  "ret\n\t"

#define QZ_ASM_SHIFT_RIGHT_ARITHMETIC \
  "cmpb $64, %cl\n\t"                 \
  "jae 1f\n\t"                        \
  "cmpb $32, %cl\n\t"                 \
  "jae 2f\n\t"                        \
  "shrdl %cl, %edx, %eax\n\t"         \
  "sarl %cl, %edx\n\t"                \
  "ret\n"                             \
  "2:\n\t"                            \
  "movl %edx, %eax\n\t"               \
  "sarl $31, %edx\n\t"                \
  "andb $31, %cl\n\t"                 \
  "sarl %cl, %eax\n\t"                \
  "ret\n"                             \
  "1:\n\t"                            \
  "sarl $31, %edx\n\t"                \
  "movl %edx, %eax\n\t"               \
  "ret\n\t"
#endif
