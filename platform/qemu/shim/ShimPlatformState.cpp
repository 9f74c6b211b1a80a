/** @file  The shim's platform state services: FACTORY_MODE_PROTOCOL (state=, the current state
           kept and changed by SetFactoryState), PLATFORM_MODE_PROTOCOL (active=) and
           PLATFORM_FEATURE_PROTOCOL, whose member 0 IsFeatureEnabled answers TRUE for the feature
           of its on= key (none by default) and whose other members are the platform's and opaque
           here: those slots log their use and return EFI_UNSUPPORTED. Owns the interfaces and the
           states. **/
#include "ShimInternal.h"
#include "ShimSettings.h"
#include <FactoryMode.h>
#include <ImageEntry.h>
#include <PlatformFeature.h>
#include <PlatformMode.h>
#include <QemuMarker.h>

// Simulates three platform services whose answers come from statics set by the configuration
// steps. An installer checks the step's keys, stores the value and then publishes a static
// interface, so the value is in place before a notify can query it. Factory state is the one value
// that callers can change afterwards; the mode flag and the enabled feature stay as installed. The
// query functions log their answer with each call, which lets a test follow what a module asked
// and in what order.
#define PLATFORM_FEATURE_SLOTS  8

STATIC UINT32  mFactoryState;

// Logs a call on the factory state and returns Status unchanged, so callers can log and return in
// one statement. It reads the state itself, so it must run after any change: going from 0 to 2
// logs state 2 and was 0, while rewriting the same value logs no "was".
STATIC EFI_STATUS
LogFactory (IN CONST CHAR8 *Member, IN UINT32 Before, IN EFI_STATUS Status)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "FactoryMode", Member);
  MarkerAddDecimal (&Line, "state", mFactoryState);
  if (Before != mFactoryState) {
    MarkerAddDecimal (&Line, "was", Before);
  }
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

STATIC EFI_STATUS EFIAPI
FactoryGetState (OUT UINT32 *State)
{
  if (State == NULL) {
    // Passing the current state as Before suppresses the "was" field, since a query changes
    // nothing.
    return LogFactory ("GetFactoryState", mFactoryState, EFI_INVALID_PARAMETER);
  }
  *State = mFactoryState;
  return LogFactory ("GetFactoryState", mFactoryState, EFI_SUCCESS);
}

STATIC EFI_STATUS EFIAPI
FactorySetState (IN UINT32 *State)
{
  // Taken before the write, as the old value is lost afterwards and the log needs it.
  UINT32  Before = mFactoryState;

  if (State == NULL) {
    return LogFactory ("SetFactoryState", Before, EFI_INVALID_PARAMETER);
  }
  // Accepts any 32-bit value without a range check, and the new state lasts until the next set or
  // install.
  mFactoryState = *State;
  return LogFactory ("SetFactoryState", Before, EFI_SUCCESS);
}

STATIC FACTORY_MODE_PROTOCOL  mFactoryMode = { FactoryGetState, FactorySetState };

EFI_STATUS
ShimInstallFactoryMode (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  STATIC CONST CHAR8  *CONST  Keys[] = { "state" };
  EFI_HANDLE                  Handle = NULL;
  UINT64                      State;

  // The upper bound keeps the later cast to UINT32 lossless. Without state= the service starts in
  // FACTORY_STATE_NORMAL.
  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys)) ||
      !ShimNumberParam (Step, "state", 0xFFFFFFFFULL, FACTORY_STATE_NORMAL, &State)) {
    return EFI_INVALID_PARAMETER;
  }
  mFactoryState = (UINT32)State;
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mFactoryMode);
}

STATIC BOOLEAN  mPlatformModeActive;

STATIC BOOLEAN EFIAPI
PlatformModeIsActive (VOID)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "PlatformMode", "IsPlatformModeActive");
  MarkerAddBool (&Line, "active", mPlatformModeActive);
  MarkerEmit (&Line);
  return mPlatformModeActive;
}

