/** @file  The command/address eye of the DRAM eye model (see DramModelCommand.h). **/
#include "DramModelCommand.h"
#include "DramModelDraw.h"

#include "Board.h"
#include "DramEyeModel.h"
#include "DramModelCaFeedback.h"

#include <algorithm>

namespace QzHost {

namespace {

DramCommandModelState  mCommand;

constexpr uint32_t  kGroupRegisters[3] = { 0x1408, 0x1A08, 0x1208 };
constexpr uint32_t  kControlRegister   = 0x1C18;
constexpr uint32_t  kClockRegister     = 0x180C;
constexpr uint32_t  kClockBroadcast    = 0x390C;

// A 7-bit phase taken in -64..63.
int32_t
Circular (int32_t Steps)
{
  int32_t  Phase = Steps & 0x7F;
  return (Phase >= 64) ? Phase - 128 : Phase;
}

}  // namespace

DramCommandModelState &DramCommandModel () { return mCommand; }

void
DramCommandModelReset (uint32_t Seed)
{
  mCommand = DramCommandModelState ();
  DramDraw  D (Seed, 0xC0DE0175u);   // its own stream: the data eyes keep their values
  for (auto &Channel : mCommand.Eyes) {
    for (uint32_t Rank = 0; Rank < 4; Rank++) {
      DramCommandEye  &Eye = Channel[Rank];
      // Centres near the clock, so the reset alignment (phase 0, Vref 0) passes; half-widths that
      // leave room for the engines' clock sweeps and the +-8 Vref probes.
      for (int32_t &Centre : Eye.Centre) {
        Centre = D.Range (-4, 4);
      }
      // The chip selects of a DIMM's two ranks run side by side to one connector: the odd rank
      // samples its control within a step of the even rank (its own draw made smaller, so the
      // stream is unchanged).
      if (Rank & 1) {
        Eye.Centre[3] = Channel[Rank - 1].Centre[3] + Eye.Centre[3] / 3;
      }
      Eye.CentreVref = D.Range (-4, 4);
      Eye.HalfTiming = D.Range (24, 32);
      Eye.HalfVref   = D.Range (32, 40);
    }
  }
}

int32_t
DramCommandClock (SimBoard &Board, uint32_t Channel, uint32_t Rank)
{
  if (mCommand.Lpddr3) {
    return 0;
  }
  uint64_t  Clocks = Board.SystemAgent ().Mch ().Get (kClockRegister + 0x100 * Channel, 4);
  return (int32_t)((Clocks >> (7 * (Rank & 3))) & 0x7F);
}

int32_t
DramCommandClockShift (SimBoard &Board, uint32_t Channel, uint32_t Rank)
{
  return DramCommandClockShift (Board.SystemAgent ().Mch (), Channel, Rank);
}

int32_t
DramCommandClockShift (RegisterFile &Mch, uint32_t Channel, uint32_t Rank)
{
  if (mCommand.Lpddr3 || !mCommand.ClockSeen[Channel & 1]) {
    return 0;
  }
  return DramCommandCaptureEdge (Mch, Channel, Rank) - mCommand.EdgeReference[Channel & 1][Rank & 3];
}

int32_t
DramCommandCaptureEdge (RegisterFile &Mch, uint32_t Channel, uint32_t Rank)
{
  uint32_t  c     = Channel & 1;
  uint32_t  r     = Rank & 3;
  int32_t   Clock = (int32_t)((Mch.Get (kClockRegister + 0x100 * c, 4) >> (7 * r)) & 0x7F);
  // Chip select decides which edge takes a command (in 2N/3N the address is held around it); a
  // control register never written sits where the clock was first set.
  int32_t   Select = (mCommand.Written[c] & (1u << 3)) ? (int32_t)((Mch.Get (kControlRegister + 0x100 * c, 4) >> (7 * r)) & 0x7F)
                                                      : mCommand.ClockReference[c][r];
  return Select - Circular (Select - Clock);
}

int32_t
DramCommandPhase (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Group)
{
  if (!(mCommand.Written[Channel & 1] & (1u << Group))) {
    return 0;
  }
  RegisterFile  &Mch  = Board.SystemAgent ().Mch ();
  uint32_t      Base  = 0x100 * (Channel & 1);
  int32_t       Delay = (Group < 3) ? (int32_t)(Mch.Get (kGroupRegisters[Group] + Base, 4) & 0x7F)
                                    : (int32_t)((Mch.Get (kControlRegister + Base, 4) >> (7 * (Rank & 3))) & 0x7F);
  return Circular (Delay - DramCommandClock (Board, Channel, Rank));
}

int32_t
DramCommandVref (SimBoard &Board, uint32_t Channel)
{
  bool  Second = DramEyeModel ().DramVrefDq && (Channel == 1);
  return DramSignedField (DramEyeModel ().LatchedVref, Second ? 7 : 0, 7);
}

uint32_t
DramCommandStepsOutside (SimBoard &Board, uint32_t Channel, uint32_t Rank)
{
  if (mCommand.Lpddr3 || DramCaModel ().Enabled) {
    return 0;
  }
  const DramCommandEye  &Eye  = mCommand.Eyes[Channel & 1][Rank & 3];
  int32_t               Vref  = DramCommandVref (Board, Channel);
  uint32_t              Worst = 0;
  for (uint32_t Group = 0; Group < 4; Group++) {
    int32_t  Phase = DramCommandPhase (Board, Channel, Rank, Group);
    Worst = std::max (Worst, DramEyeStepsOutside ({ Eye.Centre[Group], Eye.CentreVref, Eye.HalfTiming, Eye.HalfVref }, Phase, Vref));
  }
  return Worst;
}

void
DramCommandMprRead (SimBoard &Board, RegisterFile &File, uint32_t Channel, uint32_t List, uint32_t Ranks, uint32_t Bytes)
{
  if ((File.Get (0x4194 + 0x400 * Channel, 4) & (1u << 31)) == 0) {
    return;
  }
  bool  Reach = true;
  for (uint32_t i = 0; i < Ranks; i++) {
    Reach = Reach && (DramCommandStepsOutside (Board, Channel, (List >> (4 * i)) & 3) == 0);
  }
  for (uint32_t b = 0; b < Bytes; b++) {
    // The read-training mode of the MPR path (data control 0 bit 0, data control 2 bits 5-6).
    uint64_t  Control = File.Get (b * 0x200 + Channel * 0x100 + 0x80, 4);
    uint64_t  Control2 = File.Get (b * 0x200 + Channel * 0x100 + 0x70, 4);
    if (!(Control & 1) || ((Control2 & 0x60) != 0x60)) {
      continue;
    }
    bool  Late = (mCommand.MprLateClock >= 0) && (DramCommandClock (Board, Channel, List & 3) >= mCommand.MprLateClock) &&
                 (DramSignedField (File.Get (b * 0x200 + Channel * 0x100 + 0x7C, 4), 6, 6) < 0);
    if (!Reach || Late) {
      File.Set (b * 0x200 + Channel * 0x100 + 0x60, 4, 0);
    }
  }
}

void
AttachDramCommandModel (SimBoard &Board)
{
  RegisterFile  &Mch = Board.SystemAgent ().Mch ();
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t Group = 0; Group < 4; Group++) {
      uint32_t  Offset = ((Group < 3) ? kGroupRegisters[Group] : kControlRegister) + 0x100 * c;
      Mch.OnWrite (Offset, 4, [c, Group] (RegisterFile &, uint32_t, uint64_t, uint64_t) { mCommand.Written[c] |= 1u << Group; });
    }
  }
  // The first clock fields a channel is given are where its data eyes sit.
  auto  ClockWritten = [] (RegisterFile &File, uint32_t Channel, uint64_t Value) {
    if (!mCommand.ClockSeen[Channel]) {
      for (uint32_t r = 0; r < 4; r++) {
        mCommand.ClockReference[Channel][r] = (int32_t)((Value >> (7 * r)) & 0x7F);
      }
      mCommand.ClockSeen[Channel] = true;
      for (uint32_t r = 0; r < 4; r++) {
        mCommand.EdgeReference[Channel][r] = DramCommandCaptureEdge (File, Channel, r);
      }
    }
  };
  for (uint32_t c = 0; c < 2; c++) {
    Mch.OnWrite (kClockRegister + 0x100 * c, 4, [c, ClockWritten] (RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
      ClockWritten (File, c, Written);
    });
  }
  // The clock broadcast writes both channels' clock registers.
  Mch.OnWrite (kClockBroadcast, 4, [ClockWritten] (RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
    for (uint32_t c = 0; c < 2; c++) {
      File.Set (kClockRegister + 0x100 * c, 4, Written & 0x0FFFFFFF);
      ClockWritten (File, c, Written);
    }
  });
}

}  // namespace QzHost
