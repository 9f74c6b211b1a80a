/** @file  Doubles of the outside services OemSmbiosDxe calls: BIOS information, current
           language, the crypto service's random bytes and the setting-text service. Their
           members take no interface pointer, so each double is one process-wide instance;
           Reset () puts all four back to their documented defaults. Install () puts the ones
           marked installed into the current POST's core; a test decides POST by POST which
           services a platform has. Calls also reach HostCallLog () under the protocols' names.
           Host test code. **/
#pragma once
#include <HostDxe.h>

#include <BiosInfo.h>
#include <CryptoService.h>
#include <CurrentLanguage.h>
#include <SettingText.h>

#include <map>
#include <string>
#include <vector>

namespace OemSmbiosDoubles {

// BIOS_INFO_PROTOCOL: by default installed, succeeding, an 8 MiB ROM and a version block of
// "QZBIOS" 01.02.03, build number 42, released 07/04/2023.
struct STUB_BIOS_INFO {
  bool                Installed       = true;
  bool                NullMember      = false;   // the member pointer is NULL
  EFI_STATUS          Status          = EFI_SUCCESS;
  UINT64              RomSize         = 8ULL << 20;
  bool                HasVersionBlock = true;
  BIOS_VERSION_BLOCK  Block {};
  unsigned            Calls           = 0;
  bool                RecordWasZeroed = true;    // every call got a zeroed 1168-byte record
};
STUB_BIOS_INFO &BiosInfo ();

// CURRENT_LANGUAGE_PROTOCOL: by default not installed; when installed it answers Index.
struct STUB_CURRENT_LANGUAGE {
  bool        Installed = false;
  EFI_STATUS  Status    = EFI_SUCCESS;
  UINT8       Index     = 0;
  unsigned    Calls     = 0;
};
STUB_CURRENT_LANGUAGE &CurrentLanguage ();

// CRYPTO_SERVICE_PROTOCOL: by default installed; GetRandomBytes fills the buffer with Pattern
// repeated (failing calls write garbage first, so a caller that keeps it is caught).
struct STUB_CRYPTO_SERVICE {
  bool                  Installed   = true;
  bool                  NullMember  = false;
  EFI_STATUS            Status      = EFI_SUCCESS;
  std::vector<uint8_t>  Pattern     = { 0x5A, 0x1E, 0xC0, 0x3D, 0x77, 0x08, 0x4B, 0x9F,
                                        0x21, 0xE6, 0x93, 0x0C, 0xA8, 0x44, 0x6D, 0xF1 };
  std::vector<size_t>   CallSizes;              // Size of every call
  std::vector<const void *>  CallContexts;      // and its Context
  std::vector<uint8_t>  ContextData;            // the MACHINE_UNIQUE_DATA_SIZE bytes at the last Context
};
STUB_CRYPTO_SERVICE &CryptoService ();

// SETTING_TEXT_PROTOCOL: by default installed; keeps the last text of each id.
struct FAKE_SETTING_TEXT {
  bool                              Installed = true;
  std::map<UINT32, std::u16string>  Texts;
  unsigned                          Calls     = 0;
};
FAKE_SETTING_TEXT &SettingText ();

void Reset ();
// Installs the doubles marked installed into the current POST, each on a handle of its own.
void Install ();

// The default version block, also what Reset () puts into BiosInfo ().Block.
BIOS_VERSION_BLOCK DefaultVersionBlock ();

}  // namespace OemSmbiosDoubles
