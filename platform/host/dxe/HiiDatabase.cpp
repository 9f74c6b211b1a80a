/** @file  HII database and string protocols of the simulated platform. Package lists are parsed
           on arrival (every length checked against the bytes left); string packages are kept as
           id-to-text maps per language and written back as UCS-2 blocks on export, every other
           package is kept raw. GetString and SetString take the language exactly as given: NULL
           is an invalid parameter, a string present only in other languages gives
           EFI_INVALID_LANGUAGE. Owns the package lists of the POST. **/
#include "DxeInternal.h"
#include "HostHii.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace QzHost {

namespace {

// Returns null for a handle that is not registered. The protocol functions turn that null into a
// status, so a stale or made-up handle is not dereferenced here.
HiiState::PackageList *
ListOf (EFI_HII_HANDLE Handle)
{
  return HostHii ().Find (Handle);
}

// Compares whole tags without regard to ASCII case: "en-us" matches "en-US", but "en" does not,
// because there is no prefix or fallback matching.
bool
SameLanguage (const std::string &A, const char *B)
{
  return strcasecmp (A.c_str (), B) == 0;
}

// Reads the UCS-2 text at Offset (NUL-terminated within Size); Next gets the offset after it.
bool
ReadUcs2 (const uint8_t *Data, size_t Size, size_t Offset, std::u16string *Text, size_t *Next)
{
  // Text is emptied first because callers reuse one string for many blocks.
  Text->clear ();
  for (;;) {
    // Two bytes must remain before each read. Text that runs to the end of the package without a
    // terminator fails here, and Next is then left unchanged.
    if (Offset + 2 > Size) {
      return false;
    }
    char16_t  C;
    // Copied rather than dereferenced, since block data can begin at an odd offset.
    std::memcpy (&C, Data + Offset, 2);
    Offset += 2;
    if (C == 0) {
      break;
    }
    Text->push_back (C);
  }
  *Next = Offset;
  return true;
}

// Same contract as ReadUcs2 with one byte per character. Each byte is widened directly to a UTF-16
// unit, so 0x41 becomes 0x0041; no SCSU control codes or windows are interpreted.
bool
ReadScsu (const uint8_t *Data, size_t Size, size_t Offset, std::u16string *Text, size_t *Next)
{
  Text->clear ();
  for (;;) {
    if (Offset >= Size) {
      return false;
    }
    uint8_t  C = Data[Offset++];
    if (C == 0) {
      break;
    }
    Text->push_back ((char16_t)C);
  }
  *Next = Offset;
  return true;
}

// Parses one string package. FALSE when it is malformed.
bool
ParseStringPackage (const uint8_t *Data, size_t Size, HiiState::StringPackage *Out)
{
  // The fixed header plus one byte of Language must be present, which makes the fixed-field reads
  // below stay within the package.
  if (Size < OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language) + 1) {
    return false;
  }
  UINT32  HdrSize, InfoOffset;
  std::memcpy (&HdrSize, Data + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, HdrSize), 4);
  std::memcpy (&InfoOffset, Data + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset), 4);
  std::memcpy (&Out->LanguageName, Data + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, LanguageName), 2);
  // HdrSize has to reach past the start of Language, otherwise the search length computed below
  // would be zero or negative. An InfoOffset equal to Size passes here, but then the block loop
  // never runs and the package is rejected for lacking an END block.
  if ((HdrSize > Size) || (InfoOffset > Size) || (HdrSize <= OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language))) {
    return false;
  }
  const uint8_t  *Lang = Data + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language);
  // The search stops at HdrSize, so a language tag whose terminator lies outside the header is
  // refused instead of running on into the string blocks.
  const uint8_t  *End  = (const uint8_t *)std::memchr (Lang, 0, Data + HdrSize - Lang);
  if (End == nullptr) {
    return false;
  }
  Out->Language.assign ((const char *)Lang, End - Lang);

  size_t          Offset = InfoOffset;
  // Ids are not stored in the package. They are implied by position, starting at 1, so each block
  // must advance Id by exactly the number of ids it stands for or all later strings are
  // misnumbered.
  EFI_STRING_ID   Id     = 1;
  std::u16string  Text;
  while (Offset < Size) {
    uint8_t  Type = Data[Offset];
    size_t   Next = 0;
    switch (Type) {
      case EFI_HII_SIBT_END:
        // Success is reported only from here; bytes after the END block are ignored.
        return true;
      case EFI_HII_SIBT_STRING_UCS2:
      case EFI_HII_SIBT_STRING_UCS2_FONT:
        // The text starts after the type byte, or after type and font id in the FONT variant,
        // hence 1 or 2. The font id is dropped, so an exported package carries plain UCS-2 blocks.
        if (!ReadUcs2 (Data, Size, Offset + (Type == EFI_HII_SIBT_STRING_UCS2 ? 1 : 2), &Text, &Next)) {
          return false;
        }
        Out->Strings[Id++] = Text;
        Offset = Next;
        break;
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_SCSU_FONT:
        if (!ReadScsu (Data, Size, Offset + (Type == EFI_HII_SIBT_STRING_SCSU ? 1 : 2), &Text, &Next)) {
          return false;
        }
        Out->Strings[Id++] = Text;
        Offset = Next;
        break;
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT: {
        bool    Font  = (Type == EFI_HII_SIBT_STRINGS_UCS2_FONT) || (Type == EFI_HII_SIBT_STRINGS_SCSU_FONT);
        bool    Ucs2  = (Type == EFI_HII_SIBT_STRINGS_UCS2) || (Type == EFI_HII_SIBT_STRINGS_UCS2_FONT);
        // The count follows the type byte and, in the FONT variants, a font id. For a block at
        // offset 40 the count is at 41 without a font and at 42 with one; the texts follow
        // directly after the two count bytes.
        size_t  At    = Offset + 1 + (Font ? 1 : 0);
        UINT16  Count;
        if (At + 2 > Size) {
          return false;
        }
        std::memcpy (&Count, Data + At, 2);
        At += 2;
        for (UINT16 Index = 0; Index < Count; Index++) {
          // At is passed both as the start and as the place for the result. This works because
          // Offset is taken by value and Next is written only after a successful read, so each
          // text begins where the previous one ended.
          if (!(Ucs2 ? ReadUcs2 (Data, Size, At, &Text, &At) : ReadScsu (Data, Size, At, &Text, &At))) {
            return false;
          }
          Out->Strings[Id++] = Text;
        }
        Offset = At;
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        UINT16  From;
        if (Offset + 3 > Size) {
          return false;
        }
        std::memcpy (&From, Data + Offset + 1, 2);
        auto  It = Out->Strings.find (From);
        // A duplicate takes a new id and copies the text of an earlier one. If that id has not
        // been defined so far, the new id still exists but with empty text, which keeps the
        // numbering of later strings intact.
        Out->Strings[Id++] = (It == Out->Strings.end ()) ? std::u16string () : It->second;
        Offset += 3;
        break;
      }
      case EFI_HII_SIBT_SKIP1:
        if (Offset + 2 > Size) {
          return false;
        }
        // Skipped ids get no map entry, so looking them up fails instead of giving empty text.
        // With Id at 4 and a skip of 3, the next string gets id 7.
        Id = (EFI_STRING_ID)(Id + Data[Offset + 1]);
        Offset += 2;
        break;
      case EFI_HII_SIBT_SKIP2: {
        UINT16  Count;
        if (Offset + 3 > Size) {
          return false;
        }
        std::memcpy (&Count, Data + Offset + 1, 2);
        Id = (EFI_STRING_ID)(Id + Count);
        Offset += 3;
        break;
      }
      case EFI_HII_SIBT_EXT1:
        // The length counts the whole block including its three header bytes. A smaller value is
        // refused because a length of 0 would keep the loop on the same block forever.
        if (Offset + 3 > Size || Data[Offset + 2] < 3) {
          return false;
        }
        // Extension blocks are stepped over without using up an id. A length that goes past the
        // package ends the loop, and the missing END block then makes the parse fail.
        Offset += Data[Offset + 2];
        break;
      case EFI_HII_SIBT_EXT2: {
        UINT16  Length;
        if (Offset + 4 > Size) {
          return false;
        }
        std::memcpy (&Length, Data + Offset + 2, 2);
        // Four header bytes here: type, subtype and a 16-bit length.
        if (Length < 4) {
          return false;
        }
        Offset += Length;
        break;
      }
      case EFI_HII_SIBT_EXT4: {
        UINT32  Length;
        if (Offset + 6 > Size) {
          return false;
        }
        std::memcpy (&Length, Data + Offset + 2, 4);
        // Six header bytes here: type, subtype and a 32-bit length.
        if (Length < 6) {
          return false;
        }
        Offset += Length;
        break;
      }
      default:
        // The size of an unknown block cannot be determined, so nothing after it could be located
        // or numbered; the whole package is refused.
        return false;
    }
  }
  return false;    // no END block
}

