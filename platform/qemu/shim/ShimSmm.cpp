/** @file  SMM communication for stock OVMF, which has none in this build: the PI SMM communication
           region table (four one-page regions) and EFI_SMM_COMMUNICATION_PROTOCOL, whose
           Communicate answers the OS-recovery messages as the platform's handler would (a token
           for command 4, success for the others, no reset asked) and logs each as
           @@SHIM SmmHandler.OsRecovery. Any other message GUID is not handled (EFI_NOT_FOUND). **/
#include "ShimInternal.h"
#include <BaseMemoryLib.h>
#include <GuidLib.h>
#include <ImageEntry.h>
#include <QemuMarker.h>
#include <OsRecovery.h>
#include <Guid/PiSmmCommunicationRegionTable.h>
#include <Protocol/SmmCommunication.h>

#define SHIM_SMM_REGIONS  4

STATIC EFI_SMM_COMMUNICATION_PROTOCOL  mSmmCommunication;
STATIC UINT8                           mRegionTable[sizeof (EDKII_PI_SMM_COMMUNICATION_REGION_TABLE) +
                                                    (SHIM_SMM_REGIONS + 1) * sizeof (EFI_MEMORY_DESCRIPTOR)];

// TRUE when [Address, Address + Size) lies in one region of the table.
STATIC BOOLEAN
InRegion (IN UINT64 Address, IN UINT64 Size)
{
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE  *Table = (EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *)mRegionTable;
  EFI_MEMORY_DESCRIPTOR                    *Entry;

  for (UINT32 Index = 1; Index < Table->NumberOfEntries; Index++) {
    Entry = (EFI_MEMORY_DESCRIPTOR *)(mRegionTable + sizeof (*Table) + Index * Table->DescriptorSize);
    if ((Address >= Entry->PhysicalStart) && (Size <= Entry->NumberOfPages * EFI_PAGE_SIZE) &&
        (Address - Entry->PhysicalStart <= Entry->NumberOfPages * EFI_PAGE_SIZE - Size))
    {
      return TRUE;
    }
  }
  return FALSE;
}

STATIC EFI_STATUS
AnswerOsRecovery (IN OUT SMM_COMMAND_BODY *Body)
{
  OS_RECOVERY_SMM_DATA  *Data = NULL;
  QZ_MARKER_LINE        Line;
  EFI_STATUS            Status = EFI_SUCCESS;

  if ((Body->DataSize != OS_RECOVERY_SMM_DATA_SIZE) || !InRegion (Body->DataAddress, Body->DataSize)) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    Data = (OS_RECOVERY_SMM_DATA *)(UINTN)Body->DataAddress;
    if (Body->Command == OS_RECOVERY_SMM_GET_TOKEN) {
      for (UINTN Index = 0; Index < sizeof (Data->Token); Index++) {
        Data->Token[Index] = (UINT8)(0xA0 + Index);
      }
    }
    Data->ResetRequested = 0;
  }
  MarkerBegin (&Line, "SHIM", "SmmHandler", "OsRecovery");
  MarkerAddDecimal (&Line, "command", Body->Command);
  if (Data != NULL) {
    MarkerAddDecimal (&Line, "value", Data->Value);
    MarkerAddHex (&Line, "token0", Data->Token[0]);
    MarkerAddDecimal (&Line, "marker-absent", Data->FullBootMarkerAbsent);
  }
  MarkerAddStatus (&Line, "status", Status);
  MarkerEmit (&Line);
  Body->Status = Status;
  return EFI_SUCCESS;
}

STATIC EFI_STATUS EFIAPI
ShimCommunicate (IN CONST EFI_SMM_COMMUNICATION_PROTOCOL *This, IN OUT VOID *CommBuffer, IN OUT UINTN *CommSize OPTIONAL)
{
  SMM_COMMAND_MESSAGE  *Message = (SMM_COMMAND_MESSAGE *)CommBuffer;

  if ((Message == NULL) || ((CommSize != NULL) && (*CommSize < sizeof (*Message)))) {
    return EFI_INVALID_PARAMETER;
  }
  if (!CompareGuid (&Message->HeaderGuid, &gOsRecoverySmmMessageGuid) ||
      (Message->MessageLength != SMM_COMMAND_BODY_SIZE))
  {
    return EFI_NOT_FOUND;
  }
  return AnswerOsRecovery (&Message->Body);
}

EFI_STATUS
ShimInstallSmmCommunication (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE  *Table = (EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *)mRegionTable;
  EFI_MEMORY_DESCRIPTOR                    *Descriptor;
  EFI_PHYSICAL_ADDRESS                     Pages;
  EFI_HANDLE                               Handle = NULL;
  VOID                                     *Existing;
  EFI_STATUS                               Status;

  if (!EFI_ERROR (gBS->LocateProtocol (Entry->Guid, NULL, &Existing))) {
    return EFI_ALREADY_STARTED;   // the firmware has its own
  }
  Status = gBS->AllocatePages (AllocateAnyPages, EfiRuntimeServicesData, SHIM_SMM_REGIONS, &Pages);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  ZeroMem ((VOID *)(UINTN)Pages, SHIM_SMM_REGIONS * EFI_PAGE_SIZE);
  ZeroMem (mRegionTable, sizeof (mRegionTable));
  Table->Version         = EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_VERSION;
  Table->NumberOfEntries = SHIM_SMM_REGIONS + 1;   // entry 0 is never handed out
  Table->DescriptorSize  = sizeof (EFI_MEMORY_DESCRIPTOR);
  for (UINTN Index = 1; Index <= SHIM_SMM_REGIONS; Index++) {
    Descriptor                = (EFI_MEMORY_DESCRIPTOR *)(mRegionTable + sizeof (*Table) + Index * sizeof (EFI_MEMORY_DESCRIPTOR));
    Descriptor->Type          = EfiConventionalMemory;
    Descriptor->PhysicalStart = Pages + (Index - 1) * EFI_PAGE_SIZE;
    Descriptor->NumberOfPages = 1;
  }
  Status = gBS->InstallConfigurationTable (&gEdkiiPiSmmCommunicationRegionTableGuid, mRegionTable);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  mSmmCommunication.Communicate = ShimCommunicate;
  return gBS->InstallProtocolInterface (&Handle, Entry->Guid, EFI_NATIVE_INTERFACE, &mSmmCommunication);
}
