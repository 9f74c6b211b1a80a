/** @file  The three processor mailboxes: pcode (MCHBAR 0x5DA0/0x5DA4), overclocking (MSR 0x150) and
           voltage regulator (MSRs 0x607/0x608). Every access waits for the run/busy bit, writes,
           waits again and reads the result twice, 10 us apart, to catch another agent using the
           mailbox at the same time. Owns no state. **/
#include "CpuMe.h"
#include "PchLib.h"
#include <DebugLog.h>

#define PCODE_MAILBOX_DATA       0x5DA0
#define PCODE_MAILBOX_INTERFACE  0x5DA4
#define MSR_OC_MAILBOX           0x150
#define MSR_VR_MAILBOX_INTERFACE 0x607
#define MSR_VR_MAILBOX_DATA      0x608
#define MAILBOX_RUN_BUSY         BIT31
#define MAILBOX_READY_POLLS      1000

STATIC
UINT32
MchBarBase (
  VOID
  )
{
  return PciRead32 (PCI_LIB_ADDRESS (0, 0, 0, 0x48)) & ~1U;
}

// The interface word of a mailbox (the OC mailbox's upper half), with its run/busy bit in bit 31.
STATIC
UINT32
ReadMailboxInterface (
  IN  UINT32  Type,
  OUT UINT32  *Data
  )
{
  UINT64  Value;

  switch (Type) {
    case CPU_MAILBOX_PCODE:
      *Data = MmioRead32 (MchBarBase () + PCODE_MAILBOX_DATA);
      return MmioRead32 (MchBarBase () + PCODE_MAILBOX_INTERFACE);
    case CPU_MAILBOX_OVERCLOCKING:
      Value = AsmReadMsr64 (MSR_OC_MAILBOX);
      *Data = (UINT32)Value;
      return (UINT32)(Value >> 32);
    default:
      *Data = (UINT32)AsmReadMsr64 (MSR_VR_MAILBOX_DATA);
      return (UINT32)AsmReadMsr64 (MSR_VR_MAILBOX_INTERFACE);
  }
}

/**
  Waits until mailbox Type is not busy: up to 1000 polls, 1 us apart.

  @retval EFI_SUCCESS  not busy.
  @retval EFI_TIMEOUT  still busy after the last poll, or Type names no mailbox.
**/
EFI_STATUS
WaitCpuMailboxReady (
  IN UINT32  Type
  )
{
  UINT32  Poll;
  UINT32  Data;
  BOOLEAN Known;

  Known = (BOOLEAN)((Type == CPU_MAILBOX_PCODE) || (Type == CPU_MAILBOX_OVERCLOCKING) || (Type == CPU_MAILBOX_VR));
  for (Poll = 0; Poll < MAILBOX_READY_POLLS; Poll++) {
    if (Known && ((ReadMailboxInterface (Type, &Data) & MAILBOX_RUN_BUSY) == 0)) {
      return EFI_SUCCESS;
    }
    PchMicroSecondDelay (1);
  }
  LOG_ERROR ("processor mailbox %u busy after %u polls\n", Type, MAILBOX_READY_POLLS);
  return EFI_TIMEOUT;
}

// After a command: waits, then reads interface and data twice, 10 us apart.
STATIC
EFI_STATUS
ReadMailboxResult (
  IN  UINT32  Type,
  OUT UINT32  *Interface,
  OUT UINT32  *Data
  )
{
  UINT32      SecondInterface;
  UINT32      SecondData;
  EFI_STATUS  Status;

  Status = WaitCpuMailboxReady (Type);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *Interface = ReadMailboxInterface (Type, Data);
  PchMicroSecondDelay (10);
  SecondInterface = ReadMailboxInterface (Type, &SecondData);
  if ((SecondInterface != *Interface) && (SecondData != *Data)) {
    LOG_ERROR ("processor mailbox %u changed under us: 0x%08x/0x%08x, then 0x%08x/0x%08x\n", Type, *Interface, *Data,
               SecondInterface, SecondData);
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

/**
  Runs Command with Data on mailbox Type; *Status receives the completion code.

  @retval EFI_SUCCESS            done.
  @retval EFI_TIMEOUT            the mailbox stayed busy (or Type names none).
  @retval EFI_INVALID_PARAMETER  the result changed between the two reads.
**/
EFI_STATUS
WriteCpuMailbox (
  IN  UINT32  Type,
  IN  UINT32  Command,
  IN  UINT32  Data,
  OUT UINT32  *Status
  )
{
  UINT32      Interface;
  UINT32      Result;
  EFI_STATUS  WaitStatus;

  WaitStatus = WaitCpuMailboxReady (Type);
  if (EFI_ERROR (WaitStatus)) {
    return WaitStatus;
  }
  switch (Type) {
    case CPU_MAILBOX_PCODE:
      MmioWrite32 (MchBarBase () + PCODE_MAILBOX_DATA, Data);
      MmioWrite32 (MchBarBase () + PCODE_MAILBOX_INTERFACE, Command | MAILBOX_RUN_BUSY);
      break;
    case CPU_MAILBOX_OVERCLOCKING:
      AsmWriteMsr64 (MSR_OC_MAILBOX, ((UINT64)(Command | MAILBOX_RUN_BUSY) << 32) | Data);
      break;
    default:
      AsmWriteMsr64 (MSR_VR_MAILBOX_DATA, Data);
      AsmWriteMsr64 (MSR_VR_MAILBOX_INTERFACE, Command | MAILBOX_RUN_BUSY);
      break;
  }
  WaitStatus = ReadMailboxResult (Type, &Interface, &Result);
  if (EFI_ERROR (WaitStatus)) {
    return WaitStatus;
  }
  *Status = Interface & 0xFF;
  return EFI_SUCCESS;
}

/**
  Runs a read Command on the pcode mailbox; *Data receives the data register and *Status the
  whole interface word.

  @retval as WriteCpuMailbox.
**/
EFI_STATUS
ReadPcodeMailbox (
  IN  UINT32  Command,
  OUT UINT32  *Data,
  OUT UINT32  *Status
  )
{
  UINT32      Interface;
  EFI_STATUS  WaitStatus;

  WaitStatus = WaitCpuMailboxReady (CPU_MAILBOX_PCODE);
  if (EFI_ERROR (WaitStatus)) {
    return WaitStatus;
  }
  MmioWrite32 (MchBarBase () + PCODE_MAILBOX_INTERFACE, Command | MAILBOX_RUN_BUSY);
  WaitStatus = ReadMailboxResult (CPU_MAILBOX_PCODE, &Interface, Data);
  if (EFI_ERROR (WaitStatus)) {
    return WaitStatus;
  }
  *Status = Interface;
  return EFI_SUCCESS;
}
