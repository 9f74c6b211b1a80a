/** @file  PCD protocols, status-code recorder, SMM communication with its region table, the DXE
           services table and the HOB list of the simulated platform. The per-POST state of each
           lives in the core; the board's set-up (definitions, handlers, HOBs) in the fakes. A PCD
           token the board does not define, or a read of the wrong width, is a core fault: a real
           PCD driver asserts on both. **/
#include "DxeInternal.h"
#include "HostServices.h"

#include <Guid/DxeServices.h>
#include <Guid/HobList.h>
#include <Guid/PiSmmCommunicationRegionTable.h>
#include <Pi/PiDxeCis.h>
#include <Protocol/Pcd.h>
#include <Protocol/PiPcd.h>
#include <Protocol/SmmCommunication.h>
#include <Protocol/StatusCode.h>

#include <cstdlib>
#include <cstring>

namespace QzHost {

//
// PCD store.
//
namespace {

// Backs each simulated platform service with state that CoreService finds by name in a core, while
// the board's definitions, SMM handlers and HOBs sit in process-wide fakes. The fakes must be
// filled before InstallServices runs, because PCD values, SMM regions and HOB bytes are copied out
// of them while the core is set up; SMM handlers are looked up at each call instead. Drivers come
// in through the installed protocol tables, whose plain functions find the current core's state.
// PCD writes, status codes and SMM messages are logged there for the Host functions to read back.
size_t
KindSize (FakePcdStore::Kind Type)
{
  switch (Type) {
    case FakePcdStore::Kind::Uint8:   return 1;
    case FakePcdStore::Kind::Uint16:  return 2;
    case FakePcdStore::Kind::Uint32:  return 4;
    case FakePcdStore::Kind::Uint64:  return 8;
    case FakePcdStore::Kind::Boolean: return 1;
    default:                          return 0;
  }
}

}  // namespace

// Brings a scalar default to the width of its kind, so that a typed read finds all its bytes: a
// Uint32 given only {5} becomes 5, 0, 0, 0, and surplus bytes are cut off. Pointer defaults keep
// their own length. If a token is defined twice in one space, Find returns the earlier entry.
void
FakePcdStore::Define (const EFI_GUID &Space, UINTN Token, const std::string &Name, Kind Type,
                      std::vector<uint8_t> Default, size_t MaxSize)
{
  if (Type != Kind::Pointer) {
    Default.resize (KindSize (Type), 0);
  }
  mDefaults.push_back ({ Space, Token, Name, Type, std::move (Default), std::max (MaxSize, Default.size ()) });
}

// Takes the first bytes of Default as they lie in memory. On a little-endian host 0x12345 as
// Uint16 is stored as 45 23 and reads back as 0x2345. The kind must be a scalar one, as KindSize
// gives 0 for Pointer and no byte would be kept.
void
FakePcdStore::DefineNumber (const EFI_GUID &Space, UINTN Token, const std::string &Name, Kind Type, UINT64 Default)
{
  std::vector<uint8_t>  Bytes ((const uint8_t *)&Default, (const uint8_t *)&Default + KindSize (Type));
  Define (Space, Token, Name, Type, Bytes);
}

FakePcdStore &
HostPcdDefaults ()
{
  static FakePcdStore  Store;
  return Store;
}

// One core's working copy of the PCDs. Writes change only this copy, so the next core starts from
// the defaults again. Entries is filled in the constructor and not resized afterwards, which keeps
// references from Find valid.
class PcdState {
 public:
  struct Entry {
    FakePcdStore::Pcd     Pcd;
    std::vector<uint8_t>  Storage;     // MaxSize bytes, stable for GetPtr
    // Bytes in use at the moment; the rest of Storage is zero.
    size_t                Size;
  };
  // HasSpace tells a registration without a GUID from one with a GUID. Without a space the
  // callback fires for its token number in every token space.
  struct Callback { EFI_GUID Space; bool HasSpace; UINTN Token; VOID *Function; bool Pi; };

