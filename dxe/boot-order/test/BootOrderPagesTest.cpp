/** @file  The Setup boot-order lists (white-box) against the fake Advanced form set: the pages built
           (ordered list or text line, read back with the host's IFR parser), the option texts as a
           table, TruncateWithEllipsis, the questions through the fake's Callback and the
           dispatcher with the browser's copy open, and the refresh. **/
#include "BootSequenceFixture.h"
#include "BootDeviceDoubles.h"
#include <HostHii.h>
#include <HiiLib.h>
#include <BootOptionSettings.h>
#include <LegacyBootOptions.h>
#include "BootSequenceStrings.h"
#include "BootOrderDispatch.h"

using namespace BootSequenceTest;
using QzHost::HostDouble;

namespace {

// These four paths pick the rule an option falls under in the tests: a SATA node brings in the
// CD-ROM setting for a placeholder, a USB node the USB setting, and the network and file paths are
// expected to depend on neither.
const Bytes  kSataDisk = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
const Bytes  kUsbStick = Path ({ PciRootNode (), PciNode (0x14, 0), UsbNode (1) });
const Bytes  kNetwork  = Path ({ PciRootNode (), PciNode (3, 0), MacNode (), Ipv4Node () });
const Bytes  kShell    = Path ({ FileNode (u"\\EFI\\BOOT\\BOOTX64.EFI") });

// A placeholder carries the managed bit plus the class-option bit. The tables expect its own
// description to be ignored, so a placeholder without a class entry gets no text even when a plain
// entry exists.
constexpr UINT32  kManaged     = EXT_ATTR_MANAGED;
constexpr UINT32  kPlaceholder = EXT_ATTR_MANAGED | EXT_ATTR_CLASS_OPTION;
// The class is a shifted field inside the extended attributes, so it is combined with the flag
// bits by OR, as in kManaged | kRemovable.
constexpr UINT32  kRemovable   = LOAD_OPTION_CLASS_REMOVABLE << EXT_ATTR_CLASS_SHIFT;

// Stores a Boot#### variable under the global vendor GUID. The extended attributes go in a trailer
// behind the complete load option, optional data included, and the trailer is written for the
// value 0 as well.
void PutOption (UINT16 Number, const Bytes &FilePath, const std::u16string &Description, UINT32 ExtAttributes = 0,
                const Bytes &OptionalData = {})
{
  PutVar (BootName (Number), gEfiGlobalVariableGuid,
          Concat ({ LoadOptionImage (LOAD_OPTION_ACTIVE, Description, FilePath, OptionalData), Trailer (ExtAttributes) }));
}

// Offsets 4 and 5 are the two bytes the toggle and text rules depend on, and the remaining bytes
// stay zero. Tests that change a setting with the form open write the same offsets in the
// browser's copy.
void PutSettings (UINT8 Cdrom, UINT8 Usb)
{
  Bytes  Settings (sizeof (BOOT_OPTION_SETTINGS), 0);
  Settings[4] = Cdrom;
  Settings[5] = Usb;
  PutVar (BOOT_OPTION_SETTINGS_VARIABLE, gQzVendorVariableGuid, Settings);
}

// Common fixture: each test starts with a fresh POST, the driver's string package and a running
// fake form set. Class and plain entries are placed by hand in mClassState, so the page code can
// be tested without running the boot-order repair first.
class BootOrderPages : public ::testing::Test {
 protected:
  void SetUp () override
  {
    // The doubles are installed from inside the POST start, so the protocols already exist when
    // the fake form set's image is started further down.
    StartPost ([] {
      QzHost::InstallDoubleEachPost (gSettingTextProtocolGuid, &QzHost::SettingTextDouble ());
      QzHost::InstallDoubleEachPost (gSetupQuestionDispatchProtocolGuid, &QzHost::SetupQuestionDispatchDouble ());
      QzHost::RegisterDiskMapSmmHandler ();
    });
    // Scripting the dispatcher also empties mDispatchHandlers, so it has to come before the two
    // push_back calls at the end of SetUp; in the other order the toggles would find no handler.
    ScriptBootOrderDispatcher ();
    // AddClassEntry and AddPlainEntry copy and free whatever array they find in this state, so
    // pointers and counts from an earlier test must be gone before the first entry is added.
    ZeroMem (mClassState, sizeof (mClassState));
    ReleaseBootState ();
    Bench ().Reset ();

    // The driver's strings, as the full path adds them; then the fake form set.
    ASSERT_EQ (gHiiDatabase->NewPackageList (gHiiDatabase, (CONST EFI_HII_PACKAGE_LIST_HEADER *)gBootSequenceHiiPackageList,
                                             nullptr, &mBootSequenceHiiHandle), EFI_SUCCESS);
    // The fake driver is a host shared object registered under a device path. LoadImage gets no
    // source buffer, so it has to find the image by that path, and the registration must come
    // first.
    QzHost::HostImageFile  File;
    File.Name         = "FakeSetupFormsDxe";
    File.SharedObject = QZ_FAKE_SETUP_FORMS_SO;
    QzHost::DevicePathBytes  FakePath = QzHost::DevicePathAppend (QzHost::DevicePathEnd (), QzHost::FilePathNode (u"\\Fake.efi"));
    QzHost::HostDxe ().RegisterFile (FakePath, File);
    EFI_HANDLE  Image = nullptr;
    ASSERT_EQ (gBS->LoadImage (FALSE, Core ().CoreImageHandle (), (EFI_DEVICE_PATH_PROTOCOL *)FakePath.data (), nullptr, 0, &Image),
               EFI_SUCCESS);
    ASSERT_EQ (gBS->StartImage (Image, nullptr, nullptr), EFI_SUCCESS);
    // The form set protocol can be located once StartImage has run the fake's entry point. Every
    // form and string helper below goes through this pointer.
    ASSERT_EQ (gBS->LocateProtocol ((EFI_GUID *)&gSetupFormSetProtocolGuid, nullptr, (VOID **)&mFormSet), EFI_SUCCESS);
    // The handlers are put straight into the dispatcher's map, as RegisterQuestionHandler would
    // do, each under its own question id. With one handler per id, the dispatcher answers
    // EFI_SUCCESS for the first request and rewinds its cursor.
    mDispatchHandlers[LEGACY_BOOT_ORDER_QUESTION_ID].push_back (OnLegacyBootOrderQuestion);
    mDispatchHandlers[UEFI_BOOT_ORDER_QUESTION_ID].push_back (OnUefiBootOrderQuestion);
  }
  void TearDown () override
  {
    ReleaseBootState ();
    ReleaseBootOrderPageState ();
    // RunFullPath adds the string package only while this handle is NULL, so a value left over
    // from one test would make a later full path skip that step.
    mBootSequenceHiiHandle = nullptr;
  }

