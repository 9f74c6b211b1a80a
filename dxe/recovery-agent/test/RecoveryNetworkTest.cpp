/** @file  Network set-up for recovery downloads on doubles of the download service, the NIC's DHCP
           helper, IPv4 configuration 2 and managed-network bindings: the static settings' checks,
           the interface choice, the DHCP report (option 19, two addresses), the configuration
           backup and its marker variable, the expected-size option around a download, and the
           base URL with credentials that would otherwise redirect the request. **/
#include "BootExecutionFixture.h"
#include "RecoveryNetwork.h"

#include <HostStorage.h>
#include <MemoryAllocationLib.h>
#include <NicDhcpInfo.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>

#include <cstring>

using namespace BootExecTest;

namespace {

EFI_IPv4_ADDRESS Ip (UINT8 A, UINT8 B, UINT8 C, UINT8 D) { return { { A, B, C, D } }; }
std::string Text (EFI_IPv4_ADDRESS A)
{
  return std::to_string (A.Addr[0]) + "." + std::to_string (A.Addr[1]) + "." + std::to_string (A.Addr[2]) + "." +
         std::to_string (A.Addr[3]);
}

// The download service: options by id, the URLs asked for, and what option 4 held at each.
struct DOWNLOAD_DOUBLE {
  RECOVERY_DOWNLOAD_PROTOCOL          Protocol;
  std::map<UINTN, std::string>        Strings;      // 20, 21, 22
  std::map<UINTN, UINT8>              Bytes;        // 19, 23
  bool                                HasExpected = false;
  UINTN                               Expected    = 0;
  std::vector<std::string>            Urls;
  std::vector<UINTN>                  ExpectedAtDownload;
  std::vector<std::string>            Option7;
};
DOWNLOAD_DOUBLE  *mD;

EFI_STATUS EFIAPI DlUrl (RECOVERY_DOWNLOAD_PROTOCOL *, CONST CHAR8 *Url, VOID **Buffer, UINTN *Size, RECOVERY_DOWNLOAD_PROGRESS)
{
  mD->Urls.push_back (Url);
  mD->ExpectedAtDownload.push_back (mD->HasExpected ? mD->Expected : ~(UINTN)0);
  *Buffer = AllocateZeroPool (4);
  *Size   = 4;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DlSet (RECOVERY_DOWNLOAD_PROTOCOL *, UINTN Id, VOID *Value)
{
  if (Id == RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE) {
    mD->HasExpected = true;
    mD->Expected    = *(UINTN *)Value;
    return EFI_SUCCESS;
  }
  if (Id == RECOVERY_DOWNLOAD_OPTION_DHCP_ADDRESS) {
    mD->Option7.push_back ((const char *)Value);
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DlGet (RECOVERY_DOWNLOAD_PROTOCOL *, UINTN Id, VOID *Value)
{
  if (Id == RECOVERY_DOWNLOAD_OPTION_EXPECTED_SIZE) {
    if (!mD->HasExpected) {
      return EFI_NOT_FOUND;
    }
    *(UINTN *)Value = mD->Expected;
    return EFI_SUCCESS;
  }
  if (mD->Bytes.count (Id) != 0) {
    *(UINT8 *)Value = mD->Bytes[Id];
    return EFI_SUCCESS;
  }
  if (mD->Strings.count (Id) != 0) {
    const std::string  &S = mD->Strings[Id];
    *(CHAR8 **)Value = (CHAR8 *)AllocateCopyPool (S.size () + 1, S.c_str ());
    return EFI_SUCCESS;
  }
  if ((Id >= 20) && (Id <= 22)) {
    *(CHAR8 **)Value = nullptr;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// One interface: its managed-network binding, DHCP helper and IPv4 configuration.
struct NIC_DOUBLE {
  EFI_SERVICE_BINDING_PROTOCOL   Binding;
  EFI_MANAGED_NETWORK_PROTOCOL   Mnp;
  NIC_DHCP_INFO_PROTOCOL         Dhcp;
  EFI_IP4_CONFIG2_PROTOCOL       Ip4;
  bool                           Detects = true, Present = true;
  UINT8                          SecondValid = 0;
  std::vector<std::string>       Log;          // SetData calls, DHCP helper calls
  UINT32                         Policy = 1;
  EFI_IP4_CONFIG2_INTERFACE_INFO Info {};
  std::vector<EFI_IPv4_ADDRESS>  Gateways, Dns;
  int                            Children = 0;
  bool                           SuppressSeen = false;   // the marker was set during a SetData
  EFI_HANDLE                     Handle = nullptr;
};
std::vector<NIC_DOUBLE *>  mNics;

NIC_DOUBLE *NicOf (void *Member, size_t Offset) { return (NIC_DOUBLE *)((UINT8 *)Member - Offset); }
#define NIC(Ptr, Field) NicOf ((void *)(Ptr), offsetof (NIC_DOUBLE, Field))

bool SuppressSet ()
{
  return QzHost::HostDxe ().Variables ().Find (SUPPRESS_NETWORK_CONFIG_BACKUP_VARIABLE, gNetworkConfigBackupGuid) != nullptr;
}

EFI_STATUS EFIAPI MnpMode (EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *, EFI_SIMPLE_NETWORK_MODE *Mode)
{
  NIC_DOUBLE  *N = NIC (This, Mnp);
  Mode->MediaPresentSupported = N->Detects;
  Mode->MediaPresent          = N->Present;
  return EFI_NOT_STARTED;
}
EFI_STATUS EFIAPI SbCreate (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Child)
{
  NIC_DOUBLE  *N = NIC (This, Binding);
  N->Children++;
  return gBS->InstallProtocolInterface (Child, (EFI_GUID *)&gEfiManagedNetworkProtocolGuid, EFI_NATIVE_INTERFACE, &N->Mnp);
}
EFI_STATUS EFIAPI SbDestroy (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Child)
{
  NIC_DOUBLE  *N = NIC (This, Binding);
  N->Children--;
  return gBS->UninstallProtocolInterface (Child, (EFI_GUID *)&gEfiManagedNetworkProtocolGuid, &N->Mnp);
}
EFI_STATUS EFIAPI DhcpBegin (NIC_DHCP_INFO_PROTOCOL *This, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *)
{
  NIC (This, Dhcp)->Log.push_back ("begin");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DhcpResult (NIC_DHCP_INFO_PROTOCOL *This, UINT8 *Info, EFI_IPv4_ADDRESS *Address, EFI_IPv4_ADDRESS *Second)
{
  NIC_DOUBLE  *N = NIC (This, Dhcp);
  Info[0]  = N->SecondValid;
  *Address = Ip (192, 168, 100, 200);
  *Second  = Ip (10, 20, 30, 40);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DhcpEnd (NIC_DHCP_INFO_PROTOCOL *This)
{
  NIC (This, Dhcp)->Log.push_back ("end");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Ip4Set (EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, VOID *Data)
{
  NIC_DOUBLE  *N = NIC (This, Ip4);
  std::string  Line;
  N->SuppressSeen |= SuppressSet ();
  switch (Type) {
    case Ip4Config2DataTypePolicy:
      N->Policy = *(UINT32 *)Data;
      Line      = "policy " + std::to_string (N->Policy);
      break;
    case Ip4Config2DataTypeManualAddress: {
      auto  *M = (EFI_IP4_CONFIG2_MANUAL_ADDRESS *)Data;
      N->Info.StationAddress = M->Address;
      N->Info.SubnetMask     = M->SubnetMask;
      Line = "manual " + Text (M->Address) + "/" + Text (M->SubnetMask);
      break;
    }
    case Ip4Config2DataTypeGateway:
      N->Gateways.assign ((EFI_IPv4_ADDRESS *)Data, (EFI_IPv4_ADDRESS *)((UINT8 *)Data + Size));
      Line = "gateway " + Text (N->Gateways.at (0)) + " x" + std::to_string (N->Gateways.size ());
      break;
    case Ip4Config2DataTypeDnsServer:
      N->Dns.assign ((EFI_IPv4_ADDRESS *)Data, (EFI_IPv4_ADDRESS *)((UINT8 *)Data + Size));
      Line = "dns " + Text (N->Dns.at (0)) + " x" + std::to_string (N->Dns.size ());
      break;
    default:
      return EFI_WRITE_PROTECTED;
  }
  N->Log.push_back (Line);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Ip4Get (EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size, VOID *Data)
{
  NIC_DOUBLE  *N = NIC (This, Ip4);
  const void  *From;
  UINTN        Bytes;
  switch (Type) {
    case Ip4Config2DataTypePolicy:        From = &N->Policy; Bytes = sizeof (UINT32); break;
    case Ip4Config2DataTypeInterfaceInfo: From = &N->Info;   Bytes = sizeof (N->Info); break;
    case Ip4Config2DataTypeGateway:       From = N->Gateways.data (); Bytes = N->Gateways.size () * 4; break;
    case Ip4Config2DataTypeDnsServer:     From = N->Dns.data ();      Bytes = N->Dns.size () * 4; break;
    default: return EFI_UNSUPPORTED;
  }
  if (Bytes == 0) {
    return EFI_NOT_FOUND;
  }
  if (*Size < Bytes) {
    *Size = Bytes;
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Bytes;
  memcpy (Data, From, Bytes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WifiLocate (VOID **Out)
{
  *Out = nullptr;
  return EFI_SUCCESS;
}

class RecoveryNetworkTest : public ::testing::Test {
 protected:
  DOWNLOAD_DOUBLE                          Download;
  std::vector<std::unique_ptr<NIC_DOUBLE>> Nics;

  void SetUp () override
  {
    StartPost ();
    ResetRecoveryNetworkState (TRUE);
    mD = &Download;
    Download.Protocol = {};
    Download.Protocol.DownloadUrl       = DlUrl;
    Download.Protocol.SetDownloadOption = DlSet;
    Download.Protocol.GetDownloadOption = DlGet;
    Download.Bytes[RECOVERY_DOWNLOAD_OPTION_STATIC] = 0;   // DHCP
    EFI_HANDLE  Handle = nullptr;
    ASSERT_EQ (gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)&gRecoveryDownloadProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &Download.Protocol), EFI_SUCCESS);
  }
  void TearDown () override { ResetRecoveryNetworkState (FALSE); }

  NIC_DOUBLE &AddNic (bool Detects, bool Present, bool Wifi = false)
  {
    Nics.push_back (std::make_unique<NIC_DOUBLE> ());
    NIC_DOUBLE  &N = *Nics.back ();
    N.Binding = { SbCreate, SbDestroy };
    N.Mnp     = {};
    N.Mnp.GetModeData = MnpMode;
    N.Dhcp    = { DhcpBegin, DhcpResult, DhcpEnd };
    N.Ip4     = {};
    N.Ip4.SetData = Ip4Set;
    N.Ip4.GetData = Ip4Get;
    N.Detects = Detects;
    N.Present = Present;
    static const uint8_t  Mac[6] = { 0, 0x15, 0x5D, 1, 2, 3 };
    static std::vector<QzHost::DevicePathBytes>  Paths;
    Paths.push_back (Wifi ? QzHost::MakePath ({ QzHost::PciRootNode (), QzHost::PciNode ((UINT8)Nics.size (), 0),
                                                QzHost::DevicePathNode (3, 0x1C, "ssid", 4) })
                          : QzHost::MakePath ({ QzHost::PciRootNode (), QzHost::PciNode ((UINT8)Nics.size (), 0),
                                                QzHost::MacNode (Mac) }));
    EFI_HANDLE  &Handle = N.Handle;
    EXPECT_EQ (gBS->InstallMultipleProtocolInterfaces (&Handle, &gEfiDevicePathProtocolGuid, Paths.back ().data (),
                                                       &gEfiManagedNetworkServiceBindingProtocolGuid, &N.Binding,
                                                       &gNicDhcpInfoProtocolGuid, &N.Dhcp, &gEfiIp4Config2ProtocolGuid,
                                                       &N.Ip4, nullptr), EFI_SUCCESS);
    return N;
  }
  void Static (const char *Address, const char *Mask, const char *Gateway)
  {
    Download.Bytes[RECOVERY_DOWNLOAD_OPTION_STATIC] = 1;
    for (auto [Id, Value] : { std::pair<UINTN, const char *>{ 20, Address }, { 21, Mask }, { 22, Gateway } }) {
      if (Value != nullptr) {
        Download.Strings[Id] = Value;
      }
    }
  }
};

TEST_F (RecoveryNetworkTest, StaticSettingsAreCheckedInOrder)
{
  struct { const char *Address, *Mask, *Gateway; EFI_STATUS Expected; } Cases[] = {
    { "10.0.0.5", "255.255.255.0", "10.0.0.1", EFI_SUCCESS },
    { "10.0.0.5", "255.255.0.255", "10.0.0.1", RECOVERY_NET_ERROR_BAD_MASK },
    { "10.0.0.5", "0.0.0.0", "10.0.0.1", RECOVERY_NET_ERROR_BAD_MASK },
    { "10.0.0.5", "255.255.255.255", "10.0.0.1", RECOVERY_NET_ERROR_BAD_MASK },
    { "10.0.0.255", "255.255.255.0", "10.0.0.1", RECOVERY_NET_ERROR_BAD_ADDRESS },
    { "10.0.0.0", "255.255.255.0", "10.0.0.1", RECOVERY_NET_ERROR_BAD_ADDRESS },
    { "10.0.0.5", "255.255.255.0", "10.0.0.255", RECOVERY_NET_ERROR_BAD_GATEWAY },
    { "10.0.0.5", "255.255.255.0", "10.0.1.1", RECOVERY_NET_ERROR_GATEWAY_SUBNET },
    { "10.0.0.5", "255.255.255.0", nullptr, RECOVERY_NET_ERROR_BAD_GATEWAY },          // absent: 0.0.0.0
    { "10.0.0.256", "255.255.255.0", "10.0.0.1", RECOVERY_NET_ERROR_MISSING_SETTING },
    { "10.0.0", "255.255.255.0", "10.0.0.1", RECOVERY_NET_ERROR_MISSING_SETTING },
    { "10.0.0.5", "255.255.255.0x", "10.0.0.1", RECOVERY_NET_ERROR_MISSING_SETTING },
    { "10.0.0.5", "255.255.255.0", "10..0.1", RECOVERY_NET_ERROR_MISSING_SETTING },
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (std::string (Case.Address) + " " + Case.Mask);
    ResetRecoveryNetworkState (FALSE);
    Download.Strings.clear ();
    NIC_DOUBLE  &Nic = AddNic (true, true);
    Static (Case.Address, Case.Mask, Case.Gateway);
    EXPECT_EQ (ConfigureIpv4 (Nic.Handle), Case.Expected);
    if (Case.Expected == EFI_SUCCESS) {
      EXPECT_EQ (Nic.Log, (std::vector<std::string>{ "policy 0", "manual 10.0.0.5/255.255.255.0", "gateway 10.0.0.1 x1", "end" }));
    } else {
      EXPECT_TRUE (Nic.Log.empty ());
    }
  }
}

TEST_F (RecoveryNetworkTest, ChoosesTheInterface)
{
  struct NIC { bool Detects, Present, Wifi; };
  struct { const char *Label; std::vector<NIC> Nics; bool WifiLocator; int Chosen; EFI_STATUS Expected; } Cases[] = {
    { "media on the second", { { true, false, false }, { true, true, false } }, false, 1, EFI_SUCCESS },
    { "no media: the one that cannot tell", { { true, false, false }, { false, false, false }, { false, false, false } }, false, 1, EFI_SUCCESS },
    { "no media: Wi-Fi with its locator", { { false, false, false }, { true, false, true } }, true, 1, EFI_SUCCESS },
    { "Wi-Fi without its locator", { { false, false, false }, { true, false, true } }, false, 0, EFI_SUCCESS },
    { "nothing usable", { { true, false, false }, { true, false, true } }, false, -1, RECOVERY_NET_ERROR_NO_USABLE_NIC },
    { "no NIC", {}, false, -1, RECOVERY_NET_ERROR_NO_NIC },
  };
  static WIFI_DEVICE_LOCATE_PROTOCOL  Locator = { WifiLocate };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Label);
    SetUp ();
    Nics.clear ();
    if (Case.WifiLocator) {
      EFI_HANDLE  Handle = nullptr;
      ASSERT_EQ (gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)&gWifiDeviceLocateProtocolGuid, EFI_NATIVE_INTERFACE, &Locator),
                 EFI_SUCCESS);
    }
    for (const auto &N : Case.Nics) {
      AddNic (N.Detects, N.Present, N.Wifi);
    }
    EXPECT_EQ (SetRecoveryNetwork (TRUE), Case.Expected);
    for (size_t Index = 0; Index < Nics.size (); Index++) {
      EXPECT_EQ (Nics[Index]->Children, 0);
      // DHCP: only the chosen interface is configured, with the marker set.
      EXPECT_EQ (!Nics[Index]->Log.empty (), (int)Index == Case.Chosen) << Index;
      EXPECT_EQ (Nics[Index]->SuppressSeen, (int)Index == Case.Chosen) << Index;
    }
    EXPECT_FALSE (SuppressSet ());
  }
}

TEST_F (RecoveryNetworkTest, ReportsTheDhcpAddressUnlessOption19)
{
  struct { UINT8 Suppress; UINT8 SecondValid; std::vector<std::string> Option7; } Cases[] = {
    { 0, 0, { "192.168.100.200" } },
    { 0, 1, { "192.168.100.200,10.20.30.40" } },
    { 1, 1, {} },
  };
  for (const auto &Case : Cases) {
    ResetRecoveryNetworkState (FALSE);
    Download.Option7.clear ();
    Download.Bytes[RECOVERY_DOWNLOAD_OPTION_NO_DHCP_REPORT] = Case.Suppress;
    NIC_DOUBLE  &Nic = AddNic (true, true);
    Nic.SecondValid  = Case.SecondValid;
    ASSERT_EQ (ConfigureIpv4 (Nic.Handle), EFI_SUCCESS);
    EXPECT_EQ (Nic.Log, (std::vector<std::string>{ "begin", "policy 1", "end" }));
    EXPECT_EQ (Download.Option7, Case.Option7);
  }
}

TEST_F (RecoveryNetworkTest, PutsTheSavedConfigurationBack)
{
  // A static interface with its address, gateway and DNS: all of it comes back.
  NIC_DOUBLE  &Nic = AddNic (true, true);
  Nic.Policy = 0;
  Nic.Info.StationAddress = Ip (172, 16, 0, 9);
  Nic.Info.SubnetMask     = Ip (255, 255, 0, 0);
  Nic.Gateways = { Ip (172, 16, 0, 1) };
  Nic.Dns      = { Ip (172, 16, 0, 2), Ip (172, 16, 0, 3) };
  ASSERT_EQ (SetRecoveryNetwork (TRUE), EFI_SUCCESS);   // DHCP for the run
  EXPECT_EQ (Nic.Policy, 1u);
  Nic.Log.clear ();
  Nic.SuppressSeen = false;
  ASSERT_EQ (SetRecoveryNetwork (FALSE), EFI_SUCCESS);
  EXPECT_EQ (Nic.Log, (std::vector<std::string>{ "policy 0", "manual 172.16.0.9/255.255.0.0", "gateway 172.16.0.1 x1",
                                                 "dns 172.16.0.2 x2" }));
  EXPECT_TRUE (Nic.SuppressSeen);
  EXPECT_FALSE (SuppressSet ());
  // Nothing saved any more: a second restore does nothing.
  Nic.Log.clear ();
  SetRecoveryNetwork (FALSE);
  EXPECT_TRUE (Nic.Log.empty ());

  // Static without an address: through DHCP and back, no addresses.
  ResetRecoveryNetworkState (FALSE);
  NIC_DOUBLE  &Bare = AddNic (true, true);
  Bare.Policy = 0;
  Bare.Gateways = { Ip (172, 16, 0, 1) };
  ASSERT_EQ (ConfigureIpv4 (Bare.Handle), EFI_SUCCESS);
  Bare.Log.clear ();
  SetRecoveryNetwork (FALSE);
  EXPECT_EQ (Bare.Log, (std::vector<std::string>{ "policy 1", "policy 0" }));
}

TEST_F (RecoveryNetworkTest, DownloadSetsTheExpectedSizeAndRestoresIt)
{
  VOID   *Buffer = nullptr;
  UINTN  Size    = 0;
  UINTN  Expected = 1234;
  EXPECT_EQ (DownloadFile (nullptr, &Buffer, &Size, nullptr, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ (DownloadFile (u"http://h/a", &Buffer, &Size, &Expected, nullptr), EFI_SUCCESS);
  FreePool (Buffer);
  EXPECT_EQ (Download.Expected, 0u);         // not set before: restored as 0
  Download.Expected = 77;
  ASSERT_EQ (DownloadFile (u"http://h/b", &Buffer, &Size, &Expected, nullptr), EFI_SUCCESS);
  FreePool (Buffer);
  EXPECT_EQ (Download.Expected, 77u);
  ASSERT_EQ (DownloadFile (u"http://h/c", &Buffer, &Size, nullptr, nullptr), EFI_SUCCESS);
  FreePool (Buffer);
  EXPECT_EQ (Download.Urls, (std::vector<std::string>{ "http://h/a", "http://h/b", "http://h/c" }));
  EXPECT_EQ (Download.ExpectedAtDownload, (std::vector<UINTN>{ 1234, 1234, 77 }));
}

TEST (RecoveryBaseUrl, CredentialsCannotRedirectTheRequest)
{
  struct { const char *Url, *User, *Password, *Expected; } Cases[] = {
    { "http://host/path", "user", "", "http://user:@host/path" },
    { "http://host/path", "user", "pw", "http://user:pw@host/path" },
    { "http://host/path", "", "pw", "http://host/path" },
    { "http://host/path", nullptr, nullptr, "http://host/path" },
    { "ftp://host/p", "u", "p", "ftp://u:p@host/p" },
    { "https://host/p", "u", "p", "u:p@https://host/p" },
    { "http://host/p", "ev@il.example/", "a:b", "http://ev%40il.example%2F:a%3Ab@host/p" },
    { "http://host/p", "A-z.0_~", "%\xff ", "http://A-z.0_~:%25%FF%20@host/p" },
    { nullptr, "u", "p", "u:p@" },
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Expected);
    RECOVERY_PROVISIONING  Prov = {};
    Prov.Url      = (CHAR8 *)Case.Url;
    Prov.UserName = (CHAR8 *)Case.User;
    Prov.Password = (CHAR8 *)Case.Password;
    CHAR8  *Url = nullptr;
    ASSERT_EQ (BuildDownloadBaseUrl (&Prov, &Url), EFI_SUCCESS);
    EXPECT_STREQ (Url, Case.Expected);
    // The buffer is sized for what it holds: ASan sees any overrun.
    FreePool (Url);
  }
  RECOVERY_PROVISIONING  Prov = {};
  CHAR8                  Held = 0;
  CHAR8                  *Url = &Held;
  EXPECT_EQ (BuildDownloadBaseUrl (&Prov, &Url), EFI_INVALID_PARAMETER);
  Url = nullptr;
  EXPECT_EQ (BuildDownloadBaseUrl (nullptr, &Url), EFI_INVALID_PARAMETER);
}

}  // namespace
