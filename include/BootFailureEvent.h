/** @file  gBootFailureEventGroupGuid: the event group BriskBootDxe signals when an allowed fixed
           disk was met in a fast-boot attempt and nothing booted; the signal carries no data.
           RecoveryAgentDxe listens to start a boot-failure recovery. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gBootFailureEventGroupGuid = { 0x6BDDAA89, 0x7C19, 0x4332, { 0x97, 0x94, 0xAD, 0xE1, 0x57, 0xC5, 0x6E, 0xCC } };
