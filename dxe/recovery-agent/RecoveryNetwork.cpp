/** @file  Network set-up for recovery downloads. Owns the chosen interface, its cached protocols
           and the backup of its IPv4 configuration, which SetRecoveryNetwork (FALSE) puts back
           after every network phase. **/
#include "RecoveryNetwork.h"

#include <BaseMemoryLib.h>
#include <DevicePathLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <NetworkStackStart.h>
#include <PrintLib.h>
#include <NicDhcpInfo.h>
#include <StringLib.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>

// Brings one network interface up for downloads and puts its settings back afterwards.
// SetRecoveryNetwork (TRUE) starts the network stack once; SelectNetworkInterface then picks an
// interface, and ConfigureIpv4 backs up its IPv4 settings before applying static or DHCP ones.
// DownloadFile fetches through the same cached download protocol, and BuildDownloadBaseUrl
// prepares a base URL with encoded credentials. The calls share the module variables below. A
// FALSE call must come between two TRUE calls, or the second backup replaces the original settings
// with those of the run.
#define IP4_POLICY_STATIC   0
#define IP4_POLICY_DHCP     1
#define IP4_POLICY_NONE     2   // nothing saved

STATIC BOOLEAN                     mNetworkStackStarted;
STATIC EFI_HANDLE                  mNic;
// The interface that mDhcpInfo and mIp4Config were fetched from; ConfigureIpv4 compares it to
// decide whether to look them up again.
STATIC EFI_HANDLE                  mConfiguredNic;
STATIC NIC_DHCP_INFO_PROTOCOL      *mDhcpInfo;
STATIC EFI_IP4_CONFIG2_PROTOCOL    *mIp4Config;
STATIC RECOVERY_DOWNLOAD_PROTOCOL  *mDownload;

// mSavedInfo decides whether there is a backup to restore. It is filled only after the policy has
// been read, so IP4_POLICY_NONE does not reach SetData.
STATIC UINT32                          mSavedPolicy = IP4_POLICY_NONE;
STATIC EFI_IP4_CONFIG2_INTERFACE_INFO  *mSavedInfo;
STATIC UINTN                           mSavedInfoSize;
STATIC EFI_IPv4_ADDRESS                *mSavedGateway;
STATIC UINTN                           mSavedGatewaySize;
STATIC EFI_IPv4_ADDRESS                *mSavedDns;
STATIC UINTN                           mSavedDnsSize;

STATIC UINT32 ToHost (EFI_IPv4_ADDRESS A) { return ((UINT32)A.Addr[0] << 24) | ((UINT32)A.Addr[1] << 16) | ((UINT32)A.Addr[2] << 8) | A.Addr[3]; }

STATIC VOID
FreeBackup (
  VOID
  )
{
  FreePool (mSavedInfo);
  FreePool (mSavedGateway);
  FreePool (mSavedDns);
  mSavedInfo    = NULL;
  mSavedGateway = NULL;
  mSavedDns     = NULL;
  // The sizes are cleared along with the pointers, because the restore tests the gateway and DNS
  // sizes, not their pointers, before using them.
  mSavedInfoSize = mSavedGatewaySize = mSavedDnsSize = 0;
  mSavedPolicy   = IP4_POLICY_NONE;
}

VOID
ResetRecoveryNetworkState (
  IN BOOLEAN  NewPost
  )
{
  // With NewPost the old pointers are forgotten, not freed: clearing them first keeps FreeBackup
  // from releasing what they pointed to. The cached protocols are dropped in either case and
  // looked up again at the next use.
  if (NewPost) {
    mSavedInfo    = NULL;
    mSavedGateway = NULL;
    mSavedDns     = NULL;
  }
  FreeBackup ();
  mNetworkStackStarted = FALSE;
  mNic = mConfiguredNic = NULL;
  mDhcpInfo  = NULL;
  mIp4Config = NULL;
  mDownload  = NULL;
}

