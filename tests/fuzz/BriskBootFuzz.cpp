/** @file  Fuzz target: BriskBootDxe over what the OS and the platform can leave for it: the
           decision's variables (QZ_BootOptions, OsIndications, the physical-presence requests),
           the CMOS cells, the boot-order records and Boot#### options with their backups. The
           decision must follow the eight tests read by their definitions (FAST_BOOT_PROTOCOL
           exactly when they all pass, the marker exactly when one fails); the SATA-port PCD is
           set only from a valid, enabled record and always to one bit; an attempt that returns
           leaves bit 0 of 0x6B clear and every other bit as it was. **/
#include <FuzzDxePlatform.h>
#include <HostMachine.h>
#include <HostServices.h>
#include <Protocol/Variable.h>
#include <PrintLib.h>
#include <Guid/GlobalVariable.h>

#include "BriskBootInternal.h"
#include <CmosBank2.h>
#include <FullBootRequired.h>
#include <BootOptionSettings.h>
#include <InfoPublishTrigger.h>

using namespace QzFuzz;

namespace {

const EFI_GUID  kPlatformTokens = { 0x3E1C4F7A, 0x51B2, 0x4C09, { 0x9A, 0x1E, 0x22, 0x6B, 0x0D, 0x43, 0x7F, 0x18 } };

uint8_t
ByteOf (const std::u16string &Name, const EFI_GUID &Guid, size_t Offset, bool *Found = nullptr)
{
  bool   Exists;
  Bytes  Data = VariableBytes (Name, Guid, &Exists);
  if (Found != nullptr) {
    *Found = Exists;
  }
  return (Exists && (Offset < Data.size ())) ? Data[Offset] : 0;
}

// The eight tests by their definitions, on what the store and the CMOS hold.
bool
TestsPass ()
{
  auto   &Cmos = QzHost::HostMachine ().Cmos ();
  bool   Settings;
  uint8_t  Fast = ByteOf (BOOT_OPTION_SETTINGS_VARIABLE, gQzVendorVariableGuid, 2, &Settings);
  bool   Mpm;
  Bytes  MpmData = VariableBytes (MPM_RESET_PHYSICAL_PRESENCE_VARIABLE, gMpmResetPhysicalPresenceGuid, &Mpm);
  return Settings && (Fast == 1) && (Cmos.Cell (2, CMOS_HOTKEY_REQUEST_SCAN) == 0) && (Cmos.Cell (2, CMOS_HOTKEY_REQUEST_ARG) == 0) &&
         ((Cmos.Cell (1, 0x0E) & 0x02) == 0) && (ByteOf (BOOT_OPTION_SETTINGS_VARIABLE, gQzVendorVariableGuid, 3) == 0) &&
         ((ByteOf (u"OsIndications", gEfiGlobalVariableGuid, 0) & 1) == 0) &&
         ((Cmos.Cell (2, CMOS_FAST_BOOT_FLAGS) & FAST_BOOT_FLAG_ARMED) != 0) &&
         !(Mpm && (MpmData.size () == 1) && (MpmData[0] != 0)) &&
         (ByteOf (SMC_PHYSICAL_PRESENCE_VARIABLE, gQzVendorVariableGuid, 0) == 0);
}

void
Install (const EFI_GUID &Guid)
{
  EFI_HANDLE  Handle = nullptr;
  Core ().InstallProtocol (&Handle, Guid, nullptr);
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);

