/** @file  Fuzz target: load options (Boot####, which the OS can write) and the device-path code
           they lead to. The standard load-option check is held to the EFI_LOAD_OPTION layout; an
           option the decoder accepts must carry its variable's description, a file path that
           lies inside the variable's path list, and the optional data and trailer by the
           trailer rule; writing it back and reading it again keeps every field. The path
           walkers and the text conversion run on the decoded path and on raw bytes. **/
#include <FuzzDxePlatform.h>
#include <FuzzDevicePath.h>

#include "BootOptionsInternal.h"
#include <DevicePathTextLib.h>

using namespace QzFuzz;

namespace {

constexpr size_t kHeader = 6;   // Attributes, FilePathListLength

struct ExpectedOption {
  std::u16string  Description;
  Bytes           PathList;      // FilePathListLength bytes
  Bytes           OptionalData;
  bool            HasTrailer = false;
  UINT32          ExtAttributes = 0;
  UINT32          Attributes = 0;
};

// The EFI_LOAD_OPTION layout read from its definition; false when the image is not one.
bool
ParseByDefinition (const Bytes &Image, ExpectedOption &Out)
{
  if (Image.size () <= kHeader) {
    return false;
  }
  size_t  Offset = kHeader;
  for (;; Offset += 2) {
    if (Offset + 2 > Image.size ()) {
      return false;
    }
    char16_t  Char = (char16_t)(Image[Offset] | (Image[Offset + 1] << 8));
    if (Char == 0) {
      break;
    }
    Out.Description.push_back (Char);
  }
  Offset += 2;
  size_t  PathLength = Image[4] | (Image[5] << 8);
  if ((PathLength == 0) || (PathLength > Image.size () - Offset)) {
    return false;
  }
  if (WalkedPathSize (Image.data () + Offset, PathLength) == 0) {
    return false;
  }
  std::memcpy (&Out.Attributes, Image.data (), 4);
  Out.PathList.assign (Image.begin () + Offset, Image.begin () + Offset + PathLength);
  Offset += PathLength;
  size_t  End = Image.size ();
  if ((End - Offset >= 8) && (std::memcmp (Image.data () + End - 4, "ISZQ", 4) == 0)) {
    Out.HasTrailer = true;
    std::memcpy (&Out.ExtAttributes, Image.data () + End - 8, 4);
    End -= 8;
  }
  Out.OptionalData.assign (Image.begin () + Offset, Image.begin () + End);
  return true;
}

Bytes
PathBytes (const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  size_t  Size = GetDevicePathSize (Path);
  return Bytes ((const uint8_t *)Path, (const uint8_t *)Path + Size);
}

std::u16string
Text (const CHAR16 *Chars)
{
  return (Chars == nullptr) ? std::u16string () : std::u16string ((const char16_t *)Chars);
}

void
CheckDecoded (const LOAD_OPTION_RECORD &Option, const ExpectedOption &Want, UINTN Number)
{
  FUZZ_CHECK (Option.OptionNumber == Number, "option number is not the variable's");
  FUZZ_CHECK (Option.OptionType == LOAD_OPTION_TYPE_BOOT, "option type");
  FUZZ_CHECK (Option.Attributes == Want.Attributes, "attributes");
  FUZZ_CHECK (Text (Option.Description) == Want.Description, "description differs from the variable's");
  Bytes  Path = PathBytes (Option.FilePath);
  FUZZ_CHECK (!Path.empty () && Path.size () <= Want.PathList.size (), "decoded path does not lie inside its list");
  FUZZ_CHECK (std::memcmp (Path.data (), Want.PathList.data (), Path.size ()) == 0, "decoded path differs from the list");
  FUZZ_CHECK (WalkedPathSize (Path.data (), Path.size ()) == Path.size (), "decoded path is not a whole path");
  FUZZ_CHECK (Option.OptionalDataSize == Want.OptionalData.size (), "optional data size");
  FUZZ_CHECK ((Option.OptionalData == nullptr) == Want.OptionalData.empty (), "optional data pointer");
  FUZZ_CHECK (Want.OptionalData.empty () ||
              std::memcmp (Option.OptionalData, Want.OptionalData.data (), Want.OptionalData.size ()) == 0,
              "optional data differs from the variable's");
  FUZZ_CHECK (Option.Signature == LOAD_OPTION_TRAILER_SIGNATURE, "record without the trailer signature");
  FUZZ_CHECK (Option.ExtAttributes == (Want.HasTrailer ? Want.ExtAttributes : 0), "extended attributes");
}

// Walkers and text on raw bytes: what they accept must be a path by the definition.
void
CheckPathCode (const Bytes &Raw)
{
  Bytes  Copy (Raw);
  auto   *Path  = (const EFI_DEVICE_PATH_PROTOCOL *)(Copy.empty () ? nullptr : Copy.data ());
  size_t Walked = WalkedPathSize (Copy.data (), Copy.size ());
  BOOLEAN Valid = IsDevicePathValid (Path, Copy.size ());
  FUZZ_CHECK (Valid == (Walked != 0), "IsDevicePathValid disagrees with the definition");
  if (!Valid) {
    return;
  }
  FUZZ_CHECK (GetDevicePathSize (Path) == Walked, "GetDevicePathSize");

  EFI_DEVICE_PATH_PROTOCOL  *Dup = DuplicateDevicePath (Path);
  FUZZ_CHECK ((Dup != nullptr) && (PathBytes (Dup) == Bytes (Copy.begin (), Copy.begin () + Walked)), "DuplicateDevicePath");
  FreePool (Dup);

  // Text and back. Text is not faithful to every node (an empty file-path node prints as
  // nothing), but one pass through it must settle: the text of the path read back from a text
  // reads back to the same text.
  CHAR16  *First = ConvertDevicePathToText (Path, FALSE, FALSE);
  FUZZ_CHECK (First != nullptr, "a valid path has no text");
  EFI_DEVICE_PATH_PROTOCOL  *Back = ConvertTextToDevicePath (First);
  if (Back != nullptr) {
    FUZZ_CHECK (IsDevicePathValid (Back, GetDevicePathSize (Back)), "text gave an invalid path");
    CHAR16  *Second = ConvertDevicePathToText (Back, FALSE, FALSE);
    FUZZ_CHECK (Second != nullptr, "a path read from text has no text");
    EFI_DEVICE_PATH_PROTOCOL  *Again = ConvertTextToDevicePath (Second);
    FUZZ_CHECK (Again != nullptr, "the text of a path read from text does not read back: " + QzHost::Narrow (Text (Second)));
    CHAR16  *Third = ConvertDevicePathToText (Again, FALSE, FALSE);
    FUZZ_CHECK ((Third != nullptr) && (Text (Second) == Text (Third)),
                "text to path to text does not settle: " + QzHost::Narrow (Text (Second)) + " -> " + QzHost::Narrow (Text (Third)));
    FreePool (Third);
    FreePool (Again);
    FreePool (Second);
    FreePool (Back);
  }
  FreePool (First);
  FreePool (ConvertDevicePathToText (Path, TRUE, TRUE));
}

// Text the OS or a setting could carry, read as a path.
void
CheckTextParser (const Bytes &Raw)
{
  std::u16string  Chars;
  for (size_t Index = 0; Index + 1 < Raw.size (); Index += 2) {
    char16_t  Char = (char16_t)(Raw[Index] | (Raw[Index + 1] << 8));
    if (Char == 0) {
      break;
    }
    Chars.push_back (Char);
  }
  EFI_DEVICE_PATH_PROTOCOL  *Path = ConvertTextToDevicePath ((const CHAR16 *)Chars.c_str ());
  if (Path != nullptr) {
    size_t  Size = GetDevicePathSize (Path);
    FUZZ_CHECK ((Size != 0) && (WalkedPathSize (Path, Size) == Size), "text gave an invalid path");
    FreePool (Path);
  }
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  UINT16     Number = In.U16 ();
  Bytes      Image  = In.Field (0x8000);
  Bytes      Raw    = In.Rest ();

  DxeInput  Input = BeginDxeInput (RunLibraryConstructors);

  // The check on an exact-size copy of the image.
  ExpectedOption  Want;
  bool            IsOption = ParseByDefinition (Image, Want);
  Bytes           Copy (Image);
  BOOT_MANAGER_OPTION_LAYOUT  Layout;
  FUZZ_CHECK (BootManagerCheckLoadOption (Copy.empty () ? nullptr : Copy.data (), Copy.size (), &Layout) == IsOption,
              "BootManagerCheckLoadOption disagrees with the EFI_LOAD_OPTION layout");
  CheckPathCode (Raw);
  CheckTextParser (Raw);
  CHAR16  Name[16];
  UnicodeSPrint (Name, sizeof (Name), u"Boot%04x", (UINT32)Number);
  bool  Stored = !EFI_ERROR (SetVariable ((const char16_t *)Name, gEfiGlobalVariableGuid, kNvBsRt, Image));

  LOAD_OPTION_RECORD  Option;
  EFI_STATUS          Status = ReadBootOption (Number, &Option);
  if (!Stored) {
    FUZZ_CHECK (Status == EFI_NOT_FOUND, "a missing option read as something else");
    return 0;
  }
  if (!IsOption) {
    FUZZ_CHECK (Status == EFI_INVALID_PARAMETER, "a malformed option was not refused");
    FUZZ_CHECK (VariableBytes ((const char16_t *)Name, gEfiGlobalVariableGuid) == Image, "a refused option was changed");
    return 0;
  }
  FUZZ_CHECK (Status == EFI_SUCCESS, "a well-formed option was refused");
  CheckDecoded (Option, Want, Number);
  CheckPathCode (PathBytes (Option.FilePath));

  // Predicates over the decoded path must stay inside it.
  IsBbsOption (&Option);
  IsNetworkBootOption (&Option);
  IsUsbBootOption (&Option);
  IsCdromBootOption (&Option);
  IsAutoCreatedOption (&Option);
  UINT16  Word;
  GetBbsDeviceType (&Option, &Word);
  GetBbsIndex (&Option, &Word);
  GetBbsStatusFlags (&Option, &Word);

  // The round trip: written back and read again, every field is kept (the reserved extended
  // attribute bits are cleared on the way).
  Want.ExtAttributes &= ~EXT_ATTR_RESERVED_MASK;
  Want.HasTrailer     = true;
  Want.PathList       = PathBytes (Option.FilePath);
  if (!EFI_ERROR (LoadOptionToVariable (&Option))) {
    LOAD_OPTION_RECORD  Again;
    FUZZ_CHECK (ReadBootOption (Number, &Again) == EFI_SUCCESS, "a written option cannot be read");
    CheckDecoded (Again, Want, Number);
    FreeLoadOption (&Again);
  }
  FreeLoadOption (&Option);
  return 0;
}
