/** @file  Whether a Wake-on-LAN boot still asks for the power-on password: `EA43BE5C`, read at
           every call. **/
#include <AuthUiHelpers.h>
#include <DriverUtilities.h>
#include <MemoryAllocationLib.h>
#include <QzVariables.h>
#include <SetupVariables.h>

BOOLEAN
IsWolPasswordRequired (
  VOID
  )
{
  VOID                      *Data;
  UINTN                     Size;
  POWER_ON_PASSWORD_POLICY  Policy;

  // Only a well-formed "Bypass Password" skips the prompt: anything unread, short, long or
  // undefined asks for the password.
  if (EFI_ERROR (GetVariableAlloc (POWER_ON_PASSWORD_POLICY_VARIABLE_NAME, &gQzVendorVariableGuid, &Data, &Size))) {
    return TRUE;
  }

  Policy = PowerOnPasswordPolicyFromBytes (Data, Size);
  FreePool (Data);
  return (BOOLEAN)!PowerOnPasswordWolBypasses (&Policy);
}
