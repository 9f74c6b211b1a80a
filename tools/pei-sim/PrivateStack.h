/** @file  Runs a function on a private stack with a guard page below it, as PEI code runs on a
           small temporary-RAM stack, and measures how deep it went. Exceptions thrown on the
           private stack come back out of Run on the caller's stack. **/
#pragma once
#include <cstddef>
#include <functional>

class PrivateStack {
 public:
  explicit PrivateStack (size_t Size);
  ~PrivateStack ();
  void   Run (const std::function<void ()> &Body);
  size_t Size () const { return mSize; }
  size_t PeakUse () const;            // deepest use of any Run so far, in bytes

 private:
  size_t  mSize;
  size_t  mPage;
  void    *mMapping = nullptr;
  unsigned char *mBase = nullptr;     // lowest usable byte (just above the guard page)
};
