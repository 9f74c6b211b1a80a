/** @file  The machine: lifecycle and resets, the virtual clock and its scheduled events, the
           runaway guard, the port and MMIO registries, MSRs, CPUID, CPU state and sparse
           physical memory. PCI lives in Pci.cpp, the core port models in CoreModels.cpp. **/
#include "HostMachine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace QzHost {

namespace {

constexpr uint64_t  kPageSize = 4096;

std::string Hex (uint64_t Value)
{
  char  Text[24];
  snprintf (Text, sizeof (Text), "0x%llX", (unsigned long long)Value);
  return Text;
}

const char *KindName (AccessKind Kind)
{
  switch (Kind) {
    case AccessKind::Io:              return "I/O";
    case AccessKind::Mmio:            return "MMIO";
    case AccessKind::Pci:             return "PCI";
    case AccessKind::Msr:             return "MSR";
    case AccessKind::Cpuid:           return "CPUID";
    case AccessKind::ControlRegister: return "CR";
    case AccessKind::Tsc:             return "TSC";
    case AccessKind::Pause:           return "PAUSE";
    case AccessKind::Physical:        return "physical memory";
    default:                          return "?";
  }
}

uint64_t WidthMask (uint32_t Width)
{
  // Widths of 8 and up take their own branch because shifting a 64-bit value by 64 is undefined.
  // Width 2 gives 0xFFFF, width 0 gives 0.
  return Width >= 8 ? ~0ull : ((1ull << (Width * 8)) - 1);
}

}  // namespace

const char *
ResetKindName (ResetKind Kind)
{
  switch (Kind) {
    case ResetKind::Warm:     return "warm";
    case ResetKind::Cold:     return "cold";
    case ResetKind::Global:   return "global";
    case ResetKind::PowerOff: return "power-off";
    case ResetKind::S3:       return "S3";
  }
  return "?";
}

ResetEscape::ResetEscape (ResetKind Kind, std::string Cause)
  : Kind (Kind), Cause (std::move (Cause))
{
  // The member is read through this-> because the parameter of the same name has already been
  // moved from.
  Message = std::string (ResetKindName (Kind)) + " reset (" + this->Cause + ")";
}

Machine &
HostMachine ()
{
  // Built on the first call, so static objects in other source files can use the machine during
  // their own start-up.
  static Machine  TheMachine;
  return TheMachine;
}

Machine::Machine ()
  : mCmos (mNowNs)
{
  // Rough costs of one access on a client platform; they make polling loops progress in time.
  mCost[(size_t)AccessKind::Io]              = 1000;
  mCost[(size_t)AccessKind::Mmio]            = 200;
  mCost[(size_t)AccessKind::Pci]             = 200;
  mCost[(size_t)AccessKind::Msr]             = 100;
  mCost[(size_t)AccessKind::Cpuid]           = 100;
  mCost[(size_t)AccessKind::ControlRegister] = 20;
  mCost[(size_t)AccessKind::Tsc]             = 20;
  mCost[(size_t)AccessKind::Pause]           = 40;
  mCost[(size_t)AccessKind::Physical]        = 50;
  // Clear leaves mCost alone, so the costs set here, or later through SetAccessCost, outlive it.
  Clear ();
}

//
// Lifecycle.
//
void
Machine::Clear ()
{
  // Everything registered is dropped, including the pointers to register files, which the machine
  // does not own. mNextEventId carries on, so an event id from before a Clear cannot match a later
  // event.
  mPorts.clear ();
  mMmio.clear ();
  mPci.clear ();
  mMsrs.clear ();
  mCpuid.clear ();
  mCpuidHooks.clear ();
  mEvents.clear ();
  mResetHooks.clear ();
  mResettable.clear ();
  mResetHistory.clear ();
  mRam.clear ();
  mPages.clear ();
  mPostCodes.clear ();
  mGlobalResetQuery = nullptr;
  mNowNs            = 0;
  mAccessCount      = 0;
  mAccessLimit      = 100000000ull;
  mEcamBase         = 0xF0000000ull;
  mEcamBuses        = 64;
  mStrictPciWrites  = true;
  mFill             = 0;
  mTscHz            = 2400000000ull;
  mGetsecCapabilities = 0;
  mAcmLaunches.clear ();
  mEnteraccsHook = nullptr;
  mPmTimerPort      = 0x1808;
  mPostLatch        = 0;
  mSerialOutput.clear ();
  mSerialEcho       = false;
  memset (mUart, 0, sizeof (mUart));
  mUartDivisor      = 1;
  mCmos.RemoveBattery ();
  // This must follow the zeroing of mNowNs, as the TSC and PM timer bases are copied from it. The
  // core models come last because they register themselves in the maps emptied above.
  ResetCpu ();
  MapCoreModels ();
}

