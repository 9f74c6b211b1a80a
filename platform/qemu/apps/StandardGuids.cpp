/** @file  QzStandardGuidsApp: a test application that checks every standard GUID of platform/uefi
           against stock OVMF: each is found where OVMF installs it, and the members of what is
           found behave as their layout says. A mistyped GUID fails its Found check; a wrong
           member order or field offset fails a probe.

             QzStandardGuidsApp.efi [vga] [usb] [esp]

           "vga", "usb" and "esp" say the machine has a display, USB devices and a GPT disk with
           an EFI system partition, so the rows that need them are checked too. Every GUID defined in platform/uefi has a row here (a host test
           holds the table to that). **/
#include "StandardGuidsInternal.h"
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <PrintLib.h>
#include <TestKit.h>
#include <ConfigurationTableLib.h>
#include <Guid/AcpiVariable.h>
#include <Guid/DxeServices.h>
#include <Guid/EventGroup.h>
#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Guid/GlobalVariable.h>
#include <Guid/HobList.h>
#include <Guid/MemoryTypeInformation.h>
#include <Guid/PiSmmCommunicationRegionTable.h>
#include <Guid/SmramMemoryReserve.h>
#include <IndustryStandard/SmBios.h>
#include <Pi/PiHob.h>
#include <UefiGpt.h>
#include <UefiHii.h>
#include <Guid/HiiTianoExtension.h>
#include <Protocol/BlockIo.h>
#include <Protocol/BootLogo.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/DiskIo.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/EdidActive.h>
#include <Protocol/EdidDiscovered.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiPackageList.h>
#include <Protocol/HiiString.h>
#include <Protocol/LegacyBios.h>
#include <Protocol/LegacyRegion2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadFile2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Pcd.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/DxeSmmReadyToLock.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/RegularExpression.h>
#include <Protocol/SimpleNetwork.h>
#include <Protocol/Variable.h>
#include <Protocol/VariableWrite.h>
#include <Protocol/WatchdogTimer.h>
#include <Ppi/Capsule.h>
#include <Ppi/EndOfPeiPhase.h>
#include <Ppi/MasterBootMode.h>
#include <Ppi/MemoryDiscovered.h>
#include <Ppi/Reset.h>
#include <Ppi/Reset2.h>
#include <Ppi/SecPlatformInformation.h>
#include <Ppi/Smbus2.h>
#include <Ppi/Stall.h>
#include <Protocol/PiPcd.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/Smbios.h>
#include <Protocol/SmmCommunication.h>
#include <Protocol/StatusCode.h>
#include <Protocol/StorageSecurityCommand.h>
#include <Protocol/UsbIo.h>

// Walks one table of GUIDs, looks each one up the way its kind demands and, where a row has a
// probe, goes on to use what the GUID names. StandardGuidsEntry turns the command line into three
// machine flags and hands them with each row to CheckRow, which does the lookup and decides
// whether the probe runs. Probes take no arguments and return nothing, so their results reach the
// outcome only through TestKit's records. TestKitBegin must therefore come before the first row
// and TestKitEnd after the last, since its result decides the exit status.
#define EVENT_GROUP  "an event group: signalled, never installed"
// This reason holds only while the test machine is started without a network device. The rows that
// use it get no lookup, so giving the machine one means choosing a new kind for them, not just
// editing the text.
#define NO_NETWORK   "no network device in these runs"
#define PEI_ONLY     "a PPI of the PEI phase"
#define NO_REGEX     "Debian's OVMF has no regular-expression driver"

