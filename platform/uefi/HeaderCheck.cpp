/** @file  Compiles every UEFI and PI header in one translation unit (AllHeaders.h is generated from the
           folder's contents) and checks the helper macros against values fixed by the standards. **/
#include "AllHeaders.h"

// PNP0A03 (PCI root bridge) and PNP0A08 (PCI Express root bridge) as they appear in ACPI device paths.
static_assert (EISA_PNP_ID (0x0A03) == 0x0A0341D0U, "EISA id of PNP0A03");
static_assert (EISA_PNP_ID (0x0A08) == 0x0A0841D0U, "EISA id of PNP0A08");
static_assert (EISA_ID_TO_NUM (EISA_PNP_ID (0x0604)) == 0x0604U, "EISA id number");
static_assert ((EISA_PNP_ID (0x0501) & PNP_EISA_ID_MASK) == PNP_EISA_ID_CONST, "EISA vendor part");

static_assert (EFI_TEXT_ATTR (EFI_WHITE, EFI_BLUE) == 0x1F, "white on blue");
static_assert (EFI_TEXT_ATTR (EFI_LIGHTGRAY, EFI_BLACK) == 0x07, "default console attribute");

static_assert (EFI_SIZE_TO_PAGES (0x1001) == 2, "pages of 4097 bytes");
static_assert (EFI_PAGES_TO_SIZE (3) == 0x3000, "size of 3 pages");

static_assert (EFI_PCI_ADDRESS (0, 31, 4, 0x20) == 0x001F0420ULL, "SMBus BAR config address");
static_assert (EFI_PCI_ADDRESS (1, 0, 0, 0x100) == 0x0000010001000000ULL, "extended register config address");

static_assert (DXE_SERVICES_SIGNATURE == 0x565245535F455844ULL, "DXE services signature");
static_assert (EFI_SYSTEM_TABLE_SIGNATURE == 0x5453595320494249ULL, "system table signature");

// Values that stored records and peers depend on.
static_assert (SMBIOS_HANDLE_PI_RESERVED == 0xFFFE, "SMBIOS handle to assign");
static_assert ((EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
                EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE) == 0x403, "MMIO resource attributes");
static_assert ((EFI_SMRAM_CLOSED | EFI_CACHEABLE) == 0x0A, "closed cacheable SMRAM");
