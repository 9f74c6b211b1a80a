/** @file  The recovery session token and its hand-over to a started image. Owns mSessionToken
           (filled by RecoveryAgentDxe's recovery code only) and mTokenOptionalData (the copy an
           image receives as its load options; BootOption.cpp wipes it when the image returns).
           Both start zeroed with the image. **/
#include "BootExecutionInternal.h"
#include <RecoverySessionToken.h>

RECOVERY_SESSION_TOKEN  mSessionToken      = { { 0 } };
TOKEN_OPTIONAL_DATA     mTokenOptionalData = { 0, { { 0 } } };

VOID
AttachSessionToken (
  IN EFI_LOADED_IMAGE_PROTOCOL  *Image OPTIONAL
  )
{
  UINT16  Tag;

  if ((Image == NULL) || (Image->LoadOptions == NULL) || (Image->LoadOptionsSize != sizeof (UINT16))) {
    return;
  }

  CopyMem (&Tag, Image->LoadOptions, sizeof (Tag));
  if ((Tag != SESSION_TOKEN_TAG_RECOVERY_AGENT) && (Tag != SESSION_TOKEN_TAG_F11_RECOVERY)) {
    return;
  }

  mTokenOptionalData.Tag = Tag;
  CopyMem (&mTokenOptionalData.Token, &mSessionToken, sizeof (mTokenOptionalData.Token));
  Image->LoadOptionsSize = sizeof (mTokenOptionalData);
  Image->LoadOptions     = &mTokenOptionalData;
}
