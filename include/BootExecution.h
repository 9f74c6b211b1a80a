/** @file  The boot-execution library: booting one load option end to end (BootLoadOption and the
           LaunchBootOption wrapper), the checks and steps around it (boot-list filter, Secure
           Boot notice, memory-type information, BitLocker scan, USB connection, factory state,
           session token), the short-form device-path expansion and removable-media lookup that
           turn an option into an image, the boot-execution forms of the load-option lookups, and
           the small UI and driver helpers other drivers link (UI sessions, platform mode, popup,
           module strings, volume root, graphics mode).

           Every driver that links the library carries its own build (lib/boot-execution); the
           builds differ only by their row of the boot-library variant table. **/
#pragma once
#include <Uefi.h>
#include <UefiHii.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>
#include <Pi/PiStatusCode.h>
#include "LoadOption.h"

//
// Dynamic PCDs of the platform that a boot reads and writes.
//
#define PCD_TOKEN_UPDATE_MEMORY_TYPE_INFO  21    // BOOLEAN: a boot may update the memory-type information
// PcdColdResetOnMemoryTypeChange: BOOLEAN, token 2 of this token space (PI PCD protocol).
inline constexpr EFI_GUID gQzMemoryTypePcdTokenSpaceGuid = { 0x63826333, 0xE603, 0x4B1C, { 0x9E, 0xFA, 0x08, 0x18, 0x67, 0xC7, 0xE0, 0x17 } };
#define PCD_TOKEN_COLD_RESET_ON_MEMORY_TYPE_CHANGE  2

//
// Status codes of a boot, reported with the module identity GUID as caller id.
//
#define BOOT_STATUS_READY_TO_BOOT      0x03051001U   // progress: ReadyToBoot is about to be signalled
#define BOOT_STATUS_OS_LOADER_LOAD     0x03058000U   // progress: the OS loader is about to be loaded
#define BOOT_STATUS_OS_LOADER_START    0x03058001U   // progress: the OS loader is about to be started
#define BOOT_STATUS_LOAD_ERROR         0x03051002U   // error: no image, or LoadImage failed
#define BOOT_STATUS_START_ERROR        0x03051003U   // error: StartImage returned an error
#define BOOT_STATUS_ERROR_TYPE         (EFI_ERROR_CODE | EFI_ERROR_MINOR)

#define BOOT_CURRENT_VARIABLE          u"BootCurrent"
#define SECURE_BOOT_VARIABLE           u"SecureBoot"
// The watchdog armed around StartImage.
#define BOOT_WATCHDOG_SECONDS          300
// The default boot file of removable media.
#define DEFAULT_REMOVABLE_BOOT_FILE    u"\\EFI\\BOOT\\BOOTX64.EFI"

// EFI_LOAD_OPTION category bits; 0 is the boot category, bit 8 the application category.
#define LOAD_OPTION_CATEGORY_BITS      0x00001F00U
#define LOAD_OPTION_CATEGORY_APP_BIT   0x00000100U

//
// Booting a load option.
//

/**
  Boots Option as every caller does: for a network option the platform's network stack is
  started first and the screen cleared; then BootLoadOption; then the screen is cleared again.
  The boot's own result is Option->Status.

  @return  the status of the final ClearScreen.
**/
EFI_STATUS
LaunchBootOption (
  IN OUT LOAD_OPTION_RECORD  *Option
  );

/**
  Boots Option end to end: boot-list filter, Boot#### number, BootNext and BootCurrent,
  ReadyToBoot (not for a firmware-volume application), image load with the Secure Boot notice,
  memory-type information, the factory and fast-boot USB steps for a BitLocker device, the
  session token, StartImage under a 300-second watchdog. Returns only when the image returned or
  could not be started; BootCurrent is deleted on every return after it was written.

  Option->Status receives the result:
    EFI_INVALID_PARAMETER  the option has no FilePath.
    EFI_UNSUPPORTED        the boot-list settings refuse the option, or a BBS option in a build
                           without legacy boot.
    EFI_NOT_FOUND          no image could be read for the option's path.
    other                  the failure of binding a number or writing the new Boot####, of
                           LoadImage (EFI_SECURITY_VIOLATION after the Secure Boot notice), the
                           status StartImage returned, or the legacy hook's status.
**/
VOID
BootLoadOption (
  IN OUT LOAD_OPTION_RECORD  *Option
  );

