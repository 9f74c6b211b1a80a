/** @file  DIALOG_SUPPRESSION_PROTOCOL: the platform's answer whether suppressible notices are
           suppressed (outside this system). Called without an interface pointer; the slots not
           typed here are typed by their first user. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gDialogSuppressionProtocolGuid = { 0x084CD9D1, 0x11C9, 0x45DA, { 0xAF, 0xB1, 0x4E, 0x80, 0x22, 0xCD, 0x44, 0xAF } };

// *Suppressed is TRUE while suppressible notices are to be skipped.
typedef EFI_STATUS (EFIAPI *DIALOG_SUPPRESSION_GET_STATE) (OUT BOOLEAN *Suppressed);

typedef struct {
  VOID                          *Slots0To5[6];
  DIALOG_SUPPRESSION_GET_STATE  GetSuppressState;   // slot 6 (+0x30 in x64 images)
} DIALOG_SUPPRESSION_PROTOCOL;

static_assert (OFFSET_OF (DIALOG_SUPPRESSION_PROTOCOL, GetSuppressState) == 6 * sizeof (VOID *), "suppression slot 6");