// Accepts exactly four decimal octets with dots between them, without spaces or signs. Text need
// not be terminated, as nothing at or beyond MaxSize is read. Address is written only once the
// whole text has passed.
EFI_STATUS
ParseIpv4Text (
  IN  CONST CHAR8       *Text,
  IN  UINTN             MaxSize,
  OUT EFI_IPv4_ADDRESS  *Address
  )
{
  UINT8  Octets[4];
  UINTN  Index = 0, Octet = 0;

  if ((Text == NULL) || (Address == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  for (;;) {
    UINTN  Value = 0, Digits = 0;
    while ((Index < MaxSize) && (Text[Index] >= '0') && (Text[Index] <= '9')) {
      Value = Value * 10 + (UINTN)(Text[Index] - '0');
      // Both limits are needed: 256 fails by its value and 0001 by its length, while 010 passes as
      // decimal 10. Testing after each digit also keeps Value small.
      if ((++Digits > 3) || (Value > 255)) {
        return EFI_INVALID_PARAMETER;
      }
      Index++;
    }
    // Catches an empty text and a dot with no number before the next one, as in 1..2.3.
    if (Digits == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Octets[Octet++] = (UINT8)Value;
    if (Octet == 4) {
      break;
    }
    // Reached after the first three octets only, so 10.0.0 fails here because no dot follows its
    // last number.
    if ((Index >= MaxSize) || (Text[Index] != '.')) {
      return EFI_INVALID_PARAMETER;
    }
    Index++;
  }
  // The text ends with the fourth octet (a terminator, or the end of what was given).
  if ((Index < MaxSize) && (Text[Index] != '\0')) {
    return EFI_INVALID_PARAMETER;
  }
  CopyMem (Address->Addr, Octets, sizeof (Octets));
  return EFI_SUCCESS;
}

// Malformed text gives EFI_INVALID_PARAMETER. A success without text leaves Address as it was, so
// ConfigureIpv4 clears its addresses first and its later checks refuse the zero that remains. The
// text is a pool buffer that is freed here.
EFI_STATUS
ReadIpv4Option (
  IN     UINTN             Id,
  IN OUT EFI_IPv4_ADDRESS  *Address
  )
{
  CHAR8       *Text = NULL;
  EFI_STATUS  Status;

  if ((mDownload == NULL) || (Address == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  Status = mDownload->GetDownloadOption (mDownload, Id, &Text);
  if (EFI_ERROR (Status) || (Text == NULL)) {
    return Status;
  }
  Status = ParseIpv4Text (Text, RECOVERY_IPV4_TEXT_MAX, Address);
  FreePool (Text);
  return Status;
}

// A size of 0 makes SetVariable delete the variable, so clearing leaves nothing behind. As the
// non-volatile attribute is not set, the variable is also gone after a reset.
STATIC EFI_STATUS
SetSuppressBackup (
  IN BOOLEAN  Set
  )
{
  UINT8  One = 1;
  return gRT->SetVariable ((CHAR16 *)SUPPRESS_NETWORK_CONFIG_BACKUP_VARIABLE, (EFI_GUID *)&gNetworkConfigBackupGuid,
                           EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Set ? 1 : 0, Set ? &One : NULL);
}

// GetData into a new pool buffer sized by a first call; NULL and 0 when there is nothing.
STATIC VOID *
GetIp4Data (
  IN  EFI_IP4_CONFIG2_DATA_TYPE  Type,
  OUT UINTN                      *Size
  )
{
  VOID        *Data = NULL;
  EFI_STATUS  Status;

  *Size  = 0;
  // mIp4Config is not tested here; SaveRestoreIp4Config returns early without it.
  Status = mIp4Config->GetData (mIp4Config, Type, Size, NULL);
  if ((Status != EFI_BUFFER_TOO_SMALL) || (*Size == 0)) {
    *Size = 0;
    return NULL;
  }
  Data = AllocateZeroPool (*Size);
  if ((Data == NULL) || EFI_ERROR (mIp4Config->GetData (mIp4Config, Type, Size, Data))) {
    FreePool (Data);
    *Size = 0;
    return NULL;
  }
  return Data;
}

// Restoring uses the backup up, so a second restore changes nothing. The results of SetData are
// not looked at there, so one refused setting does not keep the others from being put back.
VOID
SaveRestoreIp4Config (
  IN BOOLEAN  Save
  )
{
  if (mIp4Config == NULL) {
    return;
  }
  if (Save) {
    UINTN   Size   = sizeof (UINT32);
    UINT32  Policy = IP4_POLICY_NONE;
    // The old backup goes first: if the policy cannot be read, no stale settings are left to be
    // restored later.
    FreeBackup ();
    if (EFI_ERROR (mIp4Config->GetData (mIp4Config, Ip4Config2DataTypePolicy, &Size, &Policy))) {
      return;
    }
    mSavedPolicy  = Policy;
    mSavedInfo    = (EFI_IP4_CONFIG2_INTERFACE_INFO *)GetIp4Data (Ip4Config2DataTypeInterfaceInfo, &mSavedInfoSize);
    mSavedGateway = (EFI_IPv4_ADDRESS *)GetIp4Data (Ip4Config2DataTypeGateway, &mSavedGatewaySize);
    mSavedDns     = (EFI_IPv4_ADDRESS *)GetIp4Data (Ip4Config2DataTypeDnsServer, &mSavedDnsSize);
    return;
  }

  // Without complete interface information the address to put back is unknown, so the current
  // settings stay as they are.
  if ((mSavedInfo == NULL) || (mSavedInfoSize < sizeof (EFI_IP4_CONFIG2_INTERFACE_INFO))) {
    FreeBackup ();
    return;
  }
  UINT32  Policy = mSavedPolicy;
  if ((Policy == IP4_POLICY_STATIC) && IsZeroBuffer (&mSavedInfo->StationAddress, sizeof (EFI_IPv4_ADDRESS))) {
    // A static policy without an address: cycling through DHCP clears what the run set.
    UINT32  Dhcp = IP4_POLICY_DHCP;
    mIp4Config->SetData (mIp4Config, Ip4Config2DataTypePolicy, sizeof (Dhcp), &Dhcp);
    mIp4Config->SetData (mIp4Config, Ip4Config2DataTypePolicy, sizeof (Policy), &Policy);
  } else {
    // The policy comes first, because the IPv4 driver refuses a manual address while the DHCP
    // policy is in force.
    mIp4Config->SetData (mIp4Config, Ip4Config2DataTypePolicy, sizeof (Policy), &Policy);
    if (Policy == IP4_POLICY_STATIC) {
      EFI_IP4_CONFIG2_MANUAL_ADDRESS  Manual;
      Manual.Address    = mSavedInfo->StationAddress;
      Manual.SubnetMask = mSavedInfo->SubnetMask;
      mIp4Config->SetData (mIp4Config, Ip4Config2DataTypeManualAddress, sizeof (Manual), &Manual);
    }
    if (mSavedGatewaySize != 0) {
      mIp4Config->SetData (mIp4Config, Ip4Config2DataTypeGateway, mSavedGatewaySize, mSavedGateway);
    }
    if (mSavedDnsSize != 0) {
      mIp4Config->SetData (mIp4Config, Ip4Config2DataTypeDnsServer, mSavedDnsSize, mSavedDns);
    }
  }
  FreeBackup ();
}

// With DHCP only the policy changes, and Address, Mask and Gateway are not used. mIp4Config must
// be set already, which ConfigureIpv4 ensures before it calls.
EFI_STATUS
ApplyIpv4Settings (
  IN EFI_IPv4_ADDRESS  Address,
  IN EFI_IPv4_ADDRESS  Mask,
  IN EFI_IPv4_ADDRESS  Gateway,
  IN BOOLEAN           Static
  )
{
  UINT32                          Policy = Static ? IP4_POLICY_STATIC : IP4_POLICY_DHCP;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS  Manual;
  EFI_STATUS                      Status;

  // The result is the last SetData's, as the settings go in one after another.
  Status = mIp4Config->SetData (mIp4Config, Ip4Config2DataTypePolicy, sizeof (Policy), &Policy);
  if (!Static) {
    return Status;
  }
  Manual.Address    = Address;
  Manual.SubnetMask = Mask;
  mIp4Config->SetData (mIp4Config, Ip4Config2DataTypeManualAddress, sizeof (Manual), &Manual);
  return mIp4Config->SetData (mIp4Config, Ip4Config2DataTypeGateway, sizeof (Gateway), &Gateway);
}

// Tells the download protocol, as text, which address DHCP gave. Suppress starts at 1, so an
// option that cannot be read counts as suppressed, and the call then ends as a success.
EFI_STATUS
ReportIpv4Settings (
  VOID
  )
{
  UINT8             Suppress = 1;
  UINT8             Info[16];
  EFI_IPv4_ADDRESS  Address, Second;
  // Exactly enough for the longest text: two addresses of 15 characters, the comma and the NUL
  // make 32.
  CHAR8             Text[32];
  EFI_STATUS        Status;

  if (EFI_ERROR (mDownload->GetDownloadOption (mDownload, RECOVERY_DOWNLOAD_OPTION_NO_DHCP_REPORT, &Suppress)) ||
      (Suppress != 0)) {
    return EFI_SUCCESS;
  }
  ZeroMem (Info, sizeof (Info));
  ZeroMem (&Address, sizeof (Address));
  ZeroMem (&Second, sizeof (Second));
  Status = mDhcpInfo->Result (mDhcpInfo, Info, &Address, &Second);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Info[0] != 0) {
    AsciiSPrint (Text, sizeof (Text), "%d.%d.%d.%d,%d.%d.%d.%d", Address.Addr[0], Address.Addr[1], Address.Addr[2],
                 Address.Addr[3], Second.Addr[0], Second.Addr[1], Second.Addr[2], Second.Addr[3]);
  } else {
    AsciiSPrint (Text, sizeof (Text), "%d.%d.%d.%d", Address.Addr[0], Address.Addr[1], Address.Addr[2], Address.Addr[3]);
  }
  return mDownload->SetDownloadOption (mDownload, RECOVERY_DOWNLOAD_OPTION_DHCP_ADDRESS, Text);
}

// A mask of leading ones, neither empty nor full.
STATIC BOOLEAN
IsUsableMask (
  IN UINT32  Mask
  )
{
  // If the inverted mask is one run of trailing ones, adding 1 carries past it and no bit is
  // shared. For 0xFFFFFF00 the inverse is 0xFF, and 0x100 & 0xFF is 0. For 0xFF00FF00 it is
  // 0x00FF00FF, and 0x00FF0100 & 0x00FF00FF leaves 0x00FF0000, so that mask is refused.
  return (Mask != 0) && (Mask != 0xFFFFFFFFU) && (((~Mask + 1) & ~Mask) == 0);
}

STATIC BOOLEAN
IsUsableHost (
  IN UINT32  Address,
  IN UINT32  Mask
  )
{
  UINT32  Host = Address & ~Mask;
  return (Host != 0) && (Host != ~Mask);
}

EFI_STATUS
ConfigureIpv4 (
  IN EFI_HANDLE  Nic
  )
{
  EFI_IPv4_ADDRESS  Address, Mask, Gateway;
  UINT8             Static = 0;
  EFI_STATUS        Status;

  // mDhcpInfo doubles as the mark of a complete set. Each failed lookup clears it, so the next
  // call starts over and does not work with half of the protocols.
  if ((mDhcpInfo == NULL) || (mConfiguredNic != Nic)) {
    Status = gBS->HandleProtocol (Nic, (EFI_GUID *)&gNicDhcpInfoProtocolGuid, (VOID **)&mDhcpInfo);
    if (EFI_ERROR (Status)) {
      mDhcpInfo = NULL;
      return Status;
    }
    Status = gBS->HandleProtocol (Nic, (EFI_GUID *)&gEfiIp4Config2ProtocolGuid, (VOID **)&mIp4Config);
    if (EFI_ERROR (Status)) {
      mDhcpInfo = NULL;
      return Status;
    }
    Status = gBS->LocateProtocol ((EFI_GUID *)&gRecoveryDownloadProtocolGuid, NULL, (VOID **)&mDownload);
    if (EFI_ERROR (Status)) {
      mDhcpInfo = NULL;
      return Status;
    }
    mConfiguredNic = Nic;
  }
  // Must come before the first change to the settings. Errors further down return with the backup
  // still held, for SetRecoveryNetwork (FALSE) to put back.
  SaveRestoreIp4Config (TRUE);

  Status = mDownload->GetDownloadOption (mDownload, RECOVERY_DOWNLOAD_OPTION_STATIC, &Static);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  ZeroMem (&Address, sizeof (Address));
  ZeroMem (&Mask, sizeof (Mask));
  ZeroMem (&Gateway, sizeof (Gateway));
  // Only the value 1 selects static settings; any other value goes by DHCP.
  if (Static == 1) {
    CONST UINTN       Ids[3]   = { RECOVERY_DOWNLOAD_OPTION_STATION, RECOVERY_DOWNLOAD_OPTION_SUBNET_MASK,
                                   RECOVERY_DOWNLOAD_OPTION_GATEWAY };
    EFI_IPv4_ADDRESS  *Into[3] = { &Address, &Mask, &Gateway };
    for (UINTN Index = 0; Index < 3; Index++) {
      Status = ReadIpv4Option (Ids[Index], Into[Index]);
      // Text that does not parse is reported as a missing setting, while other errors are passed
      // on unchanged.
      if (Status == EFI_INVALID_PARAMETER) {
        return RECOVERY_NET_ERROR_MISSING_SETTING;
      }
      if (EFI_ERROR (Status)) {
        return Status;
      }
    }
    UINT32  A = ToHost (Address), M = ToHost (Mask), G = ToHost (Gateway);
    if (!IsUsableMask (M)) {
      return RECOVERY_NET_ERROR_BAD_MASK;
    }
    if (!IsUsableHost (A, M)) {
      return RECOVERY_NET_ERROR_BAD_ADDRESS;
    }
    if (!IsUsableHost (G, M)) {
      return RECOVERY_NET_ERROR_BAD_GATEWAY;
    }
    if ((A & M) != (G & M)) {
      return RECOVERY_NET_ERROR_GATEWAY_SUBNET;
    }
  } else {
    Status = mDhcpInfo->Begin (mDhcpInfo, &Address, &Mask, &Gateway);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  Status = ApplyIpv4Settings (Address, Mask, Gateway, Static == 1);
  if (!EFI_ERROR (Status)) {
    // Only DHCP results are reported. A failed report is ignored, since the interface has its
    // settings by then.
    if (Static != 1) {
      ReportIpv4Settings ();
    }
    mDhcpInfo->End (mDhcpInfo);
  }
  return Status;
}

STATIC BOOLEAN
HasWifiNode (
  IN EFI_HANDLE  Handle
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node = DevicePathFromHandle (Handle);
  // GetDevicePathSize gives 0 for a malformed path, which keeps the loop below from walking one
  // that has no proper end.
  if ((Node == NULL) || (GetDevicePathSize (Node) == 0)) {
    return FALSE;
  }
  for (; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    if ((DevicePathType (Node) == MESSAGING_DEVICE_PATH) && (DevicePathSubType (Node) == MSG_WIFI_DP)) {
      return TRUE;
    }
  }
  return FALSE;
}

// The first interface that reports a link wins. Failing that comes a Wi-Fi interface for which
// Locate succeeds, and last the first one that cannot report its link state at all.
EFI_STATUS
SelectNetworkInterface (
  VOID
  )
{
  EFI_HANDLE                   *Handles = NULL;
  UINTN                        Count    = 0;
  EFI_HANDLE                   Chosen   = NULL, Fallback = NULL;
  WIFI_DEVICE_LOCATE_PROTOCOL  *Wifi;
  EFI_STATUS                   Status;

  Status = gBS->LocateHandleBuffer (ByProtocol, (EFI_GUID *)&gEfiManagedNetworkServiceBindingProtocolGuid, NULL, &Count,
                                    &Handles);
  if (EFI_ERROR (Status) || (Count == 0)) {
    FreePool (Handles);
    return RECOVERY_NET_ERROR_NO_NIC;
  }
  for (UINTN Index = 0; (Index < Count) && (Chosen == NULL); Index++) {
    EFI_SERVICE_BINDING_PROTOCOL  *Binding;
    EFI_MANAGED_NETWORK_PROTOCOL  *Mnp;
    EFI_SIMPLE_NETWORK_MODE       Mode;
    // The mode data is read through a child instance made for this purpose and destroyed at the
    // end of the pass, so probing leaves none behind on the interfaces that are not chosen.
    EFI_HANDLE                    Child = NULL;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], (EFI_GUID *)&gEfiManagedNetworkServiceBindingProtocolGuid,
                                        (VOID **)&Binding)) ||
        EFI_ERROR (Binding->CreateChild (Binding, &Child))) {
      continue;
    }
    ZeroMem (&Mode, sizeof (Mode));
    if (!EFI_ERROR (gBS->HandleProtocol (Child, (EFI_GUID *)&gEfiManagedNetworkProtocolGuid, (VOID **)&Mnp))) {
      Status = Mnp->GetModeData (Mnp, NULL, &Mode);
      // A new child is not configured yet, so EFI_NOT_STARTED is a normal answer here and the mode
      // data is filled in all the same.
      if (!EFI_ERROR (Status) || (Status == EFI_NOT_STARTED)) {
        if (Mode.MediaPresentSupported && Mode.MediaPresent) {
          Chosen = Handles[Index];
        } else if (!Mode.MediaPresentSupported && (Fallback == NULL)) {
          // Only kept aside, because a later interface may still report a link.
          Fallback = Handles[Index];
        }
      }
    }
    Binding->DestroyChild (Binding, Child);
  }
  if ((Chosen == NULL) &&
      !EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gWifiDeviceLocateProtocolGuid, NULL, (VOID **)&Wifi))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      VOID  *Out = NULL;
      // Only the first interface with a Wi-Fi node is tried; the search ends there whether Locate
      // succeeds or not.
      if (HasWifiNode (Handles[Index])) {
        if (!EFI_ERROR (Wifi->Locate (&Out))) {
          Chosen = Handles[Index];
        }
        break;
      }
    }
  }
  if (Chosen == NULL) {
    Chosen = Fallback;
  }
  FreePool (Handles);
  if (Chosen == NULL) {
    return RECOVERY_NET_ERROR_NO_USABLE_NIC;
  }
  // The variable exists just while the settings change, and is deleted whatever ConfigureIpv4
  // returns.
  SetSuppressBackup (TRUE);
  Status = ConfigureIpv4 (Chosen);
  SetSuppressBackup (FALSE);
  mNic = Chosen;
  return Status;
}

