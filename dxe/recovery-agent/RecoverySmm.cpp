/** @file  The exchange with the platform's OS-recovery SMM handler: one command with its data
           block through the SMM communication regions, the session-token fetch and the status
           messages. Fills mSessionToken (the boot-execution library's); keeps nothing else. **/
#include "RecoveryAgentInternal.h"

#include <BaseMemoryLib.h>
#include <ImageEntry.h>
#include <DebugLog.h>
#include <RecoverySessionToken.h>
#include <SmmRegion.h>

// Copies Data into an SMM communication region, sends a message that points at that copy, and
// returns the status the handler left in the message body. Data is overwritten only on success; on
// EFI_BUFFER_TOO_SMALL the handler's size goes back in *DataSize without any bytes.
EFI_STATUS
SendSmmCommand (
  IN     CONST EFI_GUID  *HeaderGuid,
  IN     UINT32          Command,
  IN OUT VOID            *Data OPTIONAL,
  IN OUT UINT32          *DataSize OPTIONAL
  )
{
  SMM_COMMAND_MESSAGE  *Message = NULL;
  VOID                 *Copy    = NULL;
  UINTN                CommSize;
  UINT32               Reported;
  EFI_STATUS           Status;

  // Data and DataSize come together or not at all, and a block of zero bytes is refused.
  if ((HeaderGuid == NULL) ||
      ((Data != NULL) && ((DataSize == NULL) || (*DataSize == 0))) ||
      ((Data == NULL) && (DataSize != NULL)))
  {
    return EFI_INVALID_PARAMETER;
  }

  Status = SmmRegionAllocate ((VOID **)&Message, sizeof (*Message));
  if (!EFI_ERROR (Status) && (Data != NULL)) {
    Status = SmmRegionAllocateCopy (&Copy, *DataSize, Data);
  }
  if (EFI_ERROR (Status)) {
    goto Exit;
  }

  CopyMem (&Message->HeaderGuid, HeaderGuid, sizeof (EFI_GUID));
  Message->MessageLength    = SMM_COMMAND_BODY_SIZE;
  // The handler gets the address of the region copy, not of the caller's buffer; it is 0 for a
  // command without data.
  Message->Body.DataAddress = (UINT64)(UINTN)Copy;
  Message->Body.DataSize    = (DataSize == NULL) ? 0 : *DataSize;
  Message->Body.Command     = Command;
  Message->Body.Status      = EFI_NOT_FOUND;

  // A failed send leaves the preset status, which then is the answer.
  CommSize = sizeof (*Message);
  SmmRegionCommunicate (Message, &CommSize);
  Status   = Message->Body.Status;
  Reported = Message->Body.DataSize;
  // Without a data block the status is the whole answer.
  if (DataSize == NULL) {
    goto Exit;
  }
  if (EFI_ERROR (Status) && (Status != EFI_BUFFER_TOO_SMALL)) {
    goto Exit;
  }
  if (!EFI_ERROR (Status)) {
    // The handler's size is its own word: never copy more than was sent.
    CopyMem (Data, Copy, MIN (*DataSize, Reported));
  }
  *DataSize = Reported;

Exit:
  if (EFI_ERROR (Status)) {
    LOG_WARN ("SMM command %u: %r\n", Command, Status);
  }
  // One call gives back both allocations, so the failure paths need no frees of their own.
  SmmRegionReleaseAll ();
  return Status;
}

// Sends an all-zero block and takes the token from the answer. mSessionToken keeps its old content
// on any failure.
EFI_STATUS
FetchSessionToken (
  VOID
  )
{
  OS_RECOVERY_SMM_DATA  Data;
  UINT32                Size;
  EFI_STATUS            Status;

  ZeroMem (&Data, sizeof (Data));
  Size   = sizeof (Data);
  Status = SendSmmCommand (&gOsRecoverySmmMessageGuid, OS_RECOVERY_SMM_GET_TOKEN, &Data, &Size);
  if (!EFI_ERROR (Status)) {
    // Size now holds what the handler reported; a shorter answer would leave part of the token as
    // the zeros sent.
    if (Size != sizeof (Data)) {
      Status = EFI_BAD_BUFFER_SIZE;
    } else {
      CopyMem (mSessionToken.Bytes, Data.Token, sizeof (mSessionToken.Bytes));
    }
  }
  ZeroMem (&Data, sizeof (Data));
  return Status;
}

// Builds the data block shared by the status messages. A missing token stays all zeros, and the
// block is wiped after the exchange.
STATIC
EFI_STATUS
SendOsRecoveryMessage (
  IN UINT32       Command,
  IN CONST UINT8  *Token OPTIONAL,
  IN UINT8        Value,
  IN UINT32       SourceKind
  )
{
  OS_RECOVERY_SMM_DATA  Data;
  UINT32                Size;
  EFI_STATUS            Status;
  BOOLEAN               Reset;

  ZeroMem (&Data, sizeof (Data));
  Data.Value = Value;
  CopyMem (Data.SourceKind, &SourceKind, sizeof (Data.SourceKind));
  if (Token != NULL) {
    CopyMem (Data.Token, Token, sizeof (Data.Token));
  }
  Data.FullBootMarkerAbsent = mFullBootMarkerAbsent;
  Size   = sizeof (Data);
  Status = SendSmmCommand (&gOsRecoverySmmMessageGuid, Command, &Data, &Size);
  // Must be read before the wipe below. An answer too short to reach ResetRequested leaves the
  // zero that was sent, so no reset follows.
  Reset  = (!EFI_ERROR (Status) && (Data.ResetRequested != 0)) ? TRUE : FALSE;
  ZeroMem (&Data, sizeof (Data));
  if (Reset) {
    gRT->ResetSystem (EfiResetWarm, EFI_SUCCESS, 0, NULL);
  }
  return Status;
}

EFI_STATUS
SendRecoverySmmMessage (
  IN UINT32       Command,
  IN CONST UINT8  *Token OPTIONAL,
  IN UINT8        Value
  )
{
  return SendOsRecoveryMessage (Command, Token, Value, 0);
}

EFI_STATUS
SendRecoveryFinishedMessage (
  IN CONST UINT8  *Token OPTIONAL,
  IN UINT8        RequestType,
  IN UINT32       SourceKind
  )
{
  return SendOsRecoveryMessage (OS_RECOVERY_SMM_FINISHED, Token, RequestType, SourceKind);
}
