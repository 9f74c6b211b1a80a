/** @file  The trained-knob checker (see TrainedKnobChecker.h). Windows are the model's own: a lane's
           eyes evaluated at its knobs moved by whole steps, the other eye held open, so a window
           says where that knob passes whatever the rest of the lane does. **/
#include "TrainedKnobChecker.h"

#include <DramCommandModel.h>
#include <DramEyeModel.h>
#include <DramModelCaFeedback.h>
#include <DramModelCommand.h>
#include <DramModelLeveling.h>
#include <DramModelPerBit.h>
#include <DramModelReceiveEnable.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace MemoryTrainingTest {

namespace {

using QzHost::DramEye;
using QzHost::DramLane;
using QzHost::DramLaneKnobs;
using QzHost::SimBoard;

constexpr int32_t  kScan = 100;    // steps a window is looked for on each side of a knob

std::string
Format (const char *Fmt, ...)
{
  char     Line[256];
  va_list  Args;
  va_start (Args, Fmt);
  vsnprintf (Line, sizeof (Line), Fmt, Args);
  va_end (Args);
  return Line;
}

enum Knob { kReadTiming, kReadVref, kWriteTiming, kWriteVref };

const char *const  kKnobNames[] = { "read timing", "read Vref", "write timing", "write Vref" };

int32_t &
Field (DramLaneKnobs &K, Knob Which)
{
  switch (Which) {
    case kReadTiming: return K.ReadTiming;
    case kReadVref:   return K.ReadVref;
    case kWriteTiming: return K.WriteTiming;
    default:          return K.WriteVref;
  }
}

int32_t
FieldOf (const DramLaneKnobs &K, Knob Which)
{
  DramLaneKnobs  Copy = K;
  return Field (Copy, Which);
}

struct LaneView {
  uint32_t       Channel, Rank, Byte;
  DramLane       Lane;     // the eyes as the electrical settings leave them
  DramLaneKnobs  Knobs;    // the knobs the DDR-IO and the DRAM hold
};

// Failing bits of the lane at K, only the eye of Which counted (the other held open).
uint8_t
FailingBits (const LaneView &V, const DramLaneKnobs &K, Knob Which)
{
  DramLane  Lane = V.Lane;
  DramEye   Open = { 0, 0, 1 << 20, 1 << 20 };
  if ((Which == kReadTiming) || (Which == kReadVref)) {
    Lane.Write = Open;
  } else {
    Lane.Read = Open;
  }
  if (QzHost::DramPerBit ().Enabled) {
    uint8_t  Bits = 0;
    QzHost::DramPerBitErrors (Lane, K, V.Channel, V.Rank, V.Byte, &Bits);
    return Bits;
  }
  const DramEye  &Eye = ((Which == kReadTiming) || (Which == kReadVref)) ? Lane.Read : Lane.Write;
  bool           Read = (Which == kReadTiming) || (Which == kReadVref);
  return QzHost::DramEyeStepsOutside (Eye, Read ? K.ReadTiming : K.WriteTiming, Read ? K.ReadVref : K.WriteVref) ? 0xFF : 0;
}

struct Window {
  bool     Found = false;
  int32_t  Low = 0, High = 0;      // absolute knob values
};

// Where the knob passes for the bits of Mask (all of them, or one), scanning out from the
// knob's value; a run that does not contain the knob is found too (the nearest one below).
Window
KnobWindow (const LaneView &V, Knob Which, uint8_t Mask)
{
  Window         W;
  DramLaneKnobs  K    = V.Knobs;
  int32_t        Base = Field (K, Which);
  for (int32_t d = -kScan; d <= kScan; d++) {
    Field (K, Which) = Base + d;
    bool  Pass = (FailingBits (V, K, Which) & Mask) == 0;
    if (Pass && !W.Found) {
      W = { true, Base + d, Base + d };
    } else if (Pass && (W.High == Base + d - 1)) {
      W.High = Base + d;
    } else if (Pass && (d <= 0)) {
      W = { true, Base + d, Base + d };     // a later run that reaches the knob wins
    }
  }
  return W;
}

// Steps the knob can move in Direction (+1 / -1) and still pass (0 when it fails where it is).
int32_t
Distance (const LaneView &V, Knob Which, int32_t Direction)
{
  DramLaneKnobs  K    = V.Knobs;
  int32_t        Base = Field (K, Which);
  for (int32_t d = 0; d <= kScan; d++) {
    Field (K, Which) = Base + Direction * d;
    if (FailingBits (V, K, Which) != 0) {
      return std::max (d - 1, 0);
    }
  }
  return kScan;
}

class Checker {
 public:
  Checker (SimBoard &Board, const KnobLayout &Layout, const MEMORY_INIT_OUTPUTS *Outputs)
    : mBoard (Board), mFile (Board.SystemAgent ().Mch ()), mLayout (Layout), mOutputs (Outputs)
  {
    for (uint32_t c = 0; c < MEM_CHANNELS; c++) {
      for (uint32_t r = 0; r < MEM_RANKS; r++) {
        if (!Present (c, r)) {
          continue;
        }
        for (uint32_t b = 0; b < Layout.ByteLanes; b++) {
          mLanes.push_back ({ c, r, b, QzHost::DramEyeLane (Board, c, r, b), QzHost::DramEyeKnobs (Board, c, r, b) });
        }
      }
    }
  }
  bool Present (uint32_t c, uint32_t r) const
  {
    return ((mLayout.ChannelMask >> c) & 1) && ((mLayout.RankMask[c] >> r) & 1);
  }
  void Fail (const std::string &Line) { mLines.push_back (Line); }
  std::vector<std::string> Lines () { return mLines; }

