/** @file  What the shared message-box and audio helpers take from PostAuthDxe: its own string
           package and its build of the variable reader. **/
#include <AuthUiHelpers.h>
#include <DriverUtilities.h>
#include <ModuleGuids.h>

CONST AUTH_UI_HELPER_CONFIG  gAuthUiHelperConfig = {
  &gPostAuthStringPackageGuid,
  GetVariableAlloc
};
