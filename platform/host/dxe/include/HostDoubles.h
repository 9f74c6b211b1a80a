/** @file  Doubles of the outside protocols: a function table per protocol whose members append
           (protocol, member, arguments) to the test's call log and return scripted results.

           A member's result, in order of precedence:
             1. the next entry queued with Script () for that member (each is used once);
             2. the member's default set with SetDefault ();
             3. the documented default: 0 (EFI_SUCCESS, FALSE, NULL), with no OUT parameter written.
           A scripted handler sees the arguments as 64-bit words and may write through pointer
           arguments (OUT parameters) before it returns the result word.

           Writing a double (see StandardDoubles.cpp):
             struct MyTag { static constexpr const char *Name = "MY_PROTOCOL";
                            static constexpr const char *Members[] = { "First", "Second" }; };
             MY_PROTOCOL  Table = { QZ_DOUBLE_MEMBER (MyTag, 0, MY_PROTOCOL, First),
                                    QZ_DOUBLE_MEMBER (MyTag, 1, MY_PROTOCOL, Second) };
           then InstallDoubleEachPost (gMyProtocolGuid, &Table) and script HostDouble ("MY_PROTOCOL"). **/
#pragma once
#include "HostDxe.h"

#include <deque>
#include <type_traits>

namespace QzHost {

struct DoubleCall {
  std::string            Protocol;
  std::string            Member;
  std::vector<uint64_t>  Args;
  uint64_t               Result;
  uint64_t               TimeNs;
};
using DoubleHandler = std::function<uint64_t (const std::vector<uint64_t> &Args)>;

class Double {
 public:
  explicit Double (std::string Name) : mName (std::move (Name)) {}
  // Queue a result (or a handler computing it) for the next call of Member.
  void Script (const std::string &Member, uint64_t Result);
  void Script (const std::string &Member, DoubleHandler Handler);
  void SetDefault (const std::string &Member, uint64_t Result);
  void SetDefault (const std::string &Member, DoubleHandler Handler);
  // The calls of this protocol (of one member when given), in order.
  std::vector<DoubleCall> Calls (const std::string &Member = "") const;
  size_t CallCount (const std::string &Member) const { return Calls (Member).size (); }
  uint64_t Invoke (const char *Member, std::vector<uint64_t> Args);
  const std::string &Name () const { return mName; }

 private:
  std::string                                        mName;
  std::map<std::string, std::deque<DoubleHandler>>   mScripts;
  std::map<std::string, DoubleHandler>               mDefaults;
};

// The double of a protocol by name (made on first use), the whole call log, and resets.
Double &HostDouble (const std::string &Name);
const std::vector<DoubleCall> &HostCallLog ();
void ResetDoubles ();
// Installs Table under Guid on a new handle at the start of every POST from now on.
void InstallDoubleEachPost (const EFI_GUID &Guid, VOID *Table);

// Argument Index of a recorded call as a pointer to T (an OUT parameter a handler writes).
template <class T>
T *
DoubleArg (const std::vector<uint64_t> &Args, size_t Index)
{
  return (T *)(uintptr_t)Args[Index];
}

template <class T>
uint64_t
DoubleWord (T Value)
{
  if constexpr (std::is_pointer_v<T>) {
    return (uint64_t)(uintptr_t)Value;
  } else if constexpr (std::is_enum_v<T>) {
    return (uint64_t)(std::underlying_type_t<T>)Value;
  } else {
    return (uint64_t)Value;
  }
}

template <class Tag, size_t Index, typename R, typename... A>
R EFIAPI
DoubleThunk (A... Args)
{
  uint64_t  Result = HostDouble (Tag::Name).Invoke (Tag::Members[Index], { DoubleWord (Args)... });
  if constexpr (std::is_void_v<R>) {
    (void)Result;
  } else if constexpr (std::is_pointer_v<R>) {
    return (R)(uintptr_t)Result;
  } else {
    return (R)Result;
  }
}

template <class Tag, size_t Index, typename R, typename... A>
constexpr auto
MakeDoubleThunk (R (EFIAPI *)(A...))
{
  return &DoubleThunk<Tag, Index, R, A...>;
}

#define QZ_DOUBLE_MEMBER(Tag, Index, Type, Member) \
  QzHost::MakeDoubleThunk<Tag, Index> ((decltype (Type::Member))nullptr)

}  // namespace QzHost
