/** @file  The display scan before memory: which PCH root port or PEG port has a display card,
           how much MMIO the cards below them ask for, and, on request, whether the display's
           option ROM is legacy-only. Bus numbers and windows are set up for the scan and cleared
           again; the cards are outside input, so every walk is bounded (bus numbers by the scan's
           last bus, bridge paths by their depth, ROM reads by the probed size and the window).
           Owns no state. **/
#include "SystemAgentLib.h"
#include "PchLib.h"
#include <DebugLog.h>

// The 16-bit read at register 0x0A returns the base class in the high byte and the subclass in the
// low byte, so 0x0604 is base class 6 with subclass 4. The programming interface at 0x09 is left
// out of these comparisons.
#define PCI_CLASS_VGA           0x0300
#define PCI_CLASS_OLD_VGA       0x0001
#define PCI_CLASS_BRIDGE        0x0604
#define PCI_REG_COMMAND         0x04
#define PCI_REG_CLASS           0x0A
#define PCI_REG_HEADER          0x0E
#define PCI_REG_BUSES           0x18
#define PCI_REG_SUBORDINATE     0x1A
#define PCI_REG_MEMORY_WINDOW   0x20
#define PCI_REG_ROM_BAR         0x30
#define PCI_REG_BRIDGE_CONTROL  0x3E
#define PCI_CMD_MEMORY          BIT1
#define PEG_REG_SLOT_STATUS     0xBA
#define PEG_SLOT_PRESENT        BIT6
#define BRIDGE_CONTROL_VGA      (BIT3 | BIT4)    // VGA enable and its 16-bit decode
#define BRIDGE_CONTROL_ISA      BIT2
// All address bits are set but bit 0, the ROM enable, stays clear, so the ROM does not start
// decoding while it is being sized.
#define ROM_PROBE               0xFFFFFFFEU
#define ROM_DEPTH_MAX           32               // bridges between a port and the display

// The PEG ports: {bus, device, function, 0, DEVEN mask}.
typedef struct {
  UINT8   Bus;
  UINT8   Device;
  UINT8   Function;
  UINT8   Reserved;
  UINT16  DevenMask;
} PEG_PORT_ROW;

// The order matters: ScanPegPortsForDisplay walks the rows from first to last and keeps the first
// port that qualifies. Each mask is tested against the host bridge's DEVEN register, and a clear
// bit means the port is skipped.
STATIC CONST PEG_PORT_ROW  mPegPorts[] = {
  { 0, 1, 0, 0, 0x0008 },
  { 0, 1, 1, 0, 0x0004 },
  { 0, 1, 2, 0, 0x0002 },
};

// Thunderbolt controllers: their hierarchy is the OS's to size, not this scan's.
STATIC CONST UINT16  mExcludedDeviceIds[] = { 0x1576, 0x1578, 0x15C0, 0x15D3, 0x15DA, 0x15E7, 0x15EA };

// Index must be below the row count; it is not checked here. Row 1 (0:1.1) gives 0x9000: device 1
// shifted left by 15 plus function 1 shifted left by 12.
STATIC
UINTN
PegPortAddress (
  IN UINTN  Index
  )
{
  return PCI_LIB_ADDRESS (mPegPorts[Index].Bus, mPegPorts[Index].Device, mPegPorts[Index].Function, 0);
}

STATIC
BOOLEAN
IsPresent (
  IN UINTN  Address
  )
{
  // A configuration read that no function answers returns all ones, and 0xFFFF is not a valid
  // vendor ID. Devices below a bridge whose bus numbers are cleared therefore look absent too.
  return (BOOLEAN)(PciRead16 (Address) != 0xFFFF);
}

STATIC
BOOLEAN
IsDisplayClass (
  IN UINT16  Class
  )
{
  return (BOOLEAN)((Class == PCI_CLASS_VGA) || (Class == PCI_CLASS_OLD_VGA));
}

STATIC
VOID
SetBusNumbers (
  IN UINTN  Bridge,
  IN UINT8  Primary,
  IN UINT8  Secondary,
  IN UINT8  Subordinate
  )
{
  // The top byte of this register is the secondary latency timer and is kept. Primary 0, secondary
  // 1 and subordinate 0xFF put 0x00FF0100 in the low three bytes, all changed by a single write.
  PciWrite32 (Bridge + PCI_REG_BUSES, (PciRead32 (Bridge + PCI_REG_BUSES) & 0xFF000000U) |
              ((UINT32)Subordinate << 16) | ((UINT32)Secondary << 8) | Primary);
}