  PcdState ()
  {
    for (auto &Pcd : HostPcdDefaults ().Defaults ()) {
      Entry  E;
      E.Pcd = Pcd;
      // The extra byte gives even an empty pointer PCD a real address and leaves a zero behind a
      // value of full length. Set overwrites this buffer in place, so a pointer from Get stays
      // valid and shows later writes.
      E.Storage.assign (std::max<size_t> (Pcd.MaxSize, Pcd.Value.size ()) + 1, 0);
      std::memcpy (E.Storage.data (), Pcd.Value.data (), Pcd.Value.size ());
      E.Size = Pcd.Value.size ();
      Entries.push_back (std::move (E));
    }
  }
  // A null Space accepts the first entry with that token number, whatever its space, so a number
  // used in two spaces needs the calls that take a GUID. An unknown token throws, since the
  // getters have no status to return.
  Entry &Find (const EFI_GUID *Space, UINTN Token)
  {
    for (auto &E : Entries) {
      if ((E.Pcd.Token == Token) && ((Space == nullptr) || GuidEqual (E.Pcd.Space, *Space))) {
        return E;
      }
    }
    throw CoreFault ("PCD token " + std::to_string (Token) +
                     (Space != nullptr ? " of token space " + GuidText (*Space) : std::string ()) +
                     " is not defined on this board");
  }
  // Width 0 marks a pointer read and skips the check. Otherwise a scalar must match exactly: a
  // Uint16 read with width 4 faults. Only the width is compared, so a Boolean read of a Uint8 PCD
  // passes.
  VOID *Get (const EFI_GUID *Space, UINTN Token, size_t Width)
  {
    Entry  &E = Find (Space, Token);
    if ((Width != 0) && (E.Pcd.Type != FakePcdStore::Kind::Pointer) && (KindSize (E.Pcd.Type) != Width)) {
      throw CoreFault ("PCD " + E.Pcd.Name + " read with width " + std::to_string (Width));
    }
    return E.Storage.data ();
  }
  // Checks kind and size, logs the attempt, then stores and notifies, in that order. Size is in
  // and out for pointer writes: with a MaxSize of 16, a write of 20 bytes fails and leaves 16 in
  // *Size, so the caller learns the limit.
  EFI_STATUS Set (const EFI_GUID *Space, UINTN Token, const void *Data, UINTN *Size, bool Pointer, const std::string &Caller)
  {
    Entry       &E = Find (Space, Token);
    EFI_STATUS  Status = EFI_SUCCESS;
    if (Pointer != (E.Pcd.Type == FakePcdStore::Kind::Pointer)) {
      Status = EFI_INVALID_PARAMETER;
    } else if (Pointer && (*Size > E.Pcd.MaxSize)) {
      *Size  = E.Pcd.MaxSize;
      Status = EFI_INVALID_PARAMETER;
    } else if (!Pointer && (*Size != KindSize (E.Pcd.Type))) {
      Status = EFI_INVALID_PARAMETER;
    }
    auto  *Bytes = (const uint8_t *)Data;
    // Logged before the early return, so refused writes appear in HostPcdSets too. Their value is
    // left empty and the status tells why.
    Sets.push_back ({ E.Pcd.Name, std::vector<uint8_t> (Bytes, Bytes + (EFI_ERROR (Status) ? 0 : *Size)), Status, Caller });
    if (EFI_ERROR (Status)) {
      return Status;
    }
    // Clears the whole buffer first so that a shorter value leaves no tail: after 8 bytes and then
    // 3, bytes 3 to 7 read as zero.
    std::memset (E.Storage.data (), 0, E.Storage.size ());
    std::memcpy (E.Storage.data (), Data, *Size);
    E.Size = *Size;
    // Walks a copy because a callback may register or cancel callbacks, which would invalidate
    // iterators into the member. One cancelled during this loop is therefore still called for this
    // write. The new value is already stored, so a callback that reads the PCD sees it.
    for (auto &C : std::vector<Callback> (Callbacks)) {
      if ((C.Token == Token) && (!C.HasSpace || GuidEqual (C.Space, E.Pcd.Space))) {
        ((PCD_PROTOCOL_CALLBACK)C.Function) (C.HasSpace ? &E.Pcd.Space : nullptr, Token, E.Storage.data (), E.Size);
      }
    }
    return EFI_SUCCESS;
  }

