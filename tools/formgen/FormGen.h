/** @file  formgen: turns SetupFormsDxe's form sources into what the driver links: the var-store
           catalogue and the list of stores each form set declares. FormGenCatalogue.cpp reads the
           catalogue, FormGenEmit.cpp writes the C++; FormGenMain.cpp is the command line.
           Host tool code. **/
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace formgen {

// The four form sets, in the catalogue's column letters M, S, A (UEFI Drivers declares none).
enum FormSet : int { kMain = 0, kSecurity = 1, kAdvanced = 2, kUefiDrivers = 3, kFormSetCount = 4 };
extern const char *const kFormSetNames[kFormSetCount];

enum class VendorGuid { Qz, FactoryData, NetworkConfigBackup };

struct Store {
  uint16_t     Id        = 0;
  std::string  Name;
  VendorGuid   Guid      = VendorGuid::Qz;
  uint16_t     Size      = 0;
  unsigned     Column    = 0;   // bit per form set, as the catalogue column lists them
  unsigned     Mended    = 0;   // bit per form set added by a "+X" mark
  unsigned     Line      = 0;

  unsigned Declared () const { return Column | Mended; }
};

struct Catalogue {
  std::string         Path;
  std::vector<Store>  Stores;   // catalogue order

  const Store *Find (const std::string &Name) const;
};

// Parses Text (the contents of Path). Every problem is appended to Errors as "path:line: message";
// returns true when there is none.
bool ParseCatalogue (const std::string &Path, const std::string &Text, Catalogue &Out,
                     std::vector<std::string> &Errors);

// The generated catalogue source (it includes HeaderName, the driver's hand-written declarations).
std::string EmitCatalogueCpp (const Catalogue &Cat, const std::string &HeaderName);

}  // namespace formgen