// Every driver binding OVMF's driver model drivers install: its ImageHandle is the driver's
// loaded image and its DriverBindingHandle the handle it was found on. A wrong offset of either
// member reads a neighbouring field and fails one of the two counts.
STATIC VOID
ProbeDriverBinding (VOID)
{
  UINTN           Count;
  EFI_HANDLE      *Handles;
  // Both counters are compared with Count, the number of handles located, and not with the number
  // of bindings that could be opened. A handle that the loop skips thus still counts against both
  // checks.
  UINTN           Imaged    = 0;
  UINTN           OwnHandle = 0;
  // Through a pointer, so that the row below stays the only "&guid," the coverage host test sees.
  CONST EFI_GUID  *Guid = &gEfiDriverBindingProtocolGuid;

  // LocateHandleBuffer allocates the handle array from pool and leaves it to the caller, hence the
  // FreePool after the loop. On failure there is no array to release, so returning at once leaks
  // nothing.
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, Guid, NULL, &Count, &Handles))) {
    return;  // Found.DriverBinding has failed already
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DRIVER_BINDING_PROTOCOL  *Binding;
    EFI_LOADED_IMAGE_PROTOCOL    *Image;
    // Skipping keeps a missing interface from being dereferenced without hiding it: with 30
    // handles and one that fails here, neither counter can pass 29, and both checks fail with "29
    // of 30" at best.
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], Guid, (VOID **)&Binding)) || (Binding == NULL)) {
      continue;
    }
    // The NULL test comes first because HandleProtocol needs a real handle. Asking the image
    // handle for the loaded image protocol is what gives the check its strength: a value read from
    // a neighbouring field may well be non-NULL, but it would not be a handle that carries this
    // protocol. Image itself is not used afterwards; only the status matters.
    if ((Binding->ImageHandle != NULL) &&
        !EFI_ERROR (gBS->HandleProtocol (Binding->ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Image)))
    {
      Imaged++;
    }
    // The handle being visited is the expected value, so no second lookup is needed: a binding
    // found on Handles[3] has to name Handles[3], and any other value leaves OwnHandle one short.
    if (Binding->DriverBindingHandle == Handles[Index]) {
      OwnHandle++;
    }
  }
  FreePool (Handles);
  // Without Count > 0 an empty result would pass, as 0 equals 0. The casts match the arguments to
  // %u, which takes a 32-bit value in PrintLib formats, while UINTN is 64 bits wide on 64-bit
  // machines.
  TestKitCheck ("DriverBinding.ImageHandle", (Count > 0) && (Imaged == Count),
                "%u of %u name a loaded image as their ImageHandle", (UINT32)Imaged, (UINT32)Count);
  TestKitCheck ("DriverBinding.DriverBindingHandle", (Count > 0) && (OwnHandle == Count),
                "%u of %u are installed on their DriverBindingHandle", (UINT32)OwnHandle, (UINT32)Count);
}

