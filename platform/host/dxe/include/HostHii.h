/** @file  The HII services of the simulated platform: database, string and config-routing
           protocols with the semantics of the UEFI specification, and a form-browser stand-in
           that keeps per-store edit buffers, answers the browser-data calls and drives
           ConfigAccess.Callback with the browser's action sequence. One instance per POST,
           installed by the core; a test reaches it through HostHii (). **/
#pragma once
#include "HostDxe.h"

#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

namespace QzHost {

// Config strings as UCS-2 text.
std::u16string ConfigHeader (const EFI_GUID &Guid, const std::u16string &Name, const DevicePathBytes &Path);

class HiiState {
 public:
  struct StringPackage {
    std::string                  Language;        // RFC 4646, as stored
    EFI_STRING_ID                LanguageName = 0;
    std::map<EFI_STRING_ID, std::u16string> Strings;
  };
  struct PackageList {
    EFI_GUID                           Guid;
    EFI_HANDLE                         DriverHandle;
    std::vector<StringPackage>         StringPackages;
    std::vector<std::vector<uint8_t>>  Others;    // every other package, raw, in order
  };
  HiiState ();
  void Install (DxeCore &Core);

  // Queries for tests and reports.
  std::vector<EFI_HII_HANDLE> Handles () const;
  PackageList *Find (EFI_HII_HANDLE Handle);
  EFI_HII_HANDLE FindByGuid (const EFI_GUID &Guid) const;
  std::u16string String (EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const std::string &Language);
  // Form packages of a list, raw (header included).
  std::vector<std::vector<uint8_t>> Forms (EFI_HII_HANDLE Handle);

  EFI_HII_DATABASE_PROTOCOL        Database;
  EFI_HII_STRING_PROTOCOL          Strings;
  EFI_HII_CONFIG_ROUTING_PROTOCOL  Routing;
  EFI_FORM_BROWSER2_PROTOCOL       Browser;

  std::vector<std::unique_ptr<PackageList>> Lists;
  EFI_HANDLE  ProtocolHandle = nullptr;
};

// The HII state of the current POST.
HiiState &HostHii ();

// IFR as tests read it: the opcodes of a form package in order, with their scope depth.
struct IfrOpcode {
  UINT8                 OpCode;
  bool                  Scope;
  size_t                Depth;
  std::vector<uint8_t>  Bytes;      // the whole opcode
};
// Throws CoreFault when an opcode's length does not fit the package.
std::vector<IfrOpcode> ParseIfr (const std::vector<uint8_t> &FormPackage);
// The opcodes inside form Form of form set FormSet (between the FORM opcode and its END).
std::vector<IfrOpcode> FormOpcodes (EFI_HII_HANDLE Handle, const EFI_GUID &FormSet, EFI_FORM_ID Form);

//
// The form-browser stand-in: opens one form of a form set, and plays the user, sending what a
// real browser sends (as OVMF's browser was seen to, tests/qemu/QemuBrowserTest.cpp):
//   - Open: RETRIEVE to callback questions without storage; per buffer store one ExtractConfig
//     of header + &OFFSET=0&WIDTH=<store size, %04x> (a failure keeps the form closed); then
//     FORM_OPEN with zero values and RETRIEVE with the current ones to every callback question.
//   - Callback values at their full width: numbers in an EFI_IFR_TYPE_VALUE, an ordered list as
//     a buffer of exactly its width, a string as the id of a string holding the current text.
//   - An ActionRequest from CHANGING/CHANGED is acted on: SUBMIT and (QUESTION_/FORM_)APPLY
//     save, EXIT closes without saving, FORM_DISCARD drops the edits, FORM_SUBMIT_EXIT and
//     FORM_DISCARD_EXIT do both; RESET and RECONNECT are only recorded.
//   - Save routes each store the user changed with one &OFFSET=%04x&WIDTH=%04x&VALUE= block per
//     question of the form; SUBMITTED then goes to the callback questions with storage, only when
//     every store was saved; with no change nothing is routed or submitted.
//   - BrowserCallback needs a buffer even for the size query, hands out bare per-question
//     elements and takes bare elements (a <ConfigHdr> is refused); what it takes is saved with
//     the user's next change, not by itself.
//   - Defaults: a callback question's DEFAULT_* answer, else the IFR's DEFAULT opcode of the
//     class, the one-of option's default flag, or the checkbox's default flag.
//
class FormBrowser {
 public:
  struct CallbackRecord { EFI_BROWSER_ACTION Action; EFI_QUESTION_ID Question; };
  struct Question {
    EFI_QUESTION_ID  Id;
    UINT8            OpCode;
    EFI_VARSTORE_ID  VarStore;
    UINT16           Offset;
    UINT16           Width;
    UINT8            Flags;
    EFI_FORM_ID      Form;
    UINT8            ExtraFlags;      // the opcode's own flags (checkbox defaults, numeric size)
    std::map<UINT16, std::vector<uint8_t>>  Defaults;   // default class -> value from the IFR
    bool             Callback () const { return (Flags & 0x04) != 0; }
  };
  struct Store {
    EFI_VARSTORE_ID       Id;
    EFI_GUID              Guid;
    std::u16string        Name;
    bool                  Efi;
    std::vector<uint8_t>  Edit;       // the browser's copy
    bool                  Dirty = false;
    std::vector<uint8_t>  Saved;      // what the owner holds (the copy a discard returns to)
  };
  // Loads the stores and sends the opening callbacks.
  // EFI_NOT_FOUND when the form set or the form is not there; the ExtractConfig status when the
  // owner does not answer a request.
  EFI_STATUS Open (EFI_HII_HANDLE Handle, const EFI_GUID &FormSet, EFI_FORM_ID Form);
  // The user changes a question: CHANGING (a refusal keeps the old value), the edit, CHANGED,
  // then whatever the callback requested.
  EFI_STATUS Edit (EFI_QUESTION_ID Question, UINT64 Value);
  // The same for an ordered list (its bytes) or a string (its UCS-2 bytes, padded to the width).
  EFI_STATUS EditBytes (EFI_QUESTION_ID Question, const std::vector<uint8_t> &Value);
  // Save: RouteConfig of each changed store, then SUBMITTED to the callback questions.
  EFI_STATUS Save ();
  // Drops the edits: every store back to what its owner holds.
  void Discard ();
  // Load defaults of a class (EFI_HII_DEFAULT_CLASS_STANDARD or _MANUFACTURING).
  EFI_STATUS LoadDefaults (UINT16 DefaultClass);
  // Leave the form: FORM_CLOSE to its callback questions.
  void Close ();