  EFI_HII_HANDLE Advanced () const { return mFormSet->GetFormSetHiiHandle (&gSetupAdvancedFormSetGuid); }
  // Looks the id up in the form set's package list, not in the driver's. String ids are local to
  // one list, so ids taken from the page opcodes and from the page state have to be read through
  // this handle.
  std::u16string FormString (EFI_STRING_ID Id, const std::string &Language = "en-US")
  {
    return QzHost::HostHii ().String (Advanced (), Id, Language);
  }
  std::vector<QzHost::IfrOpcode> Form () { return QzHost::FormOpcodes (Advanced (), gSetupAdvancedFormSetGuid, 2); }

  // The opcodes between label Start and the next label.
  std::vector<QzHost::IfrOpcode> Between (UINT16 Start)
  {
    // Labels cut the form into sections: the tests read the legacy list behind label 3 and the
    // UEFI list behind label 4. The result is empty if Start does not occur, which the size checks
    // in the tests then report.
    std::vector<QzHost::IfrOpcode>  Out;
    bool                            In = false;
    for (const auto &Op : Form ()) {
      // A label is a GUID opcode: 2 header bytes, 16 GUID bytes and 1 extended opcode byte put its
      // 16-bit number at offset 19, so at least 21 bytes are needed before it may be read.
      bool  Label = (Op.OpCode == EFI_IFR_GUID_OP) && (Op.Bytes.size () >= 21);
      if (Label) {
        UINT16  Number;
        std::memcpy (&Number, Op.Bytes.data () + 19, 2);
        // This check comes before In is updated, so the Start label itself does not end the loop,
        // while the next label does.
        if (In) {
          break;
        }
        In = (Number == Start);
        continue;
      }
      if (In) {
        Out.push_back (Op);
      }
    }
    return Out;
  }

  // Reads a little-endian 16-bit field byte by byte, since opcode fields need not be aligned.
  // Offsets count from the 2-byte opcode header: 2 is the prompt and 4 the help; 6 is the question
  // id of a list but the second text of a text line.
  static UINT16 Word (const QzHost::IfrOpcode &Op, size_t At) { return (UINT16)(Op.Bytes[At] | (Op.Bytes[At + 1] << 8)); }

  // Class entry of Kind for Number on a node described by Description.
  BOOT_CLASS_NODE &AddClassEntry (UINTN Kind, UINT16 Number, const std::u16string &Description)
  {
    BOOT_CLASS_NODE  &Node = HostBootDeviceClass ().AddNode (Kind == CLASS_KIND_LEGACY, Number, kSataDisk, LOAD_OPTION_CLASS_FIXED);
    Node.DescriptionHandle = Advanced ();
    // String id 0 asks for a new string, and the null language stores it for all languages of the
    // package list. It goes into the form set's list, matching the DescriptionHandle set on the
    // node.
    Node.DescriptionId     = HiiSetString (Advanced (), 0, (EFI_STRING)Description.c_str (), nullptr);
    CLASS_KIND_STATE  *State = &mClassState[Kind];
    // The array grows by one entry per call: allocate zeroed, copy the old entries, free the old
    // array. Entries are addressed by position, so they keep the order in which the test added
    // them.
    auto              *Grown = (CLASS_ORDER_ENTRY *)AllocateZeroPool ((State->ClassCount + 1) * sizeof (CLASS_ORDER_ENTRY));
    if (State->ClassEntries != nullptr) {
      CopyMem (Grown, State->ClassEntries, State->ClassCount * sizeof (CLASS_ORDER_ENTRY));
      FreePool (State->ClassEntries);
    }
    // A class entry refers to the node itself, whereas a plain entry holds a text copy and no
    // path. Changes a test makes through the returned reference therefore act on the node the
    // entry was given.
    SetClassEntry (&Grown[State->ClassCount], 0, Number, &Node, Node.Path);
    State->ClassEntries = Grown;
    State->ClassCount++;
    return Node;
  }

  // Plain entry of Kind for Number with Description (pool copies, as the placement keeps them).
  void AddPlainEntry (UINTN Kind, UINT16 Number, const std::u16string &Description)
  {
    CLASS_KIND_STATE  *State = &mClassState[Kind];
    auto              *Grown = (CLASS_ORDER_ENTRY *)AllocateZeroPool ((State->PlainCount + 1) * sizeof (CLASS_ORDER_ENTRY));
    if (State->PlainEntries != nullptr) {
      CopyMem (Grown, State->PlainEntries, State->PlainCount * sizeof (CLASS_ORDER_ENTRY));
      FreePool (State->PlainEntries);
    }
    // The size covers the terminator: "UEFI Shell" has 10 characters, so 22 bytes are copied.
    SetClassEntry (&Grown[State->PlainCount], 0, Number, AllocateCopyPool ((Description.size () + 1) * 2, Description.c_str ()),
                   nullptr);
    State->PlainEntries = Grown;
    State->PlainCount++;
  }

