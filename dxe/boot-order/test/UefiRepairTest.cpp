/** @file  The UEFI boot-order repair (white-box): the network partition, the plain-order step's
           bounds, the fix-up listener's re-order, and UpdateUefiBootOrder over successive POSTs
           on one NV store (default build, damaged records, write and rebuild conditions, one
           ready signal per run). **/
#include "BootSequenceFixture.h"

using namespace BootSequenceTest;

namespace {

// A network option (IPv4 load file) under Number.
void PutNetworkOption (UINT16 Number)
{
  Bytes  FilePath = Path ({ PciRootNode (), PciNode (3, 0), MacNode (), Ipv4Node () });
  PutVar (BootName (Number), gEfiGlobalVariableGuid,
          Concat ({ LoadOptionImage (LOAD_OPTION_ACTIVE, u"Network", FilePath), Trailer (0) }));
}

// A disk option on a file path of its own.
void PutDiskOption (UINT16 Number)
{
  // The number goes into the file name, so options 2 and 3 get \EFI\Disk2.efi and \EFI\Disk3.efi
  // and no two of them share a path.
  Bytes  FilePath = Path ({ FileNode (u"\\EFI\\Disk" + QzHost::Widen (std::to_string (Number)) + u".efi") });
  PutVar (BootName (Number), gEfiGlobalVariableGuid,
          Concat ({ LoadOptionImage (LOAD_OPTION_ACTIVE, u"Disk", FilePath), Trailer (0) }));
}

// Takes just the first Count flags, in entry order, so they line up with RecordNumbers. Count must
// not exceed the flag array, or the range would run past it.
std::vector<UINT8> EnabledFlags (const BOOT_ORDER_RECORD &Record)
{
  return std::vector<UINT8> (Record.EntryEnabled, Record.EntryEnabled + Record.Count);
}

// Counts installations of Guid in this POST (the signals are protocol installations).
struct SignalCounter {
  UINTN  Count = 0;
  VOID   *Registration = nullptr;
  // Runs inside the notification, after the count went up, so a test can change the NV store while
  // the signalling code is still in its call. Left empty, the signal is only counted.
  std::function<void ()>  OnSignal;

  static VOID EFIAPI Notify (EFI_EVENT, VOID *Context)
  {
    // Context is the counter's own address, handed over in the constructor, so the object must
    // stay alive and in place for as long as the signal can come.
    auto  *Self = (SignalCounter *)Context;
    Self->Count++;
    if (Self->OnSignal) {
      Self->OnSignal ();
    }
  }

  // Create the counter before the code that signals: installations made before the registration do
  // not raise the event and would be missed.
  explicit SignalCounter (const EFI_GUID &Guid)
  {
    EFI_EVENT  Event = nullptr;
    EXPECT_EQ (gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, this, &Event), EFI_SUCCESS);
    EXPECT_EQ (gBS->RegisterProtocolNotify ((EFI_GUID *)&Guid, Event, &Registration), EFI_SUCCESS);
  }
};

