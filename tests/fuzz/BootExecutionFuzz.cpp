/** @file  Fuzz target: the boot-execution library's reading of what the OS can write (RecoveryAgentDxe's
           build): BootOrder read whole and exactly, the options it lists, the number an
           in-memory option is stored under, and the boot-list settings and records that decide
           whether an option may boot. A number it names must hold that very option. **/
#include <FuzzDxePlatform.h>

#include <Uefi.h>
#include <UefiHii.h>
#include <DevicePathLib.h>
#include <MemoryAllocationLib.h>
#include <BootExecution.h>
#include <BootOptionPredicates.h>
#include <BootOptionSettings.h>
#include <BootOrderRecord.h>
#include <DriverUtilities.h>
#include <LoadOption.h>
#include <PrintLib.h>
#include <Guid/GlobalVariable.h>

using namespace QzFuzz;

namespace {

std::u16string
BootName (UINT16 Number)
{
  CHAR16  Name[16];
  UnicodeSPrint (Name, sizeof (Name), u"Boot%04x", (UINT32)Number);
  return std::u16string ((const char16_t *)Name);
}

bool
SameText (const CHAR16 *A, const CHAR16 *B)
{
  return (A == nullptr || B == nullptr) ? (A == B) : std::u16string ((const char16_t *)A) == (const char16_t *)B;
}

bool
SameContent (const LOAD_OPTION_RECORD &A, const LOAD_OPTION_RECORD &B)
{
  UINTN  Size = GetDevicePathSize (A.FilePath);
  return SameText (A.Description, B.Description) && (Size == GetDevicePathSize (B.FilePath)) &&
         (std::memcmp (A.FilePath, B.FilePath, Size) == 0) && (A.OptionalDataSize == B.OptionalDataSize) &&
         ((A.OptionalDataSize == 0) || (std::memcmp (A.OptionalData, B.OptionalData, A.OptionalDataSize) == 0));
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  DxeInput  Input = BeginDxeInput (RunLibraryConstructors);
  LoadBootListCache (TRUE);

  FuzzInput  In (Data, Size);
  Bytes      Order = In.Field (64);
  SetVariable (BOOT_ORDER_VARIABLE, gEfiGlobalVariableGuid, kNvBsRt, Order);
  SetVariable (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, kNvBsRt, In.Field (128));
  SetVariable (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, kNvBsRt, In.Field (128));
  SetVariable (BOOT_OPTION_SETTINGS_VARIABLE, gQzVendorVariableGuid, kNvBsRt, In.Field (16));
  UINT16  Numbers[3];
  for (auto &Number : Numbers) {
    Number = In.U16 () & 0x000F;
    SetVariable (BootName (Number), gEfiGlobalVariableGuid, kNvBsRt, In.Field (0x400));
  }

  UINTN  ReadSize = 1;
  VOID   *Whole   = GetEfiGlobalVariableAlloc (BOOT_ORDER_VARIABLE, nullptr, &ReadSize);
  bool   Found;
  Bytes  Stored = VariableBytes (BOOT_ORDER_VARIABLE, gEfiGlobalVariableGuid, &Found);
  FUZZ_CHECK ((Whole != nullptr) == (Found && !Stored.empty ()), "BootOrder read does not match the store");
  FUZZ_CHECK ((Whole == nullptr) ? ReadSize == 0 : (Bytes ((uint8_t *)Whole, (uint8_t *)Whole + ReadSize) == Stored),
              "BootOrder read is not the variable");
  FreePool (Whole);

  for (UINT16 Number : Numbers) {
    LOAD_OPTION_RECORD  Option;
    if (EFI_ERROR (ReadBootOption (Number, &Option))) {
      continue;
    }
    IsBootOptionAllowed (&Option);
    // Stored under some number: that Boot#### holds the same option. The in-memory option may
    // claim its own number, another one, or none.
    switch (In.U8 () % 3) {
      case 0:  break;
      case 1:  Option.OptionNumber = Numbers[In.U8 () % 3]; break;
      default: Option.OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED; break;
    }
    UINTN  Where = FindBootOptionNumber (&Option);
    if (Where != LOAD_OPTION_NUMBER_UNASSIGNED) {
      LOAD_OPTION_RECORD  There;
      FUZZ_CHECK (Where <= LOAD_OPTION_NUMBER_MAX, "an option number past 0xFFFF");
      FUZZ_CHECK (ReadBootOption ((UINT16)Where, &There) == EFI_SUCCESS, "the number found holds no option");
      FUZZ_CHECK (SameContent (Option, There), "the number found holds another option");
      FreeLoadOption (&There);
    }
    FreeLoadOption (&Option);
  }

  Store ().Reset ();
  LoadBootListCache (TRUE);
  return 0;
}
