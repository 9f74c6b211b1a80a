/** @file  The shim's password services for Setup: the password dialog (install PasswordDialog:
           entries typed on the serial console, boxes drawn; only lengths and statuses are
           logged, never a text), the password-change notify (install PasswordChangeNotify),
           POST_AUTH2_PROTOCOL with ReverifyAdmin answering reverify=<status> (default 0) and the
           defaults service (install DefaultsService: each member logs its call and, with data,
           the size PcdDefaultsRequestDataSize gives; answers EFI_SUCCESS). **/
#include "ShimInternal.h"
#include "ShimSettings.h"
#include <BaseMemoryLib.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
#include <ImageEntry.h>
#include <QemuMarker.h>
#include <PasswordDialog.h>
#include <PostAuth.h>
#include <SetupServices.h>
#include <Protocol/PiPcd.h>

// Stands in for the services Setup uses around passwords and defaults, drawing dialogs on the text
// console and logging each call. Each service is a static protocol table that its install function
// publishes on a new handle, after refusing a step whose parameters it does not accept. The
// members work without shared state, except that the PostAuth2 install stores the status its
// reverify member later returns. The limit below sizes the dialog's stack buffer and caps what a
// caller may ask for.
#define SHIM_PASSWORD_MAX_CHARS  64

STATIC VOID
Draw (IN CONST CHAR16 *Prefix, IN CONST CHAR16 *Text OPTIONAL)
{
  gST->ConOut->OutputString (gST->ConOut, (CHAR16 *)Prefix);
  if (Text != NULL) {
    gST->ConOut->OutputString (gST->ConOut, (CHAR16 *)Text);
  }
  // The UEFI console needs both characters: a line feed alone moves down without returning to the
  // first column.
  gST->ConOut->OutputString (gST->ConOut, (CHAR16 *)u"\r\n");
}

