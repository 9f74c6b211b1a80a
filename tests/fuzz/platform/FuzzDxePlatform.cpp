/** @file  The DXE fuzz platform (FuzzDxePlatform.h). The exact-size pool replaces AllocatePool
           and FreePool in each new core's boot-services table: a buffer is a malloc block of
           exactly the asked size, filled with a non-zero pattern as fresh firmware pool is. A
           buffer the core itself handed out (LocateHandleBuffer, ...) goes back to the core.
           The access table is the machine's with two changes: COM1 is a UART that is always
           ready and keeps nothing (the log of millions of inputs is of no use, and the model's
           per-byte work would halve the rate), and a target may answer a range of ports. **/
#include "FuzzDxePlatform.h"

#include <HostMachine.h>
#include <HwAccess.h>
#include <SerialPortLib.h>

#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace QzFuzz {

namespace {

std::unordered_set<void *>  mExactBuffers;
EFI_FREE_POOL               mCoreFreePool = nullptr;

// The core's own limit for one pool buffer.
constexpr UINTN kMaxPoolBuffer = 0x40000000;

EFI_STATUS EFIAPI
ExactAllocatePool (IN EFI_MEMORY_TYPE PoolType, IN UINTN Size, OUT VOID **Buffer)
{
  // The core's own refusals stand: no pool after ExitBootServices, no pool of a type that is
  // not one.
  if (Core ().BootServicesExited ()) {
    throw QzHost::CoreFault ("AllocatePool after ExitBootServices");
  }
  UINT32  Type = (UINT32)PoolType;
  if ((Buffer == nullptr) || ((Type >= (UINT32)EfiMaxMemoryType) && (Type < 0x70000000u)) ||
      (PoolType == EfiConventionalMemory) || (PoolType == EfiPersistentMemory) || (PoolType == EfiUnacceptedMemoryType)) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  if (Size > kMaxPoolBuffer) {
    return EFI_OUT_OF_RESOURCES;
  }
  void  *Block = std::malloc (Size);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset (Block, 0xAF, Size);
  mExactBuffers.insert (Block);
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
ExactFreePool (IN VOID *Buffer)
{
  if (Core ().BootServicesExited ()) {
    throw QzHost::CoreFault ("FreePool after ExitBootServices");
  }
  auto  It = mExactBuffers.find (Buffer);
  if (It == mExactBuffers.end ()) {
    // Not ours: the core's (it refuses what it never handed out) or a stray pointer.
    return mCoreFreePool (Buffer);
  }
  mExactBuffers.erase (It);
  std::free (Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
NoModuleEntry (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  return EFI_SUCCESS;
}

bool  mPostStarted = false;

CONST QZ_HOST_ACCESS_TABLE  *mMachineAccess = nullptr;
QZ_HOST_ACCESS_TABLE        mFuzzAccess;
struct PortRange { UINTN First; UINTN Last; PortHandler Handler; };
std::vector<PortRange>      mPortRanges;

const PortRange *
FindPortRange (UINTN Port)
{
  for (const auto &Range : mPortRanges) {
    if ((Port >= Range.First) && (Port <= Range.Last)) {
      return &Range;
    }
  }
  return nullptr;
}

bool
IsCom1 (UINTN Port)
{
  return (Port >= SERIAL_COM1_BASE) && (Port < SERIAL_COM1_BASE + 8);
}

UINT64 EFIAPI
FuzzIoRead (UINTN Port, UINT32 Width)
{
  if (const PortRange *Range = FindPortRange (Port)) {
    UINT64  Value = 0;
    Range->Handler (Port, Width, false, &Value);
    return Value;
  }
  if (IsCom1 (Port)) {
    return (Port == SERIAL_COM1_BASE + SERIAL_REGISTER_LSR) ? 0x60 : 0;
  }
  return mMachineAccess->IoRead (Port, Width);
}

VOID EFIAPI
FuzzIoWrite (UINTN Port, UINT32 Width, UINT64 Value)
{
  if (const PortRange *Range = FindPortRange (Port)) {
    Range->Handler (Port, Width, true, &Value);
    return;
  }
  if (IsCom1 (Port)) {
    return;
  }
  mMachineAccess->IoWrite (Port, Width, Value);
}

}  // namespace

void
StartDxePost (IMAGE_ENTRY_HOOK Constructor, const std::function<void ()> &BeforeCore)
{
  mPostStarted = true;
  HostPlatformReset ();
  if (BeforeCore) {
    BeforeCore ();
  }
  EFI_BOOT_SERVICES  *Bs = Core ().BootServices ();
  mCoreFreePool    = Bs->FreePool;
  Bs->AllocatePool = ExactAllocatePool;
  Bs->FreePool     = ExactFreePool;
  QzHost::HostMachine ().ClearSerialOutput ();
  RunDxeImageEntry (Core ().CoreImageHandle (), Core ().SystemTable (), Constructor, NoModuleEntry);
  mMachineAccess      = gQzHostAccess;
  mFuzzAccess         = *mMachineAccess;
  mFuzzAccess.IoRead  = FuzzIoRead;
  mFuzzAccess.IoWrite = FuzzIoWrite;
  gQzHostAccess       = &mFuzzAccess;
}

void
AnswerPorts (UINTN First, UINTN Last, PortHandler Handler)
{
  mPortRanges.push_back ({ First, Last, std::move (Handler) });
}

DxeInput
BeginDxeInput (IMAGE_ENTRY_HOOK Constructor)
{
  if (!mPostStarted) {
    StartDxePost (Constructor);
  }
  return DxeInput (mExactBuffers.size ());
}

DxeInput::~DxeInput ()
{
  FUZZ_CHECK (mExactBuffers.size () == mPoolAtStart,
              std::to_string (mExactBuffers.size () - mPoolAtStart) + " pool buffers of this input were not freed");
  Store ().Reset ();
  QzHost::HostMachine ().ClearSerialOutput ();
  Core ().mInstallLog.clear ();
}

EFI_STATUS
SetVariable (const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, const Bytes &Data)
{
  return Store ().Set ((const CHAR16 *)Name.c_str (), &Guid, Attributes, Data.size (), Data.data ());
}

Bytes
VariableBytes (const std::u16string &Name, const EFI_GUID &Guid, bool *Found)
{
  const auto  *Var = Store ().Find (Name, Guid);
  if (Found != nullptr) {
    *Found = Var != nullptr;
  }
  return (Var != nullptr) ? Var->Data : Bytes ();
}

size_t
LivePoolBuffers ()
{
  return mExactBuffers.size ();
}

}  // namespace QzFuzz
