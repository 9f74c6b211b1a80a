/** @file  The PEG root ports and their links (see PegPorts.h). **/
#include "PegPorts.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace QzHost {

namespace {

// Simulates the processor's PCI Express graphics ports, from link training to injected lane
// errors. The constructor creates one function per port that the bifurcation gives lanes. Link
// control writes then drive LinkControl, which schedules Train on the machine's virtual clock, and
// Show publishes the resulting link in the status registers and connects or disconnects the card.
// Registers shared by the ports live in function 0. A separate device counts errors, which
// ErrorRate derives from the timing steps and offset codes programmed per lane.
constexpr uint32_t  kAny = RegisterFile::kWidth1 | RegisterFile::kWidth2 | RegisterFile::kWidth4;
constexpr uint32_t  kLinkCap = 0xAC, kLinkControl = 0xB0, kLinkStatus = 0xB2, kSlotStatus = 0xBA;
constexpr uint32_t  kLinkControl2 = 0xD0, kLinkStatus2 = 0xD2, kVcStatus = 0x11A, kLinkState = 0x214;
constexpr uint32_t  kLaneEnable = 0x224, kPowerState = 0x464, kBifurcation = 0x504, kLaneControl = 0xD0C;
constexpr uint32_t  kPowerControl = 0xD20, kCoefficient = 0x384;
constexpr uint32_t  kOffsetAccess = 0x914;

int32_t
OffsetUnits (uint16_t Code)
{
  // Sign and magnitude: bits 3:0 weigh 15, bits 6:4 weigh 40, bits 10:7 weigh 80, and bit 11
  // negates. For 0x8A3 this is 3 * 15 + 2 * 40 + 1 * 80 = 205, hence -205.
  int32_t  Units = (int32_t)(Code & 0xF) * 15 + (int32_t)((Code >> 4) & 7) * 40 + (int32_t)((Code >> 7) & 0xF) * 80;
  return (Code & 0x800) ? -Units : Units;
}
// The row is the bifurcation value 0 to 2, the column the function. A zero means that function
// does not exist, and column 0 is never zero, so port 0 can hold the shared registers.
constexpr uint8_t   kPortLanes[3][3] = { { 8, 4, 4 }, { 16, 0, 0 }, { 8, 8, 0 } };

uint8_t EnabledLanes (uint64_t Field)
{
  // Masks of contiguous low bits give their lane count; any other pattern, including 0x1F, counts
  // as 16.
  switch (Field & 0x1F) {
    case 1:  return 1;
    case 3:  return 2;
    case 7:  return 4;
    case 15: return 8;
    default: return 16;
  }
}

}  // namespace