/**
  Whether the maker's boot-list settings allow Option: boot-category options need a readable
  boot-list cache whose record of their kind has ListEnabled set; an option disabled in its list,
  a USB or CD-ROM option whose kind is switched off in QZ_BootOptions, and an option marked
  EXT_ATTR_DISABLED are refused. FALSE for NULL.
**/
BOOLEAN
IsBootOptionAllowed (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  );

/**
  When Image's load options are exactly the 2-byte tag 0x00F0 or 0x0F11, replaces them by the
  34 bytes {tag, mSessionToken} held in mTokenOptionalData. Any other load options stay.
  BootLoadOption calls it only for an image read from the path its option names: the token is a
  secret, and a substituted image (GetLoadOptionImage) receives the tag alone.
**/
VOID
AttachSessionToken (
  IN EFI_LOADED_IMAGE_PROTOCOL  *Image OPTIONAL
  );

/**
  The Secure Boot notice after LoadImage answered EFI_SECURITY_VIOLATION: nothing in platform
  mode or unless SecureBoot is 1; otherwise the notice "Secure Boot" with its two lines and the
  Enter key through NOTICE_DIALOG3_PROTOCOL (suppressible), inside a UI session.
**/
VOID
ReportSecureBootViolation (
  VOID
  );

/**
  The memory-type information heuristic: compares the pages used by each memory type (the
  configuration table) with what this boot reserved (the GUID HOB), raises or lowers the
  reservations, and writes MemoryTypeInformation (NV|BS) when they changed or the variable is
  missing. A changed variable that existed before is followed by a cold reset when
  PcdColdResetOnMemoryTypeChange is TRUE. Nothing in a recovery boot.
**/
VOID
UpdateMemoryTypeInformation (
  VOID
  );

/**
  TRUE when a fixed disk that Option names holds a BitLocker volume: an MBR partition (or the
  disk's own first sector) with the "-FVE-FS-" boot sector. Sectors are read in the medium's own
  block size, into buffers aligned to its IoAlign; partition starts beyond the medium's last
  block are skipped; a sector that cannot be read ends the scan with FALSE. A Block I/O handle
  whose path holds no disk nodes (the end node alone) is no option's disk.
**/
BOOLEAN
IsBitLockerBootDevice (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  );

/**
  Connects (recursively) every PCI I/O handle whose class code is a USB host controller
  (base class 0x0C, subclass 0x03).

  @retval EFI_SUCCESS    nothing failed on the last handle.
  @retval EFI_NOT_FOUND  no PCI I/O handle exists.
  @retval other          the failure of the last step on the last handle (its configuration
                         read, or its ConnectController).
**/
EFI_STATUS
ConnectUsbHostControllers (
  VOID
  );

/**
  On a fast boot whose USB host controllers were not connected yet (PcdFastBootUsbConnected
  FALSE), connects them and, when that succeeds, sets PcdFastBootUsbConnected. Nothing on a full
  boot. A USB keyboard (a BitLocker recovery key, a confirmation code) needs it.
**/
VOID
ConnectUsbOnFastBoot (
  VOID
  );

/**
  Whether the system is in factory mode: FactoryConfigFlags byte 19 (gFactoryDataVariableGuid;
  an unreadable or shorter variable counts as 0) non-zero and PcdFactoryModeEnable (token 316)
  TRUE.
**/
BOOLEAN
IsFactoryModeActive (
  VOID
  );

