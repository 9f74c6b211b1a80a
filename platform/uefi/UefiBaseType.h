/** @file  Base types, status codes, GUIDs and calling convention shared by every image and host build.
           Written from the public UEFI 2.x and PI 1.x specifications. **/
#pragma once

// Defines the vocabulary the other headers build on: fixed-width integers, the calling convention,
// variadic access, helper macros, GUIDs and status codes. The architecture branch picks the
// pointer-sized types, and the status macros take their error bit from it, so a status has the
// width of a pointer. Layout assertions stop the build if a compiler disagrees with the assumed
// sizes or alignment. Types here end up in structures shared between separately built images, so
// changing a width or alignment changes the binary interface everywhere.
typedef unsigned char       UINT8;
typedef signed char         INT8;
typedef unsigned short      UINT16;
typedef short               INT16;
typedef unsigned int        UINT32;
typedef int                 INT32;
// 8-byte aligned in every build, so a 32-bit host lays records out as the ia32 image does. Only the
// i686 Linux ABI needs the attribute: on the Windows targets 8 is already the natural alignment, and
// there an explicit alignment would override #pragma pack (MSVC rules) and pad packed records.
#if defined (__i386__) && !defined (_WIN32)
typedef unsigned long long  UINT64 __attribute__ ((aligned (8)));
typedef long long           INT64  __attribute__ ((aligned (8)));
#else
typedef unsigned long long  UINT64;
typedef long long           INT64;
#endif
// A plain byte, not the C++ bool, so it keeps values other than 0 and 1. With 2 stored, a test for
// nonzero succeeds but a comparison with TRUE fails.
typedef unsigned char       BOOLEAN;
typedef char                CHAR8;
// Being char16_t makes u"..." literals match, and it stays 2 bytes where wchar_t is 4, as on
// Linux.
typedef char16_t            CHAR16;
typedef void                VOID;

#if defined (__x86_64__)
// Spelled long long because long is only 4 bytes on 64-bit Windows targets, which would make this
// type narrower than a pointer.
typedef unsigned long long  UINTN;
typedef long long           INTN;
#define MAX_UINTN  0xFFFFFFFFFFFFFFFFULL
#define MAX_BIT    0x8000000000000000ULL
#elif defined (__i386__)
typedef unsigned int        UINTN;
typedef int                 INTN;
#define MAX_UINTN  0xFFFFFFFFU
#define MAX_BIT    0x80000000U
#else
#error "unsupported architecture"
#endif

static_assert (sizeof (UINTN) == sizeof (void *), "UINTN is pointer sized");
static_assert (alignof (UINT64) == 8, "UINT64 is 8-byte aligned");

#define IN
#define OUT
#define OPTIONAL
#define CONST     const
#define STATIC    static
#define TRUE      ((BOOLEAN)1)
#define FALSE     ((BOOLEAN)0)
#ifndef NULL
#define NULL      nullptr
#endif

#if defined (__x86_64__)
// Selects the Microsoft x64 calling convention even where the compiler defaults to System V, as on
// a Linux host. A function whose address goes into a protocol table must carry it, or caller and
// callee would disagree on the argument registers.
#define EFIAPI  __attribute__ ((ms_abi))
// This list type matches the ms_abi convention, so a variadic function using VA_START must itself
// be EFIAPI; the System V list has a different layout.
typedef __builtin_ms_va_list  VA_LIST;
#define VA_START(Marker, Param)  __builtin_ms_va_start (Marker, Param)
#define VA_ARG(Marker, Type)     __builtin_va_arg (Marker, Type)
#define VA_END(Marker)           __builtin_ms_va_end (Marker)
#define VA_COPY(Dest, Start)     __builtin_ms_va_copy (Dest, Start)
#else
#define EFIAPI
typedef __builtin_va_list  VA_LIST;
#define VA_START(Marker, Param)  __builtin_va_start (Marker, Param)
#define VA_ARG(Marker, Type)     __builtin_va_arg (Marker, Type)
#define VA_END(Marker)           __builtin_va_end (Marker)
#define VA_COPY(Dest, Start)     __builtin_va_copy (Dest, Start)
#endif

