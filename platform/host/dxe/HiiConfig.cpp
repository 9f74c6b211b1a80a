/** @file  Config routing and the form-browser stand-in of the simulated platform.
           Routing splits a multi-store <ConfigRequest>/<ConfigResp> at each GUID=, finds the
           driver whose handle carries the PATH= device path and calls its ConfigAccess; the
           block conversions read and write OFFSET/WIDTH/VALUE elements (VALUE is the bytes in
           reverse order, as hex). The browser parses the form set's IFR for stores, questions and
           their defaults, keeps an edit buffer per store, sends the requests and the callback
           sequence a real browser sends and acts on the callbacks' action requests (HostHii.h
           lists what it does). Owns the browser state of the POST. **/
#include "DxeInternal.h"
#include "HostHii.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <set>

namespace QzHost {

namespace {

const char16_t  *kHex = u"0123456789abcdef";

// Writes two lowercase digits per byte. Reverse turns a little-endian number into its usual
// notation: the bytes 34 12 become "1234", which is the form VALUE needs; GUID and PATH are
// written in memory order.
std::u16string
HexBytes (const uint8_t *Bytes, size_t Size, bool Reverse)
{
  std::u16string  Out;
  for (size_t Index = 0; Index < Size; Index++) {
    uint8_t  Byte = Bytes[Reverse ? Size - 1 - Index : Index];
    Out.push_back (kHex[Byte >> 4]);
    Out.push_back (kHex[Byte & 0xF]);
  }
  return Out;
}

int
HexDigit (char16_t C)
{
  if ((C >= u'0') && (C <= u'9')) return C - u'0';
  if ((C >= u'a') && (C <= u'f')) return C - u'a' + 10;
  if ((C >= u'A') && (C <= u'F')) return C - u'A' + 10;
  return -1;
}

// Sixteen digits are the most that fit in 64 bits, so the shift cannot lose a digit. On a bad
// digit *Value may hold a partial number, so callers must go by the result.
bool
ParseHexNumber (const std::u16string &Text, uint64_t *Value)
{
  if (Text.empty () || (Text.size () > 16)) {
    return false;
  }
  *Value = 0;
  for (char16_t C : Text) {
    int  D = HexDigit (C);
    if (D < 0) {
      return false;
    }
    *Value = (*Value << 4) | (uint64_t)D;
  }
  return true;
}

// Hex text to bytes (in text order); FALSE on an odd length or a non-hex digit.
bool
ParseHexBytes (const std::u16string &Text, std::vector<uint8_t> *Bytes)
{
  if (Text.size () % 2 != 0) {
    return false;
  }
  // Empty text passes and gives an empty vector, so a VALUE= without digits counts as zero and not
  // as an error.
  Bytes->clear ();
  for (size_t Index = 0; Index < Text.size (); Index += 2) {
    int  High = HexDigit (Text[Index]), Low = HexDigit (Text[Index + 1]);
    if ((High < 0) || (Low < 0)) {
      return false;
    }
    Bytes->push_back ((uint8_t)((High << 4) | Low));
  }
  return true;
}

// Offset is the position in the text where the element's name starts; the routing functions use it
// to point Progress at the element that failed.
struct Element { std::u16string Name; std::u16string Value; size_t Offset; };

// "A=1&B=2" into elements with their offsets in the text.
std::vector<Element>
SplitElements (const std::u16string &Text)
{
  std::vector<Element>  Out;
  size_t                Start = 0;
  while (Start < Text.size ()) {
    size_t  End = Text.find (u'&', Start);
    if (End == std::u16string::npos) {
      End = Text.size ();
    }
    std::u16string  Item = Text.substr (Start, End - Start);
    // An item without '=' becomes a name with an empty value: "A&B=2" gives A at offset 0 and B at
    // offset 2. A leading '&' yields a nameless element, a trailing one adds nothing.
    size_t          Eq   = Item.find (u'=');
    Out.push_back ({ Item.substr (0, Eq), Eq == std::u16string::npos ? u"" : Item.substr (Eq + 1), Start });
    Start = End + 1;
  }
  return Out;
}

// Start offsets of each <ConfigRequest> of a multi-store string.
std::vector<std::pair<size_t, size_t>>
SplitRequests (const std::u16string &Text)
{
  std::vector<std::pair<size_t, size_t>>  Out;
  size_t  Start = 0;
  while (Start < Text.size ()) {
    // The search starts one past Start, and the '&' belongs to neither part. "GUID=a&X=1&GUID=b"
    // gives the pairs (0, 10) and (11, 17), start and end of each request.
    size_t  Next = Text.find (u"&GUID=", Start + 1);
    size_t  End  = (Next == std::u16string::npos) ? Text.size () : Next;
    Out.emplace_back (Start, End);
    Start = (Next == std::u16string::npos) ? Text.size () : Next + 1;
  }
  return Out;
}

// The routing protocol's block conversions take a <ConfigRequest>/<ConfigResp> with its
// <ConfigHdr>; bare elements (with or without a leading '&') are refused, as the reference
// firmware refuses them.
bool
HasConfigHeader (const std::u16string &Text)
{
  // A text shorter than five characters compares as unequal, so no separate length check is
  // needed.
  return Text.compare (0, 5, u"GUID=") == 0;
}

// Copies the text and its terminator into core memory, to be handed to the caller. It returns null
// when the allocation fails, which Route and BlockToConfig turn into EFI_OUT_OF_RESOURCES.
EFI_STRING
PoolString (const std::u16string &Text)
{
  auto  *Out = (CHAR16 *)CurrentCore ().CoreAllocate ((Text.size () + 1) * sizeof (CHAR16));
  if (Out != nullptr) {
    std::memcpy (Out, Text.c_str (), (Text.size () + 1) * sizeof (CHAR16));
  }
  return Out;
}

// The ConfigAccess of the driver whose handle has the PATH of a request.
EFI_HII_CONFIG_ACCESS_PROTOCOL *
AccessFor (const std::u16string &Request)
{
  DxeCore  &Core = CurrentCore ();
  for (auto &Item : SplitElements (Request)) {
    if (Item.Name != u"PATH") {
      continue;
    }
    std::vector<uint8_t>  Path;
    // A PATH that is not hex ends the search, and Route then reports EFI_NOT_FOUND just as for an
    // unknown path.
    if (!ParseHexBytes (Item.Value, &Path)) {
      return nullptr;
    }
    for (EFI_HANDLE Handle : Core.HandlesWith (gEfiHiiConfigAccessProtocolGuid)) {
      auto  *Own = (const EFI_DEVICE_PATH_PROTOCOL *)Core.Interface (Handle, gEfiDevicePathProtocolGuid);
      // The two paths must be equal byte for byte over their whole length, so a parent device's
      // path does not match its child.
      if ((Own != nullptr) && (DevicePathCopy (Own) == Path)) {
        return (EFI_HII_CONFIG_ACCESS_PROTOCOL *)Core.Interface (Handle, gEfiHiiConfigAccessProtocolGuid);
      }
    }
  }
  return nullptr;
}

// Serves both ExtractConfig and RouteConfig. The requests are handled one after another, and the
// first failure ends the loop; stores routed before that keep their new values. Results is set on
// success or, with a null pointer, when memory runs out.
EFI_STATUS
Route (CONST EFI_STRING Input, EFI_STRING *Progress, EFI_STRING *Results, bool Extract)
{
  if ((Input == nullptr) || (Progress == nullptr) || (Extract && (Results == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string  Text = ReadString16 (Input, 0x100000);
  std::u16string  Out;
  *Progress = Input;
  if (Text.compare (0, 5, u"GUID=") != 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (auto &[Start, End] : SplitRequests (Text)) {
    std::u16string                  One    = Text.substr (Start, End - Start);
    EFI_HII_CONFIG_ACCESS_PROTOCOL  *Access = AccessFor (One);
    if (Access == nullptr) {
      *Progress = Input + Start;
      return EFI_NOT_FOUND;
    }
    // The driver gets a terminated copy of its own part: the caller's string is not cut at the
    // next GUID=, and EFI_STRING is a writable pointer.
    std::vector<CHAR16>  Copy (One.begin (), One.end ());
    Copy.push_back (0);
    EFI_STRING  DriverProgress = nullptr, DriverResults = nullptr;
    EFI_STATUS  Status = Extract ? Access->ExtractConfig (Access, Copy.data (), &DriverProgress, &DriverResults)
                                 : Access->RouteConfig (Access, Copy.data (), &DriverProgress);
    if (EFI_ERROR (Status)) {
      // The driver's Progress points into the copy and is moved over to the caller's string. For a
      // part starting at 11 and a driver that stopped at character 5, the caller gets Input + 16.
      // A null or foreign pointer counts as the start of the part.
      size_t  Done = (DriverProgress >= Copy.data () && DriverProgress <= Copy.data () + One.size ())
                       ? (size_t)(DriverProgress - Copy.data ()) : 0;
      *Progress = Input + Start + Done;
      return Status;
    }
    if (Extract && (DriverResults != nullptr)) {
      // The answers are joined with '&' in request order. The driver allocated its string and the
      // caller of ExtractConfig must free it, which is this function's job here.
      Out += (Out.empty () ? u"" : u"&") + ReadString16 (DriverResults, 0x100000);
      CurrentCore ().BootServices ()->FreePool (DriverResults);
    }
  }
  *Progress = Input + Text.size ();
  if (Extract) {
    *Results = PoolString (Out);
    if (*Results == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
ExtractConfig (IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN CONST EFI_STRING Request, OUT EFI_STRING *Progress,
               OUT EFI_STRING *Results)
{
  return Route (Request, Progress, Results, true);
}

EFI_STATUS EFIAPI
ExportConfig (IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, OUT EFI_STRING *Results)
{
  // Exporting every store of the platform is not modelled.
  return (Results == nullptr) ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI
RouteConfig (IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN CONST EFI_STRING Configuration, OUT EFI_STRING *Progress)
{
  return Route (Configuration, Progress, nullptr, false);
}

EFI_STATUS EFIAPI
BlockToConfig (IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN CONST EFI_STRING ConfigRequest, IN CONST UINT8 *Block,
               IN CONST UINTN BlockSize, OUT EFI_STRING *Config, OUT EFI_STRING *Progress)
{
  if ((ConfigRequest == nullptr) || (Block == nullptr) || (Config == nullptr) || (Progress == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string  Text = ReadString16 (ConfigRequest, 0x100000);
  std::u16string  Out;
  auto            Items = SplitElements (Text);
  size_t          Index = 0;
  *Progress = ConfigRequest;
  if (!HasConfigHeader (Text)) {
    return EFI_INVALID_PARAMETER;
  }
  // The <ConfigHdr> (if any) is copied as it stands.
  while ((Index < Items.size ()) && (Items[Index].Name != u"OFFSET")) {
    Out += (Out.empty () ? u"" : u"&") + Items[Index].Name + u"=" + Items[Index].Value;
    Index++;
  }
  while (Index < Items.size ()) {
    uint64_t  Offset = 0, Width = 0;
    // From the first OFFSET on, elements must come in OFFSET/WIDTH pairs. Another name, a missing
    // WIDTH or a width of 0 ends the conversion with Progress at the element where the pair should
    // begin.
    if ((Items[Index].Name != u"OFFSET") || !ParseHexNumber (Items[Index].Value, &Offset) ||
        (Index + 1 >= Items.size ()) || (Items[Index + 1].Name != u"WIDTH") ||
        !ParseHexNumber (Items[Index + 1].Value, &Width) || (Width == 0)) {
      *Progress = ConfigRequest + Items[Index].Offset;
      return EFI_INVALID_PARAMETER;
    }
    // Comparing Width with what is left after Offset avoids the sum, which could wrap for 64-bit
    // input. Offset is tested first so that the subtraction stays valid.
    if ((Offset > BlockSize) || (Width > BlockSize - Offset)) {
      *Progress = ConfigRequest + Items[Index].Offset;
      return EFI_DEVICE_ERROR;
    }
    // The offset and width go out with the digits they came in with; VALUE is added. With the
    // bytes 34 12 at offset 2, "OFFSET=2&WIDTH=2" becomes "OFFSET=2&WIDTH=2&VALUE=1234".
    Out += (Out.empty () ? u"" : u"&") + std::u16string (u"OFFSET=") + Items[Index].Value + u"&WIDTH=" +
           Items[Index + 1].Value + u"&VALUE=" + HexBytes (Block + Offset, (size_t)Width, true);
    Index += 2;
  }
  *Config = PoolString (Out);
  *Progress = ConfigRequest + Text.size ();
  return (*Config == nullptr) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// OFFSET/WIDTH/VALUE triples of a <ConfigResp> into Block. Needed gets the size they reach.
EFI_STATUS
ApplyElements (const std::u16string &Text, uint8_t *Block, size_t BlockSize, size_t *Needed, size_t *ErrorAt)
{
  // Shared by ConfigToBlock, Open and BrowserData. Elements are applied as they are read, so those
  // before a malformed one have already changed Block when the error is returned.
  auto    Items = SplitElements (Text);
  size_t  Index = 0;
  *Needed = 0;
  // Skips the header and whatever else stands before the first OFFSET. A text without OFFSET
  // succeeds with Needed 0.
  while ((Index < Items.size ()) && (Items[Index].Name != u"OFFSET")) {
    Index++;
  }
  while (Index < Items.size ()) {
    uint64_t              Offset = 0, Width = 0;
    std::vector<uint8_t>  Value;
    // Each triple must be complete and in this order, so another element after the first OFFSET is
    // an error. The limits on Offset and Width keep their sum far from overflow, and a VALUE
    // longer than its WIDTH is refused.
    if ((Index + 2 >= Items.size ()) || (Items[Index].Name != u"OFFSET") || (Items[Index + 1].Name != u"WIDTH") ||
        (Items[Index + 2].Name != u"VALUE") || !ParseHexNumber (Items[Index].Value, &Offset) ||
        !ParseHexNumber (Items[Index + 1].Value, &Width) || (Width == 0) || (Width > 0x10000) ||
        (Offset > 0x1000000) || !ParseHexBytes (Items[Index + 2].Value, &Value) || (Value.size () > Width)) {
      *ErrorAt = Items[Index].Offset;
      return EFI_INVALID_PARAMETER;
    }
    *Needed = std::max (*Needed, (size_t)(Offset + Width));
    // An element that does not fit entirely is left out of Block but still counted in Needed; that
    // is how ConfigToBlock learns the size it must report.
    if ((Block != nullptr) && (Offset + Width <= BlockSize)) {
      // VALUE is most significant byte first; short values are zero-extended.
      for (size_t Byte = 0; Byte < Width; Byte++) {
        // Value is read from its last byte backwards. VALUE=1234 with WIDTH=4 stores 34 12 00 00.
        Block[Offset + Byte] = (Byte < Value.size ()) ? Value[Value.size () - 1 - Byte] : 0;
      }
    }
    Index += 3;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
ConfigToBlock (IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN CONST EFI_STRING ConfigResp, IN OUT UINT8 *Block,
               IN OUT UINTN *BlockSize, OUT EFI_STRING *Progress)
{
  if ((ConfigResp == nullptr) || (BlockSize == nullptr) || (Progress == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string  Text = ReadString16 (ConfigResp, 0x100000);
  size_t          Needed = 0, ErrorAt = 0;
  if (!HasConfigHeader (Text)) {
    *Progress = ConfigResp;
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS      Status = ApplyElements (Text, Block, *BlockSize, &Needed, &ErrorAt);
  if (EFI_ERROR (Status)) {
    *Progress = ConfigResp + ErrorAt;
    return Status;
  }
  *Progress = ConfigResp + Text.size ();
  // Here BlockSize receives a byte count, unlike on success: elements reaching four bytes give 4
  // on this path and 3 on the other. Elements that did fit have been written already.
  if ((Needed > *BlockSize) || ((Block == nullptr) && (Needed != 0))) {
    *BlockSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // On success the size becomes the largest index written, as the UEFI routing (and OVMF's) does.
  *BlockSize = (Needed == 0) ? 0 : Needed - 1;
  return EFI_SUCCESS;
}

// Alternate configurations are not looked up: with valid pointers the answer is EFI_NOT_FOUND, and
// AltCfgResp is left as it was.
EFI_STATUS EFIAPI
GetAltConfig (IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN CONST EFI_STRING ConfigResp, IN CONST EFI_GUID *Guid,
              IN CONST EFI_STRING Name, IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN CONST UINT16 *AltCfgId,
              OUT EFI_STRING *AltCfgResp)
{
  return ((ConfigResp == nullptr) || (AltCfgResp == nullptr)) ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI
SendForm (IN CONST EFI_FORM_BROWSER2_PROTOCOL *This, IN EFI_HII_HANDLE *Handle, IN UINTN HandleCount,
          IN EFI_GUID *FormSetGuid OPTIONAL, IN EFI_FORM_ID FormId OPTIONAL,
          IN CONST EFI_SCREEN_DESCRIPTOR *ScreenDimensions OPTIONAL, OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest OPTIONAL)
{
  // Nobody sits at this browser: a test opens forms and edits through HostFormBrowser ().
  if ((Handle == nullptr) || (HandleCount == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (ActionRequest != nullptr) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
BrowserCallback (IN CONST EFI_FORM_BROWSER2_PROTOCOL *This, IN OUT UINTN *ResultsDataSize, IN OUT EFI_STRING ResultsData,
                 IN BOOLEAN RetrieveData, IN CONST EFI_GUID *VariableGuid OPTIONAL, IN CONST CHAR16 *VariableName OPTIONAL)
{
  return HostFormBrowser ().BrowserData (ResultsDataSize, ResultsData, RetrieveData != FALSE, VariableGuid, VariableName);
}

//
// IFR walk for the browser.
//
// The storage width of a question; an ordered list's is completed by its first option.
UINT16
QuestionWidth (const uint8_t *Op, size_t Length)
{
  switch (Op[0]) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
      // The low two bits of the flags are the power of two of the size: 0, 1, 2 and 3 stand for 1,
      // 2, 4 and 8 bytes. An opcode too short to hold them gets width 0, which counts as no
      // storage.
      return (Length > 13) ? (UINT16)(1u << (Op[13] & 0x03)) : 0;
    case EFI_IFR_CHECKBOX_OP:
      return 1;
    case EFI_IFR_STRING_OP:
      // Byte 14 is the maximum length in characters, and a character takes two bytes: a maximum of
      // 20 needs 40 bytes.
      return (Length > 14) ? (UINT16)(Op[14] * 2) : 0;
    case EFI_IFR_PASSWORD_OP: {
      UINT16  Max = 0;
      // Unlike a string question, a password has 16-bit lengths; the maximum follows the minimum
      // at byte 15 and need not be aligned, hence the memcpy.
      if (Length >= 17) {
        std::memcpy (&Max, Op + 15, 2);
      }
      return (UINT16)(Max * 2);
    }
    case EFI_IFR_ORDERED_LIST_OP:
      return (Length > 13) ? Op[13] : 0;       // MaxContainers, times the option size
    case EFI_IFR_DATE_OP:
      return 4;
    case EFI_IFR_TIME_OP:
      return 3;
    default:
      return 0;
  }
}

// The size of an IFR value of Type (0 for types without a fixed size).
size_t
IfrTypeSize (UINT8 Type)
{
  // A string value is a 16-bit string id, so its size is 2 whatever the text. Open skips the value
  // of an option or default for which this returns 0.
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:  case EFI_IFR_TYPE_BOOLEAN: return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16: case EFI_IFR_TYPE_STRING:  return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32: case EFI_IFR_TYPE_DATE:    return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64: return 8;
    case EFI_IFR_TYPE_TIME:        return 3;
    default:                       return 0;
  }
}

// The listed opcodes share the question header, which lets Open read id, store, offset and flags
// at the same positions for them.
bool
IsQuestion (UINT8 OpCode)
{
  switch (OpCode) {
    case EFI_IFR_ONE_OF_OP: case EFI_IFR_CHECKBOX_OP: case EFI_IFR_NUMERIC_OP: case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP: case EFI_IFR_REF_OP: case EFI_IFR_DATE_OP: case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP: case EFI_IFR_ORDERED_LIST_OP:
      return true;
    default:
      return false;
  }
}

// The type decides how Call passes a value: as a raw buffer, as a string id or inside the value
// union. One-of and numeric questions are told apart by width, and a width other than 2, 4 or 8 is
// passed as an 8-bit number.
UINT8
ValueType (const FormBrowser::Question &Q)
{
  switch (Q.OpCode) {
    case EFI_IFR_CHECKBOX_OP: return EFI_IFR_TYPE_BOOLEAN;
    case EFI_IFR_ACTION_OP:   return EFI_IFR_TYPE_ACTION;
    case EFI_IFR_REF_OP:      return EFI_IFR_TYPE_REF;
    case EFI_IFR_STRING_OP:
    case EFI_IFR_PASSWORD_OP: return EFI_IFR_TYPE_STRING;
    case EFI_IFR_DATE_OP:     return EFI_IFR_TYPE_DATE;
    case EFI_IFR_TIME_OP:     return EFI_IFR_TYPE_TIME;
    case EFI_IFR_ORDERED_LIST_OP: return EFI_IFR_TYPE_BUFFER;
    default:
      return (Q.Width == 8) ? EFI_IFR_TYPE_NUM_SIZE_64 : (Q.Width == 4) ? EFI_IFR_TYPE_NUM_SIZE_32
           : (Q.Width == 2) ? EFI_IFR_TYPE_NUM_SIZE_16 : EFI_IFR_TYPE_NUM_SIZE_8;
  }
}

}  // namespace

// Builds the header that AccessFor later takes apart, so PATH must be the path bytes in memory
// order. A name character is written high byte first: "A" becomes 0041.
std::u16string
ConfigHeader (const EFI_GUID &Guid, const std::u16string &Name, const DevicePathBytes &Path)
{
  std::u16string  Out = u"GUID=" + HexBytes ((const uint8_t *)&Guid, sizeof (Guid), false) + u"&NAME=";
  for (char16_t C : Name) {
    uint8_t  Bytes[2] = { (uint8_t)(C >> 8), (uint8_t)C };
    Out += HexBytes (Bytes, 2, false);
  }
  return Out + u"&PATH=" + HexBytes (Path.data (), Path.size (), false);
}

//
// The browser.
//
FormBrowser &
HostFormBrowser ()
{
  return CoreService<FormBrowser> (CurrentCore (), "form-browser");
}

// Gives an empty path when the package list is gone or its driver handle has no device path;
// ConfigHeader then writes PATH= with no digits.
DevicePathBytes
FormBrowser::DriverPath () const
{
  HiiState::PackageList  *List = HostHii ().Find (mHandle);
  if (List == nullptr) {
    return {};
  }
  auto  *Path = (const EFI_DEVICE_PATH_PROTOCOL *)CurrentCore ().Interface (List->DriverHandle, gEfiDevicePathProtocolGuid);
  return Path == nullptr ? DevicePathBytes () : DevicePathCopy (Path);
}

// Finds questions of the open form; those on other forms of the set are in mQuestions as well but
// do not match. The pointer becomes invalid when Open rebuilds the list.
const FormBrowser::Question *
FormBrowser::FindQuestion (EFI_QUESTION_ID Id) const
{
  for (auto &Q : mQuestions) {
    if ((Q.Id == Id) && (Q.Form == mForm)) {
      return &Q;
    }
  }
  return nullptr;
}

// The result is null when the question names a store that was not read from the IFR, such as id 0,
// so callers have to test it.
FormBrowser::Store *
FormBrowser::StoreOf (const Question &Q)
{
  for (auto &S : mStores) {
    if (S.Id == Q.VarStore) {
      return &S;
    }
  }
  return nullptr;
}

FormBrowser::Store *
FormBrowser::FindStore (const EFI_GUID &Guid, const std::u16string &Name)
{
  for (auto &S : mStores) {
    if (GuidEqual (S.Guid, Guid) && (S.Name == Name)) {
      return &S;
    }
  }
  return nullptr;
}

// The language of a package list's first string package (the browser's strings go there).
std::string
FirstLanguage (EFI_HII_HANDLE Handle)
{
  HiiState::PackageList  *List = HostHii ().Find (Handle);
  // A list without string packages falls back to "en-US", so callers have a language to pass on in
  // that case too.
  return ((List == nullptr) || List->StringPackages.empty ()) ? std::string ("en-US") : List->StringPackages[0].Language;
}

// Store id 0 means that the question has no variable store, and width 0 that it holds no value, as
// with an action.
bool
FormBrowser::HasStorage (const Question &Q) const
{
  return (Q.VarStore != 0) && (Q.Width != 0);
}

// Returns Q.Width bytes in every case. They are zeros when the question has no store or would
// reach past the end of its store.
std::vector<uint8_t>
FormBrowser::CurrentValue (const Question &Q)
{
  std::vector<uint8_t>  Value (Q.Width, 0);
  Store                 *S = StoreOf (Q);
  if ((S != nullptr) && (Q.Width != 0) && ((size_t)Q.Offset + Q.Width <= S->Edit.size ())) {
    std::memcpy (Value.data (), S->Edit.data () + Q.Offset, Q.Width);
  }
  return Value;
}

// A value shorter than the question changes its first bytes and leaves the rest. The store counts
// as dirty even if the bytes were equal, so the next Save sends it.
void
FormBrowser::Put (const Question &Q, const std::vector<uint8_t> &Value)
{
  Store  *S = StoreOf (Q);
  if ((S != nullptr) && (Q.Width != 0) && !Value.empty () && ((size_t)Q.Offset + Q.Width <= S->Edit.size ())) {
    std::memcpy (S->Edit.data () + Q.Offset, Value.data (), std::min<size_t> (Q.Width, Value.size ()));
    S->Dirty = true;
  }
}

// Calls the form's Callback with Value (Q.Width bytes) as the real browser passes it, and takes
// back what the driver left there.
EFI_STATUS
FormBrowser::Call (EFI_BROWSER_ACTION Action, const Question &Q, std::vector<uint8_t> &Value,
                   EFI_BROWSER_ACTION_REQUEST *Request)
{
  // Recorded before the test for a Callback, so the list shows what the browser would send even to
  // a driver that has none.
  mCallbacks.push_back ({ Action, Q.Id });
  if (Request != nullptr) {
    *Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  }
  if ((mAccess == nullptr) || (mAccess->Callback == nullptr)) {
    return EFI_UNSUPPORTED;
  }
  EFI_BROWSER_ACTION_REQUEST  Asked = EFI_BROWSER_ACTION_REQUEST_NONE;
  UINT8                       Type  = ValueType (Q);
  EFI_STATUS                  Status;
  if (Type == EFI_IFR_TYPE_BUFFER) {
    // The buffer itself, exactly as wide as the question: a driver reading past it is caught.
    std::vector<uint8_t>  Buffer (Value);
    // At least one byte is allocated so that the driver gets a usable pointer when the width is 0;
    // the extra byte is cut off again after the call.
    Buffer.resize (std::max<size_t> (Q.Width, 1));
    Status = mAccess->Callback (mAccess, Action, Q.Id, Type, (EFI_IFR_TYPE_VALUE *)Buffer.data (), &Asked);
    Buffer.resize (Q.Width);
    Value = Buffer;
  } else if (Type == EFI_IFR_TYPE_STRING) {
    // A string travels as the id of a string that holds the current text.
    std::u16string  Text;
    // Joins the bytes in pairs, low byte first, and stops at the first null. A field filled to its
    // end without a terminator is accepted as well.
    for (size_t At = 0; At + 1 < Value.size (); At += 2) {
      char16_t  Char = (char16_t)(Value[At] | (Value[At + 1] << 8));
      if (Char == 0) {
        break;
      }
      Text.push_back (Char);
    }
    EFI_IFR_TYPE_VALUE  Carrier = {};
    std::string         Language = FirstLanguage (mHandle);
    // The text is added to the form's own package list, and the driver is given its new id, which
    // it can look up through the string protocol.
    HostHii ().Strings.NewString (&HostHii ().Strings, mHandle, &Carrier.string, Language.c_str (), nullptr,
                                  Text.c_str (), nullptr);
    Status = mAccess->Callback (mAccess, Action, Q.Id, Type, &Carrier, &Asked);
  } else {
    // Numbers, and questions without storage (an action), in an EFI_IFR_TYPE_VALUE.
    EFI_IFR_TYPE_VALUE  Carrier = {};
    // The value sits at the start of the zeroed union: a 2-byte number fills its first two bytes,
    // and the same two are copied back. With an empty value nothing is copied, which also keeps
    // null pointers out of memcpy.
    size_t              Size    = std::min (Value.size (), sizeof (Carrier));
    if (Size != 0) {
      std::memcpy (&Carrier, Value.data (), Size);
    }
    Status = mAccess->Callback (mAccess, Action, Q.Id, Type, &Carrier, &Asked);
    if (Size != 0) {
      std::memcpy (Value.data (), &Carrier, Size);
    }
  }
  // A callback that asks for nothing does not overwrite this, so a request stays readable after
  // the callbacks that follow it.
  if (Asked != EFI_BROWSER_ACTION_REQUEST_NONE) {
    mLastRequest = Asked;
  }
  if (Request != nullptr) {
    *Request = Asked;
  }
  return Status;
}

// Lists the open form's questions in this store, starting with '&' so that the text can follow a
// ConfigHeader directly. BrowserData strips that first character.
std::u16string
FormBrowser::Elements (const Store &S, bool WithValues) const
{
  std::u16string   Out;
  std::set<UINT16> Seen;
  for (auto &Q : mQuestions) {
    // Questions that share an offset are sent once, in the form of the first one. The insert
    // stands last in the condition so that a question skipped for another reason does not claim
    // the offset.
    if ((Q.Form != mForm) || (Q.VarStore != S.Id) || (Q.Width == 0) || ((size_t)Q.Offset + Q.Width > S.Edit.size ()) ||
        !Seen.insert (Q.Offset).second) {
      continue;
    }
    char  Text[40];
    std::snprintf (Text, sizeof (Text), "&OFFSET=%04x&WIDTH=%04x", Q.Offset, Q.Width);
    Out += Widen (Text);
    if (WithValues) {
      Out += u"&VALUE=" + HexBytes (S.Edit.data () + Q.Offset, Q.Width, true);
    }
  }
  return Out;
}

// Parses the form packages into stores and questions, fills the stores from their owners and then
// sends the opening callbacks. An unknown handle returns before anything is changed, so a form
// already open stays open; later failures leave the browser closed.
EFI_STATUS
FormBrowser::Open (EFI_HII_HANDLE Handle, const EFI_GUID &FormSet, EFI_FORM_ID Form)
{
  HiiState::PackageList  *List = HostHii ().Find (Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  mOpen = false;
  mStores.clear ();
  mQuestions.clear ();
  bool  InSet = false, FormFound = false;
  std::vector<UINT8>  Scopes;
  std::vector<EFI_FORM_ID>  Forms;
  // SIZE_MAX means that no question scope is open. Otherwise this is the number of scopes that
  // were open around the question.
  size_t  QuestionDepth = SIZE_MAX;      // scope depth of the question whose options are read
  for (auto &Raw : HostHii ().Forms (Handle)) {
    // The first four bytes are the package header, its length and type; the opcodes follow it.
    size_t  Offset = 4;
    while (Offset + 2 <= Raw.size ()) {
      const uint8_t  *Op     = Raw.data () + Offset;
      // The second byte of an opcode holds the length in its low seven bits and the scope flag in
      // the top one. A length below 2 would not cover these two bytes and could stall the loop.
      size_t         Length  = Op[1] & 0x7F;
      bool           Scope   = (Op[1] & 0x80) != 0;
      if ((Length < 2) || (Offset + Length > Raw.size ())) {
        return EFI_VOLUME_CORRUPTED;
      }
      // Matches direct children of the question. If it stood inside two scopes, its options are
      // read at depth 3; an option nested in a further scope at depth 4 has no owner and is
      // skipped.
      Question  *Owner = ((QuestionDepth != SIZE_MAX) && (Scopes.size () == QuestionDepth + 1) && !mQuestions.empty ())
                           ? &mQuestions.back () : nullptr;
      if ((Op[0] == EFI_IFR_FORM_SET_OP) && (Length >= 18)) {
        EFI_GUID  SetGuid;
        std::memcpy (&SetGuid, Op + 2, sizeof (SetGuid));
        InSet = GuidEqual (SetGuid, FormSet);
      } else if (InSet && (Op[0] == EFI_IFR_FORM_OP) && (Length >= 4)) {
        EFI_FORM_ID  Id;
        std::memcpy (&Id, Op + 2, 2);
        // The questions that follow belong to the last form seen. Forms other than the requested
        // one are recorded too, and later steps filter by Q.Form.
        Forms.push_back (Id);
        FormFound = FormFound || (Id == Form);
      } else if (InSet && ((Op[0] == EFI_IFR_VARSTORE_OP) || (Op[0] == EFI_IFR_VARSTORE_EFI_OP))) {
        Store   S;
        // The two store opcodes order their fields differently. VARSTORE has GUID, id, size and
        // the name at 22; VARSTORE_EFI has id, GUID, attributes, size and the name at 26. The
        // offsets in the copies below follow from that.
        size_t  NameAt = (Op[0] == EFI_IFR_VARSTORE_OP) ? 22 : 26;
        S.Efi = Op[0] == EFI_IFR_VARSTORE_EFI_OP;
        if (Length > NameAt) {
          UINT16  Size;
          std::memcpy (&S.Id, Op + (S.Efi ? 2 : 18), 2);
          std::memcpy (&S.Guid, Op + (S.Efi ? 4 : 2), sizeof (EFI_GUID));
          std::memcpy (&Size, Op + (S.Efi ? 24 : 20), 2);
          // The name is ASCII in the IFR and is widened here; the opcode's length bounds the loop
          // if the terminator is missing.
          for (size_t At = NameAt; (At < Length) && (Op[At] != 0); At++) {
            S.Name.push_back ((char16_t)Op[At]);
          }
          S.Edit.assign (Size, 0);
          mStores.push_back (S);
        }
      } else if (InSet && IsQuestion (Op[0]) && (Length >= 13) && !Forms.empty ()) {
        Question  Q = {};
        Q.OpCode = Op[0];
        std::memcpy (&Q.Id, Op + 6, 2);
        std::memcpy (&Q.VarStore, Op + 8, 2);
        std::memcpy (&Q.Offset, Op + 10, 2);
        Q.Flags      = Op[12];
        // Byte 13 is the first one after the question header. In a checkbox it holds the default
        // flags, which are tested next.
        Q.ExtraFlags = (Length > 13) ? Op[13] : 0;
        Q.Width      = QuestionWidth (Op, Length);
        Q.Form       = Forms.back ();
        if (Q.OpCode == EFI_IFR_CHECKBOX_OP) {
          Q.Defaults[EFI_HII_DEFAULT_CLASS_STANDARD]      = { (uint8_t)((Q.ExtraFlags & EFI_IFR_CHECKBOX_DEFAULT) != 0) };
          Q.Defaults[EFI_HII_DEFAULT_CLASS_MANUFACTURING] = { (uint8_t)((Q.ExtraFlags & EFI_IFR_CHECKBOX_DEFAULT_MFG) != 0) };
        }
        mQuestions.push_back (Q);
        // A question without a scope has no options or defaults of its own, so an opcode after it
        // must not be taken for its child.
        QuestionDepth = Scope ? Scopes.size () : SIZE_MAX;
      } else if ((Owner != nullptr) && (Op[0] == EFI_IFR_ONE_OF_OPTION_OP) && (Length >= 6)) {
        UINT8   Flags = Op[4], Type = Op[5];
        size_t  Size  = IfrTypeSize (Type);
        // Until the first sized option, Width holds the number of containers: 4 containers of
        // 16-bit options make 4 * 2 = 8 bytes. The entry 0xFFFF marks this as done, so further
        // options do not multiply again.
        if ((Owner->OpCode == EFI_IFR_ORDERED_LIST_OP) && (Size != 0) && !Owner->Defaults.count (0xFFFF)) {
          Owner->Width = (UINT16)(Owner->Width * Size);
          Owner->Defaults[0xFFFF] = {};      // the width is known; not a default class
        }
        if ((Owner->OpCode == EFI_IFR_ONE_OF_OP) && (Size != 0) && (Length >= 6 + Size)) {
          std::vector<uint8_t>  Value (Op + 6, Op + 6 + Size);
          Value.resize (Owner->Width, 0);
          if ((Flags & EFI_IFR_OPTION_DEFAULT) != 0) {
            // emplace keeps an entry that is already there, so an earlier DEFAULT opcode or the
            // first flagged option wins over a later option.
            Owner->Defaults.emplace (EFI_HII_DEFAULT_CLASS_STANDARD, Value);
          }
          if ((Flags & EFI_IFR_OPTION_DEFAULT_MFG) != 0) {
            Owner->Defaults.emplace (EFI_HII_DEFAULT_CLASS_MANUFACTURING, Value);
          }
        }
      } else if ((Owner != nullptr) && (Op[0] == EFI_IFR_DEFAULT_OP) && (Length >= 5)) {
        UINT16  Class;
        UINT8   Type = Op[4];
        size_t  Size = IfrTypeSize (Type);
        std::memcpy (&Class, Op + 2, 2);
        if ((Size != 0) && (Length >= 5 + Size)) {
          std::vector<uint8_t>  Value (Op + 5, Op + 5 + Size);
          if (Type == EFI_IFR_TYPE_STRING) {
            // The default text of a string question, by its id.
            EFI_STRING_ID  Id = (EFI_STRING_ID)(Value[0] | (Value[1] << 8));
            std::u16string Text = HostHii ().String (Handle, Id, FirstLanguage (Handle));
            Value.assign ((const uint8_t *)Text.data (), (const uint8_t *)(Text.data () + Text.size ()));
          }
          // Brings the default to the width of the question, by adding zeros or cutting it off,
          // since Put copies it into the store as it stands.
          Value.resize (Owner->Width, 0);
          Owner->Defaults[Class] = Value;     // a DEFAULT opcode outranks the option flags
        }
      }
      // Scopes are updated after the opcode was handled, so an opcode is judged at the depth
      // around it and its children one deeper.
      if (Scope) {
        Scopes.push_back (Op[0]);
      } else if ((Op[0] == EFI_IFR_END_OP) && !Scopes.empty ()) {
        if (Scopes.back () == EFI_IFR_FORM_SET_OP) {
          InSet = false;
        }
        Scopes.pop_back ();
        // Back at the depth noted for the question, its own scope has just been closed and no more
        // options belong to it.
        if ((QuestionDepth != SIZE_MAX) && (Scopes.size () <= QuestionDepth)) {
          QuestionDepth = SIZE_MAX;
        }
      }
      Offset += Length;
    }
  }
  // Drops the width marker so that LoadDefaults cannot take it for a default class.
  for (auto &Q : mQuestions) {
    Q.Defaults.erase (0xFFFF);
  }
  if (!FormFound) {
    return EFI_NOT_FOUND;
  }
  // These three are set before the first callback because Call, DriverPath and FindQuestion work
  // from them.
  mHandle  = Handle;
  mForm    = Form;
  mAccess  = (EFI_HII_CONFIG_ACCESS_PROTOCOL *)CurrentCore ().Interface (List->DriverHandle, gEfiHiiConfigAccessProtocolGuid);

  // A callback question without storage is retrieved before any store is read.
  for (auto &Q : mQuestions) {
    if ((Q.Form == mForm) && Q.Callback () && !HasStorage (Q)) {
      std::vector<uint8_t>  Value;
      Call (EFI_BROWSER_ACTION_RETRIEVE, Q, Value);
    }
  }
  // The browser's copy of each store comes from its owner, as one block over the whole store.
  for (auto &S : mStores) {
    if (S.Efi) {
      std::vector<CHAR16>  Name (S.Name.begin (), S.Name.end ());
      Name.push_back (0);
      UINTN  Size = S.Edit.size ();
      // The result is not needed: a missing variable, or one larger than the store, leaves the
      // zeros in Edit. This read does take an armed Get fault that matches.
      HostDxe ().Variables ().Get (Name.data (), &S.Guid, nullptr, &Size, S.Edit.data ());
      S.Saved = S.Edit;
      continue;
    }
    if ((mAccess == nullptr) || (mAccess->ExtractConfig == nullptr)) {
      continue;
    }
    char  Whole[32];
    // Asks for one block from offset 0 instead of one per question; a store of 0x52 bytes gives
    // WIDTH=0052.
    std::snprintf (Whole, sizeof (Whole), "&OFFSET=0&WIDTH=%04zx", S.Edit.size ());
    std::u16string       Request = ConfigHeader (S.Guid, S.Name, DriverPath ()) + Widen (Whole);
    std::vector<CHAR16>  Copy (Request.begin (), Request.end ());
    Copy.push_back (0);
    EFI_STRING  Progress = nullptr, Results = nullptr;
    EFI_STATUS  Status = mAccess->ExtractConfig (mAccess, Copy.data (), &Progress, &Results);
    // Success without a result string leaves nothing to read from, so it is handled as a device
    // error.
    if (!EFI_ERROR (Status) && (Results == nullptr)) {
      Status = EFI_DEVICE_ERROR;
    }
    if (!EFI_ERROR (Status)) {
      size_t  Needed = 0, ErrorAt = 0;
      Status = ApplyElements (ReadString16 (Results, 0x100000), S.Edit.data (), S.Edit.size (), &Needed, &ErrorAt);
      CurrentCore ().BootServices ()->FreePool (Results);
    }
    // One store that cannot be read cancels the whole opening; the lists are emptied so that no
    // half-filled copy remains.
    if (EFI_ERROR (Status)) {
      mStores.clear ();
      mQuestions.clear ();
      return Status;
    }
    S.Saved = S.Edit;
  }
  // Set before the callbacks below, since a driver may ask for the browser's data from inside them
  // and BrowserData refuses while the form is closed.
  mOpen = true;
  // FORM_OPEN carries no value yet (zeros, an empty string); RETRIEVE the current ones.
  for (EFI_BROWSER_ACTION Action : { (EFI_BROWSER_ACTION)EFI_BROWSER_ACTION_FORM_OPEN,
                                     (EFI_BROWSER_ACTION)EFI_BROWSER_ACTION_RETRIEVE }) {
    for (auto &Q : mQuestions) {
      if ((Q.Form == mForm) && Q.Callback ()) {
        std::vector<uint8_t>  Value = (Action == EFI_BROWSER_ACTION_FORM_OPEN) ? std::vector<uint8_t> (Q.Width, 0)
                                                                                : CurrentValue (Q);
        Call (Action, Q, Value);
      }
    }
  }
  return EFI_SUCCESS;
}

// Takes the low bytes of the number: 0x1234 becomes 34 in a one-byte question and 34 12 00 00 in a
// four-byte one.
EFI_STATUS
FormBrowser::Edit (EFI_QUESTION_ID Id, UINT64 NewValue)
{
  const Question  *Q = FindQuestion (Id);
  if (!mOpen || (Q == nullptr)) {
    return EFI_NOT_FOUND;
  }
  // The buffer has room for at least the 8 bytes copied next, even for a narrower question, and is
  // then cut to the question's width.
  std::vector<uint8_t>  Bytes (std::max<size_t> (Q->Width, sizeof (NewValue)), 0);
  std::memcpy (Bytes.data (), &NewValue, sizeof (NewValue));
  Bytes.resize (Q->Width);
  return EditBytes (Id, Bytes);
}

// A change runs in a fixed order: CHANGING, storing the value, CHANGED, then the requested action.
// The driver can refuse it or alter the value during CHANGING, before it reaches the edit buffer.
EFI_STATUS
FormBrowser::EditBytes (EFI_QUESTION_ID Id, const std::vector<uint8_t> &NewValue)
{
  const Question  *Found = FindQuestion (Id);
  if (!mOpen || (Found == nullptr)) {
    return EFI_NOT_FOUND;
  }
  Question                    Q     = *Found;     // a request may close the form under us
  std::vector<uint8_t>        Value = NewValue;
  EFI_BROWSER_ACTION_REQUEST  Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Value.resize (Q.Width, 0);
  if (Q.Callback ()) {
    EFI_STATUS  Status = Call (EFI_BROWSER_ACTION_CHANGING, Q, Value, &Request);
    // A driver without a Callback, or one that does not handle this question, answers
    // EFI_UNSUPPORTED, and the edit goes ahead. Another error returns before the store is touched
    // and before a request is acted on.
    if (EFI_ERROR (Status) && (Status != EFI_UNSUPPORTED)) {
      return Status;      // the driver refused the change
    }
  }
  Put (Q, Value);
  // A ref gets CHANGING alone: OVMF's browser then goes to its target and sends no CHANGED.
  if (Q.Callback () && (Q.OpCode != EFI_IFR_REF_OP)) {
    EFI_BROWSER_ACTION_REQUEST  Changed = EFI_BROWSER_ACTION_REQUEST_NONE;
    Call (EFI_BROWSER_ACTION_CHANGED, Q, Value, &Changed);
    // A request made in CHANGED replaces one from CHANGING; without it the earlier one still
    // counts.
    if (Changed != EFI_BROWSER_ACTION_REQUEST_NONE) {
      Request = Changed;
    }
  }
  // Comes last because it may save or close the form, and both send callbacks of their own.
  Act (Request);
  return EFI_SUCCESS;
}

// Carries out what a callback asked for. Submit and the two apply requests are treated alike: they
// save every changed store and leave the form open.
void
FormBrowser::Act (EFI_BROWSER_ACTION_REQUEST Request)
{
  switch (Request) {
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
    case EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY:
      Save ();
      break;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      // Discard has to run before Close, because Close passes the current values to the driver and
      // these should be the saved ones again.
      Discard ();
      Close ();
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      Save ();
      Close ();
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      Discard ();
      Close ();
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      Discard ();
      break;
    default:
      break;      // NONE; RESET and RECONNECT are left to the caller (LastActionRequest)
  }
}

// Sends each changed store to its owner: an EFI variable store through Set, another one through
// the driver's RouteConfig. SUBMITTED callbacks follow if all of these succeeded.
EFI_STATUS
FormBrowser::Save ()
{
  if (!mOpen) {
    return EFI_NOT_FOUND;
  }
  // Nothing the user changed: nothing is routed and nothing submitted.
  if (std::none_of (mStores.begin (), mStores.end (), [] (const Store &S) { return S.Dirty; })) {
    return EFI_SUCCESS;
  }
  EFI_STATUS  Result = EFI_SUCCESS;
  for (auto &S : mStores) {
    if (!S.Dirty) {
      continue;
    }
    EFI_STATUS  Status = EFI_SUCCESS;
    if (S.Efi) {
      std::vector<CHAR16>  Name (S.Name.begin (), S.Name.end ());
      Name.push_back (0);
      UINT32  Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
      // An existing variable keeps its attributes, since the store refuses a rewrite with
      // different ones. A new one is created with NV+BS.
      if (auto *Existing = HostDxe ().Variables ().Find (S.Name, S.Guid)) {
        Attributes = Existing->Attributes;
      }
      Status = HostDxe ().Variables ().Set (Name.data (), &S.Guid, Attributes, S.Edit.size (), S.Edit.data (), "browser");
    } else if ((mAccess != nullptr) && (mAccess->RouteConfig != nullptr)) {
      // Contains the elements of all questions that the form has in this store, not just the
      // edited ones.
      std::u16string  Text = ConfigHeader (S.Guid, S.Name, DriverPath ()) + Elements (S, true);
      std::vector<CHAR16>  Copy (Text.begin (), Text.end ());
      Copy.push_back (0);
      EFI_STRING  Progress = nullptr;
      Status = mAccess->RouteConfig (mAccess, Copy.data (), &Progress);
    } else {
      Status = EFI_UNSUPPORTED;
    }
    // A failed store stays dirty and is tried again by the next Save, while the remaining stores
    // are still sent. With several failures the last status is returned.
    if (EFI_ERROR (Status)) {
      Result = Status;
    } else {
      S.Dirty = false;
      S.Saved = S.Edit;
    }
  }
  if (EFI_ERROR (Result)) {
    return Result;          // nothing was submitted
  }
  for (auto &Q : mQuestions) {
    if ((Q.Form == mForm) && Q.Callback () && HasStorage (Q)) {
      std::vector<uint8_t>  Value = CurrentValue (Q);
      Call (EFI_BROWSER_ACTION_SUBMITTED, Q, Value);
    }
  }
  return EFI_SUCCESS;
}

// Goes back to the last values read or saved. The driver is not told, as no callback is sent.
void
FormBrowser::Discard ()
{
  for (auto &S : mStores) {
    S.Edit  = S.Saved;
    S.Dirty = false;
  }
}

// Changes the edit buffers alone; the defaults reach the driver or the variable store with the
// next Save.
EFI_STATUS
FormBrowser::LoadDefaults (UINT16 DefaultClass)
{
  if (!mOpen) {
    return EFI_NOT_FOUND;
  }
  // The driver hears of two classes: whatever is not manufacturing is announced as standard. The
  // search in the IFR defaults below still uses the class that was passed.
  EFI_BROWSER_ACTION  Action = (DefaultClass == EFI_HII_DEFAULT_CLASS_MANUFACTURING)
                                 ? EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING : EFI_BROWSER_ACTION_DEFAULT_STANDARD;
  for (auto &Q : mQuestions) {
    if ((Q.Form != mForm) || (Q.Width == 0)) {
      continue;
    }
    // The driver's answer first; the IFR's default where it has none.
    std::vector<uint8_t>  Value (Q.Width, 0);
    if (Q.Callback () && !EFI_ERROR (Call (Action, Q, Value))) {
      Put (Q, Value);
      continue;
    }
    // Reached when the question has no callback or the driver returned an error. Without a default
    // for this class the question keeps its value.
    auto  Default = Q.Defaults.find (DefaultClass);
    if (Default != Q.Defaults.end ()) {
      Put (Q, Default->second);
    }
  }
  return EFI_SUCCESS;
}

// Sends FORM_CLOSE with the current values and saves nothing. A second call returns at once, so
// these callbacks are not repeated; the form still counts as open while they run.
void
FormBrowser::Close ()
{
  if (!mOpen) {
    return;
  }
  for (auto &Q : mQuestions) {
    if ((Q.Form == mForm) && Q.Callback ()) {
      std::vector<uint8_t>  Value = CurrentValue (Q);
      Call (EFI_BROWSER_ACTION_FORM_CLOSE, Q, Value);
    }
  }
  mOpen = false;
}

EFI_STATUS
FormBrowser::BrowserData (UINTN *Size, EFI_STRING Data, bool Retrieve, const EFI_GUID *Guid, const CHAR16 *Name)
{
  // As the reference browser: a buffer is needed even to ask for the size.
  if ((Size == nullptr) || (Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!mOpen || mStores.empty ()) {
    return EFI_NOT_FOUND;
  }
  // Without a GUID the first store of the form set is used. With one, both GUID and name have to
  // match.
  Store  *S = &mStores[0];
  if (Guid != nullptr) {
    S = FindStore (*Guid, Name == nullptr ? u"" : ReadString16 (Name, 256));
    if (S == nullptr) {
      return EFI_NOT_FOUND;
    }
  }
  if (Retrieve) {
    // The copy as bare elements, one block per question of the form.
    std::u16string  Body = Elements (*S, true);
    // The form has no question with a place in this store, so the whole store is returned as one
    // block.
    if (Body.empty ()) {
      char  Whole[32];
      std::snprintf (Whole, sizeof (Whole), "&OFFSET=0000&WIDTH=%04zx&VALUE=", S->Edit.size ());
      Body = Widen (Whole) + HexBytes (S->Edit.data (), S->Edit.size (), true);
    }
    Body.erase (0, 1);
    // The size is in bytes and includes the terminator. It is also reported when the buffer is too
    // small, so the caller can repeat the call.
    UINTN  Needed = (Body.size () + 1) * sizeof (CHAR16);
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy (Data, Body.c_str (), Needed);
    *Size = Needed;
    return EFI_SUCCESS;
  }
  // Bare elements only; a change made here is saved with the user's next change, not by itself.
  std::u16string  Text = ReadString16 (Data, 0x100000);
  if (HasConfigHeader (Text)) {
    return EFI_INVALID_PARAMETER;
  }
  size_t  Needed = 0, ErrorAt = 0;
  // An element reaching past the end of the store is skipped without an error. A malformed one
  // ends the call, but those before it stay applied.
  return ApplyElements (Text, S->Edit.data (), S->Edit.size (), &Needed, &ErrorAt);
}

// Turns a package into a flat list in which Depth records the nesting. Unlike Open, which returns
// a status, it throws a CoreFault on a damaged package.
std::vector<IfrOpcode>
ParseIfr (const std::vector<uint8_t> &FormPackage)
{
  std::vector<IfrOpcode>  Out;
  size_t                  Depth = 0;
  for (size_t Offset = 4; Offset < FormPackage.size ();) {
    // When not even the two header bytes are left, Length becomes 0 and the check below reports
    // the fault.
    size_t  Length = (Offset + 2 <= FormPackage.size ()) ? (FormPackage[Offset + 1] & 0x7F) : 0;
    if ((Length < 2) || (Offset + Length > FormPackage.size ())) {
      throw CoreFault ("IFR opcode at offset " + std::to_string (Offset) + " does not fit its package");
    }
    IfrOpcode  Op = { FormPackage[Offset], (FormPackage[Offset + 1] & 0x80) != 0, Depth,
                      std::vector<uint8_t> (FormPackage.begin () + (ptrdiff_t)Offset,
                                            FormPackage.begin () + (ptrdiff_t)(Offset + Length)) };
    if (Op.OpCode == EFI_IFR_END_OP) {
      // END gets the depth of the opcode whose scope it closes: a form at depth 1 has its contents
      // at depth 2 and its END at 1 again. A surplus END stays at 0.
      Op.Depth = Depth = (Depth > 0) ? Depth - 1 : 0;
    }
    // Raised after Op took its depth, so the opening opcode itself does not count as part of its
    // own scope.
    if (Op.Scope) {
      Depth++;
    }
    Out.push_back (std::move (Op));
    Offset += Length;
  }
  return Out;
}

// Returns what lies inside the first matching form, without the form opcode and its END. The
// result is empty both for an empty form and for one that was not found.
std::vector<IfrOpcode>
FormOpcodes (EFI_HII_HANDLE Handle, const EFI_GUID &FormSet, EFI_FORM_ID Form)
{
  for (auto &Package : HostHii ().Forms (Handle)) {
    auto  Ops   = ParseIfr (Package);
    bool  InSet = false;
    for (size_t Index = 0; Index < Ops.size (); Index++) {
      auto  &Op = Ops[Index];
      if ((Op.OpCode == EFI_IFR_FORM_SET_OP) && (Op.Bytes.size () >= 18)) {
        EFI_GUID  Guid;
        std::memcpy (&Guid, Op.Bytes.data () + 2, sizeof (Guid));
        InSet = GuidEqual (Guid, FormSet);
      } else if (InSet && (Op.OpCode == EFI_IFR_FORM_OP) && (Op.Bytes.size () >= 4) &&
                 (Op.Bytes[2] == (Form & 0xFF)) && (Op.Bytes[3] == (Form >> 8))) {
        std::vector<IfrOpcode>  Inside;
        // The form's END has the same depth as the form, so it stops the loop before the next form
        // begins.
        for (size_t Next = Index + 1; (Next < Ops.size ()) && (Ops[Next].Depth > Op.Depth); Next++) {
          Inside.push_back (Ops[Next]);
        }
        return Inside;
      }
    }
  }
  return {};
}

void
InstallHii (DxeCore &Core)
{
  HiiState  &Hii = CoreService<HiiState> (Core, "hii");
  // The tables are filled by position, so the functions have to stand in the order of the
  // protocol's members. This happens before Install is called with them.
  Hii.Routing = { ExtractConfig, ExportConfig, RouteConfig, BlockToConfig, ConfigToBlock, GetAltConfig };
  Hii.Browser = { SendForm, BrowserCallback };
  Hii.Install (Core);
}

}  // namespace QzHost