  void Timing (Knob Which)
  {
    for (const LaneView &V : mLanes) {
      Window   W    = KnobWindow (V, Which, 0xFF);
      int32_t  Knob = FieldOf (V.Knobs, Which);
      const DramEye &Eye = (Which == kReadTiming) ? V.Lane.Read : V.Lane.Write;
      if (!W.Found) {
        Fail (Format ("c%u r%u b%u %s %d: no passing value (model centre %d)", V.Channel, V.Rank, V.Byte, kKnobNames[Which], Knob,
                      Eye.CentreTiming));
      } else if (std::abs (2 * Knob - (W.Low + W.High)) > 2) {
        Fail (Format ("c%u r%u b%u %s %d, model window %d..%d (centre %d, +-1)", V.Channel, V.Rank, V.Byte, kKnobNames[Which], Knob,
                      W.Low, W.High, Eye.CentreTiming));
      }
    }
  }

  // Lanes holding one Vref (the same knob value in a group that shares it in hardware) are held
  // to the centre of their common window; lanes of their own to their own window's centre.
  void Vref (Knob Which)
  {
    std::map<uint32_t, std::vector<const LaneView *>>  Groups;
    for (const LaneView &V : mLanes) {
      uint32_t  Key;
      if (Which == kReadVref) {
        Key = V.Channel * 16 + V.Byte;                    // a byte's offset serves its ranks
      } else if (mLayout.DdrType == MEM_DDR4) {
        Key = V.Channel * 16 + V.Rank;                    // one VrefDQ move per rank
      } else {
        Key = V.Channel * 16;                             // the CPU generator's channel field
      }
      Groups[Key].push_back (&V);
    }
    for (auto &[Key, Lanes] : Groups) {
      bool  Shared = true;
      for (const LaneView *V : Lanes) {
        Shared = Shared && (FieldOf (V->Knobs, Which) == FieldOf (Lanes[0]->Knobs, Which));
      }
      if (Shared && (Lanes.size () > 1)) {
        // Two centrings are sound for a shared knob: the centre of the common window (the worst
        // lane's margin largest) or the mean of the lanes' own centres (their margins balanced).
        Window   Common;
        bool     Empty = false;
        int32_t  Sum   = 0;
        for (const LaneView *V : Lanes) {
          Window  W = KnobWindow (*V, Which, 0xFF);
          if (!W.Found) {
            Empty = true;
            break;
          }
          Sum   += W.Low + W.High;
          Common = Common.Found ? Window { true, std::max (Common.Low, W.Low), std::min (Common.High, W.High) } : W;
        }
        int32_t  Knob = FieldOf (Lanes[0]->Knobs, Which);
        int32_t  N    = (int32_t)Lanes.size ();
        if (Empty || (Common.Low > Common.High)) {
          Fail (Format ("c%u %s %d shared by %zu lanes (first r%u b%u): no common window", Lanes[0]->Channel, kKnobNames[Which], Knob,
                        Lanes.size (), Lanes[0]->Rank, Lanes[0]->Byte));
        } else if ((std::abs (2 * Knob - (Common.Low + Common.High)) > 4) && (std::abs (2 * N * Knob - Sum) > 4 * N)) {
          Fail (Format ("c%u %s %d shared by %zu lanes (first r%u b%u): common window %d..%d, mean centre %.1f (+-2)", Lanes[0]->Channel,
                        kKnobNames[Which], Knob, Lanes.size (), Lanes[0]->Rank, Lanes[0]->Byte, Common.Low, Common.High,
                        (double)Sum / (2 * N)));
        }
        continue;
      }
      for (const LaneView *V : Lanes) {
        Window   W    = KnobWindow (*V, Which, 0xFF);
        int32_t  Knob = FieldOf (V->Knobs, Which);
        if (!W.Found || (std::abs (2 * Knob - (W.Low + W.High)) > 4)) {
          Fail (Format ("c%u r%u b%u %s %d, model window %d..%d (+-2)", V->Channel, V->Rank, V->Byte, kKnobNames[Which], Knob, W.Low,
                        W.High));
        }
      }
    }
  }

