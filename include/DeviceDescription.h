/** @file  Names of bootable devices for new boot options: the description handlers that the UEFI
           refresh asks in a fixed order (USB strings, the disk-info model name, the NVMe
           controller name, a provided description, a fixed text by device-path kind), the name of
           a network (Load File) device's controller, and the outside DEVICE_DESCRIPTION_PROTOCOL.
           Every text is returned in pool unless its comment says it is a driver's own string. **/
#pragma once
#include <Uefi.h>

// Outside: installed on a device handle; the interface pointer is itself the description.
inline constexpr EFI_GUID gDeviceDescriptionProtocolGuid = { 0xD5937F45, 0x40A6, 0x4A0E, { 0x88, 0xE3, 0xF6, 0xF2, 0x43, 0x22, 0x83, 0xE6 } };

// One description handler: a pool text for Handle, or NULL to let the next handler try.
typedef CHAR16 *(*DEVICE_DESCRIPTION_HANDLER) (IN EFI_HANDLE Handle);

/**
  The first text that the handlers give, in this order: GetUsbDescription, GetDiskInfoDescription,
  GetNvmeDescription, GetProvidedDescription, GetMiscDescription.
  @return  a pool text; NULL only when no pool was left.
**/
CHAR16 *
GetDeviceDescription (
  IN EFI_HANDLE  Handle
  );

/**
  Manufacturer, product and serial-number strings (language 0x0409) of the USB device on the
  handle's path, joined with blanks; leading blanks dropped and runs of blanks cut to one. A
  missing string counts as empty.
  @return  a pool text, or NULL for a NULL handle, no USB device, or three empty strings.
**/
CHAR16 *
GetUsbDescription (
  IN EFI_HANDLE  Handle
  );

/**
  The firmware core's disk-info description: the ATA IDENTIFY model name (40 characters, byte
  pairs swapped) of an IDE or AHCI device, or the SCSI INQUIRY vendor (8) and product (16) joined
  by a blank; blanks trimmed at both ends and runs cut to one.
  @return  a pool text, or NULL without disk info of those kinds or with an empty name.
**/
CHAR16 *
GetDiskInfoDescription (
  IN EFI_HANDLE  Handle
  );

/**
  The NVMe controller name re-arranged: up to 39 characters after its first '-', then '-', then
  its first 19 characters, each part without trailing blanks.
  @return  a pool text, or NULL for a NULL handle, no name, or a name without '-'.
**/
CHAR16 *
GetNvmeDescription (
  IN EFI_HANDLE  Handle
  );

/**
  The controller name that the driver managing the NVMe controller reports for this namespace
  handle (the handle needs NVMe disk info).
  @return  the driver's own string (not to be freed), or NULL.
**/
CHAR16 *
GetNvmeControllerName (
  IN EFI_HANDLE  Handle
  );

/**
  A pool copy of the DEVICE_DESCRIPTION_PROTOCOL text on the handle (at most
  DEVICE_DESCRIPTION_MAX_CHARS characters).
  @return  the copy, or NULL when the handle has no such protocol.
**/
CHAR16 *
GetProvidedDescription (
  IN EFI_HANDLE  Handle
  );
#define DEVICE_DESCRIPTION_MAX_CHARS  255

/**
  A fixed text decided by the first node of the handle's device path that decides: "Floppy",
  "Hard Drive", "Removable Disk", "DVD/CDROM", "SCSI Device", "USB Device", "IPV4 Network",
  "Wi-Fi IPV4 Network", "IPV6 Network", "Wi-Fi IPV6 Network", "Http", else "Misc Device".
  @return  a pool text; NULL only when no pool was left.
**/
CHAR16 *
GetMiscDescription (
  IN EFI_HANDLE  Handle
  );

/**
  The name that the driver managing the PCI controller on a Load File handle's path gives for the
  handle's parent.
  @return  the driver's own string (not to be freed), or NULL when the parent, the driver or the
           PCI controller is not found or the driver has no name for it.
**/
CHAR16 *
GetLoadFileControllerName (
  IN EFI_HANDLE  Handle
  );

/**
  Replaces the blanks at the end of Text (within its first MaxChars characters) by NULs; nothing
  for a NULL text or MaxChars 0.
**/
VOID
TrimTrailingSpaces (
  IN OUT CHAR16  *Text,
  IN     UINTN   MaxChars
  );
