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
};

// Snapshot of the core and of the POST codes written since FirstPostCode.
PostRecord CapturePost (QzHost::PeiCore &Core, size_t FirstPostCode);
void PrintPost (FILE *Out, const PostRecord &Post);
// The facts the DXE runner takes over: memory map, installed memory, DIMMs, the last reset.
bool WriteHandoff (const std::string &Path, const QzHost::SimBoard &Board, const std::vector<PostRecord> &Posts);
std::string GuidName (const EFI_GUID &Guid);
std::string StatusText (EFI_STATUS Status);
