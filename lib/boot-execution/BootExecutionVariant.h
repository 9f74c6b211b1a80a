/** @file  What the driver builds of the boot-execution library choose beyond the shared row of
           include/BootLibVariant.h (module identity GUID, legacy hooks): one row per boot-library
           variant, indexed by the same BOOT_LIB_VARIANT id. A build of this library differs from
           another only by these two rows, never by code. **/
#pragma once
#include <BootLibVariant.h>

typedef struct {
  // BootLoadOption signals ReadyToBoot only when the system table's revision is above 0x1FFFF
  // (a UEFI 2.0 core); otherwise it always does.
  BOOLEAN  ReadyToBootNeedsUefi2;
} BOOT_EXECUTION_VARIANT_CONFIG;

inline constexpr BOOT_EXECUTION_VARIANT_CONFIG  gBootExecutionVariantTable[BootLibVariantCount] = {
  //  ReadyToBootNeedsUefi2
  { FALSE },   // BootSequenceDxe (does not link this library)
  { TRUE  },   // BriskBootDxe
  { TRUE  },   // RecoveryBootDxe
  { FALSE },   // RecoveryAgentDxe
  { FALSE },   // NoticeUiDxe (helpers only)
  { FALSE },   // PostAuthDxe (helpers only)
  { FALSE },   // SetupFormsDxe (helpers only)
};

#if defined (BOOT_LIB_VARIANT)
inline constexpr CONST BOOT_EXECUTION_VARIANT_CONFIG  &gBootExecutionVariant = gBootExecutionVariantTable[BOOT_LIB_VARIANT];
#endif
