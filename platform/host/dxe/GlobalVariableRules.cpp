/** @file  The UEFI specification's rules for the global variables a driver writes (BootOrder,
           DriverOrder, SysPrepOrder, BootNext, Timeout, Boot####, Driver####, SysPrep####,
           Key####): attributes NV+BS+RT, order variables an even size, BootNext and Timeout one
           UINT16, load options a whole EFI_LOAD_OPTION, key options a whole EFI_KEY_OPTION. The
           reference firmware stores such writes unchecked (the store models that); a boot manager
           or OS that reads them later is what breaks, so the core's SetVariable faults on them
           while boot services last. A deletion is never checked. **/
#include "DxeInternal.h"

#include <Guid/GlobalVariable.h>

#include <cstring>

namespace QzHost {

namespace {

constexpr UINT32  kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

enum class Kind { None, Order, Uint16, LoadOption, KeyOption };

bool
IsHex4 (const std::u16string &Text)
{
  if (Text.size () != 4) {
    return false;
  }
  for (char16_t Char : Text) {
    if (!(((Char >= u'0') && (Char <= u'9')) || ((Char >= u'A') && (Char <= u'F')) || ((Char >= u'a') && (Char <= u'f')))) {
      return false;
    }
  }
  return true;
}

Kind
KindOf (const std::u16string &Name)
{
  if ((Name == u"BootOrder") || (Name == u"DriverOrder") || (Name == u"SysPrepOrder")) {
    return Kind::Order;
  }
  if ((Name == u"BootNext") || (Name == u"Timeout")) {
    return Kind::Uint16;
  }
  for (const char16_t *Prefix : { u"Boot", u"Driver", u"SysPrep" }) {
    std::u16string  Head (Prefix);
    if ((Name.size () == Head.size () + 4) && (Name.compare (0, Head.size (), Head) == 0) &&
        IsHex4 (Name.substr (Head.size ()))) {
      return Kind::LoadOption;
    }
  }
  if ((Name.size () == 7) && (Name.compare (0, 3, u"Key") == 0) && IsHex4 (Name.substr (3))) {
    return Kind::KeyOption;
  }
  return Kind::None;
}

// "" when Data is a whole EFI_LOAD_OPTION: attributes, FilePathListLength, a terminated
// description, then a device path list of exactly that length whose nodes each fit and whose
// last node is the end of the entire path.
std::string
LoadOptionFault (const std::vector<uint8_t> &Data)
{
  if (Data.size () < 4 + 2 + 2) {
    return "shorter than an EFI_LOAD_OPTION";
  }
  uint16_t  PathLength;
  std::memcpy (&PathLength, Data.data () + 4, sizeof (PathLength));
  size_t  Offset = 6;
  for (;;) {
    if (Offset + 2 > Data.size ()) {
      return "description is not terminated";
    }
    bool  End = (Data[Offset] == 0) && (Data[Offset + 1] == 0);
    Offset += 2;
    if (End) {
      break;
    }
  }
  if ((PathLength < 4) || (Offset + PathLength > Data.size ())) {
    return "FilePathListLength does not fit the option";
  }
  size_t  Node = Offset, PathEnd = Offset + PathLength;
  for (;;) {
    if (Node + 4 > PathEnd) {
      return "a device path node runs past FilePathListLength";
    }
    size_t  Length = (size_t)Data[Node + 2] | ((size_t)Data[Node + 3] << 8);
    if ((Length < 4) || (Node + Length > PathEnd)) {
      return "a device path node runs past FilePathListLength";
    }
    bool  EndEntire = (Data[Node] == END_DEVICE_PATH_TYPE) && (Data[Node + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE);
    Node += Length;
    if (Node == PathEnd) {
      return EndEntire ? "" : "the device path list does not end with an end node";
    }
  }
}

std::string
KeyOptionFault (const std::vector<uint8_t> &Data)
{
  if (Data.size () < 10) {
    return "shorter than an EFI_KEY_OPTION";
  }
  uint32_t  KeyData;
  std::memcpy (&KeyData, Data.data (), sizeof (KeyData));
  size_t  Keys = (KeyData >> 30) & 0x3;
  return Data.size () == 10 + Keys * 4 ? "" : "size is not that of its InputKeyCount keys";
}

}  // namespace

std::string
GlobalVariableRuleBroken (const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes,
                          const std::vector<uint8_t> &Data)
{
  if (!GuidEqual (Guid, gEfiGlobalVariableGuid)) {
    return "";
  }
  Kind  What = KindOf (Name);
  bool  Delete = (Attributes == 0) || (Data.empty () && ((Attributes & EFI_VARIABLE_APPEND_WRITE) == 0));
  if ((What == Kind::None) || Delete) {
    return "";
  }
  std::string  Text = Narrow (Name) + " ";
  if ((Attributes & ~(UINT32)EFI_VARIABLE_APPEND_WRITE) != kNvBsRt) {
    return Text + "written without NV+BS+RT";
  }
  std::string  Fault;
  switch (What) {
    case Kind::Order:
      Fault = (Data.size () % 2 == 0) ? "" : "has an odd size";
      break;
    case Kind::Uint16:
      Fault = (Data.size () == 2) ? "" : "is not one UINT16";
      break;
    case Kind::LoadOption:
      Fault = LoadOptionFault (Data);
      break;
    case Kind::KeyOption:
      Fault = KeyOptionFault (Data);
      break;
    case Kind::None:
      break;
  }
  return Fault.empty () ? "" : Text + Fault;
}

}  // namespace QzHost
