/** @file  The simulated PEI foundation (see PeiCore.h). The PPI database keeps install order;
           callback notifies run inside the install (or registration) that satisfies them, dispatch
           notifies at Dispatch (). The HOB list lives at the bottom of the temporary-RAM arena,
           pages come from its top, exactly as the PHIT describes. **/
#include "PeiCore.h"

#include "HostMachine.h"

#include <Ppi/Reset.h>
#include <Ppi/Reset2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace QzHost {

// Serves a PEI services table from one live object, so module code can run in a host process. A
// service call arrives as a plain function, and Core () maps its services pointer back to this
// object, or throws. PPIs and notifies share growing vectors that callbacks may extend while they
// are being walked, while HOBs, pool and pages share one arena whose bounds are kept in the PHIT.
// The pointer is set as the constructor's last step and cleared by the destructor, and
// ResetSystem2 (), which gets no services pointer, reads it directly.
PeiCore  *PeiCore::mCurrent = nullptr;

namespace {

constexpr uint8_t  kPoison = 0xAF;
// PI: the service's provider is not installed yet (an OEM-range error, bits 31 and 29 set).
constexpr EFI_STATUS  kNotAvailableYet = MAX_BIT | (MAX_BIT >> 2) | 2;     // fresh HOB and pool bytes: temporary RAM holds no zeros

bool SameGuid (const EFI_GUID &A, const EFI_GUID &B)
{
  return memcmp (&A, &B, sizeof (EFI_GUID)) == 0;
}

// Throws instead of returning a status, because a wrong services pointer is a mistake in the
// calling code that an ignored error status would hide. The services that take the pointer go
// through here before touching any state.
PeiCore &Core (CONST EFI_PEI_SERVICES **Services)
{
  PeiCore  *Owner = PeiCore::FromServices (Services);
  if (Owner == nullptr) {
    throw std::logic_error ("PEI service called with a services pointer no PeiCore owns");
  }
  return *Owner;
}

}  // namespace

PeiCore::PeiCore ()
  : PeiCore (Options ())
{
}

