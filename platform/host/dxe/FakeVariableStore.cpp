/** @file  The variable store of the simulated platform: GetVariable, GetNextVariableName,
           SetVariable and QueryVariableInfo with the rules of the reference firmware:
           - attribute rules: RT needs BS; unknown bits, RT-less writes after ExitBootServices and
             a rewrite with other attributes are invalid; attributes 0 or size 0 delete; append;
             authenticated writes are not supported and time-based ones are refused (this store
             verifies no signatures);
           - the UEFI global variables (gEfiGlobalVariableGuid) get no checks of their names,
             sizes or contents beyond these rules: OVMF accepts "Boot000a", an odd-sized
             BootOrder or a write of OsIndicationsSupported alike, so the store does too (the
             core's SetVariable faults on a driver's write that breaks the UEFI rules,
             GlobalVariableRules.cpp);
           - limits as QueryVariableInfo reports them in OVMF (4 MiB flash): 0x3FF9C usable NV
             bytes and 0x8400 per NV variable, 0x7FFE4 usable volatile bytes and 0x40000 per
             volatile variable, a variable taking a 0x3C-byte header, its name and its data,
             rounded up to 4 bytes;
           - enumeration walks the volatile store, then the NV store, each in write order (an
             updated variable moves to the end, as on flash).
           Owns the variables and the write log; persistence is a small private file format. **/
#include "DxeInternal.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace QzHost {

namespace {

// The seven bits add up to 0x7F. SetChecked and Query both refuse an attribute word with a bit
// outside this mask, so 0x80 gets EFI_INVALID_PARAMETER.
constexpr UINT32  kAttributeMask = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                   EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                   EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                   EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE;
// Counts the terminating null as well: "Boot0000" has 8 characters and takes 18 bytes. GetNextName
// uses the same number as the size of its copy, so the terminator reaches the caller.
size_t
NameBytes (const std::u16string &Name)
{
  return (Name.size () + 1) * sizeof (CHAR16);
}

// What a variable takes in its store: header, name and data, rounded up to 4 bytes.
uint64_t
Footprint (const std::u16string &Name, size_t DataSize)
{
  // With a 0x3C-byte header, "BootOrder" (20 bytes with its terminator) and 6 bytes of data make
  // 60 + 20 + 6 = 86, which rounds up to 88.
  return ALIGN_VALUE (FakeVariableStore::kVariableHeader + NameBytes (Name) + DataSize, 4ull);
}

}  // namespace

// The GUID goes into a byte vector because EFI_GUID is a plain C struct without comparison
// operators, while a vector compares by content. Equal names under different GUIDs therefore stay
// separate variables.
FakeVariableStore::Key
FakeVariableStore::MakeKey (const std::u16string &Name, const EFI_GUID &Guid)
{
  auto  *Bytes = (const uint8_t *)&Guid;
  return { Name, std::vector<uint8_t> (Bytes, Bytes + sizeof (Guid)) };
}

// Clears the variables together with their order list, since the other methods rely on both
// holding the same keys. Armed faults, the write log, changed NV limits and the runtime state go
// too.
void
FakeVariableStore::Reset ()
{
  mVars.clear ();
  mOrder.clear ();
  mWrites.clear ();
  mSetFaults.clear ();
  mGetFaults.clear ();
  mStoreSize       = kStoreSize;
  mMaxVariableSize = kMaxVariableSize;
  mAtRuntime       = false;
}

