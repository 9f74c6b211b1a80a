/** @file  UI_SESSION_PROTOCOL: the platform's bracket around every popup (outside this system).
           A driver opens a session with its module identity GUID before it draws and closes it
           afterwards. Members are called without an interface pointer; their results are not
           used by this system. The GUID is this system's choice. **/
#pragma once
#include <Uefi.h>

inline constexpr EFI_GUID gUiSessionProtocolGuid = { 0xE5EF90DA, 0xE9C9, 0x487C, { 0x8F, 0x03, 0x91, 0xB1, 0xA1, 0x81, 0x66, 0x0D } };

typedef EFI_STATUS (EFIAPI *UI_SESSION_BEGIN) (IN CONST EFI_GUID *ModuleGuid);
typedef EFI_STATUS (EFIAPI *UI_SESSION_END) (IN CONST EFI_GUID *ModuleGuid);

typedef struct {
  UI_SESSION_BEGIN  BeginSession;   // slot 0
  UI_SESSION_END    EndSession;     // slot 1
} UI_SESSION_PROTOCOL;

static_assert (OFFSET_OF (UI_SESSION_PROTOCOL, EndSession) == sizeof (VOID *), "UI session slot 1");
