/** @file  The log macros' formatter and the ASSERT handler. Stack buffers only, so code that
           executes in place can log. **/
#include "DebugLog.h"
#include "PrintInternal.h"
#include "SerialPortLib.h"
#include "StringLib.h"
#include "HwAccess.h"

STATIC
CONST CHAR8 *
LevelPrefix (
  IN UINTN  Level
  )
{
  switch (Level) {
    case QZ_LOG_LEVEL_ERROR:
      return "ERROR: ";
    case QZ_LOG_LEVEL_WARN:
      return "WARN: ";
    default:
      return "";
  }
}

VOID
EFIAPI
QzDebugLog (
  IN UINTN        Level,
  IN CONST CHAR8  *Format,
  ...
  )
{
  CHAR8        Text[QZ_LOG_BUFFER_SIZE];
  CONST CHAR8  *Prefix;
  UINTN        Length;
  VA_LIST      Marker;

  Prefix = LevelPrefix (Level);
  Length = AsciiStrLen (Prefix);
  // The prefix is shorter than the buffer, so the copy cannot fail.
  AsciiStrCpyS (Text, sizeof (Text), Prefix);
  VA_START (Marker, Format);
  Length += QzPrintMarker (Text + Length, sizeof (Text) - Length, sizeof (CHAR8), Format, sizeof (CHAR8), &Marker);
  VA_END (Marker);
  SerialPortWrite ((CONST UINT8 *)Text, Length);
}

VOID
QzAssertFailed (
  IN CONST CHAR8  *FileName,
  IN UINTN        LineNumber,
  IN CONST CHAR8  *Description
  )
{
  QzDebugLog (QZ_LOG_LEVEL_ERROR, "ASSERT %a(%u): %a\n", FileName, (UINT32)LineNumber, Description);
#if defined (QZ_HOST_BUILD)
  if ((gQzHostAccess != NULL) && (gQzHostAccess->AssertFailed != NULL)) {
    gQzHostAccess->AssertFailed (FileName, LineNumber, Description);
    return;
  }
  QzHostAssertDefault (FileName, LineNumber, Description);
#else
  CpuDeadLoop ();
#endif
}
