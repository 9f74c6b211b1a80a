/** @file  Console input, text output and graphics output of the simulated platform. Input hands
           out scripted keys once the virtual clock has reached their time; WaitForKey makes an
           idle WaitForEvent run the clock to the next key; registered key notifies run from a
           TPL_CALLBACK timer armed for the next pressed key while any notify is registered.
           Output writes text cells with wrap and scroll and keeps a transcript, drawing '?' for
           a character outside the glyph set; graphics output keeps a BGRX frame buffer per mode.
           Owns the console state of the POST; the key script lives in FakeConsole. **/
#include "DxeInternal.h"
#include "HostConsole.h"

#include <algorithm>
#include <cstring>

namespace QzHost {

namespace {

constexpr EFI_GUID  kConsoleInGuid  = { 0x6D3C0A10, 0x52B1, 0x4A77, { 0x9E, 0x30, 0x11, 0x8A, 0xC4, 0x72, 0x0D, 0x31 } };
constexpr EFI_GUID  kConsoleOutGuid = { 0x6D3C0A11, 0x52B1, 0x4A77, { 0x9E, 0x30, 0x11, 0x8A, 0xC4, 0x72, 0x0D, 0x31 } };

// A registration as passed to RegisterKeyNotify. Its address doubles as the notify handle, so an
// entry must stay at one place in memory while it is registered.
struct KeyNotify { EFI_KEY_DATA Key; EFI_KEY_NOTIFY_FUNCTION Function; };

// The protocol tables and mode structures live here by value, and their addresses are handed to
// the core, the system table and the protocol users. The object must therefore stay where it is
// while the core runs. Notifies holds pointers rather than entries because a growing vector would
// move the entries and break the handles given out.
struct ConsoleState {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL     In;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL  InEx;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL    Out;
  EFI_SIMPLE_TEXT_OUTPUT_MODE        OutMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL       Gop;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE  GopMode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  GopInfo;
  std::vector<uint32_t>              FrameBuffer;
  std::vector<ScreenCell>            Cells;
  UINTN                              Columns = 80, Rows = 25;
  std::string                        Transcript;
  std::vector<std::unique_ptr<KeyNotify>>  Notifies;
  size_t                             KeysRead = 0;
  uint64_t                           WakeAtNs = 0;
  DevicePathBytes                    InPath, OutPath;
  EFI_EVENT                          NotifyTimer = nullptr;
  std::vector<EFI_KEY_DATA>          ReadBeforeNotify;   // keys read before their notifies ran
};

// Looks the state up through the current core on every call, under the same name InstallConsole
// uses, so protocol functions need no context of their own.
ConsoleState &
Con ()
{
  return CoreService<ConsoleState> (CurrentCore (), "console");
}

// The next key if it has been pressed by now.
FakeConsole::Key *
PressedKey ()
{
  // Only the front of the queue is looked at: a key with an earlier time that was queued behind a
  // later one waits until the later one is taken. A key whose time equals the clock counts as
  // pressed.
  auto  &Keys = HostConsole ().Keys ();
  if (Keys.empty () || (Keys.front ().AtNs > HostMachine ().NowNs ())) {
    return nullptr;
  }
  return &Keys.front ();
}

EFI_KEY_DATA
KeyDataOf (const FakeConsole::Key &Key)
{
  EFI_KEY_DATA  Data;
  Data.Key = Key.Key;
  // A serial console reports no shift or toggle state, so both valid bits stay clear. A
  // registration that demands a valid shift state then never matches such a key, since
  // NotifyMatches compares the whole field and finds 0.
  if (HostConsole ().Serial ()) {
    Data.KeyState.KeyShiftState  = 0;
    Data.KeyState.KeyToggleState = 0;
  } else {
    Data.KeyState.KeyShiftState  = EFI_SHIFT_STATE_VALID | Key.ShiftState;
    Data.KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID;
  }
  return Data;
}

// A registration matches the key, and its shift and toggle states where it says they are valid.
bool
NotifyMatches (const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Key)
{
  if ((Registered.Key.ScanCode != Key.Key.ScanCode) || (Registered.Key.UnicodeChar != Key.Key.UnicodeChar)) {
    return false;
  }
  // The fields are compared whole, not bit by bit: a registration for one shift key does not match
  // when a second one is held as well. Without the valid bit in the registration, the key's shift
  // state is ignored.
  if (((Registered.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) != 0) &&
      (Registered.KeyState.KeyShiftState != Key.KeyState.KeyShiftState)) {
    return false;
  }
  return ((Registered.KeyState.KeyToggleState & EFI_TOGGLE_STATE_VALID) == 0) ||
         (Registered.KeyState.KeyToggleState == Key.KeyState.KeyToggleState);
}

// Arms the notify timer for the next pressed key nobody was notified of (cancels it when no
// notify is registered or no key is left).
void
ArmKeyNotify (ConsoleState &C)
{
  DxeCore  &Core = CurrentCore ();
  // The timer does not exist until InstallConsole has created it, and it can't be set once boot
  // services have ended.
  if ((C.NotifyTimer == nullptr) || Core.BootServicesExited ()) {
    return;
  }
  // UINT64_MAX stands for nothing to wait for; it survives to the test below when there is no
  // notify or no key that still needs one.
  uint64_t  Due = UINT64_MAX;
  if (!C.Notifies.empty ()) {
    // Keys already taken by a reader are overdue, so the timer is set for the present moment.
    if (!C.ReadBeforeNotify.empty ()) {
      Due = HostMachine ().NowNs ();
    }
    // The search stops at the first key not yet notified, in queue order, which is also the order
    // KeyNotifyTimer works through.
    for (auto &Key : HostConsole ().Keys ()) {
      if (!Key.Notified) {
        Due = std::min (Due, Key.AtNs);
        break;
      }
    }
  }
  if (Due == UINT64_MAX) {
    Core.BootServices ()->SetTimer (C.NotifyTimer, TimerCancel, 0);
    return;
  }
  uint64_t  Now = HostMachine ().NowNs ();
  // Timer units are 100 ns and the division rounds up, so the key is already pressed when the
  // timer fires. With 250 ns to go, (250 + 99) / 100 gives 3 units or 300 ns; rounding down would
  // give 200 ns, too early for the key. A due time in the past gives 0.
  Core.BootServices ()->SetTimer (C.NotifyTimer, TimerRelative, Due > Now ? (Due - Now + 99) / 100 : 0);
}

// Collects the keys that are due, then calls the matching notifies for each of them, and last arms
// the timer for the next key. Keys still in the queue are only marked, not removed, so a reader
// can get them afterwards.
VOID EFIAPI
KeyNotifyTimer (IN EFI_EVENT Event, IN VOID *Context)
{
  ConsoleState               &C   = Con ();
  // Keys that were read before their notifies ran come first, since they were ahead of those still
  // queued. Moving the list out also lets a notify that reads keys add new entries for the next
  // run without disturbing this one.
  std::vector<EFI_KEY_DATA>  Keys = std::move (C.ReadBeforeNotify);
  // A moved-from vector has unspecified contents; clearing it makes sure no key is delivered
  // twice.
  C.ReadBeforeNotify.clear ();
  for (auto &Key : HostConsole ().Keys ()) {
    if (Key.AtNs > HostMachine ().NowNs ()) {
      break;
    }
    if (!Key.Notified) {
      // The mark is set before any notify runs, so a notify that reads this key through TakeKey
      // does not get it queued for a second delivery.
      Key.Notified = true;
      Keys.push_back (KeyDataOf (Key));
    }
  }
  for (auto &Data : Keys) {
    // A notify may unregister itself or others.
    std::vector<KeyNotify *>  Registered;
    // The list is taken afresh for each key. A notify registered during a call misses the key
    // being delivered but sees the next one in Keys.
    for (auto &Notify : C.Notifies) {
      Registered.push_back (Notify.get ());
    }
    for (KeyNotify *Notify : Registered) {
      // The pointer is only compared with the live list before it is used, because an earlier
      // notify may have freed the entry. Nothing reads the entry after its function was called, so
      // a notify can unregister itself.
      bool  Still = std::any_of (C.Notifies.begin (), C.Notifies.end (), [Notify] (auto &N) { return N.get () == Notify; });
      if (Still && NotifyMatches (Notify->Key, Data)) {
        // Each notify gets its own copy, so changes it makes to the key data do not reach the next
        // one.
        EFI_KEY_DATA  Copy = Data;
        Notify->Function (&Copy);
      }
    }
  }
  ArmKeyNotify (C);
}

// Common path of both input protocols, so a key read through one is gone for the other. Data is
// written only when a key was pressed; otherwise the result is EFI_NOT_READY.
EFI_STATUS
TakeKey (EFI_KEY_DATA *Data)
{
  FakeConsole::Key  *Key = PressedKey ();
  if (Key == nullptr) {
    return EFI_NOT_READY;
  }
  *Data = KeyDataOf (*Key);
  // Key points into the queue, so its data and its mark have to be saved before pop_front destroys
  // the entry.
  bool  Notified = Key->Notified;
  HostConsole ().Keys ().pop_front ();
  ConsoleState  &C = Con ();
  C.KeysRead++;
  // The notifies still run, from their timer, as the keyboard's own poll would run them.
  if (!Notified && !C.Notifies.empty ()) {
    // The key has left the queue, where KeyNotifyTimer would have found it, so it is kept here
    // until the timer runs. ArmKeyNotify sees the entry and makes the timer due at once.
    C.ReadBeforeNotify.push_back (*Data);
    ArmKeyNotify (C);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
InReset (IN EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, IN BOOLEAN ExtendedVerification)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
ReadKeyStroke (IN EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, OUT EFI_INPUT_KEY *Key)
{
  EFI_KEY_DATA  Data;
  if (Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Reads into a local because this protocol returns only the scan code and character; the shift
  // and toggle states are dropped. The caller's key stays untouched when none is ready.
  EFI_STATUS  Status = TakeKey (&Data);
  if (!EFI_ERROR (Status)) {
    *Key = Data.Key;
  }
  return Status;
}

// Serves the wait events of both input protocols. It signals the event only if a key can be read
// now, so a wait that returns is followed by a successful read as long as nobody else takes the
// key first.
VOID EFIAPI
WaitForKeyNotify (IN EFI_EVENT Event, IN VOID *Context)
{
  if (PressedKey () != nullptr) {
    CurrentCore ().SignalEvent (Event);
    return;
  }
  // A key pressed later: make sure an idle wait runs the clock to it.
  auto  &Keys = HostConsole ().Keys ();
  // The event may be checked many times before the key is due, and WakeAtNs keeps each check from
  // scheduling another wake for the same time. Its start value of 0 hides no key, as a key due at
  // 0 counts as pressed above.
  if (!Keys.empty () && (Con ().WakeAtNs != Keys.front ().AtNs)) {
    Con ().WakeAtNs = Keys.front ().AtNs;
    // The callback is empty on purpose: the scheduled entry alone gives the clock a time to run
    // to, and the next check of the event then finds the key.
    HostMachine ().Schedule (Keys.front ().AtNs, [] () {});
  }
}

EFI_STATUS EFIAPI
InExReset (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, IN BOOLEAN ExtendedVerification)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
ReadKeyStrokeEx (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, OUT EFI_KEY_DATA *KeyData)
{
  return (KeyData == nullptr) ? EFI_INVALID_PARAMETER : TakeKey (KeyData);
}

EFI_STATUS EFIAPI
SetState (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, IN EFI_KEY_TOGGLE_STATE *KeyToggleState)
{
  return (KeyToggleState == nullptr) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI
RegisterKeyNotify (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, IN EFI_KEY_DATA *KeyData,
                   IN EFI_KEY_NOTIFY_FUNCTION Function, OUT VOID **NotifyHandle)
{
  if ((KeyData == nullptr) || (Function == nullptr) || (NotifyHandle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  auto  Notify = std::make_unique<KeyNotify> (KeyNotify { *KeyData, Function });
  *NotifyHandle = Notify.get ();
  Con ().Notifies.push_back (std::move (Notify));
  // Keys may already be queued, so the first registration has to start the timer for them.
  ArmKeyNotify (Con ());
  return EFI_SUCCESS;
}

// Erasing the entry frees it, and the handle is dead from then on. An unknown handle gives
// EFI_INVALID_PARAMETER. The timer is left as it is: on its next run ArmKeyNotify cancels it if no
// notify remains.
EFI_STATUS EFIAPI
UnregisterKeyNotify (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, IN VOID *NotificationHandle)
{
  auto  &List = Con ().Notifies;
  for (auto It = List.begin (); It != List.end (); ++It) {
    if (It->get () == NotificationHandle) {
      List.erase (It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

//
// Text output.
//
void
ClearCells (ConsoleState &C)
{
  C.Cells.assign (C.Columns * C.Rows, { u' ', (UINT8)C.OutMode.Attribute });
  C.OutMode.CursorColumn = 0;
  C.OutMode.CursorRow    = 0;
}

// Moves down one row and leaves the column alone, so a line feed without a carriage return
// continues below the last character.
void
NewLine (ConsoleState &C)
{
  if ((UINTN)C.OutMode.CursorRow + 1 < C.Rows) {
    C.OutMode.CursorRow++;
    return;
  }
  // On the last row the cursor stays and the text moves up: the first row is dropped and a blank
  // one added in the current attribute. With 80 by 25, 80 cells go and 80 come, so the grid keeps
  // its 2000 cells.
  C.Cells.erase (C.Cells.begin (), C.Cells.begin () + (ptrdiff_t)C.Columns);
  C.Cells.insert (C.Cells.end (), C.Columns, { u' ', (UINT8)C.OutMode.Attribute });
}

bool
IsControl (char16_t Ch)
{
  return (Ch == u'\n') || (Ch == u'\r') || (Ch == u'\b') || (Ch == 0);
}

EFI_STATUS EFIAPI
OutReset (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN BOOLEAN ExtendedVerification)
{
  // The attribute is set before clearing because ClearCells paints with it. The text mode and the
  // transcript survive a reset.
  Con ().OutMode.Attribute = EFI_TEXT_ATTR (EFI_LIGHTGRAY, EFI_BLACK);
  ClearCells (Con ());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
OutputString (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN CONST CHAR16 *String)
{
  ConsoleState  &C = Con ();
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string  Text    = ReadString16 (String, 0x100000);
  bool            Unknown = false;
  // The transcript takes the text as the caller passed it, before unknown characters become '?' on
  // the screen and whatever later scrolls away.
  C.Transcript += Narrow (Text);
  for (char16_t Ch : Text) {
    if (!IsControl (Ch) && !HostConsole ().HasGlyph (Ch)) {
      // An unknown character does not stop the output: it is drawn as '?' and the rest of the
      // string follows. The caller learns of it from a warning status, which EFI_ERROR does not
      // treat as an error.
      Unknown = true;
      Ch      = u'?';
    }
    switch (Ch) {
      case u'\n':
        NewLine (C);
        break;
      case u'\r':
        C.OutMode.CursorColumn = 0;
        break;
      case u'\b':
        // Backspace only moves the cursor; the cell keeps its character until overwritten. It
        // stops at column 0 and does not go back to the row above.
        if (C.OutMode.CursorColumn > 0) {
          C.OutMode.CursorColumn--;
        }
        break;
      default:
        // The index stays in range because SetCursorPosition refuses positions outside the grid,
        // and the wrap below and ClearCells bring the cursor back inside.
        C.Cells[C.OutMode.CursorRow * C.Columns + C.OutMode.CursorColumn] = { Ch, (UINT8)C.OutMode.Attribute };
        // The wrap happens as soon as the last column is filled, not at the next character. In 80
        // columns, a text of 80 characters followed by CR LF therefore leaves an empty row; in the
        // bottom right cell it scrolls at once.
        if ((UINTN)++C.OutMode.CursorColumn >= C.Columns) {
          C.OutMode.CursorColumn = 0;
          NewLine (C);
        }
        break;
    }
  }
  return Unknown ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
}

EFI_STATUS EFIAPI
TestString (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN CONST CHAR16 *String)
{
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (char16_t Ch : ReadString16 (String, 0x100000)) {
    if (!IsControl (Ch) && !HostConsole ().HasGlyph (Ch)) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
QueryMode (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN ModeNumber, OUT UINTN *Columns, OUT UINTN *Rows)
{
  auto  &Modes = HostConsole ().TextModes ();
  if ((Columns == nullptr) || (Rows == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (ModeNumber >= Modes.size ()) {
    return EFI_UNSUPPORTED;
  }
  *Columns = Modes[ModeNumber].first;
  *Rows    = Modes[ModeNumber].second;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SetMode (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN ModeNumber)
{
  ConsoleState  &C     = Con ();
  auto          &Modes = HostConsole ().TextModes ();
  if (ModeNumber >= Modes.size ()) {
    return EFI_UNSUPPORTED;
  }
  C.OutMode.Mode = (INT32)ModeNumber;
  // The new size has to be in place before ClearCells, which allocates the grid from it. Changing
  // the mode loses the screen contents but keeps the attribute.
  C.Columns      = Modes[ModeNumber].first;
  C.Rows         = Modes[ModeNumber].second;
  ClearCells (C);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SetAttribute (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN Attribute)
{
  // Refuses a value with a bit above the low seven: 0x80 | 0x7F is 0xFF and fails, 0x1F | 0x7F is
  // 0x7F and passes. The new attribute applies to cells written later; those on the screen keep
  // theirs.
  if ((Attribute | 0x7F) != 0x7F) {
    return EFI_UNSUPPORTED;
  }
  Con ().OutMode.Attribute = (INT32)Attribute;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
ClearScreen (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This)
{
  ClearCells (Con ());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SetCursorPosition (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN UINTN Column, IN UINTN Row)
{
  ConsoleState  &C = Con ();
  if ((Column >= C.Columns) || (Row >= C.Rows)) {
    return EFI_UNSUPPORTED;
  }
  C.OutMode.CursorColumn = (INT32)Column;
  C.OutMode.CursorRow    = (INT32)Row;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
EnableCursor (IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN BOOLEAN Visible)
{
  Con ().OutMode.CursorVisible = Visible;
  return EFI_SUCCESS;
}

//
// Graphics output.
//
void
SetGopMode (ConsoleState &C, UINT32 Mode)
{
  auto  &Modes = HostConsole ().GraphicsModes ();
  C.GopInfo = {};
  C.GopInfo.HorizontalResolution = Modes[Mode].first;
  C.GopInfo.VerticalResolution   = Modes[Mode].second;
  C.GopInfo.PixelFormat          = PixelBlueGreenRedReserved8BitPerColor;
  // Scan lines have no padding, and GopBlt and HostPixel rely on that when they use the horizontal
  // resolution as the row stride.
  C.GopInfo.PixelsPerScanLine    = Modes[Mode].first;
  C.FrameBuffer.assign ((size_t)Modes[Mode].first * Modes[Mode].second, 0);
  C.GopMode.MaxMode         = (UINT32)Modes.size ();
  C.GopMode.Mode            = Mode;
  C.GopMode.Info            = &C.GopInfo;
  C.GopMode.SizeOfInfo      = sizeof (C.GopInfo);
  // Resizing the vector may move its storage, so the base is taken after assign, and a base read
  // before a mode change must not be used again. For 800 by 600 the size is 480000 pixels or
  // 1920000 bytes.
  C.GopMode.FrameBufferBase = (EFI_PHYSICAL_ADDRESS)(uintptr_t)C.FrameBuffer.data ();
  C.GopMode.FrameBufferSize = C.FrameBuffer.size () * sizeof (uint32_t);
}

EFI_STATUS EFIAPI
GopQueryMode (IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This, IN UINT32 ModeNumber, OUT UINTN *SizeOfInfo,
              OUT EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info)
{
  auto  &Modes = HostConsole ().GraphicsModes ();
  if ((SizeOfInfo == nullptr) || (Info == nullptr) || (ModeNumber >= Modes.size ())) {
    return EFI_INVALID_PARAMETER;
  }
  // Each call allocates a new block that passes to the caller; the current mode and its GopInfo
  // are not involved.
  auto  *Out = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)CurrentCore ().CoreAllocate (sizeof (**Info));
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Out = {};
  Out->HorizontalResolution = Modes[ModeNumber].first;
  Out->VerticalResolution   = Modes[ModeNumber].second;
  Out->PixelFormat          = PixelBlueGreenRedReserved8BitPerColor;
  Out->PixelsPerScanLine    = Modes[ModeNumber].first;
  *SizeOfInfo = sizeof (*Out);
  *Info       = Out;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
GopSetMode (IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This, IN UINT32 ModeNumber)
{
  if (ModeNumber >= HostConsole ().GraphicsModes ().size ()) {
    return EFI_UNSUPPORTED;
  }
  SetGopMode (Con (), ModeNumber);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
GopBlt (IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This, IN OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer OPTIONAL,
        IN EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, IN UINTN SourceX, IN UINTN SourceY, IN UINTN DestinationX,
        IN UINTN DestinationY, IN UINTN Width, IN UINTN Height, IN UINTN Delta OPTIONAL)
{
  ConsoleState  &C  = Con ();
  UINTN         W   = C.GopInfo.HorizontalResolution, H = C.GopInfo.VerticalResolution;
  if (((UINT32)Operation >= (UINT32)EfiGraphicsOutputBltOperationMax) || (Width == 0) || (Height == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Operation != EfiBltVideoToVideo) && (BltBuffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Delta is the length of a buffer row in bytes, with 0 meaning rows of exactly Width pixels: a
  // Width of 10 gives 40.
  if (Delta == 0) {
    Delta = Width * sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  }
  // Only the sides that lie on the screen can be checked against the mode. The size of the
  // caller's buffer is unknown here, so its extent is the caller's duty.
  bool  SourceOnScreen = (Operation == EfiBltVideoToBltBuffer) || (Operation == EfiBltVideoToVideo);
  bool  DestOnScreen   = (Operation != EfiBltVideoToBltBuffer);
  if ((SourceOnScreen && ((SourceX + Width > W) || (SourceY + Height > H))) ||
      (DestOnScreen && ((DestinationX + Width > W) || (DestinationY + Height > H)))) {
    return EFI_INVALID_PARAMETER;
  }
  // Addresses a pixel of the caller's buffer, rows by Delta bytes and columns by 4. With a Delta
  // of 40, pixel (2, 1) lies at byte 40 + 8 = 48.
  auto  Buffer = [&] (UINTN X, UINTN Y) -> uint32_t * {
    return (uint32_t *)((uint8_t *)BltBuffer + Y * Delta + X * sizeof (uint32_t));
  };
  std::vector<uint32_t>  Copy;
  if (Operation == EfiBltVideoToVideo) {
    // Source and destination may overlap on the screen. Reading from a snapshot keeps the loop
    // from copying pixels it has just written.
    Copy = C.FrameBuffer;
  }
  for (UINTN Y = 0; Y < Height; Y++) {
    for (UINTN X = 0; X < Width; X++) {
      switch (Operation) {
        case EfiBltVideoFill:
          // A fill uses the first pixel of the buffer for the whole rectangle and ignores the
          // source position.
          C.FrameBuffer[(DestinationY + Y) * W + DestinationX + X] = *Buffer (0, 0);
          break;
        case EfiBltVideoToBltBuffer:
          *Buffer (DestinationX + X, DestinationY + Y) = C.FrameBuffer[(SourceY + Y) * W + SourceX + X];
          break;
        case EfiBltBufferToVideo:
          C.FrameBuffer[(DestinationY + Y) * W + DestinationX + X] = *Buffer (SourceX + X, SourceY + Y);
          break;
        default:
          C.FrameBuffer[(DestinationY + Y) * W + DestinationX + X] = Copy[(SourceY + Y) * W + SourceX + X];
          break;
      }
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

// Pairs of first and last character, both included. HasGlyph also falls back on this list when a
// console's own list is empty, so an empty list does not mean that no character can be drawn.
const std::vector<std::pair<CHAR16, CHAR16>>  kDefaultGlyphs = {
  { 0x20, 0x7E }, { 0xA0, 0xFF }, { 0x2190, 0x2193 }, { 0x2500, 0x25FF },
};

void
FakeConsole::Reset ()
{
  mKeys.clear ();
  // Entry 0 of each list is the mode InstallConsole starts in, so neither list may be empty, not
  // even the graphics one when graphics is turned off.
  mTextModes     = { { 80, 25 }, { 80, 50 }, { 100, 31 } };
  mGraphicsModes = { { 800, 600 }, { 1024, 768 }, { 1280, 1024 } };
  mNoGraphics    = false;
  mSerial        = false;
  mGlyphs        = kDefaultGlyphs;
}

bool
FakeConsole::HasGlyph (CHAR16 Char) const
{
  const auto  &Ranges = mGlyphs.empty () ? kDefaultGlyphs : mGlyphs;
  return std::any_of (Ranges.begin (), Ranges.end (),
                      [Char] (const auto &Range) { return (Char >= Range.first) && (Char <= Range.second); });
}

// Keys should be pushed in order of time, since reading and notifying both follow the queue and a
// late key holds up those behind it.
void
FakeConsole::PushKey (UINT16 ScanCode, CHAR16 Char, UINT32 ShiftState, uint64_t AtNs)
{
  mKeys.push_back ({ { ScanCode, Char }, ShiftState, AtNs, false });
  // A key typed while a POST runs: its notifies are due when it is pressed.
  if (HostDxe ().HasCore () && (HostDxe ().Core ().mServices.count ("console") != 0)) {
    ArmKeyNotify (Con ());
  }
}

void
FakeConsole::Type (const std::u16string &Text, uint64_t AtNs)
{
  for (char16_t Ch : Text) {
    // All characters get the same time, and the queue keeps them in order. A line feed becomes a
    // carriage return, the character the Enter key delivers.
    PushKey (SCAN_NULL, Ch == u'\n' ? (CHAR16)CHAR_CARRIAGE_RETURN : Ch, 0, AtNs);
  }
}

FakeConsole &
HostConsole ()
{
  static FakeConsole  Console;
  return Console;
}

std::vector<std::string>
HostScreenLines ()
{
  ConsoleState              &C = Con ();
  std::vector<std::string>  Lines;
  for (UINTN Row = 0; Row < C.Rows; Row++) {
    std::u16string  Line;
    for (UINTN Column = 0; Column < C.Columns; Column++) {
      Line.push_back (C.Cells[Row * C.Columns + Column].Char);
    }
    // Trailing blanks are cut, so a row never written to gives an empty string; there is still one
    // entry per row.
    while (!Line.empty () && (Line.back () == u' ')) {
      Line.pop_back ();
    }
    Lines.push_back (Narrow (Line));
  }
  return Lines;
}

// Searches row by row, so text that wrapped onto the next row is not found; HostTranscript holds
// it unbroken.
bool
HostScreenContains (const std::string &Text)
{
  for (auto &Line : HostScreenLines ()) {
    if (Line.find (Text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string
HostTranscript ()
{
  return Con ().Transcript;
}

EFI_GRAPHICS_OUTPUT_BLT_PIXEL
HostPixel (UINT32 X, UINT32 Y)
{
  ConsoleState                   &C = Con ();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  Pixel;
  // The at () call throws std::out_of_range for an index beyond the frame buffer.
  uint32_t                       Raw = C.FrameBuffer.at ((size_t)Y * C.GopInfo.HorizontalResolution + X);
  std::memcpy (&Pixel, &Raw, sizeof (Pixel));
  return Pixel;
}

size_t
HostKeysRead ()
{
  return Con ().KeysRead;
}

void
InstallConsole (DxeCore &Core)
{
  ConsoleState  &C = CoreService<ConsoleState> (Core, "console");
  // The wait events are null for now. CreateEvent fills them in below, so these assignments must
  // come first or they would wipe the events out.
  C.In   = { InReset, ReadKeyStroke, nullptr };
  C.InEx = { InExReset, ReadKeyStrokeEx, nullptr, SetState, RegisterKeyNotify, UnregisterKeyNotify };
  Core.BootServices ()->CreateEvent (EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, nullptr, &C.In.WaitForKey);
  Core.BootServices ()->CreateEvent (EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, nullptr, &C.InEx.WaitForKeyEx);
  // The timer is created but not started; ArmKeyNotify sets it once a notify is registered.
  Core.BootServices ()->CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, KeyNotifyTimer, nullptr, &C.NotifyTimer);
  // Keys typed ahead in an earlier POST were notified there, if at all; here they are news.
  for (auto &Key : HostConsole ().Keys ()) {
    Key.Notified = false;
  }
  C.Out = { OutReset, OutputString, TestString, QueryMode, SetMode, SetAttribute, ClearScreen, SetCursorPosition,
            EnableCursor, &C.OutMode };
  C.OutMode = { (INT32)HostConsole ().TextModes ().size (), 0, EFI_TEXT_ATTR (EFI_LIGHTGRAY, EFI_BLACK), 0, 0, TRUE };
  C.Columns = HostConsole ().TextModes ()[0].first;
  C.Rows    = HostConsole ().TextModes ()[0].second;
  // Needs the attribute and the grid size set just above.
  ClearCells (C);
  C.Gop = { GopQueryMode, GopSetMode, GopBlt, &C.GopMode };
  SetGopMode (C, 0);

  C.InPath  = DevicePathAppend (DevicePathEnd (), VendorNode (HARDWARE_DEVICE_PATH, kConsoleInGuid));
  C.OutPath = DevicePathAppend (DevicePathEnd (), VendorNode (HARDWARE_DEVICE_PATH, kConsoleOutGuid));
  EFI_HANDLE  InHandle = nullptr, OutHandle = nullptr;
  // The null handle makes the first call create a new one, and the later calls add their protocols
  // to it. The paths are kept in the console state because the core is given a pointer to their
  // bytes.
  Core.InstallProtocol (&InHandle, gEfiDevicePathProtocolGuid, C.InPath.data ());
  Core.InstallProtocol (&InHandle, gEfiSimpleTextInProtocolGuid, &C.In);
  Core.InstallProtocol (&InHandle, gEfiSimpleTextInputExProtocolGuid, &C.InEx);
  Core.InstallProtocol (&OutHandle, gEfiDevicePathProtocolGuid, C.OutPath.data ());
  Core.InstallProtocol (&OutHandle, gEfiSimpleTextOutProtocolGuid, &C.Out);
  if (!HostConsole ().NoGraphics ()) {
    Core.InstallProtocol (&OutHandle, gEfiGraphicsOutputProtocolGuid, &C.Gop);
  }
  EFI_SYSTEM_TABLE  *St = Core.SystemTable ();
  St->ConsoleInHandle     = InHandle;
  St->ConIn               = &C.In;
  St->ConsoleOutHandle    = OutHandle;
  St->ConOut              = &C.Out;
  St->StandardErrorHandle = OutHandle;
  // Error output shares the protocol of normal output, so both end up on the same screen and in
  // the same transcript.
  St->StdErr              = &C.Out;
  // The checksum covers the whole table and has to be computed after the last field has changed.
  UpdateTableCrc (&St->Hdr, sizeof (*St));
}

}  // namespace QzHost