  void PerBit ()
  {
    if (!QzHost::DramPerBit ().Enabled) {
      return;
    }
    for (const LaneView &V : mLanes) {
      for (Knob Which : { kReadTiming, kWriteTiming }) {
        int32_t  Min = 1 << 20, Max = -(1 << 20);
        int32_t  Knob = FieldOf (V.Knobs, Which);
        std::string  Bad;
        for (uint32_t Bit = 0; Bit < 8; Bit++) {
          Window  W = KnobWindow (V, Which, (uint8_t)(1u << Bit));
          // Doubled centre offset from the knob.
          int32_t  Off = W.Found ? (W.Low + W.High) - 2 * Knob : 4 * kScan;
          Min = std::min (Min, Off);
          Max = std::max (Max, Off);
          if (std::abs (Off) > 2) {
            Bad += Format (" bit %u %s%d", Bit, Off > 0 ? "+" : "", Off / 2);
          }
        }
        if (!Bad.empty () || (Max - Min > 2)) {
          Fail (Format ("c%u r%u b%u %s bits: spread %d (<= 1), off their eyes:%s", V.Channel, V.Rank, V.Byte, kKnobNames[Which],
                        (Max - Min) / 2, Bad.empty () ? " none" : Bad.c_str ()));
        }
      }
    }
  }

  void ReceiveEnable ()
  {
    for (const LaneView &V : mLanes) {
      int32_t  Position = QzHost::DramReceiveEnablePosition (mBoard, V.Channel, V.Rank, V.Byte);
      int32_t  Target   = QzHost::DramStrobeArrival (mBoard, V.Channel, V.Rank, V.Byte) - 64;
      if (std::abs (Position - Target) > 1) {
        Fail (Format ("c%u r%u b%u receive enable %d, strobe arrival - 64 = %d (+-1)", V.Channel, V.Rank, V.Byte, Position, Target));
      }
    }
  }

  void Leveling ()
  {
    if (!QzHost::DramLeveling ().Enabled) {
      return;
    }
    for (const LaneView &V : mLanes) {
      uint32_t  Tx     = QzHost::DramEyeLoadedTx (mBoard, V.Channel, V.Rank, V.Byte);
      int32_t   Strobe = (int32_t)((Tx >> 9) & 0x1FF) + 128 * (int32_t)QzHost::DramLevelingCycleField (mFile, V.Channel, V.Rank);
      int32_t   Target = QzHost::DramLevelingTarget (mFile, V.Channel, V.Rank, V.Byte);
      if (std::abs (Strobe - Target) > 2) {
        Fail (Format ("c%u r%u b%u write strobe %d, clock edge %d (+-2)", V.Channel, V.Rank, V.Byte, Strobe, Target));
      }
    }
  }

