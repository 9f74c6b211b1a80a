/** @file  Device paths as the fuzz targets judge them, written from the UEFI definition and not
           from the code under test: nodes of at least 4 bytes, each inside the bytes given, up
           to an end-entire node, which is exactly 4 bytes. Host test code. **/
#pragma once
#include <cstddef>
#include <cstdint>

namespace QzFuzz {

// Bytes of the path at Data up to and with its end-entire node, or 0 when a node leaves the
// Size bytes, the end node is not 4 bytes or none ends the path there.
inline size_t
WalkedPathSize (const void *Data, size_t Size)
{
  auto    *Bytes  = (const uint8_t *)Data;
  size_t  Offset = 0;
  while ((Data != nullptr) && (Offset + 4 <= Size)) {
    size_t  Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    if ((Length < 4) || (Length > Size - Offset)) {
      return 0;
    }
    if ((Bytes[Offset] == 0x7F) && (Bytes[Offset + 1] == 0xFF)) {
      return (Length == 4) ? Offset + 4 : 0;
    }
    Offset += Length;
  }
  return 0;
}

}  // namespace QzFuzz