PeiCore::PeiCore (const Options &Settings)
{
  // Both argument checks come before any global state changes, so a throw here leaves the IDTR,
  // the access table and a running core as they were.
  if (mCurrent != nullptr) {
    throw std::logic_error ("only one PeiCore may exist at a time");
  }
  // The size must be whole pages because the arena's end becomes the first page boundary that
  // AllocatePages () counts down from.
  if ((Settings.TemporaryRamSize < 64 * 1024) || (Settings.TemporaryRamSize % 4096 != 0)) {
    throw std::invalid_argument ("temporary RAM must be a multiple of 4 KB and at least 64 KB");
  }

  // Service slots that are not assigned below stay null.
  memset (&mServices, 0, sizeof (mServices));
  mServices.Hdr.Signature  = PEI_SERVICES_SIGNATURE;
  mServices.Hdr.Revision   = PEI_SERVICES_REVISION;
  mServices.Hdr.HeaderSize = sizeof (EFI_PEI_SERVICES);
  mServices.InstallPpi         = InstallPpi;
  mServices.ReInstallPpi       = ReInstallPpi;
  mServices.LocatePpi          = LocatePpi;
  mServices.NotifyPpi          = NotifyPpi;
  mServices.GetBootMode        = GetBootMode;
  mServices.SetBootMode        = SetBootMode;
  mServices.GetHobList         = GetHobList;
  mServices.CreateHob          = CreateHob;
  mServices.FfsFindNextVolume  = FfsFindNextVolume;
  mServices.FfsFindNextFile    = FfsFindNextFile;
  mServices.FfsFindSectionData = FfsFindSectionData;
  mServices.InstallPeiMemory   = InstallPeiMemory;
  mServices.AllocatePages      = AllocatePages;
  mServices.AllocatePool       = AllocatePool;
  mServices.CopyMem            = CopyMem;
  mServices.SetMem             = SetMem;
  mServices.ReportStatusCode   = ReportStatusCode;
  mServices.ResetSystem        = ResetSystem;
  mServices.ResetSystem2       = ResetSystem2;
  mServices.FreePages          = FreePages;
  mServicesPointer = &mServices;

  // Temporary RAM, page aligned.
  mRamSize = Settings.TemporaryRamSize;
  // One extra page leaves room to round the base up: a raw address ending in 0x1010 becomes 0x1010
  // + 4095 = 0x200F, masked to 0x2000. mRam keeps ownership of the unrounded block.
  mRam     = std::make_unique<uint8_t[]> (mRamSize + 4096);
  mRamBase = (uint8_t *)(((uintptr_t)mRam.get () + 4095) & ~(uintptr_t)4095);
  memset (mRamBase, kPoison, mRamSize);

  mPhit = (EFI_HOB_HANDOFF_INFO_TABLE *)mRamBase;
  memset (mPhit, 0, sizeof (*mPhit));
  mPhit->Header.HobType   = EFI_HOB_TYPE_HANDOFF;
  mPhit->Header.HobLength = sizeof (EFI_HOB_HANDOFF_INFO_TABLE);
  mPhit->Version          = EFI_HOB_HANDOFF_TABLE_VERSION;
  mPhit->BootMode         = Settings.BootMode;
  mPhit->EfiMemoryBottom  = (uintptr_t)mRamBase;
  mPhit->EfiMemoryTop     = (uintptr_t)mRamBase + mRamSize;
  // The free range runs from EfiFreeMemoryBottom, just past the end marker, up to this top. NewHob
  // () raises the bottom, AllocatePages () lowers the top, and the two must not cross.
  mPhit->EfiFreeMemoryTop = mPhit->EfiMemoryTop;
  auto  *End = (EFI_HOB_GENERIC_HEADER *)(mRamBase + sizeof (EFI_HOB_HANDOFF_INFO_TABLE));
  End->HobType   = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof (EFI_HOB_GENERIC_HEADER);
  End->Reserved  = 0;
  mPhit->EfiEndOfHobList     = (uintptr_t)End;
  mPhit->EfiFreeMemoryBottom = (uintptr_t)End + sizeof (EFI_HOB_GENERIC_HEADER);

  // IA-32 keeps the services pointer in the UINTN just below the IDT base.
  const uint32_t  IdtBytes = 256 * 8;
  mIdt = std::make_unique<uint8_t[]> (IdtBytes + 16);
  // The 16 bytes ahead of the table hold the services pointer, so code that reads it from below
  // the IDT base stays inside this allocation. The buffer is zeroed before the pointer is stored,
  // since the reverse order would wipe it.
  uint8_t  *IdtBase = mIdt.get () + 16;
  memset (mIdt.get (), 0, IdtBytes + 16);
  UINTN  Slot = (UINTN)Services ();
  memcpy (IdtBase - sizeof (UINTN), &Slot, sizeof (UINTN));
  // The previous IDTR and access table are kept so the destructor can put them back. The IDTR
  // would otherwise go on pointing into mIdt after that buffer is freed.
  mSavedIdtr = HostMachine ().Idtr ();
  IA32_DESCRIPTOR  Idtr;
  // An IDT limit is the offset of the last valid byte, so 256 entries of 8 bytes give 2048 - 1 =
  // 2047.
  Idtr.Limit = (UINT16)(IdtBytes - 1);
  Idtr.Base  = (UINTN)IdtBase;
  HostMachine ().SetIdtr (Idtr);

  mSavedAccess  = gQzHostAccess;
  gQzHostAccess = Machine::AccessTable ();
  mCurrent      = this;
}

PeiCore::~PeiCore ()
{
  HostMachine ().SetIdtr (mSavedIdtr);
  gQzHostAccess = (CONST QZ_HOST_ACCESS_TABLE *)mSavedAccess;
  mCurrent      = nullptr;
}