  // The text an entry gets, "<none>" when none is built.
  std::u16string EntryText (UINTN Kind, UINT16 Number, bool Disabled)
  {
    // Each list has its own builder, with the same signature. Disabled is passed in as the entry's
    // state in the list; the builder can still add the mark on its own when a setting rules the
    // device out.
    EFI_STRING_ID  Id = 0;
    BOOLEAN        Built = (Kind == CLASS_KIND_UEFI) ? BuildUefiEntryText (mFormSet, Number, Disabled, &Id)
                                                     : BuildLegacyEntryText (mFormSet, Number, Disabled, &Id);
    return Built ? FormString (Id) : u"<none>";
  }

  void Build (UINTN Kind)
  {
    if (Kind == CLASS_KIND_UEFI) {
      // The builders are the notify functions RunFullPath arms on the page-build trigger. Calling
      // them directly with null arguments shows they need neither the event nor the context.
      BuildUefiBootOrderPage (nullptr, nullptr);
    } else {
      BuildLegacyBootOrderPage (nullptr, nullptr);
    }
  }

  // One callback of the fake form set's access, as the browser sends it.
  EFI_STATUS Call (EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, EFI_IFR_TYPE_VALUE *Value)
  {
    EFI_HII_CONFIG_ACCESS_PROTOCOL  *Access = nullptr;
    EFI_BROWSER_ACTION_REQUEST      Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    for (EFI_HANDLE Handle : Core ().HandlesWith (gEfiHiiConfigAccessProtocolGuid)) {
      gBS->HandleProtocol (Handle, (EFI_GUID *)&gEfiHiiConfigAccessProtocolGuid, (VOID **)&Access);
    }
    // The value type is the buffer type, because an ordered list is a buffer question, although
    // the handlers read the chosen entry from the 16-bit member. The action request the callback
    // may set is dropped.
    return (Access == nullptr) ? EFI_NOT_FOUND : Access->Callback (Access, Action, Question, EFI_IFR_TYPE_BUFFER, Value, &Request);
  }
  // A toggle as the platform's browser sends it: CHANGING, then CHANGED; CHANGED's status.
  EFI_STATUS Toggle (EFI_QUESTION_ID Question, UINT16 Chosen)
  {
    EFI_IFR_TYPE_VALUE  Value = {};
    Value.u16 = Chosen;
    // Both actions must be sent: a handler that flipped the flag on CHANGING too would flip it
    // twice, and the toggle would cancel itself out.
    EXPECT_EQ (Call (EFI_BROWSER_ACTION_CHANGING, Question, &Value), EFI_UNSUPPORTED) << "CHANGING changes nothing";
    return Call (EFI_BROWSER_ACTION_CHANGED, Question, &Value);
  }

  QzHost::FormBrowser::Store *BrowserStore (const std::u16string &Name)
  {
    // Gives the browser's store for one variable of the vendor GUID. Its Edit bytes are the
    // unsaved copy the handlers work on, separate from what GetVar reads.
    return QzHost::HostFormBrowser ().FindStore (gQzVendorVariableGuid, Name);
  }
  // Tests put their variables before calling this; changes made while the form is open go to the
  // Edit copies instead.
  void OpenBrowser () { ASSERT_EQ (QzHost::HostFormBrowser ().Open (Advanced (), gSetupAdvancedFormSetGuid, 2), EFI_SUCCESS); }

