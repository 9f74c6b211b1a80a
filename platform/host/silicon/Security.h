/** @file  The TPM at 0xFED40000 (five 4 KB localities, TIS/PTP FIFO registers) and the TXT
           public space at 0xFED30000 as plain register files with the identity registers set.
           An absent device floats: its window reads all ones and ignores writes. **/
#pragma once
#include "HostMachine.h"

namespace QzHost {

struct SecurityConfig {
  bool     TpmPresent   = true;
  uint32_t TpmDidVid    = 0x001B15D1;
  uint32_t TpmInterface = 0x00000000;      // TPM_INTERFACE_ID bits 3:0: 0 FIFO (PTP), 1 CRB, 0xF TIS 1.2
                                           // (CRB: locality 0 has the CRB control registers)
  bool     TxtPresent   = true;
  uint64_t TxtDidVid    = 0x0000000100B08086ull;
  uint64_t TxtStatus    = 0;               // TXT.STS
  uint64_t TxtErrorStatus = 0;             // TXT.ESTS
  uint32_t TxtPttSelect   = 0;             // TXT 0x800: bits 18:16 all set when the platform TPM is the PTT
  uint32_t TxtChipsetFuses = 0x80000000;   // TXT 0x200: bit 31 set on a production chipset
};

class SecurityModel {
 public:
  explicit SecurityModel (const SecurityConfig &Config);
  ~SecurityModel ();
  RegisterFile &Tpm () { return mTpm; }
  RegisterFile &Txt () { return mTxt; }

 private:
  void Map (uint64_t Base, uint64_t Size, RegisterFile &File, bool Present);
  void DefineCrb ();
  RegisterFile  mTpm, mTxt;
};

}  // namespace QzHost
