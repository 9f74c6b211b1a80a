/** @file  The pure helpers of SetupVariables.h over bytes as a variable read returns them, and
           the PlatformSupport source map. **/
#include <gtest/gtest.h>
#include <SetupVariables.h>
#include <StringLib.h>

#include <cstring>
#include <vector>

namespace {

// Exercises the helpers at the edges of their input: policy bytes of the wrong length, a missing
// administrator byte, UUIDs one bit away from a special value, text fields without a NUL, and the
// source map's offsets. The policy rows run through one parameterized test; the other tests stand
// alone and build their own data.
struct POLICY_CASE {
  const char            *Label;
  bool                  Present;
  std::vector<UINT8>    Stored;
  UINT8                 UserModify;
  UINT8                 WakeOnLan;
};

// The first four rows expect the fallback because their size is not 2. In { 2, 0, 0 } the leading
// bytes alone would mean ChangeOrDelete and Bypass, so a reader that ignored the length fails that
// row.
const POLICY_CASE  mPolicyCases[] = {
  { "Absent",            false, {},            PowerOnPasswordUserModifyNo,             PowerOnPasswordWolRequire },
  { "Empty",             true,  {},            PowerOnPasswordUserModifyNo,             PowerOnPasswordWolRequire },
  { "OneByteBypass",     true,  { 2 },         PowerOnPasswordUserModifyNo,             PowerOnPasswordWolRequire },
  { "ThreeBytesBypass",  true,  { 2, 0, 0 },   PowerOnPasswordUserModifyNo,             PowerOnPasswordWolRequire },
  { "TwoBytesBypass",    true,  { 1, 0 },      PowerOnPasswordUserModifyChangeOnly,     PowerOnPasswordWolBypass },
  { "TwoBytesRequire",   true,  { 2, 1 },      PowerOnPasswordUserModifyChangeOrDelete, PowerOnPasswordWolRequire },
};

class PowerOnPasswordPolicyTest : public ::testing::TestWithParam<POLICY_CASE> {};

TEST_P (PowerOnPasswordPolicyTest, OnlyTwoStoredBytesCount) {
  const POLICY_CASE         &Case = GetParam ();
  POWER_ON_PASSWORD_POLICY  Policy;

  Policy = PowerOnPasswordPolicyFromBytes (Case.Present ? Case.Stored.data () : NULL, Case.Stored.size ());
  EXPECT_EQ (Policy.UserModify, Case.UserModify);
  EXPECT_EQ (Policy.WakeOnLanPolicy, Case.WakeOnLan);
  EXPECT_EQ (PowerOnPasswordWolBypasses (&Policy), Case.WakeOnLan == PowerOnPasswordWolBypass);
}

// The label becomes part of the test name, so googletest needs it unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P (Stored, PowerOnPasswordPolicyTest, ::testing::ValuesIn (mPolicyCases),
  [] (const ::testing::TestParamInfo<POLICY_CASE> &Info) { return std::string (Info.param.Label); });

TEST (AdminAtPowerOnTest, OnlyAStoredZeroHidesTheAdministrator) {
  const UINT8  Zero = 0, One = 1, Two = 2;

  // NULL with size 0 stands for a variable that is not there, which counts as visible.
  EXPECT_TRUE (AdminVisibleAtPowerOn (NULL, 0));
  EXPECT_TRUE (AdminVisibleAtPowerOn (&One, 1));
  EXPECT_TRUE (AdminVisibleAtPowerOn (&Two, 1));
  EXPECT_FALSE (AdminVisibleAtPowerOn (&Zero, 1));
}

TEST (UuidTest, AllOnesIsUnassignedAndOneClearedBitIsNot) {
  EFI_GUID  Uuid;

  memset (&Uuid, 0xFF, sizeof (Uuid));
  EXPECT_TRUE (IsUnassignedUuid (&Uuid));
  EXPECT_FALSE (IsZeroUuid (&Uuid));
  // Both patterns are refilled on each pass so that exactly one byte is off; a comparison that
  // skipped a byte would fail at that index.
  for (size_t Index = 0; Index < sizeof (Uuid); Index++) {
    memset (&Uuid, 0xFF, sizeof (Uuid));
    ((UINT8 *)&Uuid)[Index] = 0xFE;
    EXPECT_FALSE (IsUnassignedUuid (&Uuid)) << "byte " << Index;
    memset (&Uuid, 0, sizeof (Uuid));
    ((UINT8 *)&Uuid)[Index] = 1;
    EXPECT_FALSE (IsZeroUuid (&Uuid)) << "byte " << Index;
  }
  // The loop leaves the last byte at 1, so the UUID is cleared again first.
  memset (&Uuid, 0, sizeof (Uuid));
  EXPECT_TRUE (IsZeroUuid (&Uuid));
}

