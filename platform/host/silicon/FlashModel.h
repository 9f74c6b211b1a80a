/** @file  The PCH SPI controller (MMIO at PCI 0:31:5 BAR0 once memory decode is on) with its
           serial flash: hardware-sequencing cycles (read, write, 4 KB and 64 KB erase, SFDP,
           JEDEC id, status read and write) that take virtual time, the region registers and
           descriptor observability taken from the descriptor in the flash image, BIOS-control
           write protection, and a cycle log. **/
#pragma once
#include "HostMachine.h"

#include <array>
#include <vector>

namespace QzHost {

struct FlashLayout {
  uint32_t Component0Size = 16u << 20;
  uint32_t Component1Size = 0;                // 0: one component
  // Regions 0..5 as {base, limit} (inclusive); a zero limit below the base marks it unused.
  std::array<std::array<uint32_t, 2>, 6> Regions = { {
    { 0x000000, 0x000FFF },     // descriptor
    { 0x800000, 0xFFFFFF },     // BIOS
    { 0x003000, 0x7FFFFF },     // ME
    { 0x7FFF000, 0 }, { 0x7FFF000, 0 }, { 0x7FFF000, 0 },
  } };
  uint16_t PchStrapBase = 0x100, PchStrapLength = 0x80;
  uint16_t CpuStrapBase = 0x300, CpuStrapLength = 0x08;
  // 64 KB erase support of each component (LVSCC / UVSCC bit 29).
  bool     Erase64K[2] = { true, true };
  // BIOS region access as the descriptor's master section grants it (FRACC: byte 0 read, byte 1
  // write, bit n = region n).
  uint16_t BiosAccess = 0xFAFF;
};

class FlashModel {
 public:
  FlashModel (PciFunction &Controller, const FlashLayout &Layout);
  ~FlashModel ();

  std::vector<uint8_t> &Image () { return mImage; }
  const FlashLayout    &Layout () const { return mLayout; }
  RegisterFile         &Registers () { return mRegs; }
  uint64_t             MappedBase () const { return mMapped; }

  std::array<uint8_t, 3> JedecId[2] = { { 0xEF, 0x40, 0x18 }, { 0xEF, 0x40, 0x18 } };
  std::vector<uint8_t>   Sfdp;                 // answers SFDP reads (per component, same table)
  uint8_t                Status[2] = { 0x00, 0x00 };

  struct Cycle { uint8_t Code; uint32_t Address; uint32_t Bytes; bool Error; uint64_t TimeNs; };
  const std::vector<Cycle> &CycleLog () const { return mCycles; }
  void ClearCycleLog () { mCycles.clear (); }
  void FailNextCycles (uint32_t Count) { mFailCycles = Count; }
  void SetStuckBusy (bool Stuck) { mStuck = Stuck; }

 private:
  void WriteDescriptor ();
  void Remap ();
  void Go (uint64_t Control);
  void CheckDone ();
  uint32_t DescriptorDword (uint32_t Section, uint32_t Index) const;
  bool RegionAllows (uint32_t Address, bool Write) const;

  PciFunction            &mController;
  FlashLayout            mLayout;
  std::vector<uint8_t>   mImage;
  RegisterFile           mRegs;
  uint64_t               mMapped = 0;
  bool                   mBusy = false;
  bool                   mStuck = false;
  uint64_t               mDoneAt = 0;
  bool                   mError = false;
  uint32_t               mFailCycles = 0;
  std::vector<Cycle>     mCycles;
};

}  // namespace QzHost
