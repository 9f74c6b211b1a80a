/** @file  The figures table at the end of the POST report: one column per boot, PEI's figures
           from the hand-off beside DXE's from the run. Benchmarks only; nothing is timed by a test. **/
#include "PostSim.h"

#include <cstdio>
#include <sstream>

namespace QzPost {

namespace {

// Builds a text table from finished results: PEI figures come from the hand-off in Options and DXE
// figures from the POSTs in Run. FormatFigures first takes the highest boot number in the run as
// its column count, then adds rows through small lambdas that each turn a boot number into one
// cell. Column widths are measured only once all rows exist, and then everything is printed. Boot
// numbers start at 1 throughout, while the vectors behind them start at 0. After the table come
// the NV variable names per boot and the host CPU total.
std::string
Number (uint64_t Value)
{
  return std::to_string (Value);
}

// Divides by 1e6 and rounds to three decimals, so 1234567 ns becomes "1.235 ms". Even the largest
// uint64_t gives about 21 characters, which fits Text.
std::string
Milliseconds (uint64_t Ns)
{
  char  Text[32];
  std::snprintf (Text, sizeof (Text), "%.3f ms", (double)Ns / 1e6);
  return Text;
}

// Cells[0] belongs to boot 1; Add gives every row exactly Boots cells, which the width and print
// loops rely on.
struct Row {
  std::string               Name;
  std::vector<std::string>  Cells;
};

}  // namespace

std::string
FormatFigures (const Options &Options, const RunResult &Run)
{
  // The run decides the columns: boots that exist only in the hand-off are not shown, and a run
  // without POSTs leaves just the row names.
  unsigned  Boots = 0;
  for (auto &Post : Run.Posts) {
    Boots = std::max (Boots, Post.Boot);
  }
  std::vector<Row>  Rows;
  // Calls Cell at once for each boot, so the lambdas passed in may capture locals by reference.
  auto  Add = [&] (const std::string &Name, auto &&Cell) {
    Row  R { Name, {} };
    for (unsigned Boot = 1; Boot <= Boots; Boot++) {
      R.Cells.push_back (Cell (Boot));
    }
    Rows.push_back (std::move (R));
  };
  // Boot 1 is Boots[0]. Null means the run played more boots than the hand-off describes, and
  // callers must test for it.
  auto  Pei = [&] (unsigned Boot) -> const PeiBoot * {
    return (Boot <= Options.Pei.Boots.size ()) ? &Options.Pei.Boots[Boot - 1] : nullptr;
  };
  auto  Figure = [&] (unsigned Boot, const char *Name) -> std::string {
    const PeiBoot  *P = Pei (Boot);
    if (P == nullptr) {
      return "-";
    }
    auto  It = P->Figures.find (Name);
    return (It == P->Figures.end ()) ? "-" : Number (It->second);
  };
  // Numeric twin of Figure for arithmetic: a missing boot or figure counts as 0. The empty
  // iterator only gives both branches one type; P is tested before It is compared or read.
  auto  FigureValue = [&] (unsigned Boot, const char *Name) -> uint64_t {
    const PeiBoot  *P = Pei (Boot);
    auto           It = (P == nullptr) ? std::map<std::string, uint64_t>::const_iterator () : P->Figures.find (Name);
    return ((P == nullptr) || (It == P->Figures.end ())) ? 0 : It->second;
  };
  // Sums of one boot's DXE POSTs.
  auto  Dxe = [&] (unsigned Boot, auto Member) {
    uint64_t  Sum = 0;
    for (auto &Post : Run.Posts) {
      Sum += (Post.Boot == Boot) ? (uint64_t)(Post.*Member) : 0;
    }
    return Sum;
  };
  // Run.Posts is searched to its end, so the match latest in the vector wins; null when the boot
  // has no POST.
  auto  LastOf = [&] (unsigned Boot) -> const PostResult * {
    const PostResult  *Last = nullptr;
    for (auto &Post : Run.Posts) {
      Last = (Post.Boot == Boot) ? &Post : Last;
    }
    return Last;
  };

  Add ("PEI: path", [&] (unsigned B) { return Pei (B) ? Pei (B)->Label : std::string ("(no hand-off)"); });
  Add ("PEI: POSTs", [&] (unsigned B) { return Pei (B) ? Number (Pei (B)->Posts) : "-"; });
  Add ("PEI: virtual time", [&] (unsigned B) { return Pei (B) ? Milliseconds (FigureValue (B, "virtual-ns")) : "-"; });
  Add ("PEI: memory initialisation", [&] (unsigned B) { return Pei (B) ? Milliseconds (FigureValue (B, "memory-init-ns")) : "-"; });
  Add ("PEI: DDR4 power-up floor", [&] (unsigned B) { return Pei (B) ? Milliseconds (Options.Pei.PowerUpFloorNs) : "-"; });
  Add ("PEI: memory init / floor", [&] (unsigned B) {
    char  Text[32];
    // A floor of 0 prints 0.00 instead of dividing by zero. With a floor of 500000 ns and 750000
    // ns of memory initialisation the cell reads 1.50.
    std::snprintf (Text, sizeof (Text), "%.2f", Options.Pei.PowerUpFloorNs ? (double)FigureValue (B, "memory-init-ns") / (double)Options.Pei.PowerUpFloorNs : 0.0);
    return Pei (B) ? std::string (Text) : "-";
  });
  Add ("PEI: register accesses", [&] (unsigned B) { return Figure (B, "accesses"); });
  Add ("PEI: peak stack (bytes)", [&] (unsigned B) { return Figure (B, "peak-stack") + " of " + Figure (B, "stack-size"); });
  Add ("PEI: HOB space (bytes)", [&] (unsigned B) { return Figure (B, "hob-bytes"); });
  // Shifting by 20 turns bytes into whole MiB: 8589934592 becomes 8192.
  Add ("PEI: memory installed", [&] (unsigned B) { return Pei (B) ? Number (Pei (B)->InstalledBytes >> 20) + " MiB" : "-"; });
  Add ("DXE: boot mode", [&] (unsigned B) { char T[8]; std::snprintf (T, sizeof (T), "0x%02X", LastOf (B) ? LastOf (B)->BootMode : 0); return std::string (T); });
  Add ("DXE: POSTs", [&] (unsigned B) {
    unsigned  Count = 0;
    for (auto &Post : Run.Posts) {
      Count += Post.Boot == B;
    }
    return Number (Count);
  });
  Add ("DXE: loader", [&] (unsigned B) {
    const PostResult  *Last = LastOf (B);
    // The conditional yields a temporary vector, which the range-for keeps alive for the whole
    // loop; with no POST it is empty and the row says "not reached".
    for (auto &Line : Last ? Last->Loader : std::vector<std::string> ()) {
      if (Line.find ("BootCurrent") != std::string::npos) {
        return Line.substr (Line.find ("BootCurrent"));
      }
    }
    return std::string ("not reached");
  });
  Add ("DXE: NV writes", [&] (unsigned B) { return Number (Dxe (B, &PostResult::NvWrites)); });
  Add ("DXE: NV bytes written", [&] (unsigned B) { return Number (Dxe (B, &PostResult::NvBytes)); });
  Add ("DXE: NV writes, content unchanged", [&] (unsigned B) { return Number (Dxe (B, &PostResult::UnchangedNvWrites)); });
  // A peak is the maximum over the boot's POSTs, not a sum: peaks of 300 and 500 give 500.
  Add ("DXE: pool peak (bytes)", [&] (unsigned B) {
    uint64_t  Peak = 0;
    for (auto &Post : Run.Posts) {
      Peak = (Post.Boot == B) ? std::max<uint64_t> (Peak, Post.PoolPeak) : Peak;
    }
    return Number (Peak);
  });
  Add ("DXE: virtual time", [&] (unsigned B) { return Milliseconds (Dxe (B, &PostResult::VirtualNs)); });
  Add ("DXE: register accesses", [&] (unsigned B) { return Number (Dxe (B, &PostResult::Accesses)); });
  Add ("DXE: host CPU", [&] (unsigned B) { return Milliseconds (Dxe (B, &PostResult::HostCpuNs)); });

  // Width[0] is the name column and Width[N] is boot N, hence Index + 1 for cells. A boot column
  // is at least 8 wide, and a 9-character cell such as "12.345 ms" widens it to 9.
  std::vector<size_t>  Width (Boots + 1, 0);
  Width[0] = 34;
  for (auto &R : Rows) {
    for (size_t Index = 0; Index < R.Cells.size (); Index++) {
      Width[Index + 1] = std::max (Width[Index + 1], std::max<size_t> (R.Cells[Index].size (), 8));
    }
  }
  std::ostringstream  Out;
  char                Cell[256];
  Out << "\n== figures (benchmarks of this run; memory is trained on the eyes the DRAM model\n"
      << "   draws from the board's seed)\n";
  std::snprintf (Cell, sizeof (Cell), "%-*s", (int)Width[0], "");
  Out << Cell;
  for (unsigned Boot = 1; Boot <= Boots; Boot++) {
    std::snprintf (Cell, sizeof (Cell), " | %-*s", (int)Width[Boot], ("boot " + Number (Boot)).c_str ());
    Out << Cell;
  }
  Out << "\n";
  for (auto &R : Rows) {
    std::snprintf (Cell, sizeof (Cell), "%-*s", (int)Width[0], R.Name.c_str ());
    Out << Cell;
    for (size_t Index = 0; Index < R.Cells.size (); Index++) {
      std::snprintf (Cell, sizeof (Cell), " | %-*s", (int)Width[Index + 1], R.Cells[Index].c_str ());
      Out << Cell;
    }
    Out << "\n";
  }
  // Names are joined in POST order without merging, so a variable listed by two POSTs of one boot
  // appears twice.
  for (unsigned Boot = 1; Boot <= Boots; Boot++) {
    std::string  Names, Unchanged;
    for (auto &Post : Run.Posts) {
      for (auto &Name : (Post.Boot == Boot) ? Post.NvNames : std::vector<std::string> ()) {
        Names += (Names.empty () ? "" : ", ") + Name;
      }
      for (auto &Name : (Post.Boot == Boot) ? Post.UnchangedNames : std::vector<std::string> ()) {
        Unchanged += (Unchanged.empty () ? "" : ", ") + Name;
      }
    }
    Out << "boot " << Boot << " NV variables written: " << (Names.empty () ? "none" : Names) << "\n";
    Out << "boot " << Boot << " unchanged NV writes: " << (Unchanged.empty () ? "none" : Unchanged) << "\n";
  }
  // Sums every POST whatever its boot, because the hand-off's HostCpuNs is likewise one figure for
  // all PEI boots.
  uint64_t  DxeCpu = 0;
  for (auto &Post : Run.Posts) {
    DxeCpu += Post.HostCpuNs;
  }
  Out << "host CPU of the whole run: " << Milliseconds (Options.Pei.HostCpuNs + DxeCpu) << " (PEI runner "
      << Milliseconds (Options.Pei.HostCpuNs) << ", DXE runner " << Milliseconds (DxeCpu) << ")\n";
  return Out.str ();
}

}  // namespace QzPost
