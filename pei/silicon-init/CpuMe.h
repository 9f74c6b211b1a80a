/** @file  Internal interfaces of SiliconInitPei's processor and ME code: processor identification,
           the three processor mailboxes, the CPU strap helpers, the HECI transport with its
           HPET timer, the ME status queries, the ME device enables and the ME messages. **/
#pragma once
#include "SiliconInitPeiInternal.h"
#include <HeciAccessPpi.h>
#include <HwAccess.h>

//
// Processor.
//
#define CPU_SIGNATURE_MOBILE_A   0x406E0    // U/Y parts
#define CPU_SIGNATURE_DESKTOP_A  0x506E0
#define CPU_SIGNATURE_MOBILE_B   0x806E0    // U/Y parts
#define CPU_SIGNATURE_DESKTOP_B  0x906E0

#define CPU_SKU_MOBILE            0
#define CPU_SKU_DESKTOP           1
#define CPU_SKU_ULT_MOBILE        2
#define CPU_SKU_HIGH_PERF_MOBILE  3
#define CPU_SKU_UNKNOWN           4

UINT8      GetCpuSku (VOID);
UINT32     GetInitialApicId (VOID);
VOID       EnableSseInstructions (VOID);
BOOLEAN    IsPrmrrSupported (VOID);

#define CPU_MAILBOX_PCODE         1
#define CPU_MAILBOX_OVERCLOCKING  2
#define CPU_MAILBOX_VR            3

EFI_STATUS WaitCpuMailboxReady (IN UINT32 Type);
EFI_STATUS WriteCpuMailbox (IN UINT32 Type, IN UINT32 Command, IN UINT32 Data, OUT UINT32 *Status);
EFI_STATUS ReadPcodeMailbox (IN UINT32 Command, OUT UINT32 *Data, OUT UINT32 *Status);

#define CPU_STRAP_GET   0
#define CPU_STRAP_SET   1
#define CPU_STRAP_LOCK  2
EFI_STATUS AccessCpuStrap (IN UINT32 Op, IN OUT UINT16 *Strap);
EFI_STATUS AccessPmcCpuStrapField (IN UINT32 Op, IN OUT UINT32 *Value);
EFI_STATUS ApplyCpuStrapSettings (IN CONFIG_BLOCK_TABLE *Policy);
EFI_STATUS InitOverclockingPreMem (IN VOID *Block);
EFI_STATUS CheckIccOverclockingReset (VOID);
EFI_STATUS ReportBistFailure (VOID);
EFI_STATUS EFIAPI PublishBspBistHob (IN EFI_PEI_SERVICES **PeiServices, IN EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                     IN VOID *Ppi);
EFI_STATUS EFIAPI CheckTxtOnTpmInitDone (IN EFI_PEI_SERVICES **PeiServices, IN EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                         IN VOID *Ppi);

// CPU_PRE_MEM_CONFIG fields.
#define CPU_PRE_MEM_FLAGS       28
#define CPU_PRE_MEM_FLEX_RATIO  32
// OVERCLOCKING_PRE_MEM_CONFIG fields.
#define OC_PRE_MEM_FLAGS        28

//
// ME_PRE_MEM_CONFIG: the one reader of its presence and fields. Without the block every field
// reads as 0.
//
#define ME_FLAG_HECI_TIMEOUTS       BIT0
#define ME_FLAG_STATUS_OVERRIDE     0x000001FEU   // bits 8:1
#define ME_FLAG_NO_CPU_REPLACED_WAIT BIT9
#define ME_FLAG_SEND_DRAM_INIT_DONE BIT10
#define ME_FLAG_NO_HECI_RETRIES     BIT11
#define ME_FLAG_NO_MESSAGE_FILTER   BIT12
#define ME_FLAG_HECI2_ENABLE        BIT14
#define ME_FLAG_DEVICE3_ENABLE      BIT15
#define ME_FLAG_DEVICE2_ENABLE      BIT16

typedef struct {
  BOOLEAN  Present;
  UINT32   Flags;
  UINT32   TemporaryBar[3];   // HECI1, HECI2, HECI3
} ME_PRE_MEM_SETTINGS;

/** Fills Settings from the policy's ME_PRE_MEM_CONFIG (all zero without it) and returns the
    lookup status: the policy's LocatePpi failure, EFI_NOT_FOUND without the block, else EFI_SUCCESS. **/
EFI_STATUS ReadMePreMemSettings (OUT ME_PRE_MEM_SETTINGS *Settings);

//
// HECI devices and registers.
//
#define ME_DEVICE               22
#define HECI_PCI(Function, Register)  PCI_LIB_ADDRESS (0, ME_DEVICE, (Function), (Register))
#define HECI_REG_DEVICE_ID      0x02
#define HECI_REG_COMMAND        0x04
#define HECI_REG_BAR0           0x10
#define HECI_REG_BAR0_HIGH      0x14
#define HECI_REG_HFSTS1         0x40
#define HECI_REG_HFSTS2         0x48
#define HECI_REG_PMCS           0x54
#define HECI_REG_HFSTS4         0x64
#define HECI_REG_INT_DELIVERY   0xA0

#define HFSTS1_CURRENT_STATE(V)  ((V) & 0xF)
#define HFSTS1_ERROR_CODE(V)     (((V) >> 12) & 0xF)
#define HFSTS1_OPERATION_MODE(V) (((V) >> 16) & 0xF)
#define HFSTS1_NOT_USABLE        BIT5

