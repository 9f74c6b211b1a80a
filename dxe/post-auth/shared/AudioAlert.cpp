/** @file  Audio alerts: AUDIO_ALERT_PROTOCOL and the `QZ_AudioAlert` settings, each cached once it
           was had, and the gate that plays a tone only when both settings bytes are non-zero.
           Owns mAudioAlert and mAudioAlertSettings. **/
#include <AudioAlert.h>
#include <AuthUiHelpers.h>
#include <ImageEntry.h>

STATIC AUDIO_ALERT_PROTOCOL  *mAudioAlert         = NULL;
STATIC AUDIO_ALERT_SETTINGS  *mAudioAlertSettings = NULL;

EFI_STATUS
PrepareAudioAlert (
  VOID
  )
{
  EFI_STATUS  Status;

  if (mAudioAlert == NULL) {
    Status = gBS->LocateProtocol (&gAudioAlertProtocolGuid, NULL, (VOID **)&mAudioAlert);
    if (EFI_ERROR (Status) || (mAudioAlert == NULL)) {
      mAudioAlert = NULL;
      return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
    }
  }

  if (mAudioAlertSettings == NULL) {
    // The reader's buffer is at least 512 bytes: a short variable reads as zeroes past its end.
    Status = gAuthUiHelperConfig.ReadVariable (AUDIO_ALERT_VARIABLE_NAME, &gQzVendorVariableGuid,
                                               (VOID **)&mAudioAlertSettings);
    if (EFI_ERROR (Status)) {
      mAudioAlertSettings = NULL;
      return Status;
    }
  }

  return EFI_SUCCESS;
}

VOID
PlayAudioAlert (
  IN AUDIO_ALERT_TONE  Tone
  )
{
  AUDIO_ALERT_PLAY_TONE  Play;

  if (EFI_ERROR (PrepareAudioAlert ())) {
    return;
  }

  if ((mAudioAlertSettings->AlertsDuringBoot == 0) || (mAudioAlertSettings->AlertsSupported == 0)) {
    return;
  }

  switch (Tone) {
    case AudioAlertFailure:
      Play = mAudioAlert->PlayFailureTone;
      break;
    case AudioAlertSuccess:
      Play = mAudioAlert->PlaySuccessTone;
      break;
    default:
      Play = mAudioAlert->PlayAttentionTone;
      break;
  }

  // A tone is a courtesy: what the platform answers never changes the caller's result.
  if (Play != NULL) {
    Play ();
  }
}
