/** @file  The platform's question dispatcher for the Setup-list tests, on the standard double: it
           keeps the handlers registered per question id and hands them out one by one, answering
           EFI_VOLUME_FULL while more follow and EFI_NOT_FOUND once none is left. Call
           ScriptBootOrderDispatcher after HostPlatformReset (the double's scripts are reset there). **/
#pragma once
#include <HostDoubles.h>
#include <HostStandardDoubles.h>
#include <SetupQuestionDispatch.h>

#include <map>
#include <vector>

namespace BootSequenceTest {

inline std::map<UINT64, std::vector<QUESTION_HANDLER>>  mDispatchHandlers;
inline std::map<UINT64, size_t>                         mDispatchCursor;

inline void ScriptBootOrderDispatcher ()
{
  mDispatchHandlers.clear ();
  mDispatchCursor.clear ();
  auto  &Dispatch = QzHost::HostDouble ("SETUP_QUESTION_DISPATCH_PROTOCOL");
  Dispatch.SetDefault ("RegisterQuestionHandler", [] (const std::vector<uint64_t> &Args) -> uint64_t {
    mDispatchHandlers[Args[0]].push_back ((QUESTION_HANDLER)(uintptr_t)Args[1]);
    return EFI_SUCCESS;
  });
  Dispatch.SetDefault ("GetNextQuestionHandler", [] (const std::vector<uint64_t> &Args) -> uint64_t {
    auto    &List = mDispatchHandlers[Args[0]];
    size_t  &At   = mDispatchCursor[Args[0]];
    if (At >= List.size ()) {
      At = 0;
      return EFI_NOT_FOUND;
    }
    *QzHost::DoubleArg<QUESTION_HANDLER> (Args, 1) = List[At++];
    if (At < List.size ()) {
      return EFI_VOLUME_FULL;
    }
    At = 0;
    return EFI_SUCCESS;
  });
}

}  // namespace BootSequenceTest
