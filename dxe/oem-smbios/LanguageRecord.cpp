/** @file  Row 5, the BIOS language record (type 13): the 15 installable languages (static
           strings) and the current language from CURRENT_LANGUAGE_PROTOCOL. Owns the row's
           template and string list. **/
#include "OemSmbiosInternal.h"
#include <CurrentLanguage.h>
#include <DebugLog.h>
#include <ImageEntry.h>
#include <IndustryStandard/SmBios.h>

#define INSTALLABLE_LANGUAGES  15

UINT8  mLanguageTemplate[] = {
  0x0D, 0x16, 0x00, 0x00, 0x0F, 0x01,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x01
};
static_assert (sizeof (mLanguageTemplate) == sizeof (SMBIOS_TABLE_TYPE13), "type 13 template");

// Static strings: the row has no Free function.
CHAR8  *mLanguageStrings[OEM_SMBIOS_MAX_STRINGS + 1] = {
  (CHAR8 *)"enUS", (CHAR8 *)"deDE", (CHAR8 *)"esES", (CHAR8 *)"itIT", (CHAR8 *)"frFR",
  (CHAR8 *)"jaJP", (CHAR8 *)"ptPT", (CHAR8 *)"daDK", (CHAR8 *)"svSE", (CHAR8 *)"nlBE",
  (CHAR8 *)"noNO", (CHAR8 *)"fiFI", (CHAR8 *)"zhCN", (CHAR8 *)"zhTW", (CHAR8 *)"ruRU",
  NULL
};
static_assert (ARRAY_SIZE (mLanguageStrings) == INSTALLABLE_LANGUAGES + 1, "one string per language");

VOID
EFIAPI
UpdateLanguageRecord (
  VOID
  )
{
  CURRENT_LANGUAGE_PROTOCOL  *Language = NULL;
  UINT8                      Index     = 0;
  EFI_STATUS                 Status;

  Status = gBS->LocateProtocol (&gCurrentLanguageProtocolGuid, NULL, (VOID **)&Language);
  if (EFI_ERROR (Status) || (Language == NULL) || (Language->GetCurrentLanguage == NULL)) {
    return;
  }
  Status = Language->GetCurrentLanguage (&Index);
  if (EFI_ERROR (Status)) {
    return;
  }
  // An index past the list would name a string the record does not carry.
  if (Index >= INSTALLABLE_LANGUAGES) {
    LOG_WARN ("OemSmbios: current language index %u out of range; language 1 kept\n", Index);
    return;
  }
  mLanguageTemplate[OFFSET_OF (SMBIOS_TABLE_TYPE13, CurrentLanguages)] = (UINT8)(Index + 1);
}