void
Machine::ResetCpu ()
{
  // PE, ET and NE are set while paging, CD and NW are clear: flat protected mode with caches on.
  // GetsecEnteraccs accepts this value as it is.
  mCr[0] = 0x00000031;
  mCr[1] = mCr[2] = mCr[3] = mCr[4] = 0;
  // The virtual clock never goes back at a reset. Moving the base up to the present makes Tsc ()
  // count from zero again.
  mTscBaseNs      = mNowNs;
  mPmTimerBaseNs  = mNowNs;
  mInterruptFlag  = false;
  mIdtr.Limit     = 0xFFFF;
  mIdtr.Base      = 0;
  // With the enable bit clear, data port reads at 0xCFC give all ones until software writes 0xCF8
  // again.
  mConfigAddress  = 0;
  mResetControl   = 0;
  // The runaway budget is per boot: a run with many resets gets the full mAccessLimit after each
  // one.
  mAccessCount    = 0;
  for (auto &[Index, Entry] : mMsrs) {
    (void)Index;
    // Core-well MSRs fall back at every reset, as both PowerOn and Reset come through here. The
    // callers handle the other wells. The value is stored directly, so no write handler runs.
    if (Entry.PowerWell == Well::Core) {
      Entry.Value = Entry.Reset;
    }
  }
}

void
Machine::PowerOn ()
{
  // Unlike Reset, this adds nothing to mResetHistory and takes no kind. The RAM ranges, the
  // mappings and the clock stay as they are.
  for (auto &[Key, Function] : mPci) {
    (void)Key;
    Function->Config.PowerOn ();
    Function->Hidden = false;
  }
  for (RegisterFile *File : mResettable) {
    File->PowerOn ();
  }
  for (auto &[Index, Entry] : mMsrs) {
    (void)Index;
    // Only RTC-well MSRs keep their value through a power-on.
    if (Entry.PowerWell != Well::Rtc) {
      Entry.Value = Entry.Reset;
    }
  }
  // Events of the previous boot must not fire in the next one. They are dropped before the hooks
  // run, so whatever a hook schedules survives.
  mEvents.clear ();
  mPages.clear ();
  ResetCpu ();
  // Models put their own state right after the register files are back at reset values.
  for (auto &Hook : mResetHooks) {
    Hook (ResetKind::Global);
  }
}

void
Machine::Reset (ResetKind Kind)
{
  // The entry is made first, so a reset hook already finds the current reset at the end of the
  // history.
  mResetHistory.push_back (Kind);
  for (auto &[Key, Function] : mPci) {
    (void)Key;
    Function->Config.Reset (Kind);
    Function->Hidden = false;
  }
  for (RegisterFile *File : mResettable) {
    File->Reset (Kind);
  }
  // Resume-well MSRs lose their value on a global reset only. A cold reset keeps them and restores
  // just the core well, through ResetCpu. RTC-well MSRs are untouched by any kind.
  if (Kind == ResetKind::Global) {
    for (auto &[Index, Entry] : mMsrs) {
      (void)Index;
      if (Entry.PowerWell == Well::Resume) {
        Entry.Value = Entry.Reset;
      }
    }
  }
  mEvents.clear ();
  // Warm and S3 keep memory contents. The other kinds drop the pages, after which RAM reads as
  // mFill bytes again, while the ranges given to AddRam remain.
  if ((Kind != ResetKind::Warm) && (Kind != ResetKind::S3)) {
    mPages.clear ();
  }
  // CPU state is reset before the hooks, so a hook can set a register or MSR without having it
  // overwritten.
  ResetCpu ();
  for (auto &Hook : mResetHooks) {
    Hook (Kind);
  }
}

void
Machine::OnReset (std::function<void (ResetKind)> Hook)
{
  mResetHooks.push_back (std::move (Hook));
}

void
Machine::AddResettable (RegisterFile *File)
{
  // One file may be mapped at several places, and each mapping registers it. Without this test it
  // would be reset once per mapping. The pointer is not owned: the file must stay alive until it
  // is removed or Clear runs.
  if (std::find (mResettable.begin (), mResettable.end (), File) == mResettable.end ()) {
    mResettable.push_back (File);
  }
}