  StartDxePost (RunLibraryConstructors, [] {
    QzHost::HostPcdDefaults ().DefineNumber (kPlatformTokens, PCD_TOKEN_FAST_BOOT_SATA_PORT_MASK, "PcdFastBootSataPortMask",
                                             QzHost::FakePcdStore::Kind::Uint32, 0);
    for (UINTN Token : { 21, 315, 316 }) {
      QzHost::HostPcdDefaults ().DefineNumber (kPlatformTokens, Token, "Pcd" + std::to_string (Token),
                                               QzHost::FakePcdStore::Kind::Boolean, 0);
    }
  });
  auto  &Cmos = QzHost::HostMachine ().Cmos ();
  for (uint8_t Index : { CMOS_FAST_BOOT_FLAGS, CMOS_HOTKEY_REQUEST_SCAN, CMOS_HOTKEY_REQUEST_ARG }) {
    Cmos.SetCell (2, Index, In.U8 ());
  }
  Cmos.SetCell (1, 0x0E, In.U8 ());
  SetVariable (BOOT_OPTION_SETTINGS_VARIABLE, gQzVendorVariableGuid, kNvBsRt, In.Field (16));
  SetVariable (u"OsIndications", gEfiGlobalVariableGuid, kNvBsRt, In.Field (16));
  SetVariable (MPM_RESET_PHYSICAL_PRESENCE_VARIABLE, gMpmResetPhysicalPresenceGuid, kNvBsRt, In.Field (4));
  SetVariable (SMC_PHYSICAL_PRESENCE_VARIABLE, gQzVendorVariableGuid, kNvBsRt, In.Field (4));
  Bytes  Uefi = In.Field (128);
  SetVariable (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, kNvBsRt, Uefi);
  SetVariable (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, kNvBsRt, In.Field (128));
  for (int Count = 0; Count < 3; Count++) {
    UINT16  Number = In.U16 () & 0x0003;
    CHAR16  Name[16];
    UnicodeSPrint (Name, sizeof (Name), u"Boot%04x", (UINT32)Number);
    SetVariable ((const char16_t *)Name, gEfiGlobalVariableGuid, kNvBsRt, In.Field (0x400));
    UnicodeSPrint (Name, sizeof (Name), u"Boot%08x", (UINT32)Number);
    SetVariable ((const char16_t *)Name, gQzVendorVariableGuid, kNvBsRt, In.Field (0x400));
  }

  const bool     Pass  = TestsPass ();
  const uint8_t  Flags = Cmos.Cell (2, CMOS_FAST_BOOT_FLAGS);
  BriskBootDxeEntryPoint (Core ().CoreImageHandle (), Core ().SystemTable ());
  Install (gEfiVariableArchProtocolGuid);
  FUZZ_CHECK (Core ().HasProtocol (gFullBootRequiredProtocolGuid) == !Pass, "the marker does not follow the tests");
  FUZZ_CHECK (Core ().HasProtocol (gFastBootProtocolGuid) == Pass, "FAST_BOOT_PROTOCOL does not follow the tests");

  Bytes  Stored = VariableBytes (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid);
  Install (gInfoPublishTriggerProtocolGuid);
  for (const auto &Set : QzHost::HostPcdSets ()) {
    FUZZ_CHECK (IsBootOrderRecordValid (Stored.data (), Stored.size ()) && (Stored[77] != 0), "a port from a damaged or disabled record");
    UINT32  Mask = 0;
    std::memcpy (&Mask, Set.Value.data (), std::min<size_t> (4, Set.Value.size ()));
    FUZZ_CHECK ((Mask != 0) && ((Mask & (Mask - 1)) == 0), "the port mask is not one bit");
  }

  if (Pass) {
    auto  *FastBoot = (FAST_BOOT_PROTOCOL *)Core ().FirstInterface (gFastBootProtocolGuid);
    FastBoot->AttemptFastBoot ();
    FUZZ_CHECK (Cmos.Cell (2, CMOS_FAST_BOOT_FLAGS) == (uint8_t)(Flags & ~FAST_BOOT_FLAG_ARMED),
                "a returned attempt left 0x6B other than with bit 0 cleared");
  }

  // The library's cached records go with this POST's pool.
  Store ().FailNextGet (EFI_NOT_FOUND, LEGACY_BOOT_ORDER_VARIABLE);
  LoadBootListCache (TRUE);
  return 0;
}
