/** @file  What one simulated PEI POST left, taken from the PEI core and the machine before the
           next POST replaces them, and its printed form and hand-off file. **/
#pragma once
#include <Board.h>
#include <PeiCore.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

struct PostRecord {
  uint32_t                  Number = 0;
  EFI_BOOT_MODE             BootMode = 0;
  std::string               EntryStatus;
  std::vector<std::string>  Ppis;             // one line each, install order
  std::vector<std::string>  Notifies;
  std::vector<std::string>  Hobs;
  std::vector<uint16_t>     PostCodes;
  std::vector<std::string>  StatusCodes;
  std::vector<QzHost::PeiCore::InstalledMemory> InstalledMemory;
  // Memory map as the HOBs describe it, for the hand-off file.
  std::vector<std::string>  MemoryMap;
  // The DIMMs MEMORY_INFO_HOB lists, one hand-off line per slot (none when there is no HOB).
  std::vector<std::string>  Dimms;
  // What the POST cost on the virtual clock and in hardware accesses (figures, nothing is timed).
  uint64_t                  VirtualNs = 0, Accesses = 0;
  std::string               Label;
  std::optional<std::string> Reset;           // "warm (0xCF9 <- 0x06)"
  std::string               ResetKind;
  size_t                    PeakStack = 0, StackSize = 0;
  uint32_t                  PoolBytes = 0, PageBytes = 0;
  size_t                    SerialBytes = 0;
  // Memory initialisation on the virtual clock: first to last memory-init POST code (0x0Cxx).
  uint64_t                  MemoryInitNs = 0;
  // The same span split at each POST code from 0xDD00 to the end code: the code and the virtual
  // time until the next one (a step's own time where the step shows no further code).
  struct CheckpointTime { uint16_t Code; uint64_t Ns; };
  std::vector<CheckpointTime> MemoryInitSteps;
};

// One boot as the DXE runner takes it over: the POSTs from a power-on to the one that reached DXE
// (earlier ones ended in a reset), their figures summed or peaked.
struct BootRecord {
  std::string               Label;
  std::vector<PostRecord>   Posts;
};

// Snapshot of the core and of the POST codes written since FirstPostCode.
PostRecord CapturePost (QzHost::PeiCore &Core, size_t FirstPostCode);
void PrintPost (FILE *Out, const PostRecord &Post);
// The facts the DXE runner takes over for each boot: memory map, installed memory, DIMMs, the
// last reset and the boot's figures; then the DDR4 power-up floor and the run's host CPU time.
bool WriteHandoff (const std::string &Path, const QzHost::SimBoard &Board, const std::vector<BootRecord> &Boots,
                   uint64_t HostCpuNs);
// The shortest time DDR4 power-up takes on this board's reset sequence: RESET_n held 200 us after
// the supply is stable, then 500 us before CKE rises (JEDEC tPW_RESET and tXPR's lead-in).
// The deepest stack SiliconInitPei may use in any POST (cold, restore, S3): temporary RAM is
// small, so the large work areas live in the PEI heap. The runner's stack is larger, so that an
// overshoot is measured and reported rather than a crash.
constexpr size_t   kPeiStackBudget = 64 * 1024;
constexpr uint64_t kDdr4PowerUpFloorNs = (200 + 500) * 1000ull;
std::string GuidName (const EFI_GUID &Guid);
std::string StatusText (EFI_STATUS Status);