// A full-length entry fills its field with no NUL; a reader bounded by the field's character
// count stops at the field's end and never reads the next field.
TEST (MachineUniqueDataTest, FullLengthFieldsAreBoundedByTheirSize) {
  MACHINE_UNIQUE_DATA  Mud;
  struct { CHAR16 *Field; UINTN Chars; } Fields[] = {
    { Mud.SerialNumber,        MUD_SERIAL_NUMBER_CHARS },
    { Mud.SkuNumber,           MUD_SKU_NUMBER_CHARS },
    { Mud.ProductFamily,       MUD_PRODUCT_FAMILY_CHARS },
    { Mud.SystemBoardCtNumber, MUD_SYSTEM_BOARD_CT_NUMBER_CHARS },
    { Mud.ProductName,         MUD_PRODUCT_NAME_CHARS },
  };

  memset (&Mud, 0, sizeof (Mud));
  memset (&Mud.Uuid, 0xFF, sizeof (Mud.Uuid));
  for (auto &F : Fields) {
    for (UINTN Index = 0; Index < F.Chars; Index++) {
      F.Field[Index] = u'A';
    }
  }
  // Measured only after all fields are filled, so no listed field still holds a NUL that could end
  // an overlong scan.
  for (auto &F : Fields) {
    EXPECT_EQ (StrnLenS (F.Field, F.Chars), F.Chars);
  }
  // Still all ones: filling the text fields to their full length did not spill into the UUID.
  EXPECT_TRUE (IsUnassignedUuid (&Mud.Uuid));
  Mud.ProductName[3] = 0;
  EXPECT_EQ (StrnLenS (Mud.ProductName, MUD_PRODUCT_NAME_CHARS), 3u);
}

// Bytes taken from the platform buffer are each taken once and lie inside it; 27 is the jumper.
TEST (PlatformSupportMapTest, EachSourceByteFeedsOneFlag) {
  std::vector<int>  Uses (PLATFORM_DATA_BUFFER_SIZE, 0);

  for (UINTN Index = 0; Index < PLATFORM_SUPPORT_SIZE; Index++) {
    UINT8  Source = gPlatformSupportSourceMap[Index];
    if ((Source == PLATFORM_SUPPORT_NOT_WRITTEN) || (Source == PLATFORM_SUPPORT_FROM_JUMPER)) {
      continue;
    }
    // ASSERT rather than EXPECT, as an offset past the buffer must end the test before it indexes
    // Uses.
    ASSERT_LT (Source, PLATFORM_DATA_BUFFER_SIZE) << "flag " << Index;
    Uses[Source]++;
  }
  for (UINTN Source = 0; Source < PLATFORM_DATA_BUFFER_SIZE; Source++) {
    // A count of 2 shows a byte feeding two flags, 0 one that was dropped; byte 28 is the only one
    // expected to feed none.
    EXPECT_EQ (Uses[Source], Source == 28 ? 0 : 1) << "in[" << Source << "]";
  }
  EXPECT_EQ (gPlatformSupportSourceMap[PLATFORM_SUPPORT_PASSWORD_JUMPER], PLATFORM_SUPPORT_FROM_JUMPER);
  // The counts stay the same when two entries are swapped, so single entries are pinned as well.
  EXPECT_EQ (gPlatformSupportSourceMap[PLATFORM_SUPPORT_CDROM_BOOT], 30);
  EXPECT_EQ (gPlatformSupportSourceMap[PLATFORM_SUPPORT_HIDE_USB_STORAGE], 24);
  EXPECT_EQ (gPlatformSupportSourceMap[0], 6);
  EXPECT_EQ (gPlatformSupportSourceMap[36], 29);
}

}  // namespace