void
Machine::RemoveResettable (RegisterFile *File)
{
  // A file that is not in the list is ignored. Its port and MMIO mappings keep pointing at it and
  // have to be unmapped separately.
  mResettable.erase (std::remove (mResettable.begin (), mResettable.end (), File), mResettable.end ());
}

//
// Clock, events and the guard.
//
void
Machine::AdvanceNs (uint64_t Ns)
{
  mNowNs += Ns;
  RunDueEvents ();
}

void
Machine::RunDueEvents ()
{
  // An event callback may access the machine and so advance time again. The nested call returns at
  // once, and the outer loop, which compares with the updated mNowNs, picks up whatever became due
  // meanwhile.
  if (mInEvents) {
    return;
  }
  mInEvents = true;
  try {
    for (;;) {
      // The earliest event comes first. Equal times go by id, which is the order of scheduling, so
      // runs are repeatable.
      auto  Due = std::min_element (mEvents.begin (), mEvents.end (), [] (const Event &A, const Event &B) {
        return A.AtNs != B.AtNs ? A.AtNs < B.AtNs : A.Id < B.Id;
      });
      if ((Due == mEvents.end ()) || (Due->AtNs > mNowNs)) {
        break;
      }
      // The callback is moved out and its entry erased before the call, since it may schedule or
      // cancel events and thereby invalidate Due.
      auto  Fn = std::move (Due->Fn);
      mEvents.erase (Due);
      Fn ();
    }
  } catch (...) {
    // A callback can leave by exception, for instance to signal a reset. If the flag stayed set,
    // no event would run again.
    mInEvents = false;
    throw;
  }
  mInEvents = false;
}

uint64_t
Machine::Schedule (uint64_t AtNs, std::function<void ()> Fn)
{
  // AtNs is an absolute virtual time, not a delay. A time already past does not run the callback
  // here; it waits for the next RunDueEvents.
  uint64_t  Id = mNextEventId++;
  mEvents.push_back ({ AtNs, Id, std::move (Fn) });
  return Id;
}

void
Machine::Cancel (uint64_t Id)
{
  // An unknown id, or that of an event which has run or is running, removes nothing.
  mEvents.erase (std::remove_if (mEvents.begin (), mEvents.end (), [Id] (const Event &E) { return E.Id == Id; }),
                 mEvents.end ());
}

void
Machine::SetAccessCost (AccessKind Kind, uint64_t Ns)
{
  // A cost of 0 stops the clock for this kind of access, but the accesses still count towards the
  // limit.
  mCost[(size_t)Kind] = Ns;
}

void
Machine::CountAccess (AccessKind Kind, uint64_t Address)
{
  mLastKind    = Kind;
  mLastAddress = Address;
  // With a limit of 100, the 100th access passes and the 101st throws.
  if (++mAccessCount > mAccessLimit) {
    throw RunawayLoop ("runaway loop: " + std::to_string (mAccessLimit) + " accesses without an end (last: " +
                       KindName (Kind) + " " + Hex (Address) + ", virtual time " + std::to_string (mNowNs / 1000) +
                       " us)");
  }
  // Time is charged before the access takes effect, so events that fall due are visible to it. At
  // 5000 ns with an I/O cost of 1000, a status bit set by an event at 6000 is already seen by this
  // read. An event that throws prevents the access.
  AdvanceNs (mCost[(size_t)Kind]);
}

void
Machine::DeadLoop ()
{
  // The order matches RunDueEvents, so the event found here is the one that runs first.
  auto  Next = std::min_element (mEvents.begin (), mEvents.end (), [] (const Event &A, const Event &B) {
    return A.AtNs != B.AtNs ? A.AtNs < B.AtNs : A.Id < B.Id;
  });
  // With no event pending, nothing in the model can change the state any more, so waiting would be
  // endless.
  if (Next == mEvents.end ()) {
    throw RunawayLoop ("CpuDeadLoop reached with nothing that could end it (virtual time " +
                       std::to_string (mNowNs / 1000) + " us)");
  }
  // Time passes until the next event; one that resets throws out of here. If it did not end
  // the loop, a later call runs to the next one.
  if (Next->AtNs > mNowNs) {
    AdvanceNs (Next->AtNs - mNowNs);
  } else {
    RunDueEvents ();
  }
  // Counting a pause per call makes a dead loop kept alive by self-renewing events still reach the
  // access limit.
  CountAccess (AccessKind::Pause);
}

