/** @file  Runtime services of the simulated platform: the variable services (FakeVariableStore),
           GetTime/SetTime through the machine's RTC ports as a real RTC driver reads them (waiting
           out update-in-progress, BCD or binary and 12- or 24-hour as register B says, century in
           CMOS 0x32), the high monotonic count, and ResetSystem, which unwinds to the POST
           harness. The time zone and daylight flags are kept by the platform across resets. **/
#include "DxeInternal.h"

#include <cstring>

namespace QzHost {

namespace {

// The functions here fill the runtime services table and work on state that outlives a single
// call: the machine's RTC registers, and the variable store, time zone and monotonic count held by
// HostDxe. Time calls go through the RTC port helpers, and TimeValid judges both what is read and
// what is to be written. Variable calls check the TPL and then hand over to the store. Ordinary
// failures come back as a status, while a broken global-variable rule or a reset leaves by
// exception.
constexpr uint16_t  kRtcIndex   = 0x70;
constexpr uint16_t  kRtcData    = 0x71;
constexpr uint8_t   kCentury    = 0x32;
constexpr uint32_t  kMinYear    = 2000;    // the RTC model keeps 2000..2099
constexpr uint32_t  kMaxYear    = 2097;

// The index port selects the register that the data port then reaches, so the two accesses must
// stay together and in this order.
uint8_t
ReadRtc (uint8_t Index)
{
  HostMachine ().IoWrite (kRtcIndex, 1, Index);
  return (uint8_t)HostMachine ().IoRead (kRtcData, 1);
}

void
WriteRtc (uint8_t Index, uint8_t Value)
{
  HostMachine ().IoWrite (kRtcIndex, 1, Index);
  HostMachine ().IoWrite (kRtcData, 1, Value);
}

// The high nibble counts tens, so 0x59 gives 5 * 10 + 9 = 59. Nibbles above 9 are not refused
// here; GetTime leaves range checks to TimeValid.
uint8_t
FromBcd (uint8_t Value)
{
  return (uint8_t)((Value >> 4) * 10 + (Value & 0x0F));
}

// The inverse of FromBcd: 47 becomes 0x47. The value must be at most 99, which holds for the
// fields SetTime passes.
uint8_t
ToBcd (uint8_t Value)
{
  return (uint8_t)(((Value / 10) << 4) | (Value % 10));
}

bool
IsLeapYear (uint32_t Year)
{
  return ((Year % 4) == 0) && (((Year % 100) != 0) || ((Year % 400) == 0));
}

bool
TimeValid (const EFI_TIME &Time)
{
  static const uint8_t  Days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
  if ((Time.Year < kMinYear) || (Time.Year > kMaxYear) || (Time.Month < 1) || (Time.Month > 12) || (Time.Day < 1) ||
      (Time.Hour > 23) || (Time.Minute > 59) || (Time.Second > 59) || (Time.Nanosecond > 999999999u)) {
    return false;
  }
  // The month was range-checked above, so the index stays inside the table. February 2024 gives 28
  // + 1 = 29.
  uint8_t  MaxDay = Days[Time.Month - 1] + (((Time.Month == 2) && IsLeapYear (Time.Year)) ? 1 : 0);
  if (Time.Day > MaxDay) {
    return false;
  }
  // The unspecified zone lies outside the range of plus or minus 1440 minutes, so it has to be let
  // through by name.
  if (((Time.TimeZone < -1440) || (Time.TimeZone > 1440)) && (Time.TimeZone != EFI_UNSPECIFIED_TIMEZONE)) {
    return false;
  }
  return (Time.Daylight & ~0x03) == 0;
}

// Runtime services keep the TPL ceilings of boot time while boot services last; after
// ExitBootServices the OS calls them at whatever level it runs.
void
CheckRuntimeTpl (const char *Service)
{
  // HasCore comes first because these services can be called with no core present; the TPL check
  // is then skipped.
  if (HostDxe ().HasCore () && !HostDxe ().Core ().BootServicesExited ()) {
    HostDxe ().Core ().CheckTpl (Service);
  }
}

EFI_STATUS EFIAPI
GetTime (OUT EFI_TIME *Time, OUT EFI_TIME_CAPABILITIES *Capabilities OPTIONAL)
{
  CheckRuntimeTpl ("GetTime");
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Wait out an update in progress (at most one update cycle, about 2 ms).
  for (int Poll = 0; (ReadRtc (0x0A) & 0x80) != 0; Poll++) {
    // With 1 us added per poll, the wait gives up after roughly 10 ms of simulated time instead of
    // hanging on a flag that stays set.
    if (Poll > 10000) {
      return EFI_DEVICE_ERROR;
    }
    HostMachine ().AdvanceUs (1);
  }
  uint8_t  RegisterB = ReadRtc (0x0B);
  bool     Binary    = (RegisterB & 0x04) != 0;
  bool     Hour24    = (RegisterB & 0x02) != 0;
  auto     Field     = [Binary] (uint8_t Raw) { return Binary ? Raw : FromBcd (Raw); };
  // The hour is read once and kept raw, because in 12-hour mode bit 7 is the PM flag and must be
  // split off before any BCD decoding.
  uint8_t  RawHour   = ReadRtc (0x04);
  bool     Pm        = !Hour24 && ((RawHour & 0x80) != 0);

  std::memset (Time, 0, sizeof (*Time));
  Time->Second = Field (ReadRtc (0x00));
  Time->Minute = Field (ReadRtc (0x02));
  Time->Hour   = Field (RawHour & 0x7F);
  if (!Hour24) {
    // The remainder turns hour 12 into 0 before the PM half is added: 12 AM gives 0, 12 PM gives
    // 12, and 3 PM gives 15.
    Time->Hour = (uint8_t)((Time->Hour % 12) + (Pm ? 12 : 0));
  }
  Time->Day    = Field (ReadRtc (0x07));
  Time->Month  = Field (ReadRtc (0x08));
  uint8_t  Century = Field (ReadRtc (kCentury));
  // An implausible century byte is taken as 20. A 19 is kept, but the resulting year is below
  // kMinYear, so the final check turns it into a device error.
  if ((Century < 19) || (Century > 20)) {
    Century = 20;
  }
  Time->Year     = (UINT16)(Century * 100 + Field (ReadRtc (0x09)));
  // The RTC registers hold no zone or daylight flags, so these come from what SetTime last stored
  // in HostDxe.
  Time->TimeZone = HostDxe ().TimeZone;
  Time->Daylight = HostDxe ().Daylight;
  if (Capabilities != nullptr) {
    Capabilities->Resolution = 1;
    Capabilities->Accuracy   = 50000000;
    Capabilities->SetsToZero = FALSE;
  }
  // The caller's structure is already filled when this check fails, so its contents mean nothing
  // on EFI_DEVICE_ERROR.
  return TimeValid (*Time) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI
SetTime (IN EFI_TIME *Time)
{
  CheckRuntimeTpl ("SetTime");
  // The whole time is validated before the first register write, so a rejected call leaves the
  // clock as it was.
  if ((Time == nullptr) || !TimeValid (*Time)) {
    return EFI_INVALID_PARAMETER;
  }
  // The clock's current format is kept and the fields are encoded to match it, so GetTime decodes
  // them with the same register B bits.
  uint8_t  RegisterB = ReadRtc (0x0B);
  bool     Binary    = (RegisterB & 0x04) != 0;
  bool     Hour24    = (RegisterB & 0x02) != 0;
  auto     Field     = [Binary] (uint8_t Value) { return Binary ? Value : ToBcd (Value); };
  uint8_t  Hour      = Time->Hour;
  uint8_t  HourRaw;

  if (Hour24) {
    HourRaw = Field (Hour);
  } else {
    // Hours 0 and 12 are both written as 12 and differ only in the PM bit. In BCD, hour 0 becomes
    // 0x12, hour 12 becomes 0x92 and hour 15 becomes 0x83.
    uint8_t  Hour12 = (uint8_t)((Hour % 12) == 0 ? 12 : Hour % 12);
    // The PM bit is added after encoding, since it is not part of the number that Field converts.
    HourRaw = (uint8_t)(Field (Hour12) | (Hour >= 12 ? 0x80 : 0));
  }
  WriteRtc (0x0B, (uint8_t)(RegisterB | 0x80));      // SET: hold the clock while writing
  WriteRtc (0x00, Field (Time->Second));
  WriteRtc (0x02, Field (Time->Minute));
  WriteRtc (0x04, HourRaw);
  WriteRtc (0x07, Field (Time->Day));
  WriteRtc (0x08, Field (Time->Month));
  // The year is split over two registers: 2024 stores 24 here and 20 in the century register.
  WriteRtc (0x09, Field ((uint8_t)(Time->Year % 100)));
  WriteRtc (kCentury, Field ((uint8_t)(Time->Year / 100)));
  // Clearing SET lets the clock run again, with the format bits unchanged. It has to follow the
  // last field write.
  WriteRtc (0x0B, (uint8_t)(RegisterB & 0x7F));
  HostDxe ().TimeZone = Time->TimeZone;
  HostDxe ().Daylight = Time->Daylight;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
GetWakeupTime (OUT BOOLEAN *Enabled, OUT BOOLEAN *Pending, OUT EFI_TIME *Time)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
SetWakeupTime (IN BOOLEAN Enable, IN EFI_TIME *Time OPTIONAL)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
SetVirtualAddressMap (IN UINTN MemoryMapSize, IN UINTN DescriptorSize, IN UINT32 DescriptorVersion,
                      IN EFI_MEMORY_DESCRIPTOR *VirtualMap)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
ConvertPointer (IN UINTN DebugDisposition, IN OUT VOID **Address)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
GetVariable (IN CONST CHAR16 *VariableName, IN CONST EFI_GUID *VendorGuid, OUT UINT32 *Attributes OPTIONAL,
             IN OUT UINTN *DataSize, OUT VOID *Data OPTIONAL)
{
  CheckRuntimeTpl ("GetVariable");
  return HostDxe ().Variables ().Get (VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI
GetNextVariableName (IN OUT UINTN *VariableNameSize, IN OUT CHAR16 *VariableName, IN OUT EFI_GUID *VendorGuid)
{
  CheckRuntimeTpl ("GetNextVariableName");
  return HostDxe ().Variables ().GetNextName (VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI
SetVariable (IN CONST CHAR16 *VariableName, IN CONST EFI_GUID *VendorGuid, IN UINT32 Attributes, IN UINTN DataSize,
             IN CONST VOID *Data)
{
  CheckRuntimeTpl ("SetVariable");
  FakeVariableStore  &Store = HostDxe ().Variables ();
  // A null name, null GUID or missing data skips the rule check, which would have to read through
  // those pointers, and goes on to the store for its status. After ExitBootServices the rules are
  // not applied.
  if ((VariableName != nullptr) && (VendorGuid != nullptr) && ((DataSize == 0) || (Data != nullptr)) &&
      !Store.AtRuntime ()) {
    // The write as it would stand: an append adds to what is stored.
    std::u16string        Name = ReadString16 (VariableName, 0x10000);
    std::vector<uint8_t>  Whole;
    const auto            *Stored = Store.Find (Name, *VendorGuid);
    // Without the append flag Whole starts empty and the new data stands alone. Appending 3 bytes
    // to a stored 2 has the rules judge all 5.
    if (((Attributes & EFI_VARIABLE_APPEND_WRITE) != 0) && (Stored != nullptr)) {
      Whole = Stored->Data;
    }
    // A null Data is possible here with a size of zero; the range is then empty.
    Whole.insert (Whole.end (), (const uint8_t *)Data, (const uint8_t *)Data + (Data == nullptr ? 0 : DataSize));
    std::string  Broken = GlobalVariableRuleBroken (Name, *VendorGuid, Attributes, Whole);
    if (!Broken.empty ()) {
      throw CoreFault ("SetVariable: " + Broken);
    }
  }
  // The calling image is looked up only while a core exists; otherwise the store gets an empty
  // name.
  std::string  Caller = HostDxe ().HasCore () ? QZ_CALLER () : std::string ();
  // The store receives the original arguments, not Whole, which serves the rule check alone;
  // appending is left to Set.
  return Store.Set (VariableName, VendorGuid, Attributes, DataSize, Data, Caller);
}

EFI_STATUS EFIAPI
QueryVariableInfo (IN UINT32 Attributes, OUT UINT64 *MaximumVariableStorageSize,
                   OUT UINT64 *RemainingVariableStorageSize, OUT UINT64 *MaximumVariableSize)
{
  CheckRuntimeTpl ("QueryVariableInfo");
  return HostDxe ().Variables ().Query (Attributes, MaximumVariableStorageSize, RemainingVariableStorageSize,
                                         MaximumVariableSize);
}

EFI_STATUS EFIAPI
GetNextHighMonotonicCount (OUT UINT32 *HighCount)
{
  // Checking before the bump means a rejected call uses up no count.
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HighCount = HostDxe ().BumpMonotonicHigh ();
  return EFI_SUCCESS;
}

// Never returns to the caller: the exception carries the reset type, status and data up the stack.
// Code between the caller and the harness must let it pass.
VOID EFIAPI
ResetSystem (IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus, IN UINTN DataSize, IN CONST VOID *ResetData OPTIONAL)
{
  SystemReset  Reset;
  Reset.Type   = ResetType;
  Reset.Status = ResetStatus;
  Reset.Cause  = "ResetSystem";
  if ((ResetData != nullptr) && (DataSize != 0)) {
    auto  *Bytes = (const uint8_t *)ResetData;
    // The data is copied because the caller's buffer may vanish as the stack unwinds. At most 64
    // KiB is kept, so a size of 0x20000 is cut to 0x10000.
    Reset.Data.assign (Bytes, Bytes + std::min<UINTN> (DataSize, 0x10000));
  }
  throw SystemResetEscape (Reset);
}

EFI_STATUS EFIAPI
UpdateCapsule (IN EFI_CAPSULE_HEADER **CapsuleHeaderArray, IN UINTN CapsuleCount,
               IN EFI_PHYSICAL_ADDRESS ScatterGatherList OPTIONAL)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
QueryCapsuleCapabilities (IN EFI_CAPSULE_HEADER **CapsuleHeaderArray, IN UINTN CapsuleCount,
                          OUT UINT64 *MaximumCapsuleSize, OUT EFI_RESET_TYPE *ResetType)
{
  return EFI_UNSUPPORTED;
}

}  // namespace

// Sets the service pointers and leaves the table's header alone, so a CRC over the table has to be
// computed after this call.
void
FillRuntimeServices (EFI_RUNTIME_SERVICES &Rt)
{
  Rt.GetTime                   = GetTime;
  Rt.SetTime                   = SetTime;
  Rt.GetWakeupTime             = GetWakeupTime;
  Rt.SetWakeupTime             = SetWakeupTime;
  Rt.SetVirtualAddressMap      = SetVirtualAddressMap;
  Rt.ConvertPointer            = ConvertPointer;
  Rt.GetVariable               = GetVariable;
  Rt.GetNextVariableName       = GetNextVariableName;
  Rt.SetVariable               = SetVariable;
  Rt.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  Rt.ResetSystem               = ResetSystem;
  Rt.UpdateCapsule             = UpdateCapsule;
  Rt.QueryCapsuleCapabilities  = QueryCapsuleCapabilities;
  Rt.QueryVariableInfo         = QueryVariableInfo;
}

}  // namespace QzHost
