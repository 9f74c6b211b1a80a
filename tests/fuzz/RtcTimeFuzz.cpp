/** @file  Fuzz target: NoticeUiDxe's clock. The RTC bytes are the machine's (a dead battery or a
           bad write leaves anything there), and the code dialog's time-out rests on the
           elapsed-time rule. ReadRtcTime must give the BCD value of each register it read, wait
           at most its bound for an update to end and report a time-out past it; ElapsedSeconds
           must give the calendar's difference wherever the rule can know it, ELAPSED_EXPIRED for
           a later year, and never more than a month between two valid times. **/
#include <FuzzDxePlatform.h>

#include "NoticeUiInternal.h"

using namespace QzFuzz;

namespace {

constexpr UINTN  kPollLimit = 2000;   // the bound the dialog code states for one update

struct RtcScript {
  uint8_t   Registers[128] = {};
  uint16_t  Busy[6]        = {};   // register-A reads that see an update, before each field
  unsigned  Wait           = 0;    // which field's wait is running
  unsigned  BusyReads      = 0;
  uint8_t   Index          = 0;
  unsigned  RegisterAReads = 0;
};
RtcScript  mRtc;

void
RtcPorts (UINTN Port, UINT32 Width, bool Write, UINT64 *Value)
{
  FUZZ_CHECK (Width == 1, "RTC ports are byte ports");
  if (Port == 0x70) {
    FUZZ_CHECK (Write, "the index port is written only");
    mRtc.Index = (uint8_t)(*Value & 0x7F);
    return;
  }
  FUZZ_CHECK (!Write, "ReadRtcTime writes no RTC register");
  if (mRtc.Index != 0x0A) {
    // A field read ends its wait: the next wait starts afresh.
    *Value = mRtc.Registers[mRtc.Index];
    mRtc.Wait++;
    mRtc.BusyReads = 0;
    return;
  }
  mRtc.RegisterAReads++;
  FUZZ_CHECK (mRtc.RegisterAReads <= 6 * (kPollLimit + 1), "the update wait is not bounded");
  bool  Busy = (mRtc.Wait < 6) && (mRtc.BusyReads < mRtc.Busy[mRtc.Wait]);
  mRtc.BusyReads++;
  *Value = (mRtc.Registers[0x0A] & 0x7F) | (Busy ? 0x80 : 0);
}

unsigned
Bcd (uint8_t Value)
{
  return (Value >> 4) * 10 + (Value & 0x0F);
}

bool
IsLeap (unsigned Year)
{
  return ((Year % 4 == 0) && (Year % 100 != 0)) || (Year % 400 == 0);
}

unsigned
DaysIn (unsigned Month, unsigned Year)
{
  static const unsigned  Days[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
  return (Month == 2 && IsLeap (Year)) ? 29 : Days[Month - 1];
}

bool
IsValid (const EFI_TIME &T)
{
  return (T.Month >= 1) && (T.Month <= 12) && (T.Day >= 1) && (T.Day <= DaysIn (T.Month, T.Year)) && (T.Hour < 24) &&
         (T.Minute < 60) && (T.Second < 60);
}

// Seconds since the start of T's year, by the calendar.
int64_t
SecondsIntoYear (const EFI_TIME &T)
{
  int64_t  Days = T.Day - 1;
  for (unsigned Month = 1; Month < T.Month; Month++) {
    Days += DaysIn (Month, T.Year);
  }
  return ((Days * 24 + T.Hour) * 60 + T.Minute) * 60 + T.Second;
}

EFI_TIME
TakeTime (FuzzInput &In)
{
  EFI_TIME  T = {};
  T.Year   = (UINT16)(2000 + In.U8 ());
  T.Month  = In.U8 () % 16;
  T.Day    = In.U8 () % 40;
  T.Hour   = In.U8 () % 32;
  T.Minute = In.U8 () % 64;
  T.Second = In.U8 () % 64;
  return T;
}

void
CheckElapsed (const EFI_TIME &Start, const EFI_TIME &Now)
{
  UINTN  Elapsed = ElapsedSeconds (&Start, &Now);
  FUZZ_CHECK ((Now.Year <= Start.Year) || (Elapsed == ELAPSED_EXPIRED), "a later year did not expire");
  // Garbage BCD (a day of 132) is counted as the rule says: a long time, no bound to check.
  if ((Now.Year > Start.Year) || !IsValid (Start) || !IsValid (Now)) {
    return;
  }
  FUZZ_CHECK ((Elapsed == ELAPSED_EXPIRED) || (Elapsed < 32u * 86400), "more than a month elapsed");
  int64_t  Truth = SecondsIntoYear (Now) - SecondsIntoYear (Start);
  // Within a month, or across one month end to an earlier day of the next month, the rule is
  // exact. Months are not compared otherwise, so a clock set back by days inside a month reads
  // as most of a month gone: no check there.
  bool  Knowable = (Now.Year == Start.Year) && (Truth >= 0) &&
                   ((Now.Month == Start.Month) || ((Now.Month == Start.Month + 1) && (Truth < (int64_t)DaysIn (Start.Month, Start.Year) * 86400)));
  if (Knowable) {
    FUZZ_CHECK (Elapsed == (UINTN)Truth, "elapsed seconds differ from the calendar: " + std::to_string (Elapsed) +
                                            " for " + std::to_string (Truth));
  }
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  static bool  Answered = false;
  BeginDxeInput ();
  if (!Answered) {
    AnswerPorts (0x70, 0x71, RtcPorts);
    Answered = true;
  }

  FuzzInput  In (Data, Size);
  mRtc = RtcScript ();
  for (auto &Busy : mRtc.Busy) {
    Busy = In.U16 ();
  }
  static const uint8_t  Fields[6] = { 0, 2, 4, 7, 8, 9 };
  for (uint8_t Field : Fields) {
    mRtc.Registers[Field] = In.U8 ();
  }
  mRtc.Registers[0x0A] = In.U8 ();

  EFI_TIME    Time = {};
  EFI_STATUS  Status = ReadRtcTime (&Time);
  unsigned    FirstTimeout = 6;
  for (unsigned Wait = 0; Wait < 6 && FirstTimeout == 6; Wait++) {
    if (mRtc.Busy[Wait] >= kPollLimit) {
      FirstTimeout = Wait;
    }
  }
  if (FirstTimeout < 6) {
    FUZZ_CHECK (Status == EFI_TIMEOUT, "an update that never ends was waited out");
    FUZZ_CHECK (mRtc.Wait == FirstTimeout, "a register was read while the RTC was updating");
  } else {
    FUZZ_CHECK (Status == EFI_SUCCESS, "ReadRtcTime failed on a clock that updates in time");
    FUZZ_CHECK (Time.Second == Bcd (mRtc.Registers[0]) && Time.Minute == Bcd (mRtc.Registers[2]) &&
                Time.Hour == Bcd (mRtc.Registers[4]) && Time.Day == Bcd (mRtc.Registers[7]) &&
                Time.Month == Bcd (mRtc.Registers[8]) && Time.Year == 2000 + Bcd (mRtc.Registers[9]),
                "a field differs from its register");
    EFI_TIME  Start = TakeTime (In);
    CheckElapsed (Start, Time);
  }
  EFI_TIME  Start = TakeTime (In);
  EFI_TIME  Now   = TakeTime (In);
  CheckElapsed (Start, Now);
  return 0;
}
