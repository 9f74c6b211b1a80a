/** @file  RecoveryAgentDxe's helpers: the embedded device's boot entries moved last (over several
           POSTs), the SMM command exchange, the button box, the failure screen, the file and
           tree helpers on a simulated volume, the path helpers and the conversions. **/
#include "RecoveryFixture.h"

#include <HostConsole.h>
#include <HostServices.h>
#include <HostStorage.h>
#include <DevicePathLib.h>
#include <MemoryAllocationLib.h>
#include <Protocol/LoadedImage.h>
#include <QzVariables.h>

using namespace RecoveryTest;

namespace {

//
// Boot order.
//
class BootOrderAdjustTest : public RecoveryFixture {
 public:
  // Boot#### Number on a disk behind the PCI nodes given.
  static void PutOption (UINT16 Number, std::initializer_list<Bytes> PciNodes)
  {
    // Builds the device path as raw bytes: the PCI root, the given PCI nodes in order, then a SATA
    // disk. Two PCI nodes put the disk behind a bridge.
    std::vector<Bytes>  Nodes = { PciRootNode () };
    Nodes.insert (Nodes.end (), PciNodes.begin (), PciNodes.end ());
    Nodes.push_back (SataNode (0));
    Bytes  FilePath;
    for (const auto &N : Nodes) {
      FilePath.insert (FilePath.end (), N.begin (), N.end ());
    }
    // The end node that closes a device path: type 0x7F, subtype 0xFF and a little-endian length
    // of 4.
    FilePath.insert (FilePath.end (), { 0x7F, 0xFF, 4, 0 });
    PutVar (BootName (Number), gEfiGlobalVariableGuid, OptionVariable (LOAD_OPTION_ACTIVE, u"Disk", FilePath));
  }
  static BOOT_ORDER_RECORD Stored ()
  {
    Bytes              Data = GetVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid);
    BOOT_ORDER_RECORD  Record;
    // ASSERT_EQ cannot be used in a function that returns a value, so a wrong size is noted here
    // and the copy below is bounded by the smaller of the two sizes.
    EXPECT_EQ (Data.size (), sizeof (Record));
    std::memcpy (&Record, Data.data (), std::min (Data.size (), sizeof (Record)));
    return Record;
  }
  static std::vector<UINT16> Numbers (const BOOT_ORDER_RECORD &Record)
  {
    std::vector<UINT16>  Out;
    for (UINTN Index = 0; Index < Record.Count; Index++) {
      Out.push_back (BootOrderRecordNumber (&Record, Index));
    }
    return Out;
  }
  static void PutRecord (const BOOT_ORDER_RECORD &Record)
  {
    // Writes the record at its full size. The case that needs a short variable therefore calls
    // PutVar () itself.
    PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Bytes ((const UINT8 *)&Record, (const UINT8 *)&Record + sizeof (Record)));
  }
  // The options of [E1, A, E2, B]: 1 and 3 on the embedded device (00:1C.2), 2 and 4 elsewhere.
  static void PutMixedOptions ()
  {
    PutOption (1, { PciNode (0x1C, 2) });
    PutOption (2, { PciNode (0x17, 0) });
    PutOption (3, { PciNode (0x1C, 2) });
    PutOption (4, { PciNode (0x1B, 0), PciNode (0x1C, 2) });   // behind a bridge: another device
  }
  // The listener's work, called as the fix-up signal would call it (see TheFixUpListenerRunsAtTplCallback).
  static void Adjust () { OnUefiBootOrderAdjust (nullptr, nullptr); }
};

TEST_F (BootOrderAdjustTest, EmbeddedEntriesMoveLastWithTheirEnableFlagsOverSeveralPosts)
{
  InstallPlatformMode (true);
  InstallEmbeddedDevice (0x1C, 2);
  PutMixedOptions ();
  // Going in, the entries are 1 on, 2 off, 3 on and 4 on. Options 1 and 3 sit on the embedded
  // device, so they go behind 2 and 4, and each group keeps its own order. The flags travel with
  // their numbers: 2 off, 4 on, 1 on, 3 on, which reads { 0, 1, 1, 1 }.
  BOOT_ORDER_RECORD  Record = MakeRecord ({ 1, 2, 3, 4 }, 1, { 1, 0, 1, 1 });
  PutRecord (Record);
  Entry ();
  Adjust ();
  BOOT_ORDER_RECORD  After = Stored ();
  EXPECT_EQ (Numbers (After), (std::vector<UINT16>{ 2, 4, 1, 3 }));
  // Option 2 was disabled by the user and stays disabled; the rest of the record is as it was.
  EXPECT_EQ (Bytes (After.EntryEnabled, After.EntryEnabled + 4), (Bytes{ 0, 1, 1, 1 }));
  // The first 25 entries of Order stay as they were although the option numbers have moved. The
  // numbers that BootOrderRecordNumber () returns are thus not what this comparison covers.
  EXPECT_EQ (Bytes (After.Order, After.Order + 25), Bytes (Record.Order, Record.Order + 25));
  EXPECT_EQ (After.ListEnabled, Record.ListEnabled);
  EXPECT_EQ (After.UserOrdered, 0);

  // The next POSTs find the order as it should be and write nothing.
  for (int Post = 0; Post < 2; Post++) {
    NextPost ();
    // The variable store outlives the reset, but what was installed in the old core does not.
    // Platform mode and the device double are therefore set up again before Entry ().
    InstallPlatformMode (true);
    InstallEmbeddedDevice (0x1C, 2);
    // Cleared after the setup and before Entry (), so that the count below covers what the entry
    // and the adjustment write and nothing else.
    Store ().ClearWriteLog ();
    Entry ();
    Adjust ();
    EXPECT_EQ (Store ().SetCount (UEFI_BOOT_ORDER_VARIABLE), 0U);
    BOOT_ORDER_RECORD  Again = Stored ();
    EXPECT_EQ (Numbers (Again), (std::vector<UINT16>{ 2, 4, 1, 3 }));
    EXPECT_EQ (Bytes (Again.EntryEnabled, Again.EntryEnabled + 4), (Bytes{ 0, 1, 1, 1 }));
  }
}

