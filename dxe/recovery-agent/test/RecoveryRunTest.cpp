/** @file  The recovery run on the simulated platform: the candidate list, the signature in its four
           byte orders, manifest lines, staging with SHA-256 before and after the write, the
           hand-off variables and the agent's boot from the RAM disk, and the failure road with
           the fallback to the local recovery partition. Signatures come from the test key of
           test/data; the crypto service, the regular expressions, the provisioning service, the
           RAM disk and the downloads are doubles. **/
#include "RecoveryFixture.h"
#include "RecoveryRun.h"
#include "RecoveryRunDoubles.h"
#include "StagingRamDisk.h"

#include <BootExecution.h>
#include <BootOptionPredicates.h>
#include <BootOrderRecord.h>
#include <BootOptionSettings.h>
#include <HostStorage.h>
#include <MemoryAllocationLib.h>
#include <NetworkStackStart.h>
#include <PcdLib.h>
#include <QzVariables.h>
#include <RamDiskCreate.h>
#include <SetupVariables.h>

#include <algorithm>
#include <map>
#include <optional>

using namespace RecoveryTest;

namespace {

//
// The provisioning service: two records, the flags records, and what it gave out.
//
struct SOURCE {
  std::vector<uint8_t>           Key = std::vector<uint8_t> (256, 0);
  std::optional<std::u16string>  User, Password, Url;
  EFI_STATUS                     Status = EFI_SUCCESS;
};
struct PROVISIONING_DOUBLE {
  SOURCE      Agent, Image;
  EFI_STATUS  TriggerStatus = EFI_SUCCESS, ConfigStatus = EFI_SUCCESS;
  UINT32      TriggerFlags = 0, ConfigFlags = 0;
  UINT8       ConfigByte0 = 0;
};
PROVISIONING_DOUBLE  *mP;

CHAR16 *PoolText (const std::optional<std::u16string> &Text)
{
  return Text ? (CHAR16 *)AllocateCopyPool ((Text->size () + 1) * 2, Text->c_str ()) : nullptr;
}
EFI_STATUS Fill (const SOURCE &S, UINT8 *Record, UINTN Size)
{
  if ((Size != RECOVERY_PROVISIONING_RECORD_SIZE) || EFI_ERROR (S.Status)) {
    return EFI_ERROR (S.Status) ? S.Status : EFI_BAD_BUFFER_SIZE;
  }
  memcpy (Record + 2, S.Key.data (), 256);
  CHAR16  *Strings[3] = { PoolText (S.User), PoolText (S.Password), PoolText (S.Url) };
  memcpy (Record + 264, &Strings[0], 8);
  memcpy (Record + 280, &Strings[1], 8);
  memcpy (Record + 296, &Strings[2], 8);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetAgent (UINT8 *Record, UINTN Size) { return Fill (mP->Agent, Record, Size); }
EFI_STATUS EFIAPI GetImage (UINT8 *Record, UINTN Size) { return Fill (mP->Image, Record, Size); }
EFI_STATUS EFIAPI GetTrigger (UINT8 *Record, UINTN Size)
{
  memcpy (Record + 4, &mP->TriggerFlags, 4);
  return (Size == 8) ? mP->TriggerStatus : EFI_BAD_BUFFER_SIZE;
}
EFI_STATUS EFIAPI GetConfig (UINT8 *Record, UINTN Size)
{
  Record[0] = mP->ConfigByte0;
  memcpy (Record + 4, &mP->ConfigFlags, 4);
  return (Size == 8) ? mP->ConfigStatus : EFI_BAD_BUFFER_SIZE;
}
RECOVERY_PROVISIONING_PROTOCOL  mProvisioning = { GetAgent, GetImage, nullptr, GetTrigger, GetConfig };

//
// The RAM disk: disk "ram" of the run, with a volume its FAT partition shows.
//
EFI_STATUS EFIAPI CreateRam (RAM_DISK_CREATE_PROTOCOL *, UINT64 Size, EFI_HANDLE *Disk)
{
  *Disk = QzHost::HostDiskHandle ("ram");
  return ((Size == OS_RECOVERY_RAM_DISK_SIZE) && (*Disk != nullptr)) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
RAM_DISK_CREATE_PROTOCOL  mRamDisk = { CreateRam };

//
// Downloads: files by URL, and the URLs asked for.
//
std::map<std::string, std::string>  mServed;
std::vector<std::string>            mUrls;
EFI_STATUS EFIAPI DlUrl (RECOVERY_DOWNLOAD_PROTOCOL *, CONST CHAR8 *Url, VOID **Buffer, UINTN *Size, RECOVERY_DOWNLOAD_PROGRESS)
{
  mUrls.push_back (Url);
  auto  It = mServed.find (Url);
  if (It == mServed.end ()) {
    return EFI_NOT_FOUND;
  }
  *Size   = It->second.size ();
  *Buffer = It->second.empty () ? nullptr : AllocateCopyPool (It->second.size (), It->second.data ());
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DlSet (RECOVERY_DOWNLOAD_PROTOCOL *, UINTN, VOID *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI DlGet (RECOVERY_DOWNLOAD_PROTOCOL *, UINTN, VOID *) { return EFI_NOT_FOUND; }
RECOVERY_DOWNLOAD_PROTOCOL  mDownload;

EFI_STATUS EFIAPI StartStack () { return EFI_SUCCESS; }
NETWORK_STACK_START_PROTOCOL  mStack = { StartStack };

//
// A file system that hands back other bytes than were written for files opened read-only whose
// name ends in "bootx64.efi": a volume whose re-read differs. It wraps a real volume's files.
//
struct WRAPPED_FILE {
  EFI_FILE_PROTOCOL  Proto;
  EFI_FILE_PROTOCOL  *Inner;
  bool               Corrupt;
};
EFI_FILE_PROTOCOL *Wrap (EFI_FILE_PROTOCOL *Inner, bool Corrupt);
EFI_FILE_PROTOCOL *InnerOf (EFI_FILE_PROTOCOL *This) { return ((WRAPPED_FILE *)This)->Inner; }
EFI_STATUS EFIAPI WOpen (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CONST CHAR16 *Name, UINT64 Mode, UINT64 Attr)
{
  EFI_FILE_PROTOCOL  *Inner = nullptr;
  EFI_STATUS         Status = InnerOf (This)->Open (InnerOf (This), &Inner, Name, Mode, Attr);
  std::u16string     N (Name);
  if (!EFI_ERROR (Status)) {
    *New = Wrap (Inner, (Mode == EFI_FILE_MODE_READ) && (N.size () >= 11) && (N.compare (N.size () - 11, 11, u"bootx64.efi") == 0));
  }
  return Status;
}
EFI_STATUS EFIAPI WClose (EFI_FILE_PROTOCOL *This)
{
  EFI_STATUS  Status = InnerOf (This)->Close (InnerOf (This));
  delete (WRAPPED_FILE *)This;
  return Status;
}
EFI_STATUS EFIAPI WDelete (EFI_FILE_PROTOCOL *This)
{
  EFI_STATUS  Status = InnerOf (This)->Delete (InnerOf (This));
  delete (WRAPPED_FILE *)This;
  return Status;
}
EFI_STATUS EFIAPI WRead (EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer)
{
  EFI_STATUS  Status = InnerOf (This)->Read (InnerOf (This), Size, Buffer);
  if (!EFI_ERROR (Status) && ((WRAPPED_FILE *)This)->Corrupt && (*Size > 0)) {
    ((UINT8 *)Buffer)[0] ^= 0xFF;
  }
  return Status;
}
EFI_STATUS EFIAPI WWrite (EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) { return InnerOf (This)->Write (InnerOf (This), Size, Buffer); }
EFI_STATUS EFIAPI WGetPos (EFI_FILE_PROTOCOL *This, UINT64 *P) { return InnerOf (This)->GetPosition (InnerOf (This), P); }
EFI_STATUS EFIAPI WSetPos (EFI_FILE_PROTOCOL *This, UINT64 P) { return InnerOf (This)->SetPosition (InnerOf (This), P); }
EFI_STATUS EFIAPI WGetInfo (EFI_FILE_PROTOCOL *This, CONST EFI_GUID *T, UINTN *S, VOID *B) { return InnerOf (This)->GetInfo (InnerOf (This), T, S, B); }
EFI_STATUS EFIAPI WSetInfo (EFI_FILE_PROTOCOL *This, CONST EFI_GUID *T, UINTN S, VOID *B) { return InnerOf (This)->SetInfo (InnerOf (This), T, S, B); }
EFI_STATUS EFIAPI WFlush (EFI_FILE_PROTOCOL *This) { return InnerOf (This)->Flush (InnerOf (This)); }
EFI_FILE_PROTOCOL *Wrap (EFI_FILE_PROTOCOL *Inner, bool Corrupt)
{
  auto  *W = new WRAPPED_FILE;
  W->Proto   = { 0x00010000, WOpen, WClose, WDelete, WRead, WWrite, WGetPos, WSetPos, WGetInfo, WSetInfo, WFlush };
  W->Inner   = Inner;
  W->Corrupt = Corrupt;
  return &W->Proto;
}
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *mInnerFs;
EFI_STATUS EFIAPI WOpenVolume (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **Root)
{
  EFI_FILE_PROTOCOL  *Inner = nullptr;
  EFI_STATUS         Status = mInnerFs->OpenVolume (mInnerFs, &Inner);
  if (!EFI_ERROR (Status)) {
    *Root = Wrap (Inner, false);
  }
  return Status;
}
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  mWrappedFs = { 0x00010000, WOpenVolume };

const QzHost::DevicePathBytes  kRamPath      = QzHost::MakePath ({ QzHost::PciRootNode (), QzHost::VendorNode (1, gRamDiskCreateProtocolGuid) });
const QzHost::DevicePathBytes  kLocalPath    = QzHost::MakePath ({ QzHost::PciRootNode (), QzHost::PciNode (0x17, 0), QzHost::SataNode (2) });
const QzHost::DevicePathBytes  kEmbeddedPath = QzHost::MakePath ({ QzHost::PciRootNode (), QzHost::PciNode (0x1D, 4), QzHost::NvmeNode (1) });
const std::string              kAgent        = "agent image bytes";

// A manifest: its first line, then "hash path size" per file.
struct FILE_ENTRY {
  std::string  Path;
  std::string  Data;
};
std::string Manifest (const std::vector<FILE_ENTRY> &Files, const std::string &Head = "agent_version=7\n")
{
  std::string  Text = Head;
  for (const auto &F : Files) {
    Text += Sha256Hex (F.Data) + "  " + F.Path + " " + std::to_string (F.Data.size ()) + "\n";
  }
  return Text;
}
std::vector<uint8_t> Raw (const std::string &S) { return std::vector<uint8_t> (S.begin (), S.end ()); }
std::string Str (const std::vector<uint8_t> &B) { return std::string (B.begin (), B.end ()); }

class RecoveryRunTest : public RecoveryFixture {
 protected:
  PROVISIONING_DOUBLE          Prov;
  std::shared_ptr<QzHost::FakeVolume>  Staging, Local, Embedded;
  std::vector<std::string>     AgentSaw;   // the hand-off variables as the agent found them
  std::map<std::string, std::string>  AgentData;
  int                          AgentRuns = 0;
  BOOLEAN                      MemoryTypeUpdateAtBoot = TRUE;

  void SetUp () override
  {
    mP = &Prov;
    mServed.clear ();
    mUrls.clear ();
    Prov.Agent.Key = TestKeyModulus ();
    Prov.Image.Key = std::vector<uint8_t> (256, 0x5A);
    Post ([this] {
      auto  &Ram = QzHost::HostStorage ().AddDisk ("ram", kRamPath, 512, OS_RECOVERY_RAM_DISK_SIZE / 512);
      Staging    = std::make_shared<QzHost::FakeVolume> ();
      Ram.Volumes[1] = Staging;
    });
    Doubles ();
  }
  void TearDown () override
  {
    // A run ends in a reset: what the module kept went with that POST's pool.
    ResetRecoveryNetworkState (TRUE);
    ResetRecoveryRunState ();
    RecoveryFixture::TearDown ();
  }
  void Doubles ()
  {
    PutBootLists (DefaultBootLists ());
    ResetRecoveryRunState ();
    ResetRecoveryNetworkState (TRUE);
    InstallRegexDouble ();
    InstallCryptoDouble ();
    InstallRecoveryBoot ();
    mDownload = {};
    mDownload.DownloadUrl       = DlUrl;
    mDownload.SetDownloadOption = DlSet;
    mDownload.GetDownloadOption = DlGet;
    for (auto [Guid, Table] : std::vector<std::pair<const EFI_GUID *, VOID *>>{
           { &gRecoveryProvisioningProtocolGuid, &mProvisioning }, { &gRamDiskCreateProtocolGuid, &mRamDisk },
           { &gRecoveryDownloadProtocolGuid, &mDownload }, { &gNetworkStackStartProtocolGuid, &mStack } })
    {
      EFI_HANDLE  Handle = nullptr;
      ASSERT_EQ (gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)Guid, EFI_NATIVE_INTERFACE, Table), EFI_SUCCESS);
    }
    QzHost::HostDxe ().RegisterFile (QzHost::MakePath ({ QzHost::FvFileNode (gRecoveryNetworkDriverFileGuid) }),
                                     { "RecoveryNetworkDriver", "", [] (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; } });
    QzHost::HostDxe ().RegisterBuffer (Raw (kAgent), { "RecoveryAgent", "", [this] (EFI_HANDLE, EFI_SYSTEM_TABLE *) -> EFI_STATUS {
      AgentRuns++;
      MemoryTypeUpdateAtBoot = LibPcdGetBool (PCD_TOKEN_UPDATE_MEMORY_TYPE_INFO);
      for (const auto &V : QzHost::HostDxe ().Variables ().All ()) {
        if (QzHost::GuidEqual (V.Guid, gOsRecoveryAgentVariableGuid)) {
          AgentSaw.push_back (QzHost::Narrow (V.Name) + "=" + std::to_string (V.Data.size ()) + "/" + std::to_string (V.Attributes));
          AgentData[QzHost::Narrow (V.Name)] = Str (V.Data);
        }
      }
      return EFI_SUCCESS;
    }, EFI_SUCCESS, true });
  }
  // The info log as its creator made it (48 bytes unless Size says otherwise).
  static void PutInfoLog (size_t Size = OS_RECOVERY_INFO_LOG_SIZE)
  {
    QzHost::HostDxe ().Variables ().Put (OS_RECOVERY_INFO_LOG_VARIABLE, gOsRecoveryInfoLogGuid,
                              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                              Bytes (Size, 0));
  }
  static Bytes InfoLog ()
  {
    auto  *V = QzHost::HostDxe ().Variables ().Find (OS_RECOVERY_INFO_LOG_VARIABLE, gOsRecoveryInfoLogGuid);
    return (V == nullptr) ? Bytes () : V->Data;
  }
  static std::optional<UINT32> RecoveryStatus ()
  {
    auto  *V = QzHost::HostDxe ().Variables ().Find (OS_RECOVERY_STATUS_VARIABLE, gOsRecoveryVariableGuid);
    if ((V == nullptr) || (V->Data.size () != 4)) {
      return std::nullopt;
    }
    UINT32  Value;
    memcpy (&Value, V->Data.data (), 4);
    return Value;
  }
  // A hand-off variable as the agent read it (they are volatile: the reset drops them).
  std::optional<std::string> AgentVar (const std::u16string &Name)
  {
    auto  It = AgentData.find (QzHost::Narrow (Name));
    return (It == AgentData.end ()) ? std::nullopt : std::optional<std::string> (It->second);
  }
  // A volume with a signed manifest over Files (and the files themselves).
  std::shared_ptr<QzHost::FakeVolume> SignedVolume (const QzHost::DevicePathBytes &Path, const std::u16string &Label,
                                                    const std::vector<FILE_ENTRY> &Files, const std::string &Head = "agent_version=7\n")
  {
    auto         V    = QzHost::HostStorage ().AddVolume (Path);
    std::string  Text = Manifest (Files, Head);
    V->Label = Label;
    V->AddFile (u"recovery.mft", Raw (Text));
    V->AddFile (u"recovery.sig", TestKeySign (Text));
    for (const auto &F : Files) {
      std::u16string  P = QzHost::Widen (F.Path);
      for (auto &C : P) {
        C = (C == u'/') ? u'\\' : C;
      }
      V->AddFile (P, Raw (F.Data));
    }
    return V;
  }
  // Volumes are made at the POST's start: the board is rebuilt into a new POST on the same store.
  void Board (const std::function<void ()> &Volumes)
  {
    Post ([&] {
      auto  &Ram = QzHost::HostStorage ().AddDisk ("ram", kRamPath, 512, OS_RECOVERY_RAM_DISK_SIZE / 512);
      Staging    = std::make_shared<QzHost::FakeVolume> ();
      Ram.Volumes[1] = Staging;
      Volumes ();
    });
    Doubles ();
    AgentSaw.clear ();
    AgentData.clear ();
  }
  static void Oxw (UINT8 Value) { PutOsVar (OXW_FACTORY_CONFIG_FLAGS_VARIABLE, { Value }); }

  // Pool buffers of the run's POST that still held a secret when they were freed.
  std::map<std::string, size_t>  SecretsFreed;
  std::vector<std::string>       Secrets;

  // A whole run; while its POST still exists at the reset, the freed buffers are searched for
  // the secrets and the boot library's cached boot lists go with that POST's pool.
  QzHost::PostOutcome RunToReset (UINTN RequestType, UINT8 Choice)
  {
    return Run ([&] {
      try {
        RunRecovery (RequestType, Choice, nullptr);
      } catch (const QzHost::SystemResetEscape &) {
        for (const std::string &Secret : Secrets) {
          std::u16string  Wide = QzHost::Widen (Secret);
          SecretsFreed[Secret] = Core ().FreedContaining (Secret.data (), Secret.size ()) +
                                 Core ().FreedContaining (Wide.data (), Wide.size () * 2);
        }
        QzHost::HostDxe ().Variables ().Erase (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid);
        QzHost::HostDxe ().Variables ().Erase (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid);
        QzHost::HostDxe ().Variables ().Erase (BOOT_OPTION_SETTINGS_VARIABLE, gQzVendorVariableGuid);
        LoadBootListCache (TRUE);
        throw;
      }
    });
  }
};

const std::vector<FILE_ENTRY>  kFiles = { { "efi/boot/bootx64.efi", kAgent }, { "os/image.cfg", "url=http://image\n" },
                                          { "empty.txt", "" } };

//
// The candidate list.
//
TEST_F (RecoveryRunTest, CandidatesRankByAgentVersionAndKeepArrivalOrder)
{
  struct ADD { const char *Text; UINT32 Kind; EFI_STATUS Expected; };
  const ADD  Adds[] = {
    { "agent_version=3 embedded\n", 1, EFI_SUCCESS },
    { "agent_version=5 network\n..", 0, EFI_SUCCESS },
    { "agent_version=3 local ...\n", 3, EFI_SUCCESS },
    { "fifteen bytes!\n", 0, EFI_INVALID_PARAMETER },        // 15 bytes
    { "no version here, version 0\n", 3, EFI_SUCCESS },
    { "agent_version=0 also last\n", 1, EFI_OUT_OF_RESOURCES }, // four of equal or higher version
    { "x agent_version=123456\n", 0, EFI_SUCCESS },            // five digits count: 12345
  };
  std::vector<CHAR8 *>  Refused;
  for (const ADD &A : Adds) {
    SCOPED_TRACE (A.Text);
    size_t  Size = strlen (A.Text);
    CHAR8   *M   = (CHAR8 *)AllocateCopyPool (Size, A.Text);
    EFI_STATUS  Status = InsertManifestCandidate (M, Size, A.Kind, nullptr, 0);
    EXPECT_EQ (Status, A.Expected);
    if (EFI_ERROR (Status)) {
      FreePool (M);
    }
  }
  std::vector<std::pair<UINT16, UINT32>>  Order;
  for (RECOVERY_MANIFEST_CANDIDATE *C = nullptr; !EFI_ERROR (NextManifestCandidate (&C));) {
    Order.emplace_back (C->AgentVersion, C->SourceKind);
  }
  // 12345 first; the version-0 candidate fell out of the last slot.
  EXPECT_EQ (Order, (std::vector<std::pair<UINT16, UINT32>>{ { 12345, 0 }, { 5, 0 }, { 3, 1 }, { 3, 3 } }));
  RECOVERY_MANIFEST_CANDIDATE  Stranger {};
  RECOVERY_MANIFEST_CANDIDATE  *Cursor = &Stranger;
  EXPECT_EQ (NextManifestCandidate (&Cursor), EFI_NOT_FOUND);
  EXPECT_EQ (Cursor, nullptr);
  EXPECT_EQ (ManifestAgentVersion ("agent_version=65537", 19), 1);   // modulo 65536
  // The search stays within the size: digits past it do not count.
  EXPECT_EQ (ManifestAgentVersion ("agent_version=42", 15), 4);
  EXPECT_EQ (ManifestAgentVersion ("agent_version=42", 13), 0);
}

TEST_F (RecoveryRunTest, SignatureIsAcceptedInEachByteOrderAndRefusedOtherwise)
{
  const std::string     Text = Manifest (kFiles);
  std::vector<uint8_t>  Key  = TestKeyModulus ();
  std::vector<uint8_t>  Sig  = TestKeySign (Text);
  auto  Reversed = [] (std::vector<uint8_t> B) { std::reverse (B.begin (), B.end ()); return B; };
  struct ORDER { std::vector<uint8_t> Key, Sig; EFI_STATUS Expected; };
  std::vector<uint8_t>  Bad = Sig;
  Bad[100] ^= 1;
  const ORDER  Orders[] = {
    { Key, Sig, EFI_SUCCESS }, { Reversed (Key), Reversed (Sig), EFI_SUCCESS },
    { Key, Reversed (Sig), EFI_SUCCESS }, { Reversed (Key), Sig, EFI_SUCCESS },
    { Key, Bad, OS_RECOVERY_ERROR_BAD_SIGNATURE }, { std::vector<uint8_t> (256, 0x77), Sig, OS_RECOVERY_ERROR_BAD_SIGNATURE },
  };
  for (const ORDER &O : Orders) {
    EXPECT_EQ (VerifyManifestSignature (Text.data (), Text.size (), O.Sig.data (), O.Sig.size (), O.Key.data ()), O.Expected);
  }
  // One byte more of manifest than was signed.
  std::string  Longer = Text + " ";
  EXPECT_EQ (VerifyManifestSignature (Longer.data (), Longer.size (), Sig.data (), Sig.size (), Key.data ()),
             OS_RECOVERY_ERROR_BAD_SIGNATURE);
  // Without a key nothing is listed.
  EXPECT_EQ (VerifyAndInsertCandidate ((CHAR8 *)Text.data (), Text.size (), Sig.data (), Sig.size (), 3), EFI_INVALID_PARAMETER);
}

//
// Manifest lines and hashes.
//
TEST_F (RecoveryRunTest, ManifestLinesMatchOnlyAtTheCursor)
{
  const std::string  H = Sha256Hex ("x");
  struct LINE { std::string Text; EFI_STATUS Expected; std::string Path; UINT64 Size; size_t Consumed; };
  const LINE  Lines[] = {
    { H + "  efi/boot/bootx64.efi 1\n", EFI_SUCCESS, "efi/boot/bootx64.efi", 1, 64 + 2 + 20 + 3 },
    { H + "\ta\\b.txt 12\r\nnext", EFI_SUCCESS, "a\\b.txt", 12, 64 + 1 + 7 + 1 + 2 + 2 },   // CRLF
    { H + " f 3", EFI_SUCCESS, "f", 3, 64 + 4 },                                            // no final LF
    { "# comment\n" + H + " f 3\n", EFI_NOT_FOUND, "", 0, 0 },                             // a later match is none
    { H + "0 f 3\n", EFI_BUFFER_TOO_SMALL, "", 0, 0 },                                     // 65 hex digits
    { H + " f 18446744073709551615\n", EFI_SUCCESS, "f", 18446744073709551615ull, 64 + 1 + 1 + 1 + 20 + 1 },
    { H + " f 18446744073709551616\n", EFI_NOT_FOUND, "", 0, 0 },                          // no 64-bit size
    { "abc f 1\n", EFI_SUCCESS, "f", 1, 8 },                                                // fewer digits: zero-filled
  };
  for (const LINE &L : Lines) {
    SCOPED_TRACE (L.Text);
    std::u16string           Text = QzHost::Widen (L.Text);
    RECOVERY_MANIFEST_ENTRY  Entry;
    UINTN                    Consumed = 99;
    EXPECT_EQ (ParseManifestLine ((CHAR16 *)Text.c_str (), &Entry, &Consumed), L.Expected);
    if (L.Expected == EFI_SUCCESS) {
      EXPECT_EQ (Narrow16 (Entry.Path), L.Path);
      EXPECT_EQ (Entry.Size, L.Size);
      EXPECT_EQ (Consumed, L.Consumed);
      FreePool (Entry.Path);
    }
  }
  RECOVERY_MANIFEST_ENTRY  Entry;
  UINTN                    Consumed;
  std::u16string           Short = QzHost::Widen ("abc f 1\n");
  ASSERT_EQ (ParseManifestLine ((CHAR16 *)Short.c_str (), &Entry, &Consumed), EFI_SUCCESS);
  EXPECT_EQ (Entry.Sha256[0], 0xAB);
  EXPECT_EQ (Entry.Sha256[1], 0xC0);
  EXPECT_EQ (Entry.Sha256[2], 0x00);
  FreePool (Entry.Path);
}

TEST_F (RecoveryRunTest, Sha256CheckHashesTheEmptyFile)
{
  auto  Empty = Sha256 ("");
  auto  Abc   = Sha256 ("abc");
  EXPECT_EQ (CheckSha256 (nullptr, 0, Empty.data ()), EFI_SUCCESS);
  EXPECT_EQ (CheckSha256 ("abc", 3, Abc.data ()), EFI_SUCCESS);
  EXPECT_EQ (CheckSha256 ("abd", 3, Abc.data ()), EFI_SECURITY_VIOLATION);
  EXPECT_EQ (CheckSha256 (nullptr, 3, Abc.data ()), EFI_INVALID_PARAMETER);
  EXPECT_EQ (CheckSha256 ("abc", 3, nullptr), EFI_INVALID_PARAMETER);
}

//
// Whole runs.
//
TEST_F (RecoveryRunTest, LocalVolumeRunStagesChecksHandsOffAndBootsTheAgent)
{
  Prov.Image.Url      = u"http://images.example/os.wim";
  Prov.Image.User     = u"imageuser";
  Prov.Image.Password = u"S3cretImagePass";
  Prov.Agent.User     = u"agentuser";
  Prov.Agent.Password = u"S3cretAgentPass";
  Board ([&] { Local = SignedVolume (kLocalPath, u"KD_OXW", kFiles); });
  PutInfoLog ();
  Oxw (1);
  Prov.ConfigFlags = 0x11223344;
  Secrets          = { "S3cretImagePass", "S3cretAgentPass" };

  auto  Outcome = RunToReset (OS_RECOVERY_REQUEST_USER, RECOVERY_CHOICE_LOCAL);
  ASSERT_TRUE (Outcome.Reset) << Outcome.Fault;
  EXPECT_EQ (Outcome.Request.Type, EfiResetCold);
  EXPECT_EQ (AgentRuns, 1) << QzHost::HostMachine ().SerialOutput ();
  EXPECT_FALSE (MemoryTypeUpdateAtBoot);
  // Staged with '\' separators, each file as listed, the manifest and its signature at the root.
  for (const auto &F : kFiles) {
    std::u16string  P = QzHost::Widen (F.Path);
    for (auto &C : P) {
      C = (C == u'/') ? u'\\' : C;
    }
    auto  *File = Staging->Find (P);
    ASSERT_NE (File, nullptr) << F.Path;
    EXPECT_EQ (Str (File->Data), F.Data);
  }
  EXPECT_NE (Staging->Find (u"recovery.mft"), nullptr);
  EXPECT_NE (Staging->Find (u"recovery.sig"), nullptr);
  // Hand-off, in order, BS|RT; no trigger flags (not managed, type 0).
  const std::string  A = std::to_string (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  std::sort (AgentSaw.begin (), AgentSaw.end ());
  EXPECT_EQ (AgentSaw, (std::vector<std::string>{ "OsRecoveryConfigFlags=4/" + A, "OsRecoveryImageSign=256/" + A,
                                                   "OsRecoveryManaged=1/" + A, "OsRecoveryOSImageSrc=29/" + A,
                                                   "OsRecoveryPassword=16/" + A, "OsRecoveryUsername=10/" + A }));
  std::vector<std::u16string>  Written;
  for (const auto &W : QzHost::HostDxe ().Variables ().Writes ()) {
    if (QzHost::GuidEqual (W.Guid, gOsRecoveryAgentVariableGuid)) {
      Written.push_back (W.Name);
    }
  }
  EXPECT_EQ (Written, (std::vector<std::u16string>{ u"OsRecoveryOSImageSrc", u"OsRecoveryUsername", u"OsRecoveryPassword",
                                                     u"OsRecoveryImageSign", u"OsRecoveryManaged", u"OsRecoveryConfigFlags" }));
  EXPECT_EQ (AgentVar (u"OsRecoveryPassword"), std::string ("S3cretImagePass", 16));
  EXPECT_EQ (AgentVar (u"OsRecoveryImageSign"), std::string (256, 0x5A));
  EXPECT_EQ (AgentVar (u"OsRecoveryConfigFlags"), std::string ("\x44\x33\x22\x11", 4));
  // The info log: one candidate (version 7, local), no failure stage. The OXW copy found no
  // embedded device: stage 3, byte 40 still 0.
  Bytes  Log = InfoLog ();
  ASSERT_EQ (Log.size (), 48u);
  EXPECT_EQ (Log[0], 1);
  EXPECT_EQ (Bytes (Log.begin () + 1, Log.begin () + 7), (Bytes{ 7, 0, 3, 0, 0, 0 }));
  EXPECT_EQ (Log[40], 0);
  EXPECT_EQ (Log[44], 3);
  // Credentials were wiped before their buffers went back to the pool.
  EXPECT_EQ (SecretsFreed, (std::map<std::string, size_t>{ { "S3cretAgentPass", 0 }, { "S3cretImagePass", 0 } }));
  // Message 8: request type 0 and the local source.
  auto  &Messages = OsRecoveryMessages ();
  ASSERT_FALSE (Messages.empty ());
  EXPECT_EQ (Messages.back ().Command, (UINT32)OS_RECOVERY_SMM_FINISHED);
  EXPECT_EQ (Messages.back ().Data[32], 0);
  EXPECT_EQ (Messages.back ().Data[33], 3);
  EXPECT_FALSE (RecoveryStatus ().has_value ());
}

TEST_F (RecoveryRunTest, ManagedRunCopiesToTheEmbeddedDeviceAndPassesTheTriggerFlags)
{
  Board ([&] {
    Local    = SignedVolume (kLocalPath, u"KD_OXW", kFiles);
    Embedded = QzHost::HostStorage ().AddVolume (kEmbeddedPath);
    Embedded->AddFile (u"old\\stale.bin", Raw ("stale"));
  });
  InstallEmbeddedDevice (0x1D, 4);
  PutInfoLog ();
  Oxw (1);
  PutOsVar (OS_RECOVERY_NEEDED_VARIABLE, { 1 });
  Prov.TriggerFlags = 0xA5;
  Prov.ConfigByte0  = 0;   // the embedded device is no source: only the local volume

  auto  Outcome = RunToReset (OS_RECOVERY_REQUEST_APPLICATION, RECOVERY_CHOICE_ANY);
  ASSERT_TRUE (Outcome.Reset) << Outcome.Fault;
  EXPECT_EQ (AgentRuns, 1);
  EXPECT_EQ (Embedded->Find (u"old\\stale.bin"), nullptr);
  ASSERT_NE (Embedded->Find (u"efi\\boot\\bootx64.efi"), nullptr);
  EXPECT_EQ (Str (Embedded->Find (u"efi\\boot\\bootx64.efi")->Data), kAgent);
  Bytes  Log = InfoLog ();
  EXPECT_EQ (Log[40], 1);
  EXPECT_EQ (Log[44], 0);
  EXPECT_EQ (AgentVar (u"OsRecoveryTriggerFlags"), std::string ("\xA5\0\0\0", 4));
  EXPECT_EQ (AgentVar (u"OsRecoveryManaged"), std::string ("\x01", 1));
  // Empty strings write nothing.
  EXPECT_FALSE (AgentVar (u"OsRecoveryOSImageSrc").has_value ());
  EXPECT_FALSE (AgentVar (u"OsRecoveryUsername").has_value ());
  EXPECT_FALSE (AgentVar (u"OsRecoveryPassword").has_value ());
}

TEST_F (RecoveryRunTest, ABadFileStopsTheRunAndNothingIsBooted)
{
  struct CASE { const char *Name; std::function<void (QzHost::FakeVolume &)> Spoil; EFI_STATUS Expected; };
  const CASE  Cases[] = {
    { "file differs from its hash", [] (QzHost::FakeVolume &V) { V.Find (u"os\\image.cfg")->Data[0] ^= 1; },
      OS_RECOVERY_ERROR_BAD_HASH },
    { "file missing", [] (QzHost::FakeVolume &V) { V.Find (u"os")->Children.clear (); }, OS_RECOVERY_ERROR_BAD_HASH },
    { "signature of another text", [] (QzHost::FakeVolume &V) { V.Find (u"recovery.sig")->Data = TestKeySign ("other"); },
      OS_RECOVERY_ERROR_NO_MANIFEST },
  };
  for (const CASE &C : Cases) {
    SCOPED_TRACE (C.Name);
    AgentRuns = 0;
    Board ([&] { Local = SignedVolume (kLocalPath, u"KD_OXW", kFiles); });
    C.Spoil (*Local);
    PutInfoLog ();
    Oxw (1);
    auto  Outcome = RunToReset (OS_RECOVERY_REQUEST_USER, RECOVERY_CHOICE_LOCAL);
    ASSERT_TRUE (Outcome.Reset) << Outcome.Fault;
    EXPECT_EQ (Outcome.Request.Type, EfiResetCold);
    EXPECT_EQ (AgentRuns, 0);
    EXPECT_EQ (RecoveryStatus (), (UINT32)C.Expected);
    EXPECT_EQ (InfoLog ()[44], (C.Expected == OS_RECOVERY_ERROR_NO_MANIFEST) ? 1 : 2);
    // The failed candidate's files were wiped from the staging volume.
    EXPECT_TRUE (Staging->Root.Children.empty ());
    EXPECT_FALSE (AgentVar (u"OsRecoveryImageSign").has_value ());
    ASSERT_FALSE (Boxes ().empty ());   // the failure screen
  }
}

TEST_F (RecoveryRunTest, AFailedCandidateIsWipedAndTheNextOneStages)
{
  // The embedded device announces a higher version but one of its files is bad.
  std::vector<FILE_ENTRY>  Other = { { "efi/boot/bootx64.efi", kAgent }, { "only-embedded.txt", "embedded" } };
  Board ([&] {
    Local    = SignedVolume (kLocalPath, u"KD_OXW", kFiles, "agent_version=3\n");
    Embedded = SignedVolume (kEmbeddedPath, u"QZ_OXW", Other, "agent_version=9\n");
    Embedded->Find (u"only-embedded.txt")->Data = Raw ("tampered");
  });
  InstallEmbeddedDevice (0x1D, 4);
  PutInfoLog ();
  Oxw (1);
  Prov.ConfigByte0 = RECOVERY_CONFIG_EMBEDDED_DEVICE;

  auto  Outcome = RunToReset (OS_RECOVERY_REQUEST_USER, RECOVERY_CHOICE_ANY);
  ASSERT_TRUE (Outcome.Reset) << Outcome.Fault;
  EXPECT_EQ (AgentRuns, 1);
  EXPECT_EQ (Staging->Find (u"only-embedded.txt"), nullptr);
  EXPECT_NE (Staging->Find (u"os\\image.cfg"), nullptr);
  Bytes  Log = InfoLog ();
  EXPECT_EQ (Log[0], 2);
  EXPECT_EQ (Bytes (Log.begin () + 1, Log.begin () + 13), (Bytes{ 9, 0, 1, 0, 0, 0, 3, 0, 3, 0, 0, 0 }));
  EXPECT_EQ (Log[44], 2);   // the embedded candidate's staging failed
  // Staged from the local volume, which is no embedded device: copied there.
  EXPECT_EQ (OsRecoveryMessages ().back ().Data[33], 3);
}

TEST_F (RecoveryRunTest, AStagingVolumeThatRefusesWritesFailsWithWriteFile)
{
  Board ([&] { Local = SignedVolume (kLocalPath, u"KD_OXW", kFiles); });
  PutInfoLog ();
  std::string           Text = Manifest ({ { "efi/boot/bootx64.efi", kAgent } });
  std::vector<uint8_t>  Sig  = TestKeySign (Text);
  RECOVERY_MANIFEST_CANDIDATE  Candidate {};
  Candidate.SourceKind    = RECOVERY_SOURCE_LOCAL_DRIVE;
  Candidate.Manifest      = (CHAR8 *)Text.data ();
  Candidate.ManifestSize  = Text.size ();
  Candidate.Signature     = Sig.data ();
  Candidate.SignatureSize = Sig.size ();
  EFI_HANDLE  Volume = nullptr;
  ASSERT_EQ (CreateStagingRamDisk (nullptr, &Volume), EFI_SUCCESS);
  Staging->ReadOnly = true;
  EXPECT_EQ (StageManifestFiles (Volume, &Candidate), OS_RECOVERY_ERROR_WRITE_FILE);
  EXPECT_EQ (InfoLog ()[44], 2);
}

TEST_F (RecoveryRunTest, AReReadThatDiffersFailsWithReadFile)
{
  const QzHost::DevicePathBytes  kScratch = QzHost::MakePath ({ QzHost::PciRootNode (), QzHost::PciNode (0x1F, 7) });
  std::shared_ptr<QzHost::FakeVolume>  Scratch;
  Board ([&] {
    Local   = SignedVolume (kLocalPath, u"KD_OXW", kFiles);
    Scratch = QzHost::HostStorage ().AddVolume (kScratch);
  });
  PutInfoLog ();
  // The staging volume: the scratch volume's files behind the wrapper.
  EFI_DEVICE_PATH_PROTOCOL  *Path   = (EFI_DEVICE_PATH_PROTOCOL *)kScratch.data ();
  EFI_HANDLE                Handle  = nullptr;
  ASSERT_EQ (gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Path, &Handle), EFI_SUCCESS);
  ASSERT_EQ (gBS->HandleProtocol (Handle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&mInnerFs), EFI_SUCCESS);
  EFI_HANDLE  Wrapped = nullptr;
  ASSERT_EQ (gBS->InstallProtocolInterface (&Wrapped, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE, &mWrappedFs),
             EFI_SUCCESS);
  std::string                  Text = Manifest (kFiles);
  std::vector<uint8_t>         Sig  = TestKeySign (Text);
  RECOVERY_MANIFEST_CANDIDATE  Candidate {};
  Candidate.SourceKind    = RECOVERY_SOURCE_LOCAL_DRIVE;
  Candidate.Manifest      = (CHAR8 *)Text.data ();
  Candidate.ManifestSize  = Text.size ();
  Candidate.Signature     = Sig.data ();
  Candidate.SignatureSize = Sig.size ();
  EXPECT_EQ (StageManifestFiles (Wrapped, &Candidate), OS_RECOVERY_ERROR_READ_FILE);
  // Written as fetched; the list stopped at the first entry.
  ASSERT_NE (Scratch->Find (u"efi\\boot\\bootx64.efi"), nullptr);
  EXPECT_EQ (Str (Scratch->Find (u"efi\\boot\\bootx64.efi")->Data), kAgent);
  EXPECT_EQ (Scratch->Find (u"os\\image.cfg"), nullptr);
  EXPECT_EQ (InfoLog ()[44], 2);
}

TEST_F (RecoveryRunTest, NetworkFilesAreFetchedFromTheBaseUrl)
{
  const std::string  Text = Manifest ({ { "efi/boot/bootx64.efi", kAgent } });
  for (const char16_t *Base : { u"http://host.example/agent", u"http://host.example/agent/" }) {
    SCOPED_TRACE (QzHost::Narrow (Base));
    Board ([] {});
    PutInfoLog ();
    mServed = { { "http://host.example/agent/recovery.mft", Text },
                { "http://host.example/agent/recovery.sig", Str (TestKeySign (Text)) },
                { "http://host.example/agent/efi/boot/bootx64.efi", kAgent } };
    mUrls.clear ();
    Prov.Agent.Url = std::u16string (Base);
    PutQuib ({ 1, 1, 0, 0 });
    auto  Outcome = RunToReset (OS_RECOVERY_REQUEST_USER, RECOVERY_CHOICE_NETWORK);
    ASSERT_TRUE (Outcome.Reset) << Outcome.Fault;
    EXPECT_EQ (AgentRuns, 1);
    AgentRuns = 0;
    EXPECT_EQ (mUrls, (std::vector<std::string>{ "http://host.example/agent/recovery.mft", "http://host.example/agent/recovery.sig",
                                                 "http://host.example/agent/efi/boot/bootx64.efi" }));
    ASSERT_NE (Staging->Find (u"efi\\boot\\bootx64.efi"), nullptr);
    EXPECT_EQ (OsRecoveryMessages ().back ().Data[33], 0);
  }
}

TEST_F (RecoveryRunTest, ManifestWithoutEntriesOrWithACommentStagesNothing)
{
  struct CASE { std::string Text; EFI_STATUS Expected; std::vector<std::u16string> Staged; };
  const std::string  Entry = Sha256Hex (kAgent) + " efi/boot/bootx64.efi " + std::to_string (kAgent.size ()) + "\n";
  const CASE  Cases[] = {
    { "agent_version=1\n# comment\n" + Entry, EFI_NOT_FOUND, {} },
    { "agent_version=1\n" + Entry + "# comment\n" + Sha256Hex ("x") + " x.txt 1\n", EFI_SUCCESS, { u"efi\\boot\\bootx64.efi" } },
    { "agent_version=1 and no line feed at all", EFI_INVALID_PARAMETER, {} },
  };
  Board ([&] { Local = SignedVolume (kLocalPath, u"KD_OXW", { { "efi/boot/bootx64.efi", kAgent } }); });
  PutInfoLog ();
  EFI_HANDLE  Volume = nullptr;
  ASSERT_EQ (CreateStagingRamDisk (nullptr, &Volume), EFI_SUCCESS);
  for (const CASE &C : Cases) {
    SCOPED_TRACE (C.Text);
    Staging->Root.Children.clear ();
    RECOVERY_MANIFEST_CANDIDATE  Candidate {};
    std::vector<uint8_t>         Sig = TestKeySign (C.Text);
    Candidate.SourceKind    = RECOVERY_SOURCE_LOCAL_DRIVE;
    Candidate.Manifest      = (CHAR8 *)C.Text.data ();
    Candidate.ManifestSize  = C.Text.size ();
    Candidate.Signature     = Sig.data ();
    Candidate.SignatureSize = Sig.size ();
    EXPECT_EQ (StageManifestFiles (Volume, &Candidate), C.Expected);
    std::vector<std::u16string>  Files;
    for (const auto &Name : C.Staged) {
      EXPECT_NE (Staging->Find (Name), nullptr);
    }
    EXPECT_EQ (Staging->Find (u"x.txt"), nullptr);
  }
}

//
// The failure road.
//
TEST_F (RecoveryRunTest, NoSourceFallsBackToTheRecoveryPartitionAndKeepsTheFailure)
{
  struct CASE { const char *Name; UINT8 Oxw; UINT8 Choice; EFI_STATUS Fallback; size_t Fallbacks; UINT32 Stored; };
  const CASE  Cases[] = {
    { "fallback finds nothing", 0, RECOVERY_CHOICE_LOCAL, EFI_SUCCESS, 1, (UINT32)OS_RECOVERY_ERROR_NO_MANIFEST },
    { "fallback fails", 0, RECOVERY_CHOICE_ANY, EFI_LOAD_ERROR, 1, (UINT32)EFI_LOAD_ERROR },
    { "network only: no fallback", 0, RECOVERY_CHOICE_NETWORK, EFI_SUCCESS, 0, (UINT32)OS_RECOVERY_ERROR_NO_MANIFEST },
    { "OXW configured: no fallback", 1, RECOVERY_CHOICE_LOCAL, EFI_SUCCESS, 0, (UINT32)OS_RECOVERY_ERROR_NO_MANIFEST },
  };
  for (const CASE &C : Cases) {
    SCOPED_TRACE (C.Name);
    Board ([] {});
    PutInfoLog ();
    PutQuib ({ 1, 0, 0, 0 });   // no network
    Oxw (C.Oxw);
    QzHost::HostDouble ("RECOVERY_BOOT_PROTOCOL").SetDefault ("BootLocalRecovery", (uint64_t)C.Fallback);
    size_t  Before = QzHost::HostDouble ("RECOVERY_BOOT_PROTOCOL").CallCount ("BootLocalRecovery");
    auto  Outcome = RunToReset (OS_RECOVERY_REQUEST_USER, C.Choice);
    ASSERT_TRUE (Outcome.Reset) << Outcome.Fault;
    EXPECT_EQ (Outcome.Request.Type, EfiResetCold);
    EXPECT_EQ (QzHost::HostDouble ("RECOVERY_BOOT_PROTOCOL").CallCount ("BootLocalRecovery") - Before, C.Fallbacks);
    EXPECT_EQ (RecoveryStatus (), C.Stored);
    EXPECT_EQ (InfoLog ()[44], 1);
    EXPECT_EQ (OsRecoveryMessages ().back ().Command, (UINT32)OS_RECOVERY_SMM_FINISHED);
    EXPECT_EQ (OsRecoveryMessages ().back ().Data[33], 4);   // no candidate tried
    EXPECT_FALSE (Boxes ().empty ());                         // the failure screen
  }
}

TEST_F (RecoveryRunTest, AShortOrMissingInfoLogIsLeftAlone)
{
  for (size_t Size : { (size_t)0, (size_t)47 }) {
    SCOPED_TRACE (Size);
    Board ([] {});
    if (Size != 0) {
      PutInfoLog (Size);
    }
    Oxw (1);
    EXPECT_NE (SetInfoLogFailureStage (2), EFI_SUCCESS);
    EXPECT_NE (WriteInfoLogCandidates (), EFI_SUCCESS);
    EXPECT_EQ (InfoLog (), Bytes (Size, 0));
  }
}

TEST_F (RecoveryRunTest, AnAgentThatCannotBeStartedIsAFailure)
{
  // Staged and checked, but the listed agent is no image the platform can start.
  std::vector<FILE_ENTRY>  NotAnImage = { { "efi/boot/bootx64.efi", "not an image" } };
  Board ([&] { Local = SignedVolume (kLocalPath, u"KD_OXW", NotAnImage); });
  PutInfoLog ();
  Oxw (1);
  auto  Outcome = RunToReset (OS_RECOVERY_REQUEST_USER, RECOVERY_CHOICE_LOCAL);
  ASSERT_TRUE (Outcome.Reset) << Outcome.Fault;
  EXPECT_EQ (AgentRuns, 0);
  ASSERT_TRUE (RecoveryStatus ().has_value ());
  EXPECT_NE (*RecoveryStatus (), 0u);
}

TEST_F (RecoveryRunTest, ProvisioningRecordStringsAreConvertedAndWiped)
{
  UINT8                  Record[RECOVERY_PROVISIONING_RECORD_SIZE] = {};
  RECOVERY_PROVISIONING  P;
  CHAR16                 *User = (CHAR16 *)AllocateCopyPool (sizeof (u"us\u00e9r"), u"us\u00e9r");
  CHAR16                 *Url  = (CHAR16 *)AllocateCopyPool (sizeof (u"http://x"), u"http://x");
  Record[2]   = 0xAB;
  Record[257] = 0xCD;
  memcpy (Record + 264, &User, 8);
  memcpy (Record + 296, &Url, 8);
  ASSERT_EQ (ConvertProvisioningRecord (Record, &P), EFI_SUCCESS);
  EXPECT_EQ (P.PublicKey[0], 0xAB);
  EXPECT_EQ (P.PublicKey[255], 0xCD);
  EXPECT_STREQ (P.UserName, "us?r");
  EXPECT_EQ (P.Password, nullptr);
  EXPECT_STREQ (P.Url, "http://x");
  EXPECT_EQ (Core ().FreedContaining (u"http://x", 16), 0u);
  FreeProvisioning (&P);
  EXPECT_EQ (Core ().FreedContaining ("http://x", 8), 0u);
  EXPECT_EQ (ReadProvisioning (3, &P), EFI_INVALID_PARAMETER);
  EXPECT_EQ (ReadProvisioning (1, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