/**
  GetVariableAlloc fixed to FactoryConfigFlags under gFactoryDataVariableGuid.

  @return  GetVariableAlloc's status; on success *Flags is a pool copy the caller frees.
**/
EFI_STATUS
GetFactoryConfigFlags (
  OUT VOID   **Flags,
  OUT UINTN  *Size
  );

/**
  FACTORY_MODE_PROTOCOL, located once and cached.

  @retval EFI_SUCCESS            *Interface is the protocol.
  @retval EFI_INVALID_PARAMETER  Interface is NULL.
  @retval other                  LocateProtocol's status (*Interface untouched).
**/
EFI_STATUS
GetFactoryModeProtocol (
  OUT VOID  **Interface
  );

//
// Short-form device paths and bootable media.
//

/**
  Reads the image a load option's path names. *Path is expanded first: a hard-drive short form
  through HDDP, a USB class or WWID node to the devices that match it, a memory-mapped firmware-
  volume file path to the volume that holds the file; a path that only names a removable device
  is given its default boot file "\EFI\BOOT\BOOTX64.EFI".

  @param[in,out] Path  a pool path owned by the caller. On success it is replaced by the full
                       path actually read (the old one is freed); on failure it is freed and
                       set to NULL.
  @param[out]    Size  the image size (0 on failure).

  @return  a pool buffer with the image (the caller frees it), or NULL.
**/
VOID *
GetLoadOptionImage (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **Path,
  OUT    UINTN                     *Size
  );

/**
  GetLoadOptionImage that also tells whether the image read is another file than the one the
  path names: the default boot file of a volume the removable-media search picked, or a file on
  whichever USB device first matched a USB class or WWID short form. The expansion of a hard-
  drive short form or of a moved firmware-volume file still reads the file the path names.

  @param[out] Substituted  TRUE for such an image; FALSE otherwise and on failure. Optional.
**/
VOID *
GetLoadOptionImage (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **Path,
  OUT    UINTN                     *Size,
  OUT    BOOLEAN                   *Substituted OPTIONAL
  );

/**
  The removable-media search: the first Simple File System handle below Path whose default boot
  file is an x64 or EBC EFI application, skipping volumes whose label NAME_FILTER_PROTOCOL lists
  and non-USB volumes marked with EXCLUDED_VOLUME_PROTOCOL.

  @return  the file-system handle, or NULL.
**/
EFI_HANDLE
FindBootableMediaHandle (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  );

/**
  Resolves a firmware-volume file path (a memory-mapped node, a firmware-volume file node, the
  end): when its volume exists the path stays if the volume holds the file, else it is freed and
  set to NULL; when the volume is gone the file node is tried on the volume of this driver's own
  image, then on every other firmware volume, and the first one that holds the file replaces
  *Path (else *Path is freed and set to NULL). A path of any other form is freed and set to NULL.
**/
VOID
ResolveFvFilePath (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **Path
  );

/**
  The USB I/O handles whose device path begins with the first ParentSize bytes of Path and whose
  device matches the USB class or USB WWID node at byte ParentSize of Path.

  @param[out] Count  the number of handles returned.
  @return  a pool array the caller frees, or NULL when none matches.
**/
EFI_HANDLE *
FindUsbDevices (
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN  UINTN                           ParentSize,
  OUT UINTN                           *Count
  );

/**
  TRUE when Node is a USB class node (3/15) that the device matches: vendor and product unless
  the node holds 0xFFFF; class, subclass and protocol of the device descriptor (of the interface
  descriptor when the device class is 0) unless the node holds 0xFF.
**/
BOOLEAN
MatchUsbClassNode (
  IN EFI_USB_IO_PROTOCOL             *UsbIo,
  IN CONST USB_CLASS_DEVICE_PATH     *Node
  );

/**
  TRUE when Node is a USB WWID node (3/16) whose interface number, vendor and product are the
  device's and whose serial number is the end of the device's serial number in one of its
  supported languages.
**/
BOOLEAN
MatchUsbWwidNode (
  IN EFI_USB_IO_PROTOCOL             *UsbIo,
  IN CONST USB_WWID_DEVICE_PATH      *Node
  );

