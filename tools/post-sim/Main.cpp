/** @file  post-sim: plays POSTs of the embedded default board on the simulated DXE platform and
           prints the report. Options: --reverse (dispatch in reverse order), --fresh (board
           defaults even when the NV file exists), --nv FILE (NV store kept between runs),
           --posts N (follow at most N resets a boot), --images FILE (the built images, Name=Path
           lines), --handoff FILE (what PEI handed over, a block per boot), --boots N (boots to
           play; each ends when the OS loader shuts the machine down), --board NAME (a preset). **/
#include "PostSim.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

int
main (int Argc, char **Argv)
{
  QzPost::Options  Options;
  std::string      Images = QZ_POST_SIM_IMAGE_LIST;
  std::string      Handoff, Preset = "default";
  for (int Index = 1; Index < Argc; Index++) {
    std::string  Arg = Argv[Index];
    bool         HasValue = Index + 1 < Argc;
    if (Arg == "--reverse") {
      Options.Reverse = true;
    } else if (Arg == "--fresh") {
      Options.Fresh = true;
    } else if ((Arg == "--nv") && HasValue) {
      Options.NvFile = Argv[++Index];
    } else if ((Arg == "--posts") && HasValue) {
      Options.MaxPosts = (unsigned)std::stoul (Argv[++Index]);
    } else if ((Arg == "--images") && HasValue) {
      Images = Argv[++Index];
    } else if ((Arg == "--handoff") && HasValue) {
      Handoff = Argv[++Index];
    } else if ((Arg == "--boots") && HasValue) {
      Options.Boots = (unsigned)std::stoul (Argv[++Index]);
    } else if ((Arg == "--board") && HasValue) {
      Preset = Argv[++Index];
    } else {
      std::cerr << "usage: post-sim [--reverse] [--fresh] [--nv FILE] [--posts N] [--images FILE] [--handoff FILE]"
                   " [--boots N] [--board default|passwords]\n";
      return 2;
    }
  }
  std::string  Error;
  if (!Handoff.empty () && !QzPost::ReadHandoff (Handoff, Options.Pei, Error)) {
    std::cerr << "post-sim: " << Error << "\n";
    return 2;
  }
  QzPost::Board      Board  = QzPost::DefaultBoard (Images, Preset);
  if (!Board.Apply) {
    std::cerr << "post-sim: no board preset \"" << Preset << "\"\n";
    return 2;
  }
  QzPost::RunResult  Result = QzPost::RunBoard (Board, Options);
  std::cout << QzPost::FormatReport (Board, Options, Result) << QzPost::FormatFigures (Options, Result);
  for (auto &Post : Result.Posts) {
    if (!Post.Faults.empty ()) {
      return 1;
    }
  }
  return 0;
}
