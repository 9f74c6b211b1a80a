/** @file  HPET set-up and the end of the POST-code decode on the simulated PEI platform. **/
#include "PeiTestSupport.h"

#include <HwAccess.h>
#include <SiliconPolicy.h>

#include "PchPreMem.h"
#include "SiliconInitPeiInternal.h"
#include <Ppi/Smbus2.h>
#include <vector>

namespace SiliconInitTest {
namespace {

// The shared fixture reaches the simulated PCH and the policy builder through Harness, which the
// tests use only after Start. The parameterised fixtures below add nothing but their case type.
class PchPreMemStepsTest : public SiliconInitPeiTest {
 protected:
  // The table is built from what the policy builder holds at the moment of the call, so a test
  // makes its Set calls first and passes Policy () straight to the step under test.
  CONFIG_BLOCK_TABLE *Policy () { return (CONFIG_BLOCK_TABLE *)Harness->Policy ().Build (); }
  QzHost::PchModel   &Pch () { return Harness->Board ().Pch (); }
  // Adds up two kinds of HOB for one MMIO window: resource descriptors that match in base, length
  // and attribute value 0x403, and memory allocations of type EfiMemoryMappedIO at the same base.
  // The length of an allocation is not compared. A window reported once in each list therefore
  // counts 2.
  int MmioHobsAt (uint64_t Base, uint64_t Length)
  {
    int  Count = 0;
    for (auto &Hob : Harness->Core ().Hobs (EFI_HOB_TYPE_RESOURCE_DESCRIPTOR)) {
      // The conjunction is a bool, so a full match adds 1 and a mismatch in one field adds 0.
      Count += (Hob.ResourceDescriptor->PhysicalStart == Base) && (Hob.ResourceDescriptor->ResourceLength == Length) &&
               (Hob.ResourceDescriptor->ResourceAttribute == 0x403);
    }
    for (auto &Hob : Harness->Core ().Hobs (EFI_HOB_TYPE_MEMORY_ALLOCATION)) {
      Count += (Hob.MemoryAllocation->AllocDescriptor.MemoryBaseAddress == Base) &&
               (Hob.MemoryAllocation->AllocDescriptor.MemoryType == EfiMemoryMappedIO);
    }
    return Count;
  }
};

// Flags bit 0 is the expected counter enable. With bit 1 set, the expected Bdf is Bus << 8 |
// device << 3 | function, taking the device from Flags bits 20:16 and the function from bits
// 23:21. The third case gives 0x01 << 8 | 0x0F << 3 | 5 = 0x017D. With bit 1 clear, the first case
// expects 0x00F8 although its bus and device fields are zero. A Base of zero is expected to decode
// at 0xFED00000.
struct HPET_CASE { const char *Label; uint32_t Flags; uint8_t Bus; uint32_t Base; uint64_t Decoded; uint16_t Bdf; };
const HPET_CASE  kHpet[] = {
  { "BaseZeroEnabled", 0x1, 0, 0, 0xFED00000, 0x00F8 },
  { "MovedBaseWithBdf", 0x1 | 0x2 | (0x1F << 16) | (0x0 << 21), 0xF0, 0xFED02000, 0xFED02000, 0xF0F8 },
  { "MovedBaseCounterOff", 0x2 | (0x0F << 16) | (0x5 << 21), 0x01, 0xFED03000, 0xFED03000, 0x017D },
};

class HpetInitTest : public PchPreMemStepsTest, public ::testing::WithParamInterface<HPET_CASE> {};

TEST_P (HpetInitTest, DecodesEnablesAndReservesTheHpet)
{
  const HPET_CASE  &C = GetParam ();
  Start ();
  // This dword covers bytes 28 to 31, so it also writes the bus byte at 29. It has to come before
  // the Bus write, which would otherwise be zeroed again.
  Harness->Policy ().Set<uint32_t> (gHpetPreMemConfigGuid, 28, C.Flags);
  Harness->Policy ().Set<uint8_t> (gHpetPreMemConfigGuid, 29, C.Bus);
  Harness->Policy ().Set<uint32_t> (gHpetPreMemConfigGuid, 32, C.Base);
  Pch ().Hpet ().Write (0x10, 8, 0);           // the counter stopped, whatever the board's stand-ins did

  InitHpet (Policy ());
  EXPECT_EQ (Pch ().HpetBase (), C.Decoded);
  // Bit 7 must be set, and bits 1:0 must hold bits 13:12 of the base: 0xFED02000 gives 0x82 and
  // 0xFED03000 gives 0x83. The mask 0x83 leaves the other bits of the register unchecked.
  EXPECT_EQ (Pch ().P2sb.Config.Get (0x60, 1) & 0x83, 0x80u | ((C.Decoded >> 12) & 3));
  EXPECT_EQ (Pch ().P2sb.Config.Get (0x70, 2), C.Bdf);
  // The counter was stopped just before the call, so a set bit here comes from InitHpet. The third
  // case expects it to stay clear while the window is still decoded and reserved.
  EXPECT_EQ (Pch ().Hpet ().Get (0x10, 4) & 1, C.Flags & 1);
  // The 2 stands for one resource descriptor and one memory allocation, the two kinds that
  // MmioHobsAt adds together.
  EXPECT_EQ (MmioHobsAt (C.Decoded, 0x1000), 2);
}

INSTANTIATE_TEST_SUITE_P (Bases, HpetInitTest, ::testing::ValuesIn (kHpet),
                          [] (const ::testing::TestParamInfo<HPET_CASE> &Info) { return std::string (Info.param.Label); });

// ControlAfter is ControlBefore with bit 0 set, bit 4 following Flag, and the other bits kept:
// 0x210 with Flag 0 becomes 0x201. PowerOn is true when Flag is set, and also when ControlBefore
// has bit 9 or bit 10 set, so a debugger keeps the power although the policy is off.
struct DEBUG_CASE { const char *Label; uint8_t Flag; uint32_t ControlBefore; uint32_t ControlAfter; bool PowerOn; bool PostCode; };
const DEBUG_CASE  kDebug[] = {
  { "Enabled", 1, 0x00000000, 0x00000011, true, true },
  { "Disabled", 0, 0x00000010, 0x00000001, false, false },
  { "DisabledWithDebuggerAttached", 0, 0x00000210, 0x00000201, true, false },
  { "DisabledWithDebuggerRequested", 0, 0x00000400, 0x00000401, true, false },
};

class PchDebugTest : public PchPreMemStepsTest, public ::testing::WithParamInterface<DEBUG_CASE> {};

TEST_P (PchDebugTest, ProgramsTheDebugPortAndItsPower)
{
  const DEBUG_CASE  &C = GetParam ();
  Start ();
  Harness->Policy ().Set<uint8_t> (gPchDebugPreMemConfigGuid, 28, C.Flag);
  // The three registers are seeded after Start, so that each starts from a value the step has to
  // change. In 0x08 only bits 19:16 go, from 0x000F0F0F to 0x00000F0F, while 0x30 ends as exactly
  // 0x20 with the seeded 7 gone.
  Pch ().Pcr (0xB8).Set (0x04, 4, C.ControlBefore);
  Pch ().Pcr (0xB8).Set (0x08, 4, 0x000F0F0F);
  Pch ().Pcr (0xB8).Set (0x30, 4, 0x00000007);
  // The machine's POST-code list already holds whatever Start caused, so the test remembers its
  // length and judges only codes added later.
  size_t  Codes = QzHost::HostMachine ().PostCodes ().size ();

  InitPchDebug (Policy ());
  EXPECT_EQ (Pch ().Pcr (0xB8).Get (0x04, 4), C.ControlAfter);
  EXPECT_EQ (Pch ().Pcr (0xB8).Get (0x08, 4), 0x00000F0Fu);
  EXPECT_EQ (Pch ().Pcr (0xB8).Get (0x30, 4), 0x00000020u);
  EXPECT_EQ (Pch ().Pwrm ().Get (0x5D0, 4), C.PowerOn ? 0x80000000u : 0u);
  const auto  &Posted = QzHost::HostMachine ().PostCodes ();
  // The size comparison comes first, so back () is evaluated only when the step has posted
  // something. The disabled cases expect false, which holds both when nothing was posted and when
  // the last code is a different one.
  EXPECT_EQ (Posted.size () > Codes && Posted.back ().Code == 0x0B4C, C.PostCode);
}

INSTANTIATE_TEST_SUITE_P (Cases, PchDebugTest, ::testing::ValuesIn (kDebug),
                          [] (const ::testing::TestParamInfo<DEBUG_CASE> &Info) { return std::string (Info.param.Label); });

// PowerBefore and PowerAfter are the PWRM register at 0x5D0. A PostCode of -1 means that no code
// may be posted, which the table expects for an absent hub and for one whose power bit 31 was
// already set. Hidden goes with memory decoding being off on a hub that is present.
struct TRACE_HUB_CASE { const char *Label; bool Present, Memory; uint32_t PowerBefore, PowerAfter; int PostCode; bool Hidden; };
const TRACE_HUB_CASE  kTraceHub[] = {
  { "Absent", false, false, 0, 0, -1, false },
  { "MemoryOnPowerOff", true, true, 0, 0x80000000, 0x0B51, false },
  { "MemoryOnPowerOn", true, true, 0x80000000, 0x80000000, -1, false },
  { "MemoryOffPowerOff", true, false, 0, 0x80000001, 0x0B50, true },
  { "MemoryOffPowerOn", true, false, 0x80000000, 0x80000000, -1, true },
};

class TraceHubTest : public PchPreMemStepsTest, public ::testing::WithParamInterface<TRACE_HUB_CASE> {};

TEST_P (TraceHubTest, ParksTheHub)
{
  const TRACE_HUB_CASE      &C = GetParam ();
  QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
  Board.Pch.TraceHub       = C.Present;
  // The BAR is zero when memory decoding is off, so those cases present a hub with neither an
  // address nor decoding.
  Board.Pch.TraceHubBar    = C.Memory ? 0xFE100000 : 0;
  Board.Pch.TraceHubMemory = C.Memory;
  Start (Board);
  // This runs after Start so that set-up cannot overwrite the power state the case asks for.
  Pch ().Pwrm ().Set (0x5D0, 4, C.PowerBefore);
  size_t  Codes = QzHost::HostMachine ().PostCodes ().size ();

  DisableTraceHub ();
  EXPECT_EQ (Pch ().Pwrm ().Get (0x5D0, 4), C.PowerAfter);
  const auto  &Posted = QzHost::HostMachine ().PostCodes ();
  if (C.PostCode < 0) {
    // The count must be unchanged, which is stricter than checking the last code: a code posted
    // for some other reason fails the case too.
    EXPECT_EQ (Posted.size (), Codes);
  } else {
    ASSERT_GT (Posted.size (), Codes);
    EXPECT_EQ (Posted.back ().Code, C.PostCode);
  }
  // The checks that follow go through the hub function and its MTB window, so they apply only to a
  // board that has the hub.
  if (!C.Present) {
    return;
  }
  // Bit 0 is expected in both memory states. With decoding off at the start, the step has to reach
  // this window and still end with the BAR cleared again.
  EXPECT_EQ (Pch ().TraceHubMtb ().Get (0x2000, 4) & 1, 1u);
  // A hub SEC left off is left off again, BAR cleared and hidden in the PSF.
  EXPECT_EQ (Pch ().TraceHub ()->MemoryEnabled (), C.Memory);
  EXPECT_EQ (Pch ().TraceHub ()->BarAddress (0), C.Memory ? 0xFE100000ull : 0ull);
  // Two PSF registers are checked as a pair: bit 0 of 0x338 and bit 8 of 0x31C are both set for a
  // hidden hub and both clear for one that stays visible.
  EXPECT_EQ (Pch ().Pcr (0xBC).Get (0x338, 4) & 1, C.Hidden ? 1u : 0u);
  EXPECT_EQ (Pch ().Pcr (0xBC).Get (0x31C, 4) & 0x100, C.Hidden ? 0x100u : 0u);
}

INSTANTIATE_TEST_SUITE_P (Cases, TraceHubTest, ::testing::ValuesIn (kTraceHub),
                          [] (const ::testing::TestParamInfo<TRACE_HUB_CASE> &Info) { return std::string (Info.param.Label); });

TEST_F (PchPreMemStepsTest, Port80DecodeEndsUnlessThePolicyKeepsIt)
{
  Start ();
  // The first pass also proves the starting point: port 0x80 is decoded after Start, so the later
  // EXPECT_FALSE shows a real change.
  Harness->Policy ().Set<uint8_t> (gLpcDecodePreMemConfigGuid, 28, 1);
  RemovePort80Decode (Policy ());
  EXPECT_TRUE (Pch ().LpcDecodes (0x80));

  Harness->Policy ().Set<uint8_t> (gLpcDecodePreMemConfigGuid, 28, 0);
  // The DMI copy of the first range is filled with the encoding of a 16-byte range at 0x80, so
  // that the zero expected below shows the step clearing it and not a register that was empty from
  // the start.
  Pch ().Pcr (0xEF).Set (0x2730, 4, 0x000C0081);
  RemovePort80Decode (Policy ());
  EXPECT_FALSE (Pch ().LpcDecodes (0x80));
  EXPECT_EQ (Pch ().Lpc.Config.Get (0x84, 4), 0u);
  EXPECT_EQ (Pch ().Pcr (0xEF).Get (0x2730, 4), 0u);
  // The count is taken after the removal, so the single write to port 0x80 must raise it by
  // exactly one. This confirms the effect on the bus and not just in the registers.
  uint32_t  Lost = Pch ().UndecodedPostWrites ();
  IoWrite8 (0x80, 0x55);
  EXPECT_EQ (Pch ().UndecodedPostWrites (), Lost + 1);
}

TEST_F (PchPreMemStepsTest, Port80DecodeInALaterRangeIsTheOneCleared)
{
  QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
  Board.Pch.LpcGenericRanges[0] = 0x00040061;      // 0x60/8
  // The POST-code range sits in the third slot, whose register is 0x84 + 4 * 2 = 0x8C. A step that
  // always cleared the first slot would destroy the range at 0x60 and leave port 0x80 decoded.
  Board.Pch.LpcGenericRanges[2] = 0x000C0081;
  Start (Board);
  RemovePort80Decode (Policy ());
  EXPECT_EQ (Pch ().Lpc.Config.Get (0x84, 4), 0x00040061u);
  EXPECT_EQ (Pch ().Lpc.Config.Get (0x8C, 4), 0u);
  EXPECT_FALSE (Pch ().LpcDecodes (0x80));
}

//
// The whole pre-memory PCH step.
//
struct PCH_PRE_MEM_CASE {
  const char             *Label;
  uint8_t                DebugFlag, KeepPort80, GeneralFlags;
  // The sequence is compared as a whole, so a missing, extra or reordered code fails. 0x0B4C
  // appears only with DebugFlag set.
  std::vector<uint16_t>  Codes;
};
const PCH_PRE_MEM_CASE  kPchPreMem[] = {
  // Once the POST-code decode is gone the last code never reaches the ports.
  { "Default", 0, 0, 0, { 0x0B48, 0x0B49, 0x0B4A, 0x0B4D, 0x0B15, 0x0B52 } },
  { "DebugOnDecodeKept", 1, 1, 1, { 0x0B48, 0x0B49, 0x0B4A, 0x0B4C, 0x0B4D, 0x0B15, 0x0B52, 0x0B55 } },
};

class PchPreMemTest : public PchPreMemStepsTest, public ::testing::WithParamInterface<PCH_PRE_MEM_CASE> {};

TEST_P (PchPreMemTest, RunsItsStepsInOrderAndInstallsTheSmbusPpi)
{
  const PCH_PRE_MEM_CASE  &C = GetParam ();
  Start ();
  Harness->Policy ().Set<uint8_t> (gPchDebugPreMemConfigGuid, 28, C.DebugFlag);
  Harness->Policy ().Set<uint8_t> (gLpcDecodePreMemConfigGuid, 28, C.KeepPort80);
  Harness->Policy ().Set<uint8_t> (gPchGeneralPreMemConfigGuid, 32, C.GeneralFlags);
  // Bits 1 and 23 are the only clear ones, giving 0xFF7FFFFD, so exactly those two root ports are
  // disabled.
  Harness->Policy ().Set<uint32_t> (gPcieRootPortPreMemConfigGuid, 28, ~((1u << 1) | (1u << 23)));
  // The register is seeded with the opposite of what the case expects, so both setting and
  // clearing bit 11 need a write by the step.
  Pch ().Pcr (0xEF).Set (0x274C, 4, C.GeneralFlags ? 0 : 0x00000800);
  size_t  Before = QzHost::HostMachine ().PostCodes ().size ();

  // The status ends in 0x55 in both cases, even in the default one where the code 0x0B55 is not
  // latched. The return value shows that the step ran to its end; the code list cannot.
  EXPECT_EQ (InitPchPreMem (Policy ()) & 0xFF, 0x55u);
  std::vector<uint16_t>  Codes;
  const auto             &Posted = QzHost::HostMachine ().PostCodes ();
  for (size_t Index = Before; Index < Posted.size (); Index++) {
    Codes.push_back (Posted[Index].Code);
  }
  EXPECT_EQ (Codes, C.Codes);
  EXPECT_EQ (Harness->Core ().PpiCount (gEfiPeiSmbus2PpiGuid), 1u);
  EXPECT_EQ (Pch ().Pmc.Config.Get (0xA4, 4) & 0x00020000, 0x00020000u);
  EXPECT_EQ (Pch ().Pcr (0xCF).Get (0x20, 4) & 0x80000000, 0x80000000u);
  EXPECT_EQ (Pch ().Pcr (0xEF).Get (0x274C, 4), C.GeneralFlags ? 0x00000800u : 0u);
  // Ports 1 and 23 of the second-generation H PCH are off in the PSF; port 0 stays.
  EXPECT_EQ (Pch ().Pcr (0xBA).Get (0x363C, 4) & 0x100, 0x100u);
  EXPECT_EQ (Pch ().Pcr (0xBA).Get (0x203C, 4) & 0x100, 0x100u);
  EXPECT_EQ (Pch ().Pcr (0xBA).Get (0x373C, 4) & 0x100, 0u);
  EXPECT_EQ (Pch ().LpcDecodes (0x80), C.KeepPort80 != 0);
}

INSTANTIATE_TEST_SUITE_P (Cases, PchPreMemTest, ::testing::ValuesIn (kPchPreMem),
                          [] (const ::testing::TestParamInfo<PCH_PRE_MEM_CASE> &Info) { return std::string (Info.param.Label); });

// The lane overrides run with the table: a SATA lane and a PCIe lane with a trained link.
TEST_F (PchPreMemStepsTest, PchPreMemProgramsTheLaneOverridesAndWaitsForTheLink)
{
  QzHost::BoardDescription  Board = QzHost::DefaultBoard ();
  Board.Pch.LaneOwners[2] = 0x00000200;            // lane 18 SATA: SATA port 0's first choice
  // The list must be long enough before entry 2 is changed, and the board is described in full
  // before Start takes it.
  Board.Pch.RootPorts.resize (24);
  Board.Pch.RootPorts[2].Device = true;
  Start (Board);
  // Bit 0 turns the override on and bits 6:1 carry the value, so 0x15 << 1 should arrive as 0x15
  // << 8 = 0x1500 in the lane register.
  Harness->Policy ().Set<uint32_t> (gSataLanePreMemConfigGuid, 28, 1u | (0x15u << 1));     // port 0: 0x154 bits 13:8
  // Entries are 8 bytes each, so root port 2 is at 28 + 16 = 44. Here bit 7 turns the override on
  // and the value starts at bit 8: 0x2A is expected as 0x2A00.
  Harness->Policy ().Set<uint32_t> (gPcieLanePreMemConfigGuid, 28 + 8 * 2, 1u << 7 | (0x2Au << 8));
  Harness->Policy ().Set<uint32_t> (gPcieRootPortPreMemConfigGuid, 28, 0xFFFFFFFF);
  QzHost::PciFunction  &Port = *Pch ().RootPort (2);
  // Logging starts after the board is set up, so the two entries expected below are the ones made
  // from here on.
  Port.Config.EnableWriteLog (true);
  ASSERT_TRUE (Harness->InstallPolicy ());          // the table check finds the policy PPI

  EXPECT_EQ (InitPchPreMem ((CONFIG_BLOCK_TABLE *)Harness->PolicyTable ()) & 0xFF, 0x55u);
  EXPECT_EQ (Pch ().Pcr (0xA9).Get (0x800 + 0x154, 4) & 0x3F00, 0x1500u);     // lane 18: A9 block 4
  EXPECT_EQ (Pch ().Pcr (0xE9).Get (0x400 + 0x0A0, 4) & 0x3F00, 0x2A00u);     // lane 8: E9 block 2
  EXPECT_NE (Port.Config.Get (0x52, 2) & 0x2000, 0u) << "the link trained again before the step went on";
  // Exactly two writes are allowed, and their order matters: the first sets bit 4 and the second
  // clears it. The reverse order would leave the bit set, and a further configuration write to the
  // port would also fail the test.
  ASSERT_EQ (Port.Config.WriteLog ().size (), 2u);
  EXPECT_EQ (Port.Config.WriteLog ()[0].Value & 0x10, 0x10u);
  EXPECT_EQ (Port.Config.WriteLog ()[1].Value & 0x10, 0u);
}

TEST_F (PchPreMemStepsTest, PchPreMemStopsAndLocksTheWatchdogWhenAsked)
{
  for (uint8_t Flag : { 0, 1 }) {
    // Start runs for each flag and the watchdog register is seeded again, so the result of flag 0
    // does not carry over into flag 1.
    Start ();
    Harness->Policy ().Set<uint8_t> (gWatchdogPreMemConfigGuid, 28, Flag);
    Harness->Board ().Pch ().Acpi ().Set (0x54, 4, 0x0300C000 | 9);   // running, both time-outs recorded
    InitPchPreMem (Policy ());
    uint32_t  Control = (uint32_t)Harness->Board ().Pch ().Acpi ().Get (0x54, 4);
    // With the flag set, the run bit 14 and the time-out bits 25:24 go to zero and the lock bit 12
    // is set. With it clear, these bits keep their seeded state, so the step must leave a running
    // watchdog alone.
    EXPECT_EQ (Control & 0x4000, Flag ? 0u : 0x4000u) << int (Flag);
    EXPECT_EQ (Control & 0x03000000, Flag ? 0u : 0x03000000u) << int (Flag);
    EXPECT_EQ (Control & 0x1000, Flag ? 0x1000u : 0u) << int (Flag);
  }
}

}  // namespace
}  // namespace SiliconInitTest
