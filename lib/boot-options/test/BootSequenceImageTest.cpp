/** @file  BootSequenceDxe's host image carries this library and runs RunLibraryConstructors before
           its module entry: the constructors' platform-feature retry notify, with the driver's
           base name, is armed once the image has started. The image holds the whole library, not
           only what its entry references: every function the library build defines is in the
           image's symbol table. **/
#include <gtest/gtest.h>
#include <HostDxe.h>
#include <PlatformFeature.h>

#include <set>
#include <string>

#include "ElfSymbols.h"

using namespace QzHost;
using namespace ElfSymbols;

namespace {

TEST (BootSequenceDxeImage, ConstructorsRunBeforeTheEntry)
{
  HostPlatformReset ();
  DxeCore     &Core  = HostDxe ().Core ();
  EFI_HANDLE  Image  = nullptr;
  ASSERT_EQ (HostDxe ().LoadAndStartFile ("BootSequenceDxe", QZ_BOOT_SEQUENCE_SO, &Image), EFI_SUCCESS);

  bool  Armed = false;
  for (const auto &Notify : Core.mNotifies) {
    if (!GuidEqual (Notify.second->Guid, gPlatformFeatureProtocolGuid)) {
      continue;
    }
    DxeCore::EventRecord  *Event = Core.FindEvent (Notify.second->Event);
    ASSERT_NE (Event, nullptr);
    Armed = (Event->Context != nullptr) && (std::u16string ((const char16_t *)Event->Context) == u"BootSequenceDxe") &&
            (Core.ImageOfAddress ((const void *)Event->Notify) == "BootSequenceDxe");
  }
  EXPECT_TRUE (Armed) << "the image's own retry notify waits for the platform-feature protocol";
}

TEST (BootSequenceDxeImage, CarriesEveryFunctionOfTheLibraryBuild)
{
  const Bytes            Image   = ReadFile (QZ_BOOT_SEQUENCE_SO);
  const Bytes            Archive = ReadFile (QZ_BOOT_OPTIONS_ARCHIVE);
  std::set<std::string>  InImage = DefinedFunctions (Image.data (), Image.size (), false);
  std::set<std::string>  InLibrary = ArchiveFunctions (Archive);

  ASSERT_FALSE (InLibrary.empty ());
  for (const std::string &Symbol : InLibrary) {
    EXPECT_TRUE (InImage.count (Symbol) != 0) << BaseName (Symbol) << " (" << Symbol << ") is not in the image";
  }

  // By name, the library's functions across its parts, whatever their overloads are.
  std::set<std::string>  Names = BaseNames (InImage);
  static const char *const  kNamed[] = {
    // utilities and load options
    "RunLibraryConstructors", "RetryLocateServiceNotify", "AddProtocolNotify", "SignalProtocolGuid",
    "FreePoolAndNull", "AllocateZeroPoolToSlot", "GetVariableAlloc", "HiiGetStringWithFallback",
    "IsBufferEqual", "CopyMemBounded", "InitializeLoadOption", "LoadOptionToVariable", "VariableToLoadOption",
    "ReadBootOption", "GetFreeOptionNumber", "InsertIntoOrderVariable", "AddLoadOptionVariable",
    "RemoveFromOrderVariable", "RemoveOptionFromOrder", "FindLoadOptionIndex", "GetBootOrderOptions",
    "GetBootOrderSortKey", "RebuildBootOrder",
    // fast boot, predicates, SMM buffers
    "IsFastBoot", "IsNetworkBootEnabled", "IsDevicePathEqual", "IsIpv4DevicePath", "IsIpv6DevicePath",
    "HasWifiNode", "HasUsbNode", "FindSataNode", "FindNvmeNode", "IsNetworkBootOption", "IsUsbBootOption",
    "IsCdromBootOption", "IsBootOptionTypeEnabled", "IsBootOptionDisabledInList", "LoadBootListCache",
    "MatchOptionDevicePath", "IsDevicePathWithin", "ExpandHdShortForm", "ConnectAllControllersOnce",
    "FindOptionBlockIo", "IsProtectedDescription", "LocateSmmCommunication", "SmmRegionAllocate",
    "SmmRegionAllocateCopy", "SmmRegionCommunicate", "SmmRegionReleaseAll",
    // descriptions, UEFI refresh
    "GetUsbDescription", "GetNvmeDescription", "GetNvmeControllerName", "GetProvidedDescription",
    "GetMiscDescription", "GetLoadFileControllerName", "TrimTrailingSpaces", "RefreshUefiBootOptions",
    "EnumerateBootCandidates", "ReconcileManagedUefiOptions", "ReconcileShortFormOption",
    "TakeMatchingCandidate", "RemoveCandidateAt", "BackupOptionAs", "FindUefiClassNode", "LookupHddpCache",
    // legacy options
    "RefreshLegacyBootOptions", "BootLegacyOption", "CreateLegacyBootOption", "BuildBbsDescription",
    "FindAhciDevicePath", "FindNvmeDevicePath", "FindPciDevicePath", "IsDevicePathOfPciIo",
    "ReconcileManagedLegacyOptions", "DeleteInvalidLegacyOptions", "DeleteStaleLegacyHddOptions",
    "DeleteLegacyBootOption", "FindLegacyOptionIndex", "UpdateLegacyBootOption", "CompareLegacyOptions",
    "SetBbsPriorities", "AssignClassBbsPriorities", "RemoveLoadOptionAt", "GetLegacyEntryEnabled",
    "FindLegacyClassNode", "IsBbsEntryBootable", "GetElToritoCatalog", "GetUsbPeripheralType",
  };
  for (const char *Name : kNamed) {
    EXPECT_TRUE (Names.count (Name) != 0) << Name << " is not in the image";
  }
}

}  // namespace
