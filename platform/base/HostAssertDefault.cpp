/** @file  Host builds only: what a failed ASSERT does when the machine registered no hook.
           Weak, so a test program can supply its own. The one place the base library's host
           build touches the C library. **/
#include "DebugLog.h"

#include <cstdio>
#include <cstdlib>

extern "C" __attribute__ ((weak)) VOID
QzHostAssertDefault (
  IN CONST CHAR8  *FileName,
  IN UINTN        LineNumber,
  IN CONST CHAR8  *Description
  )
{
  fprintf (stderr, "ASSERT %s(%lu): %s\n", FileName, (unsigned long)LineNumber, Description);
  fflush (stderr);
  abort ();
}
