/** @file  BOOT_DEVICE_CLASS_PROTOCOL: the platform's boot-device classes, outside this system. The
           system calls one member (slot 40) and reads three data slots: the heads of the legacy
           and UEFI class-node lists (43, 44) and the list of protected descriptions (45). The
           other slots are the platform's. **/
#pragma once
#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <LinkedList.h>
#include <UefiHii.h>

inline constexpr EFI_GUID gBootDeviceClassProtocolGuid = { 0x1B1872A5, 0x8765, 0x4AFA, { 0xAD, 0xCB, 0x8C, 0x9E, 0x64, 0x8A, 0x2A, 0x12 } };

// One boot-device class of a boot kind (88 bytes, owned by the protocol).
typedef struct {
  LIST_ENTRY                Link;
  UINT64                    ClassKey;           // the low 16 bits go into EXT_ATTR_CLASS_KEY
  UINT16                    OptionNumber;       // in the boot-order code's copies: the bound Boot####
  EFI_DEVICE_PATH_PROTOCOL  *Path;              // device-path prefix of the class's devices
  EFI_HII_HANDLE            DescriptionHandle;
  EFI_STRING_ID             DescriptionId;
  UINT64                    SortKey;            // position in a default list, ascending
  UINT8                     Class;              // low 2 bits: 1 removable, 2 fixed, 3 either
  BOOLEAN                   Enabled;
  BOOLEAN                   Managed;
  CHAR16                    *Name;              // e.g. "HDD:SATA"
  UINT16                    Instance;           // among nodes of equal Name, 1..255
} BOOT_CLASS_NODE;

// Descriptions of options that the refresh never deletes or rewrites.
typedef struct {
  CHAR16  **Names;
  UINTN   Count;
} PROTECTED_DESCRIPTION_LIST;

typedef struct BOOT_DEVICE_CLASS_PROTOCOL BOOT_DEVICE_CLASS_PROTOCOL;
typedef EFI_STATUS (EFIAPI *BOOT_DEVICE_CLASS_INITIALIZE) (IN BOOT_DEVICE_CLASS_PROTOCOL *This);
// 39: told (with 0) that the system is locked; PostAuthDxe calls it before it halts.
typedef EFI_STATUS (EFIAPI *BOOT_DEVICE_CLASS_SYSTEM_LOCKED) (IN UINTN Reserved);

struct BOOT_DEVICE_CLASS_PROTOCOL {
  VOID                        *PlatformSlots[39];          // 0..38: the platform's
  BOOT_DEVICE_CLASS_SYSTEM_LOCKED  SystemLocked;           // 39
  BOOT_DEVICE_CLASS_INITIALIZE  Initialize;                // 40: called once at BootSequenceDxe's entry
  VOID                        *PlatformSlots2[2];          // 41, 42: the platform's
  LIST_ENTRY                  *LegacyClassList;            // 43: BOOT_CLASS_NODE list of the legacy kind
  LIST_ENTRY                  *UefiClassList;              // 44: BOOT_CLASS_NODE list of the UEFI kind
  PROTECTED_DESCRIPTION_LIST  *ProtectedDescriptions;      // 45
};

#if defined (__x86_64__)
static_assert (sizeof (BOOT_CLASS_NODE) == 88, "BOOT_CLASS_NODE is 88 bytes");
static_assert (OFFSET_OF (BOOT_CLASS_NODE, ClassKey) == 16, "ClassKey");
static_assert (OFFSET_OF (BOOT_CLASS_NODE, Path) == 32, "Path");
static_assert (OFFSET_OF (BOOT_CLASS_NODE, SortKey) == 56, "SortKey");
static_assert (OFFSET_OF (BOOT_CLASS_NODE, Class) == 64, "Class");
static_assert (OFFSET_OF (BOOT_CLASS_NODE, Name) == 72, "Name");
static_assert (OFFSET_OF (BOOT_CLASS_NODE, Instance) == 80, "Instance");
#endif
static_assert (OFFSET_OF (BOOT_DEVICE_CLASS_PROTOCOL, SystemLocked) == 39 * sizeof (VOID *), "slot 39");
static_assert (OFFSET_OF (BOOT_DEVICE_CLASS_PROTOCOL, Initialize) == 40 * sizeof (VOID *), "slot 40");
static_assert (OFFSET_OF (BOOT_DEVICE_CLASS_PROTOCOL, LegacyClassList) == 43 * sizeof (VOID *), "slot 43");
static_assert (OFFSET_OF (BOOT_DEVICE_CLASS_PROTOCOL, UefiClassList) == 44 * sizeof (VOID *), "slot 44");
static_assert (OFFSET_OF (BOOT_DEVICE_CLASS_PROTOCOL, ProtectedDescriptions) == 45 * sizeof (VOID *), "slot 45");
