/** @file  Fuzz target: BootSequenceDxe over OS-writable input: the start-up check of the boot lists
           and the user re-ordering over fuzzed records, BootOrder and BootNext, and the class
           placement pass over fuzzed Boot#### options with one class node. The check writes
           nothing and installs at most one marker (always one for a damaged record); a refused
           re-ordering leaves the record as it was, an applied one is the same entries settled;
           the placement pass leaves every valid record valid and adds no repeat to BootOrder;
           both repairs (the legacy one over a fuzzed BBS table) leave a valid record whatever
           was stored, and each sends its ready signal. **/
#include <FuzzDxePlatform.h>

#include "BootSequenceInternal.h"
#include "BootSequenceFuzzState.h"
#include <FullBootRequired.h>
#include <PrintLib.h>
#include <Protocol/LegacyBios.h>

#include <algorithm>
#include <map>

using namespace QzFuzz;

namespace {

constexpr size_t  kRecordSize = sizeof (BOOT_ORDER_RECORD);

// The class protocol lives for the process: the library keeps its pointer once found.
BOOT_DEVICE_CLASS_PROTOCOL  mClasses;
LIST_ENTRY                  mUefiList, mLegacyList;
BOOT_CLASS_NODE             mNode;
Bytes                       mNodePath;

// The legacy BIOS of the legacy repair: its BBS table is input (the count stays within it).
EFI_LEGACY_BIOS_PROTOCOL  mLegacyBios;
BBS_TABLE                 mBbs[32];
UINT16                    mBbsCount;

EFI_STATUS EFIAPI
FuzzGetBbsInfo (EFI_LEGACY_BIOS_PROTOCOL *, UINT16 *HddCount, HDD_INFO **HddInfo, UINT16 *BbsCount, BBS_TABLE **BbsTable)
{
  *HddCount = 0;
  *HddInfo  = nullptr;
  *BbsCount = mBbsCount;
  *BbsTable = mBbs;
  return EFI_SUCCESS;
}

// Ready signals installed since the log position From.
size_t
ReadySignals (const EFI_GUID &Guid, size_t From)
{
  size_t  Count = 0;
  for (size_t Index = From; Index < Core ().InstallLog ().size (); Index++) {
    Count += QzHost::GuidEqual (Core ().InstallLog ()[Index].Protocol, Guid) &&
             (Core ().InstallLog ()[Index].What == QzHost::DxeCore::Install::Kind::Install);
  }
  return Count;
}

void
CheckStoredRecord (const std::u16string &Name, const char *What)
{
  bool   Found;
  Bytes  After = VariableBytes (Name, gQzVendorVariableGuid, &Found);
  FUZZ_CHECK (!Found || IsBootOrderRecordValid (After.data (), After.size ()), What);
}

void
CheckApplyUserOrder (const Bytes &Data)
{
  if (Data.size () != kRecordSize) {
    return;
  }
  BOOT_ORDER_RECORD  Record, Before;
  std::memcpy (&Record, Data.data (), kRecordSize);
  Before = Record;
  bool  Valid   = IsBootOrderRecordValid (&Before, kRecordSize);
  bool  Changed = ApplyUserOrder (&Record) != FALSE;
  if (!Valid) {
    FUZZ_CHECK (!Changed && (std::memcmp (&Record, &Before, kRecordSize) == 0), "a damaged record was re-ordered");
    return;
  }
  FUZZ_CHECK (Record.Count == Before.Count, "the count changed");
  bool  Differs = false;
  for (UINTN Index = 0; Index < Record.Count; Index++) {
    UINTN  From = (UINTN)Before.Order[Index] - 1;
    FUZZ_CHECK (Record.Order[Index] == Index + 1, "the record is not settled");
    FUZZ_CHECK (BootOrderRecordNumber (&Record, Index) == BootOrderRecordNumber (&Before, From), "an entry came from elsewhere");
    FUZZ_CHECK (Record.EntryEnabled[Index] == Before.EntryEnabled[From], "an enable flag did not travel");
    Differs = Differs || (BootOrderRecordNumber (&Record, Index) != BootOrderRecordNumber (&Before, Index));
  }
  FUZZ_CHECK (Changed == Differs, "the result does not say whether the numbers changed");
  FUZZ_CHECK (IsBootOrderRecordValid (&Record, kRecordSize), "the settled record is not valid");
}

std::map<UINT16, unsigned>
BootOrderCounts ()
{
  std::map<UINT16, unsigned>  Counts;
  Bytes                       Order = VariableBytes (BOOT_ORDER_VARIABLE, gEfiGlobalVariableGuid);
  for (size_t At = 0; At + 1 < Order.size (); At += 2) {
    Counts[(UINT16)(Order[At] | (Order[At + 1] << 8))]++;
  }
  return Counts;
}

// The pass adds no repeat to BootOrder: a number is listed at most as often as before, a new one once.
void
CheckNoRepeatAdded (const std::map<UINT16, unsigned> &Before)
{
  for (const auto &[Number, Count] : BootOrderCounts ()) {
    auto  It = Before.find (Number);
    FUZZ_CHECK (Count <= ((It == Before.end ()) ? 1u : std::max (It->second, 1u)), "the placement listed a number twice");
  }
}

void
CheckRecordStaysValid (const std::u16string &Name, bool WasValid)
{
  bool   Found;
  Bytes  After = VariableBytes (Name, gQzVendorVariableGuid, &Found);
  if (WasValid && Found) {
    FUZZ_CHECK (IsBootOrderRecordValid (After.data (), After.size ()), "the placement left an invalid record");
  }
}

void
SetUpClass (FuzzInput &In)
{
  std::memset (&mClasses, 0, sizeof (mClasses));
  std::memset (&mNode, 0, sizeof (mNode));
  InitializeListHead (&mUefiList);
  InitializeListHead (&mLegacyList);
  mClasses.UefiClassList   = &mUefiList;
  mClasses.LegacyClassList = &mLegacyList;
  // The node is the platform's, not outside input: one of a few well-formed class prefixes.
  static const Bytes  kPrefixes[] = {
    { 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x01, 0x01, 0x06, 0x00, 0x00, 0x17, 0x7F, 0xFF, 0x04, 0x00 },
    { 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x01, 0x01, 0x06, 0x00, 0x00, 0x17,
      0x03, 0x12, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00 },
    { 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00 },
  };
  mNodePath = kPrefixes[In.U8 () % 3];
  mNode.ClassKey = In.U64 ();
  mNode.Class    = In.U8 ();
  mNode.Enabled  = In.Bool ();
  mNode.Managed  = TRUE;
  mNode.Path     = (EFI_DEVICE_PATH_PROTOCOL *)mNodePath.data ();
  InsertTailList ((In.U8 () & 1) ? &mLegacyList : &mUefiList, &mNode.Link);
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  uint8_t    Flags  = In.U8 ();
  Bytes      Uefi   = In.Field (256);
  Bytes      Legacy = In.Field (256);
  Bytes      Order  = In.Field (64);
  Bytes      Next   = In.Field (8);

  StartDxePost (RunLibraryConstructors);
  CheckApplyUserOrder (Uefi);
  CheckApplyUserOrder (Legacy);
  ZeroMem (mClassState, sizeof (mClassState));
  bool  HasUefi   = (Flags & 1) && !EFI_ERROR (SetVariable (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, kNvBsRt, Uefi));
  bool  HasLegacy = (Flags & 2) && !EFI_ERROR (SetVariable (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, kNvBsRt, Legacy));
  bool  HasOrder  = (Flags & 4) && !EFI_ERROR (SetVariable (BOOT_ORDER_VARIABLE, gEfiGlobalVariableGuid, kNvBsRt, Order));
  if (Flags & 8) {
    SetVariable (BOOT_NEXT_VARIABLE, gEfiGlobalVariableGuid, kNvBsRt, Next);
  }
  bool  UefiValid   = HasUefi && IsBootOrderRecordValid (Uefi.data (), Uefi.size ());
  bool  LegacyValid = HasLegacy && IsBootOrderRecordValid (Legacy.data (), Legacy.size ());

  size_t  Writes = Store ().Writes ().size ();
  CheckBootListConsistency ();
  size_t  Markers = Core ().HandlesWith (gFullBootRequiredProtocolGuid).size ();
  FUZZ_CHECK (Store ().Writes ().size () == Writes, "the check wrote a variable");
  FUZZ_CHECK (Markers <= 1, "more than one full-boot marker");
  FUZZ_CHECK (Markers == 1 || (UefiValid && LegacyValid && HasOrder), "a damaged or missing list did not force a full boot");

  // The placement pass over fuzzed options: up to four Boot#### variables listed in BootOrder.
  for (unsigned Index = 0; Index < 4 && !In.Empty (); Index++) {
    UINT16  Number = In.U16 () & 0x000F;
    Bytes   Image  = In.Field (512);
    CHAR16  Name[16];
    UnicodeSPrint (Name, sizeof (Name), u"Boot%04x", (UINTN)Number);
    SetVariable ((const char16_t *)Name, gEfiGlobalVariableGuid, kNvBsRt, Image);
  }
  SetUpClass (In);
  EFI_HANDLE  Handle = nullptr;
  gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)&gBootDeviceClassProtocolGuid, EFI_NATIVE_INTERFACE, &mClasses);
  for (UINTN Kind = 0; Kind < CLASS_KIND_COUNT; Kind++) {
    std::map<UINT16, unsigned>  Before = BootOrderCounts ();
    MergeClassNodes (ClassListOfKind (&mClasses, Kind), &mClassState[Kind].ModuleList, Kind, nullptr);
    CheckNoRepeatAdded (Before);
  }
  CheckRecordStaysValid (UEFI_BOOT_ORDER_VARIABLE, UefiValid);
  CheckRecordStaysValid (LEGACY_BOOT_ORDER_VARIABLE, LegacyValid);

  // The UEFI repair over the same fuzzed record and options: whatever was stored, the record it
  // leaves is a valid 104-byte record, and the ready signal is sent.
  if (Flags & 16) {
    SetVariable (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, kNvBsRt, Uefi);
  }
  mUefiBootOptionsRefreshed = FALSE;
  size_t  From = Core ().InstallLog ().size ();
  UpdateUefiBootOrder ();
  CheckStoredRecord (UEFI_BOOT_ORDER_VARIABLE, "the repair left an invalid record");
  FUZZ_CHECK (ReadySignals (gUefiBootOrderReadySignalGuid, From) == 1, "the UEFI ready signal was not sent once");

  // The legacy repair over the fuzzed legacy record and a fuzzed BBS table.
  if (Flags & 32) {
    SetVariable (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, kNvBsRt, Legacy);
  }
  std::memset (mBbs, 0, sizeof (mBbs));
  Bytes  Table = In.Field (sizeof (mBbs));
  if (!Table.empty ()) {
    std::memcpy (mBbs, Table.data (), Table.size ());
  }
  mBbsCount = (UINT16)(In.U8 () % (ARRAY_SIZE (mBbs) + 1));
  std::memset (&mLegacyBios, 0, sizeof (mLegacyBios));
  mLegacyBios.GetBbsInfo = FuzzGetBbsInfo;
  EFI_HANDLE  BiosHandle = nullptr;
  gBS->InstallProtocolInterface (&BiosHandle, (EFI_GUID *)&gEfiLegacyBiosProtocolGuid, EFI_NATIVE_INTERFACE, &mLegacyBios);
  From = Core ().InstallLog ().size ();
  UpdateLegacyBootOrder ();
  CheckStoredRecord (LEGACY_BOOT_ORDER_VARIABLE, "the legacy repair left an invalid record");
  FUZZ_CHECK (ReadySignals (gLegacyBootOrderReadySignalGuid, From) == 1, "the legacy ready signal was not sent once");

  ReleaseBootSequenceState ();
  return 0;
}
