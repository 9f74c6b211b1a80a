/** @file  Lifetime of the simulated core and platform: builds the system, boot-services and
           runtime-services tables of one POST, publishes the machine access table, runs a POST
           and turns a reset into the next POST. Also the small boot services that belong to no
           other file (CRC32, CopyMem, SetMem, configuration tables, watchdog, monotonic count).
           Owns the platform singleton. **/
#include "DxeInternal.h"

#include <Guid/EventGroup.h>

#include <cstring>

#include <sys/mman.h>

namespace QzHost {

namespace {

CHAR16  mFirmwareVendor[] = u"Qz Host Simulation";

}  // namespace

// The reflected CRC-32 with its lookup table built on the first call. The text "123456789" gives
// 0xCBF43926, and a Size of 0 gives 0 because the start value and the final XOR cancel out.
uint32_t
Crc32 (const void *Data, size_t Size)
{
  static uint32_t  Table[256];
  static bool      Ready = false;
  const uint8_t    *Bytes = (const uint8_t *)Data;
  uint32_t         Crc    = 0xFFFFFFFFu;

  if (!Ready) {
    for (uint32_t Index = 0; Index < 256; Index++) {
      uint32_t  Value = Index;
      for (int Bit = 0; Bit < 8; Bit++) {
        // One step per bit, lowest bit first. For Index 0x80, seven shifts bring Value down to 1,
        // and the eighth step XORs in the polynomial, so Table[0x80] is 0xEDB88320.
        Value = (Value & 1) ? (0xEDB88320u ^ (Value >> 1)) : (Value >> 1);
      }
      Table[Index] = Value;
    }
    Ready = true;
  }
  for (size_t Index = 0; Index < Size; Index++) {
    Crc = Table[(Crc ^ Bytes[Index]) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFu;
}

void
UpdateTableCrc (EFI_TABLE_HEADER *Header, size_t Size)
{
  // The checksum covers its own field, which must count as zero. Call this after the last change
  // to any field within Size, or the stored CRC no longer matches the table.
  Header->CRC32 = 0;
  Header->CRC32 = Crc32 (Header, Size);
}

// Goes through DxePlatform::Core, so a call made while no core exists builds one and starts a new
// POST.
DxeCore &
CurrentCore ()
{
  return HostDxe ().Core ();
}

// Stops at the terminator or after MaxChars characters, whichever comes first; a null Text gives
// an empty string.
std::u16string
ReadString16 (const CHAR16 *Text, size_t MaxChars)
{
  std::u16string  Out;

  for (size_t Index = 0; (Text != nullptr) && (Index < MaxChars) && (Text[Index] != 0); Index++) {
    Out.push_back (Text[Index]);
  }
  return Out;
}

//
// Boot services of no other file.
//
namespace {

EFI_STATUS EFIAPI
CalculateCrc32 (IN CONST VOID *Data, IN UINTN DataSize, OUT UINT32 *Crc)
{
  CurrentCore ().CheckBootServices ("CalculateCrc32");
  if ((Data == nullptr) || (DataSize == 0) || (Crc == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc = Crc32 (Data, DataSize);
  return EFI_SUCCESS;
}

VOID EFIAPI
CopyMemService (IN VOID *Destination, IN CONST VOID *Source, IN UINTN Length)
{
  // memmove rather than memcpy, because the UEFI CopyMem service must cope with overlapping
  // buffers.
  std::memmove (Destination, Source, Length);
}

VOID EFIAPI
SetMemService (IN VOID *Buffer, IN UINTN Size, IN UINT8 Value)
{
  std::memset (Buffer, Value, Size);
}

// Adds, replaces or removes the entry of one GUID. A null Table means remove, and removing a GUID
// that is not there returns EFI_NOT_FOUND without touching the system table or signalling the
// group.
EFI_STATUS EFIAPI
InstallConfigurationTable (IN CONST EFI_GUID *Guid, IN VOID *Table)
{
  DxeCore  &Core = CurrentCore ();
  auto     &Tables = Core.mConfigTables;

  Core.CheckBootServices ("InstallConfigurationTable");
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t  Index = 0;
  while ((Index < Tables.size ()) && !GuidEqual (Tables[Index].VendorGuid, *Guid)) {
    Index++;
  }
  if (Table == nullptr) {
    if (Index == Tables.size ()) {
      return EFI_NOT_FOUND;
    }
    Tables.erase (Tables.begin () + (ptrdiff_t)Index);
  } else if (Index < Tables.size ()) {
    Tables[Index].VendorTable = Table;
  } else {
    Tables.push_back ({ *Guid, Table });
  }
  EFI_SYSTEM_TABLE  *St = Core.SystemTable ();
  // Adding or erasing can move the vector's storage, so the count and the pointer are both
  // published again, and only then the CRC that covers them. A ConfigurationTable pointer read
  // before this call may be stale.
  St->NumberOfTableEntries = Tables.size ();
  St->ConfigurationTable   = Tables.empty () ? nullptr : Tables.data ();
  UpdateTableCrc (&St->Hdr, sizeof (*St));
  // A table change signals the event group of the table's GUID.
  Core.SignalGroup (*Guid);
  return EFI_SUCCESS;
}

// Runs from the machine's schedule, so the exception unwinds whatever code was moving the clock,
// up to RunPost, which records a cold reset with EFI_TIMEOUT.
void
WatchdogExpired ()
{
  SystemReset  Reset;
  Reset.Type   = EfiResetCold;
  Reset.Status = EFI_TIMEOUT;
  Reset.Cause  = "watchdog";
  throw SystemResetEscape (Reset);
}

EFI_STATUS EFIAPI
SetWatchdogTimer (IN UINTN Timeout, IN UINT64 WatchdogCode, IN UINTN DataSize, IN CHAR16 *WatchdogData OPTIONAL)
{
  DxeCore  &Core    = CurrentCore ();
  Machine  &Machine = HostMachine ();

  Core.CheckBootServices ("SetWatchdogTimer");
  if ((DataSize != 0) && (WatchdogData == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Every accepted call replaces the previous watchdog. The old event is cancelled first, so a
  // Timeout of 0 simply leaves the watchdog off.
  if (Core.mWatchdogEventId != 0) {
    Machine.Cancel (Core.mWatchdogEventId);
    Core.mWatchdogEventId = 0;
  }
  Core.mWatchdogDeadlineNs = 0;
  if (Timeout != 0) {
    // Timeout is in seconds: 5 puts the deadline 5,000,000,000 ns from now. The deadline is kept
    // beside the event id because NextTimerDueNs reads it, which makes Stall stop there.
    Core.mWatchdogDeadlineNs = Machine.NowNs () + (uint64_t)Timeout * 1000000000ull;
    Core.mWatchdogEventId    = Machine.Schedule (Core.mWatchdogDeadlineNs, WatchdogExpired);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
GetNextMonotonicCount (OUT UINT64 *Count)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("GetNextMonotonicCount");
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = ((uint64_t)HostDxe ().MonotonicHigh () << 32) | Core.mMonotonicLow;
  // The low half is allowed to reach 0x100000000 before it wraps, so the field must be wider than
  // 32 bits. After the count ending in 0xFFFFFFFF has been returned, the low half restarts at 0
  // and the high half is bumped. Core () also bumps the high half for each new core.
  Core.mMonotonicLow++;
  if (Core.mMonotonicLow > 0xFFFFFFFFull) {
    Core.mMonotonicLow = 0;
    HostDxe ().BumpMonotonicHigh ();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
StallService (IN UINTN Microseconds)
{
  DxeCore  &Core = CurrentCore ();
  Machine  &Machine = HostMachine ();

  Core.CheckBootServices ("Stall");
  // Nothing sleeps: the virtual clock moves on, stopping at each timer deadline on the way so a
  // timer interrupt sees the time it was due at, as it would on hardware.
  uint64_t  Target = Machine.NowNs () + (uint64_t)Microseconds * 1000;
  // With the clock at 1 ms, a stall of 5000 us and a timer due at 3 ms, the clock first moves 2
  // ms, the timer runs, and then it moves the last 3 ms to 6 ms.
  for (;;) {
    uint64_t  Next = Core.NextTimerDueNs ();
    // A due time that is not ahead of the clock belongs to a timer whose interrupt is being held.
    // Without that test the loop would advance by nothing, or by a wrapped difference, and never
    // get past it.
    if ((Next == 0) || (Next >= Target) || (Next <= Machine.NowNs ())) {
      break;
    }
    Machine.AdvanceNs (Next - Machine.NowNs ());
  }
  // A notify run on the way may itself have moved the clock past Target; the unsigned subtraction
  // would then wrap to a huge advance.
  if (Target > Machine.NowNs ()) {
    Machine.AdvanceNs (Target - Machine.NowNs ());
  }
  return EFI_SUCCESS;
}

}  // namespace

void
FillMiscServices (EFI_BOOT_SERVICES &Bs)
{
  Bs.CalculateCrc32            = CalculateCrc32;
  Bs.CopyMem                   = CopyMemService;
  Bs.SetMem                    = SetMemService;
  Bs.InstallConfigurationTable = InstallConfigurationTable;
  Bs.SetWatchdogTimer          = SetWatchdogTimer;
  Bs.GetNextMonotonicCount     = GetNextMonotonicCount;
  Bs.Stall                     = StallService;
}

//
// The core of one POST.
//
DxeCore::DxeCore ()
{
  // The queues are indexed directly by TPL, from 0 to TPL_HIGH_LEVEL (31), hence 32 of them.
  mQueues.resize (TPL_HIGH_LEVEL + 1);
  BuildTables ();
  // The interrupt flag belongs to the machine, which outlives a core. The last POST may have ended
  // at TPL_HIGH_LEVEL with the flag off, and TimerInterrupt would then hold the timers of this
  // one.
  HostMachine ().SetInterruptFlag (true);
}

// Each table gets its CRC once its last field is set. The system table comes last because it
// points to the other two and to the configuration table. Anything that edits a table later must
// call UpdateTableCrc again.
void
DxeCore::BuildTables ()
{
  // Zeroed first, so a service that no Fill function sets stays a null pointer and reserved fields
  // count as zero in the CRC.
  std::memset (&mSt, 0, sizeof (mSt));
  std::memset (&mBs, 0, sizeof (mBs));
  std::memset (&mRt, 0, sizeof (mRt));

  mBs.Hdr.Signature  = EFI_BOOT_SERVICES_SIGNATURE;
  mBs.Hdr.Revision   = EFI_2_70_SYSTEM_TABLE_REVISION;
  mBs.Hdr.HeaderSize = sizeof (mBs);
  FillHandleServices (mBs);
  FillEventServices (mBs);
  FillMemoryServices (mBs);
  FillImageServices (mBs);
  FillMiscServices (mBs);
  UpdateTableCrc (&mBs.Hdr, sizeof (mBs));

  mRt.Hdr.Signature  = EFI_RUNTIME_SERVICES_SIGNATURE;
  mRt.Hdr.Revision   = EFI_2_70_SYSTEM_TABLE_REVISION;
  mRt.Hdr.HeaderSize = sizeof (mRt);
  FillRuntimeServices (mRt);
  UpdateTableCrc (&mRt.Hdr, sizeof (mRt));

  mSt.Hdr.Signature      = EFI_SYSTEM_TABLE_SIGNATURE;
  mSt.Hdr.Revision       = EFI_2_70_SYSTEM_TABLE_REVISION;
  mSt.Hdr.HeaderSize     = sizeof (mSt);
  mSt.FirmwareVendor     = mFirmwareVendor;
  mSt.FirmwareRevision   = 0x00010000;
  mSt.BootServices       = &mBs;
  mSt.RuntimeServices    = &mRt;
  // Host images find the machine through this entry.
  mConfigTables.push_back ({ gQzHostAccessTableGuid, (VOID *)Machine::AccessTable () });
  // Read only after the push_back above, which allocates the storage that data () points to.
  mSt.NumberOfTableEntries = mConfigTables.size ();
  mSt.ConfigurationTable   = mConfigTables.data ();
  UpdateTableCrc (&mSt.Hdr, sizeof (mSt));
}

DxeCore::~DxeCore ()
{
  Machine  &Machine = HostMachine ();

  // The machine outlives this core, and the scheduled timer callback captures this core's address.
  // Left in the schedule, it would run on a destroyed object.
  if (mTimerEventId != 0) {
    Machine.Cancel (mTimerEventId);
  }
  if (mWatchdogEventId != 0) {
    Machine.Cancel (mWatchdogEventId);
  }
  mServices.clear ();
  UnloadAllImages (*this);
  ReleaseMemory (*this);
  // The list owns its GUIDs through raw pointers, so they need deleting by hand. This comes last,
  // after the images and memory of the POST are gone.
  for (EFI_GUID *Guid : mGuidStorage) {
    delete Guid;
  }
}

VOID *
DxeCore::ConfigurationTable (const EFI_GUID &Guid) const
{
  for (const auto &Entry : mConfigTables) {
    if (GuidEqual (Entry.VendorGuid, Guid)) {
      return Entry.VendorTable;
    }
  }
  return nullptr;
}

namespace {

// The highest TPL each service may be called at, from the UEFI specification's table of TPL
// restrictions ("< TPL_CALLBACK" is TPL_CALLBACK - 1, "< TPL_HIGH_LEVEL" is TPL_HIGH_LEVEL - 1).
// A real core ASSERTs or corrupts its lists when called above these; here the call faults.
struct TplCeiling { const char *Service; EFI_TPL Highest; };
// The names must match, letter for letter, the text each service passes to CheckBootServices. With
// TPL_APPLICATION at 4 and TPL_CALLBACK at 8, the LoadImage ceiling is 7: a call at 4 passes and a
// call at 8 faults.
constexpr TplCeiling  kTplCeilings[] = {
  { "AllocatePool",                        TPL_NOTIFY },
  { "FreePool",                            TPL_NOTIFY },
  { "AllocatePages",                       TPL_NOTIFY },
  { "FreePages",                           TPL_NOTIFY },
  { "GetMemoryMap",                        TPL_NOTIFY },
  { "CreateEvent",                         TPL_HIGH_LEVEL - 1 },
  { "CreateEventEx",                       TPL_HIGH_LEVEL - 1 },
  { "CloseEvent",                          TPL_HIGH_LEVEL - 1 },
  { "CheckEvent",                          TPL_HIGH_LEVEL - 1 },
  { "SetTimer",                            TPL_HIGH_LEVEL - 1 },
  { "SignalEvent",                         TPL_HIGH_LEVEL },
  { "GetVariable",                         TPL_CALLBACK },
  { "GetNextVariableName",                 TPL_CALLBACK },
  { "SetVariable",                         TPL_CALLBACK },
  { "QueryVariableInfo",                   TPL_CALLBACK },
  { "GetTime",                             TPL_CALLBACK },
  { "SetTime",                             TPL_CALLBACK },
  { "LoadImage",                           TPL_CALLBACK - 1 },
  { "StartImage",                          TPL_CALLBACK - 1 },
  { "Exit",                                TPL_CALLBACK },
  { "UnloadImage",                         TPL_CALLBACK },
  { "ConnectController",                   TPL_CALLBACK },
  { "DisconnectController",                TPL_CALLBACK },
  { "ExitBootServices",                    TPL_APPLICATION },
  { "SetWatchdogTimer",                    TPL_CALLBACK },
  { "InstallConfigurationTable",           TPL_NOTIFY },
  { "InstallProtocolInterface",            TPL_NOTIFY },
  { "ReinstallProtocolInterface",          TPL_NOTIFY },
  { "UninstallProtocolInterface",          TPL_NOTIFY },
  { "InstallMultipleProtocolInterfaces",   TPL_NOTIFY },
  { "UninstallMultipleProtocolInterfaces", TPL_NOTIFY },
  { "HandleProtocol",                      TPL_NOTIFY },
  { "RegisterProtocolNotify",              TPL_NOTIFY },
  { "LocateHandle",                        TPL_NOTIFY },
  { "LocateHandleBuffer",                  TPL_NOTIFY },
  { "LocateDevicePath",                    TPL_NOTIFY },
  { "LocateProtocol",                      TPL_NOTIFY },
  { "OpenProtocol",                        TPL_NOTIFY },
  { "CloseProtocol",                       TPL_NOTIFY },
  { "OpenProtocolInformation",             TPL_NOTIFY },
  { "ProtocolsPerHandle",                  TPL_NOTIFY },
};

// Levels without a name are shown as numbers, so 7 becomes "TPL 7".
std::string
TplText (EFI_TPL Tpl)
{
  switch (Tpl) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK:    return "TPL_CALLBACK";
    case TPL_NOTIFY:      return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL:  return "TPL_HIGH_LEVEL";
    default:              return "TPL " + std::to_string (Tpl);
  }
}

}  // namespace

EFI_TPL
TplCeilingOf (const std::string &Service)
{
  for (const auto &Entry : kTplCeilings) {
    if (Service == Entry.Service) {
      return Entry.Highest;
    }
  }
  // A service without an entry, such as Stall or CalculateCrc32, has no limit in practice, because
  // RaiseTpl refuses anything above TPL_HIGH_LEVEL.
  return TPL_HIGH_LEVEL;
}

void
DxeCore::CheckTpl (const char *Service) const
{
  EFI_TPL  Highest = TplCeilingOf (Service);
  // The fault is thrown rather than returned as a status, so it ends the body that RunPost is
  // running and comes back as the text in Outcome.Fault.
  if (mTpl > Highest) {
    throw CoreFault (std::string (Service) + " called at " + TplText (mTpl) + ": the highest TPL it allows is " +
                     TplText (Highest));
  }
}

void
DxeCore::CheckBootServices (const char *Service) const
{
  // Tested before the TPL, so a late call is reported as late whatever TPL it was made at.
  if (mExited) {
    throw CoreFault (std::string (Service) + " called after ExitBootServices");
  }
  CheckTpl (Service);
}

void
DxeCore::SignalEndOfDxe ()
{
  SignalGroup (gEfiEndOfDxeEventGroupGuid);
}

void
DxeCore::SignalReadyToBoot ()
{
  SignalGroup (gEfiEventReadyToBootGuid);
}

//
// The platform.
//
DxePlatform &
HostDxe ()
{
  static DxePlatform  Platform;
  return Platform;
}

void
DxePlatform::Reset ()
{
  // The core goes first, while the platform state and the machine that its destructor works with
  // are still in place.
  mCore.reset ();
  mVariables.Reset ();
  mFiles.clear ();
  mBuffers.clear ();
  mNewCoreHooks.clear ();
  mMonotonicHigh = 0;
  mPostCount     = 0;
  TimeZone       = EFI_UNSPECIFIED_TIMEZONE;
  Daylight       = 0;
  Resets.clear ();
}

// Gives the core of the current POST, building it when there is none. This is where a new POST
// begins: after a reset has dropped mCore, the next caller sets up the tables, core image,
// platform services and hooks.
DxeCore &
DxePlatform::Core ()
{
  if (!mCore) {
    // mCore is still empty while the constructor runs, so nothing called from there may use
    // CurrentCore, or a second core would be built inside the first. The steps below run after the
    // assignment and may use it.
    mCore = std::make_unique<DxeCore> ();
    CreateCoreImage (*mCore);
    InstallPlatformServices (*mCore);
    mPostCount++;
    BumpMonotonicHigh ();
    // The hooks come last so that they find the core image and platform services in place.
    for (auto &Hook : mNewCoreHooks) {
      Hook (*mCore);
    }
  }
  return *mCore;
}

// Turns the exception of CheckQuarantine into text. RunPost calls this from its catch blocks,
// where a new CoreFault would not be caught by the blocks beside them and would leave RunPost. An
// empty string means no fault or no core.
std::string
DxePlatform::QuarantineFault () const
{
  try {
    if (mCore) {
      mCore->CheckQuarantine ();
    }
  } catch (const CoreFault &Fault) {
    return Fault.what ();
  }
  return "";
}

void
DxePlatform::ResetInto (EFI_RESET_TYPE Type)
{
  // The core is destroyed before the variables and the machine change under it. With mCore empty,
  // the next Core () call starts the following POST.
  mCore.reset ();
  mVariables.DropVolatile ();
  mVariables.SetAtRuntime (false);
  switch (Type) {
    case EfiResetWarm:     HostMachine ().Reset (ResetKind::Warm); break;
    case EfiResetShutdown: HostMachine ().Reset (ResetKind::PowerOff); break;
    // Every other type, EfiResetPlatformSpecific included, is treated as a cold reset.
    default:               HostMachine ().Reset (ResetKind::Cold); break;
  }
}

// Runs Body on the current core and reports how it ended: normally, by a reset or by a fault. Only
// a reset destroys the core. After a normal end or a fault mCore stays, so another RunPost
// continues on the same core and its state.
PostOutcome
DxePlatform::RunPost (const std::function<void ()> &Body)
{
  PostOutcome  Outcome;

  try {
    Core ();
    Body ();
    // The end of the POST: nothing freed in it may have been written since.
    Core ().CheckQuarantine ();
    return Outcome;
  } catch (const SystemResetEscape &Escape) {
    Outcome.Reset   = true;
    Outcome.Request = Escape.Request;
    // Must come before ResetInto below, which destroys the core and with it the freed memory to be
    // checked.
    Outcome.Fault   = QuarantineFault ();
  } catch (const ResetEscape &Escape) {
    // The machine itself reset (0xCF9, sleep entry): map it onto the reset types.
    Outcome.Reset         = true;
    Outcome.Request.Cause = Escape.Cause;
    Outcome.Request.Type  = (Escape.Kind == ResetKind::Warm)     ? EfiResetWarm
                          : (Escape.Kind == ResetKind::PowerOff) ? EfiResetShutdown
                                                                 : EfiResetCold;
    Resets.push_back (Outcome.Request);
    Outcome.Fault = QuarantineFault ();
    // The same teardown as ResetInto, but the machine gets its own Escape.Kind instead of one
    // derived back from the EFI reset type.
    mCore.reset ();
    mVariables.DropVolatile ();
    mVariables.SetAtRuntime (false);
    HostMachine ().Reset (Escape.Kind);
    return Outcome;
  } catch (const CoreFault &Fault) {
    Outcome.Fault = Fault.what ();
    return Outcome;
  } catch (const UnmodelledAccess &Fault) {
    Outcome.Fault = Fault.what ();
    return Outcome;
  } catch (const RunawayLoop &Fault) {
    Outcome.Fault = Fault.what ();
    return Outcome;
  }
  // Only the SystemResetEscape path gets here; the others have returned. The request is recorded
  // before the reset is carried out.
  Resets.push_back (Outcome.Request);
  ResetInto (Outcome.Request.Type);
  return Outcome;
}

// Registers SharedObject under a made-up path and then loads and starts it through the boot
// services, as a real loader would. A Name of "Shell" becomes the path "\Shell.efi". Core ()
// builds the POST if none is running.
EFI_STATUS
DxePlatform::LoadAndStartFile (const char *Name, const char *SharedObject, EFI_HANDLE *Image)
{
  std::u16string  FileName = u"\\";
  for (const char *Char = Name; *Char != '\0'; Char++) {
    // Each char is widened on its own, so Name has to be plain ASCII.
    FileName += (char16_t)*Char;
  }
  FileName += u".efi";
  DevicePathBytes  Path = DevicePathAppend (DevicePathEnd (), FilePathNode (FileName));
  HostImageFile    File;
  File.Name         = Name;
  File.SharedObject = SharedObject;
  RegisterFile (Path, File);

  DxeCore     &TheCore = Core ();
  EFI_STATUS  Status   = TheCore.BootServices ()->LoadImage (FALSE, TheCore.CoreImageHandle (),
                                                              (EFI_DEVICE_PATH_PROTOCOL *)Path.data (), nullptr, 0, Image);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return TheCore.BootServices ()->StartImage (*Image, nullptr, nullptr);
}

// Keeps at most one entry per path, so the first match in FindFile is the only one. The whole
// entry is replaced, including a verdict given earlier, so SetVerdict belongs after this call.
void
DxePlatform::RegisterFile (const DevicePathBytes &Path, HostImageFile File)
{
  for (auto &Entry : mFiles) {
    if (Entry.first == Path) {
      Entry.second = std::move (File);
      return;
    }
  }
  mFiles.emplace_back (Path, std::move (File));
}

void
DxePlatform::RegisterBuffer (const std::vector<uint8_t> &Contents, HostImageFile File)
{
  // Equal contents are not merged: FindBuffer returns the entry registered first.
  mBuffers.emplace_back (Contents, std::move (File));
}

void
DxePlatform::SetVerdict (const DevicePathBytes &Path, EFI_STATUS Verdict)
{
  for (auto &Entry : mFiles) {
    if (Entry.first == Path) {
      Entry.second.Verdict = Verdict;
      return;
    }
  }
  // A file found on a volume at load time: the registration carries only the verdict.
  HostImageFile  VerdictOnly;
  VerdictOnly.Verdict = Verdict;
  mFiles.emplace_back (Path, VerdictOnly);
}

// Compares the whole path byte for byte, with sizes first so that memcmp stays inside both. The
// pointer returned is into a vector, so it holds only until the next registration.
const HostImageFile *
DxePlatform::FindFile (const EFI_DEVICE_PATH_PROTOCOL *Path) const
{
  size_t  Size = DevicePathSize (Path);

  for (const auto &Entry : mFiles) {
    if ((Entry.first.size () == Size) && (std::memcmp (Entry.first.data (), Path, Size) == 0)) {
      return &Entry.second;
    }
  }
  return nullptr;
}

// Matches by contents and not by address, so a copy of a registered buffer is found as well.
const HostImageFile *
DxePlatform::FindBuffer (const void *Buffer, size_t Size) const
{
  for (const auto &Entry : mBuffers) {
    if ((Entry.first.size () == Size) && (std::memcmp (Entry.first.data (), Buffer, Size) == 0)) {
      return &Entry.second;
    }
  }
  return nullptr;
}

}  // namespace QzHost

void
HostPlatformReset ()
{
  // The platform goes before the machine is cleared, because the core's destructor still cancels
  // its scheduled events there.
  QzHost::HostDxe ().Reset ();
  QzHost::HostMachine ().Clear ();
  QzHost::HostDxe ().Variables ().Reset ();
  QzHost::ResetServiceFakes ();
  QzHost::ResetDoubles ();
  QzHost::ResetModels ();
}