STATIC PLATFORM_MODE_PROTOCOL  mPlatformMode = { PlatformModeIsActive };

EFI_STATUS
ShimInstallPlatformMode (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  STATIC CONST CHAR8  *CONST  Keys[] = { "active" };
  EFI_HANDLE                  Handle = NULL;

  // The parser writes straight into the static that the service reads; a step without active=
  // turns the mode off.
  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys)) ||
      !ShimYesNoParam (Step, "active", FALSE, &mPlatformModeActive)) {
    return EFI_INVALID_PARAMETER;
  }
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mPlatformMode);
}

// Common body of the opaque slots. The status is fixed, so a caller of an unmodelled member sees a
// clean refusal and the log names the slot it used.
STATIC EFI_STATUS
LogFeatureSlot (IN UINTN Slot)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "PlatformFeature", "UntypedSlot");
  MarkerAddDecimal (&Line, "slot", Slot);
  MarkerAddStatus (&Line, "status", EFI_UNSUPPORTED);
  MarkerEmit (&Line);
  return EFI_UNSUPPORTED;
}

// The feature IsFeatureEnabled answers TRUE for; SHIM_FEATURE_NONE for none.
#define SHIM_FEATURE_NONE  0xFFFFFFFFFFFFFFFFULL
// Held as 64 bits so that a feature number can be compared without truncation.
STATIC UINT64  mFeatureOn = SHIM_FEATURE_NONE;

STATIC BOOLEAN EFIAPI
FeatureIsEnabled (IN UINTN Feature, IN UINTN Argument1, IN UINTN Argument2)
{
  QZ_MARKER_LINE  Line;
  // Only the feature number decides the answer; the two further arguments are logged to show what
  // the caller passed.
  BOOLEAN         On = (Feature == mFeatureOn);

  MarkerBegin (&Line, "SHIM", "PlatformFeature", "IsFeatureEnabled");
  MarkerAddDecimal (&Line, "feature", Feature);
  MarkerAddDecimal (&Line, "arg1", Argument1);
  MarkerAddDecimal (&Line, "arg2", Argument2);
  MarkerAddBool (&Line, "enabled", On);
  MarkerEmit (&Line);
  return On;
}

// A call through a slot carries no slot number, so each slot needs a function of its own with N
// built in. FEATURE_SLOT (3) defines FeatureSlot3, which logs slot 3. The parameter list is VOID
// because the real arguments are unknown and are not read.
#define FEATURE_SLOT(N) STATIC EFI_STATUS EFIAPI FeatureSlot##N (VOID) { return LogFeatureSlot (N); }
FEATURE_SLOT (1) FEATURE_SLOT (2) FEATURE_SLOT (3)
FEATURE_SLOT (4) FEATURE_SLOT (5) FEATURE_SLOT (6) FEATURE_SLOT (7)

// The interface a platform-feature user keeps: member 0 typed, the rest opaque slots.
STATIC VOID  *mPlatformFeature[PLATFORM_FEATURE_SLOTS] = {
  (VOID *)FeatureIsEnabled, (VOID *)FeatureSlot1, (VOID *)FeatureSlot2, (VOID *)FeatureSlot3,
  (VOID *)FeatureSlot4, (VOID *)FeatureSlot5, (VOID *)FeatureSlot6, (VOID *)FeatureSlot7
};

EFI_STATUS
ShimInstallPlatformFeature (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  STATIC CONST CHAR8  *CONST  Keys[] = { "on" };
  EFI_HANDLE                  Handle = NULL;

  // The largest accepted number is one below SHIM_FEATURE_NONE, so on= cannot be given the value
  // that stands for no feature; that value is the default when the key is absent.
  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys)) || !ShimNumberParam (Step, "on", 0xFFFFFFFFFFFFFFFEULL, SHIM_FEATURE_NONE, &mFeatureOn)) {
    return EFI_INVALID_PARAMETER;
  }
  // The array itself is the interface: a user sees eight consecutive function pointers, so the
  // order of its entries is the member layout and must not change.
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, mPlatformFeature);
}
