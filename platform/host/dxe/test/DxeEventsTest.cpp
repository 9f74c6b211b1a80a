/** @file  Events, TPL, event groups and timers of the simulated core. **/
#include <gtest/gtest.h>

#include "HostDxe.h"
#include <HostMachine.h>
#include <Guid/EventGroup.h>

#include <set>
#include <string>
#include <vector>

using namespace QzHost;

namespace {

// Both notify functions append here and the tests compare the whole vector, so an entry's position
// is the evidence of run order. SetUp clears it, because the vector is a global that outlives each
// fixture.
std::vector<std::string>  mTrace;
// SignalOtherNotify gets no context and reads its target from here, so a test must assign this
// before it signals the outer event.
EFI_EVENT                 mOther = nullptr;

// Passed as the notify context, so a NOTE has to stay alive as long as its event can still be
// signalled. SeenTpl starts at 0, which is none of the TPLs the tests compare it with.
struct NOTE { const char *Name; EFI_TPL SeenTpl; };

VOID EFIAPI
RecordNotify (IN EFI_EVENT Event, IN VOID *Context)
{
  auto  *Note = (NOTE *)Context;
  // Read inside the notify, so it records the TPL the core dispatched at and not that of the code
  // that signalled.
  Note->SeenTpl = HostDxe ().Core ().CurrentTpl ();
  mTrace.push_back (Note->Name);
}

// Signals mOther from inside its own notify.
VOID EFIAPI
SignalOtherNotify (IN EFI_EVENT Event, IN VOID *Context)
{
  // The two entries bracket the nested SignalEvent. If the other event's entry falls between them,
  // its notify ran inside the call; if it comes after both, it was queued.
  mTrace.push_back ("outer-start");
  HostDxe ().Core ().BootServices ()->SignalEvent (mOther);
  mTrace.push_back ("outer-end");
}

class DxeEventsTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    // The reset goes first so that Bs is taken from the core as it stands afterwards.
    HostPlatformReset ();
    mTrace.clear ();
    Bs = HostDxe ().Core ().BootServices ();
  }
  // A failed create is reported with EXPECT, since a fatal ASSERT cannot be used in a function
  // that returns a value. The caller then carries on with whatever Event holds.
  EFI_EVENT Make (EFI_TPL Tpl, NOTE *Note, const EFI_GUID *Group = nullptr, UINT32 Type = EVT_NOTIFY_SIGNAL)
  {
    EFI_EVENT  Event = nullptr;
    EXPECT_EQ (Bs->CreateEventEx (Type, Tpl, RecordNotify, Note, Group, &Event), EFI_SUCCESS);
    return Event;
  }
  EFI_BOOT_SERVICES  *Bs = nullptr;
};

TEST_F (DxeEventsTest, NotifySignalledFromSameTplNotifyRunsAfterItReturns)
{
  NOTE       Inner = { "inner", 0 };
  EFI_EVENT  Outer = nullptr;
  ASSERT_EQ (Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalOtherNotify, nullptr, &Outer), EFI_SUCCESS);
  // Outer and inner share TPL_CALLBACK (8). A notify needs a TPL strictly above the current one to
  // run, so while Outer runs at 8 the inner one stays queued.
  mOther = Make (TPL_CALLBACK, &Inner);

  ASSERT_EQ (Bs->SignalEvent (Outer), EFI_SUCCESS);
  EXPECT_EQ (mTrace, (std::vector<std::string> { "outer-start", "outer-end", "inner" }));
  EXPECT_EQ (Inner.SeenTpl, (EFI_TPL)TPL_CALLBACK);
  // Dispatching raises the TPL for each notify, and the core has to be back at the caller's level
  // when SignalEvent returns.
  EXPECT_EQ (HostDxe ().Core ().CurrentTpl (), (EFI_TPL)TPL_APPLICATION);
}

TEST_F (DxeEventsTest, HigherTplNotifyPreemptsAtOnce)
{
  NOTE       Inner = { "inner", 0 };
  EFI_EVENT  Outer = nullptr;
  ASSERT_EQ (Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalOtherNotify, nullptr, &Outer), EFI_SUCCESS);
  // TPL_NOTIFY (16) is above the 8 that Outer runs at, so the inner notify runs to its end inside
  // the nested SignalEvent.
  mOther = Make (TPL_NOTIFY, &Inner);

  Bs->SignalEvent (Outer);
  EXPECT_EQ (mTrace, (std::vector<std::string> { "outer-start", "inner", "outer-end" }));
  EXPECT_EQ (Inner.SeenTpl, (EFI_TPL)TPL_NOTIFY);
}

