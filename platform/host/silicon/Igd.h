/** @file  The integrated graphics device 0:2:0 of the simulated board: BAR0 (GTTMMADR, 16 MB,
           64-bit), BAR2 (GMADR, 256 MB, 64-bit prefetchable), BAR4 (64 I/O ports), register 0x62, and the GTTMMADR
           registers the pre-memory code programs, reachable only while BAR0 is set and memory
           decode is on. A board without an IGD has no function at 0:2:0. **/
#pragma once
#include "HostMachine.h"

namespace QzHost {

struct IgdConfig {
  bool      Present   = false;
  uint16_t  DeviceId  = 0x5912;
  uint32_t  C7200     = 0;          // read-only status at GTTMMADR + 0xC7200 (bits 29:27 used)
};

class IgdModel {
 public:
  explicit IgdModel (const IgdConfig &Config);
  ~IgdModel ();
  bool          Present () const { return mFunction != nullptr; }
  PciFunction  &Function () { return *mFunction; }
  RegisterFile &Gtt () { return mGtt; }
  bool          GttMapped () const { return mMapped != 0; }

 private:
  void Remap ();
  PciFunction   *mFunction = nullptr;
  RegisterFile  mGtt;
  uint64_t      mMapped = 0;
};

}  // namespace QzHost
