/** @file  SPI controller and flash (see FlashModel.h). **/
#include "FlashModel.h"

#include <algorithm>
#include <cstring>

namespace QzHost {

namespace {

// Controller registers.
constexpr uint32_t kHsfsCtl = 0x04, kFaddr = 0x08, kFdata = 0x10, kFracc = 0x50, kFreg0 = 0x54, kFdoc = 0xB4,
                   kFdod = 0xB8, kLvscc = 0xC4, kUvscc = 0xC8;
constexpr uint64_t kDone = 1u << 0, kError = 1u << 1, kAel = 1u << 2, kScip = 1u << 5, kGo = 1u << 16;

// Virtual time a cycle keeps the controller busy. Reads take 160 ns a byte, eight clocks at 50
// MHz, so a 64-byte read lasts 5000 + 64 * 160 = 15240 ns. Erase times ignore Bytes, and every
// code not listed, including the id and status cycles, is timed as a read.
uint64_t CycleNs (uint32_t Code, uint32_t Bytes)
{
  switch (Code) {
    case 2:  return 20000 + Bytes * 2000;   // page program
    case 3:  return 30000000;               // 4 KB erase
    case 4:  return 150000000;              // 64 KB erase
    default: return 5000 + Bytes * 160;     // reads at 50 MHz
  }
}

// Inverse of 512 KB << Code: 16 MB (0x1000000) is 0x80000 << 5, so it gives 5. A size that is no
// such power of two, zero included, throws, which makes the constructor fail on a bad layout.
uint8_t DensityCode (uint32_t Size)
{
  for (uint8_t Code = 0; Code < 8; Code++) {
    if ((0x80000u << Code) == Size) {
      return Code;
    }
  }
  throw std::invalid_argument ("flash component size must be 512 KB << 0..7");
}

void Put32 (std::vector<uint8_t> &Image, size_t Offset, uint32_t Value)
{
  memcpy (&Image[Offset], &Value, 4);
}

}  // namespace

FlashModel::FlashModel (PciFunction &Controller, const FlashLayout &Layout)
  : mController (Controller), mLayout (Layout), mImage (Layout.Component0Size + Layout.Component1Size, 0xFF),
    mRegs ("SPI controller", 0x1000)
{
  // Fills the descriptor into an image that so far holds only erased 0xFF bytes; descriptor
  // observability later reads it back from there.
  WriteDescriptor ();
  Sfdp = { 'S', 'F', 'D', 'P', 0x06, 0x01, 0x00, 0xFF, 0x00, 0x06, 0x01, 0x10, 0x30, 0x00, 0x00, 0xFF };
  Sfdp.resize (256, 0xFF);

  // Status and control: done, error and access-error write-1-to-clear; cycle in progress,
  // status-write disable and the descriptor-valid bits read-only.
  mRegs.Define (kHsfsCtl, 4, 0x0000C000, kScip | (1u << 11) | (1u << 14) | (1u << 15), kDone | kError | kAel, Well::Core,
                RegisterFile::kWidth2 | RegisterFile::kWidth4).Label (kHsfsCtl, "HSFSTS_CTL");
  mRegs.Define (kFaddr, 4, 0, 0xF8000000).Label (kFaddr, "FADDR");
  for (uint32_t Index = 0; Index < 16; Index++) {
    mRegs.Define (kFdata + 4 * Index, 4, 0).Label (kFdata + 4 * Index, "FDATA" + std::to_string (Index));
  }
  mRegs.Define (kFracc, 4, 0x0000FAFF, 0xFFFFFFFF);
  // Limit and base are both stored in 4 KB units. The default BIOS region 0x800000-0xFFFFFF
  // becomes 0x0FFF0800, and an unused region becomes 0x00007FFF, a limit below its base.
  for (uint32_t Region = 0; Region < 6; Region++) {
    auto  &R = mLayout.Regions[Region];
    mRegs.Define (kFreg0 + 4 * Region, 4, ((R[1] >> 12) << 16) | ((R[0] >> 12) & 0x7FFF), 0xFFFFFFFF);
  }
  // Only bits 14:2 stay writable, the section and dword index that the FDOD read handler decodes.
  mRegs.Define (kFdoc, 4, 0, 0xFFFF8003);
  mRegs.Define (kFdod, 4, 0, 0xFFFFFFFF);
  mRegs.Define (kLvscc, 4, 1u << 29, 0);
  mRegs.Define (kUvscc, 4, mLayout.Component1Size ? (1u << 29) : 0, 0);

  // No timer ends a cycle. Completion is worked out when software touches this register, so a
  // polling loop sees done once virtual time has passed mDoneAt.
  mRegs.OnRead (kHsfsCtl, 4, [this] (RegisterFile &, uint32_t) { CheckDone (); });
  mRegs.OnWrite (kHsfsCtl, 4, [this] (RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
    // A cycle whose time has already run out is retired first, otherwise mBusy would still be set
    // and the new GO would be dropped. A GO during a running cycle is ignored.
    CheckDone ();
    if ((Written & kGo) && !mBusy) {
      Go (Written);
    }
  });
  // The data is looked up at read time, so FDOC has to be written first. FDOC 0x2004 selects
  // section 2, index 1, which is the dword at 0x44, the BIOS region.
  mRegs.OnRead (kFdod, 4, [this] (RegisterFile &File, uint32_t) {
    uint32_t  Control = (uint32_t)File.Get (kFdoc, 4);
    File.Set (kFdod, 4, DescriptorDword ((Control >> 12) & 7, (Control >> 2) & 0x3FF));
  });

  mController.Bar (0, 0x1000);
  mController.Config.Define (0xDC, 1, 0x00, 0xC0).Label (0xDC, "BC");     // BIOS control
  mController.Config.OnWrite (0x10, 4, [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { Remap (); });
  mController.Config.OnWrite (0x04, 2, [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { Remap (); });
  // Any kind of reset drops the running cycle and gives the registers a global reset. The flash
  // image, the cycle log and the injected failures are kept.
  HostMachine ().OnReset ([this] (ResetKind) {
    mBusy = false;
    mRegs.Reset (ResetKind::Global);
    Remap ();
  });
  Remap ();
}

FlashModel::~FlashModel () = default;

// Descriptor at 0x10: signature, FLMAP0-2 pointing at the component (0x30), region (0x40),
// master (0x60), PCH-strap and CPU-strap sections.
void
FlashModel::WriteDescriptor ()
{
  uint32_t  Components = mLayout.Component1Size ? 2 : 1;
  Put32 (mImage, 0x10, 0x0FF0A55A);
  // Section bases are stored divided by 16: 0x03 places the component section at 0x30 and 0x04 the
  // region section at 0x40. Bits 9:8 hold the component count minus one.
  Put32 (mImage, 0x14, 0x03 | ((Components - 1) << 8) | (0x04 << 16) | (5u << 24));
  // Strap lengths count dwords. The default PCH straps at 0x100 with 0x80 bytes give 0x20100306,
  // so a strap base must be a multiple of 16 to survive the encoding.
  Put32 (mImage, 0x18, 0x06 | (3u << 8) | ((uint32_t)(mLayout.PchStrapBase / 16) << 16) |
                       ((uint32_t)(mLayout.PchStrapLength / 4) << 24));
  Put32 (mImage, 0x1C, (uint32_t)(mLayout.CpuStrapBase / 16) | ((uint32_t)(mLayout.CpuStrapLength / 4) << 8));
  uint32_t  Density = DensityCode (mLayout.Component0Size);
  if (mLayout.Component1Size) {
    Density |= (uint32_t)DensityCode (mLayout.Component1Size) << 4;
  }
  Put32 (mImage, 0x30, Density);
  for (uint32_t Region = 0; Region < 6; Region++) {
    auto  &R = mLayout.Regions[Region];
    Put32 (mImage, 0x40 + 4 * Region, ((R[1] >> 12) << 16) | ((R[0] >> 12) & 0x7FFF));
  }
  memset (&mImage[mLayout.PchStrapBase], 0, mLayout.PchStrapLength);
  memset (&mImage[mLayout.CpuStrapBase], 0, mLayout.CpuStrapLength);
}

// Follows the map dwords in the image instead of the layout, so a test that edits the image
// changes the answer. An unknown section, or an offset beyond the 4 KB descriptor, reads as all
// ones.
uint32_t
FlashModel::DescriptorDword (uint32_t Section, uint32_t Index) const
{
  uint32_t  Map0, Map1;
  memcpy (&Map0, &mImage[0x14], 4);
  memcpy (&Map1, &mImage[0x18], 4);
  uint32_t  Base;
  switch (Section) {
    case 0:  Base = 0x10; break;
    case 1:  Base = (Map0 & 0xFF) << 4; break;
    case 2:  Base = ((Map0 >> 16) & 0xFF) << 4; break;
    case 3:  Base = (Map1 & 0xFF) << 4; break;
    case 4:  Base = ((Map1 >> 16) & 0xFF) << 4; break;
    default: return 0xFFFFFFFF;
  }
  uint32_t  Offset = Base + 4 * Index;
  if (Offset + 4 > 0x1000) {
    return 0xFFFFFFFF;
  }
  uint32_t  Value;
  memcpy (&Value, &mImage[Offset], 4);
  return Value;
}

void
FlashModel::Remap ()
{
  uint64_t  Base = mController.BarAddress (0);
  uint64_t  Want = (mController.MemoryEnabled () && Base != 0) ? Base : 0;
  // mMapped holds the base in use, with 0 meaning unmapped. An unchanged base returns early; a
  // moved one is unmapped at its old address before the new mapping is made.
  if (Want == mMapped) {
    return;
  }
  if (mMapped != 0) {
    HostMachine ().UnmapMmio (mMapped);
  }
  mMapped = Want;
  if (Want != 0) {
    HostMachine ().MapMmio (Want, mRegs);
  }
}

bool
FlashModel::RegionAllows (uint32_t Address, bool Write) const
{
  uint32_t  Access = (uint32_t)mRegs.Get (kFracc, 4);
  for (uint32_t Region = 0; Region < 6; Region++) {
    auto  &R = mLayout.Regions[Region];
    // Limits are inclusive, and the first region that holds the address decides. With FRACC 0xFAFF
    // all six regions can be read, while writes to regions 0 and 2 are refused because bits 8 and
    // 10 are clear.
    if ((R[1] >= R[0]) && (Address >= R[0]) && (Address <= R[1])) {
      uint32_t  Bit = Write ? (8 + Region) : Region;
      return (Access >> Bit) & 1;
    }
  }
  // Addresses outside all regions, such as 0x1000-0x2FFF in the default layout, are not
  // restricted.
  return true;
}

void
FlashModel::Go (uint64_t Control)
{
  uint32_t  Code    = (uint32_t)((Control >> 17) & 0xF);
  // The count field holds the length minus one, so 0x3F means 64 bytes, exactly what the sixteen
  // FDATA registers hold.
  uint32_t  Bytes   = (uint32_t)((Control >> 24) & 0x3F) + 1;
  uint32_t  Address = (uint32_t)(mRegs.Get (kFaddr, 4) & 0x7FFFFFF);
  uint32_t  Span    = (Code == 3) ? 0x1000 : ((Code == 4) ? 0x10000 : Bytes);
  bool      Error   = false;

  bool  BiosWritable = (mController.Config.Get (0xDC, 1) & 0x01) != 0;
  if ((Code == 2) || (Code == 3) || (Code == 4)) {
    // Writes and erases need bit 0 of BIOS control and write access to the region. Erases must
    // also start on a multiple of their block size; a page program may start anywhere.
    Error = !BiosWritable || !RegionAllows (Address, true) || (Address % Span != 0 && Code != 2);
  }
  if ((Code == 0) && !RegionAllows (Address, false)) {
    Error = true;
  }
  // Only codes 0 to 4 address the image, so the SFDP, id and status cycles skip the size check.
  if (((Code <= 4) && ((uint64_t)Address + Span > mImage.size ())) || (Code == 1) || (Code > 8)) {
    Error = true;
  }
  // Each started cycle uses up one injected failure, even if it had already failed by itself.
  if (mFailCycles > 0) {
    mFailCycles--;
    Error = true;
  }

  // A failed cycle leaves image and FDATA untouched, yet it is still logged and takes its full
  // time before the error shows.
  if (!Error) {
    uint32_t  Component = (Address < mLayout.Component0Size) ? 0 : 1;
    uint8_t   Window[64];
    switch (Code) {
      case 0:
        for (uint32_t I = 0; I < Bytes; I++) {
          mRegs.Set (kFdata + I, 1, mImage[Address + I]);
        }
        break;
      case 2:
        for (uint32_t I = 0; I < Bytes; I++) {
          Window[I] = (uint8_t)mRegs.Get (kFdata + I, 1);
          // Programming 0x3C over 0xF0 leaves 0x30, so new data needs an erase to 0xFF first.
          mImage[Address + I] &= Window[I];        // programming only clears bits
        }
        break;
      case 3:
      case 4:
        std::fill (mImage.begin () + Address, mImage.begin () + Address + Span, 0xFF);
        break;
      case 5: {
        // SFDP offsets count from the start of the addressed component; bytes beyond the table
        // read 0xFF.
        uint32_t  Local = Component ? Address - mLayout.Component0Size : Address;
        for (uint32_t I = 0; I < Bytes; I++) {
          mRegs.Set (kFdata + I, 1, (Local + I < Sfdp.size ()) ? Sfdp[Local + I] : 0xFF);
        }
        break;
      }
      case 6:
        for (uint32_t I = 0; I < Bytes; I++) {
          mRegs.Set (kFdata + I, 1, I < 3 ? JedecId[Component][I] : 0xFF);
        }
        break;
      case 7:
        for (uint32_t I = 0; I < Bytes && I < 2; I++) {
          Status[I] = (uint8_t)mRegs.Get (kFdata + I, 1);
        }
        break;
      case 8:
        for (uint32_t I = 0; I < Bytes; I++) {
          mRegs.Set (kFdata + I, 1, I < 2 ? Status[I] : 0);
        }
        break;
    }
  }
  mCycles.push_back ({ (uint8_t)Code, Address, Bytes, Error, HostMachine ().NowNs () });
  // The data has already moved at this point; only the completion status waits for mDoneAt.
  mBusy   = true;
  mError  = Error;
  mDoneAt = HostMachine ().NowNs () + CycleNs (Code, Bytes);
  mRegs.Set (kHsfsCtl, 4, (mRegs.Get (kHsfsCtl, 4) | kScip | kGo) & ~(kDone | kError));
}

void
FlashModel::CheckDone ()
{
  // While stuck, the cycle stays busy and blocks later ones. Once released, it completes on the
  // next access after its time.
  if (!mBusy || mStuck || (HostMachine ().NowNs () < mDoneAt)) {
    return;
  }
  mBusy = false;
  uint64_t  Value = mRegs.Get (kHsfsCtl, 4) & ~(kScip | kGo);
  mRegs.Set (kHsfsCtl, 4, Value | kDone | (mError ? kError : 0));
}

}  // namespace QzHost
