/** @file  FakeMemoryPlatform: the 44 platform functions of memory initialisation's call table as the
           policy producer supplies them, working on the simulated machine (ports, MMIO, PCI, MSRs,
           the RTC), with a virtual millisecond clock that advances one ms per GetTimeStamp call,
           seeded random numbers, SPD reads from the board's images that copy only the bytes the
           range tables admit for the mode, and logs of mailbox calls, DRAM reset-pin levels, step
           vetoes and checkpoints. Also the memory registers of the simulated controller that the
           memory code relies on (0x5D10 and the test engine).

           Use: FakeMemoryPlatformReset (); FakeMemoryPlatformSetBoard (&Board); then put
           FakeMemoryPlatformSlots () into MEMORY_PLATFORM_CONFIG +28 (BuildBoardPolicy does). **/
#pragma once
#include <MemoryInitContext.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace QzHost {

class SimBoard;

struct FakeMemoryMailboxCall { bool Write; uint32_t Type; uint32_t Command; uint32_t Data; };

struct FakeMemoryPlatformState {
  SimBoard                  *Board = nullptr;
  uint64_t                  NowMs  = 0;              // GetTimeStamp: +1 per call
  MEMORY_INIT_CONTEXT       *Context = nullptr;      // the context of the last GetTimeStamp (live during a POST)
  uint32_t                  RandomSeed = 0x1234567;
  std::set<uint32_t>        VetoedSteps;             // QueryStepVeto answers 1 for these
  std::vector<uint32_t>     VetoQueries;             // every identifier asked, in order
  std::vector<uint16_t>     Checkpoints;
  std::function<void (uint16_t)> OnCheckpoint;      // tests: called with each checkpoint as it is reported
  std::vector<FakeMemoryMailboxCall> Mailbox;
  uint32_t                  MailboxStatus = 0;       // status the mailbox reports
  std::map<uint32_t, uint32_t> MailboxData;          // ReadMailbox answers by command
  std::vector<uint8_t>      ResetPinLevels;
  std::vector<uint64_t>     ResetPinTimesNs;         // virtual time of each level
  uint32_t                  VoltageMv = 1200;        // current DRAM supply
  std::vector<uint32_t>     VoltageRequests;
  bool                      NoWriteMailbox = false;  // slot 33 left NULL
  uint32_t                  SpdReads = 0;            // ReadSpd calls
  uint32_t                  SpdBytesCopied = 0;     // distinct bytes per read, summed
  // Until the SPD and controller-configuration steps fill them, the veto query of the memory-map
  // step stands in for them: channels and DIMMs with no size yet get the board's DIMM sizes
  // (status 2), and a channel size limit of 0 becomes 32 GB. Off: the outputs stay as they are.
  bool                      DramPopulationStandIn = true;
};

FakeMemoryPlatformState &FakeMemoryPlatform ();
void FakeMemoryPlatformReset ();
void FakeMemoryPlatformSetBoard (SimBoard *Board);
// The 44 slots as MEMORY_PLATFORM_CONFIG +28 holds them (32-bit function addresses).
std::vector<uint32_t> FakeMemoryPlatformSlots ();
// A call table with the 44 slots filled (44 and 45 left NULL), for tests that skip the set-up.
MEMORY_PLATFORM_CALL_TABLE FakeMemoryPlatformCallTable ();

// The memory part of the board's policy: the 44 slots at MEMORY_PLATFORM_CONFIG +28, the board's
// DQ/DQS maps and Rcomp record, the PEI memory request, the S3 PEI area, the graphics sizes and
// the fast-boot permission of MEMORY_INIT_CONFIG.
void BuildMemoryPlatformPolicy (const struct BoardDescription &Board, class PolicyBuilder &Policy);
// Prepares a board for memory initialisation: resets this fake on it, defines the registers
// below, and stands in for the system-agent and PCH steps not built yet (MCHBAR enabled at the
// policy's address, the HPET running).
void FakeMemoryPlatformAttach (SimBoard &Board);
// The stand-ins alone, again at every POST after a reset brought those registers back.
void FakeMemoryPlatformStandIns (SimBoard &Board);

// Memory-controller registers the memory code relies on: 0x5D10 (the normal-mode register,
// kept across warm resets, cleared by power-off, S3 and cold resets), the test engine (0x4800
// start, 0x4804 done bits 16/17 and error bits 0/1 after a virtual delay, with an error switch),
// the PMC's DRAM-retained bits (0xA0 bit 21 set by warm resets and S3, cleared by the others;
// bit 23 as software wrote it), and an ME at 0:22:0 (normal mode, no UMA request).
void DefineMemoryControllerRegisters (SimBoard &Board);
void FakeMemoryTestEngineFail (uint32_t ErrorBits);    // error bits the next runs report
void FakeMemoryTestEngineStuck (bool Stuck);           // done bits never come

}  // namespace QzHost
