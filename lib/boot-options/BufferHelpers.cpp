/** @file  Buffer comparison and the bounded copy. No state. **/
#include <Uefi.h>
#include <BaseMemoryLib.h>
#include <DriverUtilities.h>

BOOLEAN
IsBufferEqual (
  IN CONST VOID  *Buffer1 OPTIONAL,
  IN UINTN       Size1,
  IN CONST VOID  *Buffer2 OPTIONAL,
  IN UINTN       Size2
  )
{
  if ((Buffer1 == NULL) && (Buffer2 == NULL)) {
    return TRUE;
  }

  if ((Buffer1 == NULL) || (Buffer2 == NULL) || (Size1 != Size2)) {
    return FALSE;
  }

  if ((Size1 == 0) || (Buffer1 == Buffer2)) {
    return TRUE;
  }

  return (CompareMem (Buffer1, Buffer2, Size1) == 0) ? TRUE : FALSE;
}

VOID *
CopyMemBounded (
  OUT VOID       *Destination,
  IN  UINTN      DestinationSize,
  IN  CONST VOID *Source,
  IN  UINTN      SourceSize
  )
{
  // Nothing to copy into or from: a NULL destination is refused like a NULL source.
  if ((Destination == NULL) || (DestinationSize == 0) || (Source == NULL) || (SourceSize == 0) ||
      (Destination == Source))
  {
    return Destination;
  }

  CopyMem (Destination, Source, MIN (DestinationSize, SourceSize));
  return Destination;
}
