/** @file  The shim's keyboard-layout services: KEYBOARD_LAYOUT_LIST_PROTOCOL with one built-in and
           one directory layout (+0x38, +0x30, each with its size probe), and
           KEYBOARD_LAYOUT_SELECT_PROTOCOL whose current layout is the built-in one; selecting,
           applying and preparing are logged and succeed. The list's other slots log their use
           and return EFI_UNSUPPORTED. **/
#include "ShimInternal.h"
#include <BaseMemoryLib.h>
#include <ImageEntry.h>
#include <PostAuthServices.h>
#include <QemuMarker.h>

// Answers keyboard-layout queries from two fixed records and writes a log line for each call,
// keeping no selection state. Both list functions share one routine that handles the size probe
// and fills the record, and the current-layout query gives the same id bytes as the built-in
// record, so a caller can match the two. The static protocol tables at the end collect these
// functions, and the two install functions publish them.
#define SHIM_BUILT_IN_LAYOUT   0x01
#define SHIM_DIRECTORY_LAYOUT  0x02

STATIC CHAR16  mBuiltInName[]   = u"English (US)";
STATIC CHAR16  mDirectoryName[] = u"Directory layout";

// Returns Status unchanged, so callers can log and return in one expression.
STATIC EFI_STATUS
LogLayout (IN CONST CHAR8 *Member, IN UINT64 Id, IN EFI_STATUS Status)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "KeyboardLayout", Member);
  MarkerAddHex (&Line, "id", Id);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

// A caller probes with a NULL Buffer or a short *Size, gets the needed size with
// EFI_BUFFER_TOO_SMALL, then calls again.
STATIC EFI_STATUS
ListOne (IN CONST CHAR8 *Member, IN UINT8 Id, IN CHAR16 *Name, IN OUT UINTN *Size, OUT KEYBOARD_LAYOUT_RECORD *Buffer)
{
  if (Size == NULL) {
    return LogLayout (Member, Id, EFI_INVALID_PARAMETER);
  }
  if ((Buffer == NULL) || (*Size < sizeof (KEYBOARD_LAYOUT_RECORD))) {
    *Size = sizeof (KEYBOARD_LAYOUT_RECORD);
    return LogLayout (Member, Id, EFI_BUFFER_TOO_SMALL);
  }
  // The one-byte id is repeated over the whole field: Id 0x02 gives 02 02 02 and so on.
  SetMem (Buffer->Id, sizeof (Buffer->Id), Id);
  // The record points at the static string rather than a copy, so the caller must not free it.
  Buffer->Name = Name;
  *Size        = sizeof (KEYBOARD_LAYOUT_RECORD);
  return LogLayout (Member, Id, EFI_SUCCESS);
}

// Has the same signature as ListBuiltIn, so the compiler would not notice the two being swapped in
// mList, where the directory function comes first.
STATIC EFI_STATUS EFIAPI
ListDirectory (IN OUT UINTN *Size, OUT KEYBOARD_LAYOUT_RECORD *Buffer)
{
  return ListOne ("GetDirectoryLayouts", SHIM_DIRECTORY_LAYOUT, mDirectoryName, Size, Buffer);
}

STATIC EFI_STATUS EFIAPI
ListBuiltIn (IN OUT UINTN *Size, OUT KEYBOARD_LAYOUT_RECORD *Buffer)
{
  return ListOne ("GetBuiltInLayouts", SHIM_BUILT_IN_LAYOUT, mBuiltInName, Size, Buffer);
}

STATIC EFI_STATUS EFIAPI
GetCurrent (OUT CHAR16 Current[8])
{
  if (Current == NULL) {
    return LogLayout ("GetCurrentLayout", 0, EFI_INVALID_PARAMETER);
  }
  // SetMem counts bytes, so each CHAR16 it fills reads 0x0101, not 0x0001.
  SetMem (Current, KEYBOARD_LAYOUT_ID_SIZE, SHIM_BUILT_IN_LAYOUT);
  return LogLayout ("GetCurrentLayout", SHIM_BUILT_IN_LAYOUT, EFI_SUCCESS);
}

STATIC EFI_STATUS EFIAPI
Select (IN CONST VOID *LayoutId)
{
  // Only the first byte of the id is read and logged. Nothing is stored, so GetCurrent still gives
  // the built-in layout afterwards.
  return LogLayout ("SelectLayout", (LayoutId == NULL) ? 0 : *(CONST UINT8 *)LayoutId,
                    (LayoutId == NULL) ? EFI_INVALID_PARAMETER : EFI_SUCCESS);
}

STATIC EFI_STATUS EFIAPI ApplyUser (IN UINT32 LayoutId) { return LogLayout ("ApplyUserLayout", LayoutId, EFI_SUCCESS); }
STATIC EFI_STATUS EFIAPI PrepareBuiltIn (VOID) { return LogLayout ("PrepareBuiltIn", SHIM_BUILT_IN_LAYOUT, EFI_SUCCESS); }

// N both names the function and is the slot number logged, so it must match the position in mList.
#define LIST_SLOT(N)  STATIC EFI_STATUS EFIAPI ListSlot##N (VOID) { return ShimLogUntypedSlot ("KeyboardLayoutList", N); }
LIST_SLOT (0) LIST_SLOT (1) LIST_SLOT (2) LIST_SLOT (3) LIST_SLOT (4) LIST_SLOT (5)

STATIC KEYBOARD_LAYOUT_LIST_PROTOCOL  mList = {
  { (VOID *)ListSlot0, (VOID *)ListSlot1, (VOID *)ListSlot2, (VOID *)ListSlot3, (VOID *)ListSlot4, (VOID *)ListSlot5 },
  ListDirectory, ListBuiltIn
};
STATIC KEYBOARD_LAYOUT_SELECT_PROTOCOL  mSelect = { GetCurrent, Select, ApplyUser, PrepareBuiltIn };

// Both services take no parameters.
EFI_STATUS
ShimInstallKeyboardLayoutList (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  return ShimInstallWithoutParams (Step, Entry, &mList);
}

EFI_STATUS
ShimInstallKeyboardLayoutSelect (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  return ShimInstallWithoutParams (Step, Entry, &mSelect);
}
