/** @file  UpdateMemoryTypeInformation: the next boot's reservations from this boot's HOB and the
           usage in the configuration table, when they are written, and the cold reset that a
           changed table is followed by. **/
#include "BootExecutionFixture.h"
#include <Guid/MemoryTypeInformation.h>

using namespace BootExecTest;

namespace {

// Each case hands UpdateMemoryTypeInformation two tables, last boot's reservations in a HOB and
// this boot's usage in the configuration table, and compares the single variable write and the
// reset request with the row's expectation. EfiBootServicesData varies per case, while
// EfiLoaderData stays at 40 pages to show that an unchanged type is carried over. The write log is
// cleared after the setup, so what it holds afterwards comes from the call under test. A separate
// test at the end takes away one input at a time.
constexpr UINT32  kTableEnd = 15;

struct MEMORY_CASE {
  const char     *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (MEMORY_CASE)
  UINT32         Previous;         // pages of EfiBootServicesData in the HOB
  // With 0 the first table entry gets another type, so the HOB's type has no counterpart to
  // compare with.
  UINT32         Current;          // pages used, in the configuration table (0: type not listed)
  EFI_BOOT_MODE  BootMode;
  bool           Exists;           // MemoryTypeInformation exists before
  bool           ColdResetPcd;
  // -1 expects no variable write of any kind, which differs from a write that repeats the old
  // value.
  int            Written;          // pages of the type in the written variable; -1: not written
  bool           Reset;
};

class UpdateMemoryTypeInformationTest : public ::testing::TestWithParam<MEMORY_CASE> {};

// InstallConfigurationTable keeps the pointer and does not copy the table, so the array needs
// static storage. A local one would dangle once the test body returned.
EFI_MEMORY_TYPE_INFORMATION  mCurrent[3];

TEST_P (UpdateMemoryTypeInformationTest, AdjustsWritesAndResets)
{
  const MEMORY_CASE                  &Case = GetParam ();
  const EFI_MEMORY_TYPE_INFORMATION  Previous[] = { { EfiBootServicesData, Case.Previous }, { EfiLoaderData, 40 },
                                                    { kTableEnd, 0 } };
  // The closing entry is included. The same bytes serve as HOB data and, where the case asks for
  // it, as the existing variable.
  const Bytes  PreviousBytes ((const uint8_t *)Previous, (const uint8_t *)Previous + sizeof (Previous));
  StartPost ([&] {
    DefineBootPcds ({ .ColdResetOnTypeChange = Case.ColdResetPcd });
    QzHost::HostHobs ().BootMode = Case.BootMode;
    QzHost::HostHobs ().AddGuidHob (gEfiMemoryTypeInformationGuid, PreviousBytes);
  });
  mCurrent[0] = { (Case.Current != 0) ? (UINT32)EfiBootServicesData : (UINT32)EfiACPIReclaimMemory, Case.Current };
  mCurrent[1] = { EfiLoaderData, 40 };
  mCurrent[2] = { kTableEnd, 0 };
  ASSERT_EQ (Core ().BootServices ()->InstallConfigurationTable ((EFI_GUID *)&gEfiMemoryTypeInformationGuid, mCurrent),
             EFI_SUCCESS);
  if (Case.Exists) {
    PutVar (EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, gEfiMemoryTypeInformationGuid, PreviousBytes,
            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  }
  // The PutVar above would otherwise count as a write by the code under test.
  Store ().ClearWriteLog ();

  // A reset request comes back in the outcome, so the checks below still run in the cases that end
  // in a reset.
  QzHost::PostOutcome  Outcome = QzHost::HostDxe ().RunPost ([] { UpdateMemoryTypeInformation (); });
  EXPECT_EQ (Outcome.Reset, Case.Reset) << Outcome.Fault;
  if (Case.Reset) {
    EXPECT_EQ (Outcome.Request.Type, EfiResetCold);
  }

  if (Case.Written < 0) {
    EXPECT_TRUE (Store ().Writes ().empty ());
    return;
  }
  // Stops here when the log is empty, before the first element is read.
  ASSERT_EQ (Store ().Writes ().size (), 1U);
  const auto  &Write = Store ().Writes ()[0];
  EXPECT_EQ (Write.Name, EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME);
  EXPECT_EQ (Write.Attributes, (UINT32)(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS));
  // The size must hold before the bytes are read as a table of three entries.
  ASSERT_EQ (Write.Data.size (), sizeof (Previous)) << "the whole HOB data";
  const auto  *Table = (const EFI_MEMORY_TYPE_INFORMATION *)Write.Data.data ();
  EXPECT_EQ (Table[0].NumberOfPages, (UINT32)Case.Written);
  EXPECT_EQ (Table[1].NumberOfPages, 40U) << "an unchanged type stays";
  EXPECT_EQ (Table[2].Type, kTableEnd);
}

constexpr EFI_BOOT_MODE  kFull     = BOOT_WITH_FULL_CONFIGURATION;
constexpr EFI_BOOT_MODE  kDefaults = BOOT_WITH_DEFAULT_SETTINGS;

// Growth adds a quarter, rounded down: 180 + 45 = 225. The shrunk value follows the same sum: 50 +
// 12 = 62. Results below 4 become 4, so 1 page growing to 2 is written as 4. A drop to 70 keeps
// the 100 even with default settings. ShrinksWithDefaults expects a write without a reset although
// ColdResetPcd is set, and MissingVariableIsWritten expects the same for unchanged values.
const MEMORY_CASE  mMemoryCases[] = {
  //  Label                        Prev  Cur  Mode       Exists Reset  Written Reset
  { "GrowsByAQuarter",             100, 180, kFull,     true,  false, 225,    false },
  { "GrowthResetsWhenAsked",       100, 180, kFull,     true,  true,  225,    true  },
  { "ShrinksOnlyWithDefaults",     100, 50,  kFull,     true,  true,  -1,     false },
  { "ShrinksWithDefaults",         100, 50,  kDefaults, true,  true,  62,     false },
  { "ModerateDropKept",            100, 70,  kDefaults, false, false, 100,    false },
  { "SmallBecomesFour",            2,   2,   kFull,     true,  false, 4,      false },
  { "OneGrowsToFour",              1,   2,   kFull,     true,  false, 4,      false },
  { "MissingVariableIsWritten",    100, 100, kFull,     false, true,  100,    false },
  { "TypeNotInUse",                100, 0,   kFull,     true,  true,  -1,     false },
  { "RecoveryBootDoesNothing",     100, 180, BOOT_IN_RECOVERY_MODE, false, true, -1, false },
};
// CaseName turns each row's label into the test name, so labels must be unique and usable in an
// identifier.
INSTANTIATE_TEST_SUITE_P (Cases, UpdateMemoryTypeInformationTest, ::testing::ValuesIn (mMemoryCases),
                          CaseName<MEMORY_CASE>);

TEST (UpdateMemoryTypeInformationInputs, NothingWithoutTheTableOrTheHob)
{
  const EFI_MEMORY_TYPE_INFORMATION  Previous[] = { { EfiBootServicesData, 100 }, { kTableEnd, 0 } };
  StartPost ([&] {
    QzHost::HostHobs ().AddGuidHob (gEfiMemoryTypeInformationGuid,
                                    Bytes ((const uint8_t *)Previous, (const uint8_t *)Previous + sizeof (Previous)));
  });
  UpdateMemoryTypeInformation ();
  EXPECT_FALSE (HasVar (EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, gEfiMemoryTypeInformationGuid)) << "no table";

  // A second POST starts without the HOB. The table now says 100 pages and no variable exists, as
  // in the MissingVariableIsWritten row, so the absent HOB is what prevents the write.
  StartPost ();
  mCurrent[0] = { EfiBootServicesData, 100 };
  mCurrent[1] = { kTableEnd, 0 };
  ASSERT_EQ (Core ().BootServices ()->InstallConfigurationTable ((EFI_GUID *)&gEfiMemoryTypeInformationGuid, mCurrent),
             EFI_SUCCESS);
  UpdateMemoryTypeInformation ();
  EXPECT_FALSE (HasVar (EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME, gEfiMemoryTypeInformationGuid)) << "no HOB";
}

}  // namespace
