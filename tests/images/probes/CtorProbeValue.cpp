/** @file  The value the constructor probe's global is initialised from at run time. **/
#include <Uefi.h>

UINTN
CtorProbeValue (
  VOID
  )
{
  return 7;
}