//
// Ports.
//
void
Machine::MapPorts (uint16_t First, uint32_t Count, std::string Name, PortReadFn Read, PortWriteFn Write)
{
  // The end is exclusive: First 0xFFFF with Count 1 gives 0x10000 and passes, Count 2 is refused.
  if ((Count == 0) || ((uint32_t)First + Count > 0x10000)) {
    throw std::logic_error ("port range " + Name + " is empty or beyond 0xFFFF");
  }
  for (auto &[Start, Range] : mPorts) {
    // Both ranges are half-open, so 0x60 to 0x63 and a range starting at 0x64 may adjoin. FindPort
    // depends on ranges never overlapping.
    if ((First < Start + Range.Count) && (Start < First + Count)) {
      throw std::logic_error ("ports " + Name + " at " + Hex (First) + " overlap " + Range.Name + " at " + Hex (Start));
    }
  }
  mPorts[First] = PortRange { First, Count, std::move (Name), std::move (Read), std::move (Write) };
}

void
Machine::MapPorts (uint16_t First, RegisterFile &File)
{
  // The handlers keep this address, so the file must outlive the mapping. They turn the port into
  // an offset within the file.
  RegisterFile  *Target = &File;
  MapPorts (First, File.Size (), File.Name (),
            [Target, First] (uint16_t Port, uint32_t Width) { return Target->Read (Port - First, Width); },
            [Target, First] (uint16_t Port, uint32_t Width, uint64_t Value) { Target->Write (Port - First, Width, Value); });
  AddResettable (Target);
}

void
Machine::UnmapPorts (uint16_t First)
{
  // The key is the first port of a range; a port inside it removes nothing. A mapped register file
  // stays on the reset list.
  mPorts.erase (First);
}

const Machine::PortRange *
Machine::FindPort (uint16_t Port) const
{
  // This finds the first range starting above Port, so the one before it is the only candidate.
  // With ranges at 0x60 (4 ports) and 0x70, port 0x62 steps back to 0x60 and hits, while 0x65
  // steps back to it and misses.
  auto  It = mPorts.upper_bound (Port);
  if (It == mPorts.begin ()) {
    return nullptr;
  }
  --It;
  return (Port < It->first + It->second.Count) ? &It->second : nullptr;
}

bool
Machine::PortMapped (uint16_t Port) const
{
  return FindPort (Port) != nullptr;
}

uint64_t
Machine::IoRead (uint16_t Port, uint32_t Width)
{
  CountAccess (AccessKind::Io, Port);
  const PortRange  *Range = FindPort (Port);
  // An access that starts inside a range but runs past its end is refused, not split between
  // neighbours. A range without a read handler fails the same way.
  if ((Range == nullptr) || (Port + Width > Range->First + Range->Count) || !Range->Read) {
    throw UnmodelledAccess ("I/O read of " + std::to_string (Width) + " bytes at port " + Hex (Port) +
                            (Range ? " (beyond " + Range->Name + ")" : std::string (": nothing decodes it")));
  }
  // The mask keeps surplus high bits from a handler away from the caller.
  return Range->Read (Port, Width) & WidthMask (Width);
}

void
Machine::IoWrite (uint16_t Port, uint32_t Width, uint64_t Value)
{
  CountAccess (AccessKind::Io, Port);
  const PortRange  *Range = FindPort (Port);
  if ((Range == nullptr) || (Port + Width > Range->First + Range->Count) || !Range->Write) {
    throw UnmodelledAccess ("I/O write of " + std::to_string (Width) + " bytes (" + Hex (Value & WidthMask (Width)) +
                            ") at port " + Hex (Port) +
                            (Range ? " (beyond " + Range->Name + ")" : std::string (": nothing decodes it")));
  }
  Range->Write (Port, Width, Value & WidthMask (Width));
}

//
// MMIO.
//
void
Machine::MapMmio (uint64_t Base, uint64_t Size, std::string Name, MmioReadFn Read, MmioWriteFn Write)
{
  // A region ending exactly at 2^64 also counts as wrapping, since its end computes to 0.
  if ((Size == 0) || (Base + Size < Base)) {
    throw std::logic_error ("MMIO region " + Name + " is empty or wraps");
  }
  for (auto &[Start, Region] : mMmio) {
    if ((Base < Start + Region.Size) && (Start < Base + Size)) {
      throw std::logic_error ("MMIO " + Name + " at " + Hex (Base) + " overlaps " + Region.Name + " at " + Hex (Start));
    }
  }
  mMmio[Base] = MmioRegion { Base, Size, std::move (Name), std::move (Read), std::move (Write) };
}

