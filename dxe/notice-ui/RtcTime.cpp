/** @file  The dialogs' clock: the time of day read from the RTC through ports 0x70/0x71, and the
           elapsed-time rule the code dialog's time-out is measured with. No state: February's
           length is worked out for every call. **/
#include "NoticeUiInternal.h"
#include <DebugLog.h>
#include <HwAccess.h>
#include <BaseMemoryLib.h>
#include <ImageEntry.h>

#define RTC_INDEX_PORT              0x70
#define RTC_DATA_PORT               0x71
#define RTC_REGISTER_A              0x0A
#define RTC_UPDATE_IN_PROGRESS      BIT7
// An update cycle holds the bit for at most about 2 ms; give up after 20 ms.
#define RTC_UPDATE_POLL_US          10
#define RTC_UPDATE_POLL_LIMIT       2000
#define RTC_TIME_REGISTERS          6
// One roll-over tears at most one read, so the second or third read agrees with the one before;
// a clock that changes more often than that is broken.
#define RTC_READ_ATTEMPTS           4

#define SECONDS_PER_MINUTE  60
#define MINUTES_PER_HOUR    60
#define HOURS_PER_DAY       24

STATIC CONST UINT8  mDaysPerMonth[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };

STATIC
UINT8
ReadRtcRegister (
  IN UINT8  Register
  )
{
  IoWrite8 (RTC_INDEX_PORT, Register);
  return IoRead8 (RTC_DATA_PORT);
}

// Waits while the RTC updates its registers; EFI_TIMEOUT when the update never ends.
STATIC
EFI_STATUS
WaitForRtcUpdate (
  VOID
  )
{
  UINT8  RegisterA;

  for (UINTN Poll = 0; Poll < RTC_UPDATE_POLL_LIMIT; Poll++) {
    RegisterA = ReadRtcRegister (RTC_REGISTER_A);
    if ((RegisterA & RTC_UPDATE_IN_PROGRESS) == 0) {
      return EFI_SUCCESS;
    }

    gBS->Stall (RTC_UPDATE_POLL_US);
  }

  LOG_ERROR ("NoticeUi: RTC update still in progress after %u us (register A 0x%02x)\n",
             (UINT32)(RTC_UPDATE_POLL_LIMIT * RTC_UPDATE_POLL_US), (UINT32)RegisterA);
  return EFI_TIMEOUT;
}

STATIC
UINT8
BcdToDecimal (
  IN UINT8  Value
  )
{
  return (UINT8)((Value >> 4) * 10 + (Value & 0x0F));
}

EFI_STATUS
ReadRtcTime (
  OUT EFI_TIME  *Time
  )
{
  STATIC CONST UINT8  Registers[RTC_TIME_REGISTERS] = { 0, 2, 4, 7, 8, 9 };   // second, minute, hour, day, month, year
  UINT8               Values[RTC_TIME_REGISTERS];
  UINT8               Previous[RTC_TIME_REGISTERS];
  EFI_STATUS          Status;

  // The update flag only says no update is due within 244 us; six port reads may still
  // straddle one (an SMI, a slow bus), and a seconds value from before it with minutes from
  // after it is up to a minute off. Two reads that agree were not torn.
  for (UINTN Attempt = 0; Attempt < RTC_READ_ATTEMPTS; Attempt++) {
    Status = WaitForRtcUpdate ();
    if (EFI_ERROR (Status)) {
      return Status;
    }

    for (UINTN Index = 0; Index < RTC_TIME_REGISTERS; Index++) {
      Values[Index] = ReadRtcRegister (Registers[Index]);
    }

    if ((Attempt > 0) && (CompareMem (Values, Previous, sizeof (Values)) == 0)) {
      Time->Second = BcdToDecimal (Values[0]);
      Time->Minute = BcdToDecimal (Values[1]);
      Time->Hour   = BcdToDecimal (Values[2]);
      Time->Day    = BcdToDecimal (Values[3]);
      Time->Month  = BcdToDecimal (Values[4]);
      Time->Year   = (UINT16)(2000 + BcdToDecimal (Values[5]));
      return EFI_SUCCESS;
    }

    CopyMem (Previous, Values, sizeof (Previous));
  }

  LOG_ERROR ("NoticeUi: RTC time changed between each of %u reads\n", (UINT32)RTC_READ_ATTEMPTS);
  return EFI_DEVICE_ERROR;
}

STATIC
BOOLEAN
IsLeapYear (
  IN UINTN  Year
  )
{
  return (((Year % 4) == 0) && ((Year % 100) != 0)) || ((Year % 400) == 0);
}

// Days of the month before Month (December before January); 0 for a month out of range.
STATIC
UINTN
DaysOfPreviousMonth (
  IN UINTN  Month,
  IN UINTN  Year
  )
{
  UINTN  Previous;

  if ((Month < 1) || (Month > 12)) {
    return 0;
  }

  Previous = (Month == 1) ? 12 : Month - 1;
  if ((Previous == 2) && IsLeapYear (Year)) {
    return 29;
  }

  return mDaysPerMonth[Previous - 1];
}

// Now - Start of one field; a negative difference borrows Base from the next field up.
STATIC
INTN
SubtractWithBorrow (
  IN     INTN  Now,
  IN     INTN  Start,
  IN     INTN  Base,
  IN OUT INTN  *Borrow
  )
{
  INTN  Difference;

  Difference = Now - *Borrow - Start;
  *Borrow    = 0;
  if (Difference < 0) {
    Difference += Base;
    *Borrow     = 1;
  }

  return Difference;
}

UINTN
ElapsedSeconds (
  IN CONST EFI_TIME  *Start,
  IN CONST EFI_TIME  *Now
  )
{
  INTN  Borrow;
  INTN  Seconds;
  INTN  Minutes;
  INTN  Hours;
  INTN  Days;

  if (Now->Year > Start->Year) {
    return ELAPSED_EXPIRED;
  }

  Borrow  = 0;
  Seconds = SubtractWithBorrow (Now->Second, Start->Second, SECONDS_PER_MINUTE, &Borrow);
  Minutes = SubtractWithBorrow (Now->Minute, Start->Minute, MINUTES_PER_HOUR, &Borrow);
  Hours   = SubtractWithBorrow (Now->Hour, Start->Hour, HOURS_PER_DAY, &Borrow);
  Days    = (INTN)Now->Day - Borrow - (INTN)Start->Day;
  if (Days < 0) {
    Days += (INTN)DaysOfPreviousMonth (Now->Month, Now->Year);
  }

  // A clock set back, or fields no month can hold: end the dialog rather than count wrongly.
  if ((Days < 0) || (Seconds < 0) || (Seconds >= SECONDS_PER_MINUTE) || (Minutes < 0) ||
      (Minutes >= MINUTES_PER_HOUR) || (Hours < 0) || (Hours >= HOURS_PER_DAY)) {
    return ELAPSED_EXPIRED;
  }

  return (UINTN)(86400 * Days + 3600 * Hours + 60 * Minutes + Seconds);
}