/** Clears the bus numbers of every bridge on buses First..Last, the highest bus first (clearing
    a bridge hides what is below it). **/
STATIC
VOID
ClearBridgeBusNumbers (
  IN UINT8  First,
  IN UINT8  Last
  )
{
  UINTN   Bus;
  UINT8   Device;
  UINTN   Address;

  // Bus is wider than the UINT8 bounds, and the test against 0 ends the loop before the decrement
  // could wrap when First is 0. Bus 0 is never touched, so callers clear the root port or PEG port
  // themselves.
  for (Bus = Last; (Bus >= First) && (Bus != 0); Bus--) {
    for (Device = 0; Device < 32; Device++) {
      Address = PCI_LIB_ADDRESS (Bus, Device, 0, 0);
      if (IsPresent (Address) && (PciRead16 (Address + PCI_REG_CLASS) == PCI_CLASS_BRIDGE)) {
        SetBusNumbers (Address, 0, 0, 0);
      }
    }
  }
}

/**
  Opens the memory windows from the port at Port down to Bus:Device.Function, sizes the device's
  expansion ROM, maps it at Base and walks it, then restores every register it changed.

  @retval EFI_SUCCESS    the ROM was read; *LegacyOnly tells what it holds.
  @retval EFI_NOT_FOUND  the port does not lead to Bus, or the path is deeper than the scan goes.
  @retval EFI_UNSUPPORTED no usable ROM, or one that does not fit the window at Base.
**/
EFI_STATUS
ReadOptionRomBehind (
  IN  UINTN    Port,
  IN  UINT32   Base,
  IN  UINT32   Limit,
  IN  UINT8    Bus,
  IN  UINT8    Device,
  IN  UINT8    Function,
  OUT BOOLEAN  *LegacyOnly
  )
{
  // The three arrays run in parallel: entry 0 is the port, and the last used entry is the bridge
  // whose secondary bus is Bus.
  UINTN       Path[ROM_DEPTH_MAX];
  UINT32      SavedWindow[ROM_DEPTH_MAX];
  UINT16      SavedCommand[ROM_DEPTH_MAX];
  UINTN       Depth;
  UINTN       Index;
  UINTN       Bridge;
  UINTN       Target;
  UINT32      Buses;
  UINT8       Secondary;
  UINT8       Subordinate;
  UINT8       Below;
  UINT32      Probe;
  UINT32      Size;
  UINT32      SavedRom;
  UINT16      SavedDeviceCommand;
  EFI_STATUS  Status;

  *LegacyOnly = FALSE;
  if ((Limit <= Base) || !IsPresent (Port)) {
    return EFI_NOT_FOUND;
  }
  // The bridges whose bus ranges lead from the port to Bus.
  Depth  = 0;
  Bridge = Port;
  for (;;) {
    Buses       = PciRead32 (Bridge + PCI_REG_BUSES);
    Secondary   = (UINT8)(Buses >> 8);
    Subordinate = (UINT8)(Buses >> 16);
    // A secondary bus of 0 marks a port that the running scan has not numbered, which is how ports
    // that do not lead to the display are passed over. The depth test comes before the store
    // below, so Path cannot overflow.
    if ((Secondary == 0) || (Bus < Secondary) || (Bus > Subordinate) || (Depth == ROM_DEPTH_MAX)) {
      return EFI_NOT_FOUND;
    }
    Path[Depth++] = Bridge;
    if (Secondary == Bus) {
      break;
    }
    // Zero serves as "none found". It is the address of 0:0.0, which this search cannot return
    // because it only looks on a non-zero secondary bus.
    Bridge = 0;
    for (Below = 0; Below < 32; Below++) {
      Target = PCI_LIB_ADDRESS (Secondary, Below, 0, 0);
      if (IsPresent (Target) && (PciRead16 (Target + PCI_REG_CLASS) == PCI_CLASS_BRIDGE)) {
        Buses = PciRead32 (Target + PCI_REG_BUSES);
        // The next bridge must have a secondary bus above the current one. Each step then moves to
        // a higher bus number, so inconsistent bridge registers cannot make the walk loop.
        if ((Bus >= (UINT8)(Buses >> 8)) && (Bus <= (UINT8)(Buses >> 16)) && ((UINT8)(Buses >> 8) > Secondary)) {
          Bridge = Target;
          break;
        }
      }
    }
    if (Bridge == 0) {
      return EFI_NOT_FOUND;
    }
  }
  Target = PCI_LIB_ADDRESS (Bus, Device, Function, 0);
  if (!IsPresent (Target)) {
    return EFI_NOT_FOUND;
  }

  // Nothing has been written up to this point, so the earlier returns need no cleanup. From here
  // on, control must reach the restore code at the end.
  for (Index = 0; Index < Depth; Index++) {
    SavedWindow[Index]  = PciRead32 (Path[Index] + PCI_REG_MEMORY_WINDOW);
    SavedCommand[Index] = PciRead16 (Path[Index] + PCI_REG_COMMAND);
    // The register holds the window's base in its low half and its limit in the high half, both as
    // address bits 31:16. Base 0xE0000000 with limit 0xE0FFFFFF gives 0xE0FFE000.
    PciWrite32 (Path[Index] + PCI_REG_MEMORY_WINDOW, (Base >> 16) | (Limit & 0xFFFF0000U));
    PciWrite16 (Path[Index] + PCI_REG_COMMAND, (UINT16)(SavedCommand[Index] | PCI_CMD_MEMORY));
  }
  SavedRom           = PciRead32 (Target + PCI_REG_ROM_BAR);
  SavedDeviceCommand = PciRead16 (Target + PCI_REG_COMMAND);
  // Size bits are hardwired to zero in a ROM BAR, so the value read back after writing ones shows
  // how much address space the ROM decodes.
  PciWrite32 (Target + PCI_REG_ROM_BAR, ROM_PROBE);
  Probe  = PciRead32 (Target + PCI_REG_ROM_BAR);
  Status = EFI_UNSUPPORTED;
  // The lower bound rejects a BAR that is not implemented and reads 0; it also keeps Size from
  // becoming 0, which the alignment mask below relies on.
  if ((Probe >= 0x800) && (Probe < 0xFFFFF800U)) {
    // A probe of 0xFFFF0000 gives ~0xFFFF0000 + 1 = 0x10000, a 64 KB ROM. It then needs a 64 KB
    // aligned Base and a Limit of at least Base + 0xFFFF; that sum is done in 64 bits so it cannot
    // wrap at 4 GB.
    Size = ~(Probe & 0xFFFFF800U) + 1;
    // The ROM decodes at Base rounded down to its size: it must land inside the window.
    if (((Base & (Size - 1)) == 0) && ((UINT64)Base + Size - 1 <= Limit)) {
      // Bit 0 enables ROM decoding, but the device answers only once memory space is enabled in
      // its command register as well, so the address is in place first.
      PciWrite32 (Target + PCI_REG_ROM_BAR, Base | 1);
      PciWrite16 (Target + PCI_REG_COMMAND, (UINT16)(SavedDeviceCommand | PCI_CMD_MEMORY));
      *LegacyOnly = IsLegacyOnlyOptionRomAt (Size, Base);
      PciWrite16 (Target + PCI_REG_COMMAND, SavedDeviceCommand);
      // Success means only that the ROM was mapped and examined; the verdict itself is in
      // *LegacyOnly.
      Status = EFI_SUCCESS;
    } else {
      LOG_WARN ("display scan: the %u-byte ROM of %u:%u.%u does not fit the window at 0x%x\n", Size, Bus, Device,
                Function, Base);
    }
  }
  // The enable bit is dropped from the saved value, so the ROM is left disabled even if it was
  // enabled on entry.
  PciWrite32 (Target + PCI_REG_ROM_BAR, SavedRom & ~1U);
  // The restore runs from the deepest bridge up to the port. On each bridge the old command value
  // returns before the old window, so a bridge that was not forwarding memory stops before its
  // window changes.
  for (Index = Depth; Index-- > 0; ) {
    PciWrite16 (Path[Index] + PCI_REG_COMMAND, SavedCommand[Index]);
    PciWrite32 (Path[Index] + PCI_REG_MEMORY_WINDOW, SavedWindow[Index]);
  }
  return Status;
}

