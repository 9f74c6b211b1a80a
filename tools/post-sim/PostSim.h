/** @file  The POST runner: a board description (DXE images in dispatch order, disks, volumes,
           boot options, Setup variables, CMOS and RTC), the road of one POST as a table of steps,
           and the readable report of what the drivers did. Used by the post-sim program and by the
           whole-POST tests. **/
#pragma once
#include <HostDxe.h>
#include <Pi/PiBootMode.h>

#include <map>
#include <string>
#include <vector>

namespace QzPost {

struct BoardImage {
  std::string  Name;          // "BriskBootDxe"
  std::string  SharedObject;  // its host image
};

struct Board {
  std::string              Name;
  std::vector<BoardImage>  Dispatch;        // dispatch order: modules carry no dependency expressions
  std::string              Loader;          // host image of the OS loader on the system partition
  std::string              Preset = "default";
  std::vector<std::u16string>  Typed;       // entries typed at every POST's prompts (Enter after each)
  // Puts the board's defaults on the machine and the platform (disks, variables, CMOS, RTC).
  void (*Apply) (const Board &Board, bool WithDefaultVariables) = nullptr;
};

// The embedded default board, its images found through the list of built images (one "Name=Path"
// line each). Preset "passwords" is the same board with both Setup passwords set and the keys of a
// wrong then a right password scripted at the prompt; "" when Preset is unknown.
Board DefaultBoard (const std::string &ImageList, const std::string &Preset = "default");
// The preset's console keys for a POST (the passwords board types them at the prompt).
void ScriptBoardKeys (const Board &Board);
// The passwords preset: its credential store and popup (installed every POST), its typed keys.
void ApplyPasswordsBoard ();
void TypePasswords (const std::vector<std::u16string> &Entries);

// What PEI handed over for one boot (pei-sim's hand-off file): boot mode, memory map as HOBs,
// and the boot's PEI figures.
struct PeiBoot {
  std::string                        Label;
  EFI_BOOT_MODE                      BootMode = BOOT_WITH_FULL_CONFIGURATION;
  unsigned                           Posts = 0;
  std::vector<std::vector<uint8_t>>  Hobs;            // resource and allocation HOBs
  uint64_t                           InstalledBytes = 0;
  std::vector<std::string>           Dimms;
  std::map<std::string, uint64_t>    Figures;         // virtual-ns, memory-init-ns, accesses, ...
};
struct PeiHandoff {
  std::string           Board;
  std::vector<PeiBoot>  Boots;
  uint64_t              PowerUpFloorNs = 0;
  uint64_t              HostCpuNs = 0;
};
// Reads a hand-off file; false with Error set when it cannot be read or a line is malformed.
bool ReadHandoff (const std::string &Path, PeiHandoff &Handoff, std::string &Error);

struct Options {
  bool         Reverse = false;      // dispatch in reverse order (drivers must tolerate it)
  bool         Fresh   = false;      // start from the board defaults even when an NV file exists
  std::string  NvFile;               // NV store kept between runs ("" keeps nothing)
  unsigned     MaxPosts = 3;         // follow resets into at most this many POSTs per boot
  unsigned     Boots    = 1;         // boots to play: each ends when the OS loader shuts down
  PeiHandoff   Pei;                  // PEI's hand-off; no boots in it: a full-configuration boot, no map
};

struct ImageResult { std::string Name; EFI_STATUS Status; };
struct PostResult {
  unsigned                              Number;
  unsigned                              Boot = 1;
  EFI_BOOT_MODE                         BootMode = BOOT_WITH_FULL_CONFIGURATION;
  std::vector<std::string>              Loader;       // what the OS loader printed
  std::string                           PowerOnAuth;  // AuthenticateAtPowerOn's status
  size_t                                PoolPeak = 0;
  size_t                                ResourceHobs = 0, AllocationHobs = 0;
  uint64_t                              SystemMemoryBytes = 0;   // resource HOBs of system memory
  uint64_t                              HostCpuNs = 0, Accesses = 0, VirtualNs = 0;
  // NV writes whose data and attributes equal what the store held (a deletion of nothing counts too).
  size_t                                NvWrites = 0, NvBytes = 0, UnchangedNvWrites = 0;
  std::vector<std::string>              NvNames;
  std::vector<std::string>              UnchangedNames;
  std::vector<ImageResult>              Images;
  std::vector<QzHost::FakeVariableStore::Write>  Writes;
  std::vector<QzHost::DxeCore::Install> Installs;
  std::vector<std::string>              StatusCodes;
  std::vector<std::string>              Screen;
  std::vector<std::string>              Smbios;
  std::vector<std::string>              Faults;
  std::vector<std::string>              Leaks;
  std::vector<std::string>              Steps;
  std::vector<std::string>              BootOrders;   // records, BootOrder, texts and disk maps
  bool                                  Reset = false;
  QzHost::SystemReset                   ResetRequest;
};

struct RunResult {
  std::string              NvSource;     // where the NV store came from
  std::vector<PostResult>  Posts;
};

// Plays POSTs of the board until one ends without a reset (or MaxPosts is reached).
RunResult RunBoard (const Board &Board, const Options &Options);
std::string FormatReport (const Board &Board, const Options &Options, const RunResult &Result);
// The table of figures, one column per boot (PEI's from the hand-off, DXE's from the run).
std::string FormatFigures (const Options &Options, const RunResult &Result);

}  // namespace QzPost