void
Machine::MapMmio (uint64_t Base, RegisterFile &File)
{
  RegisterFile  *Target = &File;
  MapMmio (Base, File.Size (), File.Name (),
           [Target] (uint64_t Offset, uint32_t Width) { return Target->Read ((uint32_t)Offset, Width); },
           [Target] (uint64_t Offset, uint32_t Width, uint64_t Value) { Target->Write ((uint32_t)Offset, Width, Value); });
  AddResettable (Target);
}

void
Machine::UnmapMmio (uint64_t Base)
{
  mMmio.erase (Base);
}

const Machine::MmioRegion *
Machine::FindMmio (uint64_t Address) const
{
  auto  It = mMmio.upper_bound (Address);
  if (It == mMmio.begin ()) {
    return nullptr;
  }
  --It;
  // Comparing the offset with the size avoids computing the region's end.
  return (Address - It->first < It->second.Size) ? &It->second : nullptr;
}

bool
Machine::MmioMapped (uint64_t Address) const
{
  return FindMmio (Address) != nullptr;
}

uint64_t
Machine::MmioRead (uint64_t Address, uint32_t Width)
{
  CountAccess (AccessKind::Mmio, Address);
  const MmioRegion  *Region = FindMmio (Address);
  // Regions take precedence over RAM, so a device mapped over memory hides it. An access running
  // past the region's end throws and does not continue in RAM.
  if (Region != nullptr) {
    if ((Address - Region->Base + Width > Region->Size) || !Region->Read) {
      throw UnmodelledAccess ("MMIO read of " + std::to_string (Width) + " bytes at " + Hex (Address) + " beyond " +
                              Region->Name);
    }
    return Region->Read (Address - Region->Base, Width) & WidthMask (Width);
  }
  if (IsRam (Address, Width)) {
    // Value starts at zero because only Width bytes are copied into its low end, on a
    // little-endian host. Width may be at most 8.
    uint64_t  Value = 0;
    ReadPhysical (Address, &Value, Width);
    return Value;
  }
  throw UnmodelledAccess ("MMIO read of " + std::to_string (Width) + " bytes at " + Hex (Address) +
                          ": nothing decodes it");
}

void
Machine::MmioWrite (uint64_t Address, uint32_t Width, uint64_t Value)
{
  CountAccess (AccessKind::Mmio, Address);
  Value &= WidthMask (Width);
  const MmioRegion  *Region = FindMmio (Address);
  if (Region != nullptr) {
    if ((Address - Region->Base + Width > Region->Size) || !Region->Write) {
      throw UnmodelledAccess ("MMIO write of " + std::to_string (Width) + " bytes (" + Hex (Value) + ") at " +
                              Hex (Address) + " beyond " + Region->Name);
    }
    Region->Write (Address - Region->Base, Width, Value);
    return;
  }
  if (IsRam (Address, Width)) {
    WritePhysical (Address, &Value, Width);
    return;
  }
  throw UnmodelledAccess ("MMIO write of " + std::to_string (Width) + " bytes (" + Hex (Value) + ") at " +
                          Hex (Address) + ": nothing decodes it");
}

//
// MSRs.
//
void
Machine::DefineMsr (uint32_t Index, uint64_t ResetValue, uint64_t ReadOnlyMask, Well PowerWell, MsrReadFn Read,
                    MsrWriteFn Write)
{
  // Defining an index again replaces the entry, including its current value. Bits set in
  // ReadOnlyMask cannot be changed by WriteMsr.
  mMsrs[Index] = MsrEntry { ResetValue, ResetValue, ReadOnlyMask, PowerWell, std::move (Read), std::move (Write) };
}

bool
Machine::MsrDefined (uint32_t Index) const
{
  return mMsrs.count (Index) != 0;
}

uint64_t
Machine::Msr (uint32_t Index) const
{
  // Msr and SetMsr are the host-side view: no time is charged, no handler runs and the read-only
  // mask does not apply. An undefined index is a logic error here, whereas ReadMsr and WriteMsr
  // report an unmodelled access.
  auto  It = mMsrs.find (Index);
  if (It == mMsrs.end ()) {
    throw std::logic_error ("MSR " + Hex (Index) + " is not defined");
  }
  return It->second.Value;
}

void
Machine::SetMsr (uint32_t Index, uint64_t Value)
{
  auto  It = mMsrs.find (Index);
  if (It == mMsrs.end ()) {
    throw std::logic_error ("MSR " + Hex (Index) + " is not defined");
  }
  It->second.Value = Value;
}