// Finds the port that leads to the device and returns what its ROM holds. It relies on the bus
// numbers of the running scan, so it must be called before they are cleared.
BOOLEAN
CheckDisplayOptionRom (
  IN UINT32  Base,
  IN UINT32  Limit,
  IN UINT8   Bus,
  IN UINT8   Device,
  IN UINT8   Function
  )
{
  BOOLEAN  LegacyOnly;
  UINTN    Index;
  UINT8    Port;
  UINTN    Address;

  for (Index = 0; Index < ARRAY_SIZE (mPegPorts); Index++) {
    // Only EFI_NOT_FOUND moves on to the next port. EFI_UNSUPPORTED means the device was reached
    // but its ROM could not be used, and the search then ends with FALSE.
    if (ReadOptionRomBehind (PegPortAddress (Index), Base, Limit, Bus, Device, Function, &LegacyOnly) != EFI_NOT_FOUND) {
      return LegacyOnly;
    }
  }
  for (Port = 0; Port < GetPchMaxPciePortNum (); Port++) {
    Address = GetPcieRootPortConfigAddress (Port);
    if ((Address != 0) &&
        (ReadOptionRomBehind (Address, Base, Limit, Bus, Device, Function, &LegacyOnly) != EFI_NOT_FOUND)) {
      return LegacyOnly;
    }
  }
  return FALSE;
}