//
// MoveUefiNetworkEntriesLast.
//
struct MOVE_CASE {
  const char  *Label;
  // GoogleTest finds this by argument-dependent lookup and prints the label for a failing case in
  // place of the struct's raw bytes.
  friend void PrintTo (const MOVE_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  std::vector<UINT16>  Network, Disk;            // options present (others unreadable)
  BOOT_ORDER_RECORD    Record;
  // The expected return value; Numbers and Enabled below are the expected entries after the call,
  // index by index.
  BOOLEAN              Moved;
  std::vector<UINT16>  Numbers;
  std::vector<UINT8>   Enabled;
};

class MoveNetworkTable : public ::testing::TestWithParam<MOVE_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

// Works on a copy taken by value, so it can wrap a MakeRecord call directly in a case table.
BOOT_ORDER_RECORD UserOrdered (BOOT_ORDER_RECORD Record) { Record.UserOrdered = 1; return Record; }

// Both groups keep their inner order and each flag follows its number. In NetDiskNetDisk, 1 and 3
// are network options, so 1, 2, 3, 4 becomes 2, 4, 1, 3; the cleared flag of number 2 goes from
// second place to first, giving 0, 1, 1, 1.
TEST_P (MoveNetworkTable, StablePartitionWithTheFlags)
{
  const MOVE_CASE    &Case = GetParam ();
  BOOT_ORDER_RECORD  Record = Case.Record;

  for (UINT16 Number : Case.Network) {
    PutNetworkOption (Number);
  }
  for (UINT16 Number : Case.Disk) {
    PutDiskOption (Number);
  }
  EXPECT_EQ (MoveUefiNetworkEntriesLast (&Record), Case.Moved);
  EXPECT_EQ (RecordNumbers (Record), Case.Numbers);
  EXPECT_EQ (EnabledFlags (Record), Case.Enabled);
  EXPECT_TRUE (IsBootOrderRecordValid (&Record, sizeof (Record)));
}

// In UnreadableCountsAsNotNetwork no option variable exists for 9, so it goes ahead of network
// option 1 and takes its 0 flag along. AllNetwork and NoNetwork expect FALSE because one group is
// empty and nothing can change place.
INSTANTIATE_TEST_SUITE_P (Move, MoveNetworkTable, ::testing::Values (
  MOVE_CASE { "NetDiskNetDisk", { 1, 3 }, { 2, 4 }, MakeRecord ({ 1, 2, 3, 4 }, {}, { 1, 0, 1, 1 }), TRUE, { 2, 4, 1, 3 }, { 0, 1, 1, 1 } },
  MOVE_CASE { "AllNetwork", { 1, 2 }, {}, MakeRecord ({ 1, 2 }, {}, { 0, 1 }), FALSE, { 1, 2 }, { 0, 1 } },
  MOVE_CASE { "NoNetwork", {}, { 1, 2 }, MakeRecord ({ 1, 2 }), FALSE, { 1, 2 }, { 1, 1 } },
  MOVE_CASE { "UnreadableCountsAsNotNetwork", { 1 }, {}, MakeRecord ({ 1, 9 }, {}, { 1, 0 }), TRUE, { 9, 1 }, { 0, 1 } },
  MOVE_CASE { "UserOrderedStays", { 1 }, { 2 }, UserOrdered (MakeRecord ({ 1, 2 })), FALSE, { 1, 2 }, { 1, 1 } },
  MOVE_CASE { "CountZero", {}, {}, MakeRecord ({}), FALSE, {}, {} }), CaseName<MOVE_CASE>);

//
// ApplyPlainEntryOrder bounds.
//
std::vector<CLASS_ORDER_ENTRY> PlainNumbers (size_t Count, UINT16 First)
{
  std::vector<CLASS_ORDER_ENTRY>  Out (Count);
  for (size_t Index = 0; Index < Count; Index++) {
    // Numbers run upwards from First: PlainNumbers (3, 1) gives 1, 2, 3.
    SetClassEntry (&Out[Index], 0, (UINT16)(First + Index), nullptr, nullptr);
  }
  return Out;
}

TEST (PlainEntryOrder, BoundsAndExchange)
{
  StartPost ();
  // More appended class entries than plain entries: nothing, no wrapped loop.
  BOOT_ORDER_RECORD  Record = MakeRecord ({ 3, 2, 1 });
  auto               Plain  = PlainNumbers (2, 1);
  // Two plain entries less three appended ones would wrap in unsigned arithmetic, so the call must
  // give up before it touches the record.
  EXPECT_FALSE (ApplyPlainEntryOrder (&Record, Plain.data (), Plain.size (), 3));
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16>{ 3, 2, 1 }));

  // 30 plain entries over a 3-entry record: only the record's entries are visited.
  Plain = PlainNumbers (30, 1);
  // The cleared flag belongs to number 2, which stays in the middle while 3 and 1 change places.
  Record = MakeRecord ({ 3, 2, 1 }, {}, { 1, 0, 1 });
  EXPECT_TRUE (ApplyPlainEntryOrder (&Record, Plain.data (), Plain.size (), 0));
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16>{ 1, 2, 3 }));
  EXPECT_EQ (EnabledFlags (Record), (std::vector<UINT8>{ 1, 0, 1 })) << "each flag moves with its number";
  EXPECT_TRUE (IsBootOrderRecordValid (&Record, sizeof (Record)));

  // A appended class entries leave the last A plain entries unplaced.
  Record = MakeRecord ({ 3, 2, 1 });
  Plain  = PlainNumbers (3, 1);
  // Three plain entries less two appended ones leave only number 1 to place. It is exchanged with
  // the 3 at the top, which gives 1, 2, 3; inserting it there would give 1, 3, 2.
  EXPECT_TRUE (ApplyPlainEntryOrder (&Record, Plain.data (), Plain.size (), 2));
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16>{ 1, 2, 3 }));
}