// Inverse of ParseStringPackage. It writes one UCS-2 block per string and relies on the map giving
// ids in ascending order. Duplicates, SCSU texts and font blocks come back as ordinary strings, so
// the bytes can differ from those that arrived while ids and texts stay the same.
std::vector<uint8_t>
BuildStringPackage (const HiiState::StringPackage &Package)
{
  std::vector<uint8_t>  Out;
  size_t                HdrSize = OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language) + Package.Language.size () + 1;
  // Zero filling also defines the header fields that are not set below.
  Out.resize (HdrSize, 0);
  UINT32  Hdr32 = (UINT32)HdrSize;
  std::memcpy (Out.data () + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, HdrSize), &Hdr32, 4);
  // The string blocks start right behind the language tag, so the offset of the string data equals
  // the header size.
  std::memcpy (Out.data () + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset), &Hdr32, 4);
  std::memcpy (Out.data () + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, LanguageName), &Package.LanguageName, 2);
  std::memcpy (Out.data () + OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language), Package.Language.c_str (),
               Package.Language.size () + 1);
  EFI_STRING_ID  Next = 1;
  for (auto &[Id, Text] : Package.Strings) {
    // Gaps between ids must be written as skips or the reader would renumber the strings. For ids
    // 1 and 5, Next is 2 after the first string and Gap is 3, which moves a reader from 2 to 5.
    // The loop body runs at most once per string, since it sets Next to Id.
    while (Next < Id) {
      UINT16  Gap = (UINT16)(Id - Next);
      Out.push_back (EFI_HII_SIBT_SKIP2);
      Out.push_back ((uint8_t)Gap);
      Out.push_back ((uint8_t)(Gap >> 8));
      Next = Id;
    }
    Out.push_back (EFI_HII_SIBT_STRING_UCS2);
    auto  *Bytes = (const uint8_t *)Text.c_str ();
    // The extra unit is the terminating zero, which c_str guarantees and which the block format
    // needs to end the text.
    Out.insert (Out.end (), Bytes, Bytes + (Text.size () + 1) * 2);
    Next++;
  }
  Out.push_back (EFI_HII_SIBT_END);
  // Written last because the total size is known only now. The length fills the low 24 bits and
  // the type the top 8: 100 bytes of type 4 give 0x04000064.
  UINT32  Header = (UINT32)Out.size () | ((UINT32)EFI_HII_PACKAGE_STRINGS << 24);
  std::memcpy (Out.data (), &Header, 4);
  return Out;
}