  SETUP_FORM_SET_PROTOCOL  *mFormSet = nullptr;
};

//
// Pages.
//
TEST_F (BootOrderPages, EmptyUefiRecordAndNoCsmGiveTheTextLines)
{
  PutRecord (UEFI_BOOT_ORDER_VARIABLE, MakeRecord ({}));
  Build (CLASS_KIND_UEFI);
  Build (CLASS_KIND_LEGACY);

  auto  Uefi = Between (4);
  ASSERT_EQ (Uefi.size (), 1u);
  // A text line holds three string ids: prompt, help and second text. For the empty UEFI record
  // the message is in the second text; the legacy hint below is in the prompt, which is why
  // LegacyHintStringId is compared with offset 2.
  EXPECT_EQ (Uefi[0].OpCode, EFI_IFR_TEXT_OP) << "no ordered list for an empty record";
  EXPECT_EQ (FormString (Word (Uefi[0], 2)), u"         ---------------------------");
  EXPECT_EQ (FormString (Word (Uefi[0], 4)), u"");
  EXPECT_EQ (FormString (Word (Uefi[0], 6)), u"No UEFI boot options");

  auto  Legacy = Between (3);
  ASSERT_EQ (Legacy.size (), 1u);
  EXPECT_EQ (Legacy[0].OpCode, EFI_IFR_TEXT_OP);
  EXPECT_EQ (FormString (Word (Legacy[0], 2)), u"         Enable legacy boot, save settings & exit, then return to setup.");
  EXPECT_EQ (Word (Legacy[0], 2), LegacyHintStringId ());
  EXPECT_EQ (FormString (Word (Legacy[0], 4)), u"");
  EXPECT_EQ (FormString (Word (Legacy[0], 6)), u"");
}

TEST_F (BootOrderPages, RecordWithEntriesGivesTheOrderedListWithOneOptionPerTextedEntry)
{
  // Option numbers, Order bytes and positions differ on purpose. The entry at position 0 is option
  // 1 with Order 3, so its list value must be 3; the second is option 2 with Order 1.
  PutOption (1, kShell, u"UEFI Shell");
  PutOption (2, kSataDisk, u"SATA Disk");
  // Entry 3 has no option: no text, no option; the values are the entries' Order bytes.
  PutRecord (UEFI_BOOT_ORDER_VARIABLE, MakeRecord ({ 1, 2, 3 }, { 3, 1, 2 }));
  AddPlainEntry (CLASS_KIND_UEFI, 1, u"UEFI Shell");
  AddPlainEntry (CLASS_KIND_UEFI, 2, u"SATA Disk");
  Build (CLASS_KIND_UEFI);

  auto  Ops = Between (4);
  ASSERT_EQ (Ops.size (), 4u) << "list, two options, end";
  const auto  &List = Ops[0];
  ASSERT_EQ (List.OpCode, EFI_IFR_ORDERED_LIST_OP);
  EXPECT_EQ (List.Bytes.size (), 15u);
  // The open scope makes the options children of the list, and the END opcode checked below closes
  // it.
  EXPECT_TRUE (List.Scope);
  EXPECT_EQ (FormString (Word (List, 2)), u"         ---------------------------");
  EXPECT_EQ (FormString (Word (List, 4)), u"");
  EXPECT_EQ (Word (List, 6), 0x3107);
  EXPECT_EQ (Word (List, 8), 9) << "var store 9";
  // The list is bound to offset 2 of the record, just behind the 16-bit Count, so the browser
  // reorders the Order bytes in place.
  EXPECT_EQ (Word (List, 10), 2) << "the Order array";
  EXPECT_EQ (List.Bytes[12], 0) << "QuestionFlags";
  // The container count is the record's capacity of 25, not the 3 entries in use.
  EXPECT_EQ (List.Bytes[13], 25) << "MaxContainers";
  EXPECT_EQ (List.Bytes[14], 0) << "Flags";
  std::vector<std::pair<std::u16string, UINT8>>  Options;
  for (size_t Index = 1; Index < 3; Index++) {
    ASSERT_EQ (Ops[Index].OpCode, EFI_IFR_ONE_OF_OPTION_OP);
    EXPECT_EQ (Ops[Index].Bytes[5], EFI_IFR_TYPE_NUM_SIZE_8);
    Options.emplace_back (FormString (Word (Ops[Index], 2)), Ops[Index].Bytes[6]);
  }
  EXPECT_EQ (Options, (std::vector<std::pair<std::u16string, UINT8>> { { u"UEFI Shell", 3 }, { u"SATA Disk", 1 } }));
  EXPECT_EQ (Ops[3].OpCode, EFI_IFR_END_OP);
  UINTN  Count = 0;
  auto   *Ids  = BootOrderPageStringIds (CLASS_KIND_UEFI, &Count);
  // The id array runs parallel to the record's entries, so it has 3 slots although the list shows
  // 2 options. An entry without text keeps its slot with id 0, and later entries do not move up.
  ASSERT_EQ (Count, 3u);
  EXPECT_EQ (Ids[0], Word (Ops[1], 2));
  EXPECT_EQ (Ids[2], 0) << "no text, no id";

  // A rebuild replaces the list, it does not add a second one.
  Build (CLASS_KIND_UEFI);
  // Still list, two options and end; a second list added behind the first would give 8 opcodes.
  EXPECT_EQ (Between (4).size (), 4u);
}

TEST_F (BootOrderPages, LegacyListNeedsTheLegacyBiosAndItsTable)
{
  const Bytes  Cdrom = Path ({ BbsNode (BBS_TYPE_CDROM), PciRootNode () });
  PutOption (4, Cdrom, u"Optical");
  PutRecord (LEGACY_BOOT_ORDER_VARIABLE, MakeRecord ({ 4 }));
  AddPlainEntry (CLASS_KIND_LEGACY, 4, u"Optical");
  // The page needs both conditions: a legacy BIOS that returns its BBS table when asked, and the
  // flag below.
  FakeLegacyBios  &Bios = Bench ().InstallLegacyBios ();
  mLegacyBbsInfoAvailable = TRUE;     // the repair of this boot had the BBS table
  Build (CLASS_KIND_LEGACY);

  auto  Ops = Between (3);
  ASSERT_EQ (Ops.size (), 3u) << "list, one option, end";
  ASSERT_EQ (Ops[0].OpCode, EFI_IFR_ORDERED_LIST_OP);
  EXPECT_EQ (Word (Ops[0], 6), 0x3106);
  EXPECT_EQ (Word (Ops[0], 8), 8) << "var store 8";
  EXPECT_EQ (Word (Ops[0], 10), 2);
  EXPECT_EQ (FormString (Word (Ops[1], 2)), u"CDROM:  Optical");
  EXPECT_EQ (LegacyHintStringId (), 0) << "a list, no hint";

  // The refresh asks the legacy BIOS again; without its table the texts stay.
  OpenBrowser ();
  EXPECT_EQ (RefreshLegacyBootOrderPage (nullptr, nullptr), EFI_SUCCESS);
  // From this point the double fails the table request. The refresh then answers EFI_UNSUPPORTED
  // and the next build falls back to the hint, although the flag is still TRUE.
  Bios.GetBbsInfoStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ (RefreshLegacyBootOrderPage (nullptr, nullptr), EFI_UNSUPPORTED);
  QzHost::HostFormBrowser ().Close ();

  // A table the legacy BIOS no longer gives: the hint line stands in.
  Build (CLASS_KIND_LEGACY);
  Ops = Between (3);
  ASSERT_EQ (Ops.size (), 1u);
  EXPECT_EQ (Ops[0].OpCode, EFI_IFR_TEXT_OP);
  EXPECT_NE (LegacyHintStringId (), 0);
  // The flag is a global of the code under test, so it is put back for the tests that expect the
  // hint line.
  mLegacyBbsInfoAvailable = FALSE;
}

TEST_F (BootOrderPages, DamagedStoredRecordGivesTheTextLine)
{
  PutOption (1, kShell, u"UEFI Shell");
  AddPlainEntry (CLASS_KIND_UEFI, 1, u"UEFI Shell");
  BOOT_ORDER_RECORD  Record = MakeRecord ({ 1 });
  // The record holds 25 entries. Option 1 has a valid variable and a plain entry, so the missing
  // list comes from the bad Count and not from a missing text.
  Record.Count = 30;       // an OS write: more entries than the record holds
  PutRecord (UEFI_BOOT_ORDER_VARIABLE, Record);
  Build (CLASS_KIND_UEFI);

  auto  Ops = Between (4);
  ASSERT_EQ (Ops.size (), 1u);
  EXPECT_EQ (Ops[0].OpCode, EFI_IFR_TEXT_OP);
}

//
// Option texts.
//
struct TEXT_CASE {
  const char      *Label;
  // GoogleTest finds this friend when it prints a parameter, so a failing row is reported by its
  // label instead of as raw bytes.
  friend void PrintTo (const TEXT_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  UINTN           Kind;
  const char16_t  *ClassName;       // nullptr: no class entry
  bool            Plain;            // a plain entry with the option's description
  Bytes           FilePath;
  UINT32          ExtAttributes;
  Bytes           OptionalData;
  std::u16string  Description;
  UINT8           Cdrom, Usb;
  // The state of the entry in the list. It is independent of Cdrom and Usb, which can mark a text
  // as disabled while this is false.
  bool            Disabled;
  std::u16string  Expected;
};

// This text has 84 characters and must be cut to 78. Enabled, that is 75 characters plus "...";
// disabled, the 12 characters of "  (Disabled)" are reserved first, leaving 63 plus "...". The
// mark itself must not be cut off.
const std::u16string  kLong79 = u"A description that runs on and on past the columns a Setup list line can show at all";
const std::u16string  kName81 (81, u'N');

// In the placeholder rows for SATA and USB one setting is on and the other off, so a rule that
// read the wrong byte would give the opposite text. "LegacyHdd" has no plain entry and shows that
// the class word then stands alone.
const TEXT_CASE  mTextCases[] = {
  { "ClassEntry", CLASS_KIND_UEFI, u"SATA Hard Drive", false, kSataDisk, kManaged, {}, u"Disk", 1, 1, false, u"SATA Hard Drive" },
  { "ClassEntryWithItsPlainOption", CLASS_KIND_UEFI, u"HDD: ", true, kSataDisk, kManaged, {}, u"Samsung SSD", 1, 1, false,
    u"HDD: Samsung SSD" },
  { "PlainEntry", CLASS_KIND_UEFI, nullptr, true, kShell, 0, {}, u"UEFI Shell", 1, 1, false, u"UEFI Shell" },
  { "PlainUsbWhileUsbOff", CLASS_KIND_UEFI, nullptr, true, kUsbStick, 0, {}, u"USB Stick", 1, 0, false, u"USB Stick  (Disabled)" },
  { "DisabledInList", CLASS_KIND_UEFI, nullptr, true, kShell, 0, {}, u"UEFI Shell", 1, 1, true, u"UEFI Shell  (Disabled)" },
  { "NeitherClassNorPlain", CLASS_KIND_UEFI, nullptr, false, kShell, 0, {}, u"UEFI Shell", 1, 1, false, u"<none>" },
  { "PlaceholderSataCdromOn", CLASS_KIND_UEFI, u"CD-ROM", true, kSataDisk, kPlaceholder, {}, u"ignored", 1, 0, false, u"CD-ROM" },
  { "PlaceholderSataCdromOff", CLASS_KIND_UEFI, u"CD-ROM", true, kSataDisk, kPlaceholder, {}, u"ignored", 0, 1, false,
    u"CD-ROM  (Disabled)" },
  { "PlaceholderUsbUsbOff", CLASS_KIND_UEFI, u"USB", true, kUsbStick, kPlaceholder, {}, u"ignored", 1, 0, false, u"USB  (Disabled)" },
  { "PlaceholderUsbUsbOn", CLASS_KIND_UEFI, u"USB", true, kUsbStick, kPlaceholder, {}, u"ignored", 0, 1, false, u"USB" },
  { "PlaceholderWithoutClassEntry", CLASS_KIND_UEFI, nullptr, true, kUsbStick, kPlaceholder, {}, u"ignored", 1, 1, false, u"<none>" },
  { "NetworkPlaceholder", CLASS_KIND_UEFI, u"Network", true, kNetwork, kPlaceholder, {}, u"ignored", 0, 0, false, u"Network" },
  { "LongEnabled", CLASS_KIND_UEFI, nullptr, true, kShell, 0, {}, kLong79, 1, 1, false, kLong79.substr (0, 75) + u"..." },
  { "LongDisabled", CLASS_KIND_UEFI, nullptr, true, kShell, 0, {}, kLong79, 1, 1, true, kLong79.substr (0, 63) + u"...  (Disabled)" },
  { "Name81Disabled", CLASS_KIND_UEFI, kName81.c_str (), true, kSataDisk, kManaged, {}, u"Detail", 1, 1, true,
    kName81.substr (0, 63) + u"...  (Disabled)" },
  { "LegacyCdrom", CLASS_KIND_LEGACY, nullptr, true, Path ({ BbsNode (BBS_TYPE_CDROM), PciRootNode () }), 0, {}, u"Optical", 1, 1, false,
    u"CDROM:  Optical" },
  { "LegacyHdd", CLASS_KIND_LEGACY, nullptr, false, Path ({ BbsNode (BBS_TYPE_HARDDRIVE), PciRootNode () }), 0, U16 ({ 19 }), u"Disk", 1, 1,
    false, u"HDD:  " },
  { "LegacyNetwork", CLASS_KIND_LEGACY, nullptr, true, Path ({ BbsNode (BBS_TYPE_EMBEDDED_NETWORK), PciRootNode () }), 0,
    U16 ({ BBS_INDEX_ADDIN_FIRST }), u"PXE", 1, 1, false, u"NETWORK:  PXE" },
  { "LegacyNoClassWord", CLASS_KIND_LEGACY, nullptr, false, Path ({ BbsNode (BBS_TYPE_FLOPPY), PciRootNode () }), 0, U16 ({ 30 }),
    u"Floppy", 1, 1, false, u"<none>" },
  { "LegacyNetworkPlaceholder", CLASS_KIND_LEGACY, u"LAN", true, Path ({ BbsNode (BBS_TYPE_EMBEDDED_NETWORK), PciRootNode () }),
    kPlaceholder, {}, u"ignored", 0, 0, false, u"LAN" },
};

// The fixture is already a Test, so the parameter support comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class EntryTexts : public BootOrderPages, public ::testing::WithParamInterface<TEXT_CASE> {};

TEST_P (EntryTexts, AsTheListShowsThem)
{
  const TEXT_CASE  &Case = GetParam ();
  PutSettings (Case.Cdrom, Case.Usb);
  // Number 5 is in both records, so the same body serves rows of either kind.
  PutRecord (UEFI_BOOT_ORDER_VARIABLE, MakeRecord ({ 5 }));
  PutRecord (LEGACY_BOOT_ORDER_VARIABLE, MakeRecord ({ 5 }));
  LoadBootListCache (TRUE);
  PutOption (5, Case.FilePath, Case.Description, Case.ExtAttributes, Case.OptionalData);
  if (Case.ClassName != nullptr) {
    AddClassEntry (Case.Kind, 5, Case.ClassName);
  }
  if (Case.Plain) {
    AddPlainEntry (Case.Kind, 5, Case.Description);
  }

  std::u16string  Text = EntryText (Case.Kind, 5, Case.Disabled);
  EXPECT_EQ (Text, Case.Expected);
  // A bound that holds for every row, also for those whose expected text is not about length.
  EXPECT_LE (Text.size (), 80u);
}

INSTANTIATE_TEST_SUITE_P (Texts, EntryTexts, ::testing::ValuesIn (mTextCases), CaseName<TEXT_CASE>);

TEST (TruncateWithEllipsis, ColumnsZeroToFiveWithASentinel)
{
  // A result that is cut has Columns - 1 characters: 5 gives "a..." and 4 gives "...". Below 4 the
  // ellipsis does not fit and the text stays whole.
  const std::vector<std::u16string>  Expected = { u"abcdefgh", u"abcdefgh", u"abcdefgh", u"abcdefgh", u"...", u"a..." };
  for (UINTN Columns = 0; Columns <= 5; Columns++) {
    CHAR16  Buffer[12] = u"abcdefgh";
    // The text ends with its terminator at index 8, so index 10 lies past it but inside the
    // buffer, where a stray write can be seen.
    Buffer[10] = 0x5A5A;
    TruncateWithEllipsis (Buffer, Columns);
    EXPECT_EQ (std::u16string (Buffer), Expected[Columns]) << Columns << " columns";
    EXPECT_EQ (Buffer[10], 0x5A5A) << "nothing written past the text";
  }
  CHAR16  Short[8] = u"abc";
  TruncateWithEllipsis (Short, 3);
  EXPECT_EQ (std::u16string (Short), u"abc") << "not longer than the columns";
  // A null text must simply return; reaching the end of the test is the check.
  TruncateWithEllipsis (nullptr, 10);
}

//
// Questions.
//
class Questions : public BootOrderPages {
 protected:
  // UEFI: 1 USB stick, 2 CD-ROM (removable class on SATA), 3 shell; legacy: the same kinds.
  void SetUp () override
  {
    // The base set-up starts the POST, so it has to run before any variable is stored.
    BootOrderPages::SetUp ();
    PutOption (1, kUsbStick, u"USB Stick");
    PutOption (2, kSataDisk, u"Optical", kRemovable);
    PutOption (3, kShell, u"UEFI Shell");
    PutRecord (UEFI_BOOT_ORDER_VARIABLE, MakeRecord ({ 1, 2, 3 }));
    // Both settings start off, so a test has to switch on the one it needs in the browser's copy.
    PutSettings (0, 0);
  }
  // Returns a copy, so a Before taken here keeps the old bytes while the toggles change Edit. The
  // form must be open, since the store pointer is used unchecked.
  Bytes BrowserBytes (const std::u16string &Name) { return BrowserStore (Name)->Edit; }
};

TEST_F (Questions, UsbToggleRefusedUntilUsbBootIsOnInTheSameVisit)
{
  OpenBrowser ();
  Bytes  Before = BrowserBytes (UEFI_BOOT_ORDER_VARIABLE);
  ASSERT_EQ (Before.size (), 104u);

  EXPECT_EQ (Toggle (0x3107, 1), EFI_UNSUPPORTED) << "USB Storage Boot is off";
  EXPECT_EQ (BrowserBytes (UEFI_BOOT_ORDER_VARIABLE), Before);

  // The change is made in the open form and not saved, so the toggle succeeds only if the handler
  // reads the setting from the browser's copy too.
  BrowserStore (BOOT_OPTION_SETTINGS_VARIABLE)->Edit[5] = 1;     // the user switches it on
  EXPECT_EQ (Toggle (0x3107, 1), EFI_SUCCESS);
  Bytes  After = BrowserBytes (UEFI_BOOT_ORDER_VARIABLE);
  for (size_t At = 0; At < 104; At++) {
    // The flags are the last 25 of the 104 bytes, so entry N has its flag at 78 + N: 79, 80 and 81
    // for the three entries. 1 means enabled and 0 disabled.
    EXPECT_EQ (After[At], (At == 79) ? 0 : Before[At]) << "only entry 1's flag changes, once: byte " << At;
  }

  // The browser saves the toggle with the user's next change (the list's checkbox off and on).
  Bytes  Stored = GetVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid);
  // Two opposite edits make the browser see a user change and leave the checkbox as it was, so the
  // saved record differs from the stored one in the flag alone.
  ASSERT_EQ (QzHost::HostFormBrowser ().Edit (29, 0), EFI_SUCCESS);
  ASSERT_EQ (QzHost::HostFormBrowser ().Edit (29, 1), EFI_SUCCESS);
  ASSERT_EQ (QzHost::HostFormBrowser ().Save (), EFI_SUCCESS);
  Bytes  Saved = GetVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid);
  ASSERT_EQ (Saved.size (), 104u);
  for (size_t At = 0; At < 104; At++) {
    EXPECT_EQ (Saved[At], (At == 79) ? 0 : Stored[At]) << "only entry 1's flag is saved changed: byte " << At;
  }
  EXPECT_EQ (Toggle (0x3107, 3), EFI_SUCCESS) << "the shell is no kind the settings rule";
  EXPECT_EQ (BrowserBytes (UEFI_BOOT_ORDER_VARIABLE)[81], 0);
}