  // DDR3/DDR4 command timing: each group register's and each control field's passing run, every
  // rank it serves reaching its commands, at the command Vref as trained.
  void Command ()
  {
    if (QzHost::DramCaModel ().Enabled || QzHost::DramCommandModel ().Lpddr3) {
      CaSamples ();
      return;
    }
    static const struct { const char *Name; uint32_t Offset, Also, Written; } kGroups[] = {
      { "command group 1", 0x1408, 0, 1u << 0 },
      { "command group 2", 0x1A08, 0x1208, 1u << 1 },
    };
    for (uint32_t c = 0; c < MEM_CHANNELS; c++) {
      if (!((mLayout.ChannelMask >> c) & 1)) {
        continue;
      }
      uint8_t  Ranks = mLayout.RankMask[c];
      for (const auto &G : kGroups) {
        if ((QzHost::DramCommandModel ().Written[c] & G.Written) == 0) {
          continue;
        }
        uint32_t  Offset = G.Offset + 0x100 * c;
        CircularCheck (Format ("c%u %s", c, G.Name), c, Offset, 0, true, Ranks, G.Also ? G.Also + 0x100 * c : 0);
      }
      for (uint32_t r = 0; r < MEM_RANKS; r++) {
        if (Present (c, r) && (QzHost::DramCommandModel ().Written[c] & (1u << 3))) {
          CircularCheck (Format ("c%u r%u control", c, r), c, 0x1C18 + 0x100 * c, 7 * r, false, (uint8_t)(1u << r), 0);
        }
      }
    }
  }

  // One command Vref shared by the channels (DDR3: one generator field; DDR4 unless split) is
  // held to the centre of the window where every rank of every channel reaches its commands; a
  // split DDR4 channel's own field to its own ranks' window.
  void CommandVref ()
  {
    if (QzHost::DramCaModel ().Enabled || QzHost::DramCommandModel ().Lpddr3) {
      return;
    }
    bool  Shared = (mLayout.DdrType != MEM_DDR4) || !mLayout.SplitCommandVref;
    std::vector<uint32_t>  Channels;
    for (uint32_t c = 0; c < MEM_CHANNELS; c++) {
      if ((mLayout.ChannelMask >> c) & 1) {
        Channels.push_back (c);
      }
    }
    std::vector<std::vector<uint32_t>>  Groups;
    if (Shared && (Channels.size () > 1)) {
      Groups.push_back (Channels);
      int32_t  First = QzHost::DramCommandVref (mBoard, Channels[0]);
      for (uint32_t c : Channels) {
        if (QzHost::DramCommandVref (mBoard, c) != First) {
          Fail (Format ("c%u command Vref %d, c%u's %d: one command Vref serves both channels", c, QzHost::DramCommandVref (mBoard, c),
                        Channels[0], First));
        }
      }
    } else {
      for (uint32_t c : Channels) {
        Groups.push_back ({ c });
      }
    }
    for (const std::vector<uint32_t> &Group : Groups) {
      int32_t  Knob = QzHost::DramCommandVref (mBoard, Group[0]);
      int32_t  Low = 1000, High = -1000;
      for (int32_t v = -63; v <= 63; v++) {
        bool  All = true;
        for (uint32_t c : Group) {
          All = All && ReachAtVref (c, mLayout.RankMask[c], v);
        }
        if (All) {
          Low  = std::min (Low, v);
          High = std::max (High, v);
        }
      }
      if ((Low > High) || (std::abs (2 * Knob - (Low + High)) > 4)) {
        Fail (Format ("c%u%s command Vref %d, model window %d..%d (+-2)", Group[0], (Group.size () > 1) ? " and c1 (shared)" : "", Knob, Low,
                      High));
      }
    }
  }

