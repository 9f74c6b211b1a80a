/** @file  Tables of the standard doubles of the platform's protocols. **/
#include "HostStandardDoubles.h"
#include "HostServices.h"
#include <DiskMapSmm.h>

#include <cstring>

namespace QzHost {

namespace {

// Each tag carries the protocol's name and its member names for QZ_DOUBLE_MEMBER. The number
// passed beside a tag matches a position in Members, so reorder the two together.
struct BootModeQueryTag {
  static constexpr const char  *Name      = "BOOT_MODE_QUERY_PROTOCOL";
  static constexpr const char  *Members[] = { "QueryBootMode" };
};

struct BootDeviceClassTag {
  static constexpr const char  *Name      = "BOOT_DEVICE_CLASS_PROTOCOL";
  static constexpr const char  *Members[] = { "Initialize" };
};

// The indexes count doubled members, not protocol fields: GetNextQuestionHandler is 1 here,
// although it is the third field of the table.
struct QuestionDispatchTag {
  static constexpr const char  *Name      = "SETUP_QUESTION_DISPATCH_PROTOCOL";
  static constexpr const char  *Members[] = { "RegisterQuestionHandler", "GetNextQuestionHandler" };
};

struct SettingTextTag {
  static constexpr const char  *Name      = "SETTING_TEXT_PROTOCOL";
  static constexpr const char  *Members[] = { "SetSettingText" };
};

struct PlatformFeatureTag {
  static constexpr const char  *Name      = "PLATFORM_FEATURE_PROTOCOL";
  static constexpr const char  *Members[] = { "IsFeatureEnabled" };
};

// Messages in arrival order since the last registration, including those with a layout fault.
std::vector<DiskMapMessageSeen>  mDiskMapMessages;

// True when [Address, Address + Size) lies in one region of the current POST's region table.
bool
InCommunicationRegion (UINT64 Address, UINT64 Size)
{
  const UINT8  *Table = (const UINT8 *)HostSmmRegionTable ();
  UINT32       Entries;

  if (Table == nullptr) {
    return false;
  }
  // The count is at byte 4 and the descriptors start at byte 16, 40 bytes apart, with the start
  // address at 8 and the page count at 24.
  std::memcpy (&Entries, Table + 4, sizeof (Entries));
  for (UINT32 Index = 1; Index < Entries; Index++) {
    UINT64  Start, Pages;
    std::memcpy (&Start, Table + 16 + Index * 40 + 8, sizeof (Start));
    std::memcpy (&Pages, Table + 16 + Index * 40 + 24, sizeof (Pages));
    // Size is compared with the region first, so the last subtraction cannot wrap. In a one-page
    // region, Size 96 allows an offset of at most 4000.
    if ((Address >= Start) && (Size <= Pages * 4096) && (Address - Start <= Pages * 4096 - Size)) {
      return true;
    }
  }
  return false;
}

std::string
DiskMapLayoutFault (const UINT8 *Data, UINTN Length, DiskMapMessageSeen &Seen)
{
  UINT64  Address;

  // The exact length is settled first because the reads below reach byte 31 of the message.
  if (Length != DISK_MAP_SMM_MESSAGE_LENGTH) {
    return "MessageLength " + std::to_string (Length);
  }
  std::memcpy (&Seen.Kind, Data, 8);
  std::memcpy (&Seen.DataSize, Data + 16, 8);
  std::memcpy (&Address, Data + 24, 8);
  if (Seen.Kind > DISK_MAP_KIND_LEGACY) {
    return "Kind " + std::to_string (Seen.Kind);
  }
  // DataSize counts the bytes of 16-bit text including its terminator, so 2 is an empty string and
  // an odd size is a fault.
  if ((Seen.DataSize < 2) || ((Seen.DataSize % 2) != 0)) {
    return "DataSize " + std::to_string (Seen.DataSize);
  }
  // This has to pass before Address is dereferenced below.
  if (!InCommunicationRegion (Address, Seen.DataSize)) {
    return "Data outside the communication regions";
  }
  const char16_t  *Text = (const char16_t *)(uintptr_t)Address;
  size_t          Chars = (size_t)(Seen.DataSize / 2);
  // Only the last unit must be zero. An earlier zero is no fault, but it ends the copy in
  // Seen.Text there.
  if (Text[Chars - 1] != 0) {
    return "text not terminated at DataSize";
  }
  Seen.Text.assign (Text, std::char_traits<char16_t>::length (Text));
  return "";
}

}  // namespace

bool
HostInCommunicationRegion (UINT64 Address, UINT64 Size)
{
  return InCommunicationRegion (Address, Size);
}

void
RegisterDiskMapSmmHandler ()
{
  mDiskMapMessages.clear ();
  // The handler itself returns EFI_SUCCESS in every case; the outcome travels back in the
  // message's own status field. A message with a layout fault never reaches the double.
  HostSmm ().RegisterHandler (gDiskMapSmmMessageGuid, [] (uint8_t *Data, UINTN *Length, UINTN) -> EFI_STATUS {
    DiskMapMessageSeen  Seen = {};
    UINT64              Status;

    Seen.LayoutFault = DiskMapLayoutFault (Data, *Length, Seen);
    if (Seen.LayoutFault.empty ()) {
      UINT64  Address;
      std::memcpy (&Address, Data + 24, 8);
      Status = HostDouble ("DISK_MAP_SMM_HANDLER").Invoke ("Receive", { Seen.Kind, Seen.DataSize, Address });
    } else {
      Status = EFI_INVALID_PARAMETER;
    }
    // The status fills bytes 8 to 15, so a shorter message gets no reply but is still recorded.
    if (*Length >= 16) {
      std::memcpy (Data + 8, &Status, 8);
    }
    mDiskMapMessages.push_back (Seen);
    return EFI_SUCCESS;
  });
}

// The reference stays bound to the live list, which the next RegisterDiskMapSmmHandler call
// empties.
const std::vector<DiskMapMessageSeen> &
DiskMapMessages ()
{
  return mDiskMapMessages;
}

SETUP_QUESTION_DISPATCH_PROTOCOL &
SetupQuestionDispatchDouble ()
{
  // One static table serves every call, so its address is stable. The field between the two
  // doubles is null and cannot be called.
  static SETUP_QUESTION_DISPATCH_PROTOCOL  Table = {
    QZ_DOUBLE_MEMBER (QuestionDispatchTag, 0, SETUP_QUESTION_DISPATCH_PROTOCOL, RegisterQuestionHandler),
    nullptr,
    QZ_DOUBLE_MEMBER (QuestionDispatchTag, 1, SETUP_QUESTION_DISPATCH_PROTOCOL, GetNextQuestionHandler)
  };
  return Table;
}

SETTING_TEXT_PROTOCOL &
SettingTextDouble ()
{
  static SETTING_TEXT_PROTOCOL  Table = { QZ_DOUBLE_MEMBER (SettingTextTag, 0, SETTING_TEXT_PROTOCOL, SetSettingText) };
  return Table;
}

PLATFORM_FEATURE_PROTOCOL &
PlatformFeatureDouble ()
{
  static PLATFORM_FEATURE_PROTOCOL  Table = { QZ_DOUBLE_MEMBER (PlatformFeatureTag, 0, PLATFORM_FEATURE_PROTOCOL, IsFeatureEnabled) };
  return Table;
}

BOOT_MODE_QUERY_PROTOCOL &
BootModeQueryDouble ()
{
  static BOOT_MODE_QUERY_PROTOCOL  Table = { QZ_DOUBLE_MEMBER (BootModeQueryTag, 0, BOOT_MODE_QUERY_PROTOCOL, QueryBootMode) };
  return Table;
}

BOOT_DEVICE_CLASS_PROTOCOL &
BootDeviceClassDouble ()
{
  // Starting from a zeroed structure leaves every field other than Initialize zero.
  static BOOT_DEVICE_CLASS_PROTOCOL  Table = [] {
    BOOT_DEVICE_CLASS_PROTOCOL  T = {};
    T.Initialize = QZ_DOUBLE_MEMBER (BootDeviceClassTag, 0, BOOT_DEVICE_CLASS_PROTOCOL, Initialize);
    return T;
  } ();
  return Table;
}

}  // namespace QzHost
