/** @file  Damaged boot-order records (OS-writable variables): every reader treats them like missing
           records, indexes nothing with their bytes, and leaves them as stored. **/
#include "BootOptionsFixture.h"
#include <LegacyBootOptions.h>

using namespace BootOptionsTest;

namespace {

// Stores sound and damaged record bytes and checks first ReadBootOrderRecord itself, then the
// library calls that depend on the records. Sound rows run through the same test bodies with
// different expectations, which shows that the chosen option numbers do make a difference when a
// record is accepted. The second test runs in sequence: queries first, then the rebuild, then the
// removals that change what is stored.
struct DAMAGE_CASE {
  const char  *Label;
  friend void PrintTo (const DAMAGE_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  Bytes       Stored;
  EFI_STATUS  Status;      // ReadBootOrderRecord
};

// Entries 1 and 2, the second disabled by the user: a sound record answers for it.
Bytes Base (std::initializer_list<UINT8> Order = {})
{
  return RecordBytes (MakeRecord ({ 1, 2 }, Order, { 1, 0 }));
}

// Changes just the count, low byte first (200 is stored as 200, 0), so nothing else in the record
// can cause the refusal.
Bytes WithCount (UINT16 Count)
{
  Bytes  Data = Base ();
  Data[0] = (uint8_t)Count;
  Data[1] = (uint8_t)(Count >> 8);
  return Data;
}

Bytes WithOrderByte (size_t Index, uint8_t Value)
{
  Bytes  Data = Base ();
  // The order bytes follow the two-byte count. Index 10 therefore changes byte 12, well past the
  // two entries in use.
  Data[2 + Index] = Value;
  return Data;
}

Bytes Resized (size_t Size)
{
  Bytes  Data = Base ();
  // Cuts the record short or pads it with zeros; the bytes that remain are still sound.
  Data.resize (Size, 0);
  return Data;
}

// With two entries the order bytes must be 1 and 2, each once: { 1, 0 }, { 3, 2 }, { 1, 255 } and
// { 1, 1 } are refused, { 2, 1 } passes. A nonzero order byte after the last entry is refused too.
const std::vector<DAMAGE_CASE>  kDamage = {
  { "Count200",          WithCount (200),         EFI_VOLUME_CORRUPTED },
  { "Count26",           WithCount (26),          EFI_VOLUME_CORRUPTED },
  { "OrderZero",         WithOrderByte (1, 0),    EFI_VOLUME_CORRUPTED },
  { "OrderAboveCount",   WithOrderByte (0, 3),    EFI_VOLUME_CORRUPTED },
  { "OrderByte255",      WithOrderByte (1, 255),  EFI_VOLUME_CORRUPTED },
  { "Size103",           Resized (103),           EFI_VOLUME_CORRUPTED },
  { "Size105",           Resized (105),           EFI_VOLUME_CORRUPTED },
  { "Size1",             Resized (1),             EFI_VOLUME_CORRUPTED },
  { "GarbageBeyondCount", WithOrderByte (10, 77), EFI_VOLUME_CORRUPTED },
  { "OrderRepeated",     WithOrderByte (1, 1),    EFI_VOLUME_CORRUPTED },
  { "Sound",             Base (),                 EFI_SUCCESS },
  { "SoundPermuted",     Base ({ 2, 1 }),         EFI_SUCCESS },
};

class DamagedRecord : public ::testing::TestWithParam<DAMAGE_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (DamagedRecord, ReadBootOrderRecordRefuses)
{
  // Not initialised here, so the zero count checked below has to be written by the refusing read.
  BOOT_ORDER_RECORD  Record;