  void CaBitMap ()
  {
    if (!QzHost::DramCaModel ().Enabled) {
      return;
    }
    for (uint32_t c = 0; c < MEM_CHANNELS; c++) {
      if (!((mLayout.ChannelMask >> c) & 1)) {
        continue;
      }
      const QzHost::DramCaChannel  &Model = QzHost::DramCaModel ().Channels[c];
      for (uint32_t Word = 0; Word < 2; Word++) {
        uint32_t  Value = (uint32_t)mFile.Get (0x4230 + 4 * Word + 0x400 * c, 4);
        for (uint32_t Half = 0; Half < 2; Half++) {
          uint32_t  Byte = (Value >> (24 + 4 * Half)) & 7;
          uint32_t  Bits = (Value >> (12 * Half)) & 0xFFF;
          if ((Bits == 0) && (Byte == 0) && !((Word == 0) && (Half == 0))) {
            continue;       // no byte placed in this half
          }
          for (uint32_t Ca = 0; Ca < 3; Ca++) {
            uint32_t  Dq = (Bits >> (4 * Ca)) & 7;
            if (Dq != Model.BitMap[Byte][Ca]) {
              Fail (Format ("c%u b%u CA bit %u mapped to DQ %u, the board routes it to DQ %u", c, Byte, Ca, Dq, Model.BitMap[Byte][Ca]));
            }
          }
        }
      }
    }
  }

  void RankMargins (bool Data, bool Command)
  {
    if (mOutputs == nullptr) {
      Fail ("rank margins: no outputs given");
      return;
    }
    for (uint32_t c = 0; c < MEM_CHANNELS; c++) {
      const CHANNEL_OUTPUT_RECORD  &Out = mOutputs->Channels[c];
      for (uint32_t r = 0; r < MEM_RANKS; r++) {
        if (!Present (c, r)) {
          continue;
        }
        // Channel minimum over the rank's bytes of the distance to each edge.
        auto  Min = [&] (Knob Which, int32_t Direction) {
          int32_t  Best = kScan;
          for (const LaneView &V : mLanes) {
            if ((V.Channel == c) && (V.Rank == r)) {
              Best = std::min (Best, Distance (V, Which, Direction));
            }
          }
          return Best;
        };
        struct { const char *Name; uint8_t Reported; int32_t Model; } Rows[] = {
          { "read timing low", Out.ReadBitDeskew[r][0][0], Min (kReadTiming, -1) },
          { "read timing high", Out.ReadBitDeskew[r][0][2], Min (kReadTiming, 1) },
          { "write timing low", Out.WriteBitDeskew[r][0][0], Min (kWriteTiming, -1) },
          { "write timing high", Out.WriteBitDeskew[r][0][2], Min (kWriteTiming, 1) },
          { "read Vref high", Out.ReadBitVref[r][0][0], Min (kReadVref, 1) },
          { "read Vref low", Out.ReadBitVref[r][0][2], Min (kReadVref, -1) },
          { "write Vref high", Out.WriteVrefBitMargins[r][0][0], Min (kWriteVref, 1) },
          { "write Vref low", Out.WriteVrefBitMargins[r][0][2], Min (kWriteVref, -1) },
          { "write data and strobe low", Out.RankWriteMargins[r][0], Min (kWriteTiming, -1) },
          { "write data and strobe high", Out.RankWriteMargins[r][1], Min (kWriteTiming, 1) },
          { "receive enable low", Out.RankRcvEnMargins[r][0], GateDistance (c, r, -1) },
          { "receive enable high", Out.RankRcvEnMargins[r][1], GateDistance (c, r, 1) },
        };
        for (const auto &Row : Rows) {
          if (Data && std::abs ((int32_t)Row.Reported - Row.Model) > 1) {
            Fail (Format ("c%u r%u %s margin reported %u, model %d (+-1)", c, r, Row.Name, Row.Reported, Row.Model));
          }
        }
        if (Command && !QzHost::DramCaModel ().Enabled && !QzHost::DramCommandModel ().Lpddr3) {
          struct { const char *Name; uint8_t Reported; int32_t Model; } Command[] = {
            { "command timing low", Out.RankCommandMargins[r][0], ClockDistance (c, r, -1) },
            { "command timing high", Out.RankCommandMargins[r][1], ClockDistance (c, r, 1) },
            { "command Vref high", Out.RankCommandMargins[r][2], VrefDistance (c, r, 1) },
            { "command Vref low", Out.RankCommandMargins[r][3], VrefDistance (c, r, -1) },
          };
          for (const auto &Row : Command) {
            if (std::abs ((int32_t)Row.Reported - Row.Model) > 1) {
              Fail (Format ("c%u r%u %s margin reported %u, model %d (+-1)", c, r, Row.Name, Row.Reported, Row.Model));
            }
          }
        }
      }
    }
  }

