/** @file  Tables of the standard doubles of the platform's protocols. **/
#include "HostStandardDoubles.h"

namespace QzHost {

namespace {

struct BootModeQueryTag {
  static constexpr const char  *Name      = "BOOT_MODE_QUERY_PROTOCOL";
  static constexpr const char  *Members[] = { "QueryBootMode" };
};

struct BootDeviceClassTag {
  static constexpr const char  *Name      = "BOOT_DEVICE_CLASS_PROTOCOL";
  static constexpr const char  *Members[] = { "Initialize" };
};

}  // namespace

BOOT_MODE_QUERY_PROTOCOL &
BootModeQueryDouble ()
{
  static BOOT_MODE_QUERY_PROTOCOL  Table = { QZ_DOUBLE_MEMBER (BootModeQueryTag, 0, BOOT_MODE_QUERY_PROTOCOL, QueryBootMode) };
  return Table;
}

BOOT_DEVICE_CLASS_PROTOCOL &
BootDeviceClassDouble ()
{
  static BOOT_DEVICE_CLASS_PROTOCOL  Table = [] {
    BOOT_DEVICE_CLASS_PROTOCOL  T = {};
    T.Initialize = QZ_DOUBLE_MEMBER (BootDeviceClassTag, 0, BOOT_DEVICE_CLASS_PROTOCOL, Initialize);
    return T;
  } ();
  return Table;
}

}  // namespace QzHost
