/** @file  FakeMe: the ME behind HECI1-3 (PCI 0:22.0, 0:22.1, 0:22.4) and the two other ME functions
           (0:22.2, 0:22.3), as the PCH would show them. Each HECI function has its status registers
           (HFSTS1/2/4), interrupt-delivery and power-management registers, a 64-bit BAR0 behind
           which sit the two circular buffers with their CSRs and the D0i3 control. The ME side
           keeps the ready and reset handshakes, assembles the host's packets into messages (logged
           with their headers), and answers scripted replies keyed by a message's first dword,
           split into fragments the ME buffer can hold.

           Healthy by default: ready, normal state, operation mode 0, and replies to the module's
           own messages (DRAM init done, ICC query, HSIO version, global reset). Fault switches:
           never ready, a reset that never completes, reply fragments of odd lengths (by script),
           replies whose tail is dropped, no replies at all. Strict: a write into a full host
           buffer, a read of an empty ME buffer, a D0i3 write while one is in progress, or MMIO
           while memory decode is off fail the test. PSF function disable hides a function. **/
#pragma once
#include "HostMachine.h"

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace QzHost {

class PchModel;

struct FakeMeConfig {
  bool      Present     = true;
  uint32_t  Hfsts1      = 0x00000005;   // normal state, no error, operation mode 0
  uint32_t  Hfsts2      = 0x00000100;   // processor-replaced status valid, nothing replaced
  uint32_t  Hfsts4      = 0x00000000;
  uint8_t   HostDepth   = 128;          // circular-buffer depths in dwords
  uint8_t   MeDepth     = 128;
  uint16_t  HsioVersion = 0x2D00;       // the HSIO table version the ME expects
  uint64_t  ResetNs     = 1000000;      // how long the ME takes to come back from a reset
  uint64_t  D0i3Ns      = 100000;       // how long a D0i3 transition keeps its busy bit
};

class FakeMe {
 public:
  FakeMe (const FakeMeConfig &Config, bool LpPch, PchModel &Pch);
  ~FakeMe ();

  // PCI function 0..4 of device 22 (valid while the machine is not cleared).
  PciFunction  &Function (uint32_t Number) { return *mFunctions[Number]; }
  RegisterFile &Mmio (uint32_t Heci) { return mChannels.at (Heci)->Mmio; }   // Heci 0, 1 or 4

  // --- script: the reply to messages whose first dword is FirstDword; Fragments are the packet
  // lengths (empty: as the ME buffer allows). An empty Reply answers with one empty packet.
  void ScriptReply (uint32_t FirstDword, std::vector<uint8_t> Reply, std::vector<uint32_t> Fragments = {});
  void RemoveReply (uint32_t FirstDword) { mReplies.erase (FirstDword); }

  // --- faults
  bool      NeverReady     = false;   // ME_CSR ready never sets
  bool      StuckReset     = false;   // a host reset request never completes
  bool      NoReply        = false;   // no message gets an answer
  uint32_t  DropReplyTails = 0;       // the next N replies come as their first fragment only
  void SetDepths (uint32_t Heci, uint8_t Host, uint8_t Me);
  void RequestReset (uint32_t Heci);  // the ME asks the host for a reset (ME_CSR reset bit)
  // Raw dwords (headers and payload as the ME would put them) into the ME buffer, queued behind
  // whatever is there; they enter the buffer as the host makes room.
  void InjectMeDwords (uint32_t Heci, const std::vector<uint32_t> &Dwords);

  // --- what the code under test did
  struct Message { uint32_t Heci; uint8_t Host; uint8_t Me; std::vector<uint8_t> Bytes; std::vector<uint32_t> Headers; };
  const std::vector<Message> &Log () const { return mLog; }
  void ClearLog () { mLog.clear (); }
  uint32_t HostResets (uint32_t Heci) const { return mChannels.at (Heci)->HostResets; }

 private:
  struct Channel {
    explicit Channel (std::string Name) : Mmio (std::move (Name), 0x1000) {}
    uint32_t              Heci = 0;
    RegisterFile          Mmio;
    uint64_t              Mapped = 0;
    uint8_t               HostDepth = 128, MeDepth = 128;
    uint8_t               HostRp = 0, HostWp = 0, MeRp = 0, MeWp = 0;
    std::deque<uint32_t>  HostBuffer, MeBuffer, Pending;
    std::vector<uint8_t>  Assembling;
    std::vector<uint32_t> Headers;
    bool                  InReset = false;
    uint64_t              ResetEvent = 0;
    uint64_t              D0i3Event = 0;
    uint32_t              HostResets = 0;
  };
  struct Reply { std::vector<uint8_t> Bytes; std::vector<uint32_t> Fragments; };

  void DefineFunction (uint32_t Number, uint16_t DeviceId, bool Heci);
  void DefineChannel (uint32_t Heci);
  void HookPsf (bool LpPch, PchModel &Pch);
  void Remap (Channel &C);
  void PowerUp (Channel &C);
  void UpdateCsrs (Channel &C);
  void HostCsrWrite (Channel &C, uint64_t Old, uint64_t Written);
  void HostWindowWrite (Channel &C, uint32_t Value);
  void MeWindowRead (Channel &C);
  void ConsumeHostBuffer (Channel &C);
  void Answer (Channel &C, const Message &M);
  void Refill (Channel &C);
  void StartReset (Channel &C);
  void D0i3Write (Channel &C, uint64_t Old, uint64_t Written);

  FakeMeConfig                              mConfig;
  PciFunction                               *mFunctions[5] = {};
  std::map<uint32_t, std::unique_ptr<Channel>> mChannels;
  std::map<uint32_t, Reply>                 mReplies;
  std::vector<Message>                      mLog;
};

}  // namespace QzHost
