/** @file  Host fixture helper: every Setup store's variable as its default image, in
           HostDxe ().Variables (), with the board's bytes overlaid. Settings are NV|BS|RT, the flag
           variables BS|RT (the catalogue's attributes), so volatile ones are gone after a reset
           as on a real board. **/
#pragma once
#include <HostDxe.h>
#include <SetupCatalogue.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// Store name -> {byte, value} pairs written over its default image.
using SETUP_BOARD_BYTES = std::map<std::string, std::vector<std::pair<unsigned, UINT8>>>;

// The default image of a store by its name (empty for an unknown name).
std::vector<UINT8> SetupDefaultImage (const std::string &Name);

// Puts every catalogue store; throws std::invalid_argument for a board byte outside its store or
// an unknown store name, so a fixture cannot silently miss.
void PutSetupStores (const SETUP_BOARD_BYTES &Board = {});
