/** @file  SMM communication for stock OVMF, which has none in this build: the PI SMM communication
           region table (four one-page regions) and EFI_SMM_COMMUNICATION_PROTOCOL, whose
           Communicate answers the OS-recovery messages as the platform's handler would (a token
           for command 4, success for the others, no reset asked) and logs each as
           @@SHIM SmmHandler.OsRecovery. `install SmmHandler` adds handlers for other GUIDs: the
           disk-map message gets a handler that checks its layout and logs what it carries
           (@@SHIM SmmHandler.DiskMap); any other GUID copies answer= into the message's data
           and returns status= from Communicate (@@SHIM SmmHandler.Message). A GUID with no
           handler is not handled (EFI_NOT_FOUND). **/
#include "ShimInternal.h"
#include <BaseMemoryLib.h>
#include <GuidLib.h>
#include <ImageEntry.h>
#include <QemuMarker.h>
#include <OsRecovery.h>
#include <DiskMapSmm.h>
#include "ShimSettings.h"
#include <Guid/PiSmmCommunicationRegionTable.h>
#include <Protocol/SmmCommunication.h>

#define SHIM_SMM_REGIONS   4
#define SHIM_SMM_HANDLERS  8

STATIC EFI_SMM_COMMUNICATION_PROTOCOL  mSmmCommunication;
STATIC UINT8                           mRegionTable[sizeof (EDKII_PI_SMM_COMMUNICATION_REGION_TABLE) +
                                                    (SHIM_SMM_REGIONS + 1) * sizeof (EFI_MEMORY_DESCRIPTOR)];
STATIC SHIM_SMM_HANDLER_SETTINGS       mHandlers[SHIM_SMM_HANDLERS];
STATIC UINTN                           mHandlerCount;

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

// Bytes from Address to the end of the region that holds it; 0 when no region holds it.
STATIC UINT64
RegionRest (IN UINT64 Address)
{
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE  *Table = (EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *)mRegionTable;
  EFI_MEMORY_DESCRIPTOR                    *Entry;

  for (UINT32 Index = 1; Index < Table->NumberOfEntries; Index++) {
    Entry = (EFI_MEMORY_DESCRIPTOR *)(mRegionTable + sizeof (*Table) + Index * Table->DescriptorSize);
    if ((Address >= Entry->PhysicalStart) && (Address - Entry->PhysicalStart < Entry->NumberOfPages * EFI_PAGE_SIZE)) {
      return Entry->NumberOfPages * EFI_PAGE_SIZE - (Address - Entry->PhysicalStart);
    }
  }
  return 0;
}

// Bytes up to and with the first UCS-2 NUL at Address within its region; 0 when the region holds
// none (or no region holds Address).
STATIC UINT64
TextSizeInRegion (IN UINT64 Address)
{
  UINT64        Rest = (Address % sizeof (CHAR16) == 0) ? RegionRest (Address) : 0;
  CONST CHAR16  *Text = (CONST CHAR16 *)(UINTN)Address;

  for (UINT64 Index = 0; Index < Rest / sizeof (CHAR16); Index++) {
    if (Text[Index] == L'\0') {
      return (Index + 1) * sizeof (CHAR16);
    }
  }
  return 0;
}

// The disk-map message: checked as the platform's handler would before it takes the text.
STATIC EFI_STATUS
AnswerDiskMap (IN CONST SHIM_SMM_HANDLER_SETTINGS *Handler, IN OUT DISK_MAP_SMM_MESSAGE *Message, IN UINTN CommSize)
{
  BOOLEAN         Whole    = (CommSize >= sizeof (*Message)) && InRegion ((UINT64)(UINTN)Message, sizeof (*Message));
  CONST CHAR8     *Layout  = "ok";
  UINT64          TextSize = 0;
  EFI_STATUS      Answer;
  QZ_MARKER_LINE  Line;

  if (!Whole) {
    Layout = "message-outside-region";
  } else if (Message->MessageLength != DISK_MAP_SMM_MESSAGE_LENGTH) {
    Layout = "length";
  } else if (Message->Kind > DISK_MAP_KIND_LEGACY) {
    Layout = "kind";
  } else if ((Message->DataSize < sizeof (CHAR16)) || (Message->DataSize % sizeof (CHAR16) != 0) ||
             !InRegion (Message->Data, Message->DataSize))
  {
    Layout = "data-outside-region";
  } else {
    TextSize = TextSizeInRegion (Message->Data);
    if (TextSize != Message->DataSize) {
      Layout = "not-nul-ended";   // the text's NUL must be its last character
    }
  }
  MarkerBegin (&Line, "SHIM", "SmmHandler", "DiskMap");
  if (Whole) {
    MarkerAddDecimal (&Line, "kind", Message->Kind);
    MarkerAddDecimal (&Line, "size", Message->DataSize);
  }
  MarkerAddAscii (&Line, "layout", Layout);
  MarkerAddBool (&Line, "nul", TextSize != 0);
  if (TextSize != 0) {
    MarkerAddUnicode (&Line, "text", (CONST CHAR16 *)(UINTN)Message->Data, (UINTN)MIN (TextSize / sizeof (CHAR16), 200ULL));
  }
  Answer = (TextSize != 0) && (TextSize == Message->DataSize) ? Handler->Status : EFI_INVALID_PARAMETER;
  MarkerAddStatus (&Line, "status", Answer);
  MarkerEmit (&Line);
  if (!Whole) {
    return EFI_INVALID_PARAMETER;   // nothing of the message may be written
  }
  Message->Status = Answer;
  return EFI_SUCCESS;
}

