/** @file  IsFastBoot over its three inputs: the full-boot marker, CMOS bank-2 0x6B bit 0 and the
           platform's boot-mode query. **/
#include "BootOptionsFixture.h"
#include <CmosBank2.h>
#include <FullBootRequired.h>
#include <BootModeQuery.h>

using namespace BootOptionsTest;

namespace {

// QueryAbsent is handled by the test, which then doesn't install the protocol; the other kinds
// choose what StubQueryBootMode answers. QueryLeavesMode has no case of its own and takes the
// default branch.
enum QUERY_KIND { QueryAbsent, QueryFails, QueryMode1, QueryMode5, QueryLeavesMode };

QUERY_KIND  mQueryKind;
int         mQueryCalls;

EFI_STATUS EFIAPI StubQueryBootMode (UINT32 *Mode)
{
  mQueryCalls++;
  switch (mQueryKind) {
    case QueryFails:      *Mode = 1; return EFI_DEVICE_ERROR;
    case QueryMode1:      *Mode = 1; return EFI_SUCCESS;
    case QueryMode5:      *Mode = 5; return EFI_SUCCESS;
    default:              return EFI_SUCCESS;    // leaves the caller's preset
  }
}

BOOT_MODE_QUERY_PROTOCOL  mStubBootModeQuery = { StubQueryBootMode };

struct FAST_CASE {
  const char  *Label;
  // Lets gtest print a failing case by its label. As a friend it is no member, so the struct stays
  // an aggregate for the brace lists below.
  friend void PrintTo (const FAST_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  bool        Marker;
  uint8_t     Cell;
  QUERY_KIND  Query;
  BOOLEAN     Fast;
};

class IsFastBootTable : public ::testing::TestWithParam<FAST_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (IsFastBootTable, Decides)
{
  const FAST_CASE  &Case = GetParam ();
  EFI_HANDLE       Handle = nullptr;

  if (Case.Marker) {
    // The marker is installed with a null interface: its presence alone has to decide.
    ASSERT_EQ (Core ().InstallProtocol (&Handle, gFullBootRequiredProtocolGuid, nullptr), EFI_SUCCESS);
  }
  QzHost::HostMachine ().Cmos ().SetCell (2, CMOS_FAST_BOOT_FLAGS, Case.Cell);
  // With 0xFF here bit 0 is set in bank 1, so reading the wrong bank would turn the "CellClear"
  // case (0xFE in bank 2) into a fast boot.
  QzHost::HostMachine ().Cmos ().SetCell (1, CMOS_FAST_BOOT_FLAGS, 0xFF);   // bank 1 must not count
  // Both are globals that outlive a case, so they are set again before each call.
  mQueryKind  = Case.Query;
  mQueryCalls = 0;
  if (Case.Query != QueryAbsent) {
    // A null handle asks for a new one, which keeps the query off the marker's handle.
    Handle = nullptr;
    ASSERT_EQ (Core ().InstallProtocol (&Handle, gBootModeQueryProtocolGuid, &mStubBootModeQuery), EFI_SUCCESS);
  }

  EXPECT_EQ (IsFastBoot (), Case.Fast);
  EXPECT_EQ (QzHost::HostMachine ().Cmos ().Cell (2, CMOS_FAST_BOOT_FLAGS), Case.Cell) << "the test only reads";
  // For cell 0xFE the armed bit is 0, so the count must stay 0 although a mode 1 query is
  // installed.
  if (Case.Marker || ((Case.Cell & FAST_BOOT_FLAG_ARMED) == 0)) {
    EXPECT_EQ (mQueryCalls, 0) << "the query is asked only when the first two tests pass";
  }
}

INSTANTIATE_TEST_SUITE_P (Table, IsFastBootTable, ::testing::Values (
  FAST_CASE { "MarkerWinsOverEverything", true,  0x01, QueryMode1,      FALSE },
  FAST_CASE { "MarkerWithCellClear",      true,  0x00, QueryAbsent,     FALSE },
  FAST_CASE { "CellClear",                false, 0xFE, QueryMode1,      FALSE },
  FAST_CASE { "ArmedNoQuery",             false, 0x01, QueryAbsent,     TRUE },
  FAST_CASE { "ArmedOtherBitsSet",        false, 0xFF, QueryAbsent,     TRUE },
  FAST_CASE { "ArmedQueryFails",          false, 0x01, QueryFails,      TRUE },
  FAST_CASE { "ArmedQueryMode1",          false, 0x01, QueryMode1,      TRUE },
  FAST_CASE { "ArmedQueryMode5",          false, 0x01, QueryMode5,      FALSE },
  FAST_CASE { "ArmedQueryLeavesPreset",   false, 0x01, QueryLeavesMode, FALSE }), CaseName<FAST_CASE>);

}  // namespace
