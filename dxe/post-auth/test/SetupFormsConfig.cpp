/** @file  SetupFormsDxe's configuration of the shared helpers, for the probe built with it: its
           string package and its build of the variable reader. Host test code. **/
#include <AuthUiHelpers.h>
#include <DriverUtilities.h>
#include <ModuleGuids.h>

CONST AUTH_UI_HELPER_CONFIG  gAuthUiHelperConfig = {
  &gSetupStringPackageGuid,
  GetVariableAlloc
};