// Removes the variables without the NV attribute and keeps the relative order of the rest. The
// write log, armed faults and mAtRuntime are left alone.
void
FakeVariableStore::DropVolatile ()
{
  for (auto It = mOrder.begin (); It != mOrder.end ();) {
    if ((mVars[*It].Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      // The map entry has to go first: It supplies the key, and it is no longer valid once the
      // list entry is erased.
      mVars.erase (*It);
      It = mOrder.erase (It);
    } else {
      ++It;
    }
  }
}

// Stores a variable without checks, limits or a log entry; SetChecked does the checking before it
// calls this, and LoadNv calls it directly. Name and Guid must not refer into the stored variable
// being replaced, because Erase destroys that one before they are read.
void
FakeVariableStore::Put (const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, std::vector<uint8_t> Data)
{
  Key  K = MakeKey (Name, Guid);
  // Erasing first keeps a key from appearing twice in mOrder, and it moves a rewritten variable to
  // the end.
  Erase (Name, Guid);
  // Append describes one write and not the variable, so the bit is not stored. SetChecked depends
  // on this when it compares the stored attributes with Plain.
  mVars[K] = { Name, Guid, Attributes & ~(UINT32)EFI_VARIABLE_APPEND_WRITE, std::move (Data) };
  mOrder.push_back (K);
}

bool
FakeVariableStore::Erase (const std::u16string &Name, const EFI_GUID &Guid)
{
  Key  K = MakeKey (Name, Guid);
  if (mVars.erase (K) == 0) {
    return false;
  }
  // The search result is used without a test for end () because Put adds a key to the map and to
  // mOrder together, so a key just erased from the map is still in the list.
  mOrder.erase (std::find (mOrder.begin (), mOrder.end (), K));
  return true;
}

// Looks past the runtime visibility rule and the armed faults, unlike Get. The pointer refers to
// the stored entry, so it must not be kept across a Put or Erase of that variable.
const FakeVariableStore::Variable *
FakeVariableStore::Find (const std::u16string &Name, const EFI_GUID &Guid) const
{
  auto  It = mVars.find (MakeKey (Name, Guid));
  return It == mVars.end () ? nullptr : &It->second;
}

// Returns copies in plain write order, volatile and NV mixed, whereas GetNextName lists the
// volatile ones first.
std::vector<FakeVariableStore::Variable>
FakeVariableStore::All () const
{
  std::vector<Variable>  Out;
  for (auto &K : mOrder) {
    Out.push_back (mVars.at (K));
  }
  return Out;
}

// Arms a failure for one later Set. An empty Name matches whichever variable is written next; with
// several armed, the earliest matching one is used and removed.
void
FakeVariableStore::FailNextSet (EFI_STATUS Status, const std::u16string &Name)
{
  mSetFaults.push_back ({ Status, Name });
}

void
FakeVariableStore::FailNextGet (EFI_STATUS Status, const std::u16string &Name)
{
  mGetFaults.push_back ({ Status, Name });
}

// Counts by name alone, so the same name under two GUIDs adds up. Writes that failed or hit an
// armed fault count too, but calls that Set refused for their parameters were not logged.
size_t
FakeVariableStore::SetCount (const std::u16string &Name) const
{
  return (size_t)std::count_if (mWrites.begin (), mWrites.end (), [&Name] (const Write &W) { return W.Name == Name; });
}

bool
FakeVariableStore::Visible (const Variable &Var) const
{
  return !mAtRuntime || ((Var.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0);
}

uint64_t
FakeVariableStore::Used (bool NonVolatile) const
{
  uint64_t  Total = 0;
  for (auto &Entry : mVars) {
    if (((Entry.second.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == NonVolatile) {
      Total += Footprint (Entry.second.Name, Entry.second.Data.size ());
    }
  }
  return Total;
}

EFI_STATUS
FakeVariableStore::Get (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data)
{
  if ((Name == nullptr) || (Guid == nullptr) || (DataSize == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Name[0] == 0) {
    return EFI_NOT_FOUND;
  }
  std::u16string  Text = ReadString16 (Name, 0x10000);
  // Faults are looked at before the variable, so an armed one fires even for a name that does not
  // exist.
  for (auto It = mGetFaults.begin (); It != mGetFaults.end (); ++It) {
    if (It->Name.empty () || (It->Name == Text)) {
      // The status is copied out before erase makes the iterator invalid; returning straight away
      // also keeps the loop from using it again.
      EFI_STATUS  Status = It->Status;
      mGetFaults.erase (It);
      return Status;
    }
  }
  const Variable  *Var = Find (Text, *Guid);
  if ((Var == nullptr) || !Visible (*Var)) {
    return EFI_NOT_FOUND;
  }
  // Attributes are filled in before the size test, so a caller that gets EFI_BUFFER_TOO_SMALL has
  // them already.
  if (Attributes != nullptr) {
    *Attributes = Var->Attributes;
  }
  if (*DataSize < Var->Data.size ()) {
    *DataSize = Var->Data.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  // This test comes after the size test so that a size query works: with 6 bytes stored, a null
  // Data and *DataSize 0 yield EFI_BUFFER_TOO_SMALL and the size 6. A null Data is an error once
  // the stated size would be enough.
  if ((Data == nullptr) && !Var->Data.empty ()) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Var->Data.empty ()) {
    std::memcpy (Data, Var->Data.data (), Var->Data.size ());
  }
  *DataSize = Var->Data.size ();
  return EFI_SUCCESS;
}

// Keeps no cursor between calls: the caller's Name and Guid are the position, and the list is
// rebuilt on each call. Writes between two calls can therefore change what comes next.
EFI_STATUS
FakeVariableStore::GetNextName (UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid)
{
  if ((NameSize == nullptr) || (Name == nullptr) || (Guid == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  size_t  MaxChars = *NameSize / sizeof (CHAR16);
  size_t  Length   = 0;
  while ((Length < MaxChars) && (Name[Length] != 0)) {
    Length++;
  }
  if (Length == MaxChars) {
    return EFI_INVALID_PARAMETER;     // not terminated within the buffer the caller described
  }
  // Volatile first, then NV, each in write order.
  std::vector<const Variable *>  Walk;
  for (int Pass = 0; Pass < 2; Pass++) {
    for (auto &K : mOrder) {
      const Variable  &Var = mVars.at (K);
      if ((((Var.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == (Pass == 1)) && Visible (Var)) {
        Walk.push_back (&Var);
      }
    }
  }
  size_t  Next = 0;
  // An empty Name starts the walk at the first entry, and Guid is not read in that case.
  if (Length != 0) {
    std::u16string  Current (Name, Length);
    size_t          Index = 0;
    while ((Index < Walk.size ()) && !((Walk[Index]->Name == Current) && GuidEqual (Walk[Index]->Guid, *Guid))) {
      Index++;
    }
    // The current variable is not in the list, for example because it was deleted since the last
    // call or is hidden at runtime. The walk cannot go on from it.
    if (Index == Walk.size ()) {
      return EFI_INVALID_PARAMETER;
    }
    Next = Index + 1;
  }
  if (Next >= Walk.size ()) {
    return EFI_NOT_FOUND;
  }
  size_t  Needed = NameBytes (Walk[Next]->Name);
  // Name and Guid stay untouched here, so the caller can repeat the call from the same position
  // with a larger buffer.
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (Name, Walk[Next]->Name.c_str (), Needed);
  *Guid     = Walk[Next]->Guid;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

// Checks the pointers, then takes the result from an armed fault or from SetChecked and logs the
// call either way. The log entry holds the attributes and data as passed, not the value the
// variable ends up with.
EFI_STATUS
FakeVariableStore::Set (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, const VOID *Data,
                        const std::string &Caller)
{
  if ((Name == nullptr) || (Name[0] == 0) || (Guid == nullptr) || ((DataSize != 0) && (Data == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string  Text = ReadString16 (Name, 0x10000);
  auto            *Bytes = (const UINT8 *)Data;
  EFI_STATUS      Status = EFI_SUCCESS;
  bool            Faulted = false;

  for (auto It = mSetFaults.begin (); It != mSetFaults.end (); ++It) {
    if (It->Name.empty () || (It->Name == Text)) {
      Status  = It->Status;
      Faulted = true;
      mSetFaults.erase (It);
      break;
    }
  }
  // An armed fault stands in for the whole operation: the store stays unchanged whatever status
  // was armed, even a success code.
  if (!Faulted) {
    Status = SetChecked (Text, *Guid, Attributes, DataSize, Bytes);
  }
  mWrites.push_back ({ Text, *Guid, Attributes,
                       std::vector<uint8_t> (Bytes, Bytes + (Bytes == nullptr ? 0 : DataSize)), Status,
                       HostMachine ().NowNs (), Caller });
  return Status;
}

// Applies the attribute rules, the size limit, the comparison with an existing variable and the
// space check, in that order; the first rule broken decides the status. Nothing is changed before
// the checks for the case at hand have passed.
EFI_STATUS
FakeVariableStore::SetChecked (const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, UINTN DataSize,
                               const UINT8 *Data)
{
  if ((Attributes & ~kAttributeMask) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & (EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_BOOTSERVICE_ACCESS)) == EFI_VARIABLE_RUNTIME_ACCESS) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) {
    return EFI_INVALID_PARAMETER;     // no hardware-error record space is configured
  }
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
    return EFI_SECURITY_VIOLATION;    // this store verifies no signed data
  }
  bool  Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Missing access bits mean deletion even when data is passed. A zero size means deletion too,
  // unless append is set: attributes 0x47 with no data add nothing and remove nothing.
  bool  Delete = ((DataSize == 0) && !Append) || ((Attributes & (EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_BOOTSERVICE_ACCESS)) == 0);
  UINT32  Plain = Attributes & ~(UINT32)EFI_VARIABLE_APPEND_WRITE;

  // After boot services end, a write needs both RT and NV. Attributes of 0 are let through because
  // they ask for a deletion.
  if (mAtRuntime && (Attributes != 0) &&
      ((Attributes & (EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_NON_VOLATILE)) !=
       (EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_NON_VOLATILE))) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t  MaxSize = ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) ? mMaxVariableSize : kMaxVolatileVariableSize;
  if (kVariableHeader + NameBytes (Name) + DataSize > MaxSize) {
    return EFI_INVALID_PARAMETER;
  }
  Key       K        = MakeKey (Name, Guid);
  auto      Existing = mVars.find (K);
  if (Existing != mVars.end ()) {
    if (mAtRuntime && ((Existing->second.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0)) {
      return EFI_WRITE_PROTECTED;
    }
    // Example: a variable stored with 7 (NV+BS+RT) accepts an append with 0x47, because Plain is 7
    // again. Attributes of 0 skip the comparison, so a deletion need not know the stored ones.
    if ((Attributes != 0) && (Plain != Existing->second.Attributes)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Deletion is settled before the space check, so it also works in a full store.
  if (Delete) {
    if (Existing == mVars.end ()) {
      return EFI_NOT_FOUND;
    }
    Erase (Name, Guid);
    return EFI_SUCCESS;
  }
  if (Existing == mVars.end () && (DataSize == 0)) {
    return EFI_SUCCESS;               // an empty append creates nothing, and OVMF calls that success
  }
  std::vector<uint8_t>  NewData;
  // Appending to a variable that does not exist leaves NewData empty at this point and so becomes
  // an ordinary create.
  if (Append && (Existing != mVars.end ())) {
    NewData = Existing->second.Data;
  }
  NewData.insert (NewData.end (), Data, Data + DataSize);
  // The earlier test saw the passed bytes alone; after an append, old and new data together must
  // fit the same limit.
  if (kVariableHeader + NameBytes (Name) + NewData.size () > MaxSize) {
    return EFI_INVALID_PARAMETER;
  }
  bool      NonVolatile = (Plain & EFI_VARIABLE_NON_VOLATILE) != 0;
  uint64_t  OldSize     = (Existing == mVars.end ()) ? 0 : Footprint (Name, Existing->second.Data.size ());
  uint64_t  NewSize     = Footprint (Name, NewData.size ());
  // The old footprint is credited because the new one replaces it: 1000 bytes used, 88 old and 92
  // new give 1004. The subtraction cannot go below zero, since the attribute check above ensures
  // the old variable is counted in the same store.
  if (Used (NonVolatile) - OldSize + NewSize > (NonVolatile ? mStoreSize : kVolatileStoreSize)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Returning before Put also keeps the variable's place in the write order.
  if ((Existing != mVars.end ()) && (Existing->second.Data == NewData)) {
    return EFI_SUCCESS;               // the same data: nothing is written
  }
  Put (Name, Guid, Plain, std::move (NewData));
  return EFI_SUCCESS;
}

EFI_STATUS
FakeVariableStore::Query (UINT32 Attributes, UINT64 *MaxStorage, UINT64 *Remaining, UINT64 *MaxVariable)
{
  if ((MaxStorage == nullptr) || (Remaining == nullptr) || (MaxVariable == nullptr) || (Attributes == 0) ||
      ((Attributes & ~kAttributeMask) != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) {
    return EFI_UNSUPPORTED;
  }
  if (((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) || ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) ||
      (mAtRuntime && ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0))) {
    return EFI_INVALID_PARAMETER;
  }
  // Remaining is held at 0 when the variables take more than the store size, as can happen after
  // the NV limit was lowered.
  bool  NonVolatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  *MaxStorage  = NonVolatile ? mStoreSize : kVolatileStoreSize;
  *Remaining   = *MaxStorage - std::min<uint64_t> (*MaxStorage, Used (NonVolatile));
  *MaxVariable = (NonVolatile ? mMaxVariableSize : kMaxVolatileVariableSize) - kVariableHeader;
  // MaxVariable leaves out the header but still has to cover the name. With 100 bytes remaining
  // and a 60-byte header, at most 40 are reported.
  if (*Remaining < kVariableHeader) {
    *MaxVariable = 0;
  } else if (*Remaining - kVariableHeader < *MaxVariable) {
    *MaxVariable = *Remaining - kVariableHeader;
  }
  return EFI_SUCCESS;
}

//
// Persistence: "QZNV", version, count, then per variable GUID, attributes, name bytes, data
// bytes, name, data (little-endian).
//
bool
FakeVariableStore::SaveNv (const std::string &Path) const
{
  std::ofstream  Out (Path, std::ios::binary | std::ios::trunc);
  if (!Out) {
    return false;
  }
  auto  Put32 = [&Out] (uint32_t Value) { Out.write ((const char *)&Value, 4); };
  std::vector<const Variable *>  Nv;
  // Following mOrder keeps the write order in the file, so LoadNv rebuilds the same enumeration
  // order.
  for (auto &K : mOrder) {
    if ((mVars.at (K).Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
      Nv.push_back (&mVars.at (K));
    }
  }
  Out.write ("QZNV", 4);
  Put32 (1);
  Put32 ((uint32_t)Nv.size ());
  for (const Variable *Var : Nv) {
    Out.write ((const char *)&Var->Guid, sizeof (EFI_GUID));
    Put32 (Var->Attributes);
    Put32 ((uint32_t)(Var->Name.size () * 2));
    Put32 ((uint32_t)Var->Data.size ());
    Out.write ((const char *)Var->Name.data (), (std::streamsize)(Var->Name.size () * 2));
    Out.write ((const char *)Var->Data.data (), (std::streamsize)Var->Data.size ());
  }
  // Stream errors stay set, so this one test reports a failure that an earlier write detected.
  return (bool)Out;
}

// Adds to what the store holds: a loaded variable replaces one with the same name and GUID, and
// others stay. The size limits of SetChecked and the write log are not involved.
bool
FakeVariableStore::LoadNv (const std::string &Path)
{
  std::ifstream  In (Path, std::ios::binary);
  char           Magic[4];
  uint32_t       Version = 0, Count = 0;

  if (!In.read (Magic, 4) || (std::memcmp (Magic, "QZNV", 4) != 0) || !In.read ((char *)&Version, 4) ||
      (Version != 1) || !In.read ((char *)&Count, 4)) {
    return false;
  }
  std::vector<Variable>  Loaded;
  for (uint32_t Index = 0; Index < Count; Index++) {
    Variable  Var;
    uint32_t  NameSize = 0, DataSize = 0;
    // The sizes are bounded before the buffers are allocated, so a damaged length field cannot ask
    // for gigabytes. An odd name size could not be whole 16-bit characters.
    if (!In.read ((char *)&Var.Guid, sizeof (EFI_GUID)) || !In.read ((char *)&Var.Attributes, 4) ||
        !In.read ((char *)&NameSize, 4) || !In.read ((char *)&DataSize, 4) || (NameSize % 2 != 0) ||
        (NameSize > 0x10000) || (DataSize > kStoreSize)) {
      return false;
    }
    Var.Name.resize (NameSize / 2);
    Var.Data.resize (DataSize);
    if (!In.read ((char *)Var.Name.data (), NameSize) || !In.read ((char *)Var.Data.data (), DataSize)) {
      return false;
    }
    Loaded.push_back (std::move (Var));
  }
  // Variables are stored after the whole file has been read, so a file that is cut short leaves
  // the store as it was.
  for (auto &Var : Loaded) {
    Put (Var.Name, Var.Guid, Var.Attributes, std::move (Var.Data));
  }
  return true;
}

}  // namespace QzHost
