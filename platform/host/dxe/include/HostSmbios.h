/** @file  The SMBIOS protocol of the simulated platform (SMBIOS 3.0) and its table, with a dump
           that `dmidecode --from-dump` reads: a 0x18-byte "_SM3_" entry point at offset 0 whose
           table address is 0x20, the structures from 0x20, ending with a type-127 record. **/
#pragma once
#include "HostDxe.h"

#include <Protocol/Smbios.h>

namespace QzHost {

class SmbiosState {
 public:
  struct Record {
    SMBIOS_HANDLE             Handle;
    EFI_HANDLE                Producer;
    std::vector<uint8_t>      Bytes;      // formatted area and string set
    std::vector<std::string>  Strings () const;
    uint8_t Type () const { return Bytes[0]; }
  };
  // A structure's string set may not run past this many bytes (SMBIOS 3.0 sets no limit of its
  // own on one string; this bounds the scan of a record handed in by a driver).
  static constexpr size_t kMaxStructure = 0xFFFF;

  SmbiosState ();
  void Install (DxeCore &Core);
  const std::vector<Record> &Records () const { return mRecords; }
  std::vector<const Record *> OfType (uint8_t Type) const;
  // The table as dmidecode --from-dump reads it.
  std::vector<uint8_t> Dump () const;
  bool SaveDump (const std::string &Path) const;

  EFI_SMBIOS_PROTOCOL   Protocol;
  std::vector<Record>   mRecords;
  EFI_HANDLE            ProtocolHandle = nullptr;
};

SmbiosState &HostSmbios ();

}  // namespace QzHost
