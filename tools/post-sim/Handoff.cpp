/** @file  Reading pei-sim's hand-off file: per boot, the boot mode, the memory map as resource and
           memory-allocation HOBs for the DXE core's HOB list, the DIMMs and PEI's figures. **/
#include "PostSim.h"

#include <Pi/PiHob.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace QzPost {

namespace {

// Parses a line-based text file into a PeiHandoff, one keyword per line. A "boot" line opens a new
// PeiBoot, and the per-boot keywords after it fill the newest one; resource and allocation lines
// become binary HOBs, stored as raw bytes through HobBytes. The first line that cannot be parsed
// ends the reading with its number and text in Error. Handoff may then be partly filled, so
// callers must use it only when the result is true.
std::vector<uint8_t>
HobBytes (const void *Hob, size_t Size)
{
  return std::vector<uint8_t> ((const uint8_t *)Hob, (const uint8_t *)Hob + Size);
}

}  // namespace

bool
ReadHandoff (const std::string &Path, PeiHandoff &Handoff, std::string &Error)
{
  std::ifstream  In (Path);
  if (!In) {
    Error = "cannot read " + Path;
    return false;
  }
  // Drops anything from an earlier read, since boots, HOBs and installed bytes are only ever added
  // to below.
  Handoff = PeiHandoff ();
  std::string  Line;
  unsigned     Number = 0;
  try {
  while (std::getline (In, Line)) {
    Number++;
    if (Line.empty () || (Line[0] == '#')) {
      continue;
    }
    std::istringstream  Words (Line);
    std::string         Key;
    Words >> Key;
    // Fetched again for each line because emplace_back can move the boots in memory.
    PeiBoot  *Boot = Handoff.Boots.empty () ? nullptr : &Handoff.Boots.back ();
    bool     Ok    = true;
    if (Key == "board") {
      std::getline (Words >> std::ws, Handoff.Board);
    } else if (Key == "boot") {
      unsigned  Index = 0;
      // Boots must be numbered 1, 2, 3 without gaps: with two boots read, only "boot 3" is
      // accepted. The rest of the line, spaces included, becomes the label.
      Ok = (bool)(Words >> Index) && (Index == Handoff.Boots.size () + 1);
      Handoff.Boots.emplace_back ();
      std::getline (Words >> std::ws, Handoff.Boots.back ().Label);
    } else if (Key == "power-up-floor-ns") {
      Ok = (bool)(Words >> Handoff.PowerUpFloorNs);
    } else if (Key == "host-cpu-ns") {
      Ok = (bool)(Words >> Handoff.HostCpuNs);
    } else if (Boot == nullptr) {
      // The keywords below belong to a boot, so one that comes before the first "boot" line is an
      // error.
      Ok = false;
    } else if (Key == "posts") {
      Ok = (bool)(Words >> Boot->Posts);
    } else if (Key == "boot-mode") {
      std::string  Text;
      Ok = (bool)(Words >> Text);
      // Base 0 accepts decimal and 0x forms. If the word is missing, Text is empty and stoul
      // throws, which the catch below reports like any bad line.
      Boot->BootMode = (EFI_BOOT_MODE)std::stoul (Text, nullptr, 0);
    } else if (Key == "last-reset") {
    } else if (Key == "memory-installed") {
      std::string  Base, Length;
      Ok = (bool)(Words >> Base >> Length);
      // Several ranges add up within a boot; the base is required on the line but not kept.
      Boot->InstalledBytes += Ok ? std::stoull (Length, nullptr, 0) : 0;
    } else if (Key == "resource") {
      std::string  Type, Attributes, Start, Length;
      Ok = (bool)(Words >> Type >> Attributes >> Start >> Length);
      if (Ok) {
        EFI_HOB_RESOURCE_DESCRIPTOR  Hob = {};
        // The header carries the HOB's type and full length, which is how a HOB list is walked
        // from one entry to the next.
        Hob.Header            = { EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof (Hob), 0 };
        Hob.ResourceType      = (EFI_RESOURCE_TYPE)std::stoul (Type, nullptr, 0);
        Hob.ResourceAttribute = (EFI_RESOURCE_ATTRIBUTE_TYPE)std::stoul (Attributes, nullptr, 0);
        Hob.PhysicalStart     = std::stoull (Start, nullptr, 0);
        Hob.ResourceLength    = std::stoull (Length, nullptr, 0);
        Boot->Hobs.push_back (HobBytes (&Hob, sizeof (Hob)));
      }
    } else if (Key == "allocation") {
      std::string  Type, Base, Length;
      Ok = (bool)(Words >> Type >> Base >> Length);
      if (Ok) {
        EFI_HOB_MEMORY_ALLOCATION  Hob = {};
        Hob.Header                             = { EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof (Hob), 0 };
        Hob.AllocDescriptor.MemoryType         = (EFI_MEMORY_TYPE)std::stoul (Type, nullptr, 0);
        Hob.AllocDescriptor.MemoryBaseAddress  = std::stoull (Base, nullptr, 0);
        Hob.AllocDescriptor.MemoryLength       = std::stoull (Length, nullptr, 0);
        Boot->Hobs.push_back (HobBytes (&Hob, sizeof (Hob)));
      }
    } else if (Key == "dimm") {
      Boot->Dimms.push_back (Line);
    } else if (Key == "figure") {
      std::string  Name;
      uint64_t     Value = 0;
      Ok = (bool)(Words >> Name >> Value);
      // A figure repeated within a boot replaces the earlier value.
      Boot->Figures[Name] = Value;
    } else {
      Ok = false;
    }
    if (!Ok) {
      Error = Path + ":" + std::to_string (Number) + ": cannot read \"" + Line + "\"";
      return false;
    }
  }
  } catch (const std::exception &) {   // a number std::stoul cannot read
    Error = Path + ":" + std::to_string (Number) + ": cannot read \"" + Line + "\"";
    return false;
  }
  if (Handoff.Boots.empty ()) {
    Error = Path + ": no boot in the hand-off";
    return false;
  }
  return true;
}

}  // namespace QzPost