// Adds the packages of a list to a record. FALSE when the list is malformed.
bool
AddPackages (HiiState::PackageList &List, const EFI_HII_PACKAGE_LIST_HEADER *Header)
{
  UINT32  Total;
  // The list's own length field is the bound for everything that follows, so the caller's buffer
  // must really hold that many bytes.
  std::memcpy (&Total, &Header->PackageLength, 4);
  if (Total < sizeof (EFI_HII_PACKAGE_LIST_HEADER)) {
    return false;
  }
  auto    *Bytes  = (const uint8_t *)Header;
  size_t  Offset  = sizeof (EFI_HII_PACKAGE_LIST_HEADER);
  while (Offset + 4 <= Total) {
    UINT32  Word;
    std::memcpy (&Word, Bytes + Offset, 4);
    // The reverse of the packing in BuildStringPackage: 0x04000010 splits into length 16 and type
    // 4.
    UINT32  Length = Word & 0xFFFFFF;
    UINT8   Type   = (UINT8)(Word >> 24);
    // A length below 4 would not cover the package header, and 0 would stall the loop. Comparing
    // with Total - Offset cannot underflow, because the loop condition keeps Offset below Total.
    if ((Length < 4) || (Length > Total - Offset)) {
      return false;
    }
    if (Type == EFI_HII_PACKAGE_END) {
      return true;
    }
    if (Type == EFI_HII_PACKAGE_STRINGS) {
      HiiState::StringPackage  Package;
      if (!ParseStringPackage (Bytes + Offset, Length, &Package)) {
        // Packages read before the bad one stay in List, so callers pass a record they can throw
        // away on failure.
        return false;
      }
      List.StringPackages.push_back (std::move (Package));
    } else {
      // Stored with its 4-byte header. Other functions depend on this when they read the type from
      // byte 3 of a raw package; the length check above ensures that the byte exists.
      List.Others.emplace_back (Bytes + Offset, Bytes + Offset + Length);
    }
    Offset += Length;
  }
  return Offset == Total;     // a list without an end package must end exactly
}

