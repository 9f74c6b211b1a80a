/** @file  The ME behind HECI (see FakeMe.h). **/
#include "FakeMe.h"
#include "Pch.h"

#include <stdexcept>

namespace QzHost {

namespace {

// Plays the ME's end of the HECI circular buffers. Dwords the host writes wait in HostBuffer until
// the interrupt-generate bit is written, then are assembled into messages, logged and matched with
// a scripted reply. The reply queues in Pending and moves through MeBuffer to the host's reads.
// UpdateCsrs must follow a change of pointers or depths, as the host sees these through the CSRs.
// The hooks and timers hold references to the object and its channels, so it must live as long as
// the machine can call them.
constexpr uint32_t kHostWindow = 0x00, kHostCsr = 0x04, kMeWindow = 0x08, kMeCsr = 0x0C, kD0i3 = 0x800;
constexpr uint32_t kIs = 1u << 1, kIg = 1u << 2, kRdy = 1u << 3, kRst = 1u << 4;
constexpr uint16_t kDeviceIds[5] = { 0xA2BA, 0xA2BB, 0xA2BC, 0xA2BD, 0xA2BE };
// Indexed by function number; HookPsf adds 0x1C, so function 0 uses 0x61C here and 0xA1C in the LP
// table.
constexpr uint16_t kPsfH[5]  = { 0x600, 0x400, 0x800, 0x700, 0x300 };
constexpr uint16_t kPsfLp[5] = { 0xA00, 0x800, 0xC00, 0xB00, 0x700 };

[[noreturn]] void Fault (const std::string &What) { throw std::runtime_error ("FakeMe: " + What); }

}  // namespace

FakeMe::FakeMe (const FakeMeConfig &Config, bool LpPch, PchModel &Pch)
  : mConfig (Config)
{
  // Without an ME, mFunctions stays null and mChannels empty, so Function and Mmio have nothing to
  // return.
  if (!Config.Present) {
    return;
  }
  for (uint32_t Number = 0; Number < 5; Number++) {
    DefineFunction (Number, kDeviceIds[Number], (Number == 0) || (Number == 1) || (Number == 4));
  }
  // The PSF hooks capture the function pointers, so the functions must be defined by now.
  HookPsf (LpPch, Pch);
  // The module's own messages: DRAM init done (no reset), ICC (no reset wanted), the HSIO
  // version, the global-reset request; each reply's first dword is the request's with bit 7 of
  // the command set and a zero result byte.
  ScriptReply (0x000001F0, { 0xF0, 0x81, 0, 0, 0, 0, 0, 0 });
  ScriptReply (0x000001F1, { 0xF1, 0x81, 0, 0, 0, 0, 0, 0 });
  // The version goes low byte first: 0x2D00 is sent as 0x00, 0x2D.
  ScriptReply (0x000001F2, { 0xF2, 0x81, 0, 0, (uint8_t)Config.HsioVersion, (uint8_t)(Config.HsioVersion >> 8), 0, 0 });
  ScriptReply (0x00000B00, { 0x00, 0x8B, 0, 0 });
  // The kind of reset makes no difference here. The log, the scripted replies and the HostResets
  // counts survive.
  HostMachine ().OnReset ([this] (ResetKind) {
    for (PciFunction *F : mFunctions) {
      F->Hidden = false;               // the PSF registers are back at 0: every function enabled
    }
    for (auto &Entry : mChannels) {
      PowerUp (*Entry.second);
      Remap (*Entry.second);
    }
  });
}

FakeMe::~FakeMe () = default;

void
FakeMe::DefineFunction (uint32_t Number, uint16_t DeviceId, bool Heci)
{
  PciFunction  &F = HostMachine ().AddPciFunction (0, 22, (uint8_t)Number, 0x8086, DeviceId, 0x078000, 0,
                                                   Number == 0 ? 0x80 : 0, "ME 0:22." + std::to_string (Number));
  mFunctions[Number] = &F;
  RegisterFile    &C  = F.Config;
  const uint32_t  Any = RegisterFile::kAnyWidth;
  C.Define (0x54, 4, 0, 0xFFFFFFFC, 0, Well::Core, RegisterFile::kWidth2 | RegisterFile::kWidth4).Label (0x54, "PMCS");
  // The two functions without HECI end here, with neither a BAR nor a channel.
  if (!Heci) {
    return;
  }
  F.Bar (0, 0x1000, false, true);
  C.Define (0x40, 4, mConfig.Hfsts1, ~0ull, 0, Well::Core, Any).Label (0x40, "HFSTS1");
  C.Define (0x44, 4, 1u << 16, ~0ull, 0, Well::Core, Any).Label (0x44, "ME UMA");
  C.Define (0x48, 4, mConfig.Hfsts2, ~0ull, 0, Well::Core, Any).Label (0x48, "HFSTS2");
  C.Define (0x60, 4, 0, ~0ull, 0, Well::Core, Any).Label (0x60, "HFSTS3");
  C.Define (0x64, 4, mConfig.Hfsts4, ~0ull, 0, Well::Core, Any).Label (0x64, "HFSTS4");
  C.Define (0xA0, 1, 0, 0xFC, 0, Well::Core, Any).Label (0xA0, "interrupt delivery mode");
  DefineChannel (Number);
}

void
FakeMe::DefineChannel (uint32_t Heci)
{
  // The channel lives on the heap, so the references captured by the hooks below stay valid when
  // its owner moves into the map.
  auto  Owned = std::make_unique<Channel> ("HECI " + std::to_string (Heci) + " MMIO");
  Channel       &C = *Owned;
  C.Heci      = Heci;
  C.HostDepth = mConfig.HostDepth;
  C.MeDepth   = mConfig.MeDepth;
  mChannels[Heci] = std::move (Owned);
  RegisterFile  &M = C.Mmio;
  M.Define (kHostWindow, 4, 0).Label (kHostWindow, "H_CB_WW");
  M.Define (kHostCsr, 4, 0, 0xFFFFFF00u, kIs).Label (kHostCsr, "H_CSR");
  M.Define (kMeWindow, 4, 0, ~0ull).Label (kMeWindow, "ME_CB_RW");
  M.Define (kMeCsr, 4, 0, ~0ull).Label (kMeCsr, "ME_CSR");
  M.Define (kD0i3, 4, 0, 0x1).Label (kD0i3, "D0I3C");
  M.OnWrite (kHostWindow, 4, [this, &C] (RegisterFile &, uint32_t, uint64_t, uint64_t Written) {
    HostWindowWrite (C, (uint32_t)Written);
  });
  M.OnWrite (kHostCsr, 4, [this, &C] (RegisterFile &, uint32_t, uint64_t Old, uint64_t Written) {
    HostCsrWrite (C, Old, Written);
  });
  M.OnRead (kMeWindow, 4, [this, &C] (RegisterFile &, uint32_t) { MeWindowRead (C); });
  M.OnWrite (kD0i3, 4, [this, &C] (RegisterFile &, uint32_t, uint64_t Old, uint64_t Written) { D0i3Write (C, Old, Written); });
  HostMachine ().AddResettable (&M);
  PciFunction  &F = *mFunctions[Heci];
  // The command register and both BAR halves can each change where the window belongs, so a write
  // to one of them reconsiders the mapping.
  auto  Remapper = [this, &C] (RegisterFile &, uint32_t, uint64_t, uint64_t) { Remap (C); };
  F.Config.OnWrite (0x04, 2, Remapper);
  F.Config.OnWrite (0x10, 4, Remapper);
  F.Config.OnWrite (0x14, 4, Remapper);
  PowerUp (C);
}

void
FakeMe::HookPsf (bool LpPch, PchModel &Pch)
{
  RegisterFile  &Psf = Pch.Pcr (0xBA);
  for (uint32_t Device = 0; Device < 5; Device++) {
    uint32_t  Offset = (LpPch ? kPsfLp[Device] : kPsfH[Device]) + 0x1C;
    // PSF device numbers 0-4 are functions 0, 1, 2, 3, 4 of device 22.
    PciFunction  *F = mFunctions[Device];
    Psf.OnWrite (Offset, 4, [this, F] (RegisterFile &File, uint32_t At, uint64_t, uint64_t) {
      F->Hidden = (File.Get (At, 4) & (1u << 8)) != 0;
      // Remap returns at once for a channel whose address is unchanged, so going over all of them
      // is harmless.
      for (auto &Entry : mChannels) {
        Remap (*Entry.second);
      }
    });
  }
}

// Works out where the window should be now, with 0 for nowhere, and touches the machine's map only
// when that differs from C.Mapped. Callers can therefore call it after anything that might matter.
void
FakeMe::Remap (Channel &C)
{
  PciFunction  &F    = *mFunctions[C.Heci];
  uint64_t     Bar   = F.BarAddress (0);
  uint64_t     Want  = (F.MemoryEnabled () && !F.Hidden && (Bar >= 0x1000) && (Bar < (1ull << 32))) ? Bar : 0;
  if (Want == C.Mapped) {
    return;
  }
  // The old window has to go first, or a moved BAR would leave the registers answering at two
  // addresses.
  if (C.Mapped != 0) {
    HostMachine ().UnmapMmio (C.Mapped);
  }
  C.Mapped = Want;
  if (Want != 0) {
    RegisterFile  *File = &C.Mmio;
    HostMachine ().MapMmio (Want, 0x1000, File->Name (),
      [File] (uint64_t Offset, uint32_t Width) { return File->Read ((uint32_t)Offset, Width); },
      [File] (uint64_t Offset, uint32_t Width, uint64_t Value) { File->Write ((uint32_t)Offset, Width, Value); });
  }
}

// Puts a channel in its starting state. The depths are kept, so values given to SetDepths outlast
// a machine reset.
void
FakeMe::PowerUp (Channel &C)
{
  // A timer left running would set ready or clear the D0i3 busy bit in the middle of the new
  // session.
  if (C.ResetEvent != 0) {
    HostMachine ().Cancel (C.ResetEvent);
    C.ResetEvent = 0;
  }
  if (C.D0i3Event != 0) {
    HostMachine ().Cancel (C.D0i3Event);
    C.D0i3Event = 0;
  }
  C.HostBuffer.clear ();
  C.MeBuffer.clear ();
  C.Pending.clear ();
  C.Assembling.clear ();
  C.Headers.clear ();
  C.HostRp = C.HostWp = C.MeRp = C.MeWp = 0;
  C.InReset = false;
  C.Mmio.Set (kHostCsr, 4, 0);
  // NeverReady is looked at here and when a host reset ends, so setting it does not withdraw a
  // ready bit that is already up.
  C.Mmio.Set (kMeCsr, 4, NeverReady ? 0 : kRdy);
  UpdateCsrs (C);
}

// Keeps the flag byte of both CSRs and rebuilds the rest from the channel. With flags 0x08, read
// pointer 2, write pointer 5 and depth 128 the host CSR becomes 0x80050208. The pointers run
// freely through 8 bits, so the fill level is their difference modulo 256.
void
FakeMe::UpdateCsrs (Channel &C)
{
  uint32_t  Host = (uint32_t)C.Mmio.Get (kHostCsr, 4) & 0xFF;
  uint32_t  Me   = (uint32_t)C.Mmio.Get (kMeCsr, 4) & 0xFF;
  C.Mmio.Set (kHostCsr, 4, Host | ((uint32_t)C.HostRp << 8) | ((uint32_t)C.HostWp << 16) | ((uint32_t)C.HostDepth << 24));
  C.Mmio.Set (kMeCsr, 4, Me | ((uint32_t)C.MeRp << 8) | ((uint32_t)C.MeWp << 16) | ((uint32_t)C.MeDepth << 24));
}

void
FakeMe::SetDepths (uint32_t Heci, uint8_t Host, uint8_t Me)
{
  Channel  &C = *mChannels.at (Heci);
  C.HostDepth = Host;
  C.MeDepth   = Me;
  UpdateCsrs (C);
}

// Drops ready and raises the reset bit, which stay that way until the host starts a reset or the
// channel powers up again.
void
FakeMe::RequestReset (uint32_t Heci)
{
  Channel  &C = *mChannels.at (Heci);
  C.Mmio.Set (kMeCsr, 4, (C.Mmio.Get (kMeCsr, 4) | kRst) & ~(uint64_t)kRdy);
}

void
FakeMe::InjectMeDwords (uint32_t Heci, const std::vector<uint32_t> &Dwords)
{
  Channel  &C = *mChannels.at (Heci);
  C.Pending.insert (C.Pending.end (), Dwords.begin (), Dwords.end ());
  Refill (C);
}

void
FakeMe::HostCsrWrite (Channel &C, uint64_t Old, uint64_t Written)
{
  // Interrupt generate reads back as 0: it only rings the ME's doorbell.
  C.Mmio.Set (kHostCsr, 4, C.Mmio.Get (kHostCsr, 4) & ~(uint64_t)kIg);
  // A reset starts on the rising edge of the bit; writing it again while it is set does not start
  // another.
  if ((Written & kRst) && !(Old & kRst)) {
    StartReset (C);
    return;
  }
  // A doorbell rung during a reset is ignored.
  if ((Written & kIg) && !(Written & kRst) && !C.InReset) {
    ConsumeHostBuffer (C);
  }
}

// Empties both directions and takes ready away on both sides, then brings the ME back after
// ResetNs with ready and interrupt status set. The host's ready bit is not restored: the host must
// set it itself before HostWindowWrite accepts data.
void
FakeMe::StartReset (Channel &C)
{
  C.HostResets++;
  C.InReset = true;
  C.HostBuffer.clear ();
  C.MeBuffer.clear ();
  C.Pending.clear ();
  C.Assembling.clear ();
  C.Headers.clear ();
  C.HostRp = C.HostWp = C.MeRp = C.MeWp = 0;
  C.Mmio.Set (kHostCsr, 4, C.Mmio.Get (kHostCsr, 4) & ~(uint64_t)kRdy);
  C.Mmio.Set (kMeCsr, 4, C.Mmio.Get (kMeCsr, 4) & ~(uint64_t)(kRdy | kRst));
  UpdateCsrs (C);
  // InReset stays set with no timer to end it, so doorbells are ignored and window writes fault.
  if (StuckReset) {
    return;
  }
  C.ResetEvent = HostMachine ().Schedule (HostMachine ().NowNs () + mConfig.ResetNs, [this, &C] () {
    // The event has fired, so its handle is dropped and PowerUp will not try to cancel it.
    C.ResetEvent = 0;
    C.InReset    = false;
    if (!NeverReady) {
      C.Mmio.Set (kMeCsr, 4, C.Mmio.Get (kMeCsr, 4) | kRdy);
    }
    C.Mmio.Set (kHostCsr, 4, C.Mmio.Get (kHostCsr, 4) | kIs);
  });
}

void
FakeMe::HostWindowWrite (Channel &C, uint32_t Value)
{
  if (C.InReset || !(C.Mmio.Get (kHostCsr, 4) & kRdy)) {
    Fault ("HECI " + std::to_string (C.Heci) + ": host buffer written while the interface is not ready");
  }
  if (C.HostBuffer.size () >= C.HostDepth) {
    Fault ("HECI " + std::to_string (C.Heci) + ": host buffer written while full");
  }
  C.HostBuffer.push_back (Value);
  C.HostWp++;
  UpdateCsrs (C);
}

void
FakeMe::MeWindowRead (Channel &C)
{
  if (C.MeBuffer.empty ()) {
    Fault ("HECI " + std::to_string (C.Heci) + ": ME buffer read while empty");
  }
  // The dword is placed in the register from within the read hook, so that this same read returns
  // it.
  C.Mmio.Set (kMeWindow, 4, C.MeBuffer.front ());
  C.MeBuffer.pop_front ();
  C.MeRp++;
  // Taking one dword makes room for a pending one; Refill also publishes the moved read pointer.
  Refill (C);
}

// Takes whole packets off the host buffer. A header holds the ME address in bits 0-7, the host
// address in bits 8-15, the byte length in bits 16-24 and the end-of-message flag in bit 31.
void
FakeMe::ConsumeHostBuffer (Channel &C)
{
  while (!C.HostBuffer.empty ()) {
    uint32_t  Header = C.HostBuffer.front ();
    uint32_t  Length = (Header >> 16) & 0x1FF;
    // Rounds up to whole dwords: 5 bytes take 2, so the packet fills 3 with its header.
    uint32_t  Dwords = (Length + 3) / 4;
    // An incomplete packet stays queued, header included, until a later doorbell finds the rest.
    if (C.HostBuffer.size () < 1 + Dwords) {
      break;
    }
    C.HostBuffer.pop_front ();
    for (uint32_t Index = 0; Index < Dwords; Index++) {
      uint32_t  Word = C.HostBuffer.front ();
      C.HostBuffer.pop_front ();
      // Padding in the last dword is not part of the message.
      for (uint32_t Byte = 0; (Byte < 4) && (4 * Index + Byte < Length); Byte++) {
        C.Assembling.push_back ((uint8_t)(Word >> (8 * Byte)));
      }
    }
    C.HostRp = (uint8_t)(C.HostRp + 1 + Dwords);
    C.Headers.push_back (Header);
    // Without the flag the bytes and headers stay in the channel, so a message may span several
    // packets and doorbells.
    if (Header & 0x80000000u) {
      Message  M { C.Heci, (uint8_t)(Header >> 8), (uint8_t)Header, std::move (C.Assembling), std::move (C.Headers) };
      // A moved-from vector has an unspecified content, so both are cleared before the next
      // message.
      C.Assembling.clear ();
      C.Headers.clear ();
      // Logged before the answer, so messages that get no reply still appear in the log.
      mLog.push_back (M);
      Answer (C, M);
    }
  }
  UpdateCsrs (C);
}

// A second script for the same first dword replaces the earlier one.
void
FakeMe::ScriptReply (uint32_t FirstDword, std::vector<uint8_t> Bytes, std::vector<uint32_t> Fragments)
{
  mReplies[FirstDword] = Reply { std::move (Bytes), std::move (Fragments) };
}

// Looks up the reply by the first four bytes, low byte first, and queues it as packets. Messages
// shorter than that, or without a script, are met with silence.
void
FakeMe::Answer (Channel &C, const Message &M)
{
  if (NoReply || (M.Bytes.size () < 4)) {
    return;
  }
  uint32_t  First = (uint32_t)M.Bytes[0] | ((uint32_t)M.Bytes[1] << 8) | ((uint32_t)M.Bytes[2] << 16) |
                    ((uint32_t)M.Bytes[3] << 24);
  auto  Found = mReplies.find (First);
  if (Found == mReplies.end ()) {
    return;
  }
  const Reply            &R = Found->second;
  std::vector<uint32_t>  Fragments = R.Fragments;
  if (Fragments.empty ()) {
    // One dword of the buffer is kept for the header: at depth 128 a packet carries up to 508
    // bytes, so a 1000-byte reply goes out as 508 and 492.
    uint32_t  Most = (C.MeDepth - 1u) * 4u;
    for (size_t Left = R.Bytes.size (); Left > 0; Left -= std::min<size_t> (Left, Most)) {
      Fragments.push_back ((uint32_t)std::min<size_t> (Left, Most));
    }
    if (Fragments.empty ()) {
      Fragments.push_back (0);
    }
  }
  size_t  Count = Fragments.size ();
  if (DropReplyTails != 0) {
    DropReplyTails--;
    Count = 1;
  }
  size_t  Offset = 0;
  for (size_t Index = 0; Index < Count; Index++) {
    uint32_t  Length = Fragments[Index];
    // Compared with the full fragment count and not with Count, so a reply cut short by
    // DropReplyTails never shows the end flag. A reply of one fragment still arrives whole.
    bool      Last   = Index + 1 == Fragments.size ();
    C.Pending.push_back (M.Me | ((uint32_t)M.Host << 8) | (Length << 16) | (Last ? 0x80000000u : 0));
    for (uint32_t Word = 0; Word < (Length + 3) / 4; Word++) {
      uint32_t  Value = 0;
      for (uint32_t Byte = 0; Byte < 4; Byte++) {
        size_t  At = Offset + 4 * Word + Byte;
        // Scripted fragments may be longer than the reply; the excess bytes go out as zero.
        if ((4 * Word + Byte < Length) && (At < R.Bytes.size ())) {
          Value |= (uint32_t)R.Bytes[At] << (8 * Byte);
        }
      }
      C.Pending.push_back (Value);
    }
    Offset += Length;
  }
  Refill (C);
}

// Moves pending dwords into the visible buffer up to its depth. The write pointer advances here
// and not on queueing, so the host never sees more than the buffer holds.
void
FakeMe::Refill (Channel &C)
{
  while ((C.MeBuffer.size () < C.MeDepth) && !C.Pending.empty ()) {
    C.MeBuffer.push_back (C.Pending.front ());
    C.Pending.pop_front ();
    C.MeWp++;
  }
  UpdateCsrs (C);
}

void
FakeMe::D0i3Write (Channel &C, uint64_t Old, uint64_t Written)
{
  if (Old & 1) {
    Fault ("HECI " + std::to_string (C.Heci) + ": D0i3 control written while a transition is in progress");
  }
  // A transition starts only when bit 2 changes; other writes complete without a busy phase.
  if (((Old ^ Written) & 0x4) == 0) {
    return;
  }
  C.Mmio.Set (kD0i3, 4, C.Mmio.Get (kD0i3, 4) | 1);
  C.D0i3Event = HostMachine ().Schedule (HostMachine ().NowNs () + mConfig.D0i3Ns, [&C] () {
    C.D0i3Event = 0;
    C.Mmio.Set (kD0i3, 4, C.Mmio.Get (kD0i3, 4) & ~1ull);
  });
}

}  // namespace QzHost