// One reason for the adjustment to keep its hands off. Setup runs in the test's own POST, after
// platform mode is on and the four mixed options exist, and it writes the record to be left alone.
struct UNTOUCHED_CASE {
  const char              *Label;
  std::function<void ()>  Setup;
  BOOT_EXEC_CASE_PRINTS_LABEL (UNTOUCHED_CASE)
};
class BootOrderUntouchedTest : public BootOrderAdjustTest, public ::testing::WithParamInterface<UNTOUCHED_CASE> {};

TEST_P (BootOrderUntouchedTest, LeavesTheRecordAlone)
{
  InstallPlatformMode (true);
  PutMixedOptions ();
  GetParam ().Setup ();
  // Kept as raw bytes and not as a record, because some cases store a variable with a wrong size
  // or an impossible count.
  Bytes  Before = GetVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid);
  Store ().ClearWriteLog ();
  Entry ();
  Adjust ();
  EXPECT_EQ (Store ().SetCount (UEFI_BOOT_ORDER_VARIABLE), 0U);
  EXPECT_EQ (GetVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid), Before);
}

// Most of these records would change if their one obstacle were ignored. { 1, 2 }, for example,
// has the embedded option first and would become { 2, 1 }, so an unchanged variable shows that the
// check took effect.
INSTANTIATE_TEST_SUITE_P (Table, BootOrderUntouchedTest, ::testing::Values (
  UNTOUCHED_CASE{ "UserOrdered", [] {
    InstallEmbeddedDevice (0x1C, 2);
    BOOT_ORDER_RECORD  R = MakeRecord ({ 1, 2 });
    R.UserOrdered = 1;
    BootOrderAdjustTest::PutRecord (R); } },
  UNTOUCHED_CASE{ "CountZero", [] { InstallEmbeddedDevice (0x1C, 2); BootOrderAdjustTest::PutRecord (MakeRecord ({})); } },
  UNTOUCHED_CASE{ "NoEmbeddedDevice", [] { BootOrderAdjustTest::PutRecord (MakeRecord ({ 1, 2 })); } },
  UNTOUCHED_CASE{ "Count200", [] {
    InstallEmbeddedDevice (0x1C, 2);
    BOOT_ORDER_RECORD  R = MakeRecord ({ 1, 2 });
    // The count claims 200 entries while two were filled in. The record has to be refused on the
    // count alone, before entries are read by it.
    R.Count = 200;
    BootOrderAdjustTest::PutRecord (R); } },
  UNTOUCHED_CASE{ "ShortRecord", [] {
    InstallEmbeddedDevice (0x1C, 2);
    BOOT_ORDER_RECORD  R = MakeRecord ({ 1, 2 });
    // The variable stops after 103 bytes, short of a whole record.
    PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Bytes ((const UINT8 *)&R, (const UINT8 *)&R + 103)); } },
  UNTOUCHED_CASE{ "MatchOnlyBehindABridge", [] {
    // Option 4 ends in the same PCI node, 00:1C.2, but has a bridge in front of it. It is listed
    // first on purpose: comparing just the last PCI node would match it and give { 2, 4 }.
    InstallEmbeddedDevice (0x1C, 2);
    BootOrderAdjustTest::PutRecord (MakeRecord ({ 4, 2 })); } }),
  CaseName<UNTOUCHED_CASE>);

// The listener is registered at TPL_CALLBACK, where the variable services may be called. Raised
// from a TPL_CALLBACK notify, as BootSequenceDxe raises it, the signal leaves the record alone
// until that notify returns; then the embedded entries move last. Outside platform mode there is
// no listener.
TEST_F (BootOrderAdjustTest, TheFixUpListenerRunsAtTplCallbackInPlatformModeOnly)
{
  // The first half runs without platform mode. The embedded entries 1 and 3 stay where they are
  // after the signal, although the device and a movable order are both present.
  InstallEmbeddedDevice (0x1C, 2);
  PutMixedOptions ();
  PutRecord (MakeRecord ({ 1, 2, 3 }));
  Entry ();
  auto  Outcome = Run ([] { SignalProtocolGuid (&gUefiBootOrderFixupSignalGuid); });
  EXPECT_EQ (Outcome.Fault, "");
  EXPECT_EQ (Numbers (Stored ()), (std::vector<UINT16>{ 1, 2, 3 }));

  Post ();
  InstallPlatformMode (true);
  InstallEmbeddedDevice (0x1C, 2);
  PutMixedOptions ();
  // Entries 3 and 1 are both embedded and start in descending order. The expected { 2, 3, 1 }
  // shows that the move keeps their relative order and does not sort by number.
  PutRecord (MakeRecord ({ 3, 1, 2 }));
  Entry ();
  std::vector<UINT16>  InsideTheNotify;
  Outcome = Run ([&] {
    // A notify at TPL_CALLBACK cannot run while the caller is at that same level. The signal just
    // queues it, and RestoreTPL () lets it run. The record read in between must still be the old
    // one.
    EFI_TPL  Old = gBS->RaiseTPL (TPL_CALLBACK);
    SignalProtocolGuid (&gUefiBootOrderFixupSignalGuid);
    InsideTheNotify = Numbers (Stored ());
    gBS->RestoreTPL (Old);
  });
  EXPECT_EQ (Outcome.Fault, "");
  EXPECT_EQ (InsideTheNotify, (std::vector<UINT16>{ 3, 1, 2 }));
  EXPECT_EQ (Numbers (Stored ()), (std::vector<UINT16>{ 2, 3, 1 }));
}

//
// SMM commands.
//
class SmmCommandTest : public RecoveryFixture {};

