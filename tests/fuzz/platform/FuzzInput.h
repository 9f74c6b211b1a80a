/** @file  Reading a fuzz input as a sequence of fields, and the check every target states its
           invariants with. A field past the end of the input reads as zeros (TakeBytes gives
           what is left), so any input is a complete case. Host test code. **/
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace QzFuzz {

using Bytes = std::vector<uint8_t>;

class FuzzInput {
 public:
  FuzzInput (const uint8_t *Data, size_t Size) : mData (Data), mSize (Size) {}

  bool   Empty () const { return mOffset >= mSize; }
  size_t Left () const { return mSize - mOffset; }

  uint8_t  U8 () { uint8_t V = 0; Take (&V, 1); return V; }
  uint16_t U16 () { uint16_t V = 0; Take (&V, 2); return V; }
  uint32_t U32 () { uint32_t V = 0; Take (&V, 4); return V; }
  uint64_t U64 () { uint64_t V = 0; Take (&V, 8); return V; }
  bool     Bool () { return (U8 () & 1) != 0; }

  // Up to Count bytes (fewer at the end of the input).
  Bytes TakeBytes (size_t Count)
  {
    Count = Count < Left () ? Count : Left ();
    Bytes  Out (mData + mOffset, mData + mOffset + Count);
    mOffset += Count;
    return Out;
  }
  // A field with a 16-bit length in front of it, at most Max bytes.
  Bytes Field (size_t Max = 0xFFFF)
  {
    size_t  Length = U16 ();
    return TakeBytes (Length < Max ? Length : Max);
  }
  Bytes Rest () { return TakeBytes (Left ()); }

 private:
  void Take (void *Out, size_t Count)
  {
    size_t  Have = Count < Left () ? Count : Left ();
    std::memcpy (Out, mData + mOffset, Have);
    mOffset += Have;
  }

  const uint8_t  *mData;
  size_t         mSize;
  size_t         mOffset = 0;
};

[[noreturn]] inline void
FuzzCheckFailed (const char *File, int Line, const char *Condition, const std::string &What)
{
  std::fprintf (stderr, "FUZZ CHECK FAILED %s:%d: %s%s%s\n", File, Line, Condition, What.empty () ? "" : ": ",
                What.c_str ());
  std::fflush (stderr);
  std::abort ();
}

}  // namespace QzFuzz

// An invariant that holds for every input; a broken one ends the run as a crash does.
#define FUZZ_CHECK(Condition, ...) \
  do { \
    if (!(Condition)) { \
      ::QzFuzz::FuzzCheckFailed (__FILE__, __LINE__, #Condition, std::string (__VA_ARGS__)); \
    } \
  } while (0)