/**
  Offers a USB short form to every USB host controller: ConnectController (not recursive) with
  Path as the remaining device path.

  @retval EFI_SUCCESS            at least one controller connected.
  @retval EFI_INVALID_PARAMETER  Path does not start with a USB class or WWID node.
  @retval EFI_NOT_FOUND          no connection succeeded, or there is no PCI I/O handle.
**/
EFI_STATUS
ConnectUsbShortFormPath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path OPTIONAL
  );

//
// Load options of the boot-execution build (the other functions of that build are declared in
// LoadOption.h, with their boot-execution forms beside the others).
//

/**
  The Boot#### number under which Option is stored: its own OptionNumber when that Boot####
  holds the same description, file path and optional data, else the number of the first option
  of BootOrder with the same type, description, file path and optional data.

  @return  the number, or LOAD_OPTION_NUMBER_UNASSIGNED (0x10000) when none matches.
**/
UINTN
FindBootOptionNumber (
  IN CONST LOAD_OPTION_RECORD  *Option OPTIONAL
  );

/**
  Reads Name under the EFI global variable GUID into a pool buffer of exactly its size.

  @param[in]  Reserved  ignored.
  @param[out] Size      the data size; 0 when nothing was read.
  @return  the buffer (the caller frees it), or NULL when the variable is missing or unreadable.
**/
VOID *
GetEfiGlobalVariableAlloc (
  IN  CONST CHAR16  *Name,
  IN  VOID          *Reserved OPTIONAL,
  OUT UINTN         *Size
  );

//
// UI and driver helpers.
//

/**
  Zeroed runtime-services pool of Size bytes into an empty slot.

  @retval EFI_SUCCESS            *Slot owns the buffer.
  @retval EFI_INVALID_PARAMETER  Slot is NULL, the slot is not empty (left as it was) or Size is 0.
  @retval EFI_OUT_OF_RESOURCES   no pool; the slot stays NULL.
**/
EFI_STATUS
AllocateRuntimeZeroPoolToSlot (
  IN OUT VOID  **Slot,
  IN     UINTN Size
  );

// What PLATFORM_MODE_PROTOCOL answers; FALSE when it is absent.
BOOLEAN
QueryPlatformMode (
  VOID
  );

// UI_SESSION_PROTOCOL BeginSession / EndSession with the module identity GUID; nothing when the
// protocol is absent.
VOID
BeginUiSession (
  VOID
  );

VOID
EndUiSession (
  VOID
  );

/**
  POPUP_PROTOCOL, located once and cached.

  @retval EFI_SUCCESS            *Interface is the protocol.
  @retval EFI_INVALID_PARAMETER  Interface is NULL.
  @retval EFI_NOT_FOUND          the protocol cannot be located; *Interface is untouched.
**/
EFI_STATUS
GetPopupProtocol (
  OUT VOID  **Interface
  );

/**
  String Id of the module's own HII package list (the list whose GUID is the module identity
  GUID), in the best match of PlatformLang, else in "en-US". Reserved is ignored.

  @return  a pool string the caller frees, or NULL when the module's strings are not registered
           or hold no such string.
**/
CHAR16 *
GetModuleString (
  IN UINTN          Reserved,
  IN EFI_STRING_ID  Id
  );

/**
  The root directory of Handle's Simple File System.

  @return  the open root (the caller closes it), or NULL when Handle is NULL, has no Simple File
           System or OpenVolume fails.
**/
EFI_FILE_PROTOCOL *
OpenVolumeRoot (
  IN EFI_HANDLE  Handle OPTIONAL
  );

/**
  Switches the console-output handle's Graphics Output to its largest mode: the greatest
  horizontal resolution, then the greatest vertical one, then the lower mode number (mode 0 when
  no mode could be queried). Nothing happens without Graphics Output on that handle.
**/
VOID
SetGopLargestMode (
  VOID
  );