  PutVar (u"QZ_UefiBootOrder", gQzVendorVariableGuid, GetParam ().Stored);
  EXPECT_EQ (ReadBootOrderRecord (u"QZ_UefiBootOrder", &Record), GetParam ().Status);
  if (GetParam ().Status != EFI_SUCCESS) {
    EXPECT_EQ (Record.Count, 0) << "a refused record reads as empty";
    EXPECT_NE (SerialLog ().find ("QZ_UefiBootOrder"), std::string::npos) << "the refusal is logged with the name";
  }
}

TEST_P (DamagedRecord, EveryReaderTreatsItAsMissing)
{
  const Bytes   &Stored = GetParam ().Stored;
  const bool    Damaged = GetParam ().Status != EFI_SUCCESS;
  OptionHolder  Uefi;
  OptionHolder  Legacy;
  // These settings are the same for every row, so a cache load that fails does so because of the
  // order records.
  Bytes         Settings = { 1, 0, 0, 0, 1, 1 };

  PutVar (u"QZ_UefiBootOrder", gQzVendorVariableGuid, Stored);
  PutVar (u"QZ_LegacyBootOrder", gQzVendorVariableGuid, Stored);
  PutVar (u"QZ_BootOptions", gQzVendorVariableGuid, Settings);
  PutVar (u"Boot0001", gEfiGlobalVariableGuid, Concat ({ LoadOptionImage (1, u"One", Path ({ PciRootNode () })), Trailer (0) }));
  // Boot0002 is the legacy disk at BBS index 3: the disabled entry of a sound legacy record.
  PutVar (u"Boot0002", gEfiGlobalVariableGuid,
          Concat ({ LoadOptionImage (1, u"Two", Path ({ BbsNode (BBS_TYPE_HARDDRIVE), PciRootNode () }), U16 ({ 3 })), Trailer (0) }));
  PutOrder (u"BootOrder", { 2, 1 });
  // These two options exist in memory only and differ from the stored Boot0001 and Boot0002. In a
  // sound record, 2 is at UEFI index 1 (key 1) and 1 is at legacy index 0 (key 2 + 0 = 2).
  // SoundPermuted expects the same keys, so they follow the position of the numbers, not the order
  // bytes.
  ASSERT_EQ (MakeOption (&Uefi.Record, 2, u"Two", Path ({ PciRootNode () })), EFI_SUCCESS);
  ASSERT_EQ (MakeOption (&Legacy.Record, 1, u"Bbs", Path ({ BbsNode (BBS_TYPE_HARDDRIVE) }), U16 ({ 18 })), EFI_SUCCESS);

  EXPECT_EQ (GetBootOrderSortKey (&Uefi.Record), Damaged ? 100u : 1u);
  EXPECT_EQ (GetBootOrderSortKey (&Legacy.Record), Damaged ? 99u : 2u);
  // Must come before the type check below, which relies on the cache this reload fills or leaves
  // empty.
  EXPECT_EQ (LoadBootListCache (TRUE), Damaged ? FALSE : TRUE);
  EXPECT_EQ (GetLegacyEntryEnabled (3), Damaged ? 1 : 0) << "a damaged record disables no entry";
  EXPECT_EQ (IsBootOptionDisabledInList (&Uefi.Record), Damaged ? FALSE : TRUE) << "Boot0002 is stored disabled";
  EXPECT_EQ (IsBootOptionTypeEnabled (&Legacy.Record), Damaged ? FALSE : TRUE) << "no cache: USB boot counts as off";

  ASSERT_EQ (RebuildBootOrder (), EFI_SUCCESS);
  // Sound: Boot0001 has key 0 and Boot0002 has 2 + 1 = 3, so they swap. Damaged: the keys are 100
  // and 99, so the legacy option stays first.
  EXPECT_EQ (GetOrder (u"BootOrder"), Damaged ? (std::vector<UINT16> { 2, 1 }) : (std::vector<UINT16> { 1, 2 }));
  ASSERT_EQ (RemoveFromOrderVariable (u"BootOrder", 2), EFI_SUCCESS);
  if (Damaged) {
    EXPECT_EQ (GetVar (u"QZ_UefiBootOrder", gQzVendorVariableGuid), Stored) << "a damaged record is left as stored";
  }
  // Holds for sound rows as well: taking 2 out of BootOrder does not touch the legacy record.
  EXPECT_EQ (GetVar (u"QZ_LegacyBootOrder", gQzVendorVariableGuid), Stored);

  // Option 2 has already left BootOrder, and the deletion still succeeds. It removes the variable
  // and, if the legacy record is sound, its entry there.
  EXPECT_EQ (DeleteLegacyBootOption (2, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_FALSE (HasVar (u"Boot0002", gEfiGlobalVariableGuid));
  if (Damaged) {
    EXPECT_EQ (GetVar (u"QZ_LegacyBootOrder", gQzVendorVariableGuid), Stored) << "a damaged record is left as stored";
  } else {
    EXPECT_EQ (RecordNumbers (GetRecord (u"QZ_LegacyBootOrder")), std::vector<UINT16> ({ 1 }));
  }
}

// The labels become test names, so a new row needs a unique one without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P (Records, DamagedRecord, ::testing::ValuesIn (kDamage), CaseName<DAMAGE_CASE>);

}  // namespace
