/** @file  Fuzz target: SetupFormsDxe over outside input. Mode 0: config strings through
           ExtractConfig and RouteConfig of a registered form set (a variable the form set does
           not declare is never read into a result nor written). Mode 1: the custom-defaults walk
           over another driver's exported package list (every record names a store). Mode 2: the
           Setup variables and SMBIOS records System Information reads. Each input of modes 0 and
           2 is a fresh POST with the driver's entry; SMM is absent. **/
#include <FuzzDxePlatform.h>
#include <HostServices.h>
#include <HostSmbios.h>
#include <Guid/GlobalVariable.h>

#include "SetupFormsInternal.h"
#include <SettingText.h>
#include <InfoPublishTrigger.h>

using namespace QzFuzz;

namespace {

// The hex needle in ConfigStrings spells this name as four digits a character (0042 for B, 006f
// for o), so the two must change together.
const std::u16string  kForeignName = u"BootOrder";

// The driver stays resident in a real boot; here its two blocks go back with the input's POST.
void
FreeModule ()
{
  FreePool (mSetupPrivate);
  FreePool (mSetupDevicePaths);
  mSetupPrivate     = nullptr;
  mSetupDevicePaths = nullptr;
}

// One process runs many inputs, so these globals would otherwise carry over from the last one.
// Nothing is freed here: FreeModule has to run first, and it alone clears mSetupDevicePaths.
void
ResetModule ()
{
  mSetupPrivate               = nullptr;
  mSetupStringHandle          = nullptr;
  mQuestionHandlersRegistered = FALSE;
  mQuestionDispatch           = nullptr;
  mPlatformData               = nullptr;
  mPasswordChanged            = FALSE;
}

void
StartDriver (const std::function<void ()> &BeforeCore = {})
{
  StartDxePost (nullptr, [&] {
    QzHost::HostSmm ().SetAbsent (true);
    if (BeforeCore) {
      BeforeCore ();
    }
  });
  // Must come before the entry point, which would otherwise start from the previous input's state.
  ResetModule ();
  FUZZ_CHECK (SetupFormsDxeEntryPoint (Core ().CoreImageHandle (), Core ().SystemTable ()) == EFI_SUCCESS, "entry failed");
}

// Pairs bytes little-endian and drops an odd last byte. A zero unit becomes '0', so the string
// holds no early terminator and its size is the length the driver sees: 41 00 00 00 05 gives "A0".
std::u16string
Text (FuzzInput &In, size_t Max)
{
  Bytes           Raw = In.Field (Max * 2);
  std::u16string  Out;
  for (size_t I = 0; I + 1 < Raw.size (); I += 2) {
    char16_t  C = (char16_t)(Raw[I] | (Raw[I + 1] << 8));
    Out += (C == 0) ? u'0' : C;
  }
  return Out;
}

// A header naming a store the form set declares (or the foreign variable), with a fuzzed tail.
std::u16string
Request (FuzzInput &In, SETUP_FORM_SET_INDEX FormSet)
{
  // Half the requests are raw text, usually without any valid header.
  if (In.Bool ()) {
    return Text (In, 512);
  }
  const EFI_GUID  *Guid = &gEfiGlobalVariableGuid;
  std::u16string  Name  = kForeignName;
  // The count test comes first because a form set without stores would make the modulo below
  // divide by zero; such a form set gets the foreign name.
  if ((gSetupFormSetStores[FormSet].Count > 0) && In.Bool ()) {
    const auto  &Store = gSetupStoreCatalogue[gSetupFormSetStores[FormSet].StoreIndex[In.U8 () % gSetupFormSetStores[FormSet].Count]];
    Guid = Store.Guid;
    Name = Store.Name;
  }
  std::u16string  Header = u"GUID=";
  const char      *Digits = "0123456789abcdef";
  // The GUID goes out byte by byte in memory order, high nibble first, so one that starts 8be4df61
  // is written 61dfe48b.
  for (size_t I = 0; I < sizeof (EFI_GUID); I++) {
    Header += (char16_t)Digits[((const UINT8 *)Guid)[I] >> 4];
    Header += (char16_t)Digits[((const UINT8 *)Guid)[I] & 15];
  }
  Header += u"&NAME=";
  for (char16_t C : Name) {
    for (int Shift = 12; Shift >= 0; Shift -= 4) {
      Header += (char16_t)Digits[(C >> Shift) & 15];
    }
  }
  return Header + Text (In, 256);
}

void
ConfigStrings (FuzzInput &In)
{
  StartDriver ();
  Bytes  Foreign = { 1, 0, 2, 0 };
  FUZZ_CHECK (SetVariable (kForeignName, gEfiGlobalVariableGuid, kNvBsRt, Foreign) == EFI_SUCCESS, "put BootOrder");
  // All requests of an input share one POST, so a later one meets the state an earlier one left.
  // Each pass takes at least the row byte, which ends the loop.
  while (!In.Empty ()) {
    UINT8                     Row     = In.U8 () % SETUP_FORM_SET_ROWS;
    SETUP_FORMS_PRIVATE_DATA  *Private = &mSetupPrivate[Row];
    std::u16string            Config  = Request (In, mSetupFormSets[Row].Index);
    EFI_STRING                Progress = nullptr, Results = nullptr;
    if (In.Bool ()) {
      EFI_STATUS  Status = Private->ConfigAccess.ExtractConfig (&Private->ConfigAccess, Config.data (), &Progress, &Results);
      // Progress may equal the end of the string, meaning all of it was consumed. It starts as
      // nullptr, so a call that never sets it fails here. An error status alone is a legitimate
      // refusal.
      FUZZ_CHECK ((Progress >= Config.data ()) && (Progress <= Config.data () + Config.size ()), "Progress outside the request");
      if (Results != nullptr) {
        FUZZ_CHECK (!EFI_ERROR (Status), "results with an error");
        FUZZ_CHECK (std::u16string (Results).find (u"NAME=0042006f006f0074004f0072006400650072") == std::u16string::npos,
                    "a foreign variable was extracted");
        gBS->FreePool (Results);
      }
    } else {
      Private->ConfigAccess.RouteConfig (&Private->ConfigAccess, Config.data (), &Progress);
      FUZZ_CHECK ((Progress >= Config.data ()) && (Progress <= Config.data () + Config.size ()), "Progress outside the config");
    }
    // Checked after both branches, so an extraction that writes is caught as well as a routing.
    FUZZ_CHECK (VariableBytes (kForeignName, gEfiGlobalVariableGuid) == Foreign, "a foreign variable was written");
  }
}

void
PackageListWalk (FuzzInput &In)
{
  DxeInput    Input = BeginDxeInput ();
  Bytes       List  = In.Rest ();
  LIST_ENTRY  *Head = (LIST_ENTRY *)AllocateZeroPool (sizeof (LIST_ENTRY));
  FUZZ_CHECK (Head != nullptr, "no pool");
  // An empty list is a head that points to itself; the loop below relies on that when the walk
  // collects nothing.
  InitializeListHead (Head);
  CollectVarStoresOfList (List.data (), List.size (), Head);
  for (LIST_ENTRY *Node = GetFirstNode (Head); !IsNull (Head, Node); Node = GetNextNode (Head, Node)) {
    // The cast needs the list link to be the first member of the record.
    FUZZ_CHECK (StrLen (((SETUP_VAR_STORE_RECORD *)Node)->Name) > 0, "a record without a name");
  }
  FreeSetupVarStores (Head);
}

EFI_STATUS EFIAPI
PostText (IN UINT32 SettingId, IN CHAR16 *Text)
{
  FUZZ_CHECK (Text != nullptr, "NULL text posted");
  // StrLen runs to the terminator, so text without one is read past its buffer here.
  FUZZ_CHECK (StrLen (Text) < 0x10000, "unbounded text");
  return EFI_SUCCESS;
}
SETTING_TEXT_PROTOCOL  mSettingText = { PostText };

struct READ_VARIABLE { const char16_t *Name; const EFI_GUID *Guid; };
const READ_VARIABLE  kRead[] = {
  { u"QZ_TAGS", &gQzVendorVariableGuid },        { u"FactoryConfig", &gFactoryDataVariableGuid },
  { u"BuildId", &gFactoryDataVariableGuid },      { u"QZ_MUD", &gFactoryDataVariableGuid },
  { u"E83D2AA9", &gFactoryDataVariableGuid },     { BORN_ON_DATE_VARIABLE_NAME, &gBornOnDateVariableGuid },
  { BIOS_INSTALL_DATE_VARIABLE_NAME, &gQzVendorVariableGuid }, { PLATFORM_SUPPORT_VARIABLE_NAME, &gQzVendorVariableGuid },
  { SETUP_MEM_FLAGS_VARIABLE_NAME, &gQzVendorVariableGuid },   { HDD_OPTIONS_VARIABLE_NAME, &gQzVendorVariableGuid },
};

// Variables and records go in before the two protocols, so whatever waits for those finds its data
// in place.
void
SystemInformation (FuzzInput &In)
{
  StartDriver ();
  for (const auto &Var : kRead) {
    if (In.Bool ()) {
      SetVariable (Var.Name, *Var.Guid, kNvBsRt, In.Field (600));
    }
  }
  // Records as producers add them; the protocol refuses what is not a structure.
  auto  &Smbios = QzHost::HostSmbios ().Protocol;
  for (UINT8 Count = In.U8 () % 12; (Count > 0) && !In.Empty (); Count--) {
    Bytes  Record = In.Field (256);
    // Six bytes are the 4-byte SMBIOS header plus two, the least for which the clamps below agree.
    if (Record.size () < 6) {
      continue;
    }
    // The length byte is held between 4 and the size less two: in a 10-byte record 0xFF becomes 8
    // and 1 becomes 4. What follows the formatted area serves as its strings.
    Record[1] = (UINT8)std::min<size_t> (Record[1], Record.size () - 2);
    Record[1] = std::max<UINT8> (Record[1], 4);
    // Two NULs end the string area, whatever the fuzzed bytes before them hold.
    Record.push_back (0);
    Record.push_back (0);
    // The reserved value asks for a free handle; Add writes the assigned one back, so it is set
    // anew for each record.
    EFI_SMBIOS_HANDLE  Handle = SMBIOS_HANDLE_PI_RESERVED;
    Smbios.Add (&Smbios, nullptr, &Handle, (EFI_SMBIOS_TABLE_HEADER *)Record.data ());
  }
  EFI_HANDLE  Handle = nullptr;
  Core ().InstallProtocol (&Handle, gSettingTextProtocolGuid, &mSettingText);
  // Cleared so that the second protocol gets a handle of its own.
  Handle = nullptr;
  Core ().InstallProtocol (&Handle, gInfoPublishTriggerProtocolGuid, nullptr);
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  switch (In.U8 () % 3) {
    case 0:
      ConfigStrings (In);
      FreeModule ();
      break;
    // This mode never runs the driver's entry, so there are no blocks for FreeModule to release.
    case 1:
      PackageListWalk (In);
      break;
    default:
      SystemInformation (In);
      FreeModule ();
      break;
  }
  return 0;
}