// Works on real arrays only. An array parameter is a pointer, and the division would then yield a
// meaningless count.
#define ARRAY_SIZE(Array)            (sizeof (Array) / sizeof ((Array)[0]))
#define OFFSET_OF(Type, Field)       __builtin_offsetof (Type, Field)
// Steps back from a member's address to its enclosing structure: a field at offset 0x10 and
// address 0x1010 gives 0x1000. Nothing is checked at run time, so Record must really point at that
// field of that type.
#define BASE_CR(Record, Type, Field) ((Type *)((UINT8 *)(Record) - OFFSET_OF (Type, Field)))
// The first character lands in the lowest byte, so the text reads in order in little-endian
// memory: 'A' and 'B' give 0x41 | 0x4200 = 0x4241.
#define SIGNATURE_16(A, B)           ((A) | ((B) << 8))
#define SIGNATURE_32(A, B, C, D)     (SIGNATURE_16 (A, B) | (SIGNATURE_16 (C, D) << 16))
#define SIGNATURE_64(A, B, C, D, E, F, G, H) \
  (SIGNATURE_32 (A, B, C, D) | ((UINT64)(SIGNATURE_32 (E, F, G, H)) << 32))
// Rounds up, and Alignment must be a power of two for the mask to work. For 0x1234 and 0x1000 the
// added part is (0x1000 - 0x1234) & 0xFFF = 0xDCC, giving 0x2000; an aligned value gets 0 added.
// Arguments are evaluated more than once.
#define ALIGN_VALUE(Value, Alignment) ((Value) + (((Alignment) - (Value)) & ((Alignment) - 1)))
// The chosen argument is evaluated twice, so avoid expressions with side effects such as an
// increment or a register read.
#define MIN(A, B)                    (((A) < (B)) ? (A) : (B))
#define MAX(A, B)                    (((A) > (B)) ? (A) : (B))
// These are 32-bit unsigned constants. Inverting one before widening loses the high half: ~BIT3 is
// 0xFFFFFFF7, and ANDing that with a UINT64 clears bits 32 to 63, so cast to UINT64 first.
#define BIT0   0x00000001U
#define BIT1   0x00000002U
#define BIT2   0x00000004U
#define BIT3   0x00000008U
#define BIT4   0x00000010U
#define BIT5   0x00000020U
#define BIT6   0x00000040U
#define BIT7   0x00000080U
#define BIT8   0x00000100U
#define BIT9   0x00000200U
#define BIT10  0x00000400U
#define BIT11  0x00000800U
#define BIT12  0x00001000U
#define BIT13  0x00002000U
#define BIT14  0x00004000U
#define BIT15  0x00008000U
#define BIT16  0x00010000U
#define BIT17  0x00020000U
#define BIT18  0x00040000U
#define BIT19  0x00080000U
#define BIT20  0x00100000U
#define BIT21  0x00200000U
#define BIT22  0x00400000U
#define BIT23  0x00800000U
#define BIT24  0x01000000U
#define BIT25  0x02000000U
#define BIT26  0x04000000U
#define BIT27  0x08000000U
#define BIT28  0x10000000U
#define BIT29  0x20000000U
#define BIT30  0x40000000U
#define BIT31  0x80000000U
// Products are computed in 32 bits unless widened: 4 * SIZE_1GB wraps to 0, while (UINT64)4 *
// SIZE_1GB gives 4 GB.
#define SIZE_1KB    0x00000400U
#define SIZE_4KB    0x00001000U
#define SIZE_64KB   0x00010000U
#define SIZE_1MB    0x00100000U
#define SIZE_16MB   0x01000000U
#define SIZE_1GB    0x40000000U

// The first three fields are integers, so they are stored little-endian on these targets, while
// Data4 is kept byte by byte. A textual GUID therefore cannot be copied into memory in its printed
// byte order.
typedef struct {
  UINT32  Data1;
  UINT16  Data2;
  UINT16  Data3;
  UINT8   Data4[8];
} EFI_GUID;
static_assert (sizeof (EFI_GUID) == 16, "EFI_GUID is 16 bytes");
typedef EFI_GUID GUID;

typedef UINTN   EFI_STATUS;
typedef VOID    *EFI_HANDLE;
typedef VOID    *EFI_EVENT;
typedef UINTN   EFI_TPL;
typedef UINT64  EFI_LBA;
// Stays 64 bits wide on ia32 too, so converting an address to a pointer there drops the upper
// half.
typedef UINT64  EFI_PHYSICAL_ADDRESS;
typedef UINT64  EFI_VIRTUAL_ADDRESS;
typedef UINTN   RETURN_STATUS;

typedef struct { UINT8 Addr[32]; } EFI_MAC_ADDRESS;
typedef struct { UINT8 Addr[4]; }  EFI_IPv4_ADDRESS;
typedef struct { UINT8 Addr[16]; } EFI_IPv6_ADDRESS;
typedef union {
  UINT32            Addr[4];
  EFI_IPv4_ADDRESS  v4;
  EFI_IPv6_ADDRESS  v6;
} EFI_IP_ADDRESS;

