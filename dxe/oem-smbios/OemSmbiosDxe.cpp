/** @file  Entry point of OemSmbiosDxe and its record table. The driver does all of its work
           here: it reads `QZ_MUD`, lets each row's update fill its template and strings, adds
           the six records, frees what the rows built and installs the ready marker. The module
           state shared with the update functions lives here too. **/
#include "OemSmbiosInternal.h"
#include <DebugLog.h>
#include <DriverUtilities.h>
#include <HiiLib.h>
#include <ImageEntry.h>
#include <Protocol/HiiDatabase.h>
#include <ModuleGuids.h>
#include <OemSmbiosReady.h>
#include <Protocol/Smbios.h>
#include "OemSmbiosStrings.h"

MACHINE_UNIQUE_DATA  *mMachineData  = NULL;
CHAR16               *mManufacturer = NULL;

OEM_SMBIOS_RECORD_ROW  mRecordTable[] = {
  { mBiosInfoTemplate,   mBiosInfoStrings,   UpdateBiosInfoRecord,   FreeRecordStrings, 3  },
  { mSystemInfoTemplate, mSystemInfoStrings, UpdateSystemInfoRecord, FreeRecordStrings, 6  },
  { mBaseboardTemplate,  mBaseboardStrings,  UpdateBaseboardRecord,  FreeRecordStrings, 6  },
  { mEnclosureTemplate,  mEnclosureStrings,  UpdateEnclosureRecord,  FreeRecordStrings, 4  },
  { mOemStringsTemplate, mOemStringsStrings, UpdateOemStringsRecord, FreeRecordStrings, 4  },
  { mLanguageTemplate,   mLanguageStrings,   UpdateLanguageRecord,   NULL,              15 },
  { NULL,                NULL,               NULL,                   NULL,              0  }
};

// Adds the driver's package list (generated whole, with its GUID) and fetches the maker's name
// in the platform language, else the best match.
STATIC VOID
LoadManufacturer (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_HII_DATABASE_PROTOCOL  *Database  = NULL;
  EFI_HII_HANDLE             HiiHandle = NULL;
  EFI_STATUS                 Status;

  Status = gBS->LocateProtocol (&gEfiHiiDatabaseProtocolGuid, NULL, (VOID **)&Database);
  if (!EFI_ERROR (Status) && (Database != NULL)) {
    Status = Database->NewPackageList (Database, (CONST EFI_HII_PACKAGE_LIST_HEADER *)gOemSmbiosHiiPackageList,
                                       ImageHandle, &HiiHandle);
  }
  if (EFI_ERROR (Status) || (HiiHandle == NULL)) {
    LOG_ERROR ("OemSmbios: string package not added (%r); records carry no maker's name\n", Status);
    return;
  }
  mManufacturer = HiiGetString (HiiHandle, STR_MANUFACTURER, NULL);
  if (mManufacturer == NULL) {
    LOG_ERROR ("OemSmbios: maker's name not found in the string package\n");
  }
}

STATIC VOID
AddRecords (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_SMBIOS_PROTOCOL  *Smbios = NULL;
  EFI_STATUS           Status;

  Status = gBS->LocateProtocol (&gEfiSmbiosProtocolGuid, NULL, (VOID **)&Smbios);
  if (EFI_ERROR (Status) || (Smbios == NULL)) {
    LOG_ERROR ("OemSmbios: no SMBIOS protocol (%r); no records added\n", Status);
    return;
  }
  // A record the protocol refuses is logged by AddRecordRow; the others still go in.
  for (OEM_SMBIOS_RECORD_ROW *Row = mRecordTable; Row->Template != NULL; Row++) {
    AddRecordRow (Smbios, ImageHandle, Row);
  }
}

/**
  Publishes the six SMBIOS records, then installs gOemSmbiosReadyProtocolGuid with a NULL
  interface on a new handle, whatever became of the records.

  @retval EFI_SUCCESS  the marker is installed.
  @retval other        InstallProtocolInterface's status for the marker.
**/
EFI_STATUS
EFIAPI
OemSmbiosEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HANDLE  MarkerHandle = NULL;

  mMachineData = ReadMachineUniqueData ();
  LoadManufacturer (ImageHandle);

  for (OEM_SMBIOS_RECORD_ROW *Row = mRecordTable; Row->Template != NULL; Row++) {
    Row->Update ();
  }
  AddRecords (ImageHandle);
  for (OEM_SMBIOS_RECORD_ROW *Row = mRecordTable; Row->Template != NULL; Row++) {
    if (Row->Free != NULL) {
      Row->Free (Row->Strings);
    }
  }

  FreePoolAndNull ((VOID **)&mMachineData);
  FreePoolAndNull ((VOID **)&mManufacturer);
  return gBS->InstallProtocolInterface (&MarkerHandle, &gOemSmbiosReadyProtocolGuid, EFI_NATIVE_INTERFACE, NULL);
}
