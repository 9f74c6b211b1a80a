/** @file  Cards behind a PCI Express port: endpoints and bridges that answer configuration cycles
           only on the secondary bus their upstream bridge routes to (they appear, move and vanish
           as software programs bus numbers; a secondary bus of 0 routes nothing), memory BARs that
           size as on silicon, and an expansion ROM that decodes only while its ROM BAR is enabled,
           the card's memory decode is on, and every bridge above it forwards the ROM's range
           (memory decode and the window of register 0x20). Reads outside the ROM fail the test.

           Attach one to a root port or PEG port function: PciCardModel Cards (Port, { Card }). The
           upstream function gets the type-1 registers 0x18, 0x20 and 0x3E when it lacks them. **/
#pragma once
#include "HostMachine.h"

#include <string>
#include <vector>

namespace QzHost {

struct PciCardDescription {
  std::string            Name      = "card";
  uint16_t               VendorId  = 0x10DE;
  uint16_t               DeviceId  = 0x1C82;
  uint32_t               ClassCode = 0x030000;        // 0x060400: a bridge, Children on its secondary bus
  std::vector<uint32_t>  MemoryBars;                  // sizes of 32-bit memory BARs from BAR0
  uint32_t               Functions = 1;               // more than 1: multi-function, each with MemoryBars
  std::vector<uint8_t>   OptionRom;                   // expansion ROM bytes (empty: no ROM BAR)
  uint8_t                LinkSpeed = 0;               // non-zero: a PCIe capability at 0x40 with this
  uint8_t                LinkWidth = 0;               // link capability (speed, width)
  std::vector<PciCardDescription> Children;           // devices 0, 1, ... below a bridge
};

// The type-1 registers a bridge needs for the scan (bus numbers 0x18, memory window 0x20,
// bridge control 0x3E), defined where Fn lacks them.
void DefineType1Registers (PciFunction &Fn);

class PciCardModel {
 public:
  PciCardModel (PciFunction &Upstream, std::vector<PciCardDescription> Cards);
  ~PciCardModel ();
  PciCardModel (const PciCardModel &) = delete;
  PciCardModel &operator= (const PciCardModel &) = delete;

  // A card behind a link that is down answers nothing (default: connected).
  void     SetConnected (bool Connected) { mConnected = Connected; Refresh (); }
  // Cards in depth-first order (a card before its children). -1: the card does not answer.
  size_t   Count () const { return mNodes.size (); }
  int      VisibleBus (size_t Index) const { return mNodes[Index].Bus; }
  uint32_t BusNumbers (size_t Index) const;           // register 0x18 of a bridge card
  // Bytes of any card's ROM the CPU read, and the number of times a ROM was decoded.
  uint64_t RomBytesRead () const { return mRomBytesRead; }
  uint32_t RomDecodes () const { return mRomDecodes; }
  bool     RomMapped () const { return mRomMappedAt != 0; }

 private:
  struct Node {
    PciCardDescription           Desc;
    int                          Parent = -1;
    uint8_t                      DeviceNumber = 0;
    int                          Bus = -1;
    std::vector<PciFunction *>   Fns;
    std::vector<std::vector<uint8_t>> Saved;          // header bytes kept while the card is away
  };
  void Flatten (const std::vector<PciCardDescription> &Cards, int Parent);
  void Place (size_t Index, int Bus);
  void Refresh ();
  void RemapRom ();
  bool Forwards (PciFunction &Bridge, uint64_t Base, uint64_t Size) const;
  static uint32_t RomSize (const Node &N);

  PciFunction        &mUpstream;
  uint8_t            mUpBus, mUpDevice, mUpFunction;   // to see whether mUpstream still exists
  std::vector<Node>  mNodes;
  uint64_t           mRomMappedAt = 0;
  uint64_t           mRomBytesRead = 0;
  uint32_t           mRomDecodes = 0;
  bool               mRefreshing = false;
  bool               mConnected = true;
};

}  // namespace QzHost
