/** @file  The print core shared by every PrintLib entry point and by the log macros. **/
#pragma once
#include "PrintLib.h"

// Formats into Buffer (BufferSize bytes of OutputCharSize-byte characters) from Format
// (FormatCharSize-byte characters), taking arguments from *Marker. See PrintLib.h.
UINTN  QzPrintMarker (OUT VOID *Buffer, IN UINTN BufferSize, IN UINTN OutputCharSize,
                      IN CONST VOID *Format, IN UINTN FormatCharSize, IN VA_LIST *Marker);

// The text %r prints for Status, or NULL when the status has no name.
CONST CHAR8  *QzStatusName (IN EFI_STATUS Status);