STATIC
BOOLEAN
IsExcludedController (
  IN UINTN  Address
  )
{
  UINTN   Index;
  UINT16  DeviceId;

  if (PciRead16 (Address) != 0x8086) {
    return FALSE;
  }
  DeviceId = PciRead16 (Address + 2);
  // The match is on the device ID at offset 2, after the vendor ID has been checked, so another
  // vendor's device with the same number is not excluded.
  for (Index = 0; Index < ARRAY_SIZE (mExcludedDeviceIds); Index++) {
    if (DeviceId == mExcludedDeviceIds[Index]) {
      return TRUE;
    }
  }
  return FALSE;
}

#define PCH_SCAN_PORTS_MAX  32

// Works in three passes: number the buses behind all root ports, walk those buses once, then clear
// the numbers. Found becomes 2 for a display behind the PCH; MmioTotal is added to, not reset.
EFI_STATUS
ScanPchRootPortsForDisplay (
  IN OUT UINT64   *MmioTotal,
  IN OUT UINT8    *Found,
  IN     UINT32   RomBase,
  IN     UINT32   RomSize,
  IN     BOOLEAN  CheckRom,
  OUT    BOOLEAN  *LegacyRom
  )
{
  UINTN    Ports[PCH_SCAN_PORTS_MAX];
  UINT8    ExcludedFirst[PCH_SCAN_PORTS_MAX];
  UINT8    ExcludedLast[PCH_SCAN_PORTS_MAX];
  UINTN    PortCount;
  UINTN    Excluded;
  UINTN    Index;
  UINTN    Seen;
  UINTN    Address;
  UINT8    Port;
  UINT8    NextBus;
  UINT8    Secondary;
  UINT8    Subordinate;
  UINTN    Bus;
  UINT8    Device;
  UINT8    Function;
  UINT8    Functions;
  BOOLEAN  Skip;

  PortCount = 0;
  for (Port = 0; (Port < GetPchMaxPciePortNum ()) && (PortCount < PCH_SCAN_PORTS_MAX); Port++) {
    Address = GetPcieRootPortConfigAddress (Port);
    if ((Address == 0) || !IsPresent (Address)) {
      continue;
    }
    // Different port numbers may yield the same configuration address. Keeping each address once
    // stops a port from being numbered twice, which would move its devices to other buses.
    for (Seen = 0; (Seen < PortCount) && (Ports[Seen] != Address); Seen++) {
    }
    if (Seen == PortCount) {
      Ports[PortCount++] = Address;
    }
  }

  NextBus  = 1;
  Excluded = 0;
  for (Index = 0; Index < PortCount; Index++) {
    if (NextBus > SA_SCAN_LAST_BUS) {
      LOG_WARN ("display scan: no bus number left for root port 0x%x\n", (UINT32)Ports[Index]);
      break;
    }
    Secondary = NextBus++;
    // Subordinate 0xFF lets configuration cycles reach any deeper bus while the bridges below are
    // being numbered. It is cut back to the last bus really used once that is known, so the next
    // port's range does not overlap.
    SetBusNumbers (Ports[Index], 0, Secondary, 0xFF);
    Subordinate = AssignBridgeBusNumbers (Secondary, &NextBus);
    PciWrite8 (Ports[Index] + PCI_REG_SUBORDINATE, Subordinate);
    // Only the device directly below the root port is tested, and a match excludes the port's
    // whole bus range. With secondary 2 and subordinate 5, buses 2 to 5 are neither sized nor
    // searched. One entry per port at most keeps the arrays within bounds.
    if (IsExcludedController (PCI_LIB_ADDRESS (Secondary, 0, 0, 0))) {
      ExcludedFirst[Excluded] = Secondary;
      ExcludedLast[Excluded]  = Subordinate;
      Excluded++;
    }
  }

  for (Bus = 1; Bus < NextBus; Bus++) {
    Skip = FALSE;
    for (Index = 0; Index < Excluded; Index++) {
      Skip = (BOOLEAN)(Skip || ((Bus >= ExcludedFirst[Index]) && (Bus <= ExcludedLast[Index])));
    }
    if (Skip) {
      continue;
    }
    for (Device = 0; Device < 32; Device++) {
      Address = PCI_LIB_ADDRESS (Bus, Device, 0, 0);
      if (!IsPresent (Address)) {
        continue;
      }
      // Bit 7 of the header type marks a multi-function device. Without it only function 0 is
      // probed, since a single-function device need not decode the function number.
      Functions = ((PciRead8 (Address + PCI_REG_HEADER) & 0x80) != 0) ? 8 : 1;
      for (Function = 0; Function < Functions; Function++) {
        Address = PCI_LIB_ADDRESS (Bus, Device, Function, 0);
        if (!IsPresent (Address)) {
          continue;
        }
        SumDeviceBarSizes ((UINT8)Bus, Device, Function, MmioTotal);
        // The first VGA function sets Found and later ones are ignored, but the walk goes on
        // because MmioTotal must cover the remaining cards.
        if ((*Found != 2) && (PciRead16 (Address + PCI_REG_CLASS) == PCI_CLASS_VGA)) {
          *Found = 2;
          if (CheckRom) {
            *LegacyRom = CheckDisplayOptionRom (RomBase, RomSize, (UINT8)Bus, Device, Function);
          }
        }
      }
    }
  }

  // With no port numbered NextBus is still 1 and there is nothing to clear. Bridges below go first
  // and the root ports last, because clearing a root port cuts off access to everything behind it.
  if (NextBus > 1) {
    ClearBridgeBusNumbers (1, (UINT8)(NextBus - 1));
  }
  for (Index = 0; Index < PortCount; Index++) {
    SetBusNumbers (Ports[Index], 0, 0, 0);
  }
  return EFI_SUCCESS;
}

