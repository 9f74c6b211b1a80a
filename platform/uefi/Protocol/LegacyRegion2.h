/** @file  Legacy region 2 protocol: decoding and write protection of the legacy ROM area 0xC0000-0xFFFFF. **/
#pragma once
#include "../UefiBaseType.h"

// Defines the table of function pointers through which a caller controls decoding, write
// protection and locking of the legacy ROM area. A caller looks the interface up by this GUID and
// passes it back as This. The four control calls take a Start and a Length and report through
// Granularity the block size that applies; GetInfo reads the current state back as descriptors.
// The asserts fix the binary layout, since the firmware that fills the table is built separately.
inline constexpr EFI_GUID gEfiLegacyRegion2ProtocolGuid = {
  0x70101eaf, 0x0085, 0x440c, { 0xb3, 0x56, 0x8e, 0xe3, 0x6f, 0xef, 0x24, 0xf0 }
};

typedef enum {
  LegacyRegionDecoded,
  LegacyRegionNotDecoded,
  LegacyRegionWriteEnabled,
  LegacyRegionWriteDisabled,
  LegacyRegionBootLocked,
  LegacyRegionNotLocked
} EFI_LEGACY_REGION_ATTRIBUTE;

// Holds four 32-bit fields and no pointers, so the size is 16 bytes with 4-byte and 8-byte
// pointers alike, and an array from GetInfo has the same stride on both.
typedef struct {
  UINT32                       Start;
  UINT32                       Length;
  EFI_LEGACY_REGION_ATTRIBUTE  Attribute;
  UINT32                       Granularity;
} EFI_LEGACY_REGION_DESCRIPTOR;
static_assert (sizeof (EFI_LEGACY_REGION_DESCRIPTOR) == 16, "legacy region descriptor");

struct EFI_LEGACY_REGION2_PROTOCOL;
typedef struct EFI_LEGACY_REGION2_PROTOCOL EFI_LEGACY_REGION2_PROTOCOL;

// Granularity returns the size of the block the chipset can control around Start.
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_REGION2_DECODE) (IN EFI_LEGACY_REGION2_PROTOCOL *This, IN UINT32 Start,
                                                        IN UINT32 Length, OUT UINT32 *Granularity, IN BOOLEAN *On);
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_REGION2_LOCK) (IN EFI_LEGACY_REGION2_PROTOCOL *This, IN UINT32 Start,
                                                      IN UINT32 Length, OUT UINT32 *Granularity);
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_REGION2_BOOT_LOCK) (IN EFI_LEGACY_REGION2_PROTOCOL *This, IN UINT32 Start,
                                                           IN UINT32 Length, OUT UINT32 *Granularity OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_REGION2_UNLOCK) (IN EFI_LEGACY_REGION2_PROTOCOL *This, IN UINT32 Start,
                                                        IN UINT32 Length, OUT UINT32 *Granularity);
// Descriptor is a pointer to a pointer: the caller passes the address of its own variable and gets
// back the start of an array with *DescriptorCount entries.
typedef EFI_STATUS (EFIAPI *EFI_LEGACY_REGION_GET_INFO) (IN EFI_LEGACY_REGION2_PROTOCOL *This,
                                                         OUT UINT32 *DescriptorCount,
                                                         OUT EFI_LEGACY_REGION_DESCRIPTOR **Descriptor);

struct EFI_LEGACY_REGION2_PROTOCOL {
  EFI_LEGACY_REGION2_DECODE     Decode;
  EFI_LEGACY_REGION2_LOCK       Lock;
  EFI_LEGACY_REGION2_BOOT_LOCK  BootLock;
  EFI_LEGACY_REGION2_UNLOCK     UnLock;
  EFI_LEGACY_REGION_GET_INFO    GetInfo;
};
static_assert (OFFSET_OF (EFI_LEGACY_REGION2_PROTOCOL, Lock) == 1 * sizeof (VOID *), "legacy region Lock");
static_assert (OFFSET_OF (EFI_LEGACY_REGION2_PROTOCOL, UnLock) == 3 * sizeof (VOID *), "legacy region UnLock");
// Five members, so 20 bytes with 4-byte pointers and 40 with 8-byte ones; adding a member breaks
// this check.
static_assert (sizeof (EFI_LEGACY_REGION2_PROTOCOL) == 5 * sizeof (VOID *), "legacy region size");
