/** @file  Fuzz target: OemSmbiosDxe's entry over fuzzed manufacturing variables (QZ_MUD, QZ_TAGS,
           FactoryConfig, BuildId, the UUID override and the OEM string variables are written on
           the factory floor and by tools, not by this firmware). Each input is a fresh POST;
           every record the driver adds must be a well-formed structure whose string fields name
           strings its string set carries. **/
#include <FuzzDxePlatform.h>
#include <HostSmbios.h>
#include <HostServices.h>

#include "OemSmbiosInternal.h"
#include <BiosVersionPcds.h>
#include <ManufacturingData.h>
#include <MemoryAllocationLib.h>
#include <QzVariables.h>

using namespace QzFuzz;

EFI_STATUS EFIAPI OemSmbiosEntry (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

namespace {

struct FACTORY_VARIABLE { const char16_t *Name; const EFI_GUID *Guid; };
const FACTORY_VARIABLE  kVariables[] = {
  { MACHINE_UNIQUE_DATA_VARIABLE_NAME, &gFactoryDataVariableGuid },
  { ASSET_TAG_DATA_VARIABLE_NAME, &gQzVendorVariableGuid },
  { FACTORY_CONFIG_VARIABLE_NAME, &gFactoryDataVariableGuid },
  { BUILD_ID_VARIABLE_NAME, &gFactoryDataVariableGuid },
  { SMBIOS_UUID_OVERRIDE_VARIABLE_NAME, &gFactoryDataVariableGuid },
  { FACTORY_CONFIG_FLAGS_VARIABLE_NAME, &gFactoryDataVariableGuid },
};

// String-number fields of the record types the driver adds (SMBIOS 3.0 offsets).
struct STRING_FIELDS { uint8_t Type; std::vector<uint8_t> Offsets; };
const STRING_FIELDS  kStringFields[] = {
  { 0, { 0x04, 0x05, 0x08 } },
  { 1, { 0x04, 0x05, 0x06, 0x07, 0x19, 0x1A } },
  { 2, { 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A } },
  { 3, { 0x04, 0x06, 0x07, 0x08 } },
  { 13, { 0x15 } },
};

// The board's PCDs the driver reads and sets, with their defaults taken from the input.
using PcdKind = QzHost::FakePcdStore::Kind;
struct BOARD_PCD { UINTN Token; const char *Name; PcdKind Kind; size_t MaxSize; };
const BOARD_PCD  kBoardPcds[] = {
  { PCD_TOKEN_BOARD_ID, "PcdBoardId", PcdKind::Uint16, 0 },
  { PCD_TOKEN_BIOS_BUILD_TEXT, "PcdBiosBuildText", PcdKind::Pointer, PCD_BIOS_BUILD_TEXT_SIZE },
  { PCD_TOKEN_MANUFACTURER_TEXT, "PcdManufacturerText", PcdKind::Pointer, 64 },
  { PCD_TOKEN_BIOS_MAJOR_VERSION, "PcdBiosMajorVersion", PcdKind::Uint16, 0 },
  { PCD_TOKEN_BIOS_MINOR_VERSION, "PcdBiosMinorVersion", PcdKind::Uint16, 0 },
  { PCD_TOKEN_BIOS_VERSION, "PcdBiosVersion", PcdKind::Uint32, 0 },
};
constexpr EFI_GUID  kFuzzPcdSpace = { 0x6C0F3A52, 0x8E1B, 0x4D27, { 0x9B, 0x44, 0x17, 0xA2, 0x5E, 0x90, 0x3C, 0x61 } };

void
DefineBoardPcds (FuzzInput &In)
{
  auto  &Pcds = QzHost::HostPcdDefaults ();
  Pcds.Reset ();
  for (const auto &Pcd : kBoardPcds) {
    if (Pcd.Kind == PcdKind::Pointer) {
      Pcds.Define (kFuzzPcdSpace, Pcd.Token, Pcd.Name, Pcd.Kind, Bytes (2, 0), Pcd.MaxSize);
    } else {
      Pcds.DefineNumber (kFuzzPcdSpace, Pcd.Token, Pcd.Name, Pcd.Kind, In.U16 ());
    }
  }
}

void
CheckRecord (const QzHost::SmbiosState::Record &Record)
{
  const Bytes &B = Record.Bytes;
  FUZZ_CHECK (B.size () >= 6 && B[1] >= 4 && B[1] + 2u <= B.size (), "record shorter than its header");
  FUZZ_CHECK (B[B.size () - 1] == 0 && B[B.size () - 2] == 0, "string set does not end in two NULs");
  // The strings: non-empty, NUL-terminated, one after the other after the formatted area.
  size_t  Count = 0;
  size_t  Offset = B[1];
  if (!(B[Offset] == 0 && B[Offset + 1] == 0)) {
    while (Offset < B.size () && B[Offset] != 0) {
      size_t  Length = strnlen ((const char *)&B[Offset], B.size () - Offset);
      FUZZ_CHECK (Offset + Length < B.size (), "string runs past the record");
      Count++;
      Offset += Length + 1;
    }
  }
  FUZZ_CHECK (Record.Strings ().size () == Count, "string count");
  for (const auto &Fields : kStringFields) {
    if (Fields.Type != B[0]) {
      continue;
    }
    for (uint8_t Field : Fields.Offsets) {
      if (Field < B[1]) {
        FUZZ_CHECK (B[Field] <= Count, "type " + std::to_string (B[0]) + " field 0x" + std::to_string (Field) +
                                         " names string " + std::to_string (B[Field]) + " of " + std::to_string (Count));
      }
    }
  }
  if ((B[0] == 11 || B[0] == 13) && B[1] > 4) {
    FUZZ_CHECK (B[4] == Count, "the record's string count is not its strings");
  }
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  StartDxePost (nullptr, [&In] { DefineBoardPcds (In); });
  while (!In.Empty ()) {
    uint8_t  Pick = In.U8 ();
    Bytes    Value = In.Field (0x800);
    if (Pick < ARRAY_SIZE (kVariables)) {
      SetVariable (kVariables[Pick].Name, *kVariables[Pick].Guid, kNvBsRt, Value);
    } else {
      // The OEM strings read the variables named by their tags ("FBYTE#", ...): any name.
      std::u16string  Name;
      for (size_t Index = 0; Index + 1 < Value.size () && Index < 32; Index += 2) {
        char16_t  Char = (char16_t)(Value[Index] | (Value[Index + 1] << 8));
        if (Char == 0) {
          break;
        }
        Name.push_back (Char);
      }
      if (!Name.empty ()) {
        SetVariable (Name, gFactoryDataVariableGuid, kNvBsRt, In.Field (0x100));
      }
    }
  }

  size_t  PoolBefore = LivePoolBuffers ();
  OemSmbiosEntry (Core ().CoreImageHandle (), Core ().SystemTable ());
  FUZZ_CHECK (LivePoolBuffers () == PoolBefore, "the entry left pool buffers allocated");
  // Six templates, each filled whatever the variables hold: one the protocol refused is a
  // malformed record.
  FUZZ_CHECK (QzHost::HostSmbios ().Records ().size () == 6, "records added: " + std::to_string (QzHost::HostSmbios ().Records ().size ()));
  for (const auto &Record : QzHost::HostSmbios ().Records ()) {
    CheckRecord (Record);
  }
  return 0;
}