 private:
  unsigned VrefShift (uint32_t c) const { return (QzHost::DramEyeModel ().DramVrefDq && (c == 1)) ? 7 : 0; }

  bool Reach (uint32_t c, uint8_t Ranks)
  {
    for (uint32_t r = 0; r < MEM_RANKS; r++) {
      if (((Ranks >> r) & 1) && (QzHost::DramCommandStepsOutside (mBoard, c, r) != 0)) {
        return false;
      }
    }
    return true;
  }
  bool ReachAtVref (uint32_t c, uint8_t Ranks, int32_t Vref)
  {
    uint32_t  &Latched = QzHost::DramEyeModel ().LatchedVref;
    uint32_t  Saved    = Latched;
    unsigned  Shift    = VrefShift (c);
    Latched   = (Saved & ~(0x7Fu << Shift)) | ((uint32_t)Vref & 0x7F) << Shift;
    bool  Ok  = Reach (c, Ranks);
    Latched   = Saved;
    return Ok;
  }
  // Receive-enable offset steps (4 ticks) the rank's bytes keep their gate open in Direction:
  // the channel minimum of each byte's distance to its gate edge. A rank without a round trip
  // (receive enable not trained) gates nothing.
  int32_t GateDistance (uint32_t c, uint32_t r, int32_t Direction)
  {
    int32_t  Best = 31;     // the measurement's reach
    if (((mFile.Get (0x4020 + 0x400 * c, 4) >> (8 * r)) & 0x7F) == 0) {
      return Best;
    }
    for (const LaneView &V : mLanes) {
      if ((V.Channel != c) || (V.Rank != r)) {
        continue;
      }
      int32_t  Position = QzHost::DramReceiveEnablePosition (mBoard, c, r, V.Byte);
      int32_t  Target   = QzHost::DramStrobeArrival (mBoard, c, r, V.Byte) - 64;
      int32_t  Half     = QzHost::DramReceiveEnableModel ().Strobe[c][r][V.Byte].GateHalf;
      int32_t  Steps    = 0;
      while ((Steps < Best) && (std::abs (Position + 4 * Direction * (Steps + 1) - Target) <= Half)) {
        Steps++;
      }
      Best = std::min (Best, Steps);
    }
    return Best;
  }
  // How far the rank's clock moves before its commands miss. A clock move carries the rank's
  // data delays along, so the data pass as long as the edge that captures the commands moves with
  // the clock (it stays put where the chip select is taken by the next edge instead).
  int32_t ClockDistance (uint32_t c, uint32_t r, int32_t Direction)
  {
    uint32_t  Offset = 0x180C + 0x100 * c;
    uint64_t  Saved  = mFile.Get (Offset, 4);
    int32_t   Clock  = (int32_t)((Saved >> (7 * r)) & 0x7F);
    int32_t   Edge   = QzHost::DramCommandCaptureEdge (mFile, c, r);
    int32_t   Result = 64;        // the measurement's reach
    for (int32_t d = 0; d <= 64; d++) {
      uint64_t  Value = (Saved & ~(0x7Full << (7 * r))) | (uint64_t)((Clock + Direction * d) & 0x7F) << (7 * r);
      mFile.Set (Offset, 4, Value);
      if (!Reach (c, (uint8_t)(1u << r)) || (QzHost::DramCommandCaptureEdge (mFile, c, r) != Edge + Direction * d)) {
        Result = std::max (d - 1, 0);
        break;
      }
    }
    mFile.Set (Offset, 4, Saved);
    return Result;
  }
  // How far the command Vref moves before the rank's commands miss. Without per-channel command
  // Vrefs (all but DDR4) both channels' DRAMs hang on one generator: its move is held to the rank
  // on every channel that has it.
  int32_t VrefDistance (uint32_t c, uint32_t r, int32_t Direction)
  {
    int32_t  Result = 63;
    bool     Shared = !QzHost::DramEyeModel ().DramVrefDq;
    for (uint32_t Other = 0; Other < MEM_CHANNELS; Other++) {
      if ((Other != c) && !(Shared && Present (Other, r))) {
        continue;
      }
      int32_t  Vref = QzHost::DramCommandVref (mBoard, Other);
      for (int32_t d = 0; d <= Result; d++) {
        if (!ReachAtVref (Other, (uint8_t)(1u << r), Vref + Direction * d)) {
          Result = std::max (d - 1, 0);
          break;
        }
      }
    }
    return Result;
  }
  // A 7-bit delay field's passing run (it may wrap past 127), its centre against the field.
  void CircularCheck (const std::string &What, uint32_t c, uint32_t Offset, unsigned Shift, bool Group, uint8_t Ranks, uint32_t Also)
  {
    uint64_t  Saved     = mFile.Get (Offset, 4);
    uint64_t  SavedAlso = Also ? mFile.Get (Also, 4) : 0;
    int32_t   Knob      = (int32_t)((Saved >> Shift) & 0x7F);
    bool      Pass[128];
    for (int32_t d = 0; d < 128; d++) {
      // Command groups carry the delay in both halves of their register.
      uint64_t  Value = Group ? (uint64_t)d * 129 : (Saved & ~(0x7Full << Shift)) | (uint64_t)d << Shift;
      mFile.Set (Offset, 4, Value);
      if (Also) {
        mFile.Set (Also, 4, Value);
      }
      Pass[d] = Reach (c, Ranks);
    }
    mFile.Set (Offset, 4, Saved);
    if (Also) {
      mFile.Set (Also, 4, SavedAlso);
    }
    // The longest circular run of passes.
    int32_t  BestStart = -1, BestLength = 0;
    for (int32_t Start = 0; Start < 128; Start++) {
      if (!Pass[Start] || Pass[(Start + 127) % 128]) {
        continue;
      }
      int32_t  Length = 0;
      while ((Length < 128) && Pass[(Start + Length) % 128]) {
        Length++;
      }
      if (Length > BestLength) {
        BestStart  = Start;
        BestLength = Length;
      }
    }
    if ((BestStart < 0) && Pass[0]) {
      return;        // every delay passes: nothing to centre
    }
    if (BestStart < 0) {
      Fail (Format ("%s %d: no passing delay", What.c_str (), Knob));
      return;
    }
    int32_t  Centre = (BestStart + (BestLength - 1) / 2) % 128;
    int32_t  Off    = ((Knob - Centre) % 128 + 192) % 128 - 64;
    if (std::abs (Off) > 2) {
      Fail (Format ("%s %d, model window %d..%d (centre %d, +-2)", What.c_str (), Knob, BestStart, (BestStart + BestLength - 1) % 128,
                    Centre));
    }
  }
  void CaSamples ()
  {
    if (!QzHost::DramCaModel ().Enabled) {
      return;
    }
    for (uint32_t c = 0; c < MEM_CHANNELS; c++) {
      if (!((mLayout.ChannelMask >> c) & 1)) {
        continue;
      }
      const QzHost::DramCaChannel  &Model = QzHost::DramCaModel ().Channels[c];
      for (uint32_t g = 0; g < 2; g++) {
        int32_t  Sample = QzHost::DramCaCommandSample (mFile, c, g);
        if (std::abs (Sample - Model.Command[g].Centre) > 2) {
          Fail (Format ("c%u device %u CA sampled at %d, model centre %d (+-2)", c, g, Sample, Model.Command[g].Centre));
        }
      }
      for (uint32_t r = 0; r < MEM_RANKS; r++) {
        if (!Present (c, r)) {
          continue;
        }
        int32_t  S0 = QzHost::DramCaControlSample (mFile, c, r, 0), S1 = QzHost::DramCaControlSample (mFile, c, r, 1);
        if ((std::abs (S0 - S1) > 2) || (std::abs (S0 + S1 - 2 * Model.Control[r].Centre) > 4)) {
          Fail (Format ("c%u r%u chip select sampled at %d / %d by the two devices, model centre %d (+-2)", c, r, S0, S1,
                        Model.Control[r].Centre));
        }
      }
    }
  }

