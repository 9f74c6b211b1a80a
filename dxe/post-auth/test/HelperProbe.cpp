/** @file  A probe image: installs HELPER_PROBE_PROTOCOL over the shared helpers it links (and,
           in PostAuthDxe's probe, the challenge code). Built once with PostAuthDxe's
           configuration and once with SetupFormsDxe's. Host test code. **/
#include "HelperProbe.h"
#include <BootExecution.h>
#include <ImageEntry.h>
#if defined (QZ_PROBE_POST_AUTH)
#include "ResponseChallenge.h"
#endif


STATIC HELPER_PROBE_PROTOCOL  mProbe = {
  GetAuthString, AppendMessageLine, FreeMessageLines, AppendMessageButton, AppendMessageString, ShowMessageBox,
  ShowMessageBoxV, PrepareAudioAlert, PlayAudioAlert, IsWakeOnLanBoot,
  IsWolPasswordRequired, IsFactoryModeActive,
  SetGopMode1024x768, GetCredentialStore, CredentialUserExists, RemoveListEntry, StartFvApplication, StartFvFile,
#if defined (QZ_PROBE_POST_AUTH)
  GetResponseCodeChallenge, RenderChallengeQr, QrCodeToBmp, FillBmpModule, GetQrPixelAspect
#else
  NULL, NULL, NULL, NULL, NULL
#endif
};

EFI_STATUS
EFIAPI
HelperProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HANDLE  Handle = NULL;

  return gBS->InstallProtocolInterface (&Handle, &gHelperProbeProtocolGuid, EFI_NATIVE_INTERFACE, &mProbe);
}
