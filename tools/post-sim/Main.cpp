/** @file  post-sim: plays POSTs of the embedded default board on the simulated DXE platform and
           prints the report. Options: --reverse (dispatch in reverse order), --fresh (board
           defaults even when the NV file exists), --nv FILE (NV store kept between runs),
           --posts N (follow at most N resets), --images FILE (the built images, Name=Path lines). **/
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
    } else {
      std::cerr << "usage: post-sim [--reverse] [--fresh] [--nv FILE] [--posts N] [--images FILE]\n";
      return 2;
    }
  }
  QzPost::Board      Board  = QzPost::DefaultBoard (Images);
  QzPost::RunResult  Result = QzPost::RunBoard (Board, Options);
  std::cout << QzPost::FormatReport (Board, Options, Result);
  for (auto &Post : Result.Posts) {
    if (!Post.Faults.empty ()) {
      return 1;
    }
  }
  return 0;
}