  std::vector<Entry>              Entries;
  std::vector<FakePcdStore::Set>  Sets;
  std::vector<Callback>           Callbacks;
  PCD_PROTOCOL                    Protocol;
  EFI_PCD_PROTOCOL                PiProtocol;
};

namespace {

// Looked up at each call and not cached, so the same function pointers serve whichever core is
// current.
PcdState &
Pcds ()
{
  return CoreService<PcdState> (CurrentCore (), "pcd");
}

// The size of T doubles as the expected width, which makes Get fault on a PCD of another width.
template <class T>
T
GetNumber (const EFI_GUID *Space, UINTN Token)
{
  T  Value;
  std::memcpy (&Value, Pcds ().Get (Space, Token, sizeof (T)), sizeof (T));
  return Value;
}

// Passing false for Pointer makes Set refuse a Pointer PCD with EFI_INVALID_PARAMETER, as it does
// a wrong width. An undefined token is harsher and faults in Find.
template <class T>
EFI_STATUS
SetNumber (const EFI_GUID *Space, UINTN Token, T Value, const std::string &Caller)
{
  UINTN  Size = sizeof (T);
  return Pcds ().Set (Space, Token, &Value, &Size, false, Caller);
}

VOID EFIAPI PcdSetSku (IN UINTN SkuId) {}
UINT8 EFIAPI PcdGet8 (IN UINTN T) { return GetNumber<UINT8> (nullptr, T); }
UINT16 EFIAPI PcdGet16 (IN UINTN T) { return GetNumber<UINT16> (nullptr, T); }
UINT32 EFIAPI PcdGet32 (IN UINTN T) { return GetNumber<UINT32> (nullptr, T); }
UINT64 EFIAPI PcdGet64 (IN UINTN T) { return GetNumber<UINT64> (nullptr, T); }
VOID *EFIAPI PcdGetPtr (IN UINTN T) { return Pcds ().Get (nullptr, T, 0); }
BOOLEAN EFIAPI PcdGetBool (IN UINTN T) { return GetNumber<BOOLEAN> (nullptr, T); }
// Gives the current length and not the maximum, so for a pointer PCD it follows the last
// successful write.
UINTN EFIAPI PcdGetSize (IN UINTN T) { return Pcds ().Find (nullptr, T).Size; }
UINT8 EFIAPI PcdGet8Ex (IN CONST EFI_GUID *G, IN UINTN T) { return GetNumber<UINT8> (G, T); }
UINT16 EFIAPI PcdGet16Ex (IN CONST EFI_GUID *G, IN UINTN T) { return GetNumber<UINT16> (G, T); }
UINT32 EFIAPI PcdGet32Ex (IN CONST EFI_GUID *G, IN UINTN T) { return GetNumber<UINT32> (G, T); }
UINT64 EFIAPI PcdGet64Ex (IN CONST EFI_GUID *G, IN UINTN T) { return GetNumber<UINT64> (G, T); }
VOID *EFIAPI PcdGetPtrEx (IN CONST EFI_GUID *G, IN UINTN T) { return Pcds ().Get (G, T, 0); }
BOOLEAN EFIAPI PcdGetBoolEx (IN CONST EFI_GUID *G, IN UINTN T) { return GetNumber<BOOLEAN> (G, T); }
UINTN EFIAPI PcdGetSizeEx (IN CONST EFI_GUID *G, IN UINTN T) { return Pcds ().Find (G, T).Size; }
// The caller is determined here in the protocol function and handed down, so that the log entry
// made in Set can name it.
EFI_STATUS EFIAPI PcdSet8 (IN UINTN T, IN UINT8 V) { return SetNumber (nullptr, T, V, QZ_CALLER ()); }
EFI_STATUS EFIAPI PcdSet16 (IN UINTN T, IN UINT16 V) { return SetNumber (nullptr, T, V, QZ_CALLER ()); }
EFI_STATUS EFIAPI PcdSet32 (IN UINTN T, IN UINT32 V) { return SetNumber (nullptr, T, V, QZ_CALLER ()); }
EFI_STATUS EFIAPI PcdSet64 (IN UINTN T, IN UINT64 V) { return SetNumber (nullptr, T, V, QZ_CALLER ()); }
EFI_STATUS EFIAPI PcdSetBool (IN UINTN T, IN BOOLEAN V) { return SetNumber (nullptr, T, V, QZ_CALLER ()); }
EFI_STATUS EFIAPI PcdSet8Ex (IN CONST EFI_GUID *G, IN UINTN T, IN UINT8 V) { return SetNumber (G, T, V, QZ_CALLER ()); }
EFI_STATUS EFIAPI PcdSet16Ex (IN CONST EFI_GUID *G, IN UINTN T, IN UINT16 V) { return SetNumber (G, T, V, QZ_CALLER ()); }
EFI_STATUS EFIAPI PcdSet32Ex (IN CONST EFI_GUID *G, IN UINTN T, IN UINT32 V) { return SetNumber (G, T, V, QZ_CALLER ()); }
EFI_STATUS EFIAPI PcdSet64Ex (IN CONST EFI_GUID *G, IN UINTN T, IN UINT64 V) { return SetNumber (G, T, V, QZ_CALLER ()); }
EFI_STATUS EFIAPI PcdSetBoolEx (IN CONST EFI_GUID *G, IN UINTN T, IN BOOLEAN V) { return SetNumber (G, T, V, QZ_CALLER ()); }

// A null Buffer passes only together with a length of zero. Size must always be given, because Set
// reads it and may write the limit back.
EFI_STATUS EFIAPI
PcdSetPtr (IN UINTN T, IN OUT UINTN *Size, IN VOID *Buffer)
{
  if ((Size == nullptr) || ((*Size != 0) && (Buffer == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  return Pcds ().Set (nullptr, T, Buffer, Size, true, QZ_CALLER ());
}

EFI_STATUS EFIAPI
PcdSetPtrEx (IN CONST EFI_GUID *G, IN UINTN T, IN OUT UINTN *Size, IN VOID *Buffer)
{
  // A null GUID has to be refused here: further down, a null space means any space, and the write
  // could land on another space's PCD.
  if ((G == nullptr) || (Size == nullptr) || ((*Size != 0) && (Buffer == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  return Pcds ().Set (G, T, Buffer, Size, true, QZ_CALLER ());
}

EFI_STATUS EFIAPI
PcdCallbackOnSet (IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN Token, IN PCD_PROTOCOL_CALLBACK Function)
{
  if (Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Called only for its fault: registering on an undefined token stops here and does not leave a
  // callback that can never fire.
  Pcds ().Find (Guid, Token);
  Pcds ().Callbacks.push_back ({ Guid != nullptr ? *Guid : EFI_GUID {}, Guid != nullptr, Token, (VOID *)Function, false });
  return EFI_SUCCESS;
}

// Removes one registration per call, so a function registered twice for a token needs two cancels.
// EFI_INVALID_PARAMETER means that nothing matched.
EFI_STATUS EFIAPI
PcdCancelCallback (IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN Token, IN PCD_PROTOCOL_CALLBACK Function)
{
  auto  &List = Pcds ().Callbacks;
  for (auto It = List.begin (); It != List.end (); ++It) {
    if ((It->Token == Token) && (It->Function == (VOID *)Function)) {
      List.erase (It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// Steps through the tokens in order of definition. Take is set once the given token has been
// passed, and the next entry in the space is the answer. With tokens 3 and 7, input 0 gives 3, 3
// gives 7, and 7 gives 0 with success as the end mark. An unknown token such as 9 gives
// EFI_NOT_FOUND.
EFI_STATUS EFIAPI
PcdGetNextToken (IN CONST EFI_GUID *Guid OPTIONAL, IN OUT UINTN *Token)
{
  if (Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool  Take = *Token == 0;
  for (auto &E : Pcds ().Entries) {
    if ((Guid != nullptr) && !GuidEqual (E.Pcd.Space, *Guid)) {
      continue;
    }
    if (Take) {
      *Token = E.Pcd.Token;
      return EFI_SUCCESS;
    }
    Take = E.Pcd.Token == *Token;
  }
  if (Take) {
    *Token = 0;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Same walk over token spaces, with null as both start and end mark. Runs of entries with the same
// space count as one, so the definitions of a space must stand together: the order A, A, B yields
// A, B, null, while A, B, A would lead from B back to A.
EFI_STATUS EFIAPI
PcdGetNextTokenSpace (IN OUT CONST EFI_GUID **Guid)
{
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool  Take = *Guid == nullptr;
  const EFI_GUID  *Last = nullptr;
  for (auto &E : Pcds ().Entries) {
    if ((Last != nullptr) && GuidEqual (*Last, E.Pcd.Space)) {
      continue;
    }
    Last = &E.Pcd.Space;
    if (Take) {
      *Guid = &E.Pcd.Space;
      return EFI_SUCCESS;
    }
    Take = GuidEqual (E.Pcd.Space, **Guid);
  }
  if (Take) {
    *Guid = nullptr;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

//
// Status codes.
//
struct StatusCodeState {
  std::vector<StatusCodeRecord>  Records;
  EFI_STATUS_CODE_PROTOCOL       Protocol;
};

// Stores a copy of the report with the machine's current time, since the caller's data need not
// outlive the call.
EFI_STATUS EFIAPI
ReportStatusCode (IN EFI_STATUS_CODE_TYPE Type, IN EFI_STATUS_CODE_VALUE Value, IN UINT32 Instance,
                  IN CONST EFI_GUID *CallerId OPTIONAL, IN EFI_STATUS_CODE_DATA *Data OPTIONAL)
{
  StatusCodeRecord  Record = { Type, Value, Instance, {}, CallerId != nullptr, {}, HostMachine ().NowNs () };
  if (CallerId != nullptr) {
    Record.CallerId = *CallerId;
  }
  if (Data != nullptr) {
    // The payload follows the header, so both sizes count: a 20-byte header with 8 bytes of data
    // copies 28. Two 16-bit sizes can add up to almost 128 KiB; the cap keeps at most 64 KiB of
    // that.
    size_t  Size = std::min<size_t> ((size_t)Data->HeaderSize + Data->Size, 0x10000);
    Record.Data.assign ((const uint8_t *)Data, (const uint8_t *)Data + Size);
  }
  CoreService<StatusCodeState> (CurrentCore (), "status-code").Records.push_back (std::move (Record));
  return EFI_SUCCESS;
}

//
// SMM communication.
//
struct SmmState {
  std::vector<SmmMessage>         Messages;
  std::vector<uint8_t>            Table;
  // Owned blocks whose addresses stand in Table. The destructor frees them, so they live exactly
  // as long as this state.
  std::vector<void *>             Regions;
  ~SmmState ()
  {
    for (void *Region : Regions) {
      std::free (Region);
    }
  }
};

SmmState &
Smm ()
{
  return CoreService<SmmState> (CurrentCore (), "smm");
}

// True if the whole buffer lies within a single region; one that spans two neighbouring regions
// does not count. The end is exclusive: for a region from 0x10000 to 0x12000, 0x100 bytes at
// 0x11F00 fit and 0x101 do not.
bool
InRegion (const void *Buffer, UINTN Size)
{
  auto  &State = Smm ();
  auto  *Table = (const EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *)State.Table.data ();
  if (State.Table.empty ()) {
    return false;
  }
  for (UINT32 Index = 0; Index < Table->NumberOfEntries; Index++) {
    EFI_MEMORY_DESCRIPTOR  Entry;
    std::memcpy (&Entry, State.Table.data () + sizeof (*Table) + Index * Table->DescriptorSize, sizeof (Entry));
    uintptr_t  Start = (uintptr_t)Entry.PhysicalStart, End = Start + Entry.NumberOfPages * EFI_PAGE_SIZE;
    if (((uintptr_t)Buffer >= Start) && ((uintptr_t)Buffer + Size <= End)) {
      return true;
    }
  }
  return false;
}

// Runs the handler directly on the caller's buffer and logs the exchange. The buffer's place is
// only noted in InRegion: a message outside the regions is still delivered. Calls refused for a
// null buffer or a bad size are not logged.
EFI_STATUS EFIAPI
Communicate (IN CONST EFI_SMM_COMMUNICATION_PROTOCOL *This, IN OUT VOID *CommBuffer, IN OUT UINTN *CommSize OPTIONAL)
{
  if (CommBuffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto   *Header = (EFI_SMM_COMMUNICATE_HEADER *)CommBuffer;
  UINTN  Length;
  std::memcpy (&Length, &Header->MessageLength, sizeof (Length));
  // Without CommSize the buffer is taken to end with the message. If the sum wraps, it comes out
  // below the header size and the next check rejects it.
  UINTN  Size = (CommSize != nullptr) ? *CommSize : SMM_COMMUNICATE_HEADER_SIZE + Length;
  // The first test must come first, as it keeps the subtraction in the second from wrapping.
  if ((Size < SMM_COMMUNICATE_HEADER_SIZE) || (Length > Size - SMM_COMMUNICATE_HEADER_SIZE)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  SmmMessage  Message;
  std::memcpy (&Message.Guid, &Header->HeaderGuid, sizeof (EFI_GUID));
  // Copied now because the handler writes its reply over the same bytes.
  Message.Request.assign (Header->Data, Header->Data + Length);
  Message.InRegion = InRegion (CommBuffer, Size);
  const SmmHandler  *Handler = HostSmm ().Handler (Message.Guid);
  UINTN             Reply    = Length;
  // The handler gets the request length in Reply and the full room after the header as capacity.
  // With 64 bytes of room and a 16-byte request it may answer with up to 64. Without a handler
  // Reply stays at the request length, so the logged reply repeats the request.
  Message.Status = (Handler == nullptr) ? EFI_NOT_FOUND
                                        : (*Handler) (Header->Data, &Reply, Size - SMM_COMMUNICATE_HEADER_SIZE);
  // Limits a length reported beyond the capacity, so that the copy below stays inside the buffer:
  // 100 with 64 bytes of room becomes 64.
  if (Reply > Size - SMM_COMMUNICATE_HEADER_SIZE) {
    Reply = Size - SMM_COMMUNICATE_HEADER_SIZE;
  }
  std::memcpy (&Header->MessageLength, &Reply, sizeof (Reply));
  Message.Reply.assign (Header->Data, Header->Data + Reply);
  if (CommSize != nullptr) {
    *CommSize = SMM_COMMUNICATE_HEADER_SIZE + Reply;
  }
  Smm ().Messages.push_back (Message);
  // The caller sees any handler failure as EFI_NOT_FOUND; the handler's own status is kept only in
  // the log.
  return (Message.Status == EFI_SUCCESS) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Allocates the regions, describes them in the table and publishes both protocol and table. If the
// board has no SMM, nothing is installed and Table is not filled, so InRegion finds no region.
void
InstallSmm (DxeCore &Core)
{
  if (HostSmm ().Absent ()) {
    return;
  }
  SmmState  &State = CoreService<SmmState> (Core, "smm");
  auto      &Pages = HostSmm ().RegionPages ();
  // Sized once for the header and all descriptors, because the address of this buffer is published
  // below and a later resize could move it.
  State.Table.assign (sizeof (EDKII_PI_SMM_COMMUNICATION_REGION_TABLE) + Pages.size () * sizeof (EFI_MEMORY_DESCRIPTOR), 0);
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE  Header = { EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_VERSION,
                                                      (UINT32)Pages.size (), sizeof (EFI_MEMORY_DESCRIPTOR), 0 };
  std::memcpy (State.Table.data (), &Header, sizeof (Header));
  for (size_t Index = 0; Index < Pages.size (); Index++) {
    // Regions are counted in whole pages, so each must start on a page boundary.
    void  *Region = std::aligned_alloc (EFI_PAGE_SIZE, Pages[Index] * EFI_PAGE_SIZE);
    std::memset (Region, 0, Pages[Index] * EFI_PAGE_SIZE);
    State.Regions.push_back (Region);
    EFI_MEMORY_DESCRIPTOR  Entry = { EfiConventionalMemory, (uint64_t)(uintptr_t)Region, 0, Pages[Index], 0 };
    std::memcpy (State.Table.data () + sizeof (Header) + Index * sizeof (Entry), &Entry, sizeof (Entry));
  }
  // One interface for the process: Communicate works on the current POST's state, so a driver
  // linked into a test that keeps the pointer from an earlier POST still reaches this one.
  static EFI_SMM_COMMUNICATION_PROTOCOL  Protocol = { Communicate };
  EFI_HANDLE  Handle = nullptr;
  Core.InstallProtocol (&Handle, gEfiSmmCommunicationProtocolGuid, &Protocol);
  Core.BootServices ()->InstallConfigurationTable (&gEdkiiPiSmmCommunicationRegionTableGuid, State.Table.data ());
}

//
// DXE services: no GCD map or dispatcher is modelled beyond what drivers ask of them.
//
struct DxeServicesState {
  EFI_DXE_SERVICES      Table;
  // Published by address as the HOB list, so it must stay unchanged while the core lives.
  std::vector<uint8_t>  Hobs;
  size_t                Dispatches = 0;
};

EFI_STATUS EFIAPI DsAddMemorySpace (EFI_GCD_MEMORY_TYPE, EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DsAllocateMemorySpace (EFI_GCD_ALLOCATE_TYPE, EFI_GCD_MEMORY_TYPE, UINTN, UINT64, EFI_PHYSICAL_ADDRESS *,
                                         EFI_HANDLE, EFI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DsFreeMemorySpace (EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DsRemoveMemorySpace (EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
// Describes any address as one page of write-back system memory. Base is rounded down to its page:
// 0x12345 gives a descriptor that starts at 0x12000.
EFI_STATUS EFIAPI
DsGetMemorySpaceDescriptor (EFI_PHYSICAL_ADDRESS Base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor)
{
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Descriptor = { Base & ~(EFI_PHYSICAL_ADDRESS)(EFI_PAGE_SIZE - 1), EFI_PAGE_SIZE, EFI_MEMORY_UC | EFI_MEMORY_WB,
                  EFI_MEMORY_WB, EfiGcdMemoryTypeSystemMemory, nullptr, nullptr };
  return EFI_SUCCESS;
}
// Accepts the request without storing it, so a descriptor read afterwards shows the same
// attributes as before.
EFI_STATUS EFIAPI DsSetMemorySpaceAttributes (EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI DsSetMemorySpaceCapabilities (EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI DsGetMemorySpaceMap (UINTN *Count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **Map)
{
  return ((Count == nullptr) || (Map == nullptr)) ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DsAddIoSpace (EFI_GCD_IO_TYPE, EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DsAllocateIoSpace (EFI_GCD_ALLOCATE_TYPE, EFI_GCD_IO_TYPE, UINTN, UINT64, EFI_PHYSICAL_ADDRESS *,
                                     EFI_HANDLE, EFI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DsFreeIoSpace (EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DsRemoveIoSpace (EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DsGetIoSpaceDescriptor (EFI_PHYSICAL_ADDRESS, EFI_GCD_IO_SPACE_DESCRIPTOR *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DsGetIoSpaceMap (UINTN *, EFI_GCD_IO_SPACE_DESCRIPTOR **) { return EFI_UNSUPPORTED; }
// Counts the request for HostDispatchCount, so a test can tell that a driver asked for a dispatch.
EFI_STATUS EFIAPI
DsDispatch (VOID)
{
  // Every driver of the board was started by the runner already: nothing is left to dispatch.
  CoreService<DxeServicesState> (CurrentCore (), "dxe-services").Dispatches++;
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI DsSchedule (EFI_HANDLE, CONST EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI DsTrust (EFI_HANDLE, CONST EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI DsProcessFirmwareVolume (CONST VOID *, UINTN, EFI_HANDLE *) { return EFI_UNSUPPORTED; }

// Fills this core's DXE services table and HOB list, then publishes both as configuration tables.
void
InstallDxeServices (DxeCore &Core)
{
  auto  &State = CoreService<DxeServicesState> (Core, "dxe-services");
  std::memset (&State.Table, 0, sizeof (State.Table));
  State.Table.Hdr.Signature  = DXE_SERVICES_SIGNATURE;
  State.Table.Hdr.Revision   = DXE_SERVICES_REVISION;
  State.Table.Hdr.HeaderSize = sizeof (State.Table);
  State.Table.AddMemorySpace            = DsAddMemorySpace;
  State.Table.AllocateMemorySpace       = DsAllocateMemorySpace;
  State.Table.FreeMemorySpace           = DsFreeMemorySpace;
  State.Table.RemoveMemorySpace         = DsRemoveMemorySpace;
  State.Table.GetMemorySpaceDescriptor  = DsGetMemorySpaceDescriptor;
  State.Table.SetMemorySpaceAttributes  = DsSetMemorySpaceAttributes;
  State.Table.GetMemorySpaceMap         = DsGetMemorySpaceMap;
  State.Table.AddIoSpace                = DsAddIoSpace;
  State.Table.AllocateIoSpace           = DsAllocateIoSpace;
  State.Table.FreeIoSpace               = DsFreeIoSpace;
  State.Table.RemoveIoSpace             = DsRemoveIoSpace;
  State.Table.GetIoSpaceDescriptor      = DsGetIoSpaceDescriptor;
  State.Table.GetIoSpaceMap             = DsGetIoSpaceMap;
  State.Table.Dispatch                  = DsDispatch;
  State.Table.Schedule                  = DsSchedule;
  State.Table.Trust                     = DsTrust;
  State.Table.ProcessFirmwareVolume     = DsProcessFirmwareVolume;
  State.Table.SetMemorySpaceCapabilities = DsSetMemorySpaceCapabilities;
  // Must follow the last assignment to the table, since the checksum in the header covers all its
  // fields.
  UpdateTableCrc (&State.Table.Hdr, sizeof (State.Table));
  // The list holds an absolute address into its own buffer. Assigning the returned vector takes
  // over that buffer, so the address stays right; a copy of the vector would still point into the
  // old one.
  State.Hobs = HostHobs ().Build ();
  Core.BootServices ()->InstallConfigurationTable (&gEfiDxeServicesTableGuid, &State.Table);
  Core.BootServices ()->InstallConfigurationTable (&gEfiHobListGuid, State.Hobs.data ());
}

}  // namespace

// Refreshes Value from the live storage and returns the entry of the current core, or null for an
// unknown name. Value is a snapshot: a later write shows up only after another call.
const FakePcdStore::Pcd *
HostPcd (const std::string &Name)
{
  for (auto &E : Pcds ().Entries) {
    if (E.Pcd.Name == Name) {
      E.Pcd.Value.assign (E.Storage.begin (), E.Storage.begin () + E.Size);
      return &E.Pcd;
    }
  }
  return nullptr;
}

// Widens the value to 64 bits by copying it over a zeroed number, so on a little-endian host the
// bytes 34 12 give 0x1234. Of a longer pointer value only the first 8 bytes count, and an empty
// one gives 0.
UINT64
HostPcdNumber (const std::string &Name)
{
  const FakePcdStore::Pcd  *Pcd   = HostPcd (Name);
  UINT64                   Value = 0;
  if (Pcd == nullptr) {
    throw CoreFault ("no PCD " + Name);
  }
  std::memcpy (&Value, Pcd->Value.data (), std::min<size_t> (8, Pcd->Value.size ()));
  return Value;
}

// Refers to the current core's live log in order of the calls, refused writes included.
const std::vector<FakePcdStore::Set> &
HostPcdSets ()
{
  return Pcds ().Sets;
}

const std::vector<StatusCodeRecord> &
HostStatusCodes ()
{
  return CoreService<StatusCodeState> (CurrentCore (), "status-code").Records;
}

// Restores a board with SMM, no handlers and five regions of 24 pages in total. A core that is
// already set up keeps its own regions, but loses the handlers at once.
void
FakeSmm::Reset ()
{
  mHandlers.clear ();
  mRegionPages = { 1, 1, 2, 4, 16 };
  mAbsent      = false;
}

void
FakeSmm::RegisterHandler (const EFI_GUID &Guid, SmmHandler Handler)
{
  mHandlers.emplace_back (Guid, std::move (Handler));
}

// The first handler registered for a GUID wins, so a second one for the same GUID has no effect
// until Reset. The pointer leads into mHandlers and must not be kept across a Reset.
const SmmHandler *
FakeSmm::Handler (const EFI_GUID &Guid) const
{
  for (auto &Entry : mHandlers) {
    if (GuidEqual (Entry.first, Guid)) {
      return &Entry.second;
    }
  }
  return nullptr;
}

FakeSmm &
HostSmm ()
{
  static FakeSmm  Smm;
  return Smm;
}

const std::vector<SmmMessage> &
HostSmmMessages ()
{
  return Smm ().Messages;
}

// Null when no table was built, so callers can tell an absent table from one without entries.
VOID *
HostSmmRegionTable ()
{
  return Smm ().Table.empty () ? nullptr : Smm ().Table.data ();
}

// Lays out the handoff HOB, the ready-made HOBs, the GUID HOBs and the end mark without gaps, as a
// reader steps from one HOB to the next by its length. Entries of mHobs go in byte for byte, so
// each must bring its own header with the right length.
std::vector<uint8_t>
FakeHobList::Build () const
{
  std::vector<uint8_t>         Out;
  EFI_HOB_HANDOFF_INFO_TABLE   Handoff = {};
  Handoff.Header   = { EFI_HOB_TYPE_HANDOFF, sizeof (Handoff), 0 };
  Handoff.Version  = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff.BootMode = BootMode;
  Out.insert (Out.end (), (uint8_t *)&Handoff, (uint8_t *)&Handoff + sizeof (Handoff));
  for (auto &Hob : mHobs) {
    Out.insert (Out.end (), Hob.begin (), Hob.end ());
  }
  for (auto &[Guid, Data] : mGuidHobs) {
    // HOB lengths are multiples of 8. With an 8-byte header, a 16-byte GUID and 5 bytes of data,
    // 29 becomes 32, and the 3 spare bytes are zero. The result must fit the 16-bit length field.
    size_t  Length = ALIGN_VALUE (sizeof (EFI_HOB_GENERIC_HEADER) + sizeof (EFI_GUID) + Data.size (), 8);
    EFI_HOB_GENERIC_HEADER  Header = { EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)Length, 0 };
    size_t  At = Out.size ();
    Out.resize (At + Length, 0);
    std::memcpy (Out.data () + At, &Header, sizeof (Header));
    std::memcpy (Out.data () + At + sizeof (Header), &Guid, sizeof (Guid));
    std::memcpy (Out.data () + At + sizeof (Header) + sizeof (Guid), Data.data (), Data.size ());
  }
  EFI_HOB_GENERIC_HEADER  End = { EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof (EFI_HOB_GENERIC_HEADER), 0 };
  Out.insert (Out.end (), (uint8_t *)&End, (uint8_t *)&End + sizeof (End));
  // The handoff HOB records where the list ends.
  auto  *First = (EFI_HOB_HANDOFF_INFO_TABLE *)Out.data ();
  // Set last because each insert above may move the buffer. The address is that of the end HOB
  // itself and not the byte after it.
  First->EfiEndOfHobList = (EFI_PHYSICAL_ADDRESS)(uintptr_t)(Out.data () + Out.size () - sizeof (End));
  return Out;
}

FakeHobList &
HostHobs ()
{
  static FakeHobList  Hobs;
  return Hobs;
}

size_t
HostDispatchCount ()
{
  return CoreService<DxeServicesState> (CurrentCore (), "dxe-services").Dispatches;
}

// Fills each interface before installing it, so that whoever finds the protocol gets a complete
// table.
void
InstallServices (DxeCore &Core)
{
  PcdState  &Pcd = CoreService<PcdState> (Core, "pcd");
  // The initialisers are positional and must follow the member order of PCD_PROTOCOL. Functions of
  // the same signature could be swapped without a compiler error.
  Pcd.Protocol = { PcdSetSku, PcdGet8, PcdGet16, PcdGet32, PcdGet64, PcdGetPtr, PcdGetBool, PcdGetSize,
                   PcdGet8Ex, PcdGet16Ex, PcdGet32Ex, PcdGet64Ex, PcdGetPtrEx, PcdGetBoolEx, PcdGetSizeEx,
                   PcdSet8, PcdSet16, PcdSet32, PcdSet64, PcdSetPtr, PcdSetBool,
                   PcdSet8Ex, PcdSet16Ex, PcdSet32Ex, PcdSet64Ex, PcdSetPtrEx, PcdSetBoolEx,
                   PcdCallbackOnSet, PcdCancelCallback, PcdGetNextToken, PcdGetNextTokenSpace };
  // This protocol has only the functions that take a GUID. Its callback types are declared
  // separately, hence the casts, but both protocols share one state: a write through one reaches
  // callbacks registered through the other.
  Pcd.PiProtocol = { PcdSetSku, PcdGet8Ex, PcdGet16Ex, PcdGet32Ex, PcdGet64Ex, PcdGetPtrEx, PcdGetBoolEx, PcdGetSizeEx,
                     PcdSet8Ex, PcdSet16Ex, PcdSet32Ex, PcdSet64Ex, PcdSetPtrEx, PcdSetBoolEx,
                     (EFI_PCD_PROTOCOL_CALLBACK_ON_SET)PcdCallbackOnSet, (EFI_PCD_PROTOCOL_CANCEL_CALLBACK)PcdCancelCallback,
                     PcdGetNextToken, PcdGetNextTokenSpace };
  EFI_HANDLE  Handle = nullptr;
  Core.InstallProtocol (&Handle, gPcdProtocolGuid, &Pcd.Protocol);
  // Reuses Handle, so both PCD protocols sit on the same handle.
  Core.InstallProtocol (&Handle, gEfiPcdProtocolGuid, &Pcd.PiProtocol);

  auto  &Codes = CoreService<StatusCodeState> (Core, "status-code");
  Codes.Protocol.ReportStatusCode = ReportStatusCode;
  EFI_HANDLE  CodeHandle = nullptr;
  Core.InstallProtocol (&CodeHandle, gEfiStatusCodeRuntimeProtocolGuid, &Codes.Protocol);

  InstallSmm (Core);
  InstallDxeServices (Core);
}

// Resets the process-wide fakes only. The state of an existing core, such as its PCD values and
// HOB bytes, is its own copy and stays as it is. Call this before the board's set-up, as it drops
// handlers registered earlier.
void
ResetServiceFakes ()
{
  HostPcdDefaults ().Reset ();
  HostSmm ().Reset ();
  HostHobs ().Reset ();
}

}  // namespace QzHost
