/** @file  Private stack with a guard page (see PrivateStack.h). An overflow into the guard page
           ends the process with a message: the PEI code would have crashed too. **/
#include "PrivateStack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <signal.h>
#include <stdexcept>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// Fills the fresh stack so that PeakUse can tell touched bytes from untouched ones.
constexpr unsigned char  kPattern = 0xCD;

// Shared by the whole file because Trampoline and the signal handler take no object pointer. Only
// one Run can therefore be in progress at a time, and the guard bounds are those of the stack
// constructed last.
ucontext_t                      mCaller, mCallee;
const std::function<void ()>    *mBody = nullptr;
std::exception_ptr              mFault;
unsigned char                   *mGuardLow = nullptr, *mGuardHigh = nullptr;

void Trampoline ()
{
  // An exception cannot unwind from this context into the caller's stack, so it is kept here and
  // Run rethrows it after the switch back.
  try {
    (*mBody) ();
  } catch (...) {
    mFault = std::current_exception ();
  }
}

void OnSegv (int Signal, siginfo_t *Info, void *)
{
  auto  *Address = (unsigned char *)Info->si_addr;
  if ((Address >= mGuardLow) && (Address < mGuardHigh)) {
    static const char  Text[] = "pei-sim: the PEI code overflowed its stack into the guard page\n";
    (void)!write (2, Text, sizeof (Text) - 1);
  }
  // With the default action restored, the raised signal ends the process, whether or not the
  // address was in the guard page.
  signal (Signal, SIG_DFL);
  raise (Signal);
}

}  // namespace

PrivateStack::PrivateStack (size_t Size)
  : mSize (Size), mPage ((size_t)sysconf (_SC_PAGESIZE))
{
  mMapping = mmap (nullptr, mSize + mPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mMapping == MAP_FAILED) {
    throw std::runtime_error ("cannot map the PEI stack");
  }
  mprotect (mMapping, mPage, PROT_NONE);
  // The stack grows downwards, so the inaccessible page is the lowest one and the usable bytes
  // start just above it.
  mBase = (unsigned char *)mMapping + mPage;
  memset (mBase, kPattern, mSize);
  mGuardLow  = (unsigned char *)mMapping;
  mGuardHigh = mBase;

  // The handler needs a stack of its own: the faulting one is gone.
  static unsigned char  AltStack[64 * 1024];
  stack_t  Alt = {};
  Alt.ss_sp   = AltStack;
  Alt.ss_size = sizeof (AltStack);
  sigaltstack (&Alt, nullptr);
  struct sigaction  Action = {};
  Action.sa_sigaction = OnSegv;
  Action.sa_flags     = SA_SIGINFO | SA_ONSTACK;
  sigaction (SIGSEGV, &Action, nullptr);
}

PrivateStack::~PrivateStack ()
{
  munmap (mMapping, mSize + mPage);
}

void
PrivateStack::Run (const std::function<void ()> &Body)
{
  mBody  = &Body;
  mFault = nullptr;
  getcontext (&mCallee);
  mCallee.uc_stack.ss_sp   = mBase;
  mCallee.uc_stack.ss_size = mSize;
  // When Trampoline returns, control resumes in mCaller, just after the swapcontext below.
  mCallee.uc_link          = &mCaller;
  makecontext (&mCallee, Trampoline, 0);
  swapcontext (&mCaller, &mCallee);
  mBody = nullptr;
  if (mFault) {
    std::rethrow_exception (mFault);
  }
}

size_t
PrivateStack::PeakUse () const
{
  // Scans up from the lowest byte, which is the last one a growing stack reaches. With 131072
  // bytes and the first 100000 still holding the pattern, the result is 31072. Reserved but
  // unwritten space below the deepest write is not counted.
  size_t  Untouched = 0;
  while ((Untouched < mSize) && (mBase[Untouched] == kPattern)) {
    Untouched++;
  }
  return mSize - Untouched;
}
