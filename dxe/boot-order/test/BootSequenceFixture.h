/** @file  Shared fixture of the BootSequenceDxe tests: the boot-option library's fixture (a fresh
           simulated POST with the library constructors run, variable, device-path and record
           builders) plus the driver's internal header, for tests that link the driver's objects
           (white-box), and the fast-boot conditions of the simulated machine. **/
#pragma once
#include "BootOptionsFixture.h"
#include <HostServices.h>
#include <HostStandardDoubles.h>
#include <CmosBank2.h>
#include <FullBootRequired.h>
#include <SetupVariables.h>
#include "BootSequenceInternal.h"

namespace BootSequenceTest {

using namespace BootOptionsTest;

// CMOS bank-2 0x6B bit 0: with no marker and no boot-mode query this makes IsFastBoot TRUE.
inline void ArmFastBoot (bool Armed = true)
{
  QzHost::HostMachine ().Cmos ().SetCell (2, CMOS_FAST_BOOT_FLAGS, Armed ? FAST_BOOT_FLAG_ARMED : 0);
}

inline size_t FullBootMarkers () { return Core ().HandlesWith (gFullBootRequiredProtocolGuid).size (); }

// QZ_SecurityOptions with byte 7 (boot order editable) as given.
inline void PutSecurityOptions (uint8_t BootOrderEditable)
{
  Bytes  Options (SECURITY_OPTIONS_SIZE, 0);
  Options[7] = BootOrderEditable;
  PutVar (SECURITY_OPTIONS_VARIABLE_NAME, gQzVendorVariableGuid, Options);
}

// A readable UEFI boot option Boot#### on a file path of its own.
inline void PutBootOption (UINT16 Number, UINT32 ExtAttributes = 0)
{
  Bytes  FilePath = Path ({ FileNode (u"\\EFI\\BOOT\\BOOTX64.EFI") });
  PutVar (BootName (Number), gEfiGlobalVariableGuid,
          Concat ({ LoadOptionImage (LOAD_OPTION_ACTIVE, u"Option " + QzHost::Widen (std::to_string (Number)), FilePath),
                    Trailer (ExtAttributes) }));
}

inline Bytes Ucs2z (const std::u16string &Text) { return Utf16z (Text); }

// White-box tests: what the driver keeps for one boot is dropped before the next POST's pool.
inline void ReleaseBootState ()
{
  for (UINTN Kind = 0; Kind < CLASS_KIND_COUNT; Kind++) {
    CLASS_KIND_STATE  *State = &mClassState[Kind];
    FreePlainEntries (State->PlainEntries, State->PlainCount);
    FreePoolAndNull ((VOID **)&State->ClassEntries);
    LIST_ENTRY  *List = State->ModuleList;
    while ((List != nullptr) && !IsListEmpty (List)) {
      LIST_ENTRY  *Link = GetFirstNode (List);
      RemoveEntryList (Link);
      FreePool (BASE_CR (Link, BOOT_CLASS_NODE, Link));
    }
    FreePoolAndNull ((VOID **)&State->ModuleList);
    *State = {};
  }
  ResetOrderTextState ();
  mUefiBootOptionsRefreshed = FALSE;
  mLegacyBbsInfoAvailable   = FALSE;
  // The library's boot-list cache is this POST's pool too: dropped by a reload that finds
  // nothing, with the variables put back afterwards.
  std::vector<std::pair<std::u16string, Bytes>>  Kept;
  for (const char16_t *Name : { u"QZ_LegacyBootOrder", u"QZ_UefiBootOrder", u"QZ_BootOptions" }) {
    if (HasVar (Name, gQzVendorVariableGuid)) {
      Kept.emplace_back (Name, GetVar (Name, gQzVendorVariableGuid));
      Store ().Erase (Name, gQzVendorVariableGuid);
    }
  }
  LoadBootListCache (TRUE);
  for (const auto &[Name, Data] : Kept) {
    PutVar (Name, gQzVendorVariableGuid, Data);
  }
}

// Installations of Guid in this POST's log from position From (the signals are installations).
inline size_t SignalsSince (const EFI_GUID &Guid, size_t From)
{
  size_t  Count = 0;
  for (size_t Index = From; Index < Core ().InstallLog ().size (); Index++) {
    const auto  &Entry = Core ().InstallLog ()[Index];
    Count += ((Entry.What == QzHost::DxeCore::Install::Kind::Install) && QzHost::GuidEqual (Entry.Protocol, Guid)) ? 1 : 0;
  }
  return Count;
}

// A fresh POST where the texts and disk maps have their receivers (the setting-text double, the
// disk-map SMM handler); what an earlier test's POST left in the driver's state is forgotten,
// its pool being gone.
inline void StartPublishingPost ()
{
  StartPost ([] {
    QzHost::InstallDoubleEachPost (gSettingTextProtocolGuid, &QzHost::SettingTextDouble ());
    QzHost::RegisterDiskMapSmmHandler ();
  });
  ZeroMem (mClassState, sizeof (mClassState));
  ReleaseBootState ();
}

}  // namespace BootSequenceTest