//
// OfferUefiOrderFixup.
//
struct FIXUP_CASE {
  const char  *Label;
  friend void PrintTo (const FIXUP_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  // Serves both as the caller's record and as the stored variable that the listener finds.
  BOOT_ORDER_RECORD    Record;
  int                  Listener;      // 0 none, 1 moves entry 0 last (with its flag), 2 writes 103 bytes, 3 another Count
  // How often the fix-up signal is expected: once even without a listener, and not at all for a
  // user-ordered record.
  UINTN                Signals;
  std::vector<UINT16>  Numbers;
  std::vector<UINT8>   Enabled;
};

class FixupTable : public ::testing::TestWithParam<FIXUP_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (FixupTable, AdoptsEachNumberWithItsFlag)
{
  const FIXUP_CASE   &Case   = GetParam ();
  BOOT_ORDER_RECORD  Record  = Case.Record;
  SignalCounter      Counter (gUefiBootOrderFixupSignalGuid);

  // The listener works on the variable and not on the local record, so the variable has to exist
  // before the signal is raised.
  PutRecord (UEFI_BOOT_ORDER_VARIABLE, Record);
  Counter.OnSignal = [&Case] {
    BOOT_ORDER_RECORD  Stored = GetRecord (UEFI_BOOT_ORDER_VARIABLE);
    if (Case.Listener == 1) {
      BOOT_ORDER_RECORD  Moved = Stored;
      for (UINTN Index = 0; Index < Stored.Count; Index++) {
        // Rotates the entries up by one: 1, 2, 3 becomes 2, 3, 1 and the flags 0, 1, 1 become 1,
        // 1, 0. With a Count of zero the loop body, and so the modulo, is not reached.
        UINTN  From = (Index + 1) % Stored.Count;
        SetBootOrderRecordNumber (&Moved, Index, BootOrderRecordNumber (&Stored, From));
        Moved.EntryEnabled[Index] = Stored.EntryEnabled[From];
      }
      Moved.UserOrdered = 1;            // not adopted
      // Swaps two positions in the stored Order as well; the check that Record.Order[0] is still 1
      // shows that this did not reach the caller's record.
      Moved.Order[0] = 2; Moved.Order[1] = 1;
      PutRecord (UEFI_BOOT_ORDER_VARIABLE, Moved);
    } else if (Case.Listener == 2) {
      // One byte short of a full record, with the numbers in another order so that a wrongly
      // adopted one would show up in the result.
      Bytes  Short = RecordBytes (MakeRecord ({ 3, 1, 2 }));
      Short.pop_back ();
      PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Short);
    } else if (Case.Listener == 3) {
      PutRecord (UEFI_BOOT_ORDER_VARIABLE, MakeRecord ({ 3, 1 }));
    }
  };
  OfferUefiOrderFixup (&Record);
  EXPECT_EQ (Counter.Count, Case.Signals);
  EXPECT_EQ (RecordNumbers (Record), Case.Numbers);
  EXPECT_EQ (EnabledFlags (Record), Case.Enabled);
  EXPECT_EQ (Record.UserOrdered, Case.Record.UserOrdered);
  EXPECT_EQ (Record.Order[0], 1) << "Order is the record's own";
}

