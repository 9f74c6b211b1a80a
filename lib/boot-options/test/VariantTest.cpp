/** @file  A driver build that differs from BootSequenceDxe's by its row: RecoveryAgentDxe's, whose
           notifies run at the requested TPL, which has no legacy hooks and whose retry notify
           carries its own base name. The same sources as BootOptionsTest, another row. Also the
           functions both boot libraries name with one signature: defined once, here, in every
           build a driver links with its boot-execution build, and to the boot-execution contract. **/
#include "BootOptionsFixture.h"
#include "ElfSymbols.h"
#include <BootLibVariant.h>
#include <PlatformFeature.h>

using namespace BootOptionsTest;

namespace {

inline constexpr EFI_GUID kTestGuid = { 0x6A1B2C3D, 0x3333, 0x4222, { 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x88 } };

EFI_TPL  mNotifyTpl;

VOID EFIAPI RecordTpl (EFI_EVENT Event, VOID *Context)
{
  mNotifyTpl = Core ().CurrentTpl ();
}

class RecoveryAgentBuild : public ::testing::Test {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_F (RecoveryAgentBuild, NotifyRunsAtTheRequestedTpl)
{
  EFI_HANDLE  Handle = nullptr;

  mNotifyTpl = 0;
  ASSERT_EQ (AddProtocolNotify (&kTestGuid, TPL_NOTIFY, RecordTpl, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ (Core ().InstallProtocol (&Handle, kTestGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ (mNotifyTpl, (EFI_TPL)TPL_NOTIFY);
}

TEST_F (RecoveryAgentBuild, NoLegacyHooksAndItsOwnBaseName)
{
  bool  Armed = false;

  EXPECT_EQ (mLegacyBootHook, nullptr);
  EXPECT_EQ (mLegacyRefreshHook, nullptr);
  for (const auto &Entry : Core ().mEvents) {
    if ((Entry.second->Notify == RetryLocateServiceNotify) && (Entry.second->Context != nullptr)) {
      Armed = std::u16string ((const char16_t *)Entry.second->Context) == u"RecoveryAgentDxe";
    }
  }
  EXPECT_TRUE (Armed);
  EXPECT_EQ (Core ().FirstInterface (gPlatformFeatureProtocolGuid), nullptr);
}

// Each build pair: every shared function is a global function of the boot-option build and of no
// object of the boot-execution build, whose definition would otherwise be chosen by link order.
TEST (SharedFunctions, DefinedOnceInTheBootOptionBuild)
{
  std::string  Pairs = QZ_SHARED_BUILD_PAIRS;
  size_t       Checked = 0;

  for (size_t Start = 0; Start <= Pairs.size ();) {
    size_t       End  = std::min (Pairs.find ('*', Start), Pairs.size ());
    std::string  Pair = Pairs.substr (Start, End - Start);
    size_t       Bar  = Pair.find ('|');
    ASSERT_NE (Bar, std::string::npos) << Pair;
    const std::string  OptionsPath   = Pair.substr (0, Bar);
    const std::string  ExecutionPath = Pair.substr (Bar + 1);

    std::set<std::string>  Options   = ElfSymbols::BaseNames (ElfSymbols::ArchiveFunctions (ElfSymbols::ReadFile (OptionsPath.c_str ())));
    std::set<std::string>  Execution = ElfSymbols::BaseNames (ElfSymbols::ArchiveFunctions (ElfSymbols::ReadFile (ExecutionPath.c_str ())));
    ASSERT_FALSE (Execution.empty ()) << ExecutionPath;
    for (const char *Name : gBootLibSharedFunctions) {
      EXPECT_EQ (Options.count (Name), 1u) << Name << " in " << OptionsPath;
      EXPECT_EQ (Execution.count (Name), 0u) << Name << " defined again in " << ExecutionPath;
    }
    Checked++;
    Start = End + 1;
  }
  EXPECT_EQ (Checked, (size_t)6) << "every driver that links both libraries";
}

// The boot-execution contract of the shared functions, on RecoveryAgentDxe's build.
TEST_F (RecoveryAgentBuild, SharedFunctionsKeepTheBootExecutionContract)
{
  const Bytes   DiskPath = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
  UINT8         Source[4] = { 1, 2, 3, 4 };
  OptionHolder  Unassigned;
  UINTN         Count = 99;

  EXPECT_EQ (AllocateZeroPoolToSlot (nullptr, 8), EFI_INVALID_PARAMETER) << "a NULL slot is refused";
  EXPECT_EQ (CopyMemBounded (nullptr, sizeof (Source), Source, sizeof (Source)), nullptr) << "nothing is copied to NULL";

  ASSERT_EQ (MakeOption (&Unassigned.Record, LOAD_OPTION_NUMBER_UNASSIGNED, u"New", DiskPath), EFI_SUCCESS);
  Store ().ClearWriteLog ();
  EXPECT_EQ (LoadOptionToVariable (&Unassigned.Record), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Store ().Writes ().empty ()) << "an unassigned number writes nothing";

  // BootOrder {0003, 0001} with Boot0001 missing: one record, and 0001 leaves both lists.
  PutVar (u"Boot0003", gEfiGlobalVariableGuid, Concat ({ LoadOptionImage (1, u"Three", DiskPath), Trailer (0) }));
  PutOrder (u"BootOrder", { 3, 1 });
  PutRecord (u"QZ_UefiBootOrder", MakeRecord ({ 3, 1 }));
  LOAD_OPTION_RECORD  *Options = GetBootOrderOptions (&Count);
  ASSERT_NE (Options, nullptr);
  ASSERT_EQ (Count, 1u);
  EXPECT_EQ (Options[0].OptionNumber, 3u);
  EXPECT_EQ (GetOrder (u"BootOrder"), (std::vector<UINT16> { 3 }));
  EXPECT_EQ (RecordNumbers (GetRecord (u"QZ_UefiBootOrder")), (std::vector<UINT16> { 3 }));
  FreeLoadOptions (Options, Count);

  EXPECT_EQ (RemoveFromOrderVariable (u"BootOrder", 3), EFI_SUCCESS);
  EXPECT_EQ (GetOrder (u"BootOrder"), std::vector<UINT16> ());
  EXPECT_EQ (GetRecord (u"QZ_UefiBootOrder").Count, 0);
}

}  // namespace