  SimBoard                    &mBoard;
  QzHost::RegisterFile        &mFile;
  KnobLayout                  mLayout;
  const MEMORY_INIT_OUTPUTS   *mOutputs;
  std::vector<LaneView>       mLanes;
  std::vector<std::string>    mLines;
};

}  // namespace

KnobLayout
KnobLayoutOfBoard (const QzHost::SimBoard &Board)
{
  KnobLayout  Layout;
  for (uint32_t c = 0; c < MEM_CHANNELS; c++) {
    for (uint32_t s = 0; s < MEM_SLOTS; s++) {
      const QzHost::DimmDescription  &Dimm = Board.Description ().Dimms[c][s];
      if (!Dimm.Present) {
        continue;
      }
      Layout.ChannelMask |= (uint8_t)(1u << c);
      Layout.RankMask[c] |= (uint8_t)(((1u << Dimm.Spd.Ranks) - 1) << (2 * s));
      Layout.ByteLanes    = Dimm.Spd.Ecc ? 9 : 8;
      Layout.DdrType      = (Dimm.Spd.Type == QzHost::SpdDramType::Ddr3) ? MEM_DDR3
                          : (Dimm.Spd.Type == QzHost::SpdDramType::Lpddr3) ? MEM_LPDDR3 : MEM_DDR4;
    }
  }
  return Layout;
}

