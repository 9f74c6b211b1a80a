/** @file  The machine's UUID: assigned once from random bytes and kept in `QZ_MUD` across POSTs,
           left unassigned (and `QZ_MUD` untouched) when there are no random bytes, never
           rewritten when nothing changed, and replaced in the record by the `E83D2AA9`
           override without touching `QZ_MUD`. **/
#include "OemSmbiosFixture.h"

using namespace OemSmbiosTest;
using OemSmbiosDoubles::CryptoService;

namespace {

// Sixteen different bytes, so a swapped or shifted byte shows up in a comparison. The pattern also
// differs from mSecondRandom at each position, which lets a test tell which POST a UUID was drawn
// in.
const Bytes  mFirstRandom  = { 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F };
const Bytes  mSecondRandom = { 0xC3, 0x3C, 0xC3, 0x3C, 0xC3, 0x3C, 0xC3, 0x3C, 0xC3, 0x3C, 0xC3, 0x3C, 0xC3, 0x3C, 0xC3, 0x3C };
const EFI_GUID  mOverride = MakeGuid (0xA1B2C3D4, 0xE5F6, 0x0718, { 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90 });

class UuidTest : public OemSmbiosFixture {
 protected:
  void SetUp () override
  {
    OemSmbiosFixture::SetUp ();
    DefineBoard ();
  }
  // Reads the UUID field of the System Information structure: a 4-byte header and four 1-byte
  // fields precede it, so it covers offsets 8 to 23. The bytes are returned raw, with no GUID byte
  // order applied.
  Bytes RecordUuid () const
  {
    RECORD  System = RecordOfType (1);
    return Bytes (System.Formatted.begin () + 8, System.Formatted.begin () + 24);
  }
  // The UUID is the tail of the variable, from offset 374 to the end. The size check keeps the
  // iterator arithmetic inside the buffer; an absent or odd-sized variable gives an empty result,
  // which cannot equal a 16-byte UUID.
  static Bytes StoredUuid ()
  {
    Bytes  Data = StoredMachineData ();
    return (Data.size () == MACHINE_UNIQUE_DATA_SIZE) ? Bytes (Data.begin () + 374, Data.end ()) : Bytes ();
  }
  // Stores the value at whatever length it has, so a case can plant an override that is a byte
  // short or long.
  static void PutOverride (const Bytes &Value)
  {
    PutVar (SMBIOS_UUID_OVERRIDE_VARIABLE_NAME, gFactoryDataVariableGuid, Value);
  }
};

TEST_F (UuidTest, AssignedOnceAndKeptAcrossPosts)
{
  Bytes  Before = MachineData ({}, kUnassignedUuid);
  PutMachineData (Before);
  CryptoService ().Pattern = mFirstRandom;
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);

  EXPECT_EQ (RecordUuid (), mFirstRandom);
  // One entry means one draw, and its value is the requested size: the whole UUID in a single
  // call.
  EXPECT_EQ (CryptoService ().CallSizes, std::vector<size_t> ({ 16 }));
  // The service is handed the QZ_MUD buffer as its context, as read, UUID still unassigned.
  ASSERT_EQ (CryptoService ().CallContexts.size (), 1U);
  EXPECT_NE (CryptoService ().CallContexts[0], nullptr);
  EXPECT_EQ (CryptoService ().ContextData, Before);
  // Has to be an ASSERT: back () on the next line needs at least one recorded write.
  ASSERT_EQ (MachineDataWrites (), 1U);
  const auto  &Write = Store ().Writes ().back ();
  EXPECT_EQ (Write.Attributes, kNvBsRt);
  // Only the UUID changed.
  Bytes  Expected = Before;
  std::copy (mFirstRandom.begin (), mFirstRandom.end (), Expected.begin () + 374);
  EXPECT_EQ (StoredMachineData (), Expected);

  // The next POST finds the stored UUID and draws nothing, writes nothing.
  NextPost ();
  // Drops the calls recorded in the first POST, which the emptiness check below depends on. The
  // variable store is untouched by it, so the assigned UUID is still there to be found.
  OemSmbiosDoubles::Reset ();
  CryptoService ().Pattern = mSecondRandom;
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  EXPECT_EQ (RecordUuid (), mFirstRandom);
  EXPECT_TRUE (CryptoService ().CallSizes.empty ());
  // The count runs on across POSTs: 1 is the write of the first POST, so the second one added
  // none.
  EXPECT_EQ (MachineDataWrites (), 1U);
  EXPECT_EQ (StoredMachineData (), Expected);
}

TEST_F (UuidTest, AssignedUuidIsNeverRewritten)
{
  PutMachineData (MachineData ());
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  EXPECT_EQ (RecordUuid (), GuidBytes (kMachineUuid));
  EXPECT_EQ (MachineDataWrites (), 0U);
  EXPECT_TRUE (CryptoService ().CallSizes.empty ());
}

// Arrange is a plain function pointer, filled from lambdas without captures. It runs in the test
// body, after SetUp, so the fault it sets is in place when the driver starts.
struct NO_RANDOM_CASE {
  const char  *Label;
  void        (*Arrange) ();
};
void PrintTo (const NO_RANDOM_CASE &Case, std::ostream *Out) { *Out << Case.Label; }


class NoRandomBytesTest : public UuidTest, public ::testing::WithParamInterface<NO_RANDOM_CASE> {};

