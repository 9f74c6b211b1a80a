/** @file  The BIOS ACM launch code of the IA-32 image. It runs without a stack: the cache that holds
           the stack is torn down on the way. Return addresses of its internal calls live in XMM7,
           a stack of four 32-bit entries (XCALL shifts it up and puts the return address in the
           low dword, XRET takes it back); XMM3-XMM5 keep the few values that must survive a call (the function, the count
           of other processors, the start of the arrival wait).
           Only ESI (the function) is read from the caller's frame, at the first instruction.
           The cache cover follows ComputeAcmMtrrCover pair by pair; the host runs
           TxtLaunchHost.cpp in its place. Target hardware only. **/
#include "TxtLaunch.h"

#define XCALL(Target, Return)        \
  "pslldq $4, %xmm7\n"               \
  "movl $" Return ", %eax\n"         \
  "movd %eax, %xmm6\n"               \
  "por %xmm6, %xmm7\n"               \
  "jmp " Target "\n"                 \
  Return ":\n"

#define XRET                         \
  "movd %xmm7, %eax\n"               \
  "psrldq $4, %xmm7\n"               \
  "jmp *%eax\n"

__attribute__ ((naked, noreturn))
VOID
TxtRunLaunchCode (
  IN UINT32  Function
  )
{
  __asm__ __volatile__ (
    "movl 4(%esp), %esi\n"
    // POST code: 0xA0 or 0xA7 to port 0x81 over the current low byte; 0x11 to 0x82 and 0x83.
    "inb $0x80, %al\n"
    "movb %al, %bl\n"
    "movb $0xA0, %al\n"
    "cmpl $7, %esi\n"
    "jne .Ltxt_post_high\n"
    "movb $0xA7, %al\n"
    ".Ltxt_post_high:\n"
    "outb %al, $0x81\n"
    "movb %bl, %al\n"
    "outb %al, $0x80\n"
    "movb $0x11, %al\n"
    "outb %al, $0x82\n"
    "outb %al, $0x83\n"
    // SMXE, OSFXSR (XMM7 becomes usable), DE.
    "movl %cr4, %eax\n"
    "orl $0x4208, %eax\n"
    "movl %eax, %cr4\n"
    "pxor %xmm7, %xmm7\n"
    XCALL (".Ltxt_prepare_cache", ".Ltxt_ret_cache")
    XCALL (".Ltxt_park_aps", ".Ltxt_ret_aps")
    "cli\n"
    "movl $0xFED3027C, %ebx\n"
    "movl (%ebx), %ebx\n"
    "movl 24(%ebx), %ecx\n"
    "shll $2, %ecx\n"
    "xorl %edx, %edx\n"
    "xorl %edi, %edi\n"
    "movl $2, %eax\n"
    "getsec\n"
    // The ACM returned: global reset through PMC 0xAC bit 20 and 0xCF9.
    "movw $0xCF8, %dx\n"
    "movl $0x8000FAAC, %eax\n"
    "outl %eax, %dx\n"
    "movw $0xCFC, %dx\n"
    "inl %dx, %eax\n"
    "orl $0x100000, %eax\n"
    "outl %eax, %dx\n"
    "movw $0xCF9, %dx\n"
    "xorb %al, %al\n"
    "outb %al, %dx\n"
    "movb $0x0E, %al\n"
    "outb %al, %dx\n"
    ".Ltxt_halt:\n"
    "hlt\n"
    "jmp .Ltxt_halt\n"

    // PrepareCacheForAcm. Keeps ESI in XMM5.
    ".Ltxt_prepare_cache:\n"
    "movd %esi, %xmm5\n"
    "movl $0x1B, %ecx\n"
    "rdmsr\n"
    "movl %eax, %ebx\n"
    "andl $0xC00, %ebx\n"
    "cmpl $0xC00, %ebx\n"
    "jne .Ltxt_xapic\n"
    "movl $0x80F, %ecx\n"
    "movl $0x1FF, %eax\n"
    "xorl %edx, %edx\n"
    "wrmsr\n"
    "jmp .Ltxt_apic_done\n"
    ".Ltxt_xapic:\n"
    "andl $0xFFFFF000, %eax\n"
    "movl $0x1FF, 0xF0(%eax)\n"
    ".Ltxt_apic_done:\n"
    "movl %cr0, %eax\n"
    "orl $0x40000020, %eax\n"
    "andl $0xDFFFFFFF, %eax\n"
    "movl %eax, %cr0\n"
    "invd\n"
    "movl $0x2FF, %ecx\n"
    "xorl %eax, %eax\n"
    "xorl %edx, %edx\n"
    "wrmsr\n"
    "movl $0x1F5, %ecx\n"
    "rdmsr\n"
    "testl $0x400, %eax\n"
    "jnz .Ltxt_nem_done\n"
    "movl $0x2E0, %ecx\n"
    "rdmsr\n"
    "andl $0xFFFFFFFD, %eax\n"
    "wrmsr\n"
    "andl $0xFFFFFFFE, %eax\n"
    "wrmsr\n"
    "invd\n"
    ".Ltxt_nem_done:\n"
    "movl $0xFE, %ecx\n"
    "rdmsr\n"
    "movzbl %al, %edi\n"
    "movl %edi, %ebx\n"
    "movl $0x200, %ecx\n"
    "xorl %eax, %eax\n"
    "xorl %edx, %edx\n"
    ".Ltxt_zero_pairs:\n"
    "testl %ebx, %ebx\n"
    "jz .Ltxt_zero_done\n"
    "wrmsr\n"
    "incl %ecx\n"
    "wrmsr\n"
    "incl %ecx\n"
    "decl %ebx\n"
    "jmp .Ltxt_zero_pairs\n"
    ".Ltxt_zero_done:\n"
    "cmpl $32, %edi\n"                       // ACM_MTRR_MAX_PAIRS
    "jbe .Ltxt_pairs_counted\n"
    "movl $32, %edi\n"
    ".Ltxt_pairs_counted:\n"
    // EBX = current base, EBP = what remains (size rounded up to 4 KB), EDI = pairs left.
    "movl $0xFED3027C, %ebx\n"
    "movl (%ebx), %ebx\n"
    "movl 24(%ebx), %ebp\n"
    "shll $2, %ebp\n"
    "addl $0xFFF, %ebp\n"
    "andl $0xFFFFF000, %ebp\n"
    "andl $0xFFFFF000, %ebx\n"
    "movl $0x200, %ecx\n"
    ".Ltxt_cover:\n"
    "testl %ebp, %ebp\n"
    "jz .Ltxt_cover_done\n"
    "testl %edi, %edi\n"
    "jz .Ltxt_cover_done\n"
    "movl %ebx, %eax\n"                      // the base's alignment: its lowest set bit
    "negl %eax\n"
    "andl %ebx, %eax\n"
    ".Ltxt_shrink:\n"
    "cmpl %ebp, %eax\n"
    "jbe .Ltxt_fits\n"
    "shrl $1, %eax\n"
    "jmp .Ltxt_shrink\n"
    ".Ltxt_fits:\n"
    "movl %eax, %esi\n"
    "movl %ebx, %eax\n"
    "orl $6, %eax\n"                         // write-back
    "xorl %edx, %edx\n"
    "wrmsr\n"
    "incl %ecx\n"
    "movl %esi, %eax\n"
    "negl %eax\n"
    "andl $0xFFFFF000, %eax\n"
    "orl $0x800, %eax\n"                     // valid
    "movl $0x7F, %edx\n"
    "wrmsr\n"
    "incl %ecx\n"
    "addl %esi, %ebx\n"
    "subl %esi, %ebp\n"
    "decl %edi\n"
    "jmp .Ltxt_cover\n"
    ".Ltxt_cover_done:\n"
    "movd %xmm5, %esi\n"
    "movl $0x2FF, %ecx\n"
    "movl $0x800, %eax\n"
    "xorl %edx, %edx\n"
    "wrmsr\n"
    "movl %cr0, %eax\n"
    "andl $0xBFFFFFFF, %eax\n"
    "movl %eax, %cr0\n"
    XRET

    // The other processors to wait-for-SIPI. EDI = APIC base, XMM4 = other processors,
    // XMM3 = arrival steps left.
    ".Ltxt_park_aps:\n"
    "movl $1, %eax\n"
    "cpuid\n"
    "shrl $16, %ebx\n"
    "andl $0xFF, %ebx\n"
    "cmpl $1, %ebx\n"
    "jbe .Ltxt_park_done\n"
    "decl %ebx\n"
    "movd %ebx, %xmm4\n"
    "movl $0x1B, %ecx\n"
    "rdmsr\n"
    "andl $0xFFFFF000, %eax\n"
    "movl %eax, %edi\n"
    "movl $0xC0500, %ebp\n"
    XCALL (".Ltxt_send_ipi", ".Ltxt_ret_ipi1")
    "movl $9844, %ebp\n"
    XCALL (".Ltxt_delay", ".Ltxt_ret_delay1")
    XCALL (".Ltxt_sipi", ".Ltxt_ret_sipi1")
    XCALL (".Ltxt_sipi", ".Ltxt_ret_sipi2")
    "movw $0x1808, %dx\n"
    "inl %dx, %eax\n"
    "movd %eax, %xmm3\n"
    ".Ltxt_arrivals:\n"
    "movl $0xFED30294, %eax\n"
    "movl (%eax), %eax\n"
    "andl $0xFF, %eax\n"
    "movd %xmm4, %ecx\n"
    "cmpl %ecx, %eax\n"
    "je .Ltxt_arrived\n"
    "movd %xmm3, %ecx\n"
    "movw $0x1808, %dx\n"
    "inl %dx, %eax\n"
    "subl %ecx, %eax\n"
    "andl $0xFFFFFF, %eax\n"
    "cmpl $400908, %eax\n"                  // 4 x 100227 ticks, about 112 ms
    "jb .Ltxt_arrivals\n"
    ".Ltxt_arrived:\n"
    "movl $0xC0500, %ebp\n"
    XCALL (".Ltxt_send_ipi", ".Ltxt_ret_ipi4")
    "movl $9844, %ebp\n"
    XCALL (".Ltxt_delay", ".Ltxt_ret_delay5")
    ".Ltxt_park_done:\n"
    XRET

    // One start-up IPI to all but self, about 0.2 ms after it.
    ".Ltxt_sipi:\n"
    "movl $0xFED30290, %eax\n"
    "movl (%eax), %eax\n"
    "shrl $12, %eax\n"
    "andl $0xFF, %eax\n"
    "orl $0xC0600, %eax\n"
    "movl %eax, %ebp\n"
    XCALL (".Ltxt_send_ipi", ".Ltxt_ret_ipi2")
    "movl $179, %ebp\n"
    XCALL (".Ltxt_delay", ".Ltxt_ret_delay2")
    XRET

    // EBP steps of 4 PM-timer ticks (24 bits, wrapping). Clobbers EAX, ECX, EDX, EBP.
    ".Ltxt_delay:\n"
    "shll $2, %ebp\n"
    "movw $0x1808, %dx\n"
    "inl %dx, %eax\n"
    "movl %eax, %ecx\n"
    ".Ltxt_delay_tick:\n"
    "inl %dx, %eax\n"
    "subl %ecx, %eax\n"
    "andl $0xFFFFFF, %eax\n"
    "cmpl %ebp, %eax\n"
    "jb .Ltxt_delay_tick\n"
    XRET

    // One IPI, EBP = its ICR value. x2APIC mode: MSR 0x830, which has no delivery bit (the xAPIC
    // window does not answer then). xAPIC: the ICR idle (delivery bit 12 clear, at most 200
    // steps) first. EDI = APIC base; clobbers EAX, EBX, ECX, EDX.
    ".Ltxt_send_ipi:\n"
    "movl $0x1B, %ecx\n"
    "rdmsr\n"
    "andl $0xC00, %eax\n"
    "cmpl $0xC00, %eax\n"
    "jne .Ltxt_ipi_xapic\n"
    "movl $0x830, %ecx\n"
    "movl %ebp, %eax\n"
    "xorl %edx, %edx\n"
    "wrmsr\n"
    XRET
    ".Ltxt_ipi_xapic:\n"
    "movw $0x1808, %dx\n"
    "inl %dx, %eax\n"
    "movl %eax, %ebx\n"
    ".Ltxt_icr_poll:\n"
    "testl $0x1000, 0x300(%edi)\n"
    "jz .Ltxt_icr_idle\n"
    "inl %dx, %eax\n"
    "subl %ebx, %eax\n"
    "andl $0xFFFFFF, %eax\n"
    "cmpl $800, %eax\n"
    "jb .Ltxt_icr_poll\n"
    ".Ltxt_icr_idle:\n"
    "movl %ebp, 0x300(%edi)\n"
    XRET
  );
}
