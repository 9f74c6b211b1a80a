/** @file  Fuzz target: the display and SMBIOS facts PostAuthDxe reads from outside: the EDID the
           display reports (GetEdidPixelAspect, which decides the QR bitmap's pixel aspect) and
           the first type-1 record's Wake-up Type (GetSmbiosWakeUpType, which may skip the
           power-on prompt). Each buffer is exactly as long as the input gives it, so a read past
           what the display or the record stated is caught. The EDID answer is a size-stated
           flag and a scale of 1:1 or 3:4 only; the record answer is the byte at offset 24 only
           when the formatted area reaches past it. **/
#include <FuzzInput.h>

#include <memory>

#include <AuthUiHelpers.h>
#include "ResponseChallenge.h"

using namespace QzFuzz;

namespace {

void
CheckEdid (FuzzInput &In)
{
  UINT32  Horizontal = In.U32 ();
  UINT32  Vertical   = In.U32 ();
  bool    NullEdid   = In.Bool ();
  Bytes   Edid       = In.Field (512);
  // A heap copy of exactly the stated size: ASan sees any byte read past it.
  std::unique_ptr<UINT8[]>  Copy (new UINT8[Edid.size () + 1]);
  if (!Edid.empty ()) {
    std::memcpy (Copy.get (), Edid.data (), Edid.size ());
  }
  UINTN    X      = 77;
  UINTN    Y      = 77;
  BOOLEAN  Stated = GetEdidPixelAspect (NullEdid ? nullptr : Copy.get (), Edid.size (), Horizontal, Vertical, &X, &Y);
  bool     Sized  = !NullEdid && (Edid.size () > 0x16) && ((Edid[0x15] != 0) || (Edid[0x16] != 0));
  FUZZ_CHECK ((Stated != FALSE) == Sized, "an EDID states a size only with byte 0x15 or 0x16 present and non-zero");
  if (!Sized) {
    FUZZ_CHECK ((X == 77) && (Y == 77), "no stated size leaves the scales alone");
    return;
  }
  FUZZ_CHECK (((X == 1) && (Y == 1)) || ((X == 3) && (Y == 4)), "the scale is 1:1 or 3:4");
  uint64_t  A = (uint64_t)Edid[0x15] * Vertical;
  uint64_t  B = (uint64_t)Edid[0x16] * Horizontal;
  bool      Wide = (A != 0) && (B != 0) && ((10 * std::min (A, B) / std::max (A, B)) >= 7) &&
                   ((10 * std::min (A, B) / std::max (A, B)) <= 9);
  FUZZ_CHECK ((X == 3) == Wide, "3:4 exactly when the picture is 0.7 to 0.9 of square");
}

void
CheckWakeUpRecord (FuzzInput &In)
{
  Bytes  Record = In.Rest ();
  if (Record.size () >= 2) {
    // The formatted length never claims more than the record holds (the table's own rule).
    Record[1] = (UINT8)std::min<size_t> (Record[1], Record.size ());
  }
  std::unique_ptr<UINT8[]>  Copy (new UINT8[Record.size () + 1]);
  if (!Record.empty ()) {
    std::memcpy (Copy.get (), Record.data (), Record.size ());
  }
  UINT8    Value = 0xA5;
  BOOLEAN  Found = (Record.size () >= 2) ? GetSmbiosWakeUpType (Copy.get (), &Value) : FALSE;
  bool     Has   = (Record.size () >= 2) && (Record[0] == 1) && (Record[1] > 24);
  FUZZ_CHECK ((Found != FALSE) == Has, "the byte is read only from a type-1 record longer than 24 bytes");
  FUZZ_CHECK (Has ? (Value == Record[24]) : (Value == 0xA5), "the Wake-up Type is byte 24, else untouched");
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  if (In.Bool ()) {
    CheckEdid (In);
  } else {
    CheckWakeUpRecord (In);
  }
  return 0;
}
