/** @file  Events, event groups, timers and TPL of the simulated core. A notify is queued at its
           TPL and runs only when the current TPL drops below that TPL: at once when signalled
           from a lower TPL, otherwise when RestoreTPL (or the end of the notify that is running)
           brings the TPL down; queued notifies run highest TPL first, in signal order within a
           TPL. Timers run on the machine's virtual clock: when a deadline passes, the core takes
           a timer interrupt, which is held while the TPL is TPL_HIGH_LEVEL. **/
#include "DxeInternal.h"

#include <Guid/EventGroup.h>

#include <algorithm>

namespace QzHost {

namespace {

constexpr uint64_t  kEventMagic     = 0x544E455645585A51ull;
constexpr uint64_t  kTombstoneMagic = 0x444553444F4C435Aull;   // a closed event

// Whole values are matched, not single bits, so flags that are valid alone can be refused
// together: EVT_NOTIFY_SIGNAL with EVT_NOTIFY_WAIT fails, and so does EVT_RUNTIME alone.
bool
ValidEventType (UINT32 Type)
{
  switch (Type) {
    case 0:
    case EVT_TIMER:
    case EVT_NOTIFY_SIGNAL:
    case EVT_NOTIFY_WAIT:
    case EVT_TIMER | EVT_NOTIFY_SIGNAL:
    case EVT_TIMER | EVT_NOTIFY_WAIT:
    case EVT_SIGNAL_EXIT_BOOT_SERVICES:
    case EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE:
    case EVT_RUNTIME | EVT_NOTIFY_SIGNAL:
    case EVT_RUNTIME | EVT_TIMER | EVT_NOTIFY_SIGNAL:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A handle is the address of its record but is used here only as a key, so an unknown handle is
// never dereferenced. Closed events are not found either.
DxeCore::EventRecord *
DxeCore::FindEvent (EFI_EVENT Event) const
{
  auto  It = mEvents.find (Event);
  return It == mEvents.end () ? nullptr : It->second.get ();
}

// An event a service was handed: live, unknown (EFI_INVALID_PARAMETER) or closed, which faults
// (a real core follows the freed event's links).
DxeCore::EventRecord *
DxeCore::LiveEvent (EFI_EVENT Event, const char *Service) const
{
  if (mClosedEvents.count (Event) != 0) {
    throw CoreFault (std::string (Service) + " of an event that was closed");
  }
  return FindEvent (Event);
}

size_t
DxeCore::OpenEventCount () const
{
  return mEvents.size ();
}

// Returns the TPL to hand back to RestoreTpl. Raising to the current TPL is allowed. Interrupts go
// off only on the step into TPL_HIGH_LEVEL, so timers still run at any level below it.
EFI_TPL
DxeCore::RaiseTpl (EFI_TPL New)
{
  if ((New > TPL_HIGH_LEVEL) || (New < mTpl)) {
    throw CoreFault ("RaiseTPL (" + std::to_string (New) + ") below the current TPL " + std::to_string (mTpl));
  }
  EFI_TPL  Old = mTpl;
  if ((New >= TPL_HIGH_LEVEL) && (Old < TPL_HIGH_LEVEL)) {
    HostMachine ().SetInterruptFlag (false);
  }
  mTpl = New;
  return Old;
}

// Lowers the TPL to Old after running what waits above it. Each pass takes a held timer interrupt
// first, since that can queue more notifies, then the highest queue with entries. From 31 with
// notifies waiting at 8 and 16, RestoreTpl (4) runs the one at 16, then the one at 8. RestoreTpl
// (8) runs only the one at 16.
void
DxeCore::RestoreTpl (EFI_TPL Old)
{
  if (Old > mTpl) {
    throw CoreFault ("RestoreTPL (" + std::to_string (Old) + ") above the current TPL " + std::to_string (mTpl));
  }
  for (;;) {
    if (mTimerPending && (Old < TPL_HIGH_LEVEL)) {
      // The timer interrupt that was held: it runs at TPL_HIGH_LEVEL - 1 and signals the timers due.
      mTimerPending = false;
      // TimerInterrupt holds itself again if the TPL is TPL_HIGH_LEVEL or the flag is off. Both
      // are changed first, or this loop would never end.
      mTpl          = TPL_HIGH_LEVEL - 1;
      HostMachine ().SetInterruptFlag (true);
      TimerInterrupt ();
      continue;
    }
    EFI_TPL  Highest = 0;
    for (EFI_TPL Tpl = TPL_HIGH_LEVEL; Tpl > Old; Tpl--) {
      if (!mQueues[Tpl].empty ()) {
        Highest = Tpl;
        break;
      }
    }
    // 0 can stand for "nothing waiting" because CreateEventCore accepts notifies only above
    // TPL_APPLICATION.
    if (Highest == 0) {
      break;
    }
    mTpl = Highest;
    if (Highest < TPL_HIGH_LEVEL) {
      HostMachine ().SetInterruptFlag (true);
    }
    // Notifies queued at this TPL meanwhile (a notify signalling another) run in this loop.
    while (!mQueues[Highest].empty ()) {
      EventRecord  *Event = mQueues[Highest].front ();
      mQueues[Highest].erase (mQueues[Highest].begin ());
      // The event is off the queue and its signal cleared before the notify runs, so the notify
      // may signal its own event for another run, or close it. A wait event keeps its count, which
      // CheckEventCore reads afterwards.
      Event->Queued = false;
      if ((Event->Type & EVT_NOTIFY_SIGNAL) != 0) {
        Event->SignalCount = 0;
      }
      Event->Notify ((EFI_EVENT)Event, Event->Context);
      mTpl = Highest;      // a notify that returns at another TPL does not change the dispatcher's
    }
  }
  mTpl = Old;
  if (Old < TPL_HIGH_LEVEL) {
    HostMachine ().SetInterruptFlag (true);
  }
}

// An event is in its queue at most once. Queueing it again moves it to the back: A, B becomes B, A
// when A is queued again.
void
DxeCore::QueueNotify (EventRecord *Event)
{
  auto  &Queue = mQueues[Event->NotifyTpl];

  if (Event->Queued) {
    Queue.erase (std::find (Queue.begin (), Queue.end (), Event));
  }
  Queue.push_back (Event);
  Event->Queued = true;
}

EFI_STATUS
DxeCore::SignalEvent (EFI_EVENT Handle)
{
  EventRecord  *Event = FindEvent (Handle);

  if (Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // At TPL_HIGH_LEVEL nothing is dispatched, so all members of a group are queued before the first
  // notify runs. RestoreTpl then runs those above the caller's TPL, before this call returns.
  EFI_TPL  Old = RaiseTpl (TPL_HIGH_LEVEL);
  // Signals do not add up: while the count is 1, signalling again does nothing. Only the event
  // passed in is counted; the other members of its group are queued with their counts unchanged.
  if (Event->SignalCount == 0) {
    Event->SignalCount++;
    if ((Event->Type & EVT_NOTIFY_SIGNAL) != 0) {
      if (Event->HasGroup) {
        EFI_GUID  Group = Event->Group;
        // Members in creation order.
        std::vector<EventRecord *>  Members;
        for (auto &Entry : mEvents) {
          if (Entry.second->HasGroup && GuidEqual (Entry.second->Group, Group) &&
              ((Entry.second->Type & EVT_NOTIFY_SIGNAL) != 0)) {
            Members.push_back (Entry.second.get ());
          }
        }
        // mEvents is keyed by address, so its own order says nothing about creation and could
        // differ between runs.
        std::sort (Members.begin (), Members.end (), [] (auto *A, auto *B) { return A->Serial < B->Serial; });
        for (EventRecord *Member : Members) {
          QueueNotify (Member);
        }
      } else {
        QueueNotify (Event);
      }
    }
  }
  RestoreTpl (Old);
  return EFI_SUCCESS;
}

// Signals a group without needing an event of it. SignalCount is neither read nor set, so members
// are queued even if they already count as signalled. A group with no members is fine.
void
DxeCore::SignalGroup (const EFI_GUID &Group)
{
  std::vector<EventRecord *>  Members;

  for (auto &Entry : mEvents) {
    if (Entry.second->HasGroup && GuidEqual (Entry.second->Group, Group) &&
        ((Entry.second->Type & EVT_NOTIFY_SIGNAL) != 0)) {
      Members.push_back (Entry.second.get ());
    }
  }
  std::sort (Members.begin (), Members.end (), [] (auto *A, auto *B) { return A->Serial < B->Serial; });
  EFI_TPL  Old = RaiseTpl (TPL_HIGH_LEVEL);
  for (EventRecord *Member : Members) {
    QueueNotify (Member);
  }
  RestoreTpl (Old);
}

// Gives the earliest deadline or 0 for none. The watchdog counts too: with a timer due at 5 ms and
// the watchdog at 3 ms, the answer is 3 ms.
uint64_t
DxeCore::NextTimerDueNs () const
{
  uint64_t  Next = 0;
  for (auto &Entry : mEvents) {
    if (Entry.second->TimerArmed && ((Next == 0) || (Entry.second->TimerDueNs < Next))) {
      Next = Entry.second->TimerDueNs;
    }
  }
  if ((mWatchdogDeadlineNs != 0) && ((Next == 0) || (mWatchdogDeadlineNs < Next))) {
    Next = mWatchdogDeadlineNs;
  }
  return Next;
}

// Keeps a single machine event for the earliest armed timer, so call it after any change to a
// timer. The watchdog is left out because it has a machine event of its own.
void
DxeCore::RescheduleTimers ()
{
  Machine   &Machine = HostMachine ();
  uint64_t  Next     = UINT64_MAX;

  for (auto &Entry : mEvents) {
    if (Entry.second->TimerArmed) {
      Next = std::min (Next, Entry.second->TimerDueNs);
    }
  }
  if (mTimerEventId != 0) {
    Machine.Cancel (mTimerEventId);
    mTimerEventId = 0;
  }
  if (Next != UINT64_MAX) {
    // A timer whose interrupt was held can be overdue, so the time is brought up to now.
    mTimerEventId = Machine.Schedule (std::max (Next, Machine.NowNs ()), [this] () {
      // This event has just fired. Clearing its id keeps RescheduleTimers from cancelling one that
      // is spent.
      mTimerEventId = 0;
      TimerInterrupt ();
    });
  }
}

void
DxeCore::TimerInterrupt ()
{
  if ((mTpl >= TPL_HIGH_LEVEL) || !HostMachine ().InterruptFlag ()) {
    // One flag is enough for several missed deadlines: when RestoreTpl lets the interrupt run, it
    // collects every timer due by then.
    mTimerPending = true;
    return;
  }
  EFI_TPL   Old = mTpl;
  uint64_t  Now = HostMachine ().NowNs ();
  mTpl = TPL_HIGH_LEVEL - 1;

  std::vector<EventRecord *>  Due;
  for (auto &Entry : mEvents) {
    if (Entry.second->TimerArmed && (Entry.second->TimerDueNs <= Now)) {
      Due.push_back (Entry.second.get ());
    }
  }
  std::sort (Due.begin (), Due.end (), [] (auto *A, auto *B) {
    return (A->TimerDueNs != B->TimerDueNs) ? (A->TimerDueNs < B->TimerDueNs) : (A->Serial < B->Serial);
  });
  std::vector<EFI_EVENT>  ToSignal;
  for (EventRecord *Event : Due) {
    if (Event->TimerPeriodNs != 0) {
      // Counting from the old due time keeps the period from drifting. Missed periods give one
      // signal, not many: with a due time and period of 10 and the clock at 35, the next would be
      // 20, already past, so it becomes 45. With the clock at 12 it stays 20.
      Event->TimerDueNs += Event->TimerPeriodNs;
      if (Event->TimerDueNs <= Now) {
        Event->TimerDueNs = Now + Event->TimerPeriodNs;
      }
    } else {
      Event->TimerArmed = false;
    }
    ToSignal.push_back ((EFI_EVENT)Event);
  }
  // Done before any notify runs, so the next deadline is already set if a notify takes long or
  // moves the clock.
  RescheduleTimers ();
  for (EFI_EVENT Event : ToSignal) {
    if (FindEvent (Event) != nullptr) {
      EventRecord  *Record = FindEvent (Event);
      // Signalled from the interrupt at TPL_HIGH_LEVEL - 1: queued only.
      if (Record->SignalCount == 0) {
        Record->SignalCount++;
        if ((Record->Type & EVT_NOTIFY_SIGNAL) != 0) {
          QueueNotify (Record);
        }
      }
    }
  }
  // Runs the notifies above the interrupted TPL and leaves the rest. If code at TPL 8 was
  // interrupted, a notify at 16 runs now and one at 8 waits until the TPL drops below 8.
  RestoreTpl (Old);
}

namespace {

EFI_STATUS
CreateEventCore (DxeCore &Core, UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                 const EFI_GUID *Group, EFI_EVENT *Event)
{
  if ((Event == nullptr) || !ValidEventType (Type)) {
    return EFI_INVALID_PARAMETER;
  }
  // These two types imply their group, which is filled in below, so a caller may not name another.
  if ((Group != nullptr) && ((Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) || (Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE))) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0) {
    // Notify TPLs run from 5 to 30. Events without a notify flag skip this test, since their
    // notify and TPL are never used.
    if ((Notify == nullptr) || (NotifyTpl <= TPL_APPLICATION) || (NotifyTpl >= TPL_HIGH_LEVEL)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    Group = &gEfiEventExitBootServicesGuid;
  } else if (Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    Group = &gEfiEventVirtualAddressChangeGuid;
  }
  auto  Record = std::make_unique<DxeCore::EventRecord> ();
  *Record = {};
  Record->Magic     = kEventMagic;
  Record->Type      = Type;
  Record->NotifyTpl = NotifyTpl;
  Record->Notify    = Notify;
  Record->Context   = (VOID *)Context;
  Record->HasGroup  = Group != nullptr;
  if (Group != nullptr) {
    Record->Group = *Group;
  }
  Record->Serial = Core.mSerial++;
  *Event = (EFI_EVENT)Record.get ();
  // The handle was taken before this move, which empties Record. The record itself stays where it
  // is on the heap, so the handle remains its address.
  Core.mEvents[*Event] = std::move (Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
CreateEvent (IN UINT32 Type, IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
             IN VOID *NotifyContext OPTIONAL, OUT EFI_EVENT *Event)
{
  DxeCore  &Core = CurrentCore ();
  Core.CheckBootServices ("CreateEvent");
  return CreateEventCore (Core, Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI
CreateEventEx (IN UINT32 Type, IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
               IN CONST VOID *NotifyContext OPTIONAL, IN CONST EFI_GUID *EventGroup OPTIONAL, OUT EFI_EVENT *Event)
{
  DxeCore  &Core = CurrentCore ();
  Core.CheckBootServices ("CreateEventEx");
  return CreateEventCore (Core, Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

EFI_STATUS EFIAPI
SignalEventService (IN EFI_EVENT Event)
{
  DxeCore  &Core = CurrentCore ();
  Core.CheckBootServices ("SignalEvent");
  // Called only for its fault on a closed event. An unknown one passes through, and SignalEvent
  // returns EFI_INVALID_PARAMETER.
  Core.LiveEvent (Event, "SignalEvent");
  return Core.SignalEvent (Event);
}

EFI_STATUS EFIAPI
CloseEvent (IN EFI_EVENT Event)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("CloseEvent");
  DxeCore::EventRecord  *Record = Core.LiveEvent (Event, "CloseEvent");
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A notify still waiting is dropped and will not run after the close.
  if (Record->Queued) {
    auto  &Queue = Core.mQueues[Record->NotifyTpl];
    Queue.erase (std::find (Queue.begin (), Queue.end (), Record));
  }
  // Registrations that would signal this event go with it, so none is left holding a closed
  // handle.
  for (auto It = Core.mNotifies.begin (); It != Core.mNotifies.end ();) {
    It = (It->second->Event == Event) ? Core.mNotifies.erase (It) : std::next (It);
  }
  bool  Armed = Record->TimerArmed;
  // The record stays as a tombstone for the rest of the POST: its address is never handed out
  // again, and a later use of the handle faults.
  auto  Node = Core.mEvents.extract (Event);
  Node.mapped ()->Magic      = kTombstoneMagic;
  Node.mapped ()->TimerArmed = false;
  Core.mClosedEvents.insert (std::move (Node));
  // The closed timer may have been the earliest, so the machine event has to be set again.
  if (Armed) {
    Core.RescheduleTimers ();
  }
  return EFI_SUCCESS;
}

EFI_STATUS
CheckEventCore (DxeCore &Core, EFI_EVENT Event, const char *Service)
{
  DxeCore::EventRecord  *Record = Core.LiveEvent (Event, Service);

  // Events with a signal notify cannot be polled; their count is cleared when the notify is
  // dispatched.
  if ((Record == nullptr) || ((Record->Type & EVT_NOTIFY_SIGNAL) != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Record->SignalCount == 0) && ((Record->Type & EVT_NOTIFY_WAIT) != 0)) {
    // The wait notify gets the chance to signal the event (a console checking for a key).
    EFI_TPL  Old = Core.RaiseTpl (TPL_HIGH_LEVEL);
    // The notify runs inside RestoreTpl if the caller's TPL is below the notify's. Otherwise it
    // stays queued and this call returns EFI_NOT_READY.
    Core.QueueNotify (Record);
    Core.RestoreTpl (Old);
    // Looked up again because the notify may have closed the event.
    Record = Core.FindEvent (Event);
    if (Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (Record->SignalCount != 0) {
    // A successful check uses up the signal, so the next one needs a new signal.
    Record->SignalCount = 0;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI
CheckEvent (IN EFI_EVENT Event)
{
  DxeCore  &Core = CurrentCore ();
  Core.CheckBootServices ("CheckEvent");
  return CheckEventCore (Core, Event, "CheckEvent");
}

EFI_STATUS EFIAPI
WaitForEvent (IN UINTN NumberOfEvents, IN EFI_EVENT *Event, OUT UINTN *Index)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("WaitForEvent");
  if ((NumberOfEvents == 0) || (Event == nullptr) || (Index == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Core.CurrentTpl () != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  for (;;) {
    for (UINTN Number = 0; Number < NumberOfEvents; Number++) {
      EFI_STATUS  Status = CheckEventCore (Core, Event[Number], "WaitForEvent");
      // Any answer but EFI_NOT_READY ends the wait, so an invalid event is reported through Index
      // too. If several are signalled, the lowest index wins and the others keep their signals.
      if (Status != EFI_NOT_READY) {
        *Index = Number;
        return Status;
      }
    }
    // Idle: the clock runs to the next thing scheduled (a timer, a scripted key, the watchdog).
    // With nothing scheduled the wait would never end.
    HostMachine ().DeadLoop ();
  }
}

EFI_STATUS EFIAPI
SetTimer (IN EFI_EVENT Event, IN EFI_TIMER_DELAY Type, IN UINT64 TriggerTime)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("SetTimer");
  DxeCore::EventRecord  *Record = Core.LiveEvent (Event, "SetTimer");
  // The cast turns a negative Type into a large number, so one comparison covers both ends of the
  // range.
  if ((Record == nullptr) || ((Record->Type & EVT_TIMER) == 0) || ((UINT32)Type > (UINT32)TimerRelative)) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t  Now  = HostMachine ().NowNs ();
  uint64_t  Tick = DxeCore::kTimerTickNs;
  // The old setting is dropped first. TimerCancel needs nothing more, and a one-shot timer does
  // not inherit an earlier period.
  Record->TimerArmed    = false;
  Record->TimerPeriodNs = 0;
  if (Type != TimerCancel) {
    // TriggerTime counts units of 100 ns, so 10,000,000 is one second.
    uint64_t  DelayNs = TriggerTime * 100;
    if (Type == TimerPeriodic) {
      // A period of 0 means every tick. A relative time of 0 is rounded up to a tick boundary
      // instead: with a tick of 10, a clock at 25 gives 30, and a clock at exactly 30 gives 40.
      Record->TimerPeriodNs = (DelayNs == 0) ? Tick : DelayNs;
      Record->TimerDueNs    = Now + Record->TimerPeriodNs;
    } else {
      // A relative time of 0 fires on the next timer tick.
      Record->TimerDueNs = (DelayNs == 0) ? ((Now / Tick) + 1) * Tick : Now + DelayNs;
    }
    Record->TimerArmed = true;
  }
  Core.RescheduleTimers ();
  return EFI_SUCCESS;
}

EFI_TPL EFIAPI
RaiseTplService (IN EFI_TPL NewTpl)
{
  return CurrentCore ().RaiseTpl (NewTpl);
}

VOID EFIAPI
RestoreTplService (IN EFI_TPL OldTpl)
{
  CurrentCore ().RestoreTpl (OldTpl);
}

}  // namespace

void
FillEventServices (EFI_BOOT_SERVICES &Bs)
{
  Bs.RaiseTPL      = RaiseTplService;
  Bs.RestoreTPL    = RestoreTplService;
  Bs.CreateEvent   = CreateEvent;
  Bs.CreateEventEx = CreateEventEx;
  Bs.SetTimer      = SetTimer;
  Bs.WaitForEvent  = WaitForEvent;
  Bs.SignalEvent   = SignalEventService;
  Bs.CloseEvent    = CloseEvent;
  Bs.CheckEvent    = CheckEvent;
}

}  // namespace QzHost