PeiCore *
PeiCore::FromServices (CONST EFI_PEI_SERVICES **Services)
{
  // Compares addresses only and does not dereference the argument, so a stray or null pointer
  // simply yields nullptr.
  return ((mCurrent != nullptr) && (Services == mCurrent->Services ())) ? mCurrent : nullptr;
}

// Decides whether the current allocation is made to fail, and uses up one step of the plan each
// time it is asked. With mFailSkip = 2 and mFailCount = 1, two calls succeed, the third fails and
// later ones succeed. While mFailCount is 0 the skip counter is left alone.
bool
PeiCore::AllocationFails ()
{
  if (mFailCount == 0) {
    return false;
  }
  if (mFailSkip > 0) {
    mFailSkip--;
    return false;
  }
  mFailCount--;
  return true;
}

//
// PPIs and notifies.
//
void
PeiCore::RunNotify (const NotifyEntry &Notify, const PpiEntry &Entry)
{
  // The callback's returned status is dropped, so a failing notify does not change the result of
  // the install or registration that triggered it.
  Notify.Descriptor->Notify ((EFI_PEI_SERVICES **)Services (), (EFI_PEI_NOTIFY_DESCRIPTOR *)Notify.Descriptor,
                             Entry.Interface);
}

void
PeiCore::RunCallbacks (const PpiEntry &Entry)
{
  // Notifies registered by these callbacks saw the PPI at their own registration.
  size_t  Count = mNotifies.size ();
  // Walks by index and copies each entry, because a callback may call NotifyPpi () and make the
  // vector reallocate, which would break references and iterators into it.
  for (size_t Index = 0; Index < Count; Index++) {
    NotifyEntry  Notify = mNotifies[Index];
    if (!Notify.Dispatch && SameGuid (Notify.Guid, Entry.Guid)) {
      RunNotify (Notify, Entry);
    }
  }
}

