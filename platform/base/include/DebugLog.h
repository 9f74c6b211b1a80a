/** @file  Logging to the COM1 serial port and ASSERT, alike in DXE images, the PEI image and
           host builds (where the machine model captures port 0x3F8).

           LOG_ERROR, LOG_WARN and LOG_INFO take an ASCII format in the PrintLib conventions
           and write the text, cut off at QZ_LOG_BUFFER_SIZE - 1 characters, with "ERROR: " or
           "WARN: " in front of errors and warnings. They use stack only: safe in code that
           executes in place.

           ASSERT is for programmer errors. A failure is logged ("ASSERT File(Line): Expr");
           an image then stops in CpuDeadLoop. A host build calls the machine's AssertFailed
           hook (QZ_HOST_ACCESS_TABLE), which may throw or return; without one it calls
           QzHostAssertDefault, which the host defines weakly to print to stderr and abort. **/
#pragma once
#include <UefiBaseType.h>

#define QZ_LOG_LEVEL_ERROR  1
#define QZ_LOG_LEVEL_WARN   2
#define QZ_LOG_LEVEL_INFO   3
#define QZ_LOG_BUFFER_SIZE  256

VOID EFIAPI QzDebugLog (IN UINTN Level, IN CONST CHAR8 *Format, ...);
VOID        QzAssertFailed (IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description);

#define LOG_ERROR(Format, ...)  QzDebugLog (QZ_LOG_LEVEL_ERROR, Format __VA_OPT__(,) __VA_ARGS__)
#define LOG_WARN(Format, ...)   QzDebugLog (QZ_LOG_LEVEL_WARN, Format __VA_OPT__(,) __VA_ARGS__)
#define LOG_INFO(Format, ...)   QzDebugLog (QZ_LOG_LEVEL_INFO, Format __VA_OPT__(,) __VA_ARGS__)

#if defined (__FILE_NAME__)
#define QZ_ASSERT_FILE  __FILE_NAME__
#else
#define QZ_ASSERT_FILE  __FILE__
#endif

#define ASSERT(Expression)                                       \
  do {                                                           \
    if (!(Expression)) {                                         \
      QzAssertFailed (QZ_ASSERT_FILE, __LINE__, #Expression);    \
    }                                                            \
  } while (FALSE)

#if defined (QZ_HOST_BUILD)
// The host's last resort for a failed ASSERT; a test program may define its own (strong) one.
extern "C" VOID QzHostAssertDefault (IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description);
#endif
