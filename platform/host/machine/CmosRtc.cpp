/** @file  CMOS banks 1 and 2 and the RTC. The RTC keeps seconds since 2000-01-01 against the
           virtual clock; registers 0-9 are produced in the format register B selects (BCD or
           binary, 12 or 24 hours) and written back the same way. Register A bit 7 (update in
           progress) is high for the 244 us before each second boundary and the 1984 us update
           cycle after it. On request an update falls between two port reads (RollOverAfterReads). **/
#include "HostMachine.h"

#include <algorithm>
#include <cstring>

namespace QzHost {

namespace {

// Models the clock without any ticking: mBaseSeconds is the time at the moment mBaseNs, and each
// read adds the whole seconds passed since then. A write to a time register splits the current
// time into Fields, changes one of them, and stores the sum as a new base through SetSeconds.
// PortRead and PortWrite use the index last written to port 0x70 or 0x72, so the index must be
// written first. Cell and SetCell reach the same bytes directly, without touching the index or
// causing the side effects of a port read.
constexpr uint64_t  kSecondNs     = 1000000000ull;
constexpr uint64_t  kUipBeforeNs  = 244000ull;
constexpr uint64_t  kUipAfterNs   = 1984000ull;

constexpr uint8_t   kRegA = 0x0A, kRegB = 0x0B, kRegC = 0x0C, kRegD = 0x0D;
constexpr uint8_t   kBSet = 0x80, kBBinary = 0x04, kB24Hour = 0x02;

bool IsLeap (uint32_t Year)
{
  return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

uint32_t DaysInMonth (uint32_t Year, uint32_t Month)
{
  static const uint8_t  Days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
  // The modulo keeps the table index in range even for a month outside 1 to 12.
  return (Month == 2 && IsLeap (Year)) ? 29 : Days[(Month - 1) % 12];
}

struct Fields { uint32_t Year, Month, Day, Hour, Minute, Second; };

// Takes whole years, then whole months, off the day count. 5184000 seconds are 60 days; January
// takes 31 and the leap February 29, which leaves 0 and gives 2000-03-01.
Fields FromSeconds (uint64_t Seconds)
{
  Fields    F;
  uint64_t  Days = Seconds / 86400;
  uint64_t  Rest = Seconds % 86400;
  F.Hour   = (uint32_t)(Rest / 3600);
  F.Minute = (uint32_t)(Rest / 60 % 60);
  F.Second = (uint32_t)(Rest % 60);
  F.Year   = 2000;
  while (Days >= (IsLeap (F.Year) ? 366u : 365u)) {
    Days -= IsLeap (F.Year) ? 366 : 365;
    F.Year++;
  }
  F.Month = 1;
  while (Days >= DaysInMonth (F.Year, F.Month)) {
    Days -= DaysInMonth (F.Year, F.Month);
    F.Month++;
  }
  F.Day = (uint32_t)Days + 1;
  return F;
}

// Reverse of FromSeconds. Day must be at least 1, because Day - 1 is unsigned.
uint64_t ToSeconds (const Fields &F)
{
  uint64_t  Days = 0;
  for (uint32_t Year = 2000; Year < F.Year; Year++) {
    Days += IsLeap (Year) ? 366 : 365;
  }
  for (uint32_t Month = 1; Month < F.Month; Month++) {
    Days += DaysInMonth (F.Year, Month);
  }
  Days += F.Day - 1;
  return Days * 86400 + F.Hour * 3600 + F.Minute * 60 + F.Second;
}

// Holds for 0 to 99: 59 becomes 0x59.
uint8_t ToBcd (uint32_t Value)
{
  return (uint8_t)(((Value / 10) << 4) | (Value % 10));
}

// Digits above 9 are not refused: 0x1F gives 25. Callers limit the result themselves.
uint32_t FromBcd (uint8_t Value)
{
  return (Value >> 4) * 10 + (Value & 0xF);
}

}  // namespace

// Keeps a reference to the caller's clock, which must outlive this object; the time moves on as
// that value grows.
CmosRtc::CmosRtc (const uint64_t &NowNs)
  : mNowNs (NowNs)
{
  RemoveBattery ();
}

void
CmosRtc::RemoveBattery ()
{
  memset (mBank1, 0, sizeof (mBank1));
  memset (mBank2, 0, sizeof (mBank2));
  mBank1[kRegA] = 0x26;               // 32.768 kHz time base, 1024 Hz periodic rate
  mBank1[kRegB] = kB24Hour;           // BCD, 24 hours
  mBank1[kRegD] = 0x80;               // valid RAM and time
  mBank1[0x32]  = 0x20;               // century
  mIndex1       = 0;
  mIndex2       = 0;
  RollOverAfterReads (0);
  SetTime (RtcTime ());
}

bool
CmosRtc::Running () const
{
  // The clock runs only with divider bits 010 in register A and the SET bit of register B clear.
  // The reset value 0x26 meets the first condition.
  return ((mBank1[kRegA] & 0x70) == 0x20) && ((mBank1[kRegB] & kBSet) == 0);
}

uint64_t
CmosRtc::Seconds () const
{
  return Running () ? mBaseSeconds + (mNowNs - mBaseNs) / kSecondNs : mBaseSeconds;
}

void
CmosRtc::SetSeconds (uint64_t Seconds)
{
  // Both are set together. The current moment becomes a second boundary, so the next second comes
  // a full second later.
  mBaseSeconds = Seconds;
  mBaseNs      = mNowNs;
}

void
CmosRtc::SetTime (const RtcTime &Time)
{
  // The month is checked before the day, so DaysInMonth sees a valid month.
  if ((Time.Year < 2000) || (Time.Year > 2099) || (Time.Month < 1) || (Time.Month > 12) || (Time.Day < 1) ||
      (Time.Day > DaysInMonth (Time.Year, Time.Month)) || (Time.Hour > 23) || (Time.Minute > 59) || (Time.Second > 59)) {
    throw std::invalid_argument ("RTC time out of range");
  }
  SetSeconds (ToSeconds ({ Time.Year, Time.Month, Time.Day, Time.Hour, Time.Minute, Time.Second }));
}

RtcTime
CmosRtc::Time () const
{
  Fields   F = FromSeconds (Seconds ());
  RtcTime  T;
  T.Year   = (uint16_t)F.Year;
  T.Month  = (uint8_t)F.Month;
  T.Day    = (uint8_t)F.Day;
  T.Hour   = (uint8_t)F.Hour;
  T.Minute = (uint8_t)F.Minute;
  T.Second = (uint8_t)F.Second;
  return T;
}

bool
CmosRtc::UpdateInProgress () const
{
  if (!Running ()) {
    return false;
  }
  // The base lies on a second boundary, so the remainder is the position within the second. The
  // bit is high from 999756000 ns on and again below 1984000 ns, which includes the moment right
  // after the time was set.
  uint64_t  Phase = (mNowNs - mBaseNs) % kSecondNs;
  return (Phase >= kSecondNs - kUipBeforeNs) || (Phase < kUipAfterNs);
}

uint8_t
CmosRtc::ReadRtcRegister (uint32_t Index) const
{
  bool    Binary = (mBank1[kRegB] & kBBinary) != 0;
  auto    Encode = [Binary] (uint32_t Value) { return Binary ? (uint8_t)Value : ToBcd (Value); };
  Fields  F      = FromSeconds (Seconds ());

  switch (Index) {
    case 0: return Encode (F.Second);
    case 2: return Encode (F.Minute);
    case 4:
      if (mBank1[kRegB] & kB24Hour) {
        return Encode (F.Hour);
      } else {
        // Hour 0 reads as 12 and hour 13 as 1, with bit 7 set from noon on. In BCD, 12 noon is
        // 0x92 and 13 is 0x81.
        uint32_t  Hour12 = (F.Hour % 12 == 0) ? 12 : F.Hour % 12;
        return (uint8_t)(Encode (Hour12) | (F.Hour >= 12 ? 0x80 : 0));
      }
    // Day 0 gives 6 % 7 + 1 = 7, Saturday; day 1 gives 1, Sunday.
    case 6: return (uint8_t)((Seconds () / 86400 + 6) % 7 + 1);   // 2000-01-01 was a Saturday; 1 = Sunday
    case 7: return Encode (F.Day);
    case 8: return Encode (F.Month);
    case 9: return Encode (F.Year % 100);
    case kRegA: return (uint8_t)((mBank1[kRegA] & 0x7F) | (UpdateInProgress () ? 0x80 : 0));
    default: return mBank1[Index];     // alarms, B, C, D
  }
}

void
CmosRtc::WriteRtcRegister (uint32_t Index, uint8_t Value)
{
  // The format is the one register B selects at this moment, so B has to be written before the
  // time registers.
  bool      Binary = (mBank1[kRegB] & kBBinary) != 0;
  uint32_t  Plain  = Binary ? Value : FromBcd (Value);
  Fields    F      = FromSeconds (Seconds ());

  switch (Index) {
    case 0: F.Second = Plain % 60; break;
    case 2: F.Minute = Plain % 60; break;
    case 4:
      if (mBank1[kRegB] & kB24Hour) {
        F.Hour = Plain % 24;
      } else {
        // Bit 7 is taken off before decoding. 12 becomes 0, so 0x12 is midnight and 0x92 is 0 + 12
        // = noon.
        uint32_t  Hour12 = (Binary ? (Value & 0x7F) : FromBcd (Value & 0x7F)) % 12;
        F.Hour = Hour12 + ((Value & 0x80) ? 12 : 0);
      }
      break;
    case 6: return;                        // derived from the date
    case 7: F.Day = Plain; break;
    case 8: F.Month = (Plain >= 1 && Plain <= 12) ? Plain : F.Month; break;
    case 9: F.Year = 2000 + Plain % 100; break;
    case kRegA:
    case kRegB:
      // Stopping or starting the clock keeps the seconds counted so far.
      SetSeconds (Seconds ());
      mBank1[Index] = (Index == kRegA) ? (uint8_t)(Value & 0x7F) : Value;
      return;
    case kRegC:
    case kRegD:
      return;                              // read-only
    default:
      mBank1[Index] = Value;               // alarms
      return;
  }
  // The day is fitted to the month after each write: January 31 with the month set to 2 becomes
  // February 29 in 2000. The order of writes therefore matters, as day 31 written while the month
  // is still February is cut too.
  F.Day = std::min (std::max (F.Day, 1u), DaysInMonth (F.Year, F.Month));
  // Also starts a new second, so writing any time or date register restarts the phase.
  SetSeconds (ToSeconds (F));
}

uint8_t
CmosRtc::Cell (uint32_t Bank, uint32_t Index) const
{
  if (((Bank != 1) && (Bank != 2)) || (Index > 127)) {
    throw std::out_of_range ("CMOS bank " + std::to_string (Bank) + " cell " + std::to_string (Index));
  }
  if (Bank == 2) {
    return mBank2[Index];
  }
  // Reading through here does not clear register C or count towards a roll-over.
  return (Index <= kRegD) ? ReadRtcRegister (Index) : mBank1[Index];
}

void
CmosRtc::SetCell (uint32_t Bank, uint32_t Index, uint8_t Value)
{
  if (((Bank != 1) && (Bank != 2)) || (Index > 127)) {
    throw std::out_of_range ("CMOS bank " + std::to_string (Bank) + " cell " + std::to_string (Index));
  }
  if (Bank == 2) {
    mBank2[Index] = Value;
  } else if ((Index == kRegC) || (Index == kRegD)) {
    mBank1[Index] = Value;                 // backdoor may set the flags
  } else if (Index <= kRegB) {
    WriteRtcRegister (Index, Value);
  } else {
    mBank1[Index] = Value;
  }
}

uint8_t
CmosRtc::PortRead (uint16_t Port)
{
  switch (Port) {
    case 0x70: return mIndex1;
    case 0x72: return mIndex2;
    case 0x73: return mBank2[mIndex2 & 0x7F];
    default: break;
  }
  // Any port not handled above acts as the data port of bank 1. The mask drops the NMI bit.
  uint32_t  Index = mIndex1 & 0x7F;
  if (Index > kRegD) {
    return mBank1[Index];
  }
  // Taken before the side effects below, so the caller gets the flags before they clear and the
  // time before it rolls over.
  uint8_t  Value = ReadRtcRegister (Index);
  if (Index == kRegC) {
    mBank1[kRegC] = 0;                     // interrupt flags clear on read
  }
  // Only reads of registers 0 to 9 count. After RollOverAfterReads (3) the third read still
  // returns the old time and the fourth sees the next second.
  if ((Index <= 9) && (mRollOverLeft != 0) && (--mRollOverLeft == 0)) {
    SetSeconds (Seconds () + 1);           // the phase restarts at 0: inside the update cycle
    mRollOverLeft = mRollOverRepeat ? mRollOverEvery : 0;
  }
  return Value;
}

// 0 turns the roll-over off. With Repeat the count starts again after each one.
void
CmosRtc::RollOverAfterReads (uint32_t Reads, bool Repeat)
{
  mRollOverEvery  = Reads;
  mRollOverLeft   = Reads;
  mRollOverRepeat = Repeat;
}

void
CmosRtc::PortWrite (uint16_t Port, uint8_t Value)
{
  switch (Port) {
    case 0x70: mIndex1 = Value; return;    // bit 7 is the NMI mask, kept as written
    case 0x72: mIndex2 = Value; return;
    case 0x73: mBank2[mIndex2 & 0x7F] = Value; return;
    default: break;
  }
  uint32_t  Index = mIndex1 & 0x7F;
  if (Index > kRegD) {
    mBank1[Index] = Value;
  } else {
    // Writes to registers C and D are dropped there, whereas SetCell stores them.
    WriteRtcRegister (Index, Value);
  }
}

}  // namespace QzHost
