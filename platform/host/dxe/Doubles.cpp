/** @file  The doubles mechanism: per-protocol scripts and defaults, the shared call log, and the
           tables installed at the start of every POST. Owns all three; HostPlatformReset clears them. **/
#include "DxeInternal.h"
#include "HostDoubles.h"

namespace QzHost {

namespace {

// Each Double sits behind a unique_ptr, so the references HostDouble hands out stay good while
// later names are added.
std::map<std::string, std::unique_ptr<Double>> &
Doubles ()
{
  static std::map<std::string, std::unique_ptr<Double>>  Map;
  return Map;
}

std::vector<DoubleCall> &
CallLog ()
{
  static std::vector<DoubleCall>  Log;
  return Log;
}

std::vector<std::pair<EFI_GUID, VOID *>> &
EachPost ()
{
  static std::vector<std::pair<EFI_GUID, VOID *>>  Tables;
  return Tables;
}

}  // namespace

// Scripts for one member queue up, and each serves a single call; a default is replaced by the
// next SetDefault and never used up.
void
Double::Script (const std::string &Member, uint64_t Result)
{
  mScripts[Member].push_back ([Result] (const std::vector<uint64_t> &) { return Result; });
}

void
Double::Script (const std::string &Member, DoubleHandler Handler)
{
  mScripts[Member].push_back (std::move (Handler));
}

void
Double::SetDefault (const std::string &Member, uint64_t Result)
{
  mDefaults[Member] = [Result] (const std::vector<uint64_t> &) { return Result; };
}

void
Double::SetDefault (const std::string &Member, DoubleHandler Handler)
{
  mDefaults[Member] = std::move (Handler);
}

// Returns copies in log order; an empty Member selects the calls of all members of this double.
std::vector<DoubleCall>
Double::Calls (const std::string &Member) const
{
  std::vector<DoubleCall>  Out;
  for (auto &Call : CallLog ()) {
    if ((Call.Protocol == mName) && (Member.empty () || (Call.Member == Member))) {
      Out.push_back (Call);
    }
  }
  return Out;
}

// A queued script wins, then the default, then 0. With Script ("Read", 5) and SetDefault ("Read",
// 7), three calls return 5, 7, 7.
uint64_t
Double::Invoke (const char *Member, std::vector<uint64_t> Args)
{
  uint64_t  Result = 0;
  auto      Queue  = mScripts.find (Member);
  if ((Queue != mScripts.end ()) && !Queue->second.empty ()) {
    // Taken off the queue before it runs, so a handler may script or invoke the same member again.
    DoubleHandler  Handler = std::move (Queue->second.front ());
    Queue->second.pop_front ();
    Result = Handler (Args);
  } else if (auto Default = mDefaults.find (Member); Default != mDefaults.end ()) {
    Result = Default->second (Args);
  }
  // Logged after the handler returns: nested calls come first, and a handler that throws leaves no
  // entry.
  CallLog ().push_back ({ mName, Member, std::move (Args), Result, HostMachine ().NowNs () });
  return Result;
}

Double &
HostDouble (const std::string &Name)
{
  auto  &Slot = Doubles ()[Name];
  if (!Slot) {
    Slot = std::make_unique<Double> (Name);
  }
  return *Slot;
}

const std::vector<DoubleCall> &
HostCallLog ()
{
  return CallLog ();
}

void
ResetDoubles ()
{
  Doubles ().clear ();
  CallLog ().clear ();
  EachPost ().clear ();
}

// Only the pointer is kept, so Table must outlive every POST until ResetDoubles. HasCore is asked
// first because Core () would build a POST.
void
InstallDoubleEachPost (const EFI_GUID &Guid, VOID *Table)
{
  EachPost ().emplace_back (Guid, Table);
  if (HostDxe ().HasCore ()) {
    EFI_HANDLE  Handle = nullptr;
    HostDxe ().Core ().InstallProtocol (&Handle, Guid, Table);
  }
}

void
InstallDoubles (DxeCore &Core)
{
  for (auto &[Guid, Table] : EachPost ()) {
    EFI_HANDLE  Handle = nullptr;
    Core.InstallProtocol (&Handle, Guid, Table);
  }
}

}  // namespace QzHost
