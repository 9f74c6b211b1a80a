/** @file  Fuzz target: what the ME puts in its circular buffer (headers and payload, outside input)
           read by the HECI transport into a caller's buffer. The input picks the ME buffer depth,
           the caller's buffer size, blocking or not, and the raw dwords. What must hold: nothing
           is written past the caller's buffer (an allocation of exactly its size), a success
           returns at most the buffer size and a failure returns length 0, and the transport never
           reads the ME buffer while it is empty (the fake ME fails such a read). **/
#include <FuzzInput.h>

#include <PeiHarness.h>

#include "CpuMe.h"

#include <memory>

using namespace QzFuzz;

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  uint8_t    Depth    = (uint8_t)(In.U8 () | 2);
  uint32_t   Room     = In.U16 () & 0x3FF;
  UINT32     Blocking = In.Bool () ? 1 : 0;
  std::vector<uint32_t>  Dwords;
  while (!In.Empty () && (Dwords.size () < 512)) {
    Dwords.push_back (In.U32 ());
  }

  // One board for every input; a warm reset empties the ME's buffers and the HECI registers.
  static QzHost::PeiHarness  Pei;
  static bool                Installed = false;
  QzHost::Machine            &M = QzHost::HostMachine ();
  if (!Installed) {
    FUZZ_CHECK (Pei.InstallPolicy (), "the policy installs");
    Installed = true;
  }
  IA32_DESCRIPTOR  Idtr = M.Idtr ();     // where the PEI core keeps its services pointer
  M.Reset (QzHost::ResetKind::Warm);
  M.SetIdtr (Idtr);
  M.RestartAccessBudget ();
  // Waits end in few accesses: every I/O access stands for 200 us of virtual time.
  M.SetAccessCost (QzHost::AccessKind::Io, 200000);
  FUZZ_CHECK (ConfigureMeDevices () == EFI_SUCCESS, "the ME devices come up");
  FUZZ_CHECK (HeciInitializeDevice (0) == EFI_SUCCESS, "HECI1 comes up");
  Pei.Board ().Me ().SetDepths (0, 128, Depth);
  Pei.Board ().Me ().InjectMeDwords (0, Dwords);

  std::unique_ptr<uint8_t[]>  Buffer (new uint8_t[Room == 0 ? 1 : Room]);
  UINT32      Length = Room;
  EFI_STATUS  Status = HeciReceiveMessage (0, Blocking, (UINT32 *)Buffer.get (), &Length);
  if (Status == EFI_SUCCESS) {
    FUZZ_CHECK (Length <= Room, "a message longer than the buffer");
  } else {
    FUZZ_CHECK (Length == 0, "a failure with a length");
  }
  return 0;
}
