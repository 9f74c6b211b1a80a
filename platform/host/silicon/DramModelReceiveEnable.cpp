/** @file  Read-strobe arrival, receive-enable feedback and gate, and receiver offsets (see
           DramModelConventions.h for the conventions). **/
#include "DramModelReceiveEnable.h"
#include "DramModelDraw.h"
#include "DramModelCommand.h"

#include "Board.h"
#include "DramEyeModel.h"
#include "HostMachine.h"

#include <algorithm>
#include <cstdlib>

namespace QzHost {

namespace {

DramReceiveEnableState  mState;

constexpr uint32_t  kErrorCap   = (1u << 23) - 1;
constexpr int32_t   kBurstClocks = 4;
constexpr int32_t   kDdr4FastCl  = 14;     // DDR4 above 1866 MT/s
constexpr int32_t   kReceiveEnableOffsetTicks = 4;



int32_t
FloorDiv (int32_t Value, int32_t Divisor)
{
  return (Value >= 0) ? Value / Divisor : -((-Value + Divisor - 1) / Divisor);
}

uint32_t
RoundTrip (RegisterFile &File, uint32_t Channel, uint32_t Rank)
{
  return (uint32_t)(File.Get (0x4020 + 0x400 * Channel, 4) >> (8 * Rank)) & 0x7F;
}

bool
StrobeHigh (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte)
{
  if (mState.StuckHigh[Channel][Byte]) {
    return true;
  }
  int32_t  Since = DramReceiveEnablePosition (Board, Channel, Rank, Byte) - DramStrobeArrival (Board, Channel, Rank, Byte);
  return (Since >= 0) && (Since < 64 * kBurstClocks) && ((Since % 64) < mState.Strobe[Channel][Rank][Byte].HighWidth);
}

uint32_t
Errors (uint32_t Steps)
{
  return (Steps >= 12) ? kErrorCap : std::min<uint32_t> (1u << (2 * Steps), kErrorCap);
}

}  // namespace

DramReceiveEnableState &DramReceiveEnableModel () { return mState; }

void
DramReceiveEnableReset (uint32_t Seed)
{
  mState = DramReceiveEnableState ();
  DramDraw  D (Seed, 0xA5C3E10Fu);   // its own stream: the eye draws stay as they were
  for (auto &Channel : mState.Strobe) {
    for (auto &Rank : Channel) {
      for (DramStrobeLane &Lane : Rank) {
        // The first rise inside the coarse window of the training, with a whole pulse and a
        // second clock after it in reach; a high time that leaves a low sample between pulses.
        Lane = { D.Range (160, 232), D.Range (40, 48), D.Range (36, 56) };
      }
    }
  }
  for (uint32_t c = 0; c < 2; c++) {
    for (uint32_t b = 0; b < 9; b++) {
      mState.ReceiverVref[c][b] = D.Range (-6, 6);
      for (int32_t &Code : mState.Switch[c][b]) {
        Code = D.Range (5, 10);
      }
    }
  }
}

int32_t
DramStrobeArrival (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte)
{
  RegisterFile  &File = Board.SystemAgent ().Mch ();
  int32_t       Cl    = (int32_t)((File.Get (0x4070 + 0x400 * Channel, 4) >> 16) & 0x1F);
  int32_t       Early = (DramEyeModel ().DramVrefDq && (Cl >= kDdr4FastCl)) ? 128 : 0;
  // Each command clock the controller holds a command (N - 1, 3 meaning 1N) delays the data by
  // two clocks of the round trip; the training runs at 3N.
  uint64_t      Misc  = File.Get (0x401C + 0x400 * Channel, 4);
  int32_t       Hold  = (int32_t)(((Misc >> 2) & 3) % 3);
  if (((Misc & 3) == 2) && (((Misc >> 2) & 3) == 3)) {
    Hold = 2;     // LPDDR3 trains with the field at 3
  }
  return 64 * (31 + 2 * Cl) + mState.Strobe[Channel & 1][Rank & 3][Byte % 9].Offset - Early + 128 * (Hold - 2) +
         DramCommandClockShift (Board, Channel, Rank);
}

int32_t
DramReceiveEnablePosition (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte)
{
  RegisterFile  &File = Board.SystemAgent ().Mch ();
  int32_t       Io    = (int32_t)((File.Get (0x4024 + 0x400 * Channel, 4) >> (4 * Rank)) & 0xF);
  // The training offset (data control 3 bits 0-5) moves the gate in the steps of the
  // receive-enable margin, 4 ticks each.
  int32_t       Offset = DramSignedField (File.Get (DramByteRegister (Channel, Byte, 0x7C), 4), 0, 6);
  return 64 * ((int32_t)RoundTrip (File, Channel, Rank) - Io) + (int32_t)(DramEyeLoadedRx (Board, Channel, Rank, Byte) & 0x1FF) +
         kReceiveEnableOffsetTicks * Offset;
}

int32_t
DramReceiverSwitchCode (uint32_t Channel, uint32_t Byte, uint32_t Comparator, int32_t Vref)
{
  return mState.Switch[Channel & 1][Byte % 9][Comparator % 9] + FloorDiv (Vref - mState.ReceiverVref[Channel & 1][Byte % 9], 4);
}

uint32_t
DramReceiveEnableEngineRun (SimBoard &Board, RegisterFile &File, uint32_t Channel, uint32_t Rank)
{
  for (uint32_t b = 0; b < 9; b++) {
    if (File.Get (DramByteRegister (Channel, b, 0x80), 4) & 4) {
      File.Set (DramByteRegister (Channel, b, 0x60), 4, StrobeHigh (Board, Channel, Rank, b) ? 63 : 0);
    }
  }
  uint32_t  RealRows = mState.RealRows[Channel & 1][(Rank >> 1) & 1];
  uint64_t  Wrap     = File.Get (0x48E8 + 8 * Channel, 8);
  bool      Reads    = ((File.Get (0x48A8 + 8 * Channel, 4) >> 28) & 0xF) != 0;
  return (Reads && (RealRows != 0) && (((Wrap >> 24) & 0x3FFFF) >= RealRows)) ? 64 : 0;
}

uint32_t
DramReceiveEnableErrors (SimBoard &Board, uint32_t Channel, uint32_t Rank, uint32_t Byte)
{
  RegisterFile  &File = Board.SystemAgent ().Mch ();
  if (RoundTrip (File, Channel & 1, Rank & 3) == 0) {
    return 0;
  }
  const DramStrobeLane  &Lane = mState.Strobe[Channel & 1][Rank & 3][Byte % 9];
  int32_t               Off   = std::abs (DramReceiveEnablePosition (Board, Channel, Rank, Byte) -
                                          (DramStrobeArrival (Board, Channel, Rank, Byte) - 64));
  if (Off <= Lane.GateHalf) {
    return 0;
  }
  return Errors ((uint32_t)((Off - Lane.GateHalf + 3) / 4));
}

void
DramReceiverSample (RegisterFile &File, uint32_t Channel, uint32_t Byte, uint32_t DataControl0, uint32_t LoadedRx)
{
  if ((DataControl0 & (1u << 3)) == 0) {
    return;
  }
  uint32_t  Rank    = (DataControl0 >> 22) & 3;
  uint32_t  PerBit  = (uint32_t)File.Get (DramByteRegister (Channel, Byte, 0x50 + 4 * Rank), 4);
  uint32_t  Dc2     = (uint32_t)File.Get (DramByteRegister (Channel, Byte, 0x70), 4);
  int32_t   Vref    = 2 * DramSignedField (LoadedRx, 26, 6) + DramSignedField (File.Get (DramByteRegister (Channel, Byte, 0x7C), 4), 24, 7);
  uint32_t  Outputs = 0;
  for (uint32_t k = 0; k < 9; k++) {
    int32_t  Code = (k < 8) ? (int32_t)((PerBit >> (4 * k)) & 0xF) : (int32_t)((Dc2 >> 9) & 0xF);
    if (Code <= DramReceiverSwitchCode (Channel, Byte, k, Vref)) {
      Outputs |= 1u << k;
    }
  }
  File.Set (DramByteRegister (Channel, Byte, 0x60), 4, Outputs);
}

}  // namespace QzHost