KnobLayout
KnobLayoutOfOutputs (const MEMORY_INIT_OUTPUTS &Outputs)
{
  KnobLayout  Layout;
  Layout.DdrType   = (uint8_t)Outputs.DdrType;
  Layout.ByteLanes = Outputs.ByteLanes ? Outputs.ByteLanes : 8;
  for (uint32_t c = 0; c < MEM_CHANNELS; c++) {
    if (Outputs.Channels[c].Status == 2) {
      Layout.ChannelMask |= (uint8_t)(1u << c);
      Layout.RankMask[c]  = Outputs.Channels[c].RankPresentMask & Outputs.TrainRankMask;
    }
  }
  return Layout;
}

std::vector<std::string>
CheckTrainedKnobs (QzHost::SimBoard &Board, const KnobLayout &Layout, uint32_t Checks, const MEMORY_INIT_OUTPUTS *Outputs)
{
  Checker  C (Board, Layout, Outputs);
  if (Checks & kCheckReadTiming) C.Timing (kReadTiming);
  if (Checks & kCheckWriteTiming) C.Timing (kWriteTiming);
  if (Checks & kCheckReadVref) C.Vref (kReadVref);
  if (Checks & kCheckWriteVref) C.Vref (kWriteVref);
  if (Checks & kCheckPerBit) C.PerBit ();
  if (Checks & kCheckReceiveEnable) C.ReceiveEnable ();
  if (Checks & kCheckLeveling) C.Leveling ();
  if (Checks & kCheckCommand) C.Command ();
  if (Checks & kCheckCommandVref) C.CommandVref ();
  if (Checks & kCheckCaBitMap) C.CaBitMap ();
  if (Checks & (kCheckRankMargins | kCheckCommandMargins)) C.RankMargins ((Checks & kCheckRankMargins) != 0, (Checks & kCheckCommandMargins) != 0);
  return C.Lines ();
}

std::string
KnobReport (const std::vector<std::string> &Lines)
{
  std::string  Text;
  for (const std::string &Line : Lines) {
    Text += Line + "\n";
  }
  return Text;
}

}  // namespace MemoryTrainingTest