EFI_STATUS EFIAPI
PeiCore::InstallPpi (CONST EFI_PEI_SERVICES **Services, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList)
{
  PeiCore  &Self = Core (Services);
  if (PpiList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The whole list is checked before anything is installed.
  std::vector<PpiEntry>  Added;
  for (CONST EFI_PEI_PPI_DESCRIPTOR *Descriptor = PpiList;; Descriptor++) {
    if (((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) || (Descriptor->Guid == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    // The GUID and interface are copied, but the descriptor is kept by address: LocatePpi () hands
    // it out and ReInstallPpi () matches on it. The caller's descriptor must therefore stay in
    // place after the install.
    Added.push_back ({ Descriptor, *Descriptor->Guid, Descriptor->Ppi, 0, 0 });
    if (Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  for (auto &Entry : Added) {
    // The sequence number identifies this installation for good. Dispatch () uses it to tell apart
    // two installs of the same GUID.
    Entry.Sequence = Self.mNextSequence++;
    Self.mPpis.push_back (Entry);
  }
  // Callbacks start only after the whole list is in the database, so a notify on the first PPI can
  // already locate the last one. Walking the local list keeps the loop valid when a callback
  // installs more PPIs.
  for (auto &Entry : Added) {
    Self.RunCallbacks (Entry);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
PeiCore::ReInstallPpi (CONST EFI_PEI_SERVICES **Services, CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                       CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi)
{
  PeiCore  &Self = Core (Services);
  if ((OldPpi == nullptr) || (NewPpi == nullptr) || (NewPpi->Guid == nullptr) ||
      ((NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  for (auto &Entry : Self.mPpis) {
    // The match is on the descriptor's address, not its GUID, so the caller must pass the very
    // descriptor that was installed. The entry is changed in place and keeps its position, which
    // leaves the instance numbers used by LocatePpi () stable when the GUID is unchanged.
    if (Entry.Descriptor == OldPpi) {
      Entry.Descriptor = NewPpi;
      Entry.Guid       = *NewPpi->Guid;
      Entry.Interface  = NewPpi->Ppi;
      // A new generation makes the entry count as undelivered again, so dispatch notifies that
      // already saw the old interface run once more.
      Entry.Generation++;
      // Callbacks get a copy because they may install PPIs and reallocate mPpis, leaving Entry
      // dangling. Returning straight afterwards also avoids stepping the loop's iterator.
      PpiEntry  Copy = Entry;
      Self.RunCallbacks (Copy);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI
PeiCore::LocatePpi (CONST EFI_PEI_SERVICES **Services, CONST EFI_GUID *Guid, UINTN Instance,
                    EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi)
{
  PeiCore  &Self = Core (Services);
  if ((Guid == nullptr) || (Ppi == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN  Seen = 0;
  for (auto &Entry : Self.mPpis) {
    if (!SameGuid (Entry.Guid, *Guid)) {
      continue;
    }
    // Instances count from 0 in database order, and only entries with a matching GUID advance the
    // count. Asking for instance 1 skips the first match and returns the second.
    if (Seen++ == Instance) {
      if (PpiDescriptor != nullptr) {
        *PpiDescriptor = (EFI_PEI_PPI_DESCRIPTOR *)Entry.Descriptor;
      }
      *Ppi = Entry.Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI
PeiCore::NotifyPpi (CONST EFI_PEI_SERVICES **Services, CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList)
{
  PeiCore  &Self = Core (Services);
  if (NotifyList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<NotifyEntry>  Added;
  for (CONST EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor = NotifyList;; Descriptor++) {
    UINTN  Type = Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES;
    if ((Type == 0) || (Descriptor->Guid == nullptr) || (Descriptor->Notify == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    // The new entries are collected locally first, so a bad descriptor late in the list leaves
    // nothing registered.
    Added.push_back ({ Descriptor, *Descriptor->Guid, (Type & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) != 0 });
    if (Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  Self.mNotifies.insert (Self.mNotifies.end (), Added.begin (), Added.end ());

  // A callback on a PPI that is already installed runs now, once per installed instance.
  size_t  PpiCount = Self.mPpis.size ();
  for (auto &Notify : Added) {
    if (Notify.Dispatch) {
      continue;
    }
    for (size_t Index = 0; Index < PpiCount; Index++) {
      PpiEntry  Entry = Self.mPpis[Index];
      if (SameGuid (Entry.Guid, Notify.Guid)) {
        Self.RunNotify (Notify, Entry);
      }
    }
  }
  return EFI_SUCCESS;
}

// Delivers installed PPIs to dispatch notifies and returns the number of calls made. It repeats
// whole passes until one delivers nothing, because a notify may install a PPI that an earlier
// notify in the list is waiting for.
size_t
PeiCore::Dispatch ()
{
  size_t  Calls = 0;
  for (bool Progress = true; Progress;) {
    Progress = false;
    for (size_t NotifyIndex = 0; NotifyIndex < mNotifies.size (); NotifyIndex++) {
      if (!mNotifies[NotifyIndex].Dispatch) {
        continue;
      }
      for (size_t PpiIndex = 0; PpiIndex < mPpis.size (); PpiIndex++) {
        // Both entries are copied and both loops recheck the vector sizes, since the notify called
        // below may grow either vector.
        PpiEntry     Entry  = mPpis[PpiIndex];
        NotifyEntry  Notify = mNotifies[NotifyIndex];
        if (!SameGuid (Entry.Guid, Notify.Guid)) {
          continue;
        }
        // A delivery is identified by notify, installation and generation. After (0, 3, 0) has
        // run, the pair is skipped, but reinstalling that PPI gives (0, 3, 1), which runs again.
        auto  Key = std::make_tuple (NotifyIndex, Entry.Sequence, Entry.Generation);
        if (std::find (mDelivered.begin (), mDelivered.end (), Key) != mDelivered.end ()) {
          continue;
        }
        // Recorded before the call, so a nested Dispatch () from inside the notify does not
        // deliver the same PPI again.
        mDelivered.push_back (Key);
        RunNotify (Notify, Entry);
        Calls++;
        Progress = true;
      }
    }
  }
  return Calls;
}

VOID *
PeiCore::FindPpi (const EFI_GUID &Guid, size_t Instance) const
{
  for (auto &Entry : mPpis) {
    // The decrement is evaluated only when the GUID matches, so Instance counts matching entries
    // alone. Starting from 1, the first match lowers it to 0 and the second is returned.
    if (SameGuid (Entry.Guid, Guid) && (Instance-- == 0)) {
      return Entry.Interface;
    }
  }
  return nullptr;
}

size_t
PeiCore::PpiCount (const EFI_GUID &Guid) const
{
  size_t  Count = 0;
  for (auto &Entry : mPpis) {
    Count += SameGuid (Entry.Guid, Guid) ? 1 : 0;
  }
  return Count;
}

//
// Boot mode and HOBs.
//
EFI_BOOT_MODE
PeiCore::BootMode () const
{
  return mPhit->BootMode;
}

EFI_STATUS EFIAPI
PeiCore::GetBootMode (CONST EFI_PEI_SERVICES **Services, EFI_BOOT_MODE *BootMode)
{
  PeiCore  &Self = Core (Services);
  if (BootMode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BootMode = Self.mPhit->BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
PeiCore::SetBootMode (CONST EFI_PEI_SERVICES **Services, EFI_BOOT_MODE BootMode)
{
  // The PHIT holds the only copy of the boot mode, so GetBootMode () and code that reads the HOB
  // list directly see the same value.
  Core (Services).mPhit->BootMode = BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
PeiCore::GetHobList (CONST EFI_PEI_SERVICES **Services, VOID **HobList)
{
  PeiCore  &Self = Core (Services);
  if (HobList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HobList = Self.mPhit;
  return EFI_SUCCESS;
}

// Appends a HOB by overwriting the end marker and writing a new marker after it. CreateHob (),
// AllocatePool () and AllocatePages () all come through here, so planned failures and the space
// check apply to each of them. On failure the list is unchanged and *Hob is not written.
EFI_STATUS
PeiCore::NewHob (UINT16 Type, UINT16 Length, VOID **Hob)
{
  if ((Hob == nullptr) || (Length < sizeof (EFI_HOB_GENERIC_HEADER))) {
    return EFI_INVALID_PARAMETER;
  }
  // HOB lengths are rounded up to 8 bytes, so 0x1D becomes 0x20. The sum is done in 32 bits
  // because 0xFFFF rounds to 0x10000, which would wrap to 0 in a UINT16. The limit of 0xFFF8 is
  // the largest multiple of 8 that fits the field.
  uint32_t  Aligned = ((uint32_t)Length + 7) & ~7u;
  if ((Aligned > 0xFFF8) || AllocationFails ()) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint64_t  Free = mPhit->EfiFreeMemoryTop - mPhit->EfiFreeMemoryBottom;
  // Only the rounded length has to be free: the new HOB reuses the old end marker's space, so the
  // list grows by exactly that amount, new marker included.
  if (Free < Aligned) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto  *New = (EFI_HOB_GENERIC_HEADER *)(UINTN)mPhit->EfiEndOfHobList;
  // Everything past the header is filled with the poison byte, so a caller that relies on zeroed
  // fields it never set shows up. The header is then written in full.
  memset ((uint8_t *)New + sizeof (EFI_HOB_GENERIC_HEADER), kPoison, Aligned - sizeof (EFI_HOB_GENERIC_HEADER));
  New->HobType   = Type;
  New->HobLength = (UINT16)Aligned;
  New->Reserved  = 0;
  auto  *End = (EFI_HOB_GENERIC_HEADER *)((uint8_t *)New + Aligned);
  End->HobType   = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof (EFI_HOB_GENERIC_HEADER);
  End->Reserved  = 0;
  mPhit->EfiEndOfHobList     = (uintptr_t)End;
  mPhit->EfiFreeMemoryBottom = (uintptr_t)End + sizeof (EFI_HOB_GENERIC_HEADER);
  *Hob = New;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
PeiCore::CreateHob (CONST EFI_PEI_SERVICES **Services, UINT16 Type, UINT16 Length, VOID **Hob)
{
  return Core (Services).NewHob (Type, Length, Hob);
}

// Collects pointers to the live HOBs, not copies, so a change made through them alters the list
// itself, as FreePages () does. Type 0 means every HOB, the PHIT included, except pool blocks and
// freed entries.
std::vector<EFI_PEI_HOB_POINTERS>
PeiCore::Hobs (uint16_t Type) const
{
  std::vector<EFI_PEI_HOB_POINTERS>  List;
  EFI_PEI_HOB_POINTERS               Hob;
  Hob.Raw = (UINT8 *)mPhit;
  while (!END_OF_HOB_LIST (Hob)) {
    uint16_t  This = GET_HOB_TYPE (Hob);
    bool      Want = (Type == 0) ? ((This != EFI_HOB_TYPE_MEMORY_POOL) && (This != EFI_HOB_TYPE_UNUSED)) : (This == Type);
    if (Want) {
      List.push_back (Hob);
    }
    // A length of 0 would keep the walk on the same HOB forever, and a length below 8 would land
    // it inside a header.
    if (GET_HOB_LENGTH (Hob) < sizeof (EFI_HOB_GENERIC_HEADER)) {
      throw std::logic_error ("HOB list corrupted: a HOB shorter than its header");
    }
    Hob.Raw = (UINT8 *)GET_NEXT_HOB (Hob);
  }
  return List;
}

// Returns a pointer to the payload inside the HOB. The size comes from the rounded HOB length: 5
// bytes of data behind the 24-byte GUID header make 29, stored as 32, so 8 is reported.
VOID *
PeiCore::FindGuidHob (const EFI_GUID &Guid, size_t Instance, size_t *Size) const
{
  for (auto &Hob : Hobs (EFI_HOB_TYPE_GUID_EXTENSION)) {
    if (SameGuid (Hob.Guid->Name, Guid) && (Instance-- == 0)) {
      if (Size != nullptr) {
        *Size = GET_GUID_HOB_DATA_SIZE (Hob.Raw);
      }
      return GET_GUID_HOB_DATA (Hob.Raw);
    }
  }
  return nullptr;
}

// Measures the whole lower part of the arena: the PHIT, HOBs of every type and the end marker, not
// just pool blocks. It is therefore above zero even before the first allocation.
uint32_t
PeiCore::PoolBytesUsed () const
{
  return (uint32_t)(mPhit->EfiFreeMemoryBottom - mPhit->EfiMemoryBottom);
}

uint32_t
PeiCore::PageBytesUsed () const
{
  return (uint32_t)(mPhit->EfiMemoryTop - mPhit->EfiFreeMemoryTop);
}

//
// Memory.
//
EFI_STATUS EFIAPI
PeiCore::AllocatePool (CONST EFI_PEI_SERVICES **Services, UINTN Size, VOID **Buffer)
{
  PeiCore  &Self = Core (Services);
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A pool block is a HOB, so it is bounded by the 16-bit HOB length.
  if (Size > 0xFFF8 - sizeof (EFI_HOB_MEMORY_POOL)) {
    return EFI_OUT_OF_RESOURCES;
  }
  VOID        *Hob;
  EFI_STATUS  Status = Self.NewHob (EFI_HOB_TYPE_MEMORY_POOL, (UINT16)(sizeof (EFI_HOB_MEMORY_POOL) + Size), &Hob);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *Buffer = (EFI_HOB_MEMORY_POOL *)Hob + 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
PeiCore::AllocatePages (CONST EFI_PEI_SERVICES **Services, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                        EFI_PHYSICAL_ADDRESS *Memory)
{
  PeiCore  &Self = Core (Services);
  if (Memory == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  switch (MemoryType) {
    case EfiLoaderCode: case EfiLoaderData: case EfiRuntimeServicesCode: case EfiRuntimeServicesData:
    case EfiBootServicesCode: case EfiBootServicesData: case EfiACPIReclaimMemory: case EfiACPIMemoryNVS:
    case EfiReservedMemoryType:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Widened before multiplying, because 0x100000 pages times 4096 is 2^32, which would become 0 in
  // a 32-bit UINTN and pass the room check.
  uint64_t  Bytes = (uint64_t)Pages * 4096;
  uint64_t  Room  = Self.mPhit->EfiFreeMemoryTop - Self.mPhit->EfiFreeMemoryBottom;
  // The allocation HOB that records the pages must fit below them.
  if (Bytes + sizeof (EFI_HOB_MEMORY_ALLOCATION) > Room) {
    return EFI_OUT_OF_RESOURCES;
  }
  VOID        *Hob;
  EFI_STATUS  Status = Self.NewHob (EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof (EFI_HOB_MEMORY_ALLOCATION), &Hob);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The top moves only once the HOB exists, so a failed NewHob () takes no pages. It drops by
  // whole pages from an aligned end, which keeps each returned address page aligned.
  Self.mPhit->EfiFreeMemoryTop -= Bytes;
  auto  *Allocation = (EFI_HOB_MEMORY_ALLOCATION *)Hob;
  // NewHob () left poison in the body, so the descriptor is cleared first to give its name and
  // reserved fields defined values.
  memset (&Allocation->AllocDescriptor, 0, sizeof (Allocation->AllocDescriptor));
  Allocation->AllocDescriptor.MemoryBaseAddress = Self.mPhit->EfiFreeMemoryTop;
  Allocation->AllocDescriptor.MemoryLength      = Bytes;
  Allocation->AllocDescriptor.MemoryType        = MemoryType;
  *Memory = Self.mPhit->EfiFreeMemoryTop;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
PeiCore::FreePages (CONST EFI_PEI_SERVICES **Services, EFI_PHYSICAL_ADDRESS Memory, UINTN Pages)
{
  PeiCore  &Self = Core (Services);
  for (auto &Hob : Self.Hobs (EFI_HOB_TYPE_MEMORY_ALLOCATION)) {
    auto  &Descriptor = Hob.MemoryAllocation->AllocDescriptor;
    // Both base and length must match one earlier allocation, so freeing part of a range returns
    // EFI_NOT_FOUND.
    if ((Descriptor.MemoryBaseAddress == Memory) && (Descriptor.MemoryLength == (uint64_t)Pages * 4096)) {
      // Only the record is retired. EfiFreeMemoryTop stays put, so the pages are not handed out
      // again and PageBytesUsed () does not drop. A second free of the same range no longer finds
      // a HOB of the allocation type.
      Hob.Header->HobType = EFI_HOB_TYPE_UNUSED;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI
PeiCore::InstallPeiMemory (CONST EFI_PEI_SERVICES **Services, EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength)
{
  PeiCore  &Self = Core (Services);
  // A planned failure is cleared as it is returned and records no memory, so the caller's next
  // attempt can succeed without counting as a second installation.
  if (Self.mInstallFailure != EFI_SUCCESS) {
    EFI_STATUS  Status = Self.mInstallFailure;
    Self.mInstallFailure = EFI_SUCCESS;
    return Status;
  }
  if (!Self.mInstalledMemory.empty ()) {
    // The foundation treats a second installation as fatal.
    throw std::logic_error ("InstallPeiMemory called a second time");
  }
  // The range is only recorded. The HOB list and later allocations stay in temporary RAM.
  Self.mInstalledMemory.push_back ({ MemoryBegin, MemoryLength });
  return EFI_SUCCESS;
}

VOID EFIAPI
PeiCore::CopyMem (VOID *Destination, CONST VOID *Source, UINTN Length)
{
  memmove (Destination, Source, Length);
}

VOID EFIAPI
PeiCore::SetMem (VOID *Buffer, UINTN Size, UINT8 Value)
{
  memset (Buffer, Value, Size);
}

//
// Status codes and resets.
//
EFI_STATUS EFIAPI
PeiCore::ReportStatusCode (CONST EFI_PEI_SERVICES **Services, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                           UINT32 Instance, CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data)
{
  PeiCore     &Self = Core (Services);
  StatusCode  Code {};
  Code.Type        = Type;
  Code.Value       = Value;
  Code.Instance    = Instance;
  Code.HasCallerId = CallerId != nullptr;
  if (CallerId != nullptr) {
    Code.CallerId = *CallerId;
  }
  if (Data != nullptr) {
    // The data block is variable in length: a header of HeaderSize bytes followed by Size bytes.
    // Both are copied, so the record outlives the caller's buffer, and the stored bytes begin with
    // the header.
    size_t  Bytes = (size_t)Data->HeaderSize + Data->Size;
    Code.Data.assign ((const uint8_t *)Data, (const uint8_t *)Data + Bytes);
  }
  Self.mStatusCodes.push_back (std::move (Code));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
PeiCore::ResetSystem (CONST EFI_PEI_SERVICES **Services)
{
  PeiCore  &Self = Core (Services);
  auto     *Ppi  = (EFI_PEI_RESET_PPI *)Self.FindPpi (gEfiPeiResetPpiGuid);
  if (Ppi == nullptr) {
    return kNotAvailableYet;
  }
  return Ppi->ResetSystem (Services);
}

VOID EFIAPI
PeiCore::ResetSystem2 (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData)
{
  if (mCurrent == nullptr) {
    throw std::logic_error ("ResetSystem2 without a PEI core");
  }
  // The PPI is looked up on each call, so one installed or replaced later takes effect at once.
  auto  *Ppi = (EFI_PEI_RESET2_PPI *)mCurrent->FindPpi (gEfiPeiReset2PpiGuid);
  if (Ppi == nullptr) {
    // With nothing to reset the machine, the foundation halts.
    throw RunawayLoop ("ResetSystem2 called with no EFI_PEI_RESET2_PPI installed: the foundation halts");
  }
  Ppi->ResetSystem (ResetType, ResetStatus, DataSize, ResetData);
}

EFI_STATUS EFIAPI
PeiCore::FfsFindNextVolume (CONST EFI_PEI_SERVICES **Services, UINTN Instance, EFI_PEI_FV_HANDLE *VolumeHandle)
{
  // Called only for its check: a foreign services pointer throws here as in the other services.
  // The two file lookups below do the same.
  Core (Services);
  return (VolumeHandle == nullptr) ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;   // the simulation has no volumes
}

EFI_STATUS EFIAPI
PeiCore::FfsFindNextFile (CONST EFI_PEI_SERVICES **Services, UINT8 SearchType, CONST EFI_PEI_FV_HANDLE FvHandle,
                          EFI_PEI_FILE_HANDLE *FileHandle)
{
  Core (Services);
  return (FileHandle == nullptr) ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI
PeiCore::FfsFindSectionData (CONST EFI_PEI_SERVICES **Services, UINT8 SectionType, EFI_PEI_FILE_HANDLE FileHandle,
                             VOID **SectionData)
{
  Core (Services);
  return (SectionData == nullptr) ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

std::string
PeiCore::GuidText (const EFI_GUID &Guid)
{
  // The text is 32 hex digits and 4 dashes, 36 characters, plus the terminator, so 40 bytes are
  // enough.
  char  Text[40];
  snprintf (Text, sizeof (Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
            Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
            Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

}  // namespace QzHost
