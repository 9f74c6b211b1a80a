/** @file  The DXE fuzz platform: the simulated DXE platform of the host trees (its core, variable
           store with the UEFI size and attribute rules, HII, SMBIOS and PCD services), with the
           pool of every core made exact-size so that AddressSanitizer sees a read or write one
           byte past any pool buffer. Host test code.

           A new core costs milliseconds, so a target whose code leaves nothing in the core but
           variables, pool and what the target itself installs and removes runs every input in
           one POST (BeginDxeInput); a driver entry that installs protocols and adds records
           starts a new POST for each input (StartDxePost). Module caches are the target's to
           drop. Module code allocates only pool, and every pool buffer is accounted for, so
           run-fuzz leaves LeakSanitizer's per-input heap scan off. **/
#pragma once
#include <Uefi.h>
#include <ImageEntry.h>
#include <HostDxe.h>

#include <functional>
#include <string>

#include "FuzzInput.h"

namespace QzFuzz {

inline constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A fresh POST: the platform reset, the new core's pool made exact-size, then the image entry
// with Constructor (NULL for none), so gST, gBS and gRT are the core's tables.
// BeforeCore sets up the board (PCD defaults, ...) between the reset and the new core.
void StartDxePost (IMAGE_ENTRY_HOOK Constructor = nullptr, const std::function<void ()> &BeforeCore = {});

// One input on the reused POST. The first input's POST is made as StartDxePost makes it. When
// an input ends, every pool buffer it took must be back (a module that keeps one across calls
// has it dropped by the target first), and the variable store, the serial log and the core's
// install log are emptied, so that what an input allocated is freed within it.
class [[nodiscard]] DxeInput {
 public:
  explicit DxeInput (size_t PoolAtStart) : mPoolAtStart (PoolAtStart) {}
  ~DxeInput ();
 private:
  size_t  mPoolAtStart;
};
DxeInput BeginDxeInput (IMAGE_ENTRY_HOOK Constructor = nullptr);

inline QzHost::DxeCore &Core () { return QzHost::HostDxe ().Core (); }
inline QzHost::FakeVariableStore &Store () { return QzHost::HostDxe ().Variables (); }

// A write through SetVariable with the store's rules: what the store refuses is not stored.
EFI_STATUS SetVariable (const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, const Bytes &Data);
// The stored bytes; Found tells whether the variable exists.
Bytes VariableBytes (const std::u16string &Name, const EFI_GUID &Guid, bool *Found = nullptr);

// Ports First..Last answered by Handler instead of the machine (Write tells the direction; a
// read stores its value in *Value), for every later access of the process.
using PortHandler = std::function<void (UINTN Port, UINT32 Width, bool Write, UINT64 *Value)>;
void AnswerPorts (UINTN First, UINTN Last, PortHandler Handler);

// Exact-size pool buffers not yet freed, over all POSTs of the process.
size_t LivePoolBuffers ();

}  // namespace QzFuzz
