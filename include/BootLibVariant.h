/** @file  The driver builds of the boot libraries (lib/boot-options, lib/boot-execution), one row
           each. Every DXE driver links its own build; a build differs from another only by the
           row it selects, never by code: the sources read their choices from gBootLibVariant.

           A build selects its row by compiling the library sources with
           -DBOOT_LIB_VARIANT=<BOOT_LIB_VARIANT_ID> (lib/boot-options/CMakeLists.txt holds the one
           table that maps each driver to its library target). Functions whose forms differ in
           their arguments need no row: both forms are declared side by side and each caller
           calls its own (C++ overloads). Functions both libraries name with one signature are
           defined once, to the boot-execution contract (gBootLibSharedFunctions below). **/
#pragma once
#include <UefiBaseType.h>
#include <UefiServiceTables.h>
#include "ModuleGuids.h"

typedef enum {
  BootLibVariantBootSequence,    // BootSequenceDxe
  BootLibVariantBriskBoot,       // BriskBootDxe
  BootLibVariantRecoveryBoot,    // RecoveryBootDxe
  BootLibVariantRecoveryAgent,   // RecoveryAgentDxe
  BootLibVariantNoticeUi,        // NoticeUiDxe
  BootLibVariantPostAuth,        // PostAuthDxe
  BootLibVariantSetupForms,      // SetupFormsDxe
  BootLibVariantCount
} BOOT_LIB_VARIANT_ID;

typedef struct {
  // File GUID of the driver and GUID of its HII package list: status-code caller id, UI
  // sessions, the module's own strings.
  CONST EFI_GUID  *ModuleGuid;
  // The driver's base name, the context of the platform-feature retry notify.
  CONST CHAR16    *BaseName;
  // RunLibraryConstructors points mLegacyBootHook and mLegacyRefreshHook at the legacy code.
  BOOLEAN         LegacyHooks;
  // AddProtocolNotify creates its event at the caller's TPL (else always at TPL_CALLBACK).
  BOOLEAN         NotifyHonoursTpl;
} BOOT_LIB_VARIANT_CONFIG;

inline constexpr BOOT_LIB_VARIANT_CONFIG  gBootLibVariantTable[BootLibVariantCount] = {
  //   ModuleGuid                          BaseName               LegacyHooks  NotifyHonoursTpl
  { &gBootSequenceHiiPackageListGuid, u"BootSequenceDxe",  TRUE,   FALSE },
  { &gBriskBootModuleGuid,            u"BriskBootDxe",     TRUE,   FALSE },
  { &gRecoveryBootModuleGuid,         u"RecoveryBootDxe",  FALSE,  FALSE },
  { &gRecoveryAgentModuleGuid,        u"RecoveryAgentDxe", FALSE,  TRUE  },
  { &gNoticeUiStringPackageListGuid,  u"NoticeUiDxe",      FALSE,  FALSE },
  { &gPostAuthStringPackageGuid,      u"PostAuthDxe",      FALSE,  FALSE },
  { &gSetupStringPackageGuid,         u"SetupFormsDxe",    FALSE,  FALSE },
};

// The functions that lib/boot-options and lib/boot-execution both name with one signature but
// whose contracts were written apart. A driver that links both libraries (RecoveryAgentDxe,
// BriskBootDxe, RecoveryBootDxe) gets the boot-execution contract, in every build: each of these
// is defined exactly once, in lib/boot-options, and that one definition keeps the boot-execution
// contract (a NULL slot or destination refused; no Boot#### written for an unassigned number; an
// unreadable BootOrder entry leaves BootOrder and QZ_UefiBootOrder, one not read for lack of pool
// stays). lib/boot-execution defines none of them. A build that ever needs one of them to behave
// otherwise gets a column in the table above, never a second definition: with two, the link order
// would choose.
inline constexpr CONST CHAR8 *CONST  gBootLibSharedFunctions[] = {
  "AllocateZeroPoolToSlot", "CopyMemBounded", "LoadOptionToVariable", "RemoveFromOrderVariable",
  "GetBootOrderOptions",
};

#if defined (BOOT_LIB_VARIANT)
static_assert ((BOOT_LIB_VARIANT) >= 0 && (BOOT_LIB_VARIANT) < BootLibVariantCount, "unknown boot-library variant");
// The row of the build being compiled.
inline constexpr CONST BOOT_LIB_VARIANT_CONFIG  &gBootLibVariant = gBootLibVariantTable[BOOT_LIB_VARIANT];
#endif
