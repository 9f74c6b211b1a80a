/** @file  The POST runner: a board description (DXE images in dispatch order, disks, volumes,
           boot options, Setup variables, CMOS and RTC), the road of one POST as a table of steps,
           and the readable report of what the drivers did. Used by the post-sim program and by the
           whole-POST tests. **/
#pragma once
#include <HostDxe.h>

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
  // Puts the board's defaults on the machine and the platform (disks, variables, CMOS, RTC).
  void (*Apply) (bool WithDefaultVariables) = nullptr;
};

// The embedded default board, its images found as "<ImagesDir>/<Name>.so" or through the list of
// built images (one "Name=Path" line each) when ImageList is given.
Board DefaultBoard (const std::string &ImageList);

struct Options {
  bool         Reverse = false;      // dispatch in reverse order (drivers must tolerate it)
  bool         Fresh   = false;      // start from the board defaults even when an NV file exists
  std::string  NvFile;               // NV store kept between runs ("" keeps nothing)
  unsigned     MaxPosts = 3;         // follow resets into at most this many POSTs
};

struct ImageResult { std::string Name; EFI_STATUS Status; };
struct PostResult {
  unsigned                              Number;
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

}  // namespace QzPost