// Validates, clears the outputs, draws and logs the prompt, then reads the entry into a stack
// buffer and hands back a pool copy that belongs to the caller. EFI_SUCCESS with *Entered still
// NULL means an empty entry, so callers must check the pointer as well as the status.
STATIC EFI_STATUS EFIAPI
DialogEntry (IN CONST CHAR16 *Title, IN UINTN LineCount, IN CHAR16 **Lines, IN BOOLEAN Hidden, IN UINT16 MaxChars,
             OUT UINT16 *EnteredChars, OUT CHAR16 **Entered)
{
  CHAR16          Buffer[SHIM_PASSWORD_MAX_CHARS + 1];
  UINTN           Length = 0;
  EFI_INPUT_KEY   Typed  = { 0, 0 };
  EFI_STATUS      Status;
  QZ_MARKER_LINE  Line;
  UINTN           Index;

  // Refused before anything is drawn or logged, and the outputs are left untouched.
  if ((Title == NULL) || (EnteredChars == NULL) || (Entered == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  *EnteredChars = 0;
  *Entered      = NULL;
  // The comparison is made in UINTN and the result fits UINT16 again. A request for 200 becomes
  // 64, which leaves the last of Buffer's 65 elements for the terminator.
  MaxChars      = (UINT16)MIN ((UINTN)MaxChars, (UINTN)SHIM_PASSWORD_MAX_CHARS);
  Draw (u"+= ", Title);
  // A NULL Lines counts as no lines whatever LineCount says, and a NULL element prints only the
  // prefix.
  for (Index = 0; (Lines != NULL) && (Index < LineCount); Index++) {
    Draw (u"| ", Lines[Index]);
  }
  Draw (u"+==", NULL);
  MarkerBegin (&Line, "SHIM", "PasswordDialog", "Entry");
  MarkerAddUnicode (&Line, "title", Title, 64);
  if ((Lines != NULL) && (LineCount != 0)) {
    MarkerAddUnicode (&Line, "line1", Lines[0], 64);
  }
  MarkerAddDecimal (&Line, "lines", LineCount);
  MarkerAddBool (&Line, "hidden", Hidden);
  MarkerAddDecimal (&Line, "max-chars", MaxChars);
  MarkerEmit (&Line);
  Status = ShimReadEntry (NULL, MaxChars, Buffer, &Length, &Typed);
  // An empty entry or any status other than EFI_SUCCESS skips the copy, so the outputs keep the 0
  // and NULL set above.
  if ((Status == EFI_SUCCESS) && (Length > 0)) {
    Buffer[Length] = 0;
    // Sizes are in bytes and include the terminator: 5 characters take (5 + 1) * 2 = 12 bytes.
    if (EFI_ERROR (gBS->AllocatePool (EfiBootServicesData, (Length + 1) * sizeof (CHAR16), (VOID **)Entered))) {
      *Entered = NULL;
      Status   = EFI_OUT_OF_RESOURCES;
    } else {
      CopyMem (*Entered, Buffer, (Length + 1) * sizeof (CHAR16));
      *EnteredChars = (UINT16)Length;
    }
  }
  // Clears the typed text from the stack on every path that reached the read, including a failed
  // allocation. It must stay after the copy, which reads from Buffer.
  SetMem (Buffer, sizeof (Buffer), 0);
  MarkerBegin (&Line, "SHIM", "PasswordDialog", "EntryAnswer");
  MarkerAddDecimal (&Line, "chars", *EnteredChars);
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  return Status;
}

// Draws the box and returns at once: it waits for no key and reports no chosen button. The buttons
// are not drawn; the first one only appears in the log. Title may be NULL here, unlike in
// DialogEntry.
STATIC EFI_STATUS EFIAPI
DialogBox (IN CONST CHAR16 *Title, IN UINT8 LineCount, IN CHAR16 **Lines, IN UINT8 ButtonCount, IN CHAR16 **Buttons,
           IN UINTN Reserved1, IN UINTN Reserved2)
{
  QZ_MARKER_LINE  Line;
  UINTN           Index;

  Draw (u"+= ", Title);
  for (Index = 0; (Lines != NULL) && (Index < LineCount); Index++) {
    Draw (u"| ", Lines[Index]);
  }
  Draw (u"+==", NULL);
  MarkerBegin (&Line, "SHIM", "PasswordDialog", "Box");
  MarkerAddUnicode (&Line, "title", (Title != NULL) ? Title : u"", 64);
  MarkerAddDecimal (&Line, "lines", LineCount);
  if ((Lines != NULL) && (LineCount != 0)) {
    MarkerAddUnicode (&Line, "line1", Lines[0], 64);
  }
  if ((Buttons != NULL) && (ButtonCount != 0)) {
    MarkerAddUnicode (&Line, "button", Buttons[0], 32);
  }
  MarkerEmit (&Line);
  return EFI_SUCCESS;
}

// Static because the installed protocol is this very object, which callers keep using after the
// install function has returned.
STATIC PASSWORD_DIALOG_PROTOCOL  mDialog = { DialogEntry, DialogBox };

EFI_STATUS
ShimInstallPasswordDialog (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  // A NULL handle makes the boot service create a new one for the protocol.
  EFI_HANDLE  Handle = NULL;

  if (Step->ParamCount != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mDialog);
}

STATIC EFI_STATUS EFIAPI
ChangeNotify (IN CONST CHAR16 *UserName, IN UINTN Event)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "PasswordChangeNotify", "Notify");
  MarkerAddUnicode (&Line, "user", (UserName != NULL) ? UserName : u"", 32);
  MarkerAddDecimal (&Line, "event", Event);
  MarkerEmit (&Line);
  return EFI_SUCCESS;
}

// The first member is left NULL; only the notify function is provided.
STATIC PASSWORD_CHANGE_NOTIFY_PROTOCOL  mNotify = { NULL, ChangeNotify };

EFI_STATUS
ShimInstallPasswordChangeNotify (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  EFI_HANDLE  Handle = NULL;

  if (Step->ParamCount != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mNotify);
}

// Written by ShimInstallPostAuth2 before the protocol is published, and only read after that.
STATIC EFI_STATUS  mReverifyStatus;

STATIC EFI_STATUS EFIAPI
PostAuthReverifyAdmin (IN BOOLEAN AllowEscape)
{
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "PostAuth2", "ReverifyAdmin");
  MarkerAddBool (&Line, "allow-escape", AllowEscape);
  MarkerAddStatus (&Line, "status", mReverifyStatus);
  MarkerEmit (&Line);
  return mReverifyStatus;
}

// N is the member's position in mPostAuth2. There is no slot 8 because PostAuthReverifyAdmin takes
// that place.
#define POST_AUTH_SLOT(N)  STATIC EFI_STATUS EFIAPI PostAuthSlot##N (VOID) { return ShimLogUntypedSlot ("PostAuth2", N); }
POST_AUTH_SLOT (0) POST_AUTH_SLOT (1) POST_AUTH_SLOT (2) POST_AUTH_SLOT (3) POST_AUTH_SLOT (4) POST_AUTH_SLOT (5)
POST_AUTH_SLOT (6) POST_AUTH_SLOT (7) POST_AUTH_SLOT (9)