// Rows run from top to bottom, and each holds a name, a GUID, a kind, an optional probe and an
// optional reason. The name becomes part of the check name "Found.<Name>", so it should stay
// unique and short enough for the buffer in CheckRow. A GuidNotInstalled row is neither looked up
// nor probed: it keeps the table complete and tells the reader why nothing can be found. When a
// GUID can be found only on some machines, give it a kind tied to an argument, or runs without the
// device will fail.
STATIC CONST STANDARD_GUID_ROW  mRows[] = {
  // Images and device paths
  { "LoadedImage", &gEfiLoadedImageProtocolGuid, GuidProtocol, ProbeLoadedImage, NULL },
  { "LoadedImageDevicePath", &gEfiLoadedImageDevicePathProtocolGuid, GuidProtocol, ProbeLoadedImageDevicePath, NULL },
  { "DevicePath", &gEfiDevicePathProtocolGuid, GuidProtocol, NULL, NULL },
  { "DevicePathToText", &gEfiDevicePathToTextProtocolGuid, GuidProtocol, ProbeDevicePathToText, NULL },
  { "DevicePathFromText", &gEfiDevicePathFromTextProtocolGuid, GuidProtocol, ProbeDevicePathFromText, NULL },
  // Installed by OVMF: each of its UEFI driver model drivers installs one.
  { "DriverBinding", &gEfiDriverBindingProtocolGuid, GuidProtocol, ProbeDriverBinding, NULL },
  { "ComponentName2", &gEfiComponentName2ProtocolGuid, GuidProtocol, ProbeComponentName2, NULL },
  { "ComponentName", &gEfiComponentNameProtocolGuid, GuidProtocol, ProbeComponentName, NULL },
  // Consoles
  { "SimpleTextOut", &gEfiSimpleTextOutProtocolGuid, GuidProtocol, ProbeSimpleTextOut, NULL },
  { "SimpleTextIn", &gEfiSimpleTextInProtocolGuid, GuidProtocol, ProbeSimpleTextIn, NULL },
  { "SimpleTextInputEx", &gEfiSimpleTextInputExProtocolGuid, GuidProtocol, ProbeSimpleTextInEx, NULL },
  { "GraphicsOutput", &gEfiGraphicsOutputProtocolGuid, GuidProtocolWithVga, ProbeGraphicsOutput, NULL },
  { "EdidDiscovered", &gEfiEdidDiscoveredProtocolGuid, GuidNotInstalled, NULL,
    "OVMF's QEMU video driver publishes no EDID" },
  { "EdidActive", &gEfiEdidActiveProtocolGuid, GuidNotInstalled, NULL, "OVMF's QEMU video driver publishes no EDID" },
  { "BootLogo", &gEfiBootLogoProtocolGuid, GuidProtocol, NULL, NULL },
  // Storage and files
  { "BlockIo", &gEfiBlockIoProtocolGuid, GuidProtocol, ProbeBlockIo, NULL },
  { "DiskIo", &gEfiDiskIoProtocolGuid, GuidProtocol, ProbeDiskIo, NULL },
  { "DiskInfo", &gEfiDiskInfoProtocolGuid, GuidProtocol, ProbeDiskInfo, NULL },
  { "DiskInfoAhciInterface", &gEfiDiskInfoAhciInterfaceGuid, GuidValue, NULL, "read by the DiskInfo probe" },
  { "DiskInfoIdeInterface", &gEfiDiskInfoIdeInterfaceGuid, GuidNotInstalled, NULL, "no IDE controller on q35" },
  { "DiskInfoNvmeInterface", &gEfiDiskInfoNvmeInterfaceGuid, GuidNotInstalled, NULL, "no NVMe device in these runs" },
  { "DiskInfoScsiInterface", &gEfiDiskInfoScsiInterfaceGuid, GuidNotInstalled, NULL, "no SCSI device in these runs" },
  { "DiskInfoUsbInterface", &gEfiDiskInfoUsbInterfaceGuid, GuidNotInstalled, NULL, "no USB storage in these runs" },
  { "SimpleFileSystem", &gEfiSimpleFileSystemProtocolGuid, GuidProtocol, ProbeSimpleFileSystem, NULL },
  { "FileInfo", &gEfiFileInfoGuid, GuidFileInfoType, NULL, NULL },  // in ProbeSimpleFileSystem
  { "FileSystemInfo", &gEfiFileSystemInfoGuid, GuidFileInfoType, ProbeFileSystemInfo, NULL },
  { "FileSystemVolumeLabelInfo", &gEfiFileSystemVolumeLabelInfoIdGuid, GuidFileInfoType, ProbeVolumeLabel, NULL },
  // The partition driver marks EFI system partitions with their type GUID.
  { "PartTypeSystemPart", &gEfiPartTypeSystemPartGuid, GuidProtocolWithEsp, ProbeSystemPartition, NULL },
  { "PartTypeLegacyMbr", &gEfiPartTypeLegacyMbrGuid, GuidNotInstalled, NULL,
    "a GPT partition type; no legacy MBR partition in these runs" },
  { "LoadFile", &gEfiLoadFileProtocolGuid, GuidNotInstalled, NULL, NO_NETWORK },
  { "LoadFile2", &gEfiLoadFile2ProtocolGuid, GuidNotInstalled, NULL, "only with an initrd given to QEMU" },
  { "FirmwareVolume2", &gEfiFirmwareVolume2ProtocolGuid, GuidProtocol, ProbeFirmwareVolume2, NULL },
  // HII and Setup
  { "HiiDatabase", &gEfiHiiDatabaseProtocolGuid, GuidProtocol, ProbeHiiDatabase, NULL },
  { "HiiString", &gEfiHiiStringProtocolGuid, GuidProtocol, ProbeHiiString, NULL },
  { "HiiConfigRouting", &gEfiHiiConfigRoutingProtocolGuid, GuidProtocol, ProbeHiiConfigRouting, NULL },
  { "HiiFont", &gEfiHiiFontProtocolGuid, GuidProtocol, NULL, NULL },
  { "HiiImage", &gEfiHiiImageProtocolGuid, GuidProtocol, NULL, NULL },
  { "HiiConfigAccess", &gEfiHiiConfigAccessProtocolGuid, GuidProtocol, NULL, NULL },
  { "HiiPackageList", &gEfiHiiPackageListProtocolGuid, GuidProtocol, NULL, NULL },
  { "FormBrowser2", &gEfiFormBrowser2ProtocolGuid, GuidProtocol, NULL, NULL },
  { "HiiPlatformSetupFormset", &gEfiHiiPlatformSetupFormsetGuid, GuidNotInstalled, NULL,
    "a form-set class GUID inside IFR" },
  { "IfrTiano", &gEfiIfrTianoGuid, GuidNotInstalled, NULL, "the GUID of vendor IFR opcodes" },
  // SMBIOS, PCDs, status codes
  { "Smbios", &gEfiSmbiosProtocolGuid, GuidProtocol, ProbeSmbios, NULL },
  { "Smbios3Table", &gEfiSmbios3TableGuid, GuidConfigTable, ProbeSmbios3Table, NULL },
  // OVMF's SMBIOS driver publishes the 32-bit entry point too, beside QEMU's 64-bit one.
  { "SmbiosTable", &gEfiSmbiosTableGuid, GuidConfigTable, ProbeSmbiosTable, NULL },
  { "Pcd", &gPcdProtocolGuid, GuidProtocol, ProbePcd, NULL },
  { "PiPcd", &gEfiPcdProtocolGuid, GuidProtocol, ProbePiPcd, NULL },
  { "StatusCodeRuntime", &gEfiStatusCodeRuntimeProtocolGuid, GuidProtocol, NULL, NULL },
  // Absent from OVMF_CODE_4M, whose build has neither SMM nor a CSM
  { "SmmCommunication", &gEfiSmmCommunicationProtocolGuid, GuidNotInstalled, NULL, "OVMF_CODE_4M has no SMM" },
  { "PiSmmCommunicationRegionTable", &gEdkiiPiSmmCommunicationRegionTableGuid, GuidNotInstalled, NULL,
    "OVMF_CODE_4M has no SMM" },
  { "LegacyBios", &gEfiLegacyBiosProtocolGuid, GuidNotInstalled, NULL, "Debian's OVMF has no CSM" },
  { "LegacyRegion2", &gEfiLegacyRegion2ProtocolGuid, GuidNotInstalled, NULL, "Debian's OVMF has no CSM" },
  { "StorageSecurityCommand", &gEfiStorageSecurityCommandProtocolGuid, GuidProtocol, NULL, NULL },
  // Buses
  { "PciRootBridgeIo", &gEfiPciRootBridgeIoProtocolGuid, GuidProtocol, ProbePciRootBridgeIo, NULL },
  { "PciIo", &gEfiPciIoProtocolGuid, GuidProtocol, ProbePciIo, NULL },
  { "UsbIo", &gEfiUsbIoProtocolGuid, GuidProtocolWithUsb, ProbeUsbIo, NULL },
  // Tables, HOBs and variables
  { "DxeServicesTable", &gEfiDxeServicesTableGuid, GuidConfigTable, ProbeDxeServicesTable, NULL },
  { "HobList", &gEfiHobListGuid, GuidConfigTable, ProbeHobList, NULL },
  { "MemoryTypeInformation", &gEfiMemoryTypeInformationGuid, GuidHob, NULL, NULL },
  { "HobMemoryAllocStack", &gEfiHobMemoryAllocStackGuid, GuidHob, NULL, NULL },
  { "HobMemoryAllocModule", &gEfiHobMemoryAllocModuleGuid, GuidHob, NULL, NULL },
  { "HobMemoryAllocBspStore", &gEfiHobMemoryAllocBspStoreGuid, GuidNotInstalled, NULL, "Itanium only" },
  { "SmmPeiSmramMemoryReserve", &gEfiSmmPeiSmramMemoryReserveGuid, GuidNotInstalled, NULL, "OVMF_CODE_4M has no SMM" },
  { "AcpiVariable", &gEfiAcpiVariableGuid, GuidNotInstalled, NULL, "made by SMM S3 support, absent without SMM" },
  { "GlobalVariable", &gEfiGlobalVariableGuid, GuidVariableVendor, ProbeGlobalVariables, NULL },
  // Architectural protocols of the DXE core
  { "VariableArch", &gEfiVariableArchProtocolGuid, GuidProtocol, NULL, NULL },
  { "VariableWriteArch", &gEfiVariableWriteArchProtocolGuid, GuidProtocol, NULL, NULL },
  { "WatchdogTimerArch", &gEfiWatchdogTimerArchProtocolGuid, GuidProtocol, NULL, NULL },
  // Installed by OVMF's boot manager when it signals EndOfDxe, whatever the SMM support.
  { "DxeSmmReadyToLock", &gEfiDxeSmmReadyToLockProtocolGuid, GuidProtocol, NULL, NULL },
  // Regular expressions
  { "RegularExpression", &gEfiRegularExpressionProtocolGuid, GuidNotInstalled, NULL, NO_REGEX },
  { "RegexSyntaxTypePerl", &gEfiRegexSyntaxTypePerlGuid, GuidNotInstalled, NULL, NO_REGEX },
  { "RegexSyntaxTypePosixExtended", &gEfiRegexSyntaxTypePosixExtendedGuid, GuidNotInstalled, NULL, NO_REGEX },
  { "RegexSyntaxTypeEcma262", &gEfiRegexSyntaxTypeEcma262Guid, GuidNotInstalled, NULL, NO_REGEX },
  // Network: these runs have no network device (-net none)
  { "SimpleNetwork", &gEfiSimpleNetworkProtocolGuid, GuidNotInstalled, NULL, NO_NETWORK },
  { "ManagedNetworkServiceBinding", &gEfiManagedNetworkServiceBindingProtocolGuid, GuidNotInstalled, NULL, NO_NETWORK },
  { "ManagedNetwork", &gEfiManagedNetworkProtocolGuid, GuidNotInstalled, NULL, NO_NETWORK },
  { "Ip4Config2", &gEfiIp4Config2ProtocolGuid, GuidNotInstalled, NULL, NO_NETWORK },
  // PPIs: the PEI phase is over before any of this runs
  { "SecPlatformInformationPpi", &gEfiSecPlatformInformationPpiGuid, GuidNotInstalled, NULL, PEI_ONLY },
  { "PeiMasterBootModePpi", &gEfiPeiMasterBootModePpiGuid, GuidNotInstalled, NULL, PEI_ONLY },
  { "PeiMemoryDiscoveredPpi", &gEfiPeiMemoryDiscoveredPpiGuid, GuidNotInstalled, NULL, PEI_ONLY },
  { "EndOfPeiSignalPpi", &gEfiEndOfPeiSignalPpiGuid, GuidNotInstalled, NULL, PEI_ONLY },
  { "PeiCapsulePpi", &gEfiPeiCapsulePpiGuid, GuidNotInstalled, NULL, PEI_ONLY },
  { "PeiResetPpi", &gEfiPeiResetPpiGuid, GuidNotInstalled, NULL, PEI_ONLY },
  { "PeiReset2Ppi", &gEfiPeiReset2PpiGuid, GuidNotInstalled, NULL, PEI_ONLY },
  { "PeiSmbus2Ppi", &gEfiPeiSmbus2PpiGuid, GuidNotInstalled, NULL, PEI_ONLY },
  { "PeiStallPpi", &gEfiPeiStallPpiGuid, GuidNotInstalled, NULL, PEI_ONLY },
  // Names of event groups, IFR and form-set classes
  { "EndOfDxeEventGroup", &gEfiEndOfDxeEventGroupGuid, GuidNotInstalled, NULL, EVENT_GROUP },
  { "EventReadyToBoot", &gEfiEventReadyToBootGuid, GuidNotInstalled, NULL, EVENT_GROUP },
  { "EventAfterReadyToBoot", &gEfiEventAfterReadyToBootGuid, GuidNotInstalled, NULL, EVENT_GROUP },
  { "EventExitBootServices", &gEfiEventExitBootServicesGuid, GuidNotInstalled, NULL, EVENT_GROUP },
  { "EventBeforeExitBootServices", &gEfiEventBeforeExitBootServicesGuid, GuidNotInstalled, NULL, EVENT_GROUP },
  { "EventVirtualAddressChange", &gEfiEventVirtualAddressChangeGuid, GuidNotInstalled, NULL, EVENT_GROUP },
  { "EventMemoryMapChange", &gEfiEventMemoryMapChangeGuid, GuidNotInstalled, NULL, EVENT_GROUP },
  { "EventResetSystem", &gEfiEventResetSystemGuid, GuidNotInstalled, NULL, EVENT_GROUP },
  { "EventDxeDispatch", &gEfiEventDxeDispatchGuid, GuidNotInstalled, NULL, EVENT_GROUP },
  { "EventLegacyBoot", &gEfiEventLegacyBootGuid, GuidNotInstalled, NULL, EVENT_GROUP },
};

