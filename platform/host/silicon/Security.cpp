/** @file  TPM and TXT public space (see Security.h). **/
#include "Security.h"

namespace QzHost {

SecurityModel::SecurityModel (const SecurityConfig &Config)
  : mTpm ("TPM", 0x5000), mTxt ("TXT public space", 0x10000)
{
  for (uint32_t Locality = 0; Locality < 5; Locality++) {
    uint32_t  Base = Locality * 0x1000;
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
  mTxt.Define (0x008, 8, Config.TxtErrorStatus, 0, 0x1, Well::Core, Halves).Label (0x008, "TXT.ESTS");   // write-1-to-clear
  mTxt.Define (0x030, 4, 0).Label (0x030, "TXT.ERRORCODE");
  mTxt.Define (0x110, 8, Config.TxtDidVid, ~0ull, 0, Well::Core, Halves).Label (0x110, "TXT.DIDVID");
  HostMachine ().AddResettable (&mTpm);
  HostMachine ().AddResettable (&mTxt);
  Map (0xFED40000ull, 0x5000, mTpm, Config.TpmPresent);
  Map (0xFED30000ull, 0x10000, mTxt, Config.TxtPresent);
}

SecurityModel::~SecurityModel () = default;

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
