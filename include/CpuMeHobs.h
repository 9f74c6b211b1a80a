/** @file  HOBs and GUIDs of SiliconInitPei's processor and ME steps: the boot processor's BIST
           record, the PTT state snapshot taken before the DRAM-init-done message, the caller id
           of the BIST status code and the TPM-initialisation-done PPI whose notify runs the TXT
           checks. **/
#pragma once
#include <UefiBaseType.h>

// BSP_BIST_HOB: the boot processor's initial APIC id and its BIST result.
inline constexpr EFI_GUID gBspBistHobGuid = { 0xBE644001, 0xE7D4, 0x48B1, { 0xB0, 0x96, 0x8B, 0xA0, 0x47, 0xBC, 0x7A, 0xE7 } };
typedef struct {
  UINT32  ApicId;
  UINT32  Bist;
} BSP_BIST_HOB;
static_assert (sizeof (BSP_BIST_HOB) == 8, "BSP_BIST_HOB holds 8 data bytes");

// PTT_INIT_STATE_HOB: what memory initialisation passed, and the CRB locality state.
inline constexpr EFI_GUID gPttInitStateHobGuid = { 0x1E94F097, 0x5ACD, 0x4089, { 0xB2, 0xE3, 0xB9, 0xA5, 0xC8, 0x79, 0xA7, 0x0C } };
typedef struct {
  UINT32  Value;          // +0 passed by memory initialisation
  UINT32  Reserved4;      // +4 0
  UINT32  LocalityState;  // +8 CRB locality-state register as found
  UINT32  Reserved12;     // +12
} PTT_INIT_STATE_HOB;
static_assert (sizeof (PTT_INIT_STATE_HOB) == 16, "PTT_INIT_STATE_HOB holds 16 data bytes");

// Caller id of the BIST-failure status code.
inline constexpr EFI_GUID gCpuBistStatusCallerGuid = { 0xA8499E65, 0xA6F6, 0x48B0, { 0x96, 0xDB, 0x45, 0xC2, 0x66, 0x03, 0x0D, 0x83 } };

// ======== GUID CHOSEN BY THIS PROJECT ========
// The TPM-initialisation-done PPI (a signal installed by the platform's TPM driver once the TPM
// is started). No GUID is given for it; this one was generated for the project.
inline constexpr EFI_GUID gPeiTpmInitializationDonePpiGuid = { 0x5B2C6E3A, 0x91D4, 0x4F27, { 0xA8, 0x3E, 0x6C, 0x0B, 0xD9, 0x47, 0x12, 0xF5 } };
// The TPM-initialised PPI (installed by the platform's TPM driver when the TPM started; only its
// presence is read). No GUID is given for it either; this one was generated for the project.
inline constexpr EFI_GUID gPeiTpmInitializedPpiGuid = { 0x1E3C8F52, 0x6B07, 0x4A9D, { 0x95, 0x21, 0xC4, 0x7E, 0x0A, 0xB3, 0x58, 0x6F } };