uint64_t
Machine::ReadMsr (uint32_t Index)
{
  CountAccess (AccessKind::Msr, Index);
  auto  It = mMsrs.find (Index);
  if (It == mMsrs.end ()) {
    throw UnmodelledAccess ("RDMSR " + Hex (Index) + ": MSR not modelled");
  }
  // A read handler receives the stored value, and what it returns is the result.
  return It->second.Read ? It->second.Read (Index, It->second.Value) : It->second.Value;
}

void
Machine::WriteMsr (uint32_t Index, uint64_t Value)
{
  CountAccess (AccessKind::Msr, Index);
  auto  It = mMsrs.find (Index);
  if (It == mMsrs.end ()) {
    throw UnmodelledAccess ("WRMSR " + Hex (Index) + " <- " + Hex (Value) + ": MSR not modelled");
  }
  uint64_t  Old = It->second.Value;
  // Read-only bits keep their old value without an error. With Old 0x12, ReadOnly 0x0F and Value
  // 0xA5 the result is 0xA2.
  It->second.Value = (Old & It->second.ReadOnly) | (Value & ~It->second.ReadOnly);
  if (It->second.Write) {
    // The handler runs after the store and gets the value as written, before masking. The
    // effective one is available through Msr ().
    It->second.Write (Index, Old, Value);
  }
}

//
// CPUID.
//
void
Machine::SetCpuid (uint32_t Leaf, uint32_t Subleaf, uint32_t Eax, uint32_t Ebx, uint32_t Ecx, uint32_t Edx)
{
  // The leaf forms the upper half of the key: leaf 0xB, subleaf 1 becomes 0xB00000001. Setting the
  // same pair again replaces the answer.
  mCpuid[((uint64_t)Leaf << 32) | Subleaf] = { Eax, Ebx, Ecx, Edx };
}

void
Machine::ClearCpuid ()
{
  mCpuid.clear ();
  mCpuidHooks.clear ();
}

void
Machine::Cpuid (uint32_t Leaf, uint32_t Subleaf, uint32_t Registers[4])
{
  CountAccess (AccessKind::Cpuid, Leaf);
  auto  It = mCpuid.find (((uint64_t)Leaf << 32) | Subleaf);
  // An exact subleaf wins over the catch-all. After SetProcessor, leaf 0xB subleaf 1 has its own
  // entry, while subleaf 5 falls back to the kAnySubleaf one.
  if (It == mCpuid.end ()) {
    It = mCpuid.find (((uint64_t)Leaf << 32) | kAnySubleaf);
  }
  if (It == mCpuid.end ()) {
    throw UnmodelledAccess ("CPUID leaf " + Hex (Leaf) + " subleaf " + Hex (Subleaf) + " not modelled");
  }
  for (int Index = 0; Index < 4; Index++) {
    Registers[Index] = It->second[Index];
  }
  // The registers are already copied, so a hook that changes the table affects later queries only.
  for (const auto &Hook : mCpuidHooks) {
    Hook (Leaf, Subleaf);
  }
}

void
Machine::SetProcessor (uint32_t Signature, uint32_t Cores, uint32_t Threads, uint32_t ApicId)
{
  uint32_t  Logical = Cores * Threads;
  // The vendor text is spread over EBX, EDX, ECX in that order, while the arguments run EBX, ECX,
  // EDX. That is why the last two parts look swapped.
  SetCpuid (0, kAnySubleaf, 0x16, 0x756E6547, 0x6C65746E, 0x49656E69);                 // "GenuineIntel"
  // SSE3..SSE4.2, VMX (5), SMX (6), x2APIC; EDX with FPU..SSE2 (bit 26) and HTT.
  SetCpuid (1, kAnySubleaf, Signature, (ApicId << 24) | ((Logical & 0xFF) << 16) | (8 << 8), 0x7FFAFBFF, 0xBFEBFBFF);
  SetCpuid (7, kAnySubleaf, 0, 0x029C6FBF, 0, 0x9C000000);
  // In leaf 0xB, ECX bits 15:8 give the level type: 1 for threads, 2 for cores. The catch-all
  // entry returns type 0, which ends software's walk through the levels.
  SetCpuid (0xB, 0, 1, Threads, 0x100, ApicId);
  SetCpuid (0xB, 1, 4, Logical, 0x201, ApicId);
  SetCpuid (0xB, kAnySubleaf, 0, 0, 0, ApicId);
  SetCpuid (0x80000000, kAnySubleaf, 0x80000008, 0, 0, 0);
  SetCpuid (0x80000001, kAnySubleaf, 0, 0, 0x121, 0x2C100800);
  SetCpuid (0x80000008, kAnySubleaf, 0x3027, 0, 0, 0);                                  // 39-bit physical
}