// Numbers the buses behind one PEG port, starting with bus 1, adds up the BAR sizes of function 0
// of each device and returns TRUE when one of them is a display. The caller clears the port's own
// bus numbers.
BOOLEAN
ScanBehindPegBridge (
  IN     UINTN    Port,
  IN OUT UINT64   *MmioTotal,
  IN     UINT32   RomBase,
  IN     UINT32   RomSize,
  IN     BOOLEAN  CheckRom,
  OUT    BOOLEAN  *LegacyRom
  )
{
  UINT8    NextBus;
  UINT8    Subordinate;
  UINTN    Bus;
  UINT8    Device;
  UINTN    Address;
  BOOLEAN  Display;

  // The caller opened only bus 1; the range is widened here so that the buses behind the card's
  // bridge can be reached.
  SetBusNumbers (Port, 0, 1, 0xFF);
  NextBus     = 2;
  Subordinate = AssignBridgeBusNumbers (1, &NextBus);
  PciWrite8 (Port + PCI_REG_SUBORDINATE, Subordinate);
  Display = FALSE;
  // Bus is a UINTN, so the loop also ends when Subordinate is 255, where a UINT8 counter would
  // wrap to 0.
  for (Bus = 1; Bus <= Subordinate; Bus++) {
    for (Device = 0; Device < 32; Device++) {
      Address = PCI_LIB_ADDRESS (Bus, Device, 0, 0);
      if (!IsPresent (Address)) {
        continue;
      }
      SumDeviceBarSizes ((UINT8)Bus, Device, 0, MmioTotal);
      if (!Display && IsDisplayClass (PciRead16 (Address + PCI_REG_CLASS))) {
        Display = TRUE;
        if (CheckRom) {
          *LegacyRom = CheckDisplayOptionRom (RomBase, RomSize, (UINT8)Bus, Device, 0);
        }
      }
    }
  }
  ClearBridgeBusNumbers (1, Subordinate);
  return Display;
}

