/** @file  SMBIOS protocol of the simulated platform: Add with handle assignment and the string-set
           check (every record is scanned within kMaxStructure bytes for its double NUL),
           UpdateString, Remove and GetNext in the order records were added; the table is
           republished under gEfiSmbios3TableGuid on every change. Owns the records of the POST. **/
#include "DxeInternal.h"
#include "HostSmbios.h"

#include <cstring>
#include <fstream>

namespace QzHost {

namespace {

// Size of formatted area plus string set, and the number of strings; 0 when malformed.
size_t
StructureSize (const uint8_t *Bytes, size_t *StringCount)
{
  size_t  Length = Bytes[1];
  *StringCount = 0;
  if (Length < sizeof (SMBIOS_STRUCTURE)) {
    return 0;
  }
  size_t  Offset = Length;
  // A structure without strings still ends in two NULs, so a formatted area of 4 bytes gives a
  // size of 6.
  if ((Bytes[Offset] == 0) && (Bytes[Offset + 1] == 0)) {
    return Offset + 2;
  }
  while (Offset < SmbiosState::kMaxStructure) {
    size_t  Start = Offset;
    while ((Offset < SmbiosState::kMaxStructure) && (Bytes[Offset] != 0)) {
      Offset++;
    }
    // Either no NUL was found within the limit, or the set begins with an empty string that does
    // not end it. Both count as malformed.
    if ((Offset >= SmbiosState::kMaxStructure) || (Offset == Start)) {
      return 0;
    }
    (*StringCount)++;
    Offset++;
    // A NUL directly after a string's own terminator closes the set. With Length 4 followed by
    // "AB", NUL, "C", NUL, NUL, the count is 2 and the size 10.
    if (Bytes[Offset] == 0) {
      return Offset + 1;
    }
  }
  return 0;
}

void
Publish ()
{
  // The table moves whenever it changes; the entry point is rebuilt each time, as real firmware does.
  SmbiosState  &State = HostSmbios ();
  // Static because the configuration table keeps a pointer to these bytes after the function
  // returns. Assigning a new dump replaces the storage, so the new address must be installed right
  // after.
  static std::vector<uint8_t>  Table;
  Table = State.Dump ();
  CurrentCore ().BootServices ()->InstallConfigurationTable (&gEfiSmbios3TableGuid, Table.data ());
}

// The pointer refers into mRecords, so use it before records are added or removed.
SmbiosState::Record *
FindRecord (SMBIOS_HANDLE Handle)
{
  for (auto &R : HostSmbios ().mRecords) {
    if (R.Handle == Handle) {
      return &R;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI
SmbiosAdd (IN CONST EFI_SMBIOS_PROTOCOL *This, IN EFI_HANDLE ProducerHandle OPTIONAL,
           IN OUT EFI_SMBIOS_HANDLE *SmbiosHandle, IN EFI_SMBIOS_TABLE_HEADER *Record)
{
  if ((SmbiosHandle == nullptr) || (Record == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  size_t  Strings = 0;
  size_t  Size    = StructureSize ((const uint8_t *)Record, &Strings);
  // The formatted area refers to strings by a one-byte number, which limits a record to 255 of
  // them.
  if ((Size == 0) || (Strings > 255)) {
    return EFI_INVALID_PARAMETER;
  }
  SMBIOS_HANDLE  Handle = *SmbiosHandle;
  if (Handle == SMBIOS_HANDLE_PI_RESERVED) {
    // The reserved value asks for automatic assignment. The lowest free handle is taken, so gaps
    // are reused: with 0, 1 and 3 in use, the result is 2.
    for (Handle = 0; (Handle < SMBIOS_HANDLE_RESERVED_BEGIN) && (FindRecord (Handle) != nullptr); Handle++) {
    }
    if (Handle >= SMBIOS_HANDLE_RESERVED_BEGIN) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (Handle >= SMBIOS_HANDLE_RESERVED_BEGIN) {
    return EFI_INVALID_PARAMETER;
  } else if (FindRecord (Handle) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  SmbiosState::Record  New;
  New.Handle   = Handle;
  New.Producer = ProducerHandle;
  New.Bytes.assign ((const uint8_t *)Record, (const uint8_t *)Record + Size);
  // The header holds the handle at offset 2. The stored copy is patched there so that it agrees
  // with the assigned handle; the caller's record is left unchanged.
  std::memcpy (New.Bytes.data () + 2, &Handle, 2);
  HostSmbios ().mRecords.push_back (std::move (New));
  *SmbiosHandle = Handle;
  Publish ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SmbiosUpdateString (IN CONST EFI_SMBIOS_PROTOCOL *This, IN EFI_SMBIOS_HANDLE *SmbiosHandle, IN UINTN *StringNumber,
                    IN CHAR8 *String)
{
  if ((SmbiosHandle == nullptr) || (StringNumber == nullptr) || (String == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  size_t  Length = strnlen (String, SmbiosState::kMaxStructure);
  // An empty string cannot be stored, because its lone NUL would read as the end of the string
  // set.
  if ((Length == 0) || (Length >= SmbiosState::kMaxStructure)) {
    return EFI_UNSUPPORTED;
  }
  SmbiosState::Record  *R = FindRecord (*SmbiosHandle);
  if (R == nullptr) {
    return EFI_NOT_FOUND;
  }
  auto  Strings = R->Strings ();
  // String numbers start at 1; 0 means "no string" in SMBIOS.
  if ((*StringNumber == 0) || (*StringNumber > Strings.size ())) {
    return EFI_NOT_FOUND;
  }
  Strings[*StringNumber - 1] = std::string (String, Length);
  // The new text may differ in length, so the record is rebuilt from its formatted area and the
  // full string list. The order is kept, so the string numbers in the formatted area still hold.
  std::vector<uint8_t>  Bytes (R->Bytes.begin (), R->Bytes.begin () + R->Bytes[1]);
  for (auto &Text : Strings) {
    Bytes.insert (Bytes.end (), Text.begin (), Text.end ());
    Bytes.push_back (0);
  }
  Bytes.push_back (0);
  // Tested before the record is touched, so a failure leaves the old bytes in place.
  if (Bytes.size () > SmbiosState::kMaxStructure) {
    return EFI_UNSUPPORTED;
  }
  R->Bytes = std::move (Bytes);
  Publish ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SmbiosRemove (IN CONST EFI_SMBIOS_PROTOCOL *This, IN EFI_SMBIOS_HANDLE SmbiosHandle)
{
  auto  &Records = HostSmbios ().mRecords;
  for (auto It = Records.begin (); It != Records.end (); ++It) {
    if (It->Handle == SmbiosHandle) {
      Records.erase (It);
      // The erase invalidates the iterator, so the function publishes and returns without
      // continuing the loop.
      Publish ();
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The handle serves as the cursor: the reserved value starts at the first record, and any other
// value resumes after the record that has it. At the end it is reset to the reserved value, as it
// is for a handle that is not found.
EFI_STATUS EFIAPI
SmbiosGetNext (IN CONST EFI_SMBIOS_PROTOCOL *This, IN OUT EFI_SMBIOS_HANDLE *SmbiosHandle,
               IN EFI_SMBIOS_TYPE *Type OPTIONAL, OUT EFI_SMBIOS_TABLE_HEADER **Record, OUT EFI_HANDLE *ProducerHandle OPTIONAL)
{
  if ((SmbiosHandle == nullptr) || (Record == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  auto  &Records = HostSmbios ().mRecords;
  bool  Started  = *SmbiosHandle == SMBIOS_HANDLE_PI_RESERVED;
  for (auto &R : Records) {
    if (!Started) {
      Started = R.Handle == *SmbiosHandle;
      continue;
    }
    // The caller receives a pointer to the stored bytes, not a copy, so it goes stale when the
    // record is updated or removed.
    if ((Type == nullptr) || (*Type == R.Type ())) {
      *SmbiosHandle = R.Handle;
      *Record       = (EFI_SMBIOS_TABLE_HEADER *)R.Bytes.data ();
      if (ProducerHandle != nullptr) {
        *ProducerHandle = R.Producer;
      }
      return EFI_SUCCESS;
    }
  }
  *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

}  // namespace

// Relies on the double NUL that StructureSize checked on adding. In a record without strings, the
// byte after the formatted area is already NUL and the list is empty.
std::vector<std::string>
SmbiosState::Record::Strings () const
{
  std::vector<std::string>  Out;
  size_t                    Offset = Bytes[1];
  while ((Offset < Bytes.size ()) && (Bytes[Offset] != 0)) {
    std::string  Text ((const char *)Bytes.data () + Offset);
    Out.push_back (Text);
    Offset += Text.size () + 1;
  }
  return Out;
}

SmbiosState::SmbiosState ()
{
  Protocol = { SmbiosAdd, SmbiosUpdateString, SmbiosRemove, SmbiosGetNext, 3, 0 };
}

void
SmbiosState::Install (DxeCore &Core)
{
  Core.InstallProtocol (&ProtocolHandle, gEfiSmbiosProtocolGuid, &Protocol);
}

// The pointers are borrowed from mRecords and should not be kept across changes to it.
std::vector<const SmbiosState::Record *>
SmbiosState::OfType (uint8_t Type) const
{
  std::vector<const Record *>  Out;
  for (auto &R : mRecords) {
    if (R.Type () == Type) {
      Out.push_back (&R);
    }
  }
  return Out;
}

std::vector<uint8_t>
SmbiosState::Dump () const
{
  // The first 0x20 bytes are reserved for the entry point, which is written last because it needs
  // the final table size.
  std::vector<uint8_t>  Out (0x20, 0);
  for (auto &R : mRecords) {
    // Added end-of-table records are left out, so the one appended below is the only one and comes
    // last.
    if (R.Type () != EFI_SMBIOS_TYPE_END_OF_TABLE) {
      Out.insert (Out.end (), R.Bytes.begin (), R.Bytes.end ());
    }
  }
  // The end-of-table record closes the table.
  SMBIOS_HANDLE  EndHandle = 0xFEFF;
  // The handle is stored low byte first, as FF FE, and the two zeros form the empty string set.
  const uint8_t  End[] = { EFI_SMBIOS_TYPE_END_OF_TABLE, 4, (uint8_t)EndHandle, (uint8_t)(EndHandle >> 8), 0, 0 };
  Out.insert (Out.end (), End, End + sizeof (End));

  SMBIOS_TABLE_3_0_ENTRY_POINT  Entry = {};
  std::memcpy (Entry.AnchorString, "_SM3_", 5);
  Entry.EntryPointLength   = sizeof (Entry);
  Entry.MajorVersion       = 3;
  Entry.MinorVersion       = 0;
  Entry.EntryPointRevision = 1;
  Entry.TableMaximumSize   = (UINT32)(Out.size () - 0x20);
  // An offset from the start of the dump, where the first structure follows the reserved area.
  Entry.TableAddress       = 0x20;
  uint8_t  Sum = 0;
  for (size_t Index = 0; Index < sizeof (Entry); Index++) {
    Sum = (uint8_t)(Sum + ((const uint8_t *)&Entry)[Index]);
  }
  // The checksum field is still zero while summing, so this value brings the byte total to 0
  // modulo 256. A sum of 0x3A gives 0xC6.
  Entry.EntryPointStructureChecksum = (uint8_t)(0x100 - Sum);
  std::memcpy (Out.data (), &Entry, sizeof (Entry));
  return Out;
}

bool
SmbiosState::SaveDump (const std::string &Path) const
{
  auto           Bytes = Dump ();
  std::ofstream  Out (Path, std::ios::binary | std::ios::trunc);
  Out.write ((const char *)Bytes.data (), (std::streamsize)Bytes.size ());
  // A file that could not be opened also ends up here as false, since the write on a failed stream
  // does nothing.
  return (bool)Out;
}

SmbiosState &
HostSmbios ()
{
  return CoreService<SmbiosState> (CurrentCore (), "smbios");
}

void
InstallSmbios (DxeCore &Core)
{
  // The name must equal the one in HostSmbios, or the installed protocol would belong to a
  // different state object than the one its functions use.
  CoreService<SmbiosState> (Core, "smbios").Install (Core);
}

}  // namespace QzHost