// The error flag is the top bit of a pointer-sized value, so EFI_NOT_FOUND is 0x800000000000000E
// on x86-64 and 0x8000000E on ia32. Storing a status in a UINT32 on x86-64 would lose the flag.
#define ENCODE_ERROR(StatusCode)    ((EFI_STATUS)(MAX_BIT | (StatusCode)))
#define ENCODE_WARNING(StatusCode)  ((EFI_STATUS)(StatusCode))
// The flag is also the sign bit, so errors are negative as INTN. Warnings are positive and do not
// count as errors; code that cares about them must also compare with EFI_SUCCESS.
#define EFI_ERROR(StatusCode)       (((INTN)(EFI_STATUS)(StatusCode)) < 0)

#define EFI_SUCCESS               ((EFI_STATUS)0)
#define EFI_LOAD_ERROR            ENCODE_ERROR (1)
#define EFI_INVALID_PARAMETER     ENCODE_ERROR (2)
#define EFI_UNSUPPORTED           ENCODE_ERROR (3)
#define EFI_BAD_BUFFER_SIZE       ENCODE_ERROR (4)
#define EFI_BUFFER_TOO_SMALL      ENCODE_ERROR (5)
#define EFI_NOT_READY             ENCODE_ERROR (6)
#define EFI_DEVICE_ERROR          ENCODE_ERROR (7)
#define EFI_WRITE_PROTECTED       ENCODE_ERROR (8)
#define EFI_OUT_OF_RESOURCES      ENCODE_ERROR (9)
#define EFI_VOLUME_CORRUPTED      ENCODE_ERROR (10)
#define EFI_VOLUME_FULL           ENCODE_ERROR (11)
#define EFI_NO_MEDIA              ENCODE_ERROR (12)
#define EFI_MEDIA_CHANGED         ENCODE_ERROR (13)
#define EFI_NOT_FOUND             ENCODE_ERROR (14)
#define EFI_ACCESS_DENIED         ENCODE_ERROR (15)
#define EFI_NO_RESPONSE           ENCODE_ERROR (16)
#define EFI_NO_MAPPING            ENCODE_ERROR (17)
#define EFI_TIMEOUT               ENCODE_ERROR (18)
#define EFI_NOT_STARTED           ENCODE_ERROR (19)
#define EFI_ALREADY_STARTED       ENCODE_ERROR (20)
#define EFI_ABORTED               ENCODE_ERROR (21)
#define EFI_ICMP_ERROR            ENCODE_ERROR (22)
#define EFI_TFTP_ERROR            ENCODE_ERROR (23)
#define EFI_PROTOCOL_ERROR        ENCODE_ERROR (24)
#define EFI_INCOMPATIBLE_VERSION  ENCODE_ERROR (25)
#define EFI_SECURITY_VIOLATION    ENCODE_ERROR (26)
#define EFI_CRC_ERROR             ENCODE_ERROR (27)
#define EFI_END_OF_MEDIA          ENCODE_ERROR (28)
// The numbering jumps from 28 to 31 here; the values are part of the binary interface and must not
// be closed up.
#define EFI_END_OF_FILE           ENCODE_ERROR (31)
#define EFI_INVALID_LANGUAGE      ENCODE_ERROR (32)
#define EFI_COMPROMISED_DATA      ENCODE_ERROR (33)
#define EFI_IP_ADDRESS_CONFLICT   ENCODE_ERROR (34)
#define EFI_HTTP_ERROR            ENCODE_ERROR (35)

// Warnings have their own numbering, so 1 here and EFI_LOAD_ERROR differ only in the top bit.
// Likewise the buffer warning is 4, while the similarly named error is 5.
#define EFI_WARN_UNKNOWN_GLYPH     ENCODE_WARNING (1)
#define EFI_WARN_DELETE_FAILURE    ENCODE_WARNING (2)
#define EFI_WARN_WRITE_FAILURE     ENCODE_WARNING (3)
#define EFI_WARN_BUFFER_TOO_SMALL  ENCODE_WARNING (4)
#define EFI_WARN_STALE_DATA        ENCODE_WARNING (5)
#define EFI_WARN_FILE_SYSTEM       ENCODE_WARNING (6)
#define EFI_WARN_RESET_REQUIRED    ENCODE_WARNING (7)

#define RETURN_SUCCESS  EFI_SUCCESS
