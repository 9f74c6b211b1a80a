/** @file  The Setup boot-order pages and questions. Their bodies are not built yet: the pages
           add nothing, and the questions answer EFI_UNSUPPORTED. **/
#include "BootSequenceInternal.h"

VOID EFIAPI BuildUefiBootOrderPage (IN EFI_EVENT Event, IN VOID *Context) {}
VOID EFIAPI RefreshUefiBootOrderPage (IN EFI_EVENT Event, IN VOID *Context) {}
VOID EFIAPI BuildLegacyBootOrderPage (IN EFI_EVENT Event, IN VOID *Context) {}
VOID EFIAPI RefreshLegacyBootOrderPage (IN EFI_EVENT Event, IN VOID *Context) {}

/** @retval EFI_UNSUPPORTED  not answered yet. **/
EFI_STATUS
EFIAPI
OnLegacyBootOrderQuestion (
  IN QUESTION_CALLBACK_RECORD  *Record
  )
{
  return EFI_UNSUPPORTED;
}

/** @retval EFI_UNSUPPORTED  not answered yet. **/
EFI_STATUS
EFIAPI
OnUefiBootOrderQuestion (
  IN QUESTION_CALLBACK_RECORD  *Record
  )
{
  return EFI_UNSUPPORTED;
}
