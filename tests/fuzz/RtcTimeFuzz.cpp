/** @file  Fuzz target: NoticeUiDxe's clock. The RTC bytes are the machine's (a dead battery or a
           bad write leaves anything there), and the code dialog's time-out rests on the
           elapsed-time rule. ReadRtcTime must give the BCD values of the first two reads of the
           six registers that agree, read none while an update runs, wait at most its bound for
           an update to end (a time-out past it), give up after its last attempt, and leave the
           time untouched when it fails; ElapsedSeconds
           must give the calendar's difference wherever the rule can know it, ELAPSED_EXPIRED for
           a later year, and never more than a month between two valid times. **/
#include <FuzzDxePlatform.h>

#include "NoticeUiInternal.h"

#include <algorithm>

using namespace QzFuzz;

namespace {

constexpr UINTN     kPollLimit = 2000;   // the bound the dialog code states for one update
constexpr unsigned  kAttempts  = 4;      // reads of all six registers until two agree
const uint8_t       kFields[6] = { 0, 2, 4, 7, 8, 9 };

// The RTC as a script: each read attempt first waits out Busy[attempt] register-A reads that see
// an update, then reads the six registers, which hold Sets[attempt] (a roll-over between two
// attempts changes some of them).
struct RtcScript {
  uint8_t   Sets[kAttempts][6] = {};
  uint8_t   RegisterA          = 0;
  uint16_t  Busy[kAttempts]    = {};
  unsigned  Attempt            = 0;
  unsigned  BusyReads          = 0;
  unsigned  FieldReads         = 0;
  bool      Clear              = false;   // the update flag was seen clear in this attempt
  uint8_t   Index              = 0;
  unsigned  RegisterAReads     = 0;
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
  unsigned  Set = std::min (mRtc.Attempt, kAttempts - 1);
  if (mRtc.Index == 0x0A) {
    mRtc.RegisterAReads++;
    FUZZ_CHECK (mRtc.RegisterAReads <= kAttempts * (kPollLimit + 1), "the update wait is not bounded");
    bool  Busy = mRtc.BusyReads < mRtc.Busy[Set];
    mRtc.BusyReads++;
    mRtc.Clear = mRtc.Clear || !Busy;
    *Value     = (mRtc.RegisterA & 0x7F) | (Busy ? 0x80 : 0);
    return;
  }
  const uint8_t  *Field = std::find (kFields, kFields + 6, mRtc.Index);
  FUZZ_CHECK (Field != kFields + 6, "ReadRtcTime read an RTC register that holds no time");
  FUZZ_CHECK (mRtc.Clear, "a time register was read while the RTC was updating");
  *Value = mRtc.Sets[Set][Field - kFields];
  if (++mRtc.FieldReads == 6) {
    mRtc.Attempt++;
    mRtc.BusyReads  = 0;
    mRtc.FieldReads = 0;
    mRtc.Clear      = false;
  }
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
  DxeInput  Input = BeginDxeInput ();
  if (!Answered) {
    AnswerPorts (0x70, 0x71, RtcPorts);
    Answered = true;
  }

  FuzzInput  In (Data, Size);
  mRtc = RtcScript ();
  for (auto &Busy : mRtc.Busy) {
    Busy = In.U16 ();
  }
  for (auto &Value : mRtc.Sets[0]) {
    Value = In.U8 ();
  }
  mRtc.RegisterA = In.U8 ();
  for (unsigned Attempt = 1; Attempt < kAttempts; Attempt++) {
    uint8_t  Changed = In.U8 ();
    for (unsigned Field = 0; Field < 6; Field++) {
      mRtc.Sets[Attempt][Field] = (Changed & (1u << Field)) ? In.U8 () : mRtc.Sets[Attempt - 1][Field];
    }
  }

  // What the script makes of it: the first attempt whose wait runs out is a time-out; the first
  // attempt after the first that reads what the one before read gives the time.
  EFI_STATUS  Want   = EFI_DEVICE_ERROR;
  unsigned    Agreed = kAttempts;
  for (unsigned Attempt = 0; Attempt < kAttempts; Attempt++) {
    if (mRtc.Busy[Attempt] >= kPollLimit) {
      Want = EFI_TIMEOUT;
      break;
    }
    if ((Attempt > 0) && (std::memcmp (mRtc.Sets[Attempt], mRtc.Sets[Attempt - 1], 6) == 0)) {
      Want   = EFI_SUCCESS;
      Agreed = Attempt;
      break;
    }
  }

  EFI_TIME    Time;
  std::memset (&Time, 0x5A, sizeof (Time));
  EFI_STATUS  Status = ReadRtcTime (&Time);
  FUZZ_CHECK (Status == Want, "ReadRtcTime status " + std::to_string (Status) + " for " + std::to_string (Want));
  if (Status != EFI_SUCCESS) {
    EFI_TIME  Untouched;
    std::memset (&Untouched, 0x5A, sizeof (Untouched));
    FUZZ_CHECK (std::memcmp (&Time, &Untouched, sizeof (Time)) == 0, "a failed read changed the time");
    FUZZ_CHECK ((Status != EFI_DEVICE_ERROR) || (mRtc.Attempt == kAttempts), "gave up before its last read");
  } else {
    FUZZ_CHECK (mRtc.Attempt == Agreed + 1, "read on after two reads agreed");
    const uint8_t  *R = mRtc.Sets[Agreed];
    FUZZ_CHECK (Time.Second == Bcd (R[0]) && Time.Minute == Bcd (R[1]) && Time.Hour == Bcd (R[2]) &&
                Time.Day == Bcd (R[3]) && Time.Month == Bcd (R[4]) && Time.Year == 2000 + Bcd (R[5]),
                "a field differs from the registers two reads agreed on");
    EFI_TIME  Start = TakeTime (In);
    CheckElapsed (Start, Time);
  }
  EFI_TIME  Start = TakeTime (In);
  EFI_TIME  Now   = TakeTime (In);
  CheckElapsed (Start, Now);
  return 0;
}