TEST_P (NoRandomBytesTest, UuidStaysUnassignedUntilALaterPost)
{
  Bytes  Before = MachineData ({}, kUnassignedUuid);
  PutMachineData (Before);
  GetParam ().Arrange ();
  // Missing random bytes are not a driver error: the record is still published and the entry point
  // still succeeds.
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  EXPECT_EQ (RecordUuid (), kUnassignedUuid);    // "not set" in SMBIOS terms
  EXPECT_EQ (MachineDataWrites (), 0U);
  EXPECT_EQ (StoredMachineData (), Before);

  NextPost ();
  // Also lifts the fault set by Arrange; without that the second POST could not draw either.
  OemSmbiosDoubles::Reset ();
  CryptoService ().Pattern = mFirstRandom;
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  EXPECT_EQ (RecordUuid (), mFirstRandom);
  EXPECT_EQ (StoredUuid (), mFirstRandom);
}

// The three points where a draw can break: no protocol to locate, a protocol whose function
// pointer is null, and a call that returns an error.
const NO_RANDOM_CASE  mNoRandomCases[] = {
  { "ServiceAbsent", [] { CryptoService ().Installed = false; } },
  { "MemberNull", [] { CryptoService ().NullMember = true; } },
  { "CallFails", [] { CryptoService ().Status = EFI_DEVICE_ERROR; } },
};
INSTANTIATE_TEST_SUITE_P (Services, NoRandomBytesTest, ::testing::ValuesIn (mNoRandomCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (UuidTest, FailedWriteKeepsTheRecordUuidAndRetriesNextPost)
{
  PutMachineData (MachineData ({}, kUnassignedUuid));
  // The failure is tied to this one variable name, so writes of other variables do not use it up.
  Store ().FailNextSet (EFI_OUT_OF_RESOURCES, MACHINE_UNIQUE_DATA_VARIABLE_NAME);
  CryptoService ().Pattern = mFirstRandom;
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  // Record and variable disagree for this POST: the table shows the drawn UUID while storage still
  // holds the unassigned one. The next POST therefore draws again, and the machine's UUID changes
  // from the first pattern to the second.
  EXPECT_EQ (RecordUuid (), mFirstRandom);
  EXPECT_EQ (StoredUuid (), kUnassignedUuid);

  NextPost ();
  OemSmbiosDoubles::Reset ();
  CryptoService ().Pattern = mSecondRandom;
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);
  EXPECT_EQ (StoredUuid (), mSecondRandom);
  EXPECT_EQ (RecordUuid (), mSecondRandom);
}

//
// The override.
//
struct OVERRIDE_CASE {
  const char  *Label;
  Bytes       StoredUuid;     // of QZ_MUD; empty: QZ_MUD absent
  Bytes       Override;       // empty: no override variable
  Bytes       RecordUuid;
  size_t      MachineDataWrites;
};
void PrintTo (const OVERRIDE_CASE &Case, std::ostream *Out) { *Out << Case.Label; }


class OverrideTest : public UuidTest, public ::testing::WithParamInterface<OVERRIDE_CASE> {};

TEST_P (OverrideTest, RecordUuid)
{
  const OVERRIDE_CASE  &Case = GetParam ();
  if (!Case.StoredUuid.empty ()) {
    PutMachineData (MachineData ({}, Case.StoredUuid));
  }
  if (!Case.Override.empty ()) {
    PutOverride (Case.Override);
  }
  // Taken after the set-up, so the later comparison serves both kinds of case: a present override
  // must keep its bytes and an absent one must stay absent.
  Bytes  OverrideBefore = GetVar (SMBIOS_UUID_OVERRIDE_VARIABLE_NAME, gFactoryDataVariableGuid);
  // Set for each case, so an unwanted draw would surface as this pattern in the record or as an
  // extra write.
  CryptoService ().Pattern = mFirstRandom;
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);

  EXPECT_EQ (RecordUuid (), Case.RecordUuid);
  EXPECT_EQ (MachineDataWrites (), Case.MachineDataWrites);
  EXPECT_EQ (GetVar (SMBIOS_UUID_OVERRIDE_VARIABLE_NAME, gFactoryDataVariableGuid), OverrideBefore);
  // Catches a rewrite with identical bytes, which the value comparison above would let through.
  EXPECT_EQ (Store ().SetCount (SMBIOS_UUID_OVERRIDE_VARIABLE_NAME), 0U);
}

// An override counts only at exactly 16 bytes, so 15 and 17 fall back to the stored UUID. All ones
// means unassigned and is passed over, whereas all zeros is taken as a value. With neither source
// the record holds sixteen zero bytes.
const OVERRIDE_CASE  mOverrideCases[] = {
  { "OverrideReplacesStored", GuidBytes (kMachineUuid), GuidBytes (mOverride), GuidBytes (mOverride), 0 },
  { "AllOnesOverrideIgnored", GuidBytes (kMachineUuid), kUnassignedUuid, GuidBytes (kMachineUuid), 0 },
  { "AllZeroOverrideTaken", GuidBytes (kMachineUuid), Bytes (16, 0), Bytes (16, 0), 0 },
  // QZ_MUD still gets its own UUID; the record shows the override.
  { "OverrideWithUnassigned", kUnassignedUuid, GuidBytes (mOverride), GuidBytes (mOverride), 1 },
  { "OverrideWithoutMachineData", {}, GuidBytes (mOverride), GuidBytes (mOverride), 0 },
  { "ShortOverrideIgnored", GuidBytes (kMachineUuid), Bytes (15, 0x42), GuidBytes (kMachineUuid), 0 },
  { "LongOverrideIgnored", GuidBytes (kMachineUuid), Bytes (17, 0x42), GuidBytes (kMachineUuid), 0 },
  { "NoOverrideNoMachineData", {}, {}, Bytes (16, 0), 0 },
};
INSTANTIATE_TEST_SUITE_P (Overrides, OverrideTest, ::testing::ValuesIn (mOverrideCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

}  // namespace