//
// Control registers and the TSC.
//
uint64_t
Machine::ControlRegister (uint32_t Number) const
{
  // mCr has a slot for CR1, but the register is reserved and must not be reachable.
  if ((Number > 4) || (Number == 1)) {
    throw UnmodelledAccess ("read of CR" + std::to_string (Number) + ": no such control register");
  }
  return mCr[Number];
}

void
Machine::SetControlRegister (uint32_t Number, uint64_t Value)
{
  if ((Number > 4) || (Number == 1)) {
    throw UnmodelledAccess ("write of CR" + std::to_string (Number) + ": no such control register");
  }
  mCr[Number] = Value;
}

uint32_t
Machine::GetsecCapabilities () const
{
  // Bit 14 is SMXE. ResetCpu clears CR4, so software has to set it again after each reset.
  if ((mCr[4] & (1u << 14)) == 0) {
    throw UnmodelledAccess ("GETSEC with CR4.SMXE clear raises #UD");
  }
  return mGetsecCapabilities;
}

void
Machine::GetsecEnteraccs (uint32_t Ebx, uint32_t Ecx, uint32_t Esi)
{
  CountAccess (AccessKind::ControlRegister);
  if ((mCr[4] & (1u << 14)) == 0) {
    throw UnmodelledAccess ("GETSEC[ENTERACCS] with CR4.SMXE clear raises #UD");
  }
  // Bits 30 and 29 are CD and NW, bit 5 is NE and bit 0 is PE.
  if ((mCr[0] & ((1ull << 30) | (1ull << 29))) != 0 || (mCr[0] & (1ull << 5)) == 0 || (mCr[0] & 1) == 0) {
    throw UnmodelledAccess ("GETSEC[ENTERACCS] raises #GP: CR0 = 0x" + std::to_string (mCr[0]) +
                            " (needs PE and NE, CD and NW clear)");
  }
  // The module must start on a 4 KB boundary, and its size must be a nonzero multiple of 64 bytes.
  if ((Ebx & 0xFFF) != 0 || Ecx == 0 || (Ecx & 0x3F) != 0) {
    throw UnmodelledAccess ("GETSEC[ENTERACCS] raises #GP: ACM at " + std::to_string (Ebx) + ", size " +
                            std::to_string (Ecx));
  }
  // The hook runs before the snapshot, so its changes to registers or MSRs appear in the record.
  // If it throws, no launch is recorded.
  if (mEnteraccsHook) {
    mEnteraccsHook (Esi);
  }
  AcmLaunch  Launch;
  Launch.Ebx = Ebx;
  Launch.Ecx = Ecx;
  Launch.Esi = Esi;
  Launch.Cr0 = mCr[0];
  Launch.Cr4 = mCr[4];
  Launch.InterruptFlag = mInterruptFlag;
  Launch.TimeNs = mNowNs;
  if (MsrDefined (0xFE) && MsrDefined (0x2FF)) {
    Launch.MtrrDefType = Msr (0x2FF);
    // The low byte of MSR 0xFE is the number of variable MTRRs. Pair 3 has its base in 0x206 and
    // its mask in 0x207. Undefined pairs are skipped, so a position in Mtrrs need not equal the
    // pair number.
    for (uint32_t Pair = 0; Pair < (Msr (0xFE) & 0xFF); Pair++) {
      if (MsrDefined (0x200 + 2 * Pair) && MsrDefined (0x201 + 2 * Pair)) {
        Launch.Mtrrs.push_back ({ Msr (0x200 + 2 * Pair), Msr (0x201 + 2 * Pair) });
      }
    }
  }
  mAcmLaunches.push_back (std::move (Launch));
}

uint64_t
Machine::Tsc () const
{
  uint64_t  Ns = mNowNs - mTscBaseNs;
  // Whole seconds and the remainder are scaled apart because Ns * mTscHz would overflow 64 bits
  // after about 7.7 s at 2.4 GHz. For 1.5 s the parts are 2400000000 and 1200000000, together
  // 3600000000 ticks.
  return (Ns / 1000000000ull) * mTscHz + ((Ns % 1000000000ull) * (mTscHz / 1000)) / 1000000ull;
}

