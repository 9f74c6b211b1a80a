/** @file  The dialogs' clock: the time of day read from the RTC through ports 0x70/0x71, and the
           elapsed-time rule the code dialog's time-out is measured with. No state: February's
           length is worked out for every call. **/
#include "NoticeUiInternal.h"
#include <DebugLog.h>
#include <HwAccess.h>
#include <ImageEntry.h>

#define RTC_INDEX_PORT              0x70
#define RTC_DATA_PORT               0x71
#define RTC_REGISTER_A              0x0A
#define RTC_UPDATE_IN_PROGRESS      BIT7
// An update cycle holds the bit for at most about 2 ms; give up after 20 ms.
#define RTC_UPDATE_POLL_US          10
#define RTC_UPDATE_POLL_LIMIT       2000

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
  STATIC CONST UINT8  Registers[] = { 0, 2, 4, 7, 8, 9 };   // second, minute, hour, day, month, year
  UINT8               Values[ARRAY_SIZE (Registers)];
  EFI_STATUS          Status;

  for (UINTN Index = 0; Index < ARRAY_SIZE (Registers); Index++) {
    Status = WaitForRtcUpdate ();
    if (EFI_ERROR (Status)) {
      return Status;
    }

    Values[Index] = BcdToDecimal (ReadRtcRegister (Registers[Index]));
  }

  Time->Second = Values[0];
  Time->Minute = Values[1];
  Time->Hour   = Values[2];
  Time->Day    = Values[3];
  Time->Month  = Values[4];
  Time->Year   = (UINT16)(2000 + Values[5]);
  return EFI_SUCCESS;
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
