/** @file  The reset PPIs SiliconInitPei offers to other PEI modules: RESET_NOTIFY_PPI (callbacks run
           before every reset), CHIPSET_RESET_PPI (reset by chipset reset type) and the data of a
           platform-specific EFI_PEI_RESET2_PPI reset that asks for a global reset. **/
#pragma once
#include <UefiBaseType.h>

// Chipset reset types: the ResetType of RESET_NOTIFY_PPI and of ChipsetResetByType.
// (EFI_PEI_RESET2_PPI adds its own type 3, platform-specific.)
#define CHIPSET_RESET_COLD       0
#define CHIPSET_RESET_WARM       1
#define CHIPSET_RESET_POWER_OFF  2
#define CHIPSET_RESET_GLOBAL     4

//
// RESET_NOTIFY_PPI: any module may install instances; every instance's member runs, in installation
// order, before each reset. The return value is not read.
//
inline constexpr EFI_GUID gResetNotifyPpiGuid = { 0x17865DC0, 0x0B8B, 0x4DA8, { 0x8B, 0x42, 0x7C, 0x46, 0xB8, 0x5C, 0xCA, 0x4D } };

typedef EFI_STATUS (EFIAPI *RESET_NOTIFY_CALLBACK) (IN UINT32 ResetType);

typedef struct {
  RESET_NOTIFY_CALLBACK  ResetNotify;
} RESET_NOTIFY_PPI;

//
// CHIPSET_RESET_PPI: reset by chipset reset type (0 cold, 1 warm, 2 power off, 4 global).
//
inline constexpr EFI_GUID gChipsetResetPpiGuid = { 0x433E0F9F, 0x05AE, 0x410A, { 0xA0, 0xC3, 0xBF, 0x29, 0x8E, 0xCB, 0x25, 0xAC } };

struct CHIPSET_RESET_PPI;
typedef EFI_STATUS (EFIAPI *CHIPSET_RESET_BY_TYPE) (IN CONST struct CHIPSET_RESET_PPI *This, IN UINT32 ResetType);

typedef struct CHIPSET_RESET_PPI {
  CHIPSET_RESET_BY_TYPE  ChipsetResetByType;
} CHIPSET_RESET_PPI;

//
// GLOBAL_RESET_DATA: the ResetData of EFI_PEI_RESET2_PPI ResetSystem(EfiResetPlatformSpecific, ...)
// that asks for a global reset. A receiver recognises it by the GUID in its last 16 bytes alone.
//
inline constexpr EFI_GUID gChipsetGlobalResetGuid = { 0x9DB31B4C, 0xF5EF, 0x48BB, { 0x94, 0x2B, 0x18, 0x1F, 0x7E, 0x3A, 0x3E, 0x40 } };

#define GLOBAL_RESET_DESCRIPTION_LENGTH  10

typedef struct {
  CHAR16    Description[GLOBAL_RESET_DESCRIPTION_LENGTH];   // u"PCH_RESET", NUL-terminated
  EFI_GUID  Guid;                                           // gChipsetGlobalResetGuid
} GLOBAL_RESET_DATA;
static_assert (sizeof (GLOBAL_RESET_DATA) == 36, "GLOBAL_RESET_DATA is 36 bytes");
static_assert (OFFSET_OF (GLOBAL_RESET_DATA, Guid) == 20, "the reset GUID follows 10 characters");
