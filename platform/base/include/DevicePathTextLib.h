/** @file  The firmware core's device-path text conversions. They go through the device-path
           to-text and from-text protocols when those are installed, and use this library's own
           code otherwise, which writes the UEFI text forms with lower-case hex as the reference
           firmware does: PciRoot, PcieRoot, Acpi, Pci, Sata, USB, NVMe, MAC, HD, CDROM, file
           paths, VenHw/VenMsg/VenMedia, Fv, FvFile, Offset, and Path(type,subtype,data) for
           every other node. **/
#pragma once
#include <Uefi.h>
#include <Protocol/DevicePath.h>

// The text of a whole path (instances separated by ','), as pool the caller frees; NULL when
// the path is malformed or memory ran out.
CHAR16 *ConvertDevicePathToText (IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN BOOLEAN DisplayOnly,
                                 IN BOOLEAN AllowShortcuts);
CHAR16 *ConvertDeviceNodeToText (IN CONST EFI_DEVICE_PATH_PROTOCOL *DeviceNode, IN BOOLEAN DisplayOnly,
                                 IN BOOLEAN AllowShortcuts);
// The device path a text names (one instance), as pool the caller frees; NULL when a node's text is not one of
// the forms above or memory ran out.
EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDevicePath (IN CONST CHAR16 *TextDevicePath);