STATIC POST_AUTH2_PROTOCOL  mPostAuth2 = {
  PostAuthSlot0, PostAuthSlot1, PostAuthSlot2, PostAuthSlot3, (POST_AUTH_IS_ADMIN_AUTHENTICATED)PostAuthSlot4, PostAuthSlot5,
  (POST_AUTH_ADMIN_GET_SECRET)PostAuthSlot6, (POST_AUTH_FOR_COMMAND)PostAuthSlot7, PostAuthReverifyAdmin,
  (POST_AUTH_CONFIRM_OS_REQUEST)PostAuthSlot9
};

EFI_STATUS
ShimInstallPostAuth2 (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  STATIC CONST CHAR8 *CONST  Keys[] = { "reverify" };
  CONST CHAR8                *Text;
  UINT64                     Value = 0;
  EFI_HANDLE                 Handle = NULL;

  // Checked before anything is changed, so a refused step leaves mReverifyStatus as it was.
  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys))) {
    return EFI_INVALID_PARAMETER;
  }
  Text = ShimStepParam (Step, "reverify");
  // The limit admits all 64 bits because EFI errors have the top bit set: EFI_ACCESS_DENIED is
  // 0x800000000000000F. Without the parameter, Value stays 0, which is EFI_SUCCESS.
  if ((Text != NULL) && !ShimParseNumber (Text, 0xFFFFFFFFFFFFFFFFULL, &Value)) {
    return EFI_INVALID_PARAMETER;
  }
  mReverifyStatus = (EFI_STATUS)Value;
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mPostAuth2);
}

// Shared body of the four defaults members. It applies and saves nothing, and never reads the data
// itself, only whether there is any. A NULL request or argument is logged as zeros and still
// succeeds.
STATIC EFI_STATUS
LogDefaults (IN CONST CHAR8 *Member, IN DEFAULTS_SERVICE_REQUEST *Request)
{
  EFI_PCD_PROTOCOL  *Pcd = NULL;
  QZ_MARKER_LINE    Line;
  // The tests run left to right and stop at the first NULL, so no pointer is followed before it is
  // checked.
  BOOLEAN           HasData = (Request != NULL) && (Request->Argument != NULL) && (Request->Argument->Data != NULL);

  MarkerBegin (&Line, "SHIM", "DefaultsService", Member);
  MarkerAddDecimal (&Line, "count", (Request == NULL) ? 0 : Request->Count);
  MarkerAddDecimal (&Line, "kind", ((Request == NULL) || (Request->Argument == NULL)) ? 0 : Request->Argument->Kind);
  MarkerAddBool (&Line, "data", HasData);
  // The PCD protocol is located on each call, so an interface reinstalled in the meantime is the
  // one asked. If none is found, the line just lacks its "bytes" field.
  if (HasData && !EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gEfiPcdProtocolGuid, NULL, (VOID **)&Pcd))) {
    MarkerAddDecimal (&Line, "bytes", Pcd->Get32 (&gDefaultsRequestPcdTokenSpaceGuid, PCD_DEFAULTS_REQUEST_DATA_SIZE_TOKEN));
  }
  MarkerEmit (&Line);
  return EFI_SUCCESS;
}

STATIC EFI_STATUS EFIAPI DefaultsFactory (IN DEFAULTS_SERVICE_REQUEST *R) { return LogDefaults ("ApplyFactoryDefaults", R); }
STATIC EFI_STATUS EFIAPI DefaultsCustom (IN DEFAULTS_SERVICE_REQUEST *R) { return LogDefaults ("ApplyCustomDefaults", R); }
STATIC EFI_STATUS EFIAPI DefaultsSave (IN DEFAULTS_SERVICE_REQUEST *R) { return LogDefaults ("SaveCustomDefaults", R); }
STATIC EFI_STATUS EFIAPI DefaultsSecurity (IN DEFAULTS_SERVICE_REQUEST *R) { return LogDefaults ("RestoreSecurityDefaults", R); }

// The order is the protocol's member order. All four functions have the same signature, so a swap
// would compile and log the wrong member name.
STATIC DEFAULTS_SERVICE_PROTOCOL  mDefaults = { DefaultsFactory, DefaultsCustom, DefaultsSave, DefaultsSecurity };

EFI_STATUS
ShimInstallDefaultsService (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  EFI_HANDLE  Handle = NULL;

  if (Step->ParamCount != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mDefaults);
}