// Tells whether Wanted is among the words, comparing whole words and minding case. No words at all
// gives FALSE, and a repeated word changes nothing.
STATIC BOOLEAN
ArgumentGiven (IN CHAR16 **Words, IN UINTN Count, IN CONST CHAR16 *Wanted)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    UINTN  C = 0;
    // The loop needs no test for the end of Wanted: it goes on only while both characters are
    // equal and not zero, so it can't step past either terminator.
    while ((Words[Index][C] != 0) && (Words[Index][C] == Wanted[C])) {
      C++;
    }
    // Both strings must end at the same place, which rules out prefixes in either direction. For
    // "vga", the word "vgax" stops at C = 3 with 'x' against the terminator, and "vg" stops at C =
    // 2 with the terminator against 'a'; neither matches.
    if ((Words[Index][C] == 0) && (Wanted[C] == 0)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Checks one row in two stages: a lookup chosen by Kind, then the probe if the lookup succeeded.
// The three flags matter only to the kinds that depend on a device; other rows give the same
// checks whatever the arguments are.
STATIC VOID
CheckRow (IN CONST STANDARD_GUID_ROW *Row, IN BOOLEAN Vga, IN BOOLEAN Usb, IN BOOLEAN Esp)
{
  // The longest name in the table, PiSmmCommunicationRegionTable, has 29 characters; with "Found."
  // in front and the terminator that takes 36 of the 80 bytes. AsciiSPrint cuts a longer name to
  // fit, which could make two check names alike.
  CHAR8       Name[80];
  UINTN       Count;
  EFI_HANDLE  *Handles;
  VOID        *Table;
  // Starts as TRUE for the kinds that have no lookup below. GlobalVariable and FileSystemInfo, for
  // example, reach their probes only because nothing clears it.
  BOOLEAN     Found = TRUE;

  AsciiSPrint (Name, sizeof (Name), "Found.%a", Row->Name);
  // There is no default case, so a new kind needs its own label here. Without one its rows would
  // skip the lookup, keep Found as TRUE and go straight to the probe.
  switch (Row->Kind) {
    case GuidProtocolWithVga:
    case GuidProtocolWithUsb:
    case GuidProtocolWithEsp:
      // A missing argument skips the row and does not fail it: the return comes before any check
      // is recorded and also bypasses the probe. Without "usb", for instance, the UsbIo row leaves
      // no trace in the results, while with it the row is treated like a plain GuidProtocol.
      if (((Row->Kind == GuidProtocolWithVga) && !Vga) || ((Row->Kind == GuidProtocolWithUsb) && !Usb) ||
          ((Row->Kind == GuidProtocolWithEsp) && !Esp))
      {
        return;  // the machine lacks the device: nothing to find
      }
      // fall through
    case GuidProtocol:
      // Only the status decides Found; the handles are not passed on, because a probe locates what
      // it needs by itself, as ProbeDriverBinding does. CheckRow gives Handles no starting value,
      // so the NULL test below relies on TestKitHandles setting it on failure as well as on
      // success.
      Found = !EFI_ERROR (TestKitHandles (Name, Row->Guid, &Count, &Handles));
      if (Handles != NULL) {
        FreePool (Handles);
      }
      break;
    // The braces are needed because Status is declared with an initializer, and C++ does not let
    // the later case labels jump past one within the same scope.
    case GuidConfigTable: {
      EFI_STATUS  Status = EfiGetSystemConfigurationTable (Row->Guid, &Table);
      // Table is read only once the status shows success, so the order of the two conditions
      // matters. An entry that exists but points nowhere fails too, which spares the probe a NULL
      // table.
      Found = TestKitCheck (Name, !EFI_ERROR (Status) && (Table != NULL), "configuration table %g: %r", Row->Guid,
                            Status);
      break;
    }
    case GuidHob:
      // HOBs have no handles or protocol database to ask, so the list itself is walked.
      // HobMemoryAllocStack shows why that walk has to look at memory-allocation HOBs as well as
      // GUID HOBs: its GUID is the name of an allocation.
      Found = TestKitCheck (Name, HobListHasName (Row->Guid), "HOB named %g", Row->Guid);
      break;
    // Nothing can be located directly for these kinds. Rows with a probe leave the whole verdict
    // to it, and rows without one, such as FileInfo and those of kind GuidNotInstalled, end here
    // with no check recorded.
    case GuidVariableVendor:
    case GuidFileInfoType:
    case GuidValue:
    case GuidNotInstalled:
      break;
  }
  // A probe may count on its GUID having been found when the kind has a lookup. Holding it back
  // after a failed lookup keeps one wrong GUID from causing a string of further failures that say
  // nothing new.
  if (Found && (Row->Probe != NULL)) {
    Row->Probe ();
  }
}

/**
  Runs every row.

  @retval EFI_SUCCESS  every check passed.
  @retval EFI_ABORTED  at least one failed (see the @@TEST lines).
**/
EFI_STATUS
EFIAPI
StandardGuidsEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  // Buffer and Words set the limits for the command line: 128 characters and six words, where
  // three words are known. A further option needs a flag here and a place in CheckRow.
  CHAR16   Buffer[128];
  CHAR16   *Words[6];
  UINTN    WordCount;
  BOOLEAN  Vga;
  BOOLEAN  Usb;
  BOOLEAN  Esp;

  TestKitBegin ("StandardGuids");
  // Both sizes are element counts, so the first is 128 CHAR16 units and not 256 bytes. WordCount
  // then limits how many entries of Words may be read, as the array has no starting values.
  WordCount = TestKitArguments (Buffer, ARRAY_SIZE (Buffer), Words, ARRAY_SIZE (Words));
  // Each flag searches all the words, so the arguments may come in any order. Words that match
  // none of the three are ignored without a message.
  Vga       = ArgumentGiven (Words, WordCount, u"vga");
  Usb       = ArgumentGiven (Words, WordCount, u"usb");
  Esp       = ArgumentGiven (Words, WordCount, u"esp");
  // A failing row does not stop the loop, so one run reports on the whole table.
  for (UINTN Index = 0; Index < ARRAY_SIZE (mRows); Index++) {
    CheckRow (&mRows[Index], Vga, Usb, Esp);
  }
  // TestKitEnd has to run on this path even when all is well, since it closes what TestKitBegin
  // opened. Zero from it means success; any other value becomes EFI_ABORTED.
  return (TestKitEnd () == 0) ? EFI_SUCCESS : EFI_ABORTED;
}
