/** @file  Pool and pages of the simulated core, with leak tracking (every live allocation knows
           the image that made it), allocation faults, guard bytes that catch a write past the end
           of a pool buffer, and a record of every freed buffer: whether it was zeroed first, and
           what it still held if not (so a test can show that a secret was never freed in the
           clear). Misuse faults as a real core ASSERTs or corrupts its free lists: FreePool of a
           pointer the pool never gave out or already took back, memory services called from an
           ExitBootServices notify. Freed pool stays in a quarantine for the rest of the POST,
           filled with a pattern that the next allocations and the end of the POST check (a write
           after free), so no address is handed out twice within a POST; freed pages lose all
           access. Pool buffers are 8-byte aligned and no more, as the UEFI specification promises.
           Also the memory map and ExitBootServices. **/
#include "DxeInternal.h"

#include <Guid/EventGroup.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace QzHost {

namespace {

// The header puts every buffer at 8 modulo 16: code that needs more alignment than the
// UEFI specification's 8 bytes fails here rather than by chance on a board.
constexpr size_t    kPoolHeader    = 24;
constexpr size_t    kPoolGuard     = 16;
constexpr uint8_t   kGuardByte     = 0xA5;
constexpr uint8_t   kFreshByte     = 0xAF;     // new pool is not zeroed in real firmware either
constexpr uint8_t   kFreedByte     = 0xDF;     // what a quarantined buffer holds
constexpr size_t    kKeepContents  = 0x10000;  // freed contents kept up to this size
constexpr uint64_t  kPoolMagic     = 0x4C4F4F505A51ull;
// Each allocation checks the newest quarantined buffers and a rotating share of the rest.
constexpr size_t    kCheckNewest   = 8;
constexpr size_t    kCheckBudget   = 0x10000;  // bytes of older buffers checked per allocation
// Beyond this many quarantined bytes the oldest buffers are checked a last time and released.
constexpr size_t    kQuarantineMax = 256u << 20;

bool
ValidMemoryType (EFI_MEMORY_TYPE Type)
{
  UINT32  Value = (UINT32)Type;
  if ((Value >= (UINT32)EfiMaxMemoryType) && (Value < 0x70000000u)) {
    return false;
  }
  return (Type != EfiConventionalMemory) && (Type != EfiPersistentMemory) && (Type != EfiUnacceptedMemoryType);
}

bool
AllZero (const uint8_t *Bytes, size_t Size)
{
  for (size_t Index = 0; Index < Size; Index++) {
    if (Bytes[Index] != 0) {
      return false;
    }
  }
  return true;
}

// TRUE when the next allocation is to fail.
bool
TakeAllocationFault (DxeCore &Core)
{
  uint64_t  Serial = ++Core.mAllocSerial;
  if ((Core.mFailFrom != 0) && (Serial >= Core.mFailFrom)) {
    return true;
  }
  return Core.mFailAt.erase (Serial) != 0;
}

std::string
Owner (const std::string &Caller)
{
  return Caller.empty () ? std::string ("the core") : Caller;
}

// The offset of the first byte of a quarantined buffer that is no longer the fill pattern.
size_t
Damaged (const DxeCore::Quarantined &Block)
{
  const uint8_t  *Bytes = Block.Raw + kPoolHeader;
  for (size_t Index = 0; Index < Block.Size; Index++) {
    if (Bytes[Index] != kFreedByte) {
      return Index;
    }
  }
  return SIZE_MAX;
}

void
CheckBlock (const DxeCore::Quarantined &Block)
{
  size_t  Offset = Damaged (Block);
  if (Offset != SIZE_MAX) {
    char  Text[160];
    std::snprintf (Text, sizeof (Text), "pool written after FreePool: byte 0x%zx of a %zu-byte buffer at %p", Offset,
                   Block.Size, (void *)(Block.Raw + kPoolHeader));
    throw CoreFault (std::string (Text) + " (allocated by " + Owner (Block.Caller) + ", freed by " +
                     Owner (Block.FreedBy) + ")");
  }
}

void
CheckRecentQuarantine (DxeCore &Core)
{
  auto    &Blocks = Core.mQuarantine;
  size_t  Count   = Blocks.size ();
  for (size_t Index = Count > kCheckNewest ? Count - kCheckNewest : 0; Index < Count; Index++) {
    CheckBlock (Blocks[Index]);
  }
  size_t  Budget = 0;
  for (size_t Seen = 0; (Seen < Count) && (Budget < kCheckBudget); Seen++) {
    if (Core.mQuarantineCursor >= Count) {
      Core.mQuarantineCursor = 0;
    }
    CheckBlock (Blocks[Core.mQuarantineCursor]);
    Budget += Blocks[Core.mQuarantineCursor].Size + 64;
    Core.mQuarantineCursor++;
  }
}

void
Quarantine (DxeCore &Core, uint8_t *Raw, const DxeCore::Allocation &Allocation, const std::string &FreedBy)
{
  std::memset (Raw + kPoolHeader, kFreedByte, Allocation.Size);
  Core.mQuarantine.push_back ({ Raw, Allocation.Size, Allocation.Caller, FreedBy });
  Core.mQuarantined[Allocation.Address] = FreedBy;
  Core.mQuarantineBytes += Allocation.Size;
  while ((Core.mQuarantineBytes > kQuarantineMax) && (Core.mQuarantine.size () > 1)) {
    DxeCore::Quarantined  Oldest = Core.mQuarantine.front ();
    CheckBlock (Oldest);
    Core.mQuarantine.erase (Core.mQuarantine.begin ());
    Core.mQuarantineCursor = Core.mQuarantineCursor > 0 ? Core.mQuarantineCursor - 1 : 0;
    Core.mQuarantineBytes -= Oldest.Size;
    std::free (Oldest.Raw);
  }
}

// The rules every memory service obeys at its entry.
void
CheckMemoryService (DxeCore &Core, const char *Service)
{
  Core.CheckBootServices (Service);
  if (Core.mInExitNotify) {
    throw CoreFault (std::string (Service) + " called from an ExitBootServices notify: the memory map is final there");
  }
}

VOID *
PoolAllocate (DxeCore &Core, EFI_MEMORY_TYPE Type, size_t Size, const std::string &Caller)
{
  CheckRecentQuarantine (Core);
  if (TakeAllocationFault (Core)) {
    return nullptr;
  }
  auto  *Raw = (uint8_t *)std::aligned_alloc (16, ALIGN_VALUE (kPoolHeader + Size + kPoolGuard, 16));
  if (Raw == nullptr) {
    return nullptr;
  }
  std::memcpy (Raw, &kPoolMagic, sizeof (kPoolMagic));
  std::memcpy (Raw + 8, &Size, sizeof (Size));
  std::memset (Raw + kPoolHeader, kFreshByte, Size);
  std::memset (Raw + kPoolHeader + Size, kGuardByte, kPoolGuard);
  VOID  *Buffer = Raw + kPoolHeader;
  Core.mAllocations[Buffer] = { Buffer, Size, Type, Core.mAllocSerial, Caller, false };
  Core.mPoolBytes += Size;
  Core.mPoolPeak   = std::max (Core.mPoolPeak, Core.mPoolBytes);
  Core.mMapKey++;
  return Buffer;
}

void
RecordFree (DxeCore &Core, const DxeCore::Allocation &Allocation)
{
  DxeCore::Freed  Freed;
  auto            *Bytes = (const uint8_t *)Allocation.Address;

  Freed.Size   = Allocation.Size;
  Freed.Zeroed = AllZero (Bytes, Allocation.Size);
  Freed.Serial = Allocation.Serial;
  Freed.Caller = Allocation.Caller;
  if (!Freed.Zeroed && (Allocation.Size <= kKeepContents)) {
    Freed.Contents.assign (Bytes, Bytes + Allocation.Size);
  }
  Core.mFreed.push_back (std::move (Freed));
}

EFI_STATUS EFIAPI
AllocatePool (IN EFI_MEMORY_TYPE PoolType, IN UINTN Size, OUT VOID **Buffer)
{
  DxeCore  &Core = CurrentCore ();

  CheckMemoryService (Core, "AllocatePool");
  if ((Buffer == nullptr) || !ValidMemoryType (PoolType)) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  if (Size > 0x40000000ull) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = PoolAllocate (Core, PoolType, Size, QZ_CALLER ());
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FreePool (IN VOID *Buffer)
{
  DxeCore  &Core = CurrentCore ();

  CheckMemoryService (Core, "FreePool");
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::string  Caller = QZ_CALLER ();
  auto         It     = Core.mAllocations.find (Buffer);
  if (It == Core.mAllocations.end ()) {
    auto  Freed = Core.mQuarantined.find (Buffer);
    if (Freed != Core.mQuarantined.end ()) {
      throw CoreFault ("FreePool of a buffer already freed (by " + Owner (Freed->second) + "), again by " +
                       Owner (Caller));
    }
    char  Text[80];
    std::snprintf (Text, sizeof (Text), "FreePool of %p, which AllocatePool never returned", Buffer);
    throw CoreFault (std::string (Text) + " (called by " + Owner (Caller) + ")");
  }
  if (It->second.Pages) {
    throw CoreFault ("FreePool of memory from AllocatePages (called by " + Owner (Caller) + ")");
  }
  auto  *Raw = (uint8_t *)Buffer - kPoolHeader;
  for (size_t Index = 0; Index < kPoolGuard; Index++) {
    if (Raw[kPoolHeader + It->second.Size + Index] != kGuardByte) {
      throw CoreFault ("FreePool: " + std::to_string (It->second.Size) + "-byte buffer from " +
                       Owner (It->second.Caller) + " was written past its end");
    }
  }
  RecordFree (Core, It->second);
  Quarantine (Core, Raw, It->second, Caller);
  Core.mPoolBytes -= It->second.Size;
  Core.mAllocations.erase (It);
  Core.mMapKey++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
AllocatePages (IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType, IN UINTN Pages,
               IN OUT EFI_PHYSICAL_ADDRESS *Memory)
{
  DxeCore  &Core = CurrentCore ();

  CheckMemoryService (Core, "AllocatePages");
  if ((Memory == nullptr) || ((UINT32)Type >= (UINT32)MaxAllocateType) || !ValidMemoryType (MemoryType)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Pages == 0) || (Pages > 0x40000)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The host cannot place memory at a chosen address.
  if (Type == AllocateAddress) {
    return EFI_NOT_FOUND;
  }
  CheckRecentQuarantine (Core);
  if (TakeAllocationFault (Core)) {
    return EFI_OUT_OF_RESOURCES;
  }
  int  Flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if ((Type == AllocateMaxAddress) && (*Memory < 0x100000000ull)) {
    Flags |= MAP_32BIT;
  }
  size_t  Size    = (size_t)Pages * EFI_PAGE_SIZE;
  void    *Mapped = mmap (nullptr, Size, PROT_READ | PROT_WRITE, Flags, -1, 0);
  if (Mapped == MAP_FAILED) {
    return EFI_OUT_OF_RESOURCES;
  }
  if ((Type == AllocateMaxAddress) && ((uint64_t)(uintptr_t)Mapped + Size - 1 > *Memory)) {
    munmap (Mapped, Size);
    return EFI_NOT_FOUND;
  }
  std::memset (Mapped, kFreshByte, Size);
  Core.mAllocations[Mapped] = { Mapped, Size, MemoryType, Core.mAllocSerial, QZ_CALLER (), true };
  Core.mMapKey++;
  *Memory = (EFI_PHYSICAL_ADDRESS)(uintptr_t)Mapped;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FreePages (IN EFI_PHYSICAL_ADDRESS Memory, IN UINTN Pages)
{
  DxeCore  &Core = CurrentCore ();

  CheckMemoryService (Core, "FreePages");
  if ((Memory & (EFI_PAGE_SIZE - 1)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto  It = Core.mAllocations.find ((VOID *)(uintptr_t)Memory);
  if ((It == Core.mAllocations.end ()) || !It->second.Pages || (It->second.Size != (size_t)Pages * EFI_PAGE_SIZE)) {
    return EFI_NOT_FOUND;
  }
  RecordFree (Core, It->second);
  // The range stays reserved without access for the rest of the POST: a touch after FreePages
  // crashes at once, and no later allocation gets the address.
  mprotect (It->first, It->second.Size, PROT_NONE);
  Core.mFreedPages.emplace_back (It->first, It->second.Size);
  Core.mAllocations.erase (It);
  Core.mMapKey++;
  return EFI_SUCCESS;
}

constexpr UINTN   kDescriptorSize    = sizeof (EFI_MEMORY_DESCRIPTOR) + 8;   // as real cores report it
constexpr UINT32  kDescriptorVersion = 1;

std::vector<EFI_MEMORY_DESCRIPTOR>
BuildMemoryMap (DxeCore &Core)
{
  std::vector<EFI_MEMORY_DESCRIPTOR>  Map;

  Map.push_back ({ EfiConventionalMemory, 0x0, 0, 0xA0, EFI_MEMORY_WB });
  Map.push_back ({ EfiConventionalMemory, 0x100000, 0, 0x7F00, EFI_MEMORY_WB });
  uint64_t  PoolBytes = 0;
  for (auto &Entry : Core.mAllocations) {
    if (Entry.second.Pages) {
      Map.push_back ({ (UINT32)Entry.second.Type, (uint64_t)(uintptr_t)Entry.first, 0,
                       Entry.second.Size / EFI_PAGE_SIZE, EFI_MEMORY_WB });
    } else {
      PoolBytes += Entry.second.Size;
    }
  }
  // Pool lives in boot-services data pages of its own.
  Map.push_back ({ EfiBootServicesData, 0x8000000, 0, EFI_SIZE_TO_PAGES (PoolBytes) + 1, EFI_MEMORY_WB });
  std::sort (Map.begin (), Map.end (), [] (const auto &A, const auto &B) { return A.PhysicalStart < B.PhysicalStart; });
  return Map;
}

EFI_STATUS EFIAPI
GetMemoryMap (IN OUT UINTN *MemoryMapSize, OUT EFI_MEMORY_DESCRIPTOR *MemoryMap, OUT UINTN *MapKey,
              OUT UINTN *DescriptorSize, OUT UINT32 *DescriptorVersion)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("GetMemoryMap");
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto   Map    = BuildMemoryMap (Core);
  UINTN  Needed = Map.size () * kDescriptorSize;
  if (DescriptorSize != nullptr) {
    *DescriptorSize = kDescriptorSize;
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = kDescriptorVersion;
  }
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if ((MemoryMap == nullptr) || (MapKey == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::memset (MemoryMap, 0, Needed);
  for (size_t Index = 0; Index < Map.size (); Index++) {
    std::memcpy ((uint8_t *)MemoryMap + Index * kDescriptorSize, &Map[Index], sizeof (EFI_MEMORY_DESCRIPTOR));
  }
  *MemoryMapSize = Needed;
  *MapKey        = Core.mMapKey;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
ExitBootServices (IN EFI_HANDLE ImageHandle, IN UINTN MapKey)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("ExitBootServices");
  Core.SignalGroup (gEfiEventBeforeExitBootServicesGuid);
  if (MapKey != Core.mMapKey) {
    return EFI_INVALID_PARAMETER;
  }
  Core.mInExitNotify = true;
  try {
    Core.SignalGroup (gEfiEventExitBootServicesGuid);
  } catch (...) {
    Core.mInExitNotify = false;
    throw;
  }
  Core.mInExitNotify = false;
  // The timer interrupt stops; the watchdog goes with boot services.
  for (auto &Entry : Core.mEvents) {
    Entry.second->TimerArmed = false;
  }
  Core.RescheduleTimers ();
  if (Core.mWatchdogEventId != 0) {
    HostMachine ().Cancel (Core.mWatchdogEventId);
    Core.mWatchdogEventId    = 0;
    Core.mWatchdogDeadlineNs = 0;
  }
  Core.mExited = true;
  HostDxe ().Variables ().SetAtRuntime (true);
  return EFI_SUCCESS;
}

}  // namespace

VOID *
DxeCore::CoreAllocate (size_t Size, const std::string &Caller)
{
  return PoolAllocate (*this, EfiBootServicesData, Size, Caller);
}

void
DxeCore::CheckQuarantine () const
{
  for (const auto &Block : mQuarantine) {
    CheckBlock (Block);
  }
}

void
ReleaseMemory (DxeCore &Core)
{
  for (auto &Entry : Core.mAllocations) {
    if (Entry.second.Pages) {
      munmap (Entry.first, Entry.second.Size);
    } else {
      std::free ((uint8_t *)Entry.first - kPoolHeader);
    }
  }
  Core.mAllocations.clear ();
  for (auto &Block : Core.mQuarantine) {
    std::free (Block.Raw);
  }
  Core.mQuarantine.clear ();
  Core.mQuarantined.clear ();
  for (auto &Range : Core.mFreedPages) {
    munmap (Range.first, Range.second);
  }
  Core.mFreedPages.clear ();
}

std::vector<DxeCore::Allocation>
DxeCore::LiveAllocations () const
{
  std::vector<Allocation>  Out;
  for (auto &Entry : mAllocations) {
    Out.push_back (Entry.second);
  }
  std::sort (Out.begin (), Out.end (), [] (const auto &A, const auto &B) { return A.Serial < B.Serial; });
  return Out;
}

std::vector<DxeCore::Allocation>
DxeCore::Leaks (const std::string &Caller) const
{
  std::vector<Allocation>  Out;
  for (auto &Allocation : LiveAllocations ()) {
    if (Allocation.Caller == Caller) {
      Out.push_back (Allocation);
    }
  }
  return Out;
}

size_t
DxeCore::FreedContaining (const void *Pattern, size_t Size) const
{
  size_t  Count = 0;
  auto    *Bytes = (const uint8_t *)Pattern;

  for (auto &Freed : mFreed) {
    if ((Size != 0) && (Freed.Contents.size () >= Size) &&
        (std::search (Freed.Contents.begin (), Freed.Contents.end (), Bytes, Bytes + Size) != Freed.Contents.end ())) {
      Count++;
    }
  }
  return Count;
}

void
DxeCore::FailAllocation (uint64_t Nth)
{
  mFailAt.insert (mAllocSerial + Nth);
}

void
DxeCore::FailAllocationsFrom (uint64_t Nth)
{
  mFailFrom = mAllocSerial + Nth;
}

void
DxeCore::ClearAllocationFaults ()
{
  mFailAt.clear ();
  mFailFrom = 0;
}

void
FillMemoryServices (EFI_BOOT_SERVICES &Bs)
{
  Bs.AllocatePool     = AllocatePool;
  Bs.FreePool         = FreePool;
  Bs.AllocatePages    = AllocatePages;
  Bs.FreePages        = FreePages;
  Bs.GetMemoryMap     = GetMemoryMap;
  Bs.ExitBootServices = ExitBootServices;
}

}  // namespace QzHost
