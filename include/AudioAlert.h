/** @file  AUDIO_ALERT_PROTOCOL, the platform's failure, success and attention tones (outside this
           system), and the `QZ_AudioAlert` setting (AUDIO_ALERT_SETTINGS) that gates them: a
           driver plays a tone only when both bytes are non-zero. Members take no arguments.

           The attention tone's slot (+0x10, after the failure and success tones) is defined
           here, once, for every driver that plays it. **/
#pragma once
#include <Uefi.h>
#include <QzVariables.h>

inline constexpr EFI_GUID gAudioAlertProtocolGuid = { 0xB4E3E727, 0xA140, 0x4F8E, { 0xBC, 0xD5, 0x2D, 0x71, 0xD3, 0xDD, 0x52, 0x41 } };

typedef EFI_STATUS (EFIAPI *AUDIO_ALERT_PLAY_TONE) (VOID);

typedef struct {
  AUDIO_ALERT_PLAY_TONE  PlayFailureTone;     // +0x00
  AUDIO_ALERT_PLAY_TONE  PlaySuccessTone;     // +0x08
  AUDIO_ALERT_PLAY_TONE  PlayAttentionTone;   // +0x10
} AUDIO_ALERT_PROTOCOL;

static_assert (OFFSET_OF (AUDIO_ALERT_PROTOCOL, PlaySuccessTone) == 1 * sizeof (VOID *), "audio alert success slot");
static_assert (OFFSET_OF (AUDIO_ALERT_PROTOCOL, PlayAttentionTone) == 2 * sizeof (VOID *), "audio alert attention slot");

// `QZ_AudioAlert` under gQzVendorVariableGuid, 2 bytes.
#define AUDIO_ALERT_VARIABLE_NAME  u"QZ_AudioAlert"

typedef struct {
  UINT8  AlertsDuringBoot;   // "Audio Alerts During Boot", default 0
  UINT8  AlertsSupported;    // 0 hides byte 0's question
} AUDIO_ALERT_SETTINGS;

static_assert (sizeof (AUDIO_ALERT_SETTINGS) == 2, "QZ_AudioAlert is 2 bytes");
