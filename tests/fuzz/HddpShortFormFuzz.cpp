/** @file  Fuzz target: the expansion of a hard-drive short form (from a Boot#### the OS wrote)
           through the boot manager's HDDP cache (a variable) and the partitions present. A
           full path it returns must be the path of a present partition that the short form's
           hard-drive node names, followed by the short form's remaining nodes; a named partition
           that is present must be found; connect-all runs at most once; a cache it writes is a
           well-formed path list that starts with the partition found. **/
#include <FuzzDxePlatform.h>
#include <FuzzDevicePath.h>

#include <BootManagerLib.h>
#include <DevicePathLib.h>
#include <MemoryAllocationLib.h>
#include <Protocol/BlockIo.h>

using namespace QzFuzz;

namespace {

constexpr size_t  kHdNodeSize = 42;
unsigned          mConnectAllCalls = 0;

EFI_STATUS
CountConnectAll ()
{
  mConnectAllCalls++;
  return EFI_SUCCESS;
}

bool
IsHdNode (const uint8_t *Node, size_t Left)
{
  return (Left >= 4) && (Node[0] == 4) && (Node[1] == 1) && ((size_t)(Node[2] | (Node[3] << 8)) >= kHdNodeSize);
}

// Two hard-drive nodes name one partition: number, MBR type, signature type and signature (4
// bytes MBR, 16 GUID); a node without a signature names none.
bool
SamePartition (const uint8_t *A, const uint8_t *B)
{
  size_t  Signature = (A[41] == 1) ? 4 : (A[41] == 2) ? 16 : 0;
  return (Signature != 0) && (std::memcmp (A + 4, B + 4, 4) == 0) && (A[40] == B[40]) && (A[41] == B[41]) &&
         (std::memcmp (A + 24, B + 24, Signature) == 0);
}

// The last node before the path's first end node, or nullptr.
const uint8_t *
LastNode (const Bytes &Path)
{
  const uint8_t  *Last = nullptr;
  for (size_t Offset = 0; Path[Offset] != 0x7F; Offset += Path[Offset + 2] | (Path[Offset + 3] << 8)) {
    Last = &Path[Offset];
  }
  return Last;
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  DxeInput  Input = BeginDxeInput ();
  FuzzInput  In (Data, Size);
  unsigned   Count = In.U8 () % 4;

  // The partitions present: Block I/O handles with their paths (well formed: the core's).
  static EFI_BLOCK_IO_MEDIA     Media   = { 1, FALSE, TRUE, TRUE, FALSE, FALSE, 512, 4, 0x31FFF };
  static EFI_BLOCK_IO_PROTOCOL  BlockIo = { EFI_BLOCK_IO_PROTOCOL_REVISION, &Media };
  std::vector<Bytes>            Partitions;
  std::vector<EFI_HANDLE>       Handles;
  for (unsigned Index = 0; Index < Count; Index++) {
    Bytes  Path = In.Field (256);
    if (WalkedPathSize (Path.data (), Path.size ()) == 0) {
      continue;
    }
    Path.resize (WalkedPathSize (Path.data (), Path.size ()));
    Partitions.push_back (Path);
  }
  for (auto &Path : Partitions) {
    EFI_HANDLE  Handle = nullptr;
    Core ().InstallProtocol (&Handle, gEfiDevicePathProtocolGuid, Path.data ());
    Core ().InstallProtocol (&Handle, gEfiBlockIoProtocolGuid, &BlockIo);
    Handles.push_back (Handle);
  }
  bool  HasCache = !EFI_ERROR (SetVariable (HDDP_VARIABLE_NAME, gHdBootDevicePathVariableGuid, HDDP_VARIABLE_ATTRIBUTES,
                                            In.Field (1024)));
  // The short form comes from a decoded load option, whose path was checked against its
  // variable: a well-formed path (the expansion has no size to bound an unchecked one with).
  Bytes   ShortForm = In.Rest ();
  size_t  ShortSize = WalkedPathSize (ShortForm.data (), ShortForm.size ());
  if (ShortSize == 0) {
    ShortForm = { 0x7F, 0xFF, 0x04, 0x00 };
    ShortSize = 4;
  }
  ShortForm.resize (ShortSize);

  mConnectAllCalls = 0;
  Bytes  Before    = VariableBytes (HDDP_VARIABLE_NAME, gHdBootDevicePathVariableGuid);
  Bytes  Copy (ShortForm);
  EFI_DEVICE_PATH_PROTOCOL  *Full = BootManagerExpandPartitionShortForm ((EFI_DEVICE_PATH_PROTOCOL *)Copy.data (), CountConnectAll);
  FUZZ_CHECK (mConnectAllCalls <= 1, "connect-all ran more than once");

  bool  IsShort = IsHdNode (ShortForm.data (), ShortSize);
  std::vector<Bytes>  Expected;
  for (const auto &Path : Partitions) {
    const uint8_t  *Last = LastNode (Path);
    if (IsShort && (Last != nullptr) && IsHdNode (Last, Path.size () - (Last - Path.data ())) && SamePartition (Last, ShortForm.data ())) {
      size_t  HdLength = ShortForm[2] | (ShortForm[3] << 8);
      Bytes   Want (Path.begin (), Path.end () - 4);
      Want.insert (Want.end (), ShortForm.begin () + HdLength, ShortForm.begin () + ShortSize);
      Expected.push_back (Want);
    }
  }
  if (Full == nullptr) {
    FUZZ_CHECK (Expected.empty (), "a present partition the short form names was not found");
  } else {
    size_t  FullSize = GetDevicePathSize (Full);
    Bytes   Got ((uint8_t *)Full, (uint8_t *)Full + FullSize);
    FUZZ_CHECK (std::find (Expected.begin (), Expected.end (), Got) != Expected.end (),
                "the full path is no present partition's path with the short form's rest");
    FreePool (Full);
  }

  bool   Found;
  Bytes  After = VariableBytes (HDDP_VARIABLE_NAME, gHdBootDevicePathVariableGuid, &Found);
  if (After != Before) {
    FUZZ_CHECK (Found && (WalkedPathSize (After.data (), After.size ()) == After.size ()), "the cache written is no path list");
    bool  StartsWithFound = false;
    for (const auto &Path : Partitions) {
      StartsWithFound |= (After.size () >= Path.size () - 4) && std::equal (Path.begin (), Path.end () - 4, After.begin ());
    }
    FUZZ_CHECK (StartsWithFound, "the cache does not start with a present partition");
    unsigned  Instances = 1;
    for (size_t Offset = 0; Offset < After.size (); Offset += After[Offset + 2] | (After[Offset + 3] << 8)) {
      Instances += (After[Offset] == 0x7F) && (After[Offset + 1] == 0x01);
    }
    FUZZ_CHECK (Instances <= HDDP_MAX_INSTANCES, "the cache holds more than its limit");
  } else {
    FUZZ_CHECK (Found == HasCache, "the cache was deleted");
  }

  for (size_t Index = 0; Index < Handles.size (); Index++) {
    Core ().UninstallProtocol (Handles[Index], gEfiBlockIoProtocolGuid, &BlockIo);
    Core ().UninstallProtocol (Handles[Index], gEfiDevicePathProtocolGuid, Partitions[Index].data ());
  }
  return 0;
}