// The three calls each break one argument: no size pointer, a size of zero, and no data for a size
// of 4. The list checked at the end belongs to the simulated SMM side as a whole, so it shows that
// no message went out at all.
TEST_F (SmmCommandTest, ArgumentsAreCheckedFirst)
{
  UINT8   Data[4] = {};
  UINT32  Size    = 0;
  EXPECT_EQ (SendSmmCommand (&gOsRecoverySmmMessageGuid, 5, Data, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (SendSmmCommand (&gOsRecoverySmmMessageGuid, 5, Data, &Size), EFI_INVALID_PARAMETER);
  Size = 4;
  EXPECT_EQ (SendSmmCommand (&gOsRecoverySmmMessageGuid, 5, nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (QzHost::HostSmmMessages ().empty ());
}

// The caller sends 39 bytes and the handler answers that it needs 20 more, so the size comes back
// as 59 for a second try with a larger buffer. The token is filled with 0x99, which would show up
// in the zeroed Data if anything had been copied back.
TEST_F (SmmCommandTest, TooSmallReportsTheSizeAndCopiesNothing)
{
  OsRecoveryHandler ().Status     = EFI_BUFFER_TOO_SMALL;
  OsRecoveryHandler ().SizeChange = 20;
  OsRecoveryHandler ().Token      = Bytes (32, 0x99);
  OS_RECOVERY_SMM_DATA  Data = {};
  UINT32                Size = sizeof (Data);
  EXPECT_EQ (SendSmmCommand (&gOsRecoverySmmMessageGuid, OS_RECOVERY_SMM_GET_TOKEN, &Data, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Size, 59U);
  EXPECT_EQ (Bytes ((UINT8 *)&Data, (UINT8 *)&Data + sizeof (Data)), Bytes (39, 0));
}

TEST_F (SmmCommandTest, AGrownReplyCopiesOnlyWhatWasSentAndTheRegionsAreWiped)
{
  OsRecoveryHandler ().SizeChange = 1000;
  OsRecoveryHandler ().Token      = Bytes (32, 0x99);
  // One byte larger than the size passed in. Byte 39 serves as a guard that keeps its 0x11 unless
  // the copy runs past what the caller offered.
  UINT8   Data[40];
  std::memset (Data, 0x11, sizeof (Data));
  UINT32  Size = 39;
  ASSERT_EQ (SendSmmCommand (&gOsRecoverySmmMessageGuid, OS_RECOVERY_SMM_GET_TOKEN, Data, &Size), EFI_SUCCESS);
  // The size reports the reply in full, 39 + 1000, while the copy stops at the 39 bytes that were
  // sent. A caller must not take the returned size as the number of valid bytes in its buffer.
  EXPECT_EQ (Size, 1039U);
  EXPECT_EQ (Data[0], 0x99);
  EXPECT_EQ (Data[39], 0x11);   // the byte after the caller's buffer
  ASSERT_EQ (OsRecoveryMessages ().size (), 1U);
  // The handler noted where the data block lay in the communication region. Reading that place
  // after the call shows that the request and the token were cleared from it before SendSmmCommand
  // () returned.
  const UINT8  *Region = (const UINT8 *)(uintptr_t)OsRecoveryMessages ()[0].DataAddress;
  EXPECT_EQ (Bytes (Region, Region + 39), Bytes (39, 0));

  // A failure other than too-small leaves the size and the data alone.
  OsRecoveryHandler ().Status = EFI_ACCESS_DENIED;
  Size = 39;
  std::memset (Data, 0x22, sizeof (Data));
  EXPECT_EQ (SendSmmCommand (&gOsRecoverySmmMessageGuid, 5, Data, &Size), EFI_ACCESS_DENIED);
  EXPECT_EQ (Size, 39U);
  EXPECT_EQ (Data[0], 0x22);
}

TEST_F (SmmCommandTest, NoFreeRegionFailsBeforeAnythingIsSent)
{
  // A second POST replaces the one from SetUp (), because the communication regions are laid down
  // before the core exists. With this region the command finds no room and ends before the handler
  // sees a message.
  Post ([] { QzHost::HostSmm ().SetRegions ({ 1 }); });
  OS_RECOVERY_SMM_DATA  Data = {};
  UINT32                Size = sizeof (Data);
  EXPECT_EQ (SendSmmCommand (&gOsRecoverySmmMessageGuid, 5, &Data, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE (OsRecoveryMessages ().empty ());
}

//
// The button box and the failure screen.
//
class ButtonBoxTest : public RecoveryFixture {
 protected:
  // Shows two fixed lines, so the tests vary just the button mask and the answer. The casts are
  // needed because the line array holds non-const pointers.
  EFI_STATUS Show (UINT32 Buttons, UINT64 *Selected)
  {
    CHAR16  *Lines[] = { (CHAR16 *)u"one", (CHAR16 *)u"two" };
    return ShowMessageBoxButtons (u"Title", Lines, 2, Buttons, Selected);
  }
};

TEST_F (ButtonBoxTest, ButtonsInTableOrderTheLastIsTheDefault)
{
  AnswerBoxes ({ { EFI_SUCCESS, MESSAGE_BOX_BUTTON_CANCEL } });
  QzHost::HostConsole ().PushKey (0, u'x');
  QzHost::HostConsole ().PushKey (0, u'y');
  UINT64  Selected = 0;
  // The mask is written in a different order from the one expected on the screen. The box shows
  // Ok, Yes, Cancel, Abort with the values 1, 4, 2, 32, which is neither the order of this
  // expression nor that of the bit values.
  ASSERT_EQ (Show (MESSAGE_BOX_BUTTON_ABORT | MESSAGE_BOX_BUTTON_CANCEL | MESSAGE_BOX_BUTTON_YES | MESSAGE_BOX_BUTTON_OK,
                   &Selected), EFI_SUCCESS);
  EXPECT_EQ (Selected, (UINT64)MESSAGE_BOX_BUTTON_CANCEL);
  ASSERT_EQ (Boxes ().size (), 1U);
  EXPECT_EQ (Boxes ()[0].Member, "ShowButtonBox");
  EXPECT_EQ (Boxes ()[0].Lines, (std::vector<std::string>{ "one", "two" }));
  EXPECT_EQ (Boxes ()[0].Buttons, (std::vector<std::string>{ "Ok", "Yes", "Cancel", "Abort" }));
  EXPECT_EQ (Boxes ()[0].Values, (std::vector<UINT64>{ 1, 4, 2, 32 }));
  // The index of the default button counts from zero, so 3 is Abort, the last of four. Recorded
  // arguments are 64 bits wide, and the mask keeps the part that belongs to the narrower
  // parameter.
  EXPECT_EQ (Boxes ()[0].Args[7] & 0xFFFF, 3U);
  EXPECT_EQ (Boxes ()[0].Args[10] & 0xFF, 30U);
  EXPECT_TRUE (QzHost::HostConsole ().Keys ().empty ());   // typed-ahead keys were discarded
}

// Answers holds one or two replies. Shown is the number of times the box must appear before the
// call returns Status.
struct BOX_CASE {
  const char           *Label;
  std::vector<ANSWER>  Answers;
  EFI_STATUS           Status;
  size_t               Shown;
  BOOT_EXEC_CASE_PRINTS_LABEL (BOX_CASE)
};
class ButtonBoxEndTest : public ButtonBoxTest, public ::testing::WithParamInterface<BOX_CASE> {};

TEST_P (ButtonBoxEndTest, EndsOnAListedButtonTheTimeOutEscapeOrAFailure)
{
  const auto  &A = GetParam ().Answers;
  // The last answer becomes the fallback and goes on for as long as the box is shown again, so a
  // loop that fails to end shows up in the count. The value 0x80 has to be queued, since the
  // fixture would turn an unlisted fallback value into the first button.
  if (A.size () > 1) {
    AnswerBoxes ({ A[0] }, A.back ());
  } else {
    AnswerBoxes ({}, A.back ());
  }
  UINT64  Selected = 0;
  EXPECT_EQ (Show (MESSAGE_BOX_BUTTON_OK, &Selected), GetParam ().Status);
  EXPECT_EQ (Boxes ().size (), GetParam ().Shown);
}

// In the first row 0x80 is not a button of the box, so it is shown once more and the second
// answer, Ok, ends it. In the other rows the status ends the box at its first showing. The fixture
// then fills in the Ok value for their 0, which must not turn a failure into a choice.
INSTANTIATE_TEST_SUITE_P (Table, ButtonBoxEndTest, ::testing::Values (
  BOX_CASE{ "UnlistedValueShowsAgain", { { EFI_SUCCESS, 0x80 }, { EFI_SUCCESS, MESSAGE_BOX_BUTTON_OK } }, EFI_SUCCESS, 2 },
  BOX_CASE{ "TimeOut", { { EFI_TIMEOUT, 0 } }, EFI_TIMEOUT, 1 },
  BOX_CASE{ "Escape", { { EFI_ABORTED, 0 } }, EFI_ABORTED, 1 },
  BOX_CASE{ "DeviceErrorEndsIt", { { EFI_DEVICE_ERROR, 0 } }, EFI_DEVICE_ERROR, 1 }),
  CaseName<BOX_CASE>);

// The value 0x80 matches no button in the table, which would leave a box that nobody can close. A
// missing result pointer is refused too, and in both cases before a box appears.
TEST_F (ButtonBoxTest, NoKnownButtonIsRefused)
{
  UINT64  Selected = 0;
  EXPECT_EQ (Show (0x80, &Selected), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Show (MESSAGE_BOX_BUTTON_OK, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Boxes ().empty ());
}

TEST_F (ButtonBoxTest, TheFailureScreenNamesTheFileOnlyForTheFileErrors)
{
  // Answering Ok closes each screen at its first showing, so three calls leave exactly three
  // boxes.
  AnswerBoxes ({}, { EFI_SUCCESS, MESSAGE_BOX_BUTTON_OK });
  ASSERT_EQ (SetProgressFileName (u"sources/boot.wim"), EFI_SUCCESS);
  ShowRecoveryFailureScreen (OS_RECOVERY_ERROR_BAD_HASH);
  // The file name set above is still in place here. The single line expected for this error shows
  // that the error code decides whether the file is named.
  ShowRecoveryFailureScreen (OS_RECOVERY_ERROR_NO_MANIFEST);
  // Passing NULL clears the name. A file error then still gets its second line, with nothing after
  // "File: ".
  ASSERT_EQ (SetProgressFileName (nullptr), EFI_SUCCESS);
  ShowRecoveryFailureScreen (OS_RECOVERY_ERROR_COPY_FILE);
  ASSERT_EQ (Boxes ().size (), 3U);
  EXPECT_EQ (Boxes ()[0].Title, "Qz Nimbra Failed");
  EXPECT_EQ (Boxes ()[0].Lines, (std::vector<std::string>{ "Execution Status: A file hash was found to be bad.",
                                                            "File: sources/boot.wim" }));
  EXPECT_EQ (Boxes ()[0].Buttons, (std::vector<std::string>{ "Ok" }));
  EXPECT_EQ (Boxes ()[1].Lines, (std::vector<std::string>{ "Execution Status: There was an error finding any valid manifest." }));
  EXPECT_EQ (Boxes ()[2].Lines[1], "File: ");
}

// The string ids at the end of the call are the lines followed by the buttons, and the two counts
// say how many of each to read. The refused calls have no line, no button and no result pointer,
// in that order.
TEST_F (RecoveryFixture, DialogsOfIdsCheckTheirArguments)
{
  UINTN  Selected = 0;
  EXPECT_EQ (ShowDialogByIds (2, 0, 1, 0, &Selected, FALSE, 0, 0, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ (ShowDialogByIds (2, 1, 0, 0, &Selected, FALSE, 0, 0, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ (ShowDialogByIds (2, 1, 1, 0, nullptr, FALSE, 0, 0, 2, 15), EFI_INVALID_PARAMETER);
  AnswerBoxes ({ { EFI_SUCCESS, 1 } });
  // One line and two buttons: 26 is the line, 31 and 32 are the buttons. Their values are the
  // positions 0 and 1 and not button masks, so the answer 1 means the second button.
  ASSERT_EQ (ShowDialogByIds (25, 1, 2, 1, &Selected, TRUE, 9, 7, 26, 31, 32), EFI_SUCCESS);
  EXPECT_EQ (Selected, 1U);
  ASSERT_EQ (Boxes ().size (), 1U);
  EXPECT_EQ (Boxes ()[0].Args[11] & 0xFF, 7U);
  EXPECT_EQ (Boxes ()[0].Values, (std::vector<UINT64>{ 0, 1 }));
}

TEST_F (RecoveryFixture, TheCodeConfirmationAsksForFourDecimalDigits)
{
  // No lines were given, so this is refused before the dialog. The dialog would have confirmed, as
  // the fixture presets it to succeed, and the single recorded call below belongs to the next
  // request.
  EXPECT_FALSE (AskRandomCodeConfirmation (FALSE, 0, 2, 9, 0, TRUE, FALSE, 0));
  AnswerCode (EFI_SUCCESS);
  EXPECT_TRUE (AskRandomCodeConfirmation (FALSE, 0, 2, 9, 5, TRUE, FALSE, 2, 3, 8));
  auto  Calls = QzHost::HostDouble ("NOTICE_DIALOG3_PROTOCOL").Calls ("ConfirmRandomCode");
  ASSERT_EQ (Calls.size (), 1U);
  EXPECT_EQ (Calls[0].Args[2], 2U);    // lines
  EXPECT_EQ (Calls[0].Args[4], 4U);    // digits
  EXPECT_EQ (Calls[0].Args[5] & 0xFF, 1U);   // input shown
  EXPECT_EQ (Calls[0].Args[6] & 0xFF, 0U);   // decimal
  EXPECT_EQ (Calls[0].Args[7], 5U);
  AnswerCode (EFI_ABORTED);
  EXPECT_FALSE (AskRandomCodeConfirmation (FALSE, 0, 2, 9, 0, TRUE, FALSE, 1, 3));
  InstallPlatformMode (true);
  // With the first argument TRUE and platform mode on, the question counts as confirmed without
  // being asked. The double is still set to abort here, and its call count stays at 2: one
  // confirmed and one aborted dialog.
  EXPECT_TRUE (AskRandomCodeConfirmation (TRUE, 0, 2, 9, 0, TRUE, FALSE, 1, 3));
  EXPECT_EQ (QzHost::HostDouble ("NOTICE_DIALOG3_PROTOCOL").CallCount ("ConfirmRandomCode"), 2U);
}

//
// Files on a volume.
//
class FileHelpersTest : public RecoveryFixture {
 protected:
  // Replaces the base SetUp () instead of calling it, because the volume has to be in the storage
  // before the core starts. Expecting exactly one file system handle makes sure that mHandle
  // belongs to that volume.
  void SetUp () override
  {
    Post ([this] { mVolume = QzHost::HostStorage ().AddVolume (QzHost::MakePath ({ QzHost::PciRootNode (), QzHost::PciNode (0x1D, 0) })); });
    EFI_HANDLE  *Handles = nullptr;
    UINTN       Count    = 0;
    ASSERT_EQ (gBS->LocateHandleBuffer (ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
    ASSERT_EQ (Count, 1U);
    mHandle = Handles[0];
    // LocateHandleBuffer () allocates the array and leaves it to the caller to free. The handle
    // copied out of it stays valid.
    FreePool (Handles);
    mRoot = OpenVolumeRoot (mHandle);
    ASSERT_NE (mRoot, nullptr);
  }
  void TearDown () override
  {
    // Google Test calls TearDown () even when an assertion in SetUp () failed, so the root may
    // never have been opened.
    if (mRoot != nullptr) {
      mRoot->Close (mRoot);
    }
    RecoveryFixture::TearDown ();
  }
  std::shared_ptr<QzHost::FakeVolume>  mVolume;
  EFI_HANDLE                           mHandle = nullptr;
  EFI_FILE_PROTOCOL                    *mRoot  = nullptr;
};

// The last argument is the largest size accepted: a file of 10 bytes fails with 9 and loads with
// 10. Zero means no limit, as the final read of the same file shows. *Buffer must be NULL on
// entry, and after a successful read of a file with content the caller owns the pool block.
TEST_F (FileHelpersTest, ReadFileToPoolHonoursItsLimits)
{
  mVolume->AddFile (u"\\a.bin", Bytes (10, 0xAB));
  mVolume->AddFile (u"\\empty", {});
  VOID   *Buffer = nullptr;
  UINTN  Size    = 99;
  EXPECT_EQ (ReadFileToPool (mRoot, u"a.bin", &Buffer, &Size, 9), EFI_LOAD_ERROR);
  EXPECT_EQ (Buffer, nullptr);
  ASSERT_EQ (ReadFileToPool (mRoot, u"a.bin", &Buffer, &Size, 10), EFI_SUCCESS);
  EXPECT_EQ (Bytes ((UINT8 *)Buffer, (UINT8 *)Buffer + Size), Bytes (10, 0xAB));
  EXPECT_EQ (ReadFileToPool (mRoot, u"a.bin", &Buffer, &Size, 0), EFI_BAD_BUFFER_SIZE);   // *Buffer not NULL
  FreePool (Buffer);
  // Without this the next call would be refused for a buffer that is not NULL. An empty file then
  // succeeds with no allocation, so there is nothing to free before the following reads.
  Buffer = nullptr;
  ASSERT_EQ (ReadFileToPool (mRoot, u"empty", &Buffer, &Size, 0), EFI_SUCCESS);
  EXPECT_EQ (Buffer, nullptr);
  EXPECT_EQ (Size, 0U);
  EXPECT_EQ (ReadFileToPool (mRoot, u"missing", &Buffer, &Size, 0), EFI_NOT_FOUND);
  EXPECT_EQ (ReadFileFromVolume (mHandle, u"a.bin", &Buffer, &Size, 0), EFI_SUCCESS);
  FreePool (Buffer);
}

// Writing 3 bytes over a file of 100 would leave 97 old ones behind if the data were simply
// written from the start. The file must end where the new content ends. A file that does not exist
// yet is created.
TEST_F (FileHelpersTest, AShorterOverwriteLeavesNoTail)
{
  mVolume->AddFile (u"\\cfg.txt", Bytes (100, 'x'));
  ASSERT_EQ (WriteFileFromBuffer (mRoot, u"cfg.txt", "abc", 3), EFI_SUCCESS);
  EXPECT_EQ (mVolume->Find (u"\\cfg.txt")->Data, (Bytes{ 'a', 'b', 'c' }));
  ASSERT_EQ (WriteFileToVolume (mHandle, u"new.txt", "de", 2), EFI_SUCCESS);
  EXPECT_EQ (mVolume->Find (u"\\new.txt")->Data, (Bytes{ 'd', 'e' }));
}

TEST_F (FileHelpersTest, CreateDirectoryPathMakesTheDirectoriesNotTheFile)
{
  // The last component is taken as a file name and is not created, so the caller can open it for
  // writing afterwards. The second path below uses forward slashes and reaches the same efi
  // directory.
  ASSERT_EQ (CreateDirectoryPath (u"efi\\boot\\bootx64.efi", mRoot), EFI_SUCCESS);
  ASSERT_NE (mVolume->Find (u"\\efi\\boot"), nullptr);
  EXPECT_TRUE (mVolume->Find (u"\\efi\\boot")->Directory);
  EXPECT_EQ (mVolume->Find (u"\\efi\\boot\\bootx64.efi"), nullptr);
  // A leading separator is skipped; what exists is opened, not made again.
  ASSERT_EQ (CreateDirectoryPath (u"/efi/qz/x", mRoot), EFI_SUCCESS);
  EXPECT_NE (mVolume->Find (u"\\efi\\qz"), nullptr);
  EXPECT_NE (mVolume->Find (u"\\efi\\boot"), nullptr);
}

TEST_F (FileHelpersTest, AComponentLongerThanTheNameBufferCreatesNothing)
{
  // The path is worked through from the left. "top" is created before the component of 150
  // characters is met, and it stays behind, empty, when the call fails. A component of 99
  // characters is accepted. The lengths in between are not pinned down by this test.
  std::u16string  Long (150, u'n');
  EXPECT_EQ (CreateDirectoryPath ((u"top\\" + Long + u"\\file").c_str (), mRoot), EFI_BAD_BUFFER_SIZE);
  EXPECT_NE (mVolume->Find (u"\\top"), nullptr);
  EXPECT_TRUE (mVolume->Find (u"\\top")->Children.empty ());
  std::u16string  Fits (99, u'm');
  EXPECT_EQ (CreateDirectoryPath ((Fits + u"\\file").c_str (), mRoot), EFI_SUCCESS);
  EXPECT_NE (mVolume->Find (u"\\" + Fits), nullptr);
}

TEST_F (FileHelpersTest, DeleteTreeGoesOnPastAFailingEntryAndReportsIt)
{
  mVolume->AddFile (u"\\a\\b\\one", { 1 });
  mVolume->AddFile (u"\\a\\two", { 2 });
  mVolume->AddFile (u"\\busy", { 3 });
  mVolume->AddFile (u"\\three", { 4 });
  EFI_FILE_PROTOCOL  *Busy;
  // An open handle keeps "busy" from being deleted. It stands between other entries, so a walk
  // that stopped at the first failure would leave "three" behind. Once the handle is closed the
  // second pass removes it.
  ASSERT_EQ (mRoot->Open (mRoot, &Busy, (CHAR16 *)u"busy", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  EXPECT_TRUE (EFI_ERROR (DeleteTree (mRoot, nullptr, nullptr, 0)));
  Busy->Close (Busy);
  ASSERT_EQ (mVolume->Root.Children.size (), 1U);
  EXPECT_EQ (mVolume->Root.Children[0]->Name, u"busy");
  // The root directory itself survives each pass, which is why the same mRoot can be used for the
  // next call, down to the one on an empty volume.
  EXPECT_EQ (DeleteTree (mRoot, nullptr, nullptr, 0), EFI_SUCCESS);
  EXPECT_TRUE (mVolume->Root.Children.empty ());
  EXPECT_EQ (DeleteTree (mRoot, nullptr, nullptr, 0), EFI_SUCCESS);   // empty
}

TEST_F (FileHelpersTest, DeleteTreeKeepsListedPaths)
{
  mVolume->AddFile (u"\\keep\\me", { 1 });
  mVolume->AddFile (u"\\keep\\notme", { 1 });
  mVolume->AddFile (u"\\drop", { 2 });
  // The list uses forward slashes and the volume backslashes, and both forms must match. The
  // directory "keep" stays because the listed path runs through it, while "notme" beside the
  // listed file goes. Leaving listed entries in place still counts as success.
  CHAR16  *Keep[] = { (CHAR16 *)u"/keep/me" };
  EXPECT_EQ (DeleteTree (mRoot, u"", Keep, 1), EFI_SUCCESS);
  EXPECT_NE (mVolume->Find (u"\\keep\\me"), nullptr);
  EXPECT_EQ (mVolume->Find (u"\\keep\\notme"), nullptr);
  EXPECT_EQ (mVolume->Find (u"\\drop"), nullptr);
}

TEST_F (FileHelpersTest, CopyTreeGoesOnPastAFailingEntryAndReportsIt)
{
  mVolume->AddFile (u"\\src\\d\\f1", { 1, 2 });
  mVolume->AddFile (u"\\src\\clash", { 3 });
  mVolume->AddFile (u"\\src\\z", { 4 });
  // The file "clash" cannot be written over a directory of the same name. The entries "d" and "z"
  // must be copied all the same, and the directory must not be replaced. The error is returned
  // once the walk is over.
  mVolume->AddDirectory (u"\\dst\\clash");   // a directory where the file would go
  EFI_FILE_PROTOCOL  *Src, *Dst;
  ASSERT_EQ (mRoot->Open (mRoot, &Src, (CHAR16 *)u"src", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  ASSERT_EQ (mRoot->Open (mRoot, &Dst, (CHAR16 *)u"dst", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0), EFI_SUCCESS);
  EXPECT_TRUE (EFI_ERROR (CopyTree (Src, Dst)));
  // CopyTree () leaves both directory handles open, so the test closes them itself.
  Src->Close (Src);
  Dst->Close (Dst);
  ASSERT_NE (mVolume->Find (u"\\dst\\d\\f1"), nullptr);
  EXPECT_EQ (mVolume->Find (u"\\dst\\d\\f1")->Data, (Bytes{ 1, 2 }));
  ASSERT_NE (mVolume->Find (u"\\dst\\z"), nullptr);
  EXPECT_TRUE (mVolume->Find (u"\\dst\\clash")->Directory);
}

// The label has to match exactly. One extra character or a different letter case is enough for a
// no, and so is a missing root.
TEST_F (FileHelpersTest, TheLocalRecoveryVolumeIsKnownByItsLabel)
{
  mVolume->Label = u"KD_OXW";
  EXPECT_TRUE (IsLocalRecoveryVolume (mRoot));
  mVolume->Label = u"KD_OXW2";
  EXPECT_FALSE (IsLocalRecoveryVolume (mRoot));
  mVolume->Label = u"kd_oxw";
  EXPECT_FALSE (IsLocalRecoveryVolume (mRoot));
  EXPECT_FALSE (IsLocalRecoveryVolume (nullptr));
}

//
// StartFvImage.
//
TEST_F (RecoveryFixture, StartFvImageLoadsTheFileOfThisDriversVolume)
{
  static constexpr EFI_GUID  kFile = { 0x11223344, 0x5566, 0x7788, { 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00 } };
  EFI_HANDLE  Handle = (EFI_HANDLE)1;
  // The handle must be NULL on entry, so a caller cannot lose an image handle it already holds.
  // The file GUID is required, while load options may be absent.
  EXPECT_EQ (StartFvImage (&kFile, nullptr, 0, &Handle), EFI_INVALID_PARAMETER);
  Handle = nullptr;
  EXPECT_EQ (StartFvImage (nullptr, nullptr, 0, &Handle), EFI_INVALID_PARAMETER);

  EFI_LOADED_IMAGE_PROTOCOL  *Self;
  ASSERT_EQ (gBS->HandleProtocol (gImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Self), EFI_SUCCESS);
  Bytes  Expected = PathBytes (DevicePathFromHandle (Self->DeviceHandle));
  if (!Expected.empty ()) {
    // The end node is cut off so that the file node can follow the path of this driver's own
    // volume. If the volume has no device path, the expected path starts with the file node.
    Expected.resize (Expected.size () - 4);   // without its end node
  }
  // A firmware file node: media type 4, subtype 6 and length 0x14, which is the 4-byte header plus
  // the 16 bytes of the GUID.
  Bytes  FileNode = { 4, 6, 0x14, 0 };
  FileNode.insert (FileNode.end (), (const UINT8 *)&kFile, (const UINT8 *)&kFile + 16);
  Expected.insert (Expected.end (), FileNode.begin (), FileNode.end ());
  Expected.insert (Expected.end (), { 0x7F, 0xFF, 4, 0 });

  Bytes  Seen;
  Bytes  Options;
  // The simulated core starts this function when an image is loaded from exactly the expected
  // path. The options are copied while the image runs, since its loaded-image protocol may be gone
  // afterwards.
  QzHost::HostDxe ().RegisterFile (Expected, { "FvApp", "", [&] (EFI_HANDLE Image, EFI_SYSTEM_TABLE *) -> EFI_STATUS {
    EFI_LOADED_IMAGE_PROTOCOL  *Loaded;
    gBS->HandleProtocol (Image, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
    Options.assign ((UINT8 *)Loaded->LoadOptions, (UINT8 *)Loaded->LoadOptions + Loaded->LoadOptionsSize);
    return EFI_ALREADY_STARTED;
  } });
  static const UINT8  kOptions[] = { 0xF0, 0x00 };
  // The image's own return status comes back unchanged. The handle is filled in even though that
  // status is an error.
  EXPECT_EQ (StartFvImage (&kFile, kOptions, sizeof (kOptions), &Handle), EFI_ALREADY_STARTED);
  EXPECT_NE (Handle, nullptr);
  EXPECT_EQ (Options, (Bytes{ 0xF0, 0x00 }));
}

//
// Paths and conversions.
//
std::string Take (CHAR16 *Text)
{
  std::string  Out = (Text == nullptr) ? "<null>" : Narrow16 (Text);
  if (Text != nullptr) {
    FreePool (Text);
  }
  return Out;
}

TEST (RecoveryPaths, JoinAddsOnlyAMissingSeparator)
{
  // These tests use no fixture, so the POST that provides the pool for the joined strings is
  // started here.
  StartPost ();
  // Just the end of the left part is looked at. "a/" already ends in a separator, so the one that
  // leads "/b" is kept and doubles up. An empty left part does not end in one and gets it, which
  // gives "/y".
  EXPECT_EQ (Take (JoinPath (u"a/", u"/b")), "a//b");
  EXPECT_EQ (Take (JoinPath (u"x", u"y")), "x/y");
  EXPECT_EQ (Take (JoinPath (u"x\\", u"y")), "x\\y");
  EXPECT_EQ (Take (JoinPath (u"", u"y")), "/y");
  // The URL form also turns backslashes into slashes on both sides. With one part missing the
  // other is returned converted and without a separator, and with both missing the result is NULL.
  EXPECT_EQ (Take (JoinUrlPath (u"a\\b", u"c\\d")), "a/b/c/d");
  EXPECT_EQ (Take (JoinUrlPath (nullptr, u"c\\d")), "c/d");
  EXPECT_EQ (Take (JoinUrlPath (u"e\\", nullptr)), "e/");
  EXPECT_EQ (Take (JoinUrlPath (nullptr, nullptr)), "<null>");
}

struct RELATED_CASE {
  const char16_t  *A;
  const char16_t  *B;
  bool            Related;
};

// The test works in both directions: either path may be the prefix of the other. The prefix must
// stop at a separator or at the end, so "a" and "a/b" are related while "a" and "ab" are not. A
// NULL path is related to anything, but an empty one is not related to "x".
TEST (RecoveryPaths, RelatedMeansAPrefixEndingAtASeparator)
{
  for (const auto &Case : std::vector<RELATED_CASE>{
         { u"a/b", u"a/b", true }, { u"a", u"a/b", true }, { u"a/b/c", u"a/b", true }, { u"a/", u"a/bc", true },
         { u"a", u"ab", false }, { u"ab", u"a", false }, { u"a/c", u"a/b", false }, { u"", u"x", false },
         { nullptr, u"x", true }, { u"x", nullptr, true } }) {
    EXPECT_EQ (IsPathRelated ((const CHAR16 *)Case.A, (const CHAR16 *)Case.B), Case.Related)
      << QzHost::Narrow (Case.A ? Case.A : u"<null>") << " / " << QzHost::Narrow (Case.B ? Case.B : u"<null>");
  }
  StartPost ();
  CHAR16  *List[] = { (CHAR16 *)u"efi/qz" };
  // The keep list ignores letter case and the kind of separator. The parent "efi" counts as kept
  // too, because deleting it would take the listed path with it. An absent or empty list keeps
  // nothing.
  EXPECT_TRUE (IsPathInKeepList (u"EFI\\Qz\\App.efi", List, 1));
  EXPECT_TRUE (IsPathInKeepList (u"efi", List, 1));
  EXPECT_FALSE (IsPathInKeepList (u"efi/qzx", List, 1));
  EXPECT_FALSE (IsPathInKeepList (u"efi/qz", List, 0));
  EXPECT_FALSE (IsPathInKeepList (u"efi/qz", nullptr, 1));
}

struct HEX_CASE {
  const char16_t  *Text;
  UINTN           Size;
  EFI_STATUS      Status;
  UINTN           SizeOut;
  Bytes           Out;
};

// Two digits make a byte. An odd last digit becomes the high half, so "ABC" gives 0xAB, 0xC0.
// Reading stops at the first character that is not a hex digit, so "12xz34" gives the single byte
// 0x12. If the buffer is too small, the size comes back as what is needed: 2 for "0A1b".
TEST (RecoveryConversions, HexTextToByteArray)
{
  for (const auto &Case : std::vector<HEX_CASE>{
         { u"0A1b", 4, EFI_SUCCESS, 2, { 0x0A, 0x1B } },
         { u"ABC", 4, EFI_SUCCESS, 2, { 0xAB, 0xC0 } },
         { u"0A1b", 1, EFI_BUFFER_TOO_SMALL, 2, {} },
         { u"12xz34", 4, EFI_SUCCESS, 1, { 0x12 } },
         { u"", 0, EFI_SUCCESS, 0, {} },
         { u"fF", 1, EFI_SUCCESS, 1, { 0xFF } } }) {
    // One byte more than the largest size in the table, so that Out[Case.Size] is always a byte
    // outside the buffer the function was told about. It must keep its 0xEE even when the call
    // fails.
    UINT8  Out[5];
    std::memset (Out, 0xEE, sizeof (Out));
    UINTN  Size = Case.Size;
    EXPECT_EQ (HexTextToByteArray (Out, &Size, (const CHAR16 *)Case.Text), Case.Status) << QzHost::Narrow (Case.Text);
    EXPECT_EQ (Size, Case.SizeOut) << QzHost::Narrow (Case.Text);
    EXPECT_EQ (Bytes (Out, Out + Case.Out.size ()), Case.Out) << QzHost::Narrow (Case.Text);
    EXPECT_EQ (Out[Case.Size], 0xEE) << "sentinel after " << QzHost::Narrow (Case.Text);
  }
  UINTN  Size = 4;
  EXPECT_EQ (HexTextToByteArray (nullptr, &Size, u"ab"), EFI_INVALID_PARAMETER);
}

TEST (RecoveryConversions, AsciiToUnicodeAndReversedCopy)
{
  // Room for three characters and the terminator. The last argument counts bytes, 8 here, so
  // copying 4 characters would need 10 and is refused. A source shorter than the requested count
  // ends the copy early, as "a" shows.
  CHAR16  Text[4];
  ASSERT_EQ (CopyAsciiToUnicodeN ("abcdef", 3, Text, sizeof (Text)), EFI_SUCCESS);
  EXPECT_EQ (QzHost::Narrow ((const char16_t *)Text), "abc");
  EXPECT_EQ (CopyAsciiToUnicodeN ("abcdef", 4, Text, sizeof (Text)), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ (CopyAsciiToUnicodeN ("a", 3, Text, sizeof (Text)), EFI_SUCCESS);
  EXPECT_EQ (QzHost::Narrow ((const char16_t *)Text), "a");

  UINT8        Out[4];
  const UINT8  In[4] = { 1, 2, 3, 4 };
  // Source and destination sizes must be equal and not zero. A destination of 3 bytes for 4 is a
  // size error and not a shortened copy, while a zero size or a NULL buffer is an invalid
  // parameter.
  ASSERT_EQ (CopyReversed (Out, 4, In, 4), EFI_SUCCESS);
  EXPECT_EQ (Bytes (Out, Out + 4), (Bytes{ 4, 3, 2, 1 }));
  EXPECT_EQ (CopyReversed (Out, 3, In, 4), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ (CopyReversed (Out, 0, In, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ (CopyReversed (nullptr, 4, In, 4), EFI_INVALID_PARAMETER);
}

}  // namespace