// UserOrderedNoSignal has the re-ordering listener attached on purpose: unchanged entries and a
// count of 0 together show that it was not called.
INSTANTIATE_TEST_SUITE_P (Fixup, FixupTable, ::testing::Values (
  FIXUP_CASE { "NoListener", MakeRecord ({ 1, 2, 3 }, {}, { 0, 1, 1 }), 0, 1, { 1, 2, 3 }, { 0, 1, 1 } },
  FIXUP_CASE { "ListenerMovesDisabledFirstLast", MakeRecord ({ 1, 2, 3 }, {}, { 0, 1, 1 }), 1, 1, { 2, 3, 1 }, { 1, 1, 0 } },
  FIXUP_CASE { "StoredOf103Bytes", MakeRecord ({ 1, 2, 3 }), 2, 1, { 1, 2, 3 }, { 1, 1, 1 } },
  FIXUP_CASE { "StoredOfAnotherCount", MakeRecord ({ 1, 2, 3 }), 3, 1, { 1, 2, 3 }, { 1, 1, 1 } },
  FIXUP_CASE { "UserOrderedNoSignal", UserOrdered (MakeRecord ({ 1, 2, 3 })), 1, 0, { 1, 2, 3 }, { 1, 1, 1 } }), CaseName<FIXUP_CASE>);

//
// UpdateUefiBootOrder over POSTs on one NV store.
//
class UefiRepairPosts : public ::testing::Test {
 protected:
  void SetUp () override { StartPost (); }
  void TearDown () override { ReleaseModuleState (); }

  static void ReleaseModuleState () { ReleaseBootState (); }

  // The module's state is released before the reset, so that the next POST has only the NV
  // variables to work from.
  static void NextPost ()
  {
    ReleaseModuleState ();
    ResetIntoNextPost ();
  }

  // One run: the ready signals seen, and whether the record was written.
  static UINTN Run (bool *Written = nullptr)
  {
    SignalCounter  Ready (gUefiBootOrderReadySignalGuid);
    Bytes          Before = HasVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid) ? GetVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid) : Bytes ();
    UpdateUefiBootOrder ();
    // Compares the bytes before and after the run, so rewriting an identical record reads as not
    // written. A missing variable counts as empty before the run and as not written after it.
    if (Written != nullptr) {
      *Written = !HasVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid) ? false
                 : (GetVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid) != Before);
    }
    return Ready.Count;
  }
};

TEST_F (UefiRepairPosts, DefaultBuildThenSettledThenNewAndGoneOptions)
{
  bool  Written = false;

  // POST 1: no record: plain options in BootOrder order, network last, BootOrder rebuilt.
  PutNetworkOption (1);
  PutDiskOption (2);
  PutDiskOption (3);
  PutOrder (BOOT_ORDER_VARIABLE, { 1, 2, 3 });
  EXPECT_EQ (Run (&Written), 1u);
  BOOT_ORDER_RECORD  Record = GetRecord (UEFI_BOOT_ORDER_VARIABLE);
  // BootOrder gave 1, 2, 3; network option 1 goes behind the two disks, which keep their order.
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16>{ 2, 3, 1 }));
  EXPECT_EQ (EnabledFlags (Record), (std::vector<UINT8>{ 1, 1, 1 }));
  EXPECT_EQ (Record.UserOrdered, 0);
  EXPECT_TRUE (IsBootOrderRecordValid (&Record, sizeof (Record)));
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16>{ 2, 3, 1 }));

  // POST 2: all in step: nothing written; the user's disabled entry keeps its flag.
  Record.EntryEnabled[1] = 0;
  PutRecord (UEFI_BOOT_ORDER_VARIABLE, Record);
  NextPost ();
  EXPECT_EQ (Run (&Written), 1u);
  EXPECT_FALSE (Written);
  EXPECT_EQ (EnabledFlags (GetRecord (UEFI_BOOT_ORDER_VARIABLE)), (std::vector<UINT8>{ 1, 0, 1 }));

  // POST 3: a new disk option is appended (before the network one), a gone one dropped.
  PutDiskOption (4);
  // A size of zero deletes the variable. BootOrder below still lists 3, so the repair has to
  // notice for itself that the option is gone.
  gRT->SetVariable ((CHAR16 *)BootName (3).c_str (), (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, nullptr);
  PutOrder (BOOT_ORDER_VARIABLE, { 2, 3, 1, 4 });
  NextPost ();
  EXPECT_EQ (Run (&Written), 1u);
  EXPECT_TRUE (Written);
  Record = GetRecord (UEFI_BOOT_ORDER_VARIABLE);
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16>{ 2, 4, 1 }));
  EXPECT_TRUE (IsBootOrderRecordValid (&Record, sizeof (Record))) << "bytes beyond Count cleared";
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16>{ 2, 4, 1 }));

  // POST 4: a user re-order in Setup (entry 2 to the top) is applied and marked.
  Record.Order[0] = 2; Record.Order[1] = 1;
  PutRecord (UEFI_BOOT_ORDER_VARIABLE, Record);
  NextPost ();
  EXPECT_EQ (Run (), 1u);
  Record = GetRecord (UEFI_BOOT_ORDER_VARIABLE);
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16>{ 4, 2, 1 }));
  EXPECT_EQ (Record.UserOrdered, 1);
  EXPECT_EQ (Record.Order[0], 1);
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16>{ 4, 2, 1 }));
}

