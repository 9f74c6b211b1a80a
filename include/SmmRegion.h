/** @file  Buffers for messages to SMM handlers, carved out of the PI SMM communication region table
           that the firmware core publishes, and the send through EFI_SMM_COMMUNICATION_PROTOCOL.

           The regions are marked in place, inside the shared table, so that drivers using the
           same scheme never hand out one region twice:
             free                   Type 7 (EfiConventionalMemory), Attribute 0
             handed out             Type 0, Attribute (Size << 32) | 1
             sent, awaiting release Type 7, Attribute (Size << 32) | 1
           One region holds one buffer. Entry 0 of the table is never used. A driver only ever
           changes the regions it handed out itself.

           A sender: SmmRegionAllocateCopy for each payload, SmmRegionAllocate for the message
           (with a status field preset to a failure), SmmRegionCommunicate, read the handler's
           status from the message, then SmmRegionReleaseAll whatever happened. **/
#pragma once
#include <Uefi.h>
#include <Protocol/SmmCommunication.h>

/**
  The SMM communication protocol, located the first time and cached.
  @retval EFI_SUCCESS            *Protocol is set.
  @retval EFI_INVALID_PARAMETER  Protocol is NULL.
  @retval EFI_NOT_FOUND          the protocol is not installed.
**/
EFI_STATUS
LocateSmmCommunication (
  OUT EFI_SMM_COMMUNICATION_PROTOCOL  **Protocol
  );

/**
  Hands out the first free region (from entry 1) of at least Size bytes: it is marked handed out,
  zeroed for Size bytes, and its address returned in *Buffer.

  @retval EFI_SUCCESS            *Buffer is the region.
  @retval EFI_INVALID_PARAMETER  Buffer is NULL or Size is 0.
  @retval EFI_OUT_OF_RESOURCES   no region table, no free region that fits, or this driver
                                 already holds the most regions it tracks.
**/
EFI_STATUS
SmmRegionAllocate (
  OUT VOID   **Buffer,
  IN  UINTN  Size
  );

/**
  SmmRegionAllocate, then Size bytes of Source copied into the region.
  @retval  as SmmRegionAllocate.
**/
EFI_STATUS
SmmRegionAllocateCopy (
  OUT VOID        **Buffer,
  IN  UINTN       Size,
  IN  CONST VOID  *Source
  );

/**
  Sends CommBuffer to SMM, then marks the regions this driver handed out as sent (Type 7). The
  handler's answer travels in the message itself; a failing Communicate is seen there, as the
  unchanged preset status.

  @retval EFI_SUCCESS            the protocol was found and called.
  @retval EFI_INVALID_PARAMETER  CommSize is NULL.
  @retval EFI_NOT_FOUND          no SMM communication protocol (the regions are still marked sent).
**/
EFI_STATUS
SmmRegionCommunicate (
  IN     VOID   *CommBuffer,
  IN OUT UINTN  *CommSize
  );

/**
  Wipes (at most the region's own pages) and unmarks every region this driver handed out. A
  region that was handed out but never sent keeps Type 0 and is not handed out again this boot.
**/
VOID
SmmRegionReleaseAll (
  VOID
  );