TEST_F (DxeEventsTest, QueuedNotifiesRunHighestTplFirstThenInSignalOrder)
{
  NOTE  C1 = { "callback-1", 0 }, N1 = { "notify-1", 0 }, C2 = { "callback-2", 0 };
  // Created in the order callback-1, notify-1, callback-2 but signalled as callback-2, callback-1,
  // notify-1. The expected trace therefore tells signal order from creation order, and TPL order
  // from both.
  EFI_EVENT  Ec1 = Make (TPL_CALLBACK, &C1), En1 = Make (TPL_NOTIFY, &N1), Ec2 = Make (TPL_CALLBACK, &C2);

  // At TPL_HIGH_LEVEL neither TPL_CALLBACK nor TPL_NOTIFY is above the current level, so all three
  // signals pile up until RestoreTPL.
  EFI_TPL  Old = Bs->RaiseTPL (TPL_HIGH_LEVEL);
  Bs->SignalEvent (Ec2);
  Bs->SignalEvent (Ec1);
  Bs->SignalEvent (En1);
  EXPECT_TRUE (mTrace.empty ());
  Bs->RestoreTPL (Old);
  EXPECT_EQ (mTrace, (std::vector<std::string> { "notify-1", "callback-2", "callback-1" }));
}

TEST_F (DxeEventsTest, NotifyAtCurrentTplWaitsForRestoreTpl)
{
  NOTE       Note  = { "callback", 0 };
  EFI_EVENT  Event = Make (TPL_CALLBACK, &Note);

  // Raising to exactly the event's own TPL tests the boundary: equal is not enough to dispatch.
  EFI_TPL  Old = Bs->RaiseTPL (TPL_CALLBACK);
  Bs->SignalEvent (Event);
  Bs->SignalEvent (Event);       // already pending: not queued twice
  EXPECT_TRUE (mTrace.empty ());
  Bs->RestoreTPL (Old);
  EXPECT_EQ (mTrace, (std::vector<std::string> { "callback" }));
}

TEST_F (DxeEventsTest, LoweringTheTplWithRaiseIsACoreFault)
{
  Bs->RaiseTPL (TPL_NOTIFY);
  // From TPL_NOTIFY (16), raising to 8 would go down and restoring to 31 would go up. Each service
  // accepts only its own direction and throws otherwise.
  EXPECT_THROW (Bs->RaiseTPL (TPL_CALLBACK), CoreFault);
  EXPECT_THROW (Bs->RestoreTPL (TPL_HIGH_LEVEL), CoreFault);
}

TEST_F (DxeEventsTest, GroupMembersAllRunAndOthersDoNot)
{
  constexpr EFI_GUID  Group = { 0x1, 0x2, 0x3, { 4, 5, 6, 7, 8, 9, 10, 11 } };
  NOTE  A = { "member-callback", 0 }, B = { "member-notify", 0 }, C = { "outsider", 0 };
  EFI_EVENT  Ea = Make (TPL_CALLBACK, &A, &Group);
  // The handles of B and C are dropped because the test never signals them directly. B can only
  // run through the group, and C must not run at all.
  Make (TPL_NOTIFY, &B, &Group);
  Make (TPL_CALLBACK, &C);

  // Signalling one member signals the whole group. B comes first although A was the one signalled,
  // because its TPL is higher.
  Bs->SignalEvent (Ea);
  EXPECT_EQ (mTrace, (std::vector<std::string> { "member-notify", "member-callback" }));
  mTrace.clear ();
  HostDxe ().Core ().SignalGroup (Group);
  EXPECT_EQ (mTrace, (std::vector<std::string> { "member-notify", "member-callback" }));
}

