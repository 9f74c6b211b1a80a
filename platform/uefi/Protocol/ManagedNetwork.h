/** @file  Managed network protocol and its service binding: shared, filtered access to a network
           interface for several clients. **/
#pragma once
#include "../UefiServiceTables.h"
#include "ServiceBinding.h"
#include "SimpleNetwork.h"

// Declares the interface by which several clients send and receive packets on one network
// interface. A client uses the service binding GUID to create a child, opens the second GUID on
// that child handle, and calls Configure before it transmits or receives. Transfers are
// asynchronous: Transmit and Receive queue a completion token, and the result arrives later
// through the token's event and status. Received buffers are lent to the client and go back
// through RecycleEvent.
inline constexpr EFI_GUID gEfiManagedNetworkServiceBindingProtocolGuid = {
  0xf36ff770, 0xa7e1, 0x42cf, { 0x9e, 0xd2, 0x56, 0xf0, 0xf2, 0x71, 0xf4, 0x4c }
};
inline constexpr EFI_GUID gEfiManagedNetworkProtocolGuid = {
  0x7ab33a91, 0xace5, 0x4326, { 0xb5, 0x72, 0xe7, 0xee, 0x33, 0xd3, 0x9f, 0x16 }
};

typedef struct {
  // Zero turns the timeout off, for this queue and for the transmit queue below.
  UINT32   ReceivedQueueTimeoutValue;
  UINT32   TransmitQueueTimeoutValue;
  // In host byte order; zero accepts every protocol type, while 0x0800 would pass IPv4 packets
  // only.
  UINT16   ProtocolTypeFilter;
  BOOLEAN  EnableUnicastReceive;
  BOOLEAN  EnableMulticastReceive;
  BOOLEAN  EnableBroadcastReceive;
  BOOLEAN  EnablePromiscuousReceive;
  BOOLEAN  FlushQueuesOnReset;
  BOOLEAN  EnableReceiveTimestamps;
  BOOLEAN  DisableBackgroundPolling;
} EFI_MANAGED_NETWORK_CONFIG_DATA;
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_CONFIG_DATA, DisableBackgroundPolling) == 16, "mnp config last flag");
// Two UINT32 and one UINT16 take 10 bytes, the seven flags fill offsets 10 to 16, and 3 bytes of
// padding round 17 up to 20.
static_assert (sizeof (EFI_MANAGED_NETWORK_CONFIG_DATA) == 20, "mnp config size");

typedef struct {
  EFI_TIME   Timestamp;
  // The client signals this event once it has finished with the packet; the four pointers below
  // must not be used after that.
  EFI_EVENT  RecycleEvent;
  UINT32     PacketLength;
  UINT32     HeaderLength;
  UINT32     AddressLength;
  UINT32     DataLength;
  BOOLEAN    BroadcastFlag;
  BOOLEAN    MulticastFlag;
  BOOLEAN    PromiscuousFlag;
  UINT16     ProtocolType;
  VOID       *DestinationAddress;
  VOID       *SourceAddress;
  VOID       *MediaHeader;
  VOID       *PacketData;
} EFI_MANAGED_NETWORK_RECEIVE_DATA;

typedef struct {
  UINT32  FragmentLength;
  VOID    *FragmentBuffer;
} EFI_MANAGED_NETWORK_FRAGMENT_DATA;

// FragmentCount fragments; sizeof covers one.
typedef struct {
  // When NULL, the media header is already in the fragments and SourceAddress is ignored.
  EFI_MAC_ADDRESS                    *DestinationAddress;
  EFI_MAC_ADDRESS                    *SourceAddress;
  UINT16                             ProtocolType;
  // Sum of the fragment lengths without the media header: fragments of 14 and 100 bytes with
  // HeaderLength 14 give 100.
  UINT32                             DataLength;
  UINT16                             HeaderLength;
  UINT16                             FragmentCount;
  // For n fragments allocate sizeof the structure plus (n - 1) entries. With 8-byte pointers that
  // is 48 + 2 * 16 = 80 bytes for three.
  EFI_MANAGED_NETWORK_FRAGMENT_DATA  FragmentTable[1];
} EFI_MANAGED_NETWORK_TRANSMIT_DATA;

// Must stay valid and unchanged from the time it is queued until Event is signaled, because the
// driver writes Status and, for a receive, RxData into it. Read Status before using the packet.
typedef struct {
  EFI_EVENT   Event;
  EFI_STATUS  Status;
  union {
    EFI_MANAGED_NETWORK_RECEIVE_DATA   *RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA  *TxData;
  } Packet;
} EFI_MANAGED_NETWORK_COMPLETION_TOKEN;
static_assert (sizeof (EFI_MANAGED_NETWORK_COMPLETION_TOKEN) == 3 * sizeof (VOID *), "mnp token");

struct EFI_MANAGED_NETWORK_PROTOCOL;
typedef struct EFI_MANAGED_NETWORK_PROTOCOL EFI_MANAGED_NETWORK_PROTOCOL;

// EFI_NOT_STARTED means the instance is not configured; the SNP mode data is still returned.
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_GET_MODE_DATA) (IN EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                                OUT EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData OPTIONAL,
                                                                OUT EFI_SIMPLE_NETWORK_MODE *SnpModeData OPTIONAL);
// A NULL MnpConfigData resets the instance to its unconfigured state.
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_CONFIGURE) (IN EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                            IN EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC) (IN EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                                  IN BOOLEAN Ipv6Flag, IN EFI_IP_ADDRESS *IpAddress,
                                                                  OUT EFI_MAC_ADDRESS *MacAddress);
// JoinFlag FALSE with a NULL MacAddress leaves all joined groups.
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_GROUPS) (IN EFI_MANAGED_NETWORK_PROTOCOL *This, IN BOOLEAN JoinFlag,
                                                         IN EFI_MAC_ADDRESS *MacAddress OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_TRANSMIT) (IN EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                           IN EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_RECEIVE) (IN EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                          IN EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
// A NULL Token cancels all pending requests of this instance; otherwise the pointer identifies the
// one to cancel.
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_CANCEL) (IN EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                         IN EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_POLL) (IN EFI_MANAGED_NETWORK_PROTOCOL *This);

struct EFI_MANAGED_NETWORK_PROTOCOL {
  EFI_MANAGED_NETWORK_GET_MODE_DATA    GetModeData;
  EFI_MANAGED_NETWORK_CONFIGURE        Configure;
  EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC  McastIpToMac;
  EFI_MANAGED_NETWORK_GROUPS           Groups;
  EFI_MANAGED_NETWORK_TRANSMIT         Transmit;
  EFI_MANAGED_NETWORK_RECEIVE          Receive;
  EFI_MANAGED_NETWORK_CANCEL           Cancel;
  EFI_MANAGED_NETWORK_POLL             Poll;
};
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_PROTOCOL, Configure) == 1 * sizeof (VOID *), "mnp Configure");
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_PROTOCOL, Transmit) == 4 * sizeof (VOID *), "mnp Transmit");
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_PROTOCOL, Poll) == 7 * sizeof (VOID *), "mnp Poll");
static_assert (sizeof (EFI_MANAGED_NETWORK_PROTOCOL) == 8 * sizeof (VOID *), "mnp size");