//
// Physical memory.
//
void
Machine::AddRam (uint64_t Base, uint64_t Size)
{
  if ((Size == 0) || (Base + Size < Base)) {
    throw std::logic_error ("RAM range at " + Hex (Base) + " is empty or wraps");
  }
  // Only the range is noted. Storage is created page by page on the first write.
  mRam.push_back ({ Base, Size });
}

void
Machine::ClearRam ()
{
  mRam.clear ();
  mPages.clear ();
}

bool
Machine::IsRam (uint64_t Address, uint64_t Size) const
{
  // Ranges may adjoin: walk them until the whole span is covered.
  uint64_t  Cursor = Address;
  uint64_t  End    = Address + Size;
  if (End < Address) {
    return false;
  }
  bool  Progress = true;
  // Each pass moves Cursor to the end of a range containing it, so the order of the ranges does
  // not matter. With RAM at 0 and 0x1000, each 0x1000 long, 16 bytes at 0xFF8 move it to 0x1000,
  // then 0x2000, past the end 0x1008. A pass without progress means a gap.
  while ((Cursor < End) && Progress) {
    Progress = false;
    for (auto &[Base, Length] : mRam) {
      if ((Cursor >= Base) && (Cursor - Base < Length)) {
        Cursor   = Base + Length;
        Progress = true;
      }
    }
  }
  return Cursor >= End;
}

uint8_t *
Machine::Page (uint64_t PageNumber, bool Create)
{
  auto  It = mPages.find (PageNumber);
  if (It != mPages.end ()) {
    return It->second.get ();
  }
  if (!Create) {
    // Reads pass Create as false, so looking at untouched memory allocates nothing.
    return nullptr;
  }
  auto  Fresh = std::make_unique<uint8_t[]> (kPageSize);
  // A new page starts with the fill byte, so bytes not yet written read the same as before the
  // page existed.
  memset (Fresh.get (), mFill, kPageSize);
  uint8_t  *Raw = Fresh.get ();
  mPages[PageNumber] = std::move (Fresh);
  return Raw;
}

void
Machine::ReadPhysical (uint64_t Address, void *Buffer, uint64_t Size)
{
  uint8_t  *Out = (uint8_t *)Buffer;
  for (uint64_t Done = 0; Done < Size;) {
    uint64_t           At     = Address + Done;
    const MmioRegion  *Region = FindMmio (At);
    if (Region != nullptr) {
      // A region without a read handler yields 0xFF here, whereas MmioRead throws. Regions are
      // read one byte at a time, so a copy leaving one can continue in RAM.
      Out[Done++] = Region->Read ? (uint8_t)Region->Read (At - Region->Base, 1) : 0xFF;
      continue;
    }
    // Pages are separate allocations, so a chunk stops at the page end: 0x20 bytes at 0x1FF0
    // become two chunks of 0x10.
    uint64_t  Chunk = std::min (Size - Done, kPageSize - (At % kPageSize));
    if (!IsRam (At, Chunk)) {
      throw UnmodelledAccess ("physical read of " + std::to_string (Size) + " bytes at " + Hex (Address) +
                              " reaches " + Hex (At) + ", which is neither RAM nor a modelled region");
    }
    const uint8_t  *Source = Page (At / kPageSize, false);
    if (Source != nullptr) {
      memcpy (Out + Done, Source + At % kPageSize, Chunk);
    } else {
      memset (Out + Done, mFill, Chunk);
    }
    Done += Chunk;
  }
}

void
Machine::WritePhysical (uint64_t Address, const void *Buffer, uint64_t Size)
{
  const uint8_t  *In = (const uint8_t *)Buffer;
  for (uint64_t Done = 0; Done < Size;) {
    uint64_t           At     = Address + Done;
    const MmioRegion  *Region = FindMmio (At);
    if (Region != nullptr) {
      if (!Region->Write) {
        // Bytes copied before this point stay written.
        throw UnmodelledAccess ("physical write at " + Hex (At) + " into read-only " + Region->Name);
      }
      Region->Write (At - Region->Base, 1, In[Done++]);
      continue;
    }
    uint64_t  Chunk = std::min (Size - Done, kPageSize - (At % kPageSize));
    if (!IsRam (At, Chunk)) {
      throw UnmodelledAccess ("physical write of " + std::to_string (Size) + " bytes at " + Hex (Address) +
                              " reaches " + Hex (At) + ", which is neither RAM nor a modelled region");
    }
    memcpy (Page (At / kPageSize, true) + At % kPageSize, In + Done, Chunk);
    Done += Chunk;
  }
}

}  // namespace QzHost