TEST_F (DxeEventsTest, ReadyToBootEndOfDxeAndExitBootServicesGroups)
{
  NOTE  Ready = { "ready-to-boot", 0 }, End = { "end-of-dxe", 0 }, Exit = { "exit-boot-services", 0 };
  Make (TPL_CALLBACK, &Ready, &gEfiEventReadyToBootGuid);
  Make (TPL_CALLBACK, &End, &gEfiEndOfDxeEventGroupGuid);
  // This type joins the exit group by itself, so no GUID is passed. Giving one as well is refused,
  // as the ExitBootServicesInGroup row shows.
  Make (TPL_NOTIFY, &Exit, nullptr, EVT_SIGNAL_EXIT_BOOT_SERVICES);

  HostDxe ().Core ().SignalEndOfDxe ();
  HostDxe ().Core ().SignalReadyToBoot ();
  UINTN  Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  EXPECT_EQ (Bs->GetMemoryMap (&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  // The first call only reports the size needed. The buffer comes from the C++ heap and not from
  // Bs, so making it asks the core for no memory that could change the map or its key.
  std::vector<uint8_t>  Map (Size);
  ASSERT_EQ (Bs->GetMemoryMap (&Size, (EFI_MEMORY_DESCRIPTOR *)Map.data (), &Key, &DescriptorSize, &Version), EFI_SUCCESS);
  // A stale key must be refused before anything is signalled. The trace holds a single
  // exit-boot-services entry, so the failed call ran no notify.
  EXPECT_EQ (Bs->ExitBootServices (HostDxe ().Core ().CoreImageHandle (), Key + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Bs->ExitBootServices (HostDxe ().Core ().CoreImageHandle (), Key), EFI_SUCCESS);
  EXPECT_EQ (mTrace, (std::vector<std::string> { "end-of-dxe", "ready-to-boot", "exit-boot-services" }));
  EXPECT_THROW (Bs->SignalEvent (nullptr), CoreFault);
}

// A closed event stays a tombstone: every later use of the handle faults, its address is never
// handed out again in the POST.
struct CLOSED_CASE { const char *Service; EFI_STATUS (*Use) (EFI_BOOT_SERVICES *Bs, EFI_EVENT Event); };

// Service is used twice: as the start of the expected fault text and as the test name suffix. It
// must match the core's wording and stay a valid test name, with letters, digits and underscores
// only.
const CLOSED_CASE  mClosedCases[] = {
  { "SignalEvent", [] (EFI_BOOT_SERVICES *Bs, EFI_EVENT Event) { return Bs->SignalEvent (Event); } },
  { "CloseEvent", [] (EFI_BOOT_SERVICES *Bs, EFI_EVENT Event) { return Bs->CloseEvent (Event); } },
  { "CheckEvent", [] (EFI_BOOT_SERVICES *Bs, EFI_EVENT Event) { return Bs->CheckEvent (Event); } },
  { "SetTimer", [] (EFI_BOOT_SERVICES *Bs, EFI_EVENT Event) { return Bs->SetTimer (Event, TimerRelative, 10); } },
  { "WaitForEvent", [] (EFI_BOOT_SERVICES *Bs, EFI_EVENT Event) {
      UINTN  Index;
      return Bs->WaitForEvent (1, &Event, &Index);
    } },
  { "RegisterProtocolNotify", [] (EFI_BOOT_SERVICES *Bs, EFI_EVENT Event) {
      VOID  *Registration;
      return Bs->RegisterProtocolNotify (&gEfiEventReadyToBootGuid, Event, &Registration);
    } },
};

class DxeClosedEventTest : public DxeEventsTest, public ::testing::WithParamInterface<CLOSED_CASE> {};

TEST_P (DxeClosedEventTest, UseOfAClosedEventFaults)
{
  EFI_EVENT  Event = nullptr;
  ASSERT_EQ (Bs->CreateEvent (EVT_TIMER, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
  ASSERT_EQ (Bs->CloseEvent (Event), EFI_SUCCESS);
  // A try block instead of EXPECT_THROW, because the message is compared too. For the SetTimer row
  // it must read "SetTimer of an event that was closed".
  try {
    GetParam ().Use (Bs, Event);
    ADD_FAILURE () << GetParam ().Service << " of a closed event returned";
  } catch (const CoreFault &Fault) {
    EXPECT_EQ (std::string (Fault.what ()), std::string (GetParam ().Service) + " of an event that was closed");
  }
  // A handle that never was an event is only an invalid parameter.
  int  NotAnEvent;
  EXPECT_EQ (Bs->CloseEvent ((EFI_EVENT)&NotAnEvent), EFI_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P (Services, DxeClosedEventTest, ::testing::ValuesIn (mClosedCases),
                          [] (const auto &Info) { return std::string (Info.param.Service); });

TEST_F (DxeEventsTest, ClosedEventAddressesAreNotReusedInAPost)
{
  std::set<EFI_EVENT>  Seen;
  size_t               Before = HostDxe ().Core ().OpenEventCount ();
  for (int Index = 0; Index < 64; Index++) {
    EFI_EVENT  Event = nullptr;
    ASSERT_EQ (Bs->CreateEvent (EVT_TIMER, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
    // Each event is closed before the next is created, which is when an allocator would be likely
    // to hand the same address out again. insert reports false in second for a repeat.
    EXPECT_TRUE (Seen.insert (Event).second);
    ASSERT_EQ (Bs->CloseEvent (Event), EFI_SUCCESS);
  }
  // Compared with the count at the start and not with zero, so events already open after the reset
  // do not matter. Tombstones do not count as open.
  EXPECT_EQ (HostDxe ().Core ().OpenEventCount (), Before);
}

struct CREATE_CASE { const char *Label; UINT32 Type; EFI_TPL Tpl; bool WithNotify; bool WithGroup; EFI_STATUS Expected; };

class DxeCreateEventTest : public DxeEventsTest, public ::testing::WithParamInterface<CREATE_CASE> {};

TEST_P (DxeCreateEventTest, ChecksTypeTplAndGroup)
{
  constexpr EFI_GUID  Group = { 0x9, 0x2, 0x3, { 4, 5, 6, 7, 8, 9, 10, 11 } };
  // Static, so the context pointer outlives the test body; the event of an accepted row is left
  // open.
  static NOTE  Note  = { "x", 0 };
  EFI_EVENT    Event = nullptr;
  auto         &Case = GetParam ();
  EXPECT_EQ (Bs->CreateEventEx (Case.Type, Case.Tpl, Case.WithNotify ? RecordNotify : nullptr, &Note,
                                Case.WithGroup ? &Group : nullptr, &Event), Case.Expected);
}

// A notify TPL must lie strictly between TPL_APPLICATION and TPL_HIGH_LEVEL, so both ends are
// refused. PlainTimer passes TPL 0 and is accepted, since it has no notify to run.
const CREATE_CASE  mCreateCases[] = {
  { "PlainTimer",               EVT_TIMER,                        0,              false, false, EFI_SUCCESS },
  { "SignalAtCallback",         EVT_NOTIFY_SIGNAL,                TPL_CALLBACK,   true,  false, EFI_SUCCESS },
  { "SignalWithoutFunction",    EVT_NOTIFY_SIGNAL,                TPL_CALLBACK,   false, false, EFI_INVALID_PARAMETER },
  { "SignalAtApplication",      EVT_NOTIFY_SIGNAL,                TPL_APPLICATION, true, false, EFI_INVALID_PARAMETER },
  { "SignalAtHighLevel",        EVT_NOTIFY_SIGNAL,                TPL_HIGH_LEVEL, true,  false, EFI_INVALID_PARAMETER },
  { "WaitAndSignalTogether",    EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, false, EFI_INVALID_PARAMETER },
  { "ExitBootServicesInGroup",  EVT_SIGNAL_EXIT_BOOT_SERVICES,    TPL_CALLBACK,   true,  true,  EFI_INVALID_PARAMETER },
  { "UnknownTypeBit",           0x00000400,                       TPL_CALLBACK,   true,  false, EFI_INVALID_PARAMETER },
};
INSTANTIATE_TEST_SUITE_P (Types, DxeCreateEventTest, ::testing::ValuesIn (mCreateCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

//
// Timers on the virtual clock.
//
TEST_F (DxeEventsTest, RelativeTimerFiresWhenTheClockPassesItsDeadline)
{
  EFI_EVENT  Timer = nullptr;
  ASSERT_EQ (Bs->CreateEvent (EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ (Bs->SetTimer (Timer, TimerRelative, 10000000), EFI_SUCCESS);   // 1 s
  // Stall counts microseconds and SetTimer 100 ns units. This stops at 0.999 s, just short of the
  // deadline, and the next stall ends at 1.001 s, just past it.
  Bs->Stall (999000);
  EXPECT_EQ (Bs->CheckEvent (Timer), EFI_NOT_READY);
  Bs->Stall (2000);
  EXPECT_EQ (Bs->CheckEvent (Timer), EFI_SUCCESS);
  EXPECT_EQ (Bs->CheckEvent (Timer), EFI_NOT_READY);   // CheckEvent clears the signal
}

TEST_F (DxeEventsTest, PeriodicTimerNotifiesOncePerPeriod)
{
  NOTE       Note  = { "tick", 0 };
  EFI_EVENT  Timer = Make (TPL_CALLBACK, &Note, nullptr, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  ASSERT_EQ (Bs->SetTimer (Timer, TimerPeriodic, 1000000), EFI_SUCCESS);    // 100 ms
  // 1.05 s covers the deadlines at 100, 200 and so on to 1000 ms, which makes ten. The extra 50 ms
  // keeps the end away from a deadline.
  Bs->Stall (1050000);
  EXPECT_EQ (mTrace.size (), 10u);
  ASSERT_EQ (Bs->SetTimer (Timer, TimerCancel, 0), EFI_SUCCESS);
  Bs->Stall (1000000);
  EXPECT_EQ (mTrace.size (), 10u);
}

TEST_F (DxeEventsTest, TimerInterruptIsHeldAtHighLevelAndCallbackTimersWaitForTheTplToDrop)
{
  NOTE       Note  = { "timer", 0 };
  EFI_EVENT  Timer = Make (TPL_CALLBACK, &Note, nullptr, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  Bs->SetTimer (Timer, TimerRelative, 1000);

  EFI_TPL  Old = Bs->RaiseTPL (TPL_HIGH_LEVEL);
  // The timer is due after 1000 units of 100 ns, or 100 us, so this stall of 200 us passes the
  // deadline while the timer interrupt is held.
  Bs->Stall (200);
  EXPECT_TRUE (mTrace.empty ());
  // The TPL drops in two steps. This one lets the held interrupt signal the event, and the next
  // lets its notify run.
  Bs->RestoreTPL (TPL_CALLBACK);
  EXPECT_TRUE (mTrace.empty ());        // signalled, but its TPL is not above the current one
  Bs->RestoreTPL (Old);
  EXPECT_EQ (mTrace, (std::vector<std::string> { "timer" }));
}

TEST_F (DxeEventsTest, WaitForEventRunsTheClockToTheDeadline)
{
  EFI_EVENT  Timer = nullptr;
  Bs->CreateEvent (EVT_TIMER, 0, nullptr, nullptr, &Timer);
  Bs->SetTimer (Timer, TimerRelative, 50000000);    // 5 s
  uint64_t  Start = HostMachine ().NowNs ();
  // Starts at a value that is no valid index here, so the 0 below proves that WaitForEvent wrote
  // it.
  UINTN     Index = 99;
  ASSERT_EQ (Bs->WaitForEvent (1, &Timer, &Index), EFI_SUCCESS);
  EXPECT_EQ (Index, 0u);
  // Nothing stalls in this test, so the wait itself must move the clock: at least the 5 s asked
  // for, and less than 1 ms beyond.
  EXPECT_GE (HostMachine ().NowNs () - Start, 5000000000ull);
  EXPECT_LT (HostMachine ().NowNs () - Start, 5001000000ull);

  EFI_TPL  Old = Bs->RaiseTPL (TPL_CALLBACK);
  // Waiting is allowed at TPL_APPLICATION only, so even an otherwise valid event is turned down
  // here.
  EXPECT_EQ (Bs->WaitForEvent (1, &Timer, &Index), EFI_UNSUPPORTED);
  Bs->RestoreTPL (Old);
}

TEST_F (DxeEventsTest, WaitThatCanNeverEndStopsThePost)
{
  EFI_EVENT  Timer = nullptr;
  // The timer is never armed, so nothing can signal it. RunPost has to end the wait and report it
  // as a fault, not as a reset.
  Bs->CreateEvent (EVT_TIMER, 0, nullptr, nullptr, &Timer);
  PostOutcome  Outcome = HostDxe ().RunPost ([&] () {
    UINTN  Index;
    Bs->WaitForEvent (1, &Timer, &Index);
  });
  EXPECT_FALSE (Outcome.Reset);
  EXPECT_FALSE (Outcome.Fault.empty ());
}

TEST_F (DxeEventsTest, WatchdogResetsTheMachineWhenItExpires)
{
  // The watchdog counts seconds. Kicked at 299 s, it is due at 599 s: the second long stall ends
  // at 598 s, and the last one would end at 600 s.
  ASSERT_EQ (Bs->SetWatchdogTimer (300, 0, 0, nullptr), EFI_SUCCESS);
  PostOutcome  Outcome = HostDxe ().RunPost ([&] () {
    Bs->Stall (299u * 1000000u);
    EXPECT_EQ (Bs->SetWatchdogTimer (300, 0, 0, nullptr), EFI_SUCCESS);   // kicked: 300 s from now
    Bs->Stall (299u * 1000000u);
    Bs->Stall (2u * 1000000u);
  });
  ASSERT_TRUE (Outcome.Reset);
  EXPECT_EQ (Outcome.Request.Cause, "watchdog");
  EXPECT_EQ (Outcome.Request.Type, EfiResetCold);
}

}  // namespace
