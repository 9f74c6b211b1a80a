/** @file  HECI_ACCESS_PPI: SiliconInitPei's path to the ME before memory, for its own ME messages
           and for other PEI modules. A static table of six functions without an interface
           argument, in slot order. **/
#pragma once
#include <UefiBaseType.h>

inline constexpr EFI_GUID gHeciAccessPpiGuid = { 0xD14319E2, 0x407A, 0x9580, { 0x8D, 0xE5, 0x51, 0xA8, 0xFF, 0xC6, 0xD7, 0xD7 } };

// HECI function numbers: PCI 0:22.n.
#define HECI1_FUNCTION  0
#define HECI2_FUNCTION  1
#define HECI3_FUNCTION  4

/** Sends Message (Length bytes) and reads the reply into the same buffer; *ReplyLength is the
    buffer size on entry and the reply length on return (0 on failure). **/
typedef EFI_STATUS (EFIAPI *HECI_SEND_AND_RECEIVE) (IN UINT32 HeciFunction, IN OUT UINT32 *Message, IN UINT32 Length,
                                                    IN OUT UINT32 *ReplyLength, IN UINT8 HostAddress, IN UINT8 MeAddress);
/** Reads one message into Buffer; *Length is the buffer size on entry, the message length on return. **/
typedef EFI_STATUS (EFIAPI *HECI_RECEIVE_MESSAGE) (IN UINT32 HeciFunction, IN UINT32 Blocking, OUT UINT32 *Buffer,
                                                   IN OUT UINT32 *Length);
typedef EFI_STATUS (EFIAPI *HECI_SEND_MESSAGE) (IN UINT32 HeciFunction, IN UINT32 *Message, IN UINT32 Length,
                                                IN UINT8 HostAddress, IN UINT8 MeAddress);
typedef EFI_STATUS (EFIAPI *HECI_INITIALIZE_DEVICE) (IN UINT32 HeciFunction);
typedef EFI_STATUS (EFIAPI *HECI_GET_ME_STATE) (OUT UINT32 *MeStatus);
typedef EFI_STATUS (EFIAPI *HECI_GET_ME_OPERATION_MODE) (OUT UINT32 *MeMode);

typedef struct {
  HECI_SEND_AND_RECEIVE       SendAndReceive;
  HECI_RECEIVE_MESSAGE        ReceiveMessage;
  HECI_SEND_MESSAGE           SendMessage;
  HECI_INITIALIZE_DEVICE      InitializeDevice;
  HECI_GET_ME_STATE           GetMeState;
  HECI_GET_ME_OPERATION_MODE  GetMeOperationMode;
} HECI_ACCESS_PPI;
static_assert (sizeof (HECI_ACCESS_PPI) == 6 * sizeof (VOID *), "six members");
