/** @file  Internal interfaces of QzStandardGuidsApp: the table row kinds and the probes that call
           members of what a row found, so a wrong member order or field layout shows too. **/
#pragma once
#include <Uefi.h>

typedef enum {
  GuidProtocol,         // on at least one handle
  GuidProtocolWithVga,  // on at least one handle when the machine has a display (argument "vga")
  GuidProtocolWithUsb,  // on at least one handle when the machine has USB devices (argument "usb")
  GuidProtocolWithEsp,  // on at least one handle when a disk has a GPT EFI system partition ("esp")
  GuidConfigTable,      // in the system table's configuration table
  GuidHob,              // names a GUID HOB or a typed memory-allocation HOB in the HOB list
  GuidVariableVendor,   // vendor GUID of variables the firmware keeps (checked by its probe)
  GuidFileInfoType,     // an information type of the file protocol (checked by its probe)
  GuidValue,            // a value another row's probe reads from what it found (named in Why)
  GuidNotInstalled      // nothing of OVMF carries it here; the row says why
} GUID_KIND;

typedef VOID (*GUID_PROBE) (VOID);

typedef struct {
  CONST CHAR8     *Name;
  CONST EFI_GUID  *Guid;
  GUID_KIND       Kind;
  GUID_PROBE      Probe;   // may be NULL
  CONST CHAR8     *Why;    // for GuidNotInstalled
} STANDARD_GUID_ROW;

// Probes (StandardGuidProbes.cpp). Each records its own checks, named <Row>.<What>.
VOID ProbeLoadedImage (VOID);
VOID ProbeLoadedImageDevicePath (VOID);
VOID ProbeDevicePathToText (VOID);
VOID ProbeDevicePathFromText (VOID);
VOID ProbeSimpleTextOut (VOID);
VOID ProbeSimpleTextIn (VOID);
VOID ProbeSimpleTextInEx (VOID);
VOID ProbeBlockIo (VOID);
VOID ProbeDiskIo (VOID);
VOID ProbeDiskInfo (VOID);
VOID ProbeSimpleFileSystem (VOID);
VOID ProbeFileSystemInfo (VOID);
VOID ProbeVolumeLabel (VOID);
VOID ProbeFirmwareVolume2 (VOID);
VOID ProbePciRootBridgeIo (VOID);
VOID ProbePciIo (VOID);
VOID ProbeComponentName2 (VOID);
VOID ProbeComponentName (VOID);
VOID ProbeGraphicsOutput (VOID);
VOID ProbeUsbIo (VOID);
VOID ProbeDxeServicesTable (VOID);
VOID ProbeHobList (VOID);
VOID ProbeGlobalVariables (VOID);
VOID ProbeHiiDatabase (VOID);
VOID ProbeHiiString (VOID);
VOID ProbeHiiConfigRouting (VOID);
VOID ProbeSmbios (VOID);
VOID ProbeSmbios3Table (VOID);
VOID ProbeSmbiosTable (VOID);
VOID ProbeSystemPartition (VOID);
VOID ProbePcd (VOID);
VOID ProbePiPcd (VOID);

// The HOB list walk of ProbeHobList, also used by the GuidHob rows: TRUE when a GUID HOB, or a
// memory-allocation HOB, carries Name.
BOOLEAN HobListHasName (IN CONST EFI_GUID *Name);