  bool IsOpen () const { return mOpen; }
  Store *FindStore (const EFI_GUID &Guid, const std::u16string &Name);
  const std::vector<Store> &Stores () const { return mStores; }
  const std::vector<Question> &Questions () const { return mQuestions; }
  const std::vector<CallbackRecord> &Callbacks () const { return mCallbacks; }
  EFI_BROWSER_ACTION_REQUEST LastActionRequest () const { return mLastRequest; }

  // BrowserCallback of EFI_FORM_BROWSER2_PROTOCOL.
  EFI_STATUS BrowserData (UINTN *Size, EFI_STRING Data, bool Retrieve, const EFI_GUID *Guid, const CHAR16 *Name);

 private:
  EFI_STATUS Call (EFI_BROWSER_ACTION Action, const Question &Q, std::vector<uint8_t> &Value,
                   EFI_BROWSER_ACTION_REQUEST *Request = nullptr);
  bool HasStorage (const Question &Q) const;
  std::vector<uint8_t> CurrentValue (const Question &Q);
  void Put (const Question &Q, const std::vector<uint8_t> &Value);
  void Act (EFI_BROWSER_ACTION_REQUEST Request);
  const Question *FindQuestion (EFI_QUESTION_ID Id) const;
  Store *StoreOf (const Question &Q);
  DevicePathBytes DriverPath () const;
  std::u16string Elements (const Store &S, bool WithValues) const;

  bool                            mOpen = false;
  EFI_HII_HANDLE                  mHandle = nullptr;
  EFI_FORM_ID                     mForm = 0;
  EFI_HII_CONFIG_ACCESS_PROTOCOL  *mAccess = nullptr;
  std::vector<Store>              mStores;
  std::vector<Question>           mQuestions;
  std::vector<CallbackRecord>     mCallbacks;
  EFI_BROWSER_ACTION_REQUEST      mLastRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
};

// The browser of the current POST.
FormBrowser &HostFormBrowser ();

}  // namespace QzHost
