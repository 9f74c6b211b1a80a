/** @file  PCI configuration space: functions with 4 KB register files, reached through ECAM,
           through 0xCF8/0xCFC (CoreModels.cpp) and through the access table, all one model. **/
#include "HostMachine.h"

#include <cstdio>

namespace QzHost {

namespace {

std::string Bdf (uint32_t Bus, uint32_t Device, uint32_t Function)
{
  char  Text[24];
  snprintf (Text, sizeof (Text), "%u:%u:%u", Bus, Device, Function);
  return Text;
}

std::string HexPort (uint16_t Port)
{
  char  Text[8];
  snprintf (Text, sizeof (Text), "0x%X", Port);
  return Text;
}

uint32_t Key (uint32_t Bus, uint32_t Device, uint32_t Function)
{
  // The key holds the bus in bits 15:8, the device in 7:3 and the function in 2:0, so 0:31:3
  // becomes 0xFB.
  return (Bus & 0xFF) << 8 | (Device & 0x1F) << 3 | (Function & 0x7);
}

}  // namespace

PciFunction::PciFunction (uint8_t Bus, uint8_t Device, uint8_t Function, std::string Name)
  : Bus (Bus), Device (Device), Function (Function), Config (std::move (Name), 4096)
{
}

PciFunction &
PciFunction::Bar (uint32_t Index, uint64_t Size, bool Io, bool Is64, bool Prefetchable)
{
  // A 64-bit BAR also occupies the next slot, so it cannot start at index 5. Sizes must be powers
  // of two for the read-only mask to work, and at least 4 bytes for I/O or 16 for memory, whose
  // low bits hold the flags.
  if ((Index > 5) || (Is64 && (Index > 4)) || (Size == 0) || ((Size & (Size - 1)) != 0) || (Size < (Io ? 4u : 16u))) {
    throw std::logic_error (Config.Name () + ": BAR " + std::to_string (Index) + " of size " + std::to_string (Size) +
                            " cannot exist");
  }
  uint32_t  Offset = 0x10 + 4 * Index;
  // The flags lie in bits the size mask makes read-only, so they survive a sizing write. A 64-bit
  // BAR of 0x4000 bytes answers all ones with 0xFFFFC004.
  uint64_t  Flags  = Io ? 0x1 : ((Is64 ? 0x4 : 0x0) | (Prefetchable ? 0x8 : 0x0));
  // Address bits below the size read back as zero, which is how software sizes a BAR.
  Config.Define (Offset, 4, Flags, (Size - 1) & 0xFFFFFFFFull).Label (Offset, "BAR" + std::to_string (Index));
  if (Is64) {
    // The upper half has read-only bits only above 4 GB. At exactly 4 GB the lower half is wholly
    // read-only and this one fully writable; at 8 GB bit 0 here is read-only too.
    Config.Define (Offset + 4, 4, 0, Size > 0x100000000ull ? ((Size - 1) >> 32) : 0)
      .Label (Offset + 4, "BAR" + std::to_string (Index + 1));
  }
  return *this;
}

uint64_t
PciFunction::BarAddress (uint32_t Index) const
{
  uint32_t  Offset = 0x10 + 4 * Index;
  uint64_t  Low    = Config.Get (Offset, 4);
  // Bit 0 marks an I/O BAR, which has two flag bits where a memory BAR has four.
  if (Low & 0x1) {
    return Low & ~0x3ull;
  }
  uint64_t  Address = Low & ~0xFull;
  // Type bits 2:1 equal to binary 10 mean the next register holds the upper half. Low 0xE000000C
  // with high 0x1 gives 0x1E0000000.
  if ((Low & 0x6) == 0x4) {
    Address |= Config.Get (Offset + 4, 4) << 32;
  }
  return Address;
}

PciFunction &
Machine::AddPciFunction (uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t VendorId, uint16_t DeviceId,
                         uint32_t ClassCode, uint8_t Revision, uint8_t HeaderType, std::string Name)
{
  // This has to come before Key, which masks its inputs and would turn device 32 into device 0.
  if ((Device > 31) || (Function > 7)) {
    throw std::logic_error ("PCI " + Bdf (Bus, Device, Function) + " cannot exist");
  }
  uint32_t  K = Key (Bus, Device, Function);
  if (mPci.count (K) != 0) {
    throw std::logic_error ("PCI " + Bdf (Bus, Device, Function) + " added twice");
  }
  if (Name.empty ()) {
    Name = "PCI " + Bdf (Bus, Device, Function);
  }
  auto  Fn = std::make_unique<PciFunction> (Bus, Device, Function, std::move (Name));
  RegisterFile  &C = Fn->Config;
  // The common header answers any width, as every PCI function does; the registers a model
  // adds take the widths it gives them.
  const uint32_t  Any = RegisterFile::kWidth1 | RegisterFile::kWidth2 | RegisterFile::kWidth4;
  C.Define (0x00, 2, VendorId, 0xFFFF, 0, Well::Core, Any).Label (0x00, "VID");
  C.Define (0x02, 2, DeviceId, 0xFFFF, 0, Well::Core, Any).Label (0x02, "DID");
  // The read-only mask leaves 0x0547 writable, which is bits 0, 1, 2, 6, 8 and 10.
  C.Define (0x04, 2, 0x0000, 0xFAB8, 0, Well::Core, Any).Label (0x04, "PCICMD");   // I/O, memory, bus master, PERR, SERR, INTx disable
  C.Define (0x06, 2, 0x0010, 0x06FF, 0xF900, Well::Core, Any).Label (0x06, "PCISTS");   // error bits write-1-to-clear
  C.Define (0x08, 1, Revision, 0xFF, 0, Well::Core, Any).Label (0x08, "RID");
  // The 24-bit class code is split: 0x0C0330 puts 0x30 here and 0x0C03 at 0x0A.
  C.Define (0x09, 1, ClassCode & 0xFF, 0xFF, 0, Well::Core, Any);
  C.Define (0x0A, 2, (ClassCode >> 8) & 0xFFFF, 0xFFFF, 0, Well::Core, Any).Label (0x0A, "CC");
  C.Define (0x0C, 1, 0x00, 0x00, 0, Well::Core, Any).Label (0x0C, "CLS");
  C.Define (0x0D, 1, 0x00, 0xFF, 0, Well::Core, Any).Label (0x0D, "MLT");
  C.Define (0x0E, 1, HeaderType, 0xFF, 0, Well::Core, Any).Label (0x0E, "HTYPE");
  C.Define (0x0F, 1, 0x00, 0xFF, 0, Well::Core, Any).Label (0x0F, "BIST");
  // The object itself stays put when its owner moves into the map, so the reference holds until
  // the function is removed or the machine is cleared.
  PciFunction  &Ref = *Fn;
  mPci[K] = std::move (Fn);
  return Ref;
}

PciFunction *
Machine::FindPciFunction (uint8_t Bus, uint8_t Device, uint8_t Function)
{
  // Hidden functions are found as well; callers that care must check Hidden themselves.
  auto  It = mPci.find (Key (Bus, Device, Function));
  return It == mPci.end () ? nullptr : It->second.get ();
}

void
Machine::RemovePciFunction (uint8_t Bus, uint8_t Device, uint8_t Function)
{
  mPci.erase (Key (Bus, Device, Function));
}

// The one configuration model every path reaches. Absent or hidden functions read all ones.
static uint64_t
PciModelRead (Machine &M, uint64_t Address, uint32_t Width)
{
  // The address uses the ECAM layout: 0xFB010 is bus 0, device 31, function 3, register 0x10. Bits
  // above 27 are ignored, so an offset and an address on a 256 MB boundary plus that offset decode
  // alike.
  uint32_t  Bus      = (Address >> 20) & 0xFF;
  uint32_t  Device   = (Address >> 15) & 0x1F;
  uint32_t  Function = (Address >> 12) & 0x7;
  uint32_t  Register = Address & 0xFFF;
  if (((Width != 1) && (Width != 2) && (Width != 4)) || (Register + Width > 0x1000)) {
    throw UnmodelledAccess ("PCI read of " + std::to_string (Width) + " bytes at " + Bdf (Bus, Device, Function) +
                            " register " + std::to_string (Register) + " crosses the configuration space");
  }
  PciFunction  *Fn = M.FindPciFunction ((uint8_t)Bus, (uint8_t)Device, (uint8_t)Function);
  if ((Fn == nullptr) || Fn->Hidden) {
    // A 2-byte read gives 0xFFFF, the vendor ID by which software recognises an empty slot.
    return (Width == 4) ? 0xFFFFFFFFull : ((1ull << (8 * Width)) - 1);
  }
  return Fn->Config.Read (Register, Width);
}

static void
PciModelWrite (Machine &M, uint64_t Address, uint32_t Width, uint64_t Value, bool Strict)
{
  uint32_t  Bus      = (Address >> 20) & 0xFF;
  uint32_t  Device   = (Address >> 15) & 0x1F;
  uint32_t  Function = (Address >> 12) & 0x7;
  uint32_t  Register = Address & 0xFFF;
  if (((Width != 1) && (Width != 2) && (Width != 4)) || (Register + Width > 0x1000)) {
    throw UnmodelledAccess ("PCI write of " + std::to_string (Width) + " bytes at " + Bdf (Bus, Device, Function) +
                            " register " + std::to_string (Register) + " crosses the configuration space");
  }
  PciFunction  *Fn = M.FindPciFunction ((uint8_t)Bus, (uint8_t)Device, (uint8_t)Function);
  // Only absence is tested. A hidden function still takes the write, although reads of it give all
  // ones.
  if (Fn == nullptr) {
    if (Strict) {
      char  Text[96];
      snprintf (Text, sizeof (Text), "PCI write of %u bytes (0x%llX) to absent function %s register 0x%X", Width,
                (unsigned long long)Value, Bdf (Bus, Device, Function).c_str (), Register);
      throw UnmodelledAccess (Text);
    }
    return;
  }
  Fn->Config.Write (Register, Width, Value);
}

uint64_t
Machine::PciRead (uint64_t Address, uint32_t Width)
{
  // Accesses are counted here and not in PciModelRead, because ECAM reads are already counted as
  // MMIO and data port reads as I/O.
  CountAccess (AccessKind::Pci, Address);
  return PciModelRead (*this, Address, Width);
}

void
Machine::PciWrite (uint64_t Address, uint32_t Width, uint64_t Value)
{
  CountAccess (AccessKind::Pci, Address);
  PciModelWrite (*this, Address, Width, Value, mStrictPciWrites);
}

void
Machine::SetEcamBase (uint64_t Base)
{
  SetEcamWindow (Base, mEcamBuses);
}

void
Machine::SetEcamWindow (uint64_t Base, uint32_t Buses)
{
  if ((Buses == 0) || (Buses > 256)) {
    throw std::logic_error ("an ECAM window covers 1 to 256 buses");
  }
  // The old window goes first, so the new one may overlap it.
  UnmapMmio (mEcamBase);
  mEcamBase  = Base;
  mEcamBuses = Buses;
  // Each bus takes 1 MB, so 64 buses cover 0x4000000 bytes. The handlers receive offsets from the
  // base, which decode directly as bus, device, function and register. The strict flag is looked
  // up at each write, so later changes to it apply.
  MapMmio (mEcamBase, (uint64_t)Buses << 20, "PCI Express configuration (ECAM)",
           [this] (uint64_t Offset, uint32_t Width) { return PciModelRead (*this, Offset, Width); },
           [this] (uint64_t Offset, uint32_t Width, uint64_t Value) {
             PciModelWrite (*this, Offset, Width, Value, mStrictPciWrites);
           });
}

// 0xCF8: CONFIG_ADDRESS, enable bit 31, bus 23:16, device 15:11, function 10:8, register 7:2.
uint64_t
Machine::PciConfigAddressRead (uint16_t Port, uint32_t Width)
{
  if ((Port >= 0xCFC) && (Port + Width <= 0xD00)) {
    if ((mConfigAddress & 0x80000000u) == 0) {
      return (1ull << (8 * Width)) - 1;
    }
    // The port's distance from 0xCFC selects the byte within the dword. With 0x8000F844 latched, a
    // 2-byte read at 0xCFE reaches 0:31:0 register 0x46. Only the first 256 bytes of a function
    // can be reached this way.
    uint64_t  Address = ((uint64_t)(mConfigAddress >> 16) & 0xFF) << 20 | ((mConfigAddress >> 11) & 0x1F) << 15 |
                       ((mConfigAddress >> 8) & 0x7) << 12 | ((mConfigAddress & 0xFC) + (Port - 0xCFC));
    return PciModelRead (*this, Address, Width);
  }
  // 0xCF9 lies inside the 0xCF8 dword; port and width together tell the address register from the
  // reset control.
  if ((Port == 0xCF8) && (Width == 4)) {
    return mConfigAddress;
  }
  if ((Port == 0xCF9) && (Width == 1)) {
    return mResetControl;
  }
  throw UnmodelledAccess ("I/O read of " + std::to_string (Width) + " bytes at port " + HexPort (Port) +
                          ": 0xCF8 takes 32-bit accesses only, 0xCF9 8-bit ones");
}

void
Machine::PciConfigAddressWrite (uint16_t Port, uint32_t Width, uint64_t Value)
{
  if ((Port >= 0xCFC) && (Port + Width <= 0xD00)) {
    // While the enable bit is clear, data writes are dropped silently, even with strict PCI writes
    // on.
    if ((mConfigAddress & 0x80000000u) == 0) {
      return;
    }
    uint64_t  Address = ((uint64_t)(mConfigAddress >> 16) & 0xFF) << 20 | ((mConfigAddress >> 11) & 0x1F) << 15 |
                       ((mConfigAddress >> 8) & 0x7) << 12 | ((mConfigAddress & 0xFC) + (Port - 0xCFC));
    PciModelWrite (*this, Address, Width, Value, mStrictPciWrites);
    return;
  }
  if ((Port == 0xCF8) && (Width == 4)) {
    // Reserved bits 30:24 and the two low bits never stick: writing 0xFFFFFFFF reads back as
    // 0x80FFFFFC.
    mConfigAddress = (uint32_t)Value & 0x80FFFFFCu;
    return;
  }
  if ((Port == 0xCF9) && (Width == 1)) {
    ResetControlWrite ((uint8_t)Value);
    return;
  }
  throw UnmodelledAccess ("I/O write of " + std::to_string (Width) + " bytes at port " + HexPort (Port) +
                          ": 0xCF8 takes 32-bit accesses only, 0xCF9 8-bit ones");
}

}  // namespace QzHost
