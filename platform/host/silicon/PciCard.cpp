/** @file  Cards behind a PCI Express port (see PciCard.h). **/
#include "PciCard.h"

namespace QzHost {

namespace {

// Keeps a tree of simulated cards in step with the bridge registers that software programs. The
// constructor flattens the tree into mNodes and hooks the upstream port's command, bus-number and
// memory-window registers, and each placed card's functions get hooks of their own. Such a write
// runs Refresh, which places cards parents first on the secondary bus of the bridge above them,
// then lets RemapRom decide whether an expansion ROM is decoded. Header contents are copied aside
// when a card leaves its bus and put back when it returns.
constexpr uint32_t  kAnyConfigWidth = RegisterFile::kWidth1 | RegisterFile::kWidth2 | RegisterFile::kWidth4;
// Bytes 0x04 to 0x3F are kept. The IDs below them come from the description, and the capability at
// 0x40 is read-only and rebuilt by Place.
constexpr uint32_t  kHeaderFirst = 0x04, kHeaderLast = 0x40;     // what a card keeps while it moves

// The shift drops the programming interface byte, so 0x060400 and 0x060401 both count as bridges.
bool IsBridge (const PciCardDescription &Desc) { return (Desc.ClassCode >> 8) == 0x0604; }

}  // namespace

void
DefineType1Registers (PciFunction &Fn)
{
  // Each register is checked first, so a port that already models one keeps its own definition and
  // contents.
  if (!Fn.Config.IsDefined (0x18)) {
    Fn.Config.Define (0x18, 4, 0, 0xFF000000u, 0, Well::Core, kAnyConfigWidth).Label (0x18, "bus numbers");
  }
  if (!Fn.Config.IsDefined (0x20)) {
    // Memory base and limit: bits 15:4 and 31:20 are address bits 31:20.
    Fn.Config.Define (0x20, 4, 0, 0x000F000Fu, 0, Well::Core, kAnyConfigWidth).Label (0x20, "memory window");
  }
  if (!Fn.Config.IsDefined (0x3E)) {
    Fn.Config.Define (0x3E, 2, 0, 0xF000, 0, Well::Core, kAnyConfigWidth).Label (0x3E, "bridge control");
  }
}

PciCardModel::PciCardModel (PciFunction &Upstream, std::vector<PciCardDescription> Cards)
  : mUpstream (Upstream), mUpBus (Upstream.Bus), mUpDevice (Upstream.Device), mUpFunction (Upstream.Function)
{
  // The registers must exist before hooks go on them and before Refresh reads the secondary bus
  // from 0x18.
  DefineType1Registers (Upstream);
  Flatten (Cards, -1);
  auto  Changed = [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { Refresh (); };
  Upstream.Config.OnWrite (0x18, 4, Changed);
  Upstream.Config.OnWrite (0x20, 4, Changed);
  Upstream.Config.OnWrite (0x04, 2, Changed);
  // Bus numbers may already be programmed, in which case the cards appear at once rather than at
  // the next write.
  Refresh ();
}

PciCardModel::~PciCardModel ()
{
  // The machine may have been cleared already (the board goes first); take nothing down then.
  if (HostMachine ().FindPciFunction (mUpBus, mUpDevice, mUpFunction) != &mUpstream) {
    return;
  }
  // The hooks capture this, so they must be gone before the object is.
  mUpstream.Config.OnWrite (0x18, 4, nullptr);
  mUpstream.Config.OnWrite (0x20, 4, nullptr);
  mUpstream.Config.OnWrite (0x04, 2, nullptr);
  if (mRomMappedAt != 0) {
    HostMachine ().UnmapMmio (mRomMappedAt);
  }
  // Backwards through a depth-first list removes children before the bridge above them.
  for (size_t Index = mNodes.size (); Index-- > 0; ) {
    Place (Index, -1);
  }
}

void
PciCardModel::Flatten (const std::vector<PciCardDescription> &Cards, int Parent)
{
  // The position in the list becomes the device number. A parent is pushed before its children, so
  // its index is lower than theirs, which Refresh relies on. A bridge with two endpoints gives
  // nodes 0, 1, 2 with parents -1, 0, 0.
  for (size_t Device = 0; Device < Cards.size (); Device++) {
    Node  N;
    N.Desc         = Cards[Device];
    N.Parent       = Parent;
    N.DeviceNumber = (uint8_t)Device;
    // One empty buffer per function; empty means the function has never been placed, so there is
    // nothing to restore.
    N.Saved.assign (N.Desc.Functions, {});
    mNodes.push_back (std::move (N));
    int  Self = (int)mNodes.size () - 1;
    Flatten (Cards[Device].Children, Self);
  }
}

uint32_t
PciCardModel::BusNumbers (size_t Index) const
{
  const Node  &N = mNodes[Index];
  if (!N.Fns.empty ()) {
    return (uint32_t)N.Fns[0]->Config.Get (0x18, 4);
  }
  if (N.Saved[0].empty ()) {
    return 0;
  }
  // While the card is away its register is rebuilt from the saved bytes, lowest byte first,
  // starting at index 0x18 - 0x04 = 0x14.
  const uint8_t  *B = &N.Saved[0][0x18 - kHeaderFirst];
  return (uint32_t)B[0] | (uint32_t)B[1] << 8 | (uint32_t)B[2] << 16 | (uint32_t)B[3] << 24;
}

uint32_t
PciCardModel::RomSize (const Node &N)
{
  // Rounds the image up to a power of two of at least 2 KB, because callers use size minus one as
  // an address mask. A 0x9000-byte image decodes 0x10000 bytes.
  uint32_t  Size = 0x800;
  while (Size < N.Desc.OptionRom.size ()) {
    Size <<= 1;
  }
  return Size;
}

void
PciCardModel::Place (size_t Index, int Bus)
{
  Node  &N = mNodes[Index];
  // A card that stays on its bus is left alone, so its registers and function pointers survive a
  // Refresh.
  if (N.Bus == Bus) {
    return;
  }
  // The header must be read before the function is removed, and the removal needs the old N.Bus,
  // which is overwritten only after this loop.
  for (size_t F = 0; F < N.Fns.size (); F++) {
    std::vector<uint8_t>  &Keep = N.Saved[F];
    Keep.resize (kHeaderLast - kHeaderFirst);
    for (uint32_t At = kHeaderFirst; At < kHeaderLast; At++) {
      Keep[At - kHeaderFirst] = (uint8_t)N.Fns[F]->Config.Get (At, 1);
    }
    HostMachine ().RemovePciFunction ((uint8_t)N.Bus, N.DeviceNumber, (uint8_t)F);
  }
  N.Fns.clear ();
  N.Bus = Bus;
  if (Bus < 0) {
    return;
  }
  for (uint32_t F = 0; F < N.Desc.Functions; F++) {
    // Bit 7 marks a multi-function device and is set on function 0 only: a two-function endpoint
    // gets 0x80 and then 0x00.
    uint8_t  Header = (uint8_t)((IsBridge (N.Desc) ? 0x01 : 0x00) | ((N.Desc.Functions > 1) && (F == 0) ? 0x80 : 0));
    PciFunction  &Fn = HostMachine ().AddPciFunction ((uint8_t)Bus, N.DeviceNumber, (uint8_t)F, N.Desc.VendorId,
                                                      N.Desc.DeviceId, N.Desc.ClassCode, 0, Header,
                                                      N.Desc.Name + "." + std::to_string (F));
    if (IsBridge (N.Desc)) {
      DefineType1Registers (Fn);
    } else {
      for (uint32_t Bar = 0; Bar < N.Desc.MemoryBars.size () && Bar < 6; Bar++) {
        Fn.Bar (Bar, N.Desc.MemoryBars[Bar]);
      }
      // These read as zero even after a sizing write of all ones, which tells software that the
      // BAR does not exist.
      for (uint32_t Bar = (uint32_t)N.Desc.MemoryBars.size (); Bar < 6; Bar++) {
        Fn.Config.Define (0x10 + 4 * Bar, 4, 0, 0xFFFFFFFF, 0, Well::Core, kAnyConfigWidth);   // unimplemented
      }
    }
    // The capability list: a PCIe capability at 0x40 when the card has a link, else none.
    Fn.Config.Define (0x34, 1, N.Desc.LinkSpeed != 0 ? 0x40 : 0, 0xFF, 0, Well::Core, kAnyConfigWidth).Label (0x34, "CAPPTR");
    if (N.Desc.LinkSpeed != 0) {
      Fn.Config.Define (0x40, 4, 0x00020010, 0xFFFFFFFF, 0, Well::Core, kAnyConfigWidth).Label (0x40, "PCIe capability");
      // Width sits above the four speed bits: speed 3 at width 16 gives 0x103.
      Fn.Config.Define (0x4C, 4, (uint32_t)N.Desc.LinkWidth << 4 | N.Desc.LinkSpeed, 0xFFFFFFFF, 0, Well::Core, kAnyConfigWidth)
        .Label (0x4C, "LCAP");
    }
    // Only function 0 carries the ROM. With a 0x10000-byte decode the read-only mask is 0xFFFE,
    // leaving the enable bit 0 and the address bits from 16 up writable.
    if (!N.Desc.OptionRom.empty () && (F == 0)) {
      // Address bits below the ROM's size and bits 10:1 read as zero.
      Fn.Config.Define (0x30, 4, 0, (RomSize (N) - 1) & ~1ull, 0, Well::Core, kAnyConfigWidth).Label (0x30, "ROM BAR");
    } else if (!IsBridge (N.Desc)) {
      Fn.Config.Define (0x30, 4, 0, 0xFFFFFFFF, 0, Well::Core, kAnyConfigWidth).Label (0x30, "ROM BAR");
    }
    // Restoring comes before the hooks are installed, so it cannot start a Refresh. For a bridge
    // it brings back the bus numbers, which lets its children reappear in the same pass.
    if (!N.Saved[F].empty ()) {
      for (uint32_t At = kHeaderFirst; At < kHeaderLast; At++) {
        if (Fn.Config.IsDefined (At)) {
          Fn.Config.Set (At, 1, N.Saved[F][At - kHeaderFirst]);
        }
      }
    }
    auto  Changed = [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { Refresh (); };
    Fn.Config.OnWrite (0x04, 2, Changed);
    if (Fn.Config.IsDefined (0x30)) {
      Fn.Config.OnWrite (0x30, 4, Changed);
    }
    if (IsBridge (N.Desc)) {
      Fn.Config.OnWrite (0x18, 4, Changed);
      Fn.Config.OnWrite (0x20, 4, Changed);
    }
    N.Fns.push_back (&Fn);
  }
}

void
PciCardModel::Refresh ()
{
  // A call that arrives while cards are being placed returns at once, so mNodes is never walked by
  // two passes together.
  if (mRefreshing) {
    return;
  }
  mRefreshing = true;
  for (size_t Index = 0; Index < mNodes.size (); Index++) {
    Node         &N        = mNodes[Index];
    PciFunction  *Above    = (N.Parent < 0) ? &mUpstream : (mNodes[N.Parent].Fns.empty () ? nullptr : mNodes[N.Parent].Fns[0]);
    // The secondary bus is the second byte of 0x18: 0x00020100 routes to bus 1. A missing bridge,
    // a dropped link or a secondary bus of 0 all take the card away.
    int          Secondary = ((Above == nullptr) || !mConnected) ? 0 : (int)((Above->Config.Get (0x18, 4) >> 8) & 0xFF);
    Place (Index, Secondary != 0 ? Secondary : -1);
  }
  mRefreshing = false;
  // Runs last because it needs the function pointers and bus placement the loop has just settled.
  RemapRom ();
}

bool
PciCardModel::Forwards (PciFunction &Bridge, uint64_t Base, uint64_t Size) const
{
  uint64_t  Window = Bridge.Config.Get (0x20, 4);
  // Both ends have 1 MB granularity and the limit is inclusive: 0xDE10DE00 forwards 0xDE000000 to
  // 0xDE1FFFFF. A base above the limit closes the window.
  uint64_t  Low    = (Window & 0xFFF0) << 16;
  uint64_t  High   = (Window & 0xFFF00000) | 0xFFFFF;
  return Bridge.MemoryEnabled () && (Low <= High) && (Base >= Low) && (Base + Size - 1 <= High);
}

void
PciCardModel::RemapRom ()
{
  uint64_t  Want = 0, Size = 0;
  const Node  *Source = nullptr;
  for (const Node &N : mNodes) {
    if (N.Desc.OptionRom.empty () || N.Fns.empty ()) {
      continue;
    }
    PciFunction  &Fn  = *N.Fns[0];
    uint64_t     Bar  = Fn.Config.Get (0x30, 4);
    // Clears the enable bit together with the offset bits. A base of 0 counts as unprogrammed,
    // since 0 also stands for "not mapped" in mRomMappedAt.
    uint64_t     Base = Bar & ~(uint64_t)(RomSize (N) - 1);
    if (((Bar & 1) == 0) || !Fn.MemoryEnabled () || (Base == 0)) {
      continue;
    }
    // The upstream port and each bridge between it and the card must forward the whole ROM, not
    // just its start.
    bool  Open = Forwards (mUpstream, Base, RomSize (N));
    for (int Up = N.Parent; Open && (Up >= 0); Up = mNodes[Up].Parent) {
      Open = !mNodes[Up].Fns.empty () && Forwards (*mNodes[Up].Fns[0], Base, RomSize (N));
    }
    // One ROM is mapped at a time; with several open, the first in depth-first order wins.
    if (Open && (Source == nullptr)) {
      Want = Base, Size = RomSize (N), Source = &N;
    }
  }
  if (Want == mRomMappedAt) {
    return;
  }
  if (mRomMappedAt != 0) {
    HostMachine ().UnmapMmio (mRomMappedAt);
  }
  mRomMappedAt = Want;
  if (Want == 0) {
    return;
  }
  mRomDecodes++;
  // The read handler keeps this pointer, which stays valid because mNodes is not resized after
  // construction.
  const std::vector<uint8_t>  *Rom = &Source->Desc.OptionRom;
  HostMachine ().MapMmio (Want, Size, Source->Desc.Name + " expansion ROM",
    [this, Rom] (uint64_t Offset, uint32_t Width) {
      uint64_t  Value = 0;
      // Builds the value lowest byte first: bytes 0x55, 0xAA read with width 2 give 0xAA55.
      for (uint32_t Byte = 0; Byte < Width; Byte++) {
        // Bytes past the image but inside the decoded size read as 0xFF, as an erased ROM.
        uint64_t  B = (Offset + Byte < Rom->size ()) ? (*Rom)[Offset + Byte] : 0xFF;
        Value |= B << (8 * Byte);
      }
      mRomBytesRead += Width;
      return Value;
    },
    [] (uint64_t Offset, uint32_t, uint64_t) {
      throw UnmodelledAccess ("write to an expansion ROM at offset " + std::to_string (Offset));
    });
}

}  // namespace QzHost
