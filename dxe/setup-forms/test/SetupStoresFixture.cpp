/** @file  See SetupStoresFixture.h. **/
#include "SetupStoresFixture.h"

#include <stdexcept>

// Builds variable images from the catalogue's defaults and puts them into the host's variables.
// PutSetupStores works in two passes: it checks every board entry first and only then writes, so
// an unknown name or an outlying byte throws before any variable is put.
std::vector<UINT8>
SetupDefaultImage (const std::string &Name)
{
  for (size_t I = 0; I < SETUP_STORE_COUNT; I++) {
    if (Name == gSetupStoreCatalogue[I].AsciiName) {
      return std::vector<UINT8> (gSetupDefaultImages[I], gSetupDefaultImages[I] + gSetupStoreCatalogue[I].Size);
    }
  }
  return {};
}

void
PutSetupStores (const SETUP_BOARD_BYTES &Board)
{
  for (const auto &[Name, Bytes] : Board) {
    std::vector<UINT8>  Image = SetupDefaultImage (Name);
    if (Image.empty ()) {
      throw std::invalid_argument ("no Setup store " + Name);
    }
    for (const auto &[Byte, Value] : Bytes) {
      if (Byte >= Image.size ()) {
        throw std::invalid_argument (Name + "[" + std::to_string (Byte) + "] lies outside the store");
      }
    }
  }
  for (size_t I = 0; I < SETUP_STORE_COUNT; I++) {
    const SETUP_STORE_ENTRY  &E     = gSetupStoreCatalogue[I];
    std::vector<UINT8>       Image (gSetupDefaultImages[I], gSetupDefaultImages[I] + E.Size);
    auto                     It    = Board.find (E.AsciiName);
    if (It != Board.end ()) {
      // Unchecked indexing relies on the first pass. Pairs apply in list order, so the last one
      // for a byte wins.
      for (const auto &[Byte, Value] : It->second) {
        Image[Byte] = Value;
      }
    }
    QzHost::HostDxe ().Variables ().Put (E.Name, *E.Guid, E.Attributes, Image);
  }
}
