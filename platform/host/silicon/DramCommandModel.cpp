/** @file  DRAM command path of the simulated memory controller (see DramCommandModel.h). **/
#include "DramCommandModel.h"

#include "Board.h"

#include <HostMachine.h>

#include <string>

namespace QzHost {

namespace {
// Turns memory-controller register writes into commands seen by the DRAM. Writes to the queue port
// collect entries per channel; the start bit decodes them, logs each against its rank and updates
// the mode registers, then a scheduled event raises done or error in 0x4804. The mode-register
// port is a second path into the same log and state, run as a busy operation that acts when its
// delay ends. The state and queues belong to this file and not to a board, so defining the
// registers for a new board wipes what an earlier one recorded.
DramCommandState  mDram;
std::vector<uint64_t>  mQueue[2];

constexpr uint64_t  kCommandDelayNs = 1000;
constexpr uint64_t  kPortDelayNs    = 500;
constexpr uint64_t  kForeverNs      = 1ull << 60;   // a stuck operation: busy for the rest of the test

std::string
Hex (uint32_t Value)
{
  char  Text[16];
  snprintf (Text, sizeof (Text), "0x%X", Value);
  return Text;
}

// Executes the queued commands of a channel: each carries one rank (the cleared bit of the chip
// selects), a type and the bank/address word.
void
RunSequencer (RegisterFile &File, uint32_t Channel)
{
  uint32_t  c     = 0x400 * Channel;
  uint32_t  Setup = (uint32_t)File.Get (0x419C + c, 4);
  if (mQueue[Channel].empty ()) {
    throw UnmodelledAccess ("MCHBAR: command sequencer started with an empty queue on channel " + std::to_string (Channel));
  }
  // The count field (bits 16-18) holds the number of commands minus one, so four queued entries
  // need a 3 there and eight are the most it can express.
  if (((Setup >> 16) & 7) + 1 != mQueue[Channel].size ()) {
    throw UnmodelledAccess ("MCHBAR: command sequencer count " + std::to_string (((Setup >> 16) & 7) + 1) + " for " +
                            std::to_string (mQueue[Channel].size ()) + " queued commands");
  }
  if ((Setup & 7) == 0) {
    throw UnmodelledAccess ("MCHBAR: command sequencer spacing 0");
  }
  for (uint64_t Entry : mQueue[Channel]) {
    uint32_t  Low   = (uint32_t)Entry;
    uint32_t  High  = (uint32_t)(Entry >> 32);
    // The chip selects are active low: 0xB (1011) has bit 2 clear and addresses rank 2. 0xF
    // selects no rank and 0xA selects two, and both are rejected.
    uint32_t  Selects = High & 0xF;
    int       Rank  = -1;
    for (int r = 0; r < 4; r++) {
      if ((Selects & (1u << r)) == 0) {
        if (Rank >= 0) {
          throw UnmodelledAccess ("MCHBAR: a sequencer command selects more than one rank: " + Hex (High));
        }
        Rank = r;
      }
    }
    if (Rank < 0) {
      throw UnmodelledAccess ("MCHBAR: a sequencer command selects no rank: " + Hex (High));
    }
    // The type is in bits 8-11 of the high word, the bank in bits 24-27 of the low word and the
    // address below it. High 0x80E with low 0x01000401 is type 8 to rank 0, bank 1, address 0x401.
    DramCommand  Command { (uint8_t)((High >> 8) & 0xF), (uint8_t)((Low >> 24) & 0xF), Low & 0xFFFFFF };
    mDram.Log[Channel][Rank].push_back (Command);
    // Only the two mode-register types change DRAM state; other types, such as ZQ, are just
    // logged. The log keeps all 24 address bits, the mode register the low 16.
    if (Command.Type == 0 || Command.Type == 8) {
      mDram.Mr[Channel][Rank][Command.Bank] = (uint16_t)Command.Address;
      mDram.MrWritten[Channel][Rank]        = true;
    }
    if (Command.Type == 8 && Command.Bank == 6) {
      // An MR6 to the rank sets every device's VrefDQ; per-device writes then move single ones.
      for (uint16_t &Device : mDram.Mr6PerDevice[Channel][Rank]) {
        Device = (uint16_t)Command.Address;
      }
      // The eye model waits for this flag before it takes a rank's VrefDQ origin; per-device
      // writes through the port do not set it.
      mDram.Mr6Initialised[Channel][Rank] = true;
    }
  }
  // A run consumes the queue, so another start needs new entries or it throws. When a check above
  // throws, the queue is kept and the commands before the bad one are already logged.
  mQueue[Channel].clear ();
}
}  // namespace

const std::vector<uint64_t> &
DramCommandQueue (uint32_t Channel)
{
  return mQueue[Channel & 1];
}

// The reference is writable: callers arm ErrorNext, PortStuck and DrainStuck through it.
DramCommandState &
DramCommands ()
{
  return mDram;
}

void
DefineDramCommandRegisters (SimBoard &Board)
{
  RegisterFile  &Mch = Board.SystemAgent ().Mch ();
  // State is cleared before the hooks exist, so a new board starts with empty logs, no armed
  // errors and no stuck switches.
  mDram = DramCommandState ();
  mQueue[0].clear ();
  mQueue[1].clear ();
  Mch.Define (0x4D90, 4, 0).Label (0x4D90, "DRAM reset control");
  Mch.Define (0x4D94, 4, 0).Label (0x4D94, "DRAM init mode");
  Mch.Define (0x5030, 4, 0).Label (0x5030, "DDR reset and clock control");
  Mch.Define (0x4FD0, 4, 0).Label (0x4FD0, "queue drain");
  // Initialisation complete: bit 16 reads set unless the controller is stuck.
  Mch.Define (0x5084, 4, 0, ~0ull).Label (0x5084, "MC init state");
  Mch.OnRead (0x5084, 4, [] (RegisterFile &File, uint32_t) { File.Set (0x5084, 4, File.Stuck () ? 0 : (1u << 16)); });
  for (uint32_t Channel = 0; Channel < 2; Channel++) {
    uint32_t  c = 0x400 * Channel;
    Mch.Define (0x1C20 + 0x100 * Channel, 4, 0);
    Mch.Define (0x4190 + c, 4, 0);
    Mch.Define (0x419C + c, 4, 0);
    Mch.Define (0x41C0 + c, 4, 0);
    Mch.Define (0x41C8 + c, 8, 0, 0, 0, Well::Core, RegisterFile::kWidth8);
    Mch.Define (0x41D0 + c, 4, 0);
    Mch.Define (0x48A8 + 8 * Channel, 4, 0);
    Mch.Define (0x48B8 + 4 * Channel, 4, 0);
    Mch.Define (0x401C + c, 4, 0);
    Mch.Define (0x4218 + c, 4, 0, ~0ull);
    Mch.OnWrite (0x41C0 + c, 4, [Channel] (RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
      if (Written & 0x10) {
        mQueue[Channel].clear ();
      }
    });
    Mch.OnWrite (0x41C8 + c, 8, [Channel] (RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
      // Eight entries is also the limit of the three-bit count checked at the start.
      if (mQueue[Channel].size () >= 8) {
        throw UnmodelledAccess ("MCHBAR: command sequencer queue overflow");
      }
      mQueue[Channel].push_back (Written);
    });
    Mch.OnWrite (0x41D0 + c, 4, [Channel] (RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
      if ((Written & 1) == 0) {
        return;
      }
      // Counted before the queue is checked, so a start that throws is included.
      mDram.Starts++;
      RunSequencer (File, Channel);
      // Both result bits of this channel are cleared before the delay, so polling code cannot take
      // the previous run's result for this one. The other channel's bits are kept.
      uint64_t  Status = File.Get (0x4804, 4) & ~((1ull << (16 + Channel)) | (1ull << Channel));
      File.Set (0x4804, 4, Status);
      bool  Error = mDram.ErrorNext[Channel];
      // The armed error is used up by this start and carried into the event by value; arming it
      // again during the delay affects the next start.
      mDram.ErrorNext[Channel] = false;
      HostMachine ().Schedule (HostMachine ().NowNs () + kCommandDelayNs, [&File, Channel, Error] () {
        if (!File.Stuck ()) {
          // The status is read again here because the other channel may have changed its bits
          // during the delay. A failing run sets only its error bit, not done: channel 1 sets bit
          // 1 on error and bit 17 on success.
          File.Set (0x4804, 4, File.Get (0x4804, 4) | (Error ? (1ull << Channel) : (1ull << (16 + Channel))));
        }
      });
    });
    // Mode-register port: bit 31 starts a write or read and stays busy until it is done.
    RegisterFile::BusyOperation  Port;
    Port.Name          = "mode-register port";
    // Trigger and busy flag are the same bit of the same register.
    Port.TriggerOffset = 0x4214 + c;
    Port.TriggerMask   = 1ull << 31;
    Port.StatusOffset  = 0x4214 + c;
    Port.BusyMask      = 1ull << 31;
    Port.DelayNs       = kPortDelayNs;
    // PortStuck is looked up in the lambda, not captured, so it can be switched after the
    // registers are defined.
    Port.Start         = [] (RegisterFile &) -> uint64_t { return mDram.PortStuck ? kForeverNs : 0; };
    Port.Complete      = [Channel, c] (RegisterFile &File) {
      uint32_t  Value = (uint32_t)File.Get (0x4214 + c, 4);
      uint32_t  Rank  = (Value >> 16) & 3;
      uint32_t  Kind  = (Value >> 18) & 3;
      uint32_t  Mr    = Value & 0xFF;
      // A kind of 2 is valid only with bits 1 and 2 set as well; without them it falls through to
      // the throw.
      if ((Value & 0x00080006) == 0x00080006 && Kind == 2) {
        // DDR4 per-device MR6: bits 8-15 value low, bits 3-7 value high, bits 20-28 inverted device mask.
        uint16_t  Mr6     = (uint16_t)(((Value >> 8) & 0xFF) | (((Value >> 3) & 0x1F) << 8));
        // A clear bit selects a device: a mask field of 0x1F7 inverts to 0x008 and addresses
        // device 3 alone.
        uint32_t  Devices = ~(Value >> 20) & 0x1FF;
        for (uint32_t d = 0; d < 9; d++) {
          if (Devices & (1u << d)) {
            mDram.Mr6PerDevice[Channel][Rank][d] = Mr6;
          }
        }
        // One entry is logged per port write, however many devices it reached; type 0xFE tells it
        // from an ordinary port write.
        mDram.Log[Channel][Rank].push_back ({ 0xFE, 6, Mr6 });
      } else if (Kind == 0 && (Value & (1u << 8))) {
        uint8_t  Data = mDram.Lpddr3Mr[Channel][Rank][Mr];
        // The byte is repeated in all four lanes, so 0x5A reads back as 0x5A5A5A5A.
        File.Set (0x4218 + c, 4, (uint32_t)Data * 0x01010101u);
      } else if (Kind == 1 || Kind == 3) {
        mDram.Lpddr3Mr[Channel][Rank][Mr] = (uint8_t)(Value >> 8);
        mDram.MrWritten[Channel][Rank]    = true;
        // MR41 and MR48 enter CA training and MR42 leaves it; writes to other registers keep the
        // current mode.
        if ((Mr == 41) || (Mr == 48) || (Mr == 42)) {
          mDram.Lpddr3CaMode[Channel][Rank] = (Mr == 42) ? 0 : (uint8_t)Mr;
        }
        mDram.Log[Channel][Rank].push_back ({ 0xFF, (uint8_t)Mr, (Value >> 8) & 0xFF });
      } else {
        throw UnmodelledAccess ("MCHBAR: mode-register port command " + Hex (Value) + " is not one the controller knows");
      }
    };
    Mch.AddBusy (std::move (Port));
    // Queue drain: 0x43D0 bit 0 is busy for a moment after 0x4FD0 is written.
    Mch.Define (0x43D0 + c, 4, 0, ~0ull);
  }
  // One write to 0x4FD0 drains both channels, so two operations share the trigger and each reports
  // in its own channel's status register.
  for (uint32_t Channel = 0; Channel < 2; Channel++) {
    RegisterFile::BusyOperation  Drain;
    Drain.Name          = "queue drain";
    Drain.TriggerOffset = 0x4FD0;
    Drain.TriggerMask   = 1;
    Drain.StatusOffset  = 0x43D0 + 0x400 * Channel;
    Drain.BusyMask      = 1;
    Drain.DelayNs       = 1000;
    Drain.Start         = [] (RegisterFile &) -> uint64_t { return mDram.DrainStuck ? kForeverNs : 0; };
    Mch.AddBusy (std::move (Drain));
  }
}

}  // namespace QzHost