PegPortsModel::PegPortsModel (SystemAgentModel &SystemAgent, const PegConfig &Config) : mSa (SystemAgent), mConfig (Config)
{
  // Without the ports no function, hook or counter device is created.
  if (!Config.Present) {
    return;
  }
  for (uint32_t Function = 0; Function < 3; Function++) {
    if (kPortLanes[Config.Bifurcation & 3][Function] != 0) {
      Define (Function);
    }
  }
  for (uint32_t Function = 0; Function < 3; Function++) {
    if ((mPorts[Function] != nullptr) && Config.Slots[Function].Card) {
      PciCardDescription  Device = Config.Slots[Function].Device;
      // The link capability the card shows comes from its slot, so it agrees with the limits Train
      // applies.
      Device.LinkSpeed = Config.Slots[Function].MaxSpeed;
      Device.LinkWidth = Config.Slots[Function].MaxWidth;
      mCards[Function] = std::make_unique<PciCardModel> (*mPorts[Function], std::vector<PciCardDescription> { Device });
      // No link is up yet, so the card must not answer until Show connects it.
      mCards[Function]->SetConnected (false);
    }
  }
  // What the PEG code programs outside the ports: the power timings (MCHBAR 0x7400-0x746C)
  // and the L1 control that DMIBAR shares with the ports.
  for (uint32_t Offset = 0x7400; Offset <= 0x746C; Offset += 4) {
    mSa.Mch ().Define (Offset, 4, 0);
  }
  mSa.Dmi ().Define (0xD2C, 4, 0).Label (0xD2C, "DMI L1 control");
  DefineErrorCounters ();
  mSa.HostBridge.Config.OnWrite (0x54, 4, [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { UpdateVisibility (); });
  // After a reset each link drops and, with link disable clear and a card that can train, comes up
  // again LinkUpNs later. Passing bit 4 as the old value makes LinkControl see the falling edge
  // that starts training.
  HostMachine ().OnReset ([this] (ResetKind) {
    for (uint32_t Function = 0; Function < 3; Function++) {
      if (mPorts[Function] != nullptr) {
        Down (Function);
        LinkControl (Function, 1u << 4);     // as if link disable had just cleared
      }
    }
    UpdateVisibility ();
  });
  UpdateVisibility ();
}

PegPortsModel::~PegPortsModel () = default;

void
PegPortsModel::Define (uint32_t Function)
{
  PciFunction   &Fn = HostMachine ().AddPciFunction (0, 1, (uint8_t)Function, 0x8086, (uint16_t)(0x1901 + 4 * Function),
                                                     0x060400, 0x05, Function == 0 ? 0x81 : 0x01,
                                                     "PEG 0:1." + std::to_string (Function));
  RegisterFile  &C  = Fn.Config;
  mPorts[Function]  = &Fn;
  DefineType1Registers (Fn);
  // Plain storage for the extended space, including the lane registers at 0xA00 and bundle
  // registers at 0x900 that ErrorRate reads. Registers with behaviour are defined on top of it.
  C.Storage (0x100, 0xF00, RegisterFile::kWidth4);
  uint8_t  Lanes = kPortLanes[mConfig.Bifurcation & 3][Function];
  // Bits 9:0, speed and width, stay writable, so software can lower what the port offers and Train
  // honours it. Eight lanes at speed 3 reset to 0x83.
  C.Define (kLinkCap, 4, ((uint32_t)Lanes << 4) | 3, 0xFFFFFC00u, 0, Well::Core, kAny).Label (kLinkCap, "LCAP");
  C.Define (kLinkControl, 2, 0, 0, 0, Well::Core, kAny).Label (kLinkControl, "LCTL");
  C.Define (kLinkStatus, 2, 0, 0xFFFF, 0, Well::Core, kAny).Label (kLinkStatus, "LSTS");
  // Presence follows the slot and not the link, so a card that never trains is still reported
  // here.
  C.Define (kSlotStatus, 2, mConfig.Slots[Function].Card ? 0x40 : 0, 0xFFFF, 0, Well::Core, kAny).Label (kSlotStatus, "SLSTS");
  C.Define (kLinkControl2, 2, 3, 0, 0, Well::Core, kAny).Label (kLinkControl2, "LCTL2");
  C.Define (kLinkStatus2, 2, 0, 0xFFFF, 0, Well::Core, kAny).Label (kLinkStatus2, "LSTS2");
  C.Define (kVcStatus, 2, 0x2, 0xFFFF, 0, Well::Core, kAny).Label (kVcStatus, "VC0 status");
  C.Define (kLinkState, 4, 0, 0xFFFFFFFF).Label (kLinkState, "link state");
  C.Define (kLaneEnable, 4, 0).Label (kLaneEnable, "lane enable");
  C.Define (kPowerControl, 4, 0).Label (kPowerControl, "power control");
  // The old value is passed on because training starts only when link disable goes from set to
  // clear.
  C.OnWrite (kLinkControl, 2, [this, Function] (RegisterFile &, uint32_t, uint64_t Old, uint64_t) { LinkControl (Function, Old); });
  C.OnWrite (kPowerControl, 4, [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { UpdatePowerState (); });
  if (Function == 0) {
    C.Define (kBifurcation, 4, (uint32_t)(mConfig.Bifurcation & 3) << 16, 0xFFFFFFFF).Label (kBifurcation, "bifurcation");
    C.Define (kLaneControl, 4, mConfig.LaneReversal ? (1u << 20) : 0, 1u << 20).Label (kLaneControl, "lane control");
    // One byte per port, where 0x10 means powered; UpdatePowerState rewrites them.
    C.Define (kPowerState, 4, 0x101010, 0xFFFFFFFF).Label (kPowerState, "lane power state");
    C.Define (kCoefficient, 4, 0).Label (kCoefficient, "coefficient access");
    // Each bundle serves two neighbouring lanes, so eight cover all 16, and holds two codes chosen
    // by select 49 or 50.
    for (uint32_t Bundle = 0; Bundle < 8; Bundle++) {
      uint32_t  Access = kOffsetAccess + 0x20 * Bundle;
      mOffsetCodes[Bundle][0] = mOffsetCodes[Bundle][1] = mConfig.OffsetCodeReset & 0xFFF;
      C.Define (Access, 4, 0).Label (Access, "offset code access " + std::to_string (Bundle));
      auto  Selected = [this, Bundle] (uint32_t Value) -> uint16_t & {
        uint32_t  Which = Value & 0x3F;
        // Any other select throws, so a wrong access fails loudly. That includes reading the
        // register after reset before a select was written, as it then holds 0.
        if ((Which != 49) && (Which != 50)) {
          throw std::runtime_error ("PEG bundle " + std::to_string (Bundle) + ": offset code access with select " +
                                    std::to_string (Which));
        }
        return mOffsetCodes[Bundle][Which - 49];
      };
      // Bit 31 stores a new code; without it the write only selects one. Either way the register
      // ends up showing the select and the current code with bit 31 clear: writing 0x80A30031
      // stores 0x0A3 for select 49 and leaves 0x00A30031.
      C.OnWrite (Access, 4, [Selected] (RegisterFile &File, uint32_t At, uint64_t, uint64_t Written) {
        uint16_t  &Code = Selected ((uint32_t)Written);
        if ((Written & (1u << 31)) != 0) {
          Code = (uint16_t)((Written >> 16) & 0xFFF);
        }
        File.Set (At, 4, (Written & 0x3F) | ((uint32_t)Code << 16));
      });
      // Refreshes the code field from mOffsetCodes for the select last written, so a read returns
      // the stored code.
      C.OnRead (Access, 4, [Selected] (RegisterFile &File, uint32_t At) {
        uint32_t  Value = (uint32_t)File.Get (At, 4);
        File.Set (At, 4, (Value & 0x3F) | ((uint32_t)Selected (Value) << 16));
      });
    }
    C.OnWrite (kCoefficient, 4, [this] (RegisterFile &File, uint32_t At, uint64_t, uint64_t Written) {
      uint32_t  Value = (uint32_t)Written;
      // The mask ignores bits 20:19, so the query matches whatever they hold. The answer goes into
      // bits 11:6 of the same register.
      if ((Value & 0xFFE7FFFFu) == 0x02840000u) {
        File.Set (At, 4, Value | ((uint32_t)(mConfig.FullSwing & 0x3F) << 6));      // full-swing query
      } else if (Value != 0) {
        // Other non-zero writes are recorded for inspection, split into bits 22:19, 11:6, 17:12
        // and 5:0 in that order. Writing zero records nothing.
        uint32_t  High = Value >> 12;
        mCoefficients.push_back ({ (uint8_t)((High >> 7) & 0xF), (uint8_t)((Value >> 6) & 0x3F), (uint8_t)(High & 0x3F),
                                   (uint8_t)(Value & 0x3F) });
      }
    });
  }
}

void
PegPortsModel::Show (uint32_t Function)
{
  // Up stays set during a retrain, so the card keeps answering then and vanishes only when the
  // link goes down.
  if (mCards[Function]) {
    mCards[Function]->SetConnected (mLinks[Function].Up);
  }
  RegisterFile  &C = mPorts[Function]->Config;
  Link          &L = mLinks[Function];
  // Speed 3 at width 16 reads 0x103, or 0x903 while training. A link that is down reads 0.
  C.Set (kLinkStatus, 2, L.Up ? ((uint64_t)L.Width << 4 | L.Speed | (L.Training ? 0x800 : 0)) : 0);
  C.Set (kVcStatus, 2, L.Up ? 0 : 0x2);
  C.Set (kLinkState, 4, L.Up && !L.Training ? (7u << 16) : 0);
  C.Set (kLinkStatus2, 2, (L.Up && !L.Training && (L.Speed >= 3)) ? 0x2 : 0);
}

void
PegPortsModel::Down (uint32_t Function)
{
  // The pending event must be cancelled before Link () wipes its handle, or an old training could
  // bring the link up after a disable. mWidthLost is left as it is, so a lost width outlasts the
  // link.
  HostMachine ().Cancel (mLinks[Function].Event);
  mLinks[Function] = Link ();
  Show (Function);
}

void
PegPortsModel::Train (uint32_t Function)
{
  RegisterFile         &C    = mPorts[Function]->Config;
  const PegSlotConfig  &Slot = mConfig.Slots[Function];
  Link                 &L    = mLinks[Function];
  // Limits are read when training ends, so changes made to the target speed, capability or lane
  // enable during the delay still count.
  uint8_t  Target = (uint8_t)(C.Get (kLinkControl2, 2) & 0xF);
  uint8_t  Cap    = (uint8_t)(C.Get (kLinkCap, 4) & 0xF);
  uint8_t  Lanes  = (uint8_t)((C.Get (kLinkCap, 4) >> 4) & 0x3F);
  L.Up       = true;
  L.Training = false;
  L.Event    = 0;
  // The slowest of target, slot and capability wins, but never below 1: target 3 with a slot limit
  // of 2 trains at 2.
  L.Speed    = std::max<uint8_t> (1, std::min ({ Target, Slot.MaxSpeed, Cap }));
  // The narrowest limit wins, and a lane enable of 0 counts as all lanes. A 16-lane card with lane
  // enable 0x7 trains at width 4. After a width loss, 8 takes the place of the slot's own maximum.
  L.Width    = std::min ({ mWidthLost[Function] ? (uint8_t)8 : Slot.MaxWidth, Lanes, kPortLanes[mConfig.Bifurcation & 3][Function],
                           EnabledLanes (C.Get (kLaneEnable, 4) == 0 ? 0x1F : C.Get (kLaneEnable, 4)) });
  Show (Function);
}

void
PegPortsModel::LinkControl (uint32_t Function, uint64_t Old)
{
  RegisterFile  &C       = mPorts[Function]->Config;
  uint64_t      Control  = C.Get (kLinkControl, 2);
  Link          &L       = mLinks[Function];
  const PegSlotConfig  &Slot = mConfig.Slots[Function];
  // Link disable wins over everything else in the same write, including a retrain request.
  if (Control & 0x10) {
    Down (Function);
    UpdatePowerState ();
    return;
  }
  // Acts on the falling edge of link disable only, so other writes do not restart a training in
  // progress.
  if ((Old & 0x10) && Slot.Card && !Slot.NeverTrains) {
    Down (Function);
    L.Event = HostMachine ().Schedule (HostMachine ().NowNs () + mConfig.LinkUpNs, [this, Function] { Train (Function); });
    UpdatePowerState ();
  }
  // With the link down, the request is cleared and a pending first training is left alone. With it
  // up, the old speed and width stay visible until Train picks up new limits after RetrainNs.
  if (Control & 0x20) {
    C.Set (kLinkControl, 2, Control & ~0x20ull);      // retrain clears itself
    if (L.Up) {
      HostMachine ().Cancel (L.Event);
      L.Training = true;
      Show (Function);
      L.Event = HostMachine ().Schedule (HostMachine ().NowNs () + mConfig.RetrainNs, [this, Function] { Train (Function); });
    }
  }
}

void
PegPortsModel::UpdateVisibility ()
{
  uint64_t  Deven = mSa.HostBridge.Config.Get (0x54, 4);
  for (uint32_t Function = 0; Function < 3; Function++) {
    if (mPorts[Function] != nullptr) {
      // Functions 0, 1 and 2 are enabled by bits 3, 2 and 1 of the host bridge register at 0x54.
      mPorts[Function]->Hidden = (Deven & (1u << (3 - Function))) == 0;
    }
  }
  if (mCounterDevice != nullptr) {
    mCounterDevice->Hidden = (Deven & (1u << 14)) == 0;
    // Hiding the device must also take its MMIO range away, and showing it may bring the range
    // back.
    RemapErrorCounters ();
  }
}

// A port's lanes are off once it has link disable and power control bit 30.
void
PegPortsModel::UpdatePowerState ()
{
  if (mConfig.PowerDownStuck || (mPorts[0] == nullptr)) {
    return;
  }
  // Each call restarts the delay, and the state is worked out when it expires, from the registers
  // as they are then. A change that is undone in time never shows.
  HostMachine ().Cancel (mPowerEvent);
  mPowerEvent = HostMachine ().Schedule (HostMachine ().NowNs () + mConfig.PowerDownNs, [this] {
    uint64_t  State = mPorts[0]->Config.Get (kPowerState, 4);
    for (uint32_t Function = 0; Function < 3; Function++) {
      if (mPorts[Function] == nullptr) {
        continue;
      }
      bool  Off = (mPorts[Function]->Config.Get (kPowerControl, 4) & (1u << 30)) &&
                  (mPorts[Function]->Config.Get (kLinkControl, 2) & 0x10);
      // Replaces the low six bits of the port's byte: turning port 1 off changes 0x101010 to
      // 0x100010.
      State = (State & ~(0x3Full << (8 * Function))) | ((Off ? 0ull : 0x10ull) << (8 * Function));
    }
    mPorts[0]->Config.Set (kPowerState, 4, State);
  });
}

std::vector<uint32_t>
PegPortsModel::PhysicalLanes (uint32_t Function) const
{
  std::vector<uint32_t>  Lanes;
  // A port's lanes start after those of the lower functions. With 8/4/4, function 1 has lanes 8 to
  // 11, or 7 down to 4 when the lanes are reversed.
  uint32_t  First = 0;
  for (uint32_t Before = 0; Before < Function; Before++) {
    First += kPortLanes[mConfig.Bifurcation & 3][Before];
  }
  for (uint32_t Lane = 0; Lane < kPortLanes[mConfig.Bifurcation & 3][Function]; Lane++) {
    Lanes.push_back (mConfig.LaneReversal ? 15 - (First + Lane) : First + Lane);
  }
  return Lanes;
}

// Errors per µs on a port's link from the timing steps injected on its lanes.
uint32_t
PegPortsModel::ErrorRate (uint32_t Function)
{
  static const uint8_t  kStepB[25] = { 0, 0x28, 0x3C, 0x44, 0x68, 0x7B, 0x90, 0xA8, 0xBB, 0xD5, 0xDD, 0xEE, 0x86,
                                       0x93, 0x99, 0xA8, 0xB1, 0xBF, 0xC6, 0xCD, 0xD8, 0xE3, 0xF3, 0xF6, 0xF8 };
  // A link that is down produces no errors, whatever is programmed on its lanes.
  if ((mPorts[Function] == nullptr) || !mLinks[Function].Up) {
    return 0;
  }
  RegisterFile  &C0   = mPorts[0]->Config;
  uint32_t      Rate  = 0;
  for (uint32_t Lane : PhysicalLanes (Function)) {
    uint64_t  LaneRegister = C0.Get (0xA00 + 0x10 * Lane, 4);
    // Offset codes count on their own, whether or not the lane's step injection below is switched
    // on.
    if (mConfig.LaneOffsetMargin && (Lane < 16)) {
      uint8_t   Preset = (uint8_t)((LaneRegister >> 12) & 0xF);
      int32_t   Reset  = OffsetUnits (mConfig.OffsetCodeReset & 0xFFF);
      int32_t   Beyond = 0;                      // the farthest either code lies past its side's margin
      for (uint32_t Code = 0; Code < 2; Code++) {
        // Distance is measured from the reset code, so an untouched bundle has moved by 0. A
        // separate margin applies to negative moves when the board supplies one.
        int32_t  Moved = OffsetUnits (mOffsetCodes[Lane / 2][Code]) - Reset;
        int32_t  Limit = ((Moved < 0) && mConfig.LaneOffsetMarginBelow) ? mConfig.LaneOffsetMarginBelow (Lane, Preset)
                                                                         : mConfig.LaneOffsetMargin (Lane, Preset);
        Beyond = std::max (Beyond, std::abs (Moved) - Limit);
      }
      if (Beyond > 0) {
        // Each started 10 units past the margin adds one share: a move of 75 against a margin of
        // 50 is 25 beyond, so 25 / 10 + 1 = 3 shares.
        Rate += mConfig.ErrorsPerStepUs * (uint32_t)(Beyond / 10 + 1);
      }
    }
    if ((LaneRegister & (1u << 10)) == 0) {
      continue;
    }
    // Lanes 0 and 1 share the register at 0x900, lanes 2 and 3 the one at 0x920, and so on.
    uint64_t  Bundle = C0.Get (0x900 + 0x20 * (Lane / 2), 4);
    uint8_t   B      = (uint8_t)(Bundle >> 10);
    uint32_t  High   = (uint32_t)((Bundle >> 28) & 1);
    uint32_t  Step   = 0;
    // Turns the programmed byte back into a step number. Bit 28 has to match too, because the same
    // byte can occur both below and from step 12 on. Without a match the step stays 0 and adds no
    // errors.
    for (uint32_t S = 1; S < 25; S++) {
      if ((kStepB[S] == B) && ((S >= 12 ? 1u : 0u) == High)) {
        Step = S;
      }
    }
    uint8_t  Preset = (uint8_t)((LaneRegister >> 12) & 0xF);
    uint8_t  Margin = mConfig.LaneMargin ? mConfig.LaneMargin (Lane, Preset) : 12;
    // Happens once per port and is remembered, so later trainings stay limited. As ErrorRate runs
    // from a counter read, that read can itself narrow the link.
    if ((mConfig.WidthLostAtStep != 0) && (Step >= mConfig.WidthLostAtStep) && !mWidthLost[Function]) {
      mWidthLost[Function]    = true;
      mLinks[Function].Width  = std::min<uint8_t> (mLinks[Function].Width, 8);
      Show (Function);
    }
    // Errors grow linearly past the margin: step 15 with the default margin of 12 adds three
    // shares.
    if (Step > Margin) {
      Rate += mConfig.ErrorsPerStepUs * (Step - Margin);
    }
  }
  return Rate;
}

void
PegPortsModel::DefineErrorCounters ()
{
  mCounterDevice = &HostMachine ().AddPciFunction (0, 7, 0, 0x8086, 0x1911, 0x088000, 0, 0, "PEG error counters");
  mCounterDevice->Bar (0, 0x1000);
  mCounters.Storage (0, 0x40, RegisterFile::kWidth4);
  for (uint32_t Counter = 0; Counter < 4; Counter++) {
    // Each counter is the last dword of a 16-byte block: 0x0C, 0x1C, 0x2C and 0x3C.
    uint32_t  Offset = 0x10 * Counter + 12;
    mCounters.Define (Offset, 4, 0).Label (Offset, "error count " + std::to_string (Counter));
    mCounters.OnRead (Offset, 4, [this, Counter] (RegisterFile &File, uint32_t At) {
      uint64_t  Now = HostMachine ().NowNs ();
      // Errors are not generated as time passes; a read adds the current rate times the whole
      // microseconds since the last read. The fraction is dropped: a read after 1500 ns counts 1
      // µs and the next starts from there.
      uint64_t  Us  = (Now - mCountedAtNs[Counter]) / 1000;
      mCountedAtNs[Counter] = Now;
      // Counters 0 to 2 belong to the ports of the same number; the fourth gains nothing here. The
      // sum wraps at 32 bits.
      if (Counter < 3) {
        File.Set (At, 4, (File.Get (At, 4) + (uint64_t)ErrorRate (Counter) * Us) & 0xFFFFFFFF);
      }
    });
  }
  auto  Remap = [this] (RegisterFile &, uint32_t, uint64_t, uint64_t) { RemapErrorCounters (); };
  mCounterDevice->Config.OnWrite (0x04, 2, Remap);
  mCounterDevice->Config.OnWrite (0x10, 4, Remap);
  HostMachine ().AddResettable (&mCounters);
}

void
PegPortsModel::RemapErrorCounters ()
{
  // Zero stands for "not decoded": the device is hidden, its memory decode is off, or its BAR
  // holds no address.
  uint64_t  Want = (!mCounterDevice->Hidden && mCounterDevice->MemoryEnabled ()) ? mCounterDevice->BarAddress (0) : 0;
  if (Want == mCountersMapped) {
    return;
  }
  if (mCountersMapped != 0) {
    HostMachine ().UnmapMmio (mCountersMapped);
  }
  mCountersMapped = Want;
  if (Want != 0) {
    RegisterFile  *File = &mCounters;
    // Restarts the interval of each counter, so time spent unmapped adds no errors to the first
    // read.
    for (uint64_t &At : mCountedAtNs) {
      At = HostMachine ().NowNs ();
    }
    HostMachine ().MapMmio (Want, 0x40, "PEG error counters",
      [File] (uint64_t Offset, uint32_t Width) { return File->Read ((uint32_t)Offset, Width); },
      [File] (uint64_t Offset, uint32_t Width, uint64_t Value) { File->Write ((uint32_t)Offset, Width, Value); });
  }
}

}  // namespace QzHost