// Tries the PEG ports one after another, each using bus 1 in turn. Found becomes 1 for a display
// behind PEG, and the bridge-control bits set here stay set after the scan, unlike the bus
// numbers.
EFI_STATUS
ScanPegPortsForDisplay (
  IN OUT UINT8    *Found,
  IN     UINT8    Selection,
  IN OUT UINT64   *MmioTotal,
  IN     UINT32   RomBase,
  IN     UINT32   RomSize,
  IN     BOOLEAN  CheckRom,
  OUT    BOOLEAN  *LegacyRom
  )
{
  UINT32   Deven;
  UINTN    Index;
  UINTN    Port;
  UINTN    Chosen;
  UINTN    Card;
  UINT8    Function;
  UINT8    Functions;
  UINT16   Class;
  BOOLEAN  IgdPresent;

  Deven      = PciRead32 (SA_HOST_BRIDGE_REG (SA_REG_DEVEN));
  IgdPresent = IsPresent (PCI_LIB_ADDRESS (0, 2, 0, 0));
  // The row count, one past the last valid index, stands for "no port chosen".
  Chosen     = ARRAY_SIZE (mPegPorts);
  Card       = PCI_LIB_ADDRESS (1, 0, 0, 0);
  for (Index = 0; Index < ARRAY_SIZE (mPegPorts); Index++) {
    Port = PegPortAddress (Index);
    if (((Deven & mPegPorts[Index].DevenMask) == 0) || !IsPresent (Port) ||
        ((PciRead16 (Port + PEG_REG_SLOT_STATUS) & PEG_SLOT_PRESENT) == 0)) {
      continue;
    }
    SetBusNumbers (Port, 0, 1, 1);
    if (IsPresent (Card)) {
      Functions = ((PciRead8 (Card + PCI_REG_HEADER) & 0x80) != 0) ? 8 : 1;
      for (Function = 0; Function < Functions; Function++) {
        if (IsPresent (PCI_LIB_ADDRESS (1, 0, Function, 0))) {
          SumDeviceBarSizes (1, 0, Function, MmioTotal);
        }
      }
      Class = PciRead16 (Card + PCI_REG_CLASS);
      if (IsDisplayClass (Class)) {
        // A directly attached card is passed over when device 0:2.0 is present and Selection is 0,
        // when Found is already 2, or when an earlier port was taken. Its BAR sizes have been
        // counted in any case.
        if (!((IgdPresent && (Selection == 0)) || (*Found == 2)) && (*Found != 1)) {
          PciWrite16 (Port + PCI_REG_BRIDGE_CONTROL, (UINT16)(PciRead16 (Port + PCI_REG_BRIDGE_CONTROL) | BRIDGE_CONTROL_VGA));
          *Found = 1;
          Chosen = Index;
          if (CheckRom) {
            *LegacyRom = CheckDisplayOptionRom (RomBase, RomSize, 1, 0, 0);
          }
        }
      } else if (Class == PCI_CLASS_BRIDGE) {
        // The scan stands first in the condition so that it runs, and adds to MmioTotal, even when
        // a display was already found on an earlier port.
        if (ScanBehindPegBridge (Port, MmioTotal, RomBase, RomSize, CheckRom, LegacyRom) && (*Found != 1)) {
          *Found = 1;
          PciWrite16 (Port + PCI_REG_BRIDGE_CONTROL, (UINT16)(PciRead16 (Port + PCI_REG_BRIDGE_CONTROL) | BRIDGE_CONTROL_VGA));
          Chosen = Index;
        }
      }
    }
    // The port gives up bus 1 before the next one takes it; two ports claiming the same bus would
    // make the reads at 1:0.0 ambiguous.
    SetBusNumbers (Port, 0, 0, 0);
  }

  // With the VGA ranges routed to the chosen port, the other ports get ISA enable, which stops
  // them from forwarding the upper 768 bytes of each 1 KB I/O block, where ISA aliases lie.
  if (Chosen < ARRAY_SIZE (mPegPorts)) {
    for (Index = 0; Index < ARRAY_SIZE (mPegPorts); Index++) {
      Port = PegPortAddress (Index);
      if ((Index != Chosen) && IsPresent (Port)) {
        PciWrite16 (Port + PCI_REG_BRIDGE_CONTROL, (UINT16)(PciRead16 (Port + PCI_REG_BRIDGE_CONTROL) | BRIDGE_CONTROL_ISA));
      }
    }
  }
  return EFI_SUCCESS;
}