TEST_F (Questions, CdromToggleFollowsCdromBoot)
{
  OpenBrowser ();
  EXPECT_EQ (Toggle (0x3107, 2), EFI_UNSUPPORTED);
  EXPECT_EQ (BrowserBytes (UEFI_BOOT_ORDER_VARIABLE)[80], 1);
  BrowserStore (BOOT_OPTION_SETTINGS_VARIABLE)->Edit[4] = 1;
  EXPECT_EQ (Toggle (0x3107, 2), EFI_SUCCESS);
  EXPECT_EQ (BrowserBytes (UEFI_BOOT_ORDER_VARIABLE)[80], 0);
  EXPECT_EQ (Toggle (0x3107, 2), EFI_SUCCESS) << "a second selection switches it back";
  EXPECT_EQ (BrowserBytes (UEFI_BOOT_ORDER_VARIABLE)[80], 1);
}

TEST_F (Questions, ValuesOutsideTheEntriesAreRefusedWithTheCopyUnchanged)
{
  OpenBrowser ();
  BrowserStore (BOOT_OPTION_SETTINGS_VARIABLE)->Edit[4] = 1;
  // Both settings are on, so a refusal cannot come from the device rules, which answer
  // EFI_UNSUPPORTED.
  BrowserStore (BOOT_OPTION_SETTINGS_VARIABLE)->Edit[5] = 1;
  Bytes  Before = BrowserBytes (UEFI_BOOT_ORDER_VARIABLE);
  // The record has 3 entries: 0 and 4 lie just outside them and 26 is beyond the capacity. 0x0101
  // would pass as entry 1 if only its low byte were checked.
  for (UINT16 Chosen : { 0, 4, 26, 0x0101, 0xFFFF }) {
    EXPECT_EQ (Toggle (0x3107, Chosen), EFI_INVALID_PARAMETER) << Chosen;
    EXPECT_EQ (BrowserBytes (UEFI_BOOT_ORDER_VARIABLE), Before) << Chosen;
  }
  EXPECT_EQ (Call (EFI_BROWSER_ACTION_CHANGED, 0x3107, nullptr), EFI_INVALID_PARAMETER) << "no value";

  // A browser copy whose Count is above 25 (a damaged variable) is not indexed at all.
  BrowserStore (UEFI_BOOT_ORDER_VARIABLE)->Edit[1] = 1;     // Count 259
  // The low byte of Count is 3, so setting the high byte gives 0x0103, or 259. Value 30 is below
  // that but beyond the 25 slots, and even value 1, a real entry, is refused.
  Before = BrowserBytes (UEFI_BOOT_ORDER_VARIABLE);
  EXPECT_EQ (Toggle (0x3107, 30), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Toggle (0x3107, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ (BrowserBytes (UEFI_BOOT_ORDER_VARIABLE), Before);

  // Other questions and a closed form.
  EFI_IFR_TYPE_VALUE  Value = {};
  Value.u16 = 1;
  // The handler is called directly from here on, because the dispatcher would not pass it another
  // question's id.
  EXPECT_EQ (OnUefiBootOrderQuestion (nullptr), EFI_INVALID_PARAMETER);
  QUESTION_CALLBACK_RECORD  Legacy = {};
  Legacy.QuestionId = 0x3106;
  Legacy.Action     = EFI_BROWSER_ACTION_CHANGED;
  SetQuestionRecordValue (&Legacy, &Value);
  EXPECT_EQ (OnUefiBootOrderQuestion (&Legacy), EFI_INVALID_PARAMETER);
  QzHost::HostFormBrowser ().Close ();
}

TEST_F (Questions, WithoutABrowserCopyNothingIsFound)
{
  EFI_IFR_TYPE_VALUE  Value = {};
  Value.u16 = 3;
  // The form was not opened. Entry 3 is the shell, which no setting rules, so the answer is about
  // the absent copy. Toggle is not used, as it also checks the CHANGING status.
  EXPECT_EQ (Call (EFI_BROWSER_ACTION_CHANGED, 0x3107, &Value), EFI_NOT_FOUND);
}

struct LEGACY_RULE_CASE {
  const char  *Label;
  friend void PrintTo (const LEGACY_RULE_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  Bytes       FilePath;
  UINT32      ExtAttributes;
  Bytes       OptionalData;
  UINT8       Cdrom, Usb;
  EFI_STATUS  Expected;
};

// The two paths differ in the SATA node, which decides whether a legacy placeholder follows the
// CD-ROM setting or the USB setting.
const Bytes  kLegacySata = Path ({ BbsNode (BBS_TYPE_CDROM), PciRootNode (), PciNode (0x17, 0), SataNode (1) });
const Bytes  kLegacyUsb  = Path ({ BbsNode (BBS_TYPE_USB), PciRootNode (), PciNode (0x14, 0) });

// In rows where a setting decides, the other setting has the opposite value. The two
// "NeverRefused" rows have both settings off, so nothing but the option's attributes can let them
// through.
const LEGACY_RULE_CASE  mLegacyRules[] = {
  { "UnmanagedNeverRefused", kLegacyUsb, 0, U16 ({ 18 }), 0, 0, EFI_SUCCESS },
  { "PlaceholderOnSataCdromOff", kLegacySata, kPlaceholder, {}, 0, 1, EFI_UNSUPPORTED },
  { "PlaceholderOnSataCdromOn", kLegacySata, kPlaceholder, {}, 1, 0, EFI_SUCCESS },
  { "PlaceholderElsewhereUsbOff", kLegacyUsb, kPlaceholder, {}, 1, 0, EFI_UNSUPPORTED },
  { "ManagedUsbUsbOff", kLegacyUsb, kManaged, U16 ({ 19 }), 1, 0, EFI_UNSUPPORTED },
  { "ManagedUsbUsbOn", kLegacyUsb, kManaged, U16 ({ 19 }), 0, 1, EFI_SUCCESS },
  { "ManagedCdromCdromOff", kLegacySata, kManaged | kRemovable, U16 ({ 2 }), 0, 1, EFI_UNSUPPORTED },
  { "ManagedFixedNeverRefused", kLegacySata, kManaged | (LOAD_OPTION_CLASS_FIXED << EXT_ATTR_CLASS_SHIFT), U16 ({ 2 }), 0, 0, EFI_SUCCESS },
};

class LegacyRules : public BootOrderPages, public ::testing::WithParamInterface<LEGACY_RULE_CASE> {};

TEST_P (LegacyRules, DecideTheLegacyToggle)
{
  const LEGACY_RULE_CASE  &Case = GetParam ();
  PutOption (7, Case.FilePath, u"Legacy", Case.ExtAttributes, Case.OptionalData);
  PutRecord (LEGACY_BOOT_ORDER_VARIABLE, MakeRecord ({ 7 }));
  PutSettings (Case.Cdrom, Case.Usb);
  OpenBrowser ();

  EXPECT_EQ (Toggle (0x3106, 1), Case.Expected);
  // Option 7 is the sole entry, so its flag is at byte 79. It goes from 1 to 0 on success, and a
  // refusal must leave it at 1.
  EXPECT_EQ (BrowserStore (LEGACY_BOOT_ORDER_VARIABLE)->Edit[79], (Case.Expected == EFI_SUCCESS) ? 0 : 1);
  QzHost::HostFormBrowser ().Close ();
}

INSTANTIATE_TEST_SUITE_P (Legacy, LegacyRules, ::testing::ValuesIn (mLegacyRules), CaseName<LEGACY_RULE_CASE>);

//
// Refresh.
//
class Refresh : public BootOrderPages {
 protected:
  void SetUp () override
  {
    BootOrderPages::SetUp ();
    PutOption (1, kShell, u"UEFI Shell");
    PutOption (2, kSataDisk, u"SATA Disk");
    PutRecord (UEFI_BOOT_ORDER_VARIABLE, MakeRecord ({ 1, 2 }));
    PutSettings (1, 1);
    AddPlainEntry (CLASS_KIND_UEFI, 1, u"UEFI Shell");
    AddPlainEntry (CLASS_KIND_UEFI, 2, u"SATA Disk");
    Build (CLASS_KIND_UEFI);
    // No legacy BIOS is installed in this fixture, so the legacy page becomes the hint line that
    // the last test refreshes.
    Build (CLASS_KIND_LEGACY);
    // This points into the page state of the build above, so it is taken after building. The
    // refresh rewrites the strings behind these ids, and the form's opcodes stay as they are.
    mIds = BootOrderPageStringIds (CLASS_KIND_UEFI, &mCount);
  }
  const EFI_STRING_ID  *mIds = nullptr;
  UINTN                mCount = 0;
};

TEST_F (Refresh, TextsFollowTheBrowserCopyAndTheLanguage)
{
  ASSERT_EQ (mCount, 2u);
  OpenBrowser ();
  // Only the browser's copy gets flag 0; the stored record still has 1. A refresh that read the
  // variable would leave out the mark.
  EXPECT_EQ (Toggle (0x3107, 2), EFI_SUCCESS);
  // A language whose disabled mark reads otherwise.
  ASSERT_NE (HiiSetString (mBootSequenceHiiHandle, STR_ENTRY_DISABLED, (EFI_STRING)u" (aus)", "de-DE"), 0);
  PutVar (u"PlatformLang", gEfiGlobalVariableGuid, Bytes ({ 'd', 'e', '-', 'D', 'E', 0 }), EFI_VARIABLE_NON_VOLATILE |
          EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);

  EXPECT_EQ (RefreshUefiBootOrderPage (nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (FormString (mIds[0]), u"UEFI Shell");
  EXPECT_EQ (FormString (mIds[1]), u"SATA Disk (aus)") << "the browser's flag, the new language";
  // The refreshed text is stored for every language of the form set: the en-US lookup above and
  // this de-DE one both give the German mark.
  EXPECT_EQ (FormString (mIds[1], "de-DE"), u"SATA Disk (aus)");
  QzHost::HostFormBrowser ().Close ();
}

TEST_F (Refresh, CountUnlikeTheBuildChangesNothing)
{
  PutOption (3, kShell, u"Third");
  // The third argument sets all flags to disabled, so a refresh that went ahead would add the mark
  // to the first text and fail the comparison. The build had 2 entries and the record now has 3.
  PutRecord (UEFI_BOOT_ORDER_VARIABLE, MakeRecord ({ 1, 2, 3 }, {}, { 0, 0, 0 }));
  OpenBrowser ();
  std::u16string  First = FormString (mIds[0]);
  EXPECT_EQ (RefreshUefiBootOrderPage (nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (FormString (mIds[0]), First);
  QzHost::HostFormBrowser ().Close ();
  // Without a browser copy the refresh reports EFI_NOT_FOUND and does not fall back to the stored
  // record.
  EXPECT_EQ (RefreshUefiBootOrderPage (nullptr, nullptr), EFI_NOT_FOUND) << "no browser copy";
}

TEST_F (Refresh, LegacyHintIsRewrittenAlone)
{
  // The id is taken before the refresh and read again afterwards, so the test also shows that the
  // hint's string is rewritten under its old id, the one the form's text line refers to.
  EFI_STRING_ID  Hint = LegacyHintStringId ();
  ASSERT_NE (Hint, 0);
  ASSERT_NE (HiiSetString (mBootSequenceHiiHandle, STR_LEGACY_BOOT_DISABLED_HINT, (EFI_STRING)u"Legacy-Start einschalten", "de-DE"), 0);
  PutVar (u"PlatformLang", gEfiGlobalVariableGuid, Bytes ({ 'd', 'e', '-', 'D', 'E', 0 }));
  std::u16string  Uefi = FormString (mIds[0]);

  EXPECT_EQ (RefreshLegacyBootOrderPage (nullptr, nullptr), EFI_SUCCESS) << "no browser copy needed";
  EXPECT_EQ (FormString (Hint), u"Legacy-Start einschalten");
  EXPECT_EQ (FormString (mIds[0]), Uefi);
}

}  // namespace