EFI_STATUS
SetRecoveryNetwork (
  IN BOOLEAN  Up
  )
{
  NETWORK_STACK_START_PROTOCOL  *Stack;

  if (!mNetworkStackStarted) {
    // Set before the lookup, so a missing protocol or a failed start is not tried again until
    // ResetRecoveryNetworkState clears the flag. The first call starts the stack even when Up is
    // FALSE.
    mNetworkStackStarted = TRUE;
    if (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gNetworkStackStartProtocolGuid, NULL, (VOID **)&Stack))) {
      Stack->StartNetworkStack ();
    }
  }
  if (Up) {
    return SelectNetworkInterface ();
  }
  // Taking the network down always reports success, and does nothing to the IPv4 settings when no
  // backup is held.
  SetSuppressBackup (TRUE);
  SaveRestoreIp4Config (FALSE);
  SetSuppressBackup (FALSE);
  return EFI_SUCCESS;
}

EFI_STATUS
DownloadFile (
  IN  CONST CHAR16                *Url,
  OUT VOID                        **Buffer,
  OUT UINTN                       *Size,
  IN  UINTN                       *ExpectedSize OPTIONAL,
  IN  RECOVERY_DOWNLOAD_PROGRESS  Progress OPTIONAL
  )
{
  CHAR8       *Ascii;
  UINTN       Length;
  UINTN       Saved = 0;
  EFI_STATUS  Status;

  if ((Url == NULL) || (Buffer == NULL) || (Size == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // The protocol may not be cached yet when ConfigureIpv4 has not run, so it is looked up here as
  // well.
  if (mDownload == NULL) {
    Status = gBS->LocateProtocol ((EFI_GUID *)&gRecoveryDownloadProtocolGuid, NULL, (VOID **)&mDownload);
    if (EFI_ERROR (Status)) {
      mDownload = NULL;
      return Status;
    }
  }
  Length = StrLen (Url);
  Ascii  = (CHAR8 *)AllocateZeroPool (Length + 1);
  if (Ascii == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    // One byte per character, which is why Length + 1 bytes are enough. A character beyond ASCII
    // becomes '?', as a bare cast would turn it into another one: U+0141 would end up as 'A'.
    Ascii[Index] = (Url[Index] < 0x80) ? (CHAR8)Url[Index] : '?';
  }
  if (ExpectedSize == NULL) {
    Status = mDownload->DownloadUrl (mDownload, Ascii, Buffer, Size, Progress);
  } else {
    // The expected size is an option held by the protocol and would also apply to later downloads,
    // so the old value is read first and put back afterwards. An option not found counts as 0, and
    // 0 is what gets written back.
    Status = mDownload->GetDownloadOption (mDownload, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Saved);
    if (Status == EFI_NOT_FOUND) {
      Saved  = 0;
      Status = EFI_SUCCESS;
    }
    if (!EFI_ERROR (Status)) {
      Status = mDownload->SetDownloadOption (mDownload, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, ExpectedSize);
    }
    if (!EFI_ERROR (Status)) {
      Status = mDownload->DownloadUrl (mDownload, Ascii, Buffer, Size, Progress);
      // Runs after a failed download too. Its own result is dropped, so Status stays that of the
      // download.
      mDownload->SetDownloadOption (mDownload, RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE, &Saved);
    }
  }
  // The URL may carry the credentials.
  ZeroMem (Ascii, Length + 1);
  FreePool (Ascii);
  return Status;
}

// Unreserved characters go as they are; every other byte of a credential is percent-encoded, so
// an '@', ':' or '/' in it cannot move the request to another host.
STATIC BOOLEAN
IsUnreserved (
  IN CHAR8  C
  )
{
  return ((C >= 'A') && (C <= 'Z')) || ((C >= 'a') && (C <= 'z')) || ((C >= '0') && (C <= '9')) ||
         (C == '-') || (C == '.') || (C == '_') || (C == '~');
}

// Must count exactly what AppendEncoded writes, because the buffer is sized by it. For p@ss it
// gives 1 + 3 + 1 + 1 = 6, the length of p%40ss. NULL counts as empty.
STATIC UINTN
EncodedLength (
  IN CONST CHAR8  *Text
  )
{
  UINTN  Length = 0;
  for (; (Text != NULL) && (*Text != '\0'); Text++) {
    Length += IsUnreserved (*Text) ? 1 : 3;
  }
  return Length;
}

// Neither checks the room left nor writes a NUL; it returns the position after its last byte so
// that the next piece can follow. The casts to UINT8 keep a byte above 0x7F from giving a negative
// index where CHAR8 is signed.
STATIC CHAR8 *
AppendEncoded (
  OUT CHAR8        *To,
  IN  CONST CHAR8  *Text
  )
{
  STATIC CONST CHAR8  Hex[] = "0123456789ABCDEF";
  for (; (Text != NULL) && (*Text != '\0'); Text++) {
    if (IsUnreserved (*Text)) {
      *To++ = *Text;
    } else {
      *To++ = '%';
      *To++ = Hex[((UINT8)*Text) >> 4];
      *To++ = Hex[((UINT8)*Text) & 0xF];
    }
  }
  return To;
}

// Puts the credentials between the scheme and the rest of the URL. *Url must be NULL on entry and
// receives a pool string that the caller frees. A NULL Prov->Url counts as an empty text.
EFI_STATUS
BuildDownloadBaseUrl (
  IN  RECOVERY_PROVISIONING  *Prov,
  OUT CHAR8                  **Url
  )
{
  CONST CHAR8  *Source;
  CONST CHAR8  *Scheme = NULL;
  UINTN        SchemeLength = 0, UserLength, PasswordLength, RestLength, Size;
  CHAR8        *Buffer, *To;

  if ((Prov == NULL) || (Url == NULL) || (*Url != NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  Source = (Prov->Url != NULL) ? Prov->Url : "";
  if (AsciiStrnCmp (Source, "http://", 7) == 0) {
    Scheme = "http://";
  } else if (AsciiStrnCmp (Source, "ftp://", 6) == 0) {
    Scheme = "ftp://";
  }
  if (Scheme != NULL) {
    SchemeLength = AsciiStrLen (Scheme);
  }
  UserLength     = EncodedLength (Prov->UserName);
  // A password without a user name is left out of the URL, so it is not counted either.
  PasswordLength = (UserLength != 0) ? EncodedLength (Prov->Password) : 0;
  RestLength     = AsciiStrLen (Source) - SchemeLength;
  Size           = SchemeLength + UserLength + PasswordLength + RestLength + 3;
  Buffer = (CHAR8 *)AllocateZeroPool (Size);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  To = Buffer;
  CopyMem (To, Source, SchemeLength);
  To += SchemeLength;
  // An empty or NULL password still gets its colon, so user me alone gives me:@ before the host.
  if (UserLength != 0) {
    To    = AppendEncoded (To, Prov->UserName);
    *To++ = ':';
    To    = AppendEncoded (To, Prov->Password);
    *To++ = '@';
  }
  // No NUL is copied; the buffer was allocated zeroed and its last byte is left as it is.
  CopyMem (To, Source + SchemeLength, RestLength);
  *Url = Buffer;
  return EFI_SUCCESS;
}