#define HECI_H_CB_WW    0x00
#define HECI_H_CSR      0x04
#define HECI_ME_CB_RW   0x08
#define HECI_ME_CSR     0x0C
#define HECI_D0I3C      0x800
#define HECI_CSR_IE     BIT0
#define HECI_CSR_IS     BIT1
#define HECI_CSR_IG     BIT2
#define HECI_CSR_RDY    BIT3
#define HECI_CSR_RST    BIT4
#define HECI_CSR_RP(V)    (((V) >> 8) & 0xFF)
#define HECI_CSR_WP(V)    (((V) >> 16) & 0xFF)
#define HECI_CSR_DEPTH(V) (((V) >> 24) & 0xFF)

#define HECI_HEADER(Me, Host, Length, Complete) \
  ((UINT32)(Me) | ((UINT32)(Host) << 8) | (((UINT32)(Length) & 0x1FF) << 16) | ((Complete) ? BIT31 : 0))
#define HECI_HEADER_LENGTH(H)    (((H) >> 16) & 0x1FF)
#define HECI_HEADER_COMPLETE(H)  (((H) & BIT31) != 0)

// HPET-timed waits: 24 ticks per microsecond, the base read at each start.
typedef struct {
  UINT32  Base;
  UINT32  Start;
  UINT32  End;
} HECI_TIMER;
#define HECI_READY_TIMEOUT_US   15000000U
#define HECI_PACKET_TIMEOUT_US  5000000U
#define HECI_POLL_US            1000U

VOID       HeciStartTimer (OUT HECI_TIMER *Timer, IN UINT32 MicroSeconds);
BOOLEAN    HeciTimerExpired (IN CONST HECI_TIMER *Timer);
BOOLEAN    HeciTimerExpiredAt (IN CONST HECI_TIMER *Timer, IN UINT32 Counter);

UINT32     HeciGetMbar (IN UINT32 HeciFunction);
BOOLEAN    HeciIsInterfaceNotReady (IN UINT32 HeciFunction);
EFI_STATUS HeciWaitForMeReady (IN UINT32 HeciFunction);
EFI_STATUS HeciResetInterface (IN UINT32 HeciFunction);
EFI_STATUS HeciSendMessageOnce (IN UINT32 HeciFunction, IN CONST UINT32 *Message, IN UINT32 Length, IN UINT8 HostAddress,
                                IN UINT8 MeAddress);
EFI_STATUS HeciWritePacket (IN UINT32 HeciFunction, IN UINT32 Header, IN CONST UINT8 *Payload);
EFI_STATUS HeciReadMessage (IN UINT32 HeciFunction, IN UINT32 Blocking, OUT UINT32 *Buffer, IN OUT UINT32 *Length);
EFI_STATUS HeciReadPacket (IN UINT32 HeciFunction, IN UINT32 Blocking, OUT UINT32 *Header, OUT UINT8 *Buffer,
                           IN OUT UINT32 *Length);

UINT32     HeciGetMessagePolicy (VOID);
BOOLEAN    HeciIsMessageAllowed (IN UINT32 HeciFunction, IN UINT8 HostAddress, IN UINT8 MeAddress, IN CONST UINT32 *Message);
UINT8      GetMeFirmwareType (VOID);

VOID       HeciSetD0 (IN UINT32 HeciFunction);
VOID       HeciSetD0i3 (IN UINT32 HeciFunction);
EFI_STATUS SetMeDeviceEnable (IN UINT32 MeDevice, IN UINT32 Enable);
VOID       SetHeciTemporaryBar (IN UINT32 HeciFunction, IN UINT32 Bar);

EFI_STATUS EFIAPI HeciSendAndReceive (IN UINT32 HeciFunction, IN OUT UINT32 *Message, IN UINT32 Length,
                                      IN OUT UINT32 *ReplyLength, IN UINT8 HostAddress, IN UINT8 MeAddress);
EFI_STATUS EFIAPI HeciReceiveMessage (IN UINT32 HeciFunction, IN UINT32 Blocking, OUT UINT32 *Buffer, IN OUT UINT32 *Length);
EFI_STATUS EFIAPI HeciSendMessage (IN UINT32 HeciFunction, IN UINT32 *Message, IN UINT32 Length, IN UINT8 HostAddress,
                                   IN UINT8 MeAddress);
EFI_STATUS EFIAPI HeciInitializeDevice (IN UINT32 HeciFunction);
EFI_STATUS EFIAPI HeciGetMeState (OUT UINT32 *MeStatus);
EFI_STATUS EFIAPI HeciGetMeOperationMode (OUT UINT32 *MeMode);

//
// ME messages.
//
#define ME_HOST_ADDRESS  0
#define ME_CLIENT_ADDRESS  7
EFI_STATUS SendDramInitDoneMessage (IN UINT32 Data, OUT UINT8 *Action);
EFI_STATUS GetIccOverclockingRequest (OUT UINT8 *Request);
EFI_STATUS GetHsioVersionFromMe (OUT UINT16 *Version);
EFI_STATUS PerformMeRequestedReset (IN UINT8 Action);
UINT32     ReadHfsts4 (VOID);

// ======== VALUES CHOSEN BY THIS MODULE ========
// HeciSendAndReceive keeps a stack copy of the message so that every retry sends the original
// bytes: messages up to this size get the retries, longer ones one attempt. The module's own
// longest message is 8 bytes.
#define HECI_RETRY_COPY_SIZE  64
// ===============================================