// Any other message: answer= into its data (within MessageLength), status= as the result. The
// platform's text requests hold a function number and a text address first; both are logged.
STATIC EFI_STATUS
AnswerMessage (IN CONST SHIM_SMM_HANDLER_SETTINGS *Handler, IN OUT EFI_SMM_COMMUNICATE_HEADER *Message, IN UINTN CommSize)
{
  UINT64          Length   = Message->MessageLength;
  BOOLEAN         Inside   = (Length <= CommSize - SMM_COMMUNICATE_HEADER_SIZE) &&
                             InRegion ((UINT64)(UINTN)Message, SMM_COMMUNICATE_HEADER_SIZE + Length);
  UINT64          Field[2] = { 0, 0 };
  QZ_MARKER_LINE  Line;

  MarkerBegin (&Line, "SHIM", "SmmHandler", "Message");
  MarkerAddGuid (&Line, "guid", &Message->HeaderGuid);
  MarkerAddDecimal (&Line, "size", Length);
  MarkerAddBool (&Line, "in-region", Inside);
  if (Inside) {
    CopyMem (Field, Message->Data, (UINTN)MIN (Length, sizeof (Field)));
    if (Length >= sizeof (UINT64)) {
      MarkerAddDecimal (&Line, "function", Field[0]);
    }
    if ((Length >= sizeof (Field)) && (Field[1] != 0)) {
      UINT64  TextSize = TextSizeInRegion (Field[1]);
      MarkerAddBool (&Line, "text-in-region", RegionRest (Field[1]) != 0);
      MarkerAddBool (&Line, "text-nul", TextSize != 0);
      MarkerAddDecimal (&Line, "text-size", TextSize);
    }
    CopyMem (Message->Data, Handler->Answer, (UINTN)MIN ((UINT64)Handler->AnswerSize, Length));
  }
  MarkerAddStatus (&Line, "status", Inside ? Handler->Status : EFI_INVALID_PARAMETER);
  MarkerEmit (&Line);
  return Inside ? Handler->Status : EFI_INVALID_PARAMETER;
}

STATIC EFI_STATUS EFIAPI
ShimCommunicate (IN CONST EFI_SMM_COMMUNICATION_PROTOCOL *This, IN OUT VOID *CommBuffer, IN OUT UINTN *CommSize OPTIONAL)
{
  SMM_COMMAND_MESSAGE  *Message = (SMM_COMMAND_MESSAGE *)CommBuffer;

  if ((Message == NULL) || ((CommSize != NULL) && (*CommSize < SMM_COMMUNICATE_HEADER_SIZE))) {
    return EFI_INVALID_PARAMETER;
  }
  if (CompareGuid (&Message->HeaderGuid, &gOsRecoverySmmMessageGuid) && (Message->MessageLength == SMM_COMMAND_BODY_SIZE)) {
    if ((CommSize != NULL) && (*CommSize < sizeof (*Message))) {
      return EFI_INVALID_PARAMETER;
    }
    return AnswerOsRecovery (&Message->Body);
  }
  for (UINTN Index = 0; Index < mHandlerCount; Index++) {
    if (CompareGuid (&Message->HeaderGuid, &mHandlers[Index].Guid)) {
      UINTN  Size = (CommSize != NULL) ? *CommSize : (UINTN)(SMM_COMMUNICATE_HEADER_SIZE + MIN (Message->MessageLength, (UINT64)EFI_PAGE_SIZE));
      if (CompareGuid (&mHandlers[Index].Guid, &gDiskMapSmmMessageGuid)) {
        return AnswerDiskMap (&mHandlers[Index], (DISK_MAP_SMM_MESSAGE *)Message, Size);
      }
      return AnswerMessage (&mHandlers[Index], (EFI_SMM_COMMUNICATE_HEADER *)Message, Size);
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS
ShimInstallSmmHandler (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  SHIM_SMM_HANDLER_SETTINGS  Handler;
  EFI_STATUS                 Status = ShimSmmHandlerSettings (Step, &Handler);

  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (CompareGuid (&Handler.Guid, &gDiskMapSmmMessageGuid) && (Handler.AnswerSize != 0)) {
    return EFI_INVALID_PARAMETER;   // the disk-map handler answers with its status only
  }
  for (UINTN Index = 0; Index < mHandlerCount; Index++) {
    if (CompareGuid (&Handler.Guid, &mHandlers[Index].Guid)) {
      return EFI_ALREADY_STARTED;
    }
  }
  if (mHandlerCount == SHIM_SMM_HANDLERS) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem (&mHandlers[mHandlerCount++], &Handler, sizeof (Handler));
  return EFI_SUCCESS;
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