// Raw packages come first and string packages after them, whatever order they arrived in. An end
// package is always appended, even if the original list had none.
std::vector<uint8_t>
ExportList (const HiiState::PackageList &List)
{
  std::vector<uint8_t>  Out (sizeof (EFI_HII_PACKAGE_LIST_HEADER));
  std::memcpy (Out.data (), &List.Guid, sizeof (EFI_GUID));
  for (auto &Raw : List.Others) {
    Out.insert (Out.end (), Raw.begin (), Raw.end ());
  }
  for (auto &Package : List.StringPackages) {
    auto  Raw = BuildStringPackage (Package);
    Out.insert (Out.end (), Raw.begin (), Raw.end ());
  }
  UINT32  End = 4 | ((UINT32)EFI_HII_PACKAGE_END << 24);
  Out.insert (Out.end (), (uint8_t *)&End, (uint8_t *)&End + 4);
  UINT32  Length = (UINT32)Out.size ();
  // The list length sits directly after the GUID and can only be filled in once all packages are
  // in place.
  std::memcpy (Out.data () + sizeof (EFI_GUID), &Length, 4);
  return Out;
}

//
// Database protocol.
//
EFI_STATUS EFIAPI
NewPackageList (IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN CONST EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                IN CONST EFI_HANDLE DriverHandle OPTIONAL, OUT EFI_HII_HANDLE *Handle)
{
  HiiState  &Hii = HostHii ();
  if ((PackageList == nullptr) || (Handle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  for (auto &List : Hii.Lists) {
    // The pair of GUID and driver handle must be unique. The same GUID under another driver handle
    // is accepted.
    if (GuidEqual (List->Guid, PackageList->PackageListGuid) && (List->DriverHandle == DriverHandle)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  auto  List = std::make_unique<HiiState::PackageList> ();
  std::memcpy (&List->Guid, &PackageList->PackageListGuid, sizeof (EFI_GUID));
  List->DriverHandle = DriverHandle;
  // The record joins the database only after parsing succeeds; on failure it is destroyed here and
  // the output handle stays unwritten.
  if (!AddPackages (*List, PackageList)) {
    return EFI_INVALID_PARAMETER;
  }
  *Handle = (EFI_HII_HANDLE)List.get ();
  // The handle is the address of the heap record, not of its slot in Lists, so it remains valid
  // when the vector grows or other lists are erased.
  Hii.Lists.push_back (std::move (List));
  return EFI_SUCCESS;
}

// Erasing the entry destroys the record and all its packages; pointers previously obtained from
// Find for this handle become invalid.
EFI_STATUS EFIAPI
RemovePackageList (IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN EFI_HII_HANDLE Handle)
{
  HiiState  &Hii = HostHii ();
  for (auto It = Hii.Lists.begin (); It != Hii.Lists.end (); ++It) {
    if ((EFI_HII_HANDLE)It->get () == Handle) {
      Hii.Lists.erase (It);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI
UpdatePackageList (IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN EFI_HII_HANDLE Handle,
                   IN CONST EFI_HII_PACKAGE_LIST_HEADER *PackageList)
{
  if (PackageList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HiiState::PackageList  *List = ListOf (Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Parsing into a temporary means that a malformed update leaves the stored list untouched.
  HiiState::PackageList  Incoming;
  if (!AddPackages (Incoming, PackageList)) {
    return EFI_INVALID_PARAMETER;
  }
  // Packages of each type the update carries replace the old ones of that type.
  if (!Incoming.StringPackages.empty ()) {
    // String packages are replaced as a group: an update carrying only one language drops all the
    // others the list had.
    List->StringPackages = std::move (Incoming.StringPackages);
  }
  // All old packages of the incoming types are removed before anything is added. Doing both in one
  // pass would let a second incoming package of a type delete the first.
  for (auto &Raw : Incoming.Others) {
    UINT8  Type = Raw[3];
    List->Others.erase (std::remove_if (List->Others.begin (), List->Others.end (),
                                        [Type] (const std::vector<uint8_t> &Old) { return Old[3] == Type; }),
                        List->Others.end ());
  }
  List->Others.insert (List->Others.end (), Incoming.Others.begin (), Incoming.Others.end ());
  return EFI_SUCCESS;
}

// Guid is read only for the GUID package type, where ListPackageLists has made sure it is not
// null. The ALL type matches even a list without packages.
bool
HasPackage (const HiiState::PackageList &List, UINT8 Type, const EFI_GUID *Guid)
{
  if (Type == EFI_HII_PACKAGE_TYPE_ALL) {
    return true;
  }
  if (Type == EFI_HII_PACKAGE_STRINGS) {
    return !List.StringPackages.empty ();
  }
  for (auto &Raw : List.Others) {
    if (Raw[3] != Type) {
      continue;
    }
    if ((Type != EFI_HII_PACKAGE_TYPE_GUID) ||
        ((Raw.size () >= 20) && (std::memcmp (Raw.data () + 4, Guid, sizeof (EFI_GUID)) == 0))) {
      return true;
    }
  }
  return false;
}

EFI_STATUS EFIAPI
ListPackageLists (IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN UINT8 PackageType, IN CONST EFI_GUID *PackageGuid,
                  IN OUT UINTN *HandleBufferLength, OUT EFI_HII_HANDLE *Handle)
{
  if ((HandleBufferLength == nullptr) || ((*HandleBufferLength > 0) && (Handle == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  // The GUID must be given for the GUID package type and must be absent for every other type.
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HII_HANDLE>  Found;
  for (auto &List : HostHii ().Lists) {
    if (HasPackage (*List, PackageType, PackageGuid)) {
      Found.push_back ((EFI_HII_HANDLE)List.get ());
    }
  }
  if (Found.empty ()) {
    return EFI_NOT_FOUND;
  }
  UINTN  Needed = Found.size () * sizeof (EFI_HII_HANDLE);
  // A caller can ask for the size with length 0 and a null buffer. Needed is at least one handle
  // here, so such a call returns before the copy. Three lists with 8-byte handles need 24 bytes.
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (Handle, Found.data (), Needed);
  *HandleBufferLength = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
ExportPackageLists (IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN EFI_HII_HANDLE Handle, IN OUT UINTN *BufferSize,
                    OUT EFI_HII_PACKAGE_LIST_HEADER *Buffer)
{
  if ((BufferSize == nullptr) || ((*BufferSize > 0) && (Buffer == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t>  Out;
  // A null handle selects the whole database: the lists are exported one after another, each with
  // its own header and end package.
  if (Handle == nullptr) {
    for (auto &List : HostHii ().Lists) {
      auto  One = ExportList (*List);
      Out.insert (Out.end (), One.begin (), One.end ());
    }
  } else {
    HiiState::PackageList  *List = ListOf (Handle);
    if (List == nullptr) {
      return EFI_NOT_FOUND;
    }
    Out = ExportList (*List);
  }
  if (*BufferSize < Out.size ()) {
    *BufferSize = Out.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (Buffer, Out.data (), Out.size ());
  *BufferSize = Out.size ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
RegisterPackageNotify (IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN UINT8 PackageType, IN CONST EFI_GUID *PackageGuid,
                       IN CONST EFI_HII_DATABASE_NOTIFY PackageNotifyFn, IN EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                       OUT EFI_HANDLE *NotifyHandle)
{
  // Package notifications are not modelled: no driver of this system registers one.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
UnregisterPackageNotify (IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN EFI_HANDLE NotificationHandle)
{
  // Registration is always refused, so no notification handle can exist.
  return EFI_NOT_FOUND;
}

// The three keyboard layout functions check one pointer and then report that nothing was found.
// Keyboard packages in a list are not consulted; they are only kept and exported as raw data.
EFI_STATUS EFIAPI
FindKeyboardLayouts (IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN OUT UINT16 *KeyGuidBufferLength,
                     OUT EFI_GUID *KeyGuidBuffer)
{
  return (KeyGuidBufferLength == nullptr) ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI
GetKeyboardLayout (IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN CONST EFI_GUID *KeyGuid,
                   IN OUT UINT16 *KeyboardLayoutLength, OUT EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout)
{
  return (KeyboardLayoutLength == nullptr) ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI
SetKeyboardLayout (IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN CONST EFI_GUID *KeyGuid)
{
  return (KeyGuid == nullptr) ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

// An unknown handle gives EFI_INVALID_PARAMETER here, whereas the other functions that look up a
// list report EFI_NOT_FOUND.
EFI_STATUS EFIAPI
GetPackageListHandle (IN CONST EFI_HII_DATABASE_PROTOCOL *This, IN EFI_HII_HANDLE PackageListHandle,
                      OUT EFI_HANDLE *DriverHandle)
{
  if (DriverHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HiiState::PackageList  *List = ListOf (PackageListHandle);
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *DriverHandle = List->DriverHandle;
  return EFI_SUCCESS;
}

//
// String protocol.
//
EFI_STATUS EFIAPI
NewString (IN CONST EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList, OUT EFI_STRING_ID *StringId,
           IN CONST CHAR8 *Language, IN CONST CHAR16 *LanguageName OPTIONAL, IN CONST CHAR16 *String,
           IN CONST EFI_FONT_INFO *StringFontInfo OPTIONAL)
{
  if ((StringId == nullptr) || (Language == nullptr) || (String == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  HiiState::PackageList  *List = ListOf (PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The new id lies one above the highest in any language, so that it is free in all of them. With
  // ids up to 12 in one language and 15 in another, the result is 16. The last map entry holds the
  // highest id of a package.
  EFI_STRING_ID  Id = 1;
  for (auto &Package : List->StringPackages) {
    if (!Package.Strings.empty ()) {
      Id = std::max<EFI_STRING_ID> (Id, (EFI_STRING_ID)(Package.Strings.rbegin ()->first + 1));
    }
  }
  bool  Matched = false;
  for (auto &Package : List->StringPackages) {
    Matched = Matched || SameLanguage (Package.Language, Language);
  }
  // A language new to the list gets its own package, which starts with no strings and so will hold
  // only the id added below. This must precede the loop that stores the text.
  if (!Matched) {
    HiiState::StringPackage  Package;
    Package.Language = Language;
    List->StringPackages.push_back (Package);
  }
  // The new id exists in every language of the list, with this text until each is set.
  std::u16string  Text = ReadString16 (String, 0x10000);
  for (auto &Package : List->StringPackages) {
    Package.Strings[Id] = Text;
  }
  *StringId = Id;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
GetString (IN CONST EFI_HII_STRING_PROTOCOL *This, IN CONST CHAR8 *Language, IN EFI_HII_HANDLE PackageList,
           IN EFI_STRING_ID StringId, OUT EFI_STRING String, IN OUT UINTN *StringSize,
           OUT EFI_FONT_INFO **StringFontInfo OPTIONAL)
{
  if ((Language == nullptr) || (StringId == 0) || (StringSize == nullptr) ||
      ((String == nullptr) && (*StringSize != 0))) {
    return EFI_INVALID_PARAMETER;
  }
  HiiState::PackageList  *List = ListOf (PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (auto &Package : List->StringPackages) {
    if (!SameLanguage (Package.Language, Language)) {
      continue;
    }
    auto  It = Package.Strings.find (StringId);
    if (It == Package.Strings.end ()) {
      return EFI_NOT_FOUND;
    }
    // Size is in bytes and includes the terminator: a two-character string needs (2 + 1) * 2 = 6.
    // It is never below 2, so a size query with a null buffer returns before the copy.
    UINTN  Needed = (It->second.size () + 1) * sizeof (CHAR16);
    if (*StringSize < Needed) {
      *StringSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy (String, It->second.c_str (), Needed);
    *StringSize = Needed;
    // Font data is discarded when packages are parsed, so there is none to hand out.
    if (StringFontInfo != nullptr) {
      *StringFontInfo = nullptr;
    }
    return EFI_SUCCESS;
  }
  // Reached only when no package has the requested language. The search separates a wrong language
  // from an id that does not exist at all.
  for (auto &Package : List->StringPackages) {
    if (Package.Strings.count (StringId) != 0) {
      return EFI_INVALID_LANGUAGE;
    }
  }
  return EFI_NOT_FOUND;
}

// Changes the text of an existing id in one language and leaves the others as they are. It creates
// neither ids nor languages; that is left to NewString.
EFI_STATUS EFIAPI
SetString (IN CONST EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList, IN EFI_STRING_ID StringId,
           IN CONST CHAR8 *Language, IN CONST CHAR16 *String, IN CONST EFI_FONT_INFO *StringFontInfo OPTIONAL)
{
  if ((Language == nullptr) || (String == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  HiiState::PackageList  *List = ListOf (PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (auto &Package : List->StringPackages) {
    if (SameLanguage (Package.Language, Language)) {
      auto  It = Package.Strings.find (StringId);
      if (It == Package.Strings.end ()) {
        return EFI_NOT_FOUND;
      }
      It->second = ReadString16 (String, 0x10000);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI
GetLanguages (IN CONST EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList, IN OUT CHAR8 *Languages,
              IN OUT UINTN *LanguagesSize)
{
  if ((LanguagesSize == nullptr) || ((Languages == nullptr) && (*LanguagesSize != 0))) {
    return EFI_INVALID_PARAMETER;
  }
  HiiState::PackageList  *List = ListOf (PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::string  Text;
  for (auto &Package : List->StringPackages) {
    // Tags are joined with semicolons in package order. "en-US;fr-FR" is 11 characters and needs
    // 12 bytes; a list without string packages yields an empty string of 1 byte.
    Text += (Text.empty () ? "" : ";") + Package.Language;
  }
  if (*LanguagesSize < Text.size () + 1) {
    *LanguagesSize = Text.size () + 1;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (Languages, Text.c_str (), Text.size () + 1);
  *LanguagesSize = Text.size () + 1;
  return EFI_SUCCESS;
}

// The output buffer is never written. The status only tells whether the primary language is
// present in the list.
EFI_STATUS EFIAPI
GetSecondaryLanguages (IN CONST EFI_HII_STRING_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                       IN CONST CHAR8 *PrimaryLanguage, IN OUT CHAR8 *SecondaryLanguages,
                       IN OUT UINTN *SecondaryLanguagesSize)
{
  if ((PrimaryLanguage == nullptr) || (SecondaryLanguagesSize == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  HiiState::PackageList  *List = ListOf (PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (auto &Package : List->StringPackages) {
    if (SameLanguage (Package.Language, PrimaryLanguage)) {
      return EFI_NOT_FOUND;      // no secondary languages are kept
    }
  }
  return EFI_INVALID_LANGUAGE;
}

}  // namespace

HiiState::HiiState ()
{
  // Both tables are filled by position, so the functions must stay in the order in which the
  // protocol structures declare their members.
  Database = { NewPackageList, RemovePackageList, UpdatePackageList, ListPackageLists, ExportPackageLists,
               RegisterPackageNotify, UnregisterPackageNotify, FindKeyboardLayouts, GetKeyboardLayout,
               SetKeyboardLayout, GetPackageListHandle };
  Strings  = { NewString, GetString, SetString, GetLanguages, GetSecondaryLanguages };
}

// Handles come in registration order and remain usable until RemovePackageList erases their
// record.
std::vector<EFI_HII_HANDLE>
HiiState::Handles () const
{
  std::vector<EFI_HII_HANDLE>  Out;
  for (auto &List : Lists) {
    Out.push_back ((EFI_HII_HANDLE)List.get ());
  }
  return Out;
}

// Compares addresses only and never looks through the given handle. The result still belongs to
// Lists, so callers must not free it.
HiiState::PackageList *
HiiState::Find (EFI_HII_HANDLE Handle)
{
  for (auto &List : Lists) {
    if ((EFI_HII_HANDLE)List.get () == Handle) {
      return List.get ();
    }
  }
  return nullptr;
}

// Several drivers may register the same GUID; the list registered first is returned.
EFI_HII_HANDLE
HiiState::FindByGuid (const EFI_GUID &Guid) const
{
  for (auto &List : Lists) {
    if (GuidEqual (List->Guid, Guid)) {
      return (EFI_HII_HANDLE)List.get ();
    }
  }
  return nullptr;
}

// Unknown handle, language or id all give empty text, which a caller cannot tell from a stored
// empty string. The count check comes before the index operator because that operator would
// otherwise insert the missing id.
std::u16string
HiiState::String (EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const std::string &Language)
{
  PackageList  *List = Find (Handle);
  if (List != nullptr) {
    for (auto &Package : List->StringPackages) {
      if (SameLanguage (Package.Language, Language.c_str ()) && (Package.Strings.count (Id) != 0)) {
        return Package.Strings[Id];
      }
    }
  }
  return u"";
}

// Returns copies with the 4-byte package header still in front, so form data starts at byte 4. An
// unknown handle gives an empty result.
std::vector<std::vector<uint8_t>>
HiiState::Forms (EFI_HII_HANDLE Handle)
{
  std::vector<std::vector<uint8_t>>  Out;
  PackageList  *List = Find (Handle);
  if (List != nullptr) {
    for (auto &Raw : List->Others) {
      if (Raw[3] == EFI_HII_PACKAGE_FORMS) {
        Out.push_back (Raw);
      }
    }
  }
  return Out;
}

// All four protocols go on the same handle. The core receives pointers to members of this object,
// so it must stay at its address for as long as the protocols are in use.
void
HiiState::Install (DxeCore &Core)
{
  Core.InstallProtocol (&ProtocolHandle, gEfiHiiDatabaseProtocolGuid, &Database);
  Core.InstallProtocol (&ProtocolHandle, gEfiHiiStringProtocolGuid, &Strings);
  Core.InstallProtocol (&ProtocolHandle, gEfiHiiConfigRoutingProtocolGuid, &Routing);
  Core.InstallProtocol (&ProtocolHandle, gEfiFormBrowser2ProtocolGuid, &Browser);
}

// The state is looked up through the current core on every call instead of being held in a static
// here. The protocol functions ignore This and depend on the lookup to reach the right database.
HiiState &
HostHii ()
{
  return CoreService<HiiState> (CurrentCore (), "hii");
}

}  // namespace QzHost
