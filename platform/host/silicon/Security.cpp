/** @file  TPM and TXT public space (see Security.h). **/
#include "Security.h"

namespace QzHost {

SecurityModel::SecurityModel (const SecurityConfig &Config)
  : mTpm ("TPM", 0x5000), mTxt ("TXT public space", 0x10000)
{
  bool  Crb = (Config.TpmInterface & 0xF) == 1;
  for (uint32_t Locality = 0; Locality < 5; Locality++) {
    uint32_t  Base = Locality * 0x1000;
    if (Crb && (Locality == 0)) {
      mTpm.Define (0x030, 4, Config.TpmInterface, 0xFFFFFFFF);
      mTpm.Define (0xF00, 4, Config.TpmDidVid, 0xFFFFFFFF);
      DefineCrb ();
      continue;
    }
    mTpm.Define (Base + 0x000, 1, 0x81);                  // TPM_ACCESS: register valid, establishment
    mTpm.Define (Base + 0x014, 4, 0x30000697, 0xFFFFFFFF); // TPM_INTF_CAPABILITY
    mTpm.Define (Base + 0x018, 4, 0x00000000);             // TPM_STS
    mTpm.Define (Base + 0x030, 4, Config.TpmInterface, 0xFFFFFFFF);
    mTpm.Define (Base + 0xF00, 4, Config.TpmDidVid, 0xFFFFFFFF);
    mTpm.Define (Base + 0xF04, 1, 0x01, 0xFF);
  }
  // TXT public space takes 32- and 64-bit accesses to its 64-bit registers.
  const uint32_t  Halves = RegisterFile::kWidth4 | RegisterFile::kWidth8;
  mTxt.Define (0x000, 8, Config.TxtStatus, ~0ull, 0, Well::Core, Halves).Label (0x000, "TXT.STS");
  // TXT.ESTS: write-1-to-clear; its status outlives every reset but a power loss (a wake error must
  // be seen again after the reset it causes).
  mTxt.Define (0x008, 8, Config.TxtErrorStatus, 0, 0x1, Well::Rtc, Halves).Label (0x008, "TXT.ESTS");
  mTxt.Define (0x030, 4, 0).Label (0x030, "TXT.ERRORCODE");
  mTxt.Define (0x800, 4, Config.TxtPttSelect, ~0ull).Label (0x800, "TXT 0x800");
  mTxt.Define (0x200, 4, Config.TxtChipsetFuses, ~0ull).Label (0x200, "TXT 0x200");
  // What the BIOS ACM launch hands over: the ACM base, the AP start-up address and the count of
  // APs that reached it (bumped by the AP model of TxtLaunchModel).
  mTxt.Define (0x27C, 4, 0).Label (0x27C, "TXT 0x27C (ACM base)");
  mTxt.Define (0x290, 4, 0).Label (0x290, "TXT 0x290 (AP start-up)");
  mTxt.Define (0x294, 4, 0).Label (0x294, "TXT 0x294 (AP arrivals)");
  mTxt.Define (0x110, 8, Config.TxtDidVid, ~0ull, 0, Well::Core, Halves).Label (0x110, "TXT.DIDVID");
  HostMachine ().AddResettable (&mTpm);
  HostMachine ().AddResettable (&mTxt);
  Map (0xFED40000ull, 0x5000, mTpm, Config.TpmPresent);
  Map (0xFED30000ull, 0x10000, mTxt, Config.TxtPresent);
}

SecurityModel::~SecurityModel () = default;

// Locality 0 of a CRB TPM: locality state and request, the control request/status/start
// registers (busy while a request or command runs) and the command buffer.
void
SecurityModel::DefineCrb ()
{
  mTpm.Define (0x00, 4, 0x81, ~0ull).Label (0x00, "LOC_STATE");        // established, register valid
  mTpm.Define (0x08, 4, 0).Label (0x08, "LOC_CTRL");
  mTpm.Define (0x0C, 4, 0, ~0ull).Label (0x0C, "LOC_STS");
  mTpm.Define (0x44, 4, 0x2, ~0ull).Label (0x44, "CTRL_STS");          // idle
  mTpm.Define (0x48, 4, 0).Label (0x48, "CTRL_CANCEL");
  mTpm.Storage (0x80, 0xF00 - 0x80, RegisterFile::kWidth4);
  mTpm.OnWrite (0x08, 4, [] (RegisterFile &File, uint32_t, uint64_t, uint64_t Written) {
    if ((Written & 1) && !File.Stuck ()) {
      File.Set (0x00, 4, 0x83);                                        // locality 0 granted
      File.Set (0x0C, 4, 1);
    }
    File.Set (0x08, 4, 0);
  });
  RegisterFile::BusyOperation  Request;
  Request.Name          = "CRB control request";
  Request.TriggerOffset = 0x40;
  Request.TriggerMask   = 0x3;
  Request.StatusOffset  = 0x40;
  Request.BusyMask      = 0x3;
  Request.DelayNs       = 50000;
  Request.Complete      = [] (RegisterFile &File) {
    File.Set (0x44, 4, (File.Get (0x40, 4) & 0x2) ? 0x2 : 0x0);          // go idle, or command ready
  };
  mTpm.AddBusy (std::move (Request));
  RegisterFile::BusyOperation  Start;
  Start.Name          = "CRB command";
  Start.TriggerOffset = 0x4C;
  Start.TriggerMask   = 0x1;
  Start.StatusOffset  = 0x4C;
  Start.BusyMask      = 0x1;
  Start.DelayNs       = 100000;
  Start.Guarded       = { 0x80 };
  mTpm.AddBusy (std::move (Start));
  mTpm.Label (0x40, "CTRL_REQ").Label (0x4C, "CTRL_START");
}

void
SecurityModel::Map (uint64_t Base, uint64_t Size, RegisterFile &File, bool Present)
{
  if (!Present) {
    HostMachine ().MapMmio (Base, Size, File.Name () + " (absent)",
      [] (uint64_t, uint32_t Width) { return Width >= 8 ? ~0ull : ((1ull << (8 * Width)) - 1); },
      [] (uint64_t, uint32_t, uint64_t) {});
    return;
  }
  HostMachine ().MapMmio (Base, File);
}

}  // namespace QzHost
