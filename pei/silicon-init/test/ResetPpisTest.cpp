/** @file  EFI_PEI_RESET2_PPI, CHIPSET_RESET_PPI and the reset-notify callbacks on the simulated
           board: which reset each request makes (the 0xCF9 value, PMC global bit, S5 entry), the
           callbacks before it, and the requests that must do nothing. **/
#include "PeiTestSupport.h"

#include <BaseMemoryLib.h>
#include <MeDramInitDoneSentPpi.h>

#include <functional>

namespace SiliconInitTest {
namespace {

using QzHost::ResetKind;

enum class Via { Reset2, Chipset };

struct RESET_CASE {
  const char                 *Label;
  Via                        Path;
  UINT32                     Type;
  std::function<std::vector<uint8_t> ()>  Data;   // Reset2 only; nullptr passes NULL data
  bool                       Resets;
  ResetKind                  Kind;
  uint8_t                    ResetControl;       // 0xCF9 bits 3 and 1 as left (S5: not checked)
  UINT32                     NotifiedType;
  EFI_STATUS                 Status;             // Chipset only, when it returns
};

std::vector<uint8_t> GlobalResetData ()
{
  GLOBAL_RESET_DATA  Data = {};
  CopyMem (Data.Description, u"PCH_RESET", sizeof (u"PCH_RESET"));
  Data.Guid = gChipsetGlobalResetGuid;
  return std::vector<uint8_t> ((uint8_t *)&Data, (uint8_t *)&Data + sizeof (Data));
}

std::vector<uint8_t> BareGuid ()
{
  return std::vector<uint8_t> ((const uint8_t *)&gChipsetGlobalResetGuid, (const uint8_t *)&gChipsetGlobalResetGuid + 16);
}

std::vector<uint8_t> ForeignGuid ()
{
  std::vector<uint8_t>  Data = GlobalResetData ();
  Data[20] ^= 0x01;
  return Data;
}

// The GUID's first 15 bytes: a reader that looks 16 bytes back from the end reads before the data.
std::vector<uint8_t> ShortData () { std::vector<uint8_t> Data = BareGuid (); Data.pop_back (); return Data; }
std::vector<uint8_t> EightBytes () { return std::vector<uint8_t> (8, 0x4C); }
std::vector<uint8_t> Empty () { return {}; }

const RESET_CASE  kResetCases[] = {
  { "Reset2Cold",             Via::Reset2,  EfiResetCold,     nullptr,         true,  ResetKind::Cold,     0x0A, 0, 0 },
  { "Reset2Warm",             Via::Reset2,  EfiResetWarm,     nullptr,         true,  ResetKind::Warm,     0x02, 1, 0 },
  { "Reset2Shutdown",         Via::Reset2,  EfiResetShutdown, nullptr,         true,  ResetKind::PowerOff, 0,    2, 0 },
  { "Reset2GlobalData",       Via::Reset2,  EfiResetPlatformSpecific, GlobalResetData, true, ResetKind::Global, 0x0A, 4, 0 },
  { "Reset2BareGuid",         Via::Reset2,  EfiResetPlatformSpecific, BareGuid, true, ResetKind::Global,    0x0A, 4, 0 },
  { "Reset2PlatformNullData", Via::Reset2,  EfiResetPlatformSpecific, nullptr, false, ResetKind::Cold,     0,    0, 0 },
  { "Reset2ForeignGuid",      Via::Reset2,  EfiResetPlatformSpecific, ForeignGuid, false, ResetKind::Cold, 0,    0, 0 },
  { "Reset2ShortData",        Via::Reset2,  EfiResetPlatformSpecific, ShortData, false, ResetKind::Cold,   0,    0, 0 },
  { "Reset2EightBytes",       Via::Reset2,  EfiResetPlatformSpecific, EightBytes, false, ResetKind::Cold,  0,    0, 0 },
  { "Reset2EmptyData",        Via::Reset2,  EfiResetPlatformSpecific, Empty,   false, ResetKind::Cold,     0,    0, 0 },
  { "Reset2UnknownType",      Via::Reset2,  7,                nullptr,         false, ResetKind::Cold,     0,    0, 0 },
  { "ChipsetCold",            Via::Chipset, 0,                nullptr,         true,  ResetKind::Cold,     0x0A, 0, 0 },
  { "ChipsetWarm",            Via::Chipset, 1,                nullptr,         true,  ResetKind::Warm,     0x02, 1, 0 },
  { "ChipsetPowerOff",        Via::Chipset, 2,                nullptr,         true,  ResetKind::PowerOff, 0,    2, 0 },
  { "ChipsetGlobal",          Via::Chipset, 4,                nullptr,         true,  ResetKind::Global,   0x0A, 4, 0 },
  { "ChipsetPlatformType3",   Via::Chipset, 3,                nullptr,         false, ResetKind::Cold,     0,    0, EFI_INVALID_PARAMETER },
  { "ChipsetType5",           Via::Chipset, 5,                nullptr,         false, ResetKind::Cold,     0,    0, EFI_INVALID_PARAMETER },
  { "ChipsetTypeMax",         Via::Chipset, 0xFFFFFFFF,       nullptr,         false, ResetKind::Cold,     0,    0, EFI_INVALID_PARAMETER },
};

class ResetRequestTest : public SiliconInitPeiTest, public ::testing::WithParamInterface<RESET_CASE> {};

TEST_P (ResetRequestTest, ResetsAsAskedAfterTheCallbacksOrDoesNothing)
{
  const RESET_CASE  &Case = GetParam ();
  ASSERT_TRUE (RunEntry ());
  InstallRecordingResetNotify (Harness->Core (), 0);
  InstallRecordingResetNotify (Harness->Core (), 1);

  std::vector<uint8_t>  Data = Case.Data ? Case.Data () : std::vector<uint8_t> ();
  // An exact-size heap copy, so that a read outside the data is caught by the sanitizer build.
  std::unique_ptr<uint8_t[]>  Buffer (Data.empty () ? nullptr : new uint8_t[Data.size ()]);
  if (!Data.empty ()) {
    memcpy (Buffer.get (), Data.data (), Data.size ());
  }
  // Rows without data pass NULL; an empty row passes a valid pointer with size 0.
  UINT8       NoBytes   = 0;
  VOID        *ResetData = (Case.Data == nullptr) ? NULL : (Data.empty () ? (VOID *)&NoBytes : (VOID *)Buffer.get ());
  EFI_STATUS  Status    = EFI_NOT_STARTED;
  bool        Returned  = Harness->Step ([&] {
    if (Case.Path == Via::Reset2) {
      Reset2 ()->ResetSystem ((EFI_RESET_TYPE)Case.Type, EFI_SUCCESS, Data.size (), ResetData);
    } else {
      Status = ChipsetReset ()->ChipsetResetByType (ChipsetReset (), Case.Type);
    }
  });

  if (!Case.Resets) {
    EXPECT_TRUE (Returned);
    EXPECT_FALSE (Harness->LastReset ().has_value ());
    EXPECT_TRUE (NotifyCalls ().empty ()) << "no reset, no callbacks";
    if (Case.Path == Via::Chipset) {
      EXPECT_EQ (Status, Case.Status);
    }
    return;
  }
  ASSERT_FALSE (Returned) << "the request came back without a reset";
  ASSERT_TRUE (Harness->LastReset ().has_value ());
  EXPECT_EQ (Harness->LastReset ()->Kind, Case.Kind) << Harness->LastReset ()->Cause;
  if (Case.Kind != ResetKind::PowerOff) {
    EXPECT_EQ (QzHost::HostMachine ().ResetControl (), Case.ResetControl);
  }
  // Each instance once, in installation order, with the chipset reset type, before the reset
  // write (the write ends the call, so nothing after it could have been recorded).
  ASSERT_EQ (NotifyCalls ().size (), 2u);
  EXPECT_EQ (NotifyCalls ()[0].Instance, 0);
  EXPECT_EQ (NotifyCalls ()[1].Instance, 1);
  EXPECT_EQ (NotifyCalls ()[0].ResetType, Case.NotifiedType);
  EXPECT_EQ (NotifyCalls ()[1].ResetType, Case.NotifiedType);
  // The module's own instance ran too: the reset is an expected one for the watchdog.
  EXPECT_TRUE (State ()->WatchdogKnownReset);
}

INSTANTIATE_TEST_SUITE_P (Requests, ResetRequestTest, ::testing::ValuesIn (kResetCases),
                          [] (const ::testing::TestParamInfo<RESET_CASE> &Info) { return std::string (Info.param.Label); });

TEST_F (SiliconInitPeiTest, PowerOffClearsTheWakeSourcesBeforeEnteringS5)
{
  ASSERT_TRUE (RunEntry ());
  Acpi ().Set (0x9C, 4, 0xFFFFFFFF);                       // top GPE0 enables
  Acpi ().Set (0x00, 2, 0x0100);                           // power-button status
  Acpi ().Set (0x04, 4, 0x00000001);                       // SCI enable, sleep type S0

  EXPECT_FALSE (Harness->Step ([&] { ChipsetReset ()->ChipsetResetByType (ChipsetReset (), 2); }));
  ASSERT_TRUE (Harness->LastReset ().has_value ());
  EXPECT_EQ (Harness->LastReset ()->Kind, ResetKind::PowerOff);
  EXPECT_EQ (Acpi ().Get (0x9C, 4), 0u);
  EXPECT_EQ (Acpi ().Get (0x00, 2) & 0x0100, 0u);
  EXPECT_EQ ((Acpi ().Get (0x04, 4) >> 10) & 7, 7u);
  EXPECT_EQ (Acpi ().Get (0x04, 4) & 1, 1u) << "the other PM1_CNT bits are kept";
}

// The write sequence into the ACPI block: the wake sources first, then PM1_CNT with SLP_EN
// clear and the S5 type, and only then the write that sets SLP_EN.
TEST_F (SiliconInitPeiTest, PowerOffWritesTheSleepTypeBeforeSleepEnable)
{
  ASSERT_TRUE (RunEntry ());
  Acpi ().Set (0x04, 4, 0x00002001);                       // SLP_EN as a stale read might show it
  Acpi ().EnableWriteLog (true);

  EXPECT_FALSE (Harness->Step ([&] { ChipsetReset ()->ChipsetResetByType (ChipsetReset (), 2); }));
  // The module's own reset callback (the watchdog's known reset) comes first.
  const auto  &Log = Acpi ().WriteLog ();
  ASSERT_EQ (Log.size (), 5u);
  EXPECT_EQ (Log[0].Offset, 0x54u);
  EXPECT_EQ (Log[1].Offset, 0x9Cu);
  EXPECT_EQ (Log[1].Value, 0u);
  EXPECT_EQ (Log[2].Offset, 0x00u);
  EXPECT_EQ (Log[2].Value, 0x0100u);
  EXPECT_EQ (Log[3].Offset, 0x04u);
  EXPECT_EQ (Log[3].Value & 0x3C00, 0x1C00u) << "S5 with SLP_EN clear";
  EXPECT_EQ (Log[4].Offset, 0x04u);
  EXPECT_EQ (Log[4].Value & 0x3C00, 0x3C00u) << "then SLP_EN";
  EXPECT_EQ (Log[4].Value & 1, 1u);
}

TEST_F (SiliconInitPeiTest, PowerOffWithoutAcpiBaseDoesNothingAndSaysSo)
{
  ASSERT_TRUE (RunEntry ());
  InstallRecordingResetNotify (Harness->Core (), 0);
  Harness->Board ().Pch ().Pmc.Config.Write (0x40, 4, 0x00000001);   // ACPI base 0

  EFI_STATUS  Status = EFI_SUCCESS;
  EXPECT_TRUE (Harness->Step ([&] { Status = ChipsetReset ()->ChipsetResetByType (ChipsetReset (), 2); }));
  EXPECT_EQ (Status, EFI_NOT_READY);
  EXPECT_TRUE (Harness->Step ([&] { Reset2 ()->ResetSystem (EfiResetShutdown, EFI_SUCCESS, 0, NULL); }));
  EXPECT_FALSE (Harness->LastReset ().has_value ());
  EXPECT_TRUE (NotifyCalls ().empty ());
}

TEST_F (SiliconInitPeiTest, GlobalResetArmsThePmcBeforeTheResetWrite)
{
  ASSERT_TRUE (RunEntry ());
  QzHost::RegisterFile  &Pmc = Harness->Board ().Pch ().Pmc.Config;
  Pmc.Set (0xAC, 4, 0x00000003);

  EXPECT_FALSE (Harness->Step ([&] { PerformGlobalReset (); }));
  EXPECT_EQ (Pmc.Get (0xAC, 4), 0x00100003u);
  EXPECT_EQ (Harness->LastReset ()->Kind, ResetKind::Global);
}

// Once the DRAM-init-done message has gone to the ME, the global reset asks the ME as well; the
// answer (here a failure) does not hold the reset back. Before it, the same reset is made.
class GlobalResetMeTest : public SiliconInitPeiTest, public ::testing::WithParamInterface<bool> {};

TEST_P (GlobalResetMeTest, ResetGoesAheadWhateverTheMeAnswers)
{
  ASSERT_TRUE (RunEntry ());
  if (GetParam ()) {
    InstallSignalPpi (Harness->Core (), gMeDramInitDoneSentPpiGuid);
  }
  InstallRecordingResetNotify (Harness->Core (), 0);

  EXPECT_FALSE (Harness->Step ([&] { ChipsetReset ()->ChipsetResetByType (ChipsetReset (), CHIPSET_RESET_GLOBAL); }));
  ASSERT_TRUE (Harness->LastReset ().has_value ());
  EXPECT_EQ (Harness->LastReset ()->Kind, ResetKind::Global);
  EXPECT_NE (Harness->Board ().Pch ().Pmc.Config.Get (0xAC, 4) & (1u << 20), 0u);
  ASSERT_EQ (NotifyCalls ().size (), 1u);
  EXPECT_EQ (NotifyCalls ()[0].ResetType, (UINT32)CHIPSET_RESET_GLOBAL);
}

INSTANTIATE_TEST_SUITE_P (DramInitDoneSent, GlobalResetMeTest, ::testing::Bool (),
                          [] (const ::testing::TestParamInfo<bool> &Info) { return std::string (Info.param ? "After" : "Before"); });

struct CONFIG_CHANGE_CASE { const char *Label; UINT32 Type; bool Resets; ResetKind Kind; };

const CONFIG_CHANGE_CASE  kConfigChange[] = {
  { "Type1Warm", 1, true, ResetKind::Warm }, { "Type3Cold", 3, true, ResetKind::Cold },
  { "Type0", 0, false, ResetKind::Cold },    { "Type2", 2, false, ResetKind::Cold }, { "Type4", 4, false, ResetKind::Cold },
};

class ResetForConfigChangeTest : public SiliconInitPeiTest, public ::testing::WithParamInterface<CONFIG_CHANGE_CASE> {};

TEST_P (ResetForConfigChangeTest, GoesThroughThePeiResetService)
{
  ASSERT_TRUE (RunEntry ());
  EFI_STATUS  Status = EFI_SUCCESS;

  bool  Returned = Harness->Step ([&] { Status = ResetForConfigChange (GetParam ().Type); });
  EXPECT_EQ (Returned, !GetParam ().Resets);
  if (GetParam ().Resets) {
    EXPECT_EQ (Harness->LastReset ()->Kind, GetParam ().Kind);
  } else {
    EXPECT_EQ (Status, EFI_UNSUPPORTED);
  }
}

INSTANTIATE_TEST_SUITE_P (Types, ResetForConfigChangeTest, ::testing::ValuesIn (kConfigChange),
                          [] (const ::testing::TestParamInfo<CONFIG_CHANGE_CASE> &Info) { return std::string (Info.param.Label); });

std::vector<EFI_RESET_TYPE> &ReturningResets ()
{
  static std::vector<EFI_RESET_TYPE>  Calls;
  return Calls;
}

VOID EFIAPI ReturningResetSystem (EFI_RESET_TYPE ResetType, EFI_STATUS, UINTN, VOID *)
{
  ReturningResets ().push_back (ResetType);
}

TEST_F (SiliconInitPeiTest, ConfigChangeResetThatComesBackIsAnError)
{
  // A reset PPI installed before the module's, which takes the request and returns.
  static const EFI_PEI_RESET2_PPI  kReturningReset = { ReturningResetSystem };
  static EFI_PEI_PPI_DESCRIPTOR    Descriptor      = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiReset2PpiGuid, (VOID *)&kReturningReset
  };
  ReturningResets ().clear ();
  Start ();
  CONST EFI_PEI_SERVICES  **Services = Harness->Core ().Services ();
  ASSERT_EQ ((*Services)->InstallPpi (Services, &Descriptor), EFI_SUCCESS);
  ASSERT_TRUE (RunEntry ());

  EFI_STATUS  Status = EFI_SUCCESS;
  EXPECT_TRUE (Harness->Step ([&] { Status = ResetForConfigChange (CONFIG_CHANGE_RESET_WARM); }));
  EXPECT_EQ (Status, EFI_DEVICE_ERROR);
  EXPECT_TRUE (Harness->Step ([&] { Status = ResetForConfigChange (CONFIG_CHANGE_RESET_COLD); }));
  EXPECT_EQ (Status, EFI_DEVICE_ERROR);
  EXPECT_EQ (ReturningResets (), (std::vector<EFI_RESET_TYPE> { EfiResetWarm, EfiResetCold }));
}

}  // namespace
}  // namespace SiliconInitTest