struct DAMAGED_CASE {
  const char  *Label;
  friend void PrintTo (const DAMAGED_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  Bytes  Stored;
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class DamagedRecord : public UefiRepairPosts, public ::testing::WithParamInterface<DAMAGED_CASE> {};

// Only Count is overwritten, after a valid one-entry record was made. 26 is the first value above
// the 25 positions that Order has.
Bytes WithCount (UINT16 Count) { BOOT_ORDER_RECORD R = MakeRecord ({ 9 }); R.Count = Count; return RecordBytes (R); }
// With two entries the valid positions are 1 and 2, so both 0 and 9 are out of range.
Bytes OrderZeroNine () { return RecordBytes (MakeRecord ({ 9, 8 }, { 0, 9 })); }
Bytes TooShort () { Bytes B = RecordBytes (MakeRecord ({ 9 })); B.pop_back (); return B; }

TEST_P (DamagedRecord, RebuiltWithDefaults)
{
  PutDiskOption (2);
  PutDiskOption (3);
  // The damaged records name options 8 and 9, which do not exist here, so a result of 3, 2 can
  // come only from BootOrder.
  PutOrder (BOOT_ORDER_VARIABLE, { 3, 2 });
  PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, GetParam ().Stored);
  EXPECT_EQ (Run (), 1u);
  BOOT_ORDER_RECORD  Record = GetRecord (UEFI_BOOT_ORDER_VARIABLE);
  // Matters most for Bytes103: the short variable must be replaced by one of full size.
  EXPECT_EQ (GetVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid).size (), sizeof (BOOT_ORDER_RECORD));
  EXPECT_TRUE (IsBootOrderRecordValid (&Record, sizeof (Record)));
  EXPECT_EQ (RecordNumbers (Record), (std::vector<UINT16>{ 3, 2 }));
}

INSTANTIATE_TEST_SUITE_P (Damaged, DamagedRecord, ::testing::Values (
  DAMAGED_CASE { "Count200", WithCount (200) },
  DAMAGED_CASE { "Count26", WithCount (26) },
  DAMAGED_CASE { "OrderZeroNine", OrderZeroNine () },
  DAMAGED_CASE { "Bytes103", TooShort () },
  DAMAGED_CASE { "CountZero", WithCount (0) }), CaseName<DAMAGED_CASE>);

TEST_F (UefiRepairPosts, NoOptionsStillSignalsReadyOnce)
{
  // The test puts no option, BootOrder or record beforehand, so the signal must not depend on
  // there being entries to list.
  EXPECT_EQ (Run (), 1u);
  EXPECT_EQ (GetRecord (UEFI_BOOT_ORDER_VARIABLE).Count, 0);
}

}  // namespace
