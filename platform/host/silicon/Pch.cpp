/** @file  The PCH model (see Pch.h). **/
#include "Pch.h"
#include "PciCard.h"

#include <algorithm>
#include <cstdio>

namespace QzHost {

namespace {

constexpr uint32_t kPm1Sts = 0x00, kPm1En = 0x02, kPm1Cnt = 0x04, kSmiEn = 0x30, kSmiSts = 0x34, kWatchdog = 0x54,
                   kGpe0Sts = 0x80, kGpe0En = 0x90;
constexpr uint64_t kWakSts = 1u << 15, kSlpEn = 1u << 13;
// Watchdog control bits.
constexpr uint64_t kWdtEnable = 1u << 14, kWdtTimeout1 = 1u << 24, kWdtTimeout2 = 1u << 25, kWdtReload = 1u << 31;

// The widths of a register of the common PCI header.
constexpr uint32_t kPciAnyWidth = RegisterFile::kWidth1 | RegisterFile::kWidth2 | RegisterFile::kWidth4;

constexpr uint64_t kHpetTicksNumerator = 3, kHpetTicksDenominator = 125;   // 24 ticks per microsecond

// The PCH kinds whose registers differ, by LPC device id.
enum class PchKind { Lp, H1, H2 };
PchKind KindOf (uint16_t DeviceId)
{
  if ((DeviceId & 0xFF00) == 0x9D00) {
    return PchKind::Lp;
  }
  if (((DeviceId >= 0xA141) && (DeviceId <= 0xA156)) || (DeviceId == 0xA2C0) || (DeviceId == 0xA2D0)) {
    return PchKind::H1;
  }
  return PchKind::H2;
}

// PCIe controllers: port id, PCI device of their root ports.
constexpr uint8_t  kControllerPid[6]    = { 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xC9 };
constexpr uint8_t  kControllerDevice[6] = { 28, 28, 29, 29, 27, 27 };
constexpr uint64_t kLinkActive = 1u << 13, kLinkDisable = 1u << 4;

std::string PortName (uint8_t PortId)
{
  char  Text[32];
  snprintf (Text, sizeof (Text), "PCR port 0x%02X", PortId);
  return Text;
}

}  // namespace

PchModel::PchModel (const PchConfig &Config)
  : Lpc (HostMachine ().AddPciFunction (0, 31, 0, 0x8086, Config.LpcDeviceId, 0x060100, Config.LpcRevision, 0x80, "LPC")),
    P2sb (HostMachine ().AddPciFunction (0, 31, 1, 0x8086, 0xA2A0, 0x058000, 0, 0, "P2SB")),
    Pmc (HostMachine ().AddPciFunction (0, 31, 2, 0x8086, 0xA2A1, 0x058000, 0, 0, "PMC")),
    Smbus (HostMachine ().AddPciFunction (0, 31, 4, 0x8086, 0xA2A3, 0x0C0500, 0, 0, "SMBus")),
    Spi (HostMachine ().AddPciFunction (0, 31, 5, 0x8086, 0xA2A4, 0x0C8000, 0, 0, "SPI")),
    mConfig (Config), mAcpi ("ACPI I/O", 0x100), mPwrm ("PWRM", 0x10000), mHpet ("HPET", 0x400),
    mTraceHubMtb ("trace hub MTB", 0x100000)
{
  DefineLpc ();
  DefineP2sb ();
  DefinePmc ();
  DefineAcpi ();
  DefineHpet ();
  DefinePic ();
  DefinePcrPorts ();
  if (Config.Sata) {
    DefineSata ();
  }
  DefineSerialIo ();
  DefineRootPorts ();
  DefineRtcAlias ();
  mFlash = std::make_unique<FlashModel> (Spi, Config.Flash);
  if (Config.SpiBar != 0) {
    Spi.Config.Define (0x10, 4, Config.SpiBar, 0xFFF);
    Spi.Config.Define (0x04, 2, 0x0002, 0xFAB8, 0, Well::Core, kPciAnyWidth);
    Spi.Config.Write (0x04, 2, 0x0002);             // runs the decode hook
  }
  mSmbus = std::make_unique<SmbusModel> (Smbus);
  if (Config.SmbusBase != 0) {
    Smbus.Config.Define (0x20, 4, Config.SmbusBase | 1u, 0xFFFF001F);
    Smbus.Config.Define (0x04, 2, 0x0001, 0xFAB8, 0, Well::Core, kPciAnyWidth);
    Smbus.Config.Write (0x04, 2, 0x0001);
  }
  HostMachine ().AddResettable (&mAcpi);
  // Trace-hub and debug power control.
  mPwrm.Define (0x5D0, 4, 0).Label (0x5D0, "PWRM 0x5D0");
  mPwrm.Define (0x010, 4, 0).Label (0x010, "PWRM 0x10");
  mPwrm.Define (0x624, 4, 0).Label (0x624, "PWRM 0x624");
  mPwrm.Define (0x644, 4, Config.FuseDisable, 0xFFFFFFFF).Label (0x644, "PWRM fuse disable");
  HostMachine ().AddResettable (&mPwrm);
  HostMachine ().AddResettable (&mHpet);
  if (Config.TraceHub) {
    DefineTraceHub ();
  }
  HostMachine ().OnReset ([this] (ResetKind Kind) { AfterReset (Kind); });
  MapAcpi ();
  MapPwrm ();
  MapSideband ();
  MapHpet ();
  if (mTraceHub != nullptr) {
    MapTraceHub ();
  }
}

// The machine drops mappings and hooks at Clear (); nothing to undo here.
PchModel::~PchModel () = default;

RegisterFile &
PchModel::Pcr (uint8_t PortId)
{
  auto  &Slot = mPcr[PortId];
  if (!Slot) {
    Slot = std::make_unique<RegisterFile> (PortName (PortId), 0x10000);
    HostMachine ().AddResettable (Slot.get ());
  }
  return *Slot;
}

//
// LPC, P2SB and the sideband.
//
void
PchModel::DefineLpc ()
{
  RegisterFile  &C = Lpc.Config;
  for (uint32_t Range = 0; Range < 4; Range++) {
    // Generic I/O decode ranges: bit 1, 17:16 and 31:24 read as 0.
    C.Define (0x84 + 4 * Range, 4, mConfig.LpcGenericRanges[Range], 0xFF030002).Label (0x84 + 4 * Range, "LGIR" + std::to_string (Range + 1));
  }
  C.Define (0x80, 2, 0).Label (0x80, "IOD");                      // I/O decode ranges
  C.Define (0x82, 2, 0).Label (0x82, "IOE");                      // I/O enables
  MapLpcPorts ();
}

bool
PchModel::LpcDecodes (uint16_t Port) const
{
  for (uint32_t Range = 0; Range < 4; Range++) {
    uint32_t  Value = (uint32_t)Lpc.Config.Get (0x84 + 4 * Range, 4);
    uint32_t  Mask  = (Value >> 16) & 0xFC;
    if ((Value & 1) && ((((uint32_t)Port ^ Value) & 0xFFFC & ~Mask) == 0)) {
      return true;
    }
  }
  return false;
}

// Ports 0x80-0x8F sit behind LPC: a cycle no generic range decodes is master-aborted (writes
// lost, reads all ones). 0x80/0x81 are the POST-code latch; nothing else answers there.
void
PchModel::MapLpcPorts ()
{
  Machine  &M = HostMachine ();
  M.UnmapPorts (0x80);
  M.MapPorts (0x80, 0x10, "LPC 0x80-0x8F",
    [this] (uint16_t Port, uint32_t Width) -> uint64_t {
      if (!LpcDecodes (Port) || (Port > 0x81)) {
        return ~0ull;
      }
      return HostMachine ().PostCodePortRead (Port, Width);
    },
    [this] (uint16_t Port, uint32_t Width, uint64_t Value) {
      if (!LpcDecodes (Port)) {
        mUndecodedPostWrites++;
        return;
      }
      if (Port <= 0x81) {
        HostMachine ().PostCodePortWrite (Port, Width, Value);
      } else if (Port <= 0x83) {
        mExtraPostBytes.push_back ({ Port, (uint8_t)Value });   // the wider POST display's bytes
      }
    });
}

uint32_t
PchModel::SbregBar () const
{
  return (uint32_t)P2sb.Config.Get (0x10, 4) & 0xFF000000u;
}

void
PchModel::DefineP2sb ()
{
  RegisterFile  &C = P2sb.Config;
  P2sb.Bar (0, 0x1000000, false, true);
  C.Define (0x10, 4, mConfig.SbregBar | 0x4, 0x00FFFFFF).Label (0x10, "SBREG_BAR");
  C.Define (0x04, 2, 0x0006, 0xFAB8, 0, Well::Core, kPciAnyWidth);   // memory decode and bus master as SEC leaves them
  C.Define (0x60, 1, 0x80 | (mConfig.HpetSelect & 3), 0x7C).Label (0x60, "HPTC");
  C.Define (0x70, 2, 0x00F8).Label (0x70, "HBDF");       // HPET bus/device/function for its MSIs
  C.Define (0xD0, 4, 0).Label (0xD0, "SBIADDR");        // port id 31:24, offset 15:0
  C.Define (0xD4, 4, 0).Label (0xD4, "SBIDATA");
  C.Define (0xD8, 2, 0, 0x0006).Label (0xD8, "SBISTAT"); // busy 0, response 2:1, posted 7, opcode 15:8
  C.Define (0xDA, 2, 0).Label (0xDA, "SBIRID");
  C.Define (0xDC, 4, 0).Label (0xDC, "SBIEXTADDR");
  // Defaults the early PCH step programs: 0x80-0x9C and bit 0 of 0xF4.
  for (uint32_t Offset = 0x80; Offset <= 0x9C; Offset += 4) {
    C.Define (Offset, 4, 0);
  }
  C.Define (0xF4, 4, 0, 0, 0, Well::Core, kPciAnyWidth);
  C.Define (0xE0, 1, 0);
  C.Define (0xE1, 1, mConfig.P2sbHidden ? 1 : 0, 0xFE).Label (0xE1, "P2SBC_HIDE");
  P2sb.Hidden = mConfig.P2sbHidden;

  // A message runs for a microsecond; its data and response appear only when busy clears, and
  // its registers are not to be written meanwhile.
  RegisterFile::BusyOperation  Sbi;
  Sbi.Name          = "SBI message";
  Sbi.TriggerOffset = 0xD8;
  Sbi.TriggerWidth  = 2;
  Sbi.TriggerMask   = 0x1;
  Sbi.StatusOffset  = 0xD8;
  Sbi.StatusWidth   = 2;
  Sbi.BusyMask      = 0x1;
  Sbi.DelayNs       = 1000;
  Sbi.Guarded       = { 0xD0, 0xD4, 0xDA, 0xDC };
  Sbi.Complete      = [this] (RegisterFile &) { SbiExecute (); };
  C.AddBusy (std::move (Sbi));

  C.OnWrite (0xE1, 1, [this] (RegisterFile &File, uint32_t, uint64_t, uint64_t) {
    P2sb.Hidden = (File.Get (0xE1, 1) & 1) != 0;
  });
  C.OnWrite (0x10, 4, [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { MapSideband (); });
  C.OnWrite (0x04, 2, [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { MapSideband (); });
  C.OnWrite (0x60, 1, [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { MapHpet (); });
}

void
PchModel::MapSideband ()
{
  uint64_t  Want = (P2sb.MemoryEnabled () && SbregBar () != 0) ? SbregBar () : 0;
  if (Want == mSbregMapped) {
    return;
  }
  if (mSbregMapped != 0) {
    HostMachine ().UnmapMmio (mSbregMapped);
  }
  mSbregMapped = Want;
  if (Want != 0) {
    HostMachine ().MapMmio (Want, 0x1000000, "PCH sideband window",
      [this] (uint64_t Offset, uint32_t Width) { return Pcr ((uint8_t)(Offset >> 16)).Read (Offset & 0xFFFF, Width); },
      [this] (uint64_t Offset, uint32_t Width, uint64_t Value) {
        Pcr ((uint8_t)(Offset >> 16)).Write (Offset & 0xFFFF, Width, Value);
      });
  }
}

// One sideband message: memory and private-control opcodes reach the port's registers,
// configuration opcodes the PCI function its routing id names.
void
PchModel::SbiExecute ()
{
  RegisterFile  &C       = P2sb.Config;
  uint32_t      Address  = (uint32_t)C.Get (0xD0, 4);
  uint8_t       PortId   = (uint8_t)(Address >> 24);
  uint32_t      Offset   = (uint32_t)(C.Get (0xDC, 4) << 16) | (Address & 0xFFFF);
  uint8_t       Opcode   = (uint8_t)(C.Get (0xD8, 2) >> 8);
  uint8_t       Fid      = (uint8_t)C.Get (0xDA, 2);
  uint32_t      Data     = (uint32_t)C.Get (0xD4, 4);
  uint8_t       Status   = 0;
  uint32_t      Register = Offset & 0xFFFC;

  switch (Opcode) {
    case 0x00: case 0x06:
      Data = (uint32_t)Pcr (PortId).Read (Register, 4);
      break;
    case 0x01: case 0x07: case 0x13:
      Pcr (PortId).Write (Register, 4, Data);
      break;
    case 0x04: case 0x05: {
      PciFunction  *Target = SbiConfigTarget (PortId, Fid);
      if ((Target == nullptr) || (Offset > 0xFFC)) {
        Status = 1;
      } else if (Opcode == 0x04) {
        Data = (uint32_t)Target->Config.Read (Offset & 0xFFC, 4);
      } else {
        Target->Config.Write (Offset & 0xFFC, 4, Data);
      }
      break;
    }
    default:
      Status = 1;                                     // no target answers this opcode
      break;
  }
  if (mSbiForcedStatus >= 0) {
    Status = (uint8_t)(mSbiForcedStatus & 3);
  }
  if ((Status == 0) && ((Opcode == 0x00) || (Opcode == 0x04) || (Opcode == 0x06))) {
    C.Set (0xD4, 4, Data);
  }
  C.Set (0xD8, 2, (C.Get (0xD8, 2) & ~0x6ull) | ((uint64_t)Status << 1));
  mSbiLog.push_back ({ PortId, Offset, Opcode, Fid, Data, Status });
}

// The PCR registers the PCH library reaches in ports that are no plain storage.
void
PchModel::DefinePcrPorts ()
{
  // DMI: the decode lock (bit 31, set once) and the decode ranges it freezes.
  RegisterFile  &Dmi = Pcr (0xEF);
  Dmi.Define (0x2234, 4, 0, 0, 0, Well::Core, RegisterFile::kWidth1 | RegisterFile::kWidth4).Label (0x2234, "DMI decode lock");
  for (uint32_t Range = 0; Range < 4; Range++) {
    Dmi.Define (0x2730 + 4 * Range, 4, 0).Label (0x2730 + 4 * Range, "DMI LPC generic range " + std::to_string (Range + 1));
  }
  Dmi.Define (0x2748, 4, 0);
  Dmi.Define (0x274C, 4, 0, 0, 0, Well::Core, RegisterFile::kWidth1 | RegisterFile::kWidth4).Label (0x274C, "DMI 0x274C");
  Dmi.Define (0x27AC, 4, 0).Label (0x27AC, "DMI PWRM range");
  Dmi.Define (0x27B0, 4, 0).Label (0x27B0, "DMI PWRM target");
  Dmi.Define (0x27B4, 4, 0).Label (0x27B4, "DMI ACPI range");
  Dmi.Define (0x27B8, 4, 0).Label (0x27B8, "DMI ACPI target");
  Dmi.OnWrite (0x2234, 4, [] (RegisterFile &File, uint32_t At, uint64_t Old, uint64_t) {
    File.Set (At, 4, File.Get (At, 4) | (Old & 0x80000000u));
  });
  for (uint32_t Locked : { 0x2730u, 0x2734u, 0x2738u, 0x273Cu, 0x27ACu, 0x27B0u, 0x27B4u, 0x27B8u }) {
    Dmi.OnWrite (Locked, 4, [] (RegisterFile &File, uint32_t At, uint64_t Old, uint64_t) {
      if (File.Get (0x2234, 4) & 0x80000000u) {
        File.Set (At, 4, Old);
      }
    });
  }

  // PSTH: the register read after each PCR write (posting read).
  Pcr (0xC7).Define (0x3418, 4, 0, 0xFFFFFFFF);
  // Debug port: the debug-interface control (bit 4 enable, bit 0 lock; bits 9/10 report an
  // attached debugger), the trace configuration and the debug-mode select.
  Pcr (0xB8).Define (0x04, 4, 0).Label (0x04, "DCI control");
  Pcr (0xB8).Define (0x08, 4, 0).Label (0x08, "debug trace");
  Pcr (0xB8).Define (0x30, 4, 0).Label (0x30, "debug mode");
  // ITSS master message enable.
  Pcr (0xC4).Define (0x3334, 2, 0).Label (0x3334, "ITSS MMC");
  // FIA lane owners, a nibble per lane.
  for (uint32_t Index = 0; Index < 4; Index++) {
    Pcr (0xCF).Define (0x250 + 4 * Index, 4, mConfig.LaneOwners[Index]).Label (0x250 + 4 * Index, "FIA LOS" + std::to_string (Index + 1));
  }
  Pcr (0xCF).Define (0x20, 4, 0).Label (0x20, "FIA 0x20");
  // PCIe controllers: register 0 holds the PCI function of each of the four root ports (a
  // nibble each) and, read-only in bits 19:16, which of them are fused off.
  for (uint32_t Controller = 0; Controller < 6; Controller++) {
    uint32_t  Value = (Controller & 1) ? 0x7654 : 0x3210;
    for (uint32_t Port = 0; Port < 4; Port++) {
      uint32_t  Index = 4 * Controller + Port;
      if ((Index < mConfig.RootPorts.size ()) && mConfig.RootPorts[Index].FusedOff) {
        Value |= 1u << (16 + Port);
      }
    }
    Pcr (kControllerPid[Controller]).Define (0, 4, Value, 0x000F0000, 0, Well::Core, kPciAnyWidth);
  }
  // PSF segments: every 256-byte device block has its T0 function-disable shadow at +0x1C and,
  // for root ports, the T1 shadow at +0x3C; 0x4000-0x4FFF holds the channel maps and grant
  // counts. All 32-bit.
  for (uint8_t Psf : { 0xBA, 0xBB, 0xBC }) {
    RegisterFile  &File = Pcr (Psf);
    for (uint32_t Block = 0; Block < 0x4000; Block += 0x100) {
      File.Define (Block + 0x1C, 4, 0);
      File.Define (Block + 0x3C, 4, 0);
    }
    for (uint32_t Offset = 0x4000; Offset < 0x5000; Offset += 4) {
      File.Define (Offset, 4, 0);
    }
  }
  // The 8-bit registers the early step clears bit 5 of (LP on PSF1, H on PSF3), and PSF3 0x238.
  Pcr (0xBA).Define (0x403C, 4, 0, 0, 0, Well::Core, RegisterFile::kWidth1 | RegisterFile::kWidth4);
  Pcr (0xBC).Define (0x4020, 4, 0, 0, 0, Well::Core, RegisterFile::kWidth1 | RegisterFile::kWidth4);
  Pcr (0xBC).Define (0x238, 4, 0);
}

// RTC index and data at their alias ports: bank 1 of the CMOS, byte accesses only.
void
PchModel::DefineRtcAlias ()
{
  auto  CheckByte = [] (uint32_t Width) {
    if (Width != 1) {
      throw UnmodelledAccess ("RTC ports 0x74/0x75 take byte accesses only");
    }
  };
  HostMachine ().MapPorts (0x74, 2, "RTC 0x74/0x75",
    [CheckByte] (uint16_t Port, uint32_t Width) -> uint64_t {
      CheckByte (Width);
      return HostMachine ().Cmos ().PortRead ((uint16_t)(Port - 4));
    },
    [CheckByte] (uint16_t Port, uint32_t Width, uint64_t Value) {
      CheckByte (Width);
      HostMachine ().Cmos ().PortWrite ((uint16_t)(Port - 4), (uint8_t)Value);
    });
}

// SATA's indexed probe: 0xFC0 byte 0 selects unit 0-2; with 0x304 bit 31 set, bit 0 of 0x300
// sticks only when the selected unit is there. Bits 18:16 of 0xFC0 keep what firmware found.
void
PchModel::DefineSata ()
{
  mSata = &HostMachine ().AddPciFunction (0, 23, 0, 0x8086, 0xA282, 0x010601, 0, 0, "SATA");
  RegisterFile  &C = mSata->Config;
  C.Define (0xFC0, 4, 0, ~0x000700FFull & 0xFFFFFFFF, 0, Well::Core, RegisterFile::kWidth1 | RegisterFile::kWidth4)
    .Label (0xFC0, "SATA index");
  C.Define (0x300, 4, 0, 0xFFFFFFFE).Label (0x300, "SATA probe");
  C.Define (0x304, 4, 0, 0x7FFFFFFF).Label (0x304, "SATA probe enable");
  C.OnWrite (0x300, 4, [this] (RegisterFile &File, uint32_t, uint64_t, uint64_t) {
    uint32_t  Unit    = (uint32_t)File.Get (0xFC0, 1);
    bool      Enabled = (File.Get (0x304, 4) & 0x80000000u) != 0;
    if (!Enabled || (Unit > 2) || ((mConfig.SataUnits & (1u << Unit)) == 0)) {
      File.Set (0x300, 4, File.Get (0x300, 4) & ~1ull);
    }
  });
}

// Device 25 functions 1 and 2: hidden from configuration cycles, reached by sideband messages
// only (power state in 0x84 bits 1:0, control at 0xA0).
void
PchModel::DefineSerialIo ()
{
  for (uint32_t Index = 0; Index < 2; Index++) {
    PciFunction  &Fn = HostMachine ().AddPciFunction (0, 25, (uint8_t)(Index + 1), 0x8086, (uint16_t)(0xA2E9 + Index),
                                                      0x0C8000, 0, 0x80, "serial IO " + std::to_string (Index + 1));
    Fn.Config.Define (0x84, 4, 0, 0xFFFFFFFC).Label (0x84, "PMCSR");
    Fn.Config.Define (0xA0, 4, 0).Label (0xA0, "serial IO 0xA0");
    Fn.Hidden     = true;
    mSerialIo[Index] = &Fn;
  }
}

uint32_t
PchModel::PsfRootPortRegister (uint32_t Port) const
{
  switch (KindOf (mConfig.LpcDeviceId)) {
    case PchKind::Lp: return 0x2B3C - 0x100 * Port;
    case PchKind::H1: return 0x333C - 0x100 * Port;
    default:          return 0x373C - 0x100 * Port;
  }
}

// Root port i: device 28, 29 or 27 (four ports a controller, two controllers a device), function
// i & 7. Link control 0x50 (bit 4 link disable), link status 0x52 (bit 13 link active), the
// controller's lane configuration in 0xFC bits 15:14 of its first port. Fused-off ports and
// ports the PSF disables do not answer configuration cycles; the sideband still reaches them.
void
PchModel::DefineRootPorts ()
{
  PchKind   Kind  = KindOf (mConfig.LpcDeviceId);
  uint32_t  Count = (Kind == PchKind::Lp) ? 12 : (Kind == PchKind::H1) ? 20 : 24;
  Count           = std::min<uint32_t> (Count, (uint32_t)mConfig.RootPorts.size ());
  mRootPorts.assign (Count, nullptr);
  mRelinkEvent.assign (Count, 0);
  for (uint32_t Port = 0; Port < Count; Port++) {
    const PchConfig::RootPort  &Rp = mConfig.RootPorts[Port];
    uint32_t                   Controller = Port / 4;
    PciFunction  &Fn = HostMachine ().AddPciFunction (0, kControllerDevice[Controller], (uint8_t)(Port & 7), 0x8086,
                                                      (uint16_t)(0xA290 + Port), 0x060400, 0, 0x81,
                                                      "root port " + std::to_string (Port));
    uint32_t  Lanes = ((Port % 4) == 0) ? (uint32_t)(mConfig.PcieLaneConfig[Controller] & 3) << 14 : 0;
    Fn.Config.Define (0x50, 2, 0, 0, 0, Well::Core, kPciAnyWidth).Label (0x50, "LCTL");
    Fn.Config.Define (0x52, 2, Rp.Device ? kLinkActive : 0, 0xFFFF, 0, Well::Core, kPciAnyWidth).Label (0x52, "LSTS");
    Fn.Config.Define (0xFC, 4, Lanes, 0x0000C000, 0, Well::Core, kPciAnyWidth).Label (0xFC, "root port 0xFC");
    DefineType1Registers (Fn);
    Fn.Config.OnWrite (0x50, 2, [this, Port] (RegisterFile &, uint32_t, uint64_t, uint64_t) { RootPortLinkControl (Port); });
    mRootPorts[Port] = &Fn;
    Pcr (0xBA).OnWrite (PsfRootPortRegister (Port), 4,
                        [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { UpdateRootPortVisibility (); });
  }
  UpdateRootPortVisibility ();
}

// Link disable takes the link down at once; clearing it lets a port with a device train again.
void
PchModel::RootPortLinkControl (uint32_t Port)
{
  RegisterFile  &C = mRootPorts[Port]->Config;
  HostMachine ().Cancel (mRelinkEvent[Port]);
  mRelinkEvent[Port] = 0;
  if (C.Get (0x50, 2) & kLinkDisable) {
    C.Set (0x52, 2, C.Get (0x52, 2) & ~kLinkActive);
    return;
  }
  if (mConfig.RootPorts[Port].Device && ((C.Get (0x52, 2) & kLinkActive) == 0)) {
    mRelinkEvent[Port] = HostMachine ().Schedule (HostMachine ().NowNs () + mConfig.RootPorts[Port].RelinkNs,
      [this, Port] {
        mRelinkEvent[Port] = 0;
        RegisterFile  &File = mRootPorts[Port]->Config;
        File.Set (0x52, 2, File.Get (0x52, 2) | kLinkActive);
      });
  }
}

void
PchModel::UpdateRootPortVisibility ()
{
  for (uint32_t Port = 0; Port < mRootPorts.size (); Port++) {
    bool  Disabled = (Pcr (0xBA).Get (PsfRootPortRegister (Port), 4) & 0x100) != 0;
    mRootPorts[Port]->Hidden = mConfig.RootPorts[Port].FusedOff || Disabled;
  }
}

// Configuration messages to a PCIe controller reach its root port Fid bits 1:0, visible or not;
// others reach the function the routing id names.
PciFunction *
PchModel::SbiConfigTarget (uint8_t PortId, uint8_t Fid)
{
  for (uint32_t Controller = 0; (Controller < 6) && !mRootPorts.empty (); Controller++) {
    if (kControllerPid[Controller] == PortId) {
      uint32_t  Port = 4 * Controller + (Fid & 3);
      return Port < mRootPorts.size () ? mRootPorts[Port] : nullptr;
    }
  }
  return HostMachine ().FindPciFunction (0, Fid >> 3, Fid & 7);
}

//
// PMC, ACPI I/O and PWRM.
//
uint16_t
PchModel::AcpiBase () const
{
  return (uint16_t)(Pmc.Config.Get (0x40, 4) & 0xFF00);
}

uint32_t
PchModel::PwrmBase () const
{
  return (uint32_t)Pmc.Config.Get (0x48, 4) & 0xFFFF0000u;
}

void
PchModel::DefinePmc ()
{
  RegisterFile  &C = Pmc.Config;
  C.Define (0x40, 4, mConfig.AcpiBase | 1u, 0xFFFF00FF, 0, Well::Core,   // ACPI base, I/O indicator
            RegisterFile::kWidth2 | RegisterFile::kWidth4).Label (0x40, "ABASE");
  C.Define (0x44, 4, 0x00000180).Label (0x44, "ACTL");       // ACPI (bit 7) and PWRM (bit 8) decode on
  C.Define (0x48, 4, mConfig.PwrmBase, 0x0000FFFF).Label (0x48, "PWRMBASE");
  C.Define (0xA0, 4, 0, 0, 0, Well::Resume).Label (0xA0, "GEN_PMCON_A");
  // Bit 2 reports an RTC power failure; byte 0xA6 bit 1 is set at the PCH pre-memory step.
  C.Define (0xA4, 4, mConfig.RtcPowerFailure ? 0x4 : 0, 0, 0, Well::Rtc, kPciAnyWidth).Label (0xA4, "GEN_PMCON_B");
  C.Define (0xAC, 4, 0, 0, 0, Well::Resume).Label (0xAC, "ETR3");   // bit 20 makes 0xCF9 resets global
  auto  Remap = [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) {
    MapAcpi ();
    MapPwrm ();
  };
  C.OnWrite (0x40, 4, Remap);
  C.OnWrite (0x44, 4, Remap);
  C.OnWrite (0x48, 4, Remap);
}

void
PchModel::DefineAcpi ()
{
  RegisterFile  &A = mAcpi;
  A.Define (kPm1Sts, 2, 0, 0x32CE, 0xCD31, Well::Resume).Label (kPm1Sts, "PM1_STS");
  A.Define (kPm1En, 2, 0, 0, 0, Well::Resume).Label (kPm1En, "PM1_EN");
  A.Define (kPm1Cnt, 4, 0, 0xFFFFC3FE, 0, Well::Resume, RegisterFile::kWidth2 | RegisterFile::kWidth4)
    .Label (kPm1Cnt, "PM1_CNT");
  A.Define (kSmiEn, 4, 0x00000002).Label (kSmiEn, "SMI_EN");
  A.Define (kSmiSts, 4, 0, 0, 0xFFFFFFFF).Label (kSmiSts, "SMI_STS");
  // Overclocking watchdog. Its status must survive the reset it causes, so it sits in the RTC well.
  A.Define (kWatchdog, 4, 0, 0, kWdtTimeout1 | kWdtTimeout2, Well::Rtc).Label (kWatchdog, "OC_WDT_CTL");
  for (uint32_t Index = 0; Index < 4; Index++) {
    A.Define (kGpe0Sts + 4 * Index, 4, 0, 0, 0xFFFFFFFF, Well::Resume).Label (kGpe0Sts + 4 * Index, "GPE0_STS");
    A.Define (kGpe0En + 4 * Index, 4, 0, 0, 0, Well::Resume).Label (kGpe0En + 4 * Index, "GPE0_EN");
  }
  A.OnWrite (kPm1Cnt, 4, [this] (RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
    File.Set (kPm1Cnt, 4, File.Get (kPm1Cnt, 4) & ~kSlpEn);    // SLP_EN reads back 0
    if ((Written & kSlpEn) == 0) {
      return;
    }
    uint32_t  Type = (uint32_t)(Written >> 10) & 7;
    char      Cause[48];
    snprintf (Cause, sizeof (Cause), "PM1_CNT <- 0x%08X", (uint32_t)Written);
    if (Type == 5) {
      throw ResetEscape (ResetKind::S3, Cause);
    }
    if ((Type == 6) || (Type == 7)) {
      throw ResetEscape (ResetKind::PowerOff, Cause);
    }
  });
  A.OnWrite (kWatchdog, 4, [this] (RegisterFile &, uint32_t, uint64_t Old, uint64_t Written) {
    WatchdogWrite (Old, Written);
  });
}

void
PchModel::MapAcpi ()
{
  bool      Decode = (Pmc.Config.Get (0x44, 4) & 0x80) != 0;
  uint16_t  Want   = (Decode && AcpiBase () != 0) ? AcpiBase () : 0;
  if (Want == mAcpiMapped) {
    return;
  }
  Machine  &M = HostMachine ();
  if (mAcpiMapped != 0) {
    M.UnmapPorts (mAcpiMapped);
    M.UnmapPorts ((uint16_t)(mAcpiMapped + 8));
    M.UnmapPorts ((uint16_t)(mAcpiMapped + 12));
  } else {
    M.UnmapPorts (0x1808);                             // the core's timer until the PMC places it
  }
  mAcpiMapped = Want;
  if (Want == 0) {
    return;
  }
  auto  Read  = [this] (uint16_t Port, uint32_t Width) { return mAcpi.Read (Port - mAcpiMapped, Width); };
  auto  Write = [this] (uint16_t Port, uint32_t Width, uint64_t Value) { mAcpi.Write (Port - mAcpiMapped, Width, Value); };
  M.MapPorts (Want, 8, "ACPI PM1", Read, Write);
  M.MapPmTimer ((uint16_t)(Want + 8));
  M.MapPorts ((uint16_t)(Want + 12), 0x100 - 12, "ACPI I/O", Read, Write);
}

void
PchModel::MapPwrm ()
{
  bool      Decode = (Pmc.Config.Get (0x44, 4) & 0x100) != 0;
  uint64_t  Want   = (Decode && PwrmBase () != 0) ? PwrmBase () : 0;
  if (Want == mPwrmMapped) {
    return;
  }
  if (mPwrmMapped != 0) {
    HostMachine ().UnmapMmio (mPwrmMapped);
  }
  mPwrmMapped = Want;
  if (Want != 0) {
    RegisterFile  *File = &mPwrm;
    HostMachine ().MapMmio (Want, 0x10000, "PWRM",
      [File] (uint64_t Offset, uint32_t Width) { return File->Read ((uint32_t)Offset, Width); },
      [File] (uint64_t Offset, uint32_t Width, uint64_t Value) { File->Write ((uint32_t)Offset, Width, Value); });
  }
}

// Reload (bit 31) starts the count from the timeout in bits 9:0 while the enable bit is set.
void
PchModel::WatchdogWrite (uint64_t Old, uint64_t Written)
{
  uint64_t  Value = mAcpi.Get (kWatchdog, 4) & ~kWdtReload;
  mAcpi.Set (kWatchdog, 4, Value);
  if ((Value & kWdtEnable) == 0) {
    HostMachine ().Cancel (mWatchdogEvent);
    mWatchdogEvent    = 0;
    mWatchdogDeadline = 0;
    return;
  }
  if (Written & kWdtReload) {
    HostMachine ().Cancel (mWatchdogEvent);
    uint64_t  Seconds = (Value & 0x3FF) + 1;
    mWatchdogDeadline = HostMachine ().NowNs () + Seconds * 1000000000ull;
    mWatchdogEvent    = HostMachine ().Schedule (mWatchdogDeadline, [this] { WatchdogExpired (); });
  }
}

void
PchModel::WatchdogExpired ()
{
  mWatchdogEvent    = 0;
  mWatchdogDeadline = 0;
  mAcpi.Set (kWatchdog, 4, mAcpi.Get (kWatchdog, 4) | kWdtTimeout1 | kWdtTimeout2);
  throw ResetEscape (ResetKind::Cold, "watchdog expired");
}

//
// HPET and the 8259 pair.
//
void
PchModel::DefineHpet ()
{
  // 64-bit main counter, 8 timers, legacy routing, 41.666667 ns period.
  // 64-bit registers that also take 32-bit halves.
  const uint32_t  Halves = RegisterFile::kWidth4 | RegisterFile::kWidth8;
  mHpet.Define (0x000, 8, 0x027BC86B8086A701ull, ~0ull, 0, Well::Core, Halves).Label (0x000, "GCAP_ID");
  mHpet.Define (0x010, 8, 0, ~0x3ull, 0, Well::Core, Halves).Label (0x010, "GEN_CONF");
  mHpet.Define (0x020, 8, 0, 0, 0xFF, Well::Core, Halves).Label (0x020, "GINTR_STA");
  mHpet.Define (0x0F0, 8, 0, 0, 0, Well::Core, Halves).Label (0x0F0, "MAIN_CNT");
  mHpet.OnRead (0x0F0, 8, [this] (RegisterFile &File, uint32_t) { File.Set (0x0F0, 8, HpetCounter ()); });
  mHpet.OnWrite (0x0F0, 8, [this] (RegisterFile &, uint32_t, uint64_t, uint64_t Written) { SetHpetCounter (Written); });
  mHpet.OnWrite (0x010, 8, [this] (RegisterFile &File, uint32_t, uint64_t Old, uint64_t) {
    bool  Enable = (File.Get (0x010, 8) & 1) != 0;
    if (Enable != mHpetRunning) {
      uint64_t  Count = HpetCounter ();
      mHpetRunning    = Enable;
      SetHpetCounter (Count);
    }
  });
}

uint64_t
PchModel::HpetCounter () const
{
  if (!mHpetRunning) {
    return mHpetBaseCount;
  }
  uint64_t  Ns = HostMachine ().NowNs () - mHpetBaseNs;
  return mHpetBaseCount + Ns / kHpetTicksDenominator * kHpetTicksNumerator +
         (Ns % kHpetTicksDenominator) * kHpetTicksNumerator / kHpetTicksDenominator;
}

void
PchModel::SetHpetCounter (uint64_t Value)
{
  mHpetBaseCount = Value;
  mHpetBaseNs    = HostMachine ().NowNs ();
}

// Trace hub: BAR0 (64-bit, 1 MB) decodes the MTB registers while memory space is enabled; the
// MTB control at 0x2000 (bit 0: the hub is parked for the OS).
void
PchModel::DefineTraceHub ()
{
  mTraceHub = &HostMachine ().AddPciFunction (0, 31, 7, 0x8086, 0xA2A6, 0x130000, 0, 0, "trace hub");
  mTraceHub->Bar (0, 0x100000, false, true);
  // As SEC left it: these are the values every reset of the machine brings back.
  if (mConfig.TraceHubBar != 0) {
    mTraceHub->Config.Define (0x10, 4, (uint32_t)mConfig.TraceHubBar | 0x4, 0x000FFFFF);
    mTraceHub->Config.Define (0x14, 4, mConfig.TraceHubBar >> 32);
  }
  if (mConfig.TraceHubMemory) {
    mTraceHub->Config.Define (0x04, 2, 0x0002, 0xFAB8, 0, Well::Core, kPciAnyWidth);
  }
  mTraceHubMtb.Define (0x2000, 4, 0).Label (0x2000, "MTB control");
  HostMachine ().AddResettable (&mTraceHubMtb);
  for (uint32_t Offset : { 0x04u, 0x10u, 0x14u }) {
    mTraceHub->Config.OnWrite (Offset, Offset == 0x04 ? 2 : 4,
                               [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { MapTraceHub (); });
  }
  // PSF3 device blocks of the trace hub: function disable and its shadow.
  Pcr (0xBC).Define (0x338, 4, 0);
  MapTraceHub ();
}

void
PchModel::MapTraceHub ()
{
  uint64_t  Base = mTraceHub->BarAddress (0);
  uint64_t  Want = (mTraceHub->MemoryEnabled () && (Base != 0)) ? Base : 0;
  if (Want == mTraceHubMapped) {
    return;
  }
  if (mTraceHubMapped != 0) {
    HostMachine ().UnmapMmio (mTraceHubMapped);
  }
  mTraceHubMapped = Want;
  if (Want != 0) {
    HostMachine ().MapMmio (Want, mTraceHubMtb);
  }
}

void
PchModel::MapHpet ()
{
  uint8_t   Control = (uint8_t)P2sb.Config.Get (0x60, 1);
  mHpetSelectNow    = Control & 3;
  uint64_t  Want    = (Control & 0x80) ? HpetBase () : 0;
  if (Want == mHpetMapped) {
    return;
  }
  if (mHpetMapped != 0) {
    HostMachine ().UnmapMmio (mHpetMapped);
  }
  mHpetMapped = Want;
  if (Want != 0) {
    RegisterFile  *File = &mHpet;
    HostMachine ().MapMmio (Want, 0x400, "HPET",
      [File] (uint64_t Offset, uint32_t Width) { return File->Read ((uint32_t)Offset, Width); },
      [File] (uint64_t Offset, uint32_t Width, uint64_t Value) { File->Write ((uint32_t)Offset, Width, Value); });
  }
}

// The two 8259s: ICW1 on the command port starts an initialisation whose ICW2-ICW4 go to the
// data port; after it, the data port is the interrupt mask (OCW1).
void
PchModel::DefinePic ()
{
  for (int Pic = 0; Pic < 2; Pic++) {
    uint16_t  Base = Pic ? 0xA0 : 0x20;
    HostMachine ().MapPorts (Base, 2, Pic ? "8259 slave" : "8259 master",
      [this, Pic, Base] (uint16_t Port, uint32_t Width) -> uint64_t {
        if (Width != 1) {
          throw UnmodelledAccess ("8259 ports take byte accesses only");
        }
        return (Port == Base + 1) ? mPicMask[Pic] : 0;
      },
      [this, Pic, Base] (uint16_t Port, uint32_t Width, uint64_t Value) {
        if (Width != 1) {
          throw UnmodelledAccess ("8259 ports take byte accesses only");
        }
        if (Port == Base) {
          if (Value & 0x10) {
            mPicIcw4[Pic] = (Value & 1) != 0;
            mPicInit[Pic] = 1;                       // ICW2 comes next
          }
          return;                                    // OCW2/OCW3 change nothing modelled
        }
        if (mPicInit[Pic] == 0) {
          mPicMask[Pic] = (uint8_t)Value;
          return;
        }
        mPicInit[Pic]++;
        if (mPicInit[Pic] > (mPicIcw4[Pic] ? 3 : 2)) {
          mPicInit[Pic] = 0;
        }
      });
  }
}

void
PchModel::AfterReset (ResetKind Kind)
{
  P2sb.Hidden = (P2sb.Config.Get (0xE1, 1) & 1) != 0;
  HostMachine ().Cancel (mWatchdogEvent);
  mWatchdogEvent    = 0;
  mWatchdogDeadline = 0;
  // Waking from a sleep state sets WAK_STS; the sleep type stays as it was written.
  if ((Kind == ResetKind::S3) || (Kind == ResetKind::PowerOff)) {
    mAcpi.Set (kPm1Sts, 2, mAcpi.Get (kPm1Sts, 2) | kWakSts);
  }
  mHpetRunning   = false;
  mHpetBaseCount = 0;
  for (uint64_t &Event : mRelinkEvent) {
    HostMachine ().Cancel (Event);
    Event = 0;
  }
  UpdateRootPortVisibility ();
  mPicMask[0] = mPicMask[1] = 0;
  mPicInit[0] = mPicInit[1] = 0;
  // Decode follows the PMC, P2SB and SMBus registers, now back at their reset values.
  MapAcpi ();
  MapPwrm ();
  MapSideband ();
  MapHpet ();
}

}  // namespace QzHost
